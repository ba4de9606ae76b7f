// The pit radio: the team's voice in the ear of the viewed car's driver. A
// spotter calls cars alongside; race chatter picks, about once in thirty
// seconds, the most interesting of eight messages (gaps, the leader, laps
// down, a car closing, a car ahead, laps to go, a place gained); a damage
// report follows a hit; and a yes/no widget takes the player's answer to the
// team's offer to come in. Everything is said through the speech queue, and
// only while the session's speech is on.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKGameObject.h"

#include <cstdint>

struct CarRecord;

enum : uint32_t {
    PIT_RADIO_MESSAGES = 8,
    PIT_RADIO_PERIOD = 1000,
    PIT_RADIO_SAY_NOW = 0x7fffffff,   // a weight that says the message at once
    PIT_RADIO_NEVER = 0xffffffffu,    // saidAt after a reset
    PIT_RADIO_MENU_SLOTS = 4,
    PIT_RADIO_SPEECH_FLAG = 0x400,    // of gSessionFlags
};

struct PitRadioMessage {
    int32_t phrase;
    uint32_t saidAt;      // ms; kind 7 also keeps the time of the gain here
    int32_t weight;       // this update's interest, PIT_RADIO_SAY_NOW at once
    int32_t effective;    // weight scaled by the time since saidAt
    int32_t lastValue;    // the gap, count, car handle or position last said
    int32_t kind;         // 0..7, -1 after a reset
};

extern PitRadioMessage gPitRadioMessages[PIT_RADIO_MESSAGES];
extern uint32_t gPitRadioLastTime;
extern QKObjectHandle gRadioCarBehind, gRadioCarAhead, gRadioLeader;
extern uint32_t gSpotterMode, gSpotterState, gSpotterActive;
extern int16_t gSpotterUtterance;
extern const int32_t gPitRadioDamagePhrases[10];
extern Widget *gPitRadioMenus[PIT_RADIO_MENU_SLOTS];
extern Widget *gPitRadioItems[PIT_RADIO_MENU_SLOTS][2];
extern QKGameObjectClass gPitRadioClass;

void PitRadioSetMode(uint32_t mode);
// Event 2: a damage report for the car's new damage; event 6: the car is
// finished by damage and the radio falls silent for the session.
void PitRadioCarEvent(QKObjectHandle car, uint32_t event);
void PitRadioReset();
void PitRadioSay(CarRecord *car, PitRadioMessage *message);
Widget *PitRadioMenuCreate(int32_t slot);
void PitRadioMenuClose(int32_t slot);

// The class's routines and the parts of the update.
void PitRadioCreate(QKGameObject *object, uint32_t argument);
void PitRadioUpdate(QKGameObject *object);
void PitRadioSpotter(uint32_t mode);
// The weights of this update for the viewed car (kinds 0..7).
void PitRadioSetWeights(CarRecord *car);
// A gap g (1/100 s) into the message's time slot and its weight.
void PitRadioGapRule(PitRadioMessage *message, int16_t gap, uint32_t slot);
// The chatter's choice of this update (after the weights are set).
void PitRadioChoose(CarRecord *car);
// f(age) of the choice: how much a message gains by not having been said
// for that many seconds.
float PitRadioAgeFactor(float seconds);

uint32_t PitRadioMenuHandler(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void PitRadioMenuDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t PitRadioItemHandler(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void PitRadioItemDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void PitRadioItemActivate(Widget *widget);
