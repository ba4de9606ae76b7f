// Cost of one body's collision in a step: its 18 points swept from the
// current to the next pose against a ground of 50,000 triangles, with the
// candidate list collected for the body's swept box (through the test model's
// grid, making or touching cache records) or given ready-made.
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDynamics.h"
#include "tests/engine/CollideTestModel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

struct Ground {
    CollideTestModel model;
    std::unique_ptr<RigidBody> body = std::make_unique<RigidBody>();
    QKVector from[QKDYNAMICS_MAX_POINTS], to[QKDYNAMICS_MAX_POINTS];
    std::vector<uint32_t> words = std::vector<uint32_t>(QKCOLLIDE_SCRATCH_WORDS);

    Ground()
    {
        QKCollideReset();
        gQKCollideTransform.slabDepth = [](uint32_t) { return 1000.0f; };
        gQKCollideSmallestFraction = -1000000.0f;
        model.Ground(250, 100, 4000.0f, -500000.0f, -200000.0f);  // 50,000 triangles
        model.BuildGrid(16000.0f);
        RigidBody *b = body.get();
        b->pointCount = QKDYNAMICS_MAX_POINTS;
        b->maskA = b->maskB = 0xff;
        b->current = &b->poses[0];
        b->next = &b->poses[1];
        b->current->points = from;
        b->next->points = to;
        for (BodyPoint &p : b->points) p.mask = 0xff;
    }
    ~Ground()
    {
        gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
        gQKCollideSmallestFraction = 0.0f;
        QKCollideCacheInit();
    }

    // A car-sized body at (x, z) dropping through the ground within the step.
    void Place(float x, float z)
    {
        for (uint32_t k = 0; k < QKDYNAMICS_MAX_POINTS; k++) {
            float px = x + float(k % 3) * 9000.0f - 9000.0f, pz = z + float(k / 3) * 4000.0f - 10000.0f;
            from[k] = {px, 250.0f + float(k % 4) * 40.0f, pz, 1.0f};
            to[k] = {px + 300.0f, -40.0f + float(k % 2) * 20.0f, pz + 150.0f, 1.0f};
        }
        for (BodyContact &c : body->contacts) {
            c.fraction = QKCOLLIDE_NO_FRACTION;
            c.flags = 0;
        }
    }
    QKIBox SweptBox() const { return CollideTestModel::PathsBox(from, to, QKDYNAMICS_MAX_POINTS); }
};

void BM_BodySweepCollected(benchmark::State &state)
{
    Ground g;
    uint32_t i = 0, active = 0;
    for (auto _ : state) {
        // Along the ground, so the cache keeps recycling records.
        g.Place(float(i % 200) * 4500.0f - 450000.0f, float((i / 200) % 30) * 11000.0f - 160000.0f);
        QKIBox box = g.SweptBox();
        uint32_t n = g.model.NodeList(&box, g.words.data(), QKCOLLIDE_SCRATCH_WORDS);
        active += QKCollideBody(g.body.get(), g.words.data(), n);
        i++;
    }
    benchmark::DoNotOptimize(active);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BodySweepCollected);

void BM_BodySweepListGiven(benchmark::State &state)
{
    Ground g;
    g.Place(1000.0f, 2000.0f);
    QKIBox box = g.SweptBox();
    uint32_t n = g.model.NodeList(&box, g.words.data(), QKCOLLIDE_SCRATCH_WORDS);
    state.counters["candidates"] = double(n - 1);
    uint32_t active = 0;
    for (auto _ : state) {
        g.Place(1000.0f, 2000.0f);
        active += QKCollideBody(g.body.get(), g.words.data(), n);
    }
    benchmark::DoNotOptimize(active);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BodySweepListGiven);

}  // namespace

BENCHMARK_MAIN();
