#include "game/frontend/FrontEndStubs.h"

#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuPages.h"

#include <algorithm>
#include <string>
#include <vector>

static std::vector<std::string> sCalls;
static void Call(const char *name) { sCalls.emplace_back(name); }

uint32_t FrontEndStandInCalls(const char *name)
{
    return uint32_t(std::count(sCalls.begin(), sCalls.end(), std::string(name)));
}
void FrontEndStandInClear() { sCalls.clear(); }

void FrontEndArrowActivate(Widget *) { Call("FrontEndArrowActivate"); }
void FrontEndArrowDraw(Widget *, uint32_t, float, RenderList *) {}
static uint32_t Passive(Widget *widget) { return widget->state <= QKWIDGET_ACTIVE ? QKWIDGET_ACTIVE : QKWIDGET_FINISHED; }
static uint32_t FrontEndPassiveHandler(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
uint32_t FrontEndDriverPreviewUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
void FrontEndDriverPreviewDraw(Widget *, uint32_t, float, RenderList *) {}
uint32_t FrontEndTrackPreviewUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
void FrontEndTrackPreviewDraw(Widget *, uint32_t, float, RenderList *) {}

uint32_t FrontEndKeyUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
int32_t gKeyboardFocusKey = -1;
char gNameEntryBuffer[48] = {}, gNameEntryEdit[48] = {};
void FrontEndNameEntryActivate(Widget *) { Call("FrontEndNameEntryActivate"); }
uint32_t FrontEndNameEntryUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
void FrontEndNameEntryDraw(Widget *, uint32_t, float, RenderList *) {}
Widget *FrontEndCreateKeyboard()
{
    Call("FrontEndCreateKeyboard");
    return nullptr;
}
uint32_t FrontEndKeyboardKeyText() { return 6; }

uint32_t gTextPanelPending = 0;
int32_t gSubtitleCount = 0;
void FrontEndDrawTextPanel() { Call("FrontEndDrawTextPanel"); }
void FrontEndDrawSubtitles() { Call("FrontEndDrawSubtitles"); }
uint32_t FrontEndProfileCardUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
void FrontEndProfileCardDraw(Widget *, uint32_t, float, RenderList *) {}
void FrontEndHelmetPictureDraw(Widget *, uint32_t, float, RenderList *) {}
void FrontEndLiveryPictureDraw(Widget *, uint32_t, float, RenderList *) {}
void FrontEndMessageBoxDraw(Widget *, uint32_t, float, RenderList *) {}

void MasterclassPromptInput() { Call("MasterclassPromptInput"); }
void MasterclassEnd() { Call("MasterclassEnd"); }
void MasterclassDrawBranchPrompts() { Call("MasterclassDrawBranchPrompts"); }
uint32_t gMasterclassDemonstration = 0;
uint8_t gMasterclassMedals[3] = {};

uint32_t gRewardSpecialA = 0, gRewardSpecialB = 0;
void RewardsCheck(uint32_t, uint32_t code) { Call(("RewardsCheck " + std::to_string(code)).c_str()); }
// A page's extra widget: linked under the page, drawn by no one.
static Widget *PageChild(Widget *page, const char *name)
{
    Call(name);
    Widget *w = QKWidgetsAlloc();
    if (!w) return nullptr;
    w->handler = FrontEndPassiveHandler;
    QKWidgetsLink(w, page);
    return w;
}
Widget *RewardsCreateAlbumWidget(Widget *page) { return PageChild(page, "RewardsCreateAlbumWidget"); }
Widget *RewardsCreateAwardWidget(Widget *page) { return PageChild(page, "RewardsCreateAwardWidget"); }
int32_t gAwardList[REWARD_AWARD_LIST][2] = {};
uint32_t gAwardListCount = 0;
int32_t gRewardTable[REWARD_ALBUM_CARDS] = {};
const char *RewardVideoName(int32_t) { return "Video\\bonus1"; }

void SequencerShiftBase(int32_t) { Call("SequencerShiftBase"); }
uint32_t gStandInSequencerFrozen = 0;
uint32_t SequencerIsFrozen() { return gStandInSequencerFrozen; }
void SequencerFreeze(uint32_t on)
{
    Call(on ? "SequencerFreeze 1" : "SequencerFreeze 0");
    gStandInSequencerFrozen = on;
}

Widget *SetupCreatePage(Widget *page) { return PageChild(page, "SetupCreatePage"); }
static CarSetup *sSetup = nullptr;
CarSetup *SetupSlotPointer() { return sSetup; }
CarSetup *gPlayerSetup = nullptr;
ProfileTrackRecord *gPlayerTrackRecord = nullptr;
uint32_t gSetupRecordBackup[89] = {};
uint32_t gGarageMode = 0;

uint32_t FrontEndSheetCanScroll() { return 0; }

void SeasonIntroFinish() { Call("SeasonIntroFinish"); }
