// The name entry on typed characters and the on-screen keyboard on a
// scripted pad: the limits of each page, the editing codes, the five codes
// of a new profile's entry, the refused and taken names, a profile made on
// the on-screen keyboard alone, and the keyboard's layout and cases; a
// profile's sound volume kept across a save and a later load.
#include "game/frontend/NameEntry.h"

#include "game/frontend/Rewards.h"
#include "game/race/RaceStubs.h"
#include "tests/game/NameEntryFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const uint8_t kDikLShift = 0x2a;

// The scripted keyboard counts as a typing device here, so characters go straight into the page's
// field. A test opens an entry, sends text with Type(), which runs one tick, and reads the globals
// the page wrote. A page switch takes longer than that tick, which is why RunTo() comes before
// each check of gMenuPageId that follows a confirm or an escape.
class NameEntryTest : public NameEntryFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        StartMenus(true, false);
    }
    // The page's entry open and empty.
    void OpenEntry(int32_t page)
    {
        // Pages 30 and 32 go back to the page numbered one below, 29 and 31. The link is set by
        // hand because the test jumps to the page without passing through that one.
        if (page == 32 || page == 30) gMenuPages[page].backPage = page - 1;
        Open(page);
        ASSERT_EQ(gMenuPageId, page);
        ASSERT_EQ(gQKTypingMode, 1u);
        // An entry can open with a suggested text already in it, so the buffer is emptied for the
        // typed characters to stand alone.
        gNameEntryBuffer[0] = 0;
    }
};

TEST_F(NameEntryTest, TypedCharactersAreKeptWithinEachPagesLimits)
{
    // Some literals are split in two because a hex escape takes in all hex digits after it:
    // "\x1fd" would be a single escape, not a clear followed by "d".
    const struct {
        int32_t page;
        std::string typed;
        std::string name;
    } cases[] = {
        {33, "abcdefghijklmnop", "abcdefghijklmno"},        // a 16th character is refused
        {30, "abcdefghijklmnop", "abcdefghijklmno"},
        {32, "abcdefghijklmnopqrstuv", "abcdefghijklmnopqrst"},
        {33, "a\tb", "a b"},                                // tab is a space
        {33, "\b\bab\bc", "ac"},                            // backspace on empty does nothing
        {33, "abc\x1f" "d", "d"},                           // clear
        {33, "a\x01\x7f" "b", "ab"},                        // other control codes
        {33, "\xe9t\xe9", "\xe9t\xe9"},                     // Windows-1252 letters
        {33, "a\x81\x8d\x8f\x90\x9d" "b", "ab"},            // code points without a character
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        SCOPED_TRACE(c.typed);
        OpenEntry(c.page);
        // Four characters go in per tick, so edits also cross ticks: the backspace in the fifth
        // case deletes a "b" that arrived one tick earlier. On page 33 the last group is "mnop",
        // of which "mno" fills the field to 15 and "p" is dropped.
        for (size_t i = 0; i < c.typed.size(); i += 4) Type(c.typed.substr(i, 4));
        EXPECT_EQ(std::string(gNameEntryBuffer), c.name);
        // The tick must use up the typed text, refused characters included, or they would turn up
        // again on the next one.
        EXPECT_EQ(gQKTypedText[0], 0);
        FrontEndClosePage();
        // The closed page gets 600 ms to go away before the next case opens one in the same menus.
        RunTo(now + 600);
    }
}

TEST_F(NameEntryTest, TheCursorBlinksWithAPeriodOf1024ms)
{
    OpenEntry(33);
    Type("ab");
    uint32_t shown = 0, hidden = 0;
    // The loop takes 52 samples over two periods, about 26 for each half.
    for (uint32_t t = 0; t < 2048; t += 40) {
        At(now + 40);
        const bool cursor = std::string(gNameEntryEdit) == std::string("ab") + char(172);
        // Bit 512 of the menu clock decides, not the time since the page opened. The start at
        // 50000 is 848 into its period of 1024, so the cursor is in its visible half there.
        EXPECT_EQ(cursor, ((kStart + now) & 512u) != 0) << now;
        (cursor ? shown : hidden)++;
    }
    EXPECT_GT(shown, 20u);
    EXPECT_GT(hidden, 20u);
}

TEST_F(NameEntryTest, AnEmptyConfirmDoesNothingAndEscapeGoesBack)
{
    OpenEntry(33);
    // With nothing in the buffer the confirm is swallowed: the page stays and typing goes on.
    Type("\r");
    EXPECT_EQ(gMenuPageId, 33);
    EXPECT_EQ(gQKTypingMode, 1u);
    // Escape drops the "x". Typing ends within the same tick, while the page change needs the run
    // below.
    Type("x\x1b");
    EXPECT_EQ(gQKTypingMode, 0u);
    RunTo(now + 1000);
    EXPECT_EQ(gMenuPageId, 27);
    EXPECT_EQ(gProfileIndex, 0u);
}

TEST_F(NameEntryTest, TheDriverAndTeamPagesConfirmIntoTheirNames)
{
    OpenEntry(30);
    // This is the unlocking code of page 33, used here to show that the driver page does not act
    // on it.
    Type("mAXsPEED");
    Type("\r");
    EXPECT_STREQ(gProfile.record.driverName, "mAXsPEED");   // an ordinary name here
    EXPECT_EQ(gUnlockBits[0], 0u);
    EXPECT_EQ(gProfileChanged, 1u);
    RunTo(now + 1000);
    EXPECT_EQ(gMenuPageId, 29);
    OpenEntry(32);
    Type("Red Ones");
    Type("\r");
    EXPECT_STREQ(gProfile.record.teamName, "Red Ones");
    RunTo(now + 1000);
    EXPECT_EQ(gMenuPageId, 31);
}

TEST_F(NameEntryTest, TheCodesOfANewProfileActAndMakeNoProfile)
{
    OpenEntry(33);
    Type("mAXsPEED");
    Type("\r");
    // 16383 is 0x3FFF, the low fourteen bits of each word. The rewards are checked before RunTo()
    // because they are given in the tick of the confirm.
    for (uint32_t word = 0; word < 3; word++) EXPECT_EQ(gUnlockBits[word], 16383u);
    EXPECT_EQ(gRewardSpecialA, 1u);
    EXPECT_EQ(gRewardSpecialB, 1u);
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(gRewardFlags[i], 1) << i;
    RunTo(now + 1500);
    EXPECT_EQ(gMenuPageId, 27);
    EXPECT_EQ(gProfileNamed, 0u);
    EXPECT_FALSE(OnDisk("mAXsPEED"));

    const struct {
        const char *code;
        uint32_t sky, qualify;
    } codes[] = {{"gUSTY", 1, 0}, {"sTORMY", 2, 0}, {"hAZE", 0, 0}, {"jOLT", 0, 1}};
    for (const auto &c : codes) {
        SCOPED_TRACE(c.code);
        // Both values are cleared for each code, so that the 2 left by "sTORMY" cannot be taken
        // for an effect of "hAZE".
        gSkyVariant = 0, gQualifySpeedCheat = 0;
        OpenEntry(33);
        Type(c.code);
        Type("\r");
        EXPECT_EQ(gSkyVariant, c.sky);
        EXPECT_EQ(gQualifySpeedCheat, c.qualify);
        RunTo(now + 1500);
        EXPECT_EQ(gMenuPageId, 27);
        EXPECT_FALSE(OnDisk(c.code));
    }
    // These globals outlive the fixture object, so they are put back for the tests that follow.
    gSkyVariant = 0, gQualifySpeedCheat = 0;
}

TEST_F(NameEntryTest, ACodeInAnotherCaseIsAName)
{
    OpenEntry(33);
    // Only the first letter differs from the code, which shows that codes are matched by exact
    // case. The name then also fills the driver's name and, after "Team ", the team's.
    Type("MAXsPEED");
    Type("\r");
    EXPECT_EQ(gUnlockBits[0], 0u);
    EXPECT_STREQ(gProfile.record.name, "MAXsPEED");
    EXPECT_STREQ(gProfile.record.teamName, "Team MAXsPEED");
    EXPECT_STREQ(gProfile.record.driverName, "MAXsPEED");
    EXPECT_EQ(gProfileNamed, 1u);
    EXPECT_EQ(gMainMenuShown, 1u);
    // The record is filled at once, but the file is only looked for after the menus have had time
    // to save.
    RunTo(now + 3000);
    EXPECT_TRUE(OnDisk("MAXsPEED"));
}

TEST_F(NameEntryTest, TheGuestsNameIsRefusedAndAListedNameIsTaken)
{
    OpenEntry(33);
    Type(LanguageText(770));
    Type("\r");
    EXPECT_EQ(gNameEntryRefused, 1u);
    RunTo(now + 1000);
    EXPECT_EQ(gMenuPageId, 62);

    // A file named Bea is made from the current record, the scan puts it in the list, and loading
    // 0 brings the guest back. The name is then taken because it is listed, not because it is the
    // current player's.
    std::snprintf(gProfile.record.name, sizeof gProfile.record.name, "Bea");
    ASSERT_EQ(PlayerProfileSave(0), 1u);
    PlayerProfileScan(0);
    PlayerProfileLoad(0);
    OpenEntry(33);
    Type("Bea\r");
    RunTo(now + 1000);
    EXPECT_EQ(gMenuPageId, 51);
}

TEST_F(NameEntryTest, AVolumeChangedAsAnnIsSavedAndComesBackWhenHerProfileIsLoaded)
{
    const uint8_t kDikEscape = 0x01, kDikLeft = 0xcb, kDikRight = 0xcd, kDikUp = 0xc8, kDikReturn = 0x1c;
    OpenEntry(33);
    Type("Ann\r");
    RunTo(now + 3000);
    ASSERT_TRUE(OnDisk("Ann"));
    ASSERT_EQ(gProfileNamed, 1u);
    // Making the profile may have set this flag, so it is cleared to leave only the volume change
    // to set it again.
    gProfileChanged = 0;
    const int32_t before = gMenuPages[21].items[1].value;
    // The step to the left needs room below the starting value.
    ASSERT_GT(before, 0);

    // Options, sound: the music volume one step down, then back out twice.
    gMenuPages[19].backPage = 70;
    // The pages now lead back from 21 to 19 to 70, so the return key and then escape walk out of
    // the options.
    gMenuPages[21].backPage = 19;
    Open(19);
    FrontEndGotoPage(21, 1);
    RunTo(now + 2000);
    ASSERT_EQ(gMenuPageId, 21);
    ASSERT_EQ(FrontEndHighlightedItem(), &gMenuPages[21].items[1]);
    TapKey(kDikLeft);
    const int32_t changed = gMenuPages[21].items[1].value;
    ASSERT_EQ(changed, before - 1);
    // The page's own back item keeps the change; escape would cancel it.
    TapKey(kDikUp);
    ASSERT_EQ(FrontEndHighlightedItem(), &gMenuPages[21].items[0]);
    TapKey(kDikReturn);
    RunTo(now + 1500);
    ASSERT_EQ(gMenuPageId, 19);
    TapKey(kDikEscape);
    RunTo(now + 4000);
    EXPECT_EQ(gFrontEndSaveError, 0u);

    // A new run: the defaults, then Ann picked from the load page.
    PlayerProfileReset();
    // Loading the guest must bring back the old volume. Otherwise the check at the end could pass
    // on a value that had merely stayed in memory.
    PlayerProfileLoad(0);
    EXPECT_EQ(gMenuPages[21].items[1].value, before) << "the guest's volume";
    PlayerProfileScan(0);
    // The position in the list depends on the scan, so Ann is found by name; -1 means she is not
    // listed.
    int32_t ann = -1;
    for (uint32_t i = 0; i < gProfileCount; i++)
        if (std::string(gProfileList[i].name) == "Ann") ann = int32_t(i);
    ASSERT_GE(ann, 0);
    Open(34);
    ASSERT_EQ(gMenuPageId, 34);
    MenuItem &choice = gMenuPages[34].items[0];
    // Each tap must move the choice by exactly one. The assert inside leaves the test if a tap
    // does nothing, so the loop cannot run forever.
    while (choice.value < ann) {
        const int32_t was = choice.value;
        TapKey(kDikRight);
        ASSERT_EQ(choice.value, was + 1);
    }
    ASSERT_EQ(choice.value, ann);
    TapKey(kDikReturn);
    RunTo(now + 4000);
    EXPECT_STREQ(gProfile.record.name, "Ann");
    EXPECT_EQ(gMenuPages[21].items[1].value, changed);
    // One step of the item is 0.05 of full volume, so a value of 14 would give 0.70.
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(0), float(changed) * 0.05f);
}

// ---- the on-screen keyboard

class OnScreenKeyboardTest : public NameEntryFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        // The scripted keyboard still exists, so shift can be tapped, but no typing device is
        // reported and letters have to come from the on-screen keys.
        StartMenus(false, true);
    }
    // The label the key draws, in the case shown.
    static char Label(uint32_t key) { return char(kKeyboardKeys[gKeyboardCase + key]); }
};

TEST_F(OnScreenKeyboardTest, TheKeysWrapInTheirRowsAndColumnsAndShiftFlipsEveryLabel)
{
    Open(33);
    ASSERT_NE(gKeyboardWidget, nullptr);
    Widget *keys[40] = {};
    uint32_t n = 0;
    // Each key carries its number in user[0], so the array is filled by number whatever the order
    // of the children.
    for (Widget *k = gKeyboardWidget->firstChild; k && n < 40; k = k->next) keys[k->user[0]] = k, n++;
    ASSERT_EQ(n, 40u);
    // The 40 keys form four rows of ten: 0 to 9 at the top, 30 to 39 at the bottom. Left of 0 is
    // therefore 9, and up from 0 is 30.
    EXPECT_EQ(keys[0]->links[QKWIDGET_LEFT], keys[9]);
    EXPECT_EQ(keys[0]->links[QKWIDGET_UP], keys[30]);
    EXPECT_EQ(keys[39]->links[QKWIDGET_RIGHT], keys[30]);
    EXPECT_EQ(keys[39]->links[QKWIDGET_DOWN], keys[9]);
    EXPECT_EQ(keys[15]->links[QKWIDGET_DOWN], keys[25]);
    EXPECT_EQ(gQKWidgetsFocus, keys[19]);   // the clear key
    EXPECT_EQ(gKeyboardWidget->width, 219);
    EXPECT_EQ(gKeyboardWidget->height, 87);

    const std::string lower = "0123456789abcdefghi", upper = "!?\".,-+*@$ABCDEFGHI";
    for (uint32_t k = 0; k < 19; k++) EXPECT_EQ(Label(k), lower[k]) << k;
    TapKey(kDikLShift);
    // The case is an offset into the label table, 0 or 40, and not a flag. It stays after shift is
    // released, until the next tap.
    EXPECT_EQ(gKeyboardCase, 40u);
    for (uint32_t k = 0; k < 19; k++) EXPECT_EQ(Label(k), upper[k]) << k;
    TapKey(kDikLShift);
    EXPECT_EQ(gKeyboardCase, 0u);
}

TEST_F(OnScreenKeyboardTest, APadMakesAProfileOnTheKeyboardAlone)
{
    PlayerProfileScan(0);
    MenuPage &main = gMenuPages[0];
    gCurrentMenuPage = &main;
    Open(0);
    ASSERT_EQ(gMenuPageId, 70);   // the main menu stands for page 0
    FrontEndClosePage();
    RunTo(now + 600);
    // Page 0 itself, as the page switch builds it.
    gMenuPages[27].backPage = 0;
    FrontEndGotoPage(27, 0);
    RunTo(now + 2000);
    ASSERT_EQ(gMenuPageId, 27);
    Push(18000);
    TapButton(0);   // new profile
    RunTo(now + 2000);
    ASSERT_EQ(gMenuPageId, 33);
    ASSERT_NE(gKeyboardWidget, nullptr);
    ASSERT_EQ(gQKTypingMode, 0u);
    EXPECT_STREQ(gNameEntryBuffer, LanguageText(665));
    // The focus starts on key 19, so one press empties the suggested text without moving.
    TapButton(0);   // the clear key
    EXPECT_STREQ(gNameEntryBuffer, "");
    Push(9000);     // 19 -> 10, "a"
    // Shift is tapped on both sides of the press, so only the "A" is a capital.
    TapKey(kDikLShift);
    TapButton(0);
    TapKey(kDikLShift);
    Push(18000);    // 20
    // Key 19 is the clear key and has no letter, so "i" is 18 and "j" is 20, which puts "n" at 24.
    for (int i = 0; i < 4; i++) Push(9000);   // 24, "n"
    TapButton(0);
    TapButton(0);
    EXPECT_STREQ(gNameEntryBuffer, "Ann");
    Push(18000);    // 34
    for (int i = 0; i < 5; i++) Push(9000);   // 39, "OK"
    EXPECT_EQ(gKeyboardFocusKey, 39);
    TapButton(0);
    RunTo(now + 4000);
    EXPECT_TRUE(OnDisk("Ann"));
    PlayerProfileScan(0);
    bool listed = false;
    for (uint32_t i = 0; i < gProfileCount; i++) listed |= std::string(gProfileList[i].name) == "Ann";
    EXPECT_TRUE(listed);
    EXPECT_STREQ(gProfile.record.teamName, "Team Ann");
    EXPECT_TRUE(gMenuPageId == 70 || gMenuPageId == 0) << gMenuPageId;
}

} // namespace
