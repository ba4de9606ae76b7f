// The sector table of the player's car drawn headless on the GL device over
// a grey field: the half-dark box and its white columns at the table's
// offsets, read back at sample points.
#include "game/race/LapTimes.h"
#include "game/race/RaceStubs.h"
#include "tests/support/GreyFieldGL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class LapTimesPanelsGL : public GreyFieldGL {
protected:
    void TearDown() override
    {
        gLapTimesPanel = {0, 0, 0.0f, 0.0f, nullptr, nullptr};
        GreyFieldGL::TearDown();
    }
};

bool Near(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((got >> shift) & 0xff) - int((want >> shift) & 0xff);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

TEST_F(LapTimesPanelsGL, SectorTableOverAGreyField)
{
    // The player's car with a record of its own; no world object is needed
    // to draw it.
    static QKGameObject timing;
    std::memset(&timing, 0, sizeof timing);
    LapTimeRecord *r = LapTimesRecord(&timing);
    r->car = 0x10000;
    r->lapTimer = 0xffff;
    for (uint32_t k = 0; k < 3; k++) r->best[k] = r->split[k] = 0xffff;
    ASSERT_TRUE(CarStubAdd(0x10000, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
    CarGetRecord(0x10000)->index = 0;
    CarGetRecord(0x10000)->lapTimes = &timing;
    gDriverSlots[0] = {0, 0x10000, 0, -1};
    gPlayerDriver = 0;
    QKFontRect clip = {0, 0, 640, 480};
    gLapTimesPanel = {100, 100, 100.0f, 100.0f, &clip, DrawList()};

    std::vector<uint32_t> back = DrawOverGreyField(LapTimesDrawSectorTable);
    const uint32_t width = 640;
    // The box, 175 x 40 from (100, 117): grey darkened by alpha 0x78.
    const uint32_t dark = 0x808080 - 0x3c3c3c;
    const struct {
        uint32_t x, y, rgb;
        int tolerance;
    } samples[] = {
        {120, 130, dark, 3},       {270, 150, dark, 3},       {320, 130, 0x808080, 0},
        {120, 110, 0x808080, 0},   {120, 160, 0x808080, 0},   {150, 130, dark, 3},
        {160, 130, dark, 3},       {195, 140, dark, 3},       {205, 140, dark, 3},
    };
    for (const auto &s : samples)
        EXPECT_PRED3(Near, back[size_t(s.y) * width + s.x], s.rgb, s.tolerance) << s.x << ", " << s.y;
    // The white columns at x 155 and 200 (one pixel; which of the two
    // pixels beside the edge GL lights is its own rule): lighter than the
    // box around them.
    for (uint32_t x : {155u, 200u})
        for (uint32_t y : {120u, 150u}) {
            uint32_t brightest = 0;
            for (uint32_t dx = x - 1; dx <= x + 1; dx++) {
                uint32_t g = (back[size_t(y) * width + dx] >> 8) & 0xff;
                brightest = g > brightest ? g : brightest;
            }
            EXPECT_GE(brightest, 0x80u) << x << ", " << y;
        }
}

} // namespace
