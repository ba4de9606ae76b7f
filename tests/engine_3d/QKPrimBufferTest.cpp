// The primitive buffers on the recording device: creation, the frame's locks
// and cursors, pointers turned back into buffers and vertex numbers, and a
// device reset between frames. And the viewport record.
#include "engine/QK3D/QKPrimBuffer.h"

#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKMemory.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Odd sizes make the rounding visible: 101 wide halves to 50 in the integer fields and 50.5 in the
// float ones. Right and bottom are inclusive, so 10 + 101 - 1 gives 110, and the float edge lies
// .99 past that.
TEST(Viewport, RectangleFields)
{
    Viewport v = {};
    // A non-zero value set beforehand shows, in the last check, that setting the rectangle leaves
    // this field alone.
    v.clearTarget = 7;
    QKRenderSetViewportRect(&v, 10, 20, 101, 51);
    EXPECT_EQ(v.width, 101);
    EXPECT_EQ(v.height, 51);
    EXPECT_EQ(v.halfWidth, 50);
    EXPECT_EQ(v.halfHeight, 25);
    EXPECT_EQ(v.left, 10);
    EXPECT_EQ(v.top, 20);
    EXPECT_EQ(v.right, 110);
    EXPECT_EQ(v.bottom, 70);
    EXPECT_EQ(v.centreX, 60);
    EXPECT_EQ(v.centreY, 45);
    EXPECT_FLOAT_EQ(v.fHalfWidth, 50.5f);
    EXPECT_FLOAT_EQ(v.fRight, 110.99f);
    EXPECT_FLOAT_EQ(v.fBottom, 70.99f);
    EXPECT_FLOAT_EQ(v.fCentreX, 60.5f);
    EXPECT_FLOAT_EQ(v.fCentreY, 45.5f);
    EXPECT_EQ(v.clearTarget, 7u);
}

TEST(Viewport, ResetCoversTheScreen)
{
    uint32_t w = gQKScreenWidth, h = gQKScreenHeight;
    gQKScreenWidth = 640;
    gQKScreenHeight = 480;
    Viewport other = {};
    gCurrentViewport = &other;
    QKRenderResetViewport();
    // The reset must point the global at another viewport, not fill in whichever one was current.
    ASSERT_NE(gCurrentViewport, &other);
    EXPECT_EQ(gCurrentViewport->right, 639);
    EXPECT_EQ(gCurrentViewport->bottom, 479);
    EXPECT_FLOAT_EQ(gCurrentViewport->fRight, 639.99f);
    EXPECT_EQ(gCurrentViewport->centreX, 320);
    EXPECT_EQ(gCurrentViewport->centreY, 240);
    gQKScreenWidth = w;
    gQKScreenHeight = h;
    // The reset takes its size from the screen globals, so it runs again once they are restored;
    // otherwise later tests would inherit a 640 by 480 viewport.
    QKRenderResetViewport();
}

class PrimBufferTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenRecordingDevice(&d3d, &device, &params));
        QKMemoryInit(1024, 0, 0);
        // These tables are global and outlive a test, so they are emptied to make sure that any
        // handler found later was registered by this test's own Init.
        for (QKRenderHandler &h : gRenderItemTypes) h = nullptr;
        for (RenderList &l : gRenderLists) l = nullptr;
        QKRenderStateSetHooks(nullptr);
        QKRenderStateSetDevice(device, 0);
    }
    void TearDown() override
    {
        // Teardown order matters: the buffers go while the device still exists, then the render
        // state forgets the device, and only then are the device and its parent released.
        QKPrimShutdown();
        QKRenderStateSetDevice(nullptr, 0);
        QKMemoryShutdown();
        device->Release();
        d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    // Sizes are in bytes. The first is the vertices 1 arena and the second the index arena; the
    // two equal ones cover the items and vertices 4 arenas. Vertices 5 takes no argument because
    // its size is the constant QKPRIM_BUFFER5_SIZE.
    void Init() { QKPrimInit(4096, 1024, 2048, 2048); }
    // Lines logged since the mark that begin with prefix.
    std::vector<std::string> Since(const std::string &prefix) const
    {
        // An empty prefix matches every line, which is how a test asks whether anything was logged
        // at all. A prefix of two spaces picks out the indented lines, which the draw tests treat
        // as refusals.
        std::vector<std::string> out;
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = mark; i < log.size(); i++)
            if (log[i].compare(0, prefix.size(), prefix) == 0) out.push_back(log[i]);
        return out;
    }
    void Mark() { mark = D3D8RecordingLog().size(); }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    // Kept after the device is opened because the reset test passes the same parameters to Reset.
    D3DPRESENT_PARAMETERS params;
    size_t mark = 0;
};

TEST_F(PrimBufferTest, CreatesFourDynamicBuffersInOrder)
{
    Mark();
    Init();
    // Creation order also fixes the names the log uses later: the three vertex buffers become vb1,
    // vb2 and vb3 in this sequence, and the draw tests rely on that.
    EXPECT_EQ(Since("Create"), (std::vector<std::string>{
                                   "CreateVertexBuffer 4096 0x200 0x1c4 DEFAULT",
                                   "CreateIndexBuffer 1024 0x200 INDEX16 DEFAULT",
                                   "CreateVertexBuffer 2048 0x200 0x1c4 DEFAULT",
                                   "CreateVertexBuffer 163840 0x200 0x2c4 DEFAULT",
                               }))
        << D3D8RecordingDump();
    // Init also registers the bucket set handler; its slot is looked up through the global because
    // the number is not fixed here.
    EXPECT_GE(gRenderBucketSetType, 0);
    EXPECT_EQ(gRenderItemTypes[gRenderBucketSetType], &QKRenderFlushBucketSet);
}

TEST_F(PrimBufferTest, LockAndUnlockDoNothingBeforeTheBuffersExist)
{
    Mark();
    QKPrimLockAll();
    QKPrimUnlockAll();
    EXPECT_TRUE(Since("").empty()) << D3D8RecordingDump();
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_VERTICES1), 0u);
}

TEST_F(PrimBufferTest, FrameLockGivesEveryCursorItsWholeRegion)
{
    Init();
    Mark();
    QKPrimLockAll();
    // There are five arenas but only four locks, since the items arena has no device buffer behind
    // it.
    EXPECT_EQ(Since("Lock").size(), 4u);
    for (const std::string &line : Since("Lock")) EXPECT_NE(line.find("0x2000"), std::string::npos) << line;
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_VERTICES1), 4096u);
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_INDICES), 1024u);
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_ITEMS), 2048u);
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_VERTICES4), 2048u);
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_VERTICES5), uint32_t(QKPRIM_BUFFER5_SIZE));

    // A new frame starts every cursor over.
    QKRenderAllocVertices(320);
    QKRenderAllocItem(100);
    QKPrimUnlockAll();
    QKPrimLockAll();
    EXPECT_EQ(QKRenderArenaUsed(QKRENDER_ARENA_VERTICES1), 0u);
    EXPECT_EQ(QKRenderArenaUsed(QKRENDER_ARENA_ITEMS), 0u);
    QKPrimUnlockAll();
}

TEST_F(PrimBufferTest, PointersBecomeBufferStrideAndVertexNumber)
{
    Init();
    QKPrimLockAll();
    // Each of these is the first allocation after the lock, so it starts at offset 0 of its buffer
    // and the offsets added below translate directly into vertex and index numbers.
    uint8_t *v1 = static_cast<uint8_t *>(QKRenderAllocVertices(256));
    uint8_t *v4 = static_cast<uint8_t *>(QKRenderAllocVertices4(256));
    uint8_t *v5 = static_cast<uint8_t *>(QKRenderAllocVertices5(400));
    uint8_t *ix = static_cast<uint8_t *>(QKRenderAllocIndices(64));
    // Indices have to be written while the buffer is locked. Zero keeps every index inside the
    // three vertices that the indexed draw declares.
    std::memset(ix, 0, 64);
    QKPrimUnlockAll();
    device->BeginScene();
    Mark();
    // The vertex number is the byte offset divided by the stride of the buffer holding the
    // pointer: 64 / 32 is vertex 2 in vb2, and 80 / 40 is vertex 2 in vb3.
    QKPrimDraw(D3DPT_TRIANGLESTRIP, v4 + 64, 2);
    QKPrimDraw(D3DPT_TRIANGLEFAN, v5 + 80, 1);
    // For an indexed draw the vertex offset becomes the base passed to SetIndices, 32 / 32 = 1,
    // while 6 bytes of 16-bit indices make the start index 3.
    QKPrimDrawIndexed(D3DPT_TRIANGLELIST, v1 + 32, 3, ix + 6, 1);
    device->EndScene();
    EXPECT_EQ(Since("SetStreamSource"), (std::vector<std::string>{"SetStreamSource 0 vb2 32", "SetStreamSource 0 vb3 40",
                                                                  "SetStreamSource 0 vb1 32"}));
    EXPECT_EQ(Since("SetVertexShader"), (std::vector<std::string>{"SetVertexShader 0x1c4", "SetVertexShader 0x2c4",
                                                                  "SetVertexShader 0x1c4"}))
        << D3D8RecordingDump();
    EXPECT_EQ(Since("Draw"), (std::vector<std::string>{"DrawPrimitive TRIANGLESTRIP 2 2", "DrawPrimitive TRIANGLEFAN 2 1",
                                                       "DrawIndexedPrimitive TRIANGLELIST 0 3 3 1"}));
    EXPECT_EQ(Since("SetIndices"), (std::vector<std::string>{"SetIndices ib1 1"}));
    EXPECT_EQ(Since("  "), std::vector<std::string>{}) << "a draw was refused:\n" << D3D8RecordingDump();
}

TEST_F(PrimBufferTest, StrayPointerDrawsNothing)
{
    Init();
    QKPrimLockAll();
    uint8_t *ix = static_cast<uint8_t *>(QKRenderAllocIndices(6));
    QKPrimUnlockAll();
    uint8_t elsewhere[64] = {};
    // Ignore lets execution carry on after a fatal error, so all three bad calls run and can be
    // counted.
    FatalCapture capture(FatalCapture::Ignore);
    Mark();
    QKPrimDraw(D3DPT_TRIANGLELIST, elsewhere, 1);
    QKPrimDrawIndexed(D3DPT_TRIANGLELIST, elsewhere, 3, ix, 1);
    // A pointer into the index buffer is just as stray when passed as vertices; the arena has to
    // match the argument, not merely be known.
    QKPrimDrawIndexed(D3DPT_TRIANGLELIST, ix, 3, elsewhere, 1);
    EXPECT_EQ(Since("Draw").size(), 0u);
    EXPECT_EQ(capture.Caught().size(), 3u);
}

TEST_F(PrimBufferTest, BuffersSurviveADeviceReset)
{
    Init();
    QKPrimLockAll();
    // 128 bytes at a stride of 32 is four vertices, exactly what a strip of two triangles needs.
    void *before = QKRenderAllocVertices(128);
    QKPrimUnlockAll();
    device->BeginScene();
    QKPrimDraw(D3DPT_TRIANGLESTRIP, before, 2);
    device->EndScene();

    // The device still draws from vertex buffer 1; releasing must let go of it
    // or the reset is refused.
    QKPrimReleaseBuffers();
    // With the buffers released, the arena reports no room, as it does before Init.
    EXPECT_EQ(QKRenderArenaLeft(QKRENDER_ARENA_VERTICES1), 0u);
    Mark();
    ASSERT_EQ(device->Reset(&params), D3D_OK) << D3D8RecordingDump();
    QKRenderStateSetDevice(device, 0);
    QKPrimCreateBuffers();
    EXPECT_EQ(Since("CreateVertexBuffer").size(), 3u);
    EXPECT_EQ(Since("CreateIndexBuffer").size(), 1u);

    QKPrimLockAll();
    void *after = QKRenderAllocVertices(128);
    uint16_t *indices = static_cast<uint16_t *>(QKRenderAllocIndices(12));
    // The pattern 0, 1, 2, 3, 0, 1 stays within the four vertices allocated above and fills two
    // triangles.
    for (uint16_t i = 0; i < 6; i++) indices[i] = uint16_t(i % 4);
    QKPrimUnlockAll();
    device->BeginScene();
    Mark();
    QKPrimDraw(D3DPT_TRIANGLESTRIP, after, 2);
    QKPrimDrawIndexed(D3DPT_TRIANGLELIST, after, 4, indices, 2);
    device->EndScene();
    // Numbering continues after the reset, so the recreated first buffer is vb4; a stale binding
    // would show up as vb1.
    EXPECT_EQ(Since("SetStreamSource"), (std::vector<std::string>{"SetStreamSource 0 vb4 32", "SetStreamSource 0 vb4 32"}));
    EXPECT_EQ(Since("Draw").size(), 2u);
    EXPECT_EQ(Since("  "), std::vector<std::string>{}) << "a draw was refused:\n" << D3D8RecordingDump();
}

TEST_F(PrimBufferTest, CreateAndLockFailuresAreFatal)
{
    // The index buffer is the second one created, so this failure strikes with vertex buffer 1
    // already made. The shutdown that follows must clear that half-built state for the next Init
    // to work.
    D3D8RecordingFailNext("CreateIndexBuffer", E_OUTOFMEMORY);
    QK_EXPECT_FATAL(Init(), "QKPrim: Failed to allocate a dynamic index buffer");
    QKPrimShutdown();
    Init();
    // Only the next lock fails, and the message shows that vertex buffer 1 is the first one
    // locked.
    D3D8RecordingFailNext("Lock", D3DERR_INVALIDCALL);
    QK_EXPECT_FATAL(QKPrimLockAll(), "QKPrim: vertex buffer1 lock failed");
}

}  // namespace
