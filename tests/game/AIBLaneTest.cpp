// Lane choice on cars placed on the demo oval's straight: the obstacles it
// lists, the lanes and their choice, the sides an incident closes, and the
// hand-over to the path follow.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIBFollow.h"
#include "game/ai/AIBLane.h"
#include "game/ai/AIBTuning.h"
#include "game/race/SafetyCars.h"

#include <gtest/gtest.h>

namespace {

constexpr double kStraight = 200000.0;

class AIBLane : public AIBFixture {
protected:
    static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
    // The node as a mode installs it: margin 5000 and the tuning words 6 to 8.
    BehaviourNode *Node(CarRecord *car)
    {
        BehaviourNode *n = AIBAddBehaviour(&car->aiState, BT_LANE_CHOICE, 1, 0.6f);
        n->params[0] = F(5000.0f), n->params[1] = 24, n->params[2] = 28, n->params[3] = 32;
        return n;
    }
    static void Run(BehaviourNode *n, CarRecord *car, bool clearBounds = true)
    {
        n->lateralTarget = n->speedTarget = n->lateralWeight = n->speedWeight = n->placement = 0.0f;
        if (clearBounds) AISupportBoundsClear(&car->aiState.bounds);
        gBehaviourRoutines[BT_LANE_CHOICE](n, &car->aiState);
    }
    static uint32_t LaneCount()
    {
        uint32_t n;
        int32_t chosen;
        AIBLaneList(&n, &chosen);
        return n;
    }
    static const AIBLaneRecord *Chosen()
    {
        uint32_t n;
        int32_t chosen;
        const AIBLaneRecord *l = AIBLaneList(&n, &chosen);
        return chosen >= 0 ? &l[chosen] : nullptr;
    }
    static const AIBLaneRecord *LaneOnSide(int side)
    {
        uint32_t n;
        int32_t chosen;
        const AIBLaneRecord *l = AIBLaneList(&n, &chosen);
        for (uint32_t i = 0; i < n; i++)
            if (l[i].side == side) return &l[i];
        return nullptr;
    }
    // The corridor at the car: half either side of the line.
    static void Corridor(CarRecord *car, double line, float half)
    {
        AISupportBoundsClear(&car->aiState.bounds);
        AISupportBoundsAdd(&car->aiState.bounds, BOUNDS_CORRIDOR_LOW, float(line) - half, QK_NO_OBJECT, 0);
        AISupportBoundsAdd(&car->aiState.bounds, BOUNDS_CORRIDOR_HIGH, float(line) + half, QK_NO_OBJECT, 0);
    }
    // The lateral of car line 2 at a distance along the straight.
    double LineAt(double distance)
    {
        CarRecord *probe = Car(0, 2, distance, 0.0, 100.0f);
        Picture();
        const double l = Vars(probe).lineLateral;
        Reset();
        return l;
    }
};

TEST_F(AIBLane, NoCarWithinTheLookAheadMakesNoLanes)
{
    // At 150 mph the look-ahead is 2585000 + 47000; a car beyond it, and one
    // as fast, are no obstacles: not even the free lane is made.
    struct Case {
        const char *what;
        double ahead;
        float mph;
    };
    for (const Case c : {Case{"alone", 0.0, 0.0f}, Case{"a slower car 265 m ahead", 2650000.0, 100.0f},
                         Case{"a car as fast 20 m ahead", 200000.0, 150.0f}}) {
        CarRecord *car = Car(0, 2, kStraight, 0.0, 150.0f);
        if (c.ahead > 0.0) Car(1, 2, kStraight + c.ahead, 0.0, c.mph);
        Picture();
        car->aiState.flags |= 0x20;
        BehaviourNode *n = Node(car);
        Run(n, car);
        EXPECT_EQ(LaneCount(), 0u) << c.what;
        EXPECT_FALSE(n->flags & BN_LATERAL_VALID) << c.what;
        EXPECT_FLOAT_EQ(n->lateralWeight, 0.01f) << c.what;
        EXPECT_EQ(car->aiState.flags & 0x20u, 0u) << c.what;
        EXPECT_EQ(gTrackAIWidthFactor, 0.0f) << "the road is widened again";
        Reset();
    }
}

TEST_F(AIBLane, AtMostSixCarsAheadBecomeObstacles)
{
    CarRecord *car = Car(0, 2, kStraight, 0.0, 180.0f);
    CarRecord *ahead[7];
    for (int i = 0; i < 7; i++) ahead[i] = Car(1 + i, 2, kStraight + 80000.0 + 60000.0 * i, i % 2 ? 0.5 : -0.5, 120.0f);
    Picture();
    Run(Node(car), car);
    uint32_t count;
    const AIBObstacle *o = AIBLaneObstacles(&count);
    EXPECT_EQ(count, 6u);
    for (uint32_t i = 0; i < count; i++) {
        EXPECT_EQ(o[i].car, ahead[i]->handle) << "in the order found";
        EXPECT_NE(o[i].car, ahead[6]->handle);
        EXPECT_GT(o[i].weight, 0.0f);
    }
    // The free lane comes last.
    uint32_t n;
    int32_t chosen;
    const AIBLaneRecord *lanes = AIBLaneList(&n, &chosen);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(lanes[n - 1].car, QK_NO_OBJECT);
    EXPECT_EQ(lanes[n - 1].side, 0);
}

TEST_F(AIBLane, AFasterCarTakesALanePastTheSlowerCarAhead)
{
    // The slower car sits on this car's line: the free lane runs into it, a
    // lane past it is chosen and given as the lateral target.
    const double line = LineAt(kStraight + 150000.0);
    CarRecord *car = Car(0, 2, kStraight, line, 180.0f);
    CarRecord *K = Car(1, 2, kStraight + 150000.0, line, 150.0f);
    Picture();
    BehaviourNode *n = Node(car);
    Run(n, car);
    const AIBLaneRecord *c = Chosen();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->car, K->handle);
    EXPECT_NE(c->side, 0);
    EXPECT_TRUE(n->flags & BN_LATERAL_VALID);
    EXPECT_FLOAT_EQ(n->lateralTarget, c->target);
    EXPECT_FLOAT_EQ(n->lateralWeight, std::fmin(c->moveCost, 1.0f));
    EXPECT_EQ(car->aiState.third, K->handle);
    EXPECT_EQ(int8_t(car->aiState.spare), c->side);
    EXPECT_TRUE(car->aiState.flags & 0x20u);
    // The lane past the car lies clear of its window, which holds the line.
    uint32_t count;
    const AIBObstacle *o = AIBLaneObstacles(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_TRUE(o[0].outer[0] < 0.0f && o[0].outer[1] > 0.0f);
    EXPECT_TRUE(c->target < o[0].outer[0] || c->target > o[0].outer[1]);
    const AIBLaneRecord *free = LaneOnSide(0);
    ASSERT_NE(free, nullptr);
    EXPECT_TRUE(free->flags & (LANE_BLOCKED | LANE_BLOCKED_LATER));
    EXPECT_EQ(free->blockingCar, K->handle);
}

TEST_F(AIBLane, TheFreeLaneGivesAResultOnlyWhenBlocked)
{
    // A corridor 0.2 either side of the line leaves no lane past a car on
    // the line. This car, 0.15 above its line, gets back to it in 0.18 s:
    // the free lane gives a result (target 0) only when a car on the line is
    // reached by then, not when one is reached later.
    struct Case {
        const char *what;
        double ahead;
        bool given;
    };
    const Case cases[] = {
        {"a car on the line reached in 0.15 s", 88000.0, true},
        {"a car on the line reached in 1.5 s", 450000.0, false},
    };
    for (const Case &c : cases) {
        const double line = LineAt(kStraight + c.ahead);
        CarRecord *car = Car(0, 2, kStraight, line + 0.15, 180.0f);
        Car(1, 2, kStraight + c.ahead, line, 120.0f);
        Picture();
        BehaviourNode *n = Node(car);
        Corridor(car, line, 0.2f);
        Run(n, car, false);
        const AIBLaneRecord *ch = Chosen();
        ASSERT_NE(ch, nullptr) << c.what;
        ASSERT_EQ(ch->car, QK_NO_OBJECT) << c.what;
        EXPECT_EQ((ch->flags & LANE_BLOCKED) != 0, c.given) << c.what;
        EXPECT_EQ((n->flags & BN_LATERAL_VALID) != 0, c.given) << c.what;
        if (c.given) {
            EXPECT_EQ(n->lateralTarget, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(n->lateralWeight, 0.01f);
        }
        Reset();
    }
}

TEST_F(AIBLane, ABlockWithinHalfASecondHandsFullPriorityToThePathFollow)
{
    // The corridor closes both sides of the slower car just ahead: only the
    // free lane is left, and it runs into that car within 0.5 s.
    const double line = LineAt(kStraight + 90000.0);
    CarRecord *car = Car(0, 2, kStraight, line, 180.0f);
    CarRecord *K = Car(1, 2, kStraight + 90000.0, line + 0.02, 120.0f);
    Picture();
    BehaviourNode *n = Node(car);
    Corridor(car, line, 0.05f);
    Run(n, car, false);
    uint32_t count;
    const AIBObstacle *o = AIBLaneObstacles(&count);
    ASSERT_EQ(count, 1u);
    ASSERT_LE(o[0].time, 0.5f);
    EXPECT_EQ(o[0].lowLane, -1);
    EXPECT_EQ(o[0].highLane, -1);
    const AIBLaneRecord *c = Chosen();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->car, QK_NO_OBJECT);
    EXPECT_FLOAT_EQ(car->aiState.field3, 1.0f);
    EXPECT_TRUE(car->aiState.flags & 0x08u);
    EXPECT_EQ(car->aiState.second, K->handle);
    // K lies above this car and has no lane below it: the path follow is
    // told to brake for it whatever its window says.
    EXPECT_TRUE(car->aiState.flags & 0x100000u);
}

TEST_F(AIBLane, ThePathFollowBrakesForTheCarBeingPassedOnlyWhenThereIsNoWayPast)
{
    auto pathFollow = [](CarRecord *car) {
        BehaviourNode *p = AIBAddBehaviour(&car->aiState, BT_PATH_FOLLOW, 2, 0.35f);
        p->params[0] = 8, p->params[1] = 12, p->params[2] = std::bit_cast<uint32_t>(1.0f);
        p->speedTarget = p->speedWeight = 0.0f;
        gBehaviourRoutines[BT_PATH_FOLLOW](p, &car->aiState);
        return p;
    };
    {
        // Already in the lane past the slower car: it is not in the path.
        const double line = LineAt(kStraight + 150000.0);
        CarRecord *car = Car(0, 2, kStraight, line + 0.35, 180.0f);
        Car(1, 2, kStraight + 150000.0, line, 150.0f);
        Picture();
        Run(Node(car), car);
        EXPECT_FALSE(car->aiState.flags & 0x100000u);
        EXPECT_FALSE(pathFollow(car)->flags & BN_SPEED_VALID);
        Reset();
    }
    {
        // No lane past it (the corridor shuts both sides): the lane choice
        // names it, and the path follow matches its speed.
        const double line = LineAt(kStraight + 90000.0);
        CarRecord *car = Car(0, 2, kStraight, line, 180.0f);
        CarRecord *K = Car(1, 2, kStraight + 90000.0, line + 0.02, 120.0f);
        Picture();
        BehaviourNode *n = Node(car);
        Corridor(car, line, 0.05f);
        Run(n, car, false);
        ASSERT_TRUE(car->aiState.flags & 0x100000u);
        ASSERT_EQ(car->aiState.second, K->handle);
        const BehaviourNode *p = pathFollow(car);
        EXPECT_TRUE(p->flags & BN_SPEED_VALID);
        EXPECT_NEAR(p->speedTarget, K->speed - 178.778f, 0.01f);  // within its margin: 2 mph less
    }
}

TEST_F(AIBLane, BelowSixtyMphTheLaneKeptFromTheLastThinkWinsATie)
{
    // A service vehicle (which pays nothing for passing on a car's high
    // side) behind a slower car nearly straight ahead: where its two lanes
    // come within w19 (10) of each other, the lane kept from the last think
    // wins below 60 mph, and the cheaper one above.
    for (float mph : {50.0f, 70.0f}) {
        bool found = false;
        for (double k = -0.30; k <= -0.10 && !found; k += 0.002) {
            CarRecord *car = Car(0, 2, kStraight, -0.2, mph);
            car->teamIndex = 2;
            Car(1, 2, kStraight + 60000.0, k, mph - 40.0f);
            Picture();
            BehaviourNode *n = Node(car);
            Run(n, car);
            const AIBLaneRecord *first = Chosen(), *low = LaneOnSide(-1), *high = LaneOnSide(1);
            if (first && low && high && first->side != 0) {
                const AIBLaneRecord *other = first == low ? high : low;
                const float cheaper = other->score - first->score;
                if (cheaper > 0.5f && cheaper < 9.5f && other->score < 50.0f) {
                    found = true;
                    const int8_t otherSide = other->side, firstSide = first->side;
                    car->aiState.flags |= 0x20;
                    car->aiState.third = other->car;
                    car->aiState.spare = uint8_t(otherSide);
                    Run(n, car);
                    EXPECT_EQ(Chosen()->side, mph < 60.0f ? otherSide : firstSide) << mph << " at " << k;
                    // Without the kept lane's mark the cheaper one wins.
                    car->aiState.flags &= ~0x20u;
                    Run(n, car);
                    EXPECT_EQ(Chosen()->side, firstSide) << mph;
                }
            }
            Reset();
        }
        ASSERT_TRUE(found) << "two lanes within 10 of each other at " << mph << " mph";
    }
}

TEST_F(AIBLane, AnIncidentCarClosesTheSideTheIncidentBlocks)
{
    // The incident car stopped ahead (mode 9); the incident blocks its low
    // side (1) or its high side (0): the obstacle is marked 0x04, that side
    // has no lane, and a limit of kind 0x10 or 0x20 shuts it off.
    struct Case {
        uint32_t blocked;
        int missing;
        uint32_t kind;
    };
    for (const Case c : {Case{1, -1, BOUNDS_LIMIT_LOW}, Case{0, 1, BOUNDS_LIMIT_HIGH}}) {
        const double line = LineAt(kStraight + 300000.0);
        CarRecord *car = Car(0, 2, kStraight, line, 150.0f);
        CarRecord *K = Car(1, 2, kStraight + 300000.0, line, 10.0f);
        Picture();
        K->aiState.mode = 9;
        gIncidentActive = 1;
        gIncidentCar = K->handle;
        // The incident car stopped and its wait over: the side it blocks is
        // the one kept.
        K->forwardSpeed = 0.0f;
        gSafetyCars.flags = uint8_t(SC_WAIT_OVER | (c.blocked ? SC_BLOCKED : 0));
        BehaviourNode *n = Node(car);
        Run(n, car);
        uint32_t count;
        const AIBObstacle *o = AIBLaneObstacles(&count);
        ASSERT_EQ(count, 1u) << c.blocked;
        EXPECT_TRUE(o[0].kind & OBST_INCIDENT) << c.blocked;
        EXPECT_EQ(c.missing < 0 ? o[0].lowLane : o[0].highLane, -1) << c.blocked;
        EXPECT_EQ(LaneOnSide(c.missing), nullptr) << c.blocked;
        LateralBound lo{}, hi{};
        const uint32_t kinds = AISupportBoundsQuery(&car->aiState.bounds, BOUNDS_LIMIT_LOW | BOUNDS_LIMIT_HIGH, &lo, &hi);
        EXPECT_TRUE(kinds & c.kind) << c.blocked;
        const LateralBound &b = c.kind == BOUNDS_LIMIT_LOW ? lo : hi;
        EXPECT_EQ(b.car, K->handle);
        EXPECT_EQ(b.kindByte & 0xFFu, 3u);
        gSafetyCars.flags = 0;
        Reset();
    }
}

TEST_F(AIBLane, IncidentMarginsTable)
{
    // Around the pace car (team 0) the margin doubles away from an incident;
    // around the incident car it widens by the side mode; otherwise the base.
    struct Case {
        const char *what;
        uint32_t otherTeam;
        bool incident;
        uint32_t sideMode;
        float low, high;
    };
    const Case cases[] = {
        {"the pace car, no incident", 0, false, 2, 2000.0f, 2000.0f},
        {"a field car", 21, false, 2, 1000.0f, 1000.0f},
        {"the incident car, side mode 2", 21, true, 2, 4600.0f, 4600.0f},
        {"the incident car, another mode", 21, true, 3, 1000.0f, 1000.0f},
    };
    for (const Case &c : cases) {
        CarRecord *a = Car(0, 2, kStraight, 0.0, 150.0f);
        CarRecord *b = Car(1, 2, kStraight + 100000.0, 0.0, 150.0f);
        b->teamIndex = c.otherTeam;
        Picture();
        if (c.incident) gIncidentActive = 1, gIncidentCar = b->handle;
        float lo, hi;
        AIBIncidentMargin(a, b, 1000.0f, c.sideMode, &lo, &hi);
        EXPECT_FLOAT_EQ(lo, c.low) << c.what;
        EXPECT_FLOAT_EQ(hi, c.high) << c.what;
        Reset();
    }
}

TEST_F(AIBLane, LaneCostKeepsTheFactorOfOnePointThreeFive)
{
    CarRecord *car = Car(0, 2, kStraight, 0.0, 50.0f);
    Picture();
    AIBLaneRecord lane{};
    lane.lateral = Vars(car).carLateral + 0.3f;
    lane.time = 1.0f;
    // At 50 mph the speed term vanishes: 1.35 x 0.3 / 1.0.
    EXPECT_NEAR(AIBLaneCost(&car->aiState, &lane), 1.35f * 0.3f, 1e-3f);
    lane.time = 0.1f;  // soon: the move as a distance over 8000
    EXPECT_NEAR(AIBLaneCost(&car->aiState, &lane), 0.3f * 75000.0f / 8000.0f > 2.5f ? 2.5f : 0.3f * 75000.0f / 8000.0f,
                1e-3f);
}

}  // namespace
