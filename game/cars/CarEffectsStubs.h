// Stand-ins for the effects modules the car's contacts, marks and smoke call
// before those modules are built: the particles, the gravel pieces, the
// decal rings of the tyre marks (with their quad batch) and the scrape table
// of the surface materials. Each section keeps its module's names and
// contract and goes when the module lands (with the matching section of
// CarEffectsStubs.cpp). Tests read what was made through the pools here.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct SkidMarkTrack;

// ---- particles stand-in
enum : uint8_t {
    PARTICLE_PLANE_A = 0x02,     // the type keeps a bounce plane
    PARTICLE_PLANE_B = 0x04,
    PARTICLE_MIRRORED = 0x80,
};
// How a particle was lit when it started.
enum : uint8_t {
    PARTICLE_LIT_PLAIN = 0,
    PARTICLE_LIT_NODE = 1,       // by the track's node lights
    PARTICLE_LIT_LENT = 2,       // by the shade value a car lent the sun light
};
struct Particle {
    uint8_t type;
    uint8_t flags;
    uint8_t alpha[2];
    int16_t velocity[3];
    uint8_t sizeVariant;         // low nibble size, bits 4 and 5 the variant
    uint8_t lit;                 // PARTICLE_LIT_*
    int8_t direction[3];
    float speedAlong;            // packed direction . a point: the bounce plane
    QKIVector point;
    float shade;                 // the sun light's shade value at the start
};
enum : uint32_t { PARTICLE_STUB_POOL = 512, PARTICLE_TYPES = 7 };
// Flags each type starts with; types 3 to 5 keep a bounce plane.
extern uint8_t gParticleTypeFlags[PARTICLE_TYPES];
// The lighting the next spawn takes: set by the caller around a spawn.
extern uint8_t gParticleLighting;
// A particle of a type at a point, or none (the pool is full or the test
// asked for none).
Particle *ParticleSpawn(uint32_t type, const QKIVector *point);
void ParticleSetDirection(Particle *particle, const QKVector *direction);
void ParticleSetSpeedAlong(Particle *particle, const QKVector *point);
// Stores velocity x factor, halved, saturated to 16 bits.
void ParticleSetVelocity(Particle *particle, const QKVector *velocity, float factor);
// Test access: the particles started since the last clear, in order.
uint32_t ParticleStubCount();
Particle *ParticleStubAt(uint32_t i);
void ParticleStubClear();
extern uint32_t gParticleStubRefuse;   // nonzero: every spawn gives none

// ---- gravel stand-in
struct GravelPiece {
    uint8_t kind;
    uint8_t size;
    int8_t direction[3];
    float speedAlong;
    int16_t velocity[3];
    QKIVector point;
};
enum : uint32_t { GRAVEL_STUB_POOL = 256 };
GravelPiece *GravelSpawn(uint32_t kind, const QKIVector *point);
void GravelSetDirection(GravelPiece *piece, const QKVector *direction);
void GravelSetSpeedAlong(GravelPiece *piece, const QKVector *point);
void GravelSetVelocity(GravelPiece *piece, int16_t x, int16_t y, int16_t z);
uint32_t GravelStubCount();
GravelPiece *GravelStubAt(uint32_t i);
void GravelStubClear();

// ---- decals stand-in: the two tyre-mark rings. A segment is a quad from
// the mark's previous edges to its current ones; a full ring frees its
// oldest segment.
struct DecalSegment {
    QKVector corners[4];   // previous right, current right, current left, previous left
    uint32_t style;
    uint32_t alpha;
    uint16_t id;
    uint8_t live;
};
enum : uint32_t { DECAL_RINGS = 2, DECAL_RING_SIZE = 256 };
// The segment's id, or -1.
int32_t DecalAddMark(uint32_t ring, const SkidMarkTrack *mark, uint32_t style, uint32_t alpha);
void DecalRemoveMark(uint32_t ring, int32_t id);
// The quads of both rings for the tyre-mark batch, oldest first: live
// committed segments, then the provisional ones. Returns how many.
uint32_t DecalCollectQuads(const DecalSegment **out, uint32_t capacity);
// The tyre-mark batch: quads written as six vertices each into one 8192-byte
// buffer, drawn when it is full and at the end.
struct DecalVertex {
    float x, y, z;     // world units x 0.0001
    uint32_t colour;   // white with the segment's alpha
    float u, v;
};
enum : uint32_t { DECAL_BATCH_BYTES = 8192, DECAL_BATCH_VERTICES = DECAL_BATCH_BYTES / sizeof(DecalVertex) };
// Nonzero when the batch was taken (always, in the stand-in).
uint32_t DecalBeginDraw(void *tyreMarks);
// uv: the four corners' (u, v) pairs.
void DecalEmitQuad(void *tyreMarks, const QKVector quad[4], const float uv[8], uint8_t alpha);
void DecalEndDraw();
// Draws both rings' live segments, each cut from its style's rectangle of
// the tyre-mark texture (texCoords[style] = u0, v0, u1, v1).
void DecalDrawRings(const float texCoords[4][4]);
// Triangles drawn and batches flushed since the last clear.
uint32_t DecalStubTriangles();
uint32_t DecalStubFlushes();
// Test access: live segments of a ring, and the n-th live one oldest first.
uint32_t DecalStubLive(uint32_t ring);
const DecalSegment *DecalStubLiveAt(uint32_t ring, uint32_t n);
void DecalStubClear();

// ---- surface materials stand-in: whether scrapes on a material entry throw
// particles (nonzero for every entry unless a test says otherwise).
extern uint8_t gMaterialScrapes[16];
uint32_t MaterialsScrapeTable(uint32_t entry);
