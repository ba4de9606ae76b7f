// The device's window hook inside the real window procedure and pump, on an
// SDL window of the offscreen driver, with the recording device.
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8_recording.h"
#include "platform/dinput8/dinput8_script.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t gReleases, gCreates, gSuspendCountAtRelease;
// What each release and create saw: 'R' or 'C', then 'w' windowed or 'f'
// full screen, then 's' when suspended.
std::vector<std::string> gSwitches;

std::string SwitchState(char what)
{
    std::string s(1, what);
    s += (gQKDeviceOptions & QKSYS_OPTION_WINDOWED) ? 'w' : 'f';
    if (gQKSuspended) s += 's';
    return s;
}
void CountRelease()
{
    gReleases++;
    gSuspendCountAtRelease = gQKSuspendCount;
    gSwitches.push_back(SwitchState('R'));
}
void CountCreate()
{
    gCreates++;
    gSwitches.push_back(SwitchState('C'));
}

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
        gSwitches.clear();
        D3D8RecordingResetScripts();
        D3D8SetBackend(D3D8_BACKEND_RECORDING);
    }
    void TearDown() override
    {
        if (mInput) QKInputShutdown();
        DInputScriptReset();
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
    // Input over one scripted keyboard, as the engine starts it after the device.
    void StartInput()
    {
        DInputScriptReset();
        DInputScriptHideSystemDevices(true);
        DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
        QKInputInit();
        mInput = true;
        gSwitches.clear();
        gReleases = gCreates = 0;
    }
    QKSysPCConfig pc;
    QKEngineConfig config;
    bool mInput = false;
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

// A drag that ends at the size the back buffer already has changes nothing.
TEST_F(SysDeviceWindow, ADragEndingAtTheBackBufferSizeResetsNothing)
{
    Start(QKSYS_OPTION_WINDOWED);
    uint32_t width = gQKScreenWidth, height = gQKScreenHeight;
    PostMessageA(gQKWindow, WM_ENTERSIZEMOVE, 0, 0);
    PostMessageA(gQKWindow, WM_EXITSIZEMOVE, 0, 0);
    QKSysPumpMessages();
    EXPECT_EQ(gReleases, 0u);
    EXPECT_EQ(gCreates, 0u);
    EXPECT_EQ(D3D8RecordingCount("Reset 800x600 A8R8G8B8 windowed 1"), 0u) << D3D8RecordingDump();
    EXPECT_EQ(gQKScreenWidth, width);
    EXPECT_EQ(gQKScreenHeight, height);
}

// Restoring a minimised window: a device that can window brings it back (in
// its own mode); one that cannot, and was not suspended, is minimised.
TEST_F(SysDeviceWindow, RestoreShowsTheWindowAgainOrMinimisesIt)
{
    for (uint32_t options : {uint32_t(QKSYS_OPTION_WINDOWED), 0u}) {
        SCOPED_TRACE(options);
        Start(options);
        PostMessageA(gQKWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        PostMessageA(gQKWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
        QKSysPumpMessages();
        EXPECT_FALSE(IsIconic(gQKWindow));
        EXPECT_FALSE(IsZoomed(gQKWindow)) << "the reset shows the window normally";
        EXPECT_EQ((gQKDeviceOptions & QKSYS_OPTION_WINDOWED) != 0, options != 0);
        EXPECT_EQ(gQKSuspended, 0u);
        TearDown();
        SetUp();
    }

    D3D8Profile p = D3D8RecordingDefaultProfile();
    p.caps[D3DDEVTYPE_HAL].Caps2 = 0;
    D3D8RecordingSetProfile(p);
    Start(0);
    // Straight to the hook: the suspension would hold the pump.
    EXPECT_EQ(QKSysDeviceWindowHook(gQKWindow, WM_SYSCOMMAND, SC_RESTORE, 0), 0);
    EXPECT_TRUE(IsIconic(gQKWindow));
    EXPECT_EQ(gQKSuspended, 1u);
    EXPECT_EQ(gReleases, 1u);
}

// The configuration screen needs the desktop: from full screen the device
// goes windowed, is suspended with the window minimised while the screen is
// up, and comes back in full screen afterwards.
TEST_F(SysDeviceWindow, ConfiguringInputLeavesFullScreenAndComesBack)
{
    Start(0);
    StartInput();
    QKInputConfigure();
    EXPECT_EQ(gSwitches, (std::vector<std::string>{"Rf", "Cw", "Rws", "Cw", "Rw", "Cf"}));
    EXPECT_EQ(D3D8RecordingCount("Reset 800x600 A8R8G8B8 windowed 1"), 2u) << D3D8RecordingDump();
    EXPECT_EQ(D3D8RecordingCount("Reset 800x600 A8R8G8B8 windowed 0"), 1u) << D3D8RecordingDump();
    EXPECT_EQ(gQKDeviceOptions & QKSYS_OPTION_WINDOWED, 0u);
    EXPECT_EQ(gQKSuspended, 0u);
    EXPECT_EQ(gQKSuspendCount, 0u);
    EXPECT_EQ(gQKDeviceObjects, 1u);
    EXPECT_EQ(gQKInputReacquire, 1u);
    EXPECT_FALSE(IsIconic(gQKWindow));

    // Windowed, there is no full screen to leave or re-enter.
    gQKDeviceOptions |= QKSYS_OPTION_WINDOWED;
    QKSysReleaseDeviceObjects();
    QKSysResetDevice();
    gSwitches.clear();
    QKInputConfigure();
    EXPECT_EQ(gSwitches, (std::vector<std::string>{"Rws", "Cw"}));
    EXPECT_NE(gQKDeviceOptions & QKSYS_OPTION_WINDOWED, 0u);
    EXPECT_FALSE(IsIconic(gQKWindow));
}

}  // namespace
