/*
 * Loads race-control and running-order records into a race world with two ranked cars, then uses
 * the loaded state and saves it. Each record must pass its check before the load is called, and
 * the world is torn down whether it passed or not.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"

#include <vector>

namespace {

// The race world with two ranked cars and a race-control object.
QKGameObject *RaceControlWorld()
{
    FuzzRaceWorld();
    // The handles 0x20000 and 0x20001 are those of the cars that FuzzRaceWorld adds.
    for (int32_t slot = 0; slot < 2; slot++) RunningOrderAdd(0x20000u + uint32_t(slot), 1);
    return QKGameObjectCreate(&gRaceControlClass, 0);
}

} // namespace

int FuzzRaceControlRecord(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    QKGameObject *o = RaceControlWorld();
    std::vector<uint8_t> in(data, data + size);
    char why[160];
    // The size tests come first, so the check is not called with fewer bytes than the fixed part.
    if (size < (1u << 20) && size >= RACE_CONTROL_SAVE_FIXED &&
        RaceControlCheckRecord(in.data(), uint32_t(size), 0, why, sizeof why) == 0) {
        RaceControlLoad(o, in.data(), uint32_t(size));
        if (RaceControlGetState() >= RACE_STATES) FuzzFail("a loaded state is outside 0..4");
        if (RunningOrderCount() > RunningOrderTrackCount()) FuzzFail("a loaded race order is longer than the track's");
        gCurrentSession = SESSION_RACE;
        // Thirty updates of 40 move the time on by 1200, with the session set to the race for as
        // long as they run.
        for (int t = 0; t < 30; t++) {
            gQKCurrentTime += 40;
            RaceControlUpdate(o);
        }
        std::vector<uint8_t> out(RACE_CONTROL_SAVE_FIXED + 4096);
        RaceControlSave(o, out.data());
        gCurrentSession = 0;
    }
    FuzzRaceWorldEnd();
    return 0;
}

int FuzzRunningOrderRecord(const uint8_t *data, size_t size)
{
    FuzzIgnoreFatal ignore;
    RaceControlWorld();
    std::vector<uint8_t> in(data, data + size);
    char why[160];
    uint32_t bytes = 0;
    if (size < (1u << 20) && RunningOrderCheckRecord(in.data(), uint32_t(size), &bytes, why, sizeof why) == 0) {
        if (bytes > size) FuzzFail("an accepted record is longer than its bytes");
        // The load is given no size, so its own count of bytes read has to match the checked
        // length.
        if (RunningOrderLoad(in.data()) != bytes) FuzzFail("a load read other than the checked length");
        RunningOrderSort();
        // The lookups start at -1, so a position outside the order is asked for too.
        for (int32_t i = -1; i <= 41; i++) RunningOrderGetCar(i);
        std::vector<uint8_t> out(RUNNING_ORDER_SAVE_FIXED + 4 * 80 + 484 + 4 * 40);
        RunningOrderSave(out.data());
    }
    FuzzRaceWorldEnd();
    return 0;
}
