// Race rules: the track condition the all-car flags imply, when each flag
// type was last raised for all cars, the penalty clock of a black flag (the
// laps within which the car must serve its penalty in the pit, or it is out
// of the race), disqualification, and three race statistics.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum TrackCondition : uint32_t {
    TRACK_CONDITION_GREEN = 0,
    TRACK_CONDITION_YELLOW = 1,
    TRACK_CONDITION_THIRD = 2,
};

// Race statistics words.
enum : uint32_t {
    RACE_STAT_FIRST_STOP_TIME = 0,
    RACE_STAT_CAUTIONS = 1,
    RACE_STAT_PACE_CAR_LAP = 2,
    RACE_STATS = 3,
};

extern uint32_t gTrackCondition;
extern uint32_t gRaceFlagTimes[8];
extern uint32_t gPenaltyCallbackId;
extern uint32_t gUnlockCallbackId;
extern int32_t gSpeechDriverId;

struct LapCallback;

// Lap callbacks must be set up first (LapCallbacksInit).
void RaceRulesInit();
void RaceRulesShutdown();
uint32_t RaceRulesGetFlagTime(uint32_t type);  // 0 for a type above 7
void RaceRulesDisqualify(QKObjectHandle car);
void RaceRulesClearStats();
uint32_t *RaceRulesGetStats();
// The penalty lap callback: the node's argument holds the laps counted so
// far in bits 0-7 and the laps allowed in bits 8-15.
void RaceRulesPenaltyLap(LapCallback *node, QKObjectHandle car);
// The stream check of the track condition block: 0, 1 or 2.
int32_t RaceRulesCheckCondition(const uint8_t *bytes, char *why, uint32_t whySize);
