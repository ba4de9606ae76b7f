// Stand-ins for the game modules the shell calls before they are built. Each
// section keeps its module's names and contract and goes when the module
// lands (with the matching section of ShellStubs.cpp).
#pragma once

#include "engine/QKMemory.h"

#include <cstdint>

// ---- session manager stand-in: the current track
extern char gTrackName[256];                       // "Tracks\Texas" at start
extern int32_t gTrackVariant;                      // 0 at start
struct SeasonTrackRecord;
extern const SeasonTrackRecord *gCurrentTrackRecord;
extern const SeasonTrackRecord *gSessionTrackRecord;  // the session being run
extern int32_t gRaceLaps;                          // -1 unlimited
extern int32_t gHudLayout;                         // restored with a snapshot
extern uint32_t gRaceObjectsCreated;
extern uint32_t gSessionHudHidden;
// Loads the current track record's track; the stand-in records the call.
void SessionLoadTrack(int32_t variant);
void SessionSetupViews();
// 0 stops the music, 1 the front-end list, 2 the in-game list.
void SessionSetMusic(uint32_t list);

// ---- main loop stand-in
struct QKWorld;
extern QKWorld gGameWorld;                         // the active world
extern QKWorld gCameraWorld;
extern QKWorld gSystemWorld;
extern QKWorld *gActiveWorld;
extern uint32_t gLoadingDepth;                     // nonzero: no world runs
extern uint32_t gReplayRestoring;                  // the replay-restore flag
// One frame; the stand-in counts them.
void MainFrame();
uint32_t MainFrameCount();
void MainReleaseCarResources();

// ---- running order and car accessor stand-ins
typedef int32_t CarHandle;
// The car at a race position, -1 outside the order; the stand-in's order is
// set by tests.
CarHandle RunningOrderGetCar(int32_t position);
// Race distance truncated toward zero; 0 for -1.
int32_t CarGetLapsRounded(CarHandle car);
void RunningOrderStubSet(CarHandle leader, int32_t leaderLaps);

// ---- car set-up stand-in: the 44 settings of a set-up
struct CarSetup {
    float value[44];
};

// ---- qualifying stand-in: the table carried by snapshots and saved sessions
struct QualifyRecord {
    uint8_t bytes[16];
};
enum : uint32_t { QUALIFY_RECORDS = 50 };
extern QualifyRecord gQualifyTable[QUALIFY_RECORDS];

// ---- speech stand-in
// Loads "<name>.bsd"; the stand-in keeps the last name.
void SpeechLoadBank(const char *name);
const char *SpeechStubBank();

// ---- cameras and HUD stand-in
void SplitScreenApplyHudLayout(int32_t layout);
void SplitScreenTargetCars();
void SplitScreenSetCameraMode(uint32_t mode);

// ---- car data stand-in
// A reference-counted record per car-list index; the stand-in loads no file.
// Its set-up blocks and wheel radii hold plausible values of a race car,
// which tests may change.
struct SetupBlock {
    float v[96];
};
struct CarDataRecord {
    uint32_t carListIndex;
    uint32_t references;
    struct {
        SetupBlock blocks[3];              // setting 0, setting 1, the car's own
    } data;
    struct {
        float frontWheelRadius;
        float rearWheelRadius;
    } model;
};
CarDataRecord *CarDataLoad(uint32_t carListIndex);
// The loaded record of that entry; takes no reference. None when not loaded.
CarDataRecord *CarDataFind(uint32_t carListIndex);
void CarDataRelease(CarDataRecord *record);
// References held on every car-list index; for tests.
uint32_t CarDataReferences(uint32_t carListIndex);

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
// Front-end state the profiles read and write.
extern uint32_t gSeasonMode;                       // nonzero while a season is played
extern uint32_t gCurrentEvent;                     // index in the season's event list
extern uint32_t gChosenTrackRecord;                // season track record of a single race
extern uint32_t gFrontEndRequest;                  // 4: a saved session was resumed
extern uint32_t gMenuMode;
extern int32_t gPlayerDriver;                      // the first local player's slot
extern int32_t gLocalPlayerSlot[4];                // driver slot of each input set
extern uint8_t gMenuOptions[64];                   // the option block kept in the profile
// The saved session companion the front end keeps for the resume.
extern QKMemoryHandle gSavedSessionData;
// The front end's profile flags.
enum : uint32_t {
    FRONTEND_PROFILE_AWARD_PENDING = 0x1,
    FRONTEND_PROFILE_STATS_CHANGED = 0x2,
    FRONTEND_PROFILE_LOADED = 0x4,
};
extern uint32_t gFrontEndProfileFlags;
// Sets gMenuOptions and the option items from a block.
void FrontEndSetOptions(const uint8_t *block);
// Reads the option items of the pages into gMenuOptions.
void FrontEndGatherOptions();
// Updates the reward flags and the profile words derived from them.
void FrontEndApplyRewards();
// Derives the reward flags from the profile's unlock bits.
void RewardsUpdateFlags();
// Recomputes the set-up pages' metrics for the current track record.
void SetupLayoutMetrics();
// Calls made of the front end stand-in since the last clear; for tests.
uint32_t FrontEndStubCalls(const char *name);
void FrontEndStubClear();
