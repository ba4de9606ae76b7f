// The routines that shape how a car runs in traffic on a racing lap: match
// the speed of the nearest car ahead in its path, hold the slipstream of a
// car just ahead, and move across towards a car closing slowly from behind.
#pragma once

#include "game/ai/AIBehaviour.h"

void AIBRoutinePathFollow(BehaviourNode *node, AIBState *state);
void AIBRoutineDraftHold(BehaviourNode *node, AIBState *state);
void AIBRoutineDefend(BehaviourNode *node, AIBState *state);
