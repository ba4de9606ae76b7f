// Car operations by handle: how the rest of the game reads and changes a
// car. Accessors take the car's object handle; a handle that names no live
// car (-1, a freed object, an object of another class) gets the default
// answer each states and changes nothing. Operations given a car take its
// record.
#pragma once

#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "game/track/TrackAI.h"

#include "game/frontend/Masterclass.h"

#include <cstdint>

struct CarRecord;

// Fuel units used per lap on the current track (snapshot block of the car
// class); 0 before a track sets it.
extern float gFuelPerLap;
// {fuel-use factor, power factor} by fuelMix.
extern const float kFuelMixTable[8][2];

// The Masterclass hooks the car code calls (the player's car ended its
// race; a car's damage level changed): game/frontend/Masterclass.h.

// End reasons.
enum : uint32_t {
    CAR_END_FINISHED = 1,
    CAR_END_DISQUALIFIED = 2,
    CAR_END_OTHER = 7,
};
enum : uint32_t {
    CAR_CONTACTS_PHYSICS = 2560,
    CAR_CONTACTS_NO_PHYSICS = 512,
    CAR_ORDER_WALK_LIMIT = 40,     // cars in the track-order ring at most
};

// The record of a live car, else null (game/track/TrackStubs also answers
// for the cars a test registers).
CarRecord *CarGetRecord(QKObjectHandle car);

// ---- accessors (h = car handle)
QKObjectHandle CarGetPrevCar(QKObjectHandle car);      // the car ahead; -1 none
QKObjectHandle CarGetNextCar(QKObjectHandle car);      // the car behind; -1 none
void CarSetNeighbours(QKObjectHandle car, QKObjectHandle next, QKObjectHandle prev);
float CarGetLapFraction(QKObjectHandle car);           // -1 no car
float CarGetRaceDistance(QKObjectHandle car);          // 0 no car
int32_t CarGetLapsRounded(QKObjectHandle car);         // 0 no car
int32_t CarGetRacePosition(QKObjectHandle car);        // -1 unranked or no car
void CarSetRacePosition(QKObjectHandle car, int32_t position);
QKGameObject *CarGetLapTimes(QKObjectHandle car);      // null none
uint32_t CarGetFlags(QKObjectHandle car);              // 0 no car
void CarSetFlags(QKObjectHandle car, uint32_t bits);
void CarClearFlags(QKObjectHandle car, uint32_t bits);
// The car's track position and its distance along the node (no car: node
// -1, distance 0).
void CarGetTrackPosition(QKObjectHandle car, TrackPosition *position, float *along);
void CarSetControlSettings(CarRecord *car, const uint32_t settings[4]);
// Refused (false) for a driver slot without a car or a grid slot outside
// the grid table.
bool CarSetGridSlot(int32_t slot, int32_t gridSlot);
void CarSetPitBox(QKObjectHandle car, int32_t box);
int32_t CarGetTeamIndex(QKObjectHandle car);           // -1 no car
int32_t CarGetIndex(QKObjectHandle car);               // the driver slot, -1 no car
int32_t CarGetDriverId(const CarRecord *car);          // -1 no team record
int32_t CarGetDriverIdByHandle(QKObjectHandle car);
int32_t CarGetDamageLevel(QKObjectHandle car);         // 0 no car
int32_t CarGetEndReason(QKObjectHandle car);           // 0 no car
float CarGetWheelDamage(const CarRecord *car, uint32_t part);
void CarMarkProgress(QKObjectHandle car);
// The lap time the session passes, in ms.
void CarSetFuelPerLap(int32_t lapTimeMs);
float CarFuelToLaps(float fuel);                       // 0 while no fuel use is known
float CarFuelFromLaps(float laps);
void CarGetFuel(QKObjectHandle car, int32_t *fuel, float *laps);
void CarSetWings(CarRecord *car, float front, float rear);
void CarSetSirens(QKObjectHandle car, bool on);
FrameNode *CarGetRenderFrame(QKObjectHandle car);
void CarPlaceForSessionType(QKObjectHandle car, uint32_t session);
void CarResetContactBuffers();

// ---- race state
void CarEndRace(QKObjectHandle car, uint32_t reason);
void CarStopByRaceControl(CarRecord *car);
bool CarCanContinueLap(const CarRecord *car);
bool CarIsHumanDriven(const CarRecord *car);

// ---- damage and repairs
int32_t CarUpdateDamageLevel(QKObjectHandle car);
uint32_t CarGetDamageFlags(const CarRecord *car);
void CarRepairPart(QKObjectHandle car, uint32_t part);
void CarRepairMechanics(QKObjectHandle car);
void CarRepairAll(QKObjectHandle car);
void CarFitTyre(QKObjectHandle car, uint32_t wheel);

// ---- start record, velocity, ghost
void CarApplyStartRecord(CarRecord *car, const uint8_t *record);
void CarSetVelocity(CarRecord *car, const QKVector *velocity);
void CarSetGhost(CarRecord *car, bool on);

// ---- track order and lateral measures
QKObjectHandle CarFindBehindOnRoute(QKObjectHandle car);
QKObjectHandle CarFindAheadOnRoute(QKObjectHandle car);
float CarDistanceTo(const CarRecord *a, const CarRecord *b);
float CarTrackGap(QKObjectHandle a, QKObjectHandle b);
float CarSideClearance(QKObjectHandle a, QKObjectHandle b, float t);
float CarOverlapAlong(QKObjectHandle a, QKObjectHandle b);

// ---- placement and collision
void CarRaiseToRideHeight(const CarRecord *car, QKMatrix *matrix);
void CarBodyGatherContacts(RigidBody *body, const QKIBox *sweptBox, uint32_t zero);
// The contact buffer of cars with physics (else without) and its fill; for
// tests.
const uint32_t *CarContactBuffer(bool physics, uint32_t *fill);
