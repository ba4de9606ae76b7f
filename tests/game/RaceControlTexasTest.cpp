// Race control on the demo oval "Tracks\Texas" with eight scripted cars
// moved along the lap without dynamics (seven computer cars and the
// player's, whose speed follows a scripted throttle), timed by the track's
// real gates: the standing start's lamps and green flag, a car stopped on
// the lap bringing a caution that the field closes up under, the pits
// closed and opened, the 8 s restart, the chequered flags from the leader's
// finish, the end wait and the results page, and a lagging car classified
// in the debrief 45 s on. The session requests are served here in one
// world, as the session manager would from "Pre-Race" on. The whole run,
// logged lap by lap, repeats bit for bit. Also the grid-start offsets of a
// pre-race grid on the oval.
#include "game/ai/AIBConvoy.h"
#include "tests/game/FormationStandIn.h"
#include "tests/support/RaceFixture.h"
#include "tests/support/TexasTrack.h"
#include "tests/game/TexasField.h"

#include "engine/QKFrame.h"
#include "game/ai/AIStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackSignals.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kCars = 8;          // slot 0 the player's
constexpr int kStopper = 4;       // stops on the lap in the third lap

class RaceControlTexasTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        StartPageWidgets();
        mTexas.Install();
        gGameMode = 3;
        gGameOptions[20] = kCars - 1;
        gGameOptions[21] = 1;
        gSessionFlags = 0x400 | 0x100;
        mTrack = {};
        mTrack.lapLength = 1.5f;
        mTrack.poleSpeed = 200.0f;
        gCurrentTrackRecord = &mTrack;
    }
    void TearDown() override
    {
        gCurrentTrackRecord = nullptr;
        gGameOptions[20] = gGameOptions[21] = 0;
        gRaceOptions[0] = 3;
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
        gFieldCount = 0;
        gRaceResultsFinal = 0;
        RunningOrderReset();
        mTexas.Remove();
        RaceFixture::TearDown();
    }
    static QKVector At(double d)
    {
        DemoOvalVec p = DemoOval::At(DemoOvalGet().Sample(d), 0.0);
        return QKVector{float(p.x), float(p.y), float(p.z), 0.0f};
    }
    std::string RunWeekend();
    TexasTrack mTexas;
    SeasonTrackRecord mTrack;
    // What the run saw, for the expectations.
    int32_t mCautionAtTick = -1, mFormedAtTick = -1, mRestartAtTick = -1, mRacingAgainAtTick = -1;
    int32_t mPlayerFinishTick = -1, mPageAtTick = -1, mClassifiedAtTick = -1;
    uint32_t mRedTicks = 0, mYellowTicks = 0, mGreenAtStart = 0, mLapsLogged = 0;
    bool mAllInState5 = false, mGreenFlagAtStart = false;
    uint32_t mChequered = 0, mLaggingLap = 0, mSessionsServed = 0;
};

std::string RaceControlTexasTest::RunWeekend()
{
    mCautionAtTick = mFormedAtTick = mRestartAtTick = mRacingAgainAtTick = -1;
    mPlayerFinishTick = mPageAtTick = mClassifiedAtTick = -1;
    mRedTicks = mYellowTicks = mGreenAtStart = mLapsLogged = 0;
    mAllInState5 = mGreenFlagAtStart = false;
    mChequered = mLaggingLap = mSessionsServed = 0;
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
        r->teamIndex = uint8_t(i == 0 ? 5 : 20 + i);
        // The grid: two cars a row, rows 10 car lengths apart, behind node 0.
        d[i] = TexasGridDistance(i);
        v[i] = 0.0;
        top[i] = TexasTopSpeed(i);
        CarStubSetBodyPosition(car[i], At(d[i]));
        timing[i] = Time(car[i], 2);
        r->lapTimes = timing[i];
        RunningOrderAdd(car[i], 1);
    }
    gFieldCount = 1;
    gRaceLaps = 6;
    gRaceOptions[0] = 0x1000000 | 0x10;
    std::string log;
    char line[256];
    auto Log = [&](const char *text) { log += text, log += '\n'; };
    auto Serve = [&](int32_t next) {
        ServeSession(next);
        mSessionsServed++;
        std::snprintf(line, sizeof line, "session %d", next);
        Log(line);
    };
    gCurrentSession = SESSION_PRE_RACE;
    RaceControlSessionStart(raceControl, SESSION_PRE_RACE);
    uint32_t lastState = RaceControlGetState();
    int leaderLap = -1;
    double finishedAt[kCars] = {};
    int finished = 0;
    bool leaderDone = false;
    const uint32_t rcStepEvery = 2;
    const size_t events0 = Events().size();
    for (int tick = 0; tick < 40000; tick++) {
        const int32_t session = gCurrentSession;
        const uint32_t state = RaceControlGetState();
        const bool racing = session >= int32_t(SESSION_RACE);
        const bool caution = state == RACE_STATE_CAUTION || gRaceRestartCountdown.callback;
        // Speeds: the standing start waits for the race; the player's car
        // follows its scripted throttle (full, easing off in the turns of
        // lap 4); under caution the field closes up to 5 car lengths behind
        // the car ahead in the queue at pace speed.
        for (int i = 0; i < kCars; i++) {
            CarRecord *r = CarGetRecord(car[i]);
            if (!racing || (r->flags & 0x20)) continue;
            double want = top[i];
            if (i == 0) {
                double throttle = (d[i] > 3.0 * lap && d[i] < 4.0 * lap) ? 0.9 : 1.0;
                want = top[i] * throttle;
            }
            if (caution) want = TexasCautionSpeed(car[i], d, i, lap);
            if (i == kStopper && r->damageLevel >= 2) want = 0.0;
            if (i == kStopper && r->endReason == 0 && mRacingAgainAtTick >= 0) want = 1000.0;  // limps on
            v[i] = v[i] < want ? std::min(want, v[i] + 600.0) : std::max(want, v[i] - 900.0);
            d[i] += v[i];
            CarStubSetBodyPosition(car[i], At(d[i]));
        }
        for (int i = 0; i < kCars; i++) {
            CarRecord *r = CarGetRecord(car[i]);
            double laps = d[i] / lap;
            r->lapFraction = float(laps - std::floor(laps));
            r->raceDistance = float((d[i] - gate) / lap);
            if (!(r->flags & 0x20)) r->countedDistance = finishedAt[i] != 0.0 ? float(finishedAt[i]) : r->raceDistance;
        }
        gQKCurrentTime += 20;
        for (int i = 0; i < kCars; i++) {
            if (CarGetFlags(car[i]) & 0x20) continue;
            int before = LapTimesGetLap(timing[i]);
            LapTimesUpdate(timing[i]);
            int now = LapTimesGetLap(timing[i]);
            // The car's end of race: at the full distance, or at the line
            // once the leader has finished.
            if (racing && now != before && (now >= gRaceLaps || leaderDone)) {
                CarEndRace(car[i], 1);
                finishedAt[i] = 1000.0 - ++finished;
                leaderDone = true;
                if (i == 0) mPlayerFinishTick = tick;
            }
        }
        // The stopped car: in the third lap of the leader it stops on the lap
        // (damage 2); 8 s after the field has formed it is reset.
        CarRecord *stopper = CarGetRecord(car[kStopper]);
        if (mCautionAtTick < 0 && stopper->damageLevel == 0 && leaderLap == 2 && d[kStopper] > 2.5 * lap)
            stopper->damageLevel = 2;
        if (mFormedAtTick >= 0 && stopper->damageLevel == 2 && tick == mFormedAtTick + 400) stopper->damageLevel = 0;
        if (tick % 5 == 4) RaceFlagsTick(flagsObject);
        if (tick % rcStepEvery != 0) continue;
        // The AI's formation update for every car, a wrecked one leaving.
        for (int i = 0; i < kCars; i++) {
            if (CarGetRecord(car[i])->damageLevel >= 2) CarGetRecord(car[i])->aiState.flags &= ~uint32_t(AIBF_CAUTION_MARK);
            FormationStandInUpdate(car[i]);
        }
        const bool formingBefore = !RaceControlFieldFormed();
        RaceControlUpdate(raceControl);
        // What the lamps and the states show.
        if (session == int32_t(SESSION_PRE_RACE)) {
            mRedTicks += gTrackSignalStates[SIGNAL_TRACK_RED];
            mYellowTicks += gTrackSignalStates[SIGNAL_TRACK_RED] == 0 && gTrackSignalStates[SIGNAL_TRACK_GREEN] == 0;
        }
        uint32_t st = RaceControlGetState();
        if (st != lastState) {
            std::snprintf(line, sizeof line, "tick %d state %s", tick, RaceControlStateName(st));
            Log(line);
            if (st == RACE_STATE_CAUTION) mCautionAtTick = tick;
            if (st == RACE_STATE_RACING && mCautionAtTick >= 0) mRacingAgainAtTick = tick;
            lastState = st;
        }
        if (st == RACE_STATE_CAUTION && mCautionAtTick >= 0 && tick == mCautionAtTick + 2 * int(rcStepEvery)) {
            mAllInState5 = true;
            for (int i = 0; i < kCars; i++) mAllInState5 = mAllInState5 && CarGetRecord(car[i])->aiState.mode == 5;
        }
        if (formingBefore && RaceControlFieldFormed() && mCautionAtTick >= 0 && mFormedAtTick < 0) {
            mFormedAtTick = tick;
            std::snprintf(line, sizeof line, "tick %d field formed, pits %s", tick,
                          RaceControlPitsClosed() ? "closed" : "open");
            Log(line);
        }
        if (gRaceRestartCountdown.callback && mRestartAtTick < 0) {
            mRestartAtTick = tick;
            std::snprintf(line, sizeof line, "tick %d restart %d s", tick, RaceControlRestartSeconds());
            Log(line);
        }
        if (gMenuPageId == 42 && mPageAtTick < 0) mPageAtTick = tick;
        if (session == int32_t(SESSION_RACE_DEBRIEF) && mClassifiedAtTick < 0 &&
            (CarGetFlags(car[kStopper]) & 0x20000000)) {
            mClassifiedAtTick = tick;
            mLaggingLap = uint32_t(LapTimesGetLap(timing[kStopper]));
            std::snprintf(line, sizeof line, "tick %d classified: car %d lap %u best %u", tick, kStopper, mLaggingLap,
                          LapTimesGetBestLine(timing[kStopper], 0));
            Log(line);
        }
        // The running order and lap times, each time the leader starts a lap.
        QKObjectHandle leader = RunningOrderGetCar(0);
        int lapNow = leader != QK_NO_OBJECT ? LapTimesGetLap(CarGetLapTimes(leader)) : -1;
        if (session == int32_t(SESSION_RACE) && lapNow != leaderLap) {
            leaderLap = lapNow;
            Log(TexasLapLine(lapNow).c_str());
            mLapsLogged++;
        }
        if (gPendingSessionRequest == 1) {
            if (session == int32_t(SESSION_PRE_RACE)) {
                for (size_t e = events0; e < Events().size(); e++)
                    mGreenFlagAtStart = mGreenFlagAtStart || Events()[e] == RaceEventSeen{1, RACE_FLAG_GREEN, -1};
                Serve(SESSION_RACE);
                RaceControlUpdate(raceControl);
                mGreenAtStart = gTrackSignalStates[SIGNAL_TRACK_GREEN];
            } else if (session == int32_t(SESSION_RACE)) {
                Serve(SESSION_RACE_DEBRIEF);
            } else {
                break;
            }
        }
        if (mClassifiedAtTick >= 0 && tick > mClassifiedAtTick + 10) break;
    }
    for (const RaceEventSeen &e : Events()) mChequered += e.raised && e.type == RACE_FLAG_CHEQUERED;
    std::snprintf(line, sizeof line, "phrases 193 %u 192 %u chequered %u", RaceStubCount("SpeechSay 193"),
                  RaceStubCount("SpeechSay 192"), mChequered);
    Log(line);
    return log;
}

TEST_F(RaceControlTexasTest, AWeekendFromTheStandingStartToTheDebriefRepeatsBitForBit)
{
    const std::string first = RunWeekend();
    // The standing start: 4 s of red (100 updates), then the flashing
    // yellow to the end of the 105, then on to the race with the green flag
    // and green lamps.
    EXPECT_EQ(mRedTicks, 100u) << first;
    EXPECT_EQ(mYellowTicks, 5u);
    EXPECT_TRUE(mGreenFlagAtStart);
    EXPECT_EQ(mGreenAtStart, 1u);
    // The caution: every car in state 5, the pits closed, then open once
    // the field has closed up.
    ASSERT_GE(mCautionAtTick, 0) << first;
    EXPECT_TRUE(mAllInState5);
    ASSERT_GE(mFormedAtTick, mCautionAtTick) << first;
    EXPECT_EQ(RaceStubCount("SpeechSay 193"), 1u);
    EXPECT_EQ(RaceStubCount("SpeechSay 192"), 1u);
    // The reset 8 s after forming; "Racing" 8 s (200 updates) on.
    ASSERT_GE(mRestartAtTick, mFormedAtTick + 400) << first;
    EXPECT_EQ(mRacingAgainAtTick, mRestartAtTick + 400) << first;
    // The finish: every car but the lagging one chequered, the player's
    // finish then 125 updates to page 42.
    ASSERT_GE(mPlayerFinishTick, 0) << first;
    EXPECT_EQ(mPageAtTick - mPlayerFinishTick, 2 * 124 + (mPlayerFinishTick % 2)) << first;
    EXPECT_GE(mChequered, uint32_t(kCars - 1));
    EXPECT_EQ(mSessionsServed, 2u);
    // The debrief classifies the lagging car 45 s (1125 updates) on.
    ASSERT_GE(mClassifiedAtTick, 0) << first;
    EXPECT_EQ(mClassifiedAtTick - mPageAtTick, 2 * 1125) << first;
    EXPECT_EQ(mLaggingLap, 6u);
    EXPECT_GE(mLapsLogged, 7u);

    // The same weekend again, from a fresh world, gives the same log.
    TearDown();
    SetUp();
    const std::string second = RunWeekend();
    EXPECT_EQ(first, second);
}

TEST_F(RaceControlTexasTest, GridStartReferenceLiesTheFieldsLengthBackFromTheRange)
{
    TrackAIRange range = {0, 0};
    TrackAIGetMarkerRange(16, &range);
    const float lapLength = gTrackLength;
    const int32_t nodes = gTrackNodeCount;
    ASSERT_GT(nodes, 0);
    for (int32_t cars : {7, 39}) {
        QKGameObjectDestroy(raceControl);
        raceControl = QKGameObjectCreate(&gRaceControlClass, 0);
        CarStubClear();
        for (int32_t i = 0; i < cars; i++) RunningOrderAdd(AddCar(i), 1);
        gRaceOptions[0] = 0x4;
        gCurrentSession = SESSION_PRE_RACE;
        RaceControlSessionStart(raceControl, SESSION_PRE_RACE);
        // 98.3 m a car, one more than the field: 983277.7 units each.
        const double dist = double(cars + 1) * 983277.7;
        const double before = double(range.start) / double(nodes) * double(lapLength);
        int32_t offset = dist > before ? -2 - int32_t((dist - before) / double(lapLength)) : -1;
        double part = std::fmod(dist, double(lapLength));
        int32_t back = int32_t(part / (double(lapLength) / nodes));
        int32_t node = ((int32_t(range.start) - back) % nodes + nodes) % nodes;
        EXPECT_EQ(gRaceGridLapOffset, offset) << cars;
        EXPECT_NEAR(gRaceGridFraction, float(node) / float(nodes), 1.5f / float(nodes)) << cars;
        EXPECT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_GRID));
        EXPECT_NE(gRaceControl->flags & RC_RESORT, 0u);
        EXPECT_EQ(gRaceControl->flags & RC_GRID_START, 0u);
        // Every car is handed the grid (state 10): all get the start placement.
        EXPECT_NE(CarGetRecord(RunningOrderGetCar(cars - 1))->flags2 & 0x200000, 0u);
    }
    gRaceOptions[0] = 3;
}

} // namespace
