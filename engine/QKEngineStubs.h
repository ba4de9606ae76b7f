// Stand-ins for the modules the engine's start-up, frame and shut-down call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (the matching section of QKEngineStubs.cpp
// goes with it).
//
// The stand-ins can record what they are asked to do, one line per call
// ("QKDynamicsInit 128"), for tests of the engine's calling order; recording
// is off unless a test turns it on.
#pragma once

#include "engine/QKMath.h"
#include "engine/QKSettings.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_window.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- call recording
void QKEngineStubRecording(bool on);
const std::vector<std::string> &QKEngineStubLog();
void QKEngineStubClearLog();

// ---- 3D module stand-in
void QK3DInit(QK3DConfig *config);
void QK3DShutdown();
void QK3DFrameBegin();
void QK3DModelUpdate();
// The cube and hemisphere textures of procedural slot 0..7; null until the
// game has made the slot.
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t slot);
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t slot);

// ---- camera stand-in
// The projection distance in pixels: half the viewport height over
// tan(field of view / 2) times the pixel aspect; 70 degrees at 640 x 480
// until the camera module sets it.
extern float gQKProjectionDistance;

// ---- bounding-volume stand-in
struct Bound {
    QKVector centre;
    QKVector halfExtents;
    uint32_t flags;  // QKBOUND_*
    float radius;
};
#define QKBOUND_SPHERE 0x1u
#define QKBOUND_BOX 0x2u
#define QKBOUND_CENTRED 0x4u
#define QKBOUND_CONTINUE 0x8u  // option: continue the running extents
// options: QKBOUND_* bits; points 16 bytes apart.
void QKBoundFromPoints(Bound *bound, const QKVector *points, uint32_t count, uint32_t options);

// ---- collision stand-in
struct BodyContact;
struct CollisionHandler {
    uint32_t index;  // written by QKCollideRegisterHandler
    uint32_t tag;
    uint32_t (*prepare)(uint32_t instance);  // non-zero when the object moves
    void (*toWorld)(uint32_t instance, const QKVector *direction, QKVector *out);
    void (*velocity)(BodyContact *contact);
};
#define QKCOLLIDE_MAX_HANDLERS 4u
void QKCollideReset();
void QKCollideRegisterHandler(CollisionHandler *handler);
void QKCollideShutdown();

// ---- collision query stand-in: segment sweeps against world-space
// triangles the caller hands in, until the collision queries (which gather
// their polygons through the game's collect hooks) land.
struct BodyContact;
// The game's standard hit record and the query mask that the collect hooks
// read (all bits: everything).
extern BodyContact gQKCollideHit;
extern uint32_t gQKCollideFlags;
// What QKCollideGetHit copies out: words 0 and 1 the hit's tag and handle
// (flag 1), word 2 the surface byte (always), then the point (flag 2) and the
// world normal (flag 4).
struct QKCollideHitInfo {
    uint32_t tag;
    uint32_t handle;
    uint32_t surface;
    uint32_t unused;
    QKVector point;
    QKVector normal;
};
#define QKCOLLIDE_HIT_TAG 0x1u
#define QKCOLLIDE_HIT_POINT 0x2u
#define QKCOLLIDE_HIT_NORMAL 0x4u
// Non-zero when the segment from start to end crosses a face from its front:
// the nearest crossing goes into hit (fraction, surface) and is kept for
// QKCollideGetHit.
uint32_t QKCollideSweepBox(const QKIVector *start, const QKIVector *end, BodyContact *hit);
void QKCollideGetHit(uint32_t flags, QKCollideHitInfo *out);
// The stand-in's own: the triangles the sweeps see, a face's front being the
// side of (c2 - c0) x (c1 - c0); mask is tested against gQKCollideFlags.
struct QKCollideStandInTriangle {
    QKVector corner[3];
    uint8_t surface;
};
void QKCollideStandInSetTriangles(const QKCollideStandInTriangle *triangles, uint32_t count, uint32_t mask);

// ---- dynamics step stand-in (the step without collision, rest or pairs)
struct QKGameObject;
struct RigidBody;
void QKDynamicsUpdate(QKGameObject *object);
void QKDynamicsStep(uint32_t world);
uint32_t QKDynamicsRestCheck(RigidBody *body);
extern CollisionHandler gQKDynamicsCollisionHandler;
// The contact friction and restitution of the surface in hand, set by the
// material hook before each contact's impulse (1.0 and 0 at start).
extern float gQKDynamicsFriction;
extern float gQKDynamicsRestitution;

// ---- octree stand-in
void QKOctreeInit();
void QKOctreeShutdown();
