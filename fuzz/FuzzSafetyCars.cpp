#include "fuzz/FuzzTargets.h"

#include "game/race/SafetyCars.h"

#include <cstring>

namespace {

// No driver slot is free: a summary relaunches no vehicle.
int32_t NoCar(uint32_t) { return -1; }
void NoDestroy(int32_t) {}

// Compares the listed fields one by one, so padding between them cannot cause a difference.
bool SameState(const SafetyCarState &a, const SafetyCarState &b)
{
    if (a.flags != b.flags || a.arrivedCount != b.arrivedCount || a.ticks != b.ticks || a.aliveCount != b.aliveCount ||
        a.incidentNode != b.incidentNode || a.accessPoint != b.accessPoint)
        return false;
    for (uint32_t k = 0; k < SAFETY_CARS_VEHICLES; k++)
        if (a.vehicles[k].state != b.vehicles[k].state || a.vehicles[k].car != b.vehicles[k].car ||
            a.marshals[k] != b.marshals[k])
            return false;
    return true;
}

}  // namespace

int FuzzSafetyCarsRecord(const uint8_t *data, size_t size)
{
    if (size < SAFETY_CARS_RECORD_BYTES) return 0;
    uint8_t in[SAFETY_CARS_RECORD_BYTES];
    std::memcpy(in, data, sizeof in);
    SafetyCarsReset();
    // Taken after the reset, so a refusal is measured against the fresh state.
    const SafetyCarState before = gSafetyCars;
    char why[96];
    const bool accepted = SafetyCarsRecordCheck(in, why, sizeof why);
    // Called whatever the check said: the load must refuse the same records and return 0 for them.
    const uint32_t read = SafetyCarsLoad(in);
    if (!accepted) {
        if (read != 0 || !SameState(before, gSafetyCars) || gIncidentActive) FuzzFail("a refused record changed the state");
        return 0;
    }
    if (read != SAFETY_CARS_RECORD_BYTES) FuzzFail("an accepted record was not read whole");
    for (const SafetyCarVehicle &v : gSafetyCars.vehicles)
        if (v.state >= SCV_STATES) FuzzFail("a vehicle state past 8 was taken");
    if (gSafetyCars.arrivedCount > 3 || gSafetyCars.aliveCount > 3) FuzzFail("a count above 3 was taken");
    uint8_t out[SAFETY_CARS_RECORD_BYTES];
    // The save writes the loaded state, and its handles at offsets 16, 24, 32 and 40 are copied
    // over the input's so that they do not count as differences.
    SafetyCarsSave(out);
    // Handles go through the restore's map, empty outside a restore.
    for (uint32_t at : {16u, 24u, 32u, 40u}) std::memcpy(in + at, out + at, 4);
    if (std::memcmp(in, out, sizeof out) != 0) FuzzFail("an accepted record saved back differently");
    SafetyCarsReset();
    return 0;
}

int FuzzSafetyCarsSummary(const uint8_t *data, size_t size)
{
    if (size < SAFETY_CARS_SUMMARY_BYTES) return 0;
    uint8_t in[SAFETY_CARS_SUMMARY_BYTES];
    std::memcpy(in, data, sizeof in);
    // The car functions are global, so the ones in place are kept and put back before returning.
    const SafetyCarsCarMaker saved = gSafetyCarsCarMaker;
    gSafetyCarsCarMaker = {NoCar, NoDestroy};
    SafetyCarsReset();
    const SafetyCarState before = gSafetyCars;
    char why[96];
    const bool accepted = SafetyCarsSummaryCheck(in, why, sizeof why);
    // Run without regard to the check's answer, so that a disagreement between the two shows.
    const bool restored = SafetyCarsRestore(in);
    if (accepted != restored) FuzzFail("the restore and its check disagree");
    if (!accepted && !SameState(before, gSafetyCars)) FuzzFail("a refused summary changed the state");
    // These tests apply after a refusal too, since the reset state has to satisfy them as well.
    for (const SafetyCarVehicle &v : gSafetyCars.vehicles) {
        if (v.state >= SCV_STATES) FuzzFail("a vehicle state past 8 was taken");
        if (v.car != QK_NO_OBJECT) FuzzFail("a vehicle without a slot has a car");
    }
    SafetyCarsReset();
    gSafetyCarsCarMaker = saved;
    return 0;
}
