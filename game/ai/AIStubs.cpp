#include "game/ai/AIStubs.h"

#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AILines.h"
#include "game/ai/AIVars.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"
#include "game/view/ViewStubs.h"

#include <bit>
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
    uint32_t thinks;
    AIBState state;
    RaceProcedure procedure;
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

AICar *CarOfState(const AIBState *state)
{
    for (uint32_t i = 0; i < sCarCount; i++)
        if (&sCars[i].state == state) return &sCars[i];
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
    if (slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS)) gDriverSlots[slot] = DriverSlot{slot, car};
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
    AICar *c = FindCar(car);
    return c ? &c->procedure : nullptr;
}

// ---- game control

static const SeasonTeamRecord *sSlotTeams[GAMECONTROL_SLOTS];

const SeasonTeamRecord *GameControlSlotTeamRecord(int32_t slot)
{
    return slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS) ? sSlotTeams[slot] : nullptr;
}

void GameControlStubSetTeamRecord(int32_t slot, const SeasonTeamRecord *team)
{
    if (slot >= 0 && slot < int32_t(GAMECONTROL_SLOTS)) sSlotTeams[slot] = team;
}

// ---- race procedure

void RaceProcedureUpdate(RaceProcedure *procedure) { procedure->updates++; }

// ---- AI modes

void AIBSetMode(AIBState *state, uint8_t mode)
{
    state->mode = mode;
    state->line = state->defaultLine;
    state->setModeTime = gQKCurrentTime;
}

// ---- AI thinking

void AIBThink(AIBState *state)
{
    if ((state->flags & AIBF_WAIT_TIMER) && state->waitCounter > 0) state->waitCounter--;
    if (AICar *c = CarOfState(state)) c->thinks++;
    if (state->flags & AIBF_BLEND_THINKS) {
        if (++state->blendProgress >= state->blendLength) state->flags &= ~uint32_t(AIBF_BLEND_THINKS | AIBF_BLEND_SPEED);
    } else if ((state->flags & AIBF_BLEND_WINDOW) && AIBLineBlendProgress(state) >= 1.0f) {
        state->flags &= ~uint32_t(AIBF_BLEND_WINDOW | AIBF_BLEND_SPEED);
    }
    const AIVarsRecord *v = AIVarsOf(CarGetRecord(state->car));
    state->flags = (state->flags & ~uint32_t(AIBF_SPEED_TARGET)) | AIBF_LATERAL_TARGET;
    state->lateralTarget = 0.0f;
    state->lateralWeight = v && v->carLateral - v->lineLateral > 0.0f ? 0.1f : 0.05f;
    state->speedTarget = state->speedWeight = 0.0f;
    state->smoothedTarget *= 0.8f;
}

uint32_t AIBThinkStubCount(QKObjectHandle car)
{
    AICar *c = FindCar(car);
    return c ? c->thinks : 0;
}

void AIBThinkStubClear()
{
    for (uint32_t i = 0; i < sCarCount; i++) sCars[i].thinks = 0;
}

// ---- formation queue

static QKObjectHandle sQueue[GAMECONTROL_SLOTS];
static uint32_t sQueueCount = 0;

void AIBFormationReset() { sQueueCount = 0; }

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

void AIBFormationUpdate(QKObjectHandle) {}

void AIBFormationStubAdd(QKObjectHandle car)
{
    if (sQueueCount < GAMECONTROL_SLOTS && !AIBFormationIsInQueue(car)) sQueue[sQueueCount++] = car;
}

// ---- follow and pit chains

void AIBFollowChainLeave(AIBState *state) { state->flags &= ~uint32_t(AIBF_FOLLOW_CHAIN_IN); }

void AIBPitChainLeave(AIBState *state) { state->flags2 = uint8_t(state->flags2 & ~AIBF2_PIT_CHAIN_IN); }

// ---- AI decision block

static void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void AIStateInitBlock(AIDecisionBlock *block, QKObjectHandle car)
{
    *block = AIDecisionBlock{};
    block->car = car;
    block->factors[3] = 1.0f;
    block->pitWindowStart = block->pitWindowEnd = -1.0f;
    block->flags = 5;
    if (const SeasonTeamRecord *team = GameControlSlotTeamRecord(CarGetIndex(car)))
        block->teamValue = std::bit_cast<uint32_t>(team->teamValue);
}

// Order: handle, flag byte in a word, F1 to F5, team value, window start, end.
uint32_t AIStateSave(const AIDecisionBlock *block, uint8_t *out)
{
    Put32(out, block->car);
    Put32(out + 4, block->flags);
    for (uint32_t i = 0; i < 5; i++) Put32(out + 8 + 4 * i, std::bit_cast<uint32_t>(block->factors[i]));
    Put32(out + 28, block->teamValue);
    Put32(out + 32, std::bit_cast<uint32_t>(block->pitWindowStart));
    Put32(out + 36, std::bit_cast<uint32_t>(block->pitWindowEnd));
    return AI_DECISION_BYTES;
}

uint32_t AIStateLoad(AIDecisionBlock *block, const uint8_t *in)
{
    block->car = QKGameObjectRemapHandle(Get32(in));
    block->flags = uint8_t(Get32(in + 4));
    for (uint32_t i = 0; i < 5; i++) block->factors[i] = std::bit_cast<float>(Get32(in + 8 + 4 * i));
    block->teamValue = Get32(in + 28);
    block->pitWindowStart = std::bit_cast<float>(Get32(in + 32));
    block->pitWindowEnd = std::bit_cast<float>(Get32(in + 36));
    return AI_DECISION_BYTES;
}

const char *AIStateCheck(const uint8_t *in)
{
    if (Get32(in + 4) > 0xFF) return "decision flag word";
    for (uint32_t at : {8u, 12u, 16u, 20u, 24u, 32u, 36u})
        if (!std::isfinite(std::bit_cast<float>(Get32(in + at)))) return "decision float not finite";
    return nullptr;
}

// ---- cars: along-track distance and lateral gap

static uint32_t sDistanceCalls = 0, sGapCalls = 0;
uint32_t CarDistanceToStubCalls() { return sDistanceCalls; }
uint32_t CarTrackGapStubCalls() { return sGapCalls; }

float CarDistanceTo(QKObjectHandle car, QKObjectHandle other)
{
    sDistanceCalls++;
    const CarRecord *a = CarGetRecord(car), *b = CarGetRecord(other);
    if (!a || !b) return 0.0f;
    float d = b->lapFraction - a->lapFraction;
    if (d < 0.0f) d += 1.0f;
    d *= gTrackLength;
    return d < gTrackLength ? d : 0.0f;
}

float CarTrackGap(QKObjectHandle car, QKObjectHandle other)
{
    sGapCalls++;
    const CarRecord *a = CarGetRecord(car), *b = CarGetRecord(other);
    const AIVarsRecord *va = AIVarsOf(a), *vb = AIVarsOf(b);
    if (!va || !vb || va->position.node < 0 || vb->position.node < 0) return 0.0f;
    const TrackAINode *na = TrackAIGetNode(va->position.node, va->position.set);
    const TrackAINode *nb = TrackAIGetNode(vb->position.node, vb->position.set);
    if (!na || !nb) return 0.0f;
    QKVector pa, pb;
    CarGetBodyPosition(car, &pa);
    CarGetBodyPosition(other, &pb);
    const float across = (pb.x - pa.x) * na->lateral[0] + (pb.y - pa.y) * na->lateral[1] + (pb.z - pa.z) * na->lateral[2];
    if (a->route != b->route) return std::fabs(across);
    const float sign = across < 0.0f ? -1.0f : 1.0f;
    return across - sign * 0.5f * (va->footprint + vb->footprint);
}

// ---- behaviour merge and routines

float AIBLateralClearance(int32_t, int32_t set) { return AIBTuningFloat((set == 1 ? 13 : 12) * 4); }

float AIBCarFootprint(const CarRecord *car)
{
    const TrackAINode *node = TrackAIGetNode(car->trackNode, car->route);
    if (!node || !car->body || !car->body->current) return 2.0f * car->halfExtent[0];
    const QKMatrix &m = car->body->current->matrix;
    const float w = car->halfExtent[0], l = car->halfExtent[2];
    const float side[2] = {m.m[0][0], m.m[0][2]}, fwd[2] = {m.m[2][0], m.m[2][2]};
    const float a = (l * fwd[0] + w * side[0]) * node->lateral[0] + (l * fwd[1] + w * side[1]) * node->lateral[2];
    const float b = (l * fwd[0] - w * side[0]) * node->lateral[0] + (l * fwd[1] - w * side[1]) * node->lateral[2];
    return 2.0f * std::fmax(std::fabs(a), std::fabs(b));
}

// ---- running order and incident vehicles

static uint32_t sSorts = 0;
void RunningOrderSort() { sSorts++; }
uint32_t RunningOrderSortStubCount() { return sSorts; }

QKObjectHandle SafetyCarsGetIncidentCar() { return gIncidentActive ? gIncidentCar : QK_NO_OBJECT; }

uint32_t SafetyCarsOffTrack()
{
    const AIVarsRecord *v = AIVarsOf(CarGetRecord(SafetyCarsGetIncidentCar()));
    return v && std::fabs(v->carLateral) <= 1.0f ? 1 : 0;
}

// ---- catch-up

float gCatchupStubReduction = -1.0f;

bool CatchupMaxReduction(float *reduction)
{
    if (gCatchupStubReduction < 0.0f) return false;
    *reduction = gCatchupStubReduction;
    return true;
}

// ---- car control

void CarControlPackSteer(uint32_t *word, float s)
{
    const float m = std::fabs(s);
    const int32_t v = int32_t(m <= 0.1f ? m * 10.0f * 383.0f : (m - 0.1f) * 1.1111112f * 128.0f + 383.0f);
    const int32_t bits = (s < 0.0f ? -v : v) & 0x3ff;
    *word = (*word & ~uint32_t(CAR_CONTROL_STEER_BITS)) | uint32_t(bits);
}

float CarControlUnpackSteer(uint32_t word)
{
    int32_t v = int32_t(word & 0x3ff);
    if (v & 0x200) v -= 0x400;
    const float m = float(v < 0 ? -v : v);
    const float s = m <= 383.0f ? m / 3830.0f : (m - 383.0f) / (128.0f * 1.1111112f) + 0.1f;
    return v < 0 ? -s : s;
}

void CarControlSteerRange(const CarRecord *car, float *low, float *middle, float *high)
{
    const float a = car->frontSlipAngle;
    float mid = -a * 1.4285715f, lo = (-a - 0.08290314f) * 1.4285715f, hi = (0.08290314f - a) * 1.4285715f;
    if (std::fabs(car->forwardSpeed) < 893.88885f) {
        const float k = std::fabs(car->forwardSpeed) * 0.0011187074f;
        mid *= k;
        lo = (lo + 0.7f) * k - 0.7f;
        hi = (hi - 0.7f) * k + 0.7f;
    }
    *low = lo;
    *high = hi;
    if (middle) *middle = mid;
}

float CarControlSpeedFactor(float, float x)
{
    const float q = 1340.8333f / std::fabs(x);
    float a = 1.5707964f;
    if (q < 1.0f) a = std::fmax(std::asin(q), 0.06981317f);
    return std::fmin(a * 1.4285715f, 1.0f);
}

float CarControlSpeedBlend(float a, float b, float speed)
{
    const float k = speed * 6.215041e-5f;
    return std::fmax((1.0f - b) * (1.0f - k) / ((1.0f - a) * k * 50.0f + 1.0f) + b, 0.0001f);
}

uint32_t CarControlAutoGear(const CarRecord *car)
{
    if (!car || car->forwardSpeed < 893.88885f) return 2;
    return car->requestedGear;
}
