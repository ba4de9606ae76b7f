// The garage's camera rows in game units and its tyre snapshot.
#include "game/frontend/Garage.h"

#include "game/cars/Car.h"
#include "game/view/CameraShot.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(GarageTest, RowsBecomeGameUnitsAndEntryCutsToRowZeroBeforeLaterMovesGlide)
{
    gGarageShot.duration = 77;
    GarageEnterCamera();   // no view: the shot is set up all the same
    EXPECT_EQ(gGarageShot.duration, 1000u) << "moves after the entry's cut take a second";
    // Row 0: eye (369, -228, 50) cm, look (2, -2, -12) cm; (x, y, z) -> (100x, 100z, -100y).
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.x, 36900.0f);
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.y, 5000.0f);
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.z, 22800.0f);
    EXPECT_FLOAT_EQ(gGarageShot.lookEnd.y, -1200.0f);
    EXPECT_EQ(gGarageShot.flags, 8u);
    EXPECT_EQ(gGarageShot.zoomEnd, 1.0f);

    GarageSetCamera(4);
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.x, 16300.0f);
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.y, 12200.0f);
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.z, -33700.0f);
    EXPECT_FLOAT_EQ(gGarageShot.lookEnd.x, -16300.0f);
    EXPECT_FLOAT_EQ(gGarageShot.lookEnd.y, -15800.0f);
    EXPECT_EQ(gGarageShot.duration, 1000u);
    GarageSetCamera(9);   // no such row: nothing moves
    EXPECT_FLOAT_EQ(gGarageShot.eyeEnd.x, 16300.0f);
}

TEST(GarageTest, TheTyreSnapshotCarriesTheTwelveTemperatures)
{
    auto fromCar = std::make_unique<CarRecord>(), toCar = std::make_unique<CarRecord>();
    CarRecord &from = *fromCar, &to = *toCar;
    for (int w = 0; w < 4; w++)
        for (int i = 0; i < 3; i++) from.tyreTemperature[w][i] = float(10 * w + i);
    GarageCopyTyreData(&from);
    EXPECT_EQ(gGarageTyreSnapshot[11], 32.0f);
    GarageRestoreTyreData(&to);
    for (int w = 0; w < 4; w++)
        for (int i = 0; i < 3; i++) EXPECT_EQ(to.tyreTemperature[w][i], float(10 * w + i));
}

} // namespace
