#include "engine/QKQuaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const float kPi = 3.14159265f;

QKQuaternion Q(float x, float y, float z, float w) { return QKQuaternion{x, y, z, w}; }

void ExpectQuatNear(const QKQuaternion &got, const QKQuaternion &want, float tol)
{
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
    EXPECT_NEAR(got.w, want.w, tol);
}

// Equal up to sign: q and -q are the same rotation.
void ExpectSameRotation(const QKQuaternion &got, const QKQuaternion &want, float tol)
{
    float dot = got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w;
    float s = dot < 0 ? -1.0f : 1.0f;
    ExpectQuatNear(Q(s * got.x, s * got.y, s * got.z, s * got.w), want, tol);
}

QKQuaternion RandomUnit(std::mt19937 &rng)
{
    std::normal_distribution<float> n;
    QKQuaternion q = Q(n(rng), n(rng), n(rng), n(rng));
    float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return Q(q.x / len, q.y / len, q.z / len, q.w / len);
}

TEST(QKQuaternion, QuarterTurnAboutZ)
{
    QKVector z = {0, 0, 1, 0};
    QKQuaternion q;
    QKQuaternionFromAxisAngle(&z, &q, kPi / 2);
    ExpectQuatNear(q, Q(0, 0, 0.7071068f, 0.7071068f), 1e-7f);

    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[3][0] = 5;
    m.m[1][3] = 9;  // column 3 and the translation are left as they were
    QKQuaternionToMatrix(&q, &m);
    EXPECT_NEAR(m.m[0][1], -1.0f, 1e-6f);
    EXPECT_NEAR(m.m[1][0], 1.0f, 1e-6f);
    EXPECT_NEAR(m.m[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(m.m[2][2], 1.0f, 1e-6f);
    EXPECT_EQ(m.m[3][0], 5.0f);
    EXPECT_EQ(m.m[1][3], 9.0f);

    float m3[9];
    QKQuaternionToMatrix3(&q, m3);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(m3[3 * i + j], m.m[j][i]);
}

TEST(QKQuaternion, MatrixIsTheAxisAngleTurn)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f), ang(-kPi, kPi);
    for (int i = 0; i < 200; i++) {
        QKVector axis = {u(rng), u(rng), u(rng), 0};
        QKVectorNormalise(&axis);
        float a = ang(rng);
        QKQuaternion q;
        QKQuaternionFromAxisAngle(&axis, &q, a);
        QKMatrix m;
        QKMatrixIdentity(&m);
        QKQuaternionToMatrix(&q, &m);
        QKVector v = {u(rng), u(rng), u(rng), 1}, w = v;
        QKMatrixRotateVector(&m, &v);
        QKVectorRotateAxis(&w, &axis, a);
        EXPECT_NEAR(v.x, w.x, 1e-3f);
        EXPECT_NEAR(v.y, w.y, 1e-3f);
        EXPECT_NEAR(v.z, w.z, 1e-3f);
    }
}

TEST(QKQuaternion, MatrixRoundTrip)
{
    std::vector<QKQuaternion> cases = {
        Q(1, 0, 0, 0),  // half turns: trace -1, each axis its own branch
        Q(0, 1, 0, 0),
        Q(0, 0, 1, 0),
        Q(0, 0, 0, 1),
        Q(0.7071068f, 0.7071068f, 0, 0),  // half turn about a diagonal: ties keep the lower axis
        Q(0.5f, 0.5f, 0.5f, 0.5f),
    };
    std::mt19937 rng(9);
    for (int i = 0; i < 500; i++) cases.push_back(RandomUnit(rng));
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        const QKQuaternion &q = cases[i];
        QKMatrix m;
        QKMatrixIdentity(&m);
        QKQuaternionToMatrix(&q, &m);
        QKQuaternion back;
        QKQuaternionFromMatrix(&m, &back);
        ExpectSameRotation(back, q, 2e-6f);
        // The 9-float form is written transposed and read as written, so
        // the round trip through it gives the inverse turn.
        float m3[9];
        QKQuaternionToMatrix3(&q, m3);
        QKQuaternionFromMatrix3(m3, &back);
        ExpectSameRotation(back, Q(-q.x, -q.y, -q.z, q.w), 2e-6f);
    }
    // A half turn about Y takes the largest-diagonal branch with axis 1.
    QKMatrix halfY;
    QKMatrixSetRotationY(&halfY, kPi);
    QKQuaternion q;
    QKQuaternionFromMatrix(&halfY, &q);
    ExpectSameRotation(q, Q(0, 1, 0, 0), 1e-6f);
}

// Reference great-arc interpolation in double.
QKQuaternion RefSlerp(const QKQuaternion &a, QKQuaternion b, double t)
{
    double c = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
    if (c < 0) {
        b = Q(-b.x, -b.y, -b.z, -b.w);
        c = -c;
    }
    double th = std::acos(std::min(c, 1.0)), ka = std::sin((1 - t) * th) / std::sin(th), kb = std::sin(t * th) / std::sin(th);
    return Q(float(ka * a.x + kb * b.x), float(ka * a.y + kb * b.y), float(ka * a.z + kb * b.z), float(ka * a.w + kb * b.w));
}

QKQuaternion Linear(const QKQuaternion &a, const QKQuaternion &b, float t)
{
    return Q((1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z, (1 - t) * a.w + t * b.w);
}

// Two unit quaternions whose dot product is c: turns about Z by 0 and 2 acos(c).
void PairWithDot(double c, QKQuaternion *a, QKQuaternion *b)
{
    *a = Q(0, 0, 0, 1);
    double h = std::acos(c);
    *b = Q(0, 0, float(std::sin(h)), float(std::cos(h)));
}

TEST(QKQuaternion, Slerp)
{
    std::mt19937 rng(13);
    QKQuaternion out;
    for (int i = 0; i < 200; i++) {
        SCOPED_TRACE(i);
        QKQuaternion a = RandomUnit(rng), b = RandomUnit(rng);
        float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        float s = dot < 0 ? -1.0f : 1.0f;
        QKQuaternionSlerp(&a, &b, &out, 0.0f);
        ExpectQuatNear(out, a, 1e-6f);
        QKQuaternionSlerp(&a, &b, &out, 1.0f);
        ExpectQuatNear(out, Q(s * b.x, s * b.y, s * b.z, s * b.w), 1e-5f);
        QKQuaternionSlerp(&a, &b, &out, 0.3f);
        ExpectQuatNear(out, RefSlerp(a, b, 0.3), 1e-5f);
        // a with -a is a for every t.
        QKQuaternion na = Q(-a.x, -a.y, -a.z, -a.w);
        QKQuaternionSlerp(&a, &na, &out, 0.6f);
        ExpectQuatNear(out, a, 1e-6f);
    }

    // Nearly parallel (1 - c at most 0.0001): a linear blend, which differs
    // measurably from the arc even there.
    QKQuaternion a, b;
    PairWithDot(0.99995, &a, &b);
    QKQuaternionSlerp(&a, &b, &out, 0.5f);
    QKQuaternion lin = Linear(a, b, 0.5f);
    ExpectQuatNear(out, lin, 1e-7f);
    EXPECT_GT(std::fabs(RefSlerp(a, b, 0.5).w - lin.w), 5e-7f);
    // Past the threshold: the arc.
    PairWithDot(0.9998, &a, &b);
    QKQuaternionSlerp(&a, &b, &out, 0.5f);
    ExpectQuatNear(out, RefSlerp(a, b, 0.5), 5e-7f);
    EXPECT_GT(std::fabs(out.w - Linear(a, b, 0.5f).w), 1e-6f);
}

}  // namespace
