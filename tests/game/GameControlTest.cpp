// Game control: the edge-masked word, the words by controller, controllers
// by game mode, the labels over a player's view, refused cars; and, in the
// started program on the demo data, the car resources, player cars, the grid
// and the race objects of a session on "Tracks\Texas".
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKGameObject.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuPages.h"
#include "game/race/PitMenu.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"
#include "game/view/Camera.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/SlotCars.h"
#include "game/view/PathObjects.h"
#include "tests/game/CarWorldFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- without cars of the class

TEST(GameControlWord, BitsTwentyFiveAndTwentySevenUpReachTheCarOnlyInTheTickTheyRise)
{
    struct Case {
        uint32_t word, previous, pressed;
    };
    const Case cases[] = {
        {0xffffffffu, 0x00000000u, 0xffffffffu},  // everything newly pressed
        {0xffffffffu, 0xffffffffu, 0x05ffffffu},  // held: bits 0-24 and 26 only
        {0x04000000u, 0x04000000u, 0x04000000u},  // bit 26 passes every tick
        {0x02000000u, 0x02000000u, 0x00000000u},  // bit 25 once per press
        {0x80000000u, 0x80000000u, 0x00000000u},  // bit 31 once per press
        {0x88000000u, 0x08000000u, 0x80000000u},  // 31 rises while 27 is held
        {0x0030a3ffu, 0x0030a3ffu, 0x0030a3ffu},  // steering, pedals, gear: every tick
        {0x01800000u, 0x01800000u, 0x01800000u},  // bits 23 and 24 pass every tick
    };
    for (const Case &c : cases)
        EXPECT_EQ(GameControlPressedWord(c.word, c.previous), c.pressed)
            << std::hex << c.word << " after " << c.previous;
}

class GameControlSlots : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(64, 0, 0);
        GameControlClearSlots();
        CarStubClear();
        gReplayState = 0;
        gSessionFlags = 0;
        gGameMode = 3;
        gLoadingDepth = 0;
        gSequenceFlags = 0;
    }
    void TearDown() override
    {
        GameControlClearSlots();
        CarStubClear();
        ReplayShutdown();
        gReplayState = 0;
        gSessionFlags = 0;
        gGameMode = 0;
        QKMemoryShutdown();
    }
    // Words given to the replay, read back in order during playback.
    static void Recorded(const std::vector<uint32_t> &words)
    {
        ReplayInit(REPLAY_HEADER_BYTES + 4096);
        for (uint32_t w : words) ReplayWriteControl(w);
        ReplayGetBuffer()->readOffset = 0;
        ReplayGetBuffer()->endTime = 1000000;  // the recorded end lies ahead
        gReplayState = REPLAY_PLAYBACK;
    }
};

TEST_F(GameControlSlots, AHeldButtonOfAReplayedCarReachesItOnceAndItsWordIsKept)
{
    CarRecord *car = SlotCarAdd(3);
    ASSERT_NE(car, nullptr);
    gDriverSlots[3].controller = CONTROLLER_REPLAY;
    Recorded({0x82300000u, 0x82300000u, 0x82300000u});
    GameControlUpdate(nullptr);
    EXPECT_EQ(gDriverSlots[3].controlWord, 0x82300000u);
    EXPECT_EQ(gDriverSlots[3].pressedWord, 0x82300000u);
    GameControlUpdate(nullptr);
    GameControlUpdate(nullptr);
    EXPECT_EQ(gDriverSlots[3].pressedWord, 0x00300000u) << "bits 25 and 31 only in the first tick";
}

TEST_F(GameControlSlots, AReplayedCarReadPastTheEndKeepsItsGear)
{
    SlotCarAdd(0);
    SlotCarAdd(1);
    gDriverSlots[0].controller = gDriverSlots[1].controller = CONTROLLER_REPLAY;
    Recorded({0x00400000u, 0x00300000u});  // gear fields 4 and 3
    GameControlUpdate(nullptr);
    ASSERT_EQ(gDriverSlots[0].controlWord, 0x00400000u);
    ASSERT_EQ(gDriverSlots[1].controlWord, 0x00300000u);
    // Slot 0 meets the end (the neutral word, gear 2); slot 1 then reads past
    // it and keeps its gear 3.
    GameControlUpdate(nullptr);
    ASSERT_EQ(gReplayState & (REPLAY_END_REACHED | REPLAY_READ_PAST_END),
              uint32_t(REPLAY_END_REACHED | REPLAY_READ_PAST_END));
    EXPECT_EQ(gDriverSlots[0].controlWord, 0x00200000u);
    EXPECT_EQ(gDriverSlots[1].controlWord, 0x00300000u);
    // At the end the update stops the world run and makes no words.
    gQKRunAbort = 0;
    GameControlUpdate(nullptr);
    EXPECT_EQ(gQKRunAbort, 1u);
    gQKRunAbort = 0;
}

TEST_F(GameControlSlots, AnAIDrivenPlayerCarCarriesItsPlayersRecordedButtons)
{
    CarRecord *player = SlotCarAdd(1);
    CarRecord *computer = SlotCarAdd(2);
    player->flags = uint32_t(CAR_HUMAN) | uint32_t(CAR_AI_DRIVEN);
    gDriverSlots[1].controller = CONTROLLER_AI;
    gDriverSlots[2].controller = CONTROLLER_AI;
    // One recorded word, for the player's car only: its bits 23 to 31 join
    // the AI's word (no track: the AI answers the neutral word).
    Recorded({0xff8fffffu});
    GameControlUpdate(nullptr);
    EXPECT_EQ(gDriverSlots[1].controlWord, 0xff800000u | 0x200000u);
    EXPECT_EQ(player->lastControlWord, 0xff800000u | 0x200000u);
    EXPECT_EQ(gDriverSlots[2].controlWord, 0x200000u);
    EXPECT_EQ(computer->lastControlWord, 0x200000u);
}

TEST_F(GameControlSlots, ControllersNoneAndSpecialGiveTheNeutralWord)
{
    SlotCarAdd(0);
    SlotCarAdd(1);
    gDriverSlots[0].controller = CONTROLLER_REPLAY;
    gDriverSlots[1].controller = CONTROLLER_SPECIAL;
    Recorded({0x0050abcdu});
    GameControlUpdate(nullptr);
    EXPECT_EQ(gDriverSlots[0].controlWord, 0x0050abcdu);
    EXPECT_EQ(gDriverSlots[1].controlWord, 0x200000u) << "not the slot before it's word";
    gDriverSlots[1].controller = 0;
    GameControlUpdate(nullptr);
    EXPECT_EQ(gDriverSlots[1].controlWord, 0x200000u);
}

TEST_F(GameControlSlots, ControllersFollowTheGameModeForPlayersCarsOnly)
{
    CarRecord *player = SlotCarAdd(0);
    CarRecord *computer = SlotCarAdd(1);
    player->flags = CAR_HUMAN;
    computer->flags = 0;
    struct Case {
        uint32_t mode, playback, before, after;
    };
    const Case cases[] = {
        {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 4, 1}, {5, 0, 1, 4}, {6, 1, 1, 2}, {6, 0, 4, 4},
        {9, 0, 1, 3}, {10, 0, 1, 3}, {11, 0, 1, 3}, {4, 0, 4, 4}, {7, 0, 1, 1}, {8, 0, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        gGameMode = c.mode;
        gReplayState = c.playback ? uint32_t(REPLAY_PLAYBACK) : 0u;
        gDriverSlots[0].controller = c.before;
        gDriverSlots[1].controller = 4;
        GameControlChooseController(0);
        GameControlChooseController(1);
        EXPECT_EQ(gDriverSlots[0].controller, c.after);
        EXPECT_EQ(gDriverSlots[1].controller, 4u) << "a computer car keeps its controller";
    }
    // The AI driving the player's car: controller 4 in any mode.
    player->flags = uint32_t(CAR_HUMAN) | uint32_t(CAR_AI_DRIVEN);
    gGameMode = 1;
    GameControlChooseController(0);
    EXPECT_EQ(gDriverSlots[0].controller, 4u);
}

TEST_F(GameControlSlots, AReplayControllerLeftAfterReassignmentIsAnAssertion)
{
    SlotCarAdd(0)->flags = CAR_HUMAN;
    SlotCarAdd(1)->flags = 0;
    gDriverSlots[1].controller = CONTROLLER_REPLAY;  // not a player's car: left as it is
    gGameMode = 3;
    FatalCapture capture(FatalCapture::Ignore);
    GameControlAssignControllers();
    ASSERT_EQ(capture.Caught().size(), 1u);
    EXPECT_EQ(capture.LastMessage(), "Assertion Failure. File GameControl, Line 3903.");
    gDriverSlots[1].controller = CONTROLLER_AI;
    GameControlAssignControllers();
    EXPECT_EQ(capture.Caught().size(), 1u);
}

TEST_F(GameControlSlots, TheLabelOverAPlayersView)
{
    CarRecord *car = SlotCarAdd(0);
    char label[GAMECONTROL_LABEL_BYTES];
    struct Case {
        uint32_t flags, state, sessionFlags, replay;
        int32_t countdown;
        const char *label;
    };
    const uint32_t human = CAR_HUMAN, ai = uint32_t(CAR_HUMAN) | uint32_t(CAR_AI_DRIVEN);
    const Case cases[] = {
        {ai, 0, 0x200, 0, 3, "S3"},
        {ai, 0, 0x200, 0, 1, "S1"},
        {ai, 0, 0x200, 0, 5, "S5"},
        {ai, 0, 0x200, 0, 6, "AUTODRIVE"},
        {ai, 0, 0x200, 0, -1, "AUTODRIVE"},
        {ai, 0, 0x200, 0, 0, ""},
        {ai | CAR_RACE_ENDED, 0, 0x200, 0, 3, ""},  // finished
        {ai, 9, 0x200, 0, 3, ""},                   // parked
        {ai, 0, 0x000, 0, 3, ""},                   // no race flow
        {ai, 0, 0x200, REPLAY_PLAYBACK, 3, ""},     // a replay plays
        {human, 0, 0x200, 0, 3, ""},                // not under caution
    };
    for (const Case &c : cases) {
        car->flags = c.flags;
        car->aiState.mode = uint8_t(c.state);
        gSessionFlags = c.sessionFlags;
        gReplayState = c.replay;
        std::strcpy(label, "old");
        GameControlCarLabel(car, c.countdown, label);
        EXPECT_STREQ(label, c.label) << std::hex << c.flags << " state " << c.state << " countdown " << c.countdown;
    }

    // A player's car under caution behind another car of the formation
    // reads "MP"; the head of the queue and a car outside the caution read
    // nothing.
    CarRecord *ahead = SlotCarAdd(1);
    ASSERT_NE(ahead, nullptr);
    RaceControlData control{};
    gRaceControl = &control;
    AIBFormationClear();
    CarSetFlags(ahead->handle, 0x80000), AIBFormationInsertBehind(ahead->handle, AIBFormationGetTail());
    CarSetFlags(car->handle, 0x80000), AIBFormationInsertBehind(car->handle, AIBFormationGetTail());
    gSessionFlags = 0x200;
    gReplayState = 0;
    car->flags = human;
    struct Caution {
        uint32_t raceState, mode;
        const CarRecord *labelled;
        const char *label;
    };
    const Caution cautions[] = {
        {RACE_STATE_CAUTION, 0, car, "MP"},
        {RACE_STATE_ROLLING_START, 0, car, "MP"},
        {RACE_STATE_RACING, 1, car, "MP"},     // still following the field
        {RACE_STATE_RACING, 0, car, ""},       // racing again
        {RACE_STATE_CAUTION, 0, ahead, ""},    // the queue's head
    };
    for (const Caution &c : cautions) {
        control.state = uint8_t(c.raceState);
        CarRecord *labelled = c.labelled == car ? car : ahead;
        labelled->flags = human;
        labelled->aiState.mode = uint8_t(c.mode);
        std::strcpy(label, "old");
        GameControlCarLabel(labelled, 3, label);
        EXPECT_STREQ(label, c.label) << "race state " << c.raceState << " mode " << c.mode;
    }
    car->aiState.mode = 0;
    car->flags = ai;
    control.state = RACE_STATE_CAUTION;
    GameControlCarLabel(car, 6, label);
    EXPECT_STREQ(label, "AUTODRIVE") << "driven by the AI, its own label";
    AIBFormationClear();
    gRaceControl = nullptr;
}

// ---- a game world with the demo season (its 71 teams and the race scenes'
// event of 20 entries), car data 0 the race car and 7 the service car

class GameControlWorld : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        gSeason.teams = mSeasonTeams;
        gSeason.teamCount = mSeasonTeamCount;
        ASSERT_EQ(gSeason.teamCount, 71u);
        // The service team's car: the car list's service car.
        mServiceCar = gSeason.teams[0].carDataId;
        Team(0)->carDataId = 7;
        mTrack = *SeasonFindTrack("Tracks\\Texas", 0);
        mTrack.carDataBase = 0;
        gCurrentTrackRecord = &mTrack;
        gGameMode = 3;
        gRaceOptions[0] = 3;
        gReplayState = 0;
        gGridPositionCount = 34;
        GameControlClearSlots();
        RunningOrderReset();
        QKGameObjectClassRegister(&gGameControlClass);
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        control = QKGameObjectCreate(&gGameControlClass, 0);
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(gGameControlObject, control);
        // The guest's car: car data 0, no livery or helmet of its own.
        uint8_t *start = reinterpret_cast<uint8_t *>(gProfile.startRecord);
        std::memset(start, 0, 48);
        start[6] = start[7] = start[8] = start[9] = 0xff;
    }
    void TearDown() override
    {
        GameControlDestroyAllCars();
        QKGameObjectDestroyAll();
        gDynamicsWorld = nullptr;
        QKGameObjectClassUnregister(&gGameControlClass);
        GameControlClearSlots();
        RunningOrderReset();
        Team(0)->carDataId = mServiceCar;
        gGameMode = 0;
        gPlayerGridSlot = 0;
        gGameOptions[20] = 4;
        gCurrentEvent = 0;
        gPlayerDriver = -1;
        gViewedDriver = -1;
        gSeason.teams = mTeams;
        gSeason.teamCount = 8;
        CarWorldTest::TearDown();
    }
    static SeasonTeamRecord *Team(uint32_t t) { return const_cast<SeasonTeamRecord *>(&gSeason.teams[t]); }
    static uint32_t CarDataRefs(uint32_t index)
    {
        const CarDataRecord *d = CarDataFind(index);
        return d ? d->references : 0;
    }
    static std::vector<std::string> WorldNames()
    {
        std::vector<std::string> names;
        for (QKGameObject *o = gQKCurrentWorld->head; o; o = o->next)
            if (o->objectClass && std::strcmp(o->objectClass->name, "LapTimes") != 0) names.push_back(o->objectClass->name);
        return names;
    }
    static uint16_t GridOf(uint32_t record) { return gQualifyTable[record].position; }
    static int16_t TeamOf(uint32_t record) { return gQualifyTable[record].team; }
    // The classes of a racing session's objects; the ones still stand-ins
    // by their names.
    void RegisterRaceClasses()
    {
        // The race objects bring their own game control and rigid bodies.
        QKGameObjectDestroy(control);
        QKGameObjectDestroy(mDynamics);
        gDynamicsWorld = nullptr;
        for (QKGameObjectClass *c :
             {&gSystemClass, &gRaceControlClass, &gAIVarsClass, &gAIBUpdateClass, &gRaceFlagsClass, &gEffectsClass})
            QKGameObjectClassRegister(c);
        for (const char *n : {"Car Render", "TrackLights", "Particles", "Gravel", "PitRadio", "Decal"})
            QKGameObjectClassRegister(StubClass(n, 40));
    }
    // As a sequence's race scene builds its race: 20 opponents, the scene's
    // options and laps, the extra event.
    void BuildAsRaceScene()
    {
        gGameOptions[20] = 20;
        gPlayerGridSlot = 20;
        gRaceOptions[0] = 0x4F879;
        gGameMode = 3;
        gRaceLaps = 10;
        gCurrentEvent = gSeason.eventCount;
        gSessionFlags = SessionGetFlags(SESSION_RACE) & ~uint32_t(SESSION_FLAG_TRACK_SOUND);
        SessionCreateRaceObjects(0, SESSION_RACE);
    }
    void UnregisterRaceClasses()
    {
        GameControlDestroyAllCars();
        QKGameObjectDestroyAll();
        for (QKGameObjectClass *c :
             {&gSystemClass, &gRaceControlClass, &gAIVarsClass, &gAIBUpdateClass, &gRaceFlagsClass, &gEffectsClass})
            QKGameObjectClassUnregister(c);
        for (const char *n : {"Car Render", "TrackLights", "Particles", "Gravel", "PitRadio", "Decal"})
            QKGameObjectClassUnregister(StubClass(n, 40));
    }

    QKGameObject *control = nullptr;
    QKGameObject *mDynamics = nullptr;
    SeasonTrackRecord mTrack;
    uint8_t mServiceCar = 0;
};

TEST_F(GameControlWorld, CarResourcesLoadOnceFreeOnceAndTheSameCarsRebuiltReloadNothing)
{
    const uint32_t base0 = CarDataRefs(0), base1 = CarDataRefs(7);
    const int32_t a = GameControlCreateCar(5), b = GameControlCreateCar(6), s = GameControlCreateCar(0);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(s, 2);
    EXPECT_EQ(gServiceSlot, 2);
    EXPECT_EQ(gActiveCount, 3);
    EXPECT_EQ(gFieldCount, 2u) << "the service car is no part of the field";
    EXPECT_EQ(CarDataRefs(0), base0 + 2);
    EXPECT_EQ(CarDataRefs(7), base1 + 1);

    // 0 -> 1 takes an entry per car; 1 -> 2 and 2 -> 1 change nothing;
    // 1 -> 0 gives them back.
    GameControlAcquireCarResources();
    EXPECT_EQ(gCarResourceCount, 3u);
    EXPECT_EQ(gCarResourceTable[0].carData, 0);
    EXPECT_EQ(gCarResourceTable[0].livery, int32_t(gSeason.teams[5].liveryTexture));
    EXPECT_EQ(gCarResourceTable[2].livery, -1) << "the service team has no livery";
    EXPECT_EQ(CarDataRefs(0), base0 + 4);
    GameControlAcquireCarResources();
    EXPECT_EQ(CarDataRefs(0), base0 + 4);
    GameControlReleaseCarResources();
    EXPECT_EQ(CarDataRefs(0), base0 + 4);

    // The world emptied and the same cars made again under the reference:
    // the car data records never go, so nothing is loaded again.
    const CarDataRecord *record = CarDataFind(0);
    GameControlDestroyAllCars();
    EXPECT_EQ(gActiveCount, 0);
    EXPECT_EQ(gServiceSlot, -1);
    EXPECT_EQ(CarDataRefs(0), base0 + 2);
    EXPECT_EQ(CarDataFind(0), record);
    GameControlCreateCar(5);
    GameControlCreateCar(6);
    GameControlCreateCar(0);
    EXPECT_EQ(CarDataFind(0), record);
    GameControlReleaseCarResources();
    EXPECT_EQ(gCarResourceCount, 0u);
    EXPECT_EQ(CarDataRefs(0), base0 + 2);
    EXPECT_EQ(CarDataRefs(7), base1 + 1);
    GameControlReleaseCarResources();  // one too many: nothing
    EXPECT_EQ(CarDataRefs(0), base0 + 2);
    GameControlDestroyAllCars();
    EXPECT_EQ(CarDataRefs(0), base0);
    EXPECT_EQ(CarDataRefs(7), base1);
    EXPECT_EQ(gSlotCount, 0u);
}

TEST_F(GameControlWorld, ASecondPlayerCarTakesThePlayerAndViewedSlots)
{
    const uint8_t *start = reinterpret_cast<const uint8_t *>(gProfile.startRecord);
    const int32_t first = GameControlCreatePlayerCar(1, start, nullptr, 0, "Guest", "Guest Racing", 2);
    ASSERT_EQ(first, 0);
    EXPECT_EQ(gPlayerDriver, 0);
    EXPECT_EQ(gViewedDriver, 0);
    const CarRecord *car = GameControlSlotCar(0);
    ASSERT_NE(car, nullptr);
    EXPECT_NE(car->flags & CAR_HUMAN, 0u);
    EXPECT_NE(car->flags & CAR_RACE_ENTRANT, 0u);
    EXPECT_EQ(car->catchUpWeight, 1.0f) << "half the caller's value";
    EXPECT_NE(car->procedure.flags & 0x1u, 0u);
    EXPECT_EQ(gDriverSlots[0].startRecord[0] & 0x80u, 0x80u);
    EXPECT_EQ(gDriverSlots[0].controller, 1u);
    EXPECT_EQ(gSeason.teams[5].carNumber, 42u);
    EXPECT_EQ(gSeason.teams[5].colour, 0xffffffffu);
    EXPECT_STREQ(GameControlDriverName(0), "Guest");
    EXPECT_EQ(RunningOrderCount(), 1u);

    const int32_t second = GameControlCreatePlayerCar(1, start, nullptr, 7, "Two", "Two Racing", 2);
    ASSERT_EQ(second, 1);
    EXPECT_EQ(gPlayerDriver, 1);
    EXPECT_EQ(gViewedDriver, 1);
    EXPECT_EQ(gSeason.teams[6].carNumber, gSeason.teams[7].carNumber) << "team number 7's record is taken";
    EXPECT_EQ(gFieldCount, 2u);
    EXPECT_EQ(RunningOrderCount(), 2u);

    GameControlDestroyCar(1);
    EXPECT_EQ(gPlayerDriver, -1);
    EXPECT_EQ(gViewedDriver, -1);
    EXPECT_EQ(gActiveCount, 1);
    EXPECT_EQ(RunningOrderCount(), 1u);
}

// A refusal, as the log says it.
class Said {
public:
    Said() { testing::internal::CaptureStderr(); }
    ~Said()
    {
        if (!taken) testing::internal::GetCapturedStderr();
    }
    std::string Text()
    {
        taken = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken = false;
};

TEST_F(GameControlWorld, FullSlotsAndFieldsPastTheSeasonsTablesRefuseTheCar)
{
    // A team past the table, a team whose car is past the car list, a
    // player's team record past the table: each refusal names its field.
    const uint8_t *start = reinterpret_cast<const uint8_t *>(gProfile.startRecord);
    SeasonTeamRecord *team = const_cast<SeasonTeamRecord *>(&gSeason.teams[7]);
    const uint8_t id = team->carDataId;
    const std::string past = "the season's " + std::to_string(gSeason.carCount) + " cars";
    struct Refusal {
        const char *what;
        std::function<int32_t()> create;
        std::string field;
    };
    const Refusal refusals[] = {
        {"team 71", [] { return GameControlCreateCar(71); }, "team index 71 is past the season's 71 teams"},
        {"car data past the list",
         [team] {
             team->carDataId = uint8_t(gSeason.carCount);
             return GameControlCreateCar(7);
         },
         "car data id " + std::to_string(gSeason.carCount) + " of team 7 is past " + past},
        {"team number 71", [start] { return GameControlCreatePlayerCar(1, start, nullptr, 71, "A", "B", 2); },
         "team number 71 is past the season's 71 teams"},
        // The player's own team takes its car from the profile's start
        // record, as restored from the profile file.
        {"start record's car data past the list",
         [] {
             uint8_t own[48];
             std::memcpy(own, gProfile.startRecord, sizeof own);
             own[2] = uint8_t(gSeason.carCount);
             return GameControlCreatePlayerCar(1, own, nullptr, 0, "A", "B", 2);
         },
         "car data id " + std::to_string(gSeason.carCount) + " of team 5 is past " + past},
        {"slot + 5 past the teams",
         [start] {
             gSeason.teamCount = 5;
             const int32_t slot = GameControlCreatePlayerCar(1, start, nullptr, 0, "A", "B", 2);
             gSeason.teamCount = 71;
             return slot;
         },
         "team record 5 (slot 0 + 5) or team number 0 is past the season's 5 teams"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        Said said;
        EXPECT_EQ(r.create(), -1);
        const std::string text = said.Text();
        EXPECT_NE(text.find(r.field), std::string::npos) << text;
    }
    team->carDataId = id;
    EXPECT_EQ(gSlotCount, 0u);
    EXPECT_EQ(gActiveCount, 0);

    // With all 40 slots taken, a car is refused and slot 0's car stays.
    const int32_t live = GameControlCreateCar(8);
    ASSERT_EQ(live, 0);
    const QKObjectHandle handle = gDriverSlots[0].carObject;
    for (int32_t i = 1; i < int32_t(GAMECONTROL_SLOTS); i++) gDriverSlots[i].index = i;
    {
        Said said;
        EXPECT_EQ(GameControlCreateCar(9), -1);
        EXPECT_EQ(GameControlCreatePlayerCar(1, start, nullptr, 0, "A", "B", 2), -1);
        const std::string text = said.Text();
        EXPECT_NE(text.find("all 40 driver slots are taken; no car for team 9"), std::string::npos) << text;
        EXPECT_NE(text.find("all 40 driver slots are taken; no player car"), std::string::npos) << text;
    }
    EXPECT_EQ(gDriverSlots[0].carObject, handle);
    EXPECT_EQ(gActiveCount, 1);
    for (int32_t i = 1; i < int32_t(GAMECONTROL_SLOTS); i++) gDriverSlots[i].index = -1;
}

// The computer cars a grid takes: option 20's count held to what 33
// racers, the 40 driver slots (a service car taking one) and the grid's
// positions leave beside the players.
TEST_F(GameControlWorld, ComputerCarsAreHeldToTheRacersTheSlotsAndTheGridLeave)
{
    struct Case {
        int32_t option20;
        uint32_t players, slotsTaken;
        bool service;
        int32_t gridPositions, cars;
    };
    const Case cases[] = {
        {12, 1, 0, false, 34, 12},   // as asked
        {50, 1, 0, false, 0, 32},    // 33 racers, one a player
        {60, 0, 0, false, 0, 33},    // past the 50 qualifying records: 33 racers
        {50, 2, 0, false, 20, 18},   // the grid's 20 positions
        {50, 1, 10, true, 0, 29},    // 40 slots less 10 taken and the service car's
        {50, 1, 40, false, 0, 0},    // no slot left
        {5, 4, 0, false, 6, 2},      // four players on a grid of six
    };
    const int32_t grid = gGridPositionCount;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.option20 << " asked, " << c.players << " players");
        gGameOptions[20] = c.option20;
        gSlotCount = c.slotsTaken;
        gRaceOptions[0] = c.service ? 0x8u : 0u;
        gGridPositionCount = c.gridPositions;
        EXPECT_EQ(SessionComputerCars(c.players), c.cars);
    }
    gSlotCount = 0;
    gRaceOptions[0] = 3;
    gGridPositionCount = grid;
}

// The fuel a lap takes follows the lap at the track's pole speed, its time
// held to 1 ms .. 1 h: a pole speed of 0 (or one so slow the lap would take
// longer) uses an hour, one so fast the lap is under a millisecond 1 ms.
TEST_F(GameControlWorld, TheFuelLapIsTheLapAtPoleSpeedHeldToAMillisecondAndAnHour)
{
    RegisterRaceClasses();
    struct Case {
        float poleSpeed, lapLength;
        float ms;
    };
    const Case cases[] = {
        {215.0f, 1.5f, 25116.0f},  // 1.5 miles at 215 mph
        {0.0f, 1.5f, 3600000.0f},
        {0.001f, 1.5f, 3600000.0f},
        {-10.0f, 1.5f, 3600000.0f},
        {1.0e12f, 1.5f, 1.0f},
        {215.0f, 0.0f, 3600000.0f},
    };
    gGameMode = 1;  // no grid: the objects without cars
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.poleSpeed << " mph, " << c.lapLength << " miles");
        mTrack.poleSpeed = c.poleSpeed;
        mTrack.lapLength = c.lapLength;
        gFuelPerLap = -1.0f;
        SessionCreateRaceObjects(0, SESSION_RACE);
        EXPECT_FLOAT_EQ(gFuelPerLap, c.ms * 1.1f * 1.6666667e-5f * 704000.0f * 0.84f);
        GameControlDestroyAllCars();
        QKGameObjectDestroyAll();
    }
    UnregisterRaceClasses();
}

TEST_F(GameControlWorld, WithoutAQualifyingResultTheGridFollowsTheEventsEntriesAroundThePlayers)
{
    gQualifyHeld = 0;
    gCurrentEvent = gSeason.eventCount;   // the race scenes' event: 20 entries
    gGameOptions[20] = 5;
    gPlayerGridSlot = 2;
    const uint8_t *start = reinterpret_cast<const uint8_t *>(gProfile.startRecord);
    ASSERT_EQ(GameControlCreatePlayerCar(1, start, nullptr, 0, "P", "T", 2), 0);
    gLocalPlayerSlot[0] = 0;
    const uint32_t races = gProfile.record.racesStarted;
    EXPECT_EQ(SessionBuildGrid(), 2);
    // The event's entries run 21 to 40 around the player's team 5.
    const int16_t teams[] = {21, 22, 5, 23, 24, 25};
    for (uint32_t k = 0; k < 6; k++) {
        EXPECT_EQ(TeamOf(k), teams[k]) << k;
        EXPECT_EQ(GridOf(k), k);
    }
    EXPECT_EQ(GridOf(6), 0xffffu);
    EXPECT_EQ(gProfile.record.racesStarted, races + 1);
    // A player in the seat of an entry's team record (22) skips that entry.
    const SeasonTeamRecord *own = gDriverSlots[0].team;
    gDriverSlots[0].team = SeasonTeam(22);
    EXPECT_EQ(SessionBuildGrid(), 2);
    gDriverSlots[0].team = own;
    const int16_t skipped[] = {21, 23, 5, 24, 25, 26};
    for (uint32_t k = 0; k < 6; k++) EXPECT_EQ(TeamOf(k), skipped[k]) << k;

    // Ranked: the player's place is its entry's; a pole is counted.
    gQualifyHeld = 1;
    gFeatureEvent = 0;
    const float speeds[6][2] = {{200, 201}, {205, 190}, {210, 0}, {190, 209}, {100, 100}, {0, 0}};
    for (uint32_t k = 0; k < 6; k++) gQualifyTable[k].speedA = speeds[k][0], gQualifyTable[k].speedB = speeds[k][1];
    const uint32_t poles = gProfile.record.poles;
    EXPECT_EQ(SessionBuildGrid(), 0);
    EXPECT_EQ(GridOf(3), 1u);
    EXPECT_EQ(GridOf(1), 2u);
    EXPECT_EQ(gProfile.record.poles, poles + 1);
    EXPECT_EQ(gProfile.record.bestGrid, 1u);

    // The feature event: the feature-qualifying position.
    gFeatureEvent = 3;
    gFeatureQualifyPosition = 7;
    EXPECT_EQ(SessionBuildGrid(), 7);
    gFeatureEvent = 0;
    gQualifyHeld = 0;
    gFeatureQualifyPosition = 0;

    // Only the event's field is read: an event of three entries fills the
    // grid's first four places with them and the player, however many cars
    // were asked for.
    SeasonEventRecord *event = const_cast<SeasonEventRecord *>(SessionCurrentEvent());
    ASSERT_NE(event, nullptr);
    const int16_t field = event->fieldSize;
    event->fieldSize = 3;
    gPlayerGridSlot = 2;
    EXPECT_EQ(SessionBuildGrid(), 2);
    event->fieldSize = field;
    const int16_t three[] = {21, 22, 5, 23, -1};
    for (uint32_t k = 0; k < 5; k++) {
        EXPECT_EQ(TeamOf(k), three[k]) << k;
        EXPECT_EQ(GridOf(k), k < 4 ? k : 0xffffu) << k;
    }
    gLocalPlayerSlot[0] = -1;
}

// The service car's and the incident's slots are saved with a snapshot and
// checked as it is restored: a slot outside -1..39 is refused naming it,
// and nothing is restored.
TEST_F(GameControlWorld, TheServiceAndIncidentSlotsAreCheckedAsASnapshotIsRestored)
{
    struct Case {
        int32_t service, incident;
        const char *refused;
    };
    const Case cases[] = {
        {20, 3, nullptr},
        {-1, -1, nullptr},
        {40, 3, "special driver slot 40 is outside -1..39"},
        {20, -2, "special driver slot -2 is outside -1..39"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.service << ", " << c.incident);
        gServiceSlot = c.service;
        gIncidentSlot = c.incident;
        const QKMemoryHandle shot = QKGameObjectSnapshot(0);
        ASSERT_NE(shot, QK_MEMORY_NONE);
        const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(shot));
        const std::vector<uint8_t> bytes(p, p + QKMemoryGetSize(shot));
        QKMemoryFree(shot);
        // A snapshot is restored into an empty world.
        GameControlDestroyAllCars();
        QKGameObjectDestroyAll();
        gServiceSlot = 7;
        gIncidentSlot = 8;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int32_t restored = QKGameObjectRestore(bytes.data(), uint32_t(bytes.size()));
        const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        if (c.refused) {
            EXPECT_EQ(restored, -1);
            EXPECT_NE(said.find(c.refused), std::string::npos) << said;
            EXPECT_EQ(gServiceSlot, 7) << "nothing restored";
            EXPECT_EQ(gIncidentSlot, 8);
        } else {
            EXPECT_EQ(restored, 0) << said;
            EXPECT_EQ(gServiceSlot, c.service);
            EXPECT_EQ(gIncidentSlot, c.incident);
        }
    }
    gServiceSlot = gIncidentSlot = -1;
}

TEST_F(GameControlWorld, ARaceWithOnePlayerOnTexasBuildsTheObjectsInOrder)
{
    RegisterRaceClasses();
    gCurrentEvent = gSeason.eventCount;
    gGameOptions[20] = 19;
    gPlayerGridSlot = 0;
    gQualifyHeld = 0;
    gSessionFlags = SessionGetFlags(SESSION_RACE) & ~uint32_t(SESSION_FLAG_TRACK_SOUND);
    SessionCreateRaceObjects(1, SESSION_RACE);

    std::vector<std::string> want = {"System", "RaceControl", "AIVars", "AIBUpdate", "GameControl", "QKDynamics",
                                     "Car Render"};
    for (int i = 0; i < 20; i++) want.push_back("Car");
    // (No track is loaded: no track objects and no sky.)
    for (const char *n : {"TrackLights", "Particles", "Effects", "Gravel", "Race Flags", "PitRadio", "Decal", "Decal",
                          "Decal"})
        want.push_back(n);
    EXPECT_EQ(WorldNames(), want);

    EXPECT_EQ(gActiveCount, 20);
    EXPECT_EQ(gPlayerDriver, 0);
    EXPECT_EQ(gViewedDriver, 0);
    EXPECT_EQ(gLocalPlayerSlot[0], 0);
    EXPECT_EQ(gDriverSlots[0].inputIndex, 0);
    // Every car on its grid slot, the player at the front.
    for (int32_t slot = 0; slot < 20; slot++) {
        const CarRecord *car = GameControlSlotCar(slot);
        ASSERT_NE(car, nullptr) << slot;
        EXPECT_EQ(car->gridSlot, slot);
        EXPECT_EQ(gGridTable[slot], slot);
        EXPECT_EQ((car->flags & CAR_HUMAN) != 0, slot == 0);
    }
    // 1.5 miles at 215 mph: 25116 ms a lap.
    EXPECT_FLOAT_EQ(gFuelPerLap, 25116.0f * 1.1f * 1.6666667e-5f * 704000.0f * 0.84f);
    EXPECT_STREQ(gSessionDecalRecords[0].textureSet, "GlobTex");
    const uint32_t decals[3][6] = {{1, 2, 0x80000000u, 384, 0, 1}, {1, 2, 0x80000000u, 64, 1, 1},
                                   {2, 4, 0xb4000000u, 192, 2, 3}};
    for (uint32_t i = 0; i < 3; i++) {
        const SessionDecalRecord &d = gSessionDecalRecords[i];
        EXPECT_EQ((std::vector<uint32_t>{d.a, d.b, d.colour, d.count, d.kind, d.c}),
                  (std::vector<uint32_t>(decals[i], decals[i] + 6)));
    }
    EXPECT_EQ(gRaceObjectsCreated, 1u);
    UnregisterRaceClasses();
}

TEST_F(GameControlWorld, ARaceSceneOfTwentyComputerCarsHasNoPlayerCarAndViewsSlotZero)
{
    RegisterRaceClasses();
    BuildAsRaceScene();
    // Race option 0x8 of the scene's options brings the service car, in its
    // pit box.
    EXPECT_EQ(gActiveCount, 21);
    EXPECT_EQ(gServiceSlot, 20);
    EXPECT_EQ(gFieldCount, 0u) << "teams 21 to 40 are no part of the field list";
    EXPECT_EQ(gPlayerDriver, 0);
    EXPECT_EQ(gViewedDriver, 0);
    for (int32_t slot = 0; slot < 20; slot++) {
        const CarRecord *car = GameControlSlotCar(slot);
        ASSERT_NE(car, nullptr) << slot;
        EXPECT_EQ(car->flags & CAR_HUMAN, 0u);
        EXPECT_EQ(gDriverSlots[slot].controller, 4u);
        EXPECT_EQ(car->gridSlot, slot);
    }
    EXPECT_EQ(GameControlSlotCar(0)->teamIndex, 21u);
    EXPECT_EQ(GameControlSlotCar(19)->teamIndex, 40u);
    EXPECT_EQ(RunningOrderCount(), 20u) << "the service car runs unranked";
    UnregisterRaceClasses();
}

// A race leaves its plans behind: stops chosen and offered for its drivers,
// the fuel and trim they kept, the copies saved as menus closed. The next
// race a sequence builds, which passes no front-end set-up, starts with no
// stop chosen or offered; the kept fuel and trim, and the saved copies the
// menus are rebuilt from after a garage visit, stay.
TEST_F(GameControlWorld, PitPlansLeftByARaceDoNotReachTheNextRaceScene)
{
    RegisterRaceClasses();
    uint8_t left[640], saved[640];
    for (uint32_t i = 0; i < 640; i++) {
        left[i] = uint8_t(0x5a + 7 * i);
        saved[i] = uint8_t(0xa5 ^ i);
    }
    std::memcpy(gPitPlans, left, sizeof left);
    std::memcpy(gPitPlanSaved, saved, sizeof saved);
    BuildAsRaceScene();
    ASSERT_EQ(gActiveCount, 21);
    for (uint32_t slot = 0; slot < 40; slot++) {
        const uint8_t *p = &gPitPlans[16 * slot];
        EXPECT_EQ((std::vector<uint8_t>(p, p + 4)), (std::vector<uint8_t>(4, 0))) << "slot " << slot;
        EXPECT_EQ(std::memcmp(p + 4, &left[16 * slot + 4], 12), 0) << "slot " << slot;
    }
    EXPECT_EQ(std::memcmp(gPitPlanSaved, saved, sizeof saved), 0);
    std::memset(gPitPlans, 0, sizeof gPitPlans);
    std::memset(gPitPlanSaved, 0, sizeof gPitPlanSaved);
    UnregisterRaceClasses();
}

// A race of the generated season's event with the player and 19 computer
// cars: the computer cars come from team 21 on, so the finishers race
// control waits for are the player's car alone, and the race ends on the
// player's finish with the results page.
class GameControlRaceEnd : public GameControlWorld {
protected:
    void RaceEndsOnThePlayersFinish(uint32_t event);
};

// The championship's "Texas 500".
TEST_F(GameControlRaceEnd, TheDemoTexasRaceEndsWhenThePlayerHasFinishedAndPostsItsResults)
{
    RaceEndsOnThePlayersFinish(0);
}

// The uncounted event, which a single race from the front end and a resumed
// qualifying race use.
TEST_F(GameControlRaceEnd, ASingleRaceEndsWhenThePlayerHasFinishedAndPostsItsResults)
{
    RaceEndsOnThePlayersFinish(gSeason.eventCount);
}

void GameControlRaceEnd::RaceEndsOnThePlayersFinish(uint32_t event)
{
    RegisterRaceClasses();
    gCurrentEvent = event;
    gGameOptions[20] = 19;
    gPlayerGridSlot = 0;
    gQualifyHeld = 0;
    gSessionFlags = SessionGetFlags(SESSION_RACE) & ~uint32_t(SESSION_FLAG_TRACK_SOUND);
    SessionCreateRaceObjects(1, SESSION_RACE);
    ASSERT_EQ(gActiveCount, 20);
    // The grid follows the event's entries: teams 21, 22, ... behind the player.
    EXPECT_EQ(GameControlSlotCar(0)->teamIndex, 5u);
    for (int32_t slot = 1; slot < 20; slot++) {
        const CarRecord *car = GameControlSlotCar(slot);
        ASSERT_NE(car, nullptr) << slot;
        EXPECT_EQ(car->teamIndex, uint32_t(20 + slot)) << slot;
        EXPECT_EQ(car->flags & CAR_HUMAN, 0u) << slot;
    }
    EXPECT_EQ(gFieldCount, 1u) << "only the player's car is of teams 5 to 20";

    QKGameObject *rcObject = nullptr;
    for (QKGameObject *o = gQKCurrentWorld->head; o; o = o->next)
        if (o->objectClass == &gRaceControlClass) rcObject = o;
    ASSERT_NE(rcObject, nullptr);
    const int32_t session = gCurrentSession, laps = gRaceLaps;
    gCurrentSession = SESSION_RACE;
    gRaceLaps = 4;
    gFastForward = 0;
    gFrontEndHold = 0;
    gSeasonMode = 0;
    gMenuPageId = -1;
    gPendingSessionRequest = 0;
    // The results page race control opens holds its widgets.
    QKGameObjectClassRegister(&gQKWidgetsClass);
    QKGameObjectCreate(&gQKWidgetsClass, 0);
    RaceControlSessionStart(rcObject, SESSION_RACE);
    auto RunRaceControl = [&](int32_t ticks) {
        for (int32_t t = 0; t < ticks && gPendingSessionRequest == 0; t++) RaceControlUpdate(rcObject);
    };
    // The computer cars finish first: the race goes on for the player.
    for (int32_t slot = 1; slot < 20; slot++) CarEndRace(gDriverSlots[slot].carObject, 1);
    EXPECT_EQ(RaceAllFinished(), 0u);
    RunRaceControl(300);
    EXPECT_EQ(gPendingSessionRequest, 0u);
    EXPECT_EQ(gMenuPageId, -1);
    // The player's finish ends it: after the end wait, the results page and
    // the next session.
    CarEndRace(gDriverSlots[0].carObject, 1);
    EXPECT_EQ(RaceAllFinished(), 1u);
    RunRaceControl(300);
    EXPECT_EQ(gPendingSessionRequest, 1u);
    EXPECT_EQ(gMenuPageId, 42);
    EXPECT_EQ(gRaceEndedCount, 20);

    gPendingSessionRequest = 0;
    FrontEndClosePage();
    gMenuPageId = -1;
    gQKRunAbort = 0;
    gCurrentSession = session;
    gRaceLaps = laps;
    UnregisterRaceClasses();
    QKGameObjectClassUnregister(&gQKWidgetsClass);
}

}  // namespace
