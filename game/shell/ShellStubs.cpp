// Stand-ins for game modules not built yet, one section per module.
#include "game/shell/ShellStubs.h"

#include "engine/QKGameObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---- session manager stand-in

char gTrackName[256] = "Tracks\\Texas";
int32_t gTrackVariant = 0;
const SeasonTrackRecord *gCurrentTrackRecord = nullptr;
const SeasonTrackRecord *gSessionTrackRecord = nullptr;
int32_t gRaceLaps = -1;
int32_t gHudLayout = -1;
uint32_t gRaceObjectsCreated = 0;
uint32_t gSessionHudHidden = 0;

void SessionLoadTrack(int32_t) {}
void SessionSetupViews() {}
void SessionSetMusic(uint32_t) {}

// ---- main loop stand-in

QKWorld gGameWorld;
QKWorld gCameraWorld;
QKWorld gSystemWorld;
QKWorld *gActiveWorld = &gGameWorld;
uint32_t gLoadingDepth = 0;
uint32_t gReplayRestoring = 0;
static uint32_t sFrames = 0;

void MainFrame() { sFrames++; }
uint32_t MainFrameCount() { return sFrames; }
void MainReleaseCarResources() {}

// ---- running order and car accessor stand-ins

static CarHandle sLeader = -1;
static int32_t sLeaderLaps = 0;

CarHandle RunningOrderGetCar(int32_t position) { return position == 0 ? sLeader : -1; }
int32_t CarGetLapsRounded(CarHandle car) { return car == -1 ? 0 : sLeaderLaps; }
void RunningOrderStubSet(CarHandle leader, int32_t leaderLaps)
{
    sLeader = leader;
    sLeaderLaps = leaderLaps;
}

// ---- qualifying stand-in

QualifyRecord gQualifyTable[QUALIFY_RECORDS];

// ---- speech stand-in

static char sSpeechBank[64] = "";
void SpeechLoadBank(const char *name) { std::snprintf(sSpeechBank, sizeof(sSpeechBank), "%s", name); }
const char *SpeechStubBank() { return sSpeechBank; }

// ---- cameras and HUD stand-in

void SplitScreenApplyHudLayout(int32_t) {}
void SplitScreenTargetCars() {}
void SplitScreenSetCameraMode(uint32_t) {}

// ---- car data stand-in

enum : uint32_t { CAR_LIST_INDICES = 256 };
static CarDataRecord sCarData[CAR_LIST_INDICES];

CarDataRecord *CarDataLoad(uint32_t carListIndex)
{
    if (carListIndex >= CAR_LIST_INDICES) return nullptr;
    CarDataRecord *record = &sCarData[carListIndex];
    if (record->references == 0) {
        *record = CarDataRecord{};
        for (SetupBlock &b : record->data.blocks) {
            b.v[28] = 0.0f, b.v[29] = 1500.0f, b.v[30] = 2000.0f, b.v[31] = 0.0f;  // reference point
            b.v[32] = 700.0f;                                                    // mass, kg
            b.v[34] = 1.0f;                                                      // power factor
            b.v[39] = 8.0f;                                                      // gear count
            b.v[51] = 1.0f;                                                      // torque scale
            for (uint32_t i = 0; i < 19; i++) b.v[53 + i] = 0.5f + 0.025f * float(i);
            b.v[72] = 15000.0f;                                                  // rev limit, rpm
        }
        record->data.blocks[1].v[32] = 860.0f;  // with a full tank
        record->model.frontWheelRadius = 3300.0f;
        record->model.rearWheelRadius = 3450.0f;
    }
    record->carListIndex = carListIndex;
    record->references++;
    return record;
}

CarDataRecord *CarDataFind(uint32_t carListIndex)
{
    if (carListIndex >= CAR_LIST_INDICES || sCarData[carListIndex].references == 0) return nullptr;
    return &sCarData[carListIndex];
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

uint32_t gSeasonMode = 0;
uint32_t gCurrentEvent = 0;
uint32_t gChosenTrackRecord = 0;
uint32_t gFrontEndRequest = 0;
uint32_t gMenuMode = 0;
int32_t gPlayerDriver = 0;
int32_t gLocalPlayerSlot[4] = {-1, -1, -1, -1};
uint8_t gMenuOptions[64];
QKMemoryHandle gSavedSessionData = QK_MEMORY_NONE;
uint32_t gFrontEndProfileFlags = 0;

static std::vector<std::string> sFrontEndCalls;

static void FrontEndCall(const char *name) { sFrontEndCalls.push_back(name); }
uint32_t FrontEndStubCalls(const char *name)
{
    return uint32_t(std::count(sFrontEndCalls.begin(), sFrontEndCalls.end(), std::string(name)));
}
void FrontEndStubClear() { sFrontEndCalls.clear(); }

void FrontEndSetOptions(const uint8_t *block)
{
    std::memcpy(gMenuOptions, block, sizeof(gMenuOptions));
    FrontEndCall("FrontEndSetOptions");
}
void FrontEndGatherOptions() { FrontEndCall("FrontEndGatherOptions"); }
void FrontEndApplyRewards() { FrontEndCall("FrontEndApplyRewards"); }
void RewardsUpdateFlags() { FrontEndCall("RewardsUpdateFlags"); }
void SetupLayoutMetrics() { FrontEndCall("SetupLayoutMetrics"); }
