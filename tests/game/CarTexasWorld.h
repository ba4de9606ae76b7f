// Demo cars on "Tracks\Texas" with the track data that places and times
// them: the road's collision polygons, the timing gates, the track AI and
// the grid positions installed, the classes "Car", "LapTimes" and "Race
// Flags" registered. Tick runs every car, its lap times and the dynamics
// step, as a 20 ms game-world tick does.
#pragma once

#include "engine/QKDynamicsStep.h"
#include "game/ai/AIVars.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPart.h"
#include "game/cars/CarPlace.h"
#include "game/cars/CarProgress.h"
#include "game/cars/CarRender.h"
#include "game/cars/CarTick.h"
#include "game/race/RaceFlags.h"
#include "tests/game/CarWorldFixture.h"
#include "tests/game/TexasRoad.h"
#include "tests/support/TexasTrack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

class CarTexasWorld : public CarWorldTest {
protected:
    static constexpr uint32_t kNeutral = 1u << 20;
    static constexpr float kMph = 89.38889f;

    void SetUp() override
    {
        CarWorldTest::SetUp();
        std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Tracks/Texas/m1/0_N.mtm", std::ios::binary);
        ASSERT_TRUE(mRoad.Load(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}))) << "the N part";
        mTrack.Install(false);
        mTrack.InstallGridPositions();
        QKGameObjectClassRegister(&gRaceFlagsClass);
        QKGameObjectClassRegister(&gCarPartClass);
        mDynamics = QKGameObjectCreate(&gQKDynamicsClass, 0);
        gDynamicsWorld = mDynamics;
        CarRenderClassInit();
        gQKCurrentTime = 1000;
        gCarsHeld = 0;
        gRaceRunning = 0;
        gRaceStopStamped = 0;
        std::memset(gAIVars, 0, sizeof gAIVars);
        for (AIVarsRecord &v : gAIVars) v.position.node = -1;
    }
    void TearDown() override
    {
        gDynamicsWorld = nullptr;
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gRaceFlagsClass);
        QKGameObjectClassUnregister(&gCarPartClass);
        CarRenderClassShutdown();
        mTrack.Remove();
        mRoad.Unload();
        gRaceRunning = 0;
        gRaceStopStamped = 0;
        CarWorldTest::TearDown();
    }

    // A race car of team 7 in driver slot slot on grid slot grid, placed for
    // the session there.
    CarRecord *Grid(uint32_t slot, uint32_t controller, int32_t grid)
    {
        QKGameObject *o = Create(slot, 7, controller, 0x80000, 0x400);
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        CarRecord *car = Car(o);
        CarApplyStartRecord(car, car->startRecord);
        car->gridSlot = int8_t(grid);
        car->pitBox = int8_t(grid);
        gDriverSlots[slot].index = int32_t(slot);
        gDriverSlots[slot].carObject = o->handle;
        CarPlaceForSession(car, CAR_PLACE_GRID);
        mCars.push_back(o);
        return car;
    }

    // One 20 ms tick of every car with its slot's word, its lap times, then
    // the dynamics step.
    void Tick(const std::vector<uint32_t> &words)
    {
        for (size_t i = 0; i < mCars.size(); i++) {
            CarRecord *car = Car(mCars[i]);
            gDriverSlots[car->index].pressedWord = i < words.size() ? words[i] : kNeutral;
            CarProcess(mCars[i]);
        }
        for (QKGameObject *o : mCars)
            if (QKGameObject *lap = Car(o)->lapTimes) LapTimesUpdate(lap);
        for (QKGameObject *o = QKGameObjectGetFirst(); o; o = o->next)
            if (o->objectClass == &gCarPartClass) CarPartUpdate(o);
        gQKCurrentTime += 20;
        QKDynamicsUpdate(mDynamics);
    }

    // A matrix at lap distance s (from node 0) and lateral t, facing along
    // the lap, 1000 above the road.
    static QKMatrix LapMatrix(double s, double t)
    {
        const DemoOvalSample at = DemoOvalGet().Sample(s);
        return FacingMatrix(at, DemoOval::At(at, t));
    }
    // A level matrix at p facing along a sample's forward axis, 1000 above p.
    static QKMatrix FacingMatrix(const DemoOvalSample &at, const DemoOvalVec &p)
    {
        QKMatrix m;
        QKMatrixIdentity(&m);
        const float fx = float(at.forward.x), fz = float(at.forward.z);
        m.m[0][0] = fz, m.m[0][2] = -fx;
        m.m[2][0] = fx, m.m[2][2] = fz;
        m.m[3][0] = float(p.x), m.m[3][1] = float(p.y) + 1000.0f, m.m[3][2] = float(p.z);
        return m;
    }

    // The car's lateral coordinate on its lap node.
    static float Lateral(const CarRecord *car)
    {
        return TrackAILateralOf(car->trackNode, 0, &car->body->current->position);
    }

    QKGameObject *mDynamics = nullptr;
    std::vector<QKGameObject *> mCars;
    TexasRoad mRoad;
    TexasTrack mTrack;
};
