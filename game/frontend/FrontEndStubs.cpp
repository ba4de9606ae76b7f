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

// Links are followed, so that menus can be walked: the target page comes
// back to this page and item.
void FrontEndItemActivate(Widget *w)
{
    Call("FrontEndItemActivate");
    const MenuItem *item = FrontEndWidgetItem(w);
    if (!item || item->type != MIT_LINK || item->maximum < 0 || item->maximum >= int32_t(MENU_PAGE_COUNT)) return;
    MenuPage &target = gMenuPages[item->maximum];
    target.backPage = int32_t(w->user[ITEM_WORD_PAGE]);
    target.backFocus = int32_t(w->user[ITEM_WORD_INDEX]);
    FrontEndGotoPage(item->maximum, 0);
}
void FrontEndApplyDrawDetail(uint32_t) { Call("FrontEndApplyDrawDetail"); }
void FrontEndConfirmName() { Call("FrontEndConfirmName"); }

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

void FrontEndRunFrame(uint32_t) { Call("FrontEndRunFrame"); }
uint32_t gFrontEndCurtainState = 3;
uint32_t gFrontEndLaunchState = 0, gFrontEndLaunchAction = 0, gFrontEndCurtainAction = 0;
float gFrontEndPageLayoutWidth[8] = {};
int32_t gFrontEndSeasonLogoTexture = -1;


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

void MasterclassShowPrompt() { Call("MasterclassShowPrompt"); }
void MasterclassSetupLesson() { Call("MasterclassSetupLesson"); }
void MasterclassOpenGarage() { Call("MasterclassOpenGarage"); }

Widget *SetupCreatePage(Widget *page) { return PageChild(page, "SetupCreatePage"); }
static CarSetup *sSetup = nullptr;
CarSetup *SetupSlotPointer() { return sSetup; }
CarSetup *gPlayerSetup = nullptr;
ProfileTrackRecord *gPlayerTrackRecord = nullptr;
uint32_t gSetupRecordBackup[89] = {};
uint32_t gReplacedDriver = 0;
uint32_t gGarageMode = 0;

uint32_t FrontEndSheetCanScroll() { return 0; }

void SeasonIntroFinish() { Call("SeasonIntroFinish"); }

// ---- animated objects and their sequences

static std::vector<AnimObjectStandIn> sAnimObjects;
static AnimSequence *sFilling = nullptr;

uint32_t AnimObjectCreateObject(const AnimObjectCreateRecord *record)
{
    Call("AnimObjectCreate");
    sAnimObjects.push_back({*record, nullptr, true});
    return uint32_t(sAnimObjects.size() - 1);
}

void AnimObjectDestroyObject(uint32_t object)
{
    if (object < sAnimObjects.size()) sAnimObjects[object].alive = false;
}

void AnimObjectAttachToGuide(uint32_t object, FrameNode *frame)
{
    if (object < sAnimObjects.size()) sAnimObjects[object].guided = frame;
}

const AnimObjectStandIn *AnimObjectStandInOf(uint32_t object)
{
    return object < sAnimObjects.size() ? &sAnimObjects[object] : nullptr;
}

void AnimSeqInit(AnimSequence *sequence, uint32_t object)
{
    *sequence = {};
    sequence->object = object;
}

void AnimSeqBegin(AnimSequence *sequence) { sFilling = sequence; }

void AnimSeqAddPlay(int32_t animation, uint32_t passes, float rate, uint32_t)
{
    if (!sFilling || sFilling->count >= int8_t(ANIMSEQ_STEPS)) return;
    sFilling->steps[sFilling->count++] = {ANIMSEQ_PLAY, animation, passes, rate, 0.0f};
}

void AnimSeqAddPlayOnce(int32_t animation, uint32_t mark, float rate) { AnimSeqAddPlay(animation, 1, rate, mark); }

void AnimSeqEnd() { sFilling = nullptr; }

// The current step's phase moves on by its rate; a step whose passes are
// done hands over to the next, and the last one holds at its end.
void AnimSeqRun(AnimSequence *sequence)
{
    if (sequence->current >= sequence->count) return;
    AnimSequenceStep &step = sequence->steps[sequence->current];
    step.phase += step.rate;
    if (step.phase < 1.0f) return;
    if (step.passes > 1) {
        step.passes--;
        step.phase -= 1.0f;
    } else if (sequence->current + 1 < sequence->count) {
        sequence->current++;
    } else {
        step.phase = 1.0f;
        sequence->current = sequence->count;
    }
}

int32_t AnimSeqFindPlayAnim(const AnimSequence *sequence)
{
    for (int8_t i = 0; i < sequence->count; i++)
        if (sequence->steps[i].kind == ANIMSEQ_PLAY) return sequence->steps[i].animation;
    return -1;
}
