// The programmable pipeline: eleven vertex shaders (VS0 skinning, VS1 to VS7
// bump passes, VS8 lit reflective, VS9 distance fade, VS10 coloured) and five
// pixel shaders (PS0 to PS4) kept as token streams with their declarations;
// their creation and deletion around device resets, and the shadow of the
// vertex constant registers with the routines that fill and upload it.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

#define QK_SHADER_VERTEX_COUNT 11
#define QK_SHADER_PIXEL_COUNT 5
#define QK_SHADER_CONSTANTS 96

extern uint32_t gQKVertexShaders[QK_SHADER_VERTEX_COUNT];  // 0: not made
extern uint32_t gQKPixelShaders[QK_SHADER_PIXEL_COUNT];
extern uint32_t gQKShaderPath;  // 1 at start; cleared for the run when VS2 or PS1 is missing
extern float gQKShaderConstants[QK_SHADER_CONSTANTS][4];

// Creation (not in console mode) with software processing when the device
// has no hardware vertex shaders; a failure leaves that handle 0. The vertex
// creation then rewrites the shadow's defaults (c0, c1, c2, c11, c20) in every
// mode.
void QKShaderCreateVertexShaders();
void QKShaderCreatePixelShaders();
void QKShaderDeleteVertexShaders();
void QKShaderDeletePixelShaders();

// Uploads c0, c1, c2 and c20 from the shadow.
void QKShaderSetConstants();
// c3 := world x view x projection, c12 := world, c16 := world x view, each
// transposed from the device's matrices; c10 := camera position x 0.0001.
void QKShaderSetMatrices();
// c9 := -direction (w 1), c7 := the half ambient colour, c8 := colour.
void QKShaderSetLighting(const QKVector *direction, uint32_t colour);
// c11 := (u, v, z, w).
void QKShaderSetBumpScale(float u, float v, float z, float w);
// Pixel constants c0 and c1 from two ARGB colours, alpha 1.
void QKShaderSetPixelConstants(uint32_t first, uint32_t second);
// c20 := (start, 1 / (end - start)) in the shadow, uploaded by the next
// QKShaderSetConstants.
void QK3DSetFogRange(float start, float end);

// (red, green, blue / 255, 1) of an ARGB colour.
void QKShaderColour(uint32_t argb, float out[4]);
// The token stream and declaration of a vertex shader (0..10) and the token
// stream of a pixel shader (0..4), for tests and tools.
const uint32_t *QKShaderVertexTokens(uint32_t index);
const uint32_t *QKShaderVertexDeclaration(uint32_t index);
const uint32_t *QKShaderPixelTokens(uint32_t index);
