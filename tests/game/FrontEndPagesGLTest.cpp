// The menus' drawing routines and whole pages drawn headless on the GL
// device at 800 x 600 over a grey field: frames without width or height,
// the panel's tab by overlay layout, shadows under their text, and each page
// opened in turn with its title, items and the four prompts with their
// icons, bright or dim. Each frame is dumped as a TGA into the test home.
#include "game/frontend/FrontEndDraw.h"

#include "game/frontend/FrontEndPages.h"
#include "game/shell/Session.h"
#include "tests/game/MenuGLFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class FrontEndPagesGL : public MenuGL {
protected:
    static constexpr uint32_t kUnderFrames = 10;   // the field under list 11
    void SetUp() override
    {
        MenuGL::SetUp();
        if (!started) return;
        // The widget pool on a world of the test's own, without the class
        // running.
        savedWorld = gQKCurrentWorld;
        gQKCurrentWorld = &widgetWorld;
        QKWidgetsCreate(nullptr, 0);
    }
    void TearDown() override
    {
        if (started) {
            FrontEndClosePage();
            QKWidgetsDestroyAll(nullptr);
            gQKCurrentWorld = savedWorld;
            FrontEndPagesReset();
            gFrontEndLayoutIndex = 0;
            gCurrentSession = 0;
        }
        MenuGL::TearDown();
    }
    QKWorld widgetWorld = {};
    QKWorld *savedWorld = nullptr;
    static uint32_t ListLength(uint32_t list)
    {
        uint32_t n = 0;
        for (RenderItem *item = gRenderLists[list]; item; item = item->next) n++;
        return n;
    }
    // Red of a dim icon: white at alpha 64 over the grey.
    static bool Dim(uint32_t p) { return Red(p) >= 0x98 && Red(p) <= 0xA8 && p != 0x808080u; }
};

TEST_F(FrontEndPagesGL, FramesWithoutWidthOrHeightDrawOnlyTheirCornersAndRealSides)
{
    const struct {
        float x, y, width, height;
        uint32_t pieces;
    } cases[] = {{100, 100, 60, 40, 8}, {300, 100, 0, 40, 6}, {500, 100, 0, 0, 4}, {600, 100, 50, 0, 6}};
    for (const auto &c : cases) {
        uint32_t pieces = 0;
        Draw("frontend-frame", [&] {
            const uint32_t before = ListLength(FRONTEND_FRAME_LIST);
            FrontEndDrawFrame(c.x, c.y, c.width, c.height);
            pieces = ListLength(FRONTEND_FRAME_LIST) - before;
        }, kUnderFrames);
        EXPECT_EQ(pieces, c.pieces) << c.x;
    }
    Draw("frontend-frames", [] {
        FrontEndDrawFrame(100, 100, 60, 40);
        FrontEndDrawFrame(300, 100, 0, 40);
    }, kUnderFrames);
    // Corners 3 x 3 outside the rectangle, edges 3 wide along it.
    EXPECT_EQ(At(98, 98), 0xffffffu);
    EXPECT_EQ(At(161, 141), 0xffffffu);
    EXPECT_EQ(At(130, 98), 0xffffffu);     // top edge
    EXPECT_EQ(At(130, 141), 0xffffffu);    // bottom edge
    EXPECT_EQ(At(98, 120), 0xffffffu);     // left side
    EXPECT_EQ(At(161, 120), 0xffffffu);    // right side
    EXPECT_EQ(At(130, 120), 0x808080u);    // the inside is left alone
    EXPECT_EQ(At(298, 120), 0xffffffu);    // a frame of width 0: its two sides
    EXPECT_EQ(At(301, 120), 0xffffffu);
    EXPECT_EQ(At(304, 120), 0x808080u);
}

TEST_F(FrontEndPagesGL, PanelsHaveATabOnlyInOverlayLayoutsOneAndSeven)
{
    for (uint32_t layout : {0u, 1u, 3u, 7u}) {
        gFrontEndLayoutIndex = layout;
        Draw("frontend-panel", [] { FrontEndDrawPanel(128, 200, 300, 200, 40); }, kUnderFrames);
        const bool tab = layout == 1 || layout == 7;
        // The fill: black at alpha 128 over the grey.
        EXPECT_NEAR(int(Red(At(250, 320))), 0x40, 3) << layout;
        // The last 32 pixels fade to the grey with a tab, are filled without.
        if (tab) {
            EXPECT_GT(Red(At(395, 320)), 0x70u) << layout;
            EXPECT_NEAR(int(Red(At(366, 320))), 0x40, 3) << layout;
        } else {
            EXPECT_NEAR(int(Red(At(395, 320))), 0x40, 3) << layout;
        }
        // No right side: the panel's right end lies open.
        EXPECT_NE(At(401, 320), 0xffffffu) << layout;
        EXPECT_EQ(At(250, 298), 0xffffffu) << layout;   // top edge
        EXPECT_EQ(At(198, 320), 0xffffffu) << layout;   // left side
    }
}

TEST_F(FrontEndPagesGL, ShadowsLieUnderTheirText)
{
    Draw("frontend-text", [] { QKFontDrawText("HHHH", 300, 400, 0xffffffffu, 1, &gRenderLists[17], 0); });
    const uint32_t bare = Count(290, 400, 390, 430, 0xffffffu);
    ASSERT_GT(bare, 20u);
    Draw("frontend-shadowed", [] {
        FrontEndDrawTextShadowed("HHHH", 300, 400, 0xffffffffu, 1, &gRenderLists[17], 0);
    });
    EXPECT_EQ(Count(290, 400, 390, 430, 0xffffffu), bare);   // no glyph pixel darkened
    uint32_t shadow = 0;
    for (int32_t y = 400; y < 430; y++)
        for (int32_t x = 300; x < 400; x++) shadow += Red(At(x, y)) < 0x78;
    EXPECT_GT(shadow, 20u);
}

struct PageCase {
    int32_t page;
    int32_t focus;
    int32_t accept, back, change, move;   // 2 bright, 1 dim, 0 none
};

TEST_F(FrontEndPagesGL, EachPageShowsItsTitleItemsAndPrompts)
{
    gCurrentSession = SESSION_PRACTICE;
    gMenuPages[21].backPage = 19;
    const PageCase cases[] = {
        {70, 0, 2, 1, 1, 2}, {2, 0, 2, 2, 1, 2}, {21, 1, 1, 2, 2, 2}, {19, 0, 2, 2, 1, 2},
        {36, 0, 2, 1, 1, 2}, {15, 0, 2, 2, 0, 0}, {63, 0, 2, 2, 0, 0}, {40, 1, 1, 2, 2, 2},
    };
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.page);
        FrontEndGotoPage(c.page, c.focus);
        ASSERT_EQ(gMenuPageId, c.page);
        MenuPage &page = gMenuPages[c.page];
        Widget *pw = page.widget;
        ASSERT_NE(pw, nullptr);
        pw->state = QKWIDGET_ACTIVE;
        Widget *focused = nullptr;
        for (int32_t i = 0; i < page.count; i++)
            if (Widget *w = page.items[i].widget) {
                w->state = QKWIDGET_ACTIVE;
                if (i == c.focus) focused = w;
            }
        // What the widget tree's focus event tells the items.
        QKWidgetsHighlightRecord moved = {0, focused};
        FrontEndHighlightMoved(reinterpret_cast<QKEventRecord *>(&moved));
        const std::string name = "frontend-page-" + std::to_string(c.page);
        Draw(name.c_str(), [&] {
            FrontEndPageDraw(pw, 0, 0.0f, &gRenderLists[12]);
            for (int32_t i = 0; i < page.count; i++)
                if (Widget *w = page.items[i].widget) FrontEndItemDraw(w, 0, 0.0f, &gRenderLists[16]);
        }, kUnderFrames);
        // The title in white at the page widget's place, (71, 90).
        if (page.title) {
            EXPECT_GT(Count(71, 300, 90, 106, 0xffffffu), 15u);
        }
        EXPECT_EQ(Count(0, 70, 90, 106, 0xffffffu), 0u);
        // The first item's bar.
        if (page.count > 0 && page.items[0].widget) {
            EXPECT_EQ(At(36 + 230, ItemY(0) + 8), c.focus == 0 ? 0xffffffu : 0x000000u);
        }
        // Icons: accept and back in the left column (x 206), change and move
        // in the right one (x 430), on rows 398 and 418.
        const struct {
            int32_t want;
            int32_t x, y;
            int32_t tx, ty;   // a point of the prompt's text box
        } icons[] = {{c.accept, 193, 408, 206, 398}, {c.back, 193, 428, 206, 418},
                     {c.change, 416, 408, 430, 398}, {c.move, 414, 417, 430, 418}};
        for (const auto &icon : icons) {
            const uint32_t p = At(icon.x, icon.y);
            if (icon.want == 2) {
                EXPECT_EQ(p, 0xffffffu) << icon.x << "," << icon.y;
            } else if (icon.want == 1) {
                EXPECT_TRUE(Dim(p)) << icon.x << "," << icon.y << " " << std::hex << p;
            } else {
                EXPECT_EQ(p, 0x808080u) << icon.x << "," << icon.y;
            }
            // The prompt's text: bright text has pure white glyph pixels.
            const uint32_t white = Count(icon.tx, icon.tx + 120, icon.ty, icon.ty + 14, 0xffffffu);
            if (icon.want == 2) {
                EXPECT_GT(white, 2u) << icon.tx << "," << icon.ty;
            } else {
                EXPECT_EQ(white, 0u) << icon.tx << "," << icon.ty;
            }
        }
        FrontEndClosePage();
        QKWidgetsDestroyAll(nullptr);
        FrontEndPagesReset();
    }
}

} // namespace
