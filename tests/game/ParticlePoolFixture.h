// The real particle and gravel pools for the car tests: a fresh "Particles"
// object (no texture: these tests do not draw) and "Gravel" object, and the
// elements read oldest first, in the order they were spawned.
#pragma once

#include "engine/QKGameObject.h"
#include "game/view/Particles.h"

#include <cstdint>

namespace particle_pool_fixture {
inline QKGameObject *&Live(QKGameObjectClass *c)
{
    static QKGameObject *particles = nullptr, *gravel = nullptr;
    return c == &gParticlesClass ? particles : gravel;
}
inline void Fresh(QKGameObjectClass *c)
{
    if (c->classId == QKCLASS_UNREGISTERED || QKGameObjectGetClass(c->classId) != c) QKGameObjectClassRegister(c);
    QKGameObject *&o = Live(c);
    if (o && o->objectClass == c) QKGameObjectDestroy(o);
    if (c == &gParticlesClass) {
        const ParticlesCreateRecord r = {512, -1, 0};
        o = ParticlesCreateObject(&r);
    } else {
        const GravelCreateRecord r = {-1, 8};
        o = GravelCreateObject(&r);
    }
}
}  // namespace particle_pool_fixture

inline void ParticleStubClear() { particle_pool_fixture::Fresh(&gParticlesClass); }
inline void GravelStubClear() { particle_pool_fixture::Fresh(&gGravelClass); }
inline uint32_t ParticleStubCount()
{
    uint32_t n = 0;
    for (Particle *p = ParticleFirst(); p; p = ParticleNext(p)) n++;
    return n;
}
inline Particle *ParticleStubAt(uint32_t i)
{
    const uint32_t n = ParticleStubCount();
    if (i >= n) return nullptr;
    Particle *p = ParticleFirst();
    for (uint32_t k = n - 1; k > i; k--) p = ParticleNext(p);
    return p;
}
inline uint32_t GravelStubCount()
{
    uint32_t n = 0;
    for (GravelParticle *g = GravelFirst(0); g; g = GravelNext(0, g)) n++;
    return n;
}
inline GravelParticle *GravelStubAt(uint32_t i)
{
    const uint32_t n = GravelStubCount();
    if (i >= n) return nullptr;
    GravelParticle *g = GravelFirst(0);
    for (uint32_t k = n - 1; k > i; k--) g = GravelNext(0, g);
    return g;
}
