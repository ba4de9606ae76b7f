/*
 * Checks pit camera records from their bytes to the shots made of them. Record and File build
 * images in memory that PitCamerasParse must either read in full or refuse with a message saying
 * where. Hand-made records then go through PitCamerasMakeShot with a turned and moved box, so that
 * each expected coordinate can be worked out by hand. The last tests hold the shot table against
 * the 29 records it may name, and load and free the global camera data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/view/PitCameras.h"
#include "tests/view/AnimFixture.h"

namespace {

// A record is 16 floats and one integer word, 68 bytes. Word w holds base + w, so a value read
// back tells which word it came from; each fourth word holds 7, which must not survive the parse.
std::vector<uint8_t> Record(float base, uint32_t moving)
{
    std::vector<uint8_t> r(68);
    for (uint32_t w = 0; w < 16; w++) {
        const float v = w % 4 == 3 ? 7.0f : base + float(w);
        std::memcpy(&r[4 * w], &v, 4);
    }
    std::memcpy(&r[64], &moving, 4);
    return r;
}

std::vector<uint8_t> File(uint32_t records)
{
    std::vector<uint8_t> f;
    for (uint32_t i = 0; i < records; i++) {
        // Bases lie 100 apart, so record 2 has its eye at 200 and its look z, word 10, at 210.
        // Record 3 alone is moving.
        const std::vector<uint8_t> r = Record(float(i) * 100.0f, i == 3 ? 1500u : 0u);
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

TEST(PitCameras, RecordsReadWithTheirFourthWordsAsOne)
{
    // One record more than the 29 the shot table needs: a longer file of whole records is
    // accepted.
    const std::vector<uint8_t> f = File(30);
    std::vector<PitCamRecord> out;
    char why[200] = "";
    ASSERT_EQ(PitCamerasParse(f.data(), uint32_t(f.size()), "pitcam.dat", &out, why, sizeof why), 0) << why;
    ASSERT_EQ(out.size(), 30u);
    EXPECT_EQ(out[2].eye.x, 200.0f);
    EXPECT_EQ(out[2].eyeEnd.y, 205.0f);
    EXPECT_EQ(out[2].look.z, 210.0f);
    EXPECT_EQ(out[2].lookEnd.x, 212.0f);
    for (const QKVector *p : {&out[2].eye, &out[2].eyeEnd, &out[2].look, &out[2].lookEnd}) EXPECT_EQ(p->w, 1.0f);
    EXPECT_EQ(out[3].moving, 1500u);
    EXPECT_EQ(out[4].moving, 0u);
}

TEST(PitCameras, HostileFilesAreRefusedNamingFileRecordAndField)
{
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
        std::vector<const char *> named;
    };
    // Puts one float into an otherwise good file, at byte 68 * record + 4 * word. Words 0 to 3 are
    // the eye, 4 to 7 the second eye, 8 to 11 the look point and 12 to 15 the second look point.
    auto spoil = [](uint32_t record, uint32_t word, float v) {
        std::vector<uint8_t> f = File(29);
        std::memcpy(&f[68 * record + 4 * word], &v, 4);
        return f;
    };
    std::vector<uint8_t> ragged = File(29);
    // 29 records are 1972 bytes. Five fewer leave 28 whole ones, so record 28 is the broken one; a
    // byte too many is reported as a broken record 29 instead.
    ragged.resize(ragged.size() - 5);
    const std::vector<uint8_t> longer = [] {
        std::vector<uint8_t> f = File(29);
        f.push_back(0);
        return f;
    }();
    const Row rows[] = {
        {"empty", {}, {"pitcam.dat", "record 0"}},
        {"28 records", File(28), {"pitcam.dat", "record 28"}},
        {"ragged end", ragged, {"pitcam.dat", "record 28"}},
        {"a byte over", longer, {"pitcam.dat", "record 29"}},
        {"NaN eye", spoil(0, 1, std::nanf("")), {"pitcam.dat", "record 0", "eye"}},
        {"infinite second eye", spoil(5, 6, INFINITY), {"record 5", "second eye"}},
        {"NaN look point", spoil(12, 8, std::nanf("")), {"record 12", "look point"}},
        {"NaN second look point", spoil(28, 14, -std::nanf("")), {"record 28", "second look point"}},
        {"NaN in the ignored fourth word", spoil(7, 3, std::nanf("")), {"record 7", "eye"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The output starts with three records in it, so finding it empty proves that a refusal
        // clears what was there.
        std::vector<PitCamRecord> out(3);
        char why[200] = "";
        EXPECT_EQ(PitCamerasParse(row.bytes.data(), uint32_t(row.bytes.size()), "pitcam.dat", &out, why, sizeof why),
                  -1);
        EXPECT_TRUE(out.empty());
        for (const char *n : row.named) EXPECT_NE(std::string(why).find(n), std::string::npos) << why;
    }
}

TEST(PitCameras, AShotIsPlacedByThePitBoxAndLastsItsAnimation)
{
    PitCamRecord r = {{100, 200, 300, 1}, {400, 500, 600, 1}, {10, 20, 30, 1}, {40, 50, 60, 1}, 0};
    // A box turned a quarter about the vertical axis and moved.
    QKMatrix box = {{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1000, 0, 5000, 1}}};
    DirectorShotEvent e;
    // The box maps x to z + 1000 and z to 5000 - x. The eye (100, 200, 300) thus lands at (1300,
    // 200, 4900).
    PitCamerasMakeShot(r, &box, 0.3f, 1450, 0x1234u, &e);
    EXPECT_EQ(e.eyeStart.x, 1300.0f);
    EXPECT_EQ(e.eyeStart.y, 200.0f);
    EXPECT_EQ(e.eyeStart.z, 4900.0f);
    EXPECT_EQ(e.eyeStart.w, 1.0f);
    EXPECT_EQ(e.lookStart.x, 1030.0f);
    EXPECT_EQ(e.lookStart.z, 4990.0f);
    EXPECT_EQ(e.eyeEnd.x, 400.0f) << "a still shot's second pair is not placed";
    EXPECT_EQ(e.duration, 0u);
    EXPECT_EQ(e.priority, 0.3f);
    EXPECT_EQ(e.finalPriority, 0.0f);
    EXPECT_EQ(e.fallTime, 1450u);
    EXPECT_EQ(e.camera, 0x1234u);
    // A moving word other than 0 brings the second pair into the box's space as well: the second
    // eye (400, 500, 600) gives x = 1600 and z = 4600.
    r.moving = 2000;
    PitCamerasMakeShot(r, &box, 1.0f, 0, 0, &e);
    EXPECT_EQ(e.eyeEnd.x, 1600.0f);
    EXPECT_EQ(e.eyeEnd.z, 4600.0f);
    EXPECT_EQ(e.lookEnd.x, 1060.0f);
    EXPECT_EQ(e.duration, 2000u) << "the moving word is the move's length";

    // Lengths by global id: a crew model's own number plus its offset.
    struct Length {
        uint8_t model, animation;
        uint32_t ms;
    };
    const Length lengths[] = {{0, 0, 4875}, {0, 32, 1000}, {0, 28, 5695}, {1, 3, 1000},
                              {1, 1, 500},  {2, 1, 1000},  {3, 0, 4620}};
    for (const Length &l : lengths)
        EXPECT_EQ(PitCamerasShotLength(PitCrewAnimOffset(l.model) + l.animation), l.ms)
            << "model " << int(l.model) << " animation " << int(l.animation);
    // An id without a shot length gives 0.
    EXPECT_EQ(PitCamerasShotLength(42), 0u);
}

TEST(PitCameras, TheShotTableNamesRecordsOfTheFile)
{
    uint32_t records = 0;
    for (const PitCameraShot &s : gPitCameraShots) {
        EXPECT_LT(s.record, 29u);
        EXPECT_NE(s.member, 6u) << "the hose has no shot";
        // One bit for each record named; 29 records fill bits 0 to 28, which is the mask compared
        // below.
        records |= 1u << s.record;
    }
    EXPECT_EQ(records, (1u << 29) - 1) << "every record is used";
    uint32_t boardWeights = 0;
    // For member 7 a shot of animation 32 adds 1 if its weight is 1.0, and a shot of another
    // animation adds 2 if its weight is 0.1. One of each gives 3; a wrong weight adds nothing.
    for (const PitCameraShot &s : gPitCameraShots)
        if (s.member == 7) boardWeights += s.animation == 32 ? (s.weight == 1.0f) : (s.weight == 0.1f) * 2;
    EXPECT_EQ(boardWeights, 3u);
}

class PitCamerasFile : public AnimWorld {};

TEST_F(PitCamerasFile, TheDemoFileReadsBack)
{
    PitCamerasLoad();
    ASSERT_EQ(gPitCameraData.size(), 29u);
    uint32_t moving = 0;
    for (const PitCamRecord &r : gPitCameraData) moving += r.moving != 0;
    EXPECT_GE(moving, 2u);
    PitCamerasFree();
    EXPECT_TRUE(gPitCameraData.empty());
}

}  // namespace
