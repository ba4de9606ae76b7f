// Writer of bitmap-font indices (".fti") and the demo fonts: "Fonts\Fonts.fti"
// and the texture set "Fonts", whose texture 2 holds seven fonts in one
// 256 x 256 sheet rendered from DejaVu with FreeType.
#pragma once

#include "tools/datagen/DataGen.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    FONT_FIRST_CODE = 32,
    FONT_GLYPHS = 224,       // codes 32..255
    FONT_SHEET_EDGE = 256,
    FONT_DEMO_FONTS = 7,
    FONT_SHEET_TEXTURE = 2,  // of the "Fonts" set
};

// A glyph's rectangle in the sheet in texels; all 0 for a code without one.
struct FontGlyph {
    uint8_t x = 0, y = 0, width = 0, height = 0;
};
typedef std::array<FontGlyph, FONT_GLYPHS> FontTable;

// The layout: u16 unused, one i16 table offset per font from byte 2, then
// the tables of 224 glyphs {u8 x, u8 y, u8 width, u8 height}, in font order.
bool FontBuildIndex(const std::vector<FontTable> &fonts, DataGenBuffer *out);

// The demo sheet: ARGB texels (white, the alpha the glyph's coverage), row
// by row, and each font's table. The glyph boxes are a font's advance wide
// and its line high, the baseline at the same height in every box.
struct FontSheet {
    std::vector<uint32_t> argb;
    std::vector<FontTable> fonts;
};
bool FontBuildDemoSheet(FontSheet *sheet);

bool FontWriteDemo(const std::string &root);
