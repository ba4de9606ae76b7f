// Name entry and the on-screen keyboard.
#include "game/frontend/NameEntry.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKFont.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObject.h"
#include "engine/QKInput.h"
#include "game/frontend/FrontEnd.h"
#include "game/frontend/FrontEndDraw.h"
#include "game/frontend/FrontEndPages.h"
#include "game/frontend/FrontEndStubs.h"
#include "game/frontend/MenuOptions.h"
#include "game/frontend/MenuPages.h"
#include "game/frontend/Rewards.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Language.h"
#include "game/shell/PlayerProfile.h"
#include "game/shell/ShellStubs.h"

#include <algorithm>
#include <cstring>

// Turns typed characters into an edited name and commits it according to the page it was typed on.
// Each active update of the entry passes gQKTypedText through Take, which edits gNameEntryBuffer
// until a confirm or an escape leaves the page. gNameEntryEdit is rebuilt from that buffer on
// every such update and is what the draw shows. The on-screen keyboard is a box widget with forty
// key children: the box opens first, the keys follow once it is active, and the box keeps
// gKeyboardClip, which limits what the keys draw. The state is global, so it serves one entry and
// one keyboard at a time.
char gNameEntryBuffer[NAME_ENTRY_SIZE] = {}, gNameEntryEdit[NAME_ENTRY_SIZE] = {};
uint32_t gNameEntryRefused = 0;
uint32_t gKeyboardCase = 0;
int32_t gKeyboardFocusKey = -1;
int32_t gKeyboardClip[4] = {};

// The editing codes 31, 8 and 13 stand at the same places in both halves, so those keys work alike
// in either case; key 19 reads 31 at index 19 and again at 59.
const uint8_t kKeyboardKeys[2 * KEYBOARD_KEYS] = {
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 31,
    'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 8,
    's', 't', 'u', 'v', 'w', 'x', 'y', 'z', ' ', 13,
    '!', '?', '"', '.', ',', '-', '+', '*', '@', '$',
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 31,
    'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 8,
    'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', ' ', 13,
};

namespace {

// The keyboard measures follow from the pitch: 9 * 22 + 21 = 219 wide and 3 * 22 + 21 = 87 high.
// Changing one means changing the others.
enum : uint32_t {
    kTextGuest = 770, kTextClear = 750, kTextBackspace = 751, kTextSpace = 752,
    kCodeBackspace = 8, kCodeTab = 9, kCodeConfirm = 13, kCodeEscape = 27, kCodeClear = 31,
    kEntryHeight = 21, kEntryOpen = 200, kClose = 240, kFade = 32,
    kKeyboardWidth = 219, kKeyboardHeight = 87, kKeyPitch = 22, kKeySize = 21, kClearKey = 19,
    kHintSlot = LANGUAGE_SLOT_FIRST + LANGUAGE_SLOT_COUNT - 1,
};

// The page whose entry this is.
enum : uint32_t { kPageNewProfile = 33, kPageDriverName = 30, kPageTeamName = 32 };

// Times are compared as the signed difference of two stamps, which stays right when the 32-bit
// counter wraps.
uint32_t Now() { return gSystemWorld.clock.time; }

struct Limits {
    size_t characters;
    int32_t pixels;
};

// Both limits hold at once, and both character counts stay well below the 47 the buffer can hold.
// Any page but the two named here gets the team name's limits, which are narrower in language 2.
Limits LimitsOf(uint32_t page)
{
    if (page == kPageDriverName || page == kPageNewProfile) return {15, 118};
    return {20, gLanguage == 2 ? 133 : 153};
}

// Measures with the same font argument, 1, that the entry is drawn with, so the pixel limit
// matches what appears.
int32_t TextWidth(const char *text)
{
    int32_t width = 0, height = 0;
    QKFontMeasureText(text, &width, &height, 1);
    return width;
}

void GoBack(uint32_t page)
{
    const MenuPage &p = gMenuPages[page];
    FrontEndGotoPage(p.backPage, p.backFocus);
}

// The text must match the whole entry exactly, case included.
struct Code {
    const char *text;
    void (*effect)();
};

void UnlockEverything()
{
    gUnlockBits[0] = gUnlockBits[1] = gUnlockBits[2] = 16383;
    FrontEndApplyRewards();
}

const Code kCodes[] = {
    {"mAXsPEED", UnlockEverything},
    {"jOLT", [] { gQualifySpeedCheat = 1; }},
    {"hAZE", [] {}},
    {"gUSTY", [] { gSkyVariant = 1; }},
    {"sTORMY", [] { gSkyVariant = 2; }},
};

// The order of the checks matters: codes come first, so a code never becomes a profile name, then
// the guest's name, then an existing profile, then the guest's unsaved changes. Only a name that
// passes them all makes a profile here.
void ConfirmNewProfile(uint32_t page)
{
    for (const Code &code : kCodes)
        if (std::strcmp(gNameEntryBuffer, code.text) == 0) {
            // A code with an empty effect still counts as a match: the page closes and no profile
            // is made.
            code.effect();
            GoBack(page);
            return;
        }
    if (std::strcmp(gNameEntryBuffer, LanguageText(kTextGuest)) == 0) {
        gNameEntryRefused = 1;
        FrontEndGotoPage(62, 0);
        return;
    }
    // Set ahead of the two questions below, so pages 51 and 69 open with the same save request as
    // the direct path.
    gFrontEndSaveKind = 0;
    gFrontEndAfterSave = 2;
    if (PlayerProfileNameExists(gNameEntryBuffer)) {
        FrontEndGotoPage(51, 0);
        return;
    }
    // The guest's changes are not dropped without a question.
    if (gProfileIndex == 0 && gMainMenuShown && gProfileChanged) {
        FrontEndGotoPage(69, 0);
        return;
    }
    // Set only after the test above has read it; set earlier, the question could come up before
    // the main menu was ever shown.
    gMainMenuShown = 1;
    NameEntryMakeProfile();
    gFrontEndProfileFlags &= ~uint32_t(FRONTEND_PROFILE_LOADED);
    FrontEndGotoPage(59, 0);
}

void Confirm(uint32_t page)
{
    // Done before the branches, so every way out of a confirm has typing switched off.
    QKInputSetTyping(0);
    if (page == kPageNewProfile) {
        ConfirmNewProfile(page);
        return;
    }
    FrontEndCopyName(page == kPageDriverName ? gProfile.record.driverName : gProfile.record.teamName,
                     gNameEntryBuffer);
    gProfileChanged = 1;
    GoBack(page);
}

// Takes one typed character; false when the entry is done with.
bool Take(uint32_t page, uint8_t c)
{
    // Must come before the printable test, which would refuse a tab as a control character.
    if (c == kCodeTab) c = ' ';
    size_t n = std::strlen(gNameEntryBuffer);
    if (NameEntryPrintable(c)) {
        if (n >= NAME_ENTRY_SIZE - 1) return true;
        gNameEntryBuffer[n] = char(c);
        gNameEntryBuffer[n + 1] = 0;
        const Limits limits = LimitsOf(page);
        // The character is stored first because the width can only be measured on the whole text,
        // and taken back if it does not fit. On the driver page a sixteenth character gives n + 1
        // = 16 > 15 and is dropped.
        if (n + 1 > limits.characters || TextWidth(gNameEntryBuffer) > limits.pixels) gNameEntryBuffer[n] = 0;
        return true;
    }
    switch (c) {
    case kCodeBackspace:
        if (n) gNameEntryBuffer[n - 1] = 0;
        return true;
    case kCodeClear: gNameEntryBuffer[0] = 0; return true;
    case kCodeEscape:
        QKInputSetTyping(0);
        GoBack(page);
        return false;
    case kCodeConfirm:
        // Confirming an empty entry is ignored and typing goes on, so Confirm never receives an
        // empty name from here.
        if (!n) return true;
        Confirm(page);
        return false;
    default: return true;
    }
}

// The closing start, stamped on the first closing call.
uint32_t CloseStamp(Widget *w)
{
    // The bit, not the stamp, tells whether closing has begun, since the clock may hold any value.
    // It is or-ed in so that other bits of the word survive.
    if (!(w->user[ITEM_WORD_CLOSING] & 1u)) {
        w->user[ITEM_WORD_CLOSING] |= 1u;
        w->user[ITEM_WORD_CLOSE_START] = Now();
    }
    return w->user[ITEM_WORD_CLOSE_START];
}

float Clamp01(float f) { return std::clamp(f, 0.0f, 1.0f); }

Rect2D Box(RenderList *list, float x, float y, float width, float height, uint32_t colour)
{
    Rect2D r = {};
    r.flags = QK2D_RECT_BLEND;
    r.list = list;
    r.x = x, r.y = y, r.width = width, r.height = height;
    r.colour = colour;
    r.blendMode = 2;
    return r;
}

// An exhausted pool is a fatal error here, so callers use the result without a null test.
Widget *NewWidget()
{
    Widget *w = QKWidgetsAlloc();
    if (!w) QKFatalError("FrontEnd: the widget pool (%u widgets) is exhausted.", unsigned(QKWIDGETS_POOL));
    return w;
}

void SetAnchor(Widget *w, uint32_t anchor) { w->flags = (w->flags & ~uint32_t(QKWIDGET_ANCHOR_MASK)) | anchor; }

// gKeyboardCase is an offset into the table, 0 or 40: key 10 gives 'a' at index 10 or 'A' at index
// 50.
uint8_t KeyCode(uint32_t key) { return kKeyboardKeys[gKeyboardCase % (2 * KEYBOARD_KEYS) + key % KEYBOARD_KEYS]; }

} // namespace

// The argument is unsigned so that accented letters, 0x80 and up, do not compare as negative;
// callers holding a char must cast it.
uint32_t NameEntryPrintable(uint8_t c)
{
    if (c < 0x20 || c == 0x7F) return 0;
    // The code points Windows-1252 leaves without a character.
    return c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D;
}

// The defaults go in first because the names written afterwards would otherwise be overwritten.
// The driver and fourth names are copied from the stored name, after the guest's name may have
// replaced it.
void NameEntryMakeProfile()
{
    gProfileChosen = 1;
    PlayerProfileSetDefaults();
    FrontEndCopyName(gProfile.record.name, gNameEntryBuffer);
    const char *guest = LanguageText(kTextGuest);
    if (!gProfile.record.name[0] || std::strcmp(gProfile.record.name, guest) == 0) {
        FrontEndCopyName(gProfile.record.name, guest);
        gProfileNamed = 0;
        TextFormat(gProfile.record.teamName, PROFILE_NAME_SIZE, guest, gProfile.record.name);
    } else {
        gProfileNamed = 1;
        // The name "Ann" gives the team "Team Ann".
        TextFormat(gProfile.record.teamName, PROFILE_NAME_SIZE, "Team %s", gProfile.record.name);
    }
    FrontEndCopyName(gProfile.record.driverName, gProfile.record.name);
    FrontEndCopyName(gProfile.record.fourthName, gProfile.record.name);
    RewardsUpdateFlags();
}

// The entry takes its input in the update, so activating it has nothing to do.
void FrontEndNameEntryActivate(Widget *) {}

uint32_t FrontEndNameEntryUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    const uint32_t page = w->user[ITEM_WORD_PAGE];
    switch (w->state) {
    case QKWIDGET_OPENING:
        if (int32_t(Now() - (w->user[ITEM_WORD_APPEAR] + gMenuAppearDelay)) < 0) return QKWIDGET_OPENING;
        // Without a keyboard device typing mode stays off, and the characters come from the
        // on-screen keys.
        if (gQKKeyboardPresent) QKInputSetTyping(1);
        return QKWIDGET_ACTIVE;
    case QKWIDGET_ACTIVE: {
        if (page >= MENU_PAGE_COUNT) return QKWIDGET_ACTIVE;
        // Take relies on strlen, so the shared buffer is terminated before any character is
        // handled.
        gNameEntryBuffer[NAME_ENTRY_SIZE - 1] = 0;
        // Once Take reports that the entry is done, the rest is dropped: of "ab", confirm, "cd"
        // the last two letters never reach the buffer.
        for (const char *p = gQKTypedText; *p;)
            if (!Take(page, uint8_t(*p++))) break;
        std::snprintf(gNameEntryEdit, sizeof gNameEntryEdit, "%s", gNameEntryBuffer);
        // The cursor blinks with one clock bit, 512 units on and 512 off. It goes only into the
        // drawn copy, so it never becomes part of the name.
        if (Now() & 0x200u) {
            const size_t n = std::strlen(gNameEntryEdit);
            if (n + 1 < sizeof gNameEntryEdit) gNameEntryEdit[n] = char(NAME_ENTRY_CURSOR), gNameEntryEdit[n + 1] = 0;
        }
        // Without this the same characters would be taken again on the next update.
        QKInputClearTyped();
        return QKWIDGET_ACTIVE;
    }
    case QKWIDGET_CLOSING:
        // However the page goes, the keyboard drives the menus again.
        if (!(w->user[ITEM_WORD_CLOSING] & 1u)) QKInputSetTyping(0);
        // CloseStamp sets the bit tested above, so it has to come after that test; typing is then
        // switched off once and not on every closing update.
        return int32_t(Now() - CloseStamp(w)) < int32_t(kClose) ? QKWIDGET_CLOSING : QKWIDGET_FINISHED;
    default: return QKWIDGET_FINISHED;
    }
}

void FrontEndNameEntryDraw(Widget *w, uint32_t, float, RenderList *list)
{
    if (gFrontEndCurtainState < 3) return;
    const uint32_t now = Now();
    float f = 1.0f;
    if (w->state == QKWIDGET_OPENING) f = float(int32_t(now - w->user[ITEM_WORD_APPEAR])) / float(kEntryOpen);
    else if (w->state == QKWIDGET_CLOSING && (w->user[ITEM_WORD_CLOSING] & 1u))
        f = 1.0f - float(now - w->user[ITEM_WORD_CLOSE_START]) / float(kClose);
    // The raw fraction is negative while the appear time lies ahead and leaves the range again
    // after the last step, so it is limited before it scales the width.
    f = Clamp01(f);
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    const float width = gMenuBarWidth * f;
    // The text ends 32 pixels short of the solid bar's end, and the clip moves with the bar as it
    // opens or closes.
    const int32_t end = x + int32_t(width) - int32_t(kFade);
    QKFontSetClip(x, x, end, end, 0, 0, 0, 0);
    QKFontDrawText(gNameEntryEdit, x + 6, y, 0xFF000000u, 1, list, 0);
    QKFontSetClip(0, 0, 0, 0, 0, 0, 0, 0);
    Rect2D r = Box(list, float(x), float(y), width, float(kEntryHeight), 0xFFFFFFFFu);
    QK2DDrawRect(&r);
    r.flags |= QK2D_RECT_GRADIENT;
    // The second rectangle starts where the solid one ends and runs from opaque to transparent
    // white, giving the bar a soft end.
    r.x += width;
    r.width = float(kFade);
    r.colour2 = 0x00FFFFFFu;
    QK2DDrawRect(&r);
}

// ---- the keyboard

Widget *FrontEndCreateKeyboard()
{
    Widget *box = NewWidget();
    SetAnchor(box, QKWIDGET_ANCHOR_TOP_LEFT);
    box->x = gMenuColumnX + 25;
    // Centres the full 87 pixels between header and bottom: with a header of 100 and a bottom of
    // 600, y is 100 + 413 / 2 = 306.
    box->y = gMenuHeaderHeight + (gMenuBottom - gMenuHeaderHeight - int32_t(kKeyboardHeight)) / 2;
    box->width = box->height = 0;
    box->activate = FrontEndNoAction;
    box->handler = FrontEndKeyboardUpdate;
    box->draw = FrontEndKeyboardDraw;
    box->user[ITEM_WORD_APPEAR] = Now();
    QKWidgetsLink(box, nullptr);
    // An empty clip keeps every key hidden until the box's first update gives it a size.
    gKeyboardClip[0] = gKeyboardClip[2] = box->x;
    gKeyboardClip[1] = gKeyboardClip[3] = box->y;
    Widget *keys[KEYBOARD_KEYS];
    for (uint32_t i = 0; i < KEYBOARD_KEYS; i++) {
        Widget *k = keys[i] = NewWidget();
        SetAnchor(k, QKWIDGET_ANCHOR_PARENT);
        k->x = int32_t(kKeyPitch * (i % 10)), k->y = int32_t(kKeyPitch * (i / 10));
        k->width = k->height = int32_t(kKeySize);
        k->activate = FrontEndKeyActivate;
        k->handler = FrontEndKeyUpdate;
        k->draw = FrontEndKeyDraw;
        k->user[0] = i;
        k->user[ITEM_WORD_APPEAR] = Now();
        k->focusFlags |= QKWIDGET_FOCUSABLE;
        QKWidgetsLink(k, box);
    }
    // A second pass, because the links need all forty pointers. Both directions wrap: left of
    // column 0 is (0 + 9) % 10 = 9, and up from row 0 is row 3.
    for (uint32_t i = 0; i < KEYBOARD_KEYS; i++) {
        const uint32_t row = i / 10, column = i % 10;
        keys[i]->links[QKWIDGET_LEFT] = keys[row * 10 + (column + 9) % 10];
        keys[i]->links[QKWIDGET_RIGHT] = keys[row * 10 + (column + 1) % 10];
        keys[i]->links[QKWIDGET_UP] = keys[(row + 3) % 4 * 10 + column];
        keys[i]->links[QKWIDGET_DOWN] = keys[(row + 1) % 4 * 10 + column];
    }
    // Must name the key that is focused on the next line, since the prompt bar reads its label
    // from this index.
    gKeyboardFocusKey = int32_t(kClearKey);
    QKWidgetsFocus(keys[kClearKey]);
    return box;
}

// Sets the box's size and the clip together. At f = 0.5 they are 109 by 43, so the first five
// columns of the top two rows show.
static void KeyboardSize(Widget *w, float f)
{
    w->width = int32_t(float(kKeyboardWidth) * f);
    w->height = int32_t(float(kKeyboardHeight) * f);
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    gKeyboardClip[0] = x, gKeyboardClip[1] = y;
    gKeyboardClip[2] = x + w->width, gKeyboardClip[3] = y + w->height;
}

uint32_t FrontEndKeyboardUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    const uint32_t now = Now();
    switch (w->state) {
    case QKWIDGET_OPENING: {
        const uint32_t passed = now - w->user[ITEM_WORD_APPEAR];
        // Reaching the delay returns before the division below, which also covers a delay of zero
        // once the appear time has come.
        if (int32_t(passed) >= int32_t(gMenuAppearDelay)) {
            KeyboardSize(w, 1.0f);
            return QKWIDGET_ACTIVE;
        }
        KeyboardSize(w, Clamp01(float(int32_t(passed)) / float(gMenuAppearDelay)));
        return QKWIDGET_OPENING;
    }
    case QKWIDGET_ACTIVE: return QKWIDGET_ACTIVE;
    case QKWIDGET_CLOSING: {
        const bool first = !(w->user[ITEM_WORD_CLOSING] & 1u);
        const uint32_t stamp = CloseStamp(w);
        // The first closing update only stamps the start; the box keeps its size until the next
        // one.
        if (first) return QKWIDGET_CLOSING;
        KeyboardSize(w, std::max(float(int32_t(stamp + kClose - now)) / float(kClose), 0.0f));
        return int32_t(now - stamp) >= int32_t(kClose) ? QKWIDGET_FINISHED : QKWIDGET_CLOSING;
    }
    default: return QKWIDGET_FINISHED;
    }
}

void FrontEndKeyboardDraw(Widget *w, uint32_t, float, RenderList *)
{
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    FrontEndDrawFrame(float(x), float(y), float(w->width), float(w->height));
    // The list handed in is not used: the lines and the backing go to list 16.
    RenderList *list = &gRenderLists[16];
    Line2D line = {};
    line.flags = QK2D_LINE_SINGLE;
    line.list = list;
    line.colour = 0xFFFFFFFFu;
    for (int32_t dx = 0; dx <= w->width; dx += int32_t(kKeyPitch)) {
        line.start = {float(x + dx), float(y), 0.0f, 0.0f};
        line.end = {float(x + dx), float(y + w->height), 0.0f, 0.0f};
        QK2DDrawLine(&line);
    }
    for (int32_t dy = 0; dy <= w->height; dy += int32_t(kKeyPitch)) {
        line.start = {float(x), float(y + dy), 0.0f, 0.0f};
        line.end = {float(x + w->width), float(y + dy), 0.0f, 0.0f};
        QK2DDrawLine(&line);
    }
    Rect2D r = Box(list, float(x), float(y), float(w->width), float(w->height), 0xFF000000u);
    QK2DDrawRect(&r);
}

void FrontEndKeyActivate(Widget *w)
{
    const size_t n = std::strlen(gQKTypedText);
    // A key pressed while the typed text is full is dropped, which keeps the terminator inside the
    // buffer.
    if (n >= QKINPUT_TYPED_MAX) return;
    gQKTypedText[n] = char(KeyCode(w->user[0]));
    gQKTypedText[n + 1] = 0;
}

uint32_t FrontEndKeyUpdate(Widget *w, uint32_t, uint32_t, uint32_t)
{
    switch (w->state) {
    // Keys cannot be used before the box has fully opened.
    case QKWIDGET_OPENING: return w->parent && w->parent->state == QKWIDGET_ACTIVE ? QKWIDGET_ACTIVE : QKWIDGET_OPENING;
    case QKWIDGET_ACTIVE:
        if (QKInputWasPressed(gQKCtlKeyLShift) || QKInputWasPressed(gQKCtlKeyRShift))
            gKeyboardCase = gKeyboardCase ? 0u : uint32_t(KEYBOARD_UPPER);
        return QKWIDGET_ACTIVE;
    default: return QKWIDGET_FINISHED;
    }
}

// A key's label: its own word for the editing keys, else its character.
static void KeyLabel(uint8_t code, char *out)
{
    switch (code) {
    case kCodeBackspace: std::strcpy(out, "<-"); break;
    case kCodeConfirm: std::strcpy(out, "OK"); break;
    case kCodeClear: std::strcpy(out, "<<"); break;
    default: out[0] = char(code), out[1] = 0; break;
    }
}

void FrontEndKeyDraw(Widget *w, uint32_t, float, RenderList *list)
{
    int32_t x = 0, y = 0;
    QKWidgetsGetPosition(w, &x, &y);
    // Tests the key's top left corner alone, so keys appear one by one as the box grows; the clip
    // below cuts a label that is only partly inside.
    if (x < gKeyboardClip[0] || x >= gKeyboardClip[2] || y < gKeyboardClip[1] || y >= gKeyboardClip[3]) return;
    char label[4];
    KeyLabel(KeyCode(w->user[0]), label);
    const bool lit = (w->focusFlags & QKWIDGET_HIGHLIGHTED) && w->state == QKWIDGET_ACTIVE;
    const QKFontRect clip = {gKeyboardClip[0], gKeyboardClip[1], gKeyboardClip[2], gKeyboardClip[3]};
    QKFontDrawTextClipped(label, x + int32_t(kKeySize) / 2, y + 2, lit ? 0xFF000000u : 0xFFFFFFFFu, 1, list,
                          QKFONT_ALIGN_CENTRE, &clip);
    if (lit) {
        Rect2D r = Box(list, float(x), float(y), float(kKeySize), float(kKeySize), 0xFFFFFFFFu);
        QK2DDrawRect(&r);
    }
}

uint32_t FrontEndKeyboardKeyText()
{
    if (gKeyboardFocusKey < 0 || gKeyboardFocusKey >= int32_t(KEYBOARD_KEYS)) return kTextClear;
    const uint8_t code = KeyCode(uint32_t(gKeyboardFocusKey));
    switch (code) {
    case kCodeBackspace: return kTextBackspace;
    case kCodeClear: return kTextClear;
    case ' ': return kTextSpace;
    default: break;
    }
    char label[4];
    KeyLabel(code, label);
    // The slot is shared and rewritten on each call, so the returned id shows the label of the
    // latest call only.
    LanguageSetText(kHintSlot, label);
    return kHintSlot;
}

uint32_t FrontEndKeyboardKeyBright()
{
    if (gKeyboardFocusKey < 0 || gKeyboardFocusKey >= int32_t(KEYBOARD_KEYS)) return 1;
    // The confirm key is dim while the name is empty, matching Take, which ignores a confirm then.
    return KeyCode(uint32_t(gKeyboardFocusKey)) != kCodeConfirm || gNameEntryBuffer[0] != 0;
}
