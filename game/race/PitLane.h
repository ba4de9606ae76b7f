// The pit-lane half of a car's race procedure: from a pit request to the
// box and back onto the track. It decides whether a request counts for this
// lap or the next, turns the car onto the pit line at the right marker,
// brings it down to the lane's limit, catches missed and wrong-way entries,
// places the car in its box, times and performs the service, and releases
// it with a short hold and, where earned, a penalty.
#pragma once

#include "game/race/RaceProcedure.h"

#include <cstdint>

// Speeds in track units per 20 ms tick.
constexpr float PIT_SPEED_80_MPH = 7151.111f;
constexpr float PIT_SPEED_65_MPH = 5810.278f;
constexpr float PIT_SPEED_60_MPH = 5363.333f;
constexpr float PIT_SPEED_5_MPH = 446.944f;
constexpr float PIT_UNITS_PER_MPH = 89.38889f;

// The per-driver pit plan (16 bytes of gPitPlans).
enum : uint8_t {
    PIT_PLAN_SESSION_MENU = 0x1,
    PIT_PLAN_TYRES = 0x2,
    PIT_PLAN_REPAIR = 0x4,
    PIT_PLAN_FUEL = 0x8,
    PIT_PLAN_WING = 0x10,
    PIT_PLAN_FUEL_TWO_LAPS = 0x80,
};
struct PitPlanEntry {
    uint8_t plan, allowed;
    float keptFuel, fuel, wingTrim;
};
// Reads and writes a driver's entry; an entry outside 0..39 reads empty.
PitPlanEntry PitPlanGet(int32_t slot);
void PitPlanPut(int32_t slot, const PitPlanEntry &entry);

uint32_t RaceProcedureRequestPit(RaceProcedure *procedure, uint8_t kind, uint32_t value);
void RaceProcedureCancelRequest(RaceProcedure *procedure);
void RaceProcedureServiceCar(RaceProcedure *procedure);
void RaceProcedureSetSpeedLimit(RaceProcedure *procedure, float mph, float weight);
void RaceProcedureClearSpeedLimit(RaceProcedure *procedure);
uint32_t RaceProcedureBoxExitClear(const RaceProcedure *procedure);
uint32_t RaceProcedureSnapToBox(RaceProcedure *procedure);
void RaceProcedureSaveHud(RaceProcedure *procedure);
void RaceProcedureRestoreHud(RaceProcedure *procedure);
// The pit zone of this update: RP_ZONE_LANE, RP_ZONE_APPROACH, RP_ZONE_EXIT
// or 0.
uint32_t RaceProcedurePitZone(const RaceProcedure *procedure);
void RaceProcedurePitDecision(RaceProcedure *procedure);
void RaceProcedureEnterPit(RaceProcedure *procedure);
// The update while the AI is in its pit mode.
void RaceProcedurePitLaneStep(RaceProcedure *procedure);
// A human car in state 0 driving into the pit lane.
void RaceProcedureDriveIn(RaceProcedure *procedure);
void RaceProcedureRadioOffer(RaceProcedure *procedure);
// The request window of range 8 (15 on the crawl line) at the car's speed:
// its start and the nodes it spans.
void RaceProcedureRequestWindow(const RaceProcedure *procedure, bool crawl, RaceNodeRange *window);
// The front-wing setting after a stop: w on N steps trimmed by t.
float RaceProcedureWingAfterStop(float w, float steps, float trim);
