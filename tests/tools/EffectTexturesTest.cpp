// The effects' textures in the demo "GlobTex": the spark streak and the
// stone have alpha, and the shard sheet covers the 256ths its texture
// coordinates name.
#include "tools/datagen/TextureSetWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t Word(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
uint32_t Half(const std::vector<uint8_t> &b, size_t at) { return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8; }

TEST(EffectTextures, SizesAndFormatsOfTheEffectSheets)
{
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/GlobTex/8_16/GlobTex.tx1", std::ios::binary);
    const std::vector<uint8_t> tx1((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(tx1.size(), 68u + 13u * 4u);
    const struct {
        uint32_t id, width, height;
        bool alpha;
    } sheets[] = {{6, 64, 32, true}, {8, 32, 32, true}, {11, 256, 256, false}};
    for (const auto &s : sheets) {
        SCOPED_TRACE(s.id);
        const uint32_t entry = Word(tx1, 68 + 4 * s.id);
        EXPECT_EQ(Half(tx1, entry + 24), s.width);
        EXPECT_EQ(Half(tx1, entry + 26), s.height);
        EXPECT_EQ(tx1.at(entry + 16) == TEXSET_RGBA, s.alpha);
    }
}

}  // namespace
