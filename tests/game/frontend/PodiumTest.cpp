// The podium: the kind a finish gives, the figures' nodes and which driver
// stands, the bottle by kind, the figures' animation plans (loops and holds)
// and rates; a scene without its sets skips every figure.
#include "game/frontend/Podium.h"

#include "game/frontend/FrontEndStubs.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Podium, AFinishChoosesItsKind)
{
    struct Case {
        int32_t position;
        uint32_t special, r, kind;
    };
    const Case cases[] = {{0, 0, 0, 1}, {0, 0, 5, 3}, {0, 1, 5, 0}, {2, 0, 0, 4}, {2, 1, 7, 7}, {-1, 0, 2, 6}};
    for (const Case &c : cases) EXPECT_EQ(PodiumChooseKind(c.position, c.special, c.r), c.kind) << c.position << c.r;
}

TEST(Podium, LoserDriversStandAtTheirSuffixedNodes)
{
    struct Case {
        uint32_t figure, kind;
        const char *node;
    };
    const Case cases[] = {{0, 5, "pitbabea"},      {1, 0, "pitbabeb"},       {2, 6, "dignitary"},
                          {3, 1, "maledriver"},    {3, 4, "maledriver51"},   {4, 5, "femaledriver52"},
                          {3, 6, "maledriver53"},  {4, 7, "femaledriver53"}, {4, 3, "femaledriver"}};
    for (const Case &c : cases) {
        char node[24];
        PodiumFigureNode(c.figure, c.kind, node);
        EXPECT_EQ(std::string(node), c.node) << c.figure << " " << c.kind;
    }
    EXPECT_EQ(PodiumFigureShown(3, 0), 1u);
    EXPECT_EQ(PodiumFigureShown(4, 0), 0u);
    EXPECT_EQ(PodiumFigureShown(3, 1), 0u);
    EXPECT_EQ(PodiumFigureShown(4, 1), 1u);
    EXPECT_EQ(PodiumFigureShown(0, 1), 1u);
}

TEST(Podium, OnlyWinsHandTheDriverABottle)
{
    const uint32_t expected[8] = {2, 1, 1, 0, 0, 0, 0, 0};
    for (uint32_t kind = 0; kind < 8; kind++) EXPECT_EQ(PodiumBottle(kind), expected[kind]) << kind;
}

TEST(Podium, DriversLoopInKindsThreeAndFiveAndHoldInFourSixAndSeven)
{
    struct Case {
        uint32_t kind;
        bool holds;
        uint32_t animation;
    };
    const Case cases[] = {{3, false, 3}, {5, false, 5}, {0, false, 0}, {4, true, 4}, {6, true, 6}, {7, true, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        PodiumStep steps[2];
        ASSERT_EQ(PodiumFigurePlan(3, c.kind, 0, steps), 1u);
        EXPECT_EQ(steps[0].animation, c.animation);
        // One pass holds the pose at its end; 255 loops.
        EXPECT_EQ(steps[0].passes, c.holds ? 1u : 255u);
    }
    // A win plays its opening once, then its loop.
    PodiumStep steps[2];
    ASSERT_EQ(PodiumFigurePlan(4, 1, 0, steps), 2u);
    EXPECT_EQ(steps[0].animation, 1u);
    EXPECT_EQ(steps[1].animation, 9u);
    EXPECT_EQ(steps[1].passes, 255u);
    ASSERT_EQ(PodiumFigurePlan(3, 2, 0, steps), 2u);
    EXPECT_EQ(steps[0].animation, 2u);
    EXPECT_EQ(steps[1].animation, 8u);
    // Girls pick one of four, the dignitary one of two then his loop.
    ASSERT_EQ(PodiumFigurePlan(0, 1, 7, steps), 1u);
    EXPECT_EQ(steps[0].animation, 3u);
    ASSERT_EQ(PodiumFigurePlan(2, 1, 7, steps), 2u);
    EXPECT_EQ(steps[0].animation, 1u);
    EXPECT_EQ(steps[1].animation, 2u);
}

class PodiumClass : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
    }
};

TEST_F(PodiumClass, RatesAreOneOverFortyTimesTheDuration)
{
    gPodiumClass.classInit();
    EXPECT_FLOAT_EQ(PodiumRate(0, 0), 1.0f / 400.0f);
    EXPECT_FLOAT_EQ(PodiumRate(1, 1), 1.0f / (40.0f * 6.666f));
    EXPECT_FLOAT_EQ(PodiumRate(2, 2), 1.0f / (40.0f * 5.666f));
    EXPECT_FLOAT_EQ(PodiumRate(3, 9), 1.0f / (40.0f * 3.333f));
    EXPECT_EQ(PodiumRate(0, 4), 0.0f) << "no animation, no rate";
    gPodiumClass.classShutdown();
}

}  // namespace
