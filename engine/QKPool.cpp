/*
 * Provides a pool with pointer links, a pool with 16-bit index links and a growable array of
 * memory handles. Both pools keep an element on one of two doubly linked lists, free or used, with
 * the links at the start of the element itself, so taking and releasing need no search. Elements
 * move from the head of the free list to the head of the used list, which therefore runs newest
 * first. The index pool looks its base address up through the storage handle when it is used.
 */
#include "engine/QKPool.h"

#include "engine/QKDebug.h"

#include <cstdlib>
#include <cstring>

static QKPoolLink *Element(QKPool *pool, uint32_t i)
{
    return static_cast<QKPoolLink *>(QKPoolGetElement(pool, i));
}

// Links the elements in index order, so a fresh pool hands out 0, 1, 2 and so on. Only the link
// fields are written; the rest of each element keeps what the storage held.
static void Thread(QKPool *pool)
{
    uint32_t count = pool->elementCount;
    for (uint32_t i = 0; i < count; i++) {
        QKPoolLink *e = Element(pool, i);
        e->prev = i ? Element(pool, i - 1) : nullptr;
        e->next = i + 1 < count ? Element(pool, i + 1) : nullptr;
    }
    pool->freeHead = count ? Element(pool, 0) : nullptr;
    pool->usedHead = nullptr;
    pool->usedTail = nullptr;
    pool->usedCount = 0;
}

static uint32_t StorageSize(const char *name, uint32_t count, uint32_t size)
{
    // The 64-bit product shows the overflow: 70000 x 70000 is 4900000000, which in 32 bits would
    // wrap to 605032704.
    uint64_t bytes = uint64_t(count) * size;
    if (bytes > 0xffffffffu) {
        QKFatalError("QKPool: Pool \"%s\" is too large (%u x %u bytes).", name ? name : "", count, size);
        return 0;
    }
    return uint32_t(bytes);
}

void QKPoolCreate(QKPool *pool)
{
    QKAssert(pool->elementSize >= sizeof(QKPoolLink), "QKPool: Elements of \"%s\" cannot hold their links.",
             pool->name ? pool->name : "");
    pool->storage = QKMemoryAlloc(StorageSize(pool->name, pool->elementCount, pool->elementSize), QK_MEMORY_MARK);
    pool->base = pool->storage == QK_MEMORY_NONE ? nullptr : QKMemoryGetPointer(pool->storage);
    if (!pool->base) pool->elementCount = 0;
    Thread(pool);
}

void QKPoolInitInPlace(QKPool *pool)
{
    // Tells QKPoolDestroy that the storage is the caller's. QKMemory builds its handle table this
    // way, as QKMemoryAlloc itself needs that pool.
    pool->storage = QK_MEMORY_NONE;
    Thread(pool);
}

void QKPoolDestroy(QKPool *pool)
{
    if (pool->storage != QK_MEMORY_NONE) QKMemoryFree(pool->storage);
    pool->storage = QK_MEMORY_NONE;
    pool->base = nullptr;
    pool->freeHead = pool->usedHead = pool->usedTail = nullptr;
    pool->usedCount = 0;
}

void *QKPoolAlloc(QKPool *pool)
{
    QKPoolLink *e = pool->freeHead;
    if (!e) {
        QKFatalError("QKPool: Run out of free elements in pool \"%s\" (%u).", pool->name ? pool->name : "",
                     pool->elementCount);
        return nullptr;
    }
    pool->freeHead = e->next;
    if (pool->freeHead) pool->freeHead->prev = nullptr;
    e->next = pool->usedHead;
    e->prev = nullptr;
    pool->usedHead = e;
    if (!e->next)
        pool->usedTail = e;
    else
        e->next->prev = e;
    pool->usedCount++;
    return e;
}

void QKPoolFree(QKPool *pool, void *element)
{
    QKPoolLink *e = static_cast<QKPoolLink *>(element);
    // The element must be on this pool's used list: a null prev is taken to mean that it is the
    // head, and a null next that it is the tail.
    if (e->prev)
        e->prev->next = e->next;
    else
        pool->usedHead = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        pool->usedTail = e->prev;
    // Pushed on the head, so the element freed last is the next one handed out.
    e->next = pool->freeHead;
    if (pool->freeHead) pool->freeHead->prev = e;
    pool->freeHead = e;
    e->prev = nullptr;
    pool->usedCount--;
}

static QKIndexLink *IndexElement(void *base, const QKIndexPool *pool, uint32_t i)
{
    return reinterpret_cast<QKIndexLink *>(static_cast<char *>(base) + size_t(i) * pool->elementSize);
}

void *QKIndexPoolGetElement(const QKIndexPool *pool, uint32_t index)
{
    return IndexElement(QKMemoryGetPointer(pool->storage), pool, index);
}

void QKIndexPoolCreate(QKIndexPool *pool)
{
    const char *name = pool->name ? pool->name : "";
    QKAssert(pool->elementSize >= sizeof(QKIndexLink), "QKPool: Elements of \"%s\" cannot hold their links.", name);
    // Links are 16 bits wide; with 0xffff elements the highest index is 0xfffe.
    if (pool->elementCount > 0xffff) {
        QKAssert(0, "QKPool: Index pool \"%s\" cannot hold %u elements.", name, pool->elementCount);
        pool->elementCount = 0xffff;
    }
    pool->storage = QKMemoryAlloc(StorageSize(name, pool->elementCount, pool->elementSize), 0);
    uint32_t count = pool->storage == QK_MEMORY_NONE ? 0 : pool->elementCount;
    pool->elementCount = count;
    void *base = count ? QKMemoryGetPointer(pool->storage) : nullptr;
    for (uint32_t i = 0; i < count; i++) {
        QKIndexLink *e = IndexElement(base, pool, i);
        // For 3 elements next runs 1, 2, none and prev runs none, 0, 1.
        e->next = i + 1 < count ? uint16_t(i + 1) : QK_INDEX_NONE;
        e->prev = i ? uint16_t(i - 1) : QK_INDEX_NONE;
    }
    pool->freeHead = count ? 0 : QK_INDEX_NONE;
    pool->usedHead = QK_INDEX_NONE;
    pool->usedTail = QK_INDEX_NONE;
    pool->usedCount = 0;
}

void QKIndexPoolDestroy(QKIndexPool *pool)
{
    if (pool->storage != QK_MEMORY_NONE) QKMemoryFree(pool->storage);
    pool->storage = QK_MEMORY_NONE;
    pool->freeHead = pool->usedHead = pool->usedTail = QK_INDEX_NONE;
    pool->usedCount = 0;
}

// Gives both the index and the address, so that each allocation wrapper can keep the one it
// returns. An empty pool gives QK_INDEX_NONE and a null element if the fatal error returns.
uint16_t QKIndexPoolTake(QKIndexPool *pool, void **element)
{
    uint16_t i = pool->freeHead;
    if (i == QK_INDEX_NONE) {
        QKFatalError("QKPool: Run out of free elements in pool \"%s\" (%u).", pool->name ? pool->name : "",
                     pool->elementCount);
        *element = nullptr;
        return QK_INDEX_NONE;
    }
    void *base = QKMemoryGetPointer(pool->storage);
    QKIndexLink *e = IndexElement(base, pool, i);
    pool->freeHead = e->next;
    if (pool->freeHead != QK_INDEX_NONE) IndexElement(base, pool, pool->freeHead)->prev = QK_INDEX_NONE;
    e->next = pool->usedHead;
    e->prev = QK_INDEX_NONE;
    pool->usedHead = i;
    if (e->next == QK_INDEX_NONE)
        pool->usedTail = i;
    else
        IndexElement(base, pool, e->next)->prev = i;
    pool->usedCount++;
    *element = e;
    return i;
}

void *QKIndexPoolAlloc(QKIndexPool *pool)
{
    void *element;
    QKIndexPoolTake(pool, &element);
    return element;
}

int32_t QKIndexPoolAllocIndex(QKIndexPool *pool)
{
    void *element;
    uint16_t i = QKIndexPoolTake(pool, &element);
    return i == QK_INDEX_NONE ? -1 : int32_t(i);
}

// The index, element and base must all describe the same element; the two free functions each
// derive the missing one and pass the base on, so it is looked up once.
void QKIndexPoolRelease(QKIndexPool *pool, uint32_t index, void *element, void *base)
{
    QKIndexLink *e = static_cast<QKIndexLink *>(element);
    if (e->prev != QK_INDEX_NONE)
        IndexElement(base, pool, e->prev)->next = e->next;
    else
        pool->usedHead = e->next;
    if (e->next != QK_INDEX_NONE)
        IndexElement(base, pool, e->next)->prev = e->prev;
    else
        pool->usedTail = e->prev;
    e->next = pool->freeHead;
    if (pool->freeHead != QK_INDEX_NONE) IndexElement(base, pool, pool->freeHead)->prev = uint16_t(index);
    pool->freeHead = uint16_t(index);
    e->prev = QK_INDEX_NONE;
    pool->usedCount--;
}

void QKIndexPoolFreeIndex(QKIndexPool *pool, uint32_t index)
{
    void *base = QKMemoryGetPointer(pool->storage);
    QKIndexPoolRelease(pool, index, IndexElement(base, pool, index), base);
}

void QKIndexPoolFree(QKIndexPool *pool, void *element)
{
    char *base = static_cast<char *>(QKMemoryGetPointer(pool->storage));
    // The address must be the start of an element: with 24-byte elements, 72 bytes past the base
    // is index 3.
    uint32_t index = uint32_t((static_cast<char *>(element) - base) / pool->elementSize);
    QKIndexPoolRelease(pool, index, element, base);
}

enum : uint32_t { kHandleArrayStep = 32 };

void QKHandleArrayInit(QKHandleArray *array)
{
    array->count = 0;
    array->capacity = 0;
    array->storage = QK_MEMORY_NONE;
}

static QKMemoryHandle *Handles(const QKHandleArray *array)
{
    return static_cast<QKMemoryHandle *>(QKMemoryGetPointer(array->storage));
}

void QKHandleArrayAppend(QKHandleArray *array, QKMemoryHandle handle)
{
    // Capacity grows by 32: the 33rd append finds count and capacity both at 32 and resizes to 64
    // handles, 256 bytes.
    if (array->count == array->capacity) {
        if (array->capacity == 0) {
            array->storage = QKMemoryAlloc(kHandleArrayStep * sizeof(QKMemoryHandle), 0);
            if (array->storage == QK_MEMORY_NONE) return;
            array->capacity = kHandleArrayStep;
        } else {
            array->capacity += kHandleArrayStep;
            QKMemoryResize(array->storage, array->capacity * uint32_t(sizeof(QKMemoryHandle)));
        }
    }
    // The address is fetched after the growth, since a resize moves the block.
    Handles(array)[array->count++] = handle;
}

void QKHandleArrayAppendNew(QKHandleArray *array, uint32_t size)
{
    QKHandleArrayAppend(array, QKMemoryAlloc(size, 0));
}

QKMemoryHandle QKHandleArrayGet(const QKHandleArray *array, uint32_t i) { return Handles(array)[i]; }

uint32_t QKHandleArrayRemove(QKHandleArray *array, QKMemoryHandle handle)
{
    QKMemoryHandle *h = array->count ? Handles(array) : nullptr;
    for (uint32_t i = 0; i < array->count; i++) {
        if (h[i] != handle) continue;
        // Closes the gap and keeps the order: removing index 1 of 4 moves 2 handles down. Only the
        // first match goes, and the block it names is not freed.
        std::memmove(h + i, h + i + 1, (array->count - i - 1) * sizeof(QKMemoryHandle));
        array->count--;
        break;
    }
    return array->count;
}

void QKHandleArraySort(QKHandleArray *array, int (*compare)(const void *, const void *))
{
    // The comparison gets pointers to handles, not to the blocks they name. The count test also
    // keeps an array without storage from being looked up.
    if (array->count > 1) std::qsort(Handles(array), array->count, sizeof(QKMemoryHandle), compare);
}

void QKHandleArrayFreeAll(QKHandleArray *array)
{
    // Frees the blocks the handles name, whereas QKHandleArrayFree frees only the list, so the
    // list must go last.
    for (uint32_t i = 0; i < array->count; i++) QKMemoryFree(Handles(array)[i]);
    array->count = 0;
    QKHandleArrayFree(array);
}

void QKHandleArrayFree(QKHandleArray *array)
{
    // Storage left by removals down to zero is freed too, not leaked.
    if (array->storage != QK_MEMORY_NONE) QKMemoryFree(array->storage);
    // Back to the empty state, so the array can be appended to again and a second free does
    // nothing.
    QKHandleArrayInit(array);
}
