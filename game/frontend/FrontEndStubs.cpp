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

void MasterclassPromptInput() { Call("MasterclassPromptInput"); }
void MasterclassEnd() { Call("MasterclassEnd"); }
void MasterclassDrawBranchPrompts() { Call("MasterclassDrawBranchPrompts"); }
uint32_t gMasterclassDemonstration = 0;
uint8_t gMasterclassMedals[3] = {};

void MasterclassShowPrompt() { Call("MasterclassShowPrompt"); }
void MasterclassSetupLesson() { Call("MasterclassSetupLesson"); }
void MasterclassOpenGarage() { Call("MasterclassOpenGarage"); }

CarSetup gMasterclassSpareSetup = {};
uint32_t gMasterclassSetupLessonOn = 0;
uint32_t gGarageMode = 0;

uint32_t FrontEndSheetCanScroll() { return 0; }

void SeasonIntroFinish() { Call("SeasonIntroFinish"); }

