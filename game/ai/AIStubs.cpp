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

AIBState *CarGetAIBState(QKObjectHandle car)
{
    AICar *c = FindCar(car);
    return c ? &c->state : nullptr;
}

RaceProcedure *CarGetRaceProcedure(QKObjectHandle car)
{
    CarRecord *r = FindCar(car) ? CarGetRecord(car) : nullptr;
    return r ? &r->procedure : nullptr;
}


// ---- formation queue

static QKObjectHandle sQueue[GAMECONTROL_SLOTS];
static uint32_t sQueueCount = 0;

uint32_t gAIBFormationWords[GAMECONTROL_SLOTS];
static uint32_t sFormationTable80[80];

void AIBFormationReset() { sQueueCount = 0; }
void AIBFormationClear() { sQueueCount = 0; }

uint32_t AIBFormationIsInQueue(QKObjectHandle car)
{
    for (uint32_t i = 0; i < sQueueCount; i++)
        if (sQueue[i] == car) return 1;
    return 0;
}

void AIBFormationRemove(QKObjectHandle car)
{
    for (uint32_t i = 0; i < sQueueCount; i++) {
        if (sQueue[i] != car) continue;
        std::memmove(sQueue + i, sQueue + i + 1, (sQueueCount - i - 1) * sizeof(sQueue[0]));
        sQueueCount--;
        return;
    }
}

static uint32_t *FormationWord(QKObjectHandle car)
{
    int32_t slot = CarGetIndex(car);
    return slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS) ? &gAIBFormationWords[slot] : nullptr;
}

// Track distance from b forward to a, in length units (a car length is
// 46000).
static float DistanceAhead(QKObjectHandle a, QKObjectHandle b)
{
    const CarRecord *ra = CarGetRecord(a), *rb = CarGetRecord(b);
    if (!ra || !rb) return 0.0f;
    float d = ra->lapFraction - rb->lapFraction;
    if (d < 0.0f) d += 1.0f;
    return d * gTrackLength;
}

void AIBFormationUpdate(QKObjectHandle car)
{
    uint32_t *word = FormationWord(car);
    if (!word) return;
    if (!(*word & AIB_FORMATION_IN)) {
        AIBFormationRemove(car);
        return;
    }
    if (!AIBFormationIsInQueue(car) && sQueueCount < GAMECONTROL_SLOTS) sQueue[sQueueCount++] = car;
    // Running order: by race position, the unranked last.
    for (uint32_t i = 1; i < sQueueCount; i++)
        for (uint32_t j = i; j > 0; j--) {
            uint32_t a = uint32_t(CarGetRacePosition(sQueue[j - 1])), b = uint32_t(CarGetRacePosition(sQueue[j]));
            if (b >= a) break;
            std::swap(sQueue[j - 1], sQueue[j]);
        }
    QKObjectHandle ahead = AIBFormationCarAhead(car);
    if (ahead == QK_NO_OBJECT || DistanceAhead(ahead, car) <= 5.0f * 46000.0f) *word |= AIB_FORMATION_IN_PLACE;
    else *word &= ~AIB_FORMATION_IN_PLACE;
}

void AIBMarkCautionCars()
{
    for (uint32_t i = 0; i < RunningOrderCount(); i++) {
        QKObjectHandle car = RunningOrderGetCar(int32_t(i));
        if (!(CarGetFlags(car) & 0x80000)) continue;
        if (uint32_t *word = FormationWord(car)) *word = (*word | AIB_FORMATION_IN) & ~AIB_FORMATION_IN_PLACE;
    }
}

QKObjectHandle AIBFormationGetHead() { return sQueueCount ? sQueue[0] : QK_NO_OBJECT; }

QKObjectHandle AIBFormationCarAhead(QKObjectHandle car)
{
    for (uint32_t i = 1; i < sQueueCount; i++)
        if (sQueue[i] == car) return sQueue[i - 1];
    return QK_NO_OBJECT;
}

QKObjectHandle AIBFormationCarBehind(QKObjectHandle car)
{
    for (uint32_t i = 0; i + 1 < sQueueCount; i++)
        if (sQueue[i] == car) return sQueue[i + 1];
    return QK_NO_OBJECT;
}

uint32_t AIBFormationMayAdvance(QKObjectHandle car)
{
    QKObjectHandle ahead = AIBFormationCarAhead(car);
    return ahead == QK_NO_OBJECT || DistanceAhead(ahead, car) > 500000.0f ? 1 : 0;
}

static void PutWord(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static uint32_t GetWord(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t AIBFormationSave(uint8_t *out)
{
    uint8_t *p = out;
    PutWord(p, sQueueCount);
    p += 4;
    for (uint32_t i = 0; i < sQueueCount; i++, p += 4) PutWord(p, sQueue[i]);
    for (uint32_t w : gAIBFormationWords) PutWord(p, w), p += 4;
    for (uint32_t w : sFormationTable80) PutWord(p, w), p += 4;
    return uint32_t(p - out);
}

uint32_t AIBFormationLoad(const uint8_t *in)
{
    const uint8_t *p = in;
    sQueueCount = GetWord(p);
    p += 4;
    for (uint32_t i = 0; i < GAMECONTROL_SLOTS; i++)
        sQueue[i] = i < sQueueCount ? QKGameObjectRemapHandle(GetWord(p + 4 * i)) : QK_NO_OBJECT;
    p += 4 * sQueueCount;
    for (uint32_t &w : gAIBFormationWords) w = GetWord(p), p += 4;
    for (uint32_t &w : sFormationTable80) w = GetWord(p), p += 4;
    return uint32_t(p - in);
}

int32_t AIBFormationCheck(const uint8_t *in, uint32_t size, uint32_t *bytes, char *why, uint32_t whySize)
{
    uint32_t n = size >= 4 ? GetWord(in) : 0;
    if (size < 4 || n > GAMECONTROL_SLOTS) {
        std::snprintf(why, whySize, "formation queue: length %u is not 0..40", n);
        return -1;
    }
    if (size < AIB_FORMATION_SAVE_FIXED + 4 * n) {
        std::snprintf(why, whySize, "formation queue: %u bytes are short of its %u", size, AIB_FORMATION_SAVE_FIXED + 4 * n);
        return -1;
    }
    *bytes = AIB_FORMATION_SAVE_FIXED + 4 * n;
    return 0;
}

void AIBFormationStubAdd(QKObjectHandle car)
{
    if (sQueueCount < GAMECONTROL_SLOTS && !AIBFormationIsInQueue(car)) sQueue[sQueueCount++] = car;
}

// ---- follow and pit chains

void AIBFollowChainLeave(AIBState *state) { state->flags &= ~uint32_t(AIBF_FOLLOW_CHAIN_IN); }

void AIBPitChainLeave(AIBState *state) { state->flags2 = uint8_t(state->flags2 & ~AIBF2_PIT_CHAIN_IN); }

// ---- running order and incident vehicles


uint32_t RaceNodeInRange(const TrackAIRange *range, int32_t node)
{
    if (node < 0) return 0;
    const int32_t a = range->start, b = range->end;
    if (a <= b) return node >= a && node < b ? 1 : 0;
    return node >= a || node < b ? 1 : 0;
}

// ---- catch-up

float gCatchupStubReduction = -1.0f;

bool CatchupMaxReduction(float *reduction)
{
    if (gCatchupStubReduction < 0.0f) return false;
    *reduction = gCatchupStubReduction;
    return true;
}


// ---- cars: hold byte, hold matrix and target placement

static AICarHold sHolds[GAMECONTROL_SLOTS];

AICarHold *AICarHoldOf(const CarRecord *car)
{
    return car && car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS) ? &sHolds[car->index] : nullptr;
}

void AICarHoldClear() { std::memset(static_cast<void *>(sHolds), 0, sizeof sHolds); }

// ---- formation follow and convoy chains

uint32_t gAIBFollowChainStubWanted = 0, gAIBPitChainStubWanted = 0;
static uint32_t sHoldMaskClears = 0;
uint32_t AIBFollowChainWanted(QKObjectHandle, uint32_t) { return gAIBFollowChainStubWanted; }
uint32_t AIBPitChainWanted(QKObjectHandle, uint32_t) { return gAIBPitChainStubWanted; }
void AIBFormationClearHoldMask(QKObjectHandle) { sHoldMaskClears++; }
uint32_t AIBFormationStubHoldMaskClears() { return sHoldMaskClears; }

// ---- race set-up, game shell

uint32_t gCarPathState = 0;

// ---- pit radio, set-up page

uint32_t gPitRadioStubMode = 0;
void PitRadioSetMode(uint32_t bits) { gPitRadioStubMode = bits; }
const CarSetup *SetupGetTrackDefault(const CarRecord *) { return nullptr; }
