// The first 3D scene on the started engine's GL device, headless: the demo
// Car on the demo Ground under a sun and an ambient light, seen from a
// camera, drawn through mesh-tree instances and their node walk, dumped as
// TGA. Body, wheel, ground and clear colours sit at the points the camera
// projects (QKCameraProject); after the camera moves they move as projected.
//
// The meshes are drawn by a flat-colour surface routine of this test (one
// colour per node, transformed by the matrix the node routine leaves in
// gQKObjectToView and projected by the camera), installed per mesh with
// QKMeshTreeSetMeshParam: the engine's software mesh drawing stands in the
// engine's stand-in here, and the walk's frames, matrices and culling are
// what this test sees.
#include "engine/QKSysDevice.h"
#include "engine/QK3D/QKMeshTreeInstance.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKFrame.h"
#include "tests/engine_3d/FrameAt.h"
#include "tests/engine_3d/ImageDecode.h"
#include "tests/engine_3d/SceneView.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

const uint32_t kClear = 0xff203060u, kBody = 0xffd02020u, kWheel = 0xff303030u, kDriver = 0xffe0e040u,
               kGround = 0xff40a040u;

std::vector<uint8_t> DemoFile(const std::string &name)
{
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Demo/m1/" + name + ".mtm", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MeshTreeSceneGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        format = gQKScreenDumpFormat;
        folder = CaseTempFolder("qkmeshtree_scene_dumps");
        std::filesystem::remove_all(folder);
        gSceneColours.clear();
        gSceneWatchedColour = kBody;
        library = QKTexFileOpen("GlobTex");  // the demo meshes' texture set
        ASSERT_GE(library, 0);
    }
    void TearDown() override
    {
        for (ModelInstance *i : instances) QK3DInstanceDestroy(i);
        for (Model *m : models) QK3DModelFree(m);
        if (library >= 0) QKTexFileClose(library);
        gQKScreenDumpFormat = format;
        QKScreenDumpSetDevice(nullptr);
        gQKRenderer = 0;
        StartedEngine::TearDown();
    }
    ModelInstance *Place(const char *file, FrameNode *frame)
    {
        const std::vector<uint8_t> bytes = DemoFile(file);
        EXPECT_GT(bytes.size(), 44u) << file;
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
        Model *m = QK3DModelCreate(h, 0, uint8_t(library), &QKMeshTreeType.base);
        models.push_back(m);
        ModelInstance *i = QK3DInstanceCreate(frame, m);
        instances.push_back(i);
        return i;
    }
    void Colour(ModelInstance *i, const char *prefix, uint32_t colour)
    {
        for (uint32_t n = 0; InstanceNode *node = QKMeshTreeFindInstanceNode(i, prefix, n); n++)
            for (uint32_t k = 0; k < uint32_t(node->source->meshCount); k++) {
                QKMeshTreeSetMeshParam(node->source, k, SceneFlatSurface);
                gSceneColours[QKMeshTreeGetMesh(node->source, k)] = colour;
            }
    }
    DecodedRgb DrawAndDump(uint32_t number)
    {
        QKEngineFrameBegin();
        gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        PlainColourStates(gQKDevice, D3DCMP_LESSEQUAL, TRUE);
        RenderList list = nullptr;
        for (ModelInstance *i : instances) QK3DInstanceDraw(i, &list);
        QKEngineFrameEnd();
        QKScreenDumpSetDevice(gQKDevice);
        gQKScreenDumpFormat = 2;
        uint32_t counter = number;
        EXPECT_TRUE(QKScreenDumpWriteNumbered(folder.c_str(), &counter));
        char name[QK_FILE_NAME_SIZE];
        QKScreenDumpName(name, folder.c_str(), number, -1);
        std::string path = name;
        for (char &c : path)
            if (c == '\\') c = '/';
        return TgaToRgb(DecodeTga(ReadBytes(path)));
    }

    std::vector<Model *> models;
    std::vector<ModelInstance *> instances;
    uint32_t format = 0;
    int32_t library = -1;
    std::string folder;
};

struct Spot {
    const char *what;
    float x, y, z;
    uint32_t colour;
};

TEST_F(MeshTreeSceneGL, TheCarStandsOnTheGroundWhereTheCameraProjectsIt)
{
    // The flat surfaces stand in for the software draw: no device data.
    gQKRenderer = 1;
    FrameNode *sun = FrameAt(0.0f, 0.0f, 0.0f);
    QKVector down = {0.3f, -1.0f, 0.4f, 0.0f};
    QKFrameSetDirection(sun, &down);
    QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffe0u, sun);
    QKLightCreate(QK_LIGHT_AMBIENT, 0xff404040u, FrameAt(0.0f, 0.0f, 0.0f));

    ModelInstance *ground = Place("Ground", FrameAt(0.0f, 0.0f, 0.0f));
    ModelInstance *car = Place("Car", FrameAt(0.0f, 0.0f, 0.0f));
    ASSERT_NE(QKMeshTreeInstanceData(car), nullptr);
    ASSERT_NE(QKMeshTreeInstanceData(ground), nullptr);
    Colour(ground, "ground", kGround);
    Colour(car, "body", kBody);
    Colour(car, "wheel", kWheel);
    Colour(car, "driver", kDriver);

    // The body's top ahead of the driver, the front left wheel's hub, the
    // ground beside the car, and the sky beyond the ground's end.
    const Spot spots[] = {{"body", -6000.0f, 11000.0f, 19000.0f, kBody},
                          {"wheel", -10900.0f, 3300.0f, 15000.0f, kWheel},
                          {"ground", -40000.0f, 0.0f, 20000.0f, kGround},
                          {"clear", 0.0f, 0.0f, 0.0f, kClear}};
    const QKVector eyes[2] = {{-50000.0f, 25000.0f, -45000.0f, 1.0f}, {-30000.0f, 18000.0f, -60000.0f, 1.0f}};
    QKVector before[4] = {};
    for (uint32_t view = 0; view < 2; view++) {
        SCOPED_TRACE(view);
        SceneLookAt(eyes[view], {0.0f, 5000.0f, 0.0f, 1.0f});
        gSceneLightsAtWatched = 0;
        const DecodedRgb tga = DrawAndDump(view);
        ASSERT_EQ(tga.error, "");
        ASSERT_EQ(tga.width, 640u);
        ASSERT_EQ(tga.height, 480u);
        EXPECT_EQ(gSceneLightsAtWatched, 2u);  // the body node selected the sun and the ambient light
        for (uint32_t s = 0; s < 4; s++) {
            Spot spot = spots[s];
            if (spot.colour == kClear) {
                // 200 m out past the ground's end, 7 degrees above the horizon.
                const QKVector ahead = SceneNormalised({-eyes[view].x, 0.0f, -eyes[view].z, 0.0f});
                spot.x = eyes[view].x + 2.0e6f * ahead.x;
                spot.y = eyes[view].y + 2.0e6f * 0.12f;
                spot.z = eyes[view].z + 2.0e6f * ahead.z;
            }
            const QKVector p = SceneProjected(spot.x, spot.y, spot.z);
            SCOPED_TRACE(testing::Message() << spot.what << " at " << p.x << ", " << p.y);
            ASSERT_GE(p.x, 2.0f);
            ASSERT_LT(p.x, 638.0f);
            ASSERT_GE(p.y, 2.0f);
            ASSERT_LT(p.y, 478.0f);
            const uint32_t px = uint32_t(std::lround(p.x)), py = uint32_t(std::lround(p.y));
            EXPECT_EQ(tga.Pixel(px, py), spot.colour & 0xffffffu);
            if (view == 1) {
                EXPECT_GT(std::fabs(p.x - before[s].x) + std::fabs(p.y - before[s].y), 10.0f);
            }
            before[s] = p;
        }
    }
}

}  // namespace
