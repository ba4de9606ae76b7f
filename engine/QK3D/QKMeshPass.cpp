/*
 * Sets the device states for one pass of a mesh, either by queuing them on a render list or by
 * applying them at once. The queuing set-ups go through Queue, which checks the item arena before
 * each state and remembers the first item queued, the value each set-up returns. Because a list
 * runs from its last item, the states take effect in the reverse of the order written here. The
 * values come from the mesh, from gQKMeshAlphaRef and from gQKMeshClipping, which must be current
 * when a set-up is called.
 */
#include "engine/QK3D/QKMeshPass.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKRenderState.h"
#include "platform/d3d8/d3d8.h"

uint32_t gQKMeshClipping = 0;

bool QKMeshRoomForItem(size_t bytes)
{
    const size_t align = alignof(RenderItem);
    // Rounds the size up to the item alignment before comparing, so with an alignment of 8 a
    // 20-byte item needs 24 bytes left.
    return QKRenderArenaLeft(QKRENDER_ARENA_ITEMS) >= ((bytes + align - 1) & ~(align - 1));
}

namespace {
// Queues states on one list and remembers the first.
struct Queue {
    RenderList *list;
    RenderItem *first = nullptr;

    void operator()(uint32_t state, uint32_t value)
    {
        // A state that does not fit is dropped silently, so first stays null if none fitted.
        if (!QKMeshRoomForItem(sizeof(RenderStateItem))) return;
        QKSysQueueRenderState(state, value, list);
        // After a push the list head is the item just queued.
        if (!first) first = *list;
    }
};
}  // namespace

// Packs library and texture id in one word: library 3 and id 0x12 give 0x00030012. Without the
// mask a negative id would overwrite the library bits.
static uint32_t Texture(const Mesh *mesh) { return mesh->library << 16 | (uint32_t(mesh->textureId) & 0xffffu); }

RenderItem *QKMeshPassUntextured(Mesh *mesh, RenderList *list)
{
    Queue q{list};
    q(QKRS_BLENDMODE, mesh->blendMode);
    q(QKRS_ALPHAREF, gQKMeshAlphaRef);
    q(QKRS_SHADERMODE, 0);
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

RenderItem *QKMeshPassTextured(Mesh *mesh, RenderList *list)
{
    // An id of -1 means no texture; shader mode 0 is then chosen and no texture is set.
    const bool textured = mesh->textureId != -1;
    // The immediate path sets the texture before the shader mode. The queued path lists them the
    // other way round, which gives the same order once the list runs backwards.
    if (!list) {
        QKRenderSetAlphaRef(gQKMeshAlphaRef);
        QKRenderSetBlendModeOnly(mesh->blendMode);
        if (textured) QKRenderSetTexture(int32_t(mesh->library), mesh->textureId);
        QKRenderSetShaderModeOnly(textured ? 5 : 0);
        QKRenderApplyAlphaTest();
        QKRenderSetClipping(gQKMeshClipping);
        return nullptr;
    }
    Queue q{list};
    q(QKRS_BLENDMODE, mesh->blendMode);
    q(QKRS_ALPHAREF, gQKMeshAlphaRef);
    if (textured) {
        q(QKRS_SHADERMODE, 5);
        q(QKRS_TEXTURE, Texture(mesh));
    } else {
        q(QKRS_SHADERMODE, 0);
    }
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

RenderItem *QKMeshPassReflective(Mesh *mesh, RenderList *list)
{
    Queue q{list};
    q(QKRS_SHADERMODE, 4);
    q(QKRS_ALPHAREF, gQKMeshAlphaRef);
    q(QKRS_BLENDMODE, mesh->blendMode);
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

// The one-pass reflective set-ups differ in their shader mode only.
static RenderItem *ReflectOnePass(Mesh *mesh, RenderList *list, uint32_t shaderMode)
{
    Queue q{list};
    q(QKRS_BLENDMODE, mesh->blendMode);
    q(QKRS_ALPHAREF, gQKMeshAlphaRef);
    q(QKRS_SHADERMODE, shaderMode);
    q(QKRS_TEXTURE, Texture(mesh));
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

RenderItem *QKMeshPassReflectDual(Mesh *mesh, RenderList *list)
{
    // Mode 22 needs both the mesh's flag and a valid gloss mode; otherwise mode 16 is used.
    return ReflectOnePass(mesh, list, (mesh->flags & QK_MESH_ALT_REFLECT) && gQKGlossModeValid ? 22 : 16);
}

RenderItem *QKMeshPassChromeDual(Mesh *mesh, RenderList *list) { return ReflectOnePass(mesh, list, 18); }

RenderItem *QKMeshPassLitDetailDual(Mesh *mesh, RenderList *list)
{
    // No alpha reference is queued here, so the one in force stays.
    Queue q{list};
    q(QKRS_BLENDMODE, mesh->blendMode);
    q(QKRS_SHADERMODE, 8);
    q(QKRS_TEXTURE, Texture(mesh));
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

RenderItem *QKMeshPassReflectSecond(Mesh *, RenderList *list)
{
    Queue q{list};
    q(QKRS_SHADERMODE, 4);
    // The blend mode is fixed, and the mesh is not consulted for the second pass.
    q(QKRS_BLENDMODE, 3);
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

RenderItem *QKMeshPassDetailSecond(Mesh *, RenderList *list)
{
    int32_t library, id;
    // The held texture is read now, while queuing, and not when the list runs.
    QKRenderGetHeldTexture(&library, &id);
    Queue q{list};
    q(QKRS_SHADERMODE, 1);
    q(QKRS_TEXTURE, uint32_t(library) << 16 | (uint32_t(id) & 0xffffu));
    q(QKRS_BLENDMODE, 5);
    q(QKRS_CLIPPING, gQKMeshClipping);
    return q.first;
}

void QKMeshApplyTexturedStates(Mesh *mesh) { QKMeshPassTextured(mesh, nullptr); }

void QKMeshApplyMaterialStates(Mesh *mesh)
{
    QKMeshDeriveAlpha(mesh->alpha);
    QKRenderSetAlphaRef(gQKMeshAlphaRef);
    QKRenderSetBlendModeOnly(mesh->blendMode);
    QKRenderSetTexture(int32_t(mesh->library), mesh->textureId);
    QKRenderSetShaderModeOnly((mesh->flags & QK_MESH_ALT_REFLECT) ? 20 : 11);
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    // Stage 1 is made to read the vertex's second coordinate set untransformed; without a device
    // this step is skipped.
    if ((mesh->flags & QK_MESH_MATERIAL_SET1) && device) {
        device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    }
    // The same texture kind the environment set-up binds: the cube where
    // the device has cube textures, else the hemisphere.
    if (QKRenderStateGetCaps() & QKCAPS_CUBE_TEXTURES)
        QKRenderBindProceduralTexture(mesh->proceduralSlot);
    else
        QKRenderSetProceduralTexture(mesh->proceduralSlot);
    // Runs after the alpha reference, blend and shader mode are set, as in the immediate path of
    // QKMeshPassTextured.
    QKRenderApplyAlphaTest();
    QKRenderSetClipping(gQKMeshClipping);
}
