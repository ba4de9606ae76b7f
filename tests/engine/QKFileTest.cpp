/*
 * Exercises the file layer against real files in a temporary data root, from name lookup and
 * directory search to loading, writing and error reports. The fixture starts memory before files
 * and shuts them down in reverse order, with the root coming from a PC config as search set 0. A
 * descriptor carries a name, a search set and the root where the name was found, so many tests
 * turn on when that root is settled and when it is forgotten. Expected failures are checked
 * through captured stderr or through fatal messages, depending on whether the call reports the
 * error or stops.
 */
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A data root in a temporary folder, set up the way start-up sets it.
class QKFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = fs::path(testing::TempDir()) / (std::string("qkfile_") + info->name());
        // Files left by an earlier run would change the search and existence results, so the
        // folder is emptied first.
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        QKMemoryInit(1024, 0, 0);
        QKFileInit(128);
        mPc = gQKSysPCConfig;
        // The trailing slash is deliberate: QKFileInitDataRoots trims it, which the last test
        // checks.
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", mRoot.c_str());
        QKFileInitDataRoots(&mPc);
    }
    void TearDown() override
    {
        QKFileShutdown();
        QKMemoryShutdown();
        // The search sets hold bare pointers into mPc and into strings local to a test, so they
        // are cleared before those go away.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
    }
    void Put(const std::string &rel, const std::string &text)
    {
        fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the next call looks for it.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string Read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string Contents(QKMemoryHandle h)
    {
        // The length comes from the block, so zero bytes in the data are kept and compared too.
        return std::string(static_cast<char *>(QKMemoryGetPointer(h)), QKMemoryGetSize(h));
    }
    QKMemoryHandle Block(const std::string &text)
    {
        // No terminator is added, so the block size equals the text length and a whole-block write
        // yields exactly the text.
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(text.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), text.data(), text.size());
        return h;
    }

    fs::path mRoot;
    // A member rather than a local of SetUp, because search set 0 points at its localPath for the
    // whole test.
    QKSysPCConfig mPc;
};

TEST_F(QKFileTest, WindowsNamesLoadFromALowerCaseTree)
{
    Put("misc/aib.dat", "aib");
    Put("misc/pitcam.dat", "pit");
    QKFileDescriptor f = QKFileOpen("Misc\\AIB.dat");
    QKMemoryHandle h = QKFileLoad(f);
    EXPECT_EQ(Contents(h), "aib");
    // The two loads differ in the mark flag: a plain load leaves it clear, QKFileLoadMarked sets
    // it.
    EXPECT_EQ(QKMemoryGetFlags(h) & QK_MEMORY_MARK, 0u);
    EXPECT_EQ(QKFileGetRoot(f), 0);
    QKFileSetName(f, "\\misc\\\\PitCam.dat"); // doubled separators collapse
    h = QKFileLoadMarked(f);
    EXPECT_EQ(Contents(h), "pit");
    EXPECT_EQ(QKMemoryGetFlags(h) & QK_MEMORY_MARK, uint32_t(QK_MEMORY_MARK));
}

TEST_F(QKFileTest, ANameFoundOnceIsNotSearchedAgainUntilRenamed)
{
    std::string first = (mRoot / "first").string(), second = (mRoot / "second").string();
    // The set stores only the pointers, so both strings must live as long as the set is in use.
    gQKSearchSets[1] = QKSearchSet{2, {first.c_str(), second.c_str()}};
    Put("second/a.txt", "second");
    QKFileDescriptor f = QKFileOpen("a.txt");
    QKFileSetSearchSet(f, 1);
    EXPECT_EQ(Contents(QKFileLoad(f)), "second");
    EXPECT_EQ(QKFileGetRoot(f), 1);
    // This file now comes earlier in the search order, but the descriptor has already settled on
    // root 1 and goes on reading from there.
    Put("first/a.txt", "first");
    EXPECT_EQ(Contents(QKFileLoad(f)), "second");
    QKFileSetName(f, "a.txt"); // back to set 0, unresolved
    EXPECT_EQ(QKFileGetRoot(f), QK_FILE_ROOT_UNRESOLVED);
    QKFileSetSearchSet(f, 1);
    EXPECT_EQ(Contents(QKFileLoad(f)), "first");
    EXPECT_EQ(QKFileGetRoot(f), 0);
}

TEST_F(QKFileTest, FindReturnsTheFirstEntriesInNameOrder)
{
    std::vector<int> order(20);
    for (int i = 0; i < 20; i++) order[i] = i;
    // The fixed seed gives a repeatable but scrambled creation order, so the result cannot be
    // right merely because the folder lists files as they were made.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) Put("music/ingame/Track" + std::to_string(100 + i) + ".mp3", "x");
    fs::create_directories(mRoot / "music/ingame/Sub");
    Put("music/ingame/Sub/deep.mp3", "x");
    Put("music/ingame/notes.txt", "x");

    QKFileDescriptor dir = QKFileOpenDirectory("Music\\InGame");
    EXPECT_TRUE(QKFileIsDirectory(dir));
    QKFileDescriptor list[32];
    ASSERT_EQ(QKFileFind(dir, QK_FIND_FILES, nullptr, list, 16), 16u);
    // The 16 places go to notes.txt and Track100 to Track114. In byte order 'T' would come before
    // 'n', so notes.txt in front also shows that the sort ignores case.
    std::vector<std::string> expected;
    expected.push_back("Music\\InGame\\notes.txt");
    for (int i = 0; i < 15; i++) expected.push_back("Music\\InGame\\Track" + std::to_string(100 + i) + ".mp3");
    for (int i = 0; i < 16; i++) EXPECT_EQ(QKFileGetName(list[i]), expected[i]) << i;
    for (int i = 0; i < 16; i++) QKFileClose(list[i]);

    // Extension without regard to case, subfolders after the folder itself.
    ASSERT_EQ(QKFileFind(dir, QK_FIND_FILES | QK_FIND_RECURSE, "MP3", list, 32), 21u);
    // The 20 tracks fill places 0 to 19, so the file from the subfolder is the 21st, at index 20.
    EXPECT_STREQ(QKFileGetName(list[20]), "Music\\InGame\\Sub\\deep.mp3");
    EXPECT_EQ(QKFileFind(dir, QK_FIND_DIRECTORIES, nullptr, list + 21, 4), 1u);
    EXPECT_STREQ(QKFileGetName(list[21]), "Music\\InGame\\Sub");
    QKFileDescriptor missing = QKFileOpenDirectory("NoSuchDir");
    // A missing folder and a list with no room both give a count of 0 rather than a fatal error.
    EXPECT_EQ(QKFileFind(missing, 0, nullptr, list, 4), 0u);
    EXPECT_EQ(QKFileFind(dir, 0, nullptr, list, 0), 0u);
}

TEST_F(QKFileTest, WriteSizesHandleZeroAndOnceOnlyDescriptors)
{
    QKMemoryHandle h = Block("0123456789");
    ASSERT_NE(h, 0u);
    // Size 0 with a block means from the offset to the end, so offset 4 of the ten digits gives
    // "456789". Without a block, handle 0, the size is the number of zero bytes to write, and size
    // 0 makes an empty file.
    struct Case {
        const char *name;
        QKMemoryHandle handle;
        uint32_t offset, size;
        std::string expected;
    } cases[] = {
        {"whole.bin", h, 0, 0, "0123456789"},
        {"part.bin", h, 2, 3, "234"},
        {"rest.bin", h, 4, 0, "456789"},
        {"zeros.bin", 0, 0, 4096, std::string(4096, '\0')},
        {"empty.bin", 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        QKFileDescriptor f = QKFileOpen(c.name);
        EXPECT_EQ(QKFileWrite(f, c.handle, c.offset, c.size), 1) << c.name;
        EXPECT_EQ(Read(mRoot / c.name), c.expected) << c.name;
        // A write settles the root as well, here on the first one of set 0.
        EXPECT_EQ(QKFileGetRoot(f), 0);
        QKFileClose(f);
    }
    uint32_t before = QKFileGetUsedCount();
    QKFileDescriptor once = QKFileOpenOnce("once.bin");
    EXPECT_EQ(QKFileWrite(once, h, 0, 0), 1);
    // The write itself gives the once-only descriptor back, so the used count returns to its old
    // value without a close. The load below does the same.
    EXPECT_EQ(QKFileGetUsedCount(), before);
    once = QKFileOpenOnce("once.bin");
    EXPECT_EQ(Contents(QKFileLoad(once)), "0123456789");
    EXPECT_EQ(QKFileGetUsedCount(), before);
    // Past the end of the block: refused, not read out of bounds.
    testing::internal::CaptureStderr();
    // Offset 8 plus size 5 is 13, past the 10 bytes of the block. The refusal comes before the
    // file is created, as the last check shows.
    EXPECT_EQ(QKFileWrite(QKFileOpen("over.bin"), h, 8, 5), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(mRoot / "over.bin"));
}

TEST_F(QKFileTest, AFailedWriteIsReported)
{
    Put("blocker", "a plain file");
    QKMemoryHandle h = Block("data");
    testing::internal::CaptureStderr();
    // A plain file stands where a folder is needed, so the system fails with ENOTDIR, and the
    // message must carry both that text and the name as the caller gave it.
    EXPECT_EQ(QKFileWrite(QKFileOpen("blocker\\out.bin"), h, 0, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("QKFile: Error"), std::string::npos) << err;
    EXPECT_NE(err.find("blocker\\out.bin"), std::string::npos) << err;
    EXPECT_NE(err.find(std::strerror(ENOTDIR)), std::string::npos) << err;

    // The superuser may write in spite of the permission bits, so this part would not fail as
    // expected when run as root.
    if (geteuid() != 0) {
        fs::create_directories(mRoot / "locked");
        fs::permissions(mRoot / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        testing::internal::CaptureStderr();
        EXPECT_EQ(QKFileWrite(QKFileOpen("locked\\out.bin"), h, 0, 0), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("QKFile: Error"), std::string::npos);
        fs::permissions(mRoot / "locked", fs::perms::owner_all);
    }
}

TEST_F(QKFileTest, NamesThatLeaveTheDataRootAreRefused)
{
    // One name climbs with backslashes, one enters a folder and then climbs two levels, and one
    // starts at a drive.
    for (const char *bad : {"..\\..\\etc\\passwd", "Players/../../x", "C:\\Windows\\x.ini"}) {
        QKFileDescriptor f = QKFileOpen(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(QKFileExists(f), 0u) << bad;
        EXPECT_EQ(QKFileWrite(f, 0, 0, 4), 0) << bad;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("QKFile: Refused file name"), std::string::npos) << err;
        // Setting the name again leaves the descriptor unresolved, so the load has to judge the
        // name itself. Where the existence check and the write return 0, the load is fatal.
        QKFileSetName(f, bad);
        QK_EXPECT_FATAL(QKFileLoad(f), "leaves its data root");
    }
    // A name given as is may be anywhere.
    Put("abs.txt", "here");
    QKFileDescriptor f = QKFileOpen((mRoot / "x" / ".." / "abs.txt").c_str());
    QKFileSetRoot(f, QK_FILE_ROOT_AS_GIVEN);
    EXPECT_EQ(Contents(QKFileLoad(f)), "here");
}

TEST_F(QKFileTest, MissingVanishedAndOverlongFiles)
{
    QKFileDescriptor f = QKFileOpen("Nope.dat");
    EXPECT_EQ(QKFileExists(f), 0u);
    QK_EXPECT_FATAL(QKFileLoad(f), "QKFile: Could not find file \"Nope.dat\".");
    {
        // With fatal errors ignored the load returns to its caller, which makes its fallback
        // result visible.
        FatalCapture ignore(FatalCapture::Ignore);
        QKMemoryHandle h = QKFileLoad(f);
        EXPECT_EQ(QKMemoryGetSize(h), 0u); // an empty block, not a bad handle
    }

    Put("gone.dat", "x");
    QKFileDescriptor g = QKFileOpen("gone.dat");
    // This check settles the root, so the later calls skip the search and fail while reading, with
    // a different message from the one for a file that was never found.
    EXPECT_EQ(QKFileExists(g), 1u);
    fs::remove(mRoot / "gone.dat");
    QK_EXPECT_FATAL(QKFileLoad(g), "when reading file");
    QK_EXPECT_FATAL(QKFileGetWriteTime(g), "when reading file");

    std::string longName(120, 'n');
    QKFileDescriptor l = QKFileOpen(longName.c_str());
    // Fixing the root skips the search, so the path is built straight from root and name: 150 and
    // 120 characters, plus the temporary folder.
    QKFileSetRoot(l, 0);
    std::string deepRoot = mRoot.string() + "/" + std::string(150, 'd');
    gQKSearchSets[0].roots[0] = deepRoot.c_str();
    char path[QK_FILE_PATH_SIZE];
    QK_EXPECT_FATAL(QKFileGetPath(l, path), "is too long");
}

TEST_F(QKFileTest, ReadPlacesBytesAndWriteTimeIsAFileTime)
{
    Put("r.bin", "abcdefgh");
    QKFileDescriptor f = QKFileOpen("R.BIN");
    QKMemoryHandle h = QKMemoryAlloc(6, QK_MEMORY_ZERO);
    // Takes 4 bytes from file offset 2, "cdef", and puts them at block offset 1, leaving the zeros
    // at both ends.
    QKFileRead(f, h, 2, 1, 4);
    EXPECT_EQ(Contents(h), std::string("\0cdef\0", 6));
    // Block offset 4 plus 4 bytes is 8, more than the block's 6. The next read fits the block, but
    // only 2 bytes of the file remain after offset 6.
    QK_EXPECT_FATAL(QKFileRead(f, h, 0, 4, 4), "does not fit");
    QK_EXPECT_FATAL(QKFileRead(f, h, 6, 0, 4), "when reading file");
    // FILETIME counts 100 ns from 1601: 2020 is past 1.3e17.
    EXPECT_GT(QKFileGetWriteTime(f), 132223104000000000ull);
}

TEST_F(QKFileTest, BaseNamesAndDataRootTrimming)
{
    struct {
        const char *name, *base;
    } cases[] = {{"Music\\InGame\\Track1.mp3", "Track1.mp3"}, {"a/b", "b"}, {"abc", "abc"}, {"a/b\\c", "c"}};
    for (auto &c : cases) {
        QKFileDescriptor f = QKFileOpen(c.name);
        EXPECT_STREQ(QKFileGetBaseName(f), c.base);
        QKFileClose(f);
    }

    // The trimming is done in place, in the config the caller passed in.
    EXPECT_EQ(std::string(mPc.localPath), mRoot.string());
    QKSysPCConfig pc = gQKSysPCConfig;
    std::snprintf(pc.localPath, sizeof(pc.localPath), "D:\\Data\\");
    std::snprintf(pc.remotePath, sizeof(pc.remotePath), "R:/");
    QKFileInitDataRoots(&pc);
    EXPECT_STREQ(pc.localPath, "D:\\Data");
    EXPECT_STREQ(pc.remotePath, "R:");
    // Compares addresses, not text: the search set points into the caller's config, which must
    // therefore outlive its use.
    EXPECT_EQ(gQKSearchSets[0].roots[0], pc.localPath);
    EXPECT_EQ(gQKSearchSets[0].count, 1u);

    // The trimmed root is what goes back into the settings.
    fs::path home = mRoot / "config";
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    std::string oldHome = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    QKEngineConfig config = gQKEngineConfig;
    config.platform = &pc;
    QKEngineWriteSettings(&config);
    setenv("XDG_CONFIG_HOME", oldHome.c_str(), 1);
    std::string store = Read(home / gQKCompanyName / (std::string(pc.title) + ".reg"));
    // The settings file doubles each backslash, so D:\Data is stored with two.
    EXPECT_NE(store.find("\"SysPC.localPath\"=\"D:\\\\Data\"\n"), std::string::npos) << store;
}

} // namespace
