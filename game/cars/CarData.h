// Car data: the ".bcd" file of a car type held in a pool of ten
// reference-counted records in the program's internal units, with its model;
// set-ups (44 settings picking values between blocks 0 and 1) and the set-up
// arithmetic of the front end's set-up pages.
#pragma once

#include "game/cars/CarModel.h"
#include "game/cars/CarStubs.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    CAR_DATA_RECORDS = 10,
    CAR_DATA_VALUES = 96,          // values of a set-up block
    CAR_DATA_LIVERIES = 32,
    CAR_DATA_NAME_BYTES = 32,      // 31 characters and the terminator
    CAR_DATA_FILE_BYTES = 1408,    // version 13
    CAR_DATA_V12_BYTES = 1232,
    CAR_DATA_V12_VALUES = 84,
    CAR_SETUP_VALUES = 44,
};

struct SetupBlock {
    float v[CAR_DATA_VALUES];
};

// The 44 settings of a set-up, each 0..1 between blocks 0 and 1.
struct CarSetup {
    float v[CAR_SETUP_VALUES];
};

// The file image, version 13 layout.
struct CarDataFile {
    uint32_t word0;
    uint32_t version;                      // 13 once loaded
    uint32_t words2[13];                   // words 2 to 14, carried
    uint32_t liveryCount;
    uint16_t liveryIds[CAR_DATA_LIVERIES];
    uint16_t trimIds[CAR_DATA_LIVERIES];
    int32_t writableTexture;               // -1 none
    float lodDistances[CAR_MODEL_LOD_COUNT];
    uint32_t words59[5];                   // words 59 to 63
    SetupBlock blocks[3];                  // setting 0, setting 1, the car's own
};
static_assert(sizeof(CarDataFile) == CAR_DATA_FILE_BYTES, "the car data image is the version-13 file");

struct CarDataRecord {
    CarDataFile data;                      // internal units
    char folder[CAR_DATA_NAME_BYTES];
    char file[CAR_DATA_NAME_BYTES];
    CarModelRecord model;
    uint32_t references;                   // 0: free
};

// Loads or shares the car data of the season's car-list entry; each record
// returned carries one more reference. None when the pool is full, and none
// (after a fatal error naming the file and the field) for a bad file.
CarDataRecord *CarDataLoad(uint32_t carListIndex);
// The loaded record of that entry's names; takes no reference.
CarDataRecord *CarDataFind(uint32_t carListIndex);
// Drops one reference; the last one frees the model.
void CarDataRelease(CarDataRecord *record);
// The references every loaded record carries, summed.
uint32_t CarDataReferencesHeld();
void CarDataEnableModels();
void CarDataShutdown();

// The settings that reproduce block 2.
void CarDataDefaultSetup(const CarDataRecord *record, CarSetup *setup);
// Installs a set-up into the car. With copy the car's own set-up takes the
// given one (none: the car data's default) and becomes active; without, the
// given one becomes active (none: the car's own). A race entrant's given
// set-up has its forward gears clamped first.
void CarApplySetup(CarRecord *car, CarSetup *setup, bool copy);
// Rest length of wheel w's suspension at the given ride height: the static
// deflection under the car's weight share plus the height, at most the
// wheel's largest ride height.
float CarSuspensionRest(const CarRecord *car, uint32_t w, float rideHeight);

// Ratio of gear g at ratio setting t (setting 0 block 1's, 1 block 0's).
float CarDataGearRatio(const CarDataRecord *record, uint32_t gear, float t);
// Speed in mph at the rev limit in gear g at setting t, and its inverse.
float CarDataGearTopSpeed(const CarDataRecord *record, uint32_t gear, float t);
float CarDataGearSettingForSpeed(const CarDataRecord *record, uint32_t gear, float mph);
// Front toe at setting t; camber of the wheel's axle at setting t (degrees).
float CarDataSetupValue(const CarDataRecord *record, float t);
float CarDataAxleSetupValue(const CarDataRecord *record, uint32_t wheel, float t);

// (x - a) / (b - a); 0.5 when a equals b.
float CarDataInv(float a, float b, float x);

// Checks a ".bcd" file (name for messages) and fills image with it in file
// units, a version-12 file upgraded. False with a message naming the file
// and the field.
bool CarDataReadFile(const uint8_t *bytes, uint32_t size, const char *name, CarDataFile *image, char *error,
                     size_t errorSize);
// Scales an image in file units to internal units, in place.
void CarDataConvert(CarDataFile *image);

// Records of the pool in use; for tests.
uint32_t CarDataRecordsInUse();
