// The car renderer's frame headless on the GL device at 640 x 480: 20 demo
// race cars ("Cars\Racer") in the car renderer's list, four rows of five
// ahead of the camera, each on four wheels so each casts its shadow.
//
// CarRenderDraw: the CPU time of one whole CarRenderDraw (render fraction,
// engine and loop sounds, culling, frustum tests, LOD choice under the
// detail budget, shadows into the session's quad decal, liveries, race
// draws and the driver flushes), each in a frame of its own (the frame's
// begin and end, which draw the queued lists, are not timed); items/s is
// frames per second, shadows the shadow quads of the last frame.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarRecordStubs.h"
#include "game/cars/CarRender.h"
#include "game/shell/Main.h"
#include "game/shell/Session.h"
#include "game/view/Decals.h"
#include "game/frontend/FrontEnd.h"
#include "game/view/Camera.h"

#include "bench/BenchRacerField.h"
#include "tests/engine_3d/FrameAt.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const int kCars = 20;

struct Field : BenchRacerField {
    std::vector<QKGameObject> objects;
    QKGameObject renderer{};

    bool Start(benchmark::State &state)
    {
        if (!StartScene(state, 640, 480)) return false;
        HeadlessGameWorlds();
        // The session's decals on "GlobTex", the cars' texture set: the
        // shadows go into the quad decal.
        gGlobTexLibrary = gCarTextures = QKTexFileOpen("GlobTex");
        QKGameObjectClassRegister(&gDecalClass);
        for (const SessionDecalRecord &d : gSessionDecalRecords) {
            const DecalCreateRecord r = {uint32_t(gGlobTexLibrary), d.a, d.b, d.colour, d.count, d.kind};
            if (!DecalCreateObject(&r)) {
                state.SkipWithError("a session decal was not made");
                return false;
            }
        }
        TextureInfo shadows;
        QKTexFileUseTexture(gGlobTexLibrary, 2, &shadows);  // the shadow sprites
        CarRenderClassInit();
        CarRenderList.count = 0;
        objects.resize(kCars);
        // 5 by 4 cars, 3 m apart sideways and 6 m in depth, from 10 m ahead.
        for (int i = 0; i < kCars; i++) {
            CarRecord *car = AddCar(i);
            car->flags = CAR_VISIBLE | CAR_RACE_ENTRANT;
            car->liveryIndex = int16_t(i & 1);
            for (uint32_t w = 0; w < 4; w++) {
                car->wheelFlags[w] = CAR_WHEEL_GROUND;
                car->wheelNormal[w] = {0.0f, 1.0f, 0.0f, 0.0f};
            }
            for (uint16_t &m : car->pendingMarkRemove) m = 65535;
            car->frame = FrameAt(float(i % 5 - 2) * 30000.0f, -15000.0f, 100000.0f + float(i / 5) * 60000.0f);
            CarModelBindRaceNodes(&car->model, &data->model, car->frame, car);
            objects[size_t(i)].handle = QKObjectHandle(i + 1);
            CarRenderListAdd(&objects[size_t(i)], car);
        }
        for (int frame = 0; frame < 200 && (!CarModelSelectLivery(&cars[1]->model, 1) || QKTexFileBusy()); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        QKFrameSetCameraMatrix(&gQKCameraMatrix);
        gViewDetailScale = 1500000.0f;
        gViewedDriver = 0;
        gCameraMode = CAMERA_MODE_CHASE;
        gGameOptions[16] = 1;  // the view shows cars
        gCarDetailBudgetOn = 1;
        gCarDetailBudget = 75000.0f;
        renderer.due = 1000;
        return true;
    }
    void Stop()
    {
        CarRenderList.count = 0;
        StopScene();
        CarRenderClassShutdown();
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gDecalClass);
        if (gGlobTexLibrary >= 0) {
            QKTexFileReleaseTexture(gGlobTexLibrary, 2);
            QKTexFileClose(gGlobTexLibrary);
        }
        gGlobTexLibrary = gCarTextures = -1;
        QKEngineShutdown();
    }
};

void CarRenderDrawBench(benchmark::State &state)
{
    Field field;
    uint32_t shadows = 0;
    if (field.Start(state)) {
        for (auto _ : state) {
            state.PauseTiming();
            QKEngineFrameBegin();
            QKCameraQueue(&gRenderLists[0]);
            state.ResumeTiming();
            CarRenderDraw(&field.renderer, 990);
            state.PauseTiming();
            shadows = DecalQuadsWritten();
            QKEngineFrameEnd();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["shadows"] = double(shadows);
    field.Stop();
}
BENCHMARK(CarRenderDrawBench)->Name("CarRenderDraw")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
