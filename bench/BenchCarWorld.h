// The demo season's race car in a world of frames, rigid bodies and sound on
// the null device, with the class "Car" registered: the world the car
// benchmarks run in.
#pragma once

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
#include "engine/QKSound.h"
#include "game/cars/Car.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "platform/dsound/dsound.h"

#include <benchmark/benchmark.h>

inline void StopSound()
{
    QKSoundShutdown();
    DSoundForceNullDevice(0);
    QKGameObjectShutdownHandlers();
    QKFileShutdown();
    QKMemoryShutdown();
}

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
        // The car data loads its model: the model records and the mesh-tree
        // type.
        QKCollideCacheInit();
        QK3DModelInit(256);
        QK3DInstanceInit(128);
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        gLanguage = 0;
        SeasonDatabaseLoad("2002");  // the car list the car data is loaded through
        data = CarDataLoad(0);
        if (!data) {
            state.SkipWithError("demo season or race car missing");
            StopSeasonAndSound();
            return false;
        }
        QKFrameInit(QKFRAME_POOL_SIZE);  // every car's model instance has a frame a node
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
        gCurrentTrackRecord = nullptr;
        gSeason.teams = seasonTeams;
        gSeason.teamCount = seasonTeamCount;
        QKDynamicsShutdown();
        QKFrameShutdown();
        StopSeasonAndSound();
    }
    static void StopSeasonAndSound()
    {
        SeasonShutdown();
        LanguageFree();
        QKSoundBankFree(gCarSoundBank);
        gCarSoundBank = QK_MEMORY_NONE;
        StopModels();
        StopSound();
    }
    static void StopModels()
    {
        QK3DInstanceShutdown();
        QK3DModelShutdown();
        QKTexFileInit();
    }
    // Seconds per car, shown with its SI prefix (u: microseconds).
    static void PerCar(benchmark::State &state)
    {
        state.SetItemsProcessed(int64_t(state.iterations()) * 40);
        state.counters["time_per_car"] = benchmark::Counter(
            double(state.iterations()) * 40.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
};

