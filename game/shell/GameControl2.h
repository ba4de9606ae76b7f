// "GameControl2": the pause menu over a race and the replay keys (see
// GameControl2.cpp).
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum : uint32_t { GAMECONTROL_REPLAY_RATES = 6 };

// The replay rates 1/16 to 2, and the camera modes the replay cycles
// through (-1 ends the list).
extern const float gReplaySpeeds[GAMECONTROL_REPLAY_RATES];
extern const int32_t gReplayCameraModes[6];
// The rate step a pause remembers (4, rate 1, at start), the last replay key
// acted on, the overlay's hidden switch.
extern uint32_t gReplaySpeedStep;
extern uint32_t gReplayAction;
extern uint32_t gReplayOverlayHidden;
// Created by the start-up in the system world; its class is never registered.
extern QKGameObjectClass gGameControl2Class;

void GameControl2Update();
void GameControlReplayKeys();
// The step 0..5 of gReplaySpeeds a rate is at.
uint32_t GameControlReplayRateStep(float rate);
