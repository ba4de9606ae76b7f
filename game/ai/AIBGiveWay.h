// Giving way to a car closing from behind: slow down in proportion to the
// urgency and, in some uses, keep the present offset from the line so that
// the faster car can pass. The node's flag byte chooses the variant.
#pragma once

#include "game/ai/AIBehaviour.h"

enum : uint8_t {
    YIELD_SPEED = 0x01,
    YIELD_SERVICE_CARS = 0x02,
    YIELD_LINE_ONCE = 0x04,     // when nobody needs room: change the AI line once
    YIELD_SELF_OFF = 0x08,      // when nobody needs room: make the node inactive
    YIELD_LATERAL = 0x10,
    YIELD_SAME_MODE = 0x20,
    YIELD_PIT_EXITS = 0x40,     // act only in the two pit-exit stretches
    YIELD_NODE_RANGE = 0x80,    // parameter 3 holds a node range
};

void AIBRoutineYieldBehind(BehaviourNode *node, AIBState *state);
