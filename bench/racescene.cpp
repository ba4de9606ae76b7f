// The race a sequence's race scene builds (20 computer cars, no player, on
// "Tracks\Texas" with the scene's options and 10 laps) in console mode: no
// view, no sound device, the game world run in fixed 40 ms steps (cars and
// rigid bodies twice a step, game control, the AI's update and race
// control once). One iteration is one 40 ms step of the first 90 s of the
// race from the grid, rebuilt between runs. Reported: the cost of a step and
// simulated time over wall time. Race option 0x400 keeps the engines whole:
// with the scene's own options the demo Racer's engine over-revs and blows
// at up-shifts within the first 30 s, and a parked field costs nothing.
// Beside it, the AI's cost a car in that race with drivers of skills 0.25
// to 1 gridded slowest first, run from the grid to 90 s (under green, the
// faster cars in traffic): one car's think and its control word, car after
// car, the merge's share shown.
#include "bench/BenchThink.h"
#include "tests/game/AIRaceFixture.h"
#include "tests/game/AIRaceScene.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

class RaceScene : public AIRaceFixture {
public:
    // unequal: the drivers 0.25 to 1 (and the scene's own options, as the
    // tests race them), the race run to 90 s.
    void Up(bool unequal = false)
    {
        SetUp();
        scene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
        mDynamics = nullptr;
        if (unequal) AIRaceSceneWorld::SpreadSkills(0.25f, 1.0f);
        scene.Build(unequal);
        if (unequal)
            for (uint32_t t = 0; t < 90000; t += 20) AIRaceSceneWorld::Step();
    }
    void Down()
    {
        scene.Close();
        TearDown();
    }
    void TestBody() override {}
    AIRaceSceneWorld scene;
};

constexpr uint32_t kSteps = 2250;  // 90 s

void BM_RaceSceneStep40ms(benchmark::State &state)
{
    RaceScene race;
    race.Up();
    uint32_t step = 0;
    double wall = 0.0;
    for (auto _ : state) {
        if (++step == kSteps) {
            state.PauseTiming();
            race.Down();
            race.Up();
            step = 0;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        AIRaceSceneWorld::Step(40);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["times_real_time"] = double(state.iterations()) * 0.04 / wall;
    state.counters["cars"] = double(AIRaceSceneWorld::FieldCount());
    race.Down();
}
BENCHMARK(BM_RaceSceneStep40ms)->Unit(benchmark::kMicrosecond);

void BM_RaceSceneThinkAndControls(benchmark::State &state)
{
    RaceScene race;
    race.Up(true);
    BenchThinkAndControls(state, [](int32_t c) { return GameControlSlotCar(c); });
    race.Down();
}
BENCHMARK(BM_RaceSceneThinkAndControls)->Unit(benchmark::kNanosecond);

// The fixture names its files after the running test: the benchmarks run
// inside one.
TEST(RaceSceneBenchmarks, Run) { benchmark::RunSpecifiedBenchmarks(); }

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
