// Stand-ins for the game modules the shell calls before they are built. Each
// section keeps its module's names and contract and goes when the module
// lands (with the matching section of ShellStubs.cpp).
#pragma once

#include <cstdint>

// ---- session manager stand-in: the current track
extern char gTrackName[256];                       // "Tracks\Texas" at start
extern int32_t gTrackVariant;                      // 0 at start
struct SeasonTrackRecord;
extern const SeasonTrackRecord *gCurrentTrackRecord;

// ---- driver figure stand-in
// The driver model set of a season entry; -1 does nothing.
void DriverModelsLoad(int32_t entry);
void DriverModelsFree(int32_t entry);
// Sets loaded and not freed; for tests.
uint32_t DriverModelsLoadedCount();

// ---- front end stand-in
// The set-up pages' wing metrics: steps per unit of the front and rear wing
// settings and the smallest rear-wing setting.
extern float gSetupFrontWingSteps;
extern float gSetupRearWingSteps;
extern float gSetupRearWingMinimum;
void FrontEndSetListLimits();
void FrontEndLoadLogos();

// ---- player profile stand-in
enum : uint32_t { PROFILE_TEMPLATE_BYTES = 3752, PROFILE_START_RECORD = 264 };
// The six fixed blocks of the guest profile's template.
const uint8_t *PlayerProfileGuestRecord();
