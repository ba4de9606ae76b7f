// Track-side instances and the crowd: the rules (names, the crowd's dissolve,
// excitement level, cell and frame tables), small trees that show the level
// of detail, the far limit, the inert kind and billboards facing the camera
// and a sight line, the refusals of bad trees and sections, and the demo
// oval's sets with their track-data section and collision gathers.
#include "game/track/Instances.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/MainLoop.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackSignals.h"
#include "game/view/Camera.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/MeshTreeWriter.h"
#include "tools/datagen/MeshWriter.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- rules

TEST(InstancesRules, NamesMatchEqualOrSixLongerWithoutRegardToCase)
{
    const struct {
        const char *record, *node;
        bool match;
    } cases[] = {
        {"Tree", "Tree", true},          {"tree", "TREE", true},          {"Tree", "Tre_I_00xx", true},
        {"Tree", "Trex_I_00x", true},    {"Tree", "Tree_I_00", false},    {"Tree", "Tree_I_00xxx", false},
        {"Tree", "Tree1", false},        {"Trees", "Tree", false},        {"", "", false},
        {"", "abcdef", false},           {"LightTower", "lighttower", true},
    };
    for (const auto &c : cases) EXPECT_EQ(InstancesNameMatch(c.record, c.node), c.match) << c.record << " " << c.node;
}

TEST(InstancesRules, TheCrowdDissolvesBetweenItsTwoModels)
{
    const uint32_t b = CrowdAlphaBase(1.0f);
    EXPECT_EQ(b, 192u);
    EXPECT_EQ(CrowdAlphaBase(0.0f), 255u);
    EXPECT_EQ(CrowdAlphaBase(0.5f), 224u) << "255 - trunc(31.5)";
    EXPECT_EQ(CrowdAlphaBase(7.0f), 192u) << "held to 1";
    const struct {
        float depth;
        int32_t nearRef, farRef;
    } cases[] = {
        {1000000.0f, 192, -1},  // near model only
        {1500000.0f, 192, 255}, // t = 0: both, the far fully dissolved
        {1750000.0f, 192, 192}, // t = 0.5
        {1875000.0f, 224, 192}, // t = 0.75: 255 - trunc(0.5 x 63)
        {2000000.0f, 255, 192}, // t = 1: the near fully dissolved
        {2000001.0f, -1, 192},  // far model only
    };
    for (const auto &c : cases) {
        int32_t n, f;
        CrowdDissolve(c.depth, b, &n, &f);
        EXPECT_EQ(n, c.nearRef) << c.depth;
        EXPECT_EQ(f, c.farRef) << c.depth;
    }
}

TEST(InstancesRules, ExcitementPicksTheCellSize)
{
    const struct {
        float e;
        uint32_t level;
    } cases[] = {{1.0f, 4}, {0.2f, 1}, {0.1078f, 0}, {0.1080f, 1}, {0.0f, 0}, {0.5f, 3}, {-1.0f, 0}, {3.0f, 4}};
    for (const auto &c : cases) EXPECT_EQ(CrowdExcitementLevel(c.e), c.level) << c.e;
}

TEST(InstancesRules, FrameTablesAndCellRectangles)
{
    const std::vector<uint32_t> tables[5] = {
        {28, 23, 7, 15, 27, 31, 16, 22, 21, 3, 17, 12, 0, 24, 4, 2, 14, 20, 19, 25, 5, 30, 13, 18, 29, 8, 26, 9, 11, 1, 6, 10},
        {14, 6, 2, 9, 3, 15, 12, 1, 4, 7, 11, 8, 13, 10, 0, 5},
        {4, 0, 5, 2, 7, 3, 6, 1},
        {1, 3, 2, 0},
        {0, 1},
    };
    for (uint32_t l = 0; l < 5; l++)
        for (uint32_t c = 0; c < 64; c++)
            EXPECT_EQ(CrowdFrameEntry(l, c), tables[l][c % tables[l].size()]) << l << " " << c;
    const struct {
        uint32_t level, v;
        int32_t rect[4];
    } cells[] = {
        {0, 13, {5, 1, 6, 2}}, {0, 31, {7, 3, 8, 4}}, {1, 6, {4, 1, 6, 2}},  {1, 15, {6, 3, 8, 4}},
        {2, 5, {2, 2, 4, 4}},  {2, 3, {6, 0, 8, 2}},  {3, 3, {4, 2, 8, 4}},  {3, 0, {0, 0, 4, 2}},
        {4, 1, {0, 2, 8, 4}},  {4, 0, {0, 0, 8, 2}},
    };
    for (const auto &c : cells) {
        int32_t r[4];
        CrowdCellRect(c.level, c.v, r);
        EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.rect, c.rect + 4)) << c.level << " " << c.v;
    }
    // Frame 0 on every third step, else the step's count plus 2.9 e.
    EXPECT_EQ(CrowdFrameShown(3, 1.0f), 0u);
    EXPECT_EQ(CrowdFrameShown(4, 1.0f), 3u);
    EXPECT_EQ(CrowdFrameShown(5, 0.2f), 2u);
    EXPECT_EQ(CrowdFrameShown(5, 0.4f), 3u);
}

TEST(InstancesRules, LevelsSwitchPastTheirDistanceAndTheFarLimitIsExclusive)
{
    const float sw[5] = {1000.0f, 2000.0f, 0.0f, 0.0f, 0.0f};
    const struct {
        float depth;
        uint32_t levels, level;
    } cases[] = {{500.0f, 3, 0}, {1000.0f, 3, 0}, {1000.5f, 3, 1}, {2500.0f, 3, 2}, {2500.0f, 2, 1}, {9e9f, 1, 0}};
    for (const auto &c : cases) EXPECT_EQ(InstancesLevelAt(sw, c.levels, c.depth), c.level) << c.depth;
    EXPECT_EQ(InstancesLevelAt(nullptr, 3, 9e9f), 0u);
    EXPECT_FALSE(InstancesInRange(3000.0f, 3000.0f, 10.0f)) << "depth = far distance";
    EXPECT_TRUE(InstancesInRange(2999.0f, 3000.0f, 10.0f));
    EXPECT_FALSE(InstancesInRange(-10.0f, 3000.0f, 10.0f)) << "wholly behind the eye";
    EXPECT_TRUE(InstancesInRange(-9.0f, 3000.0f, 10.0f));
}

// ---- sets on a started engine

class InstancesTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        for (QKWorld *world : {&gSystemWorld, &gGameWorld, &gCameraWorld}) {
            *world = QKWorld{};
            QKGameObjectResetWorld(world);
        }
        gActiveWorld = &gGameWorld;
        QKGameObjectSelectWorld(&gGameWorld);
        MainLoopReset();
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        QKCollideReset();
        InstancesClassInit();
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
        gViewClipScale = 1500000.0f;
        gViewDetailScale = 1500000.0f;
        InstancesDrawnClear();
    }
    void TearDown() override
    {
        if (up) {
            InstancesFree(&gTrackInstanceSetI);
            if (own != QK_MEMORY_NONE) QKMemoryFree(own);
            own = QK_MEMORY_NONE;
            gTrackInstanceSetI.handle = QK_MEMORY_NONE;
            TrackGeometryUnload();
            InstancesClassShutdown();
        }
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 0u);
        StartedEngine::TearDown();
        if (!root.empty()) fs::remove_all(root);
    }
    // Builds the instance set from a tree written in memory.
    bool Build(const MeshTreeWriterTree &tree)
    {
        const std::vector<uint8_t> bytes = MeshTreeWriteImage(tree);
        if (bytes.empty()) return false;
        own = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(own), bytes.data(), bytes.size());
        gTrackInstanceSetI.handle = own;
        gTrackInstanceSetI.textures = -1;
        InstancesBuildNamed(&gTrackInstanceSetI, &QKMeshTreeType.base, "test.mtm");
        return InstancesBuilt(&gTrackInstanceSetI);
    }
    // The eye at p looking along heading (radians about y, 0 = +z).
    static void Eye(float x, float y, float z, float heading)
    {
        QKMatrix m;
        QKMatrixIdentity(&m);
        const float c = std::cos(heading), s = std::sin(heading);
        m.m[0][0] = c, m.m[0][2] = -s, m.m[2][0] = s, m.m[2][2] = c;
        m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
        QKFrameSetCameraMatrix(&m);
    }
    std::vector<InstancesDrawn> Draw(InstanceSet *set = &gTrackInstanceSetI)
    {
        InstancesDrawnClear();
        InstancesDraw(set, 0);
        QKRenderFlushLists(gRenderLists, QKRENDER_FRAME_LISTS);
        std::vector<InstancesDrawn> out;
        for (uint32_t i = 0; i < InstancesDrawnCount(); i++) out.push_back(*InstancesDrawnAt(i));
        return out;
    }
    void LoadDemo()
    {
        // One copy per test: ctest runs the tests of this fixture side by side.
        root = fs::path(testing::TempDir()) /
               (std::string("instances-demo-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        const fs::path data = QK_TEST_DATA_DIR;
        for (const char *folder : {"Tracks/Texas", "Skys"}) {
            fs::create_directories(root / folder);
            fs::copy(data / folder, root / folder, fs::copy_options::recursive);
        }
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", root.c_str());
        QKFileInitDataRoots(&pc);
        ASSERT_EQ(TrackGeometryLoad("Tracks\\Texas", 0), 1);
        ASSERT_TRUE(InstancesBuilt(&gTrackInstanceSetI));
        ASSERT_TRUE(InstancesBuilt(&gTrackInstanceSetC));
        section = TrackDataBuildInstances(DemoOvalGet());
        ASSERT_EQ(InstancesSectionHandler(section.data(), uint32_t(section.size())), 0);
    }

    QKMemoryHandle own = QK_MEMORY_NONE;
    fs::path root;
    std::vector<uint8_t> section;
};

MeshTreeWriterNode Named(const std::string &name, uint32_t flags = 0)
{
    MeshTreeWriterNode n;
    n.name = name;
    n.flags = flags;
    return n;
}

// One object of three levels (boxes of 1 m half size), kinds as given, with
// placements on the z axis at the distances given, far limit far.
MeshTreeWriterTree OneObject(std::vector<uint8_t> kinds, const std::vector<float> &at, float far = 1.0e7f,
                             bool collides = false)
{
    MeshTreeWriterTree t;
    t.root = Named("I");
    MeshTreeWriterNode group = Named("G");
    for (size_t l = 0; l < kinds.size(); l++) {
        MeshTreeWriterNode n = Named("Obj", 0x1);
        MeshWriterImage box = MeshWriterDemoBox(false);
        if (!collides) box.flags &= ~0x40u;
        else box.flags |= 0x40u;
        box.textureId = -1;
        box.flags &= ~1u;
        n.meshes.push_back(box);
        if (l == 0) {
            n.instanceBlock = true;
            n.switchDistance[0] = 100000.0f;
            n.switchDistance[1] = 200000.0f;
            std::copy(kinds.begin(), kinds.end(), n.levelKinds);
            n.ownGroup = collides;
            for (size_t p = 0; p < at.size(); p++) {
                MeshTreeWriterNode pl = Named(std::to_string(p));
                pl.local[14] = at[p];
                pl.rangeFar = far;
                n.children.push_back(pl);
            }
        }
        group.children.push_back(n);
    }
    t.root.children.push_back(group);
    return t;
}

TEST_F(InstancesTest, PlacementsTakeTheirLevelByDepthUpToTheirFarLimit)
{
    ASSERT_TRUE(Build(OneObject({0, 2, 5}, {50000.0f, 150000.0f, 250000.0f, 300000.0f}, 300000.0f)));
    Eye(0.0f, 0.0f, 0.0f, 0.0f);
    const std::vector<InstancesDrawn> drawn = Draw();
    ASSERT_EQ(drawn.size(), 3u) << "the one at its far distance is not drawn";
    std::vector<uint32_t> levels, kinds;
    for (const InstancesDrawn &d : drawn) levels.push_back(d.level), kinds.push_back(d.kind);
    EXPECT_EQ(levels, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{0, 2, 5}));
    EXPECT_FLOAT_EQ(drawn[1].at.m[3][2], 150000.0f) << "drawn under the placement's matrix";
    // Behind the eye nothing is drawn.
    Eye(0.0f, 0.0f, 400000.0f, 0.0f);
    EXPECT_TRUE(Draw().empty());
    // The set's switch is tested again by the draw itself.
    Eye(0.0f, 0.0f, 0.0f, 0.0f);
    gGameOptions[5] = 0;
    EXPECT_TRUE(Draw().empty());
}

// A placement's light record lights that placement alone: its two lights
// are the module's own, so no other object selects them (a car drawn with
// the mesh switch on took their colour-0 ambient and drew black), the
// engine's main ambient stays the game's, and the record's colours stay
// out of the engine's ambient sum.
TEST_F(InstancesTest, ALightRecordLightsItsPlacementAndNoOtherObject)
{
    MeshTreeWriterTree tree = OneObject({0}, {50000.0f});
    std::vector<uint8_t> record(32);
    const float direction[4] = {0.0f, -0.7071068f, 0.7071068f, 0.0f};
    const int16_t colours[8] = {180, 200, 220, 255, 60, 60, 70, 255};  // directional, ambient: b, g, r, a
    std::memcpy(record.data(), direction, 16);
    std::memcpy(record.data() + 16, colours, 16);
    tree.root.children[0].children[0].children[0].block = record;
    ASSERT_TRUE(Build(tree));
    FrameNode *skyFrame = QKFrameCreate(gQKRootFrame);
    Light *sky = QKLightCreate(QK_LIGHT_AMBIENT, 0xff505050u, skyFrame);
    ASSERT_NE(sky, nullptr);
    const uint32_t ambientSum = gQKAmbientColour;
    EXPECT_EQ(ambientSum, 0xff505050u);

    Eye(0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(Draw().size(), 1u);
    // The placement was drawn under the record's two lights.
    ASSERT_EQ(gQKLightCount, 2u);
    EXPECT_EQ(gQKLightSet[0].kind, QK_LIGHT_AMBIENT);
    EXPECT_EQ(gQKLightSet[0].light->colour.red, 70);
    EXPECT_EQ(gQKLightSet[1].kind, QK_LIGHT_DIRECTIONAL);
    EXPECT_EQ(gQKLightSet[1].light->colour.red, 220);
    EXPECT_EQ(gQKAmbientColour, ambientSum) << std::hex << gQKAmbientColour;
    EXPECT_EQ(QKLightGetMain(), sky);
    // A lit object's selection, the sun's flag left out as the mesh switch
    // leaves it: the game's ambient alone.
    Bound bound{};
    bound.radius = 10000.0f;
    QKLightSelectForObject(&bound, gQKRootFrame, 0x67u & ~0x20u);
    ASSERT_EQ(gQKLightCount, 1u);
    EXPECT_EQ(gQKLightSet[0].light, sky);
    QKLightDestroy(sky);
    QKFrameDestroy(skyFrame);
}

TEST_F(InstancesTest, FarPlacementsPastAFullAlwaysListStillDraw)
{
    // 1030 placements with far distance 4000000: 1024 fill the always list,
    // the other six go into the draw octree instead of being lost.
    std::vector<float> at;
    for (int i = 0; i < 1030; i++) at.push_back(60000.0f + 100.0f * float(i));
    ASSERT_TRUE(Build(OneObject({0}, at, 4000000.0f)));
    Eye(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Draw().size(), 1030u);
    // Looking away, only the always list is drawn, and culled by the view.
    Eye(0.0f, 0.0f, 0.0f, 3.1415927f);
    EXPECT_TRUE(Draw().empty());
}

TEST_F(InstancesTest, KindFourIsNeitherDrawnNorCollided)
{
    ASSERT_TRUE(Build(OneObject({4}, {50000.0f}, 1.0e7f, true)));
    Eye(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(Draw().empty());
    uint32_t words[64];
    const QKIBox box = {{-20000, -20000, 30000, 0}, {20000, 20000, 70000, 0}};
    EXPECT_EQ(InstancesGatherBox(&gTrackInstanceSetI, &box, words, 64), 0u);
    const QKIVector a = {0, 0, 0, 0}, b = {0, 0, 100000, 0};
    gQKCollideFlags = 0x04;
    EXPECT_EQ(InstancesGatherSegment(&gTrackInstanceSetI, &a, &b, words, 64), 0u);
    gQKCollideFlags = 0;
}

TEST_F(InstancesTest, BillboardsFaceTheCameraAndTheSightLine)
{
    ASSERT_TRUE(Build(OneObject({1}, {50000.0f}, 1.0e7f, true)));
    for (float heading : {0.0f, 0.6f, -1.2f}) {
        SCOPED_TRACE(heading);
        Eye(-50000.0f * std::sin(heading), 0.0f, 50000.0f - 50000.0f * std::cos(heading), heading);
        const std::vector<InstancesDrawn> drawn = Draw();
        ASSERT_EQ(drawn.size(), 1u);
        const QKMatrix &m = drawn[0].at;
        // Upright at the placement, its x axis pointing back at the eye.
        EXPECT_FLOAT_EQ(m.m[1][1], 1.0f);
        EXPECT_NEAR(m.m[0][0], -std::sin(heading), 1e-5f);
        EXPECT_NEAR(m.m[0][2], -std::cos(heading), 1e-5f);
        EXPECT_FLOAT_EQ(m.m[3][2], 50000.0f);
    }
    // Not collided by boxes; along a sight line, turned to face along it.
    uint32_t words[64];
    const QKIBox box = {{-20000, -20000, 30000, 0}, {20000, 20000, 70000, 0}};
    EXPECT_EQ(InstancesGatherBox(&gTrackInstanceSetI, &box, words, 64), 0u);
    const QKIVector a = {-50000, 0, 0, 0}, b = {50000, 0, 100000, 0};  // heading pi/4
    EXPECT_EQ(InstancesGatherSegment(&gTrackInstanceSetI, &a, &b, words, 64), 0u) << "not a sight line";
    gQKCollideFlags = 0x04;
    const uint32_t n = InstancesGatherSegment(&gTrackInstanceSetI, &a, &b, words, 64);
    gQKCollideFlags = 0;
    ASSERT_GT(n, 2u);
    EXPECT_EQ(words[0], gInstancesBillboardHandler.index * 4 + 3);
    EXPECT_EQ(n, 2u + 12u) << "the box's twelve triangles";
    gInstancesBillboardHandler.prepare(words[1]);
    // The point one unit along the segment's direction from the placement
    // lies on the frame's -x axis... its x axis points back along it.
    const QKVector ahead = {std::sqrt(0.5f) * 1000.0f, 0.0f, 50000.0f + std::sqrt(0.5f) * 1000.0f, 1.0f};
    QKVector local;
    gQKCollideTransform.toNodeStart(&ahead, &local);
    EXPECT_NEAR(local.x, -1000.0f, 0.5f);
    EXPECT_NEAR(local.z, 0.0f, 0.5f);
}

TEST_F(InstancesTest, BadTreesAreRefused)
{
    // Six levels.
    EXPECT_FALSE(Build(OneObject({0, 0, 0, 0, 0, 0}, {50000.0f})));
    InstancesFree(&gTrackInstanceSetI);
    QKMemoryFree(own);
    own = QK_MEMORY_NONE;
    // A kind past 5.
    EXPECT_FALSE(Build(OneObject({0, 6}, {50000.0f})));
    InstancesFree(&gTrackInstanceSetI);
    QKMemoryFree(own);
    own = QK_MEMORY_NONE;
    // 6000 nodes.
    std::vector<float> many(5996, 1000.0f);
    MeshTreeWriterTree big = OneObject({0}, many);
    EXPECT_FALSE(Build(big)) << "6000 nodes";
    InstancesFree(&gTrackInstanceSetI);
    QKMemoryFree(own);
    own = QK_MEMORY_NONE;
    many.resize(4000);
    EXPECT_TRUE(Build(OneObject({0}, many))) << "4003 nodes";
}

TEST_F(InstancesTest, ASectionWhoseCountsRunPastItsEndIsRefused)
{
    std::vector<uint8_t> s = TrackDataBuildInstances(DemoOvalGet());
    char why[160];
    EXPECT_TRUE(InstancesSectionCheck(s.data(), uint32_t(s.size()), why, sizeof why));
    const struct {
        uint32_t at, value;
    } bad[] = {{0, 5}, {4, 3}, {0, 0xffffffffu}, {8, 0xfffffff0u}, {12, uint32_t(s.size())}};
    for (const auto &b : bad) {
        std::vector<uint8_t> copy = s;
        std::memcpy(copy.data() + b.at, &b.value, 4);
        EXPECT_FALSE(InstancesSectionCheck(copy.data(), uint32_t(copy.size()), why, sizeof why)) << b.at;
        EXPECT_EQ(InstancesSectionHandler(copy.data(), uint32_t(copy.size())), -1) << b.at;
    }
    EXPECT_FALSE(InstancesSectionCheck(s.data(), 15, why, sizeof why));
    // A record's name must end within its 32 bytes.
    std::vector<uint8_t> unended = s;
    std::fill(unended.begin() + 16 + 60, unended.begin() + 16 + 60 + 32, uint8_t('A'));
    EXPECT_FALSE(InstancesSectionCheck(unended.data(), uint32_t(unended.size()), why, sizeof why));
    EXPECT_NE(std::string(why).find("object record 1"), std::string::npos) << why;
}

TEST_F(InstancesTest, TheDemoSectionReachesThePlacements)
{
    LoadDemo();
    EXPECT_EQ(TrackSignalRegisteredCount(), 7u) << "each signal light's node is registered";
    // "Treeoutside" names the tree; its far distance reaches every placement.
    MeshTreeNode *tree = InstancesFindObject(&gTrackInstanceSetI, "Treeoutside", true);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(tree->name, "Tree");
    EXPECT_EQ(InstancesFindObject(&gTrackInstanceSetI, "Treeoutside", false), nullptr) << "placement names are whole";
    EXPECT_FLOAT_EQ(tree->rangeFar, 3000000.0f);
    std::vector<float> far;
    for (MeshTreeNode *p = QKMeshTreeNodeChild(tree); p; p = QKMeshTreeNodeSibling(p)) far.push_back(p->rangeFar);
    // Placement 2 has a record of its own.
    EXPECT_EQ(far, (std::vector<float>{3000000.0f, 3000000.0f, 2000000.0f, 3000000.0f, 3000000.0f, 3000000.0f}));
    // The switch distances went into the object's array.
    const uint32_t *block = reinterpret_cast<const uint32_t *>(
        reinterpret_cast<const uint8_t *>(&tree->block) + tree->block);
    const float *sw = reinterpret_cast<const float *>(reinterpret_cast<const uint8_t *>(block) + block[0]);
    EXPECT_FLOAT_EQ(sw[0], 500000.0f);
    EXPECT_FLOAT_EQ(sw[1], 1500000.0f);
    // From the start line looking along the lap, the near tree and the light
    // tower at 300 m are drawn; the signals draw themselves.
    Eye(0.0f, 50000.0f, 0.0f, 0.0f);
    const std::vector<InstancesDrawn> drawn = Draw();
    EXPECT_FALSE(drawn.empty());
    for (const InstancesDrawn &d : drawn) EXPECT_NE(d.kind, 4u);
    // The crowd set draws its elements.
    Eye(0.0f, 50000.0f, 0.0f, 1.5707964f);
    EXPECT_EQ(Draw(&gTrackInstanceSetC).size(), 2u);
}

TEST_F(InstancesTest, ABoxAtALightTowerGathersItsPolygonsInThePlacementsFrame)
{
    LoadDemo();
    const DemoOval &o = DemoOvalGet();
    const DemoOvalPlacement *tower = nullptr;
    for (uint32_t i = 0; i < o.placementCount; i++)
        if (o.placements[i].object == 2) tower = &o.placements[i];
    ASSERT_NE(tower, nullptr);
    const DemoOvalVec at = DemoOval::At(o.Sample(tower->distance), tower->lateral);
    const int32_t x = int32_t(at.x), z = int32_t(at.z);
    const QKIBox box = {{x - 3000, int32_t(at.y) + 1000, z - 3000, 0}, {x + 3000, int32_t(at.y) + 20000, z + 3000, 0}};
    uint32_t words[256];
    const uint32_t n = InstancesGatherBox(&gTrackInstanceSetI, &box, words, 256);
    ASSERT_GT(n, 2u);
    EXPECT_EQ(words[0], gInstancesPlacementHandler.index * 4 + 3);
    EXPECT_EQ(n, 2u + 8u) << "the four sides' triangles the box meets";
    // Every polygon is one of the tower's own, about its own axis.
    for (uint32_t k = 2; k < n; k++) {
        const CollisionCacheRecord *r = QKCollidePolygonOfWord(words[k]);
        ASSERT_NE(r, nullptr);
        EXPECT_LE(std::abs(r->box.min.x + r->box.max.x) / 2, 2000);
        EXPECT_LE(std::abs(r->box.min.z + r->box.max.z) / 2, 2000);
        EXPECT_LT(std::abs(r->box.min.x), 10000) << "in the placement's frame, not the world's";
    }
    gInstancesPlacementHandler.prepare(words[1]);
    const QKVector world = {float(x) + 100.0f, float(at.y) + 5000.0f, float(z), 1.0f};
    QKVector local;
    gQKCollideTransform.toNodeStart(&world, &local);
    EXPECT_LT(std::fabs(local.x) + std::fabs(local.z), 200.0f);
    // Nothing far away; and a small buffer holds no half header.
    const QKIBox far = {{x + 900000, 0, z, 0}, {x + 910000, 10000, z + 10000, 0}};
    EXPECT_EQ(InstancesGatherBox(&gTrackInstanceSetI, &far, words, 256), 0u);
    EXPECT_EQ(InstancesGatherBox(&gTrackInstanceSetI, &box, words, 2), 0u);
    EXPECT_EQ(InstancesGatherBox(&gTrackInstanceSetI, &box, words, 5), 5u);
}

TEST_F(InstancesTest, ASavedIndexNamingNoSetRefusesTheLoad)
{
    QKGameObjectClassRegister(&gInstancesClass);
    QKGameObjectAddSavePointer(&gTrackInstanceSetC);
    QKGameObjectAddSavePointer(&gTrackInstanceSetI);
    int32_t bogus = 0;
    QKGameObjectAddSavePointer(&bogus);
    InstancesCreateObject(&gTrackInstanceSetI);
    QKGameObject *object = gGameWorld.head;
    ASSERT_NE(object, nullptr);
    uint8_t saved[8] = {};
    ASSERT_EQ(gInstancesClass.save(object, saved), 4u);
    char why[128];
    EXPECT_EQ(InstancesCheckRecord(saved, 4, 0, why, sizeof why), 0);
    int32_t index;
    std::memcpy(&index, saved, 4);
    EXPECT_EQ(QKGameObjectIndexToPointer(index), &gTrackInstanceSetI);
    const int32_t other = QKGameObjectPointerToIndex(&bogus);
    for (int32_t bad : {other, -1, 12345}) {
        std::memcpy(saved, &bad, 4);
        EXPECT_EQ(InstancesCheckRecord(saved, 4, 0, why, sizeof why), -1) << bad;
    }
    EXPECT_EQ(InstancesCheckRecord(saved, 3, 0, why, sizeof why), -1) << "short";
    QKGameObjectDestroy(object);
    QKGameObjectClassUnregister(&gInstancesClass);
}

}  // namespace
