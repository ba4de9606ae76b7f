// A new profile's name typed on the X server's real keyboard: the letters
// reach the name entry of page 33 as the window's characters (shift makes
// the capital), backspace takes the last one back, and Return makes the
// profile "Ann" with its team "Team Ann" in the player folder.
#include "game/frontend/NameEntry.h"
#include "tests/game/NameEntryFixture.h"
#include "tests/x11/X11InputFixture.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr unsigned long kXKeyShiftL = 0xFFE1, kXKeyBackSpace = 0xFF08, kXKeyN = 0x6e, kXKeyX = 0x78;

class NameEntryX11Test : public QKInputX11Test, protected NameEntryMenus {
protected:
    void SetUp() override
    {
        QKInputX11Test::SetUp();
        if (!started || HasFatalFailure()) return;
        ASSERT_TRUE(LoadData("Names X11 Test"));
        StartPages(50000);
        running = true;
    }
    void TearDown() override
    {
        if (running) Stop();
        QKInputX11Test::TearDown();
    }
    // Widget ticks of 40 ms on the menu clock; the window's messages are
    // pumped, so typed characters arrive.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 40) {
            gSystemWorld.clock.time = gSystemWorld.clock.current = gSystemWorld.clock.time + 40;
            clock.Advance(40);
            QKSysPumpMessages();
            QKInputPoll();
            menu.Tick();
        }
    }
    // A key pressed and released on the X server; true once the entry's
    // text reads `after`.
    bool Stroke(unsigned long keysym, const char *after)
    {
        xt.Key(keysym, true);
        xt.Key(keysym, false);
        for (int i = 0; i < 100; i++) {
            Run(40);
            if (std::strcmp(gNameEntryBuffer, after) == 0) return true;
            SDL_Delay(10);
        }
        return false;
    }

    bool running = false;
};

TEST_F(NameEntryX11Test, LettersTypedOnTheKeyboardNameANewProfile)
{
    gMenuPages[33].backPage = 27;
    FrontEndGotoPage(33, 0);
    Run(2000);
    ASSERT_EQ(gMenuPageId, 33);
    ASSERT_EQ(gQKTypingMode, 1u) << "a keyboard types into the entry";
    gNameEntryBuffer[0] = 0;
    xt.Key(kXKeyShiftL, true);
    ASSERT_TRUE(Stroke(kXKeyA, "A"));
    xt.Key(kXKeyShiftL, false);
    ASSERT_TRUE(Stroke(kXKeyN, "An"));
    ASSERT_TRUE(Stroke(kXKeyX, "Anx"));
    ASSERT_TRUE(Stroke(kXKeyBackSpace, "An"));
    ASSERT_TRUE(Stroke(kXKeyN, "Ann"));
    xt.Key(kXKeyReturn, true);
    xt.Key(kXKeyReturn, false);
    for (int i = 0; i < 100 && !std::filesystem::exists(players + "/Ann.bpd"); i++) {
        Run(40);
        SDL_Delay(10);
    }
    Run(2000);
    EXPECT_TRUE(std::filesystem::exists(players + "/Ann.bpd"));
    PlayerProfileScan(0);
    bool listed = false;
    for (uint32_t i = 0; i < gProfileCount; i++) listed |= std::string(gProfileList[i].name) == "Ann";
    EXPECT_TRUE(listed);
    EXPECT_STREQ(gProfile.record.teamName, "Team Ann");
    EXPECT_NE(gMenuPageId, 33) << "the entry closes";
}

} // namespace
