// The four procedural lighting textures built from their colour functions:
// each iteration is one VertexLightingInstall (textures of 64, 32, 32 and 64
// texels square, six cube faces and the hemisphere each), for the track set
// over the demo sky and for the garage set.
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKEngine.h"
#include "game/shell/MainLoop.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"
#include "game/track/VertexLighting.h"
#include "platform/crt/crt_rand.h"
#include "tools/datagen/DemoOval.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

namespace {

void VertexLightingInstall(benchmark::State &state)
{
    if (!HeadlessEngineStart()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    QK3DModelTypeRegister(&QKMeshTreeType.base);
    const DemoOval &oval = DemoOvalGet();
    gTrackFlags = oval.skyFlags;
    TrackGeometryLoad(oval.folder, uint32_t(oval.variant));
    CrtSrand(1);
    VertexLightingInit();
    gVertexLightingSet = uint32_t(state.range(0));
    for (auto _ : state) ::VertexLightingInstall();
    gVertexLightingSet = 0;
    TrackGeometryUnload();
    QKEngineShutdown();
}
BENCHMARK(VertexLightingInstall)->Arg(0)->Arg(1)->ArgName("garage")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
