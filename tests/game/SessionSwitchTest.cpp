// The session switch, the pause menu and the time demo in the whole game:
// the front end's first page, a race weekend's sessions one after the other
// on the demo oval, a spectator race, a qualifying attempt cut short, the
// pause menu and its quit, and the time demo's report.
#include "tests/game/WholeGame.h"

#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "engine/QK3D/QKWidgets.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/RaceSetup.h"
#include "game/ai/AIBFormation.h"
#include "game/race/LapTimes.h"
#include "game/race/Qualify.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/view/Camera.h"
#include "game/view/Views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <vector>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

std::vector<QKObjectHandle> CarHandles()
{
    std::vector<QKObjectHandle> cars;
    for (int32_t i = 0; i < gActiveCount; i++) cars.push_back(gDriverSlots[gActiveSlots[i]].carObject);
    return cars;
}

bool Alive(QKObjectHandle h)
{
    QKGameObject *o = QKGameObjectGetRecord(h & 0xffffu);
    return o && o->objectClass && o->handle == h;
}

uint32_t HumanCars()
{
    uint32_t n = 0;
    for (int32_t i = 0; i < gActiveCount; i++)
        if (const CarRecord *car = GameControlSlotCar(gActiveSlots[i])) n += (car->flags & CAR_HUMAN) ? 1 : 0;
    return n;
}

// The speed of the fastest computer car (length units a tick; 10 mph is
// 894).
float ComputerCarsFastest()
{
    float most = 0.0f;
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        if (car && !(car->flags & CAR_HUMAN)) most = std::max(most, car->speed);
    }
    return most;
}

const CarRecord *PlayerCar()
{
    static const CarRecord none = {};
    const CarRecord *car = gPlayerDriver >= 0 ? GameControlSlotCar(gPlayerDriver) : nullptr;
    return car ? car : &none;
}

// Entries that name the same files share one record: each is counted once.
uint32_t CarDataReferences() { return CarDataReferencesHeld(); }

class SessionSwitch : public WholeGame {
protected:
    void TearDown() override
    {
        gGameMode = 0;
        gSpectatorRace = 0;
        gGameOptions[21] = 1;
        gFeatureEvent = 0;
        gProfileChosen = 0;
        gFrontEndHold = 0;
        gGameOptions[23] = 1;
        WholeGame::TearDown();
    }
    void SetUp() override
    {
        WholeGame::SetUp();
        // The first launch from the main menu after the start-up plays the
        // race intro, as at the program's start.
        gFrontEndIntroPending = 0;
    }
    // The main menu's race as a player starts it, up to the pre-race:
    // page 70's "Start Race", the race intro skipped with the accept key.
    // `atFirstPage` looks at the front end first.
    std::vector<Step> MainMenuRace(std::function<void()> atFirstPage)
    {
        return {
            {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; }, atFirstPage},
            {"the race item", Focused(70, kStartRaceText), [this] { Tap(DIK_RETURN); }},
            {"race intro", [] { return At(SESSION_RACE_INTRO); },
             [] {
                 EXPECT_EQ(gGameMode, 5u);
                 EXPECT_NE(gSequenceObject, QK_NO_OBJECT) << "the intro's sequence plays";
             }},
            {"faded in", [] { return gFrontEndLaunchState == 0; }, [this] { Tap(DIK_RETURN); }},
            {"pre-race", [] { return At(SESSION_PRE_RACE); },
             [] {
                 EXPECT_STREQ(gTrackName, "Tracks\\Texas");
                 EXPECT_EQ(gRaceLaps, 10);
                 EXPECT_EQ(gActiveCount, 21) << "the player, the event's 19 computer cars, the service car";
                 EXPECT_EQ(HumanCars(), 1u);
             }},
        };
    }
    void PauseAndQuit(D3D8Backend backend);
    // The quit question (page 37) as a player answers it: it opens on its
    // no; the right arrow to its yes, and the accept.
    std::vector<Step> QuitQuestionYes()
    {
        return {
            {"asked to quit", [] { return gMenuPageId == 37 && gMenuPages[37].items[0].widget == gQKWidgetsFocus; },
             [] { EXPECT_EQ(gMenuPages[37].items[0].value, 0) << "the question opens on its no"; }},
            {"yes",
             [this] {
                 if (gMenuPages[37].items[0].value == 1) return true;
                 if (ticks % 8 == 0) Tap(DIK_RIGHT);
                 return false;
             },
             [this] { Tap(DIK_RETURN); }},
        };
    }
    // Leaves the front end as its launch does: the page closes, the session
    // is asked for.
    void Post(uint32_t request)
    {
        // The launch also chooses the field, four computer cars, and the
        // start: the pre-race's countdown.
        if (gCurrentSession == SESSION_FRONTEND) {
            FrontEndClosePage();
            gGameOptions[20] = 4;
            gGameOptions[23] = 0;
        }
        gPendingSessionRequest = request;
    }
    static constexpr uint32_t kStartRaceText = 34;
    static constexpr uint32_t kQuitRaceText = 173;  // the pause menu's race item: quit it
    static constexpr uint32_t kResumeText = 177;    // the pause menu's first item: back to the race
    static constexpr uint32_t kQuitProgramText = 176;  // the main menu's last item: quit the program
    // Car data references the start-up keeps: one for each of the demo
    // season's ten car-list entries.
    static constexpr uint32_t kStartUpReferences = 10;
};

// From the first page through the race weekend's sessions and back, as a
// player goes: the main menu's race, its intro skipped, the pre-race on the
// demo oval; the race keeps the pre-race world (same cars, the track not
// loaded again), the debrief's way to the front end takes the race's cars
// away and gives their data back (the front end's attract scene has cars
// of its own).
TEST_F(SessionSwitch, AWeekendFromTheFrontEndToTheRaceAndBack)
{
    uint32_t frontEndReferences = 0;
    std::vector<QKObjectHandle> frontEndCars, preRaceCars;
    uint32_t frontEndHumans = 0;
    const TrackDataBlock *preRaceData = nullptr;
    const Model *preRaceMesh = nullptr;
    std::map<std::string, int32_t> layouts;
    gProfile.record.racesFinished = 77;  // a profile that is not the guest's
    std::vector<Step> script = MainMenuRace([&] {
        EXPECT_EQ(gProfile.record.racesFinished, 0u) << "the guest profile is loaded";
        EXPECT_EQ(gMenuMode, 1u);
        layouts["FrontEnd"] = gHudLayout;
        frontEndReferences = CarDataReferences();
        frontEndCars = CarHandles();
        frontEndHumans = HumanCars();
        EXPECT_EQ(frontEndReferences, kStartUpReferences + frontEndCars.size()) << "one for each car";
    });
    script.insert(script.end(), {
        {"the pre-race's world", nullptr,
         [&] {
             preRaceCars = CarHandles();
             preRaceData = gTrackDataBlock;
             preRaceMesh = gTrackParts[TRACK_PART_N].model;
             layouts["Pre-Race"] = gHudLayout;
             EXPECT_EQ(gCarsHeld, 0u) << "a grid start holds no car";
             EXPECT_EQ(CarDataReferences(), kStartUpReferences + 21);
         }},
    });
    for (const Step &s : GridAccept()) script.push_back(s);
    script.insert(script.end(), {
        {"race", [] { return At(SESSION_RACE); },
         [&] {
             EXPECT_EQ(CarHandles(), preRaceCars);
             for (QKObjectHandle h : preRaceCars) EXPECT_TRUE(Alive(h));
             EXPECT_EQ(gTrackDataBlock, preRaceData) << "the track data is loaded once";
             EXPECT_EQ(gTrackParts[TRACK_PART_N].model, preRaceMesh);
             EXPECT_NE(gRaceOptions[0] & 0x8000u, 0u);
             EXPECT_EQ(gCarsHeld, 0u);
             layouts["Race"] = gHudLayout;
         }},
        // The race's end, as race control posts it after the flag.
        {"computer cars moving", [] { return ComputerCarsFastest() > 500.0f; }, [] { gPendingSessionRequest = 1; }},
        {"debrief", [] { return At(SESSION_RACE_DEBRIEF); },
         [&] {
             EXPECT_EQ(CarHandles(), preRaceCars) << "the debrief shows the race's world";
             layouts["Race Debrief"] = gHudLayout;
             gPendingSessionRequest = 1;
         }},
        {"the front end again", [] { return At(SESSION_FRONTEND); },
         [&] {
             // Handles name a record and a class: the attract scene's cars
             // may come back under the race's, so the cars are counted.
             EXPECT_EQ(CarHandles().size(), frontEndCars.size()) << "the attract scene's cars only";
             EXPECT_EQ(HumanCars(), frontEndHumans);
             EXPECT_EQ(CarDataReferences(), frontEndReferences) << "the race's car data is given back";
             EXPECT_EQ(gCarResourceRefs, 0u) << "the switch's references are given back";
             EXPECT_EQ(gMainCarResourcesHeld, 0u);
         }},
    });
    Play(script);
    ASSERT_TRUE(up);
    // The shut-down gives main's reference back: nothing is held twice.
    EXPECT_EQ(gCarResourceRefs, 0u);
    EXPECT_EQ(gCarResourceCount, 0u);
    EXPECT_EQ(gMainCarResourcesHeld, 0u);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>Pre-Race",
                                                  "Pre-Race>Race", "Race>Race Debrief", "Race Debrief>FrontEnd"}));
    EXPECT_EQ(layouts, (std::map<std::string, int32_t>{
                           {"FrontEnd", -1}, {"Pre-Race", -1}, {"Race", 2}, {"Race Debrief", -1}}));
}

// The main menu's race chooses the standing start: the field rolls behind
// the service car from the pre-race's start, in one formation; the player's
// accept on the grid is taken, and the service car, once it reaches the
// stretch before the pit approach with the field formed behind it, asks for
// its stop and arms the rolling start that leads into the race.
TEST_F(SessionSwitch, TheMenusStandingStartFormsTheFieldTakesTheAcceptAndArmsTheRollingStart)
{
    std::vector<Step> script = MainMenuRace(nullptr);
    script.insert(script.end(), {
        {"the grid", [] { return RaceControlGetState() == RACE_STATE_GRID; },
         [&] {
             EXPECT_EQ(gGameOptions[23], 1);
             EXPECT_NE(gRaceOptions[0] & 0x4u, 0u) << "the grid start";
             EXPECT_EQ(gCarsHeld, 0u) << "a grid start holds no car";
         }},
        {"the field formed", [] { return AIBFormationGetCount() >= 20; },
         [&] {
             EXPECT_EQ(PlayerCar()->aiState.mode, 10u) << "the grid's procedure state";
             EXPECT_NE(PlayerCar()->flags & CAR_AI_DRIVEN, 0u) << "the player's car is driven for the player";
             EXPECT_EQ(gDriverSlots[gPlayerDriver].controller, 4u);
             Tap(DIK_RETURN);
         }},
        {"accepted", [] { return gRaceControl && (gRaceControl->flags & RC_GRID_ACCEPTED); },
         [] { EXPECT_EQ(RaceControlGetState(), uint32_t(RACE_STATE_GRID)); }},
        {"the service car's stop and the rolling start", [] { return RaceControlRollingRestartArmed() != 0; },
         [] {
             const CarRecord *service = GameControlSlotCar(gServiceSlot);
             ASSERT_NE(service, nullptr);
             EXPECT_NE(service->procedure.flags & 0x6u, 0u) << "the service car asked for its stop";
         }},
    });
    Play(script);
    ASSERT_TRUE(up);
}

// In the race the player's car is seen in a fresh profile's camera, Chase3
// (20); the change-view keys step the view list 20, 0, 4, 11 a tap: Page
// Down to 0, 4, 11 and round to 20, Page Up back to 11. Accelerate held then opens the
// player's throttle all the way within a few ticks (the guest's pedals rise
// 1.0 a tick); the car has the profile's control settings with the front
// end's assists over them.
TEST_F(SessionSwitch, InTheRaceTheViewKeysStepTheViewListAndAccelerateOpensTheThrottle)
{
    uint32_t pressedAt = 0;
    std::vector<uint32_t> modes;  // the main view's camera modes, each change
    auto view = [&](uint32_t mode) {
        return [&modes, mode] {
            if (modes.empty() || modes.back() != gCameraMode) modes.push_back(gCameraMode);
            return gCameraMode == mode;
        };
    };
    std::vector<Step> script = MainMenuRace(nullptr);
    for (const Step &s : GridAccept()) script.push_back(s);
    script.insert(script.end(), {
        {"race", [] { return At(SESSION_RACE); },
         [&] {
             modes = {gCameraMode};
             EXPECT_EQ(gCameraMode, 20u) << "Chase3";
             Tap(DIK_NEXT);
         }},
        {"view 0", view(0), [&] { Tap(DIK_NEXT); }},
        {"view 4", view(4), [&] { Tap(DIK_NEXT); }},
        {"view 11", view(11), [&] { Tap(DIK_NEXT); }},
        {"round to Chase3", view(20), [&] { Tap(DIK_PRIOR); }},
        {"back to view 11", view(11),
         [&] {
             DInputScriptSetKey(keyboard, DIK_UP, true);
             pressedAt = gActiveWorld->clock.current;
         }},
        {"held", [&] { return gActiveWorld->clock.current > pressedAt + 400; },
         [] {
             const uint32_t word = gDriverSlots[gPlayerDriver].controlWord;
             // Full throttle, or as much of it as the traction control lets through.
             const uint32_t throttle = word >> 10 & 31u;
             if (throttle != 31u) {
                 EXPECT_NE(PlayerCar()->flags2 & CAR2_TRACTION_CUT, 0u) << throttle;
             }
             EXPECT_GE(throttle, 6u) << "at least the fifth the traction control always leaves";
             EXPECT_EQ(word >> 15 & 31u, 0u) << "no brake";
             EXPECT_EQ(gDriverSlots[gPlayerDriver].controller, 1u);
             // The front end's traction control (on by default) reaches the car.
             EXPECT_EQ(std::bit_cast<float>(PlayerCar()->controlSettings[1]), 0.8f);
         }},
    });
    Play(script);
    ASSERT_TRUE(up);
    EXPECT_EQ(modes, (std::vector<uint32_t>{20, 0, 4, 11, 20, 11})) << "one step a tap";
}

// A spectator race leaves the front end straight for the race, in a fresh
// world with computer cars only and the spectators' HUD; back in the front
// end its cars are gone.
TEST_F(SessionSwitch, ASpectatorRaceIsAFreshWorldWithoutAPlayerCar)
{
    size_t frontEndCars = 0;
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [&] {
             frontEndCars = CarHandles().size();
             gGameMode = 3;
             gSpectatorRace = 1;
             Post(1);
         }},
        {"race", [] { return At(SESSION_RACE); },
         [&] {
             EXPECT_EQ(gActiveCount, 5) << "game option 20's four cars and the service car";
             EXPECT_EQ(HumanCars(), 0u);
             EXPECT_EQ(gHudLayout, 5);
             EXPECT_EQ(gSessionFlags & 0x212u, 0x2u) << "a fresh world without race flow and HUD flags";
             Post(3);
         }},
        {"front end", [] { return At(SESSION_FRONTEND); },
         [&] { EXPECT_EQ(CarHandles().size(), frontEndCars) << "the attract scene's cars only"; }},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race", "Race>FrontEnd"}));
}

// Leaving qualifying while the player's attempt runs ends the attempt first:
// in a feature event the run is scored (here none, as no run was started).
TEST_F(SessionSwitch, LeavingQualifyingMidAttemptEndsTheAttempt)
{
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [&] {
             gGameMode = 2;
             Post(4);
         }},
        {"qualifying", [] { return At(SESSION_QUALIFY); },
         [&] {
             EXPECT_EQ(HumanCars(), 1u);
             gQualifyPlayer = 0;
             // A state the attempt's end never leaves behind.
             gQualifyTable[0].state = QUALIFY_RUN_STAYED_IN;
             gFeatureEvent = 1;
             Post(3);
         }},
        {"front end", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [] {
             EXPECT_EQ(gQualifyTable[0].state, uint32_t(QUALIFY_RUN_NONE)) << "no run started: none scored";
         }},
    });
    ASSERT_TRUE(up);
}

// The main menu's race as a player runs it: "Pause" in the race opens the
// pause menu over a paused world; its first item runs the world again; a
// second local player opens nothing unasked; the player's device lost, the
// menu opens again, and its race item asks to quit, its yes leads back to
// the front end without the race's cars and their data.
void SessionSwitch::PauseAndQuit(D3D8Backend backend)
{
    uint32_t pausedAt = 0, frontEndReferences = 0;
    size_t frontEndCars = 0;
    uint32_t frontEndHumans = 0;
    std::vector<Step> script = MainMenuRace([&] {
        frontEndReferences = CarDataReferences();
        frontEndCars = CarHandles().size();
        frontEndHumans = HumanCars();
    });
    for (const Step &s : GridAccept()) script.push_back(s);
    script.insert(script.end(), {
        {"race", [] { return At(SESSION_RACE); }, [] { gGameOptions[21] = 2; }},
        {"a second player opens nothing", [&] { return gActiveWorld->clock.current > 2000; },
         [&] {
             EXPECT_EQ(gInRaceMenuState, 0u);
             EXPECT_EQ(gMenuPageId, -1);
             gGameOptions[21] = 1;
         }},
        {"computer cars moving", [] { return ComputerCarsFastest() > 500.0f; }, [&] { Tap(DIK_ESCAPE); }},
        {"pause menu", [] { return gMenuPageId == 36; },
         [&] {
             EXPECT_EQ(gInRaceMenuState, 1u);
             EXPECT_EQ(gActiveWorld->clock.paused, 1u);
             EXPECT_EQ(gPauseMenuDriver, gPlayerDriver);
             EXPECT_EQ(gPauseMenuInput, 0);
             pausedAt = gActiveWorld->clock.time;
         }},
        // Its first item runs the race again.
        {"the resume item", Focused(36, kResumeText),
         [&] {
             EXPECT_EQ(gActiveWorld->clock.time, pausedAt) << "the race stands while the menu is open";
             Tap(DIK_RETURN);
         }},
        {"resumed", [] { return gInRaceMenuState == 0 && gMenuPageId == -1; },
         [&] { pausedAt = gActiveWorld->clock.time; }},
        // The player's device lost (as when the program loses the
        // keyboard: every device let go, the actions unbound): the pause
        // menu opens by itself.
        {"the world runs again", [&] { return gActiveWorld->clock.time > pausedAt + 1000; },
         [&] {
             EXPECT_EQ(gActiveWorld->clock.paused, 0u);
             EXPECT_EQ(gInRaceMenuState, 0u);
             QKInputUnacquireAll();
             gQKInputReacquire = 1;
         }},
        {"the pause menu again", [] { return gMenuPageId == 36; },
         [&] {
             EXPECT_EQ(gActiveWorld->clock.paused, 1u);
             pausedAt = gActiveWorld->clock.time;
         }},
        {"the race item", Focused(36, kQuitRaceText),
         [&] {
             EXPECT_EQ(gActiveWorld->clock.time, pausedAt) << "the race stands while the menu is open";
             Tap(DIK_RETURN);
         }},
    });
    for (const Step &s : QuitQuestionYes()) script.push_back(s);
    script.insert(script.end(), {
        {"front end", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [&] {
             EXPECT_EQ(CarHandles().size(), frontEndCars) << "the attract scene's cars only";
             EXPECT_EQ(HumanCars(), frontEndHumans);
             EXPECT_EQ(CarDataReferences(), frontEndReferences) << "the race's car data is given back";
             EXPECT_EQ(gInRaceMenuState, 0u);
             EXPECT_EQ(gActiveWorld->clock.paused, 0u);
         }},
    });
    Play(script, backend, 800, 600);
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>Pre-Race",
                                                  "Pre-Race>Race", "Race>FrontEnd"}));
}

TEST_F(SessionSwitch, PauseInARaceOpensPage36OverAPausedWorldAndQuitLeadsToTheFrontEnd)
{
    PauseAndQuit(D3D8_BACKEND_RECORDING);
}

// The same on the GL device without a display, as a player runs it (the
// clock moves faster a frame: fewer of the slow software-drawn frames).
TEST_F(SessionSwitch, OnTheGLDeviceTheFrontEndLeadsToARaceThatPausesAndQuitsBack)
{
    drift = 40;
    PauseAndQuit(D3D8_BACKEND_GL);
}

// The main menu's race run to its end from the countdown start (taken over
// the launch's standing start as it asks for the pre-race, so the race is on
// at once), the player's car handed to the AI once the race is on, and the
// program then left as a player leaves it. The first car over the line
// after the event's 10 laps on the demo oval (the white flag at the ninth
// line) has finished; the player's flag ends the race: the results page, a
// debrief in which every car takes its own chequered flag, the results'
// accept back to the front end without the race's cars and their data, and
// the main menu's quit, whose yes ends the program with exit code 0.
TEST_F(SessionSwitch, TheMainMenusTenLapRaceRunsToItsResultsAndTheMenusQuitEndsTheProgram)
{
    maxTicksPerStep = 20000;
    // 16 ms of game time a clock read: fewer frames drawn for the race.
    drift = 16;
    static void (*draw)(QKGameObject *, uint32_t) = nullptr;
    draw = gFrontEndClass.draw;
    gFrontEndClass.draw = [](QKGameObject *o, uint32_t time) {
        draw(o, time);
        if (gPendingSessionRequest) gGameOptions[23] = 0;
    };
    int32_t winnerLap = -1, winnerEnd = -1;
    uint32_t frontEndReferences = 0;
    size_t frontEndCars = 0;
    struct Finish {
        int32_t lap, endReason;
    };
    std::vector<Finish> finishes;
    std::vector<Step> script = MainMenuRace([&] {
        frontEndReferences = CarDataReferences();
        frontEndCars = CarHandles().size();
    });
    auto aiDrivesThePlayer = [] {
        CarRecord *player = GameControlSlotCar(gPlayerDriver);
        if (player && !(player->flags & (CAR_AI_DRIVEN | CAR_RACE_ENDED))) {
            DriverSlotSetController(player->index, CONTROLLER_AI);
            player->flags = (player->flags | CAR_AI_DRIVEN) & ~uint32_t(CAR_REALISM);
            player->requestedGear = player->gear;
        }
    };
    script.insert(script.end(), {
        {"race", [] { return At(SESSION_RACE); }, nullptr},
        {"the first car over the line at the end",
         [&] {
             aiDrivesThePlayer();
             for (int32_t i = 0; i < gActiveCount; i++) {
                 const CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
                 if (!car || !(car->flags & CAR_RACE_ENDED)) continue;
                 winnerLap = car->lapTimes ? LapTimesGetLap(car->lapTimes) : -1;
                 winnerEnd = car->endReason;
                 return true;
             }
             return false;
         },
         nullptr},
        {"the results page",
         [&] {
             aiDrivesThePlayer();
             return gMenuPageId == 42;
         },
         [&] {
             EXPECT_NE(PlayerCar()->flags & CAR_RACE_ENDED, 0u) << "the player's flag ends the race";
             EXPECT_EQ(PlayerCar()->endReason, 1u) << "finished";
             EXPECT_EQ(gRaceResultsFinal, 1u) << "outside a season the results may be left at once";
         }},
        {"every car's flag",
         [] { return At(SESSION_RACE_DEBRIEF) && gRaceEndedCount == int32_t(RunningOrderCount()); },
         [&] {
             EXPECT_EQ(gMenuPageId, 42);
             for (uint32_t i = 0; i < RunningOrderCount(); i++) {
                 const CarRecord *car = CarGetRecord(RunningOrderGetCar(int32_t(i)));
                 ASSERT_NE(car, nullptr);
                 finishes.push_back({car->lapTimes ? LapTimesGetLap(car->lapTimes) : -1, car->endReason});
             }
         }},
        // The accept is read by the page's widgets: one that went untaken
        // is made again.
        {"the front end",
         [this] {
             if (gMenuPageId == 42 && ticks % 25 == 0) Tap(DIK_RETURN);
             return At(SESSION_FRONTEND) && gMenuPageId == 70;
         },
         [&] {
             EXPECT_EQ(CarHandles().size(), frontEndCars) << "the attract scene's cars only";
             EXPECT_EQ(CarDataReferences(), frontEndReferences) << "the race's car data is given back";
             EXPECT_EQ(gRaceResultsFinal, 0u);
         }},
        {"the quit item", Focused(70, kQuitProgramText), [this] { Tap(DIK_RETURN); }},
    });
    for (const Step &s : QuitQuestionYes()) script.push_back(s);
    script.insert(script.end(), {
        // Never ready: the program ends by itself here, or the step waits
        // too long and fails.
        {"the program quits", [] { return false; }, nullptr},
    });
    PlayToExit(script);
    gFrontEndClass.draw = draw;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(winnerEnd, 1) << "finished";
    EXPECT_EQ(winnerLap, 10);
    ASSERT_EQ(finishes.size(), 20u) << "the player and the event's 19 computer cars are ranked";
    for (size_t i = 0; i < finishes.size(); i++) {
        EXPECT_EQ(finishes[i].endReason, 1) << "position " << i << ": its own chequered flag";
        EXPECT_EQ(finishes[i].lap, 10) << "position " << i;
    }
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>Race Intro", "Race Intro>Pre-Race",
                                                  "Pre-Race>Race", "Race>Race Debrief", "Race Debrief>FrontEnd"}));
}

// The time demo: started from the front end as its page does, it plays
// "Seqs\TimeDemo.seq", a race of 19 computer cars and the service car under
// HUD layout 4 with the frame rate on; it ends by itself at the sequence's
// end and reports its frames on the way back to the front end.
TEST_F(SessionSwitch, TheTimeDemoRunsItsRaceEndsAndReports)
{
    drift = 16;
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [&] {
             gGameMode = 8;
             Post(1);
         }},
        {"time demo", [] { return At(SESSION_TIMEDEMO); },
         [] {
             EXPECT_EQ(gHudLayout, 4);
             EXPECT_EQ(gGameControlShowFrameRate, 1u);
             EXPECT_NE(gSequenceObject, QK_NO_OBJECT);
         }},
        {"the demo's race", [] { return gActiveCount > 0; },
         [&] {
             EXPECT_EQ(gActiveCount, 20) << "19 computer cars and the service car";
             EXPECT_EQ(HumanCars(), 0u);
         }},
        {"front end", [] { return At(SESSION_FRONTEND); },
         [&] {
             EXPECT_EQ(gGameControlShowFrameRate, 0u);
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(sessions, (std::vector<std::string>{"Init>FrontEnd", "FrontEnd>TimeDemo", "TimeDemo>FrontEnd"}));
    EXPECT_GT(gTimeDemoFrames, 0u);
    const std::string report = "TimeDemo: " + std::to_string(gTimeDemoFrames) + " frames, " +
                               std::to_string(gTimeDemoMs) + " ms, ";
    EXPECT_NE(std::find_if(printed.begin(), printed.end(),
                           [&](const std::string &l) { return l.find(report) != std::string::npos; }),
              printed.end());
}

}  // namespace

namespace {

// The rate a replay runs at gives the step of the ladder 1/16, 1/8, 1/4,
// 1/2, 1, 2 that "faster" and "slower" move from.
TEST(ReplayRateStep, EachRateOfTheLadderIsItsOwnStep)
{
    const struct {
        float rate;
        uint32_t step;
    } cases[] = {{0.0f, 0}, {0.0625f, 0}, {0.125f, 1}, {0.25f, 2}, {0.5f, 3}, {1.0f, 4}, {2.0f, 5}, {3.0f, 5}};
    for (const auto &c : cases) EXPECT_EQ(GameControlReplayRateStep(c.rate), c.step) << c.rate;
}

// A race's replay watched from a seek: the keys seek (clamped to the
// recording), change the rate, pause and resume it, cycle the camera, and
// view the next or the previous car of the field.
TEST_F(SessionSwitch, TheReplayKeysSeekChangeTheRateAndCycleTheCamera)
{
    std::vector<uint16_t> modes;
    std::vector<float> rates;
    std::vector<uint32_t> teams;
    int32_t viewedNext = -1, viewedPrevious = -1;
    // On the keyboard Escape is both "Pause" and the back control, which
    // leaves the replay: the pad's start button pauses it.
    const int pad = DInputScriptAdd(DINPUT_SCRIPT_PAD, "Pad");
    auto pause = [pad] { DInputScriptSetButton(pad, 6, true); };
    auto unpress = [pad] { DInputScriptSetButton(pad, 6, false); };
    Play({
        {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; },
         [&] {
             gGameMode = 3;
             gGameOptions[15] = 1;
             Post(1);
         }},
        {"race", [] { return At(SESSION_RACE); }, nullptr},
        {"recorded", [] { return ReplayEndTime() - ReplayFirstTime() > 12000; },
         [] { GameControlRequestSeek(ReplayFirstTime() + 4000); }},
        {"playing", [] { return (gReplayState & REPLAY_PLAYBACK) && !gSeekRequested && gCameraMode != 0; },
         [&] {
             EXPECT_EQ(gGameMode, 6u);
             EXPECT_EQ(ViewHudPanels(gMainView)->layout, 4);
             Tap(DIK_D);
         }},
        {"two seconds ahead", [] { return gReplayAction == 1; },
         [&] {
             EXPECT_GT(gSeekTarget, ReplayFirstTime());
             EXPECT_LE(gSeekTarget, ReplayEndTime());
         }},
        {"seek served", [] { return !gSeekRequested && (gReplayState & REPLAY_PLAYBACK); }, [&] { Tap(DIK_A); }},
        {"seek to the start", [] { return gReplayAction == 3; },
         [&] {
             EXPECT_EQ(gSeekTarget, ReplayFirstTime());
         }},
        {"seek served", [] { return !gSeekRequested && (gReplayState & REPLAY_PLAYBACK); }, [&] { Tap(DIK_S); }},
        {"ten seconds back, clamped", [] { return gReplayAction == 2; },
         [&] {
             EXPECT_EQ(gSeekTarget, ReplayFirstTime()) << "not before the first kept time";
         }},
        {"seek served", [] { return !gSeekRequested && (gReplayState & REPLAY_PLAYBACK); },
         [&] {
             gActiveWorld->clock.rate = 1.0f;
             Tap(DIK_MINUS);
         }},
        {"slower", [] { return gReplayAction == 8; },
         [&] {
             rates.push_back(gActiveWorld->clock.rate);
             pause();
         }},
        {"paused", [] { return gReplayAction == 11; },
         [&] {
             unpress();
             rates.push_back(gActiveWorld->clock.rate);
             Tap(DIK_EQUALS);
         }},
        {"faster from the pause", [] { return gReplayAction == 7; },
         [&] {
             rates.push_back(gActiveWorld->clock.rate);
             gReplayAction = 0;
             gActiveWorld->clock.rate = 0.5f;
             pause();
         }},
        {"paused again", [] { return gReplayAction == 11; },
         [&] {
             unpress();
             gReplayAction = 0;
         }},
        {"released", nullptr, [&] { pause(); }},
        {"unpaused", [] { return gReplayAction == 11; },
         [&] {
             unpress();
             rates.push_back(gActiveWorld->clock.rate);
             CameraSetMode(7);
             Tap(DIK_UP);
         }},
        {"camera 1", [] { return gReplayAction == 9; }, [&] { modes.push_back(gCameraMode); gReplayAction = 0; Tap(DIK_UP); }},
        {"camera 2", [] { return gReplayAction == 9; }, [&] { modes.push_back(gCameraMode); gReplayAction = 0; Tap(DIK_UP); }},
        {"camera 3", [] { return gReplayAction == 9; }, [&] { modes.push_back(gCameraMode); gReplayAction = 0; Tap(DIK_UP); }},
        {"camera 4", [] { return gReplayAction == 9; }, [&] { modes.push_back(gCameraMode); gReplayAction = 0; Tap(DIK_UP); }},
        {"camera 5", [] { return gReplayAction == 9; },
         [&] {
             modes.push_back(gCameraMode);
             gReplayAction = 0;
             // The viewed car in its pit box: the pit camera whatever the
             // list. The countdown start leaves the service car in its box
             // (the race procedure keeps its lane flag, and would clear one
             // planted on a car out on the track at its next tick).
             const CarRecord *service = GameControlSlotCar(gServiceSlot);
             ASSERT_NE(service, nullptr);
             ASSERT_NE(service->procedure.flags & 0x8u, 0u) << "the service car in its pit box";
             gViewedDriver = gServiceSlot;
             CameraSetTargetCar(service->handle);
             Tap(DIK_UP);
         }},
        {"pit box", [] { return gReplayAction == 9; },
         [&] {
             modes.push_back(gCameraMode);
             Tap(DIK_F);
         }},
        {"seek to the end", [] { return gReplayAction == 4; },
         [&] {
             EXPECT_EQ(gSeekTarget, ReplayEndTime());
             gReplayAction = 0;
             Tap(DIK_LEFT);
         }},
        // From the service car the next car is one of the field's; with no
        // car of the field left (their teams made the service team's for a
        // tick) the search goes round once and leaves the view alone.
        {"the next car", [] { return gReplayAction == 6; },
         [&] {
             viewedNext = gViewedDriver;
             for (int32_t i = 0; i < gActiveCount; i++)
                 if (CarRecord *car = GameControlSlotCar(gActiveSlots[i])) {
                     teams.push_back(car->teamIndex);
                     car->teamIndex = 0;
                 }
             gReplayAction = 0;
             Tap(DIK_RIGHT);
         }},
        {"no car before it", [] { return gReplayAction == 5; },
         [&] {
             viewedPrevious = gViewedDriver;
             for (int32_t i = 0, k = 0; i < gActiveCount; i++)
                 if (CarRecord *car = GameControlSlotCar(gActiveSlots[i])) car->teamIndex = teams[size_t(k++)];
         }},
    });
    ASSERT_TRUE(up);
    EXPECT_EQ(rates, (std::vector<float>{0.5f, 0.0f, 0.0625f, 0.5f}));
    EXPECT_EQ(modes, (std::vector<uint16_t>{20, 4, 11, 5, 7, 19}));
    EXPECT_NE(viewedNext, gServiceSlot) << "the next car is the field's";
    EXPECT_GE(viewedNext, 0);
    EXPECT_EQ(viewedPrevious, viewedNext) << "no car of the field: the view stays";
}

}  // namespace
