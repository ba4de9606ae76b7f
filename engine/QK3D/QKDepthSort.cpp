/*
 * Orders render items by depth without comparing them: a depth value picks one of the sorter's
 * buckets, and each bucket is an ordinary render list. QKDepthSortInit must come before
 * QKDepthSortCreate, which stamps the registered type into the header. Items are pushed into the
 * selected sorter, and the sorter, itself a render item, later hands its whole bucket array on
 * through QKDepthSortFlush.
 */
#include "engine/QK3D/QKDepthSort.h"

#include "engine/QKDebug.h"

#include <cstdlib>

static DepthSorter *sCurrent = nullptr;
static int8_t sTypeId = int8_t(0xff);

// Sorter blocks come from the heap until the engine's memory handles are in;
// the memory field then keeps the block's handle.
static DepthSorter *SorterBlockAlloc(size_t bytes)
{
    DepthSorter *s = static_cast<DepthSorter *>(std::calloc(1, bytes));
    if (!s) QKFatalError("QKDepthSort: out of memory for a sorter of %zu bytes", bytes);
    return s;
}

static void SorterBlockFree(DepthSorter *sorter) { std::free(sorter); }

RenderList *QKDepthSortBuckets(DepthSorter *sorter)
{
    static_assert(sizeof(DepthSorter) % alignof(RenderList) == 0, "bucket heads must be aligned");
    return reinterpret_cast<RenderList *>(sorter + 1);
}

void QKDepthSortInit()
{
    sCurrent = nullptr;
    sTypeId = QKRenderRegisterType(QKDepthSortFlush);
}

void QKDepthSortShutdown()
{
    // Sorters made earlier keep the old type in their headers and are not freed here.
    QKRenderUnregisterType(sTypeId);
    sTypeId = int8_t(0xff);
    sCurrent = nullptr;
}

int8_t QKDepthSortTypeId() { return sTypeId; }

DepthSorter *QKDepthSortCreate(int32_t count, float nearDepth, float farDepth)
{
    // A count of zero or less allocates the bare header; the raw count is kept so that later
    // checks can refuse the sorter.
    int32_t heads = count > 0 ? count : 0;
    DepthSorter *s = SorterBlockAlloc(sizeof(DepthSorter) + size_t(heads) * sizeof(RenderList));
    if (!s) return nullptr;
    s->memory = 0;
    s->nearDepth = nearDepth;
    s->count = count;
    s->scale = float(count) / (farDepth - nearDepth);
    s->header.type = sTypeId;
    RenderList *buckets = QKDepthSortBuckets(s);
    for (int32_t i = 0; i < heads; i++) buckets[i] = nullptr;
    return s;
}

void QKDepthSortFree(DepthSorter *sorter)
{
    if (!sorter) return;
    // Keeps the selection from pointing at a freed block.
    if (sorter == sCurrent) sCurrent = nullptr;
    SorterBlockFree(sorter);
}

void QKDepthSortSelect(DepthSorter *sorter) { sCurrent = sorter; }

DepthSorter *QKDepthSortCurrent() { return sCurrent; }

static int32_t BucketOf(const DepthSorter *s, float z)
{
    // Clamped as a float first: an empty depth range gives an infinite scale,
    // and converting an infinite or NaN value to an integer is undefined.
    float t = (z - s->nearDepth) * s->scale;
    // Nearer means a higher index. With 10 buckets over 0..100, z = 25 gives t = 2.5 and bucket 10
    // - 1 - 2 = 7. Depths before the range, and NaN, go to the last bucket; depths at or past its
    // end go to bucket 0.
    if (!(t >= 0.0f)) return s->count - 1;
    if (t >= float(s->count)) return 0;
    int32_t i = s->count - 1 - int32_t(t);
    return i < 0 ? 0 : i;
}

static DepthSorter *CurrentWithBuckets()
{
    if (!QKAssert(sCurrent != nullptr, "QKDepthSort: no sorter selected")) return nullptr;
    if (!QKAssert(sCurrent->count > 0, "QKDepthSort: the current sorter has no buckets")) return nullptr;
    return sCurrent;
}

int32_t QKDepthSortBucketIndex(float z)
{
    DepthSorter *s = CurrentWithBuckets();
    return s ? BucketOf(s, z) : 0;
}

RenderList *QKDepthSortBucketFor(float z)
{
    DepthSorter *s = CurrentWithBuckets();
    return s ? &QKDepthSortBuckets(s)[BucketOf(s, z)] : nullptr;
}

void QKDepthSortPush(RenderItem *item, float z)
{
    RenderList *head = QKDepthSortBucketFor(z);
    if (head) QKRenderPush(item, head);
}

void QKDepthSortPushBucket(RenderItem *item, int32_t n)
{
    DepthSorter *s = CurrentWithBuckets();
    if (!s) return;
    if (!QKAssert(n >= 0 && n < s->count, "QKDepthSort: bucket %d outside 0..%d", int(n), int(s->count - 1))) return;
    QKRenderPush(item, &QKDepthSortBuckets(s)[n]);
}

void QKDepthSortFlush(RenderItem *item)
{
    // The header is the first member, so the item's address is also the sorter's.
    DepthSorter *s = reinterpret_cast<DepthSorter *>(item);
    if (s->count > 0) QKRenderFlushLists(QKDepthSortBuckets(s), s->count);
}
