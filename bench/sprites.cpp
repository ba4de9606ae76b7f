// 2D sprites drawn headless on the GL device at 640 x 480 (SDL's offscreen
// video driver, Mesa's rasteriser): each iteration is one whole frame of
// 1000 sprites of 64 x 64 pixels from the "GlobTex" demo set, built,
// flushed, drawn and presented. items/s is sprites per second. The argument
// is how many textures the sprites take in turn (1: one texture for all,
// 4: a different one from sprite to sprite).
#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

const int kSprites = 1000;
const int32_t kTextures[4] = {0, 2, 5, 10};

void Sprites(benchmark::State &state)
{
    if (!HeadlessEngineStart()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const int32_t set = QKTexFileOpen("GlobTex");
    TextureInfo info;
    for (int32_t id : kTextures) QKTexFileUseTexture(set, id, &info);
    for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    for (int32_t id : kTextures) {
        QKTexFileGetInfo(set, id, &info);
        if (!info.resident) state.SkipWithError("the textures did not stream in");
    }

    Sprite sprite = {};
    sprite.library = set;
    sprite.list = &gRenderLists[16];
    for (auto _ : state) {
        QKEngineFrameBegin();
        for (int i = 0; i < kSprites; i++) {
            sprite.textureId = uint32_t(kTextures[i % state.range(0)]);
            sprite.x = float((i * 37) % 576);
            sprite.y = float((i * 53) % 416);
            QK2DDrawSprite(&sprite);
        }
        QKEngineFrameEnd();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSprites);

    for (int32_t id : kTextures) QKTexFileReleaseTexture(set, id);
    QKTexFileClose(set);
    QKEngineShutdown();
}
BENCHMARK(Sprites)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
