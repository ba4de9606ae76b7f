// Helpers for a test that takes one computer car through the pit lane on
// a fixture with a Step(): stepping until a condition holds, the car's
// lateral on its node and its distance from a point.
#pragma once

#include "game/ai/AIBPitStop.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"

#include <cmath>
#include <cstdint>

template <class Base> class PitVisitSteps : public Base {
protected:
    CarRecord *mCar = nullptr;

    // Steps until done() holds or the step budget runs out; false then.
    template <class F> bool StepUntil(uint32_t budget, F done)
    {
        for (uint32_t i = 0; i < budget; i++) {
            if (done()) return true;
            this->Step();
        }
        return done();
    }
    // On the lane's nodes: mode 7, its box as the target, the lane's limit.
    bool IntoBoxApproach(float limit)
    {
        AIBState *s = &mCar->aiState;
        AIBSetMode(s, 7);
        AIBSetPitStopTarget(mCar);
        AIBPitTargetActivate(s);
        return AIBSetPitSpeedLimit(s, limit, 1.0f) != 0;
    }
    float Lateral() const { return gAIVars[mCar->index].carLateral; }
    float DistanceTo(const QKVector &p) const
    {
        const QKVector &b = mCar->body->current->position;
        return std::sqrt((b.x - p.x) * (b.x - p.x) + (b.y - p.y) * (b.y - p.y) + (b.z - p.z) * (b.z - p.z));
    }
};
