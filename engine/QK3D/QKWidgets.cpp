/*
 * Keeps a forest of on-screen widgets and runs it on each update and draw. QKWidgetsAlloc hands
 * out records from a fixed pool, QKWidgetsLink hangs them in the tree, and their state then moves
 * from opening through active and closing to finished, largely on what the handlers return. An
 * update finds the hover, calls the handlers, moves the focus by the direction controls and then
 * activates. Handlers may destroy widgets on the way, so walks are counted and the records are
 * released when the outermost one ends. QKWidgetsCreate must have filled the free list first.
 */
#include "engine/QK3D/QKWidgets.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKSysDevice.h"

#include <cmath>
#include <cstring>

Widget *gQKWidgetsForest = nullptr;
Widget *gQKWidgetsFocus = nullptr;
Widget *gQKWidgetsHover = nullptr;
uint32_t gQKWidgetsSuspend = 0;
uint32_t gQKWidgetsPointerEnabled = 1;
int32_t gQKWidgetsPointerLibrary = -1;
uint32_t gQKWidgetsPointerTexture = 0;
int32_t gQKWidgetsHighlightEvent = -1;

static uint32_t SaveEmpty(QKGameObject *, uint8_t *) { return 0; }
static void LoadEmpty(QKGameObject *, const uint8_t *, uint32_t) {}

QKGameObjectClass gQKWidgetsClass = {
    QKGOF_DRAW_PASS0,   QKCLASS_UNREGISTERED, QKWidgetsUpdate, QKWidgetsDraw,
    QKWidgetsCreate,    QKWidgetsDestroyAll,  SaveEmpty,       LoadEmpty,
    QKWidgetsClassInit, QKWidgetsClassShutdown, QKWIDGETS_PERIOD, "QKWidgets", 0,
};

static Widget sPool[QKWIDGETS_POOL];
static Widget *sFree = nullptr;

static ControlHandle sNav[4];
static ControlHandle sPlayer[QKWIDGETS_PLAYER_CONTROLS] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
static WidgetOwner sOwner = nullptr;
static bool sSilent = false;
// The link a move asks the target to remember the old focus in, and the
// automatic bits that replace the target's.
static Widget **sRememberSlot = nullptr;
static uint32_t sRememberCode = 0;

static QKWorld *sWorld = nullptr;
static int32_t sLastX = 0, sLastY = 0;
static uint32_t sLastActivity = 0, sIdle = 0;
static bool sActivityMark = false;
static uint32_t sHeld = 0;
static bool sDrag = false;
static uint32_t sInputAnswer = 0;
// Walks in progress: a widget destroyed meanwhile stays linked, marked
// QKWIDGET_DOOMED, until the outermost walk ends.
static uint32_t sWalking = 0;
static bool sReap = false;

static uint32_t Now() { return sWorld ? sWorld->clock.current : gQKCurrentTime; }

static bool Doomed(const Widget *w) { return (w->flags & QKWIDGET_DOOMED) != 0; }

// ------------------------------------------------------------------ records

Widget *QKWidgetsAlloc()
{
    Widget *w = sFree;
    // An exhausted pool gives null, which the caller has to handle.
    if (!w) return nullptr;
    sFree = w->next;
    std::memset(w, 0, sizeof(*w));
    // The pooled flag is what makes Unlink put the record back on the free list; a widget without
    // it is only detached.
    w->flags = uint32_t(QKWIDGET_POOLED) | QKWIDGET_ANCHOR_PARENT;
    return w;
}

static void SendHighlight(Widget *widget)
{
    // The record sits on the stack, so it is valid only while the dispatch runs.
    QKWidgetsHighlightRecord record = {uint32_t(gQKWidgetsHighlightEvent), widget};
    QKEventDispatch(reinterpret_cast<QKEventRecord *>(&record));
}

void QKWidgetsLink(Widget *widget, Widget *parent)
{
    Widget **head = parent ? &parent->firstChild : &gQKWidgetsForest;
    widget->parent = parent;
    // Depth and the disabled flag are taken from the parent at this moment only. Children already
    // hanging below the widget are not updated, so link from the top down.
    widget->depth = parent ? parent->depth + 1 : 0;
    widget->previous = nullptr;
    widget->next = *head;
    if (*head) (*head)->previous = widget;
    *head = widget;
    widget->flags &= ~QKWIDGET_OPENED;
    if (parent && (parent->flags & QKWIDGET_DISABLED)) widget->flags |= QKWIDGET_DISABLED;
    if (!widget->handler) {
        widget->state = QKWIDGET_ACTIVE;
        return;
    }
    widget->state = QKWIDGET_OPENING;
    if (widget->flags & QKWIDGET_RUN_ON_LINK) {
        // Runs the handler once, without hover or buttons, instead of waiting for the next update;
        // its return value becomes the state.
        widget->state = widget->handler(widget, 0, 0, 0);
        widget->flags |= QKWIDGET_OPENED;
    }
}

void QKWidgetsClose(Widget *widget)
{
    // A widget that has not been run yet goes straight to finished; an opened one stays in closing
    // until its handler returns QKWIDGET_FINISHED. Hover is given up now, while focus is left
    // alone until the widget is destroyed.
    widget->state = (widget->flags & QKWIDGET_OPENED) ? QKWIDGET_CLOSING : QKWIDGET_FINISHED;
    if (gQKWidgetsHover == widget) gQKWidgetsHover = nullptr;
    for (Widget *c = widget->firstChild; c; c = c->next)
        if (!Doomed(c)) QKWidgetsClose(c);
}

static void ClearHighlight(Widget *w)
{
    // Covers the subtree because the highlight can sit on a descendant while the focus is on its
    // nearest focusable ancestor.
    w->focusFlags &= ~(QKWIDGET_HIGHLIGHTED | QKWIDGET_HIGHLIGHT_EXTRA);
    for (Widget *c = w->firstChild; c; c = c->next) ClearHighlight(c);
}

static void Unlink(Widget *w)
{
    if (w->next) w->next->previous = w->previous;
    if (w->previous)
        w->previous->next = w->next;
    else if (w->parent)
        w->parent->firstChild = w->next;
    else if (gQKWidgetsForest == w)
        gQKWidgetsForest = w->next;
    w->next = w->previous = w->parent = nullptr;
    // No link of any other widget may keep naming a record that goes back
    // to the pool.
    for (Widget &other : sPool)
        for (Widget *&link : other.links)
            if (link == w) link = nullptr;
    for (Widget *&link : w->links) link = nullptr;
    w->flags &= ~QKWIDGET_DOOMED;
    if (w->flags & QKWIDGET_POOLED) {
        w->next = sFree;
        sFree = w;
    }
}

void QKWidgetsDestroy(Widget *widget)
{
    // A second call does nothing until the record is allocated again.
    if (widget->state == QKWIDGET_DESTROYED) return;
    if (sWalking) {
        // During a walk the children stay linked, so the list is stepped through; otherwise each
        // call removes the first child, and the loop ends when none is left.
        for (Widget *c = widget->firstChild; c; c = c->next) QKWidgetsDestroy(c);
    } else {
        while (widget->firstChild) QKWidgetsDestroy(widget->firstChild);
    }
    if (gQKWidgetsFocus == widget) {
        ClearHighlight(widget);
        // Focus is dropped before the event goes out, so listeners already find none.
        gQKWidgetsFocus = nullptr;
        SendHighlight(nullptr);
    }
    if (gQKWidgetsHover == widget) gQKWidgetsHover = nullptr;
    widget->state = QKWIDGET_DESTROYED;
    if (sWalking) {
        widget->flags |= QKWIDGET_DOOMED;
        sReap = true;
    } else {
        Unlink(widget);
    }
}

// Unlinks what was destroyed during the walk, children first.
static void Reap(Widget *w)
{
    while (w) {
        // Read first, because Unlink clears next and then reuses it for the free list.
        Widget *next = w->next;
        Reap(w->firstChild);
        if (Doomed(w)) Unlink(w);
        w = next;
    }
}

static void BeginWalk() { sWalking++; }

static void EndWalk()
{
    if (--sWalking || !sReap) return;
    sReap = false;
    Reap(gQKWidgetsForest);
}

// ---------------------------------------------------------------- positions

uint32_t QKWidgetsIsDescendant(const Widget *widget, const Widget *ancestor)
{
    for (const Widget *p = widget->parent; p; p = p->parent)
        if (p == ancestor) return 1;
    return 0;
}

void QKWidgetsGetPosition(const Widget *widget, int32_t *x, int32_t *y)
{
    const Viewport *v = gCurrentViewport;
    const int32_t w = v ? v->width : 0, h = v ? v->height : 0;
    // Offsets from the right and bottom edges count inward: on a viewport 640 wide, x = 10
    // anchored right gives 630. Without a viewport the size counts as 0.
    switch (widget->flags & QKWIDGET_ANCHOR_MASK) {
    case QKWIDGET_ANCHOR_CENTRE:
        *x = (v ? v->centreX : 0) + widget->x;
        *y = (v ? v->centreY : 0) + widget->y;
        return;
    case QKWIDGET_ANCHOR_BOTTOM_LEFT: *x = widget->x, *y = h - widget->y; return;
    case QKWIDGET_ANCHOR_TOP_RIGHT: *x = w - widget->x, *y = widget->y; return;
    case QKWIDGET_ANCHOR_BOTTOM_RIGHT: *x = w - widget->x, *y = h - widget->y; return;
    case QKWIDGET_ANCHOR_PARENT:
        if (widget->parent) {
            QKWidgetsGetPosition(widget->parent, x, y);
            *x += widget->x, *y += widget->y;
        } else {
            *x = widget->x, *y = widget->y;
        }
        return;
    case QKWIDGET_ANCHOR_ORIGIN: *x = -widget->x, *y = -widget->y; return;
    default: *x = widget->x, *y = widget->y; return;
    }
}

void QKWidgetsGetSize(const Widget *widget, int32_t *width, int32_t *height)
{
    *width = widget->width;
    *height = widget->height;
}

static bool Inside(const Widget *w, int32_t px, int32_t py)
{
    int32_t x, y;
    QKWidgetsGetPosition(w, &x, &y);
    // Inclusive on all four sides: x = 5 and width 10 accept 5 to 15, so touching widgets share a
    // border.
    return px >= x && px <= x + w->width && py >= y && py <= y + w->height;
}

// -------------------------------------------------------------------- focus

static void ChangeFocus(Widget *widget, bool silent)
{
    sSilent = silent;
    // Climbs to the head of the root list. Unless that is the forest, the widget is not linked and
    // the focus stays; the remember slot is cleared in any case. widget must not be null.
    Widget *top = widget;
    while (top->parent) top = top->parent;
    while (top->previous) top = top->previous;
    // The focus goes to the nearest live focusable widget at or above the one asked for, but the
    // highlight goes to the one asked for.
    Widget *f = widget;
    while (f && !((f->focusFlags & QKWIDGET_FOCUSABLE) && f->state <= QKWIDGET_ACTIVE && !Doomed(f))) f = f->parent;
    if (top == gQKWidgetsForest && f) {
        if (f != gQKWidgetsFocus) {
            Widget *old = gQKWidgetsFocus;
            if (old) ClearHighlight(old);
            // The slot is set only by Navigate: the target's link back receives the old focus, so
            // the opposite direction returns there.
            if ((f->focusFlags & QKWIDGET_REMEMBER) && sRememberSlot) {
                *sRememberSlot = old;
                f->focusFlags = (f->focusFlags & ~QKWIDGET_AUTO_MASK) | sRememberCode;
            }
            gQKWidgetsFocus = f;
            sActivityMark = true;
            SendHighlight(f);
            if (!sSilent && sOwner) sOwner(f, sPlayer[2]);
        }
        widget->focusFlags |= QKWIDGET_HIGHLIGHTED;
        for (Widget *w = widget; (w->focusFlags & QKWIDGET_HIGHLIGHT_PARENT) && w->parent; w = w->parent)
            w->parent->focusFlags |= QKWIDGET_HIGHLIGHTED;
        for (Widget *w = widget; (w->focusFlags & QKWIDGET_HIGHLIGHT_CHILD) && w->firstChild; w = w->firstChild)
            w->firstChild->focusFlags |= QKWIDGET_HIGHLIGHTED;
    }
    sRememberSlot = nullptr;
    sRememberCode = 0;
    sSilent = false;
}

void QKWidgetsSetFocus(Widget *widget) { ChangeFocus(widget, false); }
// Silent only means that the owner routine is not called; the highlight event is still sent.
void QKWidgetsFocus(Widget *widget) { ChangeFocus(widget, true); }

// ------------------------------------------------------------------- walks

// Each widget after its next siblings and its children.
template <typename Visit> static void Walk(Widget *w, Visit &visit)
{
    if (!w) return;
    // New siblings are linked at the front, so going to next first visits the oldest sibling first
    // and the newest last. Children come before their parent, and the recursion deepens with the
    // number of siblings.
    Walk(w->next, visit);
    Walk(w->firstChild, visit);
    if (!Doomed(w)) visit(w);
}

int32_t QKWidgetsNavScore(const Widget *focus, const Widget *candidate, uint32_t direction)
{
    int32_t fx, fy, cx, cy;
    QKWidgetsGetPosition(focus, &fx, &fy);
    QKWidgetsGetPosition(candidate, &cx, &cy);
    float forward, side;
    switch (direction) {
    case QKWIDGET_UP: forward = float(fy - cy), side = float(cx - fx); break;
    case QKWIDGET_DOWN: forward = float(cy - fy), side = float(fx - cx); break;
    case QKWIDGET_LEFT: forward = float(fx - cx), side = float(fy - cy); break;
    default: forward = float(cx - fx), side = float(cy - fy); break;
    }
    // Straight ahead at distance 100 scores 100. At 100 ahead and 100 aside, the angle 0.785 gives
    // 157 squared, about 24674, plus a distance of 141, or 24815, so direction far outweighs
    // distance.
    const float turn = 200.0f * std::atan2(side, forward);
    return int32_t(std::sqrt(forward * forward + side * side) + turn * turn);
}

static Widget *FindNeighbour(Widget *focus, uint32_t direction)
{
    Widget *best = nullptr;
    int32_t bestScore = 0x7fffff;
    auto visit = [&](Widget *w) {
        if (!(w->focusFlags & QKWIDGET_FOCUSABLE) || w == focus || QKWidgetsIsDescendant(w, focus)) return;
        const int32_t score = QKWidgetsNavScore(focus, w, direction);
        if (score < bestScore) best = w, bestScore = score;
    };
    Walk(gQKWidgetsForest, visit);
    // 200 squared is 40000, so a widget more than about 1 radian (57 degrees) off the direction is
    // refused however near it is. With no candidate the starting score fails here as well.
    return float(bestScore) > 40000.0f ? nullptr : best;
}

static void FindHover(int32_t px, int32_t py)
{
    auto visit = [&](Widget *w) {
        if (w->state == QKWIDGET_ACTIVE && !(w->flags & QKWIDGET_DISABLED) && Inside(w, px, py) &&
            (!gQKWidgetsHover || w->depth > gQKWidgetsHover->depth))
            gQKWidgetsHover = w;
        Widget *h = gQKWidgetsHover;
        // Tested after each visited widget, so the focus can pass through a shallower overlapping
        // widget before it settles. The highlight check stops the same hover from being focused
        // again and again.
        if (h && h != gQKWidgetsFocus &&
            (h->focusFlags & (QKWIDGET_FOCUSABLE | QKWIDGET_HIGHLIGHT_PARENT | QKWIDGET_HIGHLIGHT_CHILD)) &&
            !(h->focusFlags & QKWIDGET_HIGHLIGHTED))
            QKWidgetsFocus(h);
    };
    Walk(gQKWidgetsForest, visit);
}

static bool HasLiveChildren(const Widget *w)
{
    // Destroyed children remain linked during a walk, so a non-null firstChild alone proves
    // nothing.
    for (const Widget *c = w->firstChild; c; c = c->next)
        if (!Doomed(c)) return true;
    return false;
}

static void UpdateTree(int32_t px, int32_t py, uint32_t held, uint32_t presses)
{
    auto visit = [&](Widget *w) {
        uint32_t hovered = 0, first = 0;
        if (gQKMousePresent && w->state == QKWIDGET_ACTIVE && !(w->flags & QKWIDGET_DISABLED)) {
            // sDrag still holds the previous update's answer, so a fresh press takes the other
            // branch. During a drag, button 1 is reported only to the hover widget, even when the
            // pointer has left it; whether it still counts as hovered then depends on
            // QKWIDGET_DRAG_HOVER.
            if (sDrag) {
                if (w == gQKWidgetsHover) {
                    first = 1;
                    hovered = (w->flags & QKWIDGET_DRAG_HOVER) ? 1 : Inside(w, px, py);
                }
            } else {
                hovered = w == gQKWidgetsHover;
                first = held & QKWIDGETS_BUTTON1;
            }
        }
        const uint32_t buttons = first | (held & QKWIDGETS_BUTTON2);
        switch (w->state) {
        case QKWIDGET_OPENING:
        case QKWIDGET_ACTIVE: {
            const uint32_t was = w->state;
            if (w->handler) {
                const uint32_t next = w->handler(w, hovered, buttons, presses);
                // A handler may close or destroy its own widget; its return value must not then
                // overwrite the state that set.
                if (w->state == was) w->state = next;
            }
            if (!Doomed(w)) w->flags |= QKWIDGET_OPENED;
            break;
        }
        case QKWIDGET_CLOSING: {
            const uint32_t next = w->handler ? w->handler(w, hovered, buttons, presses) : QKWIDGET_FINISHED;
            if (!Doomed(w)) w->state = next;
            break;
        }
        case QKWIDGET_FINISHED:
            // Children are visited first, so a finished child is already marked here and a whole
            // finished branch goes in one pass.
            if (!HasLiveChildren(w)) QKWidgetsDestroy(w);
            break;
        default: break;
        }
    };
    Walk(gQKWidgetsForest, visit);
}

// Needs up and down, and likewise left and right, to differ only in the lowest bit.
static uint32_t Opposite(uint32_t direction) { return direction ^ 1u; }

static void Navigate()
{
    for (uint32_t d = QKWIDGET_UP; d <= QKWIDGET_RIGHT; d++) {
        Widget *focus = gQKWidgetsFocus;
        // The press is peeked at and cleared only when there is a target, so otherwise it stays
        // for other code. The focus is read afresh for each direction because an earlier one may
        // have moved it.
        if (!focus || !(focus->focusFlags & QKWIDGET_HIGHLIGHTED) || !QKInputPeekPressed(sNav[d])) continue;
        const uint32_t automatic = QKWIDGET_AUTO_UP << d;
        if (!focus->links[d] && (focus->focusFlags & QKWIDGET_AUTO_LINKS)) {
            focus->links[d] = FindNeighbour(focus, d);
            focus->focusFlags |= automatic;
        }
        if (Widget *target = focus->links[d]) {
            // Both values must be set just before the focus change, which uses them and clears
            // them.
            sRememberSlot = &target->links[Opposite(d)];
            sRememberCode = automatic;
            QKWidgetsSetFocus(target);
            QKInputClearPressed(sNav[d]);
        }
        // Looks at the focus after the move: if that widget carries this direction's automatic
        // bit, its link is dropped and a later press can search afresh.
        if (gQKWidgetsFocus && (gQKWidgetsFocus->focusFlags & automatic)) gQKWidgetsFocus->links[d] = nullptr;
    }
}

// ------------------------------------------------------------------- update

void QKWidgetsUpdate(QKGameObject *)
{
    // While suspended, sLastX and sLastY stand still, so the first update afterwards sees the
    // whole movement as one step.
    if (gQKWidgetsSuspend) return;
    BeginWalk();
    const int32_t px = gQKPointerX, py = gQKPointerY;
    // Handlers find the pointer's movement since the last update in the global deltas; the former
    // values go back at the end.
    const int32_t savedDX = gQKPointerDX, savedDY = gQKPointerDY;
    gQKPointerDX = px - sLastX;
    gQKPointerDY = py - sLastY;
    sLastX = px, sLastY = py;
    const bool moved = gQKPointerDX || gQKPointerDY;
    if (moved || sActivityMark) {
        sLastActivity = Now();
        sActivityMark = false;
    }
    sIdle = Now() - sLastActivity;

    const uint32_t held = (QKInputIsDown(gQKCtlMouseLeft) ? uint32_t(QKWIDGETS_BUTTON1) : 0u) |
                          (QKInputIsDown(gQKCtlMouseRight) ? uint32_t(QKWIDGETS_BUTTON2) : 0u);
    const uint32_t presses = held & ~sHeld;
    sHeld = held;

    // Hover is frozen while button 1 is down, which keeps a drag on its widget, and is otherwise
    // searched anew only when the pointer moves.
    if (!(held & QKWIDGETS_BUTTON1)) {
        sDrag = false;
        if (moved) {
            gQKWidgetsHover = nullptr;
            FindHover(px, py);
        }
    }
    UpdateTree(px, py, held, presses);
    Navigate();

    Widget *focus = gQKWidgetsFocus;
    if (focus && focus->state <= QKWIDGET_ACTIVE && focus->activate && QKInputPeekPressed(gQKCtlAction32)) {
        focus->activate(focus);
        QKInputClearPressed(gQKCtlAction32);
    }
    // Read only now, since the handlers and the activation above may have closed or destroyed the
    // hover, which sets it to null.
    Widget *hover = gQKWidgetsHover;
    if (hover && hover->activate && !(hover->flags & QKWIDGET_NO_CLICK) && (presses & QKWIDGETS_BUTTON1)) {
        QKInputClearPressed(gQKCtlMouseLeft);
        hover->activate(hover);
    }
    sDrag = (held & QKWIDGETS_BUTTON1) != 0;
    gQKPointerDX = savedDX;
    gQKPointerDY = savedDY;
    EndWalk();
}

// ------------------------------------------------------------------ drawing

uint32_t QKWidgetsPointerAlpha()
{
    // Full up to an idle time of 5000, then one step less per 20: 7000 gives 155 and 10100 gives
    // 0. The signed 64-bit type keeps times below 5000 from wrapping.
    const int64_t alpha = 255 - (int64_t(sIdle) - 5000) / 20;
    return alpha < 0 ? 0u : alpha > 255 ? 255u : uint32_t(alpha);
}

void QKWidgetsDrawPointer()
{
    if (gQKWidgetsPointerLibrary == -1 || gQKCursorShown) return;
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND;
    s.library = gQKWidgetsPointerLibrary;
    s.textureId = gQKWidgetsPointerTexture;
    s.list = &gRenderLists[QKWIDGETS_POINTER_LIST];
    s.x = float(gQKPointerX);
    s.y = float(gQKPointerY);
    s.colour = QKWidgetsPointerAlpha() << 24 | 0xffffffu;
    s.blendMode = 2;
    QK2DDrawSprite(&s);
}

void QKWidgetsDraw(QKGameObject *object, uint32_t renderTime)
{
    const float period = float(gQKWidgetsClass.period);
    // With a period of 50 and a draw 25 before due, (-25 + 50) / 50 = 0.5; at due it is 1. The
    // signed cast is needed because renderTime can be below due.
    const float fraction = (float(int32_t(renderTime - object->due)) + period) / period;
    if (gQKWidgetsPointerEnabled && gQKMousePresent) QKWidgetsDrawPointer();
    if (gQKWidgetsSuspend) return;
    BeginWalk();
    auto visit = [&](Widget *w) {
        if (w->state > QKWIDGET_CLOSING || !w->draw) return;
        const Widget *h = gQKWidgetsHover;
        const uint32_t hovered = h == w || ((w->flags & QKWIDGET_HOVER_BELOW) && h && QKWidgetsIsDescendant(h, w));
        int32_t list = int32_t(QKWIDGETS_FIRST_LIST) + w->depth;
        // Deeper widgets share the pointer's list instead of indexing past it.
        if (list > int32_t(QKWIDGETS_POINTER_LIST)) list = QKWIDGETS_POINTER_LIST;
        w->draw(w, hovered, fraction, &gRenderLists[list]);
    };
    Walk(gQKWidgetsForest, visit);
    EndWalk();
}

// ---------------------------------------------------------------- controls

void QKWidgetsSetOwner(WidgetOwner routine) { sOwner = routine; }

void QKWidgetsSetPlayerControl(uint32_t slot, ControlHandle control)
{
    // A slot out of range is ignored; slot 2 is the control passed to the owner routine on a focus
    // change.
    if (slot < QKWIDGETS_PLAYER_CONTROLS) sPlayer[slot] = control;
}

void QKWidgetsBindDevices()
{
    for (uint32_t d = 0; d < 4; d++) sNav[d] = QKInputSystemControl(d);
}

uint32_t QKWidgetsTakeAccept() { return QKInputWasPressed(gQKCtlAction32) ? 1 : 0; }
uint32_t QKWidgetsTakeBack() { return QKInputWasPressed(gQKCtlAction33) ? 1 : 0; }

void QKWidgetsClearButtons()
{
    QKInputClearPressed(gQKCtlAction32);
    QKInputClearPressed(gQKCtlAction33);
}

void QKWidgetsShowPointer(uint32_t hide)
{
    if (!sWorld) return;
    if (hide) {
        // This idle time makes the pointer vanish at once. sLastActivity must move as well,
        // because the next update works sIdle out from it: at least 10000, so an alpha of 5 or
        // less. If the clock is below 10000, the unsigned wrap cancels out in that subtraction.
        sIdle = 100000;
        sLastActivity = Now() - 10000;
    } else {
        sIdle = 0;
        sLastActivity = Now();
    }
}

uint32_t QKWidgetsCanDraw() { return 1; }
uint32_t QKWidgetsDefaultChoice() { return 0; }
void QKWidgetsSyncInput() { sInputAnswer = QKInputQueryStub(); }

// ------------------------------------------------------------------- class

void QKWidgetsCreate(QKGameObject *, uint32_t)
{
    sFree = nullptr;
    // Counted down so that sPool[0] ends up at the head and is handed out first.
    for (int32_t i = QKWIDGETS_POOL - 1; i >= 0; i--) {
        std::memset(&sPool[i], 0, sizeof(Widget));
        sPool[i].next = sFree;
        sFree = &sPool[i];
    }
    gQKWidgetsForest = gQKWidgetsFocus = gQKWidgetsHover = nullptr;
    for (ControlHandle &c : sPlayer) c = ~0u;
    // Has to come before the call to Now() below, which reads this world's clock.
    sWorld = gQKCurrentWorld;
    sRememberSlot = nullptr;
    sSilent = sActivityMark = sDrag = sReap = false;
    sWalking = 0;
    sHeld = 0;
    sLastActivity = Now();
    sIdle = 0;
}

// Must not be called during a walk: destroyed roots would stay linked and the loop would not end.
void QKWidgetsDestroyAll(QKGameObject *)
{
    while (gQKWidgetsForest) QKWidgetsDestroy(gQKWidgetsForest);
    sWorld = nullptr;
}

void QKWidgetsClassInit()
{
    gQKWidgetsHighlightEvent = QKEventRegisterType(2, "highlight moveded");
    QKWidgetsBindDevices();
}

void QKWidgetsClassShutdown()
{
    QKEventUnregisterType(gQKWidgetsHighlightEvent);
    gQKWidgetsHighlightEvent = -1;
}
