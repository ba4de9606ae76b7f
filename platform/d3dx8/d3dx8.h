// The D3DX 8 subset the engine uses: surface loading with format
// conversion, mip-level filtering and two matrix helpers. Own code over the
// Direct3D 8 stand-in.
#pragma once

#include "platform/d3d8/d3d8.h"

// Filters. Only NONE and BOX are carried out; LINEAR, TRIANGLE and DEFAULT
// filter as BOX. The value fixes nothing stored.
enum : DWORD {
    D3DX_DEFAULT = 0xffffffffu,
    D3DX_FILTER_NONE = 1,
    D3DX_FILTER_POINT = 2,
    D3DX_FILTER_LINEAR = 3,
    D3DX_FILTER_TRIANGLE = 4,
    D3DX_FILTER_BOX = 5,
};

// Copies srcRect of source (null: the whole surface) into destRect of dest
// (null: the whole surface), converting between formats. The two
// rectangles must be the same size, or filter must be D3DX_FILTER_NONE with
// the smaller of the two sizes copied. A P8 source takes its colours from
// srcPalette (256 entries, peFlags the alpha). colorKey 0 means none;
// otherwise texels of that ARGB colour become transparent black. Fails with
// D3DERR_INVALIDCALL for formats that cannot be read or written (P8 as a
// destination, depth formats) and for rectangles outside their surfaces.
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface8 *dest, const PALETTEENTRY *destPalette,
                                   const D3D8Rect *destRect, IDirect3DSurface8 *source,
                                   const PALETTEENTRY *srcPalette, const D3D8Rect *srcRect, DWORD filter,
                                   D3DCOLOR colorKey);

// Builds every level below srcLevel (D3DX_DEFAULT: 0) from the level above
// it with a 2 x 2 box filter.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture8 *texture, const PALETTEENTRY *palette, UINT srcLevel, DWORD filter);

// out = a x b in the row-vector convention (a applied first). out may be
// a or b.
D3DMATRIX *D3DXMatrixMultiply(D3DMATRIX *out, const D3DMATRIX *a, const D3DMATRIX *b);
// out = the transpose of m; out may be m.
D3DMATRIX *D3DXMatrixTranspose(D3DMATRIX *out, const D3DMATRIX *m);
