// The glyph-set writer against the ".3df" layout: u32 0, u32 flags, 256
// u32 mesh offsets from byte 8, meshes from 1040 at 16-byte boundaries
// with their section offsets counted from the file start; and the demo
// fonts' glyphs: the 5 x 7 cells of each printable character but the space.
#include "tools/datagen/Font3DWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

uint32_t U32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

float F32(const std::vector<uint8_t> &b, size_t at)
{
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(Font3DWriter, FileLayout)
{
    const MeshWriterImage x = Font3DDemoGlyph('x', kFont3DStyleA), dot = Font3DDemoGlyph('.', kFont3DStyleA);
    Font3DGlyphs glyphs{};
    glyphs['x'] = glyphs['X'] = &x;
    glyphs['.'] = &dot;
    DataGenBuffer out;
    Font3DBuildFile(glyphs, 2, &out);
    const std::vector<uint8_t> &f = out.bytes;
    EXPECT_EQ(U32(f, 0), 0u);
    EXPECT_EQ(U32(f, 4), 2u);
    const uint32_t atDot = U32(f, 8 + 4 * '.'), atX = U32(f, 8 + 4 * 'x');
    EXPECT_EQ(atDot, 1040u);  // codes in order: '.' (46) before 'X' (88)
    EXPECT_EQ(U32(f, 8 + 4 * 'X'), atX);
    EXPECT_GT(atX, atDot);
    EXPECT_EQ(atX % 16, 0u);
    for (uint32_t code = 0; code < 256; code++)
        if (code != '.' && code != 'x' && code != 'X') {
            EXPECT_EQ(U32(f, 8 + 4 * code), 0u) << code;
        }
    for (uint32_t at : {atDot, atX}) {
        EXPECT_EQ(U32(f, at), 0xb1a3be54u);
        EXPECT_EQ(U32(f, at + 8), 1u);    // prelit, textured
        EXPECT_EQ(U32(f, at + 64), 0u);   // the white texture
        EXPECT_EQ(U32(f, at + 116), at + 192u);  // positions, from the file start
    }
    // '.': the 2 x 2 cells at the bottom of columns 1 and 2 (rows 5 and 6),
    // 16 corners and the two bearings.
    EXPECT_EQ(U32(f, atDot + 76), 18u);
    EXPECT_EQ(U32(f, atDot + 92), 24u);  // 4 cells, 6 indices each
    const size_t p = atDot + 192;
    EXPECT_EQ(F32(f, p + 0), 200.0f);     // the first corner: the first column's left edge
    EXPECT_EQ(F32(f, p + 4), 400.0f);     // row 5's top
    EXPECT_EQ(F32(f, p + 16 * 16), 300.0f);        // bearing at +x
    EXPECT_EQ(F32(f, p + 16 * 17), -300.0f);       // bearing at -x
    EXPECT_GE(f.size(), size_t(atX) + 192u);
}

TEST(Font3DWriter, DemoFontsHoldThePrintableCharactersButTheSpace)
{
    DataGenBuffer a, c;
    Font3DBuildDemo(kFont3DStyleA, &a);
    Font3DBuildDemo(kFont3DStyleC, &c);
    for (uint32_t code = 0; code < 256; code++) {
        const bool glyph = code >= 33 && code <= 126;
        EXPECT_EQ(U32(a.bytes, 8 + 4 * code) != 0, glyph) << code;
        EXPECT_EQ(U32(c.bytes, 8 + 4 * code) != 0, glyph) << code;
    }
    // 'I' in A: a bar of 3 cells over and under a stem of 5, 11 cells of 200.
    const uint32_t at = U32(a.bytes, 8 + 4 * 'I');
    EXPECT_EQ(U32(a.bytes, at + 76), 11u * 4u + 2u);
    const MeshWriterImage i = Font3DDemoGlyph('I', kFont3DStyleC);
    ASSERT_EQ(i.positions.size(), 46u);
    float top = 0.0f;
    for (const MeshWriterVector &v : i.positions) top = std::max(top, v.y);
    EXPECT_EQ(top, 7.0f * 220.0f);
    EXPECT_EQ(i.positions.back().x, -(1.5f * 160.0f + 80.0f));
    EXPECT_EQ(i.colours.front(), 0xffffffffu);
    EXPECT_EQ(i.colours.back(), 0xffa0a0a0u);  // the bottom row's lower corners
}

}  // namespace
