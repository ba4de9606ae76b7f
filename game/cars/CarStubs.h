// Stand-ins for the car modules the car data and the car tick call before
// they are built: the front end's gear clamp, and the
// modules of the tick (suspension, tyres, placement and resets, effects,
// track position, car operations and control, collision body, driver
// figure, race control, pit radio). Each section keeps its module's names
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
    uint32_t gestures, gestureTicks, rearSmoke, engineSmoke;
    uint32_t raceState, pitRadio, lastPitRadioEvent;
    uint32_t resetTriggers, lastResetWord, resets, rollingPlacements, towPoses, placeCarried, ghostDrives;
    uint32_t trackPosition, progressWatch, lappingFlag;
    uint32_t kinematicProbes, suspension, antiRoll, tyreContact, tyreTemperatures, tyreImpulses, wheels;
    uint32_t shapeUpdates, raisedToRideHeight;
};
extern CarStubCalls gCarStubCalls;


// ---- front end stand-in
// Holds the forward gear settings (entries 36 to 41) between the settings
// that give the top speeds 70, 113, 140, 167, 179, 179 mph and 144, 250,
// 250, 250, 250, 250 mph; the lower bound wins where they cross.
void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup);

// ---- suspension and wheel contact stand-in: the stand-in probes no ground
void CarProbeWheelsKinematic(CarRecord *car, bool ghost);
void CarUpdateSuspension(CarRecord *car);
void CarApplyAntiRoll(CarRecord *car);
void CarUpdateTyreContact(CarRecord *car);

// ---- tyre forces stand-in: the tick's per-wheel work record and the
// stages after the contact; the stand-in puts no force on the body
struct CarWheelWork {
    float brake;                 // 0..1 of the wheel's brake torque
    const QKMatrix *steering;    // the wheel's steering matrix (front wheels), null for the body's axes
    QKVector lateral;            // the wheel's lateral axis in the world
};
void CarUpdateTyreTemperatures(CarRecord *car);
void CarSolveTyreImpulses(CarRecord *car, bool clutchChanged);
void CarUpdateWheels(CarRecord *car);

// ---- placement, resets and carried cars stand-in
// The reset triggers and the reset-request handling of the tick.
void CarResetTriggers(CarRecord *car, uint32_t word);
void CarReset(CarRecord *car);
void CarRollingPlacement(CarRecord *car);
// The tow pose into carriedPath while the car is towed.
void CarTowPose(CarRecord *car);
void CarPlaceCarried(CarRecord *car);
void CarGhostDrive(CarRecord *car);
void CarRaiseToRideHeight(CarRecord *car);

// ---- skid marks, wheel effects and car smoke stand-in
void CarEmitRearSmoke(CarRecord *car, bool secondPuff, float strength);
void CarEmitEngineSmoke(CarRecord *car);

// ---- track position and lap progress stand-in
// Position search, lap progress and backwards check.
void CarTrackPositionUpdate(CarRecord *car);
// The no-progress watch, the finish and its statistics.
void CarProgressWatch(CarRecord *car);
float CarCrossLineSpeed(CarRecord *car);
void CarLappingFlag(CarRecord *car);

// ---- contacts stand-in: the crash-sound parameters, whose end callback
// clears the crash-sound flag of the car that owns the sound
extern const SoundParams kCarCrashSoundParams;
void CarCrashSoundDone(SoundInstance *instance);

// ---- collision body stand-in
void CarModelUpdateCollisionShape(CarRecord *car);
// Whether model part id (1..8) is on the car (a model without it counts as
// attached), and its damage 0..1.
bool CarModelPartAttached(const CarRecord *car, uint32_t part);
float CarModelPartDamage(const CarRecord *car, uint32_t part);
// Test set-up: part id's state for every car.
void CarModelStubSetPart(uint32_t part, bool attached, float damage);

// ---- driver figure stand-in
void DriverStartGesture(CarRecord *car, uint32_t slot, uint32_t gesture, bool forced);
void DriverGestureTick(CarRecord *car);

// ---- race control and pit radio stand-in
void PitRadioCarEvent(QKObjectHandle car, uint32_t event);

// ---- AI driver stand-in: the values of the car's AI state the tick's
// lateral push reads
float AICorneringValue(const CarRecord *car);
