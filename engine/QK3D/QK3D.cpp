/*
 * Connects the 3D part of the engine to Direct3D 8: viewport, projection and world transforms,
 * textures computed from a direction function, and a shared dynamic vertex buffer for triangle
 * batches. Start-up brings up the frame, camera, model, instance and light modules, registers
 * render item types and installs the hooks that release and rebuild device objects around a reset.
 * Depth settings live in gQK2DDepth and the last projection in a cache; whatever changes the depth
 * range or the viewport must invalidate that cache. Procedural texels stay in engine memory, so
 * cubes can be rebuilt without calling the function again.
 */
#include "engine/QK3D/QK3D.h"

#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKColour.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"

#include <cmath>
#include <cstring>

// One initialiser serves both the static table and the reset in QK3DInit. The handle has to be
// QK_MEMORY_NONE rather than zero, because Faces and FreeFaces test for exactly that value.
#define QK3D_NO_PROCEDURAL {nullptr, QK_MEMORY_NONE, 0}
ProceduralTexture gQKProceduralTextures[QK3D_PROCEDURAL_SLOTS] = {
    QK3D_NO_PROCEDURAL, QK3D_NO_PROCEDURAL, QK3D_NO_PROCEDURAL, QK3D_NO_PROCEDURAL,
    QK3D_NO_PROCEDURAL, QK3D_NO_PROCEDURAL, QK3D_NO_PROCEDURAL, QK3D_NO_PROCEDURAL};
Viewport gQK3DViewport;
// Both item types are -1 while unregistered; registration and removal test the sign, so neither
// happens twice.
int8_t gQK3DViewportItemType = -1;
int8_t gQK3DTriangleBatchType = -1;

// The device texture records of the hemisphere textures.
static TextureEntry sHemispheres[QK3D_PROCEDURAL_SLOTS];

// Distance, near, far and the valid flag. The distances are in engine units and usable from the
// start, so QK3DReapplyProjection works before any camera has set a projection.
static QK3DProjectionCache sProjection = {342.75551f, 10000.0f, 5.0e7f, false};

static IDirect3DVertexBuffer8 *sLineBuffer = nullptr;
// The next free place in the buffer, counted in vertices and not in bytes.
static uint32_t sLinePosition = 0;

// ------------------------------------------------------------ viewport

static void ApplyViewportItem(RenderItem *item) { QK3DApplyViewportItem(reinterpret_cast<ViewportItem *>(item)); }

void QK3DSetViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The rectangle and gCurrentViewport must be set first, because the projection matrix divides
    // by the current viewport's width and height. For the same reason the cached projection is
    // dropped even when its distances stay the same.
    QKRenderSetViewportRect(&gQK3DViewport, x, y, width, height);
    gCurrentViewport = &gQK3DViewport;
    sProjection.valid = false;
    QKCameraSetFov(gQKFieldOfView);
    if (!gQKDevice) return;
    D3DVIEWPORT8 vp = {0, 0, 0, 0, 0.0f, 1.0f};
    // The current viewport is read back so that the MinZ and MaxZ written by QK3DSetProjection
    // survive; only the rectangle is replaced.
    gQKDevice->GetViewport(&vp);
    vp.X = DWORD(x);
    vp.Y = DWORD(y);
    vp.Width = DWORD(width);
    vp.Height = DWORD(height);
    gQKDevice->SetViewport(&vp);
    QKSysSetFpuControl();
}

void QK3DApplyViewportItem(ViewportItem *item)
{
    gQK3DViewport.clearTarget = item->flags & QK3D_VIEWPORT_CLEAR;
    QK3DSetViewport(item->x, item->y, item->width, item->height);
}

// ---------------------------------------------------------- projection

// Device units are engine units x 0.0001.
void QK3DSetProjection(float distance, float nearDistance, float farDistance)
{
    // farDistance is not compared because the matrix takes its far plane from gQK2DDepth; the
    // argument is merely remembered. A change to the depth range or viewport is invisible to this
    // test, so those callers clear the valid flag.
    if (sProjection.valid && distance == sProjection.distance && nearDistance == sProjection.nearDistance) return;
    sProjection = {distance, nearDistance, farDistance, true};
    if (!gQKDevice) return;

    const QK2DDepthMapping &depth = gQK2DDepth;
    const float n0 = depth.nearDepth * 0.0001f;
    const float f = depth.farDepth * 0.0001f;
    float n = nearDistance * 0.0001f;
    // The near plane may move away from the viewer but never closer than the depth mapping's own
    // near depth, which keeps minZ below from going negative.
    if (n < n0) n = n0;

    // Screen x grows opposite to view x, hence the negative m[0][0].
    const float q = f / (f - n);
    D3DMATRIX m = {};
    // A point half the viewport width off the axis at view depth distance lands on the screen
    // edge: (-2 * distance / width) * (width / 2) / distance = -1.
    m.m[0][0] = -2.0f * distance / gCurrentViewport->fWidth;
    m.m[1][1] = 2.0f * distance * gQKPixelAspect / gCurrentViewport->fHeight;
    m.m[2][2] = q;
    // Copies view z into w for the perspective divide. Depth is then q * (z - n) / z, which is 0
    // at the near plane and 1 at the far plane.
    m.m[2][3] = 1.0f;
    m.m[3][2] = -q * n;
    gQKDevice->SetTransform(D3DTS_PROJECTION, &m);

    // The viewport's depth range makes a point at view depth z land on the
    // depth the software projection gives it.
    D3DVIEWPORT8 vp;
    if (FAILED(gQKDevice->GetViewport(&vp))) {
        QKSysSetFpuControl();
        return;
    }
    // The depth that the full range n0 to f gives a point at n. With n0 = 1, f = 5000 and n = 2 it
    // is 5000 * 1 / (4999 * 2), about 0.5001. Both mappings are linear in 1/z and agree at n and
    // f, so they agree at every depth between, and moving the near plane does not shift stored
    // depths.
    float minZ = 0.0f;
    if (n > n0) {
        minZ = f * (n - n0) / ((f - n0) * n);
        if (minZ > 1.0f) minZ = 1.0f;
        if (minZ < 0.0f) minZ = 0.0f;
    }
    float maxZ = 1.0f;
    // Squeezes the 0 to 1 range into bias to w; with bias 0 and w 1 it stays unchanged.
    vp.MinZ = depth.bias + (depth.w - depth.bias) * minZ;
    vp.MaxZ = depth.bias + (depth.w - depth.bias) * maxZ;
    gQKDevice->SetViewport(&vp);
    QKSysSetFpuControl();
}

void QK3DReapplyProjection()
{
    // Without this the cache test would return early, since the distances passed are the cached
    // ones.
    sProjection.valid = false;
    QK3DSetProjection(sProjection.distance, sProjection.nearDistance, sProjection.farDistance);
}

const QK3DProjectionCache *QK3DGetProjectionCache() { return &sProjection; }

void QK3DSetDepthRange(float nearDepth, float farDepth, float bias, float w)
{
    // All four values must be in place before the two calls below, since the projection reads them
    // from gQK2DDepth.
    gQK2DDepth.nearDepth = nearDepth;
    gQK2DDepth.farDepth = farDepth;
    gQK2DDepth.bias = bias;
    gQK2DDepth.w = w;
    QK2DUpdateDepth();
    QK3DReapplyProjection();
}

void QK3DSetWorldMatrix(const QKMatrix *m)
{
    D3DMATRIX world;
    std::memcpy(world.m, m->m, sizeof world.m);
    // Only the translation is scaled to device units, 25000 becoming 2.5; the 3 x 3 part is kept,
    // so vertices must already be in device units. The last column is forced to 0, 0, 0, 1
    // whatever the source holds there.
    for (int j = 0; j < 3; j++) {
        world.m[3][j] *= 0.0001f;
        world.m[j][3] = 0.0f;
    }
    world.m[3][3] = 1.0f;
    if (!gQKDevice) return;
    gQKDevice->SetTransform(D3DTS_WORLD, &world);
    QKSysSetFpuControl();
}

// ------------------------------------------------- procedural textures

static bool SlotValid(uint32_t slot) { return slot < QK3D_PROCEDURAL_SLOTS; }

// Looks the pointer up from the handle on each use; null means the slot has no texels.
static uint32_t *Faces(const ProceduralTexture &p)
{
    return p.faces == QK_MEMORY_NONE ? nullptr : static_cast<uint32_t *>(QKMemoryGetPointer(p.faces));
}

// Leaves the face texels alone, so QK3DCreateCubeTexture can build the cube again after a reset.
static void ReleaseCube(ProceduralTexture &p)
{
    if (p.cube) p.cube->Release();
    p.cube = nullptr;
}

static void FreeFaces(ProceduralTexture &p)
{
    if (p.faces != QK_MEMORY_NONE) QKMemoryFree(p.faces);
    p.faces = QK_MEMORY_NONE;
}

static void FreeHemisphere(uint32_t slot)
{
    TextureEntry &e = sHemispheres[slot];
    // 0xffff marks an entry without a device texture, which makes a repeated call harmless.
    if (e.deviceTexture == 0xffff) return;
    e.state = QK_TEXSTATE_UNREFERENCED;
    QKTextureFree(&e);
    e.deviceTexture = 0xffff;
}

// The upper half seen from above: each texel blends the function's colour of
// the direction and of its mirror below the horizon.
static void MakeHemisphere(uint32_t slot, int32_t size, QKProceduralFunction f)
{
    const uint32_t count = uint32_t(size) * uint32_t(size);
    QKMemoryHandle handle = QKMemoryAlloc(count * 2, 0);
    if (handle == QK_MEMORY_NONE) return;
    uint16_t *texels = static_cast<uint16_t *>(QKMemoryGetPointer(handle));
    const float fsize = float(size);
    for (int32_t r = 0; r < size; r++) {
        // Row 0 is y = 1 and the middle row is y = 0: with size 8, row 2 gives 0.5 and row 4 gives
        // 0. Rows from the middle down therefore stay opaque black and never call the function.
        const float y = (float(r) / fsize - 0.5f) * -2.0f;
        for (int32_t c = 0; c < size; c++) {
            uint32_t colour = 0xff000000u;
            if (y > 0.0f) {
                const float x = (float(c) / fsize - 0.5f) * 2.0f;
                const float q = x * x + y * y;
                // Outside the unit circle z is 0, so both directions coincide and are longer than
                // 1; at the corner x = -1, y = 1 the length is about 1.41. The function must
                // accept such vectors.
                const float z = q < 1.0f ? std::sqrt(1.0f - q) : 0.0f;
                const QKVector up = {x, y, z, 0.0f}, down = {x, y, -z, 0.0f};
                colour = QKColourAdd(QKColourScale(f(&up), 128), QKColourScale(f(&down), 128)) | 0xff000000u;
            }
            texels[r * size + c] = QKTextureToOpaque16(colour);
        }
    }
    TextureEntry &e = sHemispheres[slot];
    std::memset(&e, 0, sizeof e);
    e.deviceTexture = 0xffff;
    e.format = QK_TEXFORMAT_565;
    e.frameCount = 1;
    e.references = 1;
    e.flags = QK_TEXFLAG_565;
    e.state = QK_TEXSTATE_RESIDENT;
    e.width = uint16_t(size);
    e.height = uint16_t(size);
    TextureInfo info = {};
    // A failed creation restores the 0xffff mark, so the getter returns null and FreeHemisphere
    // has nothing to do. The texel buffer is temporary and is freed either way.
    if (!QKTextureCreate(&e, reinterpret_cast<const uint8_t *>(texels), count * 2, &info)) e.deviceTexture = 0xffff;
    QKMemoryFree(handle);
}

// Replaces whatever the slot held. The hemisphere and the cube are made independently, so one can
// exist without the other when memory or the device fails. The function is called for each cube
// texel and twice for each texel in the hemisphere's upper rows.
void QK3DMakeProceduralTexture(uint32_t slot, int32_t size, QKProceduralFunction f)
{
    if (!SlotValid(slot)) {
        QKFatalError("QK3D: Procedural texture slot %u does not exist (0 to %u).", slot, QK3D_PROCEDURAL_SLOTS - 1);
        return;
    }
    // The cube's face coordinates divide by size - 1.
    if (size < 2 || size > int32_t(QK3D_PROCEDURAL_MAX_SIZE)) {
        QKFatalError("QK3D: A procedural texture of size %d cannot be made (2 to %u).", size,
                     QK3D_PROCEDURAL_MAX_SIZE);
        return;
    }
    FreeHemisphere(slot);
    MakeHemisphere(slot, size, f);

    ProceduralTexture &p = gQKProceduralTextures[slot];
    p.size = size;
    // The old cube must go first, because QK3DCreateCubeTexture leaves a slot alone that still has
    // one.
    ReleaseCube(p);
    FreeFaces(p);
    const uint32_t faceTexels = uint32_t(size) * uint32_t(size);
    p.faces = QKMemoryAlloc(6 * faceTexels * 4, 0);
    uint32_t *texels = Faces(p);
    if (!texels) return;
    // Dividing by size - 1 puts the first and last texels exactly at -1 and 1, so neighbouring
    // faces sample the same directions along their shared edge.
    const float span = float(size - 1);
    for (uint32_t k = 0; k < 6; k++) {
        for (int32_t r = 0; r < size; r++) {
            const float t = 2.0f * float(r) / span - 1.0f;
            for (int32_t c = 0; c < size; c++) {
                QKVector d;
                QKTextureCubeDirection(k, 2.0f * float(c) / span - 1.0f, t, &d);
                // The faces lie one after another, rows without padding: at size 64, face 2, row 3
                // starts at 2 * 4096 + 3 * 64 = 8384. QK3DCreateCubeTexture relies on this layout.
                texels[k * faceTexels + uint32_t(r * size + c)] = f(&d);
            }
        }
    }
    QK3DCreateCubeTexture(slot);
}

// A default-pool cube filled from a system-memory twin; any failure leaves
// the slot without a cube.
void QK3DCreateCubeTexture(uint32_t slot)
{
    if (!SlotValid(slot)) return;
    ProceduralTexture &p = gQKProceduralTextures[slot];
    const uint32_t *texels = Faces(p);
    // Nothing to do without a device or texels, or when the cube exists, so QK3DRestoreTextures
    // can call this for every slot.
    if (!gQKDevice || !texels || p.cube) return;
    const UINT edge = UINT(p.size);
    IDirect3DCubeTexture8 *cube = nullptr, *twin = nullptr;
    if (FAILED(gQKDevice->CreateCubeTexture(edge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &cube)) || !cube) {
        QKSysSetFpuControl();
        return;
    }
    if (FAILED(gQKDevice->CreateCubeTexture(edge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &twin)) || !twin) {
        cube->Release();
        QKSysSetFpuControl();
        return;
    }
    bool filled = true;
    for (uint32_t k = 0; k < 6 && filled; k++) {
        D3DLOCKED_RECT locked;
        if (FAILED(twin->LockRect(D3DCUBEMAP_FACES(k), 0, &locked, nullptr, 0))) {
            filled = false;
            break;
        }
        // Copied row by row because the locked pitch may be wider than edge * 4 bytes.
        for (UINT r = 0; r < edge; r++)
            std::memcpy(static_cast<uint8_t *>(locked.pBits) + size_t(r) * size_t(locked.Pitch),
                        texels + (size_t(k) * edge + r) * edge, size_t(edge) * 4);
        twin->UnlockRect(D3DCUBEMAP_FACES(k), 0);
    }
    if (filled && FAILED(gQKDevice->UpdateTexture(twin, cube))) filled = false;
    // The twin only carries the texels across and is released on success and failure alike; the
    // slot takes ownership of the cube only once it is completely filled.
    twin->Release();
    if (filled)
        p.cube = cube;
    else
        cube->Release();
    QKSysSetFpuControl();
}

void QK3DRestoreTextures()
{
    for (uint32_t i = 0; i < QK3D_PROCEDURAL_SLOTS; i++) QK3DCreateCubeTexture(i);
}

void QK3DReleaseTextures()
{
    // Default-pool resources must be released before a Direct3D 8 device can be reset.
    for (ProceduralTexture &p : gQKProceduralTextures) ReleaseCube(p);
}

// The slot keeps its reference and none is added for the caller, so the pointer must not be held
// across a device reset or a remake of the slot.
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t slot)
{
    return SlotValid(slot) ? gQKProceduralTextures[slot].cube : nullptr;
}

IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t slot)
{
    if (!SlotValid(slot) || sHemispheres[slot].deviceTexture == 0xffff) return nullptr;
    return QKTextureEntryD3D(&sHemispheres[slot]);
}

// --------------------------------------------------------- line buffer

void QK3DCreateLineBuffer()
{
    // This also runs as a hook after each reset; the sign test keeps the type number from the
    // first call.
    if (gQK3DTriangleBatchType < 0) gQK3DTriangleBatchType = QKRenderRegisterType(QK3DDrawTriangleBatch);
    sLinePosition = 0;
    if (sLineBuffer || !gQKDevice) return;
    if (FAILED(gQKDevice->CreateVertexBuffer(QK3D_LINE_BUFFER_BYTES, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                             QK3D_LINE_VERTEX_FORMAT, D3DPOOL_DEFAULT, &sLineBuffer)))
        sLineBuffer = nullptr;
    QKSysSetFpuControl();
}

void QK3DReleaseLineBuffer()
{
    // The item type stays registered here, since a reset only takes the buffer;
    // QK3DDestroyLineBuffer gives up both.
    if (sLineBuffer) sLineBuffer->Release();
    sLineBuffer = nullptr;
}

void QK3DDestroyLineBuffer()
{
    QK3DReleaseLineBuffer();
    if (gQK3DTriangleBatchType >= 0) QKRenderUnregisterType(gQK3DTriangleBatchType);
    gQK3DTriangleBatchType = -1;
}

uint32_t QK3DLineBufferPosition() { return sLinePosition; }

// The item holds a plain triangle list, three vertices per triangle. Its vertices are in engine
// units and are converted while being copied into the buffer.
void QK3DDrawTriangleBatch(RenderItem *header)
{
    const TriangleBatchItem *item = reinterpret_cast<const TriangleBatchItem *>(header);
    if (!sLineBuffer || !gQKDevice || item->count == 0) return;
    if (item->count > QK3D_LINE_BUFFER_VERTICES) {
        QKDebugPrint("QK3D: A triangle batch of %u vertices is more than the line buffer's %u.\n", item->count,
                     QK3D_LINE_BUFFER_VERTICES);
        return;
    }
    // Append while the frame's vertices fit, else start the buffer again.
    uint32_t start = sLinePosition;
    // NOOVERWRITE promises not to touch vertices that earlier draws may still be reading, which
    // holds because start lies past them. On wrapping, DISCARD asks the driver for fresh memory
    // instead. A batch of 30 with only 10 places left thus starts at 0.
    DWORD lockFlags = D3DLOCK_NOOVERWRITE;
    if (start + item->count > QK3D_LINE_BUFFER_VERTICES) {
        start = 0;
        lockFlags = D3DLOCK_DISCARD;
    }
    uint8_t *out = nullptr;
    if (FAILED(sLineBuffer->Lock(start * QK3D_LINE_VERTEX_SIZE, item->count * QK3D_LINE_VERTEX_SIZE, &out,
                                 lockFlags)) ||
        !out) {
        QKSysSetFpuControl();
        return;
    }
    const uint8_t *in = static_cast<const uint8_t *>(item->vertices);
    for (uint32_t i = 0; i < item->count; i++) {
        float position[3];
        std::memcpy(position, in, sizeof position);
        // Positions need scaling here because QK3DSetWorldMatrix scales only the translation;
        // 10000 becomes 1.0. The bytes after the first 12 are copied as they are.
        for (float &v : position) v *= 0.0001f;
        std::memcpy(out, position, sizeof position);
        std::memcpy(out + 12, in + 12, QK3D_LINE_VERTEX_SIZE - 12);
        in += QK3D_LINE_VERTEX_SIZE;
        out += QK3D_LINE_VERTEX_SIZE;
    }
    sLineBuffer->Unlock();

    QKRenderSetTexture(item->library, item->id);
    QKRenderSetShaderMode(2);
    QKRenderSetClipping(1);
    QKRenderSetBlendMode(item->blendMode);
    QKRenderSetTextureWrap(1);
    // 0 is D3DTEXF_NONE, so the batch samples without mip levels; the point filter, 1, is put back
    // after the draw.
    QKSysSetTextureStageStateAll(D3DTSS_MIPFILTER, 0);
    QKRenderSetLighting(0);
    QKRenderSetVertexFormat(QK3D_LINE_VERTEX_FORMAT);
    gQKDevice->SetStreamSource(0, sLineBuffer, QK3D_LINE_VERTEX_SIZE);
    gQKDevice->DrawPrimitive(D3DPT_TRIANGLELIST, start, item->count / 3);
    QKSysSetTextureStageStateAll(D3DTSS_MIPFILTER, 1);
    // Moves on only after a successful lock, so a failed batch uses up no space.
    sLinePosition = start + item->count;
    QKSysSetFpuControl();
}

// ------------------------------------------------ start-up and shut-down

// The shader path stays off for the run once the basic bump shaders are
// missing, whatever later resets make.
static void CreateShaders()
{
    QKShaderCreateVertexShaders();
    QKShaderCreatePixelShaders();
    if (!gQKVertexShaders[2] || !gQKPixelShaders[1]) gQKShaderPath = 0;
}

// Shaders go with the procedural textures before a reset and come back
// with them after it.
static void ReleaseDeviceTextures()
{
    QKShaderDeletePixelShaders();
    QKShaderDeleteVertexShaders();
    QK3DReleaseTextures();
}

static void RestoreDeviceTextures()
{
    QK3DRestoreTextures();
    CreateShaders();
}

// The device layer calls these around a reset. Turning them off stores null in every slot set
// here.
static void InstallDeviceHooks(bool on)
{
    QKSysDeviceHooks &h = gQKDeviceHooks;
    h.releaseLineBuffer = on ? QK3DReleaseLineBuffer : nullptr;
    h.releaseProceduralTextures = on ? ReleaseDeviceTextures : nullptr;
    h.releaseInstances = on ? QK3DInstancesReleaseDevice : nullptr;
    h.releaseModels = on ? QK3DModelsReleaseDevice : nullptr;
    h.createProceduralTextures = on ? RestoreDeviceTextures : nullptr;
    h.createLineBuffer = on ? QK3DCreateLineBuffer : nullptr;
    h.createModels = on ? QK3DModelsRestoreDevice : nullptr;
    h.createInstances = on ? QK3DInstancesRestoreDevice : nullptr;
    h.createDefaultMaterial = on ? QK3DSetDefaultMaterial : nullptr;
}

// The modules start in the order frame, camera, model, instance, light, and QK3DShutdown stops
// them in reverse. If a device already exists, gCurrentViewport must point to a viewport, because
// reapplying the projection divides by its size.
void QK3DInit(QK3DConfig *config)
{
    QKFrameInit(config->frameNodes);
    QKCameraInit();
    QK3DModelInit(config->models);
    QK3DInstanceInit(config->instances);
    QKLightInit(config->lights);

    QK3DViewVolumeInit();
    QK3DResetClipCache();

    gQK2DDepth.nearDepth = 10000.0f;
    gQK2DDepth.farDepth = 5.0e7f;
    gQK2DDepth.bias = 0.0f;
    gQK2DDepth.w = 1.0f;
    QK2DUpdateDepth();
    QK3DReapplyProjection();

    // Console mode registers no item types and makes no line buffer; QK3DShutdown tests the same
    // flag.
    if (!gQKConsoleMode) {
        QKCameraSetFov(gQKFieldOfView);
        QK3DSetClipPlanes(&gQKClipPlanes);
        QKMatrixIdentity(&gQKCameraMatrix);
        gQK3DViewportItemType = QKRenderRegisterType(ApplyViewportItem);
        QK3DCreateLineBuffer();
    }

    CreateShaders();

    // Slots are overwritten without releasing anything, so a second start must follow
    // QK3DShutdown. The memset alone would leave deviceTexture at 0, which counts as a real
    // texture, hence the explicit 0xffff.
    for (uint32_t i = 0; i < QK3D_PROCEDURAL_SLOTS; i++) {
        gQKProceduralTextures[i] = QK3D_NO_PROCEDURAL;
        std::memset(&sHemispheres[i], 0, sizeof sHemispheres[i]);
        sHemispheres[i].deviceTexture = 0xffff;
    }
    InstallDeviceHooks(true);
}

void QK3DShutdown()
{
    // The hooks go first, so that a device reset can no longer call into modules being shut down.
    InstallDeviceHooks(false);
    QKShaderDeletePixelShaders();
    QKShaderDeleteVertexShaders();
    for (uint32_t i = 0; i < QK3D_PROCEDURAL_SLOTS; i++) {
        ReleaseCube(gQKProceduralTextures[i]);
        FreeFaces(gQKProceduralTextures[i]);
        FreeHemisphere(i);
    }
    if (!gQKConsoleMode) {
        if (gQK3DViewportItemType >= 0) QKRenderUnregisterType(gQK3DViewportItemType);
        gQK3DViewportItemType = -1;
        QK3DDestroyLineBuffer();
    }
    // Stops the renderer from continuing with the 3D viewport, but leaves another current viewport
    // untouched.
    if (gCurrentViewport == &gQK3DViewport) QKRenderResetViewport();
    QKLightShutdown();
    QK3DInstanceShutdown();
    QK3DModelShutdown();
    QKCameraShutdown();
    QKFrameShutdown();
    sProjection.valid = false;
}
