// Split mode 4 headless on the GL device at 640 x 480: four quarter views,
// each with its chase camera on its own car (the demo Car, "Demo\m1\Car.mtm",
// four instances on the four cars' frames over a grid of them).
//
// SplitFourViews: one iteration is a whole frame: the four cameras' ticks,
// the views' drawing (camera, passes, buckets, dividers) and present;
// items/s is frames per second and "view_time" the CPU time of one view
// (a quarter of the frame's).
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKEngine.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/ViewStubs.h"
#include "game/view/Views.h"

#include "bench/HeadlessEngine.h"
#include "tests/engine_3d/FrameAt.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const int kCars = 4;
// Holds only the instances made once the car model was ready; DrawCars walks it, so an empty list
// means frames without cars.
std::vector<FrameNode *> sCarFrames;
std::vector<ModelInstance *> sInstances;
QKMatrix sMatrices[kCars];
QKGameObject *sCars[kCars];

// Maps an object's handle back to its slot. A handle that matches no car gives slot 0, so
// CarMatrix has a valid index whatever it is asked.
int CarOf(QKObjectHandle handle)
{
    for (int i = 0; i < kCars; i++)
        if (sCars[i] && sCars[i]->handle == handle) return i;
    return 0;
}
// Answers MSG_GET_MATRIX with the address of the car's matrix as an integer, not a copy. The
// matrices are static, so the pointer stays good after the call.
uintptr_t CarMatrix(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(&sMatrices[CarOf(h)]);
}
QKGameObjectClass sCarClass = {0, QKCLASS_UNREGISTERED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 20, "BenchCar", 0};

void DrawCars(QKGameObject *, uint32_t)
{
    for (ModelInstance *i : sInstances) QK3DInstanceDraw(i, &gRenderLists[3]);
}
QKGameObjectClass sSceneClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, nullptr, DrawCars, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, 40, "BenchScene", 0};

void SplitFourViews(benchmark::State &state)
{
    if (!HeadlessEngineStart(640, 480)) {
        state.SkipWithError("the engine did not start");
        return;
    }
    QK3DModelTypeRegister(&QKMeshTreeType.base);
    const int32_t library = QKTexFileOpen("GlobTex");
    Model *car = QK3DModelLoad(QKFileOpen("Demo\\m1\\Car.mtm"), 0, nullptr, uint8_t(library), &QKMeshTreeType.base);
    // Loading goes on while frames run, so up to 200 empty frames are pumped. If the model is
    // still pending after that, the benchmark runs on with no instances.
    for (int frame = 0; frame < 200 && QK3DModelsPending(); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    QKVector down = {0.3f, -1.0f, 0.4f, 0.0f};
    FrameNode *sun = FrameAt(0.0f, 0.0f, 0.0f);
    QKFrameSetDirection(sun, &down);
    QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffe0u, sun);
    QKLightCreate(QK_LIGHT_AMBIENT, 0xff404040u, FrameAt(0.0f, 0.0f, 0.0f));

    QKGameObjectResetWorld(&gGameWorld);
    gActiveWorld = &gGameWorld;
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObjectClassRegister(&gCameraClass);
    QKGameObjectClassRegister(&sCarClass);
    QKGameObjectClassRegister(&sSceneClass);
    // Must follow the registration: until then classId is still QKCLASS_UNREGISTERED.
    QKGameObjectSetHandler(sCarClass.classId, MSG_GET_MATRIX, CarMatrix, nullptr);
    QKGameObjectCreate(&sSceneClass, 0);
    for (int i = 0; i < kCars; i++) {
        QKMatrixIdentity(&sMatrices[i]);
        // The cars stand on a diagonal, car 3 at x 180000, z 120000. The drawing frame below takes
        // the same position, so the matrix a camera is given and the car on the screen agree.
        sMatrices[i].m[3][0] = float(i) * 60000.0f;
        sMatrices[i].m[3][2] = float(i) * 40000.0f;
        sCars[i] = QKGameObjectCreate(&sCarClass, 0);
        gDriverSlots[i] = {i, sCars[i]->handle, 0, -1};
        FrameNode *f = FrameAt(sMatrices[i].m[3][0], 0.0f, sMatrices[i].m[3][2]);
        sCarFrames.push_back(f);
        if (car && (car->flags & QK_MODEL_READY)) sInstances.push_back(QK3DInstanceCreate(f, car));
    }
    ViewsInit();
    gCurrentSession = 11;
    SplitScreenSetMode(SPLIT_SCREEN_QUARTERS);
    SplitScreenTargetCars();
    for (auto _ : state) {
        // The world clock is moved by hand, 20 a frame, and each view's camera is processed
        // directly, so every iteration does exactly one camera tick per view.
        gGameWorld.clock.current += 20;
        for (uint32_t v = 0; v < gSplitScreen.count; v++) {
            QKGameObject *c = ViewCameraObject(SplitScreenView(v));
            c->due = gGameWorld.clock.current + 20;
            CameraProcess(c);
        }
        QKEngineFrameBegin();
        ViewsRender();
        QKEngineFrameEnd();
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The inverted rate is the time divided by iterations times four: a frame of 8 ms CPU reads as
    // 2 ms per view.
    state.counters["view_time"] =
        benchmark::Counter(double(kCars), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    ViewsShutdown();
    // Instances go before the model they were made from. The benchmark library may call this
    // function several times with growing iteration counts, so the list is emptied, or DrawCars
    // would meet destroyed instances in the next call.
    for (ModelInstance *i : sInstances) QK3DInstanceDestroy(i);
    sInstances.clear();
    if (car) QK3DModelFree(car);
    if (library >= 0) QKTexFileClose(library);
    QKEngineShutdown();
}
BENCHMARK(SplitFourViews)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
