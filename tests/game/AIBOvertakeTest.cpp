// The overtaking and following planner on cars placed on the demo oval's
// straight: which cars it looks at, the side candidates, the bounds the cars
// alongside set, the clamped target and the following speed.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIBOvertake.h"
#include "game/ai/AIDecision.h"
#include "game/cars/CarOps.h"

#include <gtest/gtest.h>

namespace {

constexpr float kMph = 89.3889f;
constexpr double kStraight = 200000.0;
constexpr float kScale = 2.0f / 150000.0f;  // lateral per length on the lap

class AIBOvertake : public AIBFixture {
protected:
    static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
    // The planner's node with base margin 4000 and follow distances 8000 and 20000.
    BehaviourNode *Node(CarRecord *car, float margin = 4000.0f)
    {
        BehaviourNode *n = AIBAddBehaviour(&car->aiState, BT_OVERTAKE, 3, 0.9f);
        n->params[0] = F(margin), n->params[1] = F(8000.0f), n->params[2] = F(20000.0f), n->params[3] = F(8000.0f);
        return n;
    }
    static void Run(BehaviourNode *n, CarRecord *car)
    {
        n->lateralTarget = n->speedTarget = n->lateralWeight = n->speedWeight = n->placement = 0.0f;
        AISupportBoundsClear(&car->aiState.bounds);
        gBehaviourRoutines[BT_OVERTAKE](n, &car->aiState);
    }
    // Free to race (the threshold test true) or held to a following speed.
    static void FreeToRace(CarRecord *car, bool free)
    {
        float *f = car->aiState.decision.factors;
        f[AID_ALONGSIDE] = free ? 0.0f : 1.0f;
        f[AID_COMPOSURE] = 1.0f;
        f[AID_PACE] = 1.0f;
    }
    static uint32_t Bounds(const CarRecord *car, LateralBound *lo, LateralBound *hi)
    {
        return AISupportBoundsQuery(&car->aiState.bounds, BOUNDS_TARGET_LOW | BOUNDS_TARGET_HIGH | BOUNDS_LIMIT_LOW |
                                                              BOUNDS_LIMIT_HIGH,
                                    lo, hi);
    }
};

TEST_F(AIBOvertake, NothingInRangeGivesNoResultButThePlacement)
{
    struct Case {
        const char *what;
        double ahead;  // 0: alone
    };
    for (const Case c : {Case{"alone", 0.0}, Case{"a car 12 m ahead", 120000.0}, Case{"a car 12 m behind", -120000.0}}) {
        CarRecord *car = Car(0, 2, kStraight, 0.0, 150.0f);
        if (c.ahead != 0.0) Car(1, 2, kStraight + c.ahead, 0.0, 150.0f);
        Picture();
        FreeToRace(car, true);
        BehaviourNode *n = Node(car);
        Run(n, car);
        EXPECT_EQ(n->flags & 3u, 0u) << c.what;
        EXPECT_EQ(n->placement, 1.0f) << c.what;
        EXPECT_EQ(AISupportBoundsFlags(&car->aiState.bounds), 0u) << c.what;
        Reset();
    }
}

TEST_F(AIBOvertake, AtMostFourCarsAheadAreLookedAt)
{
    // Cars far across the road give nothing but count; a car just ahead, a
    // third of a car's width across, gives a candidate only while it is
    // among the first four.
    for (int far = 2; far <= 4; far++) {
        CarRecord *car = Car(0, 2, kStraight, -0.6, 150.0f);
        for (int i = 0; i < far; i++) Car(1 + i, 2, kStraight + 5000.0 + 5000.0 * i, 0.9, 150.0f);
        CarRecord *ahead = Car(1 + far, 2, kStraight + 40000.0, -0.4, 150.0f);
        Picture();
        FreeToRace(car, true);
        Run(Node(car), car);
        const bool seen = AIBOvertakeCandidate(0)->car == ahead->handle || AIBOvertakeCandidate(1)->car == ahead->handle;
        EXPECT_EQ(seen, far < 4) << far << " cars across the road first";
        Reset();
    }
}

TEST_F(AIBOvertake, CarsAlongsideBoundTheCarAndTheTargetStaysWithinThem)
{
    // One car below and one above, level with this car. Each bounds it at its
    // edge plus the pass offset: kinds 0x01 below and 0x02 above.
    CarRecord *car = Car(0, 2, kStraight, 0.0, 150.0f);
    CarRecord *below = Car(1, 2, kStraight + 10000.0, -0.45, 150.0f);
    CarRecord *above = Car(2, 2, kStraight + 12000.0, 0.45, 150.0f);
    Picture();
    FreeToRace(car, true);
    BehaviourNode *n = Node(car);
    Run(n, car);
    LateralBound lo{}, hi{};
    const uint32_t kinds = Bounds(car, &lo, &hi);
    EXPECT_EQ(kinds, 0x03u);
    EXPECT_EQ(lo.car, below->handle);
    EXPECT_EQ(hi.car, above->handle);
    EXPECT_EQ(lo.kindByte & 0xFFu, 1u);
    // The limit lies at the other car's edge plus half its overlap, this
    // car's half width and the margin.
    const float nBelow = (0.5f * CarOverlapAlong(car->handle, below->handle) + 9000.0f + 4000.0f) * kScale;
    EXPECT_NEAR(lo.lateral, Vars(below).carLateral + nBelow, 0.01f);
    const float nAbove = (0.5f * CarOverlapAlong(car->handle, above->handle) + 9000.0f + 4000.0f) * kScale;
    EXPECT_NEAR(hi.lateral, Vars(above).carLateral - nAbove, 0.01f);
    ASSERT_LT(lo.lateral, hi.lateral);
    if (n->flags & BN_LATERAL_VALID) {
        const float target = Vars(car).lineLateral + n->lateralTarget;
        EXPECT_GE(target, lo.lateral - 1e-5f);
        EXPECT_LE(target, hi.lateral + 1e-5f);
    }
    EXPECT_EQ(n->placement, 1.0f);
}

TEST_F(AIBOvertake, ASqueezedCarIsPressedNoFurtherThanItCanGiveWay)
{
    // The other car is held at its own limit (merge mark 0x40000000 with a
    // lower limit of kind 0x10, or 0x80000000 with an upper one of 0x20) that
    // lies 0.6 the far side of it: it cannot give way, and this car's limit
    // (kind 0x10 or 0x20) moves by those 0.6 less the clearance past the
    // margin, when that is tighter than the plain limit at its edge.
    struct Case {
        const char *what;
        double other;
        uint32_t mark, kind, plainKind;
    };
    const Case cases[] = {
        {"below", -0.3, BOUNDS_MARK_RAISED, BOUNDS_LIMIT_LOW, BOUNDS_TARGET_LOW},
        {"above", 0.3, BOUNDS_MARK_LOWERED, BOUNDS_LIMIT_HIGH, BOUNDS_TARGET_HIGH},
    };
    for (const Case &c : cases) {
        const bool below = c.other < 0.0;
        CarRecord *car = Car(0, 2, kStraight, 0.0, 150.0f);
        CarRecord *K = Car(1, 2, kStraight + 10000.0, c.other, 150.0f);
        Picture();
        FreeToRace(car, true);
        BehaviourNode *n = Node(car);
        Run(n, car);
        LateralBound lo{}, hi{};
        ASSERT_EQ(Bounds(car, &lo, &hi), c.plainKind) << c.what;
        const float plain = below ? lo.lateral : hi.lateral;

        const float k = Vars(K).carLateral;
        AISupportBoundsAdd(&K->aiState.bounds, c.kind, below ? k + 0.6f : k - 0.6f, QK_NO_OBJECT, 1);
        AISupportBoundsSetFlags(&K->aiState.bounds, c.mark);
        Run(n, car);
        EXPECT_EQ(Bounds(car, &lo, &hi), c.kind) << c.what;
        const float x = Vars(car).carLateral;
        const float cs = CarSideClearance(car->handle, K->handle, 0.04f) * kScale, ms = 4000.0f * kScale;
        const float squeeze = below ? x + 0.6f - (cs - ms) : x - 0.6f + (cs - ms);
        ASSERT_TRUE(below ? squeeze > plain : squeeze < plain) << c.what;
        EXPECT_NEAR(below ? lo.lateral : hi.lateral, squeeze, 2e-3f) << c.what;
        Reset();
    }
}

TEST_F(AIBOvertake, AFasterCarBehindAnotherOffersASideAndAFollowingSpeedOnlyWhenHeld)
{
    // 30 mph faster, 5 m behind and a third of a car's width across: a pass
    // offset to one side; the following speed only when the car is not free
    // to race.
    for (bool free : {false, true}) {
        CarRecord *car = Car(0, 2, kStraight, -0.2, 180.0f);
        CarRecord *K = Car(1, 2, kStraight + 50000.0, 0.0, 150.0f);
        Picture();
        FreeToRace(car, free);
        BehaviourNode *n = Node(car);
        Run(n, car);
        EXPECT_TRUE(n->flags & BN_LATERAL_VALID) << free;
        const AIBSideCandidate *a = AIBOvertakeCandidate(0), *b = AIBOvertakeCandidate(1);
        EXPECT_TRUE(a->car == K->handle || b->car == K->handle);
        EXPECT_GT(n->lateralWeight, 0.0f);
        EXPECT_EQ((n->flags & BN_SPEED_VALID) != 0, !free) << free;
        if (!free) {
            // Slower than this car by its closing speed and 2 mph.
            const float w = AIBClosingSpeed(car, K) + 178.778f;
            EXPECT_NEAR(n->speedTarget, car->speed - w, 1.0f);
            EXPECT_GT(n->speedWeight, 0.1f);
            EXPECT_LE(n->speedWeight, 1.0f);
        }
        Reset();
    }
}

TEST_F(AIBOvertake, AQueuedCarDropsWeakCandidates)
{
    // A car ahead near the end of the look-ahead gives a candidate of small
    // weight; a car queued in the formation ignores it.
    for (bool queued : {false, true}) {
        CarRecord *car = Car(0, 2, kStraight, -0.2, 150.0f);
        CarRecord *K = Car(1, 2, kStraight + 55000.0, 0.0, 150.0f);
        Picture();
        FreeToRace(car, true);
        if (queued) CarSetFlags(car->handle, 0x80000), AIBFormationInsertBehind(car->handle, AIBFormationGetTail());
        BehaviourNode *n = Node(car);
        Run(n, car);
        const AIBSideCandidate *a = AIBOvertakeCandidate(0), *b = AIBOvertakeCandidate(1);
        const AIBSideCandidate *c = a->car == K->handle ? a : b;
        if (!queued) {
            ASSERT_EQ(c->car, K->handle);
            EXPECT_GT(c->weight, 0.0f);
            EXPECT_LE(c->weight, 0.2f);
        } else {
            EXPECT_EQ(a->kind | b->kind, 0u);
            EXPECT_FALSE(n->flags & BN_LATERAL_VALID);
        }
        AIBFormationClear();
        Reset();
    }
}

TEST_F(AIBOvertake, AZeroMarginGivesFiniteWeights)
{
    CarRecord *car = Car(0, 2, kStraight, -0.2, 180.0f);
    Car(1, 2, kStraight + 50000.0, 0.0, 150.0f);
    Picture();
    FreeToRace(car, true);
    BehaviourNode *n = Node(car, 0.0f);
    Run(n, car);
    EXPECT_TRUE(std::isfinite(n->lateralWeight));
    EXPECT_TRUE(std::isfinite(n->lateralTarget));
}

}  // namespace
