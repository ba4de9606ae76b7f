// The controller terms: the variables of a car on the demo oval, the
// functions, the reference line speed and the random helpers.
#include "tests/game/AIFieldFixture.h"

#include "platform/crt/crt_rand.h"

#include "game/race/RaceControl.h"

#include <gtest/gtest.h>

#include <cmath>

// Race control's state as the AI reads it, without a race-control object.
static RaceControlData sRaceControl;
static void SetRaceState(uint32_t state)
{
    sRaceControl = RaceControlData{};
    sRaceControl.state = uint8_t(state);
    gRaceControl = &sRaceControl;
}

namespace {

class AIGenesTest : public AIFieldFixture {
protected:
    void TearDown() override
    {
        gGPAbsolute = gGPUseLineOffset = 0;
        gRaceOptions[0] = 0;
        gRaceControl = nullptr;
        GPSetCar(nullptr);
        AIFieldFixture::TearDown();
    }
    // A car on racing line 0 at lateral -0.45, at half of 180 mph.
    CarRecord *Car(double distance = 200000.0, uint8_t line = 0)
    {
        CarRecord *r = Place(0, line, distance, -0.45, 8045.0f);
        AIVarsUpdate(nullptr);
        GPSetCar(r);
        GPUpdateVariables(r);
        return r;
    }
};

TEST_F(AIGenesTest, TheFunctionsAnswerTheirTable)
{
    CarRecord *r = Car();
    r->engineLoad = 0.5f;
    const float f = 1.0f / 180.0f;  // one mph as a fraction of 180 mph
    struct Case {
        uint32_t function;
        float a, b, value;
    } cases[] = {
        {GF_LINEAR, 0.25f, 0.5f, 0.75f},
        {GF_SQRT, -4.0f, 0.0f, 2.0f},
        {GF_POW, 2.0f, 2.5f, 6.0f},
        {GF_POW, -2.0f, 2.5f, -6.0f},
        {GF_POW, 2.0f, 0.5f, 1.0f},
        {GF_POW, 2.0f, 9.0f, 16.0f},   // the exponent is held to 0..4
        {GF_POW, 2.0f, -1.0f, 0.0f},
        {GF_POW_2, -2.0f, 2.5f, 6.0f},
        {GF_SIN, 0.5f, 0.5f, 1.0f},
        {GF_SIN, 0.25f, 0.0f, 0.38268343f},
        {GF_SIN_CLAMPED, 1.5f, 0.0f, 1.0f},
        {GF_SIN_CLAMPED, -2.0f, 0.0f, -1.0f},
        {GF_SIN_CLAMPED, 0.5f, 0.0f, 0.70710678f},
        {GF_SPEED_DELTA, 0.5f - 3.0f * f, 0.0f, 0.0f},    // 3 mph too fast: nothing
        {GF_SPEED_DELTA, 0.5f - 4.5f * f, 0.0f, -0.5f},
        {GF_SPEED_DELTA, 0.5f - 6.0f * f, 0.0f, -1.0f},   // 6 mph too fast: all
        {GF_SPEED_DELTA, 0.5f - 20.0f * f, 0.0f, -1.0f},
        {GF_SPEED_DELTA, 0.5f + 2.5f * f, 0.0f, 0.5f},
        {GF_SPEED_DELTA, 0.5f + 5.0f * f, 0.0f, 1.0f},    // 5 mph too slow: all
        {GF_THROTTLE_ASSIST, -0.3f, 0.0f, -0.3f},
        {GF_THROTTLE_ASSIST, 0.9f, 0.0f, 0.44444444f},  // at 90 mph and half the engine: g = 1.1111
        {GF_THROTTLE_ASSIST, 0.2f, 0.0f, 0.2f},
        {11, 1.0f, 1.0f, 0.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(GPFunction(c.function, c.a, c.b), c.value, 2e-4f) << gGPFunctionNames[c.function % GF_COUNT] << " "
                                                                       << c.a << " " << c.b;
    // A positive demand is never cut below 0.1, whatever the engine takes.
    r->engineLoad = 0.0f;
    r->forwardSpeed = 3000.0f;
    EXPECT_FLOAT_EQ(GPFunction(GF_THROTTLE_ASSIST, 0.8f, 0.0f), 0.1f);
    r->forwardSpeed = 8000.0f;
    EXPECT_FLOAT_EQ(GPFunction(GF_THROTTLE_ASSIST, 0.8f, 0.0f), 0.1f);
}

TEST_F(AIGenesTest, TheSteerAssistMovesTheSteeringByAtMostItsRatesAndMarksCounterSteering)
{
    CarRecord *r = Car();
    r->forwardSpeed = 15000.0f;
    r->flags |= 0x10000u;
    r->steer = 0.0f;
    const float a = GPFunction(GF_STEER_ASSIST, 1.0f, 0.0f);
    EXPECT_EQ(r->flags & 0x10000u, 0u);  // no slip: no counter-steering
    EXPECT_GT(a, 0.0f);
    EXPECT_LE(a, 0.15f);                 // the default steering rate
    // Slipping to the right by far more than 5 degrees, asked to go right.
    mKin[0]->body.velocity = QKVector{-std::sin(0.3f) * 15000.0f, 0.0f, std::cos(0.3f) * 15000.0f, 0.0f};
    r->steer = 0.5f;
    const float b = GPFunction(GF_STEER_ASSIST, 1.0f, 0.0f);
    EXPECT_TRUE(r->flags & 0x10000u);
    EXPECT_LE(std::fabs(b - 0.5f), 0.8f + 1e-6f);  // twice the return rate at most
}

TEST_F(AIGenesTest, TheTrackFunctionsReadTheLineAhead)
{
    const DemoOval &o = DemoOvalGet();
    CarRecord *r = Car(60.5 * o.nodeSpacing);  // in the first turn
    const int32_t n = r->trackNode;
    const float c = TrackAIGetLinePoint(0, n)->curvature;
    EXPECT_GT(c, 0.0f);
    EXPECT_FLOAT_EQ(GPFunction(GF_ROAD_CURVATURE, 0.0f, 0.0f), c);
    EXPECT_FLOAT_EQ(GPFunction(GF_ROAD_CURVATURE, 1.0f, 0.0f),
                    TrackAIGetLinePoint(0, TrackAIWrapNode(n, int32_t(3000000.0f / float(o.nodeSpacing))))->curvature);
    const QKVector fwd = AICarForward(r);
    const float body = std::atan2(fwd.x, fwd.z) / 3.14159265f;
    EXPECT_NEAR(GPFunction(GF_YAW, 0.0f, 0.0f), TrackAIGetLinePoint(0, TrackAIWrapNode(n, 1))->heading - body, 1e-5f);
    EXPECT_NEAR(GPGetVariable(GV_YAW), TrackAIGetLinePoint(0, n)->heading - body, 1e-5f);
    gGPAbsolute = 1;
    r->aiState.line = 3;
    EXPECT_GE(GPFunction(GF_YAW, 0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(GPFunction(GF_ROAD_CURVATURE, 0.0f, 0.0f), std::fabs(TrackAIGetLinePoint(3, n)->curvature));
}

TEST_F(AIGenesTest, TheVariablesOfACar)
{
    CarRecord *r = Car();
    r->speed = 16090.0f;
    GPUpdateVariables(r);
    EXPECT_FLOAT_EQ(GPGetVariable(GV_ONE), 1.0f);
    EXPECT_FLOAT_EQ(GPGetVariable(GV_SPEED_RADAR), 1.0f);
    EXPECT_FLOAT_EQ(GPGetVariable(GV_SPEED_FORWARDS), 8045.0f / 16090.0f);
    EXPECT_NEAR(GPGetVariable(GV_POSITION_LATERAL), -0.45f, 1e-3f);
    EXPECT_NEAR(GPGetVariable(GV_REF_LATERAL), -0.2f, 1e-4f);
    EXPECT_NEAR(GPGetVariable(GV_REF_LATERAL_DIFF), -0.25f, 1e-3f);
    EXPECT_FLOAT_EQ(GPGetVariable(GV_REF_SPEED), AIBGetLineSpeed(&r->aiState));
    EXPECT_EQ(GPGetVariable(GV_REF_YAW), 0.0f);
    EXPECT_NEAR(GPGetVariable(GV_SPEED_LATERAL), 0.0f, 1e-3f);  // heading along the road
    EXPECT_FLOAT_EQ(GPGetVariable(GV_STEERING_MAX), CarControlSpeedBlend(0.3f, 0.2f, 16090.0f));
    // The line offset, and the side-free evaluation.
    r->aiState.flags |= AIBF_LATERAL_TARGET;
    r->aiState.lateralOffset = 0.1f;
    gGPUseLineOffset = 1;
    GPUpdateVariables(r);
    EXPECT_NEAR(GPGetVariable(GV_REF_LATERAL), -0.1f, 1e-4f);
    gGPUseLineOffset = 0;
    gGPAbsolute = 1;
    mKin[0]->body.angularVelocity.y = 1.0f;  // far past the clamp
    GPUpdateVariables(r);
    EXPECT_NEAR(GPGetVariable(GV_POSITION_LATERAL), 0.45f, 1e-3f);
    EXPECT_NEAR(GPGetVariable(GV_REF_LATERAL), 0.2f, 1e-4f);
    EXPECT_NEAR(GPGetVariable(GV_REF_LATERAL_DIFF), 0.25f, 1e-3f);  // |signed difference|, not |0.45| - |0.2|
    EXPECT_FLOAT_EQ(GPGetVariable(GV_YAW_SPEED), 1.0f);
    // No node: no lateral, the default reference speed.
    r->trackNode = -1;
    AIVarsUpdate(nullptr);
    GPUpdateVariables(r);
    EXPECT_EQ(GPGetVariable(GV_REF_LATERAL), 0.0f);
    EXPECT_FLOAT_EQ(GPGetVariable(GV_REF_SPEED), 0.33333334f);
    EXPECT_EQ(GPGetVariable(GV_YAW), 0.0f);
}

TEST_F(AIGenesTest, TheReferenceLineSpeed)
{
    CarRecord *r = Car(0.0, 7);  // node 0: the pit line's 55 mph
    ASSERT_EQ(TrackAIGetLateral(7, r->trackNode)->speed, 55);
    const float f = QKLerp(0.95f, 1.0f, 0.8f);  // skill 0.8, speed factor 1: d = 0.05
    SetupBlock block{};
    block.v[34] = 1.0f;
    r->setupBlock = &block;
    r->powerFactor = 0.85f;
    struct Case {
        uint8_t line;
        uint32_t state, options;
        float reduction, speedFactor, value;
    } cases[] = {
        {7, 1, 0, -1.0f, 1.0f, 55.0f / 180.0f * f},
        {7, 2, 0, -1.0f, 1.0f, 45.0f / 180.0f * f},               // caution: 10 mph off
        {7, 1, 0x10000, -1.0f, 1.0f, 55.0f / 180.0f * f},         // catch-up without its object
        {7, 1, 0x10000, 0.3f, 1.0f, 55.0f / 180.0f * QKLerp(0.925f, 0.975f, 0.8f)},  // held back by half
        {7, 1, 0, -1.0f, 2.0f, 55.0f / 180.0f * QKLerp(1.0f, 1.05f, 0.8f)},
        {6, 2, 0x10000, 0.3f, 2.0f, 1.4166666f},                  // no speed: whatever else
        {11, 1, 0, -1.0f, 1.0f, 1.4166666f},                      // no such line
    };
    for (const Case &c : cases) {
        SetRaceState(c.state);
        gRaceOptions[0] = c.options;
        static CatchupData live;
        live.maxReduction = c.reduction;
        gCatchup = c.reduction < 0.0f ? nullptr : &live;
        gAISpeedFactor = c.speedFactor;
        EXPECT_NEAR(AIRefLineSpeed(r, c.line), c.value, 1e-5f) << int(c.line) << " " << c.state << " " << c.reduction;
    }
    gAISpeedFactor = 1.0f;
    gCatchup = nullptr;
    r->setupBlock = nullptr;
}

TEST_F(AIGenesTest, RandomHelpersUseTheFifteenBitGenerator)
{
    CrtSrand(1);  // draws 41, 18467, 6334
    EXPECT_EQ(GeneRandomChance(0.001f), 0u);
    EXPECT_EQ(GeneRandomChance(18467.0f / 32767.0f), 1u);
    EXPECT_EQ(GeneRandomChance(6333.0f / 32767.0f), 0u);
    CrtSrand(1);
    EXPECT_FLOAT_EQ(GPRandomInRange(5), 4.0f * 41.0f / 32767.0f);
    EXPECT_FLOAT_EQ(GPRandomInRange(4), 10.0f * 18467.0f / 32767.0f - 5.0f);
    EXPECT_FLOAT_EQ(GPRandomInRange(0), 0.0f);
    const float clamp[][3] = {{0, 3, 0}, {1, -1, 0}, {2, 3, 1}, {3, 0.5f, 0}, {4, -7, -5}, {5, 4.5f, 4}, {6, 9, 9}};
    for (const auto &c : clamp) EXPECT_EQ(GPClampToRange(uint32_t(c[0]), c[1]), c[2]) << c[0];
    CrtSrand(1);
    const float weights[3] = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(GPRouletteIndex(3, weights), 0);   // 41 / 32767 of the sum
    EXPECT_EQ(GPRouletteIndex(3, weights), 1);   // 0.56
    EXPECT_EQ(GPRandomInt(5, 2), 5);             // an empty span
}

}  // namespace
