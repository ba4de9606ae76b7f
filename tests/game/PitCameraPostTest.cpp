/*
 * Checks when a pit crew animation may cut the view to a still camera, and where that camera ends
 * up. The fixture points the main view at its own camera, makes driver slot 3 the viewed one and
 * fills the camera table. The tests then post shots by row and read the result from the director's
 * global state. The globals that choose the view are saved in setup and put back in teardown.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/view/Director.h"
#include "game/view/PitCameras.h"
#include "game/view/Views.h"
#include "game/shell/Main.h"
#include "game/shell/Session.h"
#include "tests/game/CameraFixture.h"

namespace {

// The followed car of driver slot 3 in a view whose camera is the
// fixture's, and a file of 29 still cameras, record r's eye at (r, 100, 0).
class PitCameraPost : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        // Returning here leaves view null, which tells TearDown that gMainView was never saved.
        if (IsSkipped() || HasFatalFailure()) return;
        gQKCurrentTime = 50000;
        gDirector = DirectorState{{}, -1.0f, 0, 0, nullptr};
        view = std::make_unique<View>();
        view->camera = camera->handle;
        savedView = gMainView;
        gMainView = view.get();
        savedViewed = gViewedDriver;
        savedSession = gCurrentSession;
        gCurrentSession = 1;  // one screen: every car is seen in the main view
        gViewedDriver = 3;
        gPitCameraData.assign(29, PitCamRecord{});
        for (uint32_t r = 0; r < 29; r++)
            gPitCameraData[r] = {{float(r), 100, 0, 1}, {}, {float(r), 0, 5000, 1}, {}, 0};
        box = QKFrameCreate(gQKRootFrame);
        box->local.m[3][0] = 20000.0f;
        // The translation was written straight into the local matrix, so the frame has to be told
        // that it changed.
        QKFrameInvalidate(box);
    }
    void TearDown() override
    {
        if (box) QKFrameDestroy(box);
        PitCamerasFree();
        if (view) gMainView = savedView;
        gViewedDriver = savedViewed;
        gCurrentSession = savedSession;
        CameraFixture::TearDown();
    }
    std::unique_ptr<View> view;
    View *savedView = nullptr;
    int32_t savedViewed = -1;
    decltype(gCurrentSession) savedSession{};
    FrameNode *box = nullptr;
};

TEST_F(PitCameraPost, TheViewedCarsCrewCutsToTheRowsRecordPlacedByTheBox)
{
    const CarRecord *r = CarGetRecord(car->handle);
    // Row 36: the board man's animation 32, record 27, weight 1.0.
    ASSERT_EQ(PitCamerasPostShot(36, r, box, 32), 1u);
    // The record's eye is relative to the box: 27 from record 27 plus the box's 20000.
    EXPECT_EQ(gDirector.shot.eyeStart.x, 20027.0f);
    EXPECT_EQ(gDirector.shot.eyeStart.y, 100.0f);
    EXPECT_EQ(gDirector.shot.lookStart.z, 5000.0f);
    EXPECT_EQ(gDirector.shot.priority, 1.0f);
    EXPECT_EQ(gDirector.shot.fallTime, 1000u);
    // Within 2000 ms of the cut the director takes nothing else.
    gQKCurrentTime += 1500;
    EXPECT_EQ(PitCamerasPostShot(38, r, box, 41), 0u);
}

TEST_F(PitCameraPost, NoShotForAnUnviewedCarOrAViewWithoutCamera)
{
    const CarRecord *r = CarGetRecord(car->handle);
    gViewedDriver = 4;
    EXPECT_EQ(PitCamerasPostShot(36, r, box, 32), 0u);
    gViewedDriver = 3;
    view->camera = QK_NO_OBJECT;
    EXPECT_EQ(PitCamerasPostShot(36, r, box, 32), 0u);
    // With the camera back, only the row can cause the next refusal.
    view->camera = camera->handle;
    EXPECT_EQ(PitCamerasPostShot(39, r, box, 32), 0u) << "no such row";
    // Leaves records 0 to 26, so row 36's record 27 is just past the end.
    gPitCameraData.resize(27);
    EXPECT_EQ(PitCamerasPostShot(36, r, box, 32), 0u) << "no such record";
    // Still the value SetUp gave it.
    EXPECT_EQ(gDirector.priority, -1.0f) << "nothing was posted";
}

}  // namespace
