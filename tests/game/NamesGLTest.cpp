// The name entry, the on-screen keyboard, the profile card and the card
// album drawn headless on the GL device at 800 x 600 over a grey field, with
// the demo fonts' real widths: the name's width limit, and each view dumped
// as a TGA into the test home and checked at sample points.
#include "game/frontend/CardAlbum.h"
#include "game/frontend/NameEntry.h"
#include "game/frontend/Panels.h"

#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Rewards.h"
#include "game/frontend/Sequencer.h"
#include "game/shell/PlayerProfile.h"
#include "tests/game/DemoSeasonFixture.h"
#include "tests/game/MenuGLFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class NamesGL : public MenuGL {
protected:
    void SetUp() override
    {
        MenuGL::SetUp();
        if (!started) return;
        widgets.Start();
        gMenuColumnX = 60, gMenuHeaderHeight = 90, gMenuRight = 760, gMenuBottom = 560, gMenuMargin = 40;
        gFrontEndCurtainState = 3;
    }
    void TearDown() override
    {
        if (started) {
            widgets.Stop();
            FrontEndPagesReset();
            gFrontEndLaunchState = 0;
            gUnlockBits[0] = gUnlockBits[1] = gUnlockBits[2] = 0;
        }
        MenuGL::TearDown();
    }
    static Widget *Active(int32_t x, int32_t y)
    {
        Widget *w = QKWidgetsAlloc();
        w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT;
        w->x = x, w->y = y;
        w->state = QKWIDGET_ACTIVE;
        QKWidgetsLink(w, nullptr);
        return w;
    }
    static int32_t Width(const char *text)
    {
        int32_t w = 0, h = 0;
        QKFontMeasureText(text, &w, &h, 1);
        return w;
    }
    static bool Near(uint32_t p, uint32_t rgb, uint32_t tolerance = 3)
    {
        for (int shift : {0, 8, 16}) {
            const int a = int(p >> shift & 255), b = int(rgb >> shift & 255);
            if (std::abs(a - b) > int(tolerance)) return false;
        }
        return true;
    }
    MenuGLWidgetWorld widgets;
};

TEST_F(NamesGL, ACharacterThatMakesTheNameWiderThanItsFieldIsRefused)
{
    for (const auto &[page, limit] : {std::pair{33u, 118}, std::pair{32u, 153}}) {
        SCOPED_TRACE(page);
        Widget *w = Active(60, 117);
        w->user[ITEM_WORD_PAGE] = page;
        gNameEntryBuffer[0] = 0;
        for (int i = 0; i < 12; i++) {
            std::strcpy(gQKTypedText, "WW");
            FrontEndNameEntryUpdate(w, 0, 0, 0);
        }
        const std::string name = gNameEntryBuffer;
        ASSERT_GT(Width("W"), 0);
        EXPECT_LE(Width(name.c_str()), limit);
        EXPECT_GT(Width((name + "W").c_str()), limit);   // the next one would not fit
        EXPECT_LT(name.size(), page == 33 ? 15u : 20u);  // the width refused it, not the count
    }
}

TEST_F(NamesGL, TheEntryAndTheKeyboardDrawTheirFieldsAndKeys)
{
    Widget *entry = Active(60, 117);
    entry->user[ITEM_WORD_PAGE] = 33;
    std::strcpy(gNameEntryEdit, "Ann");
    gMenuAppearDelay = 0;
    Widget *keyboard = FrontEndCreateKeyboard();
    FrontEndKeyboardUpdate(keyboard, 0, 0, 0);
    ASSERT_EQ(keyboard->width, 219);
    for (Widget *k = keyboard->firstChild; k; k = k->next) k->state = QKWIDGET_ACTIVE;
    Draw("name_entry", [&] {
        RenderList *list = &gRenderLists[16];
        FrontEndNameEntryDraw(entry, 0, 0.0f, list);
        FrontEndKeyboardDraw(keyboard, 0, 0.0f, list);
        for (Widget *k = keyboard->firstChild; k; k = k->next) FrontEndKeyDraw(k, 0, 0.0f, &gRenderLists[17]);
    });
    const int32_t fieldEnd = 60 + int32_t(gMenuBarWidth);
    EXPECT_EQ(At(fieldEnd - 4, 135), 0xFFFFFFu);               // the field, past the text
    EXPECT_NE(CountNot(66, 66 + Width("Ann"), 118, 137, 0xFFFFFFu), 0u);   // the name in black
    EXPECT_TRUE(Near(At(fieldEnd + 16, 135), 0xBFBFBFu, 8));    // the fade half way to the grey
    EXPECT_EQ(At(fieldEnd + 40, 135), 0x808080u);
    const int32_t kx = 85, ky = 90 + (560 - 90 - 87) / 2;
    EXPECT_EQ(At(kx + 5, ky + 20), 0x000000u);        // key 0's ground, below its label
    EXPECT_EQ(At(kx + 22, ky + 10), 0xFFFFFFu);       // a grid line
    EXPECT_EQ(At(kx + 9 * 22 + 2, ky + 22 + 19), 0xFFFFFFu);   // the focused clear key, lit
}

TEST_F(NamesGL, SubtitlesWrapAtSpacesAndHideUnderTheInRaceMenu)
{
    // Rows no wider than the menu; a word wider than that keeps its own row.
    std::vector<std::string> rows;
    const std::string word(60, 'W');
    const std::string line = "one two three four five six seven eight nine ten " + word + " end";
    FrontEndWrapText(line.c_str(), 200, 1, [](const char *text, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(text);
    }, &rows);
    ASSERT_GE(rows.size(), 3u);
    std::string joined;
    for (const std::string &r : rows) {
        if (r != word) {
            EXPECT_LE(Width(r.c_str()), 200) << r;
        }
        EXPECT_NE(r.front(), ' ');
        joined += (joined.empty() ? "" : " ") + r;
    }
    EXPECT_EQ(joined, line);
    EXPECT_NE(std::find(rows.begin(), rows.end(), word), rows.end());

    // A sequence speaking its first line.
    gSequenceSubtitles[0] = "A subtitle line";
    gSequenceSubtitleCount = 1;
    gSequenceSubtitleLine = 0;
    gSequenceSampleCount = 1;
    gMenuPages[21].items[5].value = 1;
    const uint32_t row = 398 - 20;
    for (const uint32_t menu : {0u, 1u}) {
        gInRaceMenuState = menu;
        Draw(menu ? "subtitles_hidden" : "subtitles", [] { FrontEndDrawSubtitles(); });
        EXPECT_EQ(CountNot(200, 600, int32_t(row), int32_t(row) + 16, 0x808080u) > 0, menu == 0) << menu;
    }
    gMenuPages[21].items[5].value = 0;
    gInRaceMenuState = 0;
    Draw("subtitles_off", [] { FrontEndDrawSubtitles(); });
    EXPECT_EQ(CountNot(200, 600, int32_t(row), int32_t(row) + 16, 0x808080u), 0u);
    gSequenceSampleCount = 0;
    gSequenceSubtitleCount = 0;
    gSequenceSubtitleLine = -1;
    gSequenceSubtitles[0] = nullptr;
}

TEST_F(NamesGL, TheProfileCardIsABlueBoxAtTheBottomRight)
{
    Widget *card = Active(760, 550);
    std::snprintf(gProfile.record.name, sizeof gProfile.record.name, "Ann");
    gUnlockBits[0] = 0x3FFF;
    Draw("profile_card", [&] { FrontEndProfileCardDraw(card, 0, 0.0f, nullptr); });
    // 210 wide and 116 high, its bottom 10 above the menu's bottom.
    EXPECT_EQ(At(555, 500), 0x082471u);
    EXPECT_EQ(At(555, 436), 0x082471u);
    EXPECT_EQ(At(555, 549), 0x082471u);
    EXPECT_EQ(At(555, 551), 0x808080u);
    EXPECT_EQ(At(555, 432), 0x808080u);
    EXPECT_EQ(At(516, 500), 0x808080u);    // left of its fade
    EXPECT_NE(At(535, 500), 0x082471u);    // in the fade
    EXPECT_NE(At(535, 500), 0x808080u);
    EXPECT_GT(CountNot(700, 756, 518, 530, 0x082471u), 0u);   // the card count line
}

TEST_F(NamesGL, TheAlbumsPageAndCardViewsDrawTheirPieces)
{
    InstallDemoSeason();
    gLogoBoxTop = 100.0f, gLogoBoxBottom = 500.0f, gLogoBoxLeft = 100.0f, gLogoBoxRight = 700.0f;
    TextureInfo info = {};
    QKTexFileUseTexture(gGlobTexLibrary, ALBUM_LOCKED_DRIVER, &info);
    QKTexFileUseTexture(gGlobTexLibrary, ALBUM_CARD_BACK, &info);
    for (int frame = 0; frame < 50; frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    Widget *album = CardAlbumCreate(nullptr);
    gAlbumTransition = 0;
    gAlbumPage = 2, gAlbumSlot = 0;
    gFrontEndLaunchState = 8;
    Draw("album_hidden", [&] { CardAlbumDraw(album, 0, 0.0f, nullptr); });
    EXPECT_EQ(CountNot(0, 800, 1, 600, 0x808080u), 0u);   // nothing before the logo holds
    gFrontEndLaunchState = 9;
    Draw("album_page", [&] { CardAlbumDraw(album, 0, 0.0f, nullptr); });
    EXPECT_TRUE(Near(At(180, 112), 0x252525u, 4));   // the heading strip
    EXPECT_TRUE(Near(At(180, 300), 0x252525u, 4));   // the page strip
    const uint32_t locked = At(400 - 140 - 30, 300 - 84 - 20 + 20);
    EXPECT_TRUE(locked == 0x404040u || locked == 0x606060u) << std::hex << locked;

    gUnlockBits[0] = 1u << 2;   // card (2, 0), zoomed as the page controller asks
    // The season's set holds the cards' zoomed pictures.
    gSeasonTextures = QKTexFileOpen("Season\\2002");
    ASSERT_GE(gSeasonTextures, 0);
    album->state = QKWIDGET_ACTIVE;
    gAlbumTransition = 4, gAlbumNextTransition = 5;
    for (uint32_t t = 10000; t <= 11200; t += 40) {
        gSystemWorld.clock.time = t;
        CardAlbumUpdate(album, 0, 0, 0);
    }
    ASSERT_EQ(gAlbumTransition, 0u);
    ASSERT_GE(gAlbumCardShown, 0);
    TextureInfo picture = {};
    for (int frame = 0; frame < 100 && !picture.resident; frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        QKTexFileGetInfo(gSeasonTextures, gAlbumCardShown, &picture);
    }
    ASSERT_EQ(picture.resident, 1u);
    Draw("album_card", [&] { CardAlbumDraw(album, 0, 0.0f, nullptr); });
    // The back at the picture's x + 240, its texture 256 wide.
    const int32_t bx = 400 - 226 + 240;
    EXPECT_TRUE(Near(At(bx + 2, 150 + 4), 0xF4F0E0u, 12)) << std::hex << At(bx + 2, 154);
    EXPECT_EQ(At(bx - 2, 150 + 4), 0x808080u);
    EXPECT_EQ(At(bx + 260, 150 + 4), 0x808080u);
    // Card (2, 0) is card 6: its own zoomed picture, not its thumbnail or
    // another card's.
    const uint32_t shown = At(400 - 226 + 10, 150 + 10);
    EXPECT_TRUE(Near(shown, SeasonDemoCardPictureColour(6) & 0xffffffu, 12)) << std::hex << shown;
    EXPECT_FALSE(Near(shown, SeasonDemoCardPictureColour(0) & 0xffffffu, 6)) << std::hex << shown;
    QKTexFileReleaseTexture(gSeasonTextures, gAlbumCardShown);
    gAlbumCardShown = -1;
    QKTexFileReleaseTexture(gGlobTexLibrary, ALBUM_LOCKED_DRIVER);
    QKTexFileReleaseTexture(gGlobTexLibrary, ALBUM_CARD_BACK);
    QKTexFileClose(gSeasonTextures);
    gSeasonTextures = -1;
    SeasonFreeBlock();
}

} // namespace
