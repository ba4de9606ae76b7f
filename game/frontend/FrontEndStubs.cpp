#include "game/frontend/FrontEndStubs.h"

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

uint32_t gMenuAppearDelay = 0;
void FrontEndClosePage() { Call("FrontEndClosePage"); }

void FrontEndItemActivate(Widget *) { Call("FrontEndItemActivate"); }
void FrontEndApplyDrawDetail(uint32_t) { Call("FrontEndApplyDrawDetail"); }

void FrontEndArrowActivate(Widget *) { Call("FrontEndArrowActivate"); }
void FrontEndArrowDraw(Widget *, uint32_t, float, RenderList *) {}
static uint32_t Passive(Widget *widget) { return widget->state <= QKWIDGET_ACTIVE ? QKWIDGET_ACTIVE : QKWIDGET_FINISHED; }
uint32_t FrontEndDriverPreviewUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
void FrontEndDriverPreviewDraw(Widget *, uint32_t, float, RenderList *) {}
uint32_t FrontEndTrackPreviewUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
void FrontEndTrackPreviewDraw(Widget *, uint32_t, float, RenderList *) {}

uint32_t FrontEndKeyUpdate(Widget *w, uint32_t, uint32_t, uint32_t) { return Passive(w); }
int32_t gKeyboardFocusKey = -1;

void FrontEndRunFrame(uint32_t) { Call("FrontEndRunFrame"); }
uint32_t gFrontEndCurtainState = 3;
float gFrontEndPageLayoutWidth[8] = {};
int32_t gFrontEndSeasonLogoTexture = -1;

QKTimer gFrontEndIdleTimer;

uint32_t gTextPanelPending = 0;
int32_t gSubtitleCount = 0;
void FrontEndDrawTextPanel() { Call("FrontEndDrawTextPanel"); }
void FrontEndDrawSubtitles() { Call("FrontEndDrawSubtitles"); }

void MasterclassPromptInput() { Call("MasterclassPromptInput"); }
void MasterclassDrawBranchPrompts() { Call("MasterclassDrawBranchPrompts"); }
uint32_t gMasterclassDemonstration = 0;
uint8_t gMasterclassMedals[3] = {};

uint32_t gRewardSpecialA = 0, gRewardSpecialB = 0;

void SequencerShiftBase(int32_t) { Call("SequencerShiftBase"); }
