#include "platform/registry/registry.h"
#include "platform/win32/win32_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives each test its own configuration folder, named after the test, so stores do not mix. The
// environment variable belongs to the whole process, so these tests cannot run in parallel
// threads.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mHome = fs::path(testing::TempDir()) / (std::string("registry_") + info->name());
        // The temporary folder outlives a run, and a store left by an earlier one would change the
        // results.
        fs::remove_all(mHome);
        fs::create_directories(mHome);
        const char *old = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
        mOldHome = old ? old : "";
        setenv("XDG_CONFIG_HOME", mHome.c_str(), 1);
    }
    void TearDown() override { setenv("XDG_CONFIG_HOME", mOldHome.c_str(), 1); }
    // Creates the key or opens the existing one; the caller closes it with RegCloseKey. A failure
    // is reported but does not stop the test, since gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    HKEY Open()
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Co\\Prod", 0, "Co", 0, 0x20007, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    // Where the key from Open is stored: SOFTWARE is dropped, the middle part becomes a folder and
    // the last part the file name.
    fs::path File() const { return mHome / "Co" / "Prod.reg"; }
    // Reads in binary so that newlines and NUL bytes compare exactly. A file that cannot be opened
    // gives an empty string.
    static std::string Read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path mHome;
    std::string mOldHome;
};

TEST_F(RegistryTest, KeyNamesThatLeaveTheFolderAreRefused)
{
    // In order: a parent-folder step, a slash inside a part, an empty part, too few parts, and a
    // root other than SOFTWARE.
    for (const char *bad : {"SOFTWARE\\..\\x", "SOFTWARE\\a/b\\c", "SOFTWARE\\\\c", "SOFTWARE", "Other\\a\\b"}) {
        // Starts as a non-null dummy, so the null check below proves that the failing call cleared
        // it.
        HKEY key = reinterpret_cast<HKEY>(1);
        EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad, 0, "", 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS)
            << bad;
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveAReopen)
{
    HKEY key = Open();
    uint32_t word = 0xdeadbeef;
    const uint8_t blob[3] = {0, 0x10, 0xff};
    // The line break must survive a store that is itself made of lines. The size passed below
    // counts the ending NUL: 11 bytes.
    const char text[] = "line\nbreak";
    ASSERT_EQ(RegSetValueExA(key, "W", 0, REG_DWORD, reinterpret_cast<uint8_t *>(&word), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "B", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "T", 0, REG_SZ, reinterpret_cast<const uint8_t *>(text), sizeof(text)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "E", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);

    key = Open();
    uint32_t type = 0, size = 4, got = 0;
    // Asked for in lower case although it was set as "W": value names ignore case.
    ASSERT_EQ(RegQueryValueExA(key, "w", nullptr, &type, reinterpret_cast<uint8_t *>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, uint32_t(REG_DWORD));
    EXPECT_EQ(got, word);
    uint8_t buf[32] = {};
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExA(key, "B", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[2], 0xff);
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExA(key, "T", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, uint32_t(REG_SZ));
    EXPECT_STREQ(reinterpret_cast<char *>(buf), text);
    // Two bytes cannot hold the 11-byte string. The call must report the needed size and leave the
    // buffer alone, which the 'k' marker shows.
    size = 2;
    buf[0] = 'k';
    EXPECT_EQ(RegQueryValueExA(key, "T", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(text));
    EXPECT_EQ(buf[0], 'k');
    // A non-zero start shows that the call itself writes the 0 for an empty value.
    size = 9;
    EXPECT_EQ(RegQueryValueExA(key, "E", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegQueryValueExA(key, "None", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriteCutShortLeavesTheOldFileWhole)
{
    HKEY key = Open();
    uint32_t word = 1;
    ASSERT_EQ(RegSetValueExA(key, "A", 0, REG_DWORD, reinterpret_cast<uint8_t *>(&word), 4), ERROR_SUCCESS);
    // Compared after the reopen, to show that loading beside a stray file does not alter the
    // store.
    std::string before = Read(File());
    // A crash between creating the temporary file and renaming it leaves a
    // stray part-written sibling; the store itself is untouched.
    std::ofstream(File().string() + ".Ab12Cd") << "\"A\"=dword:0000";
    RegCloseKey(key);
    key = Open();
    uint32_t got = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "A", nullptr, nullptr, reinterpret_cast<uint8_t *>(&got), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(Read(File()), before);

    // When the new file cannot be put in place, the old one stays and the
    // value is not taken.
    fs::path blocked = File();
    // A file cannot be renamed over a folder, and the inner folder keeps it from being empty. The
    // key stays open, so it still holds the value 1.
    fs::remove(blocked);
    fs::create_directories(blocked / "inside"); // the store is now a folder: rename fails
    word = 2;
    EXPECT_EQ(RegSetValueExA(key, "A", 0, REG_DWORD, reinterpret_cast<uint8_t *>(&word), 4), ERROR_WRITE_FAULT);
    // The failed set must not have changed the open key: it answers 1, not 2, so memory and disk
    // do not drift apart.
    size = 4;
    RegQueryValueExA(key, "A", nullptr, nullptr, reinterpret_cast<uint8_t *>(&got), &size);
    EXPECT_EQ(got, 1u);
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    // No temporary file is left behind by the failed write.
    int strays = 0;
    // rfind with position 0 tests for a prefix. The sibling planted above is left out by name, so
    // only files from the failed write count.
    for (const auto &e : fs::directory_iterator(File().parent_path()))
        if (e.path().filename().string().rfind("Prod.reg.", 0) == 0 && e.path().filename() != "Prod.reg.Ab12Cd")
            strays++;
    EXPECT_EQ(strays, 0);
    RegCloseKey(key);
}

// Many values: every one is found, and a name given twice (in any case)
// keeps its last spelling and value in its first place.
TEST_F(RegistryTest, FortyThousandValuesLoadWithTheLastOfEachName)
{
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Co\\Prod]\n";
    for (int i = 0; i < 40000; i++) {
        char line[64];
        std::snprintf(line, sizeof(line), "\"v%d\"=dword:%08x\n", i, i);
        text += line;
    }
    // Repeats v7 in another case at the very end, so the loader must match it to an entry 39992
    // places back.
    text += "\"V7\"=dword:0000abcd\n";
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary) << text;
    HKEY key = Open();
    // Samples the first, second, repeated, middle and last names. For v7 the later line wins,
    // giving 0xabcd.
    for (int i : {0, 1, 7, 19999, 39999}) {
        uint32_t got = 0, size = 4;
        std::string name = "v" + std::to_string(i);
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<uint8_t *>(&got), &size),
                  ERROR_SUCCESS)
            << name;
        EXPECT_EQ(got, i == 7 ? 0xabcdu : uint32_t(i)) << name;
    }
    // Setting one value makes the store write its file again, which exposes the order and spelling
    // it kept.
    uint32_t one = 1;
    ASSERT_EQ(RegSetValueExA(key, "v0", 0, REG_DWORD, reinterpret_cast<uint8_t *>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    std::string after = Read(File());
    // V7 stands directly before v8, the place v7 had, and the old spelling is gone.
    EXPECT_NE(after.find("\"V7\"=dword:0000abcd\n\"v8\""), std::string::npos);
    EXPECT_EQ(after.find("\"v7\""), std::string::npos);
    // The new v0 line is also the first mention of that name, so no older entry is left ahead of
    // it.
    EXPECT_EQ(after.rfind("\"v0\"=dword:00000001\n"), after.find("\"v0\""));
}

// A name with a NUL inside is no name the program can ask for: the line is
// skipped, so it neither replaces the value of the name before the NUL nor
// comes back changed when the file is rewritten.
TEST_F(RegistryTest, ANameHoldingANulIsSkipped)
{
    std::string text = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Co\\Prod]\n\"path\"=\".\"\n";
    text += std::string("\"path\0\0\"=\"n\"\n", 11);
    fs::create_directories(File().parent_path());
    std::ofstream(File(), std::ios::binary) << text;
    HKEY key = Open();
    char got[8] = {};
    uint32_t size = sizeof got;
    ASSERT_EQ(RegQueryValueExA(key, "path", nullptr, nullptr, reinterpret_cast<uint8_t *>(got), &size), ERROR_SUCCESS);
    EXPECT_STREQ(got, ".");
    // An unrelated write, needed so that the file is written again before it is searched for a
    // NUL.
    uint32_t one = 1;
    ASSERT_EQ(RegSetValueExA(key, "other", 0, REG_DWORD, reinterpret_cast<uint8_t *>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Read(File()).find('\0'), std::string::npos) << "the skipped line is not written back";
}

TEST(Win32WriteFileAtomic, ReplacesWholeOrNotAtAll)
{
    fs::path dir = fs::path(testing::TempDir()) / "atomic_write";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string path = (dir / "f.bin").string();
    ASSERT_EQ(Win32WriteFileAtomic(path.c_str(), "old contents", 12), 1);
    // The second text is shorter on purpose: overwriting in place without truncating would leave
    // "new contents".
    ASSERT_EQ(Win32WriteFileAtomic(path.c_str(), "new", 3), 1);
    std::ifstream in(path, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "new");
    // Null data gives a file of zeros of the asked length.
    ASSERT_EQ(Win32WriteFileAtomic(path.c_str(), nullptr, 4096), 1);
    EXPECT_EQ(fs::file_size(path), 4096u);
    // A parent that is a plain file: the write fails with the system's error.
    std::string under = path + "/child";
    EXPECT_EQ(Win32WriteFileAtomic(under.c_str(), "x", 1), 0);
    EXPECT_NE(GetLastError(), 0u);
    // The failed write below the path must leave the file that stands in for the folder as it was.
    EXPECT_EQ(fs::file_size(path), 4096u);
}

} // namespace
