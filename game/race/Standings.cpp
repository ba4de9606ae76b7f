/*
 * Keeps the drivers' season standings in the player profile and draws them as a championship or a
 * results table. StandingsAwardPoints turns one event's outcome into a list of places, credits the
 * entries, writes the event's result record and moves gCurrentEvent on, so it must run once per
 * event. Sorting reorders the entries in place, which is why they are looked up by driver id and
 * not by index. StandingsLayoutTable has to come before drawing, as it sorts the entries and sets
 * the table's top; drawing then leaves the count of hidden rows in gQualifySheet for the input
 * code.
 */
#include "game/race/Standings.h"

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKSysWindow.h"
#include "game/cars/CarOps.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/MenuOptions.h"
#include "game/race/Qualify.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/race/SheetDraw.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Indexed by the zero-based finish, so a win is index 0 with 50 points. Places 29 to 39 earn 1
// point each and place 40 earns none; the laps-led bonus is added separately.
const uint16_t gStandingsPoints[STANDINGS_POINTS_PLACES] = {
    50, 40, 35, 32, 30, 28, 26, 24, 22, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
    9,  8,  7,  6,  5,  4,  3,  2,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0,
};

StandingsBlock *StandingsCurrent() { return &gProfile.championship; }

namespace {

enum : uint32_t { FEATURE_FIELD = 33 };

// The feature event is found by name, so it may stand anywhere in the season. An index outside the
// season's events is no match, even once gCurrentEvent has run past the last event.
bool IsFeatureEvent()
{
    const uint32_t feature = FrontEndFindEntry("Varnholm", 0);
    return feature < gSeason.eventCount && gCurrentEvent == feature;
}

// Searches by id because the entries stand in whatever order the last sort left. Gives null for an
// id of 100 or more, or one that no entry holds.
StandingsEntry *EntryOf(uint32_t driver)
{
    if (driver >= STANDINGS_DRIVERS) return nullptr;
    for (StandingsEntry &e : StandingsCurrent()->entries)
        if (e.driver == driver) return &e;
    return nullptr;
}

// The team of the laps-led bonus of an event the player did not race: the
// first entry, or the second when the first is the player's.
int32_t LapsLeader(int32_t first, int32_t second)
{
    // A player team of 0 counts as no player here, so a first entry of team 0 is still returned.
    return first == int32_t(gLocalPlayerTeam[0]) && gLocalPlayerTeam[0] != 0 ? second : first;
}

// Places here are zero-based, so 0 is the pole or the win; the stored best places are one higher.
struct Place {
    int32_t driver;
    int32_t start;
    int32_t finish;
};

}  // namespace

// Best places start at 99 and not at 0, because a lower place is better and a 0 could never be
// beaten. The result records are not touched.
void StandingsReset()
{
    StandingsBlock *b = StandingsCurrent();
    std::memset(b->entries, 0, sizeof b->entries);
    for (uint32_t i = 0; i < STANDINGS_DRIVERS; i++) {
        b->entries[i].driver = uint8_t(i);
        b->entries[i].bestStart = b->entries[i].bestFinish = STANDINGS_NO_PLACE;
    }
}

// Points, wins and poles rank high to low, best finish and best start low to high, so a driver
// still at 99 falls behind. Two drivers level on points, wins, poles and a best finish of 2 are
// split by best start: 3 goes ahead of 5.
void StandingsSort()
{
    StandingsEntry *e = StandingsCurrent()->entries;
    // Full ties go by id, so that the order never depends on the last sort.
    std::sort(e, e + STANDINGS_DRIVERS, [](const StandingsEntry &a, const StandingsEntry &b) {
        if (a.points != b.points) return a.points > b.points;
        if (a.wins != b.wins) return a.wins > b.wins;
        if (a.poles != b.poles) return a.poles > b.poles;
        if (a.bestFinish != b.bestFinish) return a.bestFinish < b.bestFinish;
        if (a.bestStart != b.bestStart) return a.bestStart < b.bestStart;
        return a.driver < b.driver;
    });
}

void StandingsSortById()
{
    StandingsEntry *e = StandingsCurrent()->entries;
    std::sort(e, e + STANDINGS_DRIVERS,
              [](const StandingsEntry &a, const StandingsEntry &b) { return a.driver < b.driver; });
}

uint32_t StandingsFirstDriver() { return StandingsCurrent()->entries[0].driver; }
uint32_t StandingsFirstWins() { return StandingsCurrent()->entries[0].wins; }

// The first half lists the places from the source the kind names: the event's team list, the
// qualifying table sorted by position, or the running order. The second half credits that list to
// the entries. Any other kind leaves the list empty, yet the result record is still written and
// the season still moves on.
void StandingsAwardPoints(uint32_t kind)
{
    const bool feature = IsFeatureEvent();
    const SeasonEventRecord *event = SeasonEvent(gCurrentEvent);
    const int32_t fieldSize = event ? std::max<int16_t>(event->fieldSize, 0) : 0;
    Place places[QUALIFY_RECORDS];
    int32_t n = 0;
    uint32_t finishers = 0, field = 0;

    if (kind == 0) {
        gLapsLedLeader = LapsLeader(SeasonEventTeam(event, 0), SeasonEventTeam(event, 1));
        // The feature's 33 is capped by the size in the event record: a size of 43 gives 33, a
        // size of 20 stays 20.
        field = uint32_t(std::min(feature ? int32_t(FEATURE_FIELD) : fieldSize, fieldSize));
        int32_t shift = 0;
        for (int32_t k = 0; k < int32_t(field) && n < int32_t(QUALIFY_RECORDS); k++) {
            const int32_t team = SeasonEventTeam(event, uint32_t(k));
            if (gLocalPlayerTeam[0] != 0 && team == int32_t(gLocalPlayerTeam[0])) {
                // Teams listed behind the player move up one: with the player at k = 4, the team
                // at k = 5 gets place 4.
                shift = 1;
                continue;
            }
            // Start and finish are the same place, so the first driver listed takes the pole, the
            // win and, as laps leader, 50 + 2 = 52 points.
            places[n++] = {team, k - shift, k - shift};
        }
        QualifyInitTable();
    } else if (kind == 1 || kind == 2) {
        // Sorting a copy leaves gQualifyTable in its own order, and the stable sort keeps records
        // with equal positions as they stood.
        QualifyRecord sorted[QUALIFY_RECORDS];
        std::memcpy(sorted, gQualifyTable, sizeof sorted);
        std::stable_sort(sorted, sorted + QUALIFY_RECORDS,
                         [](const QualifyRecord &a, const QualifyRecord &b) { return a.position < b.position; });
        gLapsLedLeader = sorted[0].team == QUALIFY_PLAYER_TEAM ? sorted[1].team : sorted[0].team;
        // An ordinary event takes one fewer than its field size. The clamp turns the -1 of a
        // missing event into 0 and keeps k inside the sorted array.
        field = uint32_t(std::clamp(feature ? int32_t(FEATURE_FIELD) : fieldSize - 1, 0, int32_t(QUALIFY_RECORDS)));
        int32_t shift = 0;
        for (int32_t k = 0; k < int32_t(field); k++) {
            const int32_t team = sorted[k].team;
            if (team < 0) break;
            // In the feature event the player keeps a place in the list; elsewhere the player is
            // left out and those behind move up.
            if (!feature && team == QUALIFY_PLAYER_TEAM) {
                shift = 1;
                continue;
            }
            places[n++] = {team, k - shift, k - shift};
        }
    } else if (kind == 3) {
        const int32_t ranked = std::min<int32_t>(int32_t(RunningOrderCount()), 40);
        for (int32_t k = 0; k < ranked; k++) {
            const QKObjectHandle car = RunningOrderGetCar(k);
            const int32_t team = CarGetTeamIndex(car);
            const int32_t grid = QualifyPositionOfTeam(team);
            // A team with no qualifying position is given the player's grid slot; the finish is
            // the place in the running order.
            places[n++] = {team, grid < 0 ? gPlayerGridSlot : grid, k};
            // The end reason affects only the stored count of finishers; each ranked car gets its
            // place and points whatever the reason.
            if (CarGetEndReason(car) == 1) finishers++;
        }
    }

    int32_t pole = -1, winner = -1;
    for (int32_t k = 0; k < n; k++) {
        const Place &p = places[k];
        // A place without an entry is passed over but not closed up, so those behind it keep their
        // own places and points.
        StandingsEntry *e = p.driver >= 0 ? EntryOf(uint32_t(p.driver)) : nullptr;
        if (!e) continue;
        e->starts++;
        if (p.start == 0) {
            e->poles++;
            pole = p.driver;
        }
        // Start 4 is stored as place 5, which replaces a 99 or a 7 but not a 3.
        if (p.start >= 0 && p.start + 1 < e->bestStart) e->bestStart = uint8_t(p.start + 1);
        // For kind 2 the player's start, pole and best start count, but no win, finish or points
        // follow.
        if (kind == 2 && p.driver == QUALIFY_PLAYER_TEAM) continue;
        if (p.finish == 0) {
            e->wins++;
            winner = p.driver;
        }
        if (p.finish >= 0 && p.finish + 1 < e->bestFinish) e->bestFinish = uint8_t(p.finish + 1);
        uint32_t points = p.finish >= 0 && p.finish < int32_t(STANDINGS_POINTS_PLACES) ? gStandingsPoints[p.finish] : 0;
        if (p.driver == gLapsLedLeader) points += 2;
        // The sum is held at 65535, the most the 16-bit field can keep, so a large total cannot
        // wrap round to a small one.
        e->points = uint16_t(std::min<uint32_t>(e->points + points, 0xffff));
    }

    // An event past the 32 records still awards its points; it just leaves no result.
    if (gCurrentEvent < STANDINGS_RESULTS) {
        const uint32_t *stats = RaceRulesGetStats();
        RaceResult &r = StandingsCurrent()->results[gCurrentEvent];
        r = {};
        r.statistic = stats ? stats[RACE_STAT_FIRST_STOP_TIME] : 0;
        // With no pole sitter or winner, id 0 is stored: a -1 would become 255 in the byte, and
        // StandingsCheckBlock refuses ids of 100 and above.
        r.pole = uint8_t(pole < 0 ? 0 : pole);
        r.winner = uint8_t(winner < 0 ? 0 : winner);
        r.count = uint8_t(kind == 3 ? finishers : field);
        r.statistic4 = uint8_t(stats ? stats[1] : 0);
        r.statistic8 = uint8_t(stats ? stats[2] : 0);
    }
    // This comes last because the event record, the feature test and the result slot above all go
    // by the current event.
    gCurrentEvent++;
}

// Tests the driver ids alone and stops at the first one out of range; why is written only on
// failure. The bytes must hold a whole StandingsBlock and are copied first, so they need no
// particular alignment.
bool StandingsCheckBlock(const uint8_t *bytes, char *why, size_t whySize)
{
    StandingsBlock b;
    std::memcpy(&b, bytes, sizeof b);
    for (uint32_t i = 0; i < STANDINGS_DRIVERS; i++) {
        const StandingsEntry &e = b.entries[i];
        const char *field = nullptr;
        if (e.driver >= STANDINGS_DRIVERS) field = "driver id";
        if (field) {
            std::snprintf(why, whySize, "standings entry %u %s is out of range", i, field);
            return false;
        }
    }
    for (uint32_t i = 0; i < STANDINGS_RESULTS; i++) {
        const RaceResult &r = b.results[i];
        const char *field = r.pole >= STANDINGS_DRIVERS ? "pole sitter" : r.winner >= STANDINGS_DRIVERS ? "winner" : nullptr;
        if (field) {
            std::snprintf(why, whySize, "race result %u %s is out of range", i, field);
            return false;
        }
    }
    return true;
}

// ---- the championship and results tables

uint32_t gScoreBoardShown = 0;

namespace {

enum : uint32_t {
    TABLE_WIDTH = 448,
    ROW = 13,
    TABLE_WHITE = 0xffffffff,
    TABLE_BLACK = 0xff000000,
    TABLE_HEADING = 0xff1496c8,
    TABLE_BACKDROP = 0xdc000000,
    TABLE_PLAYER_BAR = 0xdcffffff,
};

int32_t sTableTop = 0;

const char *NameOfDriver(uint32_t id)
{
    const SeasonDriverRecord *d = SeasonTeamDriver(SeasonTeam(id));
    return d ? SeasonText(d->texts[0]) : "";
}

// Each pair is a language text number and an x from the sheet's left edge.
void Heading(SheetPen &pen, const int32_t (*h)[2], size_t n, bool centred)
{
    for (size_t i = 0; i < n; i++)
        SheetText(pen, LanguageText(uint32_t(h[i][0])), h[i][1], 15, TABLE_HEADING, centred ? uint32_t(QKFONT_ALIGN_CENTRE) : 0u);
}

void Number(SheetPen &pen, uint32_t v, int32_t x, int32_t y, uint32_t colour)
{
    char b[16];
    std::snprintf(b, sizeof b, "%u", unsigned(v));
    SheetText(pen, b, x, y, colour, QKFONT_ALIGN_CENTRE);
}

// The two level rules enclose the headings, and rows start at 29. firstFrom30 adds a vertical that
// begins under the headings, so it does not cut through one; 0 leaves it out. end is the y just
// below the last row.
void Frame(SheetPen &pen, float end, const float *verticals, size_t n, float firstFrom30)
{
    for (float across : {14.0f, 29.0f}) SheetLine(pen, 0.0f, across, float(TABLE_WIDTH), across, TABLE_WHITE);
    if (firstFrom30 > 0.0f) SheetLine(pen, firstFrom30, 30.0f, firstFrom30, end, TABLE_WHITE);
    for (size_t i = 0; i < n; i++) SheetLine(pen, verticals[i], 15.0f, verticals[i], end, TABLE_WHITE);
}

// Ten rows give a height of 29 + 13 * 10 = 159. Call it before any row's bar is added, since a
// later box lies above an earlier one.
void Backdrop(SheetPen &pen, int32_t rows)
{
    SheetBox(pen, 0.0f, 0.0f, float(TABLE_WIDTH), float(29 + int32_t(ROW) * rows), TABLE_BACKDROP);
}

// The championship rows from the first shown that fit above the bottom.
int32_t ChampionshipRows(SheetPen &pen, int32_t *below)
{
    int32_t rows = 0, skipped = 0;
    *below = 0;
    for (const StandingsEntry &e : StandingsCurrent()->entries) {
        // Drivers without points are dropped before skipped is counted, so firstRow counts visible
        // rows only.
        if (!e.points || skipped++ < gQualifySheet.firstRow) continue;
        // With the top at 100 and the logo box bottom at 400, a row fits while 143 + 13 * rows is
        // below 370, which gives 18 rows. After the first that does not fit, rows stops growing
        // and the rest count as below.
        if (pen.top + 29 + int32_t(ROW) * rows + 14 >= int32_t(gLogoBoxBottom) - 30) (*below)++;
        else rows++;
    }
    return rows;
}

// Draws the entries in the order they stand, so the leader is on top only after StandingsSort.
void DrawChampionship(SheetPen &pen)
{
    char b[96];
    std::snprintf(b, sizeof b, "%s %d %s", LanguageText(437), int32_t(gCurrentEvent),
                  LanguageText(gCurrentEvent == 1 ? 41 : 438));
    SheetText(pen, b, 224, -1, TABLE_WHITE, QKFONT_ALIGN_CENTRE, 1);
    static const int32_t kHeadings[8][2] = {{417, 80},  {418, 239}, {439, 328}, {440, 348},
                                            {441, 368}, {442, 388}, {443, 408}, {444, 433}};
    Heading(pen, kHeadings, 8, true);
    QualifySheetLayout &s = gQualifySheet;
    const StandingsEntry *e = StandingsCurrent()->entries;
    int32_t below = 0;
    const int32_t rows = ChampionshipRows(pen, &below);
    Backdrop(pen, rows);
    int32_t y = 29, skipped = 0, drawn = 0;
    for (uint32_t i = 0; i < STANDINGS_DRIVERS && drawn < rows; i++) {
        // This test must match the one in ChampionshipRows, or the backdrop and the rows drawn
        // would disagree.
        if (!e[i].points || skipped++ < s.firstRow) continue;
        drawn++;
        const bool player = e[i].driver == uint8_t(QUALIFY_PLAYER_TEAM);
        if (player) SheetBox(pen, 0.0f, float(y), float(TABLE_WIDTH), float(ROW), TABLE_PLAYER_BAR);
        const uint32_t c = player ? TABLE_BLACK : TABLE_WHITE;
        const SeasonTeamRecord *t = SeasonTeam(e[i].driver);
        SheetText(pen, NameOfDriver(e[i].driver), 2, y, c, 0, 0, 143);
        HudDrawCarNumber(e[i].driver, pen.left + 144, pen.top + y + 1, pen.list, &pen.clip);
        SheetText(pen, t ? SeasonText(t->text3) : "", 162, y, c, 0, 0, 317);
        const uint32_t values[6] = {e[i].starts, e[i].poles, e[i].wins, e[i].bestStart, e[i].bestFinish, e[i].points};
        const int32_t columns[6] = {328, 348, 368, 388, 408, 433};
        for (int k = 0; k < 6; k++) Number(pen, values[k], columns[k], y, c);
        y += int32_t(ROW);
    }
    // Counted afresh at each draw, and read by StandingsWidgetInput to decide whether the table
    // may scroll down.
    s.rowsBelow = below;
    static const float kVerticals[7] = {160.0f, 318.0f, 338.0f, 358.0f, 378.0f, 398.0f, 418.0f};
    Frame(pen, float(y), kVerticals, 7, 143.0f);
}

// This table does not scroll: with both counts at 0, StandingsWidgetInput has nothing to move.
void DrawResults(SheetPen &pen)
{
    gQualifySheet.firstRow = 0;
    gQualifySheet.rowsBelow = 0;
    Backdrop(pen, int32_t(std::min<uint32_t>(gSeason.eventCount, STANDINGS_RESULTS)));
    SheetText(pen, LanguageText(454), 224, -1, TABLE_WHITE, QKFONT_ALIGN_CENTRE, 1);
    static const int32_t kHeadings[5][2] = {{455, 76}, {456, 214}, {458, 288}, {459, 362}, {461, 436}};
    Heading(pen, kHeadings, 5, true);
    const uint32_t feature = FrontEndFindEntry("Varnholm", 0);
    int32_t y = 29;
    for (uint32_t k = 0; k < gSeason.eventCount && k < STANDINGS_RESULTS; k++, y += int32_t(ROW)) {
        const SeasonEventRecord *event = SeasonEvent(k);
        const RaceResult &r = StandingsCurrent()->results[k];
        SheetText(pen, event ? SeasonText(event->name) : "", 2, y, TABLE_WHITE, 0);
        SheetText(pen, NameOfDriver(r.pole), 154, y, TABLE_WHITE, 0);
        Number(pen, k == feature ? 33u : uint32_t(event ? std::max<int16_t>(event->fieldSize, 0) : 0), 288, y,
               TABLE_WHITE);
        SheetText(pen, NameOfDriver(r.winner), 302, y, TABLE_WHITE, 0);
        Number(pen, r.count, 436, y, TABLE_WHITE);
    }
    static const float kVerticals[4] = {152.0f, 276.0f, 300.0f, 424.0f};
    Frame(pen, float(y), kVerticals, 4, 0.0f);
}

// An opening widget turns active without reading input, and any state other than these two ends as
// finished.
uint32_t TableHandler(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    if (widget->state == QKWIDGET_OPENING) return QKWIDGET_ACTIVE;
    if (widget->state != QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    if (InputUpPressed()) StandingsWidgetInput(0);
    if (InputDownPressed()) StandingsWidgetInput(1);
    return QKWIDGET_ACTIVE;
}

void TableDraw(Widget *, uint32_t, float, RenderList *list)
{
    if (gFrontEndRequest != 9) return;
    StandingsDrawTable(list);
}

}  // namespace

Widget *StandingsCreateWidget(Widget *page)
{
    Widget *w = QKWidgetsAlloc();
    if (!w) return nullptr;
    w->flags = (w->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_TOP_LEFT;
    w->handler = TableHandler;
    w->draw = TableDraw;
    QKWidgetsLink(w, page);
    // Needed before the first draw, which relies on the sorted entries and on sTableTop. It is not
    // reached when no widget could be allocated.
    StandingsLayoutTable();
    return w;
}

void StandingsLayoutTable()
{
    int32_t n = 0;
    for (const StandingsEntry &e : StandingsCurrent()->entries) n += e.points ? 1 : 0;
    const int32_t A = int32_t(gLogoBoxTop), Z = int32_t(gLogoBoxBottom);
    // With the logo box from 100 to 400 the height is 370 - 140 = 230, room for 17 rows. Five
    // drivers with points then move the top from 110 down by (230 - 65) / 2 = 82 to 192; with 17
    // or more it stays at 110.
    const int32_t height = (Z - 30) - (A + 40);
    sTableTop = A + 10;
    if (n < height / int32_t(ROW)) sTableTop += (height - int32_t(ROW) * n) / 2;
    gQualifySheet.firstRow = 0;
    gQualifySheet.rowsBelow = 0;
    gQualifySheet.scrolledByHand = 0;
    StandingsSort();
}

void StandingsDrawTable(RenderList *list)
{
    // On a screen 640 wide the left edge is (640 - 448) / 2 = 96. The clip is as wide as the table
    // but as high as the screen.
    SheetPen pen{list, {}, (int32_t(gQKScreenWidth) - int32_t(TABLE_WIDTH)) / 2, sTableTop, {}, 0};
    pen.clip = {pen.left, 0, pen.left + int32_t(TABLE_WIDTH), int32_t(gQKScreenHeight)};
    pen.boxCount = 0;
    if (gScoreBoardShown) DrawChampionship(pen);
    else DrawResults(pen);
    // Has to follow all the drawing, as the boxes collected in the pen reach the list only here.
    SheetFinish(pen);
}

void StandingsWidgetInput(uint32_t navigation)
{
    // Scrolling down also lowers rowsBelow, so several presses between two draws cannot pass the
    // end: with 1 row below, a second press does nothing.
    QualifySheetLayout &s = gQualifySheet;
    if (navigation == 0 && s.firstRow > 0) s.firstRow--;
    else if (navigation == 1 && s.rowsBelow > 0) s.firstRow++, s.rowsBelow--;
}
