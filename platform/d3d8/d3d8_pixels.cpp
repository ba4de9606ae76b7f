/*
 * Converts texels between the packed surface formats and 32-bit ARGB words, one row or one whole
 * level at a time. The level functions send block-compressed formats to the 4x4 block coders and
 * loop over the row functions for the rest. Both paths share the same channel helpers, which widen
 * on decoding and truncate on encoding. Nothing is kept between calls, and the caller supplies
 * buffers large enough for the format, pitch and dimensions.
 */
#include "platform/d3d8/d3d8_pixels.h"

#include <cstring>
#include <vector>

namespace {

// Widens an n-bit channel to 8 bits by replicating its top bits.
uint32_t Expand(uint32_t v, uint32_t bits)
{
    // Zero bits means the channel is absent, which reads as full intensity.
    if (bits == 0) return 0xff;
    v &= (1u << bits) - 1;
    uint32_t out = v << (8 - bits);
    // Each pass copies the bits gathered so far further down. Five-bit 22 becomes 176, then 176 |
    // 5 = 181. One-bit 1 grows 128, 192, 240, 254, 255, so full scale reaches 255 at any width.
    for (uint32_t have = bits; have < 8; have += bits) out |= out >> have;
    return out & 0xff;
}

// Each channel comes as a bit count and a shift. Low bits are cut off, not rounded: 0xFFFF8040 in
// 5-6-5 gives 31, 32 and 8, packed as 0xFC08. Since Expand keeps the original bits on top,
// unpacking and packing again returns the same value.
uint32_t Pack(uint32_t argb, uint32_t rb, uint32_t rs, uint32_t gb, uint32_t gs, uint32_t bb, uint32_t bs,
              uint32_t ab, uint32_t as)
{
    uint32_t a = argb >> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    uint32_t out = ((r >> (8 - rb)) << rs) | ((g >> (8 - gb)) << gs) | ((b >> (8 - bb)) << bs);
    if (ab) out |= (a >> (8 - ab)) << as;
    return out;
}

// Takes the same count and shift pairs as Pack. Formats with ab of 0 come out opaque.
uint32_t Unpack(uint32_t v, uint32_t rb, uint32_t rs, uint32_t gb, uint32_t gs, uint32_t bb, uint32_t bs,
                uint32_t ab, uint32_t as)
{
    uint32_t a = ab ? Expand(v >> as, ab) : 0xff;
    return a << 24 | Expand(v >> rs, rb) << 16 | Expand(v >> gs, gb) << 8 | Expand(v >> bs, bb);
}

// Builds the value byte by byte in little-endian order, so p needs no alignment and the host byte
// order does not matter.
uint16_t Read16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
void Write16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// Signed 5-bit bump component from a byte centred on 128, and back.
uint32_t BumpToSigned5(uint32_t c) { return ((uint32_t)((int)c - 128) >> 3) & 0x1f; }
// Undoes the two's complement: 0x10 is -16 and gives byte 0, 0 gives 128, and 0x0f gives 248. The
// low three bits of the original byte are lost, so 255 returns as 248.
uint32_t BumpFromSigned5(uint32_t v)
{
    int s = (v & 0x10) ? (int)v - 32 : (int)v;
    int c = s * 8 + 128;
    return (uint32_t)(c < 0 ? 0 : c > 255 ? 255 : c);
}

uint32_t From565(uint32_t c) { return Unpack(c, 5, 11, 6, 5, 5, 0, 0, 0); }

// The four colours of a block from its two end points.
void BlockColours(uint32_t c0, uint32_t c1, bool fourColour, uint32_t out[4])
{
    out[0] = From565(c0);
    out[1] = From565(c1);
    uint32_t mix2[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        uint32_t v = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            uint32_t a = (out[0] >> sh) & 0xff, b = (out[1] >> sh) & 0xff;
            // With end points 255 and 0, four-colour mode gives 170 and 85; otherwise both passes
            // give the midpoint 127, and only the first is used.
            uint32_t m = fourColour ? (k == 0 ? (2 * a + b) / 3 : (a + 2 * b) / 3) : (a + b) / 2;
            v |= m << sh;
        }
        mix2[k] = 0xff000000u | v;
    }
    out[2] = mix2[0];
    // In three-colour mode index 3 is transparent black, the one entry with alpha 0.
    out[3] = fourColour ? mix2[1] : 0;
}

void DecodeColourBlock(const uint8_t *blk, bool dxt1, uint32_t texels[16])
{
    uint32_t c0 = Read16(blk), c1 = Read16(blk + 2);
    uint32_t colours[4];
    // In DXT1 the order of the raw end points selects the mode: c0 > c1 means four colours,
    // otherwise three plus transparent. DXT3 keeps alpha elsewhere and uses four colours whatever
    // the order.
    BlockColours(c0, c1, !dxt1 || c0 > c1, colours);
    uint32_t bits = blk[4] | blk[5] << 8 | blk[6] << 16 | (uint32_t)blk[7] << 24;
    // Two bits per texel, row by row, with texel 0 in the lowest bits of blk[4].
    for (int i = 0; i < 16; ++i) texels[i] = colours[(bits >> (2 * i)) & 3];
}

// Squared distance over red, green and blue. Alpha is left out, so it affects neither the end
// points nor the index choice.
uint32_t Distance(uint32_t a, uint32_t b)
{
    uint32_t d = 0;
    for (int sh = 0; sh < 24; sh += 8) {
        int x = (int)((a >> sh) & 0xff) - (int)((b >> sh) & 0xff);
        d += (uint32_t)(x * x);
    }
    return d;
}

// End points: the two texels farthest apart, so that blocks of one or two
// colours come back exactly; always in the four-colour order (c0 > c1). A
// flat block uses index 0 throughout.
void EncodeColourBlock(const uint32_t texels[16], uint8_t *blk)
{
    uint32_t a = texels[0], b = texels[0], far = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = i + 1; j < 16; ++j) {
            uint32_t d = Distance(texels[i], texels[j]);
            if (d > far) {
                far = d;
                a = texels[i];
                b = texels[j];
            }
        }
    // Different texels can still meet in the same 5-6-5 value, so equality is tested after
    // packing. Index 0 then gives the right colour in either mode.
    uint32_t c0 = Pack(a, 5, 11, 6, 5, 5, 0, 0, 0), c1 = Pack(b, 5, 11, 6, 5, 5, 0, 0, 0);
    uint32_t bits = 0;
    if (c0 == c1) {
        // Indices stay 0: colour 0 everywhere.
    } else {
        // The swap must precede BlockColours, since the indices chosen below refer to the palette
        // in stored order.
        if (c0 < c1) {
            uint32_t t = c0;
            c0 = c1;
            c1 = t;
        }
        uint32_t colours[4];
        BlockColours(c0, c1, true, colours);
        for (int i = 0; i < 16; ++i) {
            uint32_t best = 0, bestD = 0xffffffffu;
            for (uint32_t k = 0; k < 4; ++k) {
                uint32_t d = Distance(texels[i], colours[k]);
                // The strict comparison lets the lower index win a tie.
                if (d < bestD) {
                    bestD = d;
                    best = k;
                }
            }
            bits |= best << (2 * i);
        }
    }
    Write16(blk, c0);
    Write16(blk + 2, c1);
    blk[4] = (uint8_t)bits;
    blk[5] = (uint8_t)(bits >> 8);
    blk[6] = (uint8_t)(bits >> 16);
    blk[7] = (uint8_t)(bits >> 24);
}

void DecodeBlocks(D3DFORMAT format, const uint8_t *src, uint32_t pitch, uint32_t width, uint32_t height,
                  uint32_t *argb)
{
    bool dxt1 = format == D3DFMT_DXT1;
    uint32_t blockBytes = dxt1 ? 8 : 16;
    for (uint32_t by = 0; by < (height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            // Pitch here steps over a row of blocks, which is four rows of texels.
            const uint8_t *blk = src + by * pitch + bx * blockBytes;
            uint32_t texels[16];
            DecodeColourBlock(dxt1 ? blk : blk + 8, dxt1, texels);
            if (!dxt1)
                for (int i = 0; i < 16; ++i) {
                    // DXT3 puts 4-bit alpha in the first 8 bytes, with even texels in the low
                    // nibble. Multiplying by 17 spreads 0..15 over 0..255, so 7 becomes 119.
                    uint32_t a = (blk[i / 2] >> (4 * (i & 1))) & 0xf;
                    texels[i] = (texels[i] & 0xffffff) | (a * 17) << 24;
                }
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    uint32_t px = bx * 4 + x, py = by * 4 + y;
                    // Edge blocks hold texels beyond the level; writing them would spill into the
                    // next row or past the array.
                    if (px < width && py < height) argb[py * width + px] = texels[y * 4 + x];
                }
        }
}

void EncodeBlocks(D3DFORMAT format, const uint32_t *argb, uint32_t width, uint32_t height, uint8_t *dst,
                  uint32_t pitch)
{
    bool dxt1 = format == D3DFMT_DXT1;
    uint32_t blockBytes = dxt1 ? 8 : 16;
    // A zero width or height gives no blocks, so the width - 1 and height - 1 below cannot wrap.
    for (uint32_t by = 0; by < (height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            uint32_t texels[16];
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    // Blocks past the edge repeat the last row and column.
                    uint32_t px = bx * 4 + x, py = by * 4 + y;
                    if (px >= width) px = width - 1;
                    if (py >= height) py = height - 1;
                    texels[y * 4 + x] = argb[py * width + px];
                }
            uint8_t *blk = dst + by * pitch + bx * blockBytes;
            if (!dxt1) {
                // The nibbles are merged in with OR, so old bytes must be cleared first.
                memset(blk, 0, 8);
                for (int i = 0; i < 16; ++i) blk[i / 2] |= (uint8_t)((texels[i] >> 28) << (4 * (i & 1)));
                blk += 8;
            }
            EncodeColourBlock(texels, blk);
        }
}

}  // namespace

bool D3D8PixelCanDecode(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_P8:
    case D3DFMT_L6V5U5:
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
        return true;
    default:
        return false;
    }
}

// P8 is left out because D3D8PixelEncodeRow takes no palette to match colours against.
bool D3D8PixelCanEncode(D3DFORMAT format) { return format != D3DFMT_P8 && D3D8PixelCanDecode(format); }

void D3D8PixelDecodeRow(D3DFORMAT format, const uint8_t *src, uint32_t width, const PALETTEENTRY *palette,
                        uint32_t *argb)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t out = 0;
        switch (format) {
        case D3DFMT_R8G8B8: {
            const uint8_t *p = src + 3 * x;
            // Memory order is blue, green, red, the reverse of how the word is written.
            out = 0xff000000u | p[2] << 16 | p[1] << 8 | p[0];
            break;
        }
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: {
            const uint8_t *p = src + 4 * x;
            out = (uint32_t)p[3] << 24 | p[2] << 16 | p[1] << 8 | p[0];
            if (format == D3DFMT_X8R8G8B8) out |= 0xff000000u;
            break;
        }
        case D3DFMT_R5G6B5: out = From565(Read16(src + 2 * x)); break;
        case D3DFMT_X1R5G5B5: out = Unpack(Read16(src + 2 * x), 5, 10, 5, 5, 5, 0, 0, 0); break;
        case D3DFMT_A1R5G5B5: out = Unpack(Read16(src + 2 * x), 5, 10, 5, 5, 5, 0, 1, 15); break;
        case D3DFMT_A4R4G4B4: out = Unpack(Read16(src + 2 * x), 4, 8, 4, 4, 4, 0, 4, 12); break;
        case D3DFMT_P8: {
            uint8_t i = src[x];
            // Alpha comes from peFlags, so a palette with zero flags decodes as fully transparent.
            // Without a palette the index itself becomes an opaque grey.
            if (palette)
                out = (uint32_t)palette[i].peFlags << 24 | palette[i].peRed << 16 | palette[i].peGreen << 8 |
                      palette[i].peBlue;
            else
                out = 0xff000000u | i << 16 | i << 8 | i;
            break;
        }
        case D3DFMT_L6V5U5: {
            uint32_t v = Read16(src + 2 * x);
            // U goes to red, V to green and luminance to blue. A flat bump of U = V = 0 therefore
            // reads as 128, 128.
            out = 0xff000000u | BumpFromSigned5(v & 0x1f) << 16 | BumpFromSigned5((v >> 5) & 0x1f) << 8 |
                  Expand(v >> 10, 6);
            break;
        }
        default: break;
        }
        argb[x] = out;
    }
}

// Formats it cannot write leave dst untouched, whereas the decoder fills its output with 0 for
// formats it does not handle.
void D3D8PixelEncodeRow(D3DFORMAT format, const uint32_t *argb, uint32_t width, uint8_t *dst)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t c = argb[x];
        switch (format) {
        case D3DFMT_R8G8B8:
            dst[3 * x] = (uint8_t)c;
            dst[3 * x + 1] = (uint8_t)(c >> 8);
            dst[3 * x + 2] = (uint8_t)(c >> 16);
            break;
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: {
            if (format == D3DFMT_X8R8G8B8) c |= 0xff000000u;
            uint8_t *p = dst + 4 * x;
            p[0] = (uint8_t)c;
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
            p[3] = (uint8_t)(c >> 24);
            break;
        }
        case D3DFMT_R5G6B5: Write16(dst + 2 * x, Pack(c, 5, 11, 6, 5, 5, 0, 0, 0)); break;
        // The unused top bit is written as 1, matching the opaque alpha that decoding reports.
        case D3DFMT_X1R5G5B5: Write16(dst + 2 * x, Pack(c, 5, 10, 5, 5, 5, 0, 0, 0) | 0x8000); break;
        case D3DFMT_A1R5G5B5: Write16(dst + 2 * x, Pack(c, 5, 10, 5, 5, 5, 0, 1, 15)); break;
        case D3DFMT_A4R4G4B4: Write16(dst + 2 * x, Pack(c, 4, 8, 4, 4, 4, 0, 4, 12)); break;
        case D3DFMT_L6V5U5:
            Write16(dst + 2 * x, BumpToSigned5((c >> 16) & 0xff) | BumpToSigned5((c >> 8) & 0xff) << 5 |
                                     ((c & 0xff) >> 2) << 10);
            break;
        default: break;
        }
    }
}

void D3D8PixelDecodeLevel(D3DFORMAT format, const uint8_t *src, uint32_t pitch, uint32_t width, uint32_t height,
                          const PALETTEENTRY *palette, uint32_t *argb)
{
    if (D3D8FormatIsCompressed(format)) {
        DecodeBlocks(format, src, pitch, width, height, argb);
        return;
    }
    // Only the packed side steps by pitch; the ARGB side is tightly packed at width words per row.
    for (uint32_t y = 0; y < height; ++y) D3D8PixelDecodeRow(format, src + y * pitch, width, palette, argb + y * width);
}

void D3D8PixelEncodeLevel(D3DFORMAT format, const uint32_t *argb, uint32_t width, uint32_t height, uint8_t *dst,
                          uint32_t pitch)
{
    if (D3D8FormatIsCompressed(format)) {
        EncodeBlocks(format, argb, width, height, dst, pitch);
        return;
    }
    // Bytes between the end of a row and the next pitch step are not written.
    for (uint32_t y = 0; y < height; ++y) D3D8PixelEncodeRow(format, argb + y * width, width, dst + y * pitch);
}
