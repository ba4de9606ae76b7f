/*
 * Delivers messages to per-class handlers and turns the current world into a byte stream and back.
 * A stream holds the time, the object count, the registered blocks, one header and data record per
 * saved object, and then whatever the extra save callback adds. A restore first walks that layout
 * without changing anything, then loads the blocks, makes the objects and lets their classes load
 * the data. Blocks and save pointers are known in the stream by position alone, so they must be
 * registered in the same order when saving and when restoring.
 */
#include "engine/QKGameObjectMessage.h"

#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "engine/QKTimer.h"

#include <cstring>

// Is 1 from just before a restore sets the clock until the last load callback has run. The
// refusals return before it is set, so a refused stream leaves it untouched.
uint32_t gQKRestoring = 0;

// Sends call through these tables without a null test, so QKGameObjectInitHandlers must fill them
// before the first message.
static QKMessageHandler sHandlers[QKGAMEOBJECT_MAX_CLASSES][QKMSG_MAX_MESSAGES];
static QKMessageHandlerAlt sHandlersAlt[QKGAMEOBJECT_MAX_CLASSES][QKMSG_MAX_MESSAGES];

// ---- messages --------------------------------------------------------------

uintptr_t QKGameObjectDefaultHandler(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return 0;
}

uintptr_t QKGameObjectDefaultHandlerAlt(QKObjectHandle, uintptr_t) { return 0; }

void QKGameObjectInitHandlers()
{
    for (int c = 0; c < QKGAMEOBJECT_MAX_CLASSES; c++) {
        for (int m = 0; m < QKMSG_MAX_MESSAGES; m++) {
            sHandlers[c][m] = QKGameObjectDefaultHandler;
            sHandlersAlt[c][m] = QKGameObjectDefaultHandlerAlt;
        }
    }
}

void QKGameObjectShutdownHandlers() {}

// Passing null puts the default handler back, which keeps the entries callable and makes this the
// way to remove a handler too.
void QKGameObjectSetHandler(uint32_t classId, uint32_t message, QKMessageHandler handler,
                            QKMessageHandlerAlt alternative)
{
    if (classId >= QKGAMEOBJECT_MAX_CLASSES || message >= QKMSG_MAX_MESSAGES) {
        QKFatalError("QKGameObject: Handler for class %u message %u is outside the table.", classId, message);
        return;
    }
    sHandlers[classId][message] = handler ? handler : QKGameObjectDefaultHandler;
    sHandlersAlt[classId][message] = alternative ? alternative : QKGameObjectDefaultHandlerAlt;
}

// The row is the handle's class id; a handle of no object (-1 or a stale
// value) gets the default answer instead of indexing outside the table.
static bool ValidRow(QKObjectHandle handle, uint32_t message, int32_t *row)
{
    *row = int16_t(handle >> 16);
    // The signed 16-bit cast turns the upper half of QK_NO_OBJECT into -1, which fails the first
    // test. For handle 0x00050012 the row is 5, and the low half is pool index 18.
    return *row >= 0 && *row < QKGAMEOBJECT_MAX_CLASSES && message < QKMSG_MAX_MESSAGES;
}

// The object's record is not looked up, so a handle whose object has died still reaches the
// handler of its class.
uintptr_t QKGameObjectSend(QKObjectHandle handle, uint32_t message, uintptr_t a0, uintptr_t a1, uintptr_t a2,
                           uintptr_t a3)
{
    int32_t row;
    if (!ValidRow(handle, message, &row)) return 0;
    return sHandlers[row][message](handle, message, a0, a1, a2, a3);
}

// The alternative handler is not told the message number; one function set for several messages
// cannot tell them apart.
uintptr_t QKGameObjectSendAlt(QKObjectHandle handle, uint32_t message, uintptr_t argument)
{
    int32_t row;
    if (!ValidRow(handle, message, &row)) return 0;
    return sHandlersAlt[row][message](handle, argument);
}

// ---- registries ------------------------------------------------------------

struct SavedBlock {
    // The address is kept, not the bytes: the memory must stay valid until the lists are cleared.
    void *address;
    uint32_t size;
    // Null when the block's bytes are taken from a stream as they are.
    QKBlockCheck check;
};

static SavedBlock sBlocks[QKSNAPSHOT_MAX_BLOCKS];
static uint32_t sBlockCount = 0;
static const void *sSavePointers[QKSNAPSHOT_MAX_SAVE_POINTERS];
static uint32_t sSavePointerCount = 0;
static const void *sNullPointers[QKSNAPSHOT_MAX_NULL_POINTERS];
static uint32_t sNullPointerCount = 0;
// Indexed by the low 16 bits of a saved handle, gives the new handle of the object restored from
// it. It is filled during a restore and emptied again at its end.
static QKObjectHandle sHandleMap[QKGAMEOBJECT_MAX_OBJECTS];
static uint32_t (*sExtraSave)(uint8_t *cursor) = nullptr;
static void (*sExtraLoad)(const uint8_t *cursor, uint32_t size) = nullptr;

// Duplicates are not looked for: a block registered twice is written and read twice.
void QKGameObjectRegisterBlock(void *address, uint32_t size, QKBlockCheck check)
{
    if (sBlockCount >= QKSNAPSHOT_MAX_BLOCKS) {
        QKFatalError("QKGameObject: Too many snapshot blocks (%d).", QKSNAPSHOT_MAX_BLOCKS);
        return;
    }
    sBlocks[sBlockCount++] = {address, size, check};
}

struct RecordCheck {
    const QKGameObjectClass *objectClass;
    QKRecordCheck check;
};
// An entry whose class is null is free.
static RecordCheck sRecordChecks[QKGAMEOBJECT_MAX_CLASSES];

void QKGameObjectSetRecordCheck(const QKGameObjectClass *objectClass, QKRecordCheck check)
{
    RecordCheck *empty = nullptr;
    // The whole table is searched before a free entry is used, because removals leave gaps. If
    // entry 0 was freed and the class sits in entry 3, stopping at entry 0 would give the class
    // two checks.
    for (RecordCheck &r : sRecordChecks) {
        if (r.objectClass == objectClass) {
            r.check = check;
            if (!check) r.objectClass = nullptr;
            return;
        }
        if (!r.objectClass && !empty) empty = &r;
    }
    if (!check) return;
    if (!empty) {
        QKFatalError("QKGameObject: Too many record checks (%d).", QKGAMEOBJECT_MAX_CLASSES);
        return;
    }
    *empty = {objectClass, check};
}

static QKRecordCheck RecordCheckOf(const QKGameObjectClass *objectClass)
{
    for (const RecordCheck &r : sRecordChecks)
        if (r.objectClass == objectClass) return r.check;
    return nullptr;
}

// The position of a pointer in this list is the number saved for it, so a changed order makes
// older streams name other pointers.
void QKGameObjectAddSavePointer(const void *pointer)
{
    if (sSavePointerCount >= QKSNAPSHOT_MAX_SAVE_POINTERS) {
        QKFatalError("QKGameObject: Too many save pointers (%d).", QKSNAPSHOT_MAX_SAVE_POINTERS);
        return;
    }
    sSavePointers[sSavePointerCount++] = pointer;
}

void QKGameObjectAddNullPointer(const void *pointer)
{
    if (sNullPointerCount >= QKSNAPSHOT_MAX_NULL_POINTERS) {
        QKFatalError("QKGameObject: Too many null pointers (%d).", QKSNAPSHOT_MAX_NULL_POINTERS);
        return;
    }
    sNullPointers[sNullPointerCount++] = pointer;
}

void QKGameObjectClearSaveLists()
{
    sBlockCount = 0;
    sSavePointerCount = 0;
    sNullPointerCount = 0;
    sExtraSave = nullptr;
    sExtraLoad = nullptr;
    for (QKObjectHandle &h : sHandleMap) h = QK_NO_OBJECT;
}

void QKGameObjectShutdownSaveLists() {}

// A pointer in both lists gets its save index, since that list is searched first. The results -1
// (saved as null) and -2 (not registered) both come back as null from QKGameObjectIndexToPointer.
int32_t QKGameObjectPointerToIndex(const void *pointer)
{
    for (uint32_t i = 0; i < sSavePointerCount; i++)
        if (sSavePointers[i] == pointer) return int32_t(i);
    for (uint32_t i = 0; i < sNullPointerCount; i++)
        if (sNullPointers[i] == pointer) return -1;
    return -2;
}

const void *QKGameObjectIndexToPointer(int32_t index)
{
    if (index < 0 || uint32_t(index) >= sSavePointerCount) return nullptr;
    return sSavePointers[index];
}

// Of use to load callbacks while a restore runs; at other times the map is empty. The upper half
// of the old handle is ignored: 0x0003000A looks up entry 10.
QKObjectHandle QKGameObjectRemapHandle(QKObjectHandle oldHandle)
{
    if (oldHandle == QK_NO_OBJECT) return QK_NO_OBJECT;
    uint32_t index = oldHandle & 0xffff;
    return index < QKGAMEOBJECT_MAX_OBJECTS ? sHandleMap[index] : QK_NO_OBJECT;
}

static uint8_t *AlignUp4(uint8_t *p)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    // An address ending in binary 01 moves on by 3, and one already aligned by 0, thanks to the
    // outer mask. The address is rounded, not the offset in the stream, so writer and reader agree
    // only if their buffers have the same alignment modulo 4.
    return p + ((4 - (a & 3)) & 3);
}

// The caller must have room for the text, its terminator and up to three bytes of padding, which
// are skipped and not written. From an aligned cursor "AB" moves it by 4.
void QKGameObjectWriteString(const char *text, uint8_t **cursor)
{
    size_t n = std::strlen(text) + 1;
    std::memcpy(*cursor, text, n);
    *cursor = AlignUp4(*cursor + n);
}

int32_t QKGameObjectReadString(char *buffer, uint32_t bufferSize, const uint8_t **cursor, const uint8_t *end)
{
    const uint8_t *at = *cursor;
    size_t room = end > at ? size_t(end - at) : 0;
    const void *stop = std::memchr(at, 0, room);
    size_t n = stop ? size_t(static_cast<const uint8_t *>(stop) - at) : room;
    if (bufferSize) {
        // A text too long for the buffer is cut, but the cursor still passes the whole of it, so
        // the next field is read from the right place. Ten characters into a buffer of 8 copy 7
        // and a terminator.
        size_t copy = n < bufferSize - 1 ? n : bufferSize - 1;
        std::memcpy(buffer, at, copy);
        buffer[copy] = 0;
    }
    if (!stop) {
        *cursor = end > at ? end : at;
        return -1;
    }
    // The padding after the last text of a record may lie past end, hence the clamp below.
    const uint8_t *next = AlignUp4(const_cast<uint8_t *>(at) + n + 1);
    *cursor = next < end ? next : end;
    return 0;
}

static uint32_t BlocksSize()
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < sBlockCount; i++) total += sBlocks[i].size;
    return total;
}

// Copies the blocks back to back without padding or a bounds test. The caller makes sure the
// buffer holds the sum of the sizes.
uint32_t QKGameObjectSaveBlocks(uint8_t *buffer)
{
    uint8_t *p = buffer;
    for (uint32_t i = 0; i < sBlockCount; i++) {
        std::memcpy(p, sBlocks[i].address, sBlocks[i].size);
        p += sBlocks[i].size;
    }
    return uint32_t(p - buffer);
}

// The sizes come from the registry, not from the stream, so the stream must have been checked
// against the same registrations.
uint32_t QKGameObjectLoadBlocks(const uint8_t *buffer)
{
    const uint8_t *p = buffer;
    for (uint32_t i = 0; i < sBlockCount; i++) {
        std::memcpy(sBlocks[i].address, p, sBlocks[i].size);
        p += sBlocks[i].size;
    }
    return uint32_t(p - buffer);
}

void QKGameObjectSetSnapshotCallbacks(uint32_t (*save)(uint8_t *cursor),
                                      void (*load)(const uint8_t *cursor, uint32_t size))
{
    sExtraSave = save;
    sExtraLoad = load;
}

// ---- snapshots -------------------------------------------------------------

static void PutU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
static void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
static uint32_t GetU32(const uint8_t *p)
{
    // The casts come before the shifts because a byte of 128 or more shifted by 24 would not fit a
    // signed int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Builds the stream in a work buffer of fixed size, then copies it to a block of the exact length.
// The caller owns the returned memory handle; its first leadingBytes are zero, for a header of the
// caller's own.
uint32_t QKGameObjectSnapshot(uint32_t leadingBytes)
{
    uint32_t work = QKMemoryAlloc(QKSNAPSHOT_BUFFER_SIZE, 0);
    uint8_t *base = static_cast<uint8_t *>(QKMemoryGetPointer(work));
    uint8_t *end = base + QKSNAPSHOT_BUFFER_SIZE;

    uint32_t blocks = BlocksSize();
    // The 8 bytes are the time and the object count, which is filled in after the loop because
    // skipped objects do not count.
    if (8u + blocks > QKSNAPSHOT_BUFFER_SIZE) QKFatalError("QKGameObject: Snapshot blocks exceed the buffer.");
    PutU32(base, gQKCurrentTime);
    uint8_t *p = base + 8;
    p += QKGameObjectSaveBlocks(p);

    uint32_t count = 0;
    for (QKGameObject *o = gQKCurrentWorld->head; o; o = o->next) {
        const QKGameObjectClass *c = o->objectClass;
        // Dead records and classes without a save callback leave no trace in the stream.
        if (!c || !c->save) continue;
        if (uint32_t(end - p) < QKSNAPSHOT_RECORD_HEADER) QKFatalError("QKGameObject: Snapshot buffer full.");
        PutU16(p, c->classId);
        // The due time is kept relative to now in 16 bits: an object due in 70000 is stored as
        // 4464, and one overdue by 1 as 65535.
        PutU16(p + 2, uint16_t(o->due - gQKCurrentTime));
        PutU32(p + 4, o->handle);
        // The callback writes straight into the work buffer and is not told how much room is left;
        // its size is tested afterwards. The size leaves out the header.
        uint32_t size = c->save(o, p + QKSNAPSHOT_RECORD_HEADER);
        if (size > uint32_t(end - p) - QKSNAPSHOT_RECORD_HEADER)
            QKFatalError("QKGameObject: Snapshot buffer overrun by \"%s\".", c->name ? c->name : "?");
        PutU32(p + 8, size);
        p += QKSNAPSHOT_RECORD_HEADER + size;
        count++;
    }
    PutU32(base + 4, count);
    if (sExtraSave) p += sExtraSave(p);

    uint32_t length = uint32_t(p - base);
    uint32_t result = QKMemoryAlloc(leadingBytes + length, 0);
    uint8_t *out = static_cast<uint8_t *>(QKMemoryGetPointer(result));
    std::memset(out, 0, leadingBytes);
    std::memcpy(out + leadingBytes, base, length);
    QKMemoryFree(work);
    return result;
}

// Walks the stream without changing anything; on success *recordsEnd is the
// end of the last object record.
static bool CheckStream(const uint8_t *stream, uint32_t length, uint32_t *recordsEnd)
{
    if (!stream || length < 8) {
        QKDebugPrint("QKGameObject: Snapshot refused: %u bytes is shorter than its header.", length);
        return false;
    }
    uint32_t time = GetU32(stream);
    uint32_t count = GetU32(stream + 4);
    uint32_t blocks = BlocksSize();
    // Room is compared by subtracting from length, which is known to be at least 8; adding up
    // sizes taken from a stream could wrap and pass.
    if (blocks > length - 8) {
        QKDebugPrint("QKGameObject: Snapshot refused: blocks of %u bytes pass its end.", blocks);
        return false;
    }
    if (count > QKGAMEOBJECT_MAX_OBJECTS) {
        QKDebugPrint("QKGameObject: Snapshot refused: %u objects, the pool holds %u.", count,
                     uint32_t(QKGAMEOBJECT_MAX_OBJECTS));
        return false;
    }
    char why[160];
    uint32_t at = 8;
    for (uint32_t i = 0; i < sBlockCount; i++) {
        why[0] = 0;
        if (sBlocks[i].check && sBlocks[i].check(stream + at, why, sizeof why) != 0) {
            QKDebugPrint("QKGameObject: Snapshot refused: block %u: %s.", i, why);
            return false;
        }
        at += sBlocks[i].size;
    }
    // Records counted so far per class, for the checks that add up what several records need
    // together.
    uint32_t seen[QKGAMEOBJECT_MAX_CLASSES] = {};
    for (uint32_t i = 0; i < count; i++) {
        // The position never passes length, as each step was tested before it was taken, so this
        // subtraction cannot wrap.
        if (length - at < QKSNAPSHOT_RECORD_HEADER) {
            QKDebugPrint("QKGameObject: Snapshot refused: object %u of %u passes its end.", i, count);
            return false;
        }
        uint16_t classId = GetU16(stream + at);
        uint16_t offset = GetU16(stream + at + 2);
        uint32_t oldHandle = GetU32(stream + at + 4);
        uint32_t size = GetU32(stream + at + 8);
        const QKGameObjectClass *c = QKGameObjectGetClass(classId);
        if (!c) {
            QKDebugPrint("QKGameObject: Snapshot refused: object %u has unknown class id %u.", i, classId);
            return false;
        }
        // The restore indexes sHandleMap with this half without a test of its own.
        if ((oldHandle & 0xffff) >= QKGAMEOBJECT_MAX_OBJECTS) {
            QKDebugPrint("QKGameObject: Snapshot refused: object %u has bad handle 0x%08x.", i, oldHandle);
            return false;
        }
        if (size > length - at - QKSNAPSHOT_RECORD_HEADER) {
            QKDebugPrint("QKGameObject: Snapshot refused: object %u data of %u bytes passes its end.", i, size);
            return false;
        }
        // A class without a load callback is made by its create callback instead and its data is
        // skipped, so any size will do.
        if (c->load && size < c->loadSize) {
            QKDebugPrint("QKGameObject: Snapshot refused: object %u of class \"%s\" has %u bytes of data, its "
                         "load reads %u.",
                         i, c->name ? c->name : "?", size, c->loadSize);
            return false;
        }
        if (QKRecordCheck check = RecordCheckOf(c)) {
            why[0] = 0;
            uint32_t nth = seen[classId]++;
            if (check(stream + at + QKSNAPSHOT_RECORD_HEADER, size, nth, why, sizeof why) != 0) {
                QKDebugPrint("QKGameObject: Snapshot refused: object %u of class \"%s\": %s.", i,
                             c->name ? c->name : "?", why);
                return false;
            }
        }
        // Due times are compared unsigned: one that passed 2^32 would stand
        // before the stream's time and be caught up from there, period by
        // period, for up to 49 days of world time.
        if (uint32_t(time + offset) < time) {
            QKDebugPrint("QKGameObject: Snapshot refused: object %u is due %u ms after %u, past the clock's end.",
                         i, uint32_t(offset), time);
            return false;
        }
        at += QKSNAPSHOT_RECORD_HEADER + size;
    }
    *recordsEnd = at;
    return true;
}

int32_t QKGameObjectCheckStream(const uint8_t *stream, uint32_t length)
{
    uint32_t recordsEnd = 0;
    return CheckStream(stream, length, &recordsEnd) ? 0 : -1;
}

// Restoring into a world that still holds live objects would leave them due
// at their old times under the stream's clock: a run would then catch them up
// one period at a time over the whole jump.
static bool WorldIsEmpty(QKWorld *world)
{
    // Dead records may still hang in the list; they do not make the world occupied.
    for (const QKGameObject *o = world->head; o; o = o->next)
        if (o->objectClass) {
            QKDebugPrint("QKGameObject: Snapshot refused: the world still holds live objects.");
            return false;
        }
    return true;
}

// The order matters: the refusals come first, then the clock, the blocks, the objects and their
// data, and the extra callback last.
int32_t QKGameObjectRestore(const uint8_t *stream, uint32_t length)
{
    uint32_t recordsEnd = 0;
    if (!CheckStream(stream, length, &recordsEnd)) return -1;
    QKWorld *world = gQKCurrentWorld;
    if (!WorldIsEmpty(world)) return -1;
    QKGameObjectDestroyAll();  // returns the dead records to the pool
    uint32_t count = GetU32(stream + 4);
    // Tested after the dead records went back, so that they count as free.
    if (count > QKGameObjectGetFreeCount()) {
        QKDebugPrint("QKGameObject: Snapshot refused: %u objects, %u records free.", count,
                     QKGameObjectGetFreeCount());
        return -1;
    }

    uint32_t time = GetU32(stream);
    gQKRestoring = 1;
    QKTimerSetTime(&world->clock, time);
    // Target and current time both become the stream's time, so the restored world has no gap to
    // catch up.
    world->clock.current = time;
    world->runDepth++;
    QKGameObjectSelectWorld(world);

    const uint8_t *p = stream + 8;
    // Blocks come before the objects, so load callbacks already see the restored globals.
    p += QKGameObjectLoadBlocks(p);

    for (QKObjectHandle &h : sHandleMap) h = QK_NO_OBJECT;
    // Each record keeps the object made for it: pairing by list position
    // breaks when 16-bit due offsets wrap and reorder the list.
    static QKGameObject *sCreated[QKGAMEOBJECT_MAX_OBJECTS];
    const uint8_t *records = p;
    // First pass: makes the objects and fills the map without loading any data. An object may
    // refer to one later in the stream, and QKGameObjectRemapHandle could not translate that
    // handle otherwise.
    for (uint32_t i = 0; i < count; i++) {
        QKGameObjectClass *c = QKGameObjectGetClass(GetU16(p));
        QKGameObject *o = QKGameObjectAllocate(c, GetU16(p + 2));
        sCreated[i] = o;
        sHandleMap[GetU32(p + 4) & 0xffff] = o->handle;
        p += QKSNAPSHOT_RECORD_HEADER + GetU32(p + 8);
    }
    p = records;
    // Second pass over the same records, now that the map is complete.
    for (uint32_t i = 0; i < count; i++) {
        QKGameObject *o = sCreated[i];
        const QKGameObjectClass *c = o->objectClass;
        uint32_t size = GetU32(p + 8);
        if (c->load) c->load(o, p + QKSNAPSHOT_RECORD_HEADER, size);
        else if (c->create) c->create(o, 0);
        p += QKSNAPSHOT_RECORD_HEADER + size;
    }
    // Called even when no bytes follow the records, so the callback must accept a size of 0.
    if (sExtraLoad) sExtraLoad(stream + recordsEnd, length - recordsEnd);

    // The map translates the handles of this stream only.
    for (QKObjectHandle &h : sHandleMap) h = QK_NO_OBJECT;
    world->runDepth--;
    gQKRestoring = 0;
    return 0;
}
int32_t QKGameObjectRestoreFromHandle(uint32_t memoryHandle, uint32_t offset)
{
    uint32_t size = QKMemoryGetSize(memoryHandle);
    // An offset equal to the size passes here and is then refused as a stream of 0 bytes.
    if (offset > size) {
        QKDebugPrint("QKGameObject: Snapshot refused: offset %u past the block of %u bytes.", offset, size);
        return -1;
    }
    const uint8_t *base = static_cast<const uint8_t *>(QKMemoryGetPointer(memoryHandle));
    return QKGameObjectRestore(base + offset, size - offset);
}
