// The car set-up page (menu page 47): eight tiles, one per group of set-up
// values, under a strip of buttons; a tile opens an editor of its group that
// works on a copy of the set-up. The values live in the player's per-track
// record of the profile, which holds two set-up slots. Also the wing display
// scales of the track being raced, the gear clamp and the season's default
// set-up of a track.
#pragma once

#include "engine/QK3D/QKWidgets.h"

#include <cstdint>

struct CarSetup;
struct CarDataRecord;
struct ProfileTrackRecord;

enum : uint32_t {
    SETUP_GROUPS = 8,
    SETUP_BUTTONS = 5,
    SETUP_CELLS = 6,
    SETUP_RECORD_WORDS = 89,       // track id, slot 0, slot 1
};

// User words of the page's buttons, tiles and cells.
enum : uint32_t {
    SETUP_WORD_INDEX = 0,          // button, tile (its group) or cell index
    SETUP_WORD_GROUP = 1,          // cells and the editor panel
    SETUP_WORD_EDITING = 2,        // cells: the value is being edited
    SETUP_WORD_APPEAR = 3,         // system clock time the widget appears at
};

extern int32_t gSetupSlot;                 // 0, 1, or 2 the lesson's spare set-up
extern CarSetup *gPlayerSetup;
extern ProfileTrackRecord *gPlayerTrackRecord;
extern uint32_t gSetupRecordBackup[SETUP_RECORD_WORDS];
extern CarSetup gSetupEditCopy;
extern int32_t gSetupEditPart;             // the open editor's group, -1 tiles
extern int32_t gSetupEditMode;             // 0 browsing, 1 left/right edit, 2 wing up/down edit
extern int32_t gSetupPairSelect;           // group 2: 1 the first value, 0 the second
extern CarDataRecord *gSetupCarData;       // null when the car has no loaded data
extern int32_t gSetupButtonCount;
extern Widget *gSetupButtons[SETUP_BUTTONS];
extern Widget *gSetupTiles[SETUP_GROUPS];
extern Widget *gSetupEditor;
extern Widget *gSetupCells[SETUP_CELLS];
extern int32_t gSetupLastTile;

// Wing angle shown for setting s: s x scale + offset degrees.
extern float gWingFrontScale;
extern int32_t gWingFrontOffset;
extern float gWingRearScale;
extern int32_t gWingRearOffset;
extern float gWingRearMinSetting;

Widget *SetupCreatePage(Widget *page);
void SetupBuildButtons(Widget *main);
Widget *SetupBuildTiles(Widget *main);
void SetupOpenPartEditor(int32_t group, Widget *main);

void SetupButtonActivate(Widget *widget);
void SetupTileActivate(Widget *widget);
uint32_t SetupTileUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void SetupCellActivate(Widget *widget);
uint32_t SetupCellUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);

// One new press of a direction control (QKWIDGET_UP ... QKWIDGET_RIGHT) on
// cell c of the open group's edit copy. Without car data the gear and angle
// groups take no edits.
void SetupEditStep(int32_t group, int32_t cell, uint32_t direction);
// Whether a group can be shown and edited with the car data at hand.
bool SetupGroupAvailable(int32_t group);

void SetupScreenSetOverride(uint32_t on, int32_t a, int32_t b);
void SetupCopyPart(const CarSetup *source, int32_t group);
// Slots 0 and 1 of the player's track record (null without one), 2 the
// lesson's spare set-up; any other slot is a caller's fault and answers 1.
CarSetup *SetupSlotPointer(int32_t slot);
CarSetup *SetupGetTrackDefault();
void SetupSetWingScales();
void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup);

// ---- drawing: the kit, shared with the pit menu (render list 10, panels 9)
void SetupDrawTextShadowed(const char *text, int32_t x, int32_t y, uint32_t colour, uint32_t align);
void SetupDrawIcon(const int32_t rect[4], int32_t x, int32_t y);
void SetupDrawBarFrame(uint32_t colour, int32_t x, int32_t y, int32_t length);
void SetupDrawBox(uint32_t colour, int32_t x, int32_t y, int32_t length, float fraction);
// A marker's line leans by offset - 12 pixels each way: offset 12 is upright.
void SetupDrawMarker(uint32_t base, uint32_t line, int32_t x, int32_t y, float offset);
// A wing profile rising by angle x size / 80, at most limit.
void SetupDrawValueBar(uint32_t colour, int32_t x, int32_t y, float angle, float size, float limit);
void SetupDrawPanel(int32_t x, int32_t y, int32_t w, int32_t h);
void SetupDrawTitledPanel(uint32_t colour, int32_t x, int32_t y, int32_t w, int32_t h);
void SetupDrawButton(uint32_t button, uint32_t highlighted, int32_t x, int32_t y);

// The groups' descriptions, each a run of lines (strings back to back).
extern const char *gSetupItemNames[SETUP_GROUPS];
extern uint32_t gSetupItemLines[SETUP_GROUPS];
// Breaks text in place at spaces into lines at most limit wide by measure;
// a word wider than a line ends its own line. Answers the line count.
uint32_t SetupWrapText(char *text, int32_t limit, int32_t (*measure)(const char *line));
void SetupWrapItemNames();

// Width of the strip behind the buttons: 20 a button and 4.
int32_t SetupButtonStripWidth();
void SetupPageDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void SetupButtonDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void SetupTileDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void SetupEditorDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void SetupCellDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
