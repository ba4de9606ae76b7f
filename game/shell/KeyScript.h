// Key scripts: the program played from a text file instead of a player, for
// runs without anyone at the keyboard. Each line waits for a condition and
// then taps keys on a scripted keyboard, which the game reads as any other
// keyboard; a line may also print a report of the game's state for whoever
// watches the run from outside.
//
//   # a comment, to the end of the line; blank lines are skipped
//   <condition> [tapping <key>] [<action> ...]
//
// Conditions:
//   page <id>            menu page <id> has opened and takes keys (its rows
//                        all shown, the focus on one of them)
//   row <id> <row>       the same, with the focus on row <row> (0 the first)
//   session <name>       the session of that name is on; the name as the
//                        session log prints it, in double quotes when it
//                        holds a space ("Race Intro")
//   frames <n>           n main-loop passes after the line before was done
// While the condition does not hold, `tapping <key>` taps the key every
// few passes (a page may still be opening and drop a tap).
// Actions, done in order, one a pass: a key name (tapped: down for one
// pass, up the next) or `report`.
//
// The file comes from outside: it is read checked, and a line the reader
// cannot take is refused naming the file and the line.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    KEY_SCRIPT_LINES = 256,        // lines that do something
    KEY_SCRIPT_ACTIONS = 16,       // actions a line
    KEY_SCRIPT_LINE_CHARS = 200,   // a line's characters, its end not counted
    KEY_SCRIPT_FILE_BYTES = 65536,
    KEY_SCRIPT_MAX_FRAMES = 1000000,
    KEY_SCRIPT_NAME_CHARS = 256,   // the file's name as messages give it
    // Passes between the taps of a `tapping` key.
    KEY_SCRIPT_TAP_PASSES = 10,
    // Seconds a line may wait for its condition, and the program for its
    // end after the last line, before the run is failed.
    KEY_SCRIPT_WAIT_SECONDS = 240,
};

enum KeyScriptCondition : uint8_t {
    KEY_SCRIPT_PAGE,
    KEY_SCRIPT_ROW,
    KEY_SCRIPT_SESSION,
    KEY_SCRIPT_FRAMES,
};

// An action: a key's scan code, or KEY_SCRIPT_REPORT (no key has code 0).
enum : uint8_t { KEY_SCRIPT_REPORT = 0 };

struct KeyScriptLine {
    uint32_t number;               // in the file, from 1
    KeyScriptCondition condition;
    int32_t value;                 // the page, the session or the passes
    int32_t row;                   // KEY_SCRIPT_ROW's row
    uint8_t tapping;               // key tapped while waiting, 0 none
    uint8_t actionCount;
    uint8_t actions[KEY_SCRIPT_ACTIONS];
};

struct KeyScript {
    char file[KEY_SCRIPT_NAME_CHARS];
    uint32_t count;
    KeyScriptLine lines[KEY_SCRIPT_LINES];
};

// Reads the script from text of `size` bytes; `file` names it in messages.
// False when it is refused, the reason ("<file>:<line>: ...") in `why`.
bool KeyScriptParse(const char *file, const char *text, size_t size, KeyScript *script, char *why, size_t whySize);
// The same from the file at `path`.
bool KeyScriptRead(const char *path, KeyScript *script, char *why, size_t whySize);
// The scan code of a key name ("return", "down", "a", "f1", ...); 0 unknown.
uint8_t KeyScriptKeyCode(const char *name);

// Runs the script on the scripted keyboard `keyboard`: KeyScriptPass is
// called after each pass of the main loop. The script is kept, not copied.
void KeyScriptStart(const KeyScript *script, int keyboard);
void KeyScriptPass();
// True once a line waited too long or the program did not end after the
// last line; the run has then been ended.
bool KeyScriptFailed();

// The state a report prints, gathered now.
struct KeyScriptReport {
    int32_t page, row;             // the menu page on screen and its focused row, -1 none
    int32_t value;                 // the focused row's option value, -1 none
    int32_t session;
    const char *track;             // the track the session runs on
    uint32_t paused;               // the game world's clock is held
    int32_t cars, playerCars;      // cars in the game world, those a player drives
    float fastestComputerCar;      // length units a tick
    uint32_t carDataReferences;    // every car data record's references, each record once
    uint32_t carResourceReferences;
    int32_t cameraMode;            // the main view's camera, -1 none
    bool cameraOnPlayer;           // it follows the player's car
};
KeyScriptReport KeyScriptGather();
// The report as one line of "<label> <value>" parts apart by ", ", a text
// value in double quotes.
void KeyScriptFormat(const KeyScriptReport &report, char *out, size_t size);
