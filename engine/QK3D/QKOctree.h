// The spatial index: a cube of power-of-two size around a bound, split by
// octants down to a leaf size; leaf cells hold lists of item indices
// (triangles, meshes, lights, the game's objects).
//
// Two forms: the dynamic one is built by inserting items and can be queried
// at once; the packed one (QKOctreePack) is one position-independent block
// with 16-bit indices, which model images carry and use in place.
//
// Integer space: coordinates are world units rounded to nearest. A cell
// {centre, size} covers [centre - size/2, centre + size/2) on each axis.
// Octant i of a cell is its +x half for bit 0, +y for bit 1, +z for bit 2.
//
// Queries are broad-phase: every item of every leaf cell that meets the
// query, each once, in the order met, at most capacity of them; they return
// the number written. De-duplication uses a table of one seen flag per item
// index, so queries never allocate and are not re-entrant (main thread only).
// Frustum queries keep the view volume's convention: inside is
// n . p - d >= 0.
//
// Packed layout (little-endian, offsets from its start):
//   0 i32 leaf size, 4 u16 item count, 6 u8 shift, 7 u8 flags (0x1 packed),
//   8 u32 offset of the list table, 12 3 x i32 cube centre, 24 i32 cube size,
//   28 nodes in pre-order, 20 bytes each {u32 leaf mask; 8 x u16 child: node
//   number, or list number where the mask bit is set; 0 empty},
//   list table: records {u32 count, u32 offset of the items from the record}
//   for lists 0 (left zero) to L, then the u16 items, each list's rounded up
//   to an even count. Size 36 + 20N + 8L + 2I rounded up to 4.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

enum : uint32_t {
    QK_OCTREE_SEEN_DEFAULT = 50000,   // seen-flag entries until QKOctreeSetCapacity
    QK_OCTREE_PACKED_MAX = 65534,     // nodes and lists a packed form can hold
    QK_OCTREE_PACKED_ITEMS = 65535,   // item count a packed form can hold
    QK_OCTREE_PACKED_FLAG = 0x1,
    QK_OCTREE_PACKED_HEADER = 28,
    QK_OCTREE_PACKED_NODE = 20,
    QK_OCTREE_LEVELS = 31,            // cell sizes 2^30 down to 2^0
};

struct OctreeNode;
struct OctreeList;

// Children of a node: item lists where the node's leaf mask has the bit
// (all of them in a node whose cells are leaves: mask 255), else nodes.
union OctreeChild {
    OctreeNode *node;
    OctreeList *list;
};

struct OctreeNode {
    uint32_t leafMask;
    OctreeChild child[8];  // null: empty
};

// {count, capacity}, then capacity u32 item indices; grows by 8.
struct OctreeList {
    uint32_t count;
    uint32_t capacity;
};

struct OctreeIndex {
    int32_t leafSize;
    uint32_t itemCount;  // highest inserted item index + 1
    int32_t shift;       // lowest set bit of the leaf size - 3, at least 0
    int32_t centre[3];
    int32_t size;
    OctreeNode root;
};

// Builds the octant tables. Shutdown frees a seen-flag table that
// QKOctreeSetCapacity put in place of the default one.
void QKOctreeInit();
void QKOctreeShutdown();
// A zeroed seen-flag table of n entries: item indices must stay below it.
void QKOctreeSetCapacity(uint32_t n);
// The seen-flag table (all zero between queries) and its size.
const uint8_t *QKOctreeSeenFlags(uint32_t *count);

// An empty dynamic octree around the bound; leafSize 0 picks the default.
OctreeIndex *QKOctreeCreate(const Bound *bound, int32_t leafSize);
void QKOctreeFree(OctreeIndex *octree);
// Add the item to every leaf cell the rounded box meets (the box is closed,
// the cells half-open), to every leaf cell whose test box (the cell grown to
// twice its width plus the margin on every side) the triangle touches, or to
// the leaf cell holding the rounded point. Each returns 0, inserting
// nothing, for an item index the seen-flag table cannot hold.
int QKOctreeInsert(OctreeIndex *octree, uint32_t item, const float min[3], const float max[3]);
int QKOctreeInsertTriangle(OctreeIndex *octree, uint32_t item, const QKVector *a, const QKVector *b,
                           const QKVector *c, float margin = 0.0f);
int QKOctreeInsertPoint(OctreeIndex *octree, uint32_t item, const float point[3]);
// Takes the item out of every leaf cell that holds it; lists keep their order.
void QKOctreeRemove(OctreeIndex *octree, uint32_t item);
// Frees empty lists and nodes left with no children.
void QKOctreePrune(OctreeIndex *octree);
// Prunes, then the packed form in a new memory handle; QK_MEMORY_NONE when it
// would need more than 65534 nodes or lists, or the item count exceeds 65535.
QKMemoryHandle QKOctreePack(OctreeIndex *octree);

uint32_t QKOctreeQueryBox(const OctreeIndex *octree, const QKIBox *box, uint32_t *out, uint32_t capacity);
// Items of the leaf cells not outside any plane of the set (planes
// 0..count-1) or any face of the volume.
uint32_t QKOctreeQueryFrustum(const OctreeIndex *octree, const ClipPlaneSet *planes, uint32_t *out,
                              uint32_t capacity);
uint32_t QKOctreeQueryFrustum(const OctreeIndex *octree, const ViewVolume *volume, uint32_t *out,
                              uint32_t capacity);
// Items of the leaf cell holding the rounded point.
uint32_t QKOctreeQuerySphere(const OctreeIndex *octree, const float point[3], uint32_t *out, uint32_t capacity);
// Items of the leaf cells the segment crosses.
uint32_t QKOctreeQuerySegment(const OctreeIndex *octree, const int32_t start[3], const int32_t end[3],
                              uint32_t *out, uint32_t capacity);

// The same on the packed form, which must be one that QKOctreePack made or
// that QKOctreePackedCheck accepted.
uint32_t QKOctreePackedQueryBox(const void *packed, const QKIBox *box, uint16_t *out, uint32_t capacity);
// The leaf cells a box meets, per axis the numbers of the cells holding its
// low and its high end, counted from the cube's low corner. Every cell of the
// tree is a run of leaf cells and a box meets one when lo < its max and hi >=
// its min on each axis, so the six numbers decide every test of a box query:
// boxes with the same numbers get the same answer from the same tree, as
// long as the query epoch has not changed.
void QKOctreePackedBoxCells(const void *packed, const QKIBox *box, int64_t cells[6]);
// Changes whenever the queries' answers may change beside the trees
// themselves (the seen-flag table is set up again).
uint32_t QKOctreeQueryEpoch();
uint32_t QKOctreePackedQueryFrustum(const void *packed, const ClipPlaneSet *planes, uint16_t *out,
                                    uint32_t capacity);
uint32_t QKOctreePackedQueryFrustum(const void *packed, const ViewVolume *volume, uint16_t *out,
                                    uint32_t capacity);
uint32_t QKOctreePackedQuerySegment(const void *packed, const int32_t start[3], const int32_t end[3],
                                    uint16_t *out, uint32_t capacity);
uint32_t QKOctreePackedQueryPoint(const void *packed, const float point[3], uint16_t *out, uint32_t capacity);
uint32_t QKOctreePackedSize(const void *packed);
// Whether size bytes from a file hold a sound packed octree: header, the
// nodes' pre-order numbering and depth, list numbers, every list's offset
// and count inside the block, every item below the item count. A bad one is
// reported naming the file and the field, and refused.
bool QKOctreePackedCheck(const void *packed, uint32_t size, const char *fileName);
