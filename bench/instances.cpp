// The demo oval's track-side instances and crowd drawn from over the start
// line, headless on the GL device at 640 x 480: each iteration is one frame
// in which the instance set (the draw octree's frustum query, levels,
// billboards, light records) or the crowd set (dissolve and texture
// animation) is drawn and the frame flushed. The CPU column is the main
// thread's time per frame.
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollide.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "game/shell/MainLoop.h"
#include "game/track/Instances.h"
#include "game/track/TrackGeometry.h"
#include "game/view/Camera.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void Draw(benchmark::State &state, InstanceSet *set, float heading)
{
    if (!HeadlessEngineStart()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    HeadlessGameWorlds();
    QKCollideReset();
    InstancesClassInit();
    std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
    const DemoOval &oval = DemoOvalGet();
    gTrackFlags = oval.skyFlags;
    TrackGeometryLoad(oval.folder, uint32_t(oval.variant));
    std::vector<uint8_t> section = TrackDataBuildInstances(oval);
    InstancesSectionHandler(section.data(), uint32_t(section.size()));
    gCrowdExcitement = {0.5f, 0.6f};

    // Over the start line, 10 m up.
    const DemoOvalSample line = oval.Sample(oval.gates[0].distance);
    const DemoOvalVec at = DemoOval::At(line, 0.0);
    QKMatrix eye;
    QKMatrixIdentity(&eye);
    const float c = std::cos(heading), s = std::sin(heading);
    eye.m[0][0] = c, eye.m[0][2] = -s, eye.m[2][0] = s, eye.m[2][2] = c;
    eye.m[3][0] = float(at.x), eye.m[3][1] = float(at.y) + 100000.0f, eye.m[3][2] = float(at.z);
    for (auto _ : state) {
        gQKRenderTime += 16;
        QKEngineFrameBegin();
        QKFrameSetCameraMatrix(&eye);
        InstancesDraw(set, gQKRenderTime);
        QKEngineFrameEndNoPresent();
    }
    TrackGeometryUnload();
    InstancesClassShutdown();
    std::fill(std::begin(gGameOptions), std::end(gGameOptions), 0u);
    QKEngineShutdown();
}

void Instances(benchmark::State &state) { Draw(state, &gTrackInstanceSetI, 0.0f); }
void Crowd(benchmark::State &state) { Draw(state, &gTrackInstanceSetC, 1.5707964f); }
BENCHMARK(Instances)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(Crowd)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
