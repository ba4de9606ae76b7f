// The lesson script compiler: a ".spt" text of one statement per line,
// compiled in place into the byte code the lesson runner walks.
//
//   "#" n                          label n := here (no code)
//   "continue" STATE               1, state
//   "branch" S1 L1 S2 L2           2, s1, L1, s2, L2
//   "test" K L0 .. L5              't', K, L0 .. L5
//   "goto" L                       'g', L
//   "end"                          'e'
//   "layout" A B                   'l', A, B (a sequence name follows)
//   "MstrClss\..."                 the name and its terminating zero
//
// The first line names the lesson's track; a closing 'e' follows the text.
#pragma once

#include <cstdint>

enum : uint32_t {
    MASTERCLASS_LABELS = 40,
    MASTERCLASS_LESSONS = 8,
    MASTERCLASS_NO_LABEL = 0xFFFFFFFFu,
    // Room a compiled script needs beyond its text: the zero of a last line
    // without its CR and the closing 'e'.
    MASTERCLASS_SCRIPT_SPARE = 2,
};

// Byte codes.
enum : uint8_t {
    MC_CONTINUE = 1,
    MC_BRANCH = 2,
    MC_TEST = 't',
    MC_GOTO = 'g',
    MC_END = 'e',
    MC_LAYOUT = 'l',
    MC_NAME = 'M',   // a sequence name: every one starts "MstrClss\"
};

// Prompt states of a continue or branch.
enum : uint8_t { MC_STATE_CONTINUE = 0, MC_STATE_TRY_AGAIN = 1, MC_STATE_OTHER = 2 };

struct MasterclassProgram {
    uint32_t codeSize;                       // bytes of code, the closing 'e' included
    uint32_t track;                          // offset of the track name (always 0)
    uint32_t start;                          // offset of the first code after the track name
    uint32_t labels[MASTERCLASS_LABELS];     // code offsets, MASTERCLASS_NO_LABEL undefined
};

// Compiles the size bytes of text in place; capacity (at least size +
// MASTERCLASS_SCRIPT_SPARE) is what the buffer holds. A script is refused
// (0, with why naming the file and the line) for a label outside 0..39 or
// never defined, a number over 255 or not digits, a missing or extra
// argument, a lesson over 7, a goto or layout leading to no step, a first
// line that is no track name, and a line that is neither a statement nor a
// sequence name under "MstrClss\".
uint32_t MasterclassCompileScript(uint8_t *text, uint32_t size, uint32_t capacity, const char *file,
                                  MasterclassProgram *program, char *why, uint32_t whySize);

// The bytes one code occupies at offset at (a name: its text and zero), 0
// when the byte there is no code or the code runs past size.
uint32_t MasterclassCodeLength(const uint8_t *code, uint32_t size, uint32_t at);
