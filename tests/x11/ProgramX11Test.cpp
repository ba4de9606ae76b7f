// The program on a real X server: it starts, reaches the front end, and the
// close request the X server delivers to its window ends it with exit code 0
// and its settings written back; keys typed on the server walk its menus.
#include "tests/support/ProgramRun.h"
#include "tests/x11/XTestKeys.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

using program_run::ReadText;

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
        const fs::path program = program_run::ProgramPath();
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
            if (Printed(text)) return true;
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
    // player sees it: at 800 x 600 the rows' bars are 16 pixels high, 19
    // apart from y 117, and run from x 36 to 274; the focused row's is pure
    // white, fully drawn once its page has opened. -1 when no row is lit (no
    // page, or one still opening).
    int FocusedRow()
    {
        const unsigned lit = LitRows();
        for (int r = 0; r < 8; r++)
            if (lit & (1u << r)) return r;
        return -1;
    }
    // The rows whose bar's right end is all of the colour, a bit each: the
    // focused row's pure white, the others' pure black. A race's picture
    // behind them is never that white or black over a whole patch (its
    // lightest walls and lines are greys), so it lights none.
    unsigned RowsOf(unsigned long colour)
    {
        constexpr int kRows = 8, kTop = 117, kStep = 19, kLeft = 256, kWidth = 18;
        XImage *image = x.getImage(display, window, kLeft, kTop, kWidth, kRows * kStep, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned rows = 0;
        for (int r = 0; r < kRows; r++) {
            bool all = true;
            for (int y : {2, 7, 13})
                for (int xx : {0, 8, 16}) all = all && (image->f.get_pixel(image, xx, r * kStep + y) & 0xffffffu) == colour;
            if (all) rows |= 1u << r;
        }
        image->f.destroy_image(image);
        return rows;
    }
    unsigned LitRows() { return RowsOf(0xffffffu); }
    // The rows of the page on screen, its bars counted from the top.
    int PageRows()
    {
        const unsigned bars = RowsOf(0xffffffu) | RowsOf(0);
        int n = 0;
        while (n < 8 && (bars & (1u << n))) n++;
        return n;
    }
    // The window's pixels in a rectangle, every second one across and down;
    // empty when it cannot be read.
    std::vector<unsigned long> Pixels(int left, int top, int width, int height)
    {
        std::vector<unsigned long> pixels;
        XImage *image = x.getImage(display, window, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return pixels;
        for (int y = 0; y < height; y += 2)
            for (int xx = 0; xx < width; xx += 2) pixels.push_back(image->f.get_pixel(image, xx, y) & 0xffffffu);
        image->f.destroy_image(image);
        return pixels;
    }
    // A band across the view, below the menu rows and above the HUD's lower
    // readouts.
    std::vector<unsigned long> View() { return Pixels(40, 300, 720, 120); }
    // Menu row r's bar (0 the first) with its text, not the option arrows
    // beside it (lit while their key is held).
    std::vector<unsigned long> Row(int r) { return Pixels(36, 117 + 19 * r, 238, 16); }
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
    bool Printed(const std::string &text) const { return ReadText(output).find(text) != std::string::npos; }
};

// Waits (bounded) until `done` holds, looking every 100 ms.
template <class Done>
bool WaitUntil(Done done, int seconds)
{
    for (int i = 0; i < seconds * 10; i++) {
        if (done()) return true;
        usleep(100000);
    }
    return done();
}

// A key tapped on the X server: pressed and let go at once. The program
// counts a tap once even when its press and release reach it inside one
// frame, so no hold has to outlast the slowest frame (and none is long
// enough for the menus' repeat or the server's to make a second press).
void Tap(XTest &xt, unsigned long keysym)
{
    xt.Key(keysym, true);
    usleep(30000);
    xt.Key(keysym, false);
    usleep(30000);
}

// Taps the key until the program shows its effect (`done`), giving it
// `seconds` each time: a tap it could not take yet (a page still opening)
// is made again, one it is only slow to show is not.
template <class Done>
bool TapUntil(XTest &xt, unsigned long keysym, Done done, int seconds = 20, int tries = 3)
{
    for (int t = 0; t < tries; t++) {
        Tap(xt, keysym);
        if (WaitUntil(done, seconds)) return true;
    }
    return false;
}

constexpr unsigned long kXKeyEscape = 0xFF1B;
constexpr unsigned long kXKeyPageDown = 0xFF56;  // "Next Camera"

// The share of pixels that differ between two grabs (1 when either is
// missing).
double Changed(const std::vector<unsigned long> &a, const std::vector<unsigned long> &b)
{
    if (a.empty() || a.size() != b.size()) return 1.0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return double(n) / double(a.size());
}

// Waits (bounded) until the focused row has kept still for a second: its
// page has opened. A row's bar is drawn whole, and lit, while its text
// still fades in; the page takes its items' arrows only once they have
// all appeared, and a tap made before is not kept for it.
bool Settled(Program &p)
{
    for (int i = 0; i < 30; i++) {
        const int row = p.FocusedRow();
        const std::vector<unsigned long> before = p.Row(row < 0 ? 0 : row);
        sleep(1);
        if (row >= 0 && p.FocusedRow() == row && Changed(before, p.Row(row)) == 0.0) return true;
    }
    return false;
}

// Moves the focus to the row with the arrow keys, one step at a time, each
// seen on the window before the next.
bool MoveFocusTo(Program &p, XTest &xt, int row)
{
    if (!Settled(p)) return false;
    for (int steps = 0; steps < 16; steps++) {
        if (!p.WaitForRow(-1, 30)) return false;
        const int now = p.FocusedRow();
        if (now == row) return true;
        const bool moved = TapUntil(xt, now < row ? kXKeyDown : kXKeyUp, [&] {
            const int r = p.FocusedRow();
            return r >= 0 && r != now;
        });
        if (!moved) return false;
    }
    return false;
}

// The page's last row focused (the focus wraps: up from the first row);
// the row, -1 when it does not get there.
int MoveFocusToLast(Program &p, XTest &xt)
{
    if (!MoveFocusTo(p, xt, 0)) return -1;
    const bool moved = TapUntil(xt, kXKeyUp, [&] { return p.FocusedRow() > 0; });
    return moved ? p.FocusedRow() : -1;
}

// Accepts the focused row: its page closes (the row goes dark or another
// page's row lights).
bool Accept(Program &p, XTest &xt)
{
    if (!p.WaitForRow(-1, 30)) return false;
    const int row = p.FocusedRow();
    return TapUntil(xt, kXKeyReturn, [&] { return p.FocusedRow() != row; }, 30);
}

// Steps the focused row's option with the key: its text changes.
bool StepOption(Program &p, XTest &xt, unsigned long keysym)
{
    if (!Settled(p)) return false;
    const int row = p.FocusedRow();
    const std::vector<unsigned long> before = p.Row(row);
    return TapUntil(xt, keysym, [&] { return p.FocusedRow() == row && Changed(before, p.Row(row)) > 0.02; });
}

// The close request ends the program: exit 0.
void ExpectCleanClose(Program &p)
{
    const int status = p.Close();
    ASSERT_NE(status, -1) << "the close request did not end the program\n" << ReadText(p.output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadText(p.output);
}

TEST(ProgramX11, ReachesTheFrontEndAndTheServersCloseRequestEndsItCleanly)
{
    Program p("ovx-x11-home");
    const std::string failure = p.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    ExpectCleanClose(p);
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
    ASSERT_TRUE(StepOption(p, xt, kXKeyRight)) << "the first step";
    ASSERT_TRUE(StepOption(p, xt, kXKeyRight)) << "the second step";
    ASSERT_TRUE(MoveFocusTo(p, xt, 0));
    ASSERT_TRUE(Accept(p, xt));
    ASSERT_TRUE(p.WaitForRow(-1)) << "the options page again";
    ExpectCleanClose(p);
    const std::string settings = ReadText(p.Settings());
    EXPECT_NE(settings.find("\"OVX.detail\"=dword:00000002"), std::string::npos) << settings << ReadText(p.output);
}

// Started, page 70's "Start Race" accepted and the race intro skipped
// (the accept tapped until the intro, once faded in, takes it): the
// pre-race on the demo oval. Empty when it got there, else what went wrong.
std::string ToThePreRace(Program &p, XTest &xt)
{
    const std::string failure = p.Start();
    if (!failure.empty()) return failure;
    p.Focus();
    if (!p.WaitForRow(0)) return "no lit row on the first page";
    if (!MoveFocusTo(p, xt, 1) || !Accept(p, xt)) return "\"Start Race\" not accepted";
    if (!p.WaitFor("Session: gPreviousSession: FrontEnd, NewSession: Race Intro"))
        return "no intro\n" + ReadText(p.output);
    if (!TapUntil(xt, kXKeyReturn, [&] { return p.Printed("Session: gPreviousSession: Race Intro, NewSession: Pre-Race"); },
                  5, 12))
        return "no pre-race\n" + ReadText(p.output);
    return "";
}

// "Pause" tapped (Escape, also the menus' back control, which page 36 does
// not take) until the pause menu shows a lit row. Just after the menu's
// resume the race takes no pause until its curtain has opened: a tap made
// then is lost, and tapped again soon.
bool OpenPauseMenu(Program &p, XTest &xt)
{
    return TapUntil(xt, kXKeyEscape, [&] { return p.FocusedRow() >= 0; }, 5, 12);
}

// The question a quit item asks, answered yes: it opens on its no (row 0),
// right gives the yes, whose accept closes it.
bool AnswerYes(Program &p, XTest &xt)
{
    return p.WaitForRow(0) && StepOption(p, xt, kXKeyRight) && Accept(p, xt);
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
    // The pause menu: return to the race, options, driving aids, quit the
    // event (row 3).
    ASSERT_TRUE(OpenPauseMenu(p, xt)) << "the pause menu\n" << ReadText(p.output);
    ASSERT_TRUE(MoveFocusTo(p, xt, 3));
    ASSERT_TRUE(Accept(p, xt));
    ASSERT_TRUE(AnswerYes(p, xt)) << "the question\n" << ReadText(p.output);
    EXPECT_TRUE(p.WaitFor("Session: gPreviousSession: Pre-Race, NewSession: FrontEnd"))
        << ReadText(p.output);
    ASSERT_TRUE(p.WaitForRow(-1)) << "the front end's page\n" << ReadText(p.output);
    ExpectCleanClose(p);
}

// Waits (bounded) until the view keeps still: two grabs a second apart
// differ in less than the share. The last share seen.
double WaitForStill(Program &p, double share, int seconds)
{
    double seen = 1.0;
    for (int i = 0; i < seconds && seen >= share; i++) {
        const std::vector<unsigned long> a = p.View();
        sleep(1);
        seen = Changed(a, p.View());
    }
    return seen;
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

// The main menu's race past the pre-race, with keys typed on the X server:
// after the intro, in the pre-race on the demo oval the field forms behind
// the service car and the player's accept on the grid leads through the
// rolling start into the race. There, with the car rolled to a stand, each
// tap of the change-view key steps to the view list's next view; with
// accelerate held, the view moves. "Pause" opens the pause menu over a world that
// stands, its first item runs the race again; paused once more, its last
// item asks to quit the event, and its yes leads back to the front end; the
// close ends the program cleanly. Every step waits on what the program
// prints or shows, bounded.
TEST(ProgramX11, TheMainMenusRaceGoesPastThePreRaceDrivesChangesViewPausesResumesAndQuits)
{
    XTest xt;
    if (!xt.Load()) GTEST_SKIP() << "no X server with the XTest extension";
    Program p("ovx-x11-drive");
    // When each step was reached, for a failure's message.
    const auto start = std::chrono::steady_clock::now();
    std::string trail;
    auto reached = [&](const char *step) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        trail += std::string(step) + " " + std::to_string(s.count()) + " s; ";
    };
    struct PrintTrail {
        const std::string &steps;
        ~PrintTrail() { std::printf("steps reached: %s\n", steps.c_str()); }
    } printTrail{trail};
    const std::string failure = ToThePreRace(p, xt);
    ASSERT_TRUE(failure.empty()) << failure;
    reached("pre-race");
    // The accept on the grid counts once the field has formed: tapped until
    // the rolling start has led into the race.
    ASSERT_TRUE(TapUntil(xt, kXKeyReturn, [&] { return p.Printed("Session: gPreviousSession: Pre-Race, NewSession: Race"); },
                         10, 18))
        << ReadText(p.output);
    reached("race");

    // Left alone, the car rolls to a stand and the view keeps still (but for
    // cars going by; braking to a stand would engage reverse).
    ASSERT_LT(WaitForStill(p, 0.1, 120), 0.1) << "the car at a stand";
    reached("at a stand");
    // Each tap of the change-view key gives the list's next view, which
    // looks from elsewhere: more of the view changes than by itself.
    for (int step = 0; step < 2; step++) {
        const std::vector<unsigned long> from = p.View();
        sleep(1);
        const double alone = Changed(from, p.View());
        const double enough = std::max(alone + 0.15, 0.3);
        ASSERT_TRUE(TapUntil(xt, kXKeyPageDown, [&] { return Changed(from, p.View()) > enough; }, 20))
            << "step " << step << ": another view (" << alone << " by itself)";
        // A view's camera may still swing in: the next step starts from its
        // settled picture.
        EXPECT_LT(WaitForStill(p, 0.1, 30), 0.1) << "step " << step << ": the view settles";
    }
    reached("views stepped");
    // Accelerate held: the car drives on, the view with it.
    xt.Key(kXKeyUp, true);
    sleep(1);
    EXPECT_GT(WaitForChange(p, p.View(), 0.2, 60), 0.2) << "the view moves on with the car";
    // Let go (held, it would also step the menus' focus).
    xt.Key(kXKeyUp, false);

    // The pause menu, the car still rolling: return to the race first,
    // quitting the race last. The world stands behind it.
    ASSERT_TRUE(OpenPauseMenu(p, xt)) << "the pause menu\n" << ReadText(p.output);
    reached("paused");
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

    reached("resumed");
    ASSERT_TRUE(OpenPauseMenu(p, xt)) << "the pause menu again\n" << ReadText(p.output);
    reached("paused again");
    // Quitting the race is the menu's last item (its rows depend on the
    // session: counted, not assumed); it asks first, on a page of one row.
    const int last = MoveFocusToLast(p, xt);
    ASSERT_GE(last, 3) << "the race item";
    ASSERT_TRUE(WaitUntil([&] { return p.PageRows() == last + 1; }, 10)) << p.PageRows() << " rows, the last " << last;
    ASSERT_TRUE(Accept(p, xt)) << "the race item";
    ASSERT_TRUE(WaitUntil([&] { return p.PageRows() == 1 && p.FocusedRow() == 0; }, 30)) << "the question";
    ASSERT_TRUE(AnswerYes(p, xt)) << "the question\n" << ReadText(p.output);
    EXPECT_TRUE(p.WaitFor("Session: gPreviousSession: Race, NewSession: FrontEnd"))
        << ReadText(p.output);
    ASSERT_TRUE(p.WaitForRow(-1)) << "the front end's page\n" << ReadText(p.output);
    reached("front end");
    ExpectCleanClose(p);
    reached("closed");
}

}  // namespace
