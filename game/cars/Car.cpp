/*
 * Builds, answers for and tears down the car objects, each of which holds just a pointer to a
 * record in a fixed pool. A creation record travels through one static pointer to CarCreate, which
 * claims a pool record, fills it step by step and ties it to body, frame, model, sounds and lap
 * timing; CarDestroy undoes this and frees the record. Outside code queries a car by handle
 * through small message functions, which resolve the handle afresh and answer 0 for anything that
 * is not a live car. CarClassInit must run before the first create, because it marks the pool as
 * free.
 */
#include "game/cars/Car.h"

#include "game/cars/CarContact.h"
#include "game/cars/CarEffects.h"
#include "game/view/Decals.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarState.h"
#include "game/race/LapTimes.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/DynamicObjects.h"
#include "game/cars/CarTick.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/track/GridPositions.h"
#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstddef>
#include <cstring>

QKGameObjectClass gCarClass = {
    CAR_CLASS_FLAGS, QKCLASS_UNREGISTERED, CarProcess, nullptr, CarCreate, CarDestroy, CarSaveState, CarRestoreState,
    CarClassInit, CarClassShutdown, CAR_PERIOD, "Car", CAR_STATE_BYTES,
};

// A record is free while its index is -1. The place in the pool is unrelated to the driver slot,
// so look cars up through their object and do not index this array by slot.
CarRecord gCarPool[CAR_POOL_SIZE];
uint8_t gObjectToCar[QKGAMEOBJECT_MAX_OBJECTS];

// First index: the kind read from the track record. Second index: entries 0 and 1 of gTyreTables,
// then entries 2 and 3. The fifth coefficient stays 0 until CarSelectTyreTables derives it.
static TyreTable sTyreTables[2][2] = {
    {{{4.5e-7f, 7.551274e-10f, 1.8039156e-8f, 8.0f, 0.0f}}, {{4.5e-7f, 7.551274e-10f, 1.0907397e-8f, 20.0f, 0.0f}}},
    {{{6.0e-7f, 6.3766314e-10f, 1.8039156e-8f, 8.0f, 0.0f}}, {{6.0e-7f, 6.3766314e-10f, 1.0907397e-8f, 12.0f, 0.0f}}},
};
const TyreTable *gTyreTables[4] = {&sTyreTables[0][0], &sTyreTables[0][0], &sTyreTables[0][1], &sTyreTables[0][1]};

static QKMatrix sIdentity;
static QKVector sVelocityAnswer;
// Set just between CarCreateArgument and the create that takes it; CarCreate treats null as an
// error.
static const CarCreateRecord *sPendingCreate = nullptr;

// The tyre-mark rectangles of the skid marks, in pixels of the texture.
static const int32_t kTyreMarkRects[4][4] = {{0, 23, 31, 31}, {0, 8, 31, 23}, {0, 0, 31, 8}, {0, 0, 31, 31}};

// 2 pi / 60 gives radians per second, times 0.02 s for the 20 ms tick: 0.0020943952. The two
// constants below are this factor times 1000 and 7000.
static constexpr float kRevLimitScale = 0.0020943952f;  // rpm to radians per tick
static constexpr float kRadPerTick1000 = 2.0943952f;    // 1000 rpm
static constexpr float kRadPerTick7000 = 14.660766f;    // 7000 rpm

// The object's data bytes hold a pointer, not the record itself. memcpy reads it without assuming
// alignment. The result is null for an object whose create was refused.
CarRecord *CarRecordOf(const QKGameObject *object)
{
    CarRecord *record;
    std::memcpy(&record, object->data, sizeof record);
    return record;
}

CarRecord *CarFromHandle(QKObjectHandle handle)
{
    if (handle == QK_NO_OBJECT) return nullptr;
    QKGameObject *o = QKGameObjectGetRecord(handle & 0xffffu);
    // The low 16 bits only pick the object's place. Comparing the whole handle rejects an old
    // handle whose place now holds another object, and the class test must pass before the data
    // may be read as a car pointer.
    if (!o || o->objectClass != &gCarClass || o->handle != handle) return nullptr;
    return CarRecordOf(o);
}

uint32_t CarPoolInUse()
{
    uint32_t n = 0;
    for (const CarRecord &r : gCarPool) n += r.index != -1;
    return n;
}

void CarSelectTyreTables()
{
    // Without a track record, or with a kind of 2 or more, the previous selection stays in force.
    if (gCurrentTrackRecord) {
        uint8_t kind;
        std::memcpy(&kind, reinterpret_cast<const uint8_t *>(gCurrentTrackRecord) + 81, 1);
        if (kind < 2) {
            gTyreTables[0] = gTyreTables[1] = &sTyreTables[kind][0];
            gTyreTables[2] = gTyreTables[3] = &sTyreTables[kind][1];
        }
    }
    // Fills the four tables whichever pair is selected, so a later switch needs no further work.
    // Repeating it is harmless, since the value depends on the fourth coefficient alone: 8 gives 1
    // / 3200 = 0.0003125, 20 gives 1 / 8000 = 0.000125.
    for (TyreTable(&pair)[2] : sTyreTables)
        for (TyreTable &t : pair) t.c[4] = 1.0f / (t.c[3] * 400.0f);
}

uint32_t CarCreateArgument(const CarCreateRecord *record)
{
    // A 64-bit pointer does not fit the 32-bit argument, so it waits here and the 0 returned
    // carries no information.
    sPendingCreate = record;
    return 0;
}

QKGameObject *CarCreateObject(const CarCreateRecord *record)
{
    QKGameObject *o = QKGameObjectCreate(&gCarClass, CarCreateArgument(record));
    // Cleared again here in case the create ended before CarCreate could take the record; a later
    // create must not find a stale pointer.
    sPendingCreate = nullptr;
    return o;
}

// Does no range check: both callers compare the index with gSeason.teamCount first.
static SeasonTeamRecord *WritableTeam(uint32_t team)
{
    return const_cast<SeasonTeamRecord *>(&gSeason.teams[team]);
}

// The two curves belong to the car and are deleted in CarDestroy. Existing ones are overwritten
// without being freed, so call this once per create.
void CarBuildCurves(CarRecord *car)
{
    const SetupBlock &b = car->carData->data.blocks[2];
    car->torqueCurve = new TorqueCurve;
    car->torqueCurve->start = kRadPerTick1000;
    // For a limit of 19000 rpm the end is 39.79 radians per tick, and the 19 samples lie (19000 -
    // 1000) / 18 = 1000 rpm apart. The samples come from words 53 to 71 of the set-up block,
    // directly before the limit in word 72.
    car->torqueCurve->end = b.v[72] * kRevLimitScale;
    for (uint32_t i = 0; i < CAR_TORQUE_SAMPLES; i++)
        car->torqueCurve->samples[i] = b.v[53 + i] * b.v[51] * 40000.0f;
    // Four samples from 1000 to 7000 rpm lie 2000 rpm apart: no braking at 1000, -2400000 at 3000,
    // then level from 5000 up.
    car->engineBrakeCurve = new EngineBrakeCurve{kRadPerTick1000, kRadPerTick7000,
                                                 {0.0f, -2400000.0f, -3200000.0f, -3200000.0f}};
}

// The lap timing's start mode, flags and extra start laps. A grid start and
// qualifying begin one lap further back (the lap that brings the car to the
// line); their timing runs like any other's.
static uint32_t LapTimingMode(const CarRecord *car, uint32_t *flags, uint32_t *extraLaps)
{
    *flags = 0;
    *extraLaps = 0;
    uint32_t mode;
    // The order of the tests is the priority: the masterclass outranks the race options, and these
    // outrank the game mode.
    if (gMasterclassActive) {
        mode = 4;
        *flags = 1;
    } else if ((gRaceOptions[0] & 0x1004) == 0x1004) {
        // Both bits of 0x1004 must be set; one alone falls through to the game mode tests.
        mode = 2;
        *extraLaps = 1;
    } else if (gGameMode == 1) {
        mode = 0;
    } else if (gGameMode == 2) {
        mode = 1;
        *extraLaps = 1;
    } else {
        mode = 2;
    }
    if ((car->flags & CAR_HUMAN) && (gRaceOptions[0] & 0x800000)) *flags |= 0x200;
    return mode;
}


// Works out the fill as a fraction f of the capacity and turns it into fuel units at the end. Cars
// without CAR2_FUEL_MASS keep f at 1, a full tank.
static void FillTank(CarRecord *car)
{
    car->fuelCapacity = CAR_FUEL_CAPACITY;
    if (!car->lapTimes) return;  // a placed or re-created car: the restore loads the fuel
    const float capacity = float(car->fuelCapacity);
    float f = 1.0f;
    if (car->flags2 & CAR2_FUEL_MASS) {
        if (gGameMode == 1 || gGameMode == 2) {
            f = 0.5f;
        } else if (gFuelPerLap > 0.0f) {
            // With no fuel use known (no track set it) the tank stays full:
            // laps of fuel have no meaning then.
            int32_t driven = gRaceLapsDriven > 0 ? gRaceLapsDriven : 0;
            int32_t laps = gRaceLaps - driven;
            // A distance under one and a half tanks is started with fuel for half of it, but for
            // at least four laps. With 200000 units a lap a tank lasts 63.36 laps and the limit is
            // 95.04, so 60 laps start with fuel for 30, or 6000000 units. A longer distance gives
            // f of 1.5 or more, which the clamp below cuts to a full tank.
            if (float(laps) < 1.5f * (capacity / gFuelPerLap)) {
                laps /= 2;
                if (laps < 4) laps = 4;
            }
            f = float(laps) * gFuelPerLap / capacity;
            if (!(car->flags & CAR_HUMAN)) {
                float r = float(CrtRand());
                // Spreads the computer cars' fuel loads. The factor is 1 / 65535, so a draw of
                // 32767 takes off half a lap of fuel, or a whole lap in races of 20 laps or more.
                f -= r * 1.5259022e-5f * (gRaceLaps >= 20 ? 2.0f : 1.0f) * gFuelPerLap / capacity;
            }
        }
    }
    // The capacity is below 2^24, so a float holds it exactly and f = 1 gives precisely a full
    // tank.
    long fuel = lrintf(f * capacity);
    if (fuel > long(car->fuelCapacity)) fuel = car->fuelCapacity;
    car->fuel = int32_t(fuel);
    if (car->flags2 & CAR2_FUEL_MASS) CarUpdateMass(car);
}

static void TargetViews(CarRecord *car, uint32_t controller)
{
    if (controller != CONTROLLER_LOCAL_PLAYER) return;
    if (gSplitScreenViews == 0) {
        CameraSetTarget(&gCarViewMain, car->handle, gCameraModeOfProfile);
        return;
    }
    if (!(car->flags & CAR_HUMAN) && gSplitScreenLocked) return;
    // A slot beyond the number of views falls back to the first: with two views, slot 1 gets view
    // 1 and slot 5 gets view 0.
    uint32_t view = uint32_t(car->index) < gSplitScreenViews ? uint32_t(car->index) : 0;
    CameraSetTarget(&gCarViewSplit[view], car->handle, gCameraModeOfProfile);
}

// Ignores the argument and takes the record from sPendingCreate. The checks come before a pool
// record is claimed, so a refused create leaves the object with a null record, which CarDestroy
// accepts.
void CarCreate(QKGameObject *object, uint32_t)
{
    const CarCreateRecord *cr = sPendingCreate;
    sPendingCreate = nullptr;
    // No record until one is taken: a refused create leaves nothing to destroy.
    CarRecord *none = nullptr;
    std::memcpy(object->data, &none, sizeof none);
    if (!cr) {
        QKFatalError("Car: created without a creation record.");
        return;
    }
    if (cr->slot >= CAR_POOL_SIZE) {
        QKFatalError("Car: driver slot %u of the creation record is outside 0..39.", cr->slot);
        return;
    }
    if (cr->teamIndex >= gSeason.teamCount) {
        QKFatalError("Car: team index %u of the creation record is past the season's %u teams.", cr->teamIndex,
                     gSeason.teamCount);
        return;
    }
    if (!cr->startRecord) {
        QKFatalError("Car: the creation record of driver slot %u has no start record.", cr->slot);
        return;
    }
    CarDataRecord *data = CarDataFind(cr->startRecord[2]);
    if (!data) {
        QKFatalError("Car: car-list index %u of the start record has no car data loaded.", cr->startRecord[2]);
        return;
    }

    // 1. the first free record of the pool
    CarRecord *car = nullptr;
    for (CarRecord &r : gCarPool)
        if (r.index == -1) {
            car = &r;
            break;
        }
    if (!car) {
        QKFatalError("Car: the pool of %u car records is full.", CAR_POOL_SIZE);
        return;
    }
    // Zeroing also turns index from -1 to 0, so the record counts as taken from here on, before
    // the real slot is stored.
    std::memset(static_cast<void *>(car), 0, sizeof *car);
    std::memcpy(object->data, &car, sizeof car);
    // Stores the driver slot, not the position in the pool.
    gObjectToCar[QKGameObjectGetIndex(object)] = uint8_t(cr->slot);

    // 2, 3
    CarSelectTyreTables();
    car->flags = cr->flags;
    car->flags2 = cr->flags2;
    car->flags3 = 0;
    const uint8_t listIndex = cr->startRecord[2];
    if (listIndex >= 6 && listIndex <= 9) car->flags |= CAR_TYRE_MODEL;
    if (cr->controller == CONTROLLER_PLACED) car->flags |= CAR_NO_PHYSICS;
    // Taken once from the flags. CarDestroy tests CAR_NO_PHYSICS again to decide what to release,
    // so the flag must not change during the car's life.
    const bool physics = !(car->flags & CAR_NO_PHYSICS);

    // 4, 5
    if (physics) GameControlRegisterCar(int32_t(cr->slot), cr->teamIndex, object->handle, cr->controller);
    car->handle = object->handle;
    if (physics) {
        // Replay and special controllers count as human here too; CONTROLLER_AI is the one
        // controller with physics that does not set the flag.
        if (cr->controller != CONTROLLER_AI) car->flags |= CAR_HUMAN;
        if (car->flags & CAR_HUMAN) {
            // Human cars follow option bit 0x2. Computer cars need bit 0x1 and must also be race
            // entrants, so service vehicles without that flag do not get realism from here.
            if (gRaceOptions[0] & 0x2) car->flags |= CAR_REALISM;
        } else if ((gRaceOptions[0] & 0x1) && (car->flags & CAR_RACE_ENTRANT)) {
            car->flags |= CAR_REALISM;
        }
        if (car->flags & CAR_REALISM) car->flags2 |= CAR2_REALISM;
        car->flags |= CAR_VISIBLE;
    }

    // 6, 7
    car->index = int8_t(cr->slot);
    car->teamIndex = uint8_t(cr->teamIndex);
    std::memcpy(car->startRecord, cr->startRecord, CAR_START_RECORD_BYTES);
    if (int8_t(car->startRecord[0]) < 0) car->flags |= CAR_TEAM_LIVERY;
    // Byte 62 of the team record names the slot of the team's car; CarDestroy sets it back to 255.
    reinterpret_cast<uint8_t *>(WritableTeam(cr->teamIndex))[62] = uint8_t(cr->slot);
    // Cars of teams 1 to 3, which CarDestroy reports to the safety car code, get the grid position
    // count, one past the last position counted from 0. Team 0 gets none, and other teams use
    // their own slot.
    if (cr->teamIndex >= 1 && cr->teamIndex <= 3) {
        car->gridSlot = car->pitBox = int8_t(gGridPositionCount);
    } else if (cr->teamIndex == 0) {
        car->gridSlot = car->pitBox = -1;
    } else {
        car->gridSlot = car->pitBox = int8_t(cr->slot);
    }
    car->liveryIndex = int16_t(cr->slot % 2);

    // 8, 9
    car->carData = data;
    car->setupBlock = &data->data.blocks[2];
    const SetupBlock &b2 = *car->setupBlock;
    car->frame = QKFrameCreate(gQKRootFrame);
    // Puts the set-up's reference point into the translation row. The frame must be invalidated
    // after a direct write to local, or its world matrix could stay out of date.
    for (uint32_t i = 0; i < 4; i++) car->frame->local.m[3][i] = b2.v[28 + i];
    QKFrameInvalidate(car->frame);

    // 10
    car->body = QKDynamicsCreateBody(gDynamicsWorld);
    if (!car->body) QKFatalError("Car: no free rigid body for car %u.", cr->slot);
    // Computer cars share one contact class and ratio, and those outside the race get a very small
    // weight. For human cars option 1 picks 0.3 or 0.8; other option values keep the weight the
    // new body came with.
    if (!(car->flags & CAR_HUMAN)) {
        car->body->shareClass = 1;
        car->body->shareRatio = 0.44f;
        if (!(car->flags & CAR_RACE_ENTRANT)) car->body->shareWeight = 0.01f;
    } else if (gRaceOptions[1] == 0) {
        car->body->shareWeight = 0.3f;
    } else if (gRaceOptions[1] == 1) {
        car->body->shareWeight = 0.8f;
    }
    car->body->owner = car->handle;
    car->body->frameNode = car->frame;
    car->body->contactCallback = CarContactCallback;
    car->body->collectCallback = CarBodyGatherContacts;

    // 11, 12
    car->trackNode = -1;
    car->route = -1;
    car->trackFraction = 0.0f;
    AIBCarInit(&car->aiState, car->handle);
    RaceProcedureInit(&car->procedure, car->handle);
    CarModelBindRaceNodes(&car->model, &data->model, car->frame, car);
    if ((car->flags & CAR_REALISM) && !(gRaceOptions[0] & 0x400)) car->model.flags |= CAR_MODEL_DEFORMATION_ON;
    car->modelFrame = car->frame;  // the model instance's frame

    // 13
    if (physics) {
        // Only cars with physics own these, and CarDestroy frees them under the same condition.
        car->dynamicObject = DynamicObjectsAlloc(object, gDynamicObjectsHandler.index);
        CarBuildCurves(car);
    }

    // 14
    car->clutch = 1.0f;
    // -1 marks the distances as not yet known; the 0 left by the clearing would be a real
    // distance.
    car->lapFraction = car->raceDistance = car->markDistance = car->maxRaceDistance = -1.0f;
    car->aiRamp = 1.0f;
    // Copied bytewise from offset 36 of the track record. Without a track record the factor stays
    // 0.
    if (gCurrentTrackRecord) std::memcpy(&car->airFactor, reinterpret_cast<const uint8_t *>(gCurrentTrackRecord) + 36, 4);
    car->fuelMix = 4;
    car->prevCar = car->nextCar = QK_NO_OBJECT;
    car->racePosition = -1;
    car->revLimit = b2.v[72] * kRevLimitScale;

    // 15
    for (uint32_t w = 0; w < 4; w++) {
        // Wheels 0 and 1 are the front pair and read the set-up from word 0; wheels 2 and 3 are
        // the rear pair and read it from word 12.
        car->wheelAxleSetup[w] = &b2.v[w < 2 ? 0 : 12];
        car->wheelRadius[w] = w < 2 ? data->model.frontWheelRadius : data->model.rearWheelRadius;
        car->wheelNormal[w] = QKVector{0.0f, 1.0f, 0.0f, 0.0f};
        car->skidMarks[w] = CarSkidMarkFresh(gQKCurrentTime);
        car->tyreTemperature[w][0] = 106.0f;
        car->tyreTemperature[w][1] = 115.0f;
        car->tyreTemperature[w][2] = 107.0f;
        car->tyreWear[w] = 0x7fffffff;
        car->brakeLimit[w] = 1.0f;
    }
    car->pendingMarkRemove[0] = car->pendingMarkRemove[1] = 0xffff;
    car->wheelEffectCount = cr->teamIndex == 0 ? 1 : 4;

    // 16
    CarModelOffsetBodies(&car->model, &b2.v[28]);
    CarModelPlaceWheels(car);
    CarModelBuildCollisionBody(car);
    QKDynamicsSyncFromFrame(car->body);
    EngineSoundClear(&car->soundVoices);
    EngineSoundStart(&car->soundVoices, object, gCarSoundBank);

    // 17
    std::memcpy(car->controlSettings, PlayerProfileGuestRecord() + offsetof(PlayerProfileBlocks, controlSettings),
                sizeof car->controlSettings);
    car->lastControlWord = CAR_NEUTRAL_CONTROL_WORD;

    // 18
    if (!gQKRestoring && physics) {
        uint32_t flags, extraLaps;
        uint32_t mode = LapTimingMode(car, &flags, &extraLaps);
        const LapTimesCreateArgs args = {car->handle, flags, mode, extraLaps};
        // Must come before FillTank, which takes a missing lap timing object as the sign not to
        // fill the tank.
        car->lapTimes = LapTimesCreateFor(&args);
    }

    // 19, 20
    FillTank(car);
    car->flags2 &= ~CAR2_CLEARED_AT_CREATE;
    car->flashByte = 0xff;
    car->lastHitBy = QK_NO_OBJECT;
    car->lightTime = 0xffffffffu;
    car->speedCap = 255;

    // 21. The cleared record's gear byte is reverse, and only placements with
    // speed select another: a car stands in first gear (neutral when no
    // forward gear is usable, which the set-up's gear selection decides).
    car->gear = CAR_GEAR_FIRST;
    CarApplySetup(car, cr->setup, true);
    // Undoes the clutch value of 1 set earlier when the set-up has left the car in neutral, so
    // this test must follow CarApplySetup.
    if (car->gear == 1) car->clutch = 0.0f;
    car->powerFactor = b2.v[34];

    // 22, 23
    if (physics) CarRenderListAdd(object, car);
    CarPlaceForSessionType(car->handle, uint32_t(gCurrentSession));
    if (car->flags & CAR_SIRENS) car->flags2 &= ~(CAR2_SIREN_A | CAR2_SIREN_B);

    // 24, 25
    if (gFastForward) CarSetGhost(car, true);
    TargetViews(car, cr->controller);

    // 26
    car->catchUpWeight = cr->creationValue;
    QKVector extents = data->model.extent;
    car->halfExtent[0] = extents.x * 0.5f;
    car->halfExtent[1] = extents.y * 0.5f;
    // Half the extent plus a margin of 4000 on this axis alone: an extent of 50000 gives 29000.
    car->halfExtent[2] = extents.z * 0.5f + 4000.0f;
    // Repeated although FillTank may have done it: FillTank returns early for restored and placed
    // cars, and the set-up has been applied since.
    if (car->flags2 & CAR2_FUEL_MASS) CarUpdateMass(car);
}

// Releases what CarCreate acquired. The record must stay intact until the end, as the steps read
// its handle, flags, slot and team.
void CarDestroy(QKGameObject *object)
{
    CarRecord *car = CarRecordOf(object);
    if (!car) return;
    // Takes a human car that had finished back out of the count of human finishers.
    if ((car->flags & CAR_HUMAN) && (car->flags & CAR_RACE_ENDED)) gRaceHumanFinishers--;
    // If the incident's own car goes, the safety car operation is aborted; if one of the vehicles
    // of teams 1 to 3 goes, the safety car code is told which.
    if (gIncidentActive) {
        if (gIncidentCar == car->handle) SafetyCarsAbort();
        else if (car->teamIndex >= 1 && car->teamIndex <= 3) SafetyCarsVehicleGone(car);
    }
    RunningOrderRemove(car->handle);
    RaceProcedureRelease(&car->procedure);
    AIBCarRelease(&car->aiState);
    car->flags2 &= ~CAR2_BRAKE_LIGHTS;
    EngineSoundStop(&car->soundVoices);
    // Iterates by reference so that clearing s clears the pointer in the record.
    for (SoundInstance *&s : car->loopSound)
        if (s) {
            QKSoundStop(s);
            s = nullptr;
        }
    // The body goes before the frame, because its frameNode points at that frame.
    if (car->body) QKDynamicsDestroyBody(car->body);
    car->body = nullptr;
    if (!(car->flags & CAR_NO_PHYSICS)) {
        DynamicObjectsFree(car->dynamicObject);
        car->dynamicObject = nullptr;
        delete car->torqueCurve;
        delete car->engineBrakeCurve;
        car->torqueCurve = nullptr;
        car->engineBrakeCurve = nullptr;
        GameControlUnregisterCar(car->index);
        // The team count is tested again because the season may hold fewer teams now than at the
        // create, and the write would then land past them.
        if (car->teamIndex < gSeason.teamCount) reinterpret_cast<uint8_t *>(WritableTeam(car->teamIndex))[62] = 255;
        CarRenderListRemove(car);
    }
    CarModelReleaseRace(car);
    QKFrameDestroy(car->frame);
    car->frame = nullptr;
    if (car->lapTimes) QKGameObjectDestroy(car->lapTimes);
    car->lapTimes = nullptr;
    gObjectToCar[QKGameObjectGetIndex(object)] = 255;
    // Comes last: with -1 the record is free, and the next create may claim and clear it.
    car->index = -1;
}

// ---- messages

static uintptr_t MsgModelPosition(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    return car ? uintptr_t(&QKFrameGetWorld(car->modelFrame)->m[3][0]) : 0;
}

static uintptr_t MsgBodyMatrix(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    if (!car) return 0;
    // The body keeps its position apart from its matrix, so the position is written into the
    // translation row first. The answer points at the live matrix of the body, not at a copy.
    QKMatrix *m = &car->body->current->matrix;
    const QKVector &p = car->body->current->position;
    m->m[3][0] = p.x, m->m[3][1] = p.y, m->m[3][2] = p.z, m->m[3][3] = 1.0f;
    return uintptr_t(m);
}

static uintptr_t MsgRenderMatrix(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    if (!car) return 0;
    // This query moves the car's frame. A model position asked for afterwards is the extrapolated
    // one, since modelFrame and frame are the same node.
    CarPlaceAtRenderTime(car);
    return uintptr_t(QKFrameGetWorld(car->modelFrame));
}

void CarPlaceAtRenderTime(CarRecord *car)
{
    QKGameObject *o = QKGameObjectGetRecord(car->handle & 0xffffu);
    // due - 20 is the start of the current tick. With due 1020 and render time 1005 the fraction
    // is (-15 + 20) / 20 = 0.25. The signed cast is needed because the render time usually lies
    // before due, and the unsigned difference would wrap to a huge number.
    float fraction = gCarRenderFixed ? gCarRenderFixedFraction
                                     : (float(int32_t(gQKRenderTime - o->due)) + float(CAR_PERIOD)) / float(CAR_PERIOD);
    const BodyPose *pose = car->body->current;
    car->frame->local = pose->matrix;
    // The velocity is in units per tick, so a fraction of 1 moves the car one whole tick ahead.
    // The rotation is taken from the pose without extrapolation.
    car->frame->local.m[3][0] = pose->position.x + car->body->velocity.x * fraction;
    car->frame->local.m[3][1] = pose->position.y + car->body->velocity.y * fraction;
    car->frame->local.m[3][2] = pose->position.z + car->body->velocity.z * fraction;
    car->frame->local.m[3][3] = 1.0f;
    QKFrameInvalidate(car->frame);
}

static uintptr_t MsgVelocity(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    if (!car) return 0;
    const QKVector &v = car->body->velocity;
    // 50 ticks of 20 ms make a second, so this turns units per tick into units per second. The
    // answer lives in one shared static: copy it before asking for another car's velocity.
    sVelocityAnswer = QKVector{v.x * 50.0f, v.y * 50.0f, v.z * 50.0f, v.w * 50.0f};
    return uintptr_t(&sVelocityAnswer);
}

static uintptr_t MsgBody(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    return car ? uintptr_t(car->body) : 0;
}

static uintptr_t MsgBound(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    // The second level of detail may have no body; the asker then gets 0, as for a handle that is
    // no car.
    if (!car || !car->model.lods[1].body) return 0;
    return uintptr_t(&car->model.lods[1].body->source->bound);
}

static uintptr_t MsgModel(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    return car && car->model.model ? uintptr_t(car->model.model->model) : 0;
}

static uintptr_t MsgCollisionModel(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    return car ? uintptr_t(car->model.collisionPolys) : 0;
}

static uintptr_t MsgNoModel(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }

static uintptr_t MsgReferencePoint(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarRecord *car = CarFromHandle(h);
    // Points into the loaded car data, not into the car's record, so writing through it would
    // alter the car data itself.
    return car ? uintptr_t(&car->setupBlock->v[28]) : 0;
}

void CarClassInit()
{
    // The position in the table is the message number, so the order must not change. Message 4 is
    // left without a handler.
    static const QKMessageHandler handlers[11] = {
        MsgModelPosition, MsgBodyMatrix, MsgRenderMatrix, MsgVelocity, nullptr, MsgBody,
        MsgBound,         MsgModel,      MsgCollisionModel, MsgNoModel, MsgReferencePoint,
    };
    for (uint32_t m = 0; m < 11; m++)
        if (handlers[m]) QKGameObjectSetHandler(gCarClass.classId, m, handlers[m], nullptr);
    QKGameObjectSetRecordCheck(&gCarClass, CarCheckState);

    // A negative index means there is no texture file to use; CarClassShutdown makes the same test
    // so that uses and releases stay paired.
    if (gCarTextures >= 0) {
        TextureInfo info;
        QKTexFileUseTexture(gCarTextures, 2, &info);
        QKTexFileUseTexture(gCarTextures, 1, &info);
    }
    GridPositionsLoadTexture();
    QKGameObjectRegisterBlock(&gCarsHeld, 4);
    QKGameObjectRegisterBlock(&gFuelPerLap, 4);
    // Needed before the first create: the pool starts zeroed, and an index of 0 reads as taken, so
    // the search for a free record would find none.
    for (CarRecord &r : gCarPool) r.index = -1;
    std::memset(gObjectToCar, 255, sizeof gObjectToCar);
    QKMatrixIdentity(&sIdentity);
    // Gives each skid-mark matrix pointer a valid target from the start; sIdentity is static, so
    // the pointers stay good.
    for (const QKMatrix *&m : gSkidMarkMatrix) m = &sIdentity;
    CarSelectTyreTables();
    for (uint32_t i = 0; i < 4; i++) DecalTexRectToUv(gCarTextures, 1, kTyreMarkRects[i], gSkidMarkTexCoords[i]);
}

void CarClassShutdown()
{
    if (gCarTextures >= 0) {
        QKTexFileReleaseTexture(gCarTextures, 1);
        QKTexFileReleaseTexture(gCarTextures, 2);
    }
    GridPositionsFreeTexture();
}
