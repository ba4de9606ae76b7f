// The road map: the demo oval's service road read back, lane points on a
// Hermite curve and on a two-point line, the point search from a hint, and
// damaged sections refused.
#include "game/track/RoadMap.h"
#include "game/track/TrackData.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

// Builds road map sections byte by byte and checks what the road map functions make of them.
// RoadSection turns LaneSpec lists into a section with one road and two junctions. The
// RoadMapLanes tests install such a section through the handler and query points, directions,
// values and searches on its lanes, while RoadMapCheck damages sections and compares the exact
// refusal text. DemoRoadMap takes the other route, loading the demo oval's track data and reading
// its road map back. The installed map is global state, so a test that installs one also has to
// drop it.
struct LaneSpec {
    uint8_t flags;
    float length;
    std::vector<std::array<float, 5>> points;  // x, y, z, value, distance
};

// Reads the word at byte 56, the first entry of the junction offset table, which gives the byte
// offset of junction 0. It holds zero until RoadSection has appended the junctions.
uint32_t GetStart(const std::vector<uint8_t> &b)
{
    uint32_t v;
    std::memcpy(&v, &b[56], 4);
    return v;
}

// One road with the lanes, from junction 0 to junction 1; each junction
// lists the road.
std::vector<uint8_t> RoadSection(const std::vector<LaneSpec> &lanes, uint8_t kind = 0)
{
    // The fixed part is 80 bytes: counts and table offsets, the one road's offset at 52, the two
    // junction offsets at 56 and the 16-byte road record at 64. The 20-byte lane records follow.
    // Points and junctions are appended later, so kU alone gives 100 + 4 x 24 + 2 x 36 = 268
    // bytes.
    std::vector<uint8_t> b(80 + 20 * lanes.size(), 0);
    // Both writers index the vector afresh on each call, so they stay valid after a resize has
    // moved its storage.
    auto u32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto f32 = [&](size_t at, float v) { std::memcpy(&b[at], &v, 4); };
    u32(0, 1);
    u32(4, 2);
    u32(44, 52);
    u32(48, 56);
    u32(52, 64);
    const uint16_t laneCount = uint16_t(lanes.size());
    std::memcpy(&b[66], &laneCount, 2);
    u32(68, 80);
    for (size_t l = 0; l < lanes.size(); l++) {
        const size_t at = 80 + 20 * l;
        u32(at, 0xabcdef01u);  // a link word left by an earlier use
        b[at + 4] = lanes[l].flags;
        const uint16_t n = uint16_t(lanes[l].points.size());
        std::memcpy(&b[at + 6], &n, 2);
        f32(at + 8, lanes[l].length);
        // Taken before this lane's points are appended, so the current size is the offset of its
        // first point.
        u32(at + 16, uint32_t(b.size()));
        for (const auto &p : lanes[l].points) {
            const size_t q = b.size();
            b.resize(q + 24, 0);
            f32(q, p[0]);
            f32(q + 4, p[1]);
            f32(q + 8, p[2]);
            f32(q + 16, p[3]);
            f32(q + 20, p[4]);
        }
    }
    // Each junction takes 36 bytes, and its offset goes into the table at 56. Its single road
    // entry, at +32, holds 64, the byte offset of the road record.
    for (int j = 0; j < 2; j++) {
        const size_t at = b.size();
        b.resize(at + 36, 0);
        u32(56 + 4 * j, uint32_t(at));
        u32(at, 0x12345678u);
        b[at + 5] = kind;
        b[at + 6] = 1;
        u32(at + 32, 64);
    }
    // The road's start and end junctions can be filled in only now, as GetStart needs the table
    // written by the loop above. Junction 1 lies 36 bytes after junction 0.
    u32(72, GetStart(b));
    u32(76, GetStart(b) + 36);
    return b;
}

class RoadMapLanes : public testing::Test {
protected:
    // A null section uninstalls the map. This runs before mSection is destroyed, so no map is left
    // installed over freed bytes.
    void TearDown() override { RoadMapSectionHandler(nullptr, 0); }
    const RoadMapLane *Install(const std::vector<LaneSpec> &lanes)
    {
        // Held in the fixture because the returned lane is used after Install has returned.
        mSection = RoadSection(lanes);
        char why[160] = "";
        // An EXPECT, since the fatal ASSERT forms cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(RoadMapSectionCheck(mSection.data(), uint32_t(mSection.size()), why, sizeof why)) << why;
        RoadMapSectionHandler(mSection.data(), uint32_t(mSection.size()));
        return RoadMapLaneAt(RoadMapRoadAt(0), 0);
    }
    std::vector<uint8_t> mSection;
};

// A U: out along x, across along z, back along x.
const LaneSpec kU = {0, 3.0f, {{0, 0, 0, 10, 0}, {10000, 0, 0, 11, 1}, {10000, 0, 10000, 12, 2}, {0, 0, 10000, 13, 3}}};

TEST_F(RoadMapLanes, PointsLieOnTheHermiteCurveThroughTheLanesPoints)
{
    const RoadMapLane *lane = Install({kU});
    ASSERT_NE(lane, nullptr);
    struct Row {
        float d;
        QKIVector point;
        QKVector direction;
        int32_t p0;
    };
    // At an inner point the tangent follows the line between its neighbours, scaled to the
    // stretch's length. For d = 0.5, m0 is (10000, 0) and m1 is (7071, 7071) in x and z, so x =
    // 5000 + (10000 - 7071) / 8 = 5366 and z = -7071 / 8 = -884. A distance before the lane is not
    // clamped: d = -1 evaluates the first stretch's curve at t = -1.
    const Row rows[] = {
        {0.5f, {5366, 0, -884, 0}, {0.9867043f, 0, -0.1625257f, 0}, 0},  // first segment: m0 = P1 - P0
        {1.25f, {11326, 0, 2225, 0}, {0.3228073f, 0, 0.9464647f, 0}, 1},
        {1.5f, {11768, 0, 5000, 0}, {0, 0, 1, 0}, 1},
        {2.5f, {5366, 0, 10884, 0}, {-0.9867043f, 0, -0.1625257f, 0}, 2},  // last: m1 = P1 - P0
        {3.0f, {0, 0, 10000, 0}, {-1, 0, 0, 0}, 2},
        {-1.0f, {-4142, 0, -14142, 0}, {-0.1302517f, 0, 0.9914810f, 0}, 0},  // before the lane
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.d);
        QKIVector at;
        QKVector dir;
        // The returned point is the one that begins the stretch, so d = 3, the lane's very end,
        // still gives point 2.
        EXPECT_EQ(RoadMapPointAt(lane, &at, row.d, &dir, nullptr), RoadMapPointAtIndex(lane, row.p0));
        EXPECT_EQ(at.x, row.point.x);
        EXPECT_EQ(at.y, row.point.y);
        EXPECT_EQ(at.z, row.point.z);
        EXPECT_NEAR(dir.x, row.direction.x, 1e-5f);
        EXPECT_NEAR(dir.z, row.direction.z, 1e-5f);
    }
    // The value is not interpolated: halfway between 12 and 13 it stays that of the stretch's
    // first point.
    EXPECT_EQ(RoadMapValueAt(lane, nullptr, 2.5f), 12.0f);
}

TEST_F(RoadMapLanes, ATwoPointLanesDirectionIsScaledNotNormalised)
{
    const LaneSpec line = {0, 10.0f, {{0, 0, 0, 1, 0}, {30000, 0, 40000, 2, 10}}};
    // The points are the same and only the flag differs, so any change in the results comes from
    // the reversal.
    LaneSpec back = line;
    back.flags = ROADMAP_LANE_REVERSED;
    mSection = RoadSection({line, back});
    RoadMapSectionHandler(mSection.data(), uint32_t(mSection.size()));
    const RoadMapRoad *road = RoadMapRoadAt(0);
    QKIVector at;
    QKVector dir;
    RoadMapPointAt(RoadMapLaneAt(road, 0), &at, 5.0f, &dir, nullptr);
    EXPECT_EQ(at.x, 15000);
    EXPECT_EQ(at.z, 20000);
    // The stretch is 50000 units long over a distance of 10, so the direction has length 0.5:
    // 30000 / (10 x 10000) = 0.3 and 40000 / (10 x 10000) = 0.4.
    EXPECT_FLOAT_EQ(dir.x, 0.3f);
    EXPECT_FLOAT_EQ(dir.z, 0.4f);
    // Against the road: distance 0 is the last point, the direction turned.
    RoadMapPointAt(RoadMapLaneAt(road, 1), &at, 0.0f, &dir, nullptr);
    EXPECT_EQ(at.x, 30000);
    EXPECT_EQ(at.z, 40000);
    EXPECT_FLOAT_EQ(dir.x, -0.3f);
    EXPECT_FLOAT_EQ(dir.z, -0.4f);
    EXPECT_EQ(RoadMapValueAt(RoadMapLaneAt(road, 1), nullptr, 0.0f), 1.0f) << "P0 of the last stretch";
}

TEST_F(RoadMapLanes, TheSearchStartsAtTheHintOrAtTheFirstPoint)
{
    // An identical copy, so only a point's address tells which lane it belongs to.
    LaneSpec other = kU;
    const RoadMapLane *lane = Install({kU, other});
    const RoadMapLane *second = RoadMapLaneAt(RoadMapRoadAt(0), 1);
    const RoadMapPoint *first = RoadMapPointAtIndex(lane, 0), *last = RoadMapPointAtIndex(lane, 3);
    EXPECT_EQ(RoadMapFindPoint(lane, last, 0.5f), first) << "walks back from the last point";
    EXPECT_EQ(RoadMapFindPoint(lane, first, 2.2f), RoadMapPointAtIndex(lane, 2));
    // Distance 1 falls exactly on point 1, which counts as the start of the next stretch and not
    // as the end of the previous one.
    EXPECT_EQ(RoadMapFindPoint(lane, RoadMapPointAtIndex(second, 3), 1.0f), RoadMapPointAtIndex(lane, 1))
        << "another lane's point as the hint";
    EXPECT_EQ(RoadMapFindPoint(lane, nullptr, -4.0f), first);
    // Past the end the search stops one short of the last point, so the result still has a
    // successor to form a stretch with.
    EXPECT_EQ(RoadMapFindPoint(lane, nullptr, 9.0f), RoadMapPointAtIndex(lane, 2)) << "the second-to-last";
    EXPECT_EQ(RoadMapPointIndex(lane, RoadMapPointAtIndex(second, 1)), -1);
    EXPECT_EQ(RoadMapPointAtIndex(lane, 4), nullptr);
}

TEST(RoadMapCheck, LanesThatCannotBeEvaluatedAndBadOffsetsAreRefused)
{
    struct Row {
        const char *what;
        std::vector<uint8_t> section;
        const char *why;
    };
    std::vector<uint8_t> kind4 = RoadSection({kU}, 4);
    std::vector<uint8_t> past = RoadSection({kU});
    const uint32_t far = uint32_t(past.size());
    // Byte 68 is the road's lane offset. Set to the section's size, it leaves no room for even one
    // 20-byte lane.
    std::memcpy(&past[68], &far, 4);
    std::vector<uint8_t> stranger = RoadSection({kU});
    // Byte 80 is inside the section but is where the first lane starts, so a bounds check alone
    // would accept it.
    const uint32_t notARoad = 80;
    std::memcpy(&stranger[GetStart(stranger) + 32], &notARoad, 4);
    const Row rows[] = {
        {"one point", RoadSection({{0, 1.0f, {{0, 0, 0, 0, 0}}}}), "lane 0 of road 0 has 1 points, 2 are needed"},
        {"equal distances", RoadSection({{0, 1.0f, {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}}}}),
         "point 1 of lane 0 of road 0 has the distance 1, not above 1"},
        {"falling distances", RoadSection({{0, 1.0f, {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 2}, {1, 0, 0, 0, 1.5f}}}}),
         "point 2 of lane 0 of road 0 has the distance 1.5, not above 2"},
        {"kind 4", kind4, "junction 0 is of kind 4, not 0 to 3"},
        {"lanes past the end", past, "the 1 lanes of road 0 at offset 268 does not fit in its 268 bytes"},
        {"a junction road that is no road", stranger, "road 0 of junction 0 is not one of the 1 roads"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        char why[160] = "";
        EXPECT_FALSE(RoadMapSectionCheck(row.section.data(), uint32_t(row.section.size()), why, sizeof why));
        EXPECT_STREQ(why, row.why);
    }
}

class DemoRoadMap : public GameDataRoot {};

TEST_F(DemoRoadMap, TheDemoServiceRoadReadsBack)
{
    // Records a fatal error raised while loading, so that the assertion below can report its
    // message.
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad(DemoOvalGet().folder, DemoOvalGet().variant);
    ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();
    ASSERT_EQ(RoadMapRoadCount(), 1);
    ASSERT_EQ(RoadMapJunctionCount(), 2);
    const RoadMapRoad *road = RoadMapRoadAt(0);
    ASSERT_EQ(road->laneCount, 2);
    const RoadMapLane *ahead = RoadMapLaneAt(road, 0), *back = RoadMapLaneAt(road, 1);
    EXPECT_EQ(ahead->flags & ROADMAP_LANE_REVERSED, 0);
    EXPECT_EQ(back->flags & ROADMAP_LANE_REVERSED, ROADMAP_LANE_REVERSED);
    EXPECT_EQ(ahead->link, 0u);
    EXPECT_EQ(RoadMapJunctionAt(0)->link, 0u);
    EXPECT_EQ(RoadMapRoadIndex(road), 0);
    EXPECT_EQ(RoadMapLaneIndex(road, back), 1);
    EXPECT_EQ(RoadMapJunctionIndex(RoadMapJunctionAt(1)), 1);
    EXPECT_EQ(RoadMapJunctionRoad(RoadMapJunctionAt(1), 0), road);

    QKIVector at;
    QKVector dir;
    RoadMapPointAt(ahead, &at, 100.0f, &dir, nullptr);
    EXPECT_EQ(at.x, 580000);
    EXPECT_EQ(at.z, 0);
    EXPECT_NEAR(dir.z, 1.0f, 1e-6f);
    // Distance on the reversed lane counts from the far end, so 0 is at z = 1000000 and the
    // direction points down z. The two lanes lie 40000 apart in x.
    RoadMapPointAt(back, &at, 0.0f, &dir, nullptr);
    EXPECT_EQ(at.x, 620000);
    EXPECT_EQ(at.z, 1000000);
    EXPECT_NEAR(dir.z, -1.0f, 1e-6f);

    // Start and end follow the lane's direction of travel, so the reversed lane swaps the road's
    // two junctions.
    EXPECT_EQ(RoadMapRoadEnd(road, ahead), RoadMapJunctionAt(1));
    EXPECT_EQ(RoadMapRoadEnd(road, back), RoadMapJunctionAt(0));
    EXPECT_EQ(RoadMapRoadStart(road, back), RoadMapJunctionAt(1));
    int32_t lanes[2] = {-1, -1};
    // Only lanes that leave the junction are listed: lane 0 from junction 0 and the reversed lane
    // 1 from junction 1.
    EXPECT_EQ(RoadMapLanesFrom(RoadMapJunctionAt(0), road, lanes, 2), 1);
    EXPECT_EQ(lanes[0], 0);
    EXPECT_EQ(RoadMapLanesFrom(RoadMapJunctionAt(1), road, lanes, 2), 1);
    EXPECT_EQ(lanes[0], 1);
    lanes[0] = -1;
    EXPECT_EQ(RoadMapLanesFrom(RoadMapJunctionAt(1), road, lanes, 0), 0);
    EXPECT_EQ(lanes[0], -1) << "no room: nothing written";
    const RoadMapRoad *routes[4] = {};
    EXPECT_EQ(RoadMapRoutes(RoadMapJunctionAt(0), road, road, routes, 4), 0);
    // After unloading, a lookup has to return null rather than reach into the old section.
    TrackDataUnload();
    EXPECT_EQ(gRoadMap, nullptr);
    EXPECT_EQ(RoadMapRoadAt(0), nullptr);
}

}  // namespace
