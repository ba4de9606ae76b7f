// Bezier splines: the key table's totals and evaluation, tangents, the key
// shift, the mends for empty and zero-duration splines, and stored sets read
// back from the writer and refused when damaged.
#include "game/view/Bezier.h"

#include "tests/support/FatalCapture.h"
#include "tools/datagen/SplineWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds splines in engine memory, then checks their raw bytes, their totals and the values they
// give at a time in milliseconds. A block is a 12-byte header followed by keys of duration,
// tension, values and tangents, and the same form is used in stored sets. The fixture creates the
// memory heap first, keeps each handle it makes and frees them before the heap goes. The later
// tests write a set of splines to bytes, install it in a table that points into those bytes, and
// damage it field by field to see it refused.
class Bezier : public ::testing::Test {
protected:
    void SetUp() override { QKMemoryInit(64, 0, 0); }
    void TearDown() override
    {
        // Handles belong to the heap, so they must be freed before QKMemoryShutdown takes it down.
        for (QKMemoryHandle h : mHandles) BezierFree(h);
        QKMemoryShutdown();
    }
    // A 1-dimension spline of the values and durations.
    QKMemoryHandle Make(const std::vector<float> &values, const std::vector<uint32_t> &durations, bool closed)
    {
        const QKMemoryHandle h = BezierCreate(uint32_t(values.size()), 1);
        mHandles.push_back(h);
        if (closed) {
            // Bit 0 of the 16-bit word at byte 6 marks a closed spline. It is set before the keys
            // go in, because both the total and the end tangents depend on it.
            uint16_t flags = 1;
            std::memcpy(static_cast<uint8_t *>(QKMemoryGetPointer(h)) + 6, &flags, 2);
        }
        for (size_t i = 0; i < values.size(); i++)
            BezierSetKey(h, int32_t(i), &values[i], nullptr, durations[i], 0.333f);
        // A key's tangent depends on the keys on both sides, so this second pass runs once all the
        // values are in place.
        for (size_t i = 0; i < values.size(); i++) BezierSetTension(h, int32_t(i), 0.333f);
        return h;
    }
    static float At(QKMemoryHandle h, int32_t t)
    {
        // The odd starting value would show up in a comparison if the evaluation wrote nothing.
        float v = -99.0f;
        BezierEvaluate(QKMemoryGetPointer(h), t, &v);
        return v;
    }
    static uint32_t Total(QKMemoryHandle h)
    {
        uint32_t total;
        std::memcpy(&total, static_cast<uint8_t *>(QKMemoryGetPointer(h)) + 8, 4);
        return total;
    }
    std::vector<QKMemoryHandle> mHandles;
};

TEST_F(Bezier, CreateLaysOutTheBlockAndItsDefaultKeys)
{
    const QKMemoryHandle h = BezierCreate(3, 2);
    mHandles.push_back(h);
    // Each key takes 8 bytes for duration and tension plus 8 per dimension for value and tangent,
    // so 24 bytes with two dimensions.
    ASSERT_EQ(QKMemoryGetSize(h), 12u + 3u * 3u * 8u);
    const uint8_t *b = static_cast<const uint8_t *>(QKMemoryGetPointer(h));
    int32_t count;
    int16_t dims;
    uint16_t flags;
    uint32_t total, duration;
    float tension, value;
    std::memcpy(&count, b, 4);
    std::memcpy(&dims, b + 4, 2);
    std::memcpy(&flags, b + 6, 2);
    std::memcpy(&total, b + 8, 4);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(dims, 2);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(total, 0u);
    for (int k = 0; k < 3; k++) {
        // The four floats from byte 8 of a key are its two values and then its two tangents, and
        // all of them start at 0.
        const uint8_t *key = b + 12 + 24 * k;
        std::memcpy(&duration, key, 4);
        std::memcpy(&tension, key + 4, 4);
        EXPECT_EQ(duration, 0u);
        EXPECT_FLOAT_EQ(tension, 0.333f);
        for (int w = 0; w < 4; w++) {
            std::memcpy(&value, key + 8 + 4 * w, 4);
            EXPECT_EQ(value, 0.0f);
        }
    }
}

TEST_F(Bezier, OpenAndClosedTotalsAndTheirEvaluation)
{
    const QKMemoryHandle open = Make({0.0f, 10.0f, 40.0f}, {1000, 1000, 500}, false);
    // The last key of an open spline starts no segment, so its 500 is left out: 1000 + 1000 =
    // 2000.
    EXPECT_EQ(Total(open), 2000u);
    EXPECT_FLOAT_EQ(At(open, 2500), 40.0f) << "past the end holds the last key";
    EXPECT_FLOAT_EQ(At(open, 2000), 40.0f);
    EXPECT_FLOAT_EQ(At(open, 1000), 10.0f) << "u = 1 on the first segment";
    EXPECT_FLOAT_EQ(At(open, 0), 0.0f);
    EXPECT_FLOAT_EQ(At(open, -300), 0.0f) << "a negative time is 0";
    float v;
    // The return value is 1 only once the time is past the end. At exactly 2000 the spline still
    // counts as running.
    EXPECT_EQ(BezierEvaluate(QKMemoryGetPointer(open), 2001, &v), 1u);
    EXPECT_EQ(BezierEvaluate(QKMemoryGetPointer(open), 2000, &v), 0u);

    const QKMemoryHandle closed = Make({0.0f, 10.0f, 40.0f}, {1000, 1000, 500}, true);
    // Closing the spline gives the last key a segment back to the first, so its 500 now counts.
    EXPECT_EQ(Total(closed), 2500u);
    // Times wrap at the total: 2600 - 2500 = 100, and 4750 - 2500 = 2250, which is halfway along
    // the closing segment.
    EXPECT_FLOAT_EQ(At(closed, 2600), At(closed, 100));
    EXPECT_FLOAT_EQ(At(closed, 2250), At(closed, 4750));
    EXPECT_NE(At(closed, 2250), 40.0f) << "a closed spline runs from the last key back to the first";
}

TEST_F(Bezier, TangentsMirrorTheEndsOfAnOpenSpline)
{
    const QKMemoryHandle h = Make({0.0f, 10.0f, 20.0f}, {1000, 1000, 1000}, false);
    float t[3];
    for (int k = 0; k < 3; k++) BezierGetKey(QKMemoryGetPointer(h), k, nullptr, &t[k], nullptr, nullptr);
    // A tangent is the tension times half the difference of the neighbours, here 0.333 * (20 - 0)
    // / 2 = 3.33 for key 1. An end key mirrors its one neighbour, so key 0 acts as if -10 came
    // before it and gets the same.
    EXPECT_NEAR(t[0], 3.33f, 1e-5f);
    EXPECT_NEAR(t[1], 3.33f, 1e-5f);
    EXPECT_NEAR(t[2], 3.33f, 1e-5f);
    const QKMemoryHandle c = Make({0.0f, 10.0f, 20.0f}, {1000, 1000, 1000}, true);
    BezierGetKey(QKMemoryGetPointer(c), 0, nullptr, &t[0], nullptr, nullptr);
    // In the closed spline the wrap gives 0.333 * (10 - 20) / 2 = -1.665, so key 0 slopes the
    // other way.
    EXPECT_NEAR(t[0], 0.333f * (10.0f - 20.0f) / 2.0f, 1e-5f) << "key 0's previous is the last key";
}

TEST_F(Bezier, EqualDurationsGiveThePlainCubic)
{
    const QKMemoryHandle h = Make({0.0f, 30.0f, 5.0f, 12.0f}, {800, 800, 800, 800}, false);
    float p0, t0, p1, t1;
    BezierGetKey(QKMemoryGetPointer(h), 1, &p0, &t0, nullptr, nullptr);
    BezierGetKey(QKMemoryGetPointer(h), 2, &p1, &t1, nullptr, nullptr);
    for (float u : {0.25f, 0.5f, 0.75f}) {
        const float w = 1.0f - u;
        // The inner control points are the first value plus its tangent and the second value minus
        // its tangent. With equal durations the handles need no scaling.
        const float want = w * w * w * p0 + 3 * u * w * w * (p0 + t0) + 3 * u * u * w * (p1 - t1) + u * u * u * p1;
        // Segment 1 begins at 800, so u = 0.25 is asked for at time 1000.
        EXPECT_NEAR(At(h, 800 + int32_t(u * 800.0f)), want, 1e-4f) << u;
    }
}

TEST_F(Bezier, UnequalDurationsScaleTheHandles)
{
    // Key 1 of 2000 ms after a key of 1000: s0 = 4000 / 3000, s1 = 4000 / 2500.
    const QKMemoryHandle h = Make({0.0f, 30.0f, 5.0f, 12.0f}, {1000, 2000, 500, 500}, false);
    float p0, t0, p1, t1;
    BezierGetKey(QKMemoryGetPointer(h), 1, &p0, &t0, nullptr, nullptr);
    BezierGetKey(QKMemoryGetPointer(h), 2, &p1, &t1, nullptr, nullptr);
    // Each handle is scaled by twice the segment's duration over the sum of that duration and the
    // neighbouring one: 2 * 2000 / (1000 + 2000) and 2 * 2000 / (2000 + 500). Equal durations make
    // both factors 1.
    const float u = 0.5f, w = 0.5f, s0 = 4000.0f / 3000.0f, s1 = 4000.0f / 2500.0f;
    const float want =
        w * w * w * p0 + 3 * u * w * w * (p0 + s0 * t0) + 3 * u * u * w * (p1 - s1 * t1) + u * u * u * p1;
    // Key 1 starts at 1000 and lasts 2000, so time 2000 is its midpoint.
    EXPECT_NEAR(At(h, 2000), want, 1e-4f);
}

TEST_F(Bezier, ShiftKeysDropsTheFirstAndRepeatsTheLast)
{
    const QKMemoryHandle h = Make({1.0f, 2.0f, 3.0f}, {100, 200, 300}, false);
    BezierShiftKeys(h, 0);
    float v[3];
    uint32_t d[3];
    for (int k = 0; k < 3; k++) BezierGetKey(QKMemoryGetPointer(h), k, &v[k], nullptr, &d[k], nullptr);
    EXPECT_EQ(v[0], 2.0f);
    EXPECT_EQ(v[1], 3.0f);
    EXPECT_EQ(v[2], 3.0f);
    // Durations move along with their values. The total becomes 200 + 300 = 500, where it was 100
    // + 200 before the shift.
    EXPECT_EQ(d[0], 200u);
    EXPECT_EQ(Total(h), 500u);
}

TEST_F(Bezier, SetKeyReplacesOnlyWhatItIsGiven)
{
    const QKMemoryHandle h = Make({1.0f, 2.0f, 3.0f}, {100, 200, 300}, false);
    const float tangent = 7.0f;
    // A null value, a duration of 0 and a tension of 0 each mean "keep what is there", so a caller
    // cannot set a duration to 0 this way.
    BezierSetKey(h, 1, nullptr, &tangent, 0, 0.0f);
    float v, t, tension;
    uint32_t d;
    BezierGetKey(QKMemoryGetPointer(h), 1, &v, &t, &d, &tension);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(t, 7.0f);
    EXPECT_EQ(d, 200u);
    EXPECT_FLOAT_EQ(tension, 0.333f);
    // With neither value nor tangent given, the tangent is worked out afresh, which replaces the 7
    // set above by 0.333 * (3 - 1) / 2 = 0.333.
    BezierSetKey(h, 1, nullptr, nullptr, 0, 0.9f);
    BezierGetKey(QKMemoryGetPointer(h), 1, nullptr, &t, nullptr, &tension);
    EXPECT_FLOAT_EQ(tension, 0.333f) << "computed tangents use the default tension";
    EXPECT_NEAR(t, 0.333f * (3.0f - 1.0f) / 2.0f, 1e-6f);
    BezierSetKey(h, 3, &tangent, nullptr, 50, 0.0f);  // outside: nothing
    // The total is still 100 + 200, so the 50 given for the index outside was not counted.
    EXPECT_EQ(Total(h), 300u);
}

TEST_F(Bezier, EmptyAndDegenerateSplinesGiveValuesNotNaN)
{
    const QKMemoryHandle none = BezierCreate(0, 2);
    mHandles.push_back(none);
    float v[2] = {5.0f, 5.0f};
    // With no keys there is nothing to hold, so both outputs are set to 0 and the spline reports
    // that it is past its end.
    EXPECT_EQ(BezierEvaluate(QKMemoryGetPointer(none), 100, v), 1u);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);

    // Durations 0 everywhere: each key holds its value, no 0/0.
    const QKMemoryHandle zero = Make({4.0f, 9.0f}, {0, 0}, false);
    // With a total of 0 the first key is the answer at any of these times, even at 50, which lies
    // past the end.
    EXPECT_EQ(At(zero, 0), 4.0f);
    EXPECT_EQ(At(zero, 50), 4.0f);
    const QKMemoryHandle closedZero = Make({4.0f, 9.0f}, {0, 0}, true);
    EXPECT_EQ(Total(closedZero), 0u);
    EXPECT_EQ(At(closedZero, 777), 4.0f) << "a closed total of 0 evaluates at 0";
    // A key of duration 0 inside a spline.
    const QKMemoryHandle mid = Make({1.0f, 6.0f, 8.0f}, {100, 0, 100}, false);
    // Time 100 is the end of the first segment, so key 1 is reached there before its own empty
    // segment could cause a division by 0.
    EXPECT_EQ(At(mid, 100), 6.0f);
    const QKMemoryHandle one = Make({3.5f}, {1000}, false);
    EXPECT_EQ(At(one, 500), 3.5f);
}

TEST_F(Bezier, TheKeyWalkStopsAtTheLastKey)
{
    // A stored total larger than the keys' durations.
    std::vector<uint8_t> s = DataGenSplineSet({{{{1.0f}, {2.0f}}, {100, 100}, false}});
    const uint32_t at = 12;  // the spline after a one-entry table
    // The keys really last 100, but the stored total makes time 90000 look inside the spline. The
    // walk over the keys must then end by the key count, or it would read past the block.
    const uint32_t total = 100000;
    std::memcpy(&s[at + 8], &total, 4);
    float v = -1.0f;
    BezierEvaluate(&s[at], 90000, &v);
    EXPECT_TRUE(v >= 1.0f && v <= 2.0f) << v;
}

// ---- stored sets

std::vector<uint8_t> TwoPaths()
{
    // The three keys differ in every dimension but 0, so a mix-up of keys or dimensions shows in
    // the values. The first path is open with three keys and the second closed with two.
    std::vector<float> a(8), b(8), c(8);
    for (int d = 0; d < 8; d++) {
        a[size_t(d)] = float(d);
        b[size_t(d)] = float(10 * d);
        c[size_t(d)] = float(-d);
    }
    return DataGenSplineSet({{{a, b, c}, {1000, 1000, 1000}, false}, {{c, a}, {500, 500}, true}});
}

TEST_F(Bezier, AWrittenSetReadsBackEntryByEntry)
{
    std::vector<uint8_t> set = TwoPaths();
    // Layout: count, entries {offset, -1}, then the splines.
    uint32_t count, off0, h0, off1;
    std::memcpy(&count, &set[0], 4);
    std::memcpy(&off0, &set[4], 4);
    std::memcpy(&h0, &set[8], 4);
    std::memcpy(&off1, &set[12], 4);
    ASSERT_EQ(count, 2u);
    // The table is 4 bytes of count and 8 for each of two entries, so the first spline starts at
    // 20. A key of 8 dimensions is 72 bytes, which puts the second at 248.
    EXPECT_EQ(off0, 20u);
    EXPECT_EQ(h0, 0xffffffffu);
    EXPECT_EQ(off1, 20u + 12u + 3u * 72u);
    EXPECT_EQ(set.size(), off1 + 12u + 2u * 72u);

    BezierSetTable table;
    ASSERT_TRUE(BezierSetInstall(&table, set.data(), uint32_t(set.size()), 8, "test"));
    ASSERT_EQ(BezierSetCount(&table), 2u);
    // The table hands out pointers into the caller's bytes and not copies, so the buffer must
    // outlive the table's use.
    EXPECT_EQ(BezierSetGet(&table, 0), set.data() + 20);
    EXPECT_EQ(BezierSetGet(&table, 2), nullptr);
    EXPECT_EQ(BezierSetGet(&table, 0xffffffffu), nullptr);
    const BezierSpline h = BezierHeader(BezierSetGet(&table, 1));
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.dimensions, 8);
    EXPECT_EQ(h.flags, 1);
    // A closed spline counts both durations, 500 + 500.
    EXPECT_EQ(h.total, 1000u);
    float v[8];
    // Time 1000 is exactly key 1 of the first path, whose values are 10 * d.
    BezierEvaluate(BezierSetGet(&table, 0), 1000, v);
    for (int d = 0; d < 8; d++) EXPECT_FLOAT_EQ(v[d], float(10 * d));

    // An unaligned copy reads the same.
    std::vector<uint8_t> shifted(set.size() + 1);
    // Moving the set by one byte puts its words at odd addresses, so the reader may not rely on
    // 4-byte alignment.
    std::memcpy(&shifted[1], set.data(), set.size());
    ASSERT_TRUE(BezierSetInstall(&table, &shifted[1], uint32_t(set.size()), 8, "test"));
    float w[8];
    BezierEvaluate(BezierSetGet(&table, 0), 1000, w);
    EXPECT_EQ(std::memcmp(v, w, sizeof v), 0);

    // A zero count alone is a complete, valid set, but it has no entry 0 to give.
    std::vector<uint8_t> empty(4, 0);
    ASSERT_TRUE(BezierSetInstall(&table, empty.data(), 4, 8, "test"));
    EXPECT_EQ(BezierSetGet(&table, 0), nullptr);
}

// One way to spoil a good set: a 32-bit value written at a byte offset, a shortened length, or
// both, with the piece of the message that must name the fault.
struct Damage {
    const char *name;
    uint32_t at;
    uint32_t value;
    uint32_t bytes;  // 0: the whole set
    uint32_t dimensions;
    const char *field;
};

TEST_F(Bezier, DamagedSetsAreRefusedNamingTheField)
{
    const std::vector<uint8_t> good = TwoPaths();
    const uint32_t n = uint32_t(good.size());
    // The second spline starts here, at 248. It has 156 bytes left, so a key count of 3, needing
    // 12 + 3 * 72 = 228, cannot fit.
    const uint32_t s1 = 20 + 12 + 3 * 72;
    const Damage cases[] = {
        {"count past the block", 0, 400, 0, 8, "count 400"},
        {"offset past the block", 4, n, 0, 8, "entry 0: offset"},
        {"offset into the table", 12, 8, 0, 8, "entry 1: offset 8"},
        {"handle not -1", 8, 3, 0, 8, "entry 0: handle"},
        {"key count past the block", s1, 3, 0, 8, "entry 1: key count 3"},
        {"negative key count", s1, 0x80000000u, 0, 8, "negative"},
        {"dimensions not 8", s1 + 4, 0x00010009u, 0, 8, "dimensions 9"},
        {"cut short", 0, 2, n - 1, 8, "entry 1: key count 2"},
        {"header cut", 0, 2, s1 + 6, 8, "entry 1: the spline header"},
        {"no count", 0, 2, 3, 8, "count needs 4 bytes"},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        // The cases that only shorten the set write the count of 2 that is already there, so the
        // length alone is at fault.
        std::memcpy(&bad[c.at], &c.value, 4);
        if (c.at == s1 + 4) {  // dimensions only, keep the flags
            // Dimensions and flags share one 32-bit word, so the good word is put back and only
            // its lower half replaced.
            const int16_t dims = 9;
            std::memcpy(&bad[c.at], &good[c.at], 4);
            std::memcpy(&bad[c.at], &dims, 2);
        }
        const uint32_t bytes = c.bytes ? c.bytes : n;
        BezierSetTable table;
        // The table begins with an entry in it, so the zero count checked at the end shows that a
        // refusal empties the table and does not just leave it alone.
        table.splines.push_back(bad.data());
        std::string message;
        {
            // The capture lets the call return after its fatal error, so both the false result and
            // the message can be checked.
            FatalCapture capture(FatalCapture::Ignore);
            EXPECT_FALSE(BezierSetInstall(&table, bad.data(), bytes, c.dimensions, "Tracks\\Texas"));
            message = capture.LastMessage();
        }
        EXPECT_NE(message.find("Tracks\\Texas"), std::string::npos) << message;
        EXPECT_NE(message.find(c.field), std::string::npos) << message;
        EXPECT_EQ(BezierSetCount(&table), 0u);
    }
}

}  // namespace
