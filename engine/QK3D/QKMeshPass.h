// Mesh pass set-ups: the device states of one pass of a software-drawn mesh,
// queued on a render list in the order each set-up names (a list runs its
// items from the last pushed, so the last state queued is applied first),
// and the two routines that apply a mesh's states at once for the device
// surface routines and the shader path.
#pragma once

#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

// Device clipping queued by every set-up (engine render state 11); the mesh
// drawing sets it to 0 for each mesh it draws.
extern uint32_t gQKMeshClipping;

// Each returns the first item it queued (null when none could be), after
// which the second-pass copies of a mesh's items are inserted.
typedef RenderItem *(*MeshPassSetup)(Mesh *mesh, RenderList *list);

RenderItem *QKMeshPassUntextured(Mesh *mesh, RenderList *list);
// With no list the states are applied at once instead.
RenderItem *QKMeshPassTextured(Mesh *mesh, RenderList *list);
RenderItem *QKMeshPassReflective(Mesh *mesh, RenderList *list);
RenderItem *QKMeshPassReflectDual(Mesh *mesh, RenderList *list);
RenderItem *QKMeshPassChromeDual(Mesh *mesh, RenderList *list);
RenderItem *QKMeshPassLitDetailDual(Mesh *mesh, RenderList *list);
RenderItem *QKMeshPassReflectSecond(Mesh *mesh, RenderList *list);
RenderItem *QKMeshPassDetailSecond(Mesh *mesh, RenderList *list);

void QKMeshApplyTexturedStates(Mesh *mesh);
// The reflection values from the mesh's alpha, then the material set-up:
// alpha reference, blend, texture, the environment shader mode, stage 1's
// coordinates and procedural texture, alpha test and clipping.
void QKMeshApplyMaterialStates(Mesh *mesh);

// Whether one more render-state item fits in the frame's item arena; the
// set-ups queue nothing once it is full.
bool QKMeshRoomForItem(size_t bytes);
