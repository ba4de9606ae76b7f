// The program on a real X server: it starts, reaches the front end, and the
// close request the X server delivers to its window ends it with exit code 0
// and its settings written back; keys typed on the server walk its menus.
#include "tests/x11/XTestKeys.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct Xlib {
    void *lib = nullptr;
    Display *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(Display *) = nullptr;
    Atom (*internAtom)(Display *, const char *, Bool) = nullptr;
    Status (*sendEvent)(Display *, Window, Bool, long, XEvent *) = nullptr;
    int (*flush)(Display *) = nullptr;
    Status (*fetchName)(Display *, Window, char **) = nullptr;
    int (*freeMemory)(void *) = nullptr;
    Status (*queryTree)(Display *, Window, Window *, Window *, Window **, unsigned int *) = nullptr;
    Window (*defaultRoot)(Display *) = nullptr;
    int (*setInputFocus)(Display *, Window, int, Time) = nullptr;

    bool Load()
    {
        lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(lib, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(lib, "XCloseDisplay"));
        internAtom = reinterpret_cast<decltype(internAtom)>(dlsym(lib, "XInternAtom"));
        sendEvent = reinterpret_cast<decltype(sendEvent)>(dlsym(lib, "XSendEvent"));
        flush = reinterpret_cast<decltype(flush)>(dlsym(lib, "XFlush"));
        fetchName = reinterpret_cast<decltype(fetchName)>(dlsym(lib, "XFetchName"));
        freeMemory = reinterpret_cast<decltype(freeMemory)>(dlsym(lib, "XFree"));
        queryTree = reinterpret_cast<decltype(queryTree)>(dlsym(lib, "XQueryTree"));
        defaultRoot = reinterpret_cast<decltype(defaultRoot)>(dlsym(lib, "XDefaultRootWindow"));
        setInputFocus = reinterpret_cast<decltype(setInputFocus)>(dlsym(lib, "XSetInputFocus"));
        return setInputFocus && openDisplay && closeDisplay && internAtom && sendEvent && flush && fetchName && freeMemory &&
               queryTree && defaultRoot;
    }
    ~Xlib()
    {
        if (lib) dlclose(lib);
    }

    // The top-level window with the title, 0 when there is none yet.
    Window Find(Display *display, const std::string &title)
    {
        Window root = defaultRoot(display), rootOut = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!queryTree(display, root, &rootOut, &parent, &children, &count)) return 0;
        for (unsigned int i = 0; i < count && !found; i++) {
            char *name = nullptr;
            if (fetchName(display, children[i], &name) && name) {
                if (title == name) found = children[i];
                freeMemory(name);
            }
        }
        if (children) freeMemory(children);
        return found;
    }
};

std::string ReadText(const fs::path &file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program spawned with a home of its own, its output kept in a file.
struct Program {
    fs::path home, output;
    pid_t pid = 0;
    Xlib x;
    Display *display = nullptr;
    Window window = 0;

    explicit Program(const char *name)
    {
        home = fs::path(testing::TempDir()) / name;
        fs::remove_all(home);
        fs::create_directories(home);
        output = home / "output.txt";
    }
    ~Program()
    {
        if (pid) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (display) x.closeDisplay(display);
        fs::remove_all(home);
    }
    // Started and in the front end with its window found; a message otherwise.
    std::string Start()
    {
        const fs::path program = (fs::path(QK_TEST_DATA_DIR) / ".." / "ovx").lexically_normal();
        if (!fs::exists(program)) return "no program " + program.string();
        // The GL driver keeps blocks of its own past the program's end.
        const std::string command = "exec env SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME='" +
                                    home.string() + "' XDG_DATA_HOME='" + home.string() + "' '" +
                                    program.string() + "' >'" + output.string() + "' 2>&1";
        const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            pid = 0;
            return "no spawn";
        }
        if (!x.Load() || !(display = x.openDisplay(nullptr))) return "no display";
        // Bounded waits: a program that never gets there fails instead of hanging.
        bool frontEnd = false;
        for (int i = 0; i < 1200 && !frontEnd; i++) {
            frontEnd = ReadText(output).find("NewSession: FrontEnd") != std::string::npos;
            if (!frontEnd) usleep(100000);
        }
        window = frontEnd ? x.Find(display, "Vantor Series Cover Disk Demo") : 0;
        if (!frontEnd || !window) return (frontEnd ? "no window\n" : "no front end\n") + ReadText(output);
        return "";
    }
    // Sends the window manager's close request; the exit status, or -1 when
    // the program did not end.
    int Close()
    {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(x.internAtom(display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        if (!x.sendEvent(display, window, False, NoEventMask, &e)) return -1;
        x.flush(display);
        int status = -1;
        pid_t done = 0;
        for (int i = 0; i < 600 && done == 0; i++) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0) usleep(100000);
        }
        if (done == 0) return -1;
        pid = 0;
        return status;
    }
    fs::path Settings() const { return home / "Morvenda" / "Vantor Series Cover Disk Demo.reg"; }
};

TEST(ProgramX11, ReachesTheFrontEndAndTheServersCloseRequestEndsItCleanly)
{
    Program p("ovx-x11-home");
    const std::string failure = p.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const int status = p.Close();
    ASSERT_NE(status, -1) << "the close request did not end the program\n" << ReadText(p.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(p.output);
    EXPECT_TRUE(fs::exists(p.Settings()));
}

// Waits for the session switch that opens page 70 on entering the front
// end: until then the program shows no menu to type into.
TEST(ProgramX11, DISABLED_TheGraphicsPagesDrawDetailIsKeptInTheSettings)
{
    XTest xt;
    if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
    Program p("ovx-x11-detail");
    const std::string failure = p.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    p.x.setInputFocus(p.display, p.window, RevertToParent, CurrentTime);
    p.x.flush(p.display);
    // The main menu's items open one after another.
    sleep(4);
    const auto type = [&](unsigned long keysym, int times = 1) {
        for (int i = 0; i < times; i++) {
            xt.Key(keysym, true);
            usleep(150000);
            xt.Key(keysym, false);
            usleep(350000);
        }
    };
    // Page 70: down to the options, into them; down to the graphics, into
    // them (each page takes its time to open); down to the draw detail,
    // right twice, back.
    type(kXKeyDown, 4);
    type(kXKeyReturn);
    sleep(3);
    type(kXKeyDown, 3);
    type(kXKeyReturn);
    sleep(3);
    type(kXKeyDown, 3);
    type(kXKeyRight, 2);
    type(kXKeyUp, 3);
    type(kXKeyReturn);
    sleep(2);
    const int status = p.Close();
    ASSERT_NE(status, -1) << "the close request did not end the program\n" << ReadText(p.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(p.output);
    const std::string settings = ReadText(p.Settings());
    EXPECT_NE(settings.find("\"OVX.detail\"=dword:00000002"), std::string::npos) << settings << ReadText(p.output);
}

}  // namespace
