/*
 * Copies pixels between Direct3D surfaces, fills in mip levels and does two matrix operations.
 * Pixel work follows one path: lock, decode to 32-bit ARGB in a vector, unlock, change the texels
 * there, then lock the target and encode into its format. The filtering and colour-key steps
 * therefore need not know the stored formats. LevelAccess lets the same mip code serve plain
 * textures and, a face at a time, cube textures.
 */
#include "platform/d3dx8/d3dx8.h"

#include "platform/d3d8/d3d8_pixels.h"

#include <vector>

namespace {

// Pointer to texel (x, y) of a locked level; block formats address whole
// blocks, so x and y are multiples of 4 there.
uint8_t *TexelAt(const D3DLOCKED_RECT &locked, D3DFORMAT format, uint32_t x, uint32_t y)
{
    // For compressed formats Pitch is the distance between rows of blocks. In DXT1 with a pitch of
    // 64, texel (8, 4) lies at 1 * 64 + 2 * 8 = 80.
    uint8_t *base = static_cast<uint8_t *>(locked.pBits);
    if (D3D8FormatIsCompressed(format))
        return base + (y / 4) * (uint32_t)locked.Pitch + (x / 4) * (format == D3DFMT_DXT1 ? 8 : 16);
    return base + y * (uint32_t)locked.Pitch + x * D3D8FormatBytes(format);
}

bool RectInside(const D3D8Rect &r, const D3DSURFACE_DESC &d)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= (int32_t)d.Width &&
           r.bottom <= (int32_t)d.Height;
}

bool BlockAligned(const D3D8Rect &r, const D3DSURFACE_DESC &d)
{
    // A rectangle must start on a block corner but may end inside a block where the surface itself
    // ends. The whole of a 2 x 2 DXT level passes, while a right edge of 30 in a width of 64
    // fails.
    if (!D3D8FormatIsCompressed(d.Format)) return true;
    bool rightOk = (r.right & 3) == 0 || r.right == (int32_t)d.Width;
    bool bottomOk = (r.bottom & 3) == 0 || r.bottom == (int32_t)d.Height;
    return (r.left & 3) == 0 && (r.top & 3) == 0 && rightOk && bottomOk;
}

// Averages 2 x 2 blocks (or pairs, along an edge of one texel) per channel.
void BoxReduce(const std::vector<uint32_t> &src, uint32_t w, uint32_t h, std::vector<uint32_t> &dst, uint32_t dw,
               uint32_t dh)
{
    dst.assign((size_t)dw * dh, 0);
    for (uint32_t y = 0; y < dh; ++y)
        for (uint32_t x = 0; x < dw; ++x) {
            // When the source is one texel wide or high, x1 or y1 falls back on x0 or y0 and the
            // same texels count twice, which keeps the divisor at 4. Adding 2 rounds to nearest:
            // channel values 10, 20, 30 and 42 sum to 102 and give 26.
            uint32_t x0 = x * 2 < w ? x * 2 : w - 1, y0 = y * 2 < h ? y * 2 : h - 1;
            uint32_t x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
            uint32_t t[4] = {src[y0 * w + x0], src[y0 * w + x1], src[y1 * w + x0], src[y1 * w + x1]};
            uint32_t out = 0;
            for (int sh = 0; sh < 32; sh += 8) {
                uint32_t sum = 0;
                for (uint32_t v : t) sum += (v >> sh) & 0xff;
                out |= ((sum + 2) / 4) << sh;
            }
            dst[(size_t)y * dw + x] = out;
        }
}

// One of tex and cube must be set before use; the pointers are borrowed and no reference is taken.
// face matters only to Lock and Unlock of a cube texture.
struct LevelAccess {
    IDirect3DTexture8 *tex = nullptr;
    IDirect3DCubeTexture8 *cube = nullptr;
    D3DCUBEMAP_FACES face = D3DCUBEMAP_FACE_POSITIVE_X;
    HRESULT Desc(UINT level, D3DSURFACE_DESC *d) { return tex ? tex->GetLevelDesc(level, d) : cube->GetLevelDesc(level, d); }
    HRESULT Lock(UINT level, D3DLOCKED_RECT *l, DWORD flags)
    {
        return tex ? tex->LockRect(level, l, nullptr, flags) : cube->LockRect(face, level, l, nullptr, flags);
    }
    HRESULT Unlock(UINT level) { return tex ? tex->UnlockRect(level) : cube->UnlockRect(face, level); }
};

HRESULT ReadLevel(LevelAccess &a, UINT level, const PALETTEENTRY *palette, std::vector<uint32_t> &argb,
                  D3DSURFACE_DESC &desc)
{
    HRESULT hr = a.Desc(level, &desc);
    if (FAILED(hr)) return hr;
    D3DLOCKED_RECT locked;
    hr = a.Lock(level, &locked, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    argb.assign((size_t)desc.Width * desc.Height, 0);
    D3D8PixelDecodeLevel(desc.Format, static_cast<uint8_t *>(locked.pBits), (uint32_t)locked.Pitch, desc.Width,
                         desc.Height, palette, argb.data());
    return a.Unlock(level);
}

HRESULT FilterChain(LevelAccess &a, UINT levels, UINT srcLevel, const PALETTEENTRY *palette)
{
    std::vector<uint32_t> above, below;
    D3DSURFACE_DESC desc;
    HRESULT hr = ReadLevel(a, srcLevel, palette, above, desc);
    if (FAILED(hr)) return hr;
    // Tested before the loop writes a level, so a format that cannot be encoded fails with the
    // texels unchanged.
    if (!D3D8PixelCanEncode(desc.Format)) return D3DERR_INVALIDCALL;
    uint32_t w = desc.Width, h = desc.Height;
    for (UINT level = srcLevel + 1; level < levels; ++level) {
        D3DSURFACE_DESC d;
        hr = a.Desc(level, &d);
        if (FAILED(hr)) return hr;
        BoxReduce(above, w, h, below, d.Width, d.Height);
        D3DLOCKED_RECT locked;
        hr = a.Lock(level, &locked, 0);
        if (FAILED(hr)) return hr;
        D3D8PixelEncodeLevel(d.Format, below.data(), d.Width, d.Height, static_cast<uint8_t *>(locked.pBits),
                             (uint32_t)locked.Pitch);
        a.Unlock(level);
        // The next level is filtered from the ARGB texels just computed, not read back from the
        // texture, so the losses of a 16-bit or block format do not add up from level to level.
        above.swap(below);
        w = d.Width;
        h = d.Height;
    }
    return D3D_OK;
}

}  // namespace

HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface8 *dest, const PALETTEENTRY *, const D3D8Rect *destRect,
                                   IDirect3DSurface8 *source, const PALETTEENTRY *srcPalette, const D3D8Rect *srcRect,
                                   DWORD filter, D3DCOLOR colorKey)
{
    if (!dest || !source || dest == source) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC sd, dd;
    if (FAILED(source->GetDesc(&sd)) || FAILED(dest->GetDesc(&dd))) return D3DERR_INVALIDCALL;
    if (!D3D8PixelCanDecode(sd.Format) || !D3D8PixelCanEncode(dd.Format)) return D3DERR_INVALIDCALL;
    D3D8Rect s = srcRect ? *srcRect : D3D8Rect{0, 0, (int32_t)sd.Width, (int32_t)sd.Height};
    D3D8Rect d = destRect ? *destRect : D3D8Rect{0, 0, (int32_t)dd.Width, (int32_t)dd.Height};
    if (!RectInside(s, sd) || !RectInside(d, dd)) return D3DERR_INVALIDCALL;
    uint32_t sw = (uint32_t)(s.right - s.left), sh = (uint32_t)(s.bottom - s.top);
    uint32_t dw = (uint32_t)(d.right - d.left), dh = (uint32_t)(d.bottom - d.top);
    if (sw != dw || sh != dh) {
        // Without a filter the overlap is copied; scaling is not offered.
        if ((filter & 0xff) != D3DX_FILTER_NONE) return D3DERR_INVALIDCALL;
        // 100 x 50 into 64 x 64 copies 64 x 50, from the top left corner of each rectangle.
        dw = sw = sw < dw ? sw : dw;
        dh = sh = sh < dh ? sh : dh;
        s.right = s.left + (int32_t)sw;
        s.bottom = s.top + (int32_t)sh;
        d.right = d.left + (int32_t)dw;
        d.bottom = d.top + (int32_t)dh;
    }
    // Must follow the cut to the overlap, since a cut edge can land inside a block. It is also the
    // last argument check before the first lock.
    if (!BlockAligned(s, sd) || !BlockAligned(d, dd)) return D3DERR_INVALIDCALL;

    std::vector<uint32_t> argb((size_t)sw * sh);
    D3DLOCKED_RECT locked;
    HRESULT hr = source->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    D3D8PixelDecodeLevel(sd.Format, TexelAt(locked, sd.Format, (uint32_t)s.left, (uint32_t)s.top),
                         (uint32_t)locked.Pitch, sw, sh, srcPalette, argb.data());
    source->UnlockRect();
    // The key is compared with all 32 bits, alpha included, so 0xffff00ff does not match a texel
    // decoded as 0x00ff00ff.
    if (colorKey)
        for (uint32_t &c : argb)
            if (c == colorKey) c = 0;

    hr = dest->LockRect(&locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    D3D8PixelEncodeLevel(dd.Format, argb.data(), dw, dh, TexelAt(locked, dd.Format, (uint32_t)d.left, (uint32_t)d.top),
                         (uint32_t)locked.Pitch);
    return dest->UnlockRect();
}

HRESULT D3DXFilterTexture(IDirect3DBaseTexture8 *texture, const PALETTEENTRY *palette, UINT srcLevel, DWORD)
{
    if (!texture) return D3DERR_INVALIDCALL;
    // Must come before the range test, which D3DX_DEFAULT, the largest 32-bit value, would fail.
    if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
    UINT levels = texture->GetLevelCount();
    if (srcLevel >= levels) return D3DERR_INVALIDCALL;
    LevelAccess a;
    if (texture->GetType() == D3DRTYPE_TEXTURE) {
        a.tex = static_cast<IDirect3DTexture8 *>(texture);
        return FilterChain(a, levels, srcLevel, palette);
    }
    if (texture->GetType() != D3DRTYPE_CUBETEXTURE) return D3DERR_INVALIDCALL;
    a.cube = static_cast<IDirect3DCubeTexture8 *>(texture);
    for (UINT f = 0; f < 6; ++f) {
        a.face = (D3DCUBEMAP_FACES)f;
        HRESULT hr = FilterChain(a, levels, srcLevel, palette);
        if (FAILED(hr)) return hr;
    }
    return D3D_OK;
}

D3DMATRIX *D3DXMatrixMultiply(D3DMATRIX *out, const D3DMATRIX *a, const D3DMATRIX *b)
{
    // Built in r because writing to out directly would spoil a or b while they are still read.
    // Order matters: a scale by 2 times a move by 5 along x puts 5 in m[3][0], the other way round
    // 10.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a->m[i][k] * b->m[k][j];
            r.m[i][j] = sum;
        }
    *out = r;
    return out;
}

D3DMATRIX *D3DXMatrixTranspose(D3DMATRIX *out, const D3DMATRIX *m)
{
    // In place, the first swap would overwrite an element that its mirror still needs, hence the
    // copy.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
    *out = r;
    return out;
}
