// Stand-ins for the front-end modules the menu pages, the item widgets and
// the option binding call before those modules are built. Each keeps its
// module's names and contract and goes when the module lands.
#pragma once

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKTimer.h"

#include <cstdint>

// ---- item actions: activation (the stand-in follows links only); the draw
// detail (0, 1 or 2, other values as 1); the profile-name confirmation (an
// empty name makes the guest)
void FrontEndItemActivate(Widget *widget);
void FrontEndApplyDrawDetail(uint32_t detail);
void FrontEndConfirmName();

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

// ---- launch sequence and page curtain: the frame, the curtain state (items
// draw from 3), the launch state and action, the curtain action and the
// width of the curtain's page layouts
void FrontEndRunFrame(uint32_t renderTime);
extern uint32_t gFrontEndCurtainState;
extern uint32_t gFrontEndLaunchState, gFrontEndLaunchAction, gFrontEndCurtainAction;
extern float gFrontEndPageLayoutWidth[8];
// The season's logo texture in the season set, -1 none.
extern int32_t gFrontEndSeasonLogoTexture;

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

// ---- sequencer: game/frontend/Sequencer.h
#include "game/frontend/Sequencer.h"
// ---- Masterclass hooks of the sequence commands: show the script's next
// prompt and freeze, set up the lesson, open the garage
void MasterclassShowPrompt();
void MasterclassSetupLesson();
void MasterclassOpenGarage();

// ---- car set-up page: the page widget, the slot's set-up, the track
// record and its backup, the replaced driver (0 none)
struct CarSetup;
struct ProfileTrackRecord;
Widget *SetupCreatePage(Widget *page);
CarSetup *SetupSlotPointer();
extern CarSetup *gPlayerSetup;
extern ProfileTrackRecord *gPlayerTrackRecord;
extern uint32_t gSetupRecordBackup[89];
extern uint32_t gReplacedDriver;
extern uint32_t gGarageMode;


// ---- animated objects and their sequences (the podium's figures): an
// animated object on a frame plays one animation of its mesh tree by a phase
// of 0 to 1; a sequence chains play steps of n passes at a rate, run one
// step at a time. The stand-in keeps the steps and the phase.
struct Model;
struct FrameNode;
struct AnimObjectCreateRecord {
    Model *model;
    FrameNode *frame;
    uint8_t flags;       // 8 bone pinning, 2 the prop guide
    uint8_t spare;
    uint16_t boneId;     // 0xffff: the model's own
    uint32_t lightOwner; // -1 none
};
enum : uint32_t { ANIMSEQ_PLAY = 0, ANIMSEQ_STEPS = 4 };
struct AnimSequenceStep {
    uint32_t kind;
    int32_t animation;
    uint32_t passes;
    float rate;
    float phase;
};
struct AnimSequence {
    int8_t count;
    int8_t current;
    uint8_t user;
    uint32_t object;
    AnimSequenceStep steps[ANIMSEQ_STEPS];
};
uint32_t AnimObjectCreateObject(const AnimObjectCreateRecord *record);
void AnimObjectDestroyObject(uint32_t object);
void AnimObjectAttachToGuide(uint32_t object, FrameNode *frame);
void AnimSeqInit(AnimSequence *sequence, uint32_t object);
void AnimSeqBegin(AnimSequence *sequence);
void AnimSeqAddPlay(int32_t animation, uint32_t passes, float rate, uint32_t mark);
void AnimSeqAddPlayOnce(int32_t animation, uint32_t mark, float rate);
void AnimSeqEnd();
void AnimSeqRun(AnimSequence *sequence);
int32_t AnimSeqFindPlayAnim(const AnimSequence *sequence);
// The stand-in's record of the objects made: their records and the frame
// attached to each one's guide (null none).
struct AnimObjectStandIn {
    AnimObjectCreateRecord record;
    FrameNode *guided;
    bool alive;
};
const AnimObjectStandIn *AnimObjectStandInOf(uint32_t object);

// ---- call recording, for tests
uint32_t FrontEndStandInCalls(const char *name);
void FrontEndStandInClear();

// ---- qualifying and standings sheets: whether the sheet shown can scroll
uint32_t FrontEndSheetCanScroll();

// ---- season intro: told to finish
void SeasonIntroFinish();

