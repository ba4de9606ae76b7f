// The incident vehicles driven by a script in race worlds that do not run
// their AI's driving: each goes along the lap at 60 mph towards the target
// of its leg (its AI modes and legs are the real ones), waits parked, and
// goes home once it asks for its reset. The world says how a vehicle is put
// at a lap distance.
#pragma once

#include "tests/game/ServiceLegArrival.h"

#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/race/SafetyCars.h"
#include "tools/datagen/DemoOval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

struct ServiceVehicleScript {
    void (*place)(CarRecord *car, double distance) = nullptr;
    double at[3] = {};  // lap distance of each vehicle
    uint32_t home = 0;

    // The vehicle of team 1 to 3: one stand-in car per team in driver slot
    // first + team, made again for each launch, at its access point's
    // service spot; -1 when no car can be had.
    int32_t Create(uint32_t team, int32_t first, QKObjectHandle handles)
    {
        const int32_t slot = first + int32_t(team);
        const QKObjectHandle h = handles + team;
        if (!CarGetRecord(h) && !CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f})) return -1;
        CarRecord *r = CarGetRecord(h);
        std::memset(static_cast<void *>(&r->procedure), 0, sizeof r->procedure);
        r->index = slot;
        r->teamIndex = uint8_t(team);
        r->handle = h;
        r->aiState.car = h;
        r->flags = 0;
        r->halfExtent[2] = 24000.0f;
        RaceProcedureInit(&r->procedure, h);
        r->procedure.flags |= RP_ACTIVE;
        gDriverSlots[slot] = {slot, h, 0, -1};
        const SafetyCarAccess &a = gSafetyCarAccess[gSafetyCars.accessPoint];
        at[team - 1] = (a.node + 0.5) * DemoOvalGet().nodeSpacing - (team == 2 ? 0.0 : 60000.0);
        place(r, at[team - 1]);
        return slot;
    }
    // The vehicle's car destroyed: home.
    void Destroy(int32_t slot)
    {
        CarRecord *car = CarGetRecord(gDriverSlots[slot].carObject);
        gDriverSlots[slot] = {-1, QK_NO_OBJECT, 0, -1};
        if (!car) return;
        if (gIncidentActive) SafetyCarsVehicleGone(car);
        AIBCarRelease(&car->aiState);
        home++;
    }
    // Vehicle k's drive over ticks of 20 ms, the wreck at a lap distance.
    void Drive(uint32_t k, double wreckAt, uint32_t ticks)
    {
        CarRecord *v = CarGetRecord(gSafetyCars.vehicles[k].car);
        if (!v) return;
        const DemoOval &o = DemoOvalGet();
        const uint32_t s = gSafetyCars.vehicles[k].state;
        if (s == SCV_DONE) {
            SafetyCarsReleaseVehicle(v->handle);  // its reset: home
            return;
        }
        double target = -1.0;
        if (s == SCV_TO_SCENE || s == SCV_APPROACH) target = wreckAt - 150000.0 + 40000.0 * k;
        else if (s == SCV_PAST_SCENE) target = wreckAt + 30.0 * o.nodeSpacing;
        else if (s == SCV_RETURNING) target = (gSafetyCarAccess[gSafetyCars.accessPoint].node + 0.5) * o.nodeSpacing + 150000.0;
        else if (s == SCV_LEAVING) target = at[k] + 1e9;
        if (target < 0.0) return;
        double gap = std::fmod(target - at[k], o.lapLength);
        if (gap < 0.0) gap += o.lapLength;
        if (s == SCV_LEAVING) gap = 1e9;
        const double by = std::min(5363.0 * ticks, gap);  // 60 mph
        at[k] += by;
        v->forwardSpeed = float(by / ticks);
        place(v, at[k]);
        if (gap <= 1000.0 * ticks && (s == SCV_APPROACH || s == SCV_RETURNING)) ServiceLegArrive(v->handle);
    }
};
