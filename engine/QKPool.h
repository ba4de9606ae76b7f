// Fixed-size pools with constant-time allocation and release, and a small
// growable array of memory handles.
#pragma once

#include "engine/QKMemory.h"

#include <cstdint>

// Every element of a QKPool begins with these links.
struct QKPoolLink {
    QKPoolLink *next;
    QKPoolLink *prev;
};

// The owner fills in elementSize, elementCount and name (and base for
// QKPoolInitInPlace); the rest belongs to the pool functions.
struct QKPool {
    QKPoolLink *freeHead;    // null when exhausted
    QKPoolLink *usedHead;    // most recently allocated
    void *base;              // first element
    QKPoolLink *usedTail;    // oldest allocated
    QKMemoryHandle storage;  // QK_MEMORY_NONE when not owned or destroyed
    uint32_t elementSize;    // bytes per element, links included
    uint32_t elementCount;
    uint32_t usedCount;
    const char *name;
};

constexpr uint16_t QK_INDEX_NONE = 0xffff;

// Every element of a QKIndexPool begins with these links.
struct QKIndexLink {
    uint16_t next;
    uint16_t prev;
};

struct QKIndexPool {
    uint16_t freeHead;       // QK_INDEX_NONE when exhausted
    uint16_t usedHead;
    uint16_t usedTail;
    QKMemoryHandle storage;
    uint32_t elementSize;
    uint32_t elementCount;   // at most 65535
    uint32_t usedCount;
    const char *name;
};

struct QKHandleArray {
    uint32_t count;
    uint32_t capacity;
    QKMemoryHandle storage;  // capacity handles; QK_MEMORY_NONE when none
};

// Storage from a memory handle with flag QK_MEMORY_MARK.
void QKPoolCreate(QKPool *pool);
// Storage the owner put in pool->base.
void QKPoolInitInPlace(QKPool *pool);
void QKPoolDestroy(QKPool *pool);
// Taking from an exhausted pool is a fatal error naming the pool; null is
// returned if that error is ignored.
void *QKPoolAlloc(QKPool *pool);
void QKPoolFree(QKPool *pool, void *element);
inline void *QKPoolGetElement(const QKPool *pool, uint32_t i)
{
    return static_cast<char *>(pool->base) + size_t(i) * pool->elementSize;
}

void QKIndexPoolCreate(QKIndexPool *pool);
void QKIndexPoolDestroy(QKIndexPool *pool);
// Both fatal when exhausted (null or -1 if ignored).
void *QKIndexPoolAlloc(QKIndexPool *pool);
int32_t QKIndexPoolAllocIndex(QKIndexPool *pool);
// Takes the free head; returns its index and stores its address in *element.
uint16_t QKIndexPoolTake(QKIndexPool *pool, void **element);
void QKIndexPoolFreeIndex(QKIndexPool *pool, uint32_t index);
void QKIndexPoolFree(QKIndexPool *pool, void *element);
void QKIndexPoolRelease(QKIndexPool *pool, uint32_t index, void *element, void *base);
void *QKIndexPoolGetElement(const QKIndexPool *pool, uint32_t index);

void QKHandleArrayInit(QKHandleArray *array);
void QKHandleArrayAppend(QKHandleArray *array, QKMemoryHandle handle);
void QKHandleArrayAppendNew(QKHandleArray *array, uint32_t size);
QKMemoryHandle QKHandleArrayGet(const QKHandleArray *array, uint32_t i);
// Removes the first element equal to handle; returns the new count (unchanged
// when the handle is not held).
uint32_t QKHandleArrayRemove(QKHandleArray *array, QKMemoryHandle handle);
void QKHandleArraySort(QKHandleArray *array, int (*compare)(const void *, const void *));
// Frees every handle held, then the storage.
void QKHandleArrayFreeAll(QKHandleArray *array);
// Frees the storage only; the handles held stay allocated.
void QKHandleArrayFree(QKHandleArray *array);
