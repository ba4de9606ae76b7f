// The base services of the Windows stand-in: the millisecond tick, debugger
// output, the console and the modal message box.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start, wrapping at 2^32 (GetTickCount).
uint32_t GetTickCount();
// Tests replace the tick source; null restores the real monotonic clock.
void Win32SetTickCountHook(uint32_t (*hook)());
// The tick for readers that only look at it (a sound device playing out its
// buffers): a test's clock that moves on with every read answers them
// through `peek` without moving. Without a peek hook, GetTickCount.
uint32_t Win32PeekTickCount();
void Win32SetTickPeekHook(uint32_t (*peek)());

// Debugger output: standard error on this platform.
void OutputDebugStringA(const char *text);
// Console output (standard output).
void WriteConsoleA(const char *text);

// Message box styles and results (our own values).
enum : uint32_t {
    MB_OK = 0x0,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_ICONERROR = 0x10,
};
enum : int {
    IDOK = 1,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
};

// The window that owns a message box, or null. Set by the window module.
struct SDL_Window;
void Win32SetMessageBoxOwner(SDL_Window *owner);
SDL_Window *Win32GetMessageBoxOwner();

// Shows a modal box when a window exists to own it. Headless (no owner), nobody
// can answer: the box is not shown and IDABORT is returned. Text is
// Windows-1252 and converted for display.
int MessageBoxA(SDL_Window *owner, const char *text, const char *caption, uint32_t style);

// Converts Windows-1252 text to UTF-8 for the display.
void Win32AnsiToUtf8(const char *ansi, char *out, uint32_t outSize);
// Converts UTF-8 text (typed text) to Windows-1252; characters that have no
// Windows-1252 form and malformed sequences are dropped. Returns the length.
uint32_t Win32Utf8ToAnsi(const char *utf8, char *out, uint32_t outSize);
