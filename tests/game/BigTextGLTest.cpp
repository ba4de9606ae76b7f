// BigText drawn headless on the GL device over a grey field at sample points
// of its life, a hold of 2000 and a total of 3000: the picture kind (a white
// piece of the interface sheet, red, five times its size, centred) at 0 ms
// (nothing), 50 ms (half faded in), 1000 and 1999 ms (full); the bitmap kind
// (red glyphs at the centre) at 0, 1000 and 2500 ms (half faded out); the
// 3-D kind (the word "HIT" in the demo A font, laid out as the engine lays
// it, each letter's middle cell red where the camera projects it) at 0,
// 1000, 2200 and 3000 ms.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QK3D/QKModel.h"
#include "game/shell/Main.h"
#include "game/view/BigText.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "tests/engine_3d/SceneView.h"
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

// 3-D text sized to half its width stands twice as deep as the text depth
// of 10000, at the screen's centre for (x, y) = the centre: camera space
// (0, 0, 20000) under a level camera at the origin. The demo A font's H and
// T are 1000 wide, I 600, with cells of 200: the letters' centres lie at
// x 1000, 0 and -1000, their middle rows at y 700. Shown: nothing at 0 ms,
// full red at 1000, still drawn at 2200 while fading, nothing at 3000.
// (The demo glyphs' surfaces are alpha-tested, not blended: the fade
// shows as the word drawn whole until its alpha falls below half.)
TEST_F(BigTextGL, Text3DShowsItsLettersWhereTheCameraProjectsThemUntilItFades)
{
    MainFont3DLoad();
    Model *font = MainFont3D(1);
    ASSERT_NE(font, nullptr) << "Fonts\\m1\\A.3df";
    TextureInfo white = {};
    QKTexFileUseTexture(gQKFontLibrary, 0, &white);
    for (int frame = 0; frame < 200 && (!(font->flags & QK_MODEL_READY) || QKTexFileBusy()); frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
    }
    ASSERT_TRUE(font->flags & QK_MODEL_READY);
    ASSERT_TRUE(WaitTexturesResident({{gQKFontLibrary, 0}}));
    gQKCurrentTime = 20000;
    const BigTextRecord r = {BIGTEXT_VISIBLE | BIGTEXT_3D, "HIT", nullptr, 2000, 3000, 0xFFFF0000u, 320, 240, 1600};
    QKGameObject *o = BigTextCreate(&r);
    ASSERT_NE(o, nullptr);
    const struct {
        uint32_t at;
        int minimumRed, maximumRed;
    } samples[] = {{20000, 0x80, 0x80}, {21000, 0xf0, 0xff}, {22200, 0xc0, 0xff}, {23000, 0x80, 0x80}};
    for (const auto &s : samples) {
        SCOPED_TRACE(s.at);
        SceneLookAt({0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f});
        std::vector<uint32_t> back = DrawAt(o, s.at);
        auto at = [&](float x, float y) {
            const QKVector p = SceneProjected(x, y, 20000.0f);
            return back[size_t(std::lround(p.y)) * 640 + size_t(std::lround(p.x))];
        };
        for (float x : {1000.0f, 0.0f, -1000.0f}) {
            const uint32_t p = at(x, 700.0f);
            EXPECT_GE(Red(p), s.minimumRed) << x;
            EXPECT_LE(Red(p), s.maximumRed) << x;
            EXPECT_EQ(Green(p), s.minimumRed == 0x80 ? 0x80 : 0) << x;
        }
        // H has no cell at the middle of its top row, the I none beside its
        // stem: the grey field shows there.
        EXPECT_EQ(at(1000.0f, 1300.0f) & 0xffffff, 0x808080u);
        EXPECT_EQ(at(200.0f, 700.0f) & 0xffffff, 0x808080u);
        EXPECT_EQ(at(0.0f, -1500.0f) & 0xffffff, 0x808080u) << "below the word";
    }
    QKGameObjectDestroy(o);
    QKTexFileReleaseTexture(gQKFontLibrary, 0);
    MainFont3DFree();
}

}  // namespace
