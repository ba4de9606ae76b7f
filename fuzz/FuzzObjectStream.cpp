/*
 * Restores the input as a saved object stream into a small world of three classes and runs a few
 * frames on whatever came out of it. The set-up and tear-down are functions of their own, with
 * accessors for the world and the classes, and must be called as a pair around any use. The
 * classes, world, block and title are static, so the set-up puts them back to known values for
 * each input. The used memory handles must balance once the world is gone.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "platform/win32/win32_base.h"

#include <cstring>

namespace {

// Stand-in classes as the game's are shaped: one keeps a tag and another
// object's handle, one a name written as a string, one saves nothing.
struct Linked {
    uint32_t tag;
    QKObjectHandle other;
};

uint32_t SaveLinked(QKGameObject *o, uint8_t *out)
{
    // The handle goes out unchanged; translating it is left to LoadLinked.
    std::memcpy(out, o->data, sizeof(Linked));
    return sizeof(Linked);
}
void LoadLinked(QKGameObject *o, const uint8_t *in, uint32_t)
{
    Linked l;
    std::memcpy(&l, in, sizeof l);
    // The saved handle belongs to the world that was saved, so it is mapped to the restored
    // object's handle. Going through a local copy also means that the input need not be aligned
    // for Linked.
    l.other = QKGameObjectRemapHandle(l.other);
    std::memcpy(o->data, &l, sizeof l);
}
uint32_t SaveNamed(QKGameObject *o, uint8_t *out)
{
    uint8_t *cursor = out;
    // The writer moves the cursor past what it wrote, so the distance from the start is the saved
    // size.
    QKGameObjectWriteString(reinterpret_cast<const char *>(o->data), &cursor);
    return uint32_t(cursor - out);
}
void LoadNamed(QKGameObject *o, const uint8_t *in, uint32_t size)
{
    // Both ends are bounded: the object's data size limits the writing, and the end of the record
    // limits the reading.
    QKGameObjectReadString(reinterpret_cast<char *>(o->data), QKGAMEOBJECT_DATA_SIZE, &in, in + size);
}
void Tick(QKGameObject *) {}

// The extra snapshot record: a title string.
char sTitle[32];
uint32_t SaveTitle(uint8_t *cursor)
{
    uint8_t *start = cursor;
    QKGameObjectWriteString(sTitle, &cursor);
    return uint32_t(cursor - start);
}
void LoadTitle(const uint8_t *cursor, uint32_t size)
{
    QKGameObjectReadString(sTitle, sizeof sTitle, &cursor, cursor + size);
}

uint8_t sBlock[16];
uint32_t sNow;
uint32_t Now() { return sNow; }

QKGameObjectClass sLinked, sNamed, sPlain;
QKWorld sWorld;

}  // namespace

// A world holding a few objects of the stand-in classes; for the seeds.
void FuzzObjectStreamWorld()
{
    Win32SetTickCountHook(Now);
    sNow = 100000;
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    std::memset(&sWorld, 0, sizeof sWorld);
    QKGameObjectResetWorld(&sWorld);
    QKGameObjectSelectWorld(&sWorld);
    sLinked = {};
    // Set again on each call, so a class left registered by the previous input is registered
    // afresh.
    sLinked.classId = QKCLASS_UNREGISTERED;
    sLinked.update = Tick;
    sLinked.save = SaveLinked;
    sLinked.load = LoadLinked;
    sLinked.loadSize = sizeof(Linked);
    sLinked.period = 40;
    sLinked.name = "Linked";
    // Copying sLinked first means that a field set above also reaches sNamed and sPlain unless it
    // is overridden below.
    sNamed = sLinked;
    sNamed.save = SaveNamed;
    sNamed.load = LoadNamed;
    sNamed.loadSize = 1;
    sNamed.period = 100;
    sNamed.name = "Named";
    sPlain = sLinked;
    sPlain.save = nullptr;
    sPlain.load = nullptr;
    sPlain.loadSize = 0;
    sPlain.name = "Plain";
    QKGameObjectClassRegister(&sPlain);
    QKGameObjectClassRegister(&sLinked);
    QKGameObjectClassRegister(&sNamed);
    FuzzObjectStreamAnimClass();
    QKGameObjectRegisterBlock(sBlock, sizeof sBlock);
    QKGameObjectSetSnapshotCallbacks(SaveTitle, LoadTitle);
    std::memset(sBlock, 0, sizeof sBlock);
    std::strcpy(sTitle, "Texas");
}

QKWorld *FuzzObjectStreamWorldOf() { return &sWorld; }
// 0 and 1 select the linked and named classes; any other number gives the plain one.
QKGameObjectClass *FuzzObjectStreamClass(int which) { return which == 0 ? &sLinked : which == 1 ? &sNamed : &sPlain; }

void FuzzObjectStreamEnd()
{
    // Objects go first, while the handlers and save lists they may rely on are still up.
    QKGameObjectDestroyAll();
    QKGameObjectSetSnapshotCallbacks(nullptr, nullptr);
    QKGameObjectShutdownSaveLists();
    QKGameObjectShutdownHandlers();
    QKGameObjectShutdown();
    Win32SetTickCountHook(nullptr);
}

int FuzzObjectStream(const uint8_t *data, size_t size)
{
    FuzzEngineRoot();
    FuzzIgnoreFatal ignore;
    uint32_t blocks = QKMemoryGetUsedCount();
    FuzzObjectStreamWorld();
    // A restore may meet a world that is not empty.
    QKGameObjectCreate(&sPlain, 0);
    // The stream is read from a block of its own size, as from a file.
    QKMemoryHandle copy = QKMemoryAlloc(uint32_t(size), 0);
    if (size) std::memcpy(QKMemoryGetPointer(copy), data, size);
    QKGameObjectRestore(static_cast<const uint8_t *>(QKMemoryGetPointer(copy)), uint32_t(size));
    // The stream is freed before the frames run, so nothing restored may still point into it.
    QKMemoryFree(copy);
    // Three steps of 40 add 120 to the world clock, past both periods in use, 40 and 100.
    for (int frame = 0; frame < 3; frame++) {
        sWorld.clock.time += 40;
        QKGameObjectRun();
    }
    FuzzObjectStreamEnd();
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a restore left memory handles behind");
    return 0;
}
