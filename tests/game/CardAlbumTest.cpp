// The album's transitions as the page controller asks for them (paging both
// ways, zooming a held card in and out, leaving), the captions by reward id,
// and the award screen stepping through its list one card per accept.
#include "game/frontend/CardAlbum.h"

#include "engine/QKVideo.h"
#include "platform/dshow/dshow.h"

#include "game/frontend/Panels.h"
#include "game/frontend/Rewards.h"
#include "game/race/PitMenu.h"
#include "game/shell/Season.h"
#include "tests/game/DemoSeasonFixture.h"
#include "tests/game/NameEntryFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t kDikReturn = 0x1c, kDikEscape = 0x01, kDikUp = 0xc8, kDikDown = 0xd0;

class CardAlbumTest : public NameEntryFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        StartMenus(true, false);
        gLogoBoxTop = 100.0f, gLogoBoxBottom = 500.0f, gLogoBoxLeft = 100.0f, gLogoBoxRight = 700.0f;
        InstallDemoSeason();   // its cards
    }
    void TearDown() override
    {
        gUnlockBits[0] = gUnlockBits[1] = gUnlockBits[2] = 0;
        gAlbumPage = gAlbumSlot = gAlbumTransition = gAlbumNextTransition = 0;
        gAlbumCardShown = -1;
        gAwardListCount = gAwardCardsPending = 0;
        SeasonFreeBlock();
        NameEntryFixture::TearDown();
    }
    // A key, then the transitions it asked for played out.
    void Key(uint8_t dik)
    {
        TapKey(dik);
        RunTo(now + 1500);
    }
};

TEST_F(CardAlbumTest, PagesWrapBothWaysAndZoomingOutKeepsThePage)
{
    gAlbumPage = 13;
    Open(28);
    ASSERT_EQ(gMenuPageId, 28);
    EXPECT_EQ(gAlbumTransition, 0u);
    EXPECT_EQ(gAlbumPage, 13u);   // the first slide-in keeps the page
    Key(kDikDown);
    EXPECT_EQ(gAlbumPage, 0u);
    Key(kDikUp);
    EXPECT_EQ(gAlbumPage, 13u);
    Key(kDikUp);
    EXPECT_EQ(gAlbumPage, 12u);

    gUnlockBits[1] = 0x3FFF;   // every card of slot 1
    gAlbumSlot = 1;
    Key(kDikReturn);
    EXPECT_EQ(gAlbumTransition, 0u);
    EXPECT_GE(gAlbumCardShown, 0);
    EXPECT_EQ(gAlbumWindow.top, 100.0f);   // the zoomed window is the content area
    EXPECT_EQ(gAlbumWindow.bottom, 499.0f);
    Key(kDikEscape);
    EXPECT_EQ(gAlbumCardShown, -1);
    EXPECT_EQ(gAlbumPage, 12u);
    EXPECT_EQ(gAlbumWindow.top, 300.0f - 136.0f);
    EXPECT_EQ(gAlbumWindow.bottom, 300.0f + 96.0f);
    EXPECT_EQ(gMenuPageId, 28);

    Key(kDikEscape);   // leaving: the logo zooms out
    EXPECT_EQ(gFrontEndLaunchState, 10u);
    EXPECT_NE(gMenuPageId, 28);
}

// Accept on a zoomed card plays its reward's video; a card without a
// reward plays none. The skip hook sees the video while it plays and ends it.
std::vector<std::string> sVideos;
FakeClock *sVideoClock = nullptr;
void VideoSleep(uint32_t ms) { sVideoClock->Advance(ms); }
uint32_t NoteVideo()
{
    sVideos.push_back(QKVideoPlaying() ? QKVideoPlaying() : "");
    return 1;
}

TEST_F(CardAlbumTest, AcceptOnAZoomedBonusCardPlaysItsVideo)
{
    const struct {
        uint32_t page, slot;
        const char *video;  // "" none
    } cases[] = {
        {0, 0, "Video\\bonus1"},
        {6, 2, "Video\\bonus11"},
        {0, 1, "Video\\un7_"},   // reward id 7
        {0, 2, ""},              // no reward, no video
    };
    // The video's waits run on the fake clock, its sound on the silent
    // output.
    sVideoClock = &clock;
    DShowSetSleepHook(VideoSleep);
    DShowSetNullOutput(true);
    QKVideoSetSkipHook(NoteVideo);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.video);
        sVideos.clear();
        gUnlockBits[0] = gUnlockBits[1] = gUnlockBits[2] = 0;
        gUnlockBits[c.slot] = 1u << c.page;
        gAlbumPage = c.page;
        gAlbumSlot = c.slot;
        Open(28);
        ASSERT_EQ(gMenuPageId, 28);
        Key(kDikReturn);
        ASSERT_GE(gAlbumCardShown, 0) << "the card is zoomed";
        EXPECT_TRUE(sVideos.empty()) << "zooming plays nothing";
        Key(kDikReturn);
        if (*c.video)
            EXPECT_EQ(sVideos, std::vector<std::string>{c.video});
        else
            EXPECT_TRUE(sVideos.empty());
        EXPECT_GE(gAlbumCardShown, 0) << "the card stays zoomed after its video";
        Key(kDikEscape);
        Key(kDikEscape);
    }
    QKVideoSetSkipHook(nullptr);
    DShowSetSleepHook(nullptr);
    DShowSetNullOutput(false);
}

TEST_F(CardAlbumTest, TheCaptionFollowsTheRewardOfAHeldCard)
{
    const struct {
        uint32_t page, slot, caption;
    } cases[] = {
        {1, 0, 542},        // special B
        {10, 0, 541},       // special A
        {0, 2, 496},        // no reward: the page's own caption
        {5, 0, 501},
        {0, 1, 537},        // reward id 7
        {13, 2, 537},       // reward id 15
        {0, 0, 540},        // bonus video 1
        {6, 2, 540},        // bonus video 11
    };
    for (const auto &c : cases) {
        gUnlockBits[c.slot] = 0;
        EXPECT_EQ(CardAlbumCaption(c.page, c.slot), 482 + c.page) << c.page << " " << c.slot << " not held";
        gUnlockBits[c.slot] = 1u << c.page;
        EXPECT_EQ(CardAlbumCaption(c.page, c.slot), c.caption) << c.page << " " << c.slot;
        gUnlockBits[c.slot] = 0;
    }
}

TEST_F(CardAlbumTest, TheWindowFadesPiecesInItsBands)
{
    gAlbumWindow = {100.0f, 300.0f, 0.0f, 800.0f, 20.0f, 10.0f, 20.0f};
    EXPECT_EQ(CardAlbumBandAlpha(99.0f), 0u);
    EXPECT_EQ(CardAlbumBandAlpha(110.0f), 127u);
    EXPECT_EQ(CardAlbumBandAlpha(200.0f), 255u);
    EXPECT_EQ(CardAlbumBandAlpha(295.0f), 127u);
    EXPECT_EQ(CardAlbumBandAlpha(301.0f), 0u);
}

TEST_F(CardAlbumTest, TheAwardScreenShowsItsCardsOnePerAccept)
{
    gAwardList[0][0] = 3 * 4 + 0, gAwardList[0][1] = 1;
    gAwardList[1][0] = 3 * 9 + 2, gAwardList[1][1] = 1;
    gAwardListCount = 2;
    Open(44);
    ASSERT_EQ(gMenuPageId, 44);
    EXPECT_EQ(gAwardCardsPending, 2u);
    EXPECT_EQ(AwardCardShown(), 12);
    TapKey(kDikReturn);
    EXPECT_EQ(gAwardCardsPending, 1u);
    EXPECT_EQ(AwardCardShown(), 29);
    EXPECT_EQ(gMenuPageId, 44);
    TapKey(kDikReturn);
    RunTo(now + 1000);
    EXPECT_NE(gMenuPageId, 44);
    EXPECT_EQ(gFrontEndLaunchState, 10u);
}

// ---- panels

TEST_F(CardAlbumTest, AProfileWithEveryCardCounts42AndAGuestCardIsAtLeast210Wide)
{
    const uint32_t all[3] = {0x3FFF, 0x3FFF, 0x3FFF}, more[3] = {0xFFFFFFFFu, 0x3FFF, 0x1};
    EXPECT_EQ(FrontEndUnlockCount(all), 42u);
    EXPECT_EQ(FrontEndUnlockCount(more), 29u);
    EXPECT_GE(FrontEndProfileCardWidth(LanguageText(770), 1.0f), 210.0f);
    EXPECT_EQ(FrontEndProfileCardWidth("Ann", 1.0f), 210.0f);
    EXPECT_EQ(FrontEndProfileCardWidth("Ann", 0.5f), 105.0f);
}

TEST_F(CardAlbumTest, LeavingTheGarageKeepsThePitMenuTrimUnlessTheFrontWingMoved)
{
    CarSetup setup = {};
    setup.v[32] = 0.5f;
    gPlayerSetup = &setup;
    gPlayerDriver = 3;
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        PitPlanEntry e = {};
        e.wingTrim = 0.3f;
        PitPlanPut(3, e);
        std::memcpy(&gPitPlanSaved[16 * 3], &gPitPlans[16 * 3], 16);
        gGarageWingAtEntry = changed ? 0.25f : 0.5f;
        gProfileNamed = 1, gProfileChanged = 1;
        gSessionMenuDeferred = 0;
        FrontEndLeaveGarage();
        EXPECT_EQ(PitPlanGet(3).wingTrim, changed ? 0.0f : 0.3f);
        float saved = 0.0f;
        std::memcpy(&saved, &gPitPlanSaved[16 * 3 + 12], 4);
        EXPECT_EQ(saved, changed ? 0.0f : 0.3f) << "the copy the menu is rebuilt from";
        EXPECT_EQ(gFrontEndLaunchAction, 12u);
        EXPECT_EQ(gFrontEndLaunchState, 1u);
        EXPECT_EQ(gSessionMenuDeferred, 16u);
    }
    gProfileChanged = 0;
    gSessionMenuDeferred = 0;
    FrontEndLeaveGarage();
    EXPECT_EQ(gSessionMenuDeferred, 0u);
    PitPlanPut(3, PitPlanEntry{});
    std::memset(&gPitPlanSaved[16 * 3], 0, 16);
    gPlayerSetup = nullptr;
    gPlayerDriver = -1;
}

} // namespace
