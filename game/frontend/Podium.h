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

// A figure's node in the set: drivers (3, 4) of the loser scene carry the
// suffix "5" and kind - 3 (kind 7 as 3).
void PodiumFigureNode(uint32_t figure, uint32_t kind, char out[24]);
// The male driver stands only for a male player, the female for a female.
uint32_t PodiumFigureShown(uint32_t figure, uint32_t female);
// The bottle a kind hands the driver: 2 for kind 0, 1 for kinds 1 and 2,
// 0 none.
uint32_t PodiumBottle(uint32_t kind);
// A figure's plan: up to two play steps {animation, passes} by kind and a
// random number r; the count of steps.
struct PodiumStep {
    uint32_t animation;
    uint32_t passes;
};
uint32_t PodiumFigurePlan(uint32_t figure, uint32_t kind, uint32_t r, PodiumStep steps[2]);
// The phase a 40-ms update adds for a figure's animation (0 for none).
float PodiumRate(uint32_t figure, uint32_t animation);
// The five creation words the scene fills (instance, car data id, livery,
// driver bone id, female), the display car's state and the figures' play
// state; for tests and the headless runs.
struct AnimSequence;
const uint32_t *PodiumRecord();
const AnimSequence *PodiumFigureSequence(uint32_t figure);
QKGameObject *PodiumFigureObject(uint32_t figure);   // null none
uint32_t PodiumHasBottle();
struct CarModelInstance;
struct FrameNode;
struct ModelInstance;
const CarModelInstance *PodiumDisplayCar();  // null while no car is on display
FrameNode *PodiumBottleFrame();             // null without a bottle
ModelInstance *PodiumSceneInstance();       // the set the record names
uint32_t PodiumCrowdPlaying();

// The kind a finish gives: position 0 is a win; r is a random number.
uint32_t PodiumChooseKind(int32_t endPosition, uint32_t specialStage, uint32_t r);
void PodiumStart(uint32_t kind);
void PodiumStop();
// Builds the scene in the active world (the sequencer's start in the
// "Podium" session).
void PodiumCreateScene();
