#include "platform/win32/win32_base.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <ctime>

static uint32_t (*sTickHook)() = nullptr;
static SDL_Window *sMessageBoxOwner = nullptr;

uint32_t GetTickCount()
{
    if (sTickHook) return sTickHook();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}

void Win32SetTickCountHook(uint32_t (*hook)()) { sTickHook = hook; }

static uint32_t (*sPeekHook)() = nullptr;

uint32_t Win32PeekTickCount() { return sPeekHook ? sPeekHook() : GetTickCount(); }

void Win32SetTickPeekHook(uint32_t (*peek)()) { sPeekHook = peek; }

void OutputDebugStringA(const char *text)
{
    std::fputs(text, stderr);
}

void WriteConsoleA(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void Win32SetMessageBoxOwner(SDL_Window *owner) { sMessageBoxOwner = owner; }
SDL_Window *Win32GetMessageBoxOwner() { return sMessageBoxOwner; }

// Windows-1252 code points 0x80..0x9f; the rest of the upper half maps to
// Latin-1 directly.
static const uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

void Win32AnsiToUtf8(const char *ansi, char *out, uint32_t outSize)
{
    if (outSize == 0) return;
    uint32_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(ansi); *p; p++) {
        uint32_t cp = *p;
        if (cp >= 0x80 && cp < 0xa0) cp = kCp1252High[cp - 0x80];
        char enc[3];
        uint32_t n;
        if (cp < 0x80) { enc[0] = char(cp); n = 1; }
        else if (cp < 0x800) { enc[0] = char(0xc0 | (cp >> 6)); enc[1] = char(0x80 | (cp & 0x3f)); n = 2; }
        else {
            enc[0] = char(0xe0 | (cp >> 12));
            enc[1] = char(0x80 | ((cp >> 6) & 0x3f));
            enc[2] = char(0x80 | (cp & 0x3f));
            n = 3;
        }
        if (o + n >= outSize) break;
        std::memcpy(out + o, enc, n);
        o += n;
    }
    out[o] = 0;
}

// The Windows-1252 byte of a code point, or -1 when it has none.
static int CodePointToAnsi(uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xa0 && cp <= 0xff)) return int(cp);
    for (int i = 0; i < 32; i++)
        if (kCp1252High[i] == cp && cp != 0xFFFD) return 0x80 + i;
    return -1;
}

uint32_t Win32Utf8ToAnsi(const char *utf8, char *out, uint32_t outSize)
{
    if (outSize == 0) return 0;
    uint32_t o = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
    while (*p) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) { cp = *p; extra = 0; }
        else if ((*p & 0xe0) == 0xc0) { cp = *p & 0x1f; extra = 1; }
        else if ((*p & 0xf0) == 0xe0) { cp = *p & 0x0f; extra = 2; }
        else if ((*p & 0xf8) == 0xf0) { cp = *p & 0x07; extra = 3; }
        else { p++; continue; }  // stray continuation or invalid lead byte
        p++;
        bool ok = true;
        for (int i = 0; i < extra; i++) {
            if ((*p & 0xc0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (*p & 0x3f);
            p++;
        }
        if (!ok) continue;
        int ansi = CodePointToAnsi(cp);
        if (ansi <= 0) continue;
        if (o + 1 >= outSize) break;
        out[o++] = char(ansi);
    }
    out[o] = 0;
    return o;
}

int MessageBoxA(SDL_Window *owner, const char *text, const char *caption, uint32_t style)
{
    if (!owner) return (style & MB_ABORTRETRYIGNORE) ? IDABORT : IDOK;

    static char utext[4096], ucaption[512];
    Win32AnsiToUtf8(text, utext, sizeof(utext));
    Win32AnsiToUtf8(caption, ucaption, sizeof(ucaption));

    SDL_MessageBoxButtonData buttons[3];
    int nbuttons = 0;
    if (style & MB_ABORTRETRYIGNORE) {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDABORT, "Abort"};
        buttons[1] = {0, IDRETRY, "Retry"};
        buttons[2] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDIGNORE, "Ignore"};
        nbuttons = 3;
    } else {
        buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"};
        nbuttons = 1;
    }
    SDL_MessageBoxData data = {};
    data.flags = (style & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    data.window = owner;
    data.title = ucaption;
    data.message = utext;
    data.numbuttons = nbuttons;
    data.buttons = buttons;
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed <= 0)
        return (style & MB_ABORTRETRYIGNORE) ? IDABORT : IDOK;
    return pressed;
}
