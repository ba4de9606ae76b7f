/*
 * Renders a few DejaVu faces with FreeType into one shared alpha sheet and writes the sheet, two
 * helper textures and a binary index of glyph rectangles. FontWriteDemo builds the sheet, then the
 * index from the sheet's tables, and writes files only after both have succeeded. Render draws one
 * face at one size, taking room for each glyph from a Packer that all renderings share, so their
 * boxes cannot overlap. Fonts that use the same rendering get copies of one table and so point at
 * the same texels.
 */
#include "tools/datagen/FontWriter.h"

#include "tools/datagen/TextureSetWriter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>

bool FontBuildIndex(const std::vector<FontTable> &fonts, DataGenBuffer *out)
{
    // Offsets count from the start of the file and must fit a signed 16-bit field, so the last
    // table's start is checked. With seven fonts the tables begin at 2 + 14 = 16, then 912, up to
    // 16 + 6 * 896 = 5392.
    const size_t first = 2 + 2 * fonts.size(), tableBytes = 4 * FONT_GLYPHS;
    if (fonts.empty() || first + tableBytes * (fonts.size() - 1) > 0x7fff) {
        std::fprintf(stderr, "qkdatagen: a font index holds 1 to 36 fonts, not %zu\n", fonts.size());
        return false;
    }
    out->bytes.clear();
    out->U16(0);
    for (size_t n = 0; n < fonts.size(); n++) out->I16(int16_t(first + tableBytes * n));
    for (const FontTable &table : fonts)
        for (const FontGlyph &g : table) {
            out->U8(g.x);
            out->U8(g.y);
            out->U8(g.width);
            out->U8(g.height);
        }
    return true;
}

// Windows-1252 codes 128..159 as Unicode; 0 where the code page has none.
static const uint16_t kCp1252High[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017d, 0,      0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178,
};

// Codes 160 to 255 equal their Unicode values and pass through. A result of 0 means no character,
// which Render skips.
static uint32_t Unicode(uint32_t code)
{
    if (code >= 128 && code < 160) return kCp1252High[code - 128];
    if (code == 127) return 0;
    return code;
}

// One rendering of a face at one pixel size, over some codes; several fonts
// of the index may share it.
struct Rendering {
    const char *file;
    uint32_t pixels;
    uint32_t firstCode, lastCode;
    uint32_t extraFirst, extraLast;  // a second range, or 0, 0
};

static const char *const kFontFolder = "/usr/share/fonts/truetype/dejavu/";

static const Rendering kRenderings[] = {
    {"DejaVuSans.ttf", 10, 32, 255, 0, 0},                 // body text, all of the code page
    {"DejaVuSans-Bold.ttf", 13, 32, 126, 192, 255},        // menus and names
    {"DejaVuSans-Bold.ttf", 18, 32, 63, 0, 0},             // large read-outs: digits and signs
};
// Which rendering each of the seven fonts uses.
static const uint32_t kFontRendering[FONT_DEMO_FONTS] = {0, 1, 1, 2, 1, 0, 0};

// Shelf packing, one texel of clear ground around every box.
struct Packer {
    uint32_t x = 0, y = 0, shelf = 0;
    bool Place(uint32_t w, uint32_t h, uint32_t *px, uint32_t *py)
    {
        // A box may end exactly on the edge. One 10 wide at x = 250 would end at 260, so it opens
        // a new shelf below the tallest box of the current one, plus the clear texel.
        if (x + w > FONT_SHEET_EDGE) {
            x = 0;
            y += shelf + 1;
            shelf = 0;
        }
        if (y + h > FONT_SHEET_EDGE || w > FONT_SHEET_EDGE) return false;
        *px = x, *py = y;
        x += w + 1;
        if (h > shelf) shelf = h;
        return true;
    }
};

// Adds one rendering's glyphs to the sheet and fills its table; codes that are skipped keep an
// all-zero rectangle. It fails when the face does not open, the size is refused or the sheet is
// full.
static bool Render(FT_Library library, const Rendering &r, Packer *packer, std::vector<uint32_t> *argb,
                   FontTable *table)
{
    std::string path = std::string(kFontFolder) + r.file;
    FT_Face face;
    if (FT_New_Face(library, path.c_str(), 0, &face)) {
        std::fprintf(stderr, "qkdatagen: cannot open the font %s (package fonts-dejavu-core)\n", path.c_str());
        return false;
    }
    bool ok = FT_Set_Pixel_Sizes(face, 0, r.pixels) == 0;
    // FreeType metrics are in 1/64 pixel. The descender is normally negative, so subtracting it
    // adds the part below the baseline.
    const int ascent = int(face->size->metrics.ascender >> 6);
    const int line = ascent - int(face->size->metrics.descender >> 6);
    for (uint32_t code = FONT_FIRST_CODE; ok && code < FONT_FIRST_CODE + FONT_GLYPHS; code++) {
        const bool wanted = (code >= r.firstCode && code <= r.lastCode) ||
                            (r.extraLast && code >= r.extraFirst && code <= r.extraLast);
        const uint32_t u = Unicode(code);
        // Glyph index 0 is the face's missing-glyph box, which must not take up room in the sheet.
        if (!wanted || !u || !FT_Get_Char_Index(face, u)) continue;
        if (FT_Load_Char(face, u, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot slot = face->glyph;
        // Rounds to the nearest pixel: 416 / 64 = 6.5 becomes 448 >> 6 = 7.
        const int advance = int((slot->advance.x + 32) >> 6);
        if (advance <= 0) continue;
        uint32_t bx, by;
        if (!packer->Place(uint32_t(advance), uint32_t(line), &bx, &by)) {
            std::fprintf(stderr, "qkdatagen: the demo fonts do not fit one %u x %u sheet\n", FONT_SHEET_EDGE,
                         FONT_SHEET_EDGE);
            ok = false;
            break;
        }
        (*table)[code - FONT_FIRST_CODE] = {uint8_t(bx), uint8_t(by), uint8_t(advance), uint8_t(line)};
        const FT_Bitmap &bm = slot->bitmap;
        for (unsigned row = 0; row < bm.rows; row++)
            for (unsigned col = 0; col < bm.width; col++) {
                // bitmap_top counts upwards from the baseline, so a glyph reaching 8 above it
                // under an ascent of 10 starts in row 2 of its box.
                const int x = slot->bitmap_left + int(col), y = ascent - slot->bitmap_top + int(row);
                // Ink can reach outside the advance box, for example with a negative left bearing.
                // It is cut off so that it does not land in a neighbour's box.
                if (x < 0 || x >= advance || y < 0 || y >= line) continue;
                const uint8_t cover = bm.buffer[row * unsigned(bm.pitch) + col];
                (*argb)[(by + uint32_t(y)) * FONT_SHEET_EDGE + bx + uint32_t(x)] = uint32_t(cover) << 24 | 0xffffffu;
            }
    }
    FT_Done_Face(face);
    return ok;
}

bool FontBuildDemoSheet(FontSheet *sheet)
{
    // The ground is transparent white, not black, so filtering at glyph edges blends alpha without
    // darkening the colour.
    sheet->argb.assign(size_t(FONT_SHEET_EDGE) * FONT_SHEET_EDGE, 0x00ffffffu);
    sheet->fonts.clear();
    FT_Library library;
    if (FT_Init_FreeType(&library)) {
        std::fprintf(stderr, "qkdatagen: FreeType does not start\n");
        return false;
    }
    Packer packer;
    std::vector<FontTable> rendered(sizeof(kRenderings) / sizeof(kRenderings[0]));
    bool ok = true;
    for (size_t i = 0; ok && i < rendered.size(); i++) ok = Render(library, kRenderings[i], &packer, &sheet->argb,
                                                                  &rendered[i]);
    FT_Done_FreeType(library);
    if (!ok) return false;
    // Fonts 0, 5 and 6 share the 10-pixel rendering, 1, 2 and 4 the 13-pixel one; font 3 alone has
    // the 18-pixel one.
    for (uint32_t font = 0; font < FONT_DEMO_FONTS; font++) sheet->fonts.push_back(rendered[kFontRendering[font]]);
    return true;
}

bool FontWriteDemo(const std::string &root)
{
    FontSheet sheet;
    DataGenBuffer index;
    if (!FontBuildDemoSheet(&sheet) || !FontBuildIndex(sheet.fonts, &index)) return false;
    const uint16_t flags = TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED;
    std::vector<TextureSetImage> images;
    // The position in this list is the texture number: the sheet must stay third to match
    // FONT_SHEET_TEXTURE, and the flat white must stay first for the 3D fonts.
    images.push_back(TextureSetFlat(16, 16, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
    images.push_back(TextureSetGradient(64, 64, 0x00ffffffu, 0xffffffffu, TEXSET_RGBA, flags));
    images.push_back(TextureSetFromArgb(FONT_SHEET_EDGE, FONT_SHEET_EDGE, sheet.argb, TEXSET_RGBA, flags));
    return DataGenWriteFile(root, "Fonts/Fonts.fti", index.bytes) && TextureSetWrite(root, "Fonts", images);
}
