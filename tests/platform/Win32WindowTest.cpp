// The window stand-in under SDL's offscreen driver: SDL events become the
// window messages the engine handles, in order and without echoes of the
// program's own changes.
#include "platform/win32/win32_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Messages in the order the window procedure received them. Global because a window procedure is a
// plain function with no fixture to reach; SetUp resets it and the two switches below.
std::vector<MSG> gSeen;
// Result the recording procedure gives WM_SYSCOMMAND SC_SCREENSAVE: -1 lets
// the default procedure have it.
LRESULT gScreenSaveAnswer = -1;
// When set, WM_SIZING proposals are shaped to 4:3 by width.
bool gShapeSizing = false;

// Logs a message before acting on it, so one sent from inside the default procedure appears after
// the message that caused it.
LRESULT RecordingProc(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam)
{
    gSeen.push_back(MSG{window, message, wparam, lparam});
    // Windows reserves the low four bits of a system command's wParam, so they are masked off
    // before comparing.
    if (message == WM_SYSCOMMAND && (wparam & 0xfff0) == SC_SCREENSAVE && gScreenSaveAnswer != -1)
        return gScreenSaveAnswer;
    if (message == WM_SIZING && gShapeSizing) {
        // lParam carries a pointer to the proposed rectangle, which is edited in place. A width of
        // 900 gives a height of 900 * 3 / 4 = 675.
        RECT *r = reinterpret_cast<RECT *>(lparam);
        r->bottom = r->top + (r->right - r->left) * 3 / 4;
        return 1;
    }
    // The usual default answer to WM_CLOSE destroys the window, which the tests still need after
    // closing it.
    if (message == WM_CLOSE) return 0;  // stays open
    return DefWindowProcA(window, message, wparam, lparam);
}

class Win32WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gSeen.clear();
        gScreenSaveAnswer = -1;
        gShapeSizing = false;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "Test Window";
        ASSERT_NE(RegisterClassA(&wc), 0);
        // The title is one Windows-1252 byte for the accented letter, so its conversion to UTF-8
        // can be checked.
        window = CreateWindowExA(0, "Test Window", "Caf\xe9", WS_VISIBLE | WS_CAPTION | WS_THICKFRAME, 10,
                                 20, 800, 600, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // Delivers what creation left waiting and then forgets it, so each test starts with an
        // empty log.
        Drain();
        gSeen.clear();
    }
    void TearDown() override
    {
        // The window goes before its class, which cannot be unregistered while in use. The last
        // drain keeps leftovers from reaching the next test.
        DestroyWindow(window);
        UnregisterClassA("Test Window", nullptr);
        Drain();
    }
    // Dispatches everything waiting, as the engine's pump does.
    void Drain()
    {
        MSG msg;
        // Peeks again after each dispatch, so messages posted by a handler are delivered in the
        // same call.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // Hands the event straight to the translator instead of SDL's queue, then delivers the
    // resulting messages. When Feed returns, gSeen holds the full effect.
    void Feed(const SDL_Event &e)
    {
        Win32TranslateEvent(&e);
        Drain();
    }
    // The window ID ties the event to the fixture's window. For a size change a and b are the new
    // width and height.
    SDL_Event WindowEvent(uint8_t kind, int32_t a = 0, int32_t b = 0)
    {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(Win32GetSDLWindow(window));
        e.window.event = kind;
        e.window.data1 = a;
        e.window.data2 = b;
        return e;
    }
    // Fills in the key symbol and modifiers but no scancode.
    SDL_Event KeyEvent(bool down, SDL_Keycode key, uint16_t mod = 0)
    {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = SDL_GetWindowID(Win32GetSDLWindow(window));
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        return e;
    }
    // WM_NULL means no filter: the whole log is returned in order.
    std::vector<uint32_t> Messages(uint32_t only = WM_NULL) const
    {
        std::vector<uint32_t> out;
        for (const MSG &m : gSeen)
            if (only == WM_NULL || m.message == only) out.push_back(m.message);
        return out;
    }
    std::vector<WPARAM> Params(uint32_t message) const
    {
        std::vector<WPARAM> out;
        for (const MSG &m : gSeen)
            if (m.message == message) out.push_back(m.wParam);
        return out;
    }
    HWND window = nullptr;
};

TEST_F(Win32WindowTest, CreationSendsCreateAndKeepsTheOuterSizeAndTitle)
{
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    EXPECT_STREQ(SDL_GetWindowTitle(Win32GetSDLWindow(window)), "Caf\xc3\xa9");

    gSeen.clear();
    HWND second = CreateWindowExA(0, "Test Window", "", 0, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    // Nothing is drained here, so WM_CREATE must have been sent during the call itself. The same
    // holds for WM_DESTROY below.
    EXPECT_EQ(Messages(), std::vector<uint32_t>{WM_CREATE});
    EXPECT_TRUE(DestroyWindow(second));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_CREATE, WM_DESTROY}));
    EXPECT_EQ(CreateWindowExA(0, "No Such Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Win32WindowTest, CloseAndQuitEventsBecomeCloseMessages)
{
    Feed(WindowEvent(SDL_WINDOWEVENT_CLOSE));
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    // SDL_QUIT names no window, yet it must reach the open one as a close request.
    Feed(quit);
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_CLOSE, WM_CLOSE}));
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(Win32WindowTest, AltKeysAreSystemKeysAndAltF4Closes)
{
    Feed(KeyEvent(true, SDLK_RETURN, KMOD_LALT));
    Feed(KeyEvent(false, SDLK_RETURN, KMOD_LALT));
    EXPECT_EQ(Params(WM_SYSKEYDOWN), std::vector<WPARAM>{VK_RETURN});
    EXPECT_EQ(Params(WM_SYSKEYUP), std::vector<WPARAM>{VK_RETURN});
    EXPECT_TRUE(Params(WM_KEYDOWN).empty());
    EXPECT_TRUE(Params(WM_CHAR).empty());  // no character for a system key

    gSeen.clear();
    // The right Alt key here and the left one above: both must count as Alt.
    Feed(KeyEvent(true, SDLK_F4, KMOD_RALT));
    // The default procedure turns Alt+F4 into the close command.
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE}));
    EXPECT_EQ(Params(WM_SYSCOMMAND), std::vector<WPARAM>{SC_CLOSE});
}

TEST_F(Win32WindowTest, ControlKeysGiveTheirCharacterCodes)
{
    struct Case {
        SDL_Keycode key;
        WPARAM vk;
        WPARAM code;
    } cases[] = {
        {SDLK_ESCAPE, VK_ESCAPE, 27},
        {SDLK_RETURN, VK_RETURN, 13},
        {SDLK_KP_ENTER, VK_RETURN, 13},
        {SDLK_BACKSPACE, VK_BACK, 8},
        {SDLK_TAB, VK_TAB, 9},
    };
    // Both Enter keys give VK_RETURN and 13, so the program cannot tell them apart.
    for (const Case &c : cases) {
        gSeen.clear();
        Feed(KeyEvent(true, c.key));
        EXPECT_EQ(Params(WM_KEYDOWN), std::vector<WPARAM>{c.vk}) << c.key;
        EXPECT_EQ(Params(WM_CHAR), std::vector<WPARAM>{c.code}) << c.key;
    }
    gSeen.clear();
    // A letter key gives a key message but no character. If it did, each letter would arrive
    // twice, once from the key and once from the text event.
    Feed(KeyEvent(true, SDLK_a));
    EXPECT_EQ(Params(WM_KEYDOWN), std::vector<WPARAM>{VK_OTHER});
    EXPECT_TRUE(Params(WM_CHAR).empty());  // printable text comes as text input
}

TEST_F(Win32WindowTest, TypedTextArrivesAsWindows1252Characters)
{
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(Win32GetSDLWindow(window));
    // "a", e acute, euro sign, a CJK character (no 8-bit form), "z".
    std::strcpy(e.text.text, "a\xc3\xa9\xe2\x82\xac\xe4\xb8\xad" "z");
    Feed(e);
    // The accented letter, U+00E9, stays 0xe9; the euro sign, U+20AC, is 0x80 in Windows-1252. The
    // CJK character is dropped without a substitute.
    EXPECT_EQ(Params(WM_CHAR), (std::vector<WPARAM>{'a', 0xe9, 0x80, 'z'}));

    // The literal below is split because 'b' is a hex digit and would otherwise join the escape
    // before it.
    gSeen.clear();
    // A cut-off sequence, a stray continuation byte and an invalid byte are
    // dropped; the characters around them stay.
    std::strcpy(e.text.text, "\xc3(\x80\xff" "b");
    Feed(e);
    // 0xc3 announces a second byte, but '(' is not one: the lead byte is dropped and '(' is still
    // read as a character of its own.
    EXPECT_EQ(Params(WM_CHAR), (std::vector<WPARAM>{'(', 'b'}));
}

TEST_F(Win32WindowTest, MouseMovesKeepSignedCoordinatesAndOnlyTheLatestIsQueued)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(Win32GetSDLWindow(window));
    e.motion.x = 5;
    e.motion.y = 6;
    // Translated without draining, unlike Feed, so that both moves are waiting at once and the
    // later can replace the earlier.
    Win32TranslateEvent(&e);
    e.motion.x = -12;
    e.motion.y = -3;
    Win32TranslateEvent(&e);
    Drain();
    ASSERT_EQ(Messages(WM_MOUSEMOVE).size(), 1u);
    // -12 is stored as the word 0xfff4, which read unsigned would be 65524.
    EXPECT_EQ(GET_X_LPARAM(gSeen[0].lParam), -12);
    EXPECT_EQ(GET_Y_LPARAM(gSeen[0].lParam), -3);
}

TEST_F(Win32WindowTest, SizingLetsTheProcedureReshapeAndIgnoresTheEcho)
{
    gShapeSizing = true;
    // SDL reports 900 by 900, the procedure reshapes that to 900 by 675, and the window must take
    // the shaped size. The enter and exit messages frame it like a user's drag.
    Feed(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 900, 900));
    EXPECT_EQ(Messages(),
              (std::vector<uint32_t>{WM_ENTERSIZEMOVE, WM_SIZING, WM_SIZE, WM_EXITSIZEMOVE}));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 900);
    EXPECT_EQ(client.bottom, 675);

    // The size the window took comes back from SDL as an event of its own.
    gSeen.clear();
    Drain();
    // This size is the one the window already has, so it must cause no second round of sizing
    // messages.
    Feed(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 900, 675));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Win32WindowTest, ShowStatesReachTheProcedureOnceAndNotForOwnChanges)
{
    Feed(WindowEvent(SDL_WINDOWEVENT_MINIMIZED));
    // The repeat reports a state the window is already in, so three commands come from four
    // events.
    Feed(WindowEvent(SDL_WINDOWEVENT_MINIMIZED));
    Feed(WindowEvent(SDL_WINDOWEVENT_RESTORED));
    Feed(WindowEvent(SDL_WINDOWEVENT_MAXIMIZED));
    EXPECT_EQ(Params(WM_SYSCOMMAND), (std::vector<WPARAM>{SC_MINIMIZE, SC_RESTORE, SC_MAXIMIZE}));

    gSeen.clear();
    // The program's own changes: the SDL events that follow merely confirm them and must not
    // return as commands.
    ShowWindow(window, SW_SHOWNORMAL);
    Drain();
    Feed(WindowEvent(SDL_WINDOWEVENT_RESTORED));
    ShowWindow(window, SW_SHOWMINIMIZED);
    Drain();
    Feed(WindowEvent(SDL_WINDOWEVENT_MINIMIZED));
    EXPECT_TRUE(Params(WM_SYSCOMMAND).empty());
}

TEST_F(Win32WindowTest, FocusActivatesAndAsksWhetherTheScreenSaverMayRun)
{
    gScreenSaveAnswer = 0;  // the procedure objects
    Feed(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    // On gaining focus the window is told it is active, then asked through SC_SCREENSAVE whether
    // the saver may run. An answer of 0 turns SDL's saver off until the focus is lost.
    EXPECT_EQ(Messages(), (std::vector<uint32_t>{WM_ACTIVATEAPP, WM_SYSCOMMAND}));
    EXPECT_EQ(Params(WM_ACTIVATEAPP), std::vector<WPARAM>{1});
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());

    Feed(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_EQ(Params(WM_ACTIVATEAPP), (std::vector<WPARAM>{1, 0}));
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());

    gScreenSaveAnswer = -1;  // the default procedure lets it run
    Feed(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());
    // The saver setting belongs to the whole process, so the test does not leave it on for later
    // ones.
    SDL_DisableScreenSaver();
}

TEST_F(Win32WindowTest, QuitMessageComesAfterWaitingMessages)
{
    PostMessageA(window, WM_CHAR, 'x', 0);
    PostQuitMessage(0);
    MSG msg;
    // GetMessageA returns 1 for an ordinary message and 0 for WM_QUIT, which is what ends a
    // message loop.
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_CHAR);
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    // The quit request is reported once and then gone, so it cannot leak into TearDown's drain or
    // the next test.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32WindowTest, PlacementIsOfTheOuterRectangle)
{
    ASSERT_TRUE(SetWindowPos(window, nullptr, 30, 40, 1024, 768, SWP_NOZORDER));
    RECT outer;
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, 1024);
    EXPECT_EQ(outer.bottom - outer.top, 768);
    // SWP_NOMOVE makes the call ignore the position, so -1, -1 must not move the window.
    ASSERT_TRUE(SetWindowPos(window, nullptr, -1, -1, 640, 480, SWP_NOMOVE));
    RECT after;
    GetWindowRect(window, &after);
    EXPECT_EQ(after.left, outer.left);
    EXPECT_EQ(after.top, outer.top);
    EXPECT_EQ(after.right - after.left, 640);
    Drain();
    EXPECT_TRUE(Params(WM_SIZING).empty());  // our own placement is no user drag
}

TEST(Win32LParam, PacksSignedWords)
{
    // Packs the words 0xffff and 0x7fff. LOWORD reads the first as 65535, while GET_X_LPARAM
    // extends the sign and gives -1.
    LPARAM v = MAKELPARAM(-1, 32767);
    EXPECT_EQ(LOWORD(uintptr_t(v)), 0xffffu);
    EXPECT_EQ(GET_X_LPARAM(v), -1);
    EXPECT_EQ(GET_Y_LPARAM(v), 32767);
    // The most negative word, 0x8000, must also keep its sign in the high half.
    EXPECT_EQ(GET_Y_LPARAM(MAKELPARAM(0, -32768)), -32768);
}

}  // namespace
