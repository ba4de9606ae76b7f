// Car operations by handle over stand-in car records in a race world: the
// damage-level table, damage bits and repairs, the end of a race, track-order
// walks, distances, the lateral measures of the AI, fuel, ghosting and the
// contact buffers of the collision gather.
#include "engine/QKCollide.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarOps.h"
#include "game/race/RunningOrder.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarOpsStubs.h"
#include "game/cars/CarStubs.h"
#include "engine/QKFrame.h"
#include "tests/support/RaceFixture.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The fixture builds car records in the global pool on top of RaceFixture, and lends each one a
// rigid body, a set-up block and, where wanted, a part model, all of which the fixture itself
// owns. The tests then call the car operations, mostly by handle, and check the record's fields,
// the race globals, the logged events or the returned measure. Much of the state involved is
// global: options, hooks, counters, clock and pool. SetUp therefore puts it in a known condition
// after the base fixture has run, and TearDown drops hooks and pointers before the base fixture
// closes.
class CarOpsTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        GameControlClearSlots();
        // Zero keeps the easy-damage bit 0x400 clear, so a damage level of 3 can be reached unless
        // a test sets the bit itself; TearDown puts the value 3 back.
        gRaceOptions[0] = 0;
        gRaceEndedCount = 0;
        gRaceStopStamped = 0;
        gRaceHumanFinishers = 0;
        gMasterclassFinishHook = nullptr;
        gMasterclassDamageHook = nullptr;
        // The AI records are indexed by car slot and are global, so lateral offsets and footprints
        // set by one test would otherwise steer the walks and gaps of the next.
        for (int32_t i = 0; i < 40; i++) gAIVars[i] = AIVarsRecord{};
        std::memset(&mBlock, 0, sizeof mBlock);
        mBlock.v[39] = 8.0f;
        mBlock.v[72] = 10000.0f;  // rev limit, rpm
    }
    void TearDown() override
    {
        gMasterclassFinishHook = nullptr;
        gMasterclassDamageHook = nullptr;
        gRaceOptions[0] = 3;
        // The pool outlives the fixture, while the model pointer handed out by GiveParts refers to
        // a member of it. Left in place, it would dangle once the test object is destroyed.
        for (CarRecord &r : gCarPool) r.model.model = nullptr;
        GameControlClearSlots();
        RaceFixture::TearDown();
    }
    // Gives the car a model of the parts 1 to 8 alone, part id k at ordinal
    // k - 1, all attached and undamaged.
    CarModelPartState *GiveParts(CarRecord *car)
    {
        // There is one model per fixture but the part states live in the car, so calling this
        // again on the same car, as the damage table does for each row, resets every part to
        // attached and undamaged.
        mModel = CarModelRecord{};
        mModel.partCount = 8;
        // Id 0 names no part, hence the -1. The ids start at 1, so part 2 is found at parts[1] and
        // part 7 at parts[6], which is the offset to keep in mind when reading the tests.
        mModel.partOfId[0] = -1;
        for (int32_t k = 1; k <= 8; k++) mModel.parts[k - 1].id = k, mModel.partOfId[k] = k - 1;
        car->model.model = &mModel;
        for (CarModelPartState &p : car->model.parts) p = {0.0f, CAR_PART_ATTACHED, {}};
        return car->model.parts;
    }
    CarModelRecord mModel;

    // A stand-in car with a body at x, facing +z, and the test's set-up block.
    CarRecord *Car(int32_t slot, float x = 0.0f)
    {
        // The slot also indexes mBodies, so it must stay below 40. Making a car again in the same
        // slot resets and reuses the same body.
        QKObjectHandle h = AddCar(slot);
        CarRecord *r = CarGetRecord(h);
        r->handle = h;
        r->setupBlock = &mBlock;
        // A new car is linked to nobody; tests that walk the track order set the links through
        // Ring or by hand.
        r->prevCar = r->nextCar = QK_NO_OBJECT;
        RigidBody &b = mBodies[slot];
        b = RigidBody{};
        QKMatrixIdentity(&b.poses[0].matrix);
        b.poses[0].position = QKVector{x, 0.0f, 0.0f, 1.0f};
        // The body reads its pose through a pointer into itself, so this must follow the
        // whole-body assignment above, which clears it.
        b.current = &b.poses[0];
        b.owner = h;
        r->body = &b;
        return r;
    }
    static void Ring(std::initializer_list<CarRecord *> order)
    {
        // prevCar is the car ahead, nextCar the one behind; the ring closes.
        const std::vector<CarRecord *> cars(order);
        for (size_t i = 0; i < cars.size(); i++) {
            // Adding the size before taking one away keeps the unsigned index from wrapping below
            // zero. With four cars, the first gets (0 + 4 - 1) % 4 = 3, the last car, as the one
            // ahead of it.
            cars[i]->prevCar = cars[(i + cars.size() - 1) % cars.size()]->handle;
            cars[i]->nextCar = cars[(i + 1) % cars.size()]->handle;
        }
    }

    SetupBlock mBlock;
    RigidBody mBodies[40];
};

// ---- damage level

TEST_F(CarOpsTest, DamageLevelTable)
{
    // Each row is one damage state with the level it must give: 0 for none that counts, 1 for
    // damage the car can carry on with, 3 for terminal damage. The easy option turns the terminal
    // cases into 1.
    struct Row {
        const char *name;
        float d[5];         // parts 1 to 4, and 7 and 8 together
        bool wingOff;
        float engine;
        uint32_t flags2;
        bool easy;
        int32_t level;
    };
    // The rows pin the borders of the rule. One broken front wheel gives 1 but a broken rear wheel
    // gives 3; wing damage of 0.4 is ignored and 0.5 counts. Bit 0x80000 alone gives 0, although
    // it is also part of the mask 0xfe000 that stands for all gears broken.
    const Row rows[] = {
        {"intact", {0, 0, 0, 0, 0}, false, 0, 0, false, 0},
        {"one front wheel broken is not terminal", {1.0f, 0, 0, 0, 0}, false, 0, 0, false, 1},
        {"both front wheels broken are", {1.0f, 1.0f, 0, 0, 0}, false, 0, 0, false, 3},
        {"one rear wheel broken is terminal", {0, 0, 0, 1.0f, 0}, false, 0, 0, false, 3},
        {"a scratched wheel", {0, 0, 0.2f, 0, 0}, false, 0, 0, false, 1},
        {"a wing broken off", {0, 0, 0, 0, 0}, true, 0, 0, false, 1},
        {"a wing half damaged", {0, 0, 0, 0, 0.5f}, false, 0, 0, false, 1},
        {"a wing scratched", {0, 0, 0, 0, 0.4f}, false, 0, 0, false, 0},
        {"heavy engine damage", {0, 0, 0, 0, 0}, false, 0.6f, 0, false, 1},
        {"light engine damage", {0, 0, 0, 0, 0}, false, 0.1f, 0, false, 1},
        {"engine blown", {0, 0, 0, 0, 0}, false, 0, 0x800, false, 3},
        {"on fire", {0, 0, 0, 0, 0}, false, 0, 0x1000, false, 3},
        {"every forward gear broken", {0, 0, 0, 0, 0}, false, 0, 0xfe000, false, 3},
        {"third gear broken", {0, 0, 0, 0, 0}, false, 0, 0x4000, false, 1},
        {"the gear past the count is no damage", {0, 0, 0, 0, 0}, false, 0, 0x80000, false, 0},
        {"easy: both front wheels", {1.0f, 1.0f, 0, 0, 0}, false, 0, 0, true, 1},
        {"easy: a rear wheel", {0, 0, 1.0f, 0, 0}, false, 0, 0, true, 1},
        {"easy: engine blown", {0, 0, 0, 0, 0}, false, 0, 0x800, true, 1},
    };
    CarRecord *car = Car(3);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Parts are renewed for each row, and the engine damage, flags and option are assigned
        // rather than added to, so no damage leaks from one row into the next.
        CarModelPartState *parts = GiveParts(car);
        for (uint32_t w = 0; w < 4; w++) parts[w].damage = r.d[w];
        parts[6].damage = parts[7].damage = r.d[4];
        parts[7].state = r.wingOff ? CAR_PART_BROKEN_OFF : CAR_PART_ATTACHED;
        car->mechanicalDamage[0] = r.engine;
        car->flags2 = r.flags2;
        gRaceOptions[0] = r.easy ? 0x400 : 0;
        // The level is checked three ways because the update both returns it and stores it in the
        // record, and the getter has to agree with the stored value.
        EXPECT_EQ(CarUpdateDamageLevel(car->handle), r.level);
        EXPECT_EQ(car->damageLevel, r.level);
        EXPECT_EQ(CarGetDamageLevel(car->handle), r.level);
    }
}

// The limit starts from v[72] of the set-up block and is converted to radians per tick: 10000 x 2
// pi / 60 is 1047.2 a second, and at 50 ticks a second that is 20.944. Damage of 0.25 takes off
// 250 rpm, or 0.5236 radians per tick.
TEST_F(CarOpsTest, EngineDamageLowersTheRevLimitByAThousandRpmAUnit)
{
    CarRecord *car = Car(2);
    for (float damage : {0.0f, 0.25f, 1.0f}) {
        car->mechanicalDamage[0] = damage;
        CarUpdateDamageLevel(car->handle);
        // 10000 rpm is 20.943952 radians per tick.
        EXPECT_NEAR(car->revLimit, 20.943952f - damage * 2.0943952f, 1e-5f) << damage;
    }
}

TEST_F(CarOpsTest, TheDamageHookHearsOnlyChanges)
{
    // The hook is a plain function pointer, so its lambda cannot capture and the count has to be
    // static. It is set to zero by hand because a static keeps its value if the test is run again.
    static int calls;
    calls = 0;
    gMasterclassDamageHook = [](CarRecord *) { calls++; };
    CarRecord *car = Car(1);
    // An undamaged car stays at level 0, so this update is no change and the hook must stay
    // silent. The damage below raises the level once, and repeating the update with the same
    // damage adds no second call.
    CarUpdateDamageLevel(car->handle);
    EXPECT_EQ(calls, 0);
    car->mechanicalDamage[1] = 0.2f;
    CarUpdateDamageLevel(car->handle);
    CarUpdateDamageLevel(car->handle);
    EXPECT_EQ(calls, 1);
}

// ---- damage bits and repairs

TEST_F(CarOpsTest, DamageBitsAndTheThreeRepairs)
{
    CarRecord *car = Car(4);
    CarModelPartState *parts = GiveParts(car);
    parts[1].damage = 0.5f;   // front right
    parts[3].damage = 0.1f;   // rear right
    parts[6].damage = 0.3f;   // front wing
    car->flags2 = 0x8000 | 0x800;   // fourth gear broken, engine blown
    car->mechanicalDamage[0] = 0.2f;
    car->mechanicalDamage[1] = 0.3f;
    car->mechanicalDamage[2] = 0.4f;
    // Bits 0x1 to 0x8 follow the wheels in part order, so parts 2 and 4 give 0x2 and 0x8, while
    // the front wing, part 7, gives 0x10. The remaining bits come from the gear, the blown engine
    // and the three mechanical values.
    EXPECT_EQ(CarGetDamageFlags(car), 0x2u | 0x8u | 0x10u | 0x40u | 0x100u | 0x80u | 0x200u);

    // The getter works the bits out from the damage; the test stores them in the record itself so
    // that the repairs below have something to clear.
    car->damageFlags = uint16_t(CarGetDamageFlags(car));
    car->wheelFlags[1] = 0x80 | 0x02 | 0x08;
    CarRepairPart(car->handle, 2);
    EXPECT_EQ(parts[1].damage, 0.0f);
    EXPECT_EQ(car->damageFlags & 0x2u, 0u);
    EXPECT_EQ(car->wheelFlags[1], 0x08) << "bent and missing cleared, the rest kept";
    CarRepairPart(car->handle, 7);
    EXPECT_EQ(car->damageFlags & 0x10u, 0u);

    car->engineSmokeTicks = car->fireTicks = 9;
    CarRepairMechanics(car->handle);
    // The mechanical repair is held to its own bits, 0x380 here and 0xff800 in flags2, which cover
    // the blown engine, the fire and the gears. Wheel damage must survive it, as the level of 1
    // below shows.
    EXPECT_EQ(car->damageFlags & 0x380u, 0u);
    EXPECT_EQ(car->flags2 & 0xff800u, 0u);
    EXPECT_EQ(car->mechanicalDamage[0] + car->mechanicalDamage[1] + car->mechanicalDamage[2], 0.0f);
    EXPECT_EQ(car->engineSmokeTicks, 0);
    EXPECT_EQ(car->fireTicks, 0);
    EXPECT_EQ(car->damageLevel, 1) << "the rear wheel is still scratched";

    car->wheelFlags[3] = 0x82;
    CarRepairAll(car->handle);
    EXPECT_EQ(car->damageFlags, 0u);
    EXPECT_EQ(car->wheelFlags[3], 0);
    EXPECT_EQ(parts[3].damage, 0.0f);
    EXPECT_EQ(car->damageLevel, 0);
}

TEST_F(CarOpsTest, RepairsLeaveACarWithoutPhysicsAlone)
{
    CarRecord *car = Car(5);
    // This bit marks a car without physics. All ten damage bits and a mechanical value are set, so
    // that if any of the three repairs ignored the mark, one of the checks would show it.
    car->flags |= 0x200000;
    car->mechanicalDamage[0] = 0.7f;
    car->damageFlags = 0x3ff;
    CarRepairMechanics(car->handle);
    CarRepairAll(car->handle);
    CarRepairPart(car->handle, 1);
    EXPECT_EQ(car->mechanicalDamage[0], 0.7f);
    EXPECT_EQ(car->damageFlags, 0x3ffu);
}

TEST_F(CarOpsTest, NewTyresAreColdOutsideQualifying)
{
    CarRecord *car = Car(6);
    car->tyreWear[2] = 5;
    // Mode 3 stands for a session outside qualifying and mode 2 for qualifying. The same call fits
    // a tyre at 21 degrees across its width in the first, and a warmed one with the middle hottest
    // in the second.
    gGameMode = 3;
    CarFitTyre(car->handle, 2);
    EXPECT_EQ(car->tyreTemperature[2][0], 21.0f);
    EXPECT_EQ(car->tyreTemperature[2][2], 21.0f);
    EXPECT_EQ(car->tyreWear[2], 0x7fffffff);
    gGameMode = 2;
    CarFitTyre(car->handle, 2);
    EXPECT_EQ(car->tyreTemperature[2][0], 106.0f);
    EXPECT_EQ(car->tyreTemperature[2][1], 115.0f);
    EXPECT_EQ(car->tyreTemperature[2][2], 107.0f);
    CarFitTyre(car->handle, 4);  // no fifth wheel: nothing written past the table
}

// ---- end of the race

TEST_F(CarOpsTest, ARaceEndsOnce)
{
    static int hookCalls;
    hookCalls = 0;
    gMasterclassFinishHook = [] { hookCalls++; };
    CarRecord *car = Car(0);
    car->flags |= 0x2;  // human
    car->procedure.flags |= RP_ACTIVE;  // as game control makes it for its slot
    car->raceDistance = 7.5f;
    Time(car->handle);
    car->lapTimes = CarGetLapTimes(car->handle);
    // Whatever setting up the timing has logged is dropped here, so the exact comparison at the
    // end sees just the events of ending the race.
    Events().clear();
    CarEndRace(car->handle, 0);
    // The second call brings a different reason on purpose. Reason 7, one ended car, one human
    // finisher and one hook call together prove that it changed nothing.
    CarEndRace(car->handle, 1);
    EXPECT_EQ(car->endReason, 7) << "reason 0 becomes 7";
    EXPECT_EQ(CarGetEndReason(car->handle), 7);
    EXPECT_EQ(gRaceEndedCount, 1);
    EXPECT_EQ(gRaceHumanFinishers, 1);
    EXPECT_EQ(car->countedDistance, 7.5f);
    EXPECT_EQ(car->aiState.mode, 3u);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(Events(), (std::vector<RaceEventSeen>{{1, RACE_FLAG_CHEQUERED, 0}}));
}

TEST_F(CarOpsTest, AStoppedCarUnderABlackFlagIsDisqualified)
{
    CarRecord *car = Car(6);
    CarRecord *service = Car(1);
    Time(car->handle);
    Time(service->handle);
    car->lapTimes = CarGetLapTimes(car->handle);
    service->lapTimes = CarGetLapTimes(service->handle);
    // The two cars are given different laps so that the results can be told apart: 4 becomes the
    // stopped car's counted distance, and 9, the service car's lap, turns up in the race
    // statistics.
    LapTimesSetLap(car->lapTimes, 4);
    LapTimesSetLap(service->lapTimes, 9);
    // The service slot has to be set before the stop, since it decides two things: whose lap is
    // recorded, and that the service car itself ends with reason 1 rather than the 2 given under a
    // black flag.
    gServiceSlot = 1;
    RaceFlagRaise(RACE_FLAG_BLACK, 6, RACE_FLAG_UNTIL_CLEARED);
    gQKCurrentTime = 1234;
    CarStopByRaceControl(car);
    EXPECT_EQ(car->endReason, 2);
    EXPECT_EQ(car->flags & 0x40000000u, 0x40000000u) << "taken out";
    EXPECT_EQ(car->flags3 & 1u, 1u);
    EXPECT_EQ(car->countedDistance, 4.0f) << "the laps driven";
    EXPECT_EQ(RaceRulesGetStats()[0], 1234u);
    EXPECT_EQ(RaceRulesGetStats()[2], 9u);
    gQKCurrentTime = 5000;
    CarStopByRaceControl(service);
    EXPECT_EQ(RaceRulesGetStats()[0], 1234u) << "stamped once a race";
    EXPECT_EQ(service->endReason, 1);
}

TEST_F(CarOpsTest, ThePlayersPodiumIsAnnounced)
{
    CarRecord *car = Car(0);
    gPlayerDriver = 0;
    for (int32_t position : {0, 2, 5}) {
        // The whole flags word is assigned, so nothing that the previous round's CarEndRace left
        // in it carries over. The log is cleared as well, which makes the counts below belong to
        // one position.
        car->flags = 0x20000000;
        car->racePosition = int16_t(position);
        RaceStubClearLog();
        CarEndRace(car->handle, 1);
        EXPECT_EQ(RaceStubCount("SpeechSay 231"), position == 0 ? 1u : 0u) << position;
        EXPECT_EQ(RaceStubCount("SpeechSay 232"), position > 0 && position <= 3 ? 1u : 0u) << position;
    }
}

TEST_F(CarOpsTest, HumanDrivenByController)
{
    CarRecord *car = Car(2);
    gPlayerDriver = 2;
    // Controller 1 is human whatever the player slot. Controller 3 is human just when the player's
    // driver is this car, slot 2. Controller 4 needs bit 0x400000 in the flags, as 0x2 alone is
    // not enough, and controllers 0 and 2 are not human in the rows given.
    const struct {
        uint32_t controller, flags;
        int32_t player;
        bool human;
    } rows[] = {
        {1, 0, -1, true},  {3, 0, 2, true},        {3, 0, 5, false},          {4, 0x2, 2, false},
        {4, 0x400002, 2, true}, {2, 0x400002, 2, false}, {0, 0, 2, false},
    };
    for (const auto &r : rows) {
        gDriverSlots[2].controller = r.controller;
        car->flags = r.flags;
        gPlayerDriver = r.player;
        EXPECT_EQ(CarIsHumanDriven(car), r.human) << r.controller << " " << r.flags;
    }
}

TEST_F(CarOpsTest, AnotherLapUntilTheLeaderEnds)
{
    CarRecord *leader = Car(0), *car = Car(1);
    gRaceLaps = 10;
    EXPECT_TRUE(CarCanContinueLap(car)) << "no running order";
    RunningOrderReset();
    RunningOrderAdd(leader->handle, 1);
    // Of 10 laps, 8.4 rounds to 8 and the leader is not on the last lap yet; 8.6 below rounds to
    // 9, which is. From then on the lap fractions decide: a car at 0.5 reaches the line after a
    // leader at 0.6 and may not start another lap, while an equal fraction still may.
    leader->raceDistance = 8.4f;
    EXPECT_TRUE(CarCanContinueLap(car));
    leader->raceDistance = 8.6f;  // rounds to the last lap
    leader->lapFraction = 0.6f;
    car->lapFraction = 0.5f;
    EXPECT_FALSE(CarCanContinueLap(car));
    car->lapFraction = 0.6f;
    EXPECT_TRUE(CarCanContinueLap(car));
    // Bit 0x40 refuses another lap even where the fractions, still equal here, would allow it.
    car->flags |= 0x40;
    EXPECT_FALSE(CarCanContinueLap(car));
    RunningOrderReset();
}

// ---- handles that name no car

TEST_F(CarOpsTest, AHandleOfNoLiveCarGetsTheDefaultsAndChangesNothing)
{
    static QKGameObjectClass sOther = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 20, "Other", 0};
    QKGameObjectClassRegister(&sOther);
    QKGameObject *other = QKGameObjectCreate(&sOther, 0);
    // Three ways to name no car: the empty handle, a live object of another class, and a number
    // that belongs to no object made here. The middle one shows that finding an object is not
    // enough; its class must be checked before it is read as a car.
    for (QKObjectHandle h : {QK_NO_OBJECT, other->handle, 0x5555u}) {
        EXPECT_EQ(CarGetRaceDistance(h), 0.0f);
        EXPECT_EQ(CarGetLapsRounded(h), 0);
        EXPECT_EQ(CarGetIndex(h), -1);
        EXPECT_EQ(CarGetTeamIndex(h), -1);
        EXPECT_EQ(CarGetFlags(h), 0u);
        EXPECT_EQ(CarGetRacePosition(h), -1);
        EXPECT_EQ(CarGetLapTimes(h), nullptr);
        EXPECT_EQ(CarGetPrevCar(h), QK_NO_OBJECT);
        EXPECT_EQ(CarGetDriverIdByHandle(h), -1);
        CarSetFlags(h, 0xffffffffu);
        CarEndRace(h, 1);
        CarRepairAll(h);
        EXPECT_EQ(CarUpdateDamageLevel(h), 0);
        // Both outputs start at 1, so the zeros below prove that the function writes them for a
        // bad handle instead of leaving them untouched.
        int32_t fuel = 1;
        float laps = 1.0f;
        CarGetFuel(h, &fuel, &laps);
        EXPECT_EQ(fuel, 0);
        EXPECT_EQ(laps, 0.0f);
    }
    EXPECT_EQ(gRaceEndedCount, 0);
    QKGameObjectDestroy(other);
    QKGameObjectClassUnregister(&sOther);
}

TEST_F(CarOpsTest, AGridSlotOutsideTheTableIsRefused)
{
    CarRecord *car = Car(3);
    EXPECT_TRUE(CarSetGridSlot(3, 7));
    EXPECT_EQ(car->gridSlot, 7);
    EXPECT_EQ(gGridTable[7], 3);
    // These are one below the first entry, the first one past the last, and one far outside. A
    // refused call must also leave the car's earlier grid slot as it was.
    for (int32_t bad : {-1, 40, 1000}) {
        EXPECT_FALSE(CarSetGridSlot(3, bad)) << bad;
        EXPECT_EQ(car->gridSlot, 7);
    }
    // Grid position 1 is valid here, so the refusal can come from the empty car slot alone, and
    // the table entry must keep its -1 for unoccupied.
    EXPECT_FALSE(CarSetGridSlot(12, 1)) << "a slot without a car";
    EXPECT_EQ(gGridTable[1], -1);
}

// ---- fuel

TEST_F(CarOpsTest, FuelPerLapComesFromTheLapTime)
{
    CarSetFuelPerLap(60000);  // a one-minute lap
    EXPECT_NEAR(gFuelPerLap, 650496.0f, 1.0f);
    EXPECT_NEAR(CarFuelToLaps(1300992.0f), 2.0f, 1e-5f);
    EXPECT_NEAR(CarFuelFromLaps(0.5f), 325248.0f, 1.0f);
    CarRecord *car = Car(7);
    // This is two laps' worth at full use, 2 x 650496. Mix 0 burns an eighth of that per lap, so
    // the same fuel lasts 2 / 0.125 = 16 laps, while CarFuelToLaps ignores the mix and gives 2.
    car->fuel = 1300992;
    car->fuelMix = 0;  // uses 0.125 of the fuel
    int32_t fuel;
    float laps;
    CarGetFuel(car->handle, &fuel, &laps);
    EXPECT_EQ(fuel, 1300992);
    EXPECT_NEAR(laps, 16.0f, 1e-3f);
    // With no fuel per lap known, the division has no meaning, and both functions must answer 0
    // laps instead of infinity.
    gFuelPerLap = 0.0f;  // before a track is loaded
    CarGetFuel(car->handle, &fuel, &laps);
    EXPECT_EQ(laps, 0.0f);
    EXPECT_EQ(CarFuelToLaps(1000.0f), 0.0f);
}

// ---- track order and distances

TEST_F(CarOpsTest, TrackOrderWalks)
{
    CarRecord *a = Car(0), *b = Car(1), *c = Car(2), *d = Car(3);
    // In a ring of four, c is opposite a, so both directions reach it after two steps and each has
    // one car to pass over: d for its lateral offset of 1.5, b for its route. The offset of 0.5 on
    // c is still near enough to count.
    Ring({a, b, c, d});  // a leads; d is behind c
    b->route = 1;
    gAIVars[3].carLateral = 1.5f;  // d is off its line
    gAIVars[2].carLateral = 0.5f;
    // Ahead of a (walking prevCar): d, off line; c on the lap.
    EXPECT_EQ(CarFindBehindOnRoute(a->handle), c->handle);
    // Behind a (walking nextCar): b on the pit lane, c on the lap.
    EXPECT_EQ(CarFindAheadOnRoute(a->handle), c->handle);
    EXPECT_EQ(CarFindAheadOnRoute(b->handle), QK_NO_OBJECT) << "alone on its route";
    d->nextCar = QK_NO_OBJECT;
    EXPECT_EQ(CarFindAheadOnRoute(d->handle), QK_NO_OBJECT);

    // A ring that never comes back to the car: the walk ends.
    CarRecord *e = Car(4);
    // The links now run from e to a, then between a and b for ever, so waiting to see e again
    // would never finish. Both cars are put off line and b is returned to route 0, so that neither
    // is a match that would stop the walk early.
    e->prevCar = a->handle;
    a->prevCar = b->handle;
    b->prevCar = a->handle;
    b->route = 0;
    gAIVars[0].carLateral = 3.0f;
    gAIVars[1].carLateral = 3.0f;
    EXPECT_EQ(CarFindBehindOnRoute(e->handle), QK_NO_OBJECT);
    gAIVars[0].carLateral = 0.0f;
    gAIVars[1].carLateral = 0.0f;
}

TEST_F(CarOpsTest, DistanceAcrossTheLineIsNearlyALap)
{
    gTrackLength = 40000.0f;
    CarRecord *a = Car(0), *b = Car(1);
    a->lapFraction = 0.01f;
    b->lapFraction = 0.99f;
    // The distance is measured one way round the lap, so it depends on the order of the arguments.
    // From 0.01 to 0.99 it is 0.98 x 40000 = 39200; the other way the difference is negative,
    // wraps to 0.02 and gives 800.
    EXPECT_NEAR(CarDistanceTo(a, b), 39200.0f, 0.5f);
    EXPECT_NEAR(CarDistanceTo(b, a), 800.0f, 0.5f);
    gTrackLength = 0.0f;
}

// ---- lateral measures

TEST_F(CarOpsTest, SideClearanceGapAndOverlap)
{
    CarRecord *a = Car(0);
    a->halfExtent[0] = 10000.0f;
    // Clearance is the sideways distance less both half widths, so 30000 - 10000 - 10000 = 10000
    // on either side, and it goes negative when the cars overlap. Speeds are per tick, which is
    // where the factor of 50 in the look-ahead rows comes from.
    const struct {
        float x;
        float t, vx;
        float clearance;
    } rows[] = {
        {30000.0f, 0.0f, 0.0f, 10000.0f},   // clear on the right
        {-30000.0f, 0.0f, 0.0f, 10000.0f},  // clear on the left
        {15000.0f, 0.0f, 0.0f, -5000.0f},   // overlapping by 5000
        {0.0f, 0.0f, 0.0f, -20000.0f},      // side by side
        // half a second ahead b moves 100 x 50 x 0.5 x 1 further away
        {30000.0f, 0.5f, 100.0f, 12500.0f},
        // one second ahead the look-ahead is two thirds of a second's travel
        {30000.0f, 1.0f, 100.0f, 13333.333f},
        {30000.0f, 3.0f, 100.0f, 10000.0f},  // too far ahead to count
    };
    for (const auto &r : rows) {
        CarRecord *b = Car(1, r.x);
        b->halfExtent[0] = 10000.0f;
        b->halfExtent[2] = 20000.0f;
        b->body->velocity = QKVector{r.vx, 0.0f, 0.0f, 0.0f};
        EXPECT_NEAR(CarSideClearance(a->handle, b->handle, r.t), r.clearance, 0.5f) << r.x << " " << r.t;
        CarStubClear();
        a = Car(0);
        a->halfExtent[0] = 10000.0f;
    }
}

TEST_F(CarOpsTest, OverlapAlongAndGapAcrossRoutes)
{
    CarRecord *a = Car(0), *b = Car(1, 25000.0f);
    b->halfExtent[0] = 9000.0f;
    b->halfExtent[2] = 23000.0f;
    // The result is the full extent of b measured along a's lateral axis, not a distance between
    // the cars. Facing the same way that is twice the half width, 2 x 9000; turned by a right
    // angle it is twice the half length, 2 x 23000.
    EXPECT_NEAR(CarOverlapAlong(a->handle, b->handle), 18000.0f, 0.5f);
    // b turned across a: its length lies along a's lateral axis.
    QKMatrix &m = b->body->poses[0].matrix;
    m.m[0][0] = 0.0f, m.m[0][2] = -1.0f, m.m[2][0] = 1.0f, m.m[2][2] = 0.0f;
    EXPECT_NEAR(CarOverlapAlong(a->handle, b->handle), 46000.0f, 0.5f);

    b->route = 1;
    // On different routes the gap is the plain sideways distance of 25000, with neither car's
    // width taken off, unlike the gap on a shared route.
    EXPECT_NEAR(CarTrackGap(a->handle, b->handle), 25000.0f, 0.5f);
    b->trackNode = -1;
    EXPECT_EQ(CarTrackGap(a->handle, b->handle), 0.0f) << "no track node";
}

TEST_F(CarOpsTest, TrackGapOnOneRouteAcrossTheNode)
{
    const std::vector<uint8_t> file = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
    uint32_t ai;
    // The file begins with 8 bytes followed by entries of 12 bytes, each starting with an offset.
    // This reads the offset of entry 3, the AI section, through memcpy because the bytes carry no
    // promise of alignment.
    std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
    // The section's own length is not looked up; the copy simply runs to the end of the file, so
    // it may carry later sections behind it.
    std::vector<uint8_t> section(file.begin() + ai, file.end());
    QKFrameInit(64);
    TrackAIInit();
    ASSERT_EQ(TrackAISectionHandler(section.data(), uint32_t(section.size())), 0);
    const TrackAINode *node = TrackAIGetNode(10, 0);
    ASSERT_NE(node, nullptr);
    CarRecord *a = Car(0), *b = Car(1);
    a->trackNode = b->trackNode = 10;
    // Lateral positions are fractions of half the node's width, so -0.5 and 0.5 lie half a width
    // apart. Half of each 20000 footprint then comes off, 20000 in all.
    gAIVars[0].carLateral = -0.5f;
    gAIVars[1].carLateral = 0.5f;
    gAIVars[0].footprint = gAIVars[1].footprint = 20000.0f;
    // Side by side on the node's centre line: half the node's width apart,
    // less half of each car.
    EXPECT_NEAR(CarTrackGap(a->handle, b->handle), node->width * 0.5f - 20000.0f, 1.0f);
    // b further along the node's lateral vector adds that distance.
    for (uint32_t k = 0; k < 3; k++) b->nodeCentre[k] = node->lateral[k] * 3000.0f;
    EXPECT_NEAR(CarTrackGap(a->handle, b->handle), node->width * 0.5f - 17000.0f, 1.0f);
    TrackAISectionHandler(nullptr, 0);
    TrackAIShutdown();
    QKFrameShutdown();
}

// ---- ghost, placement lift

TEST_F(CarOpsTest, GhostClearsCollisionAndTheServiceCarsComeBackWithTrackOnly)
{
    CarRecord *car = Car(8), *service = Car(9);
    service->teamIndex = 2;
    for (CarRecord *c : {car, service}) {
        c->body->collisionFlags = 7;
        c->body->privateNodeCount = 5;
        // Ghosting clears the two low collision bits and keeps the third, so 7 becomes 4. The
        // contact count must drop to zero as well, otherwise contacts gathered earlier would still
        // be attached to the body.
        CarSetGhost(c, true);
        EXPECT_EQ(c->body->collisionFlags, 4u);
        EXPECT_EQ(c->body->privateNodeCount, 0);
        EXPECT_EQ(c->flags2 & 0x100000u, 0x100000u);
        CarSetGhost(c, false);
        EXPECT_EQ(c->flags2 & 0x500000u, 0x400000u) << "ghost off, placed again";
    }
    EXPECT_EQ(car->body->collisionFlags, 7u);
    // A car of team 2 gets back bit 1 but not bit 2, so 4 becomes 5, where an ordinary car returns
    // to the full 7.
    EXPECT_EQ(service->body->collisionFlags, 5u);
}

RigidBody gPartBody;
// Stands in for a part object's message handler: whatever the arguments, it answers with the
// address of the one shared body, passed back as an integer.
uintptr_t PartBody(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(&gPartBody);
}

TEST_F(CarOpsTest, GhostReachesTheBrokenOffPartsThatStillExist)
{
    static QKGameObjectClass sPart = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, 20, "TestPart", 0};
    QKGameObjectClassRegister(&sPart);
    QKGameObjectSetHandler(sPart.classId, 5, PartBody, nullptr);
    QKGameObject *part = QKGameObjectCreate(&sPart, 0);
    CarRecord *car = Car(2);
    CarModelPartState *parts = GiveParts(car);
    // A part's state does double duty: it is either one of the CAR_PART values or the handle of
    // the loose object the part has become. Ghosting has to tell these apart, and asks the object
    // for its body through message 5.
    parts[2].state = int32_t(part->handle);
    parts[3].state = CAR_PART_BROKEN_OFF;  // gone: no object to ask
    gPartBody = RigidBody{};
    gPartBody.collisionFlags = 3;
    gPartBody.privateNodeCount = 2;
    CarSetGhost(car, true);
    EXPECT_EQ(gPartBody.collisionFlags, 0u);
    EXPECT_EQ(gPartBody.privateNodeCount, 0);
    QKGameObjectDestroy(part);
    QKGameObjectClassUnregister(&sPart);
}

TEST_F(CarOpsTest, TheLiftIsTheLargestRideHeightOverTheMount)
{
    CarRecord *car = Car(3);
    car->activeSetup = &car->setup;
    const float ride[4] = {0.04f, 0.05f, 0.03f, 0.06f};
    const float mount[4] = {-100.0f, 0.0f, 0.0f, 50.0f};
    for (uint32_t w = 0; w < 4; w++) {
        // Each wheel takes eight values of the set-up, with the ride height second. Heights are
        // scaled by 10000 to world units, so 0.06 becomes 600.
        car->setup.v[8 * w + 1] = ride[w];
        car->wheelMount[w].y = mount[w];
    }
    QKMatrix m;
    QKMatrixIdentity(&m);
    // With up pointing along +z, the lift has to show in the z of the position, 10 + 550, and
    // leave y at 0. A lift added to a fixed world axis would fail both checks.
    m.m[1][0] = 0.0f, m.m[1][1] = 0.0f, m.m[1][2] = 1.0f;  // up along +z
    m.m[3][2] = 10.0f;
    CarRaiseToRideHeight(car, &m);
    // wheel 3: 600 - 50 = 550 beats wheel 1's 400 + 100 and wheel 2's 500.
    EXPECT_NEAR(m.m[3][2], 560.0f, 0.01f);
    EXPECT_EQ(m.m[3][1], 0.0f);
}

// ---- contact buffers

uint32_t gHookWords = 0;
// Holds the room offered at the last gather, which shows how much of the buffer was left and, when
// it keeps a marker value, that the hook was not called at all.
uint32_t gHookCapacity = 0;
uint32_t FillHook(const QKIBox *, uint32_t, uint32_t *buffer, uint32_t capacity)
{
    gHookCapacity = capacity;
    const uint32_t n = gHookWords < capacity ? gHookWords : capacity;
    for (uint32_t i = 0; i < n; i++) buffer[i] = 0xc0de0000u + i;
    return n;
}

TEST_F(CarOpsTest, ContactBuffersAreStampedPerTickAndAFullOneGivesNothing)
{
    auto saved = QKCollideCollectBoxHook;
    QKCollideCollectBoxHook = FillHook;
    // The buffers are global and stamped with the time, so one left over from earlier with the
    // same stamp would count as partly filled. They are reset again at the end for the same
    // reason.
    CarResetContactBuffers();
    CarRecord *a = Car(0), *b = Car(1), *placed = Car(2);
    placed->flags |= 0x200000;
    for (CarRecord *c : {a, b, placed}) c->body->collisionFlags = 3;
    QKIBox box{};
    gQKCurrentTime = 100;
    gHookWords = 2000;
    // Cars with physics share one buffer of 2560 words per tick, handed out from the front. The
    // first body takes 2000, so the second is offered 560 and its nodes start at word 2000.
    CarBodyGatherContacts(a->body, &box, 0);
    EXPECT_EQ(a->body->privateNodeCount, 2000);
    EXPECT_EQ(gHookCapacity, 2560u);
    CarBodyGatherContacts(b->body, &box, 0);
    EXPECT_EQ(gHookCapacity, 560u);
    EXPECT_EQ(b->body->privateNodeCount, 560);
    uint32_t fill;
    const uint32_t *words = CarContactBuffer(true, &fill);
    EXPECT_EQ(fill, 2560u);
    EXPECT_EQ(b->body->privateNodes, words + 2000);
    // Full: the next body of this tick gets no room.
    gHookCapacity = 0xffff;
    CarBodyGatherContacts(a->body, &box, 0);
    EXPECT_EQ(a->body->privateNodeCount, 0);
    EXPECT_EQ(gHookCapacity, 0xffffu) << "the gather is not asked";
    // A car without physics has the small buffer.
    CarBodyGatherContacts(placed->body, &box, 0);
    EXPECT_EQ(gHookCapacity, 512u);
    EXPECT_EQ(placed->body->privateNodeCount, 512);
    // The next tick starts at the front again.
    gQKCurrentTime = 120;
    gHookWords = 10;
    CarBodyGatherContacts(b->body, &box, 0);
    EXPECT_EQ(b->body->privateNodes, words);
    EXPECT_EQ(b->body->privateNodeCount, 10);
    // A body whose gather bit is clear gathers nothing.
    a->body->collisionFlags = 2;
    CarBodyGatherContacts(a->body, &box, 0);
    EXPECT_EQ(a->body->privateNodeCount, 0);
    EXPECT_EQ(a->body->privateNodes, words + 10);
    QKCollideCollectBoxHook = saved;
    CarResetContactBuffers();
}

}  // namespace
