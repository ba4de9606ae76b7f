// Stand-ins for the effects modules, one section per module.
#include "game/cars/CarEffectsStubs.h"

#include "game/cars/CarEffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

static int8_t PackUnit(float v) { return int8_t(std::clamp(int32_t(v * 127.0f), -127, 127)); }
static int16_t Saturate(float v)
{
    if (!(v == v)) return 0;
    return int16_t(std::clamp(v, -32767.0f, 32767.0f));
}

// ---- particles stand-in
uint8_t gParticleTypeFlags[PARTICLE_TYPES] = {0, 0, 0, PARTICLE_PLANE_A, PARTICLE_PLANE_A, PARTICLE_PLANE_B, 0};
uint8_t gParticleLighting = PARTICLE_LIT_PLAIN;
uint32_t gParticleStubRefuse = 0;
static Particle sParticles[PARTICLE_STUB_POOL];
static uint32_t sParticleCount = 0;

Particle *ParticleSpawn(uint32_t type, const QKIVector *point)
{
    if (gParticleStubRefuse || sParticleCount == PARTICLE_STUB_POOL || type >= PARTICLE_TYPES) return nullptr;
    Particle *p = &sParticles[sParticleCount++];
    *p = Particle{};
    p->type = uint8_t(type);
    p->flags = gParticleTypeFlags[type];
    p->alpha[0] = p->alpha[1] = 0xff;
    p->lit = gParticleLighting;
    p->point = *point;
    return p;
}
void ParticleSetDirection(Particle *p, const QKVector *d)
{
    p->direction[0] = PackUnit(d->x), p->direction[1] = PackUnit(d->y), p->direction[2] = PackUnit(d->z);
}
void ParticleSetSpeedAlong(Particle *p, const QKVector *v)
{
    p->speedAlong = (float(p->direction[0]) * v->x + float(p->direction[1]) * v->y + float(p->direction[2]) * v->z) *
                    (1.0f / 127.0f);
}
void ParticleSetVelocity(Particle *p, const QKVector *v, float factor)
{
    p->velocity[0] = Saturate(v->x * factor * 0.5f);
    p->velocity[1] = Saturate(v->y * factor * 0.5f);
    p->velocity[2] = Saturate(v->z * factor * 0.5f);
}
uint32_t ParticleStubCount() { return sParticleCount; }
Particle *ParticleStubAt(uint32_t i) { return i < sParticleCount ? &sParticles[i] : nullptr; }
void ParticleStubClear() { sParticleCount = 0; }

// ---- gravel stand-in
static GravelPiece sGravel[GRAVEL_STUB_POOL];
static uint32_t sGravelCount = 0;

GravelPiece *GravelSpawn(uint32_t kind, const QKIVector *point)
{
    if (sGravelCount == GRAVEL_STUB_POOL) return nullptr;
    GravelPiece *g = &sGravel[sGravelCount++];
    *g = GravelPiece{};
    g->kind = uint8_t(kind);
    g->point = *point;
    return g;
}
void GravelSetDirection(GravelPiece *g, const QKVector *d)
{
    g->direction[0] = PackUnit(d->x), g->direction[1] = PackUnit(d->y), g->direction[2] = PackUnit(d->z);
}
void GravelSetSpeedAlong(GravelPiece *g, const QKVector *v)
{
    g->speedAlong = (float(g->direction[0]) * v->x + float(g->direction[1]) * v->y + float(g->direction[2]) * v->z) *
                    (1.0f / 127.0f);
}
void GravelSetVelocity(GravelPiece *g, int16_t x, int16_t y, int16_t z)
{
    g->velocity[0] = x, g->velocity[1] = y, g->velocity[2] = z;
}
uint32_t GravelStubCount() { return sGravelCount; }
GravelPiece *GravelStubAt(uint32_t i) { return i < sGravelCount ? &sGravel[i] : nullptr; }
void GravelStubClear() { sGravelCount = 0; }

// ---- decals stand-in
namespace {
struct DecalRing {
    DecalSegment segments[DECAL_RING_SIZE];
    uint32_t oldest, count;
    uint16_t nextId;
};
DecalRing sRings[DECAL_RINGS];
}  // namespace

int32_t DecalAddMark(uint32_t ring, const SkidMarkTrack *mark, uint32_t style, uint32_t alpha)
{
    if (ring >= DECAL_RINGS) return -1;
    DecalRing &r = sRings[ring];
    if (r.count == DECAL_RING_SIZE) {
        r.segments[r.oldest].live = 0;
        r.oldest = (r.oldest + 1) % DECAL_RING_SIZE;
        r.count--;
    }
    DecalSegment &s = r.segments[(r.oldest + r.count) % DECAL_RING_SIZE];
    r.count++;
    s.corners[0] = mark->previousRight;
    s.corners[1] = mark->currentRight;
    s.corners[2] = mark->currentLeft;
    s.corners[3] = mark->previousLeft;
    s.style = style;
    s.alpha = alpha;
    // Ids stay below 0xffff, the mark's "none".
    s.id = r.nextId;
    r.nextId = uint16_t((r.nextId + 1) % 0xffff);
    s.live = 1;
    return s.id;
}

void DecalRemoveMark(uint32_t ring, int32_t id)
{
    if (ring >= DECAL_RINGS || id < 0) return;
    DecalRing &r = sRings[ring];
    for (uint32_t i = 0; i < r.count; i++) {
        DecalSegment &s = r.segments[(r.oldest + i) % DECAL_RING_SIZE];
        if (s.live && s.id == uint16_t(id)) s.live = 0;
    }
    // Freed segments at the old end give their places back.
    while (r.count && !r.segments[r.oldest].live) {
        r.oldest = (r.oldest + 1) % DECAL_RING_SIZE;
        r.count--;
    }
}

uint32_t DecalCollectQuads(const DecalSegment **out, uint32_t capacity)
{
    uint32_t n = 0;
    for (const DecalRing &r : sRings)
        for (uint32_t i = 0; i < r.count && n < capacity; i++) {
            const DecalSegment &s = r.segments[(r.oldest + i) % DECAL_RING_SIZE];
            if (s.live) out[n++] = &s;
        }
    return n;
}

uint32_t DecalStubLive(uint32_t ring)
{
    uint32_t n = 0;
    if (ring < DECAL_RINGS)
        for (uint32_t i = 0; i < sRings[ring].count; i++)
            n += sRings[ring].segments[(sRings[ring].oldest + i) % DECAL_RING_SIZE].live;
    return n;
}

const DecalSegment *DecalStubLiveAt(uint32_t ring, uint32_t n)
{
    if (ring >= DECAL_RINGS) return nullptr;
    const DecalRing &r = sRings[ring];
    for (uint32_t i = 0; i < r.count; i++) {
        const DecalSegment &s = r.segments[(r.oldest + i) % DECAL_RING_SIZE];
        if (s.live && n-- == 0) return &s;
    }
    return nullptr;
}

namespace {
DecalVertex sBatch[DECAL_BATCH_VERTICES];
uint32_t sBatchUsed = 0, sTriangles = 0, sFlushes = 0;
void Flush()
{
    if (!sBatchUsed) return;
    sTriangles += sBatchUsed / 3;
    sFlushes++;
    sBatchUsed = 0;
}
}  // namespace

uint32_t DecalBeginDraw(void *)
{
    sBatchUsed = 0;
    return 1;
}

void DecalEmitQuad(void *, const QKVector quad[4], const float uv[8], uint8_t alpha)
{
    if (sBatchUsed + 6 > DECAL_BATCH_VERTICES) Flush();
    static const uint32_t kOrder[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t i : kOrder)
        sBatch[sBatchUsed++] = DecalVertex{quad[i].x * 0.0001f, quad[i].y * 0.0001f, quad[i].z * 0.0001f,
                                           uint32_t(alpha) << 24 | 0xffffffu, uv[2 * i], uv[2 * i + 1]};
}

void DecalEndDraw() { Flush(); }

void DecalDrawRings(const float texCoords[4][4])
{
    const DecalSegment *segments[DECAL_RINGS * DECAL_RING_SIZE];
    const uint32_t n = DecalCollectQuads(segments, DECAL_RINGS * DECAL_RING_SIZE);
    if (!n || !DecalBeginDraw(nullptr)) return;
    for (uint32_t i = 0; i < n; i++) {
        const float *t = texCoords[segments[i]->style & 3];
        const float uv[8] = {t[0], t[3], t[2], t[3], t[2], t[1], t[0], t[1]};
        DecalEmitQuad(nullptr, segments[i]->corners, uv, uint8_t(segments[i]->alpha));
    }
    DecalEndDraw();
}

uint32_t DecalStubTriangles() { return sTriangles; }
uint32_t DecalStubFlushes() { return sFlushes; }

void DecalStubClear()
{
    for (DecalRing &r : sRings) r = DecalRing{};
    sBatchUsed = sTriangles = sFlushes = 0;
}

// ---- surface materials stand-in
uint8_t gMaterialScrapes[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
uint32_t MaterialsScrapeTable(uint32_t entry) { return entry < 16 ? gMaterialScrapes[entry] : 0u; }
