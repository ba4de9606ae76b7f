// The "FrontEnd" game-object class, the shell every menu runs in, and the
// widget that shows one menu item: its layout, how it opens, animates and
// closes, how it is drawn, and the arrows and previews beside the focused
// item. Also the game's table of global switches and counts.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKGameObject.h"

#include <cstdint>

struct FrameNode;
struct Model;
struct ModelInstance;
struct MenuItem;
struct MenuPage;

enum : uint32_t {
    GAME_OPTION_COUNT = 34,
    FRONTEND_PERIOD = 40,
    FRONTEND_CLASS_FLAGS = 0x90,   // draw pass 0, and while the world creates
    FRONTEND_ITEM_WIDTH = 270,
    FRONTEND_ITEM_HEIGHT = 16,
    FRONTEND_ITEM_STAGGER = 100,   // ms between the items' openings
    FRONTEND_ITEM_CLOSE = 240,     // ms an item takes to close
    FRONTEND_MEDAL_LIST = 19,
};

// Item widgets' user words.
enum : uint32_t {
    ITEM_WORD_PAGE = 0,            // the page id
    ITEM_WORD_INDEX = 1,
    ITEM_WORD_APPEAR = 2,          // system clock time the item opens at
    ITEM_WORD_CLOSING = 3,         // bit 0: the closing start is recorded
    ITEM_WORD_CLOSE_START = 4,
    ITEM_WORD_PREVIEW = 5,         // previews: a 16-bit word, 65535 at creation
};

// Layer switches, counts and race options (see the option users).
extern uint32_t gGameOptions[GAME_OPTION_COUNT];
extern QKGameObjectClass gFrontEndClass;

// The logo and the flag of the menu scene.
extern Model *gFrontEndLogoModel;
extern FrameNode *gFrontEndLogoFrame;
extern ModelInstance *gFrontEndLogoInstance;
extern Model *gFrontEndFlagModel;
extern FrameNode *gFrontEndFlagFrame;
extern ModelInstance *gFrontEndFlagInstance;
// The icon sheet of the heading drawings ("GlobTex" texture 32).
extern int32_t gFrontEndIconSheet;

// The logo scene's layout.
extern float gLogoModelHeight, gLogoTitleDistance, gLogoTitleScale, gLogoBoxHeight, gLogoCentreDistance, gLogoScale,
    gLogoBoxWidth, gLogoBoxTop, gLogoBoxBottom, gLogoBoxLeft, gLogoBoxRight;

// The free disk space answer the profile menu reads (KB beyond a profile's
// room); tests replace it.
extern int32_t (*gFrontEndFreeDiskKB)();

// Class operations.
void FrontEndUpdate(QKGameObject *object);
void FrontEndDraw(QKGameObject *object, uint32_t renderTime);
void FrontEndDestroy(QKGameObject *object);
void FrontEndClassInit();
void FrontEndClassShutdown();
// The per-view overlay hook of the view renderer; it draws nothing.
void FrontEndDrawViewOverlay();

// Item widgets.
void FrontEndBuildItems(int32_t focus);
uint32_t FrontEndItemUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
// An item's bar width and text alpha at a time; 0 while it draws nothing.
uint32_t FrontEndItemLook(const Widget *widget, uint32_t now, float *bar, uint32_t *alpha);
void FrontEndItemDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndHighlightMoved(QKEventRecord *record);
void FrontEndNoAction(Widget *widget);
uint32_t FrontEndStaticHandler(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
// The item a widget shows; null for other widgets.
MenuItem *FrontEndWidgetItem(const Widget *widget);
// The extras of the focused item: left and right arrow, driver and track
// preview (null when not open), and the focused item.
Widget *FrontEndExtra(uint32_t n);
// Closes and forgets the focused item's extras.
void FrontEndCloseExtras();
MenuItem *FrontEndHighlightedItem();

// The menu scene.
void FrontEndLoadLogos();
void FrontEndFreeLogos();
void FrontEndLayoutScene();
void FrontEndResizeScene();
