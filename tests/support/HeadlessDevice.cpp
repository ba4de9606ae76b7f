/*
 * Starts a GL device of the given size and reads its pixels back for tests.
 */
#include "tests/support/HeadlessDevice.h"

#include "tests/support/D3D8ReadBack.h"

HeadlessDevice::HeadlessDevice(UINT width, UINT height) : mWidth(width), mHeight(height)
{
    d3d = D3D8CreateGL();
    if (!d3d) return;
    D3DPRESENT_PARAMETERS p = D3D8WindowedTestParams(width, height);
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device)))
        device = nullptr;
}

HeadlessDevice::~HeadlessDevice()
{
    // Either pointer is null after a failed start; the device goes before the interface that
    // created it.
    if (device) device->Release();
    if (d3d) d3d->Release();
}

std::vector<uint32_t> HeadlessDevice::ReadBack() const { return D3D8ReadBackBuffer(device); }
