// Tyre-mark decals and the shadow quad buffer on the recording device with
// the demo "GlobTex": the rings' eviction and hidden removals, the texture
// rectangles, the quad buffer's draw and its life across device resets, and
// refused creation and save records.
#include "game/view/Decals.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QKGameObject.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/TexturesResident.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks tyre-mark decals and the shadow quad decal by their ring counters, mesh arrays and
// recorded Direct3D calls, not by a picture. SetUp starts the engine, selects a fresh world and
// waits for two textures before it registers the decal class; the helpers then make decals in
// numbered slots, add marks and sum up their state. The slots are in the global gDecals, which
// TearDown empties while the class is still registered. Drawing quads needs a fixed order: begin
// the engine frame, begin the draw, emit, end the draw.
class DecalsTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        world = QKWorld{};
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        globTex = QKTexFileOpen("GlobTex");
        ASSERT_GE(globTex, 0);
        TextureInfo info;
        QKTexFileUseTexture(globTex, 1, &info);
        QKTexFileUseTexture(globTex, 2, &info);
        ASSERT_TRUE(WaitTexturesResident({{globTex, 1}, {globTex, 2}}));
        QKGameObjectClassRegister(&gDecalClass);
    }
    void TearDown() override
    {
        for (QKGameObject *&d : gDecals)
            if (d) QKGameObjectDestroy(d);
        QKGameObjectClassUnregister(&gDecalClass);
        // googletest runs TearDown even when an assertion ends SetUp early; if the set was not
        // opened, globTex is negative and there are no texture references to give back.
        if (globTex >= 0) {
            QKTexFileReleaseTexture(globTex, 2);
            QKTexFileReleaseTexture(globTex, 1);
        }
        StartedEngine::TearDown();
    }
    QKGameObject *Marks(uint32_t slot, uint32_t capacity)
    {
        const DecalCreateRecord r = {uint32_t(globTex), 1, 2, 0x80000000u, capacity, slot};
        return DecalCreateObject(&r);
    }
    QKGameObject *Quads(uint32_t capacity)
    {
        const DecalCreateRecord r = {uint32_t(globTex), 2, 4, 0xb4102030u, capacity, 2};
        return DecalCreateObject(&r);
    }
    // A unit mark at x = k along the road.
    static int32_t Add(QKGameObject *d, float k)
    {
        // The corners run round a unit square in the plane y = 0. Their x carries k, so a stored
        // position tells which mark wrote it.
        const QKVector c[4] = {{k, 0, 0, 1}, {k + 1, 0, 0, 1}, {k + 1, 0, 1, 1}, {k, 0, 1, 1}};
        const float uv[8] = {0, 1, 1, 1, 1, 0, 0, 0};
        return DecalAddMark(d, c, uv, 128);
    }
    static std::vector<uint32_t> Rings(QKGameObject *d)
    {
        // Head before tail, for corners, polygons and marks in turn. A mark takes four corners and
        // one polygon, so four marks in an empty decal read 16, 0, 4, 0, 4, 0.
        const DecalMarks *m = DecalGetMarks(d);
        return {m->cornerHead, m->cornerTail, m->polygonHead, m->polygonTail, m->markHead, m->markTail};
    }
    static uint32_t Drawn(QKGameObject *d)
    {
        // Counts the groups that have corners to draw. This can be less than the rings hold: a
        // hidden mark has an empty group but keeps its ring space.
        Mesh *mesh = DecalGetMesh(d);
        uint32_t n = 0;
        for (uint32_t i = 0; i < DecalGetMarks(d)->polygonCapacity; i++) n += QKMeshGroups(mesh)[i].count != 0;
        return n;
    }
    QKWorld world{};
    int32_t globTex = -1;
};

TEST_F(DecalsTest, ACreatedDecalIsEmptyWithItsColourTable)
{
    QKGameObject *d = Marks(0, 384);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(gDecals[0], d);
    EXPECT_EQ(Rings(d), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    Mesh *m = DecalGetMesh(d);
    EXPECT_EQ(m->positionCount, 1536u);
    EXPECT_EQ(m->vertexCount, 1536u);
    EXPECT_EQ(m->groupCount, 384u);
    EXPECT_EQ(m->colourCount, 255u);
    EXPECT_EQ(QKMeshColours(m)[0], 0x00000000u);
    // The index becomes the alpha over the decal's own colour: 200 is 0xc8, over black.
    EXPECT_EQ(QKMeshColours(m)[200], 0xc8000000u);
    EXPECT_EQ(QKMeshVertex(m, 1535)->position, 1535u);
    EXPECT_EQ(QKMeshVertex(m, 7)->second, 0x80u) << "every corner starts at the colour's alpha";
    EXPECT_EQ(QKMeshGroups(m)[5].flags, 0x56u);
    EXPECT_EQ(QKMeshGroups(m)[5].count, 0u);
    EXPECT_EQ(DecalGetMark(d, 383)->firstCorner, 0xffffu);
}

TEST_F(DecalsTest, TheRingKeepsCapacityLessOneMarksAndEvictsTheOldest)
{
    QKGameObject *d = Marks(0, 384);
    // Equal head and tail mean an empty ring, so one place has to stay free: a capacity of 384
    // holds 383 marks, ids 0 to 382.
    for (int32_t i = 0; i < 383; i++) ASSERT_EQ(Add(d, float(i)), i);
    EXPECT_EQ(Drawn(d), 383u);
    // The 384th mark pushes out the oldest, and the ids wrap round.
    EXPECT_EQ(Add(d, 383.0f), 383);
    EXPECT_EQ(DecalGetMark(d, 0)->firstCorner, 0xffffu) << "the oldest went";
    EXPECT_EQ(Drawn(d), 383u);
    // After id 383 the head wraps to 0, freed by the add before; taking it evicts mark 1 in turn.
    EXPECT_EQ(Add(d, 384.0f), 0) << "its id is handed out again";
    EXPECT_EQ(DecalGetMark(d, 1)->firstCorner, 0xffffu);
    const DecalMark *m = DecalGetMark(d, 0);
    EXPECT_EQ(m->firstCorner, 0u);
    EXPECT_EQ(QKMeshPositions(DecalGetMesh(d))[0].x, 384.0f);
}

TEST_F(DecalsTest, AMiddleRemovalHidesUntilTheOldestFreesIt)
{
    QKGameObject *d = Marks(1, 64);
    for (int i = 0; i < 4; i++) Add(d, float(i));
    DecalRemoveMark(d, 2);
    EXPECT_EQ(Drawn(d), 3u) << "hidden at once";
    // A ring gives space back only at its tail, and mark 2 lies between live marks, so the
    // counters stay put.
    EXPECT_EQ(Rings(d), (std::vector<uint32_t>{16, 0, 4, 0, 4, 0})) << "but no ring space back";
    DecalRemoveMark(d, 1);
    EXPECT_EQ(Rings(d), (std::vector<uint32_t>{16, 0, 4, 0, 4, 0}));
    DecalRemoveMark(d, 0);
    // Removing mark 0 takes the tail past it and past the hidden 1 and 2: three marks, 12 corners.
    // Mark 3 is live and stops it.
    EXPECT_EQ(Rings(d), (std::vector<uint32_t>{16, 12, 4, 3, 4, 3})) << "the tail passes every hidden mark";
    EXPECT_EQ(Drawn(d), 1u);
    // Ignored: -1, a free mark, an id past the capacity.
    for (int32_t id : {-1, 1, 64, 100000}) {
        DecalRemoveMark(d, id);
        EXPECT_EQ(Rings(d), (std::vector<uint32_t>{16, 12, 4, 3, 4, 3})) << id;
    }
    DecalRemoveMark(d, 3);
    // With no mark left, head and tail do not stay equal at 16 and 4 but go back to 0, which is
    // why the next mark gets id 0 and not 4.
    EXPECT_EQ(Rings(d), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0})) << "the last removal zeroes the rings";
    EXPECT_EQ(Add(d, 9.0f), 0);
}

TEST_F(DecalsTest, AMarkKeepsItsCornersCoordinatesAndColourIndex)
{
    QKGameObject *d = Marks(0, 8);
    const QKVector c[4] = {{1, 2, 3, 1}, {4, 5, 6, 1}, {7, 8, 9, 1}, {10, 11, 12, 1}};
    const float uv[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    ASSERT_EQ(DecalAddMark(d, c, uv, 77), 0);
    ASSERT_EQ(DecalAddMark(d, c, uv, 78), 1);
    Mesh *m = DecalGetMesh(d);
    EXPECT_EQ(QKMeshGroups(m)[1].first, 4u);
    EXPECT_EQ(QKMeshGroups(m)[1].count, 4u);
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(QKMeshPositions(m)[4 + k].x, c[k].x);
        EXPECT_EQ(QKMeshVertex(m, 4 + k)->u, uv[2 * k]);
        EXPECT_EQ(QKMeshVertex(m, 4 + k)->v, uv[2 * k + 1]);
        EXPECT_EQ(QKMeshVertex(m, 4 + k)->second, 78u);
    }
}

TEST_F(DecalsTest, TextureRectanglesMapUprightOrTurned)
{
    // Texture 2 of "GlobTex" is 128 x 128.
    const struct {
        // Two opposite corners in texels, x before y. Coordinates point at texel centres, so 30
        // becomes 30.5 / 128. The first case runs (30, 127), (59, 127), (59, 70), (30, 70). In the
        // second the last value, 44, is below the 69 it pairs with, and the order becomes (69,
        // 69), (69, 44), (24, 44), (24, 69): a quarter turn.
        int32_t rect[4];
        float uv[8];
    } cases[] = {
        {{30, 70, 59, 127},
         {30.5f / 128, 127.5f / 128, 59.5f / 128, 127.5f / 128, 59.5f / 128, 70.5f / 128, 30.5f / 128, 70.5f / 128}},
        {{24, 69, 69, 44},
         {69.5f / 128, 69.5f / 128, 69.5f / 128, 44.5f / 128, 24.5f / 128, 44.5f / 128, 24.5f / 128, 69.5f / 128}},
    };
    for (const auto &c : cases) {
        float uv[8];
        DecalTexRectToUv(globTex, 2, c.rect, uv);
        for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(uv[i], c.uv[i]) << c.rect[1] << " corner value " << i;
    }
}

TEST_F(DecalsTest, ShadowQuadsGoThroughOneLockAndOneDraw)
{
    QKGameObject *q = Quads(192);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer 27648 0x200 0x142"), 1u) << D3D8RecordingDump();
    QKEngineFrameBegin();
    D3D8RecordingClearLog();
    ASSERT_TRUE(DecalBeginDraw(q));
    const QKVector c[4] = {{10000, 0, 0, 1}, {20000, 0, 0, 1}, {20000, 0, 10000, 1}, {10000, 0, 10000, 1}};
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    // One quad more than the capacity. The extra one must not go past the buffer's end, and the
    // 192 before it are still drawn, as 2 x 192 = 384 triangles.
    for (int i = 0; i < 193; i++) DecalEmitQuad(q, c, uv, 0x40);
    EXPECT_EQ(DecalQuadsWritten(), 192u) << "the 193rd quad is dropped";
    DecalEndDraw();
    EXPECT_EQ(D3D8RecordingCount("Lock"), 1u) << D3D8RecordingDump();
    EXPECT_EQ(D3D8RecordingCount("DrawPrimitive TRIANGLELIST 0 384"), 1u) << D3D8RecordingDump();
    QKEngineFrameEndNoPresent();
    // A frame without quads draws nothing.
    QKEngineFrameBegin();
    D3D8RecordingClearLog();
    ASSERT_TRUE(DecalBeginDraw(q));
    DecalEndDraw();
    EXPECT_EQ(D3D8RecordingCount("DrawPrimitive"), 0u);
    QKEngineFrameEndNoPresent();
    EXPECT_FALSE(DecalBeginDraw(gDecals[0])) << "only the quad decal draws quads";
}

TEST_F(DecalsTest, TheQuadBufferIsReleasedOnceAndMadeAgainAfterAReset)
{
    DecalDeviceRestore();
    EXPECT_FALSE(DecalQuadBufferExists()) << "no quad decal ever existed: nothing";
    QKGameObject *q = Quads(192);
    ASSERT_TRUE(DecalQuadBufferExists());
    // Forgets the first creation, so the count of 1 below is what the two restores made between
    // them.
    D3D8RecordingClearLog();
    DecalDeviceLost();
    DecalDeviceLost();
    EXPECT_FALSE(DecalQuadBufferExists());
    EXPECT_FALSE(DecalBeginDraw(q)) << "nothing to draw into while lost";
    DecalDeviceRestore();
    DecalDeviceRestore();
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer 27648"), 1u) << D3D8RecordingDump();
    ASSERT_TRUE(DecalQuadBufferExists());
    QKEngineFrameBegin();
    EXPECT_TRUE(DecalBeginDraw(q)) << "the shadows draw again";
    DecalEndDraw();
    QKEngineFrameEndNoPresent();
}

TEST_F(DecalsTest, BadSlotsAndCapacitiesAreRefused)
{
    ASSERT_NE(Marks(0, 16), nullptr);
    const struct {
        uint32_t slot, capacity;
    } cases[] = {{0, 16}, {8, 16}, {0xffffffffu, 16}, {3, 0}, {3, 16384}};
    for (const auto &c : cases) {
        EXPECT_EQ(Marks(c.slot, c.capacity), nullptr) << c.slot << " " << c.capacity;
    }
    // 16383 marks need 65532 corners. One more would need 65536 and reach corner 0xffff, the value
    // that stands for a free mark in firstCorner. That slot 3 is accepted also shows that the
    // refusals above did not take it.
    EXPECT_NE(Marks(3, 16383), nullptr) << "the largest that u16 corners can number";
}

TEST_F(DecalsTest, SaveKeepsTheCreationWordsAndLoadStartsEmptyOrRefuses)
{
    QKGameObject *d = Marks(1, 64);
    Add(d, 1.0f);
    uint8_t saved[24];
    ASSERT_EQ(gDecalClass.save(d, saved), 24u);
    const uint32_t words[6] = {uint32_t(globTex), 1, 2, 0x80000000u, 64, 1};
    uint8_t expected[24];
    for (int i = 0; i < 6; i++)
        for (int b = 0; b < 4; b++) expected[4 * i + b] = uint8_t(words[i] >> (8 * b));
    EXPECT_EQ(std::memcmp(saved, expected, 24), 0);
    // The saved record names slot 1 and a load refuses a slot in use, so the original has to go
    // first.
    QKGameObjectDestroy(d);
    EXPECT_EQ(gDecals[1], nullptr);
    QKGameObject *loaded = QKGameObjectAllocate(&gDecalClass, 0);
    ASSERT_NE(loaded, nullptr);
    gDecalClass.load(loaded, saved, 24);
    EXPECT_EQ(gDecals[1], loaded);
    EXPECT_EQ(Rings(loaded), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    // A record naming a slot in use or out of range, a bad capacity, a set
    // that is not open or a texture past its set.
    for (const auto &bad : {std::pair<int, uint32_t>{5, 1}, {5, 9}, {4, 0}, {4, 20000}, {0, 99}, {1, 100000}}) {
        uint8_t r[24];
        std::memcpy(r, saved, 24);
        // Byte 20 is the low byte of the slot word. Left at 1 it would name the slot the loaded
        // decal holds, and the refusal would say nothing about the texture.
        if (bad.first < 2) r[20] = 3;  // a free slot: only the texture is wrong
        for (int b = 0; b < 4; b++) r[4 * bad.first + b] = uint8_t(bad.second >> (8 * b));
        QKGameObject *o = QKGameObjectAllocate(&gDecalClass, 0);
        ASSERT_NE(o, nullptr);
        gDecalClass.load(o, r, 24);
        // A refused load leaves the object without marks and the slots as they were, but the
        // object stays allocated and has to be destroyed.
        EXPECT_EQ(DecalGetMarks(o), nullptr) << "word " << bad.first << " = " << bad.second;
        EXPECT_EQ(gDecals[1], loaded);
        EXPECT_EQ(gDecals[3], nullptr);
        QKGameObjectDestroy(o);
    }
}

}  // namespace
