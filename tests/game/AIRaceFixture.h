// Real cars (the car tick, suspension, tyres, drivetrain and the engine's
// dynamics step) on the road of "Tracks\Texas" with its Track AI, Info and
// trigger sections installed, driven by the AI: every 40 ms the AI picture,
// each car's think and its control word, which the car reads in both of its
// 20 ms ticks. The fixture keeps what the car code does not yet: each car's
// track position, lap fraction and race distance from its body, and the
// running order.
#pragma once

#include "engine/QKDynamicsStep.h"
#include "platform/crt/crt_rand.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "game/race/RunningOrder.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/Triggers.h"
#include "tests/game/AIFieldFixture.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/game/TexasRoad.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

class AIRaceFixture : public CarWorldTest {
protected:
    void SetUp() override
    {
        CarWorldTest::SetUp();
        // The wall contacts and the wheels' spray draw from the generator: a
        // run repeats only from the same seed, whatever ran before it.
        CrtSrand(1);
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Tracks/Texas/m1/0_N.mtm", std::ios::binary);
        ASSERT_TRUE(mRoad.Load(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}))) << "the N part";
        CarRenderClassInit();
        gQKCurrentTime = 1000;
        gCarsHeld = 0;
        for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
        AIBInit();
        AIBLoadTuning();
        ASSERT_TRUE(AIInstallDemoOval(&mFile));
        uint32_t grid;
        std::memcpy(&grid, mFile.data() + 8 + 12 * 5, 4);
        ASSERT_EQ(GridPositionsSectionHandler(mFile.data() + grid, uint32_t(mFile.size() - grid)), 0);
        std::memset(gAIVars, 0, sizeof gAIVars);
        ObstacleZonesReset();
        RunningOrderReset();
        gActiveCount = 0;
        gAISpeedFactor = 1.0f;
        gCatchup = nullptr;
        gIncidentActive = 0;
        gIncidentCar = QK_NO_OBJECT;
        gRaceLaps = -1;
        gViewedDriver = -1;
    }
    void TearDown() override
    {
        gActiveCount = 0;
        RunningOrderReset();
        QKGameObjectDestroyAll();
        gDynamicsWorld = nullptr;
        GridPositionsSectionHandler(nullptr, 0);
        AIRemoveDemoOval();
        AIBFreeTuning();
        CarRenderClassShutdown();
        mRoad.Unload();
        CarWorldTest::TearDown();
    }

    // A computer car of driver slot slot with driver skill skill (its
    // default AI line (1 - skill) x 4), at a distance along the lap and a
    // lateral, standing.
    CarRecord *Grid(uint32_t slot, float skill, double distance, double lateral) { return Place(slot, skill, -1, distance, lateral); }
    // The same car placed for the race on the track's grid slot grid, as the
    // session places it.
    CarRecord *OnGridSlot(uint32_t slot, float skill, int32_t grid) { return Place(slot, skill, grid, 0.0, 0.0); }
    CarRecord *Place(uint32_t slot, float skill, int32_t grid, double distance, double lateral)
    {
        mTeams[slot % 8].strength = skill;
        mDriverTeams[slot] = mTeams[slot % 8];
        mDriverTeams[slot].strength = skill;
        QKGameObject *o = Create(slot, 5 + slot % 3, CONTROLLER_AI, 0x80000, 0x400);  // teams 5 to 7 of the 8
        EXPECT_NE(o, nullptr);
        CarRecord *car = Car(o);
        CarApplyStartRecord(car, car->startRecord);
        gDriverSlots[slot] = {int32_t(slot), o->handle, CONTROLLER_AI, -1};
        gDriverSlots[slot].team = &mDriverTeams[slot];
        if (grid >= 0) {
            car->gridSlot = int8_t(grid);
            car->pitBox = int8_t(grid);
            CarPlaceForSession(car, CAR_PLACE_GRID);
        } else {
            TexasPlaceBanked(car, distance, lateral);
        }
        mObjects[slot] = o;
        // Made with a controller, the car is in the active list already:
        // listed twice it would tick twice every 20 ms.
        bool listed = false;
        for (int32_t i = 0; i < gActiveCount; i++) listed = listed || gActiveSlots[i] == int32_t(slot);
        if (!listed) gActiveSlots[gActiveCount++] = int32_t(slot);
        car->trackNode = -1;
        Locate(car);
        mLaps[slot] = car->lapFraction > 0.5f ? -1 : 0;
        mFarSide[slot] = car->lapFraction > 0.5f;
        car->raceDistance = float(mLaps[slot]) + car->lapFraction;
        AIBCarInit(&car->aiState, car->handle);
        AIStateInitBlock(&car->aiState.decision, car->handle);
        RunningOrderAdd(car->handle, 1);
        return car;
    }

    // The car's track position from its body; a lap is counted where the
    // lap fraction wraps, and its lap callbacks' work (the decision block's
    // new window) is done.
    void Locate(CarRecord *car)
    {
        const QKVector p = car->body->current->position;
        TrackPosition t{car->trackNode, car->route, car->trackFraction, 0};
        // A walk from the hint that finds nothing searches the whole track.
        if (TrackAIFindNode(&t, &p) != 0) {
            t = TrackPosition{-1, -1, 0.0f, 0};
            if (TrackAIFindNode(&t, &p) != 0) return;
        }
        car->trackNode = t.node, car->route = t.set, car->trackFraction = t.fraction;
        const float before = car->lapFraction;
        car->lapFraction = TrackAIFromLapFraction(gFindFraction);
        // A car that rocks on the line crosses it back and forth: a lap
        // counts once the car has been round the far side of the lap since.
        if (car->lapFraction > 0.4f && car->lapFraction < 0.6f) mFarSide[car->index] = true;
        if (before > 0.9f && car->lapFraction < 0.1f && mFarSide[car->index]) {
            mFarSide[car->index] = false;
            mLaps[car->index]++;
            car->aiState.decision.flags |= 0x1;
            mLapDone[car->index] = true;
        }
        car->raceDistance = float(mLaps[car->index]) + car->lapFraction;
    }

    CarRecord *Slot(int32_t i) { return CarGetRecord(gDriverSlots[gActiveSlots[i]].carObject); }

    // One 40 ms AI step, then two 20 ms ticks of every car.
    void Step()
    {
        for (int32_t i = 0; i < gActiveCount; i++) mLapDone[Slot(i)->index] = false;
        for (int32_t i = 0; i < gActiveCount; i++) Locate(Slot(i));
        RunningOrderSort();
        AIVarsUpdate(nullptr);
        for (int32_t i = 0; i < gActiveCount; i++) {
            CarRecord *r = Slot(i);
            AIBThink(&r->aiState);
            mWords[r->index] = AIDriverGetControls(r);
        }
        for (int tick = 0; tick < 2; tick++) {
            for (int32_t i = 0; i < gActiveCount; i++) {
                const int32_t slot = gActiveSlots[i];
                uint32_t word = mWords[slot];
                // A scripted steering hand (the racing line 30 m ahead) in
                // place of the AI's, every 20 ms; the AI keeps the pedals.
                if (mScriptedSteering)
                    word = (word & ~0x3ffu) | (TexasDrive(Slot(i), &mScriptNode[slot]) & 0x3ffu);
                gDriverSlots[slot].pressedWord = word;
                CarProcess(mObjects[slot]);
            }
            gQKCurrentTime += 20;
            QKDynamicsUpdate(mDynamics);
        }
    }

    QKGameObject *mDynamics = nullptr;
    QKGameObject *mObjects[GAMECONTROL_SLOTS] = {};
    SeasonTeamRecord mDriverTeams[GAMECONTROL_SLOTS] = {};
    TexasRoad mRoad;
    std::vector<uint8_t> mFile;
    int32_t mLaps[GAMECONTROL_SLOTS] = {};
    bool mLapDone[GAMECONTROL_SLOTS] = {};
    bool mFarSide[GAMECONTROL_SLOTS] = {};
    uint32_t mWords[GAMECONTROL_SLOTS] = {};
    bool mScriptedSteering = false;
    int32_t mScriptNode[GAMECONTROL_SLOTS] = {};
};
