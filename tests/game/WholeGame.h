// The whole game in the test's process: the start-up, the main loop and the
// shut-down on a started engine with the demo data, a fake clock and a
// scripted keyboard. A script of steps runs between the system world's
// 40 ms ticks (never inside a session switch): each step waits for its
// condition, then acts; the loop quits after the last step, or fails the
// test when a step waits too long.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKVideo.h"
#include "game/ai/AIBFormation.h"
#include "game/frontend/MenuPages.h"
#include "game/race/RaceControl.h"
#include "game/shell/GameControl2.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Session.h"
#include "platform/dinput8/dinput8_script.h"
#include "tests/support/FakeClock.h"
#include "tests/support/SettingsHome.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class WholeGame : public StartedEngine {
protected:
    struct Step {
        std::string name;
        std::function<bool()> ready;  // null: at once
        std::function<void()> act;    // may be null
    };

    void SetUp() override
    {
        // The game reads and saves its settings (the draw detail among
        // them) in a folder of this test's own.
        ASSERT_TRUE(settingsHome.Enter());
        DInputScriptReset();
        DInputScriptHideSystemDevices(true);
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
    }
    void TearDown() override
    {
        StartedEngine::TearDown();
        DInputScriptReset();
        settingsHome.Leave();
    }

    // Runs the game until the script ends (or a step times out); the
    // session log lines are kept in `sessions`.
    void Play(std::vector<Step> script, D3D8Backend backend = D3D8_BACKEND_RECORDING, uint32_t width = 640,
              uint32_t height = 480)
    {
        StartEngine(backend, width, height);
        if (!up) return;
        Run(std::move(script), false);
    }
    // The same through the program's own run from the engine's start to its
    // shut-down and the settings written back: the program's exit code is
    // kept in `exitCode`. A script that does not quit the program itself
    // ends it after its last step.
    void PlayToExit(std::vector<Step> script, D3D8Backend backend = D3D8_BACKEND_RECORDING, uint32_t width = 640,
                    uint32_t height = 480)
    {
        ConfigureEngine(backend, width, height);
        Run(std::move(script), true);
    }
    int32_t exitCode = -1000;  // none yet

private:
    void Run(std::vector<Step> script, bool toExit)
    {
        steps = std::move(script);
        sSelf = this;
        // The start-up's pictures and loading hold wait on the clock: 8 ms a
        // read keeps their frames few.
        clock.SetDrift(8);
        QKVideoSetSkipHook([]() -> uint32_t { return 1; });
        gLanguage = 0;
        gMainPassLimit = 0;
        // No world is current at the program's start (an earlier test's may
        // be gone).
        gQKCurrentWorld = nullptr;
        // The program's first session, as at its start.
        gCurrentSession = gPreviousSession = SESSION_INIT;
        gPendingSessionRequest = 1;
        gSessionSwitchCount = 0;
        void (*update)(QKGameObject *) = gGameControl2Class.update;
        sUpdate = update;
        gGameControl2Class.update = [](QKGameObject *o) {
            sUpdate(o);
            if (!gSessionSwitching && !gLoadingDepth) sSelf->Tick();
        };
        testing::internal::CaptureStderr();
        if (toExit) {
            exitCode = MainRun(&config, nullptr);
        } else {
            MainEngineStarted();
            GameMain();
        }
        const std::string said = testing::internal::GetCapturedStderr();
        size_t from = 0;
        while (from < said.size()) {
            size_t end = said.find('\n', from);
            if (end == std::string::npos) end = said.size();
            OnPrint(said.substr(from, end - from));
            from = end + 1;
        }
        gGameControl2Class.update = update;
        clock.SetDrift(0);
        QKVideoSetSkipHook(nullptr);
    }

protected:
    // Ready once the focus is on the page's item with this text; until then
    // the down key is tapped now and again, as a player looks for the item.
    std::function<bool()> Focused(int32_t page, uint32_t text)
    {
        return [this, page, text] {
            if (gMenuPageId != page || !gMenuPages[page].widget) return false;
            for (int32_t i = 0; i < gMenuPages[page].count; i++) {
                const MenuItem &item = gMenuPages[page].items[i];
                if (item.text == text && item.widget && item.widget == gQKWidgetsFocus) return true;
            }
            if (ticks % 8 == 0) Tap(DIK_DOWN);
            return false;
        };
    }
    // The launch's standing start: once the field of `cars` has formed
    // behind the service car the player accepts on the grid, and the
    // rolling start leads into the race.
    std::vector<Step> GridAccept(uint32_t cars = 20)
    {
        return {
            {"the field formed", [cars] { return AIBFormationGetCount() >= cars; }, nullptr},
            // Race control reads the accept in the race world's 40 ms ticks,
            // and a frame on the GL device may pass none: each press is held
            // until the race has run two ticks, and one not taken is made
            // again.
            {"accepted",
             [this] {
                 const bool accepted = gRaceControl && (gRaceControl->flags & RC_GRID_ACCEPTED);
                 const uint32_t now = gActiveWorld->clock.current;
                 if (accepted || (acceptHeld && now >= acceptPressedAt + 80)) {
                     DInputScriptSetKey(keyboard, DIK_RETURN, false);
                     acceptHeld = false;
                 } else if (!acceptHeld && ticks % 25 == 0) {
                     DInputScriptSetKey(keyboard, DIK_RETURN, true);
                     acceptHeld = true;
                     acceptPressedAt = now;
                 }
                 return accepted;
             },
             nullptr},
        };
    }
    bool acceptHeld = false;
    uint32_t acceptPressedAt = 0;
    // Holds a key down for one tick and lets it go at the next.
    void Tap(uint8_t dik)
    {
        DInputScriptSetKey(keyboard, dik, true);
        release = dik;
    }

    // What the game printed, line by line, and the session changes as the
    // log line names them: "Init>FrontEnd", ...
    std::vector<std::string> sessions;
    std::vector<std::string> printed;
    FakeClock clock;
    SettingsHome settingsHome;
    int keyboard = -1;
    uint32_t ticks = 0;
    uint32_t maxTicksPerStep = 6000;
    // Milliseconds the clock moves a read once the game runs.
    uint32_t drift = 4;

private:
    void OnPrint(const std::string &text)
    {
        printed.push_back(text);
        const std::string tag = "Session: gPreviousSession: ";
        const size_t at = text.find(tag);
        if (at == std::string::npos) return;
        std::string rest = text.substr(at + tag.size());
        const size_t comma = rest.find(", NewSession: ");
        if (comma == std::string::npos) return;
        sessions.push_back(rest.substr(0, comma) + ">" + rest.substr(comma + 14));
    }
    void Tick()
    {
        ticks++;
        if (release) {
            DInputScriptSetKey(keyboard, release, false);
            release = 0;
        }
        // The clock now moves `drift` ms a read: with 4 the game world runs
        // about as fast as frames are drawn.
        if (ticks == 1) clock.SetDrift(drift);
        if (next >= steps.size()) {
            gQKQuit = 1;
            return;
        }
        Step &s = steps[next];
        if (s.ready && !s.ready()) {
            if (++waited > maxTicksPerStep) {
                ADD_FAILURE() << "the step \"" << s.name << "\" waited too long";
                gQKQuit = 1;
            }
            return;
        }
        waited = 0;
        if (s.act) s.act();
        next++;
    }

    std::vector<Step> steps;
    size_t next = 0;
    uint32_t waited = 0;
    uint8_t release = 0;
    static inline WholeGame *sSelf = nullptr;
    static inline void (*sUpdate)(QKGameObject *) = nullptr;
};
