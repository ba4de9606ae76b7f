// The program's window on a real X server: it opens with the configured size
// and the product title, and a close request, from SDL or from the X server,
// ends the main loop while the window stays until shut-down.
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"

// GoogleTest before Xlib, whose macros (None, Bool, Status) would rename its
// names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <string>

namespace {

// Xlib is loaded at run time, as SDL itself does, so the test links nothing
// beyond the program's own libraries.
struct Xlib {
    void *lib = nullptr;
    Atom (*internAtom)(Display *, const char *, Bool) = nullptr;
    Status (*sendEvent)(Display *, Window, Bool, long, XEvent *) = nullptr;
    int (*flush)(Display *) = nullptr;
    Status (*fetchName)(Display *, Window, char **) = nullptr;
    int (*freeMemory)(void *) = nullptr;

    bool Load()
    {
        lib = dlopen("libX11.so.6", RTLD_NOW);
        if (!lib) return false;
        internAtom = reinterpret_cast<decltype(internAtom)>(dlsym(lib, "XInternAtom"));
        sendEvent = reinterpret_cast<decltype(sendEvent)>(dlsym(lib, "XSendEvent"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(lib, "XFlush"));
        fetchName = reinterpret_cast<decltype(fetchName)>(dlsym(lib, "XFetchName"));
        freeMemory = reinterpret_cast<decltype(freeMemory)>(dlsym(lib, "XFree"));
        return internAtom && sendEvent && flush && fetchName && freeMemory;
    }
    ~Xlib()
    {
        if (lib) dlclose(lib);
    }
};

class WindowX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(1024, 0, 0);
        pc = gQKSysPCConfig;
        pc.title = "Vantor Series Cover Disk Demo";
        config = gQKEngineConfig;
        config.platform = &pc;
        gQKQuit = 0;
        QKSysInitWindow(&config, 1);
        ASSERT_NE(gQKWindow, nullptr);
        ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    }
    void TearDown() override
    {
        QKSysDestroyWindow();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        gQKQuit = 0;
        QKMemoryShutdown();
    }
    // The game's main loop, bounded so that a lost request fails the test
    // instead of hanging it: waits for the X server's events between frames.
    int RunMainLoop()
    {
        int frames = 0;
        while (!gQKQuit && frames < 200) {
            SDL_Event e;
            if (SDL_WaitEventTimeout(&e, 50)) Win32TranslateEvent(&e);
            QKSysPumpMessages();
            frames++;
        }
        return frames;
    }
    bool X11Handles(Display **display, Window *window)
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(Win32GetSDLWindow(gQKWindow), &info) || info.subsystem != SDL_SYSWM_X11)
            return false;
        *display = info.info.x11.display;
        *window = info.info.x11.window;
        return true;
    }
    QKSysPCConfig pc;
    QKEngineConfig config;
};

TEST_F(WindowX11Test, OpensAt800x600WithTheProductTitle)
{
    int w = 0, h = 0;
    SDL_GetWindowSize(Win32GetSDLWindow(gQKWindow), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(gQKClientRect.right, 800);
    EXPECT_EQ(gQKClientRect.bottom, 600);

    Xlib x;
    ASSERT_TRUE(x.Load());
    Display *display;
    Window window;
    ASSERT_TRUE(X11Handles(&display, &window));
    char *name = nullptr;
    ASSERT_TRUE(x.fetchName(display, window, &name));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), "Vantor Series Cover Disk Demo");
    x.freeMemory(name);
}

TEST_F(WindowX11Test, PushedQuitOrWindowCloseEndsTheLoop)
{
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_LT(RunMainLoop(), 200);
    EXPECT_EQ(gQKQuit, 1u);
    EXPECT_TRUE(IsWindow(gQKWindow));

    gQKQuit = 0;
    SDL_Event close = {};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(Win32GetSDLWindow(gQKWindow));
    SDL_PushEvent(&close);
    EXPECT_LT(RunMainLoop(), 200);
    EXPECT_EQ(gQKQuit, 1u);
}

TEST_F(WindowX11Test, TheServersCloseRequestEndsTheLoop)
{
    Xlib x;
    ASSERT_TRUE(x.Load());
    Display *display;
    Window window;
    ASSERT_TRUE(X11Handles(&display, &window));

    // What a window manager sends when the user closes the window.
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(x.internAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    ASSERT_TRUE(x.sendEvent(display, window, False, NoEventMask, &e));
    x.flush(display);

    EXPECT_LT(RunMainLoop(), 200);
    EXPECT_EQ(gQKQuit, 1u);
    EXPECT_TRUE(IsWindow(gQKWindow));

    // Shut-down then takes the window away and the message loop sees the end.
    QKSysDestroyWindow();
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
}

}  // namespace
