// The sky's settings reader, sun direction, time of day and colour packing:
// the parts that need no engine.
#include "game/shell/ShellStubs.h"
#include "game/track/Sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

class SkySettingsTest : public testing::Test {
protected:
    void TearDown() override
    {
        gSunAzimuth = 0.0f;
        SkyParseSettings("", 0);
    }
    static void Parse(const std::string &text) { SkyParseSettings(text.data(), uint32_t(text.size())); }
};

TEST_F(SkySettingsTest, TheReaderTakesExactKeysAndKeepsDefaultsForTheRest)
{
    struct Case {
        const char *text;
        uint32_t flags;
        uint32_t fog;
        float fogStart, fogEnd, elevation;
    } cases[] = {
        // Fog on, (200, 200, 255) x 0.5 truncated.
        {"Fog_Colour 200 200 255\nFog_Brightness 0.5\n", 4, 0xff64647fu, 1e7f, 1e8f, 0.34906587f},
        {"", 0, 0xff808080u, 1e7f, 1e8f, 0.34906587f},
        // Lower case is another key; the equals sign belongs to the key.
        {"ambient_colour 10 20 30\nfog_colour 1 2 3\n", 0, 0xff808080u, 1e7f, 1e8f, 0.34906587f},
        {"Fog_Start=500\n", 0, 0xff808080u, 1e7f, 1e8f, 0.34906587f},
        {"Fog_Start 500\n", 0, 0xff808080u, 5e6f, 1e8f, 0.34906587f},
        // The last value of a file without a final newline keeps its digit.
        {"Fog_End 2000", 0, 0xff808080u, 1e7f, 2e7f, 0.34906587f},
        {"Sun_Elevation 90", 0, 0xff808080u, 1e7f, 1e8f, 1.5707964f},
        // Two of three values set nothing; a value on the next line is not
        // this key's.
        {"Fog_Colour 10 20\n30\n", 0, 0xff0a1480u, 1e7f, 1e8f, 0.34906587f},
        // A range that does not open keeps the default one.
        {"Fog_Start 500\nFog_End 500\n", 0, 0xff808080u, 1e7f, 1e8f, 0.34906587f},
        {"Fog_Start 9000\nFog_End 800\n", 0, 0xff808080u, 1e7f, 1e8f, 0.34906587f},
        // Each line is read from its first letter; keys end at a control
        // character.
        {"\n\n  12 # Sun_Elevation 45\r\n\tFog_Colour 255 255 255\r\nAmbient_Colour 1 2 3", 5, 0xffffffffu, 1e7f,
         1e8f, 0.78539819f},
        // A value that is no finite number is not read.
        {"Sun_Elevation nan\nFog_Start inf\nFog_Colour 1 2 inf\n", 0, 0xff010280u, 1e7f, 1e8f, 0.34906587f},
        // Channels past 255 are held there, negative ones at 0.
        {"Fog_Colour 300 -20 128\nFog_Brightness 1\n", 4, 0xffff0080u, 1e7f, 1e8f, 0.34906587f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Parse(c.text);
        EXPECT_EQ(gSkySettings.flags, c.flags);
        EXPECT_EQ(gSkyFogColour, c.fog);
        EXPECT_FLOAT_EQ(gSkyFogStart, c.fogStart);
        EXPECT_FLOAT_EQ(gSkyFogEnd, c.fogEnd);
        EXPECT_FLOAT_EQ(gSkySunElevation, c.elevation);
    }
    Parse("Ambient_Colour 1 2 3\nSun_Colour 4 5\nSun_Brightness 0.25\nAmbient_Brightness 2\n");
    EXPECT_EQ(gSkySettings.flags, uint32_t(SKY_AMBIENT_GIVEN));
    EXPECT_FLOAT_EQ(gSkyAmbientGiven[2], 3.0f);
    EXPECT_FLOAT_EQ(gSkySunGiven[0], 4.0f);
    EXPECT_FLOAT_EQ(gSkySunGiven[1], 5.0f);
    EXPECT_FLOAT_EQ(gSkySunBrightness, 0.25f);
    EXPECT_FLOAT_EQ(gSkyAmbientBrightness, 2.0f);
}

TEST_F(SkySettingsTest, AKeyLongerThanTheReaderComparesIsNoKey)
{
    std::string key(400, 'A');
    Parse(key + " 1 2 3\nFog_Start 10\n");
    EXPECT_FLOAT_EQ(gSkyFogStart, 100000.0f);
    Parse("Fog_Start" + std::string(300, 'x') + " 10\n");
    EXPECT_FLOAT_EQ(gSkyFogStart, 1e7f);
}

TEST_F(SkySettingsTest, TheSunComesFromItsElevationAndTheTracksAzimuth)
{
    Parse("Sun_Elevation 45\n");
    QKVector d;
    SkySunDirectionOf(&d);
    EXPECT_NEAR(d.y, -0.7071068f, 1e-6f);
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-6f);
    // Azimuth 0: (sin pi cos E, -sin E, -cos pi cos E) = (0, -0.707, 0.707).
    EXPECT_NEAR(d.x, 0.0f, 1e-6f);
    EXPECT_NEAR(d.z, 0.7071068f, 1e-6f);
    gSunAzimuth = 1.5707964f;
    SkySunDirectionOf(&d);
    EXPECT_NEAR(d.x, -0.7071068f, 1e-6f);
    EXPECT_NEAR(d.z, 0.0f, 1e-6f);

    float a, e;
    SkyDirection(&d, 0.5f, 0.25f);
    SkyDirectionAngles(&d, &a, &e);
    EXPECT_NEAR(e, 0.25f, 1e-6f);
    EXPECT_NEAR(d.x, std::sin(0.5f) * std::cos(0.25f), 1e-6f);
    const QKVector up = {0.0f, 1.0f, -1.0f, 0.0f};
    SkyDirectionAngles(&up, &a, &e);
    EXPECT_NEAR(a, 0.0f, 1e-6f);  // atan2(x, -z)
}

TEST(SkyTimeOfDay, PeriodsMidHoursAndFractions)
{
    const struct {
        float hour;
        int32_t period;
    } hours[] = {{5.5f, 7}, {6.0f, 0}, {6.99f, 0}, {7.0f, 1}, {12.0f, 2}, {15.0f, 3}, {16.5f, 4},
                 {17.0f, 5}, {18.0f, 6}, {19.99f, 6}, {20.0f, 7}, {23.5f, 7}, {0.0f, 7}};
    for (const auto &h : hours) EXPECT_EQ(SkyPeriodOfHour(h.hour), h.period) << h.hour;
    const float mid[8] = {6.5f, 8.0f, 12.0f, 15.5f, 16.5f, 17.5f, 19.0f, 1.0f};
    for (int32_t i = 0; i < 8; i++) EXPECT_FLOAT_EQ(SkyPeriodMidHour(i), mid[i]) << i;
    EXPECT_NEAR(SkyTimeFraction(1.0f), 0.4583333f, 1e-6f);
    EXPECT_FLOAT_EQ(SkyTimeFraction(12.0f), 0.0f);
    EXPECT_FLOAT_EQ(SkyTimeFraction(18.0f), 0.75f);
    EXPECT_STREQ(gSkyPeriodNames[7], "LateNight");

    const int32_t period = gSkyPeriod;
    SkySetPeriod(7);
    EXPECT_EQ(gSkyPeriod, 7);
    EXPECT_FLOAT_EQ(gSkyHour, 1.0f);
    SkySetHour(9.5f);
    EXPECT_EQ(gSkyPeriod, 2);
    SkySetPeriod(period);
}

TEST(SkyColours, PackingShadowGlowAndTheFixedColours)
{
    const float bright[3] = {300.0f, -4.0f, 127.9f};
    EXPECT_EQ(SkyPackColour(bright), 0xffff007fu);
    const float nan[3] = {std::nanf(""), 1.0f, 2.0f};
    EXPECT_EQ(SkyPackColour(nan), 0xff000102u);
    SkySetShadowColour(255.0f, 100.0f, 1.0f);
    EXPECT_EQ(gSkyShadowColour[0], -191);
    EXPECT_EQ(gSkyShadowColour[1], -75);
    EXPECT_EQ(gSkyShadowColour[2], 0);
    SkySetShadowColour(1e9f, -1e9f, 0.0f);
    EXPECT_EQ(gSkyShadowColour[0], -32768);
    EXPECT_EQ(gSkyShadowColour[1], 32767);
    EXPECT_EQ(SkyGetHazeColour(), 0xff606060u);
    float d[3];
    SkyDefaultColour(d);
    EXPECT_FLOAT_EQ(d[0], 255.0f);
    EXPECT_FLOAT_EQ(d[2], 128.0f);
    EXPECT_NEAR(SkyGammaComponent(127.5f), 255.0f * std::pow(0.5f, 0.7142857f), 1e-3f);
    ASSERT_EQ(gSkyObject, nullptr);
    EXPECT_EQ(SkySunGlowColour(1.0f), 0u) << "no sky object, no glow";
}

}  // namespace
