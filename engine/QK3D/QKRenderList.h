// The render list: every drawing request becomes a render item linked into one
// of the frame's lists; the lists are flushed in index order at frame end,
// each item handed to the handler of its type.
#pragma once

#include <cstddef>
#include <cstdint>

#define QKRENDER_MAX_TYPES 128
#define QKRENDER_FRAME_LISTS 21

// Header of every render item; the type's own fields follow it.
struct RenderItem {
    RenderItem *next;
    int8_t type;
};

// A list head: the first item (the one pushed last), null when empty.
typedef RenderItem *RenderList;

typedef void (*QKRenderHandler)(RenderItem *item);

// An item holding 21 lists of its own, flushed in index order where the set
// stands in its list (one per view of the game).
struct RenderBucketSet {
    RenderItem header;
    RenderList lists[QKRENDER_FRAME_LISTS];
};

extern RenderList gRenderLists[QKRENDER_FRAME_LISTS];
extern QKRenderHandler gRenderItemTypes[QKRENDER_MAX_TYPES];
// Type id of RenderBucketSet items; registered by the primitive buffers, -1
// while unregistered.
extern int8_t gRenderBucketSetType;

RenderItem *QKRenderPush(RenderItem *item, RenderList *head);
void QKRenderFlushLists(RenderList *heads, int32_t count);

// A full table is a fatal error.
int8_t QKRenderRegisterType(QKRenderHandler handler);
void QKRenderUnregisterType(int32_t id);

void QKRenderClearBucketSet(RenderBucketSet *set);
void QKRenderFlushBucketSet(RenderItem *set);

// The per-frame regions items, vertices and indices are carved from. Each
// cursor is bounded by its region; asking for more than is left is a fatal
// error naming the region.
enum QKRenderArena {
    QKRENDER_ARENA_VERTICES1,
    QKRENDER_ARENA_INDICES,
    QKRENDER_ARENA_ITEMS,
    QKRENDER_ARENA_VERTICES4,
    QKRENDER_ARENA_VERTICES5,
    QKRENDER_ARENA_COUNT
};

// Gives an arena its region for the frame and moves its cursor to the start.
// A null base (buffers released) leaves the arena with no space at all.
void QKRenderSetArena(QKRenderArena arena, void *base, size_t bytes);
size_t QKRenderArenaUsed(QKRenderArena arena);
size_t QKRenderArenaLeft(QKRenderArena arena);

// Items are rounded up to pointer alignment, since they hold pointers.
void *QKRenderAllocItem(size_t bytes);
void *QKRenderAllocVertices(size_t bytes);
void *QKRenderAllocIndices(size_t bytes);
void *QKRenderAllocVertices4(size_t bytes);
void *QKRenderAllocVertices5(size_t bytes);
