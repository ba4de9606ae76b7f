// The option arrows on the pages' own items (the AI-car count, the livery
// designs allowed by the rewards, the difficulty's custom value) and the
// previews' life and ticker.
#include "game/frontend/OptionArrows.h"

#include "game/frontend/Rewards.h"
#include "tests/game/NameEntryFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests call the arrows' activation directly, without input or a tick, so a changed value can
// be read right after the call. The preview tests go further and pass a bare widget to the update
// functions, setting the menu clock by hand.
class OptionArrowsTest : public NameEntryFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        StartMenus(true, false);
    }
    // The page open with the item focused; its arrows.
    void Focus(int32_t page, int32_t item)
    {
        Open(page);
        ASSERT_EQ(gMenuPageId, page);
        // The arrows are not told which item to change; they act on the focused one, so the focus
        // must be set before Left() or Right().
        QKWidgetsSetFocus(gMenuPages[page].items[item].widget);
        ASSERT_NE(FrontEndExtra(0), nullptr);
        ASSERT_NE(FrontEndExtra(1), nullptr);
    }
    static void Left() { FrontEndArrowActivate(FrontEndExtra(0)); }
    static void Right() { FrontEndArrowActivate(FrontEndExtra(1)); }
};

TEST_F(OptionArrowsTest, TheAICarCountCyclesWithoutZero)
{
    Focus(2, 5);
    MenuItem &cars = gMenuPages[2].items[5];
    // The caption pins down that item 5 is the car count, should the page's items be reordered.
    ASSERT_EQ(cars.caption, 50u);
    const int32_t max = cars.maximum;
    cars.value = 1;
    Left();
    EXPECT_EQ(cars.value, max);
    Left();
    EXPECT_EQ(cars.value, max - 1);
    cars.value = max;
    Right();
    EXPECT_EQ(cars.value, 1);
    // Each three presses are one left and two right. From 1 the first three give the maximum, 1
    // and 2, so the wrap is crossed both ways.
    for (int32_t i = 0; i < 2 * max + 3; i++) {
        i % 3 ? Right() : Left();
        EXPECT_GE(cars.value, 1);
        EXPECT_LE(cars.value, max);
    }
    EXPECT_EQ(gProfileChanged, 1u);
}

TEST_F(OptionArrowsTest, DesignsNotAllowedForTheRowAreSkipped)
{
    Focus(31, 3);
    MenuItem &design = gMenuPages[31].items[3], &row = gMenuPages[31].items[2];
    ASSERT_EQ(design.caption, 89u);
    ASSERT_EQ(design.maximum, 7);
    // From 5 to the right with 0, 3 and 5 allowed, designs 6 and 7 are passed over and the value
    // wraps to 0. With only 4 allowed, the search comes round to 4 again.
    const struct {
        std::vector<int32_t> allowed;   // of row 0
        int32_t start;
        bool right;
        int32_t result;
    } cases[] = {
        {{0, 3, 5}, 0, true, 3},  {{0, 3, 5}, 3, true, 5}, {{0, 3, 5}, 5, true, 0}, {{0, 3, 5}, 0, false, 5},
        {{0, 3, 5}, 5, false, 3}, {{4}, 4, true, 4},       {{4}, 4, false, 4},      {{7}, 0, false, 7},
        {{}, 2, true, 2},         {{}, 2, false, 2},       // none allowed: the value stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.right ? " right" : " left"));
        // All sixteen flags are cleared first, so a design allowed by the previous case cannot
        // stop the search.
        for (int32_t i = 0; i < 16; i++) gRewardFlags[i] = 0;
        for (int32_t d : c.allowed) gRewardFlags[d] = 1;
        row.value = 0;
        design.value = c.start;
        c.right ? Right() : Left();
        EXPECT_EQ(design.value, c.result);
    }
    // Each row remembers its design; changing the row takes the other's.
    for (int32_t i = 0; i < 16; i++) gRewardFlags[i] = 1;
    // With every design allowed nothing is skipped, and one press moves exactly one step.
    row.value = 0, design.value = 1;
    Right();   // 2, remembered for row 0
    row.value = 1, design.value = 5;
    Right();   // 6, remembered for row 1
    // With the focus on the row, the same arrows now change the row, and the design follows to the
    // one remembered: 2 for row 0, 6 for row 1.
    QKWidgetsSetFocus(row.widget);
    row.value = 1;
    Left();    // row 0
    EXPECT_EQ(row.value, 0);
    EXPECT_EQ(design.value, 2);
    Right();   // row 1
    EXPECT_EQ(design.value, 6);
    RewardsReset();
}

TEST_F(OptionArrowsTest, TheDifficultyBecomesAChoiceOnItsCustomValue)
{
    Focus(2, 6);
    MenuItem &difficulty = gMenuPages[2].items[6];
    // The value 2 is one step below the custom value 3. Arriving there changes the item's type and
    // the help text, and stepping back makes it an option again.
    difficulty.value = 2;
    Right();
    EXPECT_EQ(difficulty.value, 3);
    EXPECT_EQ(difficulty.type, uint32_t(MIT_CHOICE));
    EXPECT_EQ(gFrontEndHelpText, 55u);
    Left();
    EXPECT_EQ(difficulty.type, uint32_t(MIT_OPTION));
}

TEST_F(OptionArrowsTest, APreviewNeverShownClosesWithoutAFade)
{
    // A zeroed widget has nothing in its closing word, which marks a preview that was never shown,
    // so the first update finishes it.
    Widget w = {};
    w.state = QKWIDGET_CLOSING;
    EXPECT_EQ(FrontEndDriverPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_FINISHED));
    w = {};
    w.state = QKWIDGET_CLOSING;
    EXPECT_EQ(FrontEndTrackPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_FINISHED));

    // Shown once: it fades out over 250 ms.
    w = {};
    w.state = QKWIDGET_CLOSING;
    w.user[ITEM_WORD_CLOSING] = 2;
    // The widget holds no start time, so the 250 ms count from this first closing update: half
    // faded at 10125, still closing at 10249 and finished at 10250.
    gSystemWorld.clock.time = 10000;
    EXPECT_EQ(FrontEndDriverPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_CLOSING));
    gSystemWorld.clock.time = 10249;
    EXPECT_EQ(FrontEndDriverPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_CLOSING));
    EXPECT_NEAR(FrontEndPreviewFade(&w, 10125), 0.5f, 0.01f);
    gSystemWorld.clock.time = 10250;
    EXPECT_EQ(FrontEndDriverPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_FINISHED));
}

TEST_F(OptionArrowsTest, APreviewOpensAfterASecondAndFadesInFrom750ms)
{
    Widget w = {};
    // The fade runs from 750 to 1000 ms after this time, so 20875 is 125 of 250 ms, or 0.5. The
    // preview turns active as the fade completes.
    w.user[ITEM_WORD_APPEAR] = 20000;
    EXPECT_EQ(FrontEndPreviewFade(&w, 20749), 0.0f);
    EXPECT_NEAR(FrontEndPreviewFade(&w, 20875), 0.5f, 0.01f);
    EXPECT_EQ(FrontEndPreviewFade(&w, 21000), 1.0f);
    gSystemWorld.clock.time = 20999;
    EXPECT_EQ(FrontEndTrackPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_OPENING));
    gSystemWorld.clock.time = 21000;
    EXPECT_EQ(FrontEndTrackPreviewUpdate(&w, 0, 0, 0), uint32_t(QKWIDGET_ACTIVE));
}

TEST_F(OptionArrowsTest, TheTickerSkipsNAAndStaysWithinItsSize)
{
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    // A null entry ends a group: the first is entries 0 to 3, the second 4 and 5, the third 6 to
    // 9. A group's lines are joined with a space.
    const char *lines[] = {"Born:", "N/A", "Here", nullptr, "N/A", nullptr, a.c_str(), b.c_str(), c.c_str(), nullptr};
    gPreviewLineCount = 10;
    for (uint32_t i = 0; i < 10; i++) gPreviewLines[i] = lines[i];
    gPreviewLine = 0;
    FrontEndPreviewNextGroup();
    EXPECT_STREQ(gPreviewTicker, "Born: Here");
    EXPECT_EQ(gPreviewLine, 4u);
    FrontEndPreviewNextGroup();
    // A group holding nothing but "N/A" gives an empty ticker, yet the position still moves on to
    // the next group.
    EXPECT_STREQ(gPreviewTicker, "");
    FrontEndPreviewNextGroup();
    // Three lines of 100 and two spaces would make 302 characters; the text is cut at 255.
    EXPECT_EQ(std::strlen(gPreviewTicker), 255u);
    EXPECT_EQ(gPreviewLine, 0u);   // wrapped to the first group
    // gPreviewLines still points into strings that end with this test, so the count is cleared to
    // keep them from being read.
    gPreviewLineCount = 0;
}

} // namespace
