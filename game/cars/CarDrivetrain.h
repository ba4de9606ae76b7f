// The engine, clutch, gearbox and differentials of a car and its fuel load.
// The car tick runs the gear-change sequence and the clutch target, engages
// the clutch, asks for the drive torque of each wheel, burns fuel and, once
// the wheels have turned, couples the engine back to them.
#pragma once

#include <cstdint>

struct CarRecord;

enum : uint32_t {
    CAR_GEAR_REVERSE = 0,
    CAR_GEAR_NEUTRAL = 1,
    CAR_GEAR_FIRST = 2,
    CAR_GEARS_MIN = 2,   // reverse and neutral
    CAR_GEARS_MAX = 8,   // the control word's gear field holds 0..7
    CAR_STALL_GEARS = 9,
};

// CarFlags and CarFlags2 bits the drivetrain reads and writes.
enum : uint32_t {
    CAR_ENGINE_CAN_BLOW = 0x20000,
    CAR_OUT_OF_FUEL = 0x10000000,
    CAR_RESET_REQUESTED = 0x40000,
};

// The engine speed an engine may not exceed: 15000 rpm in radians per tick.
constexpr float kCarEngineSpeedMax = 31.415928f;

// {consumption factor, power factor} by fuel mix 0..7.
struct FuelMix {
    float consumption;
    float power;
};
extern const FuelMix FuelMixTable[8];

// Clutch-open engine speeds by gear index: the default table, that of a
// human car not driven by the AI, that of a damaged car.
extern const float CAR_STALL_SPEEDS[3][CAR_STALL_GEARS];

// The air density of the current track (word 9 of its season record); the
// density that gives the rated torque when no track is set.
float CarTrackAirDensity();

// A sampled curve over [start, end] read by linear interpolation, held at
// its ends.
float CarCurveEvaluate(float start, float end, const float *samples, uint32_t count, float x);
float CarTorqueAt(const CarRecord *car, float engineSpeed);
float CarEngineBrakeAt(const CarRecord *car, float engineSpeed);

// The car's gear count (set-up block value 39), held to 2..8.
int32_t CarGearCount(const CarRecord *car);
// Overall ratio of gear g (neutral takes first gear's ratio).
float CarGearRatio(const CarRecord *car, int32_t gear);
// Selects gear g; -1 only refreshes the unusable-gear bits.
void CarSetGear(CarRecord *car, int32_t gear);

// The gear-change sequence, the stall check and the rev flag for the
// latched control word; may override car->throttle while shifting. Answers
// the clutch target (1.0 closed).
float CarGearChange(CarRecord *car, uint32_t word, bool kinematic);
// Engages the clutch toward target and, for a blown engine or a kinematic
// car (blend), lets engine and wheels follow. True when the clutch changed.
bool CarEngageClutch(CarRecord *car, float target, float kinematicBlend);
// Fills wheelDriveTorque and engineTorque; may raise engineSpeed while the
// clutch slips.
void CarDriveTorque(CarRecord *car);
// Drive shaft and engine speed from the turned wheels, the engine blowing
// above its limit, and the engine load.
void CarDriveAfterWheels(CarRecord *car);

void CarUpdateFuel(CarRecord *car);
void CarUpdateMass(CarRecord *car);
void CarAddFuel(CarRecord *car, float fraction);
void CarSetFuelFraction(CarRecord *car, float fraction);
