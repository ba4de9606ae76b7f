// The program itself, run as a child process in console mode with its own
// settings folder: it runs the frames it is given, exits 0, and leaves the
// settings it writes back at exit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The program is built beside the demo data.
std::string ProgramPath() { return (fs::path(QK_TEST_DATA_DIR) / ".." / "ovx").lexically_normal().string(); }

int RunProgram(const std::string &environment, const std::string &output = "/dev/null")
{
    std::string command = "env " + environment + " '" + ProgramPath() + "' >'" + output + "' 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

TEST(ShellProgram, ConsoleRunWritesTheSettingsBackAndExitsCleanly)
{
    ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
    fs::path home = fs::path(testing::TempDir()) / "ovx-shell-home";
    fs::remove_all(home);
    fs::create_directories(home);

    EXPECT_EQ(RunProgram("QK_CONSOLE=1 QK_FRAMES=3 XDG_CONFIG_HOME='" + home.string() + "' XDG_DATA_HOME='" +
                  home.string() + "'"),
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
    fs::remove_all(home);
}

TEST(ShellProgram, AHeadlessRunLoadsTheLanguageAndTheSeasonFromTheDemoData)
{
    fs::path home = fs::path(testing::TempDir()) / "ovx-shell-load-home";
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path output = home / "output.txt";
    EXPECT_EQ(RunProgram("QK_CONSOLE=1 QK_FRAMES=2 XDG_CONFIG_HOME='" + home.string() + "' XDG_DATA_HOME='" +
                             home.string() + "'",
                         output.string()),
              0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Language 0: \"Strings\\AMERICAN.TXT\"; season \"2002\": 26 teams, 1 tracks, 1 events."),
              std::string::npos)
        << text.str();
    fs::remove_all(home);
}

}  // namespace
