// The AI decision block ("AIState"): each car's five decision factors, made
// afresh every think from its situation and its driver's character, its fuel
// stop planned as a window of race laps, and the pit questions the race
// procedure asks.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum : uint32_t {
    AI_DECISION_BYTES = 40,
    // Flag byte.
    AID_RECOMPUTE_WINDOW = 0x1,
    AID_WINDOW_OPEN = 0x2,
    AID_FOLLOW_LEADER_IN = 0x4,
    AID_CALL_ANNOUNCED = 0x8,
    AID_FLAG_BITS = 0xF,
};

// Factor indices: F1 pace freedom, F2 aggression, F3 composure, F4 a car
// alongside (0 or 1), F5 standing (-1..1).
enum : uint32_t { AID_PACE = 0, AID_AGGRESSION = 1, AID_COMPOSURE = 2, AID_ALONGSIDE = 3, AID_STANDING = 4 };

// A window that never opens: its start lies beyond any race distance.
constexpr float AID_NO_WINDOW = 1.0e9f;

struct AIDecisionBlock {
    QKObjectHandle car;
    float factors[5];
    float pitWindowStart, pitWindowEnd;  // race laps
    uint8_t flags;
    uint32_t teamValue;  // the team record's word 7, saved and restored, never read
};

void AIStateInit();
void AIStateShutdown();
void AIStateInitBlock(AIDecisionBlock *block, QKObjectHandle car);
void AIStateComputeFactors(AIDecisionBlock *block);
// The free-to-race test: 1 when F4 <= 0 and (1 - F3) x 0.4 + 0.5 <= F1.
uint32_t AIStateThresholdTest(const AIDecisionBlock *block);
// The fuel window of the car in race laps; false when none can be planned
// (no fuel use known: a tank lasts 0 laps).
bool AIStateFuelWindow(QKObjectHandle car, float *start, float *end);

// The race procedure's pit questions.
uint32_t AIStateCanPit(const AIDecisionBlock *block);
uint32_t AIStateIsDamaged(const AIDecisionBlock *block);
uint32_t AIStateNeedsFuelStop(const AIDecisionBlock *block);
float AIStateFuelFractionToFinish(const AIDecisionBlock *block);

// The 40-byte record: handle, flag byte (in a word), F1 to F5, team value,
// window start, window end.
uint32_t AIStateSave(const AIDecisionBlock *block, uint8_t *out);
uint32_t AIStateLoad(AIDecisionBlock *block, const uint8_t *in);
// Null when the 40 bytes make a sound block, else the field that is not: a
// flag word above 15, a factor or window bound not finite.
const char *AIStateCheck(const uint8_t *in);
