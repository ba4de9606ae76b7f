// The control word: steering packing, events, digital and analogue steering
// with its lock and counter-steer, pedals, automatic reverse, traction
// control, throttle cut and speed cap, gears, force feedback, camera views,
// and the AI's helpers, over scripted keyboards and wheels.
#include "game/cars/CarControl.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarOpsStubs.h"
#include "game/shell/Replay.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "tests/engine/QKInputFixture.h"
#include "tests/support/PlayerCarStandIn.h"
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr float kMph = 89.38889f;  // length units per tick

TEST(CarControlPack, SteeringTable)
{
    const struct {
        float in;
        uint32_t bits;
    } rows[] = {
        {0.0f, 0},     {0.1f, 383},   {1.0f, 511},   {-1.0f, 0x201}, {1.5f, 511},  {-1.5f, 0x201},
        {0.05f, 191},  {-0.1f, 0x281}, {0.55f, 447}, {NAN, 0},       {INFINITY, 511},
    };
    for (const auto &r : rows) {
        ControlWord w = 0xfffffc00u;
        CarControlPackSteer(&w, r.in);
        EXPECT_EQ(w & 0x3ffu, r.bits) << r.in;
        EXPECT_EQ(w & ~0x3ffu, 0xfffffc00u) << "only bits 0 to 9";
    }
    const struct {
        uint32_t bits;
        float out;
    } back[] = {{0, 0.0f}, {383, 0.1f}, {511, 1.0f}, {0x201, -1.0f}, {191, 0.04986945f}, {447, 0.55f}};
    for (const auto &b : back) EXPECT_NEAR(CarControlUnpackSteer(b.bits), b.out, 1e-5f) << b.bits;
}

TEST(CarControlHelpers, SteerRangeSpeedFactorAndBlend)
{
    CarRecord car{};
    car.frontSlipAngle = 0.1f;
    car.forwardSpeed = 20.0f * kMph;
    float lo, mid, hi;
    CarControlSteerRange(&car, &lo, &mid, &hi);
    EXPECT_NEAR(mid, -0.14285715f, 1e-6f);
    EXPECT_NEAR(lo, (-0.1f - 0.08290314f) * 1.4285715f, 1e-6f);
    EXPECT_NEAR(hi, (0.08290314f - 0.1f) * 1.4285715f, 1e-6f);
    car.forwardSpeed = 0.0f;  // full lock at a standstill
    CarControlSteerRange(&car, &lo, nullptr, &hi);
    EXPECT_NEAR(lo, -0.7f, 1e-6f);
    EXPECT_NEAR(hi, 0.7f, 1e-6f);

    EXPECT_FLOAT_EQ(CarControlSpeedFactor(nullptr, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(CarControlSpeedFactor(nullptr, 10.0f * kMph), 1.0f);
    EXPECT_NEAR(CarControlSpeedFactor(nullptr, 30.0f * kMph), std::asin(0.5f) * 1.4285715f, 1e-5f);
    // Never below 4 degrees of wheel angle.
    EXPECT_NEAR(CarControlSpeedFactor(nullptr, -400.0f * kMph), 0.0997331f, 1e-5f);

    EXPECT_FLOAT_EQ(CarControlSpeedBlend(0.5f, 0.2f, 0.0f), 1.0f);
    // k = 1 at 16090 units: (1 - b)(1 - k) vanishes, b is left.
    EXPECT_NEAR(CarControlSpeedBlend(0.5f, 0.2f, 16089.704f), 0.2f, 1e-4f);
    EXPECT_FLOAT_EQ(CarControlSpeedBlend(0.5f, 0.0f, 32000.0f), 0.0001f);
}

TEST(CarControlViews, CycleListWraps)
{
    EXPECT_EQ(CarControlCycleList(kCarViewsSingle, 20, true), 0);
    EXPECT_EQ(CarControlCycleList(kCarViewsSingle, 11, true), 20);
    EXPECT_EQ(CarControlCycleList(kCarViewsSingle, 20, false), 11);
    EXPECT_EQ(CarControlCycleList(kCarViewsSingle, 4, false), 0);
    EXPECT_EQ(CarControlCycleList(kCarViewsSingle, 7, true), 20) << "a mode not in the list";
    EXPECT_EQ(CarControlCycleList(kCarViewsSplit, 11, true), 20);
}

// ---- the automatic gearbox

class CarAutoGear : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&block, 0, sizeof block);
        for (uint32_t g = 0; g < 9; g++) block.v[76 + g] = 1.0f;
        curve.start = 0.0f;
        curve.end = 40.0f;
        for (float &s : curve.samples) s = 1000.0f;  // flat torque
        car = CarRecord{};
        car.setupBlock = &block;
        car.torqueCurve = &curve;
        car.gear = car.requestedGear = 3;
        car.lowestGear = 2;
        car.topGear = 7;
        car.gearUp = 4;
        car.gearDown = 2;
        car.gearRatio = 10.0f;
        car.gearRatioUp = 8.0f;
        car.gearRatioDown = 12.0f;
        car.revLimit = 30.0f;
        car.wheelFlags[2] = car.wheelFlags[3] = 0x08;
        car.wheelLoad[2] = 1000.0f;
        car.wheelRadius[2] = 1000.0f;
        Drive(2.0f);
    }
    // Road speed in wheel turns per tick; the engine follows the gear.
    void Drive(float spin)
    {
        car.speed = car.forwardSpeed = spin * 1000.0f;
        car.engineSpeed = spin * car.gearRatio;
    }
    SetupBlock block;
    TorqueCurve curve;
    CarRecord car;
};

TEST_F(CarAutoGear, Table)
{
    EXPECT_EQ(CarControlAutoGear(nullptr), 2);
    // Flat torque: the lower gear's larger ratio wins while it does not over-rev.
    Drive(2.0f);  // gear 2 would turn 24, under 30 - 200 rpm
    EXPECT_EQ(CarControlAutoGear(&car), 2);
    Drive(2.5f);  // 30 in gear 2: over the down limit; 25 in gear 3
    EXPECT_EQ(CarControlAutoGear(&car), 3);
    Drive(2.99f);  // 29.9 in gear 3: near the limit its torque is quartered
    EXPECT_EQ(CarControlAutoGear(&car), 4);
    car.engineSpeed = 6.0f;  // under 3000 rpm no up-shift is looked at
    EXPECT_EQ(CarControlAutoGear(&car), 3);
    Drive(2.99f);
    car.topGear = 3;
    EXPECT_EQ(CarControlAutoGear(&car), 3) << "no gear above the top";
    car.topGear = 7;
    // Within the 1.02 margin nothing changes: up-shift torque 8 vs 0.25 x 10 x 3.17.
    block.v[76 + 3] = 3.17f;
    EXPECT_EQ(CarControlAutoGear(&car), 3);
    block.v[76 + 3] = 3.1f;
    EXPECT_EQ(CarControlAutoGear(&car), 4);
    block.v[76 + 3] = 1.0f;

    // First gear never shifts down; below 10 mph any forward gear is first.
    car.gear = car.requestedGear = 2;
    car.gearDown = 1;
    car.gearRatio = 12.0f;
    Drive(1.0f);
    EXPECT_EQ(CarControlAutoGear(&car), 2);
    car.gear = car.requestedGear = 5;
    car.forwardSpeed = 893.0f;
    EXPECT_EQ(CarControlAutoGear(&car), 2);
    car.forwardSpeed = 894.0f;
    EXPECT_NE(CarControlAutoGear(&car), 2);
    // Not while it slides backwards at speed, as in a spin: in the gear below
    // (12) its wheels would turn the engine at 30, over 30 - 200 rpm.
    car.gear = car.requestedGear = 3;
    car.gearRatio = 10.0f;
    car.speed = 2500.0f, car.forwardSpeed = -1000.0f;
    EXPECT_EQ(CarControlAutoGear(&car), 3);
    car.speed = 2460.0f;  // 29.52 in the gear below
    EXPECT_EQ(CarControlAutoGear(&car), 2);
    car.gear = car.requestedGear = 5;

    car.requestedGear = 6;  // a shift under way keeps its request
    EXPECT_EQ(CarControlAutoGear(&car), 6);
    car.requestedGear = 5;
    car.shiftTimer = 3;
    EXPECT_EQ(CarControlAutoGear(&car), 5);
    car.shiftTimer = 0;
    car.flags2 = 0xfe000;
    EXPECT_EQ(CarControlAutoGear(&car), 1) << "no forward gear: neutral";
    car.flags2 = 0;
    car.wheelLoad[2] = 0.0f;  // no driven wheel on the ground
    Drive(2.99f);
    EXPECT_EQ(CarControlAutoGear(&car), 5);
}

// The demo race car's own set-up and torque curve: driving at the tyres'
// limit its driven wheels slip by up to a tenth, so the engine reaches its
// 14500 rpm limiter while the road speed gives about 13000 rpm. The gearbox
// must shift up there in every gear; with a torque curve too flat at the top
// it only shifted within 50 rpm of the limiter and the car stayed in gear 5.
TEST_F(CarAutoGear, TheDemoRacerShiftsUpShortOfItsLimiterWhileItsWheelsSlip)
{
    const CarDataDescription racer = CarDataDemoRacer();
    std::memcpy(block.v, racer.blocks[2], sizeof racer.blocks[2]);
    const float rpm = 0.0020943952f;  // radians per 20 ms tick
    curve.start = 1000.0f * rpm;
    curve.end = 14500.0f * rpm;
    for (uint32_t i = 0; i < 19; i++) curve.samples[i] = block.v[53 + i] * block.v[51] * 40000.0f;
    car.revLimit = 14500.0f * rpm;
    car.topGear = 7;
    const float ratio[6] = {2.6f, 1.95f, 1.57f, 1.35f, 1.19f, 1.07f};  // gears 2 to 7, times the final drive 5
    for (int32_t g = 2; g <= 6; g++) {
        car.gear = car.requestedGear = g;
        car.gearUp = g + 1, car.gearDown = g - 1;
        car.gearRatio = ratio[g - 2] * 5.0f;
        car.gearRatioUp = ratio[g - 1] * 5.0f;
        car.gearRatioDown = g > 2 ? ratio[g - 3] * 5.0f : car.gearRatio;
        for (float road : {12900.0f, 13300.0f}) {
            car.speed = car.forwardSpeed = road * rpm * car.wheelRadius[2] / car.gearRatio;
            car.engineSpeed = 14450.0f * rpm;
            EXPECT_EQ(CarControlAutoGear(&car), g + 1) << "gear " << g << " at " << road << " rpm by road speed";
        }
        // Well below the limiter it does not shift up.
        car.speed = car.forwardSpeed = 9000.0f * rpm * car.wheelRadius[2] / car.gearRatio;
        car.engineSpeed = 9500.0f * rpm;
        EXPECT_LE(CarControlAutoGear(&car), g) << "gear " << g << " at 9000 rpm";
    }
}

// ---- the player's word over scripted devices

class CarControlFixture : public QKInputFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        CarControlInit();
        GameControlClearSlots();
        CarStubClear();
        gCurrentMenuPage = nullptr;
        gFrontEndInputLock = 0;
        gSequenceFlags = 0;
        gMenuMode = 0;
        gCurrentSession = 11;
        gReplayState = 0;
        gSplitScreen.mode = 0;
        gPlayerDriver = 0;
        const float rates[6] = {1.0f, 1.0f, 0.25f, 0.5f, 0.15f, 0.4f};
        ASSERT_TRUE(player.Make(kCar, 0, rates));
        car = player.car;
        SetSettings(1.0f, 0.0f, 1.0f, 1.0f);
        gDriverSlots[0] = DriverSlot{0, kCar, 0, 0};
        gDriverSlots[0].controller = CONTROLLER_LOCAL_PLAYER;
    }
    void TearDown() override
    {
        CarStubClear();
        GameControlClearSlots();
        gDriverSlots[0] = DriverSlot{-1, QK_NO_OBJECT, 0, -1};
        gCurrentSession = 0;
        QKInputFixture::TearDown();
    }
    void SetSettings(float curve, float traction, float speedSensitive, float counter)
    {
        const float s[4] = {curve, traction, speedSensitive, counter};
        for (uint32_t i = 0; i < 4; i++) car->controlSettings[i] = std::bit_cast<uint32_t>(s[i]);
    }
    // Forward speed v along +z, the velocity turned by slip radians.
    void Move(float v, float slip = 0.0f)
    {
        car->forwardSpeed = v;
        car->speed = std::fabs(v);
        body.velocity = QKVector{v * std::sin(slip), 0.0f, v * std::cos(slip), 0.0f};
    }
    void Key(uint8_t dik, bool down)
    {
        DInputScriptSetKey(keyboard, dik, down);
        Poll();
    }
    ControlWord Word() { return CarControlPlayer(car); }
    static float Steer(ControlWord w) { return CarControlUnpackSteer(w); }
    static uint32_t Throttle(ControlWord w) { return (w >> 10) & 31u; }
    static uint32_t Brake(ControlWord w) { return (w >> 15) & 31u; }
    static uint32_t Gear(ControlWord w) { return (w >> 20) & 7u; }

    static constexpr QKObjectHandle kCar = 0x70000u;
    int keyboard = -1;
    PlayerCarStandIn player;
    RigidBody &body = player.body;
    CarRecord *car = nullptr;
};

class CarControlKeys : public CarControlFixture {
protected:
    void SetUp() override
    {
        CarControlFixture::SetUp();
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
        Start();
    }
};

TEST_F(CarControlKeys, NoInputDeviceGivesTheNeutralWord)
{
    gDriverSlots[0].inputIndex = -1;
    Key(DIK_UP, true);
    EXPECT_EQ(Word(), 0x200000u);
    EXPECT_EQ(CarControlPollInput(car), 0u);
}

TEST_F(CarControlKeys, EventsAndTheirPrecedence)
{
    const struct {
        std::vector<uint8_t> keys;
        uint32_t events;
    } rows[] = {
        {{DIK_A}, 0x20},          {{DIK_Z}, 0x40},          {{DIK_A, DIK_Z}, 0x20},
        {{DIK_S}, 0x80},          {{DIK_X}, 0x100},         {{DIK_S, DIK_X}, 0x80},
        {{DIK_SPACE}, 0x8},       {{DIK_RETURN}, 0x10},     {{DIK_A, DIK_X, DIK_SPACE}, 0x20 | 0x100 | 0x8},
    };
    for (const auto &r : rows) {
        for (uint8_t k : r.keys) Key(k, true);
        EXPECT_EQ(Word() >> 23, r.events) << int(r.keys[0]);
        for (uint8_t k : r.keys) Key(k, false);
        EXPECT_EQ(Word() >> 23, 0u) << "presses are taken once, held keys let go";
    }
    // In the pit lane the fuel and jacker keys are not read; Look Back is.
    car->procedure.flags = 0x8;
    Key(DIK_A, true);
    Key(DIK_SPACE, true);
    EXPECT_EQ(Word() >> 23, 0x8u);
    Key(DIK_A, false);
    // With a menu page on screen no key counts.
    car->procedure.flags = 0;
    gCurrentMenuPage = &gMenuPages[3];
    EXPECT_EQ(Word() >> 23, 0u);
    gCurrentMenuPage = nullptr;
    car->procedure.menuFlags = 0x1;  // the pit-radio menu is open
    EXPECT_EQ(Word() >> 23, 0u);
    car->procedure.menuFlags = 0;
    gCurrentSession = 17;
    EXPECT_EQ(Word() >> 23, 0u) << "the garage";
}

TEST_F(CarControlKeys, DigitalSteeringRampsByTheRateAndReturnsByTheReturnRate)
{
    Key(DIK_RIGHT, true);
    // A standstill: full lock, half-width 1, so 0.15 a call up to 1.
    // Each step is rounded down a little by the 10-bit word.
    const float up[] = {0.15f, 0.30f, 0.45f, 0.60f, 0.75f, 0.90f, 1.0f, 1.0f};
    for (float expect : up) EXPECT_NEAR(Steer(Word()), expect, 0.02f);
    Key(DIK_RIGHT, false);
    const float back[] = {0.6f, 0.2f, 0.0f, 0.0f};
    for (float expect : back) EXPECT_NEAR(Steer(Word()), expect, 0.012f);
    Key(DIK_LEFT, true);
    EXPECT_NEAR(Steer(Word()), -0.15f, 0.012f);
    // Pressing the other way from a full right lock snaps to the centre first.
    Key(DIK_LEFT, false);
    car->lastControlWord = 0x1ff;
    Key(DIK_LEFT, true);
    EXPECT_NEAR(Steer(Word()), -0.15f, 0.012f);
}

TEST_F(CarControlKeys, TheLockShrinksWithSpeedDownToFourDegrees)
{
    Key(DIK_RIGHT, true);
    const struct {
        float mph, lock;
    } rows[] = {
        {10.0f, 1.0f},
        {30.0f, 0.7479983f},   // asin(15 / 30) / 0.7
        {100.0f, 0.215097f},   // asin(0.15) / 0.7
        {400.0f, 0.0997331f},  // the 4-degree floor
    };
    for (const auto &r : rows) {
        Move(r.mph * kMph);
        car->lastControlWord = CONTROL_NEUTRAL_WORD;
        float s = 0.0f;
        for (int i = 0; i < 30; i++) s = Steer(Word());
        EXPECT_NEAR(s, r.lock, 0.01f) << r.mph;
    }
    // Reversing mirrors the range and the ramp, not the sense of the key.
    Move(-5.0f * kMph);
    car->lastControlWord = CONTROL_NEUTRAL_WORD;
    EXPECT_NEAR(Steer(Word()), 0.15f, 0.012f);
}

TEST_F(CarControlKeys, CounterSteerOpensTheRangeIntoTheSlide)
{
    Move(100.0f * kMph, 0.2f);  // the car slides: travel 0.2 rad right of its nose
    Key(DIK_LEFT, true);
    car->lastControlWord = CONTROL_NEUTRAL_WORD;
    float s = 0.0f;
    for (int i = 0; i < 30; i++) s = Steer(Word());
    EXPECT_EQ(car->flags & 0x10000u, 0x10000u);
    // 1.1 x slip x 1.4285715 beyond the 0.215 lock at 100 mph.
    EXPECT_NEAR(s, -1.1f * 0.2f * 1.4285715f, 0.01f);
    Key(DIK_LEFT, false);
    Key(DIK_RIGHT, true);
    Word();
    EXPECT_EQ(car->flags & 0x10000u, 0u) << "steering with the slide gets no help";
    // A yaw rate into the slide takes the help back.
    Key(DIK_RIGHT, false);
    Key(DIK_LEFT, true);
    body.angularVelocity.y = -0.01f;
    car->lastControlWord = CONTROL_NEUTRAL_WORD;
    for (int i = 0; i < 30; i++) s = Steer(Word());
    EXPECT_NEAR(s, -0.215097f, 0.01f);
}

TEST_F(CarControlKeys, DigitalPedalsRiseAndFallByTheirRates)
{
    Key(DIK_UP, true);
    const uint32_t rise[] = {7, 14, 21, 28, 31};  // 0.25 a call, x 31 truncated
    for (uint32_t t : rise) EXPECT_EQ(Throttle(Word()), t);
    Key(DIK_UP, false);
    EXPECT_EQ(Throttle(Word()), 15u);  // 0.5 a call
    EXPECT_EQ(Throttle(Word()), 0u);
    Key(DIK_DOWN, true);
    EXPECT_EQ(Brake(Word()), 31u);
    Key(DIK_DOWN, false);
    EXPECT_EQ(Brake(Word()), 0u);
}

TEST_F(CarControlKeys, AutomaticReverseAtAStandstill)
{
    car->flags2 |= 0x40;
    Key(DIK_DOWN, true);
    ControlWord w = Word();
    EXPECT_EQ(Gear(w), 0u);
    EXPECT_EQ(Throttle(w), 31u) << "the brake pedal drives backwards";
    EXPECT_EQ(Brake(w), 0u);
    EXPECT_EQ(car->requestedGear, 0);
    w = Word();
    EXPECT_EQ(Gear(w), 0u);
    EXPECT_EQ(Throttle(w), 31u);
    Key(DIK_DOWN, false);
    Key(DIK_UP, true);
    w = Word();
    EXPECT_EQ(Gear(w), 2u) << "the throttle selects first gear again";
    // Rolling forwards the brake brakes.
    Key(DIK_UP, false);
    Move(3.0f * kMph);
    car->lastControlWord = CONTROL_NEUTRAL_WORD;
    Key(DIK_DOWN, true);
    EXPECT_EQ(Brake(Word()), 31u);
}

TEST_F(CarControlKeys, ShiftingByHand)
{
    const struct {
        uint32_t flags;
        int32_t from;
        uint8_t key;
        int32_t to;
    } rows[] = {
        {0, 2, DIK_LSHIFT, 3},   {0, 7, DIK_LSHIFT, 7},  // never to the gear count
        {0, 0, DIK_LSHIFT, 2},   {1, 0, DIK_LSHIFT, 1},  // neutral only when it can be chosen
        {0, 2, DIK_LCONTROL, 0}, {1, 2, DIK_LCONTROL, 1}, {0, 0, DIK_LCONTROL, 0},
        {0, 4, DIK_RCONTROL, 3},  // Intelli-Shift without throttle goes down
        {0, 0, DIK_RCONTROL, 2},  // and up from reverse
    };
    for (const auto &r : rows) {
        car->flags = r.flags;
        car->requestedGear = uint8_t(r.from);
        Key(r.key, true);
        EXPECT_EQ(Gear(Word()), uint32_t(r.to)) << r.from << " key " << int(r.key) << " flags " << r.flags;
        Key(r.key, false);
        EXPECT_EQ(car->requestedGear, r.to);
    }
    car->requestedGear = 4;
    Key(DIK_UP, true);
    Key(DIK_RCONTROL, true);
    EXPECT_EQ(Gear(Word()), 5u) << "Intelli-Shift with the throttle goes up";
}

TEST_F(CarControlKeys, TractionControlThrottleCutAndSpeedCap)
{
    SetSettings(1.0f, 0.8f, 1.0f, 1.0f);
    car->engineLoad = 0.5f;
    Key(DIK_UP, true);
    car->lastControlWord = CONTROL_NEUTRAL_WORD | (31u << 10);
    ControlWord w = Word();
    EXPECT_EQ(Throttle(w), 18u) << "(0.5 x 0.8 + 0.2) x 31";
    EXPECT_EQ(car->flags2 & 0x80u, 0x80u);
    car->engineLoad = 1.0f;
    car->lastControlWord = CONTROL_NEUTRAL_WORD | (31u << 10);
    EXPECT_EQ(Throttle(Word()), 31u);
    EXPECT_EQ(car->flags2 & 0x80u, 0u);

    // A profile's setting out of its range still gives a field value.
    for (float bad : {5.0f, NAN, -3.0f}) {
        SetSettings(1.0f, bad, 1.0f, 1.0f);
        car->engineLoad = 0.5f;
        car->lastControlWord = CONTROL_NEUTRAL_WORD | (31u << 10);
        EXPECT_EQ(Throttle(Word()), bad < 0.0f ? 31u : 0u) << bad;
    }
    SetSettings(1.0f, 0.8f, 1.0f, 1.0f);
    car->engineLoad = 1.0f;
    car->throttleCutTicks = 2;
    EXPECT_EQ(Throttle(Word()), 0u);
    EXPECT_EQ(Throttle(Word()), 0u);
    EXPECT_EQ(car->throttleCutTicks, 0);
    EXPECT_GT(Throttle(Word()), 0u);

    car->speedCap = 50;
    Move(52.0f * kMph);
    w = Word();
    EXPECT_EQ(Throttle(w), 0u);
    EXPECT_EQ(Brake(w), 15u) << "one mph over: the brake at a half";
    Move(49.0f * kMph);
    w = Word();
    EXPECT_GT(Throttle(w), 0u);
    EXPECT_EQ(Brake(w), 0u);
}

// ---- the driving wheel

class CarControlWheel : public CarControlFixture {
protected:
    void SetUp() override
    {
        CarControlFixture::SetUp();
        wheel = DInputScriptAdd(DINPUT_SCRIPT_WHEEL, "Wheel", true);
        Start();
        QKInputForceEnable(gQKCtlNone, 1);
    }
    // The wheel turned: -1 full left .. 1 full right.
    void Turn(float at)
    {
        DInputScriptSetAxis(wheel, 0, int32_t(at * 32767.0f));
        Poll();
    }
    const DInputScriptEffect &Effect(const DIGUID &type)
    {
        const DInputScriptEffect *e = DInputScriptFindEffect(wheel, type);
        static const DInputScriptEffect kNone{};
        EXPECT_NE(e, nullptr);
        return e ? *e : kNone;
    }
    int wheel = -1;
};

TEST_F(CarControlWheel, TheWheelSteersThroughTheCurveAndTheLock)
{
    Turn(0.5f);
    Word();
    EXPECT_EQ(car->flags & 0x200u, 0x200u) << "analogue steering";
    // Curve 1 (square): 0.5 becomes 0.25; at a standstill the whole lock.
    car->lastControlWord = CONTROL_NEUTRAL_WORD;
    float s = 0.0f;
    for (int i = 0; i < 20; i++) s = Steer(Word());
    EXPECT_NEAR(s, 0.25f, 0.01f);
    // Speed-sensitive steering 0 keeps the full lock at speed.
    SetSettings(2.0f, 0.0f, 0.0f, 1.0f);
    Turn(1.0f);
    Move(200.0f * kMph);
    for (int i = 0; i < 20; i++) s = Steer(Word());
    EXPECT_NEAR(s, 1.0f, 0.01f);
    SetSettings(2.0f, 0.0f, 1.0f, 1.0f);
    for (int i = 0; i < 20; i++) s = Steer(Word());
    EXPECT_NEAR(s, 0.1072f, 0.01f) << "asin(15 / 200) / 0.7";
}

TEST_F(CarControlWheel, SpringAndFrictionReachTheWheelAtMostEvery50Ms)
{
    Turn(0.5f);
    Word();
    ASSERT_EQ(car->flags & 0x200u, 0x200u);
    Turn(0.0f);  // centred: the steering returns to the middle
    Word();
    Word();
    car->wheelLoad[0] = car->wheelLoad[1] = 2600.0f;  // full load
    Move(15.0f * kMph);
    Word();
    EXPECT_EQ(Steer(car->lastControlWord), 0.0f);
    Poll(QKFORCE_SEND_INTERVAL + 1);
    // At 15 mph the spring is halfway in (it grows from 5 to 25 mph); the
    // friction fades from 10 to 40 mph.
    EXPECT_EQ(Effect(GUID_Spring).condition.positiveCoefficient, 5000);
    EXPECT_NEAR(Effect(GUID_Friction).condition.positiveCoefficient, 8333, 1);
    const uint32_t sent = Effect(GUID_Spring).updates;
    Move(25.0f * kMph);
    Word();
    Poll(20);
    EXPECT_EQ(Effect(GUID_Spring).updates, sent) << "not within 50 ms";
    Poll(31);
    EXPECT_EQ(Effect(GUID_Spring).updates, sent + 1);
    EXPECT_EQ(Effect(GUID_Spring).condition.positiveCoefficient, 10000);
    // Wheels turned past 7 degrees against the travel let the spring go.
    car->frontSlipAngle = 0.13f;
    Word();
    Poll(51);
    EXPECT_EQ(Effect(GUID_Spring).condition.positiveCoefficient, 0);
}

// ---- one axis for both pedals

class CarControlCombined : public CarControlFixture {
protected:
    void SetUp() override
    {
        CarControlFixture::SetUp();
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keyboard");
        stick = DInputScriptAdd(DINPUT_SCRIPT_JOYSTICK, "Stick");
        wheel = DInputScriptAdd(DINPUT_SCRIPT_WHEEL, "Wheel");
        Start();
    }
    void Stick(int32_t raw)
    {
        DInputScriptSetAxis(stick, 1, raw);
        Poll();
    }
    int stick = -1, wheel = -1;
};

TEST_F(CarControlCombined, TheCombinedAxisModeIsEnteredAndLeft)
{
    Stick(-32000);  // forward: nearly all throttle
    ControlWord w = Word();
    EXPECT_EQ(car->flags & 0x1c00u, 0x1000u);
    EXPECT_EQ(Throttle(w), 30u);
    EXPECT_EQ(Brake(w), 0u);
    Stick(32767);  // back: all brake
    w = Word();
    EXPECT_EQ(Throttle(w), 0u);
    EXPECT_EQ(Brake(w), 31u);
    Stick(0);  // centred: inactive, the mode stays, neither pedal
    w = Word();
    EXPECT_EQ(car->flags & 0x1000u, 0x1000u);
    EXPECT_EQ(Throttle(w) + Brake(w), 0u);

    // A pedal key leaves the mode for the digital pedals.
    Stick(32767);
    Word();
    Key(DIK_UP, true);
    w = Word();
    EXPECT_EQ(car->flags & 0x1c00u, 0u);
    EXPECT_EQ(Throttle(w), 7u) << "the digital throttle's first step";
    Key(DIK_UP, false);
    Word();
    EXPECT_EQ(car->flags & 0x1000u, 0x1000u) << "the stick, still back, takes over again";

    // A separate pedal axis leaves it for both analogue pedals.
    DInputScriptSetAxis(wheel, 1, 0);  // throttle pedal half down
    Poll();
    w = Word();
    EXPECT_EQ(car->flags & 0x1c00u, 0xc00u);
    EXPECT_NEAR(float(Throttle(w)), 15.0f, 1.0f);
}

// ---- camera views

class CarControlViewsKeys : public CarControlKeys {};

TEST_F(CarControlViewsKeys, LookBackNextAndPreviousCamera)
{
    gCameraPreviousMode = 4;
    Key(DIK_NEXT, true);
    EXPECT_EQ(CarControlChooseView(car, 0, 20), 0u);
    EXPECT_EQ(gPreferredCameraMode, 0u) << "the player's choice is kept";
    Key(DIK_NEXT, false);
    Key(DIK_PRIOR, true);
    EXPECT_EQ(CarControlChooseView(car, 0, 20), 11u);
    Key(DIK_PRIOR, false);
    Key(DIK_SPACE, true);
    EXPECT_EQ(CarControlChooseView(car, 0, 0), 5u);
    EXPECT_EQ(CarControlChooseView(car, 0, 7), 7u) << "a mode not in the list stays";
    Key(DIK_SPACE, false);
    EXPECT_EQ(CarControlChooseView(car, 0, 5), 4u) << "back to the previous mode";
    gCameraPreviousMode = 19;
    EXPECT_EQ(CarControlChooseView(car, 0, 5), 20u) << "or the list's first";
    // Split screen: no in-car view; 4 counts as the nose camera.
    gSplitScreen.mode = 1;
    Key(DIK_NEXT, true);
    EXPECT_EQ(CarControlChooseView(car, 0, 4), 20u);
    Key(DIK_NEXT, false);
    gSplitScreen.mode = 0;
    // Kept as they are: the pit and sequencer modes, replays, computer cars.
    Key(DIK_NEXT, true);
    EXPECT_EQ(CarControlChooseView(car, 0, 19), 19u);
    gReplayState = REPLAY_PLAYBACK;
    EXPECT_EQ(CarControlChooseView(car, 0, 0), 0u);
    gReplayState = 0;
    gDriverSlots[0].controller = CONTROLLER_AI;
    EXPECT_EQ(CarControlChooseView(car, 0, 0), 0u);
}


// ---- the assists over the demo oval's driving lines

class CarControlAssists : public CarControlKeys {
protected:
    void SetUp() override
    {
        CarControlKeys::SetUp();
        file = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        uint32_t ai;
        std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
        QKMemoryInit(1024, 0, 0);
        QKFrameInit(64);
        TrackAIInit();
        ASSERT_EQ(TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai)), 0);
        car->trackNode = 10;
        car->route = 0;
        car->aiState.line = 0;
    }
    void TearDown() override
    {
        TrackAISectionHandler(nullptr, 0);
        TrackAIShutdown();
        QKFrameShutdown();
        QKMemoryShutdown();
        CarControlKeys::TearDown();
    }
    std::vector<uint8_t> file;
};

TEST_F(CarControlAssists, SpeedAssistHoldsTheThrottleUnderTheLinesSpeed)
{
    const TrackAILateral *l = TrackAIGetLateral(0, 10);
    ASSERT_NE(l, nullptr);
    const float limit = float(l->speed);
    ASSERT_GT(limit, 10.0f);
    car->flags |= 0x4;
    Key(DIK_UP, true);
    const struct {
        float under;       // mph under the line's speed
        uint32_t throttle;
        bool acted;
    } rows[] = {{10.0f, 31, false}, {2.0f, 12, true}, {0.5f, 3, true}, {-1.0f, 0, true}};
    for (const auto &r : rows) {
        Move((limit - r.under) * kMph);
        car->lastControlWord = CONTROL_NEUTRAL_WORD | (31u << 10);
        EXPECT_EQ(Throttle(Word()), r.throttle) << r.under;
        EXPECT_EQ((car->flags2 & 0x200u) != 0, r.acted) << r.under;
    }
    car->flags &= ~0x4u;
    Move((limit + 5.0f) * kMph);
    car->lastControlWord = CONTROL_NEUTRAL_WORD | (31u << 10);
    EXPECT_EQ(Throttle(Word()), 31u) << "without the assist";
}

TEST_F(CarControlAssists, SteeringAssistCentresOnTheTrackHeading)
{
    car->flags |= 0x8;
    const TrackAILinePoint *p = TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, 10);
    ASSERT_NE(p, nullptr);
    // The car faces the centre line's heading plus 0.1 rad, at 200 mph (full
    // assist): without input the steering settles at -0.2 x -0.1 plus the
    // bend's share, 0.6 x the edge factor.
    const float heading = p->heading * 3.1415927f + 0.1f;
    QKMatrix &m = body.poses[0].matrix;
    m.m[2][0] = std::sin(heading), m.m[2][2] = std::cos(heading);
    m.m[0][0] = std::cos(heading), m.m[0][2] = -std::sin(heading);
    car->forwardSpeed = car->speed = 200.0f * kMph;
    body.velocity = QKVector{m.m[2][0] * car->speed, 0.0f, m.m[2][2] * car->speed, 0.0f};
    const TrackAINode *n = TrackAIGetNode(10, 0);
    const float expect = 0.6f * TrackInfoEdgeFactor(p->curvature, n->value) + 0.2f * 0.1f;
    float s = 0.0f;
    for (int i = 0; i < 10; i++) s = Steer(Word());
    EXPECT_NEAR(s, std::clamp(expect, -0.09f, 0.09f), 0.004f);
    EXPECT_GT(s, 0.0f) << "turned left of the road, the assist steers right";
}

}  // namespace
