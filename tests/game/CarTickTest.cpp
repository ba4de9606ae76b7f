// The car tick on the hand-made car of CarTickFixture, run through the
// class's update slot: the misfire hash and its misfires, the one-shot
// buttons, the controls (brake limit, steering of a car on its side, the
// stopped car), the car held on the grid, the fuel-mix and jacker buttons,
// brake lights, sirens, and a held engine revving against its limiter.
#include "game/cars/CarTick.h"
#include "game/cars/CarAero.h"
#include "engine/QKFrame.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "tests/game/CarTickFixture.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class CarProcessTest : public CarTickTest {
protected:
    void SetUp() override
    {
        CarTickTest::SetUp();
        std::memset(static_cast<void *>(&mObject), 0, sizeof mObject);
        std::memcpy(mObject.data, &car, sizeof car);
        gQKCurrentTime = 1000;
    }
    // One tick with the given pressed word; the clock moves on 20 ms.
    void Run(uint32_t word)
    {
        gDriverSlots[0].pressedWord = word;
        CarProcess(&mObject);
        gQKCurrentTime += 20;
    }
    QKGameObject mObject;
};

constexpr uint32_t kGear3 = 3u << 20;
constexpr uint32_t kFullThrottle = 31u << 10;
constexpr uint32_t kFullBrake = 31u << 15;

TEST(CarMisfireHash, GoldenValues)
{
    const struct {
        uint32_t time, hash;
    } cases[] = {{0, 20648}, {1, 38313}, {20, 62655}, {1000, 26219}, {123456, 2299}, {0xffffffffu, 44099}};
    for (const auto &c : cases) EXPECT_EQ(CarMisfireHash(c.time), c.hash) << c.time;
}

TEST_F(CarProcessTest, DamageMisfiresOnAboutATenthOfTicksAndTheSameTicksAgain)
{
    car->mechanicalDamage[2] = 1.0f;
    auto run = [&]() {
        std::vector<uint32_t> cut;
        gQKCurrentTime = 0;
        for (uint32_t i = 0; i < 5000; i++) {
            const uint32_t t = gQKCurrentTime;
            Run(kGear3 | kFullThrottle);
            if (car->throttle == 0.0f) cut.push_back(t);
            else EXPECT_EQ(car->throttle, 31.0f * 0.032258064f);
        }
        return cut;
    };
    const std::vector<uint32_t> first = run(), second = run();
    EXPECT_GT(first.size(), 450u);
    EXPECT_LT(first.size(), 750u);
    EXPECT_EQ(first, second);
    // No damage, no misfire.
    car->mechanicalDamage[2] = 0.0f;
    EXPECT_TRUE(run().empty());
}

TEST_F(CarProcessTest, OneShotButtonsAreConsumedInTheTickThatReadsThem)
{
    DriverSlot &slot = gDriverSlots[0];
    slot.pressedWord = kGear3 | 0x8000000u | 0x10000000u | 0x2000000u;  // reset, mix up, bit 25
    CarProcess(&mObject);
    EXPECT_EQ(slot.pressedWord, kGear3) << "the one-shot bits are gone, the gear stays";
}

TEST_F(CarProcessTest, ControlsFromTheLatchedWord)
{
    // Brake 1.0 at 10 units per tick is held to 0.2.
    car->speed = 10.0f;
    car->body->velocity = QKVector{0.0f, 0.0f, 10.0f, 0.0f};
    Run(kGear3 | kFullBrake);
    EXPECT_FLOAT_EQ(car->brake, 0.2f);
    EXPECT_NE(car->flags2 & 0x10u, 0u) << "brake lights";
    EXPECT_FLOAT_EQ(gCarWheelWork[0].brake, 0.2f);
    Run(kGear3);
    EXPECT_EQ(car->flags2 & 0x10u, 0u);

    // A car on its side (up axis Y 0) steers at half.
    car->speed = 1000.0f;
    car->body->velocity = QKVector{0.0f, 0.0f, 1000.0f, 0.0f};
    const uint32_t steer = 200;  // 200 x 0.0002610966
    Run(kGear3 | steer);
    EXPECT_FLOAT_EQ(car->steer, 200.0f * 0.0002610966f);
    EXPECT_FLOAT_EQ(car->wheelSteerAngle[0], car->steer * -0.7f);
    QKMatrix &m = car->body->current->matrix;
    m.m[0][0] = 0.0f, m.m[0][1] = -1.0f;
    m.m[1][0] = 1.0f, m.m[1][1] = 0.0f;
    Run(kGear3 | steer);
    EXPECT_FLOAT_EQ(car->steer, 200.0f * 0.0002610966f * 0.5f);
    m.m[1][1] = -0.5f;
    Run(kGear3 | steer);
    EXPECT_EQ(car->steer, 0.0f) << "upside down: none";
    QKMatrixIdentity(&m);

    // A stopped car brakes at one step of 31 and neither steers nor drives.
    car->flags |= 0x2000;
    Run(kGear3 | kFullThrottle | steer);
    EXPECT_EQ(car->throttle, 0.0f);
    EXPECT_EQ(car->steer, 0.0f);
    EXPECT_FLOAT_EQ(car->brake, 0.032258064f);
}

TEST_F(CarProcessTest, HeldCarsKeepTheirPlaceAndComputerCarsGetNoThrottle)
{
    gCarsHeld = 1;
    car->heldPosition[0] = 100.0f, car->heldPosition[2] = 200.0f;
    const QKVector at = {150.0f, 500.0f, 260.0f, 1.0f};
    QKDynamicsSetPosition(car->body, &at);
    car->body->velocity = QKVector{5.0f, -3.0f, 7.0f, 0.0f};
    car->body->angularVelocity = QKVector{0.1f, 0.2f, 0.3f, 0.0f};
    for (float &s : car->wheelSpin) s = 4.0f;
    Run(kGear3 | kFullThrottle | 200);
    const QKVector &p = car->body->current->position;
    EXPECT_EQ(p.x, 100.0f);
    EXPECT_EQ(p.y, 500.0f) << "y stays free";
    EXPECT_EQ(p.z, 200.0f);
    EXPECT_EQ(car->body->velocity.x, 0.0f);
    EXPECT_EQ(car->body->velocity.z, 0.0f);
    EXPECT_EQ(car->body->velocity.y, -3.0f);
    EXPECT_EQ(car->body->angularVelocity.y, 0.0f);
    EXPECT_EQ(car->wheelSpin[2], 0.0f);
    EXPECT_EQ(car->throttle, 0.0f) << "a computer car";
    EXPECT_EQ(car->wheelSteerAngle[0], 0.0f);
    car->flags |= 0x2;  // human
    Run(kGear3 | kFullThrottle | 200);
    EXPECT_EQ(car->throttle, 31.0f * 0.032258064f);
    EXPECT_NE(car->wheelSteerAngle[0], 0.0f);
}

TEST_F(CarProcessTest, FuelMixAndJackerButtons)
{
    car->flags2 = 0x400;
    Run(kGear3 | 0x10000000u);
    EXPECT_EQ(car->fuelMix, 5);
    Run(kGear3 | 0x30000000u);
    EXPECT_EQ(car->fuelMix, 5) << "both at once: neither";
    for (int i = 0; i < 8; i++) Run(kGear3 | 0x20000000u);
    EXPECT_EQ(car->fuelMix, 0);
    car->flags2 = 0;
    Run(kGear3 | 0x10000000u);
    EXPECT_EQ(car->fuelMix, 0) << "only with fuel simulated";

    for (int i = 0; i < 10; i++) Run(kGear3 | 0x80000000u);
    EXPECT_EQ(car->jacker, 8);
    Run(kGear3 | 0x40000000u);
    EXPECT_EQ(car->jacker, 7);
    // Both lift the car: 2000000 up at the rear axle, half way up the wheel.
    car->body->markerCount = 0;
    Run(kGear3 | 0xc0000000u);
    EXPECT_EQ(car->jacker, 7);
    const BodyMarker &lift = QKDynamicsMarkers(car->body)[0];
    EXPECT_EQ(lift.impulse.y, 2000000.0f);
    EXPECT_EQ(lift.kind, 0u);
    EXPECT_EQ(lift.point[1], -1500.0f);
    EXPECT_EQ(lift.point[2], -16000.0f);
}

TEST_F(CarProcessTest, SirensAlternateEvery375Ms)
{
    car->flags |= 0x8000000;
    car->flags2 = 0;
    const struct {
        uint32_t time, lamps;
    } steps[] = {{0, 0x0}, {251, 0x5}, {300, 0x5}, {375, 0x1}, {626, 0x6}, {760, 0x2}, {1001, 0x5}};
    for (const auto &s : steps) {
        gQKCurrentTime = s.time;
        CarProcess(&mObject);
        EXPECT_EQ(car->flags2 & 0x7u, s.lamps) << s.time;
    }
}

TEST_F(CarProcessTest, AHeldEngineRevsAgainstItsLimiterAndBurnsFuel)
{
    gCarsHeld = 1;
    car->flags = 0x2;                 // human
    car->flags2 = 0x400;              // fuel simulated
    car->engineSpeed = 5.0f;
    mData.data.blocks[2].v[74] = 0.0001f;  // a light engine: 0.1 radians per tick per tick at full torque
    CarUpdateMass(car);
    bool sawFlag = false, sawClear = false;
    float top = 0.0f;
    int32_t fuel = car->fuel;
    for (uint32_t i = 0; i < 400; i++) {
        Run(kGear3 | kFullThrottle);
        EXPECT_EQ(car->clutch, 0.0f) << "held: the clutch is open";
        // The tick burns at the engine speed the open clutch left it.
        const int32_t burnt = int32_t(lrintf((car->throttle * 0.9f + 0.1f) * car->engineSpeed * 10.185916f));
        EXPECT_EQ(fuel - car->fuel, burnt) << "tick " << i;
        fuel = car->fuel;
        if (car->flags & 0x100u) sawFlag = true;
        else if (sawFlag) sawClear = true;
        top = std::max(top, car->engineSpeed);
    }
    EXPECT_TRUE(sawFlag);
    EXPECT_TRUE(sawClear) << "the rev flag toggles at the limiter";
    EXPECT_EQ(top, 30.0f) << "up to its limiter, never past it";
    const float full = float(car->fuel) / 12672000.0f;
    EXPECT_FLOAT_EQ(car->body->mass, 600.0f + 100.0f * full);
}

TEST_F(CarProcessTest, AStuckHumanCarIsResetAfterTwoHundredTicksOnItsUnderbody)
{
    car->flags = 0x2;  // human
    const uint32_t word = kGear3 | (9u << 10);  // throttle field 9: above 8
    // Off any track a reset cannot find the car a node: each one ends in
    // the placement's assertion, which this test ignores and counts.
    FatalCapture capture(FatalCapture::Ignore);
    auto resets = [&] {
        uint32_t n = 0;
        for (const FatalErrorCaught &c : capture.Caught()) n += c.message.find("Line 4841") != std::string::npos;
        return n;
    };
    auto run = [&](uint32_t ticks, bool underbody) {
        for (uint32_t i = 0; i < ticks; i++) {
            if (underbody) car->flags3 |= 0x40;  // as the contact callback sets it
            Run(word);
        }
    };
    // Standing on its wheels (no underbody contact) it is never stuck.
    run(300, false);
    EXPECT_EQ(car->flags3 & 0x4u, 0u);
    EXPECT_EQ(resets(), 0u);
    // On its underbody: the 50-tick test sets the stuck state, then the
    // increment from 200 resets it, once.
    car->stuckTicks = 0;
    run(50, true);
    EXPECT_NE(car->flags3 & 0x4u, 0u);
    run(200, true);
    EXPECT_EQ(resets(), 0u);
    run(1, true);
    EXPECT_EQ(resets(), 1u);
    run(100, true);
    EXPECT_EQ(resets(), 1u);
    // Free again, the state clears.
    run(1, false);
    EXPECT_EQ(car->flags3 & 0x4u, 0u);
    EXPECT_EQ(car->stuckTicks, 0);
    // A computer car is never stuck.
    car->flags = 0;
    run(300, true);
    EXPECT_EQ(car->flags3 & 0x4u, 0u);
}

TEST_F(CarProcessTest, HitTimerCarriedBlendGhostAndAirborneWheels)
{
    car->flags2 = 0x10000000;
    car->hitTimer = 3;
    car->lastHitBy = 0x10005;
    Run(kGear3);
    Run(kGear3);
    EXPECT_NE(car->flags2 & 0x10000000u, 0u);
    Run(kGear3);
    EXPECT_EQ(car->flags2 & 0x10000000u, 0u);
    EXPECT_EQ(car->lastHitBy, QK_NO_OBJECT);

    // A carried computer car blends in by its rate and, without bit 2,
    // leaves the carried state at full blend; it gets no throttle.
    car->carriedFlags = 0x1;
    car->carriedRate = 0.25f;
    Run(kGear3 | kFullThrottle);
    EXPECT_EQ(car->carriedBlend, 0.25f);
    EXPECT_NE(car->carriedFlags & 0x8u, 0u) << "the first step";
    EXPECT_EQ(car->throttle, 0.0f);
    EXPECT_EQ(car->body->targetWeight, 1.0f) << "a carried body is kinematic";
    Run(kGear3);
    Run(kGear3);
    EXPECT_EQ(car->carriedFlags & 0x1u, 0x1u);
    Run(kGear3);
    EXPECT_EQ(car->carriedBlend, 1.0f);
    EXPECT_EQ(car->carriedFlags & 0x1u, 0u);
    EXPECT_EQ(car->body->targetWeight, 0.0f);
    // A human car driven by its player is never carried.
    car->flags = 0x2;
    car->carriedFlags = 0x3;
    Run(kGear3);
    EXPECT_EQ(car->carriedFlags & 0x1u, 0u);
    car->flags = 0;

    // A ghost is kinematic: its wheels are probed, not sprung, and it runs
    // on its rail.
    car->flags2 = 0x100000;
    car->wheelLoad[0] = 123.0f;
    car->wheelExtraLoad[0] = 5.0f;
    Run(kGear3);
    EXPECT_EQ(car->body->targetWeight, 1.0f);
    EXPECT_EQ(car->wheelExtraLoad[0], 0.0f) << "a ghost's wheels are only reset";
    EXPECT_EQ(car->wheelLoad[0], 123.0f) << "and not sprung";
    EXPECT_EQ(car->clutch, 1.0f);
    car->flags2 = 0;

    // Both front wheels off the ground for more than 4 ticks.
    for (uint8_t &f : car->wheelFlags) f = 0x40;
    Run(kGear3);
    for (uint8_t &f : car->wheelFlags) f = 0;
    for (uint32_t i = 0; i < 4; i++) Run(kGear3);
    EXPECT_EQ(car->flags2 & 0x80000000u, 0u);
    Run(kGear3);
    EXPECT_NE(car->flags2 & 0x80000000u, 0u);
    EXPECT_EQ(car->wheelAirTicks[1], 5);
    car->wheelFlags[0] = 0x40;
    Run(kGear3);
    EXPECT_EQ(car->flags2 & 0x80000000u, 0u);
    EXPECT_EQ(car->wheelAirTicks[0], 0);
}

TEST_F(CarTickTest, EngagingTheClutchCouplesEngineAndWheels)
{
    float *b = mData.data.blocks[2].v;
    car->gearRatio = 8.0f;
    car->engineSpeed = 16.0f;
    car->shaftSpeed = 0.0f;
    car->clutch = 0.0f;
    for (float &s : car->wheelSpin) s = 1.0f;
    EXPECT_TRUE(CarEngageClutch(car, 1.0f, 0.0f));
    EXPECT_EQ(car->shaftSpeed, 2.0f);
    EXPECT_EQ(car->wheelSpin[0], 1.0f) << "rear drive: the front wheels run free";
    EXPECT_EQ(car->wheelSpin[2], 2.0f);
    EXPECT_EQ(car->wheelFlags[2] & 0x20u, 0x20u);
    EXPECT_EQ(car->wheelFlags[0] & 0x20u, 0u);
    EXPECT_EQ(car->engineSpeed, 16.0f);
    EXPECT_FALSE(CarEngageClutch(car, 1.0f, 0.0f)) << "no change";

    // Half way in with half the drive at the front: the shaft and both
    // axles move half way.
    b[35] = 0.5f;
    car->clutch = 0.5f;
    car->shaftSpeed = 1.0f;
    car->engineSpeed = 24.0f;
    for (float &s : car->wheelSpin) s = 1.0f;
    EXPECT_TRUE(CarEngageClutch(car, 1.0f, 0.0f));
    EXPECT_EQ(car->shaftSpeed, 0.5f / 8.0f * 24.0f + 0.5f * 1.0f);
    EXPECT_EQ(car->wheelSpin[0], 0.5f * 1.0f + 0.5f * 2.0f);
    EXPECT_EQ(car->wheelSpin[3], 0.5f * 1.0f + 0.5f * 2.0f);
    EXPECT_EQ(car->engineSpeed, 16.0f);

    // Opening moves nothing but the clutch.
    EXPECT_TRUE(CarEngageClutch(car, 0.0f, 0.0f));
    EXPECT_EQ(car->clutch, 0.0f);
    EXPECT_EQ(car->engineSpeed, 16.0f);

    // A kinematic car's wheels follow the ground (a towed one's stand), a
    // detached wheel excepted; a blown engine stands.
    car->speed = 6000.0f;
    car->wheelFlags[3] = 0x02;
    car->flags2 = 0x800;
    CarEngageClutch(car, 0.0f, 1.0f);
    EXPECT_EQ(car->engineSpeed, 0.0f);
    EXPECT_EQ(car->wheelSpin[0], 2.0f) << "6000 / 3000";
    EXPECT_EQ(car->wheelSpin[3], 1.5f);
    car->flags2 = 0x800000;
    CarEngageClutch(car, 0.0f, 1.0f);
    EXPECT_EQ(car->wheelSpin[0], 0.0f);
}

// The AI's help on the track AI of "Tracks\\Texas", with Info words 11 (0)
// and 13 (1.0) set here.
class CarAIHelpTest : public CarProcessTest {
protected:
    void SetUp() override
    {
        CarProcessTest::SetUp();
        QKFrameInit(64);
        TrackAIInit();
        mFile = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        uint32_t ai;
        std::memcpy(&ai, mFile.data() + 8 + 12 * 3, 4);
        ASSERT_EQ(TrackAISectionHandler(mFile.data() + ai, uint32_t(mFile.size() - ai)), 0);
        std::memset(&mInfo, 0, sizeof mInfo);
        mInfo.word[13] = 1.0f;
        gTrackInfo = &mInfo;
        car->trackNode = 10;
        car->route = 0;
        node = TrackAIGetNode(10, 0);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        gTrackInfo = nullptr;
        TrackAISectionHandler(nullptr, 0);
        TrackAIShutdown();
        QKFrameShutdown();
        CarProcessTest::TearDown();
    }
    std::vector<uint8_t> mFile;
    TrackInfoSection mInfo;
    const TrackAINode *node = nullptr;
};

TEST_F(CarAIHelpTest, TheLateralPushMovesTheCarTowardItsTarget)
{
    ASSERT_GT(node->width * 0.5f * 0.5f, 3000.0f);
    const struct {
        float target, wantX;
    } cases[] = {{0.5f, -0.8f}, {-0.5f, 0.8f}};
    for (const auto &c : cases) {
        car->flags2 = 0x8000000;
        car->aiLateralGain = 0.01f;
        car->aiState.lateralTarget = c.target;
        car->body->velocity = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
        Run(kGear3);
        // p = error x 0.5 clamped to 80; the change -(1.0 x 0.01 x p) along
        // the body's x axis.
        EXPECT_NEAR(car->body->velocity.x, c.wantX, 1e-5f) << c.target;
        EXPECT_NEAR(car->lateralAssistShown, 0.8f * 0.0125f, 1e-6f);
        EXPECT_EQ(car->aiLateralTime, gQKCurrentTime - 20);
    }
    // An error under 3000 pushes nothing; nor does a car without a node.
    car->aiState.lateralTarget = 2000.0f / node->width;
    car->body->velocity = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
    Run(kGear3);
    EXPECT_EQ(car->body->velocity.x, 0.0f);
    car->aiState.lateralTarget = 0.5f;
    car->trackNode = -1;
    Run(kGear3);
    EXPECT_EQ(car->body->velocity.x, 0.0f);
    EXPECT_EQ(car->lateralAssistShown, 0.0f);
    // With both front wheels in the air the push is switched off.
    car->trackNode = 10;
    car->flags2 |= 0x80000000u;
    Run(kGear3);
    EXPECT_EQ(car->flags2 & 0x8000000u, 0u);
}

TEST_F(CarAIHelpTest, TheSpeedCapTakesSpeedAlongTheNode)
{
    const QKVector fwd = {node->forward[0], node->forward[1], node->forward[2], 0.0f};
    auto drive = [&](float s) {
        car->body->velocity = QKVector{fwd.x * s, fwd.y * s, fwd.z * s, 0.0f};
        car->forwardSpeed = s;
    };
    car->flags = 0x4000000;
    car->aiBrakeAssist = 0.5f;  // acts above 150 mph x 0.5
    drive(8000.0f);
    Run(kGear3);
    const QKVector &v = car->body->velocity;
    EXPECT_NEAR(v.x * fwd.x + v.y * fwd.y + v.z * fwd.z, 8000.0f - 105.0f * 0.5f, 0.01f);
    drive(6700.0f);
    Run(kGear3);
    EXPECT_NEAR(v.x * fwd.x + v.y * fwd.y + v.z * fwd.z, 6700.0f, 0.01f) << "below the cap";
    car->flags2 |= 0x80000000u;
    Run(kGear3);
    EXPECT_EQ(car->flags & 0x4000000u, 0u) << "airborne: the cap is switched off";
}

}  // namespace
