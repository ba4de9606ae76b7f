// A demo car's place and progress on "Tracks\Texas": the lap fraction at
// the start line waits for the lap counter, a car going backwards (a
// computer car is reset after 255 ticks, a human car never), the car that
// stands still for 3 s, the finish at the lap count and the lapped car's
// next lap, the lapping flag, and the speed across the AI line.
#include "game/cars/CarDrivetrain.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Session.h"
#include "game/track/Triggers.h"
#include "tests/game/CarTexasWorld.h"

#include "game/race/SafetyCars.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives the tests a car on the demo oval that they can place and push by hand. Lengths in the
// calls are in units of 0.1 mm, so 10000 is one metre.
class CarProgressTest : public CarTexasWorld {
protected:
    // Puts the car at lap distance s (from node 0) and lateral t, facing
    // along the lap.
    void PutAt(CarRecord *car, double s, double t)
    {
        const QKMatrix m = LapMatrix(s, t);
        CarPlaceAt(car, &m, 1);
    }
    // Moves the body by d along the lap without placing it anew.
    static void Slide(CarRecord *car, float d)
    {
        // Row 2 of the body's matrix is the way the car faces, so a positive d goes forwards and a
        // negative one backwards. The push is straight and level: the height stays, and a bend in
        // the track is not followed. PutAt has to come first, as it turns the car along the lap.
        const float *z = car->body->current->matrix.m[2];
        QKVector p = car->body->current->position;
        p.x += z[0] * d, p.z += z[2] * d;
        QKDynamicsSetPosition(car->body, &p);
    }
    // Hands out the live lap record, so a test can set the lap and the last line crossed without
    // driving the car over the timing lines.
    static LapTimeRecord *Laps(const CarRecord *car) { return LapTimesRecord(car->lapTimes); }
    // gStartLineOffset is a fraction of the lap; times the lap length it becomes the distance from
    // node 0 that PutAt takes.
    static double StartDistance() { return double(gStartLineOffset) * DemoOvalGet().lapLength; }
};

// Race distance is the lap count plus the lap fraction, so both must turn over together. With lap
// 3 on the counter, a car just past the line but not yet counted is held at 3 + 1.0 = 4.0. Once
// counted it stands a little over 4, without dropping back to 3 in between.
TEST_F(CarProgressTest, AtTheStartLineTheFractionWaitsForTheLapCounter)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(car, nullptr);
    const double spacing = DemoOvalGet().nodeSpacing;
    struct Case {
        const char *name;
        double offset;      // from the start line, in nodes
        uint8_t line;       // the last timing line crossed
        // 0 and 1 are expected exactly. The negative values are markers for a range that the loop
        // checks: -1 just under 1, -2 just over 0, -3 somewhere in between.
        float fraction;
    };
    const Case cases[] = {
        {"just short, lap counted", -0.5, 0, 0.0f},
        {"just short, lap not counted", -0.5, 2, -1.0f},     // near 1
        {"just past, lap not counted", 0.5, 2, 1.0f},
        {"just past, lap counted", 0.5, 0, -2.0f},           // near 0
        {"just past, line unknown", 0.5, 255, 1.0f},
        {"half a lap on", 60.0, 1, -3.0f},                   // left as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PutAt(car, StartDistance() + c.offset * spacing, 0.0);
        Laps(car)->lap = 3;
        Laps(car)->line = c.line;
        CarTrackPositionUpdate(car);
        // Checked first, so that a car not found on the track does not show up as a wrong
        // fraction.
        ASSERT_EQ(car->trackSearchResult, 0u);
        // One node spacing as a fraction of the lap. The cases near the line stand half a node
        // from it, so an unheld fraction lies within w of 0 or 1, while 60 nodes on it lies
        // outside both bands.
        const float w = gTrackInvLength * float(spacing);
        if (c.fraction == -1.0f) {
            EXPECT_GT(car->lapFraction, 1.0f - w);
            EXPECT_LT(car->lapFraction, 1.0f);
        } else if (c.fraction == -2.0f) {
            EXPECT_GT(car->lapFraction, 0.0f);
            EXPECT_LT(car->lapFraction, w);
        } else if (c.fraction == -3.0f) {
            EXPECT_GT(car->lapFraction, w);
            EXPECT_LT(car->lapFraction, 1.0f - w);
        } else {
            EXPECT_EQ(car->lapFraction, c.fraction);
        }
        EXPECT_FLOAT_EQ(car->raceDistance, 3.0f + car->lapFraction);
        EXPECT_FLOAT_EQ(car->countedDistance, car->raceDistance);
    }
}

// The wreck the incident vehicles are coming for is theirs to take away:
// settling on the banking it may creep backwards, and is not reset for that.
TEST_F(CarProgressTest, GoingBackwardsResetsAComputerCarAfter255TicksAndNeverAHumanCarNorTheIncidentsWreck)
{
    // Kind 0 is a plain computer car, 1 a human car, and 2 a computer car that is also the wreck
    // of a running incident. Only kind 0 may ask for a reset.
    for (uint32_t kind : {0u, 1u, 2u}) {
        const uint32_t controller = kind == 1 ? CONTROLLER_LOCAL_PLAYER : CONTROLLER_AI;
        SCOPED_TRACE(kind);
        CarRecord *car = Grid(kind, controller, 0);
        ASSERT_NE(car, nullptr);
        const bool wreck = kind == 2;
        gIncidentActive = wreck ? 1u : 0u;
        gIncidentCar = wreck ? car->handle : QK_NO_OBJECT;
        PutAt(car, DemoOvalGet().lapLength * 0.5, 0.0);
        Laps(car)->flags |= LAPTIMES_TIMING;
        // Settles the car's place before the first push, so that tick 1 already counts as going
        // backwards.
        CarTrackPositionUpdate(car);
        const bool computer = controller == CONTROLLER_AI && !wreck;
        // 3000 back a tick: more than 0.0001 of the lap.
        for (uint32_t tick = 1; tick <= 300; tick++) {
            Slide(car, -3000.0f);
            CarTrackPositionUpdate(car);
            ASSERT_EQ(car->trackSearchResult, 0u);
            const bool asked = (car->flags & CAR_RESET_REQUESTED) != 0;
            if (!computer) {
                ASSERT_FALSE(asked) << tick;
                if (!wreck) {
                    // For a human car the best distance follows the car back, so it does not fall
                    // behind its own best.
                    ASSERT_EQ(car->maxRaceDistance, car->raceDistance) << "a human car's best is where it is";
                }
                continue;
            }
            // Ticks 1 to 254 must pass without a request and tick 255 must bring it. The loop runs
            // to 300 so that the other two kinds go well beyond that limit.
            ASSERT_EQ(asked, tick >= 255) << tick;
            if (asked) {
                EXPECT_NE(car->flags3 & CAR3_RESET_AT_ONCE, 0u);
                break;
            }
        }
        // Forwards again, the count starts over.
        car->flags &= ~CAR_RESET_REQUESTED;
        // A count under way, with the best distance set to where the car is now: a single step of
        // 30 cm forwards beats it and must clear the whole count, not just take one off.
        car->reverseTicks = 100;
        car->maxRaceDistance = car->raceDistance;
        Slide(car, 3000.0f);
        CarTrackPositionUpdate(car);
        EXPECT_EQ(car->reverseTicks, 0);
    }
    gIncidentActive = 0;
    gIncidentCar = QK_NO_OBJECT;
}

TEST_F(CarProgressTest, AStandingCarAsksForAResetAfterThreeSeconds)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(car, nullptr);
    struct Case {
        const char *name;
        uint32_t team, options, aiFlags;
        float markDistance;
        // The limit has to be exceeded, and the clock moves in steps of 20 ms: at 3000 ms the car
        // is still let be, and 3020 is the first time past it.
        uint32_t afterMs;    // 0: never
        // The vehicle's state goes to SCV_DONE; the loop takes this as an answer just like a reset
        // request.
        bool sentHome;
    };
    const Case cases[] = {
        {"a computer car", 7, 0, 0, 0.0f, 3020, false},
        {"patient AI", 7, 0, 0x80000000u, 0.0f, 5020, false},
        {"the AI holding it (flag 4)", 7, 0, 0x4u, 0.0f, 0, false},
        {"an incident vehicle under option 0x40000", 2, 0x40000, 0, 0.0f, 3020, true},
        {"an incident vehicle without it", 2, 0, 0, 0.0f, 3020, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PutAt(car, DemoOvalGet().lapLength * 0.5, 0.0);
        car->flags = (car->flags | CAR_PROGRESS_WATCH) & ~CAR_RESET_REQUESTED;
        car->teamIndex = uint8_t(c.team);
        gRaceOptions[0] = c.options;
        car->aiState.flags = c.aiFlags;
        car->markDistance = c.markDistance;
        // The wait is measured from here. The clock runs on from one case to the next, so each
        // case needs its own mark.
        car->markTime = gQKCurrentTime;
        const uint32_t start = gQKCurrentTime;
        uint32_t asked = 0;
        gIncidentActive = 1;
        // Every case lists the car as a vehicle on its way to the scene, so that only the team and
        // the option decide whether it is sent home.
        gSafetyCars.vehicles[1] = {SCV_TO_SCENE, car->handle};
        auto sentHome = [] { return gSafetyCars.vehicles[1].state == SCV_DONE; };
        // At 5 mm a tick the car has crept about 0.75 m by 3020 ms and 1.25 m by 5020 ms, both
        // inside the window, so creeping does not restart the wait. A result of 0 stands for
        // never.
        for (uint32_t t = 0; t <= 6000 && !asked; t += 20) {
            gQKCurrentTime = start + t;
            // Creeping 5 mm a tick stays inside the 1.5 m window.
            Slide(car, 50.0f);
            CarTrackPositionUpdate(car);
            CarProgressWatch(car);
            if ((car->flags & CAR_RESET_REQUESTED) || sentHome()) asked = t;
        }
        EXPECT_EQ(asked, c.afterMs);
        EXPECT_EQ(sentHome(), c.sentHome);
        // Comes after the checks, because sentHome reads the table that is reset here.
        SafetyCarsReset();
    }
    gRaceOptions[0] = 0;
    car->teamIndex = 7;
    car->aiState.flags = 0;
    // Moving on, the mark follows the car.
    car->flags &= ~CAR_RESET_REQUESTED;
    car->markDistance = 0.0f;
    car->markTime = gQKCurrentTime;
    // 300 ticks of 20 ms are 6 s, twice the standing limit, so a mark that stayed behind would
    // bring a reset. At 10 cm a tick the car covers the 1.5 m window in 15 ticks.
    for (uint32_t t = 0; t < 300; t++) {
        gQKCurrentTime += 20;
        Slide(car, 1000.0f);
        CarTrackPositionUpdate(car);
        CarProgressWatch(car);
    }
    EXPECT_EQ(car->flags & CAR_RESET_REQUESTED, 0u);
    EXPECT_GE(car->markTime, gQKCurrentTime - 20 * 16) << "the window moves every 15 ticks";
}

TEST_F(CarProgressTest, TheLeaderFinishesAtTheLapCountAndALappedCarOnItsNextLap)
{
    CarRecord *leader = Grid(0, CONTROLLER_AI, 0);
    CarRecord *lapped = Grid(1, CONTROLLER_AI, 1);
    ASSERT_TRUE(leader && lapped);
    gRaceLaps = 3;
    gRaceRunning = 1;
    // Cleared so that the stop time written at the finish can be told from an old one.
    RaceRulesGetStats()[0] = 0;
    Laps(leader)->lap = 2;
    Laps(lapped)->lap = 1;
    CarProgressWatch(leader);
    CarProgressWatch(lapped);
    EXPECT_EQ(leader->flags & CAR_RACE_ENDED, 0u);
    EXPECT_EQ(gRaceStopStamped, 0u);

    // The lap count now equals gRaceLaps. The leader must be watched before the lapped car, since
    // its finish is what stops the race for the others.
    Laps(leader)->lap = 3;
    CarProgressWatch(leader);
    EXPECT_NE(leader->flags & CAR_RACE_ENDED, 0u);
    EXPECT_NE(leader->flags & CAR_STOPPED_BY_RACE_CONTROL, 0u);
    EXPECT_NE(leader->flags3 & CAR3_RACE_FROZEN, 0u) << "its place frozen";
    EXPECT_EQ(leader->endReason, 1);
    EXPECT_EQ(gRaceStopStamped, 1u);
    EXPECT_EQ(RaceRulesGetStats()[0], gQKCurrentTime) << "the race's stop time";

    // The lapped car runs on to the end of its lap.
    CarProgressWatch(lapped);
    // The lap it was on when the leader finished is kept, and the car ends when its counter moves
    // beyond it: at lap 2 here, though the race has 3.
    EXPECT_EQ(lapped->lapAtLeaderFinish, 1);
    EXPECT_NE(lapped->flags & CAR_NO_MORE_LAPS, 0u);
    EXPECT_EQ(lapped->flags & CAR_RACE_ENDED, 0u);
    // Moves the clock on so that a second stamp of the stop time would differ from the first and
    // be caught below.
    gQKCurrentTime += 20;
    CarProgressWatch(lapped);
    EXPECT_EQ(lapped->flags & CAR_RACE_ENDED, 0u);
    Laps(lapped)->lap = 2;
    CarProgressWatch(lapped);
    EXPECT_NE(lapped->flags & CAR_RACE_ENDED, 0u);
    EXPECT_NE(lapped->flags & CAR_STOPPED_BY_RACE_CONTROL, 0u);
    EXPECT_EQ(lapped->flags3 & CAR3_RACE_FROZEN, 0u) << "only the finish at the count freezes";
    EXPECT_EQ(RaceRulesGetStats()[0], gQKCurrentTime - 20) << "stamped once";

    // Without race laps nobody finishes.
    CarRecord *open = Grid(2, CONTROLLER_AI, 2);
    // -1 means no lap count. Compared as a plain number, 40 laps would be beyond it and end the
    // car's race.
    gRaceLaps = -1;
    Laps(open)->lap = 40;
    CarProgressWatch(open);
    EXPECT_EQ(open->flags & CAR_RACE_ENDED, 0u);
    gRaceLaps = 10;
}

TEST_F(CarProgressTest, TheLappingFlagShowsAfterFiftyTicksAndEndsTwoSecondsAfterTheLappingStops)
{
    CarRecord *slow = Grid(0, CONTROLLER_AI, 0);
    CarRecord *fast = Grid(1, CONTROLLER_AI, 1);
    ASSERT_TRUE(slow && fast);
    QKGameObject *flags = QKGameObjectCreate(&gRaceFlagsClass, 0);
    ASSERT_NE(flags, nullptr);
    slow->nextCar = fast->handle;
    slow->racePosition = 9;
    fast->racePosition = 2;
    slow->speed = 100.0f * kMph;
    fast->speed = 110.0f * kMph;
    // Entry 1 is the faster car, index 0 the slower one it is measured against. The separation set
    // next is the gap across the road, here 10 cm.
    gAIVars[1].distance[0] = 100000.0f;   // 10 m behind
    gAIVars[1].separation[0] = 1000.0f;
    auto shown = [&] { return (RaceFlagsMask(0) & (1u << RACE_FLAG_TYPE5)) != 0; };
    // 49 calls that must not show the flag; the call after the loop is the 50th.
    for (uint32_t t = 1; t < 50; t++) {
        CarLappingFlag(slow);
        ASSERT_FALSE(shown()) << t;
    }
    CarLappingFlag(slow);
    EXPECT_TRUE(shown()) << "after 50 ticks, 1 s";
    // Once running it goes on while the faster car is no faster.
    fast->speed = 90.0f * kMph;
    // A flag tick every fifth call makes 20 of them, 100 ms each: the flag's whole 2000 ms. That
    // it still shows proves that the lapping renews it, while the count stays at 50.
    for (uint32_t t = 0; t < 100; t++) {
        CarLappingFlag(slow);
        if (t % 5 == 0) RaceFlagsTick(flags);
    }
    EXPECT_EQ(slow->lappingTicks, 50);
    EXPECT_TRUE(shown());
    // Drawn 20 m back: the count ends, the flag runs its 2000 ms out.
    gAIVars[1].distance[0] = 200000.0f;
    CarLappingFlag(slow);
    EXPECT_EQ(slow->lappingTicks, 0);
    // 19 flag ticks make 1900 ms. The two further ticks go past 2000 to 2100, so the exact moment
    // of expiry is left open.
    for (uint32_t ms = 100; ms <= 1900; ms += 100) RaceFlagsTick(flags);
    EXPECT_TRUE(shown()) << "1900 ms on";
    RaceFlagsTick(flags);
    RaceFlagsTick(flags);
    EXPECT_FALSE(shown()) << "2100 ms on";

    struct Case {
        const char *name;
        int16_t fastPosition;
        float separation;
        bool counts;
    };
    const Case cases[] = {
        {"close behind", 2, 1000.0f, true},
        {"behind on the road, worse placed", 12, 1000.0f, false},
        {"4 m across", 2, 4000.0f, false},
    };
    // Starting a new count needs the car behind to be faster again, unlike keeping one going.
    fast->speed = 110.0f * kMph;
    gAIVars[1].distance[0] = 100000.0f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The slow car is 9th: a follower in 2nd place is lapping it, one in 12th is merely close
        // behind.
        fast->racePosition = c.fastPosition;
        gAIVars[1].separation[0] = c.separation;
        slow->lappingTicks = 0;
        CarLappingFlag(slow);
        EXPECT_EQ(slow->lappingTicks, c.counts ? 1 : 0);
    }
}

TEST_F(CarProgressTest, ThePitEntryCueSpeaksOnceOnTheApproachToThePitEntry)
{
    CarRecord *car = Grid(0, CONTROLLER_LOCAL_PLAYER, 0);
    ASSERT_NE(car, nullptr);
    gViewedDriver = 0;
    gSessionFlags = 0x400;   // speech on
    RaceStubClearLog();
    const int32_t entry = gTrackAI->markers[TRACKAI_PIT_ENTRY];
    const float spacing = gTrackAI->sets[0].spacing;
    // The cue plays from 200 m to 20 m before the pit entry.
    const int32_t far = TrackAIWrapNode(entry, -int32_t(2000000.0f / spacing)),
                  near = TrackAIWrapNode(entry, -int32_t(200000.0f / spacing));
    struct Case {
        const char *name;
        int32_t node;
        float carLateral;
        // A running total since the log was cleared, not the phrases of this case alone.
        uint32_t said;      // phrases 234 by then
        bool spoken;
    };
    // The cases build on each other and must stay in this order. The phrase is spoken once and the
    // flag holds it back; leaving the range clears the flag, so the next approach speaks again.
    // Returning to the road clears it too.
    const Case cases[] = {
        {"on the racing line, in range", TrackAIWrapNode(far, 2), 0.0f, 0, false},
        {"off the inside edge, in range", TrackAIWrapNode(far, 2), -1.5f, 1, true},
        {"still in range: once", TrackAIWrapNode(far, 3), -1.5f, 1, true},
        {"past the range", TrackAIWrapNode(near, 1), -1.5f, 1, false},
        {"in range again", TrackAIWrapNode(far, 4), -1.5f, 2, true},
        {"back on the road", TrackAIWrapNode(far, 5), -0.5f, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cue goes by the AI's figures for the driver, so the node and lateral place are
        // written there and the car itself is not moved.
        gAIVars[0].position = {c.node, 0, 0.0f, 0};
        gAIVars[0].carLateral = c.carLateral;
        CarPitEntryCue(car);
        EXPECT_EQ(RaceStubCount("SpeechSay 234"), c.said);
        EXPECT_EQ((car->flags3 & CAR3_PIT_CUE_SPOKEN) != 0, c.spoken);
    }
    gSessionFlags = 0;
}

TEST_F(CarProgressTest, CrossLineSpeedIsTheVelocityAcrossTheAILine)
{
    CarRecord *car = Grid(0, CONTROLLER_AI, 0);
    ASSERT_NE(car, nullptr);
    PutAt(car, DemoOvalGet().lapLength * 0.5, 0.0);
    const TrackAILinePoint *lp = TrackAIGetLinePoint(car->aiState.line, car->trackNode);
    const TrackAINode *node = TrackAIGetNode(car->trackNode, 0);
    ASSERT_TRUE(lp && node);
    const float len = std::sqrt(lp->direction[0] * lp->direction[0] + lp->direction[2] * lp->direction[2]);
    // The line's direction turned by 90 degrees on the ground and made unit length: (0, 0, 1)
    // gives (-1, 0, 0). Height is left out.
    const float ax = -lp->direction[2] / len, az = lp->direction[0] / len;
    // 500 across the line plus a large part along it. The part along must cancel out, whatever the
    // length of the direction.
    car->body->velocity = {ax * 500.0f + lp->direction[0] * 9000.0f, 0.0f, az * 500.0f + lp->direction[2] * 9000.0f, 0.0f};
    // The speed is divided by the cosine of the node's angle: 500 stays 500 at angle 0 and would
    // be 1000 at 60 degrees. The tolerance takes up float rounding.
    EXPECT_NEAR(CarCrossLineSpeed(car), 500.0f / std::cos(node->value), 0.5f);
    // A line going straight up has no direction across the road: 0, not a
    // division by zero.
    TrackAILinePoint *point = const_cast<TrackAILinePoint *>(lp);
    // The point belongs to the track's own line data, so it is copied here and put back after the
    // check.
    const TrackAILinePoint saved = *point;
    point->direction[0] = point->direction[2] = 0.0f;
    point->direction[1] = 1.0f;
    EXPECT_EQ(CarCrossLineSpeed(car), 0.0f);
    *point = saved;
    // A car without a track node has no line to measure against and must also give 0.
    car->trackNode = -1;
    EXPECT_EQ(CarCrossLineSpeed(car), 0.0f);
}

}  // namespace
