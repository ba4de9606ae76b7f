// Bitmap fonts: each font is a table of glyph rectangles inside one texture
// of the font texture set, and a string is drawn as one sprite per
// character. The module loads the font index, binds up to 8 font slots to
// textures, measures and aligns text, clips it to a rectangle, fades it over
// bands at the edges of scrolling areas and can add a drop shadow. Loading
// the index registers the 3D-text model type (QKFont3D) with the model layer.
#pragma once

#include "engine/QK3D/QKFont3D.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFile.h"

#include <cstdint>

struct ModelType;
struct Sprite;

enum : uint32_t {
    QKFONT_SLOTS = 8,
    QKFONT_FIRST_CODE = 32,          // the tables hold codes 32..255
    QKFONT_GLYPHS = 224,
    QKFONT_GLYPH_BYTES = 4,          // u8 x, y, width, height
    QKFONT_TABLE_BYTES = QKFONT_GLYPHS * QKFONT_GLYPH_BYTES,
    QKFONT_INDEX_OFFSETS = 2,        // i16 table offsets from here, one per font
};

// Alignment flags of QKFontDrawText.
enum : uint32_t {
    QKFONT_ALIGN_CENTRE = 0x1,       // x is the middle
    QKFONT_ALIGN_RIGHT = 0x2,        // x is the right end
    QKFONT_ALIGN_MIDDLE = 0x4,       // y is the middle
    QKFONT_ALIGN_BOTTOM = 0x8,       // y is the bottom
};

enum : uint32_t { QKFONT_STYLE_SHADOW = 0x1 };

// Character codes with a meaning of their own.
enum : uint8_t {
    QKFONT_CODE_NEWLINE = 10,        // drawn as a space
    QKFONT_CODE_BACKSTEP = 135,      // one pixel back, nothing drawn
    QKFONT_CODE_QUOTE = 146,         // drawn as an apostrophe
    QKFONT_CODE_UNDERLINE = 172,     // an underscore under the next character
};

// Screen pixels; for glyphs, texels of the font texture.
struct QKFontRect {
    int32_t left, top, right, bottom;
};

// Style of the following draws. A fade band is off while its four edges
// are all 0; otherwise text fades in from edge 0 to 1 and out from 2 to 3.
struct QKFontStyle {
    uint32_t flags;                  // QKFONT_STYLE_*
    uint32_t blendMode;              // 2 at start
    float scale;                     // 1.0 at start
    int32_t a[4];                    // horizontal band, screen x
    int32_t b[4];                    // vertical band, screen y
};

// Per slot the texture id of the font set it draws from, or -1.
extern int32_t gQKFontSlots[QKFONT_SLOTS];
// TextureLibrary slot of the font set; -1 when none is open.
extern int32_t gQKFontLibrary;
extern QKFontStyle gQKFontStyle;
// Where glyph sprites go: the 2D module's QK2DDrawSprite; tests may record
// them instead.
extern void (*gQKFontSpriteRoutine)(const Sprite *sprite);

// Reads the index whole; a damaged index is a fatal error naming the file
// and the field, and past it no font has glyphs. Closes a set opened before,
// opens the named set, empties the slots and registers the 3D-text type.
void QKFontLoadIndex(const char *setName, QKFileDescriptor index);
// Releases the bound textures and closes the set when one is open; frees
// the index in every case.
void QKFontShutdown();
// Fonts in the index read (at most QKFONT_SLOTS).
uint32_t QKFontCount();

// A slot above 7 is ignored. Binding a bound slot drops its old texture;
// a texture the set does not hold leaves the slot unbound.
void QKFontBindTexture(int32_t slot, int32_t textureId);
void QKFontUnbindTexture(int32_t slot);
// Adds 1 to the width of every glyph of the font that has one.
void QKFontWidenGlyphs(int32_t font);
// The glyph rectangle {left, top, right, bottom} after character mapping;
// empty for codes below 32 and for fonts the index does not hold.
void QKFontGetGlyph(QKFontRect *out, uint32_t character, int32_t font);

void QKFontSetStyle(uint32_t flags, uint32_t blendMode, float scale, uint32_t unused);
void QKFontSetClip(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t b0, int32_t b1, int32_t b2, int32_t b3);

// Size of a string times the text scale, truncated; 0 x 0 for null text or
// a font whose texture is not resident.
void QKFontMeasureText(const char *text, int32_t *width, int32_t *height, int32_t font);
void QKFontGetTextSize(const char *text, int32_t *width, int32_t *height, int32_t font);
// The same without the scale.
void QKFontMeasureString(const char *text, int32_t *width, int32_t *height, int32_t font);

// Draws aligned text clipped to the screen, or to the caller's rectangle.
void QKFontDrawText(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, RenderList *list,
                    uint32_t align);
void QKFontDrawTextClipped(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, RenderList *list,
                           uint32_t align, const QKFontRect *clip);
// The drawing core: characters step bytes apart, clipped to the rectangle.
void QKFontDrawString(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, RenderList *list,
                      const QKFontRect *clip, int32_t step);
