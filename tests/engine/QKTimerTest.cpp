#include "engine/QKTimer.h"
#include "platform/crt/crt_rand.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One step of a clock scenario: let real time pass, optionally change the
// clock, update it and check its time.
struct ClockStep {
    uint32_t realMs;
    int pauseDelta;  // added to the pause count before the update
    uint32_t expectTime;
};

struct ClockCase {
    const char *name;
    float rate;
    uint32_t fixedStep;  // 0: real-time mode
    std::vector<ClockStep> steps;
};

class QKTimerCases : public testing::TestWithParam<ClockCase> {};

TEST_P(QKTimerCases, Advance)
{
    const ClockCase &c = GetParam();
    FakeClock clock(50000);
    QKTimer t;
    QKTimerStart(&t);
    t.rate = c.rate;
    if (c.fixedStep) QKTimerSetFixedStep(&t, c.fixedStep);
    for (size_t i = 0; i < c.steps.size(); i++) {
        const ClockStep &s = c.steps[i];
        clock.Advance(s.realMs);
        t.paused += s.pauseDelta;
        QKTimerUpdate(&t);
        EXPECT_EQ(t.time, s.expectTime) << c.name << " step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, QKTimerCases,
    testing::Values(
        ClockCase{"rate1", 1.0f, 0, {{16, 0, 16}, {16, 0, 32}}},
        ClockCase{"rateHalf", 0.5f, 0, {{16, 0, 8}, {16, 0, 16}}},
        // The fraction lost to truncation is dropped, not carried.
        ClockCase{"rateHalfOdd", 0.5f, 0, {{15, 0, 7}, {15, 0, 14}}},
        ClockCase{"stall6000", 1.0f, 0, {{100, 0, 100}, {6000, 0, 100}, {30, 0, 130}}},
        ClockCase{"gapExactly5000", 1.0f, 0, {{5000, 0, 5000}}},
        ClockCase{"pause10s", 1.0f, 0,
                  {{40, 0, 40}, {5000, 1, 40}, {5000, 0, 40}, {20, -1, 60}}},
        ClockCase{"fixedStep", 1.0f, 40, {{0, 0, 40}, {1000, 0, 80}, {9000, 0, 120}}}),
    [](const testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

TEST(QKTimer, ConvertBetweenClocks)
{
    FakeClock clock;
    QKTimer a, b;
    QKTimerStart(&a);
    QKTimerStart(&b);
    a.time = 1000;
    a.rate = 1.0f;
    b.time = 300;
    b.rate = 0.5f;
    EXPECT_EQ(QKTimerConvertTime(900, &a, &b), 250u);
    EXPECT_EQ(QKTimerConvertTime(900, &a, &a), 900u);
    // A time ahead of the source clock maps ahead of the target; the half is
    // added before truncation toward zero, so -49.5 becomes -49.
    EXPECT_EQ(QKTimerConvertTime(1100, &a, &b), 349u);
    b.paused = 1;
    EXPECT_EQ(QKTimerConvertTime(900, &a, &b), 300u);
}

TEST(QKTimer, ResyncAndSetTimeDropPendingRealTime)
{
    FakeClock clock;
    QKTimer t;
    QKTimerStart(&t);
    clock.Advance(300);
    QKTimerResync(&t);
    clock.Advance(10);
    QKTimerUpdate(&t);
    EXPECT_EQ(t.time, 10u);
    QKTimerSetTime(&t, 5000);
    clock.Advance(20);
    QKTimerUpdate(&t);
    EXPECT_EQ(t.time, 5020u);
}

TEST(QKTimer, InitSeedsTheGeneratorFromTheClock)
{
    FakeClock clock(0x12345);
    QKTimerInit();
    uint32_t t = 0x12345;
    EXPECT_EQ(CrtGetSeed(), ((t << 16) ^ t) + 931274681u);
    CrtSrand(1);
    EXPECT_EQ(CrtRand(), 41);  // first value of the classic generator
    EXPECT_EQ(CrtRand(), 18467);
}

}  // namespace
