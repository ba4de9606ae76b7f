// AI car control on the demo oval: the control word's pedals, gear and
// buttons, the steering's memories, cut-offs and guards.
#include "tests/game/AIFieldFixture.h"

#include "game/race/RaceControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Race control's state as the AI reads it, without a race-control object.
static RaceControlData sRaceControl;
static void SetRaceState(uint32_t state)
{
    sRaceControl = RaceControlData{};
    sRaceControl.state = uint8_t(state);
    gRaceControl = &sRaceControl;
}

namespace {

uint32_t Throttle(uint32_t w) { return (w >> 10) & 31; }
uint32_t Brake(uint32_t w) { return (w >> 15) & 31; }
uint32_t Gear(uint32_t w) { return (w >> 20) & 7; }

class AIDriverTest : public AIFieldFixture {
protected:
    void TearDown() override
    {
        gRaceControl = nullptr;
        AIFieldFixture::TearDown();
    }
    // A car on racing line 0 at a distance and lateral, at a speed, with its
    // AI picture made and the merge's empty result.
    CarRecord *Car(double distance, double lateral, float speed)
    {
        CarRecord *r = Place(0, 0, distance, lateral, speed);
        AIVarsUpdate(nullptr);
        AIBThink(&r->aiState);
        return r;
    }
    // What the car tick makes of a word's pedals.
    static void Apply(CarRecord *r, uint32_t w)
    {
        r->throttle = float(Throttle(w)) / 31.0f;
        r->brake = float(Brake(w)) / 31.0f;
    }
    static TrackAINode *Node(int32_t n) { return const_cast<TrackAINode *>(TrackAIGetNode(n, 0)); }
};

TEST_F(AIDriverTest, WithoutANodeOrWithoutTheTracksAIWordTheWordIsNeutral)
{
    CarRecord *r = Car(200000.0, -0.2, 16000.0f);
    EXPECT_NE(AIDriverGetControls(r), 0x200000u);
    gAIVars[0].position.node = -1;
    EXPECT_EQ(AIDriverGetControls(r), 0x200000u);
    AIVarsUpdate(nullptr);
    const_cast<TrackAISection *>(gTrackAI)->aiWord = 0;
    EXPECT_EQ(AIDriverGetControls(r), 0x200000u);
}

TEST_F(AIDriverTest, TheSpeedErrorGivesThrottleOrBrakeByTheSpeedWeight)
{
    CarRecord *r = Car(200000.0, -0.2, 10000.0f);
    const float ref = AIBGetLineSpeed(&r->aiState);
    const float mph = 89.38889f;
    struct Case {
        float over;           // mph above the line speed
        float weight;         // merged speed weight, below 0: none merged
        uint32_t brake, throttle;  // after six calls
    } cases[] = {
        {10.0f, 1.0f, 31, 0},    // full brake demand
        {3.0f, 1.0f, 0, 0},      // too little to brake
        {4.5f, 1.0f, 15, 0},     // half way: q = 0.5
        {10.0f, 0.4f, 0, 0},     // a weak weight never brakes
        {10.0f, -1.0f, 0, 0},    // nothing merged: weight 0.2
        {-2.0f, -1.0f, 0, 12},   // 2 mph short: 0.4 of the throttle
        {-10.0f, -1.0f, 0, 31},
    };
    for (const Case &c : cases) {
        r->aiState.flags &= ~uint32_t(AIBF_SPEED_TARGET);
        if (c.weight >= 0.0f) {
            r->aiState.flags |= AIBF_SPEED_TARGET;
            r->aiState.speedTarget = 1.0e6f;
            r->aiState.speedWeight = c.weight;
        }
        r->forwardSpeed = r->speed = ref + c.over * mph;
        r->throttle = r->brake = 0.0f;
        uint32_t w = 0;
        for (int k = 0; k < 6; k++) Apply(r, w = AIDriverGetControls(r));
        EXPECT_EQ(Brake(w), c.brake) << c.over << " " << c.weight;
        EXPECT_EQ(Throttle(w), c.throttle) << c.over << " " << c.weight;
        EXPECT_EQ(Gear(w), 2u);
    }
}

TEST_F(AIDriverTest, BrakingBuildsByAFifthAndThrottleRisesBySkill)
{
    CarRecord *r = Car(200000.0, -0.2, 10000.0f);
    r->aiState.flags |= AIBF_SPEED_TARGET;
    r->aiState.speedTarget = 1.0e6f;
    r->aiState.speedWeight = 1.0f;
    r->forwardSpeed = AIBGetLineSpeed(&r->aiState) + 20.0f * 89.38889f;
    // 0.2 a call from what the word gave, truncated: full on the sixth.
    const uint32_t expected[] = {6, 12, 18, 24, 30, 31};
    for (uint32_t b : expected) {
        const uint32_t w = AIDriverGetControls(r);
        EXPECT_EQ(Brake(w), b);
        Apply(r, w);
    }
    // Full throttle asked: it comes up by lerp(0.2, 1, skill 0.8) = 0.84.
    r->forwardSpeed = 5000.0f;
    uint32_t w = AIDriverGetControls(r);
    EXPECT_EQ(Brake(w), 0u);
    EXPECT_EQ(Throttle(w), uint32_t(0.84f * 31.0f));
}

TEST_F(AIDriverTest, AWaitingCarNeverHasThrottleAndBrakesAtLeastTwelve)
{
    CarRecord *r = Car(200000.0, -0.2, 5000.0f);
    AIBSetWaitTimer(&r->aiState, 10);
    const uint32_t w = AIDriverGetControls(r);
    EXPECT_EQ(Throttle(w), 0u);
    EXPECT_EQ(Brake(w), 12u);
}

TEST_F(AIDriverTest, AParkedCarAsksForNeutralAndButtonTwentyThree)
{
    CarRecord *r = Car(200000.0, -0.2, 0.0f);
    r->aiState.mode = 9;
    const uint32_t w = AIDriverGetControls(r);
    EXPECT_EQ(Gear(w), 1u);
    EXPECT_TRUE(w & 0x800000u);
    EXPECT_GT(Throttle(w), 0u);
}

TEST_F(AIDriverTest, ACarThatDoesNotThinkKeepsItsGearAndHasNoThrottle)
{
    CarRecord *r = Car(200000.0, -0.2, 5000.0f);
    r->gear = 5;
    r->flags2 |= 0x80000000u;
    EXPECT_EQ(AIDriverGetControls(r), 5u << 20);
}

TEST_F(AIDriverTest, TheCurvatureMemoryFallsAtOnceAndClimbsSlowly)
{
    CarRecord *r = Car(60.5 * DemoOvalGet().nodeSpacing, 0.0, 15000.0f);  // outside its line in the turn
    const AIVarsRecord &v = gAIVars[0];
    const float err = (v.lineLateral - v.carLateral) * TrackAIGetNode(r->trackNode, 0)->width * 5e-5f;
    const float q = v.sectionSpeedFactor * err;
    ASSERT_GT(q, 0.5f);
    r->aiFilter = 0.0f;
    float expected = 0.0f;
    for (int k = 0; k < 10; k++) {
        AIDriverSteer(r);
        expected = q + (expected - q) * 0.95f;
        EXPECT_NEAR(r->aiFilter, expected, 1e-4f) << k;
    }
    EXPECT_LT(r->aiFilter, 0.5f * q);
    r->aiFilter = 10.0f;
    AIDriverSteer(r);
    EXPECT_NEAR(r->aiFilter, q, 1e-5f);
}

TEST_F(AIDriverTest, ARearWheelOffTheRoadAbove160MphCutsTheCorrectionAndTheThrottle)
{
    CarRecord *r = Car(200000.0, -0.25, 15000.0f);  // just off its line on the straight
    const float on = AIDriverSteer(r);
    EXPECT_EQ(r->aiCounter, 0);
    EXPECT_GT(AIDriverThrottleCap(), 0.0f);
    r->steer = 0.0f;
    r->wheelSurface[3] = 9;
    const float off = AIDriverSteer(r);
    EXPECT_NEAR(off, 0.04f * on, 1e-6f);
    EXPECT_EQ(r->aiCounter, 2);
    EXPECT_EQ(AIDriverThrottleCap(), 0.0f);
    EXPECT_EQ(Throttle(AIDriverGetControls(r)), 0u);
    r->forwardSpeed = 14000.0f;  // below 160 mph the wheel does not matter
    r->steer = 0.0f;
    AIDriverSteer(r);
    EXPECT_EQ(r->aiCounter, 0);
}

TEST_F(AIDriverTest, ALineSpeedOfNothingAddsNoLoadAndNoNumberThatIsNot)
{
    CarRecord *r = Car(60.5 * DemoOvalGet().nodeSpacing, 0.0, 15000.0f);
    const_cast<TrackAILateral *>(TrackAIGetLateral(0, r->trackNode))->speed = 0;
    for (int k = 0; k < 5; k++) {
        const uint32_t w = AIDriverGetControls(r);
        Apply(r, w);
        EXPECT_TRUE(std::isfinite(r->aiDemand));
        EXPECT_TRUE(std::isfinite(r->steer));
    }
    EXPECT_EQ(r->aiDemand, 0.0f);
    SetRaceState(2);  // caution takes 10 mph more: a line speed below 0
    AIDriverGetControls(r);
    EXPECT_EQ(r->aiDemand, 0.0f);
}

TEST_F(AIDriverTest, TheHighSpeedHeadingIsTheVelocityAgainstTheLineAcrossTheBanking)
{
    CarRecord *r = Car(200000.0, -0.2, 15500.0f);
    Kinematic &k = *mKin[0];
    k.heading -= 0.01f;  // pointing right of the line
    SetPose(r, k, k.pose.position);
    AIVarsUpdate(nullptr);
    const float b = TrackAIGetNode(r->trackNode, 0)->value;
    AIDriverSteer(r);
    EXPECT_NEAR(r->aiValue, std::atan(std::tan(0.01f) / std::cos(3.14159265f * b)), 2e-4f);
    // A banking of half a turn or more leaves the heading unscaled.
    Node(r->trackNode)->value = 0.5f;
    AIDriverSteer(r);
    EXPECT_NEAR(r->aiValue, 0.01f, 2e-4f);
    Node(r->trackNode)->value = 0.7f;
    AIDriverSteer(r);
    EXPECT_NEAR(r->aiValue, 0.01f, 2e-4f);
}

TEST_F(AIDriverTest, LookAheadsFromHugeValuesStayOnTheTrack)
{
    CarRecord *r = Car(60.5 * DemoOvalGet().nodeSpacing, 0.0, 15500.0f);
    r->lineLateralSpeed = 2000.0f;  // sliding: the heading looks ahead
    for (float lookAhead : {1.0e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        const_cast<TrackInfoSection *>(gTrackInfo)->word[10] = lookAhead;
        const float s = AIDriverSteer(r);
        EXPECT_TRUE(std::isfinite(s)) << lookAhead;
        EXPECT_TRUE(std::isfinite(r->aiValue)) << lookAhead;
    }
    r->forwardSpeed = 1.0e30f;
    EXPECT_TRUE(std::isfinite(AIDriverSectionSpeed(r)));
    r->forwardSpeed = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(AIDriverSectionSpeed(r)));
    const uint32_t w = AIDriverGetControls(r);
    EXPECT_LE(Throttle(w), 31u);
}

TEST_F(AIDriverTest, ANodeWithoutALateralScaleReadsTwoOverItsWidth)
{
    TrackAINode *n = Node(10);
    EXPECT_FLOAT_EQ(AINodeLateralScale(n), n->aiValue84);
    for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        n->aiValue84 = bad;
        EXPECT_FLOAT_EQ(AINodeLateralScale(n), 2.0f / n->width) << bad;
    }
}

TEST_F(AIDriverTest, TheSectionSpeedIsTheSmallerCurvatureHereAndAhead)
{
    const DemoOval &o = DemoOvalGet();
    CarRecord *r = Car(40.5 * o.nodeSpacing, 0.0, 15000.0f);
    const int32_t ahead = int32_t(15000.0f / 17877.78f * 300000.0f / float(o.nodeSpacing));
    const float here = TrackAIGetLinePoint(0, r->trackNode)->curvature;
    const float there = TrackAIGetLinePoint(0, TrackAIWrapNode(r->trackNode, ahead))->curvature;
    EXPECT_FLOAT_EQ(AIDriverSectionSpeed(r), std::fmin(here, there));
    EXPECT_FLOAT_EQ(gAIVars[0].sectionSpeed, std::fmin(here, there));
}

}  // namespace

// The steering range keeps the front wheels within about 4.75 degrees of the
// front axle's travel: a car whose front slides right (front slip angle +0.1)
// can steer right of straight ahead only; asked for full lock either way it
// stops at the range's ends, both on the right (the AI counts positive to
// the left), and the mirror image for a front that slides left.
TEST_F(AIDriverTest, TheSteeringRangeCentresOnTheFrontAxlesTravel)
{
    struct Case {
        float slip, wanted, steering;
    };
    const Case cases[] = {
        {0.1f, 1.0f, -0.024424f},  {0.1f, -1.0f, -0.261290f},
        {-0.1f, 1.0f, 0.261290f},  {-0.1f, -1.0f, 0.024424f},
        {0.0f, 1.0f, 0.118433f},   {0.0f, -1.0f, -0.118433f},
    };
    for (const Case &c : cases) {
        CarRecord *r = Car(200000.0, -0.2, 15000.0f);
        r->frontSlipAngle = c.slip;
        r->steer = c.slip * 1.4285715f;  // the wheels along the travel: no rate limit reached
        EXPECT_NEAR(AIDriverLimitSpeed(r, c.wanted), c.steering, 1e-5f) << "slip " << c.slip << " wanted " << c.wanted;
    }
}

// The yaw damping reads the car's yaw rate and its body's rotation as one
// reading, whose signs its two branches never both see: whichever way the
// body turns and the front axle slips, the wanted steering stands (x 1/0.7).
// A steering cut whenever the body turns towards the line held a real car
// 0.3 off its line at speed. The present steering is the expected one, so
// no steering rate limits what is seen.
TEST_F(AIDriverTest, TheBodysRotationLeavesTheWantedSteeringAsItIs)
{
    struct Case {
        float speed, slip, spin, wanted;  // spin: body angular velocity about y per tick
    };
    const Case cases[] = {
        {15000.0f, 0.02f, 0.001f, 0.05f},   {15000.0f, 0.02f, 0.001f, -0.05f},  {15000.0f, -0.02f, -0.001f, 0.05f},
        {15000.0f, -0.02f, -0.001f, -0.05f}, {15000.0f, 0.02f, -0.001f, 0.05f}, {15000.0f, -0.02f, 0.001f, -0.05f},
        {15000.0f, 0.0f, -0.001f, 0.05f},   {15000.0f, 0.0f, 0.004f, -0.05f},   {1500.0f, 0.02f, 0.001f, 0.05f},
    };
    for (const Case &c : cases) {
        CarRecord *r = Car(200000.0, -0.2, c.speed);
        r->frontSlipAngle = c.slip;
        r->body->angularVelocity.y = c.spin;
        const float steering = c.wanted * 1.4285715f;
        r->steer = -steering;
        EXPECT_NEAR(AIDriverLimitSpeed(r, c.wanted), steering, 1e-5f)
            << "speed " << c.speed << " slip " << c.slip << " spin " << c.spin << " wanted " << c.wanted;
    }
}

// Heading away from its line, the steering's demand grows with the error in
// one piece: half an error unit either side asks for nearly the same
// steering. (Started again at (0.5 + 1.5) / 1.5, the term stepped from 1/6
// to 4/3 there, and every time the heading crossed the line's the steering
// jumped with it.)
TEST_F(AIDriverTest, HeadingAwayFromItsLineTheDemandGrowsWithTheErrorWithoutAStep)
{
    // The car at 5 mph on the straight, turned away from its line by 0.02;
    // the error as the steering reads it.
    auto steer = [&](double lateral, float *err) {
        CarRecord *r = Car(200000.0, lateral, 447.0f);
        Kinematic &k = *mKin[0];
        k.heading += 0.02f;
        SetPose(r, k, k.pose.position);
        AIVarsUpdate(nullptr);
        AIBThink(&r->aiState);
        const AIVarsRecord &v = gAIVars[0];
        *err = (v.lineLateral - v.carLateral) * TrackAIGetNode(r->trackNode, 0)->width * 5e-5f;
        r->steer = 0.0f;
        return AIDriverSteer(r);
    };
    float e0, e1;
    steer(-0.3, &e0);
    steer(-0.4, &e1);
    const double slope = (e1 - e0) / -0.1;  // error units per lateral unit: the line lies towards +1
    ASSERT_LT(slope, -1.0);
    auto lateralFor = [&](double err) { return -0.3 + (err - e0) / slope; };
    float below, above, far;
    const float sBelow = steer(lateralFor(0.49), &below);
    const float sAbove = steer(lateralFor(0.51), &above);
    const float sFar = steer(lateralFor(0.75), &far);
    ASSERT_NEAR(below, 0.49f, 0.005f);
    ASSERT_NEAR(above, 0.51f, 0.005f);
    EXPECT_GT(sBelow, 0.0f) << "towards the line";
    EXPECT_NEAR(sAbove, sBelow, 0.005f) << "no step at half an error unit";
    EXPECT_GT(sFar, sAbove + 0.005f) << "and more further off";
}

// Heading for its line, a car must begin to straighten out while it can
// still take out its heading before it gets there. The real car turns back
// at some 0.3 rad/s once its steering has swung over (about 0.2 s): at
// 70 mph (31.3 m/s) one 3 m off its line and heading at it at 0.28 rad runs
// some 5.8 m across the road before it is straight again, and even at
// 0.4 rad/s and at once 3.1 m. In formation (AI mode 5) in the turn, where
// the curvature scaling lifts the angle limit on the line's inside, such a
// car came back at 0.3 rad, crossed its line at 0.27 rad and ran on to the
// road's edge. A shallower heading, a slower car or one heading away from
// the line keeps turning towards it.
TEST_F(AIDriverTest, HeadingForItsLineTooSteeplyToStraightenInTimeTheCarStraightensNow)
{
    struct Case {
        float mph, metres, heading;  // the heading: towards the line above 0
        bool turnsIn;                // steers on towards the line, else straightens
    } cases[] = {
        {70.0f, 3.0f, 0.28f, false}, {70.0f, 4.5f, 0.30f, false}, {70.0f, 2.0f, 0.30f, false},
        {70.0f, 4.5f, 0.10f, true},  {70.0f, 1.0f, 0.03f, true},  {30.0f, 2.6f, 0.20f, true},
        {70.0f, 3.0f, -0.10f, true}, {70.0f, 1.0f, -0.05f, true},
    };
    // On line 3, a little below the road's middle: the road's edges stay
    // out of reach.
    const double at = 37.5 * DemoOvalGet().nodeSpacing;
    const float pi = 3.14159265f;
    auto car = [&](double lateral, float speed) {
        CarRecord *r = Place(0, 3, at, lateral, speed);
        AIVarsUpdate(nullptr);
        AIBThink(&r->aiState);
        return r;
    };
    for (const Case &c : cases) {
        const float speed = c.mph * 89.38889f;
        // The line and its curvature here; the car on the side of its line
        // that the curvature scaling lifts.
        CarRecord *r = car(0.0, speed);
        const TrackAINode *n = TrackAIGetNode(r->trackNode, 0);
        const float k = n->width * 5e-5f, side = gAIVars[0].sectionSpeed < 0.0f ? -1.0f : 1.0f;
        ASSERT_GT(std::fabs(gAIVars[0].sectionSpeedFactor), 0.25f) << "in the turn";
        const double lateral = gAIVars[0].lineLateral - side * c.metres / k;
        r = car(lateral, speed);
        const AIVarsRecord &v = gAIVars[0];
        const float err = (v.lineLateral - v.carLateral) * TrackAIGetNode(r->trackNode, 0)->width * 5e-5f;
        ASSERT_NEAR(err, side * c.metres, 0.1f);
        // The heading against the line as the steering reads it, turned to
        // the case's.
        Kinematic &kin = *mKin[0];
        auto heading = [&] {
            SetPose(r, kin, kin.pose.position);
            AIVarsUpdate(nullptr);
            GPSetCar(r);
            GPUpdateVariables(r);
            const float fs = r->forwardSpeed / 17877.78f;
            return QKLerp(pi * GPFunction(GF_YAW, 0.0f, 0.0f), pi * GPFunction(GF_YAW, 0.3f * fs, 0.0f), 0.3f);
        };
        const float h0 = heading();
        kin.heading += 0.01f;
        const float slope = (heading() - h0) / 0.01f;
        ASSERT_GT(std::fabs(slope), 0.5f);
        kin.heading += (side * c.heading - h0) / slope - 0.01f;
        ASSERT_NEAR(heading(), side * c.heading, 2e-3f);
        r->aiState.mode = 5;
        r->aiState.lateralTarget = 0.0f;
        r->steer = 0.0f;
        const float s = AIDriverSteer(r);
        if (c.turnsIn) {
            EXPECT_GT(s * side, 0.0f) << c.mph << " mph " << c.metres << " m heading " << c.heading;
        } else {
            EXPECT_LT(s * side, 0.0f) << c.mph << " mph " << c.metres << " m heading " << c.heading;
        }
    }
}
