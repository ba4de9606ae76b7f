// Track-side instances and the crowd: the track parts "I" (placed objects and
// the signal lights) and "C" (the crowd over the grandstands), each a mesh
// tree whose instance objects hold many placements. Placements are found for
// drawing and for collision through two packed octrees, culled by the view
// and by distance, drawn at a level of detail by depth, upright and turned
// to the camera when billboards, and lit by their own light records when
// they have one. Crowd elements dissolve between a near and a far model and
// animate their textures by the crowd's excitement.
//
// An instance object is the first instance node of a run of siblings: the
// run are its levels of detail (at most five), nearest first, and the first
// level's children are its placements (a placement's matrix is its local
// matrix, its name its number, its block an optional light record). The first
// level's block holds {switch distances (5 x f32, 0 none), level kinds
// (8 x u8), the collision group}. A node's visibility range (near and far
// words) holds the near and far distances the "Instances" track-data section
// gives it.
//
// Nothing of the image is taken on trust beyond what the engine's checked
// relocation accepted: the blocks, switch distances, kinds and light records
// are read through checked accessors, and a set whose tree breaks the rules
// below is refused (named by file and field) and never built.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollide.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>

struct MeshTreeNode;

enum : uint32_t {
    INSTANCES_MAX_NODES = 6000,      // a set's tree has fewer nodes (the visible list)
    INSTANCES_MAX_LEVELS = 5,
    INSTANCES_MAX_KIND = 5,
    INSTANCES_ALWAYS = 1024,         // placements drawn every frame, outside the octree
    INSTANCES_ALWAYS_NODES = 16,     // nodes flagged INSTANCES_NODE_ALWAYS
    INSTANCES_LEAF = 0x80000,        // leaf size of both octrees
    INSTANCES_NODE_SIGNAL = 0x80,
    INSTANCES_NODE_ALWAYS = 0x200,
    INSTANCES_SECTION_HEADER = 16,
    INSTANCES_OBJECT_RECORD = 60,
    INSTANCES_PLACEMENT_RECORD = 44,
    INSTANCES_NAME = 32,
};

// Level kinds.
enum InstanceKind : uint8_t {
    INSTANCE_SOLID = 0,      // collides with boxes and segments
    INSTANCE_BILLBOARD = 1,  // drawn facing the camera; collides in sight lines only
    INSTANCE_SEGMENTS = 2,   // 2 and 3: drawn as solid, collide with segments only
    INSTANCE_SEGMENTS_B = 3,
    INSTANCE_INERT = 4,      // neither drawn nor collided
    INSTANCE_DRAWN = 5,      // drawn as solid
};

#define INSTANCES_ALWAYS_FAR 4000000.0f
#define INSTANCES_DEPTH_UNIT 1500000.0f

struct InstanceSet {
    QKMemoryHandle handle;  // the loaded image, QK_MEMORY_NONE none
    uint32_t word;          // -1; kept
    int32_t textures;
    QKMemoryHandle drawOctree, collisionOctree;  // packed, QK_MEMORY_NONE none
    float viewNear, viewFar;                     // the scenery's clip factors for the set's draws
    ModelInstance *instance;                     // null while not built
    Model *model;
};

// The crowd's excitement: the level now (alpha base) and the target the
// animation follows, both 0..1.
struct CrowdExcitement {
    float level;
    float target;
};
extern CrowdExcitement gCrowdExcitement;

extern QKGameObjectClass gInstancesClass;
extern CollisionHandler gInstancesPlacementHandler, gInstancesBillboardHandler;

// ---- sets
// Builds the set from its loaded image; a refused image leaves it unbuilt
// (its handle stays the caller's). The file name is for the messages.
void InstancesBuild(InstanceSet *set, ModelType *type);
void InstancesBuildNamed(InstanceSet *set, ModelType *type, const char *fileName);
void InstancesFree(InstanceSet *set);
bool InstancesBuilt(const InstanceSet *set);
void InstancesDraw(InstanceSet *set, uint32_t renderTime);
// The "Instances" track-data section: the section and the bytes from it to
// the end of the file, or null at unload. 0, or -1 for a refused section.
int32_t InstancesSectionHandler(uint8_t *section, uint32_t bytes);
// Whether the section's counts and offsets keep its records inside it;
// why names the field otherwise.
bool InstancesSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);

// ---- collision: node-list words, at most capacity; the count written.
uint32_t InstancesGatherBox(InstanceSet *set, const QKIBox *box, uint32_t *out, uint32_t capacity);
uint32_t InstancesGatherSegment(InstanceSet *set, const QKIVector *start, const QKIVector *end, uint32_t *out,
                                uint32_t capacity);

// ---- the class
void InstancesCreateObject(InstanceSet *set);
void InstancesClassInit();
// The check of a saved record: its set index must name one of the two sets.
int32_t InstancesCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
void InstancesClassShutdown();

// ---- rules, open for tests
// Case-blind: equal, or the node's name six characters longer and the
// first (length of the record's name - 1) characters equal. An empty record
// name matches nothing.
bool InstancesNameMatch(const char *record, const char *node);
// The instance node the section's object record names (an "outside" that
// ends the name is cut off), root first then depth-first; null none.
MeshTreeNode *InstancesFindObject(InstanceSet *set, const char *recordName, bool cutOutside);
// Depth of a view-space z for the detail scale of the view being drawn.
float InstancesDepth(float viewZ);
// The level a depth picks among count levels with these switch distances
// (null: the first level always).
uint32_t InstancesLevelAt(const float *switchDistances, uint32_t count, float depth);
// Whether a placement at this depth with that far distance and bounding
// radius is drawn.
bool InstancesInRange(float depth, float farDistance, float radius);
// What the last draw of a set drew: per placement its level, kind and frame.
struct InstancesDrawn {
    uint32_t node;   // the placement's node-table index
    uint32_t level;
    uint32_t kind;
    QKMatrix at;     // the frame it was drawn under
};
uint32_t InstancesDrawnCount();
const InstancesDrawn *InstancesDrawnAt(uint32_t i);
void InstancesDrawnClear();

// ---- the crowd
// Alpha base of an excitement level: 255 - trunc(63 e), e held to 0..1.
uint32_t CrowdAlphaBase(float level);
// The alpha references of the near and the far model at a depth; -1: not
// drawn.
void CrowdDissolve(float depth, uint32_t base, int32_t *nearRef, int32_t *farRef);
// L = trunc(4.9 (1 - (1 - e)^2)), e held to 0..1.
uint32_t CrowdExcitementLevel(float target);
// Entry of the frame table of level L picked by the counter.
uint32_t CrowdFrameEntry(uint32_t level, uint32_t counter);
// The cell rectangle {x0, y0, x1, y1} in cells of the 8 x 4 grid.
void CrowdCellRect(uint32_t level, uint32_t v, int32_t rect[4]);
// The frame the frame-animated texture shows for the counter and target.
uint32_t CrowdFrameShown(uint32_t counter, float target);
// The crowd's animation state: the counter, the last step's time, the two
// texture ids (-1 none).
struct CrowdAnimation {
    uint32_t counter;
    uint32_t last;
    int32_t rectTexture;
    int32_t frameTexture;
};
extern CrowdAnimation gCrowdAnimation;
void CrowdAnimate(InstanceSet *set, uint32_t renderTime);
