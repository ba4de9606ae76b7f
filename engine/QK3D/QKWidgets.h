// The widget tree: the engine's user-interface layer. A forest of widgets
// (512 at most) with screen rectangles, depths and callbacks, run by one
// game-object class: every 40 ms it reads the pointer and the navigation
// controls, moves the highlight (the focus) by hover or by direction keys
// with an automatic nearest-neighbour search, advances each widget's life
// cycle through its handler and calls the activate callback on accept or
// click; every frame it draws the widgets onto the 2D render lists by depth,
// and the mouse pointer, which fades out while the pointer is idle.
#pragma once

#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEvent.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"

#include <cstdint>

enum : uint32_t {
    QKWIDGETS_POOL = 512,
    QKWIDGETS_USER_WORDS = 9,
    QKWIDGETS_PLAYER_CONTROLS = 6,
    QKWIDGETS_PERIOD = 40,          // ms between updates
    QKWIDGETS_FIRST_LIST = 12,      // widgets of depth d draw on list 12 + d
    QKWIDGETS_POINTER_LIST = 20,    // and never past the last list
};

// Life-cycle states.
enum : uint32_t {
    QKWIDGET_OPENING = 0,
    QKWIDGET_ACTIVE = 1,
    QKWIDGET_CLOSING = 2,           // closing after having opened
    QKWIDGET_FINISHED = 3,          // destroyed once it has no children
    QKWIDGET_DESTROYED = 4,
};

// Link and direction order.
enum : uint32_t { QKWIDGET_UP = 0, QKWIDGET_DOWN = 1, QKWIDGET_LEFT = 2, QKWIDGET_RIGHT = 3 };

// Focus flags.
enum : uint32_t {
    QKWIDGET_FOCUSABLE = 0x1,
    QKWIDGET_HIGHLIGHTED = 0x2,
    QKWIDGET_HIGHLIGHT_PARENT = 0x4,   // repeated upwards
    QKWIDGET_HIGHLIGHT_CHILD = 0x8,    // its first child, repeated downwards
    QKWIDGET_REMEMBER = 0x10,          // remembers where the focus came from
    QKWIDGET_AUTO_LINKS = 0x20,        // finds its neighbours
    QKWIDGET_HIGHLIGHT_EXTRA = 0x40,   // cleared with the highlight
    QKWIDGET_AUTO_UP = 0x100,          // ... 0x800: that link was found automatically
    QKWIDGET_AUTO_MASK = 0xf00,
};

// Flags.
enum : uint32_t {
    QKWIDGET_ANCHOR_MASK = 0x7,
    QKWIDGET_POOLED = 0x100,
    QKWIDGET_OPENED = 0x200,           // its handler has run
    QKWIDGET_RUN_ON_LINK = 0x400,
    QKWIDGET_DISABLED = 0x800,         // inherited from the parent at link time
    QKWIDGET_HOVER_BELOW = 0x1000,     // hovered when any descendant is
    QKWIDGET_NO_CLICK = 0x2000,
    QKWIDGET_DRAG_HOVER = 0x8000,      // hovered wherever the pointer is while a drag goes on
    QKWIDGET_DOOMED = 0x10000,         // destroyed during a walk, unlinked after it
};

// Anchor modes: where (x, y) is measured from.
enum : uint32_t {
    QKWIDGET_ANCHOR_CENTRE = 0,        // the viewport centre
    QKWIDGET_ANCHOR_TOP_LEFT = 1,
    QKWIDGET_ANCHOR_BOTTOM_LEFT = 2,   // y upwards from the bottom
    QKWIDGET_ANCHOR_TOP_RIGHT = 3,     // x leftwards from the right
    QKWIDGET_ANCHOR_BOTTOM_RIGHT = 4,
    QKWIDGET_ANCHOR_PARENT = 5,
    QKWIDGET_ANCHOR_ORIGIN = 6,        // (-x, -y)
};

// Button bits of the handler: bit 0 the pointer's first button, bit 1 its
// second.
enum : uint32_t { QKWIDGETS_BUTTON1 = 0x1, QKWIDGETS_BUTTON2 = 0x2 };

struct Widget;
// (widget, hovered, held buttons, new presses) -> the new state.
typedef uint32_t (*WidgetHandler)(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
typedef void (*WidgetDraw)(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
typedef void (*WidgetActivate)(Widget *widget);
// The focus-change callback: the new focus and player control slot 2.
typedef void (*WidgetOwner)(Widget *focus, ControlHandle control);

struct Widget {
    Widget *next;                  // sibling
    Widget *previous;
    Widget *parent;                // none for a top-level widget
    Widget *firstChild;
    uint32_t state;
    uint32_t focusFlags;
    Widget *links[4];              // up, down, left, right
    uint32_t flags;
    int32_t x, y;                  // interpreted by the anchor
    int32_t width, height;
    int32_t depth;                 // 0 top-level, parent's + 1
    WidgetHandler handler;
    WidgetDraw draw;
    WidgetActivate activate;
    uint32_t user[QKWIDGETS_USER_WORDS];  // the caller's, zeroed at allocation
};

// What "highlight moveded" carries: the new focus, or none.
struct QKWidgetsHighlightRecord {
    uint32_t type;
    Widget *widget;
};

extern Widget *gQKWidgetsForest;
extern Widget *gQKWidgetsFocus;
extern Widget *gQKWidgetsHover;
// Nonzero: no update and no forest drawn (raised around the intro video).
extern uint32_t gQKWidgetsSuspend;
extern uint32_t gQKWidgetsPointerEnabled;
// The pointer sprite; library -1 draws none.
extern int32_t gQKWidgetsPointerLibrary;
extern uint32_t gQKWidgetsPointerTexture;
extern int32_t gQKWidgetsHighlightEvent;
extern QKGameObjectClass gQKWidgetsClass;

Widget *QKWidgetsAlloc();
void QKWidgetsLink(Widget *widget, Widget *parent);
void QKWidgetsClose(Widget *widget);
void QKWidgetsDestroy(Widget *widget);
void QKWidgetsSetFocus(Widget *widget);
void QKWidgetsFocus(Widget *widget);       // silently: no focus-change callback
uint32_t QKWidgetsIsDescendant(const Widget *widget, const Widget *ancestor);
void QKWidgetsGetPosition(const Widget *widget, int32_t *x, int32_t *y);
void QKWidgetsGetSize(const Widget *widget, int32_t *width, int32_t *height);
void QKWidgetsSetOwner(WidgetOwner routine);
void QKWidgetsSetPlayerControl(uint32_t slot, ControlHandle control);
void QKWidgetsBindDevices();
uint32_t QKWidgetsTakeAccept();
uint32_t QKWidgetsTakeBack();
void QKWidgetsClearButtons();
void QKWidgetsShowPointer(uint32_t hide);
uint32_t QKWidgetsPointerAlpha();
uint32_t QKWidgetsCanDraw();
uint32_t QKWidgetsDefaultChoice();
void QKWidgetsSyncInput();
// trunc(distance + (200 atan2(side, forward))^2) from the focus towards the
// candidate in a direction.
int32_t QKWidgetsNavScore(const Widget *focus, const Widget *candidate, uint32_t direction);

// The class's routines.
void QKWidgetsUpdate(QKGameObject *object);
void QKWidgetsDraw(QKGameObject *object, uint32_t renderTime);
void QKWidgetsCreate(QKGameObject *object, uint32_t argument);
void QKWidgetsDestroyAll(QKGameObject *object);
void QKWidgetsClassInit();
void QKWidgetsClassShutdown();
void QKWidgetsDrawPointer();
