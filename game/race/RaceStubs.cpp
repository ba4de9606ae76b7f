// Stand-ins for modules not built yet, one section per module.
#include "game/race/RaceStubs.h"

#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/shell/Season.h"
#include "game/cars/Car.h"

#include "engine/QKEvent.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceBytes.h"

#include <cstdio>
#include <cstring>

// ---- call recording

static std::vector<std::string> sLog;

static void Log(const char *format, int a, int b = 0, int c = 0)
{
    char line[96];
    std::snprintf(line, sizeof line, format, a, b, c);
    sLog.push_back(line);
}

const std::vector<std::string> &RaceStubLog() { return sLog; }
void RaceStubClearLog() { sLog.clear(); }

uint32_t RaceStubCount(const char *prefix)
{
    uint32_t n = 0;
    size_t length = std::strlen(prefix);
    for (const std::string &s : sLog)
        if (s.compare(0, length, prefix) == 0) n++;
    return n;
}

// ---- main stand-in

uint32_t gSpeedInMiles = 1;

// ---- front end stand-in

uint32_t gQualifySpeedCheat = 0;
uint16_t gMasterclassTargetTimes[3] = {};
uint16_t gMasterclassLapTimes[3] = {};

// ---- speech and HUD stand-in

uint32_t gSpeechNumber = 0;
static uint32_t sUtterance = 0;

uint32_t SpeechSay(uint32_t phrase, uint32_t)
{
    if (!(gSessionFlags & 0x400)) return 0;
    Log("SpeechSay %d", int(phrase));
    return ++sUtterance;
}

uint32_t gHudOverlayMode = 0;
uint32_t HudOverlayGetMode() { return gHudOverlayMode; }

void HudDrawCarNumber(uint32_t team, int32_t x, int32_t y, RenderList *, const QKFontRect *)
{
    Log("HudDrawCarNumber %d %d %d", int(team), x, y);
}

const char *DriverName(int32_t driverId)
{
    static char name[32];
    std::snprintf(name, sizeof name, "Driver %d", driverId);
    return name;
}

// ---- race procedure stand-in

void RaceProcedureUnlock(LapCallback *, QKObjectHandle car)
{
    if (CarRecord *r = CarGetRecord(car)) r->procedure.flags &= ~uint32_t(0x401000);
}

void RaceCountdownClear(RaceCountdown *countdown) { *countdown = RaceCountdown{}; }

static uint32_t CountMode(uint8_t mode)
{
    uint32_t n = 0;
    for (const DriverSlot &slot : gDriverSlots)
        if (const CarRecord *r = slot.index != -1 ? CarGetRecord(slot.carObject) : nullptr)
            n += r->aiState.mode == mode;
    return n;
}

void RaceProcedureSetState(QKObjectHandle car, uint32_t state)
{
    CarRecord *r = CarGetRecord(car);
    if (!r) return;
    r->procedure.state = state;
    r->aiState.mode = uint8_t(state);
    gCautionCarCount = CountMode(1);
    Log("RaceProcedureSetState %d %d", r->index, int(state));
}

void RaceProcedureRadioRearm(QKObjectHandle car) { Log("RaceProcedureRadioRearm %d", CarGetIndex(car)); }

void RaceProcedureBlackFlag(QKObjectHandle car, uint32_t laps)
{
    Log("RaceProcedureBlackFlag %d %d", CarGetIndex(car), int(laps));
}

void RaceProcedureSetTimer(QKObjectHandle car, uint32_t value)
{
    Log("RaceProcedureSetTimer %d %d", CarGetIndex(car), int(value));
}

uint32_t RaceAllFinished()
{
    for (const DriverSlot &slot : gDriverSlots) {
        if (slot.index == -1) continue;
        uint32_t f = CarGetFlags(slot.carObject);
        if ((f & 0x2) && !(f & 0x20)) return 0;
    }
    return 1;
}

void RaceProcedurePitExitHoldTick(RaceCountdown *) {}



// ---- front end stand-in (race ends and results)

uint32_t gResultsPageSeen = 0;
uint32_t gFrontEndHold = 0;
uint32_t gFrontEndRequestPage = 0;
uint32_t gFrontEndPageShown = 0;
void FrontEndGotoPage(uint32_t page)
{
    gFrontEndPageShown = page;
    Log("FrontEndGotoPage %d", int(page));
}
void (*gLessonRaceEndHook)() = nullptr;
void (*gLessonRollingRestartHook)() = nullptr;
int32_t gInterfaceHeight = 600;

// ---- input stand-in

uint32_t gRaceStubAcceptPresses = 0, gRaceStubUpPresses = 0, gRaceStubDownPresses = 0;
static uint32_t Take(uint32_t *presses)
{
    uint32_t pressed = *presses != 0;
    if (pressed) --*presses;
    return pressed;
}
uint32_t InputAcceptPressed() { return Take(&gRaceStubAcceptPresses); }
uint32_t InputUpPressed() { return Take(&gRaceStubUpPresses); }
uint32_t InputDownPressed() { return Take(&gRaceStubDownPresses); }
void InputDropPresses() { gRaceStubAcceptPresses = 0; }

// ---- cameras stand-in

uint32_t gSplitViewModes[4] = {};
int16_t gSplitViewCountdown[4] = {};
QKObjectHandle gSplitViewTargets[4] = {QK_NO_OBJECT, QK_NO_OBJECT, QK_NO_OBJECT, QK_NO_OBJECT};
uint32_t SplitViewCount() { return gGameOptions[21] > 1 ? gGameOptions[21] : 1; }
void SplitViewsSetMode(uint32_t mode)
{
    for (uint32_t i = 0; i < SplitViewCount() && i < 4; i++) gSplitViewModes[i] = mode;
    Log("SplitViewsSetMode %d", int(mode));
}
uint32_t gCurrentCameraMode = 0;
void CameraMakeCurrent(int32_t view, QKObjectHandle target, uint32_t mode)
{
    gCurrentCameraMode = mode;
    if (view >= 0 && view < 4) {
        gSplitViewModes[view] = mode;
        if (target != QK_NO_OBJECT) gSplitViewTargets[view] = target;
    }
    Log("CameraMakeCurrent %d %d", view, int(mode));
}
uint32_t CameraModeOnCar() { return gCurrentCameraMode < 7 ? 1 : 0; }

// ---- game control stand-in (race control's part)


// ---- incident vehicles and marshals stand-in

void SafetyCarsReset() { Log("SafetyCarsReset", 0); }
void SafetyCarsUpdate() {}
void SafetyCarsTryStart() { Log("SafetyCarsTryStart", 0); }
uint32_t SafetyCarsSave(uint8_t *out)
{
    std::memset(out, 0, SAFETY_CARS_SAVE_BYTES);
    return SAFETY_CARS_SAVE_BYTES;
}
uint32_t SafetyCarsLoad(const uint8_t *) { return SAFETY_CARS_SAVE_BYTES; }
uint32_t MarshalsSave(uint8_t *out)
{
    std::memset(out, 0, MARSHALS_SAVE_BYTES);
    return MARSHALS_SAVE_BYTES;
}
uint32_t MarshalsRestore(const uint8_t *) { return MARSHALS_SAVE_BYTES; }

// ---- AI variables stand-in

uint32_t gAIVarsFlags = 0;
void AIVarsSetFlags(uint32_t bits) { gAIVarsFlags |= bits; }
void AISupportResetNearList() { Log("AISupportResetNearList", 0); }
static uint32_t sRoutineWords[2] = {QK_NO_OBJECT, 0};
uint32_t AIBRoutinesSave(uint8_t *out)
{
    RacePutU32(out, sRoutineWords[0]);
    RacePutU32(out + 4, sRoutineWords[1]);
    return 8;
}
uint32_t AIBRoutinesLoad(const uint8_t *in)
{
    sRoutineWords[0] = QKGameObjectRemapHandle(RaceGetU32(in));
    sRoutineWords[1] = RaceGetU32(in + 4);
    return 8;
}

// ---- pit-stop menu stand-in

uint8_t gPitPlans[640];

// ---- qualifying stand-in

static int32_t sQualifyPositions[256];
static bool sQualifySet = false;
int32_t QualifyPositionOfTeam(int32_t team)
{
    if (!sQualifySet || team < 0 || team > 255) return -1;
    return sQualifyPositions[team];
}
void RaceStubSetQualifyPosition(int32_t team, int32_t position)
{
    if (!sQualifySet) {
        for (int32_t &p : sQualifyPositions) p = -1;
        sQualifySet = true;
    }
    if (team >= 0 && team <= 255) sQualifyPositions[team] = position;
}

// ---- marker resources stand-in

static std::vector<MarkerTriangle> sTriangles, sFlushed;
void Text3DCreate(FrameNode *) {}
void Text3DDestroy() {}
void TriangleBatchCreate(uint32_t, uint32_t) { sTriangles.clear(); }
void TriangleBatchDestroy() { sTriangles.clear(); }
void TriangleBatchAddShaded(const QKMatrix *, const QKVector *corners, uint32_t c0, uint32_t c1, uint32_t c2)
{
    if (sTriangles.size() < 32) sTriangles.push_back({{corners[0], corners[1], corners[2]}, {c0, c1, c2}});
}
void TriangleBatchFlush()
{
    sFlushed = sTriangles;
    sTriangles.clear();
}
const std::vector<MarkerTriangle> &TriangleBatchStubFlushed() { return sFlushed; }

// ---- HUD layout stand-in

int32_t gResultsPanelX = 176, gResultsPanelY = 60;
QKFontRect gResultsClip = {0, 0, 800, 600};
QKFontRect gResultsNameClip = {176 + 34, 0, 176 + 113, 600};
QKFontRect gResultsTeamClip = {176 + 131, 0, 176 + 267, 600};
uint32_t gHudOverlayPage = 6;

// ---- standings stand-in

const int32_t gStandingsPoints[40] = {50, 40, 35, 32, 30, 28, 26, 24, 22, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                      9,  8,  7,  6,  5,  4,  3,  2,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0};

// ---- catch-up stand-in

uint32_t gOpponentCount = 0;
static float sCatchup = 100.0f;
float CatchupComputeFieldRatio() { return sCatchup = 100.0f; }
float CatchupGetFieldRatio() { return sCatchup; }

// ---- AI stand-in

uint32_t AIBIsInPitMode(const AIBState *ai)
{
    if (ai->mode >= 6 && ai->mode <= 8) return 1;
    if (ai->mode != 9) return 0;
    const CarRecord *r = CarGetRecord(ai->car);
    return r && (r->procedure.flags & 0x8) ? 1 : 0;
}

// ---- game control stand-in

static SeasonTeamRecord sDriverTeams[40];
void RaceStubSetDriverId(int32_t slot, int32_t id)
{
    if (slot < 0 || slot >= 40) return;
    sDriverTeams[slot] = SeasonTeamRecord{};
    sDriverTeams[slot].driver = uint32_t(id);
    gDriverSlots[slot].team = &sDriverTeams[slot];
}

// ---- program start-up stand-in

void RaceStubStartGameWorld()
{
    QKEventInit();
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    std::memset(&gGameWorld, 0, sizeof gGameWorld);
    QKGameObjectResetWorld(&gGameWorld);
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObjectClassRegister(&gRaceFlagsClass);
    QKGameObjectClassRegister(&gLapTimesClass);
    LapCallbacksInit();
    RaceRulesInit();
    QKGameObjectClassRegister(&gRaceControlClass);
}

void RaceStubStopGameWorld()
{
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObjectDestroyAll();
    RaceRulesShutdown();
    QKGameObjectClassUnregister(&gRaceControlClass);
    QKGameObjectSetRecordCheck(&gRaceControlClass, nullptr);
    QKGameObjectClassUnregister(&gLapTimesClass);
    QKGameObjectClassUnregister(&gRaceFlagsClass);
    QKGameObjectSetRecordCheck(&gLapTimesClass, nullptr);
    QKGameObjectClearSaveLists();
    QKEventShutdown();
    CarStubClear();
    RunningOrderReset();
    AIBFormationClear();
    std::memset(gAIBFormationWords, 0, sizeof gAIBFormationWords);
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
}
