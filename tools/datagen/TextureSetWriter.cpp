#include "tools/datagen/TextureSetWriter.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>

// The ".tx1" layout: u32 unused, u32 count, five list records of
// {u32 head link, u32 tail link, u32 state value} at 8, 20, 32, 44 and 56,
// the table of entry links at 68, then the 32-byte entries:
//   0 u32 next link, 4 u32 previous link, 8 u16 device texture, 10 u16 request
//   sequence, 12 u16 first sector, 14 u16 sector count, 16 u8 format, 17 u8
//   frame count, 18 u16 references, 20 u16 flags, 22 s8 residency, 23 u8 state,
//   24 u16 width, 26 u16 height, 28 i16 palette count, 30 u16 unused,
//   32 the palette, 4 bytes an entry.
static const uint32_t kHeaderBytes = 68;
static const uint32_t kListBytes = 12;
static const uint32_t kEntryBytes = 32;
static const uint32_t kMaxOffset = 0x00ffffff;   // links hold 24 bits
static const uint32_t kMaxSector = 0xffff;

uint32_t TextureSetFrameBytes(uint8_t format, uint16_t flags, uint32_t width, uint32_t height)
{
    switch (format) {
    case TEXSET_RGBA: return 4 * width * height;
    case TEXSET_RGB: return 3 * width * height;
    case TEXSET_565:
    case TEXSET_BUMP: return 2 * width * height;
    case TEXSET_PALETTE:
        if (flags & TEXSET_FLAG_MIPMAP) {
            uint32_t bytes = 0;
            for (uint32_t w = width; w; w /= 2) bytes += w * w;
            return bytes;
        }
        return width * height;
    default: return 0;
    }
}

static bool Refuse(size_t id, const char *why)
{
    std::fprintf(stderr, "qkdatagen: texture %zu not stored: %s\n", id, why);
    return false;
}

bool TextureSetBuild(const std::vector<TextureSetImage> &images, DataGenBuffer *tx1, DataGenBuffer *tx2)
{
    const uint32_t n = uint32_t(images.size());
    // Where each entry goes and where its pixels go.
    std::vector<uint32_t> offsets(n), sectors(n), counts(n);
    uint32_t offset = kHeaderBytes + 4 * n, sector = 0;
    for (uint32_t i = 0; i < n; i++) {
        const TextureSetImage &im = images[i];
        uint32_t frame = TextureSetFrameBytes(im.format, im.flags, im.width, im.height);
        uint32_t frames = im.frames > 1 ? im.frames : 1;
        if (!frame) return Refuse(i, "unknown pixel format");
        if (im.width == 0 || im.height == 0 || im.width > 1024 || im.height > 1024)
            return Refuse(i, "a side is 0 or above 1024");
        if (im.pixels.size() != size_t(frame) * frames) return Refuse(i, "pixel data of the wrong size");
        uint32_t paletteEntries = 0;
        if (im.format == TEXSET_PALETTE) {
            if (im.palette.size() % 4 || im.palette.size() > 4 * 256) return Refuse(i, "bad palette size");
            paletteEntries = uint32_t(im.palette.size() / 4);
        }
        offsets[i] = offset;
        offset += kEntryBytes + 4 * paletteEntries;
        counts[i] = std::max<uint32_t>(1, uint32_t((im.pixels.size() + TEXSET_SECTOR - 1) / TEXSET_SECTOR));
        sectors[i] = sector;
        sector += counts[i];
        if (sector > kMaxSector + 1 || counts[i] > kMaxSector) return Refuse(i, "past the last sector");
    }
    if (offset > kMaxOffset) return Refuse(n, "the directory is larger than 16 MB");

    tx1->bytes.clear();
    tx1->U32(0);
    tx1->U32(n);
    for (uint32_t list = 0; list < 5; list++) {
        uint32_t record = 8 + kListBytes * list;
        if (list == 0 && n) {
            tx1->U32(offsets[0]);
            tx1->U32(offsets[n - 1]);
        } else {
            tx1->U32(0);
            tx1->U32(record);
        }
        tx1->U32(list);
    }
    for (uint32_t i = 0; i < n; i++) tx1->U32(offsets[i]);
    for (uint32_t i = 0; i < n; i++) {
        const TextureSetImage &im = images[i];
        tx1->U32(i + 1 < n ? offsets[i + 1] : 0);
        tx1->U32(i ? offsets[i - 1] : 8);
        tx1->U16(0);
        tx1->U16(0);
        tx1->U16(uint16_t(sectors[i]));
        tx1->U16(uint16_t(counts[i]));
        tx1->U8(im.format);
        tx1->U8(im.frames);
        tx1->U16(0);
        tx1->U16(im.flags);
        tx1->U8(0);
        tx1->U8(0);
        tx1->U16(im.width);
        tx1->U16(im.height);
        tx1->I16(int16_t(im.format == TEXSET_PALETTE ? im.palette.size() / 4 : 0));
        tx1->U16(0);
        if (im.format == TEXSET_PALETTE) tx1->Bytes(im.palette.data(), im.palette.size());
    }

    tx2->bytes.clear();
    for (uint32_t i = 0; i < n; i++) {
        tx2->Bytes(images[i].pixels.data(), images[i].pixels.size());
        tx2->Zeros(size_t(sectors[i] + counts[i]) * TEXSET_SECTOR - tx2->Size());
    }
    return true;
}

bool TextureSetWrite(const std::string &root, const std::string &name, const std::vector<TextureSetImage> &images)
{
    DataGenBuffer tx1, tx2;
    if (!TextureSetBuild(images, &tx1, &tx2)) {
        std::fprintf(stderr, "qkdatagen: texture set %s not written\n", name.c_str());
        return false;
    }
    std::string folder = name;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    size_t slash = folder.rfind('/');
    std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    std::string base = folder + "/8_16/" + last;
    return DataGenWriteFile(root, base + ".tx1", tx1.bytes) && DataGenWriteFile(root, base + ".tx2", tx2.bytes);
}

// ------------------------------------------------------------ generated images

static uint32_t Mix(uint32_t a, uint32_t b, uint32_t t, uint32_t span)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
        out |= ((ca * (span - t) + cb * t) / span) << shift;
    }
    return out;
}

static void PutTexel(std::vector<uint8_t> &out, uint32_t c, uint8_t format)
{
    uint8_t a = uint8_t(c >> 24), r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
    switch (format) {
    case TEXSET_RGBA: out.insert(out.end(), {r, g, b, a}); break;
    case TEXSET_RGB: out.insert(out.end(), {r, g, b}); break;
    case TEXSET_565: {
        uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        break;
    }
    case TEXSET_BUMP: out.insert(out.end(), {r, a}); break;
    default: break;
    }
}

TextureSetImage TextureSetFromArgb(uint16_t w, uint16_t h, const std::vector<uint32_t> &argb, uint8_t format,
                                   uint16_t flags)
{
    TextureSetImage im;
    im.format = format;
    im.flags = flags;
    im.width = w;
    im.height = h;
    if (format != TEXSET_PALETTE) {
        for (uint32_t c : argb) PutTexel(im.pixels, c, format);
        return im;
    }
    // The palette holds the image's colours (the first 256 of them); a
    // stored chain samples every second texel of the level above.
    std::vector<uint32_t> colours;
    auto indexOf = [&](uint32_t c) {
        auto it = std::find(colours.begin(), colours.end(), c);
        if (it != colours.end()) return uint8_t(it - colours.begin());
        if (colours.size() < 256) {
            colours.push_back(c);
            return uint8_t(colours.size() - 1);
        }
        return uint8_t(0);
    };
    uint32_t step = 1;
    for (uint32_t lw = w, lh = h; lw && lh; lw /= 2, lh /= 2, step *= 2) {
        for (uint32_t y = 0; y < lh; y++)
            for (uint32_t x = 0; x < lw; x++) im.pixels.push_back(indexOf(argb[size_t(y * step) * w + x * step]));
        if (!(flags & TEXSET_FLAG_MIPMAP)) break;
    }
    for (uint32_t c : colours)
        im.palette.insert(im.palette.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 24)});
    return im;
}

TextureSetImage TextureSetGradient(uint16_t w, uint16_t h, uint32_t fromArgb, uint32_t toArgb, uint8_t format,
                                   uint16_t flags)
{
    std::vector<uint32_t> argb(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) argb[size_t(y) * w + x] = Mix(fromArgb, toArgb, x, w > 1 ? w - 1 : 1);
    return TextureSetFromArgb(w, h, argb, format, flags);
}

TextureSetImage TextureSetChecker(uint16_t w, uint16_t h, uint32_t square, uint32_t argbA, uint32_t argbB,
                                  uint8_t format, uint16_t flags)
{
    std::vector<uint32_t> argb(size_t(w) * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) argb[size_t(y) * w + x] = ((x / square + y / square) & 1) ? argbB : argbA;
    return TextureSetFromArgb(w, h, argb, format, flags);
}

TextureSetImage TextureSetFlat(uint16_t w, uint16_t h, uint32_t argb, uint8_t format, uint16_t flags)
{
    return TextureSetFromArgb(w, h, std::vector<uint32_t>(size_t(w) * h, argb), format, flags);
}

TextureSetImage TextureSetPointer(uint16_t edge)
{
    // The arrow: inside when x <= y and x + y/2 below the edge, within the
    // upper 3/4; a one-texel dark rim around it.
    auto inside = [edge](int x, int y) {
        return x >= 0 && y >= 0 && x <= y && 2 * x + y < 2 * edge * 3 / 4 && y < edge * 3 / 4;
    };
    std::vector<uint32_t> argb(size_t(edge) * edge, 0);
    for (int y = 0; y < edge; y++)
        for (int x = 0; x < edge; x++) {
            if (inside(x, y)) {
                bool rim = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
                argb[size_t(y) * edge + x] = rim ? 0xff202020u : 0xffffffffu;
            }
        }
    return TextureSetFromArgb(edge, edge, argb, TEXSET_RGBA, TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED);
}

// ------------------------------------------------------------------ demo sets

// "Screens": full-screen pictures of 4 x 3 tiles of 256 x 256, 12 textures
// each (picture n is textures 12 n to 12 n + 11). Every picture has its own
// colour and each tile its own shade of it: tile i adds 8 i to the green of
// the picture's colour. Pictures 1 and 2 are not shown by the game; their
// tiles are small.
uint32_t TextureSetScreensColour(uint32_t picture, uint32_t tile)
{
    static const uint32_t kColours[SCREENS_PICTURES] = {0xff2040a0u, 0xff404040u, 0xff404040u,
                                                        0xffa02020u, 0xff20a020u, 0xffa0a020u,
                                                        0xff20a0a0u, 0xffa020a0u, 0xff808080u};
    return kColours[picture % SCREENS_PICTURES] + ((8u * tile) << 8);
}

static std::vector<TextureSetImage> ScreensImages()
{
    std::vector<TextureSetImage> images;
    for (uint32_t picture = 0; picture < SCREENS_PICTURES; picture++)
        for (uint32_t tile = 0; tile < 12; tile++) {
            const uint16_t edge = picture == 1 || picture == 2 ? 8 : 256;
            images.push_back(TextureSetFlat(edge, edge, TextureSetScreensColour(picture, tile), TEXSET_PALETTE,
                                            TEXSET_FLAG_UNCOMPRESSED));
        }
    return images;
}

// "Standard": one texture of each kind the engine builds.
static std::vector<TextureSetImage> StandardImages()
{
    // A soft round spot, opaque in the middle, for glows (texture 1) and
    // shadows.
    std::vector<uint32_t> spot(64 * 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            uint32_t a = d2 >= 1024 ? 0 : uint32_t(255 - d2 * 255 / 1024);
            spot[size_t(y) * 64 + x] = a << 24 | 0xffffffu;
        }
    const TextureSetImage soft = TextureSetFromArgb(64, 64, spot, TEXSET_RGBA, TEXSET_FLAG_ALPHA | TEXSET_FLAG_MIPMAP);
    std::vector<TextureSetImage> images;
    images.push_back(TextureSetGradient(64, 64, 0xff000000u, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_MIPMAP));
    images.push_back(soft);
    images.push_back(TextureSetFlat(16, 16, 0xffffffffu, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED));
    images.push_back(TextureSetChecker(64, 64, 16, 0xffff0000u, 0xff0000ffu, TEXSET_PALETTE, TEXSET_FLAG_MIPMAP));
    TextureSetImage bump = TextureSetChecker(64, 64, 8, 0xff000000u, 0xffffffffu, TEXSET_BUMP,
                                             TEXSET_FLAG_BUMP | TEXSET_FLAG_MIPMAP);
    images.push_back(bump);
    images.push_back(TextureSetGradient(64, 64, 0xffff0000u, 0xff00ff00u, TEXSET_565, TEXSET_FLAG_UNCOMPRESSED));
    images.push_back(soft);
    // Two frames of flat colour.
    TextureSetImage frames = TextureSetFlat(32, 32, 0xffff0000u, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED);
    TextureSetImage second = TextureSetFlat(32, 32, 0xff00ff00u, TEXSET_RGB);
    frames.pixels.insert(frames.pixels.end(), second.pixels.begin(), second.pixels.end());
    frames.frames = 2;
    images.push_back(frames);
    return images;
}

// Source rectangles {u, v, w, h} of the replay controls (texture 24).
static const std::vector<std::array<int, 4>> kReplayPieces = {
    {13, 0, 12, 9}, {16, 112, 8, 8}, {0, 96, 8, 8},  {8, 96, 8, 8},     {0, 112, 8, 8},   {16, 72, 8, 8},
    {0, 44, 25, 16}, {0, 72, 8, 8},  {8, 72, 8, 8},  {0, 64, 8, 8},     {8, 64, 8, 8},    {8, 80, 8, 8},
    {0, 80, 8, 8},  {28, 64, 100, 64}, {28, 0, 100, 64}, {0, 10, 16, 16}, {0, 27, 16, 16},
};
// And of the HUD sheet (texture 44): the tyre panel's frame pieces, the rev
// lights, the fuel gauge's frame and the badges.
static const std::vector<std::array<int, 4>> kHudPieces = {
    {46, 14, 18, 4}, {50, 35, 5, 7},   {50, 45, 5, 7},   {63, 33, 6, 7},   {75, 33, 6, 7},
    {96, 75, 31, 7}, {67, 18, 12, 12}, {67, 2, 12, 12},  {47, 26, 11, 5},  {47, 2, 16, 9},
    {66, 43, 13, 13}, {83, 1, 44, 73}, {3, 69, 11, 9},   {4, 116, 9, 10},  {3, 99, 9, 11},
    {47, 59, 13, 10}, {3, 84, 12, 10}, {18, 71, 21, 7},  {32, 60, 8, 5},   {98, 85, 30, 30},
    {55, 85, 42, 30}, {19, 109, 32, 17},
};

// The menus' frame sheet (texture 18): the frame corners and edges, the
// panel ends, the medal, the position badge's pieces and the chequered
// strip; and the button icons of the prompts (texture 32).
static const std::vector<std::array<int, 4>> kFramePieces = {
    {7, 110, 1, 3},  {7, 114, 1, 3},  {4, 113, 3, 1},   {8, 113, 3, 1},  {4, 110, 3, 3},   {8, 110, 3, 3},
    {4, 114, 3, 3},  {8, 114, 3, 3},  {10, 118, 1, 3},  {10, 122, 1, 3}, {96, 117, 32, 3}, {76, 111, 16, 16},
    {52, 110, 8, 14}, {25, 36, 37, 26},
};
static const std::vector<std::array<int, 4>> kIconPieces = {
    {0, 0, 21, 17}, {0, 18, 30, 14}, {31, 0, 33, 13}, {33, 14, 31, 13},
};

// The set-up kit (texture 42): the panel's corners and edges, the coloured
// box's pieces, the button plate, the five button icons and the group icons.
static const std::vector<std::array<int, 4>> kSetupKitPieces = {
    {0, 0, 3, 3},    {4, 0, 3, 3},    {0, 4, 3, 3},    {4, 4, 3, 3},    {3, 0, 1, 2},    {3, 5, 1, 2},
    {0, 3, 2, 1},    {5, 3, 2, 1},    {0, 8, 8, 8},    {35, 42, 8, 8},  {33, 16, 8, 8},  {41, 33, 8, 8},
    {8, 8, 1, 8},    {32, 16, 1, 8},  {0, 16, 8, 1},   {33, 15, 8, 1},  {8, 16, 1, 1},   {12, 0, 20, 16},
    {15, 51, 17, 13}, {33, 0, 18, 14}, {52, 0, 12, 13}, {0, 26, 14, 12}, {0, 52, 12, 13}, {42, 23, 9, 9},
    {53, 23, 11, 13}, {58, 37, 6, 18}, {42, 15, 22, 7}, {45, 43, 12, 21}, {59, 55, 5, 9}, {10, 17, 18, 7},
};

static TextureSetImage HudSheet(const std::vector<std::array<int, 4>> &pieces)
{
    const int edge = 128;
    std::vector<uint32_t> argb(size_t(edge) * edge, 0x00ffffffu);
    for (const auto &p : pieces)
        for (int y = p[1]; y < p[1] + p[3] && y < edge; y++)
            for (int x = p[0]; x < p[0] + p[2] && x < edge; x++) argb[size_t(y) * edge + size_t(x)] = 0xffffffffu;
    return TextureSetFromArgb(edge, edge, argb, TEXSET_RGBA, TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED);
}

// The car shadow sprites of "GlobTex" texture 2: 128 x 128, each sprite an
// oval whose strength falls to its edges in its rectangle {x, y, width,
// height}, the rest clear. The strength is both the alpha (a shadow blended
// by alpha) and the grey (one that darkens by the inverse of its colour).
static TextureSetImage ShadowSheet()
{
    static const int kRects[10][4] = {{24, 44, 46, 26}, {30, 70, 30, 58}, {0, 70, 30, 58},  {0, 0, 26, 58},
                                      {26, 0, 30, 44},  {70, 0, 58, 26},  {70, 24, 58, 26}, {70, 48, 58, 26},
                                      {70, 72, 58, 26}, {70, 96, 58, 26}};
    const int edge = 128;
    std::vector<uint32_t> argb(size_t(edge) * edge, 0x00000000u);
    for (const auto &r : kRects)
        for (int y = r[1]; y < r[1] + r[3]; y++)
            for (int x = r[0]; x < r[0] + r[2]; x++) {
                const float dx = (float(x - r[0]) + 0.5f) / float(r[2]) * 2.0f - 1.0f;
                const float dy = (float(y - r[1]) + 0.5f) / float(r[3]) * 2.0f - 1.0f;
                const float d = dx * dx + dy * dy;
                const uint32_t a = d >= 1.0f ? 0u : uint32_t(255.0f * (1.0f - d * d));
                argb[size_t(y) * edge + size_t(x)] = std::max(argb[size_t(y) * edge + size_t(x)], a * 0x01010101u);
            }
    return TextureSetFromArgb(edge, edge, argb, TEXSET_RGBA, TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED);
}

// A soft round spot of radius r (pixels) centred at (cx, cy) into an ARGB
// image of width w: white, alpha falling from peak at the centre to 0.
static void Spot(std::vector<uint32_t> &argb, int w, float cx, float cy, float r, uint32_t rgb, float peak)
{
    const int h = int(argb.size()) / w;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const float dx = (float(x) + 0.5f - cx) / r, dy = (float(y) + 0.5f - cy) / r, d = dx * dx + dy * dy;
            if (d >= 1.0f) continue;
            const uint32_t a = uint32_t(peak * (1.0f - d));
            uint32_t &px = argb[size_t(y) * size_t(w) + size_t(x)];
            if (a > px >> 24) px = a << 24 | rgb;
        }
}

// The effects' sheets: 6 the spark streak (a soft capsule lying along u),
// 8 a grey stone, 11 the shard sheet, opaque grey. The particle cells (0)
// and the plain streak (12) keep the flat textures other drawings test on.
static TextureSetImage StreakSheet(uint32_t rgb)
{
    std::vector<uint32_t> argb(64 * 32, rgb & 0xffffffu);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            const float u = (float(x) + 0.5f) / 64.0f, v = (float(y) + 0.5f) / 32.0f;
            const float across = 1.0f - std::fabs(v * 2.0f - 1.0f);
            const float along = std::min(1.0f, std::min(u, 1.0f - u) * 4.0f);
            argb[size_t(y) * 64 + size_t(x)] = uint32_t(255.0f * across * along) << 24 | (rgb & 0xffffffu);
        }
    return TextureSetFromArgb(64, 32, argb, TEXSET_RGBA, TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED);
}

static TextureSetImage StoneSprite()
{
    std::vector<uint32_t> argb(32 * 32, 0x00808080u);
    Spot(argb, 32, 16.0f, 16.0f, 14.0f, 0x909090, 255.0f);
    return TextureSetFromArgb(32, 32, argb, TEXSET_RGBA, TEXSET_FLAG_ALPHA | TEXSET_FLAG_UNCOMPRESSED);
}

// "GlobTex" texture 0: flat white, with the pit menu's tick (black, two
// texels thick) in its 11 x 10 rectangle at (33, 51).
static TextureSetImage TickSheet()
{
    std::vector<uint32_t> argb(64 * 64, 0xffffffffu);
    auto ink = [&](int x, int y) {
        if (x >= 0 && x < 11 && y >= 0 && y < 10) argb[size_t(51 + y) * 64 + size_t(33 + x)] = 0xff000000u;
    };
    for (int i = 0; i <= 3; i++) ink(1 + i, 5 + i), ink(1 + i, 6 + i);    // the short stroke down
    for (int i = 0; i <= 6; i++) ink(4 + i, 8 - i), ink(4 + i, 9 - i);    // the long stroke up
    return TextureSetFromArgb(64, 64, argb, TEXSET_RGB, TEXSET_FLAG_UNCOMPRESSED);
}

// "GlobTex": the interface textures; 4 is the pointer, 2 the car shadows.
static std::vector<TextureSetImage> GlobTexImages()
{
    std::vector<TextureSetImage> images;
    const uint32_t colours[8] = {0xffffffffu, 0xffff0000u, 0xff00ff00u, 0xff0000ffu,
                                 0xffffff00u, 0xff00ffffu, 0xffff00ffu, 0xff808080u};
    const uint16_t ui = TEXSET_FLAG_UNCOMPRESSED;
    for (uint32_t id = 0; id < 48; id++) {
        uint32_t c = colours[id % 8], d = colours[(id + 3) % 8];
        switch (id % 4) {
        case 0: images.push_back(TextureSetFlat(64, 64, c, TEXSET_RGB, ui)); break;
        case 1: images.push_back(TextureSetGradient(64, 64, c & 0x00ffffffu, c, TEXSET_RGBA, ui)); break;
        case 2: images.push_back(TextureSetChecker(64, 64, 8, c, d, TEXSET_RGB, ui)); break;
        default: images.push_back(TextureSetGradient(64, 64, c, d, TEXSET_RGB, ui)); break;
        }
    }
    images[0] = TickSheet();
    images[2] = ShadowSheet();
    images[4] = TextureSetPointer(32);
    images[6] = StreakSheet(0xffffff);
    images[8] = StoneSprite();
    images[11] = TextureSetFlat(256, 256, 0xffa0a0a0u, TEXSET_RGB, ui);
    // 1: the tyre mark, dark rubber whose alpha fades toward the mark's
    // edges (the four mark rectangles cut it into start, body and ends).
    std::vector<uint32_t> mark(32 * 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const int edge = std::min(x, 31 - x);
            const uint32_t a = uint32_t(std::min(edge * 40, 200));
            mark[size_t(y) * 32 + x] = a << 24 | 0x202020u;
        }
    images[1] = TextureSetFromArgb(32, 32, mark, TEXSET_RGBA, TEXSET_FLAG_ALPHA | ui);
    // The busy icon: a white ring with a gap, which shows it turning.
    std::vector<uint32_t> ring(64 * 64, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            if (d2 >= 20 * 20 && d2 < 30 * 30 && !(dx > 0 && dy < 0 && dy > -dx)) ring[size_t(y) * 64 + x] = 0xffffffffu;
        }
    images[41] = TextureSetFromArgb(64, 64, ring, TEXSET_RGBA, TEXSET_FLAG_ALPHA | ui);
    // The HUD sheets: every piece the HUD draws white on a transparent ground,
    // so the pixels on screen are the colours the pieces are drawn in.
    images[9] = HudSheet({});
    images[17] = HudSheet({});
    images[24] = HudSheet(kReplayPieces);
    images[44] = HudSheet(kHudPieces);
    // The menus' sheets: every piece white, so a piece shows the colour it is
    // drawn in; 42 the set-up kit and 43 one flat piece.
    images[18] = HudSheet(kFramePieces);
    images[32] = HudSheet(kIconPieces);
    images[42] = HudSheet(kSetupKitPieces);
    images[43] = HudSheet({{0, 0, 128, 128}});
    // The card album's own: the card back, the reward ribbon and the locked
    // driver and team cards.
    images.push_back(TextureSetGradient(256, 256, 0xfff4f0e0u, 0xffd8d0b8u, TEXSET_RGB, ui));
    images.push_back(TextureSetFlat(64, 16, 0xffc01818u, TEXSET_RGB, ui));
    images.push_back(TextureSetChecker(64, 64, 16, 0xff404040u, 0xff606060u, TEXSET_RGB, ui));
    images.push_back(TextureSetChecker(64, 64, 16, 0xff303848u, 0xff506078u, TEXSET_RGB, ui));
    // 3: the interface sprites, each rectangle a white piece.
    images[3] = HudSheet({{1, 1, 44, 29},   {1, 61, 44, 29},  {31, 99, 44, 29}, {46, 1, 36, 21},  {46, 23, 36, 21},
                          {46, 45, 36, 21}, {1, 31, 29, 29},  {1, 91, 29, 29},  {83, 1, 21, 21},  {83, 23, 21, 21},
                          {83, 45, 21, 21}, {31, 44, 12, 12}, {31, 31, 12, 12}, {105, 14, 8, 12}, {113, 1, 8, 12},
                          {115, 15, 11, 10}, {46, 67, 15, 15}, {66, 83, 15, 15}, {85, 83, 13, 15}, {85, 67, 12, 15},
                          {46, 83, 19, 15}, {62, 67, 19, 15}, {106, 1, 6, 11}});
    // 13: the stroke of the sequences' shapes, white, its alpha falling off
    // toward both sides of the stroke (texture v).
    std::vector<uint32_t> stroke(32 * 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            const int edge = std::min(y, 31 - y);
            stroke[size_t(y) * 32 + x] = uint32_t(std::min(edge * 32, 255)) << 24 | 0xffffffu;
        }
    images[13] = TextureSetFromArgb(32, 32, stroke, TEXSET_RGBA, TEXSET_FLAG_ALPHA | ui);
    return images;
}

bool TextureSetWriteDemoSets(const std::string &root)
{
    return TextureSetWrite(root, "Screens", ScreensImages()) && TextureSetWrite(root, "Standard", StandardImages()) &&
           TextureSetWrite(root, "GlobTex", GlobTexImages());
}
