// Car-path blocks: the packed sample layout, raw samples through the packed
// form, the block checks and placing the path cars.
#include "engine/QKMemory.h"
#include "engine/QKQuaternion.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/shell/CarPath.h"
#include "game/shell/ShellStubs.h"
#include "game/shell/Replay.h"
#include "tests/support/SlotCars.h"
#include "tools/datagen/CarPathWriter.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Two of the three packed angles span -pi to pi and the third spans -pi/2 to pi/2, so the tests
// use this value for the ends of those ranges.
constexpr float kPi = 3.14159265f;

// Builds a block byte by byte. Words go in low byte first whatever the host's order, so 0x1234
// becomes 34 12 00 00, and floats go through their bit pattern so that nothing is rounded on the
// way.
struct Block {
    std::vector<uint8_t> bytes;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
};

// header words: sample size, team, cars, session, options, difficulty,
// extra size, format.
Block MakeBlock(uint32_t format, uint32_t cars, const std::vector<uint8_t> &extra, const std::vector<uint8_t> &samples,
                uint32_t statedExtra)
{
    Block b;
    // Word 0 is the size of the samples in bytes, not their number. The stated extra size comes
    // from the caller and not from extra.size(), so a test can make the header disagree with the
    // bytes that follow.
    for (uint32_t w : {uint32_t(samples.size()), 3u, cars, 7u, 0u, 1u, statedExtra, format}) b.U32(w);
    // The extra data sits between the 32-byte header and the samples, so a wrong extra size shifts
    // where the samples are read.
    b.bytes.insert(b.bytes.end(), extra.begin(), extra.end());
    b.bytes.insert(b.bytes.end(), samples.begin(), samples.end());
    return b;
}

// The samples in packed form, 16 bytes each and back to back, without a header.
std::vector<uint8_t> Packed(const std::vector<CarPathSample> &samples)
{
    std::vector<uint8_t> out;
    for (const CarPathSample &s : samples) {
        uint8_t p[16];
        CarPathPack(&s, p);
        out.insert(out.end(), p, p + 16);
    }
    return out;
}

// Gives each test a fresh heap, a replay buffer, two slot cars and an empty, recording stub log.
// The tear-down runs the other way round, with the heap going last.
class CarPathTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(64, 0, 0);
        ReplayInit(0x1000);
        // Running out of samples sets bit 0x4 here, and a test looks for it, so a bit left over
        // from an earlier test would hide a failure.
        gSequenceFlags = 0;
        gPlayerDriver = 0;
        GameControlClearSlots();
        CarStubClear();
        // Slots 0 and 1 are the ones the play tests look up; a block of two cars needs both.
        for (int32_t slot : {0, 1}) SlotCarAdd(slot);
        ShellStubClearLog();
        ShellStubRecording(true);
    }
    void TearDown() override
    {
        ShellStubRecording(false);
        GameControlClearSlots();
        CarStubClear();
        ReplayShutdown();
        QKMemoryShutdown();
    }
};

// Reads a field of up to 32 bits, counting from the lowest bit of byte 0. Going bit by bit lets a
// field cross byte borders: Bits(p, 20, 12) is the upper half of byte 2 followed by all of byte 3.
// It shares no code with the packer, so it checks the layout independently.
uint32_t Bits(const uint8_t *p, int first, int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; i++) {
        int bit = first + i;
        v |= uint32_t((p[bit / 8] >> (bit % 8)) & 1) << i;
    }
    return v;
}

// The fields take 20 + 16 + 20 + 14 + 13 + 13 + 32 = 128 bits. Each value is scaled over its range
// and rounded: x = 0 lies halfway through -1e7 to 1e7, giving 524287.5, which goes to the even
// 524288.
TEST_F(CarPathTest, PackedFieldsSitWhereTheLayoutPutsThem)
{
    CarPathSample s = {};
    s.x = 0.0f;          // 524288 (the middle, rounded to even)
    s.y = 327680.0f;     // the top: 65535
    s.z = -1.0e7f;       // 0
    s.angle[0] = kPi;    // 16383
    s.angle[1] = -kPi;   // 0
    s.angle[2] = 0.0f;   // 4096
    // Four different bytes, so a swapped byte order would show.
    s.word = 0xdeadbeef;
    uint8_t p[16];
    CarPathPack(&s, p);
    EXPECT_EQ(Bits(p, 0, 20), 524288u);
    // y: high 12 bits in bits 20..31, low 4 bits in 32..35.
    EXPECT_EQ(Bits(p, 20, 12), 65535u >> 4);
    // x leaves only 12 bits of the first 32-bit word, so the low 4 bits of y open the second one.
    // Angle 0 is split over the next word border in the same way.
    EXPECT_EQ(Bits(p, 32, 4), 65535u & 15);
    EXPECT_EQ(Bits(p, 36, 20), 0u);
    // angle 0: high 8 bits at 56, low 6 bits at 64.
    EXPECT_EQ(Bits(p, 56, 8), 16383u >> 6);
    EXPECT_EQ(Bits(p, 64, 6), 16383u & 63);
    EXPECT_EQ(Bits(p, 70, 13), 0u);
    EXPECT_EQ(Bits(p, 83, 13), 4096u);
    EXPECT_EQ(Bits(p, 96, 32), 0xdeadbeefu);

    // y = 1000 -> round(328680 / 655360 * 65535) = 32868: bits split the
    // same way.
    s.y = 1000.0f;
    CarPathPack(&s, p);
    // 32868 is 0x8064, so the high part is 0x806 and the low part 4. The all-ones value used
    // before could not show bits put in the wrong order; this one can.
    uint32_t y = Bits(p, 20, 12) << 4 | Bits(p, 32, 4);
    EXPECT_EQ(y, 32868u);
}

// Packs and unpacks values near the middle and near the ends of the ranges, and bounds the loss by
// the step of each field.
TEST_F(CarPathTest, PackingPrecisionAndRanges)
{
    struct Case {
        float x, y, z, a0, a1, a2;
    } cases[] = {
        {123456.7f, -5432.1f, -9876543.0f, 1.0f, -2.0f, 0.5f},
        {-9999999.0f, 327000.0f, 9999999.0f, -3.1f, 3.1f, -1.5f},
        {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, kPi * 0.5f},
    };
    for (const Case &c : cases) {
        CarPathSample s = {c.x, c.y, c.z, 7u, {c.a0, c.a1, c.a2}, 0};
        uint8_t p[16];
        CarPathPack(&s, p);
        CarPathSample u;
        CarPathUnpack(p, &u);
        // The x step is 2e7 / 1048575, about 19.07, and rounding loses at most half of it. The
        // extra 1 leaves room for float spacing, which is itself 1 near 1e7.
        EXPECT_NEAR(u.x, c.x, 19.0f / 2 + 1);
        EXPECT_NEAR(u.z, c.z, 19.0f / 2 + 1);
        EXPECT_NEAR(u.y, c.y, 10.0f / 2 + 0.1f);
        EXPECT_NEAR(u.angle[0], c.a0, 2 * kPi / 16383);
        EXPECT_NEAR(u.angle[1], c.a1, 2 * kPi / 8191);
        // This angle covers only half a turn, so its 13 bits give about the same step as the 14
        // bits of angle 0, some 0.00038 rad.
        EXPECT_NEAR(u.angle[2], c.a2, kPi / 8191);
        EXPECT_EQ(u.word, 7u);
    }
    // pi/2 survives exactly.
    CarPathSample s = {0, 0, 0, 0, {0, 0, kPi * 0.5f}, 0};
    uint8_t p[16];
    CarPathPack(&s, p);
    CarPathSample u;
    CarPathUnpack(p, &u);
    // Exact equality is meant: pi/2 is the top code, 8191, and must decode to the very same float.
    EXPECT_EQ(u.angle[2], kPi * 0.5f);
}

TEST_F(CarPathTest, OutOfRangeAndNaNFieldsDoNotSpillIntoTheirNeighbours)
{
    // Held to no limit, x = 5e7 would scale to 3145725, which needs 22 bits and would overwrite
    // two bits of y. The angles 9 and -9 are held at the ends of their range, not wrapped round
    // the circle.
    CarPathSample s = {5.0e7f, 1000.0f, NAN, 1u, {NAN, 9.0f, -9.0f}, 0};
    uint8_t p[16];
    CarPathPack(&s, p);
    EXPECT_EQ(Bits(p, 0, 20), 1048575u);                          // x held at the top
    EXPECT_EQ(Bits(p, 20, 12) << 4 | Bits(p, 32, 4), 32868u);     // y intact
    EXPECT_EQ(Bits(p, 36, 20), 524288u);                          // NaN z: the middle
    EXPECT_EQ(Bits(p, 56, 8) << 6 | Bits(p, 64, 6), 8192u);       // NaN angle: the middle
    EXPECT_EQ(Bits(p, 70, 13), 8191u);
    EXPECT_EQ(Bits(p, 83, 13), 0u);
    // The same check below the range, where a negative code would otherwise set high bits in y.
    s.x = -5.0e7f;
    CarPathPack(&s, p);
    EXPECT_EQ(Bits(p, 0, 20), 0u);
    EXPECT_EQ(Bits(p, 20, 12) << 4 | Bits(p, 32, 4), 32868u);
}

TEST_F(CarPathTest, MatrixAnglesRoundTripAndClampPitch)
{
    // Angle 2 stays inside -pi/2 to pi/2, where the angles can be recovered from the matrix
    // uniquely. No packing is involved, hence the tight 1e-5 tolerance.
    CarPathSample s = {10, 20, 30, 0, {0.7f, -0.3f, 0.4f}, 0};
    QKMatrix m;
    CarPathSampleToMatrix(&s, &m);
    float a[3];
    CarPathMatrixToAngles(&m, a);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(a[i], s.angle[i], 1e-5f);
    EXPECT_EQ(m.m[3][0], 10.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
    m.m[0][2] = -1.0000001f;  // -m02 just above 1
    // Angle 2 comes from the arc sine of -m02. Rounding can push that entry just past 1, where an
    // arc sine gives NaN, so it has to be held to -1..1 first.
    CarPathMatrixToAngles(&m, a);
    EXPECT_EQ(a[2], kPi * 0.5f);
    m.m[0][2] = 1.5f;
    CarPathMatrixToAngles(&m, a);
    EXPECT_EQ(a[2], -kPi * 0.5f);
}

TEST_F(CarPathTest, RawAndPackedSamplesPlayAlike)
{
    // One car, two ticks, raw: position and a quaternion for heading 0.6.
    std::vector<uint8_t> raw;
    Block r;
    QKVector up = {0, 0, 1, 0};
    QKQuaternion q;
    QKQuaternionFromAxisAngle(&up, &q, 0.6f);
    // A raw sample is eight words, 32 bytes: position, the extra word, then a quaternion where the
    // packed form has three angles.
    for (int k = 0; k < 2; k++) {
        r.F32(1000.0f + 100.0f * k);
        r.F32(-2000.0f);
        r.F32(50.0f);
        r.U32(0x1234u + k);
        r.F32(q.x);
        r.F32(q.y);
        r.F32(q.z);
        r.F32(q.w);
    }
    // Header word 2 is the number of cars less one, so 0 means one car and the 64 bytes are two
    // ticks.
    Block block = MakeBlock(0, 0, {}, r.bytes, 0);
    ASSERT_EQ(CarPathStart(block.bytes.data(), uint32_t(block.bytes.size())), 1);
    EXPECT_EQ(gCarPathCount, 2u);
    CarPathSample rawFirst;
    ASSERT_EQ(CarPathNextSample(&rawFirst), 1);

    // The same sample written packed plays the same.
    CarPathSample direct;
    // What is read back from a raw block has been through the packed form already. Its values sit
    // on packing steps, so packing them again must give the same codes, and the comparison below
    // can be bitwise.
    CarPathGetSample(0, &direct);
    std::vector<uint8_t> packed = Packed({direct, direct});
    Block pb = MakeBlock(1, 0, {}, packed, 0);
    ASSERT_EQ(CarPathStart(pb.bytes.data(), uint32_t(pb.bytes.size())), 1);
    CarPathSample packedFirst;
    ASSERT_EQ(CarPathNextSample(&packedFirst), 1);
    EXPECT_EQ(std::memcmp(&rawFirst, &packedFirst, sizeof(CarPathSample)), 0);
    EXPECT_NEAR(rawFirst.x, 1000.0f, 19.0f);
    EXPECT_NEAR(rawFirst.y, -2000.0f, 10.0f);
    EXPECT_EQ(rawFirst.word, 0x1234u);
}

TEST_F(CarPathTest, SizeZeroEndsAtOnceAndFormatThreeReadsAsFour)
{
    // No samples is a valid block: the start succeeds, and the first request for a sample reports
    // the end and raises the flag.
    Block empty = MakeBlock(1, 0, {}, {}, 0);
    ASSERT_EQ(CarPathStart(empty.bytes.data(), uint32_t(empty.bytes.size())), 1);
    EXPECT_EQ(gCarPathCount, 0u);
    CarPathSample s;
    EXPECT_EQ(CarPathNextSample(&s), 0);
    EXPECT_NE(gSequenceFlags & 0x4, 0u);

    // Format 3 states its extra data 4 bytes short: 176 stated, 180 there.
    std::vector<uint8_t> extra(180, 0);
    // The first word of the extra data is the car count here, and it wins over header word 2,
    // which is 0 in this block.
    extra[0] = 2;  // two path cars
    for (int i = 0; i < 176; i++) extra[4 + i] = uint8_t(i);
    CarPathSample a = {100, 0, 0, 0, {0, 0, 0}, 0}, b = {200, 0, 0, 0, {0, 0, 0}, 0};
    // Taking the stated 176 at its word would start the samples 4 bytes early. The x of sample 1
    // checked below comes out as 200 only if the size was corrected to 180.
    Block f3 = MakeBlock(3, 0, extra, Packed({a, b}), 176);
    ASSERT_EQ(CarPathStart(f3.bytes.data(), uint32_t(f3.bytes.size())), 1);
    EXPECT_EQ(gCarPathFormat, 4u);
    EXPECT_EQ(gCarPathHeader[CARPATH_HEADER_EXTRA_SIZE], 180u);
    EXPECT_EQ(gCarPathHeader[CARPATH_HEADER_PLAYER_TEAM], 4u);  // 3 + 1 below format 6
    EXPECT_EQ(CarPathCarCount(), 2u);
    CarPathGetSample(1, &s);
    EXPECT_NEAR(s.x, 200.0f, 19.0f);
}

// Each block breaks one size or count rule. The start must return 0 and leave no samples to play.
TEST_F(CarPathTest, DamagedBlocksAreRefused)
{
    CarPathSample s = {0, 0, 0, 0, {0, 0, 0}, 0};
    std::vector<uint8_t> two = Packed({s, s});
    struct Case {
        const char *name;
        Block block;
    } cases[] = {
        {"format 8", MakeBlock(8, 0, {}, two, 0)},
        {"extra past the block", MakeBlock(1, 0, std::vector<uint8_t>(10), two, 500)},
        {"samples past the block", [&] {
             Block b = MakeBlock(1, 0, {}, two, 0);
             // The header still states 32 bytes of samples, but only 31 are there.
             b.bytes.resize(b.bytes.size() - 1);
             return b;
         }()},
        {"format 2 without its set-up", MakeBlock(2, 0, std::vector<uint8_t>(100), two, 100)},
        {"format 5 short of its states", MakeBlock(5, 0, std::vector<uint8_t>(200, 1), two, 200)},
        {"format 7 short of its pit plan", MakeBlock(7, 0, std::vector<uint8_t>(230, 1), two, 230)},
        {"no cars", MakeBlock(4, 0, std::vector<uint8_t>(180, 0), two, 180)},
        {"41 cars", MakeBlock(1, 40, {}, two, 0)},
        {"header only", [] {
             Block b;
             // Four bytes, less than the eight header words, so even the header cannot be read
             // whole.
             b.U32(0);
             return b;
         }()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CarPathStart(c.block.bytes.data(), uint32_t(c.block.bytes.size())), 0) << c.name;
        EXPECT_EQ(gCarPathCount, 0u) << c.name;
    }
    // Counterparts that must be accepted, so that the refusals above are not just a check that is
    // too strict: 248 bytes of extra data for format 7, and word 2 = 39, which is 40 cars and the
    // most allowed.
    std::vector<uint8_t> seven(248, 0);
    seven[0] = 1;
    Block ok = MakeBlock(7, 0, seven, two, 248);
    EXPECT_EQ(CarPathStart(ok.bytes.data(), uint32_t(ok.bytes.size())), 1);
    Block forty = MakeBlock(1, 39, {}, two, 0);
    EXPECT_EQ(CarPathStart(forty.bytes.data(), uint32_t(forty.bytes.size())), 1);
}

TEST_F(CarPathTest, PlayPlacesEachCarTwoTicksBackWithItsVelocity)
{
    // Two cars (header word 2 = 1), interleaved: tick 0 then tick 1.
    CarPathSample a0 = {1000, 0, 0, 0, {0, 0, 0}, 0}, b0 = {5000, 0, 0, 0, {0, 0, 0}, 0};
    CarPathSample a1 = {1100, 0, 0, 0, {0, 0, 0}, 0}, b1 = {5000, 0, 300, 0, {0, 0, 0}, 0};
    Block block = MakeBlock(1, 1, {}, Packed({a0, b0, a1, b1}), 0);
    ASSERT_EQ(CarPathStart(block.bytes.data(), uint32_t(block.bytes.size())), 1);
    ShellStubClearLog();
    CarPathPlay();
    const std::vector<std::string> &log = ShellStubLog();
    ASSERT_EQ(log.size(), 2u);
    // Positions go through 19-unit packing: read back what was stored.
    CarPathSample s0, s2;
    // With two cars interleaved, the next tick of car 0 is sample 2, not sample 1.
    CarPathGetSample(0, &s0);
    CarPathGetSample(2, &s2);
    float vx = s2.x - s0.x;
    const QKVector &placed = GameControlSlotCar(0)->body->current->position;
    // Velocity is the change in position over one tick. Car 0 moves about 100 along x, so it is
    // placed near 1000 - 2 * 100 = 800.
    EXPECT_FLOAT_EQ(placed.x, s0.x - 2 * vx);
    EXPECT_FLOAT_EQ(placed.y, s0.y);
    EXPECT_FLOAT_EQ(placed.z, s0.z);
    EXPECT_EQ(log[0], "CarClearRestCounter 0");
    EXPECT_FLOAT_EQ(GameControlSlotCar(0)->body->velocity.x, vx);
    EXPECT_FLOAT_EQ(GameControlSlotCar(0)->body->velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(GameControlSlotCar(0)->body->velocity.z, 0.0f);
    // Car 1 moves along z only. Its x and y pack to the same codes in both ticks, so those
    // differences are zero.
    EXPECT_FLOAT_EQ(GameControlSlotCar(1)->body->velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(GameControlSlotCar(1)->body->velocity.y, 0.0f);

    // A path of one tick gives its car velocity 0 and no read past the end.
    Block one = MakeBlock(1, 0, {}, Packed({a0}), 0);
    ASSERT_EQ(CarPathStart(one.bytes.data(), uint32_t(one.bytes.size())), 1);
    ShellStubClearLog();
    CarPathPlay();
    // One entry, for the block's single car; slot 1 is left alone.
    ASSERT_EQ(ShellStubLog().size(), 1u);
    const QKVector &still = GameControlSlotCar(0)->body->velocity;
    EXPECT_EQ(still.x, 0.0f);
    EXPECT_EQ(still.y, 0.0f);
    EXPECT_EQ(still.z, 0.0f);
}

TEST_F(CarPathTest, FormatTwoAppliesTheSetUpToThePlayersCar)
{
    Block setup;
    // 44 floats fill the 176 bytes of a format 2 set-up. Multiples of 1/64 are exact in a float,
    // so the values can be compared for equality.
    for (int i = 0; i < 44; i++) setup.F32(float(i) / 64.0f);
    CarPathSample a = {0, 0, 0, 0, {0, 0, 0}, 0};
    Block block = MakeBlock(2, 0, setup.bytes, Packed({a}), 176);
    ASSERT_EQ(CarPathStart(block.bytes.data(), uint32_t(block.bytes.size())), 1);
    static CarDataRecord noData{};
    CarRecord *player = GameControlSlotCar(0);
    player->carData = &noData;
    // Cleared first, so the values found afterwards can only have come from the block.
    player->setup = {};
    CarPathPlay();
    player->carData = nullptr;
    for (int i : {0, 17, 43}) EXPECT_EQ(player->setup.v[i], float(i) / 64.0f) << i;
    // The car must run on its own copy of the set-up, not on a pointer into the block.
    EXPECT_EQ(player->activeSetup, &player->setup);
}

TEST_F(CarPathTest, TheBuilderMakesABlockThatStartsAgain)
{
    CarPathSample a = {10, 20, 30, 5, {0.1f, 0.2f, 0.3f}, 0};
    std::vector<uint8_t> samples = Packed({a, a, a});
    // The sample size in word 0 is left at 0. The start still finds three samples, so the builder
    // fills it in from the size it is given.
    uint32_t header[CARPATH_HEADER_WORDS] = {0, 2, 0, 9, 0, 0, 0, 1};
    QKMemoryHandle h = CarPathBuildBlock(header, nullptr, 0, samples.data(), uint32_t(samples.size()));
    const uint8_t *p = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
    ASSERT_EQ(CarPathStart(p, QKMemoryGetSize(h)), 1);
    EXPECT_EQ(gCarPathCount, 3u);
    EXPECT_EQ(gCarPathHeader[CARPATH_HEADER_SESSION], 9u);
    QKMemoryFree(h);
}

}  // namespace

namespace {

// The writer's blocks, read by the player: the demo laps and raw samples.
class CarPathWriterTest : public CarPathTest {};

TEST_F(CarPathWriterTest, TheDemoBlockReadsBackOnTheOval)
{
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Misc/TexasLaps.cpb", std::ios::binary);
    ASSERT_TRUE(in.good());
    // The parentheses round the first iterator matter: without them this line would declare a
    // function instead of a vector.
    std::vector<uint8_t> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(CarPathStart(block.data(), uint32_t(block.size())), 1);
    EXPECT_EQ(CarPathCarCount(), 2u);
    std::vector<CarPathWriterSample> written = CarPathDemoSamples();
    ASSERT_EQ(gCarPathCount, written.size());
    // Samples of the two cars alternate, so even numbers check one car and odd ones the other,
    // from the first sample to the last.
    for (uint32_t n : {0u, 1u, 501u, 1200u, uint32_t(written.size() - 1)}) {
        CarPathSample s;
        CarPathGetSample(n, &s);
        // About half a packing step, 19.07 for x and z and 10 for y, which is the most that
        // rounding can lose.
        EXPECT_NEAR(s.x, written[n].x, 10.0) << n;
        EXPECT_NEAR(s.y, written[n].y, 5.0) << n;
        EXPECT_NEAR(s.z, written[n].z, 10.0) << n;
        // The sample's forward row points where the oval runs.
        QKMatrix m;
        CarPathSampleToMatrix(&s, &m);
        // Row 2 is the forward axis. The tolerance allows for the rounding of the packed angles,
        // whose coarsest step is about 0.0008 rad.
        for (int c = 0; c < 3; c++) EXPECT_NEAR(m.m[2][c], written[n].rows[2][c], 2e-3) << n;
    }
    // Both cars sit on the oval's surface at their lanes.
    const DemoOval &oval = DemoOvalGet();
    DemoOvalVec p = DemoOval::At(oval.Sample(0.0), -0.3, 0.0);
    CarPathSample first;
    CarPathGetSample(0, &first);
    EXPECT_NEAR(first.x, p.x, 10.0);
    EXPECT_NEAR(first.z, p.z, 10.0);
}

TEST_F(CarPathWriterTest, RawSamplesFromTheWriterPlayLikeTheirPackedForm)
{
    std::vector<CarPathWriterSample> samples = CarPathDemoSamples();
    samples.resize(400);
    CarPathWriterHeader header = {0, 1, 0, 0, 0};
    std::vector<uint8_t> raw = CarPathWriteBlock(0, header, {}, 0, samples);
    std::vector<uint8_t> packed = CarPathWriteBlock(1, header, {}, 0, samples);
    std::vector<CarPathSample> fromRaw, fromPacked;
    CarPathSample s;
    ASSERT_EQ(CarPathStart(raw.data(), uint32_t(raw.size())), 1);
    while (CarPathNextSample(&s)) fromRaw.push_back(s);
    ASSERT_EQ(CarPathStart(packed.data(), uint32_t(packed.size())), 1);
    while (CarPathNextSample(&s)) fromPacked.push_back(s);
    ASSERT_EQ(fromRaw.size(), 400u);
    ASSERT_EQ(fromPacked.size(), 400u);
    // Counts samples that differ in any bit. The limits below allow one step per field, and fewer
    // than 40 of the 400 samples may differ at all, so a constant offset of one step would still
    // fail.
    int differing = 0;
    for (size_t i = 0; i < 400; i++) {
        // Both went through the same packing; only a field that lands on a
        // rounding boundary may differ, by one step.
        EXPECT_NEAR(fromRaw[i].x, fromPacked[i].x, 19.1f) << i;
        EXPECT_NEAR(fromRaw[i].y, fromPacked[i].y, 10.1f) << i;
        EXPECT_NEAR(fromRaw[i].z, fromPacked[i].z, 19.1f) << i;
        // Just over the coarsest angle step, 2 pi / 8191 or about 0.00077.
        for (int a = 0; a < 3; a++) EXPECT_NEAR(fromRaw[i].angle[a], fromPacked[i].angle[a], 0.0008f) << i;
        differing += std::memcmp(&fromRaw[i], &fromPacked[i], sizeof(CarPathSample)) != 0;
    }
    EXPECT_LT(differing, 40);
}

}  // namespace
