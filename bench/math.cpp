// Throughput of the hot geometry calls: matrix products (one per frame node
// per change), point transforms (software vertex paths, collision) and
// quaternion slerp (blended orientations). Each runs over a small array so the
// loop is not one repeated value the compiler can fold away.
#include "engine/QKMath.h"
#include "engine/QKQuaternion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

// Times three maths calls in loops of one shape: inputs are built before timing starts, each
// iteration makes one pass over 1024 elements, and the results go to a separate array so the
// inputs stay unchanged. Fixed seeds repeat the same inputs from run to run. Items are counted per
// call, so the reported rate does not depend on the array length.
static const int kCount = 1024;

static std::vector<QKMatrix> RandomMatrices(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> a(-3.14159265f, 3.14159265f), p(-100000.0f, 100000.0f);
    std::vector<QKMatrix> out(kCount);
    for (QKMatrix &m : out) {
        QKMatrixIdentity(&m);
        QKMatrixRotateX(&m, a(rng));
        QKMatrixRotateZ(&m, a(rng));
        // The translation is written straight into row 3 after the rotations, so they do not turn
        // it.
        m.m[3][0] = p(rng);
        m.m[3][1] = p(rng);
        m.m[3][2] = p(rng);
    }
    return out;
}

static void BM_MatrixMultiply(benchmark::State &state)
{
    std::vector<QKMatrix> a = RandomMatrices(1), b = RandomMatrices(2), out(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; i++) QKMatrixMultiply(&a[i], &b[i], &out[i]);
        // Exposing the output pointer and then clobbering memory forces the stores to happen;
        // without the pair the compiler could drop the work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}
BENCHMARK(BM_MatrixMultiply);

static void BM_TransformPoint(benchmark::State &state)
{
    std::vector<QKMatrix> m = RandomMatrices(3);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> p(-1000.0f, 1000.0f);
    std::vector<QKVector> in(kCount), out(kCount);
    for (QKVector &v : in) v = QKVector{p(rng), p(rng), p(rng), 1.0f};
    for (auto _ : state) {
        // One matrix serves the whole pass, and only the points vary.
        const QKMatrix *mat = &m[0];
        for (int i = 0; i < kCount; i++) QKMatrixTransformPointTo(mat, &in[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}
BENCHMARK(BM_TransformPoint);

static void BM_QuaternionSlerp(benchmark::State &state)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> n;
    std::vector<QKQuaternion> a(kCount), b(kCount), out(kCount);
    for (int i = 0; i < kCount; i++) {
        for (QKQuaternion *q : {&a[i], &b[i]}) {
            *q = QKQuaternion{n(rng), n(rng), n(rng), n(rng)};
            // Scaled to unit length, as slerp works on rotations. Four normal draws divided by
            // their length favour no direction.
            float len = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
            *q = QKQuaternion{q->x / len, q->y / len, q->z / len, q->w / len};
        }
    }
    float t = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kCount; i++) QKQuaternionSlerp(&a[i], &b[i], &out[i], t);
        // Runs through 0, 0.125 and so on up to 1, then starts again, so both ends are covered. An
        // eighth is exact in binary, so the sum reaches 1.0 exactly and nine values repeat.
        t = t < 1.0f ? t + 0.125f : 0.0f;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}
BENCHMARK(BM_QuaternionSlerp);

BENCHMARK_MAIN();
