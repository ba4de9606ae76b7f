// Stand-ins for the modules the camera calls that are not built yet. Each
// section keeps its module's names and contract and goes when the module
// lands (the matching section of ViewStubs.cpp goes with it).
#pragma once

#include "game/race/RaceProcedure.h"

#include "game/race/RaceStubs.h"

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

// ---- engine graphics stand-in: the detail distance factor (1.0), which the
// views scale while they draw.
extern float gQKDetailDistanceFactor;

// ---- cars stand-in
enum : uint32_t {
    CAR_FLAG_PLAYER_DRIVEN = 0x2,
    CAR_FLAG_AI_DRIVES_PLAYER = 0x400000,
};
// Message 2: a pointer to the object's matrix interpolated at the published
// request.
#define MSG_GET_MATRIX 2
// The car's driver slot, -1 when it has left its slot (or names no car).
// The interpolation request that a car's message 2 reads: a time and the
// fraction of the car's tick at that time.
void CarSetInterpolationRequest(uint32_t time, float fraction);
extern uint32_t gCarInterpolationTime;
extern float gCarInterpolationFraction;
// Test set-up: the flags a car reports (the stand-in keeps them by object
// index).
void CarStubSetFlags(QKObjectHandle car, uint32_t flags);

// ---- race procedure stand-in: 0 for no car; otherwise 1 unless the car's
// RaceProcedureAllowed: game/race/RaceProcedure.h

// ---- game control stand-in: the hook after every camera mode change.
void GameControlRenderStub(uint32_t mode);

// ---- sequencer stand-in: nonzero while a sequence plays.
extern uint32_t gSequencePlaying;
