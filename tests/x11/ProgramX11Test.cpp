// The program on a real X server: it starts, reaches the front end, and the
// close request the X server delivers to its window ends it with exit code 0
// and its settings written back.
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
        return openDisplay && closeDisplay && internAtom && sendEvent && flush && fetchName && freeMemory &&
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

TEST(ProgramX11, ReachesTheFrontEndAndTheServersCloseRequestEndsItCleanly)
{
    const fs::path program = (fs::path(QK_TEST_DATA_DIR) / ".." / "ovx").lexically_normal();
    ASSERT_TRUE(fs::exists(program)) << program;
    const fs::path home = fs::path(testing::TempDir()) / "ovx-x11-home";
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path output = home / "output.txt";

    // The GL driver keeps blocks of its own past the program's end.
    const std::string command = "exec env SDL_VIDEODRIVER=x11 ASAN_OPTIONS=detect_leaks=0 XDG_CONFIG_HOME='" +
                                home.string() + "' XDG_DATA_HOME='" + home.string() + "' '" + program.string() +
                                "' >'" + output.string() + "' 2>&1";
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ), 0);

    Xlib x;
    ASSERT_TRUE(x.Load());
    Display *display = x.openDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    // Bounded waits: a program that never gets there fails instead of hanging.
    bool frontEnd = false;
    for (int i = 0; i < 1200 && !frontEnd; i++) {
        frontEnd = ReadText(output).find("NewSession: FrontEnd") != std::string::npos;
        if (!frontEnd) usleep(100000);
    }
    Window window = frontEnd ? x.Find(display, "Vantor Series Cover Disk Demo") : 0;
    if (!frontEnd || !window) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        x.closeDisplay(display);
        FAIL() << (frontEnd ? "no window" : "no front end") << "\n" << ReadText(output);
    }

    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = x.internAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(x.internAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    ASSERT_TRUE(x.sendEvent(display, window, False, NoEventMask, &e));
    x.flush(display);

    int status = -1;
    pid_t done = 0;
    for (int i = 0; i < 600 && done == 0; i++) {
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(100000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the close request did not end the program\n" << ReadText(output);
    }
    x.closeDisplay(display);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(output);
    EXPECT_TRUE(fs::exists(home / "Morvenda" / "Vantor Series Cover Disk Demo.reg"));
    fs::remove_all(home);
}

}  // namespace
