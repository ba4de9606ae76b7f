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
// 1 once the car's target-stop node (slot 4) reports its approach complete:
// a service vehicle's leg has arrived.
uint32_t AIBServiceLegArrived(const CarRecord *car);
