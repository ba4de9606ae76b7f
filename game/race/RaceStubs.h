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
#include "game/shell/GameControl.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "game/race/RaceProcedure.h"
#include "game/view/HudOverlay.h"
#include "game/view/Speech.h"
#include "game/frontend/Masterclass.h"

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
extern uint32_t gFeatureEvent;
extern uint32_t gQualifySpeedCheat;

// ---- speech: game/view/Speech.h. The log records every phrase asked of
// speech as "SpeechSay <phrase>" (through gSpeechSayHook).
// ---- HUD stand-in
// HudOverlayGetMode, HudDrawCarNumber: game/view/HudOverlay.h

// The name of a season driver record, as the HUD shows it.
const char *DriverName(int32_t driverId);

// ---- race procedure: game/race/RaceProcedure.h
// ---- front end stand-in (race ends); the results page itself is the front
// end's (game/frontend/FrontEndPages.h)
extern uint32_t gFrontEndHold;
extern uint32_t &gFrontEndRequestPage;   // the launch action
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


// ---- incident vehicles: game/race/SafetyCars.h
#include "game/race/SafetyCars.h"
enum : uint32_t { SAFETY_CARS_SAVE_BYTES = SAFETY_CARS_RECORD_BYTES };

// ---- flag marshals: game/race/Marshals.h
#include "game/race/Marshals.h"

// ---- the service vehicles' legs: their arrival (game/ai/AIBPitStop.h) and
// the follow target's wait (AIBServiceTargetClearWait, game/ai/AIModes.h).
#include "game/ai/AIBPitStop.h"

// ---- AI variables stand-in (AIVarsSetFlags: game/ai/AIVars.h)
void AISupportResetNearList();            // logged

// ---- pit-stop menu: game/race/PitMenu.h
#include "game/race/PitMenu.h"

// ---- marker resources stand-in: the 3D text
void Text3DCreate(FrameNode *frame);
void Text3DDestroy();

// ---- HUD layout stand-in: the results panel's origin and clip
// rectangles, and the page the in-race overlay shows.
extern int32_t gResultsPanelX, gResultsPanelY;
extern QKFontRect gResultsClip, gResultsNameClip, gResultsTeamClip;
extern uint32_t gHudOverlayPage;

// ---- catch-up stand-in
extern uint32_t gOpponentCount;
#include "game/ai/Catchup.h"

// ---- AI modes (AIBIsInPitMode): game/ai/AIModes.h
#include "game/ai/AIModes.h"

// ---- game control stand-in: the season driver of a slot (through a team
// record of its own whose driver is id).
void RaceStubSetDriverId(int32_t slot, int32_t id);

// ---- program start-up stand-in: the engine parts race management needs
// (memory handles excepted), a fresh game world selected, the race classes
// registered, lap callbacks and race rules started; and the reverse.
void RaceStubStartGameWorld();
void RaceStubStopGameWorld();

// ---- views stand-in: the countdown display and the view flag of the view
// that follows a car (the split view whose target it is, else view 0 for
// the viewed driver's car; -1 none).
int32_t ViewOfCar(QKObjectHandle car);
void ViewSetCountdown(QKObjectHandle car, int16_t value);
// The view flag goes from 0 to -1; logged "ViewResetFlag <view>" when it does.
extern int16_t gViewFlags[4];
void ViewResetFlag(QKObjectHandle car);

// ---- Masterclass: game/frontend/Masterclass.h; the lesson the front end chose.
extern uint32_t gMasterclassLesson;

// ---- pit radio: game/race/PitRadio.h
#include "game/race/PitRadio.h"

#include "game/race/PitCrew.h"

// ---- cameras stand-in: the pit camera's director object.
QKObjectHandle DirectorCreatePitCamera(QKObjectHandle car);
void DirectorDestroy(QKObjectHandle director);


// ---- AI modes and thinking stand-in (until the AI's modes land): the
// auto-drive check, the retirement and the decision block's pit predicates.
// The pit-box target and the pit-lane speed node: game/ai/AIBPitStop.h.
// Auto-drive: modes 2, 3 and 10, 5 with race option 0x10, 6 to 9 with 0x20
// hand a human car to the AI (CarFlags 0x400000); other modes hand it back.
// AIBCheckAutoDrive and AIBCarRetire: game/ai/AIThink.h
#include "game/ai/AIThink.h"
// The car's AI decision block's pit questions (game/ai/AIDecision.h): a fuel
// stop is needed, any car may pit, the fill that reaches the finish.
uint32_t AIBNeedsFuelStop(const CarRecord *car);
uint32_t AIBMayPit(const CarRecord *car);
float AIBFuelToFinish(const CarRecord *car);

// ---- placement and body stand-in: the car put at a matrix (its body, or
// the stand-in record's position), its forward speed changed at once, its
// body in or out of collisions (rigid-body flag 0x2).
void CarPlaceAt(CarRecord *car, const QKMatrix *m);
void CarCutForwardSpeed(CarRecord *car, float change);
void CarSetBodyCollides(CarRecord *car, bool collides);
uint32_t CarStubCollides(const CarRecord *car);
