// Stand-ins for game modules not built yet, one section per module.
#include "game/shell/ShellStubs.h"

#include <cstring>

// ---- session manager stand-in

char gTrackName[256] = "Tracks\\Texas";
int32_t gTrackVariant = 0;
const SeasonTrackRecord *gCurrentTrackRecord = nullptr;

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
