// Surface draw routines of meshes with device data: the choice of routine
// from the vertex format, the mesh flags and the draw flags; routines that
// set the surface states and draw at once, routines that queue a mesh draw
// item with its states and transform, and the multi-pass bump routines on
// the vertex and pixel shaders. Also the per-node lighting modes: the routine
// a mesh-tree node runs before its meshes to select lights and load its
// transform with the device lights, the shader constants or both.
#pragma once

#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"

#include <cstdint>

enum : uint32_t {
    QK_MESH_MATERIAL_COLOUR = 0x4000,  // mesh flag: the first colour is the material
    QK_NODE_DEVICE_LIGHTS = 0x20,      // instance-node flags set by the lighting choice
    QK_NODE_SHADER_LIGHTS = 0x40,
    QK_MESH_OPAQUE_LIST = 3,
    QK_MESH_LATER_LIST = 4,
};

struct MeshDrawItem {
    RenderItem header;
    Mesh *mesh;
    uint32_t alphaRef;
    SurfaceRoutine routine;  // null: the handler draws
};

extern uint8_t gQKMeshDrawItemType;  // 255 while unregistered
// The special-pass switch, default 1: while it is on, the lights flagged
// 0x20 (the sun) are left out of the lit meshes' selection.
extern uint32_t gQKMeshFlagMask;
void QK3DSetMeshFlagMask(uint32_t on);
extern uint32_t gQKBumpDiffusePass;  // default 1
extern uint32_t gQKBumpAdditive;     // default 1

void QKMeshChooseSurfaceRoutine(Mesh *mesh, uint32_t options);
void QKMeshRegisterDrawItem();
void QKMeshUnregisterDrawItem();
void QKMeshFlushDrawItem(RenderItem *item);
RenderItem *QKMeshApplyStates(Mesh *mesh, RenderList *list);
// Draws device data: software vertex processing around a vertex shader on a
// device without hardware ones, stream 0 at stride, indices from base, the
// draw calls from the last to the first.
void QKMeshDrawDeviceData(MeshDeviceData *d, uint32_t stride, uint32_t base);

// The fallbacks of meshes without device data: the software draw with the
// baked colours the node draw hands over (gQKMeshTreeColours).
void QKMeshDrawSurface(Mesh *mesh, RenderList *list);
void QKMeshDrawSkinnedSurface(Mesh *mesh, RenderList *list);

void QKMeshDrawOverlayNow(Mesh *mesh, RenderList *list);
void QKMeshDrawPrelitNow(Mesh *mesh, RenderList *list);
void QKMeshDrawPrelitQueued(Mesh *mesh, RenderList *list);
void QKMeshDrawLitNow(Mesh *mesh, RenderList *list);
void QKMeshDrawLitQueued(Mesh *mesh, RenderList *list);
void QKMeshDrawReflectiveNow(Mesh *mesh, RenderList *list);
void QKMeshDrawReflectiveQueued(Mesh *mesh, RenderList *list);
void QKMeshDrawLightPassNow(Mesh *mesh, RenderList *list);
void QKMeshDrawBump(Mesh *mesh, RenderList *list);
void QKMeshDrawBumpQueued(Mesh *mesh, RenderList *list);
void QKMeshDrawBumpLightPass(Mesh *mesh, RenderList *list);

// ---- per-node lighting modes
// The node's routine, or null when none of its meshes has device data; sets
// QK_NODE_DEVICE_LIGHTS and QK_NODE_SHADER_LIGHTS in the node's flags.
LightingModeRoutine QKMeshChooseLightingMode(InstanceNode *node);
void QKMeshSetTransform(FrameNode *frame, bool deviceLights, bool shaderConstants);

// Slots 0 and 1 of the multi-mesh model type: unless in console mode, the
// object-matrix and light-set item types that QK3DQueueMeshLighting pushes
// are registered (with the default material reset) and freed again.
void QKMultiMeshTypeInit();
void QKMultiMeshTypeShutdown();

// Queues the object matrix and then the light set on the list, so that the
// lights run first; shader: the matrix item's shader-constant mode.
void QK3DQueueMeshLighting(const QKMatrix *matrix, RenderList *list, uint32_t shader);
