// A world of 512 objects run for 10 simulated seconds in 20 ms frames; the
// counter reports the cost of one object update including its re-insertion.
#include "engine/QKGameObject.h"

#include <benchmark/benchmark.h>

#include <cstring>

static uint64_t sUpdates;
static void CountingUpdate(QKGameObject *o)
{
    sUpdates++;
    o->data[0]++;
}

static void BM_SchedulerWorld512(benchmark::State &state)
{
    static const uint32_t kPeriods[] = {20, 40, 100, 1000};
    QKGameObjectClass classes[4];
    QKGameObjectInit();
    for (int i = 0; i < 4; i++) {
        std::memset(&classes[i], 0, sizeof(classes[i]));
        classes[i].classId = QKCLASS_UNREGISTERED;
        classes[i].update = CountingUpdate;
        classes[i].period = kPeriods[i];
        QKGameObjectClassRegister(&classes[i]);
    }
    QKWorld world;
    std::memset(&world, 0, sizeof(world));
    QKGameObjectResetWorld(&world);
    QKGameObjectSelectWorld(&world);
    // Mostly 20 and 40 ms objects, as a race with 40 cars has.
    for (int i = 0; i < QKGAMEOBJECT_MAX_OBJECTS; i++) QKGameObjectCreate(&classes[i % 7 < 3 ? 0 : (i % 7 < 6 ? 1 : 2 + (i & 1))], 0);

    sUpdates = 0;
    for (auto _ : state) {
        uint32_t start = world.clock.time;
        for (uint32_t t = 20; t <= 10000; t += 20) {
            world.clock.time = start + t;
            QKGameObjectRun();
        }
    }
    state.counters["updates"] = benchmark::Counter(double(sUpdates), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_update"] = benchmark::Counter(
        double(sUpdates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    QKGameObjectDestroyAll();
}
BENCHMARK(BM_SchedulerWorld512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
