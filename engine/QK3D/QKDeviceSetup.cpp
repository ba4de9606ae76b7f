/*
 * Turns a shader mode number into Direct3D 8 texture stage settings, and finds out at device
 * set-up which variants of those settings the device accepts. QKRenderSetDefaults applies trial
 * modes, asks the device to validate them and stores the results in globals that
 * QKRenderApplyShaderMode reads from then on. Modes that disturb settings shared with others raise
 * sExtended, and the next mode change restores them first. QKRenderCreateDeviceObjects has to fill
 * the identity matrix before a mode that uses it runs. The fog routines at the end are separate
 * and work from the cached fog states.
 */
#include "engine/QK3D/QKDeviceSetup.h"

#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QKFrame.h"
#include "engine/QKMath.h"
#include "platform/d3d8/d3d8.h"

#include <cmath>
#include <cstring>

#define QKRENDER_PROCEDURAL_SLOTS 8

// Index into kModulate: 0 for x1, 1 for x2 and 2 for x4.
uint32_t gQKModulateScale = 0;
// For this and the layer variant, 0 means that neither set-up validated or, for falloff, that an
// option ruled it out; the stage operations are then left as they stand.
uint32_t gQKFalloffModeVariant = 0;
uint32_t gQKLayerModeVariant = 0;
uint32_t gQKGlossModeValid = 0;
uint32_t gQKTLVertexFormat = QKPRIM_TL_FORMAT;
QKFogFactorRoutine gQKFogFactor = QKFogFactorNone;

// Set by modes that change stage arguments, texture transforms or the pixel
// shader: the next mode puts the defaults back first.
static uint32_t sExtended = 0;
static D3DMATRIX sIdentity;
static D3DMATRIX sTextureMatrix;

static const DWORD kModulate[3] = {D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_MODULATE4X};

// Screen space of a reflection map: x and y halved, y flipped, moved to the
// centre of the texture.
static const QKMatrix kTextureSpace = {{
    {0.5f, 0.0f, 0.0f, 0.0f},
    {0.0f, -0.5f, 0.0f, 0.0f},
    {0.0f, 0.0f, 1.0f, 0.0f},
    {0.5f, 0.5f, 0.0f, 1.0f},
}};

// ------------------------------------------------------------------- helpers

static DWORD Mx(uint32_t index) { return kModulate[index < 3 ? index : 0]; }

static void Stage(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value)
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (device) device->SetTextureStageState(stage, state, value);
}

static void StageFloat(DWORD stage, D3DTEXTURESTAGESTATETYPE state, float value)
{
    DWORD bits;
    // Direct3D takes float states as the bits of the float in a DWORD: 1.0f goes in as 0x3f800000.
    std::memcpy(&bits, &value, sizeof(bits));
    Stage(stage, state, bits);
}

static void Unbind(uint32_t stage) { QKRenderBindStageTexture(nullptr, stage); }

static void BindDirect(DWORD stage, IDirect3DBaseTexture8 *texture)
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (device) device->SetTexture(stage, texture);
}

static void SetTextureTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (device) device->SetTransform(state, matrix);
}

static D3DMATRIX ToDevice(const QKMatrix &m)
{
    D3DMATRIX out;
    std::memcpy(out.m, m.m, sizeof(out.m));
    return out;
}

static IDirect3DBaseTexture8 *Hemisphere(uint32_t slot) { return QK3DProceduralHemisphereTexture(slot); }

// The camera's rotation alone: its world matrix without the translation.
static QKMatrix CameraRotation()
{
    QKMatrix r = gQKCameraMatrix;
    // A reflection vector is a direction, so it must be turned but not shifted by the camera's
    // position.
    r.m[3][0] = r.m[3][1] = r.m[3][2] = 0.0f;
    r.m[3][3] = 1.0f;
    return r;
}

// Texture matrix := R x T, the reflection rotated by the camera and mapped
// into the hemisphere texture.
static void BuildReflectionMatrix()
{
    QKMatrix r = CameraRotation();
    QKMatrix product;
    // The texture-space matrix takes -1..1 to 0..1: x = -1 becomes 0, x = 1 becomes 1, and y = 1
    // becomes 0.
    QKMatrixMultiply(&kTextureSpace, &r, &product);
    sTextureMatrix = ToDevice(product);
}

static void RestoreStageDefaults()
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    // While a pixel shader is set, Direct3D ignores the stage operations, so it has to go before
    // they can count.
    if (device) device->SetPixelShader(0);
    Stage(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Stage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    Stage(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (DWORD stage = 0; stage < 3; stage++) Stage(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    Stage(1, D3DTSS_TEXCOORDINDEX, 1);
    sExtended = 0;
    Unbind(1);
    Unbind(2);
}

// ------------------------------------------------------------------ set-ups

static void LayerSetUp(uint32_t modulate)
{
    // Both variants multiply the stage 0 texture, the stage 1 texture and the diffuse colour.
    // Variant 1 does it in two stages; variant 2 brings in the diffuse colour in a third. Either
    // way the scale sits on the last stage and alpha comes from the stage 0 texture alone.
    if (gQKLayerModeVariant == 1) {
        Stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        Stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        Stage(1, D3DTSS_COLOROP, Mx(modulate));
        Stage(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    } else if (gQKLayerModeVariant == 2) {
        Stage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        Stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        Stage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        Stage(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
        Stage(2, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        Stage(2, D3DTSS_COLOROP, Mx(modulate));
        Stage(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Stage(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }
    Stage(1, D3DTSS_TEXCOORDINDEX, 1);
    gQKTLVertexFormat = QKPRIM_TL2_FORMAT;
    IDirect3DBaseTexture8 *held = QKRenderHeldDeviceTexture();
    if (held) BindDirect(1, held);
}

static void FalloffSetUp(uint32_t slot, uint32_t modulate)
{
    // The two variants differ in the stage 0 alpha operation alone.
    if (gQKFalloffModeVariant == 1 || gQKFalloffModeVariant == 2) {
        Stage(0, D3DTSS_COLOROP, Mx(modulate));
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Stage(0, D3DTSS_ALPHAOP, gQKFalloffModeVariant == 1 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        Stage(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        Stage(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        // Computes arg1 + arg1's alpha x arg2, which is why the running colour has to be argument
        // 1. A colour of 0.4 with alpha 0.5 and a texture of 0.6 gives 0.4 + 0.5 x 0.6 = 0.7.
        Stage(1, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
        Stage(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        Stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(2);
    }
    Stage(1, D3DTSS_TEXCOORDINDEX, 1);
    gQKTLVertexFormat = QKPRIM_TL2_FORMAT;
    BindDirect(1, Hemisphere(slot));
}

static void GlossSetUp(uint32_t modulate)
{
    Stage(0, D3DTSS_COLOROP, Mx(modulate));
    Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // Unlike in the falloff set-up, the alpha from stage 0, texture x diffuse, passes through to
    // the output.
    Stage(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    Stage(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Stage(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    Stage(1, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
    Stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Unbind(2);
    Stage(1, D3DTSS_TEXCOORDINDEX, 1);
    gQKTLVertexFormat = QKPRIM_TL2_FORMAT;
    BindDirect(1, Hemisphere(0));
}

// Shared part of modes 11 and 20. The caller must still choose the stage 0 alpha, which weights
// the reflection, and the colour operation of stage 1.
static void EnvironmentSetUp()
{
    Stage(0, D3DTSS_COLOROP, Mx(gQKModulateScale));
    Stage(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    Stage(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    Stage(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Stage(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Stage(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    Unbind(2);
    sExtended = 1;

    // A cube map is looked up by a full three-component direction, so the camera rotation alone is
    // enough as its matrix.
    if (QKRenderStateGetCaps() & QKCAPS_CUBE_TEXTURES) {
        QKRenderBindStageTexture(QK3DProceduralCubeTexture(0), 1);
        D3DMATRIX rotation = ToDevice(CameraRotation());
        SetTextureTransform(D3DTS_TEXTURE1, &rotation);
        Stage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        Stage(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        return;
    }
    // Without cube maps the reflection vector has to end up as two coordinates in a flat texture,
    // so the matrix also maps it into 0..1.
    BuildReflectionMatrix();
    SetTextureTransform(D3DTS_TEXTURE0, &sIdentity);
    SetTextureTransform(D3DTS_TEXTURE1, &sTextureMatrix);
    Stage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    Stage(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    BindDirect(1, Hemisphere(0));
}

// Stage 0 multiplies the base texture by the diffuse colour, stage 1 reads the bump map and stage
// 2 adds the reflection. The order is fixed by Direct3D: a bump operation offsets the texture
// coordinates of the stage after it.
static void BumpEnvironmentSetUp()
{
    BindDirect(2, Hemisphere(0));
    Stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Stage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);

    // The bump map itself is bound to stage 1 by the caller.
    Stage(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    Stage(1, D3DTSS_COLOROP, D3DTOP_BUMPENVMAPLUMINANCE);
    Stage(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // A diagonal of 0.2 scales both offsets: a bump value of 0.5 shifts the lookup by 0.1. The
    // luminance scale of 1 and offset of 0 leave the luminance as the map gives it.
    StageFloat(1, D3DTSS_BUMPENVMAT00, 0.2f);
    StageFloat(1, D3DTSS_BUMPENVMAT01, 0.0f);
    StageFloat(1, D3DTSS_BUMPENVMAT10, 0.0f);
    StageFloat(1, D3DTSS_BUMPENVMAT11, 0.2f);
    StageFloat(1, D3DTSS_BUMPENVLSCALE, 1.0f);
    StageFloat(1, D3DTSS_BUMPENVLOFFSET, 0.0f);
    Stage(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    Stage(1, D3DTSS_TEXCOORDINDEX, 0);

    Stage(2, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    Stage(2, D3DTSS_COLORARG2, D3DTA_CURRENT);
    Stage(2, D3DTSS_COLOROP, D3DTOP_ADD);
    Stage(2, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    Stage(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    // Offset coordinates can leave 0..1; clamping stops them from wrapping to the opposite edge of
    // the texture.
    Stage(2, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    Stage(2, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);

    BuildReflectionMatrix();
    SetTextureTransform(D3DTS_TEXTURE0, &sIdentity);
    SetTextureTransform(D3DTS_TEXTURE1, &sIdentity);
    SetTextureTransform(D3DTS_TEXTURE2, &sTextureMatrix);
    Stage(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    Stage(2, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);

    Stage(3, D3DTSS_COLOROP, D3DTOP_DISABLE);
    Stage(3, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    Unbind(3);
    sExtended = 1;
}

// ------------------------------------------------------------- shader modes

void QKRenderApplyShaderMode(uint32_t mode)
{
    // Off to begin with; the modes that use stage 1 alpha switch it on again below.
    Stage(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Must come before the switch: it clears sExtended, which the new mode may raise again.
    if (sExtended) RestoreStageDefaults();

    const uint32_t scale = gQKModulateScale;
    switch (mode) {
    case 0:
        Stage(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(1);
        Unbind(2);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        break;
    case 1:
    case 2:
    case 3:
        // Mode 1 shows the texture alone, mode 2 multiplies it by the diffuse colour and mode 3
        // also applies the probed scale. Alpha is the texture's in all three.
        Stage(0, D3DTSS_COLOROP, mode == 1 ? D3DTOP_SELECTARG1 : mode == 2 ? D3DTOP_MODULATE : Mx(scale));
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(1);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        break;
    case 4:
    case 5:
        // The same colours as modes 2 and 3, but diffuse alpha now multiplies the texture's.
        Stage(0, D3DTSS_COLOROP, mode == 4 ? D3DTOP_MODULATE : Mx(scale));
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Unbind(1);
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        break;
    case 6:
        Stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        // Multiplies by one minus the diffuse colour: a component of 0.25 lets 0.75 of the texture
        // through.
        Stage(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE | D3DTA_COMPLEMENT);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(1);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        // The complemented argument must not outlive this mode.
        sExtended = 1;
        break;
    case 7: LayerSetUp(0); break;
    case 8: LayerSetUp(scale); break;
    case 9:
        // The caller sets its own stages and pixel shader.
        sExtended = 1;
        break;
    case 10: break;
    case 11:
        EnvironmentSetUp();
        // The texture factor's alpha becomes the reflection weight, the same across the surface;
        // mode 20 multiplies it by the texture's alpha, so it can vary from texel to texel.
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        Stage(1, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
        break;
    case 12:
        Stage(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        // Mixes by texture alpha: at 0.25 the result is a quarter texture factor and three
        // quarters diffuse colour.
        Stage(0, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(1);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        sExtended = 1;
        break;
    case 13:
        Stage(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        // The texture colour is multiplied by its own alpha, and stage 1 then brings in the
        // diffuse colour and the scale.
        Stage(0, D3DTSS_COLORARG2, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(1, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        Stage(1, D3DTSS_COLOROP, Mx(scale));
        Stage(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        Stage(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        Stage(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Stage(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(2);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        sExtended = 1;
        break;
    case 14:
        Stage(0, D3DTSS_COLOROP, Mx(scale));
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        Stage(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        Unbind(1);
        gQKTLVertexFormat = QKPRIM_TL_FORMAT;
        break;
    case 15: FalloffSetUp(0, 0); break;
    case 16: FalloffSetUp(0, scale); break;
    case 17: FalloffSetUp(1, 0); break;
    case 18: FalloffSetUp(1, scale); break;
    case 19: BumpEnvironmentSetUp(); break;
    case 20:
        EnvironmentSetUp();
        Stage(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        Stage(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
        Stage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        Stage(1, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
        break;
    case 21: GlossSetUp(0); break;
    case 22: GlossSetUp(scale); break;
    default: break;
    }
}

void QKRenderMarkStagesExtended() { sExtended = 1; }

void QKRenderBindProceduralTexture(uint32_t n)
{
    if (!QKAssert(n < QKRENDER_PROCEDURAL_SLOTS, "QKRender: procedural slot %u outside 0..7", n)) return;
    QKRenderBindStageTexture(QK3DProceduralCubeTexture(n), 1);
}

void QKRenderSetProceduralTexture(uint32_t n)
{
    if (!QKAssert(n < QKRENDER_PROCEDURAL_SLOTS, "QKRender: procedural slot %u outside 0..7", n)) return;
    BindDirect(1, Hemisphere(n));
}

// ------------------------------------------------------------ device set-up

static bool Validates()
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    DWORD passes = 0;
    // The pass count is required by the call but not looked at; success alone decides.
    return device && SUCCEEDED(device->ValidateDevice(&passes));
}

// Keeps the first of the variants 1 and 2 whose set-up of the mode
// validates, else 0.
static void ProbeVariant(uint32_t *variant, uint32_t mode)
{
    for (uint32_t v = 1; v <= 2; v++) {
        *variant = v;
        // Relies on *variant being set already, since the mode's set-up reads that same global.
        QKRenderApplyShaderMode(mode);
        if (Validates()) return;
    }
    *variant = 0;
}

void QKRenderSetDefaults()
{
    IDirect3DDevice8 *device = QKRenderStateGetDevice();
    if (!device) return;
    const uint32_t options = QKRenderStateGetDeviceOptions();

    // Validation judges the bound textures along with the stage states, so both stages need
    // something bound.
    IDirect3DTexture8 *blank0 = QKTextureCreateBlank();
    IDirect3DTexture8 *blank1 = QKTextureCreateBlank();
    device->BeginScene();

    QKRenderSetZWrite(1);
    QKRenderSetZTest(1);
    QKRenderSetBlendMode(2);
    QKRenderSetCullMode(2);
    QKRenderSetShaderMode(2);
    QKRenderSetClipping(1);
    QKRenderApplyDefaults();

    QKRenderBindStageTexture(blank0, 0);
    QKRenderBindStageTexture(blank1, 1);
    QKRenderApplyShaderMode(1);
    Validates();

    if (options & QKDEVOPT_PLAIN_MODULATE) {
        gQKModulateScale = 0;
    } else {
        // Mode 3 is the test because its colour operation uses this index: x2 is tried first, then
        // x4, and x1 remains if both fail.
        ProbeVariant(&gQKModulateScale, 3);
    }

    if (options & QKDEVOPT_NO_FALLOFF) {
        gQKFalloffModeVariant = 0;
        gQKGlossModeValid = 0;
    } else {
        ProbeVariant(&gQKFalloffModeVariant, 15);
        QKRenderApplyShaderMode(21);
        gQKGlossModeValid = Validates() ? 1 : 0;
    }

    ProbeVariant(&gQKLayerModeVariant, 7);

    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    // The stage cache still names the blank textures, which are about to go.
    QKRenderClearTextureCache();
    device->EndScene();
    if (blank0) QKTextureFreeBlank(blank0);
    if (blank1) QKTextureFreeBlank(blank1);
}

void QKRenderCreateDeviceObjects()
{
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    sIdentity = ToDevice(identity);
}

void QKRenderRestoreDeviceObjects() { QKRenderCreateDeviceObjects(); }
void QKRenderReleaseDevice() {}
void QKRenderReleaseDeviceObjects() {}

// --------------------------------------------------------------- fog factors

float QKFogScale(float start, float end) { return 255.0f / (end - start); }

// The factor sits in the alpha byte: 255 means no fog and 0 full fog.
uint32_t QKFogFactorNone(float) { return 0xff000000u; }

uint32_t QKFogFactorLinear(float distance)
{
    const RenderStateCache *states = QKRenderGetStates();
    // Written so that a distance that is not a number counts as unfogged.
    if (!(distance > states->fogStart)) return 0xff000000u;
    if (distance >= states->fogEnd) return 0;
    // With a start of 100, a scale of 2.55 and a distance of 150, t is 127 and the result has 128
    // in the top byte. The clamp below covers a scale that does not match the range.
    float t = std::trunc((distance - states->fogStart) * states->fogScale);
    uint32_t fog = t >= 255.0f ? 255u : t <= 0.0f ? 0u : uint32_t(t);
    return (255u - fog) << 24;
}

// Swaps the routine behind gQKFogFactor, so the choice is made once and not at each distance.
void QKRenderSelectFogFactor(int linear) { gQKFogFactor = linear ? QKFogFactorLinear : QKFogFactorNone; }
