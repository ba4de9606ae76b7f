/*
 * Implements the vector, matrix, plane, box, segment and scalar routines as free functions that
 * work on caller-owned records and keep no state of their own. Integer points go through the same
 * float kernels as float points (Transform3 and Unrotate3), and only the store step differs:
 * StoreF sets w to 1, StoreI rounds. Those kernels, and most of the matrix and box builders,
 * finish their result in a local before writing it out, which is what lets the in-place forms pass
 * one pointer as both input and output. Frame builders rely on QKVectorNormalise and
 * QKVectorCross, so the fallback axis for a zero vector also shapes their results. Box transforms
 * reduce to moving corners and growing bounds around them.
 */
#include "engine/QKMath.h"

#include "platform/crt/crt_rand.h"

#include <cmath>
#include <cstring>

// Signed overflow is undefined in C++, while unsigned arithmetic wraps modulo 2^32. Doing the sum
// in uint32_t and converting back gives the wrapping that the integer vectors promise.
static inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
static inline int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
static inline int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// Writes columns 0 to 2 only. Callers must clear or set column 3 themselves, or old values stay
// there.
static inline void SetRow(QKMatrix *m, int r, const QKVector *v)
{
    m->m[r][0] = v->x;
    m->m[r][1] = v->y;
    m->m[r][2] = v->z;
}

// Returns a copy, so a caller can overwrite the matrix row while still working from the old value.
static inline QKVector GetRow(const QKMatrix *m, int r)
{
    return QKVector{m->m[r][0], m->m[r][1], m->m[r][2], m->m[r][3]};
}

// ---------------------------------------------------------------- vectors

void QKVectorAddTo(const QKVector *a, QKVector *b)
{
    b->x += a->x;
    b->y += a->y;
    b->z += a->z;
}

// out->w is left as it was, here and in the other component-wise vector operations, so a fresh
// local has no defined w until something sets it.
QKVector *QKVectorAdd(const QKVector *a, const QKVector *b, QKVector *out)
{
    out->x = a->x + b->x;
    out->y = a->y + b->y;
    out->z = a->z + b->z;
    return out;
}

// The operand order matters: b is the subtrahend and also receives the result. With a = 5 and b =
// 3 on an axis, b becomes 2.
void QKVectorSubFrom(const QKVector *a, QKVector *b)
{
    b->x = a->x - b->x;
    b->y = a->y - b->y;
    b->z = a->z - b->z;
}

void QKVectorScaleBy(QKVector *v, float s)
{
    v->x *= s;
    v->y *= s;
    v->z *= s;
}

void QKVectorScale(const QKVector *v, QKVector *out, float s)
{
    out->x = v->x * s;
    out->y = v->y * s;
    out->z = v->z * s;
}

void QKVectorMulBy(const QKVector *a, QKVector *b)
{
    b->x *= a->x;
    b->y *= a->y;
    b->z *= a->z;
}

QKVector *QKVectorMul(const QKVector *a, const QKVector *b, QKVector *out)
{
    out->x = a->x * b->x;
    out->y = a->y * b->y;
    out->z = a->z * b->z;
    return out;
}


void QKVectorRotateZ(QKVector *v, float angle)
{
    float c = cosf(angle), s = sinf(angle);
    // Both new components are worked out before either is stored, since each formula needs the old
    // x and the old y.
    float x = v->x * c - v->y * s;
    float y = v->x * s + v->y * c;
    v->x = x;
    v->y = y;
    v->w = 1.0f;
}

void QKVectorRotateX(QKVector *v, float angle)
{
    float c = cosf(angle), s = sinf(angle);
    float y = v->y * c - v->z * s;
    float z = v->y * s + v->z * c;
    v->y = y;
    v->z = z;
    v->w = 1.0f;
}

void QKVectorRotateY(QKVector *v, float angle)
{
    float c = cosf(angle), s = sinf(angle);
    float x = v->x * c + v->z * s;
    float z = v->z * c - v->x * s;
    v->x = x;
    v->z = z;
    v->w = 1.0f;
}

// Builds the rotation as a matrix and applies it with QKMatrixRotateVector, which also sets w to
// 1. The axis must have unit length, because the x*x*k style terms assume it.
void QKVectorRotateAxis(QKVector *v, const QKVector *axis, float angle)
{
    float c = cosf(angle), s = sinf(angle), k = 1.0f - c;
    float x = axis->x, y = axis->y, z = axis->z;
    QKMatrix r;
    std::memset(&r, 0, sizeof(r));
    r.m[0][0] = c + x * x * k;
    r.m[1][1] = c + y * y * k;
    r.m[2][2] = c + z * z * k;
    // The signs of the s terms fix the turning sense under row vectors. For axis (0, 0, 1) and a
    // quarter turn, row 0 is (0, -1, 0), so (1, 0, 0) goes to (0, -1, 0), where QKVectorRotateZ
    // would give (0, 1, 0).
    r.m[0][1] = x * y * k - z * s;
    r.m[1][0] = x * y * k + z * s;
    r.m[0][2] = x * z * k + y * s;
    r.m[2][0] = x * z * k - y * s;
    r.m[1][2] = y * z * k - x * s;
    r.m[2][1] = y * z * k + x * s;
    r.m[3][3] = 1.0f;
    QKMatrixRotateVector(&r, v);
}

// t is not clamped, so values outside 0..1 extrapolate beyond a or b.
QKVector *QKVectorLerp(const QKVector *a, const QKVector *b, float t, QKVector *out)
{
    out->x = a->x + (b->x - a->x) * t;
    out->y = a->y + (b->y - a->y) * t;
    out->z = a->z + (b->z - a->z) * t;
    return out;
}

void QKIVectorAddTo(const QKIVector *a, QKIVector *b)
{
    b->x = WrapAdd(b->x, a->x);
    b->y = WrapAdd(b->y, a->y);
    b->z = WrapAdd(b->z, a->z);
}

QKIVector *QKIVectorAdd(const QKIVector *a, const QKIVector *b, QKIVector *out)
{
    out->x = WrapAdd(a->x, b->x);
    out->y = WrapAdd(a->y, b->y);
    out->z = WrapAdd(a->z, b->z);
    return out;
}

void QKIVectorSubFrom(const QKIVector *a, QKIVector *b)
{
    b->x = WrapSub(a->x, b->x);
    b->y = WrapSub(a->y, b->y);
    b->z = WrapSub(a->z, b->z);
}

QKIVector *QKIVectorSub(const QKIVector *a, const QKIVector *b, QKIVector *out)
{
    out->x = WrapSub(a->x, b->x);
    out->y = WrapSub(a->y, b->y);
    out->z = WrapSub(a->z, b->z);
    return out;
}

// Sharing v as input and output works because each component of the result depends on that same
// component alone.
void QKIVectorScaleBy(QKIVector *v, float s) { QKIVectorScale(v, v, s); }

void QKIVectorScale(const QKIVector *v, QKIVector *out, float s)
{
    // The product is formed in float, so components beyond 2^24 in size may lose low bits before
    // scaling. Truncation drops the fraction on both sides of zero: -7 * 0.5 = -3.5 is stored as
    // -3.
    out->x = QKTruncToInt(float(v->x) * s);
    out->y = QKTruncToInt(float(v->y) * s);
    out->z = QKTruncToInt(float(v->z) * s);
}

// Products and sums all wrap, so the result is the true dot product modulo 2^32 and is meaningful
// only while the true value fits in 32 bits.
int32_t QKIVectorDot(const QKIVector *a, const QKIVector *b)
{
    return WrapAdd(WrapAdd(WrapMul(a->x, b->x), WrapMul(a->y, b->y)), WrapMul(a->z, b->z));
}

// ---------------------------------------------------------------- matrices

void QKMatrixCopy(const QKMatrix *src, QKMatrix *dst) { *dst = *src; }

void QKMatrixIdentity(QKMatrix *m)
{
    std::memset(m, 0, sizeof(*m));
    m->m[0][0] = m->m[1][1] = m->m[2][2] = m->m[3][3] = 1.0f;
}

int QKMatrixSetIdentity(QKMatrix *m)
{
    QKMatrixIdentity(m);
    return 0;
}

int QKMatrixOrthonormalise(QKMatrix *m)
{
    // Row 2 is trusted for direction and row 1 only as a hint for the plane of Y. The old row 0 is
    // not read at all; X is rebuilt from the other two.
    QKVector z = GetRow(m, 2), y = GetRow(m, 1), x;
    QKVectorNormalise(&z);
    QKVectorCross(&y, &z, &x);
    QKVectorNormalise(&x);
    // Y needs no normalising of its own: z and x are unit vectors at right angles, so their cross
    // product already has length 1.
    QKVectorCross(&z, &x, &y);
    SetRow(m, 0, &x);
    SetRow(m, 1, &y);
    SetRow(m, 2, &z);
    // SetRow does not touch column 3, so it is cleared here. Row 3, including its last element,
    // stays as it was.
    m->m[0][3] = m->m[1][3] = m->m[2][3] = 0.0f;
    return 0;
}

void QKMatrixInvertRigid(const QKMatrix *src, QKMatrix *dst)
{
    // The inverse is assembled in a local because src and dst may be the same matrix, as in
    // QKMatrixInvertRigidInPlace, and the transpose would otherwise read elements already
    // overwritten.
    QKMatrix r;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) r.m[i][j] = src->m[j][i];
        r.m[i][3] = 0.0f;
    }
    const float *t = src->m[3];
    // Each element is minus the dot of the translation with one source axis. This undoes the
    // transform only if the axes are orthonormal; any scale in src would not be inverted. With an
    // identity rotation and translation (5, 0, 0), the result is (-5, 0, 0).
    for (int i = 0; i < 3; i++) r.m[3][i] = -(t[0] * src->m[i][0] + t[1] * src->m[i][1] + t[2] * src->m[i][2]);
    r.m[3][3] = 1.0f;
    *dst = r;
}

int QKMatrixInvertRigidInPlace(QKMatrix *m)
{
    QKMatrixInvertRigid(m, m);
    return 0;
}

// Rows p and q := c p + s q and c q - s p, all four columns.
static void TurnRows(QKMatrix *m, int p, int q, float angle)
{
    float c = cosf(angle), s = sinf(angle);
    for (int j = 0; j < 4; j++) {
        // Both old elements are saved first, since each new one mixes the two. Row 3 is never
        // passed as p or q, so a turn leaves the frame's position unchanged.
        float a = m->m[p][j], b = m->m[q][j];
        m->m[p][j] = c * a + s * b;
        m->m[q][j] = c * b - s * a;
    }
}

void QKMatrixRotateZ(QKMatrix *m, float angle) { TurnRows(m, 0, 1, angle); }
void QKMatrixRotateX(QKMatrix *m, float angle) { TurnRows(m, 1, 2, angle); }
// The rows are given as 2, 0 rather than 0, 2 so that a positive angle turns +Z toward +X;
// swapping them would reverse the turn.
void QKMatrixRotateY(QKMatrix *m, float angle) { TurnRows(m, 2, 0, angle); }

// Identity with the 2x2 block of rows and columns p, q set to (c s; -s c).
static void SetTurn(QKMatrix *m, int p, int q, float angle)
{
    // For p = 0 and q = 1, row 0 becomes (c, s, 0), so (1, 0, 0) turns toward +Y, the same sense
    // as QKVectorRotateZ.
    float c = cosf(angle), s = sinf(angle);
    QKMatrixIdentity(m);
    m->m[p][p] = c;
    m->m[p][q] = s;
    m->m[q][p] = -s;
    m->m[q][q] = c;
}

int QKMatrixSetRotationZ(QKMatrix *m, float angle)
{
    SetTurn(m, 0, 1, angle);
    return 0;
}

int QKMatrixSetRotationX(QKMatrix *m, float angle)
{
    SetTurn(m, 1, 2, angle);
    return 0;
}

void QKMatrixSetRotationY(QKMatrix *m, float angle) { SetTurn(m, 2, 0, angle); }

float *QKMatrixFromDirection(QKMatrix *out, QKVector *dir)
{
    QKVectorNormalise(dir);
    const QKVector up = {0.0f, 1.0f, 0.0f, 0.0f};
    QKVector x, y;
    // up x dir works out as (dir.z, 0, -dir.x), which is why the X row has no vertical part. When
    // dir points straight up or down this is zero, and QKVectorNormalise replaces it with (1, 0,
    // 0), still at right angles to dir.
    QKVectorCross(&up, dir, &x);
    QKVectorNormalise(&x);
    QKVectorCross(dir, &x, &y);
    // Clears the translation row and also column 3 of the first three rows, which SetRow leaves
    // alone.
    std::memset(out, 0, sizeof(*out));
    SetRow(out, 0, &x);
    SetRow(out, 1, &y);
    SetRow(out, 2, dir);
    out->m[3][3] = 1.0f;
    return out->m[2];
}

// p x (rotation part), plus the translation row when withTranslation.
static inline void Transform3(const QKMatrix *m, float x, float y, float z, bool withTranslation, float r[3])
{
    for (int j = 0; j < 3; j++) {
        // The sum runs down column j because points are rows; Unrotate3 runs along rows instead,
        // which is the same as using the transpose.
        float v = x * m->m[0][j] + y * m->m[1][j] + z * m->m[2][j];
        r[j] = withTranslation ? v + m->m[3][j] : v;
    }
}

// p x (transposed rotation part): the dot of p with each rotation row.
static inline void Unrotate3(const QKMatrix *m, float x, float y, float z, float r[3])
{
    for (int i = 0; i < 3; i++) r[i] = x * m->m[i][0] + y * m->m[i][1] + z * m->m[i][2];
}

static inline void StoreF(QKVector *out, const float r[3])
{
    out->x = r[0];
    out->y = r[1];
    out->z = r[2];
    out->w = 1.0f;
}

static inline void StoreI(QKIVector *out, const float r[3])
{
    // The fourth word of the output is not written. A result outside the 32-bit range or not a
    // number becomes INT32_MIN through QKRoundToInt.
    out->x = QKRoundToInt(r[0]);
    out->y = QKRoundToInt(r[1]);
    out->z = QKRoundToInt(r[2]);
}

// The same pointer can serve as source and destination because the To form fills a local array
// before storing. The other in-place transforms depend on this too.
void QKMatrixTransformPoint(const QKMatrix *m, QKVector *p) { QKMatrixTransformPointTo(m, p, p); }

QKVector *QKMatrixTransformPointTo(const QKMatrix *m, const QKVector *p, QKVector *out)
{
    float r[3];
    Transform3(m, p->x, p->y, p->z, true, r);
    StoreF(out, r);
    return out;
}

void QKMatrixTransformIPoint(const QKMatrix *m, QKIVector *ip) { QKMatrixTransformIPointTo(m, ip, ip); }

void QKMatrixTransformIPointTo(const QKMatrix *m, const QKIVector *ip, QKIVector *iout)
{
    float r[3];
    // Integer coordinates pass through float, which holds every integer exactly only up to 2^24,
    // so larger positions can already be off by some units before the rounding in StoreI.
    Transform3(m, float(ip->x), float(ip->y), float(ip->z), true, r);
    StoreI(iout, r);
}

void QKMatrixRotateVector(const QKMatrix *m, QKVector *v) { QKMatrixRotateVectorTo(m, v, v); }

QKVector *QKMatrixRotateVectorTo(const QKMatrix *m, const QKVector *v, QKVector *out)
{
    float r[3];
    Transform3(m, v->x, v->y, v->z, false, r);
    StoreF(out, r);
    return out;
}

void QKMatrixRotateIVector(const QKMatrix *m, QKIVector *iv) { QKMatrixRotateIVectorTo(m, iv, iv); }

void QKMatrixRotateIVectorTo(const QKMatrix *m, const QKIVector *iv, QKIVector *iout)
{
    float r[3];
    Transform3(m, float(iv->x), float(iv->y), float(iv->z), false, r);
    StoreI(iout, r);
}

void QKMatrixUnrotateVector(const QKMatrix *m, QKVector *v)
{
    float r[3];
    Unrotate3(m, v->x, v->y, v->z, r);
    StoreF(v, r);
}

void QKMatrixUnrotateVectorTo(const QKMatrix *m, const QKVector *v, QKVector *out)
{
    float r[3];
    Unrotate3(m, v->x, v->y, v->z, r);
    // Stored by hand because StoreF would also overwrite w.
    out->x = r[0];
    out->y = r[1];
    out->z = r[2];
}

void QKMatrixUnrotateIVector(const QKMatrix *m, QKIVector *iv) { QKMatrixUnrotateIVectorTo(m, iv, iv); }

void QKMatrixUnrotateIVectorTo(const QKMatrix *m, const QKIVector *iv, QKIVector *iout)
{
    float r[3];
    Unrotate3(m, float(iv->x), float(iv->y), float(iv->z), r);
    StoreI(iout, r);
}

void QKMatrixMultiply(const QKMatrix *a, const QKMatrix *b, QKMatrix *out)
{
    // Built in a local so that the in-place forms below can share it.
    QKMatrix r;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r.m[i][j] = b->m[i][0] * a->m[0][j] + b->m[i][1] * a->m[1][j] + b->m[i][2] * a->m[2][j] +
                        b->m[i][3] * a->m[3][j];
    *out = r;
}

// QKMatrixMultiply takes its factors in the reverse of the product order, so passing (a, b) yields
// b x a and passing (b, a) below yields a x b.
void QKMatrixPreMultiply(QKMatrix *a, const QKMatrix *b) { QKMatrixMultiply(a, b, a); }

void QKMatrixPostMultiply(QKMatrix *a, const QKMatrix *b) { QKMatrixMultiply(b, a, a); }

QKMatrix *QKMatrixMultiplyTransposed(const QKMatrix *a, const QKMatrix *b, QKMatrix *out)
{
    QKMatrix r;
    // The product is completed in r before out is written, so out may be the same matrix as a or
    // b.
    QKMatrixMultiply(b, a, &r);  // a x b
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) out->m[i][j] = r.m[j][i];
    return out;
}

// Gives the same result as multiplying b by the rigid inverse of a, but without building that
// inverse. Both rotation and translation go through the transpose of a's axes, so a must not carry
// any scale.
void QKMatrixRelative(const QKMatrix *a, const QKMatrix *b, QKMatrix *out)
{
    QKMatrix r;
    // Rotation: b x transpose(a), each element a row of b dotted with a row of a.
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            r.m[i][j] = b->m[i][0] * a->m[j][0] + b->m[i][1] * a->m[j][1] + b->m[i][2] * a->m[j][2];
        r.m[i][3] = 0.0f;
    }
    float t[3];
    // The offset between the two origins is taken first and then turned into a's axes. With a at
    // (10, 0, 0), unrotated, and b at (12, 0, 0), the translation is (2, 0, 0).
    Unrotate3(a, b->m[3][0] - a->m[3][0], b->m[3][1] - a->m[3][1], b->m[3][2] - a->m[3][2], t);
    r.m[3][0] = t[0];
    r.m[3][1] = t[1];
    r.m[3][2] = t[2];
    r.m[3][3] = 1.0f;
    *out = r;
}

// ---------------------------------------------------------------- planes

void QKPlaneFromPoints(const QKVector points[3], QKPlane *plane)
{
    QKVector e1, e2, n;
    QKVectorSub(&points[1], &points[0], &e1);
    QKVectorSub(&points[2], &points[0], &e2);
    // Edges are brought to unit length before the cross product so that very long ones, such as
    // the swept edges of a wedge, do not make its terms huge. Only their directions matter for the
    // normal.
    QKVectorNormalise(&e1);
    QKVectorNormalise(&e2);
    QKVectorCross(&e1, &e2, &n);
    // The cross of two unit edges is shorter than 1 unless they are at right angles, so it is
    // normalised again. Corner order sets the facing: (0,0,0), (1,0,0), (0,1,0) gives normal (0,
    // 0, 1). Corners in a line give a zero cross, which turns into (1, 0, 0).
    QKVectorNormalise(&n);
    plane->nx = n.x;
    plane->ny = n.y;
    plane->nz = n.z;
    plane->d = QKVectorDot(&n, &points[0]);
}

float QKPlaneDistance(const QKPlane *plane, const QKVector *p)
{
    return plane->nx * p->x + plane->ny * p->y + plane->nz * p->z - plane->d;
}

int QKPlaneIntersectRay(const QKPlane *plane, const QKRay *ray, QKVector *point, float *t)
{
    const QKVector *o = &ray->origin, *d = &ray->dir;
    float denom = plane->nx * d->x + plane->ny * d->y + plane->nz * d->z;
    // Only an exactly zero denominator counts as parallel, and point and t are then left
    // unwritten. A nearly parallel ray passes and can yield a very large k.
    if (denom == 0.0f) return 0;
    // k is measured in lengths of dir, which need not be a unit vector. For the plane z = 5, an
    // origin at z = 1 and dir z = 2, k = (5 - 1) / 2 = 2.
    float k = (plane->d - (plane->nx * o->x + plane->ny * o->y + plane->nz * o->z)) / denom;
    point->x = o->x + k * d->x;
    point->y = o->y + k * d->y;
    point->z = o->z + k * d->z;
    *t = k;
    return 1;
}

void QKWedgeBuild(const QKVector *p0, const QKVector *p1, const QKVector *p2, const QKVector *dir,
                  QKWedge *wedge)
{
    wedge->p0 = *p0;
    wedge->p1 = *p1;
    wedge->p2 = *p2;
    wedge->dir = *dir;
    QKVector sweep, s0, s1;
    // The length only places a third corner for each side plane; the planes themselves are
    // unbounded, so the wedge has no far cap. dir must not be zero, or the swept corners coincide
    // with the originals.
    QKVectorScale(dir, &sweep, 10000.0f);
    sweep.w = 0.0f;
    s0 = *p0;
    QKVectorAddTo(&sweep, &s0);
    s1 = *p1;
    QKVectorAddTo(&sweep, &s1);
    const QKVector tri[4][3] = {
        {*p0, *p1, *p2},
        {*p0, s0, *p1},
        {*p0, *p2, s0},
        {*p1, s1, *p2},
    };
    // The corner orders in tri make the side planes face consistently with plane 0. If dir points
    // to the positive side of plane 0, points within the sweep are positive for all four planes;
    // if it points to the negative side, they are negative for all four.
    for (int i = 0; i < 4; i++) QKPlaneFromPoints(tri[i], &wedge->planes[i]);
}

uint32_t QKWedgeClassifyPoint(const QKWedge *wedge, const QKVector *p)
{
    uint32_t mask = 0;
    for (int i = 0; i < 4; i++) {
        const QKPlane *q = &wedge->planes[i];
        // A point exactly on a plane leaves its bit clear. Inside the sweep the mask is therefore
        // 15 or 0, depending on which side of plane 0 the direction leads to.
        if (q->nx * p->x + q->ny * p->y + q->nz * p->z > q->d) mask |= 1u << i;
    }
    return mask;
}

// ---------------------------------------------------------------- boxes

// Bounds are copied axis by axis: the fourth words of the output stay as
// they were.
template <typename Box>
static inline void CopyBounds(const Box *src, Box *dst)
{
    dst->min.x = src->min.x;
    dst->min.y = src->min.y;
    dst->min.z = src->min.z;
    dst->max.x = src->max.x;
    dst->max.y = src->max.y;
    dst->max.z = src->max.z;
}

void QKIBoxClear(QKIBox *box)
{
    // Minimum above maximum means the first point added replaces both bounds on each axis, and a
    // union with this box returns the other box unchanged.
    box->min.x = box->min.y = box->min.z = QKIBOX_EMPTY_MIN;
    box->max.x = box->max.y = box->max.z = QKIBOX_EMPTY_MAX;
}

template <typename Box, typename Vec>
static inline void GrowToPoint(Box *box, const Vec *p)
{
    // Each bound has its own test, with no else: the first point put into a cleared box has to set
    // the minimum and the maximum alike.
    if (p->x < box->min.x) box->min.x = p->x;
    if (p->y < box->min.y) box->min.y = p->y;
    if (p->z < box->min.z) box->min.z = p->z;
    if (p->x > box->max.x) box->max.x = p->x;
    if (p->y > box->max.y) box->max.y = p->y;
    if (p->z > box->max.z) box->max.z = p->z;
}

void QKIBoxAddPoint(QKIBox *box, const QKIVector *p) { GrowToPoint(box, p); }

void QKBoxAddPoint(QKBox *box, const QKVector *p) { GrowToPoint(box, p); }

// Starts a float box for QKBoxAddPoint to extend. Whole vectors are copied, so w is taken over as
// well.
void QKBoxFromPoint(QKBox *box, const QKVector *p)
{
    box->min = *p;
    box->max = *p;
}

static inline void SpanAxis(int32_t p, int32_t q, int32_t *lo, int32_t *hi)
{
    *lo = p < q ? p : q;
    *hi = p < q ? q : p;
    // The difference is taken in 64 bits because it can exceed the 32-bit range. Equal inputs 5
    // and 5 give 5..7, and 5 and 6 give 5..8, so the strict containment test has at least one
    // integer it can accept on the axis.
    if (int64_t(*hi) - int64_t(*lo) < 2) *hi = WrapAdd(*hi, 2);
}

void QKIBoxFromPoints(QKIBox *box, const QKIVector *p, const QKIVector *q)
{
    SpanAxis(p->x, q->x, &box->min.x, &box->max.x);
    SpanAxis(p->y, q->y, &box->min.y, &box->max.y);
    SpanAxis(p->z, q->z, &box->min.z, &box->max.z);
}

void QKIBoxUnion(const QKIBox *a, QKIBox *b) { QKIBoxUnionTo(a, b, b); }

QKIBox *QKIBoxUnionTo(const QKIBox *a, const QKIBox *b, QKIBox *out)
{
    // The local result lets out be the same box as a or b, as QKIBoxUnion requires.
    QKIBox r = {};
    r.min.x = a->min.x < b->min.x ? a->min.x : b->min.x;
    r.min.y = a->min.y < b->min.y ? a->min.y : b->min.y;
    r.min.z = a->min.z < b->min.z ? a->min.z : b->min.z;
    r.max.x = a->max.x > b->max.x ? a->max.x : b->max.x;
    r.max.y = a->max.y > b->max.y ? a->max.y : b->max.y;
    r.max.z = a->max.z > b->max.z ? a->max.z : b->max.z;
    CopyBounds(&r, out);
    return out;
}

void QKIBoxToBox(const QKIBox *src, QKBox *dst)
{
    dst->min.x = float(src->min.x);
    dst->min.y = float(src->min.y);
    dst->min.z = float(src->min.z);
    dst->max.x = float(src->max.x);
    dst->max.y = float(src->max.y);
    dst->max.z = float(src->max.z);
}

void QKBoxToIBox(const QKBox *src, QKIBox *dst)
{
    // Rounding is to nearest, not outward, so the integer box can be slightly smaller than the
    // source: a maximum of 2.4 becomes 2, and 2.5 also becomes 2 because ties go to even.
    dst->min.x = QKRoundToInt(src->min.x);
    dst->min.y = QKRoundToInt(src->min.y);
    dst->min.z = QKRoundToInt(src->min.z);
    dst->max.x = QKRoundToInt(src->max.x);
    dst->max.y = QKRoundToInt(src->max.y);
    dst->max.z = QKRoundToInt(src->max.z);
}

template <typename Box>
static inline int OpenOverlap(const Box *a, const Box *b)
{
    // Boxes overlap only if their ranges cross on all three axes, so one separated axis is enough
    // for 0. A box fresh from QKIBoxClear overlaps nothing.
    return a->min.x < b->max.x && a->max.x > b->min.x && a->min.y < b->max.y && a->max.y > b->min.y &&
           a->min.z < b->max.z && a->max.z > b->min.z;
}

int QKIBoxOverlap(const QKIBox *a, const QKIBox *b) { return OpenOverlap(a, b); }

int QKBoxOverlap(const QKBox *a, const QKBox *b) { return OpenOverlap(a, b); }

template <typename Box, typename Vec>
static inline int OpenContains(const Box *box, const Vec *p)
{
    return box->min.x < p->x && p->x < box->max.x && box->min.y < p->y && p->y < box->max.y &&
           box->min.z < p->z && p->z < box->max.z;
}

int QKIBoxContainsPoint(const QKIBox *box, const QKIVector *p) { return OpenContains(box, p); }

int QKBoxContainsPoint(const QKBox *box, const QKVector *p) { return OpenContains(box, p); }

void QKBoxTransform(const QKBox *box, const QKMatrix *m, QKBox *out)
{
    QKBox r = {};
    for (int k = 0; k < 8; k++) {
        // The bits of k choose the corner: bit 0 for x, bit 1 for y, bit 2 for z, with a set bit
        // taking the maximum. k = 5 is (max x, min y, max z).
        QKVector c = {k & 1 ? box->max.x : box->min.x, k & 2 ? box->max.y : box->min.y,
                      k & 4 ? box->max.z : box->min.z, 1.0f};
        QKMatrixTransformPoint(m, &c);
        // The first corner must replace the zeroed r instead of growing it; otherwise the origin
        // would always be part of the bounds.
        if (k == 0)
            QKBoxFromPoint(&r, &c);
        else
            QKBoxAddPoint(&r, &c);
    }
    CopyBounds(&r, out);
}

// Starts the bounds at the first corner; later corners extend them.
static inline void ExtendIBox(QKIBox *r, const QKIVector *c, bool first)
{
    if (first) {
        r->min.x = r->max.x = c->x;
        r->min.y = r->max.y = c->y;
        r->min.z = r->max.z = c->z;
        return;
    }
    GrowToPoint(r, c);
}

void QKIBoxTransformForward(const QKIBox *box, const QKMatrix *m, QKIBox *out)
{
    QKIBox r = {};
    for (int k = 0; k < 8; k++) {
        QKIVector c = {k & 1 ? box->max.x : box->min.x, k & 2 ? box->max.y : box->min.y,
                       k & 4 ? box->max.z : box->min.z, 0};
        // Each corner is rounded separately before it enters the bounds, so an edge can lie up to
        // about half a unit inside the exact one.
        QKMatrixTransformIPoint(m, &c);
        ExtendIBox(&r, &c, k == 0);
    }
    CopyBounds(&r, out);
}

void QKIBoxTransform(const QKIBox *box, const QKMatrix *m, QKIBox *out)
{
    // Rotate the half-size corners of the box about its centre, then move the
    // bounds by the centre expressed in m's frame.
    QKIVector s, h;
    QKIVectorSub(&box->max, &box->min, &s);
    // Half the size, rounded up, so that an odd size is still covered. A side of 0..5 has s = 5
    // and h = 3; with no rotation or translation the final bounds are -1..5.
    h.x = WrapAdd(s.x, 1) >> 1;
    h.y = WrapAdd(s.y, 1) >> 1;
    h.z = WrapAdd(s.z, 1) >> 1;
    QKIBox r = {};
    for (int k = 0; k < 8; k += 2) {
        // Stepping k by 2 visits just the four corners on the low y face. Their negations below
        // stand in for the opposite corners, which halves the number of rotations.
        QKIVector c = {WrapSub(k & 2 ? s.x : 0, h.x), -h.y, WrapSub(k & 4 ? s.z : 0, h.z), 0};
        QKMatrixUnrotateIVector(m, &c);
        ExtendIBox(&r, &c, k == 0);
        QKIVector n = {WrapSub(0, c.x), WrapSub(0, c.y), WrapSub(0, c.z), 0};
        ExtendIBox(&r, &n, false);
    }
    // max - h is the centre used for the half-size corners. m's translation is rounded and
    // subtracted before unrotating, following the inverse of a rigid transform. This is the last
    // read of box, so out may be the same record.
    QKIVector q = {WrapSub(WrapSub(box->max.x, h.x), QKRoundToInt(m->m[3][0])),
                   WrapSub(WrapSub(box->max.y, h.y), QKRoundToInt(m->m[3][1])),
                   WrapSub(WrapSub(box->max.z, h.z), QKRoundToInt(m->m[3][2])), 0};
    QKMatrixUnrotateIVector(m, &q);
    QKIVectorAdd(&r.min, &q, &out->min);
    QKIVectorAdd(&r.max, &q, &out->max);
}

// ---------------------------------------------------------------- segments

int QKISegmentHitsSphere(const QKIVector *a, const QKIVector *b, const QKIVector *centre, int32_t r)
{
    // In double from the exact 64-bit differences: world-scale coordinates
    // overflow any integer form of the discriminant. With d = b - a and
    // e = a - centre, k1 k1 - 4 k2 k0 = 4 (r r |d|^2 - |d x e|^2) (Lagrange's
    // identity), which keeps the precision the expanded form cancels away.
    double dx = double(int64_t(b->x) - a->x), dy = double(int64_t(b->y) - a->y), dz = double(int64_t(b->z) - a->z);
    double ex = double(int64_t(a->x) - centre->x), ey = double(int64_t(a->y) - centre->y),
           ez = double(int64_t(a->z) - centre->z);
    double cx = dy * ez - dz * ey, cy = dz * ex - dx * ez, cz = dx * ey - dy * ex;
    // Squared in double because an int32_t square overflows once r passes 46340.
    double rr = double(r) * double(r);
    // Compares squared distances multiplied by |d|^2, which avoids a division. For a = (0,0,0), b
    // = (10,0,0), centre = (50,3,0) and r = 4, it is 1600 > 900, a hit although the centre lies
    // far past b. When a equals b both sides are 0 and the result is 0.
    return rr * (dx * dx + dy * dy + dz * dz) > cx * cx + cy * cy + cz * cz;
}

static uint32_t Outcode(const float p[3])
{
    uint32_t code = 0;
    for (int axis = 0; axis < 3; axis++) {
        // Each axis owns two bits, the even one for beyond +1 and the odd one for beyond -1. The
        // point (1.5, 0, -3) gives 1 + 32 = 33. A coordinate exactly on a face sets neither.
        if (p[axis] > 1.0f) code |= 1u << (2 * axis);
        if (p[axis] < -1.0f) code |= 2u << (2 * axis);
    }
    return code;
}

int QKSegmentHitsBox(const QKVector *a, const QKVector *b, const QKVector *e)
{
    // Scaled so that the box is -1..1. The coordinates stay unrounded: a
    // point 1.4 half extents out is outside the box.
    float pa[3] = {a->x / e->x, a->y / e->y, a->z / e->z};
    float pb[3] = {b->x / e->x, b->y / e->y, b->z / e->z};
    uint32_t ca = Outcode(pa), cb = Outcode(pb);
    // A shared bit means both ends lie beyond the same face, so the segment cannot reach the box.
    if (ca & cb) return 0;
    // A zero code means that end is inside the box or on its surface.
    if (ca == 0 || cb == 0) return 1;
    // These are the faces whose planes the segment crosses. For each such bit one end is beyond
    // the face and the other is not, so the division for t below never has a zero divisor.
    uint32_t split = ca ^ cb;
    for (int bit = 5; bit >= 0; bit--) {
        if (!(split & (1u << bit))) continue;
        int axis = bit >> 1;
        float face = (bit & 1) ? -1.0f : 1.0f;
        float t = (face - pa[axis]) / (pb[axis] - pa[axis]);
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        // Finds where the segment meets the face plane and checks the other two axes there. From x
        // = -3 to x = 3 with y = z = 0, bit 1 gives face = -1 and t = 2 / 6, and cu and cv are 0,
        // so it hits.
        float cu = pa[u] + t * (pb[u] - pa[u]);
        float cv = pa[v] + t * (pb[v] - pa[v]);
        if (cu >= -1.0f && cu <= 1.0f && cv >= -1.0f && cv <= 1.0f) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- scalars

float QKAngleFromXY(float x, float y)
{
    // One eighth of a full turn. Each branch starts from a multiple of it and adds or subtracts
    // the smaller coordinate over the larger, a ratio within 0..1, in place of an arctangent.
    const float q = 0.7853982f;
    // The origin has to leave early, as the branches below would divide zero by zero.
    if (x == 0.0f && y == 0.0f) return 0.0f;
    if (x >= 0.0f) {
        // For (1, 2), the second form gives (2 - 0.5) * q, about 1.178, where the true angle is
        // about 1.107.
        if (y >= 0.0f) return x > y ? (y / x) * q : (2.0f - x / y) * q;
        return x <= -y ? (6.0f + x / -y) * q : (8.0f - -y / x) * q;
    }
    if (y >= 0.0f) return -x <= y ? (2.0f + -x / y) * q : (4.0f - y / -x) * q;
    return -x > -y ? (4.0f + -y / -x) * q : (6.0f - -x / -y) * q;
}

float QKLerp(float a, float b, float t) { return a + (b - a) * t; }

float QKInverseLerp(float a, float b, float x)
{
    // Avoids dividing by zero for an empty range. A descending range works as well: a = 10, b = 0,
    // x = 2.5 gives -7.5 / -10 = 0.75.
    if (a == b) return 0.0f;
    return (x - a) / (b - a);
}

float QKInverseLerpClamped(float a, float b, float x)
{
    float t = QKInverseLerp(a, b, x);
    // Written as a negated test so that a value that is not a number, for which every ordered
    // comparison is false, also returns 0.
    if (!(t > 0.0f)) return 0.0f;
    if (t >= 1.0f) return 1.0f;
    return t;
}

float QKEaseInOut(float t)
{
    // Two parabolas that meet at 0.5 with equal value and slope: 0.25 gives 0.125 and 0.75 gives
    // 0.875. t is not clamped, and t = 2 would give -1, so callers must keep it within 0..1.
    if (t < 0.5f) return 2.0f * t * t;
    return 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
}

// The factor is 1/32767, so the largest masked value maps to 1. Code that scales the result to an
// array index has to allow for that upper end.
float QKRandomUnit() { return float(CrtRand() & 0x7fff) * 3.0518509e-05f; }
