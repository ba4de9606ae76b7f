// The track node search on the demo oval: the per-tick search of a field of
// 40 cars moving round the lap (each from its previous node), and the global
// search a car with an unknown node runs once.
#include "game/track/TrackAI.h"
#include "game/track/Triggers.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kCars = 40;
constexpr int kLanes = 4;
constexpr double kStep = 17878.0;   // about 200 mph in one 20 ms tick

struct Oval {
    std::vector<uint8_t> file;
    std::vector<QKVector> lane[kLanes];   // a point each tick round one lap
    Oval()
    {
        const DemoOval &o = DemoOvalGet();
        file = TrackDataAssemble(TrackDataBuildSections(o));
        uint32_t triggers, ai;
        std::memcpy(&triggers, file.data() + 8 + 12 * 1, 4);
        std::memcpy(&ai, file.data() + 8 + 12 * 3, 4);
        TriggersSectionHandler(file.data() + triggers, uint32_t(file.size() - triggers));
        TrackAISectionHandler(file.data() + ai, uint32_t(file.size() - ai));
        const double laterals[kLanes] = {-0.6, -0.2, 0.2, 0.6};
        for (int l = 0; l < kLanes; l++)
            for (double d = 0.0; d < o.lapLength; d += kStep) {
                DemoOvalVec p = DemoOval::At(o.Sample(d), laterals[l]);
                lane[l].push_back(QKVector{float(p.x), float(p.y), float(p.z), 0.0f});
            }
    }
};

const Oval &TheOval()
{
    static const Oval sOval;
    return sOval;
}

void BM_TrackAIFindNodeFieldTick(benchmark::State &state)
{
    const Oval &oval = TheOval();
    const size_t ticks = oval.lane[0].size();
    TrackPosition cars[kCars];
    for (int c = 0; c < kCars; c++) cars[c] = TrackPosition{-1, -1, 0.0f, 0};
    size_t tick = 0;
    int32_t found = 0;
    for (auto _ : state) {
        for (int c = 0; c < kCars; c++) {
            const QKVector &p = oval.lane[c % kLanes][(tick + size_t(c) * 33) % ticks];
            found += TrackAIFindNode(&cars[c], &p) == 0;
        }
        tick++;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCars);
    state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()) * kCars, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackAIFindNodeFieldTick);

void BM_TrackAIFindNodeGlobal(benchmark::State &state)
{
    const Oval &oval = TheOval();
    const size_t ticks = oval.lane[0].size();
    size_t i = 0;
    for (auto _ : state) {
        TrackPosition p = {-1, -1, 0.0f, 0};
        benchmark::DoNotOptimize(TrackAIFindNodeGlobal(&p, &oval.lane[i % kLanes][(i * 97) % ticks]));
        i++;
    }
}
BENCHMARK(BM_TrackAIFindNodeGlobal)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
