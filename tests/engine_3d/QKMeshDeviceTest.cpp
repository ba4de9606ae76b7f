// Mesh device data on the recording device: index buffers and draw calls,
// vertex layouts and colour modulation, shared buffers of a tree and their
// limits; the surface-routine choice, queued routines and their lists, the
// bump passes, and the per-node lighting choice.
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKMeshPass.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Builds meshes in engine memory, turns them into vertex and index buffers on a device that
// records its calls, and checks the bytes, the draw calls and the surface routine each mesh ends
// up with. The usual path is Make, then QKMeshBuildDevice, then a look at the mesh's device data;
// TreeImage does the same for meshes that hang under a tree node. A second fixture adds the item
// types, depth sorter, view matrix and clip plane that queued drawing needs. The device, the
// render lists and the shader tables are globals, so both fixtures set them up and take them down
// again. Device data must be dropped while the device still lives.
uint32_t Rel(const void *from, const void *to)
{
    return uint32_t(int32_t(reinterpret_cast<const uint8_t *>(to) - reinterpret_cast<const uint8_t *>(from)));
}

// A tree image of one root node holding copies of the meshes given, in one
// block (the image's words are offsets from the words that hold them).
struct TreeImage {
    std::vector<uint8_t> bytes;
    MeshTreeHeader *header = nullptr;
    MeshTreeNode *root = nullptr;
    std::vector<Mesh *> meshes;
    // Lays out the block as the header at 0, the root node at 48, the mesh table right behind the
    // node and the mesh copies from 256 on. Header, node and table must therefore fit into the
    // first 256 bytes, which limits how many handles can be given.
    explicit TreeImage(const std::vector<QKMemoryHandle> &handles = {})
    {
        size_t size = 256;
        // Rounds each mesh up to 16 bytes, so a size of 20 takes 32. The copy loop below steps by
        // the same rounding and has to stay in line with it.
        for (QKMemoryHandle h : handles) size += (QKMemoryGetSize(h) + 15) & ~size_t(15);
        // The block gets its final size before pointers into it are taken; growing it later would
        // leave header, root and meshes dangling.
        bytes.assign(size, 0);
        header = reinterpret_cast<MeshTreeHeader *>(bytes.data());
        root = reinterpret_cast<MeshTreeNode *>(bytes.data() + 48);
        uint32_t *table = reinterpret_cast<uint32_t *>(bytes.data() + 48 + sizeof(MeshTreeNode));
        header->root = Rel(&header->root, root);
        root->meshCount = int32_t(handles.size());
        root->meshTable = Rel(&root->meshTable, table);
        size_t at = 256;
        for (size_t i = 0; i < handles.size(); i++) {
            std::memcpy(bytes.data() + at, QKMemoryGetPointer(handles[i]), QKMemoryGetSize(handles[i]));
            // From here on the tree refers to the copy. Device data built on it does not show on
            // the mesh behind the handle.
            meshes.push_back(reinterpret_cast<Mesh *>(bytes.data() + at));
            table[i] = Rel(&table[i], meshes.back());
            at += (QKMemoryGetSize(handles[i]) + 15) & ~size_t(15);
        }
    }
    ~TreeImage()
    {
        // The copies are not in the fixture's handle list, so its TearDown does not reach them.
        // Their device data has to go before the bytes do.
        for (Mesh *m : meshes) {
            QKMeshDropDevice(m);
            QKMeshForget(m);
        }
    }
};

struct Group {
    uint16_t type;
    std::vector<uint16_t> indices;
};

class MeshDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        gQKDevice = CreateRecordingDevice(&mD3D, &mParams);
        ASSERT_NE(gQKDevice, nullptr);
        gQKRenderer = 0;
        gQKNoSharedVertexBuffers = 0;
        gQKConsoleMode = 0;
        // Queued render items live in the fixture's own 65536 bytes. The lists are emptied
        // together with it, here and in TearDown, so that no list points into an arena that is
        // gone.
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, mItems.data(), mItems.size());
        for (RenderList &l : gRenderLists) l = nullptr;
    }
    void TearDown() override
    {
        for (QKMemoryHandle h : mHandles) {
            Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
            // Device data is dropped and the mesh forgotten while its memory is still valid; the
            // handle is freed last.
            QKMeshDropDevice(m);
            QKMeshForget(m);
            QKMemoryFree(h);
        }
        // Every buffer went back to the device: it resets.
        gQKDevice->SetStreamSource(0, nullptr, 0);  // as the primitive buffers' release does
        // A bound buffer is still referenced by the device, so stream and indices are unbound
        // before the reset, which fails while default-pool resources remain.
        gQKDevice->SetIndices(nullptr, 0);
        EXPECT_EQ(gQKDevice->Reset(&mParams), D3D_OK);
        gQKDevice->Release();
        mD3D->Release();
        gQKDevice = nullptr;
        QKRenderSetArena(QKRENDER_ARENA_ITEMS, nullptr, 0);
        for (RenderList &l : gRenderLists) l = nullptr;
        // The shader handles mean nothing once the device is released, so a later test must not
        // find them.
        std::memset(gQKVertexShaders, 0, sizeof gQKVertexShaders);
        std::memset(gQKPixelShaders, 0, sizeof gQKPixelShaders);
        QKMemoryShutdown();
    }

    // A mesh of n vertex records over one position, with the groups given;
    // lit meshes get one lit record and normal, others one colour.
    Mesh *Make(uint32_t flags, uint32_t n, const std::vector<Group> &groups, uint32_t colour = 0xff808080u)
    {
        uint32_t indices = 0;
        for (const Group &g : groups) indices += uint32_t(g.indices.size());
        const bool lit = flags & QK_MESH_LIT;
        const uint32_t parts = QK_MESH_PART_POSITIONS | QK_MESH_PART_VERTICES | QK_MESH_PART_INDICES |
                               QK_MESH_PART_GROUPS | (lit ? QK_MESH_PART_NORMALS | QK_MESH_PART_LIT : QK_MESH_PART_COLOURS);
        QKMemoryHandle h = QKMeshCreate(flags, parts, 0, 1, lit ? 1 : 0, 0, n, indices, lit ? 0 : 1, lit ? 1 : 0,
                                        uint32_t(groups.size()), 0, 0);
        mHandles.push_back(h);
        Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
        m->textureId = (flags & QK_MESH_TEXTURED) ? 3 : -1;
        // Engine units: 10000 make one device unit, so this x arrives in the vertex buffer as 1.0.
        QKMeshPositions(m)[0] = {10000.0f, 20000.0f, -30000.0f, 1.0f};
        if (lit) {
            QKMeshNormals(m)[0] = {0.0f, 1.0f, 0.0f, 0.0f};
            QKMeshLitRecords(m)[0] = {0, 0, colour};
        } else {
            QKMeshColours(m)[0] = colour;
        }
        // The groups are packed one behind the other in the index block: groups of 5, 3 and 0
        // indices start at 0, 5 and 8. Start and count are stored in 16 bits, so a mesh made here
        // must keep its index total below 65536.
        uint32_t at = 0;
        for (uint32_t g = 0; g < groups.size(); g++) {
            MeshGroup &r = QKMeshGroups(m)[g];
            r.flags = uint16_t(groups[g].type | QK_MESH_GROUP_INDEXED);
            r.count = uint16_t(groups[g].indices.size());
            r.first = uint16_t(at);
            for (uint16_t i : groups[g].indices) QKMeshIndices(m)[at++] = i;
        }
        m->bound.flags = QK_BOUND_SPHERE;
        m->bound.radius = 10.0f;
        return m;
    }
    // The bytes of the mesh's device vertices.
    std::vector<uint8_t> Vertices(Mesh *m)
    {
        // Needs a mesh that has device data. In a shared buffer the mesh begins at baseVertex, so
        // the lock starts that many strides in.
        MeshDeviceData *d = QKMeshGetDeviceData(m);
        uint8_t *at = nullptr;
        // EXPECT is used because gtest's ASSERT macros work only in functions returning void. The
        // bytes are copied out since the locked pointer ends with the unlock.
        EXPECT_EQ(d->vertexBuffer->Lock(d->baseVertex * d->stride, 0, &at, 0), D3D_OK);
        std::vector<uint8_t> out(at, at + size_t(m->vertexCount) * d->stride);
        d->vertexBuffer->Unlock();
        return out;
    }
    static uint32_t WordAt(const std::vector<uint8_t> &b, size_t at)
    {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }

    IDirect3D8 *mD3D = nullptr;
    D3DPRESENT_PARAMETERS mParams{};
    std::vector<QKMemoryHandle> mHandles;
    std::vector<uint8_t> mItems = std::vector<uint8_t>(1 << 16);
};

constexpr uint32_t kPrelit = 1 | QK_MESH_LIST_BITS;

TEST_F(MeshDeviceTest, IndexBuffersReverseListWindingAndTheDrawCallsCountPrimitives)
{
    // A list of three indices is one primitive, and its last two indices change places: 0, 1, 2 is
    // written as 0, 2, 1.
    Mesh *m = Make(kPrelit, 3, {{4, {0, 1, 2}}});
    QKMeshBuildDevice(m, nullptr, 0);
    ASSERT_TRUE(m->flags & QK_MESH_DEVICE);
    MeshDeviceData *d = QKMeshGetDeviceData(m);
    ASSERT_EQ(d->drawCallCount, 1u);
    const MeshDrawCall &c = d->drawCalls[0];
    EXPECT_EQ(c.start, 0u);
    EXPECT_EQ(c.count, 1u);
    EXPECT_EQ(c.type, 4u);
    EXPECT_EQ(c.minIndex, 0u);
    EXPECT_EQ(c.span, 3u);
    uint8_t *at = nullptr;
    ASSERT_EQ(d->indexBuffer->Lock(0, 0, &at, 0), D3D_OK);
    uint16_t written[3];
    std::memcpy(written, at, sizeof written);
    d->indexBuffer->Unlock();
    EXPECT_EQ(written[0], 0u);
    EXPECT_EQ(written[1], 2u);
    EXPECT_EQ(written[2], 1u);

    // Strips keep their order; indices from 32768 on and empty groups keep
    // a sound range.
    Mesh *s = Make(kPrelit, 40001, {{5, {4, 5, 6, 7, 8}}, {4, {39999, 40000, 39998}}, {4, {}}});
    // Each group yields a call, even the empty one, whose range must come out as 0. The strip of 5
    // indices counts 5 - 2 = 3 primitives over vertices 4 to 8, a span of 5. The list 39999,
    // 40000, 39998 is written as 39999, 39998, 40000 with minimum 39998 and span 3.
    std::vector<MeshDrawCall> calls(3);
    std::vector<uint16_t> out(8);
    ASSERT_EQ(QKMeshDeviceIndexCount(s), 8u);
    EXPECT_EQ(QKMeshBuildDrawCalls(s, calls.data(), out.data()), 3u);
    EXPECT_EQ(calls[0].type, 5u);
    EXPECT_EQ(calls[0].count, 3u);
    EXPECT_EQ(calls[0].minIndex, 4u);
    EXPECT_EQ(calls[0].span, 5u);
    EXPECT_EQ(out[4], 8u);
    EXPECT_EQ(calls[1].start, 5u);
    EXPECT_EQ(calls[1].minIndex, 39998u);
    EXPECT_EQ(calls[1].span, 3u);
    EXPECT_EQ(out[6], 39998u);
    EXPECT_EQ(out[7], 40000u);
    EXPECT_EQ(calls[2].count, 0u);
    EXPECT_EQ(calls[2].span, 0u);

    // A mesh without an index block draws its vertices in order.
    QKMemoryHandle h = QKMeshCreate(kPrelit, QK_MESH_PART_POSITIONS | QK_MESH_PART_VERTICES | QK_MESH_PART_GROUPS |
                                                 QK_MESH_PART_COLOURS,
                                    0, 1, 0, 0, 6, 0, 1, 0, 1, 0, 0);
    mHandles.push_back(h);
    Mesh *plain = static_cast<Mesh *>(QKMemoryGetPointer(h));
    ASSERT_EQ(QKMeshIndices(plain), nullptr);
    // The group is not marked as indexed and starts at vertex 3, so the generated indices have to
    // begin at 3 rather than 0.
    QKMeshGroups(plain)[0] = MeshGroup{};
    QKMeshGroups(plain)[0].flags = 4;
    QKMeshGroups(plain)[0].first = 3;
    QKMeshGroups(plain)[0].count = 3;
    std::vector<uint16_t> order(3);
    ASSERT_EQ(QKMeshBuildDrawCalls(plain, calls.data(), order.data()), 1u);
    EXPECT_EQ(order, (std::vector<uint16_t>{3, 5, 4})) << "in order, the list's winding turned";
    EXPECT_EQ(calls[0].minIndex, 3u);
    EXPECT_EQ(calls[0].span, 3u);
}

TEST_F(MeshDeviceTest, ModulationDoublesTheColourChannelsWithoutClamping)
{
    // Colour channels are multiplied and shifted right by 7, alpha by 8: 0x40 x 0x80 gives 0x40 in
    // a colour but 0x20 in alpha. Two full channels give 0xff x 0xff >> 7 = 0x1fc, whose ninth bit
    // runs into the channel above, as the last two rows show.
    const struct {
        uint32_t c, b, expected;
    } cases[] = {
        {0x80402010u, 0xff808080u, 0x7f402010u},
        {0x40404040u, 0x80808080u, 0x20404040u},
        {0x00ff0000u, 0x00ff0000u, 0x01fc0000u},
        {0x000000ffu, 0x000000ffu, 0x000001fcu},
    };
    for (const auto &c : cases) EXPECT_EQ(QKMeshModulate(c.c, c.b), c.expected) << std::hex << c.c << " " << c.b;
}

TEST_F(MeshDeviceTest, BuildersWriteTheirLayouts)
{
    // Untextured prelit: colour channels doubled, alpha kept; 16-byte
    // vertices with positions in device units.
    Mesh *p = Make(kPrelit, 2, {{4, {0, 1, 0}}}, 0x80c0ff40u);
    p->textureId = -1;
    QKMeshBuildDevice(p, nullptr, 0);
    ASSERT_TRUE(p->flags & QK_MESH_DEVICE);
    MeshDeviceData *d = QKMeshGetDeviceData(p);
    EXPECT_EQ(d->format, 0x142u);
    EXPECT_EQ(d->stride, 24u);
    EXPECT_EQ(d->prelit, 1u);
    std::vector<uint8_t> v = Vertices(p);
    float x;
    std::memcpy(&x, v.data(), 4);
    EXPECT_FLOAT_EQ(x, 1.0f);
    // Each channel doubles within its own 8 bits: c0 becomes 180 and keeps 80, ff becomes 1fe and
    // keeps fe, and 40 becomes 80. Unlike in the modulation, the carry does not reach the
    // neighbouring channel.
    EXPECT_EQ(WordAt(v, 12), 0x8080fe80u);
    EXPECT_EQ(WordAt(v, 24 + 12), 0x8080fe80u);

    // Lit with baked colours and draw flag 0x100: diffuse modulated,
    // specular the material, prelit.
    Mesh *l = Make(3 | QK_MESH_LIST_BITS, 1, {{4, {0, 0, 0}}}, 0x80402010u);
    // The same pair of colours as the first modulation case, hence 0x7f402010 at offset 24, behind
    // position and normal. The word after it is the material colour unchanged.
    const uint32_t baked[1] = {0xff808080u};
    QKMeshBuildDevice(l, baked, 0x100);
    ASSERT_TRUE(l->flags & QK_MESH_DEVICE);
    d = QKMeshGetDeviceData(l);
    EXPECT_EQ(d->format, 0x1d2u);
    EXPECT_EQ(d->stride, 40u);
    EXPECT_EQ(d->prelit, 1u);
    v = Vertices(l);
    EXPECT_EQ(WordAt(v, 24), 0x7f402010u);
    EXPECT_EQ(WordAt(v, 28), 0x80402010u);
    // Baked colours without draw flag 0x100 build nothing: the software draw.
    Mesh *n = Make(3 | QK_MESH_LIST_BITS, 1, {{4, {0, 0, 0}}});
    QKMeshBuildDevice(n, baked, 0);
    EXPECT_FALSE(n->flags & QK_MESH_DEVICE);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(n), QKMeshDrawSurface);
    // Plain lit: format 0x152, 36 bytes, the material colour after the normal.
    Mesh *plain = Make(3 | QK_MESH_LIST_BITS, 1, {{4, {0, 0, 0}}}, 0x11223344u);
    QKMeshBuildDevice(plain, nullptr, 0);
    d = QKMeshGetDeviceData(plain);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->format, 0x152u);
    EXPECT_EQ(d->stride, 36u);
    EXPECT_EQ(d->prelit, 0u);
    EXPECT_EQ(WordAt(Vertices(plain), 24), 0x11223344u);
    // The old renderer and flag 0x80 build nothing; 0x80 keeps no routine.
    gQKRenderer = 1;
    Mesh *old = Make(kPrelit, 1, {{4, {0, 0, 0}}});
    QKMeshBuildDevice(old, nullptr, 0);
    EXPECT_FALSE(old->flags & QK_MESH_DEVICE);
    // Put back before the next mesh, so that only its own flag can be what stops the build.
    gQKRenderer = 0;
    Mesh *none = Make(kPrelit | QK_MESH_NO_SURFACE, 1, {{4, {0, 0, 0}}});
    QKMeshBuildDevice(none, nullptr, 0);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(none), nullptr);
}

TEST_F(MeshDeviceTest, DeviceFailuresLeaveTheMeshToTheSoftwareDraw)
{
    // When the index buffer fails, the vertex buffer may already exist. It has to be given back as
    // well, or the reset in TearDown would not succeed.
    for (const char *method : {"CreateVertexBuffer", "CreateIndexBuffer"}) {
        SCOPED_TRACE(method);
        Mesh *m = Make(kPrelit, 3, {{4, {0, 1, 2}}});
        D3D8RecordingFailNext(method, D3DERR_OUTOFVIDEOMEMORY);
        QKMeshBuildDevice(m, nullptr, 0);
        EXPECT_FALSE(m->flags & QK_MESH_DEVICE);
        EXPECT_EQ(QKMeshGetDeviceData(m), nullptr);
        EXPECT_EQ(QKMeshGetSurfaceRoutine(m), QKMeshDrawSurface);
    }
    // A failed index lock (the second lock of the build) too.
    Mesh *m = Make(kPrelit, 3, {{4, {0, 1, 2}}});
    // Results are used up in the order they were queued: the D3D_OK lets the first lock pass, and
    // the error meets the second.
    D3D8RecordingFailNext("Lock", D3D_OK);
    D3D8RecordingFailNext("Lock", D3DERR_INVALIDCALL);
    QKMeshBuildDevice(m, nullptr, 0);
    EXPECT_FALSE(m->flags & QK_MESH_DEVICE);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(m), QKMeshDrawSurface);
}

TEST_F(MeshDeviceTest, ATreesMeshesShareBuffersOfAtMost65535VerticesAndFourPerFormat)
{
    auto image = std::make_unique<TreeImage>();
    MeshTreeHeader &tree = *image->header;
    // Builds made between this call and the matching end put their vertices into buffers shared
    // through the tree, which is why ownBuffer is 0 below.
    QKMeshTreeBeginDevice(&tree, 0);
    std::vector<Mesh *> meshes;
    // Two of these meshes would need 80000 vertices, more than the 65535 one buffer may hold, so
    // each takes a buffer of its own. Four use up the slots of the format.
    for (int i = 0; i < 5; i++) {
        meshes.push_back(Make(kPrelit, 40000, {{4, {0, 1, 2}}}));
        QKMeshBuildDevice(meshes.back(), nullptr, 0);
    }
    QKMeshTreeEndDevice();
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer"), 4u);
    MeshDeviceData *a = QKMeshGetDeviceData(meshes[0]);
    MeshDeviceData *b = QKMeshGetDeviceData(meshes[1]);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->vertexBuffer, b->vertexBuffer);
    EXPECT_EQ(a->baseVertex, 0u);
    EXPECT_EQ(b->baseVertex, 0u);
    EXPECT_EQ(a->ownBuffer, 0u);
    // The fifth buffer has no slot: that mesh keeps the software draw.
    EXPECT_TRUE(meshes[3]->flags & QK_MESH_DEVICE);
    EXPECT_FALSE(meshes[4]->flags & QK_MESH_DEVICE);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(meshes[4]), QKMeshDrawSurface);

    // Small meshes follow each other in one buffer.
    Make(kPrelit, 10, {{4, {0, 1, 2}}});
    Make(kPrelit, 20, {{4, {0, 1, 2}}});
    // Takes the two meshes made last. The image copies them, and the device data is built on those
    // copies.
    auto smallImage = std::make_unique<TreeImage>(std::vector<QKMemoryHandle>(mHandles.end() - 2, mHandles.end()));
    MeshTreeHeader &small = *smallImage->header;
    Mesh *c = smallImage->meshes[0], *e = smallImage->meshes[1];
    ASSERT_EQ(QKMeshTreeGetMesh(smallImage->root, 1), e);
    QKMeshTreeBeginDevice(&small, 0);
    QKMeshBuildDevice(c, nullptr, 0);
    QKMeshBuildDevice(e, nullptr, 0);
    QKMeshTreeEndDevice();
    EXPECT_EQ(QKMeshGetDeviceData(c)->vertexBuffer, QKMeshGetDeviceData(e)->vertexBuffer);
    // The first mesh has 10 vertices, so the second one starts at vertex 10.
    EXPECT_EQ(QKMeshGetDeviceData(e)->baseVertex, 10u);
    QKMeshTreeReleaseDevice(&small);
    EXPECT_FALSE(c->flags & QK_MESH_DEVICE);  // the tree's release frees its meshes' data
    QKMeshTreeReleaseDevice(&tree);
    EXPECT_EQ(QKMeshTreeGetDeviceHandle(&tree), QK_MEMORY_NONE);
    // These meshes were built while the tree was open but do not hang under its empty root, so the
    // tree's release does not walk over them and their data is dropped one by one. The two small
    // meshes lost theirs with their tree, so for them the drop meets a mesh without device data.
    for (Mesh *m : meshes) QKMeshDropDevice(m);
    QKMeshDropDevice(c);
    QKMeshDropDevice(e);
}

// ---- routine choice

TEST_F(MeshDeviceTest, TheRoutineFollowsFormatFlagsAndDrawFlags)
{
    const SurfaceRoutine kept = QKMeshDrawSurface;
    // Format 0x142 draws at once with 0x900 but queues with 0x800 alone. Option 0x200 queues a lit
    // mesh even with 0x900, and option 0x800 picks the light pass. The bump format needs flag
    // 0x1000000 as well: without it, the last two rows fall back to the plain lit routines.
    const struct {
        uint32_t format, flags, options;
        SurfaceRoutine expected;
    } rows[] = {
        {0x42, QK_MESH_OVERLAY, 0, QKMeshDrawOverlayNow},
        {0x42, 0x900, 0, kept},
        {0x142, QK_MESH_OVERLAY, 0, QKMeshDrawOverlayNow},
        {0x142, 0x900, 0, QKMeshDrawPrelitNow},
        {0x142, 0x800, 0, QKMeshDrawPrelitQueued},
        {0x152, 0x900, 0, QKMeshDrawLitNow},
        {0x152, 0x900, 0x200, QKMeshDrawLitQueued},
        {0x1d2, 0x904, 0x200, QKMeshDrawReflectiveQueued},
        {0x152, 0x900, 0x800, QKMeshDrawLightPassNow},
        {0x1d2, 0x904, 0, QKMeshDrawReflectiveNow},
        {0x3c03d2, 0x1000900, 0x800, QKMeshDrawBumpLightPass},
        {0x3c03d2, 0x1000100, 0, QKMeshDrawBumpQueued},
        {0x3c03d2, 0x1000900, 0, QKMeshDrawBump},
        {0x3c03d2, 0x900, 0x800, QKMeshDrawLightPassNow},
        {0x3c03d2, 0x900, 0, QKMeshDrawLitNow},
    };
    MeshDeviceData d{};
    Mesh *m = Make(kPrelit, 1, {{4, {0, 0, 0}}});
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.format << " " << r.flags << " " << r.options);
        d.format = r.format;
        // Cleared for each row so that a state routine left by an earlier row cannot satisfy the
        // checks below.
        d.stateRoutine = nullptr;
        m->flags = r.flags | QK_MESH_DEVICE;
        QKMeshSetDeviceData(m, &d);
        QKMeshSetSurfaceRoutine(m, kept);
        QKMeshChooseSurfaceRoutine(m, r.options);
        EXPECT_EQ(QKMeshGetSurfaceRoutine(m), r.expected);
        if (r.expected == QKMeshDrawPrelitNow) {
            EXPECT_EQ(d.stateRoutine, QKMeshApplyStates);
        }
        if (r.expected == QKMeshDrawPrelitQueued) {
            EXPECT_EQ(d.stateRoutine, QKMeshPassTextured);
        }
    }
    // Without device data nothing changes.
    m->flags = 0x900;
    QKMeshSetSurfaceRoutine(m, kept);
    QKMeshChooseSurfaceRoutine(m, 0);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(m), kept);
    // The data is a local of this test. Left attached, it would be taken for real device data when
    // TearDown drops the mesh's.
    QKMeshSetDeviceData(m, nullptr);
    QKMeshSetSurfaceRoutine(m, nullptr);
}

// ---- queued routines

class MeshQueueTest : public MeshDeviceTest {
protected:
    void SetUp() override
    {
        MeshDeviceTest::SetUp();
        QKMeshRegisterDrawItem();
        QKSysRegisterStateItemTypes();
        QKMultiMeshTypeInit();
        // The second call must change nothing: a single shutdown in TearDown still has to bring
        // the types back to 0xff.
        QKMultiMeshTypeInit();  // once only
        QKDepthSortInit();
        mSorter = QKDepthSortCreate(8, 0.0f, 100000.0f);
        QKDepthSortSelect(mSorter);
        QKMatrixIdentity(&mView);
        // Puts the mesh 50000 in front of the eye, inside the sorter's range of 0 to 100000.
        mView.m[3][2] = 50000.0f;
        gQKObjectToView = &mView;
        mPlanes.count = 1;
        // The plane passes through the eye with its normal along +z, so a mesh of radius 10 at z =
        // -50000 lies wholly behind it.
        mPlanes.planes[0].nz = 1.0f;  // in front of the eye
        mSaved = gQKCurrentClipPlanes;
        // Points at a member of the fixture, so the former planes have to be restored before the
        // fixture goes.
        gQKCurrentClipPlanes = &mPlanes;
        gQKNodeVisibility = 2;
        gQKNodeOutcode = 1;
    }
    void TearDown() override
    {
        gQKCurrentClipPlanes = mSaved;
        gQKObjectToView = nullptr;
        // The sorter is deselected before it is freed, so the selection does not outlast it. The
        // base TearDown comes last because it ends the memory and the device that the steps before
        // it may need.
        QKDepthSortSelect(nullptr);
        QKDepthSortFree(mSorter);
        QKDepthSortShutdown();
        QKMultiMeshTypeShutdown();
        EXPECT_EQ(gQK3DLightSetType, 0xff);
        EXPECT_EQ(gQK3DObjectMatrixType, 0xff);
        QKMeshUnregisterDrawItem();
        QKSysUnregisterStateItemTypes();
        MeshDeviceTest::TearDown();
    }
    static uint32_t Count(RenderList list, int type)
    {
        uint32_t n = 0;
        for (RenderItem *i = list; i; i = i->next) n += i->type == type ? 1 : 0;
        return n;
    }
    DepthSorter *mSorter = nullptr;
    QKMatrix mView;
    ClipPlaneSet mPlanes{};
    ClipPlaneSet *mSaved = nullptr;
};

TEST_F(MeshQueueTest, QueuedMeshesGoToListFourOrTheirDepthBucketAfterTheirLighting)
{
    RenderList *opaque = &gRenderLists[3];
    // With only list bit 0x800, a mesh offered to the opaque list 3 is put on list 4 instead.
    Mesh *later = Make(3 | 0x800, 3, {{4, {0, 1, 2}}});
    QKMeshBuildDevice(later, nullptr, 0);
    ASSERT_EQ(QKMeshGetSurfaceRoutine(later), QKMeshDrawLitQueued);
    QKMeshGetSurfaceRoutine(later)(later, opaque);
    EXPECT_EQ(*opaque, nullptr);
    ASSERT_NE(gRenderLists[4], nullptr);
    EXPECT_EQ(Count(gRenderLists[4], gQKMeshDrawItemType), 1u);
    // The light set runs first, then the matrix, then the states, then the mesh.
    EXPECT_EQ(gRenderLists[4]->type, int8_t(gQK3DLightSetType));
    EXPECT_EQ(gRenderLists[4]->next->type, int8_t(gQK3DObjectMatrixType));
    RenderItem *last = gRenderLists[4];
    while (last->next) last = last->next;
    EXPECT_EQ(last->type, int8_t(gQKMeshDrawItemType));

    // With only list bit 0x100, it goes to the depth bucket for its distance, which the view
    // matrix makes 50000.
    Mesh *sorted = Make(1 | 0x100, 3, {{4, {0, 1, 2}}});
    QKMeshBuildDevice(sorted, nullptr, 0);
    ASSERT_EQ(QKMeshGetSurfaceRoutine(sorted), QKMeshDrawPrelitQueued);
    QKMeshGetSurfaceRoutine(sorted)(sorted, opaque);
    EXPECT_EQ(*opaque, nullptr);
    RenderList *bucket = QKDepthSortBucketFor(50000.0f);
    EXPECT_EQ(Count(*bucket, gQKMeshDrawItemType), 1u);

    // Both list bits on the opaque list: a queued lit routine draws nothing.
    Mesh *both = Make(3 | 0x900, 3, {{4, {0, 1, 2}}});
    QKMeshBuildDevice(both, nullptr, 0x200);
    ASSERT_EQ(QKMeshGetSurfaceRoutine(both), QKMeshDrawLitQueued);
    const uint32_t before = D3D8RecordingCount("DrawIndexedPrimitive");
    QKMeshGetSurfaceRoutine(both)(both, opaque);
    EXPECT_EQ(*opaque, nullptr);
    EXPECT_EQ(D3D8RecordingCount("DrawIndexedPrimitive"), before);
    // Culled: nothing queued anywhere.
    mView.m[3][2] = -50000.0f;
    RenderList *other = &gRenderLists[7];
    QKMeshGetSurfaceRoutine(later)(later, other);
    EXPECT_EQ(*other, nullptr);
    // The flush draws the queued mesh.
    gQKDevice->BeginScene();
    QKRenderFlushLists(&gRenderLists[4], 1);
    gQKDevice->EndScene();
    // One draw more means that list 4 held only the first mesh once: neither the mesh with both
    // bits nor the culled call added to it. The sorted mesh waits in its bucket, which is not
    // flushed here.
    EXPECT_EQ(D3D8RecordingCount("DrawIndexedPrimitive"), before + 1);
    EXPECT_EQ(D3D8RecordingCount("  DrawIndexedPrimitive refused"), 0u);
}

TEST_F(MeshQueueTest, AReflectiveBumpMeshTakesThreePassesWithoutTheCombinedPixelShader)
{
    // Made-up handles from 0x101 to 0x115. They are odd because Direct3D 8 tells a shader handle
    // from a vertex format by its lowest bit.
    for (uint32_t v = 0; v < 11; v++) gQKVertexShaders[v] = 0x100 + 2 * v + 1;
    gQKPixelShaders[0] = 0x201;
    gQKPixelShaders[1] = 0x203;
    gQKPixelShaders[2] = 0x205;
    const uint32_t path = gQKShaderPath;
    gQKShaderPath = 1;
    gQKNodeVisibility = 1;
    Mesh *m = Make(3 | QK_MESH_REFLECTIVE | QK_MESH_BUMP | QK_MESH_LIST_BITS, 3, {{4, {0, 1, 2}}});
    MeshDeviceData d{};
    d.format = 0x3c03d2;
    d.stride = 64;
    d.drawCallCount = 1;
    d.drawCalls = d.calls;
    // The same call that a single triangle over vertices 0 to 2 gets from the builder: start 0,
    // one primitive, type 4, minimum 0, span 3.
    d.calls[0] = {0, 1, 4, 0, 3};
    m->flags |= QK_MESH_DEVICE | QK_MESH_MATERIAL_SET1;
    QKMeshSetDeviceData(m, &d);
    // Slot 3 of the pixel shaders decides the number of passes: three while it is empty, two once
    // it is filled. Its handle 0x207 is not itself set in either round.
    for (uint32_t ps3 : {0u, 0x207u}) {
        SCOPED_TRACE(ps3);
        gQKPixelShaders[3] = ps3;
        // The counts below are per round, so the calls of the round before must be out of the log.
        D3D8RecordingClearLog();
        QKMeshDrawBump(m, nullptr);
        EXPECT_EQ(D3D8RecordingCount("DrawIndexedPrimitive"), ps3 ? 2u : 3u);
        EXPECT_EQ(D3D8RecordingCount("SetPixelShader 0x207"), 0u);
    }
    // The data is a local, so pointer and flag are taken off the mesh before TearDown tries to
    // drop it. The shader path is restored by hand because the fixture does not reset it.
    QKMeshSetDeviceData(m, nullptr);
    m->flags &= ~QK_MESH_DEVICE;
    gQKShaderPath = path;
}

// ---- lighting modes

TEST_F(MeshDeviceTest, TheLightingModeFollowsTheNodesMeshes)
{
    // Two meshes in one node.
    Make(kPrelit, 1, {{4, {0, 0, 0}}});
    Make(kPrelit, 1, {{4, {0, 0, 0}}});
    auto image = std::make_unique<TreeImage>(mHandles);
    MeshTreeNode &node = *image->root;
    Mesh *a = image->meshes[0], *b = image->meshes[1];
    ASSERT_EQ(QKMeshTreeGetMesh(&node, 1), b);
    MeshDeviceData prelit{}, lit{};
    prelit.prelit = 1;
    const uint32_t D = QK_MESH_DEVICE, S = QK_MESH_MATERIAL_SET1, B = QK_MESH_BUMP, L = QK_MESH_LIT;
    // Among meshes with device data, 0x40 stands when all have S and 0x20 when none has. A node
    // that mixes them gets both, as it does when one mesh has B beside S or lacks device data.
    // With no device data at all there is no routine and no flag.
    const struct {
        uint32_t a, b;
        bool aPrelit, bPrelit;
        bool routine;
        uint32_t flags;
    } rows[] = {
        {0, 0, false, false, false, 0},          // no device data
        {D, 0, false, false, true, 0x60},        // mixed
        {D | S | B, D | S, true, true, true, 0x60},
        {D | S, D | S, false, true, true, 0x40},
        {D | L, D, false, false, true, 0x20},
        {D | L, D | S, false, false, true, 0x60},
        {D, D, true, true, true, 0x20},
        {D | S, D, true, true, true, 0x60},
        {D | S | B, D, true, true, true, 0x60},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.a << " " << r.b);
        a->flags = r.a;
        b->flags = r.b;
        QKMeshSetDeviceData(a, (r.a & D) ? (r.aPrelit ? &prelit : &lit) : nullptr);
        QKMeshSetDeviceData(b, (r.b & D) ? (r.bPrelit ? &prelit : &lit) : nullptr);
        // A new instance for each row, so flags set for one row cannot linger into the next.
        InstanceNode in{};
        in.source = &node;
        EXPECT_EQ(QKMeshChooseLightingMode(&in) != nullptr, r.routine);
        EXPECT_EQ(in.flags, r.flags);
    }
    // The two data records are declared after the image and so are destroyed before it. They must
    // be detached here, or the image's destructor would drop device data that no longer exists.
    for (Mesh *m : {a, b}) {
        QKMeshSetDeviceData(m, nullptr);
        m->flags = 0;
    }
}

}  // namespace
