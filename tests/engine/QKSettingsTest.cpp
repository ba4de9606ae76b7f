/*
 * Runs the engine's settings calls against a store file in a temporary folder and checks what is
 * read, what is written back and what happens when the store is damaged or cannot be used. The
 * fixture redirects XDG_CONFIG_HOME and the company name, which together with the title decide
 * where the store lies, and gives the engine private copies of its configuration blocks. Tests
 * write the store as text or through the single-value calls, let the engine read or write it, then
 * compare fields, file lines or captured error output. QKSettingsOpen and QKSettingsClose bracket
 * a pass over one key, and a single-value call outside such a pass works on its own.
 */
#include "engine/QKDebug.h"
#include "engine/QKSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// This is the default title in the engine's configuration, and it also names the store file, so
// the two must stay equal.
const char *kTitle = "Vantor Series Cover Disk Demo";

// Each test gets its own empty settings folder and a fresh copy of the
// engine's default configuration.
class QKSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mHome = fs::path(testing::TempDir()) / (std::string("qksettings_") + info->name());
        fs::remove_all(mHome);
        fs::create_directories(mHome);
        // The old value is copied into a string, because the pointer from getenv need not stay
        // valid once setenv changes the variable.
        const char *old = std::getenv("XDG_CONFIG_HOME");
        mOldHome = old ? old : "";
        setenv("XDG_CONFIG_HOME", mHome.c_str(), 1);
        mOldCompany = gQKCompanyName;
        gQKCompanyName = "Morvenda";
        // Copying the engine configuration copies its pointers too. They are turned to the private
        // blocks, since a read would otherwise go through them into blocks shared with other
        // tests.
        mPc = gQKSysPCConfig;
        mSound = gQKSoundPCConfig;
        mConfig = gQKEngineConfig;
        mConfig.platform = &mPc;
        mConfig.sound.pc = &mSound;
        // The dump format is a global outside the configuration, so it is saved here and put back
        // in TearDown.
        mOldDumpFormat = gQKScreenDumpFormat;
    }
    void TearDown() override
    {
        setenv("XDG_CONFIG_HOME", mOldHome.c_str(), 1);
        gQKCompanyName = mOldCompany;
        gQKScreenDumpFormat = mOldDumpFormat;
    }
    // Folder and file name follow from the company name and the title. The path is built from
    // mHome and not from the environment, so it stays the same when a test changes the variable.
    fs::path StoreFile() const { return mHome / "Morvenda" / (std::string(kTitle) + ".reg"); }
    void WriteStore(const std::string &text)
    {
        fs::create_directories(StoreFile().parent_path());
        std::ofstream(StoreFile(), std::ios::binary) << text;
    }
    // Returns the lines that start with a quote, in file order; the key's header line and blank
    // lines are left out.
    std::vector<std::string> StoreValueLines() const
    {
        std::ifstream in(StoreFile());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] == '"') lines.push_back(line);
        return lines;
    }

    fs::path mHome;
    std::string mOldHome;
    const char *mOldCompany = nullptr;
    uint32_t mOldDumpFormat = 0;
    // The configuration points into these two blocks, so all three live as long as the test.
    QKSysPCConfig mPc;
    QKSoundPCConfig mSound;
    QKEngineConfig mConfig;
};

TEST_F(QKSettingsTest, EmptyStoreKeepsEveryDefaultAndWritesTheExitSubset)
{
    // There is no store yet, so what is checked below must come from the defaults.
    QKEngineReadSettings(&mConfig);
    EXPECT_EQ(mConfig.modeWidth, 800u);
    EXPECT_EQ(mConfig.modeHeight, 600u);
    EXPECT_EQ(mConfig.memoryHandles, 8192u);
    EXPECT_EQ(mConfig.minMemory, 8388608u);
    EXPECT_EQ(mConfig.maxMemory, 33554432u);
    EXPECT_EQ(mConfig.fileHandles, 128u);
    EXPECT_EQ(mConfig.primBufferSizes[0], 1048576u);
    EXPECT_EQ(mConfig.primBufferSizes[1], 262144u);
    EXPECT_EQ(mConfig.primBufferSizes[2], 524288u);
    EXPECT_EQ(mConfig.primBufferSizes[3], 524288u);
    EXPECT_EQ(mConfig.config2D.word, 0u);
    EXPECT_EQ(mConfig.config3D.frameNodes, 6144u);
    EXPECT_EQ(mConfig.config3D.models, 2048u);
    EXPECT_EQ(mConfig.config3D.instances, 6144u);
    EXPECT_EQ(mConfig.config3D.lights, 512u);
    EXPECT_EQ(mConfig.config3D.reserved, 1024u);
    EXPECT_EQ(mConfig.sound.nb2DChannels, 2u);
    EXPECT_EQ(mConfig.sound.nb3DChannels, 16u);
    EXPECT_EQ(mConfig.functions, 80u);
    EXPECT_STREQ(mPc.title, kTitle);
    EXPECT_STREQ(mPc.localPath, ".");
    EXPECT_STREQ(mPc.remotePath, ".");
    EXPECT_EQ(mPc.logFile, nullptr);
    EXPECT_EQ(mPc.icon, 109u);
    EXPECT_EQ(mPc.cursor, 115u);
    EXPECT_EQ(mPc.consoleMode, 0u);
    EXPECT_EQ(mPc.windowWidth, 800u);
    EXPECT_EQ(mPc.windowHeight, 600u);
    EXPECT_EQ(mPc.windowPosX, 0);
    EXPECT_EQ(mPc.windowPosY, 0);
    EXPECT_EQ(mPc.colourDepth, 32u);
    EXPECT_STREQ(mPc.displayDeviceName, "");
    EXPECT_STREQ(mPc.deviceName3D, "");
    EXPECT_EQ(mPc.deviceOptions, 0xabu);
    EXPECT_EQ(mPc.renderer, 0u);
    EXPECT_EQ(mPc.commandFlush, 0u);
    EXPECT_EQ(mSound.useHardware, 1u);
    EXPECT_EQ(mSound.primaryBufferFrequency, 22050u);
    EXPECT_EQ(gQKScreenDumpFormat, 0u);
    // Reading creates no file; the first write does.
    EXPECT_FALSE(fs::exists(StoreFile()));

    QKEngineWriteSettings(&mConfig);
    // Numbers are written as eight hex digits: 800 is 00000320, 600 is 00000258 and 16 is
    // 00000010. Memory sizes, buffer sizes and file handles are read but are not in this list, so
    // they are not written back.
    std::vector<std::string> expected = {
        "\"Sys.defaultWidth\"=dword:00000320",  "\"Sys.defaultHeight\"=dword:00000258",
        "\"SysPC.windowWidth\"=dword:00000320", "\"SysPC.windowHeight\"=dword:00000258",
        "\"SysPC.windowPosX\"=dword:00000000",  "\"SysPC.windowPosY\"=dword:00000000",
        "\"SysPC.localPath\"=\".\"",            "\"SysPC.remotePath\"=\".\"",
        "\"Sound.nb2DChannels\"=dword:00000002", "\"Sound.nb3DChannels\"=dword:00000010",
        "\"SysDX.deviceOptions\"=dword:000000ab",
    };
    // The whole list is compared, so an extra value or a changed order fails too.
    EXPECT_EQ(StoreValueLines(), expected);
}

TEST_F(QKSettingsTest, StoredValuesAreReadAndOnlyTheSubsetIsWrittenBack)
{
    WriteStore("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvenda\\Vantor Series Cover Disk Demo]\n"
               "\"SysDX.prefferedBPP\"=dword:00000018\n"
               "\"SysPC.windowPosX\"=dword:ffffffff\n"
               "\"SysPC.localPath\"=\"D:\\\\Data\\\\\"\n"
               "\"SysDX.prefferedDisplayDeviceName\"=\"Card \\\"A\\\"\"\n"
               "\"SoundPC.primaryBufferFrequency\"=dword:0000ac44\n"
               "\"ScreenDumpBitmaps\"=dword:00000002\n"
               "\"OVX.gameKey\"=dword:00000007\n");
    QKEngineReadSettings(&mConfig);
    // Hex 18 is 24 and hex ac44 is 44100. All bits set in the unsigned store word become -1 in the
    // signed window position.
    EXPECT_EQ(mPc.colourDepth, 24u);
    EXPECT_EQ(mPc.windowPosX, -1);
    EXPECT_STREQ(mPc.localPath, "D:\\Data\\");
    EXPECT_STREQ(mPc.displayDeviceName, "Card \"A\"");
    EXPECT_EQ(mSound.primaryBufferFrequency, 44100u);
    EXPECT_EQ(gQKScreenDumpFormat, 2u);

    // The device sets the live depth in the block; the store keeps its own.
    mPc.colourDepth = 32;
    mPc.windowWidth = 1024;
    QKEngineWriteSettings(&mConfig);
    std::vector<std::string> lines = StoreValueLines();
    auto has = [&](const std::string &l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    // The stored depth is still 24 although the field now holds 32, since the write leaves that
    // value out. The window width is written, and 1024 appears as 00000400.
    EXPECT_TRUE(has("\"SysDX.prefferedBPP\"=dword:00000018"));
    EXPECT_TRUE(has("\"SysPC.windowWidth\"=dword:00000400"));
    EXPECT_TRUE(has("\"SysPC.windowPosX\"=dword:ffffffff"));
    // The write does not set this value itself, so its line shows that the rest of the store
    // survives a rewrite.
    EXPECT_TRUE(has("\"OVX.gameKey\"=dword:00000007"));
}

// Bad or damaged values fall back to the default of their field; sizes are
// held to what the engine's tables can take.
TEST_F(QKSettingsTest, DamagedValuesKeepDefaultsAndSizesAreClamped)
{
    // Longer than the path field. The default must stay, and not the first part of the text.
    std::string longPath(300, 'x');
    WriteStore("\"Sys.defaultWidth\"=\"1024\"\n"                 // text where a number belongs
               "\"SysPC.remotePath\"=dword:00000001\n"           // number where a text belongs
               "\"SysPC.localPath\"=\"" + longPath + "\"\n"       // longer than the field
               "\"SysDX.preffered3DDeviceName\"=hex(1):41,42\n"  // text without terminator
               "\"SysDX.prefferedDisplayDeviceName\"=\"abc\n"    // unterminated quote
               "\"Sys.nbMemoryHandles\"=dword:00000000\n"
               "\"Sys.nbFileHandles\"=dword:00100000\n"
               "\"Sound.nb2DChannels\"=dword:00000040\n"
               "garbage line\n"
               "\"Sound.nb3DChannels\"=dword:0000000c\n"
               "\"Sys.defaultHeight\"=dword:000004");            // write cut off mid-line
    QKEngineReadSettings(&mConfig);
    EXPECT_EQ(mConfig.modeWidth, 800u);
    // The cut line has six digits and not eight. Taken as a number it would give a height of 4.
    EXPECT_EQ(mConfig.modeHeight, 600u);
    EXPECT_STREQ(mPc.remotePath, ".");
    EXPECT_STREQ(mPc.localPath, ".");
    EXPECT_STREQ(mPc.deviceName3D, "");
    EXPECT_STREQ(mPc.displayDeviceName, "");
    // A number out of range is moved to the nearest limit, while a value of the wrong type leaves
    // the default: 0 handles become the minimum, and hex 100000 file handles and 64 channels
    // become their maximum.
    EXPECT_EQ(mConfig.memoryHandles, uint32_t(QK_SETTINGS_MIN_MEMORY_HANDLES));
    EXPECT_EQ(mConfig.fileHandles, uint32_t(QK_SETTINGS_MAX_FILE_HANDLES));
    EXPECT_EQ(mConfig.sound.nb2DChannels, uint32_t(QK_SETTINGS_MAX_SOUND_CHANNELS));
    // This value follows the garbage line, so a line that cannot be read must not end the reading.
    EXPECT_EQ(mConfig.sound.nb3DChannels, 12u);
}

TEST_F(QKSettingsTest, PrimitiveBufferSizesAreClamped)
{
    // Names count from 1 and the array from 0. Zero goes up to the minimum, and all bits set comes
    // down to the maximum, which needs an unsigned comparison. Hex 20000 is 131072, lies inside
    // the limits and is kept.
    WriteStore("\"Sys.primBufferSize1\"=dword:00000000\n"
               "\"Sys.primBufferSize2\"=dword:ffffffff\n"
               "\"Sys.primBufferSize4\"=dword:00020000\n");
    QKEngineReadSettings(&mConfig);
    EXPECT_EQ(mConfig.primBufferSizes[0], uint32_t(QK_SETTINGS_MIN_PRIM_BUFFER));
    EXPECT_EQ(mConfig.primBufferSizes[1], uint32_t(QK_SETTINGS_MAX_PRIM_BUFFER));
    EXPECT_EQ(mConfig.primBufferSizes[2], 524288u);  // not stored: the default
    EXPECT_EQ(mConfig.primBufferSizes[3], 131072u);
    EXPECT_GT(QK_SETTINGS_MIN_PRIM_BUFFER, 0u);
    EXPECT_GE(1048576u, QK_SETTINGS_MIN_PRIM_BUFFER);  // every default lies inside
    EXPECT_LE(1048576u, QK_SETTINGS_MAX_PRIM_BUFFER);
    // 262144 is the smallest default and 1048576 the largest, so these checks cover 524288 between
    // them.
    EXPECT_GE(262144u, QK_SETTINGS_MIN_PRIM_BUFFER);
}

// A file over 1 MiB is not one of ours: nothing of it is taken, and it is
// never replaced by the part that was read.
TEST_F(QKSettingsTest, AFileOverOneMebibyteIsNeitherUsedNorRewritten)
{
    // One good value stands at the front and one past the limit. If part of the file were used,
    // the width would read 1024 or the height 768.
    std::string text = "\"Sys.defaultWidth\"=dword:00000400\n";
    for (int i = 0; text.size() <= 1048576; i++) text += "\"Pad" + std::to_string(i) + "\"=dword:00000000\n";
    text += "\"Sys.defaultHeight\"=dword:00000300\n";
    WriteStore(text);
    testing::internal::CaptureStderr();
    QKEngineReadSettings(&mConfig);
    QKEngineWriteSettings(&mConfig);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mConfig.modeWidth, 800u);
    EXPECT_EQ(mConfig.modeHeight, 600u);
    std::ifstream in(StoreFile(), std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), {});
    // Compared as a plain condition, so a failure prints the size and not a megabyte of text.
    EXPECT_TRUE(after == text) << "the file was rewritten (" << after.size() << " bytes)";
    EXPECT_NE(err.find("larger than 1048576 bytes"), std::string::npos) << err;
    EXPECT_NE(err.find("will not be rewritten"), std::string::npos) << err;
    // Two kinds of message are expected: the reason, given when the file is refused, and a line
    // for a value that could not be stored.
    EXPECT_NE(err.find("\"Sys.defaultWidth\" was not written"), std::string::npos) << err;
    // Said once, however often the key is opened.
    size_t first = err.find("larger than");
    EXPECT_EQ(err.find("larger than", first + 1), std::string::npos) << err;
}

TEST_F(QKSettingsTest, AFailedWriteIsReportedAndNotKept)
{
    // Outside a pass this call opens and closes the key itself and creates the file. The open that
    // follows then reads Kept as 1.
    QKSettingsSetDword("Kept", 1);
    QKSettingsOpen(kTitle);
    fs::remove(StoreFile());
    // The inner folder keeps the directory from being empty, so it cannot simply be replaced by a
    // new file.
    fs::create_directories(StoreFile() / "inside");  // the store is now a folder
    testing::internal::CaptureStderr();
    QKSettingsSetDword("Kept", 2);
    QKSettingsSetString("Text", "abc");
    std::string err = testing::internal::GetCapturedStderr();
    uint32_t word = 0;
    // The pass still answers from what it read before the file went. The refused 2 must not stay
    // in memory, or a reader would see a value that was not saved.
    EXPECT_EQ(QKSettingsGetDword("Kept", &word), 4u);
    EXPECT_EQ(word, 1u);
    char text[8] = "none";
    // Text had no earlier value, so after the failed write it must not exist at all.
    EXPECT_EQ(QKSettingsGetString("Text", text, sizeof(text)), 0u);
    QKSettingsClose();
    EXPECT_NE(err.find("\"Kept\" was not written"), std::string::npos) << err;
    EXPECT_NE(err.find("\"Text\" was not written"), std::string::npos) << err;
    EXPECT_NE(err.find(StoreFile().string()), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(EISDIR)), std::string::npos) << err;

    // Opened again, the folder in its place cannot be read: said so, and
    // writes are refused with the reason.
    testing::internal::CaptureStderr();
    QKSettingsSetDword("Kept", 3);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_NE(err.find("\"Kept\" was not written"), std::string::npos) << err;
    // The refused write has left the folder and its content in place.
    EXPECT_TRUE(fs::is_directory(StoreFile() / "inside"));
}

TEST_F(QKSettingsTest, SingleValuesRoundTripAndMissingOnesLeaveTheBuffer)
{
    // A recognisable pattern, so that a write into the variable would show even though the call
    // returns 0.
    uint32_t word = 0x12345678;
    EXPECT_EQ(QKSettingsGetDword("Missing", &word), 0u);
    EXPECT_EQ(word, 0x12345678u);
    char text[8] = "keep";
    EXPECT_EQ(QKSettingsGetString("Missing", text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "keep");

    QKSettingsSetDword("Language", 3);
    // Backslash, quotes and tab must all survive the text format of the store.
    QKSettingsSetString("Player", "Ann \\ \"B\"\tC");
    // The zero byte would end a text early, and the bytes from 0x80 up would change if read as
    // signed.
    const uint8_t blob[5] = {0, 1, 0x7f, 0x80, 0xff};
    QKSettingsSetBinary("Blob", blob, sizeof(blob));

    EXPECT_EQ(QKSettingsGetDword("language", &word), 4u); // names ignore case
    EXPECT_EQ(word, 3u);
    char player[32];
    // Eleven characters and the terminator make 12. The 8-byte buffer below is too small for that,
    // so it gets nothing and keeps its old text.
    EXPECT_EQ(QKSettingsGetString("Player", player, sizeof(player)), 12u);
    EXPECT_STREQ(player, "Ann \\ \"B\"\tC");
    EXPECT_EQ(QKSettingsGetString("Player", text, sizeof(text)), 0u); // does not fit
    EXPECT_STREQ(text, "keep");
    uint8_t got[8] = {};
    EXPECT_EQ(QKSettingsGetBinary("Blob", got, sizeof(got)), 5u);
    EXPECT_EQ(std::memcmp(got, blob, 5), 0);
    uint8_t small[2] = {9, 9};
    // Two bytes cannot hold five, and no first part is copied.
    EXPECT_EQ(QKSettingsGetBinary("Blob", small, sizeof(small)), 0u);
    EXPECT_EQ(small[0], 9);
    EXPECT_EQ(QKSettingsGetBinary("Language", got, sizeof(got)), 0u); // a number, not binary
}

TEST_F(QKSettingsTest, AReadInsideAnOpenPassKeepsThePassKeyOpen)
{
    QKSettingsOpen(kTitle);
    QKSettingsSetDword("First", 1);
    uint32_t word = 0;
    // A single read opens and closes the key itself when used alone. Inside a pass its close must
    // not end the pass.
    EXPECT_EQ(QKSettingsGetDword("First", &word), 4u);
    // Were the key closed by the nested read, the next write would open the
    // store of the new folder.
    fs::path other = mHome / "other";
    // The variable is read when a key is opened, so from here a newly opened store would lie in
    // the other folder.
    setenv("XDG_CONFIG_HOME", other.c_str(), 1);
    QKSettingsSetDword("Second", 2);
    QKSettingsClose();
    EXPECT_FALSE(fs::exists(other / "Morvenda"));
    // Both values must be in the first store, which StoreFile still names.
    std::vector<std::string> lines = StoreValueLines();
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(QKSettingsTest, AnUnusableStoreIsSilentAndKeepsDefaults)
{
    // The company folder is a plain file: the key cannot be created.
    std::ofstream(mHome / "Morvenda") << "x";
    testing::internal::CaptureStderr();
    QKSettingsSetDword("Sys.defaultWidth", 1024);
    QKEngineReadSettings(&mConfig);
    QKEngineWriteSettings(&mConfig);
    // Unlike a store that exists but cannot be read or written, this case gives no message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The 1024 set above was not kept anywhere, so the default width remains.
    EXPECT_EQ(mConfig.modeWidth, 800u);
}

} // namespace
