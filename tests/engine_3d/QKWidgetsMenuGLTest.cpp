// A three-item menu of widgets in a demo font on the started engine's GL
// device, headless: the focus on the second item, whose draw routine fills
// its highlight under the text. The frame is dumped as TGA and read at
// pixels worked out from the demo glyph table and sheet.
#include "engine/QK3D/QKWidgets.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QKEngine.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"
#include "tests/engine_3d/FrameDump.h"
#include "tests/support/D3D8ReadBack.h"
#include "tools/datagen/FontWriter.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Indexes the font library's texture binding, the font passed to QKFontDrawText and the demo
// sheet's table, so the pixels expected below are worked out from the same glyphs that are drawn.
const int32_t kFont = 1;
// Opaque on purpose: ground samples on the second item must equal 0x2040c0 exactly, with no
// blending with the cleared frame.
const uint32_t kHighlight = 0xff2040c0u;
const char *const kLabels[3] = {"Race", "Setup", "Quit"};
// DrawItem places the text with these offsets and the sampling code repeats the same sums, so a
// change here moves both together.
const int32_t kItemX = 100, kItemY[3] = {100, 150, 200}, kTextDX = 8, kTextDY = 7;

// Set as each item's draw routine. user[0] holds the label's index, and the rectangle is drawn
// only when the widget code has flagged the widget as highlighted, so its colour in the frame
// shows that the focus reached the drawing.
void DrawItem(Widget *w, uint32_t, float, RenderList *list)
{
    int32_t x, y;
    QKWidgetsGetPosition(w, &x, &y);
    // The list draws its last item first: the text goes on top.
    QKFontDrawText(kLabels[w->user[0]], x + kTextDX, y + kTextDY, 0xffffffffu, kFont, list, 0);
    if (w->focusFlags & QKWIDGET_HIGHLIGHTED) {
        Rect2D r = {};
        r.list = list;
        r.x = float(x), r.y = float(y);
        r.width = float(w->width), r.height = float(w->height);
        r.colour = kHighlight;
        QK2DDrawRect(&r);
    }
}

class QKWidgetsMenuGL : public testing::Test {
protected:
    // Works on copies of the global configurations, so the windowed 640 by 480 set-up does not
    // leak into other tests. config.platform points at the fixture's own pc, which therefore stays
    // a member and lasts as long as the engine runs.
    void SetUp() override
    {
        D3D8SetBackend(D3D8_BACKEND_GL);
        pc = gQKSysPCConfig;
        config = gQKEngineConfig;
        config.platform = &pc;
        pc.deviceOptions = QKDEVOPT_DEFAULT | QKDEVOPT_WINDOWED;
        pc.windowWidth = 640;
        pc.windowHeight = 480;
        gQKQuit = 0;
        format = gQKScreenDumpFormat;
        ASSERT_EQ(QKEngineInit(&config), 0);
        // Set before the skip below, because TearDown also runs after a skip and must shut down an
        // engine that did start.
        up = true;
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        folder = CaseTempFolder("qkwidgets_menu_dumps");
        std::filesystem::remove_all(folder);
    }
    // An assertion can leave SetUp or the test body at any point, so the object, the class and the
    // engine are each undone only if they were reached. The object goes before its class, and the
    // engine last.
    void TearDown() override
    {
        if (object) QKGameObjectDestroy(object);
        if (registered) QKGameObjectClassUnregister(&gQKWidgetsClass);
        QKFontShutdown();
        gQKScreenDumpFormat = format;
        QKScreenDumpSetDevice(nullptr);
        if (up) QKEngineShutdown();
        gQKQuit = 0;
    }

    QKSysPCConfig pc;
    QKEngineConfig config;
    uint32_t format = 0;
    bool up = false, registered = false;
    QKGameObject *object = nullptr;
    QKWorld world = {};
    std::string folder;
};

// One pixel to look up in the dumped frame, in screen coordinates with the origin at the top left.
struct Sample {
    uint32_t x, y;
    bool glyph;         // a covered texel: near white; else the ground exactly
    uint32_t ground;
};

TEST_F(QKWidgetsMenuGL, MenuInADemoFontWithTheSecondItemHighlighted)
{
    QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
    QKFontLoadIndex("Fonts", index);
    QKFileClose(index);
    ASSERT_GE(gQKFontLibrary, 0);
    QKFontBindTexture(kFont, FONT_SHEET_TEXTURE);
    TextureInfo info = {};
    // The texture becomes resident over a number of frames, so empty frames are run until it is,
    // at most 100 so that a failed load ends in the assertion below instead of a hang.
    for (int frame = 0; frame < 100 && !info.resident; frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        QKTexFileGetInfo(gQKFontLibrary, FONT_SHEET_TEXTURE, &info);
    }
    ASSERT_EQ(info.resident, 1u);

    QKGameObjectResetWorld(&world);
    QKGameObjectSelectWorld(&world);
    QKGameObjectClassRegister(&gQKWidgetsClass);
    registered = true;
    object = QKGameObjectCreate(&gQKWidgetsClass, 0);
    ASSERT_NE(object, nullptr);
    Widget *items[3];
    for (uint32_t i = 0; i < 3; i++) {
        Widget *w = items[i] = QKWidgetsAlloc();
        ASSERT_NE(w, nullptr);
        // Only the anchor bits are replaced; with the top left anchor x and y are plain screen
        // pixels, which the samples rely on.
        w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT;
        w->x = kItemX, w->y = kItemY[i], w->width = 200, w->height = 30;
        w->focusFlags = QKWIDGET_FOCUSABLE | QKWIDGET_AUTO_LINKS;
        w->draw = DrawItem;
        w->user[0] = i;
        QKWidgetsLink(w, nullptr);
    }
    // The focus is set after all three are linked, since a widget outside the forest cannot take
    // it.
    QKWidgetsSetFocus(items[1]);
    ASSERT_EQ(gQKWidgetsFocus, items[1]);

    // The pointer: GlobTex 4, a white arrow with its tip at the pointer.
    int32_t globTex = QKTexFileOpen("GlobTex");
    ASSERT_GE(globTex, 0);
    QKTexFileUseTexture(globTex, 4, &info);
    for (int frame = 0; frame < 100 && !info.resident; frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        QKTexFileGetInfo(globTex, 4, &info);
    }
    ASSERT_EQ(info.resident, 1u);
    gQKWidgetsPointerLibrary = globTex;
    gQKWidgetsPointerTexture = 4;
    const uint32_t mouse = gQKMousePresent, cursor = gQKCursorShown;
    gQKMousePresent = 1;
    gQKCursorShown = 0;
    gQKPointerX = 400;
    gQKPointerY = 300;
    QKWidgetsShowPointer(0);

    QKEngineFrameBegin();
    // Asks for a clear in this one frame; the samples expecting 0 depend on it. It is put back to
    // 0 after the frame.
    gCurrentViewport->clearTarget = 1;
    QKGameObjectDrawPass(0);
    QKEngineFrameEnd();
    gCurrentViewport->clearTarget = 0;
    gQKMousePresent = mouse;
    gQKCursorShown = cursor;
    // The pointer is detached from the library before the texture is released and the file closed,
    // so nothing drawn later refers to a closed library.
    gQKWidgetsPointerLibrary = -1;
    QKTexFileReleaseTexture(globTex, 4);
    QKTexFileClose(globTex);

    const DecodedRgb tga = DumpFrameAsTga(folder);
    ASSERT_EQ(tga.error, "");
    ASSERT_EQ(tga.width, 640u);
    ASSERT_EQ(tga.height, 480u);

    // Where the glyphs of each label fall, from the demo table and sheet:
    // covered texels whose upper and left neighbours are covered too (the
    // filter leans a little on them), and clear texels in clear ground.
    FontSheet sheet;
    ASSERT_TRUE(FontBuildDemoSheet(&sheet));
    const FontTable &table = sheet.fonts[kFont];
    // The sheet is 256 texels wide and stored row by row; the top byte of a texel is its alpha.
    auto alpha = [&](int32_t x, int32_t y) { return sheet.argb[size_t(y) * 256 + size_t(x)] >> 24; };
    std::vector<Sample> samples;
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t ground = i == 1 ? kHighlight & 0xffffffu : 0u;
        // Two points just inside opposite corners, away from the text: for the second item (102,
        // 152) and (297, 177). They show that the highlight fills the whole 200 by 30 rectangle,
        // and that the other two items have none.
        samples.push_back({uint32_t(kItemX + 2), uint32_t(kItemY[i] + 2), false, ground});
        samples.push_back({uint32_t(kItemX + 197), uint32_t(kItemY[i] + 27), false, ground});
        int32_t pen = kItemX + kTextDX;
        for (const char *c = kLabels[i]; *c; c++) {
            // The table starts at the space, character 32, so 'R' (82) is entry 50.
            const FontGlyph &g = table[size_t(*c - 32)];
            int found[2] = {0, 0};
            // The scan stays one texel inside the glyph's cell, because the tests below read the
            // neighbours on every side and must not pick up the next glyph on the sheet.
            for (int32_t ty = g.y + 1; ty + 1 < g.y + g.height; ty++)
                for (int32_t tx = g.x + 1; tx + 1 < g.x + g.width; tx++) {
                    bool covered = alpha(tx, ty) == 255 && alpha(tx - 1, ty) >= 160 && alpha(tx, ty - 1) >= 160 &&
                                   alpha(tx - 1, ty - 1) >= 160;
                    bool clear = true;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++) clear = clear && alpha(tx + dx, ty + dy) == 0;
                    // Text is drawn one texel to one pixel, so the offset within the cell is added
                    // to the pen and the text's top edge.
                    const uint32_t sx = uint32_t(pen + tx - g.x), sy = uint32_t(kItemY[i] + kTextDY + ty - g.y);
                    if (covered && found[0] < 2) samples.push_back({sx, sy, true, ground}), found[0]++;
                    if (clear && found[1] < 1) samples.push_back({sx, sy, false, ground}), found[1]++;
                }
            // Without this a glyph that yields no samples would pass unnoticed.
            EXPECT_GT(found[0], 0) << "no covered texel in '" << *c << "'";
            pen += g.width;
        }
    }
    // Below and beside the menu the frame stays clear; the arrow is white
    // inside and clear to the right of its edge.
    samples.push_back({kItemX + 100, 240, false, 0});
    samples.push_back({50, 160, false, 0});
    // The tip is at (400, 300): this point is 4 right and 12 down, within the arrow, while the
    // next is 20 right and 2 down, past its edge.
    samples.push_back({404, 312, false, 0xffffffu});
    samples.push_back({420, 302, false, 0});

    size_t glyphs = 0;
    for (const Sample &s : samples) {
        const uint32_t got = tga.Pixel(s.x, s.y);
        if (s.glyph) {
            glyphs++;
            // Red and green alone are checked: the highlight's blue is 0xc0, already above the
            // 0xb0 limit, and would not tell a glyph from its ground.
            EXPECT_GE((got >> 16) & 0xff, 0xb0u) << "glyph at " << s.x << ", " << s.y;
            EXPECT_GE((got >> 8) & 0xff, 0xb0u) << "glyph at " << s.x << ", " << s.y;
        } else {
            EXPECT_EQ(got, s.ground) << "ground at " << s.x << ", " << s.y;
        }
    }
    // The labels have 13 letters with at most two glyph samples each, so 26 is the most there can
    // be.
    EXPECT_GE(glyphs, 12u);
}

}  // namespace
