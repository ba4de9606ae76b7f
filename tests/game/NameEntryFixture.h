// The menus on scripted input and a fake menu clock, with a profile folder
// of the test's own and the demo font index (no device: text measures 0
// pixels wide): a page opened, ticks of 40 ms, taps of keys and pad
// buttons, typed characters.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "tests/engine/QKInputFixture.h"
#include "tests/game/MenuWidgetWorld.h"
#include "tests/game/PlayerHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// The data the name entry's pages draw on (the demo data root, the language,
// the font index) and a player folder of the test's own, then the menus on
// the menu clock at `start` with the guest's profile loaded; and their end.
// The memory and input modules are the caller's.
struct NameEntryMenus : PlayerHome {
    bool LoadData(const char *title)
    {
        QKFileInit(256);
        pc = gQKSysPCConfig;
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        if (!EnterHome(title)) return false;
        LanguageLoad();
        QKTexFileInit();
        QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
        QKFontLoadIndex("Fonts", index);
        QKFileClose(index);
        return true;
    }
    void StartPages(uint32_t start)
    {
        menu.Start();
        MenuPagesReset();
        FrontEndPagesReset();
        FrontEndStandInClear();
        gSystemWorld.clock.time = gSystemWorld.clock.current = start;
        gFrontEndCurtainState = 3;
        gFrontEndLaunchState = gFrontEndLaunchAction = gFrontEndCurtainAction = 0;
        gPendingSessionRequest = 0;
        gProfileCount = 0;
        gProfileError = 0;
        PlayerProfileReset();
        PlayerProfileLoad(0);
        QKTimerStart(&gFrontEndIdleTimer);
    }
    void Stop()
    {
        FrontEndClosePage();
        menu.Stop();
        MenuPagesReset();
        FrontEndPagesReset();
        RewardsReset();
        gSystemWorld.clock = {};
        gPendingSessionRequest = 0;
        gFrontEndCurtainState = 3;
        gFrontEndLaunchState = gFrontEndLaunchAction = gFrontEndCurtainAction = 0;
        gMainMenuShown = gProfileChanged = gProfileNamed = 0;
        gKeyboardCase = 0;
        QKFontShutdown();
        LanguageFree();
        LeaveHome();
        QKFileShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
    }

    MenuWidgetWorld menu;
    QKSysPCConfig pc;
};

class NameEntryFixture : public QKInputFixture, protected NameEntryMenus {
protected:
    static constexpr uint32_t kStart = 50000;
    // Devices: a keyboard, and a pad (or the keyboard alone).
    void StartMenus(bool keyboardDevice, bool pad)
    {
        QKMemoryInit(4096, 0, 0);
        ASSERT_TRUE(LoadData("Names Test"));
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        if (pad) this->pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
        Start();
        // The shift keys are the keyboard's; the on-screen keyboard stands in
        // for its letters when no typing device is reported.
        if (!keyboardDevice) gQKKeyboardPresent = 0;
        StartPages(kStart);
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            Stop();
            QKMemoryShutdown();
        }
        QKInputFixture::TearDown();
    }

    // One widget tick at ms on the menu clock.
    void At(uint32_t ms)
    {
        gSystemWorld.clock.time = gSystemWorld.clock.current = kStart + ms;
        Poll(40);
        menu.Tick();
        now = ms;
    }
    void RunTo(uint32_t ms)
    {
        while (now + 40 <= ms) At(now + 40);
        if (now < ms) At(ms);
    }
    void TapKey(uint8_t dik)
    {
        DInputScriptSetKey(keyboard, dik, true);
        At(now + 40);
        DInputScriptSetKey(keyboard, dik, false);
        At(now + 40);
    }
    void TapButton(uint32_t button)
    {
        DInputScriptSetButton(pad, button, true);
        At(now + 40);
        DInputScriptSetButton(pad, button, false);
        At(now + 40);
    }
    // The pad's hat pushed once: 0 up, 9000 right, 18000 down, 27000 left.
    void Push(uint32_t angle)
    {
        DInputScriptSetHat(pad, 0, angle);
        At(now + 40);
        DInputScriptSetHat(pad, 0, DI_POV_CENTRED);
        At(now + 40);
    }
    // Characters as the window's text input hands them on, then one tick.
    void Type(const std::string &text)
    {
        for (char c : text) QKInputTypeChar(uint8_t(c));
        At(now + 40);
    }
    void Open(int32_t id)
    {
        FrontEndGotoPage(id, 0);
        RunTo(now + 2000);
    }
    bool OnDisk(const std::string &name) const { return std::filesystem::exists(players + "/" + name + ".bpd"); }

    int32_t keyboard = -1, pad = -1;
    uint32_t now = 0;
    bool started = false;
};
