// The service vehicles' legs in worlds without the AI driving them: a leg
// arrives when its target-stop node says so, as the node's routine would on
// reaching its target. A car whose leg has no node (a state a test set
// directly) is given one.
#pragma once

#include "game/ai/AIBPitStop.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"

inline void ServiceLegArrive(QKObjectHandle car)
{
    CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    if (!r) return;
    BehaviourNode *&n = r->aiState.slots[AIB_SLOT_PIT_BOX];
    if (!n || n->type != BT_TARGET_STOP) {
        n = AIBAddBehaviour(&r->aiState, BT_TARGET_STOP, 3, 0.3f);
        n->params[0] = n->params[1] = n->params[2] = n->params[3] = 0;
    }
    n->params[0] |= STOP_COMPLETE;
}
