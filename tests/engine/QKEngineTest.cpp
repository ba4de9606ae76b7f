// The engine's start-up, frame and shut-down over the recording device and
// the module stand-ins, which record the calls they receive: the order of
// start-up and shut-down, console mode, the frame's device calls, present and
// no present, and the command flush before a full-screen flip.
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QKEngine.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKSysDevice.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8_recording.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

class EngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        D3D8SetBackend(D3D8_BACKEND_RECORDING);
        D3D8RecordingResetScripts();
        pc = gQKSysPCConfig;
        config = gQKEngineConfig;
        config.platform = &pc;
        gQKQuit = 0;
        QKEngineStubClearLog();
        QKEngineStubRecording(true);
    }
    void TearDown() override
    {
        if (up) QKEngineShutdown();
        QKEngineStubRecording(false);
        QKEngineStubClearLog();
        gQKQuit = 0;
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    void Start()
    {
        ASSERT_EQ(QKEngineInit(&config), 0);
        up = true;
    }
    void Stop()
    {
        QKEngineShutdown();
        up = false;
    }
    void Frame(bool present = true)
    {
        QKEngineFrameBegin();
        if (present)
            QKEngineFrameEnd();
        else
            QKEngineFrameEndNoPresent();
    }
    // Device calls logged since the mark, each cut to its first word.
    std::vector<std::string> DeviceCalls(const std::vector<std::string> &only) const
    {
        std::vector<std::string> out;
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = mark; i < log.size(); i++) {
            std::string word = log[i].substr(0, log[i].find(' '));
            for (const std::string &o : only)
                if (word == o) out.push_back(word);
        }
        return out;
    }
    uint32_t Count(const char *prefix) const
    {
        uint32_t n = 0;
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (size_t i = mark; i < log.size(); i++) n += log[i].rfind(prefix, 0) == 0;
        return n;
    }
    void Mark() { mark = D3D8RecordingLog().size(); }

    QKSysPCConfig pc;
    QKEngineConfig config;
    bool up = false;
    size_t mark = 0;
};

TEST_F(EngineTest, StartUpAndShutDownRunInTheirFixedOrder)
{
    pc.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
    pc.windowWidth = 640;
    pc.windowHeight = 480;
    Start();
    EXPECT_NE(gQKWindow, nullptr);
    EXPECT_NE(gQKDevice, nullptr);
    EXPECT_EQ(gQKDeviceObjects, 1u);
    EXPECT_GE(gRenderBucketSetType, 0);
    EXPECT_EQ(gCurrentViewport->width, 640);
    // 2D came up after the device: its item type is registered and it clips
    // to the device's guard band, which covers at least the screen.
    ASSERT_GE(gQK2DItemType, 0);
    EXPECT_EQ(gRenderItemTypes[gQK2DItemType], &QK2DRenderItem);
    EXPECT_LE(gQK2DClipRect.left, 0.0f);
    EXPECT_GE(gQK2DClipRect.right, 639.0f);
    EXPECT_GE(gQK2DClipRect.bottom, 479.0f);
    // Screen dumps read the started device's render target.
    {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("qk-engine-dumps-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        uint32_t counter = 0;
        EXPECT_EQ(QKScreenDumpWriteNumbered(folder.c_str(), &counter), 1);
        EXPECT_EQ(counter, 1u);
        std::filesystem::remove_all(folder);
    }
    // The octree's tables are built: an item in the cell around (5, 5, 5)
    // of a 128 cube comes back; the enlarged seen-flag table goes at the end.
    {
        Bound bound{};
        bound.flags = QK_BOUND_SPHERE | QK_BOUND_CENTRED;
        bound.radius = 50.0f;
        OctreeIndex *tree = QKOctreeCreate(&bound, 0);
        const float lo[3] = {5.0f, 5.0f, 5.0f}, hi[3] = {6.0f, 6.0f, 6.0f};
        ASSERT_EQ(QKOctreeInsert(tree, 7, lo, hi), 1);
        QKIBox box = {{0, 0, 0, 0}, {1, 1, 1, 0}};
        uint32_t out[4] = {};
        EXPECT_EQ(QKOctreeQueryBox(tree, &box, out, 4), 0u);
        box = {{4, 4, 4, 0}, {7, 7, 7, 0}};
        ASSERT_EQ(QKOctreeQueryBox(tree, &box, out, 4), 1u);
        EXPECT_EQ(out[0], 7u);
        QKOctreeFree(tree);
        QKOctreeSetCapacity(60000);
    }
    Stop();
    {
        uint32_t seen = 0;
        QKOctreeSeenFlags(&seen);
        EXPECT_EQ(seen, 50000u);
    }
    EXPECT_EQ(gQKWindow, nullptr);
    EXPECT_EQ(gQKDevice, nullptr);
    EXPECT_EQ(gQKMemoryTable, nullptr);
    EXPECT_EQ(gRenderBucketSetType, -1);
    EXPECT_EQ(gQK2DItemType, -1);

    // The modules still stood in for come up and go down in their places;
    // the real ones between them are checked by their own effects above.
    EXPECT_TRUE(QKEngineStubLog().empty());
    // The shaders were made on the device and deleted before it went.
    EXPECT_EQ(D3D8RecordingCount("CreateVertexShader"), 11u);
    EXPECT_EQ(D3D8RecordingCount("CreatePixelShader"), 5u);
    EXPECT_EQ(D3D8RecordingCount("DeleteVertexShader"), 11u);
    EXPECT_EQ(D3D8RecordingCount("DeletePixelShader"), 5u);

    // The device is made before the primitive buffers, which go before it.
    std::vector<std::string> device = DeviceCalls({"CreateDevice", "ValidateDevice", "CreateVertexBuffer",
                                                   "CreateIndexBuffer"});
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device.front(), "CreateDevice");
    EXPECT_EQ(device.back(), "CreateVertexBuffer");
    // Three primitive buffers, then the 3D layer's line buffer.
    EXPECT_EQ(Count("CreateVertexBuffer"), 4u);
    EXPECT_EQ(Count("CreateVertexBuffer 28672 0x208 0x142 DEFAULT"), 1u);
    // The probe's two blank textures were made in the chosen formats, which
    // at creation are not chosen yet by the start-up itself.
    EXPECT_GE(Count("CreateTexture"), 2u) << D3D8RecordingDump();
}

TEST_F(EngineTest, QuitDuringPlatformStartShutsThePlatformDownAgain)
{
    gQKQuit = 1;
    EXPECT_EQ(QKEngineInit(&config), 1);
    EXPECT_TRUE(QKEngineStubLog().empty());
    EXPECT_EQ(gQKWindow, nullptr);
    EXPECT_EQ(gQKDevice, nullptr);
    EXPECT_EQ(gQKMemoryTable, nullptr);
}

TEST_F(EngineTest, ConsoleModeHasNoWindowOrDeviceAndStillCountsFrames)
{
    pc.consoleMode = 1;
    Start();
    EXPECT_EQ(gQKWindow, nullptr);
    EXPECT_EQ(gQKDevice, nullptr);
    uint32_t frames = gQKFrameCount;
    uint32_t presents = gQKPresentCount;
    QKEngineStubClearLog();
    // Without a device there are no frame buffers: 2D drawing builds nothing.
    QKEngineFrameBegin();
    Rect2D rect = {};
    rect.list = &gRenderLists[16];
    rect.width = rect.height = 10.0f;
    QK2DDrawRect(&rect);
    EXPECT_EQ(gRenderLists[16], nullptr);
    QKEngineFrameEnd();
    Frame(false);
    EXPECT_EQ(gQKFrameCount, frames + 2);
    EXPECT_EQ(gQKPresentCount, presents);
    EXPECT_TRUE(D3D8RecordingLog().empty()) << D3D8RecordingDump();
    Stop();
    // No shaders without a device; the constant defaults are still set.
    for (uint32_t h : gQKVertexShaders) EXPECT_EQ(h, 0u);
    EXPECT_EQ(gQKShaderConstants[20][0], 0.75f);
    EXPECT_EQ(gQKShaderConstants[20][1], 4.0f);
}

TEST_F(EngineTest, FrameOpensClearsLocksFlushesClosesAndPresents)
{
    pc.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
    Start();
    Mark();
    Frame();
    EXPECT_EQ(DeviceCalls({"BeginScene", "Clear", "Lock", "Unlock", "EndScene", "Present"}),
              (std::vector<std::string>{"BeginScene", "Clear", "Lock", "Lock", "Lock", "Lock", "Unlock", "Unlock",
                                        "Unlock", "Unlock", "EndScene", "Present"}))
        << D3D8RecordingDump();
    EXPECT_EQ(Count("Clear 1 0x2 0x00000000 1 0"), 1u) << D3D8RecordingDump();
    // The frame states queued at frame begin were flushed with the lists.
    for (RenderList list : gRenderLists) EXPECT_EQ(list, nullptr);

    // The viewport's clear-target field clears the colour too; the depth
    // quirk clears to just below 1.
    gCurrentViewport->clearTarget = 1;
    gQKClearDepthQuirk = 1;
    Mark();
    Frame();
    gCurrentViewport->clearTarget = 0;
    gQKClearDepthQuirk = 0;
    EXPECT_EQ(Count("Clear 1 0x3 0x00000000 0.99999 0"), 1u) << D3D8RecordingDump();
}

TEST_F(EngineTest, EndWithoutPresentThenWithPresentsOnce)
{
    pc.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
    Start();
    uint32_t frames = gQKFrameCount;
    uint32_t presents = gQKPresentCount;
    Mark();
    Frame(false);
    EXPECT_EQ(Count("Present"), 0u);
    Frame(true);
    EXPECT_EQ(DeviceCalls({"BeginScene", "EndScene", "Present"}),
              (std::vector<std::string>{"BeginScene", "EndScene", "BeginScene", "EndScene", "Present"}));
    EXPECT_EQ(gQKFrameCount, frames + 2);
    EXPECT_EQ(gQKPresentCount, presents + 1);
}

TEST_F(EngineTest, CommandFlushReadsTheBackBufferOnlyInFullScreen)
{
    const struct {
        uint32_t options, flush, readBacks;
    } cases[] = {
        {QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED, 1, 0},
        {QKDEVOPT_DEFAULT, 1, 1},
        {QKDEVOPT_DEFAULT, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("options " + std::to_string(c.options) + " flush " + std::to_string(c.flush));
        pc.deviceOptions = c.options;
        pc.commandFlush = c.flush;
        Start();
        Mark();
        Frame();
        Frame();
        EXPECT_EQ(Count("GetBackBuffer"), 2 * c.readBacks);
        EXPECT_EQ(Count("LockRect back 0x10"), 2 * c.readBacks) << D3D8RecordingDump();
        EXPECT_EQ(Count("Present"), 2u);
        if (c.readBacks) {
            std::vector<std::string> order = DeviceCalls({"EndScene", "GetBackBuffer", "Present"});
            EXPECT_EQ(order, (std::vector<std::string>{"EndScene", "GetBackBuffer", "Present", "EndScene",
                                                       "GetBackBuffer", "Present"}));
        }
        Stop();
    }
}

}  // namespace
