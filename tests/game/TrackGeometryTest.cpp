// The track geometry and the sky on a started engine over a copy of the demo
// data: what loads, the draw plan of each pass (recorded at the mesh-tree
// type's draw slot), the switches, a reload, the texture balance over a
// change of track, a refused part, the sky's sampling and lights; and the
// picture on the GL device.
#include "game/track/TrackGeometry.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDepthSort.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKCollide.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/frontend/SceneViewer.h"
#include "game/shell/Main.h"
#include "game/shell/MainLoop.h"
#include "game/shell/ShellStubs.h"
#include "game/track/Scenery.h"
#include "game/track/Instances.h"
#include "game/track/Sky.h"
#include "game/track/TrackSignals.h"
#include "game/track/TrackLights.h"
#include "game/track/VertexLighting.h"
#include "game/view/Camera.h"
#include "game/view/DebugShapes.h"
#include "game/view/PathObjects.h"
#include "game/track/TrackStubs.h"
#include "platform/crt/crt_rand.h"
#include "tests/game/ProceduralTexel.h"
#include "tests/game/EmptyGameWorlds.h"
#include "tests/game/PictureFrame.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/EyeLooking.h"
#include "tests/support/PixelDump.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/MeshTreeWriter.h"
#include "tools/datagen/TrackDataWriter.h"
#include "tools/datagen/TrackGeometryWriter.h"

#include "tests/support/GlowRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> sPlan;

std::string NameOf(const ModelInstance *instance)
{
    if (instance == gSkySettings.instance) return "Sky";
    if (instance == gTrackInstanceSetI.instance) return "I";
    if (instance == gTrackInstanceSetC.instance) return "C";
    for (uint32_t p = 0; p < TRACK_PARTS; p++)
        if (gTrackParts[p].instance == instance) return TrackGeometryPartSuffix(p);
    return "?";
}

// The clip factors of the installed clip record: the far plane's distance
// when the record has one, the added near plane's, over the clip unit.
std::string ClipFactors()
{
    const ClipPlaneSet *set = gQKCurrentClipPlanes;
    if (set != SceneryViewPlanes()) return "-";
    float n = 0.0f, f = 0.0f;
    if (set->count > QK_CLIP_PLANE_FAR && set->planes[QK_CLIP_PLANE_FAR].nz < 0.0f)
        f = -set->planes[QK_CLIP_PLANE_FAR].d / gViewClipScale;
    const QKClipPlane &last = set->planes[set->count - 1];
    if (set->count > QK_CLIP_PLANE_FAR && last.nz > 0.0f) n = last.d / gViewClipScale;
    char text[48];
    std::snprintf(text, sizeof text, "%g %g", double(n), double(f));
    return text;
}

// One line per instance drawn: its part, the clip factors installed, the
// light mask and the mesh switch.
void RecordDraw(ModelInstance *instance, RenderList *)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s %s %08x %u", NameOf(instance).c_str(), ClipFactors().c_str(), gQKLightMask,
                  gQKMeshFlagMask);
    sPlan.push_back(line);
}

void WriteTree(const fs::path &path, const MeshTreeWriterTree &tree)
{
    const std::vector<uint8_t> bytes = MeshTreeWriteImage(tree);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                 std::streamsize(bytes.size()));
}

// A part made of the demo box, textured with a track texture.
MeshTreeWriterTree Box()
{
    MeshTreeWriterTree t = MeshTreeDemoBox();
    t.textureIds = {1};
    t.root.meshes[0].textureId = 1;
    return t;
}

class TrackGeometryTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_TRUE(up);
        StartEmptyGameWorlds();
        // As an earlier frame's track pass leaves it: the switch off.
        gQKMeshFlagMask = 0;
        root = fs::path(testing::TempDir()) /
               (std::string("trackgeo-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        const fs::path data = QK_TEST_DATA_DIR;
        for (const char *folder : {"Tracks/Texas", "Skys", "Standard"}) {
            fs::create_directories(root / folder);
            fs::copy(data / folder, root / folder, fs::copy_options::recursive);
        }
        UseRoot();
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
        gSkyVariant = 2;
        gTrackFlags = 0;
        gSunAzimuth = 0.0f;
        gViewClipScale = 1500000.0f;
        QKGameObjectClassRegister(&gSkyClass);
        savedDraw = QKMeshTreeType.base.drawInstance;
        QKMeshTreeType.base.drawInstance = RecordDraw;
        TrackStubLog().clear();
        sPlan.clear();
    }
    void TearDown() override
    {
        if (up) {
            QKMeshTreeType.base.drawInstance = savedDraw;
            if (gSkyObject) QKGameObjectDestroy(gSkyObject);
            QKGameObjectDestroyClass(&gSceneryClass);
            QKGameObjectDestroyClass(&gTrackLightsClass);
            TrackGeometryUnload();
            QKGameObjectClassUnregister(&gSkyClass);
        }
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 0u);
        gSkyVariant = 0;
        gTrackTextureUses = 0;
        gQKDrawPass = 0;
        StartedEngine::TearDown();
        fs::remove_all(root);
    }
    void UseRoot()
    {
        std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", root.c_str());
        QKFileInitDataRoots(&pc);
    }
    fs::path Part(const char *suffix, const char *folder = "Tracks/Texas") const
    {
        return root / folder / "m1" / (std::string("0_") + suffix + ".mtm");
    }
    // Adds "H", "R" and "RL" and, when asked, "S0".
    void AddParts(bool s0)
    {
        for (const char *suffix : {"H", "R", "RL"}) WriteTree(Part(suffix), Box());
        if (s0) WriteTree(Part("S0"), Box());
    }
    std::vector<std::string> Draw(uint32_t pass)
    {
        sPlan.clear();
        TrackStubLog().clear();
        gQKDrawPass = pass;
        TrackGeometryDraw(nullptr, 0);
        gQKDrawPass = 0;
        // What the draw queued goes now, before the engine's next frame.
        QKRenderFlushLists(gRenderLists, QKRENDER_FRAME_LISTS);
        return sPlan;
    }
    void Load(const char *folder = "Tracks\\Texas") { ASSERT_EQ(TrackGeometryLoad(folder, 0), 1); }
    int8_t Residency(int32_t library, int32_t id) const { return QKTexFileGetEntry(library, id)->residency; }

    fs::path root;
    void (*savedDraw)(ModelInstance *, RenderList *) = nullptr;
};

TEST_F(TrackGeometryTest, TheDemoOvalLoadsItsPartsAndItsSky)
{
    Load();
    for (uint32_t part : {TRACK_PART_N, TRACK_PART_F, TRACK_PART_M, TRACK_PART_W, TRACK_PART_NF})
        EXPECT_NE(gTrackParts[part].instance, nullptr) << TrackGeometryPartSuffix(part);
    EXPECT_NE(gTrackParts[TRACK_PART_S].model, nullptr);
    EXPECT_EQ(gTrackParts[TRACK_PART_S].instance, nullptr) << "a model only";
    EXPECT_EQ(gTrackParts[TRACK_PART_H].model, nullptr);
    EXPECT_NE(gTrackInstanceSetI.instance, nullptr);
    EXPECT_NE(gTrackInstanceSetC.instance, nullptr);
    ASSERT_NE(gTrackLightsBlock, QK_MEMORY_NONE);
    EXPECT_EQ(QKMemoryGetSize(gTrackLightsBlock), 8u + 60u * 5u);
    EXPECT_EQ(gTrackHasS0, 0u);
    EXPECT_EQ(gClearTarget, 0u) << "N and M are there";
    EXPECT_EQ(gTrackParts[TRACK_PART_N].model->flags & 0xff00, 0x4100);
    EXPECT_EQ(gTrackParts[TRACK_PART_W].model->flags & 0xff00, 0x5100);
    EXPECT_STREQ(gTrackGeomFolder, "Tracks\\Texas");
    EXPECT_EQ(gSkyNumber, 0) << "variant setting 2 clears bit 0";
    ASSERT_NE(gSkyModel, nullptr);
    // Sky 0 gives its colours and its fog: start and end x 10000.
    EXPECT_EQ(gSkySettings.flags, uint32_t(SKY_AMBIENT_GIVEN | SKY_SUN_GIVEN | SKY_FOG_ON));
    EXPECT_FLOAT_EQ(gSkyFogStart, 8000000.0f);
    EXPECT_FLOAT_EQ(gSkyFogEnd, 90000000.0f);
    EXPECT_EQ(gSkyFogColour, 0xffaab9c8u);
    EXPECT_NEAR(gSunDirection.y, -std::sin(35.0f * 3.14159265f / 180.0f), 1e-6f);
}

TEST_F(TrackGeometryTest, TheDrawPlanWithoutAndWithTheShadowPart)
{
    AddParts(false);
    Load();
    const std::vector<std::string> pass0 = {
        "H 0 0 ffffffff 0", "F 1 0 ffffffff 0", "NF 0 0 ffffffff 0", "N 0 1 ffffffff 0",
        "M 0 0 ffffffff 0", "R 0 0.8 ffffffff 0"};
    EXPECT_EQ(Draw(0), pass0);
    EXPECT_EQ(Draw(1), std::vector<std::string>{});
    EXPECT_EQ(Draw(2), std::vector<std::string>{"W 0 1.5 ffffffff 0"}) << "nothing but the walls";
    // The shader fog constant: start and 1 / (end - start).
    EXPECT_FLOAT_EQ(gQKShaderConstants[20][0], 168.75f);
    EXPECT_FLOAT_EQ(gQKShaderConstants[20][1], 1.0f / (225.0f - 168.75f));
    TrackGeometryUnload();

    AddParts(true);
    Load();
    EXPECT_EQ(gTrackHasS0, 1u);
    EXPECT_EQ(gTrackParts[TRACK_PART_N].model->flags & 0xff00, 0x4900);
    EXPECT_EQ(gTrackParts[TRACK_PART_R].model->flags & 0xff00, 0x4900);
    EXPECT_EQ(gTrackParts[TRACK_PART_RL].model->flags & 0xff00, 0x1100);
    const std::vector<std::string> withS0 = {
        "H 0 0 ffffffff 0", "F 1 0 ffffffff 0", "NF 0 0 ffffffff 0", "N 0 1 ffffffff 1",
        "M 0 0 ffffffff 1", "R 0 0.8 ffffffff 1", "S0 0 1 ffffffff 1"};
    EXPECT_EQ(Draw(0), withS0);
    const std::vector<std::string> pass2 = {"N 0 1 00000020 0", "R 0 1 00000020 0", "RL 0 2 00000020 0",
                                            "W 0 1.5 00000020 0"};
    EXPECT_EQ(Draw(2), pass2);
    EXPECT_EQ(gQKLightMask, 0xffffffffu);
    EXPECT_EQ(gQKMeshFlagMask, 0u);
    EXPECT_EQ(gQKCurrentClipPlanes, &gQKClipPlanes);
}

TEST_F(TrackGeometryTest, AnOptionSetToZeroHidesItsPart)
{
    AddParts(true);
    Load();
    const SkyCreateRecord record = {0, -1.0f};
    ASSERT_NE(SkyCreateObject(&record), nullptr);
    const struct {
        uint32_t option;
        const char *part;
        uint32_t pass;
    } options[] = {{6, "H", 0}, {1, "F", 0}, {3, "NF", 0}, {0, "N", 0}, {4, "M", 0},
                   {9, "R", 0}, {14, "S0", 0}, {10, "RL", 2}, {7, "W", 2}, {17, "Sky", 0}};
    for (const auto &o : options) {
        SCOPED_TRACE(o.part);
        const size_t all = Draw(o.pass).size();
        gGameOptions[o.option] = 0;
        const std::vector<std::string> plan = Draw(o.pass);
        gGameOptions[o.option] = 1;
        EXPECT_EQ(plan.size(), all - 1);
        for (const std::string &line : plan) EXPECT_NE(line.substr(0, line.find(' ')), o.part);
    }
}

TEST_F(TrackGeometryTest, ASecondLoadKeepsThePartsAndReloadsOnlyTheSky)
{
    Load();
    Model *n = gTrackParts[TRACK_PART_N].model;
    ModelInstance *w = gTrackParts[TRACK_PART_W].instance;
    const uint32_t live = QKFrameLiveCount();
    // Another sky pair for the same track.
    for (const char *ext : {"m1/Sky%u.mtm", "P/Sky%u.txt"}) {
        char from[32], to[32];
        std::snprintf(from, sizeof from, ext, 0u);
        std::snprintf(to, sizeof to, ext, 2u);
        fs::copy_file(root / "Skys" / from, root / "Skys" / to);
    }
    Model *sky = gSkyModel;
    gTrackFlags = 2;
    Load();
    EXPECT_EQ(gTrackParts[TRACK_PART_N].model, n);
    EXPECT_EQ(gTrackParts[TRACK_PART_W].instance, w);
    EXPECT_EQ(QKFrameLiveCount(), live);
    EXPECT_EQ(gSkyNumber, 2);
    EXPECT_NE(gSkyModel, nullptr);
    sky = gSkyModel;
    // The same pair again, whatever bit 0 the setting would now choose.
    gSkyVariant = 1;
    Load();
    EXPECT_EQ(gSkyNumber, 2) << "pair 2/3 is loaded already";
    EXPECT_EQ(gSkyModel, sky);

    // Flags 4 twice with the choice left to the random generator: one load.
    for (uint32_t n : {4u, 5u})
        for (const char *ext : {"m1/Sky%u.mtm", "P/Sky%u.txt"}) {
            char from[32], to[32];
            std::snprintf(from, sizeof from, ext, 0u);
            std::snprintf(to, sizeof to, ext, n);
            fs::copy_file(root / "Skys" / from, root / "Skys" / to);
        }
    gSkyVariant = 0;
    SkyLoad(4);
    EXPECT_EQ(gSkyNumber & ~1, 4);
    const int32_t number = gSkyNumber;
    sky = gSkyModel;
    for (int i = 0; i < 8; i++) SkyLoad(4);
    EXPECT_EQ(gSkyNumber, number);
    EXPECT_EQ(gSkyModel, sky);
}

TEST_F(TrackGeometryTest, TheTextureBalanceHoldsOverAChangeOfTrack)
{
    fs::create_directories(root / "Tracks/Copy");
    fs::copy(root / "Tracks/Texas", root / "Tracks/Copy", fs::copy_options::recursive);
    fs::rename(root / "Tracks/Copy/8_16/Texas.tx1", root / "Tracks/Copy/8_16/Copy.tx1");
    fs::rename(root / "Tracks/Copy/8_16/Texas.tx2", root / "Tracks/Copy/8_16/Copy.tx2");
    // A plain load of the second track, for comparison.
    Load("Tracks\\Copy");
    std::vector<int8_t> plain;
    for (int32_t id = 0; id < int32_t(DEMO_TEX_COUNT); id++) plain.push_back(Residency(gTrackTextures, id));
    TrackGeometryUnload();

    Load();
    const int32_t first = gTrackTextures;
    const int8_t road = Residency(first, DEMO_SURFACE_ROAD);
    TrackGeometryUseTextures(0);
    EXPECT_EQ(gTrackTextureUses, -1);
    EXPECT_LT(Residency(first, DEMO_SURFACE_ROAD), road);
    Load("Tracks\\Copy");
    EXPECT_EQ(gTrackTextureUses, -1) << "the scene's release carries over";
    TrackGeometryUseTextures(1);
    EXPECT_EQ(gTrackTextureUses, 0);
    for (int32_t id = 0; id < int32_t(DEMO_TEX_COUNT); id++)
        EXPECT_EQ(Residency(gTrackTextures, id), plain[size_t(id)]) << id;
    // Without geometry the balance still counts.
    TrackGeometryUnload();
    TrackGeometryUseTextures(0);
    EXPECT_EQ(gTrackTextureUses, -1);
}

TEST_F(TrackGeometryTest, ARefusedPartIsNamedAndLeftEmpty)
{
    const fs::path m = Part("M");
    fs::resize_file(m, 100);
    testing::internal::CaptureStderr();
    Load();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("0_M.mtm"), std::string::npos) << said;
    EXPECT_NE(said.find("bad mesh tree"), std::string::npos) << said;
    EXPECT_NE(said.find("the part \"M\" stays empty"), std::string::npos) << said;
    EXPECT_EQ(gTrackParts[TRACK_PART_M].model, nullptr);
    EXPECT_EQ(gClearTarget, 1u) << "no markings part: the view is cleared";
    for (const std::string &line : Draw(0)) EXPECT_NE(line.substr(0, 2), "M ");

    // The next track with both parts stops the clearing.
    TrackGeometryUnload();
    fs::copy_file(QK_TEST_DATA_DIR "/Tracks/Texas/m1/0_M.mtm", m, fs::copy_options::overwrite_existing);
    Load();
    EXPECT_EQ(gClearTarget, 0u);
}

TEST_F(TrackGeometryTest, AFolderTooLongForTheRecordIsRefused)
{
    const std::string folder(300, 'T');
    testing::internal::CaptureStderr();
    EXPECT_EQ(TrackGeometryLoad(folder.c_str(), 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("longer than 255"), std::string::npos);
    EXPECT_EQ(gTrackGeomLoaded, 0u);
    char name[64];
    EXPECT_TRUE(TrackGeometryFileName("Tracks\\Vorn", 0, "N", "mtm", name, sizeof name));
    EXPECT_STREQ(name, "Tracks\\Vorn\\m1\\0_N.mtm");
    EXPECT_FALSE(TrackGeometryFileName("Tracks\\Vorn", 0, "N", "mtm", name, 10));

    // The debug box: four segments an edge, drawn wide, the width put back.
    const TrackGeomQuad quad = {{{0, 0, 0, 0}, {4000, 0, 0, 0}, {4000, 0, 8000, 0}, {0, 0, 8000, 0}}};
    TrackStubLog().clear();
    gLineDrawHook = [](const QKVector *from, const QKVector *to, uint32_t argb) {
        TrackStubRecord("LineDraw3D %.0f %.0f %.0f %.0f %.0f %.0f %08x %.0f", double(from->x), double(from->y),
                        double(from->z), double(to->x), double(to->y), double(to->z), argb, double(gLineWidth));
    };
    TrackGeometryDrawBox(&quad);
    gLineDrawHook = nullptr;
    ASSERT_EQ(TrackStubLog().size(), 16u);
    EXPECT_EQ(TrackStubLog()[0], "LineDraw3D 0 0 0 1000 0 0 ffc83232 5000");
    EXPECT_EQ(TrackStubLog()[7], "LineDraw3D 4000 0 6000 4000 0 8000 ffc83232 5000");
    EXPECT_EQ(gLineWidth, 1000.0f);
}

TEST_F(TrackGeometryTest, PreparationBakesWithTheSkysLightsBorrowed)
{
    AddParts(false);
    Load();
    EXPECT_EQ(gSkySunLight, nullptr);
    TrackGeometryPrepare(0);
    EXPECT_EQ(gTrackGeomPrepared, 1u);
    EXPECT_EQ(gSkySunLight, nullptr) << "the borrowed lights are given back";
    EXPECT_EQ(gSkyLightCount, 0u);
    EXPECT_EQ(gQKLightMask, 0xffffffffu);
    EXPECT_EQ(gQKLightingMode, 0u);
    for (uint32_t part : {TRACK_PART_N, TRACK_PART_R, TRACK_PART_W, TRACK_PART_H, TRACK_PART_NF, TRACK_PART_F,
                          TRACK_PART_M})
        EXPECT_TRUE(gTrackParts[part].instance->flags & QK_INSTANCE_BAKED) << TrackGeometryPartSuffix(part);
    EXPECT_FALSE(gTrackParts[TRACK_PART_RL].instance->flags & QK_INSTANCE_BAKED);

    QKGameObjectCreate(&gTrackGeometryClass, 0);
    TrackGeometryCreateObjects();
    ASSERT_EQ(gSceneryColliderCount, 1u) << "\"Near\" collides";
    const SceneryRecord *near = gSceneryColliders[0];
    EXPECT_EQ(near->flags, 0x480u);
    EXPECT_EQ(near->instance, gTrackParts[TRACK_PART_N].instance);
    EXPECT_EQ(near->variable, &gTrackParts[TRACK_PART_N].instance);
    EXPECT_EQ(near->nearFactor, 0.0f);
    EXPECT_EQ(near->farFactor, 1.0f);
}

// A box of half-size h around a point of the demo oval.
QKIBox BoxAt(const DemoOvalVec &p, int32_t h)
{
    const QKIVector c = {int32_t(std::lround(p.x)), int32_t(std::lround(p.y)), int32_t(std::lround(p.z)), 0};
    return QKIBox{{c.x - h, c.y - h, c.z - h, 0}, {c.x + h, c.y + h, c.z + h, 0}};
}

// The polygons of a gathered list, each once.
std::vector<CollisionCacheRecord *> Polygons(const uint32_t *list, uint32_t count)
{
    std::vector<CollisionCacheRecord *> out;
    for (uint32_t i = 1; i < count; i++) out.push_back(QKCollidePolygonOfWord(list[i]));
    return out;
}

TEST_F(TrackGeometryTest, NearTagsTheRoadAsGroundAndTheWallAsWall)
{
    Load();
    TrackGeometryCreateObjects();
    ASSERT_EQ(gSceneryColliderCount, 1u);
    const DemoOval &o = DemoOvalGet();
    // In turn one, clear of the pit area, where the outer wall stands at the
    // road's outer edge.
    const DemoOvalSample s = o.Sample(5000000.0);
    uint32_t list[256];

    const QKIBox road = BoxAt(DemoOval::At(s, 0.0), 500);
    const uint32_t n = SceneryContactTrack(&road, 0, list, 256);
    ASSERT_GT(n, 1u);
    EXPECT_EQ(list[0], 1u) << "a world node";
    for (CollisionCacheRecord *p : Polygons(list, n)) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->collisionMask & 6u, 2u) << "normal y " << p->normal[1];
    }
    DemoOvalVec w = DemoOval::At(s, -1.0);
    w.y += o.wallHeight * 0.5;
    const QKIBox wall = BoxAt(w, 500);
    const uint32_t m = SceneryContactTrack(&wall, 0, list, 256);
    ASSERT_GT(m, 1u);
    bool anyWall = false;
    for (CollisionCacheRecord *p : Polygons(list, m)) {
        const uint32_t tag = p->collisionMask & 6u;
        EXPECT_EQ(tag, p->normal[1] > 0.57358f ? 2u : 4u);
        anyWall |= tag == 4u;
    }
    EXPECT_TRUE(anyWall);

    // The segment gather finds the road under a drop and tags nothing anew.
    const DemoOvalVec top = DemoOval::At(s, 0.0, 5000.0), bottom = DemoOval::At(s, 0.0, -5000.0);
    const QKIVector a = {int32_t(top.x), int32_t(top.y), int32_t(top.z), 0};
    const QKIVector b = {int32_t(bottom.x), int32_t(bottom.y), int32_t(bottom.z), 0};
    const uint32_t k = SceneryContactObject(&a, &b, list, 256);
    ASSERT_GT(k, 1u);
    EXPECT_EQ(list[0], 1u);

    // Room for the leading word only, and a box far from the track.
    EXPECT_EQ(SceneryContactTrack(&road, 0, list, 1), 0u);
    const QKIBox away = {{0, 50000000, 0, 0}, {10, 50000010, 10, 0}};
    EXPECT_EQ(SceneryContactTrack(&away, 0, list, 256), 0u);
    // The list's room is shared out, never passed.
    list[3] = 0xdeadbeefu;
    EXPECT_EQ(SceneryContactTrack(&road, 0, list, 3), 3u);
    EXPECT_EQ(list[3], 0xdeadbeefu);

    QKGameObjectDestroyClass(&gSceneryClass);
    EXPECT_EQ(gSceneryColliderCount, 0u);
    EXPECT_EQ(SceneryContactTrack(&road, 0, list, 256), 0u);
}

// An environment of the demo track's near part asks its mesh tree for the
// polygons in a box: a world word, then the road's polygons, never past the
// list's room; a box away from the track, a list with room for one word and
// a pair without a model give nothing.
TEST_F(TrackGeometryTest, AnEnvironmentCollectsTheNearPartsPolygonsInABox)
{
    Load();
    const TrackGeomPart &near = gTrackParts[TRACK_PART_N];
    ASSERT_NE(near.model, nullptr);
    VUVEnvironmentRecord record = {};
    record.pairs = QKMemoryAlloc(12 + 2 * sizeof(VUVPair), 0);
    uint8_t *list = static_cast<uint8_t *>(QKMemoryGetPointer(record.pairs));
    std::memset(list, 0, 12 + 2 * sizeof(VUVPair));
    const uint32_t two = 2;
    std::memcpy(list + 4, &two, 4);
    const VUVPair pairs[2] = {{nullptr, nullptr}, {near.model, near.instance}};
    std::memcpy(list + 12, pairs, sizeof pairs);

    const DemoOval &o = DemoOvalGet();
    const DemoOvalSample s = o.Sample(o.gates[0].distance + 200000.0);
    const QKIBox road = BoxAt(DemoOval::At(s, 0.0), 500);
    uint32_t words[256];
    const uint32_t n = VUVEnvironmentCollide(&record, &road, words, 256);
    ASSERT_GT(n, 1u);
    EXPECT_EQ(words[0], 1u) << "a world node";
    for (CollisionCacheRecord *p : Polygons(words, n)) {
        ASSERT_NE(p, nullptr);
        EXPECT_GT(p->normal[1], 0.57358f) << "the road is ground";
    }
    EXPECT_EQ(VUVEnvironmentCollide(&record, &road, words, 1), 0u);
    words[3] = 0xdeadbeefu;
    EXPECT_EQ(VUVEnvironmentCollide(&record, &road, words, 3), 3u);
    EXPECT_EQ(words[3], 0xdeadbeefu);
    const QKIBox away = {{0, 50000000, 0, 0}, {10, 50000010, 10, 0}};
    EXPECT_EQ(VUVEnvironmentCollide(&record, &away, words, 256), 0u);

    // Its draw sets the view up with the record's two clip factors (a near
    // plane at one clip unit, the far one at 1.5) before it looks for
    // anything to draw.
    record.view[0] = 1.0f, record.view[1] = 1.5f;
    SceneryUpdateView(0.0f, 0.0f);
    ASSERT_EQ(SceneryViewPlanes()->count, 5);
    QKGameObjectClassRegister(&gVUVEnvironmentClass);
    QKGameObject *environment = VUVEnvironmentCreate(&record);
    ASSERT_NE(environment, nullptr);
    gVUVEnvironmentClass.draw(environment, 0);
    EXPECT_EQ(SceneryViewPlanes()->count, 7);
    QKGameObjectDestroy(environment);
    QKGameObjectClassUnregister(&gVUVEnvironmentClass);
    QKMemoryFree(record.pairs);
}

// Records a collection can hand back, with chosen normals.
CollisionCacheRecord sFakeRecords[3];
uint32_t FakeCollect(Model *, const QKIBox *, uint32_t, CollisionCacheRecord **out, uint32_t capacity)
{
    const float y[3] = {0.57358f, std::nextafter(0.57358f, 1.0f), -1.0f};
    uint32_t n = 0;
    for (uint32_t i = 0; i < 3 && n < capacity; i++) {
        sFakeRecords[i] = CollisionCacheRecord{};
        sFakeRecords[i].normal[1] = y[i];
        sFakeRecords[i].collisionMask = 1;
        out[n++] = &sFakeRecords[i];
    }
    return n;
}

TEST_F(TrackGeometryTest, AGroundNormalIsAboveTheLimitNotAtIt)
{
    Load();
    TrackGeometryCreateObjects();
    auto *saved = QKMeshTreeType.collectBox;
    QKMeshTreeType.collectBox = FakeCollect;
    uint32_t list[8];
    const QKIBox box = {};
    const uint32_t n = SceneryContactTrack(&box, 0, list, 8);
    QKMeshTreeType.collectBox = saved;
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(sFakeRecords[0].collisionMask, 1u | 4u) << "y = 0.57358 is a wall";
    EXPECT_EQ(sFakeRecords[1].collisionMask, 1u | 2u);
    EXPECT_EQ(sFakeRecords[2].collisionMask, 1u | 4u);
}

TEST_F(TrackGeometryTest, ASceneryObjectWithoutCollisionDataIsNotRegistered)
{
    Load();
    // "M" is drawn geometry only; "N" registers only with the flag.
    const SceneryRecord m = {0x480, nullptr, &gTrackParts[TRACK_PART_M].instance, 0.0f, 0.0f};
    const SceneryRecord unflagged = {0x400, nullptr, &gTrackParts[TRACK_PART_N].instance, 0.0f, 0.0f};
    const SceneryRecord none = {0x480, nullptr, &gTrackParts[TRACK_PART_H].instance, 0.0f, 0.0f};
    ASSERT_NE(SceneryCreateObject(&m), nullptr);
    ASSERT_NE(SceneryCreateObject(&unflagged), nullptr);
    ASSERT_NE(SceneryCreateObject(&none), nullptr);
    EXPECT_EQ(gSceneryColliderCount, 0u);
}

TEST_F(TrackGeometryTest, NearSavesAndLoadsItsRecordAndItsOwnFrame)
{
    Load();
    QKGameObjectAddSavePointer(&gTrackParts[TRACK_PART_N].instance);
    QKGameObjectAddSavePointer(&gTrackParts[TRACK_PART_H].instance);
    ModelInstance *n = gTrackParts[TRACK_PART_N].instance;
    FrameNode *frame = QKFrameCreate(gQKRootFrame);
    frame->local.m[3][0] = 1234.0f;
    n->frame = frame;
    const SceneryRecord record = {0x580, nullptr, &gTrackParts[TRACK_PART_N].instance, 0.5f, 2.0f};
    QKGameObject *o = SceneryCreateObject(&record);
    ASSERT_NE(o, nullptr);
    uint8_t saved[128] = {};
    const uint32_t size = ScenerySave(o, saved);
    ASSERT_EQ(size, 16u + 64u);
    uint32_t flags;
    std::memcpy(&flags, saved, 4);
    EXPECT_EQ(flags, 0x580u);
    char why[160] = "";
    EXPECT_EQ(SceneryCheckRecord(saved, size, 0, why, sizeof why), 0) << why;
    QKGameObjectDestroy(o);
    EXPECT_EQ(gSceneryColliderCount, 0u);

    frame->local.m[3][0] = 0.0f;
    QKGameObject *back = SceneryCreateObject(&record);
    QKGameObjectDestroy(back);
    back = QKGameObjectCreate(&gSceneryClass, 0);
    ASSERT_NE(back, nullptr);
    SceneryLoad(back, saved, size);
    const SceneryRecord *r = reinterpret_cast<const SceneryRecord *>(back->data);
    EXPECT_EQ(r->flags, 0x580u);
    EXPECT_EQ(r->variable, &gTrackParts[TRACK_PART_N].instance);
    EXPECT_EQ(r->instance, n);
    EXPECT_EQ(r->nearFactor, 0.5f);
    EXPECT_EQ(r->farFactor, 2.0f);
    EXPECT_EQ(frame->local.m[3][0], 1234.0f) << "the frame's matrix restored";
    ASSERT_EQ(gSceneryColliderCount, 1u) << "registered again";
    QKGameObjectDestroy(back);
    n->frame = gQKRootFrame;
    QKFrameDestroy(frame);
    EXPECT_EQ(ScenerySave(SceneryCreateObject(&record), saved), 16u) << "the root frame is not saved";

    // An index that names no part instance, an empty part and a bad size
    // are refused before anything is made.
    static int32_t sOther;
    QKGameObjectAddSavePointer(&sOther);
    for (const void *p : {static_cast<const void *>(&sOther), static_cast<const void *>(&gTrackParts[TRACK_PART_H].instance)}) {
        const int32_t index = QKGameObjectPointerToIndex(p);
        std::memcpy(saved + 4, &index, 4);
        EXPECT_EQ(SceneryCheckRecord(saved, 16, 0, why, sizeof why), -1) << index;
        EXPECT_NE(std::strstr(why, "instance"), nullptr) << why;
    }
    EXPECT_EQ(SceneryCheckRecord(saved, 20, 0, why, sizeof why), -1);
}

TEST_F(TrackGeometryTest, TheDemoLightBlockMakesItsTowerLights)
{
    Load();
    for (int i = 0; i < 3; i++) gSkyShadowColour[i] = int16_t(-5);
    ASSERT_NE(TrackLightsCreateObject(&gTrackLightsBlock), nullptr);
    EXPECT_EQ(gTrackLightCount, 4u) << "four towers; the fifth record is not created";
    for (uint32_t i = 0; i < gTrackLightCount; i++) {
        EXPECT_EQ(gTrackLights[i].light->kind, QK_LIGHT_POINT_UNFACED);
        EXPECT_EQ(gTrackLights[i].light->colour.red, -5);
    }
    // A count past the end is refused, naming the file and the field.
    uint8_t *block = static_cast<uint8_t *>(QKMemoryGetPointer(gTrackLightsBlock));
    const uint32_t count = 6;
    std::memcpy(block + 4, &count, 4);
    QKGameObjectDestroyClass(&gTrackLightsClass);
    testing::internal::CaptureStderr();
    TrackLightsCreateObject(&gTrackLightsBlock);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gTrackLightCount, 0u);
    EXPECT_NE(err.find("0_N.pgl"), std::string::npos) << err;
    EXPECT_NE(err.find("record count"), std::string::npos) << err;
}

TEST_F(TrackGeometryTest, GoldenTexelsOfTheTrackSetForAFixedSunAndSky)
{
    Load();
    gSunDirection = QKVector{0.0f, -0.8f, -0.6f, 0.0f};
    gSkySunColourBlock = ColourRecord{150, 200, 250, 255};
    gQKAmbientColour = 0xff405060u;
    gVertexLightingSet = 0;
    VertexLightingInstall();
    std::vector<uint32_t> got;
    for (uint32_t t = 0; t < 4; t++)
        for (uint32_t face : {0u, 2u, 3u, 4u}) {
            const uint32_t n = uint32_t(gQKProceduralTextures[t].size);
            got.push_back(ProceduralTexel(t, face, n / 2, n / 3));
        }
    // Faces 0, 2, 3 and 4 of each texture: the sky term only above the
    // horizon, the sun's light only within its width.
    const std::vector<uint32_t> golden = {
        0x00000000u, 0xff3f6fc0u, 0x00000000u, 0x00000000u, 0xff000000u, 0xff090705u, 0x00000000u, 0xff000000u,
        0xff000000u, 0xffa6a09au, 0x00000000u, 0xff19140fu, 0xff000000u, 0xff172135u, 0x00000000u, 0xff000000u};
    EXPECT_EQ(got, golden);
}

TEST_F(TrackGeometryTest, TheSkySamplesTheFacesOfItsOwnTextures)
{
    gSkyVariant = 1;  // sky 1, whose faces start at texture 5
    Load();
    ASSERT_EQ(gSkyNumber, 1);
    gSunAzimuth = 1.5707964f;  // r = azimuth
    const DemoOvalSky &sky = DemoOvalGet().skies[1];
    const struct {
        float azimuth, elevation;
        uint32_t face;
    } samples[] = {
        {0.0f, 0.0f, 2},        {0.78539815f, 0.3f, 2}, {1.5707964f, 0.3f, 4}, {3.1415927f, 0.3f, 3},
        {4.712389f, 0.3f, 0},   {6.0f, 0.3f, 2},        {-1.5707964f, 0.0f, 0}, {0.0f, 1.3f, 1},
        {3.0f, 1.5f, 1},
    };
    for (const auto &s : samples) {
        SCOPED_TRACE(s.azimuth);
        EXPECT_EQ(SkySampleColour(s.azimuth, s.elevation, 0.0f), sky.faceColours[s.face]);
    }
    // Sky 1 gives neither ambient nor sun: the sky object samples them.
    const SkyCreateRecord record = {7, -1.0f};
    ASSERT_NE(SkyCreateObject(&record), nullptr);
    ASSERT_NE(gSkySunLight, nullptr);
    EXPECT_EQ(gSkyLightCount, 1u);
    float mean[3] = {};
    for (uint32_t face : {0u, 2u, 3u, 4u})
        for (int c = 0; c < 3; c++) mean[c] += float((sky.faceColours[face] >> (16 - 8 * c)) & 0xff) * 0.25f;
    EXPECT_NEAR(gSkySettings.ambient[0], mean[0] * 0.4f, 1.0f);
    EXPECT_NEAR(gSkySettings.ambient[2], mean[2] * 0.4f, 1.0f);
    EXPECT_EQ(gSkyShadowColour[0], int16_t(float(int32_t(gSkySettings.ambient[0])) * -0.75f));
    EXPECT_EQ(gSkySettings.word, 7u);
    EXPECT_FLOAT_EQ(gSkySettings.timeFraction, SkyTimeFraction(SkyPeriodMidHour(gSkyPeriod)));
    // The sun at E + pi/2 is on the top face, times 0.6.
    EXPECT_NEAR(gSkySunColour[0], float((sky.faceColours[1] >> 16) & 0xff) * 0.6f, 0.01f);
    SkyAcquireLights();
    EXPECT_EQ(gSkyLightCount, 2u);
    SkyReleaseLights();
    uint8_t saved[8];
    EXPECT_EQ(gSkyClass.save(gSkyObject, saved), 8u);
    QKGameObjectDestroy(gSkyObject);
    EXPECT_EQ(gSkySunLight, nullptr);
    EXPECT_EQ(gSkyAmbientLight, nullptr);
    EXPECT_EQ(SkySunGlowColour(1.0f), 0u);
}

TEST_F(TrackGeometryTest, TheSkyDrawsAtTheEyeAndTheSunGlowsWhenInView)
{
    Load();
    const SkyCreateRecord record = {0, 0.25f};
    ASSERT_NE(SkyCreateObject(&record), nullptr);
    EXPECT_FLOAT_EQ(gSkySettings.timeFraction, 0.25f);
    QKMatrix eye;
    QKMatrixIdentity(&eye);
    eye.m[3][1] = 20000.0f;
    QKFrameSetCameraMatrix(&eye);
    GlowSpriteStandInCalls().clear();
    gSunDirection = QKVector{0.0f, 0.0f, -1.0f, 0.0f};  // the sun straight ahead of an unturned eye
    EXPECT_EQ(Draw(0).front(), "Sky - 00000000 0");
    EXPECT_FLOAT_EQ(gSkySettings.instance->frame->local.m[3][1], 20000.0f) << "the sky box sits at the eye";
    ASSERT_EQ(GlowSpriteStandInCalls().size(), 1u);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].size, 30.0f);
    EXPECT_NEAR(GlowSpriteStandInCalls()[0].point.z, 3000.0f, 0.01f);
    EXPECT_EQ(GlowSpriteStandInCalls()[0].argb, QKColourScale(gSkySunPacked, 128));
    gSunDirection = QKVector{0.0f, 0.0f, 1.0f, 0.0f};  // behind
    GlowSpriteStandInCalls().clear();
    Draw(0);
    EXPECT_TRUE(GlowSpriteStandInCalls().empty());
    gViewReflectionPass = 1;
    EXPECT_EQ(Draw(0).front(), "F 1 0 ffffffff 0") << "no sky in a reflection";
    gViewReflectionPass = 0;
}

// The demo track on the GL device from over the start line, 10 m up,
// looking along the lap: projected points of the road, the grass and the
// wall show their textures' colours (flat textures under white vertex
// colours, not baked), a point above the horizon one of the sky's faces;
// and the near ground "N" shows over the far ground "F" (both opaque, F
// lying under it), F past N's edge.
class TrackGeometryGL : public TrackGeometryTest {
protected:
    static constexpr uint32_t kCleared = 0xff400040u;  // a colour no part has
    void SetUp() override {}
    void Start()
    {
        StartEngine(D3D8_BACKEND_GL);
        savedDraw = QKMeshTreeType.base.drawInstance;
        if (!gQKDevice) return;
        StartEmptyGameWorlds();
        // One copy per test: ctest runs the tests of this fixture side by side.
        root = fs::path(testing::TempDir()) /
               (std::string("trackgeo-gl-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        const fs::path data = QK_TEST_DATA_DIR;
        for (const char *folder : {"Tracks/Texas", "Skys", "Standard"}) {
            fs::create_directories(root / folder);
            fs::copy(data / folder, root / folder, fs::copy_options::recursive);
        }
        UseRoot();
        std::fill(std::begin(gGameOptions), std::end(gGameOptions), 1u);
        gSkyVariant = 2;
        gTrackFlags = 0;
        gSunAzimuth = 0.0f;
        gViewClipScale = 1500000.0f;
        QKGameObjectClassRegister(&gSkyClass);
    }
    // The pixel a world point projects to, 0 off the screen or behind the
    // eye. The view is the root frame's, whatever the last draw left in the
    // object matrix.
    uint32_t At(const std::vector<uint32_t> &pixels, const DemoOvalVec &world) const
    {
        const QKVector w = {float(world.x), float(world.y), float(world.z), 1.0f};
        QKVector p;
        gQKObjectToView = QKFrameGetChain(gQKRootFrame);
        QKCameraToView(&w, &p);
        if (p.z <= 0.0f) return 0;
        QKCameraProject(&p);
        const int x = int(std::floor(p.x)), y = int(std::floor(p.y));
        if (x < 0 || y < 0 || x >= 640 || y >= 480) return 0;
        return pixels[size_t(y) * 640 + size_t(x)] | 0xff000000u;
    }
    // Whether a pixel is the surface colour under one light level: every
    // channel scaled by the same factor (the baked light, doubled by the
    // modulation), within a step of rounding.
    static bool Lit(uint32_t pixel, uint32_t colour)
    {
        double factor = -1.0;
        for (int shift : {16, 8, 0}) {
            const double c = double((colour >> shift) & 0xff), p = double((pixel >> shift) & 0xff);
            if (c < 8.0) continue;
            const double f = p / c;
            if (factor < 0.0) factor = f;
            else if (std::fabs(f - factor) > 0.05 * factor + 2.0 / c) return false;
        }
        return factor > 0.25 && factor < 2.05;
    }
    // One frame from the eye matrix, both passes, read back.
    std::vector<uint32_t> Picture(const QKMatrix &eye, void (*alsoDraw)() = nullptr)
    {
        PictureFrameBegin(eye, kCleared);
        for (uint32_t pass : {0u, 2u}) {
            gQKDrawPass = pass;
            TrackGeometryDraw(nullptr, 0);
            if (alsoDraw && pass == 0) alsoDraw();
        }
        gQKDrawPass = 0;
        QKEngineFrameEndNoPresent();
        return D3D8ReadBackBuffer(gQKDevice);
    }
    // The track with its sky and the track data's instance records.
    void LoadScene()
    {
        Load();
        section = TrackDataBuildInstances(DemoOvalGet());
        ASSERT_EQ(InstancesSectionHandler(section.data(), uint32_t(section.size())), 0);
        const SkyCreateRecord record = {0, -1.0f};
        ASSERT_NE(SkyCreateObject(&record), nullptr);
    }
    std::vector<uint8_t> section;
    // Glows: their texture ("Standard" 1) and a depth sorter, which a
    // picture's extra draw pushes into the frame's sorted list.
    static inline DepthSorter *sGlowSorter = nullptr;
    int32_t savedStandard = -1;
    bool UseGlows()
    {
        savedStandard = gStandardLibrary;
        gStandardLibrary = QKTexFileOpen("Standard");
        if (gStandardLibrary < 0) return false;
        TextureInfo glow;
        QKTexFileUseTexture(gStandardLibrary, 1, &glow);
        sGlowSorter = QKDepthSortCreate(1024, 0.0f, 2.0e7f);
        QKDepthSortSelect(sGlowSorter);
        return true;
    }
    static void PushGlows() { QKRenderPush(&sGlowSorter->header, &gRenderLists[4]); }
    void DropGlows()
    {
        QKDepthSortSelect(nullptr);
        QKDepthSortFree(sGlowSorter);
        sGlowSorter = nullptr;
        QKTexFileReleaseTexture(gStandardLibrary, 1);
        gStandardLibrary = savedStandard;
    }
    // The first picture asks for the textures; the streaming brings them.
    void Settle(const QKMatrix &eye)
    {
        Picture(eye);
        for (int frame = 0; frame < 500 && (QKTexFileBusy() || QK3DModelsPending()); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEndNoPresent();
            QKTexFileUpdate();
        }
    }
    // The eye over a point of the lap, height up, looking along heading and
    // pitch radians down.
    static QKMatrix EyeAt(const DemoOvalVec &p, double height, double heading, double pitch)
    {
        return EyeLooking(p.x, p.y + height, p.z, heading, pitch);
    }
};

TEST_F(TrackGeometryGL, TheStartLineViewShowsRoadGrassWallAndSky)
{
    Start();
    if (!gQKDevice) GTEST_SKIP() << "no GL device here";
    Load();
    const SkyCreateRecord record = {0, -1.0f};
    ASSERT_NE(SkyCreateObject(&record), nullptr);

    const DemoOval &o = DemoOvalGet();
    const double start = o.gates[0].distance;
    const DemoOvalSample line = o.Sample(start);
    const QKMatrix eye = EyeAt(DemoOval::At(line, 0.0), 100000.0, line.heading, 0.1);
    Settle(eye);
    const std::vector<uint32_t> pixels = Picture(eye);
    ASSERT_EQ(pixels.size(), 640u * 480u);
    DumpPixelsIfAsked(pixels, 640, 480, "start-line");
    EXPECT_PRED2(Lit, At(pixels, DemoOval::At(o.Sample(start + 400000.0), 0.3)), o.textureColours[DEMO_SURFACE_ROAD]);
    // Beside the front straight the pit wall, 40000 beyond the outer edge
    // (+x), across the outer apron.
    DemoOvalVec wall = DemoOval::At(o.Sample(start + 500000.0), -1.0);
    wall.x += 40000.0;
    wall.y += o.wallHeight * 0.4;
    EXPECT_PRED2(Lit, At(pixels, wall), o.textureColours[DEMO_SURFACE_WALL]);
    // The infield beyond the inner verge: N's grass, over F's far ground.
    const auto infield = [&](double ahead) {
        const DemoOvalSample s = o.Sample(start + ahead);
        DemoOvalVec p = DemoOval::At(s, 1.0);
        const double in = o.apronWidth + 10000.0 + o.pitWidth + 300000.0;
        p.x -= s.forward.z * in;
        p.z += s.forward.x * in;
        return p;
    };

    // Above the horizon, one of the sky's faces.
    const uint32_t *faces = o.skies[0].faceColours;
    EXPECT_TRUE(std::any_of(faces, faces + 5, [&](uint32_t face) { return Lit(pixels[20 * 640 + 320] | 0xff000000u, face); }))
        << std::hex << pixels[20 * 640 + 320];

    // Outside the outer wall, which stands 250000 beyond the outer edge behind
    // the pits, short of the grandstand.
    DemoOvalVec grass = DemoOval::At(o.Sample(start + 600000.0), -1.0);
    grass.x += 330000.0;
    EXPECT_PRED2(Lit, At(pixels, grass), o.textureColours[DEMO_SURFACE_GRASS]);
    EXPECT_PRED2(Lit, At(pixels, infield(1200000.0)), o.textureColours[DEMO_SURFACE_GRASS]) << "N, short of one clip unit";
    // N ends at one clip unit (150 m) a whole mesh at a time: its infield
    // from 188 m on lies wholly past it, so there the far ground shows.
    EXPECT_PRED2(Lit, At(pixels, infield(2000000.0)), o.textureColours[DEMO_TEX_FAR]) << "N ended, F under it";
    // Past the near ground, on both sides, the far ground lying under it.
    const DemoOvalSample turn = o.Sample(start + 5000000.0);
    DemoOvalVec outside = DemoOval::At(turn, -1.0);
    outside.x += turn.forward.z * (o.grassOutside + 600000.0);
    outside.z -= turn.forward.x * (o.grassOutside + 600000.0);
    EXPECT_PRED2(Lit, At(pixels, outside), o.textureColours[DEMO_TEX_FAR]) << "F, outside";
}

// Facing the grandstand from the inner edge of the front straight: the
// crowd's rows over the seats show the crowd's colour; then, looking down the
// straight past the tree in front of the stand's end, the tree's upright
// quad (which stands across the straight in its own axes, edge-on to this
// eye) is turned to face the camera and shows the tree's colour.
TEST_F(TrackGeometryGL, FacingTheGrandstandTheCrowdAndATreeShow)
{
    Start();
    if (!gQKDevice) GTEST_SKIP() << "no GL device here";
    LoadScene();
    if (HasFatalFailure()) return;
    // A calm crowd's alpha reference (255) hides it; an excited one shows.
    gCrowdExcitement.level = 1.0f;
    const DemoOval &o = DemoOvalGet();
    const DemoOvalSample line = o.Sample(0.0);
    const DemoOvalVec outer = DemoOval::At(line, -1.0);
    const QKMatrix stand = EyeAt(DemoOval::At(line, 1.0), 50000.0, 1.5707964, -0.15);
    Settle(stand);
    std::vector<uint32_t> pixels = Picture(stand);
    ASSERT_EQ(pixels.size(), 640u * 480u);
    DumpPixelsIfAsked(pixels, 640, 480, "grandstand");
    // Rows of the near crowd model: 1 m in front of seat steps 1 and 3,
    // half a row up, on both halves of the stand.
    for (const double z : {-150000.0, 150000.0})
        for (const int step : {1, 3}) {
            // The stand's front is 350000 beyond the outer edge, behind the
            // pit area's wall.
            const DemoOvalVec crowd = {outer.x + 360000.0 + step * 50000.0, outer.y + 25000.0 * (step + 1) + 7500.0,
                                       z};
            const uint32_t pixel = At(pixels, crowd);
            EXPECT_TRUE(Lit(pixel, o.textureColours[DEMO_TEX_CROWD]) ||
                        Lit(pixel, 0xff000000u | ((o.textureColours[DEMO_TEX_CROWD] >> 1) & 0x7f7f7fu)))
                << "step " << step << " at " << z << ": " << std::hex << pixel;
        }
    const DemoOvalPlacement &tree = o.placements[5];
    ASSERT_EQ(tree.object, 0u);
    DemoOvalVec foot = DemoOval::At(o.Sample(tree.distance), tree.lateral);
    foot.y = TrackGeometryGroundHeight(tree.distance, tree.lateral);
    const QKMatrix along = EyeAt(DemoOval::At(o.Sample(tree.distance - 400000.0), tree.lateral), 30000.0, 0.0, 0.0);
    pixels = Picture(along);
    DumpPixelsIfAsked(pixels, 640, 480, "tree");
    for (const double up : {10000.0, 30000.0, 50000.0}) {
        const DemoOvalVec p = {foot.x, foot.y + up, foot.z};
        EXPECT_PRED2(Lit, At(pixels, p), o.textureColours[DEMO_TEX_TREE]) << up;
    }
    gCrowdExcitement.level = 0.0f;
}

// The demo oval's blimp: the track data's camera paths and "Path Objects"
// put the path-object model "OB" on the closed loop; seen from 60 m, the
// pixel its pose projects to shows its colour. Then, facing the grandstand
// with the crowd dense, each flash shown is a white glow over the crowd.
TEST_F(TrackGeometryGL, TheBlimpFliesItsLoopAndFlashesGlowWhiteOverTheCrowd)
{
    Start();
    if (!gQKDevice) GTEST_SKIP() << "no GL device here";
    Load();
    const DemoOval &o = DemoOvalGet();
    std::vector<uint8_t> paths = TrackDataBuildCameraPaths(o), objects = TrackDataBuildPathObjects(o);
    ASSERT_EQ(CameraPathsSection(paths.data(), uint32_t(paths.size())), 0);
    QKGameObjectClassRegister(&gEffectsClass);
    ASSERT_EQ(PathObjectsSection(objects.data(), uint32_t(objects.size())), 0);
    QKGameObject *effects = QKGameObjectCreate(&gEffectsClass, 0);
    ASSERT_NE(effects, nullptr);
    ASSERT_TRUE(UseGlows());
    // At the start of the loop and 2 s along it (50 updates of 40 ms).
    for (const int updates : {0, 50}) {
        for (int u = 0; u < updates; u++) PathObjectsUpdate();
        QKMatrix pose;
        ASSERT_TRUE(PathObjectsPose(0, 0.0f, &pose)) << "the closed loop runs from the start";
        const DemoOvalVec blimp = {pose.m[3][0], pose.m[3][1], pose.m[3][2]};
        const QKMatrix eye = EyeAt({blimp.x - 600000.0, blimp.y, blimp.z}, 0.0, 1.5707964, 0.0);
        if (updates == 0) Settle(eye);
        const std::vector<uint32_t> pixels = Picture(eye, [] { PathObjectsDraw(0.0f); });
        DumpPixelsIfAsked(pixels, 640, 480, updates ? "blimp-later" : "blimp");
        EXPECT_PRED2(Lit, At(pixels, blimp), o.textureColours[DEMO_TEX_SIGN]) << updates;
    }

    gCrowdDensity = 1.0f;
    gCrowdExcitement.level = 1.0f;
    const QKMatrix stand = EyeAt(DemoOval::At(o.Sample(0.0), 1.0), 50000.0, 1.5707964, -0.15);
    // Updates until a flash lies in the picture (they land on random crowd
    // triangles, a quarter of them in view).
    Picture(stand);
    const std::vector<uint32_t> blank(640 * 480, 0);
    const auto inView = [&] {
        return std::any_of(std::begin(gCrowdFlashes), std::end(gCrowdFlashes), [&](const CrowdFlash &f) {
            return f.life > 0.0f && At(blank, {f.position.x, f.position.y, f.position.z}) != 0;
        });
    };
    // The engine seeds its generator from the clock: a fixed seed makes the
    // flashes land the same way every run.
    CrtSrand(12345u);
    for (int update = 0; update < 40 && !inView(); update++) CrowdFlashesUpdate();
    const std::vector<uint32_t> pixels = Picture(stand, [] {
        PushGlows();
        gQKObjectToView = QKFrameGetChain(gQKRootFrame);
        CrowdFlashesDraw(0.0f);
    });
    DumpPixelsIfAsked(pixels, 640, 480, "flashes");
    uint32_t shown = 0;
    for (const CrowdFlash &f : gCrowdFlashes) {
        if (!(f.life > 0.0f)) continue;
        const uint32_t pixel = At(pixels, {f.position.x, f.position.y, f.position.z});
        if (!pixel) continue;
        shown++;
        for (int shift : {16, 8, 0}) EXPECT_GE((pixel >> shift) & 0xffu, 0xe0u) << std::hex << pixel;
    }
    EXPECT_GT(shown, 0u);
    gCrowdDensity = 0.0f;
    gCrowdExcitement.level = 0.0f;
    DropGlows();
    QKGameObjectDestroy(effects);
    QKGameObjectClassUnregister(&gEffectsClass);
    PathObjectsSection(nullptr, 0);
    CameraPathsSection(nullptr, 0);
}

// The start line's track lights with green lit: looking back at them from
// 30 m up the road, the green lamp shows its lit look under a green glow;
// the red and yellow ones, off, show nothing (the sky behind them).
TEST_F(TrackGeometryGL, TheLitSignalLightShowsAndGlowsTheUnlitOnesDoNot)
{
    Start();
    if (!gQKDevice) GTEST_SKIP() << "no GL device here";
    LoadScene();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(UseGlows());
    const DemoOval &o = DemoOvalGet();
    TrackSignalSet(0, 2, 1);
    const DemoOvalSignal &red = o.signals[0], &green = o.signals[2];
    const auto lamp = [&](const DemoOvalSignal &s) {
        DemoOvalVec p = DemoOval::At(o.Sample(s.distance), s.lateral);
        p.y = TrackGeometryGroundHeight(s.distance, s.lateral) + s.height;
        return p;
    };
    DemoOvalVec from = lamp(green);
    from.z += 300000.0;
    const QKMatrix eye = EyeAt(from, 0.0, 3.1415927, 0.0);
    Settle(eye);
    const std::vector<uint32_t> pixels = Picture(eye, PushGlows);
    DumpPixelsIfAsked(pixels, 640, 480, "signals");
    const uint32_t lit = At(pixels, lamp(green)), off = At(pixels, lamp(red));
    EXPECT_GE((lit >> 8) & 0xffu, 0xf0u) << "the lamp's green, raised by the glow: " << std::hex << lit;
    const uint32_t *faces = o.skies[0].faceColours;
    EXPECT_TRUE(std::any_of(faces, faces + 5, [&](uint32_t face) { return Lit(off, face); })) << std::hex << off;
    TrackSignalSet(0, 2, 0);
    DropGlows();
}

}  // namespace
