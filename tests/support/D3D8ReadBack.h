// Small windowed test devices and their back buffers as ARGB words, rows
// top-down, for tests that compare real pixels.
#pragma once

#include "platform/d3d8/d3d8.h"

#include <cstring>
#include <vector>

// Windowed A8R8G8B8 with a D24S8 depth buffer.
inline D3DPRESENT_PARAMETERS D3D8WindowedTestParams(UINT width, UINT height)
{
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    return p;
}

inline std::vector<uint32_t> D3D8ReadBackBuffer(IDirect3DDevice8 *device, UINT *width = nullptr,
                                                UINT *height = nullptr)
{
    std::vector<uint32_t> pixels;
    IDirect3DSurface8 *back = nullptr;
    if (!device || device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK) return pixels;
    D3DSURFACE_DESC desc = {};
    back->GetDesc(&desc);
    D3DLOCKED_RECT locked;
    if (back->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        pixels.resize((size_t)desc.Width * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[(size_t)y * desc.Width], static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch,
                        desc.Width * 4);
        back->UnlockRect();
    }
    back->Release();
    if (width) *width = desc.Width;
    if (height) *height = desc.Height;
    return pixels;
}

// True when every channel of got, alpha too, is within tolerance of want's.
inline bool D3D8ArgbNear(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = int((got >> shift) & 0xff) - int((want >> shift) & 0xff);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}
