#include "game/cars/CarRenderStubs.h"

#include "engine/QK2D/QKTexFile.h"

// ---- tyre marks stand-in
uint32_t gDecalStubRefuse = 0;
std::vector<DecalStubQuad> gDecalStubQuads;
std::vector<uint16_t> gDecalStubRemoved;

uint32_t DecalBeginDraw()
{
    if (gDecalStubRefuse) return 0;
    gDecalStubQuads.clear();
    return 1;
}

void DecalEmitQuad(const QKVector corners[4], const DecalUvRecord *uv, uint8_t alpha)
{
    DecalStubQuad q{};
    for (uint32_t i = 0; i < 4; i++) q.corners[i] = corners[i];
    q.uv = *uv;
    q.alpha = alpha;
    gDecalStubQuads.push_back(q);
}

void DecalRemoveMark(uint16_t mark) { gDecalStubRemoved.push_back(mark); }

void DecalTexRectToUv(int32_t library, int32_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      DecalUvRecord *out)
{
    float width = 128.0f, height = 128.0f;
    if (library >= 0 && id >= 0 && uint32_t(id) < QKTexFileGetCount(library))
        if (const TextureEntry *e = QKTexFileGetEntry(library, id)) width = e->width, height = e->height;
    const float u0 = (float(x0) + 0.5f) / width, u1 = (float(x1) + 0.5f) / width;
    const float v0 = (float(y0) + 0.5f) / height, v1 = (float(y1) + 0.5f) / height;
    const float below[8] = {u0, v1, u1, v1, u1, v0, u0, v0};
    const float above[8] = {u1, v0, u1, v1, u0, v1, u0, v0};
    const float *c = v0 < v1 ? below : above;
    for (uint32_t i = 0; i < 8; i++) out->uv[i] = c[i];
}

// ---- engine lighting and particles stand-in
float gQKLightSelectRadius = 0.0f;
uint32_t gQKLightListMode = 0;
float gParticleNearDistance = 1000.0f;
