// Mesh device data: a mesh's vertices in one of five device vertex formats,
// its indices in a device index buffer of its own and the table of indexed
// draws that replays its primitive groups. The meshes of one mesh tree share
// vertex buffers per format while the tree is built (at most four buffers of
// up to 65535 vertices each per format); a mesh that gets no device data, or
// whose buffers cannot be made, keeps the software draw.
#pragma once

#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKMemory.h"
#include "platform/d3d8/d3d8.h"

#include <cstdint>

struct MeshTreeHeader;
struct MeshTreeNode;

// Vertex format codes (the flexible-vertex-format values they are named by).
enum : uint32_t {
    QK_MESH_FORMAT_OVERLAY = 0x42,       // 16: position, diffuse
    QK_MESH_FORMAT_PRELIT = 0x142,       // 24: position, diffuse, u, v
    QK_MESH_FORMAT_LIT = 0x152,          // 36: position, normal, colour, u, v
    QK_MESH_FORMAT_LIT_COLOURED = 0x1d2, // 40: position, normal, diffuse, specular, u, v
    QK_MESH_FORMAT_BUMP = 0x3c03d2,      // 64: ... then tangent, binormal
    QK_MESH_FORMATS = 5,
    QK_MESH_SHARED_SLOTS = 4,
    QK_MESH_SHARED_MAX_FILL = 65535,
};

// Draw flags (the model's render options) read by the device code.
enum : uint32_t {
    QK_MESH_DRAW_COLOURED = 0x100,  // baked colours go into the vertices
    QK_MESH_DRAW_QUEUED = 0x200,    // always queue, never draw now
    QK_MESH_DRAW_LIGHT_PASS = 0x800,
    QK_MESH_DRAW_SHADER9 = 0x1000,
};

// Applies (no list) or queues (list given) a mesh's surface states.
typedef RenderItem *(*MeshStateRoutine)(Mesh *mesh, RenderList *list);

struct MeshDrawCall {
    uint32_t start;     // first index in the index buffer
    uint32_t count;     // primitives
    uint32_t type;      // 4 triangle list, 5 triangle strip
    uint32_t minIndex;
    uint32_t span;      // maximum index - minimum index + 1; 0 for an empty group
};

struct MeshDeviceData {
    IDirect3DVertexBuffer8 *vertexBuffer;
    IDirect3DIndexBuffer8 *indexBuffer;
    MeshDrawCall *drawCalls;  // the inline table after the descriptor
    uint32_t baseVertex;
    uint32_t drawCallCount;
    uint32_t format;
    uint32_t stride;
    uint32_t vertexProgram;  // the format, or a vertex-shader handle
    MeshStateRoutine stateRoutine;
    uint32_t prelit;         // 1: vertex colours are final, device lighting off
    uint32_t ownBuffer;      // 1: the vertex buffer is the mesh's own
    MeshDrawCall calls[1];   // one per primitive group
};

// Set while the adapter wants meshes in buffers of their own (the device
// set-up's gQKNoSharedVertexBuffers); shared buffers are used only inside a
// tree's begin and end.
uint32_t QKMeshSharedBuffersOn();

// Builds the mesh's device data when its flags call for it and leaves a
// surface routine in the mesh (none only for QK_MESH_NO_SURFACE). colours:
// one ARGB per attribute index, or null.
void QKMeshBuildDevice(Mesh *mesh, const uint32_t *colours, uint32_t options);
// Writes the index-buffer contents and the draw calls; returns the count.
uint32_t QKMeshBuildDrawCalls(Mesh *mesh, MeshDrawCall *calls, uint16_t *indices);
// Indices the draw calls need (the sum of the group counts).
uint32_t QKMeshDeviceIndexCount(Mesh *mesh);
void QKMeshFreeDevice(Mesh *mesh);
// Writes the mesh's texture coordinates into its device vertices again
// (after they were fitted to the texture).
void QKMeshUpdateDeviceTexCoords(Mesh *mesh);

// Baked colour b applied to colour c: colour channels twice the product,
// alpha the product, unclamped.
uint32_t QKMeshModulate(uint32_t c, uint32_t b);

// ---- shared buffers of a mesh tree
void QKMeshTreeBeginDevice(MeshTreeHeader *tree, uint32_t options);
void QKMeshTreeEndDevice();
void QKMeshTreeReleaseDevice(MeshTreeHeader *tree);
void QKMeshTreeReleaseNodes(MeshTreeNode *node);
void QKMeshSelectSharedBuffers(QKMemoryHandle handle);
// The write position for n vertices of the format, null when no buffer can
// take them (a fifth buffer, or one that cannot be made or locked).
uint8_t *QKMeshReserveShared(uint32_t format, uint32_t n);
IDirect3DVertexBuffer8 *QKMeshSharedBuffer(uint32_t format);
int32_t QKMeshFormatIndex(uint32_t format);
int32_t QKMeshFormatStride(uint32_t format);
uint32_t QKMeshTreeCountVertices(MeshTreeNode *node, uint32_t total, uint32_t options);
