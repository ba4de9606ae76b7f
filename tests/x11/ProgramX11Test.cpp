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

#include <algorithm>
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
    XImage *(*getImage)(Display *, Drawable, int, int, unsigned int, unsigned int, unsigned long, int) = nullptr;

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
        getImage = reinterpret_cast<decltype(getImage)>(dlsym(lib, "XGetImage"));
        return getImage && setInputFocus && openDisplay && closeDisplay && internAtom && sendEvent && flush && fetchName && freeMemory &&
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
        // One home per run: two runs at once (another build's) keep apart.
        home = fs::path(testing::TempDir()) / (std::string(name) + "-" + std::to_string(getpid()));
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
    // Waits (bounded) for the program to print the text; false when it did not.
    bool WaitFor(const std::string &text, int seconds = 60) const
    {
        for (int i = 0; i < seconds * 10; i++) {
            if (ReadText(output).find(text) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    }
    void Focus()
    {
        x.setInputFocus(display, window, RevertToParent, CurrentTime);
        x.flush(display);
    }
    // The menu row (0 the first) the focus is on, read off the window as a
    // player sees it: at 800 x 600 the rows are 19 pixels apart from y 123,
    // and the focused row's bar is white at x 250. -1 when no row is lit
    // (no page, or one still opening).
    int FocusedRow()
    {
        const unsigned lit = LitRows();
        for (int r = 0; r < 8; r++)
            if (lit & (1u << r)) return r;
        return -1;
    }
    // The rows lit at x 250, a bit each; over a race without a menu, white
    // in the picture may light some.
    unsigned LitRows()
    {
        constexpr int kRows = 8, kTop = 115, kStep = 19, kInset = 8;
        XImage *image = x.getImage(display, window, 250, kTop, 1, kRows * kStep, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned lit = 0;
        for (int r = 0; r < kRows; r++) {
            const unsigned long px = image->f.get_pixel(image, 0, kInset + r * kStep);
            if (((px >> 16) & 0xff) > 200 && ((px >> 8) & 0xff) > 200 && (px & 0xff) > 200) lit |= 1u << r;
        }
        image->f.destroy_image(image);
        return lit;
    }
    // The window's pixels in a band across the view, below the menu rows
    // and above the HUD's lower readouts; empty when it cannot be read.
    std::vector<unsigned long> View()
    {
        constexpr int kLeft = 40, kTop = 300, kWidth = 720, kHeight = 120;
        std::vector<unsigned long> pixels;
        XImage *image = x.getImage(display, window, kLeft, kTop, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) return pixels;
        for (int y = 0; y < kHeight; y += 2)
            for (int xx = 0; xx < kWidth; xx += 2) pixels.push_back(image->f.get_pixel(image, xx, y) & 0xffffffu);
        image->f.destroy_image(image);
        return pixels;
    }
    // Waits (bounded) until a row is lit: `row`, or any with -1.
    bool WaitForRow(int row, int seconds = 60)
    {
        for (int i = 0; i < seconds * 10; i++) {
            const int now = FocusedRow();
            if (row < 0 ? now >= 0 : now == row) return true;
            usleep(100000);
        }
        return false;
    }
};

// Keys typed on the X server one after another, each held for a few of
// the program's frames (slow ones under the sanitizers with a field of cars).
void Type(XTest &xt, unsigned long keysym, int times = 1)
{
    for (int i = 0; i < times; i++) {
        xt.Key(keysym, true);
        usleep(400000);
        xt.Key(keysym, false);
        usleep(400000);
    }
}

constexpr unsigned long kXKeyEscape = 0xFF1B;
constexpr unsigned long kXKeyPageDown = 0xFF56;  // "Next Camera"

// The share of pixels that differ between two grabs of the view (1 when
// either is missing).
double Changed(const std::vector<unsigned long> &a, const std::vector<unsigned long> &b)
{
    if (a.empty() || a.size() != b.size()) return 1.0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return double(n) / double(a.size());
}

// Moves the focus to the row with the arrow keys, looking at the window
// after each; false when it does not get there.
bool MoveFocusTo(Program &p, XTest &xt, int row)
{
    for (int tries = 0; tries < 40; tries++) {
        const int now = p.FocusedRow();
        if (now == row) return true;
        if (now < 0) usleep(200000);
        else Type(xt, now < row ? kXKeyDown : kXKeyUp);
    }
    return false;
}

// Moves the focus down to the page's last row: false when no row is lit.
// The bar moves a while after the key, so each row is given time to change.
bool MoveFocusToLast(Program &p, XTest &xt)
{
    int row = -1;
    for (int tries = 0; tries < 40 && row < 0; tries++) {
        row = p.FocusedRow();
        if (row < 0) usleep(200000);
    }
    for (int steps = 0; row >= 0 && steps < 10; steps++) {
        Type(xt, kXKeyDown);
        int now = p.FocusedRow();
        for (int i = 0; i < 20 && (now == row || now < 0); i++) {
            usleep(100000);
            now = p.FocusedRow();
        }
        // Still on it: the last row. Back at the top: the list wrapped.
        if (now == row) return true;
        if (now < row) return now >= 0 && MoveFocusTo(p, xt, row);
        row = now;
    }
    return false;
}

// Accepts the focused row: its page closes (the row goes dark). A key
// pressed while the program is slow to read it is typed again.
bool Accept(Program &p, XTest &xt)
{
    const int row = p.FocusedRow();
    for (int tries = 0; tries < 5; tries++) {
        Type(xt, kXKeyReturn);
        for (int i = 0; i < 80; i++) {
            if (p.FocusedRow() != row) return true;
            usleep(100000);
        }
    }
    return false;
}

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

// Page 70, options, graphics, draw detail right twice, back, and the close:
// the settings file keeps the detail.
TEST(ProgramX11, TheGraphicsPagesDrawDetailIsKeptInTheSettings)
{
    XTest xt;
    if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
    Program p("ovx-x11-detail");
    const std::string failure = p.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    p.Focus();
    // Page 70's options (row 4), the graphics (row 3) and their draw detail
    // (row 3): right twice; back (row 0). Each page opens on its first row.
    ASSERT_TRUE(p.WaitForRow(0));
    ASSERT_TRUE(MoveFocusTo(p, xt, 4));
    ASSERT_TRUE(Accept(p, xt));
    ASSERT_TRUE(p.WaitForRow(0)) << "the options page";
    ASSERT_TRUE(MoveFocusTo(p, xt, 3));
    ASSERT_TRUE(Accept(p, xt));
    ASSERT_TRUE(p.WaitForRow(0)) << "the graphics page";
    ASSERT_TRUE(MoveFocusTo(p, xt, 3));
    Type(xt, kXKeyRight, 2);
    ASSERT_TRUE(MoveFocusTo(p, xt, 0));
    ASSERT_TRUE(Accept(p, xt));
    sleep(2);
    const int status = p.Close();
    ASSERT_NE(status, -1) << "the close request did not end the program\n" << ReadText(p.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(p.output);
    const std::string settings = ReadText(p.Settings());
    EXPECT_NE(settings.find("\"OVX.detail\"=dword:00000002"), std::string::npos) << settings << ReadText(p.output);
}

// Started, page 70's "Start Race" accepted and the race intro skipped
// (accept typed again while the program is slow to take it): the pre-race
// on the demo oval. Empty when it got there, else what went wrong.
std::string ToThePreRace(Program &p, XTest &xt)
{
    const std::string failure = p.Start();
    if (!failure.empty()) return failure;
    p.Focus();
    if (!p.WaitForRow(0)) return "no lit row on the first page";
    if (!MoveFocusTo(p, xt, 1) || !Accept(p, xt)) return "\"Start Race\" not accepted";
    if (!p.WaitFor("Session: gPreviousSession: FrontEnd, NewSession: Race Intro")) return "no intro\n" + ReadText(p.output);
    for (int tries = 0; tries < 8; tries++) {
        sleep(2);
        Type(xt, kXKeyReturn);
        if (p.WaitFor("Session: gPreviousSession: Race Intro, NewSession: Pre-Race", 4)) return "";
    }
    return "no pre-race\n" + ReadText(p.output);
}

// The main menu's race played with keys typed on the X server: "Start
// Race" leads to the race intro, accept skips it to the pre-race on the demo
// oval; "Pause" opens the pause menu, whose last item asks to quit the
// event, and its yes leads back to the front end; the close ends the program
// cleanly.
TEST(ProgramX11, TheMainMenusRaceIsPlayedWithKeysAndItsPauseMenuQuitsToTheFrontEnd)
{
    XTest xt;
    if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
    Program p("ovx-x11-race");
    const std::string failure = ToThePreRace(p, xt);
    ASSERT_TRUE(failure.empty()) << failure;
    sleep(2);
    // The pause menu: return to the race, options, driving aids, quit the
    // event (row 3); the question opens on its no.
    Type(xt, kXKeyEscape);
    ASSERT_TRUE(p.WaitForRow(0)) << "the pause menu";
    ASSERT_TRUE(MoveFocusTo(p, xt, 3));
    ASSERT_TRUE(Accept(p, xt));
    ASSERT_TRUE(p.WaitForRow(0)) << "the question";
    sleep(1);
    Type(xt, kXKeyRight);
    ASSERT_TRUE(Accept(p, xt));
    EXPECT_TRUE(p.WaitFor("Session: gPreviousSession: Pre-Race, NewSession: FrontEnd")) << ReadText(p.output);
    const int status = p.Close();
    ASSERT_NE(status, -1) << "the close request did not end the program\n" << ReadText(p.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(p.output);
}

// Presses a key whose holding repeats nothing (accept, camera) for
// long enough that the slowest frame reads it: a key pressed and let go
// between two of the program's reads of the keyboard is lost.
void Press(XTest &xt, unsigned long keysym)
{
    xt.Key(keysym, true);
    usleep(1500000);
    xt.Key(keysym, false);
    usleep(300000);
}

// Waits (bounded) until the view differs from `from` in more than the share
// of its pixels; the last share seen.
double WaitForChange(Program &p, const std::vector<unsigned long> &from, double share, int seconds)
{
    double seen = 0.0;
    for (int i = 0; i < seconds * 5; i++) {
        seen = Changed(from, p.View());
        if (seen > share) break;
        usleep(200000);
    }
    return seen;
}

// "Pause" typed (Escape is also the menus' back control: held on, it would
// close the page it opened) until the pause menu shows a lit row.
bool OpenPauseMenu(Program &p, XTest &xt)
{
    for (int tries = 0; tries < 3; tries++) {
        Type(xt, kXKeyEscape);
        if (p.WaitForRow(-1, 20)) return true;
    }
    return false;
}

// The main menu's race past the pre-race, with keys typed on the X server:
// after the intro, in the pre-race on the demo oval the field forms behind
// the service car and the player's accept on the grid leads through the
// rolling start into the race. There, with the car rolled to a stand, the
// change-view key gives the view list's next view; with accelerate held,
// the view moves;
// "Pause" opens the pause menu over a world that stands, its first item runs
// the race again; paused once more, its last item asks to quit the event,
// and its yes leads back to the front end; the close ends the program
// cleanly. Every step waits on what the program prints or shows, bounded.
// Disabled: it passed in two of the last four runs (80-140 s); under load
// the quit still goes astray after the race item's accept (no lit row, no
// front end), its cause not yet found. Run it with
// --gtest_also_run_disabled_tests --gtest_filter=ProgramX11.*PastThePreRace*;
// enabled, it needs a ctest of its own with a timeout beyond 300 s (the
// other x11 tests take about 100 s together).
TEST(ProgramX11, DISABLED_TheMainMenusRaceGoesPastThePreRaceDrivesChangesViewPausesResumesAndQuits)
{
    XTest xt;
    if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
    Program p("ovx-x11-drive");
    const std::string failure = ToThePreRace(p, xt);
    ASSERT_TRUE(failure.empty()) << failure;
    // The accept on the grid counts once the field has formed: pressed until
    // the rolling start has led into the race.
    bool race = false;
    for (int tries = 0; tries < 60 && !race; tries++) {
        Press(xt, kXKeyReturn);
        race = p.WaitFor("Session: gPreviousSession: Pre-Race, NewSession: Race", 3);
    }
    ASSERT_TRUE(race) << ReadText(p.output);

    // Left alone, the car rolls to a stand and the view keeps still (but for
    // cars going by; braking to a stand would engage reverse). The
    // change-view key then gives the list's next view, which looks from
    // elsewhere: more of the view changes than by itself.
    bool still = false;
    for (int i = 0; i < 120 && !still; i++) {
        const std::vector<unsigned long> a = p.View();
        sleep(1);
        still = Changed(a, p.View()) < 0.1;
    }
    EXPECT_TRUE(still) << "the car at a stand";
    const std::vector<unsigned long> standing = p.View();
    sleep(1);
    const double alone = Changed(standing, p.View());
    const double enough = std::max(alone + 0.15, 0.3);
    Press(xt, kXKeyPageDown);
    EXPECT_GT(WaitForChange(p, standing, enough, 30), enough) << "another view (" << alone << " by itself)";

    // Accelerate held: the car drives on, the view with it.
    xt.Key(kXKeyUp, true);
    sleep(1);
    EXPECT_GT(WaitForChange(p, p.View(), 0.2, 60), 0.2) << "the view moves on with the car";
    // Let go (held, it would also step the menus' focus).
    xt.Key(kXKeyUp, false);

    // The pause menu, the car still rolling: return to the race first,
    // quitting the race last. The world stands behind it.
    ASSERT_TRUE(OpenPauseMenu(p, xt)) << "the pause menu\n" << ReadText(p.output);
    ASSERT_TRUE(MoveFocusTo(p, xt, 0));
    sleep(1);
    const std::vector<unsigned long> paused = p.View();
    sleep(2);
    EXPECT_LT(Changed(paused, p.View()), 0.02) << "the world stands";
    // Its first item runs the race again: accelerate drives the car on.
    ASSERT_TRUE(Accept(p, xt)) << "back to the race";
    xt.Key(kXKeyUp, true);
    EXPECT_GT(WaitForChange(p, p.View(), 0.05, 60), 0.05) << "the world runs again";
    xt.Key(kXKeyUp, false);

    ASSERT_TRUE(OpenPauseMenu(p, xt)) << "the pause menu again\n" << ReadText(p.output);
    // Quitting the race is the menu's last item.
    ASSERT_TRUE(MoveFocusToLast(p, xt)) << "the race item";
    const int raceItem = p.FocusedRow();
    // The question opens on its no; its yes is right of it. A right the
    // program missed leaves the no, whose accept gives the pause menu back
    // on its race item: asked again.
    bool quit = false;
    for (int tries = 0; tries < 3 && !quit; tries++) {
        ASSERT_TRUE(Accept(p, xt)) << "the race item";
        // An accept typed again while the question was opening answers it
        // no: the pause menu is back on its race item.
        if (!p.WaitForRow(0)) {
            ASSERT_EQ(p.FocusedRow(), raceItem) << "neither the question nor the pause menu";
            continue;
        }
        sleep(1);
        Type(xt, kXKeyRight);
        ASSERT_TRUE(Accept(p, xt)) << "the question's answer";
        bool again = false;
        for (int i = 0; i < 1200 && !quit && !again; i++) {
            quit = ReadText(p.output).find("Session: gPreviousSession: Race, NewSession: FrontEnd") != std::string::npos;
            again = !quit && i > 50 && p.FocusedRow() == raceItem;
            usleep(100000);
        }
        ASSERT_TRUE(quit || again) << "neither the front end nor the pause menu\n" << ReadText(p.output);
    }
    EXPECT_TRUE(quit) << ReadText(p.output);
    const int status = p.Close();
    ASSERT_NE(status, -1) << "the close request did not end the program\n" << ReadText(p.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(p.output);
}

}  // namespace
