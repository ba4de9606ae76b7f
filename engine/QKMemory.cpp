/*
 * Hands out 16-byte aligned heap blocks through a table of records, a handle being the record's
 * index. The table doubles as the storage of an in-place pool, whose links sit at the head of each
 * record. Allocation takes a record first and then a heap block, and release gives both back.
 * QKMemoryInit must run before any allocation, and a pointer got from a handle goes stale once
 * that handle is resized.
 */
#include "engine/QKMemory.h"

#include "engine/QKDebug.h"
#include "engine/QKPool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

QKMemoryRecord *gQKMemoryTable = nullptr;

static QKPool sHandlePool;

enum : uint32_t { kAlign = 16 };

// The first 16-byte boundary strictly above the heap address, so that size
// bytes always fit in the size + 16 obtained.
static void *AlignAbove(void *raw)
{
    uintptr_t p = reinterpret_cast<uintptr_t>(raw);
    // 0x1008 gives 0x1010 and 0x1010 gives 0x1020, so the shift is 1 to 16 bytes.
    return reinterpret_cast<void *>((p & ~uintptr_t(kAlign - 1)) + kAlign);
}

void QKMemoryInit(uint32_t count, uint32_t, uint32_t)
{
    // The zero fill leaves QK_MEMORY_OWNED clear in every record, which the free checks and the
    // shutdown walk rely on. A count of 0 still asks for one record, so that null can only mean
    // failure.
    gQKMemoryTable = static_cast<QKMemoryRecord *>(std::calloc(count ? count : 1, sizeof(QKMemoryRecord)));
    if (!gQKMemoryTable) {
        QKFatalError("QKMemory: Failed to allocate memory (%llu).",
                     static_cast<unsigned long long>(count) * sizeof(QKMemoryRecord));
        return;
    }
    sHandlePool = QKPool{};
    sHandlePool.base = gQKMemoryTable;
    sHandlePool.elementSize = sizeof(QKMemoryRecord);
    sHandlePool.elementCount = count;
    sHandlePool.name = "Memory Handles";
    QKPoolInitInPlace(&sHandlePool);
}

void QKMemoryShutdown()
{
    if (!gQKMemoryTable) return;
    for (uint32_t i = 0; i < sHandlePool.elementCount; i++) {
        QKMemoryRecord *r = &gQKMemoryTable[i];
        // The heap takes back only the address it returned, so raw is freed and not data, which
        // lies inside the block.
        if (r->flags & QK_MEMORY_OWNED) std::free(r->raw);
    }
    std::free(gQKMemoryTable);
    gQKMemoryTable = nullptr;
    sHandlePool = QKPool{};
}

void QKMemoryReportFragmentation()
{
    enum { kMaxBlocks = 128, kStart = 4194304, kStep = 1024 };
    void *kept[kMaxBlocks];
    int found = 0;
    QKDebugPrint("QKMemory: Fragmentation Report...");
    // Each block found stays allocated while the search goes on, otherwise malloc could offer the
    // same space again. The search ends at 128 blocks or when not even 1024 bytes can be had.
    while (found < kMaxBlocks) {
        void *block = nullptr;
        int size = kStart;
        for (; size >= kStep; size -= kStep)
            if ((block = std::malloc(size_t(size))) != nullptr) break;
        if (!block) break;
        kept[found] = block;
        QKDebugPrint("QKMemory: Free memory block %d: %d.", found, size);
        found++;
    }
    while (found > 0) std::free(kept[--found]);
}

void QKMemoryFailAllocation(int number)
{
    QKMemoryReportFragmentation();
    QKFatalError("QKMemory: Failed to allocate memory (%d).", number);
}

static QKMemoryRecord *Allocate(uint32_t size, uint32_t flags)
{
    QKMemoryRecord *r = static_cast<QKMemoryRecord *>(QKPoolAlloc(&sHandlePool));
    if (!r) return nullptr;
    size_t asked = size_t(size) + kAlign;
    void *raw = std::malloc(asked);
    if (!raw) {
        QKMemoryReportFragmentation();
        QKFatalError("QKMemory: Failed to allocate memory (%lld).", static_cast<long long>(asked));
        QKPoolFree(&sHandlePool, r);
        return nullptr;
    }
    r->raw = raw;
    r->data = AlignAbove(raw);
    r->size = size;
    r->flags = flags | QK_MEMORY_OWNED;
    if (flags & QK_MEMORY_ZERO) std::memset(r->data, 0, size);
    return r;
}

QKMemoryHandle QKMemoryAlloc(uint32_t size, uint32_t flags)
{
    QKMemoryRecord *r = Allocate(size, flags);
    return r ? QKMemoryHandle(r - gQKMemoryTable) : QK_MEMORY_NONE;
}

void *QKMemoryAllocPointer(uint32_t size, uint32_t flags)
{
    QKMemoryRecord *r = Allocate(size, flags);
    return r ? r->data : nullptr;
}

static void Release(QKMemoryRecord *r)
{
    // With the owned bit gone, a later free of the same handle fails its assertion and shutdown
    // passes the record over.
    r->flags = 0;
    std::free(r->raw);
    r->raw = nullptr;
    r->data = nullptr;
    r->size = 0;
    QKPoolFree(&sHandlePool, r);
}

void QKMemoryFree(QKMemoryHandle handle)
{
    // A second free would thread the record into the free list twice.
    if (!QKAssert(handle < sHandlePool.elementCount && (gQKMemoryTable[handle].flags & QK_MEMORY_OWNED),
                  "QKMemory: Handle %u is not allocated.", handle))
        return;
    Release(&gQKMemoryTable[handle]);
}

void QKMemoryFreePointer(void *address)
{
    // A linear search of the table, so this costs more than freeing by handle. The owned test
    // skips released records, whose data is null.
    for (uint32_t i = 0; i < sHandlePool.elementCount; i++) {
        QKMemoryRecord *r = &gQKMemoryTable[i];
        if ((r->flags & QK_MEMORY_OWNED) && r->data == address) {
            Release(r);
            return;
        }
    }
    QKAssert(0, "QKMemory: No handle holds the address %p.", address);
}

void QKMemoryResize(QKMemoryHandle handle, uint32_t newSize)
{
    QKMemoryRecord *r = &gQKMemoryTable[handle];
    void *raw = std::malloc(size_t(newSize) + kAlign);
    if (!QKAssert(raw != nullptr, "QKMemory: Failed to allocate memory.")) return;
    void *data = AlignAbove(raw);
    // Growing from 100 to 300 bytes copies 100 and leaves the other 200 unset, even for a block
    // allocated with QK_MEMORY_ZERO.
    uint32_t keep = newSize < r->size ? newSize : r->size;
    if (keep) std::memcpy(data, r->data, keep);
    std::free(r->raw);
    r->raw = raw;
    r->data = data;
    r->size = newSize;
}

void QKMemorySetFlags(QKMemoryHandle handle, uint32_t bits) { gQKMemoryTable[handle].flags |= bits; }
void QKMemoryClearFlags(QKMemoryHandle handle, uint32_t bits) { gQKMemoryTable[handle].flags &= ~bits; }

uint32_t QKMemoryGetFreeSpace() { return 0x7ffffff; }

uint32_t QKMemoryGetUsedCount() { return sHandlePool.usedCount; }
