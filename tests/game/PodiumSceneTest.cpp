// The podium in the whole game on the demo season: the "Podium" session
// entered from the front end plays its sequence, which builds the win set
// with the player's car at "carpos", the figures at their nodes playing
// their plans, and in kinds 1 and 2 the bottle in the driver's hand; accept
// on page 45 goes back to the front end before the sequence's own end. A
// championship started on the season page reaches its one-lap race; that
// race won and its results accepted lead to the podium of the win.
#include "tests/game/PodiumGame.h"

#include "engine/QKFile.h"
#include "tools/datagen/SequenceWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class PodiumScene : public PodiumGame {
protected:
    // From the front end into the podium: the event's end as race control
    // posts it, with the session's random choice seeded.
    void Visit(uint32_t seed, Seen *seen)
    {
        script.push_back({"the front end", [] { return At(SESSION_FRONTEND) && gMenuPageId >= 0; },
                          [seed] {
                              FrontEndClosePage();
                              CrtSrand(seed);
                              gPendingSessionRequest = 5;
                          }});
        Watch(&script, seen, SESSION_FRONTEND);
    }
    std::vector<Step> script;
};

TEST_F(PodiumScene, AWinShowsTheSetTheCarTheFiguresAndTheBottleInTheDriversHand)
{
    Seen seen[2];
    // The session draws the kind from the generator: seed 7 gives 2, seed 2
    // gives 1.
    Visit(7, &seen[0]);
    Visit(2, &seen[1]);
    Play(script);
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Podium", "Podium>FrontEnd",
                                                  "FrontEnd>Podium", "Podium>FrontEnd"}));
    // Driver 1's opening (10.333 s) or 2's (8.333 s), played once, each
    // 40-ms update adding 1 / (40 d).
    const float rates[3] = {0.0f, 1.0f / (40.0f * 10.333f), 1.0f / (40.0f * 8.333f)};
    uint32_t kindsSeen = 0;
    for (const Seen &s : seen) {
        SCOPED_TRACE(s.kind);
        ASSERT_TRUE(s.kind == 1 || s.kind == 2) << "the seeds choose a win of kind 1 or 2";
        kindsSeen |= 1u << s.kind;
        EXPECT_EQ(s.record[1], 0u) << "the player's team's car data";
        EXPECT_TRUE(s.carAtItsStand);
        EXPECT_TRUE(s.figuresAtNodes);
        EXPECT_FALSE(s.otherDriverShown);
        EXPECT_TRUE(s.bottleInHand);
        EXPECT_EQ(s.driverAnimation, s.kind);
        const float updates = float(s.time[1] - s.time[0]) / 40.0f;
        EXPECT_NEAR(s.driverPhase[1] - s.driverPhase[0], updates * rates[s.kind], 1.5f * rates[s.kind]);
        EXPECT_GT(s.girlPhase[1], s.girlPhase[0]) << "the girls play too";
        EXPECT_TRUE(s.sequenceRunning) << "accept goes on before the sequence's end";
    }
    EXPECT_EQ(kindsSeen, 0x6u) << "kinds 1 and 2";
}

// A damaged podium sequence (a camera shot cut short) is refused naming the
// field, and the podium goes on to the front end at once, with no scene
// built and no key pressed. The damaged file is the sequence's language
// variant ("A") in a second data root, which the session prefers.
TEST_F(PodiumScene, ADamagedSequenceIsRefusedAndThePodiumGoesOn)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing::TempDir()) / "podium_damaged_seq";
    fs::create_directories(root / "Seqs");
    const std::vector<uint8_t> image = SequenceWriteImage({{3, 0, std::vector<uint8_t>(91, 0)}, {12, 5000, {}}});
    std::ofstream(root / "Seqs" / "Podium2A.seq", std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    const std::string rootText = root.string();
    bool sceneBuilt = true;
    script = {
        {"the front end", [] { return At(SESSION_FRONTEND) && gMenuPageId >= 0; },
         [&] {
             QKSearchSet &set = gQKSearchSets[0];
             ASSERT_LT(set.count, uint32_t(QK_FILE_SET_ROOTS));
             set.roots[set.count++] = rootText.c_str();
             FrontEndClosePage();
             CrtSrand(7);  // kind 2
             gPendingSessionRequest = 5;
         }},
        {"the podium", [] { return At(SESSION_PODIUM); }, nullptr},
        {"the front end again", [] { return At(SESSION_FRONTEND); },
         [&] { sceneBuilt = PodiumFigureObject(0) != nullptr || PodiumDisplayCar() != nullptr; }},
    };
    Play(script);
    fs::remove_all(root);
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Podium", "Podium>FrontEnd"}));
    EXPECT_FALSE(sceneBuilt);
    bool named = false;
    for (const std::string &line : printed)
        named |= line.find("Podium2A.seq\": command 0 (camera shot): payload size 91 is below 92") != std::string::npos;
    EXPECT_TRUE(named) << "the refusal names the file, the command and the field";
}

// A championship from the season page (page 5) opened directly: its start
// plays the first event's intro, and page 6's race runs one lap (the
// event's 4 laps at race length 2) with the season's points kept.
TEST_F(PodiumScene, TheSeasonPagesChampionshipReachesItsOneLapRace)
{
    maxTicksPerStep = 20000;
    int32_t laps = -1;
    uint32_t season = 0;
    std::vector<Step> script = {
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [] {
             // A player with a profile of their own comes back to the
             // season's pages between the events.
             gProfileChosen = 1;
             FrontEndGotoPage(5, 0);
         }},
        {"the season page's start", Focused(5, 33),
         [this] {
             gMenuPages[5].items[2].value = 2;  // race length 2: a quarter of the event's laps
             Tap(DIK_RETURN);
         }},
        {"the event's intro", [] { return At(SESSION_RACE_INTRO); }, nullptr},
        {"faded in", [] { return gFrontEndLaunchState == 0; }, [this] { Tap(DIK_RETURN); }},
        {"the event page's race", Focused(6, 41), [this] { Tap(DIK_RETURN); }},
        {"pre-race", [] { return At(SESSION_PRE_RACE); },
         [&] {
             laps = gRaceLaps;
             season = gSeasonMode;
         }},
    };
    for (const Step &s : GridAccept()) script.push_back(s);
    script.push_back({"race", [] { return At(SESSION_RACE); }, nullptr});
    Play(script);
    gProfileChosen = 0;
    gSeasonMode = 0;
    ASSERT_TRUE(up);
    EXPECT_EQ(laps, 1);
    EXPECT_EQ(season, 1u);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>FrontEnd",
                                                  "FrontEnd>Pre-Race", "Pre-Race>Race"}));
}

class PodiumRace : public PodiumScene {
protected:
    // Page 5 opened directly, its start, the event's intro, page 6's one-lap
    // race won, its results accepted once final, then the podium.
    void Check(uint32_t seed, uint32_t kind);
    void Run(uint32_t seed, Race *race, Seen *seen)
    {
        script = WonRace(race);
        Watch(&script, seen, SESSION_SCOREBOARD);
        PlayRace(seed, script);
    }
};

// Page 5's championship: the first event's one-lap race won, its results
// accepted once final (not before), and the podium of the win: with seed 7
// kind 2, with seed 8 kind 1, each with the bottle in the driver's hand.
void PodiumRace::Check(uint32_t seed, uint32_t kind)
{
    Race race;
    Seen seen;
    Run(seed, &race, &seen);
    ASSERT_TRUE(up);
    EXPECT_EQ(race.finishPosition, 0) << "the player won";
    EXPECT_EQ(race.endReason, 1);
    EXPECT_EQ(race.cars, 20) << "the player and the event's 19 computer cars";
    EXPECT_TRUE(race.acceptedEarly);
    EXPECT_FALSE(race.finalBeforeAllEnded) << "a championship's results are final once every car has finished";
    EXPECT_EQ(race.positionAccepted, 0);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>FrontEnd",
                                                  "FrontEnd>Pre-Race", "Pre-Race>Race", "Race>Race Debrief",
                                                  "Race Debrief>Podium", "Podium>ScoreBoard"}));
    EXPECT_EQ(seen.kind, kind);
    EXPECT_EQ(seen.record[1], 0u) << "the player's team's car data";
    // The first listed seat's team (a choosable one) has no season livery:
    // the car on display wears its own.
    EXPECT_EQ(seen.record[2], 0xffffffffu) << "the livery the race was set up with";
    EXPECT_TRUE(seen.carAtItsStand);
    EXPECT_TRUE(seen.figuresAtNodes);
    EXPECT_FALSE(seen.otherDriverShown);
    EXPECT_TRUE(seen.bottleInHand);
    EXPECT_EQ(seen.driverAnimation, kind);
    EXPECT_GT(seen.driverPhase[1], seen.driverPhase[0]) << "the driver plays";
    EXPECT_GT(seen.girlPhase[1], seen.girlPhase[0]) << "the girls play";
    EXPECT_TRUE(seen.sequenceRunning) << "accept goes on before the sequence's end";
}

TEST_F(PodiumRace, AWonRaceAcceptedReachesTheSecondWinPodium) { Check(7, 2); }
TEST_F(PodiumRace, AWonRaceAcceptedReachesTheFirstWinPodium) { Check(8, 1); }

}  // namespace
