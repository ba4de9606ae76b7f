#include "game/ai/AIStubs.h"

#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBArbitrate.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AILines.h"
#include "game/ai/AIVars.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"
#include "game/view/ViewStubs.h"

#include <bit>
#include <cstdio>
#include <utility>
#include <cmath>
#include <cstring>
#include <initializer_list>

// ---- cars

namespace {
struct AICar {
    QKObjectHandle handle;
    int32_t slot;
    uint32_t teamIndex;
    uint32_t flags;
    AIBState state;
};
AICar sCars[GAMECONTROL_SLOTS];
uint32_t sCarCount = 0;

AICar *FindCar(QKObjectHandle car)
{
    if (car == QK_NO_OBJECT) return nullptr;
    for (uint32_t i = 0; i < sCarCount; i++)
        if (sCars[i].handle == car) return &sCars[i];
    return nullptr;
}

}  // namespace

bool AICarStubAdd(QKObjectHandle car, int32_t slot, uint32_t teamIndex)
{
    if (sCarCount >= GAMECONTROL_SLOTS) return false;
    AICar &c = sCars[sCarCount++];
    std::memset(static_cast<void *>(&c), 0, sizeof(c));
    c.handle = car;
    c.slot = slot;
    c.teamIndex = teamIndex;
    // The car's flags, slot and team are the ones the cars' stand-in reports.
    CarStubSetFlags(car, 0);
    if (CarRecord *r = CarGetRecord(car)) {
        r->index = slot;
        r->teamIndex = teamIndex;
    }
    if (slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS)) {
        const SeasonTeamRecord *team = gDriverSlots[slot].team;
        gDriverSlots[slot] = DriverSlot{slot, car, 0, -1};
        gDriverSlots[slot].team = team;
    }
    return true;
}

void AICarStubClear()
{
    for (uint32_t i = 0; i < sCarCount; i++)
        if (sCars[i].slot >= 0 && sCars[i].slot < int32_t(GAMECONTROL_SLOTS)) gDriverSlots[sCars[i].slot].index = -1;
    sCarCount = 0;
}

// A car the stand-in registered has its state here; every other car (a
// real one) carries its own in its record, as the AI's update visits it.
AIBState *CarGetAIBState(QKObjectHandle car)
{
    if (AICar *c = FindCar(car)) return &c->state;
    CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    return r ? &r->aiState : nullptr;
}

RaceProcedure *CarGetRaceProcedure(QKObjectHandle car)
{
    CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    return r ? &r->procedure : nullptr;
}


// ---- running order and incident vehicles


uint32_t RaceNodeInRange(const TrackAIRange *range, int32_t node)
{
    if (node < 0) return 0;
    const int32_t a = range->start, b = range->end;
    if (a <= b) return node >= a && node < b ? 1 : 0;
    return node >= a || node < b ? 1 : 0;
}

// ---- cars: hold byte, hold matrix and target placement

static AICarHold sHolds[GAMECONTROL_SLOTS];

AICarHold *AICarHoldOf(const CarRecord *car)
{
    return car && car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS) ? &sHolds[car->index] : nullptr;
}

void AICarHoldClear() { std::memset(static_cast<void *>(sHolds), 0, sizeof sHolds); }

// ---- race set-up, game shell

uint32_t gCarPathState = 0;

// ---- pit radio, set-up page

const CarSetup *SetupGetTrackDefault(const CarRecord *) { return nullptr; }
