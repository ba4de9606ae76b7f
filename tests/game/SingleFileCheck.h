// The field lined up behind the pace car under a caution, as both caution
// races log it: every car on the road queued (a car pitting under the
// caution leaves the queue until it rejoins), each within its gap limit, the
// formation's head behind the pace car.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

template <typename Log>
void ExpectSingleFileBehindThePaceCar(const Log &log, uint32_t cars)
{
    EXPECT_EQ(log.queuedWhenFormed + log.pittingWhenFormed, cars);
    EXPECT_GE(log.queuedWhenFormed, cars * 3u / 4u);
    EXPECT_GT(log.headGap, 0.0f);
    EXPECT_LE(log.worstGapInPlace, 1.0f);
    EXPECT_EQ(log.paceLeads, 1u) << "the formation's head follows the pace car";
}
