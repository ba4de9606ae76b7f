// The 3D set-up, the camera and the clip planes on the recording device: the
// start-up and shut-down, the projection distance, the projection cache, the
// viewport depth range against the software depth mapping, the clip and
// guard planes, point classification and its distance ring, the view
// volumes, procedural textures and the line buffer.
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderCommand.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test a started 3D layer on a recording device with a 640 x 480 screen, and puts the
// changed globals back afterwards. A test that shuts the layer down must either start it again or
// clear up, so that TearDown does not shut it down a second time.
class Setup3D : public testing::Test {
protected:
    void SetUp() override
    {
        // Taken before any of these globals is overwritten. The list is positional and must follow
        // the field order of saved: width, height, aspect, then the left, top, right and bottom of
        // the guard band.
        saved = {gQKScreenWidth, gQKScreenHeight, gQKAspect, gQKGuardBandLeft, gQKGuardBandTop, gQKGuardBandRight,
                 gQKGuardBandBottom};
        QKMemoryInit(1024, 0, 0);
        D3DPRESENT_PARAMETERS params;
        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        gQKDevice = device;
        // No texture sets: the cache finds no texture resident.
        const QKRenderStateHooks none = {};
        QKRenderStateSetHooks(&none);
        QKRenderStateSetDevice(device, 0);
        // A device without block compression: every opaque slot is 16-bit.
        const QKTextureFormatDesc r565 = {5, 6, 5, 0, 11, 5, 0, 0, D3DFMT_R5G6B5};
        const QKTextureFormatDesc a4444 = {4, 4, 4, 4, 8, 4, 0, 12, D3DFMT_A4R4G4B4};
        // Static storage keeps the table valid after SetUp returns, however long the texture layer
        // uses the pointer it is given.
        static QKTextureFormatDesc formats[QKTEXSLOT_COUNT];
        // The hemisphere test depends on this choice: it expects an R5G6B5 texture and reads its
        // texels as 16-bit values.
        const QKTextureFormatDesc chosen[QKTEXSLOT_COUNT] = {r565, a4444, r565, a4444, r565, a4444, a4444};
        for (uint32_t i = 0; i < QKTEXSLOT_COUNT; i++) formats[i] = chosen[i];
        QKTextureSetDevice(device, 0, formats);
        QKTextureInit();
        gQKScreenWidth = 640;
        gQKScreenHeight = 480;
        gQKAspect = 640.0f / 480.0f;
        // The guard band starts out equal to the screen, with 639 and 479 as the last pixels
        // inside it. No guard plane is enabled until a test widens the band.
        gQKGuardBandLeft = gQKGuardBandTop = 0.0f;
        gQKGuardBandRight = 639.0f;
        gQKGuardBandBottom = 479.0f;
        gQKFieldOfView = QKCAMERA_FOV_START;
        gQKClipFar = 0.0f;
        // Must follow the change of the screen size. The test with the 1280 x 1024 screen and
        // TearDown call it again for the same reason.
        QKRenderResetViewport();
        QKEngineStubClearLog();
        QKEngineStubRecording(true);
        // Comes after the device, formats, screen and depth inputs are in place. The log is
        // cleared straight afterwards, so the counts in a test cover only the calls made by that
        // test.
        QK3DInit(&config);
        D3D8RecordingClearLog();
    }
    void TearDown() override
    {
        // The layer goes down first, while the device and the texture layer it uses are still set.
        if (up) QK3DShutdown();
        QKEngineStubRecording(false);
        QKEngineStubClearLog();
        // Textures are freed before the texture layer loses its device, and the global device
        // pointers are cleared before the device itself is released further down.
        QKTextureFreeAll();
        QKTextureSetDevice(nullptr, 0, nullptr);
        QKRenderStateSetDevice(nullptr, 0);
        gQKDevice = nullptr;
        gQKDeviceHooks = QKSysDeviceHooks{};
        gQKScreenWidth = saved.width;
        gQKScreenHeight = saved.height;
        gQKAspect = saved.aspect;
        gQKGuardBandLeft = saved.left;
        gQKGuardBandTop = saved.top;
        gQKGuardBandRight = saved.right;
        gQKGuardBandBottom = saved.bottom;
        QKRenderResetViewport();
        gQKFieldOfView = QKCAMERA_FOV_START;
        gQKClassifyMask = 0;
        gQKClipFar = 0.0f;
        QKMemoryShutdown();
        // Either pointer is still null if creating the device failed. The device is released
        // before the interface that made it.
        if (device) device->Release();
        if (d3d) d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    // The 16 values of the last logged transform of that kind.
    static std::vector<float> LastTransform(const char *kind)
    {
        // The trailing space makes the kind match as a whole word, so a longer name that merely
        // begins with it is not taken.
        std::string prefix = std::string("SetTransform ") + kind + " ";
        std::vector<float> values;
        for (const std::string &line : D3D8RecordingLog()) {
            if (line.rfind(prefix, 0) != 0) continue;
            // Each match starts the list afresh, so only the last transform survives. With no
            // match the result is empty, which is why callers assert a size of 16 before indexing.
            values.clear();
            std::istringstream in(line.substr(prefix.size()));
            float v;
            while (in >> v) values.push_back(v);
        }
        return values;
    }
    D3DVIEWPORT8 DeviceViewport() const
    {
        D3DVIEWPORT8 v = {};
        device->GetViewport(&v);
        return v;
    }

    struct {
        uint32_t width, height;
        float aspect, left, top, right, bottom;
    } saved = {};
    QK3DConfig config = {16, 8, 8, 4, 0, nullptr};
    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    // Goes false only in the test that ends with the layer shut down.
    bool up = true;
};

TEST_F(Setup3D, StartUpBringsUpItsModulesAndShutDownTakesThemDownInReverse)
{
    // Recording was already on during QK3DInit, so an empty log means that start-up reached none
    // of the stubs that record.
    EXPECT_TRUE(QKEngineStubLog().empty());
    // The light pool is up and empty.
    EXPECT_EQ(QKLightFirst(), nullptr);
    Light *light = QKLightCreate(QK_LIGHT_POINT, 0xffffffffu, gQKRootFrame);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(QKLightFirst(), light);
    QKLightDestroy(light);
    // The shaders are made on the device.
    EXPECT_NE(gQKVertexShaders[2], 0u);
    EXPECT_NE(gQKPixelShaders[1], 0u);
    // The camera's type number reads 0xff when unregistered, while the other two go below zero, so
    // the checks differ. They are assertions because the numbers index gRenderItemTypes just
    // below.
    ASSERT_NE(gQKCameraItemType, 0xff);
    ASSERT_GE(gQK3DViewportItemType, 0);
    ASSERT_GE(gQK3DTriangleBatchType, 0);
    EXPECT_NE(gRenderItemTypes[gQKCameraItemType], nullptr);
    EXPECT_NE(gRenderItemTypes[gQK3DViewportItemType], nullptr);
    EXPECT_EQ(gRenderItemTypes[gQK3DTriangleBatchType], &QK3DDrawTriangleBatch);
    EXPECT_NE(gQKRootFrame, nullptr);
    EXPECT_EQ(gQKCurrentClipPlanes, &gQKClipPlanes);
    EXPECT_EQ(gQK2DDepth.nearDepth, 10000.0f);
    EXPECT_EQ(gQK2DDepth.farDepth, 5.0e7f);
    EXPECT_EQ(gQK2DDepth.bias, 0.0f);
    EXPECT_EQ(gQK2DDepth.w, 1.0f);
    // All bits set marks an entry that has not been classified. No classification gives this
    // value, since six planes reach 0x3f at most.
    EXPECT_EQ(gQKClipCache[0].outcode, 0xffffffffu);
    // The device-reset sequence reaches this layer's objects.
    const QKSysDeviceHooks &h = gQKDeviceHooks;
    EXPECT_EQ(h.releaseLineBuffer, &QK3DReleaseLineBuffer);
    EXPECT_EQ(h.createLineBuffer, &QK3DCreateLineBuffer);
    EXPECT_NE(h.releaseProceduralTextures, nullptr);
    EXPECT_NE(h.createProceduralTextures, nullptr);
    EXPECT_EQ(h.createDefaultMaterial, &QK3DSetDefaultMaterial);
    EXPECT_NE(h.releaseModels, nullptr);
    EXPECT_NE(h.createInstances, nullptr);

    // Shut-down resets the registered numbers, so they are copied first. Without the copies the
    // test could not look up the old slots and see that they were emptied.
    const int8_t camera = int8_t(gQKCameraItemType), viewport = gQK3DViewportItemType,
                 batch = gQK3DTriangleBatchType;
    QKEngineStubClearLog();
    QK3DShutdown();
    up = false;
    EXPECT_TRUE(QKEngineStubLog().empty());
    for (uint32_t v : gQKVertexShaders) EXPECT_EQ(v, 0u);
    for (uint32_t p : gQKPixelShaders) EXPECT_EQ(p, 0u);
    EXPECT_EQ(gRenderItemTypes[camera], nullptr);
    EXPECT_EQ(gRenderItemTypes[viewport], nullptr);
    EXPECT_EQ(gRenderItemTypes[batch], nullptr);
    EXPECT_EQ(gQKCameraItemType, 0xff);
    EXPECT_EQ(gQKRootFrame, nullptr);
    // h is a reference to gQKDeviceHooks, so this reads the hooks as shut-down left them and not a
    // copy from before.
    EXPECT_EQ(h.releaseLineBuffer, nullptr);
    EXPECT_EQ(h.createModels, nullptr);
}

TEST_F(Setup3D, StartUpMakesTheProjectionThenTheLineBuffer)
{
    // SetUp cleared the log after its own start-up, so the layer is stopped and started again here
    // to get a start-up on record.
    QK3DShutdown();
    D3D8RecordingClearLog();
    QK3DInit(&config);
    std::vector<std::string> order;
    // The search for a space begins at index 13 to step over the one at index 12 after
    // SetTransform. A projection line is thus cut to "SetTransform PROJECTION", and a buffer line,
    // whose first space is at index 18, to "CreateVertexBuffer".
    for (const std::string &line : D3D8RecordingLog())
        if (line.rfind("SetTransform PROJECTION", 0) == 0 || line.rfind("CreateVertexBuffer", 0) == 0)
            order.push_back(line.substr(0, line.find(' ', 13)));
    ASSERT_FALSE(order.empty());
    // Start-up may set the projection more than once. Checking the two ends is enough to show that
    // a projection comes first and the line buffer last.
    EXPECT_EQ(order.back(), "CreateVertexBuffer");
    EXPECT_EQ(order.front(), "SetTransform PROJECTION");
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer 28672 0x208 0x142 DEFAULT"), 1u) << D3D8RecordingDump();
}

TEST_F(Setup3D, ConsoleModeMakesNoDeviceObjects)
{
    QK3DShutdown();
    // Changed only while the layer is down, because start-up decides from it which device objects
    // and item types to make.
    gQKConsoleMode = 1;
    QK3DInit(&config);
    EXPECT_LT(gQK3DViewportItemType, 0);
    EXPECT_LT(gQK3DTriangleBatchType, 0);
    EXPECT_EQ(D3D8RecordingCount("CreateVertexBuffer"), 0u);
    QK3DShutdown();
    // The flag is a global that outlives the test. The normal start that follows also leaves a
    // running layer for TearDown to shut down.
    gQKConsoleMode = 0;
    QK3DInit(&config);
}

TEST_F(Setup3D, TheFieldOfViewGivesTheProjectionDistanceAndTheDeviceProjection)
{
    // D is half the viewport height over the tangent of half the angle: 240 / tan(0.61086524) =
    // 342.7555 at a pixel aspect of 1.
    QKCameraSetFov(1.2217305f);
    EXPECT_FLOAT_EQ(gQKPixelAspect, 1.0f);
    EXPECT_NEAR(gQKProjectionDistance, 342.7555f, 0.001f);
    EXPECT_NEAR(gQKProjectionDistance, 240.0f / std::tan(0.61086524f), 0.001f);

    // Values outside the range go to the nearer bound and 1.0 passes unchanged. NaN compares false
    // with everything, so the clamp has to be written in such a way that it ends at the lower
    // bound instead of being stored.
    const struct {
        float in, stored;
    } clamps[] = {{0.01f, 0.034906585f}, {3.0f, 2.1f}, {NAN, 0.034906585f}, {1.0f, 1.0f}};
    for (const auto &c : clamps) {
        QKCameraSetFov(c.in);
        EXPECT_EQ(gQKFieldOfView, c.stored) << c.in;
    }

    QKCameraSetFov(1.2217305f);
    const float d = gQKProjectionDistance;
    QK3DSetProjection(d, 20000.0f, 1.0e6f);  // cached already if equal: force a new one
    // Sends the transform even when the call above matched the cache, so the log is sure to hold a
    // matrix to read.
    QK3DReapplyProjection();
    std::vector<float> m = LastTransform("PROJECTION");
    ASSERT_EQ(m.size(), 16u) << D3D8RecordingDump();
    // Device units are world units times 0.0001, so the near distance of 20000 becomes 2. The far
    // value is 5.0e7 x 0.0001 = 5000, taken from the depth mapping and not from the 1.0e6 passed
    // above.
    const float n = 2.0f, f = 5000.0f, q = f / (f - n);
    // The x scale is negative because view x grows towards the left of the screen. The 1 in the
    // third row copies view z into w, and -q * n makes the depth 0 at the near distance: 2q - 2q =
    // 0.
    const std::vector<float> expected = {-2.0f * d / 640.0f, 0, 0, 0, 0, 2.0f * d / 480.0f, 0, 0,
                                         0, 0, q, 1, 0, 0, -q * n, 0};
    for (int i = 0; i < 16; i++) EXPECT_NEAR(m[i], expected[i], 1e-4f) << i;

    // A 4:3 display on a 5:4 screen: a = 1024 / 1280 x 4 / 3.
    gQKScreenWidth = 1280;
    // The pixel aspect becomes 1024 / 1280 x 4 / 3 = 1.0667, which shortens the distance from
    // about 731.2 to about 685.5.
    gQKScreenHeight = 1024;
    gQKAspect = 4.0f / 3.0f;
    QKRenderResetViewport();
    QKCameraSetFov(1.2217305f);
    EXPECT_NEAR(gQKPixelAspect, 1024.0f / 1280.0f * 4.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(gQKProjectionDistance, 512.0f / (std::tan(0.61086524f) * gQKPixelAspect), 0.001f);
}

TEST_F(Setup3D, TheProjectionIsSetAgainOnlyWhenDistanceOrNearChangeOrTheViewportMoved)
{
    // The steps run in order and each starts from the cache the one before left, so they cannot be
    // reordered or run alone. A new far distance by itself sets nothing, because the matrix takes
    // its far value from the depth mapping.
    const struct {
        const char *step;
        int kind;  // 0 projection (D, near, far); 1 viewport; 2 reapply
        float d, nearDistance, farDistance;
        bool set;
    } steps[] = {
        {"first", 0, 300.0f, 20000.0f, 1.0e6f, true},
        {"same D and near, other far", 0, 300.0f, 20000.0f, 2.0e6f, false},
        {"other D", 0, 301.0f, 20000.0f, 2.0e6f, true},
        {"other near", 0, 301.0f, 30000.0f, 2.0e6f, true},
        {"the viewport (the camera sets its own D)", 1, 0, 0, 0, true},
        {"D and near of the viewport's projection", 0, -1.0f, -1.0f, 0, false},
        {"a change of the depth mapping", 2, 0, 0, 0, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        D3D8RecordingClearLog();
        if (s.kind == 0) {
            const QK3DProjectionCache *c = QK3DGetProjectionCache();
            // A negative entry means the value now in the cache. After the viewport step the
            // camera has chosen its own distance, which the table cannot know beforehand.
            float d = s.d < 0 ? c->distance : s.d, nearDistance = s.nearDistance < 0 ? c->nearDistance : s.nearDistance;
            QK3DSetProjection(d, nearDistance, s.farDistance);
        } else if (s.kind == 1) {
            QK3DSetViewport(0, 0, 640, 480);
        } else {
            // These are the values start-up already set, yet a projection is still expected: a
            // call that sets the depth mapping applies the projection again without comparing.
            QK3DSetDepthRange(10000.0f, 5.0e7f, 0.0f, 1.0f);
        }
        EXPECT_EQ(D3D8RecordingCount("SetTransform PROJECTION"), s.set ? 1u : 0u);
    }
    // The cache holds the far distance of the depth mapping, not one of the values passed in the
    // steps.
    EXPECT_EQ(QK3DGetProjectionCache()->farDistance, 5.0e7f);
}

// The depth range makes the device's depth of a point equal the software
// depth mapping's at every view depth beyond the near distance.
TEST_F(Setup3D, TheViewportDepthRangePutsDeviceDepthOnTheSoftwareScale)
{
    // MinZ is the software depth at the near distance and MaxZ equals w. For 20000 with bias 0.5
    // and w 1, the unscaled depth 0.50010002 is multiplied by 1 - 0.5 and the bias added, which
    // gives 0.75005001.
    const struct {
        float nearDistance, bias, w, minZ, maxZ;
    } cases[] = {
        {1000.0f, 0.0f, 1.0f, 0.0f, 1.0f},       // raised to the mapping's near: n = 1.0
        {10000.0f, 0.0f, 1.0f, 0.0f, 1.0f},
        {20000.0f, 0.0f, 1.0f, 0.50010002f, 1.0f},  // 5000 (2 - 1) / (4999 x 2)
        {20000.0f, 0.5f, 1.0f, 0.75005001f, 1.0f},
        {1.0e7f, 0.0f, 0.5f, 0.49959992f, 0.5f},  // 5000 x 999 / (4999 x 1000), times 0.5
        {6.0e7f, 0.0f, 1.0f, 1.0f, 1.0f},        // limited to 1
    };
    const float d = gQKProjectionDistance;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nearDistance);
        QK3DSetDepthRange(10000.0f, 5.0e7f, c.bias, c.w);
        // The added 1 gives a distance other than the camera's own, so the call cannot be skipped
        // as already cached.
        QK3DSetProjection(d + 1.0f, c.nearDistance, 0.0f);
        D3DVIEWPORT8 v = DeviceViewport();
        EXPECT_NEAR(v.MinZ, c.minZ, 1e-5f);
        EXPECT_NEAR(v.MaxZ, c.maxZ, 1e-6f);
        EXPECT_EQ(v.Width, 640u);
        // The last case has its near distance beyond the far end of the mapping, so none of the
        // sample depths below could lie in front of it.
        if (c.nearDistance > 5.0e7f) continue;

        std::vector<float> m = LastTransform("PROJECTION");
        ASSERT_EQ(m.size(), 16u);
        for (float z : {10000.0f, 20000.0f, 50000.0f, 1.0e6f, 1.0e7f, 4.0e7f}) {
            // A point nearer than the near distance is not drawn by the device, so there is no
            // device depth to compare.
            if (z < c.nearDistance) continue;
            const float zd = z * 0.0001f;
            // The projection copies z into w, so the division is by zd. With near 20000 and z
            // 20000, zd is 2 and ndc is 0, so the device depth is MinZ, 0.5001, the same as the
            // software value.
            const float ndc = (zd * m[10] + m[14]) / zd;
            const float device = v.MinZ + ndc * (v.MaxZ - v.MinZ);
            const float software = gQK2DDepth.q - gQK2DDepth.p / z + gQK2DDepth.bias;
            EXPECT_NEAR(device, software, 2e-6f) << z;
        }
    }
}

TEST_F(Setup3D, ClipPlanesHaveAFarPlaneOnlyWhenAFarDistanceIsGiven)
{
    // Five planes are the eye plane and the four edges. The far plane is the sixth and exists only
    // for a far distance above 0, while QK3DClipFar falls back to the 5.0e7 of the depth mapping.
    const struct {
        float far;
        int32_t count;
        float clipFar;
    } cases[] = {{0.0f, 5, 5.0e7f}, {20000000.0f, 6, 20000000.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.far);
        ClipPlaneSet set = {};
        QK3DBuildClipPlanes(&set, c.far);
        EXPECT_EQ(set.count, c.count);
        EXPECT_EQ(QK3DClipFar(), c.clipFar);
        EXPECT_EQ(set.skipMask, 0u);
        // 32 is 1 << 5, the bit of the far plane. It is set in both cases, even when the set holds
        // no sixth plane.
        EXPECT_EQ(set.opaqueSkipMask, 32u);
        EXPECT_EQ(set.sortedSkipMask, 0u);
        const QKClipPlane &eye = set.planes[0];
        EXPECT_EQ(eye.nz, 1.0f);
        EXPECT_EQ(eye.d, 0.0f);
        if (c.count == 6) {
            // The distance to a plane is n . p - d, here -z + 20000000, so it is positive in front
            // of the far plane and negative beyond it.
            const QKClipPlane &p = set.planes[5];
            EXPECT_EQ(p.nx, 0.0f);
            EXPECT_EQ(p.nz, -1.0f);
            EXPECT_EQ(p.d, -20000000.0f);
        }
    }
    // The edge planes from D and the half sizes, normalised.
    ClipPlaneSet set = {};
    QK3DBuildClipPlanes(&set, 0.0f);
    // With D = 342.7555, len is about 468.9 and plane 1 is about (-0.731, 0, 0.682). The point
    // (320, 0, D), on the edge of the screen, gives -320 D / len + 320 D / len = 0 and lies
    // exactly on it.
    const float d = gQKProjectionDistance, len = std::sqrt(d * d + 320.0f * 320.0f);
    EXPECT_NEAR(set.planes[1].nx, -d / len, 1e-6f);
    EXPECT_NEAR(set.planes[1].nz, 320.0f / len, 1e-6f);
    EXPECT_NEAR(set.planes[2].nx, d / len, 1e-6f);
    const float lenY = std::sqrt(d * d + 240.0f * 240.0f);
    EXPECT_NEAR(set.planes[3].ny, -d / lenY, 1e-6f);
    EXPECT_NEAR(set.planes[4].ny, d / lenY, 1e-6f);
    EXPECT_NEAR(set.planes[4].nz, 240.0f / lenY, 1e-6f);
    // Clip near: 0 means the depth mapping's near.
    QK3DSetClipRange(0.0f, 0.0f);
    EXPECT_EQ(QK3DClipNear(), 10000.0f);
    EXPECT_EQ(QK3DClipFar(), 5.0e7f);
    QK3DSetClipRange(500.0f, 7.0e6f);
    EXPECT_EQ(QK3DClipNear(), 500.0f);
    EXPECT_EQ(QK3DClipFar(), 7.0e6f);
    QK3DSetClipRange(0.0f, 0.0f);
}

TEST_F(Setup3D, GuardPlanesOnlyWhereTheViewportMeetsAScreenEdgeInsideTheGuardBand)
{
    // The band reaches 2048 pixels past each screen edge. Right and bottom name the last pixel
    // inside, hence the -1, just as 639 does for a width of 640.
    gQKGuardBandLeft = -2048.0f;
    gQKGuardBandTop = -2048.0f;
    gQKGuardBandRight = 640.0f + 2048.0f - 1.0f;
    gQKGuardBandBottom = 480.0f + 2048.0f - 1.0f;
    // The flags follow planes 1 to 4: left, right, top, bottom. A 320 wide viewport at x 0 ends in
    // mid-screen, so its right plane gets no guard. One that starts at y 240 gets none at the top.
    const struct {
        int32_t x, y, w, h;
        bool on[4];
    } cases[] = {
        {0, 0, 640, 480, {true, true, true, true}},
        {1, 1, 638, 478, {false, false, false, false}},
        {0, 0, 320, 480, {true, false, true, true}},
        {0, 240, 640, 240, {true, true, false, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        QK3DSetViewport(c.x, c.y, c.w, c.h);
        for (int i = 0; i < 4; i++) EXPECT_EQ(gQKClipPlanes.planes[1 + i].enabled, c.on[i] ? 1.0f : 0.0f) << i;
    }
    // Full screen: the left guard plane is normalise(-D, 0, hw + 2048).
    QK3DSetViewport(0, 0, 640, 480);
    // The guard edges are measured from the viewport centre at x 320. The left one lies 320 + 2048
    // = 2368 away and the right one only 2687 - 320 = 2367, because its limit is the last pixel
    // inside.
    const float d = gQKProjectionDistance, gz = 320.0f + 2048.0f, len = std::sqrt(d * d + gz * gz);
    EXPECT_NEAR(gQKClipPlanes.planes[1].gx, -d / len, 1e-6f);
    EXPECT_NEAR(gQKClipPlanes.planes[1].gz, gz / len, 1e-6f);
    const float rz = 640.0f + 2048.0f - 1.0f - 320.0f, rlen = std::sqrt(d * d + rz * rz);
    EXPECT_NEAR(gQKClipPlanes.planes[2].gx, d / rlen, 1e-6f);
    EXPECT_NEAR(gQKClipPlanes.planes[2].gz, rz / rlen, 1e-6f);

    // Without a guard band beyond the screen there are none.
    gQKGuardBandLeft = gQKGuardBandTop = 0.0f;
    gQKGuardBandRight = 639.0f;
    gQKGuardBandBottom = 479.0f;
    // The same full-screen viewport that had all four guards now has none, so touching the screen
    // edges is not enough by itself.
    QK3DSetViewport(0, 0, 640, 480);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(gQKClipPlanes.planes[i].enabled, 0.0f) << i;
    // The device viewport follows, keeping its depth range.
    QK3DSetViewport(10, 20, 300, 200);
    D3DVIEWPORT8 v = DeviceViewport();
    EXPECT_EQ(v.X, 10u);
    EXPECT_EQ(v.Y, 20u);
    EXPECT_EQ(v.Width, 300u);
    EXPECT_EQ(v.Height, 200u);
    EXPECT_EQ(gCurrentViewport, &gQK3DViewport);
}

TEST_F(Setup3D, PointsAreClassifiedAgainstTheUntestedPlanesOnly)
{
    // Needed for the 0x20 cases, as the sixth plane exists only with a far distance. The global
    // alone is not enough: setting the field of view again makes the planes from it.
    gQKClipFar = 1.0e6f;
    QKCameraSetFov(QKCAMERA_FOV_START);
    const float d = gQKProjectionDistance;
    QKClipCacheEntry entry = {0xffffffffu, nullptr};
    // Bit i of the outcode is set when the point is outside plane i, and a bit in mask leaves that
    // plane untested and its bit 0. The point (5000, 5000, -1) is outside eye, left and top, 1 + 2
    // + 8 = 0x0b; with every plane but the eye masked, only 0x01 remains. At z = D one unit is one
    // pixel, so 319 is inside the half width of 320 and 321 is outside.
    const struct {
        QKVector p;
        uint32_t mask;
        uint32_t outcode;
    } cases[] = {
        {{0, 0, 1000, 0}, 0, 0},
        {{0, 0, -1, 0}, 0, 0x1f},               // behind the eye: outside the edge planes too
        {{0, 0, 0, 0}, 0, 0},                    // on the eye plane: inside
        {{319.0f, 0, d, 0}, 0, 0},
        {{321.0f, 0, d, 0}, 0, 0x02},            // view x grows to the screen's left
        {{-321.0f, 0, d, 0}, 0, 0x04},
        {{0, 241.0f, d, 0}, 0, 0x08},
        {{0, -241.0f, d, 0}, 0, 0x10},
        {{0, 0, 2.0e6f, 0}, 0, 0x20},
        {{5000.0f, 5000.0f, -1, 0}, 0, 0x0b},
        {{5000.0f, 5000.0f, -1, 0}, 0xfffffffeu, 0x01},
        {{3.0e6f, 3.0e6f, 2.0e6f, 0}, 0, 0x2a},
        {{3.0e6f, 3.0e6f, 2.0e6f, 0}, 0x20, 0x0a},
        {{-3.0e6f, -3.0e6f, 2.0e6f, 0}, 0x04, 0x30},
    };
    for (const auto &c : cases) {
        gQKClassifyMask = c.mask;
        EXPECT_EQ(QK3DClassifyPoint(&c.p, &entry), c.outcode) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_EQ(entry.outcode, c.outcode);
        EXPECT_EQ(QK3DPointOutcode(&c.p), c.outcode);
    }
    // The mask is a global, so the last case would otherwise leave plane 2 untested for what
    // follows.
    gQKClassifyMask = 0;
    const QKVector p = {0, 0, 1000.0f, 0};
    QK3DClassifyPoint(&p, &entry);
    ASSERT_NE(entry.record, nullptr);
    // The record points back to its entry, so that when the ring hands the record to another entry
    // the old owner can be told it has lost it.
    EXPECT_EQ(entry.record->owner, &entry);
    EXPECT_FLOAT_EQ(entry.record->distance[0], 1000.0f);
    // Distances are in world units and positive inside: 1000 from the eye plane and 999000 to the
    // far plane.
    EXPECT_FLOAT_EQ(entry.record->distance[5], 1.0e6f - 1000.0f);
    // Takes the far distance away again and makes the planes anew, so the far plane does not stay
    // behind in the current set.
    gQKClipFar = 0.0f;
    QKCameraSetFov(QKCAMERA_FOV_START);
}

TEST_F(Setup3D, TheDistanceRingOf64HandsRecordsOutInTurn)
{
    QK3DResetClipCache();
    const QKVector p = {0, 0, 500.0f, 0};
    // Uses each of the 64 records once, which leaves the ring about to hand out the first one
    // again.
    for (uint32_t i = 0; i < 64; i++) QK3DClassifyPoint(&p, &gQKClipCache[i]);
    EXPECT_NE(gQKClipCache[0].record, nullptr);
    // Entry 0 still has its record, so the distance is read from it and nothing is taken from the
    // ring. Otherwise the 65th classification below would take the record of entry 1 and not that
    // of entry 0.
    EXPECT_FLOAT_EQ(QK3DGetPlaneDistance(0, 0, &p), 500.0f);
    // The 65th takes the first entry's record; its outcode stays.
    QK3DClassifyPoint(&p, &gQKClipCache[64]);
    EXPECT_EQ(gQKClipCache[0].record, nullptr);
    EXPECT_EQ(gQKClipCache[0].outcode, 0u);
    EXPECT_NE(gQKClipCache[63].record, nullptr);
    // Asking for the first entry's distance classifies it again, taking the
    // next record in turn from the second entry.
    const QKVector q = {0, 0, 700.0f, 0};
    // q lies at another depth than p, so 700 can only come from a new classification and not from
    // a distance kept from before.
    EXPECT_FLOAT_EQ(QK3DGetPlaneDistance(0, 0, &q), 700.0f);
    EXPECT_NE(gQKClipCache[0].record, nullptr);
    EXPECT_EQ(gQKClipCache[1].record, nullptr);
    // A position past the cache is refused.
    FatalCapture capture(FatalCapture::Ignore);
    // The capture lets the call return after the fatal error, so both the returned 0 and the
    // single report can be checked.
    EXPECT_EQ(QK3DGetPlaneDistance(16384, 0, &q), 0.0f);
    EXPECT_EQ(capture.Caught().size(), 1u);
}

TEST_F(Setup3D, TheCameraProjectsThroughTheViewportCentre)
{
    // The centre is at 100 + 400 / 2 = 300 and 50 + 300 / 2 = 200. Half the height is 150, so D
    // becomes about 214.2.
    QK3DSetViewport(100, 50, 400, 300);
    const float d = gQKProjectionDistance;
    EXPECT_NEAR(d, 150.0f / std::tan(0.61086524f), 0.001f);
    for (float z : {10.0f, 1000.0f, 1.0e6f}) {
        QKVector centre = {0, 0, z, 1.0f};
        QKCameraProject(&centre);
        EXPECT_FLOAT_EQ(centre.x, 300.0f);
        EXPECT_FLOAT_EQ(centre.y, 200.0f);
        EXPECT_EQ(centre.z, z);
        EXPECT_EQ(centre.w, 1.0f);
        // An offset of z / D projects to D x (z / D) / z = 1 pixel at any depth. It is subtracted
        // from the centre, so positive view x goes left to 299 and positive view y goes up to 199.
        QKVector left = {z / d, 0, z, 0};
        QKCameraProject(&left);
        EXPECT_NEAR(left.x, 299.0f, 1e-3f);
        QKVector up = {0, z / d, z, 0};
        QKCameraProject(&up);
        EXPECT_NEAR(up.y, 199.0f, 1e-3f);
    }
}

TEST_F(Setup3D, ACameraItemSetsTheViewTheFieldOfViewAndTheDepthRange)
{
    RenderList list = nullptr;
    // The queued item carries the current state, whatever changes later.
    QKMatrix camera;
    QKMatrixIdentity(&camera);
    camera.m[3][0] = 10000.0f;
    camera.m[3][1] = 20000.0f;
    camera.m[3][2] = -30000.0f;
    // The state to be queued. Each value differs from the default, so a field that the item failed
    // to carry would show after the flush.
    gQKCameraMatrix = camera;
    gQKFieldOfView = 1.0f;
    QK3DSetDepthRange(20000.0f, 1.0e7f, 0.0f, 0.5f);
    // No primitive buffers: the item comes from a plain arena.
    alignas(16) static uint8_t arena[4096];
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, arena, sizeof arena);
    QKCameraQueue(&list);
    ASSERT_NE(list, nullptr);
    // Overwrites the state between queueing and flushing. The checks after the flush can then pass
    // only if the item brought its own copy.
    QK3DSetDepthRange(10000.0f, 5.0e7f, 0.0f, 1.0f);
    QKMatrixIdentity(&gQKCameraMatrix);
    gQKFieldOfView = QKCAMERA_FOV_START;

    D3D8RecordingClearLog();
    // The flush is what applies the camera item; until then the globals keep the defaults written
    // just above.
    QKRenderFlushLists(&list, 1);
    EXPECT_EQ(gQKCameraMatrix.m[3][0], 10000.0f);
    EXPECT_EQ(gQKFieldOfView, 1.0f);
    EXPECT_EQ(gQK2DDepth.nearDepth, 20000.0f);
    EXPECT_EQ(gQK2DDepth.w, 0.5f);
    // Half of the queued angle of 1.0 is 0.5, which gives a distance of about 439.3.
    EXPECT_NEAR(gQKProjectionDistance, 240.0f / std::tan(0.5f), 0.001f);
    // The view: the rigid inverse, its translation in device units.
    EXPECT_FLOAT_EQ(gQKDeviceViewMatrix.m[3][0], -1.0f);
    // The inverse negates the translation and the device scale divides it by 10000, so 20000
    // becomes -2.
    EXPECT_FLOAT_EQ(gQKDeviceViewMatrix.m[3][1], -2.0f);
    EXPECT_FLOAT_EQ(gQKDeviceViewMatrix.m[3][2], 3.0f);
    // The chain of the root frame holds the same inverse in world units: 30000 where the device
    // matrix has 3.
    EXPECT_FLOAT_EQ(gQKRootFrame->chain.m[3][2], 30000.0f);
    // One projection for the new distance, one for the new depth mapping.
    EXPECT_EQ(D3D8RecordingCount("SetTransform PROJECTION"), 2u);
    // The arena is an array of this test, so it is taken away before anything else can queue items
    // into it.
    QKRenderSetArena(QKRENDER_ARENA_ITEMS, nullptr, 0);

    // The identity camera gives the identity view: the world origin looking along +z.
    CameraItem item = {};
    item.fieldOfView = QKCAMERA_FOV_START;
    QKMatrixIdentity(&item.matrix);
    item.nearDepth = 10000.0f;
    item.farDepth = 5.0e7f;
    item.w = 1.0f;
    QKCameraApply(&item);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(gQKDeviceViewMatrix.m[i][j], i == j ? 1.0f : 0.0f) << i << j;
    // The input w of 0 comes back as 1, so the function sets w itself and does not carry it over.
    QKVector p = {5.0f, 6.0f, 7.0f, 0}, v;
    QKCameraToView(&p, &v);
    EXPECT_EQ(v.x, 5.0f);
    EXPECT_EQ(v.z, 7.0f);
    EXPECT_EQ(v.w, 1.0f);
    // The 9 in w is there to be overwritten: the plain array call writes 0 and the W call writes
    // 1, so neither lets the input w through.
    QKVector points[2] = {{1, 2, 3, 9}, {4, 5, 6, 9}}, out[2];
    QKCameraToViewArray(points, out, 2);
    EXPECT_EQ(out[1].y, 5.0f);
    EXPECT_EQ(out[1].w, 0.0f);
    QKCameraToViewArrayW(points, out, 2);
    EXPECT_EQ(out[0].w, 1.0f);
}

TEST_F(Setup3D, WorldMatrixGoesToTheDeviceInDeviceUnits)
{
    QKMatrix m;
    QKMatrixSetRotationY(&m, 0.5f);
    // The fourth column gets values that do not belong in a world matrix. The device must still
    // receive 0 and 1 there, so the call may not copy the column.
    m.m[0][3] = 7.0f;
    m.m[3][0] = 10000.0f;
    m.m[3][1] = -20000.0f;
    m.m[3][2] = 5000.0f;
    m.m[3][3] = 3.0f;
    QK3DSetWorldMatrix(&m);
    std::vector<float> w = LastTransform("WORLD");
    ASSERT_EQ(w.size(), 16u);
    EXPECT_NEAR(w[0], m.m[0][0], 1e-5f);
    EXPECT_NEAR(w[2], m.m[0][2], 1e-5f);
    EXPECT_EQ(w[3], 0.0f);
    // Only the translation row is scaled by 0.0001, so 10000, -20000 and 5000 become 1, -2 and
    // 0.5. The rotation part keeps its values.
    EXPECT_FLOAT_EQ(w[12], 1.0f);
    EXPECT_FLOAT_EQ(w[13], -2.0f);
    EXPECT_FLOAT_EQ(w[14], 0.5f);
    EXPECT_EQ(w[15], 1.0f);
}

TEST_F(Setup3D, AViewportItemSetsTheViewportAndItsClearFlag)
{
    ViewportItem item = {};
    item.flags = 2;
    item.x = 0;
    item.y = 0;
    item.width = 320;
    item.height = 240;
    // The type number picks the handler at the flush, so it must be the one registered at
    // start-up.
    item.header.type = gQK3DViewportItemType;
    RenderList list = nullptr;
    QKRenderPush(&item.header, &list);
    QKRenderFlushLists(&list, 1);
    EXPECT_EQ(gCurrentViewport, &gQK3DViewport);
    EXPECT_EQ(gQK3DViewport.width, 320);
    // Of the two flag values tried here, 2 reaches clearTarget as it is and 1 gives 0, so the
    // field is not a plain copy of flags.
    EXPECT_EQ(gQK3DViewport.clearTarget, 2u);
    // The viewport also moves the projection: half of 240 is 120, which gives a distance of about
    // 171.4.
    EXPECT_NEAR(gQKProjectionDistance, 120.0f / std::tan(0.61086524f), 0.001f);
    item.flags = 1;
    QK3DApplyViewportItem(&item);
    EXPECT_EQ(gQK3DViewport.clearTarget, 0u);
}

// The view volumes: faces whose normals point inwards (n . p - d >= 0 inside).
TEST_F(Setup3D, ViewVolumesHaveTheirTopologyAndInwardFaces)
{
    // A near distance of 0 shrinks the near face to a single apex. That leaves 1 + 4 vertices, 4
    // sides and the far face, and 4 + 4 edges. Both rows satisfy vertices - edges + faces = 2.
    const struct {
        float nearDistance;
        int32_t vertices, faces, edges;
    } cases[] = {{1.0f, 8, 6, 12}, {0.0f, 5, 5, 8}};
    QKMatrix camera;
    // A turned and moved camera, so an error in the rotation or the translation cannot hide behind
    // an identity matrix.
    QKMatrixSetRotationY(&camera, 0.7f);
    camera.m[3][0] = 1000.0f;
    camera.m[3][2] = -4000.0f;
    gQKCameraMatrix = camera;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nearDistance);
        ViewVolume *v = QK3DBuildFrustum(nullptr, c.nearDistance, 100000.0f);
        EXPECT_EQ(v->vertexCount, c.vertices);
        EXPECT_EQ(v->faceCount, c.faces);
        EXPECT_EQ(v->edgeCount, c.edges);
        // Every edge joins two faces.
        for (int32_t e = 0; e < v->edgeCount; e++) EXPECT_NE(v->edges[e].secondFace, 0xffff) << e;
        // A point on the view axis half way out is inside every face; one
        // behind the camera or beyond the far distance is outside one.
        QKVector inside = {0, 0, 50000.0f, 0}, behind = {0, 0, -10.0f, 0}, beyond = {0, 0, 100010.0f, 0};
        // The three points are written in view space, while the faces are in world space, so the
        // camera matrix takes them across first.
        for (QKVector *p : {&inside, &behind, &beyond}) QKMatrixTransformPoint(&camera, p);
        int outsideBehind = 0, outsideBeyond = 0;
        for (int32_t f = 0; f < v->faceCount; f++) {
            const QKViewVolumeFace &face = v->faces[f];
            auto dist = [&](const QKVector &p) { return face.nx * p.x + face.ny * p.y + face.nz * p.z - face.d; };
            EXPECT_GT(dist(inside), 0.0f) << f;
            outsideBehind += dist(behind) < 0.0f;
            outsideBeyond += dist(beyond) < 0.0f;
            EXPECT_NEAR(face.nx * face.nx + face.ny * face.ny + face.nz * face.nz, 1.0f, 1e-5f);
        }
        EXPECT_EQ(outsideBehind, c.nearDistance > 0 ? 1 : 4);
        // The point lies on the axis, 10 past the far distance of 100000, so the far face alone
        // rejects it.
        EXPECT_EQ(outsideBeyond, 1);
        // The integer box holds every vertex rounded to nearest.
        for (int32_t i = 0; i < v->vertexCount; i++) {
            EXPECT_LE(v->box.min.x, std::lrintf(v->vertices[i].x));
            EXPECT_GE(v->box.max.z, std::lrintf(v->vertices[i].z));
        }
    }
    // The pyramid of the identity camera with no far distance reaches 5.0e7.
    QKMatrixIdentity(&gQKCameraMatrix);
    ViewVolume *v = QK3DBuildFrustum(nullptr, 0.0f, 0.0f);
    EXPECT_EQ(v->vertexCount, 5);
    // Vertex 0 is the apex at the camera, and vertices 1 to 4 are the corners at the far distance.
    EXPECT_EQ(v->vertices[0].z, 0.0f);
    EXPECT_EQ(v->vertices[4].z, 5.0e7f);
    // The corner lies near 4.668e7, where neighbouring floats are 4 apart, so the tolerance is
    // wide in units but small in proportion.
    EXPECT_NEAR(v->vertices[4].x, 320.0f * 5.0e7f / gQKProjectionDistance, 50.0f);
    EXPECT_EQ(v->box.max.z, 50000000);
    // Relative to a frame: the camera as seen from that frame.
    QKMatrix frame;
    QKMatrixIdentity(&frame);
    frame.m[3][2] = 1000.0f;
    v = QK3DBuildFrustum(&frame, 0.0f, 2000.0f);
    // The camera is at the world origin and the frame at z 1000, so the apex is at -1000 in the
    // frame and the far corners at -1000 + 2000 = 1000.
    EXPECT_EQ(v->vertices[0].z, -1000.0f);
    EXPECT_EQ(v->vertices[1].z, 1000.0f);
}

// Counts the calls to Sky, including those a test makes itself, so it must be zeroed before and
// read straight after the call being measured.
uint32_t gCalls;
uint32_t Sky(const QKVector *d)
{
    gCalls++;
    // Red rises with x, green with y, blue with z.
    auto c = [](float v) { return uint32_t(std::lrintf((v + 1.0f) * 127.5f)); };
    // Each axis has a channel of its own, so a swapped or mirrored axis changes the colour. A
    // component of -1 gives 0, 1 gives 255, and 0 gives 127.5, which rounds to 128.
    return 0xff000000u | c(d->x) << 16 | c(d->y) << 8 | c(d->z);
}

TEST_F(Setup3D, AProceduralSlotGetsAHemisphereAndACubeFromTheFunction)
{
    // The expected count is 6144 + 1024 = 7168. It is checked before the colour helper below runs,
    // because that helper calls Sky too.
    gCalls = 0;
    QK3DMakeProceduralTexture(2, 32, Sky);
    // 32 x 32 x 6 for the cube, twice per texel of the 16 upper rows.
    EXPECT_EQ(gCalls, 32u * 32u * 6u + 2u * 16u * 32u);
    EXPECT_NE(QK3DProceduralCubeTexture(2), nullptr);
    EXPECT_NE(QK3DProceduralHemisphereTexture(2), nullptr);
    EXPECT_EQ(QK3DProceduralCubeTexture(1), nullptr);
    // A texture in the DEFAULT pool cannot be locked directly here, so the six faces are written
    // into the SYSTEMMEM twin and a single UpdateTexture copies them over.
    EXPECT_EQ(D3D8RecordingCount("CreateCubeTexture 32 1 0x0 X8R8G8B8 DEFAULT"), 1u) << D3D8RecordingDump();
    EXPECT_EQ(D3D8RecordingCount("CreateCubeTexture 32 1 0x0 X8R8G8B8 SYSTEMMEM"), 1u);
    EXPECT_EQ(D3D8RecordingCount("UpdateTexture"), 1u);
    EXPECT_EQ(D3D8RecordingCount("LockRect cube"), 6u);

    // Face texels: face k, row r, column c, s = 2c / 31 - 1, t = 2r / 31 - 1.
    const ProceduralTexture &p = gQKProceduralTextures[2];
    ASSERT_NE(p.faces, QK_MEMORY_NONE);
    const uint32_t *faces = static_cast<const uint32_t *>(QKMemoryGetPointer(p.faces));
    // The faces lie one after the other, each with 32 x 32 = 1024 texels, row by row.
    auto texel = [&](int k, int r, int c) { return faces[k * 1024 + r * 32 + c]; };
    // The component of a unit vector towards a cube corner, about 0.577. Corner texels are used
    // because s and t are exactly -1 or 1 there; Sky turns the positive component into 201 and the
    // negative one into 54.
    const float k3 = 1.0f / std::sqrt(3.0f);
    auto colour = [](float x, float y, float z) {
        QKVector d = {x, y, z, 0};
        return Sky(&d);
    };
    EXPECT_EQ(texel(0, 0, 0), colour(k3, k3, k3));          // (1, -t, -s) at s = t = -1
    EXPECT_EQ(texel(1, 31, 31), colour(-k3, -k3, k3));      // (-1, -t, s) at s = t = 1
    EXPECT_EQ(texel(2, 0, 31), colour(k3, k3, -k3));        // (s, 1, t)
    EXPECT_EQ(texel(3, 31, 0), colour(-k3, -k3, -k3));      // (s, -1, -t)
    EXPECT_EQ(texel(4, 0, 0), colour(-k3, k3, k3));         // (s, -t, 1)
    EXPECT_EQ(texel(5, 0, 0), colour(k3, k3, -k3));         // (-s, -t, -1)

    // A new texture in the slot replaces both.
    D3D8RecordingClearLog();
    QK3DMakeProceduralTexture(2, 16, Sky);
    EXPECT_EQ(D3D8RecordingCount("CreateCubeTexture 16 1 0x0 X8R8G8B8 DEFAULT"), 1u);
    // p refers to the slot itself, so it shows the new size without being fetched again.
    EXPECT_EQ(p.size, 16);

    // A cube the device refuses leaves the slot without one.
    D3D8RecordingFailNext("CreateCubeTexture", D3DERR_OUTOFVIDEOMEMORY);
    // The failure armed above hits the first cube creation of this call. The hemisphere does not
    // depend on the cube and is still made.
    QK3DMakeProceduralTexture(3, 8, Sky);
    EXPECT_EQ(QK3DProceduralCubeTexture(3), nullptr);
    EXPECT_NE(QK3DProceduralHemisphereTexture(3), nullptr);
}

TEST_F(Setup3D, TheHemisphereIsBlackBelowTheHorizonAndBlendsBothHalvesAbove)
{
    // Static, so the lambda can name both colours without a capture and still convert to a plain
    // function pointer like Sky.
    static const uint32_t upper = 0xff000000u | (200u << 16);  // red from above
    static const uint32_t lower = 0xff000000u | 100u;          // blue from below
    QK3DMakeProceduralTexture(0, 4, [](const QKVector *d) { return d->z >= 0.0f ? upper : lower; });
    IDirect3DTexture8 *texture = static_cast<IDirect3DTexture8 *>(QK3DProceduralHemisphereTexture(0));
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    // An assertion, because the texels are read below as 16-bit values and another format would
    // make every comparison meaningless.
    ASSERT_EQ(desc.Format, D3DFMT_R5G6B5);
    ASSERT_EQ(desc.Width, 4u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto texel = [&](int r, int c) {
        // Pitch counts bytes and may exceed the 4 x 2 bytes of a row, so the row is found on a
        // byte pointer before the cast to 16-bit texels.
        return reinterpret_cast<const uint16_t *>(static_cast<const uint8_t *>(locked.pBits) + r * locked.Pitch)[c];
    };
    // Row r has y = (r / 4 - 0.5) x -2 and column c x = (c / 4 - 0.5) x 2.
    const uint16_t red = QKTextureToOpaque16(0xffc80000u), mixed = QKTextureToOpaque16(0xff640032u);
    // The mix is the average of both samples: red 200 / 2 = 0x64 and blue 100 / 2 = 0x32. If the
    // two colours became equal in 16 bits, the checks below could not tell a blended texel from an
    // unblended one.
    ASSERT_NE(red, mixed);
    EXPECT_EQ(texel(0, 0), red);    // y = 1, on the rim: z = 0, both halves from above
    EXPECT_EQ(texel(1, 0), red);    // x = -1, y = 0.5: outside the unit disc
    EXPECT_EQ(texel(1, 2), mixed);  // x = 0, y = 0.5: half from above, half from below
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(texel(2, c), 0u) << c;  // y = 0 is not above the horizon
        EXPECT_EQ(texel(3, c), 0u) << c;
    }
    texture->UnlockRect(0);
}

TEST_F(Setup3D, ProceduralSlotsAndSizesOutsideTheirRangesAreRefused)
{
    // The sizes 1 and 2048 are refused, while 2 is accepted at the end of the test, so 2 is the
    // smallest allowed size.
    const struct {
        uint32_t slot;
        int32_t size;
        const char *message;
    } cases[] = {{8, 32, "slot 8"}, {0, 1, "size 1"}, {0, 0, "size 0"}, {0, 2048, "size 2048"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // A new capture for each case, so that a count of 1 means this call reported exactly once.
        FatalCapture capture(FatalCapture::Ignore);
        gCalls = 0;
        QK3DMakeProceduralTexture(c.slot, c.size, Sky);
        EXPECT_EQ(capture.Caught().size(), 1u);
        EXPECT_NE(capture.LastMessage().find(c.message), std::string::npos) << capture.LastMessage();
        // The arguments are checked before any sampling starts, so the colour function is not
        // called at all.
        EXPECT_EQ(gCalls, 0u);
    }
    // Must come before the accepted call below, which does create a cube.
    EXPECT_EQ(D3D8RecordingCount("CreateCubeTexture"), 0u);
    QK3DMakeProceduralTexture(0, 2, Sky);
    EXPECT_NE(QK3DProceduralCubeTexture(0), nullptr);
}

TEST_F(Setup3D, TriangleBatchesAppendUntilTheBufferIsFullThenStartAgain)
{
    // One vertex more than the buffer holds, so even the refused batch of 1025 points at enough
    // memory.
    std::vector<uint8_t> vertices(1025 * 28, 0);
    TriangleBatchItem item = {};
    item.header.type = gQK3DTriangleBatchType;
    item.vertices = vertices.data();
    item.blendMode = 0;
    item.library = -1;
    // The steps share the buffer position and must run in order. After 600 vertices the next 423
    // are written at byte 600 x 28 = 16800 and end at 1023. Three more would reach 1026, past the
    // 1024 that fit, so that batch starts again at 0 and its lock carries 0x2000 in place of
    // 0x1000.
    const struct {
        uint32_t count;
        const char *lock;       // "" when nothing is drawn
        const char *draw;
        uint32_t position;
    } steps[] = {
        {600, "0 16800 0x1000", "DrawPrimitive TRIANGLELIST 0 200", 600},
        {423, "16800 11844 0x1000", "DrawPrimitive TRIANGLELIST 600 141", 1023},
        {3, "0 84 0x2000", "DrawPrimitive TRIANGLELIST 0 1", 3},
        {1024, "0 28672 0x2000", "DrawPrimitive TRIANGLELIST 0 341", 1024},
        {1025, "", "", 1024},  // more than the buffer holds: refused
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.count);
        D3D8RecordingClearLog();
        // A count need not be a multiple of three: 1024 vertices draw 341 triangles from 1023 of
        // them, but the position still advances by all 1024.
        item.count = s.count;
        QK3DDrawTriangleBatch(&item.header);
        uint32_t locks = 0, draws = 0;
        for (const std::string &line : D3D8RecordingLog()) {
            if (line.rfind("Lock vb", 0) == 0) {
                locks++;
                EXPECT_NE(line.find(s.lock), std::string::npos) << line;
            }
            if (line.rfind("DrawPrimitive", 0) == 0) {
                draws++;
                EXPECT_EQ(line, s.draw);
            }
        }
        EXPECT_EQ(locks, *s.lock ? 1u : 0u);
        EXPECT_EQ(draws, *s.draw ? 1u : 0u);
        // A refused batch leaves the position where the batch before it ended.
        EXPECT_EQ(QK3DLineBufferPosition(), s.position);
        if (*s.draw) {
            EXPECT_EQ(D3D8RecordingCount("SetStreamSource 0 vb"), 1u);
            EXPECT_GE(D3D8RecordingCount("SetTextureStageState 0 MIPFILTER 0"), 1u) << D3D8RecordingDump();
            EXPECT_GE(D3D8RecordingCount("SetTextureStageState 3 MIPFILTER 1"), 1u);
        }
    }
}

// ---- shaders

// Lines of the log that begin with prefix.
std::vector<std::string> LogLines(const char *prefix)
{
    std::vector<std::string> out;
    for (const std::string &line : D3D8RecordingLog())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    // The lines are copies, so the result stays valid when the log is cleared afterwards.
    return out;
}

// The device here has no hardware vertex shaders: all eleven are made for
// software processing, and the shader path stays on.
TEST_F(Setup3D, ShadersAreMadeForSoftwareProcessingWithoutHardwareVertexShaders)
{
    const uint32_t hw = gQKHWVertexShaders;
    // Set before the create hook runs, because the kind of processing is chosen when the shaders
    // are made.
    gQKHWVertexShaders = 0;
    gQKShaderPath = 1;
    // Calls the release and create hooks the way a device reset does. The hooks for procedural
    // textures also release and make the shaders.
    gQKDeviceHooks.releaseProceduralTextures();
    D3D8RecordingClearLog();
    gQKDeviceHooks.createProceduralTextures();
    const std::vector<std::string> made = LogLines("CreateVertexShader");
    ASSERT_EQ(made.size(), 11u);
    for (const std::string &line : made) EXPECT_NE(line.find("usage 0x10"), std::string::npos) << line;
    EXPECT_EQ(LogLines("CreatePixelShader").size(), 5u);
    for (uint32_t v : gQKVertexShaders) EXPECT_NE(v, 0u);
    for (uint32_t p : gQKPixelShaders) EXPECT_NE(p, 0u);
    EXPECT_EQ(gQKShaderPath, 1u);
    // The fixture does not save this global, so the test puts it back itself.
    gQKHWVertexShaders = hw;
}

// PS0 and PS1 fail: the path goes off, and a reset that makes them again
// does not bring it back.
TEST_F(Setup3D, AFailedDiffusePixelShaderTurnsTheShaderPathOffAcrossResets)
{
    gQKShaderPath = 1;
    gQKDeviceHooks.releaseProceduralTextures();
    // Each call arms one failure, so the two fall on the first two pixel shaders and the later
    // ones are created normally.
    D3D8RecordingFailNext("CreatePixelShader", E_FAIL);
    D3D8RecordingFailNext("CreatePixelShader", E_FAIL);
    gQKDeviceHooks.createProceduralTextures();
    EXPECT_EQ(gQKPixelShaders[1], 0u);
    EXPECT_NE(gQKPixelShaders[2], 0u) << "the others are still made";
    EXPECT_EQ(gQKShaderPath, 0u);
    gQKDeviceHooks.releaseProceduralTextures();
    gQKDeviceHooks.createProceduralTextures();
    // The shader exists again after the second round, so the path that stays off is a remembered
    // decision and not the result of a missing shader.
    EXPECT_NE(gQKPixelShaders[1], 0u);
    EXPECT_EQ(gQKShaderPath, 0u);
    // TearDown does not write this flag, so it is switched on again for the tests that follow.
    gQKShaderPath = 1;
}

// The shadow's registers reg to reg + count - 1, four floats each.
std::vector<float> Constants(uint32_t reg, uint32_t count)
{
    // Reads the engine's shadow array, because a logged upload gives only the first register and
    // the count, not the values.
    std::vector<float> v;
    for (uint32_t r = reg; r < reg + count; r++)
        for (int k = 0; k < 4; k++) v.push_back(gQKShaderConstants[r][k]);
    return v;
}

TEST_F(Setup3D, FogRangeReachesConstantTwentyAtTheNextUpload)
{
    QK3DSetFogRange(1000.0f, 2000.0f);
    D3D8RecordingClearLog();
    EXPECT_TRUE(LogLines("SetVertexShaderConstant").empty()) << "nothing uploaded yet";
    QKShaderSetConstants();
    const std::vector<std::string> uploads = LogLines("SetVertexShaderConstant");
    EXPECT_EQ(uploads, (std::vector<std::string>{"SetVertexShaderConstant 0 1", "SetVertexShaderConstant 1 1",
                                                 "SetVertexShaderConstant 2 1", "SetVertexShaderConstant 20 1"}));
    // The second value is the inverse of the range, 1 / (2000 - 1000) = 0.001, so a shader can
    // multiply instead of divide.
    EXPECT_EQ(Constants(20, 1), (std::vector<float>{1000.0f, 0.001f, 1.0f, 1.0f}));
    EXPECT_EQ(Constants(0, 3), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f}));
    // A reset puts the default back.
    gQKDeviceHooks.releaseProceduralTextures();
    gQKDeviceHooks.createProceduralTextures();
    // The same form as above: 0.75 is the start and 4 = 1 / (1 - 0.75).
    EXPECT_EQ(Constants(20, 1), (std::vector<float>{0.75f, 4.0f, 1.0f, 1.0f}));
    EXPECT_EQ(Constants(11, 1), (std::vector<float>{8.0f, 8.0f, 8.0f, 1.0f}));
}

// World a translation, view a scale, projection the identity: c3 holds the
// transposed product, c12 the transposed world, c16 the transposed world x
// view; the light goes in negated, the colours over 255 with alpha 1.
TEST_F(Setup3D, MatricesAndLightingFillTheirRegistersTransposed)
{
    D3DMATRIX world = {}, view = {}, projection = {};
    // The view gets its diagonal separately, because its scale of 0.5 must not reach m[3][3].
    for (int i = 0; i < 4; i++) world.m[i][i] = projection.m[i][i] = 1.0f;
    world.m[3][0] = 2.0f;
    world.m[3][1] = 3.0f;
    view.m[0][0] = view.m[1][1] = view.m[2][2] = 0.5f;
    view.m[3][3] = 1.0f;
    // The matrices are given only to the device, so QKShaderSetMatrices has to read them back from
    // there. The camera position comes from gQKCameraMatrix instead.
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &projection);
    gQKCameraMatrix.m[3][0] = 10000.0f;
    D3D8RecordingClearLog();
    QKShaderSetMatrices();
    // Transposed, the translation stands in the fourth component of the rows: 2 and 3 for the
    // world alone. The view then halves it, which gives 1 and 1.5 in the two products below.
    EXPECT_EQ(Constants(12, 2), (std::vector<float>{1, 0, 0, 2, 0, 1, 0, 3}));
    EXPECT_EQ(Constants(3, 2), (std::vector<float>{0.5f, 0, 0, 1, 0, 0.5f, 0, 1.5f}));
    EXPECT_EQ(Constants(16, 2), (std::vector<float>{0.5f, 0, 0, 1, 0, 0.5f, 0, 1.5f}));
    // The camera position goes up in device units, 10000 x 0.0001 = 1, with w set to 1.
    EXPECT_EQ(Constants(10, 1), (std::vector<float>{1.0f, 0, 0, 1}));
    EXPECT_EQ(LogLines("SetVertexShaderConstant"),
              (std::vector<std::string>{"SetVertexShaderConstant 3 4", "SetVertexShaderConstant 12 4",
                                        "SetVertexShaderConstant 16 4", "SetVertexShaderConstant 10 1"}));
    gQKCameraMatrix.m[3][0] = 0.0f;
    const uint32_t half = gQKAmbientColourHalf;
    gQKAmbientColourHalf = 0xff336699u;
    const QKVector direction = {0.0f, -1.0f, 0.5f, 0.0f};
    QKShaderSetLighting(&direction, 0x80ff0000u);
    // The w of the direction is 0 on input and 1 in the register. In the same way the alpha of
    // 0x80 in the light colour is dropped for 1, while its red 0xff becomes 255 / 255 = 1.
    EXPECT_EQ(Constants(9, 1), (std::vector<float>{0.0f, 1.0f, -0.5f, 1.0f}));
    EXPECT_EQ(Constants(7, 2),
              (std::vector<float>{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f}));
    gQKAmbientColourHalf = half;
}

}  // namespace
