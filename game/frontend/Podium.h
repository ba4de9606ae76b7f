// The podium scene: after an event the win set (or the loser set) with the
// player's car on display, five animated figures, a champagne bottle in the
// winner's hand and the crowd.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum : uint32_t { PODIUM_FIGURES = 5, PODIUM_ANIMATIONS = 10, PODIUM_CROWD_SAMPLE = 26 };

extern uint32_t gPodiumKind;       // 0..7: 0 special win, 1..3 wins, 4..7 the loser scene
extern uint32_t gPodiumActive;
extern QKGameObjectClass gPodiumClass;

// The kind a finish gives: position 0 is a win; r is a random number.
uint32_t PodiumChooseKind(int32_t endPosition, uint32_t specialStage, uint32_t r);
void PodiumStart(uint32_t kind);
void PodiumStop();
// Builds the scene in the active world (the sequencer's start in the
// "Podium" session).
void PodiumCreateScene();
