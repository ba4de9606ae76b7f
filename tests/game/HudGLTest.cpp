// The HUD drawn on the started engine's GL device at 640 x 480, headless, in
// the demo fonts and the demo HUD sheet (white pieces on transparent), and
// read back at points worked out from the panel positions, the glyph tables
// and the sheet's rectangles.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QKFile.h"
#include "game/track/TrackStubs.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/view/HudStubs.h"
#include "game/view/Instruments.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/TexturesResident.h"
#include "tools/datagen/FontWriter.h"
#include "tests/support/CaseFolder.h"

#include <filesystem>
#include <string>

namespace {

const uint32_t kGreen = 0x0CFF0Cu;

class HudGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        QKFileDescriptor index = QKFileOpen("Fonts\\Fonts.fti");
        QKFontLoadIndex("Fonts", index);
        QKFileClose(index);
        ASSERT_GE(gQKFontLibrary, 0);
        for (int32_t slot : {1, 3, 4, 5, 6}) QKFontBindTexture(slot, FONT_SHEET_TEXTURE);
        HudPanelsInit();
        HudInit();
        InstrumentsInit();
        ASSERT_GE(HudGlobTex(), 0);
        ASSERT_TRUE(WaitTexturesResident({{gQKFontLibrary, FONT_SHEET_TEXTURE}, {HudGlobTex(), HUD_TEXTURE}}));
        ASSERT_TRUE(FontBuildDemoSheet(&demo));
        ViewStubReset();
        HudStubClearCars();
        savedSlots[0] = gDriverSlots[1], savedSlots[1] = gDriverSlots[2];
        gRaceOptions[0] = RACE_OPTION_FUEL_USED;
        gQKRenderTime = 1000;
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            for (uint32_t v = 0; v < 2; v++) HudPanelsApplyLayout(ViewHudPanels(ViewGet(int32_t(v))), -1);
            InstrumentsShutdown();
            HudShutdown();
            HudPanelsShutdown();
            QKFontShutdown();
            gDriverSlots[1] = savedSlots[0], gDriverSlots[2] = savedSlots[1];
            gViewedDriver = -1;
            gRaceOptions[0] = 0;
            gQKRenderTime = 0;
            HudStubClearCars();
            ViewStubReset();
        }
        StartedEngine::TearDown();
    }

    HudCarValues *AddCar(int32_t slot, QKObjectHandle handle, float mph)
    {
        gDriverSlots[slot].index = slot;
        gDriverSlots[slot].carObject = handle;
        HudCarValues *c = HudStubAddCar(handle);
        c->index = int8_t(slot);
        // Half a mile an hour over, so the readout does not sit on a rounding edge.
        c->speed = (mph + 0.2f) / (180000.0f * 6.2150406e-8f);
        return c;
    }

    // Draws the views' panels, each for its own car, in one frame, dumps it
    // and reads the back buffer.
    void Frame(const std::vector<std::pair<int32_t, int32_t>> &viewSlots)
    {
        QKEngineFrameBegin();
        gCurrentViewport->clearTarget = 1;
        for (const auto &[view, slot] : viewSlots) {
            gViewedDriver = slot;
            HudPanelsDraw(ViewHudPanels(ViewGet(view)), gQKRenderTime);
        }
        QKEngineFrameEnd();
        gCurrentViewport->clearTarget = 0;
        const std::string folder = CaseTempFolder("hud_dumps");
        std::filesystem::remove_all(folder);
        QKScreenDumpSetDevice(gQKDevice);
        const uint32_t format = gQKScreenDumpFormat;
        gQKScreenDumpFormat = 2;
        uint32_t counter = 0;
        EXPECT_TRUE(QKScreenDumpWriteNumbered(folder.c_str(), &counter));
        gQKScreenDumpFormat = format;
        QKScreenDumpSetDevice(nullptr);
        UINT w = 0, h = 0;
        back = D3D8ReadBackBuffer(gQKDevice, &w, &h);
        ASSERT_EQ(w, 640u);
        ASSERT_EQ(h, 480u);
    }

    uint32_t At(int32_t x, int32_t y) const { return back[size_t(y) * 640 + size_t(x)] & 0xFFFFFFu; }

    void ExpectNear(int32_t x, int32_t y, uint32_t rgb, int tolerance, const char *what) const
    {
        const uint32_t got = At(x, y);
        bool ok = true;
        for (int shift : {16, 8, 0}) {
            const int a = int(got >> shift & 0xFF), b = int(rgb >> shift & 0xFF);
            ok = ok && a - b <= tolerance && b - a <= tolerance;
        }
        EXPECT_TRUE(ok) << what << " at " << x << ", " << y << ": got " << std::hex << got << " want " << rgb;
    }

    int Alpha(int32_t font, int32_t x, int32_t y) const
    {
        (void)font;
        return int(demo.argb[size_t(y) * FONT_SHEET_EDGE + size_t(x)] >> 24);
    }

    // A right-aligned run of characters at (right, top): its fully covered
    // texels are lit green; where eights lie under it (unlit), the texels
    // covered in the '8' but clear in the lit character show the dim green.
    void ExpectText(const std::string &text, int32_t right, int32_t top, int32_t font, bool eights,
                    const char *what) const
    {
        const FontTable &table = demo.fonts[size_t(font)];
        int32_t width = 0;
        for (char c : text) width += table[size_t(c - 32)].width;
        int32_t pen = right - width;
        const FontGlyph &eight = table['8' - 32];
        int lit = 0, dim = 0;
        for (char c : text) {
            const FontGlyph &g = table[size_t(c - 32)];
            for (int32_t ty = 1; ty + 1 < g.height; ty++)
                for (int32_t tx = 1; tx + 1 < g.width; tx++) {
                    auto a = [&](const FontGlyph &q, int32_t dx, int32_t dy) {
                        return Alpha(font, q.x + tx + dx, q.y + ty + dy);
                    };
                    // Narrow glyphs have one-texel strokes: a full texel with one
                    // covered neighbour, read with a looser bound.
                    const bool small = g.width < 8;
                    bool covered = small ? a(g, 0, 0) == 255 && (a(g, -1, 0) >= 160 || a(g, 0, -1) >= 160)
                                         : a(g, 0, 0) == 255 && a(g, -1, 0) >= 160 && a(g, 0, -1) >= 160 &&
                                               a(g, -1, -1) >= 160;
                    const int32_t sx = pen + tx, sy = top + ty;
                    if (covered) {
                        const uint32_t got = At(sx, sy);
                        EXPECT_GE(got >> 8 & 0xFF, small ? 0x80u : 0xB0u) << what << " '" << c << "' at " << sx << ", " << sy;
                        EXPECT_LE(got >> 16 & 0xFF, 0x50u) << what << " '" << c << "' at " << sx << ", " << sy;
                        lit++;
                    }
                    if (!eights || g.width != eight.width) continue;
                    bool clear = true, eightCovered = a(eight, 0, 0) == 255 && a(eight, -1, 0) >= 160 &&
                                                      a(eight, 0, -1) >= 160 && a(eight, -1, -1) >= 160;
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++) clear = clear && a(g, dx, dy) == 0;
                    if (clear && eightCovered) {
                        const uint32_t got = At(sx, sy);
                        EXPECT_GE(got >> 8 & 0xFF, 0x30u) << what << " unlit '8' under '" << c << "'";
                        EXPECT_LE(got >> 8 & 0xFF, 0x70u) << what << " unlit '8' under '" << c << "'";
                        dim++;
                    }
                }
            pen += g.width;
        }
        EXPECT_GT(lit, 0) << what;
        if (eights) {
            EXPECT_GT(dim, 0) << what;
        }
    }

    FontSheet demo;
    std::vector<uint32_t> back;
    DriverSlot savedSlots[2] = {};
    bool started = false;
};

TEST_F(HudGL, LayoutTwoOverOneCar)
{
    HudCarValues *car = AddCar(1, 0x501u, 123.0f);
    car->gear = 5;
    car->revLimitRpm = 12000.0f;
    car->engineSpeed = 0.91f * 12000.0f * 0.0020943952f;
    car->fuelCapacity = 100.0f, car->fuel = 50.0f, car->fuelLaps = 6.5f, car->fuelMix = 3;
    car->tyreTemp[0][0] = 60.0f, car->tyreTemp[0][1] = 90.0f, car->tyreTemp[0][2] = 140.0f;
    car->tyreWear[0] = 0x7FFFFFFFu;
    car->partDamage[8] = 1.0f;
    car->flags2 = 0x2000000u;
    ViewSetTargetCar(ViewGet(0), 0x501u);
    HudPanelsApplyLayout(ViewHudPanels(ViewGet(0)), 2);
    Frame({{0, 1}});

    // The dashboard at (493, 374): speed right edge x + 31 + 45, gear at
    // x + 83, fuel laps at x + 52, mix at x + 97.
    ExpectText("123", 569, 404, 3, true, "speed");
    ExpectText("4", 576, 375, 4, true, "gear");
    ExpectText("6.5", 545, 447, 5, false, "fuel laps");
    ExpectText("3", 590, 447, 5, false, "mix");
    // Rev lights 1 to 3 lit, 4 to 6 dim: the middle of each light's piece.
    const int32_t lights[6][4] = {{3, 47, 11, 9}, {9, 38, 9, 10}, {13, 28, 9, 11},
                                  {18, 21, 13, 10}, {29, 15, 12, 10}, {40, 14, 21, 7}};
    for (int k = 0; k < 6; k++) {
        const int32_t x = 493 + lights[k][0] + lights[k][2] / 2, y = 374 + lights[k][1] + lights[k][3] / 2;
        ExpectNear(x, y, k < 3 ? kGreen : 0x034C03u, k < 3 ? 4 : 8, "rev light");
    }
    // Fuel: segments 1-5 lit, 6-10 dim over the backdrop (0x30 at 190/255).
    for (int k = 1; k <= 10; k++) {
        const int32_t x = 493 + 11 + 9 * (k - 1) + 3, y = 374 + 60 + 4;
        ExpectNear(x, y, k <= 5 ? kGreen : 0x1D651Du, k <= 5 ? 4 : 10, "fuel segment");
    }
    // The tyre panel at (20, 375): wheel 0's bar in InstrumentTempColour's
    // colours, left at 60 degrees to 90, right from 90 to 140; wheel 1 worn
    // to nothing shows the outline under it; row 0 (part 8) opaque.
    const uint32_t c60 = InstrumentTempColour(60.0f) & 0xFFFFFFu, c90 = InstrumentTempColour(90.0f) & 0xFFFFFFu,
                   c140 = InstrumentTempColour(140.0f) & 0xFFFFFFu;
    EXPECT_EQ(c60, 0x55FF00u);
    EXPECT_EQ(c90, 0xFFCC00u);
    EXPECT_EQ(c140, 0xFF2424u);
    auto mix = [](uint32_t a, uint32_t b, float f) {
        uint32_t out = 0;
        for (int shift : {16, 8, 0}) {
            const float v = float(a >> shift & 0xFF) * (1.0f - f) + float(b >> shift & 0xFF) * f;
            out |= uint32_t(v + 0.5f) << shift;
        }
        return out;
    };
    ExpectNear(21, 392, mix(c60, c90, 0.5f / 3.5f), 24, "bar 0 left");
    ExpectNear(27, 392, mix(c90, c140, 2.5f / 3.5f), 24, "bar 0 right");
    ExpectNear(59, 392, 0x242424u, 3, "worn bar 1");
    ExpectNear(20 + 13 + 9, 375 + 67 + 2, kGreen, 4, "row 0");
    // Clear ground between the panels.
    ExpectNear(300, 240, 0x000000u, 0, "ground");
}

TEST_F(HudGL, SplitScreenTwoPlayersLayoutThree)
{
    AddCar(1, 0x601u, 123.0f);
    AddCar(2, 0x602u, 87.0f);
    ViewSetRect(ViewGet(0), 0, 0, 640, 240);
    ViewSetRect(ViewGet(1), 0, 240, 640, 240);
    ViewSetTargetCar(ViewGet(0), 0x601u);
    ViewSetTargetCar(ViewGet(1), 0x602u);
    ViewSetName(ViewGet(0), "S1");
    ViewSetName(ViewGet(1), "S2");
    HudPanelsApplyLayout(ViewHudPanels(ViewGet(0)), 3);
    HudPanelsApplyLayout(ViewHudPanels(ViewGet(1)), 3);
    Frame({{0, 1}, {1, 2}});

    // Top half: tyre panel (20, 143), badge (550, 130), gauge (504, 174);
    // bottom half: (20, 375), (550, 362), (504, 406).
    const struct {
        int32_t tyreY, badgeY, gaugeY;
        const char *speed;
    } halves[2] = {{143, 130, 174, "123"}, {375, 362, 406, "87"}};
    for (const auto &h : halves) {
        SCOPED_TRACE(h.speed);
        ExpectNear(20 + 22, h.tyreY + 5, 0x242424u, 3, "tyre panel outline");
        ExpectNear(20 + 22, h.tyreY - 3, 0x000000u, 0, "above the tyre panel");
        ExpectNear(550 + 24 + 4, h.badgeY + 4, kGreen, 4, "badge");
        ExpectNear(550 + 24 + 1, h.badgeY + 1, 0x242424u, 3, "badge backdrop");
        // The gauge's speed: right edge x + 20 + 33, font 4.
        ExpectText(h.speed, 504 + 53, h.gaugeY + 14, 4, true, "gauge speed");
    }
}

}  // namespace
