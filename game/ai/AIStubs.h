// Stand-ins for the modules the AI framework calls that are not built yet.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of AIStubs.cpp).
#pragma once

#include "game/cars/CarControl.h"
#include "game/cars/CarOps.h"

#include "engine/QKGameObject.h"

#include "game/cars/CarOps.h"
#include "game/cars/CarRecordStubs.h"
#include "game/shell/GameControl.h"

#include <cstdint>

struct AIBState;
struct SeasonTeamRecord;

// ---- cars: the car record's AI state, team index, flags and driver slot
// for the cars a test registers.
enum : uint32_t { CAR_FLAG_NO_PHYSICS = 0x200000 };
// Registers a car of handle car in driver slot slot (its AI state zeroed, as
// in a new car record); false when the table is full.
bool AICarStubAdd(QKObjectHandle car, int32_t slot, uint32_t teamIndex);
void AICarStubClear();
// Null for a handle that names no car.
AIBState *CarGetAIBState(QKObjectHandle car);
RaceProcedure *CarGetRaceProcedure(QKObjectHandle car);
// CarFlags; 0 for no car.
// The driver slot, -1 for no car.

// ---- race procedure: the per-car procedure step; the stand-in counts them.
// in the procedure record of the cars' stand-in.
void RaceProcedureUpdate(RaceProcedure *procedure);

// ---- AI modes: the stand-in enters the mode with an empty list and takes
// the default line.
void AIBSetMode(AIBState *state, uint8_t mode);

// ---- AI thinking: one think; the stand-in counts the wait timer down,
// advances and ends the line blends, records the visit and leaves the
// behaviour merge's result for a car with no behaviour node: lateral target
// 0 (follow the line), lateral weight 0.1 above the line and 0.05 otherwise,
// no speed target.
void AIBThink(AIBState *state);
uint32_t AIBThinkStubCount(QKObjectHandle car);
void AIBThinkStubClear();

// ---- formation queue. Until the AI's formation lands, the queue holds
// the cars marked for the caution in running order; a car is in place
// (formation word 0x10000) within 5 car lengths of the car ahead of it.
enum : uint32_t {
    AIB_FORMATION_IN = 0x8000,
    AIB_FORMATION_IN_PLACE = 0x10000,
    AIB_FORMATION_SAVE_FIXED = 484,    // + 4 per queued car
};
// The formation words by driver slot (the 40-word table).
extern uint32_t gAIBFormationWords[40];
void AIBFormationReset();
void AIBFormationClear();
uint32_t AIBFormationIsInQueue(QKObjectHandle car);
void AIBFormationRemove(QKObjectHandle car);
// Joins a marked car, leaves an unmarked one, keeps the queue in running
// order and sets the car's in-place bit.
void AIBFormationUpdate(QKObjectHandle car);
// Every race entrant of the running order: in formation, not yet in place.
void AIBMarkCautionCars();
QKObjectHandle AIBFormationGetHead();
QKObjectHandle AIBFormationCarAhead(QKObjectHandle car);
QKObjectHandle AIBFormationCarBehind(QKObjectHandle car);
// 1 when the car ahead of it in the queue is more than 500000 units ahead.
uint32_t AIBFormationMayAdvance(QKObjectHandle car);
uint32_t AIBFormationSave(uint8_t *out);
uint32_t AIBFormationLoad(const uint8_t *in);
// The saved record's check: n at most 40 and the bytes whole; the record's
// length in bytes.
int32_t AIBFormationCheck(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize);
// Test set-up: puts the car in the queue.
void AIBFormationStubAdd(QKObjectHandle car);

// ---- follow and pit chains: leaving clears the car's is-in-chain mark.
void AIBFollowChainLeave(AIBState *state);
void AIBPitChainLeave(AIBState *state);

// ---- AI decision block: each car's decision factors and pit window.
struct AIDecisionBlock {
    QKObjectHandle car;
    float factors[5];
    float pitWindowStart, pitWindowEnd;
    uint8_t flags;
    uint32_t teamValue;
};
enum : uint32_t { AI_DECISION_BYTES = 40 };
void AIStateInitBlock(AIDecisionBlock *block, QKObjectHandle car);
uint32_t AIStateSave(const AIDecisionBlock *block, uint8_t *out);
uint32_t AIStateLoad(AIDecisionBlock *block, const uint8_t *in);
// Null when the 40 bytes make a sound block, else the field that is not.
const char *AIStateCheck(const uint8_t *in);

// ---- cars: CarDistanceTo and CarTrackGap are the car operations'
// (game/cars/CarOps.h)

// ---- behaviour merge and routines
// Tuning word 13 on the pit lane, word 12 on the lap.
float AIBLateralClearance(int32_t node, int32_t set);
// The car's extent across its node's lateral axis (twice its half width
// without a node).
float AIBCarFootprint(const CarRecord *car);

// ---- incident vehicles (RunningOrderSort: game/race/RunningOrder.h)
// The incident car while an incident is handled (gIncidentActive), else -1.
QKObjectHandle SafetyCarsGetIncidentCar();
// 1 while the incident car stands on the track (its |AI lateral| at most 1).
uint32_t SafetyCarsOffTrack();

// ---- catch-up: the largest reduction of the live Catchup object; false
// while there is none.
bool CatchupMaxReduction(float *reduction);
extern float gCatchupStubReduction;   // below 0: no live object

// ---- car control: game/cars/CarControl.h
