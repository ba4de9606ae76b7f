// Page switching, the pause menu and the page controller. FrontEndGotoPage
// is the one way a menu page comes on screen, in the front end and over a
// race: it closes the page that is open (the close is an animation, so a
// request made meanwhile waits for it), adapts the page's record to the game
// (which items exist, their maxima and texts) and builds the page widget,
// the item widgets and the page's extras. The page widget's update drives
// the page's life and everything a page does beyond its items: time-outs,
// profile loads, saves and deletes, the results and standings pages, the
// album and the back button; its draw shows the title and the prompt bar.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKTimer.h"
#include "game/frontend/MenuPages.h"

#include <cstdint>

enum : uint32_t {
    PAGE_WIDGET_HEIGHT = 21,
    PAGE_OPEN_MIN = 600,           // ms before a page is open, whatever its items
    PAGE_CLOSE_TIME = 340,         // ms a page widget takes to close
    PAGE_TITLE_FADE = 240,         // ms the title fades out over
    PAGE_PROMPT_ROW1 = 398,
    PAGE_PROMPT_ROW2 = 418,
    PAGE_ENTRY_VALUES = MENU_PAGE_ITEMS + 2,
    PAGE_SLOT_LINE = 64,           // bytes of a formatted message line
};

// Page widget user words.
enum : uint32_t {
    PAGE_WORD_ID = 0,              // the page id shown
    PAGE_WORD_FLAGS = 1,           // bit 0: the closing time is stamped
    PAGE_WORD_STAMP = 2,           // system clock at creation, then at the close
};

struct FrontEndPendingRequest {
    uint32_t set;
    int32_t id;
    int32_t focus;
};

// ---- page switching
extern FrontEndPendingRequest gFrontEndPendingPage;
extern uint32_t gMenuAppearDelay;         // ms added to every item's appear time
extern uint32_t gFrontEndHelpText;        // the accept prompt of choice items
extern int32_t gMenuEntryValues[PAGE_ENTRY_VALUES];
extern uint32_t gProfileChangedSaved;
extern uint32_t gInRaceMenuState;         // 0 none, 1 open, 2 closing
extern uint32_t gFrontEndResumeOnClose;
extern uint32_t gPausedLayoutIndex, gPausedOverlayPage;
extern int32_t gPausedPageId;
extern int32_t gProfileListOffset;        // list entry of a page-35 choice of 0
extern Widget *gProfileSummaryWidget, *gHelmetPictureWidget, *gLiveryPictureWidget, *gDiskMessageWidget,
    *gKeyboardWidget;
// The page-63 message box's three lines.
extern char gDiskMessageLines[3][PAGE_SLOT_LINE];
// The page-31 custom team's two livery numbers, kept with the entry values.
extern int32_t gCustomTeamLivery[2];

void FrontEndGotoPage(int32_t id, int32_t focus);
// A name into a profile's 48-byte name field: cut at 47 characters, the
// rest of the field cleared.
void FrontEndCopyName(char *out, const char *name);
void FrontEndClosePage();
void FrontEndResolveReturnPage();
// 1, or 0 while a Masterclass step is frozen (nothing opens).
uint32_t FrontEndOpenPauseMenu(uint32_t page);
void FrontEndCloseMenu();
void FrontEndOpenSessionMenu();
uint32_t FrontEndMenuClosable();
// The pause menu's items for the running session (page 36's rebuild).
void FrontEndBuildPauseMenu();

// ---- page controller
extern QKTimer gFrontEndIdleTimer;
extern uint32_t gFrontEndConfirmPending;
extern uint32_t gFrontEndAfterSave;       // 0..6, what follows a save
extern int32_t gFrontEndAfterSavePage;
extern uint32_t gFrontEndSaveKind;        // 0 the profile; 2, 4, 8 with a session
extern uint32_t gFrontEndSaveError;
extern uint32_t gFrontEndLoadKind;        // 0 a profile; 2, 4, 8 a saved session
extern uint32_t gFrontEndLoadProfile;
extern uint32_t gMainMenuShown;
extern uint32_t gRaceResultsFinal;
extern int32_t gRaceEndPosition;
extern uint32_t gPostRaceReplay;
extern uint32_t gStandingsStage, gStandingsQuit;
extern uint32_t gAwardCardsPending;
extern int32_t gAwardReturnSession;
extern uint32_t gQualifyDebriefStatus;
extern uint32_t gProfileNamed, gProfileChanged;
extern uint32_t gAlbumPage, gAlbumSlot, gAlbumTransition, gAlbumNextTransition;
extern int32_t gAlbumCardShown;
extern char gSavedNameBuffer[48];

uint32_t FrontEndPageUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndPageDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
// The page id a page widget shows; -1 for other widgets.
int32_t FrontEndPageWidgetId(const Widget *widget);
// After a save from the pause menu: the menu closes and the race resumes
// with the overlay it had.
void FrontEndReturnToRace();
// The time a file operation took is taken off every clock that runs menus.
void FrontEndResyncClocks();
// Clears the module's state (start-up and tests).
void FrontEndPagesReset();
