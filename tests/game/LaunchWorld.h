// The front end's launch in a test: the language, the demo season, the
// guest profile in a folder of the test's own, the menu widgets on a fake
// menu clock and scripted input, with every launch, curtain and session
// variable back at its start-up value.
#pragma once

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKMemory.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"
#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuActions.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/RaceSetup.h"
#include "game/shell/Language.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "tests/engine/QKInputFixture.h"
#include "tests/game/MenuWidgetWorld.h"
#include "tests/game/PlayerHome.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// Brings up memory, files, language, season, a recording device, the 2D and primitive layers and
// the menu, and takes them down again after each test. Two time lines run through it. At, RunTo,
// Open and Tap move the menu clock and tick the widgets, with now as the milliseconds since
// kStart. Frame runs one front-end frame at whatever time it is given and leaves the menu clock
// alone. FramesTo joins the two and also serves session requests, so a launch can run through to
// its session.
class LaunchWorld : public QKInputFixture, protected PlayerHome {
protected:
    static constexpr uint32_t kStart = 50000;

    void SetUp() override
    {
        QKInputFixture::SetUp();
        QKMemoryInit(4096, 0, 0);
        QKFileInit(256);
        // The path is changed in a copy, so the global configuration keeps its own.
        pc = gQKSysPCConfig;
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        ASSERT_TRUE(EnterHome("Launch Test"));
        LanguageLoad();
        InstallSeason(SeasonDemo('A'));

        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        QKRenderStateInit();
        QKRenderStateSetDevice(device, 0);
        screen[0] = gQKScreenWidth, screen[1] = gQKScreenHeight;
        gQKScreenWidth = 800;
        gQKScreenHeight = 600;
        QK2DInit(nullptr);
        // The clip rectangle names the last pixel, hence 799 and 599 for an 800 x 600 screen.
        gQK2DClipRect = {0.0f, 0.0f, 799.0f, 599.0f};
        QKPrimInit(65536, 4096, 8192, 4096);
        QKPrimLockAll();

        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        Start();
        menu.Start();
        MenuPagesReset();
        FrontEndPagesReset();
        FrontEndLaunchReset();
        FrontEndStandInClear();
        ShellStubClearLog();
        gSystemWorld.clock.time = gSystemWorld.clock.current = kStart;
        gPendingSessionRequest = 0;
        gQKQuit = gQKRunAbort = 0;
        gProfileCount = 0;
        PlayerProfileReset();
        PlayerProfileLoad(0);
        gFrontEndIntroPending = 0;
        gCurrentEvent = 0;
        gRaceLaps = -1;
        gRaceLapsDefault = -1;
        gGameMode = 0;
        // Cleared after the profile load, so the test starts with both at 0 whatever the load did.
        gProfileNamed = gProfileChanged = 0;
        gRaceEndPosition = 0;
    }
    // Runs even when an ASSERT ended SetUp early, which is why device and d3d are tested before
    // their release. The lists are cleared while the primitive buffers still exist, and the file
    // and memory layers go after what was built on them.
    void TearDown() override
    {
        menu.Stop();
        MenuPagesReset();
        FrontEndPagesReset();
        FrontEndLaunchReset();
        gSystemWorld.clock = {};
        gCurrentSession = 0;
        gReplayState = 0;
        gSeasonMode = gFeatureEvent = gMasterclassActive = 0;
        gPendingSessionRequest = 0;
        gQKQuit = gQKRunAbort = 0;
        gFrontEndIntroPending = 0;
        gRaceLaps = gRaceLapsDefault = -1;
        gQualifyHeld = gSavedSessionRequest = gChosenTrackRecord = 0;
        gCurrentTrackRecord = nullptr;
        gGameMode = 0;
        SeasonFreeBlock();
        LanguageFree();
        ClearLists();
        QKPrimUnlockAll();
        QKPrimShutdown();
        QK2DShutdown();
        QKRenderStateShutdown();
        QKRenderStateSetDevice(nullptr, 0);
        gQKScreenWidth = screen[0];
        gQKScreenHeight = screen[1];
        if (device) device->Release();
        if (d3d) d3d->Release();
        // The backend is a process-wide choice, so later tests get the GL one again.
        D3D8SetBackend(D3D8_BACKEND_GL);
        LeaveHome();
        QKFileShutdown();
        QKMemoryShutdown();
        // Wiped by hand so that no search path reaches the next test in the process.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        QKInputFixture::TearDown();
    }

    // Can be called again within a test to change the season, since the old block is freed first.
    // The written bytes are copied into an engine memory block because SeasonInstallBlock takes a
    // handle. gCurrentTrackRecord is fetched anew after each install, so it does not keep pointing
    // to a track of the season before.
    void InstallSeason(const SeasonFile &season)
    {
        SeasonFreeBlock();
        const std::vector<uint8_t> bytes = SeasonWriteBlock(season).bytes;
        QKMemoryHandle handle = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(handle), bytes.data(), bytes.size());
        char error[256];
        ASSERT_TRUE(SeasonInstallBlock(handle, "Season\\2002_A.bsd", SeasonDemoTextureCount(), error, sizeof error))
            << error;
        gCurrentTrackRecord = SeasonTrack(0);
    }

    // One widget tick at ms on the menu clock.
    void At(uint32_t ms)
    {
        gSystemWorld.clock.time = gSystemWorld.clock.current = kStart + ms;
        Poll(40);
        menu.Tick();
        now = ms;
    }
    // Ticks in 40 ms steps, then once more to land exactly on ms: from 0, RunTo(100) ticks at 40,
    // 80 and 100. A time already reached does nothing.
    void RunTo(uint32_t ms)
    {
        while (now + 40 <= ms) At(now + 40);
        if (now < ms) At(ms);
    }
    // Opens a page and lets it and its items come fully open.
    void Open(int32_t id, int32_t focus = 0)
    {
        FrontEndGotoPage(id, focus);
        RunTo(now + 2500);
        ASSERT_EQ(gMenuPageId, id);
    }
    static Widget *Item(int32_t page, int32_t item) { return gMenuPages[page].items[item].widget; }
    void Activate(int32_t page, int32_t item)
    {
        // The widget is looked up at the moment of use, so the page must be open; a null one fails
        // the test and is not activated.
        Widget *w = Item(page, item);
        ASSERT_NE(w, nullptr) << "page " << page << " item " << item;
        FrontEndItemActivate(w);
    }
    // The page the switch was last asked for (it opens once the page on
    // screen has closed).
    static int32_t Requested() { return gFrontEndPendingPage.set ? gFrontEndPendingPage.id : gMenuPageId; }

    // One front-end frame at a time in ms; the frame count moves on.
    void Frame(uint32_t time)
    {
        // The count moves before the frame runs, because the backdrop is drawn once per frame
        // count.
        gQKFrameCount++;
        FrontEndRunFrame(time);
        ClearLists();
    }
    // Drops the frame's render lists without drawing them, then unlocks and locks the primitive
    // buffers so the next frame can add its items. The buffers are left locked, as SetUp leaves
    // them.
    static void ClearLists()
    {
        for (RenderList &list : gRenderLists) list = nullptr;
        QKPrimUnlockAll();
        QKPrimLockAll();
    }

    // A key pressed for one widget tick and released.
    void Tap(uint8_t dik)
    {
        // The key is down for one tick and up for the next, so a tap moves the menu clock on by 80
        // ms.
        DInputScriptSetKey(keyboard, dik, true);
        At(now + 40);
        DInputScriptSetKey(keyboard, dik, false);
        At(now + 40);
    }
    // Frames 40 ms apart on the menu clock until ms, serving session
    // requests between them as the main loop does.
    void FramesTo(uint32_t ms)
    {
        // Whole steps only, unlike RunTo: from 0, FramesTo(100) stops at 80.
        while (now + 40 <= ms) {
            At(now + 40);
            // A request raised by the last frame or by this tick is served before the next frame
            // runs. The return page is resolved after the switch because it goes by the new
            // session, and that call is what takes a launch out of state 3.
            if (gPendingSessionRequest) {
                SessionSwitch(gPendingSessionRequest);
                FrontEndResolveReturnPage();
            }
            // Frame takes a raw time, so kStart is added to keep the launch on the same clock as
            // the widgets.
            Frame(kStart + now);
        }
    }

    int32_t keyboard = -1;
    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    D3DPRESENT_PARAMETERS params = {};
    // The screen size before the test, width then height, put back by TearDown.
    uint32_t screen[2] = {};
    QKSysPCConfig pc = {};
    MenuWidgetWorld menu;
    uint32_t now = 0;
};
