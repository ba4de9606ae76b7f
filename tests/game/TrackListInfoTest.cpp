// The track list's limits, the Info section's edge factor and the track
// map's turn towards the car's direction of travel.
#include "game/track/TrackInfo.h"
#include "game/track/TrackList.h"
#include "game/track/TrackMap.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// TrackAdd has two limits with separate fatal messages: a folder name of 11 characters and a list
// of 20 rows. A refused row returns -1 and leaves gTrackCount as it was.
TEST(TrackList, BuiltInRowsThenTwentyAtMostAndElevenCharacterFolders)
{
    TrackListInit();
    ASSERT_EQ(gTrackCount, 14);
    EXPECT_STREQ(gTrackFolders[0], "Tracks\\Vorn");
    EXPECT_STREQ(gTrackTitles[0], "Vorn Test");
    EXPECT_STREQ(gTrackFolders[11], "Biaja");
    EXPECT_STREQ(gTrackTitles[13], "City (KWD Demo)");

    // With Ignore a fatal report is recorded and the call goes on, so the -1 that follows it can
    // be checked.
    FatalCapture capture(FatalCapture::Ignore);
    EXPECT_EQ(TrackAdd("TwelveChars1", "Too long"), -1);
    EXPECT_EQ(capture.LastMessage(), "TrackAdd: Track name too long.");
    EXPECT_EQ(gTrackCount, 14);

    EXPECT_EQ(TrackAdd("ElevenChars", "A title of forty characters, cut to 31.."), 0);
    EXPECT_STREQ(gTrackFolders[14], "ElevenChars");
    // The title is cut to 31 characters without a report, which is why one message in all has been
    // caught by the time the list is full.
    EXPECT_EQ(std::string(gTrackTitles[14]), "A title of forty characters, cu");
    // The same folder goes in five times: duplicates are not refused, and the rows 15 to 19 fill
    // the list.
    for (int i = 15; i < 20; i++) EXPECT_EQ(TrackAdd("Tracks\\X", "X"), 0) << i;
    EXPECT_EQ(gTrackCount, 20);
    EXPECT_EQ(capture.Caught().size(), 1u);
    EXPECT_EQ(TrackAdd("Texas", "Texas"), -1);
    EXPECT_EQ(capture.LastMessage(), "TrackAdd: Cannot add another track.");
    EXPECT_EQ(gTrackCount, 20);
    TrackListInit();
    EXPECT_EQ(gTrackCount, 14);
}

class EdgeFactor : public testing::Test {
protected:
    // Words 1 and 2 are the limits for the node value, words 3 and 4 those for the curvature; the
    // other words stay zero.
    void Install(float i1, float i2, float i3, float i4)
    {
        const float words[19] = {0, i1, i2, i3, i4};
        std::memcpy(mSection, words, sizeof words);
        TrackInfoSectionHandler(mSection, sizeof mSection);
    }
    // Clears gTrackInfo before mSection goes away with the fixture.
    void TearDown() override { TrackInfoSectionHandler(nullptr, 0); }
    alignas(4) uint8_t mSection[76] = {};
};

TEST_F(EdgeFactor, CurvatureRampAttenuatedByTheNodeValueEitherSign)
{
    Install(0.2f, 0.6f, 0.1f, 0.3f);
    struct Case {
        float a, b, factor;
    };
    // With curvature limits 0.1 and 0.3, 0.2 gives (0.2 - 0.1) / 0.2 = 0.5. A node value of 0.4
    // between 0.2 and 0.6 scales that by (0.6 - 0.4) / 0.4 = 0.5, giving 0.25. The result takes
    // the curvature's sign.
    const Case cases[] = {
        {0.2f, 0.0f, 0.5f},    {-0.4f, 0.0f, -1.0f},  {0.05f, 0.0f, 0.0f},  {-0.05f, 0.0f, 0.0f},
        {0.1f, 0.0f, 0.0f},    {0.3f, 0.0f, 1.0f},    {-0.2f, 0.0f, -0.5f}, {0.5f, 0.1f, 1.0f},
        {0.5f, 0.7f, 0.0f},    {0.2f, 0.4f, 0.25f},   {-0.2f, 0.5f, -0.125f},
        // Node values below zero attenuate by their size, as above zero.
        {0.2f, -0.4f, 0.25f},  {-0.2f, -0.1f, -0.5f}, {-0.2f, -0.7f, 0.0f}, {0.5f, -0.5f, 0.25f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(TrackInfoEdgeFactor(c.a, c.b), c.factor, 1e-6f) << c.a << ", " << c.b;
}

TEST_F(EdgeFactor, EqualLimitsGiveAStepAndNoSectionGivesZero)
{
    // Both ramps have zero width here, so the ramp's formula would divide by zero. A curvature
    // exactly at its limit still gives 0, while a node value exactly at its limit still lets the
    // full factor through.
    Install(0.3f, 0.3f, 0.1f, 0.1f);
    EXPECT_EQ(TrackInfoEdgeFactor(0.1001f, 0.0f), 1.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(0.1f, 0.0f), 0.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(0.05f, 0.0f), 0.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(-0.2f, 0.0f), -1.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(0.2f, 0.29f), 1.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(0.2f, 0.3f), 1.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(0.2f, 0.31f), 0.0f);
    EXPECT_EQ(TrackInfoEdgeFactor(-0.2f, -0.31f), 0.0f);

    TrackInfoSectionHandler(nullptr, 0);
    EXPECT_EQ(gTrackInfo, nullptr);
    EXPECT_EQ(TrackInfoEdgeFactor(0.5f, 0.0f), 0.0f);
}

TEST(TrackMap, TurnsAtMostEightThousandthsTheShortWayRound)
{
    struct Case {
        float angle, target, after;
    };
    const float pi = 3.14159265f;
    // The angle itself is never wrapped. From 3.1 to -3.1 the plain difference is -6.2, but a
    // whole turn added makes it about 0.083, so the step is +0.008 and the angle runs past pi to
    // 3.108.
    const Case cases[] = {
        {0.0f, 1.0f, 0.008f},
        {0.0f, 0.005f, 0.005f},
        {0.0f, -1.0f, -0.008f},
        {0.3f, 0.3f, 0.3f},
        {3.1f, -3.1f, 3.108f},    // across +pi: onwards, not back round
        {-3.1f, 3.1f, -3.108f},   // across -pi
        {pi - 0.001f, -pi + 0.001f, pi + 0.001f},
        {10.0f * pi + 0.1f, 0.0f, 10.0f * pi + 0.092f},  // after five whole turns
        {-6.0f * pi - 0.1f, 0.0f, -6.0f * pi - 0.092f},
    };
    for (const Case &c : cases) {
        gTrackMapAngle = c.angle;
        TrackMapTurnTowards(c.target);
        // Near 10 pi neighbouring floats lie about 1.9e-6 apart, so the tolerance can hardly be
        // tighter.
        EXPECT_NEAR(gTrackMapAngle, c.after, 2e-6f) << c.angle << " -> " << c.target;
        EXPECT_FLOAT_EQ(gTrackMapTurn, gTrackMapAngle - c.angle);
        // The turn is the difference of two rounded angles and may exceed 0.008 by that rounding.
        EXPECT_LE(std::fabs(gTrackMapTurn), 0.008f + 1e-6f);
        EXPECT_EQ(gTrackMapTarget, c.target);
    }
    gTrackMapAngle = 0.0f;
}

TEST(TrackMap, AnEmptyMapHoldsStillAndNoNodeAimsNorth)
{
    // A count without any nodes behind it, so that the reset has something to clear.
    gTrackMapCount = 5;
    TrackMapReset();
    EXPECT_EQ(gTrackMapCount, 0);
    const TrackPosition nowhere = {-1, 0, 0.0f, 0};
    EXPECT_EQ(TrackMapTargetAngle(nowhere, 1000.0f), 0.0f);
}

}  // namespace
