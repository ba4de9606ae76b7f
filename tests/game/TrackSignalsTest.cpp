// The track's signal lights: states set by kind and index, node hooks by
// name, the registered list and the draw of a lit and an unlit node.
#include "game/track/TrackSignals.h"
#include "game/view/Camera.h"
#include "tests/support/FatalCapture.h"

#include "engine/QK3D/QKCamera.h"

#include "tests/support/GlowRecorder.h"
#include "tests/support/StartedEngine.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKGameObject.h"
#include "game/frontend/FrontEnd.h"
#include "game/track/Instances.h"
#include "game/track/TrackGeometry.h"
#include "tools/datagen/MeshTreeWriter.h"
#include "tools/datagen/MeshWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// For kind 0 the indices 0, 1 and 2 are red, yellow and green, and others change nothing. For the
// pit kinds 1 and 2, index 2 is green and the other indices tried, 0 and 5, are red. The state is
// stored as given, so 7 stays 7.
TEST(TrackSignals, SetSwitchesTheLightItsKindAndIndexName)
{
    struct Row {
        int32_t kind, index;
        uint32_t state;
        int32_t light;  // -1: no light changes
    };
    const Row rows[] = {
        {1, 0, 1, SIGNAL_PIT_IN_RED},   {1, 2, 1, SIGNAL_PIT_IN_GREEN}, {2, 5, 0, SIGNAL_PIT_OUT_RED},
        {2, 2, 1, SIGNAL_PIT_OUT_GREEN}, {0, 0, 1, SIGNAL_TRACK_RED},   {0, 1, 7, SIGNAL_TRACK_YELLOW},
        {0, 2, 1, SIGNAL_TRACK_GREEN},  {0, 3, 1, -1},                  {0, -1, 1, -1},
        {3, 0, 1, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << ", " << row.index << ", " << row.state);
        // No row sets 99, so a light that keeps it was not written. Every light is compared, which
        // also catches a write to the wrong one.
        for (uint32_t &s : gTrackSignalStates) s = 99;
        TrackSignalSet(row.kind, row.index, row.state);
        for (int32_t i = 0; i < int32_t(SIGNAL_LIGHTS); i++)
            EXPECT_EQ(gTrackSignalStates[i], i == row.light ? row.state : 99u) << gTrackSignalNames[i];
    }
    // The states are globals shared with the drawing tests, so all lights are left off.
    for (uint32_t &s : gTrackSignalStates) s = 0;
}

TEST(TrackSignals, NodeHooksGoByTheFirstLightNameTheNodeNameContains)
{
    EXPECT_EQ(TrackSignalNodeHook("x_trackgreen_2"), &TrackSignalDrawTrackGreen);
    EXPECT_EQ(TrackSignalNodeHook("trackred"), &TrackSignalDrawTrackRed);
    EXPECT_EQ(TrackSignalNodeHook("Sig_trackyellow"), &TrackSignalDrawTrackYellow);
    EXPECT_EQ(TrackSignalNodeHook("Sig_pitinred"), &TrackSignalDrawPitInRed);
    EXPECT_EQ(TrackSignalNodeHook("Sig_pitingreen"), &TrackSignalDrawPitInGreen);
    EXPECT_EQ(TrackSignalNodeHook("Sig_pitoutred"), &TrackSignalDrawPitOutRed);
    EXPECT_EQ(TrackSignalNodeHook("Sig_pitoutgreen"), &TrackSignalDrawPitOutGreen);
    // Both names occur in the node's name. The pit light stands first in the text, yet the track
    // light wins because the search goes through the table of lights, not through the name.
    EXPECT_EQ(TrackSignalNodeHook("pitoutgreen_trackred"), &TrackSignalDrawTrackRed) << "table order wins";
    EXPECT_EQ(TrackSignalNodeHook("TrackGreen"), nullptr) << "names are matched as written";
    EXPECT_EQ(TrackSignalNodeHook("pitin"), nullptr);
    EXPECT_EQ(TrackSignalNodeHook(""), nullptr);
}

// A signal object in an instance set: three levels "x_trackgreen_2" of one
// box mesh each, switching at 10 and 20 m, and two placements below the
// first. The set's build hooks and registers it; each level's mesh draws
// through a routine that logs it.
class TrackSignalDraw : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        InstancesClassInit();
        // All options are switched on so that none of them can hold back what the tests expect to
        // be drawn.
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
        Log().clear();
        GlowSpriteStandInCalls().clear();
        TrackSignalClearRegistered();
        for (uint32_t &s : gTrackSignalStates) s = 0;
        // With the identity as camera matrix the eye is at the origin looking along +z, so a
        // placement's z is its distance and a negative z lies behind the eye.
        QKMatrix eye;
        QKMatrixIdentity(&eye);
        QKFrameSetCameraMatrix(&eye);
        gViewDetailScale = 1500000.0f;

        MeshTreeWriterTree t;
        t.root.name = "I";
        MeshTreeWriterNode group;
        group.name = "G";
        for (int l = 0; l < 3; l++) {
            MeshTreeWriterNode n;
            // All three levels carry the same name and are siblings. The lookup below finds the
            // first, and the others are reached from it.
            n.name = "x_trackgreen_2";
            n.flags = 0x1;
            MeshWriterImage box = MeshWriterDemoBox(false);
            box.flags &= ~0x41u;
            box.textureId = -1;
            n.meshes.push_back(box);
            // Only the first level holds the switch distances and the placements; the other two
            // supply just their mesh. Distances are in units of 1/10000 m, so 100000 is the 10 m
            // switch, and the remaining distances are too large for any placement here to reach.
            if (l == 0) {
                n.instanceBlock = true;
                n.switchDistance[0] = 100000.0f;
                n.switchDistance[1] = 200000.0f;
                n.switchDistance[2] = n.switchDistance[3] = n.switchDistance[4] = 1e9f;
                for (int p = 0; p < 2; p++) {
                    MeshTreeWriterNode at;
                    at.name = std::to_string(p);
                    at.rangeFar = 1e7f;
                    // Element 14 is the z translation, the same value Place writes as m[3][2].
                    at.local[14] = -1e7f;  // out of the way until placed
                    n.children.push_back(at);
                }
            }
            group.children.push_back(n);
        }
        t.root.children.push_back(group);
        const std::vector<uint8_t> bytes = MeshTreeWriteImage(t);
        ASSERT_FALSE(bytes.empty());
        // The image is copied into a block that the fixture owns and the instance set refers to by
        // handle. TearDown has to free it itself, after the instances built from it.
        own = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(own), bytes.data(), bytes.size());
        gTrackInstanceSetI.handle = own;
        gTrackInstanceSetI.textures = -1;
        InstancesBuildNamed(&gTrackInstanceSetI, &QKMeshTreeType.base, "signal.mtm");
        ASSERT_TRUE(InstancesBuilt(&gTrackInstanceSetI));
        ASSERT_EQ(TrackSignalRegisteredCount(), 1u) << "the build registers the light's node";
        node = QKMeshTreeFindInstanceNode(gTrackInstanceSetI.instance, "x_trackgreen_2", 0);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->draw, &TrackSignalDrawTrackGreen);
        // The instance nodes of the levels are chained as siblings in the order written, so
        // levels[0] is the nearest look and levels[2] the farthest.
        InstanceNode *level = node;
        for (int l = 0; l < 3; l++, level = level->sibling) {
            ASSERT_NE(level, nullptr);
            levels[l] = level->source;
            mesh[l] = QKMeshTreeGetMesh(level->source, 0);
            // From here on drawing a level's mesh appends it to the log, which shows which level
            // was chosen and in what order.
            QKMeshTreeSetMeshParam(level->source, 0, Drawn);
        }
        placement[0] = QKMeshTreeNodeChild(levels[0]);
        placement[1] = QKMeshTreeNodeSibling(placement[0]);
    }
    void TearDown() override
    {
        // SetUp can stop early at a failed assertion. Without a started engine there is nothing to
        // free, and own may still be QK_MEMORY_NONE when the image was never allocated.
        if (up) {
            InstancesFree(&gTrackInstanceSetI);
            if (own != QK_MEMORY_NONE) QKMemoryFree(own);
            // The instance set is a global that outlives the test, so it must not keep the handle
            // of the freed block.
            gTrackInstanceSetI.handle = QK_MEMORY_NONE;
            InstancesClassShutdown();
        }
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 0u);
        TrackSignalClearRegistered();
        for (uint32_t &s : gTrackSignalStates) s = 0;
        StartedEngine::TearDown();
    }
    // The placement at (0, 0, z) facing along (fx, 0, fz).
    void Place(int i, float z, float fx, float fz)
    {
        // Rows 0 and 2 stay perpendicular, since (-fz)(fx) + (fx)(fz) = 0. Facing (0, -1), which
        // is back towards the eye, gives row 0 as (1, 0, 0). The distance at which a level
        // switches depends on z alone, as x and y stay 0.
        QKMatrix &m = placement[i]->local;
        QKMatrixIdentity(&m);
        m.m[2][0] = fx;
        m.m[2][2] = fz;
        m.m[0][0] = -fz;
        m.m[0][2] = fx;
        m.m[3][2] = z;
    }
    static std::vector<Mesh *> &Log()
    {
        // Drawn is a plain function pointer without a fixture to refer to, so the log is static.
        // It outlives each test, which is why SetUp clears it.
        static std::vector<Mesh *> sLog;
        return sLog;
    }
    static void Drawn(Mesh *mesh, RenderList *) { Log().push_back(mesh); }

    QKMemoryHandle own = QK_MEMORY_NONE;
    InstanceNode *node = nullptr;
    MeshTreeNode *levels[3] = {};
    MeshTreeNode *placement[2] = {};
    Mesh *mesh[3] = {};
};

TEST_F(TrackSignalDraw, ALitNodeDrawsItsLitLookAndAGlowAnUnlitOneNeither)
{
    // At 50000 the placement is nearer than the first switch at 100000, so the first level draws,
    // and it faces the eye squarely. The second placement stays where SetUp put it, far behind the
    // eye.
    Place(0, 50000.0f, 0.0f, -1.0f);

    TrackSignalSet(0, 2, 1);
    TrackSignalDrawRegistered();
    EXPECT_EQ(Log(), std::vector<Mesh *>{mesh[0]});
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    const GlowSpriteCall &glow = GlowSpriteStandInCalls()[0];
    // Facing the eye squarely gives the full 255 in the green byte.
    EXPECT_EQ(glow.argb, 0x0000ff00u);
    EXPECT_EQ(glow.point.z, 50000.0f);
    EXPECT_EQ(glow.size, 31.25f);
    EXPECT_EQ(glow.flags, 2u);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(mesh[0]), &Drawn) << "the mesh's routine is put back";

    Log().clear();
    GlowSpriteStandInCalls().clear();
    TrackSignalSet(0, 2, 0);
    TrackSignalDrawRegistered();
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    EXPECT_EQ(QKMeshGetSurfaceRoutine(mesh[0]), &Drawn);

    // A mesh marked as the unlit look (flag bit 1) shows while the light is off.
    mesh[0]->flags |= 0x2;
    // The flag swaps the states in which the mesh shows, but not the glow: the glow follows the
    // light's state alone. With the light on again the mesh is hidden and the glow is still drawn.
    TrackSignalDrawRegistered();
    EXPECT_EQ(Log(), std::vector<Mesh *>{mesh[0]});
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    Log().clear();
    TrackSignalSet(0, 2, 1);
    TrackSignalDrawRegistered();
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(GlowSpriteStandInCalls().size(), 1u);
}

TEST_F(TrackSignalDraw, TheGlowFadesWithTheAngleAndOnlyTheTwoNearestLevelsGlow)
{
    // The facing direction has -0.8 along the view, and 0.8 * 255 = 204 = 0xcc, the green byte
    // expected below.
    Place(0, 8000.0f, 0.6f, -0.8f);     // near, turned: 204 of 255, size 25
    Place(1, 250000.0f, 0.0f, -1.0f);   // third level: drawn, no glow
    gTrackSignalStates[SIGNAL_TRACK_GREEN] = 1;
    TrackSignalDrawTrackGreen(node, nullptr, &gRenderLists[3]);
    // Meshes are drawn in the order of the placements: the first at 8000 uses level 0, the second
    // at 250000 is past 200000 and uses level 2.
    EXPECT_EQ(Log(), (std::vector<Mesh *>{mesh[0], mesh[2]}));
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].argb, 0x0000cc00u);
    EXPECT_FLOAT_EQ(GlowSpriteStandInCalls()[0].size, 25.0f);

    // The second level still glows; facing away or behind the eye does not.
    Log().clear();
    GlowSpriteStandInCalls().clear();
    Place(0, 150000.0f, 0.0f, -1.0f);
    Place(1, 50000.0f, 0.0f, 1.0f);
    TrackSignalDrawTrackGreen(node, nullptr, &gRenderLists[3]);
    // 150000 lies between the two switch distances and picks the second level. The placement
    // facing away still draws its mesh and only loses its glow.
    EXPECT_EQ(Log(), (std::vector<Mesh *>{mesh[1], mesh[0]}));
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].point.z, 150000.0f);

    GlowSpriteStandInCalls().clear();
    Place(0, -5000.0f, 0.0f, -1.0f);
    placement[1]->rangeFar = 50000.0f;  // at its far distance: not drawn
    TrackSignalDrawTrackGreen(node, nullptr, &gRenderLists[3]);
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    // The log was not cleared, so two meshes remain from the call before and one is new. Being
    // behind the eye stops the glow but not the mesh.
    EXPECT_EQ(Log().size(), 3u) << "only the placement behind the eye";

    // Another light's colour: the pit entry's red.
    GlowSpriteStandInCalls().clear();
    Place(0, 50000.0f, 0.0f, -1.0f);
    // The state and the colour come from the hook that is called, not from the node's name: this
    // node is named for the track's green light. The second placement is still at its far
    // distance, so one glow is expected.
    TrackSignalSet(1, 0, 1);
    TrackSignalDrawPitInRed(node, nullptr, &gRenderLists[3]);
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].argb, 0x00ff0000u);
}

TEST(TrackSignalList, TheSeventeenthSignalNodeIsRefusedNamingTheList)
{
    TrackSignalClearRegistered();
    // One source serves all 17 nodes, since the list counts nodes and needs the source's name only
    // for the message.
    MeshTreeNode source = {};
    std::strcpy(source.name, "Sig_trackred9");
    InstanceNode nodes[17] = {};
    for (InstanceNode &n : nodes) n.source = &source;
    for (int i = 0; i < 16; i++) TrackSignalRegister(&nodes[i], nullptr);
    EXPECT_EQ(TrackSignalRegisteredCount(), 16u);
    QK_EXPECT_FATAL(TrackSignalRegister(&nodes[16], nullptr),
                    "The list of signal nodes is full: it holds 16 nodes, \"Sig_trackred9\" is one more");
    // The refused node leaves the 16 registered ones in place.
    EXPECT_EQ(TrackSignalRegisteredCount(), 16u);
    // The registered nodes are local to this test, so the list must not keep them once it returns.
    TrackSignalClearRegistered();
}

}  // namespace
