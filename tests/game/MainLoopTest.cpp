// The main loop and the frame on a started engine with a fake clock: no world
// runs while loading, fast-forward, the clip presets, screen dumps, replay
// seeks and the end of a replay, and a resumed saved session.
#include "game/cars/Car.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "game/view/Speech.h"
#include "game/shell/PlayerProfile.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKFile.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/frontend/SetupPage.h"
#include "game/shell/Main.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackGeometry.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/support/FakeClock.h"
#include "tests/support/SlotCars.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

uint32_t sRuns[3];
uint32_t sStopFastForwardAt = 0;

void Count(QKGameObject *object)
{
    sRuns[object->data[0]]++;
    if (sStopFastForwardAt && sRuns[object->data[0]] >= sStopFastForwardAt) gFastForward = 0;
}
void Create(QKGameObject *object, uint32_t which) { object->data[0] = uint8_t(which); }
uint32_t Save(QKGameObject *, uint8_t *) { return 0; }
void Draw(QKGameObject *, uint32_t) {}
// Called when a counter goes with its world; for the tests that watch a
// seek's restart.
void (*sCounterGone)() = nullptr;
void Destroy(QKGameObject *)
{
    if (sCounterGone) sCounterGone();
}
// Called when a counter comes back from a snapshot; for the test of a
// resumed session.
void (*sCounterLoaded)() = nullptr;
void Load(QKGameObject *, const uint8_t *, uint32_t)
{
    if (sCounterLoaded) sCounterLoaded();
}
void ClassNothing() {}

QKGameObjectClass gCounter = {0,    QKCLASS_UNREGISTERED, Count,        Draw,         Create, Destroy,
                              Save, Load,                 ClassNothing, ClassNothing, 40,     "Counter", 0};

class MainLoopTest : public StartedEngine {
protected:
    void Start(D3D8Backend backend)
    {
        StartEngine(backend);
        ASSERT_TRUE(up);
        for (QKWorld *world : {&gSystemWorld, &gGameWorld, &gCameraWorld}) {
            *world = QKWorld{};
            QKGameObjectResetWorld(world);
        }
        gActiveWorld = &gGameWorld;
        MainLoopReset();
        gLoadingDepth = gFastForward = gSeekRequested = gSeekCleanupGame = gSeekCleanupCamera = 0;
        gPendingSessionRequest = gSavedSessionRequest = gSessionMenuRequest = 0;
        gClearTarget = 1;
        std::fill(std::begin(sRuns), std::end(sRuns), 0u);
        sStopFastForwardAt = 0;
        QKGameObjectClassRegister(&gCounter);
        ShellStubClearLog();
        ShellStubRecording(true);
    }
    void TearDown() override
    {
        ShellStubRecording(false);
        gShellStubHook = nullptr;
        ReplayShutdown();
        SpeechUnloadBank();  // a resumed session loads the pit-radio bank
        if (up) QKGameObjectClassUnregister(&gCounter);
        StartedEngine::TearDown();
    }
    void AddCounter(QKWorld *world, uint32_t which)
    {
        QKGameObjectSelectWorld(world);
        QKGameObjectCreateDelayed(&gCounter, which, 40);
    }
    bool Logged(const std::string &line) const
    {
        const std::vector<std::string> &log = ShellStubLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    // The flags of the device's last clear (1 target, 2 depth).
    static uint32_t LastClearFlags()
    {
        const std::vector<std::string> &log = D3D8RecordingLog();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            unsigned count = 0, flags = 0;
            if (std::sscanf(it->c_str(), "Clear %u 0x%x", &count, &flags) == 2) return flags;
        }
        return 0xffffffffu;
    }

    FakeClock clock;
};

TEST_F(MainLoopTest, WhileLoadingFramesAreDrawnButNoWorldRunsAndTheTargetIsNotCleared)
{
    Start(D3D8_BACKEND_RECORDING);
    AddCounter(&gGameWorld, 0);
    AddCounter(&gCameraWorld, 1);
    AddCounter(&gSystemWorld, 2);
    gLoadingDepth = 1;
    const uint32_t frames = gQKFrameCount;
    for (int i = 0; i < 5; i++) {
        clock.Advance(100);
        MainFrame();
    }
    EXPECT_EQ(gQKFrameCount, frames + 5);
    EXPECT_EQ(sRuns[0], 0u);
    EXPECT_EQ(sRuns[1], 0u);
    EXPECT_GT(sRuns[2], 0u);  // the system world runs in every frame
    EXPECT_EQ(LastClearFlags(), 0x2u);  // depth only

    gLoadingDepth = 0;
    clock.Advance(100);
    MainFrame();
    EXPECT_GT(sRuns[0], 0u);
    EXPECT_GT(sRuns[1], 0u);
    EXPECT_EQ(LastClearFlags(), 0x3u);  // the track asks for the target too
    gClearTarget = 0;
    MainFrame();
    EXPECT_EQ(LastClearFlags(), 0x2u);
}

TEST_F(MainLoopTest, FastForwardRunsFortyMillisecondStepsUntilClearedAndRestoresTheClock)
{
    Start(D3D8_BACKEND_RECORDING);
    AddCounter(&gGameWorld, 0);
    gGameWorld.clock.step = 33;
    const uint32_t frames = gQKFrameCount;
    sStopFastForwardAt = 25;
    gFastForward = 1;
    MainFrame();  // no real time passes: only the fixed steps move the clock
    EXPECT_EQ(sRuns[0], 25u);
    EXPECT_EQ(gGameWorld.clock.time, 1000u);
    EXPECT_EQ(gGameWorld.clock.mode, 1u);
    EXPECT_EQ(gGameWorld.clock.step, 33u);
    EXPECT_EQ(gQKFrameCount, frames + 1);

    // A quit request ends it even when nothing clears it.
    sStopFastForwardAt = 0;
    gFastForward = 1;
    gQKQuit = 1;
    MainFrame();
    gQKQuit = 0;
    gFastForward = 0;
    EXPECT_EQ(gGameWorld.clock.mode, 1u);
}

TEST_F(MainLoopTest, ClipPresetsSetTheirDepthRangesAndAPresetInForceIsSkipped)
{
    Start(D3D8_BACKEND_RECORDING);
    struct Case {
        int32_t preset;
        float nearDepth, farDepth, bias, w;
    };
    const Case cases[] = {{0, 10000.0f, 5.0e7f, 0.1f, 1.0f},  {1, 11000.0f, 5.05e7f, 0.1f, 1.0f},
                          {2, 1000.0f, 40000.0f, 0.0f, 0.2f}, {3, 1000.0f, 5.0e5f, 0.0f, 1.0f},
                          {4, 1000.0f, 1.0e7f, 0.0f, 1.0f},   {5, 1000.0f, 2.0e6f, 0.0f, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        MainSetClipPreset(c.preset);
        EXPECT_EQ(gClipPreset, c.preset);
        EXPECT_FLOAT_EQ(gQK2DDepth.nearDepth, c.nearDepth);
        EXPECT_FLOAT_EQ(gQK2DDepth.farDepth, c.farDepth);
        EXPECT_FLOAT_EQ(gQK2DDepth.bias, c.bias);
        EXPECT_FLOAT_EQ(gQK2DDepth.w, c.w);
    }
    // Again in force: nothing is set.
    gQK2DDepth.farDepth = 123.0f;
    MainSetClipPreset(5);
    EXPECT_FLOAT_EQ(gQK2DDepth.farDepth, 123.0f);
    // Preset 0 follows the camera's near distance when it changed.
    MainSetClipPreset(0);
    gQK2DDepth.farDepth = 123.0f;
    MainSetClipPreset(0);
    EXPECT_FLOAT_EQ(gQK2DDepth.farDepth, 123.0f);
    gCameraNearDistance = 20000.0f;
    MainSetClipPreset(0);
    EXPECT_FLOAT_EQ(gQK2DDepth.nearDepth, 20000.0f);
    EXPECT_FLOAT_EQ(gQK2DDepth.farDepth, 5.0e7f);
    MainSetClipPreset(1);
    EXPECT_FLOAT_EQ(gQK2DDepth.nearDepth, 22000.0f);
    gCameraNearDistance = 10000.0f;
}

TEST_F(MainLoopTest, DumpsAreNumberedWrapAtAThousandAndKeepAnEarlierRunsFiles)
{
    Start(D3D8_BACKEND_GL);
    if (!gQKDevice) GTEST_SKIP() << "no GL device here";
    const fs::path folder = fs::path(CaseTempFolder("main_dumps"));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::snprintf(gScreenDumpPath, sizeof gScreenDumpPath, "%s", folder.c_str());
    gScreenDumpFile = QKFileOpen("NULL");
    const uint32_t format = gQKScreenDumpFormat;
    gQKScreenDumpFormat = 1;  // BMP data in ".bmp" files
    MainFrame();

    QKSettingsSetDword("OVX.screenDumpCounter", 999);
    EXPECT_EQ(MainScreenDumpTake(), 1);
    EXPECT_TRUE(fs::exists(folder / "OVX_999.bmp"));
    uint32_t counter = 77;
    QKSettingsGetDword("OVX.screenDumpCounter", &counter);
    EXPECT_EQ(counter, 0u);
    std::ifstream bmp(folder / "OVX_999.bmp", std::ios::binary);
    char magic[2] = {};
    bmp.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "BM");

    // A counter past the names is held to them.
    QKSettingsSetDword("OVX.screenDumpCounter", 5000);
    EXPECT_EQ(MainScreenDumpTake(), 1);
    EXPECT_TRUE(fs::exists(folder / "OVX_000.bmp"));
    QKSettingsGetDword("OVX.screenDumpCounter", &counter);
    EXPECT_EQ(counter, 1u);

    // Frame dumps carry the counter as last read and the frame number; a
    // name that exists is passed over.
    std::ofstream(folder / "OVX_000_0002.bmp") << "an earlier run's";
    gScreenDumpRequested = 1;
    const uint32_t first = gMainFrameNumber;
    ASSERT_EQ(first, 1u);
    for (int i = 0; i < 3; i++) MainFrame();
    gScreenDumpRequested = 0;
    EXPECT_TRUE(fs::exists(folder / "OVX_000_0001.bmp"));
    EXPECT_TRUE(fs::exists(folder / "OVX_000_0003.bmp"));
    EXPECT_TRUE(fs::exists(folder / "OVX_000_0004.bmp"));
    EXPECT_EQ(fs::file_size(folder / "OVX_000_0002.bmp"), 16u);
    gQKScreenDumpFormat = format;
    QKFileClose(gScreenDumpFile);
    fs::remove_all(folder);
}

// A replay of 25 s with snapshots at 0, 10000 and 20000 ms.
class MainReplayTest : public MainLoopTest {
protected:
    void Record()
    {
        Start(D3D8_BACKEND_RECORDING);
        ReplayInit(0x20000);
        gReplayState = REPLAY_RECORDING;
        gReplayPauseAtEnd = 0;
        gTrackGeomPrepared = 1;
        AddCounter(&gGameWorld, 0);
        QKGameObjectSelectWorld(&gGameWorld);
        for (uint32_t t = 0; t < 25000; t += 40) {
            ReplayTakeSnapshot();
            QKTimerSetTime(&gGameWorld.clock, gGameWorld.clock.current + 40);
            QKGameObjectRun();
            ReplayAdvanceTime();
        }
        gGameMode = 3;
        gCameraMode = 11;
    }
    void Seek(uint32_t target)
    {
        framesAtRestart = 0;
        framesBefore = gQKFrameCount;
        sSelf = this;
        // The restart empties the game world: its counter goes.
        sCounterGone = [] {
            if (!sSelf->framesAtRestart) sSelf->framesAtRestart = gQKFrameCount;
        };
        gSeekTarget = target;
        gSeekRequested = 1;
        gSeekCleanupGame = 1;
        MainLoopPass();
        sCounterGone = nullptr;
    }
    uint32_t framesBefore = 0, framesAtRestart = 0;
    static MainReplayTest *sSelf;
};
MainReplayTest *MainReplayTest::sSelf = nullptr;

TEST_F(MainReplayTest, ASeekOutsidePlaybackDrawsThreeOldFramesThenRestartsFromTheSnapshotBeforeIt)
{
    Record();
    gMainView = ViewCreate(VIEW_HUD, nullptr, VIEW_BUCKETS, 0, 0, 640, 480);
    Seek(15000);
    EXPECT_EQ(framesAtRestart - framesBefore, 3u);
    EXPECT_EQ(gSeekRequested, 0u);
    EXPECT_EQ(gSeekCleanupGame, 0u);
    EXPECT_EQ(gSeekCleanupCamera, 0u);
    EXPECT_EQ(gGameMode, 6u);
    EXPECT_NE(gReplayState & REPLAY_PLAYBACK, 0u);
    // Back from the recording's end at 25000: it lands on the snapshot at 10000.
    EXPECT_EQ(gGameWorld.clock.current, 10000u);
    EXPECT_EQ(HudPanelsGetLayout(ViewHudPanels(gMainView)), 4);
    ViewDestroyCamera(gMainView);
    ViewFree(gMainView);
    gMainView = nullptr;

    // Backwards within playback: restarted from the snapshot at 0.
    Seek(5000);
    EXPECT_NE(framesAtRestart, 0u);
    EXPECT_EQ(gGameWorld.clock.current, 0u);
    EXPECT_EQ(gGameMode, 6u);
    // Forwards from that snapshot: restarted from it and run forward.
    Seek(3000);
    EXPECT_NE(framesAtRestart, 0u);
    EXPECT_EQ(gGameWorld.clock.current, 3000u);
    // Forwards past a snapshot older than the playback: served within playback.
    Seek(4000);
    EXPECT_EQ(framesAtRestart, 0u);
    EXPECT_EQ(gGameWorld.clock.current, 4000u);
    EXPECT_EQ(gSeekRequested, 0u);
}

TEST_F(MainReplayTest, TheReplaysEndReturnsToRecordingPausedWithThePauseMenuAndControllersReassigned)
{
    Record();
    Seek(15000);
    ASSERT_EQ(gGameMode, 6u);
    // The player's car replayed: back to its player's controller.
    SlotCarAdd(0)->flags = CAR_HUMAN;
    gDriverSlots[0].controller = CONTROLLER_REPLAY;
    SlotCarAdd(2);
    gPlayerDriver = 0;
    GameControlSlotCar(0)->procedure.flags = 0x8000;
    GameControlSlotCar(2)->procedure.flags = 0x8000;
    gGameOptions[21] = 2;  // two local players: slots 0 and 1, and slot 1 has no car
    gLocalPlayerAssist[0] = 1;
    gLocalPlayerAssist[1] = 1;
    const uint32_t paused = gGameWorld.clock.paused;
    gGameWorld.clock.rate = 0.25f;
    gReplayState |= REPLAY_END_REACHED | REPLAY_PAUSED_AT_END;
    ShellStubClearLog();
    const uint32_t frames = gQKFrameCount;
    QKWidgetsCreate(nullptr, 0);   // the widget pool the pause menu takes its widgets from
    MainLoopPass();

    EXPECT_EQ(gReplayState & 0xfu, uint32_t(REPLAY_RECORDING));
    EXPECT_EQ(gGameMode, 3u);
    EXPECT_EQ(gGameWorld.clock.paused, paused + 1);
    EXPECT_FLOAT_EQ(gGameWorld.clock.rate, 1.0f);
    EXPECT_EQ(gDriverSlots[0].controller, uint32_t(CONTROLLER_LOCAL_PLAYER));
    EXPECT_EQ(gMenuPageId, 36);
    EXPECT_EQ(gInRaceMenuState, 1u);
    // The pit menu of the player whose car stood in its box, rebuilt; none
    // for the computer car.
    ASSERT_NE(gPitMenus[0], nullptr);
    EXPECT_EQ(gPitMenus[0]->user[PIT_MENU_WORD_DRIVER], 0u);
    for (uint32_t m = 1; m < 4; m++) EXPECT_EQ(gPitMenus[m], nullptr);
    PitMenuClose(0);
    FrontEndClosePage();
    QKWidgetsDestroyAll(nullptr);
    FrontEndPagesReset();
    EXPECT_EQ(GameControlStartRecord(0)[5], 1u);
    EXPECT_NE(GameControlSlotCar(0)->flags2 & 0x40u, 0u);
    EXPECT_EQ(gQKFrameCount, frames + 1);
    gGameOptions[21] = 0;
}

TEST_F(MainLoopTest, AWaitForLoadsPassesOverATextureThatCannotBeMadeNamingItOnce)
{
    Start(D3D8_BACKEND_RECORDING);
    const int32_t set = QKTexFileOpen("Standard");
    ASSERT_GE(set, 0);
    TextureInfo info;
    QKTexFileUseTexture(set, 2, &info);
    for (int i = 0; i < 30; i++) D3D8RecordingFailNext("CreateTexture", E_OUTOFMEMORY);
    testing::internal::CaptureStderr();
    int frames = 0;
    while (MainLoadsPending() && frames < 500) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        frames++;
    }
    for (int i = 0; i < 50; i++) {
        MainLoadsPending();
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_LT(frames, 500);
    const std::string name = "texture 2 of set slot " + std::to_string(set) + " could not be made";
    const size_t first = said.find(name);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(name, first + 1), std::string::npos) << said;
    QKTexFileReleaseTexture(set, 2);
    QKTexFileClose(set);
}

// A saved race, qualifying or practice resumed: the old world goes, the
// saved one comes back with the player's car, which takes the profile's
// assist setting; a saved race is the feature event's race day.
TEST_F(MainLoopTest, AResumedSavedRaceIsTheFeatureEventsRaceDay)
{
    Start(D3D8_BACKEND_RECORDING);
    gPlayerDriver = 1;
    reinterpret_cast<uint8_t *>(gProfile.startRecord)[5] = 1;
    gCurrentEvent = 99;  // not the feature event's entry
    struct Case {
        uint32_t request, featureEvent;
    };
    for (const Case &c : {Case{8, 3}, Case{4, 0}, Case{2, 0}}) {
        SCOPED_TRACE(c.request);
        gFeatureEvent = 0;
        gSavedSessionRequest = c.request;
        // The companion: an empty qualifying table and a world of one
        // object. Its load stands for the saved world's player car, which
        // comes back with its slot (a session block).
        QKGameObjectSelectWorld(&gGameWorld);
        ASSERT_NE(QKGameObjectCreate(&gCounter, 0), nullptr);
        gSavedSessionData = QKGameObjectSnapshot(PROFILE_QUALIFY_BYTES);
        ASSERT_NE(gSavedSessionData, QK_MEMORY_NONE);
        std::memset(QKMemoryGetPointer(gSavedSessionData), 0, PROFILE_QUALIFY_BYTES);
        SlotCarAdd(1);
        SlotCarAdd(3);
        sCounterLoaded = [] {
            SlotCarAdd(1);
            gPlayerDriver = 1;
        };
        gWingRearScale = 0.0f;
        MainLoopPass();
        sCounterLoaded = nullptr;
        EXPECT_EQ(gFeatureEvent, c.featureEvent);
        EXPECT_EQ(gSavedSessionRequest, 0u);
        EXPECT_EQ(gSavedSessionData, QK_MEMORY_NONE) << "the companion is used and freed";
        EXPECT_EQ(GameControlSlotCar(3), nullptr) << "the cars before the resume are gone";
        ASSERT_NE(GameControlSlotCar(1), nullptr) << "the saved world's car is back";
        // The resumed player car takes the profile's assist setting.
        EXPECT_EQ(GameControlStartRecord(1)[5], 1u);
        EXPECT_NE(GameControlSlotCar(1)->flags2 & 0x40u, 0u);
        EXPECT_NE(gWingRearScale, 0.0f) << "the set-up page learns the resumed track's wing scales";
    }
}

}  // namespace
