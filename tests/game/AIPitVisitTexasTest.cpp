// A real computer car on "Tracks\Texas" taken through the pit lane by its
// modes, as the pit-lane procedure moves it: at racing speed it takes the
// crawl line (mode 2), gets the lane's speed node where a car is turned in,
// 5 nodes before "Pit Approach" (mode 6), and slows to the lane's limit
// while it crosses the outer edge onto the lane's nodes; on the lane (mode
// 7) its box target lays the curve in, the car rides it to a stand within
// 1 m of its box, parks (mode 9), leaves on the pit line (mode 8) and
// rejoins the lap at racing speed, undamaged.
#include "tests/game/AIRaceFixture.h"
#include "tests/game/PitVisitSteps.h"

#include "game/ai/AIBPitStop.h"
#include "game/ai/AIModes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr float kMph = 89.38889f;  // units per 20 ms tick

class AIPitVisitTexas : public PitVisitSteps<AIRaceFixture> {
protected:
    static int32_t Marker(uint32_t m) { return gTrackAI->markers[m]; }
};

TEST_F(AIPitVisitTexas, ARealCarTakesTheCrawlLineIntoItsBoxStopsThereParksAndRejoins)
{
    const DemoOval &o = DemoOvalGet();
    mCar = Grid(0, 0.5f, 120.0 * o.nodeSpacing, 0.2);
    mCar->pitBox = 3;
    AIBState *s = &mCar->aiState;
    const QKMatrix *boxMatrix = GridPositionFind(1, 3);
    ASSERT_NE(boxMatrix, nullptr);
    const QKVector box = {boxMatrix->m[3][0], boxMatrix->m[3][1], boxMatrix->m[3][2], 1.0f};

    // Up to racing speed down the back straight and into the third turn.
    ASSERT_TRUE(StepUntil(2500, [&] { return mCar->route == 0 && mCar->trackNode >= 180 && mCar->trackNode < 200; }));
    EXPECT_GT(mCar->speed, 140.0f * kMph);
    AIBSetMode(s, 2);
    EXPECT_EQ(s->line, TRACKAI_CRAWL_LINE);
    // Into the pit modes where the procedure turns a car in: from 5 nodes
    // before "Pit Approach".
    const int32_t turnIn = Marker(TRACKAI_PIT_APPROACH) - 5;
    ASSERT_TRUE(StepUntil(1000, [&] { return mCar->route == 0 && mCar->trackNode >= turnIn && mCar->trackNode < turnIn + 10; }))
        << "node " << mCar->trackNode;
    EXPECT_EQ(s->line, TRACKAI_CRAWL_LINE);
    AIBSetMode(s, 6);
    ASSERT_TRUE(AIBSetPitSpeedLimit(s, 65.0f * kMph, 1.0f));
    float highest = -2.0f;
    ASSERT_TRUE(StepUntil(500, [&] {
        const double d = (mCar->trackNode + mCar->trackFraction) * o.nodeSpacing;
        if (mCar->route == 0 && d > Marker(TRACKAI_PIT_ENTRY) * o.nodeSpacing - 900000.0)
            highest = std::fmax(highest, Lateral());
        return mCar->route == 1;
    })) << "node " << mCar->trackNode << " lateral " << Lateral();
    EXPECT_LT(highest, -1.0f) << "on the lap beyond the outer edge where the entry's check begins";
    ASSERT_TRUE(IntoBoxApproach(65.0f * kMph));

    float fastest = 0.0f;
    bool carried = false;
    ASSERT_TRUE(StepUntil(3000, [&] {
        const bool walled = mCar->route == 1 && mCar->trackNode >= Marker(TRACKAI_PIT_LANE_START);
        if (walled) fastest = std::fmax(fastest, mCar->speed);
        if (walled) {
            EXPECT_LT(std::fabs(Lateral()), 1.0f) << "in the lane, node " << mCar->trackNode;
        }
        carried = carried || (mCar->carriedFlags & CAR_CARRIED);
        EXPECT_EQ(mCar->route, 1) << "node " << mCar->trackNode;
        return AIBPitTargetReached(s) != 0;
    })) << "node " << mCar->trackNode << " route " << mCar->route << " " << DistanceTo(box) << " from the box";
    EXPECT_TRUE(carried) << "the curve into the box";
    EXPECT_LT(fastest, 70.0f * kMph);
    // To a stand in the box.
    ASSERT_TRUE(StepUntil(200, [&] { return mCar->speed < 1.0f * kMph; })) << mCar->speed / kMph << " mph";
    EXPECT_LT(DistanceTo(box), 10000.0f);
    std::printf("in its box: %.2f m from its spot at %.2f mph, %.1f mph at most in the lane\n",
                double(DistanceTo(box) / 10000.0f), double(mCar->speed / kMph), double(fastest / kMph));

    // Parked (hold byte 7) where the service places it, it stays there.
    AIBSetMode(s, 9);
    ASSERT_NE(AICarHoldOf(mCar), nullptr);
    EXPECT_EQ(AICarHoldOf(mCar)->holdByte, 7u);
    QKMatrix spot;
    ASSERT_TRUE(CarSpotPose(mCar, GRID_PIT_BOX, 3, &spot));
    CarPlaceAt(mCar, &spot, 1);
    ASSERT_FALSE(StepUntil(50, [&] { return DistanceTo(box) > 10000.0f; })) << "held in its box";
    EXPECT_EQ(mCar->carriedFlags & CAR_CARRIED, 0u) << "the placement ends the carry";

    // Out along the pit line, back onto the lap past the lane's end, and on
    // round the lap at racing speed on the road.
    CarMarkProgress(mCar->handle);
    AIBSetMode(s, 8);
    ASSERT_TRUE(AIBSetPitSpeedLimit(s, 65.0f * kMph, 1.0f));
    EXPECT_EQ(s->line, TRACKAI_PIT_LINE);
    float widest = 0.0f;
    ASSERT_TRUE(StepUntil(3000, [&] {
        if (mCar->route == 1) widest = std::fmax(widest, std::fabs(Lateral()));
        return mCar->route == 0 && mCar->trackNode > Marker(TRACKAI_PIT_LANE_END) && mCar->trackNode < 60;
    })) << "node " << mCar->trackNode << " route " << mCar->route << " speed " << mCar->speed / kMph;
    EXPECT_LT(widest, 1.0f) << "within the lane's edges";
    AIBClearPitSpeedLimit(s);
    AIBSetMode(s, 0);
    AIBSetLineOverDistance(s, TRACKAI_LOW_LINE, 300000.0f);
    ASSERT_TRUE(StepUntil(2500, [&] { return mCar->trackNode >= 100 && mCar->trackNode < 110; }));
    EXPECT_LT(std::fabs(Lateral()), 1.0f);
    EXPECT_GT(mCar->speed, 120.0f * kMph);
    EXPECT_EQ(mCar->damageLevel, 0);
}

}  // namespace
