// The frame's primitive buffers and the whole-screen viewport.
//
// Three dynamic vertex buffers and one index buffer are locked whole at frame
// begin; drawing code carves vertices and indices from them through the
// render list's cursors and keeps plain pointers in its items. Before the
// flush the buffers are unlocked, and a draw turns a remembered pointer back
// into a buffer, a stride and a vertex number. The render items themselves
// live in a plain memory arena beside them.
#pragma once

#include <cstdint>

enum : uint32_t {
    QKPRIM_TL_FORMAT = 0x1c4,       // XYZRHW | DIFFUSE | SPECULAR | TEX1
    QKPRIM_TL_STRIDE = 32,
    QKPRIM_TL2_FORMAT = 0x2c4,      // the same with a second coordinate set
    QKPRIM_TL2_STRIDE = 40,
    QKPRIM_BUFFER5_SIZE = 0x28000,  // 4096 vertices of 40 bytes
};

// A rectangle in integer and float form. The float right and bottom edges lie
// 0.01 inside the exclusive edge.
struct Viewport {
    int32_t width, height;
    int32_t halfWidth, halfHeight;
    int32_t left, top;
    int32_t right, bottom;          // inclusive
    int32_t centreX, centreY;
    float fWidth, fHeight;
    float fHalfWidth, fHalfHeight;
    float fLeft, fTop;
    float fRight, fBottom;
    float fCentreX, fCentreY;
    uint32_t clearTarget;           // nonzero: the frame's clear also clears the colour target
};

// The viewport in force: the whole-screen record after QKRenderResetViewport,
// or one a view has set.
extern Viewport *gCurrentViewport;

// Fills every computed field (clearTarget is left alone).
void QKRenderSetViewportRect(Viewport *viewport, int32_t x, int32_t y, int32_t width, int32_t height);
// The whole-screen record over gQKScreenWidth x gQKScreenHeight becomes current.
void QKRenderResetViewport();
// The viewport's empty shut-down.
void QKRenderNop();

// Sizes of vertex buffer 1, the index buffer, the item arena and vertex
// buffer 4 in bytes. Creates the buffers on the render-state cache's device,
// allocates the arena and registers the bucket-set item type.
void QKPrimInit(uint32_t size1, uint32_t size2, uint32_t size3, uint32_t size4);
void QKPrimShutdown();
// Called at start-up and after every device reset. A buffer that cannot be
// made is a fatal error.
void QKPrimCreateBuffers();
// Called before every reset, mode or window change and at shut-down.
void QKPrimReleaseBuffers();

// Frame begin: every buffer locked whole with DISCARD, the render list's
// cursors at the start of each region. Nothing while the buffers do not exist.
void QKPrimLockAll();
void QKPrimUnlockAll();

// Draws from pointers into the last lock: firstVertex in vertex buffer 1, 4
// or 5, firstIndex in the index buffer (indices count from firstVertex). A
// pointer outside every buffer draws nothing.
void QKPrimDrawIndexed(uint32_t type, const void *firstVertex, uint32_t vertexCount, const void *firstIndex,
                       uint32_t primitiveCount);
void QKPrimDraw(uint32_t type, const void *firstVertex, uint32_t primitiveCount);
