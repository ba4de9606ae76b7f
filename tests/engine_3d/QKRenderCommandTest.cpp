// Render commands on the recording device: light sets and the immediate
// device lights (eight lights and an ambient colour, point-light range and
// attenuation, the modulate scale), object-matrix items in their two modes,
// the default material, and two-bone skinning with its bone-id checks.
#include "engine/QK3D/DX/QKShader.h"
#include "engine/QK3D/QKRenderCommand.h"

#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngineStubs.h"
#include "engine/QKFrame.h"
#include "engine/QKMemory.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"

#include "tests/engine_3d/FrameAt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Brings up the engine parts the render commands lean on, over a device that logs its calls. The
// globals for modulate scale and light count are reset on both sides of a test, so one test's
// settings do not reach the next.
class RenderCommandTest : public testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS params;
        ASSERT_TRUE(OpenRecordingDevice(&d3d, &device, &params));
        gQKDevice = device;
        QKMemoryInit(1024, 0, 0);
        QKOctreeInit();
        QKFrameInit(64);
        QKLightInit(32);
        QKRenderSetViewportRect(gCurrentViewport, 0, 0, 640, 480);
        gQKModulateScale = 0;
        gQKLightCount = 0;
        gQKShadingLight = nullptr;
        QK3DCommandInit();
        QK3DMatrixCommandInit();
        // The set-up itself may issue device calls; clearing here lets a test count just its own.
        D3D8RecordingClearLog();
    }
    void TearDown() override
    {
        // Shuts down in exactly the reverse order of SetUp, with memory last because it was
        // initialised first. The device is released after that, and the GL backend is selected
        // again at the end.
        QK3DMatrixCommandShutdown();
        QK3DCommandShutdown();
        gQKModulateScale = 0;
        gQKLightCount = 0;
        QKLightShutdown();
        QKFrameShutdown();
        QKOctreeShutdown();
        QKMemoryShutdown();
        gQKDevice = nullptr;
        device->Release();
        d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }

    static FrameNode *At(float x, float y, float z) { return FrameAt(x, y, z); }
    // Builds a light-set entry pointing along +z at full intensity unless told otherwise. The kind
    // is stored in the entry separately from the type the light was created with.
    static LightSetEntry Entry(Light *light, uint8_t kind, float intensity = 1.0f)
    {
        LightSetEntry e = {};
        e.light = light;
        e.kind = kind;
        e.intensity = intensity;
        e.direction = {0.0f, 0.0f, 1.0f, 0.0f};
        return e;
    }
    D3DLIGHT8 DeviceLight(DWORD index)
    {
        D3DLIGHT8 l = {};
        EXPECT_EQ(device->GetLight(index, &l), D3D_OK) << index;
        return l;
    }
    BOOL Enabled(DWORD index)
    {
        // 7 is neither TRUE nor FALSE, so a query that writes nothing shows up as a mismatch
        // instead of passing as "off".
        BOOL on = 7;
        device->GetLightEnable(index, &on);
        return on;
    }
    DWORD Ambient()
    {
        DWORD a = 0;
        device->GetRenderState(D3DRS_AMBIENT, &a);
        return a;
    }

    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
};

TEST_F(RenderCommandTest, AmbientAndNineDirectionalLightsKeepTheFirstEight)
{
    LightSetItem item = {};
    Light *sky = QKLightCreate(QK_LIGHT_AMBIENT, 0xff102030u, At(0, 0, 0));
    LightSetEntry ambient = Entry(sky, QK_LIGHT_AMBIENT);
    QK3DLightSetAdd(&item, &ambient);
    for (int i = 0; i < 9; i++) {
        // The shift binds tighter than the OR, so the red byte becomes 10, 20 and so on up to 90.
        // Together with direction.y = i this gives each light its own mark, which shows which ones
        // were kept and in what order.
        Light *sun = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xff000000u | uint32_t(10 * (i + 1)) << 16, At(0, 0, 0));
        LightSetEntry e = Entry(sun, QK_LIGHT_DIRECTIONAL);
        e.direction = {0.0f, float(i), 1.0f, 0.0f};
        QK3DLightSetAdd(&item, &e);
    }
    // The ambient light takes none of the eight slots; its colour is kept apart in item.ambient.
    // The ninth sun (red 90, y 8) is the one dropped.
    ASSERT_EQ(item.count, 8u);
    EXPECT_EQ(item.ambient, 0xff102030u);
    QK3DLightSetApply(&item.header);
    for (DWORD i = 0; i < 8; i++) {
        const D3DLIGHT8 l = DeviceLight(i);
        EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
        EXPECT_FLOAT_EQ(l.Diffuse.r, float(10 * (i + 1)) / 255.0f);
        EXPECT_EQ(l.Diffuse.a, 1.0f);
        EXPECT_EQ(l.Direction.y, float(i));
        EXPECT_EQ(Enabled(i), TRUE);
    }
    EXPECT_EQ(Ambient(), 0xff102030u);
    // The applied set leaves the immediate light count alone.
    EXPECT_EQ(gQKDeviceLightCount, 0u);
}

TEST_F(RenderCommandTest, TwoLightsDisableTheOtherSix)
{
    LightSetItem item = {};
    for (int i = 0; i < 2; i++) {
        LightSetEntry e = Entry(QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0, 0, 0)), 0);
        QK3DLightSetAdd(&item, &e);
    }
    QK3DLightSetApply(&item.header);
    for (DWORD i = 0; i < 8; i++) EXPECT_EQ(Enabled(i), i < 2 ? TRUE : FALSE) << i;
    // One logged disable for each of lights 2 to 7: unused slots are switched off explicitly, so
    // lights from an earlier set cannot linger.
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(D3D8RecordingCount(("LightEnable " + std::to_string(i) + " 0").c_str()), 1u) << i;
    // Nothing ambient was added, so the zero of the cleared item reaches the device, alpha
    // included. The immediate path differs: it starts from 0xff000000.
    EXPECT_EQ(Ambient(), 0u);
}

TEST_F(RenderCommandTest, PointLightRangeAttenuationAndPosition)
{
    // Engine positions reach the device divided by 10000, so x 20000 becomes 2 and y -30000
    // becomes -3. Colour bytes become fractions of 255: 0x33 is 0.2, 0x66 is 0.4 and 0x99 is 0.6.
    Light *lamp = QKLightCreate(QK_LIGHT_POINT, 0xff336699u, At(20000.0f, -30000.0f, 50000.0f));
    QKLightSetRange(lamp, 10000.0f, 40000.0f);
    LightSetEntry e = Entry(lamp, QK_LIGHT_POINT, 0.25f);
    LightSetItem item = {};
    QK3DLightSetAdd(&item, &e);
    ASSERT_EQ(item.count, 1u);
    QK3DLightSetApply(&item.header);
    // Every field of the light is in the log.
    EXPECT_EQ(D3D8RecordingCount("SetLight 0 type 1 diffuse 0.2 0.4 0.6 1 specular 0 0 0 0 ambient 0 0 0 0 "
                                 "position 2 -3 5 direction 0 0 0 range 5 falloff 0 att 0 1 0 theta 0 phi 0"),
              1u)
        << D3D8RecordingDump();
    D3DLIGHT8 l = DeviceLight(0);
    EXPECT_EQ(l.Type, D3DLIGHT_POINT);
    EXPECT_FLOAT_EQ(l.Range, 5.0f);
    EXPECT_FLOAT_EQ(l.Attenuation1, 1.0f);
    EXPECT_EQ(l.Attenuation0, 0.0f);
    EXPECT_EQ(l.Attenuation2, 0.0f);
    EXPECT_FLOAT_EQ(l.Position.x, 2.0f);
    EXPECT_FLOAT_EQ(l.Position.y, -3.0f);
    EXPECT_FLOAT_EQ(l.Position.z, 5.0f);
    // The intensity does not dim a point light.
    EXPECT_FLOAT_EQ(l.Diffuse.r, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(l.Diffuse.b, 0x99 / 255.0f);
    EXPECT_EQ(l.Specular.r + l.Ambient.r + l.Falloff + l.Theta + l.Phi, 0.0f);

    // The immediate form sets the same light.
    QK3DDeviceLightsBegin();
    QK3DDeviceLightAdd(&e);
    QK3DDeviceLightsEnd();
    EXPECT_EQ(gQKDeviceLightCount, 1u);
    EXPECT_FLOAT_EQ(DeviceLight(0).Attenuation1, 1.0f);

    // A lamp of no range would need 1/0: it is left out.
    QKLightSetRange(lamp, 0.0f, 0.0f);
    LightSetItem none = {};
    QK3DLightSetAdd(&none, &e);
    EXPECT_EQ(none.count, 0u);
    // Light 0 was set twice above; without a cleared log those calls would spoil the zero count
    // below.
    D3D8RecordingClearLog();
    QK3DDeviceLightsBegin();
    QK3DDeviceLightAdd(&e);
    EXPECT_EQ(gQKDeviceLightCount, 0u);
    EXPECT_EQ(D3D8RecordingCount("SetLight"), 0u);
}

TEST_F(RenderCommandTest, ModulateScaleHalvesLightColours)
{
    Light *white = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0, 0, 0));
    Light *sky = QKLightCreate(QK_LIGHT_AMBIENT, 0xff808080u, At(0, 0, 0));
    // The byte is halved as an integer and then multiplied by the intensity: 255 becomes 127, not
    // 127.5, and at intensity 0.5 it gives 63.5. The ambient 0x80 becomes 0x40 per channel while
    // its alpha stays 0xff.
    gQKModulateScale = 1;
    LightSetItem item = {};
    LightSetEntry sun = Entry(white, 0, 1.0f), half = Entry(white, 0, 0.5f), ambient = Entry(sky, 6);
    QK3DLightSetAdd(&item, &sun);
    QK3DLightSetAdd(&item, &half);
    QK3DLightSetAdd(&item, &ambient);
    QK3DLightSetApply(&item.header);
    const D3DLIGHT8 a = DeviceLight(0), b = DeviceLight(1);
    EXPECT_FLOAT_EQ(a.Diffuse.r, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(a.Diffuse.g, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(a.Diffuse.b, 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(b.Diffuse.g, 63.5f / 255.0f);
    EXPECT_EQ(Ambient(), 0xff404040u);
}

TEST_F(RenderCommandTest, ImmediateLightsStopAtEightEvenForAmbient)
{
    Light *sun = QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffffffffu, At(0, 0, 0));
    Light *sky = QKLightCreate(QK_LIGHT_AMBIENT, 0xff203040u, At(0, 0, 0));
    LightSetEntry s = Entry(sun, 0), a = Entry(sky, 6);
    QK3DDeviceLightsBegin();
    EXPECT_EQ(Ambient(), 0xff000000u);
    QK3DDeviceLightAdd(&a);
    EXPECT_EQ(Ambient(), 0xff203040u);
    // A second begin drops what the first one collected: the count starts again from zero and the
    // ambient colour returns to 0xff000000.
    QK3DDeviceLightsBegin();
    for (int i = 0; i < 8; i++) QK3DDeviceLightAdd(&s);
    EXPECT_EQ(gQKDeviceLightCount, 8u);
    D3D8RecordingClearLog();
    // With eight lights in place even an ambient entry is turned away, though it would need no
    // slot. The end call has no unused lights to disable either, so the log stays empty.
    QK3DDeviceLightAdd(&a);
    QK3DDeviceLightAdd(&s);
    QK3DDeviceLightsEnd();
    EXPECT_TRUE(D3D8RecordingLog().empty()) << D3D8RecordingDump();
    EXPECT_EQ(Ambient(), 0xff000000u);
    EXPECT_EQ(gQKDeviceLightCount, 8u);

    // Through the object transform: the current light set, the rest off.
    gQKLightSet[0] = s;
    gQKLightSet[1] = a;
    gQKLightSet[2] = s;
    // Three entries, but the ambient one in the middle uses no device slot: the count ends at 2,
    // with lights 0 and 1 on and the second sun moved up into slot 1.
    gQKLightCount = 3;
    QKMatrix identity;
    QKMatrixIdentity(&identity);
    QK3DLoadTransform(&identity, true, false);
    EXPECT_EQ(gQKDeviceLightCount, 2u);
    EXPECT_EQ(Ambient(), 0xff203040u);
    for (DWORD i = 0; i < 8; i++) EXPECT_EQ(Enabled(i), i < 2 ? TRUE : FALSE) << i;
}

TEST_F(RenderCommandTest, ObjectMatrixModes)
{
    // Both types are used as indexes into the handler table below, so an unassigned id has to stop
    // the test here.
    ASSERT_NE(gQK3DObjectMatrixType, 0xff);
    ASSERT_NE(gQK3DLightSetType, 0xff);
    EXPECT_EQ(gRenderItemTypes[gQK3DObjectMatrixType], &QK3DMatrixCommandApply);
    EXPECT_EQ(gRenderItemTypes[gQK3DLightSetType], &QK3DLightSetApply);
    // Differs from the item's 300, 20000 and 1.0e6 in each value, so the checks after mode 1 can
    // tell that the projection was replaced.
    QK3DSetProjection(400.0f, 0.0f, 9.0e6f);
    QKMatrix m;
    QKMatrixIdentity(&m);
    m.m[3][0] = 30000.0f;
    ObjectMatrixItem item = {};
    item.nearDistance = 20000.0f;
    item.farDistance = 1.0e6f;
    item.projectionDistance = 300.0f;

    // Mode 1: the item's own projection.
    QK3DMatrixCommandSet(&item, &m, QK3D_MATRIX_TRANSFORM);
    D3D8RecordingClearLog();
    QKEngineStubClearLog();
    QKEngineStubRecording(true);
    QK3DMatrixCommandApply(&item.header);
    // Fetched once and read again after mode 2, which relies on the cache being updated in place.
    const QK3DProjectionCache *p = QK3DGetProjectionCache();
    EXPECT_EQ(p->distance, 300.0f);
    EXPECT_EQ(p->nearDistance, 20000.0f);
    EXPECT_EQ(p->farDistance, 1.0e6f);
    D3DMATRIX world = {};
    device->GetTransform(D3DTS_WORLD, &world);
    // The world matrix on the device uses the same 1/10000 scale as the light positions: 30000
    // becomes 3.
    EXPECT_FLOAT_EQ(world.m[3][0], 3.0f);
    EXPECT_TRUE(QKEngineStubLog().empty());

    // Mode 2: the current projection (a near of 0 read as 10000) and the
    // shader constants with the default shading light.
    QK3DSetProjection(400.0f, 0.0f, 9.0e6f);
    m.m[3][0] = -10000.0f;
    QK3DMatrixCommandSet(&item, &m, QK3D_MATRIX_SHADER);
    QK3DMatrixCommandApply(&item.header);
    QKEngineStubRecording(false);
    EXPECT_EQ(p->distance, 400.0f);
    EXPECT_EQ(p->nearDistance, 10000.0f);
    EXPECT_EQ(p->farDistance, 9.0e6f);
    device->GetTransform(D3DTS_WORLD, &world);
    EXPECT_FLOAT_EQ(world.m[3][0], -1.0f);
    // The engine's own copy keeps the unscaled translation, while the device received -1.
    EXPECT_EQ(gQKObjectMatrix.m[3][0], -10000.0f);
    // Constants, matrices, then the shading light (down, black).
    std::vector<std::string> uploads;
    // The call name and its space take 24 characters, so what remains is the register and the
    // count: "3 4" is four registers from 3. The log was last cleared before mode 1, so the exact
    // match also shows that mode 1 uploaded no constants.
    for (const std::string &line : D3D8RecordingLog())
        if (line.rfind("SetVertexShaderConstant", 0) == 0) uploads.push_back(line.substr(24));
    EXPECT_EQ(uploads, (std::vector<std::string>{"0 1", "1 1", "2 1", "20 1", "3 4", "12 4", "16 4", "10 1", "9 1",
                                                 "7 1", "8 1"}));
    EXPECT_EQ(gQKShaderConstants[9][1], 1.0f);
    EXPECT_EQ(gQKShaderConstants[8][0], 0.0f);
    EXPECT_EQ(D3D8RecordingCount("LightEnable"), 0u);
    // Reset leaves an identity translation and stores the mode it was given, replacing the shader
    // mode set above.
    QK3DMatrixCommandReset(&item, QK3D_MATRIX_TRANSFORM);
    EXPECT_EQ(item.matrix.m[3][0], 0.0f);
    EXPECT_EQ(item.mode, QK3D_MATRIX_TRANSFORM);
}

TEST_F(RenderCommandTest, DefaultMaterialIsWhiteDiffuseAndAmbient)
{
    QK3DSetDefaultMaterial();
    D3DMATERIAL8 m = {};
    ASSERT_EQ(device->GetMaterial(&m), D3D_OK);
    const float expected[17] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const float got[17] = {m.Diffuse.r,  m.Diffuse.g,  m.Diffuse.b,  m.Diffuse.a,  m.Ambient.r,  m.Ambient.g,
                           m.Ambient.b,  m.Ambient.a,  m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a,
                           m.Emissive.r, m.Emissive.g, m.Emissive.b, m.Emissive.a, m.Power};
    for (int i = 0; i < 17; i++) EXPECT_EQ(got[i], expected[i]) << i;
}

// Makes a record with a separate rest point for each bone: (1, 2, 3) for bone0 and (4, 5, 6) for
// bone1. The fourth component is 9 on purpose: used as a w it would multiply the bones'
// translations by nine and break the expected results.
SkinRecord Skin(uint32_t bone0, int32_t bone1, float w0, float w1)
{
    SkinRecord r = {};
    r.bone0 = bone0;
    r.bone1 = bone1;
    const float p0[4] = {1.0f, 2.0f, 3.0f, 9.0f}, p1[4] = {4.0f, 5.0f, 6.0f, 9.0f};
    std::memcpy(r.point0, p0, sizeof p0);
    std::memcpy(r.point1, p1, sizeof p1);
    r.weight0 = w0;
    r.weight1 = w1;
    return r;
}

TEST_F(RenderCommandTest, TwoBoneSkinning)
{
    gQKCurrentSkinNode = nullptr;
    QKMatrixIdentity(&gQKBoneMatrices[0]);
    gQKBoneMatrices[0].m[3][0] = 100.0f;
    // Bone 1: a quarter turn about z (x to y), moved up by 50.
    QKMatrix &b = gQKBoneMatrices[1];
    QKMatrixIdentity(&b);
    b.m[0][0] = 0.0f;
    b.m[0][1] = 1.0f;
    b.m[1][0] = -1.0f;
    b.m[1][1] = 0.0f;
    b.m[3][1] = 50.0f;
    // First case: bone 0 moves (1, 2, 3) to (101, 2, 3) and bone 1 turns (4, 5, 6) into (-5, 54,
    // 6). Weighted 0.25 and 0.75, x is 25.25 - 3.75 = 21.5, y is 0.5 + 40.5 = 41 and z is 0.75 +
    // 4.5 = 5.25. In the second case bone1 is -1, meaning no second bone, so its weight of 0.5 is
    // ignored.
    struct Case {
        SkinRecord skin;
        float x, y, z;
        float nx, ny, nz;
    } cases[] = {
        {Skin(0, 1, 0.25f, 0.75f), 21.5f, 41.0f, 5.25f, 0.25f, 0.75f, 0.0f},
        {Skin(0, -1, 1.0f, 0.5f), 101.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f},
        {Skin(1, 0, 0.5f, 0.5f), 0.5f * -2.0f + 0.5f * 104.0f, 0.5f * 51.0f + 0.5f * 5.0f, 0.5f * 3.0f + 0.5f * 6.0f,
         0.5f, 0.5f, 0.0f},
    };
    for (const Case &c : cases) {
        // The sevens appear in no expected result: a skinned position comes from the record's
        // points alone, not from the vertex passed in.
        const QKVector own = {7.0f, 7.0f, 7.0f, 1.0f};
        QKVector out = {};
        ASSERT_TRUE(QK3DSkinPositions(&own, &out, &c.skin, 1));
        EXPECT_FLOAT_EQ(out.x, c.x);
        EXPECT_FLOAT_EQ(out.y, c.y);
        EXPECT_FLOAT_EQ(out.z, c.z);
        EXPECT_EQ(out.w, 0.0f);
        // One normal per bone, both along x. Bone 0 leaves it alone and bone 1 turns it to y, so
        // the blended normal simply shows the two weights.
        const QKVector pair[2] = {{1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
        uint8_t index[12] = {};
        QKVector n = {};
        ASSERT_TRUE(QK3DSkinNormals(&n, &c.skin, 1, pair, index, 1));
        EXPECT_FLOAT_EQ(n.x, c.nx);
        EXPECT_FLOAT_EQ(n.y, c.ny);
        EXPECT_FLOAT_EQ(n.z, c.nz);
        EXPECT_EQ(n.w, 1.0f);
    }
    EXPECT_EQ(QK3DGetBoneMatrix(1), &gQKBoneMatrices[1]);
}

TEST_F(RenderCommandTest, BadBoneIdsAndVertexIndicesAreRefused)
{
    const SkinRecord good = Skin(0, 1, 0.5f, 0.5f);
    // Ids run from 0 to 127. In bone1 only -1 means "none", so -2 is refused, and the unsigned
    // bone0 has no such value, so 0xffffffff is refused too. A second bone of weight 0 is still
    // checked.
    const SkinRecord bad[] = {Skin(128, -1, 1, 0), Skin(0, 128, 1, 0), Skin(0, -2, 1, 0), Skin(0xffffffffu, 0, 1, 0)};
    const QKVector own[2] = {};
    const QKVector pair[4] = {};
    for (const SkinRecord &r : bad) {
        // The good record comes first, so an output still at 5 shows that the whole batch was
        // checked before anything was written.
        const SkinRecord two[2] = {good, r};
        QKVector out[2] = {{5, 5, 5, 5}, {5, 5, 5, 5}};
        EXPECT_FALSE(QK3DSkinPositions(own, out, two, 2));
        EXPECT_EQ(out[0].x, 5.0f);
        uint8_t index[24] = {};
        index[12] = 1;  // the second record names the bad vertex
        EXPECT_FALSE(QK3DSkinNormals(out, two, 2, pair, index, 2));
        EXPECT_EQ(out[0].x, 5.0f);
    }
    // An index-list entry beyond the skin records.
    uint8_t index[24] = {};
    // Index entries are 12 bytes apart, so byte 12 opens the second one. With two records 2 is the
    // first index out of range, and the same call with 1 succeeds below.
    index[12] = 2;
    QKVector out[2] = {{5, 5, 5, 5}, {5, 5, 5, 5}};
    const SkinRecord two[2] = {good, good};
    EXPECT_FALSE(QK3DSkinNormals(out, two, 2, pair, index, 2));
    EXPECT_EQ(out[0].x, 5.0f);
    index[12] = 1;
    EXPECT_TRUE(QK3DSkinNormals(out, two, 2, pair, index, 2));
    EXPECT_EQ(QK3DGetBoneMatrix(128), nullptr);
}

}  // namespace
