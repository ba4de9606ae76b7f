// The timing sheet of qualifying: its widget, its layout per day and its
// drawing. Day 0 is an ordinary event's sheet, days 1 and 2 the feature
// event's running order and second-day log, day 3 the field of 33 with the
// car on track and the bubble car.
#include "game/race/Qualify.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKWidgets.h"
#include "engine/QKSysWindow.h"
#include "engine/QKTimer.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/RaceStubs.h"
#include "game/race/SheetDraw.h"
#include "game/shell/Language.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/shell/ShellStubs.h"

#include <algorithm>
#include <cstdio>

// Starts zeroed, so valid is 0 and the first QualifySheetDraw works the layout out.
// QualifyLayoutSheet fills it; Follow and QualifySheetScroll then move only firstRow within it.
QualifySheetLayout gQualifySheet = {};

namespace {

// The colours are packed as alpha, red, green, blue from the top byte down, so BACKDROP is black
// at alpha 220 of 255. The uint32_t base lets values such as 0xffffffff be held without turning
// negative.
enum : uint32_t {
    WIDTH = 448,
    WHITE = 0xffffffff,
    BLACK = 0xff000000,
    HEADING = 0xff1496c8,
    GREY_LINE = 0xffa6aba4,
    BACKDROP = 0xdc000000,
    GREEN = 0xff0af00a,
    DARK_GREEN = 0xff0a780a,
    GREY = 0xff808080,
    RED = 0xffdc2306,
    BAR_OPAQUE = 0xffffffff,
    BAR_TRANSLUCENT = 0xdcffffff,
};


// gQualifyLast is an index, so the count is one more: 32 means 33 entries and -1 means none. The
// clamp keeps loops that run up to this count inside gQualifyTable.
int32_t Entries() { return std::clamp(gQualifyLast + 1, 0, int32_t(QUALIFY_RECORDS)); }

// The sign is tested before the cast, because -1 as uint32_t would become 4294967295. A negative
// team or a missing driver gives an empty string, so callers can print the result directly.
const char *DriverName(int16_t team)
{
    const SeasonDriverRecord *d = team >= 0 ? SeasonTeamDriver(SeasonTeam(uint32_t(team))) : nullptr;
    return d ? SeasonText(d->texts[0]) : "";
}

// Only 2 selects text2; whatever else is passed gives text3. A team without a record gives an
// empty string.
const char *TeamText(int16_t team, uint32_t which)
{
    const SeasonTeamRecord *t = team >= 0 ? SeasonTeam(uint32_t(team)) : nullptr;
    if (!t) return "";
    return SeasonText(which == 2 ? t->text2 : t->text3);
}

// Pads to seven characters, so 98.5 becomes " 98.500" and 225.25 becomes "225.250".
void Speed(char *b, size_t n, float v) { std::snprintf(b, n, "%7.3f", double(v)); }

// The view follows a cursor until it is scrolled by hand.
void Follow(int32_t cursor)
{
    QualifySheetLayout &s = gQualifySheet;
    // A cursor still inside the window changes nothing, and the window never moves back up here.
    // With rowsShown 10 and firstRow 0, cursors 0 to 9 return at once.
    if (s.scrolledByHand || cursor < s.firstRow + s.rowsShown) return;
    // Cursor 11 with 10 rows gives firstRow 1, so rows 1 to 10 show and the last visible row is
    // the one before the cursor.
    s.firstRow = cursor - s.rowsShown;
    // When the cursor stands on the player's own entry the window moves one row further, which
    // brings that entry in as the last row. The bound on cursor has to come first, because the
    // cursor may be one past the end of the table.
    if (cursor < int32_t(QUALIFY_RECORDS) && gQualifyTable[cursor].team == QUALIFY_PLAYER_TEAM &&
        cursor == s.firstRow + s.rowsShown)
        s.firstRow++;
    s.firstRow = std::max(s.firstRow, 0);
}

// The length of the list behind the window, which RowsDrawn, scrolling and rowsBelow all use. Day
// 3 counts all places of the field, also those nobody holds yet.
int32_t RowsInList()
{
    if (gFeatureEvent == 3) return int32_t(QUALIFY_FIELD);
    if (gFeatureEvent == 2) return int32_t(gQualifyLogCount);
    return Entries();
}

// The rows that really get drawn, used to size the backdrop. With 25 rows in the list, firstRow 20
// and room for 10 it gives 5; a firstRow past the end gives 0 rather than a negative height.
int32_t RowsDrawn()
{
    return std::clamp(RowsInList() - gQualifySheet.firstRow, 0, gQualifySheet.rowsShown);
}

// The bar is white in both forms, so the callers switch the player's row to black text along with
// it.
void DrawPlayerBar(SheetPen &pen, int32_t y, int32_t height, bool opaque)
{
    SheetBox(pen, 0.0f, float(y), float(WIDTH), float(height), opaque ? BAR_OPAQUE : BAR_TRANSLUCENT);
}

void DrawDay0(SheetPen &pen)
{
    const QualifySheetLayout &s = gQualifySheet;
    const SeasonEventRecord *event = SeasonEvent(gCurrentEvent);
    // In a season the event's own name is used; otherwise, or if there is no event record, the
    // track's name, and an empty string if there is no track either.
    const char *name = gSeasonMode && event ? SeasonText(event->name)
                       : gCurrentTrackRecord ? SeasonText(gCurrentTrackRecord->texts[0])
                                             : "";
    // Must come before the backdrop, because RowsDrawn depends on the firstRow that Follow may
    // change.
    Follow(gQualifyNext);
    // 31 pixels of headings, 14 for each drawn row and 3 below them: ten rows give 174, which is
    // also where the vertical lines end.
    SheetBox(pen, 0.0f, 0.0f, float(WIDTH), float(31 + 14 * RowsDrawn() + 3), BACKDROP);
    SheetText(pen, LanguageText(416), 219, -2, WHITE, QKFONT_ALIGN_RIGHT, 1);
    SheetText(pen, name, 229, -2, WHITE, 0, 1);
    // Each pair is a language text number and the x its heading is centred on.
    const int32_t headings[5][2] = {{417, 68}, {418, 232}, {419, 353}, {420, 403}, {464, 439}};
    for (const auto &h : headings) SheetText(pen, LanguageText(uint32_t(h[0])), h[1], 16, HEADING, QKFONT_ALIGN_CENTRE);
    int32_t y = 31;
    char b[32];
    for (int32_t r = 0; r < s.rowsShown; r++, y += 14) {
        const int32_t i = s.firstRow + r;
        if (i >= Entries()) break;
        const QualifyRecord &q = gQualifyTable[i];
        const bool player = q.team == QUALIFY_PLAYER_TEAM;
        if (player) DrawPlayerBar(pen, y, 14, true);
        const uint32_t text = player ? BLACK : WHITE;
        SheetText(pen, DriverName(q.team), 2, y, text, 0, 0, 136);
        SheetText(pen, TeamText(q.team, 3), 139, y, text, 0, 0, 327);
        // Entries from gQualifyNext on have not run, so they show names only. The loop header
        // still moves y on after the continue.
        if (i >= gQualifyNext) continue;
        // The higher of the two speeds is drawn in green and the other in grey or black. Equal
        // speeds count the first as higher, so exactly one of them is green.
        const bool aHigher = q.speedA >= q.speedB;
        const uint32_t high = player ? DARK_GREEN : GREEN, low = player ? BLACK : GREY;
        Speed(b, sizeof b, q.speedA);
        SheetText(pen, b, 331, y, aHigher ? high : low, 0);
        Speed(b, sizeof b, q.speedB);
        SheetText(pen, b, 382, y, aHigher ? low : high, 0);
        // Positions count from 0 and are shown from 1. An entry that has no place leaves the
        // column blank.
        if (q.position != QUALIFY_NOT_PLACED) {
            std::snprintf(b, sizeof b, "%d", q.position + 1);
            SheetText(pen, b, 439, y, text, QKFONT_ALIGN_CENTRE);
        }
    }
    const float bottom = float(y + 3);
    for (float x : {136.0f, 327.0f, 378.0f, 429.0f}) SheetLine(pen, x, 16.0f, x, bottom, GREY_LINE);
    for (float across : {16.0f, 30.0f}) SheetLine(pen, 0.0f, across, float(WIDTH), across, GREY_LINE);
}

// Draws both days with one set of columns. The log flag decides where rows come from: the table
// with gQualifyNext as cursor, or the second-day log with its count as cursor, which keeps the
// newest log rows in view.
void DrawDay1And2(SheetPen &pen)
{
    const QualifySheetLayout &s = gQualifySheet;
    const bool log = gFeatureEvent == 2;
    Follow(log ? int32_t(gQualifyLogCount) : gQualifyNext);
    // 53 pixels of headings, 17 for each drawn row and 17 for the foot, so ten rows make 240.
    SheetBox(pen, 0.0f, 0.0f, float(WIDTH), float(53 + 17 * RowsDrawn() + 17), BACKDROP);
    SheetText(pen, LanguageText(log ? 423 : 422), 224, log ? -2 : -1, WHITE, QKFONT_ALIGN_CENTRE, 1);
    SheetLine(pen, 0.0f, 17.0f, float(WIDTH), 17.0f, GREY_LINE);
    char b[48];
    SheetText(pen, LanguageText(428), 408, 19, WHITE, QKFONT_ALIGN_RIGHT);
    // Minutes are not split into hours: a clock of 3725 shows as 62:05.
    std::snprintf(b, sizeof b, "%d:%02d", gQualifyClock / 60, gQualifyClock % 60);
    SheetText(pen, b, 413, 19, WHITE, 0);
    SheetLine(pen, 0.0f, 35.0f, float(WIDTH), 35.0f, GREY_LINE);
    const int32_t headings[5][2] = {{417, 68}, {418, 232}, {300, 358}, {421, 404}, {464, 434}};
    for (const auto &h : headings) SheetText(pen, LanguageText(uint32_t(h[0])), h[1], 36, HEADING, QKFONT_ALIGN_CENTRE);
    SheetLine(pen, 0.0f, 52.0f, float(WIDTH), 52.0f, GREY_LINE);

    int32_t y = 53;
    for (int32_t r = 0; r < s.rowsShown; r++, y += 17) {
        const int32_t i = s.firstRow + r;
        if (i >= RowsInList()) break;
        const QualifyRecord &q = log ? gQualifyLog[i].record : gQualifyTable[i];
        // A log entry keeps its own state and attempts beside the record, and those are shown
        // instead of the record's fields.
        const uint16_t state = log ? gQualifyLog[i].state : q.state;
        const uint16_t attempts = log ? gQualifyLog[i].attempts : q.attempts;
        const bool player = q.team == QUALIFY_PLAYER_TEAM;
        if (player) DrawPlayerBar(pen, y, 17, false);
        const uint32_t text = player ? BLACK : WHITE;
        SheetText(pen, DriverName(q.team), 2, y, text, 0, 0, 119);
        // The car number takes screen coordinates, so pen.left and pen.top are added by hand,
        // while SheetText is given positions relative to the sheet.
        HudDrawCarNumber(uint32_t(q.team), pen.left + 120, pen.top + y - 1, pen.list, &pen.clip);
        SheetText(pen, TeamText(q.team, 3), 138, y, text, 0, 0, 326);
        if (state == QUALIFY_RUN_COMPLETED) {
            // Positions count from 0, so in a field of 33 position 32 is the last one in and 33
            // the first one out. A run outside the field shows its speed and place in red.
            const bool out = q.position != QUALIFY_NOT_PLACED && q.position >= QUALIFY_FIELD;
            Speed(b, sizeof b, q.speedA);
            SheetText(pen, b, 330, y, out ? RED : text, 0);
            if (q.position != QUALIFY_NOT_PLACED) {
                std::snprintf(b, sizeof b, "%d", q.position + 1);
                SheetText(pen, b, 434, y, out ? RED : text, QKFONT_ALIGN_CENTRE);
            }
        } else if (log || i < gQualifyNext) {
            SheetText(pen, LanguageText(430u + state), 330, y, RED, 0);
        }
        // No attempts show as a dash, not as 0.
        if (attempts) std::snprintf(b, sizeof b, "%u", unsigned(attempts));
        else std::snprintf(b, sizeof b, "-");
        SheetText(pen, b, 404, y, text, QKFONT_ALIGN_CENTRE);
    }
    // The bound includes y, so ten rows get eleven lines and the last one separates the list from
    // the foot.
    for (int32_t across = 53; across <= y; across += 17)
        SheetLine(pen, 0.0f, float(across), float(WIDTH), float(across), GREY_LINE);
    for (float x : {119.0f, 136.0f, 327.0f, 388.0f, 419.0f}) SheetLine(pen, x, 36.0f, x, float(y), GREY_LINE);
    // The foot: text 427 must hold one integer conversion, or it shows as it is.
    if (!LanguageFormat(b, sizeof b, 427, Entries())) std::snprintf(b, sizeof b, "%s", LanguageText(427));
    SheetText(pen, b, 410, y, WHITE, QKFONT_ALIGN_RIGHT);
    char placed[16];
    std::snprintf(placed, sizeof placed, "%d", gQualifyPlaced);
    SheetText(pen, placed, 434, y, WHITE, QKFONT_ALIGN_CENTRE);
}

// Does not call Follow: QualifyLayoutSheet opens the list at its lowest places and only scrolling
// by hand moves it. The list takes the left half of the sheet, the car on track and the bubble car
// the right half.
void DrawDay3(SheetPen &pen)
{
    const QualifySheetLayout &s = gQualifySheet;
    char b[64];
    SheetBox(pen, 0.0f, 0.0f, float(WIDTH), 16.0f, BLACK);
    SheetText(pen, LanguageText(424), 112, -2, WHITE, QKFONT_ALIGN_CENTRE, 1);
    // The clamp keeps the index in the table even when gQualifyPlayer holds no valid entry.
    const QualifyRecord &me = gQualifyTable[std::clamp(gQualifyPlayer, 0, int32_t(QUALIFY_RECORDS) - 1)];
    if (me.state != QUALIFY_RUN_COMPLETED) {
        // Shows the attempts left out of three. The count is capped before the subtraction, so 1
        // attempt shows 2 and anything above 3 shows 0, never a negative number.
        std::snprintf(b, sizeof b, "%d  -  %s", 3 - int32_t(std::min<uint16_t>(me.attempts, 3)), LanguageText(429));
        SheetText(pen, b, 336, -2, WHITE, QKFONT_ALIGN_CENTRE, 1);
    }
    const int32_t headings[3][2] = {{464, 14}, {417, 97}, {300, 194}};
    for (const auto &h : headings) SheetText(pen, LanguageText(uint32_t(h[0])), h[1], 18, HEADING, QKFONT_ALIGN_CENTRE);
    int32_t y = 35;
    for (int32_t r = 0; r < s.rowsShown; r++, y += 17) {
        const int32_t place = s.firstRow + r;
        if (place >= int32_t(QUALIFY_FIELD)) break;
        SheetLine(pen, 0.0f, float(y), 222.0f, float(y), place == gQualifyPlaced ? WHITE : GREY_LINE);
        // Two more white lines make a divider three pixels thick above the first place not yet
        // filled. With the whole field placed no row matches, and no divider appears.
        if (place == gQualifyPlaced) {
            SheetLine(pen, 0.0f, float(y - 1), 222.0f, float(y - 1), WHITE);
            SheetLine(pen, 0.0f, float(y + 1), 222.0f, float(y + 1), WHITE);
        }
        std::snprintf(b, sizeof b, "%d", place + 1);
        // Rows go by place while the table does not, so each row searches the whole table for the
        // holder. If no entry has the place, q stays null and only the place number is drawn.
        const QualifyRecord *q = nullptr;
        for (const QualifyRecord &e : gQualifyTable)
            if (e.position == place) q = &e;
        const bool player = q && q->team == QUALIFY_PLAYER_TEAM;
        if (player) SheetBox(pen, 0.0f, float(y), 222.0f, 17.0f, BAR_TRANSLUCENT);
        const uint32_t text = player ? BLACK : WHITE;
        SheetText(pen, b, 14, y, text, QKFONT_ALIGN_CENTRE);
        if (!q) continue;
        SheetText(pen, DriverName(q->team), 31, y, place == gQualifyBubble ? RED : text, 0, 0, 149);
        HudDrawCarNumber(uint32_t(q->team), pen.left + 149, pen.top + y, pen.list, &pen.clip);
        Speed(b, sizeof b, q->speedA);
        SheetText(pen, b, 168, y, text, 0);
    }
    for (float x : {28.0f, 165.0f}) SheetLine(pen, x, 18.0f, x, float(y), GREY_LINE);
    SheetLine(pen, 148.0f, 35.0f, 148.0f, float(y), GREY_LINE);

    // The car on track, while the clock runs.
    if (gQualifyClock > 0) {
        // The box hangs from the end of the list: 20 rows put y at 375, the box at 335, and its 33
        // pixels end at 368, 7 above the last row's end.
        const int32_t top = y - 40;
        SheetBox(pen, 237.0f, float(top), 197.0f, 33.0f, BLACK);
        SheetText(pen, LanguageText(434), 335, top, WHITE, QKFONT_ALIGN_CENTRE);
        // SheetLine takes end points where SheetBox takes a size, so 434 here is the box's left
        // 237 plus its width 197.
        SheetLine(pen, 237.0f, float(top + 16), 434.0f, float(top + 16), GREY_LINE);
        // Phase 1 shows the driver and car number; phase 2 adds the result, either the speed or
        // the text of a run that was not completed. The index is checked because the phase alone
        // does not prove that a car is set.
        if (gQualifyBumpPhase >= 1 && gQualifyBumpCar >= 0 && gQualifyBumpCar < int32_t(QUALIFY_RECORDS)) {
            const QualifyRecord &c = gQualifyTable[gQualifyBumpCar];
            SheetText(pen, DriverName(c.team), 239, top + 17, WHITE, 0, 0, 355);
            HudDrawCarNumber(uint32_t(c.team), pen.left + 357, pen.top + top + 17, pen.list, &pen.clip);
            if (gQualifyBumpPhase == 2) {
                if (c.state == QUALIFY_RUN_COMPLETED) Speed(b, sizeof b, c.speedA);
                else std::snprintf(b, sizeof b, "%s", LanguageText(430u + c.state));
                SheetText(pen, b, 375, top + 17, WHITE, 0);
            }
        }
        for (float x : {356.0f, 373.0f}) SheetLine(pen, x, float(top + 17), x, float(top + 33), GREY_LINE);
    }

    // The bubble car, always.
    SheetBox(pen, 230.0f, 35.0f, 210.0f, 170.0f, BLACK);
    SheetText(pen, LanguageText(435), 335, 35, WHITE, QKFONT_ALIGN_CENTRE);
    if (gQualifyBubble >= 0 && gQualifyBubble < int32_t(QUALIFY_RECORDS)) {
        const QualifyRecord &c = gQualifyTable[gQualifyBubble];
        const SeasonTeamRecord *t = c.team >= 0 ? SeasonTeam(uint32_t(c.team)) : nullptr;
        // The picture needs both the season's texture library and its header textures; without
        // either the box keeps only its texts.
        if (t && gSeasonTextures >= 0 && gSeason.headerTextures) {
            const uint32_t texture = gSeason.headerTextures[2];
            // One texture holds the pictures of the teams as frames, so the team's frame has to be
            // selected before the sprite is drawn.
            QKTexFileSetFrame(gSeasonTextures, int32_t(texture), int32_t(t->picture));
            Sprite picture = {};
            picture.flags = QK2D_SPRITE_BLEND;
            picture.library = gSeasonTextures;
            picture.textureId = texture;
            picture.list = pen.list;
            picture.x = float(pen.left + 271), picture.y = float(pen.top + 57);
            picture.colour = WHITE;
            picture.blendMode = 2;
            picture.scaleX = picture.scaleY = 1.0f;
            QK2DDrawSprite(&picture);
        }
        SheetText(pen, DriverName(c.team), 335, 123, WHITE, QKFONT_ALIGN_CENTRE);
        SheetText(pen, TeamText(c.team, 2), 335, 139, WHITE, QKFONT_ALIGN_CENTRE);
        // A team without a car record passes 0 to SeasonText, and an entry without a team leaves
        // all three parts empty, so only the slashes remain.
        std::snprintf(b, sizeof b, "%s/%s/%s", t ? SeasonText(SeasonCar(t->carDataId) ? SeasonCar(t->carDataId)->name : 0) : "",
                      t ? SeasonListAText(t->listA) : "", t ? SeasonListBText(t->listB) : "");
        SheetText(pen, b, 335, 155, WHITE, QKFONT_ALIGN_CENTRE);
        std::snprintf(b, sizeof b, "%7.3f %s", double(c.speedA), LanguageText(404));
        SheetText(pen, b, 335, 177, WHITE, QKFONT_ALIGN_CENTRE);
    }
}

// An opening widget becomes active at once. While active it advances the sheet before it reads the
// up and down keys, and any other state ends it.
uint32_t SheetHandler(Widget *widget, uint32_t, uint32_t, uint32_t)
{
    if (widget->state == QKWIDGET_OPENING) return QKWIDGET_ACTIVE;
    if (widget->state != QKWIDGET_ACTIVE) return QKWIDGET_FINISHED;
    QualifySheetStep(gQKCurrentTime);
    if (InputUpPressed()) QualifySheetScroll(0);
    if (InputDownPressed()) QualifySheetScroll(1);
    return QKWIDGET_ACTIVE;
}

void SheetDraw(Widget *, uint32_t, float, RenderList *list)
{
    if (gFrontEndRequest != 9) return;
    QualifySheetDraw(list);
}

}  // namespace

// Fits the rows between the edges of the logo box and centres a short list there. On day 0 with
// edges 50 and 400 there is room for (358 - 92) / 14 = 19 rows; 11 entries then show 11 rows and
// move the top from 65 down by 8 * 14 / 2 to 121.
void QualifyLayoutSheet()
{
    QualifySheetLayout &s = gQualifySheet;
    const int32_t A = int32_t(gLogoBoxTop), Z = int32_t(gLogoBoxBottom);
    s.left = (int32_t(gQKScreenWidth) - int32_t(WIDTH)) / 2;
    s.top = A + 15;
    int32_t fit, entries;
    if (gFeatureEvent == 0) {
        s.rowHeight = 14;
        fit = (Z - 42 - (A + 42)) / 14;
        entries = Entries();
    } else if (gFeatureEvent <= 2) {
        s.rowHeight = 17;
        fit = (Z - 45 - (A + 75)) / 17;
        entries = Entries();
    } else {
        s.rowHeight = 17;
        fit = (Z - 45 - (A + 42)) / 17;
        entries = int32_t(QUALIFY_FIELD);
    }
    // A very small logo box makes the division negative; zero rows keeps the drawing loops and
    // RowsDrawn valid.
    fit = std::max(fit, 0);
    if (fit > entries) {
        s.rowsShown = entries;
        s.top += (fit - entries) * s.rowHeight / 2;
    } else {
        s.rowsShown = fit;
    }
    // Day 3 opens at the bottom of the field: with 20 rows shown, firstRow is 13 and places 14 to
    // 33 are visible.
    s.firstRow = gFeatureEvent == 3 ? std::max(int32_t(QUALIFY_FIELD) - s.rowsShown, 0) : 0;
    s.rowsBelow = 0;
    // A new layout lets Follow move the view again after an earlier scroll by hand.
    s.scrolledByHand = 0;
    s.valid = 1;
}

// Moves one row up for 0 and down for 1. A press at either end returns before scrolledByHand is
// set, so it does not stop the view from following the cursor.
void QualifySheetScroll(uint32_t navigation)
{
    QualifySheetLayout &s = gQualifySheet;
    const int32_t below = RowsInList() - s.firstRow - s.rowsShown;
    if (navigation == 0 && s.firstRow > 0) s.firstRow--;
    else if (navigation == 1 && below > 0) s.firstRow++;
    else return;
    s.scrolledByHand = 1;
}

void QualifySheetDraw(RenderList *list)
{
    if (!gQualifySheet.valid) QualifyLayoutSheet();
    SheetPen pen{list, {}, gQualifySheet.left, gQualifySheet.top, {}, 0};
    // Clips to the width of the sheet but to the full height of the screen.
    pen.clip = {pen.left, 0, pen.left + int32_t(WIDTH), int32_t(gQKScreenHeight)};
    pen.boxCount = 0;
    if (gFeatureEvent == 0) DrawDay0(pen);
    else if (gFeatureEvent <= 2) DrawDay1And2(pen);
    else DrawDay3(pen);
    SheetFinish(pen);
    // Counted after drawing, because Follow may have moved firstRow while the day was drawn.
    gQualifySheet.rowsBelow = std::max(RowsInList() - gQualifySheet.firstRow - gQualifySheet.rowsShown, 0);
}

// Returns null when no widget can be allocated, and then no table is set up either.
Widget *QualifyCreateSheet(Widget *page)
{
    Widget *w = QKWidgetsAlloc();
    if (!w) return nullptr;
    w->flags = (w->flags & ~QKWIDGET_ANCHOR_MASK) | QKWIDGET_ANCHOR_TOP_LEFT;
    w->handler = SheetHandler;
    w->draw = SheetDraw;
    QKWidgetsLink(w, page);
    // A new qualifying starts its table here, before the layout below, which sizes itself by
    // Entries and so by gQualifyLast. For a feature event 49 less a remainder of 0 to 10 gives a
    // last index of 39 to 49, thus 40 to 50 entries.
    if (gCurrentSession == SESSION_PRE_QUALIFY) {
        gQualifyLast = gFeatureEvent ? 49 - gQualifyRandom() % 11 : int32_t(gGameOptions[20]);
        gQualifyNext = 0;
        QualifyInitTable();
    }
    // A first-day debrief keeps the layout the sheet already has.
    if (!(gFeatureEvent == 1 && gCurrentSession == SESSION_QUALIFY_DEBRIEF && gQualifySheet.valid)) QualifyLayoutSheet();
    return w;
}
