// One car's think and its control word, car after car over a field of 20,
// as a benchmark's loop, and beside it the same again timed by hand with the
// merge (the behaviour arbitration) alone, so that its share shows. A car
// thinks every other 20 ms tick: its cost a tick is half a think.
#pragma once

#include "game/ai/AIBArbitrate.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIThink.h"
#include "game/cars/Car.h"

#include <benchmark/benchmark.h>

#include <chrono>

// car (c): the record of the field's car c, 0 to 19.
template <typename Car>
void BenchThinkAndControls(benchmark::State &state, Car car)
{
    int32_t c = 0;
    uint32_t word = 0;
    for (auto _ : state) {
        CarRecord *r = car(c);
        AIBThink(&r->aiState);
        word ^= AIDriverGetControls(r);
        c = c + 1 == 20 ? 0 : c + 1;
    }
    benchmark::DoNotOptimize(word);
    state.SetItemsProcessed(int64_t(state.iterations()));
    using Clock = std::chrono::steady_clock;
    const int32_t rounds = 2000;
    const Clock::time_point a = Clock::now();
    for (int32_t i = 0; i < rounds; i++) {
        CarRecord *r = car(i % 20);
        AIBThink(&r->aiState);
        word ^= AIDriverGetControls(r);
    }
    const Clock::time_point b = Clock::now();
    for (int32_t i = 0; i < rounds; i++) AIBRunBehaviours(&car(i % 20)->aiState);
    const Clock::time_point e = Clock::now();
    benchmark::DoNotOptimize(word);
    const double whole = std::chrono::duration<double, std::nano>(b - a).count() / rounds;
    const double merge = std::chrono::duration<double, std::nano>(e - b).count() / rounds;
    state.counters["think_and_word_ns"] = whole;
    state.counters["per_car_tick_ns"] = whole * 0.5;
    state.counters["merge_ns"] = merge;
    state.counters["merge_share"] = whole > 0.0 ? merge / whole : 0.0;
}
