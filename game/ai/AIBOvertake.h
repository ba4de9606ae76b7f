// The main racing behaviour: looks at up to four cars ahead and four behind,
// chooses the side on which to pass each or whether to stay on the line,
// proposes a lateral target and a following speed, and writes the bounds the
// cars alongside set on this car's lateral position.
#pragma once

#include "game/ai/AIBehaviour.h"

void AIBRoutineOvertake(BehaviourNode *node, AIBState *state);

// The side candidates of the last call (for tests and diagnostics).
enum : uint8_t {
    AIB_SIDE_HIGH = 0x01,  // the other car lies lower: pass on its high side
    AIB_SIDE_LOW = 0x02,   // it lies higher or level: pass on its low side
    AIB_SIDE_STAY = 0x04,  // stay on the AI line rather than pass
};
struct AIBSideCandidate {
    uint8_t kind;  // 0: empty
    float move;
    float weight;
    QKObjectHandle car;
};
const AIBSideCandidate *AIBOvertakeCandidate(uint32_t which);  // 0: A, 1: B
