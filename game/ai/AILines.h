// The AI line a car follows: changes of line at once or blended over thinks
// or over a stretch of the lap, the lateral of the followed line at a track
// position (with its blend and shifts), its reference speed, and the line
// offsets the car code holds when it places a car.
#pragma once

#include "game/track/TrackAI.h"

#include <cstdint>

struct AIBState;

enum : uint32_t {
    AIBF_LATERAL_TARGET = 0x1,
    AIBF_SPEED_TARGET = 0x2,
    AIBF_BLEND_THINKS = 0x40,
    AIBF_BLEND_WINDOW = 0x80,
    AIBF_KEEP_OFFSETS = 0x400,
    AIBF_PIT_SHIFT = 0x1000000,
    AIBF_BLEND_SPEED = 0x40000000,
};

void AIBSetLine(AIBState *state, uint8_t line, uint16_t blendThinks);
void AIBSetLineOverDistance(AIBState *state, uint8_t line, float distance);
float AIBGetLineLateral(const AIBState *state, const TrackPosition *position);
float AIBGetLineSpeed(const AIBState *state);
float AIBLineBlendProgress(const AIBState *state);
void AIBHoldLateralOffset(AIBState *state);
float AIBAddLineOffset(const AIBState *state, float lateral);
uint32_t AIBHasPitBoxTarget(const AIBState *state);
// The lateral of line L at a position; 0 for a line outside 0..10 or no node.
float AIBLineLateralAt(uint32_t line, const TrackPosition *position);
