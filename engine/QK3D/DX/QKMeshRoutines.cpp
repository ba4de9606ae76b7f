/*
 * Draws meshes that have device data through Direct3D 8, either at once or by queueing an item on
 * a render list. A surface routine is chosen per mesh from its vertex format and flags; that
 * routine culls the mesh, then sets states and draws, or pushes a draw item followed by its
 * states, matrix and lights. Flushing such an item later draws from the same device data or calls
 * the routine stored in it. The item types must be registered before anything can be queued. A
 * separate choice per tree node decides which lights and transforms are loaded before its meshes
 * are drawn.
 */
#include "engine/QK3D/DX/QKMeshRoutines.h"

#include <cstring>
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKMeshPass.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKSysDevice.h"

// 255 means the type is not registered; PushItem then refuses to queue, so the queued routines
// draw nothing.
uint8_t gQKMeshDrawItemType = 255;
// Non-zero: light passes keep the device ambient and the mesh's normal blending. Zero: they draw
// with ambient 0 and with blend modes 7 or 8. It also decides whether LightingMode strips 0x20
// from a node's light flags.
uint32_t gQKMeshFlagMask = 1;
// Zero leaves QKMeshDrawBump with its first pass only.
uint32_t gQKBumpDiffusePass = 1;

void QK3DSetMeshFlagMask(uint32_t on) { gQKMeshFlagMask = on; }
// Picks the blend of the pass that follows the first bump pass: 3 when set, 1 when zero. The bump
// light pass does not read it.
uint32_t gQKBumpAdditive = 1;

void QKMeshDrawSurface(Mesh *mesh, RenderList *list) { QKMeshDraw(mesh, gQKMeshTreeColours, list); }
void QKMeshDrawSkinnedSurface(Mesh *mesh, RenderList *list) { QKMeshDrawSkinned(mesh, gQKMeshTreeColours, list); }

// The list is ignored: states are applied at once, even when the caller hands over a list.
RenderItem *QKMeshApplyStates(Mesh *mesh, RenderList *) { return QKMeshPassTextured(mesh, nullptr); }

static MeshDeviceData *Data(Mesh *mesh) { return QKMeshGetDeviceData(mesh); }

// ---- routine choice

void QKMeshChooseSurfaceRoutine(Mesh *mesh, uint32_t options)
{
    if (!(mesh->flags & QK_MESH_DEVICE)) return;
    MeshDeviceData *d = Data(mesh);
    if (!d) return;
    const uint32_t flags = mesh->flags;
    // A mesh is drawn at once only when both list bits are set and the options do not force
    // queueing; one list bit alone still queues it.
    const bool now = !(options & QK_MESH_DRAW_QUEUED) && (flags & QK_MESH_LIST_BITS) == QK_MESH_LIST_BITS;
    const bool lightPass = options & QK_MESH_DRAW_LIGHT_PASS;
    const bool reflective = flags & QK_MESH_REFLECTIVE;
    // Starting from the present routine lets a mesh keep it when no case below applies, such as an
    // overlay-format mesh without the overlay flag.
    SurfaceRoutine r = QKMeshGetSurfaceRoutine(mesh);
    switch (d->format) {
    case QK_MESH_FORMAT_OVERLAY:
        if (flags & QK_MESH_OVERLAY) r = QKMeshDrawOverlayNow;
        break;
    case QK_MESH_FORMAT_PRELIT:
        if (flags & QK_MESH_OVERLAY) {
            r = QKMeshDrawOverlayNow;
        } else if (now) {
            r = QKMeshDrawPrelitNow;
            d->stateRoutine = QKMeshApplyStates;
        } else {
            r = QKMeshDrawPrelitQueued;
            d->stateRoutine = QKMeshPassTextured;
        }
        break;
    case QK_MESH_FORMAT_LIT:
    case QK_MESH_FORMAT_LIT_COLOURED:
        // Queueing wins over the light pass here, while in the bump case below the light pass wins
        // over queueing.
        if (!now) r = reflective ? QKMeshDrawReflectiveQueued : QKMeshDrawLitQueued;
        else if (lightPass) r = QKMeshDrawLightPassNow;
        else r = reflective ? QKMeshDrawReflectiveNow : QKMeshDrawLitNow;
        break;
    case QK_MESH_FORMAT_BUMP:
        if (flags & QK_MESH_MATERIAL_SET1) r = lightPass ? QKMeshDrawBumpLightPass : now ? QKMeshDrawBump : QKMeshDrawBumpQueued;
        else r = lightPass ? QKMeshDrawLightPassNow : QKMeshDrawLitNow;
        break;
    default: break;
    }
    QKMeshSetSurfaceRoutine(mesh, r);
}

// ---- common steps

// False when the mesh's bound is outside the planes the node still crosses.
static bool Visible(Mesh *mesh)
{
    // Cleared before any return, because the draw routines read it right after this test and must
    // not see the previous mesh's value.
    gQKMeshClipping = 0;
    // The value 1 skips the mesh's own test and leaves clipping off.
    if (gQKNodeVisibility == 1) return true;
    // The test gets a copy, so the node's outcode stays intact for the node's other meshes.
    uint16_t mask = gQKNodeOutcode;
    const int result = QKBoundInFrustum(&mesh->bound, &mask);
    if (result == 0) return false;
    // Neither 0 (outside) nor 1: the mesh may cross a plane, so it is drawn with clipping on.
    if (result != 1) gQKMeshClipping = 1;
    return true;
}

// Replays the draw calls with whatever vertexProgram the descriptor holds at this moment, so a
// caller that wants a shader must store its handle there first.
void QKMeshDrawDeviceData(MeshDeviceData *d, uint32_t stride, uint32_t base)
{
    IDirect3DDevice8 *device = gQKDevice;
    if (!device) return;
    // A program that differs from the format is a vertex-shader handle. Without hardware vertex
    // shaders it has to run in software, and the state is switched back after the draws so that
    // later fixed-format draws are not slowed.
    const bool software = !gQKHWVertexShaders && d->vertexProgram != d->format;
    if (software) device->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, TRUE);
    QKRenderSetVertexFormat(d->vertexProgram);
    device->SetStreamSource(0, d->vertexBuffer, stride);
    // The device adds base to every index, so indices stay relative to the mesh even in a shared
    // vertex buffer: with base 300, index 5 reads vertex 305.
    device->SetIndices(d->indexBuffer, base);
    // Groups are drawn last to first; a count of 0 draws nothing, as the test comes before the
    // decrement.
    for (uint32_t i = d->drawCallCount; i-- > 0;) {
        const MeshDrawCall &c = d->drawCalls[i];
        device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(c.type), c.minIndex, c.span, c.start, c.count);
    }
    if (software) device->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, FALSE);
}
static void DrawData(MeshDeviceData *d, uint32_t stride, uint32_t base) { QKMeshDrawDeviceData(d, stride, base); }
static void DrawData(MeshDeviceData *d) { DrawData(d, d->stride, d->baseVertex); }

// 0xff for either argument leaves that source as it was.
static void Sources(uint32_t ambient, uint32_t diffuse)
{
    if (!gQKDevice) return;
    if (ambient != 0xff) gQKDevice->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, ambient);
    if (diffuse != 0xff) gQKDevice->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, diffuse);
}

// Material colours are bytes / 256; white is 1.0.
static D3DCOLORVALUE MaterialColour(uint32_t c)
{
    // Dividing by 256 keeps a full byte just below one: 0xff804000 gives red 0.5, green 0.25, blue
    // 0 and alpha 0.99609375.
    return {float((c >> 16) & 0xff) / 256.0f, float((c >> 8) & 0xff) / 256.0f, float(c & 0xff) / 256.0f,
            float(c >> 24) / 256.0f};
}
static void SetMaterial(const D3DCOLORVALUE &colour, bool ambientToo)
{
    if (!gQKDevice) return;
    D3DMATERIAL8 m = {};
    // Read back first so that the fields not set here, such as specular and emissive, survive the
    // SetMaterial call.
    gQKDevice->GetMaterial(&m);
    m.Diffuse = colour;
    if (ambientToo) m.Ambient = colour;
    gQKDevice->SetMaterial(&m);
}
static uint32_t FirstColour(Mesh *mesh)
{
    const uint32_t *c = QKMeshColours(mesh);
    // A mesh with no colour table, or an empty one, counts as white.
    return c && mesh->colourCount ? c[0] : 0xffffffffu;
}

static const D3DCOLORVALUE kWhite = {1.0f, 1.0f, 1.0f, 1.0f};

// Needs device data: the pointer is used without a test, which holds because this routine is
// installed only on meshes that have it.
static void DrawPrelit(Mesh *mesh)
{
    MeshDeviceData *d = Data(mesh);
    if (d->stateRoutine) d->stateRoutine(mesh, nullptr);
    QKRenderSetLighting(d->prelit ? 0 : 1);
    Sources(d->prelit ? 0xffu : uint32_t(D3DMCS_COLOR1), D3DMCS_COLOR1);
    DrawData(d);
}

// The lit mesh's lighting; true when the material took the mesh's first
// colour (ambientToo: its ambient as well), to be put back to white.
static bool LitSetup(Mesh *mesh, const MeshDeviceData *d, bool ambientToo)
{
    // Final vertex colours win over the material-colour flag, so a prelit mesh never touches the
    // device material.
    const bool material = !d->prelit && (mesh->flags & QK_MESH_MATERIAL_COLOUR);
    if (d->prelit) {
        QKRenderSetLighting(0);
        Sources(0xff, D3DMCS_COLOR1);
    } else if (material) {
        QKRenderSetLighting(1);
        SetMaterial(MaterialColour(FirstColour(mesh)), ambientToo);
        // Without ambientToo the ambient source is left alone as well, so only the diffuse part
        // follows the mesh's colour.
        Sources(ambientToo ? uint32_t(D3DMCS_MATERIAL) : 0xffu, D3DMCS_MATERIAL);
    } else {
        QKRenderSetLighting(1);
        Sources(D3DMCS_COLOR1, D3DMCS_COLOR1);
    }
    return material;
}

static void DrawLit(Mesh *mesh)
{
    MeshDeviceData *d = Data(mesh);
    const bool material = LitSetup(mesh, d, true);
    DrawData(d);
    // The material is device state that outlives the draw; left tinted, it would colour the next
    // mesh that takes its colour from the material.
    if (material) SetMaterial(kWhite, true);
}

static void DrawLightPass(Mesh *mesh)
{
    MeshDeviceData *d = Data(mesh);
    QKRenderSetLighting(1);
    // With the mask at zero the ambient is dropped for this draw, so only the lights contribute.
    // The device ambient is restored below for the draws that follow.
    if (gQKDevice) gQKDevice->SetRenderState(D3DRS_AMBIENT, gQKMeshFlagMask ? gQKDeviceAmbient : 0);
    Sources(D3DMCS_COLOR1, D3DMCS_COLOR1);
    DrawData(d);
    if (gQKMeshFlagMask) d->vertexProgram = d->format;
    if (gQKDevice) gQKDevice->SetRenderState(D3DRS_AMBIENT, gQKDeviceAmbient);
}

// Where a queued mesh goes: lists other than the opaque one unchanged; on
// the opaque list by the mesh's list bits (null: not drawn).
static RenderList *Target(Mesh *mesh, RenderList *list)
{
    if (list != &gRenderLists[QK_MESH_OPAQUE_LIST]) return list;
    switch (mesh->flags & QK_MESH_LIST_BITS) {
    case QK_MESH_LIST_LATER: return &gRenderLists[QK_MESH_LATER_LIST];
    case QK_MESH_LIST_BITS: return nullptr;
    default: {
        // Neither or only the other list bit: the mesh goes to a depth bucket chosen by the z of
        // the object's origin in view space, so meshes drawn under one matrix share a depth.
        // Without a sorter or a matrix it stays on the opaque list.
        const DepthSorter *sorter = QKDepthSortCurrent();
        if (!sorter || !gQKObjectToView) return list;
        return QKDepthSortBucketFor(gQKObjectToView->m[3][2]);
    }
    }
}

static RenderList *PushItem(Mesh *mesh, RenderList *list, SurfaceRoutine routine)
{
    RenderList *target = Target(mesh, list);
    // Everything that can fail is tested before the allocation, so null means nothing was queued
    // and the caller must queue no states either.
    if (!target || gQKMeshDrawItemType == 255 || !QKMeshRoomForItem(sizeof(MeshDrawItem))) return nullptr;
    MeshDrawItem *item = static_cast<MeshDrawItem *>(QKRenderAllocItem(sizeof(MeshDrawItem)));
    item->header.type = int8_t(gQKMeshDrawItemType);
    // Only the pointer is kept: the mesh must stay alive until the list is flushed.
    item->mesh = mesh;
    // Captured now, since the global may hold another mesh's value by the time the item is
    // flushed.
    item->alphaRef = gQKMeshAlphaRef;
    item->routine = routine;
    // The draw item goes first, then the callers push its states, then matrix and lights, all on
    // the returned list. New queued routines need the same order, or the states would land on the
    // wrong side of the draw.
    QKRenderPush(&item->header, target);
    return target;
}

static void QueueTransform(Mesh *mesh, RenderList *target)
{
    // The flag is passed on as a yes or no: non-zero asks for the matrix in the form for shaders.
    QK3DQueueMeshLighting(&gQKObjectMatrix, target, mesh->flags & QK_MESH_MATERIAL_SET1);
}

// ---- the routines

void QKMeshDrawPrelitNow(Mesh *mesh, RenderList *)
{
    if (!Visible(mesh)) return;
    DrawPrelit(mesh);
}

void QKMeshDrawPrelitQueued(Mesh *mesh, RenderList *list)
{
    // Target returns null for this combination, so the mesh would be dropped; it is drawn at once
    // instead.
    if (list == &gRenderLists[QK_MESH_OPAQUE_LIST] && (mesh->flags & QK_MESH_LIST_BITS) == QK_MESH_LIST_BITS) {
        QKMeshDrawPrelitNow(mesh, list);
        return;
    }
    if (!Visible(mesh)) return;
    RenderList *target = PushItem(mesh, list, nullptr);
    if (!target) return;
    if (MeshStateRoutine s = Data(mesh)->stateRoutine) s(mesh, target);
    QueueTransform(mesh, target);
}

void QKMeshDrawLitNow(Mesh *mesh, RenderList *)
{
    if (!Visible(mesh)) return;
    QKMeshPassTextured(mesh, nullptr);
    DrawLit(mesh);
}

void QKMeshDrawReflectiveNow(Mesh *mesh, RenderList *)
{
    if (!Visible(mesh)) return;
    QKMeshApplyMaterialStates(mesh);
    DrawLit(mesh);
}

void QKMeshDrawLightPassNow(Mesh *mesh, RenderList *)
{
    if (!Visible(mesh)) return;
    QKMeshPassTextured(mesh, nullptr);
    const bool textured = mesh->textureId != -1;
    // Set after the textured pass so that it replaces that pass's shader mode; untextured meshes
    // keep theirs.
    if (textured && mesh->blendMode == 1) QKRenderSetShaderModeOnly(14);
    // Replaces the blending with the mask off: mesh blend 1 becomes mode 8, every other becomes
    // mode 7, and blend 2 also switches to shader mode 13.
    if (!gQKMeshFlagMask) {
        if (mesh->blendMode == 1) {
            QKRenderSetBlendMode(8);
        } else if (mesh->blendMode == 2) {
            QKRenderSetBlendMode(7);
            QKRenderSetShaderMode(13);
        } else {
            QKRenderSetBlendMode(7);
        }
    }
    DrawLightPass(mesh);
}

void QKMeshDrawOverlayNow(Mesh *mesh, RenderList *)
{
    if (!Visible(mesh)) return;
    QKMeshPassTextured(mesh, nullptr);
    QKRenderSetLighting(0);
    QKRenderSetClipping(gQKMeshClipping);
    QKRenderSetBlendMode(4);
    if (mesh->textureId != -1) {
        QKRenderSetTexture(int32_t(mesh->library), mesh->textureId);
        QKRenderSetShaderMode(mesh->blendMode == 0 ? 2 : mesh->blendMode == 1 ? 0 : 4);
    } else {
        QKRenderSetShaderMode(0);
    }
    // Overlays leave the depth buffer unchanged. Writing is turned on again after the draw
    // whatever it was before, so later meshes still occlude each other.
    QKRenderSetZWrite(0);
    Sources(D3DMCS_COLOR1, D3DMCS_COLOR1);
    DrawData(Data(mesh));
    QKRenderSetZWrite(1);
}

void QKMeshDrawLitQueued(Mesh *mesh, RenderList *list)
{
    if (!Visible(mesh)) return;
    RenderList *target = PushItem(mesh, list, nullptr);
    if (!target) return;
    QKMeshPassTextured(mesh, target);
    QueueTransform(mesh, target);
}

void QKMeshDrawReflectiveQueued(Mesh *mesh, RenderList *list)
{
    if (!Visible(mesh)) return;
    RenderList *target = PushItem(mesh, list, nullptr);
    if (!target) return;
    // The texture state packs the library into the upper 16 bits and the texture number into the
    // lower: library 3, texture 7 gives 0x30007. The mask keeps a texture number of -1 from
    // overwriting the library bits.
    const uint32_t states[5][2] = {
        {QKRS_BLENDMODE, mesh->blendMode},
        {QKRS_ALPHAREF, gQKMeshAlphaRef},
        {QKRS_SHADERMODE, (mesh->flags & QK_MESH_ALT_REFLECT) ? 20u : 11u},
        {QKRS_TEXTURE, mesh->library << 16 | (uint32_t(mesh->textureId) & 0xffffu)},
        {QKRS_CLIPPING, gQKMeshClipping}};
    // Room is tested per state, so a full arena drops single states while the draw item already
    // pushed remains.
    for (const auto &s : states)
        if (QKMeshRoomForItem(sizeof(RenderStateItem))) QKSysQueueRenderState(s[0], s[1], target);
    QueueTransform(mesh, target);
}

void QKMeshDrawBumpQueued(Mesh *mesh, RenderList *list)
{
    if (!Visible(mesh)) return;
    // The bump passes change states between draws, which one item cannot record, so the whole
    // routine is stored and run at flush time; only transform and lights are queued beside it.
    RenderList *target = PushItem(mesh, list, QKMeshDrawBump);
    if (!target) return;
    QueueTransform(mesh, target);
}

// ---- bump passes

static void PixelConstants() { QKShaderSetPixelConstants(gQKAmbientColour, gQKShadingColour); }

// The handle is written into the descriptor because the draw reads it from there, and it stays
// there afterwards.
static void Pass(MeshDeviceData *d, uint32_t blend, uint32_t vs, uint32_t ps, uint32_t stride, uint32_t base)
{
    QKRenderSetBlendMode(blend);
    d->vertexProgram = gQKVertexShaders[vs];
    if (gQKDevice) gQKDevice->SetPixelShader(gQKPixelShaders[ps]);
    PixelConstants();
    DrawData(d, stride, base);
}

// Steps shared by both bump routines up to the passes; false when culled.
static bool BumpSetup(Mesh *mesh, uint32_t shaderMode, uint32_t *stride, uint32_t *base)
{
    if (!Visible(mesh)) return false;
    MeshDeviceData *d = Data(mesh);
    QKRenderSetClipping(gQKMeshClipping);
    QKRenderSetAlphaRef(gQKMeshAlphaRef);
    QKRenderSetLighting(0);
    QKRenderSetTexture(int32_t(mesh->library), mesh->textureId);
    // Shared buffers use the 64-byte bump stride and the mesh's offset in the buffer; a mesh's own
    // buffer starts at vertex 0.
    const bool shared = !d->ownBuffer;
    *stride = shared ? 64u : d->stride;
    *base = shared ? d->baseVertex : 0u;
    QKRenderSetShaderMode(shaderMode);
    // The block holds the bump texture number in bytes 0 to 3 and two scale floats in bytes 8 to
    // 15. They are copied out with memcpy, which needs no alignment. Without a block the scale and
    // stage 2 keep their earlier values.
    const uint8_t *bump = QKMeshBumpBlock(mesh);
    if (bump) {
        float scale[2];
        std::memcpy(scale, bump + 8, 8);
        QKShaderSetBumpScale(scale[0], scale[1], 1.0f, 1.0f);
    }
    QKRenderSetTextureStage(int32_t(mesh->library), mesh->textureId, 0);
    // The remainder keeps the slot inside the table, so a number past the end wraps round.
    const ProceduralTexture &p = gQKProceduralTextures[mesh->proceduralSlot % QK3D_PROCEDURAL_SLOTS];
    QKRenderBindStageTexture(p.cube, 1);
    if (bump) {
        int32_t bumpId;
        std::memcpy(&bumpId, bump, 4);
        QKRenderSetTextureStage(int32_t(mesh->library), bumpId, 2);
    }
    return true;
}

static void BumpEnd()
{
    if (!gQKDevice) return;
    // A pixel shader left set would override the texture stages of every later fixed-function
    // draw.
    gQKDevice->SetPixelShader(0);
    gQKDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
}

void QKMeshDrawBump(Mesh *mesh, RenderList *)
{
    uint32_t stride, base;
    if (!BumpSetup(mesh, 5, &stride, &base)) return;
    MeshDeviceData *d = Data(mesh);
    const bool reflective = mesh->flags & QK_MESH_REFLECTIVE;
    // Only this pass uses the mesh's own blend mode; the later ones are combined with what it has
    // drawn.
    Pass(d, mesh->blendMode, d->prelit ? 5 : 1, 0, stride, base);
    if (gQKBumpDiffusePass) {
        const uint32_t blend = gQKBumpAdditive ? 3 : 1;
        // Reflective meshes take one combined pass when both of its shaders exist (non-zero
        // handles). Otherwise the same work takes two passes, the second always with blend 3.
        if (reflective && gQKVertexShaders[4] && gQKPixelShaders[3]) {
            Pass(d, blend, 4, 3, stride, base);
        } else if (reflective) {
            Pass(d, blend, 2, 1, stride, base);
            Pass(d, 3, 3, 2, stride, base);
        } else {
            Pass(d, blend, d->prelit ? 6 : 2, 1, stride, base);
        }
    }
    BumpEnd();
}

void QKMeshDrawBumpLightPass(Mesh *mesh, RenderList *)
{
    uint32_t stride, base;
    if (!BumpSetup(mesh, 9, &stride, &base)) return;
    MeshDeviceData *d = Data(mesh);
    const bool reflective = mesh->flags & QK_MESH_REFLECTIVE;
    const bool both = gQKVertexShaders[4] && gQKPixelShaders[3];
    // With the mask on a single pass is enough, even for reflective meshes. With it off, passes
    // use blend 7, and a reflective mesh needs a second one only when the combined shaders are
    // missing.
    if (gQKMeshFlagMask) {
        Pass(d, 1, 1, 0, stride, base);
    } else {
        if (reflective && both) Pass(d, 7, 4, 3, stride, base);
        else Pass(d, 7, 2, 1, stride, base);
        if (reflective && !both) Pass(d, 7, 3, 2, stride, base);
    }
    BumpEnd();
}

// ---- the draw item

void QKMeshFlushDrawItem(RenderItem *header)
{
    MeshDrawItem *item = reinterpret_cast<MeshDrawItem *>(header);
    Mesh *mesh = item->mesh;
    // An item with a routine sets all its own states, so the alpha reference stored in the item is
    // not applied here.
    if (item->routine) {
        item->routine(mesh, &gRenderLists[QK_MESH_OPAQUE_LIST]);
        return;
    }
    MeshDeviceData *d = Data(mesh);
    // The device data may have been freed between queueing and flushing; the item is then skipped.
    if (!d) return;
    // Queued meshes tint only the diffuse colour, unlike DrawLit; the reset below must pass the
    // same false to undo just that.
    const bool material = LitSetup(mesh, d, false);
    QKRenderSetAlphaRef(item->alphaRef);
    DrawData(d);
    if (material) SetMaterial(kWhite, false);
}

void QKMeshRegisterDrawItem()
{
    // Repeated calls are harmless. In console mode the type stays 255, so nothing is ever queued.
    if (gQKConsoleMode || gQKMeshDrawItemType != 255) return;
    gQKMeshDrawItemType = uint8_t(QKRenderRegisterType(QKMeshFlushDrawItem));
}

void QKMeshUnregisterDrawItem()
{
    if (gQKConsoleMode || gQKMeshDrawItemType == 255) return;
    QKRenderUnregisterType(gQKMeshDrawItemType);
    gQKMeshDrawItemType = 255;
}

// ---- the transform and light set queued before a mesh draw item

void QKMultiMeshTypeInit()
{
    if (gQKConsoleMode) return;
    if (gQK3DLightSetType == 0xff) QK3DCommandInit();
    if (gQK3DObjectMatrixType == 0xff) QK3DMatrixCommandInit();
}

void QKMultiMeshTypeShutdown()
{
    if (gQKConsoleMode) return;
    if (gQK3DLightSetType != 0xff) QK3DCommandShutdown();
    QK3DMatrixCommandShutdown();
}

void QK3DQueueMeshLighting(const QKMatrix *matrix, RenderList *list, uint32_t shader)
{
    // Both types must be registered, or neither item is queued.
    if (gQK3DObjectMatrixType == 0xff || gQK3DLightSetType == 0xff) return;
    // Space for both items is checked up front, so a matrix is never queued without its light set.
    if (!QKMeshRoomForItem(sizeof(ObjectMatrixItem)) ||
        QKRenderArenaLeft(QKRENDER_ARENA_ITEMS) < sizeof(ObjectMatrixItem) + sizeof(LightSetItem) + 16)
        return;
    ObjectMatrixItem *m = static_cast<ObjectMatrixItem *>(QKRenderAllocItem(sizeof(ObjectMatrixItem)));
    m->header.type = int8_t(gQK3DObjectMatrixType);
    QK3DMatrixCommandSet(m, matrix, shader ? QK3D_MATRIX_SHADER : QK3D_MATRIX_TRANSFORM);
    const QK3DProjectionCache *p = QK3DGetProjectionCache();
    // The projection distances and the lights are copied into the items, because the globals may
    // have moved on to another object when the list is flushed.
    m->nearDistance = p->nearDistance;
    m->farDistance = p->farDistance;
    m->projectionDistance = p->distance;
    LightSetItem *l = static_cast<LightSetItem *>(QKRenderAllocItem(sizeof(LightSetItem)));
    l->header.type = int8_t(gQK3DLightSetType);
    // Cleared before the loop, since lights are added to the set one at a time.
    l->count = 0;
    l->ambient = 0;
    for (uint32_t i = 0; i < gQKLightCount; i++) QK3DLightSetAdd(l, &gQKLightSet[i]);
    QKRenderPush(&m->header, list);
    QKRenderPush(&l->header, list);
}

// ---- per-node lighting modes

namespace {
enum Select { SELECT, SELECT_20, NO_LIGHTS };

// The choices are template arguments so that each combination is a plain function whose address
// fits the node's routine pointer.
template <Select S, bool Lights, bool Shader>
void LightingMode(InstanceNode *node, RenderList *)
{
    FrameNode *frame = node->frame;
    if (S == NO_LIGHTS) {
        gQKLightCount = 0;
    } else if (gQKLightRoutines.selectForObject) {
        // SELECT passes the node's own flags, minus 0x20 while the mask is on: 0x21 becomes 0x01.
        // SELECT_20 passes 0x20 alone, whatever the node or the mask says.
        uint32_t flags = node->lightingMode;
        if (S == SELECT_20) flags = 0x20;
        else if (gQKMeshFlagMask) flags &= ~0x20u;
        gQKLightRoutines.selectForObject(&node->source->bound, frame ? frame : gQKRootFrame, flags);
    }
    QKMeshSetTransform(frame, Lights, Shader);
}
}  // namespace

void QKMeshSetTransform(FrameNode *frame, bool deviceLights, bool shaderConstants)
{
    // A node without a frame lies in world space, as the software draw and
    // the light selection take it: its world is the root's, not the camera's.
    QK3DLoadTransform(QKFrameGetWorld(frame ? frame : gQKRootFrame), deviceLights, shaderConstants);
}

// Gathers what the node's meshes have in common, then takes the first matching case; the order
// matters, as later cases rely on the earlier ones having failed.
LightingModeRoutine QKMeshChooseLightingMode(InstanceNode *node)
{
    MeshTreeNode *source = node->source;
    // The "all" values start true and would stay so for a node without meshes, which is why
    // someDevice is tested before them.
    bool someDevice = false, allDevice = true, allShader = true, someShader = false, someBump = false,
         allPrelit = true;
    uint32_t anyFlags = 0;
    const uint32_t n = source && source->meshCount > 0 ? uint32_t(source->meshCount) : 0;
    for (uint32_t k = 0; k < n; k++) {
        Mesh *m = QKMeshTreeGetMesh(source, k);
        if (!m) continue;
        const bool device = m->flags & QK_MESH_DEVICE;
        const bool shader = m->flags & QK_MESH_MATERIAL_SET1;
        someDevice |= device;
        allDevice &= device;
        allShader &= shader;
        someShader |= shader;
        someBump |= (m->flags & QK_MESH_BUMP) != 0;
        const MeshDeviceData *d = device ? QKMeshGetDeviceData(m) : nullptr;
        // One mesh without device data is enough to make this false.
        allPrelit &= d && d->prelit;
        anyFlags |= m->flags;
    }
    const bool lit = anyFlags & QK_MESH_LIT;
    LightingModeRoutine r;
    uint32_t added;
    // Null means no mesh here is drawn by the device; the node's flags are left alone.
    if (!someDevice) return nullptr;
    if (!allDevice) {
        r = LightingMode<SELECT, true, true>, added = 0x60;
    } else if (allShader && allPrelit && someBump) {
        r = LightingMode<SELECT_20, false, true>, added = 0x60;
    } else if (allShader) {
        r = LightingMode<SELECT, false, true>, added = 0x40;
    } else if (lit && !allPrelit && !someShader) {
        r = LightingMode<SELECT, true, false>, added = 0x20;
    } else if (lit && !allPrelit) {
        // For example, a lit mesh without shaders beside a shader mesh, neither prelit: the tests
        // for all-shader and no-shader both fail, so lights and constants are both loaded and 0x60
        // is added.
        r = LightingMode<SELECT, true, true>, added = 0x60;
    } else if (!someShader) {
        // From here on the meshes are unlit or all prelit, so lights are selected only if a bump
        // mesh needs them.
        r = LightingMode<NO_LIGHTS, true, false>, added = 0x20;
    } else if (!someBump) {
        r = LightingMode<NO_LIGHTS, true, true>, added = 0x60;
    } else {
        r = LightingMode<SELECT_20, true, true>, added = 0x60;
    }
    // Bits are only added: a second call after the meshes changed keeps those of the first.
    node->flags |= added;
    return r;
}
