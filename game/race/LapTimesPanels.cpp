// The HUD panels of lap timing: two sliding race-ticker panels for the
// viewed car and four timing-page tables for the player's car.
#include "game/race/LapTimes.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Language.h"

#include <cstdio>

// The drawing helpers read their position and draw list from here, so it must be filled in before
// a panel is drawn. Text uses the integer x and y, boxes and lines use fx and fy, and both pairs
// must name the same spot.
LapTimesPanelPlace gLapTimesPanel = {0, 0, 0.0f, 0.0f, nullptr, nullptr};

enum : uint32_t {
    PANEL_BOX = 0x78000000,
    PANEL_GREY = 0xffa6aba4,
    PANEL_WHITE = 0xffffffff,
    PANEL_ROW = 13,
};

// Clip used by Text when its caller passes none. LapTimesDrawSpeeds needs it because
// LapTimesDrawSpeed takes no clip. It points at a local there, so it must be null again before
// that function returns.
static const QKFontRect *sClip = nullptr;

static void Box(float x, float y, float w, float h)
{
    Rect2D r = {QK2D_RECT_BLEND, gLapTimesPanel.list, x, y, 0, w, h, 0.0f, PANEL_BOX, 0, 2};
    QK2DDrawRect(&r);
}

static void Line(float x0, float y0, float x1, float y1, uint32_t colour)
{
    Line2D l = {QK2D_LINE_SINGLE, gLapTimesPanel.list, colour, 0, {x0, y0, 0.0f, 1.0f}, {x1, y1, 0.0f, 1.0f}, 0,
                nullptr};
    QK2DDrawLine(&l);
}

static void Text(const char *text, int32_t x, int32_t y, uint32_t align = 0, const QKFontRect *clip = nullptr)
{
    const QKFontRect *c = clip ? clip : sClip;
    if (c) QKFontDrawTextClipped(text, x, y, PANEL_WHITE, 0, gLapTimesPanel.list, align, c);
    else QKFontDrawText(text, x, y, PANEL_WHITE, 0, gLapTimesPanel.list, align);
}

// x is where the decimal point starts: the seconds end there, right-aligned, and the hundredths
// begin 4 further on, so the points line up down a column. 8305 is drawn as 83, a point and 05.
// Values from LAPTIMES_NONE up become dashes.
void LapTimesDrawTime(int32_t x, int32_t y, uint32_t hundredths)
{
    char b[16];
    if (hundredths >= LAPTIMES_NONE) {
        Text("--.--", x - 10, y);
        return;
    }
    std::snprintf(b, sizeof b, "%u", hundredths / 100);
    Text(b, x, y, QKFONT_ALIGN_RIGHT);
    Text(".", x, y);
    std::snprintf(b, sizeof b, "%.2u", hundredths % 100);
    Text(b, x + 4, y);
}

// The number ends at x and the unit follows it. gSpeedInMiles picks only the unit's text; the
// speed itself is printed as given.
void LapTimesDrawSpeed(int32_t x, int32_t y, double speed)
{
    char b[24];
    std::snprintf(b, sizeof b, "%3.2f", speed);
    Text(b, x, y, QKFONT_ALIGN_RIGHT);
    Text(LanguageText(gSpeedInMiles ? 404 : 405), x + 2, y);
}

void LapTimesDrawLabelledTime(int32_t x, int32_t y, const char *label, uint32_t ms)
{
    char b[32];
    QKFontSetStyle(0, 2, 1.0f, 0);
    Text(label, x + 2, y);
    LapTimesFormatTime(ms, b, sizeof b);
    Text(b, x + 48, y);
}

// How much of a panel of height h is hidden at t milliseconds: h at 0, none during the hold, h
// again at 5000. With h 41 and slideMs 250, both t 100 and t 4900 give 41 - 4100 / 250 = 25. Past
// 5000 the result can exceed h, so callers stop there.
int32_t LapTimesSlide(int32_t h, int32_t t, int32_t slideMs)
{
    if (t < slideMs) return h - h * t / slideMs;
    if (t <= 5000 - slideMs) return 0;
    return h + (t - 5000) * h / slideMs;
}

static const LapTimeRecord *SlotRecord(int32_t slot)
{
    QKGameObject *o = CarGetLapTimes(DriverSlotCar(slot));
    return o ? LapTimesRecord(o) : nullptr;
}

// A sliding panel of height h: the box's visible part, the text shifted up
// and clipped at the box's bottom.
static QKFontRect SlideClip(int32_t h, int32_t s)
{
    QKFontRect c = gLapTimesPanel.clip ? *gLapTimesPanel.clip : QKFontRect{0, 0, 0x7fff, 0x7fff};
    // The cut is measured from the clip's own top, so that top has to be the panel's top edge for
    // text and box to end together.
    c.bottom = c.top + h - s;
    return c;
}

// The visible part of a sliding panel's box, with its rule above the last
// row and the verticals down to it.
static void SlidingFrame(int32_t h, const float *xs, uint32_t count)
{
    const float fx = gLapTimesPanel.fx, fy = gLapTimesPanel.fy;
    Box(fx, fy, 160.0f, float(h));
    // h is the visible height, and below 14 the rule would land above the box's top edge.
    if (h < 14) return;
    Line(fx, fy + h - 14, fx + 160, fy + h - 14, PANEL_GREY);
    for (uint32_t i = 0; i < count; i++) Line(fx + xs[i], fy, fx + xs[i], fy + h - 14, PANEL_GREY);
}

// Returns 0 while the panel is up, and 1 after 5000 ms or when there is no first split to show.
uint32_t LapTimesDrawSpeeds(uint32_t ms)
{
    const LapTimeRecord *r = SlotRecord(gViewedDriver);
    if (ms > 5000 || !r || r->split[0] == LAPTIMES_NONE) return 1;
    const int32_t H = 41;
    const int32_t s = LapTimesSlide(H, int32_t(ms), 250);
    const float xs[1] = {66.0f};
    SlidingFrame(H - s, xs, 1);
    QKFontRect clip = SlideClip(H, s);
    sClip = &clip;
    // Text moves up by the hidden height while the box keeps its top and shrinks, so the panel
    // seems to slide behind its upper edge.
    const int32_t x = gLapTimesPanel.x, y = gLapTimesPanel.y - s;
    Text(LanguageText(411), x + 2, y - 1);
    LapTimesDrawSpeed(x + 110, y - 1, LapTimesTimeToSpeed(r->split[0]));
    Text(LanguageText(412), x + 2, y + 13);
    LapTimesDrawSpeed(x + 110, y + 12, LapTimesTimeToSpeed(r->best[0]));
    Text(LanguageText(415), x + 80, y + 27, QKFONT_ALIGN_CENTRE);
    sClip = nullptr;
    return 0;
}

uint32_t LapTimesDrawSplit(uint32_t ms)
{
    QKObjectHandle viewed = DriverSlotCar(gViewedDriver);
    if (ms > 5000 || viewed == QK_NO_OBJECT) return 1;
    int32_t position = CarGetRacePosition(viewed);
    // The leader is compared with the car behind, the others with the car ahead: position 0 picks
    // 1, position 3 picks 2.
    QKObjectHandle other = RunningOrderGetCar(position == 0 ? 1 : position - 1);
    if (position < 0 || CarGetRecord(other) == nullptr) return 1;
    int16_t gap = LapTimesGetGap(viewed, other);
    if (gap == LAPTIMES_NO_DIFFERENCE) return 1;
    const int32_t H = 27;
    const int32_t s = LapTimesSlide(H, int32_t(ms), 150);
    const float xs[2] = {16.0f, 99.0f};
    SlidingFrame(H - s, xs, 2);
    QKFontRect clip = SlideClip(H, s);
    const int32_t x = gLapTimesPanel.x, y = gLapTimesPanel.y - s;
    HudDrawCarNumber(uint32_t(CarGetTeamIndex(other)), x, y, gLapTimesPanel.list, &clip);
    QKFontRect name = clip;
    // A long name stops at the gap column, whose text starts at x + 102, rather than running into
    // it.
    name.right = x + 101;
    Text(DriverName(CarGetDriverIdByHandle(other)), x + 18, y - 1, 0, &name);
    char b[48];
    LapTimesFormatSplit(gap, b, sizeof b);
    QKFontRect gapClip = clip;
    gapClip.right = x + 160;
    Text(b, x + 102, y - 1, 0, &gapClip);
    Text(LanguageText(gap > 0 ? 413 : 414), x + 80, y + 13, QKFONT_ALIGN_CENTRE, &clip);
    return 0;
}

static void TimeAndSpeed(int32_t y, uint32_t hundredths)
{
    LapTimesDrawTime(gLapTimesPanel.x + 78, y, hundredths);
    // Zero and unset times are drawn without a speed, as there is no real time to work one out
    // from.
    if (hundredths != 0 && hundredths < LAPTIMES_NONE)
        LapTimesDrawSpeed(gLapTimesPanel.x + 143, y, LapTimesTimeToSpeed(hundredths));
}

// Fills rows with the stored laps from the highest slot down to slot 0, then the running timer,
// and returns the count. With lap 2 that is slots 2, 1, 0 and the timer, four rows; a negative lap
// gives the timer alone. When lap equals gRaceLaps the timer is left out. rows needs room for
// LAPTIMES_LAST_LAPS + 1 values.
uint32_t LapTimesRunRows(const LapTimeRecord *r, uint16_t *rows)
{
    uint32_t n = 0;
    if (r->lap >= 0) {
        // The six slots hold the last laps only.
        int32_t first = r->lap < int32_t(LAPTIMES_LAST_LAPS) ? r->lap : int32_t(LAPTIMES_LAST_LAPS) - 1;
        for (int32_t i = first; i >= 0; i--) rows[n++] = gLastLapTimes[i];
        if (r->lap == gRaceLaps) return n;
    }
    rows[n++] = r->lapTimer;
    return n;
}

static void RunRows(const LapTimeRecord *r, int32_t y)
{
    uint16_t rows[LAPTIMES_LAST_LAPS + 1];
    uint32_t n = LapTimesRunRows(r, rows);
    // How many rows are finished laps, counted the way LapTimesRunRows fills them. The running
    // timer comes after these, and an unset timer must not be labelled Waived.
    uint32_t stored = r->lap < 0 ? 0 : r->lap < int32_t(LAPTIMES_LAST_LAPS) ? uint32_t(r->lap) + 1 : LAPTIMES_LAST_LAPS;
    for (uint32_t i = 0; i < n; i++, y += PANEL_ROW) {
        TimeAndSpeed(y, rows[i]);
        if (rows[i] == LAPTIMES_NONE && i < stored) Text("Waived", gLapTimesPanel.x + 113, y);
    }
}

static void Verticals(float top, float bottom, const float *xs, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        Line(gLapTimesPanel.fx + xs[i], top, gLapTimesPanel.fx + xs[i], bottom, PANEL_WHITE);
}

static void Labelled(const char *format, uint32_t id, int32_t n, int32_t y)
{
    char b[48];
    std::snprintf(b, sizeof b, format, LanguageText(id), n);
    Text(b, gLapTimesPanel.x + 2, y);
}

void LapTimesDrawSectorTable()
{
    const LapTimeRecord *r = SlotRecord(gPlayerDriver);
    if (!r) return;
    const float fx = gLapTimesPanel.fx, fy = gLapTimesPanel.fy;
    const int32_t x = gLapTimesPanel.x, y = gLapTimesPanel.y;
    Box(fx, fy + 17, 175.0f, 40.0f);
    const float xs[2] = {55.0f, 100.0f};
    Verticals(fy + 17, fy + 57, xs, 2);
    bool masterclass = HudOverlayGetMode() == 4;
    Text(LanguageText(masterclass ? 653 : 409), x + 2, y + 17);
    TimeAndSpeed(y + 17, masterclass ? gMasterclassTargets[0] : r->split[0]);
    Text(LanguageText(410), x + 2, y + 30);
    TimeAndSpeed(y + 30, r->best[0]);
    Text(LanguageText(408), x + 2, y + 43);
    // In overlay mode 4, once the car's end reason is 1, the last row holds the best time instead
    // of the timer.
    bool finished = masterclass && CarGetEndReason(r->car) == 1;
    TimeAndSpeed(y + 43, finished ? r->best[0] : r->lapTimer);
}

void LapTimesDrawLapList()
{
    const LapTimeRecord *r = SlotRecord(gPlayerDriver);
    if (!r) return;
    const float fx = gLapTimesPanel.fx, fy = gLapTimesPanel.fy;
    const int32_t x = gLapTimesPanel.x, y = gLapTimesPanel.y;
    Box(fx, fy, 250.0f, 40.0f);
    const float xs[3] = {55.0f, 100.0f, 175.0f};
    Verticals(fy, fy + 40, xs, 3);
    for (int32_t i = 0; i < 3; i++) {
        if (gMasterclassTargets[i] == 0 || gMasterclassTargets[i] == 65535) continue;   // none
        // The row comes from i, so a skipped target leaves a gap and later laps keep their places.
        int32_t row = y + 17 + PANEL_ROW * i;
        Labelled("%s %d", 386, i + 1, row);
        LapTimesDrawTime(x + 78, row, gMasterclassTargets[i]);
        // With lap 1, the first row shows its stored time, the second the running timer, and the
        // third only its target.
        if (i < r->lap) {
            LapTimesDrawTime(x + 123, row, gMasterclassLapTimes[i]);
            LapTimesDrawSpeed(x + 218, row, LapTimesTimeToSpeed(gMasterclassLapTimes[i]));
        } else if (i == r->lap) {
            LapTimesDrawTime(x + 123, row, r->lapTimer);
        }
    }
}

void LapTimesDrawSectorLabels()
{
    const LapTimeRecord *r = SlotRecord(gPlayerDriver);
    if (!r) return;
    const float fx = gLapTimesPanel.fx, fy = gLapTimesPanel.fy;
    const int32_t x = gLapTimesPanel.x, y = gLapTimesPanel.y;
    const float h = gFeatureEvent ? 67.0f : 41.0f;
    Box(fx, fy, 175.0f, h);
    const float xs[2] = {55.0f, 100.0f};
    Verticals(fy, fy + h, xs, 2);
    RunRows(r, y + 17);
    Text(LanguageText(393), x + 2, y + 17);
    // The labels' fixed offsets step by 13 to match PANEL_ROW, which RunRows uses for the times
    // beside them.
    Labelled("%s %d", 386, 1, y + 30);
    Labelled("%s %d", 386, 2, y + 43);
    if (gFeatureEvent) {
        Labelled("%s %d", 386, 3, y + 56);
        Labelled("%s %d", 386, 4, y + 69);
    }
}

void LapTimesDrawSectors()
{
    const LapTimeRecord *r = SlotRecord(gPlayerDriver);
    if (!r) return;
    const float fx = gLapTimesPanel.fx, fy = gLapTimesPanel.fy;
    const int32_t x = gLapTimesPanel.x, y = gLapTimesPanel.y;
    Box(fx, fy, 175.0f, 54.0f);
    const float xs[2] = {55.0f, 100.0f};
    Verticals(fy, fy + 54, xs, 2);
    Text(LanguageText(653), x + 2, y + 17);
    TimeAndSpeed(y + 17, gMasterclassTargets[0]);
    // The run starts one row lower than in LapTimesDrawSectorLabels because the target takes the
    // first row.
    RunRows(r, y + 30);
    Text(LanguageText(393), x + 2, y + 30);
    Labelled("%s %d", 386, 1, y + 43);
    Labelled("%s %d", 386, 2, y + 56);
}
