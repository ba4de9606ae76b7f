// A race without a player on "Tracks\Texas" as a sequence's race scene builds
// it: 20 opponents, the scene's race options and 10 laps, the season's
// uncounted event, the race objects made and race control started, then the
// game world run in 20 ms steps (cars, game control, the AI's update, race
// control and the rigid bodies at their own periods) until every computer
// car has finished its 10 laps; built and run twice, the same finishing
// order and times.
#include "tests/game/AIRaceFixture.h"
#include "tests/game/AIRaceScene.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class AIRaceScene : public AIRaceFixture {
protected:
    void SetUp() override
    {
        AIRaceFixture::SetUp();
        OpenScene();
    }
    void TearDown() override
    {
        mScene.Close();
        AIRaceFixture::TearDown();
    }
    void OpenScene()
    {
        mScene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
        mDynamics = nullptr;
        mScene.Build();
    }
    AIRaceSceneResult Race()
    {
        const AIRaceSceneResult r = mScene.RunToFinish(10, 1800u * 1000u);
        for (size_t i = 0; i < r.order.size(); i++)
            std::printf("place %zu: slot %d in %.2f s\n", i + 1, r.order[i], r.finishMs[i] / 1000.0);
        std::printf("%d of 20 finished after %.1f s\n", r.finished, r.elapsedMs / 1000.0);
        return r;
    }
    AIRaceSceneWorld mScene;
};

TEST_F(AIRaceScene, TwentyComputerCarsFinishTheirTenLapsTheSameWayTwice)
{
    ASSERT_EQ(AIRaceSceneWorld::FieldCount(), 20);
    EXPECT_EQ(gServiceSlot, 20) << "the scene's options bring the service car";
    const AIRaceSceneResult first = Race();
    EXPECT_EQ(first.finished, 20);

    mScene.Close();
    AIRaceFixture::TearDown();
    AIRaceFixture::SetUp();
    OpenScene();
    const AIRaceSceneResult second = Race();
    EXPECT_EQ(second.order, first.order);
    EXPECT_EQ(second.finishMs, first.finishMs);
}

}  // namespace
