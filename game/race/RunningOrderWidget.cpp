// The race-results widget: the field after a race with starting place,
// driver, team, laps, best lap, end reason and points, scrolled a row at a
// time when it holds more rows than fit.
#include "game/race/RunningOrder.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKTimer.h"
#include "game/race/LapTimes.h"
#include "game/race/Qualify.h"
#include "game/race/RaceStubs.h"
#include "game/race/Standings.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"

#include <cstdio>
#include <cstring>

uint32_t gResultsCount = 0;
int32_t gLapsLedLeader = -1;
// First row, rows shown and rows hidden add up to gResultsCount. With 30 cars and room for 20 they
// start at 0, 20 and 10, and one step down makes them 1, 20 and 9.
int32_t gResultsFirstRow = 0;
int32_t gResultsRowsShown = 0;
int32_t gResultsRowsHidden = 0;
uint32_t gResultsWinnerSettled = 0;
uint32_t gResultsCatchupShown = 0;

enum : uint32_t {
    WIDGET_WHITE = 0xffffffff,
    WIDGET_HEADER = 0xff1496c8,
    WIDGET_RACING = 0xff8c2f28,
    WIDGET_HUMAN = 0xff000000,
    WIDGET_HUMAN_BAR = 0xdcffffff,
    WIDGET_BOX = 0xb4000000,
    ROW = 13,
    WIDTH = 448,
    NAME_WIDTH = 79,
};

// The user words of the widget: 0 the argument, 1 the start time, 2 set
// once the start time is taken.
enum : uint32_t { USER_ARGUMENT = 0, USER_START = 1, USER_STARTED = 2 };

static const char *const kNumbers[56] = {
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13", "14", "15", "16", "17", "18",
    "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36", "37",
    "38", "39", "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50", "51", "52", "53", "54", "55"};

// The result is either a constant string or the caller's buffer, so it lasts no longer than that
// buffer does.
const char *RunningOrderNumberText(int32_t n, char *buffer, uint32_t size)
{
    if (n >= 0 && n < 56) return kNumbers[n];
    std::snprintf(buffer, size, "%d", n);
    return buffer;
}

Widget *RunningOrderCreateWidget(uint32_t argument)
{
    Widget *w = QKWidgetsAlloc();
    if (!w) return nullptr;
    w->x = gResultsPanelX;
    w->y = gResultsPanelY;
    w->flags = (w->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_TOP_LEFT;
    w->handler = RunningOrderWidgetUpdate;
    w->draw = RunningOrderWidgetDraw;
    w->user[USER_ARGUMENT] = argument;
    w->user[USER_STARTED] = 0;
    QKWidgetsLink(w, nullptr);
    // The count is taken once here. Scrolling, settling and drawing use this value, not the live
    // length of the race order.
    gResultsCount = RunningOrderCount();
    gResultsFirstRow = 0;
    // With an interface height of 480 and the panel at 60, (480 - 60 - 49) / 13 gives 28 rows. A
    // panel placed too low makes this negative, hence the clamp to 0.
    int32_t fit = (gInterfaceHeight - gResultsPanelY - 49) / int32_t(ROW);
    if (fit < 0) fit = 0;
    gResultsRowsShown = int32_t(gResultsCount) < fit ? int32_t(gResultsCount) : fit;
    gResultsRowsHidden = int32_t(gResultsCount) - gResultsRowsShown;
    // Cleared so that the laps-led winner is worked out afresh for this showing.
    gResultsWinnerSettled = 0;
    gResultsCatchupShown = (gRaceOptions[0] & 0x10000) && gOpponentCount != 0 ? 1 : 0;
    // Computed once at creation; the draw reads the stored ratio back.
    if (gResultsCatchupShown) CatchupComputeFieldRatio();
    return w;
}

uint32_t RunningOrderWidgetUpdate(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    // Taken on the first update, even while the widget is still opening.
    if (!widget->user[USER_STARTED]) {
        widget->user[USER_START] = gQKCurrentTime;
        widget->user[USER_STARTED] = 1;
    }
    // The result names a state: opening and active widgets give active, other states give
    // finished. The scroll keys are read only once the widget is active.
    if (widget->state == QKWIDGET_OPENING) return QKWIDGET_ACTIVE;
    if (widget->state != QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    // Moving the first row and the hidden count by opposite steps keeps their sum constant, and
    // the tests stop the scroll at both ends.
    if (InputUpPressed() && gResultsFirstRow > 0) {
        gResultsFirstRow--;
        gResultsRowsHidden++;
    }
    if (InputDownPressed() && gResultsRowsHidden > 0) {
        gResultsFirstRow++;
        gResultsRowsHidden--;
    }
    return QKWIDGET_ACTIVE;
}

// Set only while RunningOrderWidgetDraw runs. Text, Line and Box add to this list, so they must
// not be called outside that draw.
static RenderList *sList = nullptr;

static void Text(const char *text, int32_t x, int32_t y, uint32_t colour, uint32_t align,
                 const QKFontRect *clip = nullptr, int32_t font = 0)
{
    QKFontDrawTextClipped(text, x, y, colour, font, sList, align, clip ? clip : &gResultsClip);
}

static void Line(float x0, float y0, float x1, float y1)
{
    Line2D l = {QK2D_LINE_SINGLE, sList, WIDGET_WHITE, 0, {x0, y0, 0.0f, 1.0f}, {x1, y1, 0.0f, 1.0f}, 0, nullptr};
    QK2DDrawLine(&l);
}

static void Box(float x, float y, float w, float h, uint32_t colour)
{
    Rect2D r = {QK2D_RECT_BLEND, sList, x, y, 0, w, h, 0.0f, colour, 0, 2};
    QK2DDrawRect(&r);
}

static bool RaceOver(QKObjectHandle car) { return CarGetFlags(car) & (0x20 | 0x10000000); }

// Once every listed car has ended its race or run dry: the entrant of the
// AI field with the most laps led, ties to the better position.
uint32_t RunningOrderSettleWinner()
{
    if (gResultsWinnerSettled) return 1;
    for (int32_t i = 0; i < int32_t(gResultsCount); i++) {
        QKObjectHandle car = RunningOrderGetCar(i);
        // One car still racing postpones the decision to a later call. Positions without a car do
        // not hold it up.
        if (car != QK_NO_OBJECT && !RaceOver(car)) return 0;
    }
    // Starting at -1 lets a car with no laps led be chosen. If no listed car carries the flag,
    // gLapsLedLeader keeps its value.
    int32_t most = -1;
    for (int32_t i = 0; i < int32_t(gResultsCount); i++) {
        QKObjectHandle car = RunningOrderGetCar(i);
        if (car == QK_NO_OBJECT || !(CarGetFlags(car) & 0x80000)) continue;
        int32_t led = LapTimesGetLapsLed(CarGetIndex(car));
        if (led > most) {
            most = led;
            gLapsLedLeader = CarGetTeamIndex(car);
        }
    }
    gResultsWinnerSettled = 1;
    return 1;
}

int32_t RunningOrderResultPoints(int32_t position, QKObjectHandle car)
{
    int32_t points = position >= 0 && position < 40 ? gStandingsPoints[position] : 0;
    // The leader index counts only after settling, because creating the widget clears the settled
    // flag and not the index. A place worth 100 points then shows 102.
    if (gResultsWinnerSettled && CarGetTeamIndex(car) == gLapsLedLeader) points += 2;
    return points;
}

// The name shortened a character at a time until it measures at most the
// column's width; an empty name stops the shortening.
static void FitName(char *name)
{
    // n is the current length. The cut is made only after a measurement found the name too wide,
    // so one that fits is left whole.
    for (size_t n = std::strlen(name); n > 0; name[--n] = 0) {
        int32_t w = 0, h = 0;
        QKFontMeasureText(name, &w, &h, 0);
        if (w <= int32_t(NAME_WIDTH)) return;
    }
}

void RunningOrderWidgetDraw(Widget *, uint32_t, float, RenderList *list)
{
    // Other overlay pages draw nothing here, and the winner is not settled from this function
    // meanwhile.
    if (gHudOverlayPage != 6) return;
    sList = list;
    const int32_t x0 = gResultsPanelX, y0 = gResultsPanelY;
    const float fx0 = float(x0), fy0 = float(y0);
    char b[48];
    const char *title = "";
    if (gSeasonMode) {
        if (const SeasonEventRecord *e = SeasonEvent(gCurrentEvent)) title = SeasonText(e->name);
    } else if (gCurrentTrackRecord) {
        title = SeasonText(gCurrentTrackRecord->texts[0]);
    }
    Text(title, x0 + 224, y0, WIDGET_WHITE, QKFONT_ALIGN_CENTRE, nullptr, 1);
    static const struct {
        uint32_t text;
        int32_t x;
        uint32_t align;
    } kHeader[] = {{464, 7, QKFONT_ALIGN_CENTRE}, {465, 24, QKFONT_ALIGN_CENTRE}, {466, 36, 0},
                   {467, 133, 0},                 {469, 284, QKFONT_ALIGN_CENTRE}, {470, 326, QKFONT_ALIGN_CENTRE},
                   {471, 391, QKFONT_ALIGN_CENTRE}, {472, 439, QKFONT_ALIGN_CENTRE}};
    for (const auto &h : kHeader) Text(LanguageText(h.text), x0 + h.x, y0 + 22, WIDGET_HEADER, h.align);
    RunningOrderSettleWinner();
    int32_t rows = 0;
    // rows counts the lines drawn and pos the places looked at, so a position without a car leaves
    // no blank line in the table.
    for (int32_t pos = gResultsFirstRow; rows < gResultsRowsShown && pos < int32_t(gResultsCount); pos++) {
        QKObjectHandle car = RunningOrderGetCar(pos);
        if (car == QK_NO_OBJECT) continue;
        const int32_t y = y0 + 37 + int32_t(ROW) * rows;
        const uint32_t flags = CarGetFlags(car);
        uint32_t colour = WIDGET_WHITE;
        const bool human = (flags & 0x2) != 0;
        // Human drivers get dark text for the light bar added below. The racing colour marks other
        // cars still running and disappears once the winner is settled.
        if (human) {
            colour = WIDGET_HUMAN;
        } else if (!gResultsWinnerSettled && !RaceOver(car)) {
            colour = WIDGET_RACING;
        }
        const int32_t team = CarGetTeamIndex(car);
        Text(RunningOrderNumberText(pos + 1, b, sizeof b), x0 + 7, y, colour, QKFONT_ALIGN_CENTRE);
        int32_t q = QualifyPositionOfTeam(team);
        // A team without a qualifying position shows its race position instead. Both count from 0,
        // hence the 1 added.
        Text(RunningOrderNumberText((q >= 0 ? q : pos) + 1, b, sizeof b), x0 + 24, y, colour, QKFONT_ALIGN_CENTRE);
        // A local copy, because FitName cuts the text in place.
        char name[64];
        std::snprintf(name, sizeof name, "%s", DriverName(CarGetDriverIdByHandle(car)));
        FitName(name);
        Text(name, x0 + 34, y, colour, 0, &gResultsNameClip);
        HudDrawCarNumber(uint32_t(team), x0 + 113, y + 1, list, &gResultsClip);
        // The sign is tested before the cast, which would turn -1 into a huge index.
        const SeasonTeamRecord *t = team >= 0 ? SeasonTeam(uint32_t(team)) : nullptr;
        Text(t ? SeasonText(t->name) : "", x0 + 131, y, colour, 0, &gResultsTeamClip);
        QKGameObject *times = CarGetLapTimes(car);
        int32_t laps = times ? LapTimesGetLap(times) : 0;
        Text(RunningOrderNumberText(laps < 0 ? 0 : laps, b, sizeof b), x0 + 284, y, colour, QKFONT_ALIGN_CENTRE);
        LapTimesFormatTime(times ? LapTimesGetBestLine(times, 0) : RUNNING_ORDER_NO_BEST_LAP, b, sizeof b);
        Text(b, x0 + 326, y, colour, QKFONT_ALIGN_CENTRE);
        // End reasons index consecutive texts, so reason 2 shows text 448.
        Text(LanguageText(446 + uint32_t(CarGetEndReason(car))), x0 + 391, y, colour, QKFONT_ALIGN_CENTRE);
        Text(RunningOrderNumberText(RunningOrderResultPoints(pos, car), b, sizeof b), x0 + 439, y, colour, QKFONT_ALIGN_CENTRE);
        // A list draws its last item first: the bar goes in after the row's
        // texts to lie under them.
        if (human) Box(fx0, float(y + 1), float(WIDTH), float(ROW), WIDGET_HUMAN_BAR);
        rows++;
    }
    // Known only after the rows are drawn, so the footer, lines and background follow them. With
    // the panel at 60 and 10 rows it is 60 + 38 + 130, or 228.
    const float yEnd = float(y0 + 38 + int32_t(ROW) * rows);
    const int32_t yText = int32_t(yEnd);
    if (gResultsCatchupShown) {
        Text(LanguageText(436), x0 + 5, yText, WIDGET_WHITE, 0);
        std::snprintf(b, sizeof b, "%s %.1f%%", LanguageText(661), double(CatchupGetFieldRatio()));
        Text(b, x0 + 443, yText, WIDGET_WHITE, QKFONT_ALIGN_RIGHT);
    } else {
        Text(LanguageText(436), x0 + 224, yText, WIDGET_WHITE, QKFONT_ALIGN_CENTRE);
    }
    for (float x : {15.0f, 32.0f, 129.0f, 267.0f, 300.0f, 350.0f, 430.0f}) Line(fx0 + x, fy0 + 24, fx0 + x, yEnd);
    Line(fx0, yEnd, fx0 + float(WIDTH), yEnd);
    Line(fx0, fy0 + 37, fx0 + float(WIDTH), fy0 + 37);
    // Added last so that it lies under everything else in the list. The extra 16 covers the footer
    // line; with 10 rows the height is 168 - 24 + 16, or 160.
    Box(fx0, fy0 + 24, float(WIDTH), yEnd - fy0 - 24 + 16, WIDGET_BOX);
    sList = nullptr;
}
