// BigText drawn headless on the GL device over a grey field at sample points
// of its life, a hold of 2000 and a total of 3000: the picture kind (a white
// piece of the interface sheet, red, five times its size, centred) at 0 ms
// (nothing), 50 ms (half faded in), 1000 and 1999 ms (full); the bitmap kind
// (red glyphs at the centre) at 0, 1000 and 2500 ms (half faded out).
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "game/view/BigText.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "tests/support/GreyFieldGL.h"
#include "tests/support/TexturesResident.h"
#include "tools/datagen/FontWriter.h"

#include <cstdlib>
#include <cstring>

namespace {

class BigTextGL : public GreyFieldGL {
protected:
    void SetUp() override
    {
        GreyFieldGL::SetUp();
        if (!gQKDevice) return;
        QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
        QKFontLoadIndex("Fonts", index);
        QKFileClose(index);
        ASSERT_GE(gQKFontLibrary, 0);
        QKFontBindTexture(1, FONT_SHEET_TEXTURE);
        HudGlobTexAcquire(18);
        ASSERT_GE(HudGlobTex(), 0);
        ASSERT_TRUE(WaitTexturesResident({{gQKFontLibrary, FONT_SHEET_TEXTURE}, {HudGlobTex(), 18}}));
        std::memset(&mWorld, 0, sizeof mWorld);
        QKGameObjectResetWorld(&mWorld);
        QKGameObjectSelectWorld(&mWorld);
        QKGameObjectClassRegister(&gBigTextClass);
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            QKGameObjectDestroyAll();
            QKGameObjectClassUnregister(&gBigTextClass);
            HudGlobTexRelease(18);
            QKFontShutdown();
        }
        GreyFieldGL::TearDown();
    }
    std::vector<uint32_t> DrawAt(QKGameObject *o, uint32_t now)
    {
        return DrawOverGreyField(
            [&] {
                gQKCurrentTime = now;
                gBigTextClass.draw(o, now);
            },
            10);
    }
    QKWorld mWorld;
    bool started = false;
};

int Red(uint32_t p) { return int((p >> 16) & 0xff); }
int Green(uint32_t p) { return int((p >> 8) & 0xff); }

TEST_F(BigTextGL, APictureFadesInAtTheScreensCentre)
{
    static const BigTextPicture piece = {76, 111, 16, 16, BIGTEXT_SET_GLOBTEX, 18};
    gQKCurrentTime = 50000;
    const BigTextRecord r = {BIGTEXT_VISIBLE | BIGTEXT_PICTURE, nullptr, &piece, 2000, 3000, 0xFFFF0000u, 0, 0, 0};
    QKGameObject *o = BigTextCreate(&r);
    ASSERT_NE(o, nullptr);
    const struct {
        uint32_t at;
        int red, green;
    } samples[] = {{50000, 0x80, 0x80}, {50050, 0xbf, 0x40}, {51000, 0xff, 0x00}, {51999, 0xff, 0x00}};
    for (const auto &s : samples) {
        SCOPED_TRACE(s.at);
        std::vector<uint32_t> back = DrawAt(o, s.at);
        auto at = [&](int x, int y) { return back[size_t(y) * 640 + size_t(x)]; };
        // 16 x 16 texels at scale 5: 80 x 80 around (320, 240).
        for (auto [x, y] : {std::pair{320, 240}, std::pair{290, 215}, std::pair{350, 265}}) {
            EXPECT_NEAR(Red(at(x, y)), s.red, 10) << x << ", " << y;
            EXPECT_NEAR(Green(at(x, y)), s.green, 10) << x << ", " << y;
        }
        for (auto [x, y] : {std::pair{320, 290}, std::pair{260, 240}, std::pair{380, 240}})
            EXPECT_EQ(at(x, y) & 0xffffff, 0x808080u) << x << ", " << y;
    }
}

TEST_F(BigTextGL, BitmapTextShowsRedGlyphsAtTheCentreUntilItFades)
{
    gQKCurrentTime = 10000;
    const BigTextRecord r = {BIGTEXT_VISIBLE, "H", nullptr, 2000, 3000, 0xFFFF0000u, 0, 0, 0};
    QKGameObject *o = BigTextCreate(&r);
    ASSERT_NE(o, nullptr);
    const struct {
        uint32_t at;
        int minimumRed;   // the reddest pixel near the centre at least
        int maximumRed;
    } samples[] = {{10000, 0x80, 0x80}, {11000, 0xf0, 0xff}, {12500, 0xb0, 0xcf}};
    for (const auto &s : samples) {
        SCOPED_TRACE(s.at);
        std::vector<uint32_t> back = DrawAt(o, s.at);
        int reddest = 0, redPixels = 0;
        for (int y = 200; y < 280; y++)
            for (int x = 260; x < 380; x++) {
                const uint32_t p = back[size_t(y) * 640 + size_t(x)];
                if (Red(p) > reddest && Green(p) < 0x80) reddest = Red(p);
                if (Red(p) > 0xa0 && Green(p) < 0x60) redPixels++;
            }
        if (s.at == 10000) {
            EXPECT_EQ(redPixels, 0);
        } else {
            EXPECT_GE(reddest, s.minimumRed);
            EXPECT_LE(reddest, s.maximumRed);
            EXPECT_GT(redPixels, 100);  // a glyph five times its size
        }
    }
}

}  // namespace
