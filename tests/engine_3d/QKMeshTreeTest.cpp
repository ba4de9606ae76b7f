/*
 * Checks the mesh-tree format and the collision data built from it, byte by byte where it can.
 * Demo files, trees built by the writer and merged meshes are copied into engine memory blocks,
 * and links are turned between file offsets and addresses inside those blocks. The tests then read
 * nodes, triangle groups and cached polygon records through the model type's own entry points. The
 * fixture starts the memory manager, octrees and collision cache for each test and owns the blocks
 * and models it is given. The later tests damage or scramble file bytes and expect either a
 * refusal or a lossless round trip, with the bytes unchanged in both cases.
 */
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/TestDevice.h"

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKCollideCache.h"
#include "engine/QKEngineStubs.h"
#include "tools/datagen/MeshTreeWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, not an error, which is why several tests
// assert the size before they read at fixed offsets.
std::vector<uint8_t> DemoFile(const std::string &name)
{
    // Binary mode matters here, because the tests compare whole files byte for byte and read words
    // at exact offsets.
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Demo/m1/" + name + ".mtm", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads the word in the machine's byte order, and memcpy lets the offset be unaligned. The caller
// must make sure that four bytes lie at it.
uint32_t U32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Overwrites four bytes in place and never grows the vector, so the offset must already lie inside
// it.
void Put(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Blocks listed in mHandles and models in mModels are released at teardown. A test that frees a
// block itself, or hands it to a call that replaces it, must take the handle off the list or it
// would be freed twice.
class MeshTreeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The memory manager comes up first and goes down last, since the blocks the tests hold
        // come from it.
        QKMemoryInit(1024, 0, 0);
        QKOctreeInit();
        QKCollideCacheInit();
        QKMeshTreeInstallDevice();
    }
    void TearDown() override
    {
        // Cache records name their owning Model by pointer, so the cache is started afresh before
        // those models are deleted.
        QKCollideCacheInit();
        for (Model *m : mModels) delete m;
        for (QKMemoryHandle h : mHandles) QKMemoryFree(h);
        QKOctreeShutdown();
        QKMemoryShutdown();
    }
    // Copies the bytes into a new engine block that teardown will free. The handle goes to the end
    // of mHandles, which lets a test that disposes of its newest block simply pop the last entry.
    QKMemoryHandle Hold(const std::vector<uint8_t> &bytes)
    {
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
        mHandles.push_back(h);
        return h;
    }
    // Builds a ready model by hand around a block, without a loader and without calling prepare.
    // It does not register the handle, so a block that did not come from Hold must be added to
    // mHandles by the caller.
    Model *ModelOf(QKMemoryHandle h)
    {
        Model *m = new Model{};
        m->type = &QKMeshTreeType.base;
        m->handle = h;
        m->data = QKMemoryGetPointer(h);
        m->fileOffset = -1;
        m->flags = QK_MODEL_READY;
        mModels.push_back(m);
        return m;
    }
    // Prepare reports nothing here, so a test that depends on the tree being accepted asks
    // QKMeshTreeUsable afterwards.
    Model *Prepared(const std::vector<uint8_t> &bytes)
    {
        Model *m = ModelOf(Hold(bytes));
        QKMeshTreeType.base.prepare(m);
        return m;
    }
    // Takes a snapshot of the whole block at its current size, so later changes to the block do
    // not alter the copy being compared.
    std::vector<uint8_t> Bytes(QKMemoryHandle h)
    {
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        return std::vector<uint8_t>(p, p + QKMemoryGetSize(h));
    }
    std::vector<QKMemoryHandle> mHandles;
    std::vector<Model *> mModels;
};

// Relocating rewrites the links inside the block, and unrelocating must undo exactly that.
// Comparing all bytes with the file catches a link left as an address as well as a field changed
// by accident.
TEST_F(MeshTreeTest, DemoFilesLoadValidateAndUnrelocateToTheirBytes)
{
    // Ground is the one file here that carries collision groups: its 50000 triangles are stored as
    // two.
    const struct {
        const char *name;
        uint32_t nodes, groups;
    } cases[] = {{"Box", 1, 0}, {"Sphere", 1, 0}, {"Arm", 3, 0}, {"BumpBox", 1, 0}, {"Car", 8, 0}, {"Ground", 1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = DemoFile(c.name);
        ASSERT_GT(file.size(), 44u);
        EXPECT_EQ(U32(file, 0), 0x80178E55u);
        EXPECT_EQ(U32(file, 8) & 0x2, 0u);
        QKMemoryHandle h = Hold(file);
        ASSERT_TRUE(QKMeshTreeRelocateChecked(QKMemoryGetPointer(h), uint32_t(file.size()), c.name));
        const MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(h));
        // Bit 0x2 is clear in the file and set once the links are addresses. Unrelocating has to
        // clear it again, or the byte comparison below would fail.
        EXPECT_EQ(tree->flags & 0x2, 0x2u);
        EXPECT_EQ(QKMeshTreeNodeTotal(tree), c.nodes);
        EXPECT_EQ(tree->groupCount, c.groups);
        QKMeshTreeUnrelocate(QKMemoryGetPointer(h), QK_MESHTREE_GROUP_OCTREES);
        EXPECT_EQ(Bytes(h), file);
    }
}

// The arm's skin block read at the offsets the layout gives: header 168
// names it, its head the normal and position records; the records at the
// elbow are half in each bone, bone B's point measured from the elbow.
TEST_F(MeshTreeTest, TheArmsSkinBlockLiesWhereTheLayoutSays)
{
    const std::vector<uint8_t> file = DemoFile("Arm");
    ASSERT_GT(file.size(), 400u);
    EXPECT_EQ(U32(file, 8), 0x8u) << "the tree walks its bones";
    const uint32_t root = U32(file, 20);
    EXPECT_EQ(U32(file, root + 44), 0x8u) << "the skin node";
    // Two links are followed: the word at node + 176 gives the node's mesh table, and the first
    // entry of that table gives the mesh.
    const uint32_t mesh = U32(file, U32(file, root + 176));
    EXPECT_EQ(U32(file, mesh + 8) & 0x200000u, 0x200000u);
    const uint32_t positions = U32(file, mesh + 76), vertices = U32(file, mesh + 88);
    const uint32_t skin = U32(file, mesh + 168);
    ASSERT_NE(skin, 0u);
    EXPECT_EQ(U32(file, skin + 4), skin + 8) << "normals follow the head";
    // With 10 vertices, for example, the normals take 320 bytes after the 8-byte head, so the
    // positions start at skin + 328.
    EXPECT_EQ(U32(file, skin), skin + 8 + vertices * 32) << "then the positions";
    // The size is checked before the loop because the records are read straight from the file
    // bytes: 32 bytes per vertex and 48 per position.
    ASSERT_LE(size_t(skin) + 8 + vertices * 32 + positions * 48, file.size());
    float x;
    uint32_t elbows = 0;
    for (uint32_t i = 0; i < positions; i++) {
        // The word at mesh + 116 is the offset of the mesh's own positions, 16 bytes each with x
        // first. This x is the reference for the matching skin record.
        std::memcpy(&x, &file[U32(file, mesh + 112 + 4) + 16 * i], 4);
        // A record holds two bone numbers, then for each bone a point and a weight: the points' x
        // at 8 and 28, the weights at 24 and 44.
        const uint32_t r = U32(file, skin) + 48 * i;
        const int32_t a = int32_t(U32(file, r)), b = int32_t(U32(file, r + 4));
        float ax, bx, wa, wb;
        std::memcpy(&ax, &file[r + 8], 4);
        std::memcpy(&wa, &file[r + 24], 4);
        std::memcpy(&bx, &file[r + 28], 4);
        std::memcpy(&wb, &file[r + 44], 4);
        // The exact comparison is meant: x is stored as precisely 10000 at the elbow. Bone 1 then
        // sees the point at 10000 and bone 2 at 0, each with half the weight.
        if (x == 10000.0f) {
            elbows++;
            EXPECT_EQ(a, 1);
            EXPECT_EQ(b, 2);
            EXPECT_EQ(wa, 0.5f);
            EXPECT_EQ(wb, 0.5f);
            EXPECT_EQ(ax, 10000.0f);
            EXPECT_EQ(bx, 0.0f);
        } else {
            // Away from the elbow one bone has the full weight and the second is -1. A point at x
            // = 4000 belongs to bone 1 and stays 4000, while one at 15000 belongs to bone 2 and is
            // stored as 5000.
            EXPECT_EQ(a, x < 10000.0f ? 1 : 2) << i;
            EXPECT_EQ(b, -1) << i;
            EXPECT_EQ(wa, 1.0f) << i;
            EXPECT_EQ(ax, x < 10000.0f ? x : x - 10000.0f) << i;
        }
    }
    // Without this count the test would still pass if no position lay at the elbow and the blended
    // branch never ran.
    EXPECT_EQ(elbows, 8u);
}

// The bump box's bump block at header 164: the bump texture, the scale,
// then a tangent and binormal per vertex record, along the face's u and v.
TEST_F(MeshTreeTest, TheBumpBoxsBumpBlockLiesWhereTheLayoutSays)
{
    const std::vector<uint8_t> file = DemoFile("BumpBox");
    ASSERT_GT(file.size(), 400u);
    // Follows the header's root link, the root's mesh table and the first table entry in one
    // expression, all as file offsets.
    const uint32_t mesh = U32(file, U32(file, U32(file, 20) + 176));
    EXPECT_EQ(U32(file, mesh + 8), 0x17u) << "textured, lit, reflective, bump mapped";
    const uint32_t vertices = U32(file, mesh + 88), bump = U32(file, mesh + 164);
    ASSERT_EQ(vertices, 24u);
    // The block is a 32-byte head and 24 records of 32 bytes, so 32 * 25 = 800 bytes must fit
    // before any record is read.
    ASSERT_LE(size_t(bump) + 32 * 25, file.size());
    EXPECT_EQ(int32_t(U32(file, bump)), 4);
    float f[2];
    std::memcpy(f, &file[bump + 8], 8);
    EXPECT_EQ(f[0], 4.0f);
    EXPECT_EQ(f[1], 4.0f);
    // Vertex record 9 lies on a face across y (records 8 to 15): tangent
    // along z, binormal along x.
    float t[4], b[4];
    // Record 9 starts at bump + 32 + 288 = bump + 320. The tangent takes its first 16 bytes and
    // the binormal the next 16, at bump + 336.
    std::memcpy(t, &file[bump + 32 + 9 * 32], 16);
    std::memcpy(b, &file[bump + 32 + 9 * 32 + 16], 16);
    EXPECT_EQ(t[2], 1.0f);
    EXPECT_EQ(t[0] + t[1], 0.0f);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1] + b[2], 0.0f);
}

// Covers the path from a prepared model through its group octrees to cache records, both with room
// to spare and with a small limit.
TEST_F(MeshTreeTest, GroundsFiftyThousandTrianglesMakeTwoGroupsWithOctrees)
{
    Model *m = Prepared(DemoFile("Ground"));
    ASSERT_TRUE(QKMeshTreeUsable(m));
    const MeshTreeHeader *tree = QKMeshTreeHeaderOf(m);
    ASSERT_EQ(tree->groupCount, 2u);
    EXPECT_EQ(QKMeshTreeGroup(tree, 0)->count, 40000u);
    EXPECT_EQ(QKMeshTreeGroup(tree, 1)->count, 10000u);
    EXPECT_NE(QKMeshTreeGroupOctree(QKMeshTreeGroup(tree, 1)), nullptr);
    // A box over one spot of the plane: records that overlap it, from both
    // groups' octrees, never more than asked.
    const QKIBox box{{-5000, -100, -5000, 0}, {5000, 100, 5000, 0}};
    CollisionCacheRecord *out[64];
    // The result is the number of records written to the array. Checking that it is above zero
    // keeps the loop below from passing on an empty answer.
    const uint32_t n = QKMeshTreeType.collectBox(m, &box, 0, out, 64);
    EXPECT_GT(n, 0u);
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_LT(box.min.x, out[i]->box.max.x);
        EXPECT_GT(box.max.x, out[i]->box.min.x);
        EXPECT_EQ(out[i]->owner, m);
    }
    // The same box yields more than three polygons, so a limit of 3 must come back as exactly 3,
    // with nothing written beyond the third slot.
    EXPECT_EQ(QKMeshTreeType.collectBox(m, &box, 0, out, 3), 3u);
}

// A body's box asked again step after step: the answer is the same records
// while nothing has changed, and records recycled or refilled meanwhile are
// looked up again (never handed out stale, nor kept for a box they left).
TEST_F(MeshTreeTest, ABoxAskedAgainGetsFreshRecordsOnceTheyChanged)
{
    Model *m = Prepared(DemoFile("Ground"));
    // An earlier tree at the same address may have left its items' links.
    QKMeshTreeForgetItems(QKMeshTreeHeaderOf(m));
    const QKIBox box{{-5000, -100, -5000, 0}, {5000, 100, 5000, 0}};
    // The same box shifted by 10 along x, a step that is tiny against its width of 10000.
    const QKIBox moved{{-4990, -100, -5000, 0}, {5010, 100, 5000, 0}};
    CollisionCacheRecord *out[256];
    // The pointers are copied out of the shared array because the next query overwrites it. The
    // records themselves stay in the cache and may be recycled later.
    const auto collect = [&](const QKIBox &b) {
        const uint32_t n = QKMeshTreeType.collectBox(m, &b, 0, out, 256);
        return std::vector<CollisionCacheRecord *>(out, out + n);
    };
    // Owner indices name the polygons themselves, so they can be compared across a recycling, when
    // the record addresses may differ.
    const auto ids = [](const std::vector<CollisionCacheRecord *> &records) {
        std::vector<uint32_t> v;
        for (const CollisionCacheRecord *r : records) v.push_back(r->ownerIndex);
        return v;
    };
    const std::vector<CollisionCacheRecord *> first = collect(box);
    // At least three records are needed, because the second one is taken away further down and
    // something must remain on both sides of it.
    ASSERT_GT(first.size(), 2u);
    // Compares record addresses and their order, so an unchanged query must return the very same
    // records and not equal copies.
    EXPECT_EQ(collect(box), first);
    EXPECT_EQ(collect(moved), collect(moved));

    // Every record recycled: the same polygons in new records that name
    // their owner.
    for (uint32_t i = 0; i < 2048; i++) QKCollideCacheTake();
    const std::vector<CollisionCacheRecord *> again = collect(box);
    EXPECT_EQ(ids(again), ids(first));
    for (const CollisionCacheRecord *r : again) EXPECT_EQ(r->owner, m);

    // One record refilled far away keeps its item but leaves the box.
    CollisionCacheRecord *gone = again[1];
    // A triangle about nine million units out, while the box reaches only 5000 from the origin, so
    // no rounding can make the two overlap.
    const QKVector far[3] = {{9e6f, 0, 9e6f, 1}, {9.1e6f, 0, 9e6f, 1}, {9e6f, 0, 9.1e6f, 1}};
    const QKVector *corners[3] = {&far[0], &far[1], &far[2]};
    QKCollideCacheFill(gone, 3, corners, nullptr, 0.0f);
    // Only the moved record may vanish, and the others must keep their addresses and their order.
    std::vector<CollisionCacheRecord *> expected = again;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(collect(box), expected);
}

// Node lookup takes a prefix and a number that counts the matches in pre-order, starting at 0. The
// car is given one extra nested node and one renamed node, so that a prefix matches at two depths.
TEST_F(MeshTreeTest, FindNodeMatchesPrefixesInPreOrderAndFindChildSkipsTheNodeItself)
{
    MeshTreeWriterTree t = MeshTreeDemoCar();
    t.root.children[1].name = "body_lod10";
    t.root.children[0].children.push_back(MeshTreeWriterNode{});
    t.root.children[0].children[0].name = "body_lod1";
    Model *m = Prepared(MeshTreeWriteImage(t));
    ASSERT_TRUE(QKMeshTreeUsable(m));
    // Pre-order: car, body_lod0, body_lod1 (its child), body_lod10, wheels, driver.
    MeshTreeNode *first = QKMeshTreeFindNode(m, "body_lod1", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "body_lod1");
    ASSERT_NE(QKMeshTreeFindNode(m, "body_lod1", 1), nullptr);
    // The prefix body_lod1 also matches body_lod10. That node comes second, because the children
    // of body_lod0 are visited before its sibling.
    EXPECT_STREQ(QKMeshTreeFindNode(m, "body_lod1", 1)->name, "body_lod10");
    EXPECT_EQ(QKMeshTreeFindNode(m, "body_lod1", 2), nullptr);
    EXPECT_STREQ(QKMeshTreeFindNode(m, "wheel", 2)->name, "wheel_rl");
    // The car has four wheels, numbered 0 to 3, so 4 is the first number without a match.
    EXPECT_EQ(QKMeshTreeFindNode(m, "wheel", 4), nullptr);
    MeshTreeNode *wheel = QKMeshTreeFindNode(m, "wheel_fl", 0);
    // The search begins below the given node. A wheel therefore does not find itself, and a null
    // node gives null.
    EXPECT_EQ(QKMeshTreeFindChild(wheel, "wheel_fl", 0), nullptr);
    EXPECT_EQ(QKMeshTreeFindChild(nullptr, "x", 0), nullptr);
    MeshTreeNode *root = QKMeshTreeRoot(QKMeshTreeHeaderOf(m));
    EXPECT_STREQ(QKMeshTreeFindChild(root, "driver", 0)->name, "driver");
    EXPECT_EQ(QKMeshTreeFindChild(root, "car", 0), nullptr);
}

// Both models come from the same bytes but own separate blocks. A change to one must not show in
// the other, and repeated preparation must not turn addresses into links a second time.
TEST_F(MeshTreeTest, TwoLoadsAreIndependentAndEachRelocatedOnce)
{
    const std::vector<uint8_t> file = DemoFile("Car");
    Model *a = Prepared(file), *b = Prepared(file);
    ASSERT_TRUE(QKMeshTreeUsable(a) && QKMeshTreeUsable(b));
    QKMeshTreeSetRange(a, 10.0f, 20.0f);
    // The range set on the first tree reaches its driver node, while the second tree still has the
    // 0 from the file.
    EXPECT_EQ(QKMeshTreeFindNode(a, "driver", 0)->rangeFar, 20.0f);
    EXPECT_EQ(QKMeshTreeFindNode(b, "driver", 0)->rangeFar, 0.0f);
    QKMeshTreeType.base.release(b);
    QKMeshTreeType.base.prepare(b);  // a second prepare does not relocate again
    QKMeshTreeUnrelocate(b->data, QK_MESHTREE_GROUP_OCTREES);
    std::vector<uint8_t> back = Bytes(b->handle);
    // Prepare wrote the node bounds and the meshes' flags; everything else
    // is the file.
    for (uint32_t i = 0; i < QKMeshTreeNodeTotal(static_cast<MeshTreeHeader *>(a->data)); i++) {
        // Offsets are taken from the untouched file, where the word at 24 leads to the node table
        // with one 4-byte entry per node.
        const uint32_t node = U32(file, U32(file, 24) + 4 * i);
        // Puts the file's own 48 bound bytes back into the copy, so that the final comparison
        // covers only what preparation must leave alone.
        std::memcpy(back.data() + node + 48, file.data() + node + 48, 48);
        for (uint32_t k = 0; k < U32(file, node + 108); k++) {
            const uint32_t mesh = U32(file, U32(file, node + 176) + 4 * k);
            std::memcpy(back.data() + mesh + 8, file.data() + mesh + 8, 4);
        }
    }
    EXPECT_EQ(back, file);
}

// A duplicate starts as a copy of a tree that already has device buffers and a cached polygon.
// Both belong to the source, and sharing them would let freeing one model damage the other.
TEST_F(MeshTreeTest, ADuplicateInheritsNoDeviceDataNorCachedRecords)
{
    IDirect3D8 *d3d = nullptr;
    D3DPRESENT_PARAMETERS params;
    // The device must exist before the model is prepared, since preparation is what gives the mesh
    // its device data, as the flag check below confirms.
    gQKDevice = CreateRecordingDevice(&d3d, &params);
    ASSERT_NE(gQKDevice, nullptr);
    Model *source = Prepared(DemoFile("Ground"));
    ASSERT_TRUE(QKMeshTreeUsable(source));
    Mesh *sourceMesh = QKMeshTreeGetMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(source)), 0);
    EXPECT_TRUE(sourceMesh->flags & QK_MESH_DEVICE);
    // Looking the polygon up leaves a cache record tied to the source, so there is something the
    // duplicate could wrongly inherit.
    CollisionCacheRecord *sourceRecord = QKMeshTreePolygon(source, 7);
    ASSERT_NE(sourceRecord, nullptr);
    QKMemoryHandle copy = QKMeshTreeModelDuplicate(source);
    ASSERT_NE(copy, QK_MEMORY_NONE);
    // The duplicate is wrapped without being prepared. Its tree can be walked at once, and no
    // fresh device data hides what came over from the source.
    Model *dup = ModelOf(copy);
    // The block did not come from Hold, so it is listed here. Teardown then frees it even if an
    // assertion below ends the test early.
    mHandles.push_back(copy);
    Mesh *copyMesh = QKMeshTreeGetMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(dup)), 0);
    EXPECT_FALSE(copyMesh->flags & QK_MESH_DEVICE);
    EXPECT_EQ(QKMeshGetDeviceData(copyMesh), nullptr);
    CollisionCacheRecord *copyRecord = QKMeshTreePolygon(dup, 7);
    ASSERT_NE(copyRecord, nullptr);
    EXPECT_NE(copyRecord, sourceRecord);
    EXPECT_EQ(copyRecord->owner, dup);
    // Freeing the copy leaves the source whole.
    QKCollideCacheRelease(dup);
    // The records owned by the duplicate are let go before its memory, so the cache keeps none
    // that belong to a freed tree.
    QKMemoryFree(copy);
    mHandles.pop_back();
    EXPECT_EQ(QKMeshTreePolygon(source, 7), sourceRecord);
    // Releasing the source gives up its buffers, which must happen before the reset: Direct3D 8
    // refuses one while default-pool resources are still held.
    QKMeshTreeType.base.release(source);
    EXPECT_FALSE(sourceMesh->flags & QK_MESH_DEVICE);
    EXPECT_EQ(gQKDevice->Reset(&params), D3D_OK);  // every buffer went back
    gQKDevice->Release();
    d3d->Release();
    // The pointer is global, so it is cleared before teardown and later tests could use the
    // released device.
    gQKDevice = nullptr;
}

TEST_F(MeshTreeTest, ACollectedPolygonIsTheSameRecordUntilRecycled)
{
    Model *m = Prepared(DemoFile("Ground"));
    // The id packs a group number and an item number, here item 5 of the second group.
    const uint32_t id = QKMeshTreeGroupPolygonId(1, 5);
    CollisionCacheRecord *r = QKMeshTreePolygon(m, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ownerIndex, id);
    EXPECT_EQ(r->surface, uint8_t(MESHWRITER_DEMO_TEXTURE));
    EXPECT_EQ(QKMeshTreePolygon(m, id), r);
    // Taking 2048 records is enough to come round to the one held here, which the cleared owner
    // confirms. The old pointer can still be read because the cache keeps the storage of its
    // records.
    for (uint32_t i = 0; i < 2048; i++) QKCollideCacheTake();
    EXPECT_EQ(r->owner, nullptr);
    CollisionCacheRecord *again = QKMeshTreePolygon(m, id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->owner, m);
    EXPECT_EQ(again->ownerIndex, id);
    // Ids naming no item give no polygon.
    EXPECT_EQ(QKMeshTreePolygon(m, QKMeshTreeGroupPolygonId(2, 0)), nullptr);
    // The second group holds 10000 items, numbered 0 to 9999, so this id is exactly one past the
    // end.
    EXPECT_EQ(QKMeshTreePolygon(m, QKMeshTreeGroupPolygonId(1, 10000)), nullptr);
    EXPECT_EQ(QKMeshTreePolygon(m, QKMeshTreeNodePolygonId(3, 0)), nullptr);
}

// A one-mesh tree made by the merge: untextured 4-byte vertex records, 16
// indices 15..0 and the given primitive groups.
struct MergedMesh {
    // The handle belongs to whoever called Merge. The two pointers below lead into its block and
    // are good only while that block is neither freed nor replaced.
    QKMemoryHandle tree = QK_MEMORY_NONE;
    MeshTreeNode *root = nullptr;
    Mesh *mesh = nullptr;
};

// Builds a temporary source mesh, merges it alone into a tree and throws the source away. The
// flags go to the mesh, so QK_MESH_COLLISION decides whether the tree gets triangle groups. The
// caller has to add the returned handle to mHandles.
MergedMesh Merge(uint32_t flags, const std::vector<MeshGroup> &groups, uint32_t vertices, const std::vector<uint16_t> &indices)
{
    QKMemoryHandle h = QKMeshCreate(flags, QK_MESH_PART_POSITIONS | QK_MESH_PART_VERTICES | QK_MESH_PART_INDICES |
                                               QK_MESH_PART_GROUPS | QK_MESH_PART_COLOURS,
                                    0, vertices, 0, 0, vertices, uint32_t(indices.size()), 1, 0,
                                    uint32_t(groups.size()), 0, 0);
    Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
    for (uint32_t i = 0; i < vertices; i++) {
        // Vertex record i uses position i, so a corner can be recognised by its number in either
        // array.
        QKMeshVertex(m, i)->position = uint16_t(i);
        // Number 8 lands at (100, 100, 80), for example. Since z grows by 10 each time, no two
        // positions coincide.
        QKMeshPositions(m)[i] = QKVector{float(i % 7) * 100.0f, float(i % 3) * 50.0f, float(i) * 10.0f, 1.0f};
    }
    // The copy is skipped for meshes without indices, because an empty vector may hand memcpy a
    // null pointer.
    if (!indices.empty()) std::memcpy(QKMeshIndices(m), indices.data(), indices.size() * 2);
    std::memcpy(QKMeshGroups(m), groups.data(), groups.size() * 12);
    Mesh *list[1] = {m};
    MergedMesh out;
    out.tree = QKMeshTreeMerge(1, list, "merged");
    // The mesh is forgotten while its memory still exists, and only then is the block freed.
    QKMeshForget(m);
    QKMemoryFree(h);
    // The merged tree already holds addresses, so its root and mesh can be reached directly
    // without a relocation step.
    out.root = QKMeshTreeRoot(static_cast<MeshTreeHeader *>(QKMemoryGetPointer(out.tree)));
    out.mesh = QKMeshTreeGetMesh(out.root, 0);
    return out;
}

// The low flag values are the Direct3D primitive types, 4 for a list, 5 for a strip and 6 for a
// fan, and adding 8 makes the group indexed. The count is in vertices or indices, not in
// triangles.
MeshGroup Group(uint16_t flags, uint16_t count, uint16_t first) { return MeshGroup{flags, -1, 0, 0, count, first}; }

// For plain groups the corners are vertex numbers. Triangle 1 of a list at 0 is 3, 4, 5, and
// triangle 2 of a fan at 1 is 1, 4, 5. An odd plain strip triangle swaps its first two corners, so
// 3, 4, 5 becomes 4, 3, 5, while a reversed indexed one is read back to front, so 10, 9, 8 becomes
// 8, 9, 10.
TEST_F(MeshTreeTest, CornerTableGivesTheSevenRows)
{
    std::vector<uint16_t> indices;
    // Entry i holds 15 - i, so a lookup that forgot to go through the indices would give visibly
    // different corners.
    for (int i = 15; i >= 0; i--) indices.push_back(uint16_t(i));
    // The rebuild marks unlit indexed strips' odd triangles reversed.
    const struct {
        uint16_t flags;
        uint16_t first, triangle;
        int expected[3];
    } rows[] = {
        {4, 0, 1, {3, 4, 5}},        {5, 2, 2, {4, 5, 6}},       {5, 2, 1, {4, 3, 5}}, {6, 1, 2, {1, 4, 5}},
        {4 | 8, 0, 1, {12, 11, 10}}, {5 | 8, 4, 2, {9, 8, 7}},   {5 | 8, 4, 1, {8, 9, 10}},
    };
    std::vector<MeshGroup> groups;
    for (const auto &r : rows) groups.push_back(Group(r.flags, 9, r.first));
    groups.push_back(Group(6 | 8, 9, 0));  // an indexed fan gives no items
    MergedMesh t = Merge(QK_MESH_COLLISION, groups, 16, indices);
    mHandles.push_back(t.tree);
    const MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(t.tree));
    ASSERT_EQ(tree->groupCount, 1u);
    const MeshTreeGroup *g = QKMeshTreeGroup(tree, 0);
    // Nine entries make 3 triangles in a list and 7 in a strip or fan, 41 items in all. The
    // indexed fan at the end adds none.
    EXPECT_EQ(g->count, 3u + 7u + 7u + 7u + 3u + 7u + 7u);
    const uint8_t *v = QKMeshGetVertices(t.mesh);
    const MeshTreeItem *items = QKMeshTreeGroupItems(g);
    // Items are found by primitive group and triangle number, because two rows can share flags and
    // start yet ask for different triangles.
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(i);
        const MeshTreeItem *item = nullptr;
        for (uint32_t k = 0; k < g->count; k++)
            if (QKMeshTreeItemPrimGroup(&items[k]) == QKMeshGroups(t.mesh) + i && items[k].triangle == rows[i].triangle)
                item = &items[k];
        ASSERT_NE(item, nullptr);
        const uint8_t *out[3];
        ASSERT_TRUE(QKMeshTreeCornerRecords(t.root, item, out));
        // Vertex records are 4 bytes long here, so corner 3 must lie 12 bytes from the start.
        for (int k = 0; k < 3; k++) EXPECT_EQ(out[k] - v, rows[i].expected[k] * 4) << k;
    }
    for (uint32_t k = 0; k < g->count; k++) EXPECT_NE(QKMeshTreeItemPrimGroup(&items[k]), QKMeshGroups(t.mesh) + 7);
}

// Primitive groups are kept whole when triangles are divided up. Four lists give 40000 triangles,
// and the fifth would bring the group to 50000, so it opens a new one.
TEST_F(MeshTreeTest, RebuildClosesAGroupAtFiftyThousandTriangles)
{
    // Five non-indexed lists of 10000 triangles each.
    std::vector<MeshGroup> groups(5, Group(4, 30000, 0));
    MergedMesh t = Merge(QK_MESH_COLLISION, groups, 30000, {});
    mHandles.push_back(t.tree);
    const MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(t.tree));
    ASSERT_EQ(tree->groupCount, 2u);
    EXPECT_EQ(QKMeshTreeGroup(tree, 0)->count, 40000u);
    EXPECT_EQ(QKMeshTreeGroup(tree, 1)->count, 10000u);
    // The second group starts with the fifth primitive group's first item.
    const MeshTreeItem *second = QKMeshTreeGroupItems(QKMeshTreeGroup(tree, 1));
    EXPECT_EQ(QKMeshTreeItemPrimGroup(second), QKMeshGroups(t.mesh) + 4);
    EXPECT_EQ(second->triangle, 0u);
}

// An unchanged handle means that no new block was made, so the entry already in mHandles stays the
// right one to free.
TEST_F(MeshTreeTest, RebuildWithoutCollisionMeshesGivesTheSameHandle)
{
    MergedMesh t = Merge(0, {Group(4, 6, 0)}, 6, {});
    mHandles.push_back(t.tree);
    EXPECT_EQ(QKMeshTreeRebuild(t.tree), t.tree);
    EXPECT_EQ(static_cast<MeshTreeHeader *>(QKMemoryGetPointer(t.tree))->groupCount, 0u);
}

// Six indices make four strip triangles, and two of them collapse to a line. Items keep their
// triangle number within the strip, so the last one is still number 3 and still counts as odd.
TEST_F(MeshTreeTest, DegenerateStripTrianglesGiveNoItemAndUnlitOddOnesAreReversed)
{
    // Triangles 0 (0,1,2), 1 (1,2,2), 2 (2,2,3), 3 (2,3,4): 1 and 2 repeat an index.
    MergedMesh t = Merge(QK_MESH_COLLISION, {Group(5 | 8, 6, 0)}, 5, {0, 1, 2, 2, 3, 4});
    mHandles.push_back(t.tree);
    const MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(t.tree));
    ASSERT_EQ(tree->groupCount, 1u);
    const MeshTreeGroup *g = QKMeshTreeGroup(tree, 0);
    ASSERT_EQ(g->count, 2u);
    const MeshTreeItem *items = QKMeshTreeGroupItems(g);
    EXPECT_EQ(items[0].triangle, 0u);
    EXPECT_EQ(items[0].mesh & QK_MESHTREE_ITEM_REVERSED, 0u);
    EXPECT_EQ(items[1].triangle, 3u);
    // The reversed mark is a bit inside the item's mesh field, so code that wants the plain mesh
    // number has to mask it off.
    EXPECT_EQ(items[1].mesh & QK_MESHTREE_ITEM_REVERSED, QK_MESHTREE_ITEM_REVERSED);
    // Reversed odd triangle 3: corners 4, 3, 2 in that order.
    const QKVector *corners[3];
    ASSERT_TRUE(QKMeshTreeItemCorners(t.root, &items[1], corners));
    EXPECT_EQ(corners[0], QKMeshPositions(t.mesh) + 4);
    EXPECT_EQ(corners[2], QKMeshPositions(t.mesh) + 2);
}

// The sources are a box, a sphere and a wheel that use two different textures between them, which
// shows that the merge lists each texture once.
TEST_F(MeshTreeTest, MergeLaysOutOneNodeOfCopies)
{
    MeshWriterImage box = MeshWriterDemoBox(true), sphere = MeshWriterDemoSphere(false), wheel = MeshWriterDemoWheel(true, 5);
    std::vector<QKMemoryHandle> sources;
    std::vector<Mesh *> meshes;
    for (const MeshWriterImage *img : {&box, &sphere, &wheel}) {
        DataGenBuffer b;
        MeshWriterBuild(*img, 0, &b);
        sources.push_back(Hold(b.bytes));
        meshes.push_back(static_cast<Mesh *>(QKMemoryGetPointer(sources.back())));
    }
    QKMemoryHandle h = QKMeshTreeMerge(3, meshes.data(), "three");
    mHandles.push_back(h);
    const MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(h));
    EXPECT_EQ(tree->magic, 0x80178E55u);
    EXPECT_EQ(tree->flags, 0x2u);
    EXPECT_EQ(tree->textureCount, 2u);  // 2 twice, 5 once
    EXPECT_EQ(QKMeshTreeTextureIds(tree)[1], 5u);
    MeshTreeNode *root = QKMeshTreeRoot(tree);
    // The root node follows the header directly, 64 bytes from the start of the block.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(root) - reinterpret_cast<const uint8_t *>(tree), 64);
    EXPECT_STREQ(root->name, "three");
    EXPECT_EQ(root->meshCount, 3);
    EXPECT_EQ(QKMeshTreeNodeAt(tree, 0), root);
    EXPECT_EQ(QKMeshTreeGetMesh(root, 2)->vertexCount, meshes[2]->vertexCount);
    // The tree holds its own copies, so the source blocks may be freed without harming it.
    EXPECT_NE(QKMeshTreeGetMesh(root, 0), meshes[0]);
    EXPECT_TRUE(root->bound.flags & QK_BOUND_BOX);
    // Turning the merged block back into offsets and loading it through the checked path shows
    // that it also meets the rules for files.
    QKMeshTreeUnrelocate(QKMemoryGetPointer(h), QK_MESHTREE_GROUP_OCTREES);
    EXPECT_TRUE(QKMeshTreeRelocateChecked(QKMemoryGetPointer(h), QKMemoryGetSize(h), "merged"));
}

// The writer and the engine's merge build the same layout independently, so a change to either one
// alone shows up here as a byte difference.
TEST_F(MeshTreeTest, TheWritersMergedLayoutEqualsTheMerge)
{
    const std::vector<MeshWriterImage> images = {MeshWriterDemoBox(true), MeshWriterDemoSphere(false),
                                                 MeshWriterDemoWheel(true, 5)};
    std::vector<Mesh *> meshes;
    for (const MeshWriterImage &img : images) {
        DataGenBuffer b;
        MeshWriterBuild(img, 0, &b);
        meshes.push_back(static_cast<Mesh *>(QKMemoryGetPointer(Hold(b.bytes))));
    }
    QKMemoryHandle h = QKMeshTreeMerge(3, meshes.data(), "three");
    mHandles.push_back(h);
    // Addresses differ from run to run, so the links must become offsets before the two images can
    // be compared.
    QKMeshTreeUnrelocate(QKMemoryGetPointer(h), QK_MESHTREE_GROUP_OCTREES);
    std::vector<uint8_t> merged = Bytes(h);
    const std::vector<uint8_t> written = MeshTreeWriteMerged(images, "three");
    // Equal size is required first, because the root offset read from one image is then used to
    // write into the other.
    ASSERT_EQ(merged.size(), written.size());
    // The root's bound is computed by the merge, not written.
    const uint32_t root = U32(written, 20);
    std::memset(merged.data() + root + 48, 0, 48);
    EXPECT_EQ(merged, written);
}

// An instance node keeps its triangles in a group of its own instead of the tree's groups. The
// tree is root, body, wheel, which makes them nodes 0, 1 and 2 in pre-order.
TEST_F(MeshTreeTest, RebuildGivesAnInstanceNodeItsOwnGroup)
{
    MeshTreeWriterTree t;
    t.root.name = "root";
    MeshTreeWriterNode body;
    body.name = "body";
    body.flags = QK_MESHTREE_NODE_INSTANCE;
    body.meshes.push_back(MeshWriterDemoBox(false));
    MeshTreeWriterNode wheel;
    wheel.name = "wheel";
    wheel.meshes.push_back(MeshWriterDemoWheel(false));
    body.children.push_back(wheel);
    t.root.children.push_back(body);
    QKMemoryHandle h = Hold(MeshTreeWriteImage(t));
    ASSERT_TRUE(QKMeshTreeRelocateChecked(QKMemoryGetPointer(h), QKMemoryGetSize(h), "instance"));
    MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(h));
    // Only the body's mesh is marked for collision. The wheel below it stays unmarked and must
    // contribute nothing.
    QKMeshTreeGetMesh(QKMeshTreeNodeAt(tree, 1), 0)->flags |= QK_MESH_COLLISION;
    QKMeshTreeAccept(tree);
    // The rebuild may replace the block, so the old handle leaves the list first and the returned
    // one is added afterwards.
    mHandles.pop_back();
    QKMemoryHandle rebuilt = QKMeshTreeRebuild(h);
    ASSERT_NE(rebuilt, h);
    mHandles.push_back(rebuilt);
    Model *m = ModelOf(rebuilt);
    ASSERT_TRUE(QKMeshTreeUsable(m));
    tree = QKMeshTreeHeaderOf(m);
    // The triangles went to the node, so the tree itself still has no group.
    EXPECT_EQ(tree->groupCount, 0u);
    MeshTreeNode *node = QKMeshTreeNodeAt(tree, 1);
    const MeshTreeGroup *group = QKMeshTreeNodeGroup(node);
    ASSERT_NE(group, nullptr);  // the node had no block: it got one
    // A box has six faces of two triangles each, and every item names node 1.
    EXPECT_EQ(group->count, 12u);
    EXPECT_EQ(QKMeshTreeGroupItems(group)[11].node, 1u);
    CollisionCacheRecord *out[64];
    EXPECT_EQ(QKMeshTreeCollectAll(m, out, 64, node), 12u);
    EXPECT_EQ(out[3]->ownerIndex, QKMeshTreeNodePolygonId(1, 3));
    // Looking one polygon up by its id must find the record already made by the collection, not a
    // second one for the same triangle.
    EXPECT_EQ(QKMeshTreePolygon(m, QKMeshTreeNodePolygonId(1, 3)), out[3]);
    EXPECT_EQ(QKMeshTreeCollectAll(m, out, 64, QKMeshTreeNodeAt(tree, 2)), 0u);
}

// ---- damaged files

TEST_F(MeshTreeTest, DamagedTreesAreRefusedAndLeftAsTheyCame)
{
    const std::vector<uint8_t> car = DemoFile("Car");
    // The word at 20 leads to the root, root + 4 to its first child, and the word at 24 to the
    // node table. The cases reach the fields they damage from these offsets.
    const uint32_t root = U32(car, 20), child = U32(car, root + 4), table = U32(car, 24);
    const struct {
        const char *what;
        void (*damage)(std::vector<uint8_t> &, uint32_t, uint32_t, uint32_t);
    } cases[] = {
        {"truncated header", [](std::vector<uint8_t> &b, uint32_t, uint32_t, uint32_t) { b.resize(40); }},
        {"truncated meshes", [](std::vector<uint8_t> &b, uint32_t, uint32_t, uint32_t) { b.resize(b.size() - 16); }},
        {"root past the end", [](std::vector<uint8_t> &b, uint32_t, uint32_t, uint32_t) { Put(b, 20, uint32_t(b.size())); }},
        {"child past the end", [](std::vector<uint8_t> &b, uint32_t r, uint32_t, uint32_t) { Put(b, r + 4, 0xfffffff0u); }},
        {"unaligned child", [](std::vector<uint8_t> &b, uint32_t r, uint32_t c, uint32_t) { Put(b, r + 4, c + 2); }},
        {"mesh table past the end", [](std::vector<uint8_t> &b, uint32_t, uint32_t c, uint32_t) { Put(b, c + 176, uint32_t(b.size()) - 2); }},
        {"cycle", [](std::vector<uint8_t> &b, uint32_t r, uint32_t c, uint32_t) { Put(b, c + 4, r); }},
        {"shared subtree", [](std::vector<uint8_t> &b, uint32_t, uint32_t c, uint32_t) { Put(b, c + 4, U32(b, c + 8)); }},
        {"unended name", [](std::vector<uint8_t> &b, uint32_t, uint32_t c, uint32_t) { std::memset(b.data() + c + 12, 'a', 32); }},
        {"relocated flag", [](std::vector<uint8_t> &b, uint32_t, uint32_t, uint32_t) { Put(b, 8, 2); }},
        {"node table entry", [](std::vector<uint8_t> &b, uint32_t, uint32_t, uint32_t t) { Put(b, t + 4, U32(b, t + 8)); }},
        {"seventeen groups", [](std::vector<uint8_t> &b, uint32_t, uint32_t, uint32_t t) { Put(b, 28, 17), Put(b, 32, t); }},
        {"negative mesh count", [](std::vector<uint8_t> &b, uint32_t, uint32_t c, uint32_t) { Put(b, c + 108, 0xffffffffu); }},
        {"mesh count past its table", [](std::vector<uint8_t> &b, uint32_t, uint32_t c, uint32_t) { Put(b, c + 108, 40000); }},
        {"mesh index past its positions", [](std::vector<uint8_t> &b, uint32_t, uint32_t c, uint32_t) {
             // Follows the child's mesh table to its first mesh and raises the word at mesh + 76,
             // the position count, so far that the positions could not fit in the file.
             const uint32_t mesh = U32(b, U32(b, c + 176));
             Put(b, mesh + 76, 0x7fffffff);
         }},
        {"shared mesh", [](std::vector<uint8_t> &b, uint32_t r, uint32_t c, uint32_t) {
             // Points the sibling's first mesh entry at the child's mesh, so that one mesh is
             // reached from two nodes and would have its links converted twice.
             const uint32_t sibling = U32(b, c + 8);
             Put(b, U32(b, sibling + 176), U32(b, U32(b, c + 176)));
             (void)r;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = car;
        c.damage(bytes, root, child, table);
        QKMemoryHandle h = Hold(bytes);
        EXPECT_FALSE(QKMeshTreeRelocateChecked(QKMemoryGetPointer(h), uint32_t(bytes.size()), "Car.mtm"));
        // A refusal must leave no link half converted, so the whole block is compared with the
        // bytes that went in.
        EXPECT_EQ(Bytes(h), bytes);
        Model *m = ModelOf(h);
        // Preparing the same block goes through the normal model path. The model stays flagged as
        // ready, but its tree counts as unusable and lookups give null.
        QKMeshTreeType.base.prepare(m);
        EXPECT_FALSE(QKMeshTreeUsable(m));
        EXPECT_EQ(QKMeshTreeFindNode(m, "", 0), nullptr);
    }
}

TEST_F(MeshTreeTest, DamagedCollisionItemsAreRefused)
{
    const std::vector<uint8_t> ground = DemoFile("Ground");
    // The word at 32 leads to the first group, whose own words are the count, the offset of its
    // items and the offset of its octree.
    const uint32_t items = U32(ground, U32(ground, 32) + 4);
    const struct {
        const char *what;
        uint32_t at, value;
    } cases[] = {
        {"item node", items + 12, 1},
        {"item mesh", items + 8, 1},
        {"item triangle", items + 8, 0xffff0000u},
        {"item primitive group", items + 4, U32(ground, items + 4) + 2},
        {"group count", U32(ground, 32), 0x7fffffffu},
        {"group octree", U32(ground, 32) + 8, uint32_t(ground.size()) - 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ground;
        // One word is changed per case. Ground has a single node and mesh, so index 1 is already
        // out of range, and 0xffff0000 keeps mesh 0 but asks for triangle 65535.
        Put(bytes, c.at, c.value);
        QKMemoryHandle h = Hold(bytes);
        EXPECT_FALSE(QKMeshTreeRelocateChecked(QKMemoryGetPointer(h), uint32_t(bytes.size()), "Ground.mtm"));
        EXPECT_EQ(Bytes(h), bytes);
    }
}

// No particular outcome is expected for a round. Whether the tree is refused or accepted and then
// unrelocated, the block must end up equal to its input.
TEST_F(MeshTreeTest, FuzzedTreesAreRefusedOrSound)
{
    const std::vector<uint8_t> car = DemoFile("Car");
    // The fixed seed gives the same sequence in every run, so a round that fails can be repeated
    // by its number. The unsigned arithmetic simply wraps.
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; round++) {
        std::vector<uint8_t> bytes = car;
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; e++) {
            // Mostly the tree's own words, where the links are.
            const size_t at = (next() % 2) ? next() % 1200 : next() % bytes.size();
            // Flips one bit in the first byte of the word that holds the chosen position, so
            // position 14 changes byte 12.
            bytes[at & ~size_t(3)] ^= uint8_t(1u << (next() % 8));
            if (next() % 5 == 0) bytes[at] = uint8_t(next());
        }
        if (next() % 6 == 0) bytes.resize(next() % bytes.size());
        // A cut can leave any length down to zero, and images shorter than one word are skipped.
        if (bytes.size() < 4) continue;
        QKMemoryHandle h = Hold(bytes);
        if (QKMeshTreeRelocateChecked(QKMemoryGetPointer(h), uint32_t(bytes.size()), "fuzz")) {
            const MeshTreeHeader *tree = static_cast<MeshTreeHeader *>(QKMemoryGetPointer(h));
            QKMeshTreeNodeTotal(tree);
            QKMeshTreeUnrelocate(QKMemoryGetPointer(h), QK_MESHTREE_GROUP_OCTREES);
        }
        EXPECT_EQ(Bytes(h), bytes) << round;
        // The block is freed and taken off the list in each round, so 300 copies of the car do not
        // pile up until teardown.
        QKMemoryFree(h);
        mHandles.pop_back();
    }
}

}  // namespace
