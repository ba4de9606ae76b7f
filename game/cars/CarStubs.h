// Stand-ins for the car modules the car data and the car tick call before
// they are built: the front end's gear clamp, and the
// modules of the tick (suspension, tyres, car operations and control,
// race control, pit radio). Each section keeps its module's names
// and contract and goes when the module lands (with the matching section of
// CarStubs.cpp). Tests read what was asked of them in gCarStubCalls.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CarDataRecord;
struct CarRecord;
struct CarSetup;

// Calls the stand-ins below were asked for, for tests.
struct CarStubCalls {
    uint32_t raceState;
};
extern CarStubCalls gCarStubCalls;

// The four wheels' probe segments: from 3000 above each wheel point along
// the body's up axis to its probe length below it, in integer coordinates.
struct CarWheelProbe {
    QKIVector start, end;
};
void CarModelWheelProbes(const QKMatrix *rotation, const QKVector *position, const QKVector wheels[4],
                         const float lengths[4], CarWheelProbe out[4]);



// ---- pit radio: game/race/PitRadio.h
#include "game/race/PitRadio.h"

// ---- AI driver stand-in: the values of the car's AI state the tick's
// lateral push reads
float AICorneringValue(const CarRecord *car);
