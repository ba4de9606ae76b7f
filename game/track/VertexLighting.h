// The colour functions of the engine's four procedural lighting textures:
// each turns a unit normal into a packed colour. The track set is lit by the
// sky box and the sun of the time of day; the garage set by eight fixed
// random directions.
#pragma once

#include "engine/QK3D/QKColour.h"
#include "engine/QKMath.h"

#include <cstdint>

enum : uint32_t {
    VERTEX_LIGHTING_TEXTURES = 4,
    VERTEX_LIGHTING_GARAGE_LIGHTS = 8,
};

// 0 the track set, any other value the garage set.
extern uint32_t gVertexLightingSet;
// Unit vectors, w = 1.0, chosen once at start-up from the run's random seed.
extern QKVector gGarageLightDirs[VERTEX_LIGHTING_GARAGE_LIGHTS];

void VertexLightingInit();
void VertexLightingStub();
void VertexLightingShutdown();
// Builds textures 0 (64 texels), 1 (32), 2 (32) and 3 (64) from the chosen
// set.
void VertexLightingInstall();

// The light of direction l (from the light into the scene) on normal n with
// width p (0 reaches 90 degrees, 0.5 45) and colour k, packed.
uint32_t VertexLightingTerm(const QKVector *l, const QKVector *n, float p, const ColourRecord *k);
// The colour function of a texture of a set (set 0 the track's).
typedef uint32_t (*VertexLightingFunction)(const QKVector *normal);
VertexLightingFunction VertexLightingFunctionOf(uint32_t set, uint32_t texture);
