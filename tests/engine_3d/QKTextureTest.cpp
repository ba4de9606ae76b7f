/*
 * Turns small hand-made images into device textures on the recording device and reads the texels
 * back to check sizing, mip reduction, format conversion, animation, device resets, locking and
 * sampling. Most tests describe colours as ARGB words, encode them with Pixels, wrap the header in
 * MakeEntry and pass both to the fixture's Create. Create hands the entry to the fixture, which
 * keeps it alive until the next Start or the teardown frees it, so pointers to entries and records
 * must not be used past that point. Expected values are mostly exact, so they also fix the
 * rounding of the conversions.
 */
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "platform/d3d8/d3d8_pixels.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fields run red, green, blue, alpha twice: first the bit counts, then the shifts. R5G6B5 is
// 5, 6, 5, 0 bits at shifts 11, 5, 0, 0. Formats without plain bit fields, such as DXT1 and DXT3,
// fall to the default and carry zeros with their format.
QKTextureFormatDesc Desc(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_A8R8G8B8: return {8, 8, 8, 8, 16, 8, 0, 24, f};
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8: return {8, 8, 8, 0, 16, 8, 0, 0, f};
    case D3DFMT_R5G6B5: return {5, 6, 5, 0, 11, 5, 0, 0, f};
    case D3DFMT_X1R5G5B5: return {5, 5, 5, 0, 10, 5, 0, 0, f};
    case D3DFMT_A1R5G5B5: return {5, 5, 5, 1, 10, 5, 0, 15, f};
    case D3DFMT_A4R4G4B4: return {4, 4, 4, 4, 8, 4, 0, 12, f};
    default: return {0, 0, 0, 0, 0, 0, 0, 0, f};
    }
}

// The formats a capable device gets: 16-bit writable ones, 24 and 32 bits,
// DXT1 and DXT3, and bump maps as the compressed alpha format.
std::vector<QKTextureFormatDesc> UsualFormats()
{
    // The position in the list selects the slot, so the order matters; AllSlots indexes the same
    // kind of list with the slot constants.
    return {Desc(D3DFMT_R5G6B5), Desc(D3DFMT_A4R4G4B4), Desc(D3DFMT_R8G8B8), Desc(D3DFMT_A8R8G8B8),
            Desc(D3DFMT_DXT1),   Desc(D3DFMT_DXT3),     Desc(D3DFMT_DXT3)};
}

// An entry with its palette, kept 4-byte aligned as in a set's image.
struct Entry {
    // The header takes the first 8 words and the palette follows directly from word 8, one word
    // per colour.
    std::vector<uint32_t> words;
    TextureEntry *operator->() { return reinterpret_cast<TextureEntry *>(words.data()); }
    TextureEntry *get() { return reinterpret_cast<TextureEntry *>(words.data()); }
};

// Builds a zeroed header and fills in what the tests need. A paletteCount of -2 stands for the
// size of the given palette. With -1 the count is stored as it is and room is made for 256
// colours, so reading a full palette stays inside the allocation even if fewer colours are given.
std::unique_ptr<Entry> MakeEntry(uint8_t format, uint16_t w, uint16_t h, uint16_t flags, uint8_t frames = 1,
                                 const std::vector<uint32_t> &paletteRgba = {}, int16_t paletteCount = -2)
{
    auto e = std::make_unique<Entry>();
    size_t entries = paletteCount == -1 ? 256 : paletteRgba.size();
    e->words.assign(8 + entries, 0);
    TextureEntry *t = e->get();
    t->format = format;
    t->width = w;
    t->height = h;
    t->flags = flags;
    t->frameCount = frames;
    // Marks the entry as having no device texture yet; a failed creation must leave the same value
    // behind.
    t->deviceTexture = 0xffff;
    t->paletteCount = paletteCount == -2 ? int16_t(paletteRgba.size()) : paletteCount;
    // {red, green, blue, alpha} bytes: 0xAABBGGRR as a little-endian word.
    for (size_t i = 0; i < paletteRgba.size(); i++) e->words[8 + i] = paletteRgba[i];
    return e;
}

// Swaps red and blue and leaves green and alpha in place: 0xff112233 becomes 0xff332211, which
// lies in memory as the bytes 11 22 33 ff.
uint32_t Rgba(uint32_t argb)
{
    return (argb & 0xff00ff00u) | (argb >> 16 & 0xff) | (argb & 0xff) << 16;
}

// Source bytes of ARGB texels in an entry format.
std::vector<uint8_t> Pixels(uint8_t format, const std::vector<uint32_t> &argb)
{
    // The result is tightly packed, without row padding. Palette images are not encoded here: the
    // default case adds nothing, so those tests supply their indices themselves.
    std::vector<uint8_t> out;
    for (uint32_t c : argb) {
        uint8_t a = uint8_t(c >> 24), r = uint8_t(c >> 16), g = uint8_t(c >> 8), b = uint8_t(c);
        switch (format) {
        case QK_TEXFORMAT_RGBA: out.insert(out.end(), {r, g, b, a}); break;
        case QK_TEXFORMAT_RGB: out.insert(out.end(), {r, g, b}); break;
        case QK_TEXFORMAT_565: {
            // Drops the low bits and stores the low byte first: 0xffff8010 gives 31, 32 and 2, so
            // the word is 0xfc02 and the bytes are 02 fc.
            uint32_t v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
            break;
        }
        // A bump texel is two bytes, the height taken from the red channel and then the alpha;
        // green and blue are ignored.
        case QK_TEXFORMAT_BUMP: out.insert(out.end(), {r, a}); break;
        default: break;
        }
    }
    return out;
}

// Owns the device, the engine memory and the entries of one test. Each test begins with the usual
// formats on a device with DXT1 and dot-product-3; tests that need another setup call Start or
// AllSlots again.
class QKTextureTest : public testing::Test {
protected:
    void SetUp() override
    {
        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        QKMemoryInit(4096, 0, 0);
        QKTexFileInit();
        Start(QKTEXCAPS_DXT1 | QKTEXCAPS_DOT3, UsualFormats());
    }
    void TearDown() override
    {
        // Textures go first, while the device and the engine memory still exist. Then the texture
        // code lets go of the device, and only after that are the memory and the device itself
        // released.
        for (auto &e : entries) QKTextureFree(e->get());
        entries.clear();
        QKTextureSetDevice(nullptr, 0, nullptr);
        QKMemoryShutdown();
        if (device) device->Release();
        if (d3d) d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    void Start(uint32_t caps, const std::vector<QKTextureFormatDesc> &formats)
    {
        // Entries made under the earlier setup are freed before the caps and formats change. A
        // test may therefore call this repeatedly, but must not touch older entries afterwards.
        for (auto &e : entries) QKTextureFree(e->get());
        entries.clear();
        QKTextureSetDevice(device, caps, formats.data());
        QKTextureInit();
    }
    // Every slot but bump in one format.
    void AllSlots(D3DFORMAT f, uint32_t caps = QKTEXCAPS_DXT1)
    {
        // With the same format in every slot but bump, the target no longer depends on which slot
        // the texture code picks for an image.
        std::vector<QKTextureFormatDesc> formats(QKTEXSLOT_COUNT, Desc(f));
        formats[QKTEXSLOT_BUMP] = Desc(D3DFMT_A8R8G8B8);
        Start(caps, formats);
    }
    // Creates the entry's texture from data; the entry is freed at the end.
    DeviceTexture *Create(std::unique_ptr<Entry> entry, const std::vector<uint8_t> &data)
    {
        TextureInfo info;
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        // Callers that need the entry later do the same. The entry is stored before the creation
        // is tried, so it is kept and freed even when the creation is refused and the result is
        // null.
        TextureEntry *e = entry->get();
        entries.push_back(std::move(entry));
        if (!QKTextureCreate(e, data.data(), uint32_t(data.size()), &info)) return nullptr;
        EXPECT_EQ(info.resident, 1u);
        EXPECT_EQ(info.texture, QKTextureGetRecord(e));
        return info.texture;
    }
    // A level of a texture as ARGB.
    static std::vector<uint32_t> Read(IDirect3DTexture8 *t, uint32_t level, uint32_t *width = nullptr)
    {
        D3DSURFACE_DESC d;
        EXPECT_EQ(t->GetLevelDesc(level, &d), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The decoder uses the locked pitch for the source, while the result has no padding. Texel
        // (x, y) is therefore at y * width + x, where width is that of the texture level and not
        // of the image.
        std::vector<uint32_t> argb(size_t(d.Width) * d.Height);
        D3D8PixelDecodeLevel(d.Format, static_cast<uint8_t *>(locked.pBits), uint32_t(locked.Pitch), d.Width,
                             d.Height, nullptr, argb.data());
        t->UnlockRect(level);
        if (width) *width = d.Width;
        return argb;
    }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    // Kept after the device is created because the reset test passes the same parameters to Reset.
    D3DPRESENT_PARAMETERS params;
    std::vector<std::unique_ptr<Entry>> entries;
};

TEST_F(QKTextureTest, SizesBecomePowersOfTwoAndMipChainsStopAtTheLimit)
{
    // The created string is what the device is asked for, while textureW and textureH are what the
    // record reports. They differ when a level is skipped: the 512 square image gets a 256 texture
    // but still reports 512. A chain ends at 4 x 4, so 256, 128, 64, 32, 16, 8 and 4 make seven
    // levels, and a 4 square image has just one.
    struct Case {
        const char *what;
        uint16_t w, h, flags;
        uint32_t caps;
        const char *created;  // the drawing texture: width height levels
        int32_t textureW, textureH;
    } cases[] = {
        {"300 x 100", 300, 100, 0x8000, QKTEXCAPS_DXT1, "512 128 1", 512, 128},
        {"512 square, limit 256", 512, 512, 0x8080, 0, "256 256 7", 512, 512},
        {"256 square, limit 1024", 256, 256, 0x8080, QKTEXCAPS_DXT1, "256 256 7", 256, 256},
        {"600 wide, above 512", 600, 8, 0x8000, QKTEXCAPS_DXT1, "1024 8 1", 1024, 8},
        {"not square", 64, 32, 0x8080, QKTEXCAPS_DXT1, "64 32 1", 64, 32},
        {"writable", 64, 64, 0x80c0, QKTEXCAPS_DXT1, "64 64 1", 64, 64},
        {"4 square", 4, 4, 0x8080, QKTEXCAPS_DXT1, "4 4 1", 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.caps, UsualFormats());
        // The test's two setups differ in their caps: with DXT1 the limit is 1024, with no caps it
        // is 256.
        EXPECT_EQ(gQKTextureSizeLimit, c.caps ? 1024 : 256);
        // Cleared after Start, so that the count covers this case alone.
        D3D8RecordingClearLog();
        DeviceTexture *r =
            Create(MakeEntry(QK_TEXFORMAT_RGB, c.w, c.h, c.flags), std::vector<uint8_t>(size_t(3) * c.w * c.h, 7));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->textureWidth, c.textureW);
        EXPECT_EQ(r->textureHeight, c.textureH);
        EXPECT_GE(D3D8RecordingCount((std::string("CreateTexture ") + c.created).c_str()), 1u)
            << D3D8RecordingDump();
    }
}

TEST_F(QKTextureTest, ASmallImageFillsTheTopLeftOfItsTexture)
{
    // Green holds the low byte of the column and blue the row, so a row copied with the wrong
    // stride or offset shows up as a wrong colour.
    std::vector<uint32_t> argb(300 * 100);
    for (uint32_t y = 0; y < 100; y++)
        for (uint32_t x = 0; x < 300; x++) argb[y * 300 + x] = 0xff000000u | (x & 0xff) << 8 | y;
    DeviceTexture *r = Create(MakeEntry(QK_TEXFORMAT_RGB, 300, 100, 0x8000), Pixels(QK_TEXFORMAT_RGB, argb));
    ASSERT_NE(r, nullptr);
    std::vector<uint32_t> level = Read(r->texture, 0);
    EXPECT_EQ(level[0], 0xff000000u);
    // The last image texel is found with the texture's stride of 512, not the image's 300. Column
    // 299 leaves 43 in the low byte, so the expected colour is 0xff002b63.
    EXPECT_EQ(level[99 * 512 + 299], 0xff000000u | (299 & 0xff) << 8 | 99);
    EXPECT_EQ(level[300], 0xff000000u);  // left as created
    EXPECT_EQ(level[127 * 512 + 511], 0xff000000u);
}

TEST_F(QKTextureTest, ALevelAboveTheLimitIsSkippedAndTheNextIsTheBoxAverage)
{
    Start(0, UsualFormats());  // limit 256
    // Red 0, 100, 40, 140 in each 2 x 2 block: its average is 70 (truncated).
    std::vector<uint32_t> argb(512 * 512);
    // Each block sums to 280 in red, and 280 / 4 is 70, or 0x46; blue is 9 throughout. After the
    // first reduction the image is one flat colour, so the later levels must hold the same
    // 0xff460009.
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 512; x++) argb[y * 512 + x] = 0xff000000u | ((x % 2) * 100 + (y % 2) * 40) << 16 | 9;
    DeviceTexture *r = Create(MakeEntry(QK_TEXFORMAT_RGB, 512, 512, 0x8080), Pixels(QK_TEXFORMAT_RGB, argb));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->texture->GetLevelCount(), 7u);
    // Level 0 is already the halved image. The widths checked are 256, 128 and 4, the last being
    // the end of the chain.
    for (uint32_t level : {0u, 1u, 6u}) {
        uint32_t w = 0;
        std::vector<uint32_t> texels = Read(r->texture, level, &w);
        EXPECT_EQ(w, 256u >> level);
        EXPECT_EQ(texels[0], 0xff460009u) << level;
        EXPECT_EQ(texels.back(), 0xff460009u) << level;
    }
}

TEST_F(QKTextureTest, ReductionWeightsColourByAlpha)
{
    // An uncompressed 8-bit target keeps the reduced values exact, so rounding can be compared to
    // the last bit.
    AllSlots(D3DFMT_A8R8G8B8);
    std::vector<uint32_t> argb(8 * 8, 0xff808080u);
    // Block (0, 0): one texel of alpha 200 among transparent green ones.
    argb[0] = 0xc8c86432u;
    // The first block is texels 0, 1, 8 and 9 of the 8-wide image. The green has alpha 0 and must
    // not leak into the reduced colour, as it would in a plain average.
    argb[1] = argb[8] = argb[9] = 0x0000ff00u;
    // Block (1, 0): all transparent: the plain average.
    argb[2] = 0x000a141eu;
    argb[3] = 0x000b151fu;
    argb[10] = 0x000c1620u;
    argb[11] = 0x000d1721u;
    // Block (2, 0): two half-transparent texels of different colours.
    argb[4] = 0x80ff0000u;
    argb[5] = 0x800000ffu;
    argb[12] = argb[13] = 0x00000000u;
    DeviceTexture *r = Create(MakeEntry(QK_TEXFORMAT_RGBA, 8, 8, 0x8080), Pixels(QK_TEXFORMAT_RGBA, argb));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->texture->GetLevelCount(), 2u);
    // Alpha is (sum + 2) / 4, so 200 gives 50, or 0x32. In the second block the alphas sum to 0,
    // which leaves no weights, and red becomes (10 + 11 + 12 + 13 + 2) / 4 = 12. In the third, red
    // is 255 * 128 / 256, cut to 127, and alpha is (256 + 2) / 4 = 64.
    std::vector<uint32_t> half = Read(r->texture, 1);
    EXPECT_EQ(half[0], 0x32c86432u);  // the colour of the one visible texel, alpha (200 + 2) / 4
    EXPECT_EQ(half[1], 0x000c1620u);  // (sum + 2) / 4 per channel
    EXPECT_EQ(half[2], 0x407f007fu);  // half red, half blue
    EXPECT_EQ(half[3], 0xff808080u);
}

TEST_F(QKTextureTest, SixteenBitSourcesReduceFieldByField)
{
    AllSlots(D3DFMT_R5G6B5);
    std::vector<uint32_t> argb(8 * 8, 0xff000000u);
    // Red fields 31, 0, 0, 0 -> 7; green 63, 63, 0, 0 -> 31.
    argb[0] = 0xffffff00u;
    argb[1] = 0xff00ff00u;
    // The 8 x 8 image has a second level of 4 x 4, whose first texel is the reduced block.
    DeviceTexture *r = Create(MakeEntry(QK_TEXFORMAT_565, 8, 8, 0x80), Pixels(QK_TEXFORMAT_565, argb));
    ASSERT_NE(r, nullptr);
    D3DLOCKED_RECT locked;
    // Locks the level directly instead of using Read, which would widen the fields to 8 bits. The
    // truncated quotients 31 / 4 = 7 and 126 / 4 = 31 can then be compared as they are stored.
    ASSERT_EQ(r->texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t texel;
    std::memcpy(&texel, locked.pBits, 2);
    r->texture->UnlockRect(1);
    EXPECT_EQ(texel, 7 << 11 | 31 << 5);
}

TEST_F(QKTextureTest, AnOpaqueInteriorMakesA24BitTextureFromACopy)
{
    // The border stays fully transparent and the four inner texels get alpha 0xf0. The border does
    // not count in the decision, and 0xf0 still passes as opaque while 0xef, used further down,
    // does not.
    std::vector<uint32_t> argb(4 * 4, 0x00000000u);
    for (int y = 1; y < 3; y++)
        for (int x = 1; x < 3; x++) argb[size_t(y) * 4 + x] = 0xf0102030u;
    std::vector<uint8_t> data = Pixels(QK_TEXFORMAT_RGBA, argb);
    const std::vector<uint8_t> original = data;
    D3D8RecordingClearLog();
    auto entry = MakeEntry(QK_TEXFORMAT_RGBA, 4, 4, 0);
    // Taken before the move so that the cleared alpha flag and the pixel copy can be checked
    // later.
    TextureEntry *e = entry->get();
    DeviceTexture *r = Create(std::move(entry), data);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sourceBytes, 3u);
    EXPECT_EQ(e->flags & QK_TEXFLAG_ALPHA, 0);
    EXPECT_EQ(D3D8RecordingCount("CreateTexture 4 4 1 0x0 DXT1 MANAGED"), 1u) << D3D8RecordingDump();
    EXPECT_EQ(data, original);  // a read-ahead slot may build again
    EXPECT_EQ(QKTextureSample(e, 0.4f, 0.4f), 0xff102030u);
    // Building again from the same bytes must come to the same decision, which would fail if the
    // first build had altered them.
    DeviceTexture *again = Create(MakeEntry(QK_TEXFORMAT_RGBA, 4, 4, 0), data);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->sourceBytes, 3u);
    // One translucent interior texel keeps the alpha.
    argb[5] = 0xef102030u;
    DeviceTexture *alpha = Create(MakeEntry(QK_TEXFORMAT_RGBA, 4, 4, 0), Pixels(QK_TEXFORMAT_RGBA, argb));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->sourceBytes, 4u);
    EXPECT_EQ(alpha->format, D3DFMT_DXT3);
}

// What a texel of a source format reads back as in a target format: the
// source's own precision, then the target's (channels widened again by
// repeating their top bits, as the format decoder does).
uint32_t Widen(uint32_t q, uint32_t bits)
{
    // The bit count must not be 0: the loop below would then never advance. Expected widens alpha
    // only when the target has some.
    if (bits == 8) return q;
    uint32_t v = q << (8 - bits);
    // Doubles up the bits already present until the byte is full. Five bits of 16 become 0x80 and
    // then 0x84; a single set bit grows through 0xc0, 0xf0 and 0xfe to 0xff.
    for (uint32_t have = bits; have < 8; have += bits) v |= v >> have;
    return v & 0xff;
}

uint32_t Expected(uint8_t source, uint32_t argb, D3DFORMAT target)
{
    uint32_t a = argb >> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    // These sources store no alpha, so whatever the ARGB word carries is lost and the texel counts
    // as opaque.
    if (source == QK_TEXFORMAT_RGB || source == QK_TEXFORMAT_565) a = 0xff;
    if (source == QK_TEXFORMAT_565) {
        // The loss in the source comes before the loss in the target, so both steps are applied in
        // that order.
        r = Widen(r >> 3, 5);
        g = Widen(g >> 2, 6);
        b = Widen(b >> 3, 5);
    }
    // Eight bits each is the A8R8G8B8 case, which falls to the default below.
    uint32_t rb = 8, gb = 8, bb = 8, ab = 8;
    switch (target) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R8G8B8: ab = 0; break;
    case D3DFMT_R5G6B5:
    case D3DFMT_DXT1: rb = 5, gb = 6, bb = 5, ab = 0; break;
    case D3DFMT_DXT3: rb = 5, gb = 6, bb = 5, ab = 4; break;
    case D3DFMT_X1R5G5B5: rb = gb = bb = 5, ab = 0; break;
    case D3DFMT_A1R5G5B5: rb = gb = bb = 5, ab = 1; break;
    case D3DFMT_A4R4G4B4: rb = gb = bb = ab = 4; break;
    default: break;
    }
    uint32_t qa = ab ? a >> (8 - ab) : 0;
    // True-colour texels packed straight into 16 bits keep a faint alpha.
    bool packed = source == QK_TEXFORMAT_RGBA && (target == D3DFMT_A1R5G5B5 || target == D3DFMT_A4R4G4B4);
    // Alpha 5 shifted down to 4 bits is 0, but is raised to 1 and reads back as 0x11. With 1 bit
    // of alpha even 0x40 is raised, and reads back as 0xff. Palette sources do not get this
    // treatment and end at 0.
    if (packed && a && !qa) qa = 1;
    uint32_t outA = ab ? Widen(qa, ab) : 0xff;
    return outA << 24 | Widen(r >> (8 - rb), rb) << 16 | Widen(g >> (8 - gb), gb) << 8 | Widen(b >> (8 - bb), bb);
}

TEST_F(QKTextureTest, EverySourceFormatConvertsIntoEveryTargetFormat)
{
    // Five 4 x 4 blocks side by side; the last is nearly transparent.
    const uint32_t colours[5] = {0xffff8010u, 0x80123456u, 0x4000ff00u, 0xc09abcdeu, 0x05404040u};
    // Every 4 x 4 block has a single colour, so block compression has nothing to blend and the
    // result depends on precision alone.
    std::vector<uint32_t> argb(20 * 4);
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 20; x++) argb[y * 20 + x] = colours[x / 4];
    std::vector<uint32_t> palette;
    std::vector<uint8_t> indices;
    for (uint32_t c : colours) palette.push_back(Rgba(c));
    // The position of a colour in the table is its palette index, which comes to x / 4 for each
    // texel.
    for (uint32_t c : argb) indices.push_back(uint8_t(std::find(colours, colours + 5, c) - colours));

    const D3DFORMAT targets[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                 D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_DXT1,     D3DFMT_DXT3};
    const uint8_t sources[] = {QK_TEXFORMAT_RGBA, QK_TEXFORMAT_RGB, QK_TEXFORMAT_565, QK_TEXFORMAT_PALETTE};
    for (uint32_t caps : {uint32_t(QKTEXCAPS_DXT1), QKTEXCAPS_DXT1 | QKTEXCAPS_P8})
        for (D3DFORMAT target : targets)
            for (uint8_t source : sources) {
                // The pass with P8 is for palette images; the other sources were covered without
                // it.
                if (caps & QKTEXCAPS_P8 && source != QK_TEXFORMAT_PALETTE) continue;
                SCOPED_TRACE(std::string(D3D8FormatName(target)) + " from format " + std::to_string(source) +
                             ((caps & QKTEXCAPS_P8) ? " through P8" : ""));
                AllSlots(target, caps);
                DeviceTexture *r = source == QK_TEXFORMAT_PALETTE
                                       ? Create(MakeEntry(source, 20, 4, 0x1000, 1, palette), indices)
                                       : Create(MakeEntry(source, 20, 4, 0), Pixels(source, argb));
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(r->format, target);
                uint32_t w = 0;
                std::vector<uint32_t> texels = Read(r->texture, 0, &w);
                // The width of 20 is rounded up to 32, which is the stride used for the texel
                // index below.
                ASSERT_EQ(w, 32u);
                for (int block = 0; block < 5; block++) {
                    uint32_t want = Expected(source, colours[block], target);
                    // Reads the texel at row 1, column 1 of each block.
                    uint32_t got = texels[1 * 32 + block * 4 + 1];
                    EXPECT_EQ(got, want) << "block " << block << std::hex << " got 0x" << got << " want 0x" << want;
                }
                // Frees the texture at once, but the entry stays in the list, so the next Start or
                // the teardown calls the free a second time for it.
                QKTextureFree(entries.back()->get());
            }
}

TEST_F(QKTextureTest, BumpMapsBecomeNormalMapsOnDot3Devices)
{
    AllSlots(D3DFMT_A8R8G8B8, QKTEXCAPS_DXT1 | QKTEXCAPS_DOT3);
    // Heights 100, 60, 60, 20 across every row; alpha 0x80 + x.
    std::vector<uint32_t> argb(4 * 4);
    // All rows are equal, so there is no slope down the image and the blue channel stays at its
    // middle value of 128.
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++) argb[y * 4 + x] = (0x80 + x) << 24 | uint32_t(x == 0 ? 100 : x == 3 ? 20 : 60) << 16;
    DeviceTexture *r = Create(MakeEntry(QK_TEXFORMAT_BUMP, 4, 4, QK_TEXFLAG_BUMP), Pixels(QK_TEXFORMAT_BUMP, argb));
    ASSERT_NE(r, nullptr);
    // The x part is a height minus its right neighbour: 100 - 60 = 40 for the first texel, 0 for
    // the second. With the fixed 170 the length is about 174.6, and 40 / 174.6 * 127 + 128 is cut
    // to 157. The source alpha passes through unchanged, which is why the top bytes are 0x80, 0x81
    // and 0x83.
    std::vector<uint32_t> n = Read(r->texture, 0);
    // (40, 170, 0) normalised, times 127 plus 128: x 157, y 251, z 128.
    EXPECT_EQ(n[0], 0x809dfb80u);
    // Flat between equal heights.
    EXPECT_EQ(n[1], 0x8180ff80u);
    // The right edge wraps to the first column: (-80, 170, 0) gives 73 and 242.
    EXPECT_EQ(n[3], 0x8349f280u);
    // Without dot-product-3 stages nothing is written.
    AllSlots(D3DFMT_A8R8G8B8, QKTEXCAPS_DXT1);
    DeviceTexture *plain =
        Create(MakeEntry(QK_TEXFORMAT_BUMP, 4, 4, QK_TEXFLAG_BUMP), Pixels(QK_TEXFORMAT_BUMP, argb));
    ASSERT_NE(plain, nullptr);
    // Creation still succeeds, but the texel is zero in all four channels, alpha included.
    EXPECT_EQ(Read(plain->texture, 0)[0], 0u);
}

// Two 8 x 8 RGB frames: red, then blue.
std::vector<uint8_t> RedThenBlue()
{
    // Frames lie back to back in the data: 8 * 8 * 3 = 192 bytes of red, then the blue frame from
    // byte 192.
    std::vector<uint8_t> frames = Pixels(QK_TEXFORMAT_RGB, std::vector<uint32_t>(64, 0xffff0000u));
    std::vector<uint8_t> blue = Pixels(QK_TEXFORMAT_RGB, std::vector<uint32_t>(64, 0xff0000ffu));
    frames.insert(frames.end(), blue.begin(), blue.end());
    return frames;
}

TEST_F(QKTextureTest, AfterAResetAnimatedAndWritableTexturesAreBackWithTheirPixels)
{
    std::vector<uint8_t> frames = RedThenBlue();
    auto animatedEntry = MakeEntry(QK_TEXFORMAT_RGB, 8, 8, 0x8000, 2);
    TextureEntry *animated = animatedEntry->get();
    DeviceTexture *a = Create(std::move(animatedEntry), frames);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(animated->flags & QK_TEXFLAG_ANIMATED, QK_TEXFLAG_ANIMATED);
    EXPECT_EQ(Read(a->texture, 0)[9], 0xffff0000u);  // frame 0 shown
    QKTextureSetFrame(animated, 1);
    // Cleared after the real change of frame, so that an upload counted below could only come from
    // the repeated call.
    D3D8RecordingClearLog();
    QKTextureSetFrame(animated, 1);  // already shown: no upload
    EXPECT_EQ(D3D8RecordingCount("UpdateTexture"), 0u);

    std::vector<uint32_t> picture(64);
    // Red rises and blue falls by 4 per texel, so no two texels are alike and a misplaced one is
    // noticed.
    for (uint32_t i = 0; i < 64; i++) picture[i] = 0xff000000u | i << 18 | (63 - i) << 2;
    DeviceTexture *w = Create(MakeEntry(QK_TEXFORMAT_RGB, 8, 8, QK_TEXFLAG_WRITABLE), Pixels(QK_TEXFORMAT_RGB, picture));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->format, D3DFMT_R5G6B5);
    // The 16-bit format has already lost some bits, so the state after the reset is compared with
    // this reading and not with the picture.
    std::vector<uint32_t> writableBefore = Read(w->texture, 0);
    DeviceTexture *m = Create(MakeEntry(QK_TEXFORMAT_RGB, 8, 8, 0x8000), Pixels(QK_TEXFORMAT_RGB, picture));
    IDirect3DTexture8 *managed = m->texture;

    // The default-pool textures must go before the device can reset.
    EXPECT_EQ(device->Reset(&params), D3DERR_INVALIDCALL);
    // Drops the device textures but keeps the records, so a and w stay valid and their texture
    // pointers turn null. The order is release, reset, restore: the reset fails while default-pool
    // textures are alive.
    QKTextureReleaseDevice();
    EXPECT_EQ(a->texture, nullptr);
    EXPECT_EQ(w->texture, nullptr);
    ASSERT_EQ(device->Reset(&params), D3D_OK);
    QKTextureRestoreDevice();
    ASSERT_NE(a->texture, nullptr);
    ASSERT_NE(w->texture, nullptr);
    // The frame number outlives the reset; a restore that went back to frame 0 would read red
    // here.
    EXPECT_EQ(Read(a->texture, 0), std::vector<uint32_t>(64, 0xff0000ffu));  // still frame 1
    EXPECT_EQ(Read(w->texture, 0), writableBefore);
    // A managed texture survives a Direct3D 8 reset, so it must still be the same object.
    EXPECT_EQ(m->texture, managed);
}

TEST_F(QKTextureTest, WritableTexturesLockTheirSystemCopyAndUploadOnUnlock)
{
    std::vector<uint32_t> picture(16 * 8, 0xff00ff00u);
    auto entry = MakeEntry(QK_TEXFORMAT_RGBA, 16, 8, QK_TEXFLAG_UNCOMPRESSED);
    TextureEntry *e = entry->get();
    picture[21] = 0x05ff0000u;  // inside: the texture keeps its alpha
    DeviceTexture *r = Create(std::move(entry), Pixels(QK_TEXFORMAT_RGBA, picture));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->format, D3DFMT_A8R8G8B8);
    // The flag is set by hand before the call, as the entry was first created as an ordinary
    // 32-bit texture. The conversion then changes the format of the existing record.
    e->flags |= QK_TEXFLAG_WRITABLE;
    QKTextureMakeWritable(e);
    EXPECT_EQ(r->format, D3DFMT_A4R4G4B4);
    uint16_t *shadow = nullptr;
    void *pixels = nullptr;
    int32_t pitch = 0, pitch2 = 0;
    QKTextureLock(e, &shadow, &pixels, &pitch, &pitch2);
    ASSERT_NE(pixels, nullptr);
    ASSERT_NE(shadow, nullptr);
    // The pitch counts 16-bit texels, not bytes: a row of 16 texels is 32 bytes long. Texel 21 is
    // therefore row 1, column 5.
    EXPECT_EQ(pitch, 16);
    EXPECT_EQ(pitch2, 16);
    EXPECT_EQ(shadow[21], 0x1f00);  // alpha 5 kept as 1 of 15
    EXPECT_EQ(shadow[22], 0xf0f0);
    // Writes to the locked copy; the device texture gets the change through the single upload made
    // by the unlock.
    static_cast<uint16_t *>(pixels)[0] = QKTextureTo16Bit(0xffffffffu);
    D3D8RecordingClearLog();
    QKTextureUnlock(e);
    EXPECT_EQ(D3D8RecordingCount("UpdateTexture"), 1u);
    EXPECT_EQ(Read(r->texture, 0)[0], 0xffffffffu);
    // The first form keeps the top 4 bits of each channel, giving 8, f, 8 and 4. The opaque form
    // drops alpha and packs 5, 6 and 5 bits: 31, 32 and 8 make 0xfc08.
    EXPECT_EQ(QKTextureTo16Bit(0x80ff8040u), 0x8f84);
    EXPECT_EQ(QKTextureToOpaque16(0x80ff8040u), 0xfc08);
}

TEST_F(QKTextureTest, CopiedRectanglesLandInTheLastFrame)
{
    std::vector<uint8_t> frames = RedThenBlue();
    auto entry = MakeEntry(QK_TEXFORMAT_RGB, 8, 8, 0x8000, 2);
    TextureEntry *e = entry->get();
    DeviceTexture *r = Create(std::move(entry), frames);
    ASSERT_NE(r, nullptr);
    QKTextureRect rects[2] = {{0, 0, 2, 2, 0}, {0, 0, 9, 9, 0}};  // the second does not fit
    // The first rectangle brings a 2 x 2 corner of red into the blue last frame, which is then the
    // one shown although no frame was selected. The 9 x 9 one exceeds the 8 x 8 image and is
    // skipped whole; if it were clipped, texel 63 would turn red.
    QKTextureCopyRects(e, 2, rects);
    std::vector<uint32_t> shown = Read(r->texture, 0);
    EXPECT_EQ(shown[0], 0xffff0000u);
    EXPECT_EQ(shown[9], 0xffff0000u);
    EXPECT_EQ(shown[2], 0xff0000ffu);
    EXPECT_EQ(shown[63], 0xff0000ffu);
}

TEST_F(QKTextureTest, SamplingReadsThePixelCopy)
{
    // 3 x 3: the translucent middle keeps the alpha.
    std::vector<uint32_t> argb = {0x80102030u, 0x00405060u, 0xff708090u, 0x11121314u, 0x10a0b0c0u,
                                  0x21222324u, 0x31323334u, 0x41424344u, 0x51525354u};
    auto rgba = MakeEntry(QK_TEXFORMAT_RGBA, 3, 3, 0);
    TextureEntry *e0 = rgba->get();
    Create(std::move(rgba), Pixels(QK_TEXFORMAT_RGBA, argb));
    auto rgb = MakeEntry(QK_TEXFORMAT_RGB, 3, 3, 0);
    TextureEntry *e4 = rgb->get();
    Create(std::move(rgb), Pixels(QK_TEXFORMAT_RGB, argb));
    // Two palette entries, indices 0, 1, 3 and 1: index 3 lies past the palette.
    auto pal = MakeEntry(QK_TEXFORMAT_PALETTE, 2, 2, 0, 1, {Rgba(0xff112233u), Rgba(0x80445566u)});
    TextureEntry *e12 = pal->get();
    Create(std::move(pal), {0, 1, 3, 1});
    auto s565 = MakeEntry(QK_TEXFORMAT_565, 3, 3, 0);
    TextureEntry *e5 = s565->get();
    Create(std::move(s565), Pixels(QK_TEXFORMAT_565, argb));

    // Coordinates are fractions of the image: 0.99 * 3 is cut to column 2. Values outside are
    // clamped, so (7, -3) reads the top right texel, and NaN reads the first one. An RGB source
    // samples as opaque, a palette index past the end gives 0, and a 565 source gives 0 as well.
    struct Case {
        TextureEntry *e;
        float u, v;
        uint32_t want;
    } cases[] = {
        {e0, 0.0f, 0.0f, 0x80102030u},  {e0, 0.99f, 0.0f, 0xff708090u}, {e0, 0.5f, 0.5f, 0x10a0b0c0u},
        {e0, 7.0f, -3.0f, 0xff708090u}, {e0, NAN, NAN, 0x80102030u},    {e4, 0.5f, 0.0f, 0xff405060u},
        {e12, 0.0f, 0.0f, 0xff112233u}, {e12, 0.9f, 0.1f, 0x80445566u}, {e12, 0.1f, 0.9f, 0x00000000u},
        {e5, 0.0f, 0.0f, 0u},
    };
    for (const Case &c : cases) EXPECT_EQ(QKTextureSample(c.e, c.u, c.v), c.want) << c.u << "," << c.v;
}

TEST_F(QKTextureTest, DataShorterThanItsFramesIsRefused)
{
    // With the log cleared, the count of 0 below shows that the refusals come before the device is
    // asked for a texture.
    D3D8RecordingClearLog();
    // Two frames need 2 * 1024 = 2048 bytes, and only 1124 are given.
    EXPECT_EQ(Create(MakeEntry(QK_TEXFORMAT_RGBA, 16, 16, 0, 2), std::vector<uint8_t>(16 * 16 * 4 + 100)), nullptr);
    EXPECT_EQ(Create(MakeEntry(9, 16, 16, 0), std::vector<uint8_t>(4096)), nullptr);
    // Flags that contradict the format: the pixels would be read in another
    // layout than they are stored in.
    EXPECT_EQ(Create(MakeEntry(QK_TEXFORMAT_RGB, 4, 4, 0x2000), std::vector<uint8_t>(4096)), nullptr);
    EXPECT_EQ(Create(MakeEntry(QK_TEXFORMAT_BUMP, 4, 4, 0), std::vector<uint8_t>(4096)), nullptr);
    EXPECT_EQ(Create(MakeEntry(QK_TEXFORMAT_PALETTE, 4, 8, 0x80), std::vector<uint8_t>(4096)), nullptr);
    EXPECT_EQ(D3D8RecordingCount("CreateTexture"), 0u);
    // A palette count meaning 256 reads the whole palette that follows.
    std::vector<uint32_t> palette(256, Rgba(0xff00ff00u));
    // Every texel uses index 255, the last of the 256 colours, so the right colour appears only if
    // the count of -1 is taken as a full palette.
    DeviceTexture *r = Create(MakeEntry(QK_TEXFORMAT_PALETTE, 4, 4, 0x8000, 1, palette, -1),
                              std::vector<uint8_t>(16, 255));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Read(r->texture, 0)[0], 0xff00ff00u);
}

TEST_F(QKTextureTest, FailedCreationFreesTheRecord)
{
    D3D8RecordingFailNext("CreateTexture", E_OUTOFMEMORY);
    auto entry = MakeEntry(QK_TEXFORMAT_RGB, 8, 8, 0);
    TextureEntry *e = entry->get();
    // The 192 bytes are exactly what 8 x 8 RGB needs, so the refusal comes from the device and not
    // from the size check.
    EXPECT_EQ(Create(std::move(entry), std::vector<uint8_t>(192)), nullptr);
    EXPECT_EQ(e->deviceTexture, 0xffff);
    // Both sides must be undone: the entry no longer leads to a record, and the count of created
    // textures is back to 0.
    EXPECT_EQ(QKTextureGetRecord(e), nullptr);
    EXPECT_EQ(QKTextureCreatedCount(), 0u);
}

TEST_F(QKTextureTest, BlankTexturesAreEightAtMost)
{
    std::vector<IDirect3DTexture8 *> blanks;
    for (int i = 0; i < 8; i++) blanks.push_back(QKTextureCreateBlank());
    for (IDirect3DTexture8 *t : blanks) ASSERT_NE(t, nullptr);
    // The limit is reported as a null result, and freeing one blank makes room for exactly the
    // next request.
    EXPECT_EQ(QKTextureCreateBlank(), nullptr);
    EXPECT_EQ(Read(blanks[3], 0)[10], 0xff000000u);
    QKTextureFreeBlank(blanks[3]);
    IDirect3DTexture8 *again = QKTextureCreateBlank();
    EXPECT_NE(again, nullptr);
    // The new texture takes the place of the freed one, so the final loop frees eight live
    // textures and none twice.
    blanks[3] = again;
    for (IDirect3DTexture8 *t : blanks) QKTextureFreeBlank(t);
}

TEST_F(QKTextureTest, TheNormalCubePointsEachTexelAlongItsDirection)
{
    IDirect3DCubeTexture8 *cube = nullptr;
    ASSERT_EQ(QKTextureFillNormalCube(device, 3, &cube), D3D_OK);
    D3DLOCKED_RECT locked;
    // In a face of 3 x 3 the middle texel points straight along the face's axis. A component of 1
    // is stored as 255, 0 as 127 and -1 as 0, and the faces come in the order +x, -x, +y, -y, +z,
    // -z.
    const uint32_t centres[6] = {0xffff7f7fu, 0xff007f7fu, 0xff7fff7fu, 0xff7f007fu, 0xff7f7fffu, 0xff7f7f00u};
    for (uint32_t f = 0; f < 6; f++) {
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The pitch is in bytes, so it is added before the cast to words; this gives row 1, whose
        // element 1 is the centre.
        const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(locked.pBits) + locked.Pitch);
        EXPECT_EQ(row[1] & 0xffffffu, centres[f] & 0xffffffu) << f;
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    cube->Release();
    D3D8RecordingFailNext("CreateCubeTexture", E_OUTOFMEMORY);
    // The device's own error code is not passed on: running out of memory comes back as plain
    // E_FAIL.
    EXPECT_EQ(QKTextureFillNormalCube(device, 3, &cube), E_FAIL);
}

}  // namespace
