// Stand-ins for the modules the track code calls that are not built yet:
// the section handlers of the other track modules, the engine's lights and
// collision queries, the sky's sun, game control's driver slots and the car
// operations by handle. Each section keeps its module's names and contract and goes when
// the module lands (the matching section of TrackStubs.cpp goes with it).
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/track/TrackAI.h"

#include <cstdint>
#include <vector>

// ---- track geometry stand-in
// The track's texture set; -1 while no track geometry is loaded.
extern int32_t gTrackTextures;

// ---- shell stand-in: the global sound bank "Sound\GlobSnd" that main
// loads (none until then).
extern SoundBank gGlobalSoundBank;

// ---- incident vehicles stand-in
// Rebuilds the access points from the grid positions installed now (none
// after an unload).
void SafetyCarsTrackInit();

// ---- camera stand-in: a direction into view space by the rotation alone of
// gQKObjectToView.
void QKCameraRotateToView(const QKVector *direction, QKVector *out);

// ---- glow sprite stand-in: remembers every sprite asked for.
struct GlowSpriteCall {
    uint32_t argb;
    QKVector point;
    float size;
    uint32_t flags;
};
// A glow sprite at a view-space point; flag 2 adds a streak.
void GlowSpriteDraw(uint32_t argb, const QKVector *viewPoint, float size, uint32_t flags);
std::vector<GlowSpriteCall> &GlowSpriteStandInCalls();

// ---- mesh-tree stand-in: the node and mesh records that the track-side
// objects hand to the signal lights.
struct TrackStubMesh;
struct TrackStubTreeNode;
// A mesh's draw routine; null hides the mesh.
typedef void (*TrackStubMeshRoutine)(TrackStubMesh *mesh, RenderList *list);
// A node's draw hook: the node, the instance's parameter block, the list.
typedef void (*TrackStubNodeRoutine)(TrackStubTreeNode *node, uint32_t parameter, RenderList *list);
struct TrackStubMesh {
    uint32_t flags;
    TrackStubMeshRoutine draw;
};
struct TrackStubTreeNode {
    TrackStubTreeNode *firstChild;
    TrackStubTreeNode *nextSibling;
    char name[32];
    uint32_t flags;
    Bound bound;                  // node space
    float nearDistance, farDistance;
    int32_t meshCount;
    QKMatrix local;               // a placement's matrix
    TrackStubMesh **meshes;
    TrackStubNodeRoutine drawHook;
    const float *switchDistances; // an instance object's: one per level, nearest first
};
TrackStubMesh *TrackStubTreeGetMesh(TrackStubTreeNode *node, uint32_t n);
// Stores the routine in the n-th mesh's draw slot; returns the previous one.
TrackStubMeshRoutine TrackStubTreeSetMeshParam(TrackStubTreeNode *node, uint32_t n, TrackStubMeshRoutine routine);
// Draws a node's meshes at a matrix: each mesh's routine, when it has one.
void TrackStubDrawAt(TrackStubTreeNode *node, const QKMatrix *at, RenderList *list);

// ---- section handlers of the other track modules. Each takes its section
// and the bytes from it to the end of the file, or null and 0 at unload.
int32_t InstancesSectionHandler(uint8_t *section, uint32_t bytes);
int32_t PathObjectsSection(uint8_t *section, uint32_t bytes);

// ---- sky stand-in: the sun direction (a unit vector) and the ambient
// light, null while the sky holds no lights.
extern QKVector gSunDirection;
extern Light *gSkyAmbientLight;

// ---- game control stand-in: the driver slots and the list of the slots of
// registered cars, in registration order.
enum : uint32_t { GAMECONTROL_SLOTS = 40 };
struct DriverSlot {
    int32_t index;             // -1 free
    QKObjectHandle carObject;  // the slot's "Car" object
    uint32_t pressedWord;      // the control word the car latches each tick
    int32_t inputIndex;        // input set of the slot's local player, -1 none
};
// Cars of the field (0: none entered).
extern uint32_t gFieldCount;
extern DriverSlot gDriverSlots[GAMECONTROL_SLOTS];
extern int32_t gActiveSlots[GAMECONTROL_SLOTS];
extern int32_t gActiveCount;

// ---- car operations stand-in: a car's record, track position and body
// position by handle, for real cars and for cars a test registers.
// Null for a handle that names no car.
CarRecord *CarGetRecord(QKObjectHandle car);
void CarGetBodyPosition(QKObjectHandle car, QKVector *out);
// Copies the car's track position and its distance along the node (no car:
// node -1, distance 0).
void CarGetTrackPosition(QKObjectHandle car, TrackPosition *position, float *along);
// Test set-up: a car of handle car whose body stands at position; false when
// the stand-in's table is full.
bool CarStubAdd(QKObjectHandle car, const QKVector &position);
void CarStubClear();
void CarStubSetBodyPosition(QKObjectHandle car, const QKVector &position);
// Cars not added, or whose own position is unset, report this position
// from now on (none: node -1).
void CarStandInSetTrackPosition(const TrackPosition *position);
