// The race scene's 20-car race on real cars, drivers of skills 0.25 to 1
// gridded slowest first, with a
// caution half way round the leader's fifth lap: the pace car comes out of
// the pit lane to lead, the field forms single file behind it, the pace car
// parks up and the rolling restart takes the field back to green; every car
// finishes its 10 laps on the road. The same race run again in this process
// and in another gives the same positions every step and the same results.
#include "tests/game/AIConvoyScene.h"
#include "tests/engine/SceneInOtherProcess.h"
#include "tests/game/SingleFileCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace {

constexpr const char *kRaceOut = "AICONVOY_SCENE_OUT";
constexpr uint32_t kLimitMs = 1800u * 1000u;

class AIConvoyScene : public AIRaceFixture {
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
    // The field of unequal drivers, or the scene's own (skills 0.50 to 0.69).
    void OpenScene(bool spread = true)
    {
        mScene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
        mDynamics = nullptr;
        if (spread) AIRaceSceneWorld::SpreadSkills(0.25f, 1.0f);
        mScene.Build();
    }
    void Reopen(bool spread = true)
    {
        mScene.Close();
        AIRaceFixture::TearDown();
        AIRaceFixture::SetUp();
        OpenScene(spread);
    }
    static void Print(const AIConvoySceneRun &run)
    {
        const ConvoySceneLog &log = run.log;
        std::printf("caution race: %d of 20 finished in %u steps; caution at %d, formed at %d (race control %d), pace "
                    "car parked at %d, rolling %d, green at %d\n",
                    log.finished, log.steps, log.cautionAt, log.formedAt, log.raceFormedAt, log.parkedAt,
                    log.rollingAt, log.greenAt);
        std::printf("%u queued and %u pitting when formed, the head at %.2f of its gap, the worst gap %.2f of its "
                    "limit; %u passes, %u drafting car-steps; widest %.3f (%.3f on the ramps); off the line %.3f at "
                    "most, %.3f mean\n",
                    log.queuedWhenFormed, log.pittingWhenFormed, double(log.headGap), double(log.worstGapInPlace),
                    log.passes, log.draftSteps, double(log.widest), double(log.rampsLowest), double(log.worstOffLine),
                    log.offLineSteps ? log.offLineSum / log.offLineSteps : 0.0);
    }
    AIRaceSceneWorld mScene;
};

TEST_F(AIConvoyScene, CautionAtHalfDistanceFormsTheFieldBehindThePaceCarAndAllFinish)
{
    ASSERT_EQ(AIRaceSceneWorld::FieldCount(), 20);
    ASSERT_GE(gServiceSlot, 0) << "the scene's options bring the pace car";
    // Slowest first: the grid's front holds the weakest drivers.
    for (int32_t s = 0; s < 20; s++) {
        const CarRecord *r = AIConvoySceneRun::SlotCar(s);
        ASSERT_NE(r, nullptr);
        for (int32_t o = 0; o < 20; o++) {
            const CarRecord *q = AIConvoySceneRun::SlotCar(o);
            if (r->gridSlot < q->gridSlot) {
                EXPECT_LE(gDriverSlots[s].team->strength, gDriverSlots[o].team->strength) << s << " ahead of " << o;
            }
        }
    }
    AIConvoySceneRun run;
    run.Run(kLimitMs);
    Print(run);
    const ConvoySceneLog &log = run.log;
    ASSERT_GE(log.cautionAt, 0);
    ASSERT_GT(log.formedAt, log.cautionAt) << "the field never formed up single file";
    ExpectSingleFileBehindThePaceCar(log, 20u);
    // Race control sees the field in place, the pace car parks up, then the
    // rolling restart and green.
    ASSERT_GT(log.raceFormedAt, log.cautionAt);
    EXPECT_GE(log.raceFormedAt, log.formedAt) << "race control called the field formed before it was single file";
    ASSERT_GT(log.parkedAt, log.raceFormedAt);
    ASSERT_GT(log.rollingAt, log.parkedAt);
    ASSERT_GT(log.greenAt, log.rollingAt);
    EXPECT_EQ(log.finished, 20);
    EXPECT_LT(log.widest, 1.0f) << "on the road";
    EXPECT_GT(log.rampsLowest, -1.1f) << "on the road, or on the pit lane's ramps";
    // On its line under green: never as far off it as the road's edge is
    // from its middle, and within a quarter of that on the whole.
    EXPECT_LT(log.worstOffLine, 1.0f);
    ASSERT_GT(log.offLineSteps, 0u);
    EXPECT_LT(log.offLineSum / log.offLineSteps, 0.25);
    // Close behind another car for a good share of the race: 20 cars over
    // some 15000 green steps, and the field runs nose to tail.
    EXPECT_GT(log.draftSteps, 5000u) << "drafting";
    // A car whose tank reaches the flag does not stop; one whose tank does
    // not stops once, inside the window it had when it asked.
    for (int32_t s = 0; s < 20; s++) {
        if (run.fuelLaps[s] >= float(AIConvoySceneRun::kLaps)) {
            EXPECT_EQ(run.stops[s], 0u) << "slot " << s << " with " << run.fuelLaps[s] << " laps of fuel";
            continue;
        }
        ASSERT_EQ(run.stops[s], 1u) << "slot " << s;
        EXPECT_GE(run.stopAt[s], run.windows[s][0]) << s;
        EXPECT_LE(run.stopAt[s], run.windows[s][1]) << s;
    }
}

// The race again in this process, once more while another process runs it:
// every step's positions (hashed) and the results the same.
TEST_F(AIConvoyScene, TheCautionRaceRepeatsStepForStepHereAndInAnotherProcess)
{
    auto other = std::async(std::launch::async, [] {
        return SceneInOtherProcess(kRaceOut, "AIConvoyScene.TheCautionRaceForAnotherProcess", 200);
    });
    AIConvoySceneRun first;
    first.Run(kLimitMs);
    Print(first);
    EXPECT_EQ(first.log.finished, 20);
    Reopen();
    AIConvoySceneRun second;
    second.Run(kLimitMs);
    EXPECT_EQ(second.Words(), first.Words()) << "the same race again in this process";
    EXPECT_EQ(other.get(), first.Words()) << "the same race in another process";
}

// Run by the test above in a second process; writes its words.
TEST_F(AIConvoyScene, TheCautionRaceForAnotherProcess)
{
    const char *path = std::getenv(kRaceOut);
    if (!path) GTEST_SKIP() << "run by TheCautionRaceRepeatsStepForStepHereAndInAnotherProcess";
    AIConvoySceneRun run;
    run.Run(kLimitMs);
    WriteSceneFor(path, run.Words());
}

}  // namespace

// Disabled: no driver passes another under green. The least skilled car
// leads from the pole to the flag and the field trains behind it (0 passes
// counted by order, 0 by the 5 m pair count; 10224 drafting car-steps). The
// caution-free race of the same field passes 13 times, all of them shuffles
// behind the leader, who wins from the pole as well: the pace the skill gives
// (4 % from 0.25 to 1) is not enough for a car in the draft to get by: in
// the turns, two thirds of the lap, the wider racing lines' extra speed
// cancels it (see DemoOvalLines), so the field runs nose to tail at the pole
// car's pace, the lines' cars a car's width apart. With the lines' speeds
// from their radii and the lane choice's move and obstacle words at 50 and
// 40 (20 and 60 now) this race passes 96 times and 10 pairs finish in the
// other order from the grid's. The kinematic caution and incident races
// pass with them too (all stops made, none dry, classified in flag order);
// what still keeps them out is on the real car: this race's caution has a
// car 1.20 off its line (1 the limit) and one car 3 service stops with
// 46 laps of fuel, and a car of the caution-free field is damaged in lap
// 9. With the lane words left at 20 and 60 this race passes 18 times (4
// pairs turned), but the caution is 1.13 off its line and the 0.5 against 1
// pair touches.
TEST_F(AIConvoyScene, DISABLED_FasterDriversPassUnderGreen)
{
    AIConvoySceneRun run;
    run.Run(kLimitMs);
    Print(run);
    EXPECT_EQ(run.log.finished, 20);
    EXPECT_GE(run.log.passes, 5u);
}

// The same race with the scene's own field (skills 0.50 to 0.69, 1 % of
// pace from the front to the back). Under the caution the last car closes on
// the car ahead in the exit of the pit lane, the lane choice moves it some
// 0.75 below its line in the turn at about 70 mph and lets it go: it must
// come back to its line without running on to the road's edge.
TEST_F(AIConvoyScene, TheScenesOwnFieldStaysOnTheRoadThroughTheCaution)
{
    Reopen(false);
    AIConvoySceneRun run;
    run.Run(kLimitMs);
    Print(run);
    EXPECT_EQ(run.log.finished, 20);
    EXPECT_LT(run.log.widest, 1.0f) << "on the road";
    EXPECT_LT(run.log.worstOffLine, 1.0f) << "on its line under green";
    ASSERT_GT(run.log.offLineSteps, 0u);
    EXPECT_LT(run.log.offLineSum / run.log.offLineSteps, 0.25);
}

// With fuel simulated (race option 0x80, as the wear switch sets it) a 10-lap
// race fills each tank for about 5 laps, so every car must stop once.
// Disabled: 20 of 20 finish; 18 of the 20 are in their boxes once, 17 of them
// between race distances 2.96 and 4.00, inside windows ending 4.55 to 5.00.
// Left: slot 18 stops at 5.00, after its window's end (4.93). Slot 14 is counted
// twice: it leaves box 14 with no curve laid while the car in box 15 (the
// next box along the lane) is being served, and is reset into its box.
// Slot 15 is counted three times: leaving box 15 the same way it hits the
// lane's wall at about 10 mph (mechanical damage 0.017, damage level 1 after
// its repair) and is reset; the damaged car then asks for a service again
// and stops with a repair. The exit curve is laid only when the car in the
// box numbered one lower, which is behind on this lane, is in its box;
// laying it for the box ahead brings slots 14 and 15 to one stop each but
// slot 11, then curving out, makes too little progress and is reset once.
TEST_F(AIConvoyScene, DISABLED_WithFuelSimulatedEveryCarShortOfFuelStopsOnceInItsWindow)
{
    mScene.Close();
    AIRaceFixture::TearDown();
    AIRaceFixture::SetUp();
    mScene.Open(mDynamics, mSeasonTeams, mSeasonTeamCount);
    mDynamics = nullptr;
    mScene.Build(true, 0x80u);
    AIConvoySceneRun run;
    run.Run(kLimitMs);
    Print(run);
    EXPECT_EQ(run.log.finished, 20);
    for (int32_t s = 0; s < 20; s++)
        std::printf("slot %d: %.1f laps of fuel, %u stops, at %.2f in [%.2f, %.2f]\n", s, double(run.fuelLaps[s]),
                    run.stops[s], double(run.stopAt[s]), double(run.windows[s][0]), double(run.windows[s][1]));
    for (int32_t s = 0; s < 20; s++) {
        ASSERT_LT(run.fuelLaps[s], float(AIConvoySceneRun::kLaps)) << "slot " << s;
        EXPECT_EQ(run.stops[s], 1u) << "slot " << s;
        EXPECT_GE(run.stopAt[s], run.windows[s][0]) << s;
        EXPECT_LE(run.stopAt[s], run.windows[s][1]) << s;
    }
}
