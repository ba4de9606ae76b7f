// Stand-ins for the car modules the car data and the car tick call before
// they are built: the front end's gear clamp, and the
// modules of the tick (suspension, tyres, effects, car operations and
// control, race control, pit radio). Each section keeps its module's names
// and contract and goes when the module lands (with the matching section of
// CarStubs.cpp). Tests read what was asked of them in gCarStubCalls.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CarDataRecord;
struct CarRecord;
struct CarSetup;
struct SoundInstance;
struct SoundParams;

// Calls the stand-ins below were asked for, for tests.
struct CarStubCalls {
    uint32_t rearSmoke, engineSmoke;
    uint32_t raceState, pitRadio, lastPitRadioEvent;
    uint32_t wheelEffects;
};
extern CarStubCalls gCarStubCalls;

// The four wheels' probe segments: from 3000 above each wheel point along
// the body's up axis to its probe length below it, in integer coordinates.
struct CarWheelProbe {
    QKIVector start, end;
};
void CarModelWheelProbes(const QKMatrix *rotation, const QKVector *position, const QKVector wheels[4],
                         const float lengths[4], CarWheelProbe out[4]);

// ---- front end stand-in
// Holds the forward gear settings (entries 36 to 41) between the settings
// that give the top speeds 70, 113, 140, 167, 179, 179 mph and 144, 250,
// 250, 250, 250, 250 mph; the lower bound wins where they cross.
void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup);

// ---- skid marks, wheel effects and car smoke stand-in
// The wheel's effects and sounds by its slip intensity, and the skid-mark
// end check.
void CarWheelEffects(CarRecord *car, uint32_t wheel, float intensity);
void CarEmitRearSmoke(CarRecord *car, bool secondPuff, float strength);
void CarEmitEngineSmoke(CarRecord *car);

// ---- contacts stand-in: the crash-sound parameters, whose end callback
// clears the crash-sound flag of the car that owns the sound
extern const SoundParams kCarCrashSoundParams;
void CarCrashSoundDone(SoundInstance *instance);

// ---- race control and pit radio stand-in
void PitRadioCarEvent(QKObjectHandle car, uint32_t event);

// ---- AI driver stand-in: the values of the car's AI state the tick's
// lateral push reads
float AICorneringValue(const CarRecord *car);
