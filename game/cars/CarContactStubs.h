// Stand-ins for what the contacts and the broken-off parts call of modules
// other branches build: the car collision body's part damage (CarModelHit,
// CarModelDamagePart), the dynamic objects' node pool, and the AI state's hit
// byte. Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of CarContactStubs.cpp).
#pragma once

#include "engine/QKDynamics.h"
#include "engine/QKGameObject.h"

#include <cstdint>

struct AIBState;
struct CarModelInstance;
struct CarRecord;

// ---- car collision body stand-in
// The CarPartId of the part a contact of the given energy damaged, or -1.
// A contact on one of the model's collision vertices names that vertex's
// part; the stand-in body's box corners own no vertex, so a contact on one
// (or on no point) takes the first undamaged part whose break energy is
// below the energy and whose box, seen from above, holds the contact, or
// failing that lies within 4000 of it.
int32_t CarModelHit(CarModelInstance *instance, CarRecord *car, const BodyContact *contact, float energy);
// Adds damage to a part by ordinal; at 1.0 with deformation on the part
// breaks: a wheel gets its stub point, a part with a "cv_" node goes loose
// as a "CarPart" object (its state the object's handle). Bending is not
// drawn by the stand-in.
void CarModelDamagePart(CarModelInstance *instance, CarRecord *car, int32_t ordinal, float amount);

// ---- dynamic objects stand-in: the pool "Dynamic Objects"
struct DynamicObjectNode {
    DynamicObjectNode *next, *previous;
    QKGameObject *owner;
    uint8_t handler;
    uint8_t spare[3];
};
enum : uint32_t { DYNAMIC_OBJECT_NODES = 64 };
// A node for the owner, none when the pool is used up.
DynamicObjectNode *DynamicObjectsAlloc(QKGameObject *owner, uint32_t handler);
void DynamicObjectsFree(DynamicObjectNode *node);
uint32_t DynamicObjectsStubLive();

// ---- AI drivers stand-in: the hit byte of a car's AI state (ticks the AI
// treats the car as just hit).
void AIBSetHitTicks(AIBState *state, uint8_t ticks);
uint8_t AIBHitTicks(const AIBState *state);
