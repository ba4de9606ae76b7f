// The engine's window: set-up and console mode, the window procedure with its
// hooks, the pump and its suspension, and the shape kept while sizing. Runs
// under SDL's offscreen driver; messages are synthetic SDL events or posted
// window messages.
#include "engine/QKSysWindow.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "platform/win32/win32_base.h"
#include "tests/support/FatalCapture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hooks are plain function pointers with no context argument, so the order in which they are asked
// has to be logged in a global. SetUp clears it for each test.
std::vector<std::string> gHookCalls;

// An answer of -1 means "not handled": the window procedure goes on to the next hook. HookOther
// answers the same but has its own address, because hooks are removed by pointer.
LRESULT HookPass(HWND, uint32_t, WPARAM, LPARAM)
{
    gHookCalls.push_back("pass");
    return -1;
}
LRESULT HookFive(HWND, uint32_t, WPARAM, LPARAM)
{
    gHookCalls.push_back("five");
    return 5;
}
LRESULT HookSeven(HWND, uint32_t, WPARAM, LPARAM)
{
    gHookCalls.push_back("seven");
    return 7;
}
LRESULT HookZero(HWND, uint32_t, WPARAM, LPARAM)
{
    gHookCalls.push_back("zero");
    return 0;
}
LRESULT HookOther(HWND, uint32_t, WPARAM, LPARAM)
{
    gHookCalls.push_back("other");
    return -1;
}

// Stands for the device's sizing rule: the proposed outer rectangle of a
// bottom-right drag is brought to the constrained client size.
LRESULT HookSizing(HWND, uint32_t message, WPARAM, LPARAM lparam)
{
    // Only WM_SIZING is known here to carry a RECT pointer in lparam, so the message must be
    // checked before the cast.
    if (message != WM_SIZING) return -1;
    RECT *r = reinterpret_cast<RECT *>(lparam);
    RECT frame;
    QKSysGetFrameSize(&frame);
    // The frame's four members are border widths, not corners. They are taken off to get the
    // client size, which is what the constraint works on, and added back below.
    int32_t w = r->right - r->left - frame.left - frame.right;
    int32_t h = r->bottom - r->top - frame.top - frame.bottom;
    if (QKSysConstrainWindowSize(&w, &h)) {
        // The top-left corner stays put and only the dragged sides move. A 500 by 500 client
        // becomes 666 by 500, so right ends at left + 666 plus the two side borders.
        r->right = r->left + w + frame.left + frame.right;
        r->bottom = r->top + h + frame.top + frame.bottom;
    }
    return 0;
}

// Stands for the device's restore: lowers the suspension from inside the pump.
LRESULT HookResume(HWND, uint32_t message, WPARAM wparam, LPARAM)
{
    // The low four bits of a WM_SYSCOMMAND wparam are reserved for the system, so they are masked
    // off before comparing.
    if (message == WM_SYSCOMMAND && (wparam & 0xfff0) == SC_RESTORE) {
        gQKSuspendCount = 0;
        return 0;
    }
    return -1;
}

std::vector<uint8_t> gCharsHooked;
void CharHook(uint8_t c) { gCharsHooked.push_back(c); }

// Destroying the window leaves a quit message in the queue, which would end a wait in the next
// test's pump. The null window handle makes the filter take messages for every window of the
// thread.
void DrainPlatformQueue()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Gives each test its own configuration, an empty hook log and an empty character queue, and puts
// the engine's globals back afterwards. Tests change pc or config first and then call Open or
// QKSysInitWindow.
class QKSysWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Memory must be up before the window is set up, since QKSysInitWindow allocates
        // gQKScratch from it.
        QKMemoryInit(1024, 0, 0);
        // Work on copies: tests edit the fields, and set-up itself trims the path strings in
        // place, so the global defaults must not be used directly.
        pc = gQKSysPCConfig;
        pc.title = "Vantor Series Cover Disk Demo";
        config = gQKEngineConfig;
        // The copied config still holds the global's platform pointer; without this line the
        // changes made to pc would not reach QKSysInitWindow.
        config.platform = &pc;
        gQKQuit = 0;
        gQKSuspendCount = 0;
        gQKMouseFromInput = 0;
        gHookCalls.clear();
        gCharsHooked.clear();
        // The typed-character queue is global and outlives the window, so leftovers of an earlier
        // test are read out until -1 says it is empty.
        while (QKSysTakeTypedChar() != -1) {
        }
        unsetenv("QK_CONSOLE");
    }
    void TearDown() override
    {
        // One removal empties one slot, and a test may have added the same hook several times, so
        // each is removed as often as there are slots.
        for (QKSysHook h : {HookPass, HookFive, HookSeven, HookZero, HookOther, HookSizing, HookResume})
            for (int i = 0; i < QKSYS_MAX_HOOKS; i++) QKSysRemoveWindowHook(h);
        QKSysSetCharHook(nullptr);
        // The order matters: destroying posts the quit message that the drain then removes, and it
        // releases the scratch block, so memory is shut down only later.
        QKSysDestroyWindow();
        DrainPlatformQueue();
        gQKConsoleMode = 0;
        gQKQuit = 0;
        gQKSuspendCount = 0;
        QKMemoryShutdown();
        unsetenv("QK_CONSOLE");
    }
    void Open()
    {
        QKSysInitWindow(&config, 1);
        ASSERT_NE(gQKWindow, nullptr);
        // Handles whatever creation queued, so that a test starts from a settled window.
        QKSysPumpMessages();
    }
    uint32_t SDLId() { return SDL_GetWindowID(Win32GetSDLWindow(gQKWindow)); }
    // Translation turns the SDL event into window messages, and the pump then delivers them to the
    // window procedure, so the effects can be checked as soon as this returns.
    void Feed(SDL_Event e)
    {
        Win32TranslateEvent(&e);
        QKSysPumpMessages();
    }
    SDL_Event WindowEvent(uint8_t kind, int32_t a = 0, int32_t b = 0)
    {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        // The event names its window by SDL's id, so the window must already be open when this is
        // called.
        e.window.windowID = SDLId();
        e.window.event = kind;
        e.window.data1 = a;
        e.window.data2 = b;
        return e;
    }
    SDL_Event Text(const char *utf8)
    {
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = SDLId();
        std::snprintf(e.text.text, sizeof(e.text.text), "%s", utf8);
        return e;
    }
    QKSysPCConfig pc;
    QKEngineConfig config;
};

TEST_F(QKSysWindowTest, OpensTheProductWindowAtTheConfiguredPlace)
{
    pc.windowPosX = 12;
    pc.windowPosY = 34;
    Open();
    EXPECT_EQ(gQKConsoleMode, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(Win32GetSDLWindow(gQKWindow)), "Vantor Series Cover Disk Demo");
    // The test sets no size, so 800 by 600 comes from the default configuration.
    EXPECT_EQ(gQKClientRect.right - gQKClientRect.left, 800);
    EXPECT_EQ(gQKClientRect.bottom - gQKClientRect.top, 600);
    RECT outer;
    GetWindowRect(gQKWindow, &outer);
    EXPECT_EQ(outer.left, 12);
    EXPECT_EQ(outer.top, 34);
    EXPECT_EQ(gQKScreenWidth, 800u);
    EXPECT_EQ(gQKScreenHeight, 600u);
    // Message boxes are owned by the open window. The owner must be cleared on destruction, as
    // checked below, or it would point to a dead SDL window.
    EXPECT_EQ(Win32GetMessageBoxOwner(), Win32GetSDLWindow(gQKWindow));
    ASSERT_NE(gQKScratch, QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryGetSize(gQKScratch), uint32_t(QKSYS_SCRATCH_SIZE));
    EXPECT_TRUE(QKMemoryGetFlags(gQKScratch) & QK_MEMORY_MARK);

    // Made once: a second creation leaves the window alone.
    HWND first = gQKWindow;
    QKSysCreateWindow(&pc);
    EXPECT_EQ(gQKWindow, first);

    QKSysDestroyWindow();
    EXPECT_EQ(gQKWindow, nullptr);
    EXPECT_EQ(gQKScratch, QK_MEMORY_NONE);
    EXPECT_EQ(Win32GetMessageBoxOwner(), nullptr);
    // Destroying the window ends the message loop.
    MSG msg;
    // GetMessageA returns 0 only for WM_QUIT. TearDown destroys the window once more after this,
    // so QKSysDestroyWindow has to accept that there is none.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
}

TEST_F(QKSysWindowTest, BothPositionsMinusOneCentreTheWindow)
{
    pc.windowPosX = -1;
    pc.windowPosY = -1;
    pc.windowWidth = 640;
    pc.windowHeight = 480;
    Open();
    RECT outer;
    GetWindowRect(gQKWindow, &outer);
    // The expected place is worked out from 640 by 480 with nothing added for a frame. On a screen
    // 1920 wide, left would be (1920 - 640) / 2 = 640.
    EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - 640) / 2);
    EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - 480) / 2);
}

TEST_F(QKSysWindowTest, FullScreenStartTakesTheModeSize)
{
    config.modeWidth = 1024;
    config.modeHeight = 768;
    // The second argument is the windowed flag. With 0 the screen size is taken from modeWidth and
    // modeHeight, not from the window size in pc.
    QKSysInitWindow(&config, 0);
    EXPECT_EQ(gQKScreenWidth, 1024u);
    EXPECT_EQ(gQKScreenHeight, 768u);
}

TEST_F(QKSysWindowTest, TheTrimmedLocalPathBecomesTheDataRoot)
{
    // Exactly one trailing separator is cut, of either kind: "data\" loses its backslash, while
    // "remote//" keeps one slash.
    std::strcpy(pc.localPath, "data\\");
    std::strcpy(pc.remotePath, "remote//");
    pc.consoleMode = 1;
    QKSysInitWindow(&config, 1);
    EXPECT_STREQ(pc.localPath, "data");
    EXPECT_STREQ(pc.remotePath, "remote/");
    EXPECT_EQ(gQKSearchSets[0].count, 1u);
    EXPECT_STREQ(gQKSearchSets[0].roots[0], "data");
}

TEST_F(QKSysWindowTest, ConsoleModeOpensNoWindow)
{
    // Either source is enough on its own: the configuration field without the variable, then the
    // variable with the field at 0.
    struct Case {
        uint32_t field;
        const char *env;
    } cases[] = {{1, nullptr}, {0, "1"}};
    for (const Case &c : cases) {
        pc.consoleMode = c.field;
        if (c.env) setenv("QK_CONSOLE", c.env, 1);
        QKSysInitWindow(&config, 1);
        EXPECT_EQ(gQKConsoleMode, 1u);
        EXPECT_EQ(gQKWindow, nullptr);
        EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
        EXPECT_NE(gQKScratch, QK_MEMORY_NONE);
        QKSysPumpMessages();  // nothing to wait for, returns
        QKSysDestroyWindow();
        unsetenv("QK_CONSOLE");
    }
    gQKConsoleMode = 0;
    pc.consoleMode = 0;
    // The variable's value counts, not its mere presence: "0" leaves console mode off and a window
    // opens.
    setenv("QK_CONSOLE", "0", 1);
    QKSysInitWindow(&config, 1);
    EXPECT_EQ(gQKConsoleMode, 0u);
    EXPECT_NE(gQKWindow, nullptr);
}

// Without a display SDL would settle on its offscreen driver and the program
// run unseen; unless that driver was asked for, the start ends instead.
TEST_F(QKSysWindowTest, NoDisplayEndsTheStartUnlessAHeadlessDriverWasAskedFor)
{
    // The values are copied into strings because the pointers from getenv may not survive the
    // unsetenv calls below.
    std::string video = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string message;
    {
        // With Ignore the fatal error returns to the caller, so the state left by the failed start
        // can be examined. The message is fetched before the capture goes out of scope.
        FatalCapture capture(FatalCapture::Ignore);
        QKSysInitWindow(&config, 1);
        message = capture.LastMessage();
    }
    EXPECT_NE(message.find("QKSys: No display could be opened"), std::string::npos) << message;
    EXPECT_EQ(gQKWindow, nullptr);
    EXPECT_EQ(gQKQuit, 1u);
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    QKSysDestroyWindow();
    // The failed start raised the quit flag. It is lowered here so that the check after the
    // console start proves that start did not raise it.
    gQKQuit = 0;

    // Console mode needs no display at all.
    setenv("QK_CONSOLE", "1", 1);
    {
        FatalCapture capture(FatalCapture::Ignore);
        QKSysInitWindow(&config, 1);
        EXPECT_TRUE(capture.Caught().empty());
    }
    EXPECT_EQ(gQKConsoleMode, 1u);
    EXPECT_EQ(gQKQuit, 0u);
    QKSysDestroyWindow();
    unsetenv("QK_CONSOLE");
    gQKConsoleMode = 0;

    setenv("SDL_VIDEODRIVER", video.c_str(), 1);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    // The same driver asked for by name is a headless run.
    Open();
}

TEST_F(QKSysWindowTest, AWindowThatCannotBeMadeIsFatal)
{
    // No class registered: the window cannot be created.
    QK_EXPECT_FATAL(QKSysCreateWindow(&pc), "QKSys: Failed to create the window.");
    EXPECT_EQ(gQKWindow, nullptr);
}

TEST_F(QKSysWindowTest, CloseSetsTheQuitFlagAndTheWindowStays)
{
    Open();
    Feed(WindowEvent(SDL_WINDOWEVENT_CLOSE));
    EXPECT_EQ(gQKQuit, 1u);
    EXPECT_TRUE(IsWindow(gQKWindow));

    // The flag is cleared in between so that the second path is proved by itself: first the
    // window's own close event, then SDL's application-wide quit.
    gQKQuit = 0;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    Feed(quit);
    EXPECT_EQ(gQKQuit, 1u);
    EXPECT_TRUE(IsWindow(gQKWindow));
}

TEST_F(QKSysWindowTest, TheFirstHookAnswerOtherThanMinusOneWins)
{
    Open();
    struct Case {
        std::vector<QKSysHook> hooks;
        LRESULT result;
        std::vector<std::string> calls;
    } cases[] = {
        {{HookPass, HookFive, HookSeven}, 5, {"pass", "five"}},
        {{HookSeven, HookFive}, 7, {"seven"}},
        {{HookPass, HookZero, HookFive}, 0, {"pass", "zero"}},
        // No hook answers: the procedure's own handling (WM_CLOSE gives 0).
        {{HookPass, HookOther}, 0, {"pass", "other"}},
        // A fifth hook finds no slot and is never asked.
        {{HookPass, HookPass, HookPass, HookPass, HookFive}, 0, {"pass", "pass", "pass", "pass"}},
    };
    for (const Case &c : cases) {
        for (QKSysHook h : c.hooks) QKSysAddWindowHook(h);
        gHookCalls.clear();
        gQKQuit = 0;
        // SendMessageA calls the window procedure directly and hands back its result, so no pump
        // is needed.
        EXPECT_EQ(SendMessageA(gQKWindow, WM_CLOSE, 0, 0), c.result);
        EXPECT_EQ(gHookCalls, c.calls);
        // Each listed hook is removed once per entry, which also clears duplicates. In the last
        // case HookFive never got a slot, so removing it must do no harm.
        for (QKSysHook h : c.hooks) QKSysRemoveWindowHook(h);
    }

    // Removal empties the first slot holding the hook; the next add reuses it.
    QKSysAddWindowHook(HookPass);
    QKSysAddWindowHook(HookOther);
    QKSysRemoveWindowHook(HookPass);
    QKSysAddWindowHook(HookFive);
    gHookCalls.clear();
    // The slots now hold HookFive, HookOther. Had the new hook been appended instead, the log
    // would read "other", "five".
    EXPECT_EQ(SendMessageA(gQKWindow, WM_CLOSE, 0, 0), 5);
    EXPECT_EQ(gHookCalls, (std::vector<std::string>{"five"}));
}

TEST_F(QKSysWindowTest, MouseMovesAreKeptSignedAndNotOfferedToHooks)
{
    Open();
    QKSysAddWindowHook(HookZero);
    gHookCalls.clear();
    // Each coordinate is packed into 16 bits, so -20 travels as 0xffec. Read without its sign it
    // would come out as 65516.
    SendMessageA(gQKWindow, WM_MOUSEMOVE, 0, MAKELPARAM(-20, 300));
    EXPECT_EQ(gQKMouseX, -20);
    EXPECT_EQ(gQKMouseY, 300);
    EXPECT_TRUE(gHookCalls.empty());

    // While this flag is set the procedure leaves the mouse position alone, so X stays at -20 and
    // does not become 5.
    gQKMouseFromInput = 1;
    SendMessageA(gQKWindow, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(gQKMouseX, -20);
}

TEST_F(QKSysWindowTest, EscapeIsConsumedAndStillTypesItsCode)
{
    Open();
    EXPECT_EQ(SendMessageA(gQKWindow, WM_KEYDOWN, VK_ESCAPE, 0), 0);
    EXPECT_EQ(SendMessageA(gQKWindow, WM_KEYUP, VK_ESCAPE, 0), 0);
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDLId();
    e.key.keysym.sym = SDLK_ESCAPE;
    Feed(e);
    // The two direct sends above type nothing. The single 27 comes from the fed SDL key press, and
    // the next read finds the queue empty.
    EXPECT_EQ(QKSysTakeTypedChar(), 27);
    EXPECT_EQ(QKSysTakeTypedChar(), -1);
}

TEST_F(QKSysWindowTest, TypedCharactersReachTheInputHook)
{
    Open();
    // The UTF-8 pair c3 a9 is U+00E9, which arrives as the single byte 0xe9.
    Feed(Text("a\xc3\xa9"));  // "a", e acute
    EXPECT_EQ(QKSysTakeTypedChar(), 'a');
    EXPECT_EQ(QKSysTakeTypedChar(), 0xe9);  // not sign-extended
    EXPECT_EQ(QKSysTakeTypedChar(), -1);

    QKSysSetCharHook(CharHook);
    Feed(Text("\xe2\x82\xacZ"));  // euro sign, "Z"
    // The euro sign, U+20AC, is 0x80 in Windows code page 1252. With a hook set the characters go
    // to it instead of the queue, which stays empty.
    EXPECT_EQ(gCharsHooked, (std::vector<uint8_t>{0x80, 'Z'}));
    EXPECT_EQ(QKSysTakeTypedChar(), -1);

    // Without a hook, the queue holds 32 characters and drops the rest.
    QKSysSetCharHook(nullptr);
    for (int i = 0; i < 40; i++) SendMessageA(gQKWindow, WM_CHAR, WPARAM('0' + i % 10), 0);
    int n = 0;
    while (QKSysTakeTypedChar() != -1) n++;
    EXPECT_EQ(n, 32);
}

TEST_F(QKSysWindowTest, ScreenSaverAndMonitorPowerAreRefused)
{
    Open();
    EXPECT_EQ(SendMessageA(gQKWindow, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    // The extra 2 sits in the reserved low bits, so the command is recognised only if the
    // procedure masks them.
    EXPECT_EQ(SendMessageA(gQKWindow, WM_SYSCOMMAND, SC_MONITORPOWER | 2, 0), 0);
    Feed(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
}

TEST_F(QKSysWindowTest, SizingDragsComeBackInShape)
{
    Open();
    QKSysAddWindowHook(HookSizing);
    struct Case {
        int32_t w, h, wantW, wantH;
    } cases[] = {
        {500, 500, 666, 500},
        {2000, 500, 2000, 1124},  // the 16:9 limit raises the height
        {1000, 400, 1000, 562},
        {600, 450, 640, 480},
        {1024, 768, 1024, 768},
    };
    for (const Case &c : cases) {
        // The size change reaches the hooks as WM_SIZING with a proposed outer rectangle.
        // HookSizing corrects it, and the window must then take the corrected size.
        Feed(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, c.w, c.h));
        RECT client;
        GetClientRect(gQKWindow, &client);
        EXPECT_EQ(client.right, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(client.bottom, c.wantH) << c.w << "x" << c.h;
    }
}

// The function works on two integers alone, so it needs neither the fixture nor a window.
TEST(QKSysConstrainWindowSize, KeepsTheShapeAndTheMinimum)
{
    struct Case {
        int32_t w, h, wantW, wantH, changed;
    } cases[] = {
        {500, 500, 666, 500, 1},  {1000, 400, 1000, 562, 1}, {600, 450, 640, 480, 1},
        {800, 600, 800, 600, 0},  {1920, 1080, 1920, 1080, 0}, {2000, 500, 2000, 1124, 1},
        {640, 480, 640, 480, 0},  {700, 0, 700, 480, 1},
    };
    for (const Case &c : cases) {
        int32_t w = c.w, h = c.h;
        // The result tells whether either side was changed, which HookSizing relies on. Too narrow
        // a shape gains width and too wide a one gains height. 600 by 450 already has a good shape
        // but is below the minimum, and a height of 0 must be survived.
        EXPECT_EQ(QKSysConstrainWindowSize(&w, &h), c.changed) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h;
    }
}

TEST_F(QKSysWindowTest, SuspendedPumpWaitsUntilAHandlerResumes)
{
    Open();
    QKSysAddWindowHook(HookResume);
    gQKSuspendCount = 1;
    // These are posted, not sent, so they wait in the queue in this order and are handled only
    // inside the pump.
    PostMessageA(gQKWindow, WM_CHAR, 'x', 0);
    PostMessageA(gQKWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
    PostMessageA(gQKWindow, WM_CHAR, 'y', 0);
    QKSysPumpMessages();
    EXPECT_EQ(gQKSuspendCount, 0u);
    EXPECT_EQ(QKSysTakeTypedChar(), 'x');
    EXPECT_EQ(QKSysTakeTypedChar(), -1);  // the frame resumes before "y"
    // No longer suspended, the pump handles what is left in the queue.
    QKSysPumpMessages();
    EXPECT_EQ(QKSysTakeTypedChar(), 'y');

    // The quit message also ends the wait.
    gQKSuspendCount = 1;
    PostQuitMessage(0);
    QKSysPumpMessages();
    // The pump returns on the quit message but does not lift the suspension, so a caller cannot
    // take its return as proof of having resumed.
    EXPECT_EQ(gQKSuspendCount, 1u);
}

TEST_F(QKSysWindowTest, NothingIsPumpedWhileSuspendedInConsoleMode)
{
    pc.consoleMode = 1;
    QKSysInitWindow(&config, 1);
    gQKSuspendCount = 1;
    QKSysPumpMessages();  // no event source: returns instead of waiting forever
    EXPECT_EQ(gQKSuspendCount, 1u);
}

TEST_F(QKSysWindowTest, WaitKeyHandlesOtherMessagesUntilAKeyGoesDown)
{
    Open();
    PostMessageA(gQKWindow, WM_CHAR, 'q', 0);
    PostMessageA(gQKWindow, WM_KEYDOWN, VK_OTHER, 0);
    PostMessageA(gQKWindow, WM_CHAR, 'r', 0);
    QKSysWaitKey();
    EXPECT_EQ(QKSysTakeTypedChar(), 'q');
    // The wait ends at the key press, so "r" is still posted and has not been typed. TearDown
    // clears it away.
    EXPECT_EQ(QKSysTakeTypedChar(), -1);
}

TEST(QKSysStrings, WidenAndNarrow)
{
    uint16_t wide[8];
    // Bytes above 0x7f are negative where char is signed; widened carelessly, 0xe9 would become
    // 0xffe9. The byte 0x80 stays 0x80 and is not mapped to the euro sign, so no code page is
    // applied.
    QKSysWidenString(wide, "A\xe9\x80", 8);
    EXPECT_EQ(wide[0], 'A');
    EXPECT_EQ(wide[1], 0xe9);  // a character, not a negative number
    EXPECT_EQ(wide[2], 0x80);
    EXPECT_EQ(wide[3], 0);
    // The size counts characters including the terminator: with 4, "abc" is kept and the fourth
    // place holds the zero.
    QKSysWidenString(wide, "abcdef", 4);
    EXPECT_EQ(wide[2], 'c');
    EXPECT_EQ(wide[3], 0);

    char text[8];
    const uint16_t latin[] = {'O', 0xf6, 0};
    // The result is 1 when every character fits in one byte.
    EXPECT_EQ(QKSysNarrowString(text, latin, 8), 1);
    EXPECT_STREQ(text, "O\xf6");
    const uint16_t beyond[] = {'L', 0x141, 0};
    // U+0141 does not fit, so the result is 0, yet the text is still written with the low byte
    // 0x41 in its place.
    EXPECT_EQ(QKSysNarrowString(text, beyond, 8), 0);
    EXPECT_EQ(uint8_t(text[1]), 0x41);
}

}  // namespace
