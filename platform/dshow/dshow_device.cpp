/*
 * Draws a decoded picture as one textured quad on a Direct3D 8 device that other code also renders
 * with. DShowDeviceWindowDraw copies the pixels into a texture kept between pictures, saves the
 * device state it is about to change, draws, restores that state and presents. The two setting
 * tables drive saving, applying and restoring alike, so a state added to a table is handled in all
 * three steps. The texture lives until the picture size changes or DShowDeviceWindowFree is
 * called.
 */
#include "platform/dshow/dshow_device.h"

#include "platform/d3d8/d3d8.h"

#include <cstring>

namespace {

// The field order must match kDShowQuadFvf: position with rhw, then diffuse, then one texture
// coordinate pair. The positions are already in screen pixels, so the device's transforms do not
// apply.
struct DShowQuadVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
const DWORD kDShowQuadFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// What the quad sets; everything else it relies on is left as found.
struct DShowRenderSetting {
    D3DRENDERSTATETYPE state;
    DWORD value;
};
const DShowRenderSetting kDShowRenderSettings[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},       {D3DRS_ZWRITEENABLE, FALSE},   {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},    {D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_FOGENABLE, FALSE},
    {D3DRS_LIGHTING, FALSE},            {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE |
                                 D3DCOLORWRITEENABLE_ALPHA},
};

struct DShowStageSetting {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE state;
    DWORD value;
};
// Stage 0 passes the texture through unchanged, so the vertex colour has no effect. Disabling
// stage 1 ends the chain, which is why later stages need no entry.
const DShowStageSetting kDShowStageSettings[] = {
    {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {0, D3DTSS_MAGFILTER, D3DTEXF_LINEAR},
    {0, D3DTSS_MINFILTER, D3DTEXF_LINEAR},
    {0, D3DTSS_MIPFILTER, D3DTEXF_NONE},
    {0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP},
    {0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP},
    {0, D3DTSS_TEXCOORDINDEX, 0},
    {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};

const size_t kDShowRenderCount = sizeof(kDShowRenderSettings) / sizeof(kDShowRenderSettings[0]);
const size_t kDShowStageCount = sizeof(kDShowStageSettings) / sizeof(kDShowStageSettings[0]);

// The device's state before the picture, put back after it.
struct DShowSavedState {
    DWORD render[kDShowRenderCount];
    DWORD stage[kDShowStageCount];
    IDirect3DBaseTexture8 *texture;
    DWORD vertexShader;
    D3DVIEWPORT8 viewport;
};

void DShowSaveState(IDirect3DDevice8 *d, DShowSavedState *s)
{
    for (size_t i = 0; i < kDShowRenderCount; i++) d->GetRenderState(kDShowRenderSettings[i].state, &s->render[i]);
    for (size_t i = 0; i < kDShowStageCount; i++)
        d->GetTextureStageState(kDShowStageSettings[i].stage, kDShowStageSettings[i].state, &s->stage[i]);
    // Set beforehand so that a failed query leaves null to restore, not an undefined pointer.
    s->texture = nullptr;
    d->GetTexture(0, &s->texture);
    s->vertexShader = 0;
    d->GetVertexShader(&s->vertexShader);
    d->GetViewport(&s->viewport);
}

// Call once for each DShowSaveState, because it gives up the texture reference taken there.
void DShowRestoreState(IDirect3DDevice8 *d, DShowSavedState *s)
{
    for (size_t i = 0; i < kDShowRenderCount; i++) d->SetRenderState(kDShowRenderSettings[i].state, s->render[i]);
    for (size_t i = 0; i < kDShowStageCount; i++)
        d->SetTextureStageState(kDShowStageSettings[i].stage, kDShowStageSettings[i].state, s->stage[i]);
    d->SetTexture(0, s->texture);
    if (s->texture) s->texture->Release(); // the reference GetTexture took
    d->SetVertexShader(s->vertexShader);
    d->SetViewport(&s->viewport);
}

// The picture's RGBA bytes into the texture's ARGB words.
bool DShowUpload(IDirect3DTexture8 *texture, const DShowVideoFrame &f)
{
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) return false;
    for (int32_t y = 0; y < f.height; y++) {
        const uint8_t *src = f.rgba + size_t(y) * size_t(f.pitch);
        // Both sides step by their own pitch, as a locked row may be longer than width * 4 bytes.
        uint8_t *dst = static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
        for (int32_t x = 0; x < f.width; x++) {
            // Source bytes 10 20 30 (hex) become the word 0xff102030. The picture's own alpha is
            // dropped and the top byte is filled with ff.
            uint32_t word = 0xff000000u | uint32_t(src[x * 4]) << 16 | uint32_t(src[x * 4 + 1]) << 8 | src[x * 4 + 2];
            std::memcpy(dst + size_t(x) * 4, &word, 4);
        }
    }
    texture->UnlockRect(0);
    return true;
}

} // namespace

// Returns false when there is no device, the picture is empty, or a step up to the draw call
// fails; nothing is presented then. The pixels are copied during the call, so f.rgba is not needed
// afterwards.
bool DShowDeviceWindowDraw(DShowDeviceWindow *w, const DShowVideoFrame &f)
{
    IDirect3DDevice8 *d = w->device;
    if (!d || f.width <= 0 || f.height <= 0) return false;
    // The texture has exactly the picture's size, so that coordinates 0 to 1 span the whole
    // picture; another size needs a new texture.
    if (w->texture && (w->width != f.width || w->height != f.height)) DShowDeviceWindowFree(w);
    if (!w->texture) {
        // One level is enough because mip filtering is off. Direct3D keeps a managed texture's
        // contents across a device reset.
        if (FAILED(d->CreateTexture(UINT(f.width), UINT(f.height), 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                    &w->texture))) {
            w->texture = nullptr;
            return false;
        }
        w->width = f.width;
        w->height = f.height;
    }
    // Done before BeginScene, so a failed upload leaves no scene open.
    if (!DShowUpload(w->texture, f)) return false;
    if (FAILED(d->BeginScene())) return false;

    DShowSavedState saved;
    DShowSaveState(d, &saved);
    IDirect3DSurface8 *back = nullptr;
    // Zeroed so that a failed back buffer query skips the viewport change below.
    D3DSURFACE_DESC desc{};
    if (SUCCEEDED(d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        back->GetDesc(&desc);
        back->Release();
    }
    if (desc.Width > 0 && desc.Height > 0) {
        // Clear and drawing are both limited to the viewport, so it has to cover the back buffer
        // before the black fill.
        D3DVIEWPORT8 whole = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
        d->SetViewport(&whole);
    }
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0);
    for (const DShowRenderSetting &r : kDShowRenderSettings) d->SetRenderState(r.state, r.value);
    for (const DShowStageSetting &s : kDShowStageSettings) d->SetTextureStageState(s.stage, s.state, s.value);
    d->SetTexture(0, w->texture);
    d->SetVertexShader(kDShowQuadFvf);
    d->SetPixelShader(0);
    // Pixel centres sit half a pixel in, so the picture's edges meet the
    // placement's edges exactly.
    float x0 = float(f.x) - 0.5f, y0 = float(f.y) - 0.5f;
    // A placement at x 0 with width 640 runs from -0.5 to 639.5 and covers pixels 0 to 639. At
    // that width a 640-pixel picture maps texel for pixel.
    float x1 = x0 + float(f.w), y1 = y0 + float(f.h);
    const DShowQuadVertex quad[4] = {
        {x0, y0, 0.5f, 1.0f, 0xffffffffu, 0.0f, 0.0f},
        {x1, y0, 0.5f, 1.0f, 0xffffffffu, 1.0f, 0.0f},
        {x0, y1, 0.5f, 1.0f, 0xffffffffu, 0.0f, 1.0f},
        {x1, y1, 0.5f, 1.0f, 0xffffffffu, 1.0f, 1.0f},
    };
    // The result is only checked after the state is restored and the scene ended, so a failed draw
    // leaves the device as orderly as a good one.
    HRESULT drawn = d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(DShowQuadVertex));
    DShowRestoreState(d, &saved);
    d->EndScene();
    if (FAILED(drawn)) return false;
    d->Present(nullptr, nullptr, nullptr, nullptr);
    return true;
}

// Keeps the device pointer, so a later draw creates the texture again. Calling it without a
// texture is harmless.
void DShowDeviceWindowFree(DShowDeviceWindow *w)
{
    if (w->texture) w->texture->Release();
    w->texture = nullptr;
    w->width = w->height = 0;
}
