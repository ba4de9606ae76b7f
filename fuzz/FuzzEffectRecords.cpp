/*
 * Loads arbitrary bytes as the saved record of a decal, particle or gravel object and checks that
 * an accepted record saves back unchanged. The engine pools and a texture set are made once, while
 * the object system, world and classes are set up and torn down on each run. Empty particle
 * objects and decals with marks are also exercised a little further. The handle count is compared
 * only after the teardown, so anything an object still holds shows.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "game/view/Decals.h"
#include "game/view/Particles.h"
#include "tools/datagen/TextureSetWriter.h"

#include <algorithm>
#include <cstring>

namespace {

QKWorld sWorld;
int32_t sSet = -1;

}  // namespace

int FuzzEffectRecords(const uint8_t *data, size_t size)
{
    const std::string &root = FuzzEngineRoot();
    static bool started = false;
    if (!started) {
        started = true;
        QKTexFileInit();
        QKFrameInit(64);
        QK3DModelInit(64);
        QK3DInstanceInit(64);
        const std::vector<TextureSetImage> images(3, TextureSetFlat(8, 8, 0xff808080u, TEXSET_RGB));
        TextureSetWrite(root, "Fx", images);
        // The set has to be on disk before it can be opened by name.
        sSet = QKTexFileOpen("Fx");
    }
    if (size < 1) return 0;
    FuzzIgnoreFatal ignore;
    const uint32_t blocks = QKMemoryGetUsedCount();
    QKGameObjectInit();
    std::memset(&sWorld, 0, sizeof sWorld);
    QKGameObjectResetWorld(&sWorld);
    QKGameObjectSelectWorld(&sWorld);
    QKGameObjectClass *classes[3] = {&gDecalClass, &gParticlesClass, &gGravelClass};
    for (QKGameObjectClass *c : classes) QKGameObjectClassRegister(c);
    // The first byte picks the class; the rest is its saved record.
    QKGameObjectClass *c = classes[data[0] % 3];
    // One buffer serves all three classes, with gravel using the particle length. Input shorter
    // than the record leaves zeros at the end, and input beyond its length is ignored.
    uint8_t record[DECAL_RECORD_BYTES] = {};
    const uint32_t length = c == &gDecalClass ? uint32_t(DECAL_RECORD_BYTES) : uint32_t(PARTICLE_RECORD_BYTES);
    std::memcpy(record, data + 1, std::min<size_t>(size - 1, length));
    QKGameObject *o = QKGameObjectAllocate(c, 0);
    c->load(o, record, length);
    uint8_t again[DECAL_RECORD_BYTES] = {};
    // With no particle loaded, a few kinds are spawned so that the updates have something to move.
    // The x position follows the kind, so kind 2 starts at 2000 and kind 7 at 7000.
    if (c == &gParticlesClass && ParticleFirst() == nullptr) {
        for (uint32_t kind : {2u, 4u, 5u, 6u, 7u}) {
            const QKIVector at = {int32_t(kind) * 1000, -100, 0, 0};
            if (Particle *p = ParticleSpawn(kind, &at)) p->frame = 3;
        }
        for (int u = 0; u < 4; u++) c->update(o);
    }
    // The result of the load is judged from the object itself: a decal has marks or holds the quad
    // slot, particles have a nonzero byte among their first 4, and gravel among its first 8.
    const bool accepted = c == &gDecalClass ? (DecalGetMarks(o) || gDecals[DECAL_QUAD_SLOT] == o)
                        : c == &gParticlesClass ? std::memcmp(o->data, "\0\0\0\0", 4) != 0
                                                : std::memcmp(o->data, "\0\0\0\0\0\0\0\0", 8) != 0;
    if (accepted) {
        c->save(o, again);
        // Gravel's first 4 record bytes are left out of the comparison; the other two classes must
        // match from byte 0.
        const uint32_t from = c == &gGravelClass ? 4 : 0;
        if (std::memcmp(record + from, again + from, length - from) != 0) FuzzFail("an accepted record saved back changed");
    }
    if (c == &gDecalClass && DecalGetMarks(o)) {
        const QKVector corners[4] = {};
        const float uv[8] = {};
        // The new mark is removed by the value its add returned, and then mark 0 is removed as a
        // separate case.
        DecalRemoveMark(o, DecalAddMark(o, corners, uv, 128));
        DecalRemoveMark(o, 0);
    }
    // Objects go first, while their classes are still registered, then the classes, then the
    // object system.
    QKGameObjectDestroyAll();
    for (QKGameObjectClass *k : classes) QKGameObjectClassUnregister(k);
    QKGameObjectShutdown();
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("an effect record left memory handles behind");
    return 0;
}
