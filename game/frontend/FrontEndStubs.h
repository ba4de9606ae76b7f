// Stand-ins for the front-end modules the menu pages, the item widgets and
// the option binding call before those modules are built. Each keeps its
// module's names and contract and goes when the module lands.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKTimer.h"

#include <cstdint>

// ---- page switching: the extra delay before a page's items open (ms), and
// the page close
extern uint32_t gMenuAppearDelay;
void FrontEndClosePage();

// ---- item actions: activation; the draw detail (0, 1 or 2, other values as
// 1)
void FrontEndItemActivate(Widget *widget);
void FrontEndApplyDrawDetail(uint32_t detail);

// ---- option arrows and choice previews
void FrontEndArrowActivate(Widget *widget);
void FrontEndArrowDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t FrontEndDriverPreviewUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndDriverPreviewDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t FrontEndTrackPreviewUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndTrackPreviewDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

// ---- on-screen keyboard: a key's handler and the focused key
uint32_t FrontEndKeyUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
extern int32_t gKeyboardFocusKey;

// ---- launch sequence and page curtain: the frame, the curtain state (items
// draw from 3) and the width of the curtain's page layouts
void FrontEndRunFrame(uint32_t renderTime);
extern uint32_t gFrontEndCurtainState;
extern float gFrontEndPageLayoutWidth[8];
// The season's logo texture in the season set, -1 none.
extern int32_t gFrontEndSeasonLogoTexture;

// ---- page controller: the idle timer of the time-outs
extern QKTimer gFrontEndIdleTimer;

// ---- in-race overlay: game/view/HudOverlay.h
#include "game/view/HudOverlay.h"

// ---- panels and subtitles
extern uint32_t gTextPanelPending;
extern int32_t gSubtitleCount;
void FrontEndDrawTextPanel();
void FrontEndDrawSubtitles();

// ---- Masterclass: prompt input and branch prompts, the demonstration step,
// the medal bytes (bronze, silver, gold; bit n lesson n)
void MasterclassPromptInput();
void MasterclassDrawBranchPrompts();
extern uint32_t gMasterclassDemonstration;
extern uint8_t gMasterclassMedals[3];

// ---- rewards: the special unlocks (custom driver, custom team)
extern uint32_t gRewardSpecialA, gRewardSpecialB;

// ---- sequencer: shifts the sequence time base by ms
void SequencerShiftBase(int32_t ms);

// ---- call recording, for tests
uint32_t FrontEndStandInCalls(const char *name);
void FrontEndStandInClear();
