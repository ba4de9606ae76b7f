// Loading track data files: the handlers in table order, a second load of
// the same file doing nothing, another variant telling every handler null
// first, and damaged files refused before the loaded track is let go.
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/track/TrackData.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackMap.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/FileBytes.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One handler call as it was received. A null address with 0 bytes is how a handler is told that
// the track is going away.
struct Call {
    uint32_t section;
    uint8_t *address;
    uint32_t bytes;
};
// Global because the handlers are plain functions with nowhere to keep state. The tests clear it
// between phases so that the counts start from 0.
std::vector<Call> gCalls;

// A handler gets an address and a size but not its section number, so each table slot needs its
// own function; the template argument supplies the number. It returns 0, as
// InstallSectionAloneCallsItsHandlerWithItsSection expects.
template <uint32_t I>
int32_t Record(uint8_t *section, uint32_t bytes)
{
    gCalls.push_back({I, section, bytes});
    return 0;
}

const TrackDataHandler kRecorders[11] = {Record<0>, Record<1>, Record<2>, Record<3>, Record<4>, Record<5>,
                                         Record<6>, Record<7>, Record<8>, Record<9>, Record<10>};

// Where section i starts in the file.
uint32_t Sec(const std::vector<uint8_t> &b, uint32_t i) { return GetU32(b, 8 + 12 * i); }

// Gives each test its own data folder, with memory and file system started anew, and a good track
// file under two variant numbers. The handler table is global, so the fixture saves it before a
// test can replace it and puts it back afterwards.
class TrackDataLoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the folder, so tests do not see each other's files; whatever
        // an earlier run left there is removed first.
        mRoot = fs::path(testing::TempDir()) / (std::string("trackdata_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        QKMemoryInit(256, 0, 0);
        QKFileInit(64);
        // The local path is changed in a copy, so the global configuration stays as it was.
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", mRoot.c_str());
        QKFileInitDataRoots(&mPc);
        std::memcpy(mSaved, gTrackDataHandlers, sizeof mSaved);
        gCalls.clear();
        // The file is assembled in memory, and the tests take their expected offsets and words
        // from these bytes.
        mGood = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        Put("Tracks/Texas/Texas0.btd", mGood);
        // The same bytes under a second name: a reload of variant 1 can then come from the name
        // alone, not from different content.
        Put("Tracks/Texas/Texas1.btd", mGood);
    }
    void TearDown() override
    {
        // Unloading calls the handlers with null and lets the block go, so it comes before the
        // table is restored and before files and memory are shut down.
        TrackDataUnload();
        std::memcpy(gTrackDataHandlers, mSaved, sizeof mSaved);
        QKFileShutdown();
        QKMemoryShutdown();
        // Cleared so that the next test begins with empty search sets.
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        fs::remove_all(mRoot);
    }
    void Put(const std::string &rel, const std::vector<uint8_t> &bytes)
    {
        fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a test loads the file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    // Replaces all eleven handlers. From then on the real Info handler does not run, and
    // gTrackInfo keeps the value it had.
    void Record() { std::memcpy(gTrackDataHandlers, kRecorders, sizeof kRecorders); }

    fs::path mRoot;
    QKSysPCConfig mPc;
    TrackDataHandler mSaved[11];
    std::vector<uint8_t> mGood;
};

TEST_F(TrackDataLoadTest, FileNamesComeFromTheFolderItsLastPartAndTheVariant)
{
    char name[TRACKDATA_NAME_SIZE];
    ASSERT_TRUE(TrackDataFormName(name, sizeof name, "Oval", 2));
    EXPECT_STREQ(name, "Oval\\Oval2.btd");
    ASSERT_TRUE(TrackDataFormName(name, sizeof name, "Tracks\\Vorn", 0));
    // The folder is kept whole and its part after the last backslash is repeated before the
    // variant number.
    EXPECT_STREQ(name, "Tracks\\Vorn\\Vorn0.btd");
    ASSERT_TRUE(TrackDataFormName(name, sizeof name, "A\\B\\Texas", 13));
    EXPECT_STREQ(name, "A\\B\\Texas\\Texas13.btd");
    EXPECT_FALSE(TrackDataFormName(name, 14, "Oval", 2));  // 14 characters need 15
}

TEST_F(TrackDataLoadTest, HandlersRunInTableOrderOnceAndSeeNullBeforeAnotherVariant)
{
    Record();
    // Collects fatal messages and lets the code carry on, so a test can check that there were none
    // or look at their text.
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad("Tracks\\Texas", 0);
    EXPECT_TRUE(capture.Caught().empty()) << capture.LastMessage();
    ASSERT_NE(gTrackDataBlock, nullptr);
    EXPECT_STREQ(gTrackDataName, "Tracks\\Texas\\Texas0.btd");
    EXPECT_EQ(gTrackDataSize, mGood.size());
    ASSERT_EQ(gCalls.size(), 11u);
    uint8_t *base = reinterpret_cast<uint8_t *>(gTrackDataBlock);
    for (uint32_t i = 0; i < 11; i++) {
        SCOPED_TRACE(i);
        const uint32_t offset = GetU32(mGood, 8 + 12 * i);
        EXPECT_EQ(gCalls[i].section, i);
        EXPECT_EQ(gCalls[i].address, base + offset);
        // The size passed on runs to the end of the file, not to the next section, so a handler
        // cannot take it as the length of its own section.
        EXPECT_EQ(gCalls[i].bytes, mGood.size() - offset);
        // The table in the loaded block still holds file offsets after the load; they are not
        // turned into addresses.
        EXPECT_EQ(gTrackDataBlock->sections[i].offset, offset) << "entries keep their offsets";
    }

    gCalls.clear();
    TrackDataLoad("Tracks\\Texas", 0);
    EXPECT_TRUE(gCalls.empty()) << "the same file again";

    TrackDataLoad("Tracks\\Texas", 1);
    // Eleven null calls for the old track come first, then eleven calls for the new one, both in
    // table order.
    ASSERT_EQ(gCalls.size(), 22u);
    for (uint32_t i = 0; i < 11; i++) {
        EXPECT_EQ(gCalls[i].section, i);
        EXPECT_EQ(gCalls[i].address, nullptr);
        EXPECT_EQ(gCalls[i].bytes, 0u);
        EXPECT_EQ(gCalls[11 + i].section, i);
        EXPECT_NE(gCalls[11 + i].address, nullptr);
    }
    EXPECT_STREQ(gTrackDataName, "Tracks\\Texas\\Texas1.btd");

    gCalls.clear();
    TrackDataUnload();
    ASSERT_EQ(gCalls.size(), 11u);
    for (const Call &c : gCalls) EXPECT_EQ(c.address, nullptr);
    EXPECT_EQ(gTrackDataBlock, nullptr);
    gCalls.clear();
    // With nothing loaded, a second unload must not tell the handlers again.
    TrackDataUnload();
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(TrackDataLoadTest, InfoSectionReadsBackTheWrittenWords)
{
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad("Tracks\\Texas", 0);
    // The recorders are not installed in this test, so the pointer is set by the real Info
    // handler.
    ASSERT_NE(gTrackInfo, nullptr);
    const uint32_t info = GetU32(mGood, 8 + 12 * 7);
    // The section has 19 words; the comparison starts at word 1 and leaves word 0 out.
    for (uint32_t w = 1; w < 19; w++) {
        uint32_t u = GetU32(mGood, info + 4 * w);
        float f;
        std::memcpy(&f, &u, 4);
        // Exact equality is right here, as the words should come through the load without any
        // arithmetic.
        EXPECT_EQ(gTrackInfo->word[w], f) << w;
    }
    EXPECT_FLOAT_EQ(gTrackInfo->word[1], 0.05f);
    EXPECT_FLOAT_EQ(gTrackInfo->word[4], 0.06f);
    TrackDataUnload();
    // The null call on unload must clear the pointer, or it would go on pointing into the released
    // block.
    EXPECT_EQ(gTrackInfo, nullptr);
}

// One way to damage a good file and what the loader must do about it. A refused file leaves the
// old track in place; otherwise the problem is reported and the file is still loaded.
struct BadFile {
    const char *what;
    // Changes a fresh copy of the good file in place, so the damage of one row does not reach the
    // next.
    std::function<void(std::vector<uint8_t> &)> damage;
    const char *message;  // expected in the first message
    bool refused;         // the loaded track stays
    int skipped;          // section whose handler is not called, -1 none
};

TEST_F(TrackDataLoadTest, DamagedFilesAreRefusedOrReportedAsTheirFaultRequires)
{
    // A row's position is also its file's variant number, and several messages contain it: row 8
    // expects Bad8.btd. A new row belongs at the end, since one put in the middle would shift the
    // names after it.
    const std::vector<BadFile> table = {
        {"short header", [](std::vector<uint8_t> &b) { b.resize(100); },
         "Tracks\\Bad\\Bad0.btd is too short for its section table: 100 bytes", true, -1},
        {"no mask bit", [](std::vector<uint8_t> &b) { PutU32(b, 4, 0xfffff800u); },
         "TrackData: Tracks\\Bad\\Bad1.btd is not up-to-date. (Use debug version).", true, -1},
        {"offset past the end", [](std::vector<uint8_t> &b) { PutU32(b, 8 + 12 * 5, uint32_t(b.size()) + 16); },
         "Tracks\\Bad\\Bad2.btd: the offset of section \"Grid Positions\"", true, -1},
        {"offset into the table", [](std::vector<uint8_t> &b) { PutU32(b, 8 + 12 * 2, 136); },
         "Tracks\\Bad\\Bad3.btd: the offset of section \"TV Cameras\" (136) points into the section table", true, -1},
        {"misaligned offset", [](std::vector<uint8_t> &b) { PutU32(b, 8 + 12 * 9, GetU32(b, 8 + 12 * 9) + 2); },
         "Tracks\\Bad\\Bad4.btd: the offset of section \"Path Objects\" (", true, -1},
        {"short Info", [](std::vector<uint8_t> &b) { PutU32(b, 8 + 12 * 7, uint32_t(b.size()) - 40); },
         "Tracks\\Bad\\Bad5.btd: section \"Info\" is damaged: 40 bytes", true, -1},
        {"no Grid Positions", [](std::vector<uint8_t> &b) { PutU32(b, 4, 0x7ffu & ~(1u << 5)); },
         "TrackData: Grid Positions is missing.", false, 5},
        {"Track AI version 17", [](std::vector<uint8_t> &b) { PutU32(b, 8 + 12 * 3 + 4, 17); },
         "TrackData: Track AI is out of date.", false, -1},
        {"no Triggers gates", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 1), 0); },
         "Tracks\\Bad\\Bad8.btd: section \"Triggers\" is damaged: the gate count 0 is outside 1..5", true, -1},
        {"six Triggers gates", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 1), 6); },
         "Tracks\\Bad\\Bad9.btd: section \"Triggers\" is damaged: the gate count 6 is outside 1..5", true, -1},
        {"Triggers records past the section",
         [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 1) + 4, uint32_t(b.size()) - Sec(b, 1) - 32 * 4); },
         "Tracks\\Bad\\Bad10.btd: section \"Triggers\" is damaged: the gate records (offset", true, -1},
        {"Track AI node count 0", [](std::vector<uint8_t> &b) { PutU16(b, Sec(b, 3) + 62, 0); },
         "Tracks\\Bad\\Bad11.btd: section \"Track AI\" is damaged: the node count 0 is outside 1..32767", true, -1},
        {"Track AI node count -5", [](std::vector<uint8_t> &b) { PutU16(b, Sec(b, 3) + 62, 0xfffb); },
         "section \"Track AI\" is damaged: the node count -5 is outside 1..32767", true, -1},
        {"pit spacing 0", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 3) + 84, 0); },
         "section \"Track AI\" is damaged: the node spacing of set 1 (0) is not above 0", true, -1},
        {"lap node 7 of width 0", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 3) + GetU32(b, Sec(b, 3) + 72) + 96 * 7 + 28, 0); },
         "section \"Track AI\" is damaged: the width of node 7 of set 0 (0) is not above 0", true, -1},
        {"pit lane past the last node", [](std::vector<uint8_t> &b) { PutU16(b, Sec(b, 3) + 82, 256); },
         "section \"Track AI\" is damaged: the range of set 1 (first 228, last 256) is outside the 256 nodes", true, -1},
        {"marker past the last node", [](std::vector<uint8_t> &b) { PutU16(b, Sec(b, 3) + 16 + 2 * 5, 256); },
         "section \"Track AI\" is damaged: marker 5 \"Pit Depart\" (256) is outside the 256 nodes", true, -1},
        {"lap nodes past the section", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 3) + 72, uint32_t(b.size()) - Sec(b, 3) - 96 * 200); },
         "section \"Track AI\" is damaged: the node array of set 0 (offset", true, -1},
        {"ParkUp Line laterals past the section", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 3) + 92 + 8 * 10 + 4, 0x7ffffff0u); },
         "section \"Track AI\" is damaged: the lateral array of line 10 \"ParkUp Line\" (offset 2147483632)", true, -1},
        {"Centre Line points in the header", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 3) + 92 + 8 * 6, 16); },
         "section \"Track AI\" is damaged: the point array of line 6 \"Centre Line\" (offset 16)", true, -1},
        {"node lights past the section", [](std::vector<uint8_t> &b) { PutU32(b, Sec(b, 3) + 180, uint32_t(b.size()) - Sec(b, 3) - 32 * 10); },
         "section \"Track AI\" is damaged: the node-light array (offset", true, -1},
        {"115 grid spots", [](std::vector<uint8_t> &b) { PutU32(b, GetU32(b, 8 + 12 * 5), 115); },
         "section \"Grid Positions\" is damaged: the spot count 115 is outside 0..114",
         true, -1},
        {"grid kinds past the file",
         [](std::vector<uint8_t> &b) {
             // Moves the section to between 7320 and 7323 bytes before the file's end, so the kind
             // table's start at 7312 fits but its 400 bytes do not. Rounding down to a multiple of
             // 4 keeps the alignment check from refusing the file first.
             const uint32_t at = (uint32_t(b.size()) - 7320u) & ~3u;
             PutU32(b, 8 + 12 * 5, at);
             // 100 is within the limit of 114, so the count passes and the table's end, 7312 + 4 *
             // 100 = 7712, is what fails.
             PutU32(b, at, 100);
         },
         "section \"Grid Positions\" is damaged: the kind table of 100 spots ends at 7712, past the section's", true,
         -1},
        {"material map byte past the entries",
         [](std::vector<uint8_t> &b) {
             // Matter is section 0, so its offset is the first word of the table, at 8.
             const uint32_t matter = GetU32(b, 8);
             // Valid entries are 0 to 9, so 10 is the first value past them; the byte changed is
             // the one for surface id 3.
             b.at(matter + GetU32(b, matter + 12) + 3) = 10;
         },
         "section \"Matter\" is damaged: the id map sends surface id 3 to entry 10, past the 10 entries", true, -1},
        {"animation period 0",
         [](std::vector<uint8_t> &b) {
             // The word at + 28 locates the timed animations. The period is the 16-bit number at +
             // 2 of a record, so both of its bytes are cleared.
             const uint32_t matter = GetU32(b, 8), timed = matter + GetU32(b, matter + 28);
             b.at(timed + 2) = 0;
             b.at(timed + 3) = 0;
         },
         "section \"Matter\" is damaged: time-animated texture 0 has the period 0 ms", true, -1},
        {"TV zone radius 0",
         [](std::vector<uint8_t> &b) {
             const uint32_t tv = GetU32(b, 8 + 12 * 2), zones = tv + GetU32(b, tv + 20);
             // Zone records take 32 bytes with the radius at + 16. Four zero bytes are also 0.0 as
             // a float.
             PutU32(b, zones + 32 * 3 + 16, 0);
         },
         "section \"TV Cameras\" is damaged: zone 3 has the radius 0", true, -1},
        {"TV zone camera past the cameras",
         [](std::vector<uint8_t> &b) {
             const uint32_t tv = GetU32(b, 8 + 12 * 2), zones = tv + GetU32(b, tv + 20);
             // The demo has 8 cameras, so index 8 is the first one past the end.
             PutU32(b, zones + 20, 8);
         },
         "section \"TV Cameras\" is damaged: zone 0 names camera 8 of 8", true, -1},
        {"track sounds past the file",
         [](std::vector<uint8_t> &b) { PutU32(b, GetU32(b, 8 + 12 * 10) + 4, uint32_t(b.size())); },
         "section \"Track Sounds\" is damaged: the 3 sources at offset", true, -1},
        {"road lane of one point", [](std::vector<uint8_t> &b) { b.at(GetU32(b, 8 + 12 * 8) + 86) = 1; },
         "section \"Road Map\" is damaged: lane 0 of road 0 has 1 points, 2 are needed", true, -1},
        {"road points at one distance", [](std::vector<uint8_t> &b) { PutU32(b, GetU32(b, 8 + 12 * 8) + 164, 0); },
         "section \"Road Map\" is damaged: point 1 of lane 0 of road 0 has the distance 0, not above 0", true, -1},
        {"junction kind 4", [](std::vector<uint8_t> &b) { b.at(GetU32(b, 8 + 12 * 8) + 365) = 4; },
         "section \"Road Map\" is damaged: junction 0 is of kind 4, not 0 to 3", true, -1},
        {"road lanes past the file",
         [](std::vector<uint8_t> &b) { PutU32(b, GetU32(b, 8 + 12 * 8) + 68, uint32_t(b.size())); },
         "section \"Road Map\" is damaged: the 2 lanes of road 0 at offset", true, -1},
    };
    for (size_t row = 0; row < table.size(); row++) {
        const BadFile &bad = table[row];
        SCOPED_TRACE(bad.what);
        std::vector<uint8_t> bytes = mGood;
        bad.damage(bytes);
        Put("Tracks/Bad/Bad" + std::to_string(row) + ".btd", bytes);

        // Loading the name that is already loaded does nothing, so without this a row could keep
        // the state of the row before it.
        TrackDataUnload();
        // gTrackInfo has to come from the real Info handler, because the refused rows compare it
        // afterwards.
        gTrackDataHandlers[TRACKDATA_INFO] = mSaved[TRACKDATA_INFO];
        {
            FatalCapture quiet(FatalCapture::Ignore);
            TrackDataLoad("Tracks\\Texas", 0);
        }
        // Both pointers are kept to show later that a refused file neither replaced the block nor
        // touched the Info pointer.
        TrackDataBlock *before = gTrackDataBlock;
        const TrackInfoSection *info = gTrackInfo;
        ASSERT_NE(before, nullptr);
        // The recorders go in after the good load, so what they note comes from the damaged file
        // alone.
        Record();
        gCalls.clear();

        FatalCapture capture(FatalCapture::Ignore);
        TrackDataLoad("Tracks\\Bad", int32_t(row));
        // Fatal on purpose: the next check reads the first message, which must exist.
        ASSERT_FALSE(capture.Caught().empty());
        // The expected text may be just a part of the message, which lets a row leave out numbers
        // that depend on the file's size.
        EXPECT_NE(capture.Caught()[0].message.find(bad.message), std::string::npos) << capture.Caught()[0].message;
        if (bad.refused) {
            EXPECT_EQ(capture.Caught().size(), 1u);
            EXPECT_EQ(gTrackDataBlock, before);
            EXPECT_STREQ(gTrackDataName, "Tracks\\Texas\\Texas0.btd");
            EXPECT_TRUE(gCalls.empty()) << "no handler hears of a refused file";
            EXPECT_EQ(gTrackInfo, info);
        } else {
            EXPECT_STREQ(gTrackDataName, ("Tracks\\Bad\\Bad" + std::to_string(row) + ".btd").c_str());
            // Eleven nulls for the old track, then the new sections.
            std::vector<uint32_t> installed;
            // Starts after the eleven nulls. With the Grid Positions bit cleared, the rest must be
            // 0 to 4 and 6 to 10; the outdated Track AI is reported but its handler still runs, so
            // that row expects all eleven.
            for (size_t k = 11; k < gCalls.size(); k++) installed.push_back(gCalls[k].section);
            std::vector<uint32_t> expected;
            for (uint32_t i = 0; i < 11; i++)
                if (int(i) != bad.skipped) expected.push_back(i);
            EXPECT_EQ(installed, expected);
        }
        // The next row loads its good track through the real handlers again.
        std::memcpy(gTrackDataHandlers, mSaved, sizeof mSaved);
    }
}

TEST_F(TrackDataLoadTest, AMissingFileOrAnOverlongFolderKeepsTheLoadedTrack)
{
    {
        FatalCapture quiet(FatalCapture::Ignore);
        TrackDataLoad("Tracks\\Texas", 0);
    }
    TrackDataBlock *before = gTrackDataBlock;
    ASSERT_NE(before, nullptr);
    // Counted while the good track is loaded, so a file or memory handle left behind by either
    // failed load below shows up as a difference.
    const uint32_t files = QKFileGetUsedCount(), handles = QKMemoryGetUsedCount();

    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad("Tracks\\Nowhere", 0);
    ASSERT_EQ(capture.Caught().size(), 1u);
    EXPECT_EQ(capture.LastMessage(), "TrackData: Tracks\\Nowhere\\Nowhere0.btd does not exist. (Use debug version).");

    // 100 characters of folder make a 199-character name: longer than the
    // file descriptor keeps, so it would name another file.
    const std::string folder = "Tracks\\" + std::string(93, 'x');
    TrackDataLoad(folder.c_str(), 0);
    // The same capture is still in use, so the count includes the message about the missing file.
    ASSERT_EQ(capture.Caught().size(), 2u);
    EXPECT_NE(capture.LastMessage().find("is too long"), std::string::npos) << capture.LastMessage();
    EXPECT_NE(capture.LastMessage().find("Tracks\\xxxx"), std::string::npos) << capture.LastMessage();

    // Neither failure may let go of the old track: the block, its name and the handle counts stay
    // as they were.
    EXPECT_EQ(gTrackDataBlock, before);
    EXPECT_STREQ(gTrackDataName, "Tracks\\Texas\\Texas0.btd");
    EXPECT_EQ(QKFileGetUsedCount(), files);
    EXPECT_EQ(QKMemoryGetUsedCount(), handles);
}

TEST_F(TrackDataLoadTest, InstallSectionAloneCallsItsHandlerWithItsSection)
{
    {
        FatalCapture quiet(FatalCapture::Ignore);
        TrackDataLoad("Tracks\\Texas", 0);
    }
    Record();
    gCalls.clear();
    // Returns the handler's own result, which is 0 from the recorder.
    EXPECT_EQ(TrackDataInstallSection(TRACKDATA_INFO), 0);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].section, 7u);
    // The handler gets the section's place in the block that is already loaded: the block's start
    // plus the offset from the file's table.
    EXPECT_EQ(gCalls[0].address, reinterpret_cast<uint8_t *>(gTrackDataBlock) + GetU32(mGood, 8 + 12 * 7));
    gCalls.clear();
    // Eleven low bits for eleven sections. The single round of calls shows that no null calls go
    // before it, unlike a load of another variant.
    EXPECT_EQ(TrackDataInstallAll(), 0x7ffu);
    EXPECT_EQ(gCalls.size(), 11u);
}

}  // namespace

namespace {

// Writes a node's forward vector, the three floats at + 32, with height 0. The callers pass unit
// vectors, as the layout test requires of these floats.
void PutForward(std::vector<uint8_t> &b, size_t node, float x, float z)
{
    PutF32(b, node + 32, x);
    PutF32(b, node + 36, 0.0f);
    PutF32(b, node + 40, z);
}

// The map aims along the car's node, blended towards the next node's
// direction by the distance along it; at the pit lane's last node, which has
// no next node in its set, along that node alone.
TEST_F(TrackDataLoadTest, TheMapAimsAlongTheNodesOfTheLoadedTrack)
{
    std::vector<uint8_t> b = mGood;
    const uint32_t ai = GetU32(b, 8 + 12 * 3);
    // Both node arrays are found through offsets that count from the start of the Track AI
    // section: the lap's at + 72, the pit lane's at + 88.
    const uint32_t lap = ai + GetU32(b, ai + 72), pit = ai + GetU32(b, ai + 88);
    PutForward(b, lap + 96 * 10, 1.0f, 0.0f);
    PutForward(b, lap + 96 * 11, 0.0f, 1.0f);
    // The pit lane starts at node 228 and wraps, so node 28 is record 28 + 256 - 228 = 56.
    PutForward(b, pit + 96 * 56, 0.6f, 0.8f);      // node 28, the pit lane's last
    // Points a different way on purpose: if the pit lane's last node were blended with this one,
    // the angle expected below would not come out.
    PutForward(b, lap + 96 * 29, -1.0f, 0.0f);     // the lap node beside the next index
    Put("Tracks/Texas/Texas2.btd", b);
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad("Tracks\\Texas", 2);
    ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();

    const float spacing = 94297.5f;
    // A quarter of the way from node 10 to node 11 the blend is 0.75 * (1, 0) + 0.25 * (0, 1) =
    // (0.75, 0.25), and the angle is -atan2(x, z) = -atan(3), about -1.249.
    EXPECT_NEAR(TrackMapTargetAngle({10, 0, 0.25f, 0}, 0.25f * spacing), -1.2490458f, 1e-6f);
    // At the node itself nothing is blended in: (1, 0) gives -pi / 2.
    EXPECT_NEAR(TrackMapTargetAngle({10, 0, 0.0f, 0}, 0.0f), -1.5707964f, 1e-6f);
    // Halfway past the last pit node its own direction still counts alone: -atan2(0.6, 0.8) is
    // about -0.6435.
    EXPECT_NEAR(TrackMapTargetAngle({28, 1, 0.5f, 0}, 0.5f * spacing), -0.6435011f, 1e-6f);
    // A node number of -1 gives the angle 0 instead of a read before the array.
    EXPECT_EQ(TrackMapTargetAngle({-1, 0, 0.0f, 0}, 0.0f), 0.0f);
    EXPECT_EQ(TrackMapTargetAngle({100, 1, 0.0f, 0}, 0.0f), 0.0f) << "no pit node 100";
}

}  // namespace
