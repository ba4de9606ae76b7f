// A real X key event, made with the XTest extension on the test's X server,
// read back through the input stand-in as an action of the game's map.
#include "platform/dinput8/dinput8.h"
#include "platform/dinput8/dinput8_script.h"
#include "tests/x11/XTestKeys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Enumeration callback: the context is the caller's vector, and going on after each device lets
// the test count them all.
int CollectKeyboard(const DIDEVICEINSTANCEA *inst, void *ctx)
{
    static_cast<std::vector<DIDEVICEINSTANCEA> *>(ctx)->push_back(*inst);
    return DIENUM_CONTINUE;
}

TEST(DInputX11, RealKeyEventReadsAsAction)
{
    XTest xt;
    // Without a server that can make key events there is nothing to test, so this is a skip and
    // not a failure.
    if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
    DInputScriptReset();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("input test", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    DInput8 *di = nullptr;
    ASSERT_EQ(DirectInput8Create(nullptr, DIRECTINPUT_VERSION, &di), DI_OK);
    std::vector<DIDEVICEINSTANCEA> kb;
    DInput8EnumDevices(di, DI8DEVCLASS_KEYBOARD, CollectKeyboard, &kb, DIEDFL_ATTACHEDONLY);
    ASSERT_EQ(kb.size(), 1u);

    DIACTIONA actions[2] = {};
    // The appData numbers, 1 and 13, come back with each event and are how the test tells the two
    // actions apart.
    actions[0].appData = 1;
    actions[0].semantic = DIKEYBOARD(DIK_LEFT);
    actions[0].name = "Steer Left";
    actions[1].appData = 13;
    actions[1].semantic = DIKEYBOARD(DIK_RETURN);
    actions[1].name = "Reset Car";
    DIACTIONFORMATA format{};
    format.actionCount = 2;
    format.actions = actions;
    format.genre = DIVIRTUAL_DRIVING_RACE;
    // Events are read from the device's buffer, and 16 places are more than enough for the three
    // expected.
    format.bufferSize = 16;
    format.axisMax = 16384;
    DInputDevice *dev = nullptr;
    ASSERT_EQ(DInput8CreateDevice(di, kb[0].guidInstance, &dev), DI_OK);
    // The map is built and set before the device is acquired, since DirectInput does not let an
    // acquired device change its data format.
    ASSERT_EQ(DInputDeviceBuildActionMap(dev, &format, nullptr, 0), DI_OK);
    ASSERT_EQ(DInputDeviceSetActionMap(dev, &format, nullptr, 0), DI_OK);
    ASSERT_EQ(DInputDeviceSetCooperativeLevel(dev, window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY), DI_OK);
    ASSERT_EQ(DInputDeviceAcquire(dev), DI_OK);

    // The window must hold the keyboard focus before X sends it keys.
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    // Focus comes through SDL's events, which the poll pumps; the wait ends after about two
    // seconds.
    for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != window; i++) {
        DInputDevicePoll(dev);
        SDL_Delay(10);
    }
    ASSERT_EQ(SDL_GetKeyboardFocus(), window);

    // Left goes down and up before the first read, so both changes must come out of the buffer in
    // order; reading only the present state would miss the press.
    xt.Key(kXKeyLeft, true);
    xt.Key(kXKeyLeft, false);
    xt.Key(kXKeyReturn, true);

    // Only this poll pumps SDL's events: nobody else drains the queue.
    std::vector<std::pair<uintptr_t, uint32_t>> got;
    for (int i = 0; i < 200 && got.size() < 3; i++) {
        ASSERT_EQ(DInputDevicePoll(dev), DI_OK);
        for (;;) {
            DIDEVICEOBJECTDATA d;
            // The count goes in as the room in d and comes back as the number read; 0 means the
            // buffer is empty.
            uint32_t n = 1;
            ASSERT_TRUE(DI_SUCCEEDED(DInputDeviceGetDeviceData(dev, &d, &n, 0)));
            if (!n) break;
            got.push_back({d.appData, d.data});
        }
        if (got.size() < 3) SDL_Delay(10);
    }
    // Return is let go so that it does not stay held on the server after the test.
    xt.Key(kXKeyReturn, false);
    // 0x80 is a key going down and 0 a key coming up.
    EXPECT_EQ(got, (std::vector<std::pair<uintptr_t, uint32_t>>{{1, 0x80}, {1, 0}, {13, 0x80}}));

    // The device goes before the interface that made it, and the window it was tied to after both.
    DInputDeviceRelease(dev);
    DInput8Release(di);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
