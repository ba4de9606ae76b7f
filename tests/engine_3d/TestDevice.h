// Presentation parameters of the small windowed devices the render tests create.
#pragma once

#include "platform/d3d8/d3d8.h"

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
