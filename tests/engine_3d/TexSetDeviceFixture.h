// Texture sets in a temporary data root streamed into device textures on a
// recording device.
#pragma once

#include "engine/QK3D/DX/QKTexture.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_2d/TexSetFixture.h"
#include "tests/engine_3d/TestDevice.h"

// Gives a test a recording device on top of the temporary texture root; set-up builds root, device
// and textures in that order, and tear-down detaches the textures before the device is released.
class TexSetOnRecordingDevice : public TexSetRoot {
protected:
    void SetUp() override
    {
        TexSetRoot::SetUp();
        D3DPRESENT_PARAMETERS params;
        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        SetTestTextureDevice(device, caps);
        QKTextureInit();
    }
    void TearDown() override
    {
        QKTextureSetDevice(nullptr, 0, nullptr);
        TexSetRoot::TearDown();
        // Still null when set-up stopped at its assertion.
        if (device) device->Release();
        if (d3d) d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
    }
    // Set before SetUp runs, which passes it on.
    uint32_t caps = QKTEXCAPS_DXT1 | QKTEXCAPS_DOT3;
    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
};
