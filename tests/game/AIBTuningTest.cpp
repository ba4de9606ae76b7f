// The AI tuning block: the demo file, a missing file, the upgrades of the
// older layouts and the refusal of damaged files.
#include "game/ai/AIBTuning.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FileBytes.h"
#include "tools/datagen/AITuningWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

typedef std::vector<uint8_t> Bytes;

// The block mixes floats and integers in 32-bit words, so expected floats are compared by their
// bits.
uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }

// Each test gets a temporary root of its own with an empty Misc folder. SetUp() does not switch to
// it; only Load() does, so a test that calls AIBLoadTuning() directly still reads the demo data
// set.
class AIBTuningTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        // mkdtemp writes the unique name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char base[] = "/tmp/qkaib.XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        mRoot = base;
        fs::create_directories(mRoot / "Misc");
    }
    void TearDown() override
    {
        // The loaded block is global and outlives the fixture, so it is freed here to keep one
        // test's values out of the next.
        AIBFreeTuning();
        GameDataRoot::TearDown();
        fs::remove_all(mRoot);
    }
    void WriteFile(const Bytes &bytes)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before a following Load() reads them. Opening it also empties the old file, so a
        // shorter case keeps no tail of a longer one.
        std::ofstream(mRoot / "Misc" / "AIB.dat", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    Bytes ReadFile()
    {
        std::ifstream in(mRoot / "Misc" / "AIB.dat", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Loads from the temporary root.
    void Load()
    {
        UseRoot(mRoot.string());
        AIBLoadTuning();
    }
    float Word(uint32_t i) { return std::bit_cast<float>(AIBTuningWords()[i]); }
    // Version-5 words every one different, so a word that lands in the wrong
    // place shows.
    static AITuningWords Marked()
    {
        AITuningWords w = AITuningDemoWords();
        // Word 2 becomes 1002.0, word 3 becomes 1003.0 and so on. The next loop replaces words 23
        // to 28 with the integers 123 to 128, since those words must be whole numbers from 0 to
        // 255.
        for (uint32_t i = 2; i < 38; i++) w[i] = U(1000.0f + float(i));
        for (uint32_t i = 23; i <= 28; i++) w[i] = 100 + i;
        return w;
    }
    fs::path mRoot;
};

TEST_F(AIBTuningTest, AMissingFileGivesTheDefaults)
{
    Load();
    ASSERT_NE(AIBTuningWords(), nullptr);
    // A file that is not there counts as normal: the defaults are used and no refusal text is set.
    EXPECT_STREQ(AIBTuningRefusal(), "");
    const uint32_t *w = AIBTuningWords();
    EXPECT_EQ(w[0], 0xC0CBEAD5u);
    EXPECT_EQ(w[1], 5u);
    const uint32_t stops[] = {10, 50, 15, 20, 25, 10};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(w[23 + i], stops[i]) << 23 + i;
    const float partners[] = {10000, 15000, 30000, 8000};
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(Word(33 + i), partners[i]) << 33 + i;
    EXPECT_EQ(w[17], 0u);
    EXPECT_EQ(Word(18), 20.0f);  // the lane choice's weights
    EXPECT_EQ(Word(19), 10.0f);
    EXPECT_EQ(Word(20), 60.0f);
    EXPECT_EQ(Word(2), 1644999.875f);
    EXPECT_EQ(Word(29), 10000.0f);
    EXPECT_EQ(Word(21), 1.0f);
    EXPECT_EQ(Word(13), 4000.0f);
}

TEST_F(AIBTuningTest, TheDemoFileIsTheBlockAndWordsAreReachedByByteOffset)
{
    AIBLoadTuning();  // the demo data set
    EXPECT_STREQ(AIBTuningRefusal(), "");
    const AITuningWords demo = AITuningDemoWords();
    for (uint32_t i = 0; i < 38; i++) EXPECT_EQ(AIBTuningWords()[i], demo[i]) << i;
    // The byte offset is four times the word index, so 8 is word 2 and 148 is word 37, the last.
    // 152 is just past the end and reads as 0, and 150 is invalid because it falls inside a word.
    EXPECT_EQ(AIBTuningFloat(8), 1644999.875f);
    EXPECT_EQ(AIBTuningFloat(12), 47000.0f);
    EXPECT_EQ(AIBTuningFloat(148), 4000.0f);
    EXPECT_EQ(AIBTuningFloat(152), 0.0f);
    EXPECT_EQ(AIBTuningOffsetValid(148), 1u);
    EXPECT_EQ(AIBTuningOffsetValid(150), 0u);
    EXPECT_EQ(AIBTuningOffsetValid(152), 0u);
    // The argument here is a word index, not a byte offset: word 24 is the second of the six
    // stops.
    EXPECT_EQ(AIBTuningInt(24), 50);
    AIBFreeTuning();
    EXPECT_EQ(AIBTuningWords(), nullptr);
    // Once the block is freed, reads give 0 and do not follow the null pointer.
    EXPECT_EQ(AIBTuningFloat(8), 0.0f);
}

TEST_F(AIBTuningTest, OlderLayoutsUpgradeWordByWordAndTheFileStaysAsItWas)
{
    const AITuningWords m = Marked();
    struct Expect {
        uint32_t word;
        uint32_t value;
    };
    // Each expected value carries its current word index, so U(1021) in word 21 of a version 1
    // file shows that a word stored further forward was moved to its place. Plain values are
    // fill-ins for words the layout lacks, and they depend on the version: word 29 becomes 10000
    // up to version 3 but 20000 from version 4.
    struct Case {
        uint32_t version;
        std::vector<Expect> words;
    } cases[] = {
        {0, {{2, U(1002)}, {16, U(1016)}, {17, 0}, {20, U(60)}, {21, U(1.0f)}, {22, U(1.0f)}, {23, 10}, {28, 10},
             {29, U(10000)}, {33, U(10000)}, {37, U(4000)}}},
        {1, {{2, U(1002)}, {16, U(1016)}, {21, U(1021)}, {22, U(1022)}, {17, 0}, {24, 50}, {36, U(8000)}}},
        {2, {{2, U(1002)}, {20, U(1020)}, {22, U(1022)}, {23, 10}, {24, 50}, {25, 15}, {26, 20}, {27, 25}, {28, 10},
             {29, U(10000)}, {34, U(15000)}}},
        {3, {{12, U(1012)}, {13, U(4000)}, {14, U(1014)}, {16, U(1016)}, {17, U(1017)}, {20, U(1020)},
             {22, U(1022)}, {23, 123}, {28, 128}, {29, U(10000)}, {35, U(30000)}}},
        {4, {{2, U(1002)}, {28, 128}, {29, U(20000)}, {30, U(84000)}, {31, U(2585000)}, {32, U(47000)},
             {33, U(20000)}, {34, U(30000)}, {35, U(80000)}, {36, U(15000)}, {37, U(4000)}}},
        {5, {{2, U(1002)}, {13, U(1013)}, {28, 128}, {33, U(1033)}, {37, U(1037)}}},
    };
    // Indexed by version. At four bytes a word these are 17, 19, 23, 28, 29 and 38 words.
    const uint32_t lengths[] = {68, 76, 92, 112, 116, 152};
    for (const Case &c : cases) {
        const Bytes file = AITuningBuildFile(c.version, m).bytes;
        ASSERT_EQ(file.size(), lengths[c.version]) << c.version;
        WriteFile(file);
        Load();
        EXPECT_STREQ(AIBTuningRefusal(), "") << c.version;
        EXPECT_EQ(AIBTuningWords()[0], 0xC0CBEAD5u);
        EXPECT_EQ(AIBTuningWords()[1], 5u) << "the block in memory is of the current layout";
        for (const Expect &e : c.words)
            EXPECT_EQ(AIBTuningWords()[e.word], e.value) << "version " << c.version << " word " << e.word;
        // The upgrade happens in memory only; loading must not write the new layout back.
        EXPECT_EQ(ReadFile(), file) << "version " << c.version << " file on disk";
    }
}

TEST_F(AIBTuningTest, DamagedFilesAreRefusedNamingTheFieldAndTheDefaultsUsed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Bytes v5 = AITuningBuildFile(5, Marked()).bytes;
    struct Case {
        const char *field;
        Bytes file;
    };
    // Takes the bytes by value, so each case damages its own copy and v5 stays whole for the next
    // one.
    auto with = [](Bytes b, size_t at, uint32_t v) {
        PutU32(b, at, v);
        return b;
    };
    Bytes shortV5(v5.begin(), v5.end() - 4);
    Bytes longV3 = AITuningBuildFile(3, Marked()).bytes;
    // 116 bytes is the right length for version 4, but the version word still says 3, so the
    // length has to be judged against the version the file claims.
    longV3.resize(116);
    // Offsets are word index times 4, so 28 hits word 7. The version word sits in bytes 4 to 7,
    // which is why a file of 4 bytes has none. Negative zero is refused as a margin because it is
    // not above 0. The last row shows that the checks cover an older layout too.
    const Case cases[] = {
        {"length (148 bytes, version 5 has 152)", shortV5},
        {"length (116 bytes, version 3 has 112)", longV3},
        {"length (no version word)", Bytes{1, 2, 3, 4}},
        {"length (no version word)", Bytes{}},
        {"version word (6", with(v5, 4, 6)},
        {"version word (4294967295", with(v5, 4, 0xFFFFFFFFu)},
        {"word 7 (not a finite number)", with(v5, 28, U(nan))},
        {"word 37 (not a finite number)", with(v5, 148, U(std::numeric_limits<float>::infinity()))},
        {"word 5 (margin not above 0)", with(v5, 20, U(0.0f))},
        {"word 9 (margin not above 0)", with(v5, 36, U(-1.0f))},
        {"word 29 (margin not above 0)", with(v5, 116, U(-0.0f))},
        {"word 33 (margin not above 0)", with(v5, 132, U(0.0f))},
        {"word 24 (256, outside 0 to 255)", with(v5, 96, 256)},
        {"word 28 (-1, outside 0 to 255)", with(v5, 112, 0xFFFFFFFFu)},
        {"word 5 (not a finite number)", with(AITuningBuildFile(0, Marked()).bytes, 20, U(nan))},
    };
    for (const Case &c : cases) {
        WriteFile(c.file);
        Load();
        const std::string why = AIBTuningRefusal();
        EXPECT_NE(why.find("Misc\\AIB.dat"), std::string::npos) << why;
        EXPECT_NE(why.find(c.field), std::string::npos) << why << " for " << c.field;
        ASSERT_NE(AIBTuningWords(), nullptr);
        // The damaged files built from Marked() hold 1002 in this word, so the default value shows
        // that nothing from a refused file was kept.
        EXPECT_EQ(Word(2), 1644999.875f) << c.field << ": the defaults";
        EXPECT_EQ(AIBTuningWords()[24], 50u);
        EXPECT_EQ(Word(33), 10000.0f);
    }
    // Bounds that are not refused: 0 and 255 in the stop bytes.
    WriteFile(with(with(v5, 92, 0), 96, 255));
    Load();
    EXPECT_STREQ(AIBTuningRefusal(), "");
    EXPECT_EQ(AIBTuningWords()[24], 255u);
}

}  // namespace
