/*
 * Turns a font index and a texture set into clipped, fading text, one sprite per character.
 * QKFontLoadIndex comes first: it records the table offsets that GlyphTable looks up and opens the
 * set from which QKFontBindTexture fills the slots. Measuring and drawing then share two sources,
 * ResidentTexture for the slot's texture and QKFontGetGlyph for the rectangles, so a font without
 * a resident texture measures 0 x 0 and draws nothing. Scale, blend mode, shadow flag and fade
 * bands live in gQKFontStyle and hold for later draws until they are set again.
 */
#include "engine/QK3D/QKFont.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "engine/QKSysWindow.h"

#include <cmath>

// Each slot is spelled out because 0 is a usable texture id: if QKFONT_SLOTS grew, an entry left
// out here would start as texture 0 instead of unbound.
int32_t gQKFontSlots[QKFONT_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
int32_t gQKFontLibrary = -1;
QKFontStyle gQKFontStyle = {0, 2, 1.0f, {0, 0, 0, 0}, {0, 0, 0, 0}};
void (*gQKFontSpriteRoutine)(const Sprite *sprite) = QK2DDrawSprite;

// The index image and where each font's glyph table starts in it.
static QKMemoryHandle sIndex = QK_MEMORY_NONE;
// 0 whenever no checked index is held. GlyphTable tests it before it touches sIndex, so it has to
// drop to 0 together with the handle.
static uint32_t sFontCount = 0;
static uint32_t sTables[QKFONT_SLOTS];

// -------------------------------------------------------------------- index

static void FreeIndex()
{
    if (sIndex != QK_MEMORY_NONE) QKMemoryFree(sIndex);
    sIndex = QK_MEMORY_NONE;
    sFontCount = 0;
}

// The offsets run from byte 2 up to the first glyph table; every table must
// lie wholly inside the file. Returns false after the fatal error.
static bool ReadIndex(QKFileDescriptor file, QKMemoryHandle handle)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(QKMemoryGetPointer(handle));
    const uint32_t size = QKMemoryGetSize(handle);
    uint32_t end = size;  // where the offsets stop: the lowest table seen
    uint32_t count = 0;
    // The file stores no count; the lowest table offset seen marks where the offsets stop. With a
    // first offset of 6, end becomes 6 and bytes 2..5 hold two offsets; a third would end at byte
    // 8, so the loop stops at count 2.
    while (count < QKFONT_SLOTS) {
        const uint32_t at = QKFONT_INDEX_OFFSETS + 2 * count;
        if (at + 2 > end) break;
        const int32_t offset = int16_t(uint16_t(bytes[at] | bytes[at + 1] << 8));
        // Offsets are signed, so a stored value from 0x8000 up is negative and fails the first
        // test. A table may not begin inside the offsets read so far, and needs 224 x 4 = 896
        // bytes before the end of the file.
        if (offset < int32_t(at + 2) || uint32_t(offset) + QKFONT_TABLE_BYTES > size) {
            QKFatalError("QKFont: The font index \"%s\" is damaged: the table offset of font %u (%d, at byte %u) "
                         "does not leave a table of %u bytes inside the file (%u bytes).",
                         QKFileGetName(file), count, offset, at, QKFONT_TABLE_BYTES, size);
            return false;
        }
        sTables[count++] = uint32_t(offset);
        if (uint32_t(offset) < end) end = uint32_t(offset);
    }
    if (!count) {
        QKFatalError("QKFont: The font index \"%s\" is damaged: its %u bytes hold no font table offset.",
                     QKFileGetName(file), size);
        return false;
    }
    // Set last: a damaged file returns earlier with the count still 0 from FreeIndex, so offsets
    // already written to sTables stay unused.
    sFontCount = count;
    return true;
}

// Null for a font outside the index, which callers must test. The address is fetched from the
// handle at each call, and sTables holds offsets only.
static const uint8_t *GlyphTable(int32_t font)
{
    if (font < 0 || uint32_t(font) >= sFontCount) return nullptr;
    return static_cast<const uint8_t *>(QKMemoryGetPointer(sIndex)) + sTables[font];
}

static void CloseSet()
{
    if (gQKFontLibrary < 0) return;
    // Textures go back before the set is closed, because QKFontUnbindTexture releases only while
    // gQKFontLibrary is still valid.
    for (int32_t slot = 0; slot < int32_t(QKFONT_SLOTS); slot++) QKFontUnbindTexture(slot);
    QKTexFileClose(gQKFontLibrary);
    gQKFontLibrary = -1;
}

void QKFontLoadIndex(const char *setName, QKFileDescriptor index)
{
    QKMemoryHandle handle = QKFileLoad(index);
    if (handle != QK_MEMORY_NONE) QKFileWaitLoaded(handle);
    // The old index goes even when the new file failed to load, so glyphs of the previous font set
    // are never paired with the textures of the new one.
    FreeIndex();
    if (handle != QK_MEMORY_NONE) {
        if (ReadIndex(index, handle))
            sIndex = handle;
        else
            QKMemoryFree(handle);
    }
    CloseSet();
    gQKFontLibrary = QKTexFileOpen(setName);
    for (int32_t &slot : gQKFontSlots) slot = -1;
    QK3DModelTypeRegister(&QKFont3DType);
}

void QKFontShutdown()
{
    CloseSet();
    FreeIndex();
}

uint32_t QKFontCount() { return sFontCount; }

// -------------------------------------------------------------------- slots

void QKFontBindTexture(int32_t slot, int32_t textureId)
{
    if (slot < 0 || uint32_t(slot) >= QKFONT_SLOTS) return;
    // The old texture is dropped before the new id is checked, so a refused id leaves the slot at
    // -1 and not on its former texture.
    QKFontUnbindTexture(slot);
    TextureInfo info;
    QKTexFileUseTexture(gQKFontLibrary, textureId, &info);
    // The texture layer has refused a closed set or an id it does not hold.
    if (gQKFontLibrary < 0 || textureId < 0 || uint32_t(textureId) >= QKTexFileGetCount(gQKFontLibrary)) return;
    gQKFontSlots[slot] = textureId;
}

void QKFontUnbindTexture(int32_t slot)
{
    // An unbound slot returns here, so a second call does not release the texture twice.
    if (slot < 0 || uint32_t(slot) >= QKFONT_SLOTS || gQKFontSlots[slot] < 0) return;
    if (gQKFontLibrary >= 0) QKTexFileReleaseTexture(gQKFontLibrary, gQKFontSlots[slot]);
    gQKFontSlots[slot] = -1;
}

void QKFontWidenGlyphs(int32_t font)
{
    uint8_t *table = const_cast<uint8_t *>(GlyphTable(font));
    if (!table) return;
    // This edits the loaded index in place: each call adds another texel, and the effect lasts
    // until the index is loaded again. Measuring and drawing both see it. Zero widths stay 0, so
    // absent glyphs remain absent.
    for (uint32_t i = 0; i < QKFONT_GLYPHS; i++) {
        uint8_t &width = table[i * QKFONT_GLYPH_BYTES + 2];
        if (width) width++;
    }
}

void QKFontGetGlyph(QKFontRect *out, uint32_t character, int32_t font)
{
    *out = {0, 0, 0, 0};
    character &= 0xff;
    // The mapping runs before the test against QKFONT_FIRST_CODE; otherwise newline, code 10,
    // would be rejected instead of becoming a space.
    if (character == QKFONT_CODE_NEWLINE) character = ' ';
    else if (character == QKFONT_CODE_QUOTE) character = '\'';
    else if (character == QKFONT_CODE_UNDERLINE) character = '_';
    else if (character == QKFONT_CODE_BACKSTEP) {
        // left 1 with right 0 gives a width of -1, which is how callers that add right - left move
        // one pixel back without a special case.
        out->left = 1;
        return;
    }
    const uint8_t *table = GlyphTable(font);
    if (character < QKFONT_FIRST_CODE || !table) return;
    // 'A' is code 65, so its entry is number 33 and starts at byte 132 of the table. The mask to
    // 0xff keeps the entry number at 223 or less.
    const uint8_t *g = table + (character - QKFONT_FIRST_CODE) * QKFONT_GLYPH_BYTES;
    *out = {g[0], g[1], g[0] + g[2], g[1] + g[3]};
}

// -------------------------------------------------------------------- style

void QKFontSetStyle(uint32_t flags, uint32_t blendMode, float scale, uint32_t)
{
    // The fade bands are left alone; only QKFontSetClip changes them. The fourth argument is
    // ignored.
    gQKFontStyle.flags = flags;
    gQKFontStyle.blendMode = blendMode;
    gQKFontStyle.scale = scale;
}

void QKFontSetClip(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t b0, int32_t b1, int32_t b2, int32_t b3)
{
    gQKFontStyle.a[0] = a0, gQKFontStyle.a[1] = a1, gQKFontStyle.a[2] = a2, gQKFontStyle.a[3] = a3;
    gQKFontStyle.b[0] = b0, gQKFontStyle.b[1] = b1, gQKFontStyle.b[2] = b2, gQKFontStyle.b[3] = b3;
}

// ---------------------------------------------------------------- measuring

// The font's texture, when it is bound and resident; -1 otherwise.
static int32_t ResidentTexture(int32_t font)
{
    // The library is tested as well as the slot, since texture ids mean something only within the
    // open set.
    if (font < 0 || uint32_t(font) >= QKFONT_SLOTS || gQKFontLibrary < 0 || gQKFontSlots[font] < 0) return -1;
    TextureInfo info;
    QKTexFileGetInfo(gQKFontLibrary, gQKFontSlots[font], &info);
    return info.resident ? gQKFontSlots[font] : -1;
}

void QKFontMeasureString(const char *text, int32_t *width, int32_t *height, int32_t font)
{
    *width = *height = 0;
    if (!text || ResidentTexture(font) < 0) return;
    for (const uint8_t *c = reinterpret_cast<const uint8_t *>(text); *c; c++) {
        QKFontRect g;
        QKFontGetGlyph(&g, *c, font);
        // A backstep counts as -1: widths 8, -1 and 6 add up to 13. An underline adds no width
        // because it shares the place of the next character, but its height still counts.
        if (*c != QKFONT_CODE_UNDERLINE) *width += g.right - g.left;
        if (g.bottom - g.top > *height) *height = g.bottom - g.top;
    }
}

void QKFontMeasureText(const char *text, int32_t *width, int32_t *height, int32_t font)
{
    // Scaling happens once, on the sum: 13 texels at scale 1.5 give 19.5, truncated to 19.
    QKFontMeasureString(text, width, height, font);
    *width = int32_t(float(*width) * gQKFontStyle.scale);
    *height = int32_t(float(*height) * gQKFontStyle.scale);
}

void QKFontGetTextSize(const char *text, int32_t *width, int32_t *height, int32_t font)
{
    QKFontMeasureText(text, width, height, font);
}

// ------------------------------------------------------------------ drawing

// part x alpha / span, where an empty span (two equal band edges) fades
// nothing: the glyph is inside the band and keeps its alpha.
static uint32_t Fade(int32_t part, uint32_t alpha, int32_t span)
{
    if (span <= 0) return alpha;
    // Multiplied before dividing to keep precision: 4 pixels into a 16-pixel band at alpha 255 is
    // 1020 / 16 = 63.
    return uint32_t(part * int32_t(alpha) / span);
}

static uint32_t WithAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0xffffffu) | (alpha & 0xffu) << 24; }

static bool AnyOf(const int32_t edges[4]) { return edges[0] || edges[1] || edges[2] || edges[3]; }

// One pass over the string from pen x.
static void DrawPass(const uint8_t *text, float penX, int32_t y, uint32_t colour, int32_t font, int32_t texture,
                     RenderList *list, QKFontRect clip, int32_t step)
{
    const QKFontStyle &st = gQKFontStyle;
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE | QK2D_SPRITE_NO_CLIP;
    s.library = gQKFontLibrary;
    s.textureId = uint32_t(texture);
    s.list = list;
    s.blendMode = st.blendMode;
    if (st.scale != 1.0f) {
        s.flags |= QK2D_SPRITE_SCALE;
        s.scaleX = s.scaleY = st.scale;
    }
    const uint32_t alpha = colour >> 24;
    uint32_t lineColour = colour;
    if (AnyOf(st.b)) {
        const int32_t *b = st.b;
        // clip is this pass's own copy, so narrowing it to the band does not reach the caller or
        // the shadow pass.
        if (clip.top < b[0]) clip.top = b[0];
        if (clip.bottom > b[3]) clip.bottom = b[3];
        QKFontRect a;
        // The height of 'A' stands for the whole line, so all characters share one vertical fade.
        QKFontGetGlyph(&a, 'A', font);
        const int32_t bottom = y + (a.bottom - a.top);
        if (bottom < b[0]) return;
        // While fading in, the sprite colour carries the alpha at the line's bottom and the 2D
        // module's current colour that at its top. With b = {100, 120, 200, 220}, alpha 255, y =
        // 105 and an 'A' 10 high, the bottom at 115 gets 15 * 255 / 20 = 191 and the top 5 * 255 /
        // 20 = 63.
        if (bottom < b[1]) lineColour = WithAlpha(colour, Fade(bottom - b[0], alpha, b[1] - b[0]));
        if (y < b[0]) {
            s.flags |= QK2D_SPRITE_GRADIENT1;
            QK2DSetColour(WithAlpha(colour, 0));
        } else if (y < b[1]) {
            s.flags |= QK2D_SPRITE_GRADIENT1;
            QK2DSetColour(WithAlpha(colour, Fade(y - b[0], alpha, b[1] - b[0])));
        }
        if (y > b[3]) return;
        // Fading out swaps the roles: the sprite colour now holds the alpha at the top, and the
        // current colour set below holds that at the bottom.
        if (y > b[2]) lineColour = WithAlpha(colour, Fade(b[3] - y, alpha, b[3] - b[2]));
        // The bottom edge's colour is the 2D module's one current colour, as
        // the top edge's is: a line fading at both ends takes the last set.
        if (bottom > b[3]) {
            s.flags |= QK2D_SPRITE_GRADIENT2;
            QK2DSetColour(WithAlpha(colour, 0));
        } else if (bottom > b[2]) {
            s.flags |= QK2D_SPRITE_GRADIENT2;
            QK2DSetColour(WithAlpha(colour, Fade(b[3] - bottom, alpha, b[3] - b[2])));
        }
    }
    const uint32_t lineAlpha = lineColour >> 24;
    // penX keeps the fraction and only x is rounded, so scaled advances do not drift: two glyphs
    // of 5 texels at scale 1.5 move the pen to 7.5 and then exactly 15.
    int32_t x = int32_t(lrintf(penX));
    // Only bytes at multiples of step are looked at, so the terminating zero must lie on such a
    // multiple.
    for (const uint8_t *c = text; *c; c += step) {
        QKFontRect g = {0, 0, 0, 0};
        if (*c >= QKFONT_FIRST_CODE || *c == QKFONT_CODE_NEWLINE) QKFontGetGlyph(&g, *c, font);
        int32_t width = g.right - g.left, height = g.bottom - g.top;
        // left is not part of the test, so a backstep {1, 0, 0, 0} counts as empty: it draws
        // nothing, yet its width of -1 still moves the pen below.
        const bool empty = g.right == 0 && g.top == 0 && g.bottom == 0;
        if (!empty && x + width >= clip.left && y + height >= clip.top) {
            int32_t sx = g.left, sy = g.top, gx = x, gy = y;
            if (gx < clip.left) {
                // What is cut from the width is added to the pen, so at scale 1 the advance stays
                // whole: a glyph 8 wide at x = -3 with clip.left 0 loses 3, the pen goes to 0 and
                // then, by the remaining 5, to 5.
                const int32_t cut = clip.left - gx;
                sx += cut, width -= cut;
                gx += cut, penX += float(cut);
            }
            if (gy < clip.top) {
                const int32_t cut = clip.top - gy;
                sy += cut, height -= cut;
                gy = clip.top;
            }
            if (gx + width > clip.right) width = clip.right - gx;
            if (gy + height > clip.bottom) height = clip.bottom - gy;
            bool draw = width > 0 && height > 0;
            s.colour = lineColour;
            if (draw && AnyOf(st.a)) {
                const int32_t *a = st.a;
                // One alpha serves the whole glyph, taken at the middle of its visible part. With
                // a[0] = 0, a[1] = 20 and alpha 200, a centre at 5 gives 50.
                const int32_t centre = gx + width / 2;
                if (centre < a[0] || centre > a[3])
                    draw = false;
                else if (centre <= a[1])
                    s.colour = WithAlpha(lineColour, Fade(centre - a[0], lineAlpha, a[1] - a[0]));
                else if (centre >= a[2])
                    s.colour = WithAlpha(lineColour, Fade(a[3] - centre, lineAlpha, a[3] - a[2]));
            }
            if (draw) {
                s.x = float(gx);
                s.y = float(gy);
                s.sourceX = sx, s.sourceY = sy, s.sourceWidth = width, s.sourceHeight = height;
                // s is reused for the next character, so a replacement routine that records
                // sprites must copy the struct and not keep the pointer.
                gQKFontSpriteRoutine(&s);
            }
        }
        // An underline leaves the pen where it is, so the next character lands above it.
        if (*c != QKFONT_CODE_UNDERLINE) {
            penX += float(width) * st.scale;
            x = int32_t(lrintf(penX));
            if (x >= clip.right) break;
        }
    }
}

void QKFontDrawString(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, RenderList *list,
                      const QKFontRect *clip, int32_t step)
{
    const int32_t texture = ResidentTexture(font);
    if (!text || texture < 0) return;
    // A step of 0 would never leave the first character.
    if (step < 1) step = 1;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text);
    // Coordinates keep their low 16 bits as a signed value, so 65535 becomes -1.
    x = int16_t(x);
    y = int16_t(y);
    DrawPass(bytes, float(x), y, colour, font, texture, list, *clip, step);
    if (gQKFontStyle.flags & QKFONT_STYLE_SHADOW) {
        const float scale = gQKFontStyle.scale;
        // The offset is one pixel times the scale. The mask leaves black with the text's own
        // alpha, and DrawPass works out the bands again, so the shadow fades as well.
        DrawPass(bytes, float(x) + scale, int32_t(float(y) + scale), colour & 0xff000000u, font, texture, list, *clip,
                 step);
    }
}

void QKFontDrawTextClipped(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, RenderList *list,
                           uint32_t align, const QKFontRect *clip)
{
    if (align) {
        // Alignment uses the scaled size. CENTRE wins over RIGHT and MIDDLE over BOTTOM when both
        // are set; a width of 41 centred on x = 100 starts at 100 - 20 = 80.
        int32_t width, height;
        QKFontMeasureText(text, &width, &height, font);
        if (align & QKFONT_ALIGN_CENTRE)
            x -= width >> 1;
        else if (align & QKFONT_ALIGN_RIGHT)
            x -= width;
        if (align & QKFONT_ALIGN_MIDDLE)
            y -= height >> 1;
        else if (align & QKFONT_ALIGN_BOTTOM)
            y -= height;
    }
    QKFontDrawString(text, x, y, colour, font, list, clip, 1);
}

void QKFontDrawText(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, RenderList *list,
                    uint32_t align)
{
    const QKFontRect screen = {0, 0, int32_t(gQKScreenWidth), int32_t(gQKScreenHeight)};
    QKFontDrawTextClipped(text, x, y, colour, font, list, align, &screen);
}
