// Option arrows and choice previews.
#include "game/frontend/OptionArrows.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"
#include "engine/QKSoundInstance.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/Panels.h"
#include "game/frontend/Rewards.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackStubs.h"
#include "game/view/HudOverlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Steps the values of menu items in place and runs the driver and track previews with their
// scrolling ticker. An arrow finds its item through its parent widget, wraps the value and then
// applies what the page ties to it, such as a livery, a volume or a help text. A preview's update
// rebuilds gPreviewLines when the item's value changes, and FrontEndPreviewNextGroup joins one
// null-ended group of them into gPreviewTicker for the draw. The draw notes that the preview
// showed, which decides whether closing takes a fade. Both previews share the lines and the ticker
// and have only their scroll offsets apart, so a build for one replaces the other's text.
const char *gPreviewLines[PREVIEW_LINES] = {};
uint32_t gPreviewLineCount = 0, gPreviewLine = 0;
char gPreviewTicker[PREVIEW_TICKER] = {};
int32_t gPreviewScroll[2] = {-1, -1};
uint32_t gDriverFactIndex = 0;

namespace {

enum : uint32_t {
    kCaptionAICars = 50, kCaptionDesign = 89, kCaptionLiveryRow = 91,
    kSoundPage = 21, kTeamPage = 31, kDesignItem = 3, kLiveryRowItem = 2,
    kDesigns = 8, kClick = 11, kTestSample = 11, kHelpDifficulty = 55, kHelpYes = 157, kHelpNo = 158,
    kLineText = 96,
};
// Words of the preview widget beyond the item words.
enum : uint32_t { kWordShown = 7 };
enum : uint32_t { kShownFlag = 2 };   // in ITEM_WORD_CLOSING, beside the stamp bit

uint32_t Now() { return gSystemWorld.clock.time; }

// Stepping a value on one of these pages does not mark the profile as changed.
bool OnMessagePage(int32_t page)
{
    switch (page) {
    case 1: case 4: case 7: case 10: case 34: case 35: case 37: case 38: case 48: case 49: case 50: case 51:
    case 53: case 54: case 55: case 56: case 57: case 62: case 64: case 65: case 69:
        return true;
    default: return false;
    }
}

// A subset of the message pages: here the help text follows the value, while the remaining ones
// show the same help for either value.
bool PromptPage(int32_t page)
{
    switch (page) {
    case 37: case 38: case 51: case 53: case 54: case 55: case 56: case 57: case 62: case 64: case 65: case 69:
        return true;
    default: return false;
    }
}

// The design option's allowed designs of a livery row, as the rewards give
// them.
bool Allowed(int32_t row, int32_t design)
{
    // The flags hold eight designs for row 0, then eight for any other row: row 1, design 3 reads
    // flag 11. A design outside 0..7 is refused before it can index the table.
    if (design < 0 || design >= int32_t(kDesigns)) return false;
    return gRewardFlags[(row ? uint32_t(kDesigns) : 0u) + uint32_t(design)] != 0;
}

// The nearest allowed design from value in a direction, wrapping once; the
// value itself when no design is allowed.
int32_t NearestDesign(int32_t row, int32_t value, int32_t maximum, int32_t step)
{
    // The span never exceeds the eight designs, and the loop tries at most that many. With a
    // maximum of 7 and only design 2 allowed, stepping up from 7 tries 7, 0, 1 and stops at 2. The
    // result may still be barred when nothing is allowed, so the caller tests it again.
    const int32_t span = std::min(maximum, int32_t(kDesigns) - 1) + 1;
    int32_t v = value;
    for (int32_t n = 0; n < span; n++) {
        if (Allowed(row, v)) return v;
        v += step;
        if (v < 0) v = span - 1;
        if (v >= span) v = 0;
    }
    return value;
}

MenuItem &TeamItem(uint32_t index) { return gMenuPages[kTeamPage].items[index]; }

// The category volumes of the sound page; 1 when the test sample played.
bool SoundPage(uint32_t index)
{
    // Applied first, because the line that sets category 4 reads back the volume just chosen.
    FrontEndApplySoundOptions();
    if (index != 2 && index != 3) return false;
    // Gives category 4 the volume of the category being changed, 1 for item 2 and 2 for item 3, so
    // the test sample is heard at the new level.
    QKSoundSetCategoryVolume(4, QKSoundGetCategoryVolume(index == 2 ? 1 : 2));
    // The instance keeps the block for its life: not the caller's stack.
    static const SoundParams kParams = {0, 4, 0, nullptr};
    QKSoundPlay(QK_NO_OBJECT, gGlobalSoundBank, kTestSample, &kParams);
    return true;
}

} // namespace

// The arrow holds no value of its own: page, index and item all come from its parent, and without
// an item nothing happens.
void FrontEndArrowActivate(Widget *w)
{
    Widget *itemWidget = w ? w->parent : nullptr;
    MenuItem *item = itemWidget ? FrontEndWidgetItem(itemWidget) : nullptr;
    if (!item) return;
    const int32_t page = int32_t(itemWidget->user[ITEM_WORD_PAGE]);
    const uint32_t index = itemWidget->user[ITEM_WORD_INDEX];
    if (page == 0 || page == 68) {
        // Only these two pages restart the idle timer, so stepping a value there counts as
        // activity.
        QKTimerStart(&gFrontEndIdleTimer);
        gProfileChanged = 1;
    } else if (!OnMessagePage(page)) {
        gProfileChanged = 1;
    }

    // The left arrow is the one placed at a negative x within its item; the draw uses the same
    // test.
    const bool left = w->x < 0;
    const bool aiCars = page == 2 && item->caption == kCaptionAICars;
    // A negative maximum counts as 0, which leaves 0 as the only value to wrap to.
    const int32_t maximum = std::max(item->maximum, 0);
    int32_t v = item->value + (left ? -1 : 1);
    if (v < 0) v = maximum;
    if (v > maximum) v = aiCars ? 1 : 0;
    // The AI car option has no 0, so its range is 1..maximum. With a maximum of 5, left from 1
    // reaches 0 and becomes 5, and right from 5 reaches 6 and has already become 1.
    if (aiCars && v == 0) v = left ? maximum : 1;
    item->value = v;
    if (item->caption == kCaptionDesign) {
        // The search starts from the value already stepped, so barred designs are passed over in
        // the direction of the arrow.
        const int32_t row = TeamItem(kLiveryRowItem).value;
        const int32_t found = NearestDesign(row, v, maximum, left ? -1 : 1);
        item->value = Allowed(row, found) ? found : v - (left ? -1 : 1);
        // Each livery row remembers its own design; the branch below puts it back when the row is
        // changed.
        gCustomTeamLivery[row ? 1 : 0] = item->value;
    } else if (item->caption == kCaptionLiveryRow) {
        TeamItem(kDesignItem).value = gCustomTeamLivery[item->value ? 1 : 0];
    }

    bool sampled = false;
    if (page == int32_t(kSoundPage)) sampled = SoundPage(index);
    // The item turns into a choice at value 3 and back into an option at any other. This must
    // precede the next test, which reads the type.
    if ((page == 2 && index == 6) || (page == 11 && index == 4)) item->type = item->value == 3 ? MIT_CHOICE : MIT_OPTION;
    if (item->type == MIT_CHOICE) {
        if (page == 2 || page == 11) gFrontEndHelpText = kHelpDifficulty;
        else if (PromptPage(page)) gFrontEndHelpText = item->value ? kHelpYes : kHelpNo;
        else gFrontEndHelpText = kHelpYes;
    }
    // The test sample stands in for the click, so the two are not heard together.
    if (!sampled) GameSoundPlay(kClick);
}

void FrontEndArrowDraw(Widget *w, uint32_t hovered, float, RenderList *list)
{
    // An arrow shows only while its item is active, so it takes no part in the opening and closing
    // movement.
    if (gFrontEndCurtainState < 3 || !w->parent || w->parent->state != QKWIDGET_ACTIVE || gGlobTexLibrary < 0) return;
    const bool left = w->x < 0;
    // The menu key lights the arrow wherever the pointer is; the mouse button does so only over
    // it.
    const bool held = QKInputIsDown(left ? gQKCtlMenuLeft : gQKCtlMenuRight) ||
                      (hovered && QKInputIsDown(gQKCtlMouseLeft));
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
    s.library = gGlobTexLibrary;
    s.textureId = 18;
    s.list = list;
    s.x = float(x), s.y = float(y);
    s.colour = held ? 0xFFFD1813u : 0xFFFFFFFFu;
    s.blendMode = 2;
    s.sourceX = left ? 26 : 39, s.sourceY = 111, s.sourceWidth = 12, s.sourceHeight = 16;
    QK2DDrawSprite(&s);
}

// ---- the ticker

namespace {

// gPreviewLines keeps pointers, so copied text needs storage that outlives the builder: one buffer
// for each line slot.
char sLineText[PREVIEW_LINES][kLineText];

// Stores the pointer and not the text, so the text must stay valid until the next build. Lines
// beyond the table are dropped.
void AddLine(const char *text)
{
    if (gPreviewLineCount < PREVIEW_LINES) gPreviewLines[gPreviewLineCount++] = text;
}
// A null line ends a group, and the ticker shows one group at a time.
void EndGroup() { AddLine(nullptr); }
// Writes into the buffer of the slot that AddLine fills next, so each call must be followed by its
// AddLine before another one. Text is cut at 95 characters; with the table full it returns null,
// which AddLine then drops.
const char *Formatted(const char *text)
{
    if (gPreviewLineCount >= PREVIEW_LINES) return nullptr;
    char *out = sLineText[gPreviewLineCount];
    std::snprintf(out, kLineText, "%s", text ? text : "");
    return out;
}
void AddText(const char *text) { AddLine(Formatted(text)); }
// A number with its unit after a space ("" none).
void AddNumber(const char *, int32_t n, const char *unit)
{
    char buffer[96];
    if (unit && unit[0]) std::snprintf(buffer, sizeof buffer, "%d %s", int(n), unit);
    else std::snprintf(buffer, sizeof buffer, "%d", int(n));
    AddText(buffer);
}

// Two-digit number strings; days 1 to 31 and months 1 to 12, nothing
// outside them.
const char *NumberString(uint32_t n)
{
    // Each number has its own buffer, so several results can stand in the line table at once
    // without being copied.
    static char numbers[100][4];
    if (n >= 100) return "";
    std::snprintf(numbers[n], sizeof numbers[n], "%02u", unsigned(n));
    return numbers[n];
}
const char *DayName(uint32_t day)
{
    static char days[32][4];
    if (day < 1 || day > 31) return "";
    std::snprintf(days[day], sizeof days[day], "%u", unsigned(day));
    return days[day];
}
// Months are padded and days are not: 3 reads "03" here and "3" from DayName.
const char *MonthName(uint32_t month) { return month >= 1 && month <= 12 ? NumberString(month) : ""; }

const SeasonTeamRecord *PlayerTeam() { return SeasonTeam(SEASON_FIELD_FIRST_TEAM); }

// The car list's name of a car data id.
const char *CarName(uint32_t carDataId)
{
    // The name follows from the place in the list and not from the car id: entry i has text id
    // firstId + i. The count is limited to the room of the array.
    const uint32_t count = std::min<uint32_t>(gSeasonTables.counts[SEASON_LIST_CARS], SEASON_LIST_MAX_ROOM);
    for (uint32_t i = 0; i < count; i++)
        if (gSeasonTables.cars[i] == carDataId) return LanguageText(kSeasonLists[SEASON_LIST_CARS].firstId + i);
    return "";
}

} // namespace

void FrontEndBuildDriverLines(int32_t team)
{
    // Cleared before the early return, so a team without a driver leaves no lines and the ticker
    // comes out empty.
    gPreviewLineCount = gPreviewLine = 0;
    const SeasonTeamRecord *record = team < 0 ? PlayerTeam() : SeasonTeam(uint32_t(team));
    const SeasonDriverRecord *d = record ? SeasonTeamDriver(record) : nullptr;
    if (!d) return;
    auto text = [d](uint32_t i) { return SeasonText(d->texts[i]); };
    // One field holds two numbers: 0x0502 gives 2 and 5. A zero selects a different label and text
    // for that group.
    const uint32_t number72 = d->unused72 & 0xFFu, number73 = d->unused72 >> 8;
    if (!number72) {
        AddLine(LanguageText(362)), AddText(text(7));
    } else {
        AddLine(LanguageText(358)), AddLine(NumberString(number72));
        AddLine(LanguageText(359)), AddText(text(5));
    }
    EndGroup();
    if (number73) {
        AddLine(LanguageText(360)), AddLine(NumberString(number73));
        AddLine(LanguageText(361)), AddText(text(6));
    } else {
        AddLine(LanguageText(363)), AddText(text(8));
    }
    EndGroup();
    // One of the five texts 10 to 14 is used per build. The index carries on over all drivers, and
    // Tick builds the lines again after a full round, so the next round brings another text.
    AddText(text(10 + gDriverFactIndex % 5));
    gDriverFactIndex = (gDriverFactIndex + 1) % 5;
    EndGroup();
    AddLine(LanguageText(364)), AddText(text(2));
    AddLine(LanguageText(365)), AddText(text(3));
    EndGroup();
    // The date is packed with the day in bits 0 to 4, the month in bits 5 to 8 and the year above:
    // 1009257 gives day 9, month 3, year 1971.
    const uint32_t date = d->word64;
    AddLine(LanguageText(366)), AddLine(DayName(date & 31u)), AddLine(MonthName((date >> 5) & 15u));
    const uint32_t year = date >> 9;
    // NumberString covers two digits, so 1971 goes in as "19" and "71"; the ticker joins them
    // without a gap.
    AddLine(LanguageText(357)), AddLine(NumberString(year / 100 % 100)), AddLine(NumberString(year % 100));
    EndGroup();
    // The whole group is left out here, because the ticker would skip an "N/A" text but still show
    // its label.
    if (std::strncmp(text(15), "N/A", 3) != 0) {
        AddLine(LanguageText(348)), AddText(text(15));
        EndGroup();
    }
}

void FrontEndBuildTrackLines(const SeasonTrackRecord *t)
{
    gPreviewLineCount = gPreviewLine = 0;
    if (!t) return;
    AddLine(LanguageText(659));
    EndGroup();
    // A track id outside the profile's table reads entry 0 instead of running past its end.
    const uint32_t id = t->trackId < PROFILE_MAX_TRACKS ? t->trackId : 0;
    const uint32_t ms = gProfile.bestLaps[id];
    char lap[64];
    std::snprintf(lap, sizeof lap, "%u.%02u %s", unsigned(ms / 1000), unsigned((ms % 1000 + 5) / 10 % 100),
                  LanguageText(759));
    // Without a recorded lap the label stays and the time is blank.
    AddLine(LanguageText(658)), AddText(ms == PROFILE_NO_LAP ? "" : lap);
    AddLine(LanguageText(44)), AddText(gProfile.bestLapNames[id]);
    EndGroup();
    AddLine(LanguageText(350)), AddNumber("%d", int32_t(t->defaultLaps), "");
    EndGroup();
    // The upper 16 bits of the word, read as signed; the lower 16 are the picture number used by
    // the track preview.
    AddLine(LanguageText(351)), AddNumber("%d", int32_t(int16_t(t->unused72 >> 16)), LanguageText(424));
    AddLine(LanguageText(352)), AddNumber("%d", int32_t(int16_t(t->unused76)), LanguageText(424));
    EndGroup();
    AddLine(LanguageText(353)), AddNumber("%d", int32_t(t->unused82), LanguageText(425));
    EndGroup();
    // These labels pair with texts 4, 5 and 6, each pair in a group of its own.
    const uint32_t labels[3] = {354, 355, 348};
    for (uint32_t i = 0; i < 3; i++) {
        AddLine(LanguageText(labels[i])), AddText(SeasonText(t->texts[4 + i]));
        EndGroup();
    }
    AddText(SeasonText(t->texts[7]));
    EndGroup();
}

void FrontEndPreviewNextGroup()
{
    gPreviewTicker[0] = 0;
    if (!gPreviewLineCount) return;
    size_t n = 0;
    // The remainder keeps the start inside the table, whatever its present length.
    uint32_t i = gPreviewLine % gPreviewLineCount;
    for (; i < gPreviewLineCount && gPreviewLines[i]; i++) {
        const char *line = gPreviewLines[i];
        if (std::strcmp(line, "N/A") == 0) continue;
        const size_t length = std::strlen(line);
        // A space is added only after a label ending in a colon; other lines follow each other
        // directly.
        const bool colon = length && line[length - 1] == ':';
        // Stops one short of the buffer's size, which leaves room for the terminator; longer text
        // is cut.
        for (size_t k = 0; k < length && n + 1 < PREVIEW_TICKER; k++) gPreviewTicker[n++] = line[k];
        if (colon && n + 1 < PREVIEW_TICKER) gPreviewTicker[n++] = ' ';
    }
    gPreviewTicker[n] = 0;
    // Steps past the null, or back to 0 after the last group. With "A:", "b", null, "c", null the
    // first call leaves 3 and the second 0, which Tick reads as the end of a round.
    gPreviewLine = i + 1 >= gPreviewLineCount ? 0 : i + 1;
}

// ---- the two previews

float FrontEndPreviewFade(const Widget *w, uint32_t now)
{
    float f = float(int32_t(now - w->user[ITEM_WORD_APPEAR]) - int32_t(PREVIEW_FADE_START)) / float(PREVIEW_FADE);
    // Taking the smaller of both fades means a preview closed while still fading in falls from
    // where it is, without jumping to full brightness first.
    if (w->state >= QKWIDGET_CLOSING && (w->user[ITEM_WORD_CLOSING] & 1u))
        f = std::min(f, 1.0f - float(now - w->user[ITEM_WORD_CLOSE_START]) / float(PREVIEW_FADE));
    return std::clamp(f, 0.0f, 1.0f);
}

namespace {

uint32_t PreviewUpdate(Widget *w)
{
    // A preview never shown goes without a fade.
    return FrontEndTimedWidgetUpdate(w, PREVIEW_OPEN, PREVIEW_FADE, !(w->user[ITEM_WORD_CLOSING] & kShownFlag));
}

// The team index a driver choice shows; -1 the player's own.
int32_t DriverTeam(const MenuItem *item, int32_t page)
{
    // Page 8 chooses from the full driver list, other pages from the second list. A value outside
    // the list means the player's own team.
    const bool all = page == 8;
    const uint32_t count = gSeasonTables.counts[all ? SEASON_LIST_DRIVERS : SEASON_LIST_DRIVERS2];
    if (item->value < 0 || uint32_t(item->value) >= std::min<uint32_t>(count, SEASON_LIST_MAX_ROOM)) return -1;
    return int32_t((all ? gSeasonTables.drivers : gSeasonTables.drivers2)[item->value].team);
}

const SeasonTrackRecord *ChosenTrack(const MenuItem *item)
{
    const uint32_t count = std::min<uint32_t>(gSeasonTables.counts[SEASON_LIST_TRACKS], SEASON_LIST_MAX_ROOM);
    if (item->value < 0 || uint32_t(item->value) >= count) return nullptr;
    return SeasonTrack(gSeasonTables.tracks[item->value].firstRecord);
}

// Rebuilds the lines when the choice changed; steps the ticker while open.
void Tick(Widget *w, uint32_t kind, uint32_t extra, uint32_t now)
{
    // Nothing to build before the preview starts to show.
    if (w->state == QKWIDGET_OPENING && FrontEndPreviewFade(w, now) <= 0.0f) return;
    const MenuItem *item = w->parent ? FrontEndWidgetItem(w->parent) : nullptr;
    if (!item) return;
    const int32_t page = int32_t(w->parent->user[ITEM_WORD_PAGE]);
    const uint32_t value = uint32_t(item->value) & 0xFFFFu;
    // Only the low 16 bits of the value are kept and compared, so both sides are masked alike.
    const bool changed = w->user[ITEM_WORD_PREVIEW] != value;
    if (changed) {
        w->user[ITEM_WORD_PREVIEW] = value;
        if (kind == 0) FrontEndBuildDriverLines(DriverTeam(item, page));
        else FrontEndBuildTrackLines(ChosenTrack(item));
        // A negative offset means that scrolling has not begun; the first active update then
        // stamps its start. The text can thus be ready during opening and still start from the
        // right.
        gPreviewScroll[kind] = -1;
        FrontEndPreviewNextGroup();
    }
    if (w->state != QKWIDGET_ACTIVE) return;
    if (gPreviewScroll[kind] < 0) w->user[kWordShown] = now;
    // Moves one pixel per 15 clock units, so 1500 units give 100 pixels. It is computed from the
    // start stamp, so the speed does not depend on the frame rate.
    gPreviewScroll[kind] = int32_t((now - w->user[kWordShown]) / 15u);
    int32_t width = 0, height = 0;
    QKFontMeasureText(gPreviewTicker, &width, &height, 0);
    // A group runs on for the extra pixels beyond its own width: 300 pixels of text with an extra
    // of 180 change at 481.
    if (gPreviewScroll[kind] > width + int32_t(extra)) {
        // Read before the next group moves the index. Only driver lines are rebuilt at the end of
        // a round, to bring in the next fact.
        const bool wrapped = gPreviewLine == 0;
        if (kind == 0 && wrapped) FrontEndBuildDriverLines(DriverTeam(item, page));
        FrontEndPreviewNextGroup();
        w->user[kWordShown] = now;
        gPreviewScroll[kind] = 0;
    }
}

struct PanelGeometry {
    float x, width;
};

// The fade of a preview being drawn, noting that it showed; 0 when it
// draws nothing.
float PreviewBegin(Widget *w, const MenuItem **item)
{
    // Returns 0 for everything that must not be drawn, so the callers need a single test and can
    // use the item and the parent after it.
    if (gFrontEndCurtainState < 3) return 0.0f;
    const float f = FrontEndPreviewFade(w, Now());
    if (f <= 0.0f) return 0.0f;
    // Set only once the fade is above 0; PreviewUpdate reads it to let an unseen preview go at
    // once.
    w->user[ITEM_WORD_CLOSING] |= kShownFlag;
    *item = w->parent ? FrontEndWidgetItem(w->parent) : nullptr;
    return *item ? f : 0.0f;
}

// The third row sits a fixed 32 pixels below the first, and only the second row's offset can be
// chosen. All rows end at x and extend to the left.
void TextRows(const char *rows[3], int32_t x, int32_t y, int32_t step2, const QKFontRect &clip, RenderList *list)
{
    QKFontDrawTextClipped(rows[0], x, y, 0xFFFFFFFFu, 1, list, QKFONT_ALIGN_RIGHT, &clip);
    QKFontDrawTextClipped(rows[1], x, y + step2, 0xFFFFFFFFu, 0, list, QKFONT_ALIGN_RIGHT, &clip);
    QKFontDrawTextClipped(rows[2], x, y + 32, 0xFFFFFFFFu, 0, list, QKFONT_ALIGN_RIGHT, &clip);
}

} // namespace

uint32_t FrontEndDriverPreviewUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    // Tick runs after the state is worked out but reads the widget's own state, which it needs to
    // tell opening from active.
    const uint32_t state = PreviewUpdate(w);
    Tick(w, 0, 180, Now());
    return state;
}

uint32_t FrontEndTrackPreviewUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    const uint32_t state = PreviewUpdate(w);
    Tick(w, 1, 190, Now());
    return state;
}

void FrontEndDriverPreviewDraw(Widget *w, uint32_t, float, RenderList *list)
{
    const MenuItem *item = nullptr;
    const float f = PreviewBegin(w, &item);
    if (f <= 0.0f) return;
    const float R = float(gMenuRight), B = float(gMenuBottom);
    const bool open = w->state == QKWIDGET_ACTIVE && f >= 1.0f;
    // The moving edge meets the open one: at f = 1, R - 96 - 180 is R - 276, so the text area does
    // not jump when the preview becomes active.
    float x = open ? R - 276.0f : std::min(R - 96.0f - 180.0f * f, R - 64.0f);
    const QKFontRect clip = {int32_t(x), int32_t(B - 74.0f), int32_t(R - 64.0f), int32_t(B - 10.0f)};
    const int32_t team = DriverTeam(item, int32_t(w->parent->user[ITEM_WORD_PAGE]));
    const SeasonTeamRecord *record = team < 0 ? PlayerTeam() : SeasonTeam(uint32_t(team));
    const SeasonDriverRecord *driver = record ? SeasonTeamDriver(record) : nullptr;
    const char *rows[3] = {"", "", ""};
    char components[160] = {};
    int32_t livery = record ? record->picture : 0;
    if (team >= 0 && driver) {
        rows[0] = SeasonText(driver->texts[0]);
        rows[1] = SeasonText(record->name);
        std::snprintf(components, sizeof components, "%s/%s/%s", CarName(record->carDataId),
                      SeasonListAText(record->listA), SeasonListBText(record->listB));
        rows[2] = components;
    } else {
        // The player's own entry takes its names from the profile, not from the season records.
        rows[0] = gProfile.record.driverName;
        rows[1] = gProfile.record.teamName;
        // The livery number follows the team page's row and design: row 1 with design 3 gives 50 +
        // 8 + 3 = 61.
        livery = 50 + 8 * gMenuPages[31].items[2].value + gMenuPages[31].items[3].value;
    }
    const int32_t tx = int32_t(R) - 69, ty = int32_t(B) - 74;
    TextRows(rows, tx, ty, 18, clip, list);
    // The offset may still be -1 before scrolling starts, so it is held at 0.
    QKFontDrawTextClipped(gPreviewTicker, tx - std::max(gPreviewScroll[0], 0), ty + 50, 0xFFFFFFFFu, 0, list, 0, &clip);
    if (record) HudDrawCarNumber(team < 0 ? uint32_t(SEASON_FIELD_FIRST_TEAM) : uint32_t(team), int32_t(R) - 64, ty, list, &clip);
    FrontEndDrawSeasonPicture(SEASON_PICTURE_PORTRAIT, driver ? driver->value68 : 0, R - 64.0f, B - 74.0f, list);
    // The livery picture waits until the panel is fully open, as it lies at the far left of it.
    if (open) FrontEndDrawSeasonPicture(SEASON_PICTURE_LIVERY, livery, R - 372.0f, B - 74.0f, list);
    // The right edge stays at R - 64 while the box grows to the left: at f = 0.5 it is 154 wide
    // and starts at R - 218.
    FrontEndDrawPanelBox(list, R - 64.0f - 308.0f * f, B - 74.0f, 308.0f * f, 64.0f, true, false);
}

void FrontEndTrackPreviewDraw(Widget *w, uint32_t, float, RenderList *list)
{
    const MenuItem *item = nullptr;
    const float f = PreviewBegin(w, &item);
    if (f <= 0.0f) return;
    const SeasonTrackRecord *t = ChosenTrack(item);
    // A choice outside the track list draws nothing, not even the panel.
    if (!t) return;
    const float R = float(gMenuRight), B = float(gMenuBottom);
    const bool closing = w->state >= QKWIDGET_CLOSING;
    // Opening and closing move the left edge at different rates, but both formulas give R - 350 at
    // f = 1, the active position.
    float x = w->state == QKWIDGET_ACTIVE ? R - 350.0f : closing ? R - 160.0f - 190.0f * f : R - 32.0f - 318.0f * f;
    // Early in the opening the edge would lie right of the clip's right side; the limit makes the
    // clip empty instead of inverted.
    x = std::min(x, R - 128.0f);
    const QKFontRect clip = {int32_t(x), int32_t(B - 74.0f), int32_t(R - 128.0f), int32_t(B - 10.0f)};
    const char *rows[3] = {SeasonText(t->texts[0]), SeasonText(t->texts[2]), SeasonText(t->texts[3])};
    const int32_t tx = int32_t(R) - 133, ty = int32_t(B) - 74;
    TextRows(rows, tx, ty, 18, clip, list);
    QKFontDrawTextClipped(gPreviewTicker, tx - std::max(gPreviewScroll[1], 0), ty + 50, 0xFFFFFFFFu, 0, list, 0, &clip);
    // 65535 in the low half marks a track without a picture; the text and the panel are still
    // drawn.
    const uint16_t picture = uint16_t(t->unused72 & 0xFFFFu);
    if (picture != 65535) FrontEndDrawSeasonPicture(SEASON_PICTURE_TRACK, picture, R - 128.0f, B - 74.0f, list);
    FrontEndDrawPanelBox(list, R - 128.0f - 190.0f * f, B - 74.0f, 190.0f * f, 64.0f, true, false);
}
