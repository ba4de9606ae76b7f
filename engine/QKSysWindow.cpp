/*
 * Sets up the single game window, or only the data roots and scratch block in console mode, and
 * carries Windows messages from the queue to the game. The pumps take a message, offer it to the
 * dialogs and otherwise dispatch it to the window procedure, which tracks the mouse, asks the
 * hooks and only then applies its own rules. Typed characters leave through a hook or a small
 * ring. The pumps see only the calling thread's messages, so they must run on the thread that
 * created the window.
 */
#include "engine/QKSysWindow.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "platform/win32/win32_base.h"

#include <cfenv>
#include <cstdlib>
#include <cstring>

HWND gQKWindow = nullptr;
int32_t gQKWindowX = 0;
int32_t gQKWindowY = 0;
int32_t gQKWindowWidth = 800;
int32_t gQKWindowHeight = 600;
uint32_t gQKScreenWidth = 800;
uint32_t gQKScreenHeight = 600;
RECT gQKClientRect = {};
RECT gQKClientScreenRect = {};
int32_t gQKMouseX = 0;
int32_t gQKMouseY = 0;
uint32_t gQKMouseFromInput = 0;
uint32_t gQKSuspendCount = 0;
QKMemoryHandle gQKScratch = QK_MEMORY_NONE;

const void *gQKApplicationId = nullptr;
const char *gQKProductTitle = "";
uint16_t gQKProductTitleWide[QKSYS_TITLE_WIDE_SIZE] = {};

static const char kClassName[] = "Quillon Window";
static const uint32_t kWindowStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;

static QKSysHook sHooks[QKSYS_MAX_HOOKS];
static HWND sDialogs[QKSYS_MAX_DIALOGS];
static HDC sDeviceContext = nullptr;
static int sCreated = 0;
static int sRecreating = 0;  // WM_DESTROY posts no quit while the window is re-made
static int32_t sDialogValue = 0;

enum { kCharQueueSize = 32 };
static QKSysCharHook sCharHook = nullptr;
static uint8_t sCharQueue[kCharQueueSize];
static uint32_t sCharHead = 0, sCharCount = 0;

// Round to nearest for every float operation after set-up.
static void SetFpuControl() { std::fesetround(FE_TONEAREST); }

static int ConsoleModeFromEnvironment()
{
    const char *value = std::getenv("QK_CONSOLE");
    return value && std::strcmp(value, "1") == 0;
}

void QKSysTrimPath(char *path) { QKFileTrimPath(path); }

void QKSysWidenString(uint16_t *wide, const char *text, uint32_t n)
{
    if (!wide || n == 0) return;
    uint32_t i = 0;
    // Bytes above 127 are characters of their own, not negative numbers.
    for (; i + 1 < n && text && text[i]; i++) wide[i] = uint8_t(text[i]);
    wide[i] = 0;
}

// The result reports only characters that lost bits, not text cut short by n. A character of
// 0x0141 is stored as 0x41 and makes the result 0; a null destination or n = 0 writes nothing and
// returns 1.
int32_t QKSysNarrowString(char *text, const uint16_t *wide, uint32_t n)
{
    if (!text || n == 0) return 1;
    int32_t whole = 1;
    uint32_t i = 0;
    for (; i + 1 < n && wide && wide[i]; i++) {
        if (wide[i] > 255) whole = 0;
        text[i] = char(wide[i] & 0xff);
    }
    text[i] = 0;
    return whole;
}

void QKSysInitWindow(QKEngineConfig *config, uint32_t windowed)
{
    QKSysPCConfig *pc = config->platform;

    // Both paths lose a trailing separator; the local one becomes the data root.
    QKFileInitDataRoots(pc);

    // There is no COM to start on this platform.

    gQKApplicationId = pc->applicationId;
    // The pointer is kept, not the text, so the platform block's title must outlive its readers;
    // the wide copy is separate and is cut at 127 characters.
    gQKProductTitle = pc->title ? pc->title : "";
    QKSysWidenString(gQKProductTitleWide, gQKProductTitle, QKSYS_TITLE_WIDE_SIZE);

    gQKConsoleMode = (pc->consoleMode != 0 || ConsoleModeFromEnvironment()) ? 1 : 0;
    char noDisplay[256];
    if (!gQKConsoleMode && !Win32DisplayAvailable(noDisplay, sizeof(noDisplay))) {
        QKFatalError("QKSys: No display could be opened: %s. Set QK_CONSOLE=1 to run without a window.", noDisplay);
        gQKQuit = 1;  // the start ends here
    } else if (!gQKConsoleMode) {
        WNDCLASSA wc = {};
        // CS_OWNDC gives the window one device context for its whole life, so WM_CREATE can fetch
        // it once and hold it until WM_DESTROY.
        wc.style = CS_VREDRAW | CS_HREDRAW | CS_OWNDC;
        wc.lpfnWndProc = QKSysWindowProc;
        wc.hIcon = pc->icon;
        wc.hCursor = pc->cursor;
        wc.hbrBackground = COLOR_BTNSHADOW + 1;
        wc.lpszClassName = kClassName;
        RegisterClassA(&wc);
        if (windowed) {
            gQKScreenWidth = pc->windowWidth;
            gQKScreenHeight = pc->windowHeight;
        } else {
            gQKScreenWidth = config->modeWidth;
            gQKScreenHeight = config->modeHeight;
        }
        QKSysCreateWindow(pc);
    }

    gQKScratch = QKMemoryAlloc(QKSYS_SCRATCH_SIZE, QK_MEMORY_MARK);
    SetFpuControl();
}

void QKSysCreateWindow(QKSysPCConfig *pc)
{
    if (sCreated) return;
    if (gQKWindow) {
        // DestroyWindow sends WM_DESTROY before it returns, so the flag has to surround just this
        // call; otherwise replacing the window would post a quit message.
        sRecreating = 1;
        DestroyWindow(gQKWindow);
        sRecreating = 0;
        gQKWindow = nullptr;
    }

    gQKWindowX = pc->windowPosX;
    gQKWindowY = pc->windowPosY;
    gQKWindowWidth = int32_t(pc->windowWidth);
    gQKWindowHeight = int32_t(pc->windowHeight);
    // Both must be -1 to centre; a single -1 is used as a real coordinate, unlike in
    // QKSysPlaceWindow, where either one keeps the position.
    int centred = gQKWindowX == -1 && gQKWindowY == -1;
    gQKWindow = CreateWindowExA(WS_EX_APPWINDOW, kClassName, pc->title ? pc->title : "", kWindowStyle,
                                centred ? 0 : gQKWindowX, centred ? 0 : gQKWindowY, gQKWindowWidth,
                                gQKWindowHeight, nullptr, nullptr, nullptr, nullptr);
    // Everything after this point draws into the window.
    if (!gQKWindow) {
        QKFatalError("QKSys: Failed to create the window.");
        return;
    }
    Win32SetMessageBoxOwner(Win32GetSDLWindow(gQKWindow));
    if (centred) QKSysCentreWindow(gQKWindow);

    ShowWindow(gQKWindow, SW_SHOWNORMAL);
    QKSysUpdateClientRects();
    sCreated = 1;
}

void QKSysDestroyWindow()
{
    if (gQKScratch != QK_MEMORY_NONE) {
        QKMemoryFree(gQKScratch);
        gQKScratch = QK_MEMORY_NONE;
    }
    if (!gQKConsoleMode) {
        if (gQKWindow) {
            GetSystemMenu(gQKWindow, 0);
            Win32SetMessageBoxOwner(nullptr);
            DestroyWindow(gQKWindow);
            gQKWindow = nullptr;
        }
        // Windows refuses to unregister a class that still has a window, so this follows the
        // destruction.
        UnregisterClassA(kClassName, nullptr);
    }
    sCreated = 0;
}

static void GiveTypedChar(uint8_t character)
{
    if (sCharHook) {
        sCharHook(character);
        return;
    }
    if (sCharCount == kCharQueueSize) return;
    // The write position follows from the read position and the count: head 30 with 3 waiting
    // writes to slot 33 % 32 = 1.
    sCharQueue[(sCharHead + sCharCount) % kCharQueueSize] = character;
    sCharCount++;
}

void QKSysSetCharHook(QKSysCharHook hook) { sCharHook = hook; }

int32_t QKSysTakeTypedChar()
{
    if (sCharCount == 0) return -1;
    uint8_t c = sCharQueue[sCharHead];
    sCharHead = (sCharHead + 1) % kCharQueueSize;
    sCharCount--;
    return c;
}

// Mouse moves end here before the hooks, so a hook never sees them. Other messages go to the hooks
// first, and the first answer other than -1 replaces the handling below, including that of
// WM_CREATE and WM_DESTROY, which manage the device context.
LRESULT QKSysWindowProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_MOUSEMOVE) {
        if (!gQKMouseFromInput) {
            gQKMouseX = GET_X_LPARAM(lparam);
            gQKMouseY = GET_Y_LPARAM(lparam);
        }
        return 0;
    }
    for (QKSysHook hook : sHooks) {
        if (!hook) continue;
        LRESULT result = hook(window, message, wparam, lparam);
        if (result != -1) return result;
    }
    switch (message) {
    case WM_CREATE:
        // This message arrives inside CreateWindowExA, before gQKWindow is assigned, so the handle
        // parameter must be used.
        sDeviceContext = GetDC(window);
        return 0;
    case WM_DESTROY:
        ReleaseDC(window, sDeviceContext);
        sDeviceContext = nullptr;
        if (!sRecreating) PostQuitMessage(0);
        return 0;
    case WM_CLOSE:
        // The window stays: the main loop ends and the engine shuts it down.
        gQKQuit = 1;
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        if (wparam == VK_ESCAPE) return 0;
        break;
    case WM_CHAR:
        GiveTypedChar(uint8_t(wparam));
        break;
    case WM_SYSCOMMAND: {
        // Windows uses the low four bits of this value itself, so they are masked off first:
        // 0xF141 compares as SC_SCREENSAVE, 0xF140.
        uint32_t command = uint32_t(wparam & 0xfff0);
        if (command == SC_SCREENSAVE || command == SC_MONITORPOWER) return 0;
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

void QKSysAddWindowHook(QKSysHook hook)
{
    for (QKSysHook &slot : sHooks) {
        if (!slot) {
            slot = hook;
            return;
        }
    }
}

void QKSysRemoveWindowHook(QKSysHook hook)
{
    for (QKSysHook &slot : sHooks) {
        if (slot == hook) {
            slot = nullptr;
            return;
        }
    }
}

void QKSysPumpOne(MSG *msg)
{
    // IsDialogMessageA dispatches what it accepts, so such a message must not be dispatched again.
    // IsWindow skips handles whose dialog has gone.
    for (HWND dialog : sDialogs)
        if (dialog && IsWindow(dialog) && IsDialogMessageA(dialog, msg)) return;
    // Turns key presses into the WM_CHAR messages that feed GiveTypedChar.
    TranslateMessage(msg);
    DispatchMessageA(msg);
}

void QKSysPumpMessages()
{
    // The count is read once before the drain, so a handler that suspends in the middle still lets
    // the waiting messages through, and the blocking loop takes over afterwards.
    MSG msg;
    if (gQKSuspendCount == 0)
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) QKSysPumpOne(&msg);
    // Suspended: the frame stands still until a message handler resumes it.
    // A failed wait (no event source at all) ends the wait as the quit
    // message does, instead of spinning.
    while (gQKSuspendCount != 0) {
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
        QKSysPumpOne(&msg);
    }
}

void QKSysWaitKey()
{
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // The key press that ends the wait is swallowed: it is neither dispatched nor translated
        // into a character.
        if (msg.message == WM_KEYDOWN) return;
        QKSysPumpOne(&msg);
    }
}

int32_t QKSysFindDialogSlot()
{
    for (int32_t i = 0; i < QKSYS_MAX_DIALOGS; i++)
        if (!sDialogs[i]) return i;
    return -1;
}

int32_t QKSysDialogCallback(int32_t value, ...)
{
    sDialogValue = value;
    return 1;
}

// The client rectangle starts at 0, 0, so its corners are moved to screen coordinates: an 800 x
// 600 client area at 100, 130 gives 100, 130, 900, 730. Without a window the old values stay.
void QKSysUpdateClientRects()
{
    if (!gQKWindow) return;
    GetClientRect(gQKWindow, &gQKClientRect);
    POINT topLeft{gQKClientRect.left, gQKClientRect.top};
    POINT bottomRight{gQKClientRect.right, gQKClientRect.bottom};
    ClientToScreen(gQKWindow, &topLeft);
    ClientToScreen(gQKWindow, &bottomRight);
    gQKClientScreenRect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

void QKSysShowWindowNormal()
{
    ShowWindow(gQKWindow, SW_SHOWNORMAL);
    QKSysUpdateClientRects();
}

void QKSysShowWindowMaximised() { ShowWindow(gQKWindow, SW_MAXIMIZE); }

void QKSysPlaceWindow(int32_t width, int32_t height, int32_t x, int32_t y)
{
    uint32_t flags = SWP_SHOWWINDOW | SWP_NOZORDER;
    if (x == -1 || y == -1) flags |= SWP_NOMOVE;
    ShowWindow(gQKWindow, SW_SHOWNORMAL);
    SetWindowPos(gQKWindow, nullptr, x, y, width, height, flags);
    ShowWindow(gQKWindow, SW_SHOWNORMAL);
    QKSysUpdateClientRects();
}

void QKSysGetFrameSize(RECT *frame)
{
    RECT outer = {}, client = {};
    GetWindowRect(gQKWindow, &outer);
    GetClientRect(gQKWindow, &client);
    POINT topLeft{client.left, client.top};
    POINT bottomRight{client.right, client.bottom};
    ClientToScreen(gQKWindow, &topLeft);
    ClientToScreen(gQKWindow, &bottomRight);
    frame->left = topLeft.x - outer.left;
    frame->top = topLeft.y - outer.top;
    frame->right = outer.right - bottomRight.x;
    frame->bottom = outer.bottom - bottomRight.y;
}

void QKSysCentreWindow(HWND window)
{
    RECT outer;
    if (!GetWindowRect(window, &outer)) return;
    int32_t w = outer.right - outer.left;
    int32_t h = outer.bottom - outer.top;
    int32_t x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    int32_t y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Window sizes fit the 16-bit words of the size messages.
static int32_t ClampSize(float v) { return v >= 32767.0f ? 32767 : int32_t(v); }

int32_t QKSysConstrainWindowSize(int32_t *width, int32_t *height)
{
    int32_t w = *width, h = *height;
    // A height of 0 or less counts as too wide, which avoids the division and rebuilds the height
    // from the width.
    float ratio = h > 0 ? float(w) / float(h) : 2.0f;
    // A narrow shape gets a new width and a wide one a new height: 1000 x 1000 becomes 1333 x
    // 1000, and 2000 x 1000 becomes 2000 x 1124.
    if (ratio < 1.3333f)
        w = ClampSize(float(h) * 1.3333f);
    else if (ratio > 1.7777789f)
        h = ClampSize(float(w) * 0.5624996f);
    // The minimums come after the ratio and keep it in range, since 640 / 480 is itself 4:3: 700 x
    // 300 first becomes 700 x 393, then 700 x 480.
    if (w < 640) w = 640;
    if (h < 480) h = 480;
    int32_t changed = w != *width || h != *height;
    *width = w;
    *height = h;
    return changed;
}
