// The pit-stop menu: a small widget tree over the view of a human car that
// stands in its box. The player ticks the services of the stop (tyres,
// repair, fuel to a chosen level, a front-wing trim), or in practice goes to
// the garage or swaps set-ups, and leaves with the continue button. The menu
// performs nothing itself: it fills the driver's entry of the pit-plan table,
// which the pit lane reads when the service ends.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "game/race/PitLane.h"

#include <cstdint>

enum : uint32_t {
    PIT_MENU_SLOTS = 4,            // one per local player
    PIT_MENU_ITEMS = 7,
    PIT_PLAN_BYTES = 16,
    PIT_PLAN_DRIVERS = 40,
};

// Allowed-only bits of PitPlanEntry::allowed (beside the PIT_PLAN_* services).
enum : uint8_t {
    PIT_ALLOW_SETUP_SWAP = 0x20,
    PIT_ALLOW_GARAGE = 0x40,
};

// Item kinds (1 is unused).
enum : uint32_t {
    PIT_ITEM_CONTINUE = 0,
    PIT_ITEM_GARAGE = 2,
    PIT_ITEM_SESSION_MENU = 3,
    PIT_ITEM_TYRES = 4,
    PIT_ITEM_REPAIR = 5,
    PIT_ITEM_FUEL = 6,
    PIT_ITEM_WING = 7,
    PIT_ITEM_SETUP_SWAP = 8,
};

// User words of the menu widget.
enum : uint32_t {
    PIT_MENU_WORD_DRIVER = 0,
    PIT_MENU_WORD_SLOT = 1,
    PIT_MENU_WORD_SELECTED = 2,
    PIT_MENU_WORD_COUNT = 3,
    PIT_MENU_WORD_HEIGHT = 4,      // f32
    PIT_MENU_WORD_OPENED_AT = 5,   // ms
    PIT_MENU_WORD_FUEL_RANGE = 6,  // f32
};
// User words of an item widget. The car is kept as its handle.
enum : uint32_t {
    PIT_ITEM_WORD_FLAGS = 0,       // PIT_ITEM_HIGHLIGHTED
    PIT_ITEM_WORD_KIND = 1,
    PIT_ITEM_WORD_DRIVER = 2,
    PIT_ITEM_WORD_CAR = 3,
    PIT_ITEM_WORD_START = 4,       // f32: the wing item's trim when built
    PIT_ITEM_WORD_FUEL_MARK = 5,   // f32: the fuel item's present level
    PIT_ITEM_HIGHLIGHTED = 0x2,
};

// The per-driver plans (a snapshot block of race control's) and the copy
// of each as it stood when the driver's menu last closed.
extern uint8_t gPitPlans[PIT_PLAN_DRIVERS * PIT_PLAN_BYTES];
extern uint8_t gPitPlanSaved[PIT_PLAN_DRIVERS * PIT_PLAN_BYTES];

extern uint32_t gPitMenuEditMode[PIT_PLAN_DRIVERS];  // 0 none, 1 fuel, 2 wing
extern uint32_t gPitMenuDragging;
extern uint32_t gPitMenuByKey;          // 0 while the accept control activates
extern int32_t gPitMenuDragStartY;
extern float gPitMenuDragStartTrim;
extern Widget *gPitMenus[PIT_MENU_SLOTS];
extern Widget *gPitMenuItems[PIT_MENU_SLOTS][PIT_MENU_ITEMS];

// The garage hand-off: the set-up's front wing when the garage was entered,
// the driver whose menu went there, and a session-menu request the front end
// leaves for the menu when it comes back from the garage.
extern float gGarageWingAtEntry;
extern int32_t gGarageMenuDriver;
extern uint32_t gSessionMenuDeferred;

// A plan's 16 bytes as a sound entry: only the five services in the plan,
// fuel levels within 0..1 (NaN as 0) and the trim within -0.5..0.5 (NaN as
// 0). Answers 1 when the bytes needed no change.
uint32_t PitPlanCheck(const uint8_t bytes[PIT_PLAN_BYTES], PitPlanEntry *entry);
// Every entry of gPitPlans through PitPlanCheck (after a snapshot restore).
void PitPlansSanitise();

uint8_t PitMenuAvailable(int32_t slot);
Widget *PitMenuCreate(int32_t slot, uint32_t restore);
void PitMenuOpenForStop(int32_t slot);
void PitMenuOpen(int32_t slot);
void PitMenuClose(int32_t slot);
// The driver's edit mode, for the controls hint strip.
uint32_t PitMenuStateOf(int32_t slot);
// The front end's return from the garage with another front wing: the
// driver's trim, in the live and the saved plan, back to 0.
void PitMenuClearWingTrim(int32_t slot);

uint32_t PitMenuHandler(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void PitMenuDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t PitMenuItemHandler(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void PitMenuItemDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void PitMenuItemActivate(Widget *widget);

// Nonzero while the front end owns the screen and the in-race menus wait.
uint32_t PitMenuFrontEndBusy();
