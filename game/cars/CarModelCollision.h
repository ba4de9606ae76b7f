// A car's collision body and the damage of its parts. The body's points are
// the model's collision vertices (less the set-up body offset) and one point
// per wheel; hard contacts damage the part that owns the point hit, bending
// it in every LOD until its damage reaches 1, when it breaks: a wheel keeps a
// stub point, a breakable with its own collision node comes off as a loose
// "CarPart" object and its collision vertices take the broken shape. The
// part states live in the car's CarModelInstance; repairs undo everything.
#pragma once

#include "engine/QKDynamics.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarPart.h"

#include <cstdint>

struct CarRecord;

enum : uint32_t {
    // Bytes of a saved model state: the car index, the mask, then per
    // damaged part its damage and state.
    CAR_MODEL_SAVE_FIXED = 8,
    CAR_MODEL_SAVE_PART = 8,
    CAR_MODEL_SAVE_MAX = CAR_MODEL_SAVE_FIXED + CAR_MODEL_SAVE_PART * CAR_MODEL_MAX_PARTS,
};

// The body's mass, inertia from the scaled model box, the collision vertices
// and the four wheel points; then the part states applied.
void CarModelBuildCollisionBody(CarRecord *car);
// Every owned collision vertex takes the broken or the intact shape by its
// part's state, in the body and in the polygon copy (whose cached polygons
// are dropped); changed parts make the body's bounds be recomputed.
void CarModelUpdateCollisionShape(CarModelInstance *instance, CarRecord *car);

// A contact of the given energy on the car: the CarPartId of the part it
// damaged, or -1. The contact's point index names a body point; -1, or one
// past the body's points, names none (the part is then found by the
// contact's position).
int32_t CarModelHit(CarModelInstance *instance, CarRecord *car, const BodyContact *contact, float energy);
// Adds damage to part ordinal p; outside the model's parts nothing happens.
void CarModelDamagePart(CarModelInstance *instance, CarRecord *car, int32_t p, float amount);
// Turns every LOD node of part p from its rest pose by random angles that
// grow with its damage.
void CarModelBendPart(CarModelInstance *instance, int32_t p);
void CarModelRepairPart(CarModelInstance *instance, CarRecord *car, int32_t p);
void CarModelRepairPartId(CarModelInstance *instance, CarRecord *car, int32_t id);
void CarModelRepairAll(CarModelInstance *instance, CarRecord *car);
// Destroys every loose part's object; those parts stay broken off (-2).
void CarModelDropLooseParts(CarModelInstance *instance);

// 1 without a part of the id or while it is attached, 0 once broken off.
uint32_t CarModelIsPartIntact(const CarModelInstance *instance, int32_t id);
// 1 when the part exists and its damage is above 0.
uint32_t CarModelIsPartDamaged(const CarModelInstance *instance, int32_t id);
// The part's damage, 0 without a part of the id.
float CarModelGetPartDamage(const CarModelInstance *instance, int32_t id);
// True for a part state that names a loose part's object.
inline bool CarModelPartIsLoose(const CarModelPartState &part)
{
    return part.state != CAR_PART_ATTACHED && part.state != CAR_PART_BROKEN_OFF;
}

// Writes the saved state (at most CAR_MODEL_SAVE_MAX bytes); returns its
// length.
uint32_t CarModelSave(const CarModelInstance *instance, uint8_t *buffer);
// Reads a saved state of at most length bytes. The record is checked whole
// first (its length, the car index, the mask against the part count, every
// damage 0..1 and every state attached, broken off or a handle the restore
// knows); a bad one is refused with a debug line naming the field, the
// instance unchanged, and 0 returned. Otherwise the bytes read.
uint32_t CarModelRestore(CarModelInstance *instance, CarRecord *car, const uint8_t *buffer, uint32_t length);

// The creation record handed to the "CarPart" class while a part comes off:
// the create slot reads it; null at any other time.
const CarPartSpawn *CarModelPartSpawnInHand();
