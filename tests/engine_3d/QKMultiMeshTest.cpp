// Multi-meshes: the block a build makes (limit, tables, collision items and
// groups, octrees), the texture list of slot 8, the serialised copy and the
// written file, the data release, the slots that act on every mesh and the
// lighting bake.
#include "engine/QK3D/QKMultiMesh.h"

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/MeshWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Fixture that owns what a test builds: Make records mesh handles in mMeshes, Build records block
// handles in mBlocks, and TearDown frees both. Tests work with the raw pointers behind these
// handles and go back through Handle when they need a block's size.
class MultiMeshTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(4096, 0, 0);
        QKOctreeInit();
        QKFrameInit(8);
    }
    void TearDown() override
    {
        // Blocks go before meshes because a built block points at the caller's meshes instead of
        // copying them. The three subsystems then close in the reverse of the order in which SetUp
        // opened them.
        for (QKMemoryHandle b : mBlocks) QKMultiMeshFree(b);
        for (QKMemoryHandle h : mMeshes) {
            // Forgetting takes the mesh pointer, which must be fetched while the handle is still
            // held, so it comes before the free.
            QKMeshForget(static_cast<Mesh *>(QKMemoryGetPointer(h)));
            QKMemoryFree(h);
        }
        QKFrameShutdown();
        QKOctreeShutdown();
        QKMemoryShutdown();
    }
    // A mesh from the writer's image, in its own form.
    Mesh *Make(const MeshWriterImage &image, uint32_t extraFlags = 0)
    {
        // The writer's buffer is a local that dies on return, so the image is copied into an
        // engine memory block of the same size and used there. The extra flags are or-ed in after
        // the copy, on top of those in the image.
        DataGenBuffer b;
        MeshWriterBuild(image, 0, &b);
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(b.Size()), 0);
        std::memcpy(QKMemoryGetPointer(h), b.bytes.data(), b.Size());
        mMeshes.push_back(h);
        Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
        m->flags |= extraFlags;
        return m;
    }
    // An unlit untextured strip over the given vertex records, all at
    // three positions spread by size.
    Mesh *Strip(const std::vector<uint16_t> &indices, uint32_t vertices, bool indexed, float size = 10.0f)
    {
        MeshWriterImage m;
        m.flags = 0;
        m.parts = MESHWRITER_POSITIONS | MESHWRITER_VERTICES | MESHWRITER_COLOURS | MESHWRITER_GROUPS;
        m.positions = {{0.0f, 0.0f, 0.0f, 1.0f}, {size, 0.0f, 0.0f, 1.0f}, {0.0f, size, 0.0f, 1.0f}};
        m.colours = {0xffffffffu};
        // The records cycle through the three positions: 5 records use 0, 1, 2, 0, 1. Three
        // neighbouring records therefore have distinct positions, and a degenerate triangle in
        // these tests comes from a repeated index.
        for (uint32_t i = 0; i < vertices; i++) m.vertices.push_back({uint16_t(i % 3), 0, 0.0f, 0.0f});
        m.indices = indices;
        // An indexed strip counts its indices, a plain one its vertex records; n of them make n -
        // 2 triangles. The count is 16 bits wide, so a strip can have at most 65535 entries.
        const uint16_t count = indexed ? uint16_t(indices.size()) : uint16_t(vertices);
        m.groups.push_back({uint16_t(5 | (indexed ? 0x0008 : 0)), -1, 0, count, 0});
        return Make(m, QK_MESH_COLLISION);
    }
    MultiMeshHeader *Build(const std::vector<Mesh *> &meshes, const char *name = "block")
    {
        QKMemoryHandle h = QKMultiMeshBuild(uint32_t(meshes.size()), meshes.data(), name);
        EXPECT_NE(h, QK_MEMORY_NONE);
        mBlocks.push_back(h);
        return static_cast<MultiMeshHeader *>(QKMemoryGetPointer(h));
    }
    QKMemoryHandle Handle(const MultiMeshHeader *block) const
    {
        for (QKMemoryHandle h : mBlocks)
            if (QKMemoryGetPointer(h) == block) return h;
        return QK_MEMORY_NONE;
    }
    std::vector<QKMemoryHandle> mBlocks, mMeshes;
};

// ---- build

TEST_F(MultiMeshTest, AtMost3072MeshesBuild)
{
    Mesh *box = Make(MeshWriterDemoBox(false));
    // The limit counts entries, not distinct meshes, so one mesh listed 3072 times is enough to
    // reach it.
    std::vector<Mesh *> meshes(3072, box);
    MultiMeshHeader *block = Build(meshes);
    EXPECT_EQ(block->meshCount, 3072u);
    EXPECT_EQ(QKMultiMeshGetMesh(block, 3071), box);
    meshes.push_back(box);
    // The refusal is run twice: here for the text of the fatal report, then with the capture set
    // to Ignore, so that the call comes back and its return value and the single report can be
    // checked.
    QK_EXPECT_FATAL(QKMultiMeshBuild(3073, meshes.data(), "too many"),
                    "QKMultiMesh: Too many meshes.  (Increase MAX_MESHES).");
    FatalCapture ignore(FatalCapture::Ignore);
    EXPECT_EQ(QKMultiMeshBuild(3073, meshes.data(), "too many"), QK_MEMORY_NONE);
    EXPECT_EQ(ignore.Caught().size(), 1u);
}

TEST_F(MultiMeshTest, ABlockWithoutCollisionMeshesHasNoGroupsAndNoItems)
{
    Mesh *box = Make(MeshWriterDemoBox(false, 4));
    Mesh *sphere = Make(MeshWriterDemoSphere(true, 4));
    char name[] = "ab";
    MultiMeshHeader *block = Build({box, sphere}, name);
    name[0] = 'x';  // the block keeps its own copy
    EXPECT_EQ(block->marker, 0x80178E54u);
    EXPECT_EQ(block->groupCount, 0u);
    EXPECT_EQ(block->groups, 0u);
    // Both meshes use texture 4 and the table holds distinct ids, hence one entry.
    EXPECT_EQ(block->textureCount, 1u);
    EXPECT_EQ(QKMultiMeshTextures(block)[0], 4u);
    // With its terminator the name takes 3 bytes, rounded up to the 4 that end the size below.
    EXPECT_STREQ(QKMultiMeshName(block), "ab");
    // Header, two 8-byte mesh entries, one texture id, the name: no items.
    EXPECT_EQ(QKMemoryGetSize(Handle(block)), 136u + 16u + 4u + 4u);
    // The sphere is lit; neither has material alpha.
    EXPECT_EQ(block->flags & 0x3u, 0x1u);
    EXPECT_EQ(QKMultiMeshCount(block), QKMeshCountTriangles(box) + QKMeshCountTriangles(sphere));
    EXPECT_TRUE(block->bound.flags & QK_BOUND_SPHERE);
}

TEST_F(MultiMeshTest, StripItemsSkipDegenerateTrianglesAndMarkReversedOnes)
{
    // Indexed strip: positions 0..4 are triangles 0,1,2 / 1,2,2 (degenerate)
    // / 2,2,3 (degenerate) / 2,3,4 / 3,4,5.
    Mesh *indexed = Strip({0, 1, 2, 2, 3, 4, 5}, 6, true);
    // A plain strip of 5 vertices gives triangles 0, 1 and 2. Unlike the indexed strip, its odd
    // triangle is expected without the 0x8000 mark.
    Mesh *plain = Strip({}, 5, false);  // 3 triangles
    Mesh *none = Make(MeshWriterDemoBox(false));  // not a collision mesh
    MultiMeshHeader *block = Build({none, indexed, plain});
    ASSERT_EQ(block->groupCount, 1u);
    const MultiMeshGroup &g = QKMultiMeshGroups(block)[0];
    ASSERT_EQ(g.count, 6u);
    const MultiMeshItem *items = QKMultiMeshGroupItems(block, &g);
    // The mesh number is the index in the build list, so the box still uses up 0 although it adds
    // no items. The triangle number is the position in the strip with skipped ones counted: 0, 3
    // and 4 remain, and 3, being odd, has reversed winding and carries 0x8000.
    const struct {
        uint16_t mesh, triangle;
    } expected[] = {{1, 0}, {1 | 0x8000, 3}, {1, 4}, {2, 0}, {2, 1}, {2, 2}};
    for (uint32_t i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].record, 0u);
        EXPECT_EQ(items[i].primGroup, 0u);
        EXPECT_EQ(items[i].mesh, expected[i].mesh);
        EXPECT_EQ(items[i].triangle, expected[i].triangle);
    }
    // After the header come three 8-byte mesh entries (24), one 12-byte group and six 12-byte
    // items; the last 8 is "block" with its terminator, rounded up from 6.
    EXPECT_EQ(QKMemoryGetSize(Handle(block)), 136u + 24u + 12u + 6u * 12u + 4u + 8u);
}

TEST_F(MultiMeshTest, CollisionTrianglesSplitIntoGroupsOfAtMost50000)
{
    // The expected split is triangles / 50000 + 1 groups, with the division's remainder going to
    // the last. Exactly 50000 already makes two; 100001 makes three of 33333, and the 2 left over
    // bring the last to 33335.
    const struct {
        uint32_t triangles;
        std::vector<uint32_t> groups;
    } cases[] = {
        {49999, {49999}},
        {50000, {25000, 25000}},
        {100001, {33333, 33333, 33335}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.triangles);
        // Non-indexed strips of at most 60000 triangles each.
        std::vector<Mesh *> meshes;
        for (uint32_t left = c.triangles; left;) {
            const uint32_t n = left > 60000 ? 60000 : left;
            // n + 2 vertices give n triangles, and 60002 still fits the strip's 16-bit count.
            // 100001 triangles become meshes of 60000 and 40001, so the second group takes items
            // from both.
            meshes.push_back(Strip({}, n + 2, false));
            left -= n;
        }
        MultiMeshHeader *block = Build(meshes);
        ASSERT_EQ(block->groupCount, c.groups.size());
        uint32_t first = 0;
        for (uint32_t i = 0; i < block->groupCount; i++) {
            const MultiMeshGroup &g = QKMultiMeshGroups(block)[i];
            EXPECT_EQ(g.count, c.groups[i]);
            // The groups' items lie back to back.
            EXPECT_EQ(g.items, QKMultiMeshGroups(block)[0].items + 12u * first);
            first += g.count;
            EXPECT_EQ(g.octree, 0u);  // a block of radius 10 is too small for octrees
        }
    }
}

TEST_F(MultiMeshTest, ALargeBlockGetsGroupOctreesAndAMeshOctree)
{
    Mesh *ground = Make(MeshWriterDemoGround(false), QK_MESH_COLLISION);  // 32 triangles, 2000000 across
    Mesh *box = Make(MeshWriterDemoBox(false));
    MultiMeshHeader *block = Build({ground, box});
    ASSERT_EQ(block->groupCount, 1u);
    EXPECT_EQ(block->flags & 0x28u, 0x28u);
    const MultiMeshGroup &g = QKMultiMeshGroups(block)[0];
    ASSERT_EQ(g.count, 32u);
    // A built block is asked with true; the serialised copy, which has its octrees inline, is
    // asked with false further down.
    const void *octree = QKMultiMeshOctree(block, g.octree, true);
    ASSERT_NE(octree, nullptr);
    // A box over one corner of the ground finds the triangles there, not all.
    const QKIBox corner = {{-1000000, -10, -1000000, 0}, {-990000, 10, -990000, 0}};
    // The ground reaches 1000000 from the origin on each side and the query box covers 10000 of
    // that at one corner, so some of the 32 triangles must be left out.
    uint16_t found[64];
    const uint32_t n = QKOctreePackedQueryBox(octree, &corner, found, 64);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, 32u);
    // The mesh octree holds both meshes where the box stands.
    const void *meshes = QKMultiMeshOctree(block, block->meshOctree, true);
    ASSERT_NE(meshes, nullptr);
    const QKIBox middle = {{-5, -5, -5, 0}, {5, 5, 5, 0}};
    EXPECT_EQ(QKOctreePackedQueryBox(meshes, &middle, found, 64), 2u);

    // The release has to clear the flags together with the octree fields, so that nothing still
    // refers to the freed trees.
    QKMultiMeshReleaseData(block);
    EXPECT_EQ(block->flags & 0x28u, 0u);
    EXPECT_EQ(QKMultiMeshGroups(block)[0].octree, 0u);
    EXPECT_EQ(block->meshOctree, 0u);
}

// ---- slots

TEST_F(MultiMeshTest, TheTextureListLosesEveryMinusOne)
{
    Mesh *five = Make(MeshWriterDemoBox(false, 5));
    Mesh *untextured = Make(MeshWriterDemoBox(false, -1));
    Mesh *seven = Make(MeshWriterDemoBox(false, 7));
    MultiMeshHeader *block = Build({five, untextured, seven, untextured, five});
    // The meshes use 5, -1, 7, -1 and 5, so the built table counts -1 as a value of its own: 5,
    // -1, 7.
    ASSERT_EQ(block->textureCount, 3u);  // distinct, in the order met
    Model model{};
    model.data = block;
    // Two neighbouring -1 entries matter: a removal that stepped on after closing the gap would
    // skip the second one.
    const struct {
        std::vector<uint32_t> list, kept;
    } cases[] = {
        {{5, 0xffffffffu, 7}, {5, 7}},
        {{0xffffffffu, 0xffffffffu, 4}, {4}},
        {{0xffffffffu, 3, 0xffffffffu}, {3}},
        {{0xffffffffu, 0xffffffffu, 0xffffffffu}, {}},
    };
    for (const auto &c : cases) {
        // The table is overwritten in place. The block was built with room for three ids, so no
        // case may list more.
        block->textureCount = uint32_t(c.list.size());
        std::memcpy(QKMultiMeshTextures(block), c.list.data(), 4 * c.list.size());
        uint32_t *ids = nullptr;
        int32_t count = -1;
        // The slot compacts the block's own table and lowers textureCount, which is why the loop
        // sets the count again for the next case.
        QKMultiMeshType.listTextures(&model, &ids, &count);
        ASSERT_EQ(count, int32_t(c.kept.size()));
        EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), c.kept);
        EXPECT_EQ(block->textureCount, c.kept.size());
    }
}

TEST_F(MultiMeshTest, MeshFlagsReachAPreparedModelOnly)
{
    Mesh *box = Make(MeshWriterDemoBox(false));
    // The blend mode and the sorted-list flag are set before the build, so the mesh is a candidate
    // for QK_MESH_LIST_LATER when the slot runs.
    box->blendMode = 2;
    box->flags |= QK_MESH_LIST_SORTED;
    MultiMeshHeader *block = Build({box});
    Model model{};
    model.data = block;
    // The model is not marked ready yet, so the block must stay as it was. The same call after
    // QK_MODEL_READY reaches both the block's flags and the mesh behind it.
    QKMultiMeshType.setMeshFlags(&model, 0x110);
    EXPECT_EQ(block->flags & 0x100u, 0u);
    model.flags = QK_MODEL_READY;
    QKMultiMeshType.setMeshFlags(&model, 0x110);
    EXPECT_EQ(block->flags & 0x110u, 0x110u);
    EXPECT_TRUE(box->flags & QK_MESH_LIST_LATER);
}

TEST_F(MultiMeshTest, BakingKeepsOneColourTableEntryPerMesh)
{
    // The routine table takes plain function pointers, so the lambda cannot capture; a static
    // vector lets it record its calls.
    static std::vector<uint32_t> modes;
    modes.clear();
    // The routine table is global and is put back at the end, or later tests would bake through
    // these stubs.
    const LightRoutineTable saved = gQKLightRoutines;
    gQKLightRoutines = {[](const Bound *, FrameNode *, uint32_t m) { modes.push_back(m); },
                        [](const QKVector *, const QKVector *, ColourRecord *) {}};
    gQKLightCount = 0;
    Mesh *unlit = Make(MeshWriterDemoBox(false));
    Mesh *lit = Make(MeshWriterDemoSphere(true));
    MultiMeshHeader *block = Build({unlit, lit});
    Model model{};
    model.data = block;
    ModelInstance instance{};
    instance.model = &model;
    instance.frame = QKFrameCreate(nullptr);
    instance.data = QK_MEMORY_NONE;
    QKMultiMeshType.bakeLighting(&instance);
    EXPECT_EQ(instance.data, QK_MEMORY_NONE);  // not prepared
    model.flags = QK_MODEL_READY;
    QKMultiMeshType.bakeLighting(&instance);
    ASSERT_NE(instance.data, QK_MEMORY_NONE);
    // One word leads to the table, two are the table with an entry per mesh, and the rest hold one
    // colour word for each of the lit mesh's litCount colours.
    EXPECT_EQ(QKMemoryGetSize(instance.data), (2u + lit->litCount + 1u) * 4u);
    // One recorded call in all: the bake before the model was ready made none, and neither did the
    // unlit mesh.
    EXPECT_EQ(modes, std::vector<uint32_t>{uint32_t(-154)});
    const uint32_t *words = static_cast<const uint32_t *>(QKMemoryGetPointer(instance.data));
    // Word 0 is the byte offset of the table, which starts right behind it. The table ends at byte
    // 12, where the colours begin.
    EXPECT_EQ(words[0], 4u);
    EXPECT_EQ(words[1], 0u);   // the unlit mesh has no colours
    EXPECT_EQ(words[2], 12u);  // the lit one's follow the table
    EXPECT_EQ(block->flags & 0x40u, (lit->flags & QK_MESH_DEVICE) ? 0x40u : 0u);
    QKMultiMeshType.destroyInstance(&instance);
    EXPECT_EQ(instance.data, QK_MEMORY_NONE);
    QKFrameDestroy(instance.frame);
    gQKLightRoutines = saved;
}

// ---- serialised form

TEST_F(MultiMeshTest, TheSerialisedCopyStandsAloneAndTheFileIsItsOffsetForm)
{
    Mesh *ground = Make(MeshWriterDemoGround(false), QK_MESH_COLLISION);
    Mesh *box = Make(MeshWriterDemoBox(true, 6));
    MultiMeshHeader *block = Build({ground, box}, "scenery");
    QKMultiMeshSetValues(block, 11, 22);
    const QKMemoryHandle copyHandle = QKMultiMeshSerialise(block);
    // The copy is a block like any other and is registered for TearDown.
    mBlocks.push_back(copyHandle);
    MultiMeshHeader *copy = static_cast<MultiMeshHeader *>(QKMemoryGetPointer(copyHandle));
    const uint32_t size = QKMemoryGetSize(copyHandle);
    const uint8_t *start = reinterpret_cast<const uint8_t *>(copy);
    EXPECT_EQ(copy->flags & 0x2cu, 0x04u);  // pointer form, octrees inline
    EXPECT_STREQ(QKMultiMeshName(copy), "scenery");
    EXPECT_EQ(copy->values[0], 11u);
    EXPECT_EQ(copy->values[1], 22u);
    // Unlike a built block, the copy must hold its meshes itself: each starts behind the 136-byte
    // header and ends within the block.
    for (uint32_t i = 0; i < 2; i++) {
        const uint8_t *m = reinterpret_cast<const uint8_t *>(QKMultiMeshGetMesh(copy, i));
        EXPECT_GE(m, start + 136);
        EXPECT_LE(m + QKMeshExtent(QKMultiMeshGetMesh(copy, i)), start + size);
        EXPECT_EQ(QKMultiMeshGetMesh(copy, i)->positionCount, QKMultiMeshGetMesh(block, i)->positionCount);
    }
    const void *octree = QKMultiMeshOctree(copy, QKMultiMeshGroups(copy)[0].octree, false);
    ASSERT_NE(octree, nullptr);
    EXPECT_EQ(std::memcmp(octree, QKMultiMeshOctree(block, QKMultiMeshGroups(block)[0].octree, true),
                          QKOctreePackedSize(octree)),
              0);
    EXPECT_EQ(QKMultiMeshCount(copy), QKMultiMeshCount(block));
    // Taken in pointer form, where the field counts from the mesh itself; it is the reference for
    // both conversions below.
    const uint32_t ownPositions = QKMultiMeshGetMesh(copy, 0)->positions;

    // The written file: the same copy in offset form.
    const std::string path = (std::filesystem::path(testing::TempDir()) / "qkmultimesh_written.bin").string();
    std::filesystem::remove(path);
    QKFileInit(16);
    QKFileDescriptor file = QKFileOpen(path.c_str());
    QKFileSetRoot(file, QK_FILE_ROOT_AS_GIVEN);
    EXPECT_EQ(QKMultiMeshWrite(block, file), 1);
    QKFileClose(file);
    QKFileShutdown();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    // The conversion works in place, so start now shows the offset form and can be compared with
    // the file byte for byte.
    ASSERT_TRUE(QKMultiMeshToOffsets(copy, size));
    EXPECT_EQ(copy->flags & 0x4u, 0u);
    const std::vector<uint8_t> offsets(start, start + size);
    EXPECT_EQ(written, offsets);
    // Offset form: the table holds offsets, the meshes count from the block.
    uint64_t first;
    std::memcpy(&first, start + 136, 8);
    ASSERT_LT(first, size);
    uint32_t positions;
    std::memcpy(&positions, start + first + 116, 4);
    // In offset form the field counts from the block, so it is the mesh's own offset plus the
    // value it had before.
    EXPECT_EQ(positions, uint32_t(first) + ownPositions);
    // And back: the copy is whole again, without the source.
    ASSERT_TRUE(QKMultiMeshToPointers(copy, size));
    // The source was registered first, so it is at the front. Its handle is erased after the free,
    // or TearDown would free it again.
    QKMultiMeshFree(mBlocks.front());
    mBlocks.erase(mBlocks.begin());
    EXPECT_EQ(QKMultiMeshGetMesh(copy, 0)->positions, ownPositions);
    // 32 triangles of the ground and 12 of the box, counted with the source block gone.
    EXPECT_EQ(QKMultiMeshCount(copy), 32u + 12u);
}

// A built block has the 0x4 flag clear but holds real mesh pointers, not offsets. Adding a base
// address to them would ruin them, so the conversion must refuse and leave the entries alone.
TEST_F(MultiMeshTest, ABuiltBlockDoesNotChangeForm)
{
    Mesh *box = Make(MeshWriterDemoBox(false));
    MultiMeshHeader *block = Build({box});
    EXPECT_EQ(block->flags & 0x4u, 0u);  // built with flags 0
    EXPECT_FALSE(QKMultiMeshToPointers(block, QKMemoryGetSize(Handle(block))));
    EXPECT_EQ(QKMultiMeshGetMesh(block, 0), box);
    EXPECT_EQ(block->flags & 0x4u, 0u);
}

}  // namespace
