// Stand-ins for modules not built yet, one section per module.
#include "game/race/RaceStubs.h"

#include "engine/QK3D/QKWidgets.h"

#include "game/ai/AIBehaviour.h"
#include "game/ai/AIStubs.h"
#include "game/shell/Season.h"
#include "game/cars/Car.h"
#include "game/cars/CarPlace.h"

#include "engine/QKEvent.h"
#include "engine/QKGameObjectMessage.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RunningOrder.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceBytes.h"
#include "game/track/TrackAI.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>

// ---- call recording

static std::vector<std::string> sLog;

// Takes up to three whole numbers; those the format doesn't use are ignored. A line over 95
// characters is cut.
static void Log(const char *format, int a, int b = 0, int c = 0)
{
    char line[96];
    std::snprintf(line, sizeof line, format, a, b, c);
    sLog.push_back(line);
}

const std::vector<std::string> &RaceStubLog() { return sLog; }
void RaceStubClearLog() { sLog.clear(); }

// Matches by prefix alone, so "CarPlaceAt 1" also counts an entry "CarPlaceAt 12".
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

// ---- speech and HUD stand-in

static void LogSpeech(int32_t phrase, int32_t) { Log("SpeechSay %d", int(phrase)); }
// The comma expression installs the hook during static initialisation; the bool exists only to
// carry it. sLog is defined further up in the same source, so it is constructed first.
static const bool sSpeechLogged = (gSpeechSayHook = &LogSpeech, true);


// The buffer is shared, so the next call overwrites the name returned here; copy it to keep two at
// once.
const char *DriverName(int32_t driverId)
{
    static char name[32];
    std::snprintf(name, sizeof name, "Driver %d", driverId);
    return name;
}

// ---- front end stand-in (race ends)

uint32_t gFrontEndHold = 0;
int32_t gInterfaceHeight = 600;

// ---- input stand-in

uint32_t gRaceStubAcceptPresses = 0, gRaceStubUpPresses = 0, gRaceStubDownPresses = 0;
// Uses up one press per call: a count of 2 answers 1, 1, then 0, and never wraps below zero.
static uint32_t Take(uint32_t *presses)
{
    uint32_t pressed = *presses != 0;
    if (pressed) --*presses;
    return pressed;
}
// A press a test hands in, or the player's own on the accept control.
uint32_t InputAcceptPressed() { return Take(&gRaceStubAcceptPresses) || QKWidgetsTakeAccept() ? 1 : 0; }
uint32_t InputUpPressed() { return Take(&gRaceStubUpPresses); }
uint32_t InputDownPressed() { return Take(&gRaceStubDownPresses); }
// InputAcceptPressed draws on both the handed-in count and the widgets, so both are dropped. Up
// and down presses are kept.
void InputDropPresses()
{
    gRaceStubAcceptPresses = 0;
    QKWidgetsClearButtons();
}

// ---- cameras stand-in

uint32_t gSplitViewModes[4] = {};
int16_t gSplitViewCountdown[4] = {};
QKObjectHandle gSplitViewTargets[4] = {QK_NO_OBJECT, QK_NO_OBJECT, QK_NO_OBJECT, QK_NO_OBJECT};
// Option 21 at 0 or 1 gives one view. The result isn't capped at 4, so loops over the four-entry
// view arrays test that bound as well.
uint32_t SplitViewCount() { return gGameOptions[21] > 1 ? gGameOptions[21] : 1; }
void SplitViewsSetMode(uint32_t mode)
{
    for (uint32_t i = 0; i < SplitViewCount() && i < 4; i++) gSplitViewModes[i] = mode;
    Log("SplitViewsSetMode %d", int(mode));
}
uint32_t gCurrentCameraMode = 0;
// The mode becomes current even for a view outside 0 to 3; only the per-view entries are then
// skipped. Passing QK_NO_OBJECT keeps the view's earlier target.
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

// ---- AI stand-in for the service vehicles' legs


// ---- AI variables stand-in

void AISupportResetNearList() { Log("AISupportResetNearList", 0); }

// ---- marker resources stand-in

void Text3DCreate(FrameNode *) {}
void Text3DDestroy() {}

// ---- HUD layout stand-in

int32_t gResultsPanelX = 176, gResultsPanelY = 60;
QKFontRect gResultsClip = {0, 0, 800, 600};
// The 176 repeats the starting gResultsPanelX, so names are clipped from 210 to 289 and teams from
// 307 to 443. These rectangles don't follow a later change of the panel's origin.
QKFontRect gResultsNameClip = {176 + 34, 0, 176 + 113, 600};
QKFontRect gResultsTeamClip = {176 + 131, 0, 176 + 267, 600};
uint32_t gHudOverlayPage = 6;

// ---- catch-up stand-in

uint32_t gOpponentCount = 0;

// ---- game control stand-in

static SeasonTeamRecord sDriverTeams[40];
// The slot points into a static array, so the record outlasts the call. It is blanked first so
// nothing from an earlier driver remains; a slot outside 0 to 39 is ignored.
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
    // The event and object systems come up before the world is reset and selected, and the classes
    // are registered after that.
    QKEventInit();
    QKGameObjectInit();
    QKGameObjectInitHandlers();
    QKGameObjectClearSaveLists();
    std::memset(&gGameWorld, 0, sizeof gGameWorld);
    QKGameObjectResetWorld(&gGameWorld);
    QKGameObjectSelectWorld(&gGameWorld);
    QKGameObjectClassRegister(&gRaceFlagsClass);
    QKGameObjectClassRegister(&gLapTimesClass);
    // Must come before RaceRulesInit, which registers two lap callbacks.
    LapCallbacksInit();
    RaceRulesInit();
    QKGameObjectClassRegister(&gRaceControlClass);
}

void RaceStubStopGameWorld()
{
    QKGameObjectSelectWorld(&gGameWorld);
    // Objects go while their classes are still registered.
    QKGameObjectDestroyAll();
    // Unsubscribes the flag listener, so it has to run before QKEventShutdown.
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
    // The driver slots are global and outlive the world; emptying them keeps handles of destroyed
    // cars out of the next one.
    for (DriverSlot &s : gDriverSlots) s = {-1, QK_NO_OBJECT, 0, -1};
}

// ---- views stand-in

int32_t ViewOfCar(QKObjectHandle car)
{
    // Unused split views hold QK_NO_OBJECT as their target, so without this test no car at all
    // would match one of them.
    if (car == QK_NO_OBJECT) return -1;
    for (int32_t v = 0; v < int32_t(SplitViewCount()) && v < 4; v++)
        if (gSplitViewTargets[v] == car) return v;
    // Reached only when no split view targets the car; a split view's own target wins over the
    // viewed driver.
    return DriverSlotCar(gViewedDriver) == car ? 0 : -1;
}

// A car that no view follows has its value dropped.
void ViewSetCountdown(QKObjectHandle car, int16_t value)
{
    const int32_t v = ViewOfCar(car);
    if (v >= 0) gSplitViewCountdown[v] = value;
}

int16_t gViewFlags[4] = {};
void ViewResetFlag(QKObjectHandle car)
{
    const int32_t v = ViewOfCar(car);
    // Only a flag at 0 is changed, so repeated calls log once until something sets it back to 0.
    if (v < 0 || gViewFlags[v] != 0) return;
    gViewFlags[v] = -1;
    Log("ViewResetFlag %d", v);
}

// ---- Masterclass stand-in

uint32_t gMasterclassLesson = 0;


// ---- cameras stand-in: directors

static uint32_t sDirectors = 0;
// Handles count up from 0x7e000000, so each call gives a different one. No object is created
// behind them, which is why DirectorDestroy has nothing to do.
QKObjectHandle DirectorCreatePitCamera(QKObjectHandle car)
{
    Log("DirectorCreatePitCamera %d", CarGetIndex(car));
    return 0x7e000000u + sDirectors++;
}
void DirectorDestroy(QKObjectHandle) {}


// ---- AI modes and thinking stand-in

// The decision block's pit questions answer for the car.
uint32_t AIBNeedsFuelStop(const CarRecord *car) { return AIStateNeedsFuelStop(&car->aiState.decision); }
uint32_t AIBMayPit(const CarRecord *car) { return AIStateCanPit(&car->aiState.decision); }
float AIBFuelToFinish(const CarRecord *car) { return AIStateFuelFractionToFinish(&car->aiState.decision); }

// ---- placement and body stand-in

void CarPlaceAt(CarRecord *car, const QKMatrix *m)
{
    // A car with its body on its frame is placed for real, which also ends
    // a carry into the box at its end.
    if (car->body && car->frame && car->body->frameNode == car->frame) CarPlaceAt(car, m, 0);
    // Row 3 of the matrix holds the position.
    const QKVector at = {m->m[3][0], m->m[3][1], m->m[3][2], 0.0f};
    CarStubSetBodyPosition(car->handle, at);
    // The car comes to rest where it is put: both speeds and the body's velocity are zeroed, so no
    // motion carries over from the old place.
    car->speed = car->forwardSpeed = 0.0f;
    if (car->body) car->body->velocity = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
    Log("CarPlaceAt %d", car->index);
}

void CarCutForwardSpeed(CarRecord *car, float change)
{
    car->forwardSpeed += change;
    car->speed += change;
    Log("CarCutForwardSpeed %d %d", car->index, int(change));
}

// Stored inverted, so the zero-filled array means that every car collides until told otherwise.
static uint8_t sNoCollide[GAMECONTROL_SLOTS];
void CarSetBodyCollides(CarRecord *car, bool collides)
{
    if (car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS)) sNoCollide[car->index] = collides ? 0 : 1;
}
uint32_t CarStubCollides(const CarRecord *car)
{
    // A car whose index lies outside the slots has no entry and answers 1, as CarSetBodyCollides
    // ignores it too.
    return car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS) && sNoCollide[car->index] ? 0 : 1;
}

