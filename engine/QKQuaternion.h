// Unit quaternions for orientations that are interpolated or integrated.
// None of the functions normalises its result.
#pragma once

#include "engine/QKMath.h"

// A turn by angle a about the unit axis k: (x, y, z) = k sin(a/2), w = cos(a/2).
struct QKQuaternion {
    float x, y, z, w;
};

void QKQuaternionFromAxisAngle(const QKVector *axis, QKQuaternion *out, float angle);
// Writes the rotation part of m only; its translation row and column 3 stay.
// The matrix is the axis-angle matrix of QKVectorRotateAxis.
void QKQuaternionToMatrix(const QKQuaternion *q, QKMatrix *m);
// The same rotation as nine floats, transposed: float 3i+j is m[j][i].
void QKQuaternionToMatrix3(const QKQuaternion *q, float m[9]);
void QKQuaternionFromMatrix(const QKMatrix *m, QKQuaternion *out);
// Reads float 3i+j as element (i, j).
void QKQuaternionFromMatrix3(const float m[9], QKQuaternion *out);
// Along the great arc from a (t = 0) to b (t = 1), the shorter way; a linear
// blend when the two are nearly equal.
void QKQuaternionSlerp(const QKQuaternion *a, const QKQuaternion *b, QKQuaternion *out, float t);
