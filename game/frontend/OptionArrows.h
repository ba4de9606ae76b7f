// The arrows beside a focused option or choice item, which step its value
// (with the few options whose steps are special), and the two previews of
// a driver or track choice: a panel at the bottom right with a picture, the
// choice's names and a ticker of facts that scrolls one pixel every 15 ms.
#pragma once

#include "engine/QK3D/QKWidgets.h"

#include <cstdint>

struct SeasonTrackRecord;

enum : uint32_t {
    PREVIEW_LINES = 32,
    PREVIEW_TICKER = 256,          // characters of the ticker, its end included
    PREVIEW_OPEN = 1000,           // ms before a preview counts as open
    PREVIEW_FADE_START = 750,      // ms after its creation it starts to show
    PREVIEW_FADE = 250,
};

extern const char *gPreviewLines[PREVIEW_LINES];
extern uint32_t gPreviewLineCount, gPreviewLine;
extern char gPreviewTicker[PREVIEW_TICKER];
extern int32_t gPreviewScroll[2];  // driver, track; -1 before the first frame
extern uint32_t gDriverFactIndex;

void FrontEndArrowActivate(Widget *widget);
void FrontEndArrowDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);

uint32_t FrontEndDriverPreviewUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndDriverPreviewDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
uint32_t FrontEndTrackPreviewUpdate(Widget *widget, uint32_t hovered, uint32_t held, uint32_t presses);
void FrontEndTrackPreviewDraw(Widget *widget, uint32_t hovered, float fraction, RenderList *list);
// The lines of a team record's driver (a team index; the player's own team
// for -1) and of a track record.
void FrontEndBuildDriverLines(int32_t team);
void FrontEndBuildTrackLines(const SeasonTrackRecord *track);
// The next group of lines into the ticker.
void FrontEndPreviewNextGroup();
// A preview's fade at a time: 0 before it shows, 1 when fully open.
float FrontEndPreviewFade(const Widget *widget, uint32_t now);
