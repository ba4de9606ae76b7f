// The demo race car drawn through its own model instance and node routines
// on the started engine's GL device, headless, on the demo ground under a sun
// and an ambient light, from fixed cameras, dumped as TGA. Meshes draw in a
// flat colour by their texture id (the livery textures 0 and 1, the tyres 5),
// so the body, tyre and clear colours sit where the camera projects them; a
// second livery recolours the body, a damaged wheel sits out and a steered
// one's edge moves, as projected.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarModelLod.h"
#include "game/cars/CarModelStubs.h"
#include "tests/engine_3d/FrameAt.h"
#include "tests/engine_3d/FrameDump.h"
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
#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t kClear = 0xff203060u, kLivery0 = 0xffd02020u, kLivery1 = 0xff2040d0u, kTyre = 0xff303030u,
               kOther = 0xffe0e040u, kGround = 0xff40a040u;
const uint16_t kLiveries[2] = {0, 1}, kTrims[2] = {2, 3};

uint32_t ColourOfTexture(int32_t id) { return id == 0 ? kLivery0 : id == 1 ? kLivery1 : id == 5 ? kTyre : kOther; }

// Every mesh of the tree in the colour of its current texture.
void ColourTree(Model *model, uint32_t fixed = 0)
{
    MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    for (uint32_t i = 0; MeshTreeNode *n = QKMeshTreeNodeAt(tree, i); i++)
        for (uint32_t k = 0; k < uint32_t(n->meshCount); k++) {
            Mesh *mesh = QKMeshTreeGetMesh(n, k);
            QKMeshTreeSetMeshParam(n, k, SceneFlatSurface);
            gSceneColours[mesh] = fixed ? fixed : ColourOfTexture(mesh->textureId);
        }
}

class CarModelGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        gSceneColours.clear();
        folder = CaseTempFolder("carmodel_gl_dumps");
        library = QKTexFileOpen("GlobTex");
        ASSERT_GE(library, 0);
        data = std::make_unique<CarDataRecord>();
        ASSERT_TRUE(CarModelLoad(&data->model, "Racer", "Racer", 800.0f, 2, kLiveries, kTrims));
        for (int32_t t : {2, 3}) {
            TextureInfo info;
            QKTexFileUseTexture(data->model.textures, t, &info);
        }
        car = std::make_unique<CarRecord>();
        car->index = 0;
        car->carData = data.get();
        car->trackNode = -1;
        car->frame = FrameAt(0.0f, 0.0f, 0.0f);
        CarModelBindRaceNodes(&car->model, &data->model, car->frame, car.get());
        ASSERT_NE(car->model.instance, nullptr);

        FrameNode *sun = FrameAt(0.0f, 0.0f, 0.0f);
        QKVector down = {0.3f, -1.0f, 0.4f, 0.0f};
        QKFrameSetDirection(sun, &down);
        QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffe0u, sun);
        QKLightCreate(QK_LIGHT_AMBIENT, 0xff404040u, FrameAt(0.0f, 0.0f, 0.0f));
        const std::vector<uint8_t> bytes = [] {
            std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Demo/m1/Ground.mtm", std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        ASSERT_GT(bytes.size(), 44u);
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
        groundModel = QK3DModelCreate(h, 0, uint8_t(library), &QKMeshTreeType.base);
        ground = QK3DInstanceCreate(FrameAt(0.0f, 0.0f, 0.0f), groundModel);
        ColourTree(groundModel, kGround);
        // Both liveries' textures resident and nothing left streaming (a
        // loaded machine takes more frames).
        for (int frame = 0; frame < 2000 && (!CarModelSelectLivery(&car->model, 1) || QKTexFileBusy() ||
                                              QK3DModelsPending());
             frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        ASSERT_EQ(CarModelSelectLivery(&car->model, 0), 1);
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            QK3DInstanceDestroy(ground);
            QK3DModelFree(groundModel);
            CarModelReleaseRace(car.get());
            for (int32_t t : {2, 3}) QKTexFileReleaseTexture(data->model.textures, t);
            CarModelRelease(&data->model);
            QKTexFileClose(library);
        }
        StartedEngine::TearDown();
    }
    DecodedRgb Draw()
    {
        ColourTree(data->model.model);
        QKEngineFrameBegin();
        gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        PlainColourStates(gQKDevice, D3DCMP_LESSEQUAL, TRUE);
        RenderList list = nullptr;
        QK3DInstanceDraw(ground, &list);
        gQKFrustumResult = 2;  // crossing: the node routines test their nodes
        CarModelDrawRace(car.get(), 1);
        QKEngineFrameEnd();
        return DumpFrameAsTga(folder);
    }
    // The colour at the pixel the camera puts the world point at.
    static uint32_t At(const DecodedRgb &tga, const QKVector &p)
    {
        const QKVector s = SceneProjected(p.x, p.y, p.z);
        EXPECT_GE(s.x, 1.0f);
        EXPECT_LT(s.x, float(tga.width) - 1.0f);
        EXPECT_GE(s.y, 1.0f);
        EXPECT_LT(s.y, float(tga.height) - 1.0f);
        if (s.x < 0.0f || s.y < 0.0f || s.x >= float(tga.width) || s.y >= float(tga.height)) return 0;
        return tga.Pixel(uint32_t(std::lround(s.x)), uint32_t(std::lround(s.y)));
    }

    std::unique_ptr<CarDataRecord> data;
    std::unique_ptr<CarRecord> car;
    Model *groundModel = nullptr;
    ModelInstance *ground = nullptr;
    int32_t library = -1;
    std::string folder;
    bool started = false;
};

TEST_F(CarModelGL, TheBodyTyresAndSkySitWhereProjectedAndTheLiveryRecolours)
{
    SceneLookAt({-50000.0f, 25000.0f, 45000.0f, 1.0f}, {0.0f, 3000.0f, 5000.0f, 1.0f});
    // The body's left side behind the front wheel, the front-left tyre's
    // outer face beside its hub, and the sky high over the car.
    const QKVector body = {-4500.0f, 5000.0f, -4000.0f, 1.0f}, tyre = {-10000.0f, 3800.0f, 16300.0f, 1.0f};
    DecodedRgb tga = Draw();
    ASSERT_EQ(tga.error, "");
    EXPECT_EQ(At(tga, body), kLivery0 & 0xffffffu);
    EXPECT_EQ(At(tga, tyre), kTyre & 0xffffffu);
    const QKVector sky = SceneProjected(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(tga.Pixel(uint32_t(std::lround(sky.x)), 2), kClear & 0xffffffu);
    EXPECT_NE(car->flags2 & 0x20000000u, 0u) << "the body was drawn";

    ASSERT_EQ(CarModelSelectLivery(&car->model, 1), 1);
    tga = Draw();
    EXPECT_EQ(At(tga, body), kLivery1 & 0xffffffu) << "livery 1";
    EXPECT_EQ(At(tga, tyre), kTyre & 0xffffffu);
}

TEST_F(CarModelGL, ADamagedFrontWheelSitsOutAndASteeredOnesEdgeMoves)
{
    // From ahead of the front-left wheel: its width shows across the screen.
    SceneLookAt({-8300.0f, 8000.0f, 80000.0f, 1.0f}, {-8300.0f, 3300.0f, 16000.0f, 1.0f});
    // The tread's front at the hub's height, 300 outside the outer face and
    // 100 inside the inner one (the wheel is 3400 wide, its outer face at x -10000).
    const QKVector outside = {-10300.0f, 3300.0f, 18900.0f, 1.0f}, inner = {-6700.0f, 3300.0f, 18900.0f, 1.0f};
    DecodedRgb tga = Draw();
    ASSERT_EQ(tga.error, "");
    EXPECT_NE(At(tga, outside), kTyre & 0xffffffu);
    EXPECT_EQ(At(tga, {-9000.0f, 3300.0f, 18900.0f, 1.0f}), kTyre & 0xffffffu);
    EXPECT_EQ(At(tga, {-9800.0f, 3300.0f, 18800.0f, 1.0f}), kTyre & 0xffffffu) << "the corner the steering moves";

    // Fully damaged: 0.2 x 3000 = 600 further out.
    const int32_t p = CarModelPartOrdinal(&car->model, 1);
    ASSERT_GE(p, 0);
    car->model.parts[p].damage = 1.0f;
    car->wheelFlags[0] = 0x80;
    tga = Draw();
    EXPECT_EQ(At(tga, outside), kTyre & 0xffffffu) << "the tyre reaches 600 out";
    EXPECT_NE(At(tga, inner), kTyre & 0xffffffu) << "and left its inner edge";
    car->wheelFlags[0] = 0;
    car->model.parts[p].damage = 0.0f;

    // Steered by 0.5: the tread's front outer corner turns about the carrier.
    car->wheelSteerAngle[0] = 0.5f;
    QKMatrix turn;
    QKMatrixIdentity(&turn);
    QKMatrixSetRotationY(&turn, 0.5f);
    QKVector corner = {-300.0f - 1500.0f, 0.0f, 2800.0f, 1.0f};  // just inside the corner, carrier space
    QKMatrixTransformPoint(&turn, &corner);
    const QKVector steered = {corner.x - 8000.0f, corner.y + 3300.0f, corner.z + 16000.0f, 1.0f};
    const QKVector rest = {-300.0f - 1500.0f - 8000.0f, 3300.0f, 2800.0f + 16000.0f, 1.0f};
    const QKVector a = SceneProjected(rest.x, rest.y, rest.z), b = SceneProjected(steered.x, steered.y, steered.z);
    EXPECT_GT(std::fabs(a.x - b.x), 5.0f) << "the edge moves on the screen";
    tga = Draw();
    EXPECT_EQ(At(tga, steered), kTyre & 0xffffffu);
}

}  // namespace
