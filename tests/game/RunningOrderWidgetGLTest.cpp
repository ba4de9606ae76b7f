// The results widget drawn headless on the GL device over a grey field:
// the half-dark frame box under the rows, the player's light bar and the
// white column rules, read back at sample points.
#include "tests/game/ResultsWidgetGL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class RunningOrderWidgetGL : public ResultsWidgetGL {};

uint32_t Green(uint32_t pixel) { return (pixel >> 8) & 0xff; }

TEST_F(RunningOrderWidgetGL, FrameBoxBarAndRulesAtTheirOffsets)
{
    // Three cars, the player's second.
    for (int32_t i = 0; i < 3; i++) {
        QKObjectHandle h = 0x10000u + uint32_t(i);
        ASSERT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
        CarRecord *r = CarGetRecord(h);
        r->index = int8_t(i);
        r->countedDistance = float(10 - i);
        r->flags = (i == 1 ? 0x2u : 0u) | 0x20u;
        gDriverSlots[i] = {i, h, 0, -1};
        RunningOrderAdd(h, 1);
    }
    gResultsPanelX = 96;
    gResultsPanelY = 60;
    gResultsCount = 3;
    gResultsFirstRow = 0;
    gResultsRowsShown = 3;
    gResultsCatchupShown = 0;

    std::vector<uint32_t> back = DrawOverGreyField([] { RunningOrderWidgetDraw(nullptr, 0, 0.0f, DrawList()); });
    const uint32_t width = 640;
    auto at = [&](uint32_t x, uint32_t y) { return Green(back[size_t(y) * width + x]); };
    // The box: from (96, 84), 448 wide, to 16 below the last row's line at
    // y 60 + 38 + 3 x 13 = 137: grey 0x80 under alpha 0xb4 is about 0x26.
    for (uint32_t y : {90u, 145u, 150u}) EXPECT_NEAR(at(540, y), 0x26u, 4u) << y;
    EXPECT_NEAR(at(100, 145), 0x26u, 4u);
    // Outside it the field is untouched.
    for (auto [x, y] : {std::pair{540u, 160u}, std::pair{90u, 120u}, std::pair{550u, 120u}, std::pair{300u, 80u}})
        EXPECT_EQ(at(x, y), 0x80u) << x << ", " << y;
    // The player's row, the second (y 111 to 124), carries its light bar.
    EXPECT_GT(at(540, 118), at(540, 104) + 20u);
    EXPECT_GT(at(540, 118), at(540, 131) + 20u);
    // The rules at x0 + 430 and x0 + 350 run from y 84 down to 137.
    for (uint32_t x : {96u + 430u, 96u + 350u}) {
        uint32_t brightest = 0;
        for (uint32_t dx = x - 1; dx <= x + 1; dx++) brightest = std::max(brightest, at(dx, 145 - 10));
        EXPECT_GE(brightest, 0x80u) << x;
    }
}

} // namespace
