// The engine's geometry library: float and integer 3-vectors, 4x4 matrices in
// the row-vector layout the device uses, planes, rays, wedges, float and
// integer boxes, segment tests, scalar interpolation and a unit random number.
//
// Points are row vectors: p' = p x M, so rows 0-2 of a matrix are the X, Y and
// Z axes of the frame it describes and row 3 is its translation. Products
// follow that order: QKMatrixMultiply(a, b, out) gives out = b x a (b applied
// first), and a child's world matrix is QKMatrixMultiply(parent, local, world).
//
// Integer results of matrix transforms are rounded to nearest with ties to
// even; integer vector scalings truncate toward zero. Integer vector
// arithmetic wraps at 32 bits. Unless a function says it works in place, an
// output record must not be one of its inputs.
#pragma once

#include <cmath>
#include <cstdint>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

struct QKVector {
    float x, y, z, w;
};

// The fourth word is never read; it keeps both vector kinds the same size.
struct QKIVector {
    int32_t x, y, z, pad;
};

struct QKMatrix {
    float m[4][4];  // m[row][column]
};

struct QKBox {
    QKVector min, max;
};

struct QKIBox {
    QKIVector min, max;
};

// A point p is on the plane when n.p = d; n.p - d is its signed distance.
struct QKPlane {
    float nx, ny, nz, d;
};

struct QKRay {
    QKVector dir, origin;
};

// A triangle swept along a direction: plane 0 through the corners, planes 1-3
// through the swept edges p0-p1, p2-p0 and p1-p2.
struct QKWedge {
    QKVector p0, p1, p2, dir;
    QKPlane planes[4];
};

// The empty integer box: every axis from INT32_MAX down to INT32_MIN.
#define QKIBOX_EMPTY_MIN 0x7fffffff
#define QKIBOX_EMPTY_MAX (-0x7fffffff - 1)

// lrintf in the current rounding mode, without the library call on x86-64
// (where lrintf is this one converting instruction); the collision and
// rigid-body steps round every point.
inline long QKRoundNearest(float f)
{
#if defined(__x86_64__)
    return _mm_cvtss_si64(_mm_set_ss(f));
#else
    return lrintf(f);
#endif
}

// Float to integer the way the processor's converting stores behave: round to
// nearest (ties to even) or truncate, and the integer-indefinite value
// INT32_MIN for anything outside the 32-bit range or not a number.
inline int32_t QKRoundToInt(float f)
{
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return int32_t(QKRoundNearest(f));
}

inline int32_t QKTruncToInt(float f)
{
    if (!(f > -2147483904.0f && f < 2147483648.0f)) return INT32_MIN;
    return int32_t(f);
}

// Vectors.
void QKVectorAddTo(const QKVector *a, QKVector *b);                                // b += a
QKVector *QKVectorAdd(const QKVector *a, const QKVector *b, QKVector *out);        // a + b
void QKVectorSubFrom(const QKVector *a, QKVector *b);                              // b = a - b
// a - b; this and the length, normalise, dot and cross are inline: the
// rigid-body and tyre steps call them for every point of every car.
inline QKVector *QKVectorSub(const QKVector *a, const QKVector *b, QKVector *out)
{
    out->x = a->x - b->x;
    out->y = a->y - b->y;
    out->z = a->z - b->z;
    return out;
}
void QKVectorScaleBy(QKVector *v, float s);
void QKVectorScale(const QKVector *v, QKVector *out, float s);
void QKVectorMulBy(const QKVector *a, QKVector *b);                                // per component
QKVector *QKVectorMul(const QKVector *a, const QKVector *b, QKVector *out);
inline float QKVectorLength(const QKVector *v) { return sqrtf(v->x * v->x + v->y * v->y + v->z * v->z); }
// Returns the length v had; a zero vector becomes (1, 0, 0) and 0 is returned.
inline float QKVectorNormalise(QKVector *v)
{
    float len = QKVectorLength(v);
    if (len == 0.0f) {
        v->x = 1.0f;
        v->y = 0.0f;
        v->z = 0.0f;
        return 0.0f;
    }
    v->x /= len;
    v->y /= len;
    v->z /= len;
    return len;
}
inline float QKVectorDot(const QKVector *a, const QKVector *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
inline void QKVectorCross(const QKVector *a, const QKVector *b, QKVector *out)
{
    float x = a->y * b->z - a->z * b->y;
    float y = a->z * b->x - a->x * b->z;
    float z = a->x * b->y - a->y * b->x;
    out->x = x;
    out->y = y;
    out->z = z;
}
// In place about one axis; a positive angle turns +X toward +Y (Z), +Y toward
// +Z (X), +Z toward +X (Y). w becomes 1.
void QKVectorRotateZ(QKVector *v, float angle);
void QKVectorRotateX(QKVector *v, float angle);
void QKVectorRotateY(QKVector *v, float angle);
// v := v x axis-angle matrix of a unit axis (the quaternion matrix of the
// same axis and angle); turns the opposite way to the single-axis rotations.
void QKVectorRotateAxis(QKVector *v, const QKVector *axis, float angle);
QKVector *QKVectorLerp(const QKVector *a, const QKVector *b, float t, QKVector *out);

void QKIVectorAddTo(const QKIVector *a, QKIVector *b);
QKIVector *QKIVectorAdd(const QKIVector *a, const QKIVector *b, QKIVector *out);
void QKIVectorSubFrom(const QKIVector *a, QKIVector *b);
QKIVector *QKIVectorSub(const QKIVector *a, const QKIVector *b, QKIVector *out);
void QKIVectorScaleBy(QKIVector *v, float s);                       // truncates
void QKIVectorScale(const QKIVector *v, QKIVector *out, float s);   // truncates
int32_t QKIVectorDot(const QKIVector *a, const QKIVector *b);

// Matrices.
void QKMatrixCopy(const QKMatrix *src, QKMatrix *dst);
void QKMatrixIdentity(QKMatrix *m);
int QKMatrixSetIdentity(QKMatrix *m);  // returns 0
// Z row normalised, X := normalise(Y x Z), Y := Z x X, translation kept.
int QKMatrixOrthonormalise(QKMatrix *m);  // returns 0
// Inverse of a rigid matrix: transposed rotation, translation -t x R^T.
void QKMatrixInvertRigid(const QKMatrix *src, QKMatrix *dst);
int QKMatrixInvertRigidInPlace(QKMatrix *m);  // returns 0
// m := R x m: a turn about the frame's own axis.
void QKMatrixRotateZ(QKMatrix *m, float angle);
void QKMatrixRotateX(QKMatrix *m, float angle);
void QKMatrixRotateY(QKMatrix *m, float angle);
int QKMatrixSetRotationZ(QKMatrix *m, float angle);  // returns 0
int QKMatrixSetRotationX(QKMatrix *m, float angle);  // returns 0
void QKMatrixSetRotationY(QKMatrix *m, float angle);
// Normalises dir in place; Z row := dir, X row horizontal, no translation.
// Returns out's row 2.
float *QKMatrixFromDirection(QKMatrix *out, QKVector *dir);
void QKMatrixTransformPoint(const QKMatrix *m, QKVector *p);
QKVector *QKMatrixTransformPointTo(const QKMatrix *m, const QKVector *p, QKVector *out);
void QKMatrixTransformIPoint(const QKMatrix *m, QKIVector *ip);
void QKMatrixTransformIPointTo(const QKMatrix *m, const QKIVector *ip, QKIVector *iout);
void QKMatrixRotateVector(const QKMatrix *m, QKVector *v);
QKVector *QKMatrixRotateVectorTo(const QKMatrix *m, const QKVector *v, QKVector *out);
void QKMatrixRotateIVector(const QKMatrix *m, QKIVector *iv);
void QKMatrixRotateIVectorTo(const QKMatrix *m, const QKIVector *iv, QKIVector *iout);
// Through the transposed rotation part: the inverse rotation of a rigid
// matrix. The To form writes x, y and z only.
void QKMatrixUnrotateVector(const QKMatrix *m, QKVector *v);
void QKMatrixUnrotateVectorTo(const QKMatrix *m, const QKVector *v, QKVector *out);
void QKMatrixUnrotateIVector(const QKMatrix *m, QKIVector *iv);
void QKMatrixUnrotateIVectorTo(const QKMatrix *m, const QKIVector *iv, QKIVector *iout);
void QKMatrixMultiply(const QKMatrix *a, const QKMatrix *b, QKMatrix *out);  // out = b x a
void QKMatrixPreMultiply(QKMatrix *a, const QKMatrix *b);                     // a = b x a
void QKMatrixPostMultiply(QKMatrix *a, const QKMatrix *b);                    // a = a x b
QKMatrix *QKMatrixMultiplyTransposed(const QKMatrix *a, const QKMatrix *b, QKMatrix *out);
// b expressed in the frame of the rigid matrix a.
void QKMatrixRelative(const QKMatrix *a, const QKMatrix *b, QKMatrix *out);

// Planes, rays and wedges.
void QKPlaneFromPoints(const QKVector points[3], QKPlane *plane);
float QKPlaneDistance(const QKPlane *plane, const QKVector *p);
// 0 when the ray is parallel to the plane; else 1 with the crossing point and
// its ray parameter (negative when behind the origin).
int QKPlaneIntersectRay(const QKPlane *plane, const QKRay *ray, QKVector *point, float *t);
void QKWedgeBuild(const QKVector *p0, const QKVector *p1, const QKVector *p2, const QKVector *dir,
                  QKWedge *wedge);
// Bit i set when the point is strictly on the positive side of plane i.
uint32_t QKWedgeClassifyPoint(const QKWedge *wedge, const QKVector *p);

// Boxes. Overlap and containment are strict: touching boxes do not overlap
// and a point on a face is outside.
void QKIBoxClear(QKIBox *box);
void QKIBoxAddPoint(QKIBox *box, const QKIVector *p);
void QKBoxAddPoint(QKBox *box, const QKVector *p);
void QKBoxFromPoint(QKBox *box, const QKVector *p);
// Bounds of p and q, each axis at least 2 units wide.
void QKIBoxFromPoints(QKIBox *box, const QKIVector *p, const QKIVector *q);
void QKIBoxUnion(const QKIBox *a, QKIBox *b);  // b grows to contain a
QKIBox *QKIBoxUnionTo(const QKIBox *a, const QKIBox *b, QKIBox *out);
void QKIBoxToBox(const QKIBox *src, QKBox *dst);
void QKBoxToIBox(const QKBox *src, QKIBox *dst);  // rounds to nearest
int QKIBoxOverlap(const QKIBox *a, const QKIBox *b);
int QKBoxOverlap(const QKBox *a, const QKBox *b);
int QKIBoxContainsPoint(const QKIBox *box, const QKIVector *p);
int QKBoxContainsPoint(const QKBox *box, const QKVector *p);
// Bounds of the eight corners transformed by m with translation.
void QKBoxTransform(const QKBox *box, const QKMatrix *m, QKBox *out);
void QKIBoxTransformForward(const QKIBox *box, const QKMatrix *m, QKIBox *out);
// Bounds of the box expressed in the frame of the rigid matrix m.
void QKIBoxTransform(const QKIBox *box, const QKMatrix *m, QKIBox *out);

// Segment tests and scalars.
// 1 when the infinite line through a and b passes closer than r to centre
// (a tangent line gives 0).
int QKISegmentHitsSphere(const QKIVector *a, const QKIVector *b, const QKIVector *centre, int32_t r);
// 1 when the segment a-b meets the box from -e to +e.
int QKSegmentHitsBox(const QKVector *a, const QKVector *b, const QKVector *e);
// Octant approximation of the angle of (x, y) in 0..2 pi, within about 0.07
// radians of the true angle; 0 at the origin.
float QKAngleFromXY(float x, float y);
float QKLerp(float a, float b, float t);
// (x - a) / (b - a); 0 when a = b.
float QKInverseLerp(float a, float b, float x);
// The same, held in 0..1 (0 when it is not a number).
float QKInverseLerpClamped(float a, float b, float x);
float QKEaseInOut(float t);
// 0 to 1 inclusive from the program's 15-bit generator.
float QKRandomUnit();
