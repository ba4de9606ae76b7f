// The championship: the sort's tie-breaks, the points an event adds by kind
// (simulated, after a feature qualifying the player did not survive, after
// a race), the event's result record and the checks of a stored block.
#include "game/race/Standings.h"

#include "game/race/Qualify.h"
#include "game/race/RaceRules.h"
#include "game/race/RunningOrder.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/ShellStubs.h"
#include "tests/game/DemoSeasonFixture.h"
#include "tests/support/RaceFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

StandingsEntry &Driver(uint32_t id)
{
    for (StandingsEntry &e : StandingsCurrent()->entries)
        if (e.driver == id) return e;
    static StandingsEntry none{};
    ADD_FAILURE() << "no entry for driver " << id;
    return none;
}

TEST(Standings, TheSortBreaksTiesByWinsPolesBestFinishThenBestStart)
{
    StandingsReset();
    // Every driver but these has 0 points; each pair differs in one key.
    const struct {
        uint8_t id, poles, wins, bestStart, bestFinish;
        uint16_t points;
    } drivers[] = {
        {10, 0, 0, 99, 99, 30},  // most points
        {11, 0, 2, 99, 99, 20},  // equal points: more wins first
        {12, 0, 1, 99, 99, 20},
        {13, 3, 0, 99, 99, 10},  // then more poles
        {14, 1, 0, 99, 99, 10},
        {15, 0, 0, 99, 2, 5},    // then the better best finish
        {16, 0, 0, 99, 4, 5},
        {17, 0, 0, 3, 9, 1},     // then the better best start
        {18, 0, 0, 7, 9, 1},
    };
    for (const auto &d : drivers) {
        StandingsEntry &e = Driver(d.id);
        e.poles = d.poles, e.wins = d.wins, e.bestStart = d.bestStart, e.bestFinish = d.bestFinish;
        e.points = d.points;
    }
    StandingsSort();
    for (size_t k = 0; k < std::size(drivers); k++) EXPECT_EQ(StandingsCurrent()->entries[k].driver, drivers[k].id) << k;
    StandingsSortById();
    for (uint32_t i = 0; i < STANDINGS_DRIVERS; i++) EXPECT_EQ(StandingsCurrent()->entries[i].driver, i);
    EXPECT_EQ(StandingsCurrent()->entries[0].bestStart, 99u);
}

TEST(Standings, StoredBlocksAreCheckedForDriverAndResultIds)
{
    StandingsReset();
    StandingsBlock good = *StandingsCurrent();
    char why[128] = "";
    EXPECT_TRUE(StandingsCheckBlock(reinterpret_cast<const uint8_t *>(&good), why, sizeof why)) << why;
    const struct {
        void (*damage)(StandingsBlock *);
        const char *field;
    } cases[] = {
        {[](StandingsBlock *b) { b->entries[4].driver = 100; }, "standings entry 4 driver id"},
        {[](StandingsBlock *b) { b->results[2].pole = 100; }, "race result 2 pole sitter"},
        {[](StandingsBlock *b) { b->results[31].winner = 255; }, "race result 31 winner"},
    };
    for (const auto &c : cases) {
        StandingsBlock bad = good;
        c.damage(&bad);
        EXPECT_FALSE(StandingsCheckBlock(reinterpret_cast<const uint8_t *>(&bad), why, sizeof why)) << c.field;
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << why;
    }
}

// ---- kinds 0 to 2 over the demo season

class StandingsSeasonTest : public DemoSeasonTest {
protected:
    void SetUp() override
    {
        DemoSeasonTest::SetUp();
        StandingsReset();
        std::memset(StandingsCurrent()->results, 0, sizeof StandingsCurrent()->results);
        RaceRulesClearStats();
        gCurrentEvent = 0;
        gFeatureEvent = 0;
        gLocalPlayerTeam[0] = 0;
        gLapsLedLeader = -1;
    }
    void TearDown() override
    {
        gCurrentEvent = 0;
        gLocalPlayerTeam[0] = 0;
        gLapsLedLeader = -1;
        DemoSeasonTest::TearDown();
    }
};

TEST_F(StandingsSeasonTest, ASimulatedEventScoresTheEntryListInOrderAroundThePlayersTeam)
{
    // "Texas 500": teams 21 to 40. The player drives team 24 (the fourth
    // entry), which is left out: the entries after it move up.
    gLocalPlayerTeam[0] = 24;
    StandingsAwardPoints(0);
    EXPECT_EQ(gLapsLedLeader, 21);
    EXPECT_EQ(Driver(21).points, 50u + 2u) << "the winner leads the most laps";
    EXPECT_EQ(Driver(21).wins, 1u);
    EXPECT_EQ(Driver(21).poles, 1u);
    EXPECT_EQ(Driver(21).bestStart, 1u);
    EXPECT_EQ(Driver(22).points, 40u);
    EXPECT_EQ(Driver(23).points, 35u);
    EXPECT_EQ(Driver(24).starts, 0u) << "the player's team is not scored";
    EXPECT_EQ(Driver(25).points, 32u) << "fifth in the list, fourth place";
    EXPECT_EQ(Driver(25).bestFinish, 4u);
    EXPECT_EQ(Driver(40).points, 11u) << "the last entry, 19th place";
    EXPECT_EQ(Driver(41).starts, 0u) << "past the entry list";
    EXPECT_EQ(Driver(5).starts, 0u);
    const RaceResult &r = StandingsCurrent()->results[0];
    EXPECT_EQ(r.pole, 21u);
    EXPECT_EQ(r.winner, 21u);
    EXPECT_EQ(r.count, 20u) << "the event's field";
    EXPECT_EQ(gCurrentEvent, 1u) << "the season moves on";
    EXPECT_NE(QualifyFindTeam(5), -1) << "the event's qualifying table is set up";

    // The first entry is the player's team: the laps-led bonus goes to the second.
    gCurrentEvent = 0;
    gLocalPlayerTeam[0] = 21;
    StandingsAwardPoints(0);
    EXPECT_EQ(gLapsLedLeader, 22);
    EXPECT_EQ(Driver(22).points, 40u + 50u + 2u);
}

TEST_F(StandingsSeasonTest, AfterAFeatureQualifyingThePlayerGetsAStartButNoPoints)
{
    gCurrentEvent = 1;   // "Varnholm"
    for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
    // 40 entries, placed in reverse order of the table; the player on pole.
    for (int32_t k = 0; k < 40; k++) gQualifyTable[k] = {200.0f, 0.0f, int16_t(21 + k), 4, 1, uint16_t(39 - k)};
    gQualifyTable[39].team = 5;   // position 0
    StandingsAwardPoints(2);
    EXPECT_EQ(Driver(5).starts, 1u);
    EXPECT_EQ(Driver(5).poles, 1u);
    EXPECT_EQ(Driver(5).bestStart, 1u);
    EXPECT_EQ(Driver(5).points, 0u);
    EXPECT_EQ(Driver(5).wins, 0u);
    EXPECT_EQ(gLapsLedLeader, 59) << "the second on the grid: the first is the player";
    EXPECT_EQ(Driver(59).points, 40u + 2u);
    // 33 places in the feature event: the 34th on the grid (team 27) is not scored.
    EXPECT_EQ(Driver(28).points, 1u) << "33rd";
    EXPECT_EQ(Driver(27).starts, 0u);
    EXPECT_EQ(StandingsCurrent()->results[1].count, 33u);
    EXPECT_EQ(StandingsCurrent()->results[1].winner, 0u) << "no winner: the player's first place is not one";

    // Kind 1 outside the feature event: the player's entry is left out and
    // the entries after it move up a place.
    StandingsReset();
    gCurrentEvent = 0;
    StandingsAwardPoints(1);
    EXPECT_EQ(Driver(5).starts, 0u);
    EXPECT_EQ(Driver(59).points, 50u + 2u);
    EXPECT_EQ(Driver(59).wins, 1u);
    EXPECT_EQ(StandingsCurrent()->results[0].count, 19u) << "field 20 less the player";
}

TEST_F(StandingsSeasonTest, TheDemoSeasonSimulatedGivesItsGoldenStandings)
{
    // "Texas 500" (20 entries), then the feature event "Varnholm" (33 of
    // teams 21 to 53), both simulated without the player.
    StandingsAwardPoints(0);
    ASSERT_EQ(gCurrentEvent, 1u);
    StandingsAwardPoints(0);
    EXPECT_EQ(gCurrentEvent, 2u);
    const RaceResult &texas = StandingsCurrent()->results[0], &varnholm = StandingsCurrent()->results[1];
    EXPECT_EQ(texas.count, 20u);
    EXPECT_EQ(varnholm.count, 33u);
    EXPECT_EQ(varnholm.pole, 21u);
    EXPECT_EQ(varnholm.winner, 21u);
    EXPECT_EQ(Driver(53).points, 1u) << "the 33rd of the feature event";
    EXPECT_EQ(Driver(54).starts, 0u);
    StandingsSort();
    // Teams 21 to 40 score in both events in the same places; 41 to 53 only
    // in the feature event. The last five tie on 1 point and go by their
    // best finish, 29th to 33rd.
    const struct {
        uint32_t driver, points;
    } golden[] = {{21, 50 + 2 + 50 + 2}, {22, 40 + 40}, {23, 35 + 35}, {24, 32 + 32}, {25, 30 + 30},
                  {26, 28 + 28},         {27, 26 + 26}, {40, 10 + 10}, {41, 9},      {48, 2}};
    const uint32_t at[std::size(golden)] = {0, 1, 2, 3, 4, 5, 6, 19, 20, 27};
    for (size_t k = 0; k < std::size(golden); k++) {
        EXPECT_EQ(StandingsCurrent()->entries[at[k]].driver, golden[k].driver) << k;
        EXPECT_EQ(StandingsCurrent()->entries[at[k]].points, golden[k].points) << k;
    }
    for (uint32_t k = 0; k < 5; k++) {
        EXPECT_EQ(StandingsCurrent()->entries[28 + k].driver, 49u + k) << k;
        EXPECT_EQ(StandingsCurrent()->entries[28 + k].bestFinish, 29u + k) << k;
    }
    StandingsSortById();
}

TEST_F(StandingsSeasonTest, NoResultIsWrittenPastTheThirtySecondEvent)
{
    StandingsBlock before = *StandingsCurrent();
    gCurrentEvent = 32;
    StandingsAwardPoints(3);
    EXPECT_EQ(std::memcmp(&before.results, &StandingsCurrent()->results, sizeof before.results), 0);
    EXPECT_EQ(gCurrentEvent, 33u);
    StandingsAwardPoints(9);    // an unknown kind scores nothing
    EXPECT_EQ(gCurrentEvent, 34u);
}

// ---- kind 3: after a race, over stand-in cars in the running order

class StandingsRaceTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        RunningOrderReset();
        RunningOrderSetMode(RUNNING_ORDER_BY_DISTANCE);
        StandingsReset();
        gCurrentEvent = 0;
        gLapsLedLeader = -1;
        gPlayerGridSlot = 7;
        for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
    }
    void TearDown() override
    {
        RunningOrderReset();
        gCurrentEvent = 0;
        gLapsLedLeader = -1;
        gPlayerGridSlot = 0;
        RaceFixture::TearDown();
    }
    // Car i finishes in place i; its team and end reason as given.
    void Finish(int32_t n, int32_t (*team)(int32_t), int32_t (*reason)(int32_t))
    {
        for (int32_t i = 0; i < n; i++) {
            const QKObjectHandle h = 0x20000u + uint32_t(i);
            ASSERT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
            CarRecord *r = CarGetRecord(h);
            r->index = int8_t(i);
            r->teamIndex = uint8_t(team(i));
            r->countedDistance = float(100 - i);
            r->endReason = reason(i);
            RunningOrderAdd(h, 1);
        }
    }
};

TEST_F(StandingsRaceTest, ARaceScoresFinishingPlacesToTheFortiethAndPolesFromTheGrid)
{
    // 40 cars, teams 21 to 60 in finishing order; team 50 led the most laps.
    Finish(40, [](int32_t i) { return 21 + i; }, [](int32_t i) { return i < 30 ? 1 : 2; });
    gQualifyTable[0] = {210.0f, 0.0f, 40, 4, 1, 0};   // team 40 started on pole
    gQualifyTable[1] = {209.0f, 0.0f, 21, 4, 1, 3};   // the winner started 4th
    gLapsLedLeader = 50;
    StandingsAwardPoints(3);
    const struct {
        uint32_t team, points;
    } expected[] = {
        {21, 50}, {22, 40}, {23, 35}, {30, 20}, {31, 19}, {49, 1} /* 29th */, {50, 1 + 2} /* 30th, laps led */,
        {59, 1} /* 39th */, {60, 0} /* 40th */,
    };
    for (const auto &e : expected) EXPECT_EQ(Driver(e.team).points, e.points) << e.team;
    EXPECT_EQ(Driver(40).poles, 1u);
    EXPECT_EQ(Driver(40).bestStart, 1u);
    EXPECT_EQ(Driver(21).poles, 0u);
    EXPECT_EQ(Driver(21).bestStart, 4u);
    EXPECT_EQ(Driver(21).wins, 1u);
    EXPECT_EQ(Driver(22).bestStart, 8u) << "without a qualifying entry: the player's grid slot";
    const RaceResult &r = StandingsCurrent()->results[0];
    EXPECT_EQ(r.pole, 40u);
    EXPECT_EQ(r.winner, 21u);
    EXPECT_EQ(r.count, 30u) << "the cars whose race ended by finishing";
}

TEST_F(StandingsRaceTest, DriversFromOneHundredUpAreNotScored)
{
    Finish(2, [](int32_t i) { return i == 0 ? 120 : 22; }, [](int32_t) { return 1; });
    const StandingsBlock before = *StandingsCurrent();
    StandingsAwardPoints(3);
    EXPECT_EQ(Driver(22).points, 40u);
    EXPECT_EQ(std::memcmp(&before.entries[23], &StandingsCurrent()->entries[23], sizeof(StandingsEntry) * 77), 0);
}

}  // namespace
