// Bitmap fonts over a hand-made index: character mapping, measuring,
// alignment, clipping, the fade bands, scale and shadow, all read from the
// glyph sprites the module hands the 2D layer; damaged indices; loading,
// binding and shutting down; the demo index.
#include "engine/QK3D/QKFont.h"

#include "tests/engine_3d/FontFixture.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Font 0: 'A' 10 x 12 at (10, 20), 'B' 8 x 12, 'W' 20 x 14, ' ' 5, '\'' 3,
// '_' 9. Font 1: 'A' 6 x 9 at (100, 100).
FontTable Font0()
{
    FontTable t;
    // A character's place in the table is its code minus 32, and the four numbers are x, y, width
    // and height. 'A' therefore has to come back as left 10, top 20, right 10 + 10 = 20, bottom 20
    // + 12 = 32. Characters not set here, such as 'C', are expected to act as empty glyphs.
    t['A' - 32] = {10, 20, 10, 12};
    t['B' - 32] = {30, 20, 8, 12};
    t['W' - 32] = {40, 60, 20, 14};
    t[' ' - 32] = {0, 40, 5, 12};
    t['\'' - 32] = {50, 40, 3, 12};
    t['_' - 32] = {60, 40, 9, 12};
    return t;
}
FontTable Font1()
{
    FontTable t;
    // Both the position and the size differ from font 0's 'A', so a lookup in the wrong font shows
    // up in either.
    t['A' - 32] = {100, 100, 6, 9};
    return t;
}

// Starts each test with a two-font index loaded and slots 0 to 2 bound. All three slots share
// texture 2. Slot 2 has a texture but no font behind it, which lets the tests tell "bound but past
// the index" from "not bound".
class QKFontTest : public FontRoot {
protected:
    void SetUp() override
    {
        FontRoot::SetUp();
        WriteIndex("Fonts/Test.fti", {Font0(), Font1()});
        Load("Test.fti");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
        // the library id still at -1.
        ASSERT_GE(gQKFontLibrary, 0);
        BindResident({0, 1, 2});
    }
    const std::vector<DrawnGlyph> &Drawn() { return sDrawn(); }
    // Draws with font 0 into render list 16. The recorded glyphs are shared state that grows with
    // each draw, so they are cleared first and Drawn() then holds this call's sprites alone.
    void Draw(const char *text, int32_t x, int32_t y, uint32_t colour = 0x80ff8040u, uint32_t align = 0)
    {
        sDrawn().clear();
        QKFontDrawText(text, x, y, colour, 0, &gRenderLists[16], align);
    }
    // The clip is taken by value because the draw call wants a pointer, and the tests pass it from
    // const case tables.
    void DrawClipped(const char *text, int32_t x, int32_t y, QKFontRect clip)
    {
        sDrawn().clear();
        QKFontDrawTextClipped(text, x, y, 0xffffffffu, 0, &gRenderLists[16], 0, &clip);
    }
};

struct Rect {
    int32_t l, t, r, b;
};

// Some codes are remapped before the lookup: 10 to the space, 146 to the apostrophe, 172 to the
// underscore. Code 135 has no table entry behind it: it gives left 1 and right 0, a width of -1
// that pulls the pen back, and does so even for font 7, which has no table. Other codes below 32,
// and fonts outside the index, give an empty rectangle.
TEST_F(QKFontTest, CharacterMapping)
{
    struct Case {
        uint32_t code;
        int32_t font;
        Rect want;
    };
    const Case cases[] = {
        {'A', 0, {10, 20, 20, 32}},  {'A', 1, {100, 100, 106, 109}}, {10, 0, {0, 40, 5, 52}},
        {146, 0, {50, 40, 53, 52}},  {172, 0, {60, 40, 69, 52}},     {135, 0, {1, 0, 0, 0}},
        {135, 7, {1, 0, 0, 0}},      {31, 0, {0, 0, 0, 0}},          {0, 0, {0, 0, 0, 0}},
        {'C', 0, {0, 0, 0, 0}},      {'A', 2, {0, 0, 0, 0}},         {'A', 8, {0, 0, 0, 0}},
        {'A', -1, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Filled with 7s so that a lookup which leaves the rectangle untouched fails, even where
        // zeros are expected.
        QKFontRect r = {7, 7, 7, 7};
        QKFontGetGlyph(&r, c.code, c.font);
        EXPECT_EQ(r.left, c.want.l) << c.code << " font " << c.font;
        EXPECT_EQ(r.top, c.want.t) << c.code << " font " << c.font;
        EXPECT_EQ(r.right, c.want.r) << c.code << " font " << c.font;
        EXPECT_EQ(r.bottom, c.want.b) << c.code << " font " << c.font;
    }
}

// Width is the sum of the advances and height is that of the tallest glyph: "AW" is 10 + 20 = 30
// wide and 14 high. QKFontMeasureText and QKFontGetTextSize apply the current scale, while
// QKFontMeasureString ignores it.
TEST_F(QKFontTest, MeasuresScaledAndUnscaled)
{
    struct Case {
        const char *text;
        float scale;
        int32_t font;
        int32_t w, h;      // scaled
        int32_t sw, sh;    // unscaled
    };
    // Literals such as "A\x87" "B" are split because a hex escape swallows every hex digit after
    // it, and 'A' and 'B' are hex digits. The escapes \x87, \x92 and \xac are codes 135, 146 and
    // 172.
    const Case cases[] = {
        {"A", 1.0f, 0, 10, 12, 10, 12},
        {"A\xac", 1.0f, 0, 10, 12, 10, 12},    // the underline adds no width
        {"A\x87" "B", 1.0f, 0, 17, 12, 17, 12}, // one pixel back
        {"AW", 1.0f, 0, 30, 14, 30, 14},
        {"A\nB", 1.0f, 0, 23, 12, 23, 12},      // newline measures as a space
        {"\x01" "A", 1.0f, 0, 10, 12, 10, 12},
        {"\x92", 1.0f, 0, 3, 12, 3, 12},
        {"", 1.0f, 0, 0, 0, 0, 0},
        {"A", 1.5f, 0, 15, 18, 10, 12},
        {"AB", 1.5f, 0, 27, 18, 18, 12},
        {"A\x87", 1.5f, 0, 13, 18, 9, 12},      // 13.5 truncated
        {"W", 1.5f, 0, 30, 21, 20, 14},
        {"A", 1.0f, 1, 6, 9, 6, 9},
        {"A", 1.0f, 2, 0, 0, 0, 0},             // bound, but past the index
        {"A", 1.0f, 3, 0, 0, 0, 0},             // not bound
        {"A", 1.0f, 8, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The scale is state kept by the module, not an argument of the measuring calls, so it is
        // set again for each case.
        QKFontSetStyle(0, 2, c.scale, 0);
        // Starting from -1 shows that the zeros expected for empty text and unusable fonts are
        // really written.
        int32_t w = -1, h = -1;
        QKFontMeasureText(c.text, &w, &h, c.font);
        EXPECT_EQ(w, c.w) << '"' << c.text << "\" at " << c.scale << " font " << c.font;
        EXPECT_EQ(h, c.h) << '"' << c.text << "\" at " << c.scale << " font " << c.font;
        QKFontGetTextSize(c.text, &w, &h, c.font);
        EXPECT_EQ(w, c.w);
        QKFontMeasureString(c.text, &w, &h, c.font);
        EXPECT_EQ(w, c.sw) << '"' << c.text << '"';
        EXPECT_EQ(h, c.sh) << '"' << c.text << '"';
    }
    int32_t w = -1, h = -1;
    // Null text has to write zeros to both outputs, not leave them as they were.
    QKFontMeasureText(nullptr, &w, &h, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(QKFontTest, GlyphSpritesOfAPlainString)
{
    Draw("AB", 100, 50, 0x80ff8040u);
    ASSERT_EQ(Drawn().size(), 2u);
    const Sprite &a = Drawn()[0].sprite, &b = Drawn()[1].sprite;
    EXPECT_EQ(a.flags, 0x99u);
    EXPECT_EQ(a.library, gQKFontLibrary);
    // Texture 2 is the one the fixture bound to slot 0; the sprite takes its texture from the
    // slot, not from the font number.
    EXPECT_EQ(a.textureId, 2u);
    EXPECT_EQ(a.list, &gRenderLists[16]);
    EXPECT_EQ(a.blendMode, 2u);
    EXPECT_EQ(a.colour, 0x80ff8040u);
    EXPECT_EQ(a.x, 100.0f);
    EXPECT_EQ(a.y, 50.0f);
    EXPECT_EQ(a.sourceX, 10);
    EXPECT_EQ(a.sourceY, 20);
    EXPECT_EQ(a.sourceWidth, 10);
    EXPECT_EQ(a.sourceHeight, 12);
    // The pen has moved on by the width of 'A': 100 + 10.
    EXPECT_EQ(b.x, 110.0f);
    EXPECT_EQ(b.sourceX, 30);
    EXPECT_EQ(b.sourceWidth, 8);

    QKFontSetStyle(0, 5, 1.0f, 0);
    Draw("A", 100, 50);
    ASSERT_EQ(Drawn().size(), 1u);
    // The second argument of QKFontSetStyle reaches the sprite as its blend mode.
    EXPECT_EQ(Drawn()[0].sprite.blendMode, 5u);

    // Positions are 16-bit: 65636 is 100.
    Draw("A", 65636, 50);
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].sprite.x, 100.0f);
}

// The pen moves by each glyph's width, with exceptions. Code 135 draws nothing and steps back one
// pixel, so 'B' lands at 109. Code 172 draws the underscore at the pen without moving it, so the
// underscore and 'B' are both at 110. A newline draws the 5-pixel space, which puts 'B' at 115.
TEST_F(QKFontTest, SpecialCodesMoveThePen)
{
    struct Case {
        const char *text;
        std::vector<float> xs;    // of the glyphs drawn
        std::vector<int32_t> sx;  // their source x
    };
    const Case cases[] = {
        {"AB", {100, 110}, {10, 30}},
        {"A\x87" "B", {100, 109}, {10, 30}},           // pulled one pixel closer
        {"A\xac" "B", {100, 110, 110}, {10, 60, 30}},   // underscore under the B
        {"\x01\x02" "A", {100}, {10}},                  // control codes are empty
        {"A\nB", {100, 110, 115}, {10, 0, 30}},         // newline as a space
        {"ACB", {100, 110}, {10, 30}},                  // no glyph, no advance
    };
    for (const Case &c : cases) {
        Draw(c.text, 100, 50);
        // Fatal on purpose: the loop below indexes the drawn glyphs by the expected count and
        // would read past the end if fewer came out.
        ASSERT_EQ(Drawn().size(), c.xs.size()) << c.text;
        for (size_t i = 0; i < c.xs.size(); i++) {
            EXPECT_EQ(Drawn()[i].sprite.x, c.xs[i]) << c.text << " glyph " << i;
            EXPECT_EQ(Drawn()[i].sprite.sourceX, c.sx[i]) << c.text << " glyph " << i;
        }
    }
}

TEST_F(QKFontTest, ScaleOneAndAHalf)
{
    QKFontSetStyle(0, 2, 1.5f, 0);
    Draw("AAB", 100, 50);
    ASSERT_EQ(Drawn().size(), 3u);
    for (const DrawnGlyph &d : Drawn()) {
        // Differs from the unscaled 0x99 in bit 0x02 alone, which is expected once the scale is no
        // longer 1.
        EXPECT_EQ(d.sprite.flags, 0x9bu);
        EXPECT_EQ(d.sprite.scaleX, 1.5f);
        EXPECT_EQ(d.sprite.scaleY, 1.5f);
    }
    EXPECT_EQ(Drawn()[0].sprite.x, 100.0f);
    EXPECT_EQ(Drawn()[1].sprite.x, 115.0f);  // a 10-pixel glyph advances 15
    EXPECT_EQ(Drawn()[2].sprite.x, 130.0f);
    EXPECT_EQ(Drawn()[0].sprite.sourceWidth, 10);  // the sprite scales the glyph
}

TEST_F(QKFontTest, Alignment)
{
    // "AB" is 18 x 12; "A", 135, "B" is 17 wide.
    struct Case {
        const char *text;
        uint32_t align;
        float x, y;
    };
    // Bit 1 centres and bit 2 right-aligns; bit 4 centres vertically and bit 8 puts the bottom at
    // y. With both bits of a pair set, centring wins, so 3 acts as 1 and 12 as 4. For the 18 x 12
    // "AB": 100 - 9 = 91, 100 - 18 = 82, 50 - 6 = 44, 50 - 12 = 38. The half of an odd width is
    // truncated: 17 / 2 = 8, giving 92.
    const Case cases[] = {
        {"AB", 0, 100, 50},  {"AB", 1, 91, 50},  {"AB", 2, 82, 50},       {"AB", 3, 91, 50},
        {"AB", 4, 100, 44},  {"AB", 8, 100, 38}, {"AB", 12, 100, 44},     {"AB", 5, 91, 44},
        {"AB", 10, 82, 38},  {"A\x87" "B", 1, 92, 50},
    };
    for (const Case &c : cases) {
        Draw(c.text, 100, 50, 0xffffffffu, c.align);
        ASSERT_FALSE(Drawn().empty());
        EXPECT_EQ(Drawn()[0].sprite.x, c.x) << "align " << c.align;
        EXPECT_EQ(Drawn()[0].sprite.y, c.y) << "align " << c.align;
    }
    // Alignment measures with the scale.
    QKFontSetStyle(0, 2, 1.5f, 0);
    // At scale 1.5 "AB" measures 27 x 18, so the right and bottom alignment gives 100 - 27 = 73
    // and 50 - 18 = 32.
    Draw("AB", 100, 50, 0xffffffffu, 2 | 8);
    ASSERT_FALSE(Drawn().empty());
    EXPECT_EQ(Drawn()[0].sprite.x, 73.0f);
    EXPECT_EQ(Drawn()[0].sprite.y, 32.0f);
}

// A cut at the left or top moves the sprite and its source by the same amount and shrinks the size
// to match. With the left edge at 105, 'A' at 100 loses 5 columns: x 105, source x 15, width 5. A
// cut at the right or bottom only shrinks the size.
TEST_F(QKFontTest, ClippingCutsGlyphsAndStopsAtTheRight)
{
    struct Glyph {
        float x, y;
        int32_t sx, sy, sw, sh;
    };
    struct Case {
        const char *what;
        const char *text;
        int32_t x, y;
        QKFontRect clip;
        std::vector<Glyph> want;
    };
    // The right and bottom edges are exclusive: a glyph starting at 120 with the right edge at 120
    // is not drawn, nor is one at y 50 with the bottom at 50. A glyph wholly left of the clip is
    // dropped but still moves the pen: with the left edge at 115, 'B' still starts at 110 and
    // keeps its last 3 columns.
    const Case cases[] = {
        {"past the right", "AAAA", 100, 50, {0, 0, 125, 480},
         {{100, 50, 10, 20, 10, 12}, {110, 50, 10, 20, 10, 12}, {120, 50, 10, 20, 5, 12}}},
        {"ending on the right edge", "AAA", 100, 50, {0, 0, 120, 480},
         {{100, 50, 10, 20, 10, 12}, {110, 50, 10, 20, 10, 12}}},
        {"cut at the left", "AB", 100, 50, {105, 0, 640, 480},
         {{105, 50, 15, 20, 5, 12}, {110, 50, 30, 20, 8, 12}}},
        {"left of the left", "AB", 100, 50, {115, 0, 640, 480}, {{115, 50, 35, 20, 3, 12}}},
        {"cut at the top", "A", 100, 50, {0, 55, 640, 480}, {{100, 55, 10, 25, 10, 7}}},
        {"above the top", "A", 100, 50, {0, 63, 640, 480}, {}},
        {"cut at the bottom", "A", 100, 50, {0, 0, 640, 58}, {{100, 50, 10, 20, 10, 8}}},
        {"below the bottom", "A", 100, 50, {0, 0, 640, 50}, {}},
        {"right of the right", "A", 130, 50, {0, 0, 125, 480}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DrawClipped(c.text, c.x, c.y, c.clip);
        ASSERT_EQ(Drawn().size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); i++) {
            const Sprite &s = Drawn()[i].sprite;
            const Glyph &g = c.want[i];
            EXPECT_EQ(s.x, g.x) << i;
            EXPECT_EQ(s.y, g.y) << i;
            EXPECT_EQ(s.sourceX, g.sx) << i;
            EXPECT_EQ(s.sourceY, g.sy) << i;
            EXPECT_EQ(s.sourceWidth, g.sw) << i;
            EXPECT_EQ(s.sourceHeight, g.sh) << i;
        }
    }
    // Text is clipped to the screen: 630 + 10 runs past 640.
    Draw("AA", 625, 50);
    ASSERT_EQ(Drawn().size(), 2u);
    // The second 'A' starts at 625 + 10 = 635, which leaves 5 of its 10 columns before the screen
    // edge.
    EXPECT_EQ(Drawn()[1].sprite.sourceWidth, 5);
}

// Colour alpha 128; the line is 'A' high (12).
TEST_F(QKFontTest, VerticalFadeBand)
{
    // The band fades in from b[0] to b[1], is full up to b[2] and fades out to b[3]. A glyph in a
    // fade gets two alphas, one for each horizontal edge: fading in, the sprite colour belongs to
    // the bottom and the edge colour to the top; fading out, it is the other way round.
    struct Case {
        int32_t b[4];
        int32_t y;
        bool drawn;
        uint32_t alpha;       // of the sprite
        uint32_t edgeFlags;   // 0x2000 top, 0x4000 bottom
        uint32_t edgeAlpha;
        int32_t spriteY, height;
    };
    // Alphas are truncated. At y 105 the glyph spans 105 to 117: the top gets 128 * 5 / 20 = 32,
    // the bottom 128 * 17 / 20 = 108. At y 205 it spans 205 to 217: the top gets 128 * 15 / 20 =
    // 96, the bottom 128 * 3 / 20 = 19. Parts outside the band are cut off, so at y 95 the sprite
    // starts at 100 and is 7 high.
    const Case cases[] = {
        {{100, 120, 200, 220}, 80, false, 0, 0, 0, 0, 0},
        {{100, 120, 200, 220}, 95, true, 44, 0x2000, 0, 100, 7},      // ends inside the fade-in: top transparent
        {{100, 120, 200, 220}, 105, true, 108, 0x2000, 32, 105, 12},
        {{100, 120, 200, 220}, 150, true, 128, 0, 0, 150, 12},
        {{100, 120, 200, 220}, 195, true, 128, 0x4000, 83, 195, 12},
        {{100, 120, 200, 220}, 205, true, 96, 0x4000, 19, 205, 12},
        {{100, 120, 200, 220}, 215, true, 32, 0x4000, 0, 215, 5},
        {{100, 120, 200, 220}, 225, false, 0, 0, 0, 0, 0},
        // Equal edges: hard edges, no division.
        {{100, 100, 200, 200}, 95, true, 128, 0x2000, 0, 100, 7},
        {{100, 100, 200, 200}, 100, true, 128, 0, 0, 100, 12},
        {{100, 100, 200, 200}, 188, true, 128, 0, 0, 188, 12},
        {{100, 100, 200, 200}, 190, true, 128, 0x4000, 0, 190, 10},
        {{100, 100, 200, 200}, 200, false, 0, 0, 0, 0, 0},
        {{0, 0, 0, 5}, 0, true, 128, 0x4000, 0, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "band " << c.b[0] << " " << c.b[1] << " " << c.b[2] << " " << c.b[3]
                                          << ", y " << c.y);
        // The first four edges are the horizontal band and the last four the vertical one. Four
        // zeros leave a direction without a band, whereas {0, 0, 0, 5} above is a real band that
        // cuts at 5.
        QKFontSetClip(0, 0, 0, 0, c.b[0], c.b[1], c.b[2], c.b[3]);
        // A colour unlike any expected one is set before the draw, so a value left over in the 2D
        // layer can't pass for the text's own.
        QK2DSetColour(0x12345678u);
        Draw("A", 100, c.y, 0x80ff8040u);
        ASSERT_EQ(Drawn().size(), c.drawn ? 1u : 0u);
        // There is no sprite to look at when the glyph falls outside the band.
        if (!c.drawn) continue;
        const DrawnGlyph &d = Drawn()[0];
        EXPECT_EQ(d.sprite.colour, c.alpha << 24 | 0xff8040u);
        EXPECT_EQ(d.sprite.flags & 0x6000u, c.edgeFlags);
        // The edge colour only has a meaning when the sprite carries one of the edge flags.
        if (c.edgeFlags) {
            EXPECT_EQ(d.edgeColour, c.edgeAlpha << 24 | 0xff8040u);
        }
        EXPECT_EQ(d.sprite.y, float(c.spriteY));
        EXPECT_EQ(d.sprite.sourceHeight, c.height);
    }
}

// Colour alpha 128; 'A' is 10 wide, its centre x + 5.
TEST_F(QKFontTest, HorizontalFadeBand)
{
    struct Case {
        int32_t a[4];
        int32_t x;
        bool drawn;
        uint32_t alpha;
    };
    // Sideways, a glyph is not cut; it gets a single alpha taken at its centre. At x 115 the
    // centre is 120, giving 128 * 20 / 40 = 64. Both outer edges are inclusive: with the centre
    // exactly on 100 or 340 the glyph is still drawn, at alpha 0, and one pixel further out it is
    // dropped.
    const Case cases[] = {
        {{100, 140, 300, 340}, 90, false, 0},  {{100, 140, 300, 340}, 95, true, 0},
        {{100, 140, 300, 340}, 115, true, 64}, {{100, 140, 300, 340}, 135, true, 128},
        {{100, 140, 300, 340}, 200, true, 128}, {{100, 140, 300, 340}, 295, true, 128},
        {{100, 140, 300, 340}, 315, true, 64}, {{100, 140, 300, 340}, 335, true, 0},
        {{100, 140, 300, 340}, 336, false, 0},
        // Equal edges: hard edges, no division.
        {{100, 100, 300, 300}, 94, false, 0},  {{100, 100, 300, 300}, 95, true, 128},
        {{100, 100, 300, 300}, 295, true, 128}, {{100, 100, 300, 300}, 296, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "band " << c.a[0] << " " << c.a[1] << " " << c.a[2] << " " << c.a[3]
                                          << ", x " << c.x);
        QKFontSetClip(c.a[0], c.a[1], c.a[2], c.a[3], 0, 0, 0, 0);
        Draw("A", c.x, 50, 0x80ff8040u);
        ASSERT_EQ(Drawn().size(), c.drawn ? 1u : 0u);
        if (c.drawn) {
            EXPECT_EQ(Drawn()[0].sprite.colour, c.alpha << 24 | 0xff8040u);
        }
    }
    // A glyph outside the band still moves the pen.
    QKFontSetClip(100, 140, 300, 340, 0, 0, 0, 0);
    Draw("AB", 90, 50, 0x80ff8040u);
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].sprite.x, 100.0f);
    // 'B' is 8 wide and starts at 100, so its centre is 4 pixels into a 40-pixel fade: 128 * 4 /
    // 40 = 12.8, truncated to 12.
    EXPECT_EQ(Drawn()[0].sprite.colour, 12u << 24 | 0xff8040u);  // centre 104
}

TEST_F(QKFontTest, ShadowIsQueuedAfterTheText)
{
    QKFontSetStyle(QKFONT_STYLE_SHADOW, 2, 1.0f, 0);
    Draw("AB", 100, 50, 0x80ff0000u);
    ASSERT_EQ(Drawn().size(), 4u);
    // The order matters here: both text glyphs come first, then both shadow glyphs one pixel right
    // and down. The shadow is black but keeps the alpha of the text, 0x80.
    const float want[4][2] = {{100, 50}, {110, 50}, {101, 51}, {111, 51}};
    const uint32_t colours[4] = {0x80ff0000u, 0x80ff0000u, 0x80000000u, 0x80000000u};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(Drawn()[i].sprite.x, want[i][0]) << i;
        EXPECT_EQ(Drawn()[i].sprite.y, want[i][1]) << i;
        EXPECT_EQ(Drawn()[i].sprite.colour, colours[i]) << i;
        EXPECT_EQ(Drawn()[i].sprite.list, &gRenderLists[16]) << i;
    }
    // The shadow offset grows with the scale, so at 2.0 it is two pixels each way.
    QKFontSetStyle(QKFONT_STYLE_SHADOW, 2, 2.0f, 0);
    Draw("A", 100, 50, 0xffffffffu);
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[1].sprite.x, 102.0f);
    EXPECT_EQ(Drawn()[1].sprite.y, 52.0f);
}

TEST_F(QKFontTest, NothingDrawnWithoutTextFontOrTexture)
{
    Draw(nullptr, 100, 50);
    EXPECT_TRUE(Drawn().empty());
    const int32_t fonts[] = {2, 3, 7, 8, -1};  // past the index, not bound, beyond the slots
    for (int32_t font : fonts) {
        // These calls bypass the Draw helper, so the list has to be cleared by hand.
        sDrawn().clear();
        QKFontDrawText("A", 100, 50, 0xffffffffu, font, &gRenderLists[16], 0);
        EXPECT_TRUE(Drawn().empty()) << font;
    }
    // Slot 1 bound to a texture not yet streamed.
    QKFontBindTexture(1, 1);
    // Font 1 does have a 6-pixel 'A', so the zero width can only come from the texture not being
    // resident: measuring needs the texture just as drawing does.
    int32_t w = -1, h = -1;
    QKFontMeasureText("A", &w, &h, 1);
    EXPECT_EQ(w, 0);
    sDrawn().clear();
    QKFontDrawText("A", 100, 50, 0xffffffffu, 1, &gRenderLists[16], 0);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(QKFontTest, WidenGlyphsAddsOneToGlyphsWithAWidth)
{
    QKFontWidenGlyphs(0);
    QKFontRect r;
    QKFontGetGlyph(&r, 'A', 0);
    // 'A' had its right edge at 10 + 10 = 20; widening adds one column.
    EXPECT_EQ(r.right, 21);
    QKFontGetGlyph(&r, 'C', 0);
    // A zero-width glyph has to stay at zero, or characters the font lacks would start to take up
    // room.
    EXPECT_EQ(r.right, 0);
    QKFontGetGlyph(&r, 'A', 1);
    EXPECT_EQ(r.right, 106) << "other fonts stay";
    // Numbers past the index, or past the slots altogether, have to be ignored; the test passes by
    // returning from both calls.
    QKFontWidenGlyphs(2);  // past the index: nothing
    QKFontWidenGlyphs(9);
}

TEST_F(QKFontTest, SlotsHoldReferencesUntilShutdown)
{
    TextureEntry *e = QKTexFileGetEntry(gQKFontLibrary, 2);
    ASSERT_NE(e, nullptr);
    // Slots 0, 1 and 2 each hold their own reference to the same texture.
    EXPECT_EQ(e->references, 3u);
    QKFontBindTexture(0, 2);  // rebinding drops the old reference
    // The count would be 4 if rebinding took a new reference without giving back the one the slot
    // held.
    EXPECT_EQ(e->references, 3u);
    QKFontUnbindTexture(2);
    EXPECT_EQ(e->references, 2u);
    EXPECT_EQ(gQKFontSlots[2], -1);
    QKFontUnbindTexture(2);  // already free
    QKFontUnbindTexture(8);
    QKFontBindTexture(8, 2);  // no such slot
    // Unbinding a free slot and using a slot number of 8 must both leave the count alone; a second
    // release for slot 2 would make it 1.
    EXPECT_EQ(e->references, 2u);
    {
        // In Ignore mode the error is recorded and execution carries on, so the state after the
        // refused bind can be checked. The inner block ends the capture before the shutdown.
        FatalCapture capture(FatalCapture::Ignore);
        QKFontBindTexture(2, 3);  // the set holds textures 0 to 2
        EXPECT_EQ(capture.Caught().size(), 1u);
    }
    // Slot 2 was already free, and a refused bind must not leave the bad texture number in it.
    EXPECT_EQ(gQKFontSlots[2], -1);
    QKFontShutdown();
    EXPECT_EQ(gQKFontLibrary, -1);
    for (int32_t slot : gQKFontSlots) EXPECT_EQ(slot, -1);
    EXPECT_EQ(QKFontCount(), 0u);
    QKFontRect r;
    // Lookups stay valid after the shutdown and find an empty glyph.
    QKFontGetGlyph(&r, 'A', 0);
    EXPECT_EQ(r.right, 0);
}

TEST_F(QKFontTest, ReloadFreesTheFirstIndex)
{
    // Drops what the fixture loaded, so the baseline taken next counts no font memory.
    QKFontShutdown();
    const uint32_t before = QKMemoryGetUsedCount();
    Load("Test.fti");
    const uint32_t once = QKMemoryGetUsedCount();
    EXPECT_GT(once, before);
    Load("Test.fti");
    // The second load is made without a shutdown in between; equal use shows that the first index
    // was released, not leaked.
    EXPECT_EQ(QKMemoryGetUsedCount(), once);
    EXPECT_EQ(QKFontCount(), 2u);
    // Loading an index binds nothing; textures are bound to slots in a separate step.
    for (int32_t slot : gQKFontSlots) EXPECT_EQ(slot, -1);
    QKFontShutdown();
    EXPECT_EQ(QKMemoryGetUsedCount(), before);
}

// Damaged indices are refused naming the file and the field; nothing past
// the file is read (AddressSanitizer watches), and no font has glyphs.
TEST_F(QKFontTest, DamagedIndicesAreRefused)
{
    // Patches a 16-bit value in place with the low byte first, the order used by the index file.
    auto le16 = [](std::vector<uint8_t> &b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    DataGenBuffer good;
    // Two leading bytes and two 2-byte offsets make 6. A table has 224 entries, codes 32 to 255,
    // of 4 bytes each, which is 896: the second table starts at 6 + 896 = 902 and the file ends at
    // 1798.
    ASSERT_TRUE(FontBuildIndex({Font0(), Font1()}, &good));  // offsets 6 and 902, 1798 bytes
    ASSERT_EQ(good.Size(), 1798u);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *field;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "no font table"});
    cases.push_back({"two bytes", {0, 0}, "no font table"});
    std::vector<uint8_t> b = good.bytes;
    b.resize(1797);
    cases.push_back({"last table one byte short", b, "font 1"});
    b = good.bytes;
    // The first table runs from 6 to 902, so 900 bytes already cut it short and font 0 is the one
    // to be named.
    b.resize(900);
    cases.push_back({"first table cut short", b, "font 0"});
    b = good.bytes;
    // Byte 2 holds the offset of font 0 and byte 4 that of font 1. A table at 1000 would end at
    // 1896, past the 1798 bytes there are.
    le16(b, 2, 1000);
    cases.push_back({"offset past the end", b, "font 0"});
    b = good.bytes;
    le16(b, 4, 0x8000);
    cases.push_back({"negative offset", b, "font 1"});
    b = good.bytes;
    // An offset of 2 would lay the table over the list of offsets itself.
    le16(b, 2, 2);
    cases.push_back({"table over the offsets", b, "font 0"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty module, so the memory count taken next is a true baseline
        // for the check at the end of the loop.
        QKFontShutdown();
        const uint32_t before = QKMemoryGetUsedCount();
        WriteBytes("Fonts/Bad.fti", c.bytes);
        {
            FatalCapture capture(FatalCapture::Ignore);
            Load("Bad.fti");
            ASSERT_EQ(capture.Caught().size(), 1u);
            EXPECT_NE(capture.LastMessage().find("Bad.fti"), std::string::npos) << capture.LastMessage();
            EXPECT_NE(capture.LastMessage().find(c.field), std::string::npos) << capture.LastMessage();
        }
        EXPECT_EQ(QKFontCount(), 0u);
        // With a texture bound to slot 0, the zero width below can be put down to the refused
        // index and not to an unbound slot.
        BindResident({0});
        int32_t w = -1, h = -1;
        QKFontMeasureText("A", &w, &h, 0);
        EXPECT_EQ(w, 0);
        QKFontShutdown();
        EXPECT_EQ(QKMemoryGetUsedCount(), before) << "the refused image is freed";
    }
    // One font and bytes after its table are fine.
    b = good.bytes;
    b.resize(902);
    // An offset of 4 leaves room for a single offset before the table. The two leading bytes are
    // the same as in the two-font file, so the count of 1 follows from this offset: (4 - 2) / 2.
    le16(b, 2, 4);
    b.insert(b.begin() + 4, {0, 0});
    // One full table after the 4 header bytes, plus 10 spare bytes that have to be tolerated.
    b.resize(4 + 896 + 10);
    WriteBytes("Fonts/One.fti", b);
    Load("One.fti");
    EXPECT_EQ(QKFontCount(), 1u);
}

TEST_F(QKFontTest, DemoIndexReadsBackWithSevenFonts)
{
    QKFontShutdown();
    ASSERT_TRUE(FontWriteDemo(mRoot.string()));
    FontSheet sheet;
    // The sheet is built again in memory and serves as the reference for what the written file
    // gives back.
    ASSERT_TRUE(FontBuildDemoSheet(&sheet));
    Load("Fonts.fti");
    ASSERT_EQ(QKFontCount(), 7u);
    for (int32_t font = 0; font < 7; font++)
        for (uint32_t code = 32; code < 256; code++) {
            QKFontRect r;
            QKFontGetGlyph(&r, code, font);
            // Code 135 gives the fixed one-pixel step back, not an entry of the table, so there is
            // nothing to compare it with.
            if (code == 135) continue;
            // The lookup remaps these two codes, so they are compared with the apostrophe and the
            // underscore; their own entries in the sheet are never returned.
            const uint32_t mapped = code == 146 ? '\'' : code == 172 ? '_' : code;
            const FontGlyph &m = sheet.fonts[size_t(font)][mapped - 32];
            EXPECT_EQ(r.left, m.x) << font << " " << code;
            EXPECT_EQ(r.top, m.y) << font << " " << code;
            EXPECT_EQ(r.right - r.left, m.width) << font << " " << code;
            EXPECT_EQ(r.bottom - r.top, m.height) << font << " " << code;
        }
    // Every font has its digits; the body font has the whole code page's letters.
    for (int32_t font = 0; font < 7; font++) {
        QKFontRect r;
        QKFontGetGlyph(&r, '8', font);
        EXPECT_GT(r.right - r.left, 0) << font;
    }
    QKFontRect e;
    // 0xe9 is an accented e in Latin-1 and Windows-1252 and checks that codes above 127 have
    // glyphs too.
    QKFontGetGlyph(&e, 0xe9, 0);
    EXPECT_GT(e.right - e.left, 0);
    // Glyph lookups work without a texture, but measuring needs a bound one.
    BindResident({0});
    int32_t w, h;
    QKFontMeasureText("Race", &w, &h, 0);
    // Loose lower bounds, so the demo glyphs can change in size without breaking the test.
    EXPECT_GT(w, 10);
    EXPECT_GT(h, 8);
}

}  // namespace
