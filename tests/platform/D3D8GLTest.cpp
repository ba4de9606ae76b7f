// The GL backend headless (EGL without a display, Mesa's software
// rasteriser): real pixels read back from the back buffer.
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx8/d3dx8.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

struct TLVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
};

class D3D8GL : public testing::Test {
protected:
    void SetUp() override
    {
        mD3D = D3D8CreateGL();
        ASSERT_NE(mD3D, nullptr);
        D3DPRESENT_PARAMETERS p = Params(64, 48);
        ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &mDevice),
                  D3D_OK);
    }
    void TearDown() override
    {
        if (mDevice) mDevice->Release();
        if (mD3D) mD3D->Release();
    }
    static D3DPRESENT_PARAMETERS Params(UINT w, UINT h)
    {
        return D3D8WindowedTestParams(w, h);
    }
    std::vector<uint32_t> ReadBack(UINT *width = nullptr, UINT *height = nullptr)
    {
        return D3D8ReadBackBuffer(mDevice, width, height);
    }
    IDirect3D8 *mD3D = nullptr;
    IDirect3DDevice8 *mDevice = nullptr;
};

TEST_F(D3D8GL, ClearFillsEveryPixelOfTheBackBuffer)
{
    ASSERT_EQ(mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff336699, 1.0f, 0), D3D_OK);
    UINT w = 0, h = 0;
    std::vector<uint32_t> pixels = ReadBack(&w, &h);
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 48u);
    size_t wrong = 0;
    for (uint32_t p : pixels) wrong += p != 0xff336699u;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The presented frame stays readable until the next frame draws.
    EXPECT_EQ(ReadBack()[0], 0xff336699u);
}

TEST_F(D3D8GL, ClearKeepsToTheRectanglesGiven)
{
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    D3DRECT r = {10, 5, 20, 15};
    mDevice->Clear(1, &r, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0);
    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    EXPECT_EQ(pixels[5 * 64 + 10], 0xffffffffu);
    EXPECT_EQ(pixels[14 * 64 + 19], 0xffffffffu);
    EXPECT_EQ(pixels[4 * 64 + 10], 0xff000000u);
    EXPECT_EQ(pixels[15 * 64 + 19], 0xff000000u);
    EXPECT_EQ(pixels[5 * 64 + 20], 0xff000000u);
}

struct QuadCase {
    D3DFORMAT format;
    uint32_t texel;  // exactly representable in the format
};

class D3D8GLQuad : public D3D8GL, public testing::WithParamInterface<QuadCase> {};

TEST_P(D3D8GLQuad, TexturedPretransformedQuadShowsTheTexture)
{
    const QuadCase &c = GetParam();
    IDirect3DTexture8 *tex = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_MANAGED, &tex), D3D_OK);
    // Fill through a staging surface and the D3DX conversion, as the
    // texture module does.
    IDirect3DSurface8 *staging = nullptr, *level = nullptr;
    ASSERT_EQ(mDevice->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &staging), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(staging->LockRect(&locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch)[x] = c.texel;
    staging->UnlockRect();
    ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(level, nullptr, nullptr, staging, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3D_OK);
    level->Release();
    staging->Release();

    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.0f, 0);
    mDevice->BeginScene();
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    mDevice->SetVertexShader(0x1c4);
    TLVertex quad[4] = {
        {15.5f, 11.5f, 0.5f, 1.0f, 0xffffffff, 0, 0.0f, 0.0f},
        {47.5f, 11.5f, 0.5f, 1.0f, 0xffffffff, 0, 1.0f, 0.0f},
        {15.5f, 35.5f, 0.5f, 1.0f, 0xffffffff, 0, 0.0f, 1.0f},
        {47.5f, 35.5f, 0.5f, 1.0f, 0xffffffff, 0, 1.0f, 1.0f},
    };
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), D3D_OK);
    mDevice->EndScene();
    mDevice->SetTexture(0, nullptr);
    tex->Release();

    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    uint32_t opaque = c.texel | 0xff000000u;
    size_t inside = 0, outside = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            bool in = x >= 16 && x < 48 && y >= 12 && y < 36;
            uint32_t p = pixels[(size_t)y * 64 + x] | 0xff000000u;
            if (in)
                inside += p != opaque;
            else
                outside += p != 0xff0000ffu;
        }
    EXPECT_EQ(inside, 0u) << "centre 0x" << std::hex << pixels[24 * 64 + 32];
    EXPECT_EQ(outside, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, D3D8GLQuad,
                         testing::Values(QuadCase{D3DFMT_A8R8G8B8, 0xff20c040}, QuadCase{D3DFMT_X8R8G8B8, 0xff804020},
                                         QuadCase{D3DFMT_R5G6B5, 0xff00ff00}, QuadCase{D3DFMT_A4R4G4B4, 0xffcc3311},
                                         QuadCase{D3DFMT_DXT1, 0xffff0000}, QuadCase{D3DFMT_R8G8B8, 0xff336699},
                                         QuadCase{D3DFMT_X1R5G5B5, 0xffff00ff}, QuadCase{D3DFMT_A1R5G5B5, 0xff00ffff},
                                         QuadCase{D3DFMT_DXT3, 0xffffff00}));

// The quad's first triangle runs clockwise on screen.
TEST_F(D3D8GL, CullModeDropsTrianglesByTheirScreenWinding)
{
    struct {
        DWORD cull, writeMask;
        uint32_t expect;
    } cases[] = {
        {D3DCULL_CCW, 0xf, 0xffffff00u},
        {D3DCULL_NONE, 0xf, 0xffffff00u},
        {D3DCULL_CW, 0xf, 0xff000080u},
        {D3DCULL_NONE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA, 0xffff0080u},
    };
    for (const auto &c : cases) {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000080, 1.0f, 0);
        mDevice->BeginScene();
        mDevice->SetRenderState(D3DRS_CULLMODE, c.cull);
        mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, c.writeMask);
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        mDevice->SetVertexShader(0x1c4);
        TLVertex quad[4] = {
            {0.0f, 0.0f, 0.5f, 1.0f, 0xffffff00, 0, 0.0f, 0.0f},
            {64.0f, 0.0f, 0.5f, 1.0f, 0xffffff00, 0, 1.0f, 0.0f},
            {0.0f, 48.0f, 0.5f, 1.0f, 0xffffff00, 0, 0.0f, 1.0f},
            {64.0f, 48.0f, 0.5f, 1.0f, 0xffffff00, 0, 1.0f, 1.0f},
        };
        mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
        mDevice->EndScene();
        EXPECT_EQ(ReadBack()[20 * 64 + 30], c.expect) << "cull " << c.cull << " mask " << c.writeMask;
    }
}

// What the 2D and mesh code hand the stage program: pre-transformed vertices
// with their reciprocal w, the specular alpha as fog factor, and the stage
// states the render-state cache and the shader modes write.
class D3D8GLStages : public D3D8GL {
protected:
    // A texture of width x 1 texels, one ARGB each.
    IDirect3DTexture8 *Texture(const std::vector<uint32_t> &texels)
    {
        IDirect3DTexture8 *tex = nullptr;
        EXPECT_EQ(mDevice->CreateTexture(UINT(texels.size()), 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex),
                  D3D_OK);
        if (!tex) return nullptr;
        D3DLOCKED_RECT locked;
        EXPECT_EQ(tex->LockRect(0, &locked, nullptr, 0), D3D_OK);
        std::memcpy(locked.pBits, texels.data(), texels.size() * 4);
        tex->UnlockRect(0);
        return tex;
    }
    // A quad over x0..x1, y0..y1 with the given rhw at its left and right
    // edges, u 0 on the left and 1 on the right.
    void Quad(float x0, float x1, float y0, float y1, float rhwLeft, float rhwRight, D3DCOLOR diffuse,
              D3DCOLOR specular)
    {
        TLVertex quad[4] = {
            {x0, y0, 0.5f, rhwLeft, diffuse, specular, 0.0f, 0.0f},
            {x1, y0, 0.5f, rhwRight, diffuse, specular, 1.0f, 0.0f},
            {x0, y1, 0.5f, rhwLeft, diffuse, specular, 0.0f, 1.0f},
            {x1, y1, 0.5f, rhwRight, diffuse, specular, 1.0f, 1.0f},
        };
        mDevice->SetVertexShader(0x1c4);
        ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), D3D_OK);
    }
    void Begin()
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
        mDevice->BeginScene();
        mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }
    // The first stage passes the diffuse colour and alpha on.
    void SelectDiffuse()
    {
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // Quads 12 pixels wide side by side, each drawn in the diffuse colour
    // that setUp returns after setting the quad's states; the scene ended,
    // the colour channels in the middle of each (the alpha written is the
    // diffuse's own).
    std::vector<uint32_t> QuadsSideBySide(size_t n, const std::function<D3DCOLOR(size_t)> &setUp)
    {
        for (size_t i = 0; i < n; ++i) {
            const float x = 12.0f * (float)i;
            Quad(x, x + 12.0f, 0, 48, 1, 1, setUp(i), 0);
        }
        mDevice->EndScene();
        std::vector<uint32_t> pixels = ReadBack(), middles;
        if (pixels.size() != 64u * 48u) return middles;
        for (size_t i = 0; i < n; ++i) middles.push_back(pixels[24 * 64 + 12 * i + 6] & 0xffffffu);
        return middles;
    }
    template <class Case>
    static std::vector<uint32_t> Expected(const std::vector<Case> &cases)
    {
        std::vector<uint32_t> out;
        for (const Case &c : cases) out.push_back(c.expect & 0xffffffu);
        return out;
    }
};

// The far edge has a quarter of the near one's rhw: u reaches the middle of
// the texture at 80 % of the way across the screen, not at half of it.
TEST_F(D3D8GLStages, PretransformedTexturingIsPerspectiveCorrect)
{
    IDirect3DTexture8 *tex = Texture({0xffff0000u, 0xff0000ffu});
    ASSERT_NE(tex, nullptr);
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    Quad(8.0f, 56.0f, 8.0f, 40.0f, 1.0f, 0.25f, 0xffffffff, 0);
    mDevice->EndScene();
    mDevice->SetTexture(0, nullptr);
    tex->Release();
    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    // Pixel x lies (x - 8) / 48 of the way across.
    for (int x : {10, 30, 40, 45}) EXPECT_EQ(pixels[24 * 64 + x], 0xffff0000u) << x;
    for (int x : {48, 50, 54}) EXPECT_EQ(pixels[24 * 64 + x], 0xff0000ffu) << x;
}

// With fog on and no table fog the specular alpha is the fog factor: 255
// keeps the colour, 0 gives the fog colour. The specular colour is added
// only with specular on.
TEST_F(D3D8GLStages, SpecularAlphaIsTheFogFactor)
{
    Begin();
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    mDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    mDevice->SetRenderState(D3DRS_FOGCOLOR, 0xff00ff00);
    Quad(0, 16, 0, 16, 1, 1, 0xffff0000, 0xff000040);
    Quad(16, 32, 0, 16, 1, 1, 0xffff0000, 0x00000040);
    Quad(32, 48, 0, 16, 1, 1, 0xffff0000, 0x80000040);
    mDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    Quad(48, 64, 0, 16, 1, 1, 0xffff0000, 0x00000040);
    mDevice->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    Quad(0, 16, 16, 32, 1, 1, 0xffff0000, 0x00000040);
    mDevice->EndScene();
    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    EXPECT_EQ(pixels[8 * 64 + 8], 0xffff0000u);
    EXPECT_EQ(pixels[8 * 64 + 24], 0xff00ff00u);
    EXPECT_PRED3(D3D8ArgbNear, pixels[8 * 64 + 40], 0xff807f00u, 1);
    EXPECT_EQ(pixels[8 * 64 + 56], 0xffff0000u) << "no fog while fog is off";
    EXPECT_EQ(pixels[24 * 64 + 8], 0xffff0040u);
}

// Two stages: the texture times the diffuse colour, then the texture
// factor added; the alpha modulated and passed on.
TEST_F(D3D8GLStages, StagesCombineAsTheirStatesSay)
{
    IDirect3DTexture8 *tex = Texture({0x80808080u});
    ASSERT_NE(tex, nullptr);
    Begin();
    mDevice->SetTexture(0, tex);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    mDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00204000);
    Quad(0, 64, 0, 48, 1, 1, 0xffff80ff, 0);
    mDevice->EndScene();
    mDevice->SetTexture(0, nullptr);
    tex->Release();
    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    // 0x80 x 0xff, 0x80 x 0x80, 0x80 x 0xff, then + 0x20, 0x40, 0.
    EXPECT_PRED3(D3D8ArgbNear, pixels[24 * 64 + 32], 0x80a08080u, 1);
}

// Each draw takes the states set when it is made, whichever draws came
// before it in the frame: the alpha test and the stage operations switched
// on, off and back between quads side by side.
TEST_F(D3D8GLStages, EachDrawKeepsTheStatesSetForIt)
{
    Begin();
    mDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xff0000ffu);
    mDevice->SetRenderState(D3DRS_ALPHAREF, 0x80);
    mDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    struct Case {
        DWORD colorArg;  // of SELECTARG1
        BOOL alphaTest;
        D3DCOLOR diffuse;
        D3DCOLOR expect;
    };
    const std::vector<Case> cases = {
        {D3DTA_DIFFUSE, FALSE, 0x40ff0000u, 0xffff0000u},
        {D3DTA_DIFFUSE, TRUE, 0x40ff0000u, 0xff000000u},  // fails the test: the clear colour stays
        {D3DTA_TFACTOR, FALSE, 0x40ff0000u, 0xff0000ffu},
        {D3DTA_DIFFUSE, TRUE, 0xc000ff00u, 0xff00ff00u},
        {D3DTA_DIFFUSE, FALSE, 0x40ff0000u, 0xffff0000u},
    };
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    EXPECT_EQ(QuadsSideBySide(cases.size(),
                              [&](size_t i) {
                                  mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, cases[i].colorArg);
                                  mDevice->SetRenderState(D3DRS_ALPHATESTENABLE, cases[i].alphaTest);
                                  return cases[i].diffuse;
                              }),
              Expected(cases));
}

// The second stage's texture released and replaced between draws, then
// its texels changed between two draws of it: each draw shows the texels
// the stage holds when it is made.
TEST_F(D3D8GLStages, EachDrawSamplesTheTexturesItsStagesHoldNow)
{
    Begin();
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    mDevice->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    IDirect3DTexture8 *red = Texture({0xffff0000u});
    ASSERT_NE(red, nullptr);
    mDevice->SetTexture(1, red);
    Quad(0, 16, 0, 48, 1, 1, 0xffffffff, 0);
    mDevice->SetTexture(1, nullptr);
    red->Release();
    IDirect3DTexture8 *blue = Texture({0xff0000ffu});
    ASSERT_NE(blue, nullptr);
    mDevice->SetTexture(1, blue);
    Quad(16, 32, 0, 48, 1, 1, 0xffffffff, 0);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(blue->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *static_cast<uint32_t *>(locked.pBits) = 0xff00ff00u;
    blue->UnlockRect(0);
    Quad(32, 48, 0, 48, 1, 1, 0xffffffff, 0);
    mDevice->EndScene();
    mDevice->SetTexture(1, nullptr);
    blue->Release();
    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    EXPECT_EQ(pixels[24 * 64 + 8], 0xffff0000u);
    EXPECT_EQ(pixels[24 * 64 + 24], 0xff0000ffu);
    EXPECT_EQ(pixels[24 * 64 + 40], 0xff00ff00u);
}

// A stage's texture factor is a uniform of the program the stage states
// choose: each program must receive the factor in force when it draws,
// even when another program took the same value in between.
TEST_F(D3D8GLStages, EachProgramDrawsWithTheFactorInForceNow)
{
    Begin();
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    mDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    struct Case {
        DWORD colorOp;  // SELECTARG1 of the factor, or the factor times the diffuse
        D3DCOLOR factor;
        D3DCOLOR diffuse;
        D3DCOLOR expect;
    };
    const std::vector<Case> cases = {
        {D3DTOP_SELECTARG1, 0xffff0000u, 0xffffffffu, 0xffff0000u},
        {D3DTOP_MODULATE, 0xff0000ffu, 0xffffffffu, 0xff0000ffu},
        {D3DTOP_SELECTARG1, 0xff0000ffu, 0xffffffffu, 0xff0000ffu},
        {D3DTOP_MODULATE, 0xff0000ffu, 0xff00ff00u, 0xff000000u},
        {D3DTOP_MODULATE, 0xff00ff00u, 0xff00ff00u, 0xff00ff00u},
    };
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    EXPECT_EQ(QuadsSideBySide(cases.size(),
                              [&](size_t i) {
                                  mDevice->SetTextureStageState(0, D3DTSS_COLOROP, cases[i].colorOp);
                                  mDevice->SetRenderState(D3DRS_TEXTUREFACTOR, cases[i].factor);
                                  return cases[i].diffuse;
                              }),
              Expected(cases));
}

// A clear sets the colour and depth write masks itself: the draws after it
// still write only what their states let them, with no state set again.
TEST_F(D3D8GLStages, WriteMasksHoldAcrossAClear)
{
    Begin();
    SelectDiffuse();
    // Left half: only red is written, before and after a clear to blue.
    mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    Quad(0, 32, 0, 24, 1, 1, 0xffffffffu, 0);
    D3DRECT blue = {0, 24, 32, 48};
    mDevice->Clear(1, &blue, D3DCLEAR_TARGET, 0xff0000ffu, 1.0f, 0);
    Quad(0, 32, 24, 48, 1, 1, 0xffffffffu, 0);
    // Right half: depth tested and never written, so the farther quad
    // drawn last still passes where the nearer one lies, also after a
    // clear of the depth (which writes it).
    mDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    mDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    mDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    mDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    Quad(32, 64, 0, 48, 1, 1, 0xffff0000u, 0);
    mDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    TLVertex nearer[4] = {
        {32, 0, 0.25f, 1, 0xff00ff00u, 0, 0, 0}, {64, 0, 0.25f, 1, 0xff00ff00u, 0, 0, 0},
        {32, 48, 0.25f, 1, 0xff00ff00u, 0, 0, 0}, {64, 48, 0.25f, 1, 0xff00ff00u, 0, 0, 0}};
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nearer, sizeof(TLVertex)), D3D_OK);
    Quad(32, 64, 0, 48, 1, 1, 0xffffff00u, 0);
    mDevice->EndScene();
    std::vector<uint32_t> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), 64u * 48u);
    EXPECT_EQ(pixels[12 * 64 + 16] & 0xffffffu, 0xff0000u) << "red written over black";
    EXPECT_EQ(pixels[36 * 64 + 16] & 0xffffffu, 0xff00ffu) << "red written over the clear's blue";
    EXPECT_EQ(pixels[24 * 64 + 48] & 0xffffffu, 0xffff00u) << "the nearer quad wrote no depth";
}

// Blending on, then off with other factors after a clear, then on again
// with the first factors: each draw blends with the factors it was given.
TEST_F(D3D8GLStages, BlendFactorsHoldAcrossAClear)
{
    Begin();
    SelectDiffuse();
    struct Case {
        BOOL blend;
        DWORD factor;  // source and destination
        D3DCOLOR diffuse;
        D3DCOLOR expect;
    };
    const std::vector<Case> cases = {
        {TRUE, D3DBLEND_ONE, 0xff800000u, 0x800000u},   // added to the black
        {FALSE, D3DBLEND_ZERO, 0xff008000u, 0x008000u},  // drawn as is over the clear's blue
        {TRUE, D3DBLEND_ONE, 0xff800000u, 0x800080u},   // added to the blue
    };
    EXPECT_EQ(QuadsSideBySide(cases.size(),
                              [&](size_t i) {
                                  if (i == 1) {
                                      D3DRECT blue = {12, 0, 36, 48};
                                      mDevice->Clear(1, &blue, D3DCLEAR_TARGET, 0xff000080u, 1.0f, 0);
                                  }
                                  mDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, cases[i].blend);
                                  mDevice->SetRenderState(D3DRS_SRCBLEND, cases[i].factor);
                                  mDevice->SetRenderState(D3DRS_DESTBLEND, cases[i].factor);
                                  return cases[i].diffuse;
                              }),
              Expected(cases));
}

// Vertices and indices drawn from buffers, then rewritten in part and in
// whole between frames, and a buffer let go and made anew: each draw shows
// the data the buffers hold when it is made.
class D3D8GLBuffers : public D3D8GLStages, public testing::WithParamInterface<DWORD> {
protected:
    // Three quads side by side, four strip vertices each, in one colour.
    static void FillQuads(TLVertex *v, const D3DCOLOR colours[3])
    {
        for (int q = 0; q < 3; ++q) {
            const float x0 = 16.0f * (float)q, x1 = x0 + 16.0f;
            const float xy[4][2] = {{x0, 0}, {x1, 0}, {x0, 48}, {x1, 48}};
            for (int k = 0; k < 4; ++k) v[q * 4 + k] = {xy[k][0], xy[k][1], 0.5f, 1, colours[q], 0, 0, 0};
        }
    }
    IDirect3DVertexBuffer8 *Vertices(const D3DCOLOR colours[3])
    {
        IDirect3DVertexBuffer8 *vb = nullptr;
        EXPECT_EQ(mDevice->CreateVertexBuffer(12 * sizeof(TLVertex), GetParam(), 0x1c4, D3DPOOL_DEFAULT, &vb), D3D_OK);
        if (!vb) return nullptr;
        uint8_t *at = nullptr;
        EXPECT_EQ(vb->Lock(0, 0, &at, 0), D3D_OK);
        FillQuads(reinterpret_cast<TLVertex *>(at), colours);
        vb->Unlock();
        return vb;
    }
    void WriteIndices(IDirect3DIndexBuffer8 *ib, uint16_t first)
    {
        uint8_t *at = nullptr;
        ASSERT_EQ(ib->Lock(0, 0, &at, 0), D3D_OK);
        const uint16_t quad[6] = {uint16_t(first), uint16_t(first + 1), uint16_t(first + 2),
                                  uint16_t(first + 2), uint16_t(first + 1), uint16_t(first + 3)};
        std::memcpy(at, quad, sizeof quad);
        ib->Unlock();
    }
    void Frame()
    {
        Begin();
        SelectDiffuse();
        mDevice->SetVertexShader(0x1c4);
    }
    // The colour in the middle of each quad and of the strip right of them.
    std::vector<uint32_t> Middles()
    {
        std::vector<uint32_t> pixels = ReadBack();
        if (pixels.size() != 64u * 48u) return {};
        return {pixels[24 * 64 + 8] & 0xffffffu, pixels[24 * 64 + 24] & 0xffffffu, pixels[24 * 64 + 40] & 0xffffffu,
                pixels[24 * 64 + 56] & 0xffffffu};
    }
};

TEST_P(D3D8GLBuffers, EachDrawShowsWhatItsBuffersHoldNow)
{
    const D3DCOLOR colours[3] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu};
    IDirect3DVertexBuffer8 *vb = Vertices(colours);
    IDirect3DIndexBuffer8 *ib = nullptr;
    ASSERT_EQ(mDevice->CreateIndexBuffer(12, GetParam(), D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    ASSERT_NE(vb, nullptr);
    WriteIndices(ib, 0);

    // The first quad from the start, the second through indices from a base
    // vertex, the third from a start vertex.
    Frame();
    mDevice->SetStreamSource(0, vb, sizeof(TLVertex));
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    mDevice->SetIndices(ib, 4);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 8, 2), D3D_OK);
    mDevice->EndScene();
    EXPECT_EQ(Middles(), (std::vector<uint32_t>{0xff0000u, 0x00ff00u, 0x0000ffu, 0}));

    // The second quad's vertices rewritten alone, the indices rewritten to
    // name the third quad's from base 0: the first quad is not drawn.
    uint8_t *at = nullptr;
    ASSERT_EQ(vb->Lock(4 * sizeof(TLVertex), 4 * sizeof(TLVertex), &at, 0), D3D_OK);
    for (int k = 0; k < 4; ++k) reinterpret_cast<TLVertex *>(at)[k].diffuse = 0xffffff00u;
    vb->Unlock();
    WriteIndices(ib, 8);
    Frame();
    mDevice->SetStreamSource(0, vb, sizeof(TLVertex));
    mDevice->SetIndices(ib, 0);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 8, 4, 0, 2), D3D_OK);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    mDevice->EndScene();
    EXPECT_EQ(Middles(), (std::vector<uint32_t>{0, 0xffff00u, 0x0000ffu, 0}));

    // Both let go and made anew with other colours.
    mDevice->SetStreamSource(0, nullptr, 0);
    mDevice->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
    const D3DCOLOR others[3] = {0xff00ffffu, 0xffff00ffu, 0xffffffffu};
    vb = Vertices(others);
    ASSERT_NE(vb, nullptr);
    ASSERT_EQ(mDevice->CreateIndexBuffer(12, GetParam(), D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    WriteIndices(ib, 4);
    Frame();
    mDevice->SetStreamSource(0, vb, sizeof(TLVertex));
    mDevice->SetIndices(ib, 0);
    EXPECT_EQ(mDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 4, 0, 2), D3D_OK);
    EXPECT_EQ(mDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    mDevice->EndScene();
    EXPECT_EQ(Middles(), (std::vector<uint32_t>{0x00ffffu, 0xff00ffu, 0, 0}));
    mDevice->SetStreamSource(0, nullptr, 0);
    mDevice->SetIndices(nullptr, 0);
    vb->Release();
    ib->Release();
}

// Written once and drawn often (meshes), and rewritten every frame.
INSTANTIATE_TEST_SUITE_P(Usage, D3D8GLBuffers, testing::Values(DWORD(D3DUSAGE_WRITEONLY), DWORD(D3DUSAGE_DYNAMIC)));

// Transformed vertices seen by an identity view through a parallel
// projection: x and y from -1 to 1 cover the back buffer, depth 0 to 10.
class D3D8GLTransformed : public D3D8GL {
protected:
    struct Vertex {
        float x, y, z, nx, ny, nz;
        D3DCOLOR diffuse, specular;
        float u, v;
    };
    static constexpr DWORD kFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
    static D3DMATRIX Diagonal(float x, float y, float z)
    {
        D3DMATRIX m = {};
        m.m[0][0] = x;
        m.m[1][1] = y;
        m.m[2][2] = z;
        m.m[3][3] = 1.0f;
        return m;
    }
    void Begin()
    {
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
        mDevice->BeginScene();
        mDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        mDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        D3DMATRIX identity = Diagonal(1, 1, 1), projection = Diagonal(1, 1, 0.1f);
        mDevice->SetTransform(D3DTS_WORLD, &identity);
        mDevice->SetTransform(D3DTS_VIEW, &identity);
        mDevice->SetTransform(D3DTS_PROJECTION, &projection);
    }
    // A quad facing the eye over x0..x1, y0..y1 at depth z, u 0 to u1.
    void Quad(float x0, float x1, float y0, float y1, float z, D3DCOLOR diffuse, D3DCOLOR specular, float u1 = 1.0f)
    {
        Vertex quad[4] = {
            {x0, y1, z, 0, 0, -1, diffuse, specular, 0.0f, 0.0f},
            {x1, y1, z, 0, 0, -1, diffuse, specular, u1, 0.0f},
            {x0, y0, z, 0, 0, -1, diffuse, specular, 0.0f, 1.0f},
            {x1, y0, z, 0, 0, -1, diffuse, specular, u1, 1.0f},
        };
        mDevice->SetVertexShader(kFormat);
        ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    }
    uint32_t Centre() { return ReadBack()[24 * 64 + 32]; }
};

// The eye looks along +z at a quad facing it: the reflection runs back
// along -z, then through the stage's texture matrix, and picks a face of
// the cube bound to the stage.
TEST_F(D3D8GLTransformed, ReflectionVectorPicksTheCubeFaceThroughTheTextureMatrix)
{
    const uint32_t faces[6] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffff00u, 0xff00ffffu, 0xffff00ffu};
    IDirect3DCubeTexture8 *cube = nullptr;
    ASSERT_EQ(mDevice->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0), D3D_OK);
        std::memcpy(locked.pBits, &faces[f], 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    D3DMATRIX turnY = Diagonal(-1, 1, -1), zToX = {}, identity = Diagonal(1, 1, 1);
    zToX.m[0][2] = 1.0f;
    zToX.m[1][1] = 1.0f;
    zToX.m[2][0] = -1.0f;
    zToX.m[3][3] = 1.0f;
    struct {
        const D3DMATRIX *matrix;
        DWORD flags;
        uint32_t expect;
    } cases[] = {
        {&identity, D3DTTFF_COUNT3, faces[5]},  // -z
        {&turnY, D3DTTFF_COUNT3, faces[4]},     // +z
        {&zToX, D3DTTFF_COUNT3, faces[0]},      // +x
        {&turnY, D3DTTFF_DISABLE, faces[5]},    // no transform: -z
    };
    for (const auto &c : cases) {
        Begin();
        mDevice->SetTexture(0, cube);
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        mDevice->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        mDevice->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        mDevice->SetTransform(D3DTS_TEXTURE0, c.matrix);
        Quad(-0.5f, 0.5f, -0.5f, 0.5f, 5.0f, 0xffffffff, 0);
        mDevice->EndScene();
        EXPECT_EQ(Centre(), c.expect) << "flags " << c.flags;
    }
    mDevice->SetTexture(0, nullptr);
    EXPECT_EQ(cube->Release(), 0u);
}

// Two texels, red then blue; the quad's u runs 0 to 0.45. A transformed
// 2D coordinate reads (u, v, 1, 0): its offset comes from the matrix's
// third row, and the fourth row does not move it.
TEST_F(D3D8GLTransformed, TransformedTwoComponentCoordinatesTakeTheThirdRowAsOffset)
{
    IDirect3DTexture8 *tex = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(tex->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const uint32_t texels[2] = {0xffff0000u, 0xff0000ffu};
    std::memcpy(locked.pBits, texels, 8);
    tex->UnlockRect(0);
    D3DMATRIX third = Diagonal(1, 1, 1), fourth = Diagonal(1, 1, 1);
    third.m[2][0] = 0.5f;
    fourth.m[3][0] = 0.5f;
    struct {
        const D3DMATRIX *matrix;
        DWORD flags;
        uint32_t expect;
    } cases[] = {
        {&third, D3DTTFF_COUNT2, 0xff0000ffu},
        {&fourth, D3DTTFF_COUNT2, 0xffff0000u},
        {&third, D3DTTFF_DISABLE, 0xffff0000u},
    };
    for (const auto &c : cases) {
        Begin();
        mDevice->SetTexture(0, tex);
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        mDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
        mDevice->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
        mDevice->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
        mDevice->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
        mDevice->SetTransform(D3DTS_TEXTURE0, c.matrix);
        Quad(-0.5f, 0.5f, -0.5f, 0.5f, 5.0f, 0xffffffff, 0, 0.45f);
        mDevice->EndScene();
        EXPECT_EQ(Centre(), c.expect) << "flags " << c.flags;
    }
    mDevice->SetTexture(0, nullptr);
    EXPECT_EQ(tex->Release(), 0u);
}

// Linear vertex fog from 2 to 4: depth 3 is half fogged, depth 1 not at
// all, depth 5 wholly, whatever the specular alpha says; without a vertex
// fog mode the specular alpha is the factor again.
TEST_F(D3D8GLTransformed, VertexFogModeLinearFogsByViewDepth)
{
    struct {
        DWORD mode;
        float z;
        D3DCOLOR specular;
        uint32_t expect;
    } cases[] = {
        {D3DFOG_LINEAR, 3.0f, 0xff000000, 0xff807f00u},
        {D3DFOG_LINEAR, 1.0f, 0x00000000, 0xffff0000u},
        {D3DFOG_LINEAR, 5.0f, 0xff000000, 0xff00ff00u},
        {D3DFOG_NONE, 3.0f, 0x00000000, 0xff00ff00u},
        {D3DFOG_NONE, 3.0f, 0xff000000, 0xffff0000u},
    };
    const float start = 2.0f, end = 4.0f;
    DWORD startBits, endBits;
    std::memcpy(&startBits, &start, 4);
    std::memcpy(&endBits, &end, 4);
    for (const auto &c : cases) {
        Begin();
        mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        mDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        mDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
        mDevice->SetRenderState(D3DRS_FOGCOLOR, 0xff00ff00);
        mDevice->SetRenderState(D3DRS_FOGVERTEXMODE, c.mode);
        mDevice->SetRenderState(D3DRS_FOGSTART, startBits);
        mDevice->SetRenderState(D3DRS_FOGEND, endBits);
        Quad(-0.5f, 0.5f, -0.5f, 0.5f, c.z, 0xffff0000, c.specular);
        mDevice->EndScene();
        EXPECT_PRED3(D3D8ArgbNear, Centre(), c.expect, 1) << "mode " << c.mode << " depth " << c.z;
    }
}

// Shader tokens, briefly.
constexpr DWORD Ins(DWORD op, DWORD n) { return D3DSHADER_INSTRUCTION(op, n); }
constexpr DWORD Dst(DWORD file, DWORD reg, DWORD mask = 0xf, DWORD flags = 0)
{
    return D3DSHADER_DST(file, reg, mask) | flags;
}
constexpr DWORD Src(DWORD file, DWORD reg, DWORD flags = 0) { return D3DSHADER_SRC(file, reg, D3DSP_NOSWIZZLE) | flags; }

// A vertex shader 1.1 that picks its clip matrix by an index carried in a
// short2 input (a0.x := v2.x) and passes its colour on, and a pixel shader
// of texture x diffuse x 2 plus constant 1 with a biased input.
TEST_F(D3D8GLTransformed, ShadersRunWithRelativeConstantsShortInputsAndModifiers)
{
    const DWORD decl[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_REG(1, D3DVSDT_D3DCOLOR),
                          D3DVSD_REG(2, D3DVSDT_SHORT2), D3DVSD_REG(3, D3DVSDT_FLOAT2), D3DVSD_END()};
    const DWORD vsTokens[] = {D3DVS_VERSION(1, 1),
                              Ins(D3DSIO_MOV, 2), Dst(D3DSPR_ADDR, 0, 1), Src(D3DSPR_INPUT, 2),
                              Ins(D3DSIO_M4x4, 3), Dst(D3DSPR_RASTOUT, 0), Src(D3DSPR_INPUT, 0),
                              Src(D3DSPR_CONST, 10, D3DSPSM_ADDRESS),
                              Ins(D3DSIO_MOV, 2), Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_INPUT, 1),
                              Ins(D3DSIO_MOV, 2), Dst(D3DSPR_TEXCRDOUT, 0), Src(D3DSPR_INPUT, 3),
                              D3D8_SHADER_END};
    const DWORD psTokens[] = {D3DPS_VERSION(1, 0),
                              Ins(D3DSIO_TEX, 1), Dst(D3DSPR_TEXTURE, 0),
                              Ins(D3DSIO_MUL, 3), Dst(D3DSPR_TEMP, 0, 0xf, D3DSPDM_X2), Src(D3DSPR_TEXTURE, 0),
                              Src(D3DSPR_INPUT, 0),
                              Ins(D3DSIO_ADD, 3), Dst(D3DSPR_TEMP, 0, 0x7), Src(D3DSPR_TEMP, 0),
                              Src(D3DSPR_CONST, 1, D3DSPSM_BIAS),
                              D3D8_SHADER_END};
    DWORD vs = 0, ps = 0;
    ASSERT_EQ(mDevice->CreateVertexShader(decl, vsTokens, &vs, 0), D3D_OK);
    ASSERT_EQ(mDevice->CreatePixelShader(psTokens, &ps), D3D_OK);
    IDirect3DTexture8 *tex = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(tex->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const uint32_t texel = 0xff808080u;
    std::memcpy(locked.pBits, &texel, 4);
    tex->UnlockRect(0);
    // c10..c13 squash everything to nothing; c14..c17 (index 4) are the
    // identity rows of x, y, z / 10, w.
    const float rows[8][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1},
                              {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.1f, 0}, {0, 0, 0, 1}};
    const float bias[4] = {0.75f, 0.5f, 0.5f, 0.5f};  // + 0.25 red after the bias
    struct Vertex {
        float x, y, z;
        D3DCOLOR diffuse;
        int16_t index, unused;
        float u, v;
    };
    const Vertex quad[4] = {{-0.5f, 0.5f, 5.0f, 0xff402010, 4, 0, 0, 0},
                            {0.5f, 0.5f, 5.0f, 0xff402010, 4, 0, 1, 0},
                            {-0.5f, -0.5f, 5.0f, 0xff402010, 4, 0, 0, 1},
                            {0.5f, -0.5f, 5.0f, 0xff402010, 4, 0, 1, 1}};
    Begin();
    ASSERT_EQ(mDevice->SetVertexShaderConstant(10, rows, 8), D3D_OK);
    ASSERT_EQ(mDevice->SetPixelShaderConstant(1, bias, 1), D3D_OK);
    mDevice->SetTexture(0, tex);
    mDevice->SetVertexShader(vs);
    mDevice->SetPixelShader(ps);
    DWORD passes = 0;
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3D_OK);
    ASSERT_EQ(mDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    mDevice->EndScene();
    // 2 x 0x80/255 x (0x40, 0x20, 0x10) + (0x40, 0, 0).
    EXPECT_PRED3(D3D8ArgbNear, Centre(), 0xff802010u, 2);
    EXPECT_EQ(ReadBack()[2 * 64 + 2], 0xff000000u);
    mDevice->SetPixelShader(0);
    mDevice->SetVertexShader(kFormat);
    mDevice->SetTexture(0, nullptr);
    tex->Release();
    mDevice->DeletePixelShader(ps);
    mDevice->DeleteVertexShader(vs);
}

TEST_F(D3D8GL, ResetGivesABackBufferOfTheNewSize)
{
    IDirect3DTexture8 *dynamic = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic), D3D_OK);
    D3DPRESENT_PARAMETERS p = Params(100, 80);
    EXPECT_EQ(mDevice->Reset(&p), D3DERR_INVALIDCALL);
    dynamic->Release();
    ASSERT_EQ(mDevice->Reset(&p), D3D_OK);
    D3DVIEWPORT8 vp;
    mDevice->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 100u);
    EXPECT_EQ(vp.Height, 80u);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff102030, 1.0f, 0);
    UINT w = 0, h = 0;
    std::vector<uint32_t> pixels = ReadBack(&w, &h);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 80u);
    ASSERT_EQ(pixels.size(), 100u * 80u);
    EXPECT_EQ(pixels[0], 0xff102030u);
    EXPECT_EQ(pixels[79 * 100 + 99], 0xff102030u);
}

TEST_F(D3D8GL, ProfileIsWhatTheBackendCarriesOut)
{
    D3DCAPS8 caps;
    ASSERT_EQ(mDevice->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_DRAWPRIMTLVERTEX);
    EXPECT_FALSE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    EXPECT_EQ(caps.VertexShaderVersion, 0xfffe0101u);
    EXPECT_EQ(caps.PixelShaderVersion, 0xffff0100u);
    EXPECT_EQ(caps.MaxVertexShaderConst, 96u);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP);
    EXPECT_EQ(mD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5), D3D_OK);
    EXPECT_EQ(mD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
              D3DERR_NOTAVAILABLE);
    EXPECT_GT(mD3D->GetAdapterModeCount(0), 0u);
    // The stage program has no bump-environment operation.
    DWORD passes = 0;
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3D_OK);
    mDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BUMPENVMAPLUMINANCE);
    EXPECT_EQ(mDevice->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
}

// Full screen is shown scaled in the window, so the usual 4:3 and 16:9
// sizes are modes even where the display lists none (the offscreen driver
// lists one of no size) or only its own shape.
TEST_F(D3D8GL, ModesHaveASizeAndIncludeTheUsualOnes)
{
    UINT count = mD3D->GetAdapterModeCount(0);
    bool has640 = false, has800 = false;
    for (UINT i = 0; i < count; i++) {
        D3DDISPLAYMODE mode;
        ASSERT_EQ(mD3D->EnumAdapterModes(0, i, &mode), D3D_OK);
        EXPECT_GT(mode.Width, 0u) << "mode " << i;
        EXPECT_GT(mode.Height, 0u) << "mode " << i;
        has640 |= mode.Width == 640 && mode.Height == 480;
        has800 |= mode.Width == 800 && mode.Height == 600;
    }
    EXPECT_TRUE(has640);
    EXPECT_TRUE(has800);
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(mD3D->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_GT(desktop.Width, 0u);
}

TEST_F(D3D8GL, ReleasingTheDeviceLetsGoOfItsBindingsFirst)
{
    IDirect3DTexture8 *tex = nullptr;
    IDirect3DTexture8 *kept = nullptr;
    IDirect3DVertexBuffer8 *vb = nullptr;
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    ASSERT_EQ(mDevice->CreateTexture(8, 8, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &kept), D3D_OK);
    ASSERT_EQ(mDevice->CreateVertexBuffer(64, 0, 0x1c4, D3DPOOL_MANAGED, &vb), D3D_OK);
    mDevice->SetTexture(0, tex);
    mDevice->SetTexture(1, kept);
    mDevice->SetStreamSource(0, vb, 32);
    // The device holds the last references to the first texture and the
    // buffer; its GL texture goes while the GL context still exists.
    tex->Release();
    vb->Release();
    mDevice->Release();
    mDevice = nullptr;
    D3DLOCKED_RECT locked;
    ASSERT_EQ(kept->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(kept->UnlockRect(0), D3D_OK);
    EXPECT_EQ(kept->Release(), 0u);
}

}  // namespace
