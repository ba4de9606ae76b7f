// The widget tree on scripted input: a keyboard and a mouse whose position
// the window layer reports, the widget object in its own world whose time
// the test moves on by the 40 ms period.
#include "engine/QK3D/QKWidgets.h"

#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngine.h"
#include "engine/QKEvent.h"
#include "engine/QKSysWindow.h"
#include "tests/engine/QKInputFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const uint8_t kDikUp = 0xc8, kDikDown = 0xd0, kDikLeft = 0xcb, kDikRight = 0xcd, kDikReturn = 0x1c;

// One call of StayActive with the arguments it was given, kept so that a test can check what each
// widget was told in an update.
struct Call {
    Widget *widget;
    uint32_t hovered, held, presses;
};

// Drives the widget object by hand: a test scripts keys, buttons and pointer, and Update moves the
// time, polls the input and runs the widgets once. What the callbacks see goes into static lists,
// since they are static functions without access to the fixture.
class QKWidgetsTest : public QKInputFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        // Both scripted devices are added before Start, and the check after it makes sure the
        // mouse was found; without one the pointer tests would mean nothing.
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        mouse = DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
        Start();
        ASSERT_EQ(gQKMousePresent, 1u);
        savedViewport = gCurrentViewport;
        // A 640 by 480 viewport at the origin; the positions expected for the centre, right and
        // bottom anchors are worked out from this size.
        QKRenderSetViewportRect(&viewport, 0, 0, 640, 480);
        gCurrentViewport = &viewport;
        QKEventInit();
        QKGameObjectInit();
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        world.clock.current = 1000;
        gQKCurrentTime = 1000;
        QKGameObjectClassRegister(&gQKWidgetsClass);
        object = QKGameObjectCreate(&gQKWidgetsClass, 0);
        ASSERT_NE(object, nullptr);
        // The lists are static and outlive a test, so whatever an earlier one left is dropped
        // here.
        sCalls().clear();
        sActivations().clear();
        sEvents().clear();
        QKEventSubscribe(gQKWidgetsHighlightEvent, OnHighlight);
        // Parks the pointer near the lower right corner. A widget placed over (600, 460) would lie
        // under it from the start.
        MovePointer(600, 460);
    }
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gQKWidgetsClass);
        QKGameObjectShutdown();
        // The owner is a global callback, and one test's owner counts through a pointer to a local
        // variable; left in place it could write to a dead stack frame.
        QKWidgetsSetOwner(nullptr);
        gCurrentViewport = savedViewport;
        gQKMouseX = gQKMouseY = 0;
        QKInputFixture::TearDown();
    }

    // One update after the period; the input is polled first.
    void Update(uint32_t ms = 40)
    {
        // The world's clock and the engine's time move together and before the update. Whatever
        // the step, the widgets are updated once, which lets the fade test jump over seconds.
        world.clock.current += ms;
        gQKCurrentTime = world.clock.current;
        Poll(ms);
        QKWidgetsUpdate(object);
    }
    void MovePointer(int32_t x, int32_t y)
    {
        // Only the reported position changes here; the hover widget follows at the next Update.
        gQKMouseX = x;
        gQKMouseY = y;
    }
    // A key goes down and the widgets update; Release lets it go.
    void Press(uint8_t dik)
    {
        // The key stays down afterwards, so a test can still look at whether the press was taken
        // before it calls Release.
        DInputScriptSetKey(keyboard, dik, true);
        Update();
    }
    void Release(uint8_t dik)
    {
        // Polls without updating the widgets, so letting a key go does not move any widget on in
        // its life cycle.
        DInputScriptSetKey(keyboard, dik, false);
        Poll();
    }
    void Tap(uint8_t dik)
    {
        Press(dik);
        Release(dik);
    }
    // Makes an 80 by 30 widget and links it. Fields are filled in before the link because linking
    // acts on them: without a handler the widget is active at once, with one it waits in the
    // opening state for an update. The newest widget becomes the head of its list.
    Widget *Make(int32_t x, int32_t y, uint32_t focusFlags = 0, Widget *parent = nullptr, WidgetHandler h = nullptr)
    {
        Widget *w = QKWidgetsAlloc();
        EXPECT_NE(w, nullptr);
        // Replaces the anchor a fresh record comes with: 1 counts from the viewport's top left
        // corner, 5 from the parent's position.
        w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | (parent ? 5u : 1u);
        w->x = x, w->y = y, w->width = 80, w->height = 30;
        w->focusFlags = focusFlags;
        w->handler = h;
        QKWidgetsLink(w, parent);
        return w;
    }

    static std::vector<Call> &sCalls()
    {
        static std::vector<Call> calls;
        return calls;
    }
    static std::vector<Widget *> &sActivations()
    {
        static std::vector<Widget *> a;
        return a;
    }
    static std::vector<Widget *> &sEvents()
    {
        static std::vector<Widget *> e;
        return e;
    }
    static void OnHighlight(QKEventRecord *r)
    {
        // The cast holds only for the highlight event, the one type this is subscribed to. The
        // widget is null when the focus is lost.
        sEvents().push_back(reinterpret_cast<QKWidgetsHighlightRecord *>(r)->widget);
    }
    // A handler's return value becomes the widget's next state, so this one opens at its first
    // call, stays active, and finishes at the first call after a close.
    static uint32_t StayActive(Widget *w, uint32_t hovered, uint32_t held, uint32_t presses)
    {
        sCalls().push_back({w, hovered, held, presses});
        return w->state == QKWIDGET_CLOSING ? QKWIDGET_FINISHED : QKWIDGET_ACTIVE;
    }
    static void Activate(Widget *w) { sActivations().push_back(w); }

    int keyboard = -1, mouse = -1;
    Viewport viewport = {};
    Viewport *savedViewport = nullptr;
    QKWorld world = {};
    QKGameObject *object = nullptr;
};

// The scores fit distance times (1 + 400 a²), where a is the angle in radians off the direction
// and the distance is cut to a whole number. For (171, 171) the distance 100.4 counts as 100 and a
// is a quarter of pi: 100 * 247.74 = 24774. At a right angle it is 98796, straight behind 394884.
// Lower is better.
TEST_F(QKWidgetsTest, NavigationScores)
{
    Widget *f = Make(100, 100);
    struct Case {
        uint32_t direction;
        int32_t x, y;
        int32_t score;
    };
    const Case cases[] = {
        {QKWIDGET_DOWN, 100, 200, 100},   {QKWIDGET_UP, 100, 0, 100},     {QKWIDGET_LEFT, 0, 100, 100},
        {QKWIDGET_RIGHT, 200, 100, 100},  {QKWIDGET_DOWN, 171, 171, 24774}, {QKWIDGET_RIGHT, 171, 29, 24774},
        {QKWIDGET_DOWN, 200, 100, 98796}, {QKWIDGET_UP, 0, 100, 98796},   {QKWIDGET_DOWN, 100, 0, 394884},
    };
    for (const Case &c : cases) {
        Widget *w = Make(c.x, c.y);
        EXPECT_EQ(QKWidgetsNavScore(f, w, c.direction), c.score) << c.direction << " to " << c.x << ", " << c.y;
    }
}

TEST_F(QKWidgetsTest, LinkingAndAnchors)
{
    Widget *top = Make(10, 20);
    // Set before the child is linked, as the flag is passed on during the link.
    top->flags |= QKWIDGET_DISABLED;
    Widget *child = Make(5, 6, 0, top);
    EXPECT_EQ(child->depth, 1);
    EXPECT_EQ(child->parent, top);
    EXPECT_EQ(top->firstChild, child);
    EXPECT_TRUE(child->flags & QKWIDGET_DISABLED) << "inherited at link time";
    EXPECT_EQ(child->state, QKWIDGET_ACTIVE) << "no handler: active at once";
    Widget *second = Make(0, 0);
    EXPECT_EQ(gQKWidgetsForest, second);
    EXPECT_EQ(second->next, top);
    EXPECT_EQ(top->previous, second);
    EXPECT_EQ(QKWidgetsIsDescendant(child, top), 1u);
    EXPECT_EQ(QKWidgetsIsDescendant(top, top), 0u);

    struct Case {
        uint32_t anchor;
        int32_t x, y;
    };
    // With the offset (10, 20) in a 640 by 480 viewport, anchor 0 adds to the centre (320, 240),
    // and 2, 3 and 4 measure inwards from the bottom, the right, or both. The top widget has no
    // parent, so 5 and 6 give the offset itself, added or subtracted.
    const Case cases[] = {{0, 330, 260}, {1, 10, 20}, {2, 10, 460}, {3, 630, 20},
                          {4, 630, 460}, {5, 10, 20}, {6, -10, -20}};
    for (const Case &c : cases) {
        top->flags = (top->flags & ~7u) | c.anchor;
        int32_t x, y;
        QKWidgetsGetPosition(top, &x, &y);
        EXPECT_EQ(x, c.x) << c.anchor;
        EXPECT_EQ(y, c.y) << c.anchor;
    }
    // Back to the top left, so the child's position is the sum of both offsets: 10 + 5 and 20 + 6.
    top->flags = (top->flags & ~7u) | 1u;
    int32_t x, y;
    QKWidgetsGetPosition(child, &x, &y);
    EXPECT_EQ(x, 15);
    EXPECT_EQ(y, 26);
}

TEST_F(QKWidgetsTest, LifeCycle)
{
    // A handler runs at the first update, or during the link with 0x400.
    Widget *a = Make(0, 0, 0, nullptr, StayActive);
    EXPECT_EQ(a->state, QKWIDGET_OPENING);
    EXPECT_TRUE(sCalls().empty());
    Widget *b = QKWidgetsAlloc();
    // Set by hand because Make links before it returns, too late for a flag that acts during the
    // link.
    b->flags |= QKWIDGET_RUN_ON_LINK;
    b->handler = StayActive;
    QKWidgetsLink(b, nullptr);
    ASSERT_EQ(sCalls().size(), 1u);
    EXPECT_EQ(sCalls()[0].widget, b);
    EXPECT_EQ(b->state, QKWIDGET_ACTIVE);
    EXPECT_TRUE(b->flags & QKWIDGET_OPENED);
    Update();
    EXPECT_EQ(a->state, QKWIDGET_ACTIVE);
    EXPECT_TRUE(a->flags & QKWIDGET_OPENED);

    // Closing one that never opened finishes it at once; the next update
    // destroys it, childless.
    Widget *c = Make(0, 0);
    // Clears the flag by hand to get a linked, active widget that counts as never opened.
    c->flags &= ~uint32_t(QKWIDGET_OPENED);
    QKWidgetsClose(c);
    EXPECT_EQ(c->state, QKWIDGET_FINISHED);
    // An opened one closes through its handler.
    QKWidgetsClose(a);
    EXPECT_EQ(a->state, QKWIDGET_CLOSING);
    // One update moves each widget a single step: c goes from finished to destroyed, while a,
    // which was closing, only gets its handler's answer and needs another update.
    Update();
    EXPECT_EQ(c->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(a->state, QKWIDGET_FINISHED);
    Update();
    EXPECT_EQ(a->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(gQKWidgetsForest, b);
    EXPECT_EQ(b->next, nullptr);

    // A finished parent waits for its children.
    Widget *p = Make(0, 0);
    Widget *k = Make(0, 0, 0, p, StayActive);
    Update();
    // Closing a parent closes its children as well.
    QKWidgetsClose(p);
    EXPECT_EQ(p->state, QKWIDGET_CLOSING);
    EXPECT_EQ(k->state, QKWIDGET_CLOSING);
    Update();  // p: no handler, finished; k: its handler finishes it
    EXPECT_EQ(k->state, QKWIDGET_FINISHED);
    EXPECT_EQ(p->state, QKWIDGET_FINISHED);
    // Both go in the same update, because the walk reaches the child before the parent, which is
    // then childless.
    Update();
    EXPECT_EQ(k->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(p->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(gQKWidgetsForest, b);

    // The pool holds 512 records; destroyed ones come back.
    QKWidgetsDestroy(b);
    std::vector<Widget *> all;
    while (Widget *w = QKWidgetsAlloc()) all.push_back(w);
    // The full count comes out only if each widget used above went back to the pool; a lost record
    // would make it smaller.
    EXPECT_EQ(all.size(), 512u);
    for (Widget *w : all) {
        EXPECT_EQ(w->flags, 0x105u);
        // Linked so that QKWidgetsDestroyAll, which empties the forest, has all 512 to give back;
        // the allocation at the end then succeeds again.
        QKWidgetsLink(w, nullptr);
    }
    QKWidgetsDestroyAll(object);
    EXPECT_EQ(gQKWidgetsForest, nullptr);
    EXPECT_NE(QKWidgetsAlloc(), nullptr);
}

// A handler that destroys its parent, which the walk visits after it; the
// parent is unlinked once the walk is over and its handler never runs.
Widget *gVictim = nullptr;
// The record allocated right after the destruction, kept to check that the pool does not hand out
// one the walk may still reach.
Widget *gReused = nullptr;
// Acts once: gVictim is null in ordinary updates and is cleared after use. Returning the widget's
// current state keeps what the destruction has just set, where a fixed value would overwrite it.
uint32_t DestroyParent(Widget *w, uint32_t, uint32_t, uint32_t)
{
    if (gVictim) {
        QKWidgetsDestroy(gVictim);
        gReused = QKWidgetsAlloc();
        gVictim = nullptr;
    }
    return w->state;
}
// Counts its calls in user[0] and leaves the state as it is.
uint32_t CountCalls(Widget *w, uint32_t, uint32_t, uint32_t)
{
    w->user[0]++;
    return w->state;
}

TEST_F(QKWidgetsTest, DestroyedDuringTheWalkIsUnlinkedAfterIt)
{
    Widget *other = Make(0, 0, 0, nullptr, CountCalls);
    Widget *parent = Make(0, 0, 0, nullptr, CountCalls);
    // Linked before its sibling, the child is visited first, so when its handler destroys the
    // parent both the sibling and the parent are still to come in the walk.
    Widget *child = Make(0, 0, 0, parent, DestroyParent);
    Widget *sibling = Make(0, 0, 0, parent, CountCalls);
    // A plain update with no victim, so that each handler has run once before the walk that is
    // disturbed.
    Update();
    gVictim = parent;
    const uint32_t before = parent->user[0];
    Update();
    EXPECT_EQ(parent->user[0], before) << "no handler of a destroyed widget";
    EXPECT_EQ(parent->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(child->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(sibling->state, QKWIDGET_DESTROYED);
    EXPECT_EQ(gQKWidgetsForest, other);
    EXPECT_EQ(other->next, nullptr);
    EXPECT_EQ(other->previous, nullptr);
    EXPECT_NE(gReused, parent);
    EXPECT_NE(gReused, child);
    EXPECT_NE(gReused, sibling);
    // Once in each of the two updates: the destruction made the walk neither skip this widget nor
    // visit it twice.
    EXPECT_EQ(other->user[0], 2u);
}

TEST_F(QKWidgetsTest, HoverAtEqualDepthKeepsTheFirstFoundAndTakesTheFocusSilently)
{
    uint32_t owned = 0;
    // The owner callback is a lambda without captures, so it reaches the local counter through a
    // static pointer.
    static uint32_t *sOwned;
    sOwned = &owned;
    QKWidgetsSetOwner([](Widget *, ControlHandle) { (*sOwned)++; });
    Widget *first = Make(100, 100, QKWIDGET_FOCUSABLE, nullptr, StayActive);
    Widget *second = Make(120, 110, QKWIDGET_FOCUSABLE, nullptr, StayActive);  // the forest head
    Update();
    // The first widget covers (100, 100) to (180, 130) and the second (120, 110) to (200, 140);
    // this point lies in both, at equal depth.
    MovePointer(150, 120);
    Update();
    EXPECT_EQ(gQKWidgetsHover, first) << "the walk visits the later sibling first";
    EXPECT_EQ(gQKWidgetsFocus, first);
    EXPECT_TRUE(first->focusFlags & QKWIDGET_HIGHLIGHTED);
    EXPECT_EQ(owned, 0u) << "hover focuses silently";
    ASSERT_FALSE(sEvents().empty());
    EXPECT_EQ(sEvents().back(), first);
    // A deeper one wins.
    Widget *inner = Make(40, 5, QKWIDGET_FOCUSABLE, second, StayActive);
    Update();
    // The inner widget starts at (120 + 40, 110 + 5), so the point lies within all three and depth
    // alone decides.
    MovePointer(165, 122);
    sCalls().clear();
    Update();
    EXPECT_EQ(gQKWidgetsHover, inner);
    for (const Call &c : sCalls()) EXPECT_EQ(c.hovered, c.widget == inner ? 1u : 0u);
    // The edges belong to the rectangle; outside nothing is hovered.
    QKWidgetsDestroy(inner);
    MovePointer(180, 130);
    Update();
    EXPECT_EQ(gQKWidgetsHover, first) << "(180, 130) is the corner of the first";
    // One pixel further right leaves the first widget, while the second still reaches to x = 200.
    MovePointer(181, 130);
    Update();
    EXPECT_EQ(gQKWidgetsHover, second);
    MovePointer(500, 400);
    Update();
    EXPECT_EQ(gQKWidgetsHover, nullptr);
    // An explicit focus change calls the owner with player control 2.
    QKWidgetsSetPlayerControl(2, 0x1234);
    static ControlHandle sControl;
    QKWidgetsSetOwner([](Widget *, ControlHandle c) { sControl = c; });
    // The pointer last gave the focus to the second widget, so this is a real change and the owner
    // is called.
    QKWidgetsSetFocus(first);
    EXPECT_EQ(sControl, 0x1234u);
}

TEST_F(QKWidgetsTest, DownThenUpReturnsThroughTheRememberedLink)
{
    const uint32_t nav = QKWIDGET_FOCUSABLE | QKWIDGET_AUTO_LINKS | QKWIDGET_REMEMBER;
    // first above-left of second; third right above second.
    Widget *first = Make(100, 100, nav);
    Widget *second = Make(160, 150, nav);
    Widget *third = Make(160, 100, nav);
    // Going up from the second widget, the third is straight above at distance 50 and has by far
    // the better score; only a remembered link can lead back to the first.
    QKWidgetsSetFocus(first);
    EXPECT_EQ(gQKWidgetsFocus, first);
    Press(kDikDown);
    EXPECT_EQ(gQKWidgetsFocus, second);
    EXPECT_EQ(first->links[QKWIDGET_DOWN], second) << "the link found stays in the widget left";
    EXPECT_TRUE(first->focusFlags & 0x200u);
    EXPECT_EQ(second->links[QKWIDGET_UP], first);
    EXPECT_EQ(second->focusFlags & 0xf00u, 0x200u);
    EXPECT_EQ(QKInputPeekPressed(QKInputSystemControl(1)), 0u) << "the press is taken";
    Release(kDikDown);
    Tap(kDikUp);
    EXPECT_EQ(gQKWidgetsFocus, first) << "not the nearer third";

    // Without remembering the search finds the third.
    second->focusFlags &= ~uint32_t(QKWIDGET_REMEMBER);
    second->links[QKWIDGET_UP] = nullptr;
    first->links[QKWIDGET_DOWN] = nullptr;
    Tap(kDikDown);
    EXPECT_EQ(gQKWidgetsFocus, second);
    Tap(kDikUp);
    EXPECT_EQ(gQKWidgetsFocus, third);

    // A move right remembers with the right's own bit.
    Widget *east = Make(300, 100, nav);
    Tap(kDikRight);
    EXPECT_EQ(gQKWidgetsFocus, east);
    // The way back is stored in the widget arrived at, under the opposite direction.
    EXPECT_EQ(east->links[QKWIDGET_LEFT], third);
    EXPECT_EQ(east->focusFlags & 0xf00u, 0x800u);
    Tap(kDikLeft);
    EXPECT_EQ(gQKWidgetsFocus, third);

    // Equal scores: the one the walk meets first (the later sibling).
    Widget *left = Make(400, 300, nav);
    Widget *right = Make(440, 300, nav);
    Widget *from = Make(420, 250, nav);
    // From (420, 250) the two candidates lie 20 to either side and 50 below, so their scores are
    // equal by symmetry.
    QKWidgetsSetFocus(from);
    EXPECT_EQ(QKWidgetsNavScore(from, left, QKWIDGET_DOWN), QKWidgetsNavScore(from, right, QKWIDGET_DOWN));
    Tap(kDikDown);
    EXPECT_EQ(gQKWidgetsFocus, left);

    // Nothing within 40000 is no link.
    Widget *alone = Make(600, 450, nav);
    QKWidgetsSetFocus(alone);
    Press(kDikDown);
    EXPECT_EQ(gQKWidgetsFocus, alone);
    // Everything else lies above this widget, and a target behind the direction scores far beyond
    // the limit.
    EXPECT_EQ(alone->links[QKWIDGET_DOWN], nullptr);
    EXPECT_NE(QKInputPeekPressed(QKInputSystemControl(1)), 0u) << "no move: the press stays";
    Release(kDikDown);
}

TEST_F(QKWidgetsTest, AcceptAndClickActivate)
{
    Widget *w = Make(100, 100, QKWIDGET_FOCUSABLE, nullptr, StayActive);
    w->activate = Activate;
    Widget *plain = Make(300, 100, QKWIDGET_FOCUSABLE, nullptr, StayActive);
    // Runs the handlers once, so both widgets are active before any key is pressed.
    Update();
    QKWidgetsSetFocus(w);
    Press(kDikReturn);
    ASSERT_EQ(sActivations().size(), 1u);
    EXPECT_EQ(QKInputPeekPressed(gQKCtlAction32), 0u);
    Release(kDikReturn);
    QKWidgetsSetFocus(plain);
    Press(kDikReturn);
    EXPECT_EQ(sActivations().size(), 1u);
    EXPECT_NE(QKInputPeekPressed(gQKCtlAction32), 0u) << "without a callback the press stays";
    // The press that no callback took is still there to be claimed, and claiming it uses it up:
    // the second call returns 0.
    EXPECT_EQ(QKWidgetsTakeAccept(), 1u);
    EXPECT_EQ(QKWidgetsTakeAccept(), 0u);
    Release(kDikReturn);

    // A closing focus takes no accept.
    QKWidgetsSetFocus(w);
    Widget *closing = w;
    // Without a handler the closing widget finishes during the update in Press, and a finished one
    // is destroyed by the next update.
    closing->handler = nullptr;
    QKWidgetsClose(closing);
    Press(kDikReturn);
    EXPECT_EQ(sActivations().size(), 1u);
    Release(kDikReturn);
    // The frames go on: the press nothing took is gone.
    gQKFrameCount++;
    // Only polls, no widget update, which would destroy the finished widget before its state and
    // handler are put back by hand below.
    for (int i = 0; i < 3; i++) Poll();
    closing->state = QKWIDGET_ACTIVE;
    closing->handler = StayActive;

    // Click: the first button newly pressed over the hover widget.
    MovePointer(110, 110);
    // The hover widget has to be known before the button goes down, as the click goes to it.
    Update();
    ASSERT_EQ(gQKWidgetsHover, w);
    DInputScriptSetButton(mouse, 0, true);
    sCalls().clear();
    Update();
    EXPECT_EQ(sActivations().size(), 2u);
    for (const Call &c : sCalls())
        if (c.widget == w) {
            EXPECT_EQ(c.held, 1u);
            EXPECT_EQ(c.presses, 1u);
            EXPECT_EQ(c.hovered, 1u);
        }
    // Held on: a drag; the pointer leaves the widget.
    MovePointer(400, 300);
    sCalls().clear();
    Update();
    EXPECT_EQ(sActivations().size(), 2u);
    for (const Call &c : sCalls()) {
        // The widget pressed stays held for as long as the button is down, wherever the pointer
        // is; the press itself was counted in one update only.
        EXPECT_EQ(c.held, c.widget == w ? 1u : 0u);
        EXPECT_EQ(c.hovered, 0u);
        EXPECT_EQ(c.presses, 0u);
    }
    // With this flag the held widget also counts as hovered during the drag, though the pointer is
    // at (400, 300), far outside it.
    w->flags |= QKWIDGET_DRAG_HOVER;
    sCalls().clear();
    Update();
    for (const Call &c : sCalls()) EXPECT_EQ(c.hovered, c.widget == w ? 1u : 0u);
    DInputScriptSetButton(mouse, 0, false);
    // This update sees the button up and ends the drag, so the next press is a new one.
    Update();
    // A widget that takes no clicks.
    w->flags |= QKWIDGET_NO_CLICK;
    MovePointer(110, 112);
    // Puts the pointer back over the widget first, so that the flag alone keeps the click from
    // activating it.
    Update();
    DInputScriptSetButton(mouse, 0, true);
    Update();
    EXPECT_EQ(sActivations().size(), 2u);
    DInputScriptSetButton(mouse, 0, false);
}

TEST_F(QKWidgetsTest, HighlightEventAndDestroyingTheFocus)
{
    Widget *parent = Make(100, 100, QKWIDGET_FOCUSABLE | QKWIDGET_HIGHLIGHT_CHILD);
    Widget *child = Make(0, 0, QKWIDGET_HIGHLIGHT_PARENT, parent);
    QKWidgetsSetFocus(child);  // not focusable: its parent takes the focus
    EXPECT_EQ(gQKWidgetsFocus, parent);
    ASSERT_EQ(sEvents().size(), 1u);
    EXPECT_EQ(sEvents()[0], parent);
    // The focus went to the parent, yet both are highlighted: the two flags given above tie parent
    // and child together.
    EXPECT_TRUE(child->focusFlags & QKWIDGET_HIGHLIGHTED);
    EXPECT_TRUE(parent->focusFlags & QKWIDGET_HIGHLIGHTED);
    QKWidgetsSetFocus(parent);
    EXPECT_EQ(sEvents().size(), 1u) << "no change, no event";

    // Outside the forest: ignored.
    Widget *loose = QKWidgetsAlloc();
    // Made focusable and active by hand, so that being outside the forest is the only reason left
    // to refuse it.
    loose->focusFlags = QKWIDGET_FOCUSABLE;
    loose->state = QKWIDGET_ACTIVE;
    QKWidgetsSetFocus(loose);
    EXPECT_EQ(gQKWidgetsFocus, parent);

    Widget *other = Make(300, 300, QKWIDGET_FOCUSABLE);
    // A link set by hand from a widget that survives; destroying the parent has to clear it, or
    // navigation would follow it to a record that may be in use again.
    other->links[QKWIDGET_UP] = parent;
    QKWidgetsDestroy(parent);
    EXPECT_EQ(other->links[QKWIDGET_UP], nullptr) << "no link names a record back in the pool";
    EXPECT_EQ(gQKWidgetsFocus, nullptr);
    ASSERT_EQ(sEvents().size(), 2u);
    EXPECT_EQ(sEvents()[1], nullptr);
    EXPECT_EQ(parent->focusFlags & 0x42u, 0u);
    EXPECT_EQ(gQKWidgetsForest, other);
    // Type numbers are handed out in sequence, so a probe registered now is one above the last
    // type before it. Registering another type after the widget class would break this check.
    EXPECT_EQ(gQKWidgetsHighlightEvent, QKEventRegisterType(0, "probe") - 1) << "registered at class init";
}

TEST_F(QKWidgetsTest, PointerFadesAfterFiveSecondsIdle)
{
    MovePointer(10, 10);
    Update();
    EXPECT_EQ(QKWidgetsPointerAlpha(), 255u);
    struct Step {
        uint32_t ms;      // advanced in one update
        uint32_t alpha;   // at idle = the sum so far
    };
    // The alpha is 255 less one for each full 20 ms beyond 5000 ms idle. After the third step the
    // idle time is 7550 ms: 2550 / 20 is 127 in whole numbers, and 255 - 127 = 128. At 10090 ms 1
    // is left, and from 10100 ms on the result stays 0.
    const Step steps[] = {{5000, 255}, {20, 254}, {2530, 128}, {2540, 1}, {20, 0}, {1000, 0}};
    for (const Step &s : steps) {
        Update(s.ms);
        EXPECT_EQ(QKWidgetsPointerAlpha(), s.alpha) << s.ms;
    }
    // A move of a single pixel is enough to start the idle time again from zero.
    MovePointer(11, 10);
    Update();
    EXPECT_EQ(QKWidgetsPointerAlpha(), 255u);
    // Hides the pointer at once; the next update works the alpha out anew from the idle time,
    // 10040 ms by then: 255 - 5040 / 20 = 3. Another 60 ms bring it to 0.
    QKWidgetsShowPointer(1);
    EXPECT_EQ(QKWidgetsPointerAlpha(), 0u);
    Update();
    EXPECT_EQ(QKWidgetsPointerAlpha(), 3u) << "10 s and 40 ms idle";
    Update(60);
    EXPECT_EQ(QKWidgetsPointerAlpha(), 0u);
    QKWidgetsShowPointer(0);
    EXPECT_EQ(QKWidgetsPointerAlpha(), 255u);
}

// Keeps the index of the render list it was handed, as the distance from the start of
// gRenderLists, and the hovered argument.
void RecordList(Widget *w, uint32_t hovered, float, RenderList *list)
{
    w->user[1] = uint32_t(list - gRenderLists);
    w->user[2] = hovered;
}

TEST_F(QKWidgetsTest, DrawingByDepthOnTheLastListAtMost)
{
    std::vector<Widget *> chain;
    Widget *parent = nullptr;
    // Eleven widgets nested in one another at the same position, so the pointer is over all of
    // them and the deepest takes the hover. The flag makes each ancestor count as hovered too.
    for (int depth = 0; depth < 11; depth++) {
        parent = Make(0, 0, 0, parent);
        parent->draw = RecordList;
        parent->flags |= QKWIDGET_HOVER_BELOW;
        chain.push_back(parent);
    }
    MovePointer(5, 5);
    Update();
    ASSERT_EQ(gQKWidgetsHover, chain.back());
    QKWidgetsDraw(object, object->due);
    for (int depth = 0; depth < 11; depth++) {
        // The list is 12 plus the depth, held at 20: depth 8 is the first to reach it, and depths
        // 9 and 10 share it.
        EXPECT_EQ(chain[size_t(depth)]->user[1], uint32_t(std::min(12 + depth, 20))) << depth;
        EXPECT_EQ(chain[size_t(depth)]->user[2], 1u) << "hovered below";
    }
    chain[3]->flags &= ~uint32_t(QKWIDGET_HOVER_BELOW);
    // A mark that a draw would overwrite with 0 or 1; still finding 7 afterwards shows that
    // neither the draw nor the update drew while suspended.
    chain[3]->user[2] = 7;
    gQKWidgetsSuspend = 1;
    QKWidgetsDraw(object, object->due);
    Update();
    gQKWidgetsSuspend = 0;
    EXPECT_EQ(chain[3]->user[2], 7u) << "suspended: nothing drawn";
    QKWidgetsDraw(object, object->due);
    // Drawing again writes 0: without the flag this ancestor is no longer told of a hover below
    // it.
    EXPECT_EQ(chain[3]->user[2], 0u);
}

}  // namespace
