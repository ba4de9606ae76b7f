// Lap timing of a full field: 40 cars moving round the demo oval, each
// car's lap-time update once per 20 ms tick (three gate tests, crossings,
// lap callbacks at the line). Reported per car.
#include "engine/QKEvent.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/track/TrackAI.h"
#include "game/track/Triggers.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Samples the lap once into a table of points one tick apart, then steps every car through it, so
// the timed loop does no curve sampling of its own. Setup loads the trigger and AI sections and
// gives each car a body, a driver slot and a timing object. In each tick a car's body is moved
// before its timing update, and the clock moves on once the whole field is done.
constexpr int kCars = 40;
// In units of 0.1 mm: 1.7878 m in 20 ms is 89.39 m/s.
constexpr double kStep = 17878.0;  // about 200 mph in one tick

void LapTimesUpdateField(benchmark::State &state)
{
    const DemoOval &o = DemoOvalGet();
    std::vector<uint8_t> file = TrackDataAssemble(TrackDataBuildSections(o));
    uint32_t triggers, ai;
    // Entries 1 and 3 of the section directory, at bytes 20 and 44.
    std::memcpy(&triggers, file.data() + 8 + 12 * 1, 4);
    std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
    QKMemoryInit(1024, 0, 0);
    QKFrameInit(64);
    RaceStubStartGameWorld();
    TrackAIInit();
    TriggersSectionHandler(file.data() + triggers, uint32_t(file.size() - triggers));
    TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai));
    QKGameObjectCreate(&gRaceFlagsClass, 0);

    std::vector<QKVector> lap;
    // The step that closes the lap is usually shorter than the rest: a lap of 40000 would give
    // points at 0, 17878 and 35756, then 4244 back to the start.
    for (double d = 0.0; d < o.lapLength; d += kStep) {
        DemoOvalVec p = DemoOval::At(o.Sample(d), 0.0);
        lap.push_back(QKVector{float(p.x), float(p.y), float(p.z), 0.0f});
    }
    QKGameObject *objects[kCars];
    size_t at[kCars];
    for (int c = 0; c < kCars; c++) {
        QKObjectHandle h = 0x30000u + uint32_t(c);
        // Multiplying before dividing spreads the field evenly: with 1000 points, car 1 starts at
        // 25 and car 39 at 975.
        at[c] = (lap.size() * size_t(c)) / kCars;
        CarStubAdd(h, lap[at[c]]);
        CarGetRecord(h)->index = c;
        CarGetRecord(h)->route = 0;
        gDriverSlots[c] = {c, h, 0, -1};
        LapTimesCreateArgs args = {h, 0, 2, 0};
        objects[c] = LapTimesCreateFor(&args);
        LapCallbacksAdd(LapTimesGetCallbacks(objects[c]), uint8_t(gUnlockCallbackId));
    }
    for (auto _ : state) {
        for (int c = 0; c < kCars; c++) {
            at[c] = at[c] + 1 == lap.size() ? 0 : at[c] + 1;
            CarStubSetBodyPosition(0x30000u + uint32_t(c), lap[at[c]]);
            LapTimesUpdate(objects[c]);
        }
        // Moved once per tick, so all 40 cars are timed against the same clock value.
        gQKCurrentTime += 20;
        benchmark::DoNotOptimize(objects[0]->data[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCars);
    // An inverted rate is the time per car: 1000 ticks in 0.02 s are 40000 updates, shown as 500
    // ns.
    state.counters["per_car"] =
        benchmark::Counter(double(state.iterations()) * kCars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    RaceStubStopGameWorld();
    TrackAISectionHandler(nullptr, 0);
    TriggersSectionHandler(nullptr, 0);
    TrackAIShutdown();
    QKFrameShutdown();
    QKMemoryShutdown();
}

} // namespace

BENCHMARK(LapTimesUpdateField)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
