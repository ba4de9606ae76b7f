/*
 * Builds, merges and tests bounding volumes made of a sphere, a box or both around one centre.
 * Point arrays of either number type go through one template, whose running extents outlive the
 * call so that a later call can continue them. Merging works on spheres and may end by recentring
 * the result on the frame's origin. The tests place the bound's centre with a matrix, try the
 * cheap sphere first and turn to the oriented box only when the sphere leaves the answer open. A
 * bound's flags say which of its parts hold values, and a test that lacks the part it needs
 * answers with the cautious result rather than a rejection.
 */
#include "engine/QK3D/QKBound.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKFrame.h"

#include <cmath>
#include <cstring>

// Added as unsigned because signed overflow is undefined in C++; a sum past the int32 range wraps
// round instead.
static inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
static inline int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

static inline float Component(const QKVector *v, int axis) { return axis == 0 ? v->x : axis == 1 ? v->y : v->z; }

static inline void SetComponent(QKVector *v, int axis, float f)
{
    if (axis == 0) v->x = f;
    else if (axis == 1) v->y = f;
    else v->z = f;
}

static inline int32_t IComponent(const QKIVector *v, int axis) { return axis == 0 ? v->x : axis == 1 ? v->y : v->z; }

static inline QKVector Vec(float x, float y, float z, float w = 1.0f) { return QKVector{x, y, z, w}; }

// The bound's centre placed by a matrix: its translation for a centred bound,
// the transformed centre otherwise; without a matrix the bare centre (the
// origin for a centred bound, whose centre fields are 0).
static QKVector CarriedCentre(const Bound *bound, const QKMatrix *m)
{
    if (!m) return Vec(bound->centre.x, bound->centre.y, bound->centre.z);
    if (bound->flags & QK_BOUND_CENTRED) return Vec(m->m[3][0], m->m[3][1], m->m[3][2]);
    QKVector out;
    QKMatrixTransformPointTo(m, &bound->centre, &out);
    return out;
}

// Rounds each component on its own and zeroes pad, so the integer tests below work on whole units.
static QKIVector RoundVector(const QKVector *v) { return QKIVector{QKRoundToInt(v->x), QKRoundToInt(v->y), QKRoundToInt(v->z), 0}; }

// ------------------------------------------------------------- from points

template <typename T>
struct RunningExtents {
    T min[3];
    T max[3];
    bool started;  // false: nothing to continue, the next series starts afresh
};

// Shared by all callers, one per number type. The calls that make up one continued bound must
// follow each other without another bound of the same type between them. QKBoundFromBox also goes
// through the float set, so it too replaces the extents of a float series in progress.
static RunningExtents<float> sRunning;
static RunningExtents<int32_t> sRunningInt;

template <typename T>
static void FromPoints(Bound *bound, const T *points, uint32_t stride, uint32_t count, uint32_t options,
                       RunningExtents<T> *run)
{
    // Asking to continue has an effect only once a series has started, so the first array of a
    // series may carry QK_BOUND_CONTINUE as well.
    const bool continuing = (options & QK_BOUND_CONTINUE) && run->started;
    // Meshes may have no positions: with nothing to start from the bound is
    // empty rather than built from a point that is not there.
    if (count == 0 && !continuing) {
        *bound = Bound{};
        // Forgets the old series, so a later continuing call cannot pick up extents that belong to
        // another bound.
        run->started = false;
        return;
    }
    // A centred sphere needs no extents.
    const bool needExtents = (options & QK_BOUND_BOX) || !(options & QK_BOUND_CENTRED);
    if (needExtents) {
        uint32_t first = 0;
        if (!continuing) {
            // The first point seeds both ends of each axis. This keeps min <= max from the start,
            // which is why the loop below can use else: a value above max cannot also be below
            // min.
            for (int a = 0; a < 3; a++) run->min[a] = run->max[a] = points[a];
            run->started = true;
            first = 1;
        }
        for (uint32_t i = first; i < count; i++) {
            // The stride counts elements of T, not bytes: 4 for QKVector, whose w is stepped over,
            // and 3 for packed integers.
            const T *p = points + size_t(i) * stride;
            for (int a = 0; a < 3; a++) {
                if (p[a] > run->max[a]) run->max[a] = p[a];
                else if (p[a] < run->min[a]) run->min[a] = p[a];
            }
        }
    }

    // QK_BOUND_CONTINUE is an instruction to this call and is not stored. Half extents and radius
    // are written below only when asked for; otherwise those fields keep what the caller's record
    // held, and only the flags tell which are valid.
    uint32_t flags = options & (QK_BOUND_SPHERE | QK_BOUND_BOX | QK_BOUND_CENTRED);
    float centre[3] = {0.0f, 0.0f, 0.0f};
    if (options & QK_BOUND_CENTRED) {
        if (options & QK_BOUND_BOX) {
            for (int a = 0; a < 3; a++) {
                float hi = float(run->max[a]), lo = float(run->min[a]);
                // With the centre fixed at the origin the box must be symmetric about it, so the
                // side that reaches further decides. Extents of -3 to 5 give a half extent of 5,
                // and -5 to -2 also give 5.
                SetComponent(&bound->halfExtents, a, hi > -lo ? hi : -lo);
            }
            bound->halfExtents.w = 1.0f;
        }
    } else {
        // Exact sum, one rounding: the same as float (max + min) / 2.
        for (int a = 0; a < 3; a++) centre[a] = float((double(run->max[a]) + double(run->min[a])) * 0.5);
        // A midpoint that falls exactly on the origin earns the centred flag unasked, which lets
        // later tests take the matrix translation instead of transforming the centre. Extents of
        // -3 to 5 give centre 1 and half extent 4, so they do not qualify.
        if (centre[0] == 0.0f && centre[1] == 0.0f && centre[2] == 0.0f) flags |= QK_BOUND_CENTRED;
        if (options & QK_BOUND_BOX) {
            for (int a = 0; a < 3; a++) SetComponent(&bound->halfExtents, a, float(run->max[a]) - centre[a]);
            bound->halfExtents.w = 1.0f;
        }
    }
    if (options & QK_BOUND_SPHERE) {
        // Compares squared distances, so a single square root at the end is enough.
        float largest = 0.0f;
        auto consider = [&](float x, float y, float z) {
            float dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > largest) largest = d2;
        };
        if (options & QK_BOUND_CONTINUE) {
            // Points of earlier arrays are no longer at hand, so the distance to the maximum
            // corner stands in for them. About a centre midway between the extents no point lies
            // further out than a corner. The sphere may be looser: (1,0), (-1,0), (0,1) and (0,-1)
            // in one plane give 1.41 here but 1 from the loop below.
            consider(float(run->max[0]), float(run->max[1]), float(run->max[2]));
        } else {
            for (uint32_t i = 0; i < count; i++) {
                const T *p = points + size_t(i) * stride;
                consider(float(p[0]), float(p[1]), float(p[2]));
            }
        }
        bound->radius = sqrtf(largest);
    }
    bound->centre = Vec(centre[0], centre[1], centre[2], 0.0f);
    bound->flags = flags;
}

void QKBoundFromPoints(Bound *bound, const QKVector *points, uint32_t count, uint32_t options)
{
    // With no points the pointer may be null, so it is not dereferenced.
    FromPoints(bound, count ? &points->x : nullptr, 4, count, options, &sRunning);
}

void QKBoundFromIPoints(Bound *bound, const int32_t *points, uint32_t count, uint32_t options)
{
    FromPoints(bound, points, 3, count, options, &sRunningInt);
}

void QKBoundFromBox(const QKIBox *box, Bound *bound)
{
    // The two opposite corners are enough to give the whole box and its half diagonal as radius. A
    // box from (0,0,0) to (4,6,12) gets centre (2,3,6), half extents (2,3,6) and radius sqrt(4 + 9
    // + 36) = 7.
    QKVector corners[2] = {Vec(float(box->min.x), float(box->min.y), float(box->min.z)),
                           Vec(float(box->max.x), float(box->max.y), float(box->max.z))};
    QKBoundFromPoints(bound, corners, 2, QK_BOUND_SPHERE | QK_BOUND_BOX);
}

// Copies the reserved words too. The two records must not overlap, as memcpy requires.
void QKBoundCopy(const Bound *source, Bound *destination) { std::memcpy(destination, source, sizeof(Bound)); }

// ------------------------------------------------------------- recentre, merge

void QKBoundRecentre(Bound *bound)
{
    // Without a valid radius there is nothing to measure the offset against, and a centred bound
    // is already done.
    if (!(bound->flags & QK_BOUND_SPHERE) || (bound->flags & QK_BOUND_CENTRED)) return;
    float distance = sqrtf(bound->centre.x * bound->centre.x + bound->centre.y * bound->centre.y +
                           bound->centre.z * bound->centre.z);
    // Written as a negated comparison so that a zero radius leaves the bound alone: the quotient
    // is then infinite or NaN, and neither is below 0.2.
    if (!(distance / bound->radius < 0.2f)) return;
    // A sphere about the origin holds the old one once it is larger by the distance moved. Centre
    // (3,4,0) with radius 30 has distance 5 and ratio 0.167, so the radius becomes 35 and the half
    // extents grow by 3, 4 and 0.
    bound->radius += distance;
    if (bound->flags & QK_BOUND_BOX) {
        bound->halfExtents.x += fabsf(bound->centre.x);
        bound->halfExtents.y += fabsf(bound->centre.y);
        bound->halfExtents.z += fabsf(bound->centre.z);
    }
    // The zeroed centre and the flag must be set together: some code here tests the flag, while
    // the box corners read the centre fields directly.
    bound->centre = Vec(0.0f, 0.0f, 0.0f, 0.0f);
    bound->flags |= QK_BOUND_CENTRED;
}

void QKBoundMerge(Bound *a, const Bound *b)
{
    // Both bounds must have a valid radius and be expressed in the same frame; neither the sphere
    // flag nor any matrix is consulted here.
    const bool aCentred = a->flags & QK_BOUND_CENTRED, bCentred = b->flags & QK_BOUND_CENTRED;
    const QKVector ca = aCentred ? Vec(0.0f, 0.0f, 0.0f) : a->centre;
    const QKVector cb = bCentred ? Vec(0.0f, 0.0f, 0.0f) : b->centre;
    const float ra = a->radius, rb = b->radius;

    QKVector centre;
    float radius;
    bool centred;
    if (aCentred && bCentred) {
        radius = ra > rb ? ra : rb;
        centre = Vec(0.0f, 0.0f, 0.0f);
        centred = true;
    } else {
        QKVector u;
        QKVectorSub(&cb, &ca, &u);
        float d = QKVectorLength(&u);
        // One sphere already lies strictly inside the other, so the larger is kept unchanged along
        // with its centred state. With d = 5, ra = 2 and rb = 10, 7 < 10 and b's sphere is the
        // result.
        if (d + ra < rb) {
            centre = cb;
            radius = rb;
            centred = bCentred;
        } else if (d + rb < ra) {
            centre = ca;
            radius = ra;
            centred = aCentred;
        } else {
            QKVectorNormalise(&u);
            // Takes the far side of a and the far side of b along the line of centres; the new
            // sphere spans exactly these two points. With a at x = 0, radius 2, and b at x = 10,
            // radius 4, lo is -2 and hi is 14, giving centre 6 and radius (2 + 4 + 10) / 2 = 8.
            QKVector lo = Vec(ca.x - u.x * ra, ca.y - u.y * ra, ca.z - u.z * ra);
            QKVector hi = Vec(cb.x + u.x * rb, cb.y + u.y * rb, cb.z + u.z * rb);
            centre = Vec((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (lo.z + hi.z) / 2.0f);
            radius = (ra + rb + d) / 2.0f;
            centred = false;
        }
    }

    uint32_t flags = QK_BOUND_SPHERE;
    // The box survives only if both bounds have one; otherwise the result is a sphere alone, since
    // a missing box says nothing about how far that bound reaches.
    if ((a->flags & QK_BOUND_BOX) && (b->flags & QK_BOUND_BOX)) {
        QKVector half;
        for (int axis = 0; axis < 3; axis++) {
            float c = Component(&centre, axis);
            float loA = Component(&ca, axis) - Component(&a->halfExtents, axis);
            float loB = Component(&cb, axis) - Component(&b->halfExtents, axis);
            float hiA = Component(&ca, axis) + Component(&a->halfExtents, axis);
            float hiB = Component(&cb, axis) + Component(&b->halfExtents, axis);
            // Both boxes are measured from the new sphere's centre, which is seldom the middle of
            // their union, so the further side sets the half extent. Spans of -1 to 1 and 8 to 12
            // about centre 6 give lo = -7 and hi = 6, hence 7.
            float lo = (loA < loB ? loA : loB) - c;
            float hi = (hiA > hiB ? hiA : hiB) - c;
            SetComponent(&half, axis, hi > -lo ? hi : -lo);
        }
        half.w = 1.0f;
        a->halfExtents = half;
        flags = QK_BOUND_SPHERE | QK_BOUND_BOX;
    }
    if (centred) flags |= QK_BOUND_CENTRED;
    // a is overwritten only now, after its old centre, radius, flags and half extents have all
    // been used.
    a->flags = flags;
    a->radius = radius;
    a->centre = Vec(centre.x, centre.y, centre.z, 0.0f);
    // The merged centre may have landed near the origin, in which case the bound grows a little
    // and becomes centred.
    if (!centred) QKBoundRecentre(a);
}

// ------------------------------------------------------------- boxes

static QKVector BoxCorner(const Bound *bound, int k)
{
    // Bits 0, 1 and 2 of k choose the positive side in x, y and z, so k = 0 to 7 visits each
    // corner once; k = 5 is (+x, -y, +z). The centre is read without testing the centred flag,
    // which relies on its fields being 0 in that case.
    const QKVector &c = bound->centre, &h = bound->halfExtents;
    return Vec(k & 1 ? c.x + h.x : c.x - h.x, k & 2 ? c.y + h.y : c.y - h.y, k & 4 ? c.z + h.z : c.z - h.z);
}

void QKBoundToBox(const Bound *bound, const QKMatrix *matrix, QKIBox *box)
{
    if (bound->flags & QK_BOUND_BOX) {
        // All eight corners are needed because a rotation can make any of them the extreme one on
        // an axis. They are rounded before the translation is added, so the box's size depends on
        // the rotation and not on where the object stands.
        for (int k = 0; k < 8; k++) {
            QKVector corner = BoxCorner(bound, k);
            if (matrix) QKMatrixRotateVector(matrix, &corner);
            QKIVector p = RoundVector(&corner);
            if (k == 0) box->min = box->max = p;
            else QKIBoxAddPoint(box, &p);
        }
    } else {
        // Without a box, a cube of the radius about the centre is used. The radius is not scaled
        // by the matrix. An empty bound has radius 0 and gives a box of a single point.
        QKVector c = bound->centre;
        if (matrix) QKMatrixRotateVector(matrix, &c);
        QKIVector p = RoundVector(&c);
        int32_t r = QKRoundToInt(bound->radius);
        box->min = QKIVector{WrapSub(p.x, r), WrapSub(p.y, r), WrapSub(p.z, r), 0};
        box->max = QKIVector{WrapAdd(p.x, r), WrapAdd(p.y, r), WrapAdd(p.z, r), 0};
    }
    if (matrix) {
        // The translation is rounded by itself and added in integers to both corners, moving the
        // finished box as a whole.
        QKVector t = Vec(matrix->m[3][0], matrix->m[3][1], matrix->m[3][2]);
        QKIVector it = RoundVector(&t);
        QKIVectorAddTo(&it, &box->min);
        QKIVectorAddTo(&it, &box->max);
    }
    box->min.pad = box->max.pad = 0;
}

void QKBoundBoxCorners(const Bound *bound, const QKMatrix *matrix, QKBox *box)
{
    if (bound->flags & QK_BOUND_BOX) {
        // Unlike the integer version, each corner takes the whole transform at once in floats,
        // with no rounding to units.
        for (int k = 0; k < 8; k++) {
            QKVector corner = BoxCorner(bound, k);
            if (matrix) QKMatrixTransformPoint(matrix, &corner);
            if (k == 0) QKBoxFromPoint(box, &corner);
            else QKBoxAddPoint(box, &corner);
        }
        return;
    }
    QKVector c = bound->centre;
    if (matrix) QKMatrixTransformPoint(matrix, &c);
    const float r = bound->radius;
    box->min = Vec(c.x - r, c.y - r, c.z - r);
    box->max = Vec(c.x + r, c.y + r, c.z + r);
}

// ------------------------------------------------------------- view volume

static float RowDot(const QKMatrix *m, int row, float x, float y, float z)
{
    // Points are row vectors, so row r holds object axis r in view space. Its dot product with a
    // view-space normal is that normal's component along the object axis.
    return x * m->m[row][0] + y * m->m[row][1] + z * m->m[row][2];
}

int QKBoundInPlaneSet(const Bound *bound, const QKMatrix *objectToView, const ClipPlaneSet *set, uint16_t *mask)
{
    QKMatrix identity;
    if (!objectToView) {
        QKMatrixIdentity(&identity);
        objectToView = &identity;
    }
    const QKMatrix *m = objectToView;
    // Keeps the plane index within the array whatever count the set carries.
    const int count = set->count < 0 ? 0 : set->count > QK_CLIP_PLANE_MAX ? QK_CLIP_PLANE_MAX : set->count;
    uint32_t bits = 0;
    *mask = 0;

    const QKVector c = CarriedCentre(bound, m);
    if (bound->flags & QK_BOUND_SPHERE) {
        const float radius = bound->radius;
        for (int i = 0; i < count; i++) {
            const QKClipPlane &p = set->planes[i];
            // Signed distance from the plane, positive inside. The radius is used as it is, so the
            // matrix must not scale. For normal (0,0,1), d = 10 and radius 3, a centre at z = 6
            // gives -4 and is outside, z = 12 gives 2 and crosses, and z = 13 gives 3 and is
            // inside.
            float s = c.x * p.nx + c.y * p.ny + c.z * p.nz - p.d;
            if (s < -radius) {
                *mask = uint16_t(bits);
                return 0;
            }
            if (s < radius) bits |= 1u << i;
        }
        *mask = uint16_t(bits);
        // A sphere inside all the planes settles the matter without looking at the box. A crossing
        // sphere is only a maybe, and the box, if there is one, decides below.
        if (!bits) return 1;
        if (!(bound->flags & QK_BOUND_BOX)) return 2;
    } else if (!(bound->flags & QK_BOUND_BOX)) {
        // With neither part valid nothing can be ruled out, so the answer is crossing with an
        // empty mask.
        return 2;
    }

    // The box in object space against each plane carried back into it.
    const float tx = m->m[3][0], ty = m->m[3][1], tz = m->m[3][2];
    const bool centred = bound->flags & QK_BOUND_CENTRED;
    const float cx = centred ? 0.0f : bound->centre.x, cy = centred ? 0.0f : bound->centre.y,
                cz = centred ? 0.0f : bound->centre.z;
    const float hx = bound->halfExtents.x, hy = bound->halfExtents.y, hz = bound->halfExtents.z;
    // Collected afresh: the box usually fits tighter than the sphere, so its mask replaces the
    // sphere's and may hold fewer planes, or none.
    uint32_t crossed = 0;
    for (int i = count - 1; i >= 0; i--) {
        // Skipped planes neither reject the box nor appear in its mask. The sphere stage above
        // does not consult skipMask.
        if (set->skipMask & (1u << i)) continue;
        const QKClipPlane &p = set->planes[i];
        const float nx = RowDot(m, 0, p.nx, p.ny, p.nz), ny = RowDot(m, 1, p.nx, p.ny, p.nz),
                    nz = RowDot(m, 2, p.nx, p.ny, p.nz);
        // Since n . (pM + t) - d equals (n by the rows) . p - (d - n . t), moving the plane once
        // replaces transforming eight corners. A translation of 5 along the normal turns d = 10
        // into 5.
        const float d = p.d - (tx * p.nx + ty * p.ny + tz * p.nz);
        // The corner lying least far along the normal. If even this one is inside, so is the whole
        // box, and the plane is done.
        const float qx = nx >= 0.0f ? cx - hx : cx + hx, qy = ny >= 0.0f ? cy - hy : cy + hy,
                    qz = nz >= 0.0f ? cz - hz : cz + hz;
        if (!(nx * qx + ny * qy + nz * qz < d)) continue;
        // The opposite corner, furthest along the normal; if it too is below d, the box is wholly
        // outside. With nz = 1, d = 10, cz = 9 and hz = 2, the near value 7 fails and the far
        // value 11 passes, so the plane is crossed.
        const float px = nx >= 0.0f ? cx + hx : cx - hx, py = ny >= 0.0f ? cy + hy : cy - hy,
                    pz = nz >= 0.0f ? cz + hz : cz - hz;
        if (nx * px + ny * py + nz * pz < d) {
            *mask = uint16_t(bits);
            return 0;
        }
        // Reached only after the outside test, so a guard band can spare a box from clipping but
        // cannot bring back one that is out of view. The guard plane has no distance of its own
        // and passes through the view origin, which leaves only the translation term on the right.
        if (p.enabled != 0.0f) {
            const float gx = RowDot(m, 0, p.gx, p.gy, p.gz), gy = RowDot(m, 1, p.gx, p.gy, p.gz),
                        gz = RowDot(m, 2, p.gx, p.gy, p.gz);
            const float rx = gx >= 0.0f ? cx - hx : cx + hx, ry = gy >= 0.0f ? cy - hy : cy + hy,
                        rz = gz >= 0.0f ? cz - hz : cz + hz;
            if (gx * rx + gy * ry + gz * rz >= -(tx * p.gx + ty * p.gy + tz * p.gz)) continue;
        }
        crossed |= 1u << i;
    }
    *mask = uint16_t(crossed);
    return crossed ? 2 : 1;
}

int QKBoundInFrustum(const Bound *bound, uint16_t *mask)
{
    // Both globals must be those of the object being drawn when this is called.
    return QKBoundInPlaneSet(bound, gQKObjectToView, gQKCurrentClipPlanes, mask);
}

int QKBoundInPlanes(const Bound *bound, uint32_t count, const QKPlane *planes, uint16_t *mask)
{
    // Zero initialisation leaves skipMask and each plane's enabled field at 0, which is what turns
    // off skipping and guard bands.
    ClipPlaneSet set{};
    // Clamped while still unsigned, so that a huge count cannot turn negative, and before the
    // loop, which writes into a fixed array.
    set.count = int32_t(count > uint32_t(QK_CLIP_PLANE_MAX) ? uint32_t(QK_CLIP_PLANE_MAX) : count);
    for (int i = 0; i < set.count; i++) {
        set.planes[i].nx = planes[i].nx;
        set.planes[i].ny = planes[i].ny;
        set.planes[i].nz = planes[i].nz;
        set.planes[i].d = planes[i].d;
    }
    return QKBoundInPlaneSet(bound, gQKObjectToView, &set, mask);
}

// ------------------------------------------------------------- overlap tests

int QKBoundBoxesOverlap(const QKMatrix *ma, const QKVector *ha, const QKVector *ca, const QKMatrix *mb,
                        const QKVector *hb, const QKVector *cb)
{
    // Two boxes are apart exactly when some axis separates their projections, and for boxes 15
    // candidates suffice: three face normals of each and the nine cross products of their edges.
    // The rows must be unit length and perpendicular, as the half extents are measured along them.
    float A[3][3], B[3][3];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            A[i][j] = ma ? ma->m[i][j] : float(i == j);
            B[i][j] = mb ? mb->m[i][j] : float(i == j);
        }
    // b's axes and the centre offset in a's frame.
    float R[3][3], absR[3][3], T[3];
    const float t[3] = {cb->x - ca->x, cb->y - ca->y, cb->z - ca->z};
    for (int i = 0; i < 3; i++) {
        T[i] = t[0] * A[i][0] + t[1] * A[i][1] + t[2] * A[i][2];
        for (int j = 0; j < 3; j++) {
            // R[i][j] is the cosine between a's axis i and b's axis j. With it and T everything
            // below is done in a's frame, where a is axis-aligned.
            R[i][j] = A[i][0] * B[j][0] + A[i][1] * B[j][1] + A[i][2] * B[j][2];
            absR[i][j] = fabsf(R[i][j]);
        }
    }
    const float a[3] = {ha->x, ha->y, ha->z}, b[3] = {hb->x, hb->y, hb->z};
    // a's face normals. rb is b's reach along the axis: with all half extents 1 and b turned 45
    // degrees about z, it is 0.707 + 0.707 = 1.414 on x, so an offset of 2.5 exceeds 1 + 1.414 and
    // separates them.
    for (int i = 0; i < 3; i++) {
        float rb = b[0] * absR[i][0] + b[1] * absR[i][1] + b[2] * absR[i][2];
        if (fabsf(T[i]) > a[i] + rb) return 0;
    }
    // b's face normals, with the roles swapped: column j of R projects both a's extents and the
    // offset onto b's axis.
    for (int j = 0; j < 3; j++) {
        float ra = a[0] * absR[0][j] + a[1] * absR[1][j] + a[2] * absR[2][j];
        float s = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
        if (fabsf(s) > ra + b[j]) return 0;
    }
    // Cross products of a's edge i and b's edge j, which catch boxes meeting edge to edge. Such an
    // axis is perpendicular to both edges, so each box contributes only its other two extents. For
    // exactly parallel edges all terms are 0, and the strict comparison reports no separation.
    for (int i = 0; i < 3; i++) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; j++) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = a[i1] * absR[i2][j] + a[i2] * absR[i1][j];
            float rb = b[j1] * absR[i][j2] + b[j2] * absR[i][j1];
            float s = T[i2] * R[i1][j] - T[i1] * R[i2][j];
            if (fabsf(s) > ra + rb) return 0;
        }
    }
    return 1;
}

int QKBoundTestBox(const Bound *bound, const QKMatrix *matrix, const QKIBox *box)
{
    const QKVector centre = CarriedCentre(bound, matrix);
    const QKIVector c = RoundVector(&centre);
    if (bound->flags & QK_BOUND_SPHERE) {
        // Held in 64 bits so that centre plus or minus radius cannot overflow near the ends of the
        // int32 range.
        const int64_t r = QKRoundToInt(bound->radius);
        for (int axis = 0; axis < 3; axis++) {
            int64_t ca = IComponent(&c, axis);
            // Compares the sphere's extent axis by axis, not its true distance from the box. A
            // sphere-only bound of radius 10 at the origin therefore meets a box starting at
            // (8,8,8), although that corner is 13.9 away.
            if (IComponent(&box->max, axis) < ca - r || IComponent(&box->min, axis) > ca + r) return 0;
        }
    }
    // A bound without a box has only its sphere to test.
    if (!(bound->flags & QK_BOUND_BOX)) return 1;
    if (matrix) {
        const QKVector ca = Vec(float(c.x), float(c.y), float(c.z));
        QKVector cb, hb;
        for (int axis = 0; axis < 3; axis++) {
            // Doubles hold the sum and difference of two int32 values exactly, leaving one
            // rounding when they become floats.
            double lo = IComponent(&box->min, axis), hi = IComponent(&box->max, axis);
            SetComponent(&cb, axis, float((lo + hi) * 0.5));
            SetComponent(&hb, axis, float((hi - lo) * 0.5));
        }
        return QKBoundBoxesOverlap(matrix, &bound->halfExtents, &ca, nullptr, &hb, &cb);
    }
    // With no matrix both boxes are axis-aligned, so a plain integer comparison replaces the
    // separating-axis test.
    const QKIVector h = RoundVector(&bound->halfExtents);
    QKIBox own;
    own.min = QKIVector{WrapSub(c.x, h.x), WrapSub(c.y, h.y), WrapSub(c.z, h.z), 0};
    own.max = QKIVector{WrapAdd(c.x, h.x), WrapAdd(c.y, h.y), WrapAdd(c.z, h.z), 0};
    return QKIBoxOverlap(box, &own);
}

int QKBoundSphereTouches(const Bound *bound, const QKMatrix *matrix, const QKIVector *a, const QKIVector *b)
{
    if (!(bound->flags & QK_BOUND_SPHERE)) return 1;
    const QKVector centre = CarriedCentre(bound, matrix);
    const QKIVector c = RoundVector(&centre);
    // The radius is truncated here, not rounded as in the other tests: 7.9 counts as 7.
    return QKISegmentHitsSphere(a, b, &c, QKTruncToInt(bound->radius));
}

int QKBoundTouches(const Bound *a, const QKMatrix *ma, const Bound *b, const QKMatrix *mb)
{
    const QKVector centreA = CarriedCentre(a, ma), centreB = CarriedCentre(b, mb);
    const QKIVector ca = RoundVector(&centreA), cb = RoundVector(&centreB);
    // Each stage runs only when both bounds have that part, and either can reject. A sphere
    // against a box-only bound passes both stages untested and returns 1.
    if ((a->flags & QK_BOUND_SPHERE) && (b->flags & QK_BOUND_SPHERE)) {
        // The radii are added before rounding, so 1.4 and 1.4 give 3 rather than 1 + 1 = 2.
        const double r = QKRoundToInt(a->radius + b->radius);
        // Differences can need 33 bits, so they are taken in int64; their squares could overflow
        // even that, hence double.
        const double dx = double(int64_t(cb.x) - ca.x), dy = double(int64_t(cb.y) - ca.y),
                     dz = double(int64_t(cb.z) - ca.z);
        if (fabs(dx) > r || fabs(dy) > r || fabs(dz) > r) return 0;
        if (dx * dx + dy * dy + dz * dz > r * r) return 0;
    }
    if ((a->flags & QK_BOUND_BOX) && (b->flags & QK_BOUND_BOX)) {
        const QKVector fa = Vec(float(ca.x), float(ca.y), float(ca.z)), fb = Vec(float(cb.x), float(cb.y), float(cb.z));
        return QKBoundBoxesOverlap(ma, &a->halfExtents, &fa, mb, &b->halfExtents, &fb);
    }
    return 1;
}

int QKBoundTestMoved(const QKMatrix *ma, const Bound *a, const QKMatrix *mb, const Bound *b)
{
    // Reads no box flags, so both bounds must have valid half extents. Keeping the centres
    // unrounded lets movements smaller than one unit affect the result.
    const QKVector ca = CarriedCentre(a, ma), cb = CarriedCentre(b, mb);
    return QKBoundBoxesOverlap(ma, &a->halfExtents, &ca, mb, &b->halfExtents, &cb);
}

int QKBoundContainsPoint(const QKVector *point, const Bound *bound, FrameNode *node)
{
    // Only the sphere is considered, even if the bound has a box; without a sphere the point
    // counts as inside.
    if (!(bound->flags & QK_BOUND_SPHERE)) return 1;
    const QKVector centre = CarriedCentre(bound, QKFrameGetWorld(node));
    const QKIVector c = RoundVector(&centre), p = RoundVector(point);
    const double r = QKRoundToInt(bound->radius);
    const double dx = double(int64_t(p.x) - c.x), dy = double(int64_t(p.y) - c.y), dz = double(int64_t(p.z) - c.z);
    if (fabs(dx) > r || fabs(dy) > r || fabs(dz) > r) return 0;
    // A point exactly on the rounded radius is inside.
    return dx * dx + dy * dy + dz * dz > r * r ? 0 : 1;
}
