// The engine's vertex and pixel programs on the headless GL device: a quad
// of bump vertices in clip space, flat textures, and the pixel at its centre
// against each pairing's formula.
#include "engine/QK3D/DX/QKShader.h"

#include "platform/d3d8/d3d8.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct LitVertex {  // VS8
    float x, y, z, nx, ny, nz;
    D3DCOLOR colour;
    float u, v;
};
struct ColouredVertex {  // VS9, VS10
    float x, y, z, nx, ny, nz;
    D3DCOLOR first, second;
    float u, v;
};

struct BumpVertex {
    float x, y, z, nx, ny, nz;
    D3DCOLOR first, second;
    float u, v;
    float tx, ty, tz, bx, by, bz;
};
static_assert(sizeof(BumpVertex) == 64);

class ShaderGL : public testing::Test {
protected:
    void SetUp() override
    {
        mD3D = D3D8CreateGL();
        ASSERT_NE(mD3D, nullptr);
        D3DPRESENT_PARAMETERS p = D3D8WindowedTestParams(32, 32);
        if (mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &mDevice) != D3D_OK)
            GTEST_SKIP() << "no GL device here";
        for (uint32_t i = 1; i <= 10; i++)
            ASSERT_EQ(mDevice->CreateVertexShader(QKShaderVertexDeclaration(i), QKShaderVertexTokens(i), &mVS[i],
                                                  D3DUSAGE_SOFTWAREPROCESSING),
                      D3D_OK)
                << "VS" << i;
        for (uint32_t i = 0; i < 5; i++) ASSERT_EQ(mDevice->CreatePixelShader(QKShaderPixelTokens(i), &mPS[i]), D3D_OK);
        mTextures[0] = Flat(0xff80ff80u);
        mTextures[1] = Flat(0xff0000ffu);
        mTextures[2] = Flat(0xff8080ffu);  // the normal straight out, gloss 1
        // The reflection cube: +z red, -z blue, the other faces green.
        ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mCube), D3D_OK);
        const uint32_t faces[6] = {0xff00ff00u, 0xff00ff00u, 0xff00ff00u, 0xff00ff00u, 0xffff0000u, 0xff0000ffu};
        for (int f = 0; f < 6; f++) {
            D3DLOCKED_RECT locked;
            ASSERT_EQ(mCube->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0), D3D_OK);
            std::memcpy(locked.pBits, &faces[f], 4);
            mCube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
        }
    }
    void TearDown() override
    {
        if (mDevice) {
            for (int s = 0; s < 3; s++) mDevice->SetTexture(DWORD(s), nullptr);
            for (IDirect3DTexture8 *t : mTextures)
                if (t) t->Release();
            if (mCube) mCube->Release();
            mDevice->Release();
        }
        if (mD3D) mD3D->Release();
    }
    IDirect3DTexture8 *Flat(uint32_t argb)
    {
        IDirect3DTexture8 *t = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        std::memcpy(locked.pBits, &argb, 4);
        t->UnlockRect(0);
        return t;
    }
    void Constant(uint32_t reg, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        mDevice->SetVertexShaderConstant(reg, v, 1);
    }
    // The constants every case starts from: clip and world the identity,
    // ambient (0.25, 0.5, 0.75), light white along light, eye at (0, 0, -1).
    void Begin(const float light[3])
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1.0f, 0);
        mDevice->BeginScene();
        mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        mDevice->SetRenderState(D3DRS_ZENABLE, FALSE);
        Constant(0, 0, 0, 0, 0);
        Constant(1, 1, 1, 1, 1);
        Constant(2, 0.5f, 0.5f, 0.5f, 0.5f);
        for (uint32_t r = 0; r < 4; r++) {
            float row[4] = {0, 0, 0, 0};
            row[r] = 1.0f;
            mDevice->SetVertexShaderConstant(3 + r, row, 1);   // clip := position
            mDevice->SetVertexShaderConstant(12 + r, row, 1);  // world := identity
        }
        Constant(7, 0.25f, 0.5f, 0.75f, 1.0f);
        Constant(8, 1, 1, 1, 1);
        Constant(9, light[0], light[1], light[2], 1.0f);
        Constant(10, 0, 0, -1, 1);
        Constant(11, 1, 1, 1, 1);
        for (int s = 0; s < 3; s++) mDevice->SetTexture(DWORD(s), mTextures[s]);
    }
    // A quad of four copies of the corner vertex, its first two floats
    // placed at the corners of (-0.5, 0.5) squared; the centre pixel.
    template <typename Vertex>
    uint32_t Quad(uint32_t vs, uint32_t ps, const Vertex &corner)
    {
        Vertex quad[4] = {corner, corner, corner, corner};
        const float xs[4] = {-0.5f, 0.5f, -0.5f, 0.5f}, ys[4] = {0.5f, 0.5f, -0.5f, -0.5f};
        for (int k = 0; k < 4; k++) {
            quad[k].x = xs[k];
            quad[k].y = ys[k];
        }
        mDevice->SetVertexShader(mVS[vs]);
        mDevice->SetPixelShader(mPS[ps]);
        EXPECT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        mDevice->SetPixelShader(0);
        mDevice->SetVertexShader(D3DFVF_XYZ);
        mDevice->EndScene();
        return D3D8ReadBackBuffer(mDevice)[16 * 32 + 16];
    }
    // A bump vertex quad; its normal along y, or towards the eye (-z) for
    // the reflection cases, whose stage 1 is the cube.
    uint32_t Draw(uint32_t vs, uint32_t ps, const float light[3], bool reflect = false)
    {
        Begin(light);
        if (reflect) mDevice->SetTexture(1, mCube);
        BumpVertex corner = {0, 0, 0.5f, 0, 1, 0, 0xff808080u, 0xff406020u, 0.5f, 0.5f, 1, 0, 0, 0, 0, 1};
        if (reflect) {
            corner.ny = 0.0f;
            corner.nz = -1.0f;
        }
        return Quad(vs, ps, corner);
    }

    IDirect3D8 *mD3D = nullptr;
    IDirect3DDevice8 *mDevice = nullptr;
    DWORD mVS[11] = {}, mPS[5] = {};
    IDirect3DTexture8 *mTextures[3] = {};
    IDirect3DCubeTexture8 *mCube = nullptr;
};

// The vertex's first colour is grey 0x80, its second (0x40, 0x60, 0x20);
// texture 0 is (0x80, 0xff, 0x80), the normal map straight out. With the
// light along the third tangent axis the packed light vector is (0.5, 0.5,
// 1), so PS1's N . L is 1 and it gives 2 x v0 x t0; a light along the normal
// axis instead is at right angles to the map's normal: black.
TEST_F(ShaderGL, EachPairingGivesItsFormulaAtTheQuadCentre)
{
    const float alongB[3] = {0, 0, 1}, alongN[3] = {0, 1, 0};
    struct {
        uint32_t vs, ps;
        const float *light;
        uint32_t expect;
        const char *formula;
    } cases[] = {
        {1, 0, alongB, 0xff208060u, "2 x (v2 x c7) x t0"},
        {2, 1, alongB, 0xff40c020u, "2 x (v3 x c8) x t0, N . L = 1"},
        {2, 1, alongN, 0xff000000u, "N . L = 0"},
        {5, 0, alongB, 0xff40c020u, "2 x (v3, 1) x t0"},
        {6, 1, alongB, 0xff80ff80u, "2 x (v3 alpha x c8 x v2) x t0"},
    };
    for (const auto &c : cases)
        EXPECT_PRED3(D3D8ArgbNear, Draw(c.vs, c.ps, c.light), c.expect, 3) << "VS" << c.vs << " PS" << c.ps << ": " << c.formula;
}

// VS8: the colour x (max(N . c9, 0) x c8 + c7) with the light along the
// normal; VS10: (v3, 1); VS9: (v3, f) x v2 with f = 1 - (0.5 - 0.25) x 2
// at clip depth 0.5. PS0 doubles with texture 0 and keeps the diffuse alpha.
TEST_F(ShaderGL, LitAndColouredProgramsGiveTheirFormulas)
{
    const float up[3] = {0, 1, 0};
    Begin(up);
    const LitVertex lit = {0, 0, 0.5f, 0, 1, 0, 0xff404040u, 0.5f, 0.5f};
    // 0x40 x (1.25, 1.5, 1.75), doubled with (0x80, 0xff, 0x80).
    EXPECT_PRED3(D3D8ArgbNear, Quad(8, 0, lit), 0xff50c070u, 3) << "VS8";
    Begin(up);
    const ColouredVertex coloured = {0, 0, 0.5f, 0, 1, 0, 0xff808080u, 0x20406020u, 0.5f, 0.5f};
    EXPECT_PRED3(D3D8ArgbNear, Quad(10, 0, coloured), 0xff40c020u, 3) << "VS10";
    Begin(up);
    Constant(20, 0.25f, 2.0f, 1.0f, 1.0f);
    // (v3 rgb, 0.5) x v2 (grey 0x80, alpha 1), doubled with t0.
    EXPECT_PRED3(D3D8ArgbNear, Quad(9, 0, coloured), 0x80206010u, 3) << "VS9";
}

// The eye at (0, 0, -1) sees the quad at depth 0.5 facing it: the ray
// (0, 0, 1.5) reflects about the normal (0, 0, -1) back along -z, the blue
// face; PS2 shows t0 alpha x gloss x the cube. Without the reflection the
// ray would hit the red face.
TEST_F(ShaderGL, ReflectionProgramsSendTheEyesRayBackOffTheNormal)
{
    const float alongB[3] = {0, 0, 1};
    for (uint32_t vs : {3u, 4u, 7u})
        EXPECT_PRED3(D3D8ArgbNear, Draw(vs, 2, alongB, true), 0xff0000ffu, 3) << "VS" << vs;
}

}  // namespace
