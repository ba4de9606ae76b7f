// A player's car for the control word: a stand-in car record (the track
// stand-in's table) in a driver slot with an input set, at rest facing +z
// in first gear, with a body, an eight-gear set-up block and the pedal and
// steering rates of start record words 6 to 11.
#pragma once

#include "engine/QKDynamics.h"
#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/cars/CarControl.h"
#include "game/cars/CarOpsStubs.h"
#include "game/track/TrackStubs.h"

#include <cstring>

struct PlayerCarStandIn {
    SetupBlock block{};
    RigidBody body{};
    CarRecord *car = nullptr;

    // False when the stand-in's table is full.
    bool Make(QKObjectHandle handle, int32_t slot, const float rates[6])
    {
        if (!CarStubAdd(handle, QKVector{0.0f, 0.0f, 0.0f, 1.0f})) return false;
        car = CarGetRecord(handle);
        block = SetupBlock{};
        block.v[39] = 8.0f;
        car->index = int8_t(slot);
        car->handle = handle;
        car->setupBlock = &block;
        car->gear = car->requestedGear = 2;
        car->lastControlWord = CONTROL_NEUTRAL_WORD;
        car->speedCap = 255;
        std::memcpy(car->startRecord + 24, rates, 6 * sizeof(float));
        body = RigidBody{};
        QKMatrixIdentity(&body.poses[0].matrix);
        body.current = &body.poses[0];
        car->body = &body;
        gDriverSlots[slot].inputIndex = 0;
        return true;
    }
};
