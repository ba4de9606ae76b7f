// The speed, gear, rev-light and fuel readouts, the driver-state badge and
// the Hermite evaluator, from the pieces they draw.
#include "tests/game/HudFixture.h"

#include "game/shell/Language.h"

#include <cmath>

namespace {

// Scheme 0's lit and unlit colours as ARGB, and the backdrop's. Lit and unlit differ in alpha
// alone, so the tests below tell them apart by comparing the full value.
const uint32_t kOpaque = 0xFF0CFF0Cu, kTranslucent = 0x4C0CFF0Cu, kBackground = 0xBE303030u;

class HudReadouts : public HudFixture {};

TEST_F(HudReadouts, ColourSchemes)
{
    const uint32_t table[5] = {0x4C0CFF0Cu, 0x4C0CC8FFu, 0x4CFF800Cu, 0x4CFFFF0Cu, 0x4CFF3C0Cu};
    for (uint32_t n = 0; n < 5; n++) {
        HudSetColourScheme(n);
        EXPECT_EQ(gHudTranslucent, table[n]);
        // The opaque colour is the translucent one with its alpha filled up: 0x4C0CC8FF becomes
        // 0xFF0CC8FF.
        EXPECT_EQ(gHudOpaque, table[n] | 0xFF000000u);
    }
    EXPECT_EQ(gHudBackground, kBackground);
}

TEST_F(HudReadouts, ZeroAndNegativeSpeedsShowOneZeroOverUnlitEights)
{
    // Negative speeds show as 0 without a minus sign, and -0.4 checks that a small fraction below
    // zero does too.
    for (float speed : {0.0f, -5.0f, -0.4f}) {
        SCOPED_TRACE(speed);
        Calls().clear();
        HudDrawBigReadout(100, 50, speed, 721, 0);
        std::vector<HudDrawCall> texts = Of(HudDrawCall::TEXT);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, "0");
        // The text is right-aligned at 100 + 45. The lit digit and the eights share that edge,
        // which puts the 0 over the last 8.
        EXPECT_EQ(texts[0].x, 145.0f);
        EXPECT_EQ(texts[0].colour, kOpaque);
        EXPECT_EQ(texts[0].font, 3);
        EXPECT_EQ(texts[1].text, "888");
        EXPECT_EQ(texts[1].x, 145.0f);
        EXPECT_EQ(texts[1].colour, kTranslucent);
    }
    // Style 1: font 4, right edge 33; digits from the last one, lit before
    // the unlit eights.
    Calls().clear();
    HudDrawBigReadout(10, 20, 123.4f, 721, 1);
    std::vector<HudDrawCall> texts = Of(HudDrawCall::TEXT);
    ASSERT_EQ(texts.size(), 4u);
    // Each digit is its own draw call, starting with the units, so 123.4 loses its fraction and
    // reads back as "321".
    EXPECT_EQ(texts[0].text + texts[1].text + texts[2].text, "321");
    EXPECT_EQ(texts[0].x, 43.0f);
    EXPECT_EQ(texts[0].font, 4);
    EXPECT_EQ(texts[3].text, "888");
}

TEST_F(HudReadouts, GearCharacters)
{
    // The language table is global, so the two entries are put back at the end for later tests.
    const char *saved[2] = {gLanguageText[723], gLanguageText[724]};
    gLanguageText[723] = "Reverse";
    gLanguageText[724] = "Neutral";
    EXPECT_EQ(HudGearChar(0), 'R');
    EXPECT_EQ(HudGearChar(1), 'N');
    // From index 2 up the character is the digit of index - 1, since 0 and 1 are reverse and
    // neutral: 5 gives '4'.
    EXPECT_EQ(HudGearChar(2), '1');
    EXPECT_EQ(HudGearChar(5), '4');
    EXPECT_EQ(HudGearChar(8), '7');
    gLanguageText[723] = saved[0];
    gLanguageText[724] = saved[1];
}

// Lights lit by a call at the render time; -1 when all six were drawn unlit.
int LitLights(const std::vector<HudDrawCall> &calls)
{
    // Counts sprites in exactly the opaque colour, so a draw with all lights unlit gives 0. The
    // number of lights drawn has to be checked separately.
    int lit = 0;
    for (const HudDrawCall &c : calls)
        if (c.kind == HudDrawCall::SPRITE && c.colour == kOpaque) lit++;
    return lit;
}

TEST_F(HudReadouts, RevLightsLightFrom85PercentAndBlinkAbove97Point5)
{
    car->revLimitRpm = 10000.0f;
    // The engineSpeed value that stands for the full rev limit: 10000 rpm gives about 20.94, so a
    // fraction of 0.86 sets about 18.01.
    const float L = 10000.0f * 0.0020943952f;
    const struct {
        float fraction;
        int lit;
    } cases[] = {{0.0f, 0}, {0.84f, 0}, {0.86f, 1}, {0.88f, 2}, {0.91f, 3}, {0.96f, 5}, {0.974f, 5}};
    // The sixth light has no steady state of its own: at 0.974 five are lit, and past 0.975 all
    // six blink together.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fraction);
        Calls().clear();
        car->engineSpeed = c.fraction * L;
        HudDrawRevLights(0, 0, kCar);
        // Unlit lights are drawn too, so there are six calls whatever the revs.
        EXPECT_EQ(Calls().size(), 6u);
        EXPECT_EQ(LitLights(Calls()), c.lit);
    }
    // The first light is the one at (3, 47), source (3, 69).
    Calls().clear();
    car->engineSpeed = 0.86f * L;
    // This draw is still below the blink limit, so the blink phase starts with the first draw at
    // 0.98, also at 5000.
    gQKRenderTime = 5000;
    HudDrawRevLights(10, 20, kCar);
    EXPECT_EQ(Calls()[0].x, 13.0f);
    EXPECT_EQ(Calls()[0].y, 67.0f);
    EXPECT_EQ(Calls()[0].u, 3);
    EXPECT_EQ(Calls()[0].v, 69);
    // Above 97.5 %: 100 ms all lit, 100 ms all unlit, from the time the
    // revs went over.
    car->engineSpeed = 0.98f * L;
    const struct {
        uint32_t t;
        int lit;
    } blink[] = {{5000, 6}, {5099, 6}, {5100, 0}, {5199, 0}, {5200, 6}, {5350, 0}, {5420, 6}, {6130, 0}, {6199, 0}, {6200, 6}};
    // The start time is kept between calls, so the times must run forward. Phase is the time since
    // 5000 modulo 200, lit below 100: 5350 gives 150, unlit; 5420 gives 20, lit.
    for (const auto &b : blink) {
        SCOPED_TRACE(b.t);
        Calls().clear();
        gQKRenderTime = b.t;
        HudDrawRevLights(0, 0, kCar);
        EXPECT_EQ(Calls().size(), 6u);
        EXPECT_EQ(LitLights(Calls()), b.lit);
    }
}

// What one dash draw shows of the fuel gauge. A frameLit of -1 means the frame piece was not drawn
// at all, as opposed to 0 for drawn unlit.
struct FuelDraw {
    int frameLit = -1;            // the frame piece
    int segmentsLit = 0, segments = 0;
};

// Picks the gauge out of all the dash's pieces: the frame by its source corner (32, 60), the
// segments by their size of 7 x 5, which keeps the larger backdrop out of the count.
FuelDraw ReadFuel(const std::vector<HudDrawCall> &calls)
{
    FuelDraw d;
    for (const HudDrawCall &c : calls) {
        if (c.kind == HudDrawCall::SPRITE && c.u == 32 && c.v == 60) d.frameLit = c.colour == kOpaque;
        if (c.kind == HudDrawCall::RECT && c.width == 7.0f && c.height == 5.0f) {
            d.segments++;
            d.segmentsLit += c.colour == kOpaque;
        }
    }
    return d;
}

TEST_F(HudReadouts, FuelGaugeSegmentsAndTheBlinkNearEmpty)
{
    // The gauge is lit only while this race option is set; the second part of the test clears it.
    gRaceOptions[0] = RACE_OPTION_FUEL_USED;
    car->fuelCapacity = 100.0f;
    car->fuel = 50.0f;
    gQKRenderTime = 10000;
    HudPanelDrawDash(0, 0, kCar, nullptr, nullptr, 0);
    FuelDraw d = ReadFuel(Calls());
    EXPECT_EQ(d.frameLit, 1);
    EXPECT_EQ(d.segments, 10);
    // 50 of 100 is half a tank, so five of the ten segments are lit.
    EXPECT_EQ(d.segmentsLit, 5);
    // The backdrop comes last, 101 x 9 under the gauge.
    bool backdrop = false;
    for (const HudDrawCall &c : Calls()) backdrop |= c.kind == HudDrawCall::RECT && c.width == 101.0f && c.y == 60.0f;
    EXPECT_TRUE(backdrop);

    // Option off: frame and segments unlit, "88.8" unlit.
    gRaceOptions[0] = 0;
    Calls().clear();
    HudPanelDrawDash(0, 0, kCar, nullptr, nullptr, 0);
    d = ReadFuel(Calls());
    EXPECT_EQ(d.frameLit, 0);
    EXPECT_EQ(d.segmentsLit, 0);
    bool unlitLaps = false;
    for (const HudDrawCall &c : Of(HudDrawCall::TEXT)) unlitLaps |= c.text == "88.8" && c.colour == kTranslucent;
    EXPECT_TRUE(unlitLaps);

    // Empty: a 100 ms period; at 1/11: 1000 ms. The phase starts when the
    // fraction drops to the step.
    gRaceOptions[0] = RACE_OPTION_FUEL_USED;
    struct Step {
        float fuel, capacity;
        uint32_t t;
        int lit;
    };
    // The steps depend on their order, because the blink phase is remembered between draws. The
    // half-full steps end one blink so that the next starts afresh. The first half of a period is
    // lit: 20175 is 75 ms into a 100 ms period, unlit; 32600 is 600 ms into a 1000 ms one, unlit.
    const Step steps[] = {
        {50, 100, 20000, 1}, {0, 100, 20000, 1}, {0, 100, 20049, 1}, {0, 100, 20050, 0}, {0, 100, 20099, 0},
        {0, 100, 20100, 1},  {0, 100, 20175, 0}, {50, 100, 30000, 1}, {1, 11, 30000, 1}, {1, 11, 30499, 1},
        {1, 11, 30500, 0},   {1, 11, 30999, 0},  {1, 11, 31000, 1},   {1, 11, 32600, 0},
        // No capacity reads as empty.
        {50, 100, 40000, 1}, {5, 0, 40000, 1}, {5, 0, 40050, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.fuel << "/" << s.capacity << " at " << s.t);
        car->fuel = s.fuel, car->fuelCapacity = s.capacity;
        gQKRenderTime = s.t;
        Calls().clear();
        HudPanelDrawDash(0, 0, kCar, nullptr, nullptr, 0);
        d = ReadFuel(Calls());
        EXPECT_EQ(d.frameLit, s.lit);
        // A capacity of 0 must not reach the segments as a quotient: 5 of 0 lights none.
        if (s.capacity == 0.0f) {
            EXPECT_EQ(d.segmentsLit, 0);
        }
    }
}

TEST_F(HudReadouts, FuelLapsText)
{
    // From ten laps up the fraction is cut off, so 12.7 gives "12". Below ten, one decimal is
    // rounded, which is why 9.96 reads "10.0" while 10 itself reads "10". Negative values show as
    // zero and large ones stop at 999.
    const struct {
        float laps;
        const char *text;
    } cases[] = {{12.7f, "12"}, {9.96f, "10.0"}, {10.0f, "10"}, {6.5f, "6.5"}, {0.0f, "0.0"},
                 {-3.0f, "0.0"}, {999.9f, "999"}, {1e9f, "999"}};
    for (const auto &c : cases) EXPECT_EQ(HudFuelLapsText(c.laps), c.text) << c.laps;
    // On the dash: opaque at (52, 73), right-aligned, font 5.
    gRaceOptions[0] = RACE_OPTION_FUEL_USED;
    car->fuelCapacity = 100.0f, car->fuel = 50.0f, car->fuelLaps = 12.7f, car->fuelMix = 3;
    HudPanelDrawDash(0, 0, kCar, nullptr, nullptr, 0);
    // Counts the laps text and the fuel mix figure together; both must appear at their places for
    // the total of 2.
    int found = 0;
    for (const HudDrawCall &c : Of(HudDrawCall::TEXT)) {
        if (c.text == "12" && c.x == 52.0f && c.y == 73.0f && c.font == 5 && c.colour == kOpaque) found++;
        if (c.text == "3" && c.x == 97.0f && c.y == 73.0f && c.colour == kOpaque) found++;
    }
    EXPECT_EQ(found, 2);
}

TEST_F(HudReadouts, LevelBarFill)
{
    EXPECT_EQ(HudLevelFill(1.0f, 0.75f), 0.0f);
    EXPECT_FLOAT_EQ(HudLevelFill(0.25f, 0.0f), 2.0f / 3.0f);
    // The fill stays between 0 and 1 whatever the input: -1 gives 0 and 5 gives 1.
    EXPECT_EQ(HudLevelFill(-1.0f, 0.0f), 0.0f);
    EXPECT_EQ(HudLevelFill(5.0f, 0.0f), 1.0f);
}

TEST_F(HudReadouts, BadgeFromTheViewName)
{
    View *view = ViewGet(0);
    // The badge call is handed the car, not the view, so the view has to target this car for its
    // name to be used.
    ViewSetTargetCar(view, kCar);
    ViewSetName(view, "S3");
    HudPanelDrawBadge(100, 200, kCar, nullptr, nullptr, 0);
    std::vector<HudDrawCall> texts = Of(HudDrawCall::TEXT);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "3");
    // Offsets from the panel's corner at (100, 200): the number at (47, 17), the backdrop 24 to
    // the right.
    EXPECT_EQ(texts[0].x, 147.0f);
    EXPECT_EQ(texts[0].y, 217.0f);
    EXPECT_EQ(Of(HudDrawCall::SPRITE).size(), 1u);
    std::vector<HudDrawCall> rects = Of(HudDrawCall::RECT);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].x, 124.0f);
    EXPECT_EQ(rects[0].width, 46.0f);
    EXPECT_EQ(rects[0].height, 34.0f);
    EXPECT_EQ(rects[0].colour, kBackground);

    // "AUTODRIVE" and "MP" swap the number for a second sprite. An empty or unrecognised name
    // draws nothing, not even the backdrop.
    const struct {
        const char *name;
        size_t sprites, rects;
    } cases[] = {{"", 0, 0}, {"AUTODRIVE", 2, 1}, {"MP", 2, 1}, {"X", 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        ViewSetName(view, c.name);
        HudPanelDrawBadge(100, 200, kCar, nullptr, nullptr, 0);
        EXPECT_EQ(Of(HudDrawCall::SPRITE).size(), c.sprites);
        EXPECT_EQ(Of(HudDrawCall::RECT).size(), c.rects);
        EXPECT_TRUE(Of(HudDrawCall::TEXT).empty());
    }
}

TEST_F(HudReadouts, HermiteTable)
{
    // The order is start point, start tangent, end point, end tangent. The t = 0 row returns the
    // first two and the t = 1 row the last two. At t = 0.5, x is 0.5 * 1 + 0.125 * 4 + 0.5 * 5 -
    // 0.125 * 0 = 3.5.
    const QKVector segment[4] = {{1, 2, 3, 0}, {4, 0, -2, 0}, {5, -6, 7, 0}, {0, 8, 1, 0}};
    const struct {
        float t;
        QKVector position, derivative;
    } cases[] = {
        {0.0f, {1, 2, 3, 1}, {4, 0, -2, 1}},
        {1.0f, {5, -6, 7, 1}, {0, 8, 1, 1}},
        // h = 0.5, 0.125, 0.5, -0.125; h' = -1.5, -0.25, 1.5, -0.25
        {0.5f, {3.5f, -3.0f, 4.625f, 1}, {5.0f, -14.0f, 6.25f, 1}},
        // t = 0.25: h = 0.84375, 0.140625, 0.15625, -0.046875;
        // h' = -1.125, 0.1875, 1.125, -0.3125
        {0.25f, {2.1875f, 0.375f, 3.296875f, 1}, {5.25f, -11.5f, 3.8125f, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        // The evaluator fills both entries: the position first, then the derivative with respect
        // to t.
        QKVector out[2];
        HermiteEvaluate(segment, out, c.t);
        EXPECT_FLOAT_EQ(out[0].x, c.position.x);
        EXPECT_FLOAT_EQ(out[0].y, c.position.y);
        EXPECT_FLOAT_EQ(out[0].z, c.position.z);
        // Both results carry w = 1, although the inputs have w = 0.
        EXPECT_EQ(out[0].w, 1.0f);
        EXPECT_FLOAT_EQ(out[1].x, c.derivative.x);
        EXPECT_FLOAT_EQ(out[1].y, c.derivative.y);
        EXPECT_FLOAT_EQ(out[1].z, c.derivative.z);
        EXPECT_EQ(out[1].w, 1.0f);
    }
}

}  // namespace
