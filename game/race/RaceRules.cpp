/*
 * Turns flags raised for all cars into one track condition and a table of raise times, and takes
 * cars out of the race. RaceRulesInit registers that state as saved blocks, subscribes
 * FlagListener, which alone moves the condition afterwards, and registers two lap callbacks whose
 * ids are kept in globals. RaceRulesPenaltyLap and RaceRulesDisqualify both end in TakeOut, so a
 * car leaves by the same steps either way.
 */
#include "game/race/RaceRules.h"

#include "engine/QKEvent.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceStubs.h"

#include <cstdio>

uint32_t gTrackCondition = TRACK_CONDITION_GREEN;
uint32_t gRaceFlagTimes[8] = {};
uint32_t gPenaltyCallbackId = 0;
uint32_t gUnlockCallbackId = 0;
int32_t gSpeechDriverId = -1;

static uint32_t sStats[RACE_STATS] = {};

static uint32_t GameClock() { return gGameWorld.clock.current; }

static void FlagListener(QKEventRecord *record)
{
    const RaceFlagEvent *e = reinterpret_cast<const RaceFlagEvent *>(record);
    // A lowered flag, or one raised for a single car, leaves the condition and the times alone.
    if (!e->raised || e->car != 0xffffffffu) return;
    // A posted event may carry any type; the times table has eight.
    if (e->flagType >= RACE_FLAG_TYPES) return;
    // Green, yellow and type 2 exclude one another: raising one clears the other two for all cars.
    switch (e->flagType) {
    case RACE_FLAG_GREEN:
        gTrackCondition = TRACK_CONDITION_GREEN;
        RaceFlagClear(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS);
        RaceFlagClear(RACE_FLAG_TYPE2, RACE_FLAG_ALL_CARS);
        break;
    case RACE_FLAG_YELLOW:
        gTrackCondition = TRACK_CONDITION_YELLOW;
        RaceFlagClear(RACE_FLAG_GREEN, RACE_FLAG_ALL_CARS);
        RaceFlagClear(RACE_FLAG_TYPE2, RACE_FLAG_ALL_CARS);
        break;
    case RACE_FLAG_TYPE2:
        gTrackCondition = TRACK_CONDITION_THIRD;
        RaceFlagClear(RACE_FLAG_GREEN, RACE_FLAG_ALL_CARS);
        RaceFlagClear(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS);
        break;
    default: break;
    }
    // Types without a case above still get their time stamped.
    gRaceFlagTimes[e->flagType] = GameClock();
}

// The bytes are read lowest first: 02 00 00 00 gives 2 and passes, 00 01 00 00 gives 256 and fails
// with the reason in why.
int32_t RaceRulesCheckCondition(const uint8_t *bytes, char *why, uint32_t whySize)
{
    uint32_t v = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                 (uint32_t(bytes[3]) << 24);
    if (v <= TRACK_CONDITION_THIRD) return 0;
    std::snprintf(why, whySize, "track condition %u is not 0..2", v);
    return -1;
}

void RaceRulesInit()
{
    QKGameObjectRegisterBlock(&gTrackCondition, sizeof gTrackCondition, RaceRulesCheckCondition);
    QKGameObjectRegisterBlock(gRaceFlagTimes, sizeof gRaceFlagTimes);
    QKEventSubscribe(gRaceFlagEventType, FlagListener);
    for (uint32_t &t : gRaceFlagTimes) t = 0;
    gPenaltyCallbackId = LapCallbacksRegister(RaceRulesPenaltyLap);
    gUnlockCallbackId = LapCallbacksRegister(RaceProcedureUnlock);
}

void RaceRulesShutdown() { QKEventUnsubscribe(gRaceFlagEventType, FlagListener); }

// A type not raised since RaceRulesInit also reads 0.
uint32_t RaceRulesGetFlagTime(uint32_t type) { return type < 8 ? gRaceFlagTimes[type] : 0; }

// Flag 7 for the car until cleared, out of the race and out of fuel, and the
// announcement for a computer driver.
static void TakeOut(QKObjectHandle car)
{
    // A handle of no car has no slot; -1 would put out the whole field.
    int32_t slot = CarGetIndex(car);
    if (slot >= 0) RaceFlagRaise(RACE_FLAG_OUT, slot, RACE_FLAG_UNTIL_CLEARED);
    CarSetFlags(car, 0x50000000);
    gSpeechDriverId = CarGetDriverIdByHandle(car);
    if ((gSessionFlags & 0x400) && CarGetTeamIndex(car) >= 21) SpeechSay(220, 0);
}

void RaceRulesDisqualify(QKObjectHandle car) { TakeOut(car); }

void RaceRulesClearStats()
{
    for (uint32_t &w : sStats) w = 0;
}

uint32_t *RaceRulesGetStats() { return sStats; }

// With an argument of 0x0300, the first two counted laps store 1 and 2, and the third finds 2 + 1
// not below 3 and puts the car out. An allowance of 0 or 1 does so on the first. The count stays
// below the allowance, so it can't carry out of its eight bits.
void RaceRulesPenaltyLap(LapCallback *node, QKObjectHandle car)
{
    CarRecord *r = CarGetRecord(car);
    if (!r) return;
    // The clock stands still here: the lap isn't counted and the node stays for the next one.
    if (r->procedure.flags & (RP_PIT_ZONE_NOT_GREEN | RP_PITS_CLOSED)) return;
    QKGameObject *lapTimes = CarGetLapTimes(car);
    // The car is in to serve the penalty, so the node goes and the count ends.
    if (AIBIsInPitMode(&r->aiState) && r->procedure.requestKind == PIT_REQUEST_PENALTY) {
        if (lapTimes) LapCallbacksRemove(LapTimesGetCallbacks(lapTimes), node);
        return;
    }
    uint32_t counted = node->argument & 0xff;
    uint32_t allowed = (node->argument >> 8) & 0xff;
    if (counted + 1 < allowed) {
        node->argument = (node->argument & ~0xffu) | (counted + 1);
        return;
    }
    // A car with flag 0x20 already set isn't taken out again, but its node is still removed.
    if (!(r->flags & 0x20)) {
        TakeOut(car);
        CarEndRace(car, 2);
    }
    if (lapTimes) LapCallbacksRemove(LapTimesGetCallbacks(lapTimes), node);
}
