// The car set-up page: its three widget layers (buttons, tiles, a group's
// editor), the stepping of values within their limits and the slot and
// record actions of its buttons.
#include "game/frontend/SetupPage.h"

#include "engine/QKDebug.h"
#include "engine/QKInput.h"
#include "engine/QKSysWindow.h"
#include "game/cars/CarData.h"
#include "game/cars/CarRecordStubs.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/Panels.h"
#include "game/shell/Main.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int32_t gSetupSlot = 1;
// Points straight into the slot chosen by gSetupSlot once the slot button has been used, so a
// write through it changes that slot at once. It can be null, and the routines here test it before
// copying.
CarSetup *gPlayerSetup = nullptr;
ProfileTrackRecord *gPlayerTrackRecord = nullptr;
// Image of the whole track record, both set-ups included. Button 1 of the tile layer copies it
// back over the record before leaving, which is how every change made on the page is undone.
uint32_t gSetupRecordBackup[SETUP_RECORD_WORDS] = {};
// Working copy for the open editor. Steps and part copies change only this, and button 0 writes it
// to gPlayerSetup, while button 1 closes the editor and leaves gPlayerSetup as it was.
CarSetup gSetupEditCopy = {};
// Group whose editor is open, -1 while the tiles are shown. The button ring and the meaning of
// each button both depend on it, so it must be set before LinkButtons runs.
int32_t gSetupEditPart = -1;
// 0 while no cell is being edited, 1 for an ordinary cell and 2 for a wing cell, which steps with
// up and down instead of left and right.
int32_t gSetupEditMode = 0;
// Group 2 keeps two words per wheel and shows one cell for them: 1 selects word 2 of the wheel's
// block, 0 selects word 3.
int32_t gSetupPairSelect = 1;
// Null when the car list entry has no data. Groups 4, 5 and 6 then refuse to step, and the gear
// limits must not be asked for.
CarDataRecord *gSetupCarData = nullptr;
int32_t gSetupButtonCount = SETUP_BUTTONS;
Widget *gSetupButtons[SETUP_BUTTONS] = {};
Widget *gSetupTiles[SETUP_GROUPS] = {};
Widget *gSetupEditor = nullptr;
Widget *gSetupCells[SETUP_CELLS] = {};
int32_t gSetupLastTile = 0;

float gWingFrontScale = 17.0f;
int32_t gWingFrontOffset = -3;
float gWingRearScale = 22.0f;
int32_t gWingRearOffset = -4;
float gWingRearMinSetting = 0.0f;

namespace {

// The backup is copied over the record by its own size, so a change to the record's layout has to
// change SETUP_RECORD_WORDS as well.
static_assert(sizeof(ProfileTrackRecord) == SETUP_RECORD_WORDS * 4, "the track record is 89 words");

// Forward gears 1 to 6: mph at the rev limit, lowest and highest allowed.
const float kGearLowMph[6] = {70.0f, 113.0f, 140.0f, 167.0f, 179.0f, 179.0f};
// The ranges of neighbouring gears overlap (gear 1 reaches 144 mph, gear 2 starts at 113), so
// these limits alone don't keep the gears in order. SetupEditStep compares each gear with its
// neighbour for that.
const float kGearHighMph[6] = {144.0f, 250.0f, 250.0f, 250.0f, 250.0f, 250.0f};
// Steps per unit of each group; the wings step by whole degrees.
const float kStepsPerUnit[SETUP_GROUPS - 1] = {1.0f, 40.0f, 40.0f, 400.0f, 160.0f, 200.0f, 200.0f};

int32_t sOverrideOn = 0, sOverrideA = 0, sOverrideB = 0;

uint32_t Now() { return gSystemWorld.clock.time; }

uint32_t LaunchBusy() { return gFrontEndLaunchState == 2; }

// The index g counts forward gears from 0, while the car data call takes g + 2, so gear 1 is asked
// for as 2. SetupEditStep gets here only after SetupGroupAvailable has found car data.
float GearLow(uint32_t g) { return CarDataGearSettingForSpeed(gSetupCarData, g + 2, kGearLowMph[g]); }
float GearHigh(uint32_t g) { return CarDataGearSettingForSpeed(gSetupCarData, g + 2, kGearHighMph[g]); }

// Must agree with the layouts in LinkCells and SetupOpenPartEditor: six gears, two cells for
// groups 6 and 7, and one cell per wheel for the rest.
uint32_t CellCount(int32_t group)
{
    switch (group) {
    case 4: return 6;
    case 6: case 7: return 2;
    default: return 4;
    }
}

// The word a cell edits.
float &CellValue(CarSetup &s, int32_t group, int32_t cell)
{
    // The first 32 words are four blocks of eight, one per wheel, so cell 2 of group 1 is word 16.
    // The wings (words 32 and 33) and the gears (36 to 41) lie after the blocks and are indexed
    // directly.
    const uint32_t w = uint32_t(cell) * 8;
    switch (group) {
    case 0: return s.v[w + 4];
    case 1: return s.v[w];
    case 2: return s.v[w + (gSetupPairSelect ? 2 : 3)];
    case 3: return s.v[w + 1];
    case 4: return s.v[36 + cell];
    case 5: return s.v[w + 5];
    case 6: return s.v[w + 6];
    default: return s.v[32 + cell];
    }
}

// Makes a child that does nothing yet: the callers replace the default hooks and add the focus
// flag where needed. An empty pool is fatal, so callers use the result without a null test.
Widget *NewChild(Widget *parent, int32_t x, int32_t y, int32_t width, int32_t height)
{
    Widget *w = QKWidgetsAlloc();
    if (!w) QKFatalError("SetupPage: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_PARENT;
    w->x = x, w->y = y, w->width = width, w->height = height;
    w->activate = FrontEndNoAction;
    w->handler = FrontEndStaticHandler;
    w->user[SETUP_WORD_APPEAR] = Now();
    QKWidgetsLink(w, parent);
    return w;
}

void Link(Widget *w, Widget *up, Widget *down, Widget *left, Widget *right)
{
    w->links[QKWIDGET_UP] = up, w->links[QKWIDGET_DOWN] = down;
    w->links[QKWIDGET_LEFT] = left, w->links[QKWIDGET_RIGHT] = right;
}

// The button ring: 0 to 3 while an editor is open (button 4 hidden), all of
// them otherwise; up and down as the layer below asks.
void LinkButtons(Widget *up, Widget *down)
{
    int32_t ring = gSetupButtonCount;
    if (gSetupEditPart >= 0 && ring > 4) ring = 4;
    for (int32_t i = 0; i < gSetupButtonCount; i++) {
        Widget *b = gSetupButtons[i];
        if (!b) continue;
        // A button outside the ring links to itself sideways, and no ring button links to it. With
        // a ring of 4, button 0 goes left to (0 + 3) % 4 = 3 and skips button 4.
        if (i >= ring) {
            Link(b, up, down, b, b);
            continue;
        }
        Link(b, up, down, gSetupButtons[(i + ring - 1) % ring], gSetupButtons[(i + 1) % ring]);
    }
}

// Joins the cells and the buttons into one vertical loop: down from a button enters the first
// cell, up enters the last, and the outer cells lead back to button 0. Gears form a column, group
// 6 a row, the wings a pair one above the other and the others a two by two grid. It also undoes
// the self-links of an edited cell.
void LinkCells(int32_t group)
{
    Widget **c = gSetupCells, *b0 = gSetupButtons[0];
    switch (group) {
    case 4:
        for (int32_t k = 0; k < 6; k++) Link(c[k], k ? c[k - 1] : b0, k < 5 ? c[k + 1] : b0, c[k], c[k]);
        LinkButtons(c[5], c[0]);
        break;
    case 6:
        Link(c[0], b0, b0, c[1], c[1]);
        Link(c[1], b0, b0, c[0], c[0]);
        LinkButtons(c[1], c[0]);
        break;
    case 7:
        Link(c[0], b0, c[1], c[0], c[0]);
        Link(c[1], c[0], b0, c[1], c[1]);
        LinkButtons(c[1], c[0]);
        break;
    default:
        Link(c[0], b0, c[2], c[1], c[1]);
        Link(c[1], b0, c[3], c[0], c[0]);
        Link(c[2], c[0], b0, c[3], c[3]);
        Link(c[3], c[1], b0, c[2], c[2]);
        LinkButtons(c[3], c[0]);
        break;
    }
}

void CloseEditor()
{
    // The cells are children of the editor, so their pointers are dropped along with it and no
    // later loop touches a closed cell.
    for (Widget *&cell : gSetupCells) cell = nullptr;
    if (gSetupEditor) QKWidgetsClose(gSetupEditor);
    gSetupEditor = nullptr;
}

void CopyWords(CarSetup *to, const CarSetup *from)
{
    if (to && from && to != from) std::memcpy(to, from, sizeof(CarSetup));
}

} // namespace

// ---------------------------------------------------------------- routines

void SetupScreenSetOverride(uint32_t on, int32_t a, int32_t b)
{
    sOverrideOn = int32_t(on), sOverrideA = a, sOverrideB = b;
}

// Copies one group's words into the working copy and leaves the other groups alone; a null source
// does nothing. Group 2 takes both of its words whichever one is selected, and group 6 takes only
// the first two wheels, words 6 and 14.
void SetupCopyPart(const CarSetup *source, int32_t group)
{
    if (!source) return;
    CarSetup &to = gSetupEditCopy;
    auto word = [&](uint32_t i) { to.v[i] = source->v[i]; };
    for (uint32_t w = 0; w < 4; w++) {
        const uint32_t b = 8 * w;
        switch (group) {
        case 0: word(b + 4); break;
        case 1: word(b); break;
        case 2: word(b + 2), word(b + 3); break;
        case 3: word(b + 1); break;
        case 5: word(b + 5); break;
        case 6: if (w < 2) word(b + 6); break;
        default: break;
        }
    }
    // Gears and wings lie outside the wheel blocks, so they are copied once, after the loop. The
    // gear group takes ten words, 34 to 43, which is more than the six its cells edit.
    if (group == 4)
        for (uint32_t i = 34; i < 44; i++) word(i);
    if (group == 7) word(32), word(33);
}

// Slot 0 is the race set-up, 1 the qualifying one and 2 the masterclass spare. The first two lie
// inside the player's track record, so they are null without one. Other numbers are reported and
// treated as slot 1.
CarSetup *SetupSlotPointer(int32_t slot)
{
    if (slot < 0 || slot > 2) {
        QKDebugPrint("SetupPage: set-up slot %d does not exist; slot 1 is used.\n", int(slot));
        slot = 1;
    }
    if (slot == 2) return &gMasterclassSpareSetup;
    if (!gPlayerTrackRecord) return nullptr;
    return slot == 0 ? &gPlayerTrackRecord->raceSetup : &gPlayerTrackRecord->qualifySetup;
}

// Finds the current track in the season's table by its id. The result points into that table and
// is not a copy, so callers should only read it. Null means no current track, no table or no
// match.
CarSetup *SetupGetTrackDefault()
{
    if (!gCurrentTrackRecord || !gSeason.tracks) return nullptr;
    for (uint32_t i = 0; i < gSeason.trackCount; i++) {
        SeasonTrackRecord &track = gSeason.tracks[i];
        if (track.trackId != gCurrentTrackRecord->trackId) continue;
        static_assert(sizeof(track.playerSetup) == sizeof(CarSetup), "a season set-up is a car set-up");
        return reinterpret_cast<CarSetup *>(track.playerSetup);
    }
    return nullptr;
}

void SetupSetWingScales()
{
    const SeasonTrackRecord *track = gCurrentTrackRecord;
    float smallestRear = 0.0f;
    int8_t base = 0;
    if (track) {
        // The smallest rear wing angle is the float at byte 60 of the record.
        std::memcpy(&smallestRear, &track->unused60, sizeof smallestRear);
        base = int8_t(track->carDataBase);
    }
    // A wing setting s stands for scale * s + offset degrees. The rear wing at setting 1 is 22 - 4
    // = 18 degrees with a non-zero base, and 16 + 49 = 65 degrees with base 0, which is also used
    // when no track is set.
    if (base != 0) {
        gWingFrontScale = 17.0f, gWingFrontOffset = -3;
        gWingRearScale = 22.0f, gWingRearOffset = -4;
    } else {
        gWingFrontScale = 12.0f, gWingFrontOffset = 12;
        gWingRearScale = 16.0f, gWingRearOffset = 49;
    }
    // Inverts the angle formula to get the lowest rear setting: a smallest angle of 7 with scale
    // 22 and offset -4 gives 11 / 22 = 0.5. It has to follow the choice of scales.
    gWingRearMinSetting = (smallestRear - float(gWingRearOffset)) / gWingRearScale;
}

// Brings each gear within its own speed limits. The lower limit is applied last and so wins if the
// two ever cross. The order of the gears among themselves is not checked here.
void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup)
{
    if (!record || !setup) return;
    for (uint32_t g = 0; g < 6; g++) {
        float &t = setup->v[36 + g];
        t = std::min(t, CarDataGearSettingForSpeed(record, g + 2, kGearHighMph[g]));
        t = std::max(t, CarDataGearSettingForSpeed(record, g + 2, kGearLowMph[g]));
    }
}

bool SetupGroupAvailable(int32_t group)
{
    return gSetupCarData || (group != 4 && group != 5 && group != 6);
}

// Moves one value of the working copy by one step and holds it within its limits. Bad groups or
// cells and directions a group has no use for leave the values alone.
void SetupEditStep(int32_t group, int32_t cell, uint32_t direction)
{
    if (group < 0 || group >= int32_t(SETUP_GROUPS) || cell < 0 || uint32_t(cell) >= CellCount(group)) return;
    const bool vertical = direction == QKWIDGET_UP || direction == QKWIDGET_DOWN;
    if (group == 7 && !vertical) return;   // the wings take up and down only
    gProfileChanged = 1;
    if (!SetupGroupAvailable(group)) return;
    CarSetup &s = gSetupEditCopy;
    if (group == 7) {
        float &wing = s.v[32 + cell];
        const float scale = cell == 0 ? gWingFrontScale : gWingRearScale;
        // Adding 1.5 and truncating rounds to the nearest degree and goes one up: with scale 17 a
        // setting of 8/17 gives 9.5, then 9/17. Subtracting 0.5 goes one down in the same way, and
        // small float errors can't lose a step.
        if (direction == QKWIDGET_UP) wing = std::min(std::trunc(scale * wing + 1.5f) / scale, 1.0f);
        if (direction == QKWIDGET_DOWN)
            wing = std::max(std::trunc(scale * wing - 0.5f) / scale, cell == 0 ? 0.0f : gWingRearMinSetting);
        return;
    }
    // Up and down in group 2 only choose which of its two words left and right will change.
    if (group == 2 && vertical) {
        gSetupPairSelect = direction == QKWIDGET_UP ? 1 : 0;
        return;
    }
    if (direction != QKWIDGET_LEFT && direction != QKWIDGET_RIGHT) return;
    const float k = kStepsPerUnit[group];
    float &v = CellValue(s, group, cell);
    if (direction == QKWIDGET_LEFT) {
        // Snaps to the group's grid while stepping: at 40 steps per unit, 0.5 becomes 20 - 0.5 =
        // 19.5, truncated to 19, which is 0.475.
        v = std::trunc(v * k - 0.5f) / k;
        switch (group) {
        case 0: v = std::max(v, 20.0f); break;
        case 1: v = std::max(v, 0.1f); break;
        case 2: v = std::max(v, 0.2f); break;
        case 4: {
            v = std::max(v, GearLow(uint32_t(cell)));
            const float below = s.v[36 + cell - 1];
            // Keeps a gear above the one below it. If that one is at 0.25, this gear stops at
            // trunc(40 + 1.5) / 160 = 0.25625, one step higher. The 0.001 margin absorbs rounding
            // and is well under a step. The right-hand case mirrors this against the gear above.
            if (cell > 0 && below + 0.001f >= v) v = std::trunc(below * 160.0f + 1.5f) / 160.0f;
            break;
        }
        default: v = std::max(v, 0.0f); break;
        }
    } else {
        v = std::trunc(v * k + 1.5f) / k;
        switch (group) {
        case 0: v = std::min(v, 50.0f); break;
        // Group 3 ends at 0.1 instead of 1, which at 400 steps per unit leaves 40 steps from zero.
        case 3: v = std::min(v, 0.1f); break;
        case 4: {
            v = std::min(v, GearHigh(uint32_t(cell)));
            if (cell < 5) {
                const float above = s.v[36 + cell + 1];
                if (above - 0.001f <= v) v = std::trunc(above * 160.0f - 0.5f) / 160.0f;
            }
            break;
        }
        default: v = std::min(v, 1.0f); break;
        }
    }
}

// ---------------------------------------------------------------- layers

Widget *SetupCreatePage(Widget *page)
{
    Widget *main = QKWidgetsAlloc();
    if (!main) QKFatalError("SetupPage: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    main->flags = (main->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT;
    main->x = (int32_t(gQKScreenWidth) - 448) / 2;
    main->y = gMenuBottom - 200;
    main->width = 448, main->height = 200;
    main->activate = FrontEndNoAction;
    main->handler = FrontEndStaticHandler;
    main->draw = SetupPageDraw;
    main->user[SETUP_WORD_APPEAR] = Now();
    // Under the page, so that the page's close takes it along; its place is
    // on the screen all the same.
    QKWidgetsLink(main, page);

    gFrontEndHelpText = 0;
    uint32_t id = reinterpret_cast<const uint8_t *>(gProfile.startRecord)[2];   // the profile's car-data byte
    if (gMasterclassActive) {
        // The masterclass team comes first, then the team of the replaced driver. If the team
        // isn't found, the car byte from the profile stays in use.
        if (const SeasonTeamRecord *team = SeasonTeam(51)) id = team->carDataId;
    } else if (gReplacedDriver) {
        if (const SeasonTeamRecord *team = SeasonTeam(gReplacedDriver)) id = team->carDataId;
    }
    const int32_t base = gCurrentTrackRecord ? int8_t(gCurrentTrackRecord->carDataBase) : 0;
    gSetupCarData = CarDataFind(uint32_t(base + int32_t(id)));
    if (!gSetupCarData)
        QKDebugPrint("SetupPage: car-list entry %d has no car data; gears and angles cannot be set.\n",
                     int(base + int32_t(id)));

    // Resets the state before anything is built: SetupBuildTiles would otherwise take an old group
    // number for an open editor and try to close it. Only the pointers are cleared here; no widget
    // is closed.
    gSetupEditPart = -1;
    for (Widget *&w : gSetupButtons) w = nullptr;
    for (Widget *&w : gSetupTiles) w = nullptr;
    gSetupEditor = nullptr;
    for (Widget *&w : gSetupCells) w = nullptr;
    gSetupButtonCount = gMasterclassSetupLessonOn ? 2 : int32_t(SETUP_BUTTONS);
    // The buttons must exist before the tiles, which link to button 0 and give it the focus.
    SetupBuildButtons(main);
    SetupBuildTiles(main);
    gSetupLastTile = 0;
    return main;
}

void SetupBuildButtons(Widget *main)
{
    for (int32_t i = 0; i < gSetupButtonCount; i++) {
        Widget *b = NewChild(main, 2 + 20 * i, -18, 20, 16);
        b->activate = SetupButtonActivate;
        b->draw = SetupButtonDraw;
        b->user[SETUP_WORD_INDEX] = uint32_t(i);
        b->focusFlags |= QKWIDGET_FOCUSABLE;
        gSetupButtons[i] = b;
    }
    // There is no layer below yet, so up and down stay null until SetupBuildTiles links the
    // buttons again.
    LinkButtons(nullptr, nullptr);
}

// Builds the tile layer, closing an open editor first. The group that was open is remembered
// before gSetupEditPart is reset, so the focus returns to its tile; on a fresh page it goes to
// button 0.
Widget *SetupBuildTiles(Widget *main)
{
    const int32_t closed = gSetupEditPart;
    if (closed >= 0) CloseEditor();
    for (int32_t i = 0; i < int32_t(SETUP_GROUPS); i++) {
        Widget *t = NewChild(main, (i % 4) * 112, (i / 4) * 100, 112, 100);
        t->activate = SetupTileActivate;
        t->handler = SetupTileUpdate;
        t->draw = SetupTileDraw;
        t->user[SETUP_WORD_INDEX] = uint32_t(i);
        t->focusFlags |= QKWIDGET_FOCUSABLE;
        gSetupTiles[i] = t;
    }
    Widget **t = gSetupTiles, *b0 = gSetupButtons[0];
    for (int32_t i = 0; i < 4; i++) {
        // Each row wraps within itself: tile 0 goes left to tile 3 and tile 4 to tile 7.
        // Vertically a column runs from button 0 through both rows and back.
        Link(t[i], b0, t[i + 4], t[(i + 3) % 4], t[(i + 1) % 4]);
        Link(t[i + 4], t[i], b0, t[4 + (i + 3) % 4], t[4 + (i + 1) % 4]);
    }
    gSetupEditMode = 0;
    gSetupEditPart = -1;
    // Runs after gSetupEditPart is back at -1, so that the ring takes in all the buttons again.
    LinkButtons(t[4], t[0]);
    Widget *focus = closed >= 0 ? t[closed] : b0;
    if (focus) QKWidgetsFocus(focus);
    return focus;
}

// Replaces the tiles with the editor of one group, working on a fresh copy of the player's set-up.
// The tile that was activated is itself closed here, so its activate hook must not use it
// afterwards.
void SetupOpenPartEditor(int32_t group, Widget *main)
{
    if (group < 0 || group >= int32_t(SETUP_GROUPS)) return;
    if (gPlayerSetup) gSetupEditCopy = *gPlayerSetup;
    for (Widget *&t : gSetupTiles) {
        if (t) QKWidgetsClose(t);
        t = nullptr;
    }
    gSetupEditor = NewChild(main, 0, 0, 448, 200);
    gSetupEditor->draw = SetupEditorDraw;
    gSetupEditor->user[SETUP_WORD_GROUP] = uint32_t(group);
    if (gSetupButtons[0]) QKWidgetsFocus(gSetupButtons[0]);
    gSetupEditMode = 0;
    gSetupEditPart = group;

    struct Place { int32_t x, y; };
    static const Place kWheels[4] = {{25, 50}, {147, 48}, {25, 125}, {147, 123}};
    static const Place kFront[2] = {{24, 59}, {134, 59}};
    static const Place kWings[2] = {{85, 35}, {85, 110}};
    for (uint32_t c = 0; c < CellCount(group); c++) {
        Widget *cell;
        if (group == 4) cell = NewChild(gSetupEditor, 50, 38 + 21 * int32_t(c), 150, 20);
        else if (group == 6) cell = NewChild(gSetupEditor, kFront[c].x, kFront[c].y, 64, 50);
        else if (group == 7) cell = NewChild(gSetupEditor, kWings[c].x, kWings[c].y, 120, 50);
        else cell = NewChild(gSetupEditor, kWheels[c].x, kWheels[c].y, 64, 50);
        cell->activate = SetupCellActivate;
        cell->handler = SetupCellUpdate;
        cell->draw = SetupCellDraw;
        cell->user[SETUP_WORD_GROUP] = uint32_t(group);
        cell->user[SETUP_WORD_INDEX] = c;
        cell->focusFlags |= QKWIDGET_FOCUSABLE;
        gSetupCells[c] = cell;
    }
    // Needs every cell in place and gSetupEditPart already set, since the button ring shrinks to
    // four while an editor is open.
    LinkCells(group);
}

// ---------------------------------------------------------------- hooks

uint32_t SetupTileUpdate(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    if (widget->state == QKWIDGET_OPENING) {
        // Holds the tile in its opening state while the curtain state is non-zero, unless the
        // launch state is 5.
        if (gFrontEndCurtainState && gFrontEndLaunchState != 5) return QKWIDGET_OPENING;
        return QKWIDGET_ACTIVE;
    }
    return widget->state == QKWIDGET_ACTIVE ? QKWIDGET_ACTIVE : QKWIDGET_FINISHED;
}

void SetupTileActivate(Widget *widget)
{
    if (LaunchBusy()) return;
    SetupOpenPartEditor(int32_t(widget->user[SETUP_WORD_INDEX]), widget->parent);
}

// Toggles editing: a second press on the edited cell ends it and restores the normal links.
// Starting on a cell first ends editing on all the others, so one cell at most takes the direction
// presses.
void SetupCellActivate(Widget *widget)
{
    if (LaunchBusy()) return;
    const int32_t group = int32_t(widget->user[SETUP_WORD_GROUP]);
    if (widget->user[SETUP_WORD_EDITING]) {
        widget->user[SETUP_WORD_EDITING] = 0;
        gSetupEditMode = 0;
        LinkCells(group);
        return;
    }
    for (Widget *cell : gSetupCells)
        if (cell) cell->user[SETUP_WORD_EDITING] = 0;
    // Must come before the edited cell is linked to itself, because it rewrites the links of every
    // cell in the group.
    LinkCells(group);
    widget->user[SETUP_WORD_EDITING] = 1;
    gSetupEditMode = group == 7 ? 2 : 1;
    if (group == 2) gSetupPairSelect = 1;
    // The edited cell keeps every direction press: the focus stays on it.
    Link(widget, widget, widget, widget, widget);
}

uint32_t SetupCellUpdate(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    // A cell being closed finishes at once. Otherwise it is active from its first update, without
    // the wait for the curtain that the tiles have.
    if (widget->state > QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    if (widget->user[SETUP_WORD_EDITING]) {
        const int32_t group = int32_t(widget->user[SETUP_WORD_GROUP]), cell = int32_t(widget->user[SETUP_WORD_INDEX]);
        if (QKInputWasPressed(gQKCtlMenuLeft)) SetupEditStep(group, cell, QKWIDGET_LEFT);
        if (QKInputWasPressed(gQKCtlMenuRight)) SetupEditStep(group, cell, QKWIDGET_RIGHT);
        if (QKInputWasPressed(gQKCtlMenuUp)) SetupEditStep(group, cell, QKWIDGET_UP);
        if (QKInputWasPressed(gQKCtlMenuDown)) SetupEditStep(group, cell, QKWIDGET_DOWN);
    }
    return QKWIDGET_ACTIVE;
}

void SetupButtonActivate(Widget *widget)
{
    if (LaunchBusy()) return;
    const uint32_t button = widget->user[SETUP_WORD_INDEX];
    // With an editor open the buttons act on its group alone: accept, cancel, take the track's
    // default, take the values of the selected slot. The last two fill only the working copy, so
    // they still need accepting.
    if (gSetupEditPart >= 0) {
        const int32_t group = gSetupEditPart;
        switch (button) {
        case 0:
            if (gPlayerSetup) *gPlayerSetup = gSetupEditCopy;
            SetupBuildTiles(widget->parent);
            break;
        case 1: SetupBuildTiles(widget->parent); break;
        case 2:
            if (const CarSetup *def = SetupGetTrackDefault()) SetupCopyPart(def, group);
            gProfileChanged = 1;
            break;
        case 3:
            SetupCopyPart(SetupSlotPointer(gSetupSlot), group);
            gProfileChanged = 1;
            break;
        default: break;
        }
        return;
    }
    switch (button) {
    case 1:
        // Restores the whole record, both slots, then leaves just as button 0 does, which keeps
        // the changes.
        if (gPlayerTrackRecord) std::memcpy(gPlayerTrackRecord, gSetupRecordBackup, sizeof gSetupRecordBackup);
        [[fallthrough]];
    case 0:
        // Left and right now lead back to this button, so the focus can't move sideways while the
        // page is being left.
        widget->links[QKWIDGET_LEFT] = widget->links[QKWIDGET_RIGHT] = widget;
        FrontEndLeaveGarage();
        break;
    case 2:
        CopyWords(gPlayerSetup, SetupGetTrackDefault());
        gProfileChanged = 1;
        break;
    case 3:
        // Copies the other slot over the selected one: with slot 1 selected the race set-up
        // replaces the qualifying one, otherwise the reverse.
        if (gSetupSlot == 1) CopyWords(SetupSlotPointer(1), SetupSlotPointer(0));
        else CopyWords(SetupSlotPointer(0), SetupSlotPointer(1));
        gProfileChanged = 1;
        break;
    case 4:
        // Swaps 0 and 1; the pointer must be fetched again, or the page would go on showing and
        // changing the former slot.
        gSetupSlot ^= 1;
        gPlayerSetup = SetupSlotPointer(gSetupSlot);
        break;
    default: break;
    }
}
