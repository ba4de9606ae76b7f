// The award card and the card album.
#include "game/frontend/CardAlbum.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKSysDevice.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/Panels.h"
#include "game/frontend/Rewards.h"
#include "game/shell/Language.h"
#include "game/shell/Main.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/Season.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Draws the two award card screens and runs the album's slides. CardAlbumUpdate times the current
// transition by the system world's clock; when it ends, the queued one takes over and Enter does
// its work: turning the page, holding or releasing textures, switching between the page and zoom
// windows. The draw functions turn the same transition number and gAlbumFraction into positions,
// and Text and Piece cut what they draw to gAlbumWindow. Transition 0 is rest, 1 to 4 move the
// three cards, 5 to 8 the zoomed card, 9 ends the zoom and 10 leaves the album.
AlbumWindow gAlbumWindow = {};
uint32_t gAlbumTransitionStart = 0;
float gAlbumFraction = 0.0f;

namespace {

enum : uint32_t { kWidth = 448, kListText = 20, kDriverPages = 9 };
constexpr uint32_t kBackdrop = 0xB4000000u, kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;
constexpr uint32_t kSlotColours[REWARD_SLOTS] = {0xFF592E33u, 0xFF666666u, 0xFF3D331Eu};
constexpr uint32_t kAlbumTextures[4] = {ALBUM_CARD_BACK, ALBUM_RIBBON, ALBUM_LOCKED_DRIVER, ALBUM_LOCKED_TEAM};

uint32_t Now() { return gSystemWorld.clock.time; }
float ScreenWidth() { return float(gQKScreenWidth); }
float ContentTop() { return gLogoBoxTop; }
float ContentBottom() { return gLogoBoxBottom; }
float Middle() { return (gLogoBoxTop + gLogoBoxBottom) / 2.0f; }

// Null for a page or slot out of range; Picture and Thumbnail turn that into -1, which Piece and
// Resident skip.
const SeasonCardRecord *Card(uint32_t page, uint32_t slot)
{
    return page < REWARD_PAGES && slot < REWARD_SLOTS ? SeasonCard(page * REWARD_SLOTS + slot) : nullptr;
}
// Despite its name, the record's word "unused" holds the texture id of the large picture shown in
// the zoom view.
int32_t Picture(const SeasonCardRecord *c) { return c ? int32_t(c->unused) : -1; }
int32_t Thumbnail(const SeasonCardRecord *c) { return c ? int32_t(c->texture) : -1; }
bool Held(uint32_t page, uint32_t slot) { return RewardIsUnlocked(page, slot) != 0; }
// Both indices wrap, so the table is not read past its cards: page 15, slot 4 reads entry 1 * 3 +
// 1 = 4, given 14 pages of 3.
int32_t Reward(uint32_t page, uint32_t slot) { return gRewardTable[page % REWARD_PAGES * REWARD_SLOTS + slot % REWARD_SLOTS]; }

void Resident(int32_t library, int32_t id, uint32_t on)
{
    if (library >= 0 && id >= 0) QKTexFileSetResident(library, id, on);
}
void Thumbnails(uint32_t page, uint32_t on)
{
    for (uint32_t s = 0; s < REWARD_SLOTS; s++) Resident(gSeasonTextures, Thumbnail(Card(page, s)), on);
}
void AlbumTextures(uint32_t on)
{
    for (uint32_t id : kAlbumTextures) Resident(gGlobTexLibrary, int32_t(id), on);
}

// The window is 232 high, from 136 above the middle to 96 below. The slides in DrawCard are
// matched to it: 230 down puts the page title, the highest piece at 134 above the middle, on the
// bottom edge, and 200 up takes the ribbon, the lowest, past the top.
void PageWindow()
{
    const float m = Middle();
    gAlbumWindow = {m - 136.0f, m + 96.0f, gLogoBoxLeft + 10.0f, gLogoBoxRight - 10.0f, 20.0f, 20.0f, 20.0f};
}
void ZoomWindow()
{
    gAlbumWindow = {ContentTop(), ContentBottom() - 1.0f, gLogoBoxLeft + 10.0f, gLogoBoxRight - 10.0f,
                    0.0f, 10.0f, 20.0f};
}

void Rect(float x, float y, float width, float height, uint32_t colour)
{
    Rect2D r = {};
    r.flags = QK2D_RECT_BLEND;
    r.list = &gRenderLists[kListText];
    r.x = x, r.y = y, r.width = width, r.height = height;
    r.colour = colour;
    r.blendMode = 2;
    QK2DDrawRect(&r);
}

// Text clipped to the window and faded within its bands.
void Text(const char *text, float x, float y, uint32_t colour, int32_t font, uint32_t align)
{
    const AlbumWindow &w = gAlbumWindow;
    QKFontSetClip(int32_t(w.left), int32_t(w.left + w.bandSide), int32_t(w.right - w.bandSide), int32_t(w.right),
                  int32_t(w.top), int32_t(w.top + w.bandTop), int32_t(w.bottom - w.bandBottom), int32_t(w.bottom));
    QKFontDrawText(text, int32_t(x), int32_t(y), colour, font, &gRenderLists[kListText], align);
    QKFontSetClip(0, 0, 0, 0, 0, 0, 0, 0);
}

// A texture clipped to the window: drawn faded in the bands, not at all
// outside.
void Piece(int32_t library, int32_t id, float x, float y, uint32_t colour = kWhite)
{
    // The whole sprite gets one alpha, taken at its y, and is dropped when its x is outside the
    // window; unlike text it is not cut at the edges or faded in the side bands.
    if (library < 0 || id < 0) return;
    const uint32_t alpha = CardAlbumBandAlpha(y);
    if (!alpha || x < gAlbumWindow.left || x > gAlbumWindow.right) return;
    Sprite s = {};
    s.flags = QK2D_SPRITE_COLOUR | QK2D_SPRITE_BLEND;
    s.library = library;
    s.textureId = uint32_t(id);
    s.list = &gRenderLists[kListText];
    s.x = x, s.y = y;
    // The band's alpha scales the colour's own: band 127 with an opaque colour gives 127 * 255 /
    // 255 = 127.
    s.colour = (colour & 0x00FFFFFFu) | (alpha * (colour >> 24) / 255u) << 24;
    s.blendMode = 2;
    QK2DDrawSprite(&s);
}

uint32_t KindText(uint32_t page, uint32_t slot)
{
    if (page == 13 && slot == 2) return 515;
    return page < kDriverPages ? 513 : 514;
}

void DrawCard(uint32_t slot)
{
    // Slots lie 140 apart about the screen's centre: on a 640 wide screen at 180, 320 and 460.
    const uint32_t page = gAlbumPage % REWARD_PAGES;
    const float x = ScreenWidth() / 2.0f + (float(slot) - 1.0f) * 140.0f;
    float y = Middle() - 84.0f;
    const float u = gAlbumFraction;
    const bool idle = gAlbumTransition == 0, selected = slot == gAlbumSlot;
    // Transitions 1 and 2 bring the cards in from below and from above, ending at offset 0; 3 and
    // 4 take them out downwards and upwards, starting at 0. At u = 0.5 transition 1 stands 115
    // below its place.
    switch (gAlbumTransition) {
    case 1: y += 230.0f - 230.0f * u; break;
    case 2: y += -200.0f + 200.0f * u; break;
    case 3: y += 230.0f * u; break;
    case 4: y += -200.0f * u; break;
    default: break;
    }
    if (idle && selected) {
        y -= 20.0f;
        Text(LanguageText(510 + slot), x, Middle() + 39.0f, kWhite, 0, QKFONT_ALIGN_CENTRE);
    }
    // The page title belongs to the middle card, so it is drawn once and slides with the page. The
    // added 20 cancels the lift of a selected middle card, which keeps the title still.
    if (slot == 1) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %u", LanguageText(740), unsigned(page + 1));
        Text(text, x, y - 50.0f + (idle && selected ? 20.0f : 0.0f), kWhite, 0, QKFONT_ALIGN_CENTRE);
    }
    Text(LanguageText(KindText(page, slot)), x - 4.0f, y + 90.0f, kSlotColours[slot], 0, QKFONT_ALIGN_CENTRE);
    if (Held(page, slot)) {
        Piece(gSeasonTextures, Thumbnail(Card(page, slot)), x - 34.0f, y + 16.0f);
        if (Reward(page, slot)) Piece(gGlobTexLibrary, ALBUM_RIBBON, x - 25.0f, y + 105.0f);
    } else {
        Piece(gGlobTexLibrary, page < kDriverPages ? ALBUM_LOCKED_DRIVER : ALBUM_LOCKED_TEAM, x - 34.0f, y + 16.0f);
    }
}

void DrawPageView()
{
    const float X = (ScreenWidth() - float(kWidth)) / 2.0f, Y = ContentTop() + 10.0f, bottom = ContentBottom();
    // The heading and caption must stay put while the cards slide, so the window is opened wide
    // for them and put back before the cards are drawn. The 1e9 still fits the int32_t that Text
    // converts it to.
    const AlbumWindow saved = gAlbumWindow;
    gAlbumWindow = {0.0f, 1e9f, 0.0f, 1e9f, 0.0f, 0.0f, 0.0f};
    Text(LanguageText(664), X + 224.0f, Y + 3.0f, kWhite, 1, QKFONT_ALIGN_CENTRE);
    Text(LanguageText(CardAlbumCaption(gAlbumPage, gAlbumSlot)), X + 224.0f, bottom - 67.0f, kWhite, 0,
         QKFONT_ALIGN_CENTRE);
    gAlbumWindow = saved;
    for (uint32_t s = 0; s < REWARD_SLOTS; s++) DrawCard(s);
    // The backdrops come after the text because in this list an earlier draw lies over a later
    // one, as with the zoomed picture and the back. With Y = 50 and bottom = 450 the panels span
    // 50 to 70, 71 to 379 and 380 to 400, leaving one-pixel gaps.
    Rect(X, Y, float(kWidth), 20.0f, kBackdrop);
    Rect(X, Y + 21.0f, float(kWidth), bottom - 71.0f - (Y + 21.0f), kBackdrop);
    Rect(X, bottom - 70.0f, float(kWidth), 20.0f, kBackdrop);
}

const char *EventName()
{
    const SeasonEventRecord *event = SeasonEvent(0);
    return event ? SeasonText(event->name) : "";
}

// The layout depends on the page: driver pages have eleven label and value rows, the other pages
// seven centred pairs, and the third card of page 13 one wrapped paragraph. A card with no record
// draws nothing, not even the card back.
void DrawBack(uint32_t page, uint32_t slot, float bx, float y)
{
    const SeasonCardRecord *card = Card(page, slot);
    if (!card) return;
    char label[160];
    if (page < kDriverPages) {
        Text(EventName(), bx + 106.0f, y + 20.0f, kBlack, 1, QKFONT_ALIGN_CENTRE);
        for (uint32_t k = 0; k < 11; k++) {
            // Rows are 22 apart, with the last three set 5 lower as a group: row 7 is at y + 199,
            // row 8 at y + 226.
            const float ly = y + 45.0f + 22.0f * float(k) + (k >= 8 ? 5.0f : 0.0f);
            TextFormat(label, sizeof label, "%s:", LanguageText(519 + k));
            Text(label, bx + 10.0f, ly, kBlack, 0, 0);
            // The labels run in another order than the record's texts: row 0 shows text 3, row 7
            // text 10, and row 8 wraps round to text 0.
            Text(SeasonText(card->texts[(k + 3) % 11]), bx + (k == 7 ? 177.0f : 183.0f), ly, kBlack, 0,
                 QKFONT_ALIGN_CENTRE);
        }
    } else if (!(page == 13 && slot == 2)) {
        for (uint32_t k = 0; k < 7; k++) {
            const float ly = y + 44.0f + 37.0f * float(k);
            char format[160];
            // Two passes: the first adds the colon to the label, the second treats the result as a
            // format and puts the event name in. If the second returns 0, the label is shown as
            // the first pass left it.
            TextFormat(format, sizeof format, "%s:", LanguageText(530 + k));
            if (!TextFormat(label, sizeof label, format, EventName())) std::snprintf(label, sizeof label, "%s", format);
            Text(label, bx + 106.0f, ly, kBlack, 0, QKFONT_ALIGN_CENTRE);
            Text(SeasonText(card->texts[k]), bx + 106.0f, ly + 14.0f, kBlack, 0, QKFONT_ALIGN_CENTRE);
        }
    } else {
        char joined[512];
        std::snprintf(joined, sizeof joined, "%s %s %s", SeasonText(card->texts[0]), SeasonText(card->texts[1]),
                      SeasonText(card->texts[2]));
        struct Rows {
            float x, y;
        } rows = {bx + 8.0f, y + 45.0f};
        // The wrapper calls back once per line. The callback cannot capture, so the running
        // position travels through the user pointer and moves down 15 after each line.
        FrontEndWrapText(joined, 200, 0, [](const char *text, void *user) {
            Rows *r = static_cast<Rows *>(user);
            Text(text, r->x, r->y, kBlack, 0, 0);
            r->y += 15.0f;
        }, &rows);
    }
    // The back's ruled lines and frame.
    for (float ly = y + 30.0f; ly < y + 300.0f; ly += 30.0f) Rect(bx + 4.0f, ly, 204.0f, 1.0f, 0x40000000u);
    // Drawn last so that it lies under the text and the ruled lines.
    Piece(gGlobTexLibrary, ALBUM_CARD_BACK, bx, y);
}

// Transition 5 brings the picture in from the left, 7 slides the back out from under it, 8 moves
// the picture over the back, and 6 takes it off to the right. On a 640 wide screen the picture
// rests at x = 94 and the back at 334. The back is left out in 5 and 6, when the picture travels
// alone.
void DrawZoomView()
{
    const uint32_t page = gAlbumPage % REWARD_PAGES, slot = gAlbumSlot % REWARD_SLOTS;
    const float px = ScreenWidth() / 2.0f - 226.0f, y = Middle() - 150.0f, u = gAlbumFraction;
    float x = px, bx = px + 240.0f;
    bool back = true;
    switch (gAlbumTransition) {
    case 5: x = gLogoBoxLeft - 229.0f + (px - (gLogoBoxLeft - 229.0f)) * u; back = false; break;
    case 7: bx = px + 240.0f * u; break;
    case 8: x = px + 240.0f * u; break;
    case 6: x = px + 240.0f + (gLogoBoxRight - (px + 240.0f)) * u; back = false; break;
    default: break;
    }
    // The picture covers the back that slides from under it.
    if (gAlbumCardShown >= 0) Piece(gSeasonTextures, gAlbumCardShown, x, y);
    if (back) DrawBack(page, slot, bx, y);
}

// The entry action of the transition that became the current one.
void Enter(Widget *w, uint32_t t)
{
    (void)w;
    const uint32_t page = gAlbumPage % REWARD_PAGES;
    switch (t) {
    case 1:
    case 2: {
        // Adding REWARD_PAGES before subtracting keeps the unsigned value from wrapping: page 0
        // goes back to 13.
        const uint32_t next = t == 1 ? (page + 1) % REWARD_PAGES : (page + REWARD_PAGES - 1) % REWARD_PAGES;
        Thumbnails(page, 0);
        gAlbumPage = next;
        Thumbnails(next, 1);
        break;
    }
    case 5: {
        // The page's thumbnails give way to the one large picture. The use taken here is released
        // in transition 9 through gAlbumCardShown, so that id must not change in between.
        Thumbnails(page, 0);
        const int32_t picture = Picture(Card(page, gAlbumSlot % REWARD_SLOTS));
        if (picture >= 0 && gSeasonTextures >= 0) {
            TextureInfo info = {};
            QKTexFileUseTexture(gSeasonTextures, picture, &info);
        }
        gAlbumCardShown = picture;
        Resident(gGlobTexLibrary, ALBUM_CARD_BACK, 1);
        ZoomWindow();
        // The queue is set here so that the back slides out as soon as the picture has arrived.
        gAlbumNextTransition = 7;
        break;
    }
    case 6: gAlbumNextTransition = 9; break;
    case 9:
        Resident(gGlobTexLibrary, ALBUM_CARD_BACK, 0);
        if (gAlbumCardShown >= 0 && gSeasonTextures >= 0) QKTexFileReleaseTexture(gSeasonTextures, gAlbumCardShown);
        gAlbumCardShown = -1;
        Thumbnails(page, 1);
        PageWindow();
        // Set directly, so Enter does not run for transition 1 and the page number stays: the same
        // page slides back in from below. CardAlbumUpdate has already stored 9 by now, so this
        // value is the one that remains.
        gAlbumTransition = 1;
        break;
    // Gives back what CardAlbumCreate and the page turns made resident. Launch state 10 also stops
    // both draw functions, which need 9.
    case 10:
        AlbumTextures(0);
        Thumbnails(page, 0);
        FrontEndClosePage();
        gFrontEndLaunchState = 10;
        break;
    default: break;
    }
}

} // namespace

// With top 164 and a band of 20, y = 174 gives 255 * 10 / 20 = 127. The tests for a positive band
// keep a window without a band, such as the zoom window's top, from dividing by zero.
uint32_t CardAlbumBandAlpha(float y)
{
    const AlbumWindow &w = gAlbumWindow;
    if (y < w.top || y > w.bottom) return 0;
    if (w.bandTop > 0.0f && y < w.top + w.bandTop) return uint32_t(255.0f * (y - w.top) / w.bandTop);
    if (w.bandBottom > 0.0f && y > w.bottom - w.bandBottom) return uint32_t(255.0f * (w.bottom - y) / w.bandBottom);
    return 255;
}

// Returns a language text id. A card not held gives 482 + page, so page 3 gives 485. A held card
// is captioned by its reward; rewards outside the listed ranges, such as 0, 9 or 20, fall through
// to 496 + page.
uint32_t CardAlbumCaption(uint32_t page, uint32_t slot)
{
    page %= REWARD_PAGES;
    if (!Held(page, slot % REWARD_SLOTS)) return 482 + page;
    const int32_t r = Reward(page, slot);
    if (r == -2) return 542;
    if (r == -1) return 541;
    if ((r >= 2 && r <= 8) || (r >= 10 && r <= 16)) return 537;
    if (r >= 21 && r <= 32) return 540;
    return 496 + page;
}

// ---- the award card

int32_t AwardCardShown()
{
    // gAwardCardsPending counts down while the index counts up: with three cards, pending 3, 2, 1
    // shows entries 0, 1, 2, and pending 0 stays on entry 2. A pending count above the list's is
    // turned away first, since the subtraction would wrap.
    const uint32_t count = std::min<uint32_t>(gAwardListCount, REWARD_AWARD_LIST);
    if (!count || gAwardCardsPending > count) return -1;
    const uint32_t index = std::min(count - gAwardCardsPending, count - 1);
    const int32_t card = gAwardList[index][0];
    return card >= 0 && card < int32_t(REWARD_ALBUM_CARDS) ? card : -1;
}

Widget *AwardCardCreate(Widget *parent)
{
    Widget *w = QKWidgetsAlloc();
    if (!w) QKFatalError("FrontEnd: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT;
    w->x = int32_t((ScreenWidth() - float(kWidth)) / 2.0f);
    w->y = int32_t((ContentTop() + ContentBottom() - 80.0f) / 2.0f);
    w->handler = AwardCardUpdate;
    w->draw = AwardCardDraw;
    w->user[ITEM_WORD_APPEAR] = Now();
    QKWidgetsLink(w, parent);
    gAwardCardsPending = std::min<uint32_t>(gAwardListCount, REWARD_AWARD_LIST);
    return w;
}

// Has no opening or closing phase: the widget is active at once and finished on the first update
// after it is told to close.
uint32_t AwardCardUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    return w->state <= QKWIDGET_ACTIVE ? QKWIDGET_ACTIVE : QKWIDGET_FINISHED;
}

void AwardCardDraw(Widget *w, uint32_t, float, RenderList *)
{
    if (gFrontEndLaunchState != 9) return;
    const int32_t card = AwardCardShown();
    if (card < 0) return;
    // Undoes 3 * page + slot: card 20 is page 6, slot 2.
    const uint32_t page = uint32_t(card) / REWARD_SLOTS, slot = uint32_t(card) % REWARD_SLOTS;
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    RenderList *list = &gRenderLists[kListText];
    char won[160];
    if (!TextFormat(won, sizeof won, LanguageText(517), LanguageText(510 + slot)))
        std::snprintf(won, sizeof won, "%s", LanguageText(517));
    const char *lines[4] = {LanguageText(516), LanguageText(496 + page), won, LanguageText(518)};
    for (uint32_t i = 0; i < 4; i++)
        QKFontDrawText(lines[i], x + 224, y + 5 + 20 * int32_t(i), kWhite, 0, list, QKFONT_ALIGN_CENTRE);
    Rect(float(x), float(y), float(kWidth), 80.0f, kBackdrop);
}

// ---- the album

Widget *CardAlbumCreate(Widget *parent)
{
    Widget *w = QKWidgetsAlloc();
    if (!w) QKFatalError("FrontEnd: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | QKWIDGET_ANCHOR_TOP_LEFT;
    w->x = int32_t((ScreenWidth() - float(kWidth)) / 2.0f);
    w->y = int32_t(ContentTop() + 10.0f);
    w->handler = CardAlbumUpdate;
    w->draw = CardAlbumDraw;
    w->user[ITEM_WORD_APPEAR] = Now();
    QKWidgetsLink(w, parent);
    PageWindow();
    gAlbumPage %= REWARD_PAGES;
    gAlbumSlot %= REWARD_SLOTS;
    gAlbumTransition = 1;
    gAlbumNextTransition = 0;
    gAlbumCardShown = -1;
    gAlbumTransitionStart = Now();
    gAlbumFraction = 0.0f;
    AlbumTextures(1);
    Thumbnails(gAlbumPage, 1);
    return w;
}

uint32_t CardAlbumUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    const uint32_t now = Now();
    if (w->state >= QKWIDGET_CLOSING) return QKWIDGET_FINISHED;
    // Holding the start at the present time keeps the first slide at fraction 0 until the widget
    // is active; the idle branch does the same, so a transition set from elsewhere starts from 0
    // too.
    if (w->state == QKWIDGET_OPENING) gAlbumTransitionStart = now;
    if (!gAlbumTransition) {
        gAlbumTransitionStart = now;
        gAlbumFraction = 0.0f;
        return QKWIDGET_ACTIVE;
    }
    gAlbumFraction = std::min(float(int32_t(now - gAlbumTransitionStart)) / float(ALBUM_TRANSITION_MS), 1.0f);
    if (gAlbumFraction >= 1.0f) {
        // The queued transition is taken and the queue cleared before Enter runs, because Enter
        // may queue a follow-up or replace the current one. Half way, at 150 of 300 ms, the
        // fraction is 0.5.
        gAlbumTransition = gAlbumNextTransition;
        gAlbumNextTransition = 0;
        Enter(w, gAlbumTransition);
        gAlbumTransitionStart = now;
        gAlbumFraction = 0.0f;
    }
    return QKWIDGET_ACTIVE;
}

void CardAlbumDraw(Widget *, uint32_t, float, RenderList *)
{
    if (gFrontEndLaunchState != 9) return;
    // Transitions 5 to 8 are tested as well as the shown card, so a card without a picture (-1)
    // still uses the zoom layout while they run.
    if (gAlbumCardShown >= 0 || gAlbumTransition == 5 || gAlbumTransition == 7 || gAlbumTransition == 8 ||
        gAlbumTransition == 6)
        DrawZoomView();
    else
        DrawPageView();
}
