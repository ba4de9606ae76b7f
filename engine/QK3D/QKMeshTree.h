// Mesh trees: the engine's main model kind, a hierarchy of named nodes with
// local matrices, bounds and meshes, plus collision groups and a visibility
// octree, all in one memory image (a ".mtm" file read whole).
//
// In a file every reference is an offset from the image's first byte. The
// relocation does not turn them into addresses (a 64-bit address does not
// fit the 32-bit words): it makes each reference relative to the word that
// holds it, so that a node, an item or a group can be followed without
// knowing where its image starts, and a byte copy of a relocated image is
// independent of its source. The meshes are relocated into their own form.
// Un-relocation gives back the file's bytes.
//
// What belongs to a running program (the tree's shared device buffers, the
// collision cache records of its items) is kept in side tables keyed by
// address, never in the image, so a copy inherits none of it.
//
// Images from outside go through QKMeshTreeRelocateChecked, which checks
// every offset, count, name and link before anything is written; the other
// routines trust an image it accepted or that the merge made.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollideCache.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    QK_MESHTREE_MAGIC = 0x80178E55u,
    QK_MESHTREE_HEADER = 44,
    QK_MESHTREE_NODE = 180,
    QK_MESHTREE_MAX_NODES = 4095,
    QK_MESHTREE_MAX_GROUPS = 16,
    QK_MESHTREE_GROUP_CLOSE = 50000,  // triangles at which the rebuild opens a new group
    QK_MESHTREE_CANDIDATES = 3072,    // octree candidates one group gives a collection
    QK_MESHTREE_NAME = 32,
};

// Header flags.
enum : uint32_t {
    QK_MESHTREE_RELOCATED = 0x2,
    QK_MESHTREE_MESHES_KEPT = 0x4,  // the relocation leaves the mesh records alone
    QK_MESHTREE_SHADER_DATA = 0x8,
};

// Node flags.
enum : uint32_t {
    QK_MESHTREE_NODE_INSTANCE = 0x1,
    QK_MESHTREE_NODE_ARRAY = 0x4,
    QK_MESHTREE_NODE_NO_DRAW = 0x8,
    QK_MESHTREE_NODE_MARKED = 0x80000000u,
};

// Relocation modes.
enum : uint32_t { QK_MESHTREE_GROUP_OCTREES = 0x1 };

// Mesh flag of a mesh whose triangles collide.
enum : uint32_t { QK_MESH_COLLISION = 0x40 };

struct MeshTreeHeader {
    uint32_t magic;         // 0
    uint32_t version;       // 4
    uint32_t flags;         // 8
    uint32_t textureCount;  // 12
    uint32_t textures;      // 16: texture ids
    uint32_t root;          // 20
    uint32_t nodeTable;     // 24: 0 none
    uint32_t groupCount;    // 28
    uint32_t groups;        // 32
    uint32_t octree;        // 36: visibility octree, 0 none
    uint32_t device;        // 40: 0; the device handle lives in a side table
};
static_assert(sizeof(MeshTreeHeader) == 44, "the mesh-tree header is 44 bytes");

struct MeshTreeNode {
    uint32_t word0;                 // 0: only rebased
    uint32_t child;                 // 4: first child, 0 none
    uint32_t sibling;               // 8: next sibling, 0 none
    char name[QK_MESHTREE_NAME];    // 12
    uint32_t flags;                 // 44
    Bound bound;                    // 48: the node's own meshes, node space
    uint32_t block;                 // 96
    float rangeNear;                // 100
    float rangeFar;                 // 104
    int32_t meshCount;              // 108
    QKMatrix local;                 // 112
    uint32_t meshTable;             // 176
};
static_assert(sizeof(MeshTreeNode) == 180 && offsetof(MeshTreeNode, bound) == 48 &&
                  offsetof(MeshTreeNode, local) == 112 && offsetof(MeshTreeNode, meshTable) == 176,
              "mesh-tree node layout");

struct MeshTreeGroup {
    uint32_t count;
    uint32_t items;
    uint32_t octree;  // packed octree over the items, 0 none
};
static_assert(sizeof(MeshTreeGroup) == 12, "collision groups are 12 bytes");

struct MeshTreeItem {
    uint32_t record;     // 0: the cached record lives in a side table
    uint32_t primGroup;  // the mesh's primitive group
    uint16_t mesh;       // bits 0-12 mesh index in the node, bit 15 reversed winding
    uint16_t triangle;   // within the primitive group
    uint32_t node;       // node-table index
};
static_assert(sizeof(MeshTreeItem) == 16, "collision items are 16 bytes");

enum : uint16_t { QK_MESHTREE_ITEM_MESH = 0x1fff, QK_MESHTREE_ITEM_REVERSED = 0x8000 };

// ---- images
// Trusted images: a file-form image of the merge or the rebuild, or one the
// checked relocation accepted before.
void QKMeshTreeRelocate(void *image, uint32_t mode);
void QKMeshTreeUnrelocate(void *image, uint32_t mode);
// Checks the file-form image of size bytes, then relocates it with the
// group octrees. A refused image is left exactly as it was; the message
// names the file and the field.
bool QKMeshTreeRelocateChecked(void *image, uint32_t size, const char *fileName);

// ---- references of a relocated image (null where the word says none)
MeshTreeHeader *QKMeshTreeHeaderOf(Model *model);
MeshTreeNode *QKMeshTreeRoot(const MeshTreeHeader *tree);
MeshTreeNode *QKMeshTreeNodeChild(const MeshTreeNode *node);
MeshTreeNode *QKMeshTreeNodeSibling(const MeshTreeNode *node);
uint32_t *QKMeshTreeTextureIds(const MeshTreeHeader *tree);
// The node-table entry i (null past the table or without one).
MeshTreeNode *QKMeshTreeNodeAt(const MeshTreeHeader *tree, uint32_t i);
// The node table's length, 0 without one: the indices QKMeshTreeNodeAt answers.
uint32_t QKMeshTreeNodeCount(const MeshTreeHeader *tree);
uint32_t QKMeshTreeNodeTotal(const MeshTreeHeader *tree);
MeshTreeGroup *QKMeshTreeGroup(const MeshTreeHeader *tree, uint32_t i);
// An instance node's group record, null for other nodes.
MeshTreeGroup *QKMeshTreeNodeGroup(const MeshTreeNode *node);
MeshTreeItem *QKMeshTreeGroupItems(const MeshTreeGroup *group);
const void *QKMeshTreeGroupOctree(const MeshTreeGroup *group);
const void *QKMeshTreeOctree(const MeshTreeHeader *tree);
MeshGroup *QKMeshTreeItemPrimGroup(const MeshTreeItem *item);

// ---- node queries
MeshTreeNode *QKMeshTreeFindNode(Model *model, const char *name, uint32_t n);
MeshTreeNode *QKMeshTreeFindChild(MeshTreeNode *node, const char *name, uint32_t n);
Mesh *QKMeshTreeGetMesh(const MeshTreeNode *node, uint32_t n);
Bound *QKMeshTreeGetMeshBound(const MeshTreeNode *node, uint32_t n);
SurfaceRoutine QKMeshTreeSetMeshParam(MeshTreeNode *node, uint32_t n, SurfaceRoutine routine);
void QKMeshTreeGetBound(MeshTreeNode *node, Bound *out);
void QKMeshTreeSetRange(Model *model, float rangeNear, float rangeFar);
void QKMeshTreeSetMorph(Model *model, float *t, uint32_t wrap);
float QKMeshTreeTotal(MeshTreeNode *node);
void QKMeshTreeUpdate();
// 1 plus every node of the child and sibling chains.
uint32_t QKMeshTreeCountNodes(const MeshTreeNode *node);

// ---- the shared device buffers' handle of a tree (header word 40's value)
QKMemoryHandle QKMeshTreeGetDeviceHandle(const MeshTreeHeader *tree);
void QKMeshTreeSetDeviceHandle(const MeshTreeHeader *tree, QKMemoryHandle handle);

// ---- batches around the building of a tree's meshes
void QKMeshTreeBuildBatches(MeshTreeHeader *tree, uint32_t options);
void QKMeshTreeEndBatches(MeshTreeHeader *tree);

// ---- the model type (26 slots; the collision slots are the device half's)
extern CollisionModelType QKMeshTreeType;
void QKMeshTreeTypeInit();
void QKMeshTreeModelPrepare(Model *model);
void QKMeshTreeModelRelease(Model *model);
QKMemoryHandle QKMeshTreeModelDuplicate(Model *model);
// Whether the model's image was accepted (its slots act only then).
bool QKMeshTreeUsable(Model *model);
