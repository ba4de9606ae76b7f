// The lateral bounds set: adds, the corridor clamp, queries, the rotation at
// the start of a merge and the saved record.
#include "game/ai/AISupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Arguments of one AISupportBoundsAdd call, with the set itself left out.
struct Add {
    // One bit for each kind: the even bits (mask 0x155) are lower bounds and the odd bits (mask
    // 0x2AA) upper ones, so each level is a pair of neighbouring bits, 0x001 and 0x002 for level 0
    // up to 0x100 and 0x200 for level 4.
    uint32_t kinds;
    float lateral;
    QKObjectHandle car;
    uint8_t kindByte;
};

// A side that the answer leaves out is still compared when its expected value is kUntouched; the
// plain 0 in some rows means that side is not checked.
struct Query {
    uint32_t mask;
    uint32_t answer;
    float lower, upper;  // read only on the sides the answer names
};

struct Case {
    const char *name;
    std::vector<Add> adds;
    Query query;
};

constexpr QKObjectHandle N = QK_NO_OBJECT;
// Lies far outside the laterals used here, so finding it after a query shows that the out record
// was not written.
constexpr float kUntouched = 99.0f;

TEST(AISupportBounds, EdgeCases)
{
    // Level 4 counts only on a side where another asked kind is present. Mask 0x304 with a lower
    // 0x004 at -0.5 lets the lower 0x100 at -0.3 win, while the upper 0x200 has no partner and
    // stays out of the answer.
    const Case cases[] = {
        {"lower added twice keeps the larger", {{0x010, -0.5f, N, 1}, {0x010, -0.2f, N, 2}, {0x010, -0.7f, N, 3}},
         {0x010, 0x010, -0.2f, kUntouched}},
        {"upper added twice keeps the smaller", {{0x020, 0.3f, N, 1}, {0x020, 0.6f, N, 2}}, {0x020, 0x020, 0, 0.3f}},
        {"an equal second add is dropped", {{0x004, -0.4f, 7, 1}, {0x004, -0.4f, 8, 2}}, {0x004, 0x004, -0.4f, 0}},
        {"a level-0 target outside the corridor is clamped into it",
         {{0x004, -0.2f, N, 0}, {0x008, 0.3f, N, 0}, {0x001, -0.6f, N, 0}, {0x002, 0.9f, N, 0}},
         {0x003, 0x003, -0.2f, 0.3f}},
        {"a corridor limit added after the targets pushes them inside",
         {{0x001, -0.6f, N, 0}, {0x002, 0.8f, N, 0}, {0x010, -0.1f, N, 0}, {0x020, 0.4f, N, 0}},
         {0x003, 0x003, -0.1f, 0.4f}},
        {"a lower corridor limit raises an upper target below it",
         {{0x002, -0.5f, N, 0}, {0x004, -0.2f, N, 0}}, {0x002, 0x002, 0, -0.2f}},
        {"the tightest of the asked kinds wins",
         {{0x004, -0.6f, N, 0}, {0x010, -0.3f, N, 0}, {0x008, 0.5f, N, 0}, {0x020, 0.7f, N, 0}},
         {0x03C, 0x018, -0.3f, 0.5f}},
        {"kinds not asked for are left out", {{0x004, -0.6f, N, 0}, {0x010, -0.3f, N, 0}}, {0x004, 0x004, -0.6f, 0}},
        {"an empty set answers 0 and leaves the out records", {}, {0x3FF, 0, kUntouched, kUntouched}},
        {"crossed winners both come back as their mean", {{0x010, 0.4f, N, 0}, {0x020, 0.0f, N, 0}},
         {0x030, 0x030, 0.2f, 0.2f}},
        {"mask 0x300 alone finds nothing", {{0x100, -0.3f, N, 0}, {0x200, 0.3f, N, 0}}, {0x300, 0, kUntouched, kUntouched}},
        {"a level-4 limit counts beside another lower kind",
         {{0x100, -0.3f, N, 0}, {0x200, 0.3f, N, 0}, {0x004, -0.5f, N, 0}}, {0x304, 0x100, -0.3f, kUntouched}},
        {"a level-4 limit looser than the corridor loses", {{0x100, -0.8f, N, 0}, {0x004, -0.5f, N, 0}},
         {0x104, 0x004, -0.5f, kUntouched}},
    };
    for (const Case &c : cases) {
        LateralBoundsSet set{};
        AISupportBoundsClear(&set);
        // Table order matters: a limit already in the set clamps a later target, and a later limit
        // moves targets already stored. With 0x004 at -0.2 in place, a 0x001 target of -0.6 is
        // stored as -0.2.
        for (const Add &a : c.adds) AISupportBoundsAdd(&set, a.kinds, a.lateral, a.car, a.kindByte);
        LateralBound lo{kUntouched, 5, 5, 5}, hi{kUntouched, 5, 5, 5};
        EXPECT_EQ(AISupportBoundsQuery(&set, c.query.mask, &lo, &hi), c.query.answer) << c.name;
        // Any even bit in the answer means the lower record was filled.
        if (c.query.answer & 0x155 || c.query.lower == kUntouched) {
            EXPECT_EQ(lo.lateral, c.query.lower) << c.name;
        }
        if (c.query.answer & 0x2AA || c.query.upper == kUntouched) {
            EXPECT_EQ(hi.lateral, c.query.upper) << c.name;
        }
    }
}

TEST(AISupportBounds, TheWinnerCarriesItsCarAndKindByte)
{
    LateralBoundsSet set{};
    AISupportBoundsAdd(&set, 0x004, -0.4f, 0x30007, 3);
    AISupportBoundsAdd(&set, 0x010, -0.2f, 0x30009, 4);
    LateralBound lo{}, hi{};
    EXPECT_EQ(AISupportBoundsQuery(&set, 0x014, &lo, &hi), 0x010u);
    EXPECT_EQ(lo.car, 0x30009u);
    EXPECT_EQ(lo.kindByte, 4u);
    // The looser limit lost the query but stays in its own record, whose index is the position of
    // its kind bit: 0x010 is bit 4, hence records[4].
    EXPECT_EQ(AISupportBoundsRecord(&set, 0x004)->lateral, -0.4f);
    EXPECT_EQ(AISupportBoundsRecord(&set, 0x030), &set.records[4]) << "the lower record of the level first";
    EXPECT_EQ(AISupportBoundsRecord(&set, 0x020), &set.records[5]);
    EXPECT_EQ(AISupportBoundsRecord(&set, 0x300), &set.records[8]);
}

TEST(AISupportBounds, RotationKeepsOnlyThePreviousTightestPair)
{
    LateralBoundsSet set{};
    AISupportBoundsAdd(&set, 0x004, -0.4f, 0x30007, 3);
    AISupportBoundsAdd(&set, 0x020, 0.6f, 0x30008, 4);
    AISupportBoundsAdd(&set, 0x100, -0.1f, 0x30009, 5);  // level 4: not part of the rotation's query
    AISupportBoundsSetFlags(&set, BOUNDS_MARK_RAISED | BOUNDS_MARK_LOWERED);
    // The two marks fill the top bits, 0xC0000000, and the three kinds add 0x100 + 0x020 + 0x004.
    EXPECT_EQ(AISupportBoundsFlags(&set), 0xC0000124u);

    AISupportBoundsRotate(&set);
    // The winners of levels 0 to 2 move into the level-3 pair, 0x040 for the lower and 0x080 for
    // the upper, while the previous flags keep the kinds they had, 0x004 and 0x020.
    EXPECT_EQ(AISupportBoundsFlags(&set), 0x0C0u) << "the marks and the other levels are gone";
    EXPECT_EQ(AISupportBoundsPrevFlags(&set), 0x024u);
    // The lower winner's kind byte, 3, sits in the low byte and the upper winner's, 4, in the
    // next.
    EXPECT_EQ(set.previousBytes & 0xFFFF, 0x0403u);
    LateralBound lo{}, hi{};
    EXPECT_EQ(AISupportBoundsQuery(&set, 0x0C0, &lo, &hi), 0x024u) << "reported as the kinds that won before";
    EXPECT_EQ(lo.lateral, -0.4f);
    EXPECT_EQ(lo.car, 0x30007u);
    EXPECT_EQ(hi.lateral, 0.6f);

    // The previous pair holds the new targets into it, as a corridor does not.
    AISupportBoundsAdd(&set, 0x001, -0.9f, N, 0);
    EXPECT_EQ(AISupportBoundsQuery(&set, 0x041, &lo, &hi), 0x004u) << "the previous lower limit is taken unconditionally";
    EXPECT_EQ(lo.lateral, -0.4f);

    // A second rotation with nothing new: the previous pair is not of levels 0 to 2.
    AISupportBoundsRotate(&set);
    // The 0x001 target is now the only bound of levels 0 to 2, so it becomes the previous lower
    // one; with no upper candidate, 0x080 disappears.
    EXPECT_EQ(AISupportBoundsPrevFlags(&set), 0x001u);
    EXPECT_EQ(AISupportBoundsFlags(&set), 0x040u);
    AISupportBoundsClear(&set);
    AISupportBoundsRotate(&set);
    EXPECT_EQ(AISupportBoundsFlags(&set) | AISupportBoundsPrevFlags(&set), 0u);
}

TEST(AISupportBounds, SaveAndLoadCopyTheWholeSet)
{
    LateralBoundsSet set{};
    // Puts the no-object handle in the unused records too, so the byte comparison after loading
    // covers handles in all of them.
    for (LateralBound &r : set.records) r.car = N;
    AISupportBoundsAdd(&set, 0x008, 0.25f, N, 2);
    AISupportBoundsSetFlags(&set, BOUNDS_MARK_LOWERED);
    uint8_t bytes[176];
    // 16 bytes of header and ten records of 16 bytes make 176.
    EXPECT_EQ(AISupportBoundsSave(&set, bytes), 176u);
    EXPECT_EQ(AISupportBoundsCheck(bytes), nullptr);
    uint32_t flags;
    std::memcpy(&flags, bytes, 4);
    // Bit 31 is the lowered mark and 0x008 the kind just added.
    EXPECT_EQ(flags, 0x80000008u);
    float lateral;
    // Kind 0x008 is bit 3, so its record follows the header and three others, at byte 64, and
    // begins with its lateral.
    std::memcpy(&lateral, bytes + 16 + 16 * 3, 4);
    EXPECT_EQ(lateral, 0.25f) << "record 4 at word 16";
    LateralBoundsSet back{};
    EXPECT_EQ(AISupportBoundsLoad(&back, bytes), 176u);
    EXPECT_EQ(std::memcmp(&back, &set, sizeof(set)), 0) << "-1 handles stay -1";
    // The flag word is stored low byte first, so byte 1 holds bits 8 to 15 and 0x04 there sets bit
    // 10, just above the highest kind, 0x200.
    bytes[1] = 0x04;  // kind bit 0x400: no such kind
    EXPECT_STREQ(AISupportBoundsCheck(bytes), "bounds flag word");
}

}  // namespace
