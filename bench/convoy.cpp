// The 20-car race with a caution on the demo oval, on the kinematic stand-in
// of the car tick: each car's think and control word per 40 ms step (each car
// thinks once a step, the car ticks twice), and the whole race as a multiple
// of real time on one core.
#include "tests/game/AIConvoyRaceTest.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

class ConvoyRace : public AIConvoyRaceFixture {
public:
    void Up() { SetUp(); }
    void Down() { TearDown(); }
    void TestBody() override {}
    using AIConvoyRaceFixture::Grid;
    using AIConvoyRaceFixture::RunRace;
    using AIConvoyRaceFixture::Slot;
    using AIConvoyRaceFixture::Step;
};

void BM_ConvoyRaceThinkPerCar(benchmark::State &state)
{
    ConvoyRace race;
    race.Up();
    race.Grid();
    uint32_t step = 0;
    for (auto _ : state) {
        // A fresh field every 2000 steps (80 s of racing).
        if (++step == 2000) {
            state.PauseTiming();
            race.Down();
            race.Up();
            race.Grid();
            step = 0;
            state.ResumeTiming();
        }
        state.PauseTiming();
        RunningOrderSort();
        AIVarsUpdate(nullptr);
        state.ResumeTiming();
        uint32_t words = 0;
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *r = race.Slot(gActiveSlots[i]);
            AIBThink(&r->aiState);
            words ^= AIDriverGetControls(r);
        }
        benchmark::DoNotOptimize(words);
        state.PauseTiming();
        race.Step();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 20);
    race.Down();
}
BENCHMARK(BM_ConvoyRaceThinkPerCar)->Unit(benchmark::kMicrosecond);

void BM_ConvoyRaceRealTime(benchmark::State &state)
{
    double raced = 0.0, spent = 0.0;
    for (auto _ : state) {
        ConvoyRace race;
        race.Up();
        const auto start = std::chrono::steady_clock::now();
        const ConvoyRaceLog log = race.RunRace();
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        raced += double(log.steps) * 0.04;
        benchmark::DoNotOptimize(log.hash);
        race.Down();
    }
    state.counters["times_real_time"] = raced / spent;
    state.counters["raced_s"] = raced / double(state.iterations());
}
BENCHMARK(BM_ConvoyRaceRealTime)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
