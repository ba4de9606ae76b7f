/*
 * Checks evaluation between evenly spaced samples, the refusal of 0, 1 and 21 samples, and the
 * fixed pool of records. The fixture starts memory before the pool of 80 functions and stops them
 * in reverse. It also holds one record itself, which the pool test has to count.
 */
#include "engine/QKFunction.h"
#include "engine/QKMemory.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class QKFunctionTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(256, 0, 0);
        QKFunctionInit(80);
        f = QKFunctionCreate(5, 0.0f, 100.0f);
        for (int i = 0; i < 5; i++) f->samples[i] = 10.0f * float(i);
    }
    void TearDown() override
    {
        QKFunctionShutdown();
        QKMemoryShutdown();
    }
    QKFunction *f = nullptr;
};

TEST_F(QKFunctionTest, EvaluatesClampsAndHitsSamplePoints)
{
    // Five samples over 0 to 100 stand 25 apart, so 37.5 is 1.5 steps in and gives 15. NaN must
    // give the first sample.
    struct Case {
        float x, expect;
    } cases[] = {
        {37.5f, 15.0f}, {-3.0f, 0.0f}, {0.0f, 0.0f}, {100.0f, 40.0f}, {250.0f, 40.0f},
        {25.0f, 10.0f}, {50.0f, 20.0f}, {99.999f, 39.9996f}, {NAN, 0.0f},
    };
    for (const Case &c : cases) EXPECT_NEAR(QKFunctionEvaluate(f, c.x), c.expect, 1e-3f) << "x=" << c.x;
}

TEST_F(QKFunctionTest, TwentySamplesFitAndOtherCountsAreRefused)
{
    QKFunction *g = QKFunctionCreate(20, -1.0f, 1.0f);
    for (int i = 0; i < 20; i++) g->samples[i] = float(i);
    EXPECT_FLOAT_EQ(QKFunctionEvaluate(g, 1.0f), 19.0f);
    QKFunctionFree(g);
    for (uint32_t bad : {0u, 1u, 21u}) QK_EXPECT_FATAL(QKFunctionCreate(bad, 0.0f, 1.0f), "samples asked for");
}

TEST_F(QKFunctionTest, PoolOfEightyIsFatalWhenExhaustedAndReusesFreedRecords)
{
    QKFunction *last = nullptr;
    // The fixture's own function plus these 79 make 80.
    for (int i = 1; i < 80; i++) last = QKFunctionCreate(2, 0.0f, 1.0f);
    QK_EXPECT_FATAL(QKFunctionCreate(2, 0.0f, 1.0f), "Functions");
    QKFunctionFree(last);
    EXPECT_EQ(QKFunctionCreate(3, 0.0f, 1.0f), last);
}

}  // namespace
