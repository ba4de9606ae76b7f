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
#include "game/cars/Car.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"

#include "tests/support/D3D8ReadBack.h"
#include "tests/support/PixelDump.h"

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
        gClearTarget = 0;
        WholeGame::TearDown();
    }
    std::vector<Step> LessonOneToGold(bool *done);
};

// Page 18 opened directly, its first lesson played to the gold branch and
// back to page 18; `done` is set once page 18 shows again.
std::vector<WholeGame::Step> MasterclassGame::LessonOneToGold(bool *done)
{
    return {
        // A chosen profile: the guest's medals would go with the guest
        // profile loaded again at the front end's entry.
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [] {
             gProfileChosen = 1;
             FrontEndGotoPage(18, 0);
         }},
        {"page 18", [] { return gMenuPageId == 18; },
         [] {
             gFrontEndLaunchPage = 18;
             gFrontEndLaunchItem = 0;
             gFrontEndLaunchState = 0;
             FrontEndClosePage();
             FrontEndSetupRace();
             gPendingSessionRequest = 1;
         }},
        {"the lesson's first step", [] { return At(SESSION_MASTERCLASS) && gCurrentSequencer; },
         [] {
             EXPECT_EQ(gMasterclassActive, 1u);
             EXPECT_EQ(gMasterclassLesson, 0u);
             EXPECT_NE(gMasterclassBank, QK_MEMORY_NONE) << "MC1A.bsw";
             EXPECT_GT(gSequenceSubtitleCount, 0u) << "MC1A.txt";
         }},
        {"narration", [] { return gSequenceSubtitleLine == 0; }, nullptr},
        {"the prompt", [] { return gMasterclassPromptState == 1; },
         [this] {
             EXPECT_EQ(SequencerIsFrozen(), 1u);
             EXPECT_EQ(gActiveWorld->clock.rate, 0.0f) << "the world stands";
             Tap(DIK_RETURN);
         }},
        {"answered", [] { return gMasterclassPromptState == 0; }, nullptr},
        {"the test is set up", [] { return gMasterclassTestLesson == 0; },
         [] {
             EXPECT_NE(gMasterclassEndHook, nullptr);
             EXPECT_EQ(gGameMode, 3u);
             ASSERT_NE(gCurrentTrackRecord, nullptr);
             EXPECT_STREQ(SeasonText(gCurrentTrackRecord->texts[0]), "Texas") << "the lesson's track";
             EXPECT_NE(GameControlSlotCar(gPlayerDriver), nullptr) << "the player's car on the demo oval";
             EXPECT_EQ(gFieldCount, 1u) << "the player is the scene's only field entrant";
             EXPECT_GE(gServiceSlot, 0) << "the pace car leaves through the pit lane";
             EXPECT_EQ(gRaceLaps, 1);
             // Two laps, the second's best at the gold time: the grade ends
             // the player's race.
             MasterclassLapTimed(60000, 1);
             MasterclassLapTimed(10u * gMasterclassThresholds[0], 2);
             EXPECT_EQ(gMasterclassResult, 0);
             const CarRecord *player = GameControlSlotCar(gPlayerDriver);
             ASSERT_NE(player, nullptr);
             EXPECT_NE(player->flags & CAR_RACE_ENDED, 0u);
             EXPECT_EQ(player->endReason, 1u);
             EXPECT_NE(gMasterclassEndHook, nullptr) << "race control ends the lesson, not the test";
         }},
        // Race control's end wait (125 ticks) runs out and calls the end
        // hook, which clears every hook.
        {"race control ends the test", [] { return gMasterclassEndHook == nullptr; }, nullptr},
        {"the gold branch", [] { return gMasterclassPromptState == 2; },
         [this] {
             EXPECT_EQ(gMasterclassMedals[2] & 1, 1);
             EXPECT_EQ(gMasterclassMedals[1] & 1, 1);
             EXPECT_EQ(gMasterclassMedals[0] & 1, 1);
             EXPECT_EQ(gProfileChanged, 1u);
             Tap(DIK_RETURN);
         }},
        {"back at the front end", [] { return At(SESSION_FRONTEND) && !gMasterclassActive; },
         [] { FrontEndGotoPage(18, 0); }},
        {"page 18 shows the medal", [] { return gMenuPageId == 18; },
         [done] {
             EXPECT_EQ(gMasterclassMedals[2] & 1, 1) << "lesson 1 marked gold";
             // The medal bytes are the profile's own.
             EXPECT_EQ(gProfile.record.tutorial[0] & 1, 1);
             EXPECT_EQ(gProfile.record.tutorial[1] & 1, 1);
             EXPECT_EQ(gProfile.record.tutorial[2] & 1, 1);
             *done = true;
         }},
    };
}

TEST_F(MasterclassGame, PageEighteensFirstLessonPlaysToAGoldMedal)
{
    bool done = false;
    Play(LessonOneToGold(&done));
    ASSERT_TRUE(up);
    EXPECT_TRUE(done);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Masterclass", "Masterclass>FrontEnd"}));
}

// The same lesson on the GL device without a display: back on page 18 the
// first lesson's item carries the gold medal, the second none (its frame is
// dumped as "masterclass-page18" when QK_TEST_PICTURES names a folder).
TEST_F(MasterclassGame, OnTheGLDevicePage18ShowsTheFirstLessonsGoldMedal)
{
    drift = 16;
    bool done = false;
    uint32_t frame = 0;
    std::vector<uint32_t> pixels;
    int32_t x[2] = {}, y[2] = {};
    std::vector<Step> script = LessonOneToGold(&done);
    script.push_back({"page 18's items", nullptr, [&] {
                          gClearTarget = 1;
                          frame = gMainFrameNumber;
                      }});
    script.push_back({"page 18 settled", [&] { return gMainFrameNumber > frame + 30; },
                      [&] {
                          for (int i = 0; i < 2; i++) {
                              const Widget *w = gMenuPages[18].items[i].widget;
                              ASSERT_NE(w, nullptr) << i;
                              QKWidgetsGetPosition(w, &x[i], &y[i]);
                          }
                          UINT width = 0, height = 0;
                          pixels = D3D8ReadBackBuffer(gQKDevice, &width, &height);
                          DumpPixelsIfAsked(pixels, width, height, "masterclass-page18");
                      }});
    Play(script, D3D8_BACKEND_GL);
    if (!up || !gQKDevice) GTEST_SKIP() << "no GL device here";
    EXPECT_TRUE(done);
    ASSERT_EQ(pixels.size(), size_t(640 * 480));
    // The 16 x 16 medal left of each item: gold (255, 172, 0) for lesson 1,
    // none for lesson 2.
    auto at = [&](int32_t px, int32_t py) { return pixels[size_t(py) * 640 + size_t(px)] & 0xffffffu; };
    EXPECT_EQ(at(x[0] - 17 + 8, y[0] + 8), 0xFFAC00u);
    EXPECT_NE(at(x[1] - 17 + 8, y[1] + 8), 0xFFAC00u);
    EXPECT_NE(at(x[1] - 17 + 8, y[1] + 8), 0xBCBCBCu);
    EXPECT_NE(at(x[1] - 17 + 8, y[1] + 8), 0x9D4623u);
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
