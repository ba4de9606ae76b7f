// Triangle batches: a small dynamic mesh of coloured, untextured triangles
// that its user refills between a clear and a draw every frame and draws in
// one call into the first 2D layer's list, after the 3D scene (the running
// order's markers, the debug drawing).
//
// The mesh holds 3 n positions, 3 n vertex records {position number, colour
// number} with the position number equal to the vertex number, an index
// table 0 .. 3 n - 1 and one triangle-list group drawing 3 x the triangles
// added. The colour number is the vertex number with TRIANGLEBATCH_SHADED
// (a colour per corner), else the triangle number (one colour per triangle).
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

enum : uint32_t {
    TRIANGLEBATCH_SHADED = 0x1,  // one colour per vertex
    TRIANGLEBATCH_BLEND = 0x2,   // the mesh's blend setting 2
    TRIANGLEBATCH_MAX = 21845,   // 3 n vertex numbers fit 16 bits
    TRIANGLEBATCH_LIST = 8,      // the render list drawn into
};

struct TriangleBatch {
    QKMemoryHandle self;   // the record's own handle
    QKMemoryHandle mesh;
    Model *model;
    ModelInstance *instance;
    uint32_t count;        // triangles since the last clear
    uint32_t capacity;
};

// Null for a capacity of 0 or past TRIANGLEBATCH_MAX (reported).
TriangleBatch *TriangleBatchCreate(uint32_t capacity, FrameNode *parent, uint32_t flags);
void TriangleBatchFree(TriangleBatch *batch);
void TriangleBatchClear(TriangleBatch *batch);
// An add past the capacity is dropped.
void TriangleBatchAdd(TriangleBatch *batch, const QKVector *a, const QKVector *b, const QKVector *c, uint32_t argb);
void TriangleBatchAddShaded(TriangleBatch *batch, const QKVector *a, const QKVector *b, const QKVector *c,
                            uint32_t argbA, uint32_t argbB, uint32_t argbC);
void TriangleBatchDraw(TriangleBatch *batch);
Mesh *TriangleBatchMesh(const TriangleBatch *batch);
void TriangleBatchInit();
void TriangleBatchShutdown();
