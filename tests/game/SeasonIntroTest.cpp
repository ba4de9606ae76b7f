// The season intro on a fake clock: stars paced by the narration's samples,
// the skip's fly-away, a short bank leaving the intro waiting, and where
// the map and the star are put.
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/frontend/Launch.h"
#include "game/frontend/SeasonIntro.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Plays the season intro in a world whose clock the test moves. RunTo steps the time and calls the
// class's update, and SeasonIntroSampleEnded is called by hand where the narration would report
// the end of a sample. The tests read the state and star from the object's data, the launch state,
// and the two frames the intro places. When the intro is over gSeasonIntro turns null, which is
// how its end is seen.
class SeasonIntroTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(256, 0, 0);
        QKFileInit(64);
        pc = gQKSysPCConfig;
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&pc);
        QKFrameInit(64);
        QKGameObjectInit();
        std::memset(&world, 0, sizeof world);
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        savedWorld = gActiveWorld;
        gActiveWorld = &world;
        // Set before the intro is created, so its 3000 ms fly-in runs from 1000 to 4000.
        world.clock.current = 1000;
        savedSeasonText = gSeasonText;
        gSeasonText = "NoSuchSeason";   // no narration bank: the test ends the samples
        savedEvents = gSeason.eventCount;
        // Three events give stars 0 to 2; the step after star 2 is the fly-away.
        gSeason.eventCount = 3;
        QKGameObjectClassRegister(&gSeasonIntroClass);
        SeasonIntroCreate();
        ASSERT_NE(gSeasonIntro, nullptr);
        intro = gSeasonIntro;
        gFrontEndLaunchState = 0;
    }
    void TearDown() override
    {
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gSeasonIntroClass);
        QKGameObjectShutdown();
        // The world is a member of the fixture, so the global must not point at it once the test
        // is over.
        gActiveWorld = savedWorld;
        gSeasonText = savedSeasonText;
        gSeason.eventCount = savedEvents;
        gFrontEndLaunchState = 0;
        QKFrameShutdown();
        QKFileShutdown();
        QKMemoryShutdown();
    }
    // Reads through the fixture's own pointer, which stays set after the intro has ended, so call
    // it only while gSeasonIntro is not null.
    const SeasonIntroData &Data() const { return *reinterpret_cast<const SeasonIntroData *>(intro->data); }
    // Updates every 40 ms up to time t (while the intro lives).
    void RunTo(uint32_t t)
    {
        // Time moves before each update and stops at the first step at or past t. A t off the 40
        // ms grid is overshot: from 1000, RunTo(1500) ends at 1520.
        while (world.clock.current < t && gSeasonIntro) {
            world.clock.current += 40;
            gSeasonIntroClass.update(intro);
        }
    }
    QKSysPCConfig pc;
    QKWorld world;
    QKWorld *savedWorld = nullptr;
    const char *savedSeasonText = nullptr;
    uint32_t savedEvents = 0;
    QKGameObject *intro = nullptr;
};

TEST_F(SeasonIntroTest, StarNDropsOnceSampleNPlusTwoStarts)
{
    RunTo(1040);
    EXPECT_EQ(gSeasonIntroSample, 0);
    RunTo(4000);
    // At exactly 3000 ms the fly-in still counts as running; it ends on a later update.
    EXPECT_EQ(Data().state, SEASON_INTRO_FLY_IN);
    RunTo(4080);
    EXPECT_EQ(Data().state, SEASON_INTRO_WAIT) << "the map is in after 3000 ms";
    SeasonIntroSampleEnded(nullptr);   // sample 1
    // Each round starts during sample star + 1. The 400 ms wait shows that time alone drops
    // nothing; then the sample ends and one update starts the drop. Before the first drop the star
    // is -1.
    for (int32_t star = 0; star < 3; star++) {
        RunTo(world.clock.current + 400);
        EXPECT_EQ(Data().star, star - 1) << "sample " << gSeasonIntroSample << " is not yet the star's";
        SeasonIntroSampleEnded(nullptr);   // sample star + 2 starts
        EXPECT_EQ(gSeasonIntroSample, star + 2);
        RunTo(world.clock.current + 40);
        EXPECT_EQ(Data().star, star);
        EXPECT_EQ(Data().state, SEASON_INTRO_DROP);
        // 1040 is the first 40 ms step past the 1000 ms of the drop.
        RunTo(world.clock.current + 1040);
        EXPECT_EQ(Data().state, SEASON_INTRO_WAIT) << "the drop takes 1000 ms";
    }
    SeasonIntroSampleEnded(nullptr);
    RunTo(world.clock.current + 40);
    EXPECT_EQ(Data().state, SEASON_INTRO_FLY_AWAY) << "no fourth event";
    EXPECT_EQ(Data().star, 2) << "the last event's star stays";
}

TEST_F(SeasonIntroTest, ASkipWhileTheMapFliesInStillFliesAwayFor3000Ms)
{
    // The clock stands at 1520 when the skip comes, so the fly-away gets its own 3000 ms from
    // there. The next stop, 4520, is exactly 3000 later and the intro is still there; by 4600 it
    // is gone.
    RunTo(1500);
    SeasonIntroSkip();
    EXPECT_EQ(Data().state, SEASON_INTRO_FLY_AWAY);
    RunTo(4500);
    ASSERT_NE(gSeasonIntro, nullptr) << "3000 ms not yet past";
    EXPECT_EQ(gFrontEndLaunchState, 0u);
    RunTo(4600);
    EXPECT_EQ(gSeasonIntro, nullptr);
    EXPECT_EQ(gFrontEndLaunchState, 10u);
}

TEST_F(SeasonIntroTest, AShortBankLeavesTheIntroWaitingUntilSkipped)
{
    RunTo(1040);
    // Two ends bring the narration to sample 2, enough for star 0 once the map is in. Star 1 would
    // need sample 3, and a minute of waiting does not replace it.
    SeasonIntroSampleEnded(nullptr);
    SeasonIntroSampleEnded(nullptr);   // the bank's last sample ended: no more come
    RunTo(61000);
    EXPECT_EQ(Data().state, SEASON_INTRO_WAIT);
    EXPECT_EQ(Data().star, 0);
    ASSERT_NE(gSeasonIntro, nullptr);
}

TEST_F(SeasonIntroTest, TheMapAndTheStarArePlacedFromTheLogoZoom)
{
    gLogoZoomScale = 2.0f, gLogoZoomOffset = 1.0f, gSeasonIntroMapSize = 1240.0f;
    ASSERT_NE(gSeasonIntroMapFrame, nullptr);
    // A hand-made record: start time 1000, state, star 4 and no memory handle. Placing is called
    // on it directly, so the intro object's own data plays no part.
    SeasonIntroData d = {1000, SEASON_INTRO_WAIT, 4, QK_MEMORY_NONE};
    SeasonIntroPlace(&d, 1500);
    // k = 1240 / (0.62 x 2) = 1000.
    const QKMatrix &m = gSeasonIntroMapFrame->local;
    EXPECT_NEAR(m.m[3][0], 124.8f, 1e-3f);
    EXPECT_NEAR(m.m[3][1], 544.0f, 1e-3f);
    EXPECT_NEAR(m.m[3][2], 1000.0f, 1e-3f);
    // Both matrices are held by reference, so the later checks see what each new placing wrote.
    const QKMatrix &s = gSeasonIntroStarFrame->local;
    EXPECT_NEAR(s.m[3][0], -4671.4f, 1e-2f);
    EXPECT_NEAR(s.m[3][1], 889.7f, 1e-2f);
    EXPECT_NEAR(s.m[3][2], 0.0f, 1e-3f);
    const QKMatrix *w = QKFrameGetWorld(gSeasonIntroStarFrame);
    // The star's world place is its own plus the map's: -4671.4 + 124.8 in x, 0 + 1000 in z.
    EXPECT_NEAR(w->m[3][0], 124.8f - 4671.4f, 1e-2f);
    EXPECT_NEAR(w->m[3][2], 1000.0f, 1e-2f);

    // A star starts its drop 10000 above its place, the map its fly-in
    // 1.5 map sizes behind the camera.
    d.state = SEASON_INTRO_DROP;
    // The time equals the start time, so none of the drop has passed yet.
    SeasonIntroPlace(&d, 1000);
    EXPECT_NEAR(s.m[3][2], -10000.0f, 1e-2f);
    d.state = SEASON_INTRO_FLY_IN;
    SeasonIntroPlace(&d, 1000);
    // 1.5 x 1240 = 1860, negative because it is behind.
    EXPECT_NEAR(m.m[3][2], -1860.0f, 1e-2f);

    // The sixteenth event has no star position: the star is left alone.
    d.state = SEASON_INTRO_WAIT;
    d.star = 15;
    // A marker that any write to the star would replace.
    gSeasonIntroStarFrame->local.m[3][2] = 123.0f;
    SeasonIntroPlace(&d, 1500);
    EXPECT_EQ(s.m[3][2], 123.0f);
    gLogoZoomScale = gLogoZoomOffset = 0.0f;
    gSeasonIntroMapSize = 0.0f;
}

} // namespace
