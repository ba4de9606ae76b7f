// The octree: the cube and leaf a bound gives, half-open cells, items met
// once and the seen flags cleared, the refusals (item indices, pack limits),
// the packed layout byte by byte, the frustum sign convention on plane sets
// and camera view volumes, dynamic and packed forms agreeing on random items
// and queries, the data builder's octrees, and corrupt packed octrees.
#include "engine/QK3D/QKOctree.h"

#include "engine/QKMemory.h"
#include "platform/crt/crt_rand.h"
#include "tools/datagen/OctreeWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Fixture for the octree tests. Dynamic and packed queries share one table of seen flags, a byte
// per item number, which QKOctreeInit sets up; SeenFlagsClear lets a test check that a query left
// it zeroed for the next one.
class QKOctree : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        QKOctreeInit();
    }
    void TearDown() override
    {
        QKOctreeShutdown();
        QKMemoryShutdown();
    }

    // The radius is half times the square root of 3, the distance from the centre to a corner, so
    // sphere and box describe the same cube.
    static Bound Cube(float x, float y, float z, float half)
    {
        Bound b{};
        b.centre = QKVector{x, y, z, 0.0f};
        b.halfExtents = QKVector{half, half, half, 1.0f};
        b.flags = QK_BOUND_SPHERE | QK_BOUND_BOX;
        b.radius = half * 1.7320508f;
        return b;
    }
    static bool SeenFlagsClear()
    {
        uint32_t n = 0;
        const uint8_t *seen = QKOctreeSeenFlags(&n);
        return std::all_of(seen, seen + n, [](uint8_t f) { return f == 0; });
    }
    static void InsertBox(OctreeIndex *t, uint32_t item, float x0, float y0, float z0, float x1, float y1, float z1)
    {
        const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
        ASSERT_EQ(QKOctreeInsert(t, item, lo, hi), 1);
    }
    // Returns at most 64 items, in the order the query wrote them. The tests compare that order
    // too, not just the set.
    static std::vector<uint32_t> QueryBox(const OctreeIndex *t, int32_t x0, int32_t y0, int32_t z0, int32_t x1,
                                          int32_t y1, int32_t z1)
    {
        QKIBox box = {{x0, y0, z0, 0}, {x1, y1, z1, 0}};
        std::vector<uint32_t> out(64);
        out.resize(QKOctreeQueryBox(t, &box, out.data(), uint32_t(out.size())));
        return out;
    }
};

typedef std::vector<uint32_t> Items;

// ---------------------------------------------------------------- create

TEST_F(QKOctree, CubeLeafAndShiftFromTheBound)
{
    // The cube is the smallest power of two that holds the extent, between 4 and 2^30. A requested
    // leaf is rounded down to a power of two (9 gives 8) and kept between size / 512 and size / 2:
    // 1 in a cube of 131072 gives 256, 1000 in one of 1024 gives 512. The shift is log2(leaf) - 3,
    // but at least 0: a leaf of 32 gives 2, one of 8 gives 0.
    struct Case {
        float half;
        int32_t requested;
        int32_t size, leaf, shift;
    } cases[] = {
        {50, 0, 128, 4, 0},            // extent 100
        {500, 0, 1024, 32, 2},         // size / 32
        {500, 1000, 1024, 512, 6},     // above size / 2
        {50000, 1, 131072, 256, 5},    // below size / 512
        {500, 5, 1024, 4, 0},          // smallest power of two at least 4
        {500, 9, 1024, 8, 0},
        {500, 64, 1024, 64, 3},
        {500, 2, 1024, 2, 0},          // a leaf of 1 would hold nothing
        {0.5f, 0, 4, 2, 0},            // extent 1: the smallest cube
        {0, 0, 4, 2, 0},
        {2, 0, 4, 2, 0},
        {3, 0, 8, 4, 0},
        {1.5e9f, 0, 1 << 30, 1 << 25, 22},  // the tables end at 2^30
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.half << " " << c.requested);
        // The centre is rounded to the nearest integer: -20.6 becomes -21, where cutting off the
        // fraction would give -20.
        Bound b = Cube(10.4f, -20.6f, 0, c.half);
        OctreeIndex *t = QKOctreeCreate(&b, c.requested);
        EXPECT_EQ(t->size, c.size);
        EXPECT_EQ(t->leafSize, c.leaf);
        EXPECT_EQ(t->shift, c.shift);
        EXPECT_EQ(t->centre[0], 10);
        EXPECT_EQ(t->centre[1], -21);
        EXPECT_EQ(t->itemCount, 0u);
        QKOctreeFree(t);
    }
    // A sphere-only bound gives its diameter; a centred one the origin.
    Bound s{};
    s.centre = QKVector{100, 100, 100, 0};
    s.radius = 300.0f;
    // The diameter of 600 needs a cube of 1024. QK_BOUND_CENTRED makes the tree ignore the stored
    // centre of 100.
    s.flags = QK_BOUND_SPHERE | QK_BOUND_CENTRED;
    OctreeIndex *t = QKOctreeCreate(&s, 0);
    EXPECT_EQ(t->size, 1024);
    EXPECT_EQ(t->centre[0], 0);
    QKOctreeFree(t);
}

// ---------------------------------------------------------------- cells and queries

TEST_F(QKOctree, CellsAreHalfOpen)
{
    Bound b = Cube(0, 0, 0, 50);  // cube 128 about 0, leaves of 4
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    const float p[3] = {1, 1, 1};
    ASSERT_EQ(QKOctreeInsertPoint(t, 1, p), 1);  // the leaf [0, 4)
    EXPECT_EQ(QueryBox(t, -2, -2, -2, 0, 0, 0), Items({1}));  // maximum = cell minimum
    EXPECT_EQ(QueryBox(t, 4, 0, 0, 6, 2, 2), Items());        // minimum = cell maximum
    // A query returns what is stored in the cells it touches and does not test the item itself:
    // the point lies at 1, yet the box from 3 to 6 finds it through the leaf [0, 4).
    EXPECT_EQ(QueryBox(t, 3, 3, 3, 6, 6, 6), Items({1}));
    EXPECT_EQ(QueryBox(t, -1, -1, -1, -1, -1, -1), Items());

    // A point on a cell's maximum belongs to the next cell.
    const float q[3] = {4, 0, 0};
    ASSERT_EQ(QKOctreeInsertPoint(t, 2, q), 1);
    uint32_t out[8];
    // Query points are rounded before the lookup. The first lands on z = 4, one leaf too far; the
    // second on x = 4, the minimum of the leaf that holds item 2.
    const float at[3] = {5.4f, 0.4f, 3.6f}, before[3] = {3.6f, 0, 0};  // rounded: (5, 0, 4) and (4, 0, 0)
    EXPECT_EQ(QKOctreeQuerySphere(t, at, out, 8), 0u);
    ASSERT_EQ(QKOctreeQuerySphere(t, before, out, 8), 1u);
    EXPECT_EQ(out[0], 2u);
    // Rounds to (7, 3, 3), the last integer point of the leaf [4, 8) x [0, 4) x [0, 4).
    const float corner[3] = {7.4f, 3.4f, 3.4f};
    ASSERT_EQ(QKOctreeQuerySphere(t, corner, out, 8), 1u);
    EXPECT_EQ(out[0], 2u);

    // A box whose maximum is a cell's minimum is inserted there too.
    InsertBox(t, 3, -8, -8, -8, 0, 0, 0);
    EXPECT_EQ(QueryBox(t, 1, 1, 1, 2, 2, 2), Items({1, 3}));
    // Outside the cube nothing is stored, but the item count rises.
    InsertBox(t, 9, 200, 200, 200, 300, 300, 300);
    // The count is the highest item number given so far plus one, not the number of insertions:
    // item 9 makes it 10.
    EXPECT_EQ(t->itemCount, 10u);
    // Results follow the walk through the cells, lower octants first, so item 3 comes before the
    // older items 1 and 2.
    EXPECT_EQ(QueryBox(t, -1000, -1000, -1000, 1000, 1000, 1000), Items({3, 1, 2}));
    QKOctreeFree(t);
}

TEST_F(QKOctree, AnItemOverManyLeavesComesBackOnceAndTheSeenFlagsClear)
{
    Bound b = Cube(0, 0, 0, 50);
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    // From -30 to 30 the box meets 16 leaves of 4 on each axis, 4096 in all. Without the seen
    // flags the query would return item 5 once per leaf.
    InsertBox(t, 5, -30, -30, -30, 30, 30, 30);  // thousands of leaves
    InsertBox(t, 6, 10, 10, 10, 11, 11, 11);
    // 49999 is the last number that fits the default table of 50000 flags. Its box sits in the
    // lowest corner of the cube, so it is found first.
    InsertBox(t, 49999, -64, -64, -64, -60, -60, -60);
    EXPECT_EQ(QueryBox(t, -64, -64, -64, 63, 63, 63), Items({49999, 5, 6}));
    EXPECT_TRUE(SeenFlagsClear());

    const QKMemoryHandle h = QKOctreePack(t);
    ASSERT_NE(h, QK_MEMORY_NONE);
    QKIBox all = {{-64, -64, -64, 0}, {63, 63, 63, 0}};
    uint16_t packed[8];
    ASSERT_EQ(QKOctreePackedQueryBox(QKMemoryGetPointer(h), &all, packed, 8), 3u);
    EXPECT_EQ(packed[0], 49999);
    EXPECT_EQ(packed[1], 5);
    EXPECT_EQ(packed[2], 6);
    EXPECT_TRUE(SeenFlagsClear());

    // A full output stops the query; what was written is cleared again.
    uint32_t two[2];
    // A query that stops early must still reset the flags it set, or the next one would silently
    // leave those items out. Capacities of 2, 0 and 1 are tried.
    EXPECT_EQ(QKOctreeQueryBox(t, &all, two, 2), 2u);
    EXPECT_EQ(two[0], 49999u);
    EXPECT_EQ(two[1], 5u);
    EXPECT_EQ(QKOctreeQueryBox(t, &all, two, 0), 0u);
    EXPECT_EQ(QKOctreePackedQueryBox(QKMemoryGetPointer(h), &all, packed, 1), 1u);
    EXPECT_TRUE(SeenFlagsClear());
    QKMemoryFree(h);
    QKOctreeFree(t);
}

TEST_F(QKOctree, ItemIndicesMustFitTheSeenFlags)
{
    Bound b = Cube(0, 0, 0, 50);
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    // 50000 is one past the default table. A refused insertion must change nothing, so the item
    // count is still 0 after the three attempts.
    EXPECT_EQ(QKOctreeInsert(t, 50000, lo, hi), 0);
    const QKVector a = {0, 0, 0, 1}, c = {1, 0, 0, 1}, d = {0, 1, 0, 1};
    // 0xffffffff is the number whose successor wraps to 0 in 32 bits, so a test on item + 1 alone
    // would let it through.
    EXPECT_EQ(QKOctreeInsertTriangle(t, 0xffffffffu, &a, &c, &d), 0);
    EXPECT_EQ(QKOctreeInsertPoint(t, 60000, lo), 0);
    EXPECT_EQ(t->itemCount, 0u);
    EXPECT_EQ(QueryBox(t, -64, -64, -64, 63, 63, 63), Items());

    QKOctreeSetCapacity(70000);
    EXPECT_EQ(QKOctreeInsert(t, 60000, lo, hi), 1);
    EXPECT_EQ(QueryBox(t, 0, 0, 0, 0, 0, 0), Items({60000}));
    const QKMemoryHandle fits = QKOctreePack(t);
    ASSERT_NE(fits, QK_MEMORY_NONE);
    // Bytes 4 and 5 of the packed form hold the item count, low byte first: 60000 + 1.
    EXPECT_EQ(static_cast<const uint8_t *>(QKMemoryGetPointer(fits))[4] |
                  static_cast<const uint8_t *>(QKMemoryGetPointer(fits))[5] << 8,
              60001);
    QKMemoryFree(fits);
    // 65535 items still fit the u16 count; 65536 do not.
    EXPECT_EQ(QKOctreeInsert(t, 65534, lo, hi), 1);
    const QKMemoryHandle most = QKOctreePack(t);
    EXPECT_NE(most, QK_MEMORY_NONE);
    QKMemoryFree(most);
    // Item 65535 makes the count 65536, which no longer fits 16 bits. The dynamic tree accepts it;
    // it is the packing that refuses.
    EXPECT_EQ(QKOctreeInsert(t, 65535, lo, hi), 1);
    EXPECT_EQ(QKOctreePack(t), QK_MEMORY_NONE);

    // A smaller table afterwards: the tree answers nothing rather than
    // overrun it.
    QKOctreeSetCapacity(100);
    // The tree's count of 65536 is beyond the 100 flags now available, so the query gives up
    // before it touches the table.
    EXPECT_EQ(QueryBox(t, 0, 0, 0, 0, 0, 0), Items());
    // Shutting down brings the table back to its default of 50000 flags, so a changed capacity
    // does not leak into the next test. The tree can still be freed afterwards, and TearDown shuts
    // down a second time.
    QKOctreeShutdown();
    uint32_t n = 0;
    QKOctreeSeenFlags(&n);
    EXPECT_EQ(n, 50000u);
    QKOctreeFree(t);
}

TEST_F(QKOctree, TrianglesGoToTheCellsTheirTestBoxesTouch)
{
    Bound b = Cube(0, 0, 0, 500);  // cube 1024, leaves of 32
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    // A small triangle in the leaf [0, 32): the test boxes (twice a cell)
    // reach the neighbouring leaves too, not the ones two away.
    const QKVector a = {10, 10, 10, 1}, c = {12, 10, 10, 1}, d = {10, 12, 10, 1};
    // A cell is tested with a box of twice its size about the same centre: for [0, 32) that is
    // [-16, 48]. Triangles are therefore stored somewhat too widely, never too narrowly.
    ASSERT_EQ(QKOctreeInsertTriangle(t, 1, &a, &c, &d), 1);
    EXPECT_EQ(QueryBox(t, 5, 5, 5, 6, 6, 6), Items({1}));
    EXPECT_EQ(QueryBox(t, -20, -20, -20, -19, -19, -19), Items({1}));  // [-32, 0): test box [-48, 16]
    EXPECT_EQ(QueryBox(t, 40, 40, 40, 41, 41, 41), Items());          // [32, 64): test box [16, 80]
    EXPECT_EQ(QueryBox(t, -40, 10, 10, -39, 11, 11), Items());        // [-64, -32): test box [-80, -16]
    // A margin widens every test box: [64, 96) reaches down to -2.
    ASSERT_EQ(QKOctreeInsertTriangle(t, 2, &a, &c, &d, 50.0f), 1);
    EXPECT_EQ(QueryBox(t, 70, 10, 10, 71, 11, 11), Items({2}));
    // The leaf [96, 128) has the test box [80, 144]. The margin of 50 takes it down to 30, still
    // above the triangle's largest x of 12.
    EXPECT_EQ(QueryBox(t, 100, 10, 10, 101, 11, 11), Items());
    // A triangle crossing the cube through leaves without a vertex in them.
    const QKVector e = {-500, 300, 300, 1}, f = {500, 300, 300, 1}, g = {0, 300, 310, 1};
    ASSERT_EQ(QKOctreeInsertTriangle(t, 3, &e, &f, &g), 1);
    // The leaf of (200, 300, 300) contains none of the three vertices; the triangle merely passes
    // through it, so an insertion by vertices would miss it. At y = 100 the test box ends at 144,
    // far below 300.
    EXPECT_EQ(QueryBox(t, 200, 300, 300, 200, 300, 300), Items({3}));
    EXPECT_EQ(QueryBox(t, 200, 100, 300, 200, 100, 300), Items());
    QKOctreeFree(t);
}

TEST_F(QKOctree, SegmentsMeetTheCellsTheyCross)
{
    Bound b = Cube(1000, 0, 0, 500);  // cube 1024 about (1000, 0, 0), leaves of 32, shift 2
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    const float p1[3] = {1100, 100, 100}, p2[3] = {1100, -200, 100}, p3[3] = {1300, 0, 0};
    QKOctreeInsertPoint(t, 1, p1);
    QKOctreeInsertPoint(t, 2, p2);
    QKOctreeInsertPoint(t, 3, p3);
    struct Case {
        // Start and end are in world coordinates, as the points are, while the cube lies about
        // (1000, 0, 0). A segment of zero length acts as a point. The wanted items are in cell
        // order and not in order along the segment: the one running towards -y meets item 1 first,
        // yet 2 is listed first.
        int32_t s[3], e[3];
        Items want;
    } cases[] = {
        {{600, 100, 100}, {1400, 100, 100}, {1}},      // along x through p1's leaf
        {{1100, 400, 100}, {1100, -400, 100}, {2, 1}},  // along -y through both
        {{1100, 100, 100}, {1100, 100, 100}, {1}},      // a point
        {{900, -300, 0}, {1500, 300, 0}, {}},           // the diagonal z = 0 passes none of them
        {{1280, -20, -20}, {1320, 20, 20}, {3}},
        {{5000, 0, 0}, {6000, 0, 0}, {}},               // outside the cube
    };
    for (const Case &c : cases) {
        uint32_t out[8];
        // The query fills out before the vector copies the range, and its return value gives the
        // end of that range.
        Items got(out, out + QKOctreeQuerySegment(t, c.s, c.e, out, 8));
        EXPECT_EQ(got, c.want) << c.s[0] << "," << c.s[1] << " -> " << c.e[0] << "," << c.e[1];
    }
    QKOctreeFree(t);
}

// ---------------------------------------------------------------- frustum convention

// A camera's view volume as a pyramid: the apex at the eye, inward faces
// (inside n . p - d >= 0), placed by the camera matrix.
struct CameraVolume {
    QKVector vertices[5];
    QKViewVolumeFace faces[5];
    QKViewVolumeEdge edges[8];
    ViewVolume volume;

    CameraVolume(const QKMatrix &camera, float halfWidth, float halfHeight, float far)
    {
        vertices[0] = QKVector{0, 0, 0, 1};
        // Bit 0 of k picks the sign of x and bit 1 that of y, so vertices 1 to 4 are the far
        // corners (-, -), (+, -), (-, +) and (+, +). Vertex 0 is the eye.
        for (int k = 0; k < 4; k++)
            vertices[1 + k] = QKVector{k & 1 ? halfWidth : -halfWidth, k & 2 ? halfHeight : -halfHeight, far, 1};
        for (QKVector &v : vertices) QKMatrixTransformPoint(&camera, &v);
        // Three vertices of each face, enough to span its plane. Row 0 is the far face; the other
        // four share the eye, vertex 0. The order within a row need not give an inward normal,
        // since that is corrected below.
        const int corners[5][3] = {{2, 1, 3}, {1, 2, 0}, {3, 1, 0}, {4, 3, 0}, {2, 4, 0}};
        // The mean of the five vertices lies strictly inside the pyramid and tells on which side
        // of a plane the inside is.
        QKVector inside = {0, 0, 0, 1};
        for (const QKVector &v : vertices) {
            inside.x += v.x / 5;
            inside.y += v.y / 5;
            inside.z += v.z / 5;
        }
        for (int f = 0; f < 5; f++) {
            QKVector a, b, n;
            QKVectorSub(&vertices[corners[f][1]], &vertices[corners[f][0]], &a);
            QKVectorSub(&vertices[corners[f][2]], &vertices[corners[f][0]], &b);
            QKVectorCross(&a, &b, &n);
            QKVectorNormalise(&n);
            float d = QKVectorDot(&n, &vertices[corners[f][0]]);
            // An outward normal is turned round. The distance is n . p for a point p on the face,
            // so it has to change sign along with the normal.
            if (QKVectorDot(&n, &inside) - d < 0) {
                n = QKVector{-n.x, -n.y, -n.z, 0};
                d = -d;
            }
            // Face 0, the far one, has four vertices, the sides three.
            faces[f] = QKViewVolumeFace{n.x, n.y, n.z, d, uint16_t(f ? 3 : 4), {}, {}};
        }
        // The volume points into this object's own arrays, so it is valid only while the object
        // lives, and a copy of the object would still refer to the arrays of the first.
        volume = ViewVolume{5, 5, 8, {}, vertices, faces, edges};
    }
};

TEST_F(QKOctree, FrustumQueriesKeepTheViewVolumeConvention)
{
    Bound b = Cube(0, 0, 0, 50000);
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    // With leaves of 4096 the points fall into [4096, 8192) and [-8192, -4096) on z, so neither
    // shares a cell with the plane z = 0.
    const float front[3] = {0, 0, 5000}, behind[3] = {0, 0, -5000};
    QKOctreeInsertPoint(t, 1, front);
    QKOctreeInsertPoint(t, 2, behind);
    const QKMemoryHandle h = QKOctreePack(t);
    ASSERT_NE(h, QK_MEMORY_NONE);
    const void *packed = QKMemoryGetPointer(h);

    // One plane, inside z >= 0.
    ClipPlaneSet set{};
    set.count = 1;
    set.planes[0] = QKClipPlane{0, 0, 1, 0, 0, 0, 0, 0};
    uint32_t out[4];
    uint16_t pout[4];
    ASSERT_EQ(QKOctreeQueryFrustum(t, &set, out, 4), 1u);
    EXPECT_EQ(out[0], 1u);
    ASSERT_EQ(QKOctreePackedQueryFrustum(packed, &set, pout, 4), 1u);
    EXPECT_EQ(pout[0], 1);
    // A cell whose nearest corner only reaches the plane is outside it:
    // the leaf [-4096, 0) on z against z >= 0.
    const float justBehind[3] = {0, 0, -1};
    // This point is added after the packing, so the packed copy does not know it, and just the
    // dynamic tree is asked from here on.
    QKOctreeInsertPoint(t, 3, justBehind);
    EXPECT_EQ(QKOctreeQueryFrustum(t, &set, out, 4), 1u);
    // The nearest corner of the leaf has z = 0. Against d = 0 that gives 0, which does not count
    // as inside; against d = -1 it gives 1. The leaf of item 2 ends at -4096 and stays out.
    set.planes[0].d = -1;  // z >= -1 takes that leaf in
    EXPECT_EQ(QKOctreeQueryFrustum(t, &set, out, 4), 2u);

    QKMemoryFree(h);
    QKOctreeFree(t);

    // A camera at (1000, 0, 0) looking along +x: z -> x, x -> -z.
    t = QKOctreeCreate(&b, 0);
    QKMatrix camera;
    QKMatrixIdentity(&camera);
    // Matrices take row vectors: row 0 is where the camera's x axis goes, row 2 its z axis, and
    // row 3 is the position.
    camera.m[0][0] = 0;
    camera.m[0][2] = -1;
    camera.m[2][0] = 1;
    camera.m[2][2] = 0;
    camera.m[3][0] = 1000;
    CameraVolume view(camera, 8000, 6000, 20000);
    // The first point lies 8000 ahead and 500 up, where the volume is 3200 wide to each side. The
    // second is behind the eye. The third is 2000 ahead but 20000 to the side, where the half
    // width is 800.
    const float ahead[3] = {9000, 500, 0}, back[3] = {-9000, 500, 0}, aside[3] = {3000, 0, 20000};
    QKOctreeInsertPoint(t, 4, ahead);
    QKOctreeInsertPoint(t, 5, back);
    QKOctreeInsertPoint(t, 6, aside);
    ASSERT_EQ(QKOctreeQueryFrustum(t, &view.volume, out, 4), 1u);
    EXPECT_EQ(out[0], 4u);
    const QKMemoryHandle h2 = QKOctreePack(t);
    ASSERT_EQ(QKOctreePackedQueryFrustum(QKMemoryGetPointer(h2), &view.volume, pout, 4), 1u);
    EXPECT_EQ(pout[0], 4);
    EXPECT_TRUE(SeenFlagsClear());
    QKMemoryFree(h2);
    QKOctreeFree(t);
}

// ---------------------------------------------------------------- packed layout

uint32_t U32(const uint8_t *b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
// Reads byte by byte, low byte first, so the tests state the packed layout without depending on
// alignment or on the machine's byte order.
uint32_t U16(const uint8_t *b, size_t at) { return b[at] | b[at + 1] << 8; }

TEST_F(QKOctree, PackedLayoutByteByByte)
{
    Bound b = Cube(0, 0, 0, 50);  // cube 128, leaves of 4
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    // Item 7 goes into the same leaf twice, and the list keeps both entries; removing repeats is
    // the work of the queries and their seen flags.
    const float p[3] = {1, 1, 1};
    QKOctreeInsertPoint(t, 7, p);
    QKOctreeInsertPoint(t, 2, p);
    QKOctreeInsertPoint(t, 7, p);
    const QKMemoryHandle h = QKOctreePack(t);
    ASSERT_NE(h, QK_MEMORY_NONE);
    const uint8_t *m = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
    // Nodes 128 > 64 > 32 > 16 > 8, one list of 3 items (4 with padding):
    // 36 + 5 x 20 + 8 + 2 x 4 = 152.
    ASSERT_EQ(QKMemoryGetSize(h), 152u);
    EXPECT_EQ(QKOctreePackedSize(m), 152u);
    EXPECT_EQ(U32(m, 0), 4u);     // leaf
    EXPECT_EQ(U16(m, 4), 8u);     // items 0..7
    EXPECT_EQ(m[6], 0);           // shift
    EXPECT_EQ(m[7], 1);           // packed
    // 28 bytes of header and 5 nodes of 20 bytes end at 128.
    EXPECT_EQ(U32(m, 8), 128u);   // list table after 5 nodes
    EXPECT_EQ(U32(m, 12), 0u);
    EXPECT_EQ(U32(m, 24), 128u);  // cube size
    // (1, 1, 1): octant 7 of the root, then octant 0 down to the leaf [0, 4).
    const uint32_t node[5] = {28, 48, 68, 88, 108};
    EXPECT_EQ(U32(m, node[0]), 0u);
    // A node is a 4-byte mask and eight 16-bit child numbers. Number 0 means no child, which works
    // because node 0 is the root and cannot be anyone's child.
    for (int i = 0; i < 8; i++) EXPECT_EQ(U16(m, node[0] + 4 + 2 * i), i == 7 ? 1u : 0u) << i;
    for (int n = 1; n < 4; n++) {
        EXPECT_EQ(U32(m, node[n]), 0u);
        EXPECT_EQ(U16(m, node[n] + 4), uint32_t(n + 1));
    }
    EXPECT_EQ(U32(m, node[4]), 1u);  // only the list that holds items keeps its mask bit
    // The child is list 1 here, not a node, because its mask bit is set. List 0 is a permanently
    // empty entry, so 0 can again mean nothing.
    EXPECT_EQ(U16(m, node[4] + 4), 1u);
    for (int i = 1; i < 8; i++) EXPECT_EQ(U16(m, node[4] + 4 + 2 * i), 0u);
    EXPECT_EQ(U32(m, 128), 0u);  // list 0
    EXPECT_EQ(U32(m, 132), 0u);
    EXPECT_EQ(U32(m, 136), 3u);  // list 1: three items at 144
    // The offset counts from the list's own table entry: 136 + 8 = 144. A fourth item slot pads
    // the list to a multiple of 4 bytes.
    EXPECT_EQ(U32(m, 140), 8u);
    EXPECT_EQ(U16(m, 144), 7u);
    EXPECT_EQ(U16(m, 146), 2u);
    EXPECT_EQ(U16(m, 148), 7u);
    EXPECT_TRUE(QKOctreePackedCheck(m, 152, "layout"));
    QKMemoryFree(h);

    // Nothing stored: a root without children.
    OctreeIndex *empty = QKOctreeCreate(&b, 0);
    const float lo[3] = {500, 500, 500}, hi[3] = {600, 600, 600};
    // The box lies outside the cube, so nothing is stored, but item 0 still raises the count to 1,
    // which the packed header shows.
    QKOctreeInsert(empty, 0, lo, hi);
    const QKMemoryHandle e = QKOctreePack(empty);
    // 28 bytes of header, 20 for the root and 8 for the empty list 0.
    ASSERT_EQ(QKMemoryGetSize(e), 56u);
    const uint8_t *em = static_cast<const uint8_t *>(QKMemoryGetPointer(e));
    for (int i = 28; i < 56; i++) EXPECT_EQ(em[i], 0) << i;
    EXPECT_EQ(U16(em, 4), 1u);
    EXPECT_TRUE(QKOctreePackedCheck(em, 56, "empty"));
    QKMemoryFree(e);
    QKOctreeFree(empty);
    QKOctreeFree(t);
}

TEST_F(QKOctree, PruneLeavesOnlyWhatHoldsItems)
{
    Bound b = Cube(0, 0, 0, 50);
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    const float p[3] = {1, 1, 1};
    QKOctreeInsertPoint(t, 1, p);
    // Empty the list by hand, as a caller that removes items would.
    OctreeNode *n = &t->root;
    // The walk goes through octant 7 of the root, then octant 0 three times: cubes of 64, 32, 16
    // and 8. The children of the last are leaves of 4, so its slots hold lists, as the full mask
    // says.
    for (int level = 0; level < 4; level++) n = n->child[level == 0 ? 7 : 0].node;
    ASSERT_EQ(n->leafMask, 255u);
    ASSERT_NE(n->child[0].list, nullptr);
    n->child[0].list->count = 0;
    // Removing the empty list leaves its node without children, then the parent, and so on up. The
    // root itself stays, which is why the packed form is again the 56 bytes of an empty tree.
    QKOctreePrune(t);
    for (const OctreeChild &c : t->root.child) EXPECT_EQ(c.node, nullptr);
    const QKMemoryHandle h = QKOctreePack(t);
    EXPECT_EQ(QKMemoryGetSize(h), 56u);
    QKMemoryFree(h);
    QKOctreeFree(t);
}

TEST_F(QKOctree, PackRefusesMoreThan65534ListsOrNodes)
{
    // Leaves of 2 in a cube of 128: one item in each of n leaves.
    auto lists = [](uint32_t n) {
        Bound b = Cube(0, 0, 0, 64);
        OctreeIndex *t = QKOctreeCreate(&b, 2);
        EXPECT_EQ(t->leafSize, 2);
        for (uint32_t k = 0; k < n; k++) {
            // k counts through the leaves like a three-digit number in base 64, x fastest. The
            // coordinates are the even numbers from -64, each the minimum of a leaf of 2, so no
            // two points share a list.
            const float p[3] = {float(int(k % 64) * 2 - 64), float(int(k / 64 % 64) * 2 - 64),
                                float(int(k / 4096) * 2 - 64)};
            QKOctreeInsertPoint(t, 0, p);
        }
        QKMemoryHandle h = QKOctreePack(t);
        QKOctreeFree(t);
        return h;
    };
    // With 65534 lists the tree still has fewer than 10000 nodes, so it is the limit on lists that
    // is met here.
    const QKMemoryHandle fits = lists(65534);
    ASSERT_NE(fits, QK_MEMORY_NONE);
    EXPECT_TRUE(QKOctreePackedCheck(QKMemoryGetPointer(fits), QKMemoryGetSize(fits), "most lists"));
    QKMemoryFree(fits);
    EXPECT_EQ(lists(65535), QK_MEMORY_NONE);

    // Scattered points each with a path of their own: far beyond 65534 nodes.
    Bound big = Cube(0, 0, 0, 500000);
    // The requested leaf of 2 is raised to size / 512 = 2048 in this cube of 2^20. At most 20000
    // lists can arise, so the refusal has to come from the number of nodes.
    OctreeIndex *t = QKOctreeCreate(&big, 2);
    CrtSrand(7);
    for (int k = 0; k < 20000; k++) {
        const float p[3] = {float(CrtRand() * 30 - 491520), float(CrtRand() * 30 - 491520),
                            float(CrtRand() * 30 - 491520)};
        QKOctreeInsertPoint(t, 1, p);
    }
    EXPECT_EQ(QKOctreePack(t), QK_MEMORY_NONE);
    QKOctreeFree(t);
}

// ---------------------------------------------------------------- random agreement

struct RandomItem {
    int kind;  // 0 box, 1 triangle, 2 point
    // Filled for boxes and points, where a point has lo equal to hi. Triangles leave them unset,
    // and the checks below skip kind 1.
    int32_t lo[3], hi[3];
};

int32_t RandomIn(int32_t lo, int32_t hi)
{
    // Two draws of 15 bits make a 30-bit number, since one draw could not cover spans such as the
    // 140001 values used below. Both ends are included: RandomIn(0, 3) takes the remainder by 4.
    const uint32_t r = uint32_t(CrtRand()) << 15 | uint32_t(CrtRand());
    return lo + int32_t(r % uint32_t(hi - lo + 1));
}

float RandomUnit() { return float(CrtRand()) / float(CRT_RAND_MAX) * 2.0f - 1.0f; }

TEST_F(QKOctree, DynamicAndPackedFormsAgreeOnRandomItemsAndQueries)
{
    // A fixed seed makes a failure repeatable. Adding or reordering draws changes the items and
    // queries that follow.
    CrtSrand(2126);
    const int32_t cx = 1234, cy = -5678, cz = 910;
    Bound b = Cube(float(cx), float(cy), float(cz), 50000);  // cube 131072, leaves of 4096
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    ASSERT_EQ(t->size, 131072);
    // Further than the cube's half size of 65536, so that some items and queries lie outside it or
    // across its border.
    const int32_t reach = 70000;
    std::vector<RandomItem> items(10000);
    for (uint32_t i = 0; i < items.size(); i++) {
        RandomItem &it = items[i];
        it.kind = int(i % 3);
        const int32_t c[3] = {cx + RandomIn(-reach, reach), cy + RandomIn(-reach, reach), cz + RandomIn(-reach, reach)};
        if (it.kind == 0) {
            for (int a = 0; a < 3; a++) {
                it.lo[a] = c[a] - RandomIn(0, 1500);
                it.hi[a] = c[a] + RandomIn(0, 1500);
            }
            const float lo[3] = {float(it.lo[0]), float(it.lo[1]), float(it.lo[2])},
                        hi[3] = {float(it.hi[0]), float(it.hi[1]), float(it.hi[2])};
            ASSERT_EQ(QKOctreeInsert(t, i, lo, hi), 1);
        } else if (it.kind == 1) {
            QKVector v[3];
            for (QKVector &p : v)
                p = QKVector{float(c[0] + RandomIn(-1500, 1500)), float(c[1] + RandomIn(-1500, 1500)),
                             float(c[2] + RandomIn(-1500, 1500)), 1};
            ASSERT_EQ(QKOctreeInsertTriangle(t, i, &v[0], &v[1], &v[2], float(RandomIn(0, 500))), 1);
        } else {
            for (int a = 0; a < 3; a++) it.lo[a] = it.hi[a] = c[a];
            const float p[3] = {float(c[0]), float(c[1]), float(c[2])};
            ASSERT_EQ(QKOctreeInsertPoint(t, i, p), 1);
        }
    }
    const QKMemoryHandle h = QKOctreePack(t);
    ASSERT_NE(h, QK_MEMORY_NONE);
    const void *packed = QKMemoryGetPointer(h);
    ASSERT_TRUE(QKOctreePackedCheck(packed, QKMemoryGetSize(h), "random"));
    EXPECT_EQ(QKOctreePackedSize(packed), QKMemoryGetSize(h));

    // Inside the cube: [centre - 65536, centre + 65536).
    const int64_t cubeLo[3] = {cx - 65536, cy - 65536, cz - 65536}, cubeHi[3] = {cx + 65535, cy + 65535, cz + 65535};
    // Room for every item, and a query returns an item at most once, so no result is cut short and
    // the two forms can be compared in full.
    std::vector<uint32_t> dyn(items.size());
    std::vector<uint16_t> pac(items.size());
    std::vector<uint8_t> member(items.size());
    uint64_t returned = 0;
    // Compares the two forms entry by entry, order included, and checks that no item repeats. It
    // also fills member, which holds reads, so it has to run before the checks for missing items
    // of the same query.
    auto agree = [&](uint32_t n, uint32_t m, const char *kind, int q) {
        EXPECT_TRUE(SeenFlagsClear()) << kind << " " << q;
        ASSERT_EQ(n, m) << kind << " " << q;
        std::fill(member.begin(), member.end(), 0);
        for (uint32_t k = 0; k < n; k++) {
            ASSERT_EQ(dyn[k], pac[k]) << kind << " " << q << " at " << k;
            ASSERT_LT(dyn[k], items.size());
            ASSERT_EQ(member[dyn[k]], 0) << kind << " " << q << " repeats " << dyn[k];
            member[dyn[k]] = 1;
        }
        returned += n;
    };
    auto holds = [&](uint32_t, uint32_t item) { return member[item] != 0; };

    for (int q = 0; q < 1000; q++) {
        // Box: every box or point item that shares a point of the cube with
        // the query box comes back.
        QKIBox box;
        box.min = QKIVector{cx + RandomIn(-reach, reach), cy + RandomIn(-reach, reach), cz + RandomIn(-reach, reach), 0};
        box.max = QKIVector{box.min.x + RandomIn(0, 20000), box.min.y + RandomIn(0, 20000), box.min.z + RandomIn(0, 20000), 0};
        uint32_t n = QKOctreeQueryBox(t, &box, dyn.data(), uint32_t(dyn.size()));
        agree(n, QKOctreePackedQueryBox(packed, &box, pac.data(), uint32_t(pac.size())), "box", q);
        const int64_t qlo[3] = {box.min.x, box.min.y, box.min.z}, qhi[3] = {box.max.x, box.max.y, box.max.z};
        for (uint32_t i = 0; i < items.size(); i++) {
            if (items[i].kind == 1) continue;
            // Two ranges share a point when the larger minimum is not above the smaller maximum;
            // here item, query and cube must overlap on every axis. The check goes one way: an
            // item that shares a point has to come back, while extra ones are allowed, since a
            // query returns whole cells.
            bool shares = true;
            for (int a = 0; a < 3; a++)
                shares = shares && std::max({qlo[a], int64_t(items[i].lo[a]), cubeLo[a]}) <=
                                       std::min({qhi[a], int64_t(items[i].hi[a]), cubeHi[a]});
            if (shares) {
                ASSERT_TRUE(holds(n, i)) << "box " << q << " misses item " << i;
            }
        }

        // Point: an item point itself half of the time.
        float p[3];
        if (q % 2) {
            // Points are the items with i % 3 == 2; 3 x 3332 + 2 = 9998 is the last of them.
            // Hitting one exactly by chance would be rare, so half of the queries start from one.
            const RandomItem &it = items[3 * RandomIn(0, 3332) + 2];
            // Less than half a unit of noise, so rounding brings the query back to the item's
            // integer position.
            for (int a = 0; a < 3; a++) p[a] = float(it.lo[a]) + RandomUnit() * 0.4f;
        } else {
            p[0] = float(cx + RandomIn(-reach, reach));
            p[1] = float(cy + RandomIn(-reach, reach));
            p[2] = float(cz + RandomIn(-reach, reach));
        }
        // The dynamic call takes a bare point and no radius; its packed counterpart is the point
        // query.
        n = QKOctreeQuerySphere(t, p, dyn.data(), uint32_t(dyn.size()));
        agree(n, QKOctreePackedQueryPoint(packed, p, pac.data(), uint32_t(pac.size())), "point", q);
        const int64_t rp[3] = {lrintf(p[0]), lrintf(p[1]), lrintf(p[2])};
        bool inCube = true;
        for (int a = 0; a < 3; a++) inCube = inCube && rp[a] >= cubeLo[a] && rp[a] <= cubeHi[a];
        for (uint32_t i = 0; inCube && i < items.size(); i++) {
            if (items[i].kind == 1) continue;
            bool inside = true;
            for (int a = 0; a < 3; a++) inside = inside && items[i].lo[a] <= rp[a] && rp[a] <= items[i].hi[a];
            if (inside) {
                ASSERT_TRUE(holds(n, i)) << "point " << q << " misses item " << i;
            }
        }

        // Frustum: random planes through random points as a plane set, or a
        // camera's pyramid; every item point strictly inside comes back.
        ClipPlaneSet set{};
        set.count = RandomIn(1, 6);
        for (int k = 0; k < set.count; k++) {
            QKVector nrm = {RandomUnit(), RandomUnit(), RandomUnit(), 0};
            QKVectorNormalise(&nrm);
            const QKVector at = {float(cx + RandomIn(-reach, reach)), float(cy + RandomIn(-reach, reach)),
                                 float(cz + RandomIn(-reach, reach)), 1};
            // The distance is n . p for a point on the plane, so the inside is n . p - d >= 0, as
            // in the view volumes.
            set.planes[k] = QKClipPlane{nrm.x, nrm.y, nrm.z, QKVectorDot(&nrm, &at), 0, 0, 0, 0};
        }
        n = QKOctreeQueryFrustum(t, &set, dyn.data(), uint32_t(dyn.size()));
        agree(n, QKOctreePackedQueryFrustum(packed, &set, pac.data(), uint32_t(pac.size())), "planes", q);
        for (uint32_t i = 0; i < items.size(); i++) {
            if (items[i].kind != 2) continue;
            bool inside = true;
            // Points outside the cube were not stored and cannot be expected back.
            for (int a = 0; a < 3; a++) inside = inside && items[i].lo[a] >= cubeLo[a] && items[i].lo[a] <= cubeHi[a];
            for (int k = 0; inside && k < set.count; k++) {
                const QKClipPlane &pl = set.planes[k];
                // Worked out in double and with a margin of one unit: the planes are in single
                // precision, and a point right on a plane may fall on either side.
                inside = double(pl.nx) * items[i].lo[0] + double(pl.ny) * items[i].lo[1] +
                             double(pl.nz) * items[i].lo[2] - pl.d > 1.0;
            }
            if (inside) {
                ASSERT_TRUE(holds(n, i)) << "planes " << q << " miss item " << i;
            }
        }
        QKMatrix camera;
        QKMatrixIdentity(&camera);
        QKMatrixRotateY(&camera, RandomUnit() * 3.14159f);
        QKMatrixRotateX(&camera, RandomUnit() * 1.5f);
        camera.m[3][0] = float(cx + RandomIn(-reach, reach));
        camera.m[3][1] = float(cy + RandomIn(-reach, reach));
        camera.m[3][2] = float(cz + RandomIn(-reach, reach));
        // For the pyramids just the agreement of the two forms is checked; which items lie inside
        // was tested with the plane sets.
        CameraVolume view(camera, 12000, 9000, float(RandomIn(5000, 60000)));
        n = QKOctreeQueryFrustum(t, &view.volume, dyn.data(), uint32_t(dyn.size()));
        agree(n, QKOctreePackedQueryFrustum(packed, &view.volume, pac.data(), uint32_t(pac.size())), "volume", q);

        // Segment.
        int32_t s[3], e[3];
        for (int a = 0; a < 3; a++) {
            const int32_t c = a == 0 ? cx : a == 1 ? cy : cz;
            s[a] = c + RandomIn(-reach, reach);
            // One segment in four may cross the whole region; the others change by at most 20000
            // on an axis and stay more local.
            e[a] = q % 4 ? s[a] + RandomIn(-20000, 20000) : c + RandomIn(-reach, reach);
        }
        n = QKOctreeQuerySegment(t, s, e, dyn.data(), uint32_t(dyn.size()));
        agree(n, QKOctreePackedQuerySegment(packed, s, e, pac.data(), uint32_t(pac.size())), "segment", q);
    }
    // Two forms that both returned nothing would agree as well. Over 5000 queries this asks for
    // more than 20 items on average.
    EXPECT_GT(returned, 100000u);  // the queries found plenty
    QKMemoryFree(h);
    QKOctreeFree(t);
}

// ---------------------------------------------------------------- the data builder's octrees

TEST_F(QKOctree, TheBuildersOctreesPassTheCheckAndMatchThePackedForm)
{
    CrtSrand(151);
    Bound b = Cube(-300, 700, 50, 30000);  // cube 65536, leaves of 2048
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    std::vector<OctreeWriterItem> items;
    for (uint16_t i = 0; i < 3000; i++) {
        OctreeWriterItem it;
        // With 3000 draws out of 4000 numbers some repeat, so one item may stand for several
        // boxes.
        it.item = uint16_t(CrtRand() % 4000);
        for (int a = 0; a < 3; a++) {
            const int32_t c = RandomIn(-40000, 40000) + (a == 0 ? -300 : a == 1 ? 700 : 50);
            it.min[a] = c - RandomIn(0, 3000);
            it.max[a] = c + RandomIn(0, 3000);
        }
        items.push_back(it);
        const float lo[3] = {float(it.min[0]), float(it.min[1]), float(it.min[2])},
                    hi[3] = {float(it.max[0]), float(it.max[1]), float(it.max[2])};
        ASSERT_EQ(QKOctreeInsert(t, it.item, lo, hi), 1);
    }
    DataGenBuffer written;
    // The writer gets the tree's own centre, size and leaf, so both divide space in the same way.
    // Equal bytes then also require the same numbering of nodes and lists and the same order
    // within each list.
    ASSERT_TRUE(OctreeWriterBuild(t->centre, t->size, t->leafSize, items, &written));
    const QKMemoryHandle h = QKOctreePack(t);
    ASSERT_NE(h, QK_MEMORY_NONE);
    const uint8_t *packed = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
    ASSERT_TRUE(QKOctreePackedCheck(written.bytes.data(), uint32_t(written.Size()), "written"));
    EXPECT_EQ(QKOctreePackedSize(written.bytes.data()), written.Size());
    ASSERT_EQ(written.Size(), QKMemoryGetSize(h));
    EXPECT_EQ(std::memcmp(written.bytes.data(), packed, written.Size()), 0);

    // Item numbers are below 4000 and come back once at most, so these buffers cannot fill up.
    std::vector<uint16_t> a(4000), w(4000);
    for (int q = 0; q < 200; q++) {
        QKIBox box;
        box.min = QKIVector{RandomIn(-40000, 40000), RandomIn(-40000, 40000), RandomIn(-40000, 40000), 0};
        box.max = QKIVector{box.min.x + RandomIn(0, 10000), box.min.y + RandomIn(0, 10000), box.min.z + RandomIn(0, 10000), 0};
        const uint32_t n = QKOctreePackedQueryBox(packed, &box, a.data(), 4000);
        ASSERT_EQ(QKOctreePackedQueryBox(written.bytes.data(), &box, w.data(), 4000), n);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, w.begin()));
    }
    // What the layout cannot hold is refused.
    EXPECT_FALSE(OctreeWriterBuild(t->centre, t->size, 3, items, &written));
    // A cube of 1000 is not a power of two, nor is the leaf of 3 above. The comparison with the
    // written octree is done by now, so the buffer may be reused.
    EXPECT_FALSE(OctreeWriterBuild(t->centre, 1000, 8, items, &written));
    QKMemoryFree(h);
    QKOctreeFree(t);
}

// ---------------------------------------------------------------- corrupt packed octrees

// A packed octree copied into a block of exactly its size, so that any read
// past it is caught by AddressSanitizer.
struct ExactBlock {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size;
    // An empty block still allocates one byte so that there is a pointer to pass, while size stays
    // 0, which is what the check is told.
    ExactBlock(const uint8_t *from, uint32_t n) : bytes(new uint8_t[n ? n : 1]), size(n) { std::memcpy(bytes.get(), from, n); }
    // The fields are written through memcpy because a case may place them at any offset.
    void Put32(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void Put16(size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
};

void QueryEveryWay(const void *packed)
{
    uint16_t out[256];
    // Box, plane and segment reach far beyond the cube of 1024, so the walks go deep into the
    // tree. The results are not looked at: what matters is that no read leaves the block.
    QKIBox box = {{-100000, -100000, -100000, 0}, {100000, 100000, 100000, 0}};
    QKOctreePackedQueryBox(packed, &box, out, 256);
    ClipPlaneSet set{};
    set.count = 1;
    set.planes[0] = QKClipPlane{0, 0, 1, -100000, 0, 0, 0, 0};
    QKOctreePackedQueryFrustum(packed, &set, out, 256);
    const int32_t s[3] = {-100000, -50, 20}, e[3] = {100000, 80, -30};
    QKOctreePackedQuerySegment(packed, s, e, out, 256);
    const float p[3] = {10, 10, 10};
    QKOctreePackedQueryPoint(packed, p, out, 256);
    QKOctreePackedSize(packed);
}

TEST_F(QKOctree, CorruptPackedOctreesAreRefused)
{
    Bound b = Cube(0, 0, 0, 500);  // cube 1024, leaves of 32
    OctreeIndex *t = QKOctreeCreate(&b, 0);
    CrtSrand(3);
    for (uint32_t i = 0; i < 40; i++) {
        const float lo[3] = {float(RandomIn(-500, 400)), float(RandomIn(-500, 400)), float(RandomIn(-500, 400))};
        const float hi[3] = {lo[0] + 60, lo[1] + 20, lo[2] + 90};
        QKOctreeInsert(t, i, lo, hi);
    }
    const QKMemoryHandle h = QKOctreePack(t);
    // The packed form needs nothing from the dynamic tree, which can go at once.
    QKOctreeFree(t);
    const uint8_t *good = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
    const uint32_t size = QKOctreePackedSize(good);
    ASSERT_TRUE(QKOctreePackedCheck(good, size, "good"));
    // The header takes 28 bytes and a node 20, and the list table follows the last node, so its
    // offset gives the number of nodes.
    const uint32_t table = U32(good, 8), nodes = (table - 28) / 20;
    ASSERT_GT(nodes, 3u);
    // The first leaf-level node and its first list.
    uint32_t leafNode = 0;
    while (U32(good, 28 + 20 * leafNode) == 0) leafNode++;
    // Counts the children that are lists. Lists are numbered from 1, so the total is also the
    // number of the last one, used to find its table entry.
    uint32_t lists = 0;
    for (uint32_t n = 0; n < nodes; n++)
        for (int i = 0; i < 8; i++) lists += (U32(good, 28 + 20 * n) >> i & 1) && U16(good, 28 + 20 * n + 4 + 2 * i);

    struct Case {
        const char *what;
        // A plain function pointer, so the cases cannot capture; the offsets they need are passed
        // in.
        void (*apply)(ExactBlock &, uint32_t table, uint32_t leafNode, uint32_t lists);
    } cases[] = {
        {"not packed", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.bytes[7] = 0; }},
        {"leaf not a power of two", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(0, 24); }},
        {"leaf of 1", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(0, 1); }},
        {"leaf as large as the cube", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(0, 1024); }},
        {"cube not a power of two", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(24, 1000); }},
        {"cube beyond 2^30", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(24, 0x80000000u); }},
        {"negative cube", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(24, 0xfffffc00u); }},
        {"shift", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.bytes[6] = 200; }},
        {"items below the count", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put16(4, 10); }},
        {"more items than seen flags", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put16(4, 60000); }},
        {"table between nodes", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) { x.Put32(8, table - 4); }},
        {"table before the root", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(8, 28); }},
        {"table past the end", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(8, 0xfffffff0u); }},
        {"table one node early", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) { x.Put32(8, table - 20); }},
        {"a node that is its own child", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) {
             // Node 1 starts at 28 + 20 = 48. Its first child is set to 1, its own number, and a
             // walk that trusted this would not end.
             for (int i = 0; i < 8; i++)
                 if (U16(x.bytes.get(), 48 + 4 + 2 * i)) {
                     x.Put16(48 + 4 + 2 * i, 1);
                     break;
                 }
         }},
        {"a second child numbered as the first", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) {
             // The counter passes over the first child found, and those after it get number 1,
             // which the first one has. Two parents' slots for one node would break the rule that
             // each is numbered once.
             int seen = 0;
             for (int i = 0; i < 8; i++)
                 if (U16(x.bytes.get(), 28 + 4 + 2 * i) && seen++) x.Put16(28 + 4 + 2 * i, 1);
         }},
        {"child out of range", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) {
             // The number of nodes plus 5, so beyond the last valid number.
             for (int i = 0; i < 8; i++)
                 if (x.bytes[28 + 4 + 2 * i]) x.Put16(28 + 4 + 2 * i, uint16_t((table - 28) / 20 + 5));
         }},
        {"a list above the leaves", [](ExactBlock &x, uint32_t, uint32_t, uint32_t) { x.Put32(28, 0xff); }},
        {"a node at the leaves", [](ExactBlock &x, uint32_t, uint32_t leaf, uint32_t) { x.Put32(28 + 20 * leaf, 0); }},
        {"mask above 255", [](ExactBlock &x, uint32_t, uint32_t leaf, uint32_t) {
             // The low byte is kept and bit 8 added, since a node has eight children and a mask
             // cannot go above 255.
             x.Put32(28 + 20 * leaf, x.bytes[28 + 20 * leaf] | 0x100u);
         }},
        {"list number skipped", [](ExactBlock &x, uint32_t, uint32_t leaf, uint32_t) {
             // The first list in the first leaf-level node should have number 1; giving it 2
             // leaves a gap in the numbering.
             for (int i = 0; i < 8; i++)
                 if ((x.bytes[28 + 20 * leaf] >> i & 1) && x.bytes[28 + 20 * leaf + 4 + 2 * i]) {
                     x.Put16(28 + 20 * leaf + 4 + 2 * i, 2);
                     break;
                 }
         }},
        {"list number past the table", [](ExactBlock &x, uint32_t, uint32_t leaf, uint32_t) {
             for (int i = 0; i < 8; i++)
                 if ((x.bytes[28 + 20 * leaf] >> i & 1) && x.bytes[28 + 20 * leaf + 4 + 2 * i]) {
                     x.Put16(28 + 20 * leaf + 4 + 2 * i, 0xffff);
                     break;
                 }
         }},
        {"list count huge", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) { x.Put32(table + 8, 0x40000000u); }},
        {"last list count past the end", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t lists) {
             // Padding can hide one extra item at the end of the last list, so the count goes up
             // by 3 to be sure to pass the end of the block.
             uint32_t c;
             std::memcpy(&c, &x.bytes[table + 8 * lists], 4);
             x.Put32(table + 8 * lists, c + 3);
         }},
        {"list offset into the header", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) {
             // The offset counts from the entry at table + 8, so the negative of that points at
             // byte 0 of the header.
             x.Put32(table + 12, uint32_t(-int32_t(table + 8)));
         }},
        {"list offset past the end", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) { x.Put32(table + 12, 0x7ffffff0u); }},
        {"an item beyond the count", [](ExactBlock &x, uint32_t table, uint32_t, uint32_t) {
             // Forty boxes have numbers 0 to 39 and the header's count is 40, so 40 is the first
             // number that is not allowed.
             uint32_t off;
             std::memcpy(&off, &x.bytes[table + 12], 4);
             x.Put16(table + 8 + off, 40);
         }},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so that the damage does not add up and a refusal belongs to
        // the one change named.
        ExactBlock x(good, size);
        c.apply(x, table, leafNode, lists);
        EXPECT_FALSE(QKOctreePackedCheck(x.bytes.get(), x.size, c.what)) << c.what;
    }
    // Every shorter block is refused.
    for (uint32_t n = 0; n < size; n += n < 64 ? 1 : 4) {
        ExactBlock x(good, n);
        EXPECT_FALSE(QKOctreePackedCheck(x.bytes.get(), x.size, "short")) << n;
    }
    // Random damage: refused, or accepted and then safe to query.
    uint32_t accepted = 0;
    for (int k = 0; k < 3000; k++) {
        ExactBlock x(good, size);
        const int flips = 1 + CrtRand() % 4;
        // The value xor-ed in is between 1 and 255, so each flip changes its byte. Two flips on
        // the same byte can still cancel out.
        for (int f = 0; f < flips; f++) x.bytes[CrtRand() % size] ^= uint8_t(1 + CrtRand() % 255);
        // The check is the gate for the queries: a block that it accepts must be readable in every
        // way without leaving its bounds.
        if (QKOctreePackedCheck(x.bytes.get(), x.size, "damaged")) {
            accepted++;
            QueryEveryWay(x.bytes.get());
            EXPECT_LE(QKOctreePackedSize(x.bytes.get()), size);
        }
    }
    EXPECT_TRUE(SeenFlagsClear());
    // If nothing were accepted, the queries on damaged blocks would not have run and the loop
    // would prove less than it seems to.
    EXPECT_GT(accepted, 0u);  // item and centre changes stay sound
    QueryEveryWay(good);
    QKMemoryFree(h);
}

}  // namespace
