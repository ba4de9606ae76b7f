// Front-end panels and overlays.
#include "game/frontend/Panels.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKGameObject.h"
#include "engine/QKSysDevice.h"
#include "game/cars/CarData.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/GameControl.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"
#include "game/shell/ShellStubs.h"
#include "game/view/HudPanels.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// kCardOpen is both the card's opening and closing time in milliseconds and the divisor of its
// fade, so the two stay in step. kFrameList and kOverlayList are indices into gRenderLists.
enum : uint32_t {
    kTextGuest = 770, kTextGuestNote = 771, kCardOpen = 250, kCardHeight = 116, kCardWidth = 210,
    kPromptRow1 = 398, kPromptRow2 = 418, kFrameList = 16, kOverlayList = 19,
};
// Index of the widget user word that FrontEndTimedWidgetUpdate rewrites on each active update.
enum : uint32_t { kWordStamp = 6 };
constexpr uint32_t kWhite = 0xFFFFFFFFu;

uint32_t Now() { return gSystemWorld.clock.time; }

int32_t Width(const char *text, int32_t font)
{
    int32_t w = 0, h = 0;
    QKFontMeasureText(text, &w, &h, font);
    return w;
}

// colour2 only matters with gradient set. The rect starts zeroed, so a field not assigned here is
// 0.
void Box(RenderList *list, float x, float y, float width, float height, uint32_t colour, uint32_t colour2,
         bool gradient)
{
    Rect2D r = {};
    r.flags = QK2D_RECT_BLEND | (gradient ? QK2D_RECT_GRADIENT : 0u);
    r.list = list;
    r.x = x, r.y = y, r.width = width, r.height = height;
    r.colour = colour, r.colour2 = colour2;
    r.blendMode = 2;
    QK2DDrawRect(&r);
}

} // namespace

void FrontEndDrawSeasonPicture(SeasonPicture kind, int32_t frame, float x, float y, RenderList *list)
{
    const int32_t texture = FrontEndSeasonTexture(kind);
    // No season or no such picture draws nothing, so callers need not test for it first.
    if (texture < 0) return;
    TextureInfo info = {};
    // The texture is held in use from here until the release at the end; a return added in between
    // would leave it held.
    QKTexFileUseTexture(gSeasonTextures, texture, &info);
    QKTexFileSetFrame(gSeasonTextures, texture, frame);
    Sprite s = {};
    s.flags = QK2D_SPRITE_BLEND;
    s.library = gSeasonTextures;
    s.textureId = uint32_t(texture);
    s.list = list;
    s.x = x, s.y = y;
    s.blendMode = 2;
    QK2DDrawSprite(&s);
    QKTexFileReleaseTexture(gSeasonTextures, texture);
}

namespace {

float Clamp01(float f) { return std::clamp(f, 0.0f, 1.0f); }

// The profile the card of the open page shows.
const PlayerProfileRecord &CardProfile()
{
    // With no valid page open, the last page decides, so a card that is still closing can keep
    // showing the profile it opened with.
    const int32_t page = gMenuPageId >= 0 && gMenuPageId < int32_t(MENU_PAGE_COUNT) ? gMenuPageId : gLastMenuPageId;
    int32_t entry = -1;
    // Page 34 stores the list index itself. Pages 35 and 55 both read the row picked on page 35
    // and add the scroll offset: row 2 with offset 5 is entry 7.
    if (page == 34) entry = gMenuPages[34].items[0].value;
    else if (page == 35 || page == 55) entry = gMenuPages[35].items[0].value + gProfileListOffset;
    // The sign test must come before the unsigned compare. An entry outside the filled part of the
    // list falls back to the current profile.
    if (entry >= 0 && uint32_t(entry) < std::min<uint32_t>(gProfileCount, PROFILE_MAX_ENTRIES))
        return gProfileList[entry];
    return gProfile.record;
}

// With the default alignment x is the right end of the text, as the card needs; SavedSessions
// passes 0 and an x near its left edge.
void Line(const char *text, int32_t x, int32_t y, int32_t font, RenderList *list, const QKFontRect &clip,
          uint32_t align = QKFONT_ALIGN_RIGHT)
{
    QKFontDrawTextClipped(text, x, y, kWhite, font, list, align, &clip);
}

// "%s %d" with the statistic, else with the fallback byte, else "%s -".
void Statistic(char *out, size_t size, uint32_t text, uint32_t value, uint32_t fallbackText, uint32_t fallback)
{
    // The label changes with the number: 0 wins and a best finish of 3 prints text 372 with 3,
    // while 2 wins prints text 373 with 2.
    if (value) std::snprintf(out, size, "%s %u", LanguageText(text), unsigned(value));
    else if (fallback) std::snprintf(out, size, "%s %u", LanguageText(fallbackText), unsigned(fallback));
    else std::snprintf(out, size, "%s -", LanguageText(fallbackText));
}

// Draws the saved qualifying, race and season of a profile in a box that grows from the bottom
// left corner. The text stays at its final place and only the clip rectangle grows: at f = 0.5 the
// box is 110 by 74, so the upper half of the rows is still hidden.
void SavedSessions(const PlayerProfileRecord &p, float f, RenderList *list)
{
    const float x = float(gMenuMargin), bottom = float(gMenuBottom - 10);
    const float width = 220.0f * f, height = 148.0f * f;
    const QKFontRect clip = {int32_t(x), int32_t(bottom - height), int32_t(x + width), int32_t(bottom)};
    const int32_t lx = int32_t(x) + 5, head = int32_t(bottom) - 148;
    char text[128];
    // Formats two numbers into text 377 at dy below the heading; a failed format leaves the row
    // out. It shares the text buffer, so each row must be drawn before the next is formatted.
    auto values = [&](uint16_t a, uint16_t b, int32_t dy) {
        if (LanguageFormat(text, sizeof text, 377, int32_t(a), int32_t(b))) Line(text, lx, head + dy, 0, list, clip, 0);
    };
    Line(LanguageText(13), lx, head, 1, list, clip, 0);
    // The mark tells whether the saved fields mean anything; without it text 382 stands in for
    // them.
    if (p.marks & PROFILE_MARK_QUALIFY) {
        // The lookup can give null, in which case an empty name is formatted.
        const SeasonTrackRecord *t = SeasonTrack(p.qualifyTrack);
        if (LanguageFormat(text, sizeof text, 376, t ? SeasonText(t->texts[0]) : ""))
            Line(text, lx, head + 18, 0, list, clip, 0);
        values(p.qualifyLap, p.qualifyLaps, 32);
    } else {
        Line(LanguageText(382), lx, head + 18, 0, list, clip, 0);
    }
    Line(LanguageText(16), lx, head + 50, 1, list, clip, 0);
    if (p.marks & PROFILE_MARK_RACE) values(p.raceLap, p.raceLaps, 68);
    else Line(LanguageText(382), lx, head + 68, 0, list, clip, 0);
    Line(LanguageText(14), lx, head + 86, 1, list, clip, 0);
    if (p.marks & PROFILE_MARK_SEASON) {
        // seasonEvent counts from 0 and is shown from 1, so a stored 0 reads as event 1 of
        // eventCount.
        if (LanguageFormat(text, sizeof text, 378, int32_t(p.seasonEvent) + 1, int32_t(gSeason.eventCount)))
            Line(text, lx, head + 104, 0, list, clip, 0);
        const SeasonEventRecord *event = SeasonEvent(p.seasonEvent);
        if (LanguageFormat(text, sizeof text, 376, event ? SeasonText(event->name) : ""))
            Line(text, lx, head + 118, 0, list, clip, 0);
        // Practice belongs to the saved season: its mark is looked at only when the season mark is
        // set too.
        if (p.marks & PROFILE_MARK_PRACTICE) values(p.practiceLap, p.practiceLaps, 132);
        else Line(LanguageText(382), lx, head + 132, 0, list, clip, 0);
    } else {
        Line(LanguageText(383), lx, head + 104, 0, list, clip, 0);
    }
    // The box is put in the list after its text, the same order as in the card, the message box
    // and the text panel.
    FrontEndDrawPanelBox(list, x, bottom - height, width, height, false, true);
}

} // namespace

int32_t FrontEndSeasonTexture(SeasonPicture picture)
{
    // headerTextures is tested before it is indexed, and the unsigned compare bounds the slot.
    // Callers take a negative result as "no picture".
    if (gSeasonTextures < 0 || !gSeason.headerTextures || uint32_t(picture) >= uint32_t(SEASON_HEADER_TEXTURES)) return -1;
    return int32_t(gSeason.headerTextures[picture]);
}

void FrontEndDrawPanelBox(RenderList *list, float x, float y, float width, float height, bool leftFade,
                          bool rightFade)
{
    // The solid part covers exactly x to x + width and the fades are added outside it: x = 100 and
    // width = 200 with both fades reaches from 68 to 332. Callers must leave that room.
    Box(list, x, y, width, height, PANEL_COLOUR, 0, false);
    // The same red, green and blue with alpha 0, so the gradient changes only the opacity and not
    // the hue.
    const uint32_t clear = PANEL_COLOUR & 0x00FFFFFFu;
    if (leftFade) Box(list, x - float(PANEL_FADE), y, float(PANEL_FADE), height, clear, PANEL_COLOUR, true);
    if (rightFade) Box(list, x + width, y, float(PANEL_FADE), height, PANEL_COLOUR, clear, true);
}

uint32_t FrontEndUnlockCount(const uint32_t words[3])
{
    uint32_t n = 0;
    // Each word adds at most 14, so the count runs from 0 to 42; higher bits are ignored.
    for (uint32_t i = 0; i < 3; i++) n += uint32_t(std::popcount(words[i] & 0x3FFFu));
    return n;
}

// ---- the profile card

uint32_t FrontEndTimedWidgetUpdate(Widget *w, uint32_t openMs, uint32_t closeMs, bool skipClose)
{
    const uint32_t now = Now();
    switch (w->state) {
    case QKWIDGET_OPENING:
        // The signed difference survives a wrap of the clock and keeps a widget waiting whose
        // appear time is still ahead: now 100 and appear 300 gives -200, which is still opening.
        return int32_t(now - w->user[ITEM_WORD_APPEAR]) >= int32_t(openMs) ? QKWIDGET_ACTIVE : QKWIDGET_OPENING;
    // Refreshed on each active update, so after closing begins it holds the last time the widget
    // was seen active.
    case QKWIDGET_ACTIVE: w->user[kWordStamp] = now; return QKWIDGET_ACTIVE;
    case QKWIDGET_CLOSING:
        // Bit 0 latches the start of closing. The first closing update stamps the time and stays
        // in CLOSING; later ones measure from that stamp. skipClose is therefore looked at only on
        // that first update.
        if (!(w->user[ITEM_WORD_CLOSING] & 1u)) {
            if (skipClose) return QKWIDGET_FINISHED;
            w->user[ITEM_WORD_CLOSING] |= 1u;
            w->user[ITEM_WORD_CLOSE_START] = now;
            return QKWIDGET_CLOSING;
        }
        // With closeMs 250 and a start stamp of 1000, the widget finishes at the first update at
        // 1250 or later.
        return int32_t(now - w->user[ITEM_WORD_CLOSE_START]) >= int32_t(closeMs) ? QKWIDGET_FINISHED
                                                                                : QKWIDGET_CLOSING;
    default: return QKWIDGET_FINISHED;
    }
}

uint32_t FrontEndProfileCardUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    // Both times must equal the divisor in FrontEndProfileCardDraw, or the card would jump at the
    // end of its fade.
    return FrontEndTimedWidgetUpdate(w, kCardOpen, kCardOpen, false);
}

float FrontEndProfileCardWidth(const char *name, float f)
{
    float width = float(kCardWidth);
    // The guest is recognised by its translated name. Its card widens to hold the note: a note 200
    // wide gives 232, while one 150 wide gives 182 and the normal 210 is kept.
    if (std::strcmp(name, LanguageText(kTextGuest)) == 0)
        width = std::max(float(Width(LanguageText(kTextGuestNote), 1) + 32), float(kCardWidth));
    return width * f;
}

// Draws the card growing out of its bottom right corner. The fade comes from the widget's own time
// stamps, not from the fraction argument, and everything goes to the frame list instead of the
// list passed in.
void FrontEndProfileCardDraw(Widget *w, uint32_t, float, RenderList *)
{
    const uint32_t now = Now();
    float f = 1.0f;
    if (w->state == QKWIDGET_OPENING) f = float(int32_t(now - w->user[ITEM_WORD_APPEAR])) / float(kCardOpen);
    else if (w->state == QKWIDGET_CLOSING && (w->user[ITEM_WORD_CLOSING] & 1u))
        f = float(int32_t(w->user[ITEM_WORD_CLOSE_START] + kCardOpen - now)) / float(kCardOpen);
    // A late frame can push f past either end, and a widget that has yet to appear gives a
    // negative value; both are brought back into range here.
    f = Clamp01(f);
    if (f <= 0.0f) return;
    RenderList *list = &gRenderLists[kFrameList];
    const PlayerProfileRecord &p = CardProfile();
    const float width = FrontEndProfileCardWidth(p.name, f), height = float(kCardHeight) * f;
    const float R = float(gMenuRight), bottom = float(gMenuBottom - 10);
    // The clip matches the box at its current size, so the rows, which are placed for the full
    // card, are uncovered from the bottom up.
    const QKFontRect clip = {int32_t(R - width), int32_t(bottom - height), int32_t(R), int32_t(bottom)};
    const int32_t x = int32_t(R) - 5, b = int32_t(bottom);
    char text[128];
    Line(p.name, x, b - 116, 1, list, clip);
    std::snprintf(text, sizeof text, "%s %u", LanguageText(368), unsigned(p.racesStarted));
    Line(text, x, b - 96, 0, list, clip);
    std::snprintf(text, sizeof text, "%s %u", LanguageText(369), unsigned(p.racesFinished));
    Line(text, x, b - 80, 0, list, clip);
    Statistic(text, sizeof text, 371, p.poles, 370, p.bestGrid);
    Line(text, x, b - 64, 0, list, clip);
    Statistic(text, sizeof text, 373, p.wins, 372, p.bestFinish);
    Line(text, x, b - 48, 0, list, clip);
    std::snprintf(text, sizeof text, "%s %u", LanguageText(374), unsigned(FrontEndUnlockCount(p.unlockBits)));
    Line(text, x, b - 32, 0, list, clip);
    if (std::strcmp(p.name, LanguageText(kTextGuest)) == 0) Line(LanguageText(kTextGuestNote), x, b - 19, 1, list, clip);
    // The pictures take no clip rectangle and would stick out of a half-open card, so they wait
    // until it is fully open.
    if (f >= 1.0f) {
        FrontEndDrawSeasonPicture(SEASON_PICTURE_LIVERY, p.frontEnd[1], R - 128.0f, bottom - 186.0f, list);
        // A helmet frame of 65535 or more means no helmet is drawn.
        if (p.frontEnd[0] < 65535) FrontEndDrawSeasonPicture(SEASON_PICTURE_HELMET, p.frontEnd[0], R - 96.0f, bottom - 256.0f, list);
    }
    // Only the left end fades out, since the right end lies on the menu's right edge.
    FrontEndDrawPanelBox(list, R - width, bottom - height, width, height, true, false);
    if (gMenuPageId == 34) SavedSessions(p, f, list);
}

// ---- the pictures of the player and team pages

void FrontEndHelmetPictureDraw(Widget *w, uint32_t, float, RenderList *list)
{
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    FrontEndDrawSeasonPicture(SEASON_PICTURE_HELMET, gMenuPages[29].items[3].value, float(x), float(y), list);
}

void FrontEndLiveryPictureDraw(Widget *w, uint32_t, float, RenderList *list)
{
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    // Each step of item 2 skips eight frames, counted from frame 50: values 2 and 3 give 50 + 16 +
    // 3 = 69. Item 3 must stay within 0 to 7 or it runs into the next group.
    const int32_t frame = 50 + 8 * gMenuPages[31].items[2].value + gMenuPages[31].items[3].value;
    FrontEndDrawSeasonPicture(SEASON_PICTURE_LIVERY, frame, float(x), float(y), list);
}

// ---- the message box

void FrontEndMessageBoxDraw(Widget *, uint32_t, float, RenderList *list)
{
    constexpr uint32_t kLines = sizeof gDiskMessageLines / sizeof gDiskMessageLines[0];
    int32_t width = 0;
    uint32_t lines = 0;
    for (uint32_t i = 0; i < kLines; i++) {
        // Forces an end on the shared buffer before measuring, so a line filled to the brim cannot
        // be read past its slot.
        gDiskMessageLines[i][PAGE_SLOT_LINE - 1] = 0;
        width = std::max(width, Width(gDiskMessageLines[i], 0));
        if (gDiskMessageLines[i][0]) lines = i + 1;
    }
    const int32_t height = 12 + 16 * int32_t(lines);
    const int32_t cx = (gMenuMargin + gMenuRight) / 2;
    const int32_t top = gMenuHeaderHeight + (gMenuBottom - gMenuHeaderHeight - height) / 2;
    // Halving an odd width loses a pixel, which the + 1 restores: 101 spans cx - 50 to cx + 51.
    const QKFontRect clip = {cx - width / 2, top, cx + width / 2 + 1, top + height};
    for (uint32_t i = 0; i < lines; i++)
        QKFontDrawTextClipped(gDiskMessageLines[i], cx, top + 8 + 16 * int32_t(i), kWhite, 0, list,
                              QKFONT_ALIGN_CENTRE, &clip);
    FrontEndDrawPanelBox(list, float(cx - width / 2), float(top), float(width), float(height), true, true);
}

// ---- subtitles

void FrontEndWrapText(const char *line, int32_t width, int32_t font, void (*row)(const char *, void *), void *user)
{
    char buffer[512];
    // Works on a copy, because rows are cut by writing terminators into the text. A null line
    // becomes empty and gives no rows; text past 511 characters is dropped.
    std::snprintf(buffer, sizeof buffer, "%s", line ? line : "");
    char *start = buffer;
    while (*start) {
        // The longest run of whole words that fits; at least one word.
        char *end = std::strchr(start, ' ');
        if (!end) end = start + std::strlen(start);
        // Extends the row one word at a time. The first word is accepted without measuring, so the
        // loop moves on even when that word is too wide.
        for (;;) {
            if (!*end) break;
            char *next = std::strchr(end + 1, ' ');
            if (!next) next = end + std::strlen(end);
            // The text is cut at the next space only for the measurement and then restored, so the
            // width covers the whole row from start, spaces included.
            const char keep = *next;
            *next = 0;
            const bool fits = Width(start, font) <= width;
            *next = keep;
            if (!fits) break;
            end = next;
        }
        const char keep = *end;
        *end = 0;
        row(start, user);
        *end = keep;
        // Skips the one space at the break; at the end of the text start lands on the terminator
        // and the outer loop stops. If only "ab cd" fits, "ab cd ef" gives "ab cd" and then "ef".
        start = keep ? end + 1 : end;
    }
}

void FrontEndDrawSubtitles()
{
    const char *line = SequencerSubtitleLine();
    if (gInRaceMenuState || !gMenuPages[21].items[5].value || !line) return;
    // An active lesson prompt narrows the rows by 170 and moves their centre 41 to the left.
    const bool prompt = gCurrentSession == SESSION_MASTERCLASS && MasterclassPromptActive();
    struct Rows {
        int32_t x, y;
    } rows = {int32_t(gQKScreenWidth) / 2 - (prompt ? 41 : 0), int32_t(SUBTITLE_ROW)};
    // The callback is a plain function pointer, so the lambda captures nothing and gets its
    // position through user. Each row moves y down by 20: 378, 398, 418.
    FrontEndWrapText(line, gMenuRight - gMenuMargin - (prompt ? 170 : 0), 1, [](const char *text, void *user) {
        Rows *r = static_cast<Rows *>(user);
        FrontEndDrawTextShadowed(text, r->x, r->y, kWhite, 1, &gRenderLists[kOverlayList], QKFONT_ALIGN_CENTRE);
        r->y += 20;
    }, &rows);
}

// ---- text panels

void FrontEndDrawTextPanel()
{
    const uint32_t *prompts = nullptr;
    const uint32_t promptCount = MasterclassBranchPromptTexts(&prompts);
    const int32_t panel = SequencerTextPanelNumber();
    const char *lines[11] = {};
    uint32_t count = 0, targets = 0;
    // Lesson prompts take precedence over a sequence panel. They are capped at the size of lines
    // and never count as targets.
    if (promptCount && prompts) {
        for (uint32_t i = 0; i < promptCount && count < 11; i++)
            if (LanguageText(prompts[i])[0]) lines[count++] = LanguageText(prompts[i]);
    } else if (panel >= 0) {
        const uint32_t base = 562 + 11 * uint32_t(panel);
        for (uint32_t i = 0; i < 8; i++)
            if (LanguageText(base + i)[0]) lines[count++] = LanguageText(base + i);
        for (uint32_t i = 8; i < 11; i++)
            if (LanguageText(base + i)[0]) lines[count++] = LanguageText(base + i), targets++;
    }
    if (!count) return;
    RenderList *list = &gRenderLists[kOverlayList];
    int32_t width = 0;
    // i + targets >= count picks out the target rows at the end, which need 20 more for their
    // icon.
    for (uint32_t i = 0; i < count; i++) width = std::max(width, Width(lines[i], 0) + (i + targets >= count ? 20 : 0));
    const int32_t height = 20 * int32_t(count) + 8;
    const int32_t x = (int32_t(gQKScreenWidth) - width) / 2;
    const int32_t area = gMenuBottom - gMenuHeaderHeight;
    const int32_t top = promptCount ? gMenuHeaderHeight + area * 3 / 4 - height / 2
                                    : gMenuHeaderHeight + (area - height) / 2;
    static const uint32_t kMedals[3] = {0xFFFFAC00u, 0xFFBCBCBCu, 0xFF9D4623u};
    for (uint32_t i = 0; i < count; i++) {
        const int32_t y = top + 4 + 20 * int32_t(i);
        // Position among the targets, or 3 for an ordinary row. With 6 rows and 2 targets, row 4
        // gives 0 and row 5 gives 1.
        const uint32_t target = i + targets >= count ? i + targets - count : 3;
        QKFontDrawText(lines[i], x + (target < 3 ? 20 : 0), y, kWhite, 0, list, 0);
        // Without the texture library only the icon is missing; the text keeps its indent.
        if (target < 3 && gGlobTexLibrary >= 0) {
            Sprite s = {};
            s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND | QK2D_SPRITE_SOURCE;
            s.library = gGlobTexLibrary;
            s.textureId = 18;
            s.list = list;
            s.x = float(x), s.y = float(y);
            s.colour = kMedals[target];
            s.blendMode = 2;
            s.sourceX = 76, s.sourceY = 111, s.sourceWidth = 16, s.sourceHeight = 16;
            QK2DDrawSprite(&s);
        }
    }
    FrontEndDrawPanelBox(list, float(x), float(top), float(width), float(height), true, true);
}

// ---- the garage and the pit menu

void FrontEndLeaveGarage()
{
    // The setup is applied only when the driver has a car and a setup exists; the rest of the exit
    // runs either way.
    if (CarRecord *car = GameControlSlotCar(gPlayerDriver); car && gPlayerSetup) CarApplySetup(car, gPlayerSetup, true);
    // A front wing moved in the garage makes the menu's trim of the old
    // notch meaningless.
    if (gPlayerSetup && gPlayerSetup->v[32] != gGarageWingAtEntry) PitMenuClearWingTrim(gPlayerDriver);
    gFrontEndLaunchAction = 12;
    gFrontEndLaunchState = 1;
    // An unnamed or unchanged profile leaves gSessionMenuDeferred as it was.
    if (gProfileNamed && gProfileChanged) gSessionMenuDeferred = 16;
    GameSoundPlay(13);
}

void PitMenuDrawPrompts(int32_t driver)
{
    // State 1 lights the change prompt, states 0 and 2 light the move prompt with different texts,
    // and in other states both are dim. Accept is bright and back is dim in every state.
    const uint32_t state = PitMenuStateOf(driver);
    constexpr uint32_t bright = kWhite, dim = 0x80FFFFFFu, dimIcon = 0x40FFFFFFu;
    if (state == 1) FrontEndDrawPromptChange(LanguageText(162), float(kPromptRow1), bright, bright);
    else FrontEndDrawPromptChange(LanguageText(6), float(kPromptRow1), dim, dimIcon);
    if (state == 2) FrontEndDrawPromptMove(LanguageText(162), float(kPromptRow2), bright, bright);
    else if (state == 0) FrontEndDrawPromptMove(LanguageText(7), float(kPromptRow2), bright, bright);
    else FrontEndDrawPromptMove(LanguageText(6), float(kPromptRow2), dim, dimIcon);
    FrontEndDrawPromptAccept(LanguageText(157), float(kPromptRow1), bright, bright);
    FrontEndDrawPromptBack(LanguageText(6), float(kPromptRow2), dim, dimIcon);
}
