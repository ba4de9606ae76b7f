// Skinned meshes on vertex shader VS0: each vertex record becomes a 68-byte
// skinned vertex (its position and normal in the axes of each of two bones,
// the weights and the bones' palette offsets); the mesh's bones get palette
// slots, whose matrices the draw loads into the vertex constants from c12.
// The bone walk of a skinned instance records one matrix per node before a
// skin node's meshes are drawn.
#pragma once

#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

enum : uint32_t {
    QK_SHADER_SKIN_STRIDE = 68,
    QK_SHADER_SKIN_SLOTS = 20,  // bones a mesh may use on the shader
};

// Builds the mesh's skinned device data when VS0 exists; a mesh it cannot
// take (more bones than slots, a bad bone id, a buffer that cannot be made)
// is left to the software skinning.
void QKShaderBuildSkinned(Mesh *mesh);
// The surface routine of a shader-skinned mesh.
void QKShaderDrawSkinned(Mesh *mesh, RenderList *list);
// Forgets the mesh's palette slots (the device-data release calls it).
void QKShaderFreeSkinBlock(Mesh *mesh);
// The bone ids of the mesh's palette slots, in slot order; null when the
// mesh has none. count: how many.
const int32_t *QKShaderSkinSlots(const Mesh *mesh, uint32_t *count);
// The walk: index is the node's depth-first position; a walk of more nodes
// than the 128 bone tables stops there.
void QKShaderDrawSkinnedNode(InstanceNode *node, RenderList *list, uint32_t *index);
