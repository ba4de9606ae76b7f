// Stand-ins for the modules race management calls before they are built.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of RaceStubs.cpp). Calls that do
// something outside this folder are recorded for the tests.
#pragma once

#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKGameObject.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarOpsStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- call recording
const std::vector<std::string> &RaceStubLog();
void RaceStubClearLog();
// Entries of the log that begin with prefix.
uint32_t RaceStubCount(const char *prefix);

// ---- session state (game/shell/Session.h) and the main stand-in
extern uint32_t gGameMode;               // 1 practice, 2 qualifying, 3 race ...
extern int32_t gViewedDriver;            // slot whose car is viewed, -1 none
extern uint32_t gSpeedInMiles;           // nonzero mph, zero km/h

// ---- front end stand-in
extern uint32_t gInMasterclass;
extern uint32_t gFeatureEvent;
extern uint32_t gQualifySpeedCheat;
extern uint16_t gMasterclassTargetTimes[3];  // 1/100 s, 0 unset
extern uint16_t gMasterclassLapTimes[3];

// ---- speech and HUD stand-in
extern uint32_t gSpeechNumber;
// Queues a phrase and answers its utterance id; 0 (nothing said) while
// speech is off (gSessionFlags 0x400 clear). Each phrase said is logged as
// "SpeechSay <phrase>".
uint32_t SpeechSay(uint32_t phrase, uint32_t variant);
extern uint32_t gHudOverlayMode;
uint32_t HudOverlayGetMode();
// A car-number badge in the team's colours; logged "HudDrawCarNumber <team> <x> <y>".
void HudDrawCarNumber(uint32_t team, int32_t x, int32_t y, RenderList *list, const QKFontRect *clip);

// The name of a season driver record, as the HUD shows it.
const char *DriverName(int32_t driverId);

// ---- race procedure stand-in
// The procedure record's fields race rules read.
enum : uint32_t {
    PROCEDURE_PIT_ZONE_NOT_GREEN = 0x400000,  // reached the pit zone while not green
    PROCEDURE_PITS_CLOSED = 0x1000,           // met closed pits
    PIT_REQUEST_PENALTY = 3,                  // a penalty stop
};
struct LapCallback;
// Lap callback: clears the car's procedure flags 0x401000.
void RaceProcedureUnlock(LapCallback *node, QKObjectHandle car);
// A countdown: drivers (65535 all), whole seconds shown, ms left, ms per
// tick and the routine run every tick.
struct RaceCountdown {
    uint16_t driver;
    int16_t secondsShown;
    float remainingMs;
    float stepMs;
    void (*callback)(RaceCountdown *countdown);
};
void RaceCountdownClear(RaceCountdown *countdown);
// Until the race procedure lands the state is stored as the car's procedure
// state and its AI mode; logged "RaceProcedureSetState <slot> <state>".
void RaceProcedureSetState(QKObjectHandle car, uint32_t state);
// Logged "RaceProcedureRadioRearm <slot>" and "RaceProcedureBlackFlag
// <slot> <laps>".
void RaceProcedureRadioRearm(QKObjectHandle car);
void RaceProcedureBlackFlag(QKObjectHandle car, uint32_t laps);
// The procedure's timer value; logged "RaceProcedureSetTimer <slot> <value>".
void RaceProcedureSetTimer(QKObjectHandle car, uint32_t value);
// Every human-driven car (CarFlags 0x2) has ended its race.
uint32_t RaceAllFinished();
// The pit-exit hold countdown's tick (registered as a savable pointer).
void RaceProcedurePitExitHoldTick(RaceCountdown *countdown);

// ---- front end stand-in (race ends and results)
extern uint32_t gResultsPageSeen;
extern uint32_t gFrontEndHold;
extern uint32_t gFrontEndRequestPage;
extern uint32_t gFrontEndPageShown;     // the menu page shown, 0 none
// Logged "FrontEndGotoPage <page>"; the page becomes the page shown.
void FrontEndGotoPage(uint32_t page);
// The running lesson's hooks, null none.
extern void (*gLessonRaceEndHook)();
extern void (*gLessonRollingRestartHook)();
// The front-end layout's interface height (pixels).
extern int32_t gInterfaceHeight;

// ---- input stand-in: presses of the accept control and of the default up
// and down controls made since the last look; a test sets them.
extern uint32_t gRaceStubAcceptPresses, gRaceStubUpPresses, gRaceStubDownPresses;
uint32_t InputAcceptPressed();
uint32_t InputUpPressed();
uint32_t InputDownPressed();
void InputDropPresses();

// ---- cameras stand-in: split views' camera modes and countdown displays
extern uint32_t gSplitViewModes[4];
extern int16_t gSplitViewCountdown[4];
extern QKObjectHandle gSplitViewTargets[4];
uint32_t SplitViewCount();                // 1 without split views
void SplitViewsSetMode(uint32_t mode);    // logged "SplitViewsSetMode <mode>"
// The current camera: its mode and target; logged "CameraMakeCurrent <view> <mode>".
extern uint32_t gCurrentCameraMode;
void CameraMakeCurrent(int32_t view, QKObjectHandle target, uint32_t mode);
// 1 when the current camera mode is one mounted on a car.
uint32_t CameraModeOnCar();


// ---- incident vehicles and marshals stand-in: their snapshot records
enum : uint32_t { SAFETY_CARS_SAVE_BYTES = 48, MARSHALS_SAVE_BYTES = 4 };
void SafetyCarsReset();                   // logged
void SafetyCarsUpdate();
void SafetyCarsTryStart();                // logged
uint32_t SafetyCarsSave(uint8_t *out);
uint32_t SafetyCarsLoad(const uint8_t *in);
uint32_t MarshalsSave(uint8_t *out);
uint32_t MarshalsRestore(const uint8_t *in);

// ---- AI variables stand-in
extern uint32_t gAIVarsFlags;
void AIVarsSetFlags(uint32_t bits);
void AISupportResetNearList();            // logged
uint32_t AIBRoutinesSave(uint8_t *out);   // 8 bytes
uint32_t AIBRoutinesLoad(const uint8_t *in);

// ---- pit-stop menu stand-in: the per-driver pit-plan table (a snapshot
// block of race control's)
extern uint8_t gPitPlans[640];

// ---- qualifying stand-in: the qualifying position of a team (-1 none)
int32_t QualifyPositionOfTeam(int32_t team);
void RaceStubSetQualifyPosition(int32_t team, int32_t position);

// ---- marker resources stand-in: the 3D text and the triangle batch;
// triangles added are kept until the flush, the last flush's for tests.
struct MarkerTriangle {
    QKVector corner[3];
    uint32_t colour[3];
};
void Text3DCreate(FrameNode *frame);
void Text3DDestroy();
void TriangleBatchCreate(uint32_t triangles, uint32_t flags);
void TriangleBatchDestroy();
void TriangleBatchAddShaded(const QKMatrix *world, const QKVector *corners, uint32_t c0, uint32_t c1, uint32_t c2);
void TriangleBatchFlush();
const std::vector<MarkerTriangle> &TriangleBatchStubFlushed();

// ---- HUD layout stand-in: the results panel's origin and clip
// rectangles, and the page the in-race overlay shows.
extern int32_t gResultsPanelX, gResultsPanelY;
extern QKFontRect gResultsClip, gResultsNameClip, gResultsTeamClip;
extern uint32_t gHudOverlayPage;

// ---- standings stand-in: the points of finishing places 1 to 40
extern const int32_t gStandingsPoints[40];

// ---- catch-up stand-in
extern uint32_t gOpponentCount;
float CatchupComputeFieldRatio();
float CatchupGetFieldRatio();

// ---- AI stand-in
// 1 in modes 6, 7 and 8, and in mode 9 when the car's procedure flags have
// 0x8.
struct AIBState;
uint32_t AIBIsInPitMode(const AIBState *ai);

// ---- game control stand-in: the season driver of a slot (through a team
// record of its own whose driver is id).
void RaceStubSetDriverId(int32_t slot, int32_t id);

// ---- program start-up stand-in: the engine parts race management needs
// (memory handles excepted), a fresh game world selected, the race classes
// registered, lap callbacks and race rules started; and the reverse.
void RaceStubStartGameWorld();
void RaceStubStopGameWorld();
