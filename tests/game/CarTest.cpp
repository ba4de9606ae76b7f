// The car record and the class "Car" over the real scheduler, frames, rigid
// bodies and sound on the null device: what a create sets for each kind of
// car, the fuel fill, the tyre tables, the messages, the pool across a full
// field, refused creation records, and the engine sound of a car.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "game/race/RaceControl.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/DynamicObjects.h"
#include "game/cars/CarOpsStubs.h"
#include "game/cars/CarRender.h"
#include "game/race/LapTimes.h"
#include "game/cars/EngineSound.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"
#include "tests/engine/SoundTestFixture.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

// "LapTimes" objects alive in the current world.
uint32_t LiveLapTimes()
{
    // With no current world the walk starts at null and the result is 0, so Counts() can call this
    // whether or not a world exists. Each matching object adds 1 through the bool comparison.
    uint32_t n = 0;
    for (QKGameObject *o = gQKCurrentWorld ? gQKCurrentWorld->head : nullptr; o; o = o->next)
        n += o->objectClass == &gLapTimesClass;
    return n;
}

// Adds nothing to the base fixture. The separate name gives these tests a suite of their own,
// while the car data, teams, track and start record they change (mData, mTeams, mTrack, mStart)
// are inherited.
class CarTest : public CarWorldTest {};

// Each row creates one car in driver slot 3, checks its record against the row and destroys it
// before the next row. The destroy matters: the slot, the team's byte and the registration count
// must be free again when the next row looks at them.
TEST_F(CarTest, CreateSetsTheFieldByControllerAndTeam)
{
    gRaceOptions[0] = 0x2;  // human cars get the realism bit
    struct Row {
        uint32_t controller, team, flags, session;
        uint32_t wantFlags, wantFlags2;
        uint8_t shareClass;
        float shareRatio, shareWeight;
        int8_t grid;
    };
    // The wanted flags are the flags passed in plus what the create adds. For controller 1,
    // 0xa4002 is 0x80000 with 0x20000, 0x4000 and 0x2; its 0x20000 and the 0x2000000 in flags2
    // come from race option 0x2, so the controller 4 rows lack both. Controller 5 adds only
    // 0x200000. Without 0x80000 the share weight of a controller 4 car drops from 1.0 to 0.01.
    const Row rows[] = {
        {1, 0, 0x80000, 0, 0xa4002, 0x2000000, 0, 1.0f, 0.3f, -1},
        {1, 2, 0x80000, 0, 0xa4002, 0x2000000, 0, 1.0f, 0.3f, 22},
        {1, 7, 0x80000, 0, 0xa4002, 0x2000000, 0, 1.0f, 0.3f, 3},
        {4, 0, 0x80000, 0, 0x84000, 0, 1, 0.44f, 1.0f, -1},
        {4, 2, 0x80000, 0, 0x84000, 0, 1, 0.44f, 1.0f, 22},
        {4, 7, 0x80000, 0, 0x84000, 0, 1, 0.44f, 1.0f, 3},
        {4, 7, 0, 0, 0x4000, 0, 1, 0.44f, 0.01f, 3},
        {4, 7, 0x80000, 6, 0x84000, 0, 1, 0.44f, 1.0f, 3},
        {4, 7, 0x80000, 8, 0x84000, 0, 1, 0.44f, 1.0f, 3},
        {5, 0, 0x80000, 0, 0x280000, 0, 1, 0.44f, 1.0f, -1},
        {5, 2, 0x80000, 0, 0x280000, 0, 1, 0.44f, 1.0f, 22},
        {5, 7, 0x80000, 0, 0x280000, 0, 1, 0.44f, 1.0f, 3},
    };
    for (const Row &r : rows) {
        // std::hex stays in force on a stream, so the flags are written last to keep the
        // controller, team and session decimal.
        SCOPED_TRACE(testing::Message() << "controller " << r.controller << ", team " << r.team << ", session "
                                        << r.session << ", flags 0x" << std::hex << r.flags);
        gCurrentSession = int32_t(r.session);
        // Read anew for each row, because the check further down is relative: a placed car must
        // leave the count alone and the other kinds must raise it by one.
        const uint32_t registered = uint32_t(gActiveCount);
        QKGameObject *o = Create(3, r.team, r.controller, r.flags);
        ASSERT_NE(o, nullptr);
        CarRecord *c = Car(o);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->flags, r.wantFlags);
        // The set-up's gear selection marks gear 8, past the demo car's
        // eight gears (reverse, neutral, six forward), unusable.
        EXPECT_EQ(c->flags2 & ~0xfe000u, r.wantFlags2);
        // The mask covers seven bits, 13 to 19, and gear 8 has the top one, 1 << 19 = 0x80000.
        // They are masked out of the check above so that the remaining flags can still be compared
        // exactly.
        EXPECT_EQ(c->flags2 & 0xfe000u, 0x80000u);
        EXPECT_EQ(c->index, 3);
        EXPECT_EQ(c->teamIndex, r.team);
        EXPECT_EQ(c->handle, o->handle);
        EXPECT_EQ(c->body->shareClass, r.shareClass);
        EXPECT_EQ(c->body->shareRatio, r.shareRatio);
        EXPECT_EQ(c->body->shareWeight, r.shareWeight);
        EXPECT_EQ(c->body->owner, o->handle);
        EXPECT_EQ(c->body->frameNode, c->frame);
        // The grid slot goes by team: -1 for team 0, 22 for team 2, and 3, the same number as the
        // driver slot, for team 7. The pit box takes the same value.
        EXPECT_EQ(c->gridSlot, r.grid);
        EXPECT_EQ(c->pitBox, r.grid);
        EXPECT_EQ(c->wheelEffectCount, r.team == 0 ? 1 : 4);
        EXPECT_EQ(c->liveryIndex, 1);
        EXPECT_EQ(c->catchUpWeight, 0.75f);
        // The create writes the driver slot into byte 62 of the team's record, for a placed car as
        // well. Destroying a car with physics sets it to 255, so a 3 found here was written by
        // this row's create.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(&mTeams[r.team])[62], 3);
        EXPECT_EQ(gObjectToCar[QKGameObjectGetIndex(o)], 3);
        // Controller 5 is a placed car. It has a body, wheels and a set-up but no engine curves,
        // dynamic object, lap times or fuel, so code that walks the cars must expect null in these
        // pointers.
        if (r.controller == 5) {
            EXPECT_EQ(uint32_t(gActiveCount), registered) << "a placed car is not registered";
            EXPECT_EQ(c->torqueCurve, nullptr);
            EXPECT_EQ(c->engineBrakeCurve, nullptr);
            EXPECT_EQ(c->dynamicObject, nullptr);
            EXPECT_EQ(c->lapTimes, nullptr);
            EXPECT_EQ(c->fuel, 0);
        } else {
            EXPECT_EQ(uint32_t(gActiveCount), registered + 1);
            EXPECT_EQ(gDriverSlots[3].controller, r.controller);
            ASSERT_NE(c->torqueCurve, nullptr);
            // Engine speeds are in radians per tick of 20 ms: 1000 rpm x 2 pi / 60 x 0.02 =
            // 2.0943952.
            EXPECT_EQ(c->torqueCurve->start, 2.0943952f);
            EXPECT_NEAR(c->torqueCurve->end, 30.36873f, 1e-5f);  // 14500 rpm
            // The race car's torque table (180 at 1000 rpm to 445 at the rev
            // limit) at torque scale 1, times 40000.
            EXPECT_EQ(c->torqueCurve->samples[0], 7200000.0f);
            // This inner sample lies above both ends of the curve: 22000000 / 40000 = 550, against
            // 180 at the start and 445 at the last one.
            EXPECT_EQ(c->torqueCurve->samples[9], 22000000.0f);
            EXPECT_EQ(c->torqueCurve->samples[18], 17800000.0f);
            ASSERT_NE(c->engineBrakeCurve, nullptr);
            EXPECT_EQ(c->engineBrakeCurve->start, 2.0943952f);
            // 7000 rpm in the same unit: 7 x 2.0943952. The samples are negative because this
            // torque works against the engine's turning.
            EXPECT_EQ(c->engineBrakeCurve->end, 14.660766f);
            const float brake[4] = {0.0f, -2400000.0f, -3200000.0f, -3200000.0f};
            for (int i = 0; i < 4; i++) EXPECT_EQ(c->engineBrakeCurve->samples[i], brake[i]);
            ASSERT_NE(c->dynamicObject, nullptr);
            EXPECT_EQ(c->dynamicObject->owner, o);
            EXPECT_EQ(c->body->spareByte, gDynamicObjectsHandler.index) << "its tag-3 entries go to the cars' handler";
            ASSERT_NE(c->lapTimes, nullptr);
            // The link runs both ways: the car keeps a pointer to its lap times object, and that
            // object's record keeps the car's handle.
            EXPECT_EQ(LapTimesRecord(c->lapTimes)->car, o->handle);
        }
        // Wheels and the other initial values.
        for (int w = 0; w < 4; w++) {
            EXPECT_EQ(c->wheelNormal[w].y, 1.0f);
            EXPECT_EQ(c->wheelNormal[w].x, 0.0f);
            EXPECT_EQ(c->tyreTemperature[w][0], 106.0f);
            EXPECT_EQ(c->tyreTemperature[w][1], 115.0f);
            EXPECT_EQ(c->tyreTemperature[w][2], 107.0f);
            EXPECT_EQ(c->tyreWear[w], 0x7fffffff);
            EXPECT_EQ(c->brakeLimit[w], 1.0f);
            EXPECT_EQ(c->wheelRadius[w], w < 2 ? 2900.0f : 3293.0f) << "the demo race car's wheels";
            // Compared by address. Each wheel points straight into block 2 of the car data, the
            // front pair at value 0 and the rear pair at value 12, so the car data has to stay
            // loaded as long as the car lives.
            EXPECT_EQ(c->wheelAxleSetup[w], &mData[0]->data.blocks[2].v[w < 2 ? 0 : 12]);
            // The subtraction is unsigned, so a clock below 1000 wraps round instead of going
            // negative; code that takes the age of a stamp has to subtract in the same way.
            EXPECT_EQ(c->skidMarks[w].stamp, gQKCurrentTime - 1000u);
            EXPECT_EQ(c->skidMarks[w].provisional, 0xffff);
            EXPECT_EQ(c->skidMarks[w].flags, 0);
            EXPECT_EQ(c->tyreDirt[w], 0.0f);
        }
        EXPECT_EQ(c->pendingMarkRemove[0], 0xffff);
        EXPECT_EQ(c->pendingMarkRemove[1], 0xffff);
        EXPECT_EQ(c->trackNode, -1);
        EXPECT_EQ(c->route, -1);
        EXPECT_EQ(c->lapFraction, -1.0f);
        EXPECT_EQ(c->raceDistance, -1.0f);
        EXPECT_EQ(c->maxRaceDistance, -1.0f);
        EXPECT_EQ(c->racePosition, -1);
        EXPECT_EQ(c->prevCar, QK_NO_OBJECT);
        EXPECT_EQ(c->lastHitBy, QK_NO_OBJECT);
        EXPECT_EQ(c->fuelMix, 4);
        EXPECT_EQ(c->aiRamp, 1.0f);
        EXPECT_EQ(c->airFactor, 1.225f);
        EXPECT_NEAR(c->revLimit, 30.36873f, 1e-5f);
        EXPECT_EQ(c->powerFactor, 1.0f);
        EXPECT_EQ(c->lastControlWord, 0x200000u);
        // The car data's default set-up is installed as the car's own, in
        // first gear: up to second, down to neutral; the clutch stays closed.
        EXPECT_EQ(c->activeSetup, &c->setup);
        // The set-up holds a share of the adjustment range, here (-0.8125 + 1) / (-0.25 + 1) =
        // 0.1875 / 0.75 = 0.25, while frontWing holds the resulting value itself.
        EXPECT_EQ(c->setup.v[32], 0.25f) << "front wing -0.8125 between -1 and -0.25";
        EXPECT_EQ(c->frontWing, -0.8125f);
        EXPECT_EQ(c->gear, 2);
        EXPECT_EQ(c->requestedGear, 2);
        EXPECT_EQ(c->gearUp, 3);
        EXPECT_EQ(c->gearDown, 1);
        EXPECT_EQ(c->clutch, 1.0f);
        EXPECT_EQ(c->speedCap, 255);
        EXPECT_EQ(c->flashByte, 0xff);
        // With 10000 units to the metre, as the frame offsets below show, this is half of 4.4 m
        // plus 0.4 m: 22000 + 4000 = 26000.
        EXPECT_EQ(c->halfExtent[2], 44000.0f * 0.5f + 4000.0f) << "the demo race car's box is 44000 long";
        EXPECT_EQ(std::memcmp(c->controlSettings, PlayerProfileGuestRecord() + offsetof(PlayerProfileBlocks, controlSettings),
                              16),
                  0);
        // A car without a bound model instance uses its own frame as the model frame, so
        // modelFrame can be followed in either case.
        EXPECT_EQ(c->modelFrame, c->model.instance ? c->model.instance->frame : c->frame);
        EXPECT_EQ(c->frame->local.m[3][0], 0.0f);
        EXPECT_EQ(c->frame->local.m[3][1], 3000.0f);  // 0.3 m
        EXPECT_EQ(c->frame->local.m[3][2], 1000.0f);  // 0.1 m
        // Both low collision bits are on for an ordinary car. A car created while gFastForward is
        // set has both off, which FastForwardCreatesAGhost checks.
        EXPECT_EQ((c->body->collisionFlags & 3u), 3u);
        QKGameObjectDestroy(o);
    }
}

// A new car stands in first gear, ready to pull away (the cleared record's
// reverse would drive it backwards, and the automatic box never leaves it);
// with no forward gear usable it stands in neutral with the clutch open.
TEST_F(CarTest, ANewCarStandsInFirstGearOrInNeutralWithoutAForwardGear)
{
    // Gears count from 0 for reverse, so 1 is neutral and 2 is first. Passing 0xfe000 marks the
    // seven gears from 2 to 8 unusable before the create picks one; it then falls back to neutral,
    // and -1 in gearUp and gearDown says there is no gear to shift to.
    struct Row {
        uint32_t controller, flags2;
        int32_t gear, gearUp, gearDown;
        float clutch;
    } rows[] = {
        {1, 0, 2, 3, 1, 1.0f},
        {4, 0, 2, 3, 1, 1.0f},
        {1, 0xfe000, 1, -1, -1, 0.0f},
        {4, 0xfe000, 1, -1, -1, 0.0f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "controller " << r.controller << ", flags2 0x" << std::hex << r.flags2);
        QKGameObject *o = Create(3, 7, r.controller, 0x80000, r.flags2);
        ASSERT_NE(o, nullptr);
        const CarRecord *c = Car(o);
        EXPECT_EQ(c->gear, r.gear);
        EXPECT_EQ(c->requestedGear, r.gear);
        EXPECT_EQ(c->gearUp, r.gearUp);
        EXPECT_EQ(c->gearDown, r.gearDown);
        EXPECT_EQ(c->clutch, r.clutch);
        QKGameObjectDestroy(o);
    }
}

// The options are changed between creates, so each expectation depends on their being read when
// the car is made. The cars stay alive through the test and each takes a driver slot of its own.
TEST_F(CarTest, RealismSiblingsAndViewsFollowTheOptions)
{
    gRaceOptions[0] = 0x1;  // computer race entrants get the realism bit, and the model deforms
    CarRecord *ai = Car(Create(4, 7, 4));
    // Realism shows in two words, 0x20000 in flags and 0x2000000 in flags2. Option bit 0x1
    // switches it on for computer cars as 0x2 does for human ones.
    EXPECT_EQ(ai->flags & 0x20000u, 0x20000u);
    EXPECT_EQ(ai->flags2 & 0x2000000u, 0x2000000u);
    EXPECT_EQ(ai->model.flags & CAR_MODEL_DEFORMATION_ON, 1u);
    // This has to be checked before the human car is created below, since that create points the
    // main view at its own car.
    EXPECT_EQ(gCarViewMain.target, QK_NO_OBJECT) << "a computer car takes no view";
    // Bit 0x1 stays set, so the loss of deformation can only come from the added 0x400.
    gRaceOptions[0] = 0x401;  // easy damage: no deformation
    EXPECT_EQ(Car(Create(5, 7, 4))->model.flags & CAR_MODEL_DEFORMATION_ON, 0u);
    CarRecord *human = Car(Create(6, 7, 1));
    EXPECT_EQ(human->flags & 0x20000u, 0u) << "race option 0x2 is clear";
    EXPECT_EQ(gCarViewMain.target, human->handle);
    // 0x80 is the sign bit of the byte: read as a signed value it is -128.
    mStart[0] = 0x80;
    CarCreateRecord cr{8, 7, 4, mStart, nullptr, 0, 0, 0.0f};
    EXPECT_EQ(Car(CarCreateObject(&cr))->flags & 0x2000000u, 0x2000000u) << "start record byte 0 negative";
    // Cleared again so that the creates below do not carry the flag that a negative byte sets.
    mStart[0] = 0;
    EXPECT_EQ(Car(Create(9, 7, 4, 0, 0, 0))->flags & 0x8000u, 0u);
    EXPECT_EQ(Car(Create(10, 7, 4, 0, 0, 7))->flags & 0x8000u, 0x8000u) << "car-list entries 6 to 9";
}

TEST_F(CarTest, FastForwardCreatesAGhost)
{
    gFastForward = 1;
    CarRecord *c = Car(Create(2, 7, 4));
    EXPECT_EQ(c->flags2 & 0x100000u, 0x100000u);
    EXPECT_EQ(c->body->collisionFlags & 3u, 0u);
    // Switched off before the second create: the mode is read at creation, and the new car must
    // come out as an ordinary one.
    gFastForward = 0;
    CarRecord *d = Car(Create(3, 7, 4));
    EXPECT_EQ(d->flags2 & 0x100000u, 0u);
}

TEST_F(CarTest, TheTankIsFilledByModeRaceLengthAndDriver)
{
    struct Row {
        const char *what;
        uint32_t gameMode, controller, flags2;
        int32_t laps, driven;
        float perLap;
        uint32_t seed;
        int32_t fuel;   // expected
        int32_t slack;  // float rounding of the random share
    };
    const Row rows[] = {
        {"fuel mass off: full", 0, 1, 0, 10, 0, 500000.0f, 0, 12672000, 0},
        {"game mode 1: half", 1, 1, 0x400, 10, 0, 500000.0f, 0, 6336000, 0},
        {"game mode 2: half", 2, 1, 0x400, 10, 0, 500000.0f, 0, 6336000, 0},
        {"long race: at most full", 0, 1, 0x400, 100, 0, 500000.0f, 0, 12672000, 0},
        {"short race: half the laps", 0, 1, 0x400, 10, 0, 500000.0f, 0, 2500000, 0},
        {"very short race: four laps", 0, 1, 0x400, 3, 0, 500000.0f, 0, 2000000, 0},
        {"laps already driven", 0, 1, 0x400, 30, 10, 500000.0f, 0, 5000000, 0},
        {"computer car: less a random share", 0, 4, 0x400, 10, 0, 500000.0f, 1, 2499687, 1},
        {"computer car, 20 laps: twice the share", 0, 4, 0x400, 20, 0, 500000.0f, 1, 4999374, 1},
        {"no fuel use known: full", 0, 1, 0x400, 10, 0, 0.0f, 0, 12672000, 0},
        {"no fuel use known, game mode 1: half", 1, 1, 0x400, 10, 0, 0.0f, 0, 6336000, 0},
        {"placed car: none", 0, 5, 0x400, 10, 0, 500000.0f, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        gGameMode = r.gameMode;
        gRaceLaps = r.laps;
        gRaceLapsDriven = r.driven;
        gFuelPerLap = r.perLap;
        // Seeded before each create because a computer car's random share is drawn there. Both
        // computer rows use seed 1 and so draw the same number: ten laps lose 313 units and twenty
        // lose 626, exactly twice as much.
        CrtSrand(r.seed);
        QKGameObject *o = Create(1, 7, r.controller, 0x80000, r.flags2);
        CarRecord *c = Car(o);
        EXPECT_EQ(c->fuelCapacity, 12672000);
        EXPECT_NEAR(c->fuel, r.fuel, r.slack);
        // Bit 0x400 turns the fuel mass on; rows without it have no fuel weight to check. The
        // placed car has the bit but an empty tank, so its body must weigh the bare 680 kg.
        if (r.flags2 & 0x400) {
            // The race car: 680 kg empty, 760 kg full.
            const float mass = 680.0f + 80.0f * float(c->fuel) / 12672000.0f;
            // A full tank of 12672000 units weighs 80 kg, or 158400 units to the kilogram. The
            // short race's 2500000 units weigh about 15.8 kg, which makes a mass of about 695.8.
            EXPECT_NEAR(c->body->mass, mass, 0.001f);
            // Mass and inverse mass are stored separately, so whatever changes the fuel weight has
            // to update both.
            EXPECT_NEAR(c->body->inverseMass, 1.0f / mass, 1e-9f);
        }
        QKGameObjectDestroy(o);
    }
}

TEST_F(CarTest, TyreTablesFollowTheTrackRecord)
{
    struct Row {
        uint8_t byte81;
        float front3, rear2, rear3;
    };
    // The order of the rows is part of the test. Byte value 2 selects nothing and keeps the tables
    // chosen before it, so it has to follow the 1 to show 12 rather than 20. The choice lives in
    // the global tables and outlasts the car that triggered it.
    const Row rows[] = {
        {0, 8.0f, 1.0907397e-8f, 20.0f},
        {1, 8.0f, 1.0907397e-8f, 12.0f},
        {2, 8.0f, 1.0907397e-8f, 12.0f},  // kept from the last choice
        {0, 8.0f, 1.0907397e-8f, 20.0f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.byte81));
        // Written before the create, because creating a car is what makes the tables follow the
        // track record.
        reinterpret_cast<uint8_t *>(&mTrack)[81] = r.byte81;
        QKGameObject *o = Create(0, 7, 4);
        // Derived from the wanted rear value and not from byte 81, since a byte of 2 may stand for
        // either table. The first value changes for all four wheels, the rear value only for
        // wheels 2 and 3.
        const float first = r.rear3 == 20.0f ? 4.5e-7f : 6.0e-7f;
        for (int w = 0; w < 4; w++) {
            const TyreTable *t = gTyreTables[w];
            EXPECT_EQ(t->c[0], first);
            EXPECT_EQ(t->c[3], w < 2 ? r.front3 : r.rear3);
            EXPECT_EQ(t->c[2], w < 2 ? 1.8039156e-8f : r.rear2);
            EXPECT_EQ(t->c[4], 1.0f / ((w < 2 ? r.front3 : r.rear3) * 400.0f));
        }
        QKGameObjectDestroy(o);
    }
    // The last row chose the rear value 20, so 1 / (20 x 400) = 1.25e-4. Writing the number out
    // checks the formula used in the loop against a literal, and shows that the tables stay in
    // place after the car is destroyed.
    EXPECT_EQ(gTyreTables[2]->c[4], 1.25e-4f);
}

// Sends messages 0 to 10 to one car and compares each answer with the field it is drawn from. The
// answers come back as plain integers: some are addresses into live data, and the casts must match
// the type each message stands for.
TEST_F(CarTest, MessagesAnswerFromTheBodyTheModelAndTheSetUp)
{
    QKGameObject *o = Create(0, 7, 4);
    CarRecord *c = Car(o);
    const QKObjectHandle h = o->handle;
    c->body->current->position = QKVector{1000.0f, 200.0f, -300.0f, 1.0f};
    // Body velocity is in units per tick of 20 ms. Message 2 uses it to carry the pose forward and
    // message 3 turns it into units per second.
    c->body->velocity = QKVector{10.0f, 0.0f, -4.0f, 0.0f};

    // Message 0 answers with the address of the translation row inside the model frame's world
    // matrix, not with a copy of it.
    const float *row = reinterpret_cast<const float *>(QKGameObjectSend(h, 0));
    EXPECT_EQ(row, &QKFrameGetWorld(c->modelFrame)->m[3][0]);

    const QKMatrix *m1 = reinterpret_cast<const QKMatrix *>(QKGameObjectSend(h, 1));
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->m[3][0], 1000.0f);
    EXPECT_EQ(m1->m[3][1], 200.0f);
    EXPECT_EQ(m1->m[3][2], -300.0f);

    // The next car tick is due at o->due, so ten milliseconds earlier is a fraction of 0.5: x =
    // 1000 + 10 x 0.5 = 1005 and z = -300 - 4 x 0.5 = -302.
    gQKRenderTime = o->due - 10;  // half a tick past the last car tick
    const QKMatrix *m2 = reinterpret_cast<const QKMatrix *>(QKGameObjectSend(h, 2));
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(m2->m[3][0], 1005.0f);
    EXPECT_EQ(m2->m[3][2], -302.0f);
    // The render time still says half a tick here, so x = 1000 + 10 x 0.25 = 1002.5 shows that the
    // fixed fraction takes its place. The switch is cleared right after the call to keep the later
    // messages out of this mode.
    gCarRenderFixed = 1;  // recorded paths play: the fixed fraction holds
    gCarRenderFixedFraction = 0.25f;
    m2 = reinterpret_cast<const QKMatrix *>(QKGameObjectSend(h, 2));
    gCarRenderFixed = 0;
    EXPECT_EQ(m2->m[3][0], 1002.5f);

    // Fifty ticks to the second: 10 x 50 = 500 and -4 x 50 = -200.
    const QKVector *v = reinterpret_cast<const QKVector *>(QKGameObjectSend(h, 3));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->x, 500.0f);
    EXPECT_EQ(v->z, -200.0f);
    EXPECT_EQ(QKGameObjectSend(h, 4), 0u);
    EXPECT_EQ(QKGameObjectSend(h, 5), uintptr_t(c->body));
    ASSERT_NE(c->model.lods[1].body, nullptr);
    EXPECT_EQ(QKGameObjectSend(h, 6), uintptr_t(&c->model.lods[1].body->source->bound)) << "the LOD-1 body's bound";
    EXPECT_EQ(QKGameObjectSend(h, 7), uintptr_t(mData[0]->model.model));
    ASSERT_NE(c->model.collisionPolys, nullptr);
    EXPECT_NE(c->model.collisionPolys, mData[0]->model.collisionPolys) << "the car's own copy";
    EXPECT_EQ(QKGameObjectSend(h, 8), uintptr_t(c->model.collisionPolys));
    EXPECT_EQ(QKGameObjectSend(h, 9), 0u);
    // The answer points into the shared car data, as the address check at the end shows, so
    // writing through it would change every car that uses this data.
    const float *ref = reinterpret_cast<const float *>(QKGameObjectSend(h, 10));
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref[0], 0.0f);
    EXPECT_EQ(ref[1], 3000.0f);
    EXPECT_EQ(ref[2], 1000.0f);
    EXPECT_EQ(ref, &mData[0]->data.blocks[2].v[28]);
}

// A census of the pools and lists a car takes from. Taking it before and after a test and
// comparing the two finds anything a destroy left behind. The defaulted comparison takes in new
// members by itself, but Counts() and the printer have to be extended by hand.
struct PoolCounts {
    uint32_t bodies, frames, sounds, cars, lapTimes, registered, dynamic, listed, models;
    bool operator==(const PoolCounts &) const = default;
};
// Lets a failed comparison print the counts by name. It has to stay in the namespace of
// PoolCounts, where the test library finds it through the argument's type.
std::ostream &operator<<(std::ostream &o, const PoolCounts &c)
{
    return o << c.bodies << " bodies, " << c.frames << " frames, " << c.sounds
             << " sounds, " << c.cars << " cars, " << c.lapTimes << " lap times, " << c.registered << " registered, "
             << c.dynamic << " dynamic, " << c.listed << " listed, " << c.models << " models";
}
PoolCounts Counts()
{
    // Filled by position, so the order must match the members of PoolCounts. They all share one
    // type, and two swapped entries would compile without a word and only be printed under the
    // wrong names.
    return {gQKDynamicsPool.usedCount, QKFrameLiveCount(), QKSoundGetInstanceCount(),
            CarPoolInUse(),           LiveLapTimes(),         uint32_t(gActiveCount),
            gDynamicObjectsPool.usedCount, CarRenderList.count, CarModelInstancesBound()};
}

TEST_F(CarTest, AFullFieldLeavesEveryPoolAsBeforeAndAFortyFirstCarIsFatal)
{
    const PoolCounts before = Counts();
    std::vector<QKGameObject *> field;
    // Slots 0 to 39 spread over all eight teams, with every third car a placed one, so both kinds
    // of create and destroy are mixed in one full pool. The voice count below, 3 x 40 = 120, shows
    // that placed cars have engine voices too.
    for (uint32_t slot = 0; slot < 40; slot++) field.push_back(Create(slot, slot % 8, slot % 3 == 0 ? 5 : 4));
    EXPECT_EQ(CarPoolInUse(), 40u);
    EXPECT_EQ(QKSoundGetInstanceCount(), before.sounds + 120u) << "three voices a car";
    {
        // With Ignore the program carries on after the fatal message, so the refused create still
        // returns an object. That object has no car record, and destroying it must leave the forty
        // real ones alone.
        FatalCapture capture(FatalCapture::Ignore);
        QKGameObject *extra = Create(0, 7, 4);
        EXPECT_NE(capture.LastMessage().find("pool of 40 car records"), std::string::npos) << capture.LastMessage();
        EXPECT_EQ(Car(extra), nullptr);
        QKGameObjectDestroy(extra);
    }
    EXPECT_EQ(CarPoolInUse(), 40u);
    // Destroy out of creation order: records are found again lowest first.
    for (size_t i = 0; i < field.size(); i += 2) QKGameObjectDestroy(field[i]);
    for (size_t i = 1; i < field.size(); i += 2) QKGameObjectDestroy(field[i]);
    EXPECT_EQ(Counts(), before);
    // An index of -1 marks a free record, so after the last destroy every record in the pool must
    // carry it.
    for (const CarRecord &r : gCarPool) EXPECT_EQ(r.index, -1);
}

TEST_F(CarTest, BadCreationRecordsAreFatalNamingTheField)
{
    struct Row {
        uint32_t slot, team;
        uint8_t listIndex;
        const char *message;
    };
    // Each row spoils one field only, so the message has to name that one. Slot 40 and team 8 are
    // each one past the last valid number, 39 and 7.
    const Row rows[] = {
        {40, 7, 0, "driver slot 40"},
        {0, 8, 0, "team index 8"},
        {0, 7, 3, "car-list index 3"},
    };
    const PoolCounts before = Counts();
    for (const Row &r : rows) {
        FatalCapture capture(FatalCapture::Ignore);
        QKGameObject *o = Create(r.slot, r.team, 4, 0, 0, r.listIndex);
        EXPECT_NE(capture.LastMessage().find(r.message), std::string::npos) << capture.LastMessage();
        EXPECT_EQ(Car(o), nullptr);
        QKGameObjectDestroy(o);
    }
    {
        FatalCapture capture(FatalCapture::Ignore);
        // The creation record is filled in by hand here because the start record pointer itself
        // has to be null.
        CarCreateRecord cr{0, 7, 4, nullptr, nullptr, 0, 0, 0.0f};
        QKGameObject *o = CarCreateObject(&cr);
        EXPECT_NE(capture.LastMessage().find("no start record"), std::string::npos) << capture.LastMessage();
        QKGameObjectDestroy(o);
    }
    // A refused create must give back whatever it had taken before the bad field was found, lap
    // times and sound voices included.
    EXPECT_EQ(Counts(), before);
}

// The finisher count may fall only for a car that is both human and finished (flag 0x20). The two
// cars that meet just one of these conditions are destroyed first and must leave the count at 2.
TEST_F(CarTest, DestroyingAFinishedHumanCarLowersTheFinishers)
{
    CarRecord *human = Car(Create(0, 7, 1));
    CarRecord *ai = Car(Create(1, 7, 4));
    CarRecord *running = Car(Create(2, 7, 1));
    human->flags |= 0x20;
    ai->flags |= 0x20;
    gRaceHumanFinishers = 2;
    // The low 16 bits of a handle are the object's index, which is what the record lookup takes.
    QKGameObjectDestroy(QKGameObjectGetRecord(ai->handle & 0xffff));
    EXPECT_EQ(gRaceHumanFinishers, 2);
    QKGameObjectDestroy(QKGameObjectGetRecord(running->handle & 0xffff));
    EXPECT_EQ(gRaceHumanFinishers, 2);
    QKGameObjectDestroy(QKGameObjectGetRecord(human->handle & 0xffff));
    EXPECT_EQ(gRaceHumanFinishers, 1);
}

TEST_F(CarTest, ASnapshotRecreatesTheCarsWithoutLapTimes)
{
    Create(3, 5, 1);
    Create(9, 7, 5);
    gQKCurrentTime = 0;
    QKMemoryHandle snap = QKGameObjectSnapshot(0);
    ASSERT_NE(snap, QK_MEMORY_NONE);
    // Everything is destroyed before the restore, so any car found in the pool afterwards can only
    // come from the snapshot.
    QKGameObjectDestroyAll();
    ASSERT_EQ(CarPoolInUse(), 0u);
    ASSERT_EQ(QKGameObjectRestoreFromHandle(snap, 0), 0);
    QKMemoryFree(snap);
    ASSERT_EQ(CarPoolInUse(), 2u);
    // The pool is empty at the restore and the cars come back in the order they were created, so
    // the human car takes record 0 and the placed one record 1.
    const CarRecord &human = gCarPool[0], &placed = gCarPool[1];
    EXPECT_EQ(human.index, 3);
    EXPECT_EQ(human.teamIndex, 5);
    EXPECT_EQ(human.flags & 0x2u, 0x2u);
    // The car re-created by the restore makes no lap times of its own: the
    // restored "LapTimes" object links itself to it.
    ASSERT_NE(human.lapTimes, nullptr);
    EXPECT_EQ(LapTimesRecord(human.lapTimes)->car, human.handle);
    // Exactly one: a second would mean that the re-created car had also made lap times of its own,
    // and the placed car never has any.
    EXPECT_EQ(LiveLapTimes(), 1u);
    EXPECT_EQ(human.fuel, 12672000) << "the saved fuel, not a tank filled by the create";
    EXPECT_EQ(placed.index, 9);
    EXPECT_EQ(placed.flags & 0x200000u, 0x200000u);
    EXPECT_EQ(placed.torqueCurve, nullptr);
}

TEST_F(CarTest, TheTrackModulesFindARealCarByItsHandle)
{
    QKGameObject *o = Create(0, 7, 4);
    CarRecord *c = Car(o);
    EXPECT_EQ(CarGetRecord(o->handle), c);
    c->trackNode = 12;
    c->route = 1;
    c->trackFraction = 0.25f;
    c->trackPosAlong = 40.0f;
    TrackPosition p;
    float along;
    CarGetTrackPosition(o->handle, &p, &along);
    EXPECT_EQ(p.node, 12);
    EXPECT_EQ(p.set, 1);
    EXPECT_EQ(p.fraction, 0.25f);
    EXPECT_EQ(along, 40.0f);
    c->body->current->position = QKVector{5.0f, 6.0f, 7.0f, 1.0f};
    QKVector at;
    CarGetBodyPosition(o->handle, &at);
    EXPECT_EQ(at.z, 7.0f);
    // The handle is copied out because the object may not be read once it is destroyed. Looking up
    // the stale handle must give null and not the old record.
    const QKObjectHandle gone = o->handle;
    QKGameObjectDestroy(o);
    EXPECT_EQ(CarGetRecord(gone), nullptr);
}

// The create wrote driver slot 4 into team 5's byte and 6 into team 6's. Only the destroy of the
// car with physics puts 255 there.
TEST_F(CarTest, DestroyGivesTheTeamByteBackForCarsWithPhysicsOnly)
{
    QKGameObjectDestroy(Create(4, 5, 5));
    QKGameObjectDestroy(Create(6, 6, 4));
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&mTeams[5])[62], 4) << "a placed car leaves it";
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&mTeams[6])[62], 255);
}

// Three cars with different parts are destroyed in turn: a bystander changes nothing, the service
// vehicle gives up its entry and lowers the alive count, and the incident car ends the incident.
// It goes last because the incident must still be running after the other two.
TEST_F(CarTest, DestroyDuringAnIncidentAbortsItOrHandsTheTaskOver)
{
    QKGameObject *incident = Create(0, 7, 4);
    QKGameObject *service = Create(1, 2, 4);
    QKGameObject *other = Create(2, 7, 4);
    gIncidentActive = 1;
    gIncidentCar = incident->handle;
    // The incident is set up by hand. The count says two vehicles but only entry 1 has a car, so
    // removing that one must lower the count to 1 and not clear it.
    gSafetyCars.aliveCount = 2;
    gSafetyCars.vehicles[1] = {SCV_TO_SCENE, service->handle};
    QKGameObjectDestroy(other);
    EXPECT_EQ(gSafetyCars.aliveCount, 2u);
    QKGameObjectDestroy(service);
    EXPECT_EQ(gSafetyCars.vehicles[1].state, uint32_t(SCV_REMOVED)) << "the vehicle is gone";
    EXPECT_EQ(gSafetyCars.vehicles[1].car, QK_NO_OBJECT);
    EXPECT_EQ(gSafetyCars.aliveCount, 1u);
    EXPECT_EQ(gIncidentActive, 1u);
    QKGameObjectDestroy(incident);
    EXPECT_EQ(gIncidentActive, 0u) << "the incident is aborted";
    // The safety car state is global and outlives the cars, so it is reset for the tests that
    // follow.
    SafetyCarsReset();
}

// ---- engine sound

TEST_F(CarTest, EngineVoicesFollowTheRevolutionsAndTheThrottle)
{
    QKGameObject *vo = Create(0, 7, 4);  // the viewed car
    QKGameObject *oo = Create(1, 7, 4);
    CarRecord *viewed = Car(vo), *other = Car(oo);
    EngineSoundVoices &v = viewed->soundVoices;
    for (SoundInstance *s : v.voice) ASSERT_NE(s, nullptr);
    EXPECT_EQ(v.voice[0]->entry, 0);
    EXPECT_EQ(v.voice[1]->entry, 1);
    EXPECT_EQ(v.voice[2]->entry, 2);
    EXPECT_EQ(v.voice[0]->volume, 0.0f) << "started silent";
    EXPECT_EQ(v.voice[0]->flags & SOUND_LOOP, SOUND_LOOP);

    // Voices 0 and 1 play at revolutions x 250: 10 gives 2500. Voice 0 has the volume (throttle x
    // 0.3 + 0.7) x 0.8, which is 0.56 with the throttle shut; voices 1 and 2 have throttle x 0.784
    // and so are silent here.
    EngineSoundUpdate(&v, vo, 10.0f, 0.0f, 0, false);
    EXPECT_EQ(v.voice[0]->rate, 2500u);
    EXPECT_EQ(v.voice[1]->rate, 2500u);
    EXPECT_EQ(v.voice[2]->rate, 11025u) << "voice 2 keeps its recorded rate";
    EXPECT_EQ(v.voice[0]->volume, 0.7f * 0.8f);
    EXPECT_EQ(v.voice[1]->volume, 0.0f);

    // 123.45 x 250 = 30862.5, and the half is cut off. At half throttle voice 0 reaches 0.85 x 0.8
    // = 0.68 and the other two 0.392.
    EngineSoundUpdate(&v, vo, 123.45f, 0.5f, 0, false);
    EXPECT_EQ(v.voice[0]->rate, 30862u) << "truncated";
    EXPECT_EQ(v.voice[0]->volume, (0.5f * 0.3f + 0.7f) * 0.8f);
    EXPECT_EQ(v.voice[1]->volume, 0.5f * 0.784f);
    EXPECT_EQ(v.voice[2]->volume, 0.5f * 0.784f);

    // 300 x 250 = 75000 does not fit in 16 bits; wrapped it would play at 9464, a sudden drop in
    // pitch at high revolutions.
    EngineSoundUpdate(&v, vo, 300.0f, 0.5f, 0, false);
    EXPECT_EQ(v.voice[0]->rate, 65535u) << "held at the top, not wrapped";
    EXPECT_EQ(v.voice[1]->rate, 65535u);

    // At the rev limit the volumes stay; the pitch follows.
    EngineSoundUpdate(&v, vo, 20.0f, 1.0f, 0, true);
    EXPECT_EQ(v.voice[0]->rate, 5000u);
    // Full throttle would give 0.8, so the 0.68 of the last update at half throttle shows that the
    // volumes were left alone.
    EXPECT_EQ(v.voice[0]->volume, (0.5f * 0.3f + 0.7f) * 0.8f);
    EXPECT_EQ(v.voice[1]->volume, 0.5f * 0.784f);

    EngineSoundVoices &w = other->soundVoices;
    EngineSoundUpdate(&w, oo, 10.0f, 1.0f, 1, false);
    EXPECT_EQ(w.voice[0]->volume, 0.8f);
    EXPECT_EQ(w.voice[1]->volume, 0.0f) << "only the viewed car is heard through voices 1 and 2";
    EXPECT_EQ(w.voice[2]->volume, 0.0f);
}

TEST_F(CarTest, BackfirePotentialRisesAboveFourFifthsAndOnlyTheViewedCarPops)
{
    QKGameObject *vo = Create(0, 7, 4);  // the viewed car
    QKGameObject *oo = Create(1, 7, 4);
    CarRecord *viewed = Car(vo), *other = Car(oo);
    EngineSoundVoices &v = viewed->soundVoices;
    const uint32_t instances = QKSoundGetInstanceCount();

    // Above 0.8 the potential only rises, by (t - 0.8) x revs x 0.0005.
    v.backfirePotential = 0.5f;
    EngineSoundUpdate(&v, vo, 100.0f, 0.9f, 0, false);
    // One update adds (0.9 - 0.8) x 100 x 0.0005 = 0.005.
    EXPECT_NEAR(v.backfirePotential, 0.505f, 1e-6f);
    float last = v.backfirePotential;
    // About a hundred of these updates are enough to reach 1, and the rest show that the potential
    // is held there.
    for (int i = 0; i < 200; i++) {
        EngineSoundUpdate(&v, vo, 100.0f, 0.9f, 0, false);
        EXPECT_GE(v.backfirePotential, last);
        last = v.backfirePotential;
    }
    EXPECT_EQ(v.backfirePotential, 1.0f);
    EXPECT_EQ(QKSoundGetInstanceCount(), instances);

    // At exactly 0.8 no draw can fire: 0.8 x 80 + 192 = 256.
    for (uint32_t seed = 0; seed < 300; seed++) {
        CrtSrand(seed);
        EngineSoundUpdate(&v, vo, 100.0f, 0.8f, 0, false);
    }
    // The rise and the fall both scale with the distance from 0.8, so at exactly 0.8 the potential
    // does not move either.
    EXPECT_EQ(v.backfirePotential, 1.0f);
    EXPECT_EQ(QKSoundGetInstanceCount(), instances);

    // Off the throttle: pops of 0.2 until below 0.2, heard for the viewed car only.
    CrtSrand(7);
    // A pop is drawn by chance, so the loop runs until the potential is used up. The limit of 400
    // turns a car that never pops into a failed check instead of an endless loop. A potential of
    // exactly 0.2 may still pop, which makes five: at 1.0, 0.8, 0.6, 0.4 and 0.2.
    for (int i = 0; i < 400 && v.backfirePotential >= 0.2f; i++) EngineSoundUpdate(&v, vo, 100.0f, 0.0f, 0, false);
    EXPECT_LT(v.backfirePotential, 0.2f);
    EXPECT_EQ(QKSoundGetInstanceCount(), instances + 5) << "five pops from 1.0";
    // The note is driven from the draw: its draws leave the game's shared
    // sequence where it was, however many frames are drawn.
    EXPECT_EQ(CrtGetSeed(), 7u);
    EngineSoundVoices &w = other->soundVoices;
    w.backfirePotential = 1.0f;
    for (int i = 0; i < 400 && w.backfirePotential >= 0.2f; i++) EngineSoundUpdate(&w, oo, 100.0f, 0.0f, 1, false);
    EXPECT_LT(w.backfirePotential, 0.2f);
    EXPECT_EQ(QKSoundGetInstanceCount(), instances + 5) << "the other car's pops are silent";
    // Below 0.2 the potential falls by (0.8 - t) x 0.005 down to 0.
    const float p = w.backfirePotential;
    EngineSoundUpdate(&w, oo, 100.0f, 0.4f, 1, false);
    // (0.8 - 0.4) x 0.005 = 0.002 for one update. The pops may leave less than that, so the
    // expected value is worked out from p and held at 0.
    EXPECT_NEAR(w.backfirePotential, p > 0.002f ? p - 0.002f : 0.0f, 1e-6f);
}

TEST_F(CarTest, EngineSoundClearStartAndStop)
{
    EngineSoundVoices v;
    int dummy;
    // The address of an int stands in for leftover values in unset memory. Clearing may only
    // overwrite the pointers: stopping these voices would follow them to something that is no
    // sound.
    for (SoundInstance *&s : v.voice) s = reinterpret_cast<SoundInstance *>(&dummy);
    EngineSoundClear(&v);
    for (SoundInstance *s : v.voice) EXPECT_EQ(s, nullptr);

    QKGameObject *o = Create(0, 7, 4);
    const uint32_t playing = QKSoundGetInstanceCount();
    EngineSoundVoices &cv = Car(o)->soundVoices;
    SoundInstance *first = cv.voice[0];
    // Starting is repeatable. A second start that replaced the pointers would lose the running
    // voices and leave them playing after the car is gone.
    EngineSoundStart(&cv, o, gCarSoundBank);
    EXPECT_EQ(cv.voice[0], first) << "a running voice is not started again";
    EXPECT_EQ(QKSoundGetInstanceCount(), playing);
    EngineSoundUpdate(&cv, o, 10.0f, 0.0f, 5, false);  // no voice 0: nothing to do
    QKGameObjectDestroy(o);
    EXPECT_EQ(QKSoundGetInstanceCount(), playing - 3) << "destroy stops all three";

    EngineSoundVoices none{};
    EngineSoundUpdate(&none, o, 10.0f, 1.0f, 0, false);  // no voice 0: nothing to do
    // Full throttle at 10 would have added 0.2 x 10 x 0.0005 = 0.001, so the 0 shows that the
    // update returned before touching the potential.
    EXPECT_EQ(none.backfirePotential, 0.0f);
}

// ---- operations on a real car

TEST_F(CarTest, SetVelocityPicksTheRacersLowestGearUnderTheRevLimit)
{
    QKGameObject *o = Create(0, 7, 4);
    CarRecord *c = Car(o);
    // The word starts with gear 2 in bits 20 to 22 and all ten low bits set, so a gear write that
    // spilled into its neighbours would show.
    uint32_t *pressed = GameControlSlotPressedWord(0);
    *pressed = 0x200000u | 0x3ffu;
    // The Racer: final drive 5, its own ratios 2.6, 1.95, 1.57 ... for gears
    // 2, 3, 4; rev limit 15000 rpm (31.415928 radians per tick); wheels of
    // radius 3293. At 3.5 radians per tick of the wheels gear 2 turns the
    // engine at 45.5 and gear 3 at 34.1: gear 4 (27.5) is the first under.
    c->wheelFlags[1] |= 0x02;  // a missing wheel keeps its spin
    c->wheelSpin[1] = 0.25f;
    // Chosen as 3293 x 3.5, so that the rear wheels turn at exactly 3.5 radians per tick.
    const QKVector v = {0.0f, 0.0f, 11525.5f, 0.0f};
    CarSetVelocity(c, &v);
    EXPECT_EQ(c->gear, 4);
    EXPECT_EQ((*pressed >> 20) & 7u, 4u);
    EXPECT_EQ(*pressed & 0x3ffu, 0x3ffu) << "only the gear bits change";
    // The ratio is the final drive times the gear's own, 5 x 1.57 = 7.85, and the engine speed
    // follows from the rear wheels: 7.85 x 3.5 = 27.475. The shift timer stays 0 because the gear
    // is in at once.
    EXPECT_NEAR(c->gearRatio, 7.85f, 1e-4f);
    EXPECT_NEAR(c->engineSpeed, 27.475f, 1e-3f);
    EXPECT_EQ(c->shiftTimer, 0);
    EXPECT_EQ(c->speed, 11525.5f);
    EXPECT_EQ(c->forwardSpeed, 11525.5f);
    EXPECT_FLOAT_EQ(c->wheelSpin[0], 11525.5f / 2900.0f) << "the front wheels of radius 2900";
    EXPECT_EQ(c->wheelSpin[1], 0.25f);
    EXPECT_EQ(c->body->velocity.z, 11525.5f);

    // One radian per tick at the rear wheels. Gear 2 turns the engine at 2.6 x 5 x 1 = 13, well
    // under 31.4, so the search stops at the first gear it tries.
    const QKVector slow = {0.0f, 0.0f, 3293.0f, 0.0f};
    CarSetVelocity(c, &slow);
    EXPECT_EQ(c->gear, 2) << "13 radians per tick in first gear is under the limit";
    EXPECT_EQ(c->wheelSpeed, 3293.0f * 3.5f) << "the front-left spin before the call";
}

TEST_F(CarTest, StartRecordSetsTheGearboxLiveryAndDrivenWheels)
{
    QKGameObject *o = Create(1, 7, 4);
    CarRecord *c = Car(o);
    uint8_t record[48] = {};
    record[0] = 0x01;
    record[5] = 1;
    // The livery index is stored low byte first: 0x34 and 0x12 make 0x1234. The second record
    // keeps these two bytes, so the index survives it.
    record[6] = 0x34, record[7] = 0x12;
    const TorqueCurve *before = c->torqueCurve;
    ASSERT_NE(before, nullptr);
    CarApplyStartRecord(c, record);
    EXPECT_EQ(std::memcmp(c->startRecord, record, 48), 0);
    EXPECT_EQ(c->liveryIndex, 0x1234);
    EXPECT_EQ(c->flags2 & 0x40u, 0x40u) << "automatic gearbox";
    EXPECT_EQ(c->flags & 0x1u, 0x1u) << "neutral selectable";
    ASSERT_NE(c->torqueCurve, nullptr);
    // The share of the drive that goes to the rear axle. At 1 the front wheels are not driven, at
    // 0 the rear ones are not, and any value between drives both; bit 0x08 marks a driven wheel.
    const float share = c->setupBlock->v[35];
    EXPECT_EQ((c->wheelFlags[0] & 0x08) != 0, share != 1.0f);
    EXPECT_EQ((c->wheelFlags[3] & 0x08) != 0, share != 0.0f);
    record[0] = 0;
    record[5] = 0;
    CarApplyStartRecord(c, record);
    EXPECT_EQ(c->flags2 & 0x40u, 0u);
    EXPECT_EQ(c->flags & 0x1u, 0u);
    // Source and target are the same bytes here, which a plain memcpy does not allow, so the call
    // has to recognise its own field.
    CarApplyStartRecord(c, c->startRecord);  // its own field: nothing to copy
    EXPECT_EQ(c->liveryIndex, 0x1234);
    EXPECT_EQ(CarGetRenderFrame(o->handle), c->frame);
    EXPECT_EQ(CarGetRenderFrame(QK_NO_OBJECT), nullptr);
}

} // namespace

// A new car's lap timing by game mode and race options: a grid start and
// qualifying begin one lap further back, and their timing runs (switched
// off, no lap would ever count and a rolling start never go green).
TEST_F(CarTest, TheLapTimingStartsALapBackForAGridStartAndQualifyingAndRuns)
{
    // Game mode 3 appears with both results, so it is the option word 0x1004 that moves a race's
    // first lap from -1 to -2. Qualifying starts at -2 without any option set.
    struct Row {
        uint32_t gameMode, raceOptions;
        int16_t lap;
    } rows[] = {
        {3, 0x1004, -2},  // a race with a grid start
        {2, 0, -2},       // qualifying
        {1, 0, -1},       // practice
        {3, 0, -1},       // a race without a grid start
    };
    // The game mode is a global that other tests read, so it is put back at the end.
    const uint32_t savedMode = gGameMode;
    for (const Row &r : rows) {
        gGameMode = r.gameMode;
        gRaceOptions[0] = r.raceOptions;
        QKGameObject *o = Create(3, 7, 4, 0x80000);
        ASSERT_NE(o, nullptr);
        const CarRecord *c = Car(o);
        ASSERT_NE(c->lapTimes, nullptr);
        EXPECT_EQ(LapTimesGetLap(c->lapTimes), r.lap) << "game mode " << r.gameMode;
        EXPECT_EQ(LapTimesRecord(c->lapTimes)->flags & LAPTIMES_OFF, 0u) << "game mode " << r.gameMode;
        QKGameObjectDestroy(o);
    }
    gGameMode = savedMode;
}
