// Stand-ins for the modules the HUD calls before they are built. Each section
// keeps its module's names and contract and goes when the module lands (with
// the matching section of HudStubs.cpp). The car values come from a scripted
// car that tests and the benchmark fill.
#pragma once
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "game/race/RaceStubs.h"
#include "game/view/Camera.h"
#include <cstdint>

struct HudPanelSet;

// ---- views for the HUD's tests: view 0 in use as the main view, every view
// with a rectangle of the whole screen (640 x 480 without a screen size),
// and the count of the other views in use.
struct View;
enum : uint32_t { VIEW_STUB_COUNT = 6 };
void ViewStubReset();
uint32_t ViewStubLiveCount();

// ---- camera stand-in: the current camera is the one of a view (its
// camera object made current when it has one).
void HudSetCurrentView(View *view);
// The current view's car: its camera's target, or the car a view without a
// camera was given; -1 none.
QKObjectHandle HudViewTargetCar();

// ---- game control stand-in: the slot of the viewed car (-1 none).

// ---- car record stand-in: the record fields and operations the HUD reads,
// for scripted cars by handle.
struct HudCarValues {
    int8_t index;                 // driver slot
    uint32_t flags;               // CarFlags
    uint32_t flags2;              // CarFlags2
    float speed;                  // units per 20 ms tick
    float speedFollower;          // the f32 after the speed (level bar)
    uint8_t gear;                 // 0 reverse, 1 neutral, n >= 2 gear n - 1
    float engineSpeed;            // radians per 20 ms tick
    float revLimitRpm;            // the engine data's rev limit
    float fuel, fuelCapacity;
    float fuelLaps;               // what the fuel lasts at the present mix
    uint8_t fuelMix;              // 0..7
    int8_t jacker;                // -8..8
    float tractionControl;
    float damage[3];              // 0..1
    float tyreTemp[4][3];         // per wheel inner, middle, outer, degrees
    uint32_t tyreWear[4];         // 31-bit fractions
    float partDamage[9];          // part n (1..8), 0 when missing
};
// The scripted car of a handle, or null when the handle names none.
HudCarValues *HudStubCar(QKObjectHandle car);
// Adds (or resets to zero) the scripted car of a handle; null when full.
HudCarValues *HudStubAddCar(QKObjectHandle car);
void HudStubClearCars();
// The fuel left and the laps it lasts at the present mix.
void CarGetFuel(QKObjectHandle car, float *units, float *laps);
// Damage 0..1 of car part n; 0 for a part that is missing.
float CarGetWheelDamage(QKObjectHandle car, int32_t part);
// The view showing the car (view 0 when it has none of its own).
View *CarGetView(QKObjectHandle car);

// ---- front end stand-in: the HUD option and whether the in-race menu is
// open.
extern uint32_t gGameOptionsHud;
extern uint32_t gInRaceMenuOpen;

// ---- race stand-in: the race options, the flags concerning a car and the
// race-rules condition.
enum : uint32_t {
    RACE_OPTION_FUEL_USED = 0x80,
    RACE_OPTION_NO_DAMAGE_DIAGRAM = 0x400,
};
// Fills up to eight flag numbers concerning the car index; returns how many.
int32_t RaceFlagsList(int32_t carIndex, int32_t *flags);
// The race-flag icon hook; draws nothing.
void RaceFlagsNull(int32_t flag, int32_t x, int32_t y);
extern int32_t gRaceRulesCondition;

// ---- in-race overlay: game/view/HudOverlay.h
#include "game/frontend/FrontEndDraw.h"
#include "game/view/HudOverlay.h"

// ---- front end stand-in for the overlay: the split-screen setting, the top line of the front end's layout, its
// state, the panel texture (library -1: "GlobTex", texture 18), the player's camera-mode
// option, the flag choosing the track title's second text (330 or 329), the
// framed panel (a rectangle of the alpha here) and, of the Masterclass, the
// lesson's reference position; of game control, the AI team list. The
// page-layout index and the framed panel are the front end's own
// (game/frontend/FrontEndDraw.h).
extern uint32_t gFrontEndSplitScreen;
extern int32_t gFrontEndTopLine;
extern uint32_t gFrontEndState;
extern int32_t gFrontEndPanelLibrary;
extern uint32_t gFrontEndPanelTexture;
extern uint32_t gTrackTitleFlag;
extern int32_t gLessonReferencePosition;
extern int32_t gAITeamList[40];
extern uint32_t gAITeamCount;

