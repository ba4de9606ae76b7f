/*
 * Answers the text panel and scroll queries with fixed values, holds two flags that start at zero,
 * and counts or clears recorded call names.
 */
#include "game/frontend/FrontEndStubs.h"

#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/MenuPages.h"
#include "game/cars/CarData.h"

#include <algorithm>
#include <string>
#include <vector>

static std::vector<std::string> sCalls;

uint32_t FrontEndStandInCalls(const char *name)
{
    // Names must match exactly; one never recorded gives 0.
    return uint32_t(std::count(sCalls.begin(), sCalls.end(), std::string(name)));
}
void FrontEndStandInClear() { sCalls.clear(); }


uint32_t gTextPanelPending = 0;
int32_t SequencerTextPanelNumber() { return -1; }

uint32_t gGarageMode = 0;

uint32_t FrontEndSheetCanScroll() { return 0; }


