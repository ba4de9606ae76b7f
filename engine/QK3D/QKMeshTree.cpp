// Mesh-tree images: the check and relocation, node queries and the model
// type's routines.
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFile.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// ---- references

static uint8_t *Bytes(const void *p) { return const_cast<uint8_t *>(static_cast<const uint8_t *>(p)); }

// A relocated word holds its target's distance from the word itself.
template <typename T> static T *Follow(const uint32_t *word)
{
    // The distance is signed, so a target may lie before its word: a word at 0x100 that refers to
    // 0x40 holds -0xc0.
    return reinterpret_cast<T *>(Bytes(word) + int32_t(*word));
}
// Here a zero word means "no target"; Follow itself would return the address of the word.
template <typename T> static T *FollowNonZero(const uint32_t *word) { return *word ? Follow<T>(word) : nullptr; }

MeshTreeHeader *QKMeshTreeHeaderOf(Model *model) { return static_cast<MeshTreeHeader *>(model->data); }
MeshTreeNode *QKMeshTreeRoot(const MeshTreeHeader *tree) { return Follow<MeshTreeNode>(&tree->root); }
MeshTreeNode *QKMeshTreeNodeChild(const MeshTreeNode *node) { return FollowNonZero<MeshTreeNode>(&node->child); }
MeshTreeNode *QKMeshTreeNodeSibling(const MeshTreeNode *node) { return FollowNonZero<MeshTreeNode>(&node->sibling); }
uint32_t *QKMeshTreeTextureIds(const MeshTreeHeader *tree) { return Follow<uint32_t>(&tree->textures); }
const void *QKMeshTreeOctree(const MeshTreeHeader *tree) { return FollowNonZero<const uint8_t>(&tree->octree); }

// Counts the node, its later siblings and everything below them. The explicit stack keeps deep
// trees off the call stack, and null links are pushed freely because they are skipped when popped.
uint32_t QKMeshTreeCountNodes(const MeshTreeNode *node)
{
    uint32_t n = 0;
    std::vector<const MeshTreeNode *> stack{node};
    while (!stack.empty()) {
        const MeshTreeNode *at = stack.back();
        stack.pop_back();
        if (!at) continue;
        n++;
        stack.push_back(QKMeshTreeNodeSibling(at));
        stack.push_back(QKMeshTreeNodeChild(at));
    }
    return n;
}

uint32_t QKMeshTreeNodeTotal(const MeshTreeHeader *tree) { return QKMeshTreeCountNodes(QKMeshTreeRoot(tree)); }

static uint32_t NodeTotalOf(const MeshTreeHeader *tree);

// A tree without a node table reports 0 nodes, since QKMeshTreeNodeAt could not reach them by
// index.
uint32_t QKMeshTreeNodeCount(const MeshTreeHeader *tree) { return tree->nodeTable ? NodeTotalOf(tree) : 0; }

MeshTreeNode *QKMeshTreeNodeAt(const MeshTreeHeader *tree, uint32_t i)
{
    uint32_t *table = FollowNonZero<uint32_t>(&tree->nodeTable);
    if (!table || i >= NodeTotalOf(tree)) return nullptr;
    // Each table entry is relative to its own address, so it must be followed in place and not
    // from a copied value.
    return Follow<MeshTreeNode>(&table[i]);
}

MeshTreeGroup *QKMeshTreeGroup(const MeshTreeHeader *tree, uint32_t i)
{
    if (i >= tree->groupCount) return nullptr;
    return Follow<MeshTreeGroup>(&tree->groups) + i;
}

MeshTreeGroup *QKMeshTreeNodeGroup(const MeshTreeNode *node)
{
    // Block word 2 is read as a group only on instance nodes; other nodes lay out their block
    // differently.
    if (!(node->flags & QK_MESHTREE_NODE_INSTANCE)) return nullptr;
    uint32_t *block = FollowNonZero<uint32_t>(&node->block);
    return block ? FollowNonZero<MeshTreeGroup>(&block[2]) : nullptr;
}

MeshTreeItem *QKMeshTreeGroupItems(const MeshTreeGroup *group) { return Follow<MeshTreeItem>(&group->items); }
const void *QKMeshTreeGroupOctree(const MeshTreeGroup *group) { return FollowNonZero<const uint8_t>(&group->octree); }
MeshGroup *QKMeshTreeItemPrimGroup(const MeshTreeItem *item) { return Follow<MeshGroup>(&item->primGroup); }

Mesh *QKMeshTreeGetMesh(const MeshTreeNode *node, uint32_t n)
{
    if (n >= uint32_t(node->meshCount) || !node->meshTable) return nullptr;
    // Two steps: the node's word leads to the table, and the table entry leads to the mesh from
    // its own address.
    return Follow<Mesh>(&Follow<uint32_t>(&node->meshTable)[n]);
}

// ---- acceptance
// An accepted image carries this process's mark in header word 40 (whose
// file value is kept here), so that an image freed without notice and a new
// one at the same address are never taken for each other.
namespace {
// Kept outside the image, keyed by its address, for as long as the image is accepted.
struct Accepted {
    uint32_t fileWord;   // header word 40 as it came
    uint32_t nodeTotal;  // the node table's length
};
}  // namespace
static std::unordered_map<const void *, Accepted> sAccepted;
static uint32_t AcceptedMark();

// Collision lookups index the node table often: an accepted tree's length
// is counted once.
static uint32_t NodeTotalOf(const MeshTreeHeader *tree)
{
    auto it = sAccepted.find(tree);
    // The stored length is trusted only while the header still carries the mark. If another image
    // now lies at the address, or the tree was not accepted, the nodes are counted by a walk.
    return it != sAccepted.end() && tree->device == AcceptedMark() ? it->second.nodeTotal : QKMeshTreeNodeTotal(tree);
}

static uint32_t AcceptedMark()
{
    static const uint32_t mark = [] {
        std::random_device seed;
        // Setting the low bit keeps the mark from being 0. It is drawn once, so it stays the same
        // until the process ends.
        return seed() | 1u;
    }();
    return mark;
}

// A tree that comes or goes may leave its octrees' memory to another: the
// octree answers kept for recent boxes are forgotten.
static void Unaccept(void *image)
{
    QKMeshTreeForgetRecentBoxes();
    auto it = sAccepted.find(image);
    if (it == sAccepted.end()) return;
    MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(image);
    // The file value goes back only if the mark is still there; otherwise the memory holds
    // something else, and just the table entry is dropped.
    if (tree->device == AcceptedMark()) tree->device = it->second.fileWord;
    sAccepted.erase(it);
}

// ---- relocation

namespace {
// Every word the relocation converts and every mesh record it moves, found
// by walking the image in its present form.
struct Walk {
    uint8_t *base;
    // The form the image is in now: true when its words hold distances, false when they hold
    // offsets from the base.
    bool relocated;
    uint32_t mode;
    // Byte offsets of the words to convert. They are collected first and changed after the walk,
    // because the walk still has to read them in their present form.
    std::vector<uint32_t> words;
    std::vector<uint32_t> meshes;
    // Counted during the node walk, and afterwards used as the length of the node table.
    uint32_t nodes = 0;

    uint32_t &Word(uint32_t at) const { return *reinterpret_cast<uint32_t *>(base + at); }
    // Gives an offset from the image base in either form, so one walk serves both directions.
    uint32_t Target(uint32_t at) const { return relocated ? at + Word(at) : Word(at); }
    void Always(uint32_t at) { words.push_back(at); }
    // Zero means "none" and must stay zero in both forms, so such a word is not listed for
    // conversion. The result tells the caller whether there is a target to visit.
    bool NonZero(uint32_t at)
    {
        if (!Word(at)) return false;
        words.push_back(at);
        return true;
    }
    void Group(uint32_t g)
    {
        // The items word is converted even for an empty group, whose loop then visits nothing.
        Always(g + 4);
        const uint32_t items = Target(g + 4);
        // Items are 16 bytes apart, with the reference to their primitive group at +4.
        for (uint32_t i = 0; i < Word(g); i++) Always(items + 16 * i + 4);
        // Relocating and unrelocating must use the same mode, or the group octree words end up in
        // the wrong form.
        if (mode & QK_MESHTREE_GROUP_OCTREES) NonZero(g + 8);
    }
    void Node(uint32_t n, bool moveMeshes)
    {
        nodes++;
        NonZero(n);
        const uint32_t flags = Word(n + 44);
        // The instance flag is tested before the array flag, as in the checker, so a node with
        // both is read as an instance.
        if (flags & QK_MESHTREE_NODE_INSTANCE) {
            if (NonZero(n + 96)) {
                const uint32_t block = Target(n + 96);
                NonZero(block);
                Always(block + 4);
                if (NonZero(block + 8)) Group(Target(block + 8));
            }
        } else if (flags & QK_MESHTREE_NODE_ARRAY) {
            if (NonZero(n + 96)) {
                const uint32_t block = Target(n + 96);
                // The block starts with an entry count; entries of 16 bytes follow at +8, each
                // with two references, at +0 and +8.
                for (uint32_t i = 0; i < Word(block); i++) {
                    Always(block + 8 + 16 * i);
                    Always(block + 8 + 16 * i + 8);
                }
            }
        } else {
            NonZero(n + 96);
        }
        if (NonZero(n + 176)) {
            const uint32_t table = Target(n + 176);
            for (uint32_t i = 0; i < Word(n + 108); i++) {
                Always(table + 4 * i);
                // The table entry is converted in any case, but the mesh is listed for moving only
                // when the tree does not keep its meshes in their own form.
                if (moveMeshes) meshes.push_back(Target(table + 4 * i));
            }
        }
    }
    void Run()
    {
        const bool moveMeshes = !(Word(8) & QK_MESHTREE_MESHES_KEPT);
        // The texture and root words are converted without a zero test, as Follow reads them
        // without one.
        Always(16);
        Always(20);
        std::vector<uint32_t> stack{Target(20)};
        while (!stack.empty()) {
            const uint32_t n = stack.back();
            stack.pop_back();
            Node(n, moveMeshes);
            // The link at +8 is pushed first so that the one at +4 is popped first, the same order
            // in which the checker compares the node table.
            if (NonZero(n + 8)) stack.push_back(Target(n + 8));
            if (NonZero(n + 4)) stack.push_back(Target(n + 4));
        }
        // Must come after the node walk, which supplies the number of entries.
        if (NonZero(24)) {
            const uint32_t table = Target(24);
            for (uint32_t i = 0; i < nodes; i++) Always(table + 4 * i);
        }
        NonZero(36);
        if (Word(28)) {
            Always(32);
            const uint32_t groups = Target(32);
            for (uint32_t i = 0; i < Word(28); i++) Group(groups + 12 * i);
        }
    }
};
}  // namespace

static void Convert(void *image, uint32_t mode, bool toRelocated)
{
    // The walk is told the current form, which is the opposite of the one wanted.
    Walk w{static_cast<uint8_t *>(image), !toRelocated, mode, {}, {}};
    w.Run();
    // A word at 0x100 with target 0x180 goes from 0x180 to 0x80 and back by adding 0x100. A word
    // listed twice would be shifted twice, so records must not be shared.
    for (uint32_t at : w.words) w.Word(at) = toRelocated ? w.Word(at) - at : w.Word(at) + at;
    for (uint32_t m : w.meshes) {
        Mesh *mesh = reinterpret_cast<Mesh *>(w.base + m);
        // The delta of minus m rebases the mesh's references from the image's start to the mesh's
        // own.
        if (toRelocated)
            QKMeshRelocate(mesh, 0u - m);
        else
            QKMeshUnrelocate(mesh, 0u - m);
    }
}

// Does no checking: the image must already be known to be well formed and in file form.
// QKMeshTreeRelocateChecked is the entry for data straight from a file.
void QKMeshTreeRelocate(void *image, uint32_t mode)
{
    Convert(image, mode, true);
    static_cast<MeshTreeHeader *>(image)->flags |= QK_MESHTREE_RELOCATED;
}

void QKMeshTreeUnrelocate(void *image, uint32_t mode)
{
    // Comes first so that the file's own header word is back in place before the image returns to
    // file form.
    Unaccept(image);
    Convert(image, mode, false);
    static_cast<MeshTreeHeader *>(image)->flags &= ~QK_MESHTREE_RELOCATED;
}

// ---- the check of a file-form image

static bool Refuse(const char *file, const char *field, uint64_t value)
{
    // Returns false, so that a check can report and fail in one statement.
    QKDebugPrint("QKMeshTree: \"%s\": bad mesh tree: %s (%llu).", file ? file : "?", field,
                 (unsigned long long)value);
    return false;
}

namespace {
// A half-open byte span, start included and end not, so adjoining records do not count as
// overlapping.
struct Range {
    uint64_t start, end;
};

// Reads an image in file form without writing to it. It gathers the nodes, meshes and groups for
// the later steps, plus the byte ranges used to show that no two records overlap.
struct Checker {
    const uint8_t *base;
    uint32_t size;
    const char *file;
    std::vector<Range> ranges;
    std::vector<uint32_t> nodes;       // pre-order
    std::vector<uint32_t> meshes;      // every mesh record, in walk order
    std::vector<uint32_t> groups;      // every group record
    // Offsets of nodes already visited; a second visit would mean a cycle, and the walk would not
    // end.
    std::unordered_set<uint32_t> seen;

    uint32_t Word(uint32_t at) const { return *reinterpret_cast<const uint32_t *>(base + at); }

    // count records of bytes each at offset, 4-aligned, past the header.
    bool Within(uint32_t offset, uint64_t count, uint64_t bytes, const char *field, bool record = true)
    {
        // The sum is done in 64 bits, so a huge count cannot wrap: offset 0x40 with 3 records of
        // 16 bytes needs a size of at least 0x70. An offset of 0 fails too, as it lies in the
        // header.
        if (offset % 4 || offset < QK_MESHTREE_HEADER || offset + count * bytes > size)
            return Refuse(file, field, offset);
        // With record false the span is tested but not listed, for callers that list the same
        // bytes in another step.
        if (record && count) ranges.push_back({offset, offset + count * bytes});
        return true;
    }
    bool Octree(uint32_t offset, const char *field)
    {
        if (offset % 4 || offset < QK_MESHTREE_HEADER || offset >= size) return Refuse(file, field, offset);
        // The octree is checked against the bytes left in the image before its size is asked for.
        if (!QKOctreePackedCheck(base + offset, size - offset, file)) return Refuse(file, field, offset);
        ranges.push_back({offset, offset + uint64_t(QKOctreePackedSize(base + offset))});
        return true;
    }
    bool Group(uint32_t g, const char *field, const char *itemsField)
    {
        if (!Within(g, 1, 12, field)) return false;
        const uint32_t count = Word(g), items = Word(g + 4), octree = Word(g + 8);
        // The limit is tested before the items are looked at, and an empty group may hold any
        // items offset because nothing reads through it.
        if (count > 65536) return Refuse(file, itemsField, count);
        if (count && !Within(items, count, 16, itemsField)) return false;
        if (octree && !Octree(octree, "collision group octree")) return false;
        groups.push_back(g);
        return true;
    }
    bool Node(uint32_t n)
    {
        if (!Within(n, 1, QK_MESHTREE_NODE, "node offset")) return false;
        // A node reached twice is refused even without a cycle, since relocation would convert its
        // words twice.
        if (!seen.insert(n).second) return Refuse(file, "node links (a cycle or a shared subtree)", n);
        if (nodes.size() >= QK_MESHTREE_MAX_NODES) return Refuse(file, "node count", nodes.size() + 1);
        nodes.push_back(n);
        // The name must end within its field, because the name search reads it as a C string.
        if (!std::memchr(base + n + 12, 0, QK_MESHTREE_NAME)) return Refuse(file, "node name", n);
        const int32_t meshCount = int32_t(Word(n + 108));
        // Negative counts are refused because later loops read the count as unsigned. The upper
        // limit lets every mesh index fit in the bits that QK_MESHTREE_ITEM_MESH keeps in a
        // collision item.
        if (meshCount < 0 || meshCount > QK_MESHTREE_ITEM_MESH + 1) return Refuse(file, "node mesh count", Word(n + 108));
        const uint32_t table = Word(n + 176);
        if (meshCount && !Within(table, uint32_t(meshCount), 4, "node mesh table")) return false;
        for (int32_t i = 0; i < meshCount; i++) {
            const uint32_t m = Word(table + 4 * uint32_t(i));
            // Only the mesh header is shown to fit here; the full extent is tested once the mesh
            // has been checked in its own form.
            if (m % 4 || m < QK_MESHTREE_HEADER || uint64_t(m) + QK_MESH_HEADER > size)
                return Refuse(file, "mesh table entry", m);
            meshes.push_back(m);
        }
        const uint32_t flags = Word(n + 44), block = Word(n + 96);
        if ((flags & QK_MESHTREE_NODE_INSTANCE) && block) {
            if (!Within(block, 1, 12, "instance node block")) return false;
            if (Word(block + 8) && !Group(Word(block + 8), "instance node group", "instance node items")) return false;
        } else if ((flags & QK_MESHTREE_NODE_ARRAY) && block) {
            // The 8-byte head is tested first so that the entry count can be read, then the whole
            // block is tested and listed. Listing both would make the block overlap itself.
            if (!Within(block, 1, 8, "array block", false) || !Within(block, 1, 8 + uint64_t(Word(block)) * 16, "array block"))
                return false;
        }
        return true;
    }
    bool Structure()
    {
        // The size test precedes any header read.
        if (size < QK_MESHTREE_HEADER) return Refuse(file, "image size", size);
        if (reinterpret_cast<uintptr_t>(base) % 4) return Refuse(file, "image alignment", 0);
        ranges.push_back({0, QK_MESHTREE_HEADER});
        // An image already relocated is refused: its distances would be taken for offsets.
        if (Word(8) & QK_MESHTREE_RELOCATED) return Refuse(file, "flags", Word(8));
        const uint32_t textures = Word(12);
        if (textures && !Within(Word(16), textures, 4, "texture ids")) return false;
        // The root is pushed without a zero test; a zero root is then refused as a bad node
        // offset.
        std::vector<uint32_t> stack{Word(20)};
        while (!stack.empty()) {
            const uint32_t n = stack.back();
            stack.pop_back();
            if (!Node(n)) return false;
            if (Word(n + 8)) stack.push_back(Word(n + 8));
            if (Word(n + 4)) stack.push_back(Word(n + 4));
        }
        if (const uint32_t table = Word(24)) {
            // The table must name the nodes in exactly the walk's order. Collision items refer to
            // nodes by this index, and the relocation takes its length from the same walk.
            if (!Within(table, nodes.size(), 4, "node table")) return false;
            for (size_t i = 0; i < nodes.size(); i++)
                if (Word(table + 4 * uint32_t(i)) != nodes[i]) return Refuse(file, "node table entry", i);
        }
        const uint32_t groupCount = Word(28);
        if (groupCount > QK_MESHTREE_MAX_GROUPS) return Refuse(file, "collision group count", groupCount);
        // The array is not listed as one range because Group lists each 12-byte record itself.
        if (groupCount && !Within(Word(32), groupCount, 12, "collision groups", false)) return false;
        for (uint32_t i = 0; i < groupCount; i++)
            if (!Group(Word(32) + 12 * i, "collision groups", "collision group items")) return false;
        if (Word(36) && !Octree(Word(36), "visibility octree")) return false;
        return true;
    }
    bool Disjoint(std::vector<Range> all)
    {
        std::sort(all.begin(), all.end(), [](const Range &a, const Range &b) { return a.start < b.start; });
        // Comparing neighbours is enough: once each range starts at or after the end of the one
        // before, all earlier ends lie lower still.
        for (size_t i = 1; i < all.size(); i++)
            if (all[i].start < all[i - 1].end) return Refuse(file, "overlapping records at offset", all[i].start);
        return true;
    }
};
}  // namespace

uint32_t QKMeshTreeTriangles(const MeshGroup &g)
{
    // A list of 7 indices has 2 whole triangles and a strip of 5 has 3. Indexed fans and unknown
    // kinds count 0, so a collision item that names one is refused.
    switch (g.flags & QK_MESH_PRIM_MASK) {
    case QK_MESH_PRIM_TRIANGLE_LIST: return g.count / 3u;
    case QK_MESH_PRIM_TRIANGLE_STRIP: return g.count >= 2 ? g.count - 2u : 0u;
    case QK_MESH_PRIM_TRIANGLE_FAN: return (g.flags & QK_MESH_GROUP_INDEXED) || g.count < 2 ? 0u : g.count - 2u;
    default: return 0;
    }
}

// The items of every group against the nodes, meshes and primitive groups
// they name; the meshes are in their own form by now.
static bool CheckItems(const Checker &c, const char *file)
{
    for (uint32_t g : c.groups) {
        const uint32_t count = c.Word(g), items = c.Word(g + 4);
        // Items name their node by index, which can be resolved only through the node table.
        if (count && !c.Word(24)) return Refuse(file, "node table (collision items need one)", 0);
        for (uint32_t i = 0; i < count; i++) {
            const MeshTreeItem &item = *reinterpret_cast<const MeshTreeItem *>(c.base + items + 16 * i);
            if (item.node >= c.nodes.size()) return Refuse(file, "collision item node", i);
            const uint32_t n = c.nodes[item.node];
            // The mesh field is masked before use, so bits outside QK_MESHTREE_ITEM_MESH are not
            // part of the index.
            const uint32_t meshIndex = item.mesh & QK_MESHTREE_ITEM_MESH;
            if (meshIndex >= c.Word(n + 108)) return Refuse(file, "collision item mesh", i);
            const uint32_t m = c.Word(c.Word(n + 176) + 4 * meshIndex);
            const Mesh *mesh = reinterpret_cast<const Mesh *>(c.base + m);
            // The mesh's own group offset counts from the mesh, while the item's counts from the
            // image, so m is added before the two are compared.
            const uint64_t groups = uint64_t(m) + mesh->groups;
            // The item must point exactly at one of this mesh's 12-byte groups: a distance of 24
            // is group 2, while 26 falls inside a record and is refused. The test for a smaller
            // value comes first so that the unsigned subtraction cannot wrap.
            if (!mesh->groups || item.primGroup < groups || (item.primGroup - groups) % 12 ||
                (item.primGroup - groups) / 12 >= mesh->groupCount)
                return Refuse(file, "collision item primitive group", i);
            const MeshGroup &pg = *reinterpret_cast<const MeshGroup *>(c.base + item.primGroup);
            if (item.triangle >= QKMeshTreeTriangles(pg)) return Refuse(file, "collision item triangle", i);
        }
    }
    return true;
}

// Checks and relocates an image straight from a file, in stages: the tree's structure, the mesh
// headers, the meshes one by one, then full extents and collision items. The tree's own words
// change last, when nothing can fail any more. On success the caller still has to call
// QKMeshTreeAccept before the model counts as usable.
bool QKMeshTreeRelocateChecked(void *image, uint32_t size, const char *file)
{
    Checker c{static_cast<const uint8_t *>(image), size, file, {}, {}, {}, {}, {}};
    if (!image || !c.Structure()) return false;
    std::vector<Range> structure = c.ranges;
    // The headers must be free of overlap before the first mesh is moved, since moving one writes
    // into its header.
    for (uint32_t m : c.meshes) structure.push_back({m, uint64_t(m) + QK_MESH_HEADER});
    if (!c.Disjoint(structure)) return false;
    // The meshes, each checked in its own form; undone in reverse order on
    // any refusal so that the image is left as it came.
    uint8_t *base = static_cast<uint8_t *>(image);
    const bool move = !(c.Word(8) & QK_MESHTREE_MESHES_KEPT);
    size_t moved = 0;
    bool ok = true;
    // What the meshes' relocation writes, to put back on a refusal.
    struct Saved {
        uint8_t header[QK_MESH_HEADER];
        uint32_t headAt;
        uint8_t head[8];
    };
    std::vector<Saved> saved(c.meshes.size());
    for (uint32_t m : c.meshes) {
        Mesh *mesh = reinterpret_cast<Mesh *>(base + m);
        Saved &keep = saved[moved];
        std::memcpy(keep.header, mesh, QK_MESH_HEADER);
        // The 8 bytes at the skin offset are saved only if they lie inside the image; 0 marks that
        // there is nothing to put back.
        keep.headAt = (mesh->flags & QK_MESH_SKINNED) && mesh->skin && uint64_t(mesh->skin) + 8 <= size ? mesh->skin : 0;
        if (keep.headAt) std::memcpy(keep.head, base + keep.headAt, 8);
        // Meshes kept in their own form are checked but not changed. For the others, size - m is
        // the room left from the mesh to the end of the image.
        if (move ? !QKMeshRelocateChecked(mesh, size - m, 0u - m, file) : !QKMeshCheck(mesh, size - m, file)) {
            ok = false;
            break;
        }
        moved++;
    }
    if (ok) {
        std::vector<Range> all = c.ranges;
        // Extents are asked for only now, when every mesh has passed its own check.
        for (uint32_t m : c.meshes) all.push_back({m, m + QKMeshExtent(reinterpret_cast<Mesh *>(base + m))});
        ok = c.Disjoint(all) && CheckItems(c, file);
    }
    if (!ok) {
        // moved counts the meshes relocated successfully, so the loop goes back over exactly
        // those. Kept meshes were not written to and need no undo.
        if (move)
            while (moved--) {
                const Saved &keep = saved[moved];
                if (keep.headAt) std::memcpy(base + keep.headAt, keep.head, 8);
                std::memcpy(base + c.meshes[moved], keep.header, QK_MESH_HEADER);
            }
        return false;
    }
    // The tree's own words; the meshes are moved already.
    Walk w{base, false, QK_MESHTREE_GROUP_OCTREES, {}, {}};
    w.Run();
    for (uint32_t at : w.words) w.Word(at) -= at;
    // Drops what was kept for a mesh at these addresses before the image is put to use.
    for (uint32_t m : c.meshes) QKMeshForget(reinterpret_cast<Mesh *>(base + m));
    static_cast<MeshTreeHeader *>(image)->flags |= QK_MESHTREE_RELOCATED;
    return true;
}

// ---- walks

static std::vector<MeshTreeNode *> PreOrder(MeshTreeNode *root)
{
    // Parents come before their children, and a child's subtree before the next sibling. The
    // root's own siblings are included.
    std::vector<MeshTreeNode *> out, stack{root};
    while (!stack.empty()) {
        MeshTreeNode *n = stack.back();
        stack.pop_back();
        if (!n) continue;
        out.push_back(n);
        stack.push_back(QKMeshTreeNodeSibling(n));
        stack.push_back(QKMeshTreeNodeChild(n));
    }
    return out;
}

template <typename F> static void ForEachMesh(const std::vector<MeshTreeNode *> &nodes, F f)
{
    // Mesh counts are taken as unsigned, which relies on the checker having refused negative ones.
    for (MeshTreeNode *n : nodes)
        for (uint32_t i = 0; i < uint32_t(n->meshCount); i++) f(n, QKMeshTreeGetMesh(n, i));
}

// ---- node queries

static bool Matches(const MeshTreeNode *node, const char *name)
{
    // Matches by prefix: "arm" finds "arm_left" too, and an empty name matches every node.
    return std::strncmp(node->name, name, std::strlen(name)) == 0;
}

static MeshTreeNode *Find(MeshTreeNode *from, const char *name, uint32_t n)
{
    for (MeshTreeNode *node : PreOrder(from))
        if (Matches(node, name) && n-- == 0) return node;
    return nullptr;
}

MeshTreeNode *QKMeshTreeFindNode(Model *model, const char *name, uint32_t n)
{
    if (!QKMeshTreeUsable(model)) return nullptr;
    return Find(QKMeshTreeRoot(QKMeshTreeHeaderOf(model)), name, n);
}

MeshTreeNode *QKMeshTreeFindChild(MeshTreeNode *node, const char *name, uint32_t n)
{
    if (!node) return nullptr;
    // Starting at the first child leaves out the node itself and its siblings, while still
    // searching all levels below.
    MeshTreeNode *child = QKMeshTreeNodeChild(node);
    return child ? Find(child, name, n) : nullptr;
}

Bound *QKMeshTreeGetMeshBound(const MeshTreeNode *node, uint32_t n)
{
    Mesh *mesh = QKMeshTreeGetMesh(node, n);
    return mesh ? &mesh->bound : nullptr;
}

SurfaceRoutine QKMeshTreeSetMeshParam(MeshTreeNode *node, uint32_t n, SurfaceRoutine routine)
{
    Mesh *mesh = QKMeshTreeGetMesh(node, n);
    // Null is returned both for a missing mesh and for a mesh that had no routine, so the result
    // alone cannot tell them apart.
    if (!mesh) return nullptr;
    SurfaceRoutine previous = QKMeshGetSurfaceRoutine(mesh);
    QKMeshSetSurfaceRoutine(mesh, routine);
    return previous;
}

static void AddBox(QKIBox *acc, bool *any, const Bound *bound, const QKMatrix *matrix)
{
    QKIBox box;
    QKBoundToBox(bound, matrix, &box);
    // The first box is copied, not merged: merging with the zeroed start value would stretch the
    // result to the origin.
    if (!*any) {
        *acc = box;
        *any = true;
        return;
    }
    acc->min.x = std::min(acc->min.x, box.min.x), acc->min.y = std::min(acc->min.y, box.min.y);
    acc->min.z = std::min(acc->min.z, box.min.z), acc->max.x = std::max(acc->max.x, box.max.x);
    acc->max.y = std::max(acc->max.y, box.max.y), acc->max.z = std::max(acc->max.z, box.max.z);
}

// Gives a bound in the node's own space: its own box enters with the identity matrix and its local
// matrix is not applied. Descendants are brought into that space by the product of the local
// matrices on the way down.
void QKMeshTreeGetBound(MeshTreeNode *node, Bound *out)
{
    QKIBox acc{};
    bool any = false;
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    if (node->bound.flags & 0xff) AddBox(&acc, &any, &node->bound, &identity);
    struct At {
        MeshTreeNode *node;
        QKMatrix parent;
    };
    std::vector<At> stack;
    if (MeshTreeNode *c = QKMeshTreeNodeChild(node)) stack.push_back({c, identity});
    while (!stack.empty()) {
        At at = stack.back();
        stack.pop_back();
        QKMatrix composed;
        QKMatrixMultiply(&at.parent, &at.node->local, &composed);
        AddBox(&acc, &any, &at.node->bound, &composed);
        // A sibling shares the parent's matrix, while a child continues from the composed one;
        // swapping them would place siblings relative to each other.
        if (MeshTreeNode *s = QKMeshTreeNodeSibling(at.node)) stack.push_back({s, at.parent});
        if (MeshTreeNode *c = QKMeshTreeNodeChild(at.node)) stack.push_back({c, composed});
    }
    QKBoundFromBox(&acc, out);
}

void QKMeshTreeSetRange(Model *model, float rangeNear, float rangeFar)
{
    if (!QKMeshTreeUsable(model)) return;
    for (MeshTreeNode *n : PreOrder(QKMeshTreeRoot(QKMeshTreeHeaderOf(model)))) {
        n->rangeNear = rangeNear;
        n->rangeFar = rangeFar;
    }
}

void QKMeshTreeSetMorph(Model *model, float *t, uint32_t wrap)
{
    // The blend value is passed by pointer, and a null one leaves the meshes as they are.
    if (!(model->flags & QK_MODEL_READY) || !QKMeshTreeUsable(model) || !t) return;
    ForEachMesh(PreOrder(QKMeshTreeRoot(QKMeshTreeHeaderOf(model))),
                [&](MeshTreeNode *, Mesh *m) { QKMeshBlendMorph(m, wrap, *t); });
}

// Sums the index counts of the node and its descendants, plus 50 for each mesh: meshes of 300 and
// 60 indices give 460. The node's siblings are left out, which is why the walk starts at the
// child.
float QKMeshTreeTotal(MeshTreeNode *node)
{
    float sum = 0.0f;
    std::vector<MeshTreeNode *> nodes{node};
    if (MeshTreeNode *c = QKMeshTreeNodeChild(node)) {
        std::vector<MeshTreeNode *> below = PreOrder(c);
        nodes.insert(nodes.end(), below.begin(), below.end());
    }
    ForEachMesh(nodes, [&](MeshTreeNode *, Mesh *m) { sum += float(m->indexCount) + 50.0f; });
    return sum;
}

void QKMeshTreeUpdate() {}

// ---- side tables

static std::unordered_map<const MeshTreeHeader *, QKMemoryHandle> sDeviceHandles;

QKMemoryHandle QKMeshTreeGetDeviceHandle(const MeshTreeHeader *tree)
{
    auto it = sDeviceHandles.find(tree);
    return it == sDeviceHandles.end() ? QK_MEMORY_NONE : it->second;
}

void QKMeshTreeSetDeviceHandle(const MeshTreeHeader *tree, QKMemoryHandle handle)
{
    // Setting QK_MEMORY_NONE removes the entry, so a tree without a handle and an unknown tree
    // read the same.
    if (handle == QK_MEMORY_NONE)
        sDeviceHandles.erase(tree);
    else
        sDeviceHandles[tree] = handle;
}

bool QKMeshTreeUsable(Model *model)
{
    if (!model || !model->data) return false;
    const MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    // The table is asked first, so the header of an address that was not accepted is not read. The
    // mark then guards against a new image at an old address, and the flag against one put back
    // into file form.
    return sAccepted.count(tree) && tree->device == AcceptedMark() && (tree->flags & QK_MESHTREE_RELOCATED);
}

// The image must be relocated, because the nodes are counted by following its links. Accept an
// image once and undo that through QKMeshTreeUnrelocate: a second call would store the mark itself
// as the file's word.
void QKMeshTreeAccept(const void *image)
{
    QKMeshTreeForgetRecentBoxes();
    MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(const_cast<void *>(image));
    const uint32_t total = QKMeshTreeNodeTotal(tree);
    sAccepted[tree] = Accepted{tree->device, total};
    tree->device = AcceptedMark();
}

// ---- batches

void QKMeshTreeBuildBatches(MeshTreeHeader *tree, uint32_t options)
{
    if (!(tree->flags & QK_MESHTREE_SHADER_DATA)) QKMeshTreeBeginDevice(tree, options);
}

void QKMeshTreeEndBatches(MeshTreeHeader *tree)
{
    // Tests the same flag as QKMeshTreeBuildBatches, so the two calls pair up as long as the flag
    // does not change between them.
    if (!(tree->flags & QK_MESHTREE_SHADER_DATA)) QKMeshTreeEndDevice();
}

// ---- the model type

static uint32_t Options(const Model *model) { return model->flags & QK_MODEL_RENDER_OPTIONS; }

static const char *FileNameOf(const Model *model)
{
    return model->descriptor ? QKFileGetName(model->descriptor) : "mesh tree";
}

void QKMeshTreeTypeInit()
{
    QKMeshTreeClearDrawLists();
    QK3DModelTypeRegister(&QKMeshType);
    QKMeshTreeInstallDevice();
}

// The meshes are prepared between the batch calls, and the node bounds are computed after all of
// them.
static void PrepareMeshes(Model *model)
{
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    const std::vector<MeshTreeNode *> nodes = PreOrder(QKMeshTreeRoot(tree));
    QKMeshTreeBuildBatches(tree, Options(model));
    ForEachMesh(nodes, [&](MeshTreeNode *, Mesh *m) { QKMeshPrepare(m, model->library, Options(model)); });
    // Reverse pre-order: every node after its children and later siblings.
    for (size_t i = nodes.size(); i-- > 0;) QKMeshTreeNodeBound(nodes[i]);
    QKMeshTreeEndBatches(tree);
}

// An accepted tree skips the check and relocation, so a model can be prepared again after a
// release. If the image is refused, the model stays unusable and the other routines here leave it
// alone.
void QKMeshTreeModelPrepare(Model *model)
{
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    if (!QKMeshTreeUsable(model)) {
        const uint32_t handleSize = QKMemoryGetSize(model->handle);
        // The offset is tested first because the subtraction below is unsigned and would wrap to a
        // huge size.
        if (model->offset > handleSize ||
            !QKMeshTreeRelocateChecked(tree, handleSize - model->offset, FileNameOf(model)))
            return;
        QKMeshTreeAccept(tree);
    }
    PrepareMeshes(model);
}

// Drops the device data only: the image stays relocated and accepted.
void QKMeshTreeModelRelease(Model *model)
{
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    QKMeshTreeReleaseDevice(tree);
    const std::vector<MeshTreeNode *> nodes = PreOrder(QKMeshTreeRoot(tree));
    for (size_t i = nodes.size(); i-- > 0;)
        for (uint32_t k = 0; k < uint32_t(nodes[i]->meshCount); k++) QKMeshDropDevice(QKMeshTreeGetMesh(nodes[i], k));
}

static void TextureReady(Model *model, TextureInfo *info)
{
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    // Done for every mesh whichever texture arrived; the loop below then decides whether the
    // texture is one of this tree's.
    ForEachMesh(PreOrder(QKMeshTreeRoot(tree)), [](MeshTreeNode *, Mesh *m) { QKMeshFitTexCoords(m); });
    const uint32_t *ids = QKMeshTreeTextureIds(tree);
    for (uint32_t i = 0; i < tree->textureCount; i++) {
        TextureInfo mine{};
        QKTexFileGetInfo(model->library, int32_t(ids[i]), &mine);
        if (mine.entryOffset == info->entryOffset) {
            // Reported once, at the first id with the same entry offset, even if the tree lists
            // that texture again.
            QK3DModelTextureDone(model);
            return;
        }
    }
}

static void ListTextures(Model *model, uint32_t **ids, int32_t *count)
{
    *ids = nullptr;
    *count = 0;
    // An unusable model yields a null list and a count of 0. Otherwise the ids point into the
    // image itself, so they must not be freed or kept beyond it.
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    *ids = QKMeshTreeTextureIds(tree);
    *count = int32_t(tree->textureCount);
}

static void SetMeshFlags(Model *model, uint32_t value)
{
    if (!QKMeshTreeUsable(model)) return;
    ForEachMesh(PreOrder(QKMeshTreeRoot(QKMeshTreeHeaderOf(model))),
                [&](MeshTreeNode *, Mesh *m) { QKMeshSetListFlags(m, value, Options(model)); });
}

static void RestoreModel(Model *model)
{
    if (!QKMeshTreeUsable(model)) return;
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    // Drawing is selected anew for each mesh between the batch calls, the same bracket that
    // preparing uses.
    QKMeshTreeBuildBatches(tree, Options(model));
    ForEachMesh(PreOrder(QKMeshTreeRoot(tree)),
                [&](MeshTreeNode *, Mesh *m) { QKMeshSelectDraw(m, nullptr, Options(model)); });
    QKMeshTreeEndBatches(tree);
}

// Copies the whole memory block in file form: the source is unrelocated, copied, then relocated
// and accepted again before the copy gets the same treatment. The source is therefore unusable for
// the length of the copy. The caller owns the returned handle, which is QK_MEMORY_NONE if the
// model is unusable or the allocation fails.
QKMemoryHandle QKMeshTreeModelDuplicate(Model *model)
{
    if (!QKMeshTreeUsable(model)) return QK_MEMORY_NONE;
    const uint32_t size = QKMemoryGetSize(model->handle);
    QKMemoryHandle h = QKMemoryAlloc(size, 0);
    if (h == QK_MEMORY_NONE) return h;
    void *source = model->data;
    QKMeshTreeUnrelocate(source, QK_MESHTREE_GROUP_OCTREES);
    uint8_t *copy = static_cast<uint8_t *>(QKMemoryGetPointer(h));
    std::memcpy(copy, QKMemoryGetPointer(model->handle), size);
    QKMeshTreeRelocate(source, QK_MESHTREE_GROUP_OCTREES);
    QKMeshTreeAccept(source);
    // The tree sits at the same offset inside the copied block as in the source's.
    MeshTreeHeader *tree = reinterpret_cast<MeshTreeHeader *>(copy + model->offset);
    QKMeshTreeRelocate(tree, QK_MESHTREE_GROUP_OCTREES);
    // The source's device data, shared buffers and cached records are its
    // own: none of them is the copy's.
    ForEachMesh(PreOrder(QKMeshTreeRoot(tree)), [](MeshTreeNode *, Mesh *m) {
        m->flags &= ~QK_MESH_DEVICE;
        QKMeshForget(m);
    });
    QKMeshTreeForgetItems(tree);
    QKMeshTreeSetDeviceHandle(tree, QK_MEMORY_NONE);
    // Comes last, once the copy is in relocated form and its device state has been cleared.
    QKMeshTreeAccept(tree);
    return h;
}

static void Empty() {}
static void EmptyMoved(Model *, void *) {}
// The answer to a tagged-block request is always null for this model type.
static void *NoTaggedBlock(Model *, uint32_t) { return nullptr; }

CollisionModelType QKMeshTreeType = {
    {
        QKMeshTreeTypeInit, Empty, Empty, Empty, QKMeshTreeModelPrepare, QKMeshTreeModelRelease, EmptyMoved,
        TextureReady, ListTextures, QKMeshTreeInstanceCreate, QKMeshTreeInstanceDestroy, QKMeshTreeInstanceRestore,
        QKMeshTreeInstanceRelease, QKMeshTreeInstanceDraw, NoTaggedBlock, QKMeshTreeInstanceBakeLighting, SetMeshFlags,
        RestoreModel, QKMeshTreeModelRelease,
        QKMeshTreeModelDuplicate,
    },
    QKMeshTreeCollectInBox,
    QKMeshTreeCollectSegment,
    QKMeshTreePolygon,
    QKMeshTreeReleasePolygon,
    QKMeshTreeCornerPositions,
    QKMeshTreeCornerTexCoords,
};
