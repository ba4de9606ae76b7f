// Particles and gravel: one pool of short-lived particles of seven kinds
// (smoke, puffs, dust, sparks, shards, flashes) moved every 40 ms and drawn
// as depth-sorted sprites, spark streaks or spinning triangles; and the
// stones the wheels throw, flying until they come to rest on the track.
// Both pools free their oldest element when full, so a spawn finds room.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKPool.h"

#include <cstdint>

enum ParticleKind : uint8_t {
    PARTICLE_SMOKE = 0,
    PARTICLE_PUFF = 1,
    PARTICLE_DARK_PUFF = 2,
    PARTICLE_DUST = 3,
    PARTICLE_SPARK = 4,
    PARTICLE_SHARD = 5,
    PARTICLE_FLASH = 6,
    PARTICLE_KINDS = 7,
};

enum : uint32_t {
    PARTICLE_GROUND = 0x04,  // slides along its ground plane
    PARTICLE_SPARKS_MAX = 32,
    PARTICLE_RECORD_BYTES = 12,
    GRAVEL_FLYING = 256,
    GRAVEL_RESTING = 196,
    GRAVEL_NEW = 0x80,       // kind bit until the first update has seen it
    GRAVEL_SURFACE = 3,      // the material entry "Gravel"
};

struct Particle {
    uint16_t next, previous;  // the pool's links
    uint8_t kind;
    uint8_t contacts;         // kinds 4 and 5
    uint8_t life, initialLife;
    int32_t x, y, z;
    int16_t vx, vy, vz;       // per 20 ms; the position moves by twice this an update
    uint8_t frame;            // sprite cell; kind 3 size class, 4 children, 5 rotation
    uint8_t flags;
    int8_t nx, ny, nz;        // ground normal x 127
    uint8_t late;             // spawned in the second half of a period
    float d;                  // ground plane n . p = d
    uint32_t colour;
    uint8_t walk;             // the update walk that spawned it
};

struct GravelParticle {
    uint16_t next, previous;
    uint8_t kind;             // 0 flying, 1 resting; GRAVEL_NEW until first seen
    uint8_t surface;
    int32_t x, y, z;
    int16_t vx, vy, vz;       // per 40-ms update
    uint8_t probe;            // updates until the ground is probed again
    uint8_t size;
    int8_t nx, ny, nz;
    uint8_t late;
    float d;
    uint32_t colour;
};

struct ParticlesCreateRecord {
    uint32_t capacity;  // 1 to 65535
    int32_t textureSet;
    uint32_t textureId;
};
struct GravelCreateRecord {
    int32_t textureSet;
    uint32_t textureId;
};

extern QKGameObjectClass gParticlesClass;
extern QKGameObjectClass gGravelClass;
extern QKIndexPool gParticlePool;
extern QKIndexPool gGravelPools[2];  // flying, resting
extern uint32_t gParticleSparks;     // kind-4 particles alive

QKGameObject *ParticlesCreateObject(const ParticlesCreateRecord *record);
QKGameObject *GravelCreateObject(const GravelCreateRecord *record);

// A new particle at an integer point, or none for a kind outside 0 to 6, a
// spark while 32 are alive, or no particle object.
Particle *ParticleSpawn(uint32_t kind, const QKIVector *point);
void ParticleSetDirection(Particle *particle, const QKVector *direction);
void ParticleSetSpeedAlong(Particle *particle, const QKVector *point);
void ParticleSetVelocity(Particle *particle, const QKVector *velocity, float scale);

GravelParticle *GravelSpawn(uint32_t kind, const QKIVector *point);
void GravelSetDirection(GravelParticle *stone, const QKVector *direction);
void GravelSetSpeedAlong(GravelParticle *stone, const QKVector *point);
void GravelSetVelocity(GravelParticle *stone, int16_t vx, int16_t vy, int16_t vz);

// Probes the collision world under a stone; false when there is no ground.
bool GravelProbeGround(GravelParticle *stone);

// The pools' elements newest first; for tests and the draw.
Particle *ParticleFirst();
Particle *ParticleNext(const Particle *particle);
GravelParticle *GravelFirst(uint32_t pool);
GravelParticle *GravelNext(uint32_t pool, const GravelParticle *stone);
