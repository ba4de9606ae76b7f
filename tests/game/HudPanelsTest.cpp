// Panel placement against worked positions, the layout rules (re-applying,
// -1, pairing, the ten-panel room), the overlay anchors and the replay
// highlight.
#include "tests/game/HudFixture.h"

#include "engine/QKSysWindow.h"

#include <cstring>

namespace {

// A copied snapshot of one panel's id and position. The brace lists in the tables below rely on
// the member order id, x, y.
struct Placed {
    uint32_t id;
    int32_t x, y;
};

class HudPanels : public HudFixture {
protected:
    // Applies the layout to the view's own panel set, then copies out the first count entries, so
    // the result keeps placement order and outlives the next layout change. The view's rectangle,
    // its target car and the layout 0 tables must be set before the call, because positions are
    // worked out while the layout is applied.
    std::vector<Placed> Apply(int32_t view, int32_t layout)
    {
        HudPanelSet *set = ViewHudPanels(ViewGet(view));
        HudPanelsApplyLayout(set, layout);
        std::vector<Placed> out;
        for (uint32_t i = 0; i < set->count; i++) out.push_back({set->panels[i].id, set->panels[i].x, set->panels[i].y});
        return out;
    }
    // Rewrites one slot of layout 0, in the global tables. The whole row is zeroed first so that a
    // shorter list leaves no ids of a longer one behind. There is no bounds check: ids must fit
    // the row.
    void SetEditable(uint32_t slot, std::vector<uint32_t> ids)
    {
        std::memset(gHudEditableIds[slot], 0, sizeof gHudEditableIds[slot]);
        for (size_t i = 0; i < ids.size(); i++) gHudEditableIds[slot][i] = ids[i];
        gHudLayouts[0].slots[slot].count = uint32_t(ids.size());
    }
    void TearDown() override
    {
        HudFixture::TearDown();
        // The layout 0 tables are global and would carry over into the next test, so every slot is
        // emptied.
        for (uint32_t s = 0; s < HUD_SLOTS; s++) SetEditable(s, {});
    }
};

// Compares in placement order, not as a set. The size assertion leaves only this helper, which
// protects the indexing below; the calling test goes on.
void ExpectPlaced(const std::vector<Placed> &got, const std::vector<Placed> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
    }
}

TEST_F(HudPanels, LayoutsInAFullViewAndInSplitHalves)
{
    struct Case {
        int32_t x, y, w, h, layout;
        std::vector<Placed> want;
    };
    // Worked from the margins: panel 24 stands at x 550 in a full view, and 640 - 20 - 550 leaves
    // it 70 wide. In the left half its right margin is 12, so it moves to 320 - 12 - 70 = 238.
    const Case cases[] = {
        {0, 0, 640, 480, 1, {{11, 20, 20}, {14, 20, 375}, {24, 550, 330}, {13, 493, 374}}},
        {0, 0, 640, 480, 2, {{11, 20, 20}, {14, 20, 375}, {24, 550, 330}, {13, 493, 374}}},
        {0, 0, 640, 480, 3, {{11, 20, 20}, {14, 20, 375}, {24, 550, 362}, {20, 504, 406}}},
        {0, 0, 640, 480, 4, {{10, 556, 20}, {23, 20, 396}}},
        {0, 0, 640, 480, 5, {{11, 20, 20}}},
        {0, 0, 640, 480, 6, {}},
        // The top half: its bottom edge is 240 px from the screen's, so 12.
        {0, 0, 640, 240, 3, {{11, 20, 20}, {14, 20, 143}, {24, 550, 130}, {20, 504, 174}}},
        {0, 240, 640, 240, 3, {{11, 20, 252}, {14, 20, 375}, {24, 550, 362}, {20, 504, 406}}},
        // Side by side: the inner edges get 12.
        {0, 0, 320, 480, 2, {{11, 20, 20}, {14, 20, 375}, {24, 238, 330}, {13, 181, 374}}},
        {320, 0, 320, 480, 2, {{11, 332, 20}, {14, 332, 375}, {24, 550, 330}, {13, 493, 374}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " in " << c.x << "," << c.y << " " << c.w << "x"
                                        << c.h);
        // Neighbouring cases share a layout number, and applying the number already in force does
        // nothing. Without the reset the second of them would keep the first one's positions.
        ViewStubReset();
        ViewSetRect(ViewGet(0), c.x, c.y, c.w, c.h);
        ExpectPlaced(Apply(0, c.layout), c.want);
    }
}

TEST_F(HudPanels, MarginsFollowTheDistanceFromTheScreenEdge)
{
    // Pairs of view left edge and expected panel x. Up to 20 px from the screen edge the margin is
    // 20, beyond that it is 12: an edge at 20 gives 40, one at 21 gives 33.
    const int32_t lefts[][2] = {{0, 20}, {10, 30}, {20, 40}, {21, 33}, {40, 52}};
    for (const auto &l : lefts) {
        SCOPED_TRACE(l[0]);
        ViewStubReset();
        // The width shrinks with the left edge so that the right edge stays at 640 and only the
        // left margin varies.
        ViewSetRect(ViewGet(0), l[0], 0, 640 - l[0], 480);
        std::vector<Placed> got = Apply(0, 5);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].x, l[1]);
        EXPECT_EQ(ViewHudPanels(ViewGet(0))->margin[0], l[1] - l[0]);
    }
}

TEST_F(HudPanels, AnEnlargedFourTakesTheThreeAsItsInset)
{
    SetEditable(0, {4, 3});
    // Slot 4 keeps this one panel for the rest of the test. Its y shows how tall the row of slot 0
    // above it turned out.
    SetEditable(4, {16});
    // 4 grows by 70 x 64; 3 sits at 4's corner + (70, 64) and adds nothing;
    // the column under row 0 starts below 138 + 64.
    ExpectPlaced(Apply(0, 0), {{4, 20, 20}, {3, 90, 84}, {16, 20, 222}});
    SetEditable(0, {4});
    // With no 3 following, the 4 keeps its plain size, so the column starts at 20 + 138 = 158.
    ExpectPlaced(Apply(0, 0), {{4, 20, 20}, {16, 20, 158}});
    // A 3 without the 4 before it, and a 4 followed by something else.
    SetEditable(0, {3, 4, 2});
    // Pairing needs the 3 directly after the 4. Here all three stand side by side, 138 apart: 20,
    // 158, 296.
    ExpectPlaced(Apply(0, 0), {{3, 20, 20}, {4, 158, 20}, {2, 296, 20}, {16, 20, 158}});
    // Unknown ids are skipped.
    SetEditable(0, {99, 2});
    // The skipped 99 takes no room either: the 2 lands at the row's start.
    ExpectPlaced(Apply(0, 0), {{2, 20, 20}, {16, 20, 158}});
}

TEST_F(HudPanels, ReapplyingOnlyReplacesLayoutZero)
{
    ViewSetTargetCar(ViewGet(0), kCar);
    Apply(0, 2);
    EXPECT_EQ(HudOverlayLayoutCount(), 1u);
    // The same number again is a no-op, so the overlay's layout count stays at 1.
    Apply(0, 2);
    EXPECT_EQ(HudOverlayLayoutCount(), 1u);
    EXPECT_EQ(HudPanelsGetLayout(ViewHudPanels(ViewGet(0))), 2);
    // Reapply destroys and creates again, at the present rectangle.
    ViewSetRect(ViewGet(0), 0, 240, 640, 240);
    HudPanelsReapply(ViewHudPanels(ViewGet(0)));
    EXPECT_EQ(HudOverlayLayoutCount(), 2u);
    // The view now starts 240 px below the screen's top, so its top margin is 12 and the panel
    // lands at 252.
    EXPECT_EQ(ViewHudPanels(ViewGet(0))->panels[0].y, 252);
    SetEditable(0, {11});
    // Layout 0 can change its contents under the same number, so it is placed anew on each call:
    // two calls take the count from 2 to 4.
    Apply(0, 0);
    Apply(0, 0);
    EXPECT_EQ(HudOverlayLayoutCount(), 4u);
}

TEST_F(HudPanels, MinusOneDestroysEveryPanel)
{
    SetEditable(1, {19});
    SetEditable(3, {17, 2});
    ASSERT_EQ(Apply(0, 0).size(), 3u);
    // One of these three placements raises the live count to 1; layout -1 has to bring it back to
    // 0.
    EXPECT_EQ(ViewStubLiveCount(), 1u);
    EXPECT_TRUE(Apply(0, -1).empty());
    EXPECT_EQ(ViewStubLiveCount(), 0u);
    EXPECT_EQ(HudPanelsGetLayout(ViewHudPanels(ViewGet(0))), -1);
    // Nothing placed: nothing drawn.
    HudPanelsDraw(ViewHudPanels(ViewGet(0)), 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(HudPanels, PlacementStopsAtTheRoomOfTen)
{
    SetEditable(0, {2, 2, 2, 2, 2, 2});
    SetEditable(4, {2, 2, 2, 2, 2, 2});
    std::vector<Placed> got = Apply(0, 0);
    // Slot 0 uses six places, so got[6] is the first panel of slot 4 and its last two ids find no
    // room. Positions are not held inside the view: got[9] stands at y 572 in a 480 px view.
    ASSERT_EQ(got.size(), 10u);
    // The four of slot 4 that fitted still got their slot's origin.
    EXPECT_EQ(got[6].x, 20);
    EXPECT_EQ(got[6].y, 20 + 138);
    EXPECT_EQ(got[9].y, 20 + 138 + 3 * 138);
}

TEST_F(HudPanels, TheOverlayAnchorTakesCarIndicesZeroToThree)
{
    struct Case {
        int8_t index;
        int32_t record, stored;
    };
    // Indices 0 to 3 select the record of the same number. Anything else falls back to record 0
    // with car -1, so a reader can tell it from car 0.
    for (const Case c : {Case{2, 2, 2}, Case{0, 0, 0}, Case{3, 3, 3}, Case{-1, 0, -1}, Case{4, 0, -1}}) {
        SCOPED_TRACE(int(c.index));
        // 99 is neither a car index nor -1, so a record that still holds it was not written.
        for (HudOverlayAnchor &a : gHudOverlayAnchors) a = {0, 0, 99};
        // The index has to be in place before the layout is applied, since that is when the anchor
        // is recorded.
        car->index = c.index;
        ViewStubReset();
        ViewSetRect(ViewGet(0), 0, 240, 640, 240);
        ViewSetTargetCar(ViewGet(0), kCar);
        Apply(0, 5);
        EXPECT_EQ(gHudOverlayAnchors[c.record].x, 20);
        EXPECT_EQ(gHudOverlayAnchors[c.record].y, 252);
        EXPECT_EQ(gHudOverlayAnchors[c.record].car, c.stored);
        for (int32_t r = 0; r < 4; r++)
            if (r != c.record) {
                EXPECT_EQ(gHudOverlayAnchors[r].car, 99);
            }
    }
    // No target car at all: record 0 with -1.
    ViewStubReset();
    Apply(0, 5);
    EXPECT_EQ(gHudOverlayAnchors[0].car, -1);
}

TEST_F(HudPanels, NothingIsDrawnWithoutAViewedCarOrWithTheHudOff)
{
    Apply(0, 2);
    HudPanelSet *set = ViewHudPanels(ViewGet(0));
    HudPanelsDraw(set, 0);
    // Shows that this layout does draw with everything on, so the empty results below come from
    // the switches.
    EXPECT_FALSE(Calls().empty());
    for (int off = 0; off < 4; off++) {
        SCOPED_TRACE(off);
        Calls().clear();
        // Each round sets all four conditions again, so exactly one blocks drawing at a time: in
        // round 2 only the open menu does.
        gGameOptionsHud = off != 0;
        gHideHud = off == 1;
        gInRaceMenuOpen = off == 2;
        gViewedDriver = off == 3 ? -1 : kSlot;
        HudPanelsDraw(set, 0);
        EXPECT_TRUE(Calls().empty());
    }
}

TEST_F(HudPanels, TheReplayHighlightLastsOneWindowOf25Ms)
{
    ViewStubReset();
    Apply(0, 4);
    HudPanelSet *set = ViewHudPanels(ViewGet(0));
    gHudReplayCollapsed = 0;
    auto highlightedFrames = [&] {
        size_t n = 0;
        // The lit frame is recognised by its source corner (0, 27) in the sprite sheet.
        for (const HudDrawCall &c : Of(HudDrawCall::SPRITE)) n += c.u == 0 && c.v == 27 ? 1 : 0;
        return n;
    };
    // Draws one frame at the given time. Earlier calls are cleared first, so the count covers this
    // frame alone and Calls() still holds its pieces afterwards.
    auto frame = [&](uint32_t now) {
        Calls().clear();
        gSystemWorld.clock.current = now;
        HudPanelsDraw(set, now);
        return highlightedFrames();
    };
    gSystemWorld.clock.time = 1000;
    gHudReplayCommand = 3;
    EXPECT_EQ(frame(1000), 1u);
    // Button 3: its icon one pixel in, its lit frame at offset - 3.
    bool framed = false;
    // Panel 23 of layout 4 stands at (20, 396), so the frame is expected at (73, 401). This must
    // run before the next frame() clears the calls.
    for (const HudDrawCall &c : Of(HudDrawCall::SPRITE))
        if (c.v == 27) framed = c.x == 20 + 56 - 3 && c.y == 396 + 8 - 3;
    EXPECT_TRUE(framed);
    // The window includes its last millisecond: 1000 + 25 is still lit, 1026 is not.
    EXPECT_EQ(frame(1025), 1u);
    EXPECT_EQ(frame(1026), 0u);
    EXPECT_EQ(frame(1030), 0u);
    // Collapsed: one piece and no command left.
    gHudReplayCommand = 5;
    gHudReplayCollapsed = 1;
    frame(1040);
    EXPECT_EQ(Calls().size(), 1u);
    // Drawing the collapsed panel also drops the pending command, so it cannot light a button when
    // the panel opens again.
    EXPECT_EQ(gHudReplayCommand, 0u);
    gHudReplayCollapsed = 0;
    gSystemWorld.clock = {};
}

}  // namespace
