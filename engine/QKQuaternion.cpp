/*
 * Builds unit quaternions from axis-angle pairs and matrices, expands them back to matrices, and
 * blends two of them. Both matrix writers go through Rotation, and both readers copy into a local
 * 3x3 for FromRotation, so the sign convention lives in those two helpers and must change in both
 * together. Inputs are taken to be unit length or pure rotations.
 */
#include "engine/QKQuaternion.h"

#include <cmath>

void QKQuaternionFromAxisAngle(const QKVector *axis, QKQuaternion *out, float angle)
{
    float s = sinf(angle * 0.5f);
    out->x = axis->x * s;
    out->y = axis->y * s;
    out->z = axis->z * s;
    out->w = cosf(angle * 0.5f);
}

// The 3x3 rotation, r[i][j] = row i, column j.
static void Rotation(const QKQuaternion *q, float r[3][3])
{
    float x = q->x, y = q->y, z = q->z, w = q->w;
    r[0][0] = 1.0f - 2.0f * (y * y + z * z);
    r[0][1] = 2.0f * (x * y - z * w);
    r[0][2] = 2.0f * (x * z + y * w);
    r[1][0] = 2.0f * (x * y + z * w);
    r[1][1] = 1.0f - 2.0f * (x * x + z * z);
    r[1][2] = 2.0f * (y * z - x * w);
    r[2][0] = 2.0f * (x * z - y * w);
    r[2][1] = 2.0f * (y * z + x * w);
    r[2][2] = 1.0f - 2.0f * (x * x + y * y);
}

void QKQuaternionToMatrix(const QKQuaternion *q, QKMatrix *m)
{
    float r[3][3];
    Rotation(q, r);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m->m[i][j] = r[i][j];
}

void QKQuaternionToMatrix3(const QKQuaternion *q, float m[9])
{
    float r[3][3];
    Rotation(q, r);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[3 * i + j] = r[j][i];
}

// The trace of a rotation is 4*w*w - 1, so a positive one gives a w large enough to divide by. For
// the identity the trace is 3, s is 2 and w is 1. Otherwise the largest diagonal element picks the
// component solved first, which keeps the divisor away from zero.
static void FromRotation(const float m[3][3], QKQuaternion *out)
{
    float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0.0f) {
        float s = sqrtf(trace + 1.0f);
        out->w = 0.5f * s;
        s = 0.5f / s;
        out->x = (m[2][1] - m[1][2]) * s;
        out->y = (m[0][2] - m[2][0]) * s;
        out->z = (m[1][0] - m[0][1]) * s;
        return;
    }
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    int j = (i + 1) % 3, k = (j + 1) % 3;
    float c[3];
    // A half turn about z has diagonal (-1, -1, 1): i is 2, s is 2, z becomes 1 and w 0.
    float s = sqrtf(m[i][i] - (m[j][j] + m[k][k]) + 1.0f);
    c[i] = 0.5f * s;
    if (s != 0.0f) s = 0.5f / s;
    out->w = (m[k][j] - m[j][k]) * s;
    c[j] = (m[j][i] + m[i][j]) * s;
    c[k] = (m[k][i] + m[i][k]) * s;
    out->x = c[0];
    out->y = c[1];
    out->z = c[2];
}

void QKQuaternionFromMatrix(const QKMatrix *m, QKQuaternion *out)
{
    float r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = m->m[i][j];
    FromRotation(r, out);
}

void QKQuaternionFromMatrix3(const float m[9], QKQuaternion *out)
{
    float r[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i][j] = m[3 * i + j];
    FromRotation(r, out);
}

void QKQuaternionSlerp(const QKQuaternion *a, const QKQuaternion *b, QKQuaternion *out, float t)
{
    QKQuaternion e = *b;
    float c = a->x * e.x + a->y * e.y + a->z * e.z + a->w * e.w;
    // q and -q are the same rotation, so negating e picks the shorter arc.
    if (c < 0.0f) {
        e = QKQuaternion{-e.x, -e.y, -e.z, -e.w};
        c = -c;
    }
    float ka, kb;
    // sin(theta) nears zero here, so the division below would lose its accuracy.
    if (1.0f - c <= 0.0001f) {
        ka = 1.0f - t;
        kb = t;
    } else {
        float theta = acosf(c), st = sinf(theta);
        ka = sinf((1.0f - t) * theta) / st;
        kb = sinf(t * theta) / st;
    }
    out->x = ka * a->x + kb * e.x;
    out->y = ka * a->y + kb * e.y;
    out->z = ka * a->z + kb * e.z;
    out->w = ka * a->w + kb * e.w;
}
