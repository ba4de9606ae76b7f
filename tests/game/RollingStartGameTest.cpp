// The main menu's race on the demo oval through its standing start to the
// green, in the whole game: the player accepts on the grid, the field rolls
// behind the service car, the service car takes the pit lane into its box
// (the pits are closed to the field by then), "Rolling Start" hands the
// player's car back to him, and the field's head takes the green as it
// crosses the line. Once with the player's car driven by scripted keys
// behind the field, once with it standing: the field then forms and goes
// green without him.
#include "tests/game/WholeGame.h"
#include "tests/game/TexasRoad.h"

#include "game/ai/AIBFormation.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/RaceSetup.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

const CarRecord *SlotCar(int32_t slot)
{
    static const CarRecord none = {};
    const CarRecord *car = slot >= 0 ? GameControlSlotCar(slot) : nullptr;
    return car ? car : &none;
}
const CarRecord *PlayerCar() { return SlotCar(gPlayerDriver); }
const CarRecord *ServiceCar() { return SlotCar(gServiceSlot); }

float Lateral(const CarRecord *car)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v ? v->carLateral : 0.0f;
}

constexpr float kMph = 89.3889f;  // length units a tick

// What the run saw, for the checks after it.
struct Seen {
    int32_t serviceLaneAt = -1;     // the service car on the pit-lane route, in its box approach
    bool rollingStart = false;
    bool green = false;
    int32_t headNodeAtGreen = -1;
    // The field's cars on the road that had begun their first lap at the
    // green, and the furthest node any of them had reached.
    uint32_t crossedAtGreen = 0;
    int32_t crossedFurthest = -1;
    uint32_t playerController = 0;
    int32_t playerQueuedAtGreen = 0;
    float playerSpeedAtGreen = 0.0f, playerLateralAtGreen = 0.0f;
    float playerFastest = 0.0f, playerWidest = 0.0f;  // while his own, before the green
    std::string log;
};

class RollingStartGame : public WholeGame {
protected:
    void SetUp() override
    {
        WholeGame::SetUp();
        gFrontEndIntroPending = 0;
    }
    void TearDown() override
    {
        for (uint8_t key : {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT}) DInputScriptSetKey(keyboard, key, false);
        WholeGame::TearDown();
    }

    // The scripted player: the throttle held towards 100 mph, a touch of
    // brake well above it, and the steering keys pressed while the steer
    // the racing line 30 m ahead asks for lies beyond the car's, at any
    // speed he rolls at (the field hands him back at about 30 mph and
    // slower; unsteered there, the car runs straight off the banking).
    void Drive()
    {
        const CarRecord *car = PlayerCar();
        if (!car->body || gDriverSlots[gPlayerDriver].controller != 1) return;
        // The nearest-node search looks round its hint: start it where the
        // car is handed over.
        if (mNode < 0) mNode = std::max(car->trackNode, 0);
        const uint32_t wanted = TexasDrive(car, &mNode);
        const float want = std::clamp(CarControlUnpackSteer(wanted), -0.2f, 0.2f);
        const float have = CarControlUnpackSteer(car->lastControlWord);
        const bool steering = car->speed > 5.0f * kMph;
        DInputScriptSetKey(keyboard, DIK_RIGHT, steering && want > have + 0.01f);
        DInputScriptSetKey(keyboard, DIK_LEFT, steering && want < have - 0.01f);
        DInputScriptSetKey(keyboard, DIK_UP, car->forwardSpeed < 100.0f * kMph);
        DInputScriptSetKey(keyboard, DIK_DOWN, car->forwardSpeed > 115.0f * kMph);
    }

    // The menu's race to the green: the script waits for "Racing" in the
    // race, watching the service car, the player's car and the head.
    Seen Run(bool driving)
    {
        Seen seen;
        std::vector<Step> script = {
            {"the first page", [] { return At(SESSION_FRONTEND) && gMenuPageId == 70; }, nullptr},
            {"the race item", Focused(70, 34), [this] { Tap(DIK_RETURN); }},
            {"race intro", [] { return At(SESSION_RACE_INTRO); }, nullptr},
            {"faded in", [] { return gFrontEndLaunchState == 0; }, [this] { Tap(DIK_RETURN); }},
            {"pre-race", [] { return At(SESSION_PRE_RACE); }, nullptr},
        };
        for (const Step &s : GridAccept()) script.push_back(s);
        script.push_back({"the green", [this, driving, &seen] { return Watch(driving, seen); }, nullptr});
        maxTicksPerStep = 4000;
        Play(script);
        return seen;
    }

    bool Watch(bool driving, Seen &seen)
    {
        const CarRecord *service = ServiceCar(), *player = PlayerCar();
        if (service->aiState.mode == 7 && service->route == 1 && seen.serviceLaneAt < 0)
            seen.serviceLaneAt = service->trackNode;
        const uint32_t state = RaceControlGetState();
        if (state == RACE_STATE_ROLLING_START) seen.rollingStart = true;
        const bool his = gDriverSlots[gPlayerDriver].controller == 1;
        if (driving) Drive();
        if (his && state != RACE_STATE_RACING) {
            seen.playerFastest = std::max(seen.playerFastest, player->speed);
            seen.playerWidest = std::max(seen.playerWidest, std::fabs(Lateral(player)));
        }
        if (ticks % 100 == 0) {
            char line[300];
            std::snprintf(line, sizeof line, "t%u state %u | service mode %u node %d route %u | player mode %u ctl %u "
                          "speed %.0f node %d lateral %.2f gear %u word %x\n",
                          ticks, state, service->aiState.mode, service->trackNode, service->route, player->aiState.mode,
                          gDriverSlots[gPlayerDriver].controller, player->speed, player->trackNode, Lateral(player), unsigned(player->gear),
                          gDriverSlots[gPlayerDriver].controlWord);
            seen.log += line;
        }
        if (!At(SESSION_RACE) || state != RACE_STATE_RACING) return false;
        seen.green = true;
        if (const CarRecord *head = CarGetRecord(AIBFormationGetHead())) seen.headNodeAtGreen = head->trackNode;
        for (int32_t i = 0; i < gActiveCount; i++) {
            const CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
            if (!car || car->teamIndex == 0 || car->route != 0 || car->aiState.mode > 1 || !car->lapTimes) continue;
            if (LapTimesGetLap(car->lapTimes) < 0) continue;
            seen.crossedAtGreen++;
            seen.crossedFurthest = std::max(seen.crossedFurthest, car->trackNode);
        }
        seen.playerController = gDriverSlots[gPlayerDriver].controller;
        seen.playerQueuedAtGreen = AIBFormationGetIndex(player->handle);
        seen.playerSpeedAtGreen = player->speed;
        seen.playerLateralAtGreen = Lateral(player);
        return true;
    }

    int32_t mNode = -1;
};

// The green comes as the field's first car crosses the line (its restart
// lap begins there): one or two cars of the front row a node or two past
// it, the formation's head within three nodes of it.
void ExpectGreenAtTheLine(const Seen &seen)
{
    EXPECT_GE(seen.crossedAtGreen, 1u) << seen.log;
    EXPECT_LE(seen.crossedAtGreen, 2u) << seen.log;
    EXPECT_TRUE(seen.crossedFurthest >= 0 && seen.crossedFurthest < 3) << seen.crossedFurthest << "\n" << seen.log;
    EXPECT_TRUE(seen.headNodeAtGreen >= 253 || (seen.headNodeAtGreen >= 0 && seen.headNodeAtGreen < 3))
        << seen.headNodeAtGreen << "\n" << seen.log;
}

TEST_F(RollingStartGame, DrivenBehindTheFieldThePlayerTakesTheGreenAtTheLine)
{
    const Seen seen = Run(true);
    ASSERT_TRUE(up);
    ASSERT_TRUE(seen.green) << seen.log;
    EXPECT_GE(seen.serviceLaneAt, 0) << "the service car takes the pit lane\n" << seen.log;
    EXPECT_TRUE(seen.rollingStart) << seen.log;
    ExpectGreenAtTheLine(seen);
    // The player's own keys drove his car on the road up to the green.
    EXPECT_EQ(seen.playerController, 1u);
    EXPECT_GT(seen.playerFastest, 80.0f * kMph) << seen.log;
    EXPECT_LT(seen.playerWidest, 1.1f) << seen.log;
    EXPECT_GT(seen.playerSpeedAtGreen, 60.0f * kMph) << seen.log;
}

TEST_F(RollingStartGame, WhileThePlayerStandsTheFieldFormsWithoutHimAndTakesTheGreen)
{
    const Seen seen = Run(false);
    ASSERT_TRUE(up);
    ASSERT_TRUE(seen.green) << seen.log;
    EXPECT_GE(seen.serviceLaneAt, 0) << "the service car takes the pit lane\n" << seen.log;
    ExpectGreenAtTheLine(seen);
    EXPECT_EQ(seen.playerController, 1u) << "the car is his again";
    EXPECT_EQ(seen.playerQueuedAtGreen, -1) << "a standing car is out of the formation";
    // Handed back rolling in the formation and left without input, the car
    // has run down by the green.
    EXPECT_LT(seen.playerSpeedAtGreen, 20.0f * kMph) << seen.log;
}

}  // namespace
