// The program itself run from a test as a child process: where it is built,
// a home folder of its own for its settings, and its exit status and output.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace program_run {

namespace fs = std::filesystem;

// The program is built beside the demo data.
inline fs::path ProgramPath() { return (fs::path(QK_TEST_DATA_DIR) / ".." / "ovx").lexically_normal(); }

inline std::string ReadText(const fs::path &file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder for one run, named for the test and the process: ctest runs tests
// side by side, and other checkouts may run the same tests in the same
// temporary folder. Made empty; removed with the object.
struct TempHome {
    fs::path path;
    explicit TempHome(const std::string &name)
        : path(fs::path(testing::TempDir()) / (name + "-" + std::to_string(getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempHome() { fs::remove_all(path); }
    // The environment that keeps the program's settings and player files in it.
    std::string Environment() const
    {
        return "XDG_CONFIG_HOME='" + path.string() + "' XDG_DATA_HOME='" + path.string() + "'";
    }
    fs::path Settings() const { return path / "Morvenda" / "Vantor Series Cover Disk Demo.reg"; }
};

// Exit status of the program run with these environment changes (-1000
// when it did not exit); what it prints (standard output and error, in the
// order printed) goes to *output when given.
inline int RunProgram(const std::string &environment, std::string *output = nullptr)
{
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path file = fs::path(testing::TempDir()) /
                          (std::string("ovx-output-") + test->name() + "-" + std::to_string(getpid()) + ".txt");
    const std::string command =
        "env " + environment + " '" + ProgramPath().string() + "' >'" + file.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    if (output) *output = ReadText(file);
    fs::remove(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

}  // namespace program_run
