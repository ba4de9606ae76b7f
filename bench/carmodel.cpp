// Race cars drawn headless on the GL device at 800 x 600: 40 demo race cars
// ("Cars\Racer"), each bound to its own model instance with its node
// routines, in a grid ahead of the camera under a sun and an ambient light,
// their liveries alternating car by car (each car rewrites the shared model's
// livery slots before it is drawn), each at the LOD its depth chooses.
//
// CarModelFrame: one iteration is a whole frame (begin, the camera, 40 livery
// selections, LOD choices and race draws, end and present); items/s is
// frames per second.
// CarModelDrawPerCar: the CPU time of one car's livery selection, LOD choice
// and race draw (the walk and every node routine), without the frame around
// it; items/s is cars per second.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarModelLod.h"
#include "game/cars/CarModelStubs.h"
#include "game/view/Camera.h"

#include "bench/BenchRacerField.h"
#include "tests/engine_3d/FrameAt.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const int kCars = 40;

struct Field : BenchRacerField {

    bool Start(benchmark::State &state)
    {
        if (!StartScene(state, 800, 600)) return false;
        // 8 by 5 cars, 3 m apart sideways and 6 m in depth, from 10 m ahead.
        for (int i = 0; i < kCars; i++) {
            CarRecord *car = AddCar(i);
            car->frame = FrameAt(float(i % 8 - 4) * 30000.0f, -15000.0f, 100000.0f + float(i / 8) * 60000.0f);
            CarModelBindRaceNodes(&car->model, &data->model, car->frame, car);
        }
        for (int frame = 0; frame < 200 && !CarModelSelectLivery(&cars[1]->model, 1); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        QKFrameSetCameraMatrix(&gQKCameraMatrix);
        gViewDetailScale = 1500000.0f;
        gViewedDriver = -1;
        return true;
    }
    void DrawCars()
    {
        for (auto &c : cars) {
            CarRecord *car = c.get();
            CarModelSelectLivery(&car->model, car->index & 1);
            float fraction = 0.0f, cost = 0.0f;
            const int32_t lod = CarModelChooseLod(car, QKFrameGetChain(car->frame), &fraction, &cost);
            gQKFrustumResult = 1;
            CarModelDrawRace(car, lod);
        }
    }
    void Stop()
    {
        StopScene();
        QKEngineShutdown();
    }
};

void CarModelFrame(benchmark::State &state)
{
    Field field;
    if (field.Start(state))
        for (auto _ : state) {
            QKEngineFrameBegin();
            QKCameraQueue(&gRenderLists[0]);
            field.DrawCars();
            QKEngineFrameEnd();
        }
    state.SetItemsProcessed(int64_t(state.iterations()));
    field.Stop();
}
BENCHMARK(CarModelFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void CarModelDrawPerCar(benchmark::State &state)
{
    Field field;
    if (field.Start(state)) {
        QKEngineFrameBegin();
        for (auto _ : state) field.DrawCars();
        QKEngineFrameEnd();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCars);
    field.Stop();
}
BENCHMARK(CarModelDrawPerCar)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
