// Stand-ins for the game modules the shell calls before they are built. Each
// section keeps its module's names and contract and goes when the module
// lands (with the matching section of ShellStubs.cpp).
#pragma once

#include "engine/QKMath.h"
#include "engine/QKMemory.h"
#include "game/cars/CarStubs.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/Launch.h"
#include "game/frontend/MenuOptions.h"
#include "game/shell/GameControl.h"
#include "game/view/HudPanels.h"
#include "game/view/Views.h"

#include <cstdint>

#include <cstdint>
#include <string>
#include <vector>

// ---- session manager: game/shell/Session.h
#include "game/shell/Session.h"

// ---- modules the session switch calls before they are built
// Pit radio: game/race/PitRadio.h
#include "game/race/PitRadio.h"
// The Masterclass (the lesson the front end chose is game/race/RaceStubs.h's
// gMasterclassLesson): game/frontend/Masterclass.h. The season intro:
// game/frontend/SeasonIntro.h.
#include "game/frontend/Masterclass.h"
#include "game/frontend/SeasonIntro.h"
// The page the front end shows when a session returns to it (70 at start).
extern int32_t gFrontEndRememberedPage;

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

typedef int32_t CarHandle;

#include "game/race/Qualify.h"

// ---- speech: game/view/Speech.h
#include "game/view/Speech.h"

// ---- front end stand-in
// The set-up pages' wing metrics: steps per unit of the front and rear wing
// settings and the smallest rear-wing setting.
extern float gSetupFrontWingSteps;
extern float gSetupRearWingSteps;
extern float gSetupRearWingMinimum;

// ---- call recording
void ShellStubRecording(bool on);
const std::vector<std::string> &ShellStubLog();
void ShellStubClearLog();
// Called with every line recorded, for tests that act at a call.
extern void (*gShellStubHook)(const std::string &line);

// ---- cars (placement, operations by handle) over the car record of
// game/cars
void CarClearRestCounter(CarRecord *car);

// ---- pause menu and replay keys: game/shell/GameControl2.h
#include "game/shell/GameControl2.h"

// ---- sequencer: game/frontend/Sequencer.h
#include "game/frontend/Sequencer.h"

// ---- main loop: set by the track geometry's load when "N" or "M" is
// missing, so the frame clears the target (no scenery covers it).
extern uint32_t gClearTarget;

// ---- track lights stand-in
struct ModelType;
extern ModelType TrackLightsGlowType;

// ---- game-object classes of modules not built yet
// One descriptor per class name; nothing runs in them. The "System" class is
// the shell's own (Main).
QKGameObjectClass *StubClass(const char *name, uint32_t period);

// ---- module initialisation and shut-down stand-ins (start-up order)
void EngineSoundInit();

// ---- front end stand-in (menus, screens, busy icon)
extern uint32_t gFeatureEvent;
extern uint32_t gCurrentEvent;
extern uint32_t gDifficulty;
extern uint32_t gQualifyHeld;                      // the grid comes from the qualifying table
extern int32_t gPlayerGridSlot;
extern int32_t gFeatureQualifyPosition;            // the player's feature-qualifying position
extern uint32_t gAISkill;
extern uint32_t gWearSwitch;
extern uint32_t gEasyHandlingSwitch;
extern uint32_t gCatchupSwitch;
extern uint32_t gLevelZeroSwitch;
extern uint32_t gLongRace;
extern uint32_t gSpectatorRace;                    // a race without a local player car
extern uint32_t gEventType;                        // 1 and 2: special events
extern uint32_t gProfileChosen;
// The sky-variant setting: 1 sets bit 0 of the sky number, 2 clears it,
// anything else leaves it to the random generator.
extern uint32_t gSkyVariant;
extern int32_t gLocalPlayerSlot[4];
// The season team each local player chose (0: the player's own).
extern uint32_t gLocalPlayerTeam[4];
// A reward check of the front end (0 a pole against a full field, 1 and 2
// a feature-event pole); the stand-in counts them by kind.
void FrontEndRewardCheck(uint32_t kind);
uint32_t FrontEndStubRewardChecks(uint32_t kind);
// Player i's assist byte of the front end's per-player settings.
extern uint8_t gLocalPlayerAssist[4];
// ---- pictures, shapes and interface sprites: game/frontend/Screens.h
#include "game/frontend/Screens.h"
void GameSoundPlay(uint32_t n);

// ---- pit-stop menu: game/race/PitMenu.h
#include "game/race/PitMenu.h"

// ---- HUD stand-in
// The global draw distance the scene's objects are culled at.
extern float gDrawDistance;
void HudOverlayLayout();
void HudOverlayRestorePage();

// Front-end state the profiles read and write.
extern uint32_t gSeasonMode;                       // nonzero while a season is played
extern uint32_t gCurrentEvent;                     // index in the season's event list
extern uint32_t gChosenTrackRecord;                // season track record of a single race
extern uint32_t &gFrontEndRequest;                 // the launch state (4: a saved session was resumed)
extern uint32_t gMenuMode;
extern int32_t gLocalPlayerSlot[4];                // driver slot of each input set
// The saved session companion the front end keeps for the resume.
extern QKMemoryHandle gSavedSessionData;
// The front end's profile flags.
enum : uint32_t {
    FRONTEND_PROFILE_AWARD_PENDING = 0x1,
    FRONTEND_PROFILE_STATS_CHANGED = 0x2,
    FRONTEND_PROFILE_LOADED = 0x4,
};
extern uint32_t gFrontEndProfileFlags;
// The reward flags from the profile's unlock bits: game/frontend/Rewards.h.
void RewardsUpdateFlags();
// Looks for rewards the player's finished race unlocks.
void RewardsCheck();
// Calls made of the front end stand-in since the last clear; for tests.
uint32_t FrontEndStubCalls(const char *name);
void FrontEndStubClear();

// ---- session manager flags the launch reads: the extra flag word, the
// mark of a race intro started (cleared for the attract loop) and the
// direct-to-race flag.
extern uint32_t gSessionExtraFlags;
extern uint32_t gRaceIntroStarted;
extern uint32_t gSessionDirectToRace;
// ---- sequencer stand-in: pauses (1) or resumes (0) the playing sequence.
void SequencerPause(uint32_t on);
