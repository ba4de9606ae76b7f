/*
 * Compiles a lesson script inside its own buffer: the write offset w trails the read offset r,
 * which works because no line compiles to more bytes than it held. Each line is cut at its CR,
 * matched by its leading letters, built up in a small array and copied back, while labels go into
 * the program's table as code offsets. Label uses are gathered on the way and checked after the
 * last line, since a label may be defined below its use. The first refusal writes its message and
 * ends the work with 0, leaving the text partly overwritten.
 */
#include "game/frontend/MasterclassScript.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The first letter of a name doubles as its byte code MC_NAME, so a name is stored without a code
// byte in front.
constexpr char kNamePrefix[] = "MstrClss\\";

struct Line {
    const uint8_t *p, *end;
};

bool Blank(uint8_t c) { return c == ' ' || c == '\t'; }

void SkipBlanks(Line *l)
{
    while (l->p < l->end && Blank(*l->p)) l->p++;
}

// Tests leading letters only and asks for no blank after them, so "goto5" is a goto with label 5.
// The length test keeps memcmp inside the line.
bool StartsWith(const Line &l, const char *word)
{
    const size_t n = std::strlen(word);
    return size_t(l.end - l.p) >= n && std::memcmp(l.p, word, n) == 0;
}

// Holds the place and the buffer for messages. The main function sets line back to an earlier one
// before a late refusal, so that the message names the line at fault.
struct Compiler {
    const char *file;
    uint32_t line = 0;
    char *why;
    uint32_t whySize;

    // The result is false in every case, so a check can return the refusal directly. The attribute
    // counts the hidden this as argument 1, which makes the format 2 and its values 3.
    bool Refuse(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (why && whySize) std::snprintf(why, whySize, "%s line %u: %s", file, line, text);
        return false;
    }

    // A run of decimal digits after blanks; refused when there is none, when
    // anything but a blank ends it, or when it is over max.
    bool Number(Line *l, uint32_t max, const char *what, uint8_t *out)
    {
        SkipBlanks(l);
        if (l->p == l->end) return Refuse("%s is missing", what);
        uint32_t v = 0;
        // The whole word is measured before any digit is taken: messages can then quote all of it,
        // and the test after the loop can tell whether the digits filled it.
        const uint8_t *first = l->p, *token = l->p;
        while (token < l->end && !Blank(*token)) token++;
        const int shown = int(token - first);
        while (l->p < l->end && std::isdigit(*l->p)) {
            v = v * 10 + uint32_t(*l->p - '0');
            // Tested after each digit, so v never passes 2559 and a long run of digits cannot wrap
            // round to a small number.
            if (v > 255) return Refuse("%s %.*s is over 255", what, shown, first);
            l->p++;
        }
        // "12x" stops at the x and "abc" at its first letter; both leave p short of the word's
        // end.
        if (l->p != token) return Refuse("%s \"%.*s\" is not a number", what, shown, first);
        if (v > max) return Refuse("%s %u is outside 0..%u", what, v, max);
        *out = uint8_t(v);
        return true;
    }

    bool Label(Line *l, uint8_t *out) { return Number(l, MASTERCLASS_LABELS - 1, "label", out); }

    // The next word: its state number.
    static uint8_t State(Line *l)
    {
        SkipBlanks(l);
        const uint8_t *first = l->p;
        while (l->p < l->end && !Blank(*l->p)) l->p++;
        const size_t n = size_t(l->p - first);
        // The length is compared first, so a longer word with the same beginning does not match.
        // An unknown or absent word is not refused but becomes MC_STATE_OTHER.
        if (n == 11 && std::memcmp(first, "ST_CONTINUE", 11) == 0) return MC_STATE_CONTINUE;
        if (n == 12 && std::memcmp(first, "ST_TRY_AGAIN", 12) == 0) return MC_STATE_TRY_AGAIN;
        return MC_STATE_OTHER;
    }

    bool Finished(Line *l)
    {
        SkipBlanks(l);
        if (l->p == l->end) return true;
        return Refuse("unexpected \"%.*s\"", int(l->end - l->p), l->p);
    }
};

struct Use {
    uint32_t line, label, at;  // at: offset of the using code
    bool step;                 // the label must lead to a step
};

} // namespace

uint32_t MasterclassCodeLength(const uint8_t *code, uint32_t size, uint32_t at)
{
    if (at >= size) return 0;
    uint32_t n = 0;
    switch (code[at]) {
    case MC_CONTINUE: n = 2; break;
    case MC_BRANCH: n = 5; break;
    case MC_TEST: n = 8; break;
    case MC_GOTO: n = 2; break;
    case MC_END: n = 1; break;
    case MC_LAYOUT: n = 3; break;
    case MC_NAME: {
        const void *zero = std::memchr(code + at, 0, size - at);
        // The zero is counted: "MstrClss\a" has 10 characters and occupies 11 bytes. Without a
        // zero before size the length is 0.
        return zero ? uint32_t(static_cast<const uint8_t *>(zero) - (code + at)) + 1 : 0;
    }
    default: return 0;
    }
    return at + n <= size ? n : 0;
}

uint32_t MasterclassCompileScript(uint8_t *text, uint32_t size, uint32_t capacity, const char *file,
                                  MasterclassProgram *program, char *why, uint32_t whySize)
{
    Compiler c{file ? file : "(script)", 0, why, whySize};
    if (why && whySize) why[0] = 0;
    if (!text || !program || capacity < size + MASTERCLASS_SCRIPT_SPARE) {
        c.Refuse("no room to compile");
        return 0;
    }
    for (uint32_t &l : program->labels) l = MASTERCLASS_NO_LABEL;
    program->track = 0;
    program->start = 0;
    program->codeSize = 0;
    // Uses are checked once every label is known.
    std::vector<Use> uses;
    bool haveTrack = false;
    uint32_t layoutAt = MASTERCLASS_NO_LABEL, layoutLine = 0;

    uint32_t r = 0, w = 0;
    while (r < size) {
        c.line++;
        const uint32_t begin = r;
        while (r < size && text[r] != '\r') r++;
        Line l{text + begin, text + r};
        if (r < size) {
            r++;
            // An LF is swallowed only straight after a CR; alone it does not end a line.
            if (r < size && text[r] == '\n') r++;
        }
        SkipBlanks(&l);
        // Blank and ";" lines give no code but have already been counted, so line numbers in
        // messages match the text.
        if (l.p == l.end || *l.p == ';') continue;

        uint8_t code[8];
        uint32_t n = 0, labelArgs[6], labelCount = 0;
        bool stepLabels = false;
        // Each label argument goes both into the code and into labelArgs, from which the uses are
        // recorded once the line is accepted.
        auto label = [&](uint8_t *out) {
            if (!c.Label(&l, out)) return false;
            labelArgs[labelCount++] = *out;
            return true;
        };
        const bool statement = *l.p == '#' || StartsWith(l, "continue") || StartsWith(l, "branch") ||
                               StartsWith(l, "test") || StartsWith(l, "goto") || StartsWith(l, "end") ||
                               StartsWith(l, "layout");
        if (!haveTrack) {
            if (statement) return c.Refuse("the first line must name the track"), 0;
            haveTrack = true;
        } else if (*l.p == '#') {
            l.p++;
            uint8_t v = 0;
            if (!c.Label(&l, &v) || !c.Finished(&l)) return 0;
            // w is where the next code will go, so the label marks whatever follows it. A number
            // defined twice keeps the later offset.
            program->labels[v] = w;
            continue;
        } else if (StartsWith(l, "continue")) {
            l.p += 8;
            code[n++] = MC_CONTINUE;
            code[n++] = Compiler::State(&l);
        } else if (StartsWith(l, "branch")) {
            l.p += 6;
            code[n++] = MC_BRANCH;
            code[n++] = Compiler::State(&l);
            if (!label(&code[n++])) return 0;
            code[n++] = Compiler::State(&l);
            if (!label(&code[n++])) return 0;
        } else if (StartsWith(l, "test")) {
            l.p += 4;
            code[n++] = MC_TEST;
            if (!c.Number(&l, MASTERCLASS_LESSONS - 1, "lesson", &code[n++])) return 0;
            for (int i = 0; i < 6; i++)
                if (!label(&code[n++])) return 0;
        } else if (StartsWith(l, "goto")) {
            l.p += 4;
            code[n++] = MC_GOTO;
            if (!label(&code[n++])) return 0;
            stepLabels = true;
        } else if (StartsWith(l, "end")) {
            l.p = l.end;   // the keyword's letters are the statement, whatever follows
            code[n++] = MC_END;
        } else if (StartsWith(l, "layout")) {
            l.p += 6;
            code[n++] = MC_LAYOUT;
            if (!c.Number(&l, 255, "layout", &code[n++]) || !c.Number(&l, 255, "layout", &code[n++])) return 0;
        } else if (!StartsWith(l, kNamePrefix)) {
            return c.Refuse("\"%.*s\" is neither a statement nor a sequence name", int(l.end - l.p), l.p), 0;
        }
        // Names leave n at 0 and skip this test, as l.p still stands at their text.
        if (n && !c.Finished(&l)) return 0;

        if (layoutAt != MASTERCLASS_NO_LABEL && statement) {
            c.line = layoutLine;
            return c.Refuse("a layout must be followed by a sequence name"), 0;
        }
        layoutAt = MASTERCLASS_NO_LABEL;
        if (n) {
            for (uint32_t i = 0; i < labelCount; i++) uses.push_back({c.line, labelArgs[i], w, stepLabels});
            if (code[0] == MC_LAYOUT) layoutAt = w, layoutLine = c.line;
            std::memcpy(text + w, code, n);   // never past the line just read
            w += n;
        } else {
            // A name: the line itself and its zero (the zero takes the CR's place).
            const uint32_t length = uint32_t(l.end - l.p);
            // Source and target lie in the same buffer and can overlap, hence memmove.
            std::memmove(text + w, l.p, length);
            w += length;
            text[w++] = 0;
            // Only the track name finds start at 0: "abc" fills offsets 0 to 2, its zero goes to
            // 3, and start becomes 4.
            if (program->start == 0) program->start = w;
        }
    }
    if (!haveTrack) return c.Refuse("the script names no track"), 0;
    if (layoutAt != MASTERCLASS_NO_LABEL) {
        c.line = layoutLine;
        return c.Refuse("a layout must be followed by a sequence name"), 0;
    }
    // Uses the last spare byte in the tightest case: "abc" without a CR has size 3, its zero lands
    // at 3 and this code at 4, five bytes in all. It also gives a label at the end of the text a
    // code to point at.
    text[w++] = MC_END;
    program->codeSize = w;
    for (const Use &u : uses) {
        c.line = u.line;
        const uint32_t at = program->labels[u.label];
        if (at == MASTERCLASS_NO_LABEL) return c.Refuse("label %u is not defined", u.label), 0;
        // Only a goto sets step, so a goto to a label standing right before "end" is refused,
        // while a test or branch may lead there.
        if (u.step && text[at] != MC_LAYOUT && text[at] != MC_NAME)
            return c.Refuse("goto %u leads to no step", u.label), 0;
    }
    return 1;
}
