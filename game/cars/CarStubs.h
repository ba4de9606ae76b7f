// Stand-ins for the car modules the car data calls before they are built:
// the drivetrain's gear selection and the front end's gear clamp. Each
// section keeps its module's names and contract and goes when the module
// lands (with the matching section of CarStubs.cpp).
#pragma once

#include <cstdint>

struct CarDataRecord;
struct CarRecord;
struct CarSetup;

// ---- drivetrain stand-in
// Selects gear g (-1 only refreshes the unusable-gear bits).
void CarSetGear(CarRecord *car, int32_t gear);
// Calls of CarSetGear and the last gear given; for tests.
uint32_t CarSetGearCalls();
int32_t CarSetGearLast();

// ---- front end stand-in
// Holds the forward gear settings (entries 36 to 41) between the settings
// that give the top speeds 70, 113, 140, 167, 179, 179 mph and 144, 250,
// 250, 250, 250, 250 mph; the lower bound wins where they cross.
void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup);
