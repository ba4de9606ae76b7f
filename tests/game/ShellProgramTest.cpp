// The program itself, run as a child process in console mode with its own
// settings folder: it runs the frames it is given, exits 0, and leaves the
// settings it writes back at exit.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using program_run::ProgramPath;
using program_run::RunProgram;

// Without a display and without a headless run asked for, the program says
// so and fails at once instead of running unseen. The test environment asks
// for SDL's offscreen driver; these runs take that request away.
TEST(ShellProgram, NoDisplayIsAnErrorUnlessConsoleModeWasAskedFor)
{
    ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
    fs::path home = fs::path(testing::TempDir()) / ("ovx-nodisplay-home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const std::string noDisplay = "-u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" +
                                  home.string() + "' XDG_DATA_HOME='" + home.string() + "'";
    std::string errors;
    int status = RunProgram(noDisplay, &errors);
    EXPECT_NE(status, 0);
    EXPECT_NE(errors.find("No display could be opened"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(home / "Morvenda" / "Vantor Series Cover Disk Demo.reg"))
        << "nothing is written back by a start that failed";

    EXPECT_EQ(RunProgram(noDisplay + " QK_CONSOLE=1", &errors), 0) << errors;
    EXPECT_EQ(errors.find("No display"), std::string::npos) << errors;
    fs::remove_all(home);
}

TEST(ShellProgram, ConsoleRunReachesTheFrontEndWritesTheSettingsBackAndExitsCleanly)
{
    ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
    fs::path home = fs::path(testing::TempDir()) / ("ovx-shell-home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);

    std::string output;
    EXPECT_EQ(RunProgram("QK_CONSOLE=1 QK_FRAMES=3 XDG_CONFIG_HOME='" + home.string() + "' XDG_DATA_HOME='" +
                             home.string() + "'",
                         &output),
              0);

    fs::path file = home / "Morvenda" / "Vantor Series Cover Disk Demo.reg";
    std::ifstream in(file);
    ASSERT_TRUE(in.good()) << file;
    std::stringstream text;
    text << in.rdbuf();
    for (const char *line : {"\"Sys.defaultWidth\"=dword:00000320", "\"Sys.defaultHeight\"=dword:00000258",
                             "\"SysPC.windowWidth\"=dword:00000320", "\"SysPC.windowPosX\"=dword:00000000",
                             "\"SysPC.localPath\"=\".\"", "\"Sound.nb3DChannels\"=dword:00000010",
                             "\"SysDX.deviceOptions\"=dword:000000ab"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << "\n" << text.str();
    // Only the exit subset is written.
    EXPECT_EQ(text.str().find("SysDX.preferredRenderer"), std::string::npos) << text.str();
    // The first session the start-up serves is the front end.
    EXPECT_NE(output.find("Session: gPreviousSession: Init, NewSession: FrontEnd"), std::string::npos) << output;
    fs::remove_all(home);
}

// The start-up loads every car of the demo season, data and model, before
// the front end.
TEST(ShellProgram, AConsoleRunLoadsEveryDemoSeasonCar)
{
    fs::path home = fs::path(testing::TempDir()) / ("ovx-cars-home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    std::string output;
    EXPECT_EQ(RunProgram("QK_CONSOLE=1 QK_FRAMES=2 XDG_CONFIG_HOME='" + home.string() + "' XDG_DATA_HOME='" +
                             home.string() + "'",
                         &output),
              0)
        << output;
    for (const char *car : {"Cars\\Racer\\Racer.bcd", "Cars\\Pace\\Pace.bcd"})
        EXPECT_NE(output.find(std::string("CarData: \"") + car + "\" loaded with its model."), std::string::npos)
            << car << "\n" << output;
    EXPECT_EQ(output.find("Fatal"), std::string::npos) << output;
    fs::remove_all(home);
}

// The whole start-up on the GL device without a display: the pictures, the
// loading hold, the first session, the main loop and the shut-down. The GL
// driver keeps blocks of its own past the program's end, so the child's leak
// check is left to the console runs.
TEST(ShellProgram, AnOffscreenRunReachesTheFrontEndAndExitsCleanly)
{
    fs::path home = fs::path(testing::TempDir()) / ("ovx-shell-gl-home-" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    std::string text;
    EXPECT_EQ(RunProgram("SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 QK_FRAMES=5 XDG_CONFIG_HOME='" +
                             home.string() + "' XDG_DATA_HOME='" + home.string() + "'",
                         &text),
              0);
    EXPECT_NE(text.find("Session: gPreviousSession: Init, NewSession: FrontEnd"), std::string::npos) << text;
    EXPECT_EQ(text.find("Fatal"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(home / "Morvenda" / "Vantor Series Cover Disk Demo.reg"));
    fs::remove_all(home);
}

}  // namespace
