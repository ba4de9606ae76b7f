// Cars in driver slots for tests of the shell that need a car behind a slot
// but no car object: a stand-in car record (the track stand-in's table) with
// a body at rest at the origin and a set-up block of zeros (no gears),
// registered in its slot as a local player's car.
#pragma once

#include "engine/QKDynamics.h"
#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/shell/GameControl.h"
#include "game/track/TrackStubs.h"

inline QKObjectHandle SlotCarHandle(int32_t slot) { return 0x7f000000u | uint32_t(slot); }

// The car of the slot; null when the stand-in's table is full.
inline CarRecord *SlotCarAdd(int32_t slot)
{
    static RigidBody sBodies[GAMECONTROL_SLOTS];
    static const SetupBlock sNoGears{};
    const QKObjectHandle h = SlotCarHandle(slot);
    if (!CarGetRecord(h) && !CarStubAdd(h, QKVector{0.0f, 0.0f, 0.0f, 1.0f})) return nullptr;
    CarRecord *car = CarGetRecord(h);
    car->index = int8_t(slot);
    car->handle = h;
    RigidBody &b = sBodies[slot];
    b = RigidBody{};
    QKMatrixIdentity(&b.poses[0].matrix);
    b.poses[0].position = QKVector{0.0f, 0.0f, 0.0f, 1.0f};
    b.current = &b.poses[0];
    car->body = &b;
    car->setupBlock = &sNoGears;
    gDriverSlots[slot].index = slot;
    GameControlRegisterCar(slot, 0xffffffffu, h, 1);
    return car;
}
