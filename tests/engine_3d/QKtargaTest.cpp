/*
 * Drives the targa writer's two entry points, uncompressed and run-length, and checks the bytes
 * they leave on disk. A fixture gives each test an empty folder and a running memory module, and
 * checks for unfreed buffers once the writer has shut down. The content tests write a small image,
 * read the file back and compare either raw bytes or the pixels and packet headers that DecodeTga
 * reports. The remaining tests cover rejected arguments, which must leave the folder untouched,
 * and the error texts.
 */
#include "engine/QK3D/QKtarga.h"
#include "engine/QKMemory.h"
#include "tests/engine_3d/ImageDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TargaTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mDir = fs::path(testing::TempDir()) / (std::string("qktarga_") + info->name());
        // Clears what an earlier run left behind; FailuresWriteNothing lists the whole folder, so
        // a stale file would fail it.
        fs::remove_all(mDir);
        fs::create_directories(mDir);
        QKMemoryInit(1024, 0, 0);
        QKtargaInit();
    }
    void TearDown() override
    {
        QKtargaShutdown();
        // Must sit between the two shutdowns: after the writer has had its chance to free its
        // buffers, and while the memory module can still count them.
        EXPECT_EQ(QKMemoryGetUsedCount(), 0u) << "a buffer was not freed";
        QKMemoryShutdown();
    }
    std::string Path(const char *name) const { return (mDir / name).string(); }
    // Only the pixel pointer is passed on, not the vector's size, so px must hold at least w * h *
    // bpp bytes for any call expected to succeed. The result is 1 on success and 0 on failure.
    static int Write(bool rle, const std::string &path, uint32_t w, uint32_t h, const std::vector<uint8_t> &px,
                     uint32_t bpp)
    {
        return rle ? QKtargaWriteRLE(path.c_str(), w, h, px.data(), bpp)
                   : QKtargaWrite(path.c_str(), w, h, px.data(), bpp);
    }
    fs::path mDir;
};

struct Format {
    bool rle;
    uint32_t bpp;
};
const Format kFormats[] = {{false, 3}, {false, 4}, {true, 3}, {true, 4}};

std::string Describe(const Format &f) { return std::string(f.rle ? "type 10, " : "type 2, ") + std::to_string(f.bpp * 8) + " bits"; }

TEST_F(TargaTest, HeaderAndIdAreByteExact)
{
    // 300 x 2: both sides need their high bytes.
    std::vector<uint8_t> px(300 * 2 * 4, 0xff);
    for (const Format &f : kFormats) {
        SCOPED_TRACE(Describe(f));
        ASSERT_EQ(Write(f.rle, Path("h.tga"), 300, 2, px, f.bpp), 1);
        std::vector<uint8_t> b = ReadBytes(Path("h.tga"));
        // 39 is the 18-byte header plus the 21-byte id, whose count includes the closing zero.
        // Stopping here on a shorter file keeps the begin() + 39 below in range.
        ASSERT_GE(b.size(), 39u);
        const uint8_t expected[39] = {
            21, 0, uint8_t(f.rle ? 10 : 2), 0, 0, 0, 0, 0,   // id length, no colour map, image type
            0, 0, 0, 0,                                      // x and y origin
            0x2c, 0x01, 0x02, 0x00,                          // 300 x 2
            uint8_t(f.bpp * 8), uint8_t(f.bpp == 4 ? 8 : 0), // depth, descriptor
            'w', 'r', 'i', 't', 't', 'e', 'n', ' ', 'w', 'i', 't', 'h', ' ', 'Q', 'K', 't', 'a', 'r', 'g', 'a', 0};
        EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 39), std::vector<uint8_t>(expected, expected + 39));
        // Only the uncompressed size follows from the dimensions: 39 + 1800 = 1839 bytes at 24
        // bits. Matching it exactly also shows that nothing follows the pixels.
        if (!f.rle) {
            EXPECT_EQ(b.size(), 39u + 300 * 2 * f.bpp);
        }
    }
}

// Rows of runs, runs longer than a packet, lone pixels and a run across a
// row boundary; opaque 4-byte pixels keep their colour.
TEST_F(TargaTest, EveryFormatRoundTrips)
{
    const uint32_t w = 150, h = 4;
    for (const Format &f : kFormats) {
        SCOPED_TRACE(Describe(f));
        std::vector<uint8_t> px;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                uint8_t v = y == 0 ? uint8_t(x)                 // all different
                            : y == 1 ? 7                        // one long run
                            : y == 2 ? uint8_t(x / 3)           // runs of 3
                                     : uint8_t(x < 140 ? 7 : x); // the last row starts as row 1 ends
                // The three channels are derived differently so that a swapped channel shows: 7
                // gives 7, 21, 248. The product wraps at 256, so 100 gives 100, 44, 155.
                px.push_back(v);
                px.push_back(uint8_t(v * 3));
                px.push_back(uint8_t(255 - v));
                if (f.bpp == 4) px.push_back(255);
            }
        ASSERT_EQ(Write(f.rle, Path("r.tga"), w, h, px, f.bpp), 1);
        DecodedTga t = DecodeTga(ReadBytes(Path("r.tga")));
        ASSERT_EQ(t.error, "");
        EXPECT_EQ(t.type, f.rle ? 10u : 2u);
        ASSERT_EQ(t.width, w);
        ASSERT_EQ(t.height, h);
        ASSERT_EQ(t.bpp, f.bpp);
        std::vector<uint8_t> expected = px;
        // The file stores blue first, so bytes 0 and 2 trade places: 7, 21, 248 is expected back
        // as 248, 21, 7. Alpha stays put.
        for (size_t i = 0; i < expected.size(); i += f.bpp) std::swap(expected[i], expected[i + 2]);
        EXPECT_EQ(t.pixels, expected);
    }
}

TEST_F(TargaTest, RunLengthPackets)
{
    struct Case {
        const char *what;
        uint32_t w, h;
        std::vector<uint8_t> values;  // one grey value per pixel
        // Expected packet header bytes in file order. The high bit marks a run, and the low seven
        // bits hold the pixel count less one, so a packet covers at most 128 pixels.
        std::vector<uint8_t> headers;
    };
    auto repeat = [](uint8_t v, size_t n) { return std::vector<uint8_t>(n, v); };
    auto distinct = [](size_t n) {
        std::vector<uint8_t> v;
        for (size_t i = 0; i < n; i++) v.push_back(uint8_t(i));
        return v;
    };
    // 130 equal pixels split into 128 (0xff) and 2 (0x81), while 129 leave a single pixel, which
    // goes out raw as 0x00. 200 different ones split into 128 (0x7f) and 72 (0x47). Six equal
    // pixels in two rows give two runs of 3, since packets stop at the row end.
    const Case cases[] = {
        {"two equal pixels", 2, 1, {5, 5}, {0x81}},
        {"130 equal pixels", 130, 1, repeat(9, 130), {0xff, 0x81}},
        {"129 equal pixels", 129, 1, repeat(9, 129), {0xff, 0x00}},
        {"two rows of 3 equal pixels", 3, 2, repeat(4, 6), {0x82, 0x82}},
        {"three different pixels", 3, 1, {1, 2, 3}, {0x02}},
        {"a pair closes a raw packet", 4, 1, {1, 2, 3, 3}, {0x01, 0x81}},
        {"a raw packet after a run", 4, 1, {3, 3, 1, 2}, {0x81, 0x01}},
        {"200 different pixels", 200, 1, distinct(200), {0x7f, 0x47}},
        {"a raw packet ends at the row", 2, 2, {1, 2, 3, 4}, {0x01, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> px;
        // Grey pixels read the same with red and blue exchanged, so the decoded pixels can be
        // compared with px directly.
        for (uint8_t v : c.values) px.insert(px.end(), {v, v, v});
        ASSERT_EQ(Write(true, Path("p.tga"), c.w, c.h, px, 3), 1);
        DecodedTga t = DecodeTga(ReadBytes(Path("p.tga")));
        ASSERT_EQ(t.error, "");
        EXPECT_EQ(t.packets, c.headers);
        EXPECT_EQ(t.pixels, px);
    }
}

TEST_F(TargaTest, FourBytePixelsAreDividedByAlpha)
{
    struct Case {
        const char *what;
        uint8_t in[4];   // red, green, blue, alpha (premultiplied)
        uint8_t out[4];  // blue, green, red, alpha as stored
    };
    // Each colour becomes colour * 255 / alpha, rounded down and capped. At alpha 128, 100 gives
    // 199, 50 gives 99 (from 99.6), and 200 would give 398 and is held at 255.
    const Case cases[] = {
        {"alpha 0 is not divided by", {10, 20, 30, 0}, {30, 20, 10, 0}},
        {"opaque keeps its colour", {1, 128, 254, 255}, {254, 128, 1, 255}},
        {"half alpha doubles, held at 255", {100, 50, 200, 128}, {255, 99, 199, 128}},
        {"colour equal to alpha is full", {64, 0, 64, 64}, {255, 0, 255, 64}},
    };
    for (const Format &f : {Format{false, 4}, Format{true, 4}})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + Describe(f));
            std::vector<uint8_t> px(c.in, c.in + 4);
            ASSERT_EQ(Write(f.rle, Path("a.tga"), 1, 1, px, 4), 1);
            DecodedTga t = DecodeTga(ReadBytes(Path("a.tga")));
            ASSERT_EQ(t.error, "");
            EXPECT_EQ(t.pixels, std::vector<uint8_t>(c.out, c.out + 4));
        }
}

TEST_F(TargaTest, FailuresWriteNothing)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // write is tried.
    std::ofstream(Path("keep.tga")) << "old";
    std::ofstream(Path("file")) << "a file, not a folder";
    std::vector<uint8_t> px(16 * 4, 1);
    struct Case {
        const char *what;
        std::string path;
        uint32_t w, bpp;
    };
    // Sizes are 16-bit in the header, so 65535 is the largest side it can hold.
    const Case cases[] = {
        {"2 bytes per pixel", Path("keep.tga"), 4, 2},
        {"5 bytes per pixel", Path("keep.tga"), 2, 5},
        {"a side of 65536", Path("keep.tga"), 65536, 3},
        {"a folder that is a file", Path("file") + "/x.tga", 4, 3},
    };
    for (bool rle : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (rle ? ", run-length" : ", uncompressed"));
            testing::internal::CaptureStderr();
            // The 65536 case uses height 0, so it describes no pixels and px need not cover such a
            // row. EXPECT rather than ASSERT lets the capture started above be collected even when
            // this check fails.
            EXPECT_EQ(Write(rle, c.path, c.w, c.w == 65536 ? 0 : 1, px, c.bpp), 0);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("QKtarga:"), std::string::npos) << err;
            std::ifstream in(Path("keep.tga"));
            std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(old, "old");
        }
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(mDir)) left.push_back(e.path().filename().string());
    // Directory iteration has no guaranteed order, so the names are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"file", "keep.tga"})) << "no temporary file is left behind";
}

TEST(TargaErrorText, Table)
{
    EXPECT_STREQ(QKtargaErrorText(0), "no error");
    EXPECT_STREQ(QKtargaErrorText(2), "cannot open file");
    EXPECT_STREQ(QKtargaErrorText(3), "bad format argument");
    EXPECT_STREQ(QKtargaErrorText(6), "found colormap for a grayscale image");
    EXPECT_STREQ(QKtargaErrorText(11), "image has size 0 width or height (or both)");
    // 12 and -1 lie just outside the codes 0 to 11, and both get the fallback text.
    EXPECT_STREQ(QKtargaErrorText(12), "unknown error");
    EXPECT_STREQ(QKtargaErrorText(-1), "unknown error");
}

}  // namespace
