// The effects object: path objects on open and closed camera paths, their
// section with hostile copies of it, and the crowd flashes.
#include "game/view/PathObjects.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMesh.h"
#include "game/track/Instances.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackStubs.h"
#include "game/view/Bezier.h"
#include "game/view/Camera.h"
#include "tests/support/GlowRecorder.h"
#include "tests/view/AnimFixture.h"
#include "tools/datagen/DataGen.h"
#include "tools/datagen/SplineWriter.h"

#include <cmath>

namespace {

struct PathRecord {
    uint32_t node, path;
    float start, repeat;
    uint8_t flags;
};

// Builds the bytes of a section: a count word, then 32 bytes for each record. Record i therefore
// starts at 4 + 32 * i, with its node at +0, path at +4, start delay at +8, repeat delay at +12
// and flags at +16. The hostile cases further down patch words by these offsets, so a change of
// layout here must be carried over to them.
std::vector<uint8_t> Section(const std::vector<PathRecord> &records)
{
    DataGenBuffer b;
    b.U32(uint32_t(records.size()));
    for (const PathRecord &r : records) {
        b.U32(r.node);
        b.U32(r.path);
        b.F32(r.start);
        b.F32(r.repeat);
        b.U8(r.flags);
        // Pads the 17 bytes written so far to the record's full 32.
        b.Zeros(15);
    }
    return b.bytes;
}

class Effects : public AnimWorld {
protected:
    void SetUp() override
    {
        AnimWorld::SetUp();
        // Path 0 open, two keys 10 s apart; path 1 closed, four keys of 1 s.
        DataGenBuffer b;
        // The spline set does not open the section: 60 bytes come before it, left zero here.
        b.Zeros(60);
        // In each key the first three numbers are the position and the next three the look point;
        // BezierEvaluate gives them back in the same places. The time list holds one entry per
        // key: the open path's last entry is 0, which leaves 10000 in total, while the closed
        // path's fourth 1000 leads back to the first key and makes 4000.
        const std::vector<uint8_t> set = DataGenSplineSet(
            {{{{0, 0, 0, -100, 0, 0, 0, 1}, {100000, 0, 0, 0, 0, 0, 0, 1}}, {10000, 0}, false},
             {{{0, 0, 0, 0, 0, -10, 0, 1}, {1000, 0, 0, 1000, 0, -10, 0, 1}, {1000, 0, 1000, 1000, 0, 990, 0, 1},
               {0, 0, 1000, 0, 0, 990, 0, 1}},
              {1000, 1000, 1000, 1000},
              true}});
        b.Bytes(set.data(), set.size());
        paths = b.bytes;
        ASSERT_EQ(CameraPathsSection(paths.data(), uint32_t(paths.size())), 0);
        ASSERT_EQ(CameraPathCount(), 2u);
        ASSERT_EQ(BezierHeader(CameraTrackPath(0)).total, 10000u);
        ASSERT_EQ(BezierHeader(CameraTrackPath(1)).total, 4000u);
        blimp = AnimModelFrom(MeshTreeWriteImage(MeshTreeDemoBox()), library);
        crowd = AnimModelFrom(MeshTreeWriteImage(MeshTreeDemoBox()), library);
        // The model that path objects are made from has to be in place before Install, which
        // creates them from the section.
        gTrackParts[TRACK_PART_OB].model = blimp;
        gTrackInstanceSetC.model = crowd;
        QKGameObjectClassRegister(&gEffectsClass);
        gCrowdDensity = 1.0f;
    }
    void TearDown() override
    {
        // Taken down in the reverse order of use: first the objects and path entries go, then the
        // class and the camera paths, and the globals let go of the two models before these are
        // freed.
        QKGameObjectDestroyAll();
        PathObjectsSection(nullptr, 0);
        QKGameObjectClassUnregister(&gEffectsClass);
        CameraPathsSection(nullptr, 0);
        gTrackParts[TRACK_PART_OB].model = nullptr;
        gTrackInstanceSetC.model = nullptr;
        QK3DModelFree(blimp);
        QK3DModelFree(crowd);
        gCrowdDensity = 0.0f;
        AnimWorld::TearDown();
    }
    void Install(const std::vector<PathRecord> &records)
    {
        // The bytes are kept in a member, so they outlive this call. A second Install in the same
        // test replaces the section but keeps the effects object made by the first.
        section = Section(records);
        ASSERT_EQ(PathObjectsSection(section.data(), uint32_t(section.size())), 0);
        if (!effects) effects = QKGameObjectCreate(&gEffectsClass, 0);
    }
    // An entry counts as an object when it has a frame; a refused record leaves its entry's frame
    // null.
    uint32_t Objects()
    {
        uint32_t n = 0;
        for (const PathObjectEntry &e : gPathObjects) n += e.frame != nullptr;
        return n;
    }
    std::vector<uint8_t> paths, section;
    Model *blimp = nullptr, *crowd = nullptr;
    QKGameObject *effects = nullptr;
};

}  // namespace

TEST_F(Effects, AnOpenPathRunsTenSecondsIsGoneThreeAndRunsAgain)
{
    Install({{0, 0, 0.0f, 3000.0f, 0x08}});
    ASSERT_EQ(Objects(), 1u);
    std::vector<int> changes;
    // A time below zero means hidden and waiting, so the sign of the time is all this test has to
    // follow.
    bool shown = gPathObjects[0].time >= 0.0f;
    EXPECT_TRUE(shown);
    // One update is 40 ms. After 250 updates the time is exactly 10000, which still counts as
    // shown, so the first change comes at update 251. The others follow at 326, 577 and 652; the
    // next would be at 903, so 700 updates see just four.
    for (int i = 1; i <= 700; i++) {
        gEffectsClass.update(effects);
        const bool now = gPathObjects[0].time >= 0.0f;
        if (now != shown) changes.push_back(i);
        shown = now;
    }
    // Shown to 10000 ms, hidden for 3000, shown again over 10000 more.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0], 251);
    EXPECT_EQ(changes[1] - changes[0], 75);
    EXPECT_EQ(changes[2] - changes[1], 251);
    EXPECT_EQ(changes[3] - changes[2], 75);
}

TEST_F(Effects, AClosedPathGoesRoundAndAStartDelayWaits)
{
    Install({{0, 1, 0.0f, 0.0f, 0x08}, {0, 1, 200.0f, 0.0f, 0x08}});
    // A start delay is kept as a negative time that counts up to zero.
    EXPECT_EQ(gPathObjects[1].time, -200.0f);
    // 101 updates of 40 ms make 4040 ms. The first object wraps to 40; the second began at -200
    // and stands at 3840, still short of the path's 4000.
    for (int i = 0; i < 101; i++) gEffectsClass.update(effects);
    EXPECT_EQ(gPathObjects[0].time, 40.0f) << "4040 ms on a path of 4000";
    EXPECT_EQ(gPathObjects[1].time, 4040.0f - 200.0f) << "200 ms behind, not round yet";
}

TEST_F(Effects, ADrawnObjectIsEvaluatedAFractionOfAnUpdateOnFacingAwayFromItsLookPoint)
{
    Install({{0, 1, 0.0f, 0.0f, 0x08}});
    for (int i = 0; i < 10; i++) gEffectsClass.update(effects);  // 400 ms
    QKMatrix m;
    // Half an update is 20 ms, so the pose is that of 420 ms although the object's own time is
    // still 400.
    ASSERT_TRUE(PathObjectsPose(0, 0.5f, &m));
    float v[8];
    BezierEvaluate(CameraTrackPath(1), 420, v);
    EXPECT_FLOAT_EQ(m.m[3][0], v[0]);
    EXPECT_FLOAT_EQ(m.m[3][1], v[1]);
    EXPECT_FLOAT_EQ(m.m[3][2], v[2]);
    // z from the look point to the position; y up, x = y cross z.
    const float dx = v[0] - v[3], dy = v[1] - v[4], dz = v[2] - v[5], l = std::sqrt(dx * dx + dy * dy + dz * dz);
    EXPECT_NEAR(m.m[2][0], dx / l, 1e-5f);
    EXPECT_NEAR(m.m[2][2], dz / l, 1e-5f);
    // All positions and look points of this path have y = 0, so z stays level and y remains
    // straight up.
    EXPECT_NEAR(m.m[1][1], 1.0f, 1e-5f);
    EXPECT_NEAR(m.m[0][0] * m.m[2][0] + m.m[0][1] * m.m[2][1] + m.m[0][2] * m.m[2][2], 0.0f, 1e-5f);
    EXPECT_EQ(m.m[3][3], 1.0f);
    // With a fraction of 0 the pose falls back to the object's own 400 ms, so asking for a pose
    // has not moved the object on.
    BezierEvaluate(CameraTrackPath(1), 400, v);
    ASSERT_TRUE(PathObjectsPose(0, 0.0f, &m));
    EXPECT_FLOAT_EQ(m.m[3][0], v[0]);
}

TEST_F(Effects, RecordsWithoutAnObjectOrNamingNothingGetNone)
{
    testing::internal::CaptureStderr();
    // Each of the first three records breaks one condition. The last has another flag bit set
    // beside bit 3 and still gets its object, so the flags are tested by bit and not compared as a
    // whole.
    Install({{0, 0, 0, 0, 0x00}, {0, 2, 0, 0, 0x08}, {1, 0, 0, 0, 0x08}, {0, 1, 0, 0, 0x0C}});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gPathObjects[0].frame, nullptr) << "flag bit 3 clear";
    EXPECT_EQ(gPathObjects[1].frame, nullptr) << "camera path 2 of 2";
    EXPECT_EQ(gPathObjects[2].frame, nullptr) << "node 1 of a one-node chain";
    EXPECT_NE(gPathObjects[3].frame, nullptr);
    EXPECT_NE(said.find("camera path 2"), std::string::npos) << said;
    EXPECT_NE(said.find("model node 1"), std::string::npos) << said;

    // One record more than the table takes: the section is still accepted, the first 16 get
    // objects and the message says so.
    std::vector<PathRecord> many(17, PathRecord{0, 1, 0, 0, 0x08});
    testing::internal::CaptureStderr();
    Install(many);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("first 16"), std::string::npos);
    EXPECT_EQ(Objects(), 16u);
    // A null section clears the entries made by the one before.
    PathObjectsSection(nullptr, 0);
    EXPECT_EQ(Objects(), 0u);
}

TEST(PathObjectsSection, HostileSectionsAreRefusedNamingTheField)
{
    // Two records make 4 + 2 * 32 = 68 bytes, the full size that the cases below cut or keep.
    const std::vector<uint8_t> good = Section({{0, 1, 0, 0, 0x08}, {0, 0, 5, 3000, 0x08}});
    char why[128];
    ASSERT_TRUE(PathObjectsSectionCheck(good.data(), uint32_t(good.size()), why, sizeof why));
    // Each case overwrites one word at a byte offset and then sets the size. Offset 12 is the
    // start delay of record 0 (4 + 8) and 48 the repeat delay of record 1 (36 + 12). The count
    // 0x08000001 times 32 is 0x100000020, which in 32 bits wraps to 32 and would seem to fit into
    // 68 bytes.
    const struct {
        const char *what;
        uint32_t size;
        uint32_t at;
        uint32_t word;
        const char *field;
    } cases[] = {
        {"no count", 3, 0, 2, "count"},
        {"one record short", 64, 0, 2, "count"},
        {"a count past the section", 68, 0, 3, "count"},
        {"a count that wraps when multiplied", 68, 0, 0x08000001u, "count"},
        {"a start delay not a number", 68, 12, 0x7FC00000u, "record 0"},
        {"a repeat delay infinite", 68, 48, 0x7F800000u, "record 1"},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bad = good;
        // The word goes in before the resize, because the copy takes four bytes even where the
        // case keeps only three.
        std::memcpy(bad.data() + c.at, &c.word, 4);
        bad.resize(c.size);
        EXPECT_FALSE(PathObjectsSectionCheck(bad.data(), uint32_t(bad.size()), why, sizeof why)) << c.what;
        EXPECT_NE(std::string(why).find(c.field), std::string::npos) << c.what << ": " << why;
    }
}

// ---------------------------------------------------------------- flashes

TEST_F(Effects, AFlashLiesOnACrowdTriangleRaisedAndLivesFiveUpdates)
{
    // No path objects are needed here, but Install also creates the effects object whose updates
    // place the flashes.
    Install({});
    // The corners of the crowd mesh's first triangle.
    Mesh *mesh = QKMeshTreeGetMesh(QKMeshTreeRoot(QKMeshTreeHeaderOf(crowd)), 0);
    ASSERT_NE(mesh, nullptr);
    QKVector v[3];
    for (uint32_t k = 0; k < 3; k++)
        v[k] = QKMeshPositions(mesh)[QKMeshVertex(mesh, QKMeshIndices(mesh)[QKMeshGroups(mesh)[0].first + k])->position];
    // The low nine bits of the third number give u in steps of 1/512: 768 leaves 256, so u is 0.5.
    const struct {
        uint32_t third;
        float u;
    } cases[] = {{0, 0.0f}, {512 + 256, 0.5f}, {511, 511.0f / 512.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.u);
        CrowdFlash f{};
        CrowdFlashPlace(&f, 0, 0, c.third);
        EXPECT_FLOAT_EQ(f.life, 0.2f);
        // The rest, 1 - u, is split one to two between the second and third corners. For u = 0.5
        // the weights are 1/2, 1/6 and 1/3; they always add up to 1, which keeps the point on the
        // triangle before it is raised.
        const float k2 = (1.0f - c.u) / 3.0f, k3 = 2.0f * (1.0f - c.u) / 3.0f;
        EXPECT_NEAR(f.position.x, c.u * v[0].x + k2 * v[1].x + k3 * v[2].x, 0.01f);
        EXPECT_NEAR(f.position.y, c.u * v[0].y + k2 * v[1].y + k3 * v[2].y + 15000.0f, 0.01f);
        EXPECT_NEAR(f.position.z, c.u * v[0].z + k2 * v[1].z + k3 * v[2].z, 0.01f);
    }
    // A mesh in the axes of a placed node lies where the node puts it.
    QKMatrix &local = QKMeshTreeRoot(QKMeshTreeHeaderOf(crowd))->local;
    // This moves the crowd model itself. With u = 0 the first corner has no weight, so the
    // expected point is a third of the second corner plus two thirds of the third, plus the node's
    // offset.
    local.m[3][0] = 100000.0f, local.m[3][2] = -50000.0f;
    CrowdFlash placed{};
    CrowdFlashPlace(&placed, 0, 0, 0);
    EXPECT_NEAR(placed.position.x, v[1].x / 3.0f + 2.0f * v[2].x / 3.0f + 100000.0f, 0.05f);
    EXPECT_NEAR(placed.position.z, v[1].z / 3.0f + 2.0f * v[2].z / 3.0f - 50000.0f, 0.05f);
    local.m[3][0] = local.m[3][2] = 0.0f;

    for (CrowdFlash &c : gCrowdFlashes) EXPECT_EQ(c.life, -1.0f);
    gEffectsClass.update(effects);
    for (CrowdFlash &c : gCrowdFlashes) EXPECT_FLOAT_EQ(c.life, 0.2f) << "placed at the first update";
    const QKVector first = gCrowdFlashes[0].position;
    // Five updates take 5 * 0.04 s from a life of 0.2 s and leave about zero; the sixth places the
    // flash again.
    for (int i = 0; i < 5; i++) gEffectsClass.update(effects);
    EXPECT_NEAR(gCrowdFlashes[0].life, 0.0f, 1e-6f);
    gEffectsClass.update(effects);
    EXPECT_FLOAT_EQ(gCrowdFlashes[0].life, 0.2f) << "placed anew after 200 ms";
    (void)first;
}

TEST_F(Effects, NoFlashAtADensityOf049OrWithoutACrowd)
{
    Install({});
    gCrowdDensity = 0.49f;
    for (int i = 0; i < 3; i++) gEffectsClass.update(effects);
    for (CrowdFlash &c : gCrowdFlashes) EXPECT_EQ(c.life, -1.0f);
    gCrowdDensity = 0.5f;
    gTrackInstanceSetC.model = nullptr;
    gEffectsClass.update(effects);
    for (CrowdFlash &c : gCrowdFlashes) EXPECT_EQ(c.life, -1.0f);
    // A crowd of a node without meshes places nothing and does not divide by 0.
    MeshTreeWriterTree empty;
    empty.root.name = "crowd";
    Model *bare = AnimModelFrom(MeshTreeWriteImage(empty), library);
    gTrackInstanceSetC.model = bare;
    gEffectsClass.update(effects);
    // Any negative life will do here: what matters is that no flash became alive.
    for (CrowdFlash &c : gCrowdFlashes) EXPECT_LT(c.life, 0.0f);
    // The global gets the crowd back before the bare model is freed, so it does not point at freed
    // memory.
    gTrackInstanceSetC.model = crowd;
    QK3DModelFree(bare);
}

TEST_F(Effects, FlashesInFrontGlowWhiteAndFlashesBehindArePlacedAgain)
{
    Install({});
    gEffectsClass.update(effects);
    QKMatrix view;
    // With an identity view, view z equals world z: flash 0 lies in front of the viewer and flash
    // 1 behind.
    QKMatrixIdentity(&view);
    // The view is a local, so the global pointer must be put back before the test returns.
    const QKMatrix *saved = gQKObjectToView;
    gQKObjectToView = &view;
    gCrowdFlashes[0].position = {0.0f, 0.0f, 50000.0f, 1.0f};
    gCrowdFlashes[1].position = {0.0f, 0.0f, -50000.0f, 1.0f};
    // Half an update uses up 0.02 s, just the life left to these, so only flash 0 can be drawn.
    for (uint32_t i = 2; i < CROWD_FLASHES; i++) gCrowdFlashes[i].life = 0.02f;  // gone at a = 0.5
    GlowSpriteStandInCalls().clear();
    CrowdFlashesDraw(0.5f);
    gQKObjectToView = saved;
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    const GlowSpriteCall &c = GlowSpriteStandInCalls()[0];
    EXPECT_EQ(c.argb, 0xFFFFFFFFu);
    // The size follows the life left at the drawn moment: (0.2 - 0.02) * 1562.5 = 281.25.
    EXPECT_FLOAT_EQ(c.size, (0.2f - 0.02f) * 1562.5f);
    EXPECT_EQ(c.flags & 1u, 1u) << "with its core";
    // The draw marks the flash behind the viewer as dead, which leaves it to be placed again.
    EXPECT_EQ(gCrowdFlashes[1].life, -1.0f);
}
