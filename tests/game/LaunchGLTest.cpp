// The page curtain drawn headless on the GL device over a grey field, read
// back and dumped: its two white lines, the band between them (opaque
// without a race, a slight darkening over one) and the header strip with
// its two fading copies at their slide positions.
#include "tests/game/MenuGLFixture.h"

#include "engine/QKEngine.h"
#include "game/frontend/Launch.h"
#include "game/shell/GameControl.h"

namespace {

class LaunchGL : public MenuGL {
protected:
    static constexpr uint32_t kUnderBand = 5;   // the field under list 8
    void SetUp() override
    {
        MenuGL::SetUp();
        if (!started) return;
        saved[0] = gMenuHeaderHeight, saved[1] = gMenuBottom, saved[2] = gMenuRight, saved[3] = gMenuColumnX;
        gMenuHeaderHeight = 100;
        gMenuBottom = 500;
        gMenuRight = 700;
        gMenuColumnX = 200;
        FrontEndLaunchReset();
    }
    void TearDown() override
    {
        if (started) {
            gMenuHeaderHeight = saved[0], gMenuBottom = saved[1], gMenuRight = saved[2], gMenuColumnX = saved[3];
            gActiveCount = 0;
            FrontEndLaunchReset();
        }
        MenuGL::TearDown();
    }
    // The curtain opened at 0 and drawn at time t.
    void CurtainAt(const char *name, uint32_t t)
    {
        gFrontEndCurtainState = 1;
        gQKFrameCount++;
        FrontEndRunFrame(0);
        Draw(name, [t] {
            gQKFrameCount++;
            FrontEndRunFrame(t);
        }, kUnderBand);
    }
    int32_t saved[4] = {};
};

TEST_F(LaunchGL, HalfwayTheBarsStandHalfwayOverAnOpaqueBand)
{
    CurtainAt("curtain-150", 150);
    EXPECT_EQ(At(400, 50), 0xffffffu);     // top line
    EXPECT_EQ(At(400, 550), 0xffffffu);    // bottom line
    EXPECT_EQ(At(400, 49), 0x808080u);
    EXPECT_EQ(At(400, 551), 0x808080u);
    EXPECT_EQ(At(400, 300), 0x000000u);    // no race: opaque black
    EXPECT_EQ(At(10, 60), 0x000000u);
    // Row 0 is left out: the field itself does not reach it on the device.
    EXPECT_EQ(CountNot(0, 800, 1, 49, 0x808080u), 0u) << "no strip before 300 ms";
}

TEST_F(LaunchGL, OverARaceTheBandDarkensOnlySlightly)
{
    gActiveCount = 1;
    CurtainAt("curtain-race", 400);
    EXPECT_EQ(At(400, 100), 0xffffffu);
    EXPECT_EQ(At(400, 500), 0xffffffu);
    // Alpha 32 of black over 0x80.
    EXPECT_NEAR(int(Red(At(400, 300))), 0x70, 2);
}

TEST_F(LaunchGL, TheOpenStripEndsAtTheMenusRightWithTwoFadingCopies)
{
    CurtainAt("curtain-open", 5000);
    EXPECT_EQ(At(400, 100), 0xffffffu);
    EXPECT_EQ(At(400, 500), 0xffffffu);
    EXPECT_EQ(At(400, 300), 0x000000u);
    // The sheet's strip piece (x 25 to 61, y 36 to 61 of texture 18) in the
    // upper halves drawn from x 444 (alpha 128), 269 (64) and 94 (48), rows
    // 46 + 36 to 46 + 53.
    const int32_t row = 90;
    EXPECT_NEAR(int(Red(At(480, row))), 0xbf, 3);
    EXPECT_NEAR(int(Red(At(310, row))), 0xa0, 3);
    EXPECT_NEAR(int(Red(At(130, row))), 0x98, 3);
    for (int32_t x : {467, 508, 290, 333, 115, 158}) EXPECT_EQ(At(x, row), 0x808080u) << x;
    // The lower half from x 572: its rows 0 to 6 hold the piece's last rows.
    EXPECT_NEAR(int(Red(At(610, 48))), 0xbf, 3);
    EXPECT_EQ(At(610, 60), 0x808080u);
}

}  // namespace
