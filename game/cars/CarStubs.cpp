// Stand-ins for car modules not built yet, one section per module.
#include "game/cars/CarStubs.h"

#include "game/cars/CarData.h"

#include <algorithm>

// ---- drivetrain stand-in

static uint32_t sSetGearCalls = 0;
static int32_t sSetGearLast = -1;

void CarSetGear(CarRecord *, int32_t gear)
{
    sSetGearCalls++;
    sSetGearLast = gear;
}

uint32_t CarSetGearCalls() { return sSetGearCalls; }
int32_t CarSetGearLast() { return sSetGearLast; }

// ---- front end stand-in

void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup)
{
    static const float kLow[6] = {70.0f, 113.0f, 140.0f, 167.0f, 179.0f, 179.0f};
    static const float kHigh[6] = {144.0f, 250.0f, 250.0f, 250.0f, 250.0f, 250.0f};
    for (uint32_t i = 0; i < 6; i++) {
        const uint32_t gear = 2 + i;
        float &t = setup->v[34 + gear];
        t = std::min(t, CarDataGearSettingForSpeed(record, gear, kHigh[i]));
        t = std::max(t, CarDataGearSettingForSpeed(record, gear, kLow[i]));
    }
}
