// The menu item widgets on scripted input and a fake menu clock: the
// staggered opening, the fade, clicks, focus movement, the arrows of the
// focused option, page 27's new-profile link, closing, and the detail
// setting kept across runs.
#include "game/frontend/FrontEnd.h"

#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEvent.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/ShellStubs.h"
#include "tests/engine/QKInputFixture.h"
#include "tests/game/MenuWidgetWorld.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <cstdlib>
#include <filesystem>

namespace {

const uint8_t kDikUp = 0xc8, kDikDown = 0xd0, kDikLeft = 0xcb, kDikRight = 0xcd;
// Times in these tests are milliseconds after the page is built at this clock value. At adds it
// itself, but FrontEndItemLook takes the absolute clock, so its callers add it.
const uint32_t kStart = 50000;

// Answer of the free-space hook, which tests change while a page is open. A negative value means
// too little room, and 0 already counts as enough.
int32_t sFreeKB = 1000;
int32_t FreeKB() { return sFreeKB; }

class FrontEndItemsTest : public QKInputFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        keyboard = DInputScriptAdd(DINPUT_SCRIPT_KEYBOARD, "Keys");
        mouse = DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
        Start();
        menu.Start();
        MenuPagesReset();
        FrontEndStandInClear();
        gMenuAppearDelay = 0;
        gSystemWorld.clock.time = kStart;
        sFreeKB = 1000;
        gFrontEndFreeDiskKB = FreeKB;
        // Parks the pointer in the far corner of the 800 x 600 screen. The items span x 36 to 306,
        // so no hover disturbs the tests that steer by keys.
        gQKMouseX = 799, gQKMouseY = 599;
    }
    void TearDown() override
    {
        // The page tables, clock, pointer and disk hook are globals that outlive the fixture, so
        // each is put back for the tests that follow.
        menu.Stop();
        gQKMouseX = gQKMouseY = 0;
        MenuPagesReset();
        gFrontEndFreeDiskKB = PlayerFreeDiskKB;
        gMenuAppearDelay = 0;
        gSystemWorld.clock.time = 0;
        QKInputFixture::TearDown();
    }

    // Shows a page: its items built with the focus on one of them.
    void Show(uint32_t page, int32_t focus = 0)
    {
        // FrontEndBuildItems is given only the focus, so the page has to be in these globals
        // before it is called.
        gCurrentMenuPage = &gMenuPages[page];
        gMenuPageId = int32_t(page);
        FrontEndBuildItems(focus);
    }
    // The menu clock at ms after the build, then one widget update.
    void At(uint32_t ms)
    {
        // The clock is set rather than advanced, so a test names points in time and should pass
        // them in rising order. It must be set before the tick, which judges opening and closing
        // by it.
        gSystemWorld.clock.time = kStart + ms;
        Poll(40);
        menu.Tick();
    }
    void Tap(uint8_t dik, uint32_t ms)
    {
        // The key is down for one full widget update. The release is polled without a tick, so the
        // next Tap counts as a new press.
        DInputScriptSetKey(keyboard, dik, true);
        At(ms);
        DInputScriptSetKey(keyboard, dik, false);
        Poll();
    }
    static Widget *W(uint32_t page, uint32_t item) { return gMenuPages[page].items[item].widget; }

    int32_t keyboard = -1, mouse = -1;
    MenuWidgetWorld menu;
};

TEST_F(FrontEndItemsTest, ItemsOpenOneHundredMillisecondsApartAfterThePageDelay)
{
    gMenuAppearDelay = 30;
    Show(2);   // seven items
    ASSERT_NE(W(2, 6), nullptr);
    EXPECT_EQ(W(2, 0)->x, 36);
    EXPECT_EQ(W(2, 6)->y, 90 + 27 + 19 * 6);
    EXPECT_EQ(W(2, 6)->width, 270);
    EXPECT_EQ(W(2, 6)->height, 16);
    // Item i turns active 100 * (i + 1) ms plus the delay after the build: item 5 at 630 and item
    // 6 at 730. At 729 only the last one is still opening.
    At(100 * 7 + 30 - 1);
    EXPECT_EQ(W(2, 6)->state, uint32_t(QKWIDGET_OPENING));
    EXPECT_EQ(W(2, 5)->state, uint32_t(QKWIDGET_ACTIVE));
    At(100 * 7 + 30);
    EXPECT_EQ(W(2, 6)->state, uint32_t(QKWIDGET_ACTIVE));
}

TEST_F(FrontEndItemsTest, BarGrowsThenTextFadesInOverOneHundredMillisecondsEach)
{
    Show(2);
    const Widget *w = W(2, 2);   // opens at 300 ms
    // From 300 ms the bar grows to 238 pixels over 100 ms, so 350 gives 119. Then alpha climbs to
    // 255 over the next 100 ms, and 450 gives 127.5, cut to 127.
    const struct {
        uint32_t ms;
        float bar;
        uint32_t alpha;
        uint32_t drawn;
    } cases[] = {
        {299, 0.0f, 0, 0},         {300, 0.0f, 0, 1},         {350, 119.0f, 0, 1},       {400, 238.0f, 0, 1},
        {450, 238.0f, 127, 1},     {500, 238.0f, 255, 1},     {700, 238.0f, 255, 1},
    };
    for (const auto &c : cases) {
        float bar = -1.0f;
        uint32_t alpha = 999;
        EXPECT_EQ(FrontEndItemLook(w, kStart + c.ms, &bar, &alpha), c.drawn) << c.ms;
        // Before the item opens only the return value counts; the zeros in that row are not
        // compared.
        if (!c.drawn) continue;
        EXPECT_FLOAT_EQ(bar, c.bar) << c.ms;
        EXPECT_EQ(alpha, c.alpha) << c.ms;
    }
}

TEST_F(FrontEndItemsTest, AClickWhileAppearingDoesNothing)
{
    Show(70);
    // Pointer over item 0 (y 117 to 133) while it is still opening.
    gQKMouseX = 100, gQKMouseY = 120;
    // Item 0 turns active at 100 ms, so the press seen at 80 and the release seen at 90 both come
    // too early.
    At(40);
    DInputScriptSetButton(mouse, 0, true);
    At(80);
    DInputScriptSetButton(mouse, 0, false);
    At(90);
    EXPECT_EQ(gFrontEndLaunchState, 0u) << "item 0 starts practice";
    At(200);
    gQKMouseX = 101;   // the hover is found when the pointer moves
    At(240);
    ASSERT_EQ(W(70, 0)->state, uint32_t(QKWIDGET_ACTIVE));
    DInputScriptSetButton(mouse, 0, true);
    At(280);
    DInputScriptSetButton(mouse, 0, false);
    At(320);
    EXPECT_EQ(gFrontEndLaunchState, 1u);
    EXPECT_EQ(gFrontEndLaunchAction, 1u);
    // The click left a launch pending in global state, which must not reach later tests.
    FrontEndLaunchReset();
}

TEST_F(FrontEndItemsTest, FocusWrapsAtBothEnds)
{
    Show(19);   // five items
    // The last of the five items opens at 500 ms, so the taps meet a fully open page.
    At(1000);
    EXPECT_EQ(gQKWidgetsFocus, W(19, 0));
    Tap(kDikUp, 1040);
    EXPECT_EQ(gQKWidgetsFocus, W(19, 4));
    Tap(kDikDown, 1080);
    EXPECT_EQ(gQKWidgetsFocus, W(19, 0));
    Tap(kDikDown, 1120);
    EXPECT_EQ(gQKWidgetsFocus, W(19, 1));
}

TEST_F(FrontEndItemsTest, OneItemHasNoLinksAndStillTakesTheFocus)
{
    Show(13);
    // A lone item is not linked to itself. The focus is checked without any update, so the build
    // alone must have set it.
    EXPECT_EQ(W(13, 0)->links[QKWIDGET_UP], nullptr);
    EXPECT_EQ(W(13, 0)->links[QKWIDGET_DOWN], nullptr);
    EXPECT_EQ(gQKWidgetsFocus, W(13, 0));
}

TEST_F(FrontEndItemsTest, OnlyOptionsWithRoomGetArrows)
{
    Show(10, 3);   // item 3: an option whose maximum is 0
    At(1000);
    QKWidgetsSetFocus(W(10, 3));
    EXPECT_EQ(FrontEndExtra(0), nullptr);
    EXPECT_EQ(FrontEndExtra(1), nullptr);
    const int32_t before = gMenuPages[10].items[3].value;
    Tap(kDikLeft, 1040);
    Tap(kDikRight, 1080);
    EXPECT_EQ(gMenuPages[10].items[3].value, before);

    QKWidgetsSetFocus(W(10, 0));   // a link: no arrows either
    EXPECT_EQ(FrontEndExtra(0), nullptr);
}

TEST_F(FrontEndItemsTest, FocusedOptionGetsArrowsAndPreviews)
{
    Show(2, 2);   // the driver option, maximum 40
    At(1000);
    QKWidgetsSetFocus(W(2, 2));
    ASSERT_NE(FrontEndExtra(0), nullptr);
    ASSERT_NE(FrontEndExtra(1), nullptr);
    // Offsets from the item's left edge: the left arrow ends 4 pixels before it (-16 + 12), and
    // the right one starts where the 270-pixel item ends.
    EXPECT_EQ(FrontEndExtra(0)->x, -16);
    EXPECT_EQ(FrontEndExtra(1)->x, 270);
    EXPECT_EQ(FrontEndExtra(0)->width, 12);
    EXPECT_NE(FrontEndExtra(2), nullptr);   // the driver preview
    // Shown from 750 ms: its lines are built for the value.
    EXPECT_EQ(FrontEndExtra(2)->user[ITEM_WORD_PREVIEW], uint32_t(gMenuPages[2].items[2].value));
    EXPECT_EQ(FrontEndHighlightedItem(), &gMenuPages[2].items[2]);
    const int32_t before = gMenuPages[2].items[2].value;
    Tap(kDikLeft, 1040);
    // Left from 0 wraps to the maximum, 40, and right from 40 wraps back to 0, so the pair
    // restores any starting value.
    EXPECT_EQ(gMenuPages[2].items[2].value, before == 0 ? 40 : before - 1);
    Tap(kDikRight, 1080);
    EXPECT_EQ(gMenuPages[2].items[2].value, before);

    QKWidgetsSetFocus(W(2, 3));   // the track option: the track preview instead
    EXPECT_EQ(FrontEndExtra(2), nullptr);
    EXPECT_NE(FrontEndExtra(3), nullptr);
}

TEST_F(FrontEndItemsTest, ProfileMenuSkipsTheNewProfileLinkWithoutRoomLive)
{
    sFreeKB = -1;
    Show(27, 1);
    At(1000);
    At(1010);   // active from the update before
    EXPECT_EQ(gQKWidgetsFocus, W(27, 2)) << "the focus leaves the link";
    EXPECT_EQ(W(27, 1)->focusFlags & QKWIDGET_FOCUSABLE, 0u);
    Tap(kDikUp, 1040);
    EXPECT_EQ(gQKWidgetsFocus, W(27, 0));
    Tap(kDikUp, 1080);
    EXPECT_EQ(gQKWidgetsFocus, W(27, 5)) << "up from item 2 went to item 0, then wrapped";
    // Down from item 5 wraps to item 0, and the next one passes over the unfocusable item 1 to
    // reach item 2.
    Tap(kDikDown, 1120);
    Tap(kDikDown, 1160);
    EXPECT_EQ(gQKWidgetsFocus, W(27, 2));

    // The page is not rebuilt here: the next update asks the hook again and makes the link
    // focusable.
    sFreeKB = 0;   // exactly enough room
    At(1200);
    EXPECT_NE(W(27, 1)->focusFlags & QKWIDGET_FOCUSABLE, 0u);
    Tap(kDikUp, 1240);
    EXPECT_EQ(gQKWidgetsFocus, W(27, 1));
}

TEST_F(FrontEndItemsTest, ClosingTakesTwoHundredFortyMilliseconds)
{
    Show(13);
    At(1000);
    Widget *w = W(13, 0);
    QKWidgetsClose(w);
    // The 240 ms count from this first update after the close request, not from the request
    // itself, so closing ends at 1280.
    At(1040);
    ASSERT_EQ(w->state, uint32_t(QKWIDGET_CLOSING));
    float bar = 0.0f;
    uint32_t alpha = 0;
    FrontEndItemLook(w, kStart + 1040 + 120, &bar, &alpha);
    // Halfway through closing, half of the 238-pixel bar is left while the text is still at full
    // alpha.
    EXPECT_FLOAT_EQ(bar, 119.0f);
    EXPECT_EQ(alpha, 255u);
    At(1040 + 239);
    EXPECT_EQ(w->state, uint32_t(QKWIDGET_CLOSING));
    At(1040 + 240);
    EXPECT_NE(w->state, uint32_t(QKWIDGET_CLOSING));
}

TEST(FrontEndClassTest, DetailWrittenAtShutdownIsReadAtInit)
{
    // A settings file of its own: other test programs write theirs side by side.
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const std::string oldHome = old ? old : "";
    const std::filesystem::path home =
        std::filesystem::path(testing::TempDir()) / ("frontend_detail_home_" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    struct Restore {
        // Filled by position: home is the variable's former value, path the directory to delete.
        // Swapped, the destructor would delete the user's own settings directory.
        std::string home, path;
        ~Restore()
        {
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            // The error_code overload reports failure without throwing, which a destructor must
            // not do.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } restore{oldHome, home.string()};
    MenuPagesReset();
    gMenuPages[22].items[3].value = 2;
    FrontEndClassShutdown();
    // Clears the value in memory, so the 2 expected below can only come from the settings file.
    gMenuPages[22].items[3].value = 0;
    FrontEndClassInit();
    EXPECT_EQ(gMenuPages[22].items[3].value, 2);
    // A value the option cannot show leaves the page's own.
    QKSettingsSetDword("OVX.detail", 7);
    // 1 differs from both the stored 7 and the earlier 2, so it survives only if init leaves the
    // item untouched.
    gMenuPages[22].items[3].value = 1;
    FrontEndClassInit();
    EXPECT_EQ(gMenuPages[22].items[3].value, 1);
    // Runs before restore goes out of scope, so what shutdown writes still lands in the test's own
    // directory.
    FrontEndClassShutdown();
    MenuPagesReset();
}

} // namespace
