/*
 * Links drawing requests into singly linked lists and later hands them to handlers looked up by
 * type id, while five bounded regions supply the memory for items, vertices and indices. A request
 * is carved from a region, given its registered type and pushed; the flush walks the heads and
 * then empties them. Items are not freed one by one: setting a region again starts it over, so no
 * list may still hold items from it by then.
 */
#include "engine/QK3D/QKRenderList.h"

#include "engine/QKDebug.h"

RenderList gRenderLists[QKRENDER_FRAME_LISTS];
QKRenderHandler gRenderItemTypes[QKRENDER_MAX_TYPES];
int8_t gRenderBucketSetType = -1;

struct ArenaRegion {
    const char *name;
    uint8_t *base;
    uint8_t *cursor;
    uint8_t *end;
};

// Rows stand in the order of QKRenderArena, whose values index this table.
static ArenaRegion sArenas[QKRENDER_ARENA_COUNT] = {
    {"vertex buffer1", nullptr, nullptr, nullptr},
    {"index buffer", nullptr, nullptr, nullptr},
    {"render-item arena", nullptr, nullptr, nullptr},
    {"vertex buffer4", nullptr, nullptr, nullptr},
    {"vertex buffer5", nullptr, nullptr, nullptr},
};

// Pushing A, B, C leaves C at the head, so a flush handles C, B, A.
RenderItem *QKRenderPush(RenderItem *item, RenderList *head)
{
    RenderItem *previous = *head;
    item->next = previous;
    *head = item;
    return previous;
}

void QKRenderFlushLists(RenderList *heads, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        RenderItem *item = heads[i];
        while (item) {
            int32_t type = item->type;
            QKRenderHandler handler = (type >= 0 && type < QKRENDER_MAX_TYPES) ? gRenderItemTypes[type] : nullptr;
            if (handler) {
                handler(item);
            } else {
                QKFatalError("QKRender: item of unregistered type %d in list %d", int(type), int(i));
            }
            // Read only now: the handler may have linked further items behind its own.
            item = item->next;
        }
        // Cleared after the walk, so a handler must link new items behind its own; one pushed onto
        // this head meanwhile would be dropped here.
        heads[i] = nullptr;
    }
}

int8_t QKRenderRegisterType(QKRenderHandler handler)
{
    for (int32_t id = 0; id < QKRENDER_MAX_TYPES; id++) {
        // The lowest free slot wins, so an id given up by unregistering is handed out again.
        if (!gRenderItemTypes[id]) {
            gRenderItemTypes[id] = handler;
            return int8_t(id);
        }
    }
    QKFatalError("QKRender: Run out of render-item types (%d in use).", QKRENDER_MAX_TYPES);
    return -1;
}

void QKRenderUnregisterType(int32_t id)
{
    int8_t slot = int8_t(id);
    if (slot >= 0) gRenderItemTypes[slot] = nullptr;
}

void QKRenderClearBucketSet(RenderBucketSet *set)
{
    set->header.type = gRenderBucketSetType;
    for (RenderList &list : set->lists) list = nullptr;
}

void QKRenderFlushBucketSet(RenderItem *item)
{
    RenderBucketSet *set = reinterpret_cast<RenderBucketSet *>(item);
    QKRenderFlushLists(set->lists, QKRENDER_FRAME_LISTS);
}

void QKRenderSetArena(QKRenderArena arena, void *base, size_t bytes)
{
    ArenaRegion &r = sArenas[arena];
    r.base = static_cast<uint8_t *>(base);
    r.cursor = r.base;
    r.end = base ? r.base + bytes : nullptr;
}

size_t QKRenderArenaUsed(QKRenderArena arena)
{
    return size_t(sArenas[arena].cursor - sArenas[arena].base);
}

size_t QKRenderArenaLeft(QKRenderArena arena)
{
    return size_t(sArenas[arena].end - sArenas[arena].cursor);
}

static void *Carve(QKRenderArena arena, size_t bytes)
{
    ArenaRegion &r = sArenas[arena];
    size_t left = size_t(r.end - r.cursor);
    // Comparing with the space left never forms a pointer past the region, and a refused request
    // leaves the cursor where it was.
    if (bytes > left) {
        QKFatalError("QKRender: %s overflow: %zu bytes asked, %zu of %zu left", r.name, bytes, left,
                     size_t(r.end - r.base));
        return nullptr;
    }
    void *p = r.cursor;
    r.cursor += bytes;
    return p;
}

void *QKRenderAllocItem(size_t bytes)
{
    const size_t align = alignof(RenderItem);
    // With 8-byte alignment a request for 20 bytes becomes (20 + 7) & ~7 = 24.
    return Carve(QKRENDER_ARENA_ITEMS, (bytes + align - 1) & ~(align - 1));
}

void *QKRenderAllocVertices(size_t bytes) { return Carve(QKRENDER_ARENA_VERTICES1, bytes); }
void *QKRenderAllocIndices(size_t bytes) { return Carve(QKRENDER_ARENA_INDICES, bytes); }
void *QKRenderAllocVertices4(size_t bytes) { return Carve(QKRENDER_ARENA_VERTICES4, bytes); }
void *QKRenderAllocVertices5(size_t bytes) { return Carve(QKRENDER_ARENA_VERTICES5, bytes); }
