// The whole program headless: the engine started as the entry point starts it,
// on the GL device over SDL's offscreen video driver, with the built-in
// settings of a fresh installation.
//
// StartUpToFirstFrame: from QKEngineInit to the first presented frame.
// EmptyFrames: one frame with nothing drawn per iteration (items/s = frames
// per second).
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QKSysPCConfig gPlatform;
QKEngineConfig gConfig;

QKEngineConfig *Config()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    gPlatform = gQKSysPCConfig;
    gConfig = gQKEngineConfig;
    gConfig.platform = &gPlatform;
    gQKQuit = 0;
    return &gConfig;
}

void Frame()
{
    QKEngineFrameBegin();
    QKEngineFrameEnd();
}

void StartUpToFirstFrame(benchmark::State &state)
{
    for (auto _ : state) {
        QKEngineConfig *config = Config();
        if (QKEngineInit(config) != 0) {
            state.SkipWithError("the engine did not start");
            break;
        }
        Frame();
        state.PauseTiming();
        QKEngineShutdown();
        state.ResumeTiming();
    }
}
BENCHMARK(StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void EmptyFrames(benchmark::State &state)
{
    if (QKEngineInit(Config()) != 0) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (auto _ : state) Frame();
    state.SetItemsProcessed(int64_t(state.iterations()));
    QKEngineShutdown();
}
BENCHMARK(EmptyFrames)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
