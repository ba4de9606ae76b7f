// The demo figure drawn by its animated object on the started engine's GL
// device, headless at 640 x 480: its hand (red) lies where an independent
// slerp of the shoulder's keys puts it, the prop (blue) rides under the hand
// on the guide, and dropped it stays where it was while the arm moves on.
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshTree.h"
#include "game/view/AnimObject.h"
#include "tests/engine_3d/FrameDump.h"
#include "tests/engine_3d/SceneView.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/MeshTreeWriter.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const uint32_t kClear = 0xff000000u, kBody = 0xff20c020u, kHand = 0xffe02020u, kProp = 0xff2020e0u;

Model *Load(const char *name, int32_t library)
{
    std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Demo/m1/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 44) return nullptr;
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
    std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
    return QK3DModelCreate(h, 0, uint8_t(library), &QKMeshTreeType.base);
}

// The main light's red while the body mesh is drawn.
int32_t sRedWhileDrawn = -1;
void WatchLight(Mesh *mesh, RenderList *list)
{
    if (const Light *main = QKLightGetMain()) sRedWhileDrawn = main->colour.red;
    SceneFlatSurface(mesh, list);
}

void Colour(Model *model, const char *node, uint32_t colour)
{
    MeshTreeNode *n = QKMeshTreeFindNode(model, node, 0);
    ASSERT_NE(n, nullptr) << node;
    for (uint32_t k = 0; k < uint32_t(n->meshCount); k++) {
        QKMeshTreeSetMeshParam(n, k, SceneFlatSurface);
        gSceneColours[QKMeshTreeGetMesh(n, k)] = colour;
    }
}

// The hand's origin at a phase of animation 0: the shoulder at (0, 20000, 0)
// turned about y by the slerp of its keys (0, 90 and 180 degrees at phases
// 0, 0.5 and 1), the hand 30000 along the shoulder's x. Row vectors: x' is
// the first row of the rotation.
QKVector HandAt(double phase, double belowHand = 0.0)
{
    const double angle = phase * 3.14159265358979;  // the slerp of a single axis is linear in the angle
    const double h = 30000.0;
    return {float(h * std::cos(angle)), float(20000.0 - belowHand), float(h * std::sin(angle)), 1.0f};
}

class AnimObjectGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        folder = CaseTempFolder("anim_gl_dumps");
        library = QKTexFileOpen("GlobTex");
        ASSERT_GE(library, 0);
        figure = Load("Figure.mtm", library);
        prop = Load("Prop.mtm", library);
        ASSERT_TRUE(figure && prop);
        for (int i = 0; i < 50 && !(QKMeshTreeUsable(figure) && QKMeshTreeUsable(prop)); i++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        ASSERT_TRUE(QKMeshTreeUsable(figure));
        gSceneColours.clear();
        Colour(figure, "figure", kBody);
        Colour(figure, "hand", kHand);
        Colour(prop, "prop", kProp);
        std::memset(static_cast<void *>(&world), 0, sizeof world);
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        QKGameObjectClassRegister(&gAnimObjectClass);
        place = QKFrameCreate(gQKRootFrame);
        const AnimObjectCreateRecord r = {figure, place, ANIM_GUIDE, 0, 0xFFFF, QK_NO_OBJECT};
        object = AnimObjectCreate(&r);
        ASSERT_NE(object, nullptr);
        propFrame = QKFrameCreate(gQKRootFrame);
        propInstance = QK3DInstanceCreate(propFrame, prop);
        AnimObjectPlay(object, 0, 0.0f, ANIM_GUIDE);
        // From the front, a little above the shoulder's height.
        SceneLookAt({0.0f, 26000.0f, 140000.0f, 1.0f}, {0.0f, 18000.0f, 0.0f, 1.0f});
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            QK3DInstanceDestroy(propInstance);
            QKGameObjectDestroyAll();
            QKGameObjectClassUnregister(&gAnimObjectClass);
            QK3DModelFree(figure);
            QK3DModelFree(prop);
            QKTexFileClose(library);
        }
        StartedEngine::TearDown();
    }
    DecodedRgb Draw(float phase)
    {
        AnimObjectSetPhase(object, phase);
        QKEngineFrameBegin();
        gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClear, 1.0f, 0);
        PlainColourStates(gQKDevice, D3DCMP_LESSEQUAL, TRUE);
        // At the last update's time: the drawn phase is the phase.
        gAnimObjectClass.draw(object, object->due - 40);
        RenderList list = nullptr;
        QK3DInstanceDraw(propInstance, &list);
        QKEngineFrameEnd();
        return DumpFrameAsTga(folder);
    }
    static uint32_t At(const DecodedRgb &tga, const QKVector &p)
    {
        const QKVector s = SceneProjected(p.x, p.y, p.z);
        if (s.x < 0.0f || s.y < 0.0f || s.x >= float(tga.width) || s.y >= float(tga.height)) return 0;
        return tga.Pixel(uint32_t(std::lround(s.x)), uint32_t(std::lround(s.y)));
    }

    QKWorld world;
    Model *figure = nullptr, *prop = nullptr;
    FrameNode *place = nullptr, *propFrame = nullptr;
    ModelInstance *propInstance = nullptr;
    QKGameObject *object = nullptr;
    int32_t library = -1;
    std::string folder;
    bool started = false;
};

}  // namespace

TEST_F(AnimObjectGL, TheHandAndItsPropSitWhereTheKeysPutThem)
{
    AnimObjectAttachToGuide(object, propFrame);
    for (float phase : {0.0f, 0.25f, 0.5f}) {
        SCOPED_TRACE(phase);
        const DecodedRgb tga = Draw(phase);
        ASSERT_EQ(tga.error, "");
        EXPECT_EQ(At(tga, HandAt(phase)), kHand & 0xffffffu);
        // The prop's lower half hangs below the hand: the guide is 3000 under
        // the hand's origin, the prop 2000 each way.
        EXPECT_EQ(At(tga, HandAt(phase, 4500.0)), kProp & 0xffffffu);
        EXPECT_NE(At(tga, HandAt(phase, 8000.0)), kProp & 0xffffffu) << "nothing of the prop further down";
    }
    AnimObjectSetPhase(object, 0.5f);
    AnimObjectDropFromGuide(object, propFrame);
    const DecodedRgb tga = Draw(0.0f);
    EXPECT_EQ(At(tga, HandAt(0.0)), kHand & 0xffffffu) << "the arm moved back";
    EXPECT_EQ(At(tga, HandAt(0.5, 4500.0)), kProp & 0xffffffu) << "the dropped prop stayed";
    EXPECT_NE(At(tga, HandAt(0.0, 4500.0)), kProp & 0xffffffu);
}

TEST_F(AnimObjectGL, TheMainLightShinesHalfAgainWhileTheFigureDrawsTwiceUnderABlackSun)
{
    FrameNode *at = QKFrameCreate(gQKRootFrame);
    Light *ambient = QKLightCreate(QK_LIGHT_AMBIENT, 0xff414141u, at);
    ASSERT_EQ(QKLightGetMain(), ambient);
    MeshTreeNode *body = QKMeshTreeFindNode(figure, "figure", 0);
    QKMeshTreeSetMeshParam(body, 0, WatchLight);
    const struct {
        uint32_t sun;
        int32_t red;
    } cases[] = {{0xff806040u, 97}, {0xff000000u, 145}};  // 65 x 1.5 = 97.5, then x 1.5 = 145.5
    for (const auto &c : cases) {
        gQKShadingColour = c.sun;  // the directional light's colour
        sRedWhileDrawn = -1;
        Draw(0.0f);
        EXPECT_EQ(sRedWhileDrawn, c.red) << std::hex << c.sun;
        EXPECT_EQ(ambient->colour.red, 0x41) << "put back after the draw";
    }
    QKLightDestroy(ambient);
    QKFrameDestroy(at);
    gQKShadingColour = 0;
}
