// The track's signal lights: states set by kind and index, node hooks by
// name, the registered list and the draw of a lit and an unlit node.
#include "game/track/TrackSignals.h"
#include "game/view/Camera.h"
#include "tests/support/FatalCapture.h"

#include "engine/QK3D/QKCamera.h"

#include "tests/support/GlowRecorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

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
        for (uint32_t &s : gTrackSignalStates) s = 99;
        TrackSignalSet(row.kind, row.index, row.state);
        for (int32_t i = 0; i < int32_t(SIGNAL_LIGHTS); i++)
            EXPECT_EQ(gTrackSignalStates[i], i == row.light ? row.state : 99u) << gTrackSignalNames[i];
    }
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
    EXPECT_EQ(TrackSignalNodeHook("pitoutgreen_trackred"), &TrackSignalDrawTrackRed) << "table order wins";
    EXPECT_EQ(TrackSignalNodeHook("TrackGreen"), nullptr) << "names are matched as written";
    EXPECT_EQ(TrackSignalNodeHook("pitin"), nullptr);
    EXPECT_EQ(TrackSignalNodeHook(""), nullptr);
}

// A signal object: a first level with one mesh and placements below it,
// further levels as its siblings.
struct SignalModel {
    TrackStubMesh mesh[3] = {};
    TrackStubMesh *meshes[3][1] = {{&mesh[0]}, {&mesh[1]}, {&mesh[2]}};
    TrackStubTreeNode level[3] = {};
    TrackStubTreeNode placement[2] = {};
    float switches[5] = {100000.0f, 200000.0f, 1e9f, 1e9f, 1e9f};

    SignalModel()
    {
        for (int i = 0; i < 3; i++) {
            level[i].meshCount = 1;
            level[i].meshes = meshes[i];
            mesh[i].draw = Drawn;
            if (i < 2) level[i].nextSibling = &level[i + 1];
        }
        std::strcpy(level[0].name, "x_trackgreen_2");
        level[0].switchDistances = switches;
        level[0].drawHook = TrackSignalNodeHook(level[0].name);
        level[0].firstChild = &placement[0];
        for (TrackStubTreeNode &p : placement) {
            QKMatrixIdentity(&p.local);
            p.farDistance = 1e7f;
        }
    }
    // The placement at (0, 0, z) facing along (fx, 0, fz); the second
    // placement is left out unless given.
    void Place(int i, float z, float fx, float fz)
    {
        QKMatrix &m = placement[i].local;
        m.m[2][0] = fx;
        m.m[2][2] = fz;
        m.m[0][0] = -fz;
        m.m[0][2] = fx;
        m.m[3][2] = z;
        if (i == 1) placement[0].nextSibling = &placement[1];
    }

    static std::vector<TrackStubMesh *> &Log()
    {
        static std::vector<TrackStubMesh *> sLog;
        return sLog;
    }
    static void Drawn(TrackStubMesh *mesh, RenderList *) { Log().push_back(mesh); }
};

class TrackSignalDraw : public testing::Test {
protected:
    void SetUp() override
    {
        SignalModel::Log().clear();
        GlowSpriteStandInCalls().clear();
        TrackSignalClearRegistered();
        for (uint32_t &s : gTrackSignalStates) s = 0;
        static QKMatrix view;
        QKMatrixIdentity(&view);
        mSavedView = gQKObjectToView;
        gQKObjectToView = &view;
        gViewDetailScale = 1500000.0f;
    }
    void TearDown() override
    {
        TrackSignalClearRegistered();
        for (uint32_t &s : gTrackSignalStates) s = 0;
        gQKObjectToView = mSavedView;
    }
    const QKMatrix *mSavedView = nullptr;
};

TEST_F(TrackSignalDraw, ALitNodeDrawsItsLitLookAndAGlowAnUnlitOneNeither)
{
    SignalModel model;
    model.Place(0, 50000.0f, 0.0f, -1.0f);
    TrackSignalRegister(&model.level[0]);
    ASSERT_EQ(TrackSignalRegisteredCount(), 1u);

    TrackSignalSet(0, 2, 1);
    TrackSignalDrawRegistered();
    EXPECT_EQ(SignalModel::Log(), std::vector<TrackStubMesh *>{&model.mesh[0]});
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    const GlowSpriteCall &glow = GlowSpriteStandInCalls()[0];
    EXPECT_EQ(glow.argb, 0x0000ff00u);
    EXPECT_EQ(glow.point.z, 50000.0f);
    EXPECT_EQ(glow.size, 31.25f);
    EXPECT_EQ(glow.flags, 2u);
    EXPECT_EQ(model.mesh[0].draw, &SignalModel::Drawn) << "the mesh's routine is put back";

    SignalModel::Log().clear();
    GlowSpriteStandInCalls().clear();
    TrackSignalSet(0, 2, 0);
    TrackSignalDrawRegistered();
    EXPECT_TRUE(SignalModel::Log().empty());
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    EXPECT_EQ(model.mesh[0].draw, &SignalModel::Drawn);

    // A mesh marked as the unlit look (flag bit 1) shows while the light is off.
    model.mesh[0].flags = 0x2;
    TrackSignalDrawRegistered();
    EXPECT_EQ(SignalModel::Log(), std::vector<TrackStubMesh *>{&model.mesh[0]});
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    SignalModel::Log().clear();
    TrackSignalSet(0, 2, 1);
    TrackSignalDrawRegistered();
    EXPECT_TRUE(SignalModel::Log().empty());
    EXPECT_EQ(GlowSpriteStandInCalls().size(), 1u);
}

TEST_F(TrackSignalDraw, TheGlowFadesWithTheAngleAndOnlyTheTwoNearestLevelsGlow)
{
    SignalModel model;
    model.Place(0, 8000.0f, 0.6f, -0.8f);     // near, turned: 204 of 255, size 25
    model.Place(1, 250000.0f, 0.0f, -1.0f);   // third level: drawn, no glow
    gTrackSignalStates[SIGNAL_TRACK_GREEN] = 1;
    TrackSignalDrawTrackGreen(&model.level[0], 0, nullptr);
    EXPECT_EQ(SignalModel::Log(), (std::vector<TrackStubMesh *>{&model.mesh[0], &model.mesh[2]}));
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].argb, 0x0000cc00u);
    EXPECT_FLOAT_EQ(GlowSpriteStandInCalls()[0].size, 25.0f);

    // The second level still glows; facing away or behind the eye does not.
    SignalModel::Log().clear();
    GlowSpriteStandInCalls().clear();
    model.Place(0, 150000.0f, 0.0f, -1.0f);
    model.Place(1, 50000.0f, 0.0f, 1.0f);
    TrackSignalDrawTrackGreen(&model.level[0], 0, nullptr);
    EXPECT_EQ(SignalModel::Log(), (std::vector<TrackStubMesh *>{&model.mesh[1], &model.mesh[0]}));
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].point.z, 150000.0f);

    GlowSpriteStandInCalls().clear();
    model.Place(0, -5000.0f, 0.0f, -1.0f);
    model.placement[1].farDistance = 50000.0f;  // at its far distance: not drawn
    TrackSignalDrawTrackGreen(&model.level[0], 0, nullptr);
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    EXPECT_EQ(SignalModel::Log().size(), 3u) << "only the placement behind the eye";

    // Another light's colour: the pit entry's red.
    GlowSpriteStandInCalls().clear();
    model.Place(0, 50000.0f, 0.0f, -1.0f);
    TrackSignalSet(1, 0, 1);
    TrackSignalDrawPitInRed(&model.level[0], 0, nullptr);
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].argb, 0x00ff0000u);
}

TEST_F(TrackSignalDraw, TheSeventeenthSignalNodeIsRefusedNamingTheList)
{
    TrackStubTreeNode nodes[17] = {};
    for (int i = 0; i < 16; i++) TrackSignalRegister(&nodes[i]);
    EXPECT_EQ(TrackSignalRegisteredCount(), 16u);
    std::strcpy(nodes[16].name, "Sig_trackred9");
    QK_EXPECT_FATAL(TrackSignalRegister(&nodes[16]), "The list of signal nodes is full: it holds 16 nodes");
    EXPECT_EQ(TrackSignalRegisteredCount(), 16u);
}

}  // namespace
