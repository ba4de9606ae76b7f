// Creating and destroying a full field of 40 cars (computer race entrants of
// the demo season's car-list entry 0) with their frames, rigid bodies, model
// instances, lap times and engine voices from the demo "Sound\DefCar" on the
// null device: microseconds per car.
#include "bench/BenchScheduler.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDynamics.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSound.h"
#include "game/cars/Car.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "platform/dsound/dsound.h"

#include <benchmark/benchmark.h>

#include <cstring>

static void StopSound()
{
    QKSoundShutdown();
    DSoundForceNullDevice(0);
    QKGameObjectShutdownHandlers();
    QKFileShutdown();
    QKMemoryShutdown();
}

static void BM_CarCreateDestroyField40(benchmark::State &state)
{
    QKWorld world;
    BenchStartScheduler(&world);
    DSoundForceNullDevice(1);
    QKSoundPCConfig soundPc = {1, 22050};
    QKSoundConfig config = {&soundPc, 2, 16};
    QKSoundInit(&config);
    gCarSoundBank = QKSoundBankLoad("Sound\\DefCar");
    if (gCarSoundBank == QK_MEMORY_NONE) {
        state.SkipWithError("demo sound bank missing");
        StopSound();
        return;
    }
    QKTexFileInit();
    gLanguage = 0;
    SeasonDatabaseLoad("2002");  // the car list the car data is loaded through
    CarDataRecord *data = CarDataLoad(0);
    if (!data) {
        state.SkipWithError("demo season or race car missing");
        SeasonShutdown();
        LanguageFree();
        QKSoundBankFree(gCarSoundBank);
        gCarSoundBank = QK_MEMORY_NONE;
        StopSound();
        return;
    }
    QKFrameInit(128);
    QKDynamicsInit(64);
    static SeasonTeamRecord teams[8];
    const SeasonTeamRecord *seasonTeams = gSeason.teams;
    const uint32_t seasonTeamCount = gSeason.teamCount;
    gSeason.teams = teams;
    gSeason.teamCount = 8;
    static SeasonTrackRecord track;
    track.airDensity = 1.225f;
    gCurrentTrackRecord = &track;
    gFuelPerLap = 500000.0f;
    QKGameObjectClassRegister(&gCarClass);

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
    state.SetItemsProcessed(int64_t(state.iterations()) * 40);
    // Seconds per car, shown with its SI prefix (u: microseconds).
    state.counters["time_per_car"] = benchmark::Counter(double(state.iterations()) * 40.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    QKGameObjectClassUnregister(&gCarClass);
    CarDataRelease(data);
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
BENCHMARK(BM_CarCreateDestroyField40)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
