// Race rules: the track condition and flag times that all-car raises set,
// and the black flag's penalty laps taking a car out of the race.
#include "tests/support/RaceFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks what flag raises, flag posts and completed laps leave behind in the globals, the car
// flags and the flag masks. An all-car flag reaches a listener that may set the track condition,
// stamp the flag's time and clear the flags it replaces. Penalties take another path: BlackFlag
// raises the flag and adds a node to the car's lap callbacks, and Lap runs that list as a crossing
// would. A car needs Time before BlackFlag or Lap, because both work on its lap timing.
class RaceRulesTest : public RaceFixture {
protected:
    // Green, yellow and type 2 all up for all cars, without events.
    void AllThreeUp()
    {
        // Loading a saved state is what gets all three up together: raised one by one, yellow
        // would take green down again.
        QKGameObjectDestroy(flagsObject);
        const uint8_t record[28] = {3, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    2, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        flagsObject = QKGameObjectCreate(&gRaceFlagsClass, 0);
        RaceFlagsLoad(flagsObject, record, sizeof record);
    }
    // A car with its penalty: black flag and the callback allowing laps.
    LapCallback *BlackFlag(QKObjectHandle car, uint32_t laps)
    {
        RaceFlagRaise(RACE_FLAG_BLACK, CarGetIndex(car), -1);
        LapCallback *node = LapCallbacksAdd(LapTimesGetCallbacks(CarGetLapTimes(car)), uint8_t(gPenaltyCallbackId));
        // The allowed laps sit above the low byte, which counts laps done: 2 laps start as 0x200
        // and read 0x201 after one crossing.
        node->argument = laps << 8;
        return node;
    }
    void Lap(QKObjectHandle car)
    {
        QKGameObject *o = CarGetLapTimes(car);
        LapCallbacksRun(LapTimesGetCallbacks(o), car);
    }
};

struct ListenerRow {
    const char *what;
    uint32_t raised, type;
    int32_t car;
    uint32_t condition;  // 9: unchanged
    // Bit 3, white, is left out of the comparison, so 0x0f is checked as 0x07.
    uint32_t mask;       // all-car flags after
    bool stamped;
};

TEST_F(RaceRulesTest, ListenerTable)
{
    const ListenerRow rows[] = {
        {"green for all", 1, 0, -1, 0, 0x01, true},
        {"yellow for all", 1, 1, -1, 1, 0x02, true},
        {"type 2 for all", 1, 2, -1, 2, 0x04, true},
        {"white for all", 1, 3, -1, 9, 0x0f, true},
        {"yellow for one car", 1, 1, 4, 9, 0x07, false},
        {"green cleared", 0, 0, -1, 9, 0x07, false},
        {"type 9 posted", 1, 9, -1, 9, 0x07, false},
        {"type 200 posted", 1, 200, -1, 9, 0x07, false},
    };
    for (const ListenerRow &row : rows) {
        // Rebuilt for each row, since a post such as green for all clears the other two flags.
        AllThreeUp();
        gTrackCondition = 9;
        for (uint32_t &t : gRaceFlagTimes) t = 0;
        gGameWorld.clock.current = 4321;
        RaceFlagPost(row.raised, row.type, row.car);
        EXPECT_EQ(gTrackCondition, row.condition) << row.what;
        EXPECT_EQ(RaceFlagsMask(-1) & ~0x08u, row.mask & ~0x08u) << row.what;
        // Types 9 and 200 must not index the array, so 0 stands in for them here; the getter below
        // still receives them and has to answer 0.
        uint32_t stamp = row.type < 8 ? gRaceFlagTimes[row.type] : 0;
        EXPECT_EQ(stamp, row.stamped ? 4321u : 0u) << row.what;
        EXPECT_EQ(RaceRulesGetFlagTime(row.type), row.stamped ? 4321u : 0u) << row.what;
    }
    EXPECT_EQ(RaceRulesGetFlagTime(8), 0u);
}

TEST_F(RaceRulesTest, RaisingYellowForAllClearsGreenAndAnnouncesIt)
{
    RaceFlagRaise(RACE_FLAG_GREEN, -1, 5000);
    // Drops the event of the green raise, so that the list below holds only what yellow caused.
    Events().clear();
    RaceFlagRaise(RACE_FLAG_YELLOW, -1, -1);
    EXPECT_EQ(gTrackCondition, 1u);
    // Car 0 has no flag of its own here; its mask shows the all-car yellow.
    EXPECT_EQ(RaceFlagsMask(0), 0x02u);
    // The listener runs inside the raise's dispatch: the clear is nested.
    EXPECT_EQ(Events(), (std::vector<RaceEventSeen>{{1, 1, -1}, {0, 0, -1}}));
}

TEST_F(RaceRulesTest, TwoLapBlackFlagTakesTheCarOutAtTheSecondCrossing)
{
    QKObjectHandle car = AddCar(6);
    Time(car);
    BlackFlag(car, 2);
    Lap(car);
    EXPECT_EQ(CarGetFlags(car) & 0x50000000u, 0u) << "one lap of two";
    EXPECT_EQ(LapCallbacksFind(CarGetLapTimes(car), uint8_t(gPenaltyCallbackId))->argument, 0x201u);
    Lap(car);
    EXPECT_EQ(CarGetFlags(car) & 0x50000000u, 0x50000000u);
    EXPECT_EQ(RaceFlagsMask(6) & 0x80u, 0x80u) << "flag 7, out";
    EXPECT_EQ(CarGetEndReason(car), 2);
    EXPECT_EQ(gSpeechDriverId, 106);
    EXPECT_EQ(RaceStubCount("SpeechSay 220"), 1u) << "team 21";
    EXPECT_EQ(CarGetFlags(car) & 0x20u, 0x20u) << "the race ended for the car";
    EXPECT_EQ(LapCallbacksFind(CarGetLapTimes(car), uint8_t(gPenaltyCallbackId)), nullptr);
    // A node that left the list without going back to the pool would make this count lower.
    EXPECT_EQ(LapCallbacksFreeCount(), 168u);
}

TEST_F(RaceRulesTest, PlayerTeamIsNotAnnounced)
{
    QKObjectHandle car = AddCar(0);
    CarGetRecord(car)->teamIndex = 5;
    Time(car);
    BlackFlag(car, 1);
    Lap(car);
    // The end reason proves that the penalty ran, so the missing speech is not due to a penalty
    // that never fired.
    EXPECT_EQ(CarGetEndReason(car), 2);
    EXPECT_EQ(RaceStubCount("SpeechSay 220"), 0u);
}

TEST_F(RaceRulesTest, LapsUnderTheProcedureFlagsDoNotCount)
{
    for (uint32_t flags : {0x400000u, 0x1000u}) {
        CarStubClear();
        QKObjectHandle car = AddCar(3);
        QKGameObject *o = Time(car);
        LapCallback *node = BlackFlag(car, 2);
        CarGetRecord(car)->procedure.flags = flags;
        Lap(car);
        Lap(car);
        Lap(car);
        // Three laps would have used up a two-lap penalty. The low byte is still 0, and the node
        // is still in the list, so the pointer can be read.
        EXPECT_EQ(node->argument, 0x200u) << std::hex << flags;
        EXPECT_EQ(CarGetEndReason(car), 0);
        // The unlock callback every car carries clears the flags at a lap.
        LapCallbacksAdd(LapTimesGetCallbacks(o), uint8_t(gUnlockCallbackId));
        Lap(car);
        EXPECT_EQ(CarGetRecord(car)->procedure.flags, 0u);
        // The next pass adds car 3 again, so its lap timing and black flag must go first.
        QKGameObjectDestroy(o);
        RaceFlagClear(RACE_FLAG_BLACK, 3);
    }
}

TEST_F(RaceRulesTest, PenaltyStopDropsTheCallbackAndClearingTheBlackFlagToo)
{
    QKObjectHandle car = AddCar(8);
    QKGameObject *o = Time(car);
    BlackFlag(car, 2);
    CarRecord *r = CarGetRecord(car);
    r->aiState.mode = 7;
    r->procedure.requestKind = 3;
    Lap(car);
    // This second lap would put the car out if the node were still there; end reason 0 shows it
    // was dropped, not used up.
    Lap(car);
    EXPECT_EQ(LapCallbacksFind(o, uint8_t(gPenaltyCallbackId)), nullptr);
    EXPECT_EQ(CarGetEndReason(car), 0);

    r->aiState.mode = 0;
    BlackFlag(car, 3);
    // No lap runs after the new penalty is added, so only this clear can remove its node.
    RaceFlagClear(RACE_FLAG_BLACK, 8);
    EXPECT_EQ(LapCallbacksFind(o, uint8_t(gPenaltyCallbackId)), nullptr);
    EXPECT_EQ(LapCallbacksFreeCount(), 168u);
    // A black flag without a penalty node (raised by a lesson) clears alone;
    // so does one for a car without lap timing.
    RaceFlagRaise(RACE_FLAG_BLACK, 8, -1);
    RaceFlagClear(RACE_FLAG_BLACK, 8);
    AddCar(9);
    RaceFlagRaise(RACE_FLAG_BLACK, 9, -1);
    RaceFlagClear(RACE_FLAG_BLACK, 9);
    EXPECT_EQ(RaceFlagsMask(8) | RaceFlagsMask(9), 0u);
}

TEST_F(RaceRulesTest, BlackFlagRunningOutKeepsThePenalty)
{
    QKObjectHandle car = AddCar(2);
    QKGameObject *o = Time(car);
    // Raised by hand because BlackFlag passes -1 as the duration, and this flag has to run out.
    RaceFlagRaise(RACE_FLAG_BLACK, 2, 100);
    LapCallbacksAdd(LapTimesGetCallbacks(o), uint8_t(gPenaltyCallbackId))->argument = 0x200;
    RaceFlagsTick(flagsObject);
    RaceFlagsTick(flagsObject);
    EXPECT_EQ(RaceFlagsMask(2), 0u);
    // Unlike RaceFlagClear, running out leaves the node, so the laps still count against the car.
    EXPECT_NE(LapCallbacksFind(o, uint8_t(gPenaltyCallbackId)), nullptr);
}

TEST_F(RaceRulesTest, DisqualifyAndStatistics)
{
    QKObjectHandle car = AddCar(11);
    RaceRulesDisqualify(car);
    // Compared whole, not masked: disqualifying alone does not set 0x20, which a used-up penalty
    // does.
    EXPECT_EQ(CarGetFlags(car), 0x50000000u);
    EXPECT_EQ(RaceFlagsMask(11), 0x80u);
    EXPECT_EQ(gSpeechDriverId, 111);
    RaceRulesDisqualify(0x7777);  // no car: nobody else is put out
    EXPECT_EQ(RaceFlagsMask(3), 0u);
    // The pointer leads to the live counters, so the clear below shows through it.
    uint32_t *stats = RaceRulesGetStats();
    stats[0] = 5;
    stats[1] = 6;
    stats[2] = 7;
    RaceRulesClearStats();
    EXPECT_EQ(stats[0] | stats[1] | stats[2], 0u);
}

} // namespace
