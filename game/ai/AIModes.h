// AI modes: entering a mode rebuilds the car's whole behaviour list (the
// nodes of the mode with their priorities, masks and parameters) and chooses
// the AI line it follows.
#pragma once

#include <cstdint>

struct AIBState;
struct CarRecord;

enum : uint32_t {
    AIBF_LINE_CHOSEN = 0x100,
    AIBF_PARKED_IN_PIT = 0x20000,
    // Formation flag byte.
    AIBFF_CANDIDATE = 0x10,
};

void AIBSetMode(AIBState *state, uint8_t mode);
// 1 in modes 6, 7 and 8, and in mode 9 while the car is in the pit lane
// (procedure flag 0x8).
uint32_t AIBIsInPitMode(const AIBState *state);
// A car leaving its mode without entering another (a reset, a release):
// it no longer counts among the cars in mode 1.
void AIBModeLeaveCount(AIBState *state);
// The chain step of a mode change, which each think repeats.
void AIBModesChainStep(AIBState *state, uint8_t mode);
// A service vehicle stops waiting behind the car its follow node (slot 5,
// `BT_FOLLOW_CAR`) names: the node goes inactive, so it no longer runs or
// merges, and the vehicle drives on to its own leg's target. Nothing for a
// car without one.
void AIBServiceTargetClearWait(CarRecord *car);
