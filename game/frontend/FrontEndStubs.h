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

// ---- option arrows and choice previews
void FrontEndArrowActivate(Widget *widget);
void FrontEndArrowDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t FrontEndDriverPreviewUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndDriverPreviewDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t FrontEndTrackPreviewUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndTrackPreviewDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

// ---- name entry and on-screen keyboard: a key's handler and the focused
// key, the typed name and its edit copy, the entry widget's callbacks, the
// keyboard (null when it cannot be made) and the focused key's meaning
uint32_t FrontEndKeyUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
extern int32_t gKeyboardFocusKey;
extern char gNameEntryBuffer[48], gNameEntryEdit[48];
void FrontEndNameEntryActivate(Widget *widget);
uint32_t FrontEndNameEntryUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndNameEntryDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
Widget *FrontEndCreateKeyboard();
uint32_t FrontEndKeyboardKeyText();


// ---- in-race overlay: game/view/HudOverlay.h
#include "game/view/HudOverlay.h"

// ---- panels and subtitles
extern uint32_t gTextPanelPending;
extern int32_t gSubtitleCount;
void FrontEndDrawTextPanel();
void FrontEndDrawSubtitles();
// The profile card, the helmet and livery pictures and the message box.
uint32_t FrontEndProfileCardUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndProfileCardDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndHelmetPictureDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndLiveryPictureDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
void FrontEndMessageBoxDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

// ---- Masterclass: prompt input and branch prompts, the demonstration step,
// the medal bytes (bronze, silver, gold; bit n lesson n); ending a lesson
// frees its script, file and sound bank
void MasterclassPromptInput();
void MasterclassEnd();
void MasterclassDrawBranchPrompts();
extern uint32_t gMasterclassDemonstration;
extern uint8_t gMasterclassMedals[3];

// ---- rewards: the special unlocks (custom driver, custom team), the
// checks of a finish, the card widgets of the album and the award page, the
// pending award list (card id and value pairs), the reward of each album
// card and its bonus video
extern uint32_t gRewardSpecialA, gRewardSpecialB;
void RewardsCheck(uint32_t preset, uint32_t code);
Widget *RewardsCreateAlbumWidget(Widget *page);
Widget *RewardsCreateAwardWidget(Widget *page);
enum : uint32_t { REWARD_AWARD_LIST = 32, REWARD_ALBUM_CARDS = 42 };
extern int32_t gAwardList[REWARD_AWARD_LIST][2];
extern uint32_t gAwardListCount;
extern int32_t gRewardTable[REWARD_ALBUM_CARDS];
const char *RewardVideoName(int32_t reward);

// ---- sequencer: shifts the sequence time base by ms; freezes a Masterclass
// step's sequence
void SequencerShiftBase(int32_t ms);
uint32_t SequencerIsFrozen();
void SequencerFreeze(uint32_t on);

// ---- car set-up page: the page widget, the slot's set-up, the track
// record and its backup, the replaced driver (0 none)
struct CarSetup;
struct ProfileTrackRecord;
Widget *SetupCreatePage(Widget *page);
CarSetup *SetupSlotPointer();
extern CarSetup *gPlayerSetup;
extern ProfileTrackRecord *gPlayerTrackRecord;
extern uint32_t gSetupRecordBackup[89];
extern uint32_t gGarageMode;


// ---- call recording, for tests
uint32_t FrontEndStandInCalls(const char *name);
void FrontEndStandInClear();

// ---- qualifying and standings sheets: whether the sheet shown can scroll
uint32_t FrontEndSheetCanScroll();

// ---- season intro: told to finish
void SeasonIntroFinish();

// ---- the stand-ins' scripted answers: the sequencer frozen
extern uint32_t gStandInSequencerFrozen;
