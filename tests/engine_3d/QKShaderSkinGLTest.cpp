// The started engine on the headless GL device: the demo arm bent at its
// elbow, drawn once by the software skinning and once on VS0 from the same
// bone matrices; the two pictures cover the same pixels at sample points.
#include "engine/QK3D/DX/QKShaderSkin.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMeshDraw.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/FrameDump.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/MeshWriter.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

const int32_t kWhite = 0;  // a flat "GlobTex" texture
const uint32_t kClear = 0xff102030u;

class ShaderSkinGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        ASSERT_NE(gQKVertexShaders[0], 0u) << "VS0 is made on the GL device";
        mSet = QKTexFileOpen("GlobTex");
        ASSERT_GE(mSet, 0);
        TextureInfo info = {};
        QKTexFileUseTexture(mSet, kWhite, &info);
        for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        QKTexFileGetInfo(mSet, kWhite, &info);
        ASSERT_EQ(info.resident, 1u);
        for (uint32_t b : {1u, 2u}) mSaved[b] = gQKBoneMatrices[b];
    }
    void TearDown() override
    {
        if (gQKDevice) {
            for (uint32_t b : {1u, 2u}) gQKBoneMatrices[b] = mSaved[b];
            if (mMesh) {
                QKMeshDropDevice(mMesh);
                QKMeshForget(mMesh);
                QKMemoryFree(mHandle);
            }
            QKTexFileReleaseTexture(mSet, kWhite);
            QKTexFileClose(mSet);
        }
        StartedEngine::TearDown();
    }
    // One frame of the arm by the routine given, dumped.
    DecodedRgb Frame(void (*draw)(Mesh *), const char *name)
    {
        gCurrentViewport->clearTarget = 1;
        const D3DCOLOR clear = gQKClearColour;
        gQKClearColour = kClear;
        QKEngineFrameBegin();
        gQKNodeVisibility = 1;
        draw(mMesh);
        QKEngineFrameEnd();
        gCurrentViewport->clearTarget = 0;
        gQKClearColour = clear;
        return DumpFrameAsTga(CaseTempFolder(name));
    }

    int32_t mSet = -1;
    QKMemoryHandle mHandle = QK_MEMORY_NONE;
    Mesh *mMesh = nullptr;
    QKMatrix mSaved[3];
};

void Software(Mesh *m) { QKMeshDrawSkinned(m, nullptr, &gRenderLists[3]); }
void OnVS0(Mesh *m) { QKShaderDrawSkinned(m, &gRenderLists[3]); }

TEST_F(ShaderSkinGL, TheBentArmCoversTheSamePixelsOnVS0AsInSoftware)
{
    DataGenBuffer bytes;
    MeshWriterBuild(MeshWriterDemoArm(kWhite), 0, &bytes);
    mHandle = QKMemoryAlloc(uint32_t(bytes.Size()), 0);
    mMesh = static_cast<Mesh *>(QKMemoryGetPointer(mHandle));
    std::memcpy(static_cast<void *>(mMesh), bytes.bytes.data(), bytes.Size());
    ASSERT_TRUE(QKMeshCheck(mMesh, uint32_t(bytes.Size()), "demo arm"));
    // The preparation builds the device data on VS0.
    QKMeshPrepare(mMesh, mSet, 0);
    ASSERT_EQ(QKMeshGetSurfaceRoutine(mMesh), QKShaderDrawSkinned);

    // The upper arm from (-10000, -3000, 40000) along +x, turned 0.3 about
    // y so its sides show; the lower arm bent 0.8 up about z at the elbow.
    QKMatrix upper, bend;
    QKMatrixSetIdentity(&upper);
    QKMatrixRotateY(&upper, 0.3f);
    upper.m[3][0] = -10000.0f;
    upper.m[3][1] = -3000.0f;
    upper.m[3][2] = 40000.0f;
    QKMatrixSetIdentity(&bend);
    QKMatrixRotateZ(&bend, 0.8f);
    bend.m[3][0] = 10000.0f;
    gQKBoneMatrices[1] = upper;
    QKMatrixMultiply(&upper, &bend, &gQKBoneMatrices[2]);  // bend, then the upper arm
    gQKCurrentSkinNode = nullptr;
    gQKLightCount = 0;

    const DecodedRgb software = Frame(Software, "qkskin_software");
    ASSERT_EQ(software.error, "");
    const DecodedRgb shader = Frame(OnVS0, "qkskin_shader");
    ASSERT_EQ(shader.error, "");
    ASSERT_EQ(shader.width, software.width);

    // On a grid, away from the outline (a pixel whose 3 x 3 block is all
    // covered or all clear in the software picture): the same coverage.
    uint32_t covered = 0, compared = 0, differ = 0;
    const uint32_t clear = kClear & 0xffffffu;
    for (uint32_t y = 8; y + 8 < software.height; y += 6)
        for (uint32_t x = 8; x + 8 < software.width; x += 6) {
            bool inside = true, outside = true;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++) {
                    const bool in = software.Pixel(uint32_t(int(x) + dx), uint32_t(int(y) + dy)) != clear;
                    inside &= in;
                    outside &= !in;
                }
            if (!inside && !outside) continue;
            compared++;
            covered += inside;
            differ += inside != (shader.Pixel(x, y) != clear);
        }
    EXPECT_GT(covered, 60u) << "the arm is on screen";
    EXPECT_EQ(differ, 0u) << "of " << compared << " sample points";
}

}  // namespace
