// The race scene's 20-car race on real cars with a caution half way round
// the leader's fifth lap, in console mode, run to every car's finish: the
// whole race as a multiple of real time on one core, and the AI's share of
// it per car per 20 ms tick. That share is timed around the AI's update
// object (each car's race procedure, its think and its formation update,
// every 40 ms) and game control's update (each computer car's control word,
// every 20 ms), so it bounds AIBThink plus AIDriverGetControls from above.
#include "tests/game/AIConvoyScene.h"

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

class ConvoyScene : public AIRaceFixture {
public:
    void Up()
    {
        SetUp();
        scene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
        mDynamics = nullptr;
        AIRaceSceneWorld::SpreadSkills(0.25f, 1.0f);
        scene.Build();
    }
    void Down()
    {
        scene.Close();
        TearDown();
    }
    void TestBody() override {}
    AIRaceSceneWorld scene;
};

double gAISeconds = 0.0;
void (*gAIUpdate)(QKGameObject *) = nullptr;
void (*gControlUpdate)(QKGameObject *) = nullptr;

template <void (**Inner)(QKGameObject *)>
void Timed(QKGameObject *o)
{
    const auto start = std::chrono::steady_clock::now();
    (*Inner)(o);
    gAISeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ConvoySceneRace(benchmark::State &state)
{
    double raced = 0.0, spent = 0.0, carTicks = 0.0;
    gAISeconds = 0.0;
    gAIUpdate = gAIBUpdateClass.update;
    gControlUpdate = gGameControlClass.update;
    gAIBUpdateClass.update = Timed<&gAIUpdate>;
    gGameControlClass.update = Timed<&gControlUpdate>;
    for (auto _ : state) {
        ConvoyScene race;
        race.Up();
        AIConvoySceneRun run;
        const auto start = std::chrono::steady_clock::now();
        run.Run(1800u * 1000u);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        raced += double(run.log.steps) * 0.02;
        carTicks += double(run.log.steps) * double(AIRaceSceneWorld::FieldCount());
        benchmark::DoNotOptimize(run.log.hash);
        race.Down();
    }
    gAIBUpdateClass.update = gAIUpdate;
    gGameControlClass.update = gControlUpdate;
    state.counters["times_real_time"] = raced / spent;
    state.counters["raced_s"] = raced / double(state.iterations());
    state.counters["ai_us_per_car_tick"] = gAISeconds * 1e6 / carTicks;
}
BENCHMARK(BM_ConvoySceneRace)->Iterations(2)->Unit(benchmark::kMillisecond);

// The fixture names its files after the running test: the benchmarks run
// inside one.
TEST(ConvoySceneBenchmarks, Run) { benchmark::RunSpecifiedBenchmarks(); }

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
