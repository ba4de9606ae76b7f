// The ".bsw" writer checked byte by byte against the bank layout:
// header {u32 unused, i32 count, u32 table offset}, 32-byte entries
// {u8 flags, u8 format, u16, u32 samples, u32 rate, u32 size, u32 run time,
// u32 data offset, u32 run time, u32 run time}, data anywhere.
#include "tools/datagen/SoundBankWriter.h"

#include "platform/dsound/msacm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(SoundBankWriter, LaysOutHeaderEntriesAndData)
{
    std::vector<SoundBankSound> sounds(3);
    sounds[0] = {0, false, 22050, {1, -2, 0x1234}};
    sounds[1] = {SOUNDBANK_FLAG_3D, true, 11025, std::vector<int16_t>(1500)};
    for (size_t i = 0; i < 1500; i++) sounds[1].pcm[i] = int16_t((i * 37) % 2000 - 1000);
    sounds[2] = {SOUNDBANK_FLAG_3D | SOUNDBANK_FLAG_NEWEST_ONLY, false, 44100, {-1}};
    DataGenBuffer bank;
    ASSERT_TRUE(SoundBankBuild(sounds, &bank));
    const std::vector<uint8_t> &b = bank.bytes;

    EXPECT_EQ(U32At(b, 0), 0u);
    EXPECT_EQ(U32At(b, 4), 3u);
    ASSERT_EQ(U32At(b, 8), 12u);

    struct Expect {
        uint8_t flags, format;
        uint32_t samples, rate, size;
    } expect[3] = {
        {0x00, 0, 3, 22050, 6},
        {0x09, 1, 1500, 11025, AcmMsAdpcmEncodedSize(1500)},
        {0x05, 0, 1, 44100, 2},
    };
    uint32_t dataEnd = 12 + 3 * 32;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        size_t e = 12 + 32 * size_t(i);
        EXPECT_EQ(b.at(e + 0), expect[i].flags);
        EXPECT_EQ(b.at(e + 1), expect[i].format);
        EXPECT_EQ(b.at(e + 2) | b.at(e + 3), 0);
        EXPECT_EQ(U32At(b, e + 4), expect[i].samples);
        EXPECT_EQ(U32At(b, e + 8), expect[i].rate);
        EXPECT_EQ(U32At(b, e + 12), expect[i].size);
        EXPECT_EQ(U32At(b, e + 16), 0u);
        EXPECT_EQ(U32At(b, e + 24), 0u);
        EXPECT_EQ(U32At(b, e + 28), 0u);
        uint32_t off = U32At(b, e + 20);
        EXPECT_EQ(off % 4, 0u);
        EXPECT_GE(off, dataEnd);  // past the table and the data before it
        ASSERT_LE(off + expect[i].size, b.size());
        dataEnd = off + expect[i].size;
    }
    // PCM is stored little-endian as given.
    const uint8_t pcm0[6] = {0x01, 0x00, 0xfe, 0xff, 0x34, 0x12};
    EXPECT_EQ(memcmp(&b[U32At(b, 12 + 20)], pcm0, 6), 0);
    // MS-ADPCM is exactly what the encoder gives.
    std::vector<uint8_t> adpcm(expect[1].size);
    ASSERT_EQ(AcmMsAdpcmEncode(sounds[1].pcm.data(), 1500, 11025, adpcm.data(),
                               uint32_t(adpcm.size())),
              adpcm.size());
    EXPECT_EQ(memcmp(&b[U32At(b, 44 + 20)], adpcm.data(), adpcm.size()), 0);
}

TEST(SoundBankWriter, EmptyBankIsJustTheHeader)
{
    DataGenBuffer bank;
    ASSERT_TRUE(SoundBankBuild({}, &bank));
    ASSERT_EQ(bank.Size(), 12u);
    EXPECT_EQ(U32At(bank.bytes, 4), 0u);
    EXPECT_EQ(U32At(bank.bytes, 8), 12u);
}

TEST(SoundBankWriter, RefusesSoundsItCannotStore)
{
    DataGenBuffer bank;
    EXPECT_FALSE(SoundBankBuild({{0, false, 22050, {}}}, &bank));
    EXPECT_FALSE(SoundBankBuild({{SOUNDBANK_FLAG_ADPCM, false, 22050, {1}}}, &bank));
    EXPECT_FALSE(SoundBankBuild({{0, false, 0, {1}}}, &bank));
}

// The demo banks the build wrote: every entry's data lies inside the file,
// and the entries the game plays in 3D or in loops are there.
TEST(SoundBankWriter, DemoBanksAreWellFormed)
{
    struct Bank {
        const char *path;
        uint32_t minCount;
        std::vector<int> threeD;
    } banks[] = {
        {"/Sound/GlobSnd.bsw", 27, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 26}},
        {"/Sound/DefCar.bsw", 5, {0, 1, 2, 3, 4}},
    };
    for (const Bank &bank : banks) {
        SCOPED_TRACE(bank.path);
        std::vector<uint8_t> b = ReadFile(std::string(QK_TEST_DATA_DIR) + bank.path);
        ASSERT_GE(b.size(), 12u);
        uint32_t count = U32At(b, 4), table = U32At(b, 8);
        EXPECT_GE(count, bank.minCount);
        ASSERT_LE(table + 32ull * count, b.size());
        bool sawAdpcm = false, sawPcm = false;
        for (uint32_t i = 0; i < count; i++) {
            size_t e = table + 32 * i;
            uint8_t flags = b[e], format = b[e + 1];
            uint32_t samples = U32At(b, e + 4), rate = U32At(b, e + 8), size = U32At(b, e + 12);
            uint32_t off = U32At(b, e + 20);
            EXPECT_LE(uint64_t(off) + size, b.size()) << "entry " << i;
            EXPECT_GT(rate, 0u);
            EXPECT_EQ((flags & 8) != 0, format == 1) << "entry " << i;
            if (format == 1) {
                sawAdpcm = true;
                EXPECT_EQ(size, AcmMsAdpcmEncodedSize(samples));
            } else {
                sawPcm = true;
                EXPECT_EQ(size, samples * 2);
            }
        }
        EXPECT_TRUE(sawAdpcm);
        EXPECT_TRUE(sawPcm);
        for (int i : bank.threeD) EXPECT_TRUE(b[table + 32 * size_t(i)] & 1) << "entry " << i;
    }
}

}  // namespace
