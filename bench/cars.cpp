// Creating and destroying a full field of 40 cars (computer race entrants of
// the demo season's car-list entry 0) with their frames, rigid bodies, model
// instances, lap times and engine voices from the demo "Sound\DefCar" on the
// null device: microseconds per car.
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
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "engine/QKDynamicsStep.h"
#include "tests/game/TexasRoad.h"
#include "game/track/TrackStubs.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "platform/dsound/dsound.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void StopSound()
{
    QKSoundShutdown();
    DSoundForceNullDevice(0);
    QKGameObjectShutdownHandlers();
    QKFileShutdown();
    QKMemoryShutdown();
}

// The demo season's race car in a world of frames, rigid bodies and sound on
// the null device, with the class "Car" registered.
struct BenchCarWorld {
    QKWorld world;
    CarDataRecord *data = nullptr;
    const SeasonTeamRecord *seasonTeams = nullptr;
    uint32_t seasonTeamCount = 0;

    bool Start(benchmark::State &state)
    {
        BenchStartScheduler(&world);
        DSoundForceNullDevice(1);
        QKSoundPCConfig soundPc = {1, 22050};
        QKSoundConfig config = {&soundPc, 2, 16};
        QKSoundInit(&config);
        gCarSoundBank = QKSoundBankLoad("Sound\\DefCar");
        if (gCarSoundBank == QK_MEMORY_NONE) {
            state.SkipWithError("demo sound bank missing");
            StopSound();
            return false;
        }
        QKTexFileInit();
        // The car model's pools: each car binds copies of its collision models.
        QKCollideCacheInit();
        QK3DModelInit(256);
        QK3DInstanceInit(128);
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        gLanguage = 0;
        SeasonDatabaseLoad("2002");  // the car list the car data is loaded through
        data = CarDataLoad(0);
        if (!data) {
            state.SkipWithError("demo season or race car missing");
            SeasonShutdown();
            LanguageFree();
            QKSoundBankFree(gCarSoundBank);
            gCarSoundBank = QK_MEMORY_NONE;
            StopSound();
            return false;
        }
        QKFrameInit(QKFRAME_POOL_SIZE);
        QKDynamicsInit(64);
        static SeasonTeamRecord teams[8];
        seasonTeams = gSeason.teams;
        seasonTeamCount = gSeason.teamCount;
        gSeason.teams = teams;
        gSeason.teamCount = 8;
        static SeasonTrackRecord track;
        track.airDensity = 1.225f;
        gCurrentTrackRecord = &track;
        gFuelPerLap = 500000.0f;
        QKGameObjectClassRegister(&gCarClass);
        return true;
    }
    void Stop()
    {
        QKGameObjectClassUnregister(&gCarClass);
        CarDataRelease(data);
        QK3DInstanceShutdown();
        QK3DModelShutdown();
        gCurrentTrackRecord = nullptr;
        gSeason.teams = seasonTeams;
        gSeason.teamCount = seasonTeamCount;
        QKDynamicsShutdown();
        QKFrameShutdown();
        SeasonShutdown();
        LanguageFree();
        QKSoundBankFree(gCarSoundBank);
        gCarSoundBank = QK_MEMORY_NONE;
        StopSound();
    }
    // Seconds per car, shown with its SI prefix (u: microseconds).
    static void PerCar(benchmark::State &state)
    {
        state.SetItemsProcessed(int64_t(state.iterations()) * 40);
        state.counters["time_per_car"] = benchmark::Counter(
            double(state.iterations()) * 40.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
};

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

// A field lapping "Tracks\Texas" on the road polygons of its N part: each
// car of n spread along the lap on the racing line, driven flat out by the
// scripted driver; after 300 ticks at speed, one iteration is one 20 ms
// tick: every car's tick, then the dynamics step with the wheels' ground
// probe. Reported per tick and as a multiple of real time.
// Abreast: the field starts in rows of three across the front straight,
// 6 m from row to row and 0.55 of the half width apart, so the cars run in
// a pack and each car's contact callback sees its wheels, the road and, once
// bodies gather each other, its neighbours.
static void CarsLappingTexas(benchmark::State &state, uint32_t n, bool abreast = false)
{
    BenchCarWorld w;
    if (!w.Start(state)) return;
    QKGameObject *dynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
    gDynamicsWorld = dynamics;
    TexasRoad road;
    std::vector<uint8_t> image;
    if (QKFileDescriptor f = QKFileOpen("Tracks\\Texas\\m1\\0_N.mtm"); QKFileExists(f)) {
        const QKMemoryHandle h = QKFileLoad(f);
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
        image.assign(p, p + QKMemoryGetSize(h));
        QKMemoryFree(h);
        QKFileClose(f);
    }
    if (!road.Load(image)) {
        state.SkipWithError("the demo oval's N part is missing");
        road.Unload();
        w.Stop();
        return;
    }
    CarRenderClassInit();
    uint8_t start[48] = {};
    std::vector<QKGameObject *> field(n);
    std::vector<int32_t> nodes(n);
    const DemoOval &o = DemoOvalGet();
    for (uint32_t slot = 0; slot < n; slot++) {
        CarCreateRecord cr{slot, 4 + slot % 4, 4, start, nullptr, 0x80000, 0x400, 0.5f};
        field[slot] = CarCreateObject(&cr);
        CarRecord *car = CarRecordOf(field[slot]);
        CarApplyStartRecord(car, car->startRecord);
        const double distance = abreast ? o.gates[0].distance - 80000.0 - double(slot / 3) * 60000.0
                                        : o.lapLength * double(slot) / double(n);
        TexasPlace(car, distance, abreast ? (double(slot % 3) - 1.0) * 0.55 : 0.0);
        nodes[slot] = int32_t(distance / o.nodeSpacing);
        gDriverSlots[slot] = {int32_t(slot), field[slot]->handle, 0, -1};
    }
    auto tick = [&]() {
        for (uint32_t slot = 0; slot < n; slot++) {
            gDriverSlots[slot].pressedWord = TexasDrive(CarRecordOf(field[slot]), &nodes[slot]);
            CarProcess(field[slot]);
        }
        gQKCurrentTime += 20;
        QKDynamicsUpdate(dynamics);
    };
    for (uint32_t i = 0; i < 300; i++) tick();
    for (auto _ : state) tick();
    state.counters["x_real_time"] =
        benchmark::Counter(double(state.iterations()) * 0.02, benchmark::Counter::kIsRate);
    QKGameObjectDestroyAll();
    gDynamicsWorld = nullptr;
    CarRenderClassShutdown();
    road.Unload();
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
    w.Stop();
}
static void BM_CarsLappingTexas40(benchmark::State &state) { CarsLappingTexas(state, 40); }
static void BM_CarsLappingTexas20(benchmark::State &state) { CarsLappingTexas(state, 20); }
BENCHMARK(BM_CarsLappingTexas40)->Unit(benchmark::kMicrosecond);
static void BM_CarsThreeAbreastTexas20(benchmark::State &state) { CarsLappingTexas(state, 20, true); }
BENCHMARK(BM_CarsLappingTexas20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CarsThreeAbreastTexas20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
