// The game's glue into the engine's rigid bodies and collision queries: the
// set of game objects whose bodies other bodies and sweeps can hit (the pool
// "Dynamic Objects"), the gather hooks that hand the engine the track's
// polygons and the other bodies' collision models, the surface-material,
// polygon-thickness and default-contact hooks, and the collision handler
// through which a car's collision polygons stand for its moving body.
//
// The objects registered answer the object messages 1 (current placement
// matrix), 2 (placement at the render time), 5 (the RigidBody), 6 (the Bound
// of the collision model), 8 (the collision model), 9 (a sight-line model)
// and, for the handler's owners, 10 (an offset added to every point taken
// into the body's frame).
#pragma once

#include "engine/QKCollide.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObject.h"
#include "engine/QKPool.h"

#include <cstdint>

enum : uint32_t {
    DYNAMIC_OBJECTS_NODES = 64,
    // A sweep whose box extents add up to less than this is a box query.
    DYNAMIC_OBJECTS_SHORT_SWEEP = 10000,
    // Query mask bits (gQKCollideFlags).
    DYNAMIC_OBJECTS_TRACK = 0x01,
    DYNAMIC_OBJECTS_BODIES = 0x02,
    DYNAMIC_OBJECTS_SIGHT_LINE = 0x04,
};

// Object messages of the registered objects.
enum : uint32_t {
    DYNAMIC_MSG_MATRIX = 1,
    DYNAMIC_MSG_RENDER_MATRIX = 2,
    DYNAMIC_MSG_BOUND = 6,
    DYNAMIC_MSG_COLLISION_MODEL = 8,
    DYNAMIC_MSG_SIGHT_MODEL = 9,
    DYNAMIC_MSG_OFFSET = 10,
};

struct DynamicObjectNode {
    QKPoolLink link;
    QKGameObject *owner;
    uint8_t handler;  // the collision handler index of the owner's body
    uint8_t spare[3];
};

extern QKPool gDynamicObjectsPool;  // "Dynamic Objects"
// Tag-3 entries of the cars' bodies: contacts through it are with a moving
// body whose instance word is its owner's handle.
extern CollisionHandler gDynamicObjectsHandler;

// Takes a node for the owner and writes the handler index into the owner's
// body (message 5), so that its tag-3 entries go to that handler. Null
// while the pool has not been made.
DynamicObjectNode *DynamicObjectsAlloc(QKGameObject *owner, uint32_t handler);
void DynamicObjectsFree(DynamicObjectNode *node);

// Once at start-up, after the engine's dynamics: installs the hooks,
// registers the handler, makes the pool.
void DynamicObjectsInit();
void DynamicObjectsShutdown();

// The hooks.
uint32_t DynamicObjectsGatherBox(const QKIBox *box, uint32_t zero, uint32_t *buffer, uint32_t capacity);
uint32_t DynamicObjectsGatherSweep(const QKIVector *start, const QKIVector *end, uint32_t *buffer,
                                   uint32_t capacity);
float DynamicObjectsPolygonThickness(uint32_t surface);
void DynamicObjectsDefaultContact();

// The handler's operations.
uint32_t DynamicObjectsPrepare(uint32_t owner);
void DynamicObjectsRotate(uint32_t owner, const QKVector *direction, QKVector *out);
void DynamicObjectsPointVelocity(BodyContact *contact);
