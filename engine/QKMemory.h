// Memory handles: every sizeable block of the program is named by a small
// integer that holds its 16-byte aligned address, size and flags, so that the
// block can move when it is resized.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t QKMemoryHandle;

// No handle: what a failed allocation gives when its fatal error is ignored.
constexpr QKMemoryHandle QK_MEMORY_NONE = 0xffffffffu;

enum : uint32_t {
    QK_MEMORY_MARK = 0x01,       // client mark (pool storage, marked loads, ...)
    QK_MEMORY_ZERO = 0x02,       // zero-fill at allocation
    QK_MEMORY_ARRIVING = 0x04,   // contents still arriving (QKFileWaitLoaded waits)
    QK_MEMORY_OWNED = 0x08,      // the record owns a heap block
    QK_MEMORY_MARK2 = 0x10,      // client mark of the model and texture modules
};

// One record of the handle table; the pool links come first.
struct QKMemoryRecord {
    QKMemoryRecord *next;
    QKMemoryRecord *prev;
    void *data;                  // 16-byte aligned block
    uint32_t size;               // bytes asked for
    void *raw;                   // what the heap returned
    uint32_t flags;
};

// The table; a handle is an index into it.
extern QKMemoryRecord *gQKMemoryTable;

// count records (Sys.nbMemoryHandles); minimum and maximum are accepted and
// not used.
void QKMemoryInit(uint32_t count, uint32_t minimum, uint32_t maximum);
// Frees every block still owned, then the table.
void QKMemoryShutdown();

// A new block of size bytes carrying flags | QK_MEMORY_OWNED. Heap exhaustion
// prints the fragmentation report and is fatal; so is a full handle table.
QKMemoryHandle QKMemoryAlloc(uint32_t size, uint32_t flags);
void *QKMemoryAllocPointer(uint32_t size, uint32_t flags);
void QKMemoryFree(QKMemoryHandle handle);
// Frees the live block whose data address this is.
void QKMemoryFreePointer(void *address);
// Moves the block to a new one of newSize bytes keeping min(old, new) bytes;
// the handle and flags stay.
void QKMemoryResize(QKMemoryHandle handle, uint32_t newSize);

inline void *QKMemoryGetPointer(QKMemoryHandle handle) { return gQKMemoryTable[handle].data; }
inline uint32_t QKMemoryGetSize(QKMemoryHandle handle) { return gQKMemoryTable[handle].size; }
inline uint32_t QKMemoryGetFlags(QKMemoryHandle handle) { return gQKMemoryTable[handle].flags; }
void QKMemorySetFlags(QKMemoryHandle handle, uint32_t bits);
void QKMemoryClearFlags(QKMemoryHandle handle, uint32_t bits);

// The memory available: the constant 0x7ffffff.
uint32_t QKMemoryGetFreeSpace();
// Lists the largest free heap blocks (to the kilobyte, up to 4 MB each).
void QKMemoryReportFragmentation();
// The report, then the fatal "failed to allocate" error with the number given.
void QKMemoryFailAllocation(int number);

// Records handed out; for diagnostics and tests.
uint32_t QKMemoryGetUsedCount();
