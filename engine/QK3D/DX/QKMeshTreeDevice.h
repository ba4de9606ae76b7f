// The device half of the mesh tree: the table of routines that touch mesh
// records for the tree code, node bounds, the collision side (polygon ids,
// the collision slots of the model type, the corner fetch, the rebuild that
// adds collision items) and the merge of loose meshes into a new tree.
//
// Polygon ids: bits 16-27 not 0 name an instance node's item (node index in
// bits 16-27, item in bits 0-15); otherwise a group's item (group in bits
// 28-31, item in bits 0-15). Ids are resolved against the tree each time,
// so an id that names no item gives no polygon.
#pragma once

#include "engine/QK3D/QKMeshTree.h"

#include <cstdint>

struct MeshTreeDeviceTable {
    void (*unused0[10])();
    void (*setListFlags)(Mesh *mesh, uint32_t value, uint32_t options);                          // 10
    uint32_t (*meshFlags)(const MeshTreeNode *node, uint32_t n);                                 // 11
    void (*nodeBound)(MeshTreeNode *node);                                                        // 12
    Bound *(*meshBound)(const MeshTreeNode *node, uint32_t n);                                    // 13
    void (*unused14)();
    void (*dropDevice)(Mesh *mesh);                                                               // 15
    void (*unused16[5])();
    bool (*cornerPositions)(const MeshTreeNode *node, const MeshTreeItem *item, const QKVector *out[3]);  // 21
    void (*cornerTexCoords)(Model *model, uint32_t id, const float *out[3]);                      // 22
    QKMemoryHandle (*rebuild)(QKMemoryHandle image);                                              // 23
    void (*relocateMesh)(Mesh *mesh, uint32_t delta);                                             // 24
    void (*unrelocateMesh)(Mesh *mesh, uint32_t delta);                                           // 25
    uint32_t (*one)();                                                                            // 26
};

extern const MeshTreeDeviceTable *gQKMeshTreeDevice;
void QKMeshTreeInstallDevice();

inline uint32_t QKMeshTreeGroupPolygonId(uint32_t group, uint32_t item) { return (group << 28) | (item & 0xffff); }
inline uint32_t QKMeshTreeNodePolygonId(uint32_t node, uint32_t item) { return ((node & 0xfff) << 16) | (item & 0xffff); }

// Triangles a primitive group gives collision (indexed fans none).
uint32_t QKMeshTreeTriangles(const MeshGroup &group);

// Slot 12: the node's bound from its meshes' positions; an instance node's
// grows by its direct children's.
void QKMeshTreeNodeBound(MeshTreeNode *node);
// The three vertex records of an item's triangle in its node's mesh; false
// for a triangle that has none.
bool QKMeshTreeCornerRecords(const MeshTreeNode *node, const MeshTreeItem *item, const uint8_t *out[3]);
bool QKMeshTreeItemCorners(const MeshTreeNode *node, const MeshTreeItem *item, const QKVector *out[3]);

// The item an id names, null when it names none; *node gets the item's node.
MeshTreeItem *QKMeshTreeItemOf(const MeshTreeHeader *tree, uint32_t id, MeshTreeNode **node);

// The collision slots (20 to 25).
uint32_t QKMeshTreeCollectInBox(Model *model, const QKIBox *box, uint32_t ignored, CollisionCacheRecord **out,
                                uint32_t capacity);
uint32_t QKMeshTreeCollectSegment(Model *model, const QKIVector *start, const QKIVector *end,
                                  CollisionCacheRecord **out, uint32_t capacity);
CollisionCacheRecord *QKMeshTreePolygon(Model *model, uint32_t id);
void QKMeshTreeReleasePolygon(Model *model, uint32_t id);
void QKMeshTreeCornerPositions(Model *model, uint32_t id, const QKVector *out[3]);
void QKMeshTreeCornerTexCoords(Model *model, uint32_t id, const float *out[3]);
// Drops the cached records remembered for the tree's items.
void QKMeshTreeForgetItems(const MeshTreeHeader *tree);
// Drops the octree answers kept for recent box collections: called whenever
// a tree is accepted or stops being one, since its memory may then hold
// another tree.
void QKMeshTreeForgetRecentBoxes();

// Game-facing: an instance node's items (block = the node's block).
uint32_t QKMeshTreeCollectBox(Model *model, const QKIBox *box, CollisionCacheRecord **out, uint32_t capacity,
                              const MeshTreeNode *node);
uint32_t QKMeshTreeCollectAll(Model *model, CollisionCacheRecord **out, uint32_t capacity, const MeshTreeNode *node);

// Slot 23: a new handle holding the relocated image with collision items
// added (h itself freed), or h unchanged when no mesh collides or the
// items cannot be laid out (more than 16 groups).
QKMemoryHandle QKMeshTreeRebuild(QKMemoryHandle h);
// A new relocated one-node tree of copies of the n meshes, rebuilt.
QKMemoryHandle QKMeshTreeMerge(uint32_t n, Mesh *const *meshes, const char *name);
// Marks a relocated image made in memory as usable by the model type.
void QKMeshTreeAccept(const void *image);
