// The set-up page drawn headless on the GL device at 800 x 600 over a grey
// field with the demo kit (GlobTex 42): the tiles' boxes highlighted and
// not, the pressure bars of the tyre tile, and the tyre editor's cells (the
// highlighted one's text white, the edited one's bar white). Each frame is
// dumped as a TGA into the test home.
#include "game/cars/Car.h"
#include "game/frontend/Garage.h"
#include "game/frontend/SetupPage.h"
#include "tests/game/MenuGLFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SetupPageGL : public MenuGL {
protected:
    static constexpr uint32_t kField = 8;   // under the kit's lists 9 and 10
    void SetUp() override
    {
        MenuGL::SetUp();
        if (!started) return;
        widgets.Start();
        TextureInfo kit = {};
        for (int frame = 0; frame < 100 && !kit.resident; frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
            QKTexFileGetInfo(gGlobTexLibrary, 42, &kit);
        }
        ASSERT_EQ(kit.resident, 1u);
        for (uint32_t w = 0; w < 4; w++) setup.v[8 * w + 4] = 20.0f;
        setup.v[4] = 35.0f;    // front-left: half the bar
        setup.v[12] = 50.0f;   // front-right: all of it
        gPlayerSetup = &setup;
        page = QKWidgetsAlloc();
        QKWidgetsLink(page, nullptr);
        main = SetupCreatePage(page);
    }
    void TearDown() override
    {
        if (started) {
            gPlayerSetup = nullptr;
            gSetupEditPart = -1;
            widgets.Stop();
        }
        MenuGL::TearDown();
    }
    static void Activate(Widget *w)
    {
        w->state = QKWIDGET_ACTIVE;
        for (Widget *c = w->firstChild; c; c = c->next) Activate(c);
    }
    static void Highlight(Widget *w, bool on)
    {
        if (on) w->focusFlags |= QKWIDGET_HIGHLIGHTED;
        else w->focusFlags &= ~uint32_t(QKWIDGET_HIGHLIGHTED);
    }
    void DrawPage(const char *name)
    {
        Activate(main);
        Draw(name, [&] {
            SetupPageDraw(main, 0, 1.0f, nullptr);
            for (Widget *b : gSetupButtons)
                if (b) SetupButtonDraw(b, 0, 1.0f, nullptr);
            for (Widget *t : gSetupTiles)
                if (t) SetupTileDraw(t, 0, 1.0f, nullptr);
            if (gSetupEditor) SetupEditorDraw(gSetupEditor, 0, 1.0f, nullptr);
            for (Widget *c : gSetupCells)
                if (c) SetupCellDraw(c, 0, 1.0f, nullptr);
        }, kField);
    }
    // A box colour at alpha 200 over the grey field, within rounding.
    static bool Near(uint32_t p, int r, int g, int b)
    {
        return std::abs(int((p >> 16) & 255) - r) <= 3 && std::abs(int((p >> 8) & 255) - g) <= 3 &&
               std::abs(int(p & 255) - b) <= 3;
    }
    uint32_t CountNear(int32_t x0, int32_t y0, int32_t w, int32_t h, int r, int g, int b) const
    {
        uint32_t n = 0;
        for (int32_t y = y0; y < y0 + h; y++)
            for (int32_t x = x0; x < x0 + w; x++) n += Near(At(x, y), r, g, b);
        return n;
    }
    // Pixels of a box darker than the boxes and the field: black text.
    uint32_t CountDark(int32_t x0, int32_t x1, int32_t y0, int32_t y1) const
    {
        uint32_t n = 0;
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++) n += Red(At(x, y)) < 0x40;
        return n;
    }
    static void Position(const Widget *w, int32_t *x, int32_t *y) { QKWidgetsGetPosition(w, x, y); }

    CarSetup setup = {};
    MenuGLWidgetWorld widgets;
    Widget *page = nullptr, *main = nullptr;
};

// 0xC891BCE7 and 0xC8919599 at alpha 200 over 0x808080.
constexpr int kLit[3] = {141, 175, 209}, kDim[3] = {141, 144, 148};

TEST_F(SetupPageGL, TilesShowTheirBoxesByHighlightAndTheTyreTileItsPressures)
{
    ASSERT_NE(main, nullptr);
    int32_t mx = 0, my = 0;
    Position(main, &mx, &my);
    EXPECT_EQ(mx, (800 - 448) / 2);
    EXPECT_EQ(my, gMenuBottom - 200);
    gSetupLastTile = 1;   // the camera stays where it is
    Highlight(gSetupTiles[1], true);
    DrawPage("setup-tiles");
    for (int32_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        int32_t x = 0, y = 0;
        Position(gSetupTiles[i], &x, &y);
        EXPECT_EQ(x, mx + (i % 4) * 112);
        EXPECT_EQ(y, my + (i / 4) * 100);
        // The content box's inside, 112 x 80 less its frame.
        const uint32_t lit = CountNear(x + 10, y + 30, 92, 60, kLit[0], kLit[1], kLit[2]);
        const uint32_t dim = CountNear(x + 10, y + 30, 92, 60, kDim[0], kDim[1], kDim[2]);
        if (i == 1) {
            EXPECT_GT(lit, 2000u);
            EXPECT_EQ(dim, 0u);
        } else {
            EXPECT_GT(dim, 2000u);
            EXPECT_EQ(lit, 0u);
        }
        // The title in black on the title box.
        EXPECT_GT(CountDark(x + 5, x + 100, y + 2, y + 16), 20u);
    }
    // The tyre tile (0): per wheel a row 19 pixels high, its label from
    // x + 6 and a 32-pixel bar from x + 74, 3 below the row's top, filled
    // over (pressure - 20) / 30 of 29 pixels; front-left 35, front-right 50,
    // the rears 20. Nothing of a label reaches its bar.
    int32_t x = 0, y = 0;
    Position(gSetupTiles[0], &x, &y);
    const struct {
        int32_t cx, cy;
        bool left, right;   // filled near the bar's start, near its end
    } bars[] = {{x + 74, y + 27, true, false}, {x + 74, y + 46, true, true}, {x + 74, y + 65, false, false},
                {x + 74, y + 84, false, false}};
    for (const auto &b : bars) {
        SCOPED_TRACE(b.cx - x);
        if (b.left) EXPECT_EQ(At(b.cx + 4, b.cy + 4), 0x000000u);
        else EXPECT_NE(At(b.cx + 4, b.cy + 4), 0x000000u);
        if (b.right) EXPECT_EQ(At(b.cx + 26, b.cy + 4), 0x000000u);
        else EXPECT_NE(At(b.cx + 26, b.cy + 4), 0x000000u);
        // The frame's top line runs the bar's length.
        EXPECT_EQ(At(b.cx + 16, b.cy), 0x000000u);
        // The label is drawn left of the bar, and the gap before the bar
        // and the rows between the bars hold no black.
        EXPECT_GT(CountDark(x + 6, x + 70, b.cy - 3, b.cy + 13), 10u) << "the label";
        EXPECT_EQ(CountDark(x + 70, x + 73, b.cy - 3, b.cy + 13), 0u) << "the label stops short of the bar";
        EXPECT_EQ(CountDark(x + 74, x + 106, b.cy + 10, b.cy + 16), 0u) << "under the bar, before the next row";
    }
}

TEST_F(SetupPageGL, TheTyreEditorShowsItsCellsByHighlightAndEdit)
{
    ASSERT_NE(main, nullptr);
    SetupOpenPartEditor(0, main);
    ASSERT_EQ(gSetupEditPart, 0);
    for (int32_t c = 0; c < 4; c++) ASSERT_NE(gSetupCells[c], nullptr);
    // Front-left highlighted and edited, front-right neither.
    Highlight(gSetupCells[0], true);
    gSetupCells[0]->user[SETUP_WORD_EDITING] = 1;
    DrawPage("setup-editor-tyres");
    int32_t mx = 0, my = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Position(main, &mx, &my);
    Position(gSetupCells[0], &x0, &y0);
    Position(gSetupCells[1], &x1, &y1);
    EXPECT_EQ(x0, mx + 25);
    EXPECT_EQ(y0, my + 50);
    EXPECT_EQ(x1, mx + 147);
    EXPECT_EQ(y1, my + 48);
    // The bars: 64 long, 14 below the cell's top, filled over
    // (pressure - 20) / 30 of 61 pixels: white while edited, else black.
    EXPECT_EQ(At(x0 + 10, y0 + 18), 0xffffffu) << "the edited bar";
    EXPECT_NE(At(x0 + 50, y0 + 18), 0xffffffu) << "35 fills half of it";
    EXPECT_EQ(At(x1 + 10, y1 + 18), 0x000000u);
    EXPECT_EQ(At(x1 + 58, y1 + 18), 0x000000u) << "50 fills all of it";
    // The values under the bars: white text on the highlighted cell, black
    // on the other.
    EXPECT_GT(Count(x0, x0 + 64, y0 + 36, y0 + 50, 0xffffffu), 5u);
    EXPECT_EQ(Count(x1, x1 + 64, y1 + 36, y1 + 50, 0xffffffu), 0u);
    EXPECT_GT(CountDark(x1, x1 + 64, y1 + 36, y1 + 50), 20u);
    // The editor's title box is the highlighted tile colour.
    EXPECT_GT(CountNear(mx + 60, my + 4, 150, 12, kLit[0], kLit[1], kLit[2]), 200u);
    // The strip behind four buttons: button 4 is hidden.
    EXPECT_EQ(SetupButtonStripWidth(), 84);
}

}  // namespace
