// Creating and destroying a full field of 40 cars (computer race entrants of
// the demo season's car-list entry 0) with their frames, rigid bodies, model
// instances, lap times and engine voices from the demo "Sound\DefCar" on the
// null device: microseconds per car. Fields on the road of "Tracks\Texas":
// lapping, and one dynamics step of a pack of 40 against its 20 ms.
#include "bench/BenchCarWorld.h"
#include "bench/BenchScheduler.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDynamics.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSound.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/race/LapTimes.h"
#include "game/track/TrackAI.h"
#include "game/track/Triggers.h"
#include "tools/datagen/TrackDataWriter.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "game/cars/DynamicObjects.h"
#include "engine/QKDynamicsStep.h"
#include "tests/game/TexasRoad.h"
#include "game/track/TrackStubs.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "platform/dsound/dsound.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

static void BM_CarCreateDestroyField40(benchmark::State &state)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    uint8_t start[48] = {};
    QKGameObject *field[40];
    for (auto _ : state) {
        for (uint32_t slot = 0; slot < 40; slot++) {
            CarCreateRecord cr{slot, 4 + slot % 4, 4, start, nullptr, 0x80000, 0x400, 0.5f};
            field[slot] = CarCreateObject(&cr);
        }
        for (QKGameObject *o : field) QKGameObjectDestroy(o);
        QKGameObjectDestroyAll();  // reaps the dead records
    }
    BenchCarWorld::PerCar(state);
    w.Stop();
}
BENCHMARK(BM_CarCreateDestroyField40)->Unit(benchmark::kMicrosecond);

// One car tick of each of a field of 40 computer cars at full throttle
// (the modules the tick calls that are not built yet do nothing): the
// controls, the drivetrain, fuel and the body forces.
static void BM_CarTickField40(benchmark::State &state)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    uint8_t start[48] = {};
    QKGameObject *field[40];
    for (uint32_t slot = 0; slot < 40; slot++) {
        CarCreateRecord cr{slot, 4 + slot % 4, 4, start, nullptr, 0x80000, 0x400, 0.5f};
        field[slot] = CarCreateObject(&cr);
        gDriverSlots[slot] = {int32_t(slot), field[slot]->handle, (3u << 20) | (31u << 10), -1};
    }
    for (auto _ : state) {
        for (QKGameObject *o : field) {
            CarRecord *car = CarRecordOf(o);
            car->body->markerCount = 0;  // no dynamics step takes them
            CarProcess(o);
        }
        gQKCurrentTime += 20;
    }
    BenchCarWorld::PerCar(state);
    for (QKGameObject *o : field) QKGameObjectDestroy(o);
    QKGameObjectDestroyAll();
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
    w.Stop();
}
BENCHMARK(BM_CarTickField40)->Unit(benchmark::kMicrosecond);

// The demo oval's timing gates and track AI, installed from the data
// writer's track data (the image must outlive the installation).
struct BenchTexasTrack {
    std::vector<uint8_t> file;
    bool Install()
    {
        file = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        uint32_t triggers, ai;
        std::memcpy(&triggers, file.data() + 8 + 12 * 1, 4);
        std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
        TrackAIInit();
        return TriggersSectionHandler(file.data() + triggers, uint32_t(file.size() - triggers)) == 0 &&
               TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai)) == 0;
    }
    void Remove()
    {
        TrackAISectionHandler(nullptr, 0);
        TriggersSectionHandler(nullptr, 0);
        TrackAIShutdown();
    }
};

// A field lapping "Tracks\Texas" on the road polygons of its N part: each
// car of n spread along the lap on the racing line, driven flat out by the
// scripted driver; after 300 ticks at speed, one iteration is one 20 ms
// tick: every car's tick, then the dynamics step with the wheels' ground
// probe. With the track data the cars also keep their track positions, lap
// progress and lap times. Reported per tick and as a multiple of real time.
// Abreast: the field starts in rows of three across the front straight,
// 6 m from row to row and 0.55 of the half width apart, so the cars run in
// a pack and each car's contact callback sees its wheels, the road and its
// neighbours.
// The road of the demo oval's N part from the data root; false (the
// benchmark skipped) when it is missing.
static bool LoadTexasRoad(benchmark::State &state, TexasRoad *road)
{
    std::vector<uint8_t> image;
    if (QKFileDescriptor f = QKFileOpen("Tracks\\Texas\\m1\\0_N.mtm"); QKFileExists(f)) {
        const QKMemoryHandle h = QKFileLoad(f);
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        image.assign(p, p + QKMemoryGetSize(h));
        QKMemoryFree(h);
        QKFileClose(f);
    }
    if (road->Load(image)) return true;
    state.SkipWithError("the demo oval's N part is missing");
    road->Unload();
    return false;
}

static void CarsLappingTexas(benchmark::State &state, uint32_t n, bool withTrack = false, bool abreast = false)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    BenchTexasTrack track;
    if (withTrack) {
        if (!track.Install()) {
            state.SkipWithError("the demo oval's track data does not install");
            w.Stop();
            return;
        }
        QKGameObjectClassRegister(&gLapTimesClass);
    }
    QKGameObject *dynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
    gDynamicsWorld = dynamics;
    TexasRoad road;
    if (!LoadTexasRoad(state, &road)) {
        if (withTrack) {
            QKGameObjectClassUnregister(&gLapTimesClass);
            track.Remove();
        }
        w.Stop();
        return;
    }
    CarRenderClassInit();
    // The scripted driver's gear changes over-rev now and then; blown
    // engines would leave the field standing.
    const uint32_t options = gRaceOptions[0];
    gRaceOptions[0] |= 0x400u;
    uint8_t start[48] = {};
    std::vector<QKGameObject *> field(n);
    std::vector<int32_t> nodes(n);
    const DemoOval &o = DemoOvalGet();
    for (uint32_t slot = 0; slot < n; slot++) {
        CarCreateRecord cr{slot, 4 + slot % 4, 4, start, nullptr, 0x80000, 0x400, 0.5f};
        field[slot] = CarCreateObject(&cr);
        CarRecord *car = CarRecordOf(field[slot]);
        CarApplyStartRecord(car, car->startRecord);
        car->fuel = car->fuelCapacity;  // a full tank: no race sets the fuel here
        const double distance = abreast ? o.gates[0].distance - 80000.0 - double(slot / 3) * 60000.0
                                        : o.lapLength * double(slot) / double(n);
        TexasPlace(car, distance, abreast ? (double(slot % 3) - 1.0) * 0.55 : 0.0);
        if (withTrack) {
            const QKMatrix m = car->frame->local;
            CarPlaceAt(car, &m, 1);
        }
        nodes[slot] = int32_t(distance / o.nodeSpacing);
        gDriverSlots[slot] = {int32_t(slot), field[slot]->handle, 0, -1};
    }
    auto tick = [&]() {
        for (uint32_t slot = 0; slot < n; slot++) {
            gDriverSlots[slot].pressedWord = TexasDrive(CarRecordOf(field[slot]), &nodes[slot]);
            CarProcess(field[slot]);
        }
        for (QKGameObject *car : field)
            if (QKGameObject *laps = CarRecordOf(car)->lapTimes) LapTimesUpdate(laps);
        gQKCurrentTime += 20;
        QKDynamicsUpdate(dynamics);
    };
    for (uint32_t i = 0; i < 300; i++) tick();
    for (auto _ : state) tick();
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * 0.02, benchmark::Counter::kIsRate);
    gRaceOptions[0] = options;
    QKGameObjectDestroyAll();
    if (withTrack) {
        QKGameObjectClassUnregister(&gLapTimesClass);
        track.Remove();
    }
    gDynamicsWorld = nullptr;
    CarRenderClassShutdown();
    road.Unload();
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
    w.Stop();
}
static void BM_CarsLappingTexas40(benchmark::State &state) { CarsLappingTexas(state, 40); }
static void BM_CarsLappingTexas20(benchmark::State &state) { CarsLappingTexas(state, 20); }
static void BM_CarsLappingTexasTracked20(benchmark::State &state) { CarsLappingTexas(state, 20, true); }
static void BM_CarsThreeAbreastTexas20(benchmark::State &state) { CarsLappingTexas(state, 20, false, true); }
BENCHMARK(BM_CarsLappingTexas40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CarsLappingTexas20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CarsLappingTexasTracked20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CarsThreeAbreastTexas20)->Unit(benchmark::kMicrosecond);

// One dynamics step of a pack of 40 demo Racers driven flat out down the
// demo oval in twenty rows of two, 12000 apart side by side and 50000 nose
// to tail, so that their boxes overlap and they collide with each other's
// polygons through the dynamic objects' gather and the cars' handler. The
// cars' ticks run untimed; the time is the step's, and budget_used is the
// share of the 20 ms a step stands for.
static void BM_DynamicsStepPack40(benchmark::State &state)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    const auto box = QKCollideCollectBoxHook;
    const auto sweep = QKCollideCollectHook;
    const auto material = QKDynamicsMaterialHook;
    const auto contact = QKDynamicsDefaultMaterialHook;
    const auto thickness = gQKCollideTransform.slabDepth;
    DynamicObjectsInit();
    QKGameObject *dynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
    gDynamicsWorld = dynamics;
    TexasRoad road;
    if (!LoadTexasRoad(state, &road)) {
        DynamicObjectsShutdown();
        w.Stop();
        return;
    }
    QKCollideCollectBoxHook = TexasRoad::GatherRoadAndBodies;
    CarRenderClassInit();
    uint8_t start[48] = {};
    QKGameObject *field[40];
    int32_t nodes[40];
    const DemoOval &o = DemoOvalGet();
    for (uint32_t slot = 0; slot < 40; slot++) {
        CarCreateRecord cr{slot, 4 + slot % 4, 4, start, nullptr, 0x80000, 0x400, 0.5f};
        field[slot] = CarCreateObject(&cr);
        CarRecord *car = CarRecordOf(field[slot]);
        CarApplyStartRecord(car, car->startRecord);
        const double distance = o.gates[0].distance - 100000.0 - 50000.0 * double(slot / 2);
        const double half = 6000.0 / (o.Sample(distance).width * 0.5);
        TexasPlace(car, distance, slot % 2 ? half : -half);
        nodes[slot] = int32_t(distance / o.nodeSpacing);
        gDriverSlots[slot] = {int32_t(slot), field[slot]->handle, 0, -1};
    }
    auto drive = [&]() {
        for (uint32_t slot = 0; slot < 40; slot++) {
            gDriverSlots[slot].pressedWord = TexasDrive(CarRecordOf(field[slot]), &nodes[slot]);
            CarProcess(field[slot]);
        }
        gQKCurrentTime += 20;
    };
    for (uint32_t i = 0; i < 50; i++) {
        drive();
        QKDynamicsUpdate(dynamics);
    }
    double stepping = 0.0;
    for (auto _ : state) {
        drive();
        const auto t0 = std::chrono::steady_clock::now();
        QKDynamicsUpdate(dynamics);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        stepping += s;
    }
    state.counters["budget_used"] = stepping / (double(state.iterations()) * 0.02);
    QKGameObjectDestroyAll();
    gDynamicsWorld = nullptr;
    CarRenderClassShutdown();
    road.Unload();
    DynamicObjectsShutdown();
    QKCollideCollectBoxHook = box, QKCollideCollectHook = sweep, QKDynamicsMaterialHook = material;
    QKDynamicsDefaultMaterialHook = contact, gQKCollideTransform.slabDepth = thickness;
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
    w.Stop();
}
BENCHMARK(BM_DynamicsStepPack40)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
