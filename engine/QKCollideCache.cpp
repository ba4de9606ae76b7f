#include "engine/QKCollideCache.h"

#include "engine/QKCollide.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

CollisionCacheRecord gQKCollideCache[QKCOLLIDE_CACHE_RECORDS];
uint32_t gQKCollideCacheVersion[QKCOLLIDE_CACHE_RECORDS];
uint32_t gQKCollideAlphaTest = 0;

// The main list is kept as a use stamp per record: the most recently used
// record has the highest stamp, the least recently used the lowest. A touch
// is one store; the records to recycle next are found by a scan that sorts
// out the 64 lowest stamps at a time. Records taken out of recycling are in
// the second list (the most recently taken first).
static int64_t sStamp[QKCOLLIDE_CACHE_RECORDS];
static bool sInMain[QKCOLLIDE_CACHE_RECORDS];
static int64_t sClock;  // the last stamp a touch gave
static int64_t sLow;    // the last stamp a record put behind all others got
static std::vector<uint32_t> sFixed;

// The next records to recycle, least recently used first, with their stamps
// when queued. Only records put behind all others get a stamp below the
// queued ones, and that empties the queue: an entry whose record is still in
// the main list with the same stamp is then the least recently used record.
static constexpr uint32_t kQueue = 64;
static uint32_t sQueue[kQueue];
static int64_t sQueueStamp[kQueue];
static uint32_t sQueueAt, sQueueCount;

static uint32_t IndexOf(const CollisionCacheRecord *r) { return uint32_t(r - gQKCollideCache); }

static void PushTail(uint32_t i)
{
    sStamp[i] = --sLow;
    sInMain[i] = true;
    sQueueCount = 0;
}

static void FillQueue()
{
    std::vector<std::pair<int64_t, uint32_t>> all;
    all.reserve(QKCOLLIDE_CACHE_RECORDS);
    for (uint32_t i = 0; i < QKCOLLIDE_CACHE_RECORDS; i++)
        if (sInMain[i]) all.push_back({sStamp[i], i});
    const size_t n = std::min<size_t>(kQueue, all.size());
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(n), all.end());
    for (size_t k = 0; k < n; k++) sQueueStamp[k] = all[k].first, sQueue[k] = all[k].second;
    sQueueAt = 0;
    sQueueCount = uint32_t(n);
}

// The least recently used record of the main list, none when it is empty.
static CollisionCacheRecord *LeastRecent()
{
    for (bool filled = false;;) {
        for (; sQueueAt < sQueueCount; sQueueAt++) {
            const uint32_t i = sQueue[sQueueAt];
            if (sInMain[i] && sStamp[i] == sQueueStamp[sQueueAt]) return &gQKCollideCache[i];
        }
        if (filled) return nullptr;
        FillQueue();
        filled = true;
    }
}

void QKCollideCacheChanged(const CollisionCacheRecord *record)
{
    // A record outside the cache (one a caller fills for itself) has none.
    if (record >= gQKCollideCache && record < gQKCollideCache + QKCOLLIDE_CACHE_RECORDS)
        gQKCollideCacheVersion[IndexOf(record)]++;
}

static void ReleaseOwner(CollisionCacheRecord *r)
{
    QKCollideCacheChanged(r);
    const CollisionModelType *type = reinterpret_cast<const CollisionModelType *>(r->owner->type);
    if (type && type->releasePolygon) type->releasePolygon(r->owner, r->ownerIndex);
    r->owner = nullptr;
}

void QKCollideCacheInit()
{
    sClock = sLow = 0;
    sFixed.clear();
    for (uint32_t i = 0; i < QKCOLLIDE_CACHE_RECORDS; i++) {
        gQKCollideCache[i].owner = nullptr;
        gQKCollideCache[i].flags = 0;
        gQKCollideCacheVersion[i]++;
        PushTail(i);
    }
}

void QKCollideCacheTouch(CollisionCacheRecord *record) { sStamp[IndexOf(record)] = ++sClock; }

CollisionCacheRecord *QKCollideCacheTake()
{
    CollisionCacheRecord *r = LeastRecent();
    if (r->owner) ReleaseOwner(r);
    QKCollideCacheChanged(r);
    QKCollideCacheTouch(r);
    return r;
}

CollisionCacheRecord *QKCollideCacheTakeFixed()
{
    CollisionCacheRecord *r = LeastRecent();
    if (r->owner) ReleaseOwner(r);
    QKCollideCacheChanged(r);
    sInMain[IndexOf(r)] = false;
    sFixed.insert(sFixed.begin(), IndexOf(r));
    return r;
}

void QKCollideCacheReleaseFrom(CollisionCacheRecord *first, Model *model)
{
    if (!first || !sInMain[IndexOf(first)]) return;
    // From first toward the least recently used end, the model's records in
    // turn go behind all others, owned by no one.
    const int64_t from = sStamp[IndexOf(first)];
    std::vector<std::pair<int64_t, uint32_t>> owned;
    for (uint32_t i = 0; i < QKCOLLIDE_CACHE_RECORDS; i++)
        if (sInMain[i] && sStamp[i] <= from && gQKCollideCache[i].owner == model) owned.push_back({sStamp[i], i});
    std::sort(owned.begin(), owned.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &o : owned) {
        CollisionCacheRecord *r = &gQKCollideCache[o.second];
        if (r->owner != model) continue;
        ReleaseOwner(r);
        PushTail(o.second);
    }
}

void QKCollideCacheRelease(Model *model)
{
    if (!model) return;
    QKCollideCacheReleaseFrom(QKCollideCacheHead(), model);
    for (size_t k = 0; k < sFixed.size();) {
        const uint32_t i = sFixed[k];
        if (gQKCollideCache[i].owner != model) {
            k++;
            continue;
        }
        ReleaseOwner(&gQKCollideCache[i]);
        sFixed.erase(sFixed.begin() + std::ptrdiff_t(k));
        PushTail(i);
    }
}

CollisionCacheRecord *QKCollideCacheHead()
{
    CollisionCacheRecord *head = nullptr;
    for (uint32_t i = 0; i < QKCOLLIDE_CACHE_RECORDS; i++)
        if (sInMain[i] && (!head || sStamp[i] > sStamp[IndexOf(head)])) head = &gQKCollideCache[i];
    return head;
}
CollisionCacheRecord *QKCollideCacheTail() { return LeastRecent(); }

uint32_t QKCollideCacheIndex(const CollisionCacheRecord *record)
{
    return uint32_t(record - gQKCollideCache);
}

// The two axes left when the dominant one is dropped.
static const uint8_t kRemaining[3][2] = {{1, 2}, {0, 2}, {0, 1}};

static float Component(const QKVector *v, uint32_t axis) { return axis == 0 ? v->x : axis == 1 ? v->y : v->z; }

static void MakeEmpty(QKIBox *box)
{
    box->min = {QKIBOX_EMPTY_MIN, QKIBOX_EMPTY_MIN, QKIBOX_EMPTY_MIN, 0};
    box->max = {QKIBOX_EMPTY_MAX, QKIBOX_EMPTY_MAX, QKIBOX_EMPTY_MAX, 0};
}

void QKCollideCacheFill(CollisionCacheRecord *record, uint32_t count, const QKVector *const *vertices,
                        const QKVector *normal, float distance)
{
    QKCollideCacheChanged(record);
    if (count > 4) count = 4;
    record->vertexCount = uint8_t(count);
    record->library = 0;
    record->flags = gQKCollideAlphaTest ? QKPOLYGON_ALPHA_TEST : 0;
    record->collisionMask = 1;

    // Collinear or coincident corners make no plane; the face is kept out
    // of every query by an empty box (and of the 2D test by empty bounds).
    bool degenerate = count < 3;
    QKVector n = {1.0f, 0.0f, 0.0f, 0.0f};
    if (!degenerate) {
        const QKVector &p = *vertices[0], &q = *vertices[1], &r = *vertices[2];
        QKVector rp, qp, cross;
        QKVectorSub(&r, &p, &rp);
        QKVectorSub(&q, &p, &qp);
        QKVectorCross(&rp, &qp, &cross);
        degenerate = QKVectorNormalise(&cross) == 0.0f;
        if (normal) {
            n = *normal;
        } else {
            n = cross;
            distance = p.x * n.x + p.y * n.y + p.z * n.z;
        }
    }
    record->normal[0] = n.x;
    record->normal[1] = n.y;
    record->normal[2] = n.z;
    record->distance = distance;

    float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t i = 0; i < count; i++)
        for (uint32_t a = 0; a < 3; a++) {
            float c = Component(vertices[i], a);
            if (i == 0 || c < lo[a]) lo[a] = c;
            if (i == 0 || c > hi[a]) hi[a] = c;
        }

    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    uint8_t axis = ax > ay && ax > az ? 0 : ay > az ? 1 : 2;
    uint8_t first = kRemaining[axis][0], second = kRemaining[axis][1];
    uint8_t flip = hi[second] - lo[second] >= hi[first] - lo[first] ? 1 : 0;
    uint8_t uAxis = flip ? second : first, vAxis = flip ? first : second;
    record->axis = axis;
    record->flip = flip;

    float cu = 0.0f, cv = 0.0f;
    for (uint32_t i = 0; i < count; i++) {
        record->outline[i][0] = Component(vertices[i], uAxis);
        record->outline[i][1] = Component(vertices[i], vAxis);
        cu += record->outline[i][0];
        cv += record->outline[i][1];
    }
    if (count) {
        cu /= float(count);
        cv /= float(count);
    }
    for (uint32_t i = 0; i < count && !degenerate; i++) {
        float du = record->outline[i][0] - cu, dv = record->outline[i][1] - cv;
        float length = std::sqrt(du * du + dv * dv);
        if (length == 0.0f) {
            degenerate = true;
            break;
        }
        record->outline[i][0] += du * QKCOLLIDE_INFLATION / length;
        record->outline[i][1] += dv * QKCOLLIDE_INFLATION / length;
    }
    if (degenerate) {
        MakeEmpty(&record->box);
        record->bounds[0] = record->bounds[1] = 1.0f;
        record->bounds[2] = record->bounds[3] = -1.0f;
        return;
    }
    record->bounds[0] = lo[uAxis] - QKCOLLIDE_INFLATION;
    record->bounds[1] = lo[vAxis] - QKCOLLIDE_INFLATION;
    record->bounds[2] = hi[uAxis] + QKCOLLIDE_INFLATION;
    record->bounds[3] = hi[vAxis] + QKCOLLIDE_INFLATION;

    // The box reaches behind the face by the slab depth of its surface.
    float slab = gQKCollideTransform.slabDepth(record->surface);
    float e[3] = {n.x * slab, n.y * slab, n.z * slab};
    int32_t *mins[3] = {&record->box.min.x, &record->box.min.y, &record->box.min.z};
    int32_t *maxs[3] = {&record->box.max.x, &record->box.max.y, &record->box.max.z};
    for (uint32_t a = 0; a < 3; a++) {
        float low = lo[a] - QKCOLLIDE_INFLATION, high = hi[a] + QKCOLLIDE_INFLATION;
        if (e[a] > 0.0f) low -= e[a];
        if (e[a] < 0.0f) high -= e[a];
        *mins[a] = int32_t(low);
        *maxs[a] = int32_t(high);
    }
    record->box.min.pad = record->box.max.pad = 0;
}
