// Texel packing for the stand-in's formats, shared by the GL upload path and
// the D3DX conversions. Colours travel as ARGB words.
#pragma once

#include "platform/d3d8/d3d8.h"

// True when the format's texels can be decoded (all colour formats, the
// bump format and the two block-compressed ones).
bool D3D8PixelCanDecode(D3DFORMAT format);
// True when texels can be written in the format (all but P8).
bool D3D8PixelCanEncode(D3DFORMAT format);

// One row of width texels to ARGB. P8 reads its colours (peFlags as alpha)
// from palette, 256 entries; without a palette P8 decodes as grey. Block
// formats are not handled here (see the rectangle forms).
void D3D8PixelDecodeRow(D3DFORMAT format, const uint8_t *src, uint32_t width, const PALETTEENTRY *palette,
                        uint32_t *argb);
void D3D8PixelEncodeRow(D3DFORMAT format, const uint32_t *argb, uint32_t width, uint8_t *dst);

// A whole level of width x height texels, rows at pitch bytes, to or from a
// packed ARGB array of width x height words. Handles every format above,
// block-compressed ones included.
void D3D8PixelDecodeLevel(D3DFORMAT format, const uint8_t *src, uint32_t pitch, uint32_t width, uint32_t height,
                          const PALETTEENTRY *palette, uint32_t *argb);
void D3D8PixelEncodeLevel(D3DFORMAT format, const uint32_t *argb, uint32_t width, uint32_t height, uint8_t *dst,
                          uint32_t pitch);
