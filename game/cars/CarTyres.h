// Tyre forces and wheel spin: each loaded wheel's contact becomes friction
// on the car body, limited by the tyre's grip circle, and each wheel's spin
// is integrated from its drive, brake and road torques. With the tyre model
// the tyres heat, cool, deflect and wear.
#pragma once

#include <cstdint>

struct CarRecord;

// Cooling of the three temperatures of every tyre and each wheel's mean.
void CarUpdateTyreTemperatures(CarRecord *car);
// The grip and slip angle of one loaded wheel, after its contact frame.
void CarTyreGrip(CarRecord *car, uint32_t wheel);
// The impulses that would cancel each wheel's sliding, lateral then
// longitudinal, coupled through the body's mass and inertia.
void CarSolveTyreImpulses(CarRecord *car, bool clutchChanged);
// Brake and drive torques, spin, the friction circle and the force on the
// body, tyre heat and wear, and the wheel's effects.
void CarUpdateWheels(CarRecord *car);
// 0 when a > b, 1 when equal, 2 when a < b.
uint32_t CarCompare3(float a, float b);
// The wheel's inertia in this tick.
float CarWheelInertia(const CarRecord *car, uint32_t wheel);
