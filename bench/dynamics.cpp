// Cost of moving bodies between contacts: one collision-free step (pending
// impulses, integration, world points, pose exchange) for a full pool of 128
// bodies of 18 points, and the checksum a replay compares every step; and the
// whole step (grouping, collection, sweeps, contact impulses, rest and
// separation) of 40 bodies of 18 points resting and sliding on a ground of
// 20,000 triangles, against the step's budget of 20 ms.
#include "engine/QKCollide.h"
#include "engine/QKDynamics.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"

#include "tests/engine/CollideTestModel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Fixture for the benchmarks below. The constructor brings up memory, then the object system, then
// a zeroed and selected world, and only then the dynamics and their object, since each stage
// builds on the one before. It leaves the body pool full, with every body at its maximum point
// count.
struct Scene {
    QKWorld world;
    QKGameObject *object;
    std::vector<RigidBody *> bodies;

    Scene()
    {
        QKMemoryInit(64, 0, 0);
        QKGameObjectInit();
        QKGameObjectInitHandlers();
        std::memset(&world, 0, sizeof(world));
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        QKDynamicsInit(QKDYNAMICS_MAX_BODIES);
        object = QKGameObjectCreate(&gQKDynamicsClass, 0);
        for (uint32_t j = 0; j < QKDYNAMICS_MAX_BODIES; j++) {
            RigidBody *b = QKDynamicsCreateBody(object);
            for (uint32_t k = 0; k < QKDYNAMICS_MAX_POINTS; k++) {
                // Three columns in x, two layers in y and nine rows in z: k = 17 gives (400, 300,
                // 1000).
                QKVector p = {float(k % 3) * 400.0f - 400.0f, float(k / 9) * 300.0f, float(k % 9) * 250.0f - 1000.0f,
                              1.0f};
                QKDynamicsAddPoint(b, &p, 1.0f, nullptr);
            }
            QKDynamicsComputeInertia(b);
            b->velocity = {0.5f * float(j), 1.0f, -2.0f, 0.0f};
            b->angularVelocity = {0.001f, 0.002f * float(j % 5), -0.003f, 0.0f};
            bodies.push_back(b);
        }
    }
    ~Scene()
    {
        // Torn down in reverse of the constructor, dynamics before the memory system.
        QKDynamicsShutdown();
        QKMemoryShutdown();
    }
};

void BM_StepFullPool(benchmark::State &state)
{
    Scene scene;
    QKVector push = {0.5f, -39.24f, 0.25f, 0.0f};
    for (auto _ : state) {
        for (RigidBody *b : scene.bodies) {
            // The point is looked up through current each time, because the step exchanges the two
            // poses and a pointer kept from an earlier pass would name the other one.
            QKDynamicsAddMarker(b, &push, 0, &b->current->points[3]);
            QKDynamicsReorthonormalise(b);
        }
        // No world loop runs the object here, so its due time is moved on by hand, 20 ms per step.
        scene.object->due += 20;
        QKDynamicsStepSimple(scene.object);
        benchmark::ClobberMemory();
    }
    // Counts bodies, not steps, so the reported rate is bodies per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * QKDYNAMICS_MAX_BODIES);
}
BENCHMARK(BM_StepFullPool);

void BM_ChecksumFullPool(benchmark::State &state)
{
    Scene scene;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (RigidBody *b : scene.bodies) sum += QKDynamicsChecksum(b);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * QKDYNAMICS_MAX_BODIES);
}
BENCHMARK(BM_ChecksumFullPool);

// CollectGround gets no context argument, so it finds the model through this pointer. It refers to
// a local of BM_StepFortyBodiesOnGround, which must replace the hook before returning.
CollideTestModel *sGround;
uint32_t CollectGround(const QKIBox *box, uint32_t, uint32_t *buffer, uint32_t capacity)
{
    return sGround->NodeList(box, buffer, capacity);
}
// The answer goes out through the two globals; the material number is ignored, so one function
// serves both hooks.
void GroundMaterial(int32_t)
{
    gQKDynamicsFriction = 0.9f;
    gQKDynamicsRestitution = 0.1f;
}

void BM_StepFortyBodiesOnGround(benchmark::State &state)
{
    Scene scene;
    // Scene has filled the pool, so its bodies must go before the forty can be created.
    for (RigidBody *b : scene.bodies) QKDynamicsDestroyBody(b);
    scene.bodies.clear();
    CollideTestModel ground;
    sGround = &ground;
    ground.Ground(100, 100, 1000.0f, -50000.0f, -50000.0f);  // 20,000 triangles
    ground.BuildGrid(4000.0f);
    QKCollideCollectBoxHook = CollectGround;
    QKDynamicsDefaultMaterialHook = GroundMaterial;
    QKDynamicsMaterialHook = GroundMaterial;
    gQKCollideTransform.slabDepth = [](uint32_t) { return 1000.0f; };
    for (uint32_t j = 0; j < 40; j++) {
        RigidBody *b = QKDynamicsCreateBody(scene.object);
        for (uint32_t k = 0; k < QKDYNAMICS_MAX_POINTS; k++) {
            QKVector p = {float(k % 3) * 900.0f - 900.0f, float(k % 2) * 300.0f - 150.0f,
                          float(k / 3) * 800.0f - 2000.0f, 1.0f};
            QKDynamicsAddPoint(b, &p, 1.0f, nullptr);
        }
        // Mass and inverse mass are set as a pair, 8 and 0.125, after the points and before the
        // inertia is computed.
        b->mass = 8.0f;
        b->inverseMass = 1.0f / b->mass;
        QKDynamicsComputeInertia(b);
        // Pairs of bodies side by side, so that some groups hold two.
        QKVector at = {float(j % 8) * 9000.0f - 36000.0f + float(j % 2) * -5500.0f, 600.0f,
                       float(j / 8) * 12000.0f - 24000.0f, 1.0f};
        // Bodies 0 and 1 land at x = -36000 and -32500, 3500 apart with points reaching 900 to
        // each side; body 2 is at -18000, well clear of them.
        QKDynamicsSetPosition(b, &at);
        b->velocity = {float(j % 5) * 4.0f - 8.0f, 0.0f, float(j % 3) * 6.0f - 6.0f, 0.0f};
        b->owner = 0xffff0000u | j;  // never sleeps: every step does the full work
        scene.bodies.push_back(b);
    }
    gQKCurrentTime = 1000;
    auto step = [&] {
        for (RigidBody *b : scene.bodies) {
            // Weight is added anew before every update, scaled by the body's mass.
            QKVector g = {0.0f, gQKDynamicsGravity.y * b->mass, 0.0f, 0.0f};
            QKDynamicsAddMarker(b, &g, 1, nullptr);
        }
        gQKCurrentTime += 20;
        QKDynamicsUpdate(scene.object);
    };
    // 50 steps are 1000 ms of simulated time, outside the measurement.
    for (int i = 0; i < 50; i++) step();  // land first
    uint32_t contacts = 0;
    for (auto _ : state) {
        step();
        // Up to 40 x 18 = 720 contact flags are read per pass, inside the timed loop.
        for (RigidBody *b : scene.bodies)
            for (uint32_t k = 0; k < b->pointCount; k++) contacts += b->contacts[k].flags & QKCONTACT_ACTIVE;
    }
    state.counters["contacts per step"] = double(contacts) / double(state.iterations());
    // The inverted rate is elapsed time divided by iterations x 0.02 s, the share of the budget
    // used: a 500 microsecond step shows 0.025.
    state.counters["step / 20 ms"] =
        benchmark::Counter(double(state.iterations()) * 0.02, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The hooks are replaced while the ground still exists, as it is destroyed before scene.
    QKCollideCollectBoxHook = [](const QKIBox *, uint32_t, uint32_t *, uint32_t) -> uint32_t { return 0; };
    QKDynamicsDefaultMaterialHook = [](int32_t) {};
    QKDynamicsMaterialHook = [](int32_t) {};
    gQKCollideTransform.slabDepth = QKCollideDefaultSlabDepth;
    for (RigidBody *b : scene.bodies) QKDynamicsDestroyBody(b);
    scene.bodies.clear();
    QKCollideCacheInit();
}
BENCHMARK(BM_StepFortyBodiesOnGround)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
