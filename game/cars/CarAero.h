// The forces on a car body that do not come from the tyres: gravity,
// angular damping, rolling resistance, drag with slipstream, and downforce
// with its centre of pressure between the axles.
#pragma once

struct CarRecord;

enum : unsigned {
    CAR_PART_FRONT_WING = 7,
    CAR_PART_REAR_WING = 8,
};

// The air density behind the cars ahead; never below 0.75.
float CarAirFactor(const CarRecord *car);
// Adds gravity, rolling resistance, drag and downforce to the body of a
// dynamic car, damps its turning and sets airFactor.
void CarApplyBodyForces(CarRecord *car);
