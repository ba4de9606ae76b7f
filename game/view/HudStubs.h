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

// ---- views and split screen stand-in: a view rectangle in screen pixels,
// its HUD panel set, the car it shows and the badge name the game control
// gives it.
struct View;
enum : uint32_t { VIEW_STUB_COUNT = 6 };
View *ViewGet(int32_t index);
HudPanelSet *ViewHudPanels(View *view);
void ViewSetRect(View *view, int32_t x, int32_t y, int32_t width, int32_t height);
void ViewGetRect(const View *view, int32_t *x, int32_t *y, int32_t *width, int32_t *height);
void ViewSetTargetCar(View *view, QKObjectHandle car);
// Distance of the view's edge e (0 left, 1 right, 2 top, 3 bottom) from the
// screen's edge, in pixels.
int32_t ViewGetMargin(const View *view, int32_t edge);
// The badge name the game control gives the view ("" none).
const char *ViewGetName(const View *view);
void ViewSetName(View *view, const char *name);
// A view for an inset panel; null when none is free.
View *ViewCreate(uint32_t flags, uint32_t buckets, int32_t x, int32_t y, int32_t width, int32_t height);
void ViewFree(View *view);
void ViewAttachCamera(View *view, QKObjectHandle car, uint32_t mode);
// Views created and not freed; for tests.
uint32_t ViewStubLiveCount();
void ViewStubReset();

// ---- camera stand-in: the current camera is the one of a view.
void HudSetCurrentView(View *view);
// The current camera's target car, -1 none.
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

// ---- in-race overlay stand-in: counts the layout requests.
void HudOverlayLayout();
uint32_t HudOverlayLayoutCount();
