// Scenery objects: game objects of the class "Scenery" that hold one model
// instance and offer its collision polygons to the dynamic objects' gathers.
// The track creates the only one, "Near", for its "N" part; it is never
// drawn. The module also owns the per-part view set-up the track's parts,
// the instances and front-end scenes call before drawing: the near and far
// clip distances as multiples of the view's clip unit, with their planes.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

enum : uint32_t {
    SCENERY_COLLIDE = 0x80,       // registered for collision queries (with collision data)
    SCENERY_SHADOW_PART = 0x100,  // the track has the part "S0"
    SCENERY_NO_DRAW = 0x400,
    SCENERY_COLLIDERS = 32,       // capacity of the collision list
    SCENERY_SAVE_SIZE = 16,       // without the frame
    SCENERY_TAG_GROUND = 2,       // a polygon facing up
    SCENERY_TAG_WALL = 4,         // any other
    SCENERY_FAR_NONE = 50000000,  // far slot with no far limit, negated
};

// A normal with y above this (within about 55 degrees of straight up) is
// ground.
#define SCENERY_GROUND_Y 0.57358f

// The creation record and the object's own data. At creation the instance
// is read from the variable.
struct SceneryRecord {
    uint32_t flags;
    ModelInstance *instance;
    ModelInstance **variable;  // kept for the snapshot (a registered save pointer)
    float nearFactor;
    float farFactor;           // 0: no limit
};

extern QKGameObjectClass gSceneryClass;
// The records of the live objects registered for collision, in order.
extern SceneryRecord *gSceneryColliders[SCENERY_COLLIDERS];
extern uint32_t gSceneryColliderCount;

// Passes a creation record through the object layer's 32-bit argument; the
// record stays the caller's until the create returns.
QKGameObject *SceneryCreateObject(const SceneryRecord *record);
void SceneryCreate(QKGameObject *object, uint32_t argument);
void SceneryDestroy(QKGameObject *object);
void SceneryUpdate(QKGameObject *object);
void SceneryDraw(QKGameObject *object, uint32_t renderTime);
uint32_t ScenerySave(QKGameObject *object, uint8_t *out);
void SceneryLoad(QKGameObject *object, const uint8_t *in, uint32_t size);
// The check of a saved record before a restore makes anything: 0, or -1
// with why naming the field.
int32_t SceneryCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);

// Near and far clip distances of the next draws as factors of the clip unit
// (gViewClipScale); far 0 is no limit, near 0 no near plane.
void SceneryUpdateView(float nearFactor, float farFactor);
// The clip record the last SceneryUpdateView installed.
const ClipPlaneSet *SceneryViewPlanes();

// Collision gathers: the world node word 1, then the polygons of every
// registered record in the box (model slot 20) or along the segment (slot
// 21). Returns the words written including the leading 1, or 0 when no
// polygon was found. The box gather tags each polygon's collision mask with
// SCENERY_TAG_GROUND or SCENERY_TAG_WALL.
uint32_t SceneryContactTrack(const QKIBox *box, uint32_t zero, uint32_t *out, uint32_t capacity);
uint32_t SceneryContactObject(const QKIVector *start, const QKIVector *end, uint32_t *out, uint32_t capacity);

// The integer box of the view's four corner rays between the near and the far
// distance (1e8 for a far factor 0, the eye for a near factor 0).
void SceneryViewBox(QKIBox *out, float nearFactor, float farFactor);
// Grows the box by the point, rounded to whole units.
void SceneryBoxExtend(QKIBox *box, const QKVector *point);
