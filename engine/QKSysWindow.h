// The program's single window: set-up with the data roots and the scratch
// block, the window procedure and its hooks, the message pumps with their
// suspension, and the shape kept while the user resizes the window. In
// console mode there is no window and none of this touches the display.
#pragma once

#include "engine/QKMemory.h"
#include "platform/win32/win32_window.h"

#include <cstdint>

struct QKEngineConfig;
struct QKSysPCConfig;

// A window hook returns -1 when it did not handle the message, else the value
// the window procedure returns.
typedef LRESULT (*QKSysHook)(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);

// Where typed characters (Windows-1252) go; the input layer installs one.
typedef void (*QKSysCharHook)(uint8_t character);

#define QKSYS_MAX_HOOKS 4
#define QKSYS_MAX_DIALOGS 4
#define QKSYS_SCRATCH_SIZE 16384
#define QKSYS_TITLE_WIDE_SIZE 128

extern HWND gQKWindow;               // null before creation and after destruction
extern int32_t gQKWindowX;           // outer position; -1, -1 = centred on the desktop
extern int32_t gQKWindowY;
extern int32_t gQKWindowWidth;       // outer size
extern int32_t gQKWindowHeight;
extern uint32_t gQKScreenWidth;      // back-buffer size
extern uint32_t gQKScreenHeight;
extern RECT gQKClientRect;           // client rectangle
extern RECT gQKClientScreenRect;     // the same in screen coordinates
extern int32_t gQKMouseX;            // last mouse position in client pixels
extern int32_t gQKMouseY;
extern uint32_t gQKMouseFromInput;   // nonzero: mouse moves are not tracked here
extern uint32_t gQKSuspendCount;     // nonzero: the pump blocks
extern QKMemoryHandle gQKScratch;    // 16 KB of temporary space; QK_MEMORY_NONE when absent

// Kept at set-up for the input layer: the platform block's application id and
// the product title, also as 16-bit characters.
extern const void *gQKApplicationId;
extern const char *gQKProductTitle;
extern uint16_t gQKProductTitleWide[QKSYS_TITLE_WIDE_SIZE];

// Data roots, scratch block, console mode (the block's field, or QK_CONSOLE=1
// in the environment), and outside console mode the window class and window.
// Outside console mode with no display to show the window on (and no video
// driver asked for in SDL_VIDEODRIVER) the start is a fatal error; ignored,
// it sets gQKQuit and opens no window.
void QKSysInitWindow(QKEngineConfig *config, uint32_t windowed);
// Creates and shows the window; nothing when it has been created already. A
// window that cannot be made is a fatal error.
void QKSysCreateWindow(QKSysPCConfig *platform);
// Frees the scratch block; outside console mode destroys the window and
// unregisters the class.
void QKSysDestroyWindow();

LRESULT QKSysWindowProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam);

// The first empty of 4 slots; nothing when all are taken.
void QKSysAddWindowHook(QKSysHook hook);
// Empties the first slot holding the hook.
void QKSysRemoveWindowHook(QKSysHook hook);

// Handles every waiting message, then, while gQKSuspendCount is nonzero, waits
// for messages until the count returns to 0 or the quit message arrives.
void QKSysPumpMessages();
// Offers one message to the dialogs, else translates and dispatches it.
void QKSysPumpOne(MSG *msg);
// Waits until a key goes down, handling other messages meanwhile.
void QKSysWaitKey();
// The first empty dialog slot, or -1.
int32_t QKSysFindDialogSlot();
// Keeps its first argument; returns 1.
int32_t QKSysDialogCallback(int32_t value, ...);

// Copies text into 16-bit characters, at most n including the terminator.
void QKSysWidenString(uint16_t *wide, const char *text, uint32_t n);
// The reverse; 0 when a character above 255 was cut to 8 bits, else 1.
int32_t QKSysNarrowString(char *text, const uint16_t *wide, uint32_t n);

// Window placement for the device.
void QKSysShowWindowNormal();
void QKSysShowWindowMaximised();
// Shows the window at width x height, at (x, y) unless one of them is -1.
void QKSysPlaceWindow(int32_t width, int32_t height, int32_t x, int32_t y);
void QKSysUpdateClientRects();
// Outer minus client rectangle on each side.
void QKSysGetFrameSize(RECT *frame);
void QKSysCentreWindow(HWND window);

// Keeps a client size between 4:3 and 16:9 and at least 640 x 480. Returns 1
// when it changed either value.
int32_t QKSysConstrainWindowSize(int32_t *width, int32_t *height);

// Removes one trailing "/" or "\".
void QKSysTrimPath(char *path);

// Typed characters go to the hook when one is installed, else to a small
// queue (32 characters; more are dropped) that QKSysTakeTypedChar reads.
void QKSysSetCharHook(QKSysCharHook hook);
// The oldest queued character, or -1 when none.
int32_t QKSysTakeTypedChar();
