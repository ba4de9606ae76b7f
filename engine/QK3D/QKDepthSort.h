// Depth-sort buckets: a render item holding N lists, each an equal slice of a
// depth range, flushed from the farthest bucket (0) to the nearest (N-1).
#pragma once

#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

// The bucket heads follow this header in the same block.
struct DepthSorter {
    RenderItem header;
    uint32_t memory;
    float nearDepth;
    float scale;
    int32_t count;
};

RenderList *QKDepthSortBuckets(DepthSorter *sorter);

void QKDepthSortInit();
void QKDepthSortShutdown();
int8_t QKDepthSortTypeId();

DepthSorter *QKDepthSortCreate(int32_t count, float nearDepth, float farDepth);
void QKDepthSortFree(DepthSorter *sorter);
void QKDepthSortSelect(DepthSorter *sorter);
DepthSorter *QKDepthSortCurrent();

// These work on the current sorter, which must exist and have buckets.
int32_t QKDepthSortBucketIndex(float z);
RenderList *QKDepthSortBucketFor(float z);
void QKDepthSortPush(RenderItem *item, float z);
void QKDepthSortPushBucket(RenderItem *item, int32_t n);

void QKDepthSortFlush(RenderItem *sorter);
