// Stand-ins for the modules the track data file hands its sections to, and
// for the Track AI and car calls the track map makes, until those modules
// are built. Each section keeps its module's names and contract and goes
// when the module lands (the matching section of TrackStubs.cpp goes with it).
#pragma once

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKSoundInstance.h"

#include <cstdint>
#include <vector>

// ---- Track AI stand-in
// A position on the track: node (-1 unknown), node set (0 lap, 1 pit lane),
// fraction along the node and a fourth word carried along.
struct TrackPosition {
    int32_t node;
    int32_t set;
    float fraction;
    uint32_t word4;
};

// A node of a node set, as the "Track AI" section stores it.
struct TrackAINode {
    float position[3];   // the point at lateral -1
    float value;         // second input of the edge factor
    float lateral[3];
    float width;
    float forward[3];
    float aiValue44;
    float limits[8];
    float narrowing;
    float aiValue84;
    uint8_t shade[8];
};
static_assert(sizeof(TrackAINode) == 96, "TrackAINode is the section's 96-byte node");

extern int32_t gTrackNodeCount;
extern float gTrackLength;
// The node, or null when n is outside the set's range. The stand-in keeps
// the installed section until the track data is unloaded.
const TrackAINode *TrackAIGetNode(int32_t n, int32_t set);
int32_t TrackAIWrapNode(int32_t n, int32_t delta);

// ---- Track AI stand-in: the calls of the grid placement. Kept apart from
// the stand-in above so that both go together when the Track AI lands.
// Lap fraction of the start line.
extern float gStartLineOffset;
// A start-line fraction as a lap fraction: f + the start line, less 1 at 1
// or above.
float TrackAIToLapFraction(float f);
// The point of set s at a lap fraction and a lateral coordinate; 0 when the
// node is not in the set.
int32_t TrackAIPointAtDistance(int32_t set, QKVector *out, float lapFraction, float lateral);
// Moves the record to the node holding the point: 0 found, 1 no track data,
// 2 not found (the record unchanged). Node -1 searches every node.
int32_t TrackAIFindNode(TrackPosition *record, const QKVector *point);
// The lateral coordinate measured on node a of set a as one on node b of
// set b; unchanged when either node is missing.
void TrackAIConvertLateral(int32_t nodeA, int32_t nodeB, int32_t setA, int32_t setB, float *lateral);
// The direction of driving line `line` at lap node n: towards the line's
// point at the next node, normalised ((1, 0, 0) when there is none).
void TrackAILineDirection(uint32_t line, int32_t n, QKVector *out);
// The point of driving line `line` at the record's node and fraction plus
// a signed distance along the track.
void TrackAILinePointAt(const TrackPosition *record, uint32_t line, float distance, QKVector *out);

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

// ---- camera stand-in: world to view space by a matrix the stand-in holds
// (the identity until set), and the detail distance unit of the view.
void QKCameraToView(const QKVector *point, QKVector *out);
// A direction into view space: the rotation alone.
void QKCameraRotateToView(const QKVector *direction, QKVector *out);
void QKCameraStandInSetView(const QKMatrix *worldToView);
extern float gViewDetailScale;
// Moves the current camera's eye to the point; the stand-in keeps them.
void CameraPlaceAt(float x, float y, float z, float w);
std::vector<QKVector> &CameraStandInPlacements();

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
struct Mesh;
struct MeshTreeNode;
// A mesh's draw routine; null hides the mesh.
typedef void (*MeshDrawRoutine)(Mesh *mesh, RenderList *list);
// A node's draw hook: the node, the instance's parameter block, the list.
typedef void (*MeshTreeNodeRoutine)(MeshTreeNode *node, uint32_t parameter, RenderList *list);
struct Mesh {
    uint32_t flags;
    MeshDrawRoutine draw;
};
struct MeshTreeNode {
    MeshTreeNode *firstChild;
    MeshTreeNode *nextSibling;
    char name[32];
    uint32_t flags;
    Bound bound;                  // node space
    float nearDistance, farDistance;
    int32_t meshCount;
    QKMatrix local;               // a placement's matrix
    Mesh **meshes;
    MeshTreeNodeRoutine drawHook;
    const float *switchDistances; // an instance object's: one per level, nearest first
};
Mesh *QKMeshTreeGetMesh(MeshTreeNode *node, uint32_t n);
// Stores the routine in the n-th mesh's draw slot; returns the previous one.
MeshDrawRoutine QKMeshTreeSetMeshParam(MeshTreeNode *node, uint32_t n, MeshDrawRoutine routine);
// Draws a node's meshes at a matrix: each mesh's routine, when it has one.
void QKMeshDrawAt(MeshTreeNode *node, const QKMatrix *at, RenderList *list);

// ---- section handlers of the other track modules. Each takes its section
// and the bytes from it to the end of the file, or null and 0 at unload.
int32_t TriggersSectionHandler(uint8_t *section, uint32_t bytes);
int32_t TrackAISectionHandler(uint8_t *section, uint32_t bytes);
int32_t CameraPathsSection(uint8_t *section, uint32_t bytes);
int32_t InstancesSectionHandler(uint8_t *section, uint32_t bytes);
int32_t PathObjectsSection(uint8_t *section, uint32_t bytes);

// ---- car stand-in
// Copies the car's track position and its distance along the node (no car
// exists yet: node -1, distance 0).
void CarGetTrackPosition(QKObjectHandle car, TrackPosition *position, float *along);
// The stand-in's own: the position every car reports from now on.
void CarStandInSetTrackPosition(const TrackPosition *position);
