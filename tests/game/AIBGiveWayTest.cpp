// Giving way to a car closing from behind and stopping at a target point, on
// cars placed on the demo oval: the flag-byte variants, the urgency's ends,
// the target windows across the line, the braking speed and the box curve.
#include "tests/game/AIBFixture.h"

#include "game/ai/AIBGiveWay.h"
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIModes.h"
#include "game/track/TrackAI.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr float kMph = 89.3889f;
constexpr double kStraight = 600000.0;

class AIBGiveWay : public AIBFixture {
protected:
    static uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
    BehaviourNode *Yield(CarRecord *car, uint32_t byte0, float D0, float vmin, uint32_t range = 0)
    {
        BehaviourNode *n = AIBAddBehaviour(&car->aiState, BT_YIELD_BEHIND, 3, 0.4f);
        n->params[0] = byte0, n->params[1] = F(D0), n->params[2] = F(vmin), n->params[3] = range;
        return n;
    }
    static void Run(BehaviourNode *n, CarRecord *car)
    {
        n->lateralTarget = n->speedTarget = n->lateralWeight = n->speedWeight = n->placement = 0.0f;
        gBehaviourRoutines[n->type](n, &car->aiState);
    }
};

TEST_F(AIBGiveWay, UrgencySlowsTheCarFromFullAtHalfASecondToNoneAtSix)
{
    // K closes at 20 mph (89388.9 units a second); u = 1 - (s - 0.5) x
    // 0.18181819 at s seconds to contact; speed (0.6 + 0.4 (1 - u)) x speed.
    struct Case {
        double seconds;
        bool gives;
        float u;
    };
    for (const Case c : {Case{2.0, true, 1.0f - 1.5f * 0.18181819f}, Case{0.3, true, 1.0f}, Case{6.05, false, 0.0f}}) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 150.0f);
        CarRecord *K = Car(1, 2, kStraight - c.seconds * 20.0 * 89.3889 * 50.0, -0.5, 170.0f);
        Picture();
        BehaviourNode *n = Yield(car, YIELD_SPEED, 2600000.0f, 5.0f * kMph);
        Run(n, car);
        const float g = AIBDistanceAhead(K, car), v = AIBClosingSpeed(K, car);
        ASSERT_NEAR(g / (v * 50.0f), float(c.seconds), 0.02f);
        EXPECT_EQ((n->flags & BN_SPEED_VALID) != 0, c.gives) << c.seconds;
        if (c.gives) {
            EXPECT_NEAR(n->speedWeight, c.u, 0.01f) << c.seconds;
            EXPECT_NEAR(n->speedTarget, (0.6f + 0.4f * (1.0f - c.u)) * car->forwardSpeed, 5.0f) << c.seconds;
        }
        EXPECT_EQ(n->placement, 1.0f);
        Reset();
    }
}

TEST_F(AIBGiveWay, ACarClosingAtExactlyTheMinimumCounts)
{
    for (float above : {0.0f, 1.0f}) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 150.0f);
        CarRecord *K = Car(1, 2, kStraight - 100000.0, -0.5, 170.0f);
        Picture();
        const float v = AIBClosingSpeed(K, car);
        BehaviourNode *n = Yield(car, YIELD_SPEED, 2600000.0f, v + above);
        Run(n, car);
        EXPECT_EQ((n->flags & BN_SPEED_VALID) != 0, above == 0.0f) << above;
        Reset();
    }
}

TEST_F(AIBGiveWay, FlagByteVariants)
{
    // K 1 s behind, 20 mph faster.
    struct Case {
        const char *what;
        uint8_t flags;
        uint32_t kTeam;     // 21 a field car, 2 a service car
        uint8_t kMode;      // this car is in mode 0
        double offset;      // this car's lateral less its line's
        uint8_t result;     // the result bits
    };
    const Case cases[] = {
        {"speed", 0x01, 21, 0, 0.0, BN_SPEED_VALID},
        {"lateral, near the line: nothing", 0x10, 21, 0, 0.3, 0},
        {"lateral, far off the line: held there", 0x10, 21, 0, 1.6, BN_LATERAL_VALID},
        {"a service car is passed over", 0x01, 2, 0, 0.0, 0},
        {"a service car counts with 0x02", 0x03, 2, 0, 0.0, BN_SPEED_VALID},
        {"another mode is passed over with 0x20", 0x21, 21, 7, 0.0, 0},
        {"the same mode counts with 0x20", 0x21, 21, 0, 0.0, BN_SPEED_VALID},
        {"away from the pit exits with 0x40", 0x41, 21, 0, 0.0, 0},
    };
    for (const Case &c : cases) {
        CarRecord *probe = Car(0, 2, kStraight, 0.0, 150.0f);
        Picture();
        const double line = Vars(probe).lineLateral;
        Reset();
        CarRecord *car = Car(0, 2, kStraight, line + c.offset, 150.0f);
        CarRecord *K = Car(1, 2, kStraight - 89388.9, line + c.offset, 170.0f);
        K->teamIndex = c.kTeam;
        K->aiState.mode = c.kMode;
        Picture();
        BehaviourNode *n = Yield(car, c.flags, 2600000.0f, 5.0f * kMph);
        Run(n, car);
        EXPECT_EQ(n->flags & 3u, c.result) << c.what;
        if (n->flags & BN_LATERAL_VALID) {
            EXPECT_NEAR(n->lateralTarget, Vars(car).carLateral - Vars(car).lineLateral, 1e-5f) << c.what;
            // Level with K: 0.5 x min((1 + 1) x u, 1) + 0.2, u about 0.9.
            EXPECT_NEAR(n->lateralWeight, 0.7f, 1e-3f) << c.what;
        }
        EXPECT_TRUE(n->flags & BN_ACTIVE) << c.what;
        Reset();
    }
}

TEST_F(AIBGiveWay, OutsideItsNodeRangeAServiceLegSlowsToSevenTenths)
{
    // Flags 0x85 (speed, a line change when clear, a node range): outside
    // the range, 0.7 x speed at weight 1; inside, the urgency rule.
    for (bool inside : {false, true}) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 150.0f);
        Car(1, 2, kStraight - 89388.9, -0.5, 170.0f);
        Picture();
        const uint32_t range = inside ? uint32_t(TrackAIWrapNode(car->trackNode, -5)) |
                                            uint32_t(TrackAIWrapNode(car->trackNode, 5)) << 16
                                      : uint32_t(TrackAIWrapNode(car->trackNode, 10)) |
                                            uint32_t(TrackAIWrapNode(car->trackNode, 20)) << 16;
        BehaviourNode *n = Yield(car, 0x85, 2600000.0f, 5.0f * kMph, range);
        Run(n, car);
        ASSERT_TRUE(n->flags & BN_SPEED_VALID);
        if (!inside) {
            EXPECT_FLOAT_EQ(n->speedTarget, 0.7f * car->forwardSpeed);
            EXPECT_FLOAT_EQ(n->speedWeight, 1.0f);
        } else {
            EXPECT_LT(n->speedWeight, 1.0f);
        }
        Reset();
    }
}

TEST_F(AIBGiveWay, ThePaceCarsNodeTakesTheCentreLineAndSwitchesItselfOff)
{
    // Flags 0x0C: nobody behind needs room. The field's car (team 0) takes
    // line 6 once, the bit 0x04 goes and the node goes inactive.
    CarRecord *car = Car(0, 2, kStraight, -0.5, 100.0f);
    car->teamIndex = 0;
    Picture();
    BehaviourNode *n = Yield(car, 0x0C | 6u << 8, 2000000.0f, 5.0f * kMph);
    Run(n, car);
    EXPECT_EQ(n->flags & 3u, 0u);
    EXPECT_EQ(car->aiState.line, 6);
    EXPECT_EQ(n->params[0] & 0xFFu, 0x08u);
    EXPECT_EQ(n->params[0] >> 8 & 0xFFu, 6u) << "the second byte stays";
    EXPECT_FALSE(n->flags & BN_ACTIVE);
}

TEST_F(AIBGiveWay, AwayFromThePitExitsNoLineChanges)
{
    CarRecord *car = Car(0, 2, kStraight, -0.5, 100.0f);
    Picture();
    BehaviourNode *n = Yield(car, 0x4C, 2000000.0f, 5.0f * kMph);
    Run(n, car);
    EXPECT_EQ(car->aiState.line, 2);
    EXPECT_EQ(n->params[0] & 0xFFu, 0x4Cu);
    EXPECT_TRUE(n->flags & BN_ACTIVE);
}

// ------------------------------------------------------------------ target stop

class AIBTargetStop : public AIBGiveWay {
protected:
    static uint32_t Bytes(uint8_t flags, uint8_t mph, uint8_t blend, uint8_t brake)
    {
        return uint32_t(flags) | uint32_t(mph) << 8 | uint32_t(blend) << 16 | uint32_t(brake) << 24;
    }
    BehaviourNode *Stop(CarRecord *car, uint32_t bytes, float T, float lateral, uint32_t p3 = 0)
    {
        BehaviourNode *n = AIBAddBehaviour(&car->aiState, BT_TARGET_STOP, 3, 0.3f);
        n->params[0] = bytes, n->params[1] = F(T), n->params[2] = F(lateral), n->params[3] = p3;
        car->aiState.slots[AIB_SLOT_PIT_BOX] = n;
        return n;
    }
    static float Wrap(float f) { return f - std::floor(f); }
    // Metres as a lap fraction on the lap.
    static float Metres(float m) { return m * 10000.0f * gTrackInvLength; }
};

TEST_F(AIBTargetStop, ABlendWindowAcrossTheLineComparesTheNextLap)
{
    // The car 0.4 % of a lap before the line; the target 50 m past it with a
    // 150 m blend: the window wraps, the car is inside it and blends from its
    // own offset towards the target lateral.
    const double before = 0.004 * gTrackLength;
    CarRecord *probe = Car(0, 2, 0.0, -0.5, 100.0f);
    Picture();
    const double startDistance = -probe->lapFraction * gTrackLength;  // lap fraction 0
    Reset();
    CarRecord *car = Car(0, 2, startDistance - before + (startDistance < before ? gTrackLength : 0.0), -0.3, 60.0f);
    Picture();
    const float f = car->lapFraction;
    ASSERT_GT(f, 0.99f);
    const float T = Metres(50.0f);
    BehaviourNode *n = Stop(car, Bytes(STOP_APPROACH, 255, 150, 200), T, 0.2f);
    Run(n, car);
    ASSERT_TRUE(n->flags & BN_LATERAL_VALID);
    EXPECT_TRUE(n->params[0] & STOP_STARTED);
    const float p3 = std::bit_cast<float>(n->params[3]);
    EXPECT_NEAR(p3, Vars(car).carLateral -
                        TrackAILineLateral(car->trackNode, car->route, car->aiState.line, car->trackFraction),
                1e-5f);
    const float into = (f - 1.0f) - (T - Metres(150.0f));
    EXPECT_NEAR(n->lateralTarget, (p3 - 0.2f) * (1.0f - into / Metres(150.0f)) + 0.2f, 1e-3f);
    EXPECT_FALSE(n->flags & BN_SPEED_VALID) << "approach byte 255: never a speed";
    // Past the target the approach is complete.
    n->params[1] = F(Wrap(f - Metres(1.0f)));
    Run(n, car);
    EXPECT_TRUE(n->params[0] & STOP_COMPLETE);
}

TEST_F(AIBTargetStop, BrakingTowardsTheApproachSpeedOnlyWithASpeedByte)
{
    // 100 mph, 40 m before the blend of 10 m with 50 m of braking: inside
    // the braking stretch (flag 0x04); with an approach speed the weight
    // rises from 0.5 towards 1 over the moved braking start.
    for (uint8_t mph : {uint8_t(255), uint8_t(20)}) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 100.0f);
        Picture();
        const float T = Wrap(car->lapFraction + Metres(50.0f));
        BehaviourNode *n = Stop(car, Bytes(STOP_APPROACH, mph, 10, 50), T, 0.0f);
        Run(n, car);
        EXPECT_TRUE(n->params[0] & STOP_BRAKING) << int(mph);
        EXPECT_FALSE(n->flags & BN_LATERAL_VALID) << "before the blend";
        if (mph == 255) {
            EXPECT_FALSE(n->flags & BN_SPEED_VALID);
        } else {
            // g = 1 above 50 mph: the braking starts the full 50 m before the
            // blend, and the car is 10 m into it: 0.5 + 0.5 x 10 / 50.
            ASSERT_TRUE(n->flags & BN_SPEED_VALID);
            EXPECT_FLOAT_EQ(n->speedTarget, 20.0f * kMph);
            EXPECT_NEAR(n->speedWeight, 0.6f, 0.01f);
        }
        Reset();
    }
}

TEST_F(AIBTargetStop, ThePitApproachCurveAlwaysFinishes)
{
    // Mode 7's curve to the box: the rate of the curve parameter falls as
    // its end nears but never below 0.0001, and is left alone at its end.
    CarRecord *car = Car(0, 2, kStraight, -0.5, 50.0f);
    car->aiState.mode = 7;
    car->pitBox = 3;
    Picture();
    Stop(car, 0, 0.0f, 0.0f);
    AIBSetPitStopTarget(car);
    BehaviourNode *n = car->aiState.slots[AIB_SLOT_PIT_BOX];
    ASSERT_EQ(n->params[0] & 0xFFu, 0x41u);
    // Move the target so that the car is inside the blend window now.
    n->params[1] = F(Wrap(car->lapFraction + Metres(5.0f)));
    Run(n, car);
    ASSERT_TRUE(car->carriedFlags & CAR_CARRIED);
    ASSERT_TRUE(n->params[0] & STOP_STARTED);
    float last = car->carriedRate;
    int thinks = 0;
    while (car->carriedBlend < 1.0f && thinks < 200000) {
        car->carriedBlend = std::fmin(car->carriedBlend + car->carriedRate, 1.0f);  // as the car control follows it
        Run(n, car);
        ASSERT_TRUE(std::isfinite(car->carriedRate));
        ASSERT_GE(car->carriedRate, 0.0001f);
        ASSERT_LE(car->carriedRate, last);
        last = car->carriedRate;
        thinks++;
    }
    EXPECT_EQ(car->carriedBlend, 1.0f) << thinks;
    Run(n, car);
    EXPECT_TRUE(n->params[0] & STOP_COMPLETE);
    EXPECT_EQ(car->carriedRate, last) << "no longer reduced at its end";
}

TEST_F(AIBTargetStop, PitStopTargetFromTheBoxAndTheTuningBlock)
{
    struct Case {
        const char *what;
        uint8_t mode;
        uint32_t team;
        int8_t box;
        bool beforeInBox;  // a car in the box before this one, still in it
        uint32_t bytes;    // 0: no target
    };
    // Words 23 to 25: 10 mph, 50 m braking, 15 m blend; 26 to 28: 20, 25, 10.
    const Case cases[] = {
        {"mode 7", 7, 21, 4, false, Bytes(0x41, 10, 15, 50)},
        {"mode 7, the pace car brakes over 1.5 times", 7, 0, 4, false, Bytes(0x41, 10, 15, 75)},
        {"mode 8", 8, 21, 4, false, Bytes(0x02, 20, 10, 25)},
        {"mode 8 beside a car still in its box", 8, 21, 4, true, Bytes(0x42, 20, 10, 25)},
        {"mode 8, box 0 has no neighbour before it", 8, 21, 0, true, Bytes(0x02, 20, 10, 25)},
        {"a box the track lacks", 8, 21, 40, false, 0},
    };
    for (const Case &c : cases) {
        CarRecord *car = Car(0, 2, kStraight, -0.5, 50.0f);
        car->aiState.mode = c.mode;
        car->teamIndex = c.team;
        car->pitBox = c.box;
        CarRecord *other = Car(1, 2, kStraight + 300000.0, -0.5, 0.0f);
        other->pitBox = int8_t(c.box - 1);
        if (c.beforeInBox) other->procedure.flags |= 0x800000;
        Picture();
        BehaviourNode *n = Stop(car, 0xFFu, 0.5f, 0.5f);
        testing::internal::CaptureStderr();
        AIBSetPitStopTarget(car);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(n->params[0], c.bytes) << c.what;
        EXPECT_EQ(said.find("the track has no pit box " + std::to_string(c.box)) != std::string::npos, c.bytes == 0)
            << c.what << ": " << said;
        if (c.bytes) {
            const QKMatrix *box = GridPositionFind(1, c.box);
            ASSERT_NE(box, nullptr);
            TrackPosition at{-1, 0, 0.0f, 0};
            const QKVector p{box->m[3][0], box->m[3][1], box->m[3][2], 1.0f};
            ASSERT_EQ(TrackAIFindNode(&at, &p), 0);
            EXPECT_NEAR(std::bit_cast<float>(n->params[1]), TrackAIFromLapFraction(gFindFraction), 1e-5f) << c.what;
        }
        Reset();
    }
}

TEST_F(AIBTargetStop, ACarMovedThroughThePitModesGetsItsBoxAsTarget)
{
    // As the pit-lane procedure moves it: mode 2 heads for line 8, mode 6
    // runs the lane, mode 7 queues with an idle box node, mode 8 takes line
    // 7 and aims its box node at box 5's lap fraction, half way from the pit
    // line to the box, as a stop phase (0x02) of the tuned 20 mph.
    CarRecord *car = Car(0, 2, kStraight, -0.5, 120.0f);
    car->pitBox = 5;
    Picture();
    AIBState *s = &car->aiState;
    AIBSetMode(s, 2);
    EXPECT_EQ(s->line, 8);
    AIBSetMode(s, 6);
    EXPECT_EQ(s->slots[AIB_SLOT_PIT_BOX], nullptr);
    AIBSetMode(s, 7);
    ASSERT_NE(s->slots[AIB_SLOT_PIT_BOX], nullptr);
    EXPECT_FALSE(s->slots[AIB_SLOT_PIT_BOX]->flags & BN_ACTIVE);
    AIBSetMode(s, 8);
    EXPECT_EQ(s->line, 7);
    const BehaviourNode *n = s->slots[AIB_SLOT_PIT_BOX];
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, BT_TARGET_STOP);
    EXPECT_TRUE(n->flags & BN_ACTIVE);
    EXPECT_EQ(n->params[0], Bytes(0x02, 20, 10, 25));
    const QKMatrix *box = GridPositionFind(1, 5);
    ASSERT_NE(box, nullptr);
    TrackPosition at{-1, 0, 0.0f, 0};
    const QKVector p{box->m[3][0], box->m[3][1], box->m[3][2], 1.0f};
    ASSERT_EQ(TrackAIFindNode(&at, &p), 0);
    EXPECT_NEAR(std::bit_cast<float>(n->params[1]), TrackAIFromLapFraction(gFindFraction), 1e-5f);
    const float o = TrackAILateralOf(at.node, at.set, &p) - TrackAILineLateral(at.node, at.set, 7, at.fraction);
    EXPECT_NEAR(std::bit_cast<float>(n->params[2]), 0.5f * o, 1e-4f);
    AIBReset(s);
}

TEST_F(AIBTargetStop, TwentyPitBoxesLieInThePitLaneWithinReachOfThePitLine)
{
    // Each box of a 20-car field is on the pit lane's nodes, inside the lane,
    // in box order along it, at most half the lane's width from the "Pit Line".
    float last = -1.0f;
    for (int32_t box = 0; box < 20; box++) {
        const QKMatrix *m = GridPositionFind(1, box);
        ASSERT_NE(m, nullptr) << box;
        TrackPosition at{-1, -1, 0.0f, 0};
        const QKVector p{m->m[3][0], m->m[3][1], m->m[3][2], 1.0f};
        ASSERT_EQ(TrackAIFindNodeGlobal(&at, &p), 1) << box;
        EXPECT_EQ(at.set, 1) << box;
        const float lateral = TrackAILateralOf(at.node, at.set, &p);
        EXPECT_LT(std::fabs(lateral), 1.0f) << box;
        EXPECT_LE(std::fabs(lateral - TrackAILineLateral(at.node, at.set, 7, at.fraction)), 1.001f) << box;
        TrackPosition hint{-1, 0, 0.0f, 0};
        ASSERT_EQ(TrackAIFindNode(&hint, &p), 0) << box;
        const float f = TrackAIFromLapFraction(gFindFraction);
        if (last >= 0.0f) {
            EXPECT_GT(Wrap(f - last + 0.5f) - 0.5f, 0.0f) << box;
        }
        last = f;
    }
}

}  // namespace
