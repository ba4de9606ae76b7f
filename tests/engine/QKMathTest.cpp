/*
 * Checks the QKMath functions for scalars, random numbers, vectors, matrices, planes, boxes and
 * segments against hand-worked values and against one another. Small builders make the inputs and
 * the Expect helpers compare results, where a tolerance of 0 demands an exact match. Edge cases
 * with known answers are tabled or checked step by step, while loops over random rigid matrices
 * test identities, such as a matrix times its inverse. The random engines have fixed seeds, so a
 * run can be repeated. The generator behind CrtSrand and CrtRand keeps its state between calls, so
 * it is reseeded before each known sequence.
 */
#include "engine/QKMath.h"
#include "platform/crt/crt_rand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

const float kPi = 3.14159265f;

// w is set to 1 here, but ExpectVectorNear compares only x, y and z, so a test that cares about w
// has to check it separately.
QKVector V(float x, float y, float z) { return QKVector{x, y, z, 1.0f}; }
QKIVector IV(int32_t x, int32_t y, int32_t z) { return QKIVector{x, y, z, 0}; }

void ExpectVectorNear(const QKVector &got, float x, float y, float z, float tol = 1e-6f)
{
    EXPECT_NEAR(got.x, x, tol);
    EXPECT_NEAR(got.y, y, tol);
    EXPECT_NEAR(got.z, z, tol);
}

void ExpectIVector(const QKIVector &got, int32_t x, int32_t y, int32_t z)
{
    EXPECT_EQ(got.x, x);
    EXPECT_EQ(got.y, y);
    EXPECT_EQ(got.z, z);
}

void ExpectMatrixNear(const QKMatrix &got, const QKMatrix &want, float rotTol, float transTol)
{
    // Row 3 holds the translation, whose rounding error grows with the size of the coordinates, so
    // it has a tolerance apart from the other rows.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(got.m[i][j], want.m[i][j], i == 3 ? transTol : rotTol) << "element " << i << "," << j;
}

QKMatrix Translation(float x, float y, float z)
{
    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// A random rigid matrix: three single-axis turns and a translation.
QKMatrix RandomRigid(std::mt19937 &rng, float reach)
{
    std::uniform_real_distribution<float> angle(-kPi, kPi), pos(-reach, reach);
    QKMatrix m = Translation(pos(rng), pos(rng), pos(rng));
    // These turns multiply in front of m (R x m), which leaves row 3 alone, so the position drawn
    // above stays within reach on each axis.
    QKMatrixRotateX(&m, angle(rng));
    QKMatrixRotateY(&m, angle(rng));
    QKMatrixRotateZ(&m, angle(rng));
    return m;
}

// ---------------------------------------------------------------- scalars

struct ScalarCase {
    const char *name;
    float got;
    float want;
};

TEST(QKMathScalars, EdgeCases)
{
    // EXPECT_NEAR fails on a NaN result, so the case using this value shows that the clamp gives 0
    // and does not pass NaN on.
    const float nan = std::nanf("");
    // The ease values fit two parabolas: 2t^2 gives 0.125 at 0.25, and 1 - 2(1 - t)^2 gives 0.875
    // at 0.75. QKAngleFromXY is linear in the ratio of the sides within an octant: (4, -1) has the
    // ratio 0.25, so it lies a quarter octant short of a full turn, at 7.75 * pi/4 = 6.087, where
    // the true angle is 6.038.
    const ScalarCase cases[] = {
        {"clamped above", QKInverseLerpClamped(10.0f, 20.0f, 25.0f), 1.0f},
        {"clamped below", QKInverseLerpClamped(10.0f, 20.0f, 5.0f), 0.0f},
        {"clamped inside", QKInverseLerpClamped(10.0f, 20.0f, 12.5f), 0.25f},
        {"clamped not a number", QKInverseLerpClamped(10.0f, 20.0f, nan), 0.0f},
        {"inverse lerp of an empty range", QKInverseLerp(3.0f, 3.0f, 7.0f), 0.0f},
        {"inverse lerp outside", QKInverseLerp(10.0f, 20.0f, 25.0f), 1.5f},
        {"lerp extrapolates up", QKLerp(10.0f, 20.0f, 1.5f), 25.0f},
        {"lerp extrapolates down", QKLerp(10.0f, 20.0f, -1.0f), 0.0f},
        {"ease at a quarter", QKEaseInOut(0.25f), 0.125f},
        {"ease at the middle", QKEaseInOut(0.5f), 0.5f},
        {"ease at three quarters", QKEaseInOut(0.75f), 0.875f},
        {"angle of +x", QKAngleFromXY(1.0f, 0.0f), 0.0f},
        {"angle of the diagonal", QKAngleFromXY(1.0f, 1.0f), kPi / 4},
        {"angle of +y", QKAngleFromXY(0.0f, 1.0f), kPi / 2},
        {"angle of -x", QKAngleFromXY(-1.0f, 0.0f), kPi},
        {"angle of -y", QKAngleFromXY(0.0f, -1.0f), 3 * kPi / 2},
        {"angle of the origin", QKAngleFromXY(0.0f, 0.0f), 0.0f},
        {"angle far down the last octant", QKAngleFromXY(4.0f, -1.0f), (8.0f - 0.25f) * 0.7853982f},
    };
    for (const ScalarCase &c : cases) EXPECT_NEAR(c.got, c.want, 1e-6f) << c.name;
}

TEST(QKMathScalars, AngleFromXYIsCloseToTheTrueAngleAndMonotonic)
{
    // Starts below the smallest expected angle, 0, so that the first comparison passes.
    float last = -1.0f;
    // Steps of 0.1 degree that stop short of the full turn, because there the direction is +X
    // again, whose angle is 0, and the order would break.
    for (int i = 0; i < 3600; i++) {
        double a = i * (2.0 * M_PI / 3600.0);
        float x = float(std::cos(a)) * 7.0f, y = float(std::sin(a)) * 7.0f;
        float got = QKAngleFromXY(x, y);
        // Taking the angle as linear in the ratio is off by at most about 0.071 radians, near a
        // ratio of 0.52, so a much tighter bound would fail on correct results.
        EXPECT_NEAR(got, a, 0.075) << "angle " << a;
        EXPECT_GE(got, last) << "angle " << a;
        last = got;
    }
}

// The seed whose next draw leaves the generator in the given state.
uint32_t SeedBefore(uint32_t state)
{
    // An odd number is its own inverse mod 8, so the start value has 3 correct low bits. Each
    // round doubles that count, 3, 6, 12, 24, 48, which covers 32 bits with a round to spare.
    uint32_t inv = 214013u;  // Newton's iteration for the inverse mod 2^32
    for (int i = 0; i < 5; i++) inv *= 2u - 214013u * inv;
    // Undoes state = seed * 214013 + 2531011. The subtraction may wrap below zero, which is right
    // because the generator itself works mod 2^32.
    return (state - 2531011u) * inv;
}

TEST(QKMathRandom, KnownSequenceAndBothEnds)
{
    CrtSrand(1);
    // From seed 1 the state becomes 214013 + 2531011 = 2745024, and its bits from 16 upwards give
    // 41.
    EXPECT_EQ(CrtRand(), 41);
    EXPECT_EQ(CrtRand(), 18467);
    EXPECT_EQ(CrtRand(), 6334);
    CrtSrand(1);
    EXPECT_EQ(QKRandomUnit(), 41.0f * 3.0518509e-05f);
    CrtSrand(SeedBefore(0u));
    EXPECT_EQ(QKRandomUnit(), 0.0f);
    // This state yields the largest draw, 32767, which the scale of about 1/32767 takes to exactly
    // 1, so the range of QKRandomUnit includes both ends.
    CrtSrand(SeedBefore(0x7fff0000u));
    EXPECT_EQ(QKRandomUnit(), 1.0f);
}

// ---------------------------------------------------------------- vectors

TEST(QKMathVectors, EdgeCases)
{
    QKVector z = V(0, 0, 0);
    // The return value is the length before normalising. A zero vector has no direction, so it
    // becomes (1, 0, 0) while the returned 0 still tells the caller.
    EXPECT_EQ(QKVectorNormalise(&z), 0.0f);
    ExpectVectorNear(z, 1, 0, 0, 0);

    QKVector v = V(3, 4, 0);
    EXPECT_EQ(QKVectorNormalise(&v), 5.0f);
    ExpectVectorNear(v, 0.6f, 0.8f, 0);

    QKIVector iv = IV(-3, 3, 1);
    // The products -1.5, 1.5 and 0.5 are cut toward zero to -1, 1 and 0; the matrix transforms of
    // integer points round to nearest instead.
    QKIVectorScaleBy(&iv, 0.5f);
    ExpectIVector(iv, -1, 1, 0);
    QKIVector is;
    QKIVectorScale(&iv, &is, 3e10f);  // beyond 32 bits: the integer-indefinite value, not UB
    EXPECT_EQ(is.x, INT32_MIN);

    QKIVector big = IV(INT32_MAX, 0, 0), one = IV(1, 0, 0), sum;
    QKIVectorAdd(&big, &one, &sum);
    EXPECT_EQ(sum.x, INT32_MIN);  // wraps at 32 bits

    QKVector a = V(1, 2, 3), b = V(4, 5, 6);
    QKVectorSubFrom(&a, &b);  // b := a - b
    ExpectVectorNear(b, -3, -3, -3, 0);

    // The single-axis turns go +X to +Y, +Y to +Z, +Z to +X; w becomes 1.
    QKVector p = {1, 0, 0, 7};
    // Each turn starts from the result of the one before, so the point goes from +X to +Y to +Z
    // and back to +X.
    QKVectorRotateZ(&p, kPi / 2);
    ExpectVectorNear(p, 0, 1, 0);
    EXPECT_EQ(p.w, 1.0f);
    QKVectorRotateX(&p, kPi / 2);
    ExpectVectorNear(p, 0, 0, 1);
    QKVectorRotateY(&p, kPi / 2);
    ExpectVectorNear(p, 1, 0, 0);
}

TEST(QKMathVectors, AxisTurnIsOppositeToSingleAxisRotation)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f), ang(-kPi, kPi);
    const QKVector xAxis = V(1, 0, 0);
    for (int i = 0; i < 200; i++) {
        float a = ang(rng);
        // w is copied before the turn because both rotation calls change their vector in place.
        QKVector v = V(u(rng), u(rng), u(rng)), w = v;
        QKVectorRotateAxis(&v, &xAxis, a);
        QKMatrix r;
        // The negated angle is the point of this test: QKVectorRotateAxis by a about +X matches
        // the matrix rotation by -a, so swapping one for the other needs a change of sign.
        QKMatrixSetRotationX(&r, -a);
        QKMatrixRotateVector(&r, &w);
        ExpectVectorNear(v, w.x, w.y, w.z, 1e-4f);
    }
}

// ---------------------------------------------------------------- matrices

TEST(QKMathMatrices, EdgeCases)
{
    // A vertical direction: X falls back to (1, 0, 0).
    QKMatrix m;
    // The direction is normalised in place by its x, y and z alone: the length is 5 although w is
    // 9, which gives exactly (0, 1, 0).
    QKVector dir = {0, 5, 0, 9};
    float *row2 = QKMatrixFromDirection(&m, &dir);
    EXPECT_EQ(row2, m.m[2]);
    ExpectVectorNear(dir, 0, 1, 0, 0);
    ExpectVectorNear(QKVector{m.m[0][0], m.m[0][1], m.m[0][2], 0}, 1, 0, 0, 0);
    // The Y row is Z x X, here (0, 1, 0) x (1, 0, 0) = (0, 0, -1).
    ExpectVectorNear(QKVector{m.m[1][0], m.m[1][1], m.m[1][2], 0}, 0, 0, -1, 0);
    ExpectVectorNear(QKVector{m.m[2][0], m.m[2][1], m.m[2][2], 0}, 0, 1, 0, 0);
    EXPECT_EQ(m.m[2][3], 0.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);

    // Along -Z: X stays horizontal.
    QKVector back = V(0, 0, -2);
    // The Z row becomes (0, 0, -1) and X is (0, 1, 0) x Z = (-1, 0, 0), which leaves Y pointing
    // straight up.
    QKMatrixFromDirection(&m, &back);
    ExpectVectorNear(QKVector{m.m[0][0], m.m[0][1], m.m[0][2], 0}, -1, 0, 0);
    ExpectVectorNear(QKVector{m.m[1][0], m.m[1][1], m.m[1][2], 0}, 0, 1, 0);

    // Multiply(a, b) = b x a: b's translation applied first, then a's turn.
    QKMatrix rot, move = Translation(10, 0, 0), out;
    QKMatrixSetRotationZ(&rot, kPi / 2);
    // Points are row vectors, so the left factor of b x a acts first: the origin moves to (10, 0,
    // 0) and the quarter turn then carries it to (0, 10, 0).
    QKMatrixMultiply(&rot, &move, &out);
    EXPECT_NEAR(out.m[3][0], 0.0f, 1e-5f);
    EXPECT_NEAR(out.m[3][1], 10.0f, 1e-5f);
    QKVector origin = V(0, 0, 0);
    QKMatrixTransformPoint(&out, &origin);
    ExpectVectorNear(origin, 0, 10, 0, 1e-5f);
    QKMatrixMultiply(&move, &rot, &out);  // turn first, then move
    EXPECT_NEAR(out.m[3][0], 10.0f, 1e-5f);
    EXPECT_NEAR(out.m[3][1], 0.0f, 1e-5f);
    QKMatrix pre = move;
    QKMatrixPreMultiply(&pre, &rot);  // rot x move
    // Zero tolerance: premultiplying in place has to give the very same floats as QKMatrixMultiply
    // with a separate output.
    ExpectMatrixNear(pre, out, 0, 0);

    // Integer transforms round ties to even.
    QKMatrix half = Translation(0.5f, 1.5f, -0.5f);
    QKIVector ip = IV(0, 0, 0);
    // 0.5, 1.5 and -0.5 go to 0, 2 and 0. Rounding halves upwards would give 1 for the first.
    QKMatrixTransformIPoint(&half, &ip);
    ExpectIVector(ip, 0, 2, 0);
    QKIVector ip2 = IV(2, 2, 2), iout;
    // Starting from 2 the sums are 2.5, 3.5 and 1.5, which go to 2, 4 and 2.
    QKMatrixTransformIPointTo(&half, &ip2, &iout);
    ExpectIVector(iout, 2, 4, 2);

    // Orthonormalise: a zero Z row and a zero Y x Z both become (1, 0, 0).
    QKMatrix zero;
    std::memset(&zero, 0, sizeof(zero));
    zero.m[3][0] = 5;
    // With all rows zero both X and Z end as (1, 0, 0), so the result is finite but not a rigid
    // frame. The translation in row 3 is left as it was.
    EXPECT_EQ(QKMatrixOrthonormalise(&zero), 0);
    ExpectVectorNear(QKVector{zero.m[2][0], zero.m[2][1], zero.m[2][2], 0}, 1, 0, 0, 0);
    ExpectVectorNear(QKVector{zero.m[0][0], zero.m[0][1], zero.m[0][2], 0}, 1, 0, 0, 0);
    EXPECT_EQ(zero.m[3][0], 5.0f);

    // MultiplyTransposed of the identity and m is the transpose of m.
    QKMatrix id, t;
    QKMatrixIdentity(&id);
    // All four rows and columns take part, so the 10 in row 3, column 0 moves to row 0, column 3.
    // The call returns its output pointer.
    EXPECT_EQ(QKMatrixMultiplyTransposed(&id, &move, &t), &t);
    EXPECT_EQ(t.m[0][3], 10.0f);
    EXPECT_EQ(t.m[3][0], 0.0f);
}

TEST(QKMathMatrices, RigidPropertiesOverRandomMatrices)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    QKMatrix id;
    QKMatrixIdentity(&id);
    for (int i = 0; i < 300; i++) {
        SCOPED_TRACE(i);
        QKMatrix m = RandomRigid(rng, 1000.0f), inv, prod;
        QKMatrixInvertRigid(&m, &inv);
        QKMatrixMultiply(&m, &inv, &prod);  // inv x m
        // Positions reach 1000, where neighbouring floats are about 0.00006 apart, and the product
        // sums several such terms, hence the wider bound for the translation.
        ExpectMatrixNear(prod, id, 1e-5f, 2e-3f);
        QKMatrixMultiply(&inv, &m, &prod);  // m x inv
        ExpectMatrixNear(prod, id, 1e-5f, 2e-3f);
        QKMatrix inPlace = m;
        EXPECT_EQ(QKMatrixInvertRigidInPlace(&inPlace), 0);
        ExpectMatrixNear(inPlace, inv, 0, 0);

        // Unrotate undoes rotate.
        QKVector v = V(u(rng), u(rng), u(rng)), r;
        QKMatrixRotateVectorTo(&m, &v, &r);
        QKMatrixUnrotateVector(&m, &r);
        ExpectVectorNear(r, v.x, v.y, v.z, 1e-3f);

        // Turning the frame about its own axis is R x m.
        QKMatrix turned = m, rz, want;
        // The turn goes in front of m, so it acts in the frame's own axes and the position does
        // not change.
        QKMatrixRotateZ(&turned, 0.7f);
        QKMatrixSetRotationZ(&rz, 0.7f);
        QKMatrixMultiply(&m, &rz, &want);
        ExpectMatrixNear(turned, want, 1e-5f, 1e-3f);
        QKMatrixRotateY(&turned, -0.3f);
        // rz holds the Y turn from here on. It is premultiplied onto the earlier result, in the
        // same order as the two in-place turns.
        QKMatrixSetRotationY(&rz, -0.3f);
        QKMatrixPreMultiply(&want, &rz);
        ExpectMatrixNear(turned, want, 1e-5f, 1e-3f);

        // b expressed in a's frame, taken back through a, is b again.
        QKMatrix b = RandomRigid(rng, 1000.0f), rel, back;
        // rel is b x inverse(a), so multiplying it by a cancels the inverse and leaves b.
        QKMatrixRelative(&m, &b, &rel);
        QKMatrixMultiply(&m, &rel, &back);  // rel x a
        ExpectMatrixNear(back, b, 1e-5f, 2e-3f);

        // Orthonormalise mends a drifted rigid matrix and keeps Z's direction.
        QKMatrix drift = m;
        // Tilts the X row and stretches the Z row, so both the angles between the rows and their
        // lengths are off before the repair.
        drift.m[0][1] += 0.01f;
        drift.m[2][0] *= 1.02f;
        QKMatrixOrthonormalise(&drift);
        QKMatrix dinv, dprod;
        QKMatrixInvertRigid(&drift, &dinv);
        QKMatrixMultiply(&drift, &dinv, &dprod);
        // The product with the rigid inverse is the identity when the mended rows are of unit
        // length and at right angles.
        ExpectMatrixNear(dprod, id, 1e-5f, 2e-3f);
        // z0 repeats the stretched Z row as it stood before the repair. Z is expected to be only
        // normalised, while the other rows adjust to it.
        QKVector z0 = {m.m[2][0] * 1.02f, m.m[2][1], m.m[2][2], 0}, z1 = {drift.m[2][0], drift.m[2][1], drift.m[2][2], 0};
        QKVectorNormalise(&z0);
        ExpectVectorNear(z1, z0.x, z0.y, z0.z, 1e-5f);
    }
}

// ---------------------------------------------------------------- planes

TEST(QKMathPlanes, PlanesRaysAndWedges)
{
    const QKVector tri[3] = {V(0, 0, 0), V(1000, 0, 0), V(0, 1000, 0)};
    QKPlane pl;
    // The points run counter-clockwise seen from +Z, so the normal is +Z; reversing their order
    // would flip it and the sign of the distance below.
    QKPlaneFromPoints(tri, &pl);
    EXPECT_NEAR(pl.nz, 1.0f, 1e-6f);
    EXPECT_NEAR(pl.d, 0.0f, 1e-6f);
    QKVector above = V(3, 4, 5);
    EXPECT_NEAR(QKPlaneDistance(&pl, &above), 5.0f, 1e-6f);

    QKVector hit;
    float t = 0;
    // A ray lists its direction first and its origin second. From height 5, down meets the plane
    // at t = 5, up at t = -5, and flat runs parallel to it, so there is no hit.
    QKRay down = {V(0, 0, -1), V(2, 3, 5)}, up = {V(0, 0, 1), V(2, 3, 5)}, flat = {V(1, 0, 0), V(2, 3, 5)};
    EXPECT_EQ(QKPlaneIntersectRay(&pl, &down, &hit, &t), 1);
    EXPECT_NEAR(t, 5.0f, 1e-6f);
    ExpectVectorNear(hit, 2, 3, 0);
    EXPECT_EQ(QKPlaneIntersectRay(&pl, &up, &hit, &t), 1);
    EXPECT_NEAR(t, -5.0f, 1e-6f);  // behind the origin, returned as found
    EXPECT_EQ(QKPlaneIntersectRay(&pl, &flat, &hit, &t), 0);

    // Coincident points: the zero edges fall back to (1, 0, 0).
    const QKVector same[3] = {V(1, 1, 1), V(1, 1, 1), V(1, 1, 1)};
    QKPlaneFromPoints(same, &pl);
    EXPECT_EQ(pl.nx, 1.0f);

    QKWedge w;
    QKVector dir = V(0, 0, 1);
    QKWedgeBuild(&tri[0], &tri[1], &tri[2], &dir, &w);
    const struct {
        QKVector p;
        // A set bit means the point is inside that plane. Bit 0 is the triangle's own plane, bit 1
        // the edge p0-p1, bit 2 the edge p2-p0 and bit 3 the edge p1-p2, so 0xf is fully inside.
        uint32_t mask;
    } points[] = {
        {V(100, 100, 50), 0xf},  // inside the swept triangle
        {V(100, 100, -1), 0xe},  // behind the triangle's plane
        {V(600, 600, 50), 0x7},  // past the hypotenuse
        {V(-1, 100, 50), 0xb},   // past the edge p2-p0
        {V(0, 0, 0), 0x8},       // on p0: the three planes through it test strictly
    };
    for (const auto &c : points) EXPECT_EQ(QKWedgeClassifyPoint(&w, &c.p), c.mask) << c.p.x << "," << c.p.y << "," << c.p.z;
}

// ---------------------------------------------------------------- boxes

QKIBox IB(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1)
{
    return QKIBox{IV(x0, y0, z0), IV(x1, y1, z1)};
}

void ExpectIBox(const QKIBox &b, const QKIBox &want)
{
    ExpectIVector(b.min, want.min.x, want.min.y, want.min.z);
    ExpectIVector(b.max, want.max.x, want.max.y, want.max.z);
}

TEST(QKMathBoxes, OverlapAndContainmentAreStrict)
{
    const struct {
        QKIBox a, b;
        int overlap;
    } cases[] = {
        {IB(0, 0, 0, 10, 10, 10), IB(10, 0, 0, 20, 10, 10), 0},  // touching faces
        {IB(0, 0, 0, 10, 10, 10), IB(9, 0, 0, 20, 10, 10), 1},
        {IB(0, 0, 0, 10, 10, 10), IB(2, 2, 2, 3, 3, 3), 1},      // inside
        {IB(0, 0, 0, 10, 10, 10), IB(2, 11, 2, 3, 12, 3), 0},    // apart on y only
    };
    for (const auto &c : cases) {
        // Each pair is tried in both orders, since the answer must not depend on which box comes
        // first.
        EXPECT_EQ(QKIBoxOverlap(&c.a, &c.b), c.overlap);
        EXPECT_EQ(QKIBoxOverlap(&c.b, &c.a), c.overlap);
        QKBox fa, fb;
        // The corners are small whole numbers that floats hold exactly, so the float test must
        // give the same answer.
        QKIBoxToBox(&c.a, &fa);
        QKIBoxToBox(&c.b, &fb);
        EXPECT_EQ(QKBoxOverlap(&fa, &fb), c.overlap);
    }
    QKIBox box = IB(0, 0, 0, 10, 10, 10);
    // x = 10 lies on the max face and counts as outside; 9 is the largest whole x inside.
    QKIVector onFace = IV(10, 5, 5), inside = IV(9, 1, 5);
    EXPECT_EQ(QKIBoxContainsPoint(&box, &onFace), 0);
    EXPECT_EQ(QKIBoxContainsPoint(&box, &inside), 1);
    QKBox fbox;
    QKIBoxToBox(&box, &fbox);
    QKVector fFace = V(0, 5, 5), fIn = V(0.01f, 5, 5);
    EXPECT_EQ(QKBoxContainsPoint(&fbox, &fFace), 0);
    EXPECT_EQ(QKBoxContainsPoint(&fbox, &fIn), 1);
}

TEST(QKMathBoxes, BuildingAndConverting)
{
    QKIBox b;
    QKIVector p = IV(5, 5, 5), q = IV(5, 6, 9);
    // A thin axis has its max pushed out by 2: x from 5..5 to 5..7 and y from 5..6 to 5..8, while
    // z at 5..9 is wide enough and stays.
    QKIBoxFromPoints(&b, &p, &q);
    ExpectIBox(b, IB(5, 5, 5, 7, 8, 9));

    // A cleared box is inside out, min at the largest integer and max at the smallest, so the
    // first point added replaces both corners without a special case.
    QKIBoxClear(&b);
    EXPECT_EQ(b.min.x, 0x7fffffff);
    EXPECT_EQ(b.max.z, INT32_MIN);
    QKIVector a = IV(3, -4, 5), c = IV(-1, 2, 0);
    QKIBoxAddPoint(&b, &a);
    ExpectIBox(b, IB(3, -4, 5, 3, -4, 5));
    QKIBoxAddPoint(&b, &c);
    ExpectIBox(b, IB(-1, -4, 0, 3, 2, 5));

    QKIBox empty, u;
    QKIBoxClear(&empty);
    // The inside-out corners lose each min and max comparison, so a union with a cleared box
    // returns the other box unchanged.
    EXPECT_EQ(QKIBoxUnionTo(&empty, &b, &u), &u);
    ExpectIBox(u, b);
    QKIBox other = IB(10, 10, 10, 11, 11, 11);
    // The second argument is both input and output: u grows to take in other.
    QKIBoxUnion(&other, &u);
    ExpectIBox(u, IB(-1, -4, 0, 11, 11, 11));

    QKBox halves = {V(0.5f, 1.5f, -2.5f), V(2.4f, 2.6f, -0.5f)};
    QKIBox rounded;
    // Corners round to nearest with ties to even: 0.5 to 0, 1.5 to 2, -2.5 to -2 and -0.5 to 0.
    QKBoxToIBox(&halves, &rounded);
    ExpectIBox(rounded, IB(0, 2, -2, 2, 3, 0));
}

TEST(QKMathBoxes, Transforms)
{
    // Forward: a quarter turn about Z of a 1 x 2 x 3 box.
    QKMatrix rz;
    QKMatrixSetRotationZ(&rz, kPi / 2);
    QKBox fb = {V(0, 0, 0), V(1, 2, 3)}, fo;
    // The turn maps (x, y) to (-y, x), so the y range 0..2 becomes x from -2 to 0, and the x range
    // 0..1 becomes y.
    QKBoxTransform(&fb, &rz, &fo);
    ExpectVectorNear(fo.min, -2, 0, 0, 1e-6f);
    ExpectVectorNear(fo.max, 0, 1, 3, 1e-6f);
    QKIBox ib = IB(0, 0, 0, 100, 200, 300), io;
    QKIBoxTransformForward(&ib, &rz, &io);
    ExpectIBox(io, IB(-200, 0, 0, 0, 100, 300));

    // Into the frame of m: odd sizes come out one unit larger at the min.
    QKMatrix id;
    QKMatrixIdentity(&id);
    QKIBox odd = IB(0, 0, 0, 3, 5, 7);
    // Size 3 has no whole half: a centre of 1 with a half size of 2 spans -1 to 3. Sizes 5 and 7
    // grow in the same way.
    QKIBoxTransform(&odd, &id, &io);
    ExpectIBox(io, IB(-1, -1, -1, 3, 5, 7));
    QKMatrix moved = Translation(10, 20, 30);
    // Going into the frame subtracts its position: on x the centre 1 becomes -9, and the half size
    // 2 gives -11 to -7.
    QKIBoxTransform(&odd, &moved, &io);
    ExpectIBox(io, IB(-11, -21, -31, -7, -15, -23));
    QKIBox even = IB(-4, 2, 10, 4, 12, 20);
    QKIBoxTransform(&even, &id, &io);
    ExpectIBox(io, even);

    // Over random rigid frames it agrees with the forward transform of the
    // inverse within the rounding of the corners.
    std::mt19937 rng(3);
    // Sizes start at 1 so that min stays below max, and both odd and even sizes occur.
    std::uniform_int_distribution<int32_t> pos(-100000, 100000), size(1, 5001);
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        QKMatrix m = RandomRigid(rng, 100000.0f), inv;
        QKMatrixInvertRigid(&m, &inv);
        int32_t x = pos(rng), y = pos(rng), z = pos(rng);
        QKIBox box = IB(x, y, z, x + size(rng), y + size(rng), z + size(rng)), a, b;
        QKIBoxTransform(&box, &m, &a);
        QKIBoxTransformForward(&box, &inv, &b);
        // The two routes round at different steps and odd sizes grow, so corners may differ by a
        // few units.
        EXPECT_NEAR(a.min.x, b.min.x, 3);
        EXPECT_NEAR(a.min.y, b.min.y, 3);
        EXPECT_NEAR(a.min.z, b.min.z, 3);
        EXPECT_NEAR(a.max.x, b.max.x, 3);
        EXPECT_NEAR(a.max.y, b.max.y, 3);
        EXPECT_NEAR(a.max.z, b.max.z, 3);
    }
}

// ---------------------------------------------------------------- segments

TEST(QKMathSegments, SphereTest)
{
    // The sphere is tested against the endless line through a and b, so a sphere lying beyond the
    // end points still hits. Touching is a miss, and equal end points give no line, hence 0 even
    // inside the sphere. In the off-centre cases the line passes about 1414 from the centre,
    // between the radii 1400 and 1500.
    const struct {
        const char *name;
        QKIVector a, b, centre;
        int32_t r;
        int hit;
    } cases[] = {
        {"tangent line", IV(-10, 5, 0), IV(10, 5, 0), IV(0, 0, 0), 5, 0},
        {"just inside", IV(-10, 5, 0), IV(10, 5, 0), IV(0, 0, 0), 6, 1},
        {"beyond the end points", IV(100, 0, 0), IV(200, 0, 0), IV(0, 0, 0), 1, 1},
        {"zero-length segment", IV(1, 1, 1), IV(1, 1, 1), IV(0, 0, 0), 50, 0},
        // World-scale coordinates (0.1 mm units across 400 km) overflow any
        // 64-bit form of the discriminant.
        {"world scale, passing inside", IV(-2000000000, 100000, 7), IV(2000000000, 100000, 7), IV(0, 0, 7), 100010, 1},
        {"world scale, passing outside", IV(-2000000000, 100000, 7), IV(2000000000, 100000, 7), IV(0, 0, 7), 99990, 0},
        {"world scale, off-centre", IV(2100000000, -2100000000, 0), IV(-2100000000, 2100000000, 5), IV(1000, 1000, 2), 1500,
         1},
        {"world scale, far off", IV(2100000000, -2100000000, 0), IV(-2100000000, 2100000000, 5), IV(1000, 1000, 2), 1400,
         0},
    };
    for (const auto &c : cases) EXPECT_EQ(QKISegmentHitsSphere(&c.a, &c.b, &c.centre, c.r), c.hit) << c.name;
}

TEST(QKMathSegments, BoxTest)
{
    // The half extents of a box centred on the origin, so each face lies 10 from the centre.
    const QKVector e = V(10, 10, 10);
    // Here the end points do count, unlike in the sphere test. In the corner cases the ends lie
    // beyond different faces, so no single face can reject them: x + y is 5 along the hitting
    // segment and 25 along the missing one, while the box corner reaches 20.
    const struct {
        const char *name;
        QKVector a, b;
        int hit;
    } cases[] = {
        {"inside", V(1, 2, 3), V(-4, -5, -6), 1},
        {"one end inside", V(1, 2, 3), V(40, 0, 0), 1},
        {"straight through", V(-20, 0, 0), V(20, 0, 0), 1},
        {"both beyond one face", V(12, -30, 0), V(30, 30, 0), 0},
        {"1.4 half extents out stays outside", V(14, 0, 0), V(30, 0, 0), 0},
        {"across a corner, hitting", V(-20, 25, 0), V(25, -20, 0), 1},
        {"across a corner, missing", V(-5, 30, 0), V(30, -5, 0), 0},
        {"through the top and bottom", V(1, 1, 30), V(1, 1, -30), 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QKSegmentHitsBox(&c.a, &c.b, &e), c.hit) << c.name;
        EXPECT_EQ(QKSegmentHitsBox(&c.b, &c.a, &e), c.hit) << c.name << " reversed";
    }
}

}  // namespace
