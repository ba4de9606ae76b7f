// Grid spots looked up by kind and number, and cars placed on the demo oval
// against a collision model of its road built from the oval's description.
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKEngineStubs.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackData.h"
#include "game/track/Triggers.h"
#include "tests/engine/CollideTestModel.h"
#include "tests/game/GameDataRoot.h"
#include "tests/support/FatalCapture.h"
#include "tools/datagen/DemoOval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A section holding the given {kind, number} spots; spot i's matrix has
// position (i, 0, 0).
std::vector<uint8_t> Section(const std::vector<std::pair<int16_t, int16_t>> &spots)
{
    std::vector<uint8_t> b(7312 + 4 * spots.size(), 0);
    const int32_t count = int32_t(spots.size());
    std::memcpy(b.data(), &count, 4);
    for (size_t i = 0; i < spots.size(); i++) {
        const float x = float(i), one = 1.0f;
        std::memcpy(&b[16 + 64 * i + 48], &x, 4);
        std::memcpy(&b[16 + 64 * i + 60], &one, 4);
        std::memcpy(&b[7312 + 4 * i], &spots[i].first, 2);
        std::memcpy(&b[7312 + 4 * i + 2], &spots[i].second, 2);
    }
    return b;
}

TEST(GridPositions, LowestNumberAndFindByKindAndNumber)
{
    GridPositionsSectionHandler(nullptr, 0);
    EXPECT_EQ(GridPositionFind(0, 0), nullptr);
    EXPECT_EQ(GridPositionLowestNumber(0), -1);

    struct Row {
        std::vector<std::pair<int16_t, int16_t>> spots;
        int32_t kind, lowest;
    };
    const std::vector<Row> rows = {
        {{{2, 0}}, 2, 0},
        {{{2, 3}}, 2, 3},
        {{{2, 5}, {2, 3}}, 2, 3},
        {{{2, 8}}, 2, -1},   // numbers of kind 2 stop at 7
        {{{3, 4}}, 3, -1},   // and of kind 3 at 3
        {{{4, 33}}, 4, 33},
        {{{1, 34}}, 1, -1},
        {{{5, 0}}, 5, -1},   // no such kind
        {{{-1, 0}}, -1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " lowest " << row.lowest);
        std::vector<uint8_t> s = Section(row.spots);
        GridPositionsSectionHandler(s.data(), uint32_t(s.size()));
        EXPECT_EQ(GridPositionLowestNumber(row.kind), row.lowest);
    }

    std::vector<uint8_t> s = Section({{0, 1}, {1, 0}, {0, 0}, {0, 1}});
    GridPositionsSectionHandler(s.data(), uint32_t(s.size()));
    ASSERT_NE(GridPositionFind(0, 0), nullptr);
    EXPECT_EQ(GridPositionFind(0, 0)->m[3][0], 2.0f);
    EXPECT_EQ(GridPositionFind(0, 1)->m[3][0], 0.0f) << "the first of two equal spots";
    EXPECT_EQ(GridPositionFind(1, 0)->m[3][0], 1.0f);
    EXPECT_EQ(GridPositionFind(1, 1), nullptr);
    GridPositionsSectionHandler(nullptr, 0);
    EXPECT_EQ(GridPositionFind(1, 0), nullptr);
}

TEST(GridPositions, SectionCheckRefusesCountsOutsideTheTableAndKindsPastTheSection)
{
    char why[160];
    std::vector<uint8_t> s = Section(std::vector<std::pair<int16_t, int16_t>>(114, {0, 0}));
    EXPECT_TRUE(GridPositionsSectionCheck(s.data(), uint32_t(s.size()), why, sizeof why));
    EXPECT_FALSE(GridPositionsSectionCheck(s.data(), uint32_t(s.size()) - 1, why, sizeof why));
    EXPECT_STREQ(why, "the kind table of 114 spots ends at 7768, past the section's 7767 bytes");
    for (int32_t count : {115, -1}) {
        std::memcpy(s.data(), &count, 4);
        EXPECT_FALSE(GridPositionsSectionCheck(s.data(), uint32_t(s.size()), why, sizeof why)) << count;
    }
    EXPECT_STREQ(why, "the spot count -1 is outside 0..114");
    // A bad section reaching the handler installs nothing.
    GridPositionsSectionHandler(s.data(), uint32_t(s.size()));
    EXPECT_EQ(gGridPositions, nullptr);
}

QKVector V(const DemoOvalVec &v) { return {float(v.x), float(v.y), float(v.z), 1.0f}; }

float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
QKVector Row(const QKMatrix &m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]}; }

// The banked normal of a node of the oval's description.
QKVector Normal(const DemoOvalSample &s)
{
    const double x = s.lateral.y * s.forward.z - s.lateral.z * s.forward.y;
    const double y = s.lateral.z * s.forward.x - s.lateral.x * s.forward.z;
    const double z = s.lateral.x * s.forward.y - s.lateral.y * s.forward.x;
    const double l = std::sqrt(x * x + y * y + z * z);
    return {float(x / l), float(y / l), float(z / l), 0.0f};
}

// A road triangle, corners in the order whose (c2 - c0) x (c1 - c0) is its
// front.
struct RoadTriangle {
    QKVector corner[3];
    uint8_t surface;
};

// The collision world the placement sweeps: the road's triangles, seen by
// queries whose mask meets the model's.
CollideTestModel *sRoad = nullptr;
uint32_t sRoadMask = 0;

uint32_t CollectRoad(const QKIVector *start, const QKIVector *end, uint32_t *buffer, uint32_t capacity)
{
    if (!sRoad || !(gQKCollideFlags & sRoadMask)) return 0;
    QKVector a = {float(start->x), float(start->y), float(start->z), 1.0f};
    QKVector b = {float(end->x), float(end->y), float(end->z), 1.0f};
    QKIBox box;
    QKCollideSegmentBox(&a, &b, &box);
    return sRoad->NodeList(&box, buffer, capacity);
}

class GridPlacement : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        const DemoOval &o = DemoOvalGet();
        // The road and the pit lane: two triangles between each pair of
        // consecutive nodes, their fronts facing up.
        auto quad = [&](const DemoOvalSample &a, const DemoOvalSample &b) {
            const QKVector a0 = V(DemoOval::At(a, -1.0)), a1 = V(DemoOval::At(a, 1.0));
            const QKVector b0 = V(DemoOval::At(b, -1.0)), b1 = V(DemoOval::At(b, 1.0));
            AddFacingUp(a0, a1, b1);
            AddFacingUp(a0, b1, b0);
        };
        for (int32_t n = 0; n < o.nodeCount; n++) quad(o.Node(n), o.Node(n + 1));
        for (int32_t n = o.pitFirstNode; n != o.pitLastNode; n = (n + 1) % o.nodeCount)
            quad(o.PitNode(n), o.PitNode(n + 1));
        QKCollideCacheInit();
        mSavedCollect = QKCollideCollectHook;
        for (const RoadTriangle &t : mRoad) mModel.Add(t.corner[0], t.corner[1], t.corner[2]);
        mModel.surface = 1;
        mModel.BuildGrid(200000.0f);
        SetRoadMask(1);
        QKCollideCollectHook = CollectRoad;
        FatalCapture capture(FatalCapture::Ignore);
        TrackDataLoad(o.folder, o.variant);
        ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();
    }
    void TearDown() override
    {
        TrackDataUnload();
        QKCollideCollectHook = mSavedCollect;
        SetRoadMask(0);
        QKCollideCacheInit();
        GameDataRoot::TearDown();
    }
    void SetRoadMask(uint32_t mask)
    {
        sRoad = mask ? &mModel : nullptr;
        sRoadMask = mask;
    }
    void AddFacingUp(const QKVector &a, const QKVector &b, const QKVector &c)
    {
        // Front: (c - a) x (b - a).
        const float ux = c.x - a.x, uz = c.z - a.z, vx = b.x - a.x, vz = b.z - a.z;
        const bool up = uz * vx - ux * vz > 0.0f;
        mRoad.push_back({{a, up ? b : c, up ? c : b}, 1});
    }
    // Height of the point above the road directly below or above it; a
    // large value when no road is there.
    float AboveRoad(const QKVector &p) const
    {
        float best = 1e30f;
        for (const RoadTriangle &t : mRoad) {
            const QKVector &a = t.corner[0], &b = t.corner[1], &c = t.corner[2];
            // Barycentric in the horizontal plane.
            const float d = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
            const float l1 = ((b.z - c.z) * (p.x - c.x) + (c.x - b.x) * (p.z - c.z)) / d;
            const float l2 = ((c.z - a.z) * (p.x - c.x) + (a.x - c.x) * (p.z - c.z)) / d;
            const float l3 = 1.0f - l1 - l2;
            if (l1 < -1e-4f || l2 < -1e-4f || l3 < -1e-4f) continue;
            const float y = l1 * a.y + l2 * b.y + l3 * c.y;
            if (std::fabs(p.y - y) < std::fabs(best)) best = p.y - y;
        }
        return best;
    }
    static void ExpectOrthonormal(const QKMatrix &m)
    {
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(Dot(Row(m, i), Row(m, i)), 1.0f, 1e-5f) << "row " << i;
            EXPECT_EQ(m.m[i][3], 0.0f);
            for (int j = i + 1; j < 3; j++) EXPECT_NEAR(Dot(Row(m, i), Row(m, j)), 0.0f, 1e-5f) << i << j;
        }
        EXPECT_EQ(m.m[3][3], 1.0f);
    }
    static float StartFraction(float node) { return node / 256.0f - gStartLineOffset; }

    std::vector<RoadTriangle> mRoad;
    CollideTestModel mModel;
    uint32_t (*mSavedCollect)(const QKIVector *, const QKIVector *, uint32_t *, uint32_t) = nullptr;
};

TEST_F(GridPlacement, EveryGridSpotAndPitBoxOfTheDemoOvalIsThere)
{
    for (int32_t kind : {0, 1})
        for (int32_t n = 0; n < 34; n++) EXPECT_NE(GridPositionFind(kind, n), nullptr) << kind << " " << n;
    // The single file gives three up to the pace car's spots of kinds 0, 1
    // and 3, numbered -1.
    for (int32_t n = 0; n < 31; n++) EXPECT_NE(GridPositionFind(4, n), nullptr) << n;
    EXPECT_EQ(GridPositionFind(4, 31), nullptr);
    for (int32_t kind : {0, 1, 3}) EXPECT_NE(GridPositionFind(kind, -1), nullptr) << kind;
    for (int32_t n = 0; n < 8; n++) EXPECT_NE(GridPositionFind(2, n), nullptr) << n;
    for (int32_t n = 0; n < 4; n++) EXPECT_NE(GridPositionFind(3, n), nullptr) << n;
    EXPECT_EQ(GridPositionFind(0, 34), nullptr);
    for (int32_t kind = 0; kind < 5; kind++) EXPECT_EQ(GridPositionLowestNumber(kind), 0);
    // Grid slot 0 stands on the road beside the start line.
    const QKMatrix *slot = GridPositionFind(0, 0);
    EXPECT_NEAR(AboveRoad(Row(*slot, 3)), 0.0f, 1.0f);
    EXPECT_LT(slot->m[3][2], float(DemoOvalGet().gates[0].distance));
}

TEST_F(GridPlacement, ACarLandsOnTheBankedRoadAlignedWithItsNode)
{
    const DemoOval &o = DemoOvalGet();
    // Halfway along node 77, in the first turn: the node's forward line
    // leaves the curved, banked road.
    const float f = StartFraction(77.5f);
    QKMatrix m;
    GridPositionPlaceCar(0, -1, f, 0.3f, &m);
    ExpectOrthonormal(m);
    const QKVector up = Normal(o.Node(77)), forward = V(o.Node(77).forward);
    EXPECT_GT(Dot(Row(m, 1), up), 0.99999f);
    EXPECT_GT(Dot(Row(m, 2), {forward.x, forward.y, forward.z, 0.0f}), 0.99999f);
    EXPECT_NEAR(AboveRoad(Row(m, 3)), 0.0f, 1.0f) << "on the road";

    QKVector p;
    ASSERT_EQ(TrackAIPointAtDistance(0, &p, TrackAIToLapFraction(f), 0.3f), 1);
    EXPECT_GT(std::fabs(AboveRoad(p)), 20.0f) << "the undropped point is off the road";
    // Dropped straight along the up row.
    const QKVector d = {m.m[3][0] - p.x, m.m[3][1] - p.y, m.m[3][2] - p.z, 0.0f};
    const float along = Dot(d, Row(m, 1));
    EXPECT_NEAR(Dot(d, d), along * along, 1.0f);

    // Along a driving line: the centre line's direction at the node.
    GridPositionPlaceCar(0, 6, f, 0.0f, &m);
    ExpectOrthonormal(m);
    const DemoOvalVec a = o.LinePoint(6, 77), b = o.LinePoint(6, 78);
    QKVector line = {float(b.x - a.x), float(b.y - a.y), float(b.z - a.z), 0.0f};
    const float len = std::sqrt(Dot(line, line));
    line = {line.x / len, line.y / len, line.z / len, 0.0f};
    EXPECT_GT(Dot(Row(m, 2), line), 0.99999f);
    EXPECT_NEAR(AboveRoad(Row(m, 3)), 0.0f, 1.0f);
}

TEST_F(GridPlacement, WithAHintTheCarIsNotDroppedAndTheHintIsUsedOnce)
{
    const float f = StartFraction(77.5f);
    QKVector p;
    ASSERT_EQ(TrackAIPointAtDistance(0, &p, TrackAIToLapFraction(f), 0.3f), 1);
    const TrackPosition hint = {76, 0, 0.0f, 0};
    GridPositionSetHint(&hint);
    QKMatrix m;
    GridPositionPlaceCar(0, -1, f, 0.3f, &m);
    EXPECT_EQ(gGridHint, nullptr);
    EXPECT_EQ(m.m[3][0], p.x);
    EXPECT_EQ(m.m[3][1], p.y);
    EXPECT_EQ(m.m[3][2], p.z);
    EXPECT_GT(Dot(Row(m, 1), Normal(DemoOvalGet().Node(77))), 0.99999f);

    GridPositionPlaceCar(0, -1, f, 0.3f, &m);
    EXPECT_NEAR(AboveRoad(Row(m, 3)), 0.0f, 1.0f) << "the next placement drops again";

    // A hint too far away for the search: the node the point was made on.
    const TrackPosition far = {200, 0, 0.0f, 0};
    GridPositionSetHint(&far);
    GridPositionPlaceCar(0, -1, f, 0.3f, &m);
    EXPECT_GT(Dot(Row(m, 1), Normal(DemoOvalGet().Node(77))), 0.99999f);
    EXPECT_EQ(m.m[3][1], p.y);
}

TEST_F(GridPlacement, APitPlacementFoundOnTheLapTakesTheLapNode)
{
    const DemoOval &o = DemoOvalGet();
    // Near the pit lane's end it runs beside the track: a point half a width
    // beyond its track-side edge (lateral +1.5) is nearer the lap node's
    // centre than its own.
    const float f = StartFraction(27.5f);
    QKVector p;
    ASSERT_EQ(TrackAIPointAtDistance(1, &p, TrackAIToLapFraction(f), 1.5f), 1);
    TrackPosition found = {-1, 0, 0.0f, 0};
    ASSERT_EQ(TrackAIFindNode(&found, &p), 0);
    ASSERT_EQ(found.set, 0);
    ASSERT_EQ(found.node, 27);

    QKMatrix m;
    GridPositionPlaceCar(1, -1, f, 1.5f, &m);
    ExpectOrthonormal(m);
    EXPECT_GT(Dot(Row(m, 1), Normal(o.Node(27))), 0.99999f) << "the lap node's banking, not the flat pit lane's";
    EXPECT_LT(Dot(Row(m, 1), {0.0f, 1.0f, 0.0f, 0.0f}), 0.999f);
    EXPECT_NEAR(AboveRoad(Row(m, 3)), 0.0f, 1.0f);

    // A fraction outside the pit lane places on the lap.
    GridPositionPlaceCar(1, -1, StartFraction(128.5f), 0.0f, &m);
    ExpectOrthonormal(m);
    EXPECT_GT(Dot(Row(m, 1), Normal(o.Node(128))), 0.99999f);
    EXPECT_NEAR(AboveRoad(Row(m, 3)), 0.0f, 1.0f);
}

TEST_F(GridPlacement, DroppingSeesOnlyMaskOneAndKeepsAPointWithNothingBelow)
{
    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[3][0] = 0.0f;
    m.m[3][1] = 20000.0f;
    m.m[3][2] = 500000.0f;
    gQKCollideFlags = 0xffffffffu;
    GridPositionPlaceAt(&m);
    EXPECT_NEAR(AboveRoad(Row(m, 3)), 0.0f, 1.0f);
    EXPECT_EQ(gQKCollideFlags, 0xffffffffu) << "the query mask is put back";

    SetRoadMask(4);
    m.m[3][1] = 20000.0f;
    GridPositionPlaceAt(&m);
    EXPECT_EQ(m.m[3][1], 20000.0f) << "a sight-line-only model is not the road";

    SetRoadMask(1);
    m.m[3][1] = 150000.0f;  // further above than the sweep reaches
    GridPositionPlaceAt(&m);
    EXPECT_EQ(m.m[3][1], 150000.0f);
}

}  // namespace

// The pace car parks up beyond the low edge, where the park-up's corridor
// (no lower limit, the inner edge's upper one) lets it go: its line over the
// park-up stretch and its spot at the stretch's end lie on the pit area's
// outer apron, past the track's edge (-1) and within the reach (1.1) at
// which the lap's nodes still find a car.
TEST_F(GridPlacement, ThePaceCarsParkUpLineAndSpotLieBeyondTheLowEdgeOnTheApron)
{
    TrackAIRange range = {};
    TrackAIGetMarkerRange(12, &range);
    const QKMatrix *spot = GridPositionFind(3, -1);
    ASSERT_NE(spot, nullptr);
    // A car driving onto the apron from the lap is found on the lap's nodes.
    TrackPosition at = {range.start, 0, 0.0f, 0};
    const QKVector p = Row(*spot, 3);
    ASSERT_EQ(TrackAIFindNode(&at, &p), 0);
    ASSERT_EQ(at.set, 0) << "found on the lap's nodes";
    const float lateral = TrackAILateralOf(at.node, 0, &p);
    EXPECT_LT(lateral, -1.0f);
    EXPECT_GT(lateral, -1.1f);
    for (int32_t n = range.start; n != TrackAIWrapNode(at.node, 1); n = TrackAIWrapNode(n, 1)) {
        const TrackAILateral *line = TrackAIGetLateral(TRACKAI_PARKUP_LINE, n);
        ASSERT_NE(line, nullptr);
        EXPECT_LT(line->lap, -1.0f) << "node " << n;
        EXPECT_GT(line->lap, -1.1f) << "node " << n;
        float lower = 0.0f, upper = 0.0f;
        TrackAILateralLimits(TrackAIGetNode(n, 0), 0x2, &lower, &upper);
        EXPECT_LT(lower, line->lap) << "node " << n;
        EXPECT_GT(upper, line->lap) << "node " << n;
    }
}
