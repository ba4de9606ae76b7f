// The behaviour merge that ends each think of a car: the lateral corridor
// the car may use, its active behaviour routines, and one lateral target,
// one speed target and their weights made of their results, held into the
// corridor and rate-limited.
#pragma once

#include "game/ai/AIBehaviour.h"

#include <cstdint>

enum : uint32_t {
    AIBF_PLAYER_KEEPS = 0x10,
    AIBF_WON_OVERTAKE = 0x800,
    AIBF_WON_LANE_CHOICE = 0x1000,
    AIBF_WON_DRAFT_HOLD = 0x2000,
    AIBF_WON_DEFEND = 0x4000,
    AIBF_YIELD_SPEED = 0x200000,
    AIBF_PIT_BOX_NEAR = 0x80000000,
    AIBF2_FOLLOW_SPEED = 0x1,
};

// Only AIBThink calls it.
void AIBRunBehaviours(AIBState *state);

// The lateral clearance, in length units, the AI picture keeps between a car
// at this node and the cars beside it: narrower close to a handled incident.
float AIBLateralClearance(int32_t node, int32_t set);
