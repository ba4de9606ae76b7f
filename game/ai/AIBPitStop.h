// Approaching and stopping at a target point: an AI car entering its pit
// box, or a service vehicle reaching its working spot. The node slows the
// car to an approach speed, blends its lateral position to the target's or
// lays a curve to it, and marks its phases in its flag byte.
#pragma once

#include "game/ai/AIBehaviour.h"

struct CarRecord;

enum : uint8_t {
    STOP_APPROACH = 0x01,  // lateral phase
    STOP_STOP = 0x02,      // stop phase
    STOP_BRAKING = 0x04,   // out: inside the braking stretch
    STOP_STARTED = 0x08,   // out: the blend or curve has started
    STOP_COMPLETE = 0x10,  // out: the approach is complete
    STOP_CURVE = 0x40,     // enter along a curve instead of a lateral blend
};

void AIBRoutineTargetStop(BehaviourNode *node, AIBState *state);
// Fills the car's pit-box node (slot 4) for its pit-lane mode: the box's lap
// fraction and lateral, the approach values of the tuning block. A car
// whose box the track lacks gets no target.
void AIBSetPitStopTarget(CarRecord *car);
// The end of the curve a target node in curve mode lays: the placement's
// position and its heading (a leg's parking spot, the park-up spot, the box).
void AIBSetTargetPlacement(CarRecord *car, const QKMatrix &placement);
// 1 once the car's target-stop node (slot 4) reports its approach complete:
// a service vehicle's leg has arrived.
uint32_t AIBServiceLegArrived(const CarRecord *car);

// The pit-box or leg node (slot 4) as race management reads it.
// Reached: the approach is complete, the car is at its target.
uint32_t AIBPitTargetReached(const AIBState *state);
// Done: the node holds no target, or the car's blend or curve into the
// target has begun (from then on the approach runs to its end).
uint32_t AIBPitTargetDone(const AIBState *state);
// The target's lap fraction; the car's own when it has no target.
float AIBPitTargetFraction(const AIBState *state);
// The node takes part in the merge (a pit-lane mode installs it resting).
void AIBPitTargetActivate(AIBState *state);

// The pit-lane speed node (slot 3, a fixed speed) as race management sets
// it: the limit applies while it is on. Set gives 0 when the car's mode
// has no such node.
uint32_t AIBHasPitSpeedNode(const AIBState *state);
uint32_t AIBSetPitSpeedLimit(AIBState *state, float unitsPerTick, float weight);
void AIBClearPitSpeedLimit(AIBState *state);
