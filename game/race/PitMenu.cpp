/*
 * Builds and runs the menu a driver sees when stopped for service, and keeps each driver's choices
 * as a 16-byte plan. PitMenuCreate either works out which services are on offer or restores the
 * saved plan, then BuildItems turns the offer into a column of child widgets and fills in
 * defaults. PitMenuHandler moves the selection and activates items from the controls, while
 * PitMenuItemHandler follows the pointer and edits fuel and wing values; both leave their results
 * in the live plan, which the draw functions read. PitMenuClose copies the live plan to the saved
 * one, so a later restoring open brings the same choices back.
 */
#include "game/race/PitMenu.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKInput.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Garage.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/Panels.h"
#include "game/frontend/SetupPage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Replay.h"
#include "game/shell/Session.h"
#include "game/view/HudStubs.h"
#include "game/view/Views.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The live plans. In each entry byte 0 holds the chosen services, byte 1 the offered ones, and the
// floats at 4, 8 and 12 are keptFuel, fuel and wingTrim.
uint8_t gPitPlans[PIT_PLAN_DRIVERS * PIT_PLAN_BYTES];
// Written when a human driver's menu closes and read back when a menu is created with restore set.
uint8_t gPitPlanSaved[PIT_PLAN_DRIVERS * PIT_PLAN_BYTES];
// Per driver: 0 while moving between items, 1 while editing fuel, 2 while editing the wing. A
// value other than 0 stops PitMenuHandler from navigating, so the direction controls are free to
// change the value.
uint32_t gPitMenuEditMode[PIT_PLAN_DRIVERS];
// Set when an edit began with the pointer; letting go of the button over the item then ends that
// edit.
uint32_t gPitMenuDragging = 0;
// PitMenuHandler sets this to 0 around its own call to PitMenuItemActivate and then puts 1 back.
// So 0 means the action control, and 1 means the widget's activate callback, which starts a drag.
uint32_t gPitMenuByKey = 1;
// Pointer height and trim when a wing drag began. The trim is worked out from these two each
// update, so rounding does not build up during the drag.
int32_t gPitMenuDragStartY = 0;
float gPitMenuDragStartTrim = 0.0f;
Widget *gPitMenus[PIT_MENU_SLOTS];
Widget *gPitMenuItems[PIT_MENU_SLOTS][PIT_MENU_ITEMS];
float gGarageWingAtEntry = 0.0f;
int32_t gGarageMenuDriver = -1;
// A session menu request held back while the front end is busy; PitMenuHandler passes it on once
// things are idle.
uint32_t gSessionMenuDeferred = 0;

namespace {

const uint32_t kBlack = 0xff000000u, kShadow = 0x80000000u, kWhite = 0xffffffffu, kPanel = 0xff91bce7u;

// Widget words are uint32_t, so floats are stored by their bits. memcpy avoids both a numeric
// conversion and an aliasing violation.
float GetF(const Widget *w, uint32_t word)
{
    float f;
    std::memcpy(&f, &w->user[word], 4);
    return f;
}
void PutF(Widget *w, uint32_t word, float f) { std::memcpy(&w->user[word], &f, 4); }

bool ValidSlot(int32_t slot) { return slot >= 0 && slot < int32_t(PIT_PLAN_DRIVERS); }

CarRecord *SlotCar(int32_t slot) { return ValidSlot(slot) ? CarGetRecord(DriverSlotCar(slot)) : nullptr; }

// Returns -1 for a driver without a menu position, so callers can index gPitMenus after one sign
// test.
int32_t MenuSlotOf(int32_t slot)
{
    const int32_t m = RaceProcedureMenuSlot(slot);
    return m >= 0 && m < int32_t(PIT_MENU_SLOTS) ? m : -1;
}

bool InSession(uint32_t s) { return gCurrentSession == int32_t(s); }

float Clamp(float v, float lo, float hi)
{
    // NaN falls to the low end.
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

// A trim in steps: what the wing setting w is off its nearest notch on N
// steps, in tenths, halves away from zero.
float TrimOf(float w, float steps)
{
    // With steps * w = 12.3, trunc(12.8) gives notch 12 and a trim of 0.3; with 12.7, trunc(13.2)
    // gives 13 and a trim of -0.3. Adding 0.5 before trunc finds the nearest notch for values of
    // zero and above.
    const float n = steps * w;
    const float t = n - std::trunc(n + 0.5f);
    return std::round(t * 10.0f) / 10.0f;
}

// The highest fuel fraction the driver may choose; 0 without a tank or
// without a known fuel use for the two laps.
float FuelRange(const CarRecord *car, uint8_t allowed)
{
    // Under the two-lap limit the range is the fuel for two laps as a share of the tank: 30 units
    // in a tank of 120 gives 0.25. More than a full tank is cut to 1, and a NaN fails r > 0 and
    // gives 0.
    if (!car || car->fuelCapacity <= 0) return 0.0f;
    if (!(allowed & PIT_PLAN_FUEL_TWO_LAPS)) return 1.0f;
    const float r = CarFuelFromLaps(2.0f) / float(car->fuelCapacity);
    return r > 0.0f ? (r < 1.0f ? r : 1.0f) : 0.0f;
}

bool Highlighted(const Widget *item) { return (item->user[PIT_ITEM_WORD_FLAGS] & PIT_ITEM_HIGHLIGHTED) != 0; }
void SetHighlight(Widget *item, bool on)
{
    if (on) item->user[PIT_ITEM_WORD_FLAGS] |= PIT_ITEM_HIGHLIGHTED;
    else item->user[PIT_ITEM_WORD_FLAGS] &= ~uint32_t(PIT_ITEM_HIGHLIGHTED);
}

bool ControlPressed(int32_t slot, uint32_t control)
{
    // The input option is set before the query so that the press is read for this driver's input;
    // a negative input falls back to 0.
    const int32_t input = GameControlSlotInput(slot);
    QKInputSetOption(uint32_t(input < 0 ? 0 : input));
    return QKInputWasPressed(QKInputSystemControl(control)) != 0;
}

Widget *MenuOf(const Widget *item) { return item ? item->parent : nullptr; }

CarSetup *CurrentSetup() { return gPlayerSetup; }

// ---- drawing helpers (the set-up pages' lists: 10 above their panels)

RenderList *DrawList() { return &gRenderLists[10]; }

void Line(uint32_t colour, float x0, float y0, float x1, float y1)
{
    Line2D l = {QK2D_LINE_SINGLE, DrawList(), colour, 0, {x0, y0, 0.0f, 1.0f}, {x1, y1, 0.0f, 1.0f}, 0, nullptr};
    QK2DDrawLine(&l);
}

void Text(const char *text, int32_t x, int32_t y, uint32_t colour, uint32_t align)
{
    QKFontDrawText(text, x, y, colour, 0, DrawList(), align);
}

void Square(uint32_t colour, float x, float y, float size)
{
    Line(colour, x, y, x + size, y);
    Line(colour, x + size, y, x + size, y + size);
    Line(colour, x + size, y + size, x, y + size);
    Line(colour, x, y + size, x, y);
}

void TickSprite(int32_t x, int32_t y)
{
    // Without the texture library the tick is left out, but CheckBox still draws its frame.
    if (gGlobTexLibrary < 0) return;
    Sprite s = {};
    s.flags = QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
    s.library = gGlobTexLibrary;
    s.textureId = 0;
    s.list = DrawList();
    s.x = float(x), s.y = float(y);
    s.blendMode = 2;
    s.sourceX = 33, s.sourceY = 51, s.sourceWidth = 11, s.sourceHeight = 10;
    QK2DDrawSprite(&s);
}

void CheckBox(int32_t x, int32_t y, bool ticked)
{
    if (ticked) TickSprite(x + 3, y - 2);
    Square(kBlack, float(x), float(y), 11.0f);
    Square(kShadow, float(x + 1), float(y + 1), 11.0f);
}

void Separator(int32_t x, int32_t y)
{
    Line(kBlack, float(x + 10), float(y), float(x + 140), float(y));
    Line(kShadow, float(x + 11), float(y + 1), float(x + 141), float(y + 1));
}

}  // namespace

// ---- plans

uint32_t PitPlanCheck(const uint8_t bytes[PIT_PLAN_BYTES], PitPlanEntry *entry)
{
    // Writes a usable entry whatever the bytes hold, and returns 1 if nothing had to be corrected.
    // A first byte of 0x85, for instance, yields plan 0x05 and a result of 0, because bits above
    // 0x1f do not belong in the plan.
    PitPlanEntry e = {};
    e.plan = uint8_t(bytes[0] & 0x1f);
    e.allowed = bytes[1];
    std::memcpy(&e.keptFuel, bytes + 4, 4);
    std::memcpy(&e.fuel, bytes + 8, 4);
    std::memcpy(&e.wingTrim, bytes + 12, 4);
    const PitPlanEntry raw = e;
    e.keptFuel = Clamp(e.keptFuel, 0.0f, 1.0f);
    e.fuel = Clamp(e.fuel, 0.0f, 1.0f);
    // A NaN trim becomes 0, not the low end Clamp would give, since -0.5 would be a real change to
    // the wing.
    e.wingTrim = std::isnan(e.wingTrim) ? 0.0f : Clamp(e.wingTrim, -0.5f, 0.5f);
    *entry = e;
    return raw.plan == bytes[0] && std::memcmp(&raw.keptFuel, &e.keptFuel, 4) == 0 &&
                   std::memcmp(&raw.fuel, &e.fuel, 4) == 0 && std::memcmp(&raw.wingTrim, &e.wingTrim, 4) == 0
               ? 1u
               : 0u;
}

void PitPlansSanitise()
{
    // The result of the check is not needed here: the corrected entry is written back either way,
    // and a good one is unchanged.
    for (int32_t slot = 0; slot < int32_t(PIT_PLAN_DRIVERS); slot++) {
        PitPlanEntry e;
        PitPlanCheck(&gPitPlans[PIT_PLAN_BYTES * uint32_t(slot)], &e);
        PitPlanPut(slot, e);
    }
}

// Does no range check, so the caller must have validated the slot.
static void SavedToLive(int32_t slot)
{
    std::memcpy(&gPitPlans[PIT_PLAN_BYTES * uint32_t(slot)], &gPitPlanSaved[PIT_PLAN_BYTES * uint32_t(slot)],
                PIT_PLAN_BYTES);
}

// ---- services offered

uint8_t PitMenuAvailable(int32_t slot)
{
    const CarRecord *car = SlotCar(slot);
    if (!car) return 0;
    const uint32_t flags = car->procedure.flags;
    const bool closed = (flags & RP_PITS_CLOSED) != 0;
    uint8_t bits = 0;
    if (InSession(SESSION_PRACTICE) || (InSession(SESSION_MASTERCLASS) && gGameMode == 1)) bits |= PIT_ALLOW_GARAGE;
    // The session menu is offered in a race with a named profile and no split screen, and not to a
    // car flagged as taken in.
    if (InSession(SESSION_RACE) && gProfileNamed && gSplitScreen.mode == 0 && !(flags & RP_TAKEN_IN))
        bits |= PIT_PLAN_SESSION_MENU;
    if (!closed) bits |= PIT_PLAN_TYRES | PIT_PLAN_WING;
    if (CarGetDamageLevel(car->handle) != 0) bits |= PIT_PLAN_REPAIR;
    // Fuel only for a tank with a size, and the two-lap limit only while
    // the fuel for two laps is known: the item's range divides by both.
    if ((RaceOptions() & 0x80) && car->fuelCapacity > 0) {
        // Open pits offer fuel up to a full tank. Closed pits offer it to a car with two laps or
        // less left, and then for two laps at most: 1.5 laps left gets the limited item, 3 laps
        // left gets none.
        if (!closed) bits |= PIT_PLAN_FUEL;
        else if (CarFuelToLaps(float(car->fuel)) <= 2.0f && CarFuelFromLaps(2.0f) > 0.0f)
            bits |= PIT_PLAN_FUEL | PIT_PLAN_FUEL_TWO_LAPS;
    }
    if (InSession(SESSION_PRACTICE)) bits |= PIT_ALLOW_SETUP_SWAP;
    return bits;
}

// ---- building

static Widget *AddItem(Widget *menu, int32_t slot, int32_t menuSlot, uint32_t index, uint32_t kind, int32_t y,
                       int32_t height, const CarRecord *car)
{
    // Returns null when no widget can be had; callers then leave their count alone, so the item
    // array has no gaps.
    Widget *item = QKWidgetsAlloc();
    if (!item) return nullptr;
    // Anchored to the parent, so x and y are offsets from the menu's corner and the items follow
    // when PitMenuDraw moves it.
    item->flags = (item->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_PARENT;
    item->x = 0;
    item->y = y;
    item->width = int32_t(gPitMenuWidth);
    item->height = height;
    item->handler = PitMenuItemHandler;
    item->draw = PitMenuItemDraw;
    item->activate = PitMenuItemActivate;
    item->user[PIT_ITEM_WORD_KIND] = kind;
    item->user[PIT_ITEM_WORD_DRIVER] = uint32_t(slot);
    item->user[PIT_ITEM_WORD_CAR] = car ? car->handle : QK_NO_OBJECT;
    QKWidgetsLink(item, menu);
    gPitMenuItems[menuSlot][index] = item;
    return item;
}

static void BuildItems(Widget *menu, int32_t slot, int32_t menuSlot)
{
    CarRecord *car = SlotCar(slot);
    PitPlanEntry e = PitPlanGet(slot);
    const uint8_t a = e.allowed;
    // Clears pointers left from an earlier menu, because Select and the handlers walk the whole
    // array.
    for (Widget *&w : gPitMenuItems[menuSlot]) w = nullptr;

    uint32_t count = 0;
    // The continue button sits in the title strip at the right, not in the column, and as item 0
    // it is the first selection.
    if (Widget *c = AddItem(menu, slot, menuSlot, count, PIT_ITEM_CONTINUE, 2, 16, car)) {
        c->x = 128;
        c->width = 20;
        count++;
    }
    // A range of 0 drops the fuel item even if its bit is set; the mark below and the bar when
    // drawn both divide by the range.
    const float range = FuelRange(car, a);
    const bool fuelItem = (a & PIT_PLAN_FUEL) && range > 0.0f;
    struct Row {
        uint32_t kind;
        bool offered;
        int32_t height;
        uint8_t ticks;
    };
    // The order here is the order on screen. The last field holds the plan bits ticked by default
    // when the row is built. Fuel and wing rows are taller to fit a bar and a value, and repair
    // gets extra height when neither follows it.
    const Row rows[] = {
        {PIT_ITEM_GARAGE, (a & PIT_ALLOW_GARAGE) != 0, 23, 0},
        {PIT_ITEM_SESSION_MENU, (a & PIT_PLAN_SESSION_MENU) != 0, 23, PIT_PLAN_SESSION_MENU},
        {PIT_ITEM_TYRES, (a & PIT_PLAN_TYRES) != 0, 23, PIT_PLAN_TYRES},
        {PIT_ITEM_REPAIR, (a & PIT_PLAN_REPAIR) != 0, fuelItem || (a & PIT_PLAN_WING) ? 23 : 28, PIT_PLAN_REPAIR},
        {PIT_ITEM_FUEL, fuelItem, 58, PIT_PLAN_FUEL},
        {PIT_ITEM_WING, (a & PIT_PLAN_WING) != 0, 63, 0},
        {PIT_ITEM_SETUP_SWAP, (a & PIT_ALLOW_SETUP_SWAP) != 0, 16, 0},
    };
    int32_t y = 20;
    for (const Row &r : rows) {
        if (!r.offered || count >= PIT_MENU_ITEMS) continue;
        Widget *item = AddItem(menu, slot, menuSlot, count, r.kind, y, r.height, car);
        if (!item) continue;
        count++;
        y += r.height;
        e.plan |= r.ticks;
        if (r.kind == PIT_ITEM_FUEL) {
            PutF(menu, PIT_MENU_WORD_FUEL_RANGE, range);
            // A race starts from the full range, other sessions from the amount last chosen, cut
            // to the range.
            float fuel = InSession(SESSION_RACE) ? 1.0f : Clamp(e.keptFuel, 0.0f, 1.0f);
            if (fuel > range) fuel = range;
            e.fuel = fuel;
            // The range is split into fifty steps and the fuel on board is rounded down to one.
            // With range 1 and 47 of 100 units, the step is 0.02 and the mark 0.46.
            const float step = range * 0.02f;
            float mark = float(car->fuel) / float(car->fuelCapacity);
            mark = std::floor(mark / step) * step;
            PutF(item, PIT_ITEM_WORD_FUEL_MARK, mark);
        } else if (r.kind == PIT_ITEM_WING) {
            e.wingTrim = car ? TrimOf(car->setup.v[32], gWingFrontScale) : 0.0f;
            // The opening trim is kept so that the item handler can tell whether the driver has
            // really changed the wing.
            PutF(item, PIT_ITEM_WORD_START, e.wingTrim);
        }
    }
    PitPlanPut(slot, e);
    menu->user[PIT_MENU_WORD_COUNT] = count;
    // The 20 units of the title strip are taken off, because PitMenuDraw draws the panel below it
    // with this height.
    PutF(menu, PIT_MENU_WORD_HEIGHT, float(y - 20));
    menu->user[PIT_MENU_WORD_SELECTED] = 0;
    if (gPitMenuItems[menuSlot][0]) SetHighlight(gPitMenuItems[menuSlot][0], true);
}

Widget *PitMenuCreate(int32_t slot, uint32_t restore)
{
    // Returns null for a driver out of range, one without a menu position, or when no widget is
    // free. Non-zero restore brings back the saved plan; zero starts a new one.
    const int32_t menuSlot = MenuSlotOf(slot);
    if (!ValidSlot(slot) || menuSlot < 0) return nullptr;
    // A menu still open in this position is replaced. Its plan is not copied to the saved one
    // here, unlike in PitMenuClose.
    if (gPitMenus[menuSlot]) {
        QKWidgetsClose(gPitMenus[menuSlot]);
        gPitMenus[menuSlot] = nullptr;
    }
    Widget *menu = QKWidgetsAlloc();
    if (!menu) return nullptr;
    // Drops a press made before the menu existed, which could otherwise activate the item selected
    // first.
    QKInputClearPressed(gQKCtlAction32);
    if (restore) {
        // The offered bits must be live before BuildItems runs, since it picks its rows from them.
        SavedToLive(slot);
    } else {
        // A new plan gets a new offer and no chosen services, but keptFuel survives and becomes
        // the default outside a race.
        PitPlanEntry e = PitPlanGet(slot);
        e.allowed = PitMenuAvailable(slot);
        e.plan = 0;
        PitPlanPut(slot, e);
    }
    gPitMenuEditMode[slot] = 0;
    gPitMenuDragging = 0;
    menu->flags = (menu->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_TOP_LEFT;
    menu->x = (int32_t(gQKScreenWidth) - int32_t(gPitMenuWidth)) / 2;
    menu->y = 40;
    menu->width = menu->height = 0;
    menu->handler = PitMenuHandler;
    menu->draw = PitMenuDraw;
    menu->activate = nullptr;
    menu->user[PIT_MENU_WORD_DRIVER] = uint32_t(slot);
    menu->user[PIT_MENU_WORD_SLOT] = uint32_t(menuSlot);
    QKWidgetsLink(menu, nullptr);
    BuildItems(menu, slot, menuSlot);
    gPitMenus[menuSlot] = menu;
    // BuildItems ticks the offered services and resets fuel and trim, so the saved choices are
    // copied in a second time to undo that.
    if (restore) SavedToLive(slot);
    return menu;
}

void PitMenuOpenForStop(int32_t slot)
{
    const bool practice = InSession(SESSION_PRACTICE) || InSession(SESSION_MASTERCLASS);
    // Coming back from the garage with the clock still at zero counts as the same stop, so the
    // driver's earlier choices are restored.
    const bool back = practice && gPreviousSession == int32_t(SESSION_GARAGE) && gGameWorld.clock.current == 0;
    PitMenuCreate(slot, back ? 1u : 0u);
}

void PitMenuOpen(int32_t slot) { PitMenuCreate(slot, 1); }

void PitMenuClose(int32_t slot)
{
    const CarRecord *car = SlotCar(slot);
    // Menus of cars not driven by a human are left as they are, and so are their saved plans.
    if (!car || !(car->flags & CAR_HUMAN)) return;
    const int32_t menuSlot = MenuSlotOf(slot);
    if (menuSlot < 0 || !gPitMenus[menuSlot]) return;
    // Saved before the widgets go, so that the next restoring open finds the final choices.
    std::memcpy(&gPitPlanSaved[PIT_PLAN_BYTES * uint32_t(slot)], &gPitPlans[PIT_PLAN_BYTES * uint32_t(slot)],
                PIT_PLAN_BYTES);
    QKWidgetsClose(gPitMenus[menuSlot]);
    gPitMenus[menuSlot] = nullptr;
    for (Widget *&w : gPitMenuItems[menuSlot]) w = nullptr;
}

uint32_t PitMenuStateOf(int32_t slot) { return ValidSlot(slot) ? gPitMenuEditMode[slot] : 0; }

void PitMenuClearWingTrim(int32_t slot)
{
    if (!ValidSlot(slot)) return;
    const float zero = 0.0f;
    // wingTrim lies at byte 12. Both copies are cleared, or a restoring open would bring the old
    // trim back.
    std::memcpy(&gPitPlans[PIT_PLAN_BYTES * uint32_t(slot) + 12], &zero, 4);
    std::memcpy(&gPitPlanSaved[PIT_PLAN_BYTES * uint32_t(slot) + 12], &zero, 4);
}

uint32_t PitMenuFrontEndBusy()
{
    // While this holds, the menu neither draws nor takes input, but its widgets stay active and
    // carry on afterwards.
    return gFrontEndState != 0 || gCurrentMenuPage != nullptr || gFrontEndPendingPage.set != 0 ||
                   (gReplayState & REPLAY_PLAYBACK) || gSessionMenuRequest != 0
               ? 1u
               : 0u;
}

// ---- the menu's update

static void Select(Widget *menu, int32_t index)
{
    const uint32_t menuSlot = menu->user[PIT_MENU_WORD_SLOT];
    // All highlights are cleared first so that one item at most is lit; PitMenuItemActivate
    // ignores an item that is not.
    for (Widget *item : gPitMenuItems[menuSlot])
        if (item) SetHighlight(item, false);
    menu->user[PIT_MENU_WORD_SELECTED] = uint32_t(index);
    if (Widget *item = gPitMenuItems[menuSlot][index]) SetHighlight(item, true);
}

uint32_t PitMenuHandler(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    // The opening time is noted for the delay on the action control below.
    if (widget->state == QKWIDGET_OPENING) widget->user[PIT_MENU_WORD_OPENED_AT] = gQKCurrentTime;
    else if (widget->state != QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    if (PitMenuFrontEndBusy() || gFrontEndRequest) return QKWIDGET_ACTIVE;
    if (gSessionMenuDeferred) {
        gSessionMenuRequest = gSessionMenuDeferred;
        gSessionMenuDeferred = 0;
    }
    const int32_t slot = int32_t(widget->user[PIT_MENU_WORD_DRIVER]);
    // During an edit the controls belong to the item being edited, so selection and activation
    // stop here.
    if (!ValidSlot(slot) || gPitMenuEditMode[slot] != 0) return QKWIDGET_ACTIVE;
    const uint32_t menuSlot = widget->user[PIT_MENU_WORD_SLOT];
    const int32_t count = int32_t(widget->user[PIT_MENU_WORD_COUNT]);
    if (count <= 0 || menuSlot >= PIT_MENU_SLOTS) return QKWIDGET_ACTIVE;
    int32_t selected = int32_t(widget->user[PIT_MENU_WORD_SELECTED]);
    // The action control counts once more than 250 units of gQKCurrentTime have passed since
    // opening, which keeps a press meant for driving from choosing an item.
    if (QKInputWasPressed(gQKCtlAction32) && gQKCurrentTime - widget->user[PIT_MENU_WORD_OPENED_AT] > 250) {
        if (Widget *item = gPitMenuItems[menuSlot][selected]) {
            gPitMenuByKey = 0;
            PitMenuItemActivate(item);
            gPitMenuByKey = 1;
        }
        // The item may have closed the menu.
        if (widget->state != QKWIDGET_ACTIVE && widget->state != QKWIDGET_OPENING) return widget->state;
    }
    // The selection wraps: with four items, up from 0 goes to 3 and down from 3 goes to 0. It is
    // read again between the two tests so that down starts from where up left it.
    if (ControlPressed(slot, QKINPUT_DIR_UP)) Select(widget, selected > 0 ? selected - 1 : count - 1);
    selected = int32_t(widget->user[PIT_MENU_WORD_SELECTED]);
    if (ControlPressed(slot, QKINPUT_DIR_DOWN)) Select(widget, selected < count - 1 ? selected + 1 : 0);
    return QKWIDGET_ACTIVE;
}

// ---- items

static void Garage(int32_t slot)
{
    // Notes the front-wing value before the garage can change it, then asks the front end for its
    // page. Lap times and tyre data are taken from the player's own car, which need not be the car
    // in slot.
    if (CarSetup *s = CurrentSetup()) gGarageWingAtEntry = s->v[32];
    gGarageMenuDriver = slot;
    gFrontEndRequestPage = 11;
    gFrontEndRequest = 1;
    CarRecord *player = SlotCar(gPlayerDriver);
    if (player && player->lapTimes) LapTimesSaveCarry(player->lapTimes);
    gRaceOptions[0] |= 0x800000;
    if (player) GarageCopyTyreData(player);
}

static void SwapSetups(int32_t slot, CarRecord *car)
{
    // Only the two set-ups of the track record swap; the lesson's spare
    // set-up (slot 2) has no partner.
    if (gSetupSlot != 0 && gSetupSlot != 1) return;
    // Both set-ups are looked up before anything changes, so a missing one leaves the current
    // choice intact.
    CarSetup *old = SetupSlotPointer(gSetupSlot);
    CarSetup *next = SetupSlotPointer(gSetupSlot ^ 1);
    if (!old || !next) return;
    PitPlanEntry e = PitPlanGet(slot);
    // The pending trim is written into the set-up being left, so the wing change is not lost. The
    // plan then takes its trim from the new set-up, because the old one was measured from another
    // notch.
    old->v[32] = RaceProcedureWingAfterStop(old->v[32], gWingFrontScale, e.wingTrim);
    gSetupSlot ^= 1;
    gPlayerSetup = next;
    if (car) CarApplySetup(car, next, true);
    e.wingTrim = TrimOf(next->v[32], gWingFrontScale);
    PitPlanPut(slot, e);
}

void PitMenuItemActivate(Widget *widget)
{
    // An item must be highlighted, so the pointer has to select it through PitMenuItemHandler
    // before a click takes effect.
    if (!widget || PitMenuFrontEndBusy() || !Highlighted(widget)) return;
    const int32_t slot = int32_t(widget->user[PIT_ITEM_WORD_DRIVER]);
    if (!ValidSlot(slot)) return;
    CarRecord *car = CarGetRecord(widget->user[PIT_ITEM_WORD_CAR]);
    // A working copy of the plan. Cases that return skip the PitPlanPut at the end, which would
    // otherwise write this older copy over changes made by the calls, such as the new trim from
    // SwapSetups.
    PitPlanEntry e = PitPlanGet(slot);
    switch (widget->user[PIT_ITEM_WORD_KIND]) {
    case PIT_ITEM_CONTINUE:
        // With a car the race procedure closes the menu, and in practice its timer is cleared
        // first; without one the menu is closed directly.
        if (car) {
            if (InSession(SESSION_PRACTICE)) RaceProcedureClearTimer(&car->procedure);
            RaceProcedureCloseMenu(&car->procedure);
        } else {
            PitMenuClose(slot);
        }
        return;
    case PIT_ITEM_GARAGE: Garage(slot); return;
    case PIT_ITEM_SESSION_MENU: e.plan ^= PIT_PLAN_SESSION_MENU; break;
    case PIT_ITEM_TYRES: e.plan ^= PIT_PLAN_TYRES; break;
    case PIT_ITEM_REPAIR: e.plan ^= PIT_PLAN_REPAIR; break;
    case PIT_ITEM_FUEL:
        // From the control this runs with mode 0, since PitMenuHandler stops during an edit, so
        // the toggle starts editing. PitMenuItemHandler ends it.
        if (!gPitMenuByKey) {
            gPitMenuEditMode[slot] ^= 1u;
        } else {
            gPitMenuEditMode[slot] = 1;
            gPitMenuDragging = 1;
        }
        return;
    case PIT_ITEM_WING:
        if (!gPitMenuByKey) {
            gPitMenuEditMode[slot] ^= 2u;
        } else {
            // The drag is measured from this point, so the trim does not jump when the button goes
            // down.
            gPitMenuDragStartY = gQKPointerY;
            gPitMenuDragStartTrim = e.wingTrim;
            gPitMenuEditMode[slot] = 2;
            gPitMenuDragging = 1;
        }
        return;
    case PIT_ITEM_SETUP_SWAP: SwapSetups(slot, car); return;
    default: return;
    }
    PitPlanPut(slot, e);
}

static bool BeingEdited(uint32_t kind, uint32_t mode)
{
    return (mode == 1 && kind == PIT_ITEM_FUEL) || (mode == 2 && kind == PIT_ITEM_WING);
}

uint32_t PitMenuItemHandler(Widget *widget, uint32_t hovered, uint32_t held, uint32_t)
{
    if (widget->state != QKWIDGET_OPENING && widget->state != QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    if (PitMenuFrontEndBusy()) return QKWIDGET_ACTIVE;
    const int32_t slot = int32_t(widget->user[PIT_ITEM_WORD_DRIVER]);
    Widget *menu = MenuOf(widget);
    if (!ValidSlot(slot) || !menu) return QKWIDGET_ACTIVE;
    const uint32_t kind = widget->user[PIT_ITEM_WORD_KIND];
    uint32_t &mode = gPitMenuEditMode[slot];
    // Hovering selects just when the pointer has moved; a pointer at rest would otherwise keep
    // taking the selection back from the controls.
    const bool moved = gQKPointerDX != 0 || gQKPointerDY != 0;
    if (moved && hovered) {
        const uint32_t menuSlot = menu->user[PIT_MENU_WORD_SLOT];
        for (uint32_t i = 0; menuSlot < PIT_MENU_SLOTS && i < PIT_MENU_ITEMS; i++)
            if (gPitMenuItems[menuSlot][i] == widget) Select(menu, int32_t(i));
        // Moving onto another item ends the edit. The value stays, as it was written to the plan
        // on each update.
        if (!BeingEdited(kind, mode)) mode = gPitMenuDragging = 0;
    }
    // A second press of the action control ends the edit, and returning here keeps the same press
    // from changing the value as well.
    if (mode != 0 && BeingEdited(kind, mode) && QKInputWasPressed(gQKCtlAction32)) {
        mode = gPitMenuDragging = 0;
        return QKWIDGET_ACTIVE;
    }
    PitPlanEntry e = PitPlanGet(slot);
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(widget, &x, &y);
    const bool button = hovered && (held & QKWIDGETS_BUTTON1);
    if (kind == PIT_ITEM_FUEL && mode == 1) {
        const float range = GetF(menu, PIT_MENU_WORD_FUEL_RANGE);
        const float mark = GetF(widget, PIT_ITEM_WORD_FUEL_MARK);
        // The least amount is half the range under the two-lap limit and a tenth of it otherwise.
        const float minimum = range * ((e.allowed & PIT_PLAN_FUEL_TWO_LAPS) ? 0.5f : 0.1f);
        // The bar starts 25 from the item's edge and is 100 wide, so a pointer 50 along it with a
        // range of 0.5 gives 0.25.
        if (button) e.fuel = float(gQKPointerX - x - 25) * range * 0.01f;
        else if (hovered && gPitMenuDragging) mode = gPitMenuDragging = 0;
        if (ControlPressed(slot, QKINPUT_DIR_LEFT)) e.fuel -= range * 0.02f;
        if (ControlPressed(slot, QKINPUT_DIR_RIGHT)) e.fuel += range * 0.02f;
        // In a race fuel cannot be taken out, so the mark is the floor. The minimum is applied
        // last and wins: a mark of 0.04 with range 1 still leaves 0.1.
        if (InSession(SESSION_RACE) && e.fuel < mark) e.fuel = mark;
        if (e.fuel >= range) e.fuel = range;
        if (e.fuel < minimum) e.fuel = minimum;
        e.keptFuel = e.fuel;
        // Fuel left at the mark means nothing to add, so the service is unticked. The race floor
        // assigns the mark itself, which makes the exact comparison hold.
        if (e.fuel != mark) e.plan |= PIT_PLAN_FUEL;
        else e.plan &= uint8_t(~PIT_PLAN_FUEL);
        PitPlanPut(slot, e);
    } else if (kind == PIT_ITEM_WING && mode == 2) {
        // Each unit of upward movement adds 0.1, as y grows downwards: from 200 to 197 raises the
        // trim by 0.3.
        if (button) e.wingTrim = float(gPitMenuDragStartY - gQKPointerY) * 0.1f + gPitMenuDragStartTrim;
        else if (hovered && gPitMenuDragging) mode = gPitMenuDragging = 0;
        if (ControlPressed(slot, QKINPUT_DIR_UP)) e.wingTrim += 0.1f;
        if (ControlPressed(slot, QKINPUT_DIR_DOWN)) e.wingTrim -= 0.1f;
        // Half a step either way is the limit, because beyond it another notch would be the
        // nearest.
        if (e.wingTrim >= 0.5f) e.wingTrim = 0.5f;
        else if (e.wingTrim < -0.5f) e.wingTrim = -0.5f;
        // The wing has no tick box; its service bit follows from whether the trim differs from the
        // one at opening.
        if (e.wingTrim != GetF(widget, PIT_ITEM_WORD_START)) e.plan |= PIT_PLAN_WING;
        else e.plan &= uint8_t(~PIT_PLAN_WING);
        PitPlanPut(slot, e);
    }
    return QKWIDGET_ACTIVE;
}

// ---- drawing

void PitMenuDraw(Widget *widget, uint32_t, float, RenderList *)
{
    // Centred again on each draw so that the menu follows a change of screen width; the items move
    // with it.
    widget->x = (int32_t(gQKScreenWidth) - int32_t(gPitMenuWidth)) / 2;
    widget->y = 40;
    if (PitMenuFrontEndBusy()) return;
    const int32_t x = widget->x;
    SetupDrawTitledPanel(kPanel, x, 40, 127, 20);
    Text(LanguageText(332), x + 63, 42, kBlack, QKFONT_ALIGN_CENTRE);
    SetupDrawPanel(x + 126, 40, 24, 20);
    SetupDrawTitledPanel(kPanel, x, 60, 150, int32_t(GetF(widget, PIT_MENU_WORD_HEIGHT)));
    if (gGameOptions[21] == 1) PitMenuDrawPrompts(int32_t(widget->user[PIT_MENU_WORD_DRIVER]));
}

void PitMenuItemDraw(Widget *widget, uint32_t, float, RenderList *)
{
    if (PitMenuFrontEndBusy()) return;
    const int32_t slot = int32_t(widget->user[PIT_ITEM_WORD_DRIVER]);
    if (!ValidSlot(slot)) return;
    const Widget *menu = MenuOf(widget);
    const PitPlanEntry e = PitPlanGet(slot);
    const uint8_t a = e.allowed;
    const bool lit = Highlighted(widget);
    const uint32_t colour = lit ? kWhite : kBlack;
    const bool editing = BeingEdited(widget->user[PIT_ITEM_WORD_KIND], gPitMenuEditMode[slot]);
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(widget, &x, &y);
    const int32_t centre = x + int32_t(gPitMenuWidth) / 2;
    const CarRecord *car = CarGetRecord(widget->user[PIT_ITEM_WORD_CAR]);
    const float steps = gWingFrontScale;
    char text[64];
    switch (widget->user[PIT_ITEM_WORD_KIND]) {
    case PIT_ITEM_CONTINUE: SetupDrawButton(0, lit ? 1u : 0u, x, y); return;
    case PIT_ITEM_GARAGE: Text(LanguageText(335), x + 5, y + 5, colour, 0); return;
    case PIT_ITEM_SESSION_MENU:
    case PIT_ITEM_TYRES:
    case PIT_ITEM_REPAIR: {
        const uint32_t kind = widget->user[PIT_ITEM_WORD_KIND];
        uint32_t id = 333;
        uint8_t bit = PIT_PLAN_SESSION_MENU;
        int32_t dy = 0;
        if (kind == PIT_ITEM_TYRES) {
            id = 336, bit = PIT_PLAN_TYRES;
            if (a & 0x41) Separator(x, y);
        } else if (kind == PIT_ITEM_REPAIR) {
            id = 337, bit = PIT_PLAN_REPAIR;
            // Tyres and repair form one block. The line is drawn here when the session menu is
            // above and tyres are not offered; with tyres offered, repair moves up 5 to sit closer
            // to them.
            if ((a & 0x03) == 0x01) Separator(x, y);
            if (a & PIT_PLAN_TYRES) dy = -5;
        }
        Text(LanguageText(id), x + 5, y + 5 + dy, colour, 0);
        CheckBox(x + 130, y + 7 + dy, (e.plan & bit) != 0);
        return;
    }
    case PIT_ITEM_FUEL: {
        if (a & 0x07) Separator(x, y);
        Text(LanguageText(338), centre, y + 5, colour, QKFONT_ALIGN_CENTRE);
        const float range = menu ? GetF(menu, PIT_MENU_WORD_FUEL_RANGE) : 0.0f;
        // The bar shows fuel as a share of the range, and a range of 0 gives an empty bar in place
        // of a division by zero.
        SetupDrawBox(editing ? kWhite : kBlack, x + 25, y + 25, 100, range > 0.0f ? e.fuel / range : 0.0f);
        const float mark = GetF(widget, PIT_ITEM_WORD_FUEL_MARK);
        const float mx = float(x + 25) + mark * 97.0f;
        Line(kBlack, mx, float(y + 23), mx, float(y + 34));
        const float capacity = car ? float(car->fuelCapacity) : 0.0f;
        // The product is cut to whole units before conversion to laps: 0.255 of a tank of 120 is
        // 30.6 and counts as 30.
        std::snprintf(text, sizeof text, "%.2f %s", double(CarFuelToLaps(std::trunc(capacity * e.fuel))),
                      LanguageText(340));
        Text(text, centre, y + 40, colour, QKFONT_ALIGN_CENTRE);
        return;
    }
    case PIT_ITEM_WING: {
        if (a & 0x0f) Separator(x, y);
        Text(LanguageText(339), centre, y + 5, colour, QKFONT_ALIGN_CENTRE);
        const CarSetup *s = CurrentSetup();
        // The player's set-up comes first, then the car's own, and 0 if there is neither.
        const float w = s ? s->v[32] : (car ? car->setup.v[32] : 0.0f);
        // The angle is the nearest notch plus the trim and the offset: 12.3 steps, a trim of 0.3
        // and an offset of 5 show 17.3. Rounding to the notch first keeps the trim from counting
        // twice.
        const float angle = std::trunc(steps * w + 0.5f) + e.wingTrim + float(gWingFrontOffset);
        SetupDrawValueBar(editing ? kWhite : kBlack, x + 25, y + 40, angle, 100.0f, 20.0f);
        std::snprintf(text, sizeof text, "%.2f\xb0", double(angle));
        Text(text, centre, y + 45, colour, QKFONT_ALIGN_CENTRE);
        return;
    }
    case PIT_ITEM_SETUP_SWAP:
        SetupDrawTitledPanel(kPanel, x, y, 127, 20);
        // The label follows the set-up in use: slot 1 takes text 330, slot 2 takes 331, and other
        // values take 329.
        Text(LanguageText(uint32_t(329 + (gSetupSlot == 1 ? 1 : gSetupSlot == 2 ? 2 : 0))), x + 63, y + 2, kBlack,
             QKFONT_ALIGN_CENTRE);
        SetupDrawPanel(x + 126, y, 24, 20);
        SetupDrawButton(4, lit ? 1u : 0u, x + 128, y + 2);
        return;
    default: return;
    }
}
