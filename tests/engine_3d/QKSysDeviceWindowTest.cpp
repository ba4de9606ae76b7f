// The device's window hook inside the real window procedure and pump, on an
// SDL window of the offscreen driver, with the recording device.
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8_recording.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

uint32_t gReleases, gCreates, gSuspendCountAtRelease;

void CountRelease()
{
    gReleases++;
    gSuspendCountAtRelease = gQKSuspendCount;
}
void CountCreate() { gCreates++; }

class SysDeviceWindow : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        pc = gQKSysPCConfig;
        pc.title = "Vantor Series Cover Disk Demo";
        pc.windowPosX = 10;
        pc.windowPosY = 10;
        config = gQKEngineConfig;
        config.platform = &pc;
        gQKQuit = 0;
        gQKSuspendCount = 0;
        gReleases = gCreates = gSuspendCountAtRelease = 0;
        D3D8RecordingResetScripts();
        D3D8SetBackend(D3D8_BACKEND_RECORDING);
    }
    void TearDown() override
    {
        QKSysRemoveWindowHook(QKSysDeviceWindowHook);
        QKSysReleaseAll();
        QKSysSetDeviceCallbacks(nullptr, nullptr);
        gQKDeviceObjects = 0;
        gQKSuspended = 0;
        gQKSuspendCount = 0;
        QKSysDestroyWindow();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        gQKConsoleMode = 0;
        gQKQuit = 0;
        QKMemoryShutdown();
        D3D8SetBackend(D3D8_BACKEND_GL);
        D3D8RecordingResetScripts();
    }
    // The engine's start-up: window, device, hook.
    void Start(uint32_t options)
    {
        gQKDeviceOptions = options;
        QKSysInitWindow(&config, options & QKSYS_OPTION_WINDOWED);
        ASSERT_NE(gQKWindow, nullptr);
        QKSysPumpMessages();
        QKSysCreateDevice();
        ASSERT_NE(gQKDevice, nullptr);
        gQKDeviceObjects = 1;
        QKSysAddWindowHook(QKSysDeviceWindowHook);
        QKSysSetDeviceCallbacks(CountCreate, CountRelease);
        D3D8RecordingClearLog();
    }
    QKSysPCConfig pc;
    QKEngineConfig config;
};

TEST_F(SysDeviceWindow, WindowedDeviceFollowsADraggedClientArea)
{
    Start(QKSYS_OPTION_WINDOWED);
    EXPECT_EQ(gQKScreenWidth, 800u);
    EXPECT_EQ(gQKScreenHeight, 600u);
    // The user drags the window to 500 x 500 client pixels.
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(Win32GetSDLWindow(gQKWindow));
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 500;
    e.window.data2 = 500;
    Win32TranslateEvent(&e);
    QKSysPumpMessages();

    EXPECT_EQ(gQKClientRect.right - gQKClientRect.left, 666);
    EXPECT_EQ(gQKClientRect.bottom - gQKClientRect.top, 500);
    EXPECT_EQ(gQKScreenWidth, 666u);
    EXPECT_EQ(gQKScreenHeight, 500u);
    EXPECT_EQ(gReleases, 1u);
    EXPECT_EQ(gCreates, 1u);
    EXPECT_EQ(D3D8RecordingCount("Reset 666x500 A8R8G8B8 windowed 1"), 1u) << D3D8RecordingDump();
}

TEST_F(SysDeviceWindow, MinimisedFullScreenBlocksThePumpUntilRestored)
{
    Start(0);
    PostMessageA(gQKWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    PostMessageA(gQKWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
    QKSysPumpMessages();
    // The pump stood still with the device objects released until the
    // restore came.
    EXPECT_EQ(gReleases, 1u);
    EXPECT_EQ(gSuspendCountAtRelease, 1u);
    EXPECT_EQ(gCreates, 1u);
    EXPECT_EQ(gQKSuspendCount, 0u);
    EXPECT_EQ(gQKDeviceObjects, 1u);
    EXPECT_EQ(D3D8RecordingCount("Reset 800x600 A8R8G8B8 windowed 0"), 1u) << D3D8RecordingDump();
}

}  // namespace
