// Key events made on the test's X server with the XTest extension. The few
// Xlib and XTest calls needed are loaded at run time, so the tests need no
// development headers or link flags of their own.
#pragma once

#include <dlfcn.h>

struct XTest {
    void *x11 = nullptr, *xtst = nullptr;
    void *display = nullptr;
    void *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(void *) = nullptr;
    int (*flush)(void *) = nullptr;
    unsigned char (*keysymToKeycode)(void *, unsigned long) = nullptr;
    int (*fakeKey)(void *, unsigned int, int, unsigned long) = nullptr;

    bool Load()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst) return false;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(x11, "XCloseDisplay"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(x11, "XFlush"));
        keysymToKeycode = reinterpret_cast<decltype(keysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
        fakeKey = reinterpret_cast<decltype(fakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
        if (!openDisplay || !closeDisplay || !flush || !keysymToKeycode || !fakeKey) return false;
        display = openDisplay(nullptr);
        return display != nullptr;
    }
    void Key(unsigned long keysym, bool down)
    {
        fakeKey(display, keysymToKeycode(display, keysym), down ? 1 : 0, 0);
        flush(display);
    }
    ~XTest()
    {
        if (display) closeDisplay(display);
        if (xtst) dlclose(xtst);
        if (x11) dlclose(x11);
    }
};

// Keysyms used by the tests.
constexpr unsigned long kXKeyLeft = 0xFF51;
constexpr unsigned long kXKeyUp = 0xFF52;
constexpr unsigned long kXKeyRight = 0xFF53;
constexpr unsigned long kXKeyDown = 0xFF54;
constexpr unsigned long kXKeyReturn = 0xFF0D;
constexpr unsigned long kXKeyA = 0x61;
