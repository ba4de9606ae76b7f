// The scene's lights: a pool of Light records placed by frame nodes, the
// non-positional and active positional lists, an optional light octree, and
// the per-object light set that the device lights, the per-vertex lighting of
// meshes and the shader constants read. Occlusion tests sweep the collision
// world from sample points of the object to the light.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"
#include "engine/QKPool.h"

#include <cstdint>

enum : uint16_t {
    QK_LIGHT_DIRECTIONAL = 0,
    QK_LIGHT_POINT = 1,
    QK_LIGHT_SPOT = 2,
    QK_LIGHT_POINT_UNFACED = 3,  // a point light without the facing term
    QK_LIGHT_AMBIENT = 6,
    QK_LIGHT_SPOT_OBJECT = 7,    // a spot light applied once per object
};

enum : uint16_t {
    QK_LIGHT_ACTIVE = 0x1,       // in the active positional list
    QK_LIGHT_INDEXED = 0x2,      // indexed in the light octree
    QK_LIGHT_DIRECTIONAL_CLASS = 0x4,
    QK_LIGHT_ON = 0x8,
    QK_LIGHT_FIXED = 0x10,       // the intensity is the record's own
    QK_LIGHT_PRIMARY = 0x20,
    QK_LIGHT_AMBIENT_CLASS = 0x40,
};

enum : uint32_t {
    QK_LIGHT_LIST_MAX = 64,   // each list, and the light set
    QK_LIGHT_OCTREE_LEAF = 0x80000,
};

struct LightSetEntry;

struct Light {
    QKPoolLink link;
    uint16_t kind;
    uint16_t flags;           // bits other than the ones above belong to the game
    FrameNode *frame;         // translation: position; row 2 (z axis): direction
    Bound rangeBound;         // positional kinds: centred sphere of inner range + width
    ColourRecord colour;      // 0..255 each
    float innerRange;         // full strength up to here (0.1 mm)
    float rangeWidth;         // then falling linearly to 0 over this
    float coneInner;          // cosines of the full-strength and cut-off half-angles
    float coneOuter;
    float intensity;          // written by the selection, or fixed by the game (flag 0x10)
    LightSetEntry *entry;     // the entry it holds in the current set, or none
};

struct LightSetEntry {
    Light *light;
    float intensity;
    uint8_t kind;             // the light's kind, or the kind it is treated as
    QKMatrix matrix;          // the light in the lit object's axes: row 2 direction, row 3 position
    QKVector direction;       // world direction of directional entries
};

struct LightRoutineTable {
    void (*selectForObject)(const Bound *bound, FrameNode *frame, uint32_t flags);
    void (*shadeVertex)(const QKVector *point, const QKVector *normal, ColourRecord *accumulator);
};

extern LightSetEntry gQKLightSet[QK_LIGHT_LIST_MAX];
extern uint32_t gQKLightCount;
extern uint32_t gQKLightMask;           // all bits at start
extern uint32_t gQKLightingMode;        // 0..4
extern float gQKLightFarDistance;       // 0: off
extern uint32_t gQKLightSelectMode;     // 0 select, 1 re-place the set, 2 keep it
extern uint32_t gQKLightWantBrightness;
extern float gQKLightBrightness;
extern uint32_t gQKAmbientColour;
extern uint32_t gQKAmbientColourHalf;
extern Light *gQKShadingLight;
extern QKVector gQKShadingDirection;
extern uint32_t gQKShadingColour;
extern LightRoutineTable gQKLightRoutines;

// The pool "Lights" of count records; empties the set and both lists.
void QKLightInit(uint32_t count);
void QKLightShutdown();

Light *QKLightCreate(uint32_t kind, uint32_t argb, FrameNode *frame);
void QKLightDestroy(Light *light);
void QKLightSetFlags(Light *light, uint32_t flags);
void QKLightSetRange(Light *light, float innerRange, float rangeWidth);
// Degrees.
void QKLightSetCone(Light *light, float innerAngle, float penumbraWidth);
void QKLightSetColour(Light *light, uint32_t red, uint32_t green, uint32_t blue);
void QKLightSetColourBlock(Light *light, const ColourRecord *colour);
void QKLightSetColourARGB(Light *light, uint32_t argb);
void QKLightSetKind(Light *light, uint32_t kind);
// The ambient light (the last kind-6 light made), the primary light, and the
// newest light of the pool.
Light *QKLightGetMain();
Light *QKLightGetPrimary();
Light *QKLightFirst();
void QKLightSetShadingLight(Light *light);
// The shading light's direction and colour into gQKShadingDirection and
// gQKShadingColour; returns its entry's intensity (0 without one).
float QKLightPrepareShading();

// The light octree around the bound: every flag-2 positional light by its
// range box.
void QKLightBuildOctree(const Bound *bound);
void QKLightFreeOctree();
OctreeIndex *QKLightOctree();

void QKLightSelectForObject(const Bound *bound, FrameNode *frame, uint32_t flags);
// In the lit object's axes; the accumulator is zeroed first.
void QKLightShadeVertex(const QKVector *point, const QKVector *normal, ColourRecord *accumulator);
void QKLightSelect(float x, float y, float z, float radius, uint32_t flags);
void QKLightApply(const QKVector *point, ColourRecord *accumulator);
void QKLightCommit();

// Whether the light's entry is one of the current set's.
bool QKLightInSet(const Light *light);

// Whether the sight line between two points is free (the occlusion samples);
// the collision sweep unless a test puts in its own.
struct QKIVector;
typedef bool (*QKLightSightFree)(const QKIVector *from, const QKIVector *to);
extern QKLightSightFree gQKLightSightFree;
