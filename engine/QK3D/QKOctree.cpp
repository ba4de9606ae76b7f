/*
 * Sorts numbered items into the leaf cells of a cube that is halved down to a fixed leaf size, and
 * finds the distinct items whose leaves a box, point, segment or set of planes reaches. A tree is
 * grown by the insert calls and can then be packed into one block that holds no addresses; a
 * single templated walk queries both forms. QKOctreeInit has to run first, because child cells are
 * placed from the table it fills. Queries share one table of seen flags, so two must not run at
 * once, and the table's size limits the item indices.
 */
#include "engine/QK3D/QKOctree.h"

#include "engine/QK3D/QKTriangleBox.h"
#include "engine/QKDebug.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ------------------------------------------------------------- module state

// Centre offsets of the eight octants of a cell, by the octants' size 2^k:
// +-2^k / 2 per axis by the octant bits, then 0.
static int32_t sOctant[QK_OCTREE_LEVELS][8][4];

// One flag per item index, by which Collector returns an item once although it lies in several
// leaves. The static array lets trees be used before QKOctreeSetCapacity is called; the flags are
// zero between queries.
static uint8_t sSeenDefault[QK_OCTREE_SEEN_DEFAULT];
// Either the static array or an allocated table; comparing it with sSeenDefault is how the code
// knows whether to free it.
static uint8_t *sSeen = sSeenDefault;
static uint32_t sSeenCount = QK_OCTREE_SEEN_DEFAULT;
// Raised when the tables are set up again, so that an answer kept by a caller can be told from one
// made under an earlier setup. Inserting and removing items do not raise it.
static uint32_t sQueryEpoch = 1;

// For k = 5 a child is 32 wide and sits 16 to either side of its parent's centre. Bit 0 of the
// octant number picks x, bit 1 y and bit 2 z; the masks in BoxTest::Children depend on that order.
void QKOctreeInit()
{
    sQueryEpoch++;
    for (uint32_t k = 0; k < QK_OCTREE_LEVELS; k++) {
        const int32_t half = int32_t((1u << k) / 2);
        for (int i = 0; i < 8; i++) {
            sOctant[k][i][0] = i & 1 ? half : -half;
            sOctant[k][i][1] = i & 2 ? half : -half;
            sOctant[k][i][2] = i & 4 ? half : -half;
            sOctant[k][i][3] = 0;
        }
    }
}

// Goes back to the static flag table and leaves the trees alone: each still needs QKOctreeFree,
// and one with more items than the static table holds answers nothing from then on.
void QKOctreeShutdown()
{
    sQueryEpoch++;
    if (sSeen != sSeenDefault) std::free(sSeen);
    sSeen = sSeenDefault;
    sSeenCount = QK_OCTREE_SEEN_DEFAULT;
}

// Pointers from QKOctreeSeenFlags must be fetched again after this. With n = 0 one byte is still
// allocated, so that null can only mean failure, and each later insert is refused.
void QKOctreeSetCapacity(uint32_t n)
{
    uint8_t *table = static_cast<uint8_t *>(std::calloc(n ? n : 1, 1));
    if (!table) {
        QKFatalError("QKOctree: No memory for %u seen flags.", n);
        return;
    }
    // The old table goes only once the new one exists, so a failed allocation leaves the former
    // capacity in force.
    if (sSeen != sSeenDefault) std::free(sSeen);
    sSeen = table;
    sSeenCount = n;
    sQueryEpoch++;
}

const uint8_t *QKOctreeSeenFlags(uint32_t *count)
{
    *count = sSeenCount;
    return sSeen;
}

// ------------------------------------------------------------- cells

// 64-bit so that cells near the ends of the 32-bit range cannot overflow.
struct Cell {
    int64_t c[3];
    int64_t size;
};

// The index of v's lowest set bit (0 for none). Every step of a query walk
// asks it.
static inline int LowestBit(uint32_t v) { return v ? std::countr_zero(v) : 0; }

// Relies on sizes being powers of two, whose lowest set bit is the exponent that selects the
// offsets. A parent of size 64 at 0 gives children of size 32 centred at -16 and 16, which fill
// [-32, 0) and [0, 32).
static inline Cell ChildCell(const Cell &parent, int octant)
{
    const int64_t size = parent.size / 2;
    const int32_t *offset = sOctant[LowestBit(uint32_t(size))][octant];
    return Cell{{parent.c[0] + offset[0], parent.c[1] + offset[1], parent.c[2] + offset[2]}, size};
}

static inline int64_t CellMin(const Cell &cell, int axis) { return cell.c[axis] - cell.size / 2; }
static inline int64_t CellMax(const Cell &cell, int axis) { return cell.c[axis] + cell.size / 2; }


// QKIBox holds 32-bit coordinates, which a grown cell near the ends of the range can exceed.
static inline int32_t ClampToInt(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// The closed query box meets the half-open cell.
static inline bool BoxMeetsCell(const int64_t lo[3], const int64_t hi[3], const Cell &cell)
{
    // A cell over [0, 32) is met by a box that ends at 0, but not by one that starts at 32, which
    // belongs to the next cell.
    for (int a = 0; a < 3; a++)
        if (!(lo[a] < CellMax(cell, a) && hi[a] >= CellMin(cell, a))) return false;
    return true;
}

// A point on a face shared by two cells belongs to the upper one alone, so at most one octant
// passes at each level and a point ends in at most one leaf.
static inline bool CellHoldsPoint(const int64_t p[3], const Cell &cell)
{
    for (int a = 0; a < 3; a++)
        if (!(p[a] >= CellMin(cell, a) && p[a] < CellMax(cell, a))) return false;
    return true;
}

// ------------------------------------------------------------- create, insert, prune, free

OctreeIndex *QKOctreeCreate(const Bound *bound, int32_t requestedLeaf)
{
    // Zeroed memory gives a root without children and a centre at the origin, which a bound
    // flagged as centred keeps.
    OctreeIndex *t = static_cast<OctreeIndex *>(std::calloc(1, sizeof(OctreeIndex)));
    if (!t) {
        QKFatalError("QKOctree: No memory for an octree.");
        return nullptr;
    }
    if (!(bound->flags & QK_BOUND_CENTRED)) {
        t->centre[0] = QKRoundToInt(bound->centre.x);
        t->centre[1] = QKRoundToInt(bound->centre.y);
        t->centre[2] = QKRoundToInt(bound->centre.z);
    }
    float extent;
    // The longest axis sizes the cube: half extents of 100, 20 and 20 give an extent of 200 and a
    // cube of 256.
    if (bound->flags & QK_BOUND_BOX) {
        float h = bound->halfExtents.x;
        if (bound->halfExtents.y > h) h = bound->halfExtents.y;
        if (bound->halfExtents.z > h) h = bound->halfExtents.z;
        extent = 2.0f * h;
    } else {
        extent = 2.0f * bound->radius;
    }
    // Cells are halved down to the leaves in integers, so the smallest cube
    // that holds anything is 4 with leaves of 2 (a cell of 1 has no integer
    // half); the octant tables end at 2^30.
    const int64_t largest = int64_t(1) << (QK_OCTREE_LEVELS - 1);
    // NaN and negative extents become 0. The upper limit is compared as a float before the cast,
    // since converting a float that is out of range to an integer is undefined.
    const int64_t s = !(extent >= 0.0f) ? 0 : extent >= float(largest) ? largest : int64_t(extent);
    int64_t size = 4;
    while (size < s) size *= 2;

    // The leaf is a power of two. In a cube of 4096 a request of 0 gives 128, one above 2048 gives
    // 2048 and one below 8 gives 8. In between, the loop stops at the first power not below the
    // request less one, so 64 and 65 both give 64 while 66 gives 128.
    int64_t leaf;
    const int64_t requested = requestedLeaf;
    if (requested == 0) {
        leaf = size / 32 < 4 ? 4 : size / 32;
    } else if (requested > size / 2) {
        leaf = size / 2;
    } else if (requested < size / 512) {
        leaf = size / 512;
    } else {
        leaf = 1;
        while (leaf < requested - 1) leaf *= 2;
    }
    // A cube of 4 with a request of 0 comes here with a leaf of 4 and goes on with 2. At least one
    // halving must remain, because items are stored in the root's children or deeper, not in the
    // root cell itself.
    if (leaf >= size) leaf = size / 2;
    if (leaf < 2) leaf = 2;

    t->size = int32_t(size);
    t->leafSize = int32_t(leaf);
    // Shifted right by this, a leaf of 8 or more becomes 8 units wide for SegmentTest: a leaf of
    // 64 gives 6 - 3 = 3. Smaller leaves stay unshifted.
    int shift = LowestBit(uint32_t(leaf)) - 3;
    t->shift = shift < 0 ? 0 : shift;
    return t;
}

static OctreeList *NewList()
{
    OctreeList *list = static_cast<OctreeList *>(std::malloc(sizeof(OctreeList) + 8 * sizeof(uint32_t)));
    if (!list) QKFatalError("QKOctree: No memory for an item list.");
    list->count = 0;
    list->capacity = 8;
    return list;
}

static inline uint32_t *ListItems(OctreeList *list) { return reinterpret_cast<uint32_t *>(list + 1); }
static inline const uint32_t *ListItems(const OctreeList *list) { return reinterpret_cast<const uint32_t *>(list + 1); }

// Takes the slot and not the list, because a full list moves to a new block with room for 8 more
// and its owner's pointer must follow. Repeated items are kept here and dropped by Collector.
static void ListAppend(OctreeList **slot, uint32_t item)
{
    OctreeList *list = *slot;
    if (list->count == list->capacity) {
        const uint32_t capacity = list->capacity + 8;
        OctreeList *grown = static_cast<OctreeList *>(std::malloc(sizeof(OctreeList) + capacity * sizeof(uint32_t)));
        if (!grown) QKFatalError("QKOctree: No memory for an item list of %u.", capacity);
        std::memcpy(grown, list, sizeof(OctreeList) + list->count * sizeof(uint32_t));
        grown->capacity = capacity;
        std::free(list);
        *slot = list = grown;
    }
    ListItems(list)[list->count++] = item;
}

static OctreeNode *NewNode()
{
    OctreeNode *node = static_cast<OctreeNode *>(std::calloc(1, sizeof(OctreeNode)));
    if (!node) QKFatalError("QKOctree: No memory for an octree node.");
    return node;
}

// Visits the octants in order; a leaf cell that passes takes the item, a
// node cell that passes is descended into. Children are made on first use.
template <typename Test>
static void InsertInto(const OctreeIndex *t, OctreeNode *node, const Cell &cell, uint32_t item, const Test &passes)
{
    // A cell two leaves wide has leaves for children, which ends the descent. With a cube of 64 at
    // 0 and leaves of 32 that is the root itself, and a box from -5 to 5 in x and 3 to 4 in y and
    // z goes into octants 6 and 7.
    const bool leaves = cell.size == 2 * int64_t(t->leafSize);
    for (int i = 0; i < 8; i++) {
        const Cell child = ChildCell(cell, i);
        if (!passes(child)) continue;
        if (leaves) {
            // All eight bits are set although some children may still be null, because the mask
            // decides whether child[i] is read as a list or as a node.
            node->leafMask = 255;
            if (!node->child[i].list) node->child[i].list = NewList();
            ListAppend(&node->child[i].list, item);
        } else {
            if (!node->child[i].node) node->child[i].node = NewNode();
            InsertInto(t, node->child[i].node, child, item, passes);
        }
    }
}

static Cell RootCell(const int32_t centre[3], int32_t size)
{
    return Cell{{centre[0], centre[1], centre[2]}, size};
}

// Collector uses an item as an array index without a test of its own, so indices past the flag
// table are refused here. A result of 1 means the index was accepted, not that a cell took it: an
// item outside the cube reaches no list.
template <typename Test>
static int Insert(OctreeIndex *t, uint32_t item, const Test &passes)
{
    if (item >= sSeenCount) {
        QKDebugPrint("QKOctree: Item %u refused: the seen-flag table holds %u.", item, sSeenCount);
        return 0;
    }
    // The highest index plus one, not a number of items: inserting only item 10 gives 11. Walk
    // compares it with the flag table, and QKOctreeRemove does not lower it.
    if (item + 1 > t->itemCount) t->itemCount = item + 1;
    InsertInto(t, &t->root, RootCell(t->centre, t->size), item, passes);
    return 1;
}

int QKOctreeInsert(OctreeIndex *t, uint32_t item, const float min[3], const float max[3])
{
    const int64_t lo[3] = {QKRoundToInt(min[0]), QKRoundToInt(min[1]), QKRoundToInt(min[2])};
    const int64_t hi[3] = {QKRoundToInt(max[0]), QKRoundToInt(max[1]), QKRoundToInt(max[2])};
    return Insert(t, item, [&](const Cell &cell) { return BoxMeetsCell(lo, hi, cell); });
}

// Each cell is tested as a box reaching a whole cell size plus the margin from its centre, where
// the cell itself reaches half its size. A cell of 32 with a margin of 4 is tested 36 each way, so
// triangles near a leaf are stored in it as well, and a point lookup finds them in the one leaf it
// visits.
int QKOctreeInsertTriangle(OctreeIndex *t, uint32_t item, const QKVector *a, const QKVector *b, const QKVector *c,
                           float margin)
{
    const QKVector corners[3] = {*a, *b, *c};
    const int64_t grow = QKRoundToInt(margin) == INT32_MIN ? 0 : QKRoundToInt(margin);
    return Insert(t, item, [&](const Cell &cell) {
        const int64_t half = cell.size + grow;
        QKIBox box;
        box.min = QKIVector{ClampToInt(cell.c[0] - half), ClampToInt(cell.c[1] - half), ClampToInt(cell.c[2] - half), 0};
        box.max = QKIVector{ClampToInt(cell.c[0] + half), ClampToInt(cell.c[1] + half), ClampToInt(cell.c[2] + half), 0};
        return QKTriangleBoxOverlap(&box, 3, corners, nullptr) != 0;
    });
}

int QKOctreeInsertPoint(OctreeIndex *t, uint32_t item, const float point[3])
{
    const int64_t p[3] = {QKRoundToInt(point[0]), QKRoundToInt(point[1]), QKRoundToInt(point[2])};
    return Insert(t, item, [&](const Cell &cell) { return CellHoldsPoint(p, cell); });
}

// Works from the leaves up. True means that nothing is left below the node, and the caller, who
// holds the pointer, then frees it. A leaf-level node keeps its mask, so a later insert can fill
// the null slots again.
static bool PruneNode(OctreeNode *node)
{
    bool empty = true;
    for (int i = 0; i < 8; i++) {
        if (node->leafMask & (1u << i)) {
            OctreeList *list = node->child[i].list;
            if (list && !list->count) {
                std::free(list);
                node->child[i].list = nullptr;
            }
            if (node->child[i].list) empty = false;
        } else if (node->child[i].node) {
            if (PruneNode(node->child[i].node)) {
                std::free(node->child[i].node);
                node->child[i].node = nullptr;
            } else {
                empty = false;
            }
        }
    }
    return empty;
}

// The root is part of the OctreeIndex, so it stays even when the result says it is empty.
void QKOctreePrune(OctreeIndex *t) { PruneNode(&t->root); }

// Searches the whole tree, since the leaves that hold an item are not recorded. The items kept
// close up in their old order, and an emptied list stays allocated until QKOctreePrune.
static void RemoveFrom(OctreeNode *node, uint32_t item)
{
    for (int i = 0; i < 8; i++) {
        if (node->leafMask & (1u << i)) {
            OctreeList *list = node->child[i].list;
            if (!list) continue;
            uint32_t *items = ListItems(list);
            uint32_t kept = 0;
            for (uint32_t k = 0; k < list->count; k++)
                if (items[k] != item) items[kept++] = items[k];
            list->count = kept;
        } else if (node->child[i].node) {
            RemoveFrom(node->child[i].node, item);
        }
    }
}

void QKOctreeRemove(OctreeIndex *t, uint32_t item) { RemoveFrom(&t->root, item); }

// Frees what lies below the node but not the node, since the root lives inside the OctreeIndex. A
// null list needs no test because free ignores null.
static void FreeChildren(OctreeNode *node)
{
    for (int i = 0; i < 8; i++) {
        if (node->leafMask & (1u << i)) {
            std::free(node->child[i].list);
        } else if (node->child[i].node) {
            FreeChildren(node->child[i].node);
            std::free(node->child[i].node);
        }
    }
}

void QKOctreeFree(OctreeIndex *t)
{
    if (!t) return;
    FreeChildren(&t->root);
    std::free(t);
}

// ------------------------------------------------------------- the two forms

// What the query walk needs of a tree: its root, a node's children and a
// list's items. The dynamic form reads its nodes; the packed one its bytes.
struct DynamicForm {
    const OctreeIndex *t;
    typedef const OctreeNode *Node;
    typedef const OctreeList *List;

    Node Root() const { return &t->root; }
    // 0 empty, 1 node, 2 list.
    int Child(Node n, int i, Node *node, List *list) const
    {
        if (n->leafMask & (1u << i)) {
            *list = n->child[i].list;
            return *list ? 2 : 0;
        }
        *node = n->child[i].node;
        return *node ? 1 : 0;
    }
    uint32_t Count(List l) const { return l->count; }
    uint32_t Item(List l, uint32_t k) const { return ListItems(l)[k]; }
};

// Copying the bytes keeps the read valid at any alignment.
static inline uint32_t Get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

static inline uint16_t Get16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

static inline void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
static inline void Put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }

// Byte offsets of the header fields, used by both ReadHeader and QKOctreePack. Changing one makes
// blocks already stored unreadable.
enum {
    PACKED_LEAF = 0,
    PACKED_ITEMS = 4,
    PACKED_SHIFT = 6,
    PACKED_FLAGS = 7,
    PACKED_TABLE = 8,
    PACKED_CENTRE = 12,
    PACKED_SIZE = 24,
};

// Nodes are numbers and lists are offsets within the block, so a packed octree can be moved or
// written to a file as it is.
struct PackedForm {
    const uint8_t *base;
    uint32_t table;
    typedef uint32_t Node;  // node number
    typedef uint32_t List;  // byte offset of the list record

    explicit PackedForm(const void *packed) : base(static_cast<const uint8_t *>(packed)), table(Get32(base + PACKED_TABLE)) {}
    Node Root() const { return 0; }
    // A node record is a 4-byte mask and eight 2-byte child numbers. Zero can stand for empty
    // because the root, node 0, is no node's child and lists are numbered from 1; list 3 has its
    // record at table + 24.
    int Child(Node n, int i, Node *node, List *list) const
    {
        const uint8_t *record = base + QK_OCTREE_PACKED_HEADER + size_t(n) * QK_OCTREE_PACKED_NODE;
        const uint16_t child = Get16(record + 4 + 2 * i);
        if (!child) return 0;
        if (Get32(record) & (1u << i)) {
            *list = table + 8u * child;
            return 2;
        }
        *node = child;
        return 1;
    }
    uint32_t Count(List l) const { return Get32(base + l); }
    // The second word of a list record is the distance from that record, not from the block's
    // start, to its 16-bit items.
    uint32_t Item(List l, uint32_t k) const { return Get16(base + l + Get32(base + l + 4) + 2 * size_t(k)); }
};

// ------------------------------------------------------------- the query walk

template <typename T>
struct Collector {
    T *out;
    uint32_t capacity;
    uint32_t count;

    // False once the output is full.
    bool Add(uint32_t item)
    {
        // With room for two and the items 5, 5, 9, 7 arriving, the second 5 is skipped, 9 is
        // stored and 7 returns false. Testing the flag first means that a full output stops the
        // walk only for an item that is really new.
        if (sSeen[item]) return true;
        if (count == capacity) return false;
        sSeen[item] = 1;
        out[count++] = T(item);
        return true;
    }
    uint32_t Finish()
    {
        // Clears just the flags this query set, finding them through the output, so the cost
        // follows the answer and not the table. It must run after a full output too, or later
        // queries would miss those items.
        for (uint32_t k = 0; k < count; k++) sSeen[out[k]] = 0;
        return count;
    }
};

// test(cell, state, &childState) says whether the walk enters the cell;
// state is what the test carries down (the planes still to test). Returns
// false once the output is full.
template <typename Form, typename Test, typename T>
static bool WalkNode(const Form &form, typename Form::Node node, const Cell &cell, uint32_t state, const Test &test,
                     Collector<T> *out)
{
    // A test that answers for all eight children at once.
    uint32_t children = 0xffu;
    // This only saves work, as each child left in the mask is still tested below. Children may
    // leave too many bits set, but must not clear one whose cell would pass.
    if constexpr (requires { test.Children(cell); }) children = test.Children(cell);
    for (int i = 0; i < 8; i++) {
        if (!(children & (1u << i))) continue;
        typename Form::Node childNode{};
        typename Form::List list{};
        const int kind = form.Child(node, i, &childNode, &list);
        if (!kind) continue;
        const Cell child = ChildCell(cell, i);
        // Tests with nothing to carry down do not write the child's state, so it starts as a copy.
        uint32_t childState = state;
        if (!test(child, state, &childState)) continue;
        if (kind == 1) {
            if (!WalkNode(form, childNode, child, childState, test, out)) return false;
            continue;
        }
        const uint32_t n = form.Count(list);
        for (uint32_t k = 0; k < n; k++)
            if (!out->Add(form.Item(list, k))) return false;
    }
    return true;
}

// Returns the number of items written. A result equal to capacity can mean that more were there,
// since the walk stops at the first new item without room.
template <typename Form, typename Test, typename T>
static uint32_t Walk(const Form &form, const Cell &root, uint32_t itemCount, uint32_t state, const Test &test, T *out,
                     uint32_t capacity)
{
    Collector<T> collector{out, capacity, 0};
    // A tree whose items the seen-flag table cannot hold answers nothing.
    if (itemCount > sSeenCount || !capacity) return 0;
    uint32_t rootState = state;
    // A query clear of the whole cube ends here, and planes that the root lies wholly inside are
    // already dropped for its children.
    if (test(root, state, &rootState)) WalkNode(form, form.Root(), root, rootState, test, &collector);
    return collector.Finish();
}

// ------------------------------------------------------------- query kinds

struct BoxTest {
    int64_t lo[3], hi[3];
    explicit BoxTest(const QKIBox *box)
        : lo{box->min.x, box->min.y, box->min.z}, hi{box->max.x, box->max.y, box->max.z} {}
    bool operator()(const Cell &cell, uint32_t, uint32_t *) const { return BoxMeetsCell(lo, hi, cell); }
    // The octants i whose ChildCell(cell, i) the box meets, as bits: per
    // axis the lower and the upper half, each tested once.
    uint32_t Children(const Cell &cell) const
    {
        const int64_t size = cell.size / 2;
        // Must match the offset ChildCell takes from its table, which for a power of two is half
        // the child's size.
        const int64_t offset = int32_t((1u << LowestBit(uint32_t(size))) / 2);
        // The octants whose bit a is clear, by axis.
        static constexpr uint32_t kLower[3] = {0x55u, 0x33u, 0x0fu};
        // Each axis can strike out four octants at once. For a cell of 64 at 0 and a box from 5 to
        // 9 in x, the lower half [-32, 0) is missed, so the even octants go and 0xaa is left for y
        // and z to reduce.
        uint32_t mask = 0xffu;
        for (int a = 0; a < 3; a++) {
            // Only the first coordinate is filled, whichever axis is being tested, so CellMin and
            // CellMax are asked for axis 0.
            const Cell lower{{cell.c[a] - offset, 0, 0}, size}, upper{{cell.c[a] + offset, 0, 0}, size};
            if (!(lo[a] < CellMax(lower, 0) && hi[a] >= CellMin(lower, 0))) mask &= ~kLower[a];
            if (!(lo[a] < CellMax(upper, 0) && hi[a] >= CellMin(upper, 0))) mask &= kLower[a];
        }
        return mask;
    }
};

struct PointTest {
    int64_t p[3];
    explicit PointTest(const float point[3]) : p{QKRoundToInt(point[0]), QKRoundToInt(point[1]), QKRoundToInt(point[2])} {}
    bool operator()(const Cell &cell, uint32_t, uint32_t *) const { return CellHoldsPoint(p, cell); }
};

// Planes with inward normals (inside n . p - d >= 0). Per plane the corner
// furthest inside is chosen once from the normal's signs: a cell whose best
// corner is not strictly inside is outside that plane; one whose opposite
// corner is inside too lies wholly inside it, and its subtree skips the plane.
struct FrustumTest {
    // The walk's state has one bit for each plane, hence the limit. Planes past it are ignored,
    // which can let extra items through but loses none.
    enum { MAX_PLANES = 32 };
    double n[MAX_PLANES][3];
    double d[MAX_PLANES];
    double sign[MAX_PLANES][3];
    uint32_t count = 0;

    void Add(float nx, float ny, float nz, float dd)
    {
        if (count == MAX_PLANES) return;
        n[count][0] = nx;
        n[count][1] = ny;
        n[count][2] = nz;
        d[count] = dd;
        // A component times its sign is its absolute value, so the reach worked out in the test is
        // half the cell times the sum of these.
        for (int a = 0; a < 3; a++) sign[count][a] = n[count][a] >= 0.0 ? 1.0 : -1.0;
        count++;
    }
    explicit FrustumTest(const ClipPlaneSet *set)
    {
        const int planes = set->count < 0 ? 0 : set->count > QK_CLIP_PLANE_MAX ? QK_CLIP_PLANE_MAX : set->count;
        for (int i = 0; i < planes; i++) Add(set->planes[i].nx, set->planes[i].ny, set->planes[i].nz, set->planes[i].d);
    }
    explicit FrustumTest(const ViewVolume *volume)
    {
        for (int i = 0; i < volume->faceCount; i++)
            Add(volume->faces[i].nx, volume->faces[i].ny, volume->faces[i].nz, volume->faces[i].d);
    }
    // Shifting a 32-bit value by 32 is undefined, so the full set is a case of its own; six planes
    // give 0x3f.
    uint32_t AllPlanes() const { return count == 32 ? ~0u : (1u << count) - 1; }
    // The planes argument holds those no ancestor has settled. With normal (1, 0, 0) and d = 10, a
    // cell of 32 at x = -10 gives -20 + 16 = -4 and is rejected. One at x = 30 gives 20 - 16 = 4,
    // so its subtree no longer tests that plane.
    bool operator()(const Cell &cell, uint32_t planes, uint32_t *inside) const
    {
        const double half = double(cell.size / 2);
        const double c[3] = {double(cell.c[0]), double(cell.c[1]), double(cell.c[2])};
        uint32_t left = planes;
        for (uint32_t i = 0; i < count; i++) {
            if (!(planes & (1u << i))) continue;
            const double centre = n[i][0] * c[0] + n[i][1] * c[1] + n[i][2] * c[2] - d[i];
            const double reach = half * (n[i][0] * sign[i][0] + n[i][1] * sign[i][1] + n[i][2] * sign[i][2]);
            if (centre + reach <= 0.0) return false;
            if (centre - reach >= 0.0) left &= ~(1u << i);
        }
        *inside = left;
        return true;
    }
};

// The segment in the tree's shifted space (relative to the cube centre,
// shifted right by the tree's shift), clipped Cohen-Sutherland style against
// each closed cell box.
struct SegmentTest {
    double a[3], b[3], d[3];
    int64_t centre[3];
    int shift;

    SegmentTest(const int32_t start[3], const int32_t end[3], const int32_t treeCentre[3], int treeShift)
        : centre{treeCentre[0], treeCentre[1], treeCentre[2]}, shift(treeShift)
    {
        for (int k = 0; k < 3; k++) {
            // The difference is taken in 64 bits because distant ends could overflow 32. The shift
            // rounds down, which keeps an end that lies inside a cell within that cell's shifted
            // bounds.
            a[k] = double((int64_t(start[k]) - centre[k]) >> shift);
            b[k] = double((int64_t(end[k]) - centre[k]) >> shift);
            d[k] = b[k] - a[k];
        }
    }
    // Two bits per axis, the lower for below and the upper for above: a point past the upper y
    // face gets 2 << 2 = 8. Zero means inside the box or on its surface.
    static uint32_t Code(const double p[3], const double lo[3], const double hi[3])
    {
        uint32_t code = 0;
        for (int k = 0; k < 3; k++) {
            if (p[k] < lo[k]) code |= 1u << (2 * k);
            else if (p[k] > hi[k]) code |= 2u << (2 * k);
        }
        return code;
    }
    bool operator()(const Cell &cell, uint32_t, uint32_t *) const
    {
        double lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            // Cell edges lie a whole number of leaves from the cube's centre, so the shift loses
            // nothing here; only the segment's ends are rounded.
            lo[k] = double((CellMin(cell, k) - centre[k]) >> shift);
            hi[k] = double((CellMax(cell, k) - centre[k]) >> shift);
        }
        double p[3] = {a[0], a[1], a[2]};
        uint32_t cp = Code(p, lo, hi);
        const uint32_t cq = Code(b, lo, hi);
        // A bit common to both codes means both ends lie beyond the same face, a miss; a code of 0
        // means that end is inside. For a box from 0 to 8, a start of (-4, 4, 4) and an end of
        // (12, 4, 4) have codes 1 and 2. Then t = 4 / 16, the start moves to (0, 4, 4), and the
        // next round accepts.
        for (int round = 0; round < 12; round++) {
            if (cp & cq) return false;
            if (!cp || !cq) return true;
            // Move the start onto a face it lies beyond; the end is not
            // beyond that face, so the segment is not parallel to it.
            int axis = 0;
            while (!(cp & (3u << (2 * axis)))) axis++;
            const double face = cp & (1u << (2 * axis)) ? lo[axis] : hi[axis];
            const double t = (face - p[axis]) / d[axis];
            // The clipped axis takes the face's value exactly, since a computed one could fall
            // just short and raise the same bit again.
            for (int k = 0; k < 3; k++) p[k] = k == axis ? face : p[k] + t * d[k];
            cp = Code(p, lo, hi);
        }
        // If the rounds run out undecided, the cell is entered: a doubtful cell yields extra items
        // and not missing ones.
        return true;
    }
};

// ------------------------------------------------------------- dynamic queries

static Cell DynamicRoot(const OctreeIndex *t) { return RootCell(t->centre, t->size); }

// The answer is by leaf, as in the other queries: an item is returned when a leaf that lists it
// meets the box, even if the item itself does not. Callers that need an exact answer must test the
// items.
uint32_t QKOctreeQueryBox(const OctreeIndex *t, const QKIBox *box, uint32_t *out, uint32_t capacity)
{
    return Walk(DynamicForm{t}, DynamicRoot(t), t->itemCount, 0, BoxTest(box), out, capacity);
}

uint32_t QKOctreeQueryFrustum(const OctreeIndex *t, const ClipPlaneSet *planes, uint32_t *out, uint32_t capacity)
{
    const FrustumTest test(planes);
    return Walk(DynamicForm{t}, DynamicRoot(t), t->itemCount, test.AllPlanes(), test, out, capacity);
}

uint32_t QKOctreeQueryFrustum(const OctreeIndex *t, const ViewVolume *volume, uint32_t *out, uint32_t capacity)
{
    const FrustumTest test(volume);
    return Walk(DynamicForm{t}, DynamicRoot(t), t->itemCount, test.AllPlanes(), test, out, capacity);
}

// Takes no radius: it returns the items of the one leaf that holds the point. Any reach has to be
// put in at insertion, as the margin of QKOctreeInsertTriangle does.
uint32_t QKOctreeQuerySphere(const OctreeIndex *t, const float point[3], uint32_t *out, uint32_t capacity)
{
    return Walk(DynamicForm{t}, DynamicRoot(t), t->itemCount, 0, PointTest(point), out, capacity);
}

uint32_t QKOctreeQuerySegment(const OctreeIndex *t, const int32_t start[3], const int32_t end[3], uint32_t *out,
                              uint32_t capacity)
{
    return Walk(DynamicForm{t}, DynamicRoot(t), t->itemCount, 0, SegmentTest(start, end, t->centre, t->shift), out,
                capacity);
}

// ------------------------------------------------------------- packed form

struct PackedHeader {
    int32_t leaf;
    uint32_t itemCount;
    uint32_t shift;
    uint32_t flags;
    uint32_t table;
    int32_t centre[3];
    int32_t size;
};

// Checks nothing, so the 28 bytes of fields must be present; QKOctreePackedCheck tests the size
// before it calls this.
static PackedHeader ReadHeader(const void *packed)
{
    const uint8_t *p = static_cast<const uint8_t *>(packed);
    PackedHeader h;
    h.leaf = int32_t(Get32(p + PACKED_LEAF));
    h.itemCount = Get16(p + PACKED_ITEMS);
    h.shift = p[PACKED_SHIFT];
    h.flags = p[PACKED_FLAGS];
    h.table = Get32(p + PACKED_TABLE);
    for (int k = 0; k < 3; k++) h.centre[k] = int32_t(Get32(p + PACKED_CENTRE + 4 * k));
    h.size = int32_t(Get32(p + PACKED_SIZE));
    return h;
}

// The 36 is the 28 bytes of header fields plus the 8 of list record 0, which no list uses. One
// node and one list of 3 items, counted as 4, take 36 + 20 + 8 + 8 = 72 bytes.
static uint64_t PackedBytes(uint64_t nodes, uint64_t lists, uint64_t items)
{
    return (36 + 20 * nodes + 8 * lists + 2 * items + 3) & ~uint64_t(3);
}

struct PackCounts {
    uint64_t nodes, lists, items;
};

// Must count just what PackWriter writes, as the block is sized from it: empty lists are left out
// and an odd list is rounded up, so 3 items take 4 places.
static void CountNode(const OctreeNode *node, PackCounts *counts)
{
    counts->nodes++;
    for (int i = 0; i < 8; i++) {
        if (node->leafMask & (1u << i)) {
            const OctreeList *list = node->child[i].list;
            if (list && list->count) {
                counts->lists++;
                counts->items += (uint64_t(list->count) + 1) & ~uint64_t(1);
            }
        } else if (node->child[i].node) {
            CountNode(node->child[i].node, counts);
        }
    }
}

struct PackWriter {
    uint8_t *base;
    uint32_t table;
    uint32_t nextNode;
    uint32_t nextList;
    uint32_t itemCursor;

    uint32_t Write(const OctreeNode *node)
    {
        // Taking the number before any child is written gives the pre-order numbering that
        // QKOctreePackedCheck requires.
        const uint32_t number = nextNode++;
        uint8_t *record = base + QK_OCTREE_PACKED_HEADER + size_t(number) * QK_OCTREE_PACKED_NODE;
        uint32_t mask = node->leafMask & 0xff;
        for (int i = 0; i < 8; i++) {
            uint32_t child = 0;
            if (node->leafMask & (1u << i)) {
                const OctreeList *list = node->child[i].list;
                if (list && list->count) {
                    // Counting up first leaves list 0 unused, which keeps 0 free to mean an empty
                    // child.
                    child = ++nextList;
                    const uint32_t at = table + 8 * child;
                    Put32(base + at, list->count);
                    // In a tree with a single list the record is at table + 8 and the items begin
                    // at table + 16, so 8 is stored.
                    Put32(base + at + 4, itemCursor - at);
                    for (uint32_t k = 0; k < list->count; k++)
                        Put16(base + itemCursor + 2 * k, uint16_t(ListItems(list)[k]));
                    itemCursor += 2 * ((list->count + 1) & ~1u);
                } else {
                    mask &= ~(1u << i);
                }
            } else if (node->child[i].node) {
                child = Write(node->child[i].node);
            }
            Put16(record + 4 + 2 * i, uint16_t(child));
        }
        Put32(record, mask);
        return number;
    }
};

// Prunes the tree as a side effect but otherwise leaves it usable and owned as before; the caller
// also owns the new handle. QK_MEMORY_NONE means that the tree is too large for the packed form or
// that the allocation failed.
QKMemoryHandle QKOctreePack(OctreeIndex *t)
{
    QKOctreePrune(t);
    if (t->itemCount > QK_OCTREE_PACKED_ITEMS) {
        QKDebugPrint("QKOctree: Cannot pack item indices up to %u in 16 bits.", t->itemCount - 1);
        return QK_MEMORY_NONE;
    }
    PackCounts counts{0, 0, 0};
    CountNode(&t->root, &counts);
    // Child numbers are stored in 16 bits, so both counts are limited before PackWriter narrows
    // them.
    if (counts.nodes > QK_OCTREE_PACKED_MAX || counts.lists > QK_OCTREE_PACKED_MAX) return QK_MEMORY_NONE;
    const uint64_t bytes = PackedBytes(counts.nodes, counts.lists, counts.items);
    if (bytes > 0x7fffffffu) return QK_MEMORY_NONE;

    QKMemoryHandle handle = QKMemoryAlloc(uint32_t(bytes), QK_MEMORY_ZERO);
    if (handle == QK_MEMORY_NONE) return QK_MEMORY_NONE;
    uint8_t *base = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    const uint32_t table = uint32_t(QK_OCTREE_PACKED_HEADER + QK_OCTREE_PACKED_NODE * counts.nodes);
    Put32(base + PACKED_LEAF, uint32_t(t->leafSize));
    Put16(base + PACKED_ITEMS, uint16_t(t->itemCount));
    base[PACKED_SHIFT] = uint8_t(t->shift);
    base[PACKED_FLAGS] = QK_OCTREE_PACKED_FLAG;
    Put32(base + PACKED_TABLE, table);
    for (int k = 0; k < 3; k++) Put32(base + PACKED_CENTRE + 4 * k, uint32_t(t->centre[k]));
    Put32(base + PACKED_SIZE, uint32_t(t->size));
    // The items begin behind the records of all the lists and the unused record 0, hence the + 1.
    PackWriter writer{base, table, 0, 0, uint32_t(table + 8 * (counts.lists + 1))};
    writer.Write(&t->root);
    return handle;
}

static Cell PackedRoot(const PackedHeader &h) { return RootCell(h.centre, h.size); }

uint32_t QKOctreePackedQueryBox(const void *packed, const QKIBox *box, uint16_t *out, uint32_t capacity)
{
    const PackedHeader h = ReadHeader(packed);
    return Walk(PackedForm(packed), PackedRoot(h), h.itemCount, 0, BoxTest(box), out, capacity);
}

// Rounds down for negative a as well, given a positive b: -1 over 32 gives -(32 / 32) = -1. Plain
// division would give 0 and merge the cells on either side of the cube's corner.
static int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Gives the range of leaves the box spans, as a low and high index per axis counted from the
// cube's lowest corner. With a cube of 1024 at 0 and leaves of 32, x from 0 to 40 gives 16 and 17.
// Indices outside the cube are not clamped. Two boxes with the same six numbers get the same
// answer from QKOctreePackedQueryBox for the same tree and capacity, as long as the epoch has not
// changed.
void QKOctreePackedBoxCells(const void *packed, const QKIBox *box, int64_t cells[6])
{
    const PackedHeader h = ReadHeader(packed);
    const int64_t leaf = h.leaf > 0 ? h.leaf : 1;
    const int32_t lo[3] = {box->min.x, box->min.y, box->min.z}, hi[3] = {box->max.x, box->max.y, box->max.z};
    for (int a = 0; a < 3; a++) {
        const int64_t corner = int64_t(h.centre[a]) - int64_t(h.size) / 2;
        cells[2 * a] = FloorDiv(int64_t(lo[a]) - corner, leaf);
        cells[2 * a + 1] = FloorDiv(int64_t(hi[a]) - corner, leaf);
    }
}

uint32_t QKOctreeQueryEpoch() { return sQueryEpoch; }

uint32_t QKOctreePackedQueryFrustum(const void *packed, const ClipPlaneSet *planes, uint16_t *out, uint32_t capacity)
{
    const PackedHeader h = ReadHeader(packed);
    const FrustumTest test(planes);
    return Walk(PackedForm(packed), PackedRoot(h), h.itemCount, test.AllPlanes(), test, out, capacity);
}

uint32_t QKOctreePackedQueryFrustum(const void *packed, const ViewVolume *volume, uint16_t *out, uint32_t capacity)
{
    const PackedHeader h = ReadHeader(packed);
    const FrustumTest test(volume);
    return Walk(PackedForm(packed), PackedRoot(h), h.itemCount, test.AllPlanes(), test, out, capacity);
}

uint32_t QKOctreePackedQuerySegment(const void *packed, const int32_t start[3], const int32_t end[3], uint16_t *out,
                                    uint32_t capacity)
{
    const PackedHeader h = ReadHeader(packed);
    return Walk(PackedForm(packed), PackedRoot(h), h.itemCount, 0, SegmentTest(start, end, h.centre, int(h.shift)), out,
                capacity);
}

uint32_t QKOctreePackedQueryPoint(const void *packed, const float point[3], uint16_t *out, uint32_t capacity)
{
    const PackedHeader h = ReadHeader(packed);
    return Walk(PackedForm(packed), PackedRoot(h), h.itemCount, 0, PointTest(point), out, capacity);
}

// Finds the length from the contents, as the header does not store it: nodes from the table's
// offset, lists from the nodes, items from the list records. It reads without bounds and expects
// lists numbered without gaps, so the block must come from QKOctreePack or have passed
// QKOctreePackedCheck.
uint32_t QKOctreePackedSize(const void *packed)
{
    const uint8_t *p = static_cast<const uint8_t *>(packed);
    const PackedHeader h = ReadHeader(packed);
    const uint32_t nodes = (h.table - QK_OCTREE_PACKED_HEADER) / QK_OCTREE_PACKED_NODE;
    uint32_t lists = 0;
    for (uint32_t n = 0; n < nodes; n++) {
        const uint8_t *record = p + QK_OCTREE_PACKED_HEADER + size_t(n) * QK_OCTREE_PACKED_NODE;
        const uint32_t mask = Get32(record);
        for (int i = 0; i < 8; i++)
            if ((mask & (1u << i)) && Get16(record + 4 + 2 * i)) lists++;
    }
    uint64_t items = 0;
    for (uint32_t l = 1; l <= lists; l++) items += (uint64_t(Get32(p + h.table + 8 * l)) + 1) & ~uint64_t(1);
    return uint32_t(PackedBytes(nodes, lists, items));
}

// ------------------------------------------------------------- checking a packed octree from a file

static bool Refuse(const char *fileName, const char *field, uint64_t value)
{
    QKDebugPrint("QKOctree: \"%s\": bad packed octree: %s (%llu).", fileName, field, (unsigned long long)value);
    return false;
}

static inline bool PowerOfTwo(int64_t v) { return v > 0 && !(v & (v - 1)); }

// The order of the tests matters, since each read relies on limits that earlier ones set: size
// before header, table offset before nodes, list count before list records, and each list's end
// before its items.
bool QKOctreePackedCheck(const void *packed, uint32_t size, const char *fileName)
{
    const uint8_t *p = static_cast<const uint8_t *>(packed);
    const uint64_t minimum = QK_OCTREE_PACKED_HEADER + QK_OCTREE_PACKED_NODE + 8;
    if (!packed || size < minimum) return Refuse(fileName, "size", size);
    const PackedHeader h = ReadHeader(packed);
    if (!(h.flags & QK_OCTREE_PACKED_FLAG)) return Refuse(fileName, "flags", h.flags);
    if (!PowerOfTwo(h.size) || h.size < 4 || h.size > (int64_t(1) << (QK_OCTREE_LEVELS - 1)))
        return Refuse(fileName, "cube size", uint32_t(h.size));
    if (!PowerOfTwo(h.leaf) || h.leaf < 2 || h.leaf > h.size / 2) return Refuse(fileName, "leaf size", uint32_t(h.leaf));
    const int shift = LowestBit(uint32_t(h.leaf)) - 3;
    if (h.shift != uint32_t(shift < 0 ? 0 : shift)) return Refuse(fileName, "shift", h.shift);
    // This depends on the flag table as it is now. Walk compares again, so a smaller table set
    // later makes the octree answer nothing.
    if (h.itemCount > sSeenCount) return Refuse(fileName, "item count", h.itemCount);
    // The list table begins where the node records end, so a table inside the block puts all the
    // node records inside it too. The 8 bytes are for list record 0.
    if (h.table < QK_OCTREE_PACKED_HEADER + QK_OCTREE_PACKED_NODE ||
        (h.table - QK_OCTREE_PACKED_HEADER) % QK_OCTREE_PACKED_NODE || uint64_t(h.table) + 8 > size)
        return Refuse(fileName, "list table offset", h.table);
    const uint32_t nodes = (h.table - QK_OCTREE_PACKED_HEADER) / QK_OCTREE_PACKED_NODE;
    if (nodes > QK_OCTREE_PACKED_MAX) return Refuse(fileName, "node count", nodes);

    // The nodes must form one tree numbered in pre-order, nodes above the
    // leaf level, lists only at it, numbered in the order met.
    struct Frame {
        uint32_t node;
        int64_t cellSize;
        int next;
    };
    // Cells halve from at most 2^30 down to twice the leaf size, and no frame is added below that,
    // so the depth stays within the array.
    Frame stack[QK_OCTREE_LEVELS + 1];
    int depth = 0;
    stack[0] = Frame{0, h.size, 0};
    uint32_t nextNode = 1, lists = 0;
    while (depth >= 0) {
        Frame &f = stack[depth];
        if (f.next == 8) {
            depth--;
            continue;
        }
        const int i = f.next++;
        const uint8_t *record = p + QK_OCTREE_PACKED_HEADER + size_t(f.node) * QK_OCTREE_PACKED_NODE;
        const uint32_t mask = Get32(record);
        if (mask & ~0xffu) return Refuse(fileName, "leaf mask of node", f.node);
        const uint32_t child = Get16(record + 4 + 2 * i);
        if (!child) continue;
        const bool leafLevel = f.cellSize == 2 * int64_t(h.leaf);
        const bool isList = mask & (1u << i);
        // Requiring lists at the leaf level and nodes above it is also what stops the descent and
        // so bounds the stack.
        if (isList != leafLevel) return Refuse(fileName, "leaf mask of node", f.node);
        if (isList) {
            if (child != lists + 1) return Refuse(fileName, "list number in node", f.node);
            lists++;
            continue;
        }
        // Numbers that rise by one as they are met rule out loops and shared nodes, and staying
        // below the node count keeps the next record in front of the list table.
        if (child != nextNode || child >= nodes) return Refuse(fileName, "child number in node", f.node);
        nextNode++;
        stack[++depth] = Frame{child, f.cellSize / 2, 0};
    }
    // Refuses records that no path from the root reaches.
    if (nextNode != nodes) return Refuse(fileName, "node count", nodes);

    const uint64_t tableEnd = uint64_t(h.table) + 8 * (uint64_t(lists) + 1);
    if (tableEnd > size) return Refuse(fileName, "list count", lists);
    uint64_t cursor = tableEnd;
    for (uint32_t l = 1; l <= lists; l++) {
        const uint64_t at = uint64_t(h.table) + 8 * l;
        const uint32_t count = Get32(p + at), offset = Get32(p + at + 4);
        // Items must follow one another in list order, without gaps or overlaps. The sum is made
        // in 64 bits so that a huge offset cannot wrap round to the expected place.
        if (at + offset != cursor) return Refuse(fileName, "item offset of list", l);
        const uint64_t end = cursor + 2 * ((uint64_t(count) + 1) & ~uint64_t(1));
        if (end > size) return Refuse(fileName, "item count of list", l);
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t item = Get16(p + cursor + 2 * k);
            // Indices below the item count, which is itself within the flag table, are what allows
            // Collector to do without a bounds test.
            if (item >= h.itemCount) return Refuse(fileName, "item of list", l);
        }
        cursor = end;
    }
    // Extra bytes after the octree are accepted; QKOctreePackedSize tells how many it really uses.
    if (((cursor + 3) & ~uint64_t(3)) > size) return Refuse(fileName, "size", size);
    return true;
}
