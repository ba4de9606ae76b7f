// Qualifying: the table an event starts from, simulated runs with scripted
// random numbers, ranking, the last day's bumping, the day skips, the
// timing sheet's steps and layout, and the checks of restored records.
#include "game/race/Qualify.h"

#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "tests/game/DemoSeasonFixture.h"
#include "platform/crt/crt_rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace {

std::deque<int32_t> gScript;
uint32_t gSeed = 1;

// Scripted values first, then a fixed generator of our own.
int32_t Scripted()
{
    if (!gScript.empty()) {
        const int32_t v = gScript.front();
        gScript.pop_front();
        return v;
    }
    gSeed = gSeed * 214013u + 2531011u;
    return int32_t((gSeed >> 16) & 0x7fff);
}

// A value whose unit fraction (v / 32768) is f.
int32_t Of(double f) { return int32_t(f * 32768.0); }

class QualifyTest : public DemoSeasonTest {
protected:
    void SetUp() override
    {
        DemoSeasonTest::SetUp();
        gQualifyRandom = Scripted;
        gScript.clear();
        gSeed = 1;
        gFeatureEvent = 0;
        gCurrentEvent = 0;
        gLocalPlayerTeam[0] = 0;
        gQualifyClock = 420;
        gQualifyPlaced = gQualifyBumped = 0;
        gQualifyLogCount = 0;
        gSessionFlags = 0x400;
        RaceStubClearLog();
        for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
    }
    void TearDown() override
    {
        gQualifyRandom = CrtRand;
        gFeatureEvent = 0;
        gCurrentEvent = 0;
        gCurrentSession = 0;
        gSessionFlags = 0;
        gQualifySheet = {};
        DemoSeasonTest::TearDown();
    }
    static QualifyRecord Entry(float a, float b, int16_t team, uint16_t state = 0, uint16_t attempts = 0)
    {
        return {a, b, team, state, attempts, 0xffff};
    }
    static std::vector<int16_t> TeamsByPosition()
    {
        std::vector<std::pair<uint16_t, int16_t>> placed;
        for (const QualifyRecord &r : gQualifyTable)
            if (r.position != 0xffff) placed.push_back({r.position, r.team});
        std::sort(placed.begin(), placed.end());
        std::vector<int16_t> teams;
        for (auto &p : placed) teams.push_back(p.second);
        return teams;
    }
};

TEST_F(QualifyTest, AnOrdinaryEventsTableSpreadsItsEntriesFromThePoleToTheSlowestSpeed)
{
    // The demo "Texas 500": 20 entries, pole 215 and slowest 205 mph. With
    // every draw 0, speed A is the base and B one below it.
    gQualifyLast = 19;
    gScript.assign(100, 0);
    QualifyInitTable();
    EXPECT_EQ(gQualifyClock, 420);
    // The running order draws 0 each time: entry k takes the k-th remaining
    // value, which after the swap-with-last pick is a fixed permutation.
    std::vector<int16_t> teams;
    for (int32_t i = 0; i < 20; i++) teams.push_back(gQualifyTable[i].team);
    int32_t players = 0;
    for (int16_t t : teams) players += t == 5;
    EXPECT_EQ(players, 1) << "with no team chosen the last entry is the player's";
    for (int32_t i = 0; i < 20; i++) {
        const QualifyRecord &r = gQualifyTable[i];
        EXPECT_EQ(r.position, i) << "sorted by the running order";
        if (r.team == 5) {
            EXPECT_EQ(r.speedA, 0.0f);
            continue;
        }
        // Which entry k the team was: its place in the event's list.
        int32_t k = 0;
        while (SeasonEventTeam(SeasonEvent(0), uint32_t(k)) != r.team) k++;
        EXPECT_FLOAT_EQ(r.speedA, 215.0f - 10.0f * float(k) / 19.0f) << int(r.team);
        EXPECT_FLOAT_EQ(r.speedB, r.speedA - 1.0f);
    }
    for (int32_t i = 20; i < 50; i++) EXPECT_EQ(gQualifyTable[i].team, -1) << i;
    EXPECT_EQ(gQualifyTable[gQualifyPlayer].team, 5);
}

TEST_F(QualifyTest, TheFieldStopsAtTheEntryListAndOneEntryTakesThePoleSpeed)
{
    gQualifyLast = 49;  // more than the event's 20 entries
    gScript.assign(200, 0);
    QualifyInitTable();
    EXPECT_EQ(gQualifyLast, 19);
    EXPECT_EQ(gQualifyTable[20].team, -1);

    // One computer entry besides... none: gQualifyLast 0 is a lone entry,
    // given the pole speed rather than a division by zero.
    gLocalPlayerTeam[0] = 21;  // the event's first entry is the player's
    gQualifyLast = 1;
    gScript.assign(200, Of(0.5));
    QualifyInitTable();
    const int32_t computer = gQualifyTable[0].team == 5 ? 1 : 0;
    EXPECT_EQ(gQualifyTable[computer].team, 22);
    EXPECT_FLOAT_EQ(gQualifyTable[computer].speedA, 205.0f - 1.0f) << "k 1 of 1: the slowest speed";
    gQualifyLast = 0;
    gLocalPlayerTeam[0] = 0;
    gScript.assign(200, 0);
    QualifyInitTable();
    EXPECT_EQ(gQualifyTable[0].team, 5) << "the only entry becomes the player's";
}

TEST_F(QualifyTest, TheFeatureEventsEntrantsAreTheStrongestFirstWithSpeedsByStrength)
{
    gCurrentEvent = 1;  // "Varnholm": pole 222, slowest 214
    gFeatureEvent = 1;
    gQualifyLast = 40;
    gLocalPlayerTeam[0] = 30;
    gScript.assign(200, 0);
    QualifyInitTable();
    int32_t player = -1;
    for (int32_t i = 0; i <= 40; i++) {
        const QualifyRecord &r = gQualifyTable[i];
        if (r.team == 5) {
            player = i;
            continue;
        }
        ASSERT_GE(r.team, 21);
        ASSERT_LE(r.team, 61);
        const float s = 0.5f + 0.5f * float(r.team - 21) / 49.0f;
        EXPECT_NEAR(r.speedA, 222.0f - (1.0f - s) * 8.0f, 1e-3f) << int(r.team);
    }
    EXPECT_EQ(gQualifyPlayer, player);
    EXPECT_EQ(gQualifyTable[41].team, -1);
    // Past the season's last team the field stops.
    gQualifyLast = 49;
    QualifyInitTable();
    EXPECT_EQ(gQualifyLast, 49);  // teams 21..70: 50 entrants
    EXPECT_GE(gQualifyTable[49].team, 5);
}

struct AttemptCase {
    const char *what;
    uint16_t attemptsBefore;
    int32_t clockBefore;
    std::vector<double> draws;   // unit fractions, then raw values after a crash
    uint16_t state;
    uint16_t attempts;
    int32_t clock;
    uint32_t ran;
};

TEST_F(QualifyTest, SimulatedRunsFollowTheirDrawsAndCostTheirMinutes)
{
    gCurrentEvent = 1;
    gFeatureEvent = 2;
    // Team 50: strength about 0.796.
    const std::vector<AttemptCase> cases = {
        {"out, not crashed, completed", 0, 300, {0.1, 0.1, 0.99}, 4, 1, 300 - 2 - 2 - 3, 1},
        {"out, waved off", 0, 300, {0.1, 0.95, 0.99}, 1, 1, 300 - 7, 1},
        {"third attempt always completes", 2, 300, {0.1, 0.99}, 4, 3, 300 - 7, 1},
        {"stays in", 0, 300, {0.95}, 2, 0, 298, 1},
        {"crash: 5 + 7 minutes more", 0, 300, {0.1, 0.1, 0.01, 7.0}, 3, 1, 300 - 2 - 2 - 12, 1},
        {"crash at the end of the day", 0, 10, {0.1, 0.1, 0.01, 9.0}, 3, 1, 0, 1},
    };
    for (const AttemptCase &c : cases) {
        gQualifyTable[0] = Entry(210.0f, 0.0f, 50, 0, c.attemptsBefore);
        gQualifyClock = c.clockBefore;
        gScript.clear();
        for (size_t i = 0; i < c.draws.size(); i++)
            gScript.push_back(c.draws[i] >= 1.0 ? int32_t(c.draws[i]) : Of(c.draws[i]));
        EXPECT_EQ(QualifySimulateAttempt(0), c.ran) << c.what;
        EXPECT_EQ(gQualifyTable[0].state, c.state) << c.what;
        EXPECT_EQ(gQualifyTable[0].attempts, c.attempts) << c.what;
        EXPECT_EQ(gQualifyClock, c.clock) << c.what;
        EXPECT_TRUE(gScript.empty()) << c.what << ": every scripted draw used";
    }
    // The player's runs are never simulated.
    gQualifyTable[1] = Entry(0.0f, 0.0f, 5);
    EXPECT_EQ(QualifySimulateAttempt(1), 0u);
}

TEST_F(QualifyTest, OnTheFirstDayAWeakCarWaitsUntil360MinutesAreLeft)
{
    gCurrentEvent = 1;
    gFeatureEvent = 1;
    gQualifyTable[0] = Entry(210.0f, 0.0f, 21);   // strength 0.5
    gQualifyTable[1] = Entry(210.0f, 0.0f, 70);   // strength 1
    gQualifyClock = 361;
    EXPECT_EQ(QualifySimulateAttempt(0), 0u);
    EXPECT_EQ(gQualifyClock, 361);
    gScript = {Of(0.95)};
    EXPECT_EQ(QualifySimulateAttempt(1), 1u) << "a strong car runs";
    EXPECT_EQ(gQualifyClock, 359);
    gScript = {Of(0.95)};
    EXPECT_EQ(QualifySimulateAttempt(0), 1u) << "at 360 or less the weak car runs too";
}

TEST_F(QualifyTest, RankingUsesTheBetterSpeedOrInTheFeatureEventCompletedRunsOnly)
{
    gQualifyTable[0] = Entry(200.0f, 201.0f, 6);
    gQualifyTable[1] = Entry(205.0f, 190.0f, 7);
    gQualifyTable[2] = Entry(190.0f, 205.0f, 8);   // equal to entry 1: the earlier first
    gQualifyTable[3] = Entry(210.0f, 0.0f, 9);
    gQualifyTable[4] = Entry(300.0f, 0.0f, 10);    // outside the first n
    EXPECT_EQ(QualifyRank(4), 4u);
    EXPECT_EQ(gQualifyTable[3].position, 0u);
    EXPECT_EQ(gQualifyTable[1].position, 1u);
    EXPECT_EQ(gQualifyTable[2].position, 2u);
    EXPECT_EQ(gQualifyTable[0].position, 3u);
    EXPECT_EQ(gQualifyTable[4].position, 0xffffu);

    gFeatureEvent = 1;
    gQualifyTable[0].state = 4;
    gQualifyTable[2].state = 4;
    gQualifyTable[3].state = 3;
    EXPECT_EQ(QualifyRank(5), 2u);
    EXPECT_EQ(gQualifyTable[0].position, 0u) << "speed A 200 beats 190; B does not count";
    EXPECT_EQ(gQualifyTable[2].position, 1u);
    EXPECT_EQ(gQualifyTable[3].position, 0xffffu) << "a crash is not placed";

    // 40 completed entries place 40 but count 33.
    for (int32_t i = 0; i < 40; i++) gQualifyTable[i] = Entry(200.0f - float(i), 0.0f, int16_t(21 + i), 4);
    EXPECT_EQ(QualifyRank(40), 33u);
    EXPECT_EQ(gQualifyTable[39].position, 39u);
}

// A last day with p placed, x extra places: entries 0..p+x-1 placed by speed.
void LastDay(const std::vector<float> &placed, int32_t extra)
{
    for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
    for (size_t i = 0; i < placed.size(); i++)
        gQualifyTable[i] = {placed[i], 0.0f, int16_t(21 + i), 4, 1, uint16_t(i)};
    gQualifyPlaced = int32_t(placed.size()) - extra;
    gQualifyBumped = extra;
}

TEST_F(QualifyTest, TheLastDayBumpsTheBubbleCarOnlyForAFasterCompletedRun)
{
    gFeatureEvent = 3;
    std::vector<float> field;
    for (int32_t i = 0; i < 33; i++) field.push_back(230.0f - float(i));   // bubble 198

    // Slower than the bubble: nothing.
    LastDay(field, 0);
    gQualifyTable[40] = {197.5f, 0.0f, 60, 4, 1, 0xffff};
    QualifyBump(40);
    EXPECT_EQ(gQualifyPlaced, 33);
    EXPECT_EQ(gQualifyTable[32].speedA, 198.0f);
    EXPECT_EQ(gQualifyTable[32].position, 32u);

    // Not completed: nothing, however fast.
    LastDay(field, 0);
    gQualifyTable[40] = {250.0f, 0.0f, 60, 1, 1, 0xffff};
    QualifyBump(40);
    EXPECT_EQ(gQualifyTable[32].team, 53);

    // Faster with 33 placed: the bubble car is bumped (attempts 4) and the
    // new car takes the 33rd place.
    LastDay(field, 0);
    gQualifyTable[40] = {199.5f, 0.0f, 60, 4, 1, 0xffff};
    QualifyBump(40);
    EXPECT_EQ(gQualifyPlaced, 32);
    EXPECT_EQ(gQualifyBumped, 1);
    EXPECT_EQ(TeamsByPosition().size(), 33u);
    EXPECT_EQ(TeamsByPosition()[32], 60);
    const int32_t bumped = QualifyFindTeam(53);
    ASSERT_GE(bumped, 0);
    EXPECT_EQ(gQualifyTable[bumped].attempts, 4u);
    EXPECT_EQ(gQualifyTable[bumped].position, 0xffffu);
    // The extra place's 199.5 is above the last guaranteed place's 199:
    // that car (the 32nd) is now on the bubble.
    EXPECT_EQ(gQualifyBubble, 31);

    // The next car must beat the bubble's 199; 199 itself changes nothing.
    gQualifyTable[41] = {199.0f, 0.0f, 61, 4, 1, 0xffff};
    QualifyBump(41);
    EXPECT_EQ(TeamsByPosition()[32], 60);
    EXPECT_EQ(gQualifyPlaced, 32);
    // A faster one bumps the bubble car and the extra places are filled by
    // speed: the new car first, then the earlier extra car.
    gQualifyTable[42] = {200.5f, 0.0f, 62, 4, 1, 0xffff};
    QualifyBump(42);
    EXPECT_EQ(gQualifyPlaced, 31);
    EXPECT_EQ(gQualifyBumped, 2);
    ASSERT_EQ(TeamsByPosition().size(), 33u);
    EXPECT_EQ(TeamsByPosition()[31], 62);
    EXPECT_EQ(TeamsByPosition()[32], 60);
    EXPECT_EQ(gQualifyTable[QualifyFindTeam(52)].attempts, 4u);

    // Fewer than 33 placed: any completed run above the bubble adds a place.
    LastDay({220.0f, 210.0f}, 0);
    gQualifyTable[10] = {215.0f, 0.0f, 60, 4, 1, 0xffff};
    QualifyBump(10);
    // The places already taken are kept: the new car takes the next one.
    EXPECT_EQ(TeamsByPosition(), (std::vector<int16_t>{21, 22, 60}));
    EXPECT_EQ(gQualifyBumped, 1);
}

TEST_F(QualifyTest, ASeededFeatureQualifyingSkippedThroughItsDaysPlacesThirtyThree)
{
    auto run = []() {
        gCurrentEvent = 1;
        gFeatureEvent = 1;
        gCurrentSession = SESSION_PRE_QUALIFY;
        gSeed = 7;
        gLocalPlayerTeam[0] = 0;
        gQualifyLast = 49 - Scripted() % 11;
        gQualifyNext = 0;
        QualifyInitTable();
        QualifyAdvance();                       // up to the player's entry
        gCurrentSession = SESSION_QUALIFY_DEBRIEF;
        QualifyAdvance();                       // the rest of the first day
        gFeatureEvent = 2;
        gQualifyClock = 420;
        QualifyRunSecondPass();
        EXPECT_EQ(gFeatureEvent, 3u);
        EXPECT_EQ(gQualifyClock, 420);
        QualifyRunBumpDay();
        return std::vector<QualifyRecord>(gQualifyTable, gQualifyTable + QUALIFY_RECORDS);
    };
    const std::vector<QualifyRecord> first = run();
    const int32_t entries = gQualifyLast + 1;
    EXPECT_GE(entries, 39);
    EXPECT_LE(entries, 50);
    EXPECT_EQ(gQualifyClock, 0);
    const std::vector<int16_t> grid = TeamsByPosition();
    EXPECT_EQ(gQualifyPlaced + gQualifyBumped, 33);
    EXPECT_EQ(grid.size(), 33u);
    // Placed by speed A, fastest first, every one completed.
    for (size_t k = 1; k < grid.size(); k++) {
        const QualifyRecord &a = gQualifyTable[QualifyFindTeam(grid[k - 1])];
        const QualifyRecord &b = gQualifyTable[QualifyFindTeam(grid[k])];
        EXPECT_EQ(b.state, 4u);
        EXPECT_GE(a.speedA, b.speedA) << k;
    }
    // Everyone else is unplaced; the bumped ones carry attempts 4.
    uint32_t completed = 0, bumpedCount = 0;
    for (int32_t i = 0; i < entries; i++) {
        const QualifyRecord &r = gQualifyTable[i];
        completed += r.state == 4;
        if (r.position == 0xffff && r.state == 4) {
            EXPECT_EQ(r.attempts, 4u) << "a completed car outside the field was bumped";
            bumpedCount++;
        }
    }
    EXPECT_EQ(completed, 33u + bumpedCount);
    EXPECT_EQ(bumpedCount, 4u);
    // The golden grid of this seed (the player, who never ran, is not in it).
    const std::vector<int16_t> golden = {62, 61, 56, 60, 63, 53, 47, 52, 59, 57, 54, 51, 49, 45, 46, 42, 55,
                                         58, 50, 41, 48, 33, 39, 32, 38, 37, 43, 29, 36, 44, 23, 34, 27};
    EXPECT_EQ(grid, golden);
    EXPECT_EQ(gOpponentCount, 32u);
    // The same seed gives the same day, to the byte.
    const std::vector<QualifyRecord> second = run();
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(QualifyRecord) * QUALIFY_RECORDS), 0);
}

TEST_F(QualifyTest, TheSheetStepsOneEntryASecondAndSaysThePlayersPlace)
{
    gCurrentSession = SESSION_QUALIFY_DEBRIEF;
    gFeatureEvent = 0;
    gQualifyLast = 2;
    gQualifyTable[0] = Entry(200.0f, 199.0f, 6);
    gQualifyTable[1] = Entry(210.0f, 0.0f, 5);
    gQualifyTable[2] = Entry(205.0f, 0.0f, 7);
    gQualifyPlayer = 1;
    gQualifyNext = 0;
    QualifySheetStep(2000);
    EXPECT_EQ(gQualifyNext, 1);
    EXPECT_EQ(gQualifyTable[0].position, 0u);
    QualifySheetStep(2500);
    EXPECT_EQ(gQualifyNext, 1) << "not due within a second";
    QualifySheetStep(3001);
    QualifySheetStep(4002);
    EXPECT_EQ(gQualifyNext, 3);
    EXPECT_EQ(gQualifyTable[1].position, 0u) << "the player's 210 is the pole";
    ASSERT_FALSE(RaceStubLog().empty());
    EXPECT_EQ(RaceStubLog().back(), "SpeechSay 244");
    const size_t said = RaceStubLog().size();
    QualifySheetStep(6000);
    EXPECT_EQ(RaceStubLog().size(), said) << "nothing after the last entry";

    // Pre-qualifying stops at the player's entry.
    gCurrentSession = SESSION_PRE_QUALIFY;
    gQualifyNext = 0;
    QualifySheetStep(8000);
    QualifySheetStep(9001);
    EXPECT_EQ(gQualifyNext, 1);
}

TEST_F(QualifyTest, TheSheetsLayoutFollowsTheDayAndCentresAShortList)
{
    gQKScreenWidth = 640;
    gQKScreenHeight = 480;
    gLogoBoxTop = 64.0f;      // (480 - 40) x 0.1 + 20
    gLogoBoxBottom = 416.0f;  // + 0.8 x 440
    const struct {
        uint32_t day;
        int32_t last;
        int32_t rowHeight, rowsShown, top, firstRow;
    } cases[] = {
        // Day 0: (416 - 42 - 106) / 14 = 19 rows for 20 entries.
        {0, 19, 14, 19, 79, 0},
        // Day 0 with 5 entries: (19 - 5) x 14 / 2 = 98 lower.
        {0, 4, 14, 5, 79 + 98, 0},
        // Days 1 and 2: (416 - 45 - 139) / 17 = 13 rows.
        {1, 45, 17, 13, 79, 0},
        {2, 45, 17, 13, 79, 0},
        // Day 3: (416 - 45 - 106) / 17 = 15 rows of the 33, from row 18.
        {3, 45, 17, 15, 79, 18},
    };
    for (const auto &c : cases) {
        gFeatureEvent = c.day;
        gQualifyLast = c.last;
        QualifyLayoutSheet();
        EXPECT_EQ(gQualifySheet.left, 96) << c.day;
        EXPECT_EQ(gQualifySheet.rowHeight, c.rowHeight) << c.day;
        EXPECT_EQ(gQualifySheet.rowsShown, c.rowsShown) << c.day << " " << c.last;
        EXPECT_EQ(gQualifySheet.top, c.top) << c.day << " " << c.last;
        EXPECT_EQ(gQualifySheet.firstRow, c.firstRow) << c.day;
    }
    // Scrolling stops at both ends and marks the view.
    gFeatureEvent = 0;
    gQualifyLast = 19;
    QualifyLayoutSheet();
    QualifySheetScroll(0);
    EXPECT_EQ(gQualifySheet.firstRow, 0);
    EXPECT_EQ(gQualifySheet.scrolledByHand, 0u);
    QualifySheetScroll(1);
    EXPECT_EQ(gQualifySheet.firstRow, 1);
    EXPECT_EQ(gQualifySheet.scrolledByHand, 1u);
    QualifySheetScroll(1);
    EXPECT_EQ(gQualifySheet.firstRow, 1) << "20 entries, 19 rows: one row to scroll";
}

TEST_F(QualifyTest, RestoredRecordsAreCheckedFieldByField)
{
    const struct {
        QualifyRecord record;
        const char *field;
    } cases[] = {
        {{200.0f, 199.0f, 5, 4, 3, 0}, nullptr},
        {{0.0f, 0.0f, -1, 0, 0, 0xffff}, nullptr},
        {{std::numeric_limits<float>::quiet_NaN(), 0.0f, 5, 0, 0, 0}, "speed A"},
        {{200.0f, std::numeric_limits<float>::infinity(), 5, 0, 0, 0}, "speed B"},
        {{200.0f, 0.0f, 71, 0, 0, 0}, "team"},
        {{200.0f, 0.0f, -2, 0, 0, 0}, "team"},
        {{200.0f, 0.0f, 5, 5, 0, 0}, "state"},
        {{200.0f, 0.0f, 5, 4, 5, 0}, "attempts"},
        {{200.0f, 0.0f, 5, 4, 1, 50}, "grid position"},
    };
    for (const auto &c : cases) {
        QualifyRecord records[40] = {};
        for (QualifyRecord &r : records) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
        records[7] = c.record;
        char why[128] = "";
        const int32_t result = QualifyCheckRecords(reinterpret_cast<const uint8_t *>(records), 40, why, sizeof why);
        if (!c.field) {
            EXPECT_EQ(result, 0) << why;
            continue;
        }
        EXPECT_EQ(result, -1) << c.field;
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << why;
        EXPECT_NE(std::string(why).find("record 7"), std::string::npos) << why;
    }
}

}  // namespace
