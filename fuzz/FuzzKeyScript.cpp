/*
 * Runs one input through the key-script parser twice, from memory and then from a file, and fails
 * when the two answers differ. The verdict on the text in memory decides what the file must give:
 * the same refusal, or the same count of equal lines. A refusal has to carry a terminated reason
 * that opens with its source's name. A taken script has to keep its conditions, values and line
 * numbers within the limits tested here.
 */
#include "fuzz/FuzzTargets.h"

#include "game/frontend/MenuPages.h"
#include "game/shell/KeyScript.h"
#include "game/shell/Session.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kName[] = "fuzz.keys";

// A refusal names the file first, in a message that fits its buffer.
void CheckRefusal(const char *why, size_t size, const char *file)
{
    // The terminator is looked for first, and only within size, because the string tests below
    // would otherwise read on past an unterminated buffer.
    if (!std::memchr(why, 0, size)) FuzzFail("a refusal without its end");
    if (!why[0]) FuzzFail("a refusal without its reason");
    const size_t n = std::strlen(file);
    // The name may be followed by a colon or by the end of the text. A name cut short by a small
    // buffer fails, so the buffer must hold the whole of it.
    if (std::strncmp(why, file, n) != 0 || (why[n] != ':' && why[n] != 0)) FuzzFail("a refusal not naming the file");
}

// What a taken script holds is what the runner can act on.
void CheckScript(const KeyScript &s)
{
    if (s.count == 0 || s.count > KEY_SCRIPT_LINES) FuzzFail("a script taken with no lines or too many");
    uint32_t previous = 0;
    for (uint32_t i = 0; i < s.count; i++) {
        const KeyScriptLine &l = s.lines[i];
        // Since previous starts at 0, the first number must be at least 1, and equal numbers fail
        // too: 1, 4, 4 stops at the third line.
        if (l.number <= previous) FuzzFail("line numbers that do not rise");
        previous = l.number;
        switch (l.condition) {
        case KEY_SCRIPT_ROW:
            if (l.row < 0 || l.row >= int32_t(MENU_PAGE_ITEMS)) FuzzFail("a row outside the page");
            // A row condition also carries a page in its value, so it has to pass the page test as
            // well.
            [[fallthrough]];
        case KEY_SCRIPT_PAGE:
            if (l.value < 0 || l.value >= int32_t(MENU_PAGE_COUNT)) FuzzFail("a page that does not exist");
            break;
        case KEY_SCRIPT_SESSION:
            if (l.value < 0 || l.value >= int32_t(SESSION_COUNT)) FuzzFail("a session that does not exist");
            break;
        case KEY_SCRIPT_FRAMES:
            if (l.value < 1 || l.value > int32_t(KEY_SCRIPT_MAX_FRAMES)) FuzzFail("a wait of frames out of range");
            if (l.tapping) FuzzFail("a wait in frames that taps");
            break;
        default: FuzzFail("a condition that does not exist");
        }
        if (l.actionCount > KEY_SCRIPT_ACTIONS) FuzzFail("more actions than a line holds");
    }
}

bool SameLine(const KeyScriptLine &a, const KeyScriptLine &b)
{
    // The row counts only for a row condition, the one kind whose row is range-checked above. The
    // actions are compared last, once both counts are known to agree.
    return a.number == b.number && a.condition == b.condition && a.value == b.value &&
           (a.condition != KEY_SCRIPT_ROW || a.row == b.row) && a.tapping == b.tapping &&
           a.actionCount == b.actionCount && std::memcmp(a.actions, b.actions, a.actionCount) == 0;
}

}  // namespace

int FuzzKeyScript(const uint8_t *data, size_t size)
{
    // Inputs up to twice KEY_SCRIPT_FILE_BYTES go through, so texts longer than that constant
    // reach the parser as well.
    if (size > 2 * KEY_SCRIPT_FILE_BYTES) return 0;
    // The text in a block of exactly its size, so a read past it shows.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    auto parsed = std::make_unique<KeyScript>();
    // A small message buffer: a long reason is cut, never overrun.
    char why[48];
    // A fill other than zero keeps a missing terminator from being hidden by zeros already in the
    // buffer.
    std::memset(why, 0x55, sizeof why);
    const bool taken = KeyScriptParse(kName, text.get(), size, parsed.get(), why, sizeof why);
    // This comes before the verdict is looked at, so a refused script must keep the name too.
    if (std::strcmp(parsed->file, kName) != 0) FuzzFail("the script does not keep its file's name");
    if (taken) CheckScript(*parsed);
    else CheckRefusal(why, sizeof why, kName);

    // The same bytes from a file: the same answer, the same lines.
    FuzzWriteFile("keys.txt", data, size);
    const std::string path = FuzzEngineRoot() + "/keys.txt";
    auto read = std::make_unique<KeyScript>();
    char whyRead[256];
    const bool readTaken = KeyScriptRead(path.c_str(), read.get(), whyRead, sizeof whyRead);
    if (readTaken != taken) FuzzFail("the file and its text answer differently");
    if (!readTaken) {
        // The file reader names the path it was given, not kName, so the refusal is held against
        // path.
        CheckRefusal(whyRead, sizeof whyRead, path.c_str());
        return 0;
    }
    if (read->count != parsed->count) FuzzFail("the file and its text give other lines");
    for (uint32_t i = 0; i < parsed->count; i++)
        if (!SameLine(read->lines[i], parsed->lines[i])) FuzzFail("the file and its text give other lines");
    return 0;
}
