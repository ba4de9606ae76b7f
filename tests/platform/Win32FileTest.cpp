/*
 * Checks the layer that lets Windows-style file calls work on the host's case-sensitive file
 * system. Paths with backslashes, the wrong case or dot parts are resolved to real host paths, and
 * the attribute, read and search calls are then tried with such paths. Relative paths start from a
 * data folder beside the executable, and user data goes below an XDG folder. Failures are checked
 * through the return value and, in places, GetLastError.
 */
#include "platform/win32/win32_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder holding Misc/Sub and the five-byte Misc/AIB.dat. The mixed case
// matters, as the tests ask for these names in other cases.
class Win32FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mDir = fs::path(testing::TempDir()) / (std::string("win32file_") + info->name());
        fs::remove_all(mDir);
        fs::create_directories(mDir / "Misc" / "Sub");
        std::ofstream(mDir / "Misc" / "AIB.dat") << "12345";
    }
    // Turns a refusal into a marker that cannot be mistaken for a resolved path, which starts with
    // a slash.
    std::string Resolve(const std::string &path)
    {
        char out[4096];
        return Win32ResolvePath(path.c_str(), out, sizeof(out)) ? out : "<refused>";
    }
    fs::path mDir;
};

TEST_F(Win32FileTest, WindowsPathsResolveToTheHostTree)
{
    std::string d = mDir.string();
    // Runs of either slash count as one and a trailing one is dropped. In the last case "."
    // vanishes and ".." cancels "sub", leaving misc and aib.dat to be matched to their real case.
    struct {
        std::string in, out;
    } cases[] = {
        {d + "\\misc\\aib.DAT", d + "/Misc/AIB.dat"},
        {d + "\\\\MISC//\\sub\\", d + "/Misc/Sub"},
        {d + "\\misc\\new\\file.txt", d + "/Misc/new/file.txt"}, // missing parts kept as named
        {d + "\\misc\\.\\sub\\..\\aib.dat", d + "/Misc/AIB.dat"},
    };
    for (auto &c : cases) EXPECT_EQ(Resolve(c.in), c.out) << c.in;
    // 255 characters still resolve, while 256 are refused with an error code of their own.
    EXPECT_EQ(Resolve(std::string(255, 'a')).substr(0, 1), "/");
    EXPECT_EQ(Resolve(std::string(256, 'a')), "<refused>");
    EXPECT_EQ(GetLastError(), uint32_t(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(Win32FileTest, RelativePathsStartFromTheDataFolderBesideTheProgram)
{
    char exe[4096];
    // readlink does not end its result with a NUL, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string expected = fs::path(exe).parent_path().string() + "/data";
    EXPECT_EQ(std::string(Win32GetDataFolder()), expected);
    // "." is the data folder itself, whatever the working directory.
    EXPECT_EQ(Resolve(".\\x.bin"), expected + "/x.bin");
    EXPECT_EQ(Resolve("."), expected);
}

TEST_F(Win32FileTest, AttributesInfoAndReads)
{
    std::string d = mDir.string();
    EXPECT_EQ(GetFileAttributesA((d + "\\misc").c_str()), uint32_t(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesA((d + "\\misc\\aib.dat").c_str()), uint32_t(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA((d + "\\nothing").c_str()), uint32_t(INVALID_FILE_ATTRIBUTES));
    uint64_t size = 0, time = 0;
    ASSERT_EQ(Win32FileGetInfo((d + "\\misc\\aib.dat").c_str(), &size, &time), 1);
    EXPECT_EQ(size, 5u);
    // A folder exists but has no file information to give.
    EXPECT_EQ(Win32FileGetInfo((d + "\\misc").c_str(), &size, &time), 0);
    char buf[8] = {};
    // Three bytes from offset 1 of "12345". The zeroed buffer supplies the ending NUL.
    EXPECT_EQ(Win32FileRead((d + "\\misc\\aib.dat").c_str(), 1, buf, 3), 1);
    EXPECT_STREQ(buf, "234");
    // Only "45" remains from offset 3, and a read that cannot be filled fails as a whole.
    EXPECT_EQ(Win32FileRead((d + "\\misc\\aib.dat").c_str(), 3, buf, 3), 0); // short
    EXPECT_EQ(Win32FileRead((d + "\\nothing").c_str(), 0, buf, 1), 0);
    // A missing file leaves the host's errno value as the last error.
    EXPECT_EQ(GetLastError(), uint32_t(ENOENT));
}

TEST_F(Win32FileTest, ListingsComeBackSortedAndFiltered)
{
    for (const char *name : {"b.txt", "C.TXT", "a.txt", "d.bin"}) std::ofstream(mDir / name) << "x";
    std::vector<std::string> all, txt;
    WIN32_FIND_DATAA data;
    HANDLE_FIND find = FindFirstFileA((mDir.string() + "\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_FIND);
    // FindFirstFileA has already filled in the first entry, so it is taken before asking for the
    // next.
    do all.push_back(data.cFileName);
    while (FindNextFileA(find, &data));
    FindClose(find);
    // The order ignores case: plain byte order would put C.TXT and Misc ahead of a.txt.
    EXPECT_EQ(all, (std::vector<std::string>{".", "..", "a.txt", "b.txt", "C.TXT", "d.bin", "Misc"}));

    find = FindFirstFileA((mDir.string() + "\\*.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_FIND);
    do txt.push_back(data.cFileName);
    while (FindNextFileA(find, &data));
    FindClose(find);
    EXPECT_EQ(txt, (std::vector<std::string>{"a.txt", "b.txt", "C.TXT"}));
    // With no match there is no search handle, so nothing needs closing.
    EXPECT_EQ(FindFirstFileA((mDir.string() + "\\*.none").c_str(), &data), INVALID_HANDLE_FIND);
}

TEST_F(Win32FileTest, UserDataFolderIsUnderXdgDataHome)
{
    std::string oldHome = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", (mDir / "share").c_str(), 1);
    char folder[256];
    ASSERT_EQ(Win32GetUserDataFolder("Vantor Series Cover Disk Demo", folder, sizeof(folder)), 1);
    setenv("XDG_DATA_HOME", oldHome.c_str(), 1);
    // The result ends in a slash, ready for a file name to be appended. Neither folder level
    // existed before, so the call must have created both.
    EXPECT_EQ(std::string(folder), (mDir / "share" / "Vantor Series Cover Disk Demo").string() + "/");
    EXPECT_TRUE(fs::is_directory(folder));
}

} // namespace
