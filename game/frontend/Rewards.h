// Award cards and what they unlock: 42 cards on 14 album pages of three,
// each one bit of the profile's three unlock words (bit p of word s is card
// (p, s)). The reward table gives each card's reward: a bonus video, an
// unlock video with a choice in a front-end option list, or one of two
// special unlocks; the reward flags are what the front end reads of them.
#pragma once

#include <cstdint>

enum : uint32_t {
    REWARD_PAGES = 14,
    REWARD_SLOTS = 3,
    REWARD_ALBUM_CARDS = REWARD_PAGES * REWARD_SLOTS,
    REWARD_FLAGS = 16,
    REWARD_AWARD_LIST = 32,
    REWARD_VIDEOS = 32,
    REWARD_CARD_BITS = 0x3FFF,
};

// Reward ids by card, page-major (card (p, s) at 3 p + s): 0 nothing, -1 and
// -2 the special unlocks, 1..20 a reward flag with its unlock video, 21..31
// the bonus videos.
extern const int32_t gRewardTable[REWARD_ALBUM_CARDS];
extern int32_t gRewardFlags[REWARD_FLAGS];
extern uint32_t gRewardSpecialA, gRewardSpecialB;
// The cards to announce: {card id 3 p + s, value} pairs, and their count.
extern int32_t gAwardList[REWARD_AWARD_LIST][2];
extern uint32_t gAwardListCount;

// The flags from the unlock bits.
void RewardsUpdateFlags();
// Where a finished race, season or lesson would earn cards; it earns none.
void RewardsCheck(uint32_t level, uint32_t code);
// Called with every check asked for; for tests.
extern void (*gRewardsCheckHook)(uint32_t level, uint32_t code);
// The video of a reward id ("" for none); ids outside the table give "".
const char *RewardVideoName(int32_t reward);
// The flags back to their start (tests and start-up).
void RewardsReset();
