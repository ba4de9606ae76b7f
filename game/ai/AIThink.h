// The per-car AI think: damage, fuel and stuck cars, cars off the road, the
// line blends, the mode's limiter and lane nodes, the end of a caution, the
// decision factors, then the behaviour merge; parked cars, the lateral
// recovery assist, the zone value and the spotter. Also the hand-over of a
// player's car to the AI and back, and a computer car's retirement.
#pragma once

#include <cstdint>

struct AIBState;

enum : uint32_t {
    AIBF_PARKED = 0x2,
    AIBF_AI_DRIVES_PLAYER = 0x200,
    AIBF_RECOVERY = 0x4000000,
    AIBF_RECOVERY_LOW = 0x8000000,
    AIBF_RECOVERY_HIGH = 0x10000000,
    AIBF_PATH_FIELD3 = 0x8,
    // CarFlags the think reads and writes.
    CAR_PROGRESS_STAMPED = 0x80,
    CAR_WAIT_HANDLED = 0x40000,
    CAR_RETIRED = 0x10000000,
    CAR2_NO_AI_THINK = 0x80000000,
};

void AIBThink(AIBState *state);
void AIBCheckAutoDrive(AIBState *state);
// Every race entrant of the running order gets the caution mark (flag word
// 0x8000) and loses its place held (0x10000).
void AIBMarkCautionCars();
void AIBCarRetire(AIBState *state);
// The mph limit the speed limiter set at the last think, 0 none; for tests.
float AIBThinkLimitMph(const AIBState *state);
