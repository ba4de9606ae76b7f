// The window half of the Windows stand-in: window classes, windows over SDL2,
// a message queue fed by SDL events, and the few window messages the engine
// and the game handle. Message ids and flag values are our own.
#pragma once

#include <cstddef>
#include <cstdint>

union SDL_Event;
struct SDL_Window;

struct Win32Window;
typedef Win32Window *HWND;
struct Win32DeviceContext;
typedef Win32DeviceContext *HDC;
typedef void *HINSTANCE;

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef LRESULT (*WNDPROC)(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);

struct RECT {
    int32_t left, top, right, bottom;
};
struct POINT {
    int32_t x, y;
};

struct MSG {
    HWND hwnd;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};

// Window messages.
enum : uint32_t {
    WM_NULL = 0,
    WM_CREATE,
    WM_DESTROY,
    WM_MOVE,
    WM_SIZE,          // wparam SIZE_*, lparam client width | height << 16
    WM_CLOSE,
    WM_QUIT,
    WM_ACTIVATEAPP,   // wparam 1 activated, 0 deactivated
    WM_KEYDOWN,       // wparam virtual key
    WM_KEYUP,
    WM_CHAR,          // wparam Windows-1252 character 0..255
    WM_SYSKEYDOWN,    // a key pressed while Alt is held
    WM_SYSKEYUP,
    WM_SYSCOMMAND,    // wparam SC_*
    WM_MOUSEMOVE,     // lparam client x | y << 16, both signed 16-bit
    WM_SIZING,        // wparam WMSZ_*, lparam RECT * of the proposed outer rectangle
    WM_ENTERSIZEMOVE,
    WM_EXITSIZEMOVE,
};

// WM_SYSCOMMAND commands; the low four bits are free, as receivers mask them.
enum : uint32_t {
    SC_MINIMIZE = 0x0010,
    SC_MAXIMIZE = 0x0020,
    SC_RESTORE = 0x0030,
    SC_CLOSE = 0x0040,
    SC_SCREENSAVE = 0x0050,
    SC_MONITORPOWER = 0x0060,
};

// WM_SIZE kinds.
enum : uint32_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };

// WM_SIZING sides.
enum : uint32_t {
    WMSZ_LEFT = 1,
    WMSZ_RIGHT,
    WMSZ_TOP,
    WMSZ_TOPLEFT,
    WMSZ_TOPRIGHT,
    WMSZ_BOTTOM,
    WMSZ_BOTTOMLEFT,
    WMSZ_BOTTOMRIGHT,
};

// Virtual keys: only those that receivers look at have their own code.
enum : uint32_t {
    VK_NONE = 0,
    VK_ESCAPE = 1,
    VK_RETURN = 2,
    VK_F4 = 3,
    VK_BACK = 4,
    VK_TAB = 5,
    VK_OTHER = 6,
};

// Class styles (kept, no effect here).
enum : uint32_t { CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_OWNDC = 0x4 };
enum : uint32_t { COLOR_BTNSHADOW = 16 };

// Window styles.
enum : uint32_t {
    WS_POPUP = 0x1,
    WS_VISIBLE = 0x2,
    WS_CLIPCHILDREN = 0x4,
    WS_CAPTION = 0x8,       // a title bar: the window is decorated
    WS_SYSMENU = 0x10,
    WS_THICKFRAME = 0x20,   // the user may resize it
    WS_MINIMIZEBOX = 0x40,
};
enum : uint32_t { WS_EX_APPWINDOW = 0x1 };

// ShowWindow commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL,
    SW_SHOWMINIMIZED,
    SW_MAXIMIZE,
    SW_SHOW,
    SW_RESTORE,
};

// SetWindowPos flags.
enum : uint32_t {
    SWP_NOSIZE = 0x1,
    SWP_NOMOVE = 0x2,
    SWP_NOZORDER = 0x4,
    SWP_SHOWWINDOW = 0x8,
};

// PeekMessageA removal.
enum : uint32_t { PM_NOREMOVE = 0, PM_REMOVE = 1 };

// GetSystemMetrics: the desktop size.
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };

// Window position that lets the system choose.
#define CW_USEDEFAULT INT32_MIN

inline LPARAM MAKELPARAM(int32_t low, int32_t high)
{
    return LPARAM(uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16));
}
inline uint32_t LOWORD(uintptr_t v) { return uint32_t(v & 0xffff); }
inline uint32_t HIWORD(uintptr_t v) { return uint32_t((v >> 16) & 0xffff); }
// Mouse coordinates are signed: a captured mouse left of or above the client
// area reports negative values.
inline int32_t GET_X_LPARAM(LPARAM v) { return int16_t(uint16_t(v & 0xffff)); }
inline int32_t GET_Y_LPARAM(LPARAM v) { return int16_t(uint16_t((v >> 16) & 0xffff)); }

struct WNDCLASSA {
    uint32_t style;
    WNDPROC lpfnWndProc;
    HINSTANCE hInstance;
    uint32_t hIcon;          // resource ids: no resources on this platform
    uint32_t hCursor;
    uint32_t hbrBackground;
    const char *lpszClassName;
};

// Classes. RegisterClassA returns 0 when the name is taken or the table full.
uint16_t RegisterClassA(const WNDCLASSA *windowClass);
int UnregisterClassA(const char *className, HINSTANCE instance);

// Whether windows can be shown: 1 when SDL's video opens on a display, or on
// a driver without one that SDL_VIDEODRIVER asked for by name (a headless
// run); 0 when it cannot start, or only falls back to a driver that shows
// nothing, with the reason in error.
int Win32DisplayAvailable(char *error, size_t errorSize);

// Windows. Position and size are of the outer rectangle; the title is
// Windows-1252. Sends WM_CREATE before returning. Null when the class is
// unknown or the system cannot make a window.
HWND CreateWindowExA(uint32_t exStyle, const char *className, const char *title, uint32_t style,
                     int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                     void *menu, HINSTANCE instance, void *param);
// Sends WM_DESTROY, then destroys the window.
int DestroyWindow(HWND window);
int IsWindow(HWND window);
// Whether the window is shown minimised, or maximised, as last asked for.
int IsIconic(HWND window);
int IsZoomed(HWND window);
int ShowWindow(HWND window, int command);
int SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t width,
                 int32_t height, uint32_t flags);
int GetClientRect(HWND window, RECT *rect);
int GetWindowRect(HWND window, RECT *rect);
int ClientToScreen(HWND window, POINT *point);
int GetSystemMetrics(int index);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Present for callers that touch the system menu; there is none.
void *GetSystemMenu(HWND window, int revert);

// Shows or hides the mouse cursor with a display count: shown while the count
// is at least 0. Returns the new count.
int ShowCursor(int show);

// Message handling. Window procedures run on the calling thread.
LRESULT DefWindowProcA(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageA(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
int PostMessageA(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exitCode);
// Takes waiting SDL events into the queue first; a null window or a 0..0
// range matches every message.
int PeekMessageA(MSG *msg, HWND window, uint32_t first, uint32_t last, uint32_t remove);
// Waits for a message; 0 when it is WM_QUIT.
int GetMessageA(MSG *msg, HWND window, uint32_t first, uint32_t last);
// Characters come from SDL's text input, so there is nothing to translate.
int TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
// No dialog windows exist on this platform.
int IsDialogMessageA(HWND dialog, MSG *msg);

// Turns one SDL event into the window messages it stands for: posted to the
// queue, or, for the sizing sequence, sent so that the window procedure can
// reshape the proposed rectangle before the window takes it.
void Win32TranslateEvent(const SDL_Event *event);

// The SDL window behind a window (for the device and the message box).
SDL_Window *Win32GetSDLWindow(HWND window);
