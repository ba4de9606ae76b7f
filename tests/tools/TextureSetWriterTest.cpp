// The texture-set writer checked byte by byte against the set layout:
// ".tx1": u32 unused, u32 count n, five list records {head, tail, state} at
// 8, 20, 32, 44, 56, the entry table at 68, then 32-byte entries {0 next,
// 4 previous, 8 u16 device texture, 10 u16 sequence, 12 u16 first sector,
// 14 u16 sector count, 16 u8 format, 17 u8 frames, 18 u16 references,
// 20 u16 flags, 22 s8 residency, 23 u8 state, 24 u16 width, 26 u16 height,
// 28 i16 palette count, 30 unused}, each followed by its palette;
// ".tx2": each texture's pixels at first sector x 2048.
#include "tools/datagen/TextureSetWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint32_t U16At(const std::vector<uint8_t> &b, size_t at) { return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8; }

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(TextureSetWriter, LaysOutHeaderListsEntriesPalettesAndSectors)
{
    std::vector<TextureSetImage> images;
    images.push_back(TextureSetFlat(4, 2, 0xff102030u, TEXSET_RGB));          // 24 bytes: 1 sector
    images.push_back(TextureSetChecker(4, 4, 1, 0xff0000ffu, 0x80ff0000u, TEXSET_PALETTE,
                                       TEXSET_FLAG_MIPMAP));                   // 16 + 4 + 1 bytes, 2 colours
    images.push_back(TextureSetFlat(32, 32, 0x40ffffffu, TEXSET_RGBA, TEXSET_FLAG_UNCOMPRESSED)); // 2 sectors
    DataGenBuffer tx1, tx2;
    ASSERT_TRUE(TextureSetBuild(images, &tx1, &tx2));
    const std::vector<uint8_t> &b = tx1.bytes;

    EXPECT_EQ(U32At(b, 0), 0u);
    EXPECT_EQ(U32At(b, 4), 3u);
    const uint32_t e0 = 68 + 3 * 4, e1 = e0 + 32, e2 = e1 + 32 + 2 * 4;
    EXPECT_EQ(U32At(b, 8), e0);   // list 0 holds every entry
    EXPECT_EQ(U32At(b, 12), e2);
    for (uint32_t list = 0; list < 5; list++) {
        SCOPED_TRACE(list);
        EXPECT_EQ(U32At(b, 8 + 12 * list + 8), list);
        if (list) {
            EXPECT_EQ(U32At(b, 8 + 12 * list), 0u);
            EXPECT_EQ(U32At(b, 8 + 12 * list + 4), 8 + 12 * list);
        }
    }
    EXPECT_EQ(U32At(b, 68), e0);
    EXPECT_EQ(U32At(b, 72), e1);
    EXPECT_EQ(U32At(b, 76), e2);
    ASSERT_EQ(b.size(), e2 + 32);

    struct Expect {
        uint32_t at, next, firstSector, sectors, format, flags, width, height, palette;
    } expect[3] = {
        {e0, e1, 0, 1, 4, 0, 4, 2, 0},
        {e1, e2, 1, 1, 12, 0x80, 4, 4, 2},
        {e2, 0, 2, 2, 0, 0x8000, 32, 32, 0},
    };
    for (const Expect &x : expect) {
        SCOPED_TRACE(x.at);
        EXPECT_EQ(U32At(b, x.at + 0), x.next);
        EXPECT_EQ(U16At(b, x.at + 8), 0u);
        EXPECT_EQ(U16At(b, x.at + 12), x.firstSector);
        EXPECT_EQ(U16At(b, x.at + 14), x.sectors);
        EXPECT_EQ(b.at(x.at + 16), x.format);
        EXPECT_EQ(b.at(x.at + 17), 1u);
        EXPECT_EQ(U16At(b, x.at + 18), 0u);  // references
        EXPECT_EQ(U16At(b, x.at + 20), x.flags);
        EXPECT_EQ(b.at(x.at + 22), 0u);      // residency
        EXPECT_EQ(b.at(x.at + 23), 0u);      // state
        EXPECT_EQ(U16At(b, x.at + 24), x.width);
        EXPECT_EQ(U16At(b, x.at + 26), x.height);
        EXPECT_EQ(U16At(b, x.at + 28), x.palette);
    }
    // The palette after entry 1: {red, green, blue, alpha}.
    const uint8_t palette[8] = {0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80};
    for (int i = 0; i < 8; i++) EXPECT_EQ(b.at(e1 + 32 + i), palette[i]) << i;

    const std::vector<uint8_t> &d = tx2.bytes;
    ASSERT_EQ(d.size(), 4u * 2048);
    EXPECT_EQ(d[0], 0x10);   // red, green, blue
    EXPECT_EQ(d[1], 0x20);
    EXPECT_EQ(d[2], 0x30);
    EXPECT_EQ(d[24], 0);     // sector padding
    // The index chain: 4 x 4, 2 x 2, 1 x 1, every second texel of the level above.
    const uint8_t chain[21] = {0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 21; i++) EXPECT_EQ(d[2048 + i], chain[i]) << i;
    EXPECT_EQ(d[4096 + 0], 0xff);
    EXPECT_EQ(d[4096 + 3], 0x40);
    EXPECT_EQ(d[4096 + 4 * 1023 + 3], 0x40);
}

TEST(TextureSetWriter, RefusesImagesItCannotStore)
{
    struct Case {
        const char *what;
        TextureSetImage image;
    };
    TextureSetImage unknown = TextureSetFlat(4, 4, 0, TEXSET_RGB);
    unknown.format = 7;
    TextureSetImage shortData = TextureSetFlat(4, 4, 0, TEXSET_RGB);
    shortData.pixels.pop_back();
    TextureSetImage tooWide = TextureSetFlat(4, 4, 0, TEXSET_RGB);
    tooWide.width = 2048;
    TextureSetImage oddPalette = TextureSetFlat(2, 2, 0, TEXSET_PALETTE);
    oddPalette.palette.push_back(1);
    const Case cases[] = {{"unknown format", unknown}, {"short data", shortData}, {"too wide", tooWide},
                          {"palette of odd bytes", oddPalette}};
    for (const Case &c : cases) {
        DataGenBuffer tx1, tx2;
        EXPECT_FALSE(TextureSetBuild({c.image}, &tx1, &tx2)) << c.what;
    }
}

TEST(TextureSetWriter, DemoSetsLieInTheirFormatFolders)
{
    for (const char *set : {"Screens", "Standard", "GlobTex"}) {
        SCOPED_TRACE(set);
        std::string base = std::string(QK_TEST_DATA_DIR) + "/" + set + "/8_16/" + set;
        std::vector<uint8_t> tx1 = ReadFile(base + ".tx1"), tx2 = ReadFile(base + ".tx2");
        ASSERT_GE(tx1.size(), 68u);
        EXPECT_GT(U32At(tx1, 4), 0u);
        EXPECT_EQ(tx2.size() % 2048, 0u);
    }
    std::vector<uint8_t> glob = ReadFile(std::string(QK_TEST_DATA_DIR) + "/GlobTex/8_16/GlobTex.tx1");
    uint32_t pointer = U32At(glob, 68 + 4 * 4);
    EXPECT_EQ(glob.at(pointer + 16), TEXSET_RGBA);  // the pointer has alpha
    // Texture 1, the tyre mark the car's skid marks are cut from: 32 x 32
    // with alpha.
    const uint32_t mark = U32At(glob, 68 + 1 * 4);
    EXPECT_EQ(glob.at(mark + 16), TEXSET_RGBA);
    EXPECT_EQ(U16At(glob, mark + 24), 32u);
    EXPECT_EQ(U16At(glob, mark + 26), 32u);
}

}  // namespace
