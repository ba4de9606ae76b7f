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

// ---- panels: game/frontend/Panels.h. What they show of a playing
// sequence: whether its text panel is up and its number (-1 none)
#include "game/frontend/Panels.h"
extern uint32_t gTextPanelPending;
int32_t SequencerTextPanelNumber();
// ---- pit menu: game/race/PitMenu.h (the edit mode, the garage's note of
// the front wing and the session-menu request it leaves for the menu)
#include "game/race/PitMenu.h"

// ---- Masterclass: game/frontend/Masterclass.h
#include "game/frontend/Masterclass.h"

// ---- rewards, the award card and the album: game/frontend/Rewards.h,
// game/frontend/CardAlbum.h
#include "game/frontend/CardAlbum.h"
#include "game/frontend/Rewards.h"

// ---- sequencer: game/frontend/Sequencer.h
#include "game/frontend/Sequencer.h"

// ---- car set-up page: game/frontend/SetupPage.h
#include "game/frontend/SetupPage.h"
// ---- garage: game/frontend/Garage.h
#include "game/frontend/Garage.h"
extern uint32_t gGarageMode;


// ---- call recording, for tests
uint32_t FrontEndStandInCalls(const char *name);
void FrontEndStandInClear();

// ---- qualifying and standings sheets: whether the sheet shown can scroll
uint32_t FrontEndSheetCanScroll();

// ---- season intro: game/frontend/SeasonIntro.h
#include "game/frontend/SeasonIntro.h"

