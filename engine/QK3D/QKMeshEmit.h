// Mesh vertex emitters: the routines, one per shading mode, that fill the
// colour, fog and texture-coordinate words of one pre-transformed output
// vertex of the software mesh drawing (and of its second-pass copy, or its
// second texture-coordinate set).
//
// An emitter is handed the mesh, the vertex's record and the output vertex.
// The record's first word is the position index (its view-space point is in
// gQKMeshViewPositions, whose z gives the fog factor); its second word
// indexes the mesh's colours in the prelit modes and its lit records in all
// others.
#pragma once

#include "engine/QK3D/QKMesh.h"
#include "engine/QKMath.h"

#include <cstddef>
#include <cstdint>

// The output vertex: 32 bytes (formats 0x1c4) up to v, 40 bytes (0x2c4)
// with the second coordinate set.
struct MeshVertexOut {
    float x, y, z, rhw;
    uint32_t diffuse;
    uint32_t specular;  // alpha: the fog factor
    float u, v;
    float u2, v2;
};
static_assert(offsetof(MeshVertexOut, u2) == 32 && sizeof(MeshVertexOut) == 40, "output vertices are 32 or 40 bytes");

typedef void (*MeshEmitter)(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);

// What the emitters read of the draw in progress; set by the mesh drawing.
struct MeshEmitContext {
    const uint32_t *baked;         // one ARGB per lit record, or null
    uint32_t modulateShift;        // s: 0, 1 or 2
    uint32_t colourShift;          // c: 8 + s, or 8 in modes 2, 4 and 6
    ptrdiff_t secondOffset;        // bytes from a vertex to its second-pass copy
    const QKVector *skinnedNormals;  // one per vertex record (skinned draw), or null
};
extern MeshEmitContext gQKMeshEmit;

// Called by the lit textured emitters after each vertex with its position
// index, when set.
typedef void (*MeshVertexHook)(uint32_t position);
extern MeshVertexHook gQKMeshVertexHook;

// The lit colour of lit record `lit` with the normal given (null: the
// record's own), under the current light set, baked colours and shifts.
uint32_t QKMeshLitColour(Mesh *mesh, uint32_t lit, const QKVector *normal, uint32_t colourShift);
// Environment-map coordinates of lit record `lit` (reflection of the eye
// turned into world axes).
void QKMeshEnvTexCoords(Mesh *mesh, uint32_t lit, float *u, float *v);
// The chrome form (the reflection transformed with the object matrix's
// translation); returns the chrome level.
uint32_t QKMeshChromeTexCoords(Mesh *mesh, uint32_t lit, float *u, float *v);

void QKMeshEmitPrelit(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitPrelitTextured(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitLit(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitLitTextured(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitLitTexturedSkinned(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitReflective(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitReflectTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitChromeTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitReflectDual(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitChromeDual(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitDetailTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitLitDetailTwoPass(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
void QKMeshEmitLitDetailDual(Mesh *mesh, const MeshVertexRecord *record, MeshVertexOut *vertex);
