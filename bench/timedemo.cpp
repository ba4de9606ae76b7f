// The time demo on the GL device over SDL's offscreen driver, 800 x 600: the
// whole program started as the entry point starts it, the time demo asked
// for from the front end as its page asks (game mode 8, the next session),
// and the program quit once the demo has reported and the front end is back.
//
// Counters: fps (frames over wall-clock time of the demo, as its report
// prints them), cpu_ms_per_frame (main-thread CPU time per frame), frames.
// The software rasteriser's thread count is left to the environment
// (LP_NUM_THREADS; unset, one thread per processor). The window of the
// offscreen driver is flushed at each present, not swapped, so the
// rasteriser threads draw one frame while the main thread makes the next:
// a frame takes the longer of the two, as long as other processes leave
// the rasteriser its processors.
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"
#include "game/shell/GameControl2.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace {

QKSysPCConfig gPlatform;
QKEngineConfig gConfig;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1.0e6;
}

struct Run {
    bool asked = false;
    bool inDemo = false;
    double cpuStart = 0.0, cpuEnd = 0.0;
    uint32_t frameStart = 0, frameEnd = 0;
};
Run sRun;
void (*sUpdate)(QKGameObject *) = nullptr;

void Watch(QKGameObject *o)
{
    sUpdate(o);
    if (gSessionSwitching || gLoadingDepth) return;
    if (!sRun.asked && gCurrentSession == SESSION_FRONTEND) {
        sRun.asked = true;
        gGameMode = 8;
        gPendingSessionRequest = 1;
    } else if (!sRun.inDemo && gCurrentSession == SESSION_TIMEDEMO) {
        sRun.inDemo = true;
        sRun.cpuStart = ThreadCpuMs();
        sRun.frameStart = gMainFrameNumber;
    } else if (sRun.inDemo && gCurrentSession == SESSION_FRONTEND) {
        sRun.cpuEnd = ThreadCpuMs();
        sRun.frameEnd = gMainFrameNumber;
        sRun.inDemo = false;
        gQKQuit = 1;
    }
}

void TimeDemo(benchmark::State &state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    for (auto _ : state) {
        gPlatform = gQKSysPCConfig;
        gConfig = gQKEngineConfig;
        gConfig.platform = &gPlatform;
        gPlatform.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
        gPlatform.windowWidth = 800;
        gPlatform.windowHeight = 600;
        gQKQuit = 0;
        if (QKEngineInit(&gConfig) != 0) {
            state.SkipWithError("the engine did not start");
            break;
        }
        sRun = Run{};
        sUpdate = gGameControl2Class.update;
        gGameControl2Class.update = Watch;
        gMainPassLimit = 0;
        MainEngineStarted();
        GameMain();
        gGameControl2Class.update = sUpdate;
        QKEngineShutdown();
        if (!gTimeDemoFrames || !gTimeDemoMs) {
            state.SkipWithError("the time demo did not run");
            break;
        }
        const uint32_t frames = sRun.frameEnd - sRun.frameStart;
        state.counters["frames"] = double(gTimeDemoFrames);
        state.counters["fps"] = double(gTimeDemoFrames) * 1000.0 / double(gTimeDemoMs);
        state.counters["cpu_ms_per_frame"] = frames ? (sRun.cpuEnd - sRun.cpuStart) / double(frames) : 0.0;
    }
}
BENCHMARK(TimeDemo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
