// A race on the demo oval "Tracks\Texas" with the incident vehicles on:
// eight scripted cars moved along the lap without dynamics (the player's
// among them), timed by the track's real gates. In the second lap a car
// stops on the track: the caution, the three vehicles out of the access
// point behind it one after another, the marshals at the scene, vehicle 1
// towing the wreck away, all three home, the restart and the chequered
// flags. The vehicles drive their legs kinematically to the targets their
// AI modes set. The run, logged lap by lap, repeats bit for bit.
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"
#include "tests/engine/SceneInOtherProcess.h"
#include "game/ai/AIBConvoy.h"
#include "tests/game/ServiceVehicleScript.h"
#include "tests/game/TexasField.h"
#include "tests/game/PitCrewFigures.h"
#include "tests/game/CarModelFixture.h"
#include "engine/QKFile.h"

#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarDrivetrain.h"
#include "game/race/RunningOrder.h"
#include "game/race/SafetyCars.h"
#include "game/shell/Season.h"
#include "game/track/GridPositions.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kCars = 8;
constexpr int kWreck = 4;
// This environment variable carries the output path to the second process;
// TheRaceForAnotherProcess skips itself while it is unset.
const char *kRaceOut = "QK_SAFETY_CARS_RACE_OUT";

// The log as words, its length first.
std::vector<uint32_t> Words(const std::string &log)
{
    // One word for the length plus the bytes rounded up to whole words, zero filled: a log of 10
    // bytes takes 1 + 3 = 4 words, the last two bytes staying 0.
    std::vector<uint32_t> w(1 + (log.size() + 3) / 4, 0);
    w[0] = uint32_t(log.size());
    std::memcpy(w.data() + 1, log.data(), log.size());
    return w;
}

// Holds the track, the scripted service vehicles and the ticks at which a run's milestones were
// first seen. RunRace fills the milestones and the tests compare them afterwards; -1 means not
// seen.
class SafetyCarsTexasTest : public RaceFixture {
protected:
    // Pairs strictly with TearDown, because the first test calls both by hand between two races. A
    // second SetUp without a TearDown would save the test's own car maker in mSaved and lose the
    // original.
    void SetUp() override
    {
        RaceFixture::SetUp();
        StartPageWidgets();
        // Create and Destroy are plain function pointers without a context, so they reach the
        // fixture's script through this pointer. It has to be set before they are installed.
        sSelf = this;
        mTexas.Install();
        mTexas.InstallGridPositions();
        ClearMarshals();
        mSaved = gSafetyCarsCarMaker;
        gSafetyCarsCarMaker = {Create, Destroy};
        gGameMode = 3;
        gGameOptions[20] = kCars - 1;
        gSessionFlags = 0x400;
        mTrack = {};
        mTrack.lapLength = 1.5f;
        mTrack.poleSpeed = 200.0f;
        gCurrentTrackRecord = &mTrack;
    }
    void TearDown() override
    {
        // Runs while the test's Create and Destroy are still installed; the next line puts the
        // original maker back.
        SafetyCarsReset();
        gSafetyCarsCarMaker = mSaved;
        // The record is a member of this fixture, so the global pointer must not outlive it.
        gCurrentTrackRecord = nullptr;
        gGameOptions[20] = 0;
        gRaceOptions[0] = 3;
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
        gFieldCount = 0;
        gRaceResultsFinal = 0;
        RunningOrderReset();
        mTexas.Remove();
        SafetyCarsTrackInit();
        RaceFixture::TearDown();
    }
    static QKVector At(double d)
    {
        DemoOvalVec p = DemoOval::At(DemoOvalGet().Sample(d), 0.0);
        return QKVector{float(p.x), float(p.y), float(p.z), 0.0f};
    }
    // Writes a car's place from an unwrapped distance: 2.25 laps give lapFraction 0.25, node 64
    // and trackFraction 0. Floor keeps negative distances right, -0.25 of a lap becoming 0.75 and
    // node 192. The remainder by 256 catches a fraction that rounds up to 1.0 as a float, which
    // would otherwise give node 256.
    static void Locate(CarRecord *r, double d)
    {
        const double lap = DemoOvalGet().lapLength;
        double laps = d / lap;
        r->lapFraction = float(laps - std::floor(laps));
        r->route = 0;
        r->trackNode = int32_t(r->lapFraction * 256.0f) % 256;
        r->trackFraction = r->lapFraction * 256.0f - float(int32_t(r->lapFraction * 256.0f));
        CarStubSetBodyPosition(r->handle, At(d));
    }
    static int32_t Create(uint32_t team) { return sSelf->mScript.Create(team, 10, 0x40000u); }
    static void Destroy(int32_t slot) { sSelf->mScript.Destroy(slot); }
    std::string RunRace();
    TexasTrack mTexas;
    SafetyCarsCarMaker mSaved{};
    SeasonTrackRecord mTrack;
    // The script gets Locate too, so service vehicles and race cars are placed by the same rule.
    ServiceVehicleScript mScript{Locate};
    int32_t mCautionAt = -1, mIncidentAt = -1, mLaunch[3] = {-1, -1, -1}, mTowAt = -1, mOverAt = -1, mGreenAgainAt = -1;
    int32_t mMarshalsAt = -1, mChequeredAt = -1;
    int32_t mAccess = -1;
    std::function<void(int, const QKObjectHandle *)> mWatch;  // each 40 ms update, with the cars
    static SafetyCarsTexasTest *sSelf;
};
SafetyCarsTexasTest *SafetyCarsTexasTest::sSelf = nullptr;

// Runs one race in ticks of 20 ms and returns its log. It ends when a session request comes up
// after the pre-race, or after 60000 ticks, which is 20 minutes of game time; a race cut short
// there shows in the callers' checks of the milestones.
std::string SafetyCarsTexasTest::RunRace()
{
    mCautionAt = mIncidentAt = mTowAt = mOverAt = mGreenAgainAt = mMarshalsAt = mChequeredAt = mAccess = -1;
    for (int32_t &l : mLaunch) l = -1;
    mScript.home = 0;
    TexasFieldFreshRace();
    const DemoOval &o = DemoOvalGet();
    const double lap = o.lapLength, gate = o.gates[0].distance;
    QKObjectHandle car[kCars];
    QKGameObject *timing[kCars];
    double d[kCars], v[kCars], top[kCars];
    for (int i = 0; i < kCars; i++) {
        car[i] = AddCar(i);
        CarRecord *r = CarGetRecord(car[i]);
        r->flags |= CAR_RACE_ENTRANT | (i == 0 ? CAR_HUMAN : 0u);
        // The player gets team 5, the other cars 21 to 27, so no two entrants share a team.
        r->teamIndex = uint8_t(i == 0 ? 5 : 20 + i);
        d[i] = TexasGridDistance(i);
        v[i] = 0.0;
        top[i] = TexasTopSpeed(i);
        Locate(r, d[i]);
        timing[i] = Time(car[i], 2);
        r->lapTimes = timing[i];
        RunningOrderAdd(car[i], 1);
    }
    gFieldCount = 1;
    gRaceLaps = 5;
    gRaceOptions[0] = 0x1000000 | 0x10 | 0x20 | 0x40 | 0x40000 | 0x20000;
    gCurrentSession = SESSION_PRE_RACE;
    RaceControlSessionStart(raceControl, SESSION_PRE_RACE);
    std::string log;
    char line[256];
    auto Log = [&](const char *text) { log += text, log += '\n'; };
    uint32_t lastState = RaceControlGetState();
    uint32_t lastStates[3] = {0, 0, 0};
    int leaderLap = -1;
    double wreckAt = 0.0;
    bool leaderDone = false;
    // Starts behind the events already recorded, so the log holds only those of this run.
    size_t flagsLogged = Events().size();
    for (int tick = 0; tick < 60000; tick++) {
        const bool racing = gCurrentSession >= int32_t(SESSION_RACE);
        const uint32_t state = RaceControlGetState();
        // The field keeps its caution speeds until the restart countdown is no longer pending,
        // even if the state has already left caution.
        const bool caution = state == RACE_STATE_CAUTION || gRaceRestartCountdown.callback;
        CarRecord *wreck = CarGetRecord(car[kWreck]);
        for (int i = 0; i < kCars; i++) {
            CarRecord *r = CarGetRecord(car[i]);
            // A car with flag 0x20 is left where it is: it is not moved here, its countedDistance
            // is frozen and its lap timer no longer runs.
            if (!racing || (r->flags & 0x20)) continue;
            if (i == kWreck && (r->flags2 & CAR2_TOWED)) continue;  // on the tow
            double want = top[i];
            // The order matters: caution speed replaces top speed, and the wreck's stop in the
            // next line overrides both.
            if (caution) want = TexasCautionSpeed(car[i], d, i, lap);
            if (i == kWreck && r->damageLevel >= 2) want = 0.0;
            // Speed is distance per tick and changes by at most 600 up or 900 down, without
            // overshooting. From 5000 to a stop it runs 4100, 3200, 2300, 1400, 500, 0; from 1000
            // towards 1200 it reaches 1200 at once.
            v[i] = v[i] < want ? std::min(want, v[i] + 600.0) : std::max(want, v[i] - 900.0);
            d[i] += v[i];
            r->forwardSpeed = float(v[i]);
            Locate(r, d[i]);
        }
        // The towed wreck rides on vehicle 1; asked for a reset, it is put
        // back on the track where it is, repaired.
        if ((wreck->flags2 & CAR2_TOWED) && gSafetyCars.vehicles[1].car != QK_NO_OBJECT) {
            // Vehicle 1's distance may be counted in another lap than the wreck's, so whole laps
            // are added until the wreck is no more than one lap behind the car with the index
            // before it. With that car at 2.6 laps and the tow at 0.5, the result is 2.5. Without
            // this the wreck's raceDistance would jump back by laps.
            d[kWreck] = mScript.at[1] - 40000.0;
            while (d[kWreck] < d[kWreck - 1] - lap) d[kWreck] += lap;
            Locate(wreck, d[kWreck]);
        }
        if (wreck->flags & CAR_RESET_REQUESTED) {
            // Answers the request once. With the tow flag and the damage gone, the movement step
            // drives the car again from the next tick, speeding up from rest.
            wreck->flags &= ~CAR_RESET_REQUESTED;
            wreck->flags2 &= ~CAR2_TOWED;
            wreck->damageLevel = 0;
            v[kWreck] = 0.0;
            std::snprintf(line, sizeof line, "tick %d wreck reset at node %d", tick, wreck->trackNode);
            Log(line);
        }
        for (int i = 0; i < kCars; i++) {
            CarRecord *r = CarGetRecord(car[i]);
            // Laps are counted from the first gate, not from the oval's zero point; a car still
            // short of the gate has a negative distance.
            r->raceDistance = float((d[i] - gate) / lap);
            if (!(r->flags & 0x20)) r->countedDistance = r->raceDistance;
        }
        // The vehicles move after the cars, so a towed wreck follows the place vehicle 1 had at
        // the end of the previous tick.
        for (uint32_t k = 0; k < 3; k++) mScript.Drive(k, wreckAt, 1);
        // With 20 ms a tick, the AI and race control below, run on even ticks, step every 40 ms.
        gQKCurrentTime += 20;
        for (int i = 0; i < kCars; i++) {
            if (CarGetFlags(car[i]) & 0x20) continue;
            int before = LapTimesGetLap(timing[i]);
            LapTimesUpdate(timing[i]);
            int now = LapTimesGetLap(timing[i]);
            // A car finishes only as its lap number changes: the first on reaching gRaceLaps, the
            // others at their next crossing whatever their lap. Once one car has reached 5,
            // another going from 3 to 4 is finished too.
            if (racing && now != before && (now >= gRaceLaps || leaderDone)) {
                CarEndRace(car[i], 1);
                leaderDone = true;
                if (mChequeredAt < 0) mChequeredAt = tick;
            }
        }
        // The crash: in the leader's second lap, on the back straight.
        if (mCautionAt < 0 && wreck->damageLevel == 0 && leaderLap == 1 && d[kWreck] > 1.45 * lap) {
            // Level 2 makes the movement step brake the car to a stop. The damage test blocks a
            // second crash until the caution, and mCautionAt blocks it afterwards, when the reset
            // has cleared the damage.
            wreck->damageLevel = 2;
            wreckAt = d[kWreck] + 9.0 * kTexasCarLength;  // where it comes to rest
            std::snprintf(line, sizeof line, "tick %d car %d crashes", tick, kWreck);
            Log(line);
        }
        // Runs on ticks 4, 9, 14 and so on, every 100 ms, and must stand before the skip of odd
        // ticks, since half of its ticks are odd.
        if (tick % 5 == 4) RaceFlagsTick(flagsObject);
        if (tick % 2 != 0) continue;
        // The AI's update: formation, then each vehicle's race procedure.
        for (int i = 0; i < kCars; i++) {
            // Taken off before each formation update, so the stopped wreck does not enter it with
            // a caution mark left from an earlier one.
            if (CarGetRecord(car[i])->damageLevel >= 2) CarGetRecord(car[i])->aiState.flags &= ~uint32_t(AIBF_CAUTION_MARK);
            AIBFormationUpdate(car[i]);
        }
        // A vehicle that is not out has no car record and is passed over.
        for (uint32_t k = 0; k < 3; k++)
            if (CarRecord *veh = CarGetRecord(gSafetyCars.vehicles[k].car)) RaceProcedureUpdate(&veh->procedure);
        RaceControlUpdate(raceControl);
        const uint32_t st = RaceControlGetState();
        if (st != lastState) {
            std::snprintf(line, sizeof line, "tick %d state %s", tick, RaceControlStateName(st));
            Log(line);
            if (st == RACE_STATE_CAUTION && mCautionAt < 0) mCautionAt = tick;
            // Only green after a caution counts, so the race's first start is not taken for the
            // restart.
            if (st == RACE_STATE_RACING && mCautionAt >= 0 && mGreenAgainAt < 0) mGreenAgainAt = tick;
            lastState = st;
        }
        if (gIncidentActive && mIncidentAt < 0) {
            mIncidentAt = tick;
            // Copied at the start of the incident, because the test looks at it only after the
            // run.
            mAccess = gSafetyCars.accessPoint;
            std::snprintf(line, sizeof line, "tick %d incident: car %d, access point %d", tick,
                          CarGetIndex(gIncidentCar), gSafetyCars.accessPoint);
            Log(line);
        }
        if (mIncidentAt >= 0 && !gIncidentActive && mOverAt < 0) {
            mOverAt = tick;
            std::snprintf(line, sizeof line, "tick %d incident over, %u vehicles home", tick, mScript.home);
            Log(line);
        }
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t s = gSafetyCars.vehicles[k].state;
            if (s == lastStates[k]) continue;
            if (s == SCV_LEAVING && mLaunch[k] < 0) mLaunch[k] = tick;
            // Vehicle 1 returning counts as the tow only while the wreck carries the tow flag; a
            // return without it leaves mTowAt at -1.
            if (k == 1 && s == SCV_RETURNING && mTowAt < 0 && (wreck->flags2 & CAR2_TOWED)) mTowAt = tick;
            std::snprintf(line, sizeof line, "tick %d vehicle %u state %u", tick, k, s);
            Log(line);
            lastStates[k] = s;
        }
        if (mMarshalsAt < 0 && gMarshalCount == 3) mMarshalsAt = tick;
        if (mWatch) mWatch(tick, car);
        QKObjectHandle leader = RunningOrderGetCar(0);
        int lapNow = leader != QK_NO_OBJECT ? LapTimesGetLap(CarGetLapTimes(leader)) : -1;
        // Also feeds the crash condition above, which waits for leaderLap 1. Without a leader
        // lapNow is -1, the starting value, and nothing is logged.
        if (racing && lapNow != leaderLap) {
            leaderLap = lapNow;
            Log(TexasLapLine(lapNow).c_str());
        }
        // Events are drained on even ticks only, so a flag raised on tick 9 is logged as tick 10.
        while (flagsLogged < Events().size()) {
            const RaceEventSeen &e = Events()[flagsLogged++];
            std::snprintf(line, sizeof line, "tick %d flag %u %s car %d", tick, e.type, e.raised ? "up" : "down", e.car);
            Log(line);
        }
        if (gPendingSessionRequest == 1) {
            // The same request means two things: in the pre-race it asks for the race, which is
            // served here; later it ends the run.
            if (gCurrentSession != int32_t(SESSION_PRE_RACE)) break;
            ServeSession(SESSION_RACE);
            Log("green");
        }
    }
    return log;
}

TEST_F(SafetyCarsTexasTest, ACrashBringsTheVehiclesOutAndTheRaceRunsToTheFlag)
{
    const std::string first = RunRace();
    ASSERT_GE(mCautionAt, 0) << first;
    ASSERT_GE(mIncidentAt, mCautionAt) << first;
    EXPECT_NE(mAccess, -1);
    // One after another from the access point: 125 and 250 updates apart.
    ASSERT_GE(mLaunch[0], 0) << first;
    // Updates come every second tick, so 124 updates are 248 ticks, or 4.96 s; the 249 below are
    // 498 ticks, or 9.96 s.
    EXPECT_EQ(mLaunch[1] - mLaunch[0], 2 * 124) << first;
    EXPECT_EQ(mLaunch[2] - mLaunch[0], 2 * 249) << first;
    EXPECT_GT(mMarshalsAt, mLaunch[0]) << "the marshals stand once vehicle 0 is there";
    ASSERT_GT(mTowAt, mMarshalsAt) << first;
    ASSERT_GT(mOverAt, mTowAt) << first;
    EXPECT_EQ(mScript.home, 3u) << "all three went home";
    EXPECT_EQ(gMarshalCount, 0u) << "the marshals went";
    // The restart once the wreck is off the track; the vehicles drive home
    // under green.
    EXPECT_GT(mGreenAgainAt, mTowAt) << first;
    EXPECT_GT(mChequeredAt, mGreenAgainAt) << first;
    // Takes the globals down and sets them up again, so state left over from the first race would
    // show as a difference in the second log. The framework's own TearDown then pairs with this
    // SetUp.
    TearDown();
    SetUp();
    const std::string again = RunRace();
    EXPECT_EQ(first, again);
    const std::vector<uint32_t> words = Words(first);
    // A third run in a fresh process catches results that depend on memory addresses or on what
    // ran earlier in this one.
    EXPECT_EQ(SceneInOtherProcess(kRaceOut, "SafetyCarsTexasTest.TheRaceForAnotherProcess", words.size()), words);
}

// The same race with the marshals on their demo figures: they stand at the
// crash from vehicle 0's arrival, each on a figure of its own, through the
// vehicles' wait; after it each stays only while the player's car (the one
// human car) is within 0.3 of a lap of it and goes in the update after it
// is no longer near.
TEST_F(SafetyCarsTexasTest, TheMarshalsOnTheirFiguresStandAtTheCrashUntilNoHumanCarIsNear)
{
    // The demo data's figures and textures, read by the engine's modules.
    QKFileInit(64);
    QKSysPCConfig data = gQKSysPCConfig;
    std::snprintf(data.localPath, sizeof data.localPath, "%s/", QK_TEST_DATA_DIR);
    // The data roots come first, as the car models and the figures read from them; the end of the
    // test shuts the three down in reverse order.
    QKFileInitDataRoots(&data);
    CarModelEngineUp();
    PitCrewFigures figures;
    ASSERT_TRUE(figures.Start("", false, true));
    ASSERT_TRUE(figures.Usable()) << "the demo marshal figures";
    // What the watch saw of one marshal. The flags that must hold throughout start true and are
    // cleared by one breach; farWhenGone starts false and is set only by the marshal's leaving.
    // The fraction is kept because the slot is no longer in use by then.
    struct Seen {
        int stood = -1, went = -1;
        float fraction = 0.0f;
        bool figure = true, nearWhileStanding = true, farWhenGone = false;
    } seen[3];
    int waitOverAt = -1;
    bool waitOver = false;  // as of the previous update
    mWatch = [&](int tick, const QKObjectHandle *cars) {
        PitCrewFigures::Update();
        const float human = CarGetRecord(cars[0])->lapFraction;
        for (uint32_t i = 0; i < 3; i++) {
            Seen &m = seen[i];
            const MarshalSlot &slot = gMarshalSlots[i];
            if (slot.flags & MARSHAL_IN_USE) {
                if (m.stood < 0) m.stood = tick, m.fraction = slot.trackFraction;
                if (!AnimObjectFromHandle(slot.animation)) m.figure = false;
                // Judged by the previous update's waitOver, since a marshal goes only in the
                // update after the car is no longer near. Nearness is the plain difference without
                // wrapping: 0.95 and 0.05 are 0.9 apart and not near.
                if (waitOver && !(std::fabs(human - slot.trackFraction) < 0.3f)) m.nearWhileStanding = false;
            } else if (m.stood >= 0 && m.went < 0) {
                m.went = tick;
                m.farWhenGone = !(std::fabs(human - m.fraction) < 0.3f);
            }
        }
        // Set after the loop over the marshals, so the loop sees the value of the update before.
        waitOver = gSafetyCars.flags & SC_MARSHALS;
        if (waitOver && waitOverAt < 0) waitOverAt = tick;
    };
    const std::string log = RunRace();
    // The watch refers to locals of this test and must not stay behind once they are gone.
    mWatch = nullptr;
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(testing::Message() << "marshal " << i);
        ASSERT_GE(seen[i].stood, 0) << log;
        // Equality is allowed because RunRace notes mMarshalsAt just before it calls the watch in
        // the same update.
        EXPECT_GE(seen[i].stood, mMarshalsAt) << "they stand once vehicle 0 is at the crash";
        EXPECT_TRUE(seen[i].figure) << "on a figure while standing";
        EXPECT_GT(waitOverAt, seen[i].stood) << "through the vehicles' wait";
        EXPECT_TRUE(seen[i].nearWhileStanding) << "after it only while the player's car is near";
        ASSERT_GE(seen[i].went, waitOverAt) << "and then they go";
        EXPECT_TRUE(seen[i].farWhenGone) << "once the player's car is not near";
    }
    std::printf("marshals stood at tick %d, wait over at %d, gone at %d, %d, %d\n", seen[0].stood, waitOverAt, seen[0].went,
                seen[1].went, seen[2].went);
    EXPECT_EQ(gMarshalCount, 0u);
    figures.Stop();
    CarModelEngineDown();
    QKFileShutdown();
}

// Run by the test above in a second process; writes its log.
TEST_F(SafetyCarsTexasTest, TheRaceForAnotherProcess)
{
    const char *path = std::getenv(kRaceOut);
    if (!path) GTEST_SKIP() << "run by ACrashBringsTheVehiclesOutAndTheRaceRunsToTheFlag";
    WriteSceneFor(path, Words(RunRace()));
}

}  // namespace
