// 3D text on the started engine's headless GL device: the word "HIT" in the
// demo A font on an instance, drawn through the software mesh path with the
// white texture of the "Fonts" set and dumped as TGA. Each letter's centre
// cell shows at the point the camera projects for its laid-out offset, the
// cells each pattern leaves empty and the space around the word keep the
// clear colour, and the word reads from left to right.
#include "engine/QK3D/QKFont3D.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/FrameDump.h"
#include "tests/engine_3d/SceneView.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const uint32_t kClear = 0xff102030u;

class Font3DGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        mSet = QKTexFileOpen("Fonts");
        ASSERT_GE(mSet, 0);
        TextureInfo info = {};
        QKTexFileUseTexture(mSet, 0, &info);
        for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        QKTexFileGetInfo(mSet, 0, &info);
        ASSERT_EQ(info.resident, 1u);
        QK3DModelTypeRegister(&QKFont3DType);
        std::ifstream in(std::string(QK_TEST_DATA_DIR) + "/Fonts/m1/A.3df", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(bytes.size(), 1032u);
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
        std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
        mModel = QK3DModelCreate(h, 0, uint8_t(mSet), &QKFont3DType);
        ASSERT_NE(mModel, nullptr);
        ASSERT_TRUE(mModel->flags & QK_MODEL_READY);
        mFrame = QKFrameCreate(gQKRootFrame);
        mInstance = QK3DInstanceCreate(mFrame, mModel);
        gQKLightCount = 0;
    }
    void TearDown() override
    {
        if (gQKDevice) {
            if (mInstance) QK3DInstanceDestroy(mInstance);
            if (mModel) QK3DModelFree(mModel);
            if (mFrame) QKFrameDestroy(mFrame);
            gQKObjectToView = &gQKRootFrame->chain;
            QKTexFileReleaseTexture(mSet, 0);
            QKTexFileClose(mSet);
        }
        StartedEngine::TearDown();
    }

    int32_t mSet = -1;
    Model *mModel = nullptr;
    FrameNode *mFrame = nullptr;
    ModelInstance *mInstance = nullptr;
};

TEST_F(Font3DGL, AWordShowsOneGlyphPerLetterAtItsProjectedOffset)
{
    const Font3DText *text = QKFontSetText3D(mInstance, "HIT");
    ASSERT_EQ(text->count, 3u);
    // H and T are 1000 wide, I 600, each with half a cell of 200 either
    // side: the pen ends at -3200, so the centres are 1000, 0 and -1000.
    const int32_t offsets[3] = {1000, 0, -1000};
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(QKFont3DGlyphs(const_cast<Font3DText *>(text))[i].offset, offsets[i]);

    // The glyphs face -z; the camera looks at them from there, past the
    // near plane (10000).
    SceneLookAt({0.0f, 700.0f, -14000.0f, 0.0f}, {0.0f, 700.0f, 0.0f, 0.0f});
    gCurrentViewport->clearTarget = 1;
    const D3DCOLOR clear = gQKClearColour;
    gQKClearColour = kClear;
    QKEngineFrameBegin();
    gQKNodeVisibility = 0;
    QK3DInstanceDraw(mInstance, &gRenderLists[3]);
    QKEngineFrameEnd();
    gCurrentViewport->clearTarget = 0;
    gQKClearColour = clear;
    const DecodedRgb tga = DumpFrameAsTga(CaseTempFolder("qkfont3d_dumps"));
    ASSERT_EQ(tga.error, "");
    const auto at = [&](float x, float y) {
        const QKVector p = SceneProjected(x, y, 0.0f);
        return tga.Pixel(uint32_t(std::lround(p.x)), uint32_t(std::lround(p.y)));
    };

    // Cells of 200: the middle row's centre cell (y 600..800) of each of
    // the three letters is filled, white.
    for (int32_t x : offsets) EXPECT_EQ(at(float(x), 700.0f), 0xffffffu) << x;
    // H has no top cell between its two strokes, I none at its sides' middle
    // rows, T none below its bar at the sides.
    EXPECT_EQ(at(1000.0f, 1300.0f), kClear & 0xffffffu);
    EXPECT_EQ(at(200.0f, 700.0f), kClear & 0xffffffu);
    EXPECT_EQ(at(-1400.0f, 700.0f), kClear & 0xffffffu);
    // The strokes: H's first stroke, T's bar.
    EXPECT_EQ(at(1400.0f, 700.0f), 0xffffffu);
    EXPECT_EQ(at(-1400.0f, 1300.0f), 0xffffffu);
    // The gaps between the letters, and around the word.
    EXPECT_EQ(at(400.0f, 700.0f), kClear & 0xffffffu);
    EXPECT_EQ(at(-400.0f, 700.0f), kClear & 0xffffffu);
    EXPECT_EQ(at(0.0f, 1700.0f), kClear & 0xffffffu);
    EXPECT_EQ(at(1700.0f, 700.0f), kClear & 0xffffffu);
    EXPECT_EQ(at(-1700.0f, 700.0f), kClear & 0xffffffu);
    // The first letter is on the left.
    EXPECT_LT(SceneProjected(1000.0f, 700.0f, 0.0f).x, SceneProjected(-1000.0f, 700.0f, 0.0f).x);
}

}  // namespace
