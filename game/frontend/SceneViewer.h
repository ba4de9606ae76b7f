// Two scene classes nothing registers or creates: a model viewer that the
// mouse turns and moves, and "VUV Environment", a static environment of
// model instances drawn through an octree with its lighting baked a few
// instances at a time.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct ModelInstance;
struct Model;
struct OctreeIndex;
struct QKIBox;

enum : uint32_t {
    MODEL_VIEWER_PERIOD = 40,
    MODEL_VIEWER_SAVE_SIZE = 84,     // owner index, yaw, pitch, spin, flags (20), the frame's matrix (64)
    MODEL_VIEWER_DRAGGING = 0x1,
    VUV_ENVIRONMENT_PERIOD = 200,
    VUV_ENVIRONMENT_SLOTS = 4,
    VUV_BAKE_PER_UPDATE = 4,
};

struct ModelViewerData {
    ModelInstance *instance;
    QKGameObject *owner;
    float yaw, pitch, spin;          // spin: yaw added per update
    uint8_t flags;
};
static_assert(sizeof(ModelViewerData) <= QKGAMEOBJECT_DATA_SIZE, "the viewer's data fits the object");

extern QKGameObjectClass gModelViewerClass;
// The spin rate of the last viewer updated, for whoever wants it.
extern float gModelViewerSpin;
// The two controls that turn (A) and move (B) the model; mouse buttons 0
// and 1 unless set.
extern uint32_t gModelViewerControlA, gModelViewerControlB;
// A viewer of instance, owned by owner, in the current world (its class
// registered by the caller).
QKGameObject *ModelViewerCreate(ModelInstance *instance, QKGameObject *owner);

// The environment: {model, instance} pairs and the octree of the instances.
struct VUVPair {
    Model *model;
    ModelInstance *instance;
};
struct VUVEnvironmentRecord {
    QKMemoryHandle pairs;            // word 1 the pair count, pairs from word 3
    OctreeIndex *octree;
    float view[2];                   // handed to the scenery's view set-up
    uint8_t flags;                   // bit 0, bit 1: the draw configurations it draws in
    uint32_t prepared;               // instances lit so far
};
struct VUVEnvironmentData {
    VUVEnvironmentRecord *record;
    int32_t slot;
};
extern QKGameObjectClass gVUVEnvironmentClass;
extern QKGameObject *gVUVEnvironments[VUV_ENVIRONMENT_SLOTS];
// The time lighting last had to start over; an environment whose period
// saw it bakes from its first instance again.
extern uint32_t gVUVLightingReset;
// The configuration drawn now (0 or 1): the flag bit it needs.
extern uint32_t gVUVDrawConfiguration;
QKGameObject *VUVEnvironmentCreate(VUVEnvironmentRecord *record);
// The pair list of a record: the pairs it holds (a count beyond the list
// gives what the list holds) and pair i (empty outside).
uint32_t VUVEnvironmentPairCount(const VUVEnvironmentRecord *record);
VUVPair VUVEnvironmentPair(const VUVEnvironmentRecord *record, uint32_t i);

// The environment's further operations (nothing in the game calls them).
// Set (on) or clear bits of the flag word of every mesh of the given
// texture in all instances' models.
void VUVEnvironmentSetMeshFlags(const VUVEnvironmentRecord *record, int32_t texture, uint32_t bits, bool on);
// Bakes the lighting of every instance at once (lighting mode 3 meanwhile).
void VUVEnvironmentBakeAll(VUVEnvironmentRecord *record);
// Destroys every instance, frees every model, the octree and the pair list.
void VUVEnvironmentFreeAll(VUVEnvironmentRecord *record);
// The collision polygons of the environment's meshes in a box (world
// units; the instances stand on the root frame): each model whose type has
// collision groups is asked. The list is a world word and then polygon
// words, at most `capacity` words; answers the words written, 0 when fewer
// than 2 would be.
uint32_t VUVEnvironmentCollide(const VUVEnvironmentRecord *record, const QKIBox *box, uint32_t *out,
                               uint32_t capacity);
