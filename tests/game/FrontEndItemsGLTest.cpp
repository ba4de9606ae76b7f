// Menu items drawn headless on the GL device at 800 x 600 over a grey field:
// bars and end pieces, the focused item's colours and help line, grey
// captions, glyphs of the demo font, the Masterclass medals and the wider
// bar of language 3. Each frame is also dumped as a TGA into the test home.
#include "game/frontend/FrontEnd.h"

#include "tests/game/MenuGLFixture.h"

#include <gtest/gtest.h>

namespace {

class FrontEndItemsGL : public MenuGL {
protected:
    // Active item widgets of a page (not in the pool: they are only drawn).
    void Items(uint32_t page, uint32_t focused)
    {
        widgets.assign(size_t(gMenuPages[page].count), Widget{});
        for (uint32_t i = 0; i < widgets.size(); i++) {
            Widget &w = widgets[i];
            w.flags = QKWIDGET_ANCHOR_TOP_LEFT;
            w.x = gMenuColumnX;
            w.y = gMenuTop + 27 + 19 * int32_t(i);
            w.width = 270, w.height = 16;
            w.state = QKWIDGET_ACTIVE;
            w.handler = FrontEndItemUpdate;
            w.focusFlags = QKWIDGET_FOCUSABLE | (i == focused ? uint32_t(QKWIDGET_HIGHLIGHTED) : 0u);
            w.user[ITEM_WORD_PAGE] = page;
            w.user[ITEM_WORD_INDEX] = i;
            w.user[ITEM_WORD_APPEAR] = 0;
        }
    }
    void Draw(const char *name)
    {
        MenuGL::Draw(name, [&] {
            for (Widget &w : widgets) FrontEndItemDraw(&w, 0, 0.0f, &gRenderLists[16]);
        });
    }

    std::vector<Widget> widgets;
};

TEST_F(FrontEndItemsGL, MainMenuBarsEndPiecesFocusAndHelp)
{
    Items(70, 1);
    Draw("frontend-page70");
    // Every item carries its 238-pixel bar from x 36: white for the focused
    // item 1, black for the others; the grey field outside.
    for (uint32_t i = 0; i < 6; i++) {
        const uint32_t bar = i == 1 ? 0xffffffu : 0x000000u;
        EXPECT_EQ(At(36 + 230, ItemY(i) + 8), bar) << i;
        EXPECT_EQ(At(36 + 237, ItemY(i) + 15), bar) << i;
        EXPECT_EQ(At(35, ItemY(i) + 8), 0x808080u) << i;
        // The end piece fades from the bar's colour to the field over 32 px.
        const uint32_t nearEnd = Red(At(36 + 238 + 2, ItemY(i) + 8)), farEnd = Red(At(36 + 238 + 29, ItemY(i) + 8));
        if (i == 1) EXPECT_GT(nearEnd, farEnd + 40u);
        else EXPECT_LT(nearEnd + 40u, farEnd);
        EXPECT_NEAR(int(farEnd), 0x80, 12) << i;
        EXPECT_EQ(At(36 + 238 + 33, ItemY(i) + 8), 0x808080u) << i;
    }
    // The help line of the focused item at y 56, white over the grey.
    uint32_t white = 0;
    for (int32_t y = 56; y < 72; y++)
        for (int32_t x = 36; x < 400; x++) white += At(x, y) == 0xffffffu;
    EXPECT_GT(white, 20u);
    // The focused item's text is black on its white bar; an unfocused one's
    // is white on black.
    EXPECT_GT(CountNot(38, 200, ItemY(1), ItemY(1) + 16, 0xffffffu), 20u);
    uint32_t whiteText = 0;
    for (int32_t y = ItemY(0); y < ItemY(0) + 16; y++)
        for (int32_t x = 38; x < 200; x++) whiteText += At(x, y) == 0xffffffu;
    EXPECT_GT(whiteText, 20u);
    // Item 2's caption is grey on its black bar.
    uint32_t grey = 0;
    for (int32_t y = ItemY(2); y < ItemY(2) + 16; y++)
        for (int32_t x = 38; x < 120; x++) grey += At(x, y) == 0x808080u;
    EXPECT_GT(grey, 10u);
}

TEST_F(FrontEndItemsGL, GlyphsOfTheDemoFontLandWhereTheTableSays)
{
    // One unfocused item whose text is a single known character.
    LanguageSetText(1153, "M");
    gMenuPages[10].items[3] = MenuItem{MIT_OPTION, 0, 0, 0, 1153, 0, nullptr};
    Items(10, 0);
    widgets.erase(widgets.begin(), widgets.begin() + 3);
    Draw("frontend-glyph");
    const FontGlyph &g = demo.fonts[1][size_t('M' - 32)];
    ASSERT_GT(g.width, 2);
    const int32_t x0 = 36 + 2, y0 = ItemY(3) - 2;
    uint32_t covered = 0, lit = 0;
    for (int32_t ty = 1; ty + 1 < g.height; ty++)
        for (int32_t tx = 1; tx + 1 < g.width; tx++) {
            const uint32_t a = demo.argb[size_t(g.y + ty) * FONT_SHEET_EDGE + size_t(g.x + tx)] >> 24;
            if (a != 255) continue;
            covered++;
            lit += At(x0 + tx, y0 + ty) == 0xffffffu;
        }
    ASSERT_GT(covered, 5u);
    EXPECT_GE(lit * 10, covered * 8) << lit << " of " << covered;
    LanguageSetText(1153, nullptr);
}

TEST_F(FrontEndItemsGL, MasterclassMedalsByTheBestMark)
{
    gMasterclassMedals[0] = 0x7;   // lessons 0 to 2 bronze
    gMasterclassMedals[1] = 0x6;   // 1 and 2 silver
    gMasterclassMedals[2] = 0x4;   // 2 gold
    Items(18, 7);
    Draw("frontend-page18");
    const uint32_t expected[4] = {0x9D4623u, 0xBCBCBCu, 0xFFAC00u, 0x808080u};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(At(36 - 17 + 8, ItemY(i) + 8), expected[i]) << i;
}

TEST_F(FrontEndItemsGL, LanguageThreeHasTheWiderBar)
{
    MenuSetLayoutForLanguage(3);
    Items(70, 0);
    Draw("frontend-language3");
    EXPECT_EQ(At(36 + 280, ItemY(0) + 8), 0xffffffu);   // 315 - 32 = 283 wide
    EXPECT_EQ(At(36 + 280, ItemY(1) + 8), 0x000000u);
    MenuSetLayoutForLanguage(0);
    Draw("frontend-language0");
    EXPECT_NE(At(36 + 240, ItemY(0) + 8), 0xffffffu);
}

} // namespace
