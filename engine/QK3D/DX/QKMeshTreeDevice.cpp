// The mesh tree's device table, node bounds, collision polygons, the
// collision rebuild and the merge.
#include "engine/QK3D/DX/QKMeshTreeDevice.h"

#include "engine/QK3D/QKOctree.h"
#include "engine/QKDebug.h"

#include <cstring>
#include <vector>

// ---- device table

static uint32_t MeshFlags(const MeshTreeNode *node, uint32_t n)
{
    // A node without a mesh n reads as having no flags, so callers need no separate null test.
    const Mesh *m = QKMeshTreeGetMesh(node, n);
    return m ? m->flags : 0;
}
static uint32_t One() { return 1; }

// The entries are positional: their order has to follow the members of MeshTreeDeviceTable. The {}
// and nullptr entries leave their members empty.
static const MeshTreeDeviceTable sTable = {
    {},
    QKMeshSetListFlags,
    MeshFlags,
    QKMeshTreeNodeBound,
    QKMeshTreeGetMeshBound,
    nullptr,
    QKMeshDropDevice,
    {},
    QKMeshTreeItemCorners,
    QKMeshTreeCornerTexCoords,
    QKMeshTreeRebuild,
    QKMeshRelocate,
    QKMeshUnrelocate,
    One,
};

const MeshTreeDeviceTable *gQKMeshTreeDevice;

// Points the tree at the table above. Until this has run, gQKMeshTreeDevice is null, so it has to
// come before anything that calls through the table.
void QKMeshTreeInstallDevice() { gQKMeshTreeDevice = &sTable; }

// ---- node bound

void QKMeshTreeNodeBound(MeshTreeNode *node)
{
    for (uint32_t i = 0; i < uint32_t(node->meshCount); i++) {
        Mesh *m = QKMeshTreeGetMesh(node, i);
        // The first mesh starts the bound and each later one extends it through QK_BOUND_CONTINUE.
        // A mesh without positions is passed with a count of 0.
        QKBoundFromPoints(&node->bound, QKMeshPositions(m), QKMeshPositions(m) ? m->positionCount : 0,
                          i == 0 ? 3u : 3u | QK_BOUND_CONTINUE);
    }
    // The children's bounds are merged as they stand, not computed here, so a caller has to bring
    // the children up to date before their instance node.
    if (node->flags & QK_MESHTREE_NODE_INSTANCE)
        for (MeshTreeNode *c = QKMeshTreeNodeChild(node); c; c = QKMeshTreeNodeSibling(c)) QKBoundMerge(&node->bound, &c->bound);
}

// ---- corners

bool QKMeshTreeCornerRecords(const MeshTreeNode *node, const MeshTreeItem *item, const uint8_t *out[3])
{
    // The item's mesh field packs two things: the mesh index under QK_MESHTREE_ITEM_MESH and, for
    // indexed strips, the QK_MESHTREE_ITEM_REVERSED bit. The index has to be masked out before the
    // lookup.
    Mesh *mesh = QKMeshTreeGetMesh(node, item->mesh & QK_MESHTREE_ITEM_MESH);
    if (!mesh) return false;
    const MeshGroup &g = *QKMeshTreeItemPrimGroup(item);
    // Used as the byte stride from one vertex record to the next, whatever the helper's name
    // suggests.
    const size_t s = QKMeshIndexSize(mesh);
    const uint8_t *v = QKMeshGetVertices(mesh);
    const uint16_t *ix = QKMeshIndices(mesh);
    const size_t t = item->triangle, f = g.first;
    const uint32_t prim = g.flags & QK_MESH_PRIM_MASK;
    // In a group without indices, first counts vertex records; in an indexed one it counts entries
    // of the index array. The two halves of this function therefore use f differently.
    if (!(g.flags & QK_MESH_GROUP_INDEXED)) {
        if (prim == QK_MESH_PRIM_TRIANGLE_LIST) {
            // Triangle 2 of a list starting at record 6 takes records 12, 13 and 14.
            out[0] = v + (3 * t + f) * s, out[1] = out[0] + s, out[2] = out[1] + s;
        } else if (prim == QK_MESH_PRIM_TRIANGLE_STRIP) {
            // Every second triangle of a strip has the opposite winding, so its first two corners
            // are swapped to keep all triangles facing one way. From first 0, triangle 0 takes
            // records 0, 1, 2 and triangle 1 takes 2, 1, 3.
            if (t % 2 == 0)
                out[0] = v + (f + t) * s, out[1] = out[0] + s, out[2] = out[0] + 2 * s;
            else
                out[0] = v + (f + t) * s + s, out[1] = v + (f + t) * s, out[2] = out[0] + s;
        } else if (prim == QK_MESH_PRIM_TRIANGLE_FAN) {
            // All triangles of a fan share its first record: triangle 2 takes records f, f + 3 and
            // f + 4.
            out[0] = v + f * s, out[1] = out[0] + (t + 1) * s, out[2] = out[1] + s;
        } else {
            return false;
        }
        return true;
    }
    if (prim == QK_MESH_PRIM_TRIANGLE_LIST) {
        for (int k = 0; k < 3; k++) out[k] = v + ix[3 * t + f + size_t(k)] * s;
    } else if (prim == QK_MESH_PRIM_TRIANGLE_STRIP) {
        // The winding comes from the item's flag, not from whether t is odd; ItemsOf settled it
        // when the item was made. t is the position in the strip, counting the degenerate
        // triangles that have no item. With f = 10 and t = 4, a reversed triangle reads index
        // entries 16, 15, 14.
        const bool reversed = (item->mesh & QK_MESHTREE_ITEM_REVERSED) != 0;
        for (int k = 0; k < 3; k++) out[k] = v + ix[f + t + size_t(reversed ? 2 - k : k)] * s;
    } else {
        return false;  // indexed fans have no corners
    }
    return true;
}

bool QKMeshTreeItemCorners(const MeshTreeNode *node, const MeshTreeItem *item, const QKVector *out[3])
{
    const uint8_t *r[3];
    // On failure out is left as it was, so callers that hand it on have to clear it themselves.
    if (!QKMeshTreeCornerRecords(node, item, r)) return false;
    QKVector *p = QKMeshPositions(QKMeshTreeGetMesh(node, item->mesh & QK_MESHTREE_ITEM_MESH));
    for (int k = 0; k < 3; k++) {
        uint16_t position;
        // A vertex record begins with a 16-bit index into the mesh's position array. Copying the
        // bytes avoids any demand on the record's alignment.
        std::memcpy(&position, r[k], 2);
        out[k] = &p[position];
    }
    return true;
}

// ---- items and ids

MeshTreeItem *QKMeshTreeItemOf(const MeshTreeHeader *tree, uint32_t id, MeshTreeNode **node)
{
    // A polygon id holds the item index in bits 0 to 15, a node index in bits 16 to 27 and a tree
    // group in bits 28 to 31. A non-zero node index selects that node's own group; zero selects
    // the tree's group. So 0x20000005 is item 5 of tree group 2, and 0x00030005 is item 5 of node
    // 3.
    const uint32_t nodeIndex = (id >> 16) & 0xfff, index = id & 0xffff;
    const MeshTreeGroup *group;
    if (nodeIndex) {
        MeshTreeNode *owner = QKMeshTreeNodeAt(tree, nodeIndex);
        group = owner ? QKMeshTreeNodeGroup(owner) : nullptr;
    } else {
        group = QKMeshTreeGroup(tree, id >> 28);
    }
    // *node is written only once the index has passed this test; a caller may read it only when an
    // item is returned.
    if (!group || index >= group->count) return nullptr;
    MeshTreeItem *item = QKMeshTreeGroupItems(group) + index;
    *node = QKMeshTreeNodeAt(tree, item->node);
    // The node returned is the one the item names, which gives the mesh for its corners. An item
    // naming a node outside the table counts as not found.
    return *node ? item : nullptr;
}

namespace {
// The cached record of each item, by the item's address. Every collision
// query looks up each candidate here: open addressing with linear probing,
// at most half full, erased by shifting the probe run back.
class ItemRecords {
public:
    CollisionCacheRecord *Find(const MeshTreeItem *item) const
    {
        // Before the first Set the table has no slots at all, so probing would read past an empty
        // vector.
        if (mCount == 0) return nullptr;
        for (uint32_t i = Home(item);; i = (i + 1) & mMask) {
            const Slot &s = mSlots[i];
            if (s.item == item) return s.record;
            // An empty slot ends the search. At least half the slots are empty, so the loop ends
            // even for an item that is not in the table.
            if (!s.item) return nullptr;
        }
    }
    void Set(const MeshTreeItem *item, CollisionCacheRecord *record)
    {
        // Growing comes before the probe, which keeps an empty slot for the loop below to stop at
        // and keeps i valid for the table it indexes.
        if (2 * (mCount + 1) > mSlots.size()) Grow();
        uint32_t i = Home(item);
        while (mSlots[i].item && mSlots[i].item != item) i = (i + 1) & mMask;
        // Setting an item again replaces its record without raising the count. Both the record
        // that loses the item and the one that gains it are reported to the cache, since kept box
        // answers rely on record versions to notice such changes.
        if (!mSlots[i].item) mCount++;
        else if (mSlots[i].record) QKCollideCacheChanged(mSlots[i].record);
        if (record) QKCollideCacheChanged(record);
        mSlots[i] = {item, record};
    }
    void Erase(const MeshTreeItem *item)
    {
        if (mCount == 0) return;
        uint32_t i = Home(item);
        while (mSlots[i].item != item) {
            if (!mSlots[i].item) return;
            i = (i + 1) & mMask;
        }
        mCount--;
        if (mSlots[i].record) QKCollideCacheChanged(mSlots[i].record);
        // Each later entry of the run whose home does not lie in (hole, it]
        // moves into the hole.
        for (uint32_t hole = i, j = (i + 1) & mMask;; j = (j + 1) & mMask) {
            if (!mSlots[j].item) {
                // No deleted marker is left behind: the run has been closed up, so emptying the
                // last hole cannot cut off an entry that Find still has to reach.
                mSlots[hole] = {};
                return;
            }
            const uint32_t home = Home(mSlots[j].item);
            // Compares how far the entry sits from its home with how far it sits from the hole;
            // the mask makes this hold across the table's end. With the hole at 5 and an entry at
            // 7, home 5 gives 2 >= 2 and it moves, while home 6 gives 1 >= 2 and it stays, because
            // moving it would put it before its home.
            if (((j - home) & mMask) >= ((j - hole) & mMask)) {
                mSlots[hole] = mSlots[j];
                hole = j;
            }
        }
    }

private:
    // A null item marks an empty slot. A slot in use may still hold a null record.
    struct Slot {
        const MeshTreeItem *item;
        CollisionCacheRecord *record;
    };
    uint32_t Home(const MeshTreeItem *item) const
    {
        // Items lie 16 bytes apart, so the low four address bits tell them little and are dropped.
        // The multiplication spreads the rest, and the slot is taken from the upper half of the
        // product, where the bits are mixed best.
        const uint64_t k = uint64_t(reinterpret_cast<uintptr_t>(item) >> 4) * 0x9e3779b97f4a7c15ull;
        return uint32_t(k >> 32) & mMask;
    }
    void Grow()
    {
        // The mask is the size less one, so the size has to be a power of two; that holds only
        // while QKCOLLIDE_CACHE_RECORDS is one. After the swap, old holds the previous slots.
        std::vector<Slot> old(mSlots.empty() ? 2 * QKCOLLIDE_CACHE_RECORDS : 2 * mSlots.size());
        old.swap(mSlots);
        mMask = uint32_t(mSlots.size() - 1);
        mCount = 0;
        for (const Slot &s : old)
            if (s.item) {
                // A home depends on the mask, so each entry is placed afresh. Nothing is reported
                // to the cache, because no item changes its record.
                uint32_t i = Home(s.item);
                while (mSlots[i].item) i = (i + 1) & mMask;
                mSlots[i] = s;
                mCount++;
            }
    }
    std::vector<Slot> mSlots;
    uint32_t mMask = 0;
    uint32_t mCount = 0;
};
}  // namespace

// One table for the items of all trees, keyed by address. Items have to be taken out before their
// memory is freed or moved, or a new item at the same address would find the old one's record.
static ItemRecords sRecords;

// Drops the records of the tree's own groups and of the groups that nodes hold. It follows the
// tree's pointers, so it has to run while the tree is still relocated.
void QKMeshTreeForgetItems(const MeshTreeHeader *tree)
{
    const auto forget = [](const MeshTreeGroup *g) {
        const MeshTreeItem *items = QKMeshTreeGroupItems(g);
        for (uint32_t i = 0; i < g->count; i++) sRecords.Erase(items + i);
    };
    for (uint32_t i = 0; i < tree->groupCount; i++) forget(QKMeshTreeGroup(tree, i));
    for (uint32_t i = 0;; i++) {
        MeshTreeNode *n = QKMeshTreeNodeAt(tree, i);
        if (!n) break;
        if (const MeshTreeGroup *g = QKMeshTreeNodeGroup(n)) forget(g);
    }
}

// The item's record made the most recently used, none when it has none.
static CollisionCacheRecord *TouchPolygon(const MeshTreeItem *item)
{
    CollisionCacheRecord *r = sRecords.Find(item);
    if (r) QKCollideCacheTouch(r);
    return r;
}

static CollisionCacheRecord *MakePolygon(Model *model, MeshTreeItem *item, MeshTreeNode *node, uint32_t id)
{
    // An item that already has a record keeps it, and the id passed in is then not used.
    if (CollisionCacheRecord *r = TouchPolygon(item)) return r;
    const QKVector *corners[3];
    // The corners are found before a record is taken, so an item without corners costs the cache
    // nothing and gets no table entry.
    if (!QKMeshTreeItemCorners(node, item, corners)) return nullptr;
    Mesh *mesh = QKMeshTreeGetMesh(node, item->mesh & QK_MESHTREE_ITEM_MESH);
    CollisionCacheRecord *r = QKCollideCacheTake();
    sRecords.Set(item, r);
    QKCollideCacheFill(r, 3, corners, nullptr, 0.0f);
    r->owner = model;
    r->ownerIndex = id;
    if (mesh->flags & QK_MESH_TEXTURED) {
        r->surface = uint8_t(mesh->textureId);
    } else {
        // Without a texture there is nothing to test alpha against, so the flag is cleared along
        // with the surface.
        r->surface = QKCOLLIDE_NO_SURFACE;
        r->flags &= uint8_t(~QKPOLYGON_ALPHA_TEST);
    }
    r->library = uint8_t(mesh->library);
    return r;
}

// Gives null for an unusable model, an id that names no item, or an item without corners;
// otherwise the item's record, made now if it had none.
CollisionCacheRecord *QKMeshTreePolygon(Model *model, uint32_t id)
{
    if (!QKMeshTreeUsable(model)) return nullptr;
    MeshTreeNode *node;
    MeshTreeItem *item = QKMeshTreeItemOf(QKMeshTreeHeaderOf(model), id, &node);
    return item ? MakePolygon(model, item, node, id) : nullptr;
}

void QKMeshTreeReleasePolygon(Model *model, uint32_t id)
{
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeNode *node;
    // Only the link from item to record is removed. A later request for the same id makes a record
    // anew.
    if (MeshTreeItem *item = QKMeshTreeItemOf(QKMeshTreeHeaderOf(model), id, &node)) sRecords.Erase(item);
}

void QKMeshTreeCornerPositions(Model *model, uint32_t id, const QKVector *out[3])
{
    // Cleared first, so that each early return leaves three nulls instead of the caller's old
    // values.
    out[0] = out[1] = out[2] = nullptr;
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeNode *node;
    MeshTreeItem *item = QKMeshTreeItemOf(QKMeshTreeHeaderOf(model), id, &node);
    if (item && !QKMeshTreeItemCorners(node, item, out)) out[0] = out[1] = out[2] = nullptr;
}

void QKMeshTreeCornerTexCoords(Model *model, uint32_t id, const float *out[3])
{
    out[0] = out[1] = out[2] = nullptr;
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeNode *node;
    MeshTreeItem *item = QKMeshTreeItemOf(QKMeshTreeHeaderOf(model), id, &node);
    const uint8_t *r[3];
    // Only textured records carry u, v.
    if (!item || !(QKMeshTreeGetMesh(node, item->mesh & QK_MESHTREE_ITEM_MESH)->flags & QK_MESH_TEXTURED) ||
        !QKMeshTreeCornerRecords(node, item, r))
        return;
    // The texture coordinates start 4 bytes into the record; its first two bytes are the position
    // index.
    for (int k = 0; k < 3; k++) out[k] = reinterpret_cast<const float *>(r[k] + 4);
}

// ---- collection

static bool Overlaps(const QKIBox *q, const QKIBox *r)
{
    // The comparisons are strict, so boxes that only share a face do not overlap. A flat polygon
    // still counts when it lies inside: with x from 5 to 5 against a query from 4 to 6, both 4 < 5
    // and 6 > 5 hold.
    return q->min.x < r->max.x && q->max.x > r->min.x && q->min.y < r->max.y && q->max.y > r->min.y &&
           q->min.z < r->max.z && q->max.z > r->min.z;
}

// Scratch shared by the octree queries here. Each query overwrites it, so an answer has to be used
// up or copied before the next one. An entry is 16 bits wide, like the item index in a polygon id.
static uint16_t sCandidates[QK_MESHTREE_CANDIDATES];

// The record of item index of group g, touched, or made when it has none.
static CollisionCacheRecord *RecordOf(Model *model, MeshTreeHeader *tree, uint32_t g, MeshTreeItem *items,
                                      uint32_t index)
{
    MeshTreeItem *item = items + index;
    // Looking for a record first saves finding the node and forming the id in the common case. The
    // caller has already checked that index and the item's node are in range, as nothing here
    // does.
    CollisionCacheRecord *r = TouchPolygon(item);
    return r ? r : MakePolygon(model, item, QKMeshTreeNodeAt(tree, item->node), QKMeshTreeGroupPolygonId(g, index));
}

// Candidates of one group: its octree's answer, or every item.
template <typename Query, typename Take>
static uint32_t Collect(Model *model, Query query, Take take, CollisionCacheRecord **out, uint32_t capacity)
{
    if (!QKMeshTreeUsable(model)) return 0;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    // An item whose node lies past the node table has no polygon.
    const uint32_t nodes = QKMeshTreeNodeCount(tree);
    uint32_t n = 0;
    for (uint32_t g = 0; g < tree->groupCount && n < capacity; g++) {
        const MeshTreeGroup *group = QKMeshTreeGroup(tree, g);
        const void *octree = QKMeshTreeGroupOctree(group);
        // The query fills sCandidates and returns their count; without an octree, i itself is the
        // item index.
        const uint32_t count = octree ? query(octree) : group->count;
        MeshTreeItem *items = QKMeshTreeGroupItems(group);
        for (uint32_t i = 0; i < count && n < capacity; i++) {
            const uint32_t index = octree ? sCandidates[i] : i;
            if (index >= group->count || items[index].node >= nodes) continue;
            CollisionCacheRecord *r = RecordOf(model, tree, g, items, index);
            if (r && take(r)) out[n++] = r;
        }
    }
    return n;
}

namespace {
// A body asks for the polygons round it every step, and its box meets the
// same leaf cells of a group's octree for many steps: the octree's answer
// is kept by those cells, with each candidate's record, the record's version
// and its box as they were when the candidate was looked up. While every
// version holds, each item still has that record with that box, and the
// collection is answered from here: the same records touched in the same
// order, the same ones kept.
struct RecentBox {
    const Model *model;
    const void *octree;
    // A copy of the octree's first bytes. An address can be used again for another octree, so the
    // pointer alone does not identify one.
    uint8_t header[QK_OCTREE_PACKED_HEADER];
    int64_t cells[6];
    uint32_t octreeEpoch;
    uint64_t used;
    // valid: the key and the candidate list hold. resolved: record, version and box have also been
    // filled for every candidate. An answer starts valid but unresolved.
    bool valid, resolved;
    std::vector<uint16_t> index;                // candidates with a node, in the octree's order
    std::vector<CollisionCacheRecord *> record;  // none: the item makes no polygon
    std::vector<uint32_t> version;
    std::vector<QKIBox> box;

    bool Is(const Model *m, const void *o, const int64_t c[6]) const
    {
        return valid && model == m && octree == o && octreeEpoch == QKOctreeQueryEpoch() &&
               std::memcmp(cells, c, sizeof cells) == 0 && std::memcmp(header, o, sizeof header) == 0;
    }
    bool Current() const
    {
        if (!resolved) return false;
        // A candidate without a record has no version to compare and is passed over, so one such
        // item does not spoil the whole answer.
        for (size_t i = 0; i < record.size(); i++)
            if (record[i] && QKCollideCacheVersion(record[i]) != version[i]) return false;
        return true;
    }
};

// The number of sets has to be a power of two, since SetOf masks with it. Each set holds two
// answers, so two boxes that fall into one set can both stay.
constexpr uint32_t kRecentSets = 64;
RecentBox sRecentBoxes[kRecentSets][2];
uint64_t sRecentClock;

uint32_t SetOf(const void *octree, const int64_t cells[6])
{
    uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(octree));
    // Multiplying after each cell makes the order of the six count, so the same values in other
    // places give another hash.
    for (int k = 0; k < 6; k++) v = (v ^ uint64_t(cells[k])) * 0x9e3779b97f4a7c15ull;
    // The shift leaves the top six bits, 0 to 63, which matches the 64 sets; more sets would need
    // a smaller shift to be reached.
    return uint32_t(v >> 58) & (kRecentSets - 1);
}

// The kept answer for the box, made from the octree when there is none.
RecentBox &RecentAnswer(const Model *model, const MeshTreeGroup *group, const void *octree, const QKIBox *box,
                        uint32_t nodes)
{
    int64_t cells[6];
    QKOctreePackedBoxCells(octree, box, cells);
    RecentBox *set = sRecentBoxes[SetOf(octree, cells)];
    for (int w = 0; w < 2; w++)
        if (set[w].Is(model, octree, cells)) {
            set[w].used = ++sRecentClock;
            return set[w];
        }
    // An empty entry is taken first, otherwise the one used longest ago. With used at 7 and 9, the
    // first is replaced; with the first in use and the second empty, the second is taken.
    RecentBox &a = !set[0].valid || (set[1].valid && set[0].used < set[1].used) ? set[0] : set[1];
    a.model = model;
    a.octree = octree;
    std::memcpy(a.header, octree, sizeof a.header);
    std::memcpy(a.cells, cells, sizeof cells);
    a.octreeEpoch = QKOctreeQueryEpoch();
    a.used = ++sRecentClock;
    a.valid = true;
    // Only the candidate list is made here. The caller looks up the records and sets resolved when
    // it has been through them all.
    a.resolved = false;
    const uint32_t count = QKOctreePackedQueryBox(octree, box, sCandidates, QK_MESHTREE_CANDIDATES);
    const MeshTreeItem *items = QKMeshTreeGroupItems(group);
    a.index.clear();
    for (uint32_t i = 0; i < count; i++)
        if (sCandidates[i] < group->count && items[sCandidates[i]].node < nodes) a.index.push_back(sCandidates[i]);
    // The four lists run in parallel, so they are brought to one length here and the caller can
    // fill them by index.
    a.record.assign(a.index.size(), nullptr);
    a.version.assign(a.index.size(), 0);
    a.box.assign(a.index.size(), QKIBox{});
    return a;
}
}  // namespace

void QKMeshTreeForgetRecentBoxes()
{
    // Clearing valid is enough: Is refuses such an entry and RecentAnswer fills it first. The
    // lists keep their memory for the next use.
    for (auto &set : sRecentBoxes)
        for (RecentBox &a : set) a.valid = false;
}

uint32_t QKMeshTreeCollectInBox(Model *model, const QKIBox *box, uint32_t, CollisionCacheRecord **out,
                                uint32_t capacity)
{
    if (!QKMeshTreeUsable(model)) return 0;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    const uint32_t nodes = QKMeshTreeNodeCount(tree);
    uint32_t n = 0;
    for (uint32_t g = 0; g < tree->groupCount && n < capacity; g++) {
        const MeshTreeGroup *group = QKMeshTreeGroup(tree, g);
        MeshTreeItem *items = QKMeshTreeGroupItems(group);
        const void *octree = QKMeshTreeGroupOctree(group);
        // The kept answers are keyed by octree cells, so a group without an octree cannot use
        // them.
        if (!octree) {
            // Every item, looked up each time.
            for (uint32_t i = 0; i < group->count && n < capacity; i++) {
                if (items[i].node >= nodes) continue;
                CollisionCacheRecord *r = RecordOf(model, tree, g, items, i);
                if (r && Overlaps(box, &r->box)) out[n++] = r;
            }
            continue;
        }
        RecentBox &a = RecentAnswer(model, group, octree, box, nodes);
        const uint32_t count = uint32_t(a.index.size());
        if (a.Current()) {
            for (uint32_t i = 0; i < count && n < capacity; i++) {
                CollisionCacheRecord *r = a.record[i];
                if (!r) continue;
                // The touch comes before the overlap test, so candidates outside the box are kept
                // recent too, as they are when RecordOf looks them up.
                QKCollideCacheTouch(r);
                // The stored box can stand in for the record's own, because Current has just found
                // each version unchanged.
                if (Overlaps(box, &a.box[i])) out[n++] = r;
            }
            continue;
        }
        uint32_t i = 0;
        for (; i < count && n < capacity; i++) {
            CollisionCacheRecord *r = RecordOf(model, tree, g, items, a.index[i]);
            a.record[i] = r;
            // Taken right after the lookup, so the version and the box describe the same state of
            // the record.
            if (r) a.version[i] = QKCollideCacheVersion(r), a.box[i] = r->box;
            if (r && Overlaps(box, &r->box)) out[n++] = r;
        }
        // If out fills up first, the remaining candidates have no record yet, and the answer must
        // not count as complete. With 10 candidates and room for 4 hits, i may stop at 6; the next
        // call then looks them up again.
        a.resolved = i == count;
    }
    return n;
}

uint32_t QKMeshTreeCollectSegment(Model *model, const QKIVector *start, const QKIVector *end,
                                  CollisionCacheRecord **out, uint32_t capacity)
{
    const int32_t a[3] = {start->x, start->y, start->z}, b[3] = {end->x, end->y, end->z};
    // The predicate accepts every record: what comes back are candidates near the segment, not
    // hits, and a group without an octree gives all its polygons. The exact test is left to the
    // caller.
    return Collect(
        model, [&](const void *o) { return QKOctreePackedQuerySegment(o, a, b, sCandidates, QK_MESHTREE_CANDIDATES); },
        [](const CollisionCacheRecord *) { return true; }, out, capacity);
}

static uint32_t CollectNode(Model *model, const QKIBox *box, CollisionCacheRecord **out, uint32_t capacity,
                            const MeshTreeNode *owner)
{
    if (!QKMeshTreeUsable(model) || !owner) return 0;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    const MeshTreeGroup *group = QKMeshTreeNodeGroup(owner);
    uint32_t n = 0;
    // Walks the node's own group item by item, without using an octree. A node without a group
    // gives no polygons.
    for (uint32_t i = 0; group && i < group->count && n < capacity; i++) {
        MeshTreeItem *item = QKMeshTreeGroupItems(group) + i;
        MeshTreeNode *node = QKMeshTreeNodeAt(tree, item->node);
        if (!node) continue;
        // The id is formed from the node the item names. It leads back to this item because the
        // rebuild puts into a node's group only items that carry that node's index.
        CollisionCacheRecord *r = MakePolygon(model, item, node, QKMeshTreeNodePolygonId(item->node, i));
        // A null box accepts every polygon; QKMeshTreeCollectAll relies on this.
        if (r && (!box || Overlaps(box, &r->box))) out[n++] = r;
    }
    return n;
}

uint32_t QKMeshTreeCollectBox(Model *model, const QKIBox *box, CollisionCacheRecord **out, uint32_t capacity,
                              const MeshTreeNode *node)
{
    return CollectNode(model, box, out, capacity, node);
}

uint32_t QKMeshTreeCollectAll(Model *model, CollisionCacheRecord **out, uint32_t capacity, const MeshTreeNode *node)
{
    return CollectNode(model, nullptr, out, capacity, node);
}

// ---- the collision rebuild

static uint32_t Round16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

namespace {
// The items of primitive group p end where those of p + 1 start, or at the end of items for the
// last one.
struct NodeItems {
    MeshTreeNode *node;
    std::vector<MeshTreeItem> items;
    std::vector<uint32_t> primStarts;  // first item of each primitive group
};
}  // namespace

// The items of one node's collision meshes (prim offsets from base).
static NodeItems ItemsOf(MeshTreeNode *node, uint32_t index, const uint8_t *base)
{
    NodeItems out{node, {}, {}};
    for (uint32_t m = 0; m < uint32_t(node->meshCount); m++) {
        Mesh *mesh = QKMeshTreeGetMesh(node, m);
        if (!(mesh->flags & QK_MESH_COLLISION)) continue;
        MeshGroup *groups = QKMeshGroups(mesh);
        for (uint32_t k = 0; groups && k < mesh->groupCount; k++) {
            const MeshGroup &g = groups[k];
            const uint32_t prim = g.flags & QK_MESH_PRIM_MASK;
            // Stored as an offset, since the items are written into a new block and a pointer into
            // the old one would dangle.
            const uint32_t offset = uint32_t(reinterpret_cast<const uint8_t *>(&g) - base);
            // Noted even if the group adds no items; its start then equals the next one and the
            // planning passes over it.
            out.primStarts.push_back(uint32_t(out.items.size()));
            if (prim == QK_MESH_PRIM_TRIANGLE_STRIP && (g.flags & QK_MESH_GROUP_INDEXED)) {
                const uint16_t *ix = QKMeshIndices(mesh) + g.first;
                // Written as j + 2 < count so that a count below 2 cannot wrap round, as count - 2
                // would.
                for (uint32_t j = 0; j + 2 < g.count; j++) {
                    // Triangles with a repeated index have no area and get no item, but j goes on
                    // counting them. Indices 4, 5, 5, 6, 7 give a single item, with triangle
                    // number 2, which is what the corner lookup needs to find 5, 6, 7.
                    if (ix[j] == ix[j + 1] || ix[j] == ix[j + 2] || ix[j + 1] == ix[j + 2]) continue;
                    const bool reversed = QKMeshStripTriangleReversed(mesh, ix, j);
                    out.items.push_back({0, offset, uint16_t(m | (reversed ? QK_MESHTREE_ITEM_REVERSED : 0)),
                                         uint16_t(j), index});
                }
            } else {
                const uint32_t n = QKMeshTreeTriangles(g);
                for (uint32_t t = 0; t < n; t++) out.items.push_back({0, offset, uint16_t(m), uint16_t(t), index});
            }
        }
    }
    return out;
}

// Gives back either h itself, unchanged, or a new handle with h freed, so callers have to go on
// with the result. Each return of h comes before the first change to the old tree.
QKMemoryHandle QKMeshTreeRebuild(QKMemoryHandle h)
{
    uint8_t *base = static_cast<uint8_t *>(QKMemoryGetPointer(h));
    MeshTreeHeader *tree = reinterpret_cast<MeshTreeHeader *>(base);
    std::vector<MeshTreeNode *> nodes;
    for (uint32_t i = 0;; i++) {
        MeshTreeNode *n = QKMeshTreeNodeAt(tree, i);
        if (!n) break;
        nodes.push_back(n);
    }
    // A tree whose node table gives no nodes is treated as having its root alone.
    if (nodes.empty()) nodes.push_back(QKMeshTreeRoot(tree));
    // Count, and find whether instance nodes carry the collision.
    std::vector<NodeItems> all;
    bool instanceMode = false, instanceSeen = false;
    uint64_t triangles = 0;
    for (uint32_t i = 0; i < nodes.size(); i++) {
        NodeItems items = ItemsOf(nodes[i], i, base);
        if (!items.items.empty()) {
            const bool instance = (nodes[i]->flags & QK_MESHTREE_NODE_INSTANCE) != 0;
            // One instance node with collision switches the whole tree to groups held by nodes;
            // the items of other nodes are then left out. The message appears only for such a node
            // found after an instance one.
            if (instance) instanceMode = instanceSeen = true;
            else if (instanceSeen)
                QKDebugPrint("Found a mesh tree node (\"%s\") with collision polys that isn't an instance\nThis could "
                             "be caused by having collision on lower level LODs",
                             nodes[i]->name);
            // Counts the items of all nodes, including those instance mode leaves out, so the size
            // worked out below is an upper bound there.
            triangles += items.items.size();
        }
        all.push_back(std::move(items));
    }
    if (!triangles) return h;
    // Plan the groups: the primitive group that would bring a group to the
    // closing count starts the next.
    struct Planned {
        // first is an index into flat, where the items of all groups lie one after another.
        uint32_t first, count;
    };
    std::vector<Planned> groups;
    std::vector<MeshTreeItem> flat;
    uint32_t extraBlocks = 0;
    if (!instanceMode) {
        groups.push_back({0, 0});
        for (NodeItems &n : all)
            for (size_t p = 0; p < n.primStarts.size(); p++) {
                const uint32_t start = n.primStarts[p];
                const uint32_t end = p + 1 < n.primStarts.size() ? n.primStarts[p + 1] : uint32_t(n.items.size());
                const uint32_t tris = end - start;
                if (!tris) continue;
                // A primitive group is kept whole. If the closing count were 100 and the current
                // group held 90, ten more triangles would reach it, so they start a new group.
                if (groups.back().count + tris >= QK_MESHTREE_GROUP_CLOSE)
                    groups.push_back({uint32_t(flat.size()), 0});
                groups.back().count += tris;
                flat.insert(flat.end(), n.items.begin() + start, n.items.begin() + end);
            }
        // The group number has only the top four bits of a polygon id.
        if (groups.size() > QK_MESHTREE_MAX_GROUPS) {
            QKDebugPrint("QKMeshTreeDX: %u collision groups are more than %u; the tree keeps no collision.",
                         unsigned(groups.size()), unsigned(QK_MESHTREE_MAX_GROUPS));
            return h;
        }
    } else {
        for (NodeItems &n : all) {
            if (!(n.node->flags & QK_MESHTREE_NODE_INSTANCE) || n.items.empty()) continue;
            // An instance node has a single group, so its items cannot be spread over several as
            // above.
            if (n.items.size() >= QK_MESHTREE_GROUP_CLOSE) {
                QKFatalError("Assertion Failure. File %s, Line %d.", "QKMeshTreeDX", 1287);
                return h;
            }
            if (!n.node->block) extraBlocks++;
        }
    }
    const uint32_t oldSize = QKMemoryGetSize(h);
    const uint64_t itemBytes = triangles * 16;
    // Instance mode needs a 16-byte record for each node's group and 16 bytes for each block to be
    // added. Otherwise the group records take 12 bytes each, and the rounding covers the gap
    // before the items: two records take 24 bytes and the items start at 32.
    uint64_t extra = instanceMode ? Round16(itemBytes + 16 * all.size()) + 16 * uint64_t(extraBlocks)
                                  : Round16(itemBytes + 12 * groups.size());
    const uint64_t newSize = Round16(uint64_t(Round16(oldSize)) + extra);
    if (newSize > 0x7fffffffu) return h;
    QKMemoryHandle nh = QKMemoryAlloc(uint32_t(newSize), QK_MEMORY_ZERO);
    if (nh == QK_MEMORY_NONE) return h;
    // Node pointers become offsets before the image moves.
    std::vector<uint32_t> nodeAt;
    for (NodeItems &n : all) nodeAt.push_back(uint32_t(reinterpret_cast<uint8_t *>(n.node) - base));
    // Has to come before the unrelocation, because it reaches the items through pointers that the
    // next call turns into offsets.
    QKMeshTreeForgetItems(tree);
    QKMeshTreeUnrelocate(base, QK_MESHTREE_GROUP_OCTREES);
    uint8_t *out = static_cast<uint8_t *>(QKMemoryGetPointer(nh));
    // The old block stays allocated until the end: the nodes' flags are still read from it while
    // the groups are written.
    std::memcpy(out, base, oldSize);
    const auto word = [&](uint32_t at) -> uint32_t & { return *reinterpret_cast<uint32_t *>(out + at); };
    uint32_t cursor = Round16(oldSize);
    const auto putItems = [&](uint32_t at, const MeshTreeItem *items, size_t count) {
        std::memcpy(out + at, items, count * 16);
    };
    if (!instanceMode) {
        // The header words at 28 and 32 take the group count and the offset of the group records,
        // replacing what the old image had there.
        word(28) = uint32_t(groups.size());
        word(32) = cursor;
        const uint32_t items = Round16(cursor + 12 * groups.size());
        for (size_t g = 0; g < groups.size(); g++) {
            word(cursor + 12 * uint32_t(g)) = groups[g].count;
            // Offsets from the tree's start, 16 bytes an item: a group whose first is 100 starts
            // 1600 bytes after items.
            word(cursor + 12 * uint32_t(g) + 4) = items + 16 * groups[g].first;
            word(cursor + 12 * uint32_t(g) + 8) = 0;
        }
        putItems(items, flat.data(), flat.size());
    } else {
        for (size_t i = 0; i < all.size(); i++) {
            NodeItems &n = all[i];
            if (!(n.node->flags & QK_MESHTREE_NODE_INSTANCE) || n.items.empty()) continue;
            // A node without a block gets one to hold its group.
            uint32_t block = word(nodeAt[i] + 96);
            // Read from the new image, where the word is an offset or zero. The one in the old
            // node would be of no use for addressing the copy.
            if (!block) {
                block = cursor;
                word(nodeAt[i] + 96) = block;
                cursor += 16;
            }
            // The group record is padded to 16 bytes and its items follow at once, so cursor
            // remains a multiple of 16 for the next node.
            const uint32_t record = cursor;
            word(record) = uint32_t(n.items.size());
            word(record + 4) = record + 16;
            word(record + 8) = 0;
            putItems(record + 16, n.items.data(), n.items.size());
            // Only this word of an existing block changes; the rest of it is kept as copied.
            word(block + 8) = record;
            cursor = record + 16 + 16 * uint32_t(n.items.size());
        }
    }
    // Turns the offsets, old and newly written, into pointers for the new address. Nothing may
    // write offsets into the image after this.
    QKMeshTreeRelocate(out, QK_MESHTREE_GROUP_OCTREES);
    QKMeshTreeAccept(out);
    QKMemoryFree(h);
    return nh;
}

// ---- merge

QKMemoryHandle QKMeshTreeMerge(uint32_t n, Mesh *const *meshes, const char *name)
{
    std::vector<QKMemoryHandle> copies;
    std::vector<uint32_t> ids;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; i++) {
        // All copies are made before the tree is allocated, because their sizes decide its length.
        // The caller's meshes are only read.
        QKMemoryHandle c = QKMeshDuplicate(meshes[i]);
        if (c == QK_MEMORY_NONE) {
            for (QKMemoryHandle d : copies) QKMemoryFree(d);
            return QK_MEMORY_NONE;
        }
        copies.push_back(c);
        total += QKMemoryGetSize(c);
        const Mesh *m = meshes[i];
        // Collects each texture id once, in the order of first use, up to 256.
        if ((m->flags & QK_MESH_TEXTURED) && ids.size() < 256) {
            bool known = false;
            for (uint32_t id : ids) known |= id == uint32_t(m->textureId);
            if (!known) ids.push_back(uint32_t(m->textureId));
        }
    }
    // One block holds, in order, the header, the texture ids, the root node, a node table with one
    // entry, the mesh table and the mesh copies. Each part starts on a multiple of 16: three ids
    // take 12 bytes, so the root lies 16 after textures.
    const uint32_t textures = Round16(QK_MESHTREE_HEADER);
    const uint32_t root = Round16(textures + 4 * ids.size());
    const uint32_t table = Round16(root + 192);
    const uint32_t meshTable = Round16(table + 4);
    const uint32_t first = Round16(meshTable + 4 * uint64_t(n));
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(first + total), QK_MEMORY_ZERO);
    if (h == QK_MEMORY_NONE) {
        for (QKMemoryHandle d : copies) QKMemoryFree(d);
        return h;
    }
    uint8_t *base = static_cast<uint8_t *>(QKMemoryGetPointer(h));
    MeshTreeHeader *tree = reinterpret_cast<MeshTreeHeader *>(base);
    tree->magic = QK_MESHTREE_MAGIC;
    tree->version = 1;
    tree->textureCount = uint32_t(ids.size());
    // These fields hold offsets from base for now; the relocation below turns them into pointers.
    tree->textures = textures;
    tree->root = root;
    tree->nodeTable = table;
    if (!ids.empty()) std::memcpy(base + textures, ids.data(), ids.size() * 4);
    MeshTreeNode *node = reinterpret_cast<MeshTreeNode *>(base + root);
    // At most QK_MESHTREE_NAME - 1 characters are copied into zeroed memory, so a longer name is
    // cut and still ends in a zero.
    std::strncpy(node->name, name ? name : "", QK_MESHTREE_NAME - 1);
    node->meshCount = int32_t(n);
    QKMatrixIdentity(&node->local);
    node->meshTable = meshTable;
    *reinterpret_cast<uint32_t *>(base + table) = root;
    uint32_t at = first;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t size = QKMemoryGetSize(copies[i]);
        Mesh *copy = static_cast<Mesh *>(QKMemoryGetPointer(copies[i]));
        std::memcpy(base + at, copy, size);
        // Done while the copy still exists, since it is named by its address.
        QKMeshForget(copy);
        QKMemoryFree(copies[i]);
        // Into the container's form: its sections count from the tree's start.
        QKMeshUnrelocate(reinterpret_cast<Mesh *>(base + at), 0u - at);
        reinterpret_cast<uint32_t *>(base + meshTable)[i] = at;
        at += size;
    }
    QKMeshTreeRelocate(base, QK_MESHTREE_GROUP_OCTREES);
    // Follows the relocation, as the meshes can be reached through the node only once its mesh
    // table holds pointers.
    for (uint32_t i = 0; i < n; i++) QKMeshForget(QKMeshTreeGetMesh(node, i));
    QKMeshTreeAccept(base);
    QKMeshTreeNodeBound(node);
    // The rebuild may move the tree and free h, so base, tree and node must not be used after this
    // call.
    return QKMeshTreeRebuild(h);
}
