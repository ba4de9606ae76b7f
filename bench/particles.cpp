// 2000 particles of mixed kinds (smoke, puffs, dust, sparks, shards,
// flashes) in a pool of 2000, updated and drawn headless on the GL device at
// 640 x 480 (SDL's offscreen video driver, Mesa's rasteriser). Each
// iteration is one whole frame: one 40-ms update of every particle, then the
// draw (sprites into the depth buckets, sparks as streaks, shards into one
// mesh), flushed and presented. Particles that die are spawned again so the
// pool stays full. items/s is particles per second.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/view/Camera.h"
#include "game/view/Particles.h"
#include "platform/crt/crt_rand.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

namespace {

const uint32_t kParticles = 2000;
// The mix: mostly smoke and puffs, 32 sparks at most, a few shards and flashes.
const uint32_t kMix[10] = {0, 0, 1, 1, 2, 3, 3, 4, 5, 6};

void Spawn(uint32_t i)
{
    const QKIVector at = {int32_t((i * 7919) % 40000) - 20000, int32_t((i * 104729) % 8000),
                          60000 + int32_t((i * 1299709) % 100000), 0};
    Particle *p = ParticleSpawn(kMix[i % 10], &at);
    if (!p) p = ParticleSpawn(1, &at);  // the sparks are full: a puff
    if (!p) return;
    p->vx = int16_t(int32_t(CrtRand() % 200) - 100);
    p->vy = int16_t(CrtRand() % 200);
    p->vz = int16_t(int32_t(CrtRand() % 200) - 100);
    p->d = -100000.0f;  // the ground far below: nothing lands
}

void ParticlesFrame(benchmark::State &state)
{
    if (!HeadlessEngineStart()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HeadlessGameWorlds();
    gGlobTexLibrary = QKTexFileOpen("GlobTex");
    QKGameObjectClassRegister(&gParticlesClass);
    TextureInfo info;
    for (uint32_t id : {0u, 6u, 11u}) QKTexFileUseTexture(gGlobTexLibrary, int32_t(id), &info);
    for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    const ParticlesCreateRecord record = {kParticles, gGlobTexLibrary, 0};
    QKGameObject *object = ParticlesCreateObject(&record);
    const QKMatrix identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    QKFrameSetCameraMatrix(&identity);
    gCameraPreviousInverse = identity;
    gCameraNearDistance = 1000.0f;
    gViewDetailScale = 1500000.0f;
    gGameOptions[13] = 1;
    DepthSorter *sorter = QKDepthSortCreate(1024, 0.0f, 2.0e7f);
    CrtSrand(5);
    uint32_t spawned = 0;
    for (; spawned < kParticles; spawned++) Spawn(spawned);
    for (auto _ : state) {
        gParticlesClass.update(object);
        uint32_t alive = 0;
        for (Particle *p = ParticleFirst(); p; p = ParticleNext(p)) alive++;
        for (; alive < kParticles; alive++) Spawn(spawned++);
        QKEngineFrameBegin();
        QKDepthSortSelect(sorter);
        QKRenderPush(&sorter->header, &gRenderLists[4]);
        gParticlesClass.draw(object, object->due - 40);
        QKEngineFrameEnd();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
    QKDepthSortSelect(nullptr);
    QKDepthSortFree(sorter);
    QKGameObjectDestroy(object);
    QKGameObjectClassUnregister(&gParticlesClass);
    for (uint32_t id : {0u, 6u, 11u}) QKTexFileReleaseTexture(gGlobTexLibrary, int32_t(id));
    QKTexFileClose(gGlobTexLibrary);
    gGlobTexLibrary = -1;
    QKEngineShutdown();
}
BENCHMARK(ParticlesFrame)->Name("ParticlesUpdateAndDraw2000")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
