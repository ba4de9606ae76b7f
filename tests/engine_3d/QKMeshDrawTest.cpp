// Software mesh drawing on the started engine's recording device, objects in
// view space: culling by the bound, inside groups as one item, clipping at a
// side plane and the far-plane exception, the two-pass copies and their
// order, shading modes that draw nothing or rewrite themselves, per-group
// depth buckets, the strip rule, the pass set-ups' state order and the
// refusal of meshes the buffers cannot hold. The emitters are checked one
// vertex at a time against hand-computed values.
#include "engine/QK3D/QKMeshDraw.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshEmit.h"
#include "engine/QK3D/QKMeshPass.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKEngine.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Draws go through gQKObjectToView, so with this matrix a mesh's positions already are view-space
// positions and the expected screen values follow from them directly. Translation sits in row 3:
// the depth-bucket test and the emitter fixture place objects through m[3].
const QKMatrix kIdentity = {{{1.0f, 0.0f, 0.0f, 0.0f},
                             {0.0f, 1.0f, 0.0f, 0.0f},
                             {0.0f, 0.0f, 1.0f, 0.0f},
                             {0.0f, 0.0f, 0.0f, 1.0f}}};

// The parts of a MeshGroup that the tests vary; Build fills in the rest. Initialisers give flags,
// count and first in that order, and may leave out firstFacing.
struct GroupShape {
    uint16_t flags;
    uint16_t count, first;
    // Index of the group's first facing record. -1 stands for a group without facing records; the
    // strip cases pass 0 and also set the per-triangle group flag.
    int16_t firstFacing = -1;
};

// A mesh in view space: one colour, one lit record (white) and one texture
// coordinate pair per vertex record, vertex i at position i.
struct MeshShape {
    // The low bits pick the shading mode, so tests simply assign 5, 6, 7 or 9; the bits that
    // choose a render list are set on the built mesh later.
    uint32_t flags = 0;
    uint32_t blendMode = 2;
    std::vector<QKVector> positions;
    std::vector<uint16_t> indices;
    std::vector<GroupShape> groups;
    // A count larger than the number of positions makes Build reuse the positions in turn, which
    // lets the refusal test ask for many vertices over three positions.
    uint32_t vertices = 0;  // 0: one per position
    // Facing records, each a back-facing (true) or front-facing one.
    std::vector<bool> facings;
};

// Fixture for whole draws: a test describes a MeshShape, builds it, draws it into a render list
// and reads the queued items back. Meshes and the depth sorter are kept in members, so TearDown
// releases them even when an ASSERT leaves the test body early.
class MeshDrawTest : public StartedEngine {
protected:
    // Puts the globals that a draw depends on into a known state: object space equal to view
    // space, the eye at the origin, no lights and the starting field of view. The render lists are
    // emptied last, after the frame has begun, so what a test finds there comes from its own
    // draws.
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_NE(gQKDevice, nullptr);
        QKEngineFrameBegin();
        gQKObjectToView = &kIdentity;
        gQKEyePoint = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
        gQKNodeVisibility = 0;
        gQKLightCount = 0;
        gQKClipFar = 0.0f;
        QKCameraSetFov(QKCAMERA_FOV_START);
        for (RenderList &l : gRenderLists) l = nullptr;
    }
    // Undoes the test in dependency order. Each mesh is forgotten while its pointer is still valid
    // and then freed; the sorter is deselected before it is freed; the lists are emptied before
    // the frame ends; the base class goes last because the steps before it still use the engine.
    void TearDown() override
    {
        for (QKMemoryHandle h : mHandles) {
            QKMeshForget(static_cast<Mesh *>(QKMemoryGetPointer(h)));
            QKMemoryFree(h);
        }
        if (mSorter) {
            QKDepthSortSelect(nullptr);
            QKDepthSortFree(mSorter);
        }
        // What the tests queued is looked at, not drawn.
        for (RenderList &l : gRenderLists) l = nullptr;
        if (up) QKEngineFrameEndNoPresent();
        StartedEngine::TearDown();
    }

    // Turns a MeshShape into a real mesh. The part sizes must agree with the loops below: p
    // positions, one shared normal, f face normals and facings, and v vertex records, colours and
    // lit records. The returned pointer belongs to the fixture, which frees the mesh through its
    // handle in TearDown.
    Mesh *Build(const MeshShape &s)
    {
        const uint32_t p = uint32_t(s.positions.size());
        const uint32_t v = s.vertices ? s.vertices : p;
        const uint32_t f = uint32_t(s.facings.size());
        QKMemoryHandle h = QKMeshCreate(s.flags, QK_MESH_PART_ALL & ~QK_MESH_PART_MORPH, 0, p, 1, f, v,
                                        uint32_t(s.indices.size()), v, v, uint32_t(s.groups.size()), f, 0);
        mHandles.push_back(h);
        Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
        m->blendMode = s.blendMode;
        m->textureId = -1;
        for (uint32_t i = 0; i < p; i++) QKMeshPositions(m)[i] = s.positions[i];
        QKMeshNormals(m)[0] = QKVector{0.0f, 0.0f, -1.0f, 0.0f};
        for (uint32_t i = 0; i < v; i++) {
            MeshVertexRecord *r = QKMeshVertex(m, i);
            // Wraps round when there are more vertices than positions: with 3 positions, vertex
            // 4096 uses position 1. The inner test keeps the divisor from being zero for a shape
            // without positions.
            r->position = uint16_t(i % (p ? p : 1));
            // Second index of the record, separate from the position index. It selects the colour
            // or lit record, so each vertex can have its own colour even where positions are
            // shared.
            r->second = uint16_t(i);
            if (s.flags & QK_MESH_TEXTURED) r->u = 0.25f, r->v = 0.5f;
            // Mid grey, the value the prelit checks expect to find unchanged in the output. Tests
            // that need other colours overwrite them after Build.
            QKMeshColours(m)[i] = 0xff808080u;
            QKMeshLitRecords(m)[i] = MeshLitRecord{r->position, 0, 0xffffffffu};
        }
        std::copy(s.indices.begin(), s.indices.end(), QKMeshIndices(m));
        for (size_t g = 0; g < s.groups.size(); g++) {
            const GroupShape &gs = s.groups[g];
            QKMeshGroups(m)[g] = MeshGroup{gs.flags, -1, gs.firstFacing, 0, gs.count, gs.first};
        }
        // The eye is at the origin: a face normal along z with plane
        // distance 1 faces away, with -1 towards it.
        for (uint32_t i = 0; i < f; i++) {
            QKMeshFaceNormals(m)[i] = QKVector{0.0f, 0.0f, 1.0f, 0.0f};
            QKMeshFacings(m)[i] = MeshFacingRecord{int16_t(i), 0, s.facings[i] ? 1.0f : -1.0f};
        }
        return m;
    }

    // Walks the list from its head, which is the order the items run. New items are linked in at
    // the head, so this is the reverse of the order they were queued.
    static std::vector<RenderItem *> Items(RenderList list)
    {
        std::vector<RenderItem *> out;
        for (RenderItem *r = list; r; r = r->next) out.push_back(r);
        return out;
    }
    // Keeps the primitives and leaves out the state changes queued between them. The type has to
    // be compared before the cast, since a list mixes both kinds of item.
    static std::vector<Item2D *> Items2D(RenderList list)
    {
        std::vector<Item2D *> out;
        for (RenderItem *r : Items(list))
            if (r->type == gQK2DItemType) out.push_back(reinterpret_cast<Item2D *>(r));
        return out;
    }
    static std::vector<uint16_t> IndicesOf(const Item2D *item)
    {
        return std::vector<uint16_t>(item->indices, item->indices + item->indexCount);
    }
    // Addresses vertex i by byte stride and not by array index, because MeshVertexOut is ten words
    // (40 bytes) while single-texture vertices are packed 32 bytes apart. With the default stride,
    // u2 and v2 of the result overlap the next vertex and must not be read.
    static const MeshVertexOut *Out(const Item2D *item, uint32_t i, uint32_t stride = 32)
    {
        return reinterpret_cast<const MeshVertexOut *>(reinterpret_cast<const uint8_t *>(item->vertices) + i * stride);
    }

    std::vector<QKMemoryHandle> mHandles;
    // Stays null unless a test creates a sorter; TearDown tests it before deselecting and freeing.
    DepthSorter *mSorter = nullptr;
};

// Three points of a triangle facing the eye at depth z, within the view.
std::vector<QKVector> Facing(float z, float x = 0.0f)
{
    return {{x, 10000.0f, z, 0.0f}, {x + 10000.0f, -10000.0f, z, 0.0f}, {x - 10000.0f, -10000.0f, z, 0.0f}};
}

// Snapshot of how much of the render arenas is in use. Taking one before and one after a draw
// shows whether the draw reserved vertices, indices or items, which an empty render list alone
// would not reveal.
struct Regions {
    size_t v1, v4, v5, indices, items;
    static Regions Now()
    {
        return {QKRenderArenaUsed(QKRENDER_ARENA_VERTICES1), QKRenderArenaUsed(QKRENDER_ARENA_VERTICES4),
                QKRenderArenaUsed(QKRENDER_ARENA_VERTICES5), QKRenderArenaUsed(QKRENDER_ARENA_INDICES),
                QKRenderArenaUsed(QKRENDER_ARENA_ITEMS)};
    }
    // The defaulted comparison covers every field, so an arena added to the struct takes part in
    // the check without further work.
    bool operator==(const Regions &) const = default;
};

// The triangle lies at z = -100000, and its bound lets the draw reject it as a whole. The arena
// snapshots must match as well as the list being empty, which rules out a draw that writes
// vertices first and discards them later.
TEST_F(MeshDrawTest, ABoundOutsideTheViewQueuesNothingAndTouchesNoBuffer)
{
    MeshShape s;
    s.positions = Facing(-100000.0f);  // behind the eye
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 3, 0}};
    Mesh *m = Build(s);
    QKMeshComputeBound(m, QK_BOUND_SPHERE | QK_BOUND_BOX);
    const Regions before = Regions::Now();
    QKMeshDraw(m, nullptr, &gRenderLists[5]);
    EXPECT_EQ(gRenderLists[5], nullptr);
    EXPECT_TRUE(Regions::Now() == before);
}

// With a bound wholly inside the view the group skips the split into triangles, so two separate
// triangles still come out as one item with no index list.
TEST_F(MeshDrawTest, AnInsideListOfSixVerticesIsOneItemOfThemAll)
{
    MeshShape s;
    s.positions = Facing(100000.0f);
    const std::vector<QKVector> more = Facing(120000.0f, 20000.0f);
    s.positions.insert(s.positions.end(), more.begin(), more.end());
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 6, 0}};
    Mesh *m = Build(s);
    QKMeshComputeBound(m, QK_BOUND_SPHERE | QK_BOUND_BOX);
    QKMeshDraw(m, nullptr, &gRenderLists[5]);
    const std::vector<Item2D *> items = Items2D(gRenderLists[5]);
    ASSERT_EQ(items.size(), 1u);
    // Item flags of an unindexed inside list. The strip test below spells out how such a value is
    // formed: the group's own flags with 0xe0 added.
    EXPECT_EQ(items[0]->flags, 0xe4);
    EXPECT_EQ(items[0]->vertexCount, 6);
    EXPECT_EQ(items[0]->indexCount, 0);
    // Vertices leave in the order of their records, so output i is compared with position i. For
    // example vertex 3, at x = 20000 and z = 120000, must land D / 6 pixels left of the centre at
    // 320.
    for (uint32_t i = 0; i < 6; i++) {
        const MeshVertexOut *v = Out(items[0], i);
        // x = cx - D x / z on the screen, the prelit colour, no fog.
        EXPECT_FLOAT_EQ(v->x, 320.0f - gQKProjectionDistance * s.positions[i].x / s.positions[i].z) << i;
        EXPECT_EQ(v->diffuse, 0xff808080u) << i;
        EXPECT_EQ(v->specular, 0xff000000u) << i;
    }
}

// Follows one cut triangle from positions to colours. Vertex 0 has x / z = 2 and lies outside, the
// other two have x = 0 and lie inside, so the left plane cuts the two edges that meet at vertex 0
// and leaves a four-sided remainder.
TEST_F(MeshDrawTest, AVertexPastTheLeftPlaneMakesAQuadOfTwoNewPositions)
{
    MeshShape s;
    // Positive x is the screen's left: x / z beyond 320 / D is outside.
    s.positions = {{200000.0f, 0.0f, 100000.0f, 0.0f},
                   {0.0f, 20000.0f, 100000.0f, 0.0f},
                   {0.0f, -20000.0f, 100000.0f, 0.0f}};
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 3, 0}};
    Mesh *m = Build(s);  // no bound: crossing, every plane tested
    // The corners get pure blue and pure red so that the interpolated channels move in opposite
    // directions; a cut measured from the wrong end of an edge would swap them.
    QKMeshColours(m)[0] = 0xff0000ffu;
    QKMeshColours(m)[1] = QKMeshColours(m)[2] = 0xffff0000u;
    QKMeshDraw(m, nullptr, &gRenderLists[5]);
    const std::vector<Item2D *> items = Items2D(gRenderLists[5]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->flags, 0x6c);
    ASSERT_EQ(items[0]->indexCount, 6);
    // Both cut edges run from a red vertex inside to the blue one outside;
    // the plane (normal along (-D, 0, 320)) meets them at t = 1 - 160 / D
    // from the blue end, and each channel is blue's + trunc((red's - blue's) t).
    const float t = 1.0f - 160.0f / gQKProjectionDistance;
    // Truncation is towards zero in both directions, so the blue term is computed as a negative
    // step from 255. If D were 640, t would be 0.75: red is trunc(191.25) = 191 and blue is 255 -
    // 191 = 64.
    const uint32_t red = uint32_t(int32_t(255.0f * t)), blue = uint32_t(255 + int32_t(-255.0f * t));
    // The outside vertex keeps its place in the vertex range although no index names it, so the
    // count is 5 and not 4.
    EXPECT_EQ(items[0]->vertexCount, 5);  // the three and two new ones
    const std::vector<uint16_t> idx = IndicesOf(items[0]);
    EXPECT_EQ(std::count(idx.begin(), idx.end(), 0), 0);  // the outside vertex is cut off
    for (uint32_t i = 3; i < 5; i++) {
        // The fan from the first new vertex: (3, 1, 2), (3, 2, 4).
        EXPECT_EQ(std::count(idx.begin(), idx.end(), i), i == 3 ? 2 : 1) << i;
        const MeshVertexOut *v = Out(items[0], i);
        EXPECT_NEAR(v->x, 0.0f, 0.01f) << i;  // on the screen's left edge
        EXPECT_EQ(v->diffuse, 0xff000000u | red << 16 | blue) << i;
        EXPECT_EQ(v->specular, 0xff000000u) << i;
    }
    // The new positions follow the mesh's own, in view space on the plane.
    for (uint32_t k = 3; k < 5; k++) EXPECT_FLOAT_EQ(gQKMeshViewPositions[k].z, 100000.0f);
}

// Vertex 0 at z = 200000 lies beyond the far plane at 150000 and the other two at 100000 lie
// before it. Unlike a side plane, this one makes no new vertices: the three indices come through
// unchanged and only the depth of the far vertex is limited.
TEST_F(MeshDrawTest, ATriangleCrossingOnlyTheFarPlaneIsKeptWithItsDepthHeldAtOne)
{
    QK3DBuildClipPlanes(&gQKClipPlanes, 150000.0f);
    // The depth range has to end at the same distance as the clip plane, so that a vertex past the
    // plane would get a depth above 1 if it were not held.
    QK3DSetDepthRange(10000.0f, 150000.0f, 0.0f, 1.0f);
    MeshShape s;
    s.positions = {{0.0f, 0.0f, 200000.0f, 0.0f},
                   {10000.0f, 10000.0f, 100000.0f, 0.0f},
                   {-10000.0f, 10000.0f, 100000.0f, 0.0f}};
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 3, 0}};
    Mesh *m = Build(s);
    QKMeshDraw(m, nullptr, &gRenderLists[5]);
    const std::vector<Item2D *> items = Items2D(gRenderLists[5]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->flags, 0x6c);
    EXPECT_EQ(items[0]->vertexCount, 3);
    EXPECT_EQ(IndicesOf(items[0]), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_EQ(Out(items[0], 0)->z, 1.0f);
    EXPECT_LT(Out(items[0], 1)->z, 1.0f);
    // Widens the depth range again once the checks are done, because SetUp does not set it and a
    // later test would otherwise inherit the short one.
    QK3DSetDepthRange(10000.0f, 5.0e7f, 0.0f, 1.0f);
}

// The mesh mixes a triangle that is kept whole with one that is clipped, since the two travel in
// separate items and both need a second-pass copy. The list is then divided at the second pass's
// last state, and every first-pass item is paired with its copy.
TEST_F(MeshDrawTest, SecondPassCopiesLieTheOffsetAwayAndRunAfterTheSecondPassStates)
{
    MeshShape s;
    s.flags = 9;  // detail: two passes
    s.positions = Facing(100000.0f);
    const std::vector<QKVector> clipped = {{200000.0f, 0.0f, 100000.0f, 0.0f},
                                           {0.0f, 20000.0f, 100000.0f, 0.0f},
                                           {0.0f, -20000.0f, 100000.0f, 0.0f}};
    s.positions.insert(s.positions.end(), clipped.begin(), clipped.end());
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 6, 0}};
    Mesh *m = Build(s);
    QKMeshDraw(m, nullptr, &gRenderLists[5]);
    const std::vector<RenderItem *> all = Items(gRenderLists[5]);  // in the order they run
    // Distance in bytes from a first-pass vertex to its copy. One value serves the whole draw,
    // which is why both items can be checked against it.
    const ptrdiff_t offset = gQKMeshEmit.secondOffset;
    EXPECT_NE(offset, 0);
    EXPECT_GT(QKRenderArenaUsed(QKRENDER_ARENA_VERTICES4), 0u);
    // The second pass's shader mode 1 is the last of its states to run.
    ptrdiff_t second = -1;
    // Finds where the second pass begins in run order. The type is tested before the id and value
    // are looked at, because those fields mean nothing in a 2D item.
    for (size_t i = 0; i < all.size(); i++) {
        const RenderStateItem *st = reinterpret_cast<const RenderStateItem *>(all[i]);
        if (all[i]->type != gQK2DItemType && st->id == QKRS_SHADERMODE && st->value == 1) second = ptrdiff_t(i);
    }
    ASSERT_GE(second, 0);
    std::vector<const Item2D *> firsts, copies;
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i]->type != gQK2DItemType) continue;
        (ptrdiff_t(i) < second ? firsts : copies).push_back(reinterpret_cast<const Item2D *>(all[i]));
    }
    ASSERT_EQ(firsts.size(), 2u);  // the kept triangle and the clipped one
    ASSERT_EQ(copies.size(), 2u);
    for (const Item2D *f : firsts) {
        // A copy shares the index array itself, not just equal indices, so the pointers are
        // compared. That works because its vertices lie a fixed distance from the originals and
        // the same indices pick the matching ones.
        const auto match = std::find_if(copies.begin(), copies.end(), [&](const Item2D *c) {
            return reinterpret_cast<const uint8_t *>(c->vertices) - reinterpret_cast<const uint8_t *>(f->vertices) ==
                       offset &&
                   c->indices == f->indices && c->indexCount == f->indexCount && c->vertexCount == f->vertexCount;
        });
        EXPECT_NE(match, copies.end());
        // The copy of every vertex the item uses carries its screen place
        // and the detail coordinates, 15 times the first pass's.
        for (uint16_t i : IndicesOf(f)) {
            const MeshVertexOut *a = Out(f, i), *b = reinterpret_cast<const MeshVertexOut *>(
                                                     reinterpret_cast<const uint8_t *>(a) + offset);
            EXPECT_EQ(b->x, a->x);
            EXPECT_EQ(b->y, a->y);
            EXPECT_EQ(b->z, a->z);
            EXPECT_FLOAT_EQ(b->u, a->u * 15.0f) << i;
        }
    }
}

// Mode 5 must leave both the list and the arenas alone. Mode 6 is replaced in the mesh's own flags
// during the draw, so the change outlasts the call and a later draw of the same mesh starts from
// mode 2.
TEST_F(MeshDrawTest, ModeFiveDrawsNothingAndModeSixBecomesModeTwo)
{
    MeshShape s;
    s.positions = Facing(100000.0f);
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 3, 0}};
    s.flags = 5;
    Mesh *five = Build(s);
    const Regions before = Regions::Now();
    QKMeshDraw(five, nullptr, &gRenderLists[5]);
    EXPECT_EQ(gRenderLists[5], nullptr);
    EXPECT_TRUE(Regions::Now() == before);

    s.flags = 6;
    Mesh *six = Build(s);
    QKMeshDraw(six, nullptr, &gRenderLists[5]);
    EXPECT_EQ(six->flags & QK_MESH_SHADING_MODE, 2u);
    ASSERT_EQ(Items2D(gRenderLists[5]).size(), 1u);
    // Drawn lit and untextured: the first state to run is the shader mode 0
    // set-up's last, clipping; the shader mode itself is 0.
    bool shaderZero = false;
    // Each shader mode state overwrites the result of the one before, so after the loop the flag
    // speaks for the last one to run, the one in force at the end of the list.
    for (RenderItem *r : Items(gRenderLists[5])) {
        const RenderStateItem *st = reinterpret_cast<const RenderStateItem *>(r);
        if (r->type != gQK2DItemType && st->id == QKRS_SHADERMODE) shaderZero = st->value == 0;
    }
    EXPECT_TRUE(shaderZero);
}

// Draws one two-group mesh four times, changing only the list bits: a bucket per group, list 3 as
// passed, one bucket for the whole object, and list 4. The lists and buckets that matter to the
// next check are emptied between draws.
TEST_F(MeshDrawTest, SortedGroupsGoToTheBucketsOfTheirDepthsAndOpaqueMeshesStayOnListThree)
{
    // Eight buckets between depths 10000 and 1000000. The groups at 100000 and 800000 must fall
    // into different ones for the test to tell per-group sorting from per-object sorting, hence
    // the ASSERT_NE further down.
    mSorter = QKDepthSortCreate(8, 10000.0f, 1000000.0f);
    ASSERT_NE(mSorter, nullptr);
    QKDepthSortSelect(mSorter);
    MeshShape s;
    s.positions = Facing(100000.0f);
    const std::vector<QKVector> far = Facing(800000.0f);
    s.positions.insert(s.positions.end(), far.begin(), far.end());
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 3, 0}, {QK_MESH_PRIM_TRIANGLE_LIST, 3, 3}};
    Mesh *m = Build(s);  // flags 0: a bucket per group
    QKMeshDraw(m, nullptr, &gRenderLists[3]);
    EXPECT_EQ(Items2D(gRenderLists[3]).size(), 0u);
    RenderList *buckets = QKDepthSortBuckets(mSorter);
    // The expected buckets are asked of the sorter, so the test does not depend on how the depth
    // range is divided.
    const int32_t nearBucket = QKDepthSortBucketIndex(100000.0f), farBucket = QKDepthSortBucketIndex(800000.0f);
    ASSERT_NE(nearBucket, farBucket);
    for (int32_t b = 0; b < 8; b++)
        EXPECT_EQ(Items2D(buckets[b]).size(), b == nearBucket || b == farBucket ? 1u : 0u) << b;

    for (int32_t b = 0; b < 8; b++) buckets[b] = nullptr;
    // With the whole set of list bits on, the mesh counts as opaque: both items stay on the list
    // that was passed in and the buckets remain empty.
    m->flags |= QK_MESH_LIST_BITS;
    QKMeshDraw(m, nullptr, &gRenderLists[3]);
    EXPECT_EQ(Items2D(gRenderLists[3]).size(), 2u);
    for (int32_t b = 0; b < 8; b++) EXPECT_EQ(buckets[b], nullptr) << b;

    // 0x100: the whole mesh in the bucket of its object's depth (the view
    // matrix's translation, here 400000); 0x800: list 4.
    QKMatrix placed = kIdentity;
    // The translation moves the groups to view depths 500000 and 1200000, yet both items are
    // expected in the bucket for 400000. That shows the object's origin is used and not the depth
    // of either group.
    placed.m[3][2] = 400000.0f;
    gQKObjectToView = &placed;
    // Clears the two items left by the opaque draw; without this the final check that list 3 is
    // empty could not hold.
    gRenderLists[3] = nullptr;
    m->flags = (m->flags & ~QK_MESH_LIST_BITS) | QK_MESH_LIST_SORTED;
    QKMeshDraw(m, nullptr, &gRenderLists[3]);
    const int32_t objectBucket = QKDepthSortBucketIndex(400000.0f);
    for (int32_t b = 0; b < 8; b++) EXPECT_EQ(Items2D(buckets[b]).size(), b == objectBucket ? 2u : 0u) << b;
    m->flags = (m->flags & ~QK_MESH_LIST_BITS) | QK_MESH_LIST_LATER;
    QKMeshDraw(m, nullptr, &gRenderLists[3]);
    EXPECT_EQ(Items2D(gRenderLists[4]).size(), 2u);
    EXPECT_EQ(gRenderLists[3], nullptr);
    // The matrix is a local variable, so the global pointer must leave it before the function
    // returns.
    gQKObjectToView = &kIdentity;
}

// The strip rule of inside indexed strips with a facing record per
// triangle (degenerate joins take none).
struct StripCase {
    const char *what;
    std::vector<uint16_t> strip;
    // One entry per triangle with three different indices. Strip 0 1 2 2 3 4 has four triangles
    // but two of them are degenerate, so it takes two entries, the second belonging to 2 3 4.
    std::vector<bool> back;
    // The expected index list, joins included. After three dropped triangles, 0 1 1 3 3 4 5 leaves
    // just 3 4 5 with any area, although the indices at the front are not removed.
    std::vector<uint16_t> drawn;  // empty: no item
};

TEST_F(MeshDrawTest, InsideStripsDropTheirBackFacingTrianglesByTheStripRule)
{
    const StripCase cases[] = {
        {"all front", {0, 1, 2, 3, 4}, {false, false, false}, {0, 1, 2, 3, 4}},
        {"the middle one back", {0, 1, 2, 3, 4}, {false, true, false}, {0, 1, 2, 2, 3, 4}},
        {"all back", {0, 1, 2, 3, 4}, {true, true, true}, {}},
        {"three back, then front", {0, 1, 2, 3, 4, 5}, {true, true, true, false}, {0, 1, 1, 3, 3, 4, 5}},
        {"a degenerate start", {0, 0, 1, 2, 3}, {false, true}, {0, 0, 1, 2, 2, 3}},
        {"a repeated index, then back", {0, 1, 2, 2, 3, 4}, {false, true}, {0, 1, 2, 2, 3, 3, 4}},
    };
    for (const StripCase &c : cases) {
        MeshShape s;
        // Six points in two columns at one depth, well inside the view. Which triangles vanish is
        // decided by the facing records alone, so the winding of these points does not matter.
        for (uint32_t i = 0; i < 6; i++)
            s.positions.push_back({float(i % 2) * 10000.0f, float(i / 2) * 10000.0f, 100000.0f, 0.0f});
        s.indices = c.strip;
        s.groups = {{uint16_t(QK_MESH_PRIM_TRIANGLE_STRIP | QK_MESH_GROUP_INDEXED | QK_MESH_GROUP_PER_TRIANGLE),
                     uint16_t(c.strip.size()), 0, 0}};
        s.facings = c.back;
        Mesh *m = Build(s);
        // The bound is what lets the group be recognised as inside. Without it the draw would
        // treat the group as crossing and split it into single triangles, the path the next test
        // covers.
        QKMeshComputeBound(m, QK_BOUND_SPHERE | QK_BOUND_BOX);
        gRenderLists[5] = nullptr;
        QKMeshDraw(m, nullptr, &gRenderLists[5]);
        const std::vector<Item2D *> items = Items2D(gRenderLists[5]);
        if (c.drawn.empty()) {
            EXPECT_TRUE(items.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << c.what;
        // The item stays an indexed strip: the group's flags are carried over and joins are made
        // within one index list, so dropping triangles does not break the strip into several
        // items.
        EXPECT_EQ(items[0]->flags, QK_MESH_PRIM_TRIANGLE_STRIP | QK_MESH_GROUP_INDEXED | QK_MESH_GROUP_PER_TRIANGLE | 0xe0)
            << c.what;
        EXPECT_EQ(IndicesOf(items[0]), c.drawn) << c.what;
    }
}

// Crossing groups (no bound) turned into primitives, all inside the view
// here, so kept as they are.
struct SplitCase {
    const char *what;
    uint16_t flags;
    std::vector<uint16_t> indices;  // empty: not indexed, 5 vertices from 0
    std::vector<bool> back;
    uint16_t itemFlags;
    // Expected indices after the split. The swap in odd strip triangles goes by position in the
    // strip, counting skipped ones: in 0 1 2 2 3 4 the triangle 2 3 4 is number 3, hence 3 2 4. A
    // line list of 5 vertices gives 0 1 2 3, as the fifth has no partner.
    std::vector<uint16_t> kept;
};

TEST_F(MeshDrawTest, CrossingGroupsAreSplitIntoTrianglesAndLines)
{
    const uint16_t X = QK_MESH_GROUP_INDEXED, P = QK_MESH_GROUP_PER_TRIANGLE;
    const SplitCase cases[] = {
        {"strip: odd triangles swap their first two", QK_MESH_PRIM_TRIANGLE_STRIP, {}, {}, 0x6c,
         {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {"fan", QK_MESH_PRIM_TRIANGLE_FAN, {}, {}, 0x6c, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
        {"indexed strip: repeated indices skipped and take no facing record",
         uint16_t(QK_MESH_PRIM_TRIANGLE_STRIP | X | P), {0, 1, 2, 2, 3, 4}, {false, false}, 0x6c,
         {0, 1, 2, 3, 2, 4}},
        {"indexed strip: back-facing removed", uint16_t(QK_MESH_PRIM_TRIANGLE_STRIP | X | P), {0, 1, 2, 2, 3, 4},
         {false, true}, 0x6c, {0, 1, 2}},
        {"indexed list: back-facing removed", uint16_t(QK_MESH_PRIM_TRIANGLE_LIST | X | P), {0, 1, 2, 2, 3, 4},
         {true, false}, 0x6c, {2, 3, 4}},
        {"line list", QK_MESH_PRIM_LINE_LIST, {}, {}, 0x6a, {0, 1, 2, 3}},
        {"line strip", QK_MESH_PRIM_LINE_STRIP, {}, {}, 0x6a, {0, 1, 1, 2, 2, 3, 3, 4}},
    };
    for (const SplitCase &c : cases) {
        MeshShape s;
        for (uint32_t i = 0; i < 5; i++)
            s.positions.push_back({float(i % 2) * 10000.0f, float(i / 2) * 10000.0f, 100000.0f, 0.0f});
        s.indices = c.indices;
        // Unindexed cases draw all five vertices; indexed ones count their indices. Cases without
        // facing entries get -1, so their triangles are kept without a facing test.
        s.groups = {{c.flags, uint16_t(c.indices.empty() ? 5 : c.indices.size()), 0, int16_t(c.back.empty() ? -1 : 0)}};
        s.facings = c.back;
        // No bound is computed here, on purpose: that sends the group down the crossing path even
        // though its points are in view.
        Mesh *m = Build(s);
        gRenderLists[5] = nullptr;
        QKMeshDraw(m, nullptr, &gRenderLists[5]);
        const std::vector<Item2D *> items = Items2D(gRenderLists[5]);
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0]->flags, c.itemFlags) << c.what;
        EXPECT_EQ(IndicesOf(items[0]), c.kept) << c.what;
    }
}

// The states each pass set-up queues, in the order queued (the reverse of
// the order they run).
std::vector<std::pair<uint32_t, uint32_t>> Queued(RenderList list)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (RenderItem *r = list; r; r = r->next) {
        const RenderStateItem *s = reinterpret_cast<const RenderStateItem *>(r);
        out.insert(out.begin(), {s->id, s->value});
    }
    return out;
}

// Covers the two ways of setting a pass's states: the set-ups that queue items on a list, compared
// item by item, and the immediate forms, read back from the render-state cache. The mesh has no
// geometry, since just its material fields are used.
TEST_F(MeshDrawTest, EachPassSetUpQueuesItsStatesInItsOrder)
{
    MeshShape shape;
    // A blend mode that differs from the fixed 3 and 5 of the second passes, so the table shows
    // which set-ups use the mesh's own mode and which bring their own.
    shape.blendMode = 6;
    Mesh *m = Build(shape);
    m->library = 2;
    m->textureId = 7;
    gQKMeshAlphaRef = 100;
    gQKMeshClipping = 0;
    const int32_t globTex = QKTexFileOpen("GlobTex");
    ASSERT_GE(globTex, 0);
    // Holds texture 9 of this file as the one the detail second pass binds in place of the mesh's
    // texture. It is undone at the end by holding -1, -1.
    QKRenderHoldTexture(globTex, 9);
    // A texture state packs the library into the upper 16 bits and the texture number into the
    // lower: library 2 with texture 7 gives 0x20007.
    const uint32_t tex = 2u << 16 | 7u, held = uint32_t(globTex) << 16 | 9u;
    enum : uint32_t { B = QKRS_BLENDMODE, R = QKRS_ALPHAREF, S = QKRS_SHADERMODE, T = QKRS_TEXTURE, C = QKRS_CLIPPING };
    // Read once before the table is built, because the alternative reflection row expects shader
    // mode 22 when the gloss mode is valid and falls back to 16 when it is not.
    const uint32_t gloss = gQKGlossModeValid;
    struct Case {
        const char *what;
        MeshPassSetup setup;
        uint32_t flags;
        std::vector<std::pair<uint32_t, uint32_t>> states;
    } cases[] = {
        {"untextured", QKMeshPassUntextured, 0, {{B, 6}, {R, 100}, {S, 0}, {C, 0}}},
        {"textured", QKMeshPassTextured, 0, {{B, 6}, {R, 100}, {S, 5}, {T, tex}, {C, 0}}},
        {"reflective", QKMeshPassReflective, 0, {{S, 4}, {R, 100}, {B, 6}, {C, 0}}},
        {"reflect dual", QKMeshPassReflectDual, 0, {{B, 6}, {R, 100}, {S, 16}, {T, tex}, {C, 0}}},
        {"reflect dual, alternative", QKMeshPassReflectDual, QK_MESH_ALT_REFLECT,
         {{B, 6}, {R, 100}, {S, gloss ? 22u : 16u}, {T, tex}, {C, 0}}},
        {"chrome dual", QKMeshPassChromeDual, 0, {{B, 6}, {R, 100}, {S, 18}, {T, tex}, {C, 0}}},
        {"lit detail dual", QKMeshPassLitDetailDual, 0, {{B, 6}, {S, 8}, {T, tex}, {C, 0}}},
        {"reflect second", QKMeshPassReflectSecond, 0, {{S, 4}, {B, 3}, {C, 0}}},
        {"detail second", QKMeshPassDetailSecond, 0, {{S, 1}, {T, held}, {B, 5}, {C, 0}}},
    };
    for (const Case &c : cases) {
        m->flags = c.flags;
        RenderList list = nullptr;
        RenderItem *first = c.setup(m, &list);
        EXPECT_EQ(Queued(list), c.states) << c.what;
        // The set-up returns the first item it queued. As later ones are linked in ahead of it,
        // that item must be found at the tail of the list.
        RenderItem *last = list;
        while (last && last->next) last = last->next;
        EXPECT_EQ(first, last) << c.what;  // the first queued
    }
    // Without a texture the textured set-up queues the same states as the untextured one: shader
    // mode 0 and no texture state at all.
    m->textureId = -1;
    RenderList list = nullptr;
    QKMeshPassTextured(m, &list);
    EXPECT_EQ(Queued(list), (std::vector<std::pair<uint32_t, uint32_t>>{{B, 6}, {R, 100}, {S, 0}, {C, 0}}));
    // The immediate forms: into the render-state cache at once, with the
    // texture resident (texture modes need one bound).
    TextureInfo info = {};
    QKTexFileUseTexture(globTex, 7, &info);
    // Loading takes frames, so the loop runs them until the texture is resident. It stops after
    // 100, so a texture that never arrives fails the assertion below and does not hang the test.
    for (int frame = 0; frame < 100 && !info.resident; frame++) {
        QKEngineFrameEndNoPresent();
        QKEngineFrameBegin();
        QKTexFileGetInfo(globTex, 7, &info);
    }
    ASSERT_EQ(info.resident, 1u);
    m->library = uint32_t(globTex);
    m->textureId = 7;
    m->flags = 0;
    QKMeshApplyTexturedStates(m);
    EXPECT_EQ(QKRenderGetStates()->shaderMode, 5u);
    EXPECT_EQ(QKRenderGetStates()->blendMode, 6u);
    EXPECT_EQ(QKRenderGetStates()->alphaRef, 100u);
    EXPECT_EQ(QKRenderGetStates()->clipping, 0u);
    m->alpha = 0.4f;  // reflection level 102
    for (uint32_t flags : {0u, uint32_t(QK_MESH_ALT_REFLECT)}) {
        m->flags = flags;
        QKMeshApplyMaterialStates(m);
        EXPECT_EQ(gQKMeshReflectLevel, 102u);
        // The level is repeated in all four bytes of the factor: 102 is 0x66, giving 0x66666666.
        EXPECT_EQ(QKRenderGetStates()->textureFactor, 102u * 0x01010101u);
        EXPECT_EQ(QKRenderGetStates()->shaderMode, flags ? 20u : 11u);
        EXPECT_EQ(QKRenderGetStates()->blendMode, 6u);
    }
    QKRenderHoldTexture(-1, -1);
    QKTexFileReleaseTexture(globTex, 7);
    QKTexFileClose(globTex);
    // Sets the alpha reference to 128 again, since the fixture does not touch it between tests.
    gQKMeshAlphaRef = 128;
}

// Each case exceeds one limit by a single element. The draw has to notice before it reserves
// anything, so the list must be empty and the arenas unchanged, and the capture at the end
// confirms that a refusal raises no fatal error.
TEST_F(MeshDrawTest, MeshesTheBuffersCannotHoldAreRefusedBeforeAnythingIsWritten)
{
    FatalCapture capture(FatalCapture::Ignore);
    struct Case {
        const char *what;
        // The limits follow from the cases: 16384 positions, 4096 vertices with two texture sets,
        // and 0x80000 bytes for second-pass copies. At 32 bytes a vertex that buffer holds 16384,
        // so 16385 vertices would need 524320 bytes against 524288.
        uint32_t flags, positions, vertices;
    } cases[] = {
        {"16385 positions", 0, 16385, 3},
        {"4097 vertices of two texture sets", 7, 3, 4097},
        {"a second pass beyond buffer 4", 9, 3, 0x80000 / 32 + 1},
    };
    const uint32_t falloff = gQKFalloffModeVariant;
    gQKFalloffModeVariant = 1;  // modes 7 and 15 in one pass, 40-byte vertices
    for (const Case &c : cases) {
        MeshShape s;
        s.flags = c.flags;
        s.blendMode = 0;
        // All positions share one point in the middle of the view, so the mesh cannot be missing
        // from the list because it was culled.
        s.positions.assign(c.positions, QKVector{0.0f, 0.0f, 100000.0f, 0.0f});
        s.vertices = c.vertices;
        s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 3, 0}};
        Mesh *m = Build(s);
        const Regions before = Regions::Now();
        QKMeshDraw(m, nullptr, &gRenderLists[5]);
        EXPECT_EQ(gRenderLists[5], nullptr) << c.what;
        EXPECT_TRUE(Regions::Now() == before) << c.what;
    }
    gQKFalloffModeVariant = falloff;
    EXPECT_TRUE(capture.Caught().empty());
}

// Every triangle is cut into a quad of 6 indices, 3600 in total, more than one batch takes. The
// test checks that the split loses and repeats nothing, without fixing where the first batch ends.
TEST_F(MeshDrawTest, AFullClipListIsFlushedEarly)
{
    // 600 triangles, each across the left plane: two batches.
    MeshShape s;
    for (int t = 0; t < 600; t++) {
        const float z = 100000.0f + float(t) * 100.0f;
        // x is twice z at each depth, so every triangle has the same outside corner, x / z = 2, as
        // the single-triangle clip test.
        s.positions.push_back({2.0f * z, 0.0f, z, 0.0f});
        s.positions.push_back({0.0f, 20000.0f, z, 0.0f});
        s.positions.push_back({0.0f, -20000.0f, z, 0.0f});
    }
    s.groups = {{QK_MESH_PRIM_TRIANGLE_LIST, 1800, 0}};
    Mesh *m = Build(s);
    QKMeshDraw(m, nullptr, &gRenderLists[5]);
    const std::vector<Item2D *> items = Items2D(gRenderLists[5]);
    ASSERT_EQ(items.size(), 2u);
    uint32_t indices = 0;
    for (const Item2D *i : items) indices += i->indexCount;
    EXPECT_EQ(indices, 600u * 6u);
    // The two batches' new vertices follow the mesh's, 2 per triangle.
    EXPECT_EQ(std::max(items[0]->vertexCount, items[1]->vertexCount), 1800 + 1200);
}

// The mesh's own data is set up to give a wrong result in each respect: its facing record would
// remove the triangle, its normal would leave it unlit and its positions lie at z = 0. A correct
// picture is possible only if the skinned data is used throughout.
TEST_F(MeshDrawTest, SkinnedMeshesTakeTheirPositionsAndNormalsFromTheBonesWithoutFacingOrBounds)
{
    // A lit textured triangle whose facing record says back-facing and
    // whose lit normal faces away from the light; its bone moves it 100000
    // along z and its skinned normal faces the light.
    QKMemoryHandle h = QKMeshCreate(QK_MESH_SKINNED | 3, QK_MESH_PART_ALL & ~QK_MESH_PART_MORPH, 0, 3, 1, 1, 3, 0, 0, 3,
                                    1, 1, 0);
    mHandles.push_back(h);
    Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
    m->blendMode = 2;
    m->textureId = -1;
    const std::vector<QKVector> local = Facing(0.0f);
    uint32_t head[2];
    // The skin block begins with two byte offsets counted from the start of the mesh: first the
    // skin records, then the normals. They are copied out before the two pointers are formed.
    std::memcpy(head, QKMeshSkinBlock(m), sizeof head);
    uint8_t *image = reinterpret_cast<uint8_t *>(m);
    SkinRecord *skins = reinterpret_cast<SkinRecord *>(image + head[0]);
    QKVector *pairs = reinterpret_cast<QKVector *>(image + head[1]);
    for (uint32_t i = 0; i < 3; i++) {
        QKMeshPositions(m)[i] = local[i];
        *QKMeshVertex(m, i) = MeshVertexRecord{uint16_t(i), uint16_t(i), 0.0f, 0.0f};
        QKMeshLitRecords(m)[i] = MeshLitRecord{uint16_t(i), 0, 0xffffffffu};
        // The bone index 0 carries weight 1 and the other slot is -1 with weight 0, so the vertex
        // follows one matrix entirely. The normals come in pairs to match, the second of each pair
        // being zero.
        skins[i] = SkinRecord{0, -1, {local[i].x, local[i].y, local[i].z, 0.0f}, 1.0f, {0, 0, 0, 0}, 0.0f};
        pairs[2 * i] = QKVector{0.0f, 0.0f, -1.0f, 0.0f};
        pairs[2 * i + 1] = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
    }
    QKMeshNormals(m)[0] = QKVector{0.0f, 0.0f, 1.0f, 0.0f};
    QKMeshGroups(m)[0] = MeshGroup{QK_MESH_PRIM_TRIANGLE_LIST, -1, 0, 0, 3, 0};
    QKMeshFaceNormals(m)[0] = QKVector{0.0f, 0.0f, 1.0f, 0.0f};
    QKMeshFacings(m)[0] = MeshFacingRecord{0, 0, 1.0f};
    // The bone matrix, the skin node and the modulate scale are shared by the whole process. They
    // are saved here and put back straight after the draw, before the first ASSERT could leave the
    // function.
    const QKMatrix bone = gQKBoneMatrices[0];
    FrameNode *const skinNode = gQKCurrentSkinNode;
    gQKCurrentSkinNode = nullptr;
    QKMatrixSetIdentity(&gQKBoneMatrices[0]);
    gQKBoneMatrices[0].m[3][2] = 100000.0f;
    // A light along +z, of colour (0x40, 0x80, 0xc0).
    Light *light = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xff4080c0u, QKFrameCreate(gQKRootFrame));
    gQKLightSet[0].light = light;
    gQKLightSet[0].intensity = 1.0f;
    gQKLightSet[0].kind = QK_LIGHT_DIRECTIONAL;
    QKMatrixSetIdentity(&gQKLightSet[0].matrix);
    gQKLightCount = 1;
    const uint32_t modulate = gQKModulateScale;
    gQKModulateScale = 0;

    // Blend mode 2 on list 3 with no sorter: list 4.
    QKMeshDrawSkinned(m, nullptr, &gRenderLists[3]);
    gQKLightCount = 0;
    gQKModulateScale = modulate;
    gQKBoneMatrices[0] = bone;
    gQKCurrentSkinNode = skinNode;
    QKLightDestroy(light);
    EXPECT_EQ(gRenderLists[3], nullptr);
    const std::vector<Item2D *> items = Items2D(gRenderLists[4]);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0]->indexCount, 3);
    for (uint32_t i = 0; i < 3; i++) {
        const MeshVertexOut *v = Out(items[0], i);
        EXPECT_FLOAT_EQ(v->x, 320.0f - gQKProjectionDistance * local[i].x / 100000.0f) << i;
        EXPECT_EQ(v->diffuse, 0xff4080c0u) << i;
    }
}

// ---- the emitters, one vertex each

ColourRecord sShadeSum;
// Last normal handed to ShadeFixed. These values live at namespace scope because the routines
// below are installed as plain function pointers and cannot carry state of their own.
QKVector sShadeNormal;
// Last position index given to the vertex hook. The tests preset 0xffffffff, which stands for "not
// called".
uint32_t sHooked;

// Replaces the shading routine with one that returns a fixed sum, so the expected colours depend
// on the emitter's arithmetic and not on any light. It notes the normal to show which one the
// emitter passed.
void ShadeFixed(const QKVector *, const QKVector *normal, ColourRecord *sum)
{
    sShadeNormal = *normal;
    *sum = sShadeSum;
}
// A constant in the top byte alone, easy to recognise when it turns up as the specular value of a
// vertex or its copy.
uint32_t FogFixed(float) { return 0x5a000000u; }
void Hook(uint32_t position) { sHooked = position; }

// Runs emitters on a single hand-made vertex without starting the engine; the memory manager is
// all it brings up. The globals and routines the emitters read are replaced here and put back
// afterwards, so the draw tests are not affected.
class MeshEmitTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(64, 0, 0);
        mRoutines = gQKLightRoutines;
        gQKLightRoutines.shadeVertex = ShadeFixed;
        mFog = gQKFogFactor;
        gQKFogFactor = FogFixed;
        gQKMeshVertexHook = Hook;
        sHooked = 0xffffffffu;
        sShadeSum = ColourRecord{300, 200, 100, 0};  // blue, green, red
        gQKLightCount = 1;
        gQKMeshReflectScale = 1.0f;
        // Must be set before the alpha levels are derived from it: 0.7 x 255 is 178.5, which gives
        // the 178 (0xb2) seen in the chrome rows.
        gQKMeshChromeLevel = 0.7f;
        QKMeshDeriveAlpha(0.5f);  // level 128 (127.5 to even), chrome 178
        gQKEyePoint = QKVector{3.0f, 4.0f, 12.0f, 0.0f};
        gQKObjectMatrix = kIdentity;
        gQKObjectMatrix.m[3][0] = 1.0f;
        gQKObjectMatrix.m[3][1] = 2.0f;
        // Two positions are made but the vertex uses number 1, while its colour and lit record are
        // number 0. An emitter that confused the two indices would read the wrong entry and fail.
        mHandle = QKMeshCreate(3, QK_MESH_PART_ALL & ~QK_MESH_PART_MORPH, 0, 2, 1, 0, 1, 0, 1, 1, 0, 0, 0);
        m = static_cast<Mesh *>(QKMemoryGetPointer(mHandle));
        QKMeshPositions(m)[1] = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
        QKMeshNormals(m)[0] = QKVector{0.0f, 0.0f, 1.0f, 0.0f};
        QKMeshColours(m)[0] = 0xff336699u;
        QKMeshLitRecords(m)[0] = MeshLitRecord{1, 0, 0xc0ff8040u};
        *QKMeshVertex(m, 0) = MeshVertexRecord{1, 0, 0.25f, 0.75f};
        gQKMeshViewPositions[1] = QKVector{0.0f, 0.0f, 50000.0f, 0.0f};
        // Baked colours, their shift of 1, the material shift c = 9, the copy offset and no
        // skinned normals. The offset of 40 equals the size of MeshVertexOut, so a second-pass
        // copy lands in the next element of an array.
        gQKMeshEmit = MeshEmitContext{mBaked, 1, 9, 40, nullptr};
    }
    // Returns the emit context to its neutral values and restores the saved routines. The mesh is
    // freed before the memory manager that owns it shuts down.
    void TearDown() override
    {
        gQKMeshEmit = MeshEmitContext{nullptr, 0, 8, 0, nullptr};
        gQKMeshVertexHook = nullptr;
        gQKFogFactor = mFog;
        gQKLightRoutines = mRoutines;
        gQKLightCount = 0;
        gQKObjectMatrix = kIdentity;
        QKMemoryFree(mHandle);
        QKMemoryShutdown();
    }
    LightRoutineTable mRoutines;
    QKFogFactorRoutine mFog;
    QKMemoryHandle mHandle;
    Mesh *m = nullptr;
    uint32_t mBaked[1] = {0xff204060u};
};

// Hand-computed: shade sums (red 100, green 200, blue 300) plus the baked
// channels << 1 give 164, 328, 492; with the material 0xc0ff8040 and c = 9:
// 255 x 164 >> 9 = 81, 128 x 328 >> 9 = 82, 64 x 492 >> 9 = 61, so lit is
// 0xc051523d (with c = 8: 163, 164, 123, 0xc0a3a47b). The eye (3, 4, 12)
// reflects about (0, 0, 1) to (3, 4, -12), length 13: u = 0.5 - 3 x 0.493 /
// 13, v = 0.5 + 4 x 0.493 / 13; moved by the matrix's translation (1, 2, 0)
// to (4, 6, -12), length 14, for chrome.
TEST_F(MeshEmitTest, EachEmitterFillsItsVertexAsTheTableSays)
{
    const float envU = 0.5f - 3.0f * (0.493f / 13.0f), envV = 0.5f + 4.0f * (0.493f / 13.0f);
    const float chrU = 0.5f - 4.0f * (0.493f / 14.0f), chrV = 0.5f + 6.0f * (0.493f / 14.0f);
    // Distinct from any coordinate in the table, so a row can tell a word that was left alone from
    // one that was written as zero.
    const float none = -7.0f;  // a word the emitter does not write
    struct Row {
        const char *what;
        MeshEmitter emit;
        // The chrome rows halve the lit colour: 0x51523d becomes 0x28291e. The dual rows take
        // their alpha from the derived level, 0x80 for reflection and 0xb2 for chrome, where the
        // two-pass rows keep the material's alpha, halved for chrome.
        uint32_t diffuse;
        float u, v, u2, v2;
        bool copy;
        uint32_t copyDiffuse;
        // Second-pass coordinates are either the environment pair or the vertex's own, scaled:
        // 0.25 and 0.75 times 15 give 3.75 and 11.25 for detail, and times 8 give 2 and 6 for lit
        // detail.
        float copyU, copyV;
        bool hooked;
    } rows[] = {
        {"prelit", QKMeshEmitPrelit, 0xff336699u, none, none, none, none, false, 0, 0, 0, false},
        {"prelit textured", QKMeshEmitPrelitTextured, 0xff336699u, 0.25f, 0.75f, none, none, false, 0, 0, 0, false},
        {"lit", QKMeshEmitLit, 0xc0a3a47bu, none, none, none, none, false, 0, 0, 0, false},
        {"lit textured", QKMeshEmitLitTextured, 0xc051523du, 0.25f, 0.75f, none, none, false, 0, 0, 0, true},
        {"reflective", QKMeshEmitReflective, 0xff000000u, envU, envV, none, none, false, 0, 0, 0, false},
        {"reflect two-pass", QKMeshEmitReflectTwoPass, 0xc051523du, 0.25f, 0.75f, none, none, true, 0xff808080u, envU,
         envV, false},
        {"chrome two-pass", QKMeshEmitChromeTwoPass, 0x6028291eu, 0.25f, 0.75f, none, none, true, 0xffb2b2b2u, chrU,
         chrV, false},
        {"reflect dual", QKMeshEmitReflectDual, 0x8051523du, 0.25f, 0.75f, envU, envV, false, 0, 0, 0, false},
        {"chrome dual", QKMeshEmitChromeDual, 0xb228291eu, 0.25f, 0.75f, chrU, chrV, false, 0, 0, 0, false},
        {"detail two-pass", QKMeshEmitDetailTwoPass, 0xff336699u, 0.25f, 0.75f, none, none, true, 0xff336699u, 3.75f,
         11.25f, false},
        {"lit detail two-pass", QKMeshEmitLitDetailTwoPass, 0xc051523du, 0.25f, 0.75f, none, none, true, 0xffffffffu,
         2.0f, 6.0f, false},
        {"lit detail dual", QKMeshEmitLitDetailDual, 0xc051523du, 0.25f, 0.75f, 2.0f, 6.0f, false, 0, 0, 0, false},
    };
    for (const Row &r : rows) {
        MeshVertexOut v[3];
        // The screen position and rhw are filled in beforehand, as the emitter adds colours and
        // coordinates to a vertex that already has its place. Diffuse starts at 0, so a copy that
        // was never written can be recognised.
        for (MeshVertexOut &o : v) o = MeshVertexOut{1.5f, 2.5f, 0.5f, 0.25f, 0, 0, none, none, none, none};
        sHooked = 0xffffffffu;
        r.emit(m, QKMeshVertex(m, 0), &v[0]);
        EXPECT_EQ(v[0].diffuse, r.diffuse) << r.what;
        EXPECT_EQ(v[0].specular, 0x5a000000u) << r.what;
        EXPECT_FLOAT_EQ(v[0].u, r.u) << r.what;
        EXPECT_FLOAT_EQ(v[0].v, r.v) << r.what;
        EXPECT_FLOAT_EQ(v[0].u2, r.u2) << r.what;
        EXPECT_FLOAT_EQ(v[0].v2, r.v2) << r.what;
        // The hook receives the position index, 1 here, and not the vertex number 0. In this table
        // just the lit textured emitter calls it.
        EXPECT_EQ(sHooked, r.hooked ? 1u : 0xffffffffu) << r.what;
        // The copy lies 40 bytes on: the next vertex here.
        const MeshVertexOut &c = v[1];
        if (!r.copy) {
            EXPECT_EQ(c.diffuse, 0u) << r.what;
            continue;
        }
        // The copy has to carry the place and fog of the first vertex, which the emitter must
        // fetch from it, since the copy was preset with specular 0.
        EXPECT_EQ(c.x, 1.5f) << r.what;
        EXPECT_EQ(c.rhw, 0.25f) << r.what;
        EXPECT_EQ(c.specular, 0x5a000000u) << r.what;
        EXPECT_EQ(c.diffuse, r.copyDiffuse) << r.what;
        EXPECT_FLOAT_EQ(c.u, r.copyU) << r.what;
        EXPECT_FLOAT_EQ(c.v, r.copyV) << r.what;
    }
}

TEST_F(MeshEmitTest, TheSkinnedEmitterLightsWithTheSkinnedNormal)
{
    // Points along y where the mesh's normal points along z, so the y component noted by
    // ShadeFixed tells which of the two was used. The colour still matches the lit textured row
    // because the shading sum is fixed.
    const QKVector skinned[1] = {{0.0f, 1.0f, 0.0f, 1.0f}};
    gQKMeshEmit.skinnedNormals = skinned;
    MeshVertexOut v = {};
    QKMeshEmitLitTexturedSkinned(m, QKMeshVertex(m, 0), &v);
    EXPECT_EQ(sShadeNormal.y, 1.0f);
    EXPECT_EQ(v.diffuse, 0xc051523du);
    EXPECT_EQ(sHooked, 1u);
}

// Traces the branches of the lit colour. White material skips the multiplication: 164 >> 1 gives
// 82 (0x52), where 255 x 164 >> 9 would give 81. Without lights the baked colour is multiplied at
// shift 8 even though 9 is passed: 32 x 255 >> 8 = 31 (0x1f).
TEST_F(MeshEmitTest, LitColoursWithAndWithoutLightsBakedColoursAndMaterial)
{
    struct Case {
        const char *what;
        uint32_t lights;
        bool baked;
        uint32_t material;
        uint32_t expected;
    } cases[] = {
        {"no light, no colours: black in the material alpha", 0, false, 0xc0ff8040u, 0xc0000000u},
        {"no light, white passes the baked colour", 0, true, 0xffffffffu, 0xff204060u},
        {"no light, baked times the material", 0, true, 0xc0ff8040u, 0xc01f2018u},
        {"lit, white: the sums shifted by s", 1, true, 0xffffffffu, 0xff52a4f6u},
        {"lit, white, no colours", 1, false, 0xffffffffu, 0xff326496u},
    };
    for (const Case &c : cases) {
        gQKLightCount = c.lights;
        // A null pointer here is what "no colours" means to the routine; the colours stored in the
        // mesh itself stay in place.
        gQKMeshEmit.baked = c.baked ? mBaked : nullptr;
        QKMeshLitRecords(m)[0].colour = c.material;
        EXPECT_EQ(QKMeshLitColour(m, 0, nullptr, 9), c.expected) << c.what;
    }
}

}  // namespace
