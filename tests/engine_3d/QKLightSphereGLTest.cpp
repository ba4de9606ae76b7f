// The started engine on the headless GL device: a tessellated sphere with
// normals and a vertex colour, lit by the lights the selection picks for it
// (a directional light, a point light of limited range and an ambient light)
// through a light-set item, matches the fixed-function lighting equation at
// sample points: the lit side, the dark side and the point light's falloff.
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderCommand.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QKEngine.h"
#include "engine/QKFrame.h"
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8.h"
#include "tests/engine_3d/FrameAt.h"
#include "tests/engine_3d/TestDevice.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
};

const float kPi = 3.14159265f;
// The sphere (device units): centre (0, 0, 5), radius 1, seen from the
// origin along +z through an orthographic projection of 200 pixels a unit.
const float kCentreZ = 5.0f;
const uint32_t kVertexColour = 0xffc0c0c0u;
const float kVertexDiffuse = 192.0f / 255.0f;
// The lights (as the device receives them): a directional light shining
// along +x of red 0xcc, a green point light at (0.3, 0, 3.5) of range 1
// (linear attenuation 1 / (0.2 x 1)), a blue ambient of 0x40.
const float kSunRed = 204.0f / 255.0f;
const float kLampX = 0.3f, kLampZ = 3.5f, kLampRange = 1.0f;
const float kLampAttenuation = 1.0f / (0.2f * 1.0f);
const float kAmbientBlue = 64.0f / 255.0f;

std::vector<LitVertex> Sphere(int bands, int segments)
{
    // Poles on the y axis, so the side facing the camera is the equator.
    auto vertex = [](float theta, float phi) {
        const float nx = std::sin(theta) * std::cos(phi), ny = std::cos(theta), nz = std::sin(theta) * std::sin(phi);
        return LitVertex{nx, ny, kCentreZ + nz, nx, ny, nz, kVertexColour};
    };
    std::vector<LitVertex> v;
    for (int i = 0; i < bands; i++)
        for (int j = 0; j < segments; j++) {
            const float t0 = kPi * float(i) / float(bands), t1 = kPi * float(i + 1) / float(bands);
            const float p0 = 2.0f * kPi * float(j) / float(segments), p1 = 2.0f * kPi * float(j + 1) / float(segments);
            const LitVertex a = vertex(t0, p0), b = vertex(t0, p1), c = vertex(t1, p0), d = vertex(t1, p1);
            v.insert(v.end(), {a, b, c, b, d, c});
        }
    return v;
}

struct Expected {
    float red, green, blue;
    float lampDistance;
};

// The lighting equation at the visible sphere point under screen point
// (x, y): ambient x material ambient (1) + vertex diffuse x sum of light
// diffuse x max(N . L, 0) x attenuation, a point light cut off beyond its
// range.
Expected Equation(float x, float y)
{
    const float nz = -std::sqrt(1.0f - x * x - y * y);
    const float px = x, py = y, pz = kCentreZ + nz;
    Expected e = {};
    e.red = kVertexDiffuse * kSunRed * std::fmax(-x, 0.0f);
    const float lx = kLampX - px, ly = -py, lz = kLampZ - pz;
    const float d = std::sqrt(lx * lx + ly * ly + lz * lz);
    e.lampDistance = d;
    if (d <= kLampRange) {
        const float facing = std::fmax((x * lx + y * ly + nz * lz) / d, 0.0f);
        e.green = kVertexDiffuse * facing / (kLampAttenuation * d);
    }
    e.blue = kAmbientBlue;
    return e;
}

// Opens a frame cleared to black, the whole screen as viewport, world and
// view the identity and an orthographic projection of 200 pixels a unit
// (depth z / 10).
void BeginOrthographicFrame(IDirect3DDevice8 *d)
{
    QKEngineFrameBegin();
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1.0f, 0);
    D3DVIEWPORT8 vp = {0, 0, 640, 480, 0.0f, 1.0f};
    d->SetViewport(&vp);
    D3DMATRIX identity = {}, projection = {};
    for (int i = 0; i < 4; i++) identity.m[i][i] = 1.0f;
    projection.m[0][0] = 1.0f / 1.6f;
    projection.m[1][1] = 1.0f / 1.2f;
    projection.m[2][2] = 0.1f;
    projection.m[3][3] = 1.0f;
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &identity);
    d->SetTransform(D3DTS_PROJECTION, &projection);
}

class LightSphereGL : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        QK3DCommandInit();
    }
    void TearDown() override
    {
        if (gQKDevice) QK3DCommandShutdown();
        StartedEngine::TearDown();
    }
};

TEST_F(LightSphereGL, LitDarkAndFallingOffWhereTheLightingEquationSays)
{
    // The lights in engine units, selected for the sphere's object.
    FrameNode *sunFrame = FrameAt(0.0f, 0.0f, 0.0f);
    QKVector along = {1.0f, 0.0f, 0.0f, 0.0f};
    QKFrameSetDirection(sunFrame, &along);
    QKLightCreate(QK_LIGHT_DIRECTIONAL, 0xffcc0000u, sunFrame);
    Light *lamp = QKLightCreate(QK_LIGHT_POINT, 0xff00ff00u, FrameAt(3000.0f, 0.0f, 35000.0f));
    QKLightSetRange(lamp, 6000.0f, 4000.0f);
    QKLightCreate(QK_LIGHT_AMBIENT, 0xff000040u, FrameAt(0.0f, 0.0f, 0.0f));
    Bound bound = {};
    bound.flags = QK_BOUND_SPHERE | QK_BOUND_CENTRED;
    bound.radius = 10000.0f;
    gQKModulateScale = 0;
    QKLightSelectForObject(&bound, FrameAt(0.0f, 0.0f, 50000.0f), 0x45);
    ASSERT_EQ(gQKLightCount, 3u);
    LightSetItem item = {};
    item.header.type = int8_t(gQK3DLightSetType);
    for (uint32_t i = 0; i < gQKLightCount; i++) QK3DLightSetAdd(&item, &gQKLightSet[i]);
    ASSERT_EQ(item.count, 2u);

    IDirect3DDevice8 *d = gQKDevice;
    BeginOrthographicFrame(d);
    const DWORD states[][2] = {{D3DRS_LIGHTING, TRUE},
                               {D3DRS_COLORVERTEX, TRUE},
                               {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
                               {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
                               {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
                               {D3DRS_NORMALIZENORMALS, FALSE},
                               {D3DRS_SPECULARENABLE, FALSE},
                               {D3DRS_CULLMODE, D3DCULL_NONE},
                               {D3DRS_ZENABLE, D3DZB_TRUE},
                               {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                               {D3DRS_ZWRITEENABLE, TRUE},
                               {D3DRS_ALPHABLENDENABLE, FALSE},
                               {D3DRS_ALPHATESTENABLE, FALSE},
                               {D3DRS_FOGENABLE, FALSE}};
    for (const auto &s : states) d->SetRenderState(D3DRENDERSTATETYPE(s[0]), s[1]);
    SelectDiffuseStages(d);
    QK3DSetDefaultMaterial();
    // Through the render list, as a queued light set is applied.
    RenderList list = nullptr;
    QKRenderPush(&item.header, &list);
    QKRenderFlushLists(&list, 1);
    const std::vector<LitVertex> sphere = Sphere(96, 192);
    d->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(sphere.size() / 3), sphere.data(), sizeof(LitVertex)),
              D3D_OK);
    QKEngineFrameEndNoPresent();
    const std::vector<uint32_t> pixels = D3D8ReadBackBuffer(d);
    ASSERT_EQ(pixels.size(), 640u * 480u);

    // Screen point of sphere point (x, y): 200 pixels a unit about the centre.
    auto pixel = [&](float x, float y) {
        const int px = int(std::lround(320.0f + 200.0f * x)), py = int(std::lround(240.0f - 200.0f * y));
        return pixels[size_t(py) * 640 + size_t(px)];
    };
    auto channels = [](uint32_t p, float out[3]) {
        out[0] = float((p >> 16) & 0xff);
        out[1] = float((p >> 8) & 0xff);
        out[2] = float(p & 0xff);
    };
    // Named points: the lit side, the dark side, and the falloff of the
    // lamp from its nearest point outwards.
    struct Named {
        const char *what;
        float x, y;
        float red, green, blue;
    } named[] = {
        {"lit side", -0.8f, 0.0f, 123.0f, 0.0f, 64.0f},
        {"dark side", 0.7f, 0.5f, 0.0f, 0.0f, 64.0f},
        {"lamp nearest", 0.1961f, 0.0f, 0.0f, 72.5f, 64.0f},
        {"lamp falling off", 0.19f, 0.4f, 0.0f, 28.8f, 64.0f},
        {"both lights", -0.2f, 0.0f, 30.7f, 30.2f, 64.0f},
    };
    for (const Named &n : named) {
        float c[3];
        channels(pixel(n.x, n.y), c);
        const Expected e = Equation(n.x, n.y);
        EXPECT_NEAR(e.red * 255.0f, n.red, 0.6f) << n.what;  // the table agrees with the equation
        EXPECT_NEAR(e.green * 255.0f, n.green, 0.6f) << n.what;
        EXPECT_NEAR(c[0], n.red, 4.0f) << n.what;
        EXPECT_NEAR(c[1], n.green, 4.0f) << n.what;
        EXPECT_NEAR(c[2], n.blue, 4.0f) << n.what;
    }
    // A grid over the sphere's face, away from its rim and from the lamp's
    // range edge (where the per-vertex cut-off is interpolated).
    int checked = 0, lampLit = 0, sunLit = 0, dark = 0;
    for (float y = -0.85f; y <= 0.851f; y += 0.1f)
        for (float x = -0.85f; x <= 0.851f; x += 0.1f) {
            if (x * x + y * y > 0.88f * 0.88f) continue;
            const Expected e = Equation(x, y);
            if (std::fabs(e.lampDistance - kLampRange) < 0.08f) continue;
            float c[3];
            channels(pixel(x, y), c);
            SCOPED_TRACE(testing::Message() << "at " << x << ", " << y);
            EXPECT_NEAR(c[0], e.red * 255.0f, 4.0f);
            EXPECT_NEAR(c[1], e.green * 255.0f, 4.0f);
            EXPECT_NEAR(c[2], e.blue * 255.0f, 4.0f);
            checked++;
            lampLit += e.green > 0.05f;
            sunLit += e.red > 0.05f;
            dark += e.red == 0.0f && e.green * 255.0f < 1.0f;
        }
    EXPECT_GT(checked, 150);
    EXPECT_GT(lampLit, 10);
    EXPECT_GT(sunLit, 50);
    EXPECT_GT(dark, 20);
    // Outside the sphere nothing was drawn.
    EXPECT_EQ(pixels[0] & 0xffffffu, 0u);
}

// A quad facing the camera, lit head-on by one white-grey directional
// light: which colours the material and the vertex lend to the lighting.
TEST_F(LightSphereGL, MaterialSourcesPickMaterialOrVertexColours)
{
    IDirect3DDevice8 *d = gQKDevice;
    D3DMATERIAL8 m = {};
    m.Diffuse = {0.5f, 0.25f, 0.0f, 1.0f};
    m.Ambient = {0.0f, 0.5f, 0.25f, 1.0f};
    m.Emissive = {0.125f, 0.0f, 0.0f, 0.0f};
    D3DLIGHT8 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    const float ga = 64.0f / 255.0f;
    const float vr = 128.0f / 255.0f, vg = 64.0f / 255.0f, vb = 1.0f;
    struct Case {
        const char *what;
        DWORD lighting, colourVertex, diffuseSource, ambientSource;
        float red, green, blue;  // 0..1
    } cases[] = {
        {"material", TRUE, TRUE, D3DMCS_MATERIAL, D3DMCS_MATERIAL, 0.125f + 0.5f * 0.5f, 0.5f * ga + 0.25f * 0.5f,
         0.25f * ga},
        {"vertex", TRUE, TRUE, D3DMCS_COLOR1, D3DMCS_COLOR1, 0.125f + vr * ga + vr * 0.5f, vg * ga + vg * 0.5f,
         vb * ga + vb * 0.5f},
        {"vertex diffuse only", TRUE, TRUE, D3DMCS_COLOR1, D3DMCS_MATERIAL, 0.125f + vr * 0.5f,
         0.5f * ga + vg * 0.5f, 0.25f * ga + vb * 0.5f},
        {"no colour vertex", TRUE, FALSE, D3DMCS_COLOR1, D3DMCS_COLOR1, 0.125f + 0.5f * 0.5f, 0.5f * ga + 0.25f * 0.5f,
         0.25f * ga},
        {"unlit", FALSE, TRUE, D3DMCS_COLOR1, D3DMCS_COLOR1, vr, vg, vb},
    };
    const LitVertex quad[4] = {{-1.0f, 1.0f, 5.0f, 0.0f, 0.0f, -1.0f, 0xff8040ffu},
                               {1.0f, 1.0f, 5.0f, 0.0f, 0.0f, -1.0f, 0xff8040ffu},
                               {-1.0f, -1.0f, 5.0f, 0.0f, 0.0f, -1.0f, 0xff8040ffu},
                               {1.0f, -1.0f, 5.0f, 0.0f, 0.0f, -1.0f, 0xff8040ffu}};
    for (const Case &c : cases) {
        BeginOrthographicFrame(d);
        d->SetMaterial(&m);
        d->SetLight(0, &light);
        d->LightEnable(0, TRUE);
        for (DWORD i = 1; i < 8; i++) d->LightEnable(i, FALSE);
        d->SetRenderState(D3DRS_AMBIENT, 0xff404040u);
        d->SetRenderState(D3DRS_LIGHTING, c.lighting);
        d->SetRenderState(D3DRS_COLORVERTEX, c.colourVertex);
        d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, c.diffuseSource);
        d->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, c.ambientSource);
        d->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        SelectDiffuseStages(d);
        d->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), D3D_OK);
        QKEngineFrameEndNoPresent();
        const std::vector<uint32_t> pixels = D3D8ReadBackBuffer(d);
        ASSERT_EQ(pixels.size(), 640u * 480u);
        const uint32_t p = pixels[240 * 640 + 320];
        EXPECT_NEAR(float((p >> 16) & 0xff), c.red * 255.0f, 1.5f) << c.what;
        EXPECT_NEAR(float((p >> 8) & 0xff), c.green * 255.0f, 1.5f) << c.what;
        EXPECT_NEAR(float(p & 0xff), c.blue * 255.0f, 1.5f) << c.what;
    }
}

}  // namespace
