// Stand-ins for the modules race management calls before they are built.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of RaceStubs.cpp). Calls that do
// something outside this folder are recorded for the tests.
#pragma once

#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKGameObject.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarOpsStubs.h"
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

// ---- race control stand-in
extern uint32_t gRaceControlState;       // 0 without a race-control object
uint32_t RaceControlGetState();
// The race-control counters world snapshots carry (gRaceHumanFinishers is
// the car record's, game/cars/CarRecordStubs.h; gRaceEndedCount and
// gRaceStopStamped the car operations', game/cars/CarOpsStubs.h).
extern int32_t gRaceRunning;

// ---- race procedure stand-in
// The procedure record's fields race rules read.
enum : uint32_t {
    PROCEDURE_PIT_ZONE_NOT_GREEN = 0x400000,  // reached the pit zone while not green
    PROCEDURE_PITS_CLOSED = 0x1000,           // met closed pits
    PIT_REQUEST_PENALTY = 3,                  // a penalty stop
};
// gFieldCount, the entrants of teams 5 to 20: game control's
// (game/track/TrackStubs.h).
// 1 when the field is not empty and every entrant's race has ended.
uint32_t RaceAllFinished();
struct LapCallback;
// Lap callback: clears the car's procedure flags 0x401000.
void RaceProcedureUnlock(LapCallback *node, QKObjectHandle car);

// ---- AI stand-in
// 1 in modes 6, 7 and 8, and in mode 9 when the car's procedure flags have
// 0x8.
struct AIBState;
uint32_t AIBIsInPitMode(const AIBState *ai);

// ---- game control stand-in: the season driver of a slot (through a team
// record of its own whose driver is id).
void RaceStubSetDriverId(int32_t slot, int32_t id);
// The "Car" object of a driver slot,
// QK_NO_OBJECT when the slot is free or outside 0..39.
QKObjectHandle DriverSlotCar(int32_t slot);

// ---- program start-up stand-in: the engine parts race management needs
// (memory handles excepted), a fresh game world selected, the race classes
// registered, lap callbacks and race rules started; and the reverse.
void RaceStubStartGameWorld();
void RaceStubStopGameWorld();
