// Race set-up from the launch page on the demo season and on seasons made
// to lack what a page asks for: the laps rule, the intro's two passes, the
// variant-0 runs of practice and qualifying, and refused launches.
#include "tests/game/LaunchWorld.h"
#include "tests/game/WholeGame.h"

namespace {

class RaceSetupTest : public LaunchWorld {
protected:
    void Launch(int32_t page, int32_t item)
    {
        gFrontEndLaunchPage = page;
        gFrontEndLaunchItem = item;
    }
    // The demo season with a second variant of "Texas" on its own folder.
    SeasonFile WithVariant1()
    {
        SeasonFile s = SeasonDemo('A');
        SeasonFileTrack v1 = s.tracks[0];
        v1.id = 2;
        v1.variant = 1;
        v1.defaultLaps = 30;
        s.tracks.push_back(v1);
        return s;
    }
};

TEST(RaceSetupLaps, TheLapsRule)
{
    struct Case {
        uint32_t choice;
        int16_t defaultLaps;
        int32_t laps;
    };
    for (const Case &c : {Case{0, 30, 10}, Case{1, 30, 20}, Case{2, 30, 7}, Case{3, 30, 15}, Case{4, 30, 30},
                          Case{3, 4, 2}, Case{2, 3, 1}, Case{2, 0, 1}, Case{9, -5, 1}, Case{3, 201, 100}})
        EXPECT_EQ(FrontEndLapsRule(c.choice, c.defaultLaps), c.laps) << c.choice << " of " << c.defaultLaps;
}

TEST_F(RaceSetupTest, TheDemoEventsAreFourLapsOnTheDemoOval)
{
    for (const char *name : {"Texas", "Varnholm"}) {
        const uint32_t e = FrontEndFindEntry(name, 0);
        ASSERT_LT(e, gSeason.eventCount) << name;
        const SeasonEventRecord *event = SeasonEvent(e);
        EXPECT_EQ(event->laps, 4) << name;
        EXPECT_EQ(SeasonEventTrack(event)->variant, 0) << name;
    }
}

TEST_F(RaceSetupTest, OnlyTheFirstLaunchFromTheMainMenuPlaysTheIntro)
{
    Launch(70, 1);
    gMenuPages[70].items[3].value = 1;
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gGameMode, 5u);
    EXPECT_EQ(gFrontEndIntroPending, 1u);
    EXPECT_EQ(gCurrentEvent, FrontEndFindEntry("Texas", 0));
    EXPECT_EQ(gRaceLaps, 10);
    EXPECT_EQ(gGameOptions[20], 19u) << "the event's 20 cars less the player's";
    EXPECT_STREQ(gTrackName, SeasonText(SeasonTrack(0)->texts[1]));
    // The intro's end runs the set-up again: the real race.
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gGameMode, 3u);
    // Later launches from the page go straight to their session.
    Launch(70, 0);
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gGameMode, 1u);
    EXPECT_EQ(gRaceLaps, -1);
    EXPECT_FLOAT_EQ(gPracticeFuel, 0.5f);
}

TEST_F(RaceSetupTest, HardDifficultyQualifiesFirstOnTheMainMenu)
{
    gFrontEndIntroPending = 1;
    Launch(70, 1);
    gMenuPages[70].items[3].value = 2;
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gGameMode, 2u);
    EXPECT_EQ(gPreQualifyFlag, 1u);
    EXPECT_EQ(gRaceLaps, 2);
    EXPECT_EQ(gRaceLapsDefault, 10);
}

TEST_F(RaceSetupTest, SingleRaceLapsAndTheLongRace)
{
    InstallSeason(WithVariant1());
    struct Case {
        int32_t choice;
        int32_t laps;
        uint32_t longRace;
    };
    // Track choice 0 is "Texas" at its first record, default 4 laps; the
    // variant-1 record is reached through the folder.
    gSeason.tracks[0].defaultLaps = 42;
    for (const Case &c : {Case{0, 10, 0}, Case{1, 20, 0}, Case{2, 10, 0}, Case{3, 21, 1}, Case{4, 42, 1}}) {
        gFrontEndIntroPending = 1;
        Launch(2, 1);
        gMenuPages[2].items[4].value = c.choice;
        gMenuPages[2].items[6].value = 1;
        ASSERT_EQ(FrontEndSetupRace(), 1u);
        EXPECT_EQ(gRaceLaps, c.laps) << c.choice;
        EXPECT_EQ(gLongRace, c.longRace) << c.choice;
        EXPECT_EQ(gGameMode, 3u);
        EXPECT_EQ(gFrontEndIntroPending, 0u) << "page 2's second pass clears the intro";
    }
}

TEST_F(RaceSetupTest, PracticeFromTheSingleRacePageRunsOnVariantZero)
{
    InstallSeason(WithVariant1());
    gMenuPages[2].items[3].maximum = int32_t(gSeasonTables.counts[SEASON_LIST_TRACKS]) - 1;
    Launch(2, 0);
    gMenuPages[2].items[3].value = 0;
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gTrackVariant, 0);
    // Variant 1 chosen: practice still runs on variant 0 and comes back to page 2.
    gSeasonTables.tracks[0].firstRecord = uint32_t(gSeason.trackCount - 1);
    ASSERT_EQ(SeasonTrack(gSeasonTables.tracks[0].firstRecord)->variant, 1);
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gTrackVariant, 0);
    EXPECT_EQ(gCurrentTrackRecord, SeasonTrack(0));
    EXPECT_EQ(gCurrentTrackIndex, 0u);
    EXPECT_EQ(gGameMode, 1u);
    EXPECT_EQ(gFrontEndHomePage, 2);
    EXPECT_EQ(gRaceLaps, -1);
}

TEST_F(RaceSetupTest, AChampionshipRaceFillsTheQualifyingTable)
{
    gSeasonMode = 1;
    gCurrentEvent = 0;
    Launch(6, 2);
    for (int32_t difficulty : {1, 2}) {
        gMenuPages[5].items[3].value = difficulty;
        gMenuPages[5].items[2].value = 1;
        gPreQualifyFlag = 0;
        ASSERT_EQ(FrontEndSetupRace(), 1u);
        EXPECT_EQ(gGameMode, 3u);
        EXPECT_EQ(gQualifyLast, 19);
        EXPECT_EQ(gPreQualifyFlag, difficulty == 2 ? 1u : 0u);
        EXPECT_EQ(gRaceLaps, difficulty == 2 ? 2 : 20);
        EXPECT_EQ(gRaceLapsDefault, 20);
    }
}

TEST_F(RaceSetupTest, TheSpecialEventQualifiesFourLapsWith32Cars)
{
    Launch(8, 0);
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gFeatureEvent, 1u);
    EXPECT_EQ(gGameMode, 5u);
    EXPECT_EQ(gCurrentEvent, FrontEndFindEntry("Varnholm", 0));
    Launch(9, 1);
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gGameOptions[20], 32u);
    EXPECT_EQ(gGameMode, 2u);
    EXPECT_EQ(gRaceLaps, 4);
}

TEST_F(RaceSetupTest, ASeasonWithoutTheEventRefusesTheLaunch)
{
    SeasonFile s = SeasonDemo('A');
    s.tracks[0].texts[0] = "Elsewhere";
    s.tracks[1].texts[0] = "Nowhere";
    InstallSeason(s);
    for (int32_t page : {70, 8}) {
        Launch(page, 1);
        EXPECT_EQ(FrontEndSetupRace(), 0u) << page;
        EXPECT_NE(std::string(gFrontEndSetupError).find(page == 70 ? "\"Texas\"" : "\"Varnholm\""),
                  std::string::npos)
            << gFrontEndSetupError;
    }
    // Through the launch: no session is asked for and the page comes back.
    Launch(70, 1);
    FrontEndLaunch(1);
    Frame(0);
    Frame(1001);
    EXPECT_EQ(gPendingSessionRequest, 0u);
    EXPECT_EQ(gFrontEndLaunchState, 4u);
    EXPECT_EQ(Requested(), 70);
}

TEST_F(RaceSetupTest, ComputerCarsAreHeldToTheDriverSlots)
{
    SeasonFile s = SeasonDemo('A');
    s.events[0].fieldSize = 300;
    for (uint32_t k = s.events[0].entries.size(); k < 300; k++) s.events[0].entries.push_back(6);
    InstallSeason(s);
    gSeasonMode = 1;
    gCurrentEvent = 0;
    Launch(6, 0);
    ASSERT_EQ(FrontEndSetupRace(), 1u);
    EXPECT_EQ(gGameOptions[20], 39u);
}

TEST_F(RaceSetupTest, AChampionshipStartsAtItsFirstEvent)
{
    gCurrentEvent = 1;
    gGameOptions[20] = 12;
    ASSERT_EQ(FrontEndStartChampionship(), 1u);
    EXPECT_EQ(gSeasonMode, 1u);
    EXPECT_EQ(gGameMode, 5u);
    EXPECT_EQ(gCurrentEvent, 0u);
    EXPECT_EQ(gGameOptions[20], 0u);
    EXPECT_EQ(gCurrentTrackRecord, SeasonEventTrack(SeasonEvent(0)));
}

TEST_F(RaceSetupTest, ResumingTheSpecialEventMarksItsLastDay)
{
    gProfile.record.seasonEvent = 1;
    ASSERT_EQ(FrontEndResumeSession(19), 1u);
    EXPECT_EQ(gFeatureEvent, 3u);
    EXPECT_EQ(gSavedSessionKind, 8u);
    EXPECT_EQ(gGameMode, 3u);
    EXPECT_EQ(gFrontEndLaunchState, 3u);
    ASSERT_EQ(FrontEndResumeSession(16), 1u);
    EXPECT_EQ(gCurrentEvent, 1u);
    EXPECT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gSeasonMode, 1u);
    // A profile naming an event past the season's is refused.
    gProfile.record.seasonEvent = 200;
    gPendingSessionRequest = 0;
    EXPECT_EQ(FrontEndResumeSession(17), 0u);
    EXPECT_EQ(gPendingSessionRequest, 0u);
}

// The main menu's race in the whole game, as a player starts it: "Start
// Race" fades the page out, the race intro's scene plays to its end, whose
// launch sets the race up again and leads to the pre-race on the demo oval.
class MainMenuRaceTest : public WholeGame {
protected:
    void TearDown() override
    {
        gFrontEndIntroPending = 0;
        gGameMode = 0;
        WholeGame::TearDown();
    }
};

TEST_F(MainMenuRaceTest, TheMainMenusRaceGoesThroughItsIntroToTheGridOfTheDemoOval)
{
    const uint8_t kDikReturn = 0x1c;
    const uint32_t kStartRaceText = 34;
    gFrontEndIntroPending = 0;  // as at the program's start
    uint32_t introStarted = 0;
    Play({
        {"the first page", [] { return gCurrentSession == SESSION_FRONTEND && gMenuPageId == 70; }, nullptr},
        {"the race item", Focused(70, kStartRaceText), [&] { Tap(kDikReturn); }},
        {"the launch", [] { return gFrontEndLaunchState != 0; },
         [] { EXPECT_EQ(gFrontEndLaunchAction, 1u) << "the race's set-up when the page has faded out"; }},
        {"race intro", [] { return gCurrentSession == SESSION_RACE_INTRO; },
         [&] {
             EXPECT_EQ(gGameMode, 5u);
             EXPECT_EQ(gFrontEndIntroPending, 1u);
             introStarted = gSystemWorld.clock.current;
         }},
        {"faded in on the intro", [] { return gFrontEndLaunchState == 0; }, nullptr},
        // Played to its end (14 s), the intro's sequence asks for the next launch.
        {"the intro's end", [] { return gFrontEndLaunchAction == 9 && gFrontEndLaunchState != 0; },
         [&] { EXPECT_GT(gSystemWorld.clock.current - introStarted, 13000u) << "its 14 s, less the switch's loading"; }},
        {"pre-race", [] { return gCurrentSession == SESSION_PRE_RACE; },
         [] {
             EXPECT_EQ(gGameMode, 3u);
             EXPECT_EQ(gRaceLaps, 10);
             EXPECT_EQ(gTrackVariant, 0);
             EXPECT_STREQ(gTrackName, "Tracks\\Texas") << "the demo oval";
             EXPECT_EQ(gCurrentEvent, FrontEndFindEntry("Texas", 0));
             EXPECT_EQ(gFrontEndIntroPending, 1u) << "the next launch from the page goes straight to its session";
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>Pre-Race"}));
}

} // namespace
