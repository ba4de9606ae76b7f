// Views and split screen: the layouts' rectangles, flags and cameras, fitting
// into a band, the rectangle-changed flag, names, the pool's limit, the TV
// quarter of mode 3 and the render switches a view hands the drawing.
#include "game/view/Views.h"

#include "game/shell/Main.h"
#include "game/view/CameraShot.h"
#include "tests/game/CameraFixture.h"
#include "tests/support/FatalCapture.h"

#include "game/race/RunningOrder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test starts on a started engine with a 640x480 screen, an empty view pool, session 11 and
// game mode 3, and drives the view and split-screen functions through their globals.
// SplitScreenSetMode builds a layout's views, SplitScreenTargetCars then points their cameras, and
// ViewsRender draws them. What the tests change outside the pool is put back by hand or in
// TearDown, since the globals outlive a test.
class Views : public CameraFixture {
protected:
    void SetUp() override
    {
        CameraFixture::SetUp();
        // A skip or failure in the base only returns from the base's own SetUp, so it has to be
        // checked again here before the engine is used.
        if (IsSkipped() || HasFatalFailure()) return;
        savedW = gQKScreenWidth, savedH = gQKScreenHeight;
        gQKScreenWidth = 640, gQKScreenHeight = 480;
        ViewsInit();
        // With game mode 3 this is a pairing for which SplitScreenInUse gives 1.
        gCurrentSession = 11;  // "Race"
        gGameMode = 3;
        gSplitScreenChosenLayout = 0;
        std::memset(gMenuOptions, 0, sizeof gMenuOptions);
    }
    void TearDown() override
    {
        // Without a started engine the saved sizes may still be their initial 0, which must not
        // become the screen size.
        if (up && gQKDevice) {
            ViewsShutdown();
            gQKScreenWidth = savedW, gQKScreenHeight = savedH;
        }
        gCurrentSession = 0;
        gGameMode = 0;
        RunningOrderReset();
        CameraFixture::TearDown();
    }
    // The four numbers are left, top, width and height.
    static void Rect(const View *v, int32_t r[4]) { ViewGetRect(v, &r[0], &r[1], &r[2], &r[3]); }
    uint32_t savedW = 0, savedH = 0;
};

TEST_F(Views, EachSplitModeLaysOutItsViews)
{
    struct Layout {
        uint32_t mode;
        uint32_t count;
        int32_t rects[4][4];
        uint32_t flags[4];
        float detail;
    };
    // Modes 3 and 4 share rectangles and detail; only the fourth view's flags differ, by the bit
    // 0x08000000.
    const Layout layouts[] = {
        {0, 1, {{0, 0, 640, 480}}, {0x8c0fffff}, 1.0f},
        {1, 2, {{0, 0, 640, 240}, {0, 240, 640, 240}}, {0x8c0fffff, 0x8c0fffff}, 1.0f},
        {2, 2, {{0, 0, 320, 480}, {320, 0, 320, 480}}, {0x8c0fffff, 0x8c0fffff}, 1.0f},
        {3, 4, {{0, 0, 320, 240}, {320, 0, 320, 240}, {0, 240, 320, 240}, {320, 240, 320, 240}},
         {0x8c03b5ff, 0x8c03b5ff, 0x8c03b5ff, 0x8403b5ff}, 0.3f},
        {4, 4, {{0, 0, 320, 240}, {320, 0, 320, 240}, {0, 240, 320, 240}, {320, 240, 320, 240}},
         {0x8c03b5ff, 0x8c03b5ff, 0x8c03b5ff, 0x8c03b5ff}, 0.3f},
    };
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.mode);
        SplitScreenSetMode(l.mode);
        // The count must hold before the loop below fetches views by index, hence an assertion
        // that ends the test.
        ASSERT_EQ(gSplitScreen.count, l.count);
        for (uint32_t i = 0; i < l.count; i++) {
            const View *v = SplitScreenView(i);
            int32_t r[4];
            Rect(v, r);
            EXPECT_EQ(std::memcmp(r, l.rects[i], sizeof r), 0) << i << ": " << r[0] << " " << r[1] << " " << r[2] << " "
                                                               << r[3];
            // The changed bit comes and goes with the rectangle and the render, so it is masked
            // out of the comparison.
            EXPECT_EQ(v->flags & ~uint32_t(VIEW_RECT_CHANGED), l.flags[i]) << std::hex << v->flags;
            EXPECT_FLOAT_EQ(v->detailScale, l.detail);
            EXPECT_NE(v->listener, nullptr);
            ASSERT_NE(ViewCameraObject(v), nullptr);
            // Even mode 3's fourth view starts on the chase camera with no target; it turns to TV
            // only in SplitScreenTargetCars.
            EXPECT_EQ(CameraGetRecord(ViewCameraObject(v))->mode, CAMERA_MODE_CHASE3);
            EXPECT_EQ(CameraGetRecord(ViewCameraObject(v))->target, QK_NO_OBJECT);
        }
    }
    // A mode past the last layout leaves no views at all. Flags of 0 also mean VIEW_IN_USE is
    // gone, so the slots can be taken again.
    SplitScreenSetMode(5);
    EXPECT_EQ(gSplitScreen.count, 0u);
    for (const View &v : gViews) EXPECT_EQ(v.flags, 0u) << "the old views are freed";
}

TEST_F(Views, AnOddBandGivesTheLowerViewTheExtraRow)
{
    for (uint32_t mode : {1u, 3u, 4u}) {
        SCOPED_TRACE(mode);
        SplitScreenSetMode(mode);
        // The band starts at row 20 and is 441 high. The upper half is cut from 220.5 to 220 rows,
        // so the lower one starts at 20 + 220 = 240 and takes the remaining 221, ending exactly at
        // 461.
        SplitScreenSetViewport(20.0f, 441.0f);
        int32_t upper[4], lower[4];
        Rect(SplitScreenView(0), upper);
        // Quarters are numbered left to right, then down, so the view under view 0 is 2; with two
        // stacked views it is 1.
        Rect(SplitScreenView(mode == 1 ? 1 : 2), lower);
        EXPECT_EQ(upper[1], 20);
        EXPECT_EQ(upper[3], 220);
        EXPECT_EQ(lower[1], 240);
        EXPECT_EQ(lower[3], 221);
        EXPECT_EQ(upper[0], mode == 1 ? 0 : 0);
        gQKScreenWidth = 800, gQKScreenHeight = 600;
        // The reset works from the current screen size and drops the band: half of 600 is 300.
        SplitScreenResetRects();
        Rect(SplitScreenView(mode == 1 ? 1 : 2), lower);
        EXPECT_EQ(lower[1], 300) << "after a change of screen size each view is back at its own rectangle";
        EXPECT_EQ(lower[3], 300);
        gQKScreenWidth = 640, gQKScreenHeight = 480;
    }
    SplitScreenSetMode(2);
    SplitScreenSetViewport(20.0f, 441.0f);
    int32_t right[4];
    Rect(SplitScreenView(1), right);
    EXPECT_EQ(right[0], 320);
    EXPECT_EQ(right[1], 20);
    EXPECT_EQ(right[3], 441) << "side by side both take the whole band";
}

TEST_F(Views, WithoutSplitViewsTheBandGoesToTheMainView)
{
    // No split mode has been set here, so the band can only reach gMainView.
    gMainView = ViewCreate(VIEW_FLAGS_SPLIT, nullptr, VIEW_BUCKETS, 0, 0, 640, 480);
    SplitScreenSetViewport(40.0f, 400.0f);
    int32_t r[4];
    Rect(gMainView, r);
    EXPECT_EQ(r[1], 40);
    EXPECT_EQ(r[3], 400);
    ViewFree(gMainView);
    // The pointer is global and would otherwise still name a freed view in later tests.
    gMainView = nullptr;
}

TEST_F(Views, AnUnchangedRectangleKeepsItsFlag)
{
    View *v = ViewCreate(0, nullptr, VIEW_BUCKETS, 10, 20, 300, 200);
    ASSERT_NE(v, nullptr);
    // Creation does not raise the changed flag either, so the next call starts from a clear one.
    EXPECT_EQ(v->flags, uint32_t(VIEW_IN_USE)) << "listener bit replaced: none asked";
    ViewSetRect(v, 10, 20, 300, 200);
    EXPECT_EQ(v->flags & VIEW_RECT_CHANGED, 0u);
    ViewSetRect(v, 10, 20, 300, 201);
    EXPECT_NE(v->flags & VIEW_RECT_CHANGED, 0u);
    v->flags |= VIEW_RECT_CHANGED;
    ViewSetRect(v, 10, 20, 300, 201);
    EXPECT_NE(v->flags & VIEW_RECT_CHANGED, 0u) << "a set flag stays set";
    // Margins are distances to the screen's edges, in the order left, right, top, bottom. Right is
    // 640 - 10 - 300 = 330 and bottom is 480 - 20 - 201 = 259; an index past 3 gives 0.
    EXPECT_EQ(ViewGetMargin(v, 0), 10);
    EXPECT_EQ(ViewGetMargin(v, 1), 330);
    EXPECT_EQ(ViewGetMargin(v, 2), 20);
    EXPECT_EQ(ViewGetMargin(v, 3), 259);
    EXPECT_EQ(ViewGetMargin(v, 4), 0);
    ViewFree(v);
}

TEST_F(Views, NamesKeepThirtyOneCharactersAndAnEmptyTextClearsTheFlag)
{
    View *v = ViewCreate(0, nullptr, VIEW_BUCKETS, 0, 0, 10, 10);
    ViewSetName(v, "0123456789012345678901234567890123456789");
    EXPECT_STREQ(ViewGetName(v), "0123456789012345678901234567890");
    EXPECT_NE(v->flags & VIEW_NAMED, 0u);
    ViewSetName(v, "");
    EXPECT_EQ(v->flags & VIEW_NAMED, 0u);
    EXPECT_STREQ(v->name, "0123456789012345678901234567890") << "the name itself is kept";
    ViewSetName(v, "S1");
    ViewSetName(v, nullptr);
    EXPECT_STREQ(ViewGetName(v), "");
    int32_t index = -1;
    EXPECT_EQ(ViewFindByHandle(0x12345, &index), nullptr);
    // A failed search still writes the index: 8, one past the pool's last slot.
    EXPECT_EQ(index, 8);
    ViewFree(v);
}

TEST_F(Views, ANinthViewIsFatalNamingThePool)
{
    for (int i = 0; i < 8; i++) ASSERT_NE(ViewCreate(0, nullptr, VIEW_BUCKETS, 0, 0, 10, 10), nullptr);
    // The refused call takes no slot and frees none, so the pool is still full for the second
    // check of the message.
    QK_EXPECT_FATAL(ViewCreate(0, nullptr, VIEW_BUCKETS, 0, 0, 10, 10), "Views");
    QK_EXPECT_FATAL(ViewCreate(0, nullptr, VIEW_BUCKETS, 0, 0, 10, 10), "8 in the pool");
}

TEST_F(Views, AttachingToAViewWithACameraOnlyChangesTheMode)
{
    View *v = ViewCreate(VIEW_FLAGS_SPLIT, nullptr, VIEW_BUCKETS, 0, 0, 640, 480);
    ViewAttachCamera(v, car->handle, CAMERA_MODE_HELI);
    QKGameObject *first = ViewCameraObject(v);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CameraGetRecord(first)->target, car->handle);
    // The missing target is ignored because the view already has a camera: object and target stay,
    // only the mode is taken.
    ViewAttachCamera(v, QK_NO_OBJECT, CAMERA_MODE_SIDE_ON);
    EXPECT_EQ(ViewCameraObject(v), first);
    EXPECT_EQ(CameraGetRecord(first)->target, car->handle);
    EXPECT_EQ(CameraGetRecord(first)->mode, CAMERA_MODE_SIDE_ON);
    ViewDestroyCamera(v);
    EXPECT_EQ(v->camera, QK_NO_OBJECT);
    EXPECT_EQ(first->objectClass, nullptr);
    ViewFree(v);
}

TEST_F(Views, ModeThreesFourthViewIsTVOnTheLeaderWithoutHud)
{
    RunningOrderReset();
    RunningOrderAdd(car->handle, 1);  // the leader
    // A stored mode other than chase shows that the quarters ignore this option, while mode 0 at
    // the end follows it.
    gMenuOptions[63] = CAMERA_MODE_HELI;
    SplitScreenSetMode(3);
    SplitScreenTargetCars();
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_EQ(CameraGetRecord(ViewCameraObject(SplitScreenView(i)))->mode, CAMERA_MODE_CHASE3) << i;
    const CameraRecord *tv = CameraGetRecord(ViewCameraObject(SplitScreenView(3)));
    EXPECT_EQ(tv->mode, CAMERA_MODE_TV);
    EXPECT_EQ(tv->target, car->handle);
    EXPECT_EQ(SplitScreenView(3)->flags & VIEW_HUD, 0u);

    gSplitScreenChosenLayout = 3;
    SplitScreenShowHud(1);
    EXPECT_EQ(SplitScreenView(3)->flags & VIEW_HUD, 0u);
    EXPECT_NE(SplitScreenView(2)->flags & VIEW_HUD, 0u);
    SplitScreenApplyHudLayout(2);
    EXPECT_EQ(HudPanelsGetLayout(&SplitScreenView(2)->hud), 2);
    EXPECT_EQ(HudPanelsGetLayout(&SplitScreenView(3)->hud), -1) << "split HUD layouts skip the TV view";
    SplitScreenApplyHudLayout(-1);
    SplitScreenShowHud(0);
    EXPECT_EQ(SplitScreenView(0)->flags & VIEW_HUD, 0u);

    // In mode 0 the one view takes the mode the front end stored.
    SplitScreenSetMode(0);
    SplitScreenTargetCars();
    EXPECT_EQ(CameraGetRecord(ViewCameraObject(SplitScreenView(0)))->mode, CAMERA_MODE_HELI);
}

TEST_F(Views, SplitScreenIsNotUsedInPlaybackOrTheScenes)
{
    // Together the two lists cover sessions 0 to 17, each once.
    const int32_t off[] = {1, 2, 3, 4, 5, 13, 14, 15, 16};
    const int32_t on[] = {0, 6, 7, 8, 9, 10, 11, 12, 17};
    for (int32_t s : off) {
        gCurrentSession = s;
        EXPECT_EQ(SplitScreenInUse(), 0u) << s;
    }
    for (int32_t s : on) {
        gCurrentSession = s;
        EXPECT_EQ(SplitScreenInUse(), 1u) << s;
    }
    // Session 11 is in the list above that allows split screen, so the 0 below comes from game
    // mode 6 alone.
    gCurrentSession = 11;
    gGameMode = 6;
    EXPECT_EQ(SplitScreenInUse(), 0u);
}

TEST_F(Views, ARenderHandsTheViewsSwitchesToTheDrawingAndCopiesItsCamera)
{
    SplitScreenSetMode(4);
    // The filler tells an entry the render never wrote from one it set to 0.
    for (uint32_t e = 0; e < 32; e++) gGameOptions[e] = 0xdead;
    QKEngineFrameBegin();
    ViewsRender();
    QKEngineFrameEndNoPresent();
    // The last view drawn is a quarter: no switches 9, 11 and 14.
    EXPECT_EQ(gGameOptions[8], 0u);
    EXPECT_EQ(gGameOptions[12], 0u);
    EXPECT_EQ(gGameOptions[0], 1u);
    // A switch that is on arrives as its own flag bit, not as 1, so entry 16 holds 0x10000.
    EXPECT_EQ(gGameOptions[16], 1u << 16);
    EXPECT_EQ(gGameOptions[11], 0xdeadu) << "no switch feeds entry 11";
    for (uint32_t i = 0; i < 4; i++) {
        const View *v = SplitScreenView(i);
        EXPECT_EQ(v->flags & VIEW_RECT_CHANGED, 0u) << "cleared by the render";
        // This element is the camera's height; a zero or identity matrix that was never filled
        // would have 0 here.
        EXPECT_NE(v->cameraMatrix.m[3][1], 0.0f) << "each view keeps the camera it was drawn with";
    }
    // The global matrix is left from the last view drawn, which is view 3.
    EXPECT_EQ(std::memcmp(&SplitScreenView(3)->cameraMatrix, &gQKCameraMatrix, sizeof(QKMatrix)), 0);
    // The quarters are drawn with a detail scale of 0.3, which must not leak into later drawing.
    EXPECT_FLOAT_EQ(gQKDetailDistanceFactor, 1.0f) << "the factor is restored";
    // A destroyed camera leaves its view.
    QKGameObject *c = ViewCameraObject(SplitScreenView(1));
    // The object is destroyed directly, not through ViewDestroyCamera, and the view's handle must
    // still be cleared.
    QKGameObjectDestroy(c);
    EXPECT_EQ(SplitScreenView(1)->camera, QK_NO_OBJECT);
}

}  // namespace
