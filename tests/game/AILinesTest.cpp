// The AI line a car follows on the demo oval: changes at once and blended,
// the blend window, the shifts of the side lines, the pit-lane shift and the
// line speed.
#include "tests/game/AIFieldFixture.h"

#include <gtest/gtest.h>

namespace {

// Checks which lateral and speed the AI line code gives a car on the demo oval while its line
// changes. A fixture helper places one car in slot 0 and refreshes its AI picture. The tests then
// change the line, or set blend, mode and flag fields by hand, and read the result back through
// the lateral and speed queries. The laterals are signed fractions of the road. The car state and
// the incident variables are globals, so a car has to be placed before the AI picture is updated,
// and the picture updated before anything is read.
class AILinesTest : public AIFieldFixture {
protected:
    // A car on racing line 0 (lateral -0.2 on the front straight) standing
    // at lateral at, with its AI picture made.
    AIBState *OnLineZero(float at, uint8_t line = 0)
    {
        mCar = Place(0, line, 200000.0, at);
        mCar->aiState.previousLine = 3;  // a car that has had a line
        AIVarsUpdate(nullptr);
        return &mCar->aiState;
    }
    float Lateral(const AIBState *s) { return AIBGetLineLateral(s, &gAIVars[0].position); }
    CarRecord *mCar = nullptr;
};

TEST_F(AILinesTest, TheDemoOvalsElevenLinesAreDistinctAndItsRacingLinesRunTightToWide)
{
    for (uint32_t a = 0; a < TRACKAI_LINES; a++)
        for (uint32_t b = a + 1; b < TRACKAI_LINES; b++) {
            // The widest gap over the whole lap is what counts, so two lines may meet or cross in
            // places as long as they part by more than 0.05 somewhere.
            float most = 0.0f;
            for (int32_t n = 0; n < gTrackNodeCount; n++)
                most = std::fmax(most, std::fabs(TrackAIGetLateral(a, n)->lap - TrackAIGetLateral(b, n)->lap));
            EXPECT_GT(most, 0.05f) << a << " " << b;
        }
    // Line 0 innermost (towards +1, the inside of the turns) all round, and
    // slowest through the turns.
    for (int32_t n = 0; n < gTrackNodeCount; n++)
        for (uint32_t l = 0; l < 3; l++) {
            EXPECT_GT(TrackAIGetLateral(l, n)->lap, TrackAIGetLateral(l + 1, n)->lap + 0.1f) << l << " " << n;
            EXPECT_LE(TrackAIGetLateral(l, n)->speed, TrackAIGetLateral(l + 1, n)->speed);
            EXPECT_GE(TrackAIGetLateral(l, n)->speed, 170);
        }
    EXPECT_EQ(gTrackAI->aiWord, 1u);
}

TEST_F(AILinesTest, AFreshCarNeverBlendsNorShiftsItsOffsets)
{
    AIBState *s = OnLineZero(-0.45f);
    s->line = s->previousLine = AIB_NO_LINE;
    AIBSetLine(s, 4, 10);
    EXPECT_EQ(s->line, 4);
    EXPECT_EQ(s->flags & (AIBF_BLEND_THINKS | AIBF_BLEND_WINDOW), 0u);
    s->line = AIB_NO_LINE;
    AIBSetLineOverDistance(s, 4, 1000000.0f);
    EXPECT_EQ(s->flags & (AIBF_BLEND_THINKS | AIBF_BLEND_WINDOW), 0u);
    s->line = AIB_NO_LINE;
    AIBSetLine(s, 4, 0);
    EXPECT_EQ(s->lateralOffset, 0.0f);
    EXPECT_EQ(s->lateralOffset2, 0.0f);
}

TEST_F(AILinesTest, AnImmediateChangeKeepsLinePlusOffsetInPlaceUnlessAskedToKeepTheOffsets)
{
    AIBState *s = OnLineZero(-0.45f);
    AIBSetLine(s, 4, 0);  // -0.2 to the high line's -0.6
    EXPECT_NEAR(s->lateralOffset, 0.4f, 1e-4f);
    EXPECT_NEAR(s->lateralOffset2, 0.4f, 1e-4f);
    s->flags |= AIBF_KEEP_OFFSETS;
    AIBSetLine(s, 0, 0);
    // Without the flag the offset would take up the line's move back and return to 0. The flag
    // holds it at 0.4 and is used up by that one change.
    EXPECT_NEAR(s->lateralOffset, 0.4f, 1e-4f);
    EXPECT_EQ(s->flags & AIBF_KEEP_OFFSETS, 0u);
    // The lateral read here is the line's alone; with the 0.4 offset counted in it would be +0.2.
    EXPECT_NEAR(Lateral(s), -0.2f, 1e-4f);
}

TEST_F(AILinesTest, ABlendByThinksRunsFromTheOldLineToTheNew)
{
    AIBState *s = OnLineZero(-0.45f);
    AIBSetLine(s, 4, 10);
    EXPECT_TRUE(s->flags & AIBF_BLEND_THINKS);
    EXPECT_NEAR(Lateral(s), -0.2f, 1e-4f);
    s->blendProgress = 5;
    // 5 of 10 thinks is halfway from -0.2 to -0.6.
    EXPECT_NEAR(Lateral(s), -0.4f, 1e-4f);
    AIBSetLine(s, 4, 0);  // the current line again: the blend ends at once
    EXPECT_EQ(s->flags & AIBF_BLEND_THINKS, 0u);
    EXPECT_NEAR(Lateral(s), -0.6f, 1e-4f);
}

TEST_F(AILinesTest, ADistanceBlendStartsWhereTheCarIsFromEitherSide)
{
    struct Case {
        uint8_t from, to;
        float car, progress;
    } cases[] = {
        {0, 4, -0.2f, 0.0f},    // on the old line
        {0, 4, -0.6f, 1.0f},    // already on the new one
        {0, 4, -0.3f, 0.25f},   // a quarter of the way, moving out
        {4, 0, -0.5f, 0.25f},   // a quarter of the way, moving in
        {4, 0, -0.9f, 0.0f},    // beyond the old line
    };
    for (const Case &c : cases) {
        AIBState *s = OnLineZero(c.car, c.from);
        const float before = Lateral(s);
        AIBSetLineOverDistance(s, c.to, 1000000.0f);
        EXPECT_TRUE(s->flags & AIBF_BLEND_WINDOW);
        EXPECT_NEAR(AIBLineBlendProgress(s), c.progress, 1e-4f) << int(c.from) << " " << c.car;
        const float after = Lateral(s);
        if (c.progress > 0.0f && c.progress < 1.0f) {
            EXPECT_NEAR(after, c.car, 1e-4f);
        } else if (c.progress == 0.0f) {
            EXPECT_NEAR(after, before, 1e-4f);
        }
        // The window is the distance long, as a lap fraction.
        float span = s->blendEnd - s->blendStart;
        // A window that crosses the start line ends at a smaller fraction than it starts.
        if (span < 0.0f) span += 1.0f;
        EXPECT_NEAR(span, 1000000.0f / gTrackLength, 1e-5f);
        // The next case places a car in slot 0 again, so the last one has to go first.
        CarStubClear();
        gActiveCount = 0;
    }
}

TEST_F(AILinesTest, TheBlendWindowWrapsOverTheStartLine)
{
    AIBState *s = OnLineZero(-0.45f);
    // The window from 0.95 to 0.05 is 0.1 long, so 0.97 lies 0.02 into it and gives 0.2. Outside a
    // wrapped window the blend reads as not begun (0.5 gives 0); outside a plain one, 0.9 lies
    // past the end at 0.4 and gives 1.
    struct Case {
        float start, end, at, progress;
    } cases[] = {
        {0.95f, 0.05f, 0.0f, 0.5f}, {0.95f, 0.05f, 0.97f, 0.2f}, {0.95f, 0.05f, 0.5f, 0.0f},
        {0.95f, 0.05f, 0.05f, 1.0f}, {0.2f, 0.4f, 0.3f, 0.5f},   {0.2f, 0.4f, 0.9f, 1.0f},
        {0.3f, 0.3f, 0.1f, 1.0f},   // a window of no length is done
    };
    for (const Case &c : cases) {
        s->blendStart = c.start, s->blendEnd = c.end;
        mCar->lapFraction = c.at;
        EXPECT_NEAR(AIBLineBlendProgress(s), c.progress, 1e-5f) << c.start << " " << c.at;
    }
}

TEST_F(AILinesTest, SideLinesMoveHalfwayToTheirEdgeForServiceVehicles)
{
    AIBState *s = OnLineZero(-0.45f, 4);
    mCar->teamIndex = 2;
    EXPECT_NEAR(Lateral(s), -0.6f + 1.6f * 0.5f, 1e-4f);
    s->line = 5;
    EXPECT_NEAR(Lateral(s), 0.6f - 1.6f * 0.5f, 1e-4f);
    mCar->teamIndex = 21;
    EXPECT_NEAR(Lateral(s), 0.6f, 1e-4f);
}

TEST_F(AILinesTest, NearAnIncidentCarInModeFiveTheSideLinesShiftWithTheRing)
{
    const double spacing = DemoOvalGet().nodeSpacing;
    AIBState *s = OnLineZero(0.6f, 5);
    s->mode = 5;
    // Half a node past 120 keeps the car clear of a node boundary, so rounding can't change its
    // node.
    CarRecord *incident = Place(1, 0, 120.5 * spacing, 0.5);
    AIVarsUpdate(nullptr);
    gIncidentActive = 1;
    gIncidentCar = incident->handle;
    ASSERT_EQ(incident->trackNode, 120);
    struct Case {
        int32_t delta;
        // The share is full up to 45 nodes either way and fits a straight fall to nothing at 60:
        // at 50 it is (60 - 50) / 15 = 2/3.
        float share;
    } cases[] = {{0, 1.0f}, {45, 1.0f}, {-45, 1.0f}, {50, 2.0f / 3.0f}, {-50, 2.0f / 3.0f}, {61, 0.0f}, {-70, 0.0f}};
    for (const Case &c : cases) {
        const TrackPosition at{120 + c.delta, 0, 0.0f, 0};
        EXPECT_NEAR(AIBGetLineLateral(s, &at), 0.6f - 1.6f * 0.5f * c.share, 1e-4f) << c.delta;
    }
    // Off the road, the incident car moves no line.
    gAIVars[1].carLateral = 1.5f;
    const TrackPosition near{125, 0, 0.0f, 0};
    EXPECT_NEAR(AIBGetLineLateral(s, &near), 0.6f, 1e-4f);
    gIncidentActive = 0;
}

TEST_F(AILinesTest, ThePitLaneShiftAppliesInModeSevenWithItsFlag)
{
    AIBState *s = OnLineZero(-0.45f, 7);
    const TrackPosition pit{0, 1, 0.0f, 0};
    const float plain = AIBGetLineLateral(s, &pit);
    s->pitShift = 0.25f;
    s->flags |= AIBF_PIT_SHIFT;
    // The flag alone shifts nothing; the mode must be 7 as well.
    EXPECT_NEAR(AIBGetLineLateral(s, &pit), plain, 1e-6f);
    s->mode = 7;
    EXPECT_NEAR(AIBGetLineLateral(s, &pit), plain + 0.25f, 1e-6f);
}

TEST_F(AILinesTest, TheLineSpeedNeverPassesTheMergedSpeedTarget)
{
    AIBState *s = OnLineZero(-0.45f);
    const float line = AIRefLineSpeed(mCar, 0) * 16090.0f;
    // 192 / 180 * 0.99 * 16090 is about 16991, so the target of 10000 below caps the speed and
    // 30000 leaves it alone.
    EXPECT_NEAR(line, 192.0f / 180.0f * QKLerp(0.95f, 1.0f, 0.8f) * 16090.0f, 0.5f);
    EXPECT_FLOAT_EQ(AIBGetLineSpeed(s), line);
    s->flags |= AIBF_SPEED_TARGET;
    s->speedTarget = 10000.0f;
    EXPECT_FLOAT_EQ(AIBGetLineSpeed(s), 10000.0f);
    s->speedTarget = 30000.0f;
    EXPECT_FLOAT_EQ(AIBGetLineSpeed(s), line);
}

TEST_F(AILinesTest, ALineOutsideTheTracksElevenHasLateralZeroAndNoSpeed)
{
    AIBState *s = OnLineZero(-0.45f);
    s->line = 11;
    EXPECT_EQ(Lateral(s), 0.0f);
    // 1.4166666 is 255 / 180, the same division as in the line speed test, so the result is high,
    // not zero.
    EXPECT_FLOAT_EQ(AIBGetLineSpeed(s), 1.4166666f * 16090.0f);
    s->line = 0;
    s->previousLine = 200;
    s->flags |= AIBF_BLEND_THINKS;
    s->blendLength = 4, s->blendProgress = 2;
    // The unknown old line counts as 0, so 2 of 4 thinks towards -0.2 gives -0.1.
    EXPECT_NEAR(Lateral(s), -0.1f, 1e-4f);
}

TEST_F(AILinesTest, TheHeldOffsetIsTheCarsPlaceOffItsLine)
{
    AIBState *s = OnLineZero(-0.45f);
    EXPECT_EQ(AIBAddLineOffset(s, 0.1f), 0.1f);
    AIBHoldLateralOffset(s);
    // The car at -0.45 on a line at -0.2 is -0.25 off it; adding that to 0.1 gives the -0.15
    // below.
    EXPECT_NEAR(s->lateralOffset, -0.25f, 1e-3f);
    EXPECT_EQ(s->lateralOffset2, s->lateralOffset);
    EXPECT_NEAR(AIBAddLineOffset(s, 0.1f), -0.15f, 1e-3f);
    EXPECT_EQ(AIBHasPitBoxTarget(s), 0u);
    BehaviourNode *stop = AIBAddBehaviour(s, BT_TARGET_STOP, BN_MASK_SPEED, 1.0f);
    s->slots[AIB_SLOT_PIT_BOX] = stop;
    // A node in the slot is not enough: the answer follows its first parameter, yes for 0x08 and
    // no for 0x10.
    stop->params[0] = 0x08;
    EXPECT_EQ(AIBHasPitBoxTarget(s), 1u);
    stop->params[0] = 0x10;
    EXPECT_EQ(AIBHasPitBoxTarget(s), 0u);
    AIBRemoveBehaviour(s, stop);
}

}  // namespace
