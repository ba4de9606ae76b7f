// Writer of 3D-text glyph sets (".3df") and the demo fonts "Fonts\m1\A.3df"
// and "Fonts\m1\C.3df". The layout:
//   0 u32 0, 4 u32 flags (1 relocated, 2 lit), 8 256 x u32: per character
//   code the file offset of its mesh image, 0 for none; from 1040 the mesh
//   images, each at a 16-byte boundary, their section offsets counted from
//   the file start.
// The demo glyphs are one prelit mesh per printable character but the space
// (codes 33..126): a quad facing -z per filled cell of a 5 x 7 pattern,
// textured with the white texture 0 of the "Fonts" set. A glyph's filled
// columns are centred on x = 0, its first column at +x (text runs towards
// -x, which a viewer looking along +z has on the right), its bottom row on
// y = 0; two unused positions half a cell beyond its sides widen its bound
// so that letters stand a cell apart.
#pragma once

#include "tools/datagen/DataGen.h"
#include "tools/datagen/MeshWriter.h"

#include <array>
#include <cstdint>
#include <string>

enum : uint32_t {
    FONT3D_CODES = 256,
    FONT3D_TABLE = 8,
    FONT3D_FIRST_MESH = 1040,
    FONT3D_DEMO_TEXTURE = 0,  // white, of the "Fonts" set
};

// Per code the glyph mesh, or null; codes given the same image share one
// mesh in the file.
typedef std::array<const MeshWriterImage *, FONT3D_CODES> Font3DGlyphs;
void Font3DBuildFile(const Font3DGlyphs &glyphs, uint32_t flags, DataGenBuffer *out);

// How a demo font draws its cells: cell size in model units and the vertex
// colours of the top and the bottom row (graded between).
struct Font3DStyle {
    float cellWidth, cellHeight;
    uint32_t top, bottom;
};
extern const Font3DStyle kFont3DStyleA;  // 200 x 200, white
extern const Font3DStyle kFont3DStyleC;  // 160 x 220, white to grey

// The 5 x 7 pattern of a code (bit 4 the first column, row 0 the top), all
// zero for codes without a glyph.
std::array<uint8_t, 7> Font3DPattern(uint8_t code);
// The glyph mesh of a code with a pattern; empty (no positions) otherwise.
MeshWriterImage Font3DDemoGlyph(uint8_t code, const Font3DStyle &style);
void Font3DBuildDemo(const Font3DStyle &style, DataGenBuffer *out);

bool Font3DWriteDemo(const std::string &root);
