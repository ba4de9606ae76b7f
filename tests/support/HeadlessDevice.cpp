#include "tests/support/HeadlessDevice.h"

#include <cstring>

HeadlessDevice::HeadlessDevice(UINT width, UINT height) : mWidth(width), mHeight(height)
{
    d3d = D3D8CreateGL();
    if (!d3d) return;
    D3DPRESENT_PARAMETERS p = {};
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = TRUE;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device)))
        device = nullptr;
}

HeadlessDevice::~HeadlessDevice()
{
    if (device) device->Release();
    if (d3d) d3d->Release();
}

std::vector<uint32_t> HeadlessDevice::ReadBack() const
{
    std::vector<uint32_t> pixels;
    IDirect3DSurface8 *back = nullptr;
    if (!device || FAILED(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) return pixels;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        pixels.resize(size_t(mWidth) * mHeight);
        for (UINT y = 0; y < mHeight; y++)
            std::memcpy(&pixels[size_t(y) * mWidth], static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch,
                        size_t(mWidth) * 4);
        back->UnlockRect();
    }
    back->Release();
    return pixels;
}
