// Software mesh drawing headless on the GL device at 640 x 480 (SDL's
// offscreen video driver, Mesa's rasteriser): each iteration is one whole
// frame of 100 demo spheres (lit, textured, one directional light) in a
// 10 x 10 grid, the outer ones across the screen's edges so that some are
// clipped, each transformed, lit, clipped, projected, queued, flushed, drawn
// and presented. items/s is triangles per second through this path.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "tools/datagen/MeshWriter.h"

#include "bench/HeadlessEngine.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

const int kSpheres = 100;

void MeshDraw(benchmark::State &state)
{
    if (!HeadlessEngineStart()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    const int32_t set = QKTexFileOpen("GlobTex");
    TextureInfo info;
    QKTexFileUseTexture(set, 0, &info);
    for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }

    DataGenBuffer bytes;
    MeshWriterBuild(MeshWriterDemoSphere(true, 0), 0, &bytes);
    QKMemoryHandle handle = QKMemoryAlloc(uint32_t(bytes.Size()), 0);
    Mesh *sphere = static_cast<Mesh *>(QKMemoryGetPointer(handle));
    std::memcpy(static_cast<void *>(sphere), bytes.bytes.data(), bytes.Size());
    if (!QKMeshCheck(sphere, uint32_t(bytes.Size()), "demo sphere")) state.SkipWithError("the demo sphere is refused");
    QKMeshComputeBound(sphere, QK_BOUND_SPHERE | QK_BOUND_BOX);
    QKMeshPrepare(sphere, set, 0);
    const int64_t triangles = QKMeshCountTriangles(sphere);

    Light *light = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffc0c0c0u, QKFrameCreate(gQKRootFrame));
    gQKLightSet[0].light = light;
    gQKLightSet[0].intensity = 1.0f;
    gQKLightSet[0].kind = QK_LIGHT_DIRECTIONAL;
    QKMatrixSetIdentity(&gQKLightSet[0].matrix);
    gQKLightSet[0].matrix.m[2][0] = 0.6f;
    gQKLightSet[0].matrix.m[2][2] = 0.8f;

    QKMatrix places[kSpheres];
    for (int i = 0; i < kSpheres; i++) {
        QKMatrixSetIdentity(&places[i]);
        places[i].m[3][0] = float(i % 10 - 5) * 21000.0f + 10500.0f;
        places[i].m[3][1] = float(i / 10 - 5) * 16000.0f + 8000.0f;
        places[i].m[3][2] = 100000.0f;
    }
    gQKNodeVisibility = 0;
    for (auto _ : state) {
        QKEngineFrameBegin();
        gQKLightCount = 1;
        for (const QKMatrix &m : places) {
            gQKObjectToView = &m;
            gQKEyePoint = QKVector{-m.m[3][0], -m.m[3][1], -m.m[3][2], 0.0f};
            QKMeshDraw(sphere, nullptr, &gRenderLists[3]);
        }
        gQKLightCount = 0;
        gQKObjectToView = &gQKRootFrame->chain;
        QKEngineFrameEnd();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSpheres * triangles);

    QKMeshForget(sphere);
    QKMemoryFree(handle);
    QKLightDestroy(light);
    QKTexFileReleaseTexture(set, 0);
    QKTexFileClose(set);
    QKEngineShutdown();
}
BENCHMARK(MeshDraw)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
