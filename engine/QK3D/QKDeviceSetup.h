// Device set-up, shader modes and fog factors.
//
// A shader mode 0..22 names how a surface combines its textures (untextured,
// plain texture, texture times lighting, a second layer, an environment
// reflection, a bump-mapped reflection, a falloff or gloss map); applying one
// writes the fixed-function texture-stage states that produce it. The device
// is probed once after creation for the variants of the doubtful modes it can
// draw, and for the modulate scale of the lit modes.
//
// The stage states are written to the render-state cache's device directly:
// the cache does not track combiner states.
#pragma once

#include <cstdint>

// Modulate operation of the lit modes: 0 MODULATE, 1 MODULATE2X, 2
// MODULATE4X. Lighting and mesh code pre-scale their colours by it.
extern uint32_t gQKModulateScale;
// Stage set-up of modes 15 to 18, and of modes 7 and 8, that the device
// accepted; 0 none.
extern uint32_t gQKFalloffModeVariant;
extern uint32_t gQKLayerModeVariant;
// Modes 21 and 22 accepted.
extern uint32_t gQKGlossModeValid;
// The pre-transformed vertex format the current mode expects: 0x1c4 (one
// coordinate set) or 0x2c4 (two).
extern uint32_t gQKTLVertexFormat;

// The fog factor of a vertex at a distance, in the alpha byte; code writing
// pre-transformed vertices combines it with the specular colour.
typedef uint32_t (*QKFogFactorRoutine)(float distance);
extern QKFogFactorRoutine gQKFogFactor;

void QKRenderApplyShaderMode(uint32_t mode);
// Once after the device is created: probes the mode variants with
// ValidateDevice and sets every default state.
void QKRenderSetDefaults();

// After creation and after every reset (two names, one routine).
void QKRenderCreateDeviceObjects();
void QKRenderRestoreDeviceObjects();
// Before every reset and at shut-down; nothing of this module needs releasing.
void QKRenderReleaseDevice();
void QKRenderReleaseDeviceObjects();

// The cube texture of procedural slot n to stage 1 through the stage cache;
// its hemisphere texture to stage 1 directly.
void QKRenderBindProceduralTexture(uint32_t n);
void QKRenderSetProceduralTexture(uint32_t n);
// The next mode restores the default stage arguments first.
void QKRenderMarkStagesExtended();

float QKFogScale(float start, float end);
uint32_t QKFogFactorNone(float distance);
// Linear between the cached fog start and end.
uint32_t QKFogFactorLinear(float distance);
// The render-state cache's choice: per-vertex factors (linear) or none.
void QKRenderSelectFogFactor(int linear);
