/*
 * Gathers several meshes into one memory block: a header, a mesh table, groups of collision
 * triangles, texture ids and a name, all reached by byte offsets from the header. Building leaves
 * the meshes where the caller has them and keeps the octrees as separate memory handles.
 * Serialising copies meshes and octrees into one self-contained block, which can then switch its
 * mesh references between addresses for use and offsets for a file. The model type at the end
 * offers the same operations to models and adds baked colours per instance.
 */
#include "engine/QK3D/QKMultiMesh.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDebug.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The first leaf size tried for a group's octree; GroupOctree doubles it when the result will not
// pack. Zero or less turns group octrees off, while the mesh octree is still made.
int32_t gQKMultiMeshLeafSize = 4096;
int32_t gQKMultiMeshMeshLeafSize = 65536;

// The sum is done in 64 bits so that adding 3 cannot wrap a large 32-bit size; 13 gives 16, and 16
// stays 16.
static uint32_t Round4(uint64_t n) { return uint32_t((n + 3) & ~uint64_t(3)); }
static uint32_t Round16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

template <typename T> static T *At(const MultiMeshHeader *block, uint32_t offset)
{
    return reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(const_cast<MultiMeshHeader *>(block)) + offset);
}

// Entries are 8 bytes wide whatever the pointer size, since one holds either an address or an
// offset. The memcpy puts no alignment demand on the table.
static uint64_t TableEntry(const MultiMeshHeader *block, uint32_t i)
{
    uint64_t v;
    std::memcpy(&v, At<uint8_t>(block, block->meshTable + 8 * i), 8);
    return v;
}

static void SetTableEntry(MultiMeshHeader *block, uint32_t i, uint64_t v)
{
    std::memcpy(At<uint8_t>(block, block->meshTable + 8 * i), &v, 8);
}

// ---- access

Mesh *QKMultiMeshGetMesh(const MultiMeshHeader *block, uint32_t i)
{
    // The entry is taken as an address, so a block in offset form has to pass through
    // QKMultiMeshToPointers before this is called.
    if (!block || i >= block->meshCount) return nullptr;
    return reinterpret_cast<Mesh *>(uintptr_t(TableEntry(block, i)));
}

const char *QKMultiMeshName(const MultiMeshHeader *block) { return At<const char>(block, block->name); }
uint32_t *QKMultiMeshTextures(MultiMeshHeader *block) { return At<uint32_t>(block, block->textures); }
MultiMeshGroup *QKMultiMeshGroups(MultiMeshHeader *block)
{
    // With no groups the stored offset is 0, which would otherwise resolve to the header itself.
    return block->groupCount ? At<MultiMeshGroup>(block, block->groups) : nullptr;
}
MultiMeshItem *QKMultiMeshGroupItems(MultiMeshHeader *block, const MultiMeshGroup *group)
{
    return At<MultiMeshItem>(block, group->items);
}

// An octree word has two forms. With handle set it is a memory handle plus one, which keeps 0 free
// to mean no octree; otherwise it is an offset into the block. The caller picks the form from the
// block's flags.
const void *QKMultiMeshOctree(const MultiMeshHeader *block, uint32_t word, bool handle)
{
    if (!word) return nullptr;
    return handle ? QKMemoryGetPointer(word - 1) : At<const uint8_t>(block, word);
}

void QKMultiMeshSetValues(MultiMeshHeader *block, uint32_t a, uint32_t b)
{
    block->values[0] = a;
    block->values[1] = b;
}

template <typename F> static void ForEachMesh(const MultiMeshHeader *block, F f)
{
    for (uint32_t i = 0; i < block->meshCount; i++) f(QKMultiMeshGetMesh(block, i));
}

uint32_t QKMultiMeshCount(const MultiMeshHeader *block)
{
    uint32_t n = 0;
    // Counts the triangles of all the meshes, not just the collision ones that have items in the
    // groups.
    ForEachMesh(block, [&](Mesh *m) { n += QKMeshCountTriangles(m); });
    return n;
}

// ---- the layout shared by the built block and its serialised copy

namespace {
// Byte offsets from the start of the block, in the order the parts are laid down; end is the size
// up to and including the padded name.
struct Layout {
    uint32_t groups, items, textures, name, end;
};
}  // namespace

// Each part starts where the one before ends: with 2 meshes the groups begin 16 bytes after the
// table's start. The name comes last because its length is arbitrary; its terminator is counted
// and the end is rounded up to 4.
static Layout Plan(uint32_t meshes, uint32_t groups, uint64_t items, uint32_t textures, size_t nameLength)
{
    Layout l;
    l.groups = QK_MULTIMESH_TABLE + 8 * meshes;
    l.items = l.groups + QK_MULTIMESH_GROUP * groups;
    l.textures = uint32_t(l.items + QK_MULTIMESH_ITEM * items);
    l.name = l.textures + 4 * textures;
    l.end = Round4(uint64_t(l.name) + nameLength + 1);
    return l;
}

// ---- triangles of the collision meshes

static uint32_t GroupTriangles(Mesh *mesh, const MeshGroup &g)
{
    const uint32_t prim = g.flags & QK_MESH_PRIM_MASK;
    // Leftover records make no triangle: a count of 7 gives 2.
    if (prim == QK_MESH_PRIM_TRIANGLE_LIST) return g.count / 3u;
    if (prim != QK_MESH_PRIM_TRIANGLE_STRIP && prim != QK_MESH_PRIM_TRIANGLE_FAN) return 0;
    // Keeps the unsigned count - 2 below from wrapping for a group of 0 or 1 records.
    if (g.count < 3) return 0;
    if (prim == QK_MESH_PRIM_TRIANGLE_FAN || !(g.flags & QK_MESH_GROUP_INDEXED)) return g.count - 2u;
    const uint16_t *ix = QKMeshIndices(mesh) + g.first;
    uint32_t n = 0;
    for (uint32_t j = 0; j + 2 < g.count; j++)
        if (ix[j] != ix[j + 1] && ix[j] != ix[j + 2] && ix[j + 1] != ix[j + 2]) n++;
    return n;
}

// The vertex records of an item's triangle, in its winding.
static void Corners(Mesh *mesh, const MeshGroup &g, const MultiMeshItem &item, const QKVector *out[3])
{
    const bool indexed = (g.flags & QK_MESH_GROUP_INDEXED) != 0;
    const uint16_t *ix = QKMeshIndices(mesh);
    // Turns a position within the group into a vertex record number, through the index array only
    // when the group is indexed.
    const auto record = [&](uint32_t k) -> uint32_t { return indexed ? ix[g.first + k] : g.first + k; };
    const uint32_t t = item.triangle;
    uint32_t k[3];
    switch (g.flags & QK_MESH_PRIM_MASK) {
    // Triangle 2 of a list uses records 6, 7 and 8 of the group.
    case QK_MESH_PRIM_TRIANGLE_LIST: k[0] = 3 * t, k[1] = 3 * t + 1, k[2] = 3 * t + 2; break;
    // A fan's triangles share record 0; triangle 2 is 0, 3, 4.
    case QK_MESH_PRIM_TRIANGLE_FAN: k[0] = 0, k[1] = t + 1, k[2] = t + 2; break;
    default:
        // Every second triangle of an unindexed strip is turned round, so triangle 3 reads 5, 4,
        // 3. For an indexed strip the answer was worked out by AppendItems and travels in the
        // item's reversed bit.
        if (indexed ? (item.mesh & QK_MULTIMESH_ITEM_REVERSED) != 0 : t % 2 == 1)
            k[0] = t + 2, k[1] = t + 1, k[2] = t;
        else
            k[0] = t, k[1] = t + 1, k[2] = t + 2;
        break;
    }
    const QKVector *p = QKMeshPositions(mesh);
    // A vertex record does not hold its position but an index into the mesh's position array,
    // hence the second lookup.
    for (int i = 0; i < 3; i++) out[i] = &p[QKMeshVertex(mesh, record(k[i]))->position];
}

static void AppendItems(Mesh *mesh, uint32_t index, std::vector<MultiMeshItem> *out)
{
    const MeshGroup *groups = QKMeshGroups(mesh);
    for (uint32_t k = 0; groups && k < mesh->groupCount; k++) {
        const MeshGroup &g = groups[k];
        const uint32_t prim = g.flags & QK_MESH_PRIM_MASK;
        // Indexed strips are walked here one by one, because their degenerate triangles must be
        // left out and the winding of the others recorded.
        if (prim == QK_MESH_PRIM_TRIANGLE_STRIP && (g.flags & QK_MESH_GROUP_INDEXED)) {
            const uint16_t *ix = QKMeshIndices(mesh) + g.first;
            for (uint32_t j = 0; j + 2 < g.count; j++) {
                // A repeated index makes a triangle without area. Indices 4, 5, 5, 6, 7 yield a
                // single item, for 5, 6, 7.
                if (ix[j] == ix[j + 1] || ix[j] == ix[j + 2] || ix[j + 1] == ix[j + 2]) continue;
                const uint16_t reversed = QKMeshStripTriangleReversed(mesh, ix, j) ? uint16_t(QK_MULTIMESH_ITEM_REVERSED) : uint16_t(0);
                // The item keeps the start position j, not a running count of kept triangles, so
                // Corners can index the strip directly; in the 4, 5, 5, 6, 7 case it stores 2. The
                // mesh index and the reversed bit share one 16-bit field, which readers split with
                // QK_MULTIMESH_ITEM_MESH.
                out->push_back({0, k, uint16_t(index | reversed), uint16_t(j)});
            }
        } else {
            // Groups that are neither lists, strips nor fans count 0 triangles and so add nothing.
            const uint32_t n = GroupTriangles(mesh, g);
            for (uint32_t t = 0; t < n; t++) out->push_back({0, k, uint16_t(index), uint16_t(t)});
        }
    }
}

// The margin of an item's triangle: the slab depth of the polygon it will
// make, whose material is the mesh's texture.
static float Margin(const Mesh *mesh)
{
    // Only the low 8 bits of the texture id select the surface, so id 300 is looked up as 44.
    const uint32_t surface = (mesh->flags & QK_MESH_TEXTURED) ? uint8_t(mesh->textureId) : QKCOLLIDE_NO_SURFACE;
    // The default routine stands in while no slab-depth routine has been set.
    float (*slab)(uint32_t) = gQKCollideTransform.slabDepth ? gQKCollideTransform.slabDepth : QKCollideDefaultSlabDepth;
    // Rounded to a whole number in the current rounding mode; in the usual one 2.5 becomes 2.
    return float(lrintf(slab(surface)));
}

// The packed octree of one group, a handle plus one, or 0 when none can be
// made: an item the seen-flag table cannot hold, or no leaf size at which
// the packed form fits.
static uint32_t GroupOctree(MultiMeshHeader *block, const MultiMeshGroup &group)
{
    const MultiMeshItem *items = QKMultiMeshGroupItems(block, &group);
    int32_t leaf = gQKMultiMeshLeafSize;
    for (;;) {
        // Each attempt starts from an empty octree over the whole block's bound, not the group's
        // own, so the octrees of all groups span the same space.
        OctreeIndex *octree = QKOctreeCreate(&block->bound, leaf);
        bool all = true;
        for (uint32_t i = 0; all && i < group.count; i++) {
            Mesh *mesh = QKMultiMeshGetMesh(block, items[i].mesh & QK_MULTIMESH_ITEM_MESH);
            const QKVector *c[3];
            Corners(mesh, QKMeshGroups(mesh)[items[i].primGroup], items[i], c);
            // Entries are numbered from the group's first item, not from the start of the block's
            // items. The first refused triangle ends the loop, since an octree missing one would
            // be incomplete.
            all = QKOctreeInsertTriangle(octree, i, c[0], c[1], c[2], Margin(mesh)) != 0;
        }
        const QKMemoryHandle packed = all ? QKOctreePack(octree) : QK_MEMORY_NONE;
        // Read before the octree is freed: the leaf size in use may differ from the one asked for,
        // and the retry is based on it.
        const int32_t used = octree->leafSize;
        QKOctreeFree(octree);
        if (packed != QK_MEMORY_NONE) return packed + 1;
        // The leaf stops growing at half the cube: no larger leaf to try.
        if (!all || used > INT32_MAX / 2 || (leaf != 0 && used < leaf)) return 0;
        // Tries again with a coarser tree, for instance 4096 and then 8192. The test above has
        // already ruled out a value whose double would overflow, and a leaf that came out smaller
        // than requested.
        leaf = used * 2;
    }
}

// Holds one box per mesh, numbered by mesh index, so a search can pick out meshes before looking
// at their triangles. Unlike GroupOctree it makes a single attempt, and 0 is returned when that
// does not pack.
static uint32_t MeshOctree(MultiMeshHeader *block)
{
    OctreeIndex *octree = QKOctreeCreate(&block->bound, gQKMultiMeshMeshLeafSize);
    for (uint32_t i = 0; i < block->meshCount; i++) {
        Mesh *mesh = QKMultiMeshGetMesh(block, i);
        const QKVector *p = QKMeshPositions(mesh);
        // A mesh without positions has no box and is left out; the other meshes keep their own
        // numbers.
        if (!p || !mesh->positionCount) continue;
        // The box starts at the first position rather than at zero, which would stretch it to the
        // origin.
        float lo[3] = {p[0].x, p[0].y, p[0].z}, hi[3] = {p[0].x, p[0].y, p[0].z};
        for (uint32_t k = 1; k < mesh->positionCount; k++) {
            const float v[3] = {p[k].x, p[k].y, p[k].z};
            for (int a = 0; a < 3; a++) lo[a] = std::fmin(lo[a], v[a]), hi[a] = std::fmax(hi[a], v[a]);
        }
        QKOctreeInsert(octree, i, lo, hi);
    }
    const QKMemoryHandle packed = QKOctreePack(octree);
    QKOctreeFree(octree);
    return packed == QK_MEMORY_NONE ? 0 : packed + 1;
}

// ---- build

QKMemoryHandle QKMultiMeshBuild(uint32_t n, Mesh *const *meshes, const char *name)
{
    if (!QKAssert(n <= QK_MULTIMESH_MAX_MESHES, "QKMultiMesh: Too many meshes.  (Increase MAX_MESHES)."))
        return QK_MEMORY_NONE;
    // A null name is stored as an empty string, so QKMultiMeshName still finds a terminated one.
    if (!name) name = "";
    std::vector<MultiMeshItem> items;
    std::vector<uint32_t> textures;
    for (uint32_t i = 0; i < n; i++) {
        Mesh *m = meshes[i];
        // Collision items come only from meshes flagged for it, but textures are gathered from
        // every textured mesh, each id once and in order of first use.
        if (m->flags & QK_MESH_COLLISION) AppendItems(m, i, &items);
        if ((m->flags & QK_MESH_TEXTURED) &&
            std::find(textures.begin(), textures.end(), uint32_t(m->textureId)) == textures.end())
            textures.push_back(uint32_t(m->textureId));
    }
    const uint32_t t = uint32_t(items.size());
    // The added one covers the remainder; a total that is an exact multiple of the limit therefore
    // also gets one group more than the division gives. No items means no groups at all.
    const uint32_t groups = t ? t / QK_MULTIMESH_GROUP_TRIANGLES + 1 : 0;
    const Layout l = Plan(n, groups, t, uint32_t(textures.size()), std::strlen(name));
    // Zeroed memory matters: the flags are only OR'd into below, and a group's octree word stays 0
    // when no octree is made.
    const QKMemoryHandle h = QKMemoryAlloc(l.end, QK_MEMORY_ZERO);
    if (h == QK_MEMORY_NONE) return h;
    MultiMeshHeader *block = static_cast<MultiMeshHeader *>(QKMemoryGetPointer(h));
    block->marker = QK_MULTIMESH_MARKER;
    block->name = l.name;
    std::memcpy(At<char>(block, l.name), name, std::strlen(name) + 1);
    block->meshCount = n;
    block->meshTable = QK_MULTIMESH_TABLE;
    block->textureCount = uint32_t(textures.size());
    block->textures = l.textures;
    block->groupCount = groups;
    block->groups = groups ? l.groups : 0;
    // The table holds the caller's own mesh addresses, not copies. The meshes must outlive the
    // block, and freeing the block does not free them.
    for (uint32_t i = 0; i < n; i++) SetTableEntry(block, i, uintptr_t(meshes[i]));
    if (!textures.empty()) std::memcpy(At<uint8_t>(block, l.textures), textures.data(), 4 * textures.size());
    if (t) std::memcpy(At<uint8_t>(block, l.items), items.data(), QK_MULTIMESH_ITEM * size_t(t));
    // Items are shared out evenly and the last group takes the rest: 10 items in 3 groups become
    // 3, 3 and 4.
    const uint32_t each = groups ? t / groups : 0;
    for (uint32_t g = 0; g < groups; g++) {
        MultiMeshGroup &r = QKMultiMeshGroups(block)[g];
        r.count = g + 1 < groups ? each : t - each * (groups - 1);
        // Groups before the last all have the same count, so a group's first item follows from its
        // number alone.
        r.items = l.items + QK_MULTIMESH_ITEM * each * g;
    }

    for (uint32_t i = 0; i < n; i++) {
        Mesh *m = meshes[i];
        const QKVector *p = QKMeshPositions(m);
        // The first mesh starts the bound and later ones extend it. A mesh without positions is
        // passed with a count of 0.
        QKBoundFromPoints(&block->bound, p, p ? m->positionCount : 0,
                          QK_BOUND_SPHERE | QK_BOUND_BOX | (i ? uint32_t(QK_BOUND_CONTINUE) : 0u));
        if (m->flags & QK_MESH_LIT) block->flags |= QK_MULTIMESH_LIT;
        if (m->flags & QK_MESH_REFLECTIVE) block->flags |= QK_MULTIMESH_ALPHA;
    }
    // Both kinds of octree are built over this bound, so without one the block is returned
    // complete but with no octrees.
    if (!(block->bound.flags & (QK_BOUND_SPHERE | QK_BOUND_BOX))) return h;  // nothing has a position
    // Group octrees are made only for a block that is large against the leaf: with a leaf of 4096
    // the radius must be above 16384.
    if (gQKMultiMeshLeafSize > 0 && block->bound.radius / float(gQKMultiMeshLeafSize) > 4.0f)
        for (uint32_t g = 0; g < groups; g++) {
            MultiMeshGroup &r = QKMultiMeshGroups(block)[g];
            if (r.count) r.octree = GroupOctree(block, r);
            // One group with an octree is enough to set the flag; groups without one keep the word
            // 0, which QKMultiMeshOctree and the release code test for themselves.
            if (r.octree) block->flags |= QK_MULTIMESH_GROUP_HANDLES;
        }
    block->meshOctree = MeshOctree(block);
    if (block->meshOctree) block->flags |= QK_MULTIMESH_MESH_HANDLE;
    return h;
}

void QKMultiMeshReleaseData(MultiMeshHeader *block)
{
    // The flag tells handles from offsets. A serialised block has it cleared, because its octrees
    // lie inside the block and go with it.
    if (block->flags & QK_MULTIMESH_GROUP_HANDLES) {
        for (uint32_t g = 0; g < block->groupCount; g++) {
            MultiMeshGroup &r = QKMultiMeshGroups(block)[g];
            if (r.octree) QKMemoryFree(r.octree - 1);
            // Clearing the word here and the flag after the loop lets a second release of the same
            // block pass without freeing a handle twice.
            r.octree = 0;
        }
        block->flags &= ~uint32_t(QK_MULTIMESH_GROUP_HANDLES);
    }
    if (block->flags & QK_MULTIMESH_MESH_HANDLE) {
        if (block->meshOctree) QKMemoryFree(block->meshOctree - 1);
        block->meshOctree = 0;
        block->flags &= ~uint32_t(QK_MULTIMESH_MESH_HANDLE);
    }
    QKMultiMeshReleaseDevice(block);
}

void QKMultiMeshFree(QKMemoryHandle h)
{
    if (h == QK_MEMORY_NONE) return;
    // The octree handles are stored in the block, so they have to be released before its memory
    // goes.
    QKMultiMeshReleaseData(static_cast<MultiMeshHeader *>(QKMemoryGetPointer(h)));
    QKMemoryFree(h);
}

// ---- serialised form

QKMemoryHandle QKMultiMeshSerialise(const MultiMeshHeader *block)
{
    // The total number of items is not read from the header but added up from the groups.
    uint64_t items = 0;
    for (uint32_t g = 0; g < block->groupCount; g++)
        items += QKMultiMeshGroups(const_cast<MultiMeshHeader *>(block))[g].count;
    const char *name = QKMultiMeshName(block);
    const Layout l = Plan(block->meshCount, block->groupCount, items, block->textureCount, std::strlen(name));
    // Where the octrees and the mesh copies go.
    const bool groupHandles = block->flags & QK_MULTIMESH_GROUP_HANDLES;
    const bool meshHandle = block->flags & QK_MULTIMESH_MESH_HANDLE;
    // First pass: only places are assigned here, as the block's size must be known before it can
    // be allocated. The data is copied further down to the offsets noted now; 0 stands for no
    // octree.
    std::vector<uint32_t> octreeAt(block->groupCount, 0);
    uint64_t cursor = l.end;
    for (uint32_t g = 0; g < block->groupCount; g++)
        if (const void *o = QKMultiMeshOctree(block, QKMultiMeshGroups(const_cast<MultiMeshHeader *>(block))[g].octree,
                                              groupHandles)) {
            octreeAt[g] = uint32_t(cursor);
            cursor = Round4(cursor + QKOctreePackedSize(o));
        }
    uint32_t meshOctreeAt = 0;
    if (const void *o = QKMultiMeshOctree(block, block->meshOctree, meshHandle)) {
        meshOctreeAt = uint32_t(cursor);
        cursor = Round4(cursor + QKOctreePackedSize(o));
    }
    std::vector<QKMemoryHandle> copies;
    std::vector<uint32_t> meshAt;
    for (uint32_t i = 0; i < block->meshCount; i++) {
        // The copies are made ahead of the allocation because their sizes count towards the total.
        copies.push_back(QKMeshDuplicate(QKMultiMeshGetMesh(block, i)));
        // Mesh copies start on 16-byte boundaries: a cursor of 100 moves to 112.
        cursor = Round16(cursor);
        meshAt.push_back(uint32_t(cursor));
        cursor += QKMemoryGetSize(copies.back());
    }
    // 0xfffffff0 is the largest multiple of 16 that fits in 32 bits; a cursor above it could not
    // be rounded up.
    const QKMemoryHandle h = cursor <= 0xfffffff0u ? QKMemoryAlloc(uint32_t(Round16(cursor)), QK_MEMORY_ZERO)
                                                   : QK_MEMORY_NONE;
    if (h != QK_MEMORY_NONE) {
        MultiMeshHeader *out = static_cast<MultiMeshHeader *>(QKMemoryGetPointer(h));
        // The header is taken over whole, bound and values included; the fields that differ in the
        // new block are then overwritten.
        std::memcpy(out, block, QK_MULTIMESH_HEADER);
        // Mesh entries will be addresses inside the new block, while octree words change from
        // handles to offsets, so the flags have to say so.
        out->flags = (block->flags | QK_MULTIMESH_POINTERS) &
                     ~uint32_t(QK_MULTIMESH_GROUP_HANDLES | QK_MULTIMESH_MESH_HANDLE);
        out->meshTable = QK_MULTIMESH_TABLE;
        out->groups = block->groupCount ? l.groups : 0;
        out->textures = l.textures;
        out->name = l.name;
        std::memcpy(At<char>(out, l.name), name, std::strlen(name) + 1);
        // Read through the source's own offset: its texture list may have been shortened by
        // QKMultiMeshListTextures, and the new layout closes that gap.
        std::memcpy(At<uint8_t>(out, l.textures), At<uint8_t>(block, block->textures), 4 * size_t(block->textureCount));
        uint32_t itemAt = l.items;
        for (uint32_t g = 0; g < block->groupCount; g++) {
            const MultiMeshGroup &from = QKMultiMeshGroups(const_cast<MultiMeshHeader *>(block))[g];
            MultiMeshGroup &to = QKMultiMeshGroups(out)[g];
            to.count = from.count;
            to.items = itemAt;
            std::memcpy(At<uint8_t>(out, itemAt), At<uint8_t>(block, from.items), QK_MULTIMESH_ITEM * size_t(from.count));
            itemAt += QK_MULTIMESH_ITEM * from.count;
            to.octree = octreeAt[g];
            // The source word is read in the source's form, handle or offset, so a block that is
            // already serialised can be serialised again.
            if (const void *o = QKMultiMeshOctree(block, from.octree, groupHandles))
                std::memcpy(At<uint8_t>(out, octreeAt[g]), o, QKOctreePackedSize(o));
        }
        out->meshOctree = meshOctreeAt;
        if (const void *o = QKMultiMeshOctree(block, block->meshOctree, meshHandle))
            std::memcpy(At<uint8_t>(out, meshOctreeAt), o, QKOctreePackedSize(o));
        for (uint32_t i = 0; i < block->meshCount; i++) {
            std::memcpy(At<uint8_t>(out, meshAt[i]), QKMemoryGetPointer(copies[i]), QKMemoryGetSize(copies[i]));
            // Points at the copy just placed in the new block, not at the source mesh or the
            // temporary one.
            SetTableEntry(out, i, uintptr_t(At<uint8_t>(out, meshAt[i])));
        }
    }
    // The temporary copies are given up on both paths, including when the block could not be
    // allocated. QKMeshForget needs the mesh still in memory, so it comes before the free.
    for (QKMemoryHandle c : copies) {
        QKMeshForget(static_cast<Mesh *>(QKMemoryGetPointer(c)));
        QKMemoryFree(c);
    }
    return h;
}

// The mesh copies of a serialised block, each wholly inside its size bytes.
static bool MeshesInside(const MultiMeshHeader *block, uint32_t size, bool pointers, std::vector<uint32_t> *at)
{
    const uint64_t base = uintptr_t(block);
    for (uint32_t i = 0; i < block->meshCount; i++) {
        const uint64_t e = TableEntry(block, i);
        const uint64_t offset = pointers ? e - base : e;
        // The separate e < base test is needed because the subtraction is unsigned: an entry 16
        // bytes below the block would give 2^64 - 16, and adding the header size could wrap that
        // round to a small number.
        if ((pointers && e < base) || offset < QK_MULTIMESH_HEADER || offset + QK_MESH_HEADER > size) {
            QKDebugPrint("QKMultiMesh: \"%s\": mesh %u does not lie inside the block.", QKMultiMeshName(block), i);
            return false;
        }
        at->push_back(uint32_t(offset));
    }
    return true;
}

bool QKMultiMeshToOffsets(MultiMeshHeader *block, uint32_t size)
{
    // Already in offset form, so a repeated call changes nothing and succeeds.
    if (!(block->flags & QK_MULTIMESH_POINTERS)) return true;
    std::vector<uint32_t> at;
    // Every entry is checked before the first is changed, so a failure leaves the block as it was.
    if (!MeshesInside(block, size, true, &at)) return false;
    for (uint32_t i = 0; i < block->meshCount; i++) {
        QKMeshForget(At<Mesh>(block, at[i]));
        // The shift is the mesh's offset negated modulo 2^32: offset 256 passes 0xffffff00.
        // QKMultiMeshToPointers passes the same value to QKMeshRelocate, which makes the two a
        // matching pair.
        QKMeshUnrelocate(At<Mesh>(block, at[i]), 0u - at[i]);
        SetTableEntry(block, i, at[i]);
    }
    block->flags &= ~uint32_t(QK_MULTIMESH_POINTERS);
    return true;
}

bool QKMultiMeshToPointers(MultiMeshHeader *block, uint32_t size)
{
    if (block->flags & QK_MULTIMESH_POINTERS) return true;
    std::vector<uint32_t> at;
    if (!MeshesInside(block, size, false, &at)) return false;
    for (uint32_t i = 0; i < block->meshCount; i++) {
        QKMeshRelocate(At<Mesh>(block, at[i]), 0u - at[i]);
        // The address comes from where the block lies now, so a block that was read or moved while
        // in offset form becomes usable in its new place.
        SetTableEntry(block, i, uintptr_t(At<uint8_t>(block, at[i])));
    }
    block->flags |= QK_MULTIMESH_POINTERS;
    return true;
}

int QKMultiMeshWrite(const MultiMeshHeader *block, QKFileDescriptor file)
{
    // The work is done on a serialised copy because the conversion to offsets would make the live
    // block's meshes unreachable. The result is 0 when the copy cannot be made or converted,
    // otherwise what QKFileWrite returns.
    const QKMemoryHandle h = QKMultiMeshSerialise(block);
    if (h == QK_MEMORY_NONE) return 0;
    MultiMeshHeader *copy = static_cast<MultiMeshHeader *>(QKMemoryGetPointer(h));
    int written = 0;
    if (QKMultiMeshToOffsets(copy, QKMemoryGetSize(h))) written = QKFileWrite(file, h, 0, QKMemoryGetSize(h));
    // A plain free is enough, as the copy's octrees lie inside it.
    QKMemoryFree(h);
    return written;
}

// ---- every mesh at once

void QKMultiMeshCopyMorphFrame(MultiMeshHeader *block, uint32_t frame)
{
    ForEachMesh(block, [&](Mesh *m) { QKMeshCopyMorphFrame(m, frame); });
}

void QKMultiMeshBlendMorph(MultiMeshHeader *block, uint32_t wrap, float t)
{
    ForEachMesh(block, [&](Mesh *m) { QKMeshBlendMorph(m, wrap, t); });
}

uint32_t QKMultiMeshMorphFrameCount(const MultiMeshHeader *block)
{
    // The first mesh answers for the whole block; a block without meshes has 0 frames.
    return block->meshCount ? QKMeshMorphFrameCount(QKMultiMeshGetMesh(block, 0)) : 0;
}

void QKMultiMeshRestoreDevice(MultiMeshHeader *block, uint32_t options)
{
    ForEachMesh(block, [&](Mesh *m) { QKMeshRestore(m, options); });
}

void QKMultiMeshReleaseDevice(MultiMeshHeader *block)
{
    ForEachMesh(block, [](Mesh *m) { QKMeshDropDevice(m); });
}

// ---- the model type

static MultiMeshHeader *Block(const Model *model) { return static_cast<MultiMeshHeader *>(model->data); }
// The morph, baking and mesh-flag routines below return at once when this is false, before they
// touch the model's data.
static bool Prepared(const Model *model) { return (model->flags & QK_MODEL_READY) != 0; }
static uint32_t Options(const Model *model) { return model->flags & QK_MODEL_RENDER_OPTIONS; }

void QKMultiMeshModelCopyMorphFrame(Model *model, uint32_t frame)
{
    if (Prepared(model)) QKMultiMeshCopyMorphFrame(Block(model), frame);
}

void QKMultiMeshModelBlendMorph(Model *model, uint32_t wrap, float t)
{
    if (Prepared(model)) QKMultiMeshBlendMorph(Block(model), wrap, t);
}

// Empty routines for slots with nothing to do here, so that a caller need not test those slots for
// null.
static void Nothing() {}
static void ModelNothing(Model *) {}
static void Moved(Model *, void *) {}
static void InstanceNothing(ModelInstance *) {}
static void DrawNothing(ModelInstance *, RenderList *) {}
static void *NoTaggedBlock(Model *, uint32_t) { return nullptr; }

// Frees the octree handles and drops device data; the block itself is not freed here.
static void Release(Model *model) { QKMultiMeshReleaseData(Block(model)); }

static void TextureReady(Model *model, TextureInfo *info)
{
    MultiMeshHeader *block = Block(model);
    // Done on every call and for all meshes, before it is known which texture arrived.
    ForEachMesh(block, [](Mesh *m) { QKMeshFitTexCoords(m); });
    const uint32_t *ids = QKMultiMeshTextures(block);
    for (uint32_t i = 0; i < block->textureCount; i++) {
        TextureInfo mine{};
        QKTexFileGetInfo(model->library, int32_t(ids[i]), &mine);
        // Textures are matched by their entry in the texture file, not by id. The return after the
        // first match reports one finished texture per call even if two ids lead to the same
        // entry.
        if (mine.entryOffset == info->entryOffset) {
            QK3DModelTextureDone(model);
            return;
        }
    }
}

// Squeezes the unused ids out of the block's own list: 5, 0xffffffff, 9 becomes 5, 9 with a count
// of 2. The lowered count is kept, so TextureReady sees only the real ids. The list handed back
// lies inside the block and is not the caller's to free.
void QKMultiMeshListTextures(Model *model, uint32_t **ids, int32_t *count)
{
    MultiMeshHeader *block = Block(model);
    uint32_t *list = QKMultiMeshTextures(block);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < block->textureCount; i++)
        if (list[i] != 0xffffffffu) list[kept++] = list[i];
    block->textureCount = kept;
    *ids = list;
    *count = int32_t(kept);
}

static void DestroyInstance(ModelInstance *instance)
{
    if (instance->data != QK_MEMORY_NONE) QKMemoryFree(instance->data);
    // Marks the colours as gone, so that BakedColours returns null and a later bake allocates
    // anew.
    instance->data = QK_MEMORY_NONE;
}

// The baked colours of an instance: word 0 the offset of a table of one
// colour-array offset per mesh (0: none), then the arrays.
static const uint32_t *BakedColours(const ModelInstance *instance, uint32_t mesh)
{
    if (instance->data == QK_MEMORY_NONE) return nullptr;
    const uint32_t *words = static_cast<const uint32_t *>(QKMemoryGetPointer(instance->data));
    // Stored offsets are in bytes and are divided by 4 to index words. With words[0] equal to 4,
    // mesh 2 has its entry in words[3].
    const uint32_t at = words[words[0] / 4 + mesh];
    return at ? words + at / 4 : nullptr;
}

static void RestoreInstance(ModelInstance *instance)
{
    MultiMeshHeader *block = Block(instance->model);
    // A mesh without baked colours is passed null, as are all of them when the instance has not
    // been baked.
    for (uint32_t i = block->meshCount; i-- > 0;)
        QKMeshSelectDraw(QKMultiMeshGetMesh(block, i), BakedColours(instance, i), Options(instance->model));
}

static void ReleaseInstance(ModelInstance *instance) { QKMultiMeshReleaseDevice(Block(instance->model)); }

void QKMultiMeshBakeLighting(ModelInstance *instance)
{
    Model *model = instance->model;
    if (!Prepared(model)) return;
    MultiMeshHeader *block = Block(model);
    const uint32_t n = block->meshCount;
    uint32_t lit = 0;
    ForEachMesh(block, [&](Mesh *m) { lit += m->litCount; });
    // One word for the table's offset, one per mesh and one per lit entry: 2 meshes with 3 and 0
    // lit entries need (2 + 3 + 1) * 4 = 24 bytes.
    const uint32_t bytes = (n + lit + 1) * 4;
    // The buffer is kept while its size still fits, so repeated baking of an unchanged model does
    // not allocate.
    if (instance->data == QK_MEMORY_NONE || QKMemoryGetSize(instance->data) != bytes) {
        if (instance->data != QK_MEMORY_NONE) QKMemoryFree(instance->data);
        instance->data = QKMemoryAlloc(bytes, QK_MEMORY_ZERO);
    }
    // Lights are chosen once, for the bound of the whole block, and the meshes baked below share
    // that choice.
    if (gQKLightRoutines.selectForObject) gQKLightRoutines.selectForObject(&block->bound, instance->frame, uint32_t(-154));
    uint32_t *words = static_cast<uint32_t *>(QKMemoryGetPointer(instance->data));
    words[0] = 4;
    // The colour arrays start straight after the table. For 2 meshes with 3 and 0 lit entries that
    // is byte 12, so the table reads 12, 0.
    uint32_t at = 4 * (n + 1);
    for (uint32_t i = 0; i < n; i++) {
        const Mesh *m = QKMultiMeshGetMesh(block, i);
        words[1 + i] = m->litCount ? at : 0;
        at += 4 * m->litCount;
    }
    bool device = false;
    // Runs after the table is complete, since it takes each array's place from there; byte 12
    // becomes words + 3.
    for (uint32_t i = n; i-- > 0;) {
        Mesh *m = QKMultiMeshGetMesh(block, i);
        if (m->litCount) QKMeshBakeLighting(m, words + words[1 + i] / 4, Options(model));
        // Gathered from all meshes, lit or not, after any baking of the mesh, so the block's flag
        // below matches their present state and is cleared when none has it.
        device = device || (m->flags & QK_MESH_DEVICE);
    }
    if (device)
        block->flags |= QK_MULTIMESH_DEVICE;
    else
        block->flags &= ~uint32_t(QK_MULTIMESH_DEVICE);
}

static void SetMeshFlags(Model *model, uint32_t value)
{
    if (!Prepared(model)) return;
    MultiMeshHeader *block = Block(model);
    // Bits are only added; this routine cannot clear one. Bit 0x10 is also passed on to every mesh
    // as QK_MESH_LIST_LATER.
    block->flags |= value;
    if (value & 0x10) ForEachMesh(block, [&](Mesh *m) { QKMeshSetListFlags(m, QK_MESH_LIST_LATER, Options(model)); });
}

static void RestoreModel(Model *model) { QKMultiMeshRestoreDevice(Block(model), Options(model)); }
static void ReleaseModel(Model *model) { QKMultiMeshReleaseDevice(Block(model)); }
// The result is a self-contained block in pointer form that shares neither meshes nor octrees with
// the source.
static QKMemoryHandle Duplicate(Model *model) { return QKMultiMeshSerialise(Block(model)); }

// Filled by position, so the order must follow ModelType. Many slots have the same signature, and
// two of them swapped would still compile.
ModelType QKMultiMeshType = {
    QKMultiMeshTypeInit, QKMultiMeshTypeShutdown, Nothing,         Nothing,
    ModelNothing,        Release,                 Moved,           TextureReady,
    QKMultiMeshListTextures, InstanceNothing,     DestroyInstance, RestoreInstance,
    ReleaseInstance,     DrawNothing,             NoTaggedBlock,   QKMultiMeshBakeLighting,
    SetMeshFlags,        RestoreModel,            ReleaseModel,    Duplicate,
};
