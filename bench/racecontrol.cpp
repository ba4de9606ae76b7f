// Race control's 40 ms update over a full field: 40 cars moved along the
// demo oval's racing line at speeds that differ, so the running order keeps
// changing, without dynamics. Reported per update: race control alone
// (argument 0) and with the 40 cars' race procedures updated beside it
// (argument 1), as the AI's update runs them.
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/track/TrackAI.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kCars = 40;

void RaceControlUpdateField(benchmark::State &state)
{
    const DemoOval &o = DemoOvalGet();
    std::vector<uint8_t> file = TrackDataAssemble(TrackDataBuildSections(o));
    uint32_t ai;
    std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
    QKMemoryInit(1024, 0, 0);
    QKFrameInit(64);
    RaceStubStartGameWorld();
    TrackAIInit();
    TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai));
    QKGameObject *control = QKGameObjectCreate(&gRaceControlClass, 0);
    gCurrentSession = SESSION_RACE;
    gRaceLaps = 200;
    const bool procedures = state.range(0) != 0;
    gRaceOptions[0] = 0x1000000 | (procedures ? 0x60u : 0u);
    RaceControlSessionStart(control, SESSION_RACE);

    double d[kCars], step[kCars];
    CarRecord *cars[kCars];
    for (int c = 0; c < kCars; c++) {
        QKObjectHandle h = 0x30000u + uint32_t(c);
        CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f});
        cars[c] = CarGetRecord(h);
        cars[c]->index = int8_t(c);
        cars[c]->route = 0;
        cars[c]->flags = CAR_RACE_ENTRANT;
        gDriverSlots[c] = {c, h, 0, -1};
        cars[c]->handle = h;
        cars[c]->pitBox = -1;
        cars[c]->prevCar = cars[c]->nextCar = QK_NO_OBJECT;
        cars[c]->aiState.car = h;
        RaceProcedureInit(&cars[c]->procedure, h);
        cars[c]->procedure.flags |= RP_ACTIVE;
        d[c] = -60000.0 * c;
        // Two ticks of 20 ms per update, 180 to 200 mph, the slow and the
        // fast spread through the field so that places change.
        step[c] = 2.0 * (16090.0 + 1788.0 * ((c * 7) % kCars) / kCars);
        RunningOrderAdd(h, 1);
    }
    const double lap = o.lapLength;
    for (auto _ : state) {
        for (int c = 0; c < kCars; c++) {
            d[c] += step[c];
            double laps = d[c] / lap;
            double whole = laps < 0.0 ? -1.0 - double(int64_t(-laps)) : double(int64_t(laps));
            cars[c]->lapFraction = float(laps - whole);
            cars[c]->raceDistance = cars[c]->countedDistance = float(laps);
            cars[c]->trackNode = int32_t(cars[c]->lapFraction * float(gTrackNodeCount)) % gTrackNodeCount;
        }
        if (procedures)
            for (int c = 0; c < kCars; c++) RaceProcedureUpdate(&cars[c]->procedure);
        gQKCurrentTime += 40;
        RaceControlUpdate(control);
        benchmark::DoNotOptimize(RunningOrderGetCar(0));
    }
    state.counters["leader"] = double(CarGetIndex(RunningOrderGetCar(0)));
    TrackAISectionHandler(nullptr, 0);
    TrackAIShutdown();
    RaceStubStopGameWorld();
    QKFrameShutdown();
    QKMemoryShutdown();
}

} // namespace

BENCHMARK(RaceControlUpdateField)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
