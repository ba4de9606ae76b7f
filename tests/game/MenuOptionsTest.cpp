// The option block between the pages and the profile, and the settings the
// option values turn into.
#include "game/frontend/MenuOptions.h"

#include "engine/QKSoundInstance.h"
#include "engine/QKSysDevice.h"
#include "game/ai/AIGenes.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarRender.h"
#include "game/view/ViewStubs.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/ShellStubs.h"
#include "game/shell/Season.h"
#include "game/view/Camera.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

namespace {

// Checks both directions of the 64-byte option block: page items, player records and the camera
// choice are gathered into gMenuOptions, and a block is unpacked onto them again with out-of-range
// bytes replaced. The later tests set page items or season tables by hand, call the apply
// functions and read back the race options, car record, start record and profile fields these
// fill. Everything passes through globals, so the fixture resets the pages and clears the player
// records before each test. The byte offsets written out in the tests pin the layout of the block.
class MenuOptionsTest : public testing::Test {
protected:
    // Saves what the tests overwrite before any of them runs. The player records are zeroed so
    // that values packed by an earlier test cannot show up in the next block.
    void SetUp() override
    {
        MenuPagesReset();
        savedOptions = gGameOptions[20];
        savedCamera = gPreferredCameraMode;
        savedTables = std::make_unique<SeasonFrontEndTables>(gSeasonTables);
        std::memset(gPlayerOptions, 0, sizeof gPlayerOptions);
        FrontEndStandInClear();
    }
    // Undoes the side effects of the apply functions too. DifficultyPresets, for one, ends on
    // preset 1, which leaves the AI speed factor at 0.5 until it is set back to 1 here.
    void TearDown() override
    {
        MenuPagesReset();
        gGameOptions[20] = savedOptions;
        gPreferredCameraMode = savedCamera;
        gSeasonTables = *savedTables;
        gRewardSpecialA = gRewardSpecialB = 0;
        gDifficultyPreset = 0;
        gAISpeedFactor = 1.0f;
    }
    // Returns a reference into the live page table, so a test sets a value or a maximum in place,
    // just where the gather and apply functions look for it.
    static MenuItem &Item(uint32_t page, uint32_t item) { return gMenuPages[page].items[item]; }

    uint32_t savedOptions = 0, savedCamera = 0;
    // A copy of the whole table, since the tests overwrite its counts, its car list and its field
    // textures.
    std::unique_ptr<SeasonFrontEndTables> savedTables;
};

// Every option item the block restores, as {page, item}.
const std::pair<uint32_t, uint32_t> kRestored[] = {
    {2, 3},  {2, 2},  {2, 4},  {2, 5},  {2, 6},  {5, 1},  {5, 2},  {5, 3},  {8, 1},  {8, 2},  {8, 3},
    {3, 1},  {3, 2},  {3, 4},  {3, 3},  {11, 1}, {11, 2}, {11, 3}, {11, 4}, {29, 1}, {29, 4}, {29, 2},
    {29, 3}, {31, 1}, {31, 2}, {31, 3}, {31, 4}, {31, 5}, {24, 3}, {24, 2}, {24, 1}, {24, 4}, {24, 5},
    {21, 1}, {21, 2}, {21, 3}, {22, 1}, {16, 1}, {16, 2}, {16, 3}, {16, 4}, {16, 5}, {21, 5}, {21, 4},
};

// A round trip: gather the pages into the block, keep a copy, wipe the sources, then restore from
// the copy. The values are mostly distinct and non-zero, so that an item fed from the wrong byte
// shows up.
TEST_F(MenuOptionsTest, GatherThenSetRestoresThePages)
{
    Item(2, 3).maximum = 14;
    Item(2, 5).value = 25;
    Item(2, 6).value = 3;
    Item(3, 4).value = 2;
    Item(11, 3).value = 9;
    Item(16, 4).value = 8;
    Item(16, 2).value = 5;
    Item(21, 1).value = 7;
    Item(22, 3).value = 2;
    Item(24, 5).value = 0;
    Item(31, 2).value = 1;
    Item(31, 3).value = 6;
    // Player record 2 is used rather than 0, so the test also covers the step from one record to
    // the next: its first field lands in byte 55 and its packed fields in byte 59.
    gPlayerOptions[2][0] = 200;
    gPlayerOptions[2][1] = 2;
    gPlayerOptions[2][2] = 9;
    gPlayerOptions[2][3] = 1;
    gPlayerOptions[2][4] = 1;
    gPreferredCameraMode = 12;
    FrontEndGatherOptions();
    EXPECT_EQ(gMenuOptions[3], 25u);
    EXPECT_EQ(gMenuOptions[5], 3u);
    EXPECT_EQ(gMenuOptions[36], 2u);
    EXPECT_EQ(gMenuOptions[47], 5u);
    EXPECT_EQ(gMenuOptions[29], 6u);       // the livery kept for car choice 1
    EXPECT_EQ(gMenuOptions[55], 200u);
    // The fields share one byte: 2 in the top two bits, 9 in the next four, then two single-bit
    // flags, so 2 * 64 + 9 * 4 + 2 + 1 = 167.
    EXPECT_EQ(gMenuOptions[59], 0xa7u);    // 10 1001 1 1
    EXPECT_EQ(gMenuOptions[63], 12u);
    uint8_t block[64];
    std::memcpy(block, gMenuOptions, sizeof block);

    // Without this wipe the checks below would pass on the values still standing from the first
    // half.
    MenuPagesReset();
    std::memset(gPlayerOptions, 0, sizeof gPlayerOptions);
    gPreferredCameraMode = 0;
    // The reset also put the item's maximum back, and a restored value is held against the maximum
    // in force at that moment, so it has to be set before the block is.
    Item(2, 3).maximum = 14;
    // The options' resync sets the system clock back to its current time;
    // the sequence base goes back by as much.
    gSystemWorld.clock.current = 5000;
    gSystemWorld.clock.time = 5300;
    // The clock goes back from 5300 to 5000, so the base must drop by the same 300, from 1000 to
    // 700, for the time elapsed since it to stay the same.
    gSequenceBaseSystemTime = 1000;
    FrontEndSetOptions(block);
    // The block itself must come through unchanged, so that setting options and then storing them
    // again loses nothing.
    EXPECT_EQ(std::memcmp(gMenuOptions, block, 64), 0);
    EXPECT_EQ(Item(2, 5).value, 25);
    EXPECT_EQ(Item(2, 6).value, 3);
    EXPECT_EQ(Item(2, 6).type, uint32_t(MIT_CHOICE));
    EXPECT_EQ(Item(3, 4).value, 2);
    EXPECT_EQ(Item(11, 3).value, 9);
    EXPECT_EQ(Item(16, 4).value, 8);
    EXPECT_EQ(Item(16, 2).value, 5);
    EXPECT_EQ(Item(21, 1).value, 7);
    EXPECT_EQ(Item(24, 5).value, 0);
    EXPECT_EQ(Item(31, 3).value, 6);
    EXPECT_EQ(gPlayerOptions[2][0], 200);
    EXPECT_EQ(gPlayerOptions[2][1], 2);
    EXPECT_EQ(gPlayerOptions[2][2], 9);
    EXPECT_EQ(gPlayerOptions[2][3], 1);
    EXPECT_EQ(gPlayerOptions[2][4], 1);
    EXPECT_EQ(gPreferredCameraMode, 12u);
    EXPECT_EQ(gSequenceBaseSystemTime, 700u);
    gSystemWorld.clock = {};
}

// A byte of 255 is past the maximum of the listed items, so each must fall back to something in
// its own range. The test asks only for the range, not for a particular fallback value.
TEST_F(MenuOptionsTest, BytesOf255RestoreEveryItemWithinItsMaximum)
{
    uint8_t block[64];
    std::memset(block, 255, sizeof block);
    FrontEndSetOptions(block);
    for (auto [page, item] : kRestored) {
        const MenuItem &m = Item(page, item);
        EXPECT_GE(m.value, 0) << page << "/" << item;
        EXPECT_LE(m.value, m.maximum) << page << "/" << item;
    }
    // These four are the difficulty items. They become choices only at a value of 3, so after the
    // fallback they must be plain options.
    for (auto [page, item] : {std::pair{2u, 6u}, {5u, 3u}, {8u, 3u}, {11u, 4u}})
        EXPECT_EQ(Item(page, item).type, uint32_t(MIT_OPTION)) << page;
    EXPECT_EQ(gPreferredCameraMode, 0u);
    // The player records unpack bit fields; they cannot overflow.
    EXPECT_EQ(gPlayerOptions[0][1], 3);
    // The two-bit field reads 3 and the four-bit field 15, the largest values their widths can
    // hold.
    EXPECT_EQ(gPlayerOptions[0][2], 15);
}

TEST_F(MenuOptionsTest, DifficultyByteChoosesTheItemType)
{
    uint8_t block[64] = {};
    for (uint8_t stored : {0, 1, 2, 3}) {
        // Byte 5 feeds the difficulty of page 2 and byte 8 that of page 5, so one pass compares an
        // item that accepts 3 with one that does not.
        block[5] = block[8] = stored;
        FrontEndSetOptions(block);
        EXPECT_EQ(Item(2, 6).type, stored == 3 ? uint32_t(MIT_CHOICE) : uint32_t(MIT_OPTION)) << int(stored);
        // Page 5's difficulty stops at 2: a stored 3 is out of its range.
        EXPECT_EQ(Item(5, 3).value, stored == 3 ? 0 : stored);
        EXPECT_EQ(Item(5, 3).type, uint32_t(MIT_OPTION));
    }
    block[50] = 3;   // page 16 keeps its type
    FrontEndSetOptions(block);
    EXPECT_EQ(Item(16, 5).type, uint32_t(MIT_OPTION));
}

// The block asks for draw detail 0 while the page stands at 2, and the page must win.
TEST_F(MenuOptionsTest, LoadKeepsDrawDetailAndDisplayMode)
{
    const float budget = gCarDetailBudget, factor = gQKDetailDistanceFactor;
    const uint32_t on = gCarDetailBudgetOn;
    Item(22, 3).value = 2;
    uint8_t block[64] = {};
    block[36] = 0;
    block[25] = 3;
    FrontEndSetOptions(block);
    EXPECT_EQ(Item(22, 3).value, 2);
    const int32_t mode = QKSysGetDisplayMode();
    // The expected value comes from the device's current mode, with 0 standing in for a mode
    // outside 0 to 3, and not from the 3 stored in the block.
    EXPECT_EQ(Item(22, 2).value, mode >= 0 && mode <= 3 ? mode : 0);
    // The renderers take the high detail.
    EXPECT_FLOAT_EQ(gCarDetailBudget, 100000.0f);
    EXPECT_EQ(gCarDetailBudgetOn, 0u);
    EXPECT_FLOAT_EQ(gQKDetailDistanceFactor, 2.0f);
    // The fixture does not save these three renderer settings, so the test puts them back itself.
    // The checks above do not stop the test when they fail, so this line is still reached.
    gCarDetailBudget = budget, gQKDetailDistanceFactor = factor, gCarDetailBudgetOn = on;
}

TEST_F(MenuOptionsTest, SoundPageReachesTheCategories)
{
    uint8_t block[64] = {};
    block[41] = 4;    // volume 1 of page 21
    block[42] = 10;
    block[43] = 20;
    FrontEndSetOptions(block);
    // The page counts volume in twentieths: 4 / 20 = 0.2, 10 / 20 = 0.5 and 20 / 20 = 1.
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(0), 0.2f);
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(1), 0.5f);
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(2), 1.0f);
    EXPECT_FLOAT_EQ(QKSoundGetCategoryVolume(3), 0.5f);
}

TEST_F(MenuOptionsTest, DifficultyPresets)
{
    // The field size that the car counts below are derived from: with 4, preset 1 gives half of
    // it, 2 cars, and preset 2 all 4.
    gGameOptions[20] = 4;
    const struct {
        uint32_t preset;
        float speed;
        uint32_t cars, rules, switch80, option28, switch10000000;
    } cases[] = {
        {0, 0.0f, 1, 0, 0, 0, 1},
        {1, 0.5f, 2, 1, 0, 1, 0},
        {2, 1.0f, 4, 2, 1, 1, 0},
    };
    for (const auto &c : cases) {
        FrontEndApplyDifficulty(c.preset);
        EXPECT_EQ(gDifficultyPreset, c.preset);
        EXPECT_EQ(gAISpeedFactor, c.speed) << c.preset;
        EXPECT_EQ(gAICarCount, c.cars) << c.preset;
        EXPECT_EQ(gGameOptions[22], c.rules) << c.preset;
        EXPECT_EQ(gRaceSwitch80, c.switch80) << c.preset;
        EXPECT_EQ(gGameOptions[28], c.option28) << c.preset;
        EXPECT_EQ(gRaceSwitch10000000, c.switch10000000) << c.preset;
    }
    // The custom page: its field option picks none, half or all.
    Item(3, 1).value = 3;
    Item(3, 2).value = 1;
    Item(3, 3).value = 0;
    // Field 3 gives the full 4 cars just as 2 does, so a value past "all" does not raise the count
    // above the field size.
    for (auto [field, cars] : {std::pair{0, 0u}, {1, 2u}, {2, 4u}, {3, 4u}}) {
        Item(3, 4).value = field;
        FrontEndApplyDifficulty(3);
        EXPECT_EQ(gAICarCount, cars) << field;
        EXPECT_EQ(gGameOptions[22], 3u);
        EXPECT_EQ(gRaceSwitch80, 1u);
        EXPECT_EQ(gGameOptions[28], 0u);
        EXPECT_EQ(gRaceSwitch10000000, 0u);
    }
    // Every preset copies the driving options.
    Item(24, 3).value = 0;
    Item(24, 2).value = 1;
    Item(24, 1).value = 1;
    // Run with a fixed preset, not the custom one, to show that the page 24 options are copied
    // whichever preset is chosen.
    FrontEndApplyDifficulty(1);
    EXPECT_EQ(gGameOptions[26], 0u);
    EXPECT_EQ(gRaceSwitch10000, 1u);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(gProfile.startRecord)[5], 1u);
}

// Each assist needs its item on page 24 and a preset that allows it. Preset 2 refuses the help,
// and the speed assist is granted under presets 0 and 3 only.
TEST_F(MenuOptionsTest, CarAssistsFollowThePresetAndTheAidsPage)
{
    const struct {
        uint32_t preset;
        int32_t help, speed;
        float helpSetting;
        bool speedFlag;
    } cases[] = {
        {0, 1, 1, 0.8f, true},  {1, 1, 1, 0.8f, false}, {2, 1, 1, 0.0f, false}, {3, 1, 1, 0.8f, true},
        {0, 0, 0, 0.0f, false}, {3, 0, 1, 0.0f, true},  {1, 0, 0, 0.0f, false},
    };
    auto car = std::make_unique<CarRecord>();
    for (const auto &c : cases) {
        gDifficultyPreset = c.preset;
        Item(24, 4).value = c.help;
        Item(24, 5).value = c.speed;
        // The flag starts set, so the cases expecting false prove that it is cleared and not
        // merely left alone.
        car->flags = CAR_SPEED_ASSIST;
        // The two assist bits are state from an earlier application and must go, while the
        // unrelated lowest bit must survive.
        car->flags2 = CAR2_TRACTION_CUT | CAR2_SPEED_ASSIST_ACTED | 0x1u;
        FrontEndApplyCarAssists(car.get(), 1);
        // With a second argument of 1 the page 24 values are also copied to page 40, the page the
        // last check relies on.
        EXPECT_EQ(Item(40, 1).value, c.help);
        EXPECT_EQ(Item(40, 2).value, c.speed);
        // The settings slot holds the raw bits of a float, so it is reinterpreted and not
        // converted.
        EXPECT_EQ(std::bit_cast<float>(car->controlSettings[1]), c.helpSetting) << c.preset << c.help;
        EXPECT_EQ((car->flags & CAR_SPEED_ASSIST) != 0, c.speedFlag) << c.preset << c.speed;
        EXPECT_EQ(car->flags2, 0x1u);
    }
    // Without the pages the in-race aids page holds.
    gDifficultyPreset = 0;
    Item(40, 1).value = 0;
    Item(24, 4).value = 1;
    // With 0 the direction turns round: page 24 now says 1 and page 40 says 0, and the help must
    // stay off.
    FrontEndApplyCarAssists(car.get(), 0);
    EXPECT_EQ(std::bit_cast<float>(car->controlSettings[1]), 0.0f);
}

TEST_F(MenuOptionsTest, CustomTeamLiveryIsEntryTimesEightPlusDesign)
{
    // Each column gets its own base, so a result tells both column and row: 311 is row 11 of
    // column 2, and 505 is row 5 of column 0.
    for (uint32_t i = 0; i < 16; i++) gSeasonTables.fieldTextures[i][2] = uint16_t(300 + i);
    for (uint32_t i = 0; i < 16; i++) gSeasonTables.fieldTextures[i][0] = uint16_t(500 + i);
    gSeasonTables.counts[SEASON_LIST_TEAMS] = 3;
    gSeasonTables.counts[SEASON_LIST_CARS] = 4;
    gSeasonTables.cars[1] = 77;
    Item(29, 2).value = 3;    // past the season's teams: the custom team
    Item(29, 3).value = 5;
    Item(31, 2).value = 1;
    Item(31, 3).value = 3;
    FrontEndApplyPlayerCar();
    const uint8_t *setup = reinterpret_cast<const uint8_t *>(gProfile.startRecord);
    uint16_t livery = 0, helmet = 0;
    std::memcpy(&livery, setup + 6, 2);
    std::memcpy(&helmet, setup + 8, 2);
    // Car choice 1 and design 3 give row 1 * 8 + 3 = 11.
    EXPECT_EQ(livery, 311u);
    EXPECT_EQ(helmet, 505u);
    EXPECT_EQ(setup[1], '*');
    EXPECT_EQ(setup[2], 77u);
    // An index past the set's 16 values reads as none.
    Item(31, 2).value = 2;
    FrontEndApplyPlayerCar();
    std::memcpy(&livery, setup + 6, 2);
    EXPECT_EQ(livery, 0u);

    gUnlockBits[0] = 1u << 10 | 1u << 1;   // the cards of the two special unlocks
    Item(31, 2).value = 1;
    FrontEndApplyRewards();
    EXPECT_EQ(gProfile.record.frontEnd[0], 5u);
    // The same row 11 as the livery above, offset by 50, gives 61.
    EXPECT_EQ(gProfile.record.frontEnd[1], 50u + 8u + 3u);
    gUnlockBits[0] = 0;
    FrontEndApplyRewards();
    // Without the unlock bits both values return to their "none" states, which differ: 65535 for
    // the first and 0 for the second.
    EXPECT_EQ(gProfile.record.frontEnd[0], 65535u);
    EXPECT_EQ(gProfile.record.frontEnd[1], 0u);
}

// A list's maximum is its last index, so a count of 10 gives 9. An empty list gives 0 and not -1,
// which keeps a value of 0 within range.
TEST_F(MenuOptionsTest, ListLimitsFromTheSeasonCounts)
{
    gSeasonTables.counts[SEASON_LIST_TRACKS] = 3;
    gSeasonTables.counts[SEASON_LIST_TEAMS] = 10;
    gSeasonTables.counts[SEASON_LIST_CARS] = 2;
    gSeasonTables.counts[SEASON_LIST_A] = 0;
    gSeasonTables.counts[SEASON_LIST_B] = 5;
    FrontEndSetListLimits();
    EXPECT_EQ(Item(2, 3).maximum, 2);
    EXPECT_EQ(Item(11, 1).maximum, 2);
    EXPECT_EQ(Item(16, 2).maximum, 2);
    EXPECT_EQ(Item(29, 2).maximum, 9);
    EXPECT_EQ(Item(31, 2).maximum, 1);
    EXPECT_EQ(Item(31, 4).maximum, 0);
    EXPECT_EQ(Item(31, 5).maximum, 4);
}

} // namespace
