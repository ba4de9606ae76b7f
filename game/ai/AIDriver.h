// AI car control: turns the AI's targets (the last behaviour merge, the AI
// variables, the car's state and the track's Info values) into the control
// word of an AI-driven car, every 40 ms.
#pragma once

#include <cstdint>

struct CarRecord;
struct TrackAINode;

enum : uint32_t { AIDRIVER_NEUTRAL_WORD = 0x200000 };

uint32_t AIDriverGetControls(CarRecord *car);
// The wanted steering (the caller clamps it to -1..1); sets the throttle cap.
float AIDriverSteer(CarRecord *car);
float AIDriverLimitSpeed(CarRecord *car, float steering);
float AIDriverSectionSpeed(const CarRecord *car);
// The throttle cap of the last AIDriverSteer, 0..1.
float AIDriverThrottleCap();
// A node's lateral coordinate per length unit; 2 / width where the node
// holds none above 0.
float AINodeLateralScale(const TrackAINode *node);
void AIDriverInit();
void AIDriverShutdown();
