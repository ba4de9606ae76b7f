// Bounds: building from points (running extents, centred bounds, no points),
// recentring and merging, integer and float boxes, the view-volume test with
// its sphere, box, skip-mask and guard-band rules, and the box, line, bound
// and point tests.
#include "engine/QK3D/QKBound.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

QKVector V(float x, float y, float z) { return QKVector{x, y, z, 1.0f}; }

Bound Sphere(float x, float y, float z, float r)
{
    Bound b{};
    b.centre = V(x, y, z);
    b.flags = QK_BOUND_SPHERE;
    b.radius = r;
    return b;
}

Bound Box(float x, float y, float z, float hx, float hy, float hz)
{
    Bound b{};
    b.centre = V(x, y, z);
    b.halfExtents = V(hx, hy, hz);
    b.flags = QK_BOUND_BOX;
    return b;
}

QKMatrix Identity()
{
    QKMatrix m;
    QKMatrixIdentity(&m);
    return m;
}

QKMatrix Translation(float x, float y, float z)
{
    QKMatrix m = Identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// A plane set of the given inward planes (inside n . p - d >= 0).
ClipPlaneSet Planes(std::initializer_list<QKPlane> planes)
{
    ClipPlaneSet set{};
    for (const QKPlane &p : planes) {
        QKClipPlane &c = set.planes[set.count++];
        c.nx = p.nx;
        c.ny = p.ny;
        c.nz = p.nz;
        c.d = p.d;
    }
    return set;
}

// Makes a set and a matrix current for QKBoundInFrustum, as the camera and
// mesh drawing do.
class CurrentView {
public:
    CurrentView(ClipPlaneSet *set, QKMatrix *objectToView)
        : mSet(gQKCurrentClipPlanes), mMatrix(gQKObjectToView)
    {
        gQKCurrentClipPlanes = set;
        gQKObjectToView = objectToView;
    }
    ~CurrentView()
    {
        gQKCurrentClipPlanes = mSet;
        gQKObjectToView = mMatrix;
    }

private:
    ClipPlaneSet *mSet;
    const QKMatrix *mMatrix;
};

// ---------------------------------------------------------------- building

TEST(QKBound, FromPointsGivesCentreExtentsAndRadius)
{
    const QKVector points[3] = {V(0, 0, 0), V(10, 4, -2), V(2, -6, 8)};
    Bound b;
    QKBoundFromPoints(&b, points, 3, QK_BOUND_SPHERE | QK_BOUND_BOX);
    EXPECT_EQ(b.flags, QK_BOUND_SPHERE | QK_BOUND_BOX);
    EXPECT_FLOAT_EQ(b.centre.x, 5.0f);
    EXPECT_FLOAT_EQ(b.centre.y, -1.0f);
    EXPECT_FLOAT_EQ(b.centre.z, 3.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 5.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.y, 5.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.z, 5.0f);
    // Largest distance from (5, -1, 3): (10, 4, -2) at sqrt(25 + 25 + 25).
    EXPECT_FLOAT_EQ(b.radius, sqrtf(75.0f));

    // A centred box takes the larger side of each axis about the origin.
    QKBoundFromPoints(&b, points, 3, QK_BOUND_BOX | QK_BOUND_CENTRED);
    EXPECT_EQ(b.flags, QK_BOUND_BOX | QK_BOUND_CENTRED);
    EXPECT_FLOAT_EQ(b.centre.x, 0.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 10.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.y, 6.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.z, 8.0f);
}

TEST(QKBound, SymmetricPointsGiveACentredBound)
{
    const QKVector points[2] = {V(-3, 4, -5), V(3, -4, 5)};
    Bound b;
    QKBoundFromPoints(&b, points, 2, QK_BOUND_SPHERE);
    EXPECT_EQ(b.flags, QK_BOUND_SPHERE | QK_BOUND_CENTRED);
    EXPECT_EQ(b.centre.x, 0.0f);
    EXPECT_EQ(b.centre.y, 0.0f);
    EXPECT_EQ(b.centre.z, 0.0f);
    EXPECT_FLOAT_EQ(b.radius, sqrtf(50.0f));

    const int32_t ipoints[6] = {-7, 1, -2, 7, -1, 2};
    QKBoundFromIPoints(&b, ipoints, 2, QK_BOUND_SPHERE | QK_BOUND_BOX);
    EXPECT_EQ(b.flags, QK_BOUND_SPHERE | QK_BOUND_BOX | QK_BOUND_CENTRED);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 7.0f);
    EXPECT_FLOAT_EQ(b.radius, sqrtf(54.0f));
}

TEST(QKBound, RunningExtentsContinueAcrossCalls)
{
    const QKVector first[2] = {V(0, 0, 0), V(4, 2, 2)};
    const QKVector second[1] = {V(-4, 10, 0)};
    Bound b;
    QKBoundFromPoints(&b, first, 2, QK_BOUND_BOX);
    QKBoundFromPoints(&b, second, 1, QK_BOUND_SPHERE | QK_BOUND_BOX | QK_BOUND_CONTINUE);
    // Extents (-4, 0, 0) .. (4, 10, 2): centre (0, 5, 1).
    EXPECT_FLOAT_EQ(b.centre.x, 0.0f);
    EXPECT_FLOAT_EQ(b.centre.y, 5.0f);
    EXPECT_FLOAT_EQ(b.centre.z, 1.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 4.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.y, 5.0f);
    // Continued: the radius reaches the running maximum corner (4, 10, 2).
    EXPECT_FLOAT_EQ(b.radius, sqrtf(16.0f + 25.0f + 1.0f));
    EXPECT_EQ(b.flags & QK_BOUND_CONTINUE, 0u);

    // The integer twin keeps its own pair.
    const int32_t ipoints[3] = {100, 100, 100};
    QKBoundFromIPoints(&b, ipoints, 1, QK_BOUND_BOX);
    QKBoundFromPoints(&b, second, 1, QK_BOUND_BOX | QK_BOUND_CONTINUE);
    EXPECT_FLOAT_EQ(b.centre.x, 0.0f);
    EXPECT_FLOAT_EQ(b.centre.y, 5.0f);
}

TEST(QKBound, NoPointsGiveTheEmptyBound)
{
    Bound b = Sphere(1, 2, 3, 4);
    QKBoundFromPoints(&b, nullptr, 0, QK_BOUND_SPHERE | QK_BOUND_BOX);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_EQ(b.radius, 0.0f);
    EXPECT_EQ(b.centre.x, 0.0f);
    EXPECT_EQ(b.halfExtents.x, 0.0f);
    // ... and leave nothing to continue: the next series starts afresh.
    const QKVector p[1] = {V(6, 6, 6)};
    QKBoundFromPoints(&b, p, 1, QK_BOUND_BOX | QK_BOUND_CONTINUE);
    EXPECT_FLOAT_EQ(b.centre.x, 6.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 0.0f);
    QKBoundFromIPoints(&b, nullptr, 0, QK_BOUND_SPHERE);
    EXPECT_EQ(b.flags, 0u);
}

TEST(QKBound, FromBoxAndCopy)
{
    QKIBox box = {{-2, 0, 4, 0}, {2, 6, 8, 0}};
    Bound b;
    QKBoundFromBox(&box, &b);
    EXPECT_EQ(b.flags, QK_BOUND_SPHERE | QK_BOUND_BOX);
    EXPECT_FLOAT_EQ(b.centre.y, 3.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.z, 2.0f);
    EXPECT_FLOAT_EQ(b.radius, sqrtf(4.0f + 9.0f + 4.0f));
    b.reserved[0] = 0x11223344u;
    b.reserved[1] = 0x55667788u;
    Bound c;
    QKBoundCopy(&b, &c);
    EXPECT_EQ(std::memcmp(&b, &c, sizeof(Bound)), 0);
}

// ---------------------------------------------------------------- recentre, merge

TEST(QKBound, RecentreMovesANearSphereToTheOrigin)
{
    Bound b = Sphere(3, 0, -4, 30);  // |c| / r = 5 / 30 < 0.2
    b.flags |= QK_BOUND_BOX;
    b.halfExtents = V(10, 10, 10);
    QKBoundRecentre(&b);
    EXPECT_EQ(b.flags, QK_BOUND_SPHERE | QK_BOUND_BOX | QK_BOUND_CENTRED);
    EXPECT_FLOAT_EQ(b.radius, 35.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.x, 13.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.y, 10.0f);
    EXPECT_FLOAT_EQ(b.halfExtents.z, 14.0f);
    EXPECT_EQ(b.centre.x, 0.0f);

    Bound far = Sphere(3, 0, -4, 25);  // 5 / 25 = 0.2: stays
    QKBoundRecentre(&far);
    EXPECT_EQ(far.flags, QK_BOUND_SPHERE);
    EXPECT_FLOAT_EQ(far.centre.x, 3.0f);
}

TEST(QKBound, MergeKeepsAnEnclosingSphereAndJoinsOthers)
{
    Bound a = Sphere(100, 0, 0, 50);
    Bound inner = Sphere(110, 0, 0, 10);
    QKBoundMerge(&a, &inner);
    EXPECT_EQ(a.flags, QK_BOUND_SPHERE);
    EXPECT_FLOAT_EQ(a.centre.x, 100.0f);
    EXPECT_FLOAT_EQ(a.radius, 50.0f);

    // Enclosed the other way round: the result is b's sphere.
    Bound small = Sphere(110, 0, 0, 10);
    Bound big = Sphere(100, 0, 0, 50);
    QKBoundMerge(&small, &big);
    EXPECT_FLOAT_EQ(small.centre.x, 100.0f);
    EXPECT_FLOAT_EQ(small.radius, 50.0f);

    // Apart: the sphere through both far sides.
    Bound l = Sphere(100, 0, 0, 10), r = Sphere(200, 0, 0, 20);
    QKBoundMerge(&l, &r);
    EXPECT_FLOAT_EQ(l.centre.x, 155.0f);  // midpoint of 90 and 220
    EXPECT_FLOAT_EQ(l.radius, 65.0f);
    EXPECT_EQ(l.flags, QK_BOUND_SPHERE);

    // Both centred: the larger radius.
    Bound c1 = Sphere(0, 0, 0, 5), c2 = Sphere(0, 0, 0, 7);
    c1.flags |= QK_BOUND_CENTRED;
    c2.flags |= QK_BOUND_CENTRED;
    QKBoundMerge(&c1, &c2);
    EXPECT_EQ(c1.flags, QK_BOUND_SPHERE | QK_BOUND_CENTRED);
    EXPECT_FLOAT_EQ(c1.radius, 7.0f);
}

TEST(QKBound, MergeJoinsBoxesAboutTheNewCentre)
{
    Bound a = Sphere(100, 0, 0, 10), b = Sphere(200, 0, 0, 20);
    a.flags |= QK_BOUND_BOX;
    b.flags |= QK_BOUND_BOX;
    a.halfExtents = V(5, 8, 1);
    b.halfExtents = V(20, 2, 3);
    QKBoundMerge(&a, &b);
    EXPECT_EQ(a.flags, QK_BOUND_SPHERE | QK_BOUND_BOX);
    // x: 95 .. 220 about 155; y: -8 .. 8; z: -3 .. 3.
    EXPECT_FLOAT_EQ(a.halfExtents.x, 65.0f);
    EXPECT_FLOAT_EQ(a.halfExtents.y, 8.0f);
    EXPECT_FLOAT_EQ(a.halfExtents.z, 3.0f);
    EXPECT_FLOAT_EQ(a.halfExtents.w, 1.0f);

    // Only one with a box: a sphere.
    Bound s = Sphere(0, 50, 0, 1), t = Sphere(0, 60, 0, 2);
    t.flags |= QK_BOUND_BOX;
    QKBoundMerge(&s, &t);
    EXPECT_EQ(s.flags, QK_BOUND_SPHERE);

    // A merged sphere near the origin is recentred.
    Bound n1 = Sphere(-1, 0, 0, 20), n2 = Sphere(2, 0, 0, 20);
    QKBoundMerge(&n1, &n2);
    EXPECT_EQ(n1.flags, QK_BOUND_SPHERE | QK_BOUND_CENTRED);
    EXPECT_FLOAT_EQ(n1.radius, 21.5f + 0.5f);
}

// ---------------------------------------------------------------- boxes

TEST(QKBound, ToBoxRoundsCornersAndAddsTheTranslation)
{
    Bound b = Box(1.4f, 0, 0, 2.2f, 1, 1);
    QKIBox box;
    QKBoundToBox(&b, nullptr, &box);
    EXPECT_EQ(box.min.x, -1);  // -0.8 rounds to -1
    EXPECT_EQ(box.max.x, 4);   // 3.6 rounds to 4
    EXPECT_EQ(box.min.y, -1);
    EXPECT_EQ(box.max.z, 1);

    // A quarter turn about z (x -> y) and a translation.
    QKMatrix m = Translation(100.4f, 200.6f, -50);
    m.m[0][0] = 0;
    m.m[0][1] = 1;
    m.m[1][0] = -1;
    m.m[1][1] = 0;
    QKBoundToBox(&b, &m, &box);
    EXPECT_EQ(box.min.x, 100 - 1);
    EXPECT_EQ(box.max.x, 100 + 1);
    EXPECT_EQ(box.min.y, 201 - 1);
    EXPECT_EQ(box.max.y, 201 + 4);
    EXPECT_EQ(box.min.z, -51);

    // Without a box: the centre plus and minus the rounded radius.
    Bound s = Sphere(10.6f, 0, 0, 2.5f);
    QKBoundToBox(&s, nullptr, &box);
    EXPECT_EQ(box.min.x, 11 - 2);
    EXPECT_EQ(box.max.x, 11 + 2);

    QKBox fbox;
    QKBoundBoxCorners(&b, &m, &fbox);
    EXPECT_FLOAT_EQ(fbox.min.y, 200.6f - 0.8f);
    EXPECT_FLOAT_EQ(fbox.max.y, 200.6f + 3.6f);
    EXPECT_FLOAT_EQ(fbox.min.x, 99.4f);
    QKBoundBoxCorners(&s, nullptr, &fbox);
    EXPECT_FLOAT_EQ(fbox.min.x, 8.1f);
    EXPECT_FLOAT_EQ(fbox.max.z, 2.5f);
}

// ---------------------------------------------------------------- view volume

TEST(QKBound, SphereOnAPlaneIsInsideItAndOneRadiusBehindCrosses)
{
    ClipPlaneSet set = Planes({{0, 0, 1, 0}, {0, 1, 0, -1000}});
    struct Case {
        float z;
        int result;
        uint16_t mask;
    } cases[] = {
        {10.0f, 1, 0},    // s = radius: inside
        {9.0f, 2, 1},     // s < radius: crossing
        {-10.0f, 2, 1},   // s = -radius: crossing, not outside
        {-10.5f, 0, 0},   // beyond
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        Bound b = Sphere(0, 0, c.z, 10);
        uint16_t mask = 0xffff;
        EXPECT_EQ(QKBoundInPlaneSet(&b, nullptr, &set, &mask), c.result);
        EXPECT_EQ(mask, c.mask);
    }
}

TEST(QKBound, SphereInsideEveryPlaneSkipsItsBox)
{
    ClipPlaneSet set = Planes({{0, 0, 1, 0}});
    Bound b = Sphere(0, 0, 100, 10);
    b.flags |= QK_BOUND_BOX;
    b.halfExtents = V(1000, 1000, 1000);  // would cross
    uint16_t mask;
    EXPECT_EQ(QKBoundInPlaneSet(&b, nullptr, &set, &mask), 1);
    EXPECT_EQ(mask, 0);
    // A crossing sphere hands over to the box, whose answer stands.
    Bound c = Sphere(0, 0, 5, 10);
    c.flags |= QK_BOUND_BOX;
    c.halfExtents = V(4, 4, 4);
    EXPECT_EQ(QKBoundInPlaneSet(&c, nullptr, &set, &mask), 1);
    c.halfExtents = V(4, 4, 6);
    EXPECT_EQ(QKBoundInPlaneSet(&c, nullptr, &set, &mask), 2);
    EXPECT_EQ(mask, 1);
    // Neither part: crossing, no planes named.
    Bound none{};
    EXPECT_EQ(QKBoundInPlaneSet(&none, nullptr, &set, &mask), 2);
    EXPECT_EQ(mask, 0);
}

TEST(QKBound, BoxCornerOnAPlaneDoesNotCrossIt)
{
    ClipPlaneSet set = Planes({{0, 0, 1, 0}, {1, 0, 0, -100}, {-1, 0, 0, -100}});
    struct Case {
        float z;
        int result;
        uint16_t mask;
    } cases[] = {
        {5.0f, 1, 0},    // minimum corner z = 0: on the plane
        {4.5f, 2, 1},
        {-5.0f, 2, 1},   // maximum corner on the plane: crossing
        {-5.5f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.z);
        Bound b = Box(0, 0, c.z, 1, 1, 5);
        uint16_t mask = 0xffff;
        EXPECT_EQ(QKBoundInPlaneSet(&b, nullptr, &set, &mask), c.result);
        EXPECT_EQ(mask, c.mask);
    }
    // Several crossed planes at once.
    Bound wide = Box(0, 0, 0, 200, 1, 1);
    uint16_t mask;
    EXPECT_EQ(QKBoundInPlaneSet(&wide, nullptr, &set, &mask), 2);
    EXPECT_EQ(mask, 7);
    // Planes in the skip mask are not tested by the box rule.
    set.skipMask = 2;
    EXPECT_EQ(QKBoundInPlaneSet(&wide, nullptr, &set, &mask), 2);
    EXPECT_EQ(mask, 5);
}

TEST(QKBound, BoxTestCarriesThePlanesIntoObjectSpace)
{
    ClipPlaneSet set = Planes({{0, 0, 1, 5}});  // inside z >= 5
    // Object x runs along view z; the object sits 3 units ahead.
    QKMatrix m = Translation(0, 0, 3);
    m.m[0][0] = 0;
    m.m[0][2] = 1;
    m.m[2][0] = -1;
    m.m[2][2] = 0;
    Bound b = Box(4, 0, 0, 1, 50, 50);  // view z 6 .. 8
    uint16_t mask;
    EXPECT_EQ(QKBoundInPlaneSet(&b, &m, &set, &mask), 1);
    b.centre.x = 2.5f;  // view z 4.5 .. 6.5
    EXPECT_EQ(QKBoundInPlaneSet(&b, &m, &set, &mask), 2);
    b.centre.x = 0.5f;  // view z 2.5 .. 4.5
    EXPECT_EQ(QKBoundInPlaneSet(&b, &m, &set, &mask), 0);
    // A centred bound is placed by the translation alone.
    Bound c = Box(0, 0, 0, 1, 1, 1);
    c.flags |= QK_BOUND_CENTRED;
    EXPECT_EQ(QKBoundInPlaneSet(&c, &m, &set, &mask), 0);  // view z 2 .. 4
    m.m[3][2] = 7;
    EXPECT_EQ(QKBoundInPlaneSet(&c, &m, &set, &mask), 1);  // view z 6 .. 8
}

TEST(QKBound, GuardBandForgivesABoxInsideItsGuardPlane)
{
    // The left edge x >= 0 through the eye, its guard plane x >= -z (wider).
    ClipPlaneSet set = Planes({{1, 0, 0, 0}});
    set.planes[0].gx = 1;
    set.planes[0].gz = 1;
    Bound b = Box(0, 0, 100, 5, 5, 5);  // crosses x = 0, inside x >= -z
    uint16_t mask;
    set.planes[0].enabled = 0.0f;
    EXPECT_EQ(QKBoundInPlaneSet(&b, nullptr, &set, &mask), 2);
    EXPECT_EQ(mask, 1);
    set.planes[0].enabled = 1.0f;
    EXPECT_EQ(QKBoundInPlaneSet(&b, nullptr, &set, &mask), 1);
    EXPECT_EQ(mask, 0);
    // Beyond the guard plane too: still crossing.
    b.centre = V(-100, 0, 100);
    b.halfExtents = V(101, 5, 5);
    EXPECT_EQ(QKBoundInPlaneSet(&b, nullptr, &set, &mask), 2);
    // Carried by a translation: the guard passes through the eye, so the
    // object's offset counts (t . g).
    QKMatrix m = Translation(-90, 0, 0);
    b = Box(0, 0, 100, 5, 5, 5);  // view x -95 .. -85, z 95 .. 105
    EXPECT_EQ(QKBoundInPlaneSet(&b, &m, &set, &mask), 0);
    m = Translation(0, 0, -97);  // view z -2 .. 8: x -5 is beyond x >= -z at z -2
    EXPECT_EQ(QKBoundInPlaneSet(&b, &m, &set, &mask), 2);
}

TEST(QKBound, InFrustumReadsTheCurrentPlanesAndObjectMatrix)
{
    ClipPlaneSet set = Planes({{0, 0, 1, 0}});
    QKMatrix m = Translation(0, 0, -20);
    Bound b = Sphere(0, 0, 15, 1);
    uint16_t mask;
    {
        CurrentView view(&set, nullptr);
        EXPECT_EQ(QKBoundInFrustum(&b, &mask), 1);
    }
    {
        CurrentView view(&set, &m);
        EXPECT_EQ(QKBoundInFrustum(&b, &mask), 0);
        const QKPlane planes[1] = {{0, 0, -1, 0}};  // z <= 0 in view space
        EXPECT_EQ(QKBoundInPlanes(&b, 1, planes, &mask), 1);
    }
}

// ---------------------------------------------------------------- overlap tests

TEST(QKBound, OrientedBoxesThatExactlyTouchOverlap)
{
    const QKVector h = V(1, 1, 1), o = V(0, 0, 0);
    struct Case {
        float x;
        int overlap;
    } cases[] = {{1.5f, 1}, {2.0f, 1}, {2.0625f, 0}};
    for (const Case &c : cases) {
        const QKVector cb = V(c.x, 0, 0);
        EXPECT_EQ(QKBoundBoxesOverlap(nullptr, &h, &o, nullptr, &h, &cb), c.overlap) << c.x;
    }
    // A quarter turn about z puts b's long y side along x.
    QKMatrix quarter = Identity();
    quarter.m[0][0] = 0;
    quarter.m[0][1] = 1;
    quarter.m[1][0] = -1;
    quarter.m[1][1] = 0;
    const QKVector hb = V(1, 2, 1);
    QKVector cb = V(3, 0, 0);
    EXPECT_EQ(QKBoundBoxesOverlap(nullptr, &h, &o, &quarter, &hb, &cb), 1);
    cb.x = 3.125f;
    EXPECT_EQ(QKBoundBoxesOverlap(nullptr, &h, &o, &quarter, &hb, &cb), 0);
    EXPECT_EQ(QKBoundBoxesOverlap(&quarter, &hb, &cb, nullptr, &h, &o), 0);
}

TEST(QKBound, EdgeAgainstEdgeSeparatesBoxesNoFaceSeparates)
{
    // b turned 45 degrees about x and 45 about y; at this offset only the
    // cross product of a's z axis with b's third axis separates them.
    const float s = 0.70710678f;
    QKMatrix turned = Identity();
    const float rows[3][3] = {{s, 0, -s}, {0.5f, s, 0.5f}, {0.5f, -s, 0.5f}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) turned.m[i][j] = rows[i][j];
    const QKVector h = V(1, 1, 1), o = V(0, 0, 0);
    QKVector cb = V(-2.0f, -2.3f, 0.6f);
    EXPECT_EQ(QKBoundBoxesOverlap(nullptr, &h, &o, &turned, &h, &cb), 0);
    cb = V(-1.8f, -2.07f, 0.54f);
    EXPECT_EQ(QKBoundBoxesOverlap(nullptr, &h, &o, &turned, &h, &cb), 1);
}

TEST(QKBound, TestBoxAgainstIntegerBoxes)
{
    const QKIBox box = {{0, 0, 0, 0}, {10, 10, 10, 0}};
    // Without a matrix: the rounded sphere reach, then strict box overlap.
    Bound b = Sphere(15, 5, 5, 5);
    EXPECT_EQ(QKBoundTestBox(&b, nullptr, &box), 1);  // sphere only: reach 10
    b.centre.x = 15.6f;
    EXPECT_EQ(QKBoundTestBox(&b, nullptr, &box), 0);
    b = Box(12, 5, 5, 2, 1, 1);
    EXPECT_EQ(QKBoundTestBox(&b, nullptr, &box), 0);  // touching faces: strict
    b.centre.x = 11.4f;
    EXPECT_EQ(QKBoundTestBox(&b, nullptr, &box), 1);
    b.flags |= QK_BOUND_SPHERE;
    b.radius = 0.4f;  // the sphere rejects first
    EXPECT_EQ(QKBoundTestBox(&b, nullptr, &box), 0);

    // With a matrix: the oriented box at the carried centre.
    QKMatrix m = Translation(20, 5, 5);
    QKMatrix quarter = m;
    quarter.m[0][0] = 0;
    quarter.m[0][1] = 1;
    quarter.m[1][0] = -1;
    quarter.m[1][1] = 0;
    Bound long_ = Box(0, 0, 0, 1, 12, 1);
    long_.flags |= QK_BOUND_CENTRED;
    EXPECT_EQ(QKBoundTestBox(&long_, &m, &box), 0);        // along y: x 19 .. 21
    EXPECT_EQ(QKBoundTestBox(&long_, &quarter, &box), 1);  // along x: 8 .. 32
}

TEST(QKBound, LineSphereBoundsAndPoints)
{
    Bound b = Sphere(0, 100, 0, 10.9f);  // truncated to 10 for lines
    const QKIVector a = {-1000, 109, 0, 0}, c = {1000, 109, 0, 0};
    EXPECT_EQ(QKBoundSphereTouches(&b, nullptr, &a, &c), 1);
    const QKIVector a2 = {-1000, 110, 0, 0}, c2 = {1000, 110, 0, 0};
    EXPECT_EQ(QKBoundSphereTouches(&b, nullptr, &a2, &c2), 0);  // tangent
    QKMatrix m = Translation(0, 5, 0);
    EXPECT_EQ(QKBoundSphereTouches(&b, &m, &a2, &c2), 1);
    Bound boxOnly = Box(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(QKBoundSphereTouches(&boxOnly, nullptr, &a2, &c2), 1);

    // Two spheres: R = ra + rb rounded, per axis and then squared.
    Bound s1 = Sphere(0, 0, 0, 3), s2 = Sphere(3, 4, 0, 2);
    EXPECT_EQ(QKBoundTouches(&s1, nullptr, &s2, nullptr), 1);  // distance 5 = R
    s2.centre.x = 4;
    EXPECT_EQ(QKBoundTouches(&s1, nullptr, &s2, nullptr), 0);
    s2 = Sphere(6, 0, 0, 2);
    EXPECT_EQ(QKBoundTouches(&s1, nullptr, &s2, nullptr), 0);  // |dx| > R
    // Spheres and boxes: the boxes decide after the spheres pass.
    s1.flags |= QK_BOUND_BOX;
    s1.halfExtents = V(1, 1, 1);
    s2 = Sphere(2.5f, 0, 0, 3);
    s2.flags |= QK_BOUND_BOX;
    s2.halfExtents = V(1, 1, 1);
    QKMatrix id = Identity();
    EXPECT_EQ(QKBoundTouches(&s1, &id, &s2, &id), 1);  // 2.5 rounds to 2: the boxes touch
    s2.centre.x = 3.6f;
    EXPECT_EQ(QKBoundTouches(&s1, &id, &s2, &id), 0);
    // Moved bounds are not rounded.
    s2.centre.x = 2.01f;
    EXPECT_EQ(QKBoundTestMoved(&id, &s1, &id, &s2), 0);
    s2.centre.x = 2.0f;
    EXPECT_EQ(QKBoundTestMoved(&id, &s1, &id, &s2), 1);

    // Point in a sphere placed by a frame.
    QKFrameInit(16);
    FrameNode *node = QKFrameCreate(gQKRootFrame);
    node->local.m[3][0] = 100;
    QKFrameInvalidate(node);
    Bound p = Sphere(0, 0, 0, 5);
    p.flags |= QK_BOUND_CENTRED;
    QKVector in = V(103, 4, 0), out = V(104, 4, 0), far = V(106, 0, 0);
    EXPECT_EQ(QKBoundContainsPoint(&in, &p, node), 1);
    EXPECT_EQ(QKBoundContainsPoint(&out, &p, node), 0);
    EXPECT_EQ(QKBoundContainsPoint(&far, &p, node), 0);
    Bound boxOnlyP = Box(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(QKBoundContainsPoint(&far, &boxOnlyP, node), 1);
    QKFrameShutdown();
}

}  // namespace
