#include "game/frontend/FrontEndStubs.h"

#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuPages.h"
#include "game/cars/CarData.h"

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


void FrontEndRunFrame(uint32_t) { Call("FrontEndRunFrame"); }
uint32_t gFrontEndCurtainState = 3;
uint32_t gFrontEndLaunchState = 0, gFrontEndLaunchAction = 0, gFrontEndCurtainAction = 0;
float gFrontEndPageLayoutWidth[8] = {};
int32_t gFrontEndSeasonLogoTexture = -1;


uint32_t gTextPanelPending = 0;
int32_t gSubtitleCount = 0;
const char *gStandInSubtitleLine = nullptr;
const char *SequencerSubtitleLine() { return gStandInSubtitleLine; }
int32_t SequencerTextPanelNumber() { return -1; }
uint32_t MasterclassBranchPromptTexts(const uint32_t **texts)
{
    *texts = nullptr;
    return 0;
}
uint32_t MasterclassPromptActive() { return 0; }
uint32_t gStandInPitMenuState = 0;
uint32_t PitMenuStateOf(int32_t) { return gStandInPitMenuState; }
uint32_t gPitMenuRequest[40] = {};
uint32_t gPitMenuProfileSave = 0;
uint32_t gGarageSetupWord32 = 0;

void MasterclassPromptInput() { Call("MasterclassPromptInput"); }
void MasterclassEnd() { Call("MasterclassEnd"); }
void MasterclassDrawBranchPrompts() { Call("MasterclassDrawBranchPrompts"); }
uint32_t gMasterclassDemonstration = 0;
uint8_t gMasterclassMedals[3] = {};

void SequencerShiftBase(int32_t) { Call("SequencerShiftBase"); }
uint32_t gStandInSequencerFrozen = 0;
uint32_t SequencerIsFrozen() { return gStandInSequencerFrozen; }
void SequencerFreeze(uint32_t on)
{
    Call(on ? "SequencerFreeze 1" : "SequencerFreeze 0");
    gStandInSequencerFrozen = on;
}

CarSetup gMasterclassSpareSetup = {};
uint32_t gMasterclassSetupLessonOn = 0;
uint32_t gReplacedDriver = 0;
uint32_t gGarageMode = 0;

uint32_t FrontEndSheetCanScroll() { return 0; }

void SeasonIntroFinish() { Call("SeasonIntroFinish"); }
