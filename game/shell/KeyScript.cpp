/*
 * Drives the game from a text script of key presses and prints its state on request. KeyScriptRead
 * loads the file and hands it to KeyScriptParse, whose Reader turns each line into a condition and
 * a list of actions, or stops with a reason. KeyScriptStart then points the single run state at
 * the script, which is not copied and must outlive the run. Each KeyScriptPass waits for the
 * current line's condition, does at most one action through the scripted keyboard and moves on. A
 * wait that lasts too long prints the line, marks the run failed and asks the program to quit.
 */
#include "game/shell/KeyScript.h"

#include "engine/QK3D/QKWidgets.h"
#include "engine/QKGameObject.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/frontend/MenuPages.h"
#include "game/shell/GameControl.h"
#include "game/shell/Main.h"
#include "game/shell/Session.h"
#include "game/view/Camera.h"
#include "game/view/Views.h"
#include "platform/dinput8/dinput8_script.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ------------------------------------------------------------------ reading

namespace {

struct KeyName {
    const char *name;
    uint8_t code;
};

// Names are compared exactly, in lower case. No key may be called "report", which Line takes as an
// action before it looks here, and no code may be 0, which stands for an unknown name.
const KeyName kKeys[] = {
    {"escape", DIK_ESCAPE}, {"return", DIK_RETURN},   {"space", DIK_SPACE},     {"tab", DIK_TAB},
    {"backspace", DIK_BACK}, {"up", DIK_UP},          {"down", DIK_DOWN},       {"left", DIK_LEFT},
    {"right", DIK_RIGHT},   {"pageup", DIK_PRIOR},    {"pagedown", DIK_NEXT},   {"home", DIK_HOME},
    {"end", DIK_END},       {"insert", DIK_INSERT},   {"delete", DIK_DELETE},   {"lshift", DIK_LSHIFT},
    {"rshift", DIK_RSHIFT}, {"lcontrol", DIK_LCONTROL}, {"rcontrol", DIK_RCONTROL}, {"lalt", DIK_LMENU},
    {"ralt", DIK_RMENU},    {"minus", DIK_MINUS},     {"equals", DIK_EQUALS},   {"comma", DIK_COMMA},
    {"period", DIK_PERIOD}, {"slash", DIK_SLASH},     {"f1", DIK_F1},           {"f2", DIK_F2},
    {"f3", DIK_F3},         {"f4", DIK_F4},           {"f5", DIK_F5},           {"f6", DIK_F6},
    {"f7", DIK_F7},         {"f8", DIK_F8},           {"f9", DIK_F9},           {"f10", DIK_F10},
    {"f11", DIK_F11},       {"f12", DIK_F12},         {"a", DIK_A},             {"b", DIK_B},
    {"c", DIK_C},           {"d", DIK_D},             {"e", DIK_E},             {"f", DIK_F},
    {"g", DIK_G},           {"h", DIK_H},             {"i", DIK_I},             {"j", DIK_J},
    {"k", DIK_K},           {"l", DIK_L},             {"m", DIK_M},             {"n", DIK_N},
    {"o", DIK_O},           {"p", DIK_P},             {"q", DIK_Q},             {"r", DIK_R},
    {"s", DIK_S},           {"t", DIK_T},             {"u", DIK_U},             {"v", DIK_V},
    {"w", DIK_W},           {"x", DIK_X},             {"y", DIK_Y},             {"z", DIK_Z},
    {"0", DIK_0},           {"1", DIK_1},             {"2", DIK_2},             {"3", DIK_3},
    {"4", DIK_4},           {"5", DIK_5},             {"6", DIK_6},             {"7", DIK_7},
    {"8", DIK_8},           {"9", DIK_9},
};

// One line's words, each a copy ended by 0; a quoted word keeps its spaces.
// A word's copy and its end take no more room than the characters it was
// read from (a quoted word drops its two quotes), but for the last word's
// end at the line's end.
struct Words {
    char text[KEY_SCRIPT_LINE_CHARS + 1];
    // These point into text, so a Words is passed by address and not copied. Each word uses up at
    // least one character of the line, so a line of full length cannot need more entries than
    // there are.
    const char *word[KEY_SCRIPT_LINE_CHARS];
    uint32_t count = 0;
};

// Each step returns false through Refuse, which has by then written the reason, so callers just
// pass the false on. After a refusal the script may hold the lines read before it.
class Reader {
public:
    Reader(const char *file, KeyScript *script, char *why, size_t whySize)
        : file_(file), script_(script), why_(why), whySize_(whySize)
    {
    }

    bool Parse(const char *text, size_t size)
    {
        std::snprintf(script_->file, sizeof(script_->file), "%s", file_);
        script_->count = 0;
        if (size > KEY_SCRIPT_FILE_BYTES) return Refuse(0, "longer than %u bytes", unsigned(KEY_SCRIPT_FILE_BYTES));
        uint32_t number = 0;
        for (size_t at = 0; at < size;) {
            // Blank and comment lines are counted too, so the numbers in messages match the file
            // as an editor shows it.
            number++;
            size_t end = at;
            while (end < size && text[end] != '\n') end++;
            size_t length = end - at;
            if (length && text[at + length - 1] == '\r') length--;
            if (!Line(number, text + at, length)) return false;
            at = end + 1;
        }
        if (script_->count == 0) return Refuse(0, "holds no lines to run");
        return true;
    }

private:
    bool Refuse(uint32_t line, const char *format, ...) __attribute__((format(printf, 3, 4)))
    {
        char reason[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(reason, sizeof(reason), format, args);
        va_end(args);
        if (line) std::snprintf(why_, whySize_, "%s:%u: %s", file_, unsigned(line), reason);
        else std::snprintf(why_, whySize_, "%s: %s", file_, reason);
        return false;
    }

    bool Split(uint32_t number, const char *line, size_t length, Words *words)
    {
        if (length > KEY_SCRIPT_LINE_CHARS)
            return Refuse(number, "longer than %u characters", unsigned(KEY_SCRIPT_LINE_CHARS));
        char *out = words->text;
        for (size_t i = 0; i < length;) {
            const char c = line[i];
            // The cast matters where char is signed: a byte of 0x80 or more would be negative
            // there and be refused as a control character.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return Refuse(number, "a control character (code %u) at column %u", unsigned(static_cast<unsigned char>(c)),
                              unsigned(i + 1));
            if (c == ' ' || c == '\t') {
                i++;
                continue;
            }
            // A # begins a comment wherever it stands outside quotes, even straight after a word:
            // up#x gives the one word up.
            if (c == '#') break;
            words->word[words->count++] = out;
            if (c == '"') {
                const size_t open = i++;
                while (i < length && line[i] != '"') {
                    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f)
                        return Refuse(number, "a control character (code %u) at column %u",
                                      unsigned(static_cast<unsigned char>(line[i])), unsigned(i + 1));
                    *out++ = line[i++];
                }
                if (i >= length) return Refuse(number, "the quote at column %u is not closed", unsigned(open + 1));
                i++;
            } else {
                while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '#' && line[i] != '"') {
                    // Stops the word without a message; the outer loop then meets the same
                    // character and refuses it with its column.
                    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7f) break;
                    *out++ = line[i++];
                }
            }
            *out++ = 0;
        }
        return true;
    }

    // A count in decimal digits from `least` to `most`.
    bool Number(uint32_t number, const Words &w, uint32_t &at, const char *what, int32_t least, int32_t most,
                int32_t *value)
    {
        if (at >= w.count) return Refuse(number, "%s is missing", what);
        const char *s = w.word[at++];
        int64_t n = 0;
        size_t digits = 0;
        for (; s[digits]; digits++) {
            // Ten digits fit easily in 64 bits, so n cannot overflow before the range test. A bad
            // character or an eleventh digit sets n to -1, which is refused because callers give a
            // least of 0 or 1; a negative least would let it through.
            if (s[digits] < '0' || s[digits] > '9' || digits >= 10) {
                n = -1;
                break;
            }
            n = n * 10 + (s[digits] - '0');
        }
        if (digits == 0 || n < least || n > most)
            return Refuse(number, "%s \"%.32s\" is not a number from %d to %d", what, s, int(least), int(most));
        *value = int32_t(n);
        return true;
    }

    bool Key(uint32_t number, const char *word, uint8_t *code)
    {
        *code = KeyScriptKeyCode(word);
        return *code ? true : Refuse(number, "no key is named \"%.32s\"", word);
    }

    // A line is a condition with its values, then an optional "tapping" and key, then the actions.
    // "row 3 2 tapping down return report" waits for row 2 of page 3, tapping down until it is
    // reached, then taps return and prints a report. With no actions the line is just a wait.
    bool Line(uint32_t number, const char *line, size_t length)
    {
        Words w;
        if (!Split(number, line, length, &w)) return false;
        if (w.count == 0) return true;
        // Tested after the blank-line return, so comments after the last permitted line are still
        // accepted.
        if (script_->count >= KEY_SCRIPT_LINES) return Refuse(number, "more than %u lines to run", unsigned(KEY_SCRIPT_LINES));
        KeyScriptLine l = {};
        l.number = number;
        uint32_t at = 1;
        const char *condition = w.word[0];
        if (std::strcmp(condition, "page") == 0 || std::strcmp(condition, "row") == 0) {
            l.condition = condition[0] == 'p' ? KEY_SCRIPT_PAGE : KEY_SCRIPT_ROW;
            if (!Number(number, w, at, "the page", 0, int32_t(MENU_PAGE_COUNT) - 1, &l.value)) return false;
            if (l.condition == KEY_SCRIPT_ROW && !Number(number, w, at, "the row", 0, int32_t(MENU_PAGE_ITEMS) - 1, &l.row))
                return false;
        } else if (std::strcmp(condition, "session") == 0) {
            l.condition = KEY_SCRIPT_SESSION;
            if (at >= w.count) return Refuse(number, "the session is missing");
            const char *name = w.word[at++];
            l.value = SESSION_NONE;
            for (int32_t s = 0; s < SESSION_COUNT; s++)
                if (std::strcmp(SessionName(s), name) == 0) l.value = s;
            if (l.value == SESSION_NONE) return Refuse(number, "no session is named \"%.32s\"", name);
        } else if (std::strcmp(condition, "frames") == 0) {
            l.condition = KEY_SCRIPT_FRAMES;
            if (!Number(number, w, at, "the frames", 1, int32_t(KEY_SCRIPT_MAX_FRAMES), &l.value)) return false;
        } else {
            return Refuse(number, "no condition is named \"%.32s\" (page, row, session or frames)", condition);
        }
        if (at < w.count && std::strcmp(w.word[at], "tapping") == 0) {
            if (l.condition == KEY_SCRIPT_FRAMES) return Refuse(number, "a wait in frames taps no key");
            if (++at >= w.count) return Refuse(number, "the key to tap is missing");
            if (!Key(number, w.word[at++], &l.tapping)) return false;
        }
        for (; at < w.count; at++) {
            if (l.actionCount >= KEY_SCRIPT_ACTIONS)
                return Refuse(number, "more than %u actions", unsigned(KEY_SCRIPT_ACTIONS));
            // A report shares the byte with the key codes, so KEY_SCRIPT_REPORT must differ from
            // each code in kKeys. Key is called for other words alone and overwrites it.
            uint8_t code = KEY_SCRIPT_REPORT;
            if (std::strcmp(w.word[at], "report") != 0 && !Key(number, w.word[at], &code)) return false;
            l.actions[l.actionCount++] = code;
        }
        script_->lines[script_->count++] = l;
        return true;
    }

    const char *file_;
    KeyScript *script_;
    char *why_;
    size_t whySize_;
};

} // namespace

uint8_t KeyScriptKeyCode(const char *name)
{
    for (const KeyName &k : kKeys)
        if (std::strcmp(k.name, name) == 0) return k.code;
    return 0;
}

// The text needs no closing 0, as size bounds the reading. The script keeps a copy of the file
// name and codes, not pointers into the text.
bool KeyScriptParse(const char *file, const char *text, size_t size, KeyScript *script, char *why, size_t whySize)
{
    return Reader(file, script, why, whySize).Parse(text, size);
}

bool KeyScriptRead(const char *path, KeyScript *script, char *why, size_t whySize)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::snprintf(why, whySize, "%s: cannot be opened", path);
        return false;
    }
    // One byte more than a script may hold tells a file that is too long.
    static char text[KEY_SCRIPT_FILE_BYTES + 1];
    const size_t size = std::fread(text, 1, sizeof(text), f);
    // The error state has to be read before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::snprintf(why, whySize, "%s: cannot be read", path);
        return false;
    }
    return KeyScriptParse(path, text, size, script, why, whySize);
}

// ------------------------------------------------------------------ report

namespace {

// The low 16 bits of a handle pick the record, and the whole handle must then match. Handle
// 0x20005 looks at record 5 and gives null if that record now carries 0x30005, so a stale handle
// does not reach a newer object.
QKGameObject *LiveObject(QKObjectHandle handle)
{
    QKGameObject *o = handle == QK_NO_OBJECT ? nullptr : QKGameObjectGetRecord(handle & 0xffffu);
    return o && o->objectClass && o->handle == handle ? o : nullptr;
}

// The focused row of the page on screen, -1 none.
int32_t FocusedRow(int32_t page)
{
    if (page < 0 || page >= int32_t(MENU_PAGE_COUNT) || !gQKWidgetsFocus) return -1;
    const MenuPage &p = gMenuPages[page];
    for (int32_t i = 0; i < p.count && i < int32_t(MENU_PAGE_ITEMS); i++)
        if (p.items[i].widget == gQKWidgetsFocus) return i;
    return -1;
}

// The page is on screen and takes keys: it and every row of it have opened,
// and the focus is lit on one of its rows. Keys tapped before are dropped.
bool PageTakesKeys(int32_t page)
{
    if (gMenuPageId != page || page < 0 || page >= int32_t(MENU_PAGE_COUNT)) return false;
    const MenuPage &p = gMenuPages[page];
    if (!p.widget || p.widget->state != QKWIDGET_ACTIVE || p.count <= 0) return false;
    for (int32_t i = 0; i < p.count && i < int32_t(MENU_PAGE_ITEMS); i++)
        if (!p.items[i].widget || p.items[i].widget->state != QKWIDGET_ACTIVE) return false;
    // A row of 0 or more means the focus is not null, so this order lets the flags be read.
    return FocusedRow(page) >= 0 && (gQKWidgetsFocus->focusFlags & QKWIDGET_HIGHLIGHTED);
}

} // namespace

KeyScriptReport KeyScriptGather()
{
    KeyScriptReport r = {};
    r.page = gMenuPageId;
    r.row = FocusedRow(gMenuPageId);
    // A row is found just on a page within range, so both indexes are valid here; otherwise the
    // value is -1.
    r.value = r.row >= 0 ? gMenuPages[r.page].items[r.row].value : -1;
    r.session = gCurrentSession;
    r.track = gTrackName;
    r.paused = gActiveWorld && gActiveWorld->clock.paused ? 1 : 0;
    r.cars = gActiveCount;
    for (int32_t i = 0; i < gActiveCount; i++) {
        const CarRecord *car = GameControlSlotCar(gActiveSlots[i]);
        // A slot without a car is left out of the player count and the speed, though it still
        // counts in cars.
        if (!car) continue;
        if (car->flags & CAR_HUMAN) r.playerCars++;
        else r.fastestComputerCar = std::max(r.fastestComputerCar, car->speed);
    }
    r.carDataReferences = CarDataReferencesHeld();
    r.carResourceReferences = gCarResourceRefs;
    r.cameraMode = -1;
    QKGameObject *camera = gMainView ? LiveObject(gMainView->camera) : nullptr;
    if (const CameraRecord *record = camera ? CameraGetRecord(camera) : nullptr) {
        r.cameraMode = record->mode;
        // The target must be a real object first, since two handles that both mean no object would
        // compare equal.
        r.cameraOnPlayer = gPlayerDriver >= 0 && record->target != QK_NO_OBJECT &&
                           record->target == GameControlSlotHandle(gPlayerDriver);
    }
    return r;
}

void KeyScriptFormat(const KeyScriptReport &r, char *out, size_t size)
{
    const char *cameraName =
        r.cameraMode >= 0 && r.cameraMode < int32_t(CAMERA_MODE_COUNT) ? gCameraModeNames[r.cameraMode] : "none";
    std::snprintf(out, size,
                  "page %d, row %d, value %d, session \"%s\", track \"%.64s\", paused %u, cars %d, player cars %d, "
                  "fastest computer car %.1f, car data references %u, car resource references %u, camera %d, "
                  "camera name \"%s\", camera on the player %d",
                  int(r.page), int(r.row), int(r.value), SessionName(r.session), r.track ? r.track : "", unsigned(r.paused),
                  int(r.cars), int(r.playerCars), double(r.fastestComputerCar), unsigned(r.carDataReferences),
                  unsigned(r.carResourceReferences), int(r.cameraMode), cameraName, r.cameraOnPlayer ? 1 : 0);
}

// ------------------------------------------------------------------ running

namespace {

using Clock = std::chrono::steady_clock;

// State of the one run. A non-zero down means a key is still held, and since is the time the
// current line began, which the time limit is measured from.
struct Run {
    const KeyScript *script = nullptr;
    int keyboard = -1;
    uint32_t line = 0;
    uint32_t action = 0;
    bool reached = false;   // the line's condition has held
    uint8_t down = 0;       // the key tapped last pass, let go this one
    uint32_t passes = 0;    // waited on the line
    uint32_t sinceTap = 0;
    Clock::time_point since;
    bool failed = false;
};
Run sRun;

bool Holds(const KeyScriptLine &l)
{
    switch (l.condition) {
    case KEY_SCRIPT_PAGE: return PageTakesKeys(l.value);
    case KEY_SCRIPT_ROW: return PageTakesKeys(l.value) && FocusedRow(l.value) == l.row;
    case KEY_SCRIPT_SESSION: return gCurrentSession == l.value;
    // The pass is counted before this test, so "frames 1" holds on the first pass that looks at
    // the line.
    case KEY_SCRIPT_FRAMES: return sRun.passes >= uint32_t(l.value);
    }
    return false;
}

void Press(uint8_t key)
{
    DInputScriptSetKey(sRun.keyboard, key, true);
    sRun.down = key;
}

void Fail(uint32_t number, const char *reason)
{
    std::fprintf(stderr, "Keys: %s:%u: %s\n", sRun.script->file, unsigned(number), reason);
    std::fflush(stderr);
    sRun.failed = true;
    gQKQuit = 1;
}

// The steady clock keeps a change of the system time from ending or stretching a wait.
bool TimedOut() { return Clock::now() - sRun.since > std::chrono::seconds(KEY_SCRIPT_WAIT_SECONDS); }

void NextLine()
{
    sRun.line++;
    sRun.action = 0;
    sRun.reached = false;
    sRun.passes = 0;
    // The first tap of a `tapping` key is made at once.
    sRun.sinceTap = KEY_SCRIPT_TAP_PASSES;
    sRun.since = Clock::now();
}

} // namespace

void KeyScriptStart(const KeyScript *script, int keyboard)
{
    sRun = Run{};
    sRun.script = script;
    sRun.keyboard = keyboard;
    sRun.line = ~0u;
    NextLine();
}

bool KeyScriptFailed() { return sRun.failed; }

// Meant to be called over and over; it does nothing before KeyScriptStart or after a failure. A
// tap takes two passes, down in one and up in the next, and the release pass neither tests a
// condition nor counts towards a wait in frames.
void KeyScriptPass()
{
    if (!sRun.script || sRun.failed) return;
    // A pass with the key up between two taps.
    if (sRun.down) {
        DInputScriptSetKey(sRun.keyboard, sRun.down, false);
        sRun.down = 0;
        return;
    }
    // After the last line the program is expected to end by itself, within the same time limit.
    // Reading lines[count - 1] relies on a script of at least one line, which Parse insists on.
    if (sRun.line >= sRun.script->count) {
        if (TimedOut())
            Fail(sRun.script->lines[sRun.script->count - 1].number, "the program did not end after the last line");
        return;
    }
    const KeyScriptLine &l = sRun.script->lines[sRun.line];
    // Once the condition has held it is not tested again, because the line's own keys may leave
    // the page or row it asked for.
    if (!sRun.reached) {
        sRun.passes++;
        if (!Holds(l)) {
            // The time limit is tested before tapping. The release pass does not raise sinceTap,
            // so taps come KEY_SCRIPT_TAP_PASSES + 1 passes apart: with a value of 10, a press in
            // pass 1 is followed by one in pass 12.
            if (TimedOut()) {
                Fail(l.number, "its condition did not hold in time");
            } else if (l.tapping && ++sRun.sinceTap >= KEY_SCRIPT_TAP_PASSES) {
                sRun.sinceTap = 0;
                Press(l.tapping);
            }
            return;
        }
        sRun.reached = true;
    }
    // The first action runs in the very pass where the condition holds; each further one takes a
    // later pass.
    if (sRun.action < l.actionCount) {
        const uint8_t a = l.actions[sRun.action++];
        if (a == KEY_SCRIPT_REPORT) {
            char text[400];
            KeyScriptFormat(KeyScriptGather(), text, sizeof(text));
            std::printf("Keys: line %u: %s\n", unsigned(l.number), text);
            std::fflush(stdout);
        } else {
            Press(a);
        }
        if (sRun.action < l.actionCount) return;
    }
    // Reached in the same pass as the last action, so its key may still be down while the next
    // line's time already runs; the next pass lets it go first.
    NextLine();
}
