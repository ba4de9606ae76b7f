/*
 * Checks how a pit-stop plan and the state of its car turn into a stop time, a crew roster and a
 * fuelling time, and when marshals count a human driver as near. The two larger tables work alike:
 * a row resets the one shared car, applies its own damage or fuel, builds a plan from request bits
 * and compares the result with fixed numbers. A plan names its car by handle, so the car must be
 * in its final state before the plan is evaluated. The marshal test instead places two cars and
 * one marshal slot along the lap and asks about that slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "game/cars/Car.h"
#include "game/cars/CarModel.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarOps.h"
#include "game/race/Marshals.h"
#include "game/race/PitCrew.h"
#include "tests/support/RaceFixture.h"

namespace {

// A car with a tank of 100 and a model of two parts, the front wing (7)
// and the rear wing (8), both on the car and undamaged.
class PitCrewTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        model = std::make_unique<CarModelRecord>();
        // Filled with -1 first, so that just ids 7 and 8 lead to an entry of the car's parts, 0
        // and 1.
        std::fill(std::begin(model->partOfId), std::end(model->partOfId), -1);
        model->partOfId[7] = 0;
        model->partOfId[8] = 1;
        model->partCount = 2;
        Fresh();
    }
    void TearDown() override
    {
        // The model record belongs to the test's unique_ptr and the car holds a bare pointer to
        // it, so the pointer is dropped before the base teardown runs. The check covers a SetUp
        // that stopped before the car was made.
        if (car) car->model.model = nullptr;
        RaceFixture::TearDown();
    }
    // Keeps one row's changes from reaching the next. The car is added on the first call and then
    // reused, so a field that is not reset here keeps whatever a row gave it.
    void Fresh()
    {
        if (!handle) handle = AddCar(1);
        car = CarGetRecord(handle);
        car->fuel = 0;
        car->fuelCapacity = 100;
        for (uint32_t w = 0; w < 4; w++) {
            car->wheelFlags[w] = 0;
            car->wheelDamage[w] = 0.0f;
        }
        car->model.model = model.get();
        for (uint32_t p = 0; p < 2; p++) car->model.parts[p] = {0.0f, CAR_PART_ATTACHED, {}};
    }
    void Bend(uint32_t w, float damage)
    {
        car->wheelFlags[w] |= 0x80;
        car->wheelDamage[w] = damage;
    }
    // Needs the handle that Fresh sets. The fuel is the share of the tank wanted at the end of the
    // stop, not an amount to add, so 0.5 drains a full car.
    PitStopPlan Plan(uint32_t requests, float fuel = 1.0f) { return {requests, handle, fuel, 0.0f}; }

    std::unique_ptr<CarModelRecord> model;
    QKObjectHandle handle = 0;
    CarRecord *car = nullptr;
};

constexpr uint32_t T = 0x01, R = 0x02, N = 0x04, F = 0x08, S = 0x10;

struct TimeRow {
    const char *what;
    uint32_t requests;
    std::function<void(CarRecord *)> setUp;
    double seconds;
};

TEST_F(PitCrewTest, StopTimeTakesTheLongestJobPlusTheJack)
{
    auto bend = [](uint32_t w, float d) {
        return [w, d](CarRecord *c) {
            c->wheelFlags[w] |= 0x80;
            c->wheelDamage[w] = d;
        };
    };
    // The jack alone is 1.0 s. Fuel takes 3.0 s in all plus 7 s times the share changed, so half a
    // tank is 3.0 + 3.5 = 6.5. The bent wheels fit 9.025 + 2.5 times the damage: 0.5 gives 10.275
    // and 0.75 gives 10.9. Tyres and fuel overlap and the longer counts, but a nose and tyres add
    // up: 2.6 + 5.525 + 1.0 = 9.125.
    const TimeRow rows[] = {
        {"tyres", T, nullptr, 6.525},
        {"nothing to do: the jack only", 0, nullptr, 1.0},
        {"stop only", S, nullptr, 1.0},
        {"fuel empty to full", F, nullptr, 10.0},
        {"fuel half to full", F, [](CarRecord *c) { c->fuel = 50; }, 6.5},
        {"fuel drained from full to half", F | 0x100, [](CarRecord *c) { c->fuel = 100; }, 6.5},
        {"a tank of no capacity pumps nothing", F, [](CarRecord *c) { c->fuelCapacity = 0; }, 3.0},
        {"tyres and fuel: fuel is the longer", T | F, nullptr, 10.0},
        {"a bent front wheel: both fronts wait for it", R, bend(0, 0.5f), 10.275},
        {"a bent rear wheel with tyres", T | R, bend(3, 1.0f), 11.525},
        {"two bent fronts: the larger", R, [&](CarRecord *c) { bend(0, 0.25f)(c); bend(1, 0.75f)(c); }, 10.9},
        {"a bent wheel is not seen without repair", T, bend(0, 1.0f), 6.525},
        {"a nose", N, nullptr, 3.6},
        {"a nose with tyres", T | N, nullptr, 9.125},
        {"a damaged front wing", R, [](CarRecord *c) { c->model.parts[0].damage = 0.5f; }, 3.925},
        {"a damaged front wing wins over the nose", R | N, [](CarRecord *c) { c->model.parts[0].damage = 0.5f; },
         3.925},
        {"a rear wing damaged and off", R,
         [](CarRecord *c) {
             // Both settings are needed: the last row has the same damage on a wing still attached
             // and gets the jack's 1.0 s alone.
             c->model.parts[1].damage = 0.5f;
             c->model.parts[1].state = CAR_PART_BROKEN_OFF;
         },
         3.64},
        {"a rear wing damaged but on", R, [](CarRecord *c) { c->model.parts[1].damage = 0.5f; }, 1.0},
    };
    for (const TimeRow &row : rows) {
        SCOPED_TRACE(row.what);
        Fresh();
        if (row.setUp) row.setUp(car);
        // 0x100 is a mark of this table only. It selects a target of half a tank and is masked off
        // before the plan gets the requests.
        PitStopPlan plan = Plan(row.requests & 0xff, row.requests & 0x100 ? 0.5f : 1.0f);
        EXPECT_NEAR(PitStopTime(&plan), row.seconds, 1e-6);
    }
}

struct RosterRow {
    const char *what;
    uint32_t requests;
    std::function<void(CarRecord *)> setUp;
    // Bit masks. In these rows active and doneAtOnce share no bit: no work gives 0x192 and 0x02d,
    // and asking for tyres moves 0x00d across, giving 0x19f and 0x020.
    uint16_t active, doneAtOnce, props;
};

TEST_F(PitCrewTest, APlanPutsItsMembersAndPropsToWork)
{
    auto wing = [](float damage, bool on) {
        return [damage, on](CarRecord *c) {
            c->model.parts[0].damage = damage;
            if (!on) c->model.parts[0].state = CAR_PART_BROKEN_OFF;
        };
    };
    // Tyres add the low twelve props bits, 0xc000 to 0xcfff. A damaged front wing adds 0x3000
    // while on the car and 0x1000 once broken off, so 0x2000 is the old wing. Stop only takes away
    // 0x8000 and outranks fuel: F | S gives the same three masks as S alone.
    const RosterRow rows[] = {
        {"tyres", T, nullptr, 0x19f, 0x020, 0xcfff},
        {"no work: board, signaller, jack and member 1", 0, nullptr, 0x192, 0x02d, 0xc000},
        {"stop only: no jack, the fueller not waited for", S, nullptr, 0x182, 0x00d, 0x4000},
        {"tyres, stop only", T | S, nullptr, 0x18f, 0x000, 0x4fff},
        {"fuel: fueller and hose", F, nullptr, 0x1f2, 0x00d, 0xc000},
        {"fuel with stop only is no fuel", F | S, nullptr, 0x182, 0x00d, 0x4000},
        {"a bent rear-left wheel: gun and old wheel, no new one", R,
         [](CarRecord *c) { c->wheelFlags[2] |= 0x80; }, 0x196, 0x029, 0xc440},
        {"a bent wheel without repair is left", 0, [](CarRecord *c) { c->wheelFlags[3] |= 0x80; }, 0x192, 0x02d,
         0xc000},
        {"a damaged wing on the car: old and new wing", R, wing(0.5f, true), 0x193, 0x02c, 0xf000},
        {"a damaged wing broken off: only the new one", R, wing(0.5f, false), 0x193, 0x02c, 0xd000},
        {"a nose", N, nullptr, 0x193, 0x02c, 0xc000},
        {"a damaged rear wing", R, [](CarRecord *c) { c->model.parts[1].damage = 0.25f; }, 0x196, 0x029, 0xc000},
    };
    for (const RosterRow &row : rows) {
        SCOPED_TRACE(row.what);
        Fresh();
        if (row.setUp) row.setUp(car);
        PitStopPlan plan = Plan(row.requests);
        const PitCrewRoster r = PitCrewPlanRoster(&plan);
        EXPECT_EQ(r.active, row.active);
        EXPECT_EQ(r.doneAtOnce, row.doneAtOnce);
        EXPECT_EQ(r.props, row.props);
    }
}

TEST_F(PitCrewTest, TheFuellerPumpsForTheShareOfTheTankChanged)
{
    struct Row {
        int32_t fuel, capacity;
        float to;
        uint32_t ms;
    };
    // 7000 ms times the share changed, up or down, with the fraction cut off: from 1 of 3 to full
    // is 7000 x 2/3 = 4666.67, kept as 4666. A capacity of zero or less gives 0.
    const Row rows[] = {
        {0, 100, 1.0f, 7000}, {50, 100, 1.0f, 3500}, {100, 100, 0.5f, 3500},
        {1, 3, 1.0f, 4666},   {0, 0, 1.0f, 0},       {0, -5, 1.0f, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fuel << " of " << row.capacity);
        car->fuel = row.fuel;
        car->fuelCapacity = row.capacity;
        PitStopPlan plan = Plan(F, row.to);
        EXPECT_EQ(PitCrewPlanRoster(&plan).fuelMs, row.ms);
        plan.requests = T;
        EXPECT_EQ(PitCrewPlanRoster(&plan).fuelMs, 0u) << "no fuel asked";
    }
}

}  // namespace

namespace {

// Marshals stay while a human driver is within 0.3 of a lap, measured
// straight along the lap (no wrap at the line).
class MarshalsNearTest : public RaceFixture {
protected:
    void TearDown() override
    {
        // The slots are global, so one left in use would still be there for the next test.
        for (MarshalSlot &s : gMarshalSlots) s.flags = 0;
        RaceFixture::TearDown();
    }
};

TEST_F(MarshalsNearTest, OnlyAHumanWithinThreeTenthsOfALapKeepsThemOut)
{
    CarRecord *human = CarGetRecord(AddCar(0));
    human->flags |= CAR_HUMAN;
    CarRecord *computer = CarGetRecord(AddCar(1));
    gMarshalSlots[2].flags = MARSHAL_IN_USE;
    struct Row {
        float marshal, human, computer;
        uint32_t near;
    };
    // 0.79 - 0.5 = 0.29 is near and a gap of 0.3 is not, while 0.05 against 0.95 counts as 0.9
    // although only 0.1 apart across the line. The computer car stands at the marshal's own
    // fraction in each row, so the rows expecting 0 also show that it is ignored.
    const Row rows[] = {
        {0.5f, 0.79f, 0.5f, 1}, {0.5f, 0.21f, 0.5f, 1}, {0.5f, 0.8f, 0.5f, 0},
        {0.5f, 0.1f, 0.5f, 0},  {0.05f, 0.95f, 0.05f, 0}, {0.5f, 0.5f, 0.5f, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.human << " to " << row.marshal);
        gMarshalSlots[2].trackFraction = row.marshal;
        human->lapFraction = row.human;
        computer->lapFraction = row.computer;
        EXPECT_EQ(MarshalsHumanNear(2), row.near);
    }
    EXPECT_EQ(MarshalsHumanNear(3), 0u) << "a free slot";
    // The car then goes back to 0.5 beside a marshal at 0.5, the placing that gave 1 in the last
    // row, so the missing flag alone decides.
    human->flags &= ~uint32_t(CAR_HUMAN);
    human->lapFraction = 0.5f;
    gMarshalSlots[2].trackFraction = 0.5f;
    EXPECT_EQ(MarshalsHumanNear(2), 0u) << "computer cars do not count";
}

}  // namespace
