/*
 * Draws two overlapping quads through the engine's render-state layer on a GL-backed Direct3D 8
 * device and compares three back-buffer pixels with worked-out colours. The state layer is handed
 * the device first, then its defaults are applied, and the test's own stage, cull, depth and
 * vertex-format settings go on top. Each quad follows its own blend-mode call, so the picture
 * depends on both the modes and their order. Without a device the test skips.
 */
#include "engine/QK3D/QKRenderState.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

namespace {

// Field order and size (32 bytes) must match the XYZRHW, DIFFUSE, SPECULAR and TEX1 format set
// below, or the draw reads the wrong fields.
struct TLVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u, v;
};

void Quad(IDirect3DDevice8 *device, float left, float right, uint32_t colour)
{
    const TLVertex v[4] = {
        {left, 0.0f, 0.5f, 1.0f, colour, 0xff000000u, 0.0f, 0.0f},
        {right, 0.0f, 0.5f, 1.0f, colour, 0xff000000u, 1.0f, 0.0f},
        {left, 64.0f, 0.5f, 1.0f, colour, 0xff000000u, 0.0f, 1.0f},
        {right, 64.0f, 0.5f, 1.0f, colour, 0xff000000u, 1.0f, 1.0f},
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
}

// An opaque red quad in blend mode 0 under a half-transparent blue one in
// blend mode 2, drawn for real and read back.
TEST(RenderBlendPixels, OpaqueAndAlphaBlendedQuads)
{
    D3D8SetBackend(D3D8_BACKEND_GL);
    IDirect3D8 *d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!d3d) GTEST_SKIP() << "no GL device here";
    D3DPRESENT_PARAMETERS params = TestPresentParams(64, 64);
    IDirect3DDevice8 *device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                 &params, &device))) {
        d3d->Release();
        GTEST_SKIP() << "no GL device here";
    }

    QKRenderStateSetHooks(nullptr);
    QKRenderStateSetDeviceOptions(QKDEVOPT_DEFAULT);
    QKRenderStateSetDevice(device, 0);
    QKRenderApplyDefaults();
    // Untextured: the diffuse colour and alpha straight through.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    QKRenderSetCullMode(0);
    QKRenderSetZTest(0);
    QKRenderSetVertexFormat(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);

    ASSERT_EQ(device->BeginScene(), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000u, 1.0f, 0);
    QKRenderSetBlendMode(0);
    Quad(device, 0.0f, 40.0f, 0xffff0000u);
    QKRenderSetBlendMode(2);
    // Alpha 0x80 is 128/255, about 0.502: over red it keeps 255 * 0.498 = 127 (0x7f) of the red
    // and adds 128 (0x80) of blue. The quads overlap from x 20 to 40.
    Quad(device, 20.0f, 64.0f, 0x800000ffu);
    device->EndScene();

    IDirect3DSurface8 *back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    auto pixel = [&](int x, int y) {
        // Pitch is in bytes, hence the division by 4 for 32-bit pixels; the mask drops the top
        // byte.
        return static_cast<const uint32_t *>(locked.pBits)[y * (locked.Pitch / 4) + x] & 0xffffffu;
    };
    // Allows a difference of two per channel, since blend rounding may vary.
    auto near = [](uint32_t got, uint32_t expected) {
        for (int shift = 0; shift < 24; shift += 8) {
            int d = int((got >> shift) & 0xff) - int((expected >> shift) & 0xff);
            if (d < -2 || d > 2) return false;
        }
        return true;
    };
    EXPECT_PRED2(near, pixel(10, 32), 0xff0000u);  // red alone
    EXPECT_PRED2(near, pixel(30, 32), 0x7f0080u);  // half blue over red
    EXPECT_PRED2(near, pixel(50, 32), 0x000080u);  // half blue over black
    back->UnlockRect();
    back->Release();

    QKRenderStateSetDevice(nullptr, 0);
    device->Release();
    d3d->Release();
}

}  // namespace
