// The 3D layer's start-up and shut-down, and the device set-up every 3D frame
// relies on: the 3D viewport and the items views queue for it, the device
// projection and viewport depth range that put hardware-transformed and
// software-projected geometry on one depth scale, the world transform, the
// procedural textures (a hemisphere texture and a cube texture per slot,
// generated from the game's functions) and the line buffer of world-space
// triangle batches. Every device object made here is released before a
// device reset and made again after it.
#pragma once

#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "platform/d3d8/d3d8.h"

#include <cstdint>

enum : uint32_t {
    QK3D_PROCEDURAL_SLOTS = 8,
    QK3D_PROCEDURAL_MAX_SIZE = 1024,
    QK3D_LINE_BUFFER_BYTES = 28672,
    QK3D_LINE_VERTEX_SIZE = 28,
    QK3D_LINE_BUFFER_VERTICES = QK3D_LINE_BUFFER_BYTES / QK3D_LINE_VERTEX_SIZE,  // 1024
    QK3D_LINE_VERTEX_FORMAT = 0x142,  // XYZ | DIFFUSE | TEX1
    QK3D_VIEWPORT_CLEAR = 2,
};

// One view's viewport, queued on a render list.
struct ViewportItem {
    RenderItem header;
    uint32_t flags;  // QK3D_VIEWPORT_CLEAR: the frame's clear also clears its colour
    int32_t x, y, width, height;
};

// A batch of world-space triangles drawn through the line buffer. Each
// vertex record is 28 bytes: the position (three floats, engine units) and
// four words copied as they are (diffuse at 12, u and v at 16 and 20).
struct TriangleBatchItem {
    RenderItem header;
    const void *vertices;
    uint32_t count;
    uint32_t blendMode;
    int32_t library;
    int32_t id;
};

// One procedural slot: the device cube texture (null until made) and its six
// faces of size x size ARGB texels, kept to rebuild the cube after a reset.
struct ProceduralTexture {
    IDirect3DCubeTexture8 *cube;
    QKMemoryHandle faces;  // six blocks in face order; QK_MEMORY_NONE when none
    int32_t size;
};
extern ProceduralTexture gQKProceduralTextures[QK3D_PROCEDURAL_SLOTS];

// The 3D viewport and the render-item types of this layer (-1 unregistered).
extern Viewport gQK3DViewport;
extern int8_t gQK3DViewportItemType;
extern int8_t gQK3DTriangleBatchType;

void QK3DInit(QK3DConfig *config);
void QK3DShutdown();

void QK3DSetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
void QK3DApplyViewportItem(ViewportItem *item);
// D in pixels, near and far in engine units; far is only kept.
void QK3DSetProjection(float distance, float nearDistance, float farDistance);
void QK3DReapplyProjection();
void QK3DSetDepthRange(float nearDepth, float farDepth, float bias, float w);
// The device world transform: translation in device units (x 0.0001) and
// column 3 (0, 0, 0, 1).
void QK3DSetWorldMatrix(const QKMatrix *m);

// The projection cache: what the last QK3DSetProjection set.
struct QK3DProjectionCache {
    float distance, nearDistance, farDistance;
    bool valid;
};
const QK3DProjectionCache *QK3DGetProjectionCache();

// Fills slot 0..7 from f(unit direction) -> ARGB: the hemisphere texture and
// the cube. A slot outside 0..7 or a size below 2 or above 1024 is refused
// with a fatal error.
typedef uint32_t (*QKProceduralFunction)(const QKVector *direction);
void QK3DMakeProceduralTexture(uint32_t slot, int32_t size, QKProceduralFunction f);
void QK3DCreateCubeTexture(uint32_t slot);
void QK3DRestoreTextures();
void QK3DReleaseTextures();
// Null until the game has made the slot (or while the device is lost).
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t slot);
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t slot);

void QK3DCreateLineBuffer();
void QK3DReleaseLineBuffer();
void QK3DDestroyLineBuffer();
// The triangle-batch handler. A batch of more than 1024 vertices is refused.
void QK3DDrawTriangleBatch(RenderItem *item);
// Vertices of the line buffer used since it was last started from 0.
uint32_t QK3DLineBufferPosition();
