/*
 * Sets up a race world with two timed cars and raised flags, and loads flag records, lap-time
 * records and whole object streams into it. The world's start and end are shared with other race
 * checks and must be called as a pair. Single records are checked before they are loaded, while a
 * stream goes straight to the restore, which judges it itself. After loading, the state is ticked,
 * saved or run to bring out damage that the load alone would not show.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKEvent.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"

#include <cstring>
#include <vector>

namespace {

// Each pass of the set-up loop overwrites this, so it ends as the second car, 0x20001.
QKObjectHandle sCar = QK_NO_OBJECT;

} // namespace

// Race flags, lap times and race rules in the game world, with two cars
// timed and carrying callbacks.
void FuzzRaceWorld()
{
    FuzzEngineRoot();
    RaceStubStartGameWorld();
    for (int32_t slot = 0; slot < 2; slot++) {
        QKObjectHandle car = 0x20000u + uint32_t(slot);
        CarStubAdd(car, QKVector{0.0f, 0.0f, 0.0f, 0.0f});
        CarGetRecord(car)->index = slot;
        gDriverSlots[slot] = {slot, car, 0, -1};
        LapTimesCreateArgs args = {car, 0, 0, 0};
        QKGameObject *o = LapTimesCreateFor(&args);
        LapCallbacksAdd(LapTimesGetCallbacks(o), uint8_t(gUnlockCallbackId));
        sCar = car;
    }
    QKGameObjectCreate(&gRaceFlagsClass, 0);
    RaceFlagRaise(RACE_FLAG_YELLOW, -1, -1);
    RaceFlagRaise(RACE_FLAG_BLACK, 1, -1);
    // Only the second car gets this callback, on top of the unlock callback that both cars carry.
    LapCallbacksAdd(LapTimesGetCallbacks(CarGetLapTimes(sCar)), uint8_t(gPenaltyCallbackId))->argument = 0x200;
}

void FuzzRaceWorldEnd() { RaceStubStopGameWorld(); }

int FuzzRaceFlagsRecord(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    FuzzRaceWorld();
    QKGameObject *o = RaceFlagsObject();
    // The flags object from the set-up is destroyed first, so the one created for the record does
    // not stand beside it.
    QKGameObjectDestroy(o);
    std::vector<uint8_t> in(data, data + size);
    char why[160];
    if (size >= RACE_FLAGS_SAVE_HEADER && size < (1u << 20) &&
        RaceFlagsCheckRecord(in.data(), uint32_t(size), 0, why, sizeof why) == 0) {
        o = QKGameObjectCreate(&gRaceFlagsClass, 0);
        RaceFlagsLoad(o, in.data(), uint32_t(size));
        std::vector<uint8_t> out(RACE_FLAGS_SAVE_HEADER + RACE_FLAGS_SAVE_ENTRY * RACE_FLAGS_POOL);
        uint32_t n = RaceFlagsSave(o, out.data());
        // The saved list may be shorter than the input, and only its n bytes are compared. Testing
        // n against size first keeps the comparison inside the input.
        if (n > size || std::memcmp(out.data(), in.data(), n) != 0)
            FuzzFail("a loaded flag list saved back differently");
        for (int t = 0; t < 60; t++) RaceFlagsTick(o);
        RaceFlagsMask(1);
    }
    FuzzRaceWorldEnd();
    return 0;
}

int FuzzLapTimesRecord(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    FuzzRaceWorld();
    std::vector<uint8_t> in(data, data + size);
    char why[160];
    if (size >= LAPTIMES_SAVE_FIXED && size < (1u << 20) &&
        LapTimesCheckRecord(in.data(), uint32_t(size), 0, why, sizeof why) == 0) {
        // Taken before the object exists, so every callback node the record claims must be free
        // again after the destroy.
        uint32_t free = LapCallbacksFreeCount();
        QKGameObject *o = QKGameObjectCreate(&gLapTimesClass, 0);
        LapTimesLoad(o, in.data(), uint32_t(size));
        for (int t = 0; t < 50; t++) LapTimesUpdate(o);
        LapTimesGetLineTime(o, LapTimesGetLine(o));
        LapCallbacksRun(LapTimesGetCallbacks(o), sCar);
        std::vector<uint8_t> out(LAPTIMES_SAVE_FIXED + LAPTIMES_SAVE_NODE * LAP_CALLBACK_NODES);
        LapTimesSave(o, out.data());
        QKGameObjectDestroy(o);
        if (LapCallbacksFreeCount() != free) FuzzFail("a loaded record kept callback nodes after its destroy");
    }
    FuzzRaceWorldEnd();
    return 0;
}

int FuzzRaceStream(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    FuzzEngineRoot();
    // Counted once the engine root is up but before the world starts, so the world's own blocks
    // must be gone by the end as well.
    uint32_t blocks = QKMemoryGetUsedCount();
    FuzzRaceWorld();
    // The objects made by the set-up are removed, so the stream is restored into a world without
    // them.
    QKGameObjectDestroyAll();
    QKMemoryHandle copy = QKMemoryAlloc(uint32_t(size), 0);
    if (size) std::memcpy(QKMemoryGetPointer(copy), data, size);
    // A return of 0 means that the stream was restored; after any other value no frames are run.
    if (QKGameObjectRestore(static_cast<const uint8_t *>(QKMemoryGetPointer(copy)), uint32_t(size)) == 0) {
        if (gTrackCondition > 2) FuzzFail("a restored track condition is outside 0..2");
        for (int frame = 0; frame < 5; frame++) {
            gGameWorld.clock.time += 100;
            QKGameObjectRun();
        }
    }
    QKMemoryFree(copy);
    FuzzRaceWorldEnd();
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a restore left memory handles behind");
    return 0;
}
