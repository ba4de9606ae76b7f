// Debug shapes: the box silhouette's corner walk, the ribbon's screen form,
// the lifted and colour-cycled debug triangles, and the count helpers.
#include "game/view/DebugShapes.h"

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMesh.h"
#include "game/track/TriangleBatch.h"
#include "tests/view/AnimFixture.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// The axis rows carry the half extents, so the box reaches from -hx to +hx, and likewise in y and
// z, around the origin.
QKMatrix Box(float hx, float hy, float hz)
{
    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[0][0] = hx, m.m[1][1] = hy, m.m[2][2] = hz;
    return m;
}

std::vector<uint32_t> Walk(const QKMatrix &box, QKVector eye)
{
    uint32_t c[DEBUG_SILHOUETTE_ROWS];
    const uint32_t n = DebugBoxSilhouetteCorners(&box, &eye, c);
    return std::vector<uint32_t>(c, c + n);
}

}  // namespace

TEST(DebugSilhouette, SeenAlongAnAxisFourCornersObliquelySix)
{
    const QKMatrix box = Box(10.0f, 10.0f, 10.0f);
    // Corner k: bit 0 +x, bit 1 +y, bit 2 +z.
    EXPECT_EQ(Walk(box, {0.0f, 0.0f, 100.0f, 1.0f}), (std::vector<uint32_t>{4, 6, 7, 5}));
    EXPECT_EQ(Walk(box, {5.0f, -5.0f, 100.0f, 1.0f}).size(), 4u) << "off centre but within the face";
    // A face is seen when the eye is beyond its plane. From (100, 80, 60) these are +x, +y and +z;
    // their common corner 7 and the opposite corner 0 are off the outline. From (15, 0, 100), 15
    // is past the half extent 10, so +x joins +z; corners 5 and 7 of their shared edge still end
    // on the outline. Sets are compared, so the starting corner and direction are left open.
    const struct {
        QKVector eye;
        std::set<uint32_t> corners;
    } cases[] = {
        {{100.0f, 80.0f, 60.0f, 1.0f}, {1, 2, 3, 4, 5, 6}},    // the nearest and farthest corners hidden
        {{-90.0f, -70.0f, -50.0f, 1.0f}, {1, 2, 3, 4, 5, 6}},
        {{15.0f, 0.0f, 100.0f, 1.0f}, {1, 3, 4, 5, 6, 7}},     // two faces: their shared edge inside
        {{0.0f, -100.0f, -100.0f, 1.0f}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        const std::vector<uint32_t> walk = Walk(box, c.eye);
        EXPECT_EQ(walk.size(), 6u);
        EXPECT_EQ(std::set<uint32_t>(walk.begin(), walk.end()), c.corners);
    }
    EXPECT_TRUE(Walk(box, {1.0f, 2.0f, 3.0f, 1.0f}).empty()) << "from inside no face is seen";

    // A turned, stretched box seen from its long side: its axis rows carry
    // the half extents.
    QKMatrix turned;
    QKMatrixIdentity(&turned);
    // The rows put the box at 995 to 1005 in world x and -40 to 40 in z, so the eye at (1003, 0,
    // 39) further down is just inside.
    turned.m[0][0] = 0.0f, turned.m[0][2] = -40.0f;  // x along -z, 40 long
    turned.m[2][0] = 5.0f, turned.m[2][2] = 0.0f;    // z along +x, 5 long
    turned.m[3][0] = 1000.0f;
    EXPECT_EQ(Walk(turned, {1100.0f, 0.0f, 0.0f, 1.0f}).size(), 4u);
    EXPECT_EQ(Walk(turned, {1003.0f, 0.0f, 39.0f, 1.0f}).size(), 0u) << "inside the turned box";
}

TEST(DebugSilhouette, EveryEyeAroundABoxGivesAClosedOutlineOfDistinctCorners)
{
    const QKMatrix box = Box(30.0f, 20.0f, 10.0f);
    for (float x : {-100.0f, -25.0f, 0.0f, 25.0f, 100.0f})
        for (float y : {-100.0f, -15.0f, 0.0f, 15.0f, 100.0f})
            for (float z : {-100.0f, -5.0f, 0.0f, 5.0f, 100.0f}) {
                const std::vector<uint32_t> walk = Walk(box, {x, y, z, 1.0f});
                const bool inside = std::fabs(x) <= 30.0f && std::fabs(y) <= 20.0f && std::fabs(z) <= 10.0f;
                if (inside) {
                    EXPECT_TRUE(walk.empty());
                    continue;
                }
                // On one axis the eye can be beyond one of the two faces at most, so this is the
                // number of faces seen. A single face has 4 outline corners; two or three joined
                // have 6.
                const int faces = (std::fabs(x) > 30.0f) + (std::fabs(y) > 20.0f) + (std::fabs(z) > 10.0f);
                EXPECT_EQ(walk.size(), faces == 1 ? 4u : 6u) << x << " " << y << " " << z;
                EXPECT_EQ(std::set<uint32_t>(walk.begin(), walk.end()).size(), walk.size());
            }
}

namespace {

class DebugRibbon : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gQKObjectToView;
        savedDistance = gQKProjectionDistance;
        savedAspect = gQKPixelAspect;
        QKMatrixIdentity(&view);
        // The global now points into this fixture, so TearDown has to put the old pointer back
        // before view is gone.
        gQKObjectToView = &view;
        gQKProjectionDistance = 400.0f;
        gQKPixelAspect = 1.0f;
        QK3DSetProjection(400.0f, 1000.0f, 1.0e7f);
    }
    void TearDown() override
    {
        gQKObjectToView = saved;
        gQKProjectionDistance = savedDistance;
        gQKPixelAspect = savedAspect;
        // One test doubles the width, and the others count on 1000.
        gLineWidth = 1000.0f;
    }
    // Half the distance across the strip at its A end and at its B end.
    static void Widths(const Vertex2D v[8], float *a, float *b)
    {
        *a = 0.5f * std::hypot(v[2].x - v[3].x, v[2].y - v[3].y);
        *b = 0.5f * std::hypot(v[4].x - v[5].x, v[4].y - v[5].y);
    }
    const QKMatrix *saved = nullptr;
    float savedDistance = 0.0f, savedAspect = 0.0f;
    QKMatrix view;
};

}  // namespace

TEST_F(DebugRibbon, TheWidthHalvesAtTwiceTheDepth)
{
    const QKVector a = {-20000.0f, 0.0f, 100000.0f, 1.0f}, b = {20000.0f, 0.0f, 200000.0f, 1.0f};
    // The corners come in pairs along the ribbon: 0 and 1 are the cap at A, 2 and 3 the A end, 4
    // and 5 the B end, 6 and 7 the cap at B.
    Vertex2D v[8];
    float depth = 0.0f;
    ASSERT_EQ(LineBuild3D(&a, &b, 0xFF112233u, v, &depth), 8u);
    float wa, wb;
    Widths(v, &wa, &wb);
    // 0.5 x 1000 x 400 / z.
    EXPECT_NEAR(wa, 2.0f, 1e-3f);
    EXPECT_NEAR(wb, 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(depth, 150000.0f);
    EXPECT_EQ(v[0].diffuse, 0xFF112233u);
    // The caps stick out along the ribbon by the end's half-width.
    const float ax = 0.5f * (v[2].x + v[3].x), bx = 0.5f * (v[4].x + v[5].x);
    EXPECT_NEAR(std::fabs(0.5f * (v[0].x + v[1].x) - ax), wa, 1e-3f);
    EXPECT_NEAR(std::fabs(0.5f * (v[6].x + v[7].x) - bx), wb, 1e-3f);
    gLineWidth = 2000.0f;
    LineBuild3D(&a, &b, 0xFF112233u, v, &depth);
    Widths(v, &wa, &wb);
    EXPECT_NEAR(wa, 4.0f, 1e-3f);
}

TEST_F(DebugRibbon, NearEndsAreCutOrDropAndAPointLineIsOneSprite)
{
    Vertex2D v[8];
    float depth = 0.0f;
    const QKVector behind1 = {0.0f, 0.0f, -5000.0f, 1.0f}, behind2 = {100.0f, 0.0f, 500.0f, 1.0f};
    EXPECT_EQ(LineBuild3D(&behind1, &behind2, 0xFFFFFFFFu, v, &depth), 0u) << "wholly nearer than 1000";
    const QKVector front = {4000.0f, 0.0f, 9000.0f, 1.0f};
    // The line runs from z = -5000 to 9000 and meets z = 1000 after 6000 / 14000 of its length, at
    // x = 1714.3. That is 685.7 pixels from the centre, and the far end 177.8; the minus below is
    // there because screen x runs against view x. The depth is the mean after the cut, (1000 +
    // 9000) / 2 = 5000.
    ASSERT_EQ(LineBuild3D(&behind1, &front, 0xFFFFFFFFu, v, &depth), 8u);
    // Cut where z = 1000: x = 4000 x 6000 / 14000, the cut end becoming A.
    const float cutX = 4000.0f * 6000.0f / 14000.0f;
    const float screenA = 0.5f * (v[2].x + v[3].x), screenB = 0.5f * (v[4].x + v[5].x);
    EXPECT_NEAR(screenA - gCurrentViewport->fCentreX, -400.0f * cutX / 1000.0f, 0.01f);
    EXPECT_NEAR(screenB - gCurrentViewport->fCentreX, -400.0f * 4000.0f / 9000.0f, 0.01f);
    EXPECT_FLOAT_EQ(depth, 5000.0f);
    // On screen these ends are less than a tenth of a pixel apart, so no strip is built. The
    // single vertex takes A's depth, not the mean of 55000, and A's half-width, 0.5 x 1000 x 400 /
    // 50000 = 4, where B's would be 3.33.
    const QKVector p = {0.0f, 0.0f, 50000.0f, 1.0f}, q = {10.0f, 10.0f, 60000.0f, 1.0f};
    ASSERT_EQ(LineBuild3D(&p, &q, 0xFFFFFFFFu, v, &depth), 1u);
    EXPECT_FLOAT_EQ(depth, 50000.0f);
    EXPECT_NEAR(v[0].u, 4.0f, 1e-4f) << "the larger end's width, A's";
}

namespace {

class DebugTriangles : public AnimWorld {
protected:
    void SetUp() override
    {
        AnimWorld::SetUp();
        DebugDrawInit();
        ASSERT_NE(gDebugTriangles, nullptr);
    }
    void TearDown() override
    {
        // The debug batch was made inside the world, so it is shut down before the world is.
        DebugDrawShutdown();
        AnimWorld::TearDown();
    }
};

}  // namespace

TEST_F(DebugTriangles, TrianglesRiseFiveHundredUnitsAndUnnamedColoursCycle)
{
    EXPECT_EQ(gDebugTriangles->capacity, 100u);
    const QKVector p = {0, 0, 0, 1}, q = {0, 0, 1000, 1}, r = {1000, 0, 0, 1};
    // Colour 0 asks for the next of four, red, green, blue and white, so the fifth triangle is red
    // again. The sixth names its own colour and has q and r swapped, which turns its normal round.
    for (int i = 0; i < 5; i++) DebugTriangleAdd(&p, &q, &r, 0);
    DebugTriangleAdd(&p, &r, &q, 0xFF123456u);
    ASSERT_EQ(gDebugTriangles->count, 6u);
    Mesh *mesh = TriangleBatchMesh(gDebugTriangles);
    const QKVector *at = QKMeshPositions(mesh);
    // (R - P) x (Q - P) = (1000, 0, 0) x (0, 0, 1000) points down -y... or up:
    // the corners move 500 along it, the other way for the reversed triangle.
    EXPECT_FLOAT_EQ(std::fabs(at[0].y), 500.0f);
    // Positions come three to a triangle, so 15 is the first corner of the sixth. The colours
    // further down come one to a triangle.
    EXPECT_FLOAT_EQ(at[0].y, -at[15].y);
    EXPECT_FLOAT_EQ(at[0].y, -500.0f);
    EXPECT_FLOAT_EQ(at[1].z, 1000.0f);
    const uint32_t *colours = QKMeshColours(mesh);
    const uint32_t expected[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF123456u};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(colours[i], expected[i]) << i;
    DebugTrianglesClear();
    EXPECT_EQ(gDebugTriangles->count, 0u);
}

TEST(DebugCounts, StripAndListCounts)
{
    EXPECT_EQ(DebugStripCount(8, 3), 10u);  // (4 - 1) 3 + 1
    EXPECT_EQ(DebugStripCount(2, 5), 1u);
    EXPECT_EQ(DebugListCount(4, 3), 10u);
    EXPECT_EQ(DebugListCount(1, 7), 1u);
    // An empty list is a case of its own: (0 - 1) x 7 + 1 would be -6.
    EXPECT_EQ(DebugListCount(0, 7), 0u);
}
