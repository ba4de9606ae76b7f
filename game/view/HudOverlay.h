// The in-race overlay: the framed information panel the front end draws over
// the race (track title, lap counter and position, the paged running order,
// gaps, lap-time tables, cars just passed, the driver introduction). The
// front end's layout index picks the panel; changes animate over 300 ms.
#pragma once

#include "engine/QK3D/QKFont.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKGameObject.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    HUD_OVERLAY_ROWS = 9,
    HUD_OVERLAY_TRANSITION_MS = 300,
    HUD_OVERLAY_PAGE_MS = 5000,
    HUD_OVERLAY_PASSED_MAX = 40,
};

struct HudOverlayPageRow {
    float x, y, width, height;
    float dx, dy;                 // the flag square's offset
    int32_t alpha;                // 0..255
};
extern HudOverlayPageRow gHudOverlayRows[HUD_OVERLAY_ROWS];

struct HudOverlayState {
    int32_t previous;             // the index shown before the current one
    uint32_t transitionStart;     // 0 none
    uint32_t subPageTimer;
    uint32_t subPage;             // 0..6 while index 4 shows
    uint32_t mode;                // the lap-time pages' mode 1..5
    int32_t introIndex;
    int32_t lastTarget;           // grid position the TV camera last took, -1 none
    int32_t introAdvance;         // a card change is pending
    int32_t firstPosition;        // of the running-order page
    uint8_t passed[HUD_OVERLAY_PASSED_MAX];
    uint32_t passedCount;
    uint32_t lastPosition;        // 255 unknown
    float baseX, baseY;
    int32_t baseXi, baseYi;
    QKFontRect listClip;
    // What the last frame drew: the index and the panel row (alpha -1: none).
    int32_t drawnIndex;
    HudOverlayPageRow drawn;
};
const HudOverlayState &HudOverlayGetState();
// Layout passes since start-up (tests reset it).
extern uint32_t gHudOverlayLayouts;
uint32_t HudOverlayLayoutCount();

void HudOverlayDraw(uint32_t now);
void HudOverlayLayout();
void HudOverlaySetMode(uint32_t mode);
uint32_t HudOverlayGetMode();
void HudOverlaySetPage(uint32_t page);
uint32_t HudOverlayGetPage();
void HudOverlayReset();
void HudDriverIntroReset();
// The introduction's end: the player's camera back on his car in his
// chosen mode, the race HUD.
void HudDriverIntroEnd();
// Back to the start-up state: rows, timers, pages and lists.
void HudOverlayResetAll();

// The lap counter's text for lap L of T with the leader on lap leaderLap
// (laps counted from 1); empty when T is unknown (below 1).
void HudLapCounterText(char *out, size_t size, int32_t lap, int32_t laps, int32_t leaderLap);
void HudLapCounterDraw(int32_t x, int32_t y, int32_t player);
void HudPositionBadgeDraw(int32_t slot, int32_t x, int32_t y);
// The pages; each returns 1 when done.
uint32_t HudRunningOrderDraw(uint32_t e);
uint32_t HudGapTableDraw(uint32_t e);
uint32_t HudDriverIntroDraw(uint32_t e);
void HudPassedCarsDraw();
void HudTeamListDraw();
void HudOverlayDrawPanel(const HudOverlayPageRow *row, int32_t index, int32_t driver);
// A car-number badge: the team's number over a rectangle of its colour.
void HudDrawCarNumber(uint32_t team, int32_t x, int32_t y, RenderList *list, const QKFontRect *clip);
