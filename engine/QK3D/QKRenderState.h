// The render-state cache: the engine's render states, each compared with the
// value last applied and expanded into device states only when it changes.
// States are set at once through the setters or deferred by pushing a
// RenderStateItem or SurfaceStateItem into a render list.
#pragma once

#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

class IDirect3DDevice8;
class IDirect3DBaseTexture8;

// Engine render states carried by RenderStateItem.
enum QKRenderStateId : uint32_t {
    QKRS_MODE = 0,           // 1 3D, 0 2D
    QKRS_ZWRITE = 1,
    QKRS_ZTEST = 2,
    QKRS_BLENDMODE = 3,
    QKRS_TEXTURE = 4,        // library << 16 | id
    QKRS_SHADERMODE = 5,
    QKRS_ADDRESSING = 6,     // 0 wrap, 1 clamp
    QKRS_CULL = 7,
    QKRS_FILL = 8,           // 0 solid, 1 wireframe
    QKRS_FOG = 9,
    QKRS_FOGCOLOURMODE = 10, // 0 black, 1 white, 2 the fog colour
    QKRS_CLIPPING = 11,
    QKRS_ALPHAREF = 12,
    QKRS_TEXTUREFACTOR = 13,
    QKRS_FILTERING = 14,
    QKRS_COUNT
};

#define QKRENDER_BLEND_MODES 9
#define QKRENDER_SHADER_MODES 23
#define QKRENDER_TEXTURE_STAGES 4

// Bits of the device-options word ("SysDX.deviceOptions").
enum : uint32_t {
    QKDEVOPT_MIPMAP = 0x01,
    QKDEVOPT_FILTER = 0x02,
    QKDEVOPT_MIP_LINEAR = 0x04,
    QKDEVOPT_DITHER = 0x08,
    QKDEVOPT_WINDOWED = 0x40,
    QKDEVOPT_ANISOTROPIC = 0x80,
    QKDEVOPT_PLAIN_MODULATE = 0x100,  // no doubled or quadrupled lighting
    QKDEVOPT_NO_FALLOFF = 0x200,      // no falloff or gloss modes
    QKDEVOPT_DEFAULT = 0xab,
};

// Engine capability flags of the current device that the cache reads.
enum : uint32_t {
    QKCAPS_TABLE_FOG = 0x1,
    QKCAPS_VERTEX_FOG = 0x2,
    QKCAPS_ANISOTROPIC = 0x2000,
    QKCAPS_CUBE_TEXTURES = 0x20000,
};

struct RenderStateItem {
    RenderItem header;
    uint32_t id;
    uint32_t value;
};

struct SurfaceStateItem {
    RenderItem header;
    uint16_t texture; // library << 10 | id
    uint8_t blendMode;
    uint8_t shaderMode;
};

// What the texture sets tell the cache of one texture: the device texture
// when it is resident (null otherwise) and its palette number.
struct QKRenderTextureInfo {
    IDirect3DBaseTexture8 *texture;
    uint32_t palette;
};

// Routines of the modules the cache calls into: the shader modes, the fog
// factors and the texture sets. Unset routines do nothing (a texture lookup
// then finds nothing resident).
struct QKRenderStateHooks {
    void (*applyShaderMode)(uint32_t mode);
    void (*selectFogFactor)(int linear);
    bool (*getTextureInfo)(int32_t library, int32_t id, QKRenderTextureInfo *info);
    void (*useTexture)(int32_t library, int32_t id);
    void (*releaseTexture)(int32_t library, int32_t id);
};
void QKRenderStateSetHooks(const QKRenderStateHooks *hooks);

// The device the cache writes to and its engine capability flags; null
// leaves the cache writing nothing. Called after the device is created and
// after every reset: the device's states and bound textures are then unknown,
// so the shadows and the texture cache are forgotten.
void QKRenderStateSetDevice(IDirect3DDevice8 *device, uint32_t caps);
void QKRenderStateSetDeviceOptions(uint32_t options);
// What the cache was last given, for the modules that set up the device's
// texture stages beside it.
IDirect3DDevice8 *QKRenderStateGetDevice();
uint32_t QKRenderStateGetCaps();
uint32_t QKRenderStateGetDeviceOptions();

void QKRenderStateInit();
void QKRenderStateShutdown();
void QKRenderApplyDefaults();
void QKRenderResetStates();
void QKRenderEndFrame();

void QKRenderSetMode(uint32_t mode);
void QKRenderSetZWriteMask(uint32_t value, uint32_t mask);
void QKRenderSetZWrite(uint32_t value);
void QKRenderSetZMask(uint32_t mask);
void QKRenderSetZTest(uint32_t on);
void QKRenderSelectBlendRow(uint32_t mode);
uint32_t QKRenderSetBlendMode(uint32_t mode);
uint32_t QKRenderSetBlendModeOnly(uint32_t mode);
void QKRenderApplyAlphaTest();
void QKRenderSetAlphaRef(uint32_t ref);
void QKRenderSetShaderMode(uint32_t mode);
void QKRenderSetShaderModeOnly(uint32_t mode);
void QKRenderSetTexture(int32_t library, int32_t id);
void QKRenderSetTextureStage(int32_t library, int32_t id, uint32_t stage);
void QKRenderBindStageTexture(IDirect3DBaseTexture8 *texture, uint32_t stage);
void QKRenderClearTextureCache();
uint32_t QKRenderSetTextureWrap(uint32_t mode);
void QKRenderSetCullMode(int32_t mode);
void QKRenderSetWireframe(uint32_t on);
void QKRenderSetClipping(uint32_t on);
void QKRenderSetTextureFactor(uint32_t colour);
void QKRenderSetFiltering(uint32_t on);
void QKRenderSetFog(uint32_t on, uint32_t colour, float start, float end);
uint32_t QKRenderSetFogMode(uint32_t on);
void QKRenderSetFogColourMode(uint32_t mode);
void QKRenderSetLighting(uint32_t on);
void QKRenderSetAlphaTest(uint32_t on);
void QKRenderSetDeviceAlphaRef(uint32_t ref);
void QKRenderSetVertexFormat(uint32_t format);
void QKRenderHoldTexture(int32_t library, int32_t id);
// The device texture of the held texture while it is resident, else null.
IDirect3DBaseTexture8 *QKRenderHeldDeviceTexture();
// The held texture's library and id; -1 and -1 when none is held.
void QKRenderGetHeldTexture(int32_t *library, int32_t *id);

// The two render-item handlers.
void QKRenderApplyState(RenderItem *item);
void QKRenderApplySurface(RenderItem *item);

// Deferred states, carved from the frame's item arena.
void QKSysRegisterStateItemTypes();
void QKSysUnregisterStateItemTypes();
void QKSysQueueRenderState(uint32_t state, uint32_t value, RenderList *list);
void QKSysQueueSurfaceState(int32_t library, int32_t id, uint32_t blendMode, uint32_t shaderMode, RenderList *list);
void QKSysQueueFrameStates();

// The cache's values, read by the fog factors and the shader modes.
struct RenderStateCache {
    uint32_t blendMode;
    uint32_t shaderMode;
    uint32_t textured;
    uint32_t zWriteValue, zWriteMask, zTest;
    int32_t cull;
    uint32_t addressing, fill, clipping;
    uint32_t fogOn, fogColour, fogColourMode;
    float fogStart, fogEnd, fogScale;
    uint32_t alphaRef, textureFactor, filtering;
    uint32_t vertexFormat;
    int32_t stageLibrary[QKRENDER_TEXTURE_STAGES];
    int32_t stageId[QKRENDER_TEXTURE_STAGES];
    IDirect3DBaseTexture8 *stageTexture[QKRENDER_TEXTURE_STAGES];
};
const RenderStateCache *QKRenderGetStates();
// Alpha-test entry of a shader and blend mode: 0 off, 1 against the
// reference, 2 against 0.
uint32_t QKRenderAlphaTestEntry(uint32_t shaderMode, uint32_t blendMode);
