// Stand-ins for the car modules the car data calls before they are built:
// the drivetrain's gear selection, the car model and the
// front end's gear clamp. Each section keeps its module's names and contract
// and goes when the module lands (with the matching section of CarStubs.cpp).
#pragma once

#include <cstdint>

struct CarDataRecord;
struct CarRecord;
struct CarSetup;

// ---- car model stand-in
// What the car data reads of the shared model: the wheel radii, the LOD
// distance table and the writable texture. The stand-in reads no file.
enum : uint32_t { CAR_MODEL_LOD_COUNT = 10 };
struct CarModelRecord {
    uint32_t loaded;               // nonzero between the load and the release
    float frontWheelRadius;
    float rearWheelRadius;
    const float *lodDistances;     // ten screen-depth limits
    int32_t writableTexture;       // -1 none
    float rideHeight;              // the largest ride height given to the load
    uint32_t liveryCount;
    const uint16_t *liveryIds;
    const uint16_t *trimIds;
};
extern const float kCarModelLodDistances[CAR_MODEL_LOD_COUNT];
void CarModelLoad(CarModelRecord *record, const char *folder, const char *file, float rideHeight,
                  uint32_t liveryCount, const uint16_t *liveryIds, const uint16_t *trimIds);
void CarModelRelease(CarModelRecord *record);
void CarModelSetWritableTexture(CarModelRecord *record, int32_t texture);
// Models loaded and not released; for tests.
uint32_t CarModelLoadedCount();

// ---- drivetrain stand-in
// Selects gear g (-1 only refreshes the unusable-gear bits): the gear, the
// requested gear, the overall ratios of it and of its neighbours, the top
// and lowest gears, as the drivetrain does.
void CarSetGear(CarRecord *car, int32_t gear);
// Calls of CarSetGear and the last gear given; for tests.
uint32_t CarSetGearCalls();
int32_t CarSetGearLast();

// ---- front end stand-in
// Holds the forward gear settings (entries 36 to 41) between the settings
// that give the top speeds 70, 113, 140, 167, 179, 179 mph and 144, 250,
// 250, 250, 250, 250 mph; the lower bound wins where they cross.
void SetupClampGearRatios(const CarDataRecord *record, CarSetup *setup);
