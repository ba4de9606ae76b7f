// The podium in the whole game on the demo season: the "Podium" session
// entered from the front end plays its sequence, which builds the win set
// with the player's car at "carpos", the figures at their nodes playing
// their plans, and in kinds 1 and 2 the bottle in the driver's hand; accept
// on page 45 goes back to the front end before the sequence's own end. A
// championship started on the season page reaches its one-lap race; that
// race won and its results accepted lead to the podium of the win.
#include "tests/game/WholeGame.h"

#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "game/cars/CarModelInstance.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/Podium.h"
#include "game/frontend/RaceSetup.h"
#include "game/frontend/Sequencer.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/shell/ShellStubs.h"
#include "game/view/AnimObject.h"
#include "platform/crt/crt_rand.h"
#include "tools/datagen/SequenceWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

FrameNode *SetNode(const char *name)
{
    ModelInstance *set = PodiumSceneInstance();
    InstanceNode *node = set ? QKMeshTreeFindInstanceNode(set, name, 0) : nullptr;
    return node ? node->frame : nullptr;
}

struct Seen {
    uint32_t kind = 99;
    bool carAtItsStand = false, bottleInHand = false, figuresAtNodes = false;
    uint32_t record[5] = {};
    uint32_t driverAnimation = 99;
    float driverPhase[2] = {}, girlPhase[2] = {};
    uint32_t time[2] = {};
    bool sequenceRunning = false;
    bool otherDriverShown = true;
};

// What the podium's scene holds once its figures stand.
void LookAtTheScene(Seen *seen)
{
    seen->kind = gPodiumKind;
    for (uint32_t k = 0; k < 5; k++) seen->record[k] = PodiumRecord()[k];
    const CarModelInstance *car = PodiumDisplayCar();
    seen->carAtItsStand = car && car->instance && SetNode("carpos") &&
                          car->instance->frame == SetNode("carpos");
    // The driver of the player's sex stands, the other not.
    const bool female = PodiumRecord()[4] != 0;
    const char *const nodes[4] = {"pitbabea", "pitbabeb", "dignitary",
                                  female ? "femaledriver" : "maledriver"};
    const uint32_t figures[4] = {0, 1, 2, female ? 4u : 3u};
    seen->otherDriverShown = PodiumFigureObject(female ? 3 : 4) != nullptr;
    bool atNodes = true;
    for (uint32_t i = 0; i < 4; i++) {
        QKGameObject *o = PodiumFigureObject(figures[i]);
        AnimObjectData *d = o ? AnimObjectGet(o) : nullptr;
        atNodes &= d && d->instance && d->instance->frame == SetNode(nodes[i]);
    }
    seen->figuresAtNodes = atNodes;
    QKGameObject *driver = PodiumFigureObject(female ? 4 : 3);
    AnimObjectData *d = driver ? AnimObjectGet(driver) : nullptr;
    seen->bottleInHand = d && d->guide && PodiumBottleFrame() &&
                         PodiumBottleFrame()->parent == d->guide->frame;
}

class PodiumScene : public WholeGame {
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
        Watch(seen, SESSION_FRONTEND);
    }
    // The podium's scene formed, its figures a second on, and accept on page
    // 45 going on to the session after it.
    void Watch(Seen *seen, int32_t after)
    {
        script.push_back({"the scene", [] { return At(SESSION_PODIUM) && PodiumFigureObject(0); },
                          [seen] { LookAtTheScene(seen); }});
        // The figures play on the active world's clock.
        for (uint32_t k = 0; k < 2; k++)
            script.push_back({"a second on", [k, seen] { return k == 0 || gActiveWorld->clock.time >= seen->time[0] + 1000; },
                              [k, seen] {
                                  seen->time[k] = gActiveWorld->clock.time;
                                  QKGameObject *driver = PodiumFigureObject(PodiumRecord()[4] ? 4 : 3);
                                  QKGameObject *girl = PodiumFigureObject(0);
                                  if (driver) {
                                      seen->driverAnimation = AnimObjectGetAnim(driver);
                                      seen->driverPhase[k] = AnimObjectGetPhase(driver);
                                  }
                                  if (girl) seen->girlPhase[k] = AnimObjectGetPhase(girl);
                              }});
        script.push_back({"accept on page 45", [] { return gMenuPageId == 45 && gMenuPages[45].widget; },
                          [this, seen] {
                              seen->sequenceRunning = gSequenceObject != QK_NO_OBJECT;
                              Tap(DIK_RETURN);
                          }});
        script.push_back({"on after the podium", [after] { return At(after); },
                          [] { EXPECT_EQ(gPodiumActive, 0u) << "leaving the session stops the podium"; }});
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

// The player's car driven by the AI for its player, as the race debrief
// drives it.
void AIDrivesThePlayer()
{
    CarRecord *car = GameControlSlotCar(gPlayerDriver);
    if (!car || (car->flags & CAR_RACE_ENDED) || (car->flags & CAR_AI_DRIVEN)) return;
    DriverSlotSetController(car->index, CONTROLLER_AI);
    car->flags = (car->flags | CAR_AI_DRIVEN) & ~uint32_t(CAR_REALISM);
    car->requestedGear = car->gear;
}

// The computer cars held back once the race is on: the catch-up's handle on
// their engines at 30 % of their power, so the player's car, from pole,
// wins the lap (at half power a car of the field still came by).
void HoldBackTheComputerCars(float share)
{
    for (int32_t i = 0; i < gActiveCount; i++) {
        CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        if (!car || (car->flags & CAR_HUMAN) || car->teamIndex == 0) continue;
        car->powerFactor = share * (car->setupBlock ? car->setupBlock->v[34] : 1.0f);
    }
}

bool PageOpen(int32_t page)
{
    return gMenuPageId == page && gMenuPages[page].widget && gMenuPages[page].widget->state == QKWIDGET_ACTIVE;
}

class PodiumRace : public PodiumScene {
protected:
    static inline uint32_t sSeed = 0;
    static inline void (*sFrontEndDraw)(QKGameObject *, uint32_t) = nullptr;
    struct Race {
        int32_t finishPosition = -1, endReason = -1, cars = 0;
        int32_t positionAccepted = -1;
        bool finalBeforeAllEnded = false, acceptedEarly = false;
    };
    // Page 5 opened directly, its start, the event's intro, page 6's one-lap
    // race won, its results accepted once final, then the podium.
    void Check(uint32_t seed, uint32_t kind);
    void Run(uint32_t seed, Race *race, Seen *seen)
    {
        gGameOptions[23] = 0;
        sSeed = seed;
        sFrontEndDraw = gFrontEndClass.draw;
        gFrontEndClass.draw = [](QKGameObject *o, uint32_t time) {
            sFrontEndDraw(o, time);
            // The countdown start, taken over the launch's standing start:
            // its rolling start does not reach the green flag yet, and this
            // race is run to its end. The launch's request is taken within
            // the frame it is made, so no step comes between.
            if (gPendingSessionRequest) gGameOptions[23] = 0, gPlayerGridSlot = 0;
            // The podium's kind is drawn as its session starts.
            if (gPendingSessionRequest == 5 && sSeed) CrtSrand(sSeed), sSeed = 0;
        };
        maxTicksPerStep = 20000;
        // 16 ms of game time a clock read: fewer frames drawn for the race.
        drift = 16;
        script = {
            {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
             [] {
                 gProfileChosen = 1;
                 FrontEndGotoPage(5, 0);
             }},
            {"the season page's start", Focused(5, 33),
             [this] {
                 // The race this run is made for: the first listed driver's
                 // seat at the easiest difficulty, not the guest's defaults.
                 gMenuPages[5].items[1].value = 0;
                 gMenuPages[5].items[2].value = 2;
                 gMenuPages[5].items[3].value = 0;
                 Tap(DIK_RETURN);
             }},
            {"the event's intro", [] { return At(SESSION_RACE_INTRO); }, nullptr},
            {"faded in", [] { return gFrontEndLaunchState == 0; }, [this] { Tap(DIK_RETURN); }},
            {"the event page's race", Focused(6, 41), [this] { Tap(DIK_RETURN); }},
            // From the green flag on: the player's car driven, the field
            // held back.
            {"the green flag", [] {
                 if (!At(SESSION_RACE)) return false;
                 AIDrivesThePlayer();
                 return RaceControlGetState() == RACE_STATE_RACING;
             },
             nullptr},
            {"the player over the line",
             [] {
                 AIDrivesThePlayer();
                 HoldBackTheComputerCars(0.3f);
                 const CarRecord *car = GameControlSlotCar(gPlayerDriver);
                 return car && (car->flags & CAR_RACE_ENDED);
             },
             [race] {
                 const CarRecord *car = GameControlSlotCar(gPlayerDriver);
                 race->finishPosition = car->racePosition;
                 race->endReason = car->endReason;
                 race->cars = int32_t(RunningOrderCount());
                 HoldBackTheComputerCars(1.0f);
             }},
            {"the results page, not final yet", [] { return PageOpen(42) && !gRaceResultsFinal; },
             [this, race] {
                 race->acceptedEarly = true;
                 Tap(DIK_RETURN);
             }},
            {"the results final", [race] {
                 if (gMenuPageId == 42 && gRaceResultsFinal && gRaceEndedCount != int32_t(RunningOrderCount()))
                     race->finalBeforeAllEnded = true;
                 return PageOpen(42) && gRaceResultsFinal;
             },
             [this] { Tap(DIK_RETURN); }},
            {"accepted", [] { return !gRaceResultsFinal; },
             [race] {
                 race->positionAccepted = gRaceEndPosition;
             }},
        };
        Watch(seen, SESSION_SCOREBOARD);
        Play(script);
        gGameOptions[23] = 1;
        gFrontEndClass.draw = sFrontEndDraw;
        gProfileChosen = 0;
        gSeasonMode = 0;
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
