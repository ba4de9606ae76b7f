// The Track AI section and the timing gates on the demo oval: points of the
// oval's description found on their nodes by the local and the global
// search, lap positions, node ranges, lateral limits, shade samples, node
// lights, the lines computed at install, the cars re-found on a new track,
// and the gates passed by a car driven round.
#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/track/TrackAI.h"
#include "game/track/Sky.h"
#include "game/track/TrackData.h"
#include "game/track/TrackStubs.h"
#include "game/track/Triggers.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/FileBytes.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The sight-line test the module starts with.
static const TrackAISightBlocked sDefaultSight = gTrackAISightBlocked;

namespace {

constexpr float kSpacing = 94297.5f;   // the demo oval: 1.5 miles in 256 nodes

QKVector V(const DemoOvalVec &v) { return QKVector{float(v.x), float(v.y), float(v.z), 0.0f}; }

// A point of the oval: distance in nodes along the lap, lateral coordinate
// on the lap, raised by height.
QKVector LapPoint(double nodes, double lateral, double height = 0.0)
{
    const DemoOval &o = DemoOvalGet();
    return V(DemoOval::At(o.Sample(nodes * o.nodeSpacing), lateral, height));
}

// A point of the pit lane: node n of the pit lane moved fraction f along it.
QKVector PitPoint(int32_t n, double f, double lateral)
{
    const DemoOval &o = DemoOvalGet();
    const DemoOvalSample s = o.PitNode(n);
    const DemoOvalVec p = DemoOval::At(s, lateral);
    return QKVector{float(p.x + s.forward.x * f * o.nodeSpacing), float(p.y),
                    float(p.z + s.forward.z * f * o.nodeSpacing), 0.0f};
}


class TrackAITest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = fs::path(testing::TempDir()) / (std::string("trackai_") + info->name());
        fs::remove_all(mRoot);
        fs::create_directories(mRoot);
        mConsole = gQKConsoleMode;
        gQKConsoleMode = 1;
        QKMemoryInit(256, 0, 0);
        QKFileInit(64);
        QKFrameInit(64);
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", mRoot.c_str());
        QKFileInitDataRoots(&mPc);
        mGood = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        Put("Tracks/Texas/Texas0.btd", mGood);
    }
    void TearDown() override
    {
        TrackDataUnload();
        TrackAIShutdown();
        QKFrameShutdown();
        QKFileShutdown();
        QKMemoryShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        gActiveCount = 0;
        CarStubClear();
        gTrackAISightBlocked = sDefaultSight;
        gSkyAmbientLight = nullptr;
        gSunDirection = QKVector{0.0f, -1.0f, 0.0f, 0.0f};
        TrackAISetWidthFactor(0.0f);
        gQKConsoleMode = mConsole;
        fs::remove_all(mRoot);
    }
    void Put(const std::string &rel, const std::vector<uint8_t> &bytes)
    {
        fs::path p = mRoot / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    // Loads bytes as variant v of the demo track; no error expected.
    void Load(const std::vector<uint8_t> &bytes, int32_t v = 0)
    {
        Put("Tracks/Texas/Texas" + std::to_string(v) + ".btd", bytes);
        FatalCapture capture(FatalCapture::Ignore);
        TrackDataLoad("Tracks\\Texas", v);
        ASSERT_TRUE(capture.Caught().empty()) << capture.LastMessage();
        ASSERT_NE(gTrackAI, nullptr);
    }
    uint32_t AI() const { return GetU32(mGood, 8 + 12 * 3); }

    fs::path mRoot;
    QKSysPCConfig mPc;
    std::vector<uint8_t> mGood;
    uint32_t mConsole = 0;
};

struct FindRow {
    const char *what;
    QKVector point;
    int32_t hintNode, hintSet;   // the local search starts here
    int32_t node, set;
    float fraction, lateral;
};

TEST_F(TrackAITest, OvalPointsAreFoundOnTheirNodesByTheLocalAndTheGlobalSearch)
{
    Load(mGood);
    EXPECT_EQ(gTrackNodeCount, 256);
    EXPECT_FLOAT_EQ(gTrackLength, 24140160.0f);
    const std::vector<FindRow> rows = {
        {"front straight, centre", LapPoint(10.25, 0.0), 7, 0, 10, 0, 0.25f, 0.0f},
        {"turn one, low", LapPoint(100.5, 0.5), 104, 0, 100, 0, 0.493385f, 0.505138f},
        {"back straight, high", LapPoint(140.75, -0.8), 150, 0, 140, 0, 0.75f, -0.8f},
        {"turn two, raised", LapPoint(200.1, 0.9, 30000.0), 190, 0, 200, 0, 0.097628f, 0.737509f},
        {"turn two, 60000 below", LapPoint(180.3, 0.4, -60000.0), 181, 0, 180, 0, 0.296832f, 0.727244f},
        {"end of the last node", LapPoint(255.9995, 0.2), 250, 0, 255, 0, 0.999f, 0.2f},
        {"beside the pit lane, from the pit lane", LapPoint(5.5, 0.3), 5, 1, 5, 0, 0.5f, 0.3f},
        {"pit lane before node 0", PitPoint(255, 0.7, -0.5), 253, 0, 255, 1, 0.7f, -0.5f},
        {"pit lane on node 0", PitPoint(0, 0.4, 0.0), 2, 0, 0, 1, 0.4f, 0.0f},
        {"pit lane after node 0", PitPoint(1, 0.6, 0.7), 254, 1, 1, 1, 0.6f, 0.7f},
    };
    for (const FindRow &r : rows) {
        SCOPED_TRACE(r.what);
        TrackPosition local = {r.hintNode, r.hintSet, 0.0f, 0x1234u};
        ASSERT_EQ(TrackAIFindNode(&local, &r.point), 0);
        EXPECT_EQ(local.node, r.node);
        EXPECT_EQ(local.set, r.set);
        EXPECT_NEAR(local.fraction, r.fraction, 2e-4f);
        EXPECT_LE(local.fraction, 0.999f);
        EXPECT_EQ(local.word4, 0x1234u) << "the fourth word is only carried";
        EXPECT_NEAR(gFindFraction, (float(r.node) + local.fraction) / 256.0f, 1e-6f);
        EXPECT_NEAR(TrackAILateralOf(local.node, local.set, &r.point), r.lateral, 2e-4f);

        TrackPosition global = {-1, -1, 0.0f, 0x1234u};
        ASSERT_EQ(TrackAIFindNode(&global, &r.point), 0);
        EXPECT_EQ(global.node, local.node);
        EXPECT_EQ(global.set, local.set);
        EXPECT_FLOAT_EQ(global.fraction, local.fraction);
    }
}

TEST_F(TrackAITest, PointsAboveOrFarAcrossANodeAreRefusedUnlessTheSetScoresThem)
{
    Load(mGood);
    // 60000 above the centre of node 100 is outside the 50000 above it a
    // node reaches; 60000 below is inside its 80000.
    const QKVector above = LapPoint(100.5, 0.0, 60000.0), below = LapPoint(100.5, 0.0, -60000.0);
    TrackPosition p = {100, 0, 0.5f, 0};
    EXPECT_EQ(TrackAIFindNode(&p, &above), 2);
    EXPECT_EQ(gFindFraction, -1.0f);
    TrackPosition g = {-1, -1, 0.0f, 0};
    EXPECT_EQ(TrackAIFindNode(&g, &above), 2);
    EXPECT_EQ(g.node, -1);
    EXPECT_EQ(TrackAIFindNode(&p, &below), 0);
    EXPECT_EQ(p.node, 100);

    // Lateral 1.2 on the lap, which does not score, and no pit lane there.
    const QKVector wide = LapPoint(100.5, 1.2);
    TrackPosition w = {99, 0, 0.25f, 7};
    EXPECT_EQ(TrackAIFindNode(&w, &wide), 2);
    EXPECT_EQ(w.node, 99);
    EXPECT_EQ(w.set, 0);
    EXPECT_EQ(w.fraction, 0.25f) << "the record stays as it was";
    EXPECT_NEAR(TrackAILateralOf(100, 0, &wide), 1.2f, 0.01f);

    // Lateral -1.6 on pit node 5 lies at 1.19 on the lap node, also refused
    // there; the pit lane scores it and keeps it.
    const QKVector across = PitPoint(5, 0.5, -1.6);
    TrackPosition s = {5, 0, 0.0f, 0};
    ASSERT_EQ(TrackAIFindNode(&s, &across), 0);
    EXPECT_EQ(s.node, 5);
    EXPECT_EQ(s.set, 1);
    EXPECT_NEAR(s.fraction, 0.5f, 2e-4f);

    // The walk visits the previous node and ten either side of it, unless
    // the whole lap is searched.
    const QKVector ten = LapPoint(110.5, 0.0), eleven = LapPoint(111.5, 0.0), back = LapPoint(90.5, 0.0);
    TrackPosition h = {100, 0, 0.0f, 0};
    EXPECT_EQ(TrackAIFindNode(&h, &eleven), 2);
    EXPECT_EQ(TrackAIFindNode(&h, &ten), 0);
    EXPECT_EQ(h.node, 110);
    h = {100, 0, 0.0f, 0};
    EXPECT_EQ(TrackAIFindNode(&h, &back), 0);
    EXPECT_EQ(h.node, 90);
    h = {100, 0, 0.0f, 0};
    gFindFullCircle = 1;
    EXPECT_EQ(TrackAIFindNode(&h, &eleven), 0);
    gFindFullCircle = 0;
    EXPECT_EQ(h.node, 111);

    // No section: nothing but the lap fraction changes.
    TrackDataUnload();
    TrackPosition none = {5, 1, 0.5f, 0};
    gFindFraction = 0.5f;
    EXPECT_EQ(TrackAIFindNode(&none, &across), 1);
    EXPECT_EQ(gFindFraction, -1.0f);
    EXPECT_EQ(none.node, 5);
    EXPECT_EQ(TrackAIGetNode(5, 0), nullptr) << "nothing reads the freed block";
}

TEST_F(TrackAITest, NodeIndicesWrapModuloTheCountAndLapFractionsPlacePoints)
{
    Load(mGood);
    const struct {
        int32_t n, delta, wrapped;
    } wraps[] = {{255, 1, 0}, {0, -1, 255}, {10, 300, 54}, {10, 600, 98}, {0, -600, 168}, {100, 0, 100}};
    for (const auto &w : wraps) EXPECT_EQ(TrackAIWrapNode(w.n, w.delta), w.wrapped) << w.n << " + " << w.delta;

    // A pit set wrapping through node 0: node 255 and node 0 are
    // neighbouring elements.
    const TrackAINode *n255 = TrackAIGetNode(255, 1), *n0 = TrackAIGetNode(0, 1);
    ASSERT_NE(n255, nullptr);
    EXPECT_EQ(n0, n255 + 1);
    EXPECT_EQ(TrackAIGetNode(228, 1), n255 - 27);
    EXPECT_EQ(TrackAIGetNode(29, 1), nullptr);
    EXPECT_EQ(TrackAIGetNode(227, 1), nullptr);
    EXPECT_EQ(TrackAIGetNode(256, 0), nullptr);
    EXPECT_EQ(TrackAIGetNode(-1, 0), nullptr);

    // Lap fraction 1.25: a quarter lap from node 0, node 64's centre.
    QKVector out = {};
    ASSERT_EQ(TrackAIPointAtDistance(0, &out, 1.25f, 0.0f), 1);
    const QKVector quarter = LapPoint(64.0, 0.0);
    EXPECT_NEAR(out.x, quarter.x, 2.0f);
    EXPECT_NEAR(out.z, quarter.z, 2.0f);
    EXPECT_EQ(TrackAIPointAtDistance(1, &out, 1.25f, 0.0f), 0) << "node 64 has no pit node";
    ASSERT_EQ(TrackAIPointAtDistance(1, &out, 0.0f, 0.0f), 1);
    EXPECT_NEAR(out.x, 185000.0f, 2.0f) << "the pit lane lies outside the front straight";

    // Start-line fractions count from the Start gate, half a node on.
    EXPECT_NEAR(gStartLineOffset, 0.5f / 256.0f, 1e-6f);
    EXPECT_NEAR(TrackAINodeFraction(0), 1.0f - 0.5f / 256.0f, 1e-6f);
    EXPECT_NEAR(TrackAIFromLapFraction(0.5f), 0.5f - 0.5f / 256.0f, 1e-6f);
    EXPECT_NEAR(TrackAIToLapFraction(0.999f), 0.999f + 0.5f / 256.0f - 1.0f, 1e-6f);
}

TEST_F(TrackAITest, MarkerRangesAndTheProgressThroughThem)
{
    Load(mGood);
    const uint16_t expected[17][2] = {
        {238, 18},  {240, 14}, {206, 24}, {242, 18}, {250, 6},   {236, 239}, {206, 240}, {14, 24}, {206, 234},
        {202, 234}, {14, 18},  {230, 0},  {29, 33},   {242, 247}, {250, 14}, {236, 239}, {115, 206},
    };
    for (uint32_t r = 0; r < 17; r++) {
        TrackAIRange range = {999, 999};
        TrackAIGetMarkerRange(r, &range);
        EXPECT_EQ(range.start, expected[r][0]) << "range " << r;
        EXPECT_EQ(range.end, expected[r][1]) << "range " << r;
    }
    TrackAIRange untouched = {7, 8};
    TrackAIGetMarkerRange(17, &untouched);
    EXPECT_EQ(untouched.start, 7);

    const struct {
        uint32_t range;
        int32_t n;
        float progress, inverse;
    } rows[] = {
        {12, 31, 0.5f, 0.5f},           {12, 28, 0.0f, 0.0f},          {12, 34, 1.0f, 1.0f},
        {0, 250, 12.0f / 36.0f, 12.0f / 36.0f}, {0, 10, 28.0f / 36.0f, 28.0f / 36.0f},
        {0, 238, 0.0f, 0.0f},           {0, 100, 1.0f, 0.0f},          {0, 18, 1.0f, 0.0f},
    };
    for (const auto &row : rows) {
        EXPECT_FLOAT_EQ(TrackAIRangeProgress(row.range, row.n), row.progress) << row.range << " at " << row.n;
        EXPECT_FLOAT_EQ(TrackAIRangeProgressInv(row.range, row.n), row.inverse) << row.range << " at " << row.n;
    }

    // "Pit Approach" 4 nodes after "Pit Depart": half of 4 is raised to 5.
    // A range that starts where it ends has no progress.
    std::vector<uint8_t> b = mGood;
    PutU16(b, AI() + 16 + 2 * 5, 202);
    PutU16(b, AI() + 16 + 2 * 19, 29);
    Load(b, 1);
    TrackAIRange r16 = {};
    TrackAIGetMarkerRange(16, &r16);
    EXPECT_EQ(r16.start, 201);
    EXPECT_EQ(r16.end, 206);
    for (int32_t n : {28, 29, 30}) {
        EXPECT_EQ(TrackAIRangeProgress(12, n), 0.0f);
        EXPECT_EQ(TrackAIRangeProgressInv(12, n), 0.0f);
    }
}

TEST_F(TrackAITest, LateralLimitsTakeTheSlotsAskedForAndTheEdgeWhenNoLowerOneIs)
{
    Load(mGood);
    // The demo's slots: 0 lower -0.9, 1 upper 0.95, 2 lower -1.0, 3 upper 1.5,
    // 4 lower -0.95, 5 upper 1.5, 6 lower -1.5, 7 upper -1.7.
    TrackAINode node = *TrackAIGetNode(40, 0);
    const struct {
        uint32_t mask;
        float lower, upper;
        uint32_t flags;
    } rows[] = {
        {0x100, -1.0f, 100000.0f, 0x500}, {0x400, -1.0f, 100000.0f, 0x500}, {0x0, -100000.0f, 100000.0f, 0},
        {0x5, -0.9f, 100000.0f, 0x5},     {0x105, -0.9f, 100000.0f, 0x5},   {0x104, -1.0f, 100000.0f, 0x4},
        {0xa, -100000.0f, 0.95f, 0xa},    {0x8, -100000.0f, 1.5f, 0x8},     {0xf0, -0.95f, -1.7f, 0xf0},
        {0x10f, -0.9f, 0.95f, 0xf},
    };
    for (const auto &row : rows) {
        float lower = 0.0f, upper = 0.0f;
        EXPECT_EQ(TrackAILateralLimits(&node, row.mask, &lower, &upper), row.flags) << std::hex << row.mask;
        EXPECT_FLOAT_EQ(lower, row.lower) << std::hex << row.mask;
        EXPECT_FLOAT_EQ(upper, row.upper) << std::hex << row.mask;
    }
    // A lower limit beyond the edge is raised to it when bit 8 is asked.
    node.limits[0] = -1.3f;
    node.limits[2] = -1.5f;
    float lower = 0.0f, upper = 0.0f;
    EXPECT_EQ(TrackAILateralLimits(&node, 0x105, &lower, &upper), 0x505u);
    EXPECT_FLOAT_EQ(lower, -1.0f);
    EXPECT_EQ(TrackAILateralLimits(&node, 0x5, &lower, &upper), 0x5u);
    EXPECT_FLOAT_EQ(lower, -1.3f);

    // The width factor narrows the upper limit by the node's narrowing.
    node.narrowing = 1.5f;
    EXPECT_EQ(TrackAISetWidthFactor(0.5f), 0.5f);
    TrackAILateralLimits(&node, 0x2, &lower, &upper);
    EXPECT_NEAR(upper, 0.95f - 0.5f * 0.5f * 0.4f, 1e-6f);
    TrackAILateralLimits(&node, 0x8, &lower, &upper);
    EXPECT_FLOAT_EQ(upper, 1.5f) << "only slot 1 is narrowed";
    node.narrowing = 3.0f;
    TrackAILateralLimits(&node, 0x2, &lower, &upper);
    EXPECT_NEAR(upper, 0.95f - 0.5f * 0.4f, 1e-6f);
}

// A wall in the plane x = 0 beside node 10 only, between the track and the
// sun, which stands low in the +x direction.
bool WallBesideNode10(const QKIVector *a, const QKIVector *b)
{
    const float z = 10.0f * kSpacing;
    if (gQKCollideFlags != 5) return false;
    if (std::fabs(float(a->z) - z) > 1000.0f) return false;
    return (a->x < 0) != (b->x < 0);
}

TEST_F(TrackAITest, ShadeSamplesComeFromSweepsTowardsTheSunAndBlendTowardsTheNeighbour)
{
    Load(mGood);
    gSunDirection = QKVector{-1.0f, 0.0f, 0.0f, 0.0f};
    gTrackAISightBlocked = WallBesideNode10;
    TrackAIBuildLateralFlags();
    EXPECT_EQ(gQKCollideFlags, 0xffffffffu);
    const uint8_t shaded[8] = {255, 255, 255, 255, 32, 32, 32, 32};
    EXPECT_EQ(std::memcmp(TrackAIGetNode(10, 0)->shade, shaded, 8), 0);
    for (int32_t n : {9, 11})
        for (int k = 0; k < 8; k++) EXPECT_EQ(TrackAIGetNode(n, 0)->shade[k], 255) << n << " " << k;

    // x = 3.5 on the centre: the mean of samples 3 and 4.
    QKVector centre;
    TrackAINodeCentre(TrackAIGetNode(10, 0), &centre);
    const TrackPosition at10 = {10, 0, 0.0f, 0};
    float value = 0.0f;
    ASSERT_EQ(TrackAISunShadeAt(&at10, &centre, &value, &centre), 1);
    EXPECT_NEAR(value, 143.5f / 255.0f, 1e-6f);
    // A quarter node on, blended a quarter towards node 11 (lit); half a
    // node back, half towards node 9.
    QKVector ahead = centre, behind = centre;
    ahead.z += 0.25f * kSpacing;
    behind.z -= 0.5f * kSpacing;
    ASSERT_EQ(TrackAISunShadeAt(&at10, &ahead, &value, &centre), 1);
    EXPECT_NEAR(value, 143.5f / 255.0f + (1.0f - 143.5f / 255.0f) * 0.25f, 1e-5f);
    ASSERT_EQ(TrackAISunShadeAt(&at10, &behind, &value, &centre), 1);
    EXPECT_NEAR(value, 143.5f / 255.0f + (1.0f - 143.5f / 255.0f) * 0.5f, 1e-5f);
    // Outside the samples (lateral 2 from the centre) or on no node: fully lit.
    QKVector outside = centre;
    outside.x -= 150000.0f * std::cos(5.0f * 3.14159265f / 180.0f);
    outside.y -= 150000.0f * std::sin(5.0f * 3.14159265f / 180.0f);
    EXPECT_EQ(TrackAISunShadeAt(&at10, &outside, &value, &centre), 0);
    EXPECT_EQ(value, 1.0f);
    const TrackPosition none = {-1, 0, 0.0f, 0};
    EXPECT_EQ(TrackAISunShadeAt(&none, &centre, &value, &centre), 0);
    EXPECT_EQ(value, 1.0f);
}

TEST_F(TrackAITest, EachNodeLightUsesItsOwnEntryAndFadesOverItsDistance)
{
    Load(mGood);
    TrackAIInit();
    const TrackAINode *node = TrackAIGetNode(10, 0);
    // The viewer 60000 straight above the node's position, 5000 along it.
    const QKVector viewer = {node->position[0] + node->forward[0] * 5000.0f, node->position[1] + 60000.0f,
                             node->position[2] + node->forward[2] * 5000.0f, 0.0f};
    TrackAINodeLights lights = {};
    lights.light[0] = {0, 0, 1, 1, {9, 0, 9, 0, 9, 0, 255, 0}};          // reaches 200: out
    lights.light[1] = {0, 0, 500, 200, {1, 0, 2, 0, 3, 0, 4, 0}};       // 50000 full, 20000 fade
    Light ambient = {};
    gSkyAmbientLight = &ambient;
    TrackAISetNodeLights(node, &lights, &viewer);
    ASSERT_EQ(gQKLightCount, 2u);
    Light *second = gQKLightSet[0].light;
    EXPECT_NEAR(gQKLightSet[0].intensity, 0.5f, 1e-4f);
    EXPECT_EQ(gQKLightSet[0].kind, 0);
    EXPECT_EQ(second->colour.blue, 1);
    EXPECT_EQ(second->colour.green, 2);
    EXPECT_EQ(second->colour.red, 3);
    EXPECT_EQ(second->colour.alpha, 4);
    EXPECT_EQ(gQKShadingLight, second);
    EXPECT_EQ(gQKLightSet[1].light, &ambient);
    EXPECT_EQ(gQKLightSet[1].intensity, 1.0f);
    EXPECT_EQ(gQKLightSet[1].kind, 6);
    // The light shines from its point towards the viewer: straight up.
    const QKMatrix *world = QKFrameGetWorld(second->frame);
    EXPECT_NEAR(world->m[2][1], 1.0f, 1e-5f);

    // Without a fade a light is on, fully, up to its near distance.
    gSkyAmbientLight = nullptr;
    lights.light[0] = {0, 0, 700, 0, {5, 0, 5, 0, 5, 0, 255, 0}};
    lights.light[1] = {0, 0, 500, 0, {1, 0, 2, 0, 3, 0, 4, 0}};
    TrackAISetNodeLights(node, &lights, &viewer);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(gQKLightSet[0].intensity, 1.0f);
    EXPECT_EQ(gQKLightSet[0].light->colour.blue, 5);
    EXPECT_NE(gQKLightSet[0].light, second);
    lights.light[0].nearDistance = 1;
    TrackAISetNodeLights(node, &lights, &viewer);
    EXPECT_EQ(gQKLightCount, 0u);
    EXPECT_EQ(gQKShadingLight, nullptr);
}

TEST_F(TrackAITest, InstallComputesTheLinesAndReFindsTheRegisteredCars)
{
    // Slots 7 and 3 hold the registered cars; slot 0 holds a car that is
    // not registered and is left alone.
    gDriverSlots[7].carObject = 101;
    gDriverSlots[3].carObject = 102;
    gDriverSlots[0].carObject = 103;
    gActiveSlots[0] = 7;
    gActiveSlots[1] = 3;
    gActiveCount = 2;
    ASSERT_TRUE(CarStubAdd(101, LapPoint(50.5, 0.0)));
    ASSERT_TRUE(CarStubAdd(102, PitPoint(0, 0.25, 0.0)));
    ASSERT_TRUE(CarStubAdd(103, LapPoint(120.5, 0.0)));
    CarGetRecord(101)->trackWord4 = 77;
    Load(mGood);
    EXPECT_EQ(CarGetRecord(101)->trackNode, 50);
    EXPECT_EQ(CarGetRecord(101)->route, 0);
    EXPECT_NEAR(CarGetRecord(101)->trackFraction, 0.5f, 2e-4f);
    EXPECT_EQ(CarGetRecord(101)->trackWord4, 77u);
    EXPECT_EQ(CarGetRecord(102)->trackNode, 0);
    EXPECT_EQ(CarGetRecord(102)->route, 1);
    EXPECT_EQ(CarGetRecord(103)->trackNode, -1);

    // Centre line: along +z on the front straight; in turn one it turns
    // 2 x 0.0362683 radians between its neighbours, 4 x 0.0362683 / pi.
    const TrackAILinePoint *straight = TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, 10);
    EXPECT_NEAR(straight->heading, 0.0f, 1e-6f);
    EXPECT_NEAR(straight->direction[2], 1.0f, 1e-6f);
    EXPECT_NEAR(straight->curvature, 0.0f, 1e-6f);
    EXPECT_NEAR(TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, 60)->curvature, 0.0461783f, 1e-4f);
    EXPECT_NEAR(TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, 60)->heading, -(60.5f * kSpacing - 1950969.4f) / 2600000.0f / 3.14159265f, 1e-4f);
    // Laterals on both sets; the speed word is the file's.
    EXPECT_NEAR(TrackAIGetLateral(TRACKAI_CENTRE_LINE, 10)->lap, 0.0f, 1e-4f);
    EXPECT_NEAR(TrackAIGetLateral(TRACKAI_CENTRE_LINE, 10)->pit, 185000.0f / 60000.0f, 1e-4f);
    EXPECT_NEAR(TrackAIGetLateral(TRACKAI_HIGH_LINE, 100)->lap, -0.6f, 1e-4f);
    EXPECT_EQ(TrackAIGetLateral(TRACKAI_RACING_LINE_0, 10)->speed, 192);
    EXPECT_EQ(TrackAIGetLateral(TRACKAI_CENTRE_LINE, 10)->speed, 255);

    // Points of a line far ahead or behind wrap round the lap.
    const TrackPosition at10 = {10, 0, 0.5f, 0};
    QKVector p = {};
    TrackAILinePointAt(&at10, TRACKAI_CENTRE_LINE, 3.0f * 256.0f * kSpacing + 0.25f * kSpacing, &p);
    EXPECT_NEAR(p.z, 10.75f * kSpacing, 20.0f);
    TrackAILinePointAt(&at10, TRACKAI_CENTRE_LINE, -3.0f * 256.0f * kSpacing, &p);
    EXPECT_NEAR(p.z, 10.5f * kSpacing, 20.0f);
    EXPECT_NEAR(TrackAILineDistance(10, 20, TRACKAI_CENTRE_LINE), 10.0f * kSpacing, 1.0f);
    EXPECT_NEAR(TrackAILineDistance(20, 10, TRACKAI_CENTRE_LINE), -10.0f * kSpacing, 1.0f);
    EXPECT_NEAR(TrackAILineDistance(250, 5, TRACKAI_CENTRE_LINE), 11.0f * kSpacing, 1.0f);
    EXPECT_NEAR(TrackAILineLateral(10, 0, TRACKAI_HIGH_LINE, 0.5f), -0.6f, 1e-4f);
    EXPECT_EQ(TrackAILineLateral(-1, 0, TRACKAI_HIGH_LINE, 0.5f), 0.0f);

    // The nearer set of a point, and a lateral carried across to the other.
    const QKVector lap5 = LapPoint(5.0, 0.0);
    EXPECT_EQ(TrackAINearerSet(5, &lap5), 0);
    const QKVector pit = PitPoint(5, 0.0, 0.2);
    EXPECT_EQ(TrackAINearerSet(5, &pit), 1);
    EXPECT_EQ(TrackAINearerSet(100, &pit), 0);
    EXPECT_EQ(TrackAINearerSet(300, &pit), -1);
    float t = 1.0f;
    TrackAIConvertLateral(5, 5, 0, 1, &t);
    EXPECT_NEAR(t, 75000.0f * std::cos(5.0f * 3.14159265f / 180.0f) / 60000.0f, 1e-4f);
}

// A Start gate whose centre lies on no node leaves the lap counted from
// node 0 and says so, naming the file and the gate.
TEST_F(TrackAITest, AStartGateOnNoNodeIsReportedAndTheStartLineStaysAtNodeZero)
{
    std::vector<uint8_t> b = mGood;
    const uint32_t triggers = GetU32(b, 8 + 12 * 1);
    for (uint32_t k : {0u, 12u}) PutU32(b, triggers + 8 + k, GetU32(b, triggers + 8 + k) + 40000000u);
    Put("Tracks/Texas/Texas3.btd", b);
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad("Tracks\\Texas", 3);
    ASSERT_EQ(capture.Caught().size(), 1u);
    EXPECT_EQ(capture.LastMessage(),
              "Triggers: Tracks\\Texas\\Texas3.btd: the centre of gate 0 \"Start\" lies on no node of the lap.");
    EXPECT_EQ(gStartLineOffset, 0.0f);
    EXPECT_FLOAT_EQ(gTriggerTolerance, kSpacing);
    ASSERT_NE(gTrackAI, nullptr);
    TrackAIRange r11 = {9, 9};
    TrackAIGetMarkerRange(11, &r11);
    EXPECT_EQ(r11.end, 0);
}

// A track without gates counts its lap from node 0, not from the start gate
// of the track loaded before it.
TEST_F(TrackAITest, ATrackWithoutGatesCountsFromNodeZero)
{
    Load(mGood);
    ASSERT_GT(gStartLineOffset, 0.0f);
    std::vector<uint8_t> b = mGood;
    PutU32(b, 4, 0x7ffu & ~(1u << 1));
    Put("Tracks/Texas/Texas4.btd", b);
    FatalCapture capture(FatalCapture::Ignore);
    TrackDataLoad("Tracks\\Texas", 4);
    ASSERT_EQ(capture.Caught().size(), 1u);
    EXPECT_EQ(capture.LastMessage(), "TrackData: Triggers is missing.");
    EXPECT_EQ(gTriggersSection, nullptr);
    EXPECT_EQ(gStartLineOffset, 0.0f);
}

// Curvature compares the headings 100000 units either side: with a spacing
// of 10 that is 10000 nodes, 39 laps and 16 nodes, so nodes 44 and 76 for
// node 60, 32 nodes of turn one apart.
TEST_F(TrackAITest, CurvatureLooksPastAWholeLapWhenTheSpacingIsSmall)
{
    std::vector<uint8_t> b = mGood;
    PutF32(b, AI() + 68, 10.0f);
    Load(b, 5);
    EXPECT_NEAR(TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, 60)->curvature, 64.0f * 0.03626827f / 3.14159265f, 2e-4f);
    EXPECT_NEAR(TrackAIGetLinePoint(TRACKAI_CENTRE_LINE, 0)->curvature, 0.0f, 1e-5f);
}

// A "Triggers" section of the given gates: end points and radius factor.
struct GateSpec {
    int32_t a[3], b[3];
    float factor;
};
std::vector<uint8_t> GateSection(const std::vector<GateSpec> &gates)
{
    std::vector<uint8_t> s(8 + 32 * gates.size(), 0);
    PutU32(s, 0, uint32_t(gates.size()));
    PutU32(s, 4, 8);
    for (size_t i = 0; i < gates.size(); i++) {
        for (int k = 0; k < 3; k++) {
            PutU32(s, 8 + 32 * i + 4 * k, uint32_t(gates[i].a[k]));
            PutU32(s, 8 + 32 * i + 12 + 4 * k, uint32_t(gates[i].b[k]));
        }
        PutF32(s, 8 + 32 * i + 28, gates[i].factor);
    }
    return s;
}

TEST_F(TrackAITest, GatesAreBuiltFromTheirEndPoints)
{
    std::vector<uint8_t> s = GateSection({
        {{0, 0, 0}, {0, 0, 100000}, 1.0f},
        {{-3, 0, 0}, {0, 0, 0}, 1.0f},
        {{2000000000, 0, 0}, {2000000001, 0, 100}, 2.0f},
    });
    char why[160];
    ASSERT_TRUE(TriggersSectionCheck(s.data(), uint32_t(s.size()), why, sizeof why)) << why;
    gStartLineOffset = 0.25f;
    TriggersBuild(s.data());
    EXPECT_EQ(gTriggersSection, s.data());
    EXPECT_EQ(gStartLineOffset, 0.0f);
    EXPECT_EQ(gTriggerTolerance, 50000.0f);
    const Trigger &g = gTriggers[0];
    EXPECT_FLOAT_EQ(g.normal.x, 1.0f);
    EXPECT_FLOAT_EQ(g.normal.y, 0.0f);
    EXPECT_FLOAT_EQ(g.normal.z, 0.0f);
    EXPECT_FLOAT_EQ(g.centre.z, 50000.0f);
    EXPECT_FLOAT_EQ(g.radius, 50000.0f);
    EXPECT_FLOAT_EQ(g.planeOffset, 0.0f);
    EXPECT_FLOAT_EQ(gTriggers[1].centre.x, -2.0f) << "-3 halved rounds down";
    EXPECT_FLOAT_EQ(gTriggers[2].centre.x, 2000000000.0f) << "the sum does not wrap at 32 bits";
    EXPECT_FLOAT_EQ(gTriggers[2].centre.z, 50.0f);

    // On the plane is not past it; strictly behind is.
    const QKVector on = {0.0f, 5.0f, 7.0f, 0.0f}, behind = {-1.0f, 0.0f, 50000.0f, 0.0f};
    EXPECT_EQ(TriggerIsPast(&on, 0), 0);
    EXPECT_EQ(TriggerIsPast(&behind, 0), 1);
    // The slab is 50000 thick either side until the Track AI places the
    // start line; the reach is 50000 from the centre within the plane.
    const QKVector in = {40000.0f, 0.0f, 90000.0f, 0.0f}, thick = {60000.0f, 0.0f, 50000.0f, 0.0f};
    const QKVector wide = {0.0f, 0.0f, 101000.0f, 0.0f};
    EXPECT_EQ(TriggerIsCrossing(&in, 0), 1);
    EXPECT_EQ(TriggerIsCrossing(&thick, 0), 0);
    EXPECT_EQ(TriggerIsCrossing(&wide, 0), 0);

    // A section of two gates leaves none of the others standing.
    std::vector<uint8_t> two = GateSection({{{0, 0, 0}, {0, 0, 100000}, 1.0f}, {{0, 0, 0}, {100, 0, 0}, 1.0f}});
    TriggersBuild(two.data());
    for (uint32_t n = 2; n < 5; n++) {
        EXPECT_EQ(gTriggers[n].radius, 0.0f) << n;
        const QKVector c = gTriggers[n].centre;
        EXPECT_EQ(TriggerIsCrossing(&c, n), 0) << n;
    }
    EXPECT_EQ(TriggerIsCrossing(&in, 5), 0) << "no sixth gate";

    // Counts outside 1..5 and records past the section are refused.
    PutU32(two, 0, 0);
    EXPECT_FALSE(TriggersSectionCheck(two.data(), uint32_t(two.size()), why, sizeof why));
    EXPECT_STREQ(why, "the gate count 0 is outside 1..5");
    PutU32(two, 0, 3);
    EXPECT_FALSE(TriggersSectionCheck(two.data(), uint32_t(two.size()), why, sizeof why));
}

TEST_F(TrackAITest, ACarDrivenRoundPassesTheTimingGatesInOrderOnceALap)
{
    const QKVector thick = {0.0f, 0.0f, 0.5f * kSpacing + 60000.0f, 0.0f};
    Load(mGood);
    // The start line is the Start gate's lap fraction, half node 0; the slab
    // is one node spacing thick.
    EXPECT_NEAR(gStartLineOffset, 0.5f / 256.0f, 1e-6f);
    EXPECT_FLOAT_EQ(gTriggerTolerance, kSpacing);
    EXPECT_EQ(TriggerIsCrossing(&thick, TRIGGER_START), 1);
    EXPECT_EQ(TriggerIsCrossing(&thick, TRIGGER_SPLIT_1), 0);

    // About 200 mph: 17878 units a tick, at lateral 0.3, for two laps from
    // 1000000 before node 0.
    std::vector<std::pair<uint32_t, double>> passes;
    const double step = 17878.0, lap = 24140160.0;
    QKVector before = LapPoint(-1000000.0 / kSpacing, 0.3);
    for (double d = -1000000.0 + step; d < 2.0 * lap - 1000000.0; d += step) {
        const QKVector now = LapPoint(d / kSpacing, 0.3);
        for (uint32_t g = TRIGGER_START; g <= TRIGGER_SPLIT_2; g++)
            if (TriggerIsPast(&before, g) && !TriggerIsPast(&now, g)) {
                if (TriggerIsCrossing(&now, g)) passes.push_back({g, d});
            }
        before = now;
    }
    ASSERT_EQ(passes.size(), 6u);
    const double at[3] = {0.5 * kSpacing, 0.5 * lap, 0.75 * lap};
    for (size_t i = 0; i < passes.size(); i++) {
        EXPECT_EQ(passes[i].first, i % 3) << i;
        const double expected = at[i % 3] + (i >= 3 ? lap : 0.0);
        EXPECT_NEAR(passes[i].second, expected, step + 2.0) << i;
    }
}

}  // namespace
