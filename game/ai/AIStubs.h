// Stand-ins for the modules the AI framework calls that are not built yet.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of AIStubs.cpp).
#pragma once

#include "game/race/SafetyCars.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarOps.h"

#include "engine/QKGameObject.h"

#include "game/cars/CarOps.h"
#include "game/cars/CarRecordStubs.h"
#include "game/race/RaceProcedure.h"

#include "game/track/TrackAI.h"
#include "game/shell/GameControl.h"
#include "game/ai/AIDecision.h"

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
// The car record's race procedure; null for no car.
RaceProcedure *CarGetRaceProcedure(QKObjectHandle car);
// CarFlags; 0 for no car.
// The driver slot, -1 for no car.


// ---- AI modes: game/ai/AIModes.h
#include "game/ai/AIModes.h"

// ---- AI thinking: game/ai/AIThink.h
#include "game/ai/AIThink.h"

#include "game/ai/AIBFormation.h"

// ---- follow and pit chains: game/ai/AIBConvoy.h

// ---- incident vehicles (RunningOrderSort: game/race/RunningOrder.h)
// SafetyCars*: game/race/SafetyCars.h

#include "game/ai/Catchup.h"

// ---- race procedure: 1 when the node lies in [first, last) of the range,
// with wrap-around; 0 for no node.
uint32_t RaceNodeInRange(const TrackAIRange *range, int32_t node);

// ---- car control: game/cars/CarControl.h

// ---- cars: the hold byte, the hold matrix, the target placement and the
// request word the car record is to carry, kept by driver slot until it does.
struct AICarHold {
    uint32_t requestWord;     // bit 0x10: the car asks to be reset
    uint8_t holdByte;         // bit 0x1: fuel use suspended; 7 parked
    QKMatrix holdMatrix;      // a parked car's pose
    QKMatrix targetPlacement; // where a service vehicle parks
    uint8_t hasTarget;
};
// Null for a car outside the driver slots.
AICarHold *AICarHoldOf(const CarRecord *car);
void AICarHoldClear();


// ---- game shell: the car-path state (bit 0x2 playback).
extern uint32_t gCarPathState;


// ---- pit radio: game/race/PitRadio.h
#include "game/race/PitRadio.h"

// ---- car set-up page: the track's default set-up (null: the car keeps its own).
const CarSetup *SetupGetTrackDefault(const CarRecord *car);
