#include "engine/QKCollideCache.h"

#include "engine/QKCollide.h"

#include <cmath>

CollisionCacheRecord gQKCollideCache[QKCOLLIDE_CACHE_RECORDS];
uint32_t gQKCollideAlphaTest = 0;

// The main list runs from the most recently used record at the head to the
// least recently used at the tail; the second holds records taken out of
// recycling (head only).
static CollisionCacheRecord *sHead;
static CollisionCacheRecord *sTail;
static CollisionCacheRecord *sFixedHead;

// A previous link that is not a list head is the next field of the previous
// record, its first field.
static CollisionCacheRecord *RecordOfLink(CollisionCacheRecord **link)
{
    return reinterpret_cast<CollisionCacheRecord *>(link);
}

static void UnlinkMain(CollisionCacheRecord *r)
{
    *r->previousLink = r->next;
    if (r->next)
        r->next->previousLink = r->previousLink;
    else
        sTail = r->previousLink == &sHead ? nullptr : RecordOfLink(r->previousLink);
}

static void PushHead(CollisionCacheRecord *r)
{
    r->next = sHead;
    r->previousLink = &sHead;
    if (sHead)
        sHead->previousLink = &r->next;
    else
        sTail = r;
    sHead = r;
}

static void PushTail(CollisionCacheRecord *r)
{
    r->next = nullptr;
    r->previousLink = sTail ? &sTail->next : &sHead;
    *r->previousLink = r;
    sTail = r;
}

static void ReleaseOwner(CollisionCacheRecord *r)
{
    const CollisionModelType *type = reinterpret_cast<const CollisionModelType *>(r->owner->type);
    if (type && type->releasePolygon) type->releasePolygon(r->owner, r->ownerIndex);
    r->owner = nullptr;
}

void QKCollideCacheInit()
{
    sHead = sTail = sFixedHead = nullptr;
    for (CollisionCacheRecord &r : gQKCollideCache) {
        r.owner = nullptr;
        r.flags = 0;
        PushTail(&r);
    }
}

void QKCollideCacheTouch(CollisionCacheRecord *record)
{
    if (record == sHead) return;
    UnlinkMain(record);
    PushHead(record);
}

CollisionCacheRecord *QKCollideCacheTake()
{
    CollisionCacheRecord *r = sTail;
    if (r->owner) ReleaseOwner(r);
    QKCollideCacheTouch(r);
    return r;
}

CollisionCacheRecord *QKCollideCacheTakeFixed()
{
    CollisionCacheRecord *r = sTail;
    if (r->owner) ReleaseOwner(r);
    UnlinkMain(r);
    r->next = sFixedHead;
    r->previousLink = &sFixedHead;
    if (sFixedHead) sFixedHead->previousLink = &r->next;
    sFixedHead = r;
    return r;
}

void QKCollideCacheReleaseFrom(CollisionCacheRecord *first, Model *model)
{
    // Released records go behind the ones still to visit and, owned by no
    // one, are passed over when the walk reaches them.
    for (CollisionCacheRecord *r = first, *next; r; r = next) {
        next = r->next;
        if (r->owner != model) continue;
        ReleaseOwner(r);
        if (r != sTail) {
            UnlinkMain(r);
            PushTail(r);
        }
    }
}

void QKCollideCacheRelease(Model *model)
{
    if (!model) return;
    QKCollideCacheReleaseFrom(sHead, model);
    for (CollisionCacheRecord *r = sFixedHead, *next; r; r = next) {
        next = r->next;
        if (r->owner != model) continue;
        ReleaseOwner(r);
        *r->previousLink = r->next;
        if (r->next) r->next->previousLink = r->previousLink;
        PushTail(r);
    }
}

CollisionCacheRecord *QKCollideCacheHead() { return sHead; }
CollisionCacheRecord *QKCollideCacheTail() { return sTail; }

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
