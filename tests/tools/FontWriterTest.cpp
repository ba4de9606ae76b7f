// The font-index writer against the layout: u16 unused, an i16 table offset
// per font from byte 2, then per font 224 glyphs {u8 x, y, width, height} for
// codes 32..255; and the demo sheet's seven fonts inside 256 x 256.
#include "tools/datagen/FontWriter.h"

#include <gtest/gtest.h>

namespace {

TEST(FontWriter, IndexLayout)
{
    FontTable a, b;
    a['A' - 32] = {1, 2, 3, 4};
    a[255 - 32] = {5, 6, 7, 8};
    b[' ' - 32] = {9, 10, 11, 12};
    DataGenBuffer out;
    ASSERT_TRUE(FontBuildIndex({a, b}, &out));
    const std::vector<uint8_t> &x = out.bytes;
    ASSERT_EQ(x.size(), 6u + 2 * 896);
    EXPECT_EQ(x[0] | x[1] << 8, 0);
    EXPECT_EQ(x[2] | x[3] << 8, 6);
    EXPECT_EQ(x[4] | x[5] << 8, 902);
    const size_t at = 6 + 4 * ('A' - 32), last = 6 + 4 * 223, space = 902;
    EXPECT_EQ(std::vector<uint8_t>(x.begin() + long(at), x.begin() + long(at) + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(x.begin() + long(last), x.begin() + long(last) + 4),
              (std::vector<uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(std::vector<uint8_t>(x.begin() + long(space), x.begin() + long(space) + 4),
              (std::vector<uint8_t>{9, 10, 11, 12}));
    EXPECT_FALSE(FontBuildIndex({}, &out));
}

TEST(FontWriter, DemoSheetHoldsSevenFontsInOneTexture)
{
    FontSheet sheet;
    ASSERT_TRUE(FontBuildDemoSheet(&sheet));
    ASSERT_EQ(sheet.fonts.size(), 7u);
    ASSERT_EQ(sheet.argb.size(), 256u * 256u);
    for (size_t font = 0; font < 7; font++) {
        const FontTable &t = sheet.fonts[font];
        uint32_t height = 0;
        for (const FontGlyph &g : t) {
            if (!g.width) continue;
            EXPECT_LE(g.x + g.width, 256) << font;
            EXPECT_LE(g.y + g.height, 256) << font;
            if (!height) height = g.height;
            EXPECT_EQ(g.height, height) << "one line height per font";
        }
        // Digits show something (half covered texels at least); the space is clear.
        for (char c : {'8', '0'}) {
            const FontGlyph &g = t[size_t(c - 32)];
            ASSERT_GT(g.width, 0) << font << " " << c;
            uint32_t opaque = 0;
            for (uint32_t y = g.y; y < uint32_t(g.y + g.height); y++)
                for (uint32_t x = g.x; x < uint32_t(g.x + g.width); x++) opaque += (sheet.argb[y * 256 + x] >> 24) >= 128;
            EXPECT_GT(opaque, 3u) << font << " " << c;
        }
        const FontGlyph &s = t[0];
        for (uint32_t y = s.y; y < uint32_t(s.y + s.height); y++)
            for (uint32_t x = s.x; x < uint32_t(s.x + s.width); x++) EXPECT_EQ(sheet.argb[y * 256 + x] >> 24, 0u);
    }
}

}  // namespace
