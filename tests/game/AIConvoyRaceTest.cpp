// The 20-car race with a caution, and that it gives the same field tick by
// tick when run twice in one process and once in another.
#include "tests/game/AIConvoyRaceTest.h"

#include "tests/engine/SceneInOtherProcess.h"
#include "tests/game/SingleFileCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kRaceOut = "AICONVOY_RACE_OUT";

class AIConvoyRace : public AIConvoyRaceFixture {
protected:
    static std::vector<uint32_t> Words(const ConvoyRaceLog &log)
    {
        std::vector<uint32_t> w{log.hash,          log.steps,          log.finished,
                                uint32_t(log.cautionAt), uint32_t(log.formedAt), uint32_t(log.raceFormedAt),
                                uint32_t(log.parkedAt),  uint32_t(log.rollingAt), uint32_t(log.greenAt),
                                uint32_t(log.arrivedAt), uint32_t(log.goneAt),
                                log.passes,        log.draftTicks,     log.yellows,
                                log.greens};
        for (int32_t p : log.order) w.push_back(uint32_t(p));
        for (int32_t c : log.classified) w.push_back(uint32_t(c));
        return w;
    }
};

TEST_F(AIConvoyRace, TwentyCarsFormUpBehindThePaceCarUnderCautionAndFinish)
{
    const ConvoyRaceLog log = RunRace();
    std::printf("convoy race: %u finished in %u steps; caution at %d, formed at %d (race control %d), pace car "
                "parked at %d, rolling %d, green at %d; %u passes, %u drafting car-steps; widest %.3f (%.3f on the "
                "ramps); worst gap %.2f of its limit\n",
                log.finished, log.steps, log.cautionAt, log.formedAt, log.raceFormedAt, log.parkedAt, log.rollingAt,
                log.greenAt, log.passes, log.draftTicks, double(log.widest), double(log.rampsLowest),
                double(log.worstGapInPlace));
    std::printf("%u queued and %u pitting when formed, the head at %.2f of its gap; fastest in the lane %.1f mph, "
                "along the boxes %.1f\n",
                log.queuedWhenFormed, log.pittingWhenFormed, double(log.headGap), double(log.laneFastest),
                double(log.boxesFastest));
    std::printf("pace car: parked %d, at its spot %d, reset %d, %.0f from the spot\n", log.parkedAt, log.arrivedAt,
                log.goneAt, double(log.spotMiss));
    ASSERT_GE(log.cautionAt, 0);
    ASSERT_GT(log.formedAt, log.cautionAt) << "the field never formed up single file";
    ExpectSingleFileBehindThePaceCar(log, 20u);
    // Race control sees the field in place, the pace car parks up, 8 s on
    // the rolling start, then green from the line.
    ASSERT_GT(log.raceFormedAt, log.cautionAt);
    ASSERT_GT(log.parkedAt, log.raceFormedAt);
    ASSERT_GT(log.rollingAt, log.parkedAt);
    // Its park-up is done only at its spot: it drives there first (on past
    // the park-up stretch, off the low edge), asks for its reset on the next
    // update, 0.1 m at most from the spot.
    ASSERT_GT(log.arrivedAt, log.parkedAt + 10);
    EXPECT_GE(log.goneAt, log.arrivedAt);
    EXPECT_LE(log.goneAt, log.arrivedAt + 1);
    EXPECT_GE(log.spotMiss, 0.0f);
    EXPECT_LT(log.spotMiss, 1000.0f);
    EXPECT_GE(log.rollingAt - log.parkedAt, 200) << "the 8 s restart countdown of 40 ms updates";
    ASSERT_GT(log.greenAt, log.rollingAt);
    EXPECT_EQ(log.yellows, 1u);
    EXPECT_GE(log.greens, 1u);
    EXPECT_EQ(log.finished, 20u);
    EXPECT_EQ(log.lapsAgree, 1u) << "the gates count the laps the cars ran";
    EXPECT_LT(log.widest, 1.0f) << "on the road";
    EXPECT_GT(log.rampsLowest, -1.1f) << "on the road, or on the pit lane's ramps";
    EXPECT_GT(log.passes, 0u) << "overtaking";
    EXPECT_GT(log.draftTicks, 0u) << "drafting";
    // Tanks of 5.5 to 6 laps for 10: every car stops once, in its box,
    // inside the window it had when it asked, and is refuelled there: none
    // runs dry.
    for (int32_t c = 0; c < mCars; c++) {
        EXPECT_GT(Slot(c)->fuel, 0) << "car " << c << " ran dry";
        ASSERT_EQ(mStopCount[c], 1u) << "car " << c << ", last at " << mStops[c] << " in " << mWindows[c][0] << ".." << mWindows[c][1];
        EXPECT_GE(mStops[c], mWindows[c][0]) << c;
        EXPECT_LE(mStops[c], mWindows[c][1]) << c;
    }
    EXPECT_LT(mBoxMiss, 10000.0f) << "each car serviced within 1 m of its own box";
    // Along the boxes at the lane's 65 mph limit.
    EXPECT_GT(log.boxesFastest, 30.0f);
    EXPECT_LT(log.boxesFastest, 66.0f);

    ExpectClassifiedInFlagOrder(log);
    const std::vector<uint32_t> first = Words(log);
    TearDown();
    SetUp();
    EXPECT_EQ(Words(RunRace()), first) << "the same race again in this process";
    EXPECT_EQ(SceneInOtherProcess(kRaceOut, "AIConvoyRace.TheRaceForAnotherProcess", first.size()), first);
}

// Run by the test above in a second process; writes its log.
TEST_F(AIConvoyRace, TheRaceForAnotherProcess)
{
    const char *path = std::getenv(kRaceOut);
    if (!path) GTEST_SKIP() << "run by TwentyCarsFormUpBehindThePaceCarUnderCautionAndFinish";
    WriteSceneFor(path, Words(RunRace()));
}

}  // namespace
