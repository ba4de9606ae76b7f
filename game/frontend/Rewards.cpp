// Rewards and unlocks.
#include "game/frontend/Rewards.h"

#include "game/shell/PlayerProfile.h"

#include <cstring>

// clang-format off
const int32_t gRewardTable[REWARD_ALBUM_CARDS] = {
    21,  7,  0,
    -2,  0, 10,
    22,  0,  2,
    11, 23,  0,
     3,  0, 12,
     0, 24,  0,
    25,  0, 31,
    26, 16,  0,
     4, 30,  0,
    13,  0,  5,
    -1,  0, 29,
     0, 27,  8,
    28,  0, 14,
     6,  0, 15,
};
// clang-format on

int32_t gRewardFlags[REWARD_FLAGS] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
uint32_t gRewardSpecialA = 0, gRewardSpecialB = 0;
int32_t gAwardList[REWARD_AWARD_LIST][2] = {};
uint32_t gAwardListCount = 0;

namespace {

// Indexed by reward id minus one: id 21, the first bonus video, is entry 20.
const char *const kVideos[REWARD_VIDEOS] = {
    "",
    "Video\\un2_", "Video\\un3_", "Video\\un4_", "Video\\un5_", "Video\\un6_", "Video\\un7_", "Video\\un8_",
    "",
    "Video\\un10_", "Video\\un11_", "Video\\un12_", "Video\\un13_", "Video\\un14_", "Video\\un15_", "Video\\un16_",
    "", "", "", "",
    "Video\\bonus1", "Video\\bonus2", "Video\\bonus3", "Video\\bonus4", "Video\\bonus5", "Video\\bonus6",
    "Video\\bonus7", "Video\\bonus8", "Video\\bonus9", "Video\\bonus10", "Video\\bonus11",
    "Video\\bonus11",
};

} // namespace

// Rebuilds the flags from the unlock bits. Card (0, 1) holds reward 7, so bit 0 of gUnlockBits[1]
// becomes gRewardFlags[6]. Ids from 21 up have a video but no flag.
void RewardsUpdateFlags()
{
    // Flags 0 and 8 start at 1 and are skipped here; no card in the table carries id 1 or 9, so
    // the loop below does not touch them either.
    for (uint32_t i = 1; i < REWARD_FLAGS; i++)
        if (i != 8) gRewardFlags[i] = 0;
    for (uint32_t p = 0; p < REWARD_PAGES; p++)
        for (uint32_t s = 0; s < REWARD_SLOTS; s++) {
            const int32_t r = gRewardTable[p * REWARD_SLOTS + s];
            if (!r) continue;
            const uint32_t v = (gUnlockBits[s] >> p) & 1u;
            if (r == -1) gRewardSpecialA = v;
            else if (r == -2) gRewardSpecialB = v;
            else if (r >= 1 && r <= 20) gRewardFlags[r - 1] = int32_t(v);
        }
}

void (*gRewardsCheckHook)(uint32_t level, uint32_t code) = nullptr;
void RewardsCheck(uint32_t level, uint32_t code)
{
    if (gRewardsCheckHook) gRewardsCheckHook(level, code);
}

const char *RewardVideoName(int32_t reward)
{
    if (reward < 1 || reward > int32_t(REWARD_VIDEOS)) return "";
    return kVideos[reward - 1];
}

void RewardsReset()
{
    std::memset(gRewardFlags, 0, sizeof gRewardFlags);
    // The clear above also wiped the two flags that start set. The unlock bits are left alone, so
    // a later RewardsUpdateFlags brings earned flags back.
    gRewardFlags[0] = gRewardFlags[8] = 1;
    gRewardSpecialA = gRewardSpecialB = 0;
    // The old entries stay in the list; the zero count is what empties it.
    gAwardListCount = 0;
}
