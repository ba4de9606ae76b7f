// The road of "Tracks\Texas" for headless car runs: the demo oval's "N"
// part (road, pit lane, grass and walls with their collision polygons)
// prepared as a mesh-tree model without a device, and gather hooks that
// hand its polygons to the rigid-body step and to sweeps, standing in for
// the "Near" scenery object and the dynamic-object gatherers.
#pragma once

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKMemory.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarPlace.h"
#include "game/cars/DynamicObjects.h"
#include "tools/datagen/DemoOval.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TexasRoad {
    Model model{};
    bool loaded = false;
    decltype(QKCollideCollectBoxHook) savedBox = nullptr;
    decltype(QKCollideCollectHook) savedSegment = nullptr;

    static TexasRoad *&Current()
    {
        static TexasRoad *current = nullptr;
        return current;
    }

#ifdef QK_TEST_DATA_DIR
    // The demo oval's "N" part as the build wrote it into the tests' data.
    bool LoadDemo()
    {
        std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Tracks/Texas/m1/0_N.mtm", std::ios::binary);
        return Load(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
#endif
    // The part's file image; false when it does not prepare.
    bool Load(const std::vector<uint8_t> &image)
    {
        QKOctreeInit();
        QKCollideCacheInit();
        QKMeshTreeInstallDevice();
        if (image.empty()) return false;
        const QKMemoryHandle h = QKMemoryAlloc(uint32_t(image.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), image.data(), image.size());
        model.type = &QKMeshTreeType.base;
        model.handle = h;
        model.data = QKMemoryGetPointer(h);
        model.fileOffset = -1;
        model.flags = QK_MODEL_READY;
        QKMeshTreeType.base.prepare(&model);
        loaded = QKMeshTreeUsable(&model);
        Current() = this;
        savedBox = QKCollideCollectBoxHook;
        savedSegment = QKCollideCollectHook;
        QKCollideCollectBoxHook = GatherBox;
        QKCollideCollectHook = GatherSegment;
        return loaded;
    }
    void Unload()
    {
        if (Current() != this) return;
        QKCollideCollectBoxHook = savedBox;
        QKCollideCollectHook = savedSegment;
        // The part's records are released through it (each item forgets its
        // record) before the cache starts over: an item of a part loaded
        // later at the same address would find a record refilled since.
        QKCollideCacheRelease(&model);
        QKCollideCacheInit();
        QKMeshTreeType.base.release(&model);
        QKMemoryFree(model.handle);
        QKOctreeShutdown();
        Current() = nullptr;
        loaded = false;
    }

    // A world node and the part's polygons the box may touch. The box of a
    // body is widened, since a car's wheels probe the ground below it.
    static uint32_t GatherBox(const QKIBox *box, uint32_t, uint32_t *buffer, uint32_t capacity)
    {
        TexasRoad *road = Current();
        if (!road || !road->loaded || capacity < 2 || !(gQKCollideFlags & 1u)) return 0;
        const int32_t margin = 4000;
        const QKIBox wide = {{box->min.x - margin, box->min.y - margin, box->min.z - margin, 0},
                             {box->max.x + margin, box->max.y + margin, box->max.z + margin, 0}};
        return Write(QKMeshTreeType.collectBox(&road->model, &wide, 0, Records(), capacity - 1), buffer);
    }
    // The road for the track's polygons, the dynamic objects' own gather
    // for the other bodies.
    static uint32_t GatherRoadAndBodies(const QKIBox *box, uint32_t zero, uint32_t *buffer, uint32_t capacity)
    {
        uint32_t n = std::min(GatherBox(box, zero, buffer, capacity), capacity);
        const uint32_t flags = gQKCollideFlags;
        gQKCollideFlags &= ~1u;
        n += DynamicObjectsGatherBox(box, zero, buffer + n, capacity - n);
        gQKCollideFlags = flags;
        return n;
    }
    static uint32_t GatherSegment(const QKIVector *start, const QKIVector *end, uint32_t *buffer, uint32_t capacity)
    {
        TexasRoad *road = Current();
        if (!road || !road->loaded || capacity < 2) return 0;
        return Write(QKMeshTreeType.collectSegment(&road->model, start, end, Records(), capacity - 1), buffer);
    }

private:
    static CollisionCacheRecord **Records()
    {
        static CollisionCacheRecord *records[QKCOLLIDE_SCRATCH_WORDS];
        return records;
    }
    static uint32_t Write(uint32_t n, uint32_t *buffer)
    {
        if (n == 0) return 0;
        buffer[0] = QKCOLLIDE_TAG_WORLD;
        for (uint32_t i = 0; i < n; i++) buffer[1 + i] = QKCollidePolygonWord(Records()[i]);
        return n + 1;
    }
};

// The lap nodes' centres and the racing line's points, worked out once so
// the scripted driver costs little beside the cars it drives.
struct TexasLap {
    std::vector<DemoOvalVec> centres, line;
    static const TexasLap &Get()
    {
        static const TexasLap lap = [] {
            TexasLap l;
            const DemoOval &o = DemoOvalGet();
            for (int32_t n = 0; n < o.nodeCount; n++) {
                l.centres.push_back(o.Node(n).centre);
                l.line.push_back(o.LinePoint(0, n));
            }
            return l;
        }();
        return lap;
    }
};

// The lap node nearest a point, searched around the node last found.
inline int32_t TexasNearestNode(const QKVector &p, int32_t *node)
{
    const TexasLap &lap = TexasLap::Get();
    const int32_t count = int32_t(lap.centres.size());
    int32_t best = *node;
    double bestD = 1e300;
    for (int32_t k = -20; k <= 20; k++) {
        const int32_t n = ((*node + k) % count + count) % count;
        const DemoOvalVec &c = lap.centres[size_t(n)];
        const double d = (c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z);
        if (d < bestD) bestD = d, best = n;
    }
    return *node = best;
}

// A scripted driver: full throttle, the automatic gear (first out of
// neutral), steering at the racing line 30 m ahead of the pose given.
inline uint32_t TexasDriveFrom(const CarRecord *car, int32_t *node, const QKMatrix &m)
{
    const TexasLap &lap = TexasLap::Get();
    const int32_t count = int32_t(lap.line.size());
    const QKVector p = {m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
    const int32_t ahead = int32_t(300000.0 / DemoOvalGet().nodeSpacing) + 1;
    const DemoOvalVec &t = lap.line[size_t((TexasNearestNode(p, node) + ahead) % count)];
    const float dx = float(t.x) - p.x, dz = float(t.z) - p.z;
    const float across = dx * m.m[0][0] + dz * m.m[0][2], along = dx * m.m[2][0] + dz * m.m[2][2];
    ControlWord word = (31u << 10) | (uint32_t(std::max(CarControlAutoGear(car), 2)) << 20);
    CarControlPackSteer(&word, std::atan2(across, along) * 2.0f);
    return word;
}

// The scripted driver from the body's pose of its last step.
inline uint32_t TexasDrive(const CarRecord *car, int32_t *node)
{
    QKMatrix m = car->body->current->matrix;
    const QKVector &p = car->body->current->position;
    m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
    return TexasDriveFrom(car, node, m);
}

// The scripted driver from the body's pose carried on to `time` (ms): for a
// driver whose word is made before the step that leads up to it.
inline uint32_t TexasDriveAt(const CarRecord *car, int32_t *node, uint32_t time)
{
    QKMatrix m;
    QKDynamicsExtrapolate(car->body, &m, time);
    return TexasDriveFrom(car, node, m);
}

// Places a car at a distance along the lap on the racing line's side,
// facing along the lap, its wheel mounts on the road.
inline void TexasPlace(CarRecord *car, double distance, double lateral)
{
    const DemoOvalSample s = DemoOvalGet().Sample(distance);
    const DemoOvalVec at = DemoOval::At(s, lateral);
    const float fx = float(s.forward.x), fz = float(s.forward.z);
    QKMatrix &m = car->frame->local;
    QKMatrixIdentity(&m);
    m.m[0][0] = fz, m.m[0][2] = -fx;
    m.m[2][0] = fx, m.m[2][2] = fz;
    m.m[3][0] = float(at.x), m.m[3][1] = float(at.y) - car->wheelMount[0].y, m.m[3][2] = float(at.z);
    QKFrameInvalidate(car->frame);
    QKDynamicsSyncFromFrame(car->body);
}

// The same as the game places a car anywhere on the lap: stood on the banked
// road (its side axis along the surface, its wheel mounts on it) and placed
// through CarPlaceAt, which also forgets what the car last held (its wheels'
// ground points, their friction points, its velocity). Moved by its frame
// alone, a car away from where it was made kept the ground points its
// wheels found there: its first tick threw it over, and the AI sent the
// upturned car to the pit lane. Stood level, a car on the banking rocks
// onto its wheels.
inline void TexasPlaceBanked(CarRecord *car, double distance, double lateral)
{
    const DemoOvalSample s = DemoOvalGet().Sample(distance);
    const DemoOvalVec at = DemoOval::At(s, lateral);
    const double fx = s.forward.x, fz = s.forward.z;
    const double k = s.lateral.x * fz - s.lateral.z * fx >= 0.0 ? 1.0 : -1.0;
    const double sx = k * s.lateral.x, sy = k * s.lateral.y, sz = k * s.lateral.z;
    // up = forward x side, forward level along the lap.
    const double ux = -fz * sy, uy = fz * sx - fx * sz, uz = fx * sy;
    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[0][0] = float(sx), m.m[0][1] = float(sy), m.m[0][2] = float(sz);
    m.m[1][0] = float(ux), m.m[1][1] = float(uy), m.m[1][2] = float(uz);
    m.m[2][0] = float(fx), m.m[2][1] = 0.0f, m.m[2][2] = float(fz);
    const double lift = -double(car->wheelMount[0].y);
    m.m[3][0] = float(at.x + ux * lift), m.m[3][1] = float(at.y + uy * lift), m.m[3][2] = float(at.z + uz * lift);
    CarPlaceAt(car, &m, 0);
}
