// The started engine on the headless GL device: world-space quads drawn
// through the device's world, view and projection transforms cover the
// pixels the engine's own projection (QKCameraToView, QKCameraProject) puts
// their corners on, at the depth the software depth mapping gives.
#include "engine/QK2D/QK2D.h"
#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "engine/QK3D/QKRenderState.h"
#include "platform/d3d8/d3d8.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Vertex3D {
    float x, y, z;
    uint32_t colour;
};

struct VertexTL {
    float x, y, z, rhw;
    uint32_t colour;
};

class Projection3DGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        ASSERT_EQ(gQKScreenWidth, 640u);
        ASSERT_EQ(gQKScreenHeight, 480u);
    }
    void TearDown() override
    {
        QK3DSetClipRange(0.0f, 0.0f);
        StartedEngine::TearDown();
    }

    static void PlainColourStates(uint32_t zFunc, uint32_t zWrite) { ::PlainColourStates(gQKDevice, zFunc, zWrite); }
};

// A quad facing the camera at view depth z whose corners the engine's
// projection puts near the screen rectangle given.
struct Quad {
    float left, top, right, bottom, z;
    uint32_t colour;
    QKVector world[4];     // top left, top right, bottom left, bottom right
    float pLeft, pTop, pRight, pBottom;  // where QKCameraProject puts them
};

void PlaceQuad(Quad &q)
{
    const Viewport *v = gCurrentViewport;
    const float d = gQKProjectionDistance, a = gQKPixelAspect;
    const float xs[2] = {q.left, q.right}, ys[2] = {q.top, q.bottom};
    for (int i = 0; i < 4; i++) {
        // Inverse of x = cx - D x / z, y = cy - a D y / z.
        QKVector view = {(v->fCentreX - xs[i & 1]) * q.z / d, (v->fCentreY - ys[i >> 1]) * q.z / (a * d), q.z, 0};
        QKMatrixTransformPointTo(&gQKCameraMatrix, &view, &q.world[i]);
    }
    q.pLeft = q.pTop = 1e9f;
    q.pRight = q.pBottom = -1e9f;
    for (const QKVector &w : q.world) {
        QKVector p;
        QKCameraToView(&w, &p);
        QKCameraProject(&p);
        q.pLeft = std::min(q.pLeft, p.x);
        q.pRight = std::max(q.pRight, p.x);
        q.pTop = std::min(q.pTop, p.y);
        q.pBottom = std::max(q.pBottom, p.y);
    }
}

TEST_F(Projection3DGL, WorldPointsLandWhereTheEngineProjectsThemAtTheSoftwareDepth)
{
    // A turned and moved camera, a narrower field of view and a clip near
    // beyond the depth mapping's near, so that the viewport's MinZ is not 0.
    CameraItem camera = {};
    camera.fieldOfView = 1.0f;
    QKMatrixSetRotationY(&camera.matrix, 0.3f);
    QKMatrixRotateX(&camera.matrix, 0.2f);
    camera.matrix.m[3][0] = 12345.0f;
    camera.matrix.m[3][1] = -2222.0f;
    camera.matrix.m[3][2] = -50000.0f;
    camera.nearDepth = 10000.0f;
    camera.farDepth = 5.0e7f;
    camera.bias = 0.0f;
    camera.w = 1.0f;
    QK3DSetClipRange(50000.0f, 0.0f);
    QK3DSetViewport(0, 0, 640, 480);
    QKCameraApply(&camera);
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    QK3DSetWorldMatrix(&identity);
    D3DVIEWPORT8 vp;
    ASSERT_EQ(gQKDevice->GetViewport(&vp), D3D_OK);
    ASSERT_GT(vp.MinZ, 0.0f);

    Quad quads[] = {
        {100.25f, 80.25f, 220.75f, 190.75f, 80000.0f, 0xffff0000u, {}, 0, 0, 0, 0},
        {350.75f, 60.25f, 600.25f, 200.75f, 300000.0f, 0xff00ff00u, {}, 0, 0, 0, 0},
        {150.25f, 260.75f, 500.75f, 420.25f, 2.0e6f, 0xff0000ffu, {}, 0, 0, 0, 0},
    };
    for (Quad &q : quads) PlaceQuad(q);

    QKEngineFrameBegin();
    gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1.0f, 0);
    PlainColourStates(D3DCMP_LESSEQUAL, TRUE);
    gQKDevice->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    for (const Quad &q : quads) {
        Vertex3D v[4];
        for (int i = 0; i < 4; i++)
            v[i] = {q.world[i].x * 0.0001f, q.world[i].y * 0.0001f, q.world[i].z * 0.0001f, q.colour};
        gQKDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex3D));
    }
    // Pre-transformed quads over the inside of each, at the software depth
    // just behind (left half: hidden) and just in front (right half: shown).
    PlainColourStates(D3DCMP_LESS, FALSE);
    gQKDevice->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const float eps = 2.0e-5f;
    for (const Quad &q : quads) {
        const float depth = gQK2DDepth.q - gQK2DDepth.p / q.z + gQK2DDepth.bias;
        const float mid = std::floor((q.pLeft + q.pRight) * 0.5f);
        const float top = std::floor(q.pTop) + 4.0f, bottom = std::floor(q.pBottom) - 4.0f;
        const float halves[2][3] = {{std::floor(q.pLeft) + 4.0f, mid - 2.0f, depth + eps},
                                    {mid + 2.0f, std::floor(q.pRight) - 4.0f, depth - eps}};
        for (const auto &h : halves) {
            VertexTL v[4] = {{h[0], top, h[2], 1.0f, 0xffffffffu},
                             {h[1], top, h[2], 1.0f, 0xffffffffu},
                             {h[0], bottom, h[2], 1.0f, 0xffffffffu},
                             {h[1], bottom, h[2], 1.0f, 0xffffffffu}};
            gQKDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(VertexTL));
        }
    }
    QKEngineFrameEndNoPresent();
    std::vector<uint32_t> pixels = D3D8ReadBackBuffer(gQKDevice);
    ASSERT_EQ(pixels.size(), 640u * 480u);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + size_t(x)] | 0xff000000u; };

    for (const Quad &q : quads) {
        SCOPED_TRACE(testing::Message() << "quad at depth " << q.z);
        int c0 = 640, c1 = -1, r0 = 480, r1 = -1;
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) {
                uint32_t p = at(x, y);
                if (p != q.colour && p != 0xffffffffu) continue;
                // White only counts inside this quad's projected rectangle.
                if (p == 0xffffffffu && (x < q.pLeft || x > q.pRight || y < q.pTop || y > q.pBottom)) continue;
                c0 = std::min(c0, x);
                c1 = std::max(c1, x);
                r0 = std::min(r0, y);
                r1 = std::max(r1, y);
            }
        ASSERT_GE(c1, 0) << "nothing drawn";
        // Pixel centres lie on integer coordinates: the covered pixels' outer
        // edges are half a pixel beyond their centres.
        EXPECT_LE(std::fabs(float(c0) - 0.5f - q.pLeft), 0.5f) << c0 << " " << q.pLeft;
        EXPECT_LE(std::fabs(float(c1) + 0.5f - q.pRight), 0.5f) << c1 << " " << q.pRight;
        EXPECT_LE(std::fabs(float(r0) - 0.5f - q.pTop), 0.5f) << r0 << " " << q.pTop;
        EXPECT_LE(std::fabs(float(r1) + 0.5f - q.pBottom), 0.5f) << r1 << " " << q.pBottom;

        // Depth: the half just behind the software depth stays hidden, the
        // half just in front shows.
        const int y = int((q.pTop + q.pBottom) * 0.5f);
        const float mid = std::floor((q.pLeft + q.pRight) * 0.5f);
        EXPECT_EQ(at(int(std::floor(q.pLeft)) + 10, y), q.colour);
        EXPECT_EQ(at(int(mid) - 6, y), q.colour);
        EXPECT_EQ(at(int(mid) + 6, y), 0xffffffffu);
        EXPECT_EQ(at(int(std::floor(q.pRight)) - 10, y), 0xffffffffu);
    }
}

// A world-space triangle batch through the line buffer lands where the
// camera projects its corners, its positions turned into device units.
TEST_F(Projection3DGL, ATriangleBatchLandsWhereTheCameraProjectsIt)
{
    // GlobTex 10: a checker, green at the origin.
    int32_t set = QKTexFileOpen("GlobTex");
    ASSERT_GE(set, 0);
    TextureInfo info;
    QKTexFileUseTexture(set, 10, &info);
    for (int frame = 0; frame < 100 && !info.resident; frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        QKTexFileGetInfo(set, 10, &info);
    }
    ASSERT_EQ(info.resident, 1u);

    CameraItem camera = {};
    camera.fieldOfView = QKCAMERA_FOV_START;
    QKMatrixSetRotationY(&camera.matrix, -0.4f);
    camera.matrix.m[3][0] = -30000.0f;
    camera.matrix.m[3][2] = 10000.0f;
    camera.nearDepth = 10000.0f;
    camera.farDepth = 5.0e7f;
    camera.w = 1.0f;
    QKCameraApply(&camera);
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    QK3DSetWorldMatrix(&identity);

    // Screen corners wanted, placed at depth 200000 in front of the camera,
    // counter-clockwise on the screen (the engine culls the other way).
    struct Record {
        float x, y, z;
        uint32_t diffuse;
        float u, v;
        uint32_t unused;
    } records[3];
    static_assert(sizeof(Record) == 28, "28-byte batch vertices");
    const float corners[3][2] = {{200.0f, 100.0f}, {300.0f, 380.0f}, {450.0f, 150.0f}};
    float projected[3][2];
    for (int i = 0; i < 3; i++) {
        const float z = 200000.0f;
        QKVector view = {(320.0f - corners[i][0]) * z / gQKProjectionDistance,
                         (240.0f - corners[i][1]) * z / (gQKPixelAspect * gQKProjectionDistance), z, 0}, world, p;
        QKMatrixTransformPointTo(&gQKCameraMatrix, &view, &world);
        records[i] = {world.x, world.y, world.z, 0xffffffffu, 0.01f, 0.01f, 0};
        QKCameraToView(&world, &p);
        QKCameraProject(&p);
        projected[i][0] = p.x;
        projected[i][1] = p.y;
    }

    QKEngineFrameBegin();
    gQKDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1.0f, 0);
    TriangleBatchItem *item = static_cast<TriangleBatchItem *>(QKRenderAllocItem(sizeof(TriangleBatchItem)));
    ASSERT_NE(item, nullptr);
    item->header.type = gQK3DTriangleBatchType;
    item->vertices = records;
    item->count = 3;
    item->blendMode = 0;
    item->library = set;
    item->id = 10;
    QKRenderPush(&item->header, &gRenderLists[3]);
    QKEngineFrameEndNoPresent();
    std::vector<uint32_t> pixels = D3D8ReadBackBuffer(gQKDevice);
    ASSERT_EQ(pixels.size(), 640u * 480u);

    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (const auto &p : projected) {
        left = std::min(left, p[0]);
        right = std::max(right, p[0]);
        top = std::min(top, p[1]);
        bottom = std::max(bottom, p[1]);
    }
    int c0 = 640, c1 = -1, r0 = 480, r1 = -1;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            if ((pixels[size_t(y) * 640 + size_t(x)] & 0xffffff) == 0) continue;
            c0 = std::min(c0, x);
            c1 = std::max(c1, x);
            r0 = std::min(r0, y);
            r1 = std::max(r1, y);
        }
    ASSERT_GE(c1, 0) << "nothing drawn";
    // A sharp corner may cover no pixel centre next to it.
    EXPECT_NEAR(float(c0), left, 1.5f);
    EXPECT_NEAR(float(c1), right, 1.5f);
    EXPECT_NEAR(float(r0), top, 1.5f);
    EXPECT_NEAR(float(r1), bottom, 1.5f);
    // Inside: the texture's green.
    const int cx = int((projected[0][0] + projected[1][0] + projected[2][0]) / 3.0f);
    const int cy = int((projected[0][1] + projected[1][1] + projected[2][1]) / 3.0f);
    const uint32_t inside = pixels[size_t(cy) * 640 + size_t(cx)];
    EXPECT_GT((inside >> 8) & 0xff, 0x80u) << std::hex << inside;
    EXPECT_LT((inside >> 16) & 0xff, 0x40u) << std::hex << inside;
    QKTexFileReleaseTexture(set, 10);
}

}  // namespace
