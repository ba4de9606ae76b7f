// The menu pages: every menu of the game, in the front end and over a paused
// race, is one fixed record of a header and up to 16 items, held in one table
// by page id. Pages are data changed in place: the current value of every
// option lives in its item, and page code patches values, maxima, titles,
// types and whole items before a page is shown.
#pragma once

#include <cstddef>
#include <cstdint>

struct Widget;

enum MenuItemType : uint32_t {
    MIT_NONE = 0,
    MIT_START = 1,
    MIT_LINK = 2,
    MIT_BACK = 3,
    MIT_OPTION = 4,
    MIT_CHOICE = 5,
    MIT_CONTROLS = 6,
    MIT_RESUME = 7,
    MIT_START_CHAMPIONSHIP = 8,
    MIT_END_EVENT = 14,
    MIT_REPLAY = 22,
    MIT_QUIT = 23,
    MIT_ALBUM = 28,
};

enum : uint32_t {
    MENU_PAGE_COUNT = 71,
    MENU_PAGE_ITEMS = 16,
    MENU_PAUSE_TEMPLATES = 13,
    MENU_PROFILE_TEMPLATES = 2,
    MENU_PAGE_MAIN = 70,           // shown for a request of page 0
};

// Seven words; the widget word holds a pointer in memory, so the record is
// wider than the words it stands for.
struct MenuItem {
    uint32_t type;                 // MenuItemType
    int32_t value;                 // 0..maximum; 0 for items without a value
    int32_t maximum;               // options and choices; the target page of a link
    uint32_t caption;              // grey caption text id, 0 none
    uint32_t text;                 // base text id: base + value is shown
    uint32_t help;                 // help base: help + value while focused, 0 none
    Widget *widget;                // while the page is on screen
};

struct MenuPage {
    int32_t count;                 // items in use, 0..16
    int32_t backPage;              // written when a link opens the page
    int32_t backFocus;
    uint32_t title;                // text id, 0 none
    Widget *widget;                // the page's own widget while on screen
    MenuItem items[MENU_PAGE_ITEMS];
};

extern MenuPage gMenuPages[MENU_PAGE_COUNT];
// Items the page switch copies into page 27 (the two reward links) and into
// the pause menu, page 36.
extern const MenuItem kMenuProfileTemplates[MENU_PROFILE_TEMPLATES];
extern const MenuItem kMenuPauseTemplates[MENU_PAUSE_TEMPLATES];

extern MenuPage *gCurrentMenuPage;  // the page on screen, or null
extern int32_t gMenuPageId;         // its id, -1 when none is open
extern int32_t gLastMenuPageId;     // the page closed last

// Menu layout (screen pixels at 800 x 600).
extern int32_t gMenuColumnX;        // x of the item column
extern int32_t gMenuTop;            // y of the title; item i at gMenuTop + 27 + 19 i
extern int32_t gMenuHeaderHeight;   // the curtain's top bar; help lines 18 above its bottom
extern int32_t gMenuMargin;         // left margin of the previews beside the column
extern float gMenuItemWidth;        // title and highlight bar with its 32-pixel end piece
extern float gMenuBarWidth;         // gMenuItemWidth - 32
extern int32_t gMenuRight, gMenuBottom;  // set by the overlay layout
extern float gPitMenuWidth;

// The id of a page record of the table, -1 for any other pointer.
int32_t MenuPageId(const MenuPage *page);
// The number an item shows in place of a text, by its caption: 1 when it has
// one, with percent set for "%d%%".
uint32_t MenuItemNumber(const MenuItem *item, int32_t *number, uint32_t *percent);
// What the value of an item reads: its number, or the text base + value.
void MenuItemValueText(const MenuItem *item, char *out, size_t size);
// Restores every page to its initial contents (tests).
void MenuPagesReset();
// The pages as the game starts, every option at the value it shows by default.
const MenuPage *MenuPagesInitial();
// Sets the item and pit-menu widths for a language index.
void MenuSetLayoutForLanguage(uint32_t language);
