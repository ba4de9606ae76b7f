// Stand-ins for game modules not built yet, one section per module.
#include "game/shell/ShellStubs.h"

#include <cstring>

// ---- session manager stand-in

char gTrackName[256] = "Tracks\\Texas";
int32_t gTrackVariant = 0;
const SeasonTrackRecord *gCurrentTrackRecord = nullptr;

// ---- car data stand-in

enum : uint32_t { CAR_LIST_INDICES = 256 };
static CarDataRecord sCarData[CAR_LIST_INDICES];

CarDataRecord *CarDataLoad(uint32_t carListIndex)
{
    if (carListIndex >= CAR_LIST_INDICES) return nullptr;
    CarDataRecord *record = &sCarData[carListIndex];
    record->carListIndex = carListIndex;
    record->references++;
    return record;
}

void CarDataRelease(CarDataRecord *record)
{
    if (record && record->references) record->references--;
}

uint32_t CarDataReferences(uint32_t carListIndex)
{
    return carListIndex < CAR_LIST_INDICES ? sCarData[carListIndex].references : 0;
}

// ---- driver figure stand-in

static uint32_t sDriverModels = 0;

void DriverModelsLoad(int32_t entry)
{
    if (entry >= 0) sDriverModels++;
}

void DriverModelsFree(int32_t entry)
{
    if (entry >= 0 && sDriverModels) sDriverModels--;
}

uint32_t DriverModelsLoadedCount() { return sDriverModels; }

// ---- front end stand-in

float gSetupFrontWingSteps = 20.0f;
float gSetupRearWingSteps = 20.0f;
float gSetupRearWingMinimum = 0.0f;

void FrontEndSetListLimits() {}
void FrontEndLoadLogos() {}

// ---- player profile stand-in

const uint8_t *PlayerProfileGuestRecord()
{
    static uint8_t sTemplate[PROFILE_TEMPLATE_BYTES];
    return sTemplate;
}
