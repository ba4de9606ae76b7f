// Stand-ins for the front-end modules the menu pages, the item widgets and
// the option binding call before those modules are built. Each keeps its
// module's names and contract and goes when the module lands.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKTimer.h"

#include <cstdint>

// ---- item actions, launch sequence and race set-up: built
#include "game/frontend/Launch.h"
#include "game/frontend/MenuActions.h"
#include "game/frontend/RaceSetup.h"

// ---- option arrows and choice previews: game/frontend/OptionArrows.h
#include "game/frontend/OptionArrows.h"

// ---- name entry and on-screen keyboard: game/frontend/NameEntry.h
#include "game/frontend/NameEntry.h"


// ---- in-race overlay: game/view/HudOverlay.h
#include "game/view/HudOverlay.h"

// ---- panels and subtitles: game/frontend/Panels.h. What they show of a
// playing sequence: whether its text panel or subtitles are up, its current
// subtitle line (null none) and its text panel (-1 none)
#include "game/frontend/Panels.h"
extern uint32_t gTextPanelPending;
extern int32_t gSubtitleCount;
const char *SequencerSubtitleLine();
extern const char *gStandInSubtitleLine;
int32_t SequencerTextPanelNumber();
// A Masterclass branch prompt's texts and their count (0 none); whether the
// lesson's on-screen prompt is up.
uint32_t MasterclassBranchPromptTexts(const uint32_t **texts);
uint32_t MasterclassPromptActive();
// ---- pit menu: game/race/PitMenu.h (the edit mode, the garage's note of
// the front wing and the session-menu request it leaves for the menu)
#include "game/race/PitMenu.h"

// ---- Masterclass: prompt input and branch prompts, the demonstration step,
// the medal bytes (bronze, silver, gold; bit n lesson n); ending a lesson
// frees its script, file and sound bank
void MasterclassPromptInput();
void MasterclassEnd();
void MasterclassDrawBranchPrompts();
extern uint32_t gMasterclassDemonstration;
extern uint8_t gMasterclassMedals[3];

// ---- rewards, the award card and the album: game/frontend/Rewards.h,
// game/frontend/CardAlbum.h
#include "game/frontend/CardAlbum.h"
#include "game/frontend/Rewards.h"

// ---- sequencer: game/frontend/Sequencer.h
#include "game/frontend/Sequencer.h"
// ---- Masterclass hooks of the sequence commands: show the script's next
// prompt and freeze, set up the lesson, open the garage
void MasterclassShowPrompt();
void MasterclassSetupLesson();
void MasterclassOpenGarage();

// ---- car set-up page: game/frontend/SetupPage.h. The replaced driver's
// team record (0 none); the Masterclass garage lesson's spare set-up and
// whether that lesson runs
#include "game/frontend/SetupPage.h"
struct CarSetup;
extern CarSetup gMasterclassSpareSetup;
extern uint32_t gMasterclassSetupLessonOn;
// ---- garage: game/frontend/Garage.h
#include "game/frontend/Garage.h"
extern uint32_t gGarageMode;


// ---- call recording, for tests
uint32_t FrontEndStandInCalls(const char *name);
void FrontEndStandInClear();

// ---- qualifying and standings sheets: whether the sheet shown can scroll
uint32_t FrontEndSheetCanScroll();

// ---- season intro: told to finish
void SeasonIntroFinish();

