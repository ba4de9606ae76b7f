// The tyre and damage panel: temperature colours, the bars' alpha from the
// tyre wear, which diagram pieces show in which colour, and the assist
// lights' flash.
#include "tests/game/HudFixture.h"

#include "game/shell/Language.h"
#include "game/view/Instruments.h"

namespace {

// In the damage diagram these stand for fully damaged, partly damaged and undamaged; on the assist
// lights the first two mean lit and unlit.
const uint32_t kOpaque = 0xFF0CFF0Cu, kTranslucent = 0x4C0CFF0Cu, kBackground = 0xBE303030u;

class HudTyrePanel : public HudFixture {};

TEST_F(HudTyrePanel, TemperatureColours)
{
    // The colour is blended between fixed points: blue at 20, green at 50, yellow at 80, red at
    // 130, white at 200, and held constant outside them. Halfway, a rising channel gives 0x80 and
    // a falling one 0x7F, as at 35, where green comes up while blue goes down.
    const struct {
        float t;
        uint32_t argb;
    } cases[] = {
        {-40.0f, 0xFF0000FFu}, {20.0f, 0xFF0000FFu}, {35.0f, 0xFF00807Fu}, {50.0f, 0xFF00FF00u},
        {65.0f, 0xFF80FF00u},  {80.0f, 0xFFFFFF00u}, {105.0f, 0xFFFF7F00u}, {130.0f, 0xFFFF0000u},
        {165.0f, 0xFFFF8080u}, {200.0f, 0xFFFFFFFFu}, {400.0f, 0xFFFFFFFFu},
    };
    for (const auto &c : cases) EXPECT_EQ(InstrumentTempColour(c.t), c.argb) << c.t;
}

TEST_F(HudTyrePanel, BarsTakeTheirAlphaFromTheTyreWear)
{
    // Three of the blend's fixed points, so the expected colours are pure blue, green and yellow.
    const float temps[3] = {20.0f, 50.0f, 80.0f};
    const struct {
        // The wear value scales linearly to alpha, with 0x7FFFFFFF as the full 255: 0x40000000 is
        // half and gives 128. At 0 the bar is still drawn, fully transparent.
        uint32_t wear, alpha;
    } cases[] = {{0x7FFFFFFFu, 255}, {0, 0}, {0x40000000u, 128}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wear);
        Calls().clear();
        InstrumentDrawTempBar(10, 20, 7, 13, temps, c.wear, nullptr);
        std::vector<HudDrawCall> rects = Of(HudDrawCall::RECT);
        // Three temperatures make two gradients, each half the bar's width of 7: the second starts
        // at 10 + 3.5. Both use the middle temperature where they meet, so no seam shows.
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_EQ(rects[0].x, 10.0f);
        EXPECT_EQ(rects[0].width, 3.5f);
        EXPECT_EQ(rects[0].height, 13.0f);
        EXPECT_EQ(rects[1].x, 13.5f);
        EXPECT_EQ(rects[0].colour, c.alpha << 24 | 0x0000FFu);
        EXPECT_EQ(rects[0].colour2, c.alpha << 24 | 0x00FF00u);
        EXPECT_EQ(rects[1].colour, c.alpha << 24 | 0x00FF00u);
        EXPECT_EQ(rects[1].colour2, c.alpha << 24 | 0xFFFF00u);
    }
}

// The colour of the piece drawn from a source rectangle; 0 when none was.
uint32_t PieceColour(const std::vector<HudDrawCall> &calls, int32_t u, int32_t v)
{
    // Returns the first match. 0 can stand for "not drawn" because none of the panel's three
    // colours is 0.
    for (const HudDrawCall &c : calls)
        if (c.kind == HudDrawCall::SPRITE && c.u == u && c.v == v) return c.colour;
    return 0;
}

TEST_F(HudTyrePanel, WithTheDamageBitClearOnlyOutlineAndBars)
{
    // Everything is damaged, and the gear and breakdown bits are set as well, so only the clear
    // 0x2000000 bit can keep the pieces away.
    for (float &d : car->partDamage) d = 1.0f;
    for (float &d : car->damage) d = 1.0f;
    car->flags2 = 0x800u | 0x7E000u;
    HudDrawDamagePanel(100, 200, kCar);
    // Four bars of two gradient halves each.
    EXPECT_EQ(Of(HudDrawCall::RECT).size(), 8u);
    std::vector<HudDrawCall> sprites = Of(HudDrawCall::SPRITE);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].u, 83);
    EXPECT_EQ(sprites[0].v, 1);
    EXPECT_EQ(sprites[0].x, 100.0f);
    EXPECT_EQ(sprites[0].colour, kBackground);
    // The bars stand at their wheel positions.
    std::vector<HudDrawCall> rects = Of(HudDrawCall::RECT);
    // Rectangles come in pairs, one pair per bar, so index 2 opens the second bar, at 100 + 36,
    // and index 4 the third, at 200 + 54.
    EXPECT_EQ(rects[2].x, 136.0f);
    EXPECT_EQ(rects[4].y, 254.0f);
}

TEST_F(HudTyrePanel, DamagedPiecesTakeTheSchemeColours)
{
    // This bit turns the damage pieces on; without it the values below would not show.
    car->flags2 = 0x2000000u;
    // The partDamage index is not the diagram row: entry 8 feeds row 0, and rows 7 and 8 read the
    // separate damage array.
    car->partDamage[8] = 1.0f;     // row 0
    car->partDamage[1] = 0.5f;     // row 1
    car->partDamage[2] = 0.0f;     // row 2
    car->damage[0] = 0.25f;        // row 7
    car->damage[1] = 1.0f;         // row 8
    HudDrawDamagePanel(0, 0, kCar);
    const std::vector<HudDrawCall> &calls = Calls();
    // Full damage is opaque, a partial value such as 0.5 or 0.25 translucent, and none takes the
    // background colour, so an undamaged piece is still drawn.
    EXPECT_EQ(PieceColour(calls, 46, 14), kOpaque);
    EXPECT_EQ(PieceColour(calls, 50, 35), kTranslucent);
    EXPECT_EQ(PieceColour(calls, 50, 45), kBackground);
    EXPECT_EQ(PieceColour(calls, 67, 18), kTranslucent);
    EXPECT_EQ(PieceColour(calls, 67, 2), kOpaque);
    EXPECT_EQ(PieceColour(calls, 47, 26), kBackground);
    EXPECT_EQ(PieceColour(calls, 47, 2), kBackground);      // no Masterclass breakdown
    EXPECT_EQ(PieceColour(calls, 66, 43), kBackground);     // no broken gear
    EXPECT_EQ(PieceColour(calls, 83, 1), kBackground);
    // Row 0's piece at (13, 67).
    for (const HudDrawCall &c : calls)
        if (c.u == 46 && c.v == 14) {
            EXPECT_TRUE(c.x == 13.0f && c.y == 67.0f);
        }

    // Three of six gears broken: half; all six: whole. The breakdown bit
    // lights row 10. Race option 0x400 hides rows 7 to 11.
    const struct {
        uint32_t flags2, options;
        // Expected colours for the gearbox, breakdown and row 7 pieces; 0 means the piece must not
        // be drawn. The gear bits are the six inside 0x7E000, and the first case sets three of
        // them.
        uint32_t gearbox, breakdown, row7;
    } cases[] = {
        {0x2000000u | 0x2000u | 0x8000u | 0x40000u, 0, kTranslucent, kBackground, kTranslucent},
        {0x2000000u | 0x7E000u | 0x800u, 0, kOpaque, kOpaque, kTranslucent},
        {0x2000000u | 0x7E000u | 0x800u, 0x400u, 0, 0, 0},
    };
    // The damage values set above stay in force, so row 7 keeps its 0.25 and row 0 its full damage
    // in each case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags2);
        Calls().clear();
        car->flags2 = c.flags2;
        gRaceOptions[0] = c.options;
        HudDrawDamagePanel(0, 0, kCar);
        EXPECT_EQ(PieceColour(Calls(), 66, 43), c.gearbox);
        EXPECT_EQ(PieceColour(Calls(), 47, 2), c.breakdown);
        EXPECT_EQ(PieceColour(Calls(), 67, 18), c.row7);
        // Row 0 lies outside the hidden range, so it shows even with option 0x400 set.
        EXPECT_EQ(PieceColour(Calls(), 46, 14), kOpaque);
    }
}

TEST_F(HudTyrePanel, AssistLightsFlashEvery256MsWhileActing)
{
    const char *saved[2] = {gLanguageText[727], gLanguageText[728]};
    gLanguageText[727] = "TC";
    gLanguageText[728] = "SP";
    // Switches both assists on. The acting bits in flags2 make a light flash only on top of this.
    car->tractionControl = 0.5f;
    car->flags = 0x4u;
    const struct {
        // In flags2, 0x80 makes the first light flash and 0x200 the second, each without affecting
        // the other. The phase comes straight from the render time modulo 256, lit for the first
        // 128 ms: 255 is unlit, 256 lit again, and 384 is 128 into the second period, unlit.
        uint32_t flags2, time;
        uint32_t tc, sp;
    } cases[] = {
        {0, 0, kOpaque, kOpaque},           {0, 128, kOpaque, kOpaque},
        {0x80u, 0, kOpaque, kOpaque},       {0x80u, 128, kTranslucent, kOpaque},
        {0x80u, 255, kTranslucent, kOpaque}, {0x80u, 256, kOpaque, kOpaque},
        {0x200u, 384, kOpaque, kTranslucent},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags2 << " at " << c.time);
        Calls().clear();
        car->flags2 = c.flags2;
        gQKRenderTime = c.time;
        HudDrawAssistLights(0, 74, kCar);
        std::vector<HudDrawCall> texts = Of(HudDrawCall::TEXT);
        ASSERT_EQ(texts.size(), 2u);
        // Texts stand 5 below the given y of 74, and the second one 24 to the right of the first.
        EXPECT_EQ(texts[0].x, 9.0f);
        EXPECT_EQ(texts[0].y, 79.0f);
        EXPECT_EQ(texts[0].colour, c.tc);
        EXPECT_EQ(texts[1].x, 33.0f);
        EXPECT_EQ(texts[1].colour, c.sp);
    }
    // Off: translucent.
    Calls().clear();
    car->tractionControl = 0.0f, car->flags = 0, car->flags2 = 0;
    HudDrawAssistLights(0, 0, kCar);
    // A light that is off is still drawn, in the same colour as the dark half of the flash.
    for (const HudDrawCall &c : Of(HudDrawCall::TEXT)) EXPECT_EQ(c.colour, kTranslucent);
    // Puts the global language entries back for later tests.
    gLanguageText[727] = saved[0];
    gLanguageText[728] = saved[1];
}

}  // namespace
