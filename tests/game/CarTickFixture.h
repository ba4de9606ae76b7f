// One car for the drivetrain, body-force and tick tests: a stand-in car
// record (found by its handle) on a pooled rigid body, with car data written
// here by hand so every number a test checks can be worked out on paper.
//
// Car data: masses 600 kg empty, 700 kg full; rear-wheel drive; eight gears
// (reverse 3.0, neutral, forward 2.5 2.0 1.6 1.3 1.1 1.0) alike in blocks 0
// and 1, final drive 4.0, so the overall ratio of a gear is 4 x its own;
// engine inertia 0.002 (2e5 in the drive formula); torque 1000 flat, engine
// brake -200 flat; rev limit 30 radians per tick; drag area 0.8; wings
// front 2.0, rear 3.0, mean 1.0; wheel contacts at z 14000 (front) and
// -16000 (rear).
#pragma once

#include "engine/QKDynamics.h"
#include "game/cars/Car.h"
#include "game/cars/CarDrivetrain.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"
#include "tests/support/RaceFixture.h"

#include <cstring>

class CarTickTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        QKDynamicsInit(8);
        std::memset(static_cast<void *>(&mData), 0, sizeof mData);
        for (uint32_t b = 0; b < 3; b++) {
            float *v = mData.data.blocks[b].v;
            v[32] = b == 0 ? 600.0f : 700.0f;
            v[35] = 1.0f;
            v[39] = 8.0f;
            const float ratios[8] = {3.0f, 0.0f, 2.5f, 2.0f, 1.6f, 1.3f, 1.1f, 1.0f};
            for (uint32_t g = 0; g < 8; g++) v[40 + g] = ratios[g];
            v[50] = 4.0f;
            v[74] = 0.002f;
            for (uint32_t g = 0; g < 9; g++) v[76 + g] = 1.0f;
            v[88] = 0.8f;
        }
        const int32_t contacts[4][3] = {
            {-8000, -3000, 14000}, {8000, -3000, 14000}, {-8000, -3000, -16000}, {8000, -3000, -16000}};
        std::memcpy(mData.model.wheelPoints, contacts, sizeof contacts);
        mTorque = TorqueCurve{2.0943952f, 31.415928f, {}};
        for (float &s : mTorque.samples) s = 1000.0f;
        mBrake = EngineBrakeCurve{2.0943952f, 14.660766f, {-200.0f, -200.0f, -200.0f, -200.0f}};
        std::memset(static_cast<void *>(&mTrack), 0, sizeof mTrack);
        mTrack.airDensity = 1.22f;
        gCurrentTrackRecord = &mTrack;

        handle = AddCar(0);
        car = CarGetRecord(handle);
        car->handle = handle;
        car->carData = &mData;
        car->setupBlock = &mData.data.blocks[2];
        for (float &s : car->setup.v) s = 0.5f;
        car->activeSetup = &car->setup;
        car->body = QKDynamicsCreateBody(nullptr);
        car->body->mass = 700.0f;
        car->body->inverseMass = 1.0f / 700.0f;
        car->torqueCurve = &mTorque;
        car->engineBrakeCurve = &mBrake;
        car->trackNode = -1;
        car->prevCar = car->nextCar = car->lastHitBy = QK_NO_OBJECT;
        car->clutch = 1.0f;
        car->powerFactor = 1.0f;
        car->fuelMix = 4;
        car->revLimit = 30.0f;
        car->fuelCapacity = 12672000;
        car->fuel = 12672000;
        car->frontWing = 2.0f;
        car->rearWing = 3.0f;
        car->meanWing = 1.0f;
        car->airFactor = 1.22f;
        for (uint32_t w = 0; w < 4; w++) {
            car->wheelRadius[w] = 3000.0f;
            car->brakeLimit[w] = 1.0f;
            car->wheelAxleSetup[w] = &mData.data.blocks[2].v[w < 2 ? 0 : 12];
        }
        CarSetGear(car, 3);
        gCarsHeld = 0;
        gRaceOptions[0] = gRaceOptions[1] = 0;
        gCarStubCalls = CarStubCalls{};
    }
    void TearDown() override
    {
        QKDynamicsShutdown();
        gCarsHeld = 0;
        gRaceOptions[0] = gRaceOptions[1] = 0;
        RaceFixture::TearDown();
    }
    // The body's pending impulses, summed; and the count of them.
    QKVector MarkerSum() const
    {
        QKVector s = {0.0f, 0.0f, 0.0f, 0.0f};
        const BodyMarker *m = QKDynamicsMarkers(car->body);
        for (uint32_t i = 0; i < car->body->markerCount; i++)
            s.x += m[i].impulse.x, s.y += m[i].impulse.y, s.z += m[i].impulse.z;
        return s;
    }

    CarDataRecord mData;
    TorqueCurve mTorque;
    EngineBrakeCurve mBrake;
    SeasonTrackRecord mTrack;
    QKObjectHandle handle = QK_NO_OBJECT;
    CarRecord *car = nullptr;
};
