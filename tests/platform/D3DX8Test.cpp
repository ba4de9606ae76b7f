/*
 * Checks surface conversion, palette expansion, mip filtering and matrix helpers against a
 * recording Direct3D 8 device. The fixture builds a fresh device for each test, and the tests push
 * known texels in through a lock, call one D3DX function, then lock again to compare what came
 * out. Conversions into lossy formats are judged by a round trip through A8R8G8B8 with a tolerance
 * per channel, while palette, filter and matrix results are compared with values worked out by
 * hand.
 */
#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/d3d8_recording.h"
#include "platform/d3dx8/d3dx8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class D3DX8 : public testing::Test {
protected:
    void SetUp() override
    {
        // Scripts are reset here and again in TearDown, so that a script set up around one test
        // can't affect the next.
        D3D8RecordingResetScripts();
        mD3D = D3D8CreateRecording();
        D3DPRESENT_PARAMETERS p = {};
        p.BackBufferWidth = 64;
        p.BackBufferHeight = 64;
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
        p.Windowed = TRUE;
        ASSERT_EQ(mD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &mDevice),
                  D3D_OK);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so either pointer may
        // still be null here. The device goes before the interface that created it.
        if (mDevice) mDevice->Release();
        if (mD3D) mD3D->Release();
        D3D8RecordingResetScripts();
    }
    // The caller owns the returned surface and must release it. A failed creation is recorded with
    // EXPECT because ASSERT macros need a function returning void.
    IDirect3DSurface8 *Surface(UINT w, UINT h, D3DFORMAT format)
    {
        IDirect3DSurface8 *s = nullptr;
        EXPECT_EQ(mDevice->CreateImageSurface(w, h, format, &s), D3D_OK);
        return s;
    }
    // Takes texels as 0xAARRGGBB in row order and suits only formats of four bytes per texel. The
    // ASSERT on the lock leaves this helper, not the calling test.
    static void Write(IDirect3DSurface8 *s, const std::vector<uint32_t> &argb, UINT w)
    {
        D3DLOCKED_RECT l;
        ASSERT_EQ(s->LockRect(&l, nullptr, 0), D3D_OK);
        // Rows are placed by Pitch, which may be larger than w * 4. With w = 8, texel 10 is row 1,
        // column 2, so it lands at Pitch + 8.
        for (size_t i = 0; i < argb.size(); ++i)
            memcpy(static_cast<uint8_t *>(l.pBits) + (i / w) * l.Pitch + (i % w) * 4, &argb[i], 4);
        s->UnlockRect();
    }
    static std::vector<uint32_t> Read(IDirect3DSurface8 *s, UINT w, UINT h)
    {
        std::vector<uint32_t> out((size_t)w * h);
        D3DLOCKED_RECT l;
        EXPECT_EQ(s->LockRect(&l, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (size_t i = 0; i < out.size(); ++i)
            memcpy(&out[i], static_cast<uint8_t *>(l.pBits) + (i / w) * l.Pitch + (i % w) * 4, 4);
        s->UnlockRect();
        return out;
    }
    IDirect3D8 *mD3D = nullptr;
    IDirect3DDevice8 *mDevice = nullptr;
};

// One format under test, with the largest error accepted in each channel after converting to it
// and back.
struct RoundTrip {
    D3DFORMAT format;
    int tolerance[4];  // alpha, red, green, blue
    bool opaque;       // alpha comes back as 0xff
    bool twoColours;   // the image uses two colours only (block formats)
};

class D3DX8RoundTrip : public D3DX8, public testing::WithParamInterface<RoundTrip> {};

TEST_P(D3DX8RoundTrip, ConvertsThereAndBackWithinThePrecision)
{
    const RoundTrip &c = GetParam();
    const UINT w = 8, h = 8;
    std::vector<uint32_t> src(w * h);
    // The two-colour image is a checkerboard: adding the row number i / w shifts the pattern by
    // one on each row, so every 4 x 4 block holds both colours. The other image varies all
    // channels; green falls from 255 to 66 at i = 63 and so can't go below zero.
    for (UINT i = 0; i < w * h; ++i)
        src[i] = c.twoColours ? ((i + i / w) % 2 ? 0xffff0000u : 0x8800ff00u)
                              : (i * 37u % 256) << 24 | (i * 11u % 256) << 16 | (255 - i * 3u) << 8 | (i * 29u % 256);
    // DXT3 stores four bits of alpha, which expand to multiples of 17. Snapping to those steps
    // allows a tolerance of zero: 0x88 is 136 = 8 * 17 and stays as it is.
    if (c.format == D3DFMT_DXT3)
        for (uint32_t &p : src) p = (p & 0xffffff) | (((p >> 24) / 17) * 17) << 24;
    IDirect3DSurface8 *a = Surface(w, h, D3DFMT_A8R8G8B8), *mid = Surface(w, h, c.format),
                      *back = Surface(w, h, D3DFMT_A8R8G8B8);
    Write(a, src, w);
    // Null rectangles select the whole surface, and both surfaces have the same size, so no
    // scaling enters the result. The final 0 turns colour keying off.
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(mid, nullptr, nullptr, a, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(back, nullptr, nullptr, mid, nullptr, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
    std::vector<uint32_t> out = Read(back, w, h);
    for (UINT i = 0; i < w * h; ++i) {
        for (int ch = 0; ch < 4; ++ch) {
            // Channel 0 is alpha at bit 24 and channel 3 is blue at bit 0, matching the order of
            // the tolerance array.
            int shift = 24 - 8 * ch;
            int want = (int)((src[i] >> shift) & 0xff), got = (int)((out[i] >> shift) & 0xff);
            if (ch == 0 && c.opaque) want = 255;
            EXPECT_LE(std::abs(want - got), c.tolerance[ch])
                << D3D8FormatName(c.format) << " texel " << i << " channel " << ch << std::hex << " src 0x" << src[i]
                << " out 0x" << out[i];
        }
    }
    a->Release();
    mid->Release();
    back->Release();
}

// Tolerances follow the bits per channel: 8 is one step of five bits, 4 one step of six, and 17
// one step of four (255 / 15). For A1R5G5B5 an alpha tolerance of 255 accepts any alpha. The DXT
// rows can demand exact colours because pure red and pure green fit 5:6:5 endpoints without loss.
INSTANTIATE_TEST_SUITE_P(Formats, D3DX8RoundTrip,
                         testing::Values(RoundTrip{D3DFMT_R5G6B5, {0, 8, 4, 8}, true, false},
                                         RoundTrip{D3DFMT_X1R5G5B5, {0, 8, 8, 8}, true, false},
                                         RoundTrip{D3DFMT_A1R5G5B5, {255, 8, 8, 8}, false, false},
                                         RoundTrip{D3DFMT_A4R4G4B4, {17, 17, 17, 17}, false, false},
                                         RoundTrip{D3DFMT_R8G8B8, {0, 0, 0, 0}, true, false},
                                         RoundTrip{D3DFMT_X8R8G8B8, {0, 0, 0, 0}, true, false},
                                         RoundTrip{D3DFMT_DXT1, {0, 0, 0, 0}, true, true},
                                         RoundTrip{D3DFMT_DXT3, {0, 0, 0, 0}, false, true}));

TEST_F(D3DX8, PaletteSourceAndRefusedDestination)
{
    IDirect3DSurface8 *p8 = Surface(4, 1, D3DFMT_P8), *argb = Surface(4, 1, D3DFMT_A8R8G8B8);
    D3DLOCKED_RECT l;
    ASSERT_EQ(p8->LockRect(&l, nullptr, 0), D3D_OK);
    // Index 255 covers the last palette entry, and index 0 an entry left zeroed.
    const uint8_t idx[4] = {0, 1, 2, 255};
    memcpy(l.pBits, idx, 4);
    p8->UnlockRect();
    PALETTEENTRY pal[256] = {};
    // Entries are in red, green, blue, flags order, and the flags byte is expected back as alpha:
    // this one becomes 0x80102030.
    pal[1] = {0x10, 0x20, 0x30, 0x80};
    pal[2] = {0xff, 0x00, 0x00, 0xff};
    pal[255] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(D3DXLoadSurfaceFromSurface(argb, nullptr, nullptr, p8, pal, nullptr, D3DX_FILTER_NONE, 0), D3D_OK);
    std::vector<uint32_t> out = Read(argb, 4, 1);
    EXPECT_EQ(out[0], 0x00000000u);
    EXPECT_EQ(out[1], 0x80102030u);
    EXPECT_EQ(out[2], 0xffff0000u);
    EXPECT_EQ(out[3], 0x04010203u);
    // P8 is accepted as a source only; converting into it must fail.
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(p8, nullptr, nullptr, argb, nullptr, nullptr, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    // A source rectangle outside its surface is refused, not read.
    D3D8Rect outside = {2, 0, 6, 1};
    EXPECT_EQ(D3DXLoadSurfaceFromSurface(argb, nullptr, nullptr, p8, pal, &outside, D3DX_FILTER_NONE, 0),
              D3DERR_INVALIDCALL);
    p8->Release();
    argb->Release();
}

TEST_F(D3DX8, FilterTextureBoxFiltersEachLevelFromTheOneAbove)
{
    IDirect3DTexture8 *tex = nullptr;
    // A level count of 0 asks for the full chain: 4 x 4, 2 x 2 and 1 x 1, hence three levels.
    ASSERT_EQ(mDevice->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
    ASSERT_EQ(tex->GetLevelCount(), 3u);
    // Each 2 x 2 quadrant holds four values whose average is known.
    const uint32_t level0[16] = {
        0xff000000, 0xff040404, 0x00ff0000, 0x00ff0000,  //
        0xff080808, 0xff0c0c0c, 0x00ff0000, 0x00ff0000,  //
        0x80402010, 0x80402010, 0xffffffff, 0x00000000,  //
        0x80402010, 0x80402010, 0x00000000, 0xffffffff,
    };
    D3DLOCKED_RECT l;
    ASSERT_EQ(tex->LockRect(0, &l, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y) memcpy(static_cast<uint8_t *>(l.pBits) + y * l.Pitch, &level0[y * 4], 16);
    tex->UnlockRect(0);
    ASSERT_EQ(D3DXFilterTexture(tex, nullptr, D3DX_DEFAULT, D3DX_DEFAULT), D3D_OK);

    uint32_t level1[4];
    ASSERT_EQ(tex->LockRect(1, &l, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 2; ++y) memcpy(&level1[y * 2], static_cast<uint8_t *>(l.pBits) + y * l.Pitch, 8);
    tex->UnlockRect(1);
    // The first quadrant averages 0, 4, 8 and 12 to 6. In the last, two of four texels are 0xff,
    // so (510 + 2) / 4 gives 128, or 0x80.
    EXPECT_EQ(level1[0], 0xff060606u);
    EXPECT_EQ(level1[1], 0x00ff0000u);
    EXPECT_EQ(level1[2], 0x80402010u);
    EXPECT_EQ(level1[3], 0x80808080u);

    // This level shows which source was used: averaging all sixteen texels of level 0 directly
    // would give green 662 / 16, about 41 (0x29), where filtering level 1 gives 42 (0x2a).
    uint32_t level2;
    ASSERT_EQ(tex->LockRect(2, &l, nullptr, D3DLOCK_READONLY), D3D_OK);
    memcpy(&level2, l.pBits, 4);
    tex->UnlockRect(2);
    // Rounded averages of level 1: alpha (255+0+128+128+2)/4, red
    // (6+255+64+128+2)/4, green (6+0+32+128+2)/4, blue (6+0+16+128+2)/4.
    EXPECT_EQ(level2, 0x80712a26u);
    tex->Release();
}

TEST_F(D3DX8, MatrixMultiplyAppliesTheFirstArgumentFirst)
{
    D3DMATRIX scale = {}, move = {};
    for (int i = 0; i < 4; ++i) scale.m[i][i] = move.m[i][i] = 1.0f;
    scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 2.0f;
    // Translation sits in the fourth row, as row vectors require.
    move.m[3][0] = 10.0f;
    move.m[3][1] = 20.0f;
    move.m[3][2] = 30.0f;
    D3DMATRIX out;
    D3DXMatrixMultiply(&out, &scale, &move);
    // Row vector (1, 1, 1, 1): scaled to 2, then moved.
    const float v[4] = {1, 1, 1, 1};
    float r[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r[j] += v[k] * out.m[k][j];
    // Scaling first gives 1 * 2 + 10 = 12; the opposite order would give (1 + 10) * 2 = 22.
    EXPECT_FLOAT_EQ(r[0], 12.0f);
    EXPECT_FLOAT_EQ(r[1], 22.0f);
    EXPECT_FLOAT_EQ(r[2], 32.0f);
    EXPECT_FLOAT_EQ(r[3], 1.0f);
    // Either argument may also be the output.
    D3DMATRIX alias = scale;
    D3DXMatrixMultiply(&alias, &alias, &move);
    EXPECT_EQ(memcmp(&alias, &out, sizeof out), 0);

    D3DMATRIX t;
    D3DXMatrixTranspose(&t, &move);
    EXPECT_FLOAT_EQ(t.m[0][3], 10.0f);
    EXPECT_FLOAT_EQ(t.m[3][0], 0.0f);
    // Transposing in place must not read elements it has already overwritten; doing it twice has
    // to restore the matrix byte for byte.
    D3DXMatrixTranspose(&t, &t);
    EXPECT_EQ(memcmp(&t, &move, sizeof t), 0);
}

}  // namespace
