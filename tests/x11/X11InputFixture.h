// The input module over the X server's real keyboard, in a window that
// holds the focus, on a fake clock.
#pragma once

#include "engine/QKForceFeedback.h"
#include "engine/QKInput.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"
#include "platform/dinput8/dinput8_script.h"
#include "tests/support/FakeClock.h"
#include "tests/x11/XTestKeys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>

class QKInputX11Test : public testing::Test {
protected:
    void SetUp() override
    {
        if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
        DInputScriptReset();
        QKMemoryInit(1024, 0, 0);
        pc = gQKSysPCConfig;
        config = gQKEngineConfig;
        config.platform = &pc;
        QKSysInitWindow(&config, 1);
        ASSERT_NE(gQKWindow, nullptr);
        QKInputInit();
        started = true;
        ASSERT_EQ(gQKKeyboardPresent, 1u);

        // X sends keys to the window that holds the focus.
        SDL_Window *w = Win32GetSDLWindow(gQKWindow);
        SDL_RaiseWindow(w);
        SDL_SetWindowInputFocus(w);
        ASSERT_TRUE(PollUntil([&] { return SDL_GetKeyboardFocus() == w; })) << "the window never took the focus";
    }
    void TearDown() override
    {
        if (!started) return;
        QKInputShutdown();
        QKSysDestroyWindow();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        QKMemoryShutdown();
    }

    // Polls the input until the condition holds or the X server has had two
    // seconds to deliver; the fake clock stands still meanwhile.
    bool PollUntil(const std::function<bool()> &done, bool pumpWindow = false)
    {
        for (int i = 0; i < 200; i++) {
            QKInputPoll();
            if (pumpWindow) QKSysPumpMessages();
            if (done()) return true;
            SDL_Delay(10);
        }
        return false;
    }

    // A key pressed on the X server until the control is seen down, one
    // tick of whatever reads it, then let go until it is seen up.
    void PressKey(unsigned long keysym, ControlHandle control, const std::function<void()> &tick)
    {
        xt.Key(keysym, true);
        ASSERT_TRUE(PollUntil([&] { return QKInputIsDown(control) == 1; })) << std::hex << keysym;
        tick();
        xt.Key(keysym, false);
        ASSERT_TRUE(PollUntil([&] { return QKInputIsDown(control) == 0; })) << std::hex << keysym;
    }

    FakeClock clock{500000};
    XTest xt;
    QKSysPCConfig pc;
    QKEngineConfig config;
    bool started = false;
};
