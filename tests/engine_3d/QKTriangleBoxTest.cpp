// The triangle-against-box test: a table of the cases each stage decides
// (a vertex inside, face, edge-bevel and corner-bevel rejections, an edge
// through the box, a triangle whose interior alone meets it, a flat box),
// point in polygon, and agreement with a separating-axis reference on
// random triangles.
#include "engine/QK3D/QKTriangleBox.h"

#include "platform/crt/crt_rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

QKVector V(float x, float y, float z) { return QKVector{x, y, z, 1.0f}; }

TEST(QKTriangleBox, TableOfCases)
{
    const QKIBox box = {{0, 0, 0, 0}, {10, 10, 10, 0}};
    struct Case {
        const char *what;
        QKVector v[3];
        int overlap;
    } cases[] = {
        {"a vertex inside", {V(5, 5, 5), V(50, 60, 70), V(-40, 80, 5)}, 1},
        {"a vertex on a face", {V(10, 5, 5), V(50, 60, 70), V(40, 80, 5)}, 1},
        {"above the top face", {V(-20, -20, 11), V(40, -20, 12), V(0, 40, 30)}, 0},
        {"beyond an edge, inside every face slab pair", {V(21, 0, -100), V(0, 21, -100), V(10.5f, 10.5f, 100)}, 0},
        {"beyond a corner, inside every edge bevel pair", {V(20, 6, 6), V(6, 20, 6), V(6, 6, 20)}, 0},
        {"an edge through the box", {V(-100, 5, 5), V(100, 5, 5), V(0, 100, 5)}, 1},
        {"an edge through one corner region", {V(-5, 9, 9), V(9, -5, 9), V(-50, -50, 100)}, 1},
        {"the interior alone", {V(-1000, -1000, 5), V(1000, -1000, 5), V(0, 1000, 5)}, 1},
        {"a tilted interior", {V(-1000, -1000, -497.5f), V(1000, -1000, 502.5f), V(0, 1000, 2.5f)}, 1},
        {"a large triangle above", {V(-1000, -1000, 40), V(1000, -1000, 40), V(0, 1000, 40)}, 0},
        // Its plane passes the cube, no bevel pair holds all three vertices:
        // only the diagonal nearest the normal rejects it.
        {"a plane just past an edge", {V(221, -95, 5), V(-179, 105, -95), V(-179, 105, 105)}, 0},
        {"the same plane through the box", {V(211, -95, 5), V(-189, 105, -95), V(-189, 105, 105)}, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, c.v, nullptr), c.overlap) << c.what;
}

TEST(QKTriangleBox, FlatAndThinBoxesOverlapNothing)
{
    const QKVector inside[3] = {V(5, 5, 5), V(6, 5, 5), V(5, 6, 5)};
    const QKIBox boxes[] = {
        {{0, 0, 5, 0}, {10, 10, 5, 0}},   // zero extent on z
        {{0, 0, 5, 0}, {10, 10, 6, 0}},   // one unit: no half extent
        {{0, 10, 0, 0}, {10, 0, 10, 0}},  // reversed on y
    };
    for (const QKIBox &b : boxes) EXPECT_EQ(QKTriangleBoxOverlap(&b, 3, inside, nullptr), 0);
    const QKIBox two = {{0, 0, 4, 0}, {10, 10, 6, 0}};
    EXPECT_EQ(QKTriangleBoxOverlap(&two, 3, inside, nullptr), 1);
}

TEST(QKTriangleBox, OddWidthsUseTheHalfExtentRoundedDown)
{
    // [0, 11] is tested as [0, 10] about 5.
    const QKIBox box = {{0, 0, 0, 0}, {11, 11, 11, 0}};
    const QKVector at10[3] = {V(10.5f, 5, 5), V(50, 5, 5), V(50, 6, 5)};
    EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, at10, nullptr), 0);
    const QKVector at9[3] = {V(9.9f, 5, 5), V(50, 5, 5), V(50, 6, 5)};
    EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, at9, nullptr), 1);
}

TEST(QKTriangleBox, GivenNormalIsScaledIntoTheUnitCube)
{
    // A stretched box: the normal in world units must be scaled by 2h to
    // stay the plane's normal once the box is a cube.
    const QKIBox box = {{0, 0, 0, 0}, {1000, 10, 10, 0}};
    const QKVector v[3] = {V(-100000, -10000, 5), V(100000, -10000, 5), V(0, 10000, 5)};
    const QKVector n = V(0, 0, 1);
    EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, v, &n), 1);
    const QKVector tilted[3] = {V(-100000, -10000, -10000), V(100000, -10000, -10000), V(0, 10000, 10000)};
    QKVector tn = V(0, -1, 1);
    EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, tilted, &tn), 1);
    EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, tilted, nullptr), 1);
    const QKVector away[3] = {V(-100000, -10000, -10000 + 25), V(100000, -10000, -10000 + 25), V(0, 10000, 10000 + 25)};
    EXPECT_EQ(QKTriangleBoxOverlap(&box, 3, away, &tn), 0);
}

TEST(QKTriangleBox, PointInPolygonCountsTheWinding)
{
    const QKVector ccw[3] = {V(0, 0, 0), V(10, 0, 0), V(0, 10, 0)};
    const QKVector up = V(0, 0, 1), down = V(0, 0, -1);
    struct Case {
        QKVector p;
        bool inside;
    } cases[] = {{V(2, 2, 0), true}, {V(6, 6, 0), false}, {V(-1, 2, 0), false}, {V(2, -1, 0), false},
                 {V(2, 2, 50), true}};  // the dropped axis does not count
    for (const Case &c : cases) {
        EXPECT_EQ(QKPointInPolygon(ccw, 3, &c.p, &up) != 0, c.inside) << c.p.x << "," << c.p.y;
        EXPECT_EQ(QKPointInPolygon(ccw, 3, &c.p, &down) != 0, c.inside) << c.p.x << "," << c.p.y;
    }
    // The projection drops the normal's largest axis: here x.
    const QKVector side[3] = {V(0, 0, 0), V(0, 10, 0), V(0, 0, 10)};
    const QKVector nx = V(1, 0.5f, 0.5f), p = V(3, 2, 2), q = V(3, 8, 8);
    EXPECT_NE(QKPointInPolygon(side, 3, &p, &nx), 0);
    EXPECT_EQ(QKPointInPolygon(side, 3, &q, &nx), 0);
    // A square (four vertices) and a point in it.
    const QKVector square[4] = {V(0, 0, 0), V(4, 0, 0), V(4, 4, 0), V(0, 4, 0)};
    const QKVector centre = V(2, 2, 0), outside = V(5, 2, 0);
    EXPECT_NE(QKPointInPolygon(square, 4, &centre, &up), 0);
    EXPECT_EQ(QKPointInPolygon(square, 4, &outside, &up), 0);
}

// ---------------------------------------------------------------- reference

// Separating-axis test of a triangle against the box c +- e (13 axes); the
// result is the largest separation found, normalised by the axis length:
// positive means apart, negative means overlapping by at least that much.
double ReferenceSeparation(const QKVector v[3], const double c[3], const double e[3])
{
    double p[3][3];
    for (int k = 0; k < 3; k++) {
        p[k][0] = v[k].x - c[0];
        p[k][1] = v[k].y - c[1];
        p[k][2] = v[k].z - c[2];
    }
    double best = -1e300;
    auto axis = [&](double lx, double ly, double lz) {
        double len = std::sqrt(lx * lx + ly * ly + lz * lz);
        if (len < 1e-12) return;
        double lo = 1e300, hi = -1e300;
        for (int k = 0; k < 3; k++) {
            double s = p[k][0] * lx + p[k][1] * ly + p[k][2] * lz;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        double r = e[0] * std::fabs(lx) + e[1] * std::fabs(ly) + e[2] * std::fabs(lz);
        best = std::max(best, std::max(lo - r, -r - hi) / len);
    };
    axis(1, 0, 0);
    axis(0, 1, 0);
    axis(0, 0, 1);
    double f[3][3];
    for (int k = 0; k < 3; k++)
        for (int a = 0; a < 3; a++) f[k][a] = p[(k + 1) % 3][a] - p[k][a];
    axis(f[0][1] * f[1][2] - f[0][2] * f[1][1], f[0][2] * f[1][0] - f[0][0] * f[1][2],
         f[0][0] * f[1][1] - f[0][1] * f[1][0]);
    const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; a++)
        for (int k = 0; k < 3; k++) {
            const double *u = unit[a];
            axis(u[1] * f[k][2] - u[2] * f[k][1], u[2] * f[k][0] - u[0] * f[k][2], u[0] * f[k][1] - u[1] * f[k][0]);
        }
    return best;
}

float Random(float lo, float hi) { return lo + (hi - lo) * float(CrtRand()) / float(CRT_RAND_MAX); }

TEST(QKTriangleBox, AgreesWithASeparatingAxisReference)
{
    CrtSrand(20);
    int checked = 0, overlapping = 0, byInterior = 0;
    for (int n = 0; n < 40000; n++) {
        QKIBox box;
        box.min = QKIVector{int32_t(CrtRand() % 200) - 100, int32_t(CrtRand() % 200) - 100, int32_t(CrtRand() % 200) - 100, 0};
        box.max = QKIVector{box.min.x + 2 + CrtRand() % 60, box.min.y + 2 + CrtRand() % 60, box.min.z + 2 + CrtRand() % 60, 0};
        double c[3], e[3];
        const int32_t lo[3] = {box.min.x, box.min.y, box.min.z}, hi[3] = {box.max.x, box.max.y, box.max.z};
        for (int a = 0; a < 3; a++) {
            int32_t h = (hi[a] - lo[a]) >> 1;
            c[a] = lo[a] + h;
            e[a] = h;
        }
        // Small triangles near the box, and large ones around it.
        const float reach = n % 3 == 0 ? 2000.0f : 80.0f;
        QKVector v[3];
        for (QKVector &p : v)
            p = V(float(c[0]) + Random(-reach, reach), float(c[1]) + Random(-reach, reach),
                  float(c[2]) + Random(-reach, reach));
        double sep = ReferenceSeparation(v, c, e);
        if (std::fabs(sep) < 0.01) continue;  // too near to call in float
        checked++;
        const int got = QKTriangleBoxOverlap(&box, 3, v, nullptr);
        ASSERT_EQ(got != 0, sep < 0) << "triangle " << n << " separation " << sep;
        // The same with the plane's normal given in world units.
        QKVector e0, e1, normal;
        QKVectorSub(&v[1], &v[0], &e0);
        QKVectorSub(&v[2], &v[1], &e1);
        QKVectorCross(&e0, &e1, &normal);
        QKVectorNormalise(&normal);
        ASSERT_EQ(QKTriangleBoxOverlap(&box, 3, v, &normal), got) << "triangle " << n << " with its normal";
        if (sep < 0) {
            overlapping++;
            bool vertexInside = false;
            for (int k = 0; k < 3; k++) {
                bool in = true;
                for (int a = 0; a < 3; a++) {
                    double q = (a == 0 ? v[k].x : a == 1 ? v[k].y : v[k].z) - c[a];
                    in = in && std::fabs(q) <= e[a];
                }
                vertexInside = vertexInside || in;
            }
            if (!vertexInside && n % 3 == 0) byInterior++;
        }
    }
    EXPECT_GT(checked, 38000);
    EXPECT_GT(overlapping, 5000);
    EXPECT_GT(byInterior, 100);  // large triangles through the box without a vertex in it
}

}  // namespace
