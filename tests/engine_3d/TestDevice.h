// Presentation parameters of the small windowed devices the render tests create.
#pragma once

#include "engine/QK3D/DX/QKTexture.h"
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8_recording.h"

inline D3DPRESENT_PARAMETERS TestPresentParams(UINT width, UINT height)
{
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    return params;
}

// A recording device at 640 x 480 with fresh scripts and an empty log; false
// when it cannot be made.
inline bool OpenRecordingDevice(IDirect3D8 **d3d, IDirect3DDevice8 **device, D3DPRESENT_PARAMETERS *params)
{
    D3D8SetBackend(D3D8_BACKEND_RECORDING);
    D3D8RecordingResetScripts();
    *d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!*d3d) return false;
    *params = TestPresentParams(640, 480);
    return (*d3d)->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                params, device) == D3D_OK;
}

// The same, returning the device (null when it cannot be made).
inline IDirect3DDevice8 *CreateRecordingDevice(IDirect3D8 **d3d, D3DPRESENT_PARAMETERS *params)
{
    IDirect3DDevice8 *device = nullptr;
    if (!OpenRecordingDevice(d3d, &device, params)) device = nullptr;
    return device;
}

// Hands the texture module a device with the seven formats the device layer
// would choose on a capable adapter (true colour for the opaque slot).
inline void SetTestTextureDevice(IDirect3DDevice8 *device, uint32_t caps)
{
    static const QKTextureFormatDesc formats[QKTEXSLOT_COUNT] = {
        {5, 6, 5, 0, 11, 5, 0, 0, D3DFMT_R5G6B5}, {4, 4, 4, 4, 8, 4, 0, 12, D3DFMT_A4R4G4B4},
        {8, 8, 8, 0, 16, 8, 0, 0, D3DFMT_R8G8B8}, {8, 8, 8, 8, 16, 8, 0, 24, D3DFMT_A8R8G8B8},
        {0, 0, 0, 0, 0, 0, 0, 0, D3DFMT_DXT1},    {0, 0, 0, 0, 0, 0, 0, 0, D3DFMT_DXT3},
        {0, 0, 0, 0, 0, 0, 0, 0, D3DFMT_DXT3}};
    QKTextureSetDevice(device, caps, formats);
}

// Stage 0 passes the vertex colour and alpha through, no texture; the later
// stages are off.
inline void SelectDiffuseStages(IDirect3DDevice8 *d)
{
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Unlit, unblended, unfogged vertex colours, both faces, through the depth
// test given.
inline void PlainColourStates(IDirect3DDevice8 *d, uint32_t zFunc, uint32_t zWrite)
{
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, zFunc);
    d->SetRenderState(D3DRS_ZWRITEENABLE, zWrite);
    SelectDiffuseStages(d);
}
