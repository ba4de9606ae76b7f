/*
 * Builds the planes that clip view space, sorts points against them into outcodes, and shapes the
 * camera's view as a small polyhedron for coarse tests. QK3DBuildClipPlanes fills a set from the
 * projection distance and viewport; classification reads whichever set gQKCurrentClipPlanes names
 * and skips the planes in gQKClassifyMask. QK3DClassifyPoint lends a cache entry one of a few
 * distance records, so an outcode may outlive its distances. QK3DBuildFrustum works on static
 * volumes whose faces and edges QK3DViewVolumeInit must have laid out first.
 */
#include "engine/QK3D/QKViewVolume.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"

#include <cmath>
#include <cstring>

ClipPlaneSet gQKClipPlanes;
ClipPlaneSet *gQKCurrentClipPlanes = &gQKClipPlanes;
float gQKClipFar = 0.0f;
uint32_t gQKClassifyMask = 0;
QKClipCacheEntry gQKClipCache[QK_CLIP_CACHE_POSITIONS];

#define QK_CLIP_FAR_DEFAULT 5.0e7f

// 0 stands for the 2D layer's near depth, looked up whenever QK3DClipNear is called.
static float sClipNear = 0.0f;
static float sClipFar = QK_CLIP_FAR_DEFAULT;

static QKClipDistance sRing[QK_CLIP_DISTANCE_RING];
static uint32_t sRingNext = 0;

// ---------------------------------------------------------- clip planes

static void SetPlane(QKClipPlane *p, float nx, float ny, float nz, float d)
{
    QKVector n = {nx, ny, nz, 0.0f};
    QKVectorNormalise(&n);
    p->nx = n.x;
    p->ny = n.y;
    p->nz = n.z;
    // d is stored as given while the normal is made unit length, so a caller with a nonzero d must
    // pass a normal already of length 1.
    p->d = d;
    p->gx = p->gy = p->gz = p->enabled = 0.0f;
}

static void SetGuard(QKClipPlane *p, bool enabled, float gx, float gy, float gz)
{
    if (!enabled) {
        p->gx = p->gy = p->gz = p->enabled = 0.0f;
        return;
    }
    QKVector g = {gx, gy, gz, 0.0f};
    QKVectorNormalise(&g);
    p->gx = g.x;
    p->gy = g.y;
    p->gz = g.z;
    p->enabled = 1.0f;
}

// The edge planes pass through the eye; each has a guard-band twin, enabled
// where the viewport meets that screen edge and the device's guard band
// reaches beyond it.
void QK3DBuildClipPlanes(ClipPlaneSet *set, float far)
{
    const float d = gQKProjectionDistance;
    const Viewport *v = gCurrentViewport;
    const float hw = v->fHalfWidth, hh = v->fHalfHeight;
    QKClipPlane *p = set->planes;

    SetPlane(&p[QK_CLIP_PLANE_EYE], 0.0f, 0.0f, 1.0f, 0.0f);

    // Inside means -d * x + hw * z >= 0, that is x * d / z <= hw, so the plane called left bounds
    // positive view-space x.
    SetPlane(&p[QK_CLIP_PLANE_LEFT], -d, 0.0f, hw, 0.0f);
    // The guard edge lies left of 0, so subtracting it widens the slope: hw = 320 and an edge at
    // -1000 give 1320.
    SetGuard(&p[QK_CLIP_PLANE_LEFT], v->left == 0 && gQKGuardBandLeft < 0.0f, -d, 0.0f, hw - gQKGuardBandLeft);

    SetPlane(&p[QK_CLIP_PLANE_RIGHT], d, 0.0f, hw, 0.0f);
    SetGuard(&p[QK_CLIP_PLANE_RIGHT],
             v->right == int32_t(gQKScreenWidth) - 1 && gQKGuardBandRight > float(gQKScreenWidth), d, 0.0f,
             gQKGuardBandRight - hw);

    SetPlane(&p[QK_CLIP_PLANE_TOP], 0.0f, -d, hh, 0.0f);
    SetGuard(&p[QK_CLIP_PLANE_TOP], v->top == 0 && gQKGuardBandTop < 0.0f, 0.0f, -d, hh - gQKGuardBandTop);

    SetPlane(&p[QK_CLIP_PLANE_BOTTOM], 0.0f, d, hh, 0.0f);
    SetGuard(&p[QK_CLIP_PLANE_BOTTOM],
             v->bottom == int32_t(gQKScreenHeight) - 1 && gQKGuardBandBottom > float(gQKScreenHeight), 0.0f, d,
             gQKGuardBandBottom - hh);

    // Inside is far - z >= 0: with far = 1000, a point at z = 900 is 100 inside and one at 1200 is
    // 200 outside. For far = 0 the plane is written, but the count of 5 leaves it out.
    SetPlane(&p[QK_CLIP_PLANE_FAR], 0.0f, 0.0f, -1.0f, -far);
    if (far == 0.0f) {
        set->count = 5;
        sClipFar = QK_CLIP_FAR_DEFAULT;
    } else {
        set->count = 6;
        sClipFar = far;
    }
    set->skipMask = 0;
    set->opaqueSkipMask = 1u << QK_CLIP_PLANE_FAR;
    set->sortedSkipMask = 0;
    // sClipFar has to be settled first, because QK3DClipFar feeds it to the projection. Building a
    // set therefore replaces a far distance given to QK3DSetClipRange, while the near distance
    // stays.
    QK3DSetProjection(d, QK3DClipNear(), QK3DClipFar());
}

void QK3DSetClipRange(float nearDistance, float farDistance)
{
    sClipNear = nearDistance;
    sClipFar = farDistance == 0.0f ? QK_CLIP_FAR_DEFAULT : farDistance;
}

float QK3DClipNear() { return sClipNear == 0.0f ? gQK2DDepth.nearDepth : sClipNear; }
float QK3DClipFar() { return sClipFar; }

// Keeps the pointer, so the set must outlive its use. Cached outcodes and distances still describe
// the former set until QK3DResetClipCache runs or the points are classified again.
void QK3DSetClipPlanes(ClipPlaneSet *set) { gQKCurrentClipPlanes = set; }

// -------------------------------------------------------- classification

static float Distance(const QKClipPlane &p, const QKVector *v) { return p.nx * v->x + p.ny * v->y + p.nz * v->z - p.d; }

// Planes are visited from the last to the first; plane i is tested unless
// bit i of the classify mask is set.
uint32_t QK3DClassifyPoint(const QKVector *p, QKClipCacheEntry *entry)
{
    const ClipPlaneSet *set = gQKCurrentClipPlanes;
    if (!entry->record) {
        QKClipDistance *record = &sRing[sRingNext];
        sRingNext = (sRingNext + 1) % QK_CLIP_DISTANCE_RING;
        // The entry that loses the record keeps its outcode; QK3DGetPlaneDistance sees the null
        // pointer and classifies again.
        if (record->owner) record->owner->record = nullptr;
        record->owner = entry;
        entry->record = record;
    }
    uint32_t outcode = 0;
    for (int32_t i = set->count - 1; i >= 0; i--) {
        // A masked plane gets a clear outcode bit and its distance slot keeps an older value, so
        // only the distances of tested planes mean anything.
        if (gQKClassifyMask & (1u << i)) continue;
        const float distance = Distance(set->planes[i], p);
        entry->record->distance[i] = distance;
        if (distance < 0.0f) outcode |= 1u << i;
    }
    entry->outcode = outcode;
    return outcode;
}

float QK3DGetPlaneDistance(uint32_t position, uint32_t plane, const QKVector *p)
{
    if (position >= QK_CLIP_CACHE_POSITIONS || plane >= QK_CLIP_PLANE_MAX) {
        QKFatalError("QK3D: Plane distance of position %u, plane %u asked for (%u positions, %u planes).", position,
                     plane, QK_CLIP_CACHE_POSITIONS, QK_CLIP_PLANE_MAX);
        return 0.0f;
    }
    QKClipCacheEntry *entry = &gQKClipCache[position];
    // p is used only when the entry has no record; it must be the point the position stands for,
    // as the outcode is rewritten too.
    if (!entry->record) QK3DClassifyPoint(p, entry);
    return entry->record->distance[plane];
}

uint32_t QK3DPointOutcode(const QKVector *p)
{
    const ClipPlaneSet *set = gQKCurrentClipPlanes;
    uint32_t outcode = 0;
    for (int32_t i = set->count - 1; i >= 0; i--)
        if (!(gQKClassifyMask & (1u << i)) && Distance(set->planes[i], p) < 0.0f) outcode |= 1u << i;
    return outcode;
}

void QK3DResetClipCache()
{
    // Owners and record pointers are cleared together: a leftover owner would later strip an entry
    // of a record it had newly acquired.
    for (QKClipDistance &r : sRing) r.owner = nullptr;
    sRingNext = 0;
    for (QKClipCacheEntry &e : gQKClipCache) {
        e.outcode = 0xffffffffu;
        e.record = nullptr;
    }
}

// ---------------------------------------------------------- view volumes

static QKVector sBoxVertices[8];
static QKViewVolumeFace sBoxFaces[6];
static QKViewVolumeEdge sBoxEdges[12];
static QKVector sPyramidVertices[5];
static QKViewVolumeFace sPyramidFaces[5];
static QKViewVolumeEdge sPyramidEdges[8];
static ViewVolume sBox = {8, 6, 0, {}, sBoxVertices, sBoxFaces, sBoxEdges};
static ViewVolume sPyramid = {5, 5, 0, {}, sPyramidVertices, sPyramidFaces, sPyramidEdges};

// Each side is looked for among the edges so far as the reversed pair: a
// shared edge records its second face, a new one is appended.
static void AddEdge(ViewVolume *volume, uint16_t face, uint16_t side, uint16_t a, uint16_t b)
{
    for (int32_t i = 0; i < volume->edgeCount; i++) {
        QKViewVolumeEdge &e = volume->edges[i];
        // Works only if neighbouring faces run round the same way. In the box, face 0 adds 0 to 1
        // as edge 0; the last side of face 2, 1 to 0, finds it and makes face 2 its second face.
        if (e.v0 == b && e.v1 == a) {
            e.secondFace = face;
            volume->faces[face].edges[side] = uint16_t(i);
            return;
        }
    }
    volume->edges[volume->edgeCount] = {0xffff, face, a, b};
    volume->faces[face].edges[side] = uint16_t(volume->edgeCount);
    volume->edgeCount++;
}

static void BuildTopology(ViewVolume *volume, const uint16_t (*corners)[4], const uint16_t *sides)
{
    volume->edgeCount = 0;
    for (int32_t f = 0; f < volume->faceCount; f++) {
        QKViewVolumeFace &face = volume->faces[f];
        std::memset(&face, 0, sizeof face);
        face.sideCount = sides[f];
        for (uint16_t s = 0; s < sides[f]; s++)
            AddEdge(volume, uint16_t(f), s, corners[f][s], corners[f][(s + 1) % sides[f]]);
    }
}

void QK3DViewVolumeInit()
{
    // Corner numbers match QK3DBuildFrustum: in the box bit 0 is x, bit 1 is y and 4 is added for
    // the far end; in the pyramid 0 is the apex. Box face 0 goes 0, 1, 3, along +x then +y, whose
    // cross product +z points inward. The trailing zeros of the triangles are unused.
    static const uint16_t box[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                       {0, 2, 6, 4}, {2, 3, 7, 6}, {1, 5, 7, 3}};
    static const uint16_t boxSides[6] = {4, 4, 4, 4, 4, 4};
    static const uint16_t pyramid[5][4] = {{2, 1, 3, 4}, {1, 2, 0, 0}, {3, 1, 0, 0}, {4, 3, 0, 0}, {2, 4, 0, 0}};
    static const uint16_t pyramidSides[5] = {4, 3, 3, 3, 3};
    BuildTopology(&sBox, box, boxSides);
    BuildTopology(&sPyramid, pyramid, pyramidSides);
}

// An edge's direction along the face: first to second vertex on its first
// face, the other way on its second.
static void EdgeDirection(const ViewVolume *volume, uint16_t face, uint16_t edge, QKVector *dir, uint16_t *from)
{
    const QKViewVolumeEdge &e = volume->edges[edge];
    uint16_t a = e.v0, b = e.v1;
    if (e.firstFace != face) {
        a = e.v1;
        b = e.v0;
    }
    QKVectorSub(&volume->vertices[b], &volume->vertices[a], dir);
    *from = a;
}

void QK3DViewVolumePlanes(ViewVolume *volume)
{
    for (int32_t f = 0; f < volume->faceCount; f++) {
        QKViewVolumeFace &face = volume->faces[f];
        QKVector e0, e1, n;
        uint16_t first, unused;
        // Two consecutive sides fix the plane, which is enough because the faces are flat; the
        // vertices must hold their final positions by now.
        EdgeDirection(volume, uint16_t(f), face.edges[0], &e0, &first);
        EdgeDirection(volume, uint16_t(f), face.edges[1], &e1, &unused);
        QKVectorCross(&e0, &e1, &n);
        QKVectorNormalise(&n);
        face.nx = n.x;
        face.ny = n.y;
        face.nz = n.z;
        face.d = QKVectorDot(&n, &volume->vertices[first]);
    }
}

void QK3DViewVolumeBounds(ViewVolume *volume)
{
    QKIBoxClear(&volume->box);
    for (int32_t i = 0; i < volume->vertexCount; i++) {
        const QKVector &v = volume->vertices[i];
        QKIVector p = {int32_t(std::lrintf(v.x)), int32_t(std::lrintf(v.y)), int32_t(std::lrintf(v.z)), 0};
        QKIBoxAddPoint(&volume->box, &p);
    }
}

// Returns one of two static volumes, so the next call that picks the same shape overwrites the
// result.
ViewVolume *QK3DBuildFrustum(const QKMatrix *m, float nearDistance, float farDistance)
{
    QKMatrix frame;
    if (m)
        QKMatrixRelative(m, &gQKCameraMatrix, &frame);
    else
        frame = gQKCameraMatrix;
    // Written as a negated test so that NaN takes the fallback along with zero and negative
    // distances.
    if (!(farDistance > 0.0f)) farDistance = gQKClipFar > 0.0f ? gQKClipFar : QK_CLIP_FAR_DEFAULT;

    const float hw = gCurrentViewport->fHalfWidth, hh = gCurrentViewport->fHalfHeight;
    // Similar triangles: half width 320, projection distance 400 and far 1000 give k = 2.5 and a
    // far corner at x = 800.
    const float k = farDistance / gQKProjectionDistance;
    ViewVolume *volume = nearDistance > 0.0f ? &sBox : &sPyramid;
    QKVector *far = volume->vertices + (volume == &sBox ? 4 : 1);
    for (uint32_t c = 0; c < 4; c++) {
        const float x = (c & 1) ? hw : -hw;
        const float y = (c & 2) ? hh : -hh;
        if (volume == &sBox) volume->vertices[c] = {x, y, 0.0f, 0.0f};
        far[c] = {x * k, y * k, farDistance, 0.0f};
    }
    if (volume == &sPyramid) volume->vertices[0] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < volume->vertexCount; i++) QKMatrixTransformPoint(&frame, &volume->vertices[i]);
    QK3DViewVolumePlanes(volume);
    QK3DViewVolumeBounds(volume);
    return volume;
}
