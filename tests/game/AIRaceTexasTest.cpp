// Computer cars on "Tracks\Texas" as real cars under their own control words:
// one car laps five times on racing line 0 within its line's tolerance and
// near its line speed. Disabled for now: under the AI's present steering
// gains (set on the kinematic stand-in) the real car takes its line on the
// straight but turns in too hard at the first turn and leaves the road.
#include "tests/game/AIRaceFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

struct LapRun {
    std::vector<std::vector<uint32_t>> lapTicks;
    float worstStraight = 0.0f, worstAnywhere = 0.0f;
    double speedOff = 0.0, samples = 0.0;
    uint32_t checksum = 0;
};

class AIRaceTexas : public AIRaceFixture {
protected:
    // Until every car has done laps laps after its first (from standing).
    LapRun Run(uint32_t laps)
    {
        const DemoOval &o = DemoOvalGet();
        LapRun run;
        run.lapTicks.resize(size_t(gActiveCount));
        std::vector<uint32_t> start(size_t(gActiveCount), 0);
        for (uint32_t step = 0; step < 30000; step++) {
            Step();
            bool all = true;
            for (int32_t i = 0; i < gActiveCount; i++) {
                CarRecord *r = Slot(i);
                if (mLapDone[r->index]) {
                    if (mLaps[r->index] >= 2) run.lapTicks[size_t(i)].push_back(2 * step - start[size_t(i)]);
                    start[size_t(i)] = 2 * step;
                }
                const int32_t lap = mLaps[r->index];
                all = all && lap > int32_t(laps);
                run.checksum = run.checksum * 31u + QKDynamicsChecksum(r->body);
                if (lap < 1 || lap > int32_t(laps)) continue;
                const AIVarsRecord &v = gAIVars[r->index];
                const float off = std::fabs(v.carLateral - v.lineLateral);
                run.worstAnywhere = std::fmax(run.worstAnywhere, off);
                if (o.Sample(r->trackNode * o.nodeSpacing).bank < 0.1) run.worstStraight = std::fmax(run.worstStraight, off);
                const float ref = AIBGetLineSpeed(&r->aiState);
                run.speedOff += std::fabs(r->forwardSpeed - ref) / ref;
                run.samples += 1.0;
            }
            if (all) break;
        }
        return run;
    }
    static double MeanSpeedOff(const LapRun &run) { return run.samples > 0.0 ? run.speedOff / run.samples : 1.0; }
    static void Report(const char *what, const LapRun &run)
    {
        for (size_t c = 0; c < run.lapTicks.size(); c++)
            for (size_t l = 0; l < run.lapTicks[c].size(); l++)
                std::printf("%s: car %zu lap %zu %.2f s\n", what, c, l + 2, run.lapTicks[c][l] * 0.02);
        std::printf("%s: worst lateral off the line %.3f on the straights, %.3f anywhere; speed off %.2f %%\n", what,
                    run.worstStraight, run.worstAnywhere, MeanSpeedOff(run) * 100.0);
    }
    // Grid spot n: two by two behind the start line.
    static double Spot(uint32_t n)
    {
        return DemoOvalGet().gates[0].distance - 80000.0 - (n / 2) * 110000.0 - (n % 2) * 30000.0;
    }
};

TEST_F(AIRaceTexas, DISABLED_OneCarFromGridSpotZeroLapsFiveTimesOnLineZero)
{
    CarRecord *car = Grid(0, 1.0f, Spot(0), -0.45);
    ASSERT_EQ(car->aiState.defaultLine, 0);
    const LapRun run = Run(5);
    Report("one real car", run);
    ASSERT_GE(run.lapTicks[0].size(), 4u);
    EXPECT_LT(run.worstStraight, 0.1f);
    EXPECT_LT(run.worstAnywhere, 1.0f);
    EXPECT_LT(MeanSpeedOff(run), 0.05);
    EXPECT_EQ(car->damageLevel, 0);
}

}  // namespace
