// The demo season's oval gives catch-up its reference lap: 1.5 miles at the
// slowest qualifying speed, 205 mph.
#include "tests/game/DemoSeasonFixture.h"

#include "game/ai/Catchup.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"

#include <gtest/gtest.h>

namespace {

TEST_F(DemoSeasonTest, TheTexasRecordGivesCatchupItsReferenceLap)
{
    const SeasonTrackRecord *texas = SeasonTrack(0);
    ASSERT_NE(texas, nullptr);
    gCurrentTrackRecord = texas;
    CatchupData d{};
    CatchupBegin(&d);
    // trunc(1.5 x 3600000 / 205) and that x 1.05.
    EXPECT_EQ(d.referenceMs, 26341u);
    EXPECT_EQ(d.slowMs, 27658u);
    CatchupEnd();
    gCurrentTrackRecord = nullptr;
}

}  // namespace
