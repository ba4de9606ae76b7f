// The drivetrain on the hand-made car of CarTickFixture: gear selection with
// broken gears and held gear counts, the shift sequences tick by tick, the
// stall check and rev flag, the engine limit, the limiter on a free engine
// and through whole shifts, drive split and differential,
// fuel mix, fuel burn and the mass that follows it.
#include "game/cars/CarDrivetrain.h"
#include "tests/game/ParticlePoolFixture.h"
#include "game/cars/DriverFigure.h"
#include "tests/game/CarTickFixture.h"

#include "game/race/RaceControl.h"
#include "game/shell/Session.h"
#include "game/view/Speech.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

int32_t sLastRadioPhrase = 0;
void RecordRadio(int32_t phrase, int32_t) { sLastRadioPhrase = phrase; }

TEST_F(CarTickTest, SetGearSkipsUnusableGearsAndHoldsTheGearCount)
{
    const struct Case {
        const char *what;
        float count;
        uint32_t broken;  // CarFlags2 before
        int32_t gear;
        int want, top, lowest, up, down;
        uint32_t unusable;  // CarFlags2 & 0xfe000 after
        float ratio, ratioUp, ratioDown;
    } cases[] = {
        {"second", 8, 0, 3, 3, 7, 2, 4, 2, 0x80000, 8.0f, 6.4f, 10.0f},
        {"first", 8, 0, 2, 2, 7, 2, 3, 1, 0x80000, 10.0f, 8.0f, 10.0f},
        {"top", 8, 0, 7, 7, 7, 2, -1, 6, 0x80000, 4.0f, 4.0f, 4.4f},
        {"neutral", 8, 0, 1, 1, 7, 2, 2, 0, 0x80000, 10.0f, 10.0f, 10.0f},
        {"reverse", 8, 0, 0, 0, 7, 2, 1, -1, 0x80000, 12.0f, 10.0f, 12.0f},
        {"gear 4 broken, up from 3", 8, 0x8000, 3, 3, 7, 2, 5, 2, 0x88000, 8.0f, 5.2f, 10.0f},
        {"gear 4 broken, down from 5", 8, 0x8000, 5, 5, 7, 2, 6, 3, 0x88000, 5.2f, 4.4f, 8.0f},
        {"first broken", 8, 0x2000, 1, 1, 7, 3, 3, 0, 0x82000, 10.0f, 8.0f, 10.0f},
        {"top broken", 8, 0x40000, 5, 5, 6, 2, 6, 4, 0xc0000, 5.2f, 4.4f, 6.4f},
        {"all broken", 8, 0xfe000, 3, 1, 1, 1, -1, -1, 0xfe000, 10.0f, 10.0f, 10.0f},
        {"all broken, reverse asked", 8, 0xfe000, 0, 1, 1, 1, -1, -1, 0xfe000, 10.0f, 10.0f, 10.0f},
        {"count 1 held at 2", 1, 0, 3, 1, 1, 1, -1, -1, 0xfe000, 10.0f, 10.0f, 10.0f},
        {"count 9 held at 8", 9, 0, 7, 7, 7, 2, -1, 6, 0x80000, 4.0f, 4.0f, 4.4f},
        {"count 5", 5, 0, 4, 4, 4, 2, -1, 3, 0xf0000, 6.4f, 6.4f, 8.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mData.data.blocks[2].v[39] = c.count;
        car->flags2 = c.broken;
        CarSetGear(car, c.gear);
        EXPECT_EQ(car->gear, c.want);
        EXPECT_EQ(car->requestedGear, c.want);
        EXPECT_EQ(car->topGear, c.top);
        EXPECT_EQ(car->lowestGear, c.lowest);
        EXPECT_EQ(car->gearUp, c.up);
        EXPECT_EQ(car->gearDown, c.down);
        EXPECT_EQ(car->flags2 & 0xfe000u, c.unusable);
        EXPECT_NEAR(car->gearRatio, c.ratio, 1e-4f);
        EXPECT_NEAR(car->gearRatioUp, c.ratioUp, 1e-4f);
        EXPECT_NEAR(car->gearRatioDown, c.ratioDown, 1e-4f);
    }
    // -1 only marks the gears past the count.
    mData.data.blocks[2].v[39] = 6.0f;
    car->flags2 = 0;
    car->gear = 4;
    CarSetGear(car, -1);
    EXPECT_EQ(car->flags2, 0xe0000u);
    EXPECT_EQ(car->gear, 4);
}

struct Tick {
    float target, throttle;
    int timer, gear;
};

// Runs that left the driver's right figure in the gear-change gesture (id 1).
uint32_t sGearGestures = 0;

void RunShift(CarRecord *car, uint32_t word, const std::vector<Tick> &ticks)
{
    DriverFigureReset();
    for (size_t i = 0; i < ticks.size(); i++) {
        SCOPED_TRACE(testing::Message() << "tick " << i);
        car->throttle = 0.25f;
        const float target = CarGearChange(car, word, false);
        EXPECT_NEAR(target, ticks[i].target, 1e-6f);
        EXPECT_EQ(car->throttle, ticks[i].throttle);
        EXPECT_EQ(car->shiftTimer, ticks[i].timer);
        EXPECT_EQ(car->gear, ticks[i].gear);
    }
    const DriverGesture &g = gDriverGestures[car->index].gesture[1];
    if (g.id == 1 && g.timer == 0.0f && g.limit == 500.0f) sGearGestures++;
}

TEST_F(CarTickTest, ShiftSequencesRunTickByTick)
{
    car->engineSpeed = 20.0f;
    sGearGestures = 0;
    {
        SCOPED_TRACE("up from second to third");
        RunShift(car, 4u << 20, {{0.0f, 0.25f, 4, 3}, {0.0f, 0.5f, 3, 4}, {0.3333f, 0.5f, 2, 4},
                                 {0.6666f, 0.5f, 1, 4}, {0.9999f, 0.5f, 0, 4}, {1.0f, 0.25f, 0, 4}});
    }
    {
        SCOPED_TRACE("down from third to second, the throttle blipped");
        RunShift(car, 3u << 20, {{0.0f, 0.25f, -6, 4}, {0.0f, 1.0f, -5, 4}, {0.0f, 1.0f, -4, 4},
                                 {0.0f, 1.0f, -3, 4}, {0.0f, 1.0f, -2, 4}, {0.5f, 1.0f, -1, 3},
                                 {1.0f, 1.0f, 0, 3}, {1.0f, 0.25f, 0, 3}});
    }
    {
        SCOPED_TRACE("away in first: the clutch stays open, then closes at once");
        CarSetGear(car, 1);
        RunShift(car, 2u << 20, {{0.0f, 0.25f, 4, 1}, {0.0f, 0.5f, 3, 2}, {0.0f, 0.5f, 2, 2},
                                 {0.0f, 0.5f, 1, 2}, {1.0f, 0.5f, 0, 2}, {1.0f, 0.25f, 0, 2}});
    }
    {
        SCOPED_TRACE("down from neutral selects reverse");
        CarSetGear(car, 1);
        RunShift(car, 0u, {{0.0f, 0.25f, -6, 1}, {0.0f, 0.0f, -5, 1}, {0.0f, 0.0f, -4, 1}, {0.0f, 0.0f, -3, 1},
                           {0.0f, 0.0f, -2, 1}, {0.5f, 0.0f, -1, 0}, {1.0f, 1.0f, 0, 0}});
    }
    {
        SCOPED_TRACE("a request two gears up runs one shift to the next usable gear");
        CarSetGear(car, 2);
        RunShift(car, 4u << 20, {{0.0f, 0.25f, 4, 2}, {0.0f, 0.5f, 3, 3}, {0.3333f, 0.5f, 2, 3},
                                 {0.6666f, 0.5f, 1, 3}, {0.9999f, 0.5f, 0, 3}, {0.0f, 0.25f, 4, 3}});
    }
    {
        SCOPED_TRACE("past the top gear no shift starts");
        CarSetGear(car, 7);
        car->shiftTimer = 0;
        RunShift(car, 7u << 20, {{1.0f, 0.25f, 0, 7}});
        car->gearUp = -1;
        car->gear = 6;  // asked above with nowhere to go
        RunShift(car, 7u << 20, {{1.0f, 0.25f, 0, 6}, {1.0f, 0.25f, 0, 6}});
    }
    // The run that starts a second shift finds the first gesture still running.
    EXPECT_EQ(sGearGestures, 5u) << "each run with a shift leaves the driver in the gear-change gesture";
}

TEST_F(CarTickTest, GrindingGearsSmokeNearTheEndOfAShift)
{
    car->engineSpeed = 20.0f;
    car->mechanicalDamage[1] = 0.4f;  // |timer| up to 1 + 2
    CarGearChange(car, 4u << 20, false);
    ParticleStubClear();
    const uint32_t timers[] = {4, 3, 2, 1};
    const uint32_t smoke[] = {0, 1, 2, 3};
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(uint32_t(car->shiftTimer), timers[i]);
        CarGearChange(car, 4u << 20, false);
        EXPECT_EQ(ParticleStubCount(), smoke[i]) << "at timer " << timers[i];
    }
}

TEST_F(CarTickTest, StallCheckAndRevFlag)
{
    const struct Case {
        const char *what;
        uint32_t flags;
        int8_t damage;
        int32_t gear;
        float speed;
        bool kinematic, held;
        uint32_t word;
        float target;
    } cases[] = {
        {"computer car above 2000 rpm", 0, 0, 3, 4.2f, false, false, 3u << 20, 1.0f},
        {"computer car below 2000 rpm", 0, 0, 3, 4.1f, false, false, 3u << 20, 0.0f},
        {"kinematic car below 2000 rpm", 0, 0, 3, 4.1f, true, false, 3u << 20, 1.0f},
        {"human entrant in first below 8.38", 0x80002, 0, 2, 8.3f, false, false, 2u << 20, 0.0f},
        {"human entrant in first above 8.38", 0x80002, 0, 2, 8.4f, false, false, 2u << 20, 1.0f},
        {"AI-driven human entrant in first", 0x480002, 0, 2, 8.3f, false, false, 2u << 20, 1.0f},
        {"computer entrant in first below 6.28", 0x80000, 0, 2, 6.2f, false, false, 2u << 20, 0.0f},
        {"damaged computer entrant in first", 0x80000, 1, 2, 6.2f, false, false, 2u << 20, 1.0f},
        {"damaged human entrant keeps its table", 0x80002, 1, 2, 8.3f, false, false, 2u << 20, 0.0f},
        {"entrant in fourth at 1.1", 0x80000, 0, 5, 1.1f, false, false, 5u << 20, 1.0f},
        {"clutch pressed", 0, 0, 3, 20.0f, false, false, 3u << 20 | 0x800000u, 0.0f},
        {"neutral", 0, 0, 1, 20.0f, false, false, 1u << 20, 0.0f},
        {"held on the grid", 0, 0, 3, 20.0f, false, true, 3u << 20, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        car->flags = c.flags;
        car->damageLevel = c.damage;
        CarSetGear(car, c.gear);
        car->shiftTimer = 0;
        car->engineSpeed = c.speed;
        gCarsHeld = c.held;
        EXPECT_EQ(CarGearChange(car, c.word, c.kinematic), c.target);
    }
    gCarsHeld = 0;
    // The flag rises above the limit and falls 100 rpm below it.
    CarSetGear(car, 3);
    car->flags = 0;
    const float speeds[] = {29.9f, 30.1f, 30.0f, 29.8f, 29.78f, 29.9f};
    const bool flag[] = {false, true, true, true, false, false};
    for (uint32_t i = 0; i < 6; i++) {
        car->engineSpeed = speeds[i];
        CarGearChange(car, 3u << 20, false);
        EXPECT_EQ((car->flags & 0x100u) != 0, flag[i]) << speeds[i];
    }
}

// The engine load is the share of the throttle the driven tyres can take:
// the drive force their grip has left (summed into engineLoad by the wheels)
// as engine torque through the gear, between the engine brake and full
// torque (here 1000 and -200, wheel radius 3000, ratio 4). However much the
// wheels carry vertically, that load does not enter it.
TEST_F(CarTickTest, TheEngineLoadIsTheThrottleShareTheTyresGripCanTake)
{
    car->clutch = 1.0f;
    car->gearRatio = 4.0f;
    const float cases[][2] = {{0.0f, 0.166667f}, {0.4f, 0.416667f}, {1.2f, 0.916667f}, {2.0f, 1.0f}};
    for (const auto &c : cases) {
        for (float &s : car->wheelSpin) s = 2.5f;  // engine at 10 radians a tick
        for (float &l : car->wheelLoad) l = 5000.0f;
        car->engineLoad = c[0];
        CarDriveAfterWheels(car);
        EXPECT_NEAR(car->engineLoad, c[1], 1e-5f) << "grip left " << c[0];
    }
}

TEST_F(CarTickTest, TheEngineBlowsOnlyAboveItsLimit)
{
    car->flags = 0x20000;  // may blow
    car->clutch = 1.0f;
    car->gearRatio = 4.0f;
    auto spinTo = [&](float engine) {
        for (float &s : car->wheelSpin) s = engine / 4.0f;
        car->flags2 &= ~0x800u;
        CarDriveAfterWheels(car);
    };
    spinTo(31.415928f);
    EXPECT_EQ(car->engineSpeed, 31.415928f);
    EXPECT_EQ(car->flags2 & 0x800u, 0u) << "exactly at the limit holds";
    EXPECT_EQ(car->damageLevel, 0) << "nothing broke";

    gViewedDriver = 0;
    gRaceOptions[0] = 0x1000000;  // cautions
    RaceControlData raceControl{};
    gRaceControl = &raceControl;
    const uint32_t sessionFlags = gSessionFlags;
    gSessionFlags |= 0x400;
    void (*const speech)(int32_t, int32_t) = gSpeechSayHook;
    gSpeechSayHook = RecordRadio;
    sLastRadioPhrase = 0;
    spinTo(31.5f);
    EXPECT_EQ(car->engineSpeed, 31.415928f) << "held at the limit";
    EXPECT_NE(car->flags2 & 0x800u, 0u);
    EXPECT_EQ(car->damageLevel, 3);
    EXPECT_EQ(RaceFlagsMask(0) & (1u << RACE_FLAG_YELLOW), 1u << RACE_FLAG_YELLOW);
    EXPECT_EQ(RaceControlGetState(), 2u) << "caution";
    gRaceControl = nullptr;
    EXPECT_EQ(sLastRadioPhrase, 196) << "the radio's word for a car finished by damage";
    EXPECT_EQ(gSessionFlags & 0x400, 0u) << "and then silence";
    gSpeechSayHook = speech;
    gSessionFlags = sessionFlags;

    // The no-breakdowns option, or a car that may not blow, only holds.
    for (uint32_t flags : {0x20000u, 0u}) {
        gRaceOptions[0] = flags ? 0x400u : 0u;
        car->flags = flags;
        spinTo(40.0f);
        EXPECT_EQ(car->engineSpeed, 31.415928f);
        EXPECT_EQ(car->flags2 & 0x800u, 0u);
    }
}

// A light engine (value 74 of 2e-6: full throttle's 1000 gives it 5 radians
// a tick with the clutch open) against its limiter of 30 radians a tick:
// whatever clutch it turns against, its own torque takes it up to the
// limiter, never past it, however far one tick's throttle would carry it;
// there the limiter has cut, and the rev flag is up.
TEST_F(CarTickTest, TheLimiterHoldsAFreeEngineWithinTheTick)
{
    mData.data.blocks[2].v[74] = 0.000002f;
    const struct Case {
        const char *what;
        float clutch, speed, throttle;
        uint32_t flags;
        float want;
        bool cut;  // the rev flag is up after it
    } cases[] = {
        {"free, well below the limiter: its whole gain", 0.0f, 20.0f, 1.0f, 0, 25.0f, false},
        {"free, its gain would pass the limiter", 0.0f, 27.5f, 1.0f, 0, 30.0f, true},
        {"free, just below the limiter", 0.0f, 29.9f, 1.0f, 0, 30.0f, true},
        {"half clutch, below", 0.5f, 27.0f, 1.0f, 0, 29.5f, false},
        {"half clutch, its gain would pass", 0.5f, 29.5f, 1.0f, 0, 30.0f, true},
        {"free at half throttle, passing", 0.0f, 28.5f, 0.5f, 0, 30.0f, true},
        {"free, throttle closed: the engine brake", 0.0f, 29.9f, 0.0f, 0, 28.9f, false},
        {"free, above the limiter with its flag up", 0.0f, 30.5f, 1.0f, 0x100, 29.5f, true},
        {"clutch closed: the wheels set its speed", 1.0f, 29.9f, 1.0f, 0, 29.9f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        car->clutch = c.clutch;
        car->engineSpeed = c.speed;
        car->throttle = c.throttle;
        car->flags = c.flags;
        CarDriveTorque(car);
        EXPECT_NEAR(car->engineSpeed, c.want, 1e-5f);
        EXPECT_EQ((car->flags & 0x100u) != 0, c.cut);
    }
}

// The drivetrain's part of a tick (gear change, clutch, drive torque, then
// the wheels' speed back to the engine; the road holds the wheels) through a
// whole shift on that light engine, free to blow: the up-shift's first tick
// opens the clutch with the driver's full throttle, the down-shift blips
// full throttle for four ticks with the clutch open. Neither passes the
// limiter nor breaks the engine, and the up-shift ends lower than it began.
TEST_F(CarTickTest, ShiftsAtFullThrottleNearTheLimiterKeepTheEngineWhole)
{
    mData.data.blocks[2].v[74] = 0.000002f;
    const struct Case {
        const char *what;
        int32_t from, to;
        float speed, throttle, last;
    } cases[] = {
        {"up from third, 29.9 at full throttle", 3, 4, 29.9f, 1.0f, 25.984f},
        {"down from fourth, 20 off the throttle", 4, 3, 20.0f, 0.0f, 27.625f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        car->flags = 0x20000;  // may blow
        car->flags2 = 0;
        car->damageLevel = 0;
        CarSetGear(car, c.from);
        car->shiftTimer = 0;
        car->clutch = 1.0f;
        car->engineSpeed = c.speed;
        for (float &s : car->wheelSpin) s = c.speed / car->gearRatio;
        for (int tick = 0; tick < 10; tick++) {
            SCOPED_TRACE(testing::Message() << "tick " << tick);
            car->throttle = c.throttle;
            const float target = CarGearChange(car, uint32_t(c.to) << 20, false);
            CarEngageClutch(car, target, 0.0f);
            CarDriveTorque(car);
            CarDriveAfterWheels(car);
            if (car->flags2 & 0x800u) {
                ADD_FAILURE() << "the engine blew";
                break;
            }
            EXPECT_LE(car->engineSpeed, 30.0f);
        }
        EXPECT_EQ(car->gear, c.to);
        EXPECT_EQ(car->damageLevel, 0);
        EXPECT_NEAR(car->engineSpeed, c.last, 0.001f);
    }
}

TEST_F(CarTickTest, DriveTorqueSplitsByAxleAndDifferential)
{
    float *b = mData.data.blocks[2].v;
    b[35] = 0.25f;  // a quarter to the rear
    b[75] = 0.1f;
    car->engineSpeed = 10.0f;
    car->throttle = 1.0f;
    car->wheelSpin[0] = car->wheelSpin[1] = 3.0f;
    car->wheelSpin[2] = 3.0f, car->wheelSpin[3] = 5.0f;  // right faster: bias 0.7 to the left
    CarDriveTorque(car);
    // 1000 x 1.22 x 0.8196721 at full throttle, second gear's 8.0.
    const float t = 1000.0f * 1.22f * 0.8196721f;
    EXPECT_NEAR(car->engineTorque, t, 0.01f);
    const float w = t * 8.0f;
    EXPECT_NEAR(car->wheelDriveTorque[0], 0.75f * w * 0.5f, 0.1f);
    EXPECT_NEAR(car->wheelDriveTorque[1], 0.75f * w * 0.5f, 0.1f);
    EXPECT_NEAR(car->wheelDriveTorque[2], 0.25f * w * 0.7f, 0.1f);
    EXPECT_NEAR(car->wheelDriveTorque[3], 0.25f * w * 0.3f, 0.1f);

    // Engine braking turns the bias round; a slipping clutch passes its share
    // and lets the engine run up.
    car->throttle = 0.0f;
    car->clutch = 0.5f;
    CarDriveTorque(car);
    EXPECT_EQ(car->engineTorque, -200.0f);
    EXPECT_NEAR(car->wheelDriveTorque[2], 0.25f * -1600.0f * 0.3f * 0.5f, 1e-3f);
    EXPECT_NEAR(car->wheelDriveTorque[3], 0.25f * -1600.0f * 0.7f * 0.5f, 1e-3f);
    EXPECT_NEAR(car->engineSpeed, 10.0f + 0.5f * -200.0f / 2e5f, 1e-6f);

    // A detached wheel leaves its axle an even split.
    car->clutch = 1.0f;
    car->wheelFlags[3] = 0x02;
    CarDriveTorque(car);
    EXPECT_EQ(car->wheelDriveTorque[2], car->wheelDriveTorque[3]);

    // Out of fuel, or at the rev limit, only the engine brake acts.
    car->throttle = 1.0f;
    car->fuel = 0;
    CarDriveTorque(car);
    EXPECT_EQ(car->engineTorque, -200.0f);
    car->fuel = 1;
    car->flags |= 0x100;
    CarDriveTorque(car);
    EXPECT_EQ(car->engineTorque, -200.0f);
    // Engine damage takes up to a tenth of the torque.
    car->flags = 0;
    car->mechanicalDamage[1] = 1.0f;
    CarDriveTorque(car);
    EXPECT_NEAR(car->engineTorque, t * 0.9f, 0.01f);
}

TEST_F(CarTickTest, FuelMixZeroGivesHalfPowerAtAnEighthOfTheUse)
{
    car->flags2 = 0x400;  // fuel simulated
    car->engineSpeed = 20.0f;
    car->throttle = 1.0f;
    const struct {
        uint8_t mix;
        float torque;
        int32_t burnt;
    } cases[] = {
        {4, 1000.0f, 204},   // 20 x 10.185916 = 203.72
        {0, 500.0f, 25},     // x 0.125 = 25.46
        {7, 1030.0f, 216},   // x 1.06 = 215.94
    };
    for (const auto &c : cases) {
        car->fuelMix = c.mix;
        CarDriveTorque(car);
        EXPECT_NEAR(car->engineTorque, c.torque, 0.05f) << int(c.mix);
        car->fuel = 1000000;
        CarUpdateFuel(car);
        EXPECT_EQ(car->fuel, 1000000 - c.burnt) << int(c.mix);
    }
    // A closed throttle burns a tenth; an engine turning backwards, nothing.
    car->fuelMix = 4;
    car->throttle = 0.0f;
    car->fuel = 1000000;
    CarUpdateFuel(car);
    EXPECT_EQ(car->fuel, 1000000 - 20);
    car->engineSpeed = -20.0f;
    CarUpdateFuel(car);
    EXPECT_EQ(car->fuel, 1000000 - 20);
}

TEST_F(CarTickTest, TheMassFollowsTheFuel)
{
    car->flags2 = 0x400;
    car->fuel = 12672000 / 2;
    CarUpdateMass(car);
    EXPECT_EQ(car->body->mass, 650.0f);
    EXPECT_EQ(car->body->inverseMass, 1.0f / 650.0f);
    CarSetFuelFraction(car, 0.25f);
    EXPECT_EQ(car->fuel, 3168000);
    EXPECT_EQ(car->body->mass, 625.0f);
    CarAddFuel(car, 0.5f);
    EXPECT_EQ(car->fuel, 9504000);
    CarAddFuel(car, 0.5f);
    EXPECT_EQ(car->fuel, 12672000) << "no more than the tank holds";
    EXPECT_EQ(car->body->mass, 700.0f);
    CarSetFuelFraction(car, -1.0f);
    EXPECT_EQ(car->fuel, 0);
    // A tank of no size leaves the car empty, not NaN.
    car->fuelCapacity = 0;
    CarUpdateMass(car);
    EXPECT_EQ(car->body->mass, 600.0f);
    // Without fuel simulation the mass stays.
    car->flags2 = 0;
    car->fuelCapacity = 12672000;
    car->body->mass = 1.0f;
    CarSetFuelFraction(car, 1.0f);
    EXPECT_EQ(car->body->mass, 1.0f);
}

TEST_F(CarTickTest, ADryCarRollsOnAboveTwoMph)
{
    car->flags2 = 0x400;
    gRaceOptions[0] = 0x4000000;  // running dry ends the race
    car->fuel = 0;
    car->speed = 178.8f;
    CarUpdateFuel(car);
    EXPECT_EQ(car->flags & 0x10000000u, 0u);
    EXPECT_EQ(car->flags & 0x20u, 0u) << "its race goes on";
    car->speed = 178.7f;
    car->procedure.flags = 0x8;  // in the pit lane, not in its box
    CarUpdateFuel(car);
    EXPECT_NE(car->flags & 0x10000000u, 0u);
    EXPECT_NE(car->flags & 0x20u, 0u) << "its race has ended";
    EXPECT_EQ(car->endReason, 3u);
    const int32_t ended = gRaceEndedCount;
    EXPECT_NE(car->flags & 0x40000u, 0u) << "asks for a reset";
    EXPECT_NE(car->flags3 & 0x10u, 0u);
    CarUpdateFuel(car);
    EXPECT_EQ(gRaceEndedCount, ended) << "the race ends once";

    // Running dry in this tick counts as well; a carried car burns nothing.
    car->flags = 0;
    car->fuel = 10;
    car->engineSpeed = 20.0f;
    car->throttle = 1.0f;
    car->carriedFlags = 1;
    CarUpdateFuel(car);
    EXPECT_EQ(car->fuel, 10);
    car->carriedFlags = 0;
    CarUpdateFuel(car);
    EXPECT_EQ(car->fuel, 0);
    EXPECT_NE(car->flags & 0x10000000u, 0u);
}

}  // namespace
