// Cost of moving bodies between contacts: one collision-free step (pending
// impulses, integration, world points, pose exchange) for a full pool of 128
// bodies of 18 points, and the checksum a replay compares every step.
#include "engine/QKDynamics.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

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
            QKDynamicsAddMarker(b, &push, 0, &b->current->points[3]);
            QKDynamicsReorthonormalise(b);
        }
        scene.object->due += 20;
        QKDynamicsStepSimple(scene.object);
        benchmark::ClobberMemory();
    }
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

}  // namespace

BENCHMARK_MAIN();
