// The demo track from its start line, headless on the GL device at 640 x
// 480: each iteration is one frame in which the track geometry draws its
// passes 0 and 2 (the sky, its fog and sun glow, then every part) and the
// frame is flushed and presented. "fps" counts frames per second of real
// time; the CPU column is the main thread's time per frame.
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "tools/datagen/DemoOval.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

void StartLine(benchmark::State &state)
{
    if (!HeadlessEngineStart()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HeadlessGameWorlds();
    QKGameObjectClassRegister(&gSkyClass);
    std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
    const DemoOval &oval = DemoOvalGet();
    gTrackFlags = oval.skyFlags;
    TrackGeometryLoad(oval.folder, uint32_t(oval.variant));
    TrackGeometryPrepare(0);
    const SkyCreateRecord sky = {0, -1.0f};
    SkyCreateObject(&sky);

    // On the start line, 1.2 m up, looking along the lap.
    QKMatrix eye;
    QKMatrixIdentity(&eye);
    eye.m[3][1] = 12000.0f;
    eye.m[3][2] = float(oval.gates[0].distance);
    for (auto _ : state) {
        gQKRenderTime += 16;
        QKEngineFrameBegin();
        QKFrameSetCameraMatrix(&eye);
        for (uint32_t pass : {0u, 2u}) {
            gQKDrawPass = pass;
            TrackGeometryDraw(nullptr, gQKRenderTime);
        }
        gQKDrawPass = 0;
        QKEngineFrameEnd();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (gSkyObject) QKGameObjectDestroy(gSkyObject);
    TrackGeometryUnload();
    QKGameObjectClassUnregister(&gSkyClass);
    std::fill(std::begin(gGameOptions), std::end(gGameOptions), 0u);
    QKEngineShutdown();
}
BENCHMARK(StartLine)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
