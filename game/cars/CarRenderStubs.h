// Stand-ins for what the car renderer calls before those modules are built.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of CarRenderStubs.cpp).
#pragma once

#include "engine/QKMath.h"

#include <cstdint>
#include <vector>

// ---- tyre marks (the decal batch) stand-in. A begun batch keeps the quads
// emitted into it until the next begin, so tests read what was drawn.
struct DecalUvRecord {
    float uv[8];  // four corners (u, v)
};
struct DecalStubQuad {
    QKVector corners[4];  // world space
    DecalUvRecord uv;
    uint8_t alpha;
};
// Nonzero when the batch opened (the stand-in opens unless told not to).
uint32_t DecalBeginDraw();
void DecalEmitQuad(const QKVector corners[4], const DecalUvRecord *uv, uint8_t alpha);
void DecalEndDraw();  // the effects stand-in's (CarEffectsStubs)
void DecalRemoveMark(uint16_t mark);
// Pixel rectangle x0, y0, x1, y1 of texture id of the set to the four
// corners' (u, v): u = (x + 0.5) / width, v = (y + 0.5) / height; with v0
// below v1 the corners are (u0, v1), (u1, v1), (u1, v0), (u0, v0), else
// (u1, v0), (u1, v1), (u0, v1), (u0, v0). A set not open counts 128 x 128.
void DecalTexRectToUv(int32_t library, int32_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      DecalUvRecord *out);
extern uint32_t gDecalStubRefuse;             // nonzero: the batch does not open
extern std::vector<DecalStubQuad> gDecalStubQuads;
extern std::vector<uint16_t> gDecalStubRemoved;

// ---- engine lighting and particles stand-in: the light selection radius
// of lit meshes (0 none), the per-node light reselection mode (1 off) and
// the particles' near distance.
extern float gQKLightSelectRadius;
extern uint32_t gQKLightListMode;
extern float gParticleNearDistance;
