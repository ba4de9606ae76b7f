// Stand-ins for the modules the engine's start-up, frame and shut-down call
// before they are built. Each section keeps its module's names and contract
// and goes when the module lands (the matching section of QKEngineStubs.cpp
// goes with it).
//
// The stand-ins can record what they are asked to do, one line per call
// ("QKDynamicsInit 128"), for tests of the engine's calling order; recording
// is off unless a test turns it on.
#pragma once

#include "engine/QKCollide.h"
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

// ---- dynamics step stand-in (the step without collision, rest or pairs)
struct QKGameObject;
struct RigidBody;
void QKDynamicsUpdate(QKGameObject *object);
void QKDynamicsStep(uint32_t world);
uint32_t QKDynamicsRestCheck(RigidBody *body);
extern CollisionHandler gQKDynamicsCollisionHandler;

// ---- octree stand-in
void QKOctreeInit();
void QKOctreeShutdown();
