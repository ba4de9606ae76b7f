// The game's start-up and its frame, headless on the GL device over SDL's
// offscreen video driver with the demo data.
//
// StartUpLoading: the game's whole start-up and shut-down (texture sets,
// fonts, season and car data, classes, modules, sound banks, the default
// track, the first session) with the one main-loop pass between them. The
// clock jumps 1000 ms at every read, so the 5000 ms hold and the two
// one-second fades take a few frames instead of seven seconds, and the
// videos are skipped at once: what is left is the loading work (ms).
// EmptyFrame: one MainFrame with empty game and camera worlds and only the
// system world's widget object, CPU time per frame.
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKVideo.h"
#include "engine/QK3D/QKWidgets.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "platform/win32/win32_base.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QKSysPCConfig gPlatform;
QKEngineConfig gConfig;
uint32_t gNow = 100000;

uint32_t JumpingClock()
{
    uint32_t now = gNow;
    gNow += 1000;
    return now;
}

QKEngineConfig *Config()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    gPlatform = gQKSysPCConfig;
    gConfig = gQKEngineConfig;
    gConfig.platform = &gPlatform;
    gQKQuit = 0;
    return &gConfig;
}

void StartUpLoading(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (QKEngineInit(Config()) != 0) {
            state.SkipWithError("the engine did not start");
            break;
        }
        QKVideoSetSkipHook([]() -> uint32_t { return 1; });
        Win32SetTickCountHook(JumpingClock);
        MainEngineStarted();
        gMainPassLimit = 1;
        gPendingSessionRequest = 1;
        state.ResumeTiming();
        GameMain();
        state.PauseTiming();
        Win32SetTickCountHook(nullptr);
        QKVideoSetSkipHook(nullptr);
        QKEngineShutdown();
        state.ResumeTiming();
    }
}
BENCHMARK(StartUpLoading)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void EmptyFrame(benchmark::State &state)
{
    if (QKEngineInit(Config()) != 0) {
        state.SkipWithError("the engine did not start");
        return;
    }
    for (QKWorld *world : {&gSystemWorld, &gGameWorld, &gCameraWorld}) {
        *world = QKWorld{};
        QKGameObjectResetWorld(world);
    }
    gActiveWorld = &gGameWorld;
    MainLoopReset();
    QKGameObjectClassRegister(&gQKWidgetsClass);
    QKGameObjectSelectWorld(&gSystemWorld);
    QKGameObjectCreate(&gQKWidgetsClass, 0);
    for (auto _ : state) MainFrame();
    state.SetItemsProcessed(int64_t(state.iterations()));
    QKGameObjectSelectWorld(&gSystemWorld);
    QKGameObjectDestroyAll();
    QKGameObjectClassUnregister(&gQKWidgetsClass);
    QKEngineShutdown();
}
BENCHMARK(EmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
