/*
 * Keeps a record of the device's render states and writes to Direct3D mostly when a requested
 * value differs from it. Changes arrive either through direct setter calls or as items queued in
 * the render lists, whose handlers call the same setters at flush time. Blend mode, shader mode,
 * depth writes, fog colour and alpha test depend on each other, so a change of one often rewrites
 * another. The record holds only as long as these states are written through here, and a new
 * device needs QKRenderApplyDefaults to bring both into step.
 */
#include "engine/QK3D/QKRenderState.h"

#include "engine/QKDebug.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8.h"

#include <cstring>

static RenderStateCache sCache;
static QKRenderStateHooks sHooks;
static IDirect3DDevice8 *sDevice = nullptr;
static uint32_t sCaps = 0;
static uint32_t sOptions = QKDEVOPT_DEFAULT;

// Values last written to the device; -1 not known.
static int64_t sShadowLighting = -1;
static int64_t sShadowAlphaTest = -1;
static int64_t sShadowAlphaRef = -1;

// Device values for cull modes 1 and 2; they are variables because cull mode 3 exchanges them.
static DWORD sCullFirst = D3DCULL_CW;
static DWORD sCullSecond = D3DCULL_CCW;

// The one texture kept in use through the hooks; a library of -1 means none is held.
static int32_t sHeldLibrary = -1;
static int32_t sHeldId = -1;

static int8_t sStateItemType = -1;
static int8_t sSurfaceItemType = -1;

// What a blend mode brings with it besides its two factors: zWriteMask is ANDed with the requested
// depth write, and fogColourMode picks the colour in WriteFogColour.
struct BlendRow {
    DWORD src, dest;
    uint32_t zWriteMask;
    uint32_t fogColourMode;
};

// Indexed by blend mode. Row 3, for example, adds the source scaled by its alpha to the target,
// keeps depth writes off and fogs towards black.
static const BlendRow kBlendRows[QKRENDER_BLEND_MODES] = {
    {D3DBLEND_ONE, D3DBLEND_ZERO, 1, 2},
    {D3DBLEND_ONE, D3DBLEND_ZERO, 1, 2},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0, 2},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0, 0},
    {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, 0, 0},
    {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, 0, 1},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0, 2},
    {D3DBLEND_DESTALPHA, D3DBLEND_ONE, 0, 0},
    {D3DBLEND_DESTALPHA, D3DBLEND_ONE, 0, 0},
};

// Rows by shader mode, columns by blend mode.
static const uint8_t kAlphaTest[QKRENDER_SHADER_MODES][QKRENDER_BLEND_MODES] = {
    /*  0 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /*  1 */ {1, 0, 2, 2, 1, 2, 1, 1, 0},
    /*  2 */ {1, 0, 2, 2, 1, 2, 1, 1, 0},
    /*  3 */ {1, 0, 2, 2, 1, 2, 1, 1, 0},
    /*  4 */ {1, 0, 2, 2, 0, 2, 1, 1, 0},
    /*  5 */ {1, 0, 2, 2, 2, 2, 1, 1, 0},
    /*  6 */ {1, 0, 2, 2, 1, 2, 1, 2, 0},
    /*  7 */ {1, 0, 2, 2, 1, 2, 1, 2, 0},
    /*  8 */ {1, 0, 2, 2, 2, 2, 1, 2, 0},
    /*  9 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 10 */ {2, 0, 2, 2, 2, 2, 1, 2, 0},
    /* 11 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 12 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 13 */ {1, 0, 2, 2, 1, 2, 1, 2, 0},
    /* 14 */ {1, 0, 2, 2, 1, 2, 1, 1, 0},
    /* 15 */ {2, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 16 */ {2, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 17 */ {2, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 18 */ {2, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 19 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 20 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 21 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* 22 */ {0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// ------------------------------------------------------------ device writes

static void SetRS(D3DRENDERSTATETYPE state, DWORD value)
{
    // Without a device the write is dropped while the callers still update their cached values.
    if (sDevice) sDevice->SetRenderState(state, value);
}

// The device takes every state as a DWORD, so the float's bits are copied unchanged rather than
// converted to an integer.
static void SetRSFloat(D3DRENDERSTATETYPE state, float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    SetRS(state, bits);
}

static HRESULT SetTSS(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value)
{
    return sDevice ? sDevice->SetTextureStageState(stage, state, value) : D3DERR_INVALIDCALL;
}

// The same state on stages 0 to 3; the result of stage 0.
static HRESULT SetTSSAll(D3DTEXTURESTAGESTATETYPE state, DWORD value)
{
    HRESULT first = SetTSS(0, state, value);
    for (DWORD stage = 1; stage < QKRENDER_TEXTURE_STAGES; stage++) SetTSS(stage, state, value);
    return first;
}

// The shadow is 64 bits wide so that -1, not known, differs from every 32-bit value and the first
// write always goes through.
static void SetShadowed(int64_t *shadow, D3DRENDERSTATETYPE state, uint32_t value)
{
    if (*shadow == int64_t(value)) return;
    *shadow = value;
    SetRS(state, value);
}

static void ApplyShaderModeHook(uint32_t mode)
{
    if (sHooks.applyShaderMode) sHooks.applyShaderMode(mode);
}

static void SelectFogFactor(int linear)
{
    if (sHooks.selectFogFactor) sHooks.selectFogFactor(linear);
}

// --------------------------------------------------------------- set-up

void QKRenderStateSetHooks(const QKRenderStateHooks *hooks)
{
    // The hooks are copied, so the caller's structure need not outlive the call; null removes them
    // all, and each use checks its pointer.
    if (hooks) sHooks = *hooks;
    else sHooks = QKRenderStateHooks{};
}

// A new or reset device has unknown states and no textures bound, so the shadows and the texture
// record are forgotten here. The other cached values stay, and QKRenderApplyDefaults reuses some
// of them, such as the fog settings.
void QKRenderStateSetDevice(IDirect3DDevice8 *device, uint32_t caps)
{
    sDevice = device;
    sCaps = caps;
    sShadowLighting = sShadowAlphaTest = sShadowAlphaRef = -1;
    QKRenderClearTextureCache();
    sCache.textured = 0;
}

void QKRenderStateSetDeviceOptions(uint32_t options) { sOptions = options; }
IDirect3DDevice8 *QKRenderStateGetDevice() { return sDevice; }
uint32_t QKRenderStateGetCaps() { return sCaps; }
uint32_t QKRenderStateGetDeviceOptions() { return sOptions; }

const RenderStateCache *QKRenderGetStates() { return &sCache; }

uint32_t QKRenderAlphaTestEntry(uint32_t shaderMode, uint32_t blendMode)
{
    // Out-of-range modes count as entry 0, alpha test off, which also keeps the table read in
    // bounds.
    if (shaderMode >= QKRENDER_SHADER_MODES || blendMode >= QKRENDER_BLEND_MODES) return 0;
    return kAlphaTest[shaderMode][blendMode];
}

static void ResetCacheRecord()
{
    sCache = RenderStateCache{};
    sCache.zWriteMask = 1;
    sCache.blendMode = 2;
    // No cull mode from 0 to 3 equals -1, so the first request is written whatever it is.
    sCache.cull = -1;
    sCache.addressing = 1;
    sCache.fogColourMode = 2;
    sCache.clipping = 1;
    sCache.alphaRef = 0x80;
    sCache.textureFactor = 0xffffffffu;
    sCache.vertexFormat = 0xffffffffu;
}

// Has to run before any state is queued, since the queue functions stamp items with the type ids
// registered here.
void QKRenderStateInit()
{
    ResetCacheRecord();
    sCullFirst = D3DCULL_CW;
    sCullSecond = D3DCULL_CCW;
    QKSysRegisterStateItemTypes();
    QKRenderClearTextureCache();
    // The device layer hands the cache its device after creation and after
    // every reset.
    gQKDeviceHooks.setStateCacheDevice = QKRenderStateSetDevice;
}

void QKRenderStateShutdown()
{
    // The held texture is released while the hooks can still be called.
    QKRenderHoldTexture(-1, -1);
    QKSysUnregisterStateItemTypes();
    // The hook is cleared only if it is still this one, so another handler installed since then
    // survives.
    if (gQKDeviceHooks.setStateCacheDevice == QKRenderStateSetDevice) gQKDeviceHooks.setStateCacheDevice = nullptr;
}

void QKRenderEndFrame() {}

// ------------------------------------------------------------------ setters

void QKRenderSetZWriteMask(uint32_t value, uint32_t mask)
{
    uint32_t old = sCache.zWriteValue & sCache.zWriteMask;
    sCache.zWriteValue = value;
    sCache.zWriteMask = mask;
    uint32_t now = value & mask;
    // The products are compared, not the parts, so a changed value under a zero mask is remembered
    // without a device write.
    if (now == old) return;
    SetRS(D3DRS_ZWRITEENABLE, now);
    // Turning depth writes off also turns off the stencil, which WriteZTest(0) enables; a caller
    // wanting both must set depth writes first.
    if (now == 0) SetRS(D3DRS_STENCILENABLE, 0);
}

void QKRenderSetZWrite(uint32_t value) { QKRenderSetZWriteMask(value, sCache.zWriteMask); }
void QKRenderSetZMask(uint32_t mask) { QKRenderSetZWriteMask(sCache.zWriteValue, mask); }

// Writes without comparing, for callers that can't rely on the cached value. Off is done with an
// always-passing compare instead of disabling the depth buffer, because Direct3D writes no depth
// while that is disabled.
static void WriteZTest(uint32_t on)
{
    sCache.zTest = on;
    if (on) {
        SetRS(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        return;
    }
    // Pixels drawn without the depth test clear the stencil.
    SetRS(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    SetRS(D3DRS_STENCILENABLE, 1);
    SetRS(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    SetRS(D3DRS_STENCILWRITEMASK, 0xff);
    SetRS(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
}

void QKRenderSetZTest(uint32_t on)
{
    // Reduced to 0 or 1 so that two different non-zero requests don't count as a change.
    on = on ? 1 : 0;
    if (on != sCache.zTest) WriteZTest(on);
}

static bool BlendModeValid(uint32_t mode)
{
    if (mode < QKRENDER_BLEND_MODES) return true;
    QKDebugPrint("QKRender: blend mode %u out of range, ignored", mode);
    return false;
}

static bool ShaderModeValid(uint32_t mode)
{
    if (mode < QKRENDER_SHADER_MODES) return true;
    QKDebugPrint("QKRender: shader mode %u out of range, ignored", mode);
    return false;
}

// Writes the row even if the mode is already current and leaves the alpha test alone; callers that
// need it to match call QKRenderApplyAlphaTest afterwards.
void QKRenderSelectBlendRow(uint32_t mode)
{
    if (!BlendModeValid(mode)) return;
    const BlendRow &row = kBlendRows[mode];
    sCache.blendMode = mode;
    SetRS(D3DRS_SRCBLEND, row.src);
    SetRS(D3DRS_DESTBLEND, row.dest);
    QKRenderSetZWriteMask(sCache.zWriteValue, row.zWriteMask);
    QKRenderSetFogColourMode(row.fogColourMode);
}

// Returns the mode in force before the call so that a caller can restore it; an invalid mode
// changes nothing.
uint32_t QKRenderSetBlendMode(uint32_t mode)
{
    uint32_t previous = sCache.blendMode;
    if (mode != previous && BlendModeValid(mode)) {
        QKRenderSelectBlendRow(mode);
        QKRenderApplyAlphaTest();
    }
    return previous;
}

// The alpha test keeps its settings from the former mode until something applies it again.
uint32_t QKRenderSetBlendModeOnly(uint32_t mode)
{
    uint32_t previous = sCache.blendMode;
    if (mode != previous) QKRenderSelectBlendRow(mode);
    return previous;
}

// Turns the table entry for the current shader and blend modes into device states: 0 is off, 1
// tests against the cached reference, 2 against zero. The compare set in QKRenderApplyDefaults is
// "greater", so with shader mode 1 and blend mode 0 (entry 1) and a reference of 0x80, alpha 128
// is rejected and 129 drawn. With blend mode 2 (entry 2) only alpha 0 is rejected.
void QKRenderApplyAlphaTest()
{
    switch (QKRenderAlphaTestEntry(sCache.shaderMode, sCache.blendMode)) {
    case 0:
        SetShadowed(&sShadowAlphaTest, D3DRS_ALPHATESTENABLE, 0);
        break;
    case 1:
        SetShadowed(&sShadowAlphaTest, D3DRS_ALPHATESTENABLE, 1);
        SetShadowed(&sShadowAlphaRef, D3DRS_ALPHAREF, sCache.alphaRef);
        break;
    default:
        SetShadowed(&sShadowAlphaTest, D3DRS_ALPHATESTENABLE, 1);
        SetShadowed(&sShadowAlphaRef, D3DRS_ALPHAREF, 0);
        break;
    }
}

void QKRenderSetAlphaRef(uint32_t ref)
{
    if (ref == sCache.alphaRef) return;
    sCache.alphaRef = ref;
    // Only entry 1 uses this reference. Otherwise it is just cached, and QKRenderApplyAlphaTest
    // writes it once the modes lead to entry 1.
    if (QKRenderAlphaTestEntry(sCache.shaderMode, sCache.blendMode) == 1)
        SetShadowed(&sShadowAlphaRef, D3DRS_ALPHAREF, ref);
}

// Caches the mode and applies its stage set-up; false when nothing changed.
static bool ChangeShaderMode(uint32_t mode)
{
    // Without a stage 0 texture every request becomes mode 0, and the wanted mode is not
    // remembered. The texture therefore has to be set before the shader mode.
    if (!sCache.textured) mode = 0;
    if (mode == sCache.shaderMode || !ShaderModeValid(mode)) return false;
    sCache.shaderMode = mode;
    ApplyShaderModeHook(mode);
    return true;
}

void QKRenderSetShaderMode(uint32_t mode)
{
    if (ChangeShaderMode(mode)) QKRenderApplyAlphaTest();
}

void QKRenderSetShaderModeOnly(uint32_t mode) { ChangeShaderMode(mode); }

void QKRenderSetTexture(int32_t library, int32_t id) { QKRenderSetTextureStage(library, id, 0); }

// Looks the texture up through the hooks and binds it if resident. The library and id of the last
// request and the device texture are cached separately, since a request can fail while the old
// texture stays bound.
void QKRenderSetTextureStage(int32_t library, int32_t id, uint32_t stage)
{
    if (!QKAssert(stage < QKRENDER_TEXTURE_STAGES, "QKRender: texture stage %u outside 0..3", stage)) return;
    if (library == sCache.stageLibrary[stage] && id == sCache.stageId[stage]) return;

    QKRenderTextureInfo info = {nullptr, 0};
    bool resident = sHooks.getTextureInfo && sHooks.getTextureInfo(library, id, &info) && info.texture;
    if (resident) {
        sCache.stageLibrary[stage] = library;
        sCache.stageId[stage] = id;
        // Different ids may lead to the same device texture, and a request repeated after a
        // failure may find it still bound; either way only the names need updating.
        if (info.texture != sCache.stageTexture[stage]) {
            sCache.stageTexture[stage] = info.texture;
            if (sDevice) {
                sDevice->SetTexture(stage, info.texture);
                if (info.palette) sDevice->SetCurrentTexturePalette(info.palette);
            }
        }
        // Stage 0 alone decides whether drawing counts as textured; the other stages only add to
        // it.
        if (stage == 0) sCache.textured = 1;
        return;
    }

    // Not resident yet: draw untextured meanwhile. The previous device texture
    // stays bound but no longer counts as the cached request, so asking for it
    // again finds it and draws textured.
    sCache.stageLibrary[stage] = -1;
    sCache.stageId[stage] = -1;
    if (stage != 0) return;
    sCache.textured = 0;
    // Shader modes other than 0 need the texture, so the mode drops to 0 and the alpha test
    // follows. A later successful request sets textured again but not the mode, which the caller
    // must ask for anew.
    if (sCache.shaderMode != 0) {
        sCache.shaderMode = 0;
        ApplyShaderModeHook(0);
        QKRenderApplyAlphaTest();
    }
}

void QKRenderBindStageTexture(IDirect3DBaseTexture8 *texture, uint32_t stage)
{
    if (!QKAssert(stage < QKRENDER_TEXTURE_STAGES, "QKRender: texture stage %u outside 0..3", stage)) return;
    if (texture == sCache.stageTexture[stage]) return;
    // The texture did not come from a library, so the names are cleared; otherwise a later request
    // for the former library and id would be taken as already bound.
    sCache.stageLibrary[stage] = -1;
    sCache.stageId[stage] = -1;
    sCache.stageTexture[stage] = texture;
    if (sDevice) sDevice->SetTexture(stage, texture);
}

// Clears the record only and makes no device call, so the next request on each stage is looked up
// and bound afresh.
void QKRenderClearTextureCache()
{
    for (int stage = 0; stage < QKRENDER_TEXTURE_STAGES; stage++) {
        sCache.stageLibrary[stage] = -1;
        sCache.stageId[stage] = -1;
        sCache.stageTexture[stage] = nullptr;
    }
}

static void WriteAddressing(DWORD stage, DWORD mode)
{
    SetTSS(stage, D3DTSS_ADDRESSU, mode);
    SetTSS(stage, D3DTSS_ADDRESSV, mode);
}

// Affects stage 0 only: 0 wraps, 1 clamps, and other values are cached without a device write.
uint32_t QKRenderSetTextureWrap(uint32_t mode)
{
    uint32_t previous = sCache.addressing;
    if (mode == previous) return previous;
    sCache.addressing = mode;
    if (mode == 0) WriteAddressing(0, D3DTADDRESS_WRAP);
    else if (mode == 1) WriteAddressing(0, D3DTADDRESS_CLAMP);
    return previous;
}

void QKRenderSetCullMode(int32_t mode)
{
    if (mode == sCache.cull) return;
    sCache.cull = mode;
    switch (mode) {
    case 0: SetRS(D3DRS_CULLMODE, D3DCULL_NONE); break;
    case 1: SetRS(D3DRS_CULLMODE, sCullFirst); break;
    case 2: SetRS(D3DRS_CULLMODE, sCullSecond); break;
    case 3:
        // Mirrored views: the two orders change places for the rest of the run.
        sCullFirst = D3DCULL_CCW;
        sCullSecond = D3DCULL_CW;
        // The order itself writes nothing to the device; forgetting the cached mode makes the next
        // request for 1 or 2 go through with the exchanged values. Since constants are assigned, a
        // second mode 3 does not swap them back.
        sCache.cull = -1;
        break;
    default: break;
    }
}

void QKRenderSetWireframe(uint32_t on)
{
    if (on == sCache.fill) return;
    sCache.fill = on;
    if (on == 0) SetRS(D3DRS_FILLMODE, D3DFILL_SOLID);
    else if (on == 1) SetRS(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
}

void QKRenderSetClipping(uint32_t on)
{
    if (on == sCache.clipping) return;
    sCache.clipping = on;
    SetRS(D3DRS_CLIPPING, on);
}

void QKRenderSetTextureFactor(uint32_t colour)
{
    if (colour == sCache.textureFactor) return;
    sCache.textureFactor = colour;
    SetRS(D3DRS_TEXTUREFACTOR, colour);
}

void QKRenderSetFiltering(uint32_t on)
{
    on = on ? 1 : 0;
    // The device option overrides the request, so asking for filtering with the option off selects
    // point sampling.
    if (!(sOptions & QKDEVOPT_FILTER)) on = 0;
    // Changed device options are not noticed by this comparison; they take effect when filtering
    // next switches or the defaults are applied.
    if (on == sCache.filtering) return;

    if (on) {
        bool anisotropic = false;
        // Needs both the user option and the capability. If magnification is accepted but
        // minification refused, the linear branch below overwrites both.
        if ((sOptions & QKDEVOPT_ANISOTROPIC) && (sCaps & QKCAPS_ANISOTROPIC)) {
            // The first stage's answer decides; a refusal falls back to linear.
            if (SUCCEEDED(SetTSSAll(D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC)) &&
                SUCCEEDED(SetTSSAll(D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC))) {
                SetTSSAll(D3DTSS_MAXANISOTROPY, 4);
                // Stage 0 keeps the 4 just written to all stages, and stages 1 to 3 go back to 1.
                for (DWORD stage = 1; stage < QKRENDER_TEXTURE_STAGES; stage++) SetTSS(stage, D3DTSS_MAXANISOTROPY, 1);
                anisotropic = true;
            }
        }
        if (!anisotropic) {
            SetTSSAll(D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
            SetTSSAll(D3DTSS_MINFILTER, D3DTEXF_LINEAR);
        }
        if (sOptions & QKDEVOPT_MIPMAP) {
            SetTSSAll(D3DTSS_MIPFILTER, (sOptions & QKDEVOPT_MIP_LINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
            // A negative bias picks larger mip levels and so a sharper image; the device takes the
            // float as raw bits.
            float bias = -0.75f;
            DWORD bits;
            std::memcpy(&bits, &bias, sizeof(bits));
            SetTSSAll(D3DTSS_MIPMAPLODBIAS, bits);
        } else {
            SetTSSAll(D3DTSS_MIPFILTER, D3DTEXF_NONE);
        }
    } else {
        SetTSSAll(D3DTSS_MAGFILTER, D3DTEXF_POINT);
        SetTSSAll(D3DTSS_MINFILTER, D3DTEXF_POINT);
        SetTSSAll(D3DTSS_MIPFILTER, (sOptions & QKDEVOPT_MIPMAP) ? D3DTEXF_POINT : D3DTEXF_NONE);
    }
    sCache.filtering = on;
}

// Table or vertex fog by the device's capability; with neither the device
// does not fog and vertices carry no factor either.
static void SelectFogModes()
{
    if (sCaps & QKCAPS_TABLE_FOG) {
        SetRS(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
        SetRS(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        SelectFogFactor(0);
    } else if (sCaps & QKCAPS_VERTEX_FOG) {
        SetRS(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        SetRS(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        SelectFogFactor(1);
    } else {
        SelectFogFactor(0);
    }
}

// Turning fog off keeps the cached colour and range, so that QKRenderApplyDefaults can pass them
// in again.
void QKRenderSetFog(uint32_t on, uint32_t colour, float start, float end)
{
    sCache.fogOn = on;
    if (!on) {
        SetRS(D3DRS_FOGENABLE, 0);
        SelectFogFactor(0);
        return;
    }
    sCache.fogStart = start;
    sCache.fogEnd = end;
    sCache.fogColour = colour;
    // Fog steps per engine unit on a scale of 255: a range from 10000 to 60000 gives 255 / 50000 =
    // 0.0051. The two distances must differ.
    sCache.fogScale = 255.0f / (end - start);
    SetRS(D3DRS_FOGENABLE, 1);
    SetRS(D3DRS_FOGCOLOR, colour);
    SelectFogModes();
    // A start of 50000 units is written as 5.0. Without either capability the device has no use
    // for the range.
    if (sCaps & (QKCAPS_TABLE_FOG | QKCAPS_VERTEX_FOG)) {
        // The device works in metres, the engine in tenths of a millimetre.
        SetRSFloat(D3DRS_FOGSTART, start * 0.0001f);
        SetRSFloat(D3DRS_FOGEND, end * 0.0001f);
    }
}

// Switches fog without touching the cached colour and range, and returns the former switch for
// restoring.
uint32_t QKRenderSetFogMode(uint32_t on)
{
    uint32_t previous = sCache.fogOn;
    SetRS(D3DRS_FOGENABLE, on);
    sCache.fogOn = on;
    if (on) {
        SelectFogModes();
    } else {
        SetRS(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        SetRS(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
        SelectFogFactor(0);
    }
    return previous;
}

// The fog colour has to be neutral for the blend: black adds nothing in an additive mode, and
// white leaves the target unchanged where it is multiplied by the source. Mode 2 uses the colour
// given to QKRenderSetFog.
static void WriteFogColour(uint32_t mode)
{
    if (!sCache.fogOn) return;
    if (mode == 0) SetRS(D3DRS_FOGCOLOR, 0);
    else if (mode == 1) SetRS(D3DRS_FOGCOLOR, 0xffffff);
    else if (mode == 2) SetRS(D3DRS_FOGCOLOR, sCache.fogColour);
}

void QKRenderSetFogColourMode(uint32_t mode)
{
    if (mode == sCache.fogColourMode) return;
    sCache.fogColourMode = mode;
    WriteFogColour(mode);
}

void QKRenderSetLighting(uint32_t on) { SetShadowed(&sShadowLighting, D3DRS_LIGHTING, on); }
// Shares its shadow with QKRenderApplyAlphaTest, which may override this value at the next mode
// change.
void QKRenderSetAlphaTest(uint32_t on) { SetShadowed(&sShadowAlphaTest, D3DRS_ALPHATESTENABLE, on); }
// Unlike QKRenderSetAlphaRef this leaves the cached reference alone, so the next applied entry 1
// brings that one back.
void QKRenderSetDeviceAlphaRef(uint32_t ref) { SetShadowed(&sShadowAlphaRef, D3DRS_ALPHAREF, ref); }

// Written on every call, without comparing with the cached format.
void QKRenderSetVertexFormat(uint32_t format)
{
    sCache.vertexFormat = format;
    if (sDevice) sDevice->SetVertexShader(format);
}

// Every use is paired with one release: the former texture is released before the new one is
// taken, and a library of -1 only releases.
void QKRenderHoldTexture(int32_t library, int32_t id)
{
    if (sHeldLibrary != -1 && sHooks.releaseTexture) sHooks.releaseTexture(sHeldLibrary, sHeldId);
    sHeldLibrary = -1;
    sHeldId = -1;
    if (library == -1) return;
    if (sHooks.useTexture) sHooks.useTexture(library, id);
    sHeldLibrary = library;
    sHeldId = id;
}

void QKRenderGetHeldTexture(int32_t *library, int32_t *id)
{
    *library = sHeldLibrary;
    *id = sHeldId;
}

// Looked up on each call instead of being cached, since the texture behind the held id can change;
// null if none is held or the lookup fails.
IDirect3DBaseTexture8 *QKRenderHeldDeviceTexture()
{
    if (sHeldLibrary == -1 || !sHooks.getTextureInfo) return nullptr;
    QKRenderTextureInfo info = {nullptr, 0};
    if (!sHooks.getTextureInfo(sHeldLibrary, sHeldId, &info)) return nullptr;
    return info.texture;
}

// Mode 1 sets up depth-tested, wrapped and filtered drawing, mode 0 flat drawing without depth;
// other values do nothing. The depth mask is passed through unchanged so that the current blend
// mode keeps its say.
void QKRenderSetMode(uint32_t mode)
{
    if (mode == 1) {
        QKRenderSetZWriteMask(1, sCache.zWriteMask);
        QKRenderSetZTest(1);
        QKRenderSetTextureWrap(0);
        QKRenderSetTextureFactor(0xffffffffu);
        QKRenderSetFiltering(1);
    } else if (mode == 0) {
        // Depth writes come before the depth test: turning them off disables the stencil, which
        // turning the test off enables again.
        QKRenderSetZWriteMask(0, sCache.zWriteMask);
        QKRenderSetZTest(0);
        QKRenderSetTextureWrap(1);
        QKRenderSetTextureFactor(0xffffffffu);
        QKRenderSetFiltering(0);
        QKRenderSetAlphaRef(0x80);
    }
}

// ----------------------------------------------------------- defaults, frame

void QKRenderApplyDefaults()
{
    // Makes the old product 0, so the call below sees a change to 1 and must write.
    sCache.zWriteValue = 0;
    sCache.zWriteMask = 1;
    QKRenderSetZWriteMask(1, 1);

    WriteZTest(0);

    sCache.alphaRef = 0x80;
    // Row 2 has a zero mask, so depth writes end up off here, while the requested 1 stays cached
    // for a row that allows it.
    QKRenderSelectBlendRow(2);
    QKRenderApplyAlphaTest();

    SetRS(D3DRS_CULLMODE, sCullFirst);
    sCache.cull = 1;

    // Mode 2 needs a texture, so an untextured state starts from mode 0.
    sCache.shaderMode = sCache.textured ? 2 : 0;
    ApplyShaderModeHook(sCache.shaderMode);
    QKRenderApplyAlphaTest();

    WriteAddressing(0, D3DTADDRESS_CLAMP);
    sCache.addressing = 1;

    SetRS(D3DRS_CLIPPING, 1);
    sCache.clipping = 1;

    QKRenderSetFog(sCache.fogOn, sCache.fogColour, sCache.fogStart, sCache.fogEnd);

    sCache.fogColourMode = 2;
    WriteFogColour(2);

    sCache.fill = 0;
    SetRS(D3DRS_FILLMODE, D3DFILL_SOLID);

    WriteAddressing(1, D3DTADDRESS_CLAMP);
    WriteAddressing(2, D3DTADDRESS_WRAP);

    SetRS(D3DRS_SPECULARENABLE, 0);
    SetRS(D3DRS_ALPHABLENDENABLE, 1);
    SetRS(D3DRS_ALPHATESTENABLE, 1);
    // The line above bypasses the shadow, which is set by hand so that later comparisons stay
    // true; lighting below is handled likewise.
    sShadowAlphaTest = 1;
    SetRS(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    SetRS(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    SetRS(D3DRS_LIGHTING, 1);
    sShadowLighting = 1;
    sCache.vertexFormat = 0xffffffffu;

    QKRenderSetTextureFactor(0xffffffffu);

    SetRS(D3DRS_DITHERENABLE, (sOptions & QKDEVOPT_DITHER) ? 1 : 0);

    // Cached as off so that the request for filtering isn't skipped as unchanged and the current
    // device options are used.
    sCache.filtering = 0;
    QKRenderSetFiltering(1);

    QKRenderSetShaderMode(2);

    SetRS(D3DRS_ZENABLE, D3DZB_TRUE);
    SetRS(D3DRS_FILLMODE, D3DFILL_SOLID);
}

// Queues the mode changes for the coming frame and puts the device into the depth-tested state at
// once, so that drawing before the flush finds it too.
void QKRenderResetStates()
{
    QKSysQueueFrameStates();
    QKRenderClearTextureCache();
    QKRenderApplyDefaults();
    QKRenderSetZWriteMask(1, sCache.zWriteMask);
    // Called directly because the defaults have just set the test to off.
    WriteZTest(1);
    QKRenderSetTextureWrap(0);
    QKRenderSetTextureFactor(0xffffffffu);
    QKRenderSetFiltering(1);
}

// --------------------------------------------------------------- the items

void QKRenderApplyState(RenderItem *item)
{
    const RenderStateItem *s = reinterpret_cast<const RenderStateItem *>(item);
    uint32_t value = s->value;
    switch (s->id) {
    case QKRS_MODE: QKRenderSetMode(value); break;
    case QKRS_ZWRITE: QKRenderSetZWriteMask(value, sCache.zWriteMask); break;
    case QKRS_ZTEST: QKRenderSetZTest(value); break;
    case QKRS_BLENDMODE: QKRenderSetBlendMode(value); break;
    // The library is in the upper 16 bits and the id in the lower: 0x00030005 is library 3, id 5.
    // Surface items pack them differently.
    case QKRS_TEXTURE: QKRenderSetTexture(int32_t(value >> 16), int32_t(value & 0xffff)); break;
    case QKRS_SHADERMODE: QKRenderSetShaderMode(value); break;
    case QKRS_ADDRESSING: QKRenderSetTextureWrap(value); break;
    case QKRS_CULL: QKRenderSetCullMode(int32_t(value)); break;
    case QKRS_FILL: QKRenderSetWireframe(value); break;
    case QKRS_FOG: QKRenderSetFogMode(value); break;
    case QKRS_FOGCOLOURMODE: QKRenderSetFogColourMode(value); break;
    case QKRS_CLIPPING: QKRenderSetClipping(value); break;
    case QKRS_ALPHAREF: QKRenderSetAlphaRef(value); break;
    case QKRS_TEXTUREFACTOR: QKRenderSetTextureFactor(value); break;
    case QKRS_FILTERING: QKRenderSetFiltering(value); break;
    default: QKDebugPrint("QKRender: engine render state %u unknown, ignored", s->id); break;
    }
}

void QKRenderApplySurface(RenderItem *item)
{
    const SurfaceStateItem *s = reinterpret_cast<const SurfaceStateItem *>(item);
    // Undoes the packing of QKSysQueueSurfaceState: 3077 gives library 3077 >> 10 = 3 and id 3077
    // & 0x3ff = 5. The texture goes first because the shader mode is forced to 0 while none is
    // set.
    QKRenderSetTexture(s->texture >> 10, s->texture & 0x3ff);
    // When only the shader mode changes the alpha test is left as it was.
    ChangeShaderMode(s->shaderMode);
    if (s->blendMode != sCache.blendMode && BlendModeValid(s->blendMode)) {
        QKRenderSelectBlendRow(s->blendMode);
        QKRenderApplyAlphaTest();
    }
}

// Items queued while the ids are -1 would end in the fatal error for unregistered types when
// flushed.
void QKSysRegisterStateItemTypes()
{
    sStateItemType = QKRenderRegisterType(QKRenderApplyState);
    sSurfaceItemType = QKRenderRegisterType(QKRenderApplySurface);
}

void QKSysUnregisterStateItemTypes()
{
    QKRenderUnregisterType(sStateItemType);
    QKRenderUnregisterType(sSurfaceItemType);
    sStateItemType = sSurfaceItemType = -1;
}

void QKSysQueueRenderState(uint32_t state, uint32_t value, RenderList *list)
{
    RenderStateItem *item = static_cast<RenderStateItem *>(QKRenderAllocItem(sizeof(RenderStateItem)));
    // Nothing is queued when the item region is full. The item belongs to that region and is never
    // freed singly.
    if (!item) return;
    item->header.type = sStateItemType;
    item->id = state;
    item->value = value;
    QKRenderPush(&item->header, list);
}

void QKSysQueueSurfaceState(int32_t library, int32_t id, uint32_t blendMode, uint32_t shaderMode, RenderList *list)
{
    SurfaceStateItem *item = static_cast<SurfaceStateItem *>(QKRenderAllocItem(sizeof(SurfaceStateItem)));
    if (!item) return;
    item->header.type = sSurfaceItemType;
    // Six bits of library and ten of id: library 3, id 5 becomes 3 * 1024 + 5 = 3077. Only
    // libraries 0 to 63 and ids 0 to 1023 come back unchanged.
    item->texture = uint16_t(uint32_t(library) << 10 | (uint32_t(id) & 0x3ff));
    item->blendMode = uint8_t(blendMode);
    item->shaderMode = uint8_t(shaderMode);
    QKRenderPush(&item->header, list);
}

// Lists are flushed last pushed first, so if these are queued before anything else they run at the
// end of lists 0 and 7. Mode 1 then holds from list 1 on and mode 0 from list 8 on.
void QKSysQueueFrameStates()
{
    QKSysQueueRenderState(QKRS_MODE, 1, &gRenderLists[0]);
    QKSysQueueRenderState(QKRS_MODE, 0, &gRenderLists[7]);
}
