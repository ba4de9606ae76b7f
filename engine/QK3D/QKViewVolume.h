// View-space clip planes, point classification and the view volumes (a box
// or a pyramid around the camera's view) used for coarse visibility tests.
//
// One sign convention holds everywhere (clip planes, view-volume faces,
// bounds and octree frustum queries): a point p is inside a plane when
// n . p - d >= 0, so every normal points into the volume.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

// One clip plane and the guard-band plane beside it. Guard-band planes pass
// through the eye (their d is 0); enabled is 1.0 or 0.
struct QKClipPlane {
    float nx, ny, nz, d;
    float gx, gy, gz, enabled;
};
static_assert(sizeof(QKClipPlane) == 32, "clip plane records are 32 bytes");

// Plane order: 0 the eye plane, 1 left, 2 right, 3 top, 4 bottom, 5 far.
enum {
    QK_CLIP_PLANE_EYE = 0,
    QK_CLIP_PLANE_LEFT = 1,
    QK_CLIP_PLANE_RIGHT = 2,
    QK_CLIP_PLANE_TOP = 3,
    QK_CLIP_PLANE_BOTTOM = 4,
    QK_CLIP_PLANE_FAR = 5,
    QK_CLIP_PLANE_MAX = 12,
};

struct ClipPlaneSet {
    QKClipPlane planes[QK_CLIP_PLANE_MAX];
    int32_t count;            // 5 (no far plane) or 6
    uint32_t skipMask;        // planes clipping ignores for the mesh being drawn
    uint32_t opaqueSkipMask;  // 32: the far plane, added for opaque meshes
    uint32_t sortedSkipMask;  // 0, added for sorted meshes
};

// Distance records of the classification ring: the owning cache entry, then
// the signed distances to planes 0..11.
struct QKClipCacheEntry;
struct QKClipDistance {
    QKClipCacheEntry *owner;
    float distance[QK_CLIP_PLANE_MAX];
};

// Per-position classification cache entry (shared with software mesh
// drawing): outcode 0xffffffff means not yet computed.
struct QKClipCacheEntry {
    uint32_t outcode;
    QKClipDistance *record;
};

enum {
    QK_CLIP_CACHE_POSITIONS = 16384,
    QK_CLIP_DISTANCE_RING = 64,
};

// A view-volume face: inward unit normal and fourth word (n . p - d >= 0
// inside), then its side count (3 or 4) and one edge index per side.
struct QKViewVolumeFace {
    float nx, ny, nz, d;
    uint16_t sideCount;
    uint16_t edges[4];
    uint16_t pad[3];
};
static_assert(sizeof(QKViewVolumeFace) == 32, "view-volume faces are 32 bytes");

// A view-volume edge: second face (0xffff until one shares the edge), first
// face, first and second vertex.
struct QKViewVolumeEdge {
    uint16_t secondFace;
    uint16_t firstFace;
    uint16_t v0;
    uint16_t v1;
};
static_assert(sizeof(QKViewVolumeEdge) == 8, "view-volume edges are 8 bytes");

struct ViewVolume {
    int32_t vertexCount;
    int32_t faceCount;
    int32_t edgeCount;
    QKIBox box;  // integer bounds of the vertices, rounded to nearest
    QKVector *vertices;
    QKViewVolumeFace *faces;
    QKViewVolumeEdge *edges;
};

extern ClipPlaneSet gQKClipPlanes;        // the engine's main set
extern ClipPlaneSet *gQKCurrentClipPlanes;  // the set clipping uses now
extern float gQKClipFar;                  // far distance the camera passes; 0 = none
extern uint32_t gQKClassifyMask;          // planes classification does not test
extern QKClipCacheEntry gQKClipCache[QK_CLIP_CACHE_POSITIONS];

void QK3DBuildClipPlanes(ClipPlaneSet *set, float far);
void QK3DSetClipRange(float nearDistance, float farDistance);
float QK3DClipNear();
float QK3DClipFar();
void QK3DSetClipPlanes(ClipPlaneSet *set);
uint32_t QK3DClassifyPoint(const QKVector *p, QKClipCacheEntry *entry);
float QK3DGetPlaneDistance(uint32_t position, uint32_t plane, const QKVector *p);
uint32_t QK3DPointOutcode(const QKVector *p);
void QK3DResetClipCache();
ViewVolume *QK3DBuildFrustum(const QKMatrix *m, float nearDistance, float farDistance);
void QK3DViewVolumeInit();
void QK3DViewVolumePlanes(ViewVolume *volume);
void QK3DViewVolumeBounds(ViewVolume *volume);
