// Mesh-tree instances: every ModelInstance of a mesh tree owns a copy of the
// tree's shape made of InstanceNodes, one per tree node in pre-order, each
// with its own FrameNode (where it may have one) and a replaceable node draw
// routine, so that the game can move, hide or re-draw parts of a car, a
// driver or a piece of scenery per instance.
//
// This module builds and frees that data, walks it every frame (the ordinary
// walk from the start node, the alternative walk of model flag 0x4000, the
// visibility pass over the tree's packed octree), bakes lighting into
// per-node colour tables, runs the device-reset passes, and offers the finds
// and hooks the game uses. The node draw routines themselves are the device
// half's (DX/QKMeshTreeNodeDraw.h).
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"

#include <cstdint>

struct InstanceNode;

// A node draw routine: (node, the instance's parameter block, render list).
typedef void (*MeshTreeNodeRoutine)(InstanceNode *node, void *parameter, RenderList *list);
// The node's set-up before its meshes (light selection, object matrix).
typedef void (*LightingModeRoutine)(InstanceNode *node, RenderList *list);
// An instance draw routine (the walk).
typedef void (*MeshTreeInstanceRoutine)(ModelInstance *instance, RenderList *list);

enum : uint32_t {
    QK_INSTANCE_NODE_INSTANCE = 0x1,  // copy of an instance node (tree flag 0x1)
    QK_INSTANCE_NODE_LIGHTING = 103,  // the lighting mode a node is built with
    QK_MESHTREE_DRAW_ROWS = 70,       // draw-list rows of the visibility pass
    QK_MESHTREE_DRAW_ROW = 256,       // bytes a row: count, then up to 255 mesh indices
    QK_MESHTREE_ALTERNATIVE = 0x4000, // model flag: the alternative walk, no frames
};

struct InstanceNode {
    InstanceNode *parent;
    InstanceNode *child;
    InstanceNode *sibling;
    MeshTreeNode *source;        // the tree node this copies
    FrameNode *frame;            // null: drawn in camera space (or with the view)
    uint32_t lightingMode;       // 103 at build; 1 or 33 after a bake
    uint32_t index;              // pre-order index, the node's node-table entry
    uint32_t flags;              // QK_INSTANCE_NODE_INSTANCE
    uint32_t **colours;          // per mesh its baked colours; null until baked
    MeshTreeNodeRoutine draw;    // null: the node's own meshes are not drawn
    LightingModeRoutine preDraw; // null for a node without meshes
};

// The per-instance data, in the instance's data handle, followed by the
// instance nodes in pre-order. The parameter is pointer-sized: the game
// hands a pointer; after a bake it holds the colour store's handle and the
// tag says so.
enum : uint32_t { QK_MESHTREE_PARAM_COLOURS = 0xFFFF };
struct MeshTreeInstanceData {
    InstanceNode *root;            // first word: the bone walk starts here
    InstanceNode *start;           // where the ordinary walk starts
    void *parameter;               // handed to every node draw routine
    uint32_t parameterTag;         // QK_MESHTREE_PARAM_COLOURS: parameter is the colour store
    uint32_t nodeCount;
    MeshTreeInstanceRoutine draw;  // the walk slot 13 calls
    QKMemoryHandle colourStore;    // the baked colours; owned, QK_MEMORY_NONE before a bake
};

// ---- the model type's instance slots
void QKMeshTreeInstanceCreate(ModelInstance *instance);          // 9
void QKMeshTreeInstanceDestroy(ModelInstance *instance);         // 10
void QKMeshTreeInstanceRestore(ModelInstance *instance);         // 11
void QKMeshTreeInstanceRelease(ModelInstance *instance);         // 12
void QKMeshTreeInstanceDraw(ModelInstance *instance, RenderList *list);  // 13
void QKMeshTreeInstanceBakeLighting(ModelInstance *instance);    // 15

// The two walks an instance may draw with.
void QKMeshTreeDrawOrdinary(ModelInstance *instance, RenderList *list);
void QKMeshTreeDrawAlternative(ModelInstance *instance, RenderList *list);

// The instance's data, null until it is built (model still loading).
MeshTreeInstanceData *QKMeshTreeInstanceData(const ModelInstance *instance);
// The instance node with this pre-order index, null past the last.
InstanceNode *QKMeshTreeInstanceNodeAt(const ModelInstance *instance, uint32_t index);

// ---- finds and hooks (names are prefixes of the source nodes' names); on an
// instance whose data is not built they find nothing and change nothing.
InstanceNode *QKMeshTreeFindInstanceNode(const ModelInstance *instance, const char *name, uint32_t n);
InstanceNode *QKMeshTreeFindNodeBelow(const InstanceNode *node, const char *name, uint32_t n);
void QKMeshTreeSetNodeHook(InstanceNode *node, MeshTreeNodeRoutine routine);
void QKMeshTreeSetInstanceSource(ModelInstance *instance, InstanceNode *node);
void QKMeshTreeSetInstanceParam(ModelInstance *instance, void *parameter);
void QKMeshTreeSetInstanceDraw(ModelInstance *instance, MeshTreeInstanceRoutine routine);

// ---- the draw-list table of the visibility pass
// Row i belongs to the instance node of index i: byte 0 the count, then the
// mesh indices.
const uint8_t *QKMeshTreeDrawListRow(uint32_t index);
uint8_t *QKMeshTreeDrawListRowForWrite(uint32_t index);
void QKMeshTreeClearDrawLists();
