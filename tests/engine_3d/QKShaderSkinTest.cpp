// Skinned meshes on VS0, on the recording device: the skinned vertices and
// their palette offsets, the slots and the palette registers the draw fills,
// the software fallbacks, and the bone walk's bounds.
#include "engine/QK3D/DX/QKShaderSkin.h"

#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct SkinnedVertex {
    float a[3], b[3], na[3], nb[3], weights[2];
    uint16_t offsets[2];
    float u, v;
};
static_assert(sizeof(SkinnedVertex) == 68);

class ShaderSkinTest : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(256, 0, 0);
        gQKDevice = CreateRecordingDevice(&mD3D, &mParams);
        ASSERT_NE(gQKDevice, nullptr);
        gQKRenderer = 0;
        gQKConsoleMode = 0;
        QKShaderCreateVertexShaders();
        ASSERT_NE(gQKVertexShaders[0], 0u);
    }
    void TearDown() override
    {
        for (QKMemoryHandle h : mHandles) {
            Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
            QKMeshDropDevice(m);
            QKMeshForget(m);
            QKMemoryFree(h);
        }
        QKShaderDeleteVertexShaders();
        gQKDevice->SetStreamSource(0, nullptr, 0);
        gQKDevice->SetIndices(nullptr, 0);
        // Every buffer went back: the device resets.
        EXPECT_EQ(gQKDevice->Reset(&mParams), D3D_OK);
        gQKDevice->Release();
        mD3D->Release();
        gQKDevice = nullptr;
        QKMemoryShutdown();
    }

    // A lit textured skinned triangle list of one vertex record per
    // position; position i at (1000 i, 2000, 3000) in both bones, bones as
    // given (pairs of A and B), weights 0.75 and 0.25.
    Mesh *Skinned(const std::vector<std::pair<int32_t, int32_t>> &bones)
    {
        const uint32_t n = uint32_t(bones.size());
        QKMemoryHandle h = QKMeshCreate(QK_MESH_SKINNED | 3, QK_MESH_PART_ALL & ~QK_MESH_PART_MORPH, 0, n, 1, 1, n, 0,
                                        0, n, 1, 1, 0);
        mHandles.push_back(h);
        Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
        m->textureId = -1;
        uint32_t head[2];
        std::memcpy(head, QKMeshSkinBlock(m), sizeof head);
        uint8_t *image = reinterpret_cast<uint8_t *>(m);
        SkinRecord *skins = reinterpret_cast<SkinRecord *>(image + head[0]);
        QKVector *pairs = reinterpret_cast<QKVector *>(image + head[1]);
        for (uint32_t i = 0; i < n; i++) {
            const float p[4] = {1000.0f * float(i), 2000.0f, 3000.0f, 0.0f};
            *QKMeshVertex(m, i) = MeshVertexRecord{uint16_t(i), uint16_t(i), 0.25f * float(i), 0.5f};
            QKMeshLitRecords(m)[i] = MeshLitRecord{uint16_t(i), 0, 0xffffffffu};
            skins[i] = SkinRecord{uint32_t(bones[i].first), bones[i].second, {p[0], p[1], p[2], 0}, 0.75f,
                                  {p[0], p[1], p[2], 0}, 0.25f};
            pairs[2 * i] = QKVector{0.0f, 1.0f, 0.0f, 0.0f};
            pairs[2 * i + 1] = QKVector{1.0f, 0.0f, 0.0f, 0.0f};
        }
        QKMeshGroups(m)[0] = MeshGroup{QK_MESH_PRIM_TRIANGLE_LIST, -1, 0, 0, uint16_t(n - n % 3), 0};
        return m;
    }
    // The skinned vertices as written into the mesh's buffer.
    std::vector<SkinnedVertex> Vertices(Mesh *m)
    {
        MeshDeviceData *d = QKMeshGetDeviceData(m);
        std::vector<SkinnedVertex> out(m->vertexCount);
        uint8_t *at = nullptr;
        if (!d || FAILED(d->vertexBuffer->Lock(0, 0, &at, D3DLOCK_READONLY))) return {};
        std::memcpy(out.data(), at, out.size() * sizeof(SkinnedVertex));
        d->vertexBuffer->Unlock();
        return out;
    }
    std::vector<int32_t> Slots(Mesh *m)
    {
        uint32_t n = 0;
        const int32_t *s = QKShaderSkinSlots(m, &n);
        return s ? std::vector<int32_t>(s, s + n) : std::vector<int32_t>{};
    }

    IDirect3D8 *mD3D = nullptr;
    D3DPRESENT_PARAMETERS mParams = {};
    std::vector<QKMemoryHandle> mHandles;
};

TEST_F(ShaderSkinTest, BonesGetSlotsInOrderOfUseAndVerticesTheirPaletteOffsets)
{
    Mesh *m = Skinned({{7, -1}, {0, 5}, {5, 7}});
    QKMeshBuildDevice(m, nullptr, 0);
    ASSERT_EQ(QKMeshGetSurfaceRoutine(m), QKShaderDrawSkinned);
    // Slot 0 is bone 0 whether used first or not.
    EXPECT_EQ(Slots(m), (std::vector<int32_t>{0, 7, 5}));
    const std::vector<SkinnedVertex> v = Vertices(m);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].offsets[0], 4u);
    EXPECT_EQ(v[0].offsets[1], 0u) << "no second bone";
    EXPECT_EQ(v[1].offsets[0], 0u);
    EXPECT_EQ(v[1].offsets[1], 8u);
    EXPECT_EQ(v[2].offsets[0], 8u);
    EXPECT_EQ(v[2].offsets[1], 4u);
    EXPECT_EQ(v[0].weights[0], 0.75f);
    EXPECT_EQ(v[0].weights[1], 0.25f);
    EXPECT_FLOAT_EQ(v[1].a[0], 0.1f);  // 1000 x 0.0001
    EXPECT_FLOAT_EQ(v[1].b[1], 0.2f);
    EXPECT_EQ(v[1].na[1], 1.0f);
    EXPECT_EQ(v[1].nb[0], 1.0f);
    EXPECT_EQ(v[2].u, 0.5f);
    EXPECT_EQ(v[2].v, 0.5f);
    EXPECT_EQ(QKMeshGetDeviceData(m)->stride, 68u);
    EXPECT_EQ(QKMeshGetDeviceData(m)->vertexProgram, gQKVertexShaders[0]);
}

// Bones 0 and 5: slots {0, 5}, and the draw loads their matrices as
// transposed rows with the translation in device units into c12 to c19.
TEST_F(ShaderSkinTest, TheDrawLoadsEachSlotsBoneIntoFourRegistersFromC12)
{
    Mesh *m = Skinned({{0, 5}, {5, -1}, {0, -1}});
    QKMeshBuildDevice(m, nullptr, 0);
    ASSERT_EQ(Slots(m), (std::vector<int32_t>{0, 5}));
    const QKMatrix saved0 = gQKBoneMatrices[0], saved5 = gQKBoneMatrices[5];
    QKMatrixIdentity(&gQKBoneMatrices[0]);
    gQKBoneMatrices[0].m[3][2] = 50000.0f;
    QKMatrixIdentity(&gQKBoneMatrices[5]);
    gQKBoneMatrices[5].m[0][1] = 0.5f;  // row 0, column 1
    gQKBoneMatrices[5].m[3][0] = 20000.0f;
    for (auto &r : gQKShaderConstants) r[0] = r[1] = r[2] = r[3] = -7.0f;
    gQKDevice->BeginScene();
    D3D8RecordingClearLog();
    QKShaderDrawSkinned(m, nullptr);
    gQKDevice->EndScene();
    EXPECT_EQ(D3D8RecordingCount("SetVertexShaderConstant 0 96"), 1u) << D3D8RecordingDump();
    const float expect[8][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 5}, {0, 0, 0, 1},
                                {1, 0, 0, 2}, {0.5f, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 4; c++) EXPECT_FLOAT_EQ(gQKShaderConstants[12 + r][c], expect[r][c]) << r << " " << c;
    EXPECT_EQ(gQKShaderConstants[20][0], -7.0f) << "beyond the slots nothing is written";
    EXPECT_EQ(D3D8RecordingCount("DrawIndexedPrimitive"), 1u);
    gQKBoneMatrices[0] = saved0;
    gQKBoneMatrices[5] = saved5;
}

// A failed vertex buffer, 21 bones, and no VS0 all leave the mesh to the
// software skinning with no device data.
TEST_F(ShaderSkinTest, MeshesTheShaderCannotTakeStayOnTheSoftwarePath)
{
    std::vector<std::pair<int32_t, int32_t>> many;
    for (int32_t b = 0; b < 21; b++) many.push_back({b, -1});
    Mesh *tooMany = Skinned(many);
    QKMeshBuildDevice(tooMany, nullptr, 0);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(tooMany), QKMeshDrawSkinnedSurface);
    EXPECT_FALSE(tooMany->flags & QK_MESH_DEVICE);
    EXPECT_TRUE(Slots(tooMany).empty());

    many.pop_back();
    Mesh *twenty = Skinned(many);
    QKMeshBuildDevice(twenty, nullptr, 0);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(twenty), QKShaderDrawSkinned) << "twenty bones fit";
    EXPECT_EQ(Slots(twenty).size(), 20u);

    Mesh *failed = Skinned({{0, -1}, {1, -1}, {2, -1}});
    D3D8RecordingFailNext("CreateVertexBuffer", D3DERR_OUTOFVIDEOMEMORY);
    QKMeshBuildDevice(failed, nullptr, 0);
    EXPECT_EQ(QKMeshGetSurfaceRoutine(failed), QKMeshDrawSkinnedSurface);
    EXPECT_FALSE(failed->flags & QK_MESH_DEVICE);

    const uint32_t vs0 = gQKVertexShaders[0];
    gQKVertexShaders[0] = 0;
    Mesh *noShader = Skinned({{0, -1}, {1, -1}, {2, -1}});
    QKMeshBuildDevice(noShader, nullptr, 0);
    gQKVertexShaders[0] = vs0;
    EXPECT_EQ(QKMeshGetSurfaceRoutine(noShader), QKMeshDrawSkinnedSurface);

    // Releasing the device data forgets the slots.
    QKMeshDropDevice(twenty);
    EXPECT_TRUE(Slots(twenty).empty());
}

// A chain of 130 bone nodes: the walk records the first 128 and stops.
TEST_F(ShaderSkinTest, TheBoneWalkStopsAtTheBoneTables)
{
    std::vector<MeshTreeNode> sources(130);
    std::vector<InstanceNode> nodes(130);
    for (uint32_t i = 0; i < 130; i++) {
        sources[i] = {};
        sources[i].flags = 0x4;
        nodes[i] = {};
        nodes[i].source = &sources[i];
        nodes[i].child = i + 1 < 130 ? &nodes[i + 1] : nullptr;
    }
    // No frames: each node records a null owner over the marker; writes
    // past the tables would show under the address checker.
    FrameNode marker = {};
    for (FrameNode *&o : gQKBoneOwners) o = &marker;
    uint32_t index = 0;
    QKShaderDrawSkinnedNode(&nodes[0], nullptr, &index);
    EXPECT_EQ(index, 128u);
    EXPECT_EQ(gQKBoneOwners[0], nullptr);
    EXPECT_EQ(gQKBoneOwners[127], nullptr);
    for (FrameNode *&o : gQKBoneOwners) o = nullptr;
}

}  // namespace
