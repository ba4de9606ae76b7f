// A model kind of bare triangles with the mesh tree's collision slots, for
// the collision tests and benchmarks: slot 22 makes a triangle's cache record
// on demand (touching it when it is still cached), slot 23 forgets it and
// records the call, slots 24 and 25 give its corners and texture coordinates,
// slot 20 collects by box through an optional grid over x and z.
#pragma once

#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct CollideTestModel {
    Model model{};  // first: the slots are handed this
    std::vector<QKVector> corners;  // three per triangle
    std::vector<float> uv;          // two per corner
    std::vector<CollisionCacheRecord *> cached;
    std::vector<uint32_t> released;  // the ids slot 23 was called with
    uint8_t surface = 7;
    uint8_t library = 0;

    // The grid: cells of cellSize over x and z, each listing its triangles.
    float cellSize = 0.0f;
    float gridX = 0.0f, gridZ = 0.0f;
    int32_t cellsX = 0, cellsZ = 0;
    std::vector<std::vector<uint32_t>> cells;
    std::vector<uint32_t> seen;  // query stamp per triangle
    uint32_t stamp = 0;

    CollideTestModel() { model.type = &Type()->base; }
    CollideTestModel(const CollideTestModel &) = delete;
    CollideTestModel &operator=(const CollideTestModel &) = delete;

    static CollideTestModel *Of(Model *m) { return reinterpret_cast<CollideTestModel *>(m); }

    uint32_t Add(const QKVector &a, const QKVector &b, const QKVector &c)
    {
        corners.insert(corners.end(), {a, b, c});
        uv.insert(uv.end(), {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f});
        cached.push_back(nullptr);
        return uint32_t(cached.size() - 1);
    }
    uint32_t Count() const { return uint32_t(cached.size()); }

    CollisionCacheRecord *Polygon(uint32_t id)
    {
        if (CollisionCacheRecord *r = cached[id]) {
            QKCollideCacheTouch(r);
            return r;
        }
        const QKVector *v[3] = {&corners[3 * id], &corners[3 * id + 1], &corners[3 * id + 2]};
        CollisionCacheRecord *r = QKCollideCacheTake();
        QKCollideCacheFill(r, 3, v, nullptr, 0.0f);
        r->owner = &model;
        r->ownerIndex = id;
        r->surface = surface;
        r->library = library;
        cached[id] = r;
        return r;
    }

    // A ground of nx by nz squares of edge `edge` from (x0, z0), two
    // triangles each facing up, the height a gentle deterministic swell.
    void Ground(int32_t nx, int32_t nz, float edge, float x0, float z0)
    {
        auto height = [](int32_t i, int32_t k) { return float((i * 7 + k * 13) % 17) * 10.0f; };
        for (int32_t i = 0; i < nx; i++)
            for (int32_t k = 0; k < nz; k++) {
                QKVector p00 = {x0 + float(i) * edge, height(i, k), z0 + float(k) * edge, 1.0f};
                QKVector p10 = {p00.x + edge, height(i + 1, k), p00.z, 1.0f};
                QKVector p01 = {p00.x, height(i, k + 1), p00.z + edge, 1.0f};
                QKVector p11 = {p00.x + edge, height(i + 1, k + 1), p00.z + edge, 1.0f};
                Add(p00, p10, p01);
                Add(p10, p11, p01);
            }
    }

    void BuildGrid(float size)
    {
        float loX = corners[0].x, hiX = loX, loZ = corners[0].z, hiZ = loZ;
        for (const QKVector &c : corners) {
            loX = std::min(loX, c.x), hiX = std::max(hiX, c.x);
            loZ = std::min(loZ, c.z), hiZ = std::max(hiZ, c.z);
        }
        cellSize = size;
        gridX = loX - QKCOLLIDE_INFLATION;
        gridZ = loZ - QKCOLLIDE_INFLATION;
        cellsX = int32_t((hiX + QKCOLLIDE_INFLATION - gridX) / size) + 1;
        cellsZ = int32_t((hiZ + QKCOLLIDE_INFLATION - gridZ) / size) + 1;
        cells.assign(size_t(cellsX) * size_t(cellsZ), {});
        seen.assign(Count(), 0);
        for (uint32_t id = 0; id < Count(); id++) {
            float x0 = corners[3 * id].x, x1 = x0, z0 = corners[3 * id].z, z1 = z0;
            for (uint32_t j = 1; j < 3; j++) {
                x0 = std::min(x0, corners[3 * id + j].x), x1 = std::max(x1, corners[3 * id + j].x);
                z0 = std::min(z0, corners[3 * id + j].z), z1 = std::max(z1, corners[3 * id + j].z);
            }
            int32_t i0, i1, k0, k1;
            // The record's box reaches past the corners by the inflation and
            // at most the slab depth the game installs.
            const float margin = QKCOLLIDE_INFLATION + 1000.0f;
            CellRange(x0 - margin, x1 + margin, gridX, cellsX, &i0, &i1);
            CellRange(z0 - margin, z1 + margin, gridZ, cellsZ, &k0, &k1);
            for (int32_t i = i0; i <= i1; i++)
                for (int32_t k = k0; k <= k1; k++) cells[size_t(i) * size_t(cellsZ) + size_t(k)].push_back(id);
        }
    }

    // Slot 20: records whose box strictly overlaps the query box.
    uint32_t CollectBox(const QKIBox *box, CollisionCacheRecord **out, uint32_t capacity)
    {
        uint32_t n = 0;
        auto consider = [&](uint32_t id) {
            if (n >= capacity) return;
            CollisionCacheRecord *r = Polygon(id);
            if (QKIBoxOverlap(box, &r->box)) out[n++] = r;
        };
        if (cells.empty()) {
            for (uint32_t id = 0; id < Count(); id++) consider(id);
            return n;
        }
        stamp++;
        int32_t i0, i1, k0, k1;
        CellRange(float(box->min.x), float(box->max.x), gridX, cellsX, &i0, &i1);
        CellRange(float(box->min.z), float(box->max.z), gridZ, cellsZ, &k0, &k1);
        for (int32_t i = i0; i <= i1; i++)
            for (int32_t k = k0; k <= k1; k++)
                for (uint32_t id : cells[size_t(i) * size_t(cellsZ) + size_t(k)]) {
                    if (seen[id] == stamp) continue;
                    seen[id] = stamp;
                    consider(id);
                }
        return n;
    }

    // A node list for the box: a world node, then its polygons.
    uint32_t NodeList(const QKIBox *box, uint32_t *words, uint32_t capacity)
    {
        if (capacity == 0) return 0;
        std::vector<CollisionCacheRecord *> records(capacity - 1);
        uint32_t n = CollectBox(box, records.data(), capacity - 1);
        words[0] = QKCOLLIDE_TAG_WORLD;
        for (uint32_t i = 0; i < n; i++) words[1 + i] = QKCollidePolygonWord(records[i]);
        return n + 1;
    }

    // The integer box of n points' paths (truncated ends), as a body's swept box.
    static QKIBox PathsBox(const QKVector *from, const QKVector *to, uint32_t n)
    {
        QKIBox box;
        QKIBoxClear(&box);
        for (uint32_t k = 0; k < n; k++) {
            QKIVector p = {int32_t(from[k].x), int32_t(from[k].y), int32_t(from[k].z), 0};
            QKIVector q = {int32_t(to[k].x), int32_t(to[k].y), int32_t(to[k].z), 0};
            QKIBoxAddPoint(&box, &p);
            QKIBoxAddPoint(&box, &q);
        }
        return box;
    }

    static CollisionModelType *Type()
    {
        static CollisionModelType type = [] {
            CollisionModelType t{};
            t.collectBox = [](Model *m, const QKIBox *box, uint32_t, CollisionCacheRecord **out, uint32_t capacity) {
                return Of(m)->CollectBox(box, out, capacity);
            };
            t.polygon = [](Model *m, uint32_t id) { return Of(m)->Polygon(id); };
            t.releasePolygon = [](Model *m, uint32_t id) {
                Of(m)->cached[id] = nullptr;
                Of(m)->released.push_back(id);
            };
            t.cornerPositions = [](Model *m, uint32_t id, const QKVector *out[3]) {
                for (uint32_t j = 0; j < 3; j++) out[j] = &Of(m)->corners[3 * id + j];
            };
            t.cornerTexCoords = [](Model *m, uint32_t id, const float *out[3]) {
                for (uint32_t j = 0; j < 3; j++) out[j] = &Of(m)->uv[2 * (3 * id + j)];
            };
            return t;
        }();
        return &type;
    }

private:
    void CellRange(float lo, float hi, float origin, int32_t count, int32_t *first, int32_t *last) const
    {
        *first = std::clamp(int32_t(std::floor((lo - origin) / cellSize)), 0, count - 1);
        *last = std::clamp(int32_t(std::floor((hi - origin) / cellSize)), 0, count - 1);
    }
};
