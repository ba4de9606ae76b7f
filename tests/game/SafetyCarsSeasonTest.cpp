// The demo season's service teams: the incident vehicles are cars of teams
// 1, 2 and 3, and each drives the "Pace" car.
#include "tests/game/DemoSeasonFixture.h"

#include "game/shell/Season.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST_F(DemoSeasonTest, TheIncidentVehiclesTeamsDriveThePaceCar)
{
    for (uint32_t team = 1; team <= 3; team++) {
        const SeasonTeamRecord *t = SeasonTeam(team);
        ASSERT_NE(t, nullptr) << team;
        const SeasonCarEntry *car = SeasonCar(t->carDataId);
        ASSERT_NE(car, nullptr) << team;
        EXPECT_STREQ(SeasonText(car->folder), "Pace") << team;
        EXPECT_STREQ(SeasonText(car->file), "Pace") << team;
    }
}

}  // namespace
