/*
 * Prepares meshes for hardware skinning and draws them. A build step turns the skin data inside a
 * mesh into a vertex buffer, gives each bone it meets a palette slot and hangs the result, with
 * its draw routine, on the mesh. The instance walk later fills the shared bone matrix table and
 * calls the surface routines of the skin nodes' meshes. The draw reads that table through the
 * mesh's slot list, so the walk has to record the bones before the meshes are drawn. sSlots ties
 * the two halves together: the build fills it, the draw needs it.
 */
#include "engine/QK3D/DX/QKShaderSkin.h"

#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshPass.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "engine/QKSysDevice.h"

#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

// The palette slots of each shader-skinned mesh, kept beside the mesh so
// its image (and its skin block offset) stays as loaded.
std::unordered_map<const Mesh *, std::vector<int32_t>> sSlots;

const uint32_t kSkinNode = QK_MESHTREE_NODE_NO_DRAW;  // 0x8: drawn by the bone walk
const uint32_t kBoneNode = QK_MESHTREE_NODE_ARRAY;    // 0x4

// Both pointers lead into the mesh's own image, so they own nothing and last no longer than the
// mesh.
struct SkinSource {
    const SkinRecord *skins;    // per position
    const QKVector *normals;    // two per vertex record
};

// The skin block opens with two byte offsets, counted from the start of the mesh and not of the
// block: first the skin records, then the normals. A mesh without a skin block gives false and
// leaves out unset.
bool Source(Mesh *mesh, SkinSource *out)
{
    const uint8_t *skin = QKMeshSkinBlock(mesh);
    if (!skin) return false;
    uint32_t head[2];
    std::memcpy(head, skin, sizeof head);
    const uint8_t *image = reinterpret_cast<const uint8_t *>(mesh);
    out->skins = reinterpret_cast<const SkinRecord *>(image + head[0]);
    out->normals = reinterpret_cast<const QKVector *>(image + head[1]);
    return true;
}

// The slot of a bone, taking the first free one; -1 when all are taken.
int32_t SlotOf(int32_t bone, int32_t slots[QK_SHADER_SKIN_SLOTS], uint32_t *count)
{
    // Slots fill from the front without gaps, so the first -1 ends the search. With slots {0, 7,
    // -1, ...}, bone 7 returns 1, while bone 9 takes slot 2 and sets count to 3.
    for (uint32_t s = 0; s < QK_SHADER_SKIN_SLOTS; s++) {
        if (slots[s] == bone) return int32_t(s);
        if (slots[s] == -1) {
            slots[s] = bone;
            *count = s + 1;
            return int32_t(s);
        }
    }
    return -1;
}

// Advances the caller's write pointer, so the order of the calls is the layout of the vertex.
void Put(uint8_t *&at, const void *data, size_t bytes)
{
    std::memcpy(at, data, bytes);
    at += bytes;
}

// Writes the skinned vertices; false when a bone is out of range or finds
// no slot.
bool WriteVertices(Mesh *mesh, const SkinSource &src, uint8_t *out, int32_t slots[QK_SHADER_SKIN_SLOTS],
                   uint32_t *count)
{
    const uint32_t recordSize = QKMeshIndexSize(mesh);
    for (uint32_t i = 0; i < mesh->vertexCount; i++) {
        const MeshVertexRecord *r = QKMeshVertex(mesh, i);
        // Skin records are indexed by position, so an index past the position count would read
        // outside the table.
        if (r->position >= mesh->positionCount) return false;
        const SkinRecord &s = src.skins[r->position];
        const int32_t bones[2] = {int32_t(s.bone0), s.bone1};
        uint16_t offsets[2] = {0, 0};
        for (int k = 0; k < 2; k++) {
            // -1 marks an unused influence. Its offset stays 0, which addresses slot 0, and its
            // weight is still written as stored.
            if (bones[k] == -1) continue;
            if (bones[k] < 0 || bones[k] >= int32_t(QK3D_BONES)) return false;
            const int32_t slot = SlotOf(bones[k], slots, count);
            if (slot < 0) {
                QKDebugPrint("QKShader: mesh %p uses more than %u bones; skinned in software.",
                             static_cast<void *>(mesh), QK_SHADER_SKIN_SLOTS);
                return false;
            }
            // Offsets count constant registers, four to a slot: slot 3 gives 12, and with the
            // palette starting at c12 its matrix sits in c24 to c27.
            offsets[k] = uint16_t(4 * slot);
        }
        // The same 0.0001 scale is applied to the bone translations in QKShaderDrawSkinned; the
        // two must change together.
        const float pa[3] = {s.point0[0] * 0.0001f, s.point0[1] * 0.0001f, s.point0[2] * 0.0001f};
        const float pb[3] = {s.point1[0] * 0.0001f, s.point1[1] * 0.0001f, s.point1[2] * 0.0001f};
        // Normals go by vertex record, not by position, so records sharing a position can still
        // have different normals.
        const QKVector &na = src.normals[size_t(i) * 2], &nb = src.normals[size_t(i) * 2 + 1];
        const float weights[2] = {s.weight0, s.weight1};
        // A record shorter than 12 bytes has no texture coordinates to read, so zeros are written.
        const float uv[2] = {recordSize >= 12 ? r->u : 0.0f, recordSize >= 12 ? r->v : 0.0f};
        // The pieces add up to 4 x 12 + 8 + 4 + 8 = 68 bytes, which must stay equal to
        // QK_SHADER_SKIN_STRIDE.
        Put(out, pa, 12);
        Put(out, pb, 12);
        Put(out, &na.x, 12);
        Put(out, &nb.x, 12);
        Put(out, weights, 8);
        Put(out, offsets, 4);
        Put(out, uv, 8);
    }
    return true;
}

void Constant(uint32_t reg, float x, float y, float z, float w)
{
    float *c = gQKShaderConstants[reg];
    c[0] = x;
    c[1] = y;
    c[2] = z;
    c[3] = w;
}

void Colour(uint32_t reg, uint32_t argb) { QKShaderColour(argb, gQKShaderConstants[reg]); }

// The shading light's own colour for a black shading colour: channels
// shifted by the modulate scale, scaled by the entry's intensity.
uint32_t ShadingColour()
{
    const uint32_t c = gQKShadingColour;
    const Light *light = gQKShadingLight;
    // Written as a negated test so that a NaN intensity also falls back to the plain shading
    // colour.
    if (c != 0xff000000u || !light || !light->entry || !(light->entry->intensity > 0.0f)) return c;
    const float k = light->entry->intensity;
    const uint32_t s = gQKModulateScale;
    // The clamp keeps a bright channel from spilling into its neighbour. A value of 512 with a
    // shift of 1 and intensity 0.5 gives 256 x 0.5 = 128.
    auto channel = [&](int32_t v) {
        float f = float(v >> s) * k;
        return f > 255.0f ? 255u : f < 0.0f ? 0u : uint32_t(f);
    };
    return 0xff000000u | channel(light->colour.red) << 16 | channel(light->colour.green) << 8 |
           channel(light->colour.blue);
}

}  // namespace

// The pointer leads into the stored list and goes stale once the mesh is rebuilt or its slots are
// freed.
const int32_t *QKShaderSkinSlots(const Mesh *mesh, uint32_t *count)
{
    auto it = sSlots.find(mesh);
    if (it == sSlots.end()) {
        *count = 0;
        return nullptr;
    }
    *count = uint32_t(it->second.size());
    return it->second.data();
}

// Nothing is attached to the mesh until both buffers exist and the vertices are written, so a
// failure on the way leaves it as it was.
void QKShaderBuildSkinned(Mesh *mesh)
{
    IDirect3DDevice8 *device = gQKDevice;
    SkinSource src;
    if (!device || !gQKVertexShaders[0] || !Source(mesh, &src)) return;
    // The structure already has room for one draw call, hence groups - 1 extra ones; a mesh
    // without groups still counts as one.
    const uint32_t groups = mesh->groupCount ? mesh->groupCount : 1;
    MeshDeviceData *d = static_cast<MeshDeviceData *>(
        QKMemoryAllocPointer(uint32_t(sizeof(MeshDeviceData) + (groups - 1) * sizeof(MeshDrawCall)), QK_MEMORY_ZERO));
    d->drawCalls = d->calls;
    // Without hardware vertex shaders the shader runs on the processor, and Direct3D wants the
    // buffers created for software processing.
    const DWORD usage = D3DUSAGE_WRITEONLY | (gQKHWVertexShaders ? DWORD(0) : DWORD(D3DUSAGE_SOFTWAREPROCESSING));
    if (FAILED(device->CreateVertexBuffer(mesh->vertexCount * QK_SHADER_SKIN_STRIDE, usage, 0, D3DPOOL_DEFAULT,
                                          &d->vertexBuffer)))
        d->vertexBuffer = nullptr;
    bool ok = d->vertexBuffer != nullptr;
    d->format = d->vertexProgram = gQKVertexShaders[0];
    d->stride = QK_SHADER_SKIN_STRIDE;
    d->ownBuffer = 1;
    int32_t slots[QK_SHADER_SKIN_SLOTS];
    for (int32_t &s : slots) s = -1;
    // Slot 0 belongs to bone 0 from the start, so the zero offset of an unused influence always
    // finds a loaded matrix. A mesh that never names bone 0 therefore has 19 slots left.
    slots[0] = 0;
    uint32_t count = 1;
    uint8_t *at = nullptr;
    if (ok && FAILED(d->vertexBuffer->Lock(0, 0, &at, 0))) ok = false;
    if (ok) {
        ok = WriteVertices(mesh, src, at, slots, &count);
        // Unlocked whether or not the vertices were accepted, before the failure path can release
        // the buffer.
        d->vertexBuffer->Unlock();
    }
    if (ok) {
        const uint32_t indexCount = QKMeshDeviceIndexCount(mesh);
        // Two bytes per 16-bit index, and room for at least one, because a buffer of zero length
        // cannot be created.
        if (FAILED(device->CreateIndexBuffer((indexCount ? indexCount : 1) * 2, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                             &d->indexBuffer)))
            d->indexBuffer = nullptr;
        ok = d->indexBuffer != nullptr;
        // A failed lock leaves no draw calls: the mesh draws nothing.
        if (ok && SUCCEEDED(d->indexBuffer->Lock(0, 0, &at, 0))) {
            d->drawCallCount = QKMeshBuildDrawCalls(mesh, d->calls, reinterpret_cast<uint16_t *>(at));
            d->indexBuffer->Unlock();
        }
    }
    if (!ok) {
        if (d->vertexBuffer) d->vertexBuffer->Release();
        if (d->indexBuffer) d->indexBuffer->Release();
        QKMemoryFreePointer(d);
        return;
    }
    d->stateRoutine = QKMeshApplyStates;
    QKMeshSetDeviceData(mesh, d);
    mesh->flags |= QK_MESH_DEVICE;
    QKMeshSetSurfaceRoutine(mesh, QKShaderDrawSkinned);
    // Only the slots in use are kept, and a rebuild replaces the earlier list.
    sSlots[mesh].assign(slots, slots + count);
}

// Erasing a mesh that has no slots does nothing. Afterwards QKShaderDrawSkinned returns without
// drawing the mesh.
void QKShaderFreeSkinBlock(Mesh *mesh) { sSlots.erase(mesh); }

void QKShaderDrawSkinned(Mesh *mesh, RenderList *)
{
    MeshDeviceData *d = QKMeshGetDeviceData(mesh);
    IDirect3DDevice8 *device = gQKDevice;
    auto slots = sSlots.find(mesh);
    if (!d || !device || slots == sSlots.end()) return;
    D3DMATRIX projection;
    device->GetTransform(D3DTS_PROJECTION, &projection);
    // c3 to c6 take the projection alone, transposed so that each register holds one column. It is
    // read before the QK3DSetProjection call below.
    for (uint32_t r = 0; r < 4; r++)
        for (uint32_t c = 0; c < 4; c++) gQKShaderConstants[3 + r][c] = projection.m[c][r];
    gQKMeshClipping = 1;
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    QK3DSetWorldMatrix(&identity);
    QK3DSetProjection(gQKProjectionDistance, QK3DClipNear(), QK3DClipFar());

    QKLightPrepareShading();
    // A copy, so that turning it by the camera matrix leaves the shared shading direction alone.
    QKVector direction = gQKShadingDirection;
    QKMatrixUnrotateVector(&gQKCameraMatrix, &direction);
    Constant(9, -direction.x, -direction.y, -direction.z, 1.0f);
    Colour(7, gQKAmbientColour);
    Colour(8, ShadingColour());
    // Slot i fills c12 + 4i to c15 + 4i. The twentieth slot ends at c91, inside the 96 registers;
    // more slots would need that checked again.
    for (uint32_t i = 0; i < slots->second.size(); i++) {
        const QKMatrix &m = gQKBoneMatrices[slots->second[i]];
        const uint32_t reg = 12 + 4 * i;
        for (uint32_t c = 0; c < 3; c++)
            Constant(reg + c, m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c] * 0.0001f);
        Constant(reg + 3, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    device->SetVertexShaderConstant(0, gQKShaderConstants, QK_SHADER_CONSTANTS);

    if (d->stateRoutine) d->stateRoutine(mesh, nullptr);
    // Set after the state routine, so these two sources hold for the draw whatever that routine
    // chose.
    device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    QKMeshDrawDeviceData(d, QK_SHADER_SKIN_STRIDE, 0);
}

void QKShaderDrawSkinnedNode(InstanceNode *node, RenderList *list, uint32_t *index)
{
    if (!node || *index >= QK3D_BONES) return;
    // The number is taken before the children are visited, and nodes that are not bones use one up
    // too. A root gets 0, its first child 1 and that child's child 2; bone ids in the skin records
    // rely on this order.
    const uint32_t at = (*index)++;
    const uint32_t flags = node->source ? node->source->flags : 0;
    if (flags & (kSkinNode | kBoneNode)) {
        gQKBoneOwners[at] = node->frame;
        if (node->frame) gQKBoneMatrices[at] = *QKFrameGetChain(node->frame);
        if (flags & kSkinNode) gQKCurrentSkinNode = node->frame;
    }
    QKShaderDrawSkinnedNode(node->child, list, index);
    QKShaderDrawSkinnedNode(node->sibling, list, index);
    // Flags are 0 when the node has no source, so past this test source cannot be null.
    if (!(flags & kSkinNode)) return;
    // Its meshes after the bones of its subtree and of its later siblings.
    gQKCurrentSkinNode = node->frame;
    const MeshTreeNode *source = node->source;
    // The selection routine is optional, and a node without a frame is lit relative to the root
    // frame.
    if (gQKLightRoutines.selectForObject)
        gQKLightRoutines.selectForObject(&source->bound, node->frame ? node->frame : gQKRootFrame, node->lightingMode);
    for (int32_t i = 0; i < source->meshCount; i++) {
        Mesh *mesh = QKMeshTreeGetMesh(source, uint32_t(i));
        SurfaceRoutine routine = mesh ? QKMeshGetSurfaceRoutine(mesh) : nullptr;
        if (routine) routine(mesh, list);
    }
}
