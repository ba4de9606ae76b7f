// The reward flags derived from the unlock bits, and the video of each
// reward id.
#include "game/frontend/Rewards.h"

#include "game/shell/PlayerProfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class RewardsTest : public testing::Test {
protected:
    void TearDown() override
    {
        gUnlockBits[0] = gUnlockBits[1] = gUnlockBits[2] = 0;
        RewardsReset();
    }
    static uint32_t FlagsSet()
    {
        uint32_t n = 0;
        for (int32_t f : gRewardFlags) n += f != 0;
        return n;
    }
};

TEST_F(RewardsTest, FlagsFollowTheCardsThatAreHeld)
{
    const struct {
        uint32_t words[3];
        uint32_t flagsSet, specialA, specialB;
        int32_t flag;   // one flag that must be set, -1 none
    } cases[] = {
        {{0x3FFF, 0x3FFF, 0x3FFF}, 16, 1, 1, 15},   // ids 2-8 and 10-16 all occur
        {{0x2, 0, 0}, 2, 0, 1, -1},                  // card (1, 0): special B only
        {{0, 0, 1u << 6}, 2, 0, 0, -1},              // card (6, 2): bonus video 11, no flag
        {{1u << 10, 0, 0}, 2, 1, 0, -1},             // card (10, 0): special A
        {{0, 1, 0}, 3, 0, 0, 6},                     // card (0, 1): reward id 7
        {{0, 0, 1u << 13}, 3, 0, 0, 14},             // card (13, 2): reward id 15
        {{0xFFFFC000u, 0xFFFFC000u, 0xFFFFC000u}, 2, 0, 0, -1},   // bits past 13 are no cards
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.words[0] << " " << c.words[1] << " " << c.words[2]);
        for (uint32_t i = 0; i < 3; i++) gUnlockBits[i] = c.words[i];
        RewardsUpdateFlags();
        EXPECT_EQ(FlagsSet(), c.flagsSet);
        EXPECT_EQ(gRewardFlags[0], 1);
        EXPECT_EQ(gRewardFlags[8], 1);
        EXPECT_EQ(gRewardSpecialA, c.specialA);
        EXPECT_EQ(gRewardSpecialB, c.specialB);
        if (c.flag >= 0) {
            EXPECT_EQ(gRewardFlags[c.flag], 1);
        }
    }
}

TEST_F(RewardsTest, AClearedBitClearsWhatItsCardSet)
{
    gUnlockBits[0] = 0x3FFF, gUnlockBits[1] = 0x3FFF, gUnlockBits[2] = 0x3FFF;
    RewardsUpdateFlags();
    gUnlockBits[1] &= ~1u;          // card (0, 1), reward id 7
    gUnlockBits[0] &= ~(1u << 1);   // card (1, 0), special B
    RewardsUpdateFlags();
    EXPECT_EQ(gRewardFlags[6], 0);
    EXPECT_EQ(gRewardSpecialB, 0u);
    EXPECT_EQ(gRewardSpecialA, 1u);
    EXPECT_EQ(FlagsSet(), 15u);
}

TEST_F(RewardsTest, EveryRewardIdNamesItsVideo)
{
    const struct {
        int32_t reward;
        const char *video;
    } cases[] = {
        {1, ""}, {2, "Video\\un2_"}, {8, "Video\\un8_"}, {9, ""}, {10, "Video\\un10_"}, {16, "Video\\un16_"},
        {17, ""}, {20, ""}, {21, "Video\\bonus1"}, {31, "Video\\bonus11"}, {32, "Video\\bonus11"},
        {0, ""}, {-1, ""}, {-2, ""}, {33, ""}, {1000, ""},
    };
    for (const auto &c : cases) EXPECT_EQ(std::string(RewardVideoName(c.reward)), c.video) << c.reward;
    // Each card with a video names one of the files the data set holds.
    uint32_t videos = 0;
    for (int32_t r : gRewardTable) {
        const std::string name = RewardVideoName(r);
        if (name.empty()) continue;
        videos++;
        const std::string file = std::string(QK_TEST_DATA_DIR) + "/Video/" + name.substr(6) + ".wmv";
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    EXPECT_EQ(videos, 25u);
}

} // namespace
