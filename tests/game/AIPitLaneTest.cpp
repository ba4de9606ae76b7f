// A computer car on the real AI taken through the demo oval's pit lane by
// its modes, as the pit-lane procedure moves it: mode 2 puts it on the crawl
// line, mode 6 at "Pit Approach" brings the lane's speed node, mode 7 on the
// lane's node set lays the target to its box; it follows the curve in,
// stands, parks (mode 9), leaves on the pit line (mode 8) and rejoins (mode
// 0). The car is the AI field's kinematic stand-in, which rides the box
// curve as the car tick carries it.
#include "tests/game/AIBFixture.h"
#include "tests/game/PitVisitSteps.h"

#include "game/ai/AIBPitStop.h"
#include "game/ai/AIModes.h"
#include "game/track/GridPositions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kMph = 89.38889f;  // units per 20 ms tick

using AIPitLane = PitVisitSteps<AIBFixture>;

TEST_F(AIPitLane, ACarTakesTheCrawlLineIntoItsBoxParksAndRejoins)
{
    const DemoOval &o = DemoOvalGet();
    mCar = Place(0, 0, 180.0 * o.nodeSpacing, 0.2, 120.0f * kMph);
    mCar->pitBox = 3;
    AIBState *s = &mCar->aiState;
    const QKMatrix *boxMatrix = GridPositionFind(1, 3);
    ASSERT_NE(boxMatrix, nullptr);
    const QKVector box = {boxMatrix->m[3][0], boxMatrix->m[3][1], boxMatrix->m[3][2], 1.0f};

    AIBSetMode(s, 2);
    EXPECT_EQ(s->line, TRACKAI_CRAWL_LINE);
    // On the crawl line past "Pit Approach" (node 206), to node 226.
    ASSERT_TRUE(StepUntil(2000, [&] { return mCar->route == 0 && mCar->trackNode >= 226 && mCar->trackNode < 238; }))
        << "node " << mCar->trackNode;
    EXPECT_EQ(s->line, TRACKAI_CRAWL_LINE);
    AIBSetMode(s, 6);
    ASSERT_TRUE(AIBSetPitSpeedLimit(s, 65.0f * kMph, 1.0f));
    // Across the outer edge onto the lane's node set, short of the 60 m
    // before the point 30 m short of "Pit Entry" (node 240), which a car
    // still on the lap crosses beyond lateral -1 or misses the entry.
    float highest = -2.0f;
    ASSERT_TRUE(StepUntil(500, [&] {
        const double d = (mCar->trackNode + mCar->trackFraction) * o.nodeSpacing;
        if (mCar->route == 0 && d > 240.0 * o.nodeSpacing - 900000.0) highest = std::fmax(highest, Lateral());
        return mCar->route == 1;
    })) << "node " << mCar->trackNode << " lateral " << Lateral();
    EXPECT_LT(highest, -1.0f);
    EXPECT_TRUE(mCar->trackNode >= 228 && mCar->trackNode < 231) << mCar->trackNode;
    ASSERT_TRUE(IntoBoxApproach(65.0f * kMph));

    // Along the lane and its curve into the box, to a stand: within the
    // lane's edges, at the limit from "Pit Lane Start" (node 238) on.
    float fastest = 0.0f;
    bool carried = false;
    ASSERT_TRUE(StepUntil(3000, [&] {
        const bool walled = mCar->route == 1 && mCar->trackNode >= 238;
        if (walled) fastest = std::fmax(fastest, mCar->speed);
        carried = carried || (mCar->carriedFlags & CAR_CARRIED);
        if (walled) {
            EXPECT_LT(std::fabs(Lateral()), 1.0f) << "in the lane, node " << mCar->trackNode;
        }
        EXPECT_EQ(mCar->route, 1) << "node " << mCar->trackNode;
        return AIBPitTargetReached(s) != 0;
    })) << "node " << mCar->trackNode << " route " << mCar->route << " " << DistanceTo(box) << " from the box";
    EXPECT_TRUE(carried) << "the curve into the box";
    EXPECT_LT(fastest, 66.0f * kMph);
    EXPECT_LT(mCar->speed, 1.0f * kMph);
    EXPECT_LT(DistanceTo(box), 10000.0f);

    // Parked (hold byte 7): the service's placement in the box ends the
    // carry, as the car's placement does, and the stand-in's engine is cut
    // while the car is held.
    AIBSetMode(s, 9);
    ASSERT_NE(AICarHoldOf(mCar), nullptr);
    EXPECT_EQ(AICarHoldOf(mCar)->holdByte, 7u);
    mCar->carriedFlags = 0;
    mKin[0]->power = 0.0f;
    const QKVector parked = mCar->body->current->position;
    ASSERT_FALSE(StepUntil(100, [&] { return DistanceTo(parked) > 1000.0f; }));
    EXPECT_LT(DistanceTo(box), 10000.0f);
    mKin[0]->power = 1.0f;

    // Out along the pit line, back onto the lap past the lane's end, and on
    // round the lap at racing speed.
    AIBSetMode(s, 8);
    ASSERT_TRUE(AIBSetPitSpeedLimit(s, 65.0f * kMph, 1.0f));
    EXPECT_EQ(s->line, TRACKAI_PIT_LINE);
    ASSERT_TRUE(StepUntil(3000, [&] { return mCar->route == 0 && mCar->trackNode > 18 && mCar->trackNode < 60; }))
        << "node " << mCar->trackNode << " route " << mCar->route << " speed " << mCar->speed / kMph;
    AIBClearPitSpeedLimit(s);
    AIBSetMode(s, 0);
    AIBSetLineOverDistance(s, TRACKAI_LOW_LINE, 300000.0f);
    ASSERT_TRUE(StepUntil(1500, [&] { return mCar->trackNode >= 100 && mCar->trackNode < 110; }));
    EXPECT_LT(std::fabs(Lateral()), 1.0f);
    EXPECT_GT(mCar->speed, 120.0f * kMph);
}

}  // namespace
