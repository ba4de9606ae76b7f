// The launch sequence and the page curtain on a fake frame clock: the state
// trace of a launch with its one-second fades, a second request during the
// fade-out, the curtain's bars, strip and title while opening, open and
// closing, and the backdrop drawn once a frame.
#include "tests/game/LaunchWorld.h"

#include "game/shell/GameControl.h"

namespace {

// Steps the launch and curtain state machines by hand and reads what they leave in global
// variables. A test sets a state or calls FrontEndLaunch, then calls Frame with times of its own
// choice. The first frame after a start only marks the start time, and later frames are measured
// from it. Results are read from the two state variables, gPendingSessionRequest and
// gFrontEndLook. The menu layout is fixed at round numbers, so bar and title positions can be
// worked out by hand.
class LaunchTest : public LaunchWorld {
protected:
    void SetUp() override
    {
        LaunchWorld::SetUp();
        saved[0] = gMenuHeaderHeight, saved[1] = gMenuBottom, saved[2] = gMenuRight, saved[3] = gMenuColumnX;
        gMenuHeaderHeight = 100;
        gMenuBottom = 500;
        gMenuRight = 700;
        gMenuColumnX = 200;
        gActiveCount = 0;
    }
    void TearDown() override
    {
        gMenuHeaderHeight = saved[0], gMenuBottom = saved[1], gMenuRight = saved[2], gMenuColumnX = saved[3];
        gActiveCount = 0;
        // LaunchWorld::TearDown does not touch the loading depth, the active count or the layout,
        // so they are put back here.
        gLoadingDepth = 0;
        LaunchWorld::TearDown();
    }
    int32_t saved[4] = {};
};

// The launch passes through states 2 (fading out), 6 (waiting), 4 (fade-in due) and 5 (fading in)
// back to 0. logoT falls from 1 to 0 on the way out and rises from 0 to 1 on the way in.
TEST_F(LaunchTest, ALaunchFadesOutPerformsWaitsAndFadesIn)
{
    FrontEndLaunch(12);
    Frame(10000);
    EXPECT_EQ(gFrontEndLaunchState, 2u);
    EXPECT_EQ(gFrontEndLook.logo, 1u);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 1.0f);
    Frame(10500);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 0.5f);
    Frame(11000);
    EXPECT_EQ(gFrontEndLaunchState, 2u) << "the fade ends only past 1000 ms";
    EXPECT_EQ(gPendingSessionRequest, 0u);
    Frame(11001);
    EXPECT_EQ(gFrontEndLaunchState, 6u);
    EXPECT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gQKRunAbort, 1u);
    EXPECT_EQ(gFrontEndCurtainState, 0u);

    // Waiting while the request and then a load are pending.
    Frame(11100);
    EXPECT_EQ(gFrontEndLaunchState, 6u);
    EXPECT_EQ(gFrontEndLook.busy, 1u);
    // The request goes as the load comes, so the wait is seen to hold on either one alone.
    gPendingSessionRequest = 0;
    gLoadingDepth = 1;
    Frame(11200);
    EXPECT_EQ(gFrontEndLaunchState, 6u);
    gLoadingDepth = 0;
    Frame(11300);
    EXPECT_EQ(gFrontEndLaunchState, 4u);

    // This frame is the fade-in's zero, not the one at 11300 that left the wait, so 12250 gives
    // 0.25.
    Frame(12000);
    EXPECT_EQ(gFrontEndLaunchState, 5u);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 0.0f);
    Frame(12250);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 0.25f);
    Frame(13000);
    EXPECT_EQ(gFrontEndLaunchState, 5u);
    Frame(13001);
    EXPECT_EQ(gFrontEndLaunchState, 0u);
    EXPECT_EQ(gFrontEndLook.logo, 0u);
    Frame(14000);
    EXPECT_EQ(gFrontEndLaunchState, 0u);
}

// State 3 has no timeout. FrontEndResolveReturnPage picks the way out by gCurrentSession: 4 for
// the race intro, 7 for pre-qualifying.
TEST_F(LaunchTest, ARaceStartWaitsInLoadingUntilTheSessionStarts)
{
    gFrontEndLaunchPage = 70;
    gFrontEndLaunchItem = 1;
    FrontEndLaunch(1);
    Frame(1000);
    Frame(2001);
    EXPECT_EQ(gFrontEndLaunchState, 3u);
    EXPECT_EQ(gPendingSessionRequest, 1u);
    Frame(2100);
    EXPECT_EQ(gFrontEndLook.busy, 0u) << "the busy icon waits 100 ms";
    Frame(2102);
    EXPECT_EQ(gFrontEndLook.busy, 1u);
    Frame(60000);
    EXPECT_EQ(gFrontEndLaunchState, 3u) << "only the session manager leaves loading";
    gCurrentSession = SESSION_RACE_INTRO;
    FrontEndResolveReturnPage();
    EXPECT_EQ(gFrontEndLaunchState, 4u);
    gCurrentSession = SESSION_PRE_QUALIFY;
    gFrontEndLaunchState = 3;
    FrontEndResolveReturnPage();
    EXPECT_EQ(gFrontEndLaunchState, 7u);
}

// The kept start at 5000 puts logoT at 1 - 0.7 in the frame at 5700. Request 6 and state 7 belong
// to action 13; action 12 would have given request 1 and state 6.
TEST_F(LaunchTest, ASecondRequestDuringTheFadeKeepsItsTimingAndTheNewerAction)
{
    FrontEndLaunch(12);
    Frame(5000);
    Frame(5600);
    FrontEndLaunchKeepFade(13);
    EXPECT_EQ(gFrontEndLaunchState, 2u);
    Frame(5700);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 0.3f);
    Frame(6001);
    EXPECT_EQ(gFrontEndLaunchState, 7u);
    EXPECT_EQ(gPendingSessionRequest, 6u);

    // Other starters restart the fade.
    FrontEndLaunch(12);
    Frame(7000);
    Frame(7600);
    FrontEndLaunch(13);
    Frame(7700);
    EXPECT_EQ(gFrontEndLaunchState, 2u);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 1.0f);
}

// States 7 and 10 last until the next frame, 8 and 11 run the zoom over 300 ms, and 9 holds until
// something sets 10. Action 24 raises request 4 when the zoom-out ends.
TEST_F(LaunchTest, TheLogoZoomHoldsUntilTheZoomOutAction)
{
    gFrontEndLaunchState = 7;
    gFrontEndLaunchAction = 24;
    Frame(1000);
    EXPECT_EQ(gFrontEndLaunchState, 8u);
    EXPECT_EQ(gFrontEndLook.logo, 2u);
    Frame(1150);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 0.5f);
    Frame(1301);
    EXPECT_EQ(gFrontEndLaunchState, 9u);
    Frame(9000);
    EXPECT_EQ(gFrontEndLaunchState, 9u);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 1.0f);
    gFrontEndLaunchState = 10;
    Frame(10000);
    EXPECT_EQ(gFrontEndLaunchState, 11u);
    Frame(10301);
    EXPECT_EQ(gFrontEndLaunchState, 6u);
    EXPECT_EQ(gPendingSessionRequest, 4u);
    EXPECT_FLOAT_EQ(gFrontEndLook.logoT, 0.0f);
}

// Times count from the frame at 1000. The bars take 300 ms: at 1150 the top is at 100 / 2 = 50 and
// the bottom at 600 - 50 = 550. The strip then moves 175 pixels every 75 ms, from 222 at 1450 to
// 572 at 1600, where it stops.
TEST_F(LaunchTest, TheCurtainOpensBarsThenStripThenTitle)
{
    gFrontEndCurtainState = 1;
    Frame(1000);
    EXPECT_EQ(gFrontEndCurtainState, 2u);
    EXPECT_EQ(gFrontEndLook.bars, 0u);
    struct Case {
        uint32_t at;
        int32_t top, bottom;
        uint32_t strips;
        float stripX;
        uint32_t title;
        int32_t titleX;
    };
    // Header 100, bottom 500, right 700, item column 200 on 800 x 600.
    for (const Case &c : {Case{1150, 50, 550, 0, 0.0f, 0, 0}, Case{1300, 100, 500, 0, 0.0f, 0, 0},
                          Case{1450, 100, 500, 1, 222.0f, 0, 0}, Case{1525, 100, 500, 2, 397.0f, 1, 0},
                          Case{1600, 100, 500, 3, 572.0f, 1, 200}, Case{99000, 100, 500, 3, 572.0f, 1, 200}}) {
        SCOPED_TRACE(c.at);
        Frame(c.at);
        EXPECT_EQ(gFrontEndLook.bars, 1u);
        EXPECT_EQ(gFrontEndLook.top, c.top);
        EXPECT_EQ(gFrontEndLook.bottom, c.bottom);
        EXPECT_EQ(gFrontEndLook.bandColour, 0xFF000000u) << "no race: the band is opaque black";
        EXPECT_EQ(gFrontEndLook.strips, c.strips);
        if (c.strips) {
            EXPECT_FLOAT_EQ(gFrontEndLook.stripX, c.stripX);
        }
        EXPECT_EQ(gFrontEndLook.title, c.title);
        // A titleX of 0 in the table means the position is not checked.
        if (c.title && c.titleX) {
            EXPECT_EQ(gFrontEndLook.titleX, c.titleX);
        }
    }
    EXPECT_EQ(gFrontEndCurtainState, 3u);
}

TEST_F(LaunchTest, TheTitleSlidesInFromTheLeftEdge)
{
    gFrontEndCurtainState = 1;
    Frame(0);
    Frame(525);
    // h = 75 / 150: (200 + 230) / 2 - 230.
    EXPECT_EQ(gFrontEndLook.titleX, -15);
}

// The band's alpha grows with the bars: 0x10 at 150 of 300 ms, 0x20 once open.
TEST_F(LaunchTest, OverARaceTheBandOnlyDarkens)
{
    gActiveCount = 1;
    gFrontEndCurtainState = 1;
    Frame(0);
    Frame(150);
    EXPECT_EQ(gFrontEndLook.bandColour, 0x10000000u);
    Frame(400);
    EXPECT_EQ(gFrontEndLook.bandColour, 0x20000000u);
}

// The first closing frame still has the bars fully in. The curtain is done at exactly 300 ms,
// unlike the launch fades, which end only past their length. The action is then run and cleared.
TEST_F(LaunchTest, ClosingDrawsTheBarsOnlyThenRunsTheCurtainAction)
{
    gFrontEndCurtainState = 1;
    Frame(0);
    Frame(5000);
    gFrontEndCurtainAction = 20;
    gFrontEndCurtainState = 4;
    Frame(6000);
    EXPECT_EQ(gFrontEndCurtainState, 5u);
    EXPECT_EQ(gFrontEndLook.top, 100);
    Frame(6150);
    EXPECT_EQ(gFrontEndLook.bars, 1u);
    EXPECT_EQ(gFrontEndLook.top, 50);
    EXPECT_EQ(gFrontEndLook.bottom, 550);
    EXPECT_EQ(gFrontEndLook.strips, 0u);
    EXPECT_EQ(gFrontEndLook.title, 0u);
    EXPECT_EQ(gPendingSessionRequest, 0u);
    Frame(6300);
    EXPECT_EQ(gFrontEndLook.bars, 0u);
    EXPECT_EQ(gFrontEndCurtainState, 0u);
    EXPECT_EQ(gFrontEndCurtainAction, 0u);
    EXPECT_EQ(gPendingSessionRequest, 2u);
}

// Launch state 9 and curtain state 3 are in force together, yet one backdrop is counted. The
// direct call adds none because only Frame moves gQKFrameCount on.
TEST_F(LaunchTest, TheBackdropIsDrawnOnceAFrame)
{
    gFrontEndLaunchState = 9;
    gFrontEndCurtainState = 3;
    Frame(1000);
    EXPECT_EQ(gFrontEndLook.backdrops, 1u);
    Frame(1040);
    EXPECT_EQ(gFrontEndLook.backdrops, 1u);
    FrontEndDrawBackdrop();
    EXPECT_EQ(gFrontEndLook.backdrops, 1u) << "the same frame";
}

TEST_F(LaunchTest, TheEndOfTheFadeInRunsTheCurtainAction)
{
    gActiveWorld = &gGameWorld;
    gGameWorld.clock.paused = 2;
    gFrontEndLaunchState = 4;
    gFrontEndCurtainAction = 20;
    Frame(0);
    Frame(1001);
    EXPECT_EQ(gFrontEndLaunchState, 0u);
    EXPECT_EQ(gPendingSessionRequest, 2u);
    EXPECT_EQ(gGameWorld.clock.paused, 1u);
    EXPECT_EQ(gFrontEndCurtainAction, 0u);
    // gGameWorld outlives the test and LaunchWorld::TearDown resets only the system world's clock,
    // so the pause count is cleared here.
    gGameWorld.clock.paused = 0;
}

// Action 14 depends on the result: first place in season mode gives request 6, while outside a
// season second place gives 3 and fifth gives 5. Action 30 raises no request but still goes to the
// wait, and 99 ends in state 3.
TEST_F(LaunchTest, FadeOutActionsRequestTheirSessions)
{
    struct Case {
        uint32_t action;
        int32_t endPosition;
        uint32_t season;
        uint32_t request, state;
    };
    for (const Case &c : {Case{13, 0, 0, 6, 7}, Case{14, 1, 1, 6, 7}, Case{14, 2, 0, 3, 4}, Case{14, 5, 0, 5, 6},
                          Case{15, 0, 0, 1, 7}, Case{21, 0, 0, 3, 6}, Case{25, 0, 0, 3, 6}, Case{27, 0, 0, 7, 7},
                          Case{28, 0, 0, 8, 7}, Case{30, 0, 0, 0, 6}, Case{99, 0, 0, 0, 3}}) {
        SCOPED_TRACE(c.action);
        // Without this, a row expecting 0 would see the request of the row before.
        gPendingSessionRequest = 0;
        gRaceEndPosition = c.endPosition;
        gSeasonMode = c.season;
        gFeatureEvent = 2;
        FrontEndLaunch(c.action);
        Frame(0);
        Frame(1001);
        EXPECT_EQ(gPendingSessionRequest, c.request);
        EXPECT_EQ(gFrontEndLaunchState, c.state);
        if (c.action == 14 && c.request == 3) {
            EXPECT_EQ(gFeatureEvent, 0u);
        }
    }
    gSeasonMode = gFeatureEvent = 0;
}

TEST_F(LaunchTest, AFrameWithoutItemRoomStillRunsTheLaunch)
{
    // The console run's frames have no item arena.
    gFrontEndLaunchState = 6;
    gLoadingDepth = 1;
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, nullptr, 0);
    Frame(1000);
    EXPECT_EQ(gFrontEndLook.busy, 1u);
    gLoadingDepth = 0;
    // Frame ends in ClearLists, which locks the primitive buffers again, so the arena is taken
    // away anew before the second frame.
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, nullptr, 0);
    Frame(1040);
    EXPECT_EQ(gFrontEndLaunchState, 4u);
}

} // namespace
