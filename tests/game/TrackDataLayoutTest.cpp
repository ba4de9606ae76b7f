// The demo oval's track data file as the build writes it, read back byte by
// byte against the section layouts: header and table, then each section's
// counts, offsets and records at the offsets its format fixes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads little-endian values at a byte offset, building them from single bytes, so neither the
// alignment of the offset nor the byte order of the machine matters. The readers share one bounds
// check, which throws instead of reading outside the vector.
class Bytes {
public:
    explicit Bytes(std::vector<uint8_t> b) : mB(std::move(b)) {}
    size_t Size() const { return mB.size(); }
    uint32_t U32(size_t at) const
    {
        Need(at, 4);
        // Each byte is widened before its shift; left as an int, a top byte of 0x80 or more would
        // be shifted into the sign bit. The bytes 2c 01 00 00 give 300.
        return uint32_t(mB[at]) | uint32_t(mB[at + 1]) << 8 | uint32_t(mB[at + 2]) << 16 | uint32_t(mB[at + 3]) << 24;
    }
    int32_t I32(size_t at) const { return int32_t(U32(at)); }
    uint16_t U16(size_t at) const
    {
        Need(at, 2);
        return uint16_t(mB[at] | mB[at + 1] << 8);
    }
    // The same 16 bits taken as signed: ff ff reads as -1, the number the pace car's grid spots
    // carry.
    int16_t I16(size_t at) const { return int16_t(U16(at)); }
    uint8_t U8(size_t at) const
    {
        Need(at, 1);
        return mB[at];
    }
    float F32(size_t at) const
    {
        uint32_t u = U32(at);
        float f;
        // Copies the bit pattern; a cast from u would convert the number, turning 0x3f800000 into
        // about 1.07e9 instead of 1.0.
        std::memcpy(&f, &u, 4);
        return f;
    }
    // Reads a text field of fixed width. The whole field must lie inside the file even when the
    // text is shorter. Text that fills the field without a terminator fails the test but is still
    // returned, cut at the field's width.
    std::string Text(size_t at, size_t field) const
    {
        Need(at, field);
        const char *p = reinterpret_cast<const char *>(&mB[at]);
        size_t n = strnlen(p, field);
        EXPECT_LT(n, field) << "no terminator in the text at " << at;
        return std::string(p, n);
    }

private:
    void Need(size_t at, size_t n) const
    {
        // A read that ends exactly at the file's end passes: 4 bytes at 136 fit in 140. GoogleTest
        // by default turns the exception into a failure of the running test.
        if (at + n > mB.size()) throw std::out_of_range("read past the file at " + std::to_string(at));
    }
    std::vector<uint8_t> mB;
};

// A file that can't be opened yields an empty vector, because the stream iterator is at its end
// from the start; the size check in SetUp is what reports it.
Bytes ReadDemo()
{
    std::ifstream f(std::string(QK_TEST_DATA_DIR) + "/Tracks/Texas/Texas0.btd", std::ios::binary);
    return Bytes(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
}

double Len3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// GoogleTest builds a new fixture for each test, so the file is read afresh and mOffset is filled
// before the test body runs.
class TrackDataLayout : public testing::Test {
protected:
    void SetUp() override
    {
        // 140 is the 8-byte header plus 11 table entries of 12 bytes. A fatal failure here keeps
        // the test body from running on offsets that were not read.
        ASSERT_GE(mB.Size(), 140u) << "Tracks/Texas/Texas0.btd missing from the demo data";
        // The first word of an entry is the section's offset from the start of the file; the
        // version follows it at + 4.
        for (uint32_t i = 0; i < 11; i++) mOffset[i] = mB.U32(8 + 12 * i);
    }
    Bytes mB = ReadDemo();
    uint32_t mOffset[11] = {};
};

TEST_F(TrackDataLayout, HeaderTableHoldsElevenAlignedSectionsAtTheirVersions)
{
    // One bit for each of the 11 sections: (1 << 11) - 1.
    EXPECT_EQ(mB.U32(4), 0x7ffu);
    const int32_t versions[11] = {2, 1, 7, 18, 1, 5, 1, 6, 0, 1, 0};
    for (uint32_t i = 0; i < 11; i++) {
        SCOPED_TRACE(i);
        EXPECT_GE(mOffset[i], 140u);
        EXPECT_LT(mOffset[i], mB.Size());
        EXPECT_EQ(mOffset[i] % 4, 0u);
        EXPECT_EQ(mB.I32(8 + 12 * i + 4), versions[i]);
        // Strictly rising offsets let the later tests take the next section's start as the end of
        // the current one.
        if (i) {
            EXPECT_GT(mOffset[i], mOffset[i - 1]);
        }
    }
}

TEST_F(TrackDataLayout, MatterMapsSurfaceIdsAndListsBothAnimationKinds)
{
    // Offsets stored inside a section count from the section's own start, so m is added to each
    // before it is used as a file position.
    const uint32_t m = mOffset[0];
    EXPECT_EQ(mB.U32(m + 0), 10u);
    const uint32_t ids = mB.U32(m + 4), entries = m + mB.U32(m + 8), map = m + mB.U32(m + 12);
    EXPECT_GE(ids, 10u);
    // Entries in the built-in order: 3 "Gravel", 5 "Concrete", 7 "Wire Fence".
    EXPECT_FLOAT_EQ(mB.F32(entries + 16 * 3 + 8), 0.8f);
    EXPECT_FLOAT_EQ(mB.F32(entries + 16 * 5 + 0), 1.1f);
    EXPECT_FLOAT_EQ(mB.F32(entries + 16 * 5 + 4), 0.1f);
    EXPECT_FLOAT_EQ(mB.F32(entries + 16 * 7 + 4), 0.3f);
    // The map holds one byte for each surface id, and that byte is an index into the 10 entries.
    for (uint32_t id = 0; id < ids; id++) EXPECT_LT(mB.U8(map + id), 10u) << id;
    ASSERT_GE(mB.U32(m + 16), 1u);
    for (uint32_t k = 0; k < mB.U32(m + 16); k++) EXPECT_LT(mB.U32(m + mB.U32(m + 20) + 4 * k), 256u);
    ASSERT_GE(mB.U32(m + 24), 1u);
    // The timed animations are 8-byte records with a signed 16-bit period at + 2, which must be
    // above 0.
    for (uint32_t k = 0; k < mB.U32(m + 24); k++) EXPECT_GT(mB.I16(m + mB.U32(m + 28) + 8 * k + 2), 0) << k;
}

TEST_F(TrackDataLayout, FiveGatesWithTheStartGateAcrossTheStartLine)
{
    const uint32_t t = mOffset[1];
    ASSERT_EQ(mB.I32(t), 5);
    const uint32_t g = t + mB.U32(t + 4);
    for (uint32_t i = 0; i < 5; i++) {
        // A gate record holds two end points as integers, x y z at + 0 and at + 12. The heights
        // are left out, so the length is measured on the ground plane.
        double dx = mB.I32(g + 32 * i + 12) - mB.I32(g + 32 * i + 0);
        double dz = mB.I32(g + 32 * i + 20) - mB.I32(g + 32 * i + 8);
        EXPECT_GT(Len3(dx, 0, dz) * mB.F32(g + 32 * i + 28) * 0.5, 200000.0) << i;
    }
    // The Start gate's centre lies on the front straight half a node past
    // node 0 (the straight runs along +z through the origin).
    const int32_t cx = (mB.I32(g + 0) + mB.I32(g + 12)) >> 1, cz = (mB.I32(g + 8) + mB.I32(g + 20)) >> 1;
    EXPECT_EQ(cx, 0);
    // Half of the 94297.5 node spacing is 47148.75; the tolerance of 1 takes up the rounding of
    // the ends to whole units.
    EXPECT_NEAR(cz, 47149, 1);
}

TEST_F(TrackDataLayout, TVCamerasAndZonesPointAtEachOther)
{
    const uint32_t t = mOffset[2];
    const int32_t cameras = mB.I32(t + 4), zones = mB.I32(t + 8);
    ASSERT_GT(cameras, 0);
    ASSERT_GT(zones, 0);
    const uint32_t c = t + mB.U32(t + 16), z = t + mB.U32(t + 20);
    // The camera records, 64 bytes each, must end before the zones begin.
    EXPECT_GE(z, c + 64 * uint32_t(cameras));
    uint32_t groups = 0;
    for (int32_t i = 0; i < cameras; i++) {
        EXPECT_FLOAT_EQ(mB.F32(c + 64 * i + 12), 1.0f);  // position w
        // 0 and 1 match the two paths that the camera path test expects in its section.
        int32_t path = mB.I32(c + 64 * i + 56);
        EXPECT_TRUE(path == -1 || path == 0 || path == 1) << path;
        EXPECT_GT(mB.F32(c + 64 * i + 48), 0.0f);        // zoom
        groups |= mB.U16(c + 64 * i + 62);
    }
    // The mask drops bit 0, so at least one camera must carry a bit from 1 to 7.
    EXPECT_NE(groups & 0xfe, 0u) << "cameras in more than one group";
    for (int32_t i = 0; i < zones; i++) {
        EXPECT_GT(mB.F32(z + 32 * i + 16), 0.0f);
        // A zone names its camera by index, so the index must stay below the camera count.
        EXPECT_LT(mB.U32(z + 32 * i + 20), uint32_t(cameras));
    }
}

TEST_F(TrackDataLayout, TrackAINodeSetsLinesAndMarkers)
{
    const uint32_t a = mOffset[3];
    EXPECT_NE(mB.U32(a + 12), 0u);  // the AI drives
    const uint16_t markers[20] = {238, 18, 240, 14, 206, 24, 242, 18, 250, 6,
                                  236, 239, 220, 229, 232, 202, 234, 230, 29, 33};
    // Twenty 16-bit node numbers fill the bytes from + 16 up to + 56, where the next word is
    // checked.
    for (int k = 0; k < 20; k++) EXPECT_EQ(mB.U16(a + 16 + 2 * k), markers[k]) << k;
    EXPECT_EQ(mB.U32(a + 56), 0x00aa00ffu);

    // The lap: 256 nodes 94297.5 apart make 1.5 miles (24140160 units).
    EXPECT_EQ(mB.I16(a + 62), 256);
    EXPECT_EQ(mB.I16(a + 64), 0);
    EXPECT_EQ(mB.I16(a + 66), 255);
    EXPECT_FLOAT_EQ(mB.F32(a + 68), 94297.5f);
    // The pit lane wraps through node 0: 228 .. 255, 0 .. 28.
    EXPECT_EQ(mB.I16(a + 80), 228);
    // First above last means the range wraps: 28 nodes up to 255 and 29 from 0 on, so the set has
    // 57 records and record k stands for node (228 + k) % 256.
    EXPECT_EQ(mB.I16(a + 82), 28);
    const uint32_t lap = a + mB.U32(a + 72), pit = a + mB.U32(a + 88);
    EXPECT_GE(pit, lap + 96 * 256);

    double prev[3] = {0, 0, 0};
    // The extra step at 256 comes back to node 0, so the gap from node 255 to node 0 is measured
    // like the others.
    for (uint32_t n = 0; n <= 256; n++) {
        SCOPED_TRACE(n);
        const uint32_t node = lap + 96 * (n % 256);
        const float w = mB.F32(node + 28);
        EXPECT_FLOAT_EQ(w, 150000.0f);
        EXPECT_NEAR(Len3(mB.F32(node + 16), mB.F32(node + 20), mB.F32(node + 24)), 1.0, 1e-5);
        EXPECT_NEAR(Len3(mB.F32(node + 32), mB.F32(node + 36), mB.F32(node + 40)), 1.0, 1e-5);
        EXPECT_FLOAT_EQ(mB.F32(node + 32 + 4), 0.0f);  // forward is level
        // A node stores one edge of the road, the unit vector across it at + 16 and the width at +
        // 28. Half the width along that vector gives the centre.
        const double c[3] = {mB.F32(node + 0) + mB.F32(node + 16) * w * 0.5, mB.F32(node + 4) + mB.F32(node + 20) * w * 0.5,
                             mB.F32(node + 8) + mB.F32(node + 24) * w * 0.5};
        // Both edges of the banking stay inside the search's window around
        // the centre: 50000 above, 80000 below.
        const double outer = mB.F32(node + 4) - c[1], inner = mB.F32(node + 4) + mB.F32(node + 20) * w - c[1];
        // At 24 degrees an edge of a 150000 wide road lies 75000 * sin 24, about 30500, above or
        // below the centre, inside both limits.
        EXPECT_LT(outer, 50000.0);
        EXPECT_GT(inner, -80000.0);
        if (n) {
            // The centres should lie about one spacing of 94297.5 apart. Node 0 has no predecessor
            // on the first pass and is skipped.
            EXPECT_LT(Len3(c[0] - prev[0], c[1] - prev[1], c[2] - prev[2]), 100000.0);
        }
        std::memcpy(prev, c, sizeof prev);
        EXPECT_EQ(mB.U8(node + 88), 255);
    }
    // Node values: the banking in units of pi, 5 degrees on the straights
    // and 24 in the turns.
    EXPECT_NEAR(mB.F32(lap + 96 * 0 + 12), 5.0f / 180.0f, 1e-6f);
    // Node 64 is a quarter of the way round and lies in a turn: 24 / 180 is about 0.1333, against
    // 0.0278 on the straight.
    EXPECT_NEAR(mB.F32(lap + 96 * 64 + 12), 24.0f / 180.0f, 1e-6f);
    // 37 pit nodes, beside the lap nodes of the same index.
    for (uint32_t k = 0; k < 37; k++) EXPECT_FLOAT_EQ(mB.F32(pit + 96 * k + 28), 120000.0f) << k;

    for (uint32_t l = 0; l < 11; l++) {
        SCOPED_TRACE(l);
        // The table at + 92 holds two offsets for each line: points of 32 bytes and laterals of 12
        // bytes, one of each for every lap node.
        const uint32_t points = a + mB.U32(a + 92 + 8 * l), laterals = a + mB.U32(a + 96 + 8 * l);
        EXPECT_GE(laterals, points + 32 * 256);
        EXPECT_LE(laterals + 12 * 256, mOffset[4]);
        for (uint32_t n = 0; n < 256; n++) {
            uint16_t speed = mB.U16(laterals + 12 * n + 8);
            // 0 and 250 to 254 are rejected; 255 is the one value allowed above 249.
            EXPECT_TRUE(speed == 255 || (speed > 0 && speed < 250)) << speed;
        }
    }
    // Centre Line (6) at lateral 0 on every lap node, Low Line (5) at 0.6.
    EXPECT_NEAR(mB.F32(a + mB.U32(a + 96 + 8 * 6) + 12 * 40), 0.0f, 1e-4);
    EXPECT_NEAR(mB.F32(a + mB.U32(a + 96 + 8 * 5) + 12 * 100), 0.6f, 1e-4);
    // The eleven line entries end at 92 + 8 * 11 = 180, where the offset of the node-light array
    // stands.
    EXPECT_EQ(mB.U32(a + 180), 0u);
}

TEST_F(TrackDataLayout, CameraPathsHoldABezierSetAfterTheirHeader)
{
    // The set begins after a 60-byte header, and the offsets in it count from the set, not from
    // the section.
    const uint32_t set = mOffset[4] + 60;
    ASSERT_EQ(mB.U32(set), 2u);
    const uint16_t closed[2] = {0, 1};
    for (uint32_t p = 0; p < 2; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(mB.U32(set + 4 + 8 * p + 4), 0xffffffffu);
        const uint32_t s = set + mB.U32(set + 4 + 8 * p);
        const int32_t keys = mB.I32(s);
        EXPECT_EQ(mB.I16(s + 4), 8);
        EXPECT_EQ(mB.U16(s + 6), closed[p]);
        uint32_t total = 0;
        // A key takes 72 bytes and starts with the length of the segment after it. The last key of
        // an open path has no such segment, so with 3 keys only the first two are added; a closed
        // path adds the third as well.
        for (int32_t k = 0; k < keys; k++)
            if (closed[p] || k < keys - 1) total += mB.U32(s + 12 + k * (8 + 64));
        EXPECT_EQ(mB.U32(s + 8), total);
        EXPECT_GT(total, 0u);
        EXPECT_FLOAT_EQ(mB.F32(s + 12 + 4), 0.333f);
        EXPECT_LE(s + 12 + keys * 72, mOffset[5]);
    }
}

TEST_F(TrackDataLayout, GridPositionsHoldEveryKindsNumbersOnce)
{
    const uint32_t g = mOffset[5];
    ASSERT_EQ(mB.I32(g), 114);
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < 114; i++) {
        // The kind table follows room for 114 matrices: 16 + 64 * 114 = 7312. Its entries are a
        // 16-bit kind and a 16-bit number.
        const int kind = mB.I16(g + 7312 + 4 * i), number = mB.I16(g + 7312 + 4 * i + 2);
        EXPECT_TRUE(seen.insert({kind, number}).second) << kind << " " << number;
        const int highest = (kind == 2) ? 7 : (kind == 3) ? 3 : (kind == 4) ? 30 : 33;
        // The pace car's spots of kinds 0, 1 and 3 are numbered -1.
        const int lowest = (kind == 0 || kind == 1 || kind == 3) ? -1 : 0;
        EXPECT_TRUE(kind >= 0 && kind <= 4 && number >= lowest && number <= highest) << kind << " " << number;
        const uint32_t m = g + 16 + 64 * i;
        EXPECT_FLOAT_EQ(mB.F32(m + 60), 1.0f);                      // position w
        // The cosine of 24 degrees is about 0.914, so a spot on the steepest banking would still
        // pass.
        EXPECT_GT(mB.F32(m + 16 + 4), 0.9f) << "up row points up";   // up.y
    }
    // The allowed ranges hold 35 + 35 + 8 + 5 + 31 = 114 pairs for kinds 0 to 4. As many distinct
    // pairs within them leave no number out.
    EXPECT_EQ(seen.size(), 114u);
}

TEST_F(TrackDataLayout, InstanceRecordsNameTheirObjects)
{
    const uint32_t s = mOffset[6];
    const int32_t objects = mB.I32(s), placements = mB.I32(s + 4);
    ASSERT_GT(objects, 0);
    ASSERT_GT(placements, 0);
    const uint32_t o = s + mB.U32(s + 8), p = s + mB.U32(s + 12);
    std::set<std::string> names;
    for (int32_t i = 0; i < objects; i++) {
        std::string name = mB.Text(o + 60 * i, 32);
        // Placements are looked up by the name without the suffix, so "Treeoutside" is kept as
        // "Tree". A name that is nothing but the suffix stays whole.
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "outside") == 0) name.resize(name.size() - 7);
        names.insert(name);
        EXPECT_GT(mB.F32(o + 60 * i + 56), mB.F32(o + 60 * i + 52));  // far beyond near
    }
    EXPECT_TRUE(names.count("Tree")) << "the record with the \"outside\" suffix";
    for (int32_t i = 0; i < placements; i++) {
        EXPECT_TRUE(names.count(mB.Text(p + 44 * i, 32))) << i;
        EXPECT_GE(mB.I32(p + 44 * i + 32), 0);
    }
}

TEST_F(TrackDataLayout, InfoHoldsOrderedLimitsAndTheAIValues)
{
    const uint32_t i = mOffset[7];
    // 76 bytes are 19 words of 4; the last one read here is at + 72.
    ASSERT_GE(mOffset[8] - i, 76u);
    EXPECT_LT(mB.F32(i + 4), mB.F32(i + 8));    // I1 < I2
    EXPECT_LT(mB.F32(i + 12), mB.F32(i + 16));  // I3 < I4
    EXPECT_FLOAT_EQ(mB.F32(i + 32), 1000.0f);   // look-ahead
    EXPECT_FLOAT_EQ(mB.F32(i + 72), 1.0f);      // computer cars' grip
}

TEST_F(TrackDataLayout, RoadMapIsOneRoadOfTwoLanesBetweenTwoJunctions)
{
    const uint32_t r = mOffset[8];
    ASSERT_EQ(mB.I32(r), 1);
    ASSERT_EQ(mB.I32(r + 4), 2);
    // Two steps lead to the road: the word at + 44 locates a table of road offsets, and its first
    // entry locates the road. Both count from the section's start.
    const uint32_t road = r + mB.U32(r + mB.U32(r + 44));
    ASSERT_EQ(mB.U16(road + 2), 2);
    const uint32_t lanes = r + mB.U32(road + 4);
    EXPECT_EQ(mB.U32(road + 8), mB.U32(r + mB.U32(r + 48)));      // starts at junction 0
    EXPECT_EQ(mB.U32(road + 12), mB.U32(r + mB.U32(r + 48) + 4)); // ends at junction 1
    // Bit 1 of this byte tells the two lanes apart: clear in lane 0, set in lane 1.
    EXPECT_EQ(mB.U8(lanes + 4) & 2, 0);
    EXPECT_EQ(mB.U8(lanes + 20 + 4) & 2, 2);
    for (uint32_t l = 0; l < 2; l++) {
        const uint32_t lane = lanes + 20 * l, points = r + mB.U32(lane + 16);
        const uint16_t count = mB.U16(lane + 6);
        ASSERT_GE(count, 2);
        EXPECT_FLOAT_EQ(mB.F32(points + 24 * (count - 1) + 20), mB.F32(lane + 8));  // last point at the length
        // Distances must rise strictly; two neighbouring points at the same distance fail.
        for (uint16_t k = 1; k < count; k++)
            EXPECT_GT(mB.F32(points + 24 * k + 20), mB.F32(points + 24 * (k - 1) + 20));
    }
    const uint32_t j = r + mB.U32(r + mB.U32(r + 48));
    EXPECT_EQ(mB.U8(j + 6), 1);
    // The road names its junctions by offset and junction 0 names the road back, so the links must
    // agree in both directions.
    EXPECT_EQ(r + mB.U32(j + 32), road);
}

TEST_F(TrackDataLayout, PathObjectsAndSoundsUseTheirTables)
{
    const uint32_t p = mOffset[9];
    ASSERT_EQ(mB.U32(p), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t r = p + 4 + 32 * i;
        EXPECT_EQ(mB.U32(r), 0u);           // the blimp, the model's first node
        // These values match the closed flags 0 and 1 of the camera path test: path 1 is the
        // closed one and path 0 the open one.
        EXPECT_EQ(mB.U32(r + 4), 1u - i);    // the closed loop, then the open fly-by
        EXPECT_EQ(mB.U8(r + 16) & 0x08, 0x08);
    }
    EXPECT_EQ(mB.F32(p + 4 + 32 + 8), 2000.0f);
    EXPECT_EQ(mB.F32(p + 4 + 32 + 12), 3000.0f);

    const uint32_t s = mOffset[10];
    const int32_t count = mB.I32(s);
    ASSERT_GT(count, 0);
    const uint32_t rec = s + mB.U32(s + 4);
    bool someNotStarted = false;
    for (int32_t i = 0; i < count; i++) {
        EXPECT_LT(mB.U16(rec + 48 * i + 2), 20) << "an entry of Sound\\GlobSnd";
        EXPECT_EQ(mB.U32(rec + 48 * i + 4), 0u);
        EXPECT_GT(mB.F32(rec + 48 * i + 44), mB.F32(rec + 48 * i + 28));
        someNotStarted |= mB.U8(rec + 48 * i + 1) != 0;
    }
    EXPECT_TRUE(someNotStarted);
    // The sounds are the last section, so their 48-byte records must end exactly at the end of the
    // file, with no padding after them.
    EXPECT_EQ(rec + 48 * uint32_t(count), mB.Size());
}

}  // namespace
