// The overlay's running-order page of a field of 14 drawn headless on the
// GL device over a grey field: the translucent backdrop under the six rows,
// the position numbers and drivers' names in the demo font, the
// team-coloured number badges and the viewed car black on white bars, read
// back at sample points.
#include "engine/QK3D/QKFont.h"
#include "engine/QKFile.h"
#include "game/cars/CarOps.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/view/HudOverlay.h"
#include "game/view/HudPanels.h"
#include "tests/support/GreyFieldGL.h"
#include "tests/support/TexturesResident.h"
#include "tools/datagen/FontWriter.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class HudOverlayGL : public GreyFieldGL {
protected:
    void SetUp() override
    {
        GreyFieldGL::SetUp();
        if (!gQKDevice) return;
        const std::vector<uint8_t> block = SeasonBuildDemo('A').bytes;
        QKMemoryHandle handle = QKMemoryAlloc(uint32_t(block.size()), 0);
        std::memcpy(QKMemoryGetPointer(handle), block.data(), block.size());
        char message[256] = "";
        ASSERT_TRUE(SeasonInstallBlock(handle, "Season\\2002_A.bsd", SeasonDemoTextureCount(), message,
                                   sizeof message))
        << message;
        // The demo fonts, for the rows' numbers and names.
        QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
        QKFontLoadIndex("Fonts", index);
        QKFileClose(index);
        ASSERT_GE(gQKFontLibrary, 0);
        QKFontBindTexture(0, FONT_SHEET_TEXTURE);
        ASSERT_TRUE(WaitTexturesResident({{gQKFontLibrary, FONT_SHEET_TEXTURE}}));
        fonts = true;
        HudOverlayResetAll();
    }
    void TearDown() override
    {
        RunningOrderReset();
        if (fonts) QKFontShutdown();
        if (gQKDevice) SeasonShutdown();
        gViewedDriver = -1;
        gHudOverlayAnchors[0] = {0, 0, -1};
        HudOverlayResetAll();
        GreyFieldGL::TearDown();
    }
    bool fonts = false;
};

int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xff); }

// A field of 14, car k of team k in position k.
void Field()
{
    ASSERT_GE(gSeason.teamCount, 14u);
    for (int32_t i = 0; i < 14; i++) {
        const QKObjectHandle h = 0x30000u + uint32_t(i);
        ASSERT_TRUE(CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 0.0f}));
        CarRecord *r = CarGetRecord(h);
        r->index = int8_t(i);
        r->teamIndex = uint8_t(i);
        r->raceDistance = 2.0f;
        r->countedDistance = float(100 - i);
        r->racePosition = int16_t(i);
        gDriverSlots[i] = {i, h, 0, -1};
        gDriverSlots[i].team = SeasonTeam(uint32_t(i));
        RunningOrderAdd(h, 1);
    }
    RunningOrderSort();
}

TEST_F(HudOverlayGL, TheRunningOrderPageShowsBadgesAndTheViewedCarsBars)
{
    Field();
    gViewedDriver = 3;
    gHudOverlayAnchors[0] = {100, 100, -1};
    HudOverlayLayout();  // base (112, 115), rows from y 131, 13 apart

    std::vector<uint32_t> back = DrawOverGreyField([] { HudRunningOrderDraw(2500); }, 10);
    auto at = [&](int x, int y) { return back[size_t(y) * 640 + size_t(x)]; };
    // The backdrop: 160 wide from x 112, from y 132 down 6 x 13 + 14 = 92;
    // grey 0x80 under alpha 0x78 is about 0x44.
    EXPECT_NEAR(Channel(at(200, 215), 8), 0x44, 6);
    EXPECT_NEAR(Channel(at(114, 222), 8), 0x44, 6);
    EXPECT_EQ(Channel(at(300, 180), 8), 0x80);  // beside the list
    EXPECT_EQ(Channel(at(200, 240), 8), 0x80);  // below it
    // The viewed car (position 4, row 3 at y 170): white bars from x 112
    // (16 wide) and 130 (126 wide).
    EXPECT_EQ(at(252, 176) & 0xffffff, 0xffffffu);
    EXPECT_EQ(at(113, 181) & 0xffffff, 0xffffffu);
    EXPECT_NE(at(252, 163) & 0xffffff, 0xffffffu);  // the row above has none
    // The numbers (centred on x 122) and the drivers' names (from x 132):
    // white on the backdrop, black on the viewed car's bars. Each row's
    // name is its own driver's, so no two rows' names are the same picture.
    auto inks = [&](int x0, int x1, int y0, bool black) {
        std::string marks;
        int count = 0;
        for (int y = y0 + 1; y < y0 + 12; y++)
            for (int x = x0; x < x1; x++) {
                const uint32_t p = at(x, y);
                const bool ink = black ? Channel(p, 16) < 0x40 && Channel(p, 8) < 0x40 && Channel(p, 0) < 0x40
                                       : Channel(p, 16) > 0xc0 && Channel(p, 8) > 0xc0 && Channel(p, 0) > 0xc0;
                marks += ink ? '#' : '.';
                count += ink;
            }
        return std::pair{count, marks};
    };
    std::vector<std::string> names;
    for (int32_t k = 0; k < 6; k++) {
        SCOPED_TRACE(k);
        const int y = 131 + 13 * k;
        const auto number = inks(114, 128, y, k == 3);
        const auto name = inks(132, 250, y, k == 3);
        EXPECT_GE(number.first, 5);
        EXPECT_GE(name.first, 40);
        names.push_back(name.second);
    }
    for (size_t a = 0; a < names.size(); a++)
        for (size_t b = a + 1; b < names.size(); b++) EXPECT_TRUE(names[a] != names[b]) << "rows " << a << " and " << b;
    // Each row's badge at x 256 in its team's colour.
    for (int32_t k = 0; k < 6; k++) {
        const uint32_t colour = SeasonTeam(uint32_t(k))->colour;
        const uint32_t p = at(269, 131 + 13 * k + 11);
        SCOPED_TRACE(k);
        EXPECT_NEAR(Channel(p, 16), Channel(colour, 16), 8);
        EXPECT_NEAR(Channel(p, 8), Channel(colour, 8), 8);
        EXPECT_NEAR(Channel(p, 0), Channel(colour, 0), 8);
    }
}

// The first driver's card a quarter second into its slide (fully in): the
// dark backdrop of 360 x 96 under the card at (140, 34), the white rule at
// x 210 and the two badges of team 0; below the card the field.
TEST_F(HudOverlayGL, TheFirstIntroductionCardSlidesInAfterASecond)
{
    Field();
    HudOverlayLayout();  // row 5 at ((640 - 360) / 2, 0 + 10)
    std::vector<uint32_t> early = DrawOverGreyField([] { HudDriverIntroDraw(900); }, 10);
    EXPECT_EQ(early[size_t(80) * 640 + 400] & 0xffffff, 0x808080u);  // no card before 1000 ms
    HudDriverIntroReset();
    std::vector<uint32_t> back = DrawOverGreyField([] { HudDriverIntroDraw(1250); }, 10);
    auto at = [&](int x, int y) { return back[size_t(y) * 640 + size_t(x)]; };
    EXPECT_EQ(HudOverlayGetState().lastTarget, 0);
    // 0x80 under alpha 0xb4 is about 0x26.
    for (auto [x, y] : {std::pair{400, 80}, std::pair{490, 125}, std::pair{145, 70}})
        EXPECT_NEAR(Channel(at(x, y), 8), 0x26, 6) << x << ", " << y;
    EXPECT_EQ(at(210, 100) & 0xffffff, 0xffffffu);
    EXPECT_EQ(at(210, 131) & 0xffffff, 0x808080u);
    EXPECT_EQ(at(400, 140) & 0xffffff, 0x808080u);
    const uint32_t colour = SeasonTeam(0)->colour;
    for (auto [x, y] : {std::pair{191, 48}, std::pair{143, 128}}) {  // the badges' lower left corners
        const uint32_t p = at(x, y);
        EXPECT_NEAR(Channel(p, 16), Channel(colour, 16), 8) << x << ", " << y;
        EXPECT_NEAR(Channel(p, 8), Channel(colour, 8), 8) << x << ", " << y;
    }
}

}  // namespace
