/*
 * Implements window classes, windows and a message queue in the Win32 manner on top of SDL.
 * Classes and windows live in fixed static tables, and a window handle is a pointer into the
 * window table, so a class must be registered before a window can be created from it. PeekMessageA
 * and GetMessageA pull SDL events, which Win32TranslateEvent turns into messages in one queue
 * shared by the windows; DispatchMessageA then hands each to its window procedure. User sizing and
 * moving skip the queue and call the procedure while events are still being pumped. Each window
 * remembers its last known size, position and show state, so that echoes of the program's own
 * changes are dropped.
 */
#include "platform/win32/win32_window.h"

#include "platform/win32/win32_base.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

enum { kMaxClasses = 8, kMaxWindows = 8, kQueueSize = 512 };

// A registered class; wc.lpszClassName is pointed at this slot's own name, so the caller's string
// need not outlive RegisterClassA.
struct Win32Class {
    char name[64];
    WNDCLASSA wc;
    int used;
};

// How the window is shown, as last asked for or reported. Events that report
// a state the window already has were caused by ourselves and are not passed
// on, so a receiver that reacts by showing the window again cannot loop.
enum ShowState { kShowHidden, kShowNormal, kShowMinimised, kShowMaximised };

// One slot of the window table. The slot owns its SDL window, and the procedure is copied from the
// class at creation. A slot with used at 0 is free, and clearing the whole struct is what
// invalidates the handle.
struct Win32Window {
    int used;
    SDL_Window *sdl;
    uint32_t sdlId;
    WNDPROC proc;
    uint32_t style;
    ShowState state;
    // Client size and position as last set or seen; an SDL event repeating
    // them is the echo of our own change.
    int32_t knownW, knownH, knownX, knownY;
};

static Win32Class sClasses[kMaxClasses];
static Win32Window sWindows[kMaxWindows];
// The queue is a ring indexed modulo kQueueSize. Taking a message out shifts the later ones down,
// so the live entries stay contiguous from sQueueHead.
static MSG sQueue[kQueueSize];
static uint32_t sQueueHead = 0, sQueueCount = 0;
// Quit is a flag rather than a queue entry: it takes no room, cannot be dropped by a full queue,
// and posting it twice still yields one WM_QUIT.
static int sQuitPosted = 0;
// Visibility is a counter as on Windows: the cursor shows while it is zero or more.
static int sCursorCount = 0;

// --- classes -------------------------------------------------------------

static Win32Class *FindClass(const char *name)
{
    if (!name) return nullptr;
    for (Win32Class &c : sClasses)
        if (c.used && std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// Returns the slot index plus one, so that 0 can stand for failure: a missing name or procedure, a
// name over 63 characters, a name already taken, or a full table.
uint16_t RegisterClassA(const WNDCLASSA *windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
    if (std::strlen(windowClass->lpszClassName) >= sizeof(sClasses[0].name)) return 0;
    if (FindClass(windowClass->lpszClassName)) return 0;
    for (int i = 0; i < kMaxClasses; i++) {
        Win32Class &c = sClasses[i];
        if (c.used) continue;
        c.used = 1;
        c.wc = *windowClass;
        std::snprintf(c.name, sizeof(c.name), "%s", windowClass->lpszClassName);
        c.wc.lpszClassName = c.name;
        return uint16_t(i + 1);
    }
    return 0;
}

// A window does not record its class, so use is judged by the window procedure: a class stays
// registered while a live window runs the same procedure.
int UnregisterClassA(const char *className, HINSTANCE)
{
    Win32Class *c = FindClass(className);
    if (!c) return 0;
    for (const Win32Window &w : sWindows)
        if (w.used && w.proc == c->wc.lpfnWndProc) return 0;  // still in use
    *c = Win32Class{};
    return 1;
}

// --- windows -------------------------------------------------------------

static int Valid(HWND window)
{
    // The range check comes before the read of used, so a pointer from outside the table is
    // rejected without being dereferenced.
    return window && window >= sWindows && window < sWindows + kMaxWindows && window->used;
}

static HWND FindBySDLId(uint32_t id)
{
    for (Win32Window &w : sWindows)
        if (w.used && w.sdlId == id) return &w;
    return nullptr;
}

// The live window in the lowest slot, used as the receiver for events that name no known window.
static HWND FirstWindow()
{
    for (Win32Window &w : sWindows)
        if (w.used) return &w;
    return nullptr;
}

// The decoration around the client area; none where the system cannot tell.
static void FrameBorders(HWND window, int *left, int *top, int *right, int *bottom)
{
    *left = *top = *right = *bottom = 0;
    // SDL reports the borders in the order top, left, bottom, right, unlike the parameters here.
    // When the call fails, the zeros set above stay and the outer and client rectangles coincide.
    int t, l, b, r;
    if (SDL_GetWindowBordersSize(window->sdl, &t, &l, &b, &r) == 0) {
        *left = l;
        *top = t;
        *right = r;
        *bottom = b;
    }
}

// The known size is stored before SDL is asked, so the size event that follows matches it and is
// dropped in TranslateWindowEvent. Sizes below 1 are raised to 1, which also covers an outer size
// smaller than its decoration.
static void SetClientSize(HWND window, int32_t w, int32_t h)
{
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    window->knownW = w;
    window->knownH = h;
    SDL_SetWindowSize(window->sdl, w, h);
}

// Takes the client area's position, which is what SDL uses, and records it first for the same
// reason as the size.
static void SetClientPosition(HWND window, int32_t x, int32_t y)
{
    window->knownX = x;
    window->knownY = y;
    SDL_SetWindowPosition(window->sdl, x, y);
}

// Starts the video subsystem only to see which driver comes up, then releases it again. Returns 1
// when windows can be seen; error is written only when the result is 0. A driver named in
// SDL_VIDEODRIVER is accepted as a deliberate choice: "dummy" passes when asked for but fails when
// SDL fell back to it.
int Win32DisplayAvailable(char *error, size_t errorSize)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::snprintf(error, errorSize, "%s", SDL_GetError());
        return 0;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    // With no display SDL settles on a driver that draws into memory only:
    // a window there would run unseen and could never be closed.
    int shows = (asked && asked[0]) ||
                !(driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
    if (!shows) std::snprintf(error, errorSize, "only SDL's \"%s\" video driver, which shows nothing, could start", driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return shows;
}

// Returns null when the class is unknown, the table is full, SDL fails or the procedure refuses
// WM_CREATE. The extended style, parent, menu, instance and creation parameter are ignored.
HWND CreateWindowExA(uint32_t, const char *className, const char *title, uint32_t style, int32_t x,
                     int32_t y, int32_t width, int32_t height, HWND, void *, HINSTANCE, void *)
{
    Win32Class *c = FindClass(className);
    if (!c) return nullptr;
    HWND window = nullptr;
    for (Win32Window &w : sWindows)
        if (!w.used) { window = &w; break; }
    if (!window) return nullptr;

    // SDL counts subsystem starts, so each window holds one reference to video. Every failure path
    // below gives it back, and DestroyWindow does so for a finished window.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        OutputDebugStringA("Win32: SDL video unavailable: ");
        OutputDebugStringA(SDL_GetError());
        OutputDebugStringA("\n");
        return nullptr;
    }
    uint32_t flags = SDL_WINDOW_OPENGL;
    if (!(style & WS_VISIBLE)) flags |= SDL_WINDOW_HIDDEN;
    if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
    if (!(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
    int sx = x == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : x;
    int sy = y == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : y;
    if (width < 1) width = 1;
    if (height < 1) height = 1;

    static char utf8[1024];
    Win32AnsiToUtf8(title ? title : "", utf8, sizeof(utf8));
    SDL_Window *sdl = SDL_CreateWindow(utf8, sx, sy, width, height, flags);
    if (!sdl) {
        OutputDebugStringA("Win32: SDL_CreateWindow failed: ");
        OutputDebugStringA(SDL_GetError());
        OutputDebugStringA("\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    *window = Win32Window{};
    window->used = 1;
    window->sdl = sdl;
    window->sdlId = SDL_GetWindowID(sdl);
    window->proc = c->wc.lpfnWndProc;
    window->style = style;
    window->state = (style & WS_VISIBLE) ? kShowNormal : kShowHidden;

    // The size asked for is the outer size: take the decoration off the client.
    int l, t, r, b;
    // The borders can only be asked of an existing window, so it is first created with the outer
    // size as its client size and corrected here. With 8-pixel side borders, a requested width of
    // 816 becomes a client width of 800.
    FrameBorders(window, &l, &t, &r, &b);
    SDL_GetWindowPosition(sdl, &window->knownX, &window->knownY);
    SetClientSize(window, width - l - r, height - t - b);
    // The requested position is that of the outer corner while SDL places the client area, hence
    // the shift by the left and top borders. It is skipped when either coordinate was left to the
    // system or there is no border to allow for.
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT && (l || t)) SetClientPosition(window, x + l, y + t);
    SDL_StartTextInput();

    // The slot is fully filled in by now, so the procedure may already use the handle. It gets no
    // creation data: both parameters are 0. A result of -1 undoes the creation.
    if (window->proc(window, WM_CREATE, 0, 0) == -1) {
        SDL_DestroyWindow(sdl);
        *window = Win32Window{};
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return window;
}

// Compacts the queue in place, keeping the order of the rest. The write index never passes the
// read index, so nothing is overwritten unread: dropping A from A, B, A, C moves B to place 0 and
// C to place 1 and leaves a count of 2. Without this, old messages would reach the next window to
// take the same slot.
static void DropQueuedFor(HWND window)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < sQueueCount; i++) {
        const MSG &m = sQueue[(sQueueHead + i) % kQueueSize];
        if (m.hwnd == window) continue;
        sQueue[(sQueueHead + kept) % kQueueSize] = m;
        kept++;
    }
    sQueueCount = kept;
}

int DestroyWindow(HWND window)
{
    if (!Valid(window)) return 0;
    // The procedure hears WM_DESTROY while the window still exists, so it can use the handle for
    // its own cleanup.
    window->proc(window, WM_DESTROY, 0, 0);
    if (!Valid(window)) return 1;  // destroyed from inside WM_DESTROY
    SDL_DestroyWindow(window->sdl);
    *window = Win32Window{};
    DropQueuedFor(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 1;
}

int IsWindow(HWND window) { return Valid(window); }

int IsIconic(HWND window) { return Valid(window) && window->state == kShowMinimised; }

int IsZoomed(HWND window) { return Valid(window) && window->state == kShowMaximised; }

SDL_Window *Win32GetSDLWindow(HWND window) { return Valid(window) ? window->sdl : nullptr; }

// Returns whether the window was visible before, not whether the call worked. The new state is
// stored before SDL is called, so the event SDL sends back is recognised in StateReported and not
// posted as a new command.
int ShowWindow(HWND window, int command)
{
    if (!Valid(window)) return 0;
    int wasVisible = window->state != kShowHidden;
    switch (command) {
    case SW_HIDE:
        window->state = kShowHidden;
        SDL_HideWindow(window->sdl);
        break;
    case SW_SHOWMINIMIZED:
        // A window that reported this state itself arrives here again through WM_SYSCOMMAND;
        // leaving early stops a second round of SDL calls.
        if (window->state == kShowMinimised) break;
        window->state = kShowMinimised;
        SDL_ShowWindow(window->sdl);
        SDL_MinimizeWindow(window->sdl);
        break;
    case SW_MAXIMIZE:
        if (window->state == kShowMaximised) break;
        window->state = kShowMaximised;
        SDL_ShowWindow(window->sdl);
        SDL_MaximizeWindow(window->sdl);
        break;
    case SW_SHOW:
        // Only a hidden window becomes normal; a minimised or maximised one keeps its state,
        // unlike with SW_RESTORE.
        if (window->state == kShowHidden) window->state = kShowNormal;
        SDL_ShowWindow(window->sdl);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    default: {
        ShowState before = window->state;
        window->state = kShowNormal;
        SDL_ShowWindow(window->sdl);
        if (before == kShowMinimised || before == kShowMaximised) SDL_RestoreWindow(window->sdl);
        break;
    }
    }
    return wasVisible;
}

// Position and size are those of the outer rectangle and are converted to the client area. With a
// top border of 30, y = 0 puts the client area at 30. The z-order argument is ignored.
int SetWindowPos(HWND window, HWND, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags)
{
    if (!Valid(window)) return 0;
    int l, t, r, b;
    FrameBorders(window, &l, &t, &r, &b);
    if (!(flags & SWP_NOSIZE)) SetClientSize(window, width - l - r, height - t - b);
    if (!(flags & SWP_NOMOVE)) SetClientPosition(window, x + l, y + t);
    if (flags & SWP_SHOWWINDOW) {
        if (window->state == kShowHidden) window->state = kShowNormal;
        SDL_ShowWindow(window->sdl);
    }
    return 1;
}

int GetClientRect(HWND window, RECT *rect)
{
    if (!Valid(window) || !rect) return 0;
    int w, h;
    SDL_GetWindowSize(window->sdl, &w, &h);
    *rect = RECT{0, 0, w, h};
    return 1;
}

int GetWindowRect(HWND window, RECT *rect)
{
    if (!Valid(window) || !rect) return 0;
    int x, y, w, h, l, t, r, b;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &w, &h);
    // SDL gives the client area, so the borders are added outwards on each side; this is the
    // inverse of the conversion in SetWindowPos.
    FrameBorders(window, &l, &t, &r, &b);
    *rect = RECT{x - l, y - t, x + w + r, y + h + b};
    return 1;
}

int ClientToScreen(HWND window, POINT *point)
{
    if (!Valid(window) || !point) return 0;
    int x, y;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    point->x += x;
    point->y += y;
    return 1;
}

int GetSystemMetrics(int index)
{
    SDL_DisplayMode mode;
    // Gives 0 until video has been started, and measures the first display only.
    if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
    if (index == SM_CXSCREEN) return mode.w;
    if (index == SM_CYSCREEN) return mode.h;
    return 0;
}

// The device context is the window handle under another type, so nothing is allocated and
// ReleaseDC only checks that the two belong together.
HDC GetDC(HWND window) { return Valid(window) ? reinterpret_cast<HDC>(window) : nullptr; }
int ReleaseDC(HWND window, HDC dc) { return Valid(window) && dc == reinterpret_cast<HDC>(window); }
void *GetSystemMenu(HWND, int) { return nullptr; }

int ShowCursor(int show)
{
    int before = sCursorCount;
    sCursorCount += show ? 1 : -1;
    // SDL is told only when the count crosses between 0 and -1. Two hides go 0, -1, -2 and call it
    // once; the first show after them reaches -1 and changes nothing, the second reaches 0 and
    // brings the cursor back.
    if ((before >= 0) != (sCursorCount >= 0) && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(sCursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return sCursorCount;
}

// --- messages ------------------------------------------------------------

LRESULT DefWindowProcA(HWND window, uint32_t message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 goes through the procedure at each stage: WM_SYSCOMMAND with SC_CLOSE, then
        // WM_CLOSE, then DestroyWindow. The window can stop the close at any of them by not
        // passing the message on.
        if (wparam == VK_F4) SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // Windows keeps the low four bits of a system command for its own use, so they are masked
        // off before comparing.
        switch (wparam & 0xfff0) {
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_SHOWMINIMIZED); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        // Nobody objected: the screen saver and power saving may start.
        case SC_SCREENSAVE:
        case SC_MONITORPOWER: SDL_EnableScreenSaver(); break;
        default: break;
        }
        return 0;
    case WM_SIZING:
        return 1;
    default:
        return 0;
    }
}

// Calls the procedure at once, ahead of anything queued, and returns its result; an invalid window
// gives 0.
LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    if (!Valid(window)) return 0;
    return window->proc(window, message, wparam, lparam);
}

int PostMessageA(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    // A null window is allowed: such a message is queued for the thread, and DispatchMessageA
    // later ignores it.
    if (window && !Valid(window)) return 0;
    // Only the latest mouse position matters.
    if (message == WM_MOUSEMOVE && sQueueCount > 0) {
        // Only the newest entry is merged, so a mouse move never slides past a key or other
        // message posted after an earlier move.
        MSG &last = sQueue[(sQueueHead + sQueueCount - 1) % kQueueSize];
        if (last.message == WM_MOUSEMOVE && last.hwnd == window) {
            last.lParam = lparam;
            return 1;
        }
    }
    if (sQueueCount == kQueueSize) {
        OutputDebugStringA("Win32: message queue full, message dropped\n");
        return 0;
    }
    sQueue[(sQueueHead + sQueueCount) % kQueueSize] = MSG{window, message, wparam, lparam};
    sQueueCount++;
    return 1;
}

void PostQuitMessage(int) { sQuitPosted = 1; }

// Tests a message against the caller's filter. A null window accepts messages for any window, and
// a range of 0 to 0 accepts any message.
static int Matches(const MSG &m, HWND window, uint32_t first, uint32_t last)
{
    if (window && m.hwnd != window) return 0;
    if (first == 0 && last == 0) return 1;
    return m.message >= first && m.message <= last;
}

// Drains SDL's events before the queue is looked at. Window procedures can run inside this loop,
// because sizing and moving are sent rather than posted.
static void PumpSDL()
{
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) Win32TranslateEvent(&event);
}

// Takes the oldest message that passes the filter, which need not be the first in the queue.
// Without PM_REMOVE it is copied out and stays.
static int TakeQueued(MSG *msg, HWND window, uint32_t first, uint32_t last, uint32_t remove)
{
    for (uint32_t i = 0; i < sQueueCount; i++) {
        uint32_t at = (sQueueHead + i) % kQueueSize;
        if (!Matches(sQueue[at], window, first, last)) continue;
        *msg = sQueue[at];
        if (remove & PM_REMOVE) {
            // Closes the gap by moving each later message down one place: taking place 1 of 4
            // moves 2 to 1 and 3 to 2, and the count drops to 3.
            for (uint32_t j = i; j + 1 < sQueueCount; j++)
                sQueue[(sQueueHead + j) % kQueueSize] = sQueue[(sQueueHead + j + 1) % kQueueSize];
            sQueueCount--;
        }
        return 1;
    }
    // The quit message comes once everything before it has been handled.
    if (sQuitPosted && (first == 0 && last == 0 ? 1 : (WM_QUIT >= first && WM_QUIT <= last))) {
        *msg = MSG{nullptr, WM_QUIT, 0, 0};
        // Peeking without PM_REMOVE leaves the quit pending, so a later call still finds it.
        if (remove & PM_REMOVE) sQuitPosted = 0;
        return 1;
    }
    return 0;
}

int PeekMessageA(MSG *msg, HWND window, uint32_t first, uint32_t last, uint32_t remove)
{
    PumpSDL();
    return TakeQueued(msg, window, first, last, remove);
}

// Returns 1 for a message, 0 for WM_QUIT and -1 when the queue has no match and SDL's events are
// not running. A loop that tests only for non-zero would keep going on -1.
int GetMessageA(MSG *msg, HWND window, uint32_t first, uint32_t last)
{
    for (;;) {
        if (PeekMessageA(msg, window, first, last, PM_REMOVE)) return msg->message != WM_QUIT;
        // Without an event source nothing can ever arrive.
        if (!SDL_WasInit(SDL_INIT_EVENTS)) return -1;
        SDL_Event event;
        // Sleeps until SDL has an event. The event may yield no message or one outside the filter,
        // so the loop checks the queue again instead of returning.
        if (SDL_WaitEvent(&event)) Win32TranslateEvent(&event);
    }
}

int TranslateMessage(const MSG *msg)
{
    // The keys whose characters are control codes; SDL's text input only
    // carries printable text.
    if (!msg || msg->message != WM_KEYDOWN) return 0;
    int code = 0;
    switch (msg->wParam) {
    case VK_BACK: code = 8; break;
    case VK_TAB: code = 9; break;
    case VK_RETURN: code = 13; break;
    case VK_ESCAPE: code = 27; break;
    // Other keys are left alone, since their characters arrive separately as SDL_TEXTINPUT and
    // would otherwise be entered twice.
    default: return 0;
    }
    // The character goes to the end of the queue, behind messages already waiting, and is handled
    // on a later turn of the loop.
    PostMessageA(msg->hwnd, WM_CHAR, WPARAM(code), 0);
    return 1;
}

LRESULT DispatchMessageA(const MSG *msg)
{
    // The window may have been destroyed after the message was taken from the queue, so the handle
    // is checked again here.
    if (!msg || !Valid(msg->hwnd)) return 0;
    return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int IsDialogMessageA(HWND, MSG *) { return 0; }

// --- SDL events to messages ----------------------------------------------

static uint32_t VirtualKey(SDL_Keycode key)
{
    switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_F4: return VK_F4;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    default: return VK_OTHER;
    }
}

// The user resized the window to a new client size: the window procedure may
// reshape the proposed outer rectangle (bottom-right drag) before the window
// takes it.
static void SendSizing(HWND window, int32_t w, int32_t h)
{
    // Example: a client area of 800 by 600 at (100, 100), with borders of 30 on top and 4
    // elsewhere, is offered as the rectangle (96, 70, 904, 704). If the procedure moves the right
    // edge to 744, the new client width is 744 - 96 - 4 - 4 = 640 and the height stays 600.
    int l, t, r, b;
    FrameBorders(window, &l, &t, &r, &b);
    int x, y;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    window->knownW = w;
    window->knownH = h;

    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    // Any of these messages may destroy the window, which clears the slot and its SDL pointer, so
    // validity is checked before each further use.
    if (!Valid(window)) return;
    RECT rect{x - l, y - t, x + w + r, y + h + b};
    SendMessageA(window, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&rect));
    if (!Valid(window)) return;
    int32_t nw = rect.right - rect.left - l - r;
    int32_t nh = rect.bottom - rect.top - t - b;
    int cw, ch;
    // The wanted size is compared with what SDL holds now, so the window is resized only if the
    // procedure really changed the proposal.
    SDL_GetWindowSize(window->sdl, &cw, &ch);
    if (nw != cw || nh != ch) {
        SetClientSize(window, nw, nh);
    } else {
        window->knownW = nw;
        window->knownH = nh;
    }
    // The procedure may also have moved the left or top edge; the window follows only then.
    if (rect.left + l != x || rect.top + t != y) SetClientPosition(window, rect.left + l, rect.top + t);
    SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(window->knownW, window->knownH));
    if (!Valid(window)) return;
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
}

// Records the position first, then reports the move between the same enter and exit messages as a
// resize, as if a drag had just ended.
static void SendMoved(HWND window, int32_t x, int32_t y)
{
    window->knownX = x;
    window->knownY = y;
    SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
    if (!Valid(window)) return;
    SendMessageA(window, WM_MOVE, 0, MAKELPARAM(x, y));
    if (!Valid(window)) return;
    SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
}

// A show state the window reached by itself (the user or the window manager).
static void StateReported(HWND window, ShowState state, uint32_t command)
{
    if (window->state == state) return;
    // The state is stored before the command is posted. When DefWindowProcA turns that command
    // into ShowWindow, the window is already in that state, and no further minimise, maximise or
    // restore is asked of SDL.
    window->state = state;
    PostMessageA(window, WM_SYSCOMMAND, command, 0);
}

static void TranslateWindowEvent(HWND window, const SDL_WindowEvent &e)
{
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // The focused window is asked whether the screen saver may run.
        SDL_DisableScreenSaver();
        PostMessageA(window, WM_ACTIVATEAPP, 1, 0);
        // The saver was switched off just above. If the procedure passes this on, DefWindowProcA
        // switches it on again; if it handles the message itself, the saver stays off.
        PostMessageA(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        PostMessageA(window, WM_ACTIVATEAPP, 0, 0);
        SDL_EnableScreenSaver();
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        StateReported(window, kShowMinimised, SC_MINIMIZE);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        StateReported(window, kShowMaximised, SC_MAXIMIZE);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        StateReported(window, kShowNormal, SC_RESTORE);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // A size equal to the known one is the echo of SetClientSize or a repeat, and handling it
        // would start another sizing round.
        if (e.data1 == window->knownW && e.data2 == window->knownH) break;
        // Only a plain window goes through the sizing exchange. A maximised or fullscreen one has
        // its size set by the system, so the procedure is told the result and not asked to reshape
        // it. SDL's flags are checked too, because its size event can come before the state event.
        if (window->state == kShowNormal &&
            !(SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN))) {
            SendSizing(window, e.data1, e.data2);
        } else {
            window->knownW = e.data1;
            window->knownH = e.data2;
            PostMessageA(window, WM_SIZE, window->state == kShowMaximised ? SIZE_MAXIMIZED : SIZE_RESTORED,
                         MAKELPARAM(e.data1, e.data2));
        }
        break;
    case SDL_WINDOWEVENT_MOVED:
        if (e.data1 == window->knownX && e.data2 == window->knownY) break;
        SendMoved(window, e.data1, e.data2);
        break;
    default:
        break;
    }
}

void Win32TranslateEvent(const SDL_Event *event)
{
    if (!event) return;
    switch (event->type) {
    case SDL_QUIT:
        // A request to quit becomes WM_CLOSE, which lets the window procedure decide; with no
        // window left it is ignored.
        if (HWND w = FirstWindow()) PostMessageA(w, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT:
        if (HWND w = FindBySDLId(event->window.windowID)) TranslateWindowEvent(w, event->window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        HWND w = FindBySDLId(event->key.windowID);
        // Keys and text whose window is not known go to the first window instead of being lost.
        if (!w) w = FirstWindow();
        if (!w) break;
        int down = event->type == SDL_KEYDOWN;
        int alt = (event->key.keysym.mod & KMOD_ALT) != 0;
        // With Alt held, keys become the WM_SYSKEY messages, which is how Alt+F4 reaches its case
        // in DefWindowProcA.
        uint32_t message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
        // Bit 30: the key was already down (auto-repeat).
        PostMessageA(w, message, VirtualKey(event->key.keysym.sym), event->key.repeat ? LPARAM(1) << 30 : 0);
        break;
    }
    case SDL_TEXTINPUT: {
        HWND w = FindBySDLId(event->text.windowID);
        if (!w) w = FirstWindow();
        if (!w) break;
        char ansi[SDL_TEXTINPUTEVENT_TEXT_SIZE];
        uint32_t n = Win32Utf8ToAnsi(event->text.text, ansi, sizeof(ansi));
        // One WM_CHAR is posted per converted byte. The cast to uint8_t keeps bytes above 127
        // positive: 0xE9 arrives as 233 and is not sign-extended where char is signed.
        for (uint32_t i = 0; i < n; i++) PostMessageA(w, WM_CHAR, WPARAM(uint8_t(ansi[i])), 0);
        break;
    }
    case SDL_MOUSEMOTION:
        if (HWND w = FindBySDLId(event->motion.windowID))
            PostMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(event->motion.x, event->motion.y));
        break;
    default:
        break;
    }
}
