// The GL backend headless (EGL without a display, Mesa's software
// rasteriser): real pixels read back from the back buffer.
#include "platform/d3d8/d3d8.h"
#include "platform/d3dx8/d3dx8.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <cstring>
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
        D3DPRESENT_PARAMETERS p = {};
        p.BackBufferWidth = w;
        p.BackBufferHeight = h;
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        return p;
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
    EXPECT_EQ(caps.VertexShaderVersion, 0u);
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
