/*
 * Restores an object stream into a fresh game world and traps if the session state it leaves is
 * out of range. The world is built and torn down for each input, and the seeds can use the same
 * pair of functions. Memory handles are counted around the whole cycle, so a leak in setup,
 * restore or teardown shows.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"

#include <cstring>

void FuzzSessionWorld()
{
    FuzzEngineRoot();
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    std::memset(&gGameWorld, 0, sizeof gGameWorld);
    QKGameObjectResetWorld(&gGameWorld);
    QKGameObjectSelectWorld(&gGameWorld);
    SessionInit();
}

void FuzzSessionWorldEnd()
{
    // Teardown runs in reverse of setup: objects go first, while the session and the handlers they
    // may need still exist.
    QKGameObjectDestroyAll();
    SessionShutdown();
    QKGameObjectClearSaveLists();
    QKGameObjectShutdownHandlers();
    QKGameObjectShutdown();
}

int FuzzSessionStream(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    FuzzEngineRoot();
    // The engine root must come first because it starts the memory module this counter belongs to.
    uint32_t blocks = QKMemoryGetUsedCount();
    FuzzSessionWorld();
    QKMemoryHandle copy = QKMemoryAlloc(uint32_t(size), 0);
    if (size) std::memcpy(QKMemoryGetPointer(copy), data, size);
    // Zero means the stream was accepted; after any other result only the cleanup and handle count
    // are checked.
    if (QKGameObjectRestore(static_cast<const uint8_t *>(QKMemoryGetPointer(copy)), uint32_t(size)) == 0) {
        if (gCurrentSession < 0 || gCurrentSession >= SESSION_COUNT) FuzzFail("a restored session is outside 0..17");
        if (gHudLayout < -1 || gHudLayout > 5) FuzzFail("a restored HUD layout is outside -1..5");
        if (gPlayerDriver < -1 || gPlayerDriver > 39 || gViewedDriver < -1 || gViewedDriver > 39)
            FuzzFail("a restored driver slot is outside -1..39");
        if (gGameOptions[20] > uint32_t(SESSION_MAX_COMPUTER_CARS)) FuzzFail("a restored field is too large");
        // What the restored state feeds must stay sound.
        SessionName(gCurrentSession);
        SessionGetFlags(gCurrentSession);
        SessionRestoreCopy();
        if (gCurrentSession < 0 || gCurrentSession >= SESSION_COUNT) FuzzFail("a session copy is outside 0..17");
    }
    QKMemoryFree(copy);
    FuzzSessionWorldEnd();
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a restore left memory handles behind");
    return 0;
}
