// A lesson in the whole game: page 18 opened directly, its first lesson's
// narration and prompt, the test on the demo oval graded from fed laps, the
// medal in the profile and on page 18, and the way back to the front end.
#include "tests/game/WholeGame.h"

#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/Masterclass.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/RaceSetup.h"
#include "game/frontend/Sequencer.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

class MasterclassGame : public WholeGame {
protected:
    void TearDown() override
    {
        gGameMode = 0;
        gProfileChosen = 0;
        gMasterclassMedals[0] = gMasterclassMedals[1] = gMasterclassMedals[2] = 0;
        MasterclassReset();
        WholeGame::TearDown();
    }
};

TEST_F(MasterclassGame, PageEighteensFirstLessonPlaysToAGoldMedal)
{
    bool done = false;
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [] { FrontEndGotoPage(18, 0); }},
        {"page 18", [] { return gMenuPageId == 18; },
         [&] {
             gFrontEndLaunchPage = 18;
             gFrontEndLaunchItem = 0;
             gFrontEndLaunchState = 0;
             FrontEndClosePage();
             FrontEndSetupRace();
             gPendingSessionRequest = 1;
         }},
        {"the lesson's first step", [] { return At(SESSION_MASTERCLASS) && gCurrentSequencer; },
         [&] {
             EXPECT_EQ(gMasterclassActive, 1u);
             EXPECT_EQ(gMasterclassLesson, 0u);
             EXPECT_NE(gMasterclassBank, QK_MEMORY_NONE) << "MC1A.bsw";
             EXPECT_GT(gSequenceSubtitleCount, 0u) << "MC1A.txt";
         }},
        {"narration", [] { return gSequenceSubtitleLine == 0; }, nullptr},
        {"the prompt", [] { return gMasterclassPromptState == 1; },
         [&] {
             EXPECT_EQ(SequencerIsFrozen(), 1u);
             EXPECT_EQ(gActiveWorld->clock.rate, 0.0f) << "the world stands";
             Tap(DIK_RETURN);
         }},
        {"answered", [] { return gMasterclassPromptState == 0; }, nullptr},
        {"the test is set up", [] { return gMasterclassTestLesson == 0; },
         [&] {
             EXPECT_NE(gMasterclassEndHook, nullptr);
             EXPECT_EQ(gGameMode, 3u);
             ASSERT_NE(gCurrentTrackRecord, nullptr);
             EXPECT_STREQ(SeasonText(gCurrentTrackRecord->texts[0]), "Texas") << "the lesson's track";
             EXPECT_NE(GameControlSlotCar(gPlayerDriver), nullptr) << "the player's car on the demo oval";
             // Two laps, the second's best at the gold time.
             MasterclassLapTimed(60000, 1);
             MasterclassLapTimed(10u * gMasterclassThresholds[0], 2);
             EXPECT_EQ(gMasterclassResult, 0);
             if (gMasterclassEndHook) gMasterclassEndHook();
         }},
        {"the gold branch", [] { return gMasterclassPromptState == 2; },
         [&] {
             EXPECT_EQ(gMasterclassMedals[2] & 1, 1);
             EXPECT_EQ(gMasterclassMedals[1] & 1, 1);
             EXPECT_EQ(gMasterclassMedals[0] & 1, 1);
             EXPECT_EQ(gProfileChanged, 1u);
             Tap(DIK_RETURN);
         }},
        {"back at the front end", [] { return At(SESSION_FRONTEND) && !gMasterclassActive; },
         [] { FrontEndGotoPage(18, 0); }},
        {"page 18 shows the medal", [] { return gMenuPageId == 18; },
         [&] {
             EXPECT_EQ(gMasterclassMedals[2] & 1, 1) << "lesson 1 marked gold";
             done = true;
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_TRUE(done);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Masterclass", "Masterclass>FrontEnd"}));
}

// The garage lesson: its step opens the garage's page 47, and leaving the
// garage goes on with the continuation script "MC3B.spt" at its test.
TEST_F(MasterclassGame, TheGarageLessonOpensPage47AndGoesOnInItsContinuation)
{
    bool done = false;
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [] {
             gFrontEndLaunchPage = 18;
             gFrontEndLaunchItem = 2;
             FrontEndClosePage();
             FrontEndSetupRace();
             gPendingSessionRequest = 1;
         }},
        {"the prompt", [] { return At(SESSION_MASTERCLASS) && gMasterclassPromptState == 1; },
         [&] { Tap(DIK_RETURN); }},
        {"the garage", [] { return At(SESSION_GARAGE) && gMenuPageId == 47; },
         [&] {
             EXPECT_EQ(gMasterclassActive, 1u) << "the lesson waits for the garage";
             FrontEndClosePage();
             gPendingSessionRequest = 1;
         }},
        {"the continuation's test", [] { return At(SESSION_MASTERCLASS) && gMasterclassTestLesson == 2; },
         [&] {
             EXPECT_EQ(gMasterclassSetupLessonOn, 1u);
             EXPECT_EQ(gMasterclassSetupSaved, 1u);
             done = true;
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_TRUE(done);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Masterclass", "Masterclass>Garage",
                                                  "Garage>Masterclass"}));
}

} // namespace
