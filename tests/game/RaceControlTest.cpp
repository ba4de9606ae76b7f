// Race control over stand-in cars: the session starts of Practice to Race
// Debrief with and without the grid start, the pre-race countdown's lamps,
// cautions and the restart, pit closure, the end wait and the results page,
// the classification of the field, grid-start offsets, fast-forward under
// caution, and the saved record with its checks.
#include "game/ai/AIStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/Rewards.h"
#include "game/race/RaceBytes.h"
#include "game/race/RunningOrder.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackSignals.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/FormationStandIn.h"
#include "tests/support/RaceFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class RaceControlTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        StartPageWidgets();
        RunningOrderReset();
        AIBFormationClear();
        ClearRequests();
        gRaceOptions[0] = 0;
        gGameOptions[20] = 8;
        gGameOptions[21] = 1;
        gRaceLaps = 10;
        gServiceSlot = -1;
        gRaceResultsFinal = 0;
        gSeasonMode = 0;
        gRaceStubAcceptPresses = 0;
        gRaceCarriedFlags = 0;
        gRaceFieldState = -1;
        // A fresh object, as the session manager makes for a racing session.
        QKGameObjectDestroy(raceControl);
        raceControl = QKGameObjectCreate(&gRaceControlClass, 0);
        rc = gRaceControl;
    }
    void TearDown() override
    {
        gRaceOptions[0] = 3;
        gGameOptions[20] = 0;
        gGameOptions[21] = 0;
        ClearRequests();
        RaceFixture::TearDown();
    }
    static void ClearRequests()
    {
        gPendingSessionRequest = 0;
        gQKRunAbort = 0;
        gFastForward = 0;
        gFieldCount = 0;
        gSeasonMode = 0;
    }
    void Start(int32_t session)
    {
        gCurrentSession = session;
        RaceControlSessionStart(raceControl, session);
    }
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            gQKCurrentTime += 40;
            RaceControlUpdate(raceControl);
        }
    }
    // A race entrant in the running order.
    QKObjectHandle Entrant(int32_t slot, float distance, bool human = false)
    {
        QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        r->flags |= CAR_RACE_ENTRANT | (human ? CAR_HUMAN : 0u);
        r->teamIndex = uint8_t(human ? 5 + slot : 21 + slot);
        r->countedDistance = r->raceDistance = distance;
        r->lapFraction = distance - float(int32_t(distance));
        r->lapTimes = Time(h);
        RunningOrderAdd(h, 1);
        return h;
    }
    void FinishPlayer();
    static uint32_t Lamps()
    {
        return gTrackSignalStates[SIGNAL_TRACK_RED] | gTrackSignalStates[SIGNAL_TRACK_YELLOW] << 1 |
               gTrackSignalStates[SIGNAL_TRACK_GREEN] << 2;
    }
    RaceControlData *rc = nullptr;
};

TEST_F(RaceControlTest, SessionStartsSetTheFlagsCountdownFieldStateAndOrderMode)
{
    const struct {
        int32_t session;
        uint32_t gridStart;
        uint32_t flags;
        int32_t countdown;
        int32_t fieldState;
        uint32_t state;
        uint32_t running;
        uint32_t mode;  // 9: kept
    } cases[] = {
        {6, 0, 0x154, 12, -1, 1, 1, 1},
        {6, 4, 0x154, 12, -1, 1, 1, 1},
        {7, 0, 0x4010, 12, 9, 1, 0, 9},
        {8, 0, 0x154, 12, -1, 1, 1, 1},
        {9, 0, 0x50, 12, -1, 1, 1, 9},
        {10, 0, 0x4019, 105, 4, 1, 0, 9},
        {10, 4, 0x20006014, 12, 10, 4, 0, 0},
        {11, 0, 0x10006054, 12, 0, 1, 1, 0},
        {11, 4, 0x10002054, 12, -1, 1, 1, 0},
        {12, 0, 0x10000054, 12, -1, 1, 1, 0},
    };
    for (const auto &c : cases) {
        QKGameObjectDestroy(raceControl);
        raceControl = QKGameObjectCreate(&gRaceControlClass, 0);
        rc = gRaceControl;
        gRaceOptions[0] = c.gridStart;
        gRaceFieldState = -1;
        RunningOrderSetMode(9);
        Start(c.session);
        SCOPED_TRACE(testing::Message() << "session " << c.session << " option " << c.gridStart);
        EXPECT_EQ(rc->flags, c.flags);
        EXPECT_EQ(rc->startCountdown, c.countdown);
        EXPECT_EQ(rc->startCountdownInitial, c.countdown);
        EXPECT_EQ(gRaceFieldState, c.fieldState);
        EXPECT_EQ(RaceControlGetState(), c.state);
        EXPECT_EQ(gRaceRunning, c.running);
        EXPECT_EQ(RunningOrderGetMode(), c.mode);
        EXPECT_EQ(RaceControlGetLeader(), QK_NO_OBJECT);
    }
}

TEST_F(RaceControlTest, PreRaceCountdownShowsRedThenFlashingYellowThenMovesOnWithTheGreenFlag)
{
    Start(10);
    ASSERT_EQ(rc->startCountdown, 105);
    gQKCurrentTime = 1000;
    for (int tick = 1; tick <= 105; tick++) {
        Tick();
        SCOPED_TRACE(tick);
        if (tick <= 100) {
            EXPECT_EQ(Lamps(), 1u);  // red for the first 4 s
        } else {
            uint32_t yellow = (gQKCurrentTime / 500) & 1;
            EXPECT_EQ(Lamps(), yellow << 1);
        }
        EXPECT_EQ(gPendingSessionRequest, 0u);
    }
    Events().clear();
    Tick();
    EXPECT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gQKRunAbort, 1u);
    ASSERT_FALSE(Events().empty());
    EXPECT_EQ(Events().back(), (RaceEventSeen{1, RACE_FLAG_GREEN, -1}));
    // The next session runs with green lamps.
    gPendingSessionRequest = 0;
    Start(11);
    Tick();
    EXPECT_EQ(Lamps(), 4u);
}

TEST_F(RaceControlTest, AStoppedCarBringsACautionOnlyWithCautionsOnAndAnEightSecondRestart)
{
    QKObjectHandle a = Entrant(0, 3.5f), b = Entrant(1, 3.4f);
    Start(11);
    Tick();
    EXPECT_EQ(CarGetRecord(a)->aiState.mode, 0u);  // the field is handed state 0
    // Cautions off: the incident is seen, the state stays.
    CarGetRecord(b)->damageLevel = 2;
    Tick();
    EXPECT_EQ(RaceControlTrackClear(), 0u);
    EXPECT_EQ(RaceControlGetState(), 1u);
    CarGetRecord(b)->damageLevel = 0;
    Tick();
    EXPECT_EQ(RaceControlTrackClear(), 1u);

    // Cautions on, restarts on.
    gRaceOptions[0] = 0x1000000 | 0x10;
    gSessionFlags |= 0x100;
    RaceStubClearLog();
    CarGetRecord(b)->damageLevel = 3;
    Tick();
    EXPECT_EQ(RaceControlGetState(), 2u);
    EXPECT_NE(std::find(Events().begin(), Events().end(), RaceEventSeen{1, RACE_FLAG_YELLOW, -1}), Events().end());
    Tick();  // the field gets its state on the next tick
    EXPECT_STREQ(RaceControlStateName(RaceControlGetState()), "Caution");
    EXPECT_EQ(RaceRulesGetStats()[RACE_STAT_CAUTIONS], 1u);
    EXPECT_EQ(CarGetRecord(a)->aiState.mode, 5u);
    // Held in state 5 the car's caution mark is cleared; the formation head
    // marks the field again once it has formed.
    EXPECT_EQ(CarGetRecord(a)->procedure.flags & 0x8000000, 0u);
    EXPECT_EQ(RaceControlFieldFormed(), 0u);
    EXPECT_EQ(RaceControlPitsClosed(), 1u);
    EXPECT_EQ(gTrackSignalStates[SIGNAL_PIT_IN_RED], 1u);
    EXPECT_EQ(RaceStubCount("SpeechSay 193"), 1u);
    // The field forms: every marked car in place, b a tenth of a lap of
    // 2000000 units (4.3 car lengths) behind a.
    const float lap = gTrackLength;
    gTrackLength = 2000000.0f;
    for (QKObjectHandle h : {a, b}) FormationStandInUpdate(h);
    gTrackLength = lap;
    Tick();
    EXPECT_EQ(RaceControlFieldFormed(), 1u);
    EXPECT_EQ(RaceControlPitsClosed(), 0u);
    EXPECT_EQ(gTrackSignalStates[SIGNAL_PIT_IN_GREEN], 1u);
    EXPECT_EQ(RaceStubCount("SpeechSay 192"), 1u);

    // The car is reset: with cars waiting in state 5, 8 s of countdown.
    CarGetRecord(b)->damageLevel = 0;
    Tick();
    EXPECT_EQ(RaceControlGetState(), 2u);
    EXPECT_EQ(RaceControlRestartSeconds(), 9);
    EXPECT_EQ(RaceControlRollingRestartArmed(), 0u);
    Tick(199);
    EXPECT_EQ(RaceControlGetState(), 2u);
    EXPECT_EQ(RaceControlRestartSeconds(), 1);
    Tick();
    EXPECT_EQ(RaceControlGetState(), 1u);
    EXPECT_EQ(RaceControlRestartSeconds(), -1) << "a cleared countdown shows -1";
    // A second caution counts again; clearing without waiting cars goes
    // straight back to racing.
    CarGetRecord(b)->damageLevel = 2;
    Tick();
    EXPECT_EQ(RaceRulesGetStats()[RACE_STAT_CAUTIONS], 2u);
    gRaceOptions[0] &= ~0x10u;
    CarGetRecord(b)->damageLevel = 0;
    Tick();
    EXPECT_EQ(RaceControlGetState(), 1u);
    gSessionFlags &= ~0x100u;
}

TEST_F(RaceControlTest, APaceCarLeavesTheCautionToTheProcedure)
{
    QKObjectHandle b = Entrant(1, 3.4f);
    gRaceOptions[0] = 0x1000000;
    gServiceSlot = 30;
    Start(11);
    CarGetRecord(b)->damageLevel = 2;
    Tick();
    EXPECT_EQ(RaceControlTrackClear(), 0u);
    EXPECT_EQ(RaceControlGetState(), 1u);
}

// A race of the player and one computer car, the player's finished.
void RaceControlTest::FinishPlayer()
{
    QKObjectHandle player = Entrant(0, 10.2f, true);
    Entrant(1, 9.8f);
    gFieldCount = 1;
    Start(11);
    Tick();
    CarEndRace(player, 1);
}

TEST_F(RaceControlTest, EndWaitCutByAcceptWhileMoreThan25TicksRemain)
{
    FinishPlayer();
    Tick();
    ASSERT_NE(rc->flags & RC_END_WAIT, 0u);
    EXPECT_EQ(rc->endWaitTicks, 124);
    Tick(98);  // 26 left
    gRaceStubAcceptPresses = 1;
    Tick();
    EXPECT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gMenuPageId, 42);
}

TEST_F(RaceControlTest, EndWaitRunsItsFull125TicksOnceTooLateToCut)
{
    FinishPlayer();
    Tick(100);
    EXPECT_EQ(rc->endWaitTicks, 25);
    gRaceStubAcceptPresses = 1;
    Tick();
    EXPECT_EQ(rc->endWaitTicks, 24);  // too late to cut
    gRaceStubAcceptPresses = 0;
    Tick(23);
    EXPECT_EQ(gPendingSessionRequest, 0u);
    EXPECT_EQ(gMenuPageId, -1);
    Tick();
    // 125 ticks after the player's finish: page 42, the 45 s wait, on to
    // the next session.
    EXPECT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gMenuPageId, 42);
    EXPECT_EQ(rc->startCountdown, 1125);
    EXPECT_NE(rc->flags & RC_COUNTDOWN, 0u);
    EXPECT_EQ(gRaceCarriedFlags & 0x1, 1u);
    // A single race's results are final at once.
    EXPECT_EQ(gRaceResultsFinal, 1u);
}

TEST_F(RaceControlTest, DebriefClassifiesTheLaggingFieldFortyFiveSecondsOn)
{
    CrtSrand(7);
    SeasonTrackRecord track = {};
    track.lapLength = 1.5f;
    track.poleSpeed = 180.0f;
    gCurrentTrackRecord = &track;
    QKObjectHandle player = Entrant(0, 10.3f, true), lagging = Entrant(1, 8.6f), wrecked = Entrant(2, 7.2f);
    LapTimesSetLap(CarGetRecord(player)->lapTimes, 10);
    LapTimesSetLap(CarGetRecord(lagging)->lapTimes, 8);
    LapTimesSetLap(CarGetRecord(wrecked)->lapTimes, 7);
    LapTimesSetBestLap(CarGetRecord(lagging)->lapTimes, 31000);
    CarGetRecord(wrecked)->damageLevel = 2;
    gRaceOptions[0] = 0x2000;
    gFieldCount = 1;
    Start(11);
    CarEndRace(player, 1);
    Tick(125);
    ASSERT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(CarGetFlags(lagging) & 0x20, 0u);
    // The session request served: the debrief keeps the countdown.
    ServeSession(12);
    EXPECT_EQ(rc->startCountdown, 1125);
    EXPECT_EQ(gDriverSlots[0].controller, 4u);
    Tick(1124);
    EXPECT_EQ(CarGetFlags(lagging) & 0x20, 0u);
    Tick();
    // Laps to add from the first car still running: 10 - 8 = 2.
    EXPECT_EQ(LapTimesGetLap(CarGetRecord(lagging)->lapTimes), 10);
    EXPECT_FLOAT_EQ(CarGetRecord(lagging)->raceDistance, 10.6f);
    EXPECT_EQ(LapTimesGetBestLine(CarGetRecord(lagging)->lapTimes, 0), 31000u);
    EXPECT_NE(CarGetRecord(lagging)->flags & 0x20000000, 0u);
    EXPECT_EQ(CarGetEndReason(lagging), 1);
    // Damaged under option 0x2000: out with reason 6, its laps kept.
    EXPECT_EQ(CarGetEndReason(wrecked), 6);
    EXPECT_EQ(LapTimesGetLap(CarGetRecord(wrecked)->lapTimes), 7);
    EXPECT_EQ(RunningOrderGetCar(0), player);
    EXPECT_EQ(RunningOrderGetCar(1), lagging);
    gCurrentTrackRecord = nullptr;
}

// In a championship the results page may be left only once every car's race
// has ended: here when the last computer car takes the flag in the debrief.
TEST_F(RaceControlTest, AChampionshipsResultsAreFinalOnceTheLastCarHasFinished)
{
    gSeasonMode = 1;
    QKObjectHandle player = Entrant(0, 10.2f, true), other = Entrant(1, 9.8f);
    gFieldCount = 1;
    Start(11);
    Tick();
    CarEndRace(player, 1);
    Tick(125);
    ASSERT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gMenuPageId, 42);
    EXPECT_EQ(gRaceResultsFinal, 0u);
    ServeSession(12);
    Tick(10);
    EXPECT_EQ(gMenuPageId, 42);
    EXPECT_EQ(gRaceResultsFinal, 0u) << "a car still races";
    CarEndRace(other, 1);
    Tick();
    EXPECT_EQ(gRaceResultsFinal, 1u);
}

// The results page of a race that the player won, the only human among 12
// computer cars at an easier preset, asks for the race-length reward: code
// 1, 2 or 3 for length choices 0, 2 and 4. Another length, or second place,
// asks for none.
TEST_F(RaceControlTest, TheResultsPageAsksForTheWinnersRaceLengthReward)
{
    static std::vector<uint32_t> asked;
    gRewardsCheckHook = [](uint32_t preset, uint32_t code) { asked.push_back(preset * 100 + code); };
    const struct {
        float player;  // the other car has 10.0 laps
        int32_t length;
        std::vector<uint32_t> codes;
    } cases[] = {{10.2f, 0, {101}}, {10.2f, 2, {102}}, {10.2f, 4, {103}}, {10.2f, 1, {}}, {9.7f, 0, {}}};
    const int32_t keptLength = gMenuPages[2].items[4].value;
    const uint32_t keptPreset = gDifficultyPreset;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        TearDown();
        SetUp();
        asked.clear();
        QKObjectHandle player = Entrant(0, c.player, true);
        Entrant(1, 10.0f);
        gDriverSlots[0].inputIndex = 0;
        gActiveSlots[0] = 0, gActiveSlots[1] = 1, gActiveCount = 2;
        gGameOptions[20] = 12;
        gDifficultyPreset = 1;
        gMenuPages[2].items[4].value = c.length;
        gFieldCount = 1;
        Start(11);
        RunningOrderSort();
        CarEndRace(player, 1);
        Tick(125);  // the end wait
        ASSERT_EQ(gMenuPageId, 42);
        EXPECT_EQ(asked, c.codes);
        gActiveCount = 0;
    }
    gRewardsCheckHook = nullptr;
    gMenuPages[2].items[4].value = keptLength;
    gDifficultyPreset = keptPreset;
}

TEST_F(RaceControlTest, ClassificationSkipsWithoutAFieldAndAddsNoLapsWhileTheLeaderRuns)
{
    QKObjectHandle first = Entrant(0, 10.1f), second = Entrant(1, 9.5f);
    LapTimesSetLap(CarGetRecord(first)->lapTimes, 10);
    LapTimesSetLap(CarGetRecord(second)->lapTimes, 9);
    Start(11);
    gGameOptions[20] = 0;
    RaceControlClassify();
    EXPECT_EQ(CarGetFlags(second) & 0x20, 0u);
    gGameOptions[20] = 8;
    // The leader still runs: N = 10 - 10 = 0, no best laps made up.
    RaceControlClassify();
    EXPECT_EQ(LapTimesGetLap(CarGetRecord(second)->lapTimes), 9);
    EXPECT_EQ(LapTimesGetBestLine(CarGetRecord(second)->lapTimes, 0), 655350u);
    EXPECT_NE(CarGetFlags(second) & 0x20, 0u);
    EXPECT_NE(CarGetRecord(second)->flags3 & 0x1, 0u);
}

TEST_F(RaceControlTest, ClassificationAfterAStoppedLeaderSeedsBestLapsNearPoleSpeed)
{
    SeasonTrackRecord track = {};
    track.lapLength = 1.5f;
    for (float pole : {180.0f, 0.0f}) {
        CrtSrand(1);
        track.poleSpeed = pole;
        gCurrentTrackRecord = &track;
        QKObjectHandle first = Entrant(0, 10.1f), second = Entrant(1, 9.5f);
        LapTimesSetLap(CarGetRecord(second)->lapTimes, 9);
        Start(11);
        CarStopByRaceControl(CarGetRecord(first));
        RaceControlClassify();
        EXPECT_EQ(LapTimesGetLap(CarGetRecord(second)->lapTimes), 10);
        uint32_t best = LapTimesGetBestLine(CarGetRecord(second)->lapTimes, 0);
        if (pole > 0.0f) {
            // 1.5 mi x 3.6e6 / (180 - 5r) ms, r in 0..1.
            EXPECT_GE(best, 30000u);
            EXPECT_LE(best, 30860u);
        } else {
            // No speed left after the random 5 mph: none is seeded.
            EXPECT_EQ(best, 655350u);
        }
        RunningOrderReset();
        CarStubClear();
    }
    gCurrentTrackRecord = nullptr;
}

TEST_F(RaceControlTest, IncidentHandlingSurvivesOnlyTheChangesIntoTheRaceAndItsDebrief)
{
    gRaceOptions[0] = 0x40000;
    gIncidentActive = 1;
    const struct {
        int32_t from, to;
        uint32_t resets;
    } changes[] = {{10, 11, 0}, {10, 12, 0}, {11, 12, 0}, {10, 6, 1}, {8, 10, 1}, {11, 13, 1}};
    for (const auto &c : changes) {
        gIncidentActive = 1;
        gSafetyCars.ticks = 77;
        gRaceRunning = 1;
        RaceControlSessionChange(raceControl, c.from, c.to);
        EXPECT_EQ(gSafetyCars.ticks == 0 && !gIncidentActive, c.resets == 1) << c.from << " to " << c.to;
        EXPECT_EQ(gRaceRunning, 0u);
    }
    gIncidentActive = 0;
    gSafetyCars.ticks = 77;
    RaceControlSessionChange(raceControl, 8, 10);
    EXPECT_EQ(gSafetyCars.ticks, 77u);
    SafetyCarsReset();
}

TEST_F(RaceControlTest, QualifyingEndsOnItsResultsPageAfterTheEndWait)
{
    QKObjectHandle a = Entrant(0, 3.0f), b = Entrant(1, 2.0f);
    Start(8);
    Tick();
    CarEndRace(a, 1);
    CarEndRace(b, 1);
    gFrontEndRequest = 0;
    Tick(124);
    EXPECT_EQ(gFrontEndRequest, 0u);
    Tick();
    EXPECT_EQ(gFrontEndRequest, 1u);
    EXPECT_EQ(gFrontEndRequestPage, 15u);
    gFrontEndRequest = 0;
    Tick(5);
    EXPECT_EQ(gFrontEndRequest, 0u);  // once
}

TEST_F(RaceControlTest, FastForwardUnderCautionGhostsTheField)
{
    static RigidBody bodies[2];
    QKObjectHandle a = Entrant(0, 3.5f), b = Entrant(1, 3.4f);
    CarGetRecord(a)->body = &bodies[0];
    CarGetRecord(b)->body = &bodies[1];
    bodies[0].collisionFlags = bodies[1].collisionFlags = 3;
    gRaceOptions[0] = 0x1000000;
    Start(11);
    RaceControlSetFastForward(1);
    Tick();
    EXPECT_EQ(gFastForward, 0u);  // only under caution
    CarGetRecord(b)->damageLevel = 2;
    Tick();
    Tick();
    EXPECT_EQ(gFastForward, 1u);
    EXPECT_NE(CarGetRecord(a)->flags2 & CAR2_GHOST, 0u);
    EXPECT_EQ(bodies[0].collisionFlags & 3u, 0u);
    gQKRunAbort = 0;
    RaceControlSetFastForward(0);
    Tick();
    EXPECT_EQ(gFastForward, 0u);
    EXPECT_EQ(CarGetRecord(a)->flags2 & CAR2_GHOST, 0u);
    EXPECT_EQ(bodies[0].collisionFlags & 3u, 3u);
    EXPECT_EQ(gQKRunAbort, 1u);
    for (QKObjectHandle h : {a, b}) CarGetRecord(h)->body = nullptr;
}

TEST_F(RaceControlTest, StateNamesCoverTheFourNamedStatesOnly)
{
    EXPECT_STREQ(RaceControlStateName(0), "Undefined");
    EXPECT_STREQ(RaceControlStateName(1), "Racing");
    EXPECT_STREQ(RaceControlStateName(3), "Rolling Start");
    EXPECT_STREQ(RaceControlStateName(4), "");
    EXPECT_STREQ(RaceControlStateName(200), "");
    QKGameObjectDestroy(raceControl);
    raceControl = nullptr;
    EXPECT_EQ(RaceControlGetState(), 0u);
    EXPECT_EQ(RaceControlGetLeader(), QK_NO_OBJECT);
    EXPECT_EQ(RaceControlPitsClosed(), 0u);
    RaceControlSetState(2);  // no object: nothing
    raceControl = QKGameObjectCreate(&gRaceControlClass, 0);
}

TEST_F(RaceControlTest, RecordLeavesItsGapsZeroAndRefusesBadFields)
{
    Entrant(0, 3.5f);
    Start(11);
    RaceControlArmRestart();
    Tick();
    std::vector<uint8_t> out(2048, 0xee);
    uint32_t n = RaceControlSave(raceControl, out.data());
    // 40, the running order (t, r, 1 + 1 handles, mode, 484 queue bytes),
    // 48, 4, 8 and 8.
    EXPECT_EQ(n, 40u + 8u + 8u + 4u + 484u + 48u + 4u + 8u + 8u);
    EXPECT_EQ(out[0], 1);
    for (uint32_t at : {1u, 2u, 3u, 16u, 17u, 18u, 19u}) EXPECT_EQ(out[at], 0) << at;
    EXPECT_EQ(RaceGetU32(out.data() + 4), rc->flags);
    EXPECT_EQ(RaceGetU16(out.data() + 36), 65535u);
    EXPECT_EQ(int16_t(RaceGetU16(out.data() + 38)), 40);
    float remaining;
    uint32_t bits = RaceGetU32(out.data() + 28);
    std::memcpy(&remaining, &bits, 4);
    EXPECT_FLOAT_EQ(remaining, 7960.0f);
    char why[160];
    ASSERT_EQ(RaceControlCheckRecord(out.data(), n, 0, why, sizeof why), 0) << why;
    const struct {
        uint32_t at;
        uint32_t value;
        const char *field;
    } bad[] = {
        {0, 5, "state 5"},
        {8, 0xfffffff0u, "countdown at 8 is below 0"},
        {12, 0x80000000u, "countdown at 12 is below 0"},
        {28, 0x7fc00000u, "remaining ms is not a time"},
        {38, 0xfff6u, "step -10 ms is not 1..1000"},
        {32, 1000, "countdown callback 1000"},
        {20, 0x10000u + 700, "handle at 20"},
        {40, 41, "track count 41"},
        {44, 2, "race count 2"},
    };
    for (const auto &c : bad) {
        std::vector<uint8_t> b(out.begin(), out.begin() + n);
        if (c.at == 0) b[0] = uint8_t(c.value);
        else RacePutU32(b.data() + c.at, c.value);
        EXPECT_EQ(RaceControlCheckRecord(b.data(), n, 0, why, sizeof why), -1) << c.field;
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << c.field << ": " << why;
    }
    EXPECT_EQ(RaceControlCheckRecord(out.data(), n - 1, 0, why, sizeof why), -1);
    // Loaded back: the countdown re-armed with its seconds; flag 0x2 dropped.
    rc->flags |= RC_RESULTS_FINAL;
    RaceControlSave(raceControl, out.data());
    RaceCountdownClear(&gRaceRestartCountdown);
    RaceControlLoad(raceControl, out.data(), n);
    EXPECT_EQ(rc->flags & RC_RESULTS_FINAL, 0u);
    EXPECT_EQ(RaceControlRestartSeconds(), 8);
    EXPECT_EQ(gRaceRestartCountdown.callback, RaceControlRestartTick);
    EXPECT_FLOAT_EQ(gRaceRestartCountdown.stepMs, 40.0f);
}

TEST_F(RaceControlTest, ASnapshotWithABadRaceControlRecordIsRefusedWhole)
{
    Entrant(0, 3.5f);
    Start(11);
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(snap));
    const uint32_t length = QKMemoryGetSize(snap);
    ASSERT_EQ(QKGameObjectCheckStream(s, length), 0);
    // Past the time, the count and the blocks (race rules' 36 bytes, race
    // control's 656), the records: class id, ..., size at 8, data at 12.
    uint32_t at = 8 + 36 + 656;
    while ((s[at] | (s[at + 1] << 8)) != int(gRaceControlClass.classId)) at += 12 + RaceGetU32(s + at + 8);
    uint8_t *record = s + at + 12;
    ASSERT_EQ(record[0], 1);
    record[0] = 7;
    EXPECT_EQ(QKGameObjectCheckStream(s, length), -1);
    record[0] = 1;
    RacePutU32(record + 40, 50);  // the running order's track count
    EXPECT_EQ(QKGameObjectCheckStream(s, length), -1);
    RacePutU32(record + 40, 1);
    EXPECT_EQ(QKGameObjectCheckStream(s, length), 0);
    QKMemoryFree(snap);
}

TEST_F(RaceControlTest, PitsCloseOnARollingStartUntilTheLeaderCrossesTheLine)
{
    QKObjectHandle a = Entrant(0, -0.2f);
    gSessionFlags |= 0x100;
    Start(11);
    RaceControlSetState(3);
    EXPECT_EQ(gRaceFieldState, 1);
    Tick();
    EXPECT_EQ(RaceControlPitsClosed(), 1u);
    CarGetRecord(a)->raceDistance = 0.01f;
    Tick();
    EXPECT_EQ(RaceControlPitsClosed(), 0u);
    gRaceOptions[0] = 0x2000000;
    EXPECT_EQ(RaceControlPitsClosedOrForced(), 1u);
    gSessionFlags &= ~0x100u;
}

} // namespace
