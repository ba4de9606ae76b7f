// The started engine on the headless GL device: the demo box (textured,
// prelit) and the demo sphere (textured, lit by one directional light)
// drawn through the software mesh path, the frame dumped as TGA. The face
// centres of the box show the prelit face colour times its flat yellow
// texture, the sphere's triangles the light's colour by the facing of their
// vertices, and the frame keeps its clear colour around them. Then the same
// scene drawn by the meshes' device data, at once and queued, against that
// picture, and a reflective sphere showing the procedural cube.
#include "engine/QK3D/QKMeshDraw.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/DX/QKMeshRoutines.h"
#include "engine/QK3D/DX/QKMeshDevice.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKPrimBuffer.h"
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
#include <vector>

namespace {

const int32_t kYellow = 12, kWhite = 0;  // flat "GlobTex" textures
const uint32_t kClear = 0xff102030u;
const uint32_t kFaceGreys[6] = {0xff, 0xe0, 0xc0, 0xa0, 0x80, 0xd0};  // the demo box's face colours
// The light: colour (192, 128, 64), shining along (0.6, 0, 0.8) in the
// sphere's axes.
const float kLightRed = 192.0f, kLightGreen = 128.0f, kLightBlue = 64.0f;
const QKVector kLightDirection = {0.6f, 0.0f, 0.8f, 0.0f};

class MeshDrawGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        mSet = QKTexFileOpen("GlobTex");
        ASSERT_GE(mSet, 0);
        TextureInfo info = {};
        for (int32_t id : {kYellow, kWhite}) QKTexFileUseTexture(mSet, id, &info);
        for (int frame = 0; frame < 100 && QKTexFileBusy(); frame++) {
            QKEngineFrameBegin();
            QKEngineFrameEnd();
        }
        for (int32_t id : {kYellow, kWhite}) {
            QKTexFileGetInfo(mSet, id, &info);
            ASSERT_EQ(info.resident, 1u) << id;
        }
        mModulate = gQKModulateScale;
        gQKModulateScale = 0;  // plain modulation: the colours are the vertices' own
    }
    void TearDown() override
    {
        if (gQKDevice) {
            gQKModulateScale = mModulate;
            gQKLightCount = 0;
            gQKObjectToView = &gQKRootFrame->chain;
            for (QKMemoryHandle h : mHandles) {
                QKMeshDropDevice(static_cast<Mesh *>(QKMemoryGetPointer(h)));
                QKMeshForget(static_cast<Mesh *>(QKMemoryGetPointer(h)));
                QKMemoryFree(h);
            }
            if (mLight) QKLightDestroy(mLight);
            for (int32_t id : {kYellow, kWhite}) QKTexFileReleaseTexture(mSet, id);
            QKTexFileClose(mSet);
        }
        StartedEngine::TearDown();
    }

    Mesh *Load(const MeshWriterImage &image)
    {
        DataGenBuffer bytes;
        MeshWriterBuild(image, 0, &bytes);
        QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.Size()), 0);
        mHandles.push_back(h);
        Mesh *m = static_cast<Mesh *>(QKMemoryGetPointer(h));
        std::memcpy(static_cast<void *>(m), bytes.bytes.data(), bytes.Size());
        EXPECT_TRUE(QKMeshCheck(m, uint32_t(bytes.Size()), "demo mesh"));
        QKMeshComputeBound(m, QK_BOUND_SPHERE | QK_BOUND_BOX);
        QKMeshPrepare(m, mSet, 0);
        return m;
    }

    // Screen point of a view-space point.
    static void Project(const QKVector &p, float *x, float *y)
    {
        *x = gCurrentViewport->fCentreX - gQKProjectionDistance * p.x / p.z;
        *y = gCurrentViewport->fCentreY - gQKPixelAspect * gQKProjectionDistance * p.y / p.z;
    }

    int32_t mSet = -1;
    uint32_t mModulate = 0;
    Light *mLight = nullptr;
    std::vector<QKMemoryHandle> mHandles;
};

void Channels(uint32_t rgb, float out[3])
{
    out[0] = float((rgb >> 16) & 0xff);
    out[1] = float((rgb >> 8) & 0xff);
    out[2] = float(rgb & 0xff);
}

TEST_F(MeshDrawGL, TheDemoBoxAndSphereShowTheirColoursAtTheirFaces)
{
    Mesh *box = Load(MeshWriterDemoBox(false, kYellow));
    Mesh *sphere = Load(MeshWriterDemoSphere(true, kWhite));
    ASSERT_EQ(box->flags & QK_MESH_SHADING_MODE, 1u);
    ASSERT_EQ(sphere->flags & QK_MESH_SHADING_MODE, 3u);

    // The box turned to show three faces, to the right; the sphere to the
    // left, nearer.
    QKMatrix boxToView, sphereToView;
    QKMatrixSetIdentity(&boxToView);
    QKMatrixRotateY(&boxToView, 0.6f);
    QKMatrixRotateX(&boxToView, 0.4f);
    boxToView.m[3][0] = -30000.0f;
    boxToView.m[3][2] = 70000.0f;
    QKMatrixSetIdentity(&sphereToView);
    sphereToView.m[3][0] = 12000.0f;
    sphereToView.m[3][2] = 30000.0f;

    // One directional light for the sphere, in its axes.
    FrameNode *lightFrame = QKFrameCreate(gQKRootFrame);
    mLight = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffc08040u, lightFrame);
    ASSERT_NE(mLight, nullptr);

    // The frame's clear at its beginning clears to our colour.
    gCurrentViewport->clearTarget = 1;
    const D3DCOLOR clear = gQKClearColour;
    gQKClearColour = kClear;
    QKEngineFrameBegin();
    gQKNodeVisibility = 0;

    QKMatrix inverse;
    gQKObjectToView = &boxToView;
    QKMatrixInvertRigid(&boxToView, &inverse);
    gQKEyePoint = QKVector{inverse.m[3][0], inverse.m[3][1], inverse.m[3][2], 0.0f};
    gQKLightCount = 0;
    QKMeshDraw(box, nullptr, &gRenderLists[3]);

    gQKObjectToView = &sphereToView;
    gQKEyePoint = QKVector{-12000.0f, 0.0f, -30000.0f, 0.0f};
    gQKLightSet[0].light = mLight;
    gQKLightSet[0].intensity = 1.0f;
    gQKLightSet[0].kind = QK_LIGHT_DIRECTIONAL;
    QKMatrixSetIdentity(&gQKLightSet[0].matrix);
    gQKLightSet[0].matrix.m[2][0] = kLightDirection.x;
    gQKLightSet[0].matrix.m[2][1] = kLightDirection.y;
    gQKLightSet[0].matrix.m[2][2] = kLightDirection.z;
    gQKLightCount = 1;
    QKMeshDraw(sphere, nullptr, &gRenderLists[3]);
    gQKLightCount = 0;

    QKEngineFrameEnd();
    gCurrentViewport->clearTarget = 0;
    gQKClearColour = clear;
    const DecodedRgb tga = DumpFrameAsTga(CaseTempFolder("qkmeshdraw_dumps"));
    ASSERT_EQ(tga.error, "");
    ASSERT_EQ(tga.width, 640u);
    ASSERT_EQ(tga.height, 480u);

    // The clear colour outside the two.
    for (const auto &p : {std::pair{5u, 5u}, {634u, 474u}, {320u, 240u}, {320u, 60u}, {183u, 420u}})
        EXPECT_EQ(tga.Pixel(p.first, p.second), kClear & 0xffffffu) << p.first << ", " << p.second;

    // The box's faces towards the eye: (grey, grey, 0) at each centre.
    uint32_t faces = 0;
    for (uint32_t face = 0; face < 6; face++) {
        QKVector n = {0.0f, 0.0f, 0.0f, 0.0f};
        (&n.x)[face / 2] = (face % 2) ? -1.0f : 1.0f;
        QKVector centre = {n.x * 10000.0f, n.y * 10000.0f, n.z * 10000.0f, 0.0f};
        QKMatrixTransformPoint(&boxToView, &centre);
        QKMatrixRotateVector(&boxToView, &n);
        const QKVector toEye = {-centre.x, -centre.y, -centre.z, 0.0f};
        if (QKVectorDot(&n, &toEye) < 0.2f * QKVectorLength(&toEye)) continue;  // away or edge-on
        faces++;
        float x, y;
        Project(centre, &x, &y);
        float got[3];
        Channels(tga.Pixel(uint32_t(std::lround(x)), uint32_t(std::lround(y))), got);
        const float grey = float(kFaceGreys[face]);
        EXPECT_NEAR(got[0], grey, 3.0f) << "face " << face;
        EXPECT_NEAR(got[1], grey, 3.0f) << "face " << face;
        EXPECT_NEAR(got[2], 0.0f, 3.0f) << "face " << face;
    }
    EXPECT_GE(faces, 2u);

    // The sphere's triangles that face the eye squarely: at the centroid of
    // the projected corners, the mean of the corners' lit colours (the light
    // colour by max(0, -(L . n)), rounded).
    const MeshWriterImage image = MeshWriterDemoSphere(true, kWhite);
    uint32_t triangles = 0;
    for (size_t t = 0; t + 2 < image.indices.size(); t += 3) {
        float sx = 0.0f, sy = 0.0f, expected[3] = {0.0f, 0.0f, 0.0f};
        bool squarely = true;
        float xs[3], ys[3];
        for (int k = 0; k < 3; k++) {
            const MeshWriterVector &p = image.positions[image.indices[t + size_t(k)]];
            const MeshWriterVector &n = image.normals[image.indices[t + size_t(k)]];
            const QKVector view = {p.x + 12000.0f, p.y, p.z + 30000.0f, 0.0f};
            const float length = std::sqrt(view.x * view.x + view.y * view.y + view.z * view.z);
            squarely = squarely && -(n.x * view.x + n.y * view.y + n.z * view.z) > 0.7f * length;
            Project(view, &xs[k], &ys[k]);
            sx += xs[k] / 3.0f;
            sy += ys[k] / 3.0f;
            const float f = std::fmax(0.0f, -(kLightDirection.x * n.x + kLightDirection.y * n.y + kLightDirection.z * n.z));
            expected[0] += std::round(kLightRed * f) / 3.0f;
            expected[1] += std::round(kLightGreen * f) / 3.0f;
            expected[2] += std::round(kLightBlue * f) / 3.0f;
        }
        const float area = std::fabs((xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0])) * 0.5f;
        if (!squarely || area < 80.0f) continue;
        triangles++;
        float got[3];
        Channels(tga.Pixel(uint32_t(std::lround(sx)), uint32_t(std::lround(sy))), got);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], expected[c], 5.0f) << "triangle " << t / 3 << " channel " << c;
    }
    EXPECT_GE(triangles, 4u);
}

// The same scenes drawn by the meshes' device data, with the shader path
// off, against the software path's pictures.
class MeshDeviceGL : public MeshDrawGL {
protected:
    void SetUp() override
    {
        MeshDrawGL::SetUp();
        if (!gQKDevice || HasFatalFailure() || IsSkipped()) return;
        mPath = gQKShaderPath;
        gQKShaderPath = 0;
        mLight = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffc08040u, QKFrameCreate(gQKRootFrame));
        ASSERT_NE(mLight, nullptr);
        // The item types the mesh and multi-mesh model types register when
        // they start: the mesh draw item, the object matrix and light set.
        if (gQK3DObjectMatrixType == 0xff) {
            QKMultiMeshTypeInit();
            mTypes = true;
        }
        if (gQKMeshDrawItemType == 255) {
            QKMeshRegisterDrawItem();
            mDrawItem = true;
        }
    }
    void TearDown() override
    {
        if (gQKDevice) {
            gQKShaderPath = mPath;
            if (mTypes) QKMultiMeshTypeShutdown();
            if (mDrawItem) QKMeshUnregisterDrawItem();
        }
        MeshDrawGL::TearDown();
    }
    // The demo mesh with extra flags, its device data built for them.
    Mesh *LoadDevice(const MeshWriterImage &image, uint32_t extraFlags)
    {
        Mesh *m = Load(image);
        QKMeshDropDevice(m);
        m->flags |= extraFlags;
        QKMeshBuildDevice(m, nullptr, 0);
        return m;
    }

    // The light, shining along (0.6, 0, 0.8), for an object whose axes are
    // the view's turned by nothing.
    void UseLight()
    {
        gQKLightSet[0].light = mLight;
        gQKLightSet[0].intensity = 1.0f;
        gQKLightSet[0].kind = QK_LIGHT_DIRECTIONAL;
        QKMatrixSetIdentity(&gQKLightSet[0].matrix);
        gQKLightSet[0].matrix.m[2][0] = 0.6f;
        gQKLightSet[0].matrix.m[2][2] = 0.8f;
        gQKLightSet[0].direction = QKVector{0.6f, 0.0f, 0.8f, 0.0f};
        gQKLightCount = 1;
    }

    enum class Path { SOFTWARE, NOW, QUEUED };

    // One object: software through QKMeshDraw; the device path loads the
    // transform with the device lights and calls the surface routine chosen
    // for drawing now (list bits 0x900) or queued on list 4 (0x800).
    void DrawObject(Mesh *m, QKMatrix *toView, const QKVector &eye, bool lit, Path path)
    {
        gQKObjectToView = toView;
        gQKEyePoint = eye;
        gQKNodeVisibility = 1;
        if (lit)
            UseLight();
        else
            gQKLightCount = 0;
        if (path == Path::SOFTWARE) {
            QKMeshDraw(m, nullptr, &gRenderLists[3]);
        } else {
            QK3DLoadTransform(toView, true, false);
            // Now: both list bits; queued: the later list (0x800 alone).
            m->flags = (m->flags & ~0x900u) | (path == Path::NOW ? 0x900u : 0x800u);
            QKMeshChooseSurfaceRoutine(m, 0);
            SurfaceRoutine routine = QKMeshGetSurfaceRoutine(m);
            EXPECT_NE(routine, nullptr);
            if (routine) routine(m, &gRenderLists[3]);
        }
        gQKLightCount = 0;
    }

    // A mesh with its placement: lit or not, and which of the placements.
    struct Object {
        Mesh *mesh;
        bool lit;
        uint32_t slot;
    };
    DecodedRgb Frame(const std::vector<Object> &objects, Path path, const char *name)
    {
        gCurrentViewport->clearTarget = 1;
        const D3DCOLOR clear = gQKClearColour;
        gQKClearColour = kClear;
        QKEngineFrameBegin();
        for (const Object &o : objects) DrawObject(o.mesh, &mToView[o.slot], mEye[o.slot], o.lit, path);
        QKEngineFrameEnd();
        gCurrentViewport->clearTarget = 0;
        gQKClearColour = clear;
        return DumpFrameAsTga(CaseTempFolder(name));
    }

    uint32_t mPath = 1;
    bool mTypes = false, mDrawItem = false;
    QKMatrix mToView[2];
    QKVector mEye[2];
};

bool Close(uint32_t a, uint32_t b, int tolerance)
{
    for (int s = 0; s < 24; s += 8) {
        const int d = int((a >> s) & 0xff) - int((b >> s) & 0xff);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

TEST_F(MeshDeviceGL, TheBoxAndSphereOnTheDeviceMatchTheSoftwarePicture)
{
    Mesh *box = LoadDevice(MeshWriterDemoBox(false, kYellow), 0x900);
    Mesh *sphere = LoadDevice(MeshWriterDemoSphere(true, kWhite), 0x900);
    ASSERT_TRUE(box->flags & QK_MESH_DEVICE);
    ASSERT_TRUE(sphere->flags & QK_MESH_DEVICE);
    // The box turned to show three faces, to the right; the sphere to the
    // left, nearer.
    QKMatrixSetIdentity(&mToView[0]);
    QKMatrixRotateY(&mToView[0], 0.6f);
    QKMatrixRotateX(&mToView[0], 0.4f);
    mToView[0].m[3][0] = -30000.0f;
    mToView[0].m[3][2] = 70000.0f;
    QKMatrix inverse;
    QKMatrixInvertRigid(&mToView[0], &inverse);
    mEye[0] = QKVector{inverse.m[3][0], inverse.m[3][1], inverse.m[3][2], 0.0f};
    QKMatrixSetIdentity(&mToView[1]);
    mToView[1].m[3][0] = 12000.0f;
    mToView[1].m[3][2] = 30000.0f;
    mEye[1] = QKVector{-12000.0f, 0.0f, -30000.0f, 0.0f};

    const std::vector<Object> scene = {{box, false, 0}, {sphere, true, 1}};
    const DecodedRgb software = Frame(scene, Path::SOFTWARE, "qkdevice_software");
    ASSERT_EQ(software.error, "");
    struct {
        Path path;
        const char *name;
    } cases[] = {{Path::NOW, "qkdevice_now"}, {Path::QUEUED, "qkdevice_queued"}};
    for (const auto &c : cases) {
        const DecodedRgb &want = software;
        const DecodedRgb device = Frame(scene, c.path, c.name);
        ASSERT_EQ(device.error, "");
        // Sample points away from the outlines and the sphere's facets: a
        // pixel whose 5 x 5 block is one colour (within 6) in software.
        uint32_t compared = 0, drawn = 0, differ = 0;
        for (uint32_t y = 10; y + 10 < want.height; y += 7)
            for (uint32_t x = 10; x + 10 < want.width; x += 7) {
                const uint32_t expect = want.Pixel(x, y);
                bool even = true;
                for (int dy = -2; dy <= 2 && even; dy++)
                    for (int dx = -2; dx <= 2 && even; dx++)
                        even = Close(want.Pixel(uint32_t(int(x) + dx), uint32_t(int(y) + dy)), expect, 6);
                if (!even) continue;
                compared++;
                drawn += expect != (kClear & 0xffffffu);
                if (!Close(device.Pixel(x, y), expect, 10)) {
                    differ++;
                    if (differ <= 5)
                        ADD_FAILURE() << c.name << " at " << x << ", " << y << ": 0x" << std::hex << device.Pixel(x, y)
                                      << " against 0x" << expect;
                }
            }
        EXPECT_GT(drawn, 100u) << c.name;
        EXPECT_EQ(differ, 0u) << c.name << ": of " << compared;
    }
}

// The cube's faces by the axis the direction is longest along.
uint32_t Faces(const QKVector *d)
{
    const float ax = std::fabs(d->x), ay = std::fabs(d->y), az = std::fabs(d->z);
    if (az >= ax && az >= ay) return d->z > 0.0f ? 0xffff0000u : 0xff0000ffu;  // +z red, -z blue
    if (ax >= ay) return 0xff00ff00u;                                          // x green
    return 0xff808080u;
}

// A reflective sphere straight ahead: at its centre the eye's ray comes
// back towards the eye (-z, blue); halfway to its sides it turns towards x
// (green), halfway up and down towards y (grey).
TEST_F(MeshDeviceGL, AReflectiveSphereShowsTheProceduralCube)
{
    QK3DMakeProceduralTexture(0, 32, Faces);
    ASSERT_NE(QK3DProceduralCubeTexture(0), nullptr);
    Mesh *sphere = LoadDevice(MeshWriterDemoSphere(true, kWhite), 0x900 | QK_MESH_REFLECTIVE);
    ASSERT_TRUE(sphere->flags & QK_MESH_DEVICE);
    QKMatrixSetIdentity(&mToView[0]);
    mToView[0].m[3][2] = 20000.0f;
    mEye[0] = QKVector{0.0f, 0.0f, -20000.0f, 0.0f};
    const DecodedRgb picture = Frame({{sphere, false, 0}}, Path::NOW, "qkdevice_reflective");
    ASSERT_EQ(picture.error, "");
    const float cx = gCurrentViewport->fCentreX, cy = gCurrentViewport->fCentreY;
    const float rim = gQKProjectionDistance * 5000.0f / 20000.0f;  // the sphere's radius on screen, about
    auto channels = [&](float x, float y, int *r, int *g, int *b) {
        const uint32_t p = picture.Pixel(uint32_t(std::lround(x)), uint32_t(std::lround(y)));
        *r = int((p >> 16) & 0xff);
        *g = int((p >> 8) & 0xff);
        *b = int(p & 0xff);
    };
    int r, g, b;
    channels(cx, cy, &r, &g, &b);
    EXPECT_GT(b, r + 100) << "the centre reflects the -z face";
    EXPECT_GT(b, g + 100);
    for (float side : {-1.0f, 1.0f}) {
        // Halfway out to the sides the ray turns towards x, up and down
        // towards y.
        channels(cx + side * rim * 0.55f, cy, &r, &g, &b);
        EXPECT_GT(g, r + 100) << "an x face, side " << side;
        EXPECT_GT(g, b + 100) << "an x face, side " << side;
        channels(cx, cy + side * rim * 0.55f, &r, &g, &b);
        EXPECT_NEAR(r, 0x80, 12) << "a y face, side " << side;
        EXPECT_NEAR(g, 0x80, 12) << "a y face, side " << side;
        EXPECT_NEAR(b, 0x80, 12) << "a y face, side " << side;
    }
}

}  // namespace
