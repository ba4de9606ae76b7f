// The timing sheet and the championship table drawn headless on the GL
// device over a grey field: the dark backdrop behind the rows, the player's
// bar, the rules, and nothing outside, read back at sample points.
#include "engine/QKSysWindow.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/Qualify.h"
#include "game/race/Standings.h"
#include "game/shell/ShellStubs.h"
#include "tests/support/GreyFieldGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

uint32_t Green(uint32_t pixel) { return (pixel >> 8) & 0xff; }

class QualifySheetGL : public GreyFieldGL {
protected:
    void SetUp() override
    {
        GreyFieldGL::SetUp();
        if (IsSkipped()) return;
        gLogoBoxTop = 64.0f;
        gLogoBoxBottom = 416.0f;
        for (QualifyRecord &r : gQualifyTable) r = {0.0f, 0.0f, -1, 0, 0, 0xffff};
    }
    void TearDown() override
    {
        gFeatureEvent = 0;
        gQualifySheet = {};
        GreyFieldGL::TearDown();
    }
    std::vector<uint32_t> Draw(void (*draw)(RenderList *))
    {
        return DrawOverGreyField([draw] { draw(DrawList()); });
    }
};

TEST_F(QualifySheetGL, TheFirstDaysSheetLiesBehindItsRowsWithThePlayersBar)
{
    // Day 0, three entries, the player's second: the sheet is centred at
    // L = (640 - 448) / 2 = 96 and, 16 spare rows below the 19 that fit,
    // T = 64 + 15 + 16 x 14 / 2 = 191. Rows from T + 31, 14 apart.
    gFeatureEvent = 0;
    gQualifyLast = 2;
    gQualifyTable[0] = {210.0f, 209.0f, 6, 0, 0, 0};
    gQualifyTable[1] = {205.0f, 207.0f, 5, 0, 0, 1};
    gQualifyTable[2] = {200.0f, 199.0f, 7, 0, 0, 2};
    gQualifyNext = 3;
    QualifyLayoutSheet();
    ASSERT_EQ(gQualifySheet.top, 191);
    const std::vector<uint32_t> back = Draw(QualifySheetDraw);
    auto at = [&](uint32_t x, uint32_t y) { return Green(back[size_t(y) * 640 + x]); };
    // The backdrop: grey 0x80 under black at 0xdc is about 0x12, from T to
    // T + 31 + 3 x 14 + 3 = 267.
    for (auto [x, y] : {std::pair{100u, 195u}, std::pair{540u, 225u}, std::pair{540u, 264u}})
        EXPECT_NEAR(at(x, y), 0x12u, 6u) << x << ", " << y;
    // Outside it the field is untouched.
    for (auto [x, y] : {std::pair{90u, 220u}, std::pair{550u, 220u}, std::pair{300u, 185u}, std::pair{300u, 272u}})
        EXPECT_EQ(at(x, y), 0x80u) << x << ", " << y;
    // The player's row (T + 45 to T + 59) carries the white bar, the
    // others do not.
    EXPECT_GT(at(300, 243), 0xe0u);
    EXPECT_LT(at(300, 229), 0x40u);
    EXPECT_LT(at(300, 257), 0x40u);
    // The column rule at L + 327, and the rule across at T + 30.
    uint32_t rule = 0;
    for (uint32_t x = 96 + 326; x <= 96 + 328; x++) rule = std::max(rule, at(x, 262));
    EXPECT_GT(rule, 0x60u);
    uint32_t across = 0;
    for (uint32_t y = 191 + 29; y <= 191 + 31; y++) across = std::max(across, at(200, y));
    EXPECT_GT(across, 0x60u);
}

TEST_F(QualifySheetGL, TheLastDayShowsTheFieldTheCarOnTrackAndTheBubbleCar)
{
    // Day 3: (416 - 45 - 106) / 17 = 15 of the 33 places fit, from place 19;
    // T = 79, L = 96. The player holds place 21, the third row shown.
    gFeatureEvent = 3;
    gQualifyLast = 45;
    for (int32_t k = 0; k < 33; k++) gQualifyTable[k] = {230.0f - float(k), 0.0f, int16_t(21 + k), 4, 1, uint16_t(k)};
    gQualifyTable[20].team = 5;
    gQualifyPlaced = 33;
    gQualifyBumped = 0;
    gQualifyBubble = 32;
    gQualifyClock = 100;
    gQualifyBumpPhase = 0;
    QualifyLayoutSheet();
    ASSERT_EQ(gQualifySheet.firstRow, 18);
    const std::vector<uint32_t> back = Draw(QualifySheetDraw);
    auto at = [&](uint32_t x, uint32_t y) { return Green(back[size_t(y) * 640 + x]); };
    EXPECT_EQ(at(300, 85), 0u) << "the title's black bar";
    EXPECT_EQ(at(96 + 300, 79 + 100), 0u) << "the bubble car's box";
    // The car on track: its box 40 above the list's end at T + 35 + 15 x 17.
    EXPECT_EQ(at(96 + 300, 79 + 250 + 8), 0u);
    EXPECT_EQ(at(96 + 226, 79 + 100), 0x80u) << "between the list and the boxes";
    // The player's place: the translucent bar over the list's 222 pixels.
    EXPECT_GT(at(96 + 100, 79 + 35 + 2 * 17 + 8), 0xd0u);
    EXPECT_EQ(at(96 + 100, 79 + 35 + 3 * 17 + 8), 0x80u);
    EXPECT_EQ(at(96 + 226, 79 + 35 + 2 * 17 + 8), 0x80u) << "the bar stops at the list";
}

TEST_F(QualifySheetGL, TheChampionshipTableListsOnlyDriversWithPoints)
{
    StandingsReset();
    StandingsCurrent()->entries[12].points = 30;
    StandingsCurrent()->entries[5].points = 20;   // the player, second
    gScoreBoardShown = 1;
    StandingsLayoutTable();
    // Two rows of the 21 that fit in (416 - 30) - (64 + 40) = 282: T = 64 +
    // 10 + (282 - 26) / 2 = 202; the rows from T + 29, 13 apart; the
    // backdrop to T + 29 + 26 = 257.
    const std::vector<uint32_t> back = Draw(StandingsDrawTable);
    auto at = [&](uint32_t x, uint32_t y) { return Green(back[size_t(y) * 640 + x]); };
    EXPECT_NEAR(at(500, 215), 0x12u, 6u);
    EXPECT_EQ(at(500, 262), 0x80u) << "no row for the drivers without points";
    EXPECT_EQ(at(500, 198), 0x80u);
    // The player's bar on the second row (T + 42 to T + 55), translucent.
    EXPECT_GT(at(250, 250), 0xb0u);
    EXPECT_LT(at(250, 237), 0x40u);
    gScoreBoardShown = 0;
    StandingsReset();
}

}  // namespace
