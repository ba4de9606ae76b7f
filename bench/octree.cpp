// Frustum queries over a packed octree of 50,000 triangles (a 250 x 400 m
// ground of 2 m quads, the size of a track's scenery group) against testing
// every triangle's bound with the view-volume rules. Both run the same 64
// cameras in turn: 1.5 m above the ground, looking along it in different
// directions, 70 degrees high at 640 x 480, far plane at 100 m. Each reports
// queries per second; the octree's answer is broad-phase (whole leaves), the
// bound test's exact per triangle.
#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKMemory.h"
#include "platform/crt/crt_rand.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

const int kQuadsX = 125, kQuadsZ = 200;  // 50,000 triangles
const float kQuad = 20000.0f;            // 2 m in 0.1 mm
const int kCameras = 64;

struct Scene {
    std::vector<QKVector> corners;  // three per triangle
    std::vector<Bound> bounds;
    std::vector<ClipPlaneSet> views;
    QKMemoryHandle packed = QK_MEMORY_NONE;
    uint32_t triangles = 0;
};

float Height(int x, int z) { return 3000.0f * sinf(float(x) * 0.1f) * cosf(float(z) * 0.07f); }

// The camera's planes carried into the world: a view-space plane n, d
// becomes n' = n.x r + n.y u + n.z f with d' = d + n' . eye.
ClipPlaneSet WorldPlanes(const QKVector &eye, float yaw)
{
    const float D = 342.75551f, hw = 320.0f, hh = 240.0f, far = 1000000.0f;
    const QKVector r = {cosf(yaw), 0, -sinf(yaw), 0}, u = {0, 1, 0, 0}, f = {sinf(yaw), 0, cosf(yaw), 0};
    QKVector view[6] = {{0, 0, 1, 0}, {-D, 0, hw, 0}, {D, 0, hw, 0}, {0, -D, hh, 0}, {0, D, hh, 0}, {0, 0, -1, -far}};
    ClipPlaneSet set{};
    set.count = 6;
    for (int i = 0; i < 6; i++) {
        QKVector n = view[i];
        const float d = n.w;
        n.w = 0;
        QKVectorNormalise(&n);
        const QKVector w = {n.x * r.x + n.y * u.x + n.z * f.x, n.x * r.y + n.y * u.y + n.z * f.y,
                            n.x * r.z + n.y * u.z + n.z * f.z, 0};
        set.planes[i] = QKClipPlane{w.x, w.y, w.z, d + w.x * eye.x + w.y * eye.y + w.z * eye.z, 0, 0, 0, 0};
    }
    return set;
}

Scene &TheScene()
{
    static Scene scene;
    if (scene.triangles) return scene;
    QKMemoryInit(256, 0, 0);
    QKOctreeInit();
    for (int z = 0; z < kQuadsZ; z++)
        for (int x = 0; x < kQuadsX; x++) {
            const QKVector a = {x * kQuad, Height(x, z), z * kQuad, 1}, b = {(x + 1) * kQuad, Height(x + 1, z), z * kQuad, 1},
                           c = {x * kQuad, Height(x, z + 1), (z + 1) * kQuad, 1},
                           d = {(x + 1) * kQuad, Height(x + 1, z + 1), (z + 1) * kQuad, 1};
            const QKVector tris[2][3] = {{a, b, c}, {b, d, c}};
            for (const auto &t : tris) {
                for (const QKVector &p : t) scene.corners.push_back(p);
                Bound bound;
                QKBoundFromPoints(&bound, t, 3, QK_BOUND_SPHERE | QK_BOUND_BOX);
                scene.bounds.push_back(bound);
            }
        }
    scene.triangles = uint32_t(scene.bounds.size());

    const QKVector points[2] = {{0, -3000, 0, 1}, {kQuadsX * kQuad, 3000, kQuadsZ * kQuad, 1}};
    Bound all;
    QKBoundFromPoints(&all, points, 2, QK_BOUND_SPHERE | QK_BOUND_BOX);
    OctreeIndex *tree = QKOctreeCreate(&all, 0);
    for (uint32_t i = 0; i < scene.triangles; i++)
        QKOctreeInsertTriangle(tree, i, &scene.corners[3 * i], &scene.corners[3 * i + 1], &scene.corners[3 * i + 2]);
    scene.packed = QKOctreePack(tree);
    QKOctreeFree(tree);

    CrtSrand(151);
    for (int k = 0; k < kCameras; k++) {
        const QKVector eye = {float(CrtRand()) / CRT_RAND_MAX * kQuadsX * kQuad, 15000.0f,
                              float(CrtRand()) / CRT_RAND_MAX * kQuadsZ * kQuad, 1};
        scene.views.push_back(WorldPlanes(eye, float(k) * 0.7853982f + 0.3f));
    }
    return scene;
}

void BM_FrustumPackedOctree(benchmark::State &state)
{
    Scene &scene = TheScene();
    const void *packed = QKMemoryGetPointer(scene.packed);
    std::vector<uint16_t> out(scene.triangles);
    uint64_t found = 0, queries = 0;
    for (auto _ : state) {
        const ClipPlaneSet &view = scene.views[queries++ % kCameras];
        uint32_t n = QKOctreePackedQueryFrustum(packed, &view, out.data(), uint32_t(out.size()));
        benchmark::DoNotOptimize(out.data());
        found += n;
    }
    state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles/query"] = double(found) / double(queries ? queries : 1);
}
BENCHMARK(BM_FrustumPackedOctree);

void BM_FrustumEveryTriangleBound(benchmark::State &state)
{
    Scene &scene = TheScene();
    uint64_t found = 0, queries = 0;
    for (auto _ : state) {
        const ClipPlaneSet &view = scene.views[queries++ % kCameras];
        uint32_t n = 0;
        uint16_t mask;
        for (const Bound &b : scene.bounds) n += QKBoundInPlaneSet(&b, nullptr, &view, &mask) != 0;
        benchmark::DoNotOptimize(n);
        found += n;
    }
    state.counters["queries/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles/query"] = double(found) / double(queries ? queries : 1);
}
BENCHMARK(BM_FrustumEveryTriangleBound);

}  // namespace

BENCHMARK_MAIN();
