// Stand-ins for car modules not built yet, one section per module.
#include "game/cars/CarStubs.h"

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
