// Mesh-tree instances drawn headless on the GL device at 800 x 600: 40
// instances of the demo Car ("Demo\m1\Car.mtm", read through the model
// manager) in a grid ahead of the camera, under a sun and an ambient light.
//
// MeshTreeFrame: one iteration is a whole frame (begin, the camera, 40
// instance draws, end and present); items/s is frames per second.
// MeshTreeInstanceDraw: the engine's CPU time of one instance draw (the
// walk, the node routines, their bound tests and light selection), without
// the frame around it; items/s is instances per second.
//
// The meshes draw through whatever surface routine the mesh module gives
// them; while the software mesh drawing is the stand-in, no triangles reach
// the device and the figures are those of the walk and the frame.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"

#include "bench/HeadlessEngine.h"
#include "tests/engine_3d/FrameAt.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const int kCars = 40;

struct Scene {
    int32_t library = -1;
    Model *car = nullptr;
    std::vector<ModelInstance *> instances;

    bool Start(benchmark::State &state)
    {
        if (!HeadlessEngineStart(800, 600)) {
            state.SkipWithError("the engine did not start");
            return false;
        }
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        library = QKTexFileOpen("GlobTex");
        car = QK3DModelLoad(QKFileOpen("Demo\\m1\\Car.mtm"), 0, nullptr, uint8_t(library), &QKMeshTreeType.base);
        for (int frame = 0; frame < 200 && QK3DModelsPending(); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        if (!(car->flags & QK_MODEL_READY)) {
            state.SkipWithError("the car did not load");
            return false;
        }
        FrameNode *sun = FrameAt(0.0f, 0.0f, 0.0f);
        QKVector down = {0.3f, -1.0f, 0.4f, 0.0f};
        QKFrameSetDirection(sun, &down);
        QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffe0u, sun);
        QKLightCreate(QK_LIGHT_AMBIENT, 0xff404040u, FrameAt(0.0f, 0.0f, 0.0f));
        // 8 by 5 cars, 3 m apart sideways and 6 m in depth, from 10 m ahead.
        for (int i = 0; i < kCars; i++)
            instances.push_back(
                QK3DInstanceCreate(FrameAt(float(i % 8 - 4) * 30000.0f, -15000.0f, 100000.0f + float(i / 8) * 60000.0f), car));
        QKFrameSetCameraMatrix(&gQKCameraMatrix);
        return true;
    }
    void DrawCars()
    {
        for (ModelInstance *i : instances) QK3DInstanceDraw(i, &gRenderLists[3]);
    }
    void Stop()
    {
        for (ModelInstance *i : instances) QK3DInstanceDestroy(i);
        if (car) QK3DModelFree(car);
        if (library >= 0) QKTexFileClose(library);
        QKEngineShutdown();
    }
};

void MeshTreeFrame(benchmark::State &state)
{
    Scene scene;
    if (scene.Start(state))
        for (auto _ : state) {
            QKEngineFrameBegin();
            QKCameraQueue(&gRenderLists[0]);
            scene.DrawCars();
            QKEngineFrameEnd();
        }
    state.SetItemsProcessed(int64_t(state.iterations()));
    scene.Stop();
}
BENCHMARK(MeshTreeFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void MeshTreeInstanceDraw(benchmark::State &state)
{
    Scene scene;
    if (scene.Start(state)) {
        QKEngineFrameBegin();
        for (auto _ : state) scene.DrawCars();
        QKEngineFrameEnd();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCars);
    scene.Stop();
}
BENCHMARK(MeshTreeInstanceDraw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
