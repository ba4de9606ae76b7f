/*
 * Draws the overlay shown over a race: one panel chosen by gFrontEndLayoutIndex, with its texts,
 * lists and badges. HudOverlayDraw runs once per frame and either blends the old panel's row into
 * the new one or draws the content and then the panel. Layout 4 also runs a timed cycle of
 * sub-pages, whose list drawers report back when their time is up. The routines share sState,
 * which holds the page timers, list position, clip and transition start, and gHudOverlayRows, the
 * live panel rectangles. HudOverlayLayout has to run again whenever the screen size or the anchors
 * change, because the positions are cached there.
 */
#include "game/view/HudOverlay.h"

#include "engine/QKSysWindow.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarTick.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceProcedure.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/view/Camera.h"
#include "game/view/Hud.h"
#include "game/view/HudPanels.h"
#include "game/view/HudStubs.h"
#include "game/view/Views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Starting values, one row per layout index: x, y, width, height, dx, dy, alpha. Row 0 has no size
// and its panel is never drawn, but a transition out of layout 0 grows from it. The x of rows 5
// and 6 is what HudOverlayLayout computes for a 640-wide screen: (640 - 360) / 2 = 140 and (640 -
// 448) / 2 = 96.
const HudOverlayPageRow kRows[HUD_OVERLAY_ROWS] = {
    {0, -3, 0, 0, 0, 0, 128},       {36, 90, 270, 21, 0, 0, 255},     {75, 45, 320, 21, 0, 0, 120},
    {35, 38, 175, 14, -12, -15, 120}, {35, 38, 160, 14, -12, -15, 120}, {140, 36, 360, 21, 0, 0, 180},
    {96, 36, 448, 21, 0, 0, 180},   {35, 38, 270, 21, 0, 0, 120},     {35, 38, 150, 14, -12, -15, 120},
};

// The underlying type is unsigned, so ROW_STEP and LIST_WIDTH are cast to int32_t wherever they
// meet coordinates; without the cast a negative y would wrap to a huge value in the clip tests.
enum : uint32_t {
    WHITE = 0xffffffffu,
    BLACK = 0xff000000u,
    LIST_BACKDROP = 0x78000000u,
    LIST_OUTLINE = 0xffa6aba4u,
    CARD_BACKDROP = 0xb4000000u,
    ROW_STEP = 13,
    LIST_WIDTH = 160,
    TEXT_LIST = 15,
    BADGE_LIST = 11,
    BAND_LIST = 12,
    CAMERA_TV = 7,
    CAR_FLAG_RANKED = 0x80000,
};

HudOverlayState sState;

RenderList *List(uint32_t n) { return &gRenderLists[n]; }

void Text(const char *text, int32_t x, int32_t y, uint32_t colour, int32_t font, uint32_t align,
          uint32_t list = TEXT_LIST)
{
    HudText(text, x, y, colour, font, align, List(list));
}

void ClippedText(const char *text, int32_t x, int32_t y, uint32_t colour, uint32_t align, const QKFontRect &clip)
{
    // Rows wholly outside the list's clip are left out; the font clips the rest.
    if (y + int32_t(ROW_STEP) <= clip.top || y >= clip.bottom) return;
    Text(text, x, y, colour, 0, align);
}

// The viewed driver can differ from the player's own, so the two have separate lookups. Both check
// the slot range first and give QK_NO_OBJECT for a bad one, which callers have to expect.
QKObjectHandle ViewedCar()
{
    if (gViewedDriver < 0 || gViewedDriver >= int32_t(GAMECONTROL_SLOTS)) return QK_NO_OBJECT;
    return gDriverSlots[gViewedDriver].carObject;
}

QKObjectHandle PlayerCar()
{
    if (gPlayerDriver < 0 || gPlayerDriver >= int32_t(GAMECONTROL_SLOTS)) return QK_NO_OBJECT;
    return gDriverSlots[gPlayerDriver].carObject;
}

// Page and timer change together, since each page measures its elapsed time from subPageTimer.
// Setting the same page again restarts it, which is how the running order moves on to its next six
// cars.
void SetSubPage(uint32_t page, uint32_t now)
{
    sState.subPage = page;
    sState.subPageTimer = now;
}

// Zero-based place, or -1 without a car or record; callers add 1 for display.
int32_t PositionOf(QKObjectHandle car)
{
    const CarRecord *r = car == QK_NO_OBJECT ? nullptr : CarGetRecord(car);
    return r ? r->racePosition : -1;
}

// One list row: position number, a name or time, the badge; the viewed car
// black over white bars.
void ListRow(int32_t position, const char *middle, QKObjectHandle car, int32_t y, bool viewed)
{
    const int32_t bx = sState.baseXi;
    const QKFontRect &clip = sState.listClip;
    const uint32_t colour = viewed ? BLACK : WHITE;
    char number[16];
    std::snprintf(number, sizeof number, "%d", position + 1);
    HudDrawCarNumber(uint32_t(CarGetTeamIndex(car)), bx + 144, y, List(TEXT_LIST), &clip);
    ClippedText(middle, bx + 20, y, colour, 0, clip);
    ClippedText(number, bx + 10, y, colour, QKFONT_ALIGN_CENTRE, clip);
    // The bars get the same visibility test as the text. They are queued after the text, the order
    // also used by ListFrame and HudDrawCarNumber, so keep it when adding pieces.
    if (viewed && y + int32_t(ROW_STEP) > clip.top && y < clip.bottom) {
        HudRect(bx + 18, y, 126, ROW_STEP, WHITE, List(TEXT_LIST));
        HudRect(bx, y, 16, ROW_STEP, WHITE, List(TEXT_LIST));
    }
}

// The frame of a list of rows with its heading; offset slides it up.
void ListFrame(uint32_t heading, int32_t rows, int32_t offset)
{
    const int32_t bx = sState.baseXi, top = sState.listClip.top;
    const int32_t height = rows * int32_t(ROW_STEP) + 14;
    const int32_t bottom = top - offset + height;
    const int32_t shown = bottom - top;
    Text(LanguageText(heading), bx + 80, bottom - 14, WHITE, 0, QKFONT_ALIGN_CENTRE);
    // With less than the heading's height showing, the outline is left out and only the backdrop
    // is drawn.
    if (shown >= 14) {
        HudRect(bx, top, 1, shown, LIST_OUTLINE, List(TEXT_LIST));
        HudRect(bx + int32_t(LIST_WIDTH) - 1, top, 1, shown, LIST_OUTLINE, List(TEXT_LIST));
        HudRect(bx, bottom - 1, int32_t(LIST_WIDTH), 1, LIST_OUTLINE, List(TEXT_LIST));
    }
    if (shown > 0) HudRect(bx, top, int32_t(LIST_WIDTH), shown, LIST_BACKDROP, List(TEXT_LIST));
}

// How far a list is still slid up at elapsed time e: the full height when hidden, 0 when fully
// open. The slide takes 50 ms per row plus 100, so 6 rows (height 92) take 400 ms: e = 0 gives 92,
// e = 200 gives 46, e = 400 gives 0. The last 400 ms of the page mirror this, and past the page's
// end it stays hidden.
int32_t SlideOffset(uint32_t e, int32_t rows)
{
    const int32_t height = rows * int32_t(ROW_STEP) + 14;
    const uint32_t m = uint32_t(rows + 2) * 50u;
    // The product is taken in 64 bits before dividing, so it can't overflow whatever the elapsed
    // time.
    if (e < m) return height - int32_t(int64_t(height) * e / m);
    if (e + m > HUD_OVERLAY_PAGE_MS && e <= HUD_OVERLAY_PAGE_MS)
        return height - int32_t(int64_t(HUD_OVERLAY_PAGE_MS - e) * height / m);
    if (e > HUD_OVERLAY_PAGE_MS) return height;
    return 0;
}

// Always works through the player car's own camera, even when aiming it at another car; without a
// player car or camera nothing changes. With tv false the mode comes back from the player's menu
// option.
void CameraOnCar(QKObjectHandle target, bool tv)
{
    CarRecord *player = CarFromHandle(PlayerCar());
    QKGameObject *camera = player ? CarGetViewCamera(player) : nullptr;
    if (!camera) return;
    CameraSetCurrent(camera);
    CameraSetTargetCar(target);
    CameraSetMode(tv ? uint32_t(CAMERA_TV) : uint32_t(gMenuOptions[MENU_OPTION_CAMERA_BYTE]));
}

// Steps through the sub-pages: a wait of 5 seconds, the running order six cars at a time, speeds,
// split, gap table, then the wait again. In race control state 2 the cycle doesn't start, and
// pages 1 to 3 fall back to the wait when they finish. Page 6 isn't part of the cycle; it stays
// until something else sets the page.
void SubPageMachine(uint32_t now)
{
    const uint32_t e = now - sState.subPageTimer;
    const bool caution = RaceControlGetState() == 2;
    const CarRecord *viewed = CarGetRecord(ViewedCar());
    // The pages wait while the viewed car's pit-radio menu is open. (Bit 0x1
    // of its procedure's flag word is "active", set on every car a driver
    // slot creates: read there, the pages never came.)
    const bool radio = viewed && (viewed->procedure.menuFlags & RP_MENU_RADIO_OPEN);
    // This resets the timer on every frame while it holds, so the full 5-second wait begins only
    // once the leader has a lap and the menu is closed.
    if (CarGetLapsRounded(RunningOrderGetCar(0)) < 1 || radio) {
        SetSubPage(0, now);
        return;
    }
    switch (sState.subPage) {
    case 0:
        if (e >= 5001) SetSubPage(caution ? 0 : 1, now);
        break;
    case 1:
        if (!HudRunningOrderDraw(e)) break;
        // Leaves before firstPosition moves on, so the next cycle resumes with the same group of
        // cars.
        if (caution) {
            SetSubPage(0, now);
            break;
        }
        // With 20 cars the groups start at 0, 6, 12 and 18; 24 is past the end, so the index
        // returns to 0 and the speeds page follows.
        sState.firstPosition += 6;
        if (sState.firstPosition < int32_t(RunningOrderCount())) {
            SetSubPage(1, now);
        } else {
            sState.firstPosition = 0;
            SetSubPage(2, now);
        }
        break;
    case 2:
        // Without a viewed car the page counts as finished at once, so the cycle can't get stuck
        // here.
        if (ViewedCar() == QK_NO_OBJECT || LapTimesDrawSpeeds(e)) SetSubPage(caution ? 0 : 3, now);
        break;
    case 3:
        if (ViewedCar() == QK_NO_OBJECT || LapTimesDrawSplit(e)) SetSubPage(caution ? 0 : 4, now);
        break;
    case 4:
        if (HudGapTableDraw(e)) SetSubPage(0, now);
        break;
    case 6: HudPassedCarsDraw(); break;
    default: break;
    }
}

// Draws what belongs on the panel, not the panel itself. It may change gFrontEndLayoutIndex (case
// 5), so the caller has to read that again afterwards.
void DrawContent(int32_t index, uint32_t e, uint32_t now)
{
    const int32_t bx = sState.baseXi, by = sState.baseYi;
    const HudOverlayPageRow &row = gHudOverlayRows[index];
    switch (index) {
    case 2:
        if (gMasterclassActive) {
            Text(LanguageText(180), int32_t(row.x) + 45, int32_t(row.y) + 4, WHITE, 0, 0);
        } else if (gCurrentTrackRecord) {
            const char *name = SeasonText(gCurrentTrackRecord->texts[0]);
            int32_t w = 0, h = 0;
            // The name is measured so that the second text can start 10 pixels after it, whatever
            // its length.
            QKFontMeasureText(name, &w, &h, 0);
            Text(name, int32_t(row.x) + 35, int32_t(row.y) + 4, WHITE, 0, 0);
            Text(LanguageText(gTrackTitleFlag ? 330 : 329), int32_t(row.x) + 35 + w + 10, int32_t(row.y) + 4, WHITE, 0,
                 0);
        }
        break;
    case 3:
        switch (sState.mode) {
        case 1:
        case 4:
            Text(LanguageText(391), int32_t(row.x) + 35, int32_t(row.y) + 2, WHITE, 0, 0);
            LapTimesDrawSectorTable();
            break;
        case 2:
        case 5:
            if (QKGameObject *times = CarGetLapTimes(PlayerCar())) {
                static const uint32_t kStatus[3] = {393, 392, 394};
                const uint32_t s = LapTimesGetStatus(times);
                // A status outside 0 to 2 uses entry 1 rather than reading past the table.
                Text(LanguageText(kStatus[s < 3 ? s : 1]), int32_t(row.x) + 35, int32_t(row.y) + 2, WHITE, 0, 0);
                if (sState.mode == 5)
                    LapTimesDrawSectors();
                else
                    LapTimesDrawSectorLabels();
            }
            break;
        case 3:
            Text(LanguageText(653), int32_t(row.x) + 58, int32_t(row.y) + 2, WHITE, 0, 0);
            Text(LanguageText(654), int32_t(row.x) + 115, int32_t(row.y) + 2, WHITE, 0, 0);
            Text(LanguageText(655), int32_t(row.x) + 190, int32_t(row.y) + 2, WHITE, 0, 0);
            LapTimesDrawLapList();
            break;
        default: break;
        }
        break;
    case 4:
        HudLapCounterDraw(bx + 35, by - 1, 0);
        HudPositionBadgeDraw(gViewedDriver, bx + 160, by);
        SubPageMachine(now);
        break;
    case 5:
        if (HudDriverIntroDraw(e)) gFrontEndLayoutIndex = 0;
        break;
    case 7:
        Text(LanguageText(100), bx + 35, by + 2, WHITE, 0, 0);
        HudTeamListDraw();
        break;
    case 8:
        for (uint32_t i = 0; i < SplitViewCount() && i < HUD_OVERLAY_ANCHORS; i++) {
            const HudOverlayAnchor &a = gHudOverlayAnchors[i];
            if (a.car < 0 || a.car >= int32_t(GAMECONTROL_SLOTS)) continue;
            const CarRecord *r = CarGetRecord(gDriverSlots[a.car].carObject);
            if (r && (r->procedure.flags & 0x8000)) continue;
            HudLapCounterDraw(a.x + 47, a.y + 14, int32_t(i));
            HudPositionBadgeDraw(a.car, a.x + 162, a.y + 15);
        }
        break;
    default: break;
    }
}

// Records the index and row before any early return, so HudOverlayGetState reports the latest
// panel even for layout 0, which draws nothing.
void DrawPanels(int32_t index, const HudOverlayPageRow &row)
{
    sState.drawnIndex = index;
    sState.drawn = row;
    if (index == 0) return;
    if (index == 8) {
        for (uint32_t i = 0; i < SplitViewCount() && i < HUD_OVERLAY_ANCHORS; i++) {
            // Each split view gets a copy of the row placed at its own anchor. During a transition
            // the blended x and y are therefore replaced, and only size, offsets and alpha are
            // seen to change.
            HudOverlayPageRow r = row;
            r.x = float(gHudOverlayAnchors[i].x + 12);
            r.y = float(gHudOverlayAnchors[i].y + 15);
            HudOverlayDrawPanel(&r, 8, gHudOverlayAnchors[i].car);
        }
        return;
    }
    HudOverlayDrawPanel(&row, index, gViewedDriver);
}

}  // namespace

HudOverlayPageRow gHudOverlayRows[HUD_OVERLAY_ROWS];
uint32_t gHudOverlayLayouts = 0;

const HudOverlayState &HudOverlayGetState() { return sState; }
uint32_t HudOverlayLayoutCount() { return gHudOverlayLayouts; }

// The row table has to be copied before HudOverlayLayout runs, because the layout overwrites some
// of its positions. lastPosition 255 makes the passed-cars list rebuild on its next draw, and
// lastTarget -1 makes the intro aim the camera at its first car.
void HudOverlayResetAll()
{
    std::memcpy(gHudOverlayRows, kRows, sizeof kRows);
    sState = HudOverlayState{};
    sState.previous = 0;
    sState.lastTarget = -1;
    sState.lastPosition = 255;
    sState.drawnIndex = -1;
    sState.drawn.alpha = -1;
    HudOverlayLayout();
}

namespace {
// Runs the reset during static initialisation, then zeroes the counter so that this first layout
// isn't counted. It has to stay below the variables it touches, as objects in one source file are
// initialised in order of definition.
const bool sStarted = (HudOverlayResetAll(), gHudOverlayLayouts = 0, true);
}

void HudOverlayLayout()
{
    gHudOverlayLayouts++;
    const int32_t w = int32_t(gQKScreenWidth), h = int32_t(gQKScreenHeight);
    // The panel origin is 12 right of and 15 below the first anchor. Rows 3, 4 and 8 carry dx -12
    // and dy -15, which puts their band sprite back on the anchor itself.
    sState.baseX = float(gHudOverlayAnchors[0].x + 12);
    sState.baseY = float(gHudOverlayAnchors[0].y + 15);
    sState.baseXi = gHudOverlayAnchors[0].x + 12;
    sState.baseYi = gHudOverlayAnchors[0].y + 15;
    for (uint32_t i : {3u, 4u, 7u, 8u}) {
        gHudOverlayRows[i].x = sState.baseX;
        gHudOverlayRows[i].y = sState.baseY;
    }
    sState.listClip = {sState.baseXi, sState.baseYi + 17, sState.baseXi + int32_t(LIST_WIDTH), sState.baseYi + 17};
    // The 360 and 448 have to match the widths of rows 5 and 6, or the panels will sit off centre.
    gHudOverlayRows[5].x = float((w - 360) / 2);
    gHudOverlayRows[5].y = float(gFrontEndTopLine + 10);
    gHudOverlayRows[6].x = float((w - 448) / 2);
    (void)h;
}

void HudOverlaySetMode(uint32_t mode)
{
    sState.mode = mode;
    gHudOverlayRows[3].width = mode == 3 ? 250.0f : 175.0f;
}
uint32_t HudOverlayGetMode() { return sState.mode; }

// Jumps straight to a sub-page. Setting previous to the current layout and clearing
// transitionStart cancels any running blend, whose end would reset the page to 0. The page timer
// is left as it was, unlike in SetSubPage.
void HudOverlaySetPage(uint32_t page)
{
    sState.subPage = page;
    sState.previous = gFrontEndLayoutIndex;
    sState.transitionStart = 0;
}
uint32_t HudOverlayGetPage() { return sState.subPage; }

void HudOverlayReset()
{
    sState.lastPosition = 255;
    sState.passedCount = 0;
}

void HudDriverIntroReset()
{
    sState.introIndex = 0;
    sState.lastTarget = -1;
}

// Per-frame entry. While a transition runs only the panel is drawn, with no content. A layout
// change is noticed by comparing the index with previous; that frame still shows the old panel,
// and later ones blend towards the new row.
void HudOverlayDraw(uint32_t now)
{
    if (!gGameOptionsHud || gLoadingDepth) return;
    // Saved sessions restore the index: one outside the rows shows nothing.
    if (gFrontEndLayoutIndex >= HUD_OVERLAY_ROWS) gFrontEndLayoutIndex = 0;
    // previous is used as a row index below, so it is brought into range first.
    if (sState.previous < 0 || sState.previous >= int32_t(HUD_OVERLAY_ROWS)) sState.previous = 0;

    if (sState.transitionStart) {
        const float u = float(now - sState.transitionStart) / float(HUD_OVERLAY_TRANSITION_MS);
        if (u >= 1.0f) {
            sState.previous = gFrontEndLayoutIndex;
            // Restarting the page timer here lets the new layout's content count its time from the
            // end of the blend; the driver intro depends on this.
            SetSubPage(0, now);
            sState.transitionStart = 0;
            DrawPanels(gFrontEndLayoutIndex, gHudOverlayRows[gFrontEndLayoutIndex]);
            return;
        }
        const HudOverlayPageRow &a = gHudOverlayRows[sState.previous], &b = gHudOverlayRows[gFrontEndLayoutIndex];
        HudOverlayPageRow r;
        r.x = a.x + (b.x - a.x) * u;
        r.y = a.y + (b.y - a.y) * u;
        r.width = a.width + (b.width - a.width) * u;
        r.height = a.height + (b.height - a.height) * u;
        r.dx = a.dx + (b.dx - a.dx) * u;
        r.dy = a.dy + (b.dy - a.dy) * u;
        // Only the difference is truncated: from alpha 255 to 120 at u = 0.5 it is -67.5, cut to
        // -67, giving 188.
        r.alpha = a.alpha + int32_t(float(b.alpha - a.alpha) * u);
        DrawPanels(gFrontEndLayoutIndex, r);
        return;
    }
    if (gFrontEndLayoutIndex == 4 && gFrontEndSplitScreen) gFrontEndLayoutIndex = 8;
    const int32_t index = gFrontEndLayoutIndex;
    if (index != sState.previous) {
        // Entering layout 4 with sub-page 6 already chosen skips the blend, because its end would
        // set the sub-page back to 0 and lose the passed-cars list.
        if (index == 4 && sState.subPage == 6) {
            sState.previous = 4;
        } else {
            // A transitionStart of 0 means no transition, so a clock reading of 0 is stored as 1.
            sState.transitionStart = now ? now : 1;
            DrawPanels(sState.previous, gHudOverlayRows[sState.previous]);
            return;
        }
    }
    DrawContent(index, now - sState.subPageTimer, now);
    // The global is read again instead of using index, since the end of the driver intro sets it
    // to 0 during DrawContent.
    DrawPanels(gFrontEndLayoutIndex, gHudOverlayRows[gFrontEndLayoutIndex]);
}

// lap is the lap being driven, counted from 1. For 50 laps: lap 46 gives "46/50" after its label,
// laps 47 to 49 give a countdown of 4 to 2, lap 50 gives text 388 and lap 51 text 389. Once the
// leader is past the last lap, cars still running show 388 whatever their own lap. With laps below
// 1 the result is an empty string, and with size 0 nothing is written.
void HudLapCounterText(char *out, size_t size, int32_t lap, int32_t laps, int32_t leaderLap)
{
    if (!size) return;
    out[0] = 0;
    if (laps < 1) return;
    if (lap > laps) {
        std::snprintf(out, size, "%s", LanguageText(389));
        return;
    }
    if (lap < laps - 3)
        std::snprintf(out, size, "%s %d/%d", LanguageText(386), lap, laps);
    else if (lap < laps)
        LanguageFormat(out, size, 387, laps - lap + 1);
    else
        std::snprintf(out, size, "%s", LanguageText(388));
    if (leaderLap > laps) std::snprintf(out, size, "%s", LanguageText(388));
}

void HudLapCounterDraw(int32_t x, int32_t y, int32_t player)
{
    // Player 0 is taken from gPlayerDriver, not from anchor 0; the other split views use the car
    // of their own anchor.
    int32_t slot = player == 0 ? gPlayerDriver : gHudOverlayAnchors[player < 4 ? player : 0].car;
    if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) return;
    const QKObjectHandle car = gDriverSlots[slot].carObject;
    if (car == QK_NO_OBJECT) return;
    char text[96];
    HudLapCounterText(text, sizeof text, CarGetLapsRounded(car) + 1, gRaceLaps,
                      CarGetLapsRounded(RunningOrderGetCar(0)) + 1);
    Text(text, x, y, WHITE, 0, 0);
}

// Draws nothing for a bad slot, an empty one, or a car without flag 0x80000.
void HudPositionBadgeDraw(int32_t slot, int32_t x, int32_t y)
{
    if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) return;
    const QKObjectHandle car = gDriverSlots[slot].carObject;
    if (car == QK_NO_OBJECT || !(CarGetFlags(car) & CAR_FLAG_RANKED)) return;
    char number[16];
    std::snprintf(number, sizeof number, "%d", PositionOf(car) + 1);
    Text(number, x + 11, y, WHITE, 1, QKFONT_ALIGN_CENTRE);
    HudSprite(HudGlobTex(), 18, x + 22, y - 3, 10, 118, 1, 3, WHITE, List(BADGE_LIST));
    HudGradientRect(float(x), float(y - 3), 22.0f, 1.0f, WHITE, WHITE, List(BADGE_LIST));
    HudRect(x + 1, y, 20, 20, BLACK, List(BADGE_LIST));
}

// Draws up to six cars from firstPosition and returns nonzero once the page time is over, which
// tells SubPageMachine to move on. With 20 cars and firstPosition 18 there are 2 rows, a height of
// 40 and a 200 ms slide.
uint32_t HudRunningOrderDraw(uint32_t e)
{
    const int32_t count = int32_t(RunningOrderCount());
    // The lower bound covers a running order that has shrunk below firstPosition since the page
    // began.
    const int32_t rows = std::max(0, std::min(6, count - sState.firstPosition));
    const int32_t offset = SlideOffset(e, rows);
    const int32_t height = rows * int32_t(ROW_STEP) + 14;
    const QKFontRect saved = sState.listClip;
    // The clip's bottom edge follows the sliding frame while the rows are drawn. The saved clip is
    // put back afterwards because other lists use the same one.
    sState.listClip.bottom = sState.listClip.top - offset + height;
    const QKObjectHandle viewed = ViewedCar();
    for (int32_t k = 0; k < rows; k++) {
        const int32_t position = sState.firstPosition + k;
        const QKObjectHandle car = RunningOrderGetCar(position);
        if (car == QK_NO_OBJECT) continue;
        const int32_t y = sState.listClip.top - offset - 1 + k * int32_t(ROW_STEP);
        ListRow(position, DriverName(CarGetDriverIdByHandle(car)), car, y, car == viewed);
    }
    ListFrame(390, rows, offset);
    sState.listClip = saved;
    return e > HUD_OVERLAY_PAGE_MS;
}

uint32_t HudGapTableDraw(uint32_t e)
{
    const QKObjectHandle viewed = ViewedCar();
    // Returning 1 ends the page, so a missing or unranked viewed car skips the table instead of
    // holding up the cycle.
    if (e > HUD_OVERLAY_PAGE_MS || viewed == QK_NO_OBJECT || !(CarGetFlags(viewed) & CAR_FLAG_RANKED)) return 1;
    const int32_t count = int32_t(RunningOrderCount());
    const int32_t rows = std::min(6, count);
    const int32_t offset = SlideOffset(e, rows);
    const int32_t viewedPosition = PositionOf(viewed);
    const QKObjectHandle leader = RunningOrderGetCar(0);
    int32_t drawn = 0;
    for (int32_t k = 0, position = 0; k < rows && position < count; k++, position++) {
        // The sixth place goes to the viewed car when it is further back: at zero-based position
        // 11 the positions taken are 0 to 4 and then 11.
        if (k == 5 && viewedPosition > 5 && viewedPosition < count) position = viewedPosition;
        const QKObjectHandle car = RunningOrderGetCar(position);
        if (car == QK_NO_OBJECT) break;
        char time[32];
        uint32_t ok;
        // The leader's row takes a time of its own; the others take their gap to the leader. The
        // first value that can't be formatted ends the list, and the frame is sized by the rows
        // reached.
        if (k == 0) {
            QKGameObject *times = CarGetLapTimes(leader);
            ok = times ? LapTimesFormatTime(uint32_t(LapTimesGetLineTime(times, 0)), time, sizeof time) : 0;
        } else {
            ok = LapTimesFormatSplit(LapTimesGetGap(car, leader), time, sizeof time);
        }
        if (!ok) break;
        const int32_t y = sState.listClip.top - offset - 1 + k * int32_t(ROW_STEP);
        ListRow(position, time, car, y, car == viewed);
        drawn++;
    }
    ListFrame(395, drawn, offset);
    return 0;
}

void HudPassedCarsDraw()
{
    const int32_t position = PositionOf(PlayerCar());
    // The list is rebuilt only when the player's position changes, and otherwise kept between
    // frames.
    if (position >= 0 && uint32_t(position) != sState.lastPosition) {
        sState.passedCount = 0;
        const int32_t count = int32_t(RunningOrderCount());
        // Walks forward from the reference position to the place just behind the player: reference
        // 9 and position 6 collect 9, 8 and 7, in that order. A reference at or beyond the car
        // count collects nothing.
        for (int32_t p = gLessonReferencePosition; p > position && p < count; p--) {
            if (sState.passedCount >= std::min<uint32_t>(HUD_OVERLAY_PASSED_MAX, uint32_t(count))) break;
            const CarRecord *r = CarGetRecord(RunningOrderGetCar(p));
            // Driver slots are stored instead of positions, so the rows still name the same cars,
            // with their current places, as the order changes.
            if (r) sState.passed[sState.passedCount++] = uint8_t(r->index);
        }
        sState.lastPosition = uint32_t(position);
    }
    const int32_t rows = int32_t(std::min<uint32_t>(sState.passedCount, 6));
    for (int32_t k = 0; k < rows; k++) {
        const int32_t slot = sState.passed[k];
        const QKObjectHandle car = gDriverSlots[slot].carObject;
        if (car == QK_NO_OBJECT) continue;
        ListRow(PositionOf(car), DriverName(CarGetDriverIdByHandle(car)), car,
                sState.listClip.top - 1 + k * int32_t(ROW_STEP), false);
    }
    ListFrame(732, rows, 0);
}

// Introduces the cars one after another in running order, 2 seconds each, after a first second
// with only the track name. Returns 1 once, after restoring the camera and layout, and the caller
// then leaves layout 5.
uint32_t HudDriverIntroDraw(uint32_t e)
{
    const HudOverlayPageRow &row = gHudOverlayRows[5];
    const int32_t x = int32_t(row.x), y = int32_t(row.y);
    if (gCurrentTrackRecord)
        Text(SeasonText(gCurrentTrackRecord->texts[0]), x + 180, y, WHITE, 1, QKFONT_ALIGN_CENTRE);
    if (e < 1000) return 0;
    uint32_t u = (e - 1000) % 2000;
    // The last 250 ms of a cycle count back down, so the card's slide runs in reverse: e = 2900
    // gives 1900, folded to 100. The flag set here is used up by the first frame of the next
    // cycle, so introIndex rises by one however many frames fall in between.
    if (u > 1750) {
        u = 2000 - u;
        sState.introAdvance = 1;
    } else if (sState.introAdvance) {
        sState.introAdvance = 0;
        sState.introIndex++;
    }
    const int32_t v = int32_t(std::min<uint32_t>(u, 250));
    const bool visible = u < 500;
    const int32_t count = int32_t(RunningOrderCount());
    if (sState.introIndex < count) {
        const int32_t i = sState.introIndex;
        const QKObjectHandle car = RunningOrderGetCar(i);  // before the start: the grid order
        // The camera moves only for every fourth car: 0, 4, 8 and so on.
        if (sState.lastTarget < 0 || i == sState.lastTarget + 4) {
            CameraOnCar(car, true);
            sState.lastTarget = i;
        }
        if (!visible) return 0;
        // s is how many of the card's 96 pixels show, and 0.004 is 1 / 250: v = 125 gives 48, v =
        // 250 the full 96. The texts are shifted up by the remainder, off, so they slide out from
        // under the clip's top edge.
        const int32_t s = int32_t(float(v) * 96.0f * 0.004f), off = 96 - s;
        const QKFontRect clip = {x, y + 24, x + 360, y + 120};
        const int32_t team = CarGetTeamIndex(car);
        const SeasonTeamRecord *t = team >= 0 ? SeasonTeam(uint32_t(team)) : nullptr;
        char number[16];
        std::snprintf(number, sizeof number, "%d", i + 1);
        auto cardText = [&](const char *text, int32_t tx, int32_t ty, uint32_t align, int32_t font) {
            if (ty + 16 <= clip.top || ty >= clip.bottom) return;
            Text(text, tx, ty, WHITE, font, align);
        };
        cardText(number, x + 3, y - off + 25, 0, 1);
        cardText(number, x + 64, y - off + 105, QKFONT_ALIGN_RIGHT, 1);
        cardText(DriverName(CarGetDriverIdByHandle(car)), x + 74, y - off + 24, 0, 1);
        if (t) cardText(SeasonText(t->text2), x + 74, y - off + 45, 0, 0);
        HudDrawCarNumber(uint32_t(team), x + 51, y - off + 26, List(TEXT_LIST), &clip);
        HudDrawCarNumber(uint32_t(team), x + 3, y - off + 106, List(TEXT_LIST), &clip);
        HudRect(x + 70, y + 24, 1, s, WHITE, List(TEXT_LIST));
        HudRect(x, y + 24, 360, s, CARD_BACKDROP, List(TEXT_LIST));
        return 0;
    }
    // After the last car, waits half a second into the next cycle before ending.
    if (u < 500) return 0;
    HudDriverIntroEnd();
    return 1;
}

// Gives the camera back to the player's car and picks layout 3 when there is more than one view,
// otherwise 2.
void HudDriverIntroEnd()
{
    CameraOnCar(PlayerCar(), false);
    SplitScreenApplyHudLayout(SplitViewCount() > 1 ? 3 : 2);
}

void HudTeamListDraw()
{
    const int32_t bx = sState.baseXi;
    int32_t y = sState.baseYi + 26;
    // y advances in the loop header, so a slot without a car leaves a gap instead of pulling the
    // later rows up.
    for (uint32_t k = 0; k < gAITeamCount && k < GAMECONTROL_SLOTS; k++, y += 18) {
        const QKObjectHandle car = gDriverSlots[gAITeamList[k]].carObject;
        if (car == QK_NO_OBJECT) continue;
        Text(DriverName(CarGetDriverIdByHandle(car)), bx + 5, y - 2, WHITE, 1, 0);
        // The 32-pixel fade continues the 238-pixel bar, and together they fill the 270 width of
        // row 7.
        HudGradientRect(float(bx + 238), float(y), 32.0f, 16.0f, LIST_BACKDROP, 0, List(TEXT_LIST));
        HudRect(bx, y, 238, 16, LIST_BACKDROP, List(TEXT_LIST));
    }
}

// Draws the flag band beside the panel, then the panel. The band is left out in front-end states 2
// and 5; menu pages 63 and 52 suppress both.
void HudOverlayDrawPanel(const HudOverlayPageRow *row, int32_t index, int32_t driver)
{
    if (gMenuPageId == 63 || gMenuPageId == 52) return;
    const float x = row->x, y = row->y;
    if (gFrontEndState != 2 && gFrontEndState != 5) {
        int32_t flags[8];
        const int32_t n = RaceFlagsList(driver, flags);
        // Flag numbers become a lookup table so that the branches below can set the priority;
        // values outside 0 to 7 are dropped.
        bool has[8] = {};
        for (int32_t k = 0; k < n && k < 8; k++)
            if (flags[k] >= 0 && flags[k] < 8) has[flags[k]] = true;
        const int32_t lib = gFrontEndPanelLibrary >= 0 ? gFrontEndPanelLibrary : HudGlobTex();
        if (index == 3 || index == 4 || index == 8) {
            const uint32_t race = RaceControlGetState();
            if (!has[1] && !has[2] && !has[3] && !has[4] && (race == 3 || race == 4)) {
                HudSprite(lib, gFrontEndPanelTexture, int32_t(x) - 3, int32_t(y - 18 + row->height), 25, 36, 32, 21,
                          WHITE, List(BAND_LIST));
            } else {
                // Two separate choices follow: the offset sprite goes by flags 7, 6, 5 in that
                // order, and the 32-wide band by 2, 1, 4, 3, with a default colour when none is
                // set. Changing the order of the tests changes which flag wins.
                const int32_t sx = int32_t(x + row->dx), sy = int32_t(y + row->dy);
                if (has[7]) HudRect(sx, sy, 32, 21, 0xff404040u, List(BAND_LIST));
                else if (has[6]) HudRect(sx, sy, 32, 21, 0xff202020u, List(BAND_LIST));
                else if (has[5]) HudRect(sx, sy, 32, 21, 0xff0000ffu, List(BAND_LIST));
                else HudSprite(lib, gFrontEndPanelTexture, sx, sy, 25, 36, 37, 26, WHITE, List(BAND_LIST));
                const int32_t h = int32_t(row->height);
                if (has[2]) HudRect(int32_t(x), int32_t(y), 32, h, 0xffed1c24u, List(BAND_LIST));
                else if (has[1]) HudRect(int32_t(x), int32_t(y), 32, h, 0xfffff200u, List(BAND_LIST));
                else if (has[4])
                    for (int32_t k = 0; k < 4; k++)
                        HudSprite(HudGlobTex(), 18, int32_t(x) + 8 * k, int32_t(y) + 1, 52, 110, 8, 14, WHITE,
                                  List(BAND_LIST));
                else if (has[3]) HudRect(int32_t(x), int32_t(y), 32, h, WHITE, List(BAND_LIST));
                else HudRect(int32_t(x), int32_t(y), 32, h, 0xff39b54au, List(BAND_LIST));
            }
        } else {
            HudSprite(lib, gFrontEndPanelTexture, int32_t(x + row->dx), int32_t(y + row->dy), 25, 36, 32, 21, WHITE,
                      List(BAND_LIST));
        }
    }
    FrontEndDrawPanel(row->alpha, x, y, row->width, row->height);
}

// Draws a team's number on a 16-wide box in its colour; an unknown team draws nothing. A null clip
// means no clipping.
void HudDrawCarNumber(uint32_t team, int32_t x, int32_t y, RenderList *list, const QKFontRect *clip)
{
    const SeasonTeamRecord *t = SeasonTeam(team);
    if (!t) return;
    const uint32_t c = t->colour;
    // Adds the three colour channels, at most 765, and switches to black digits from about half:
    // 0xFFFF00 sums to 510 and gets black, 0x0000FF sums to 255 and gets white.
    const uint32_t sum = ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff);
    char number[8];
    std::snprintf(number, sizeof number, "%u", unsigned(t->carNumber));
    const int32_t height = gMenuPageId == 41 ? 16 : 13;
    int32_t top = y;
    // A box partly above the clip loses its upper part: y = 100, height 13 and clip top 105 leave
    // a box from 105 that is 8 high.
    if (clip && top < clip->top) top = clip->top;
    if (clip && (y + height <= clip->top || y >= clip->bottom)) return;
    HudText(number, x + 8, gInterfaceHeight < 16 ? y - 1 : y + 1, sum >= 382 ? BLACK : WHITE, 0, QKFONT_ALIGN_CENTRE, list);
    if (y + height > top) HudRect(x, top, 16, y + height - top, c | 0xff000000u, list);
}
