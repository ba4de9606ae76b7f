// The menus walked with the X server's real keyboard: arrows move the
// focus, Return follows a link and Escape goes back, to the page and the
// item the player came from.
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/shell/Main.h"
#include "tests/game/MenuWidgetWorld.h"
#include "tests/x11/X11InputFixture.h"

namespace {

constexpr unsigned long kXKeyEscape = 0xFF1B;

class MenuPagesX11Test : public QKInputX11Test {
protected:
    void SetUp() override
    {
        QKInputX11Test::SetUp();
        if (!started || HasFatalFailure()) return;
        menu.Start();
        MenuPagesReset();
        FrontEndPagesReset();
        gFrontEndCurtainState = 3;
        gSystemWorld.clock.time = 50000;
        running = true;
    }
    void TearDown() override
    {
        if (running) {
            FrontEndClosePage();
            menu.Stop();
            MenuPagesReset();
            FrontEndPagesReset();
            gSystemWorld.clock = {};
        }
        QKInputX11Test::TearDown();
    }
    // Widget ticks of 40 ms on the menu clock.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 40) {
            gSystemWorld.clock.time += 40;
            clock.Advance(40);
            QKInputPoll();
            menu.Tick();
        }
    }
    // A key pressed on the X server, seen by one widget tick, released.
    void Press(unsigned long keysym, ControlHandle control)
    {
        PressKey(keysym, control, [&] {
            gSystemWorld.clock.time += 40;
            menu.Tick();
        });
    }
    static Widget *Item(int32_t page, int32_t item) { return gMenuPages[page].items[item].widget; }

    MenuWidgetWorld menu;
    bool running = false;
};

TEST_F(MenuPagesX11Test, ArrowsReturnAndEscapeWalkFromTheMainMenuToSoundAndBack)
{
    FrontEndGotoPage(0, 0);
    Run(1000);
    ASSERT_EQ(gMenuPageId, 70);
    for (int i = 0; i < 4; i++) Press(kXKeyDown, gQKCtlMenuDown);
    ASSERT_EQ(gQKWidgetsFocus, Item(70, 4));   // the options link
    Press(kXKeyReturn, gQKCtlAction32);
    Run(1200);
    ASSERT_EQ(gMenuPageId, 19);
    for (int i = 0; i < 2; i++) Press(kXKeyDown, gQKCtlMenuDown);
    ASSERT_EQ(gQKWidgetsFocus, Item(19, 2));   // the sound link
    Press(kXKeyReturn, gQKCtlAction32);
    Run(1200);
    ASSERT_EQ(gMenuPageId, 21);
    Press(kXKeyEscape, gQKCtlAction33);
    Run(1200);
    ASSERT_EQ(gMenuPageId, 19);
    EXPECT_EQ(gQKWidgetsFocus, Item(19, 2));
    Press(kXKeyEscape, gQKCtlAction33);
    Run(1200);
    ASSERT_EQ(gMenuPageId, 70);
    EXPECT_EQ(gQKWidgetsFocus, Item(70, 4));
}

} // namespace
