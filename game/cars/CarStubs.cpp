// Stand-ins for car modules not built yet, one section per module.
#include "game/cars/CarStubs.h"

#include "game/cars/Car.h"
#include "game/cars/CarData.h"

#include <algorithm>

// ---- car model stand-in

const float kCarModelLodDistances[CAR_MODEL_LOD_COUNT] = {0.075f, 0.2f, 0.5f, 0.75f, 1.25f,
                                                          2.0f,   2.5f, 3.0f, 4.0f,  5.0f};
static uint32_t sModelsLoaded = 0;

void CarModelLoad(CarModelRecord *record, const char *, const char *, float rideHeight, uint32_t liveryCount,
                  const uint16_t *liveryIds, const uint16_t *trimIds)
{
    *record = CarModelRecord{};
    record->loaded = 1;
    // The radius a model without wheels gets.
    record->frontWheelRadius = record->rearWheelRadius = 3293.0f;
    record->lodDistances = kCarModelLodDistances;
    record->writableTexture = -1;
    record->rideHeight = rideHeight;
    if (liveryCount) {
        record->liveryCount = liveryCount;
        record->liveryIds = liveryIds;
        record->trimIds = trimIds;
    }
    sModelsLoaded++;
}

void CarModelRelease(CarModelRecord *record)
{
    if (!record->loaded) return;
    record->loaded = 0;
    if (sModelsLoaded) sModelsLoaded--;
}

void CarModelSetWritableTexture(CarModelRecord *record, int32_t texture) { record->writableTexture = texture; }

uint32_t CarModelLoadedCount() { return sModelsLoaded; }

// ---- drivetrain stand-in

static uint32_t sSetGearCalls = 0;
static int32_t sSetGearLast = -1;

// Overall ratio of gear i (neutral as first gear).
static float GearRatioOf(const CarRecord *car, int32_t i)
{
    if (i == 1) i = 2;
    const CarSetup *setup = car->activeSetup ? car->activeSetup : &car->setup;
    return car->setupBlock->v[50] * CarDataGearRatio(car->carData, uint32_t(i), setup->v[34 + i]);
}

void CarSetGear(CarRecord *car, int32_t gear)
{
    sSetGearCalls++;
    sSetGearLast = gear;
    // Records some tests build have no car data: only the call is counted.
    if (!car->setupBlock || !car->carData) return;
    const int32_t count = int32_t(car->setupBlock->v[39]);
    for (int32_t k = count - 2; k <= 6; k++)
        if (k >= 0) car->flags2 |= 0x2000u << k;
    if (gear == -1) return;
    auto usable = [car](int32_t g) { return g >= 2 && g <= 8 && !(car->flags2 & (0x2000u << (g - 2))); };
    if ((car->flags2 & 0xfe000u) == 0xfe000u) {
        car->gear = car->requestedGear = 1;
        car->gearRatio = GearRatioOf(car, 2);
        car->topGear = car->lowestGear = 1;
        car->gearUp = car->gearDown = -1;
        car->gearRatioUp = car->gearRatioDown = car->gearRatio;
        return;
    }
    car->gear = car->requestedGear = uint8_t(gear);
    car->gearRatio = GearRatioOf(car, gear);
    int32_t top = count - 1;
    while (top > 2 && !usable(top)) top--;
    int32_t lowest = 2;
    while (lowest < 8 && !usable(lowest)) lowest++;
    car->topGear = int8_t(top);
    car->lowestGear = int8_t(lowest);
    if (gear == 0) {
        car->gearUp = 1;
        car->gearDown = -1;
    } else if (gear == 1) {
        car->gearUp = int8_t(lowest);
        car->gearDown = 0;
    } else {
        int32_t up = gear + 1;
        while (up < top && !usable(up)) up++;
        car->gearUp = int8_t(gear >= top ? -1 : up);
        int32_t down = gear - 1;
        while (down > lowest && !usable(down)) down--;
        car->gearDown = int8_t(gear <= lowest ? 1 : down);
    }
    car->gearRatioUp = car->gearUp >= 0 ? GearRatioOf(car, car->gearUp) : car->gearRatio;
    car->gearRatioDown = gear > 2 && car->gearDown >= 0 ? GearRatioOf(car, car->gearDown) : car->gearRatio;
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
