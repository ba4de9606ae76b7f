// The demo's reflective bump-mapped box with the engine's own shaders: on
// the started engine's recording device, built for the shader path, it is
// drawn in two passes while PS3 exists and in three without it; on the
// headless GL device both ways give the box's pixels.
#include "engine/QK3D/DX/QKShader.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngine.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/FrameDump.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/MeshWriter.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

uint32_t Sky(const QKVector *) { return 0xff203040u; }

class ShaderBump : public StartedEngine, public testing::WithParamInterface<D3D8Backend> {
protected:
    void SetUp() override
    {
        StartEngine(GetParam());
        if (!gQKDevice) GTEST_SKIP() << "no device here";
        mPath = gQKShaderPath;
        gQKShaderPath = 1;
        mSet = QKTexFileOpen("Standard");
        ASSERT_GE(mSet, 0);
        TextureInfo info = {};
        for (int32_t id : {MESHWRITER_BUMP_BOX_TEXTURE, MESHWRITER_BUMP_BOX_BUMP}) QKTexFileUseTexture(mSet, id, &info);
        for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        mAmbient = gQKAmbientColourHalf;
        if (gQK3DObjectMatrixType == 0xff) {
            QKMultiMeshTypeInit();
            mTypes = true;
        }
    }
    void TearDown() override
    {
        if (mMesh) {
            QKMeshDropDevice(mMesh);
            QKMeshForget(mMesh);
            QKMemoryFree(mHandle);
        }
        if (mSet >= 0) {
            for (int32_t id : {MESHWRITER_BUMP_BOX_TEXTURE, MESHWRITER_BUMP_BOX_BUMP}) QKTexFileReleaseTexture(mSet, id);
            QKTexFileClose(mSet);
        }
        gQKAmbientColourHalf = mAmbient;
        if (mTypes) QKMultiMeshTypeShutdown();
        gQKShaderPath = mPath;
        gQKObjectToView = &gQKRootFrame->chain;
        StartedEngine::TearDown();
    }
    // Draws of one frame of the box (on GL, its centre pixel in pixel).
    uint32_t Passes(uint32_t *pixel = nullptr)
    {
        QKMatrix toView;
        QKMatrixSetIdentity(&toView);
        toView.m[3][2] = 50000.0f;
        gCurrentViewport->clearTarget = 1;
        const D3DCOLOR clear = gQKClearColour;
        gQKClearColour = 0xff000000u;
        QKEngineFrameBegin();
        gQKObjectToView = &toView;
        gQKNodeVisibility = 1;
        gQKLightCount = 0;
        QK3DLoadTransform(&toView, true, true);
        D3D8RecordingClearLog();
        SurfaceRoutine routine = QKMeshGetSurfaceRoutine(mMesh);
        EXPECT_EQ(routine, QKMeshDrawBump);
        if (routine) routine(mMesh, &gRenderLists[3]);
        const uint32_t draws = D3D8RecordingCount("DrawIndexedPrimitive");
        QKEngineFrameEnd();
        gCurrentViewport->clearTarget = 0;
        gQKClearColour = clear;
        if (pixel) {
            const DecodedRgb tga = DumpFrameAsTga(CaseTempFolder("qkbump"));
            EXPECT_EQ(tga.error, "");
            *pixel = tga.error.empty() ? tga.Pixel(tga.width / 2, tga.height / 2) : 0;
        }
        return draws;
    }

    int32_t mSet = -1;
    uint32_t mPath = 1, mAmbient = 0;
    bool mTypes = false;
    QKMemoryHandle mHandle = QK_MEMORY_NONE;
    Mesh *mMesh = nullptr;
};

TEST_P(ShaderBump, TheReflectiveBumpBoxTakesTwoPassesWithPS3AndThreeWithout)
{
    ASSERT_NE(gQKVertexShaders[4], 0u);
    ASSERT_NE(gQKPixelShaders[3], 0u);
    DataGenBuffer bytes;
    MeshWriterBuild(MeshWriterDemoBumpBox(), 0, &bytes);
    mHandle = QKMemoryAlloc(uint32_t(bytes.Size()), 0);
    mMesh = static_cast<Mesh *>(QKMemoryGetPointer(mHandle));
    std::memcpy(static_cast<void *>(mMesh), bytes.bytes.data(), bytes.Size());
    ASSERT_TRUE(QKMeshCheck(mMesh, uint32_t(bytes.Size()), "bump box"));
    QKMeshComputeBound(mMesh, QK_BOUND_SPHERE | QK_BOUND_BOX);
    QKMeshPrepare(mMesh, mSet, 0);
    ASSERT_TRUE(mMesh->flags & QK_MESH_BUMP) << "the bump texture is the set's bump map";
    ASSERT_TRUE(mMesh->flags & QK_MESH_MATERIAL_SET1) << "shader-lit";
    MeshDeviceData *d = QKMeshGetDeviceData(mMesh);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->format, 0x3c03d2u);
    EXPECT_EQ(d->stride, 64u);
    const bool gl = GetParam() == D3D8_BACKEND_GL;
    // An ambient colour for the first pass and a flat cube for the
    // reflection; no shading light, so the diffuse pass adds nothing.
    gQKAmbientColourHalf = 0xff404040u;
    QK3DMakeProceduralTexture(mMesh->proceduralSlot % QK3D_PROCEDURAL_SLOTS, 16, Sky);
    uint32_t with = 0, without = 0;
    const uint32_t passesWith = Passes(gl ? &with : nullptr);
    // Without PS3 the reflection takes a pass of its own.
    gQKDevice->DeletePixelShader(gQKPixelShaders[3]);
    gQKPixelShaders[3] = 0;
    const uint32_t passesWithout = Passes(gl ? &without : nullptr);
    if (gl) {
        // The face towards the eye: 2 x white x the ambient, plus the cube
        // times the gloss, whether the reflection comes with the diffuse
        // pass or after it.
        EXPECT_NE(with & 0xffffffu, 0u);
        EXPECT_TRUE(D3D8ArgbNear(with | 0xff000000u, without | 0xff000000u, 4))
            << std::hex << with << " against " << without;
    } else {
        EXPECT_EQ(passesWith, 2u) << D3D8RecordingDump();
        EXPECT_EQ(passesWithout, 3u) << D3D8RecordingDump();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ShaderBump, testing::Values(D3D8_BACKEND_RECORDING, D3D8_BACKEND_GL));

}  // namespace
