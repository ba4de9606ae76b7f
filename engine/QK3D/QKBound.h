// Bounding volumes: a sphere and/or a box around a centre in the owner's
// frame, built from points and boxes, merged, turned into integer world
// boxes and tested against the view volume, integer boxes, lines, points and
// other bounds.
//
// View-volume tests answer 0 (outside), 1 (inside every plane) or 2
// (crossing) with the mask of the planes crossed, so that drawing can skip
// clipping for what lies wholly inside. Planes keep the view volume's
// convention: inside is n . p - d >= 0.
#pragma once

#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKMath.h"

#include <cstdint>

struct FrameNode;

enum : uint32_t {
    QK_BOUND_SPHERE = 0x1,
    QK_BOUND_BOX = 0x2,
    QK_BOUND_CENTRED = 0x4,   // the centre is the frame's origin (centre fields 0)
    QK_BOUND_CONTINUE = 0x8,  // QKBoundFromPoints: continue the running extents
};

// The stored form is this record as it stands (48 bytes): the centre and the
// half extents as four floats each, flags, radius, two reserved words.
struct Bound {
    QKVector centre;
    QKVector halfExtents;
    uint32_t flags;
    float radius;
    uint32_t reserved[2];
};
static_assert(sizeof(Bound) == 48, "stored bounds are 48 bytes");

// options: QK_BOUND_SPHERE, QK_BOUND_BOX, QK_BOUND_CENTRED, QK_BOUND_CONTINUE.
// The minimum and maximum corner seen so far are kept between calls so that
// several arrays make one bound (QK_BOUND_CONTINUE). Zero points (and nothing
// to continue) give the empty bound: every field 0, neither part valid.
void QKBoundFromPoints(Bound *bound, const QKVector *points, uint32_t count, uint32_t options);
// The same for integer points, three int32 (12 bytes) each, with running
// extents of their own.
void QKBoundFromIPoints(Bound *bound, const int32_t *points, uint32_t count, uint32_t options);
// Sphere and box around the box's two corners.
void QKBoundFromBox(const QKIBox *box, Bound *bound);
void QKBoundCopy(const Bound *source, Bound *destination);
// A sphere whose centre is near its frame's origin (|centre| < 0.2 radius)
// becomes centred and grows to keep what it enclosed.
void QKBoundRecentre(Bound *bound);
// a grows to enclose b; both are taken as spheres.
void QKBoundMerge(Bound *a, const Bound *b);
// Integer and float boxes around the bound under the matrix (none: as it is).
void QKBoundToBox(const Bound *bound, const QKMatrix *matrix, QKIBox *box);
void QKBoundBoxCorners(const Bound *bound, const QKMatrix *matrix, QKBox *box);

// Against the current clip planes (gQKCurrentClipPlanes) under the current
// object matrix (gQKObjectToView): 0 outside, 1 inside, 2 crossing; *mask
// gets the planes crossed. A crossed plane is forgiven when its guard-band
// plane is enabled and the box lies wholly inside that.
int QKBoundInFrustum(const Bound *bound, uint16_t *mask);
// The same against a given list of planes (under the current object
// matrix), without guard-band planes and skip mask.
int QKBoundInPlanes(const Bound *bound, uint32_t count, const QKPlane *planes, uint16_t *mask);
// The two rules with the matrix and plane set given (null matrix: the
// identity): what the two above run on.
int QKBoundInPlaneSet(const Bound *bound, const QKMatrix *objectToView, const ClipPlaneSet *set, uint16_t *mask);

// 1 when the bound under the matrix (none: as it is) meets the integer box.
int QKBoundTestBox(const Bound *bound, const QKMatrix *matrix, const QKIBox *box);
// 1 when the line through a and b passes the bound's sphere (1 without one).
int QKBoundSphereTouches(const Bound *bound, const QKMatrix *matrix, const QKIVector *a, const QKIVector *b);
// 1 when two bounds under their matrices meet (ma may be none).
int QKBoundTouches(const Bound *a, const QKMatrix *ma, const Bound *b, const QKMatrix *mb);
// The oriented-box test of two bounds whose centres are carried by their
// matrices, not rounded.
int QKBoundTestMoved(const QKMatrix *ma, const Bound *a, const QKMatrix *mb, const Bound *b);
// 1 when the point lies in the sphere of the bound placed by the node.
int QKBoundContainsPoint(const QKVector *point, const Bound *bound, FrameNode *node);

// Separating-axis test of two oriented boxes: half extents ha and hb about the
// centres ca and cb, axes the rotation rows of ma and mb (none: the world
// axes). 1 when they overlap; boxes that exactly touch overlap.
int QKBoundBoxesOverlap(const QKMatrix *ma, const QKVector *ha, const QKVector *ca, const QKMatrix *mb,
                        const QKVector *hb, const QKVector *cb);
