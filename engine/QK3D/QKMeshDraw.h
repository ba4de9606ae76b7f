// Software mesh drawing: a Mesh turned into queued screen-space primitives.
//
// For one mesh the drawing decides visibility from its bounds, chooses where
// in the frame's render lists it goes, moves its positions into view space,
// drops back-facing primitives by the mesh's facing records, classifies and
// clips triangles and lines against the current clip planes, projects the
// vertices that are used into pre-transformed vertices in the frame's
// dynamic vertex buffers and queues Item2D render items, with the states of
// one or two passes. Colours, fog and texture coordinates come from the
// emitter of the mesh's shading mode, each pass's states from its set-up.
//
// Every buffer is bounded: a mesh whose positions or vertex block cannot
// fit is refused with a debug line before anything is written; clip batches
// are flushed early when their lists fill; and should a frame's buffers run
// out part way, the rest of the mesh is dropped with a debug line.
#pragma once

#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKMath.h"

#include <cstdint>

enum : uint32_t {
    QK_MESH_VIEW_POSITIONS = 16384,
    QK_MESH_CLIP_TRIANGLES = 512,
    QK_MESH_CLIP_LINES = 128,
    // The y word of an output vertex that is needed but not yet projected;
    // its x word then holds its position index.
    QK_MESH_VERTEX_MARK = 0x0f0fcafeu,
};

// The positions of the mesh being drawn in view space (w: 0 not yet
// projected, 1 projected, x and y then on the screen), with room after the
// mesh's own for the positions clipping makes.
extern QKVector gQKMeshViewPositions[QK_MESH_VIEW_POSITIONS];
// Nonzero: clipping interpolates the specular colour too (else only its
// alpha, the fog factor).
extern uint32_t gQKClipLerpSpecular;

// colours: the baked colours, one per lit record, or null. list: a render
// list or a depth-sort bucket.
void QKMeshDraw(Mesh *mesh, const uint32_t *colours, RenderList *list);
// The same for skinned meshes (positions and normals from the bones), on
// devices without vertex shaders; colours are not used.
void QKMeshDrawSkinned(Mesh *mesh, const uint32_t *colours, RenderList *list);
