// The ".seq" writer against the file layout: the header, each command's
// opcode, time and payload size, the race-scene and shape-list payloads;
// and the demo sequences the build wrote.
#include "tools/datagen/SequenceWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks sequence files from two sides: images and payloads built in memory are compared with
// hand-computed bytes, and files from the test data folder are loaded by Read and split by
// Commands. U32 reads low byte first and throws past the end, so a damaged count or size stops the
// test. The file tests look at the size before they call Commands, because it needs the 12-byte
// header.
uint32_t U32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}

// A file that cannot be opened gives an empty vector, not an error, so callers must check the size
// themselves.
std::vector<uint8_t> Read(const std::string &rel)
{
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/" + rel, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Command {
    uint32_t op, time, size, at;  // at: the payload's offset
};

// Takes the command count from the word at 4, then steps from one 12-byte command head to the next
// by the payload size stored in it. For the two-command image of the next test the heads are at 12
// and 96 and the walk ends at 116, the file size. A wrong payload size shifts every later head,
// which the final check reports.
std::vector<Command> Commands(const std::vector<uint8_t> &b)
{
    std::vector<Command> c;
    size_t at = 12;
    for (uint32_t i = 0; i < U32(b, 4); i++) {
        c.push_back({U32(b, at), U32(b, at + 4), U32(b, at + 8), uint32_t(at + 12)});
        at += 12 + U32(b, at + 8);
    }
    EXPECT_EQ(at, b.size()) << "the commands fill the file";
    return c;
}

// The race-scene payload is a word, a 64-byte name field and a word, 72 bytes from 24 to 96. The
// second command's head therefore starts at 96 and its payload at 108.
TEST(SequenceWriter, CommandsFollowTheHeaderWithTheirPayloads)
{
    const std::vector<uint8_t> b =
        SequenceWriteImage({{11, 0, SequenceRaceScene(7, "Tracks\\Texas", 2)}, {1, 250, SequenceSpeed(0.5f, 300)}});
    ASSERT_EQ(b.size(), 12u + 12 + 72 + 12 + 8);
    EXPECT_EQ(U32(b, 0), 0u);
    EXPECT_EQ(U32(b, 4), 2u);
    EXPECT_EQ(U32(b, 12), 11u);
    EXPECT_EQ(U32(b, 20), 72u);
    EXPECT_EQ(U32(b, 24), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[28])), "Tracks\\Texas");
    EXPECT_EQ(U32(b, 92), 2u);
    EXPECT_EQ(U32(b, 96), 1u);
    EXPECT_EQ(U32(b, 100), 250u);
    EXPECT_EQ(U32(b, 104), 8u);
    float target;
    std::memcpy(&target, &b[108], 4);
    EXPECT_EQ(target, 0.5f);
    EXPECT_EQ(U32(b, 112), 300u);
}

TEST(SequenceWriter, ShapeListsPackTheirPointsInElevenElevenAndTenBits)
{
    // The values sit at the limits of their fields: -1 and -1024 must be cut to 11 bits, 0x7ff and
    // 0x400, without spilling into the next field, and 1023 fills all ten bits of the last. The
    // first point packs to 0x1C02FFF.
    const std::vector<uint8_t> b = SequenceShapeList(0x180, 900, {{3, 2, 4, 40, {{-1, 5, 7}, {1023, -1024, 1023}}}});
    ASSERT_EQ(b.size(), 8u + 8 + 8);
    EXPECT_EQ(b[0] | b[1] << 8, 1);
    EXPECT_EQ(b[2] | b[3] << 8, 0x180);
    EXPECT_EQ(U32(b, 4), 900u);
    EXPECT_EQ(b[8] | b[9] << 8, 2);
    EXPECT_EQ(b[10], 0x23) << "colour low, width high";
    EXPECT_EQ(b[11], 4);
    EXPECT_EQ(U32(b, 12), 40u);
    EXPECT_EQ(U32(b, 16), 0x7ffu | 5u << 11 | 7u << 22);
    EXPECT_EQ(U32(b, 20), 0x3ffu | 0x400u << 11 | 0x3ffu << 22);
}

TEST(SequenceWriter, TheTimeDemoRacesTwentyCarsAndEndsAtSixtySeconds)
{
    const std::vector<uint8_t> b = Read("Seqs/TimeDemo.seq");
    ASSERT_GE(b.size(), 12u);
    const std::vector<Command> c = Commands(b);
    // front and back are undefined on an empty list, so the test has to stop here.
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c.front().op, 11u);
    EXPECT_EQ(U32(b, c.front().at), 19u) << "19 opponents and the player's car";
    EXPECT_EQ(c.back().op, 12u);
    EXPECT_EQ(c.back().time, 60000u);
    uint32_t cameras = 0;
    for (const Command &k : c) cameras += k.op == 2;
    EXPECT_GE(cameras, 6u);
}

TEST(SequenceWriter, TheDemoSequencesAreThere)
{
    for (const char *rel : {"Tracks/Texas/attract0.seq", "Tracks/Texas/intro0/intro0.seq", "Seqs/Podium0.seq",
                            "Seqs/Podium7.seq"}) {
        SCOPED_TRACE(rel);
        // A failed assertion returns from the whole test, so one missing sequence also skips the
        // files after it and the bank check.
        const std::vector<uint8_t> b = Read(rel);
        ASSERT_GE(b.size(), 12u);
        const std::vector<Command> c = Commands(b);
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c.back().op, 12u);
    }
    // The intro's bank holds one narration sample a subtitle line.
    const std::vector<uint8_t> bank = Read("Tracks/Texas/intro0/intro0A.bsw");
    ASSERT_GE(bank.size(), 12u);
    // The expected count comes from the writer's own subtitle lines, so adding a line without
    // rebuilding the bank fails here.
    EXPECT_EQ(U32(bank, 4), uint32_t(SequenceIntroLines().size()));
}

}  // namespace
