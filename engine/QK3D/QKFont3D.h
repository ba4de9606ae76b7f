// 3D text: a ".3df" model holds one glyph mesh per character code, and an
// instance of it is given a string, laid out once into the instance's data
// (glyph list and bound) and drawn glyph by glyph along the instance's x
// axis, tinted by the instance's colours.
//
// The ".3df" image, used in place:
//   0 u32 unused, 4 u32 flags (1 relocated, 2 lit),
//   8 256 x u32: per character code the offset of its mesh image in the file,
//     0 for none,
//   1032 the mesh images, their section offsets counted from the file start.
// The words keep their offsets after preparation (a 32-bit word holds no
// address here); preparation checks each against the file and each mesh
// before anything uses it, and a refused file keeps no glyphs.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKRenderList.h"

#include <cstdint>

struct Model;
struct ModelInstance;
struct ModelType;
struct Mesh;

enum : uint32_t {
    QKFONT3D_FLAGS = 4,
    QKFONT3D_TABLE = 8,
    QKFONT3D_CODES = 256,
    QKFONT3D_HEADER = 1032,
    QKFONT3D_RELOCATED = 0x1,
    QKFONT3D_LIT = 0x2,
    QKFONT3D_MAX_GLYPHS = 128,     // a longer string is cut here
    QKFONT3D_SPACE_ADVANCE = 1500, // a space without a glyph
    QKFONT3D_I_SHIFT = 250,        // the letter i sits further along
};

struct Font3DGlyph {
    uint32_t code;
    int32_t offset;  // along the instance's x axis
};

// The instance's data: this head, then count glyphs (60 + 8 n bytes).
struct Font3DText {
    Bound bound;
    uint32_t count;
    uint32_t tint;          // ARGB, modulates the glyphs' surface colours
    uint32_t secondColour;  // written into each glyph mesh before it is drawn
};
static_assert(sizeof(Font3DText) == 60, "the text head is 60 bytes");

extern ModelType QKFont3DType;

// Lays the string out into new data of the instance (the old is freed) and
// returns it; null text counts as empty.
Font3DText *QKFontSetText3D(ModelInstance *instance, const char *text);
// Nothing without data.
void QKFontSetText3DColour(ModelInstance *instance, uint32_t secondColour, uint32_t tint);
Font3DText *QKFontGetText3D(ModelInstance *instance);
Font3DGlyph *QKFont3DGlyphs(Font3DText *text);

// Slot 4: checks and relocates the glyph meshes, computes their bounds.
void QKFont3DPrepare(Model *model);
// Slot 13.
void QKFont3DDraw(ModelInstance *instance, RenderList *list);
// The glyph mesh of a prepared model for a code, or null.
Mesh *QKFont3DGlyphMesh(Model *model, uint32_t code);
