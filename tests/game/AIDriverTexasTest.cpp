// AI cars lapping the demo oval under their own control words, driven by the
// kinematic stand-in of the car tick: they hold their lines and their line
// speeds, lap after lap, and a rerun repeats bit for bit.
#include "tests/game/AIFieldFixture.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Lap times are kept per car, while the worst offsets and the speed error are pooled over all
// cars, so one straying car shows in the shared worst value.
struct LapRun {
    std::vector<std::vector<uint32_t>> lapTicks;  // per car, each lap's ticks
    float worstStraight = 0.0f, worstAnywhere = 0.0f;
    double speedOff = 0.0, samples = 0.0;  // |speed - line speed| / line speed, summed
    // Four words per car, in active order.
    std::vector<uint32_t> finalBits;
};

class AIDriverTexas : public AIFieldFixture {
protected:
    // Runs until every car has done laps laps; the first lap (from the grid)
    // is not measured.
    LapRun Run(uint32_t laps)
    {
        const DemoOval &o = DemoOvalGet();
        LapRun run;
        run.lapTicks.resize(gActiveCount);
        std::vector<float> last(gActiveCount);
        std::vector<uint32_t> lapStart(gActiveCount, 0), done(gActiveCount, 0);
        // Seeded with the starting fraction, so the first step compares against a real position
        // and not zero.
        for (int32_t i = 0; i < gActiveCount; i++) last[i] = Car(i)->lapFraction;
        // 20000 steps of 40 ms cap the run at 800 s; a car that never gets round leaves a short
        // lap list for the tests to catch.
        for (uint32_t step = 0; step < 20000; step++) {
            Step();
            bool all = true;
            for (int32_t i = 0; i < gActiveCount; i++) {
                CarRecord *r = Car(i);
                const AIVarsRecord &v = gAIVars[r->index];
                // A lap ends when the fraction wraps from above 0.9 to below 0.1 within one step.
                if (last[i] > 0.9f && r->lapFraction < 0.1f) {
                    // The first crossing only starts the clock. A step is two 20 ms ticks, so
                    // crossings at steps 100 and 850 record 1500 ticks, or 30 s.
                    if (done[i] > 0 || lapStart[i] > 0) run.lapTicks[i].push_back(2 * step - lapStart[i]);
                    lapStart[i] = 2 * step;
                    done[i]++;
                }
                last[i] = r->lapFraction;
                // N timed laps need N + 1 crossings: for laps = 5 a car is done at its sixth.
                // Faster cars keep driving and recording until the slowest is done.
                all = all && done[i] > laps;
                if (done[i] < 2 || done[i] > laps) continue;  // measured from the second lap
                const float off = std::fabs(v.carLateral - v.lineLateral);
                // Straights are told by their low banking, sampled at the car's node.
                const bool straight = o.Sample(r->trackNode * o.nodeSpacing).bank < 0.1;
                run.worstAnywhere = std::fmax(run.worstAnywhere, off);
                if (straight) run.worstStraight = std::fmax(run.worstStraight, off);
                const float ref = AIBGetLineSpeed(&r->aiState);
                run.speedOff += std::fabs(r->forwardSpeed - ref) / ref;
                run.samples += 1.0;
            }
            if (all) break;
        }
        for (int32_t i = 0; i < gActiveCount; i++) {
            const CarRecord *r = Car(i);
            // Raw bits make the rerun comparison exact. The heading sums the yaw of each driven
            // tick, so a tiny early difference tends to survive to the end.
            for (float f : {r->lapFraction, r->forwardSpeed, r->steer, mKin[r->index]->heading}) {
                uint32_t u;
                std::memcpy(&u, &f, 4);
                run.finalBits.push_back(u);
            }
        }
        return run;
    }
    // Without samples the error counts as 100 %, so a run that measured nothing fails the 3 %
    // limit.
    static double MeanSpeedOff(const LapRun &run) { return run.samples > 0.0 ? run.speedOff / run.samples : 1.0; }
    // Here i indexes the active list, not the driver slots.
    CarRecord *Car(int32_t i) { return CarGetRecord(gDriverSlots[gActiveSlots[i]].carObject); }
    static void Report(const char *what, const LapRun &run)
    {
        for (size_t c = 0; c < run.lapTicks.size(); c++)
            for (size_t l = 0; l < run.lapTicks[c].size(); l++)
                std::printf("%s: car %zu lap %zu %.2f s\n", what, c, l + 1, run.lapTicks[c][l] * 0.02);
        std::printf("%s: worst lateral off the line %.3f on the straights, %.3f anywhere; speed off the line's %.2f %%\n",
                    what, run.worstStraight, run.worstAnywhere, MeanSpeedOff(run) * 100.0);
    }
};

TEST_F(AIDriverTexas, OneCarFromGridSpotZeroLapsFiveTimesOnLineZero)
{
    const TrackDataGridSpot spot = TrackDataGridSpots(DemoOvalGet())[0];
    Place(0, 0, spot.distance, spot.lateral);
    const LapRun run = Run(5);
    Report("one car", run);
    ASSERT_GE(run.lapTicks[0].size(), 5u);
    EXPECT_LT(run.worstStraight, 0.1f);
    EXPECT_LT(run.worstAnywhere, 1.0f);
    EXPECT_LT(MeanSpeedOff(run), 0.03);
}

TEST_F(AIDriverTexas, FourCarsOnLinesZeroToThreeStartedApartHoldTheirLines)
{
    const double lap = DemoOvalGet().lapLength;
    const double lateral[4] = {-0.2, -0.35, -0.5, -0.65};
    // Each car starts a quarter lap after the previous one, already rolling at about 90 mph.
    for (int32_t c = 0; c < 4; c++) Place(c, uint8_t(c), lap * 0.25 * c + 100000.0, lateral[c], 8000.0f);
    const LapRun run = Run(5);
    Report("four cars", run);
    for (int32_t c = 0; c < 4; c++) EXPECT_GE(run.lapTicks[c].size(), 5u) << c;
    EXPECT_LT(run.worstStraight, 0.1f);
    EXPECT_LT(run.worstAnywhere, 1.0f);
    EXPECT_LT(MeanSpeedOff(run), 0.03);
}

TEST_F(AIDriverTexas, ARerunRepeatsBitForBit)
{
    const TrackDataGridSpot spot = TrackDataGridSpots(DemoOvalGet())[0];
    Place(0, 0, spot.distance, spot.lateral);
    const LapRun first = Run(2);
    // Rebuilds the fixture by hand so the second run inherits no car or AI state; the closing
    // SetUp also pairs with the framework's own TearDown.
    TearDown();
    SetUp();
    Place(0, 0, spot.distance, spot.lateral);
    const LapRun second = Run(2);
    EXPECT_EQ(first.lapTicks, second.lapTicks);
    EXPECT_EQ(first.finalBits, second.finalBits);
}

}  // namespace
