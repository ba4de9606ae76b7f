// The podium in the whole game on the demo season: what its scene holds
// once its figures stand, and the way to it through a won race: page 5's
// championship opened directly, its start, the event's intro, page 6's
// one-lap race won (the player's car driven by the AI, the field held
// back), its results accepted once final.
#pragma once

#include "tests/game/WholeGame.h"

#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QKFrame.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/Podium.h"
#include "game/frontend/RaceSetup.h"
#include "game/frontend/Sequencer.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/AnimObject.h"
#include "platform/crt/crt_rand.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool At(int32_t session) { return gCurrentSession == session; }

FrameNode *PodiumSetNode(const char *name)
{
    ModelInstance *set = PodiumSceneInstance();
    InstanceNode *node = set ? QKMeshTreeFindInstanceNode(set, name, 0) : nullptr;
    return node ? node->frame : nullptr;
}

struct PodiumSeen {
    uint32_t kind = 99;
    bool carAtItsStand = false, bottleInHand = false, figuresAtNodes = false;
    uint32_t record[5] = {};
    uint32_t driverAnimation = 99;
    float driverPhase[2] = {}, girlPhase[2] = {};
    uint32_t time[2] = {};
    bool sequenceRunning = false;
    bool otherDriverShown = true;
};

// The driver of the player's sex.
QKGameObject *PodiumDriver() { return PodiumFigureObject(PodiumRecord()[4] ? 4 : 3); }

// What the podium's scene holds once its figures stand.
void LookAtThePodium(PodiumSeen *seen)
{
    seen->kind = gPodiumKind;
    for (uint32_t k = 0; k < 5; k++) seen->record[k] = PodiumRecord()[k];
    const CarModelInstance *car = PodiumDisplayCar();
    seen->carAtItsStand = car && car->instance && PodiumSetNode("carpos") &&
                          car->instance->frame == PodiumSetNode("carpos");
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
        atNodes &= d && d->instance && d->instance->frame == PodiumSetNode(nodes[i]);
    }
    seen->figuresAtNodes = atNodes;
    QKGameObject *driver = PodiumDriver();
    AnimObjectData *d = driver ? AnimObjectGet(driver) : nullptr;
    seen->bottleInHand = d && d->guide && PodiumBottleFrame() &&
                         PodiumBottleFrame()->parent == d->guide->frame;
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
// their engines at a share of their power, so the player's car, from pole,
// wins the lap.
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

class PodiumGame : public WholeGame {
protected:
    using Seen = PodiumSeen;
    struct Race {
        int32_t finishPosition = -1, endReason = -1, cars = 0;
        int32_t positionAccepted = -1;
        bool finalBeforeAllEnded = false, acceptedEarly = false;
    };

    // The steps from the first page to the won race's results accepted.
    std::vector<Step> WonRace(Race *race)
    {
        return {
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
                 // At half power a car of the field still came by.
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
             [race] { race->positionAccepted = gRaceEndPosition; }},
        };
    }

    // Plays a script that runs a race to its end: the countdown start taken
    // over the launch's standing start, the podium's kind drawn from the
    // seed.
    void PlayRace(uint32_t seed, std::vector<Step> script, D3D8Backend backend = D3D8_BACKEND_RECORDING)
    {
        gGameOptions[23] = 0;
        sSeed = seed;
        sFrontEndDraw = gFrontEndClass.draw;
        gFrontEndClass.draw = [](QKGameObject *o, uint32_t time) {
            sFrontEndDraw(o, time);
            // The launch's rolling start does not reach the green flag yet,
            // and this race is run to its end. The launch's request is
            // taken within the frame it is made, so no step comes between.
            if (gPendingSessionRequest) gGameOptions[23] = 0, gPlayerGridSlot = 0;
            // The podium's kind is drawn as its session starts.
            if (gPendingSessionRequest == 5 && sSeed) CrtSrand(sSeed), sSeed = 0;
        };
        maxTicksPerStep = 20000;
        // 16 ms of game time a clock read: fewer frames drawn for the race.
        drift = 16;
        Play(std::move(script), backend);
        gGameOptions[23] = 1;
        gFrontEndClass.draw = sFrontEndDraw;
        gProfileChosen = 0;
        gSeasonMode = 0;
    }

    // The podium's scene formed, its figures a second on, and accept on page
    // 45 going on to the session after it.
    void Watch(std::vector<Step> *script, Seen *seen, int32_t after)
    {
        script->push_back({"the scene", [] { return At(SESSION_PODIUM) && PodiumFigureObject(0); },
                           [seen] { LookAtThePodium(seen); }});
        // The figures play on the active world's clock.
        for (uint32_t k = 0; k < 2; k++)
            script->push_back({"a second on", [k, seen] { return k == 0 || gActiveWorld->clock.time >= seen->time[0] + 1000; },
                               [k, seen] {
                                   seen->time[k] = gActiveWorld->clock.time;
                                   QKGameObject *driver = PodiumDriver();
                                   QKGameObject *girl = PodiumFigureObject(0);
                                   if (driver) {
                                       seen->driverAnimation = AnimObjectGetAnim(driver);
                                       seen->driverPhase[k] = AnimObjectGetPhase(driver);
                                   }
                                   if (girl) seen->girlPhase[k] = AnimObjectGetPhase(girl);
                               }});
        script->push_back({"accept on page 45", [] { return gMenuPageId == 45 && gMenuPages[45].widget; },
                           [this, seen] {
                               seen->sequenceRunning = gSequenceObject != QK_NO_OBJECT;
                               Tap(DIK_RETURN);
                           }});
        script->push_back({"on after the podium", [after] { return At(after); },
                           [] { EXPECT_EQ(gPodiumActive, 0u) << "leaving the session stops the podium"; }});
    }

private:
    static inline uint32_t sSeed = 0;
    static inline void (*sFrontEndDraw)(QKGameObject *, uint32_t) = nullptr;
};

}  // namespace
