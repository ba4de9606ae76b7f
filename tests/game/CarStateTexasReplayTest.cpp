// The scripted demo car lapping "Tracks\Texas" recorded through the replay
// ring as the game records it (game control takes the world snapshots and
// its slot's word goes into the ring every 40 ms), then played back with
// seeks backward to an earlier snapshot and forward past one: every tick
// after each seek is the recorded tick bit for bit, lap times included. And
// the same run saved mid-lap as a qualifying session through the player's
// profile, resumed by the main loop: it drives on as the run never stopped.
#include "game/cars/CarState.h"
#include "game/race/LapTimes.h"
#include "game/race/Qualify.h"
#include "game/shell/GameControl.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Main.h"
#include "game/shell/Replay.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/view/Speech.h"
#include "tests/game/CarTexasWorld.h"
#include "tests/game/PlayerHome.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

// Stands in for the player's input device. The car's slot has controller 3,
// for which game control makes no word of its own; this runs after game
// control in each 40 ms tick, puts the scripted driver's word into slot 0
// and, while recording, into the ring where game control puts a player's
// word. Restored in playback (game mode 6) the car is a replayed car: game
// control feeds it the recorded words and this does nothing.
// It runs before that tick's rigid-body step, and its word drives the car's
// two 20 ms ticks after it, so it steers from the body's pose carried on by
// one step: the middle of the 40 ms the word holds. (Steering from the
// last step's pose, 20 to 40 ms behind, a car at 200 mph weaves and spins.)
struct ScriptedInput {
    int32_t node;
    uint32_t previous;
};
ScriptedInput *Script(QKGameObject *o) { return reinterpret_cast<ScriptedInput *>(o->data); }

void ScriptUpdate(QKGameObject *o)
{
    if (gReplayState & REPLAY_PLAYBACK) return;
    CarRecord *car = GameControlSlotCar(0);
    if (!car) return;
    const uint32_t word = TexasDriveAt(car, &Script(o)->node, gQKCurrentTime + 20u);
    if (ReplayIsRecording()) ReplayWriteControl(word);
    DriverSlot &s = gDriverSlots[0];
    s.pressedWord = GameControlPressedWord(word, Script(o)->previous);
    s.controlWord = Script(o)->previous = word;
}
void ScriptCreate(QKGameObject *o, uint32_t node) { *Script(o) = {int32_t(node), GAMECONTROL_NEUTRAL_WORD}; }
uint32_t ScriptSave(QKGameObject *o, uint8_t *out)
{
    std::memcpy(out, o->data, sizeof(ScriptedInput));
    return sizeof(ScriptedInput);
}
void ScriptLoad(QKGameObject *o, const uint8_t *in, uint32_t) { std::memcpy(o->data, in, sizeof(ScriptedInput)); }

QKGameObjectClass gScriptClass;

class CarStateTexasReplayTest : public CarTexasWorld {
protected:
    static constexpr uint32_t kStart = 1000;
    static constexpr uint32_t kTicks = 1750;  // 70 s: snapshots at 0, 10, ... 60 s

    void SetUp() override
    {
        CarTexasWorld::SetUp();
        if (HasFatalFailure()) return;
        gScriptClass = {};
        gScriptClass.classId = QKCLASS_UNREGISTERED;
        gScriptClass.update = ScriptUpdate;
        gScriptClass.create = ScriptCreate;
        gScriptClass.save = ScriptSave;
        gScriptClass.load = ScriptLoad;
        gScriptClass.loadSize = sizeof(ScriptedInput);
        gScriptClass.period = REPLAY_TICK;
        gScriptClass.name = "ScriptedInput";
        QKGameObjectClassRegister(&gScriptClass);
        QKGameObjectClassRegister(&gGameControlClass);
        // The game's own worlds, as the replay and the saved sessions use
        // them; the fixture's rigid-body world goes (MakeWorld makes one).
        QKGameObjectDestroyAll();
        for (QKWorld *w : {&gGameWorld, &gSystemWorld, &gCameraWorld}) {
            *w = QKWorld{};
            QKGameObjectResetWorld(w);
            QKTimerStart(&w->clock);
        }
        gGameWorld.clock.current = gGameWorld.clock.time = kStart;
        gActiveWorld = &gGameWorld;
        QKGameObjectSelectWorld(&gGameWorld);
        mDynamics = gDynamicsWorld = nullptr;
        gLoadingDepth = 0;
        gReplayPauseAtEnd = 1;
        gReplayState = REPLAY_RECORDING;
        ReplayInit(0x20000);
    }
    void TearDown() override
    {
        ReplayShutdown();
        gReplayState = 0;
        gGameMode = 0;
        if (mHomeEntered) {
            SpeechUnloadBank();  // the resume loads the pit-radio bank
            gTrackGeomLoaded = gTrackGeomPrepared = 0;
            gTrackGeomFolder[0] = 0;
            gTrackDataBlock = nullptr;
            gTrackDataName[0] = 0;
            mHome.LeaveHome();
        }
        QKGameObjectSelectWorld(&gGameWorld);
        gDynamicsWorld = nullptr;
        QKGameObjectDestroyAll();
        QKGameObjectSelectWorld(&mWorld);
        CarTexasWorld::TearDown();
        QKGameObjectClassUnregister(&gGameControlClass);
        QKGameObjectClassUnregister(&gScriptClass);
    }

    // Game control, the rigid bodies' step, then the car with its lap times:
    // the order a session makes them in (on each 40 ms tick game control and
    // the scripted input run first, ahead of the 20 ms objects). So a
    // snapshot, taken as game control runs, falls between a car's tick and
    // the next step, when no wheel has a load pending.
    CarRecord *MakeWorld()
    {
        QKGameObjectCreate(&gGameControlClass, 0);
        mDynamics = gDynamicsWorld = QKGameObjectCreate(&gQKDynamicsClass, 0);
        QKGameObject *script = QKGameObjectCreate(&gScriptClass, 0);
        gPlayerDriver = 0;
        CarRecord *car = Grid(0, CONTROLLER_SPECIAL, 0);
        if (!car) return nullptr;
        car->fuel = car->fuelCapacity;
        Script(script)->node = car->trackNode;
        return car;
    }

    // Runs the world up to t: every object due by then.
    void RunTo(uint32_t t)
    {
        QKGameObjectSelectWorld(&gGameWorld);
        QKTimerSetTime(&gGameWorld.clock, t);
        QKGameObjectRun();
    }

    struct State {
        uint64_t sum;
        int32_t lap;
        uint32_t lastLap;
        bool operator==(const State &) const = default;
    };
    static State Now()
    {
        const CarRecord *car = GameControlSlotCar(0);
        if (!car || !car->lapTimes) return {0, -1, 0};
        const uint32_t body = QKDynamicsChecksum(car->body);
        const uint32_t own = CarChecksum(car) * 7u + uint32_t(car->fuel) + uint32_t(car->trackNode) * 131u;
        return {uint64_t(body) << 32 | own, LapTimesGetLap(car->lapTimes), LapTimesRecord(car->lapTimes)->lastLap};
    }

    // Plays from the world's time to `until`, 40 ms a step, and answers the
    // first time the car is not as recorded (0 when it always is).
    uint32_t PlayTo(uint32_t until)
    {
        for (uint32_t t = gGameWorld.clock.current; int32_t(until - t) >= 0; t += REPLAY_TICK) {
            RunTo(t);
            const auto at = mRecorded.find(t);
            if (at == mRecorded.end() || !(Now() == at->second)) return t;
        }
        return 0;
    }

    void Seek(uint32_t t)
    {
        if (ReplaySeekPlayback(t)) return;
        gReplayRestoring = 1;
        ReplayStartPlayback(t);
        gReplayRestoring = 0;
    }

    // Records kTicks ticks from the start.
    void Record()
    {
        for (uint32_t k = 0; k < kTicks; k++) {
            const uint32_t t = kStart + k * REPLAY_TICK;
            RunTo(t);
            mRecorded[t] = Now();
        }
    }

    std::map<uint32_t, State> mRecorded;
    FakeClock mClock;
    PlayerHome mHome;
    bool mHomeEntered = false;
};

TEST_F(CarStateTexasReplayTest, SeeksBackAndForwardReachTheRecordedTicksBitForBit)
{
    gCurrentSession = SESSION_RACE;
    ASSERT_NE(MakeWorld(), nullptr);
    Record();
    const ReplayBuffer *r = ReplayGetBuffer();
    ASSERT_EQ(r->nextSlot, 7u) << "snapshots at 0, 10, 20, 30, 40, 50 and 60 s";
    EXPECT_EQ(ReplayFirstTime(), kStart);
    EXPECT_EQ(ReplayEndTime(), kStart + kTicks * 40u);
    EXPECT_EQ(r->writeOffset, kTicks * 4u) << "one word a tick";
    const State last = mRecorded.rbegin()->second;
    ASSERT_GE(last.lap, 1) << "a lap counted";
    EXPECT_GT(last.lastLap, 2500u);
    EXPECT_LT(last.lastLap, 5000u);

    gGameMode = 6;
    // Into playback from the end: the snapshot at 30 s.
    Seek(kStart + 30000);
    ASSERT_NE(gReplayState & REPLAY_PLAYBACK, 0u);
    EXPECT_EQ(gGameWorld.clock.current, kStart + 30000);
    EXPECT_EQ(GameControlSlotController(0), uint32_t(CONTROLLER_REPLAY)) << "the player's car is replayed";
    EXPECT_EQ(PlayTo(kStart + 42000), 0u) << "past the snapshot at 40 s";

    // Back: lands on the snapshot at 10 s.
    Seek(kStart + 15000);
    EXPECT_EQ(gGameWorld.clock.current, kStart + 10000);
    EXPECT_EQ(PlayTo(kStart + 12000), 0u);
    // Forward past the snapshot at 20 s: restarts from it and runs on to 21 s.
    EXPECT_EQ(ReplaySeekPlayback(kStart + 21000), 0u);
    Seek(kStart + 21000);
    EXPECT_EQ(gGameWorld.clock.current, kStart + 21000);
    EXPECT_EQ(PlayTo(kStart + 21000), 0u);
    // Forward with no snapshot on the way: served in place.
    EXPECT_EQ(ReplaySeekPlayback(kStart + 23000), 1u);
    EXPECT_EQ(gGameWorld.clock.current, kStart + 23000);
    // And on to the last recorded tick, the lap counted on the way included.
    EXPECT_EQ(PlayTo(kStart + (kTicks - 1) * 40u), 0u);
    EXPECT_EQ(Now(), last);
    EXPECT_EQ(gReplayState & REPLAY_READ_PAST_END, 0u);
}

TEST_F(CarStateTexasReplayTest, AQualifyingSessionSavedMidLapResumesAsTheRunThatNeverStopped)
{
    mHomeEntered = mHome.EnterHome("Texas Session");
    ASSERT_TRUE(mHomeEntered);
    gCurrentSession = SESSION_QUALIFY;
    ASSERT_NE(MakeWorld(), nullptr);
    // The resume finds the track loaded already; it loads the sky again.
    std::filesystem::copy(std::filesystem::path(QK_TEST_DATA_DIR) / "Skys", mRoot / "Skys",
                          std::filesystem::copy_options::recursive);
    const char *folder = SeasonText(gCurrentTrackRecord->texts[1]);
    std::snprintf(gTrackGeomFolder, sizeof gTrackGeomFolder, "%s", folder);
    gTrackGeomVariant = 0;
    gTrackGeomLoaded = gTrackGeomPrepared = 1;
    static TrackDataBlock sLoaded;
    gTrackDataBlock = &sLoaded;
    TrackDataFormName(gTrackDataName, sizeof gTrackDataName, folder, 0);

    // Saved 25 s in, between two ticks as the pause menu saves.
    const uint32_t saved = kStart + 25000;
    for (uint32_t t = kStart; t <= saved; t += REPLAY_TICK) {
        RunTo(t);
        mRecorded[t] = Now();
    }
    PlayerProfileReset();
    PlayerProfileLoad(0);
    std::snprintf(gProfile.record.name, sizeof gProfile.record.name, "%s", "Texas");
    reinterpret_cast<uint8_t *>(gProfile.startRecord)[5] = 0;  // the car's own assist byte
    for (QualifyRecord &q : gQualifyTable) q = {};
    gQualifyTable[3].position = 3;
    ASSERT_EQ(PlayerProfileSave(4), 1u);
    EXPECT_EQ(gProfile.record.marks & 0x4u, 0x4u);
    // Driven on to the end, as the run that never stopped.
    for (uint32_t t = saved + REPLAY_TICK; t < kStart + kTicks * REPLAY_TICK; t += REPLAY_TICK) {
        RunTo(t);
        mRecorded[t] = Now();
    }
    const State last = mRecorded.rbegin()->second;
    // The car starts at lap -1 in its box before the line: driving out of
    // the box counts nothing, the out-lap makes lap 0.
    ASSERT_GE(last.lap, 0);

    // The main loop resumes it: the world emptied, the companion restored.
    gQualifyTable[3].position = 0;
    gSavedSessionData = PlayerProfileLoadCompanion(4);
    ASSERT_NE(gSavedSessionData, QK_MEMORY_NONE);
    gSavedSessionRequest = 4;
    gPendingSessionRequest = gSessionMenuRequest = gSeekRequested = 0;
    MainLoopPass();
    EXPECT_EQ(gSavedSessionRequest, 0u);
    EXPECT_EQ(gSavedSessionData, QK_MEMORY_NONE);
    EXPECT_EQ(gQualifyTable[3].position, 3u);
    ASSERT_NE(GameControlSlotCar(0), nullptr);
    EXPECT_EQ(gGameWorld.clock.current, saved);
    EXPECT_EQ(PlayTo(kStart + (kTicks - 1) * REPLAY_TICK), 0u);
    EXPECT_EQ(Now(), last);
}

}  // namespace
