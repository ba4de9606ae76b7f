/*
 * Turns decoded texture images into Direct3D textures and keeps what is needed to rebuild,
 * animate, edit and sample them. Creation takes a free record, copies the pixels, picks a size,
 * level count and format slot, then has QKTextureFill write the levels, going through a staging
 * texture when the library must convert the format. Animated and writable textures hold
 * system-memory copies that are uploaded into a default-pool texture, while the others live in the
 * managed pool. A texture entry finds its record by index, and the record points back at the
 * entry. The device, its capabilities and its formats must be set before textures are created; in
 * console mode the records exist without device objects.
 */
#include "engine/QK3D/DX/QKTexture.h"

#include "engine/QKDebug.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"
#include "platform/d3dx8/d3dx8.h"

#include <cmath>
#include <cstring>

// QKTextureInit sets it from the device's capabilities, except in console mode, which keeps the
// value it has. QKTextureCreate shrinks square mipmapped textures to it, and QKTextureFill passes
// over source levels that are larger.
int32_t gQKTextureSizeLimit = 256;

namespace {

// An entry's deviceTexture is an index into this table, and a record whose flags are 0 is free.
DeviceTexture sRecords[QK_TEXTURE_RECORDS];
// Static because each record keeps a pointer to its entry. A width of 0 marks a free one.
TextureEntry sBlankEntries[QK_TEXTURE_BLANKS];
// One buffer serves each blank texture, since QKTextureCreate copies the pixels into the record.
uint8_t sBlankPixels[8 * 8 * 3];
uint32_t sCreated;
// Cleared between a device's release and its restore.
bool sDeviceObjects = true;

// Borrowed: no reference is taken here, so the owner must keep the device alive.
IDirect3DDevice8 *sDevice;
uint32_t sCaps;
QKTextureFormatDesc sFormats[QKTEXSLOT_COUNT];

// Bit counts for red, green, blue and alpha come first, then the shifts in the same order.
const QKTextureFormatDesc kArgb = {8, 8, 8, 8, 16, 8, 0, 24, D3DFMT_A8R8G8B8};
const QKTextureFormatDesc k565 = {5, 6, 5, 0, 11, 5, 0, 0, D3DFMT_R5G6B5};

bool Console() { return gQKConsoleMode != 0; }

// Clears the pointer as well, so releasing twice is harmless.
template <class T> void Release(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

// Rounds up to a power of two: 5 gives 8, 8 stays 8 and 0 gives 1.
uint32_t Pow2(uint32_t n)
{
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

bool IsPow2(uint32_t n) { return n && !(n & (n - 1)); }

// Reads and writes byte by byte, low byte first, so the address needs no alignment.
uint16_t Read16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void Write16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Memory comes back zeroed, which the palette relies on for its unused colours. A request for no
// bytes asks for one.
void *Alloc(uint32_t bytes) { return QKMemoryAllocPointer(bytes ? bytes : 1, QK_MEMORY_ZERO); }
void Free(void *p)
{
    if (p) QKMemoryFreePointer(p);
}

// The check of the back pointer makes an entry that still holds the index of a freed and reused
// record come back as null instead of reaching another texture.
DeviceTexture *RecordOf(const TextureEntry *entry)
{
    if (!entry || entry->deviceTexture >= QK_TEXTURE_RECORDS) return nullptr;
    DeviceTexture *r = &sRecords[entry->deviceTexture];
    return (r->flags & QKTEX_RECORD_IN_USE) && r->entry == entry ? r : nullptr;
}

// The slot a record's flags choose: bump, writable, uncompressed, compressed.
uint32_t ChooseSlot(uint32_t flags)
{
    bool alpha = flags & QK_TEXFLAG_ALPHA;
    // The order decides when several flags are set: bump wins over writable, and writable over
    // uncompressed.
    if (flags & QK_TEXFLAG_BUMP) return QKTEXSLOT_BUMP;
    if (flags & QK_TEXFLAG_WRITABLE) return alpha ? QKTEXSLOT_WRITABLE_ALPHA : QKTEXSLOT_WRITABLE;
    if (flags & QK_TEXFLAG_UNCOMPRESSED) return alpha ? QKTEXSLOT_ALPHA : QKTEXSLOT_OPAQUE;
    return alpha ? QKTEXSLOT_COMPRESSED_ALPHA : QKTEXSLOT_COMPRESSED_OPAQUE;
}

// Every interior texel of every frame nearly opaque: the border may be
// transparent for filtering, the picture is not.
bool IsOpaque(const uint8_t *data, uint32_t w, uint32_t h, uint32_t frames)
{
    // An alpha of 240 still counts as opaque and 239 does not. An image with an edge of 2 or less
    // has no interior texel and so passes as opaque.
    for (uint32_t f = 0; f < frames; f++)
        for (uint32_t y = 1; y + 1 < h; y++)
            for (uint32_t x = 1; x + 1 < w; x++)
                if (data[(size_t(f) * w * h + size_t(y) * w + x) * 4 + 3] < 240) return false;
    return true;
}

// Each channel keeps its top bits. For 5-6-5, (255, 128, 0) becomes 31 << 11 | 32 << 5 | 0 =
// 0xFC00. A target without alpha bits leaves alpha out.
uint32_t PackChannels(uint32_t r, uint32_t g, uint32_t b, uint32_t a, const QKTextureFormatDesc &d)
{
    uint32_t v = (r >> (8 - d.redBits)) << d.redShift | (g >> (8 - d.greenBits)) << d.greenShift |
                 (b >> (8 - d.blueBits)) << d.blueShift;
    if (d.alphaBits) v |= (a >> (8 - d.alphaBits)) << d.alphaShift;
    return v;
}

// The classes of source data, by how a level is written and reduced.
enum SourceClass { kPalettised, kBump, k565Source, kTrueColour };

// Palettised is tested first because its one-byte texels must not be read as two-byte bump or
// 5-6-5 data.
SourceClass ClassOf(const DeviceTexture &r)
{
    if (r.flags & QK_TEXFLAG_PALETTISED) return kPalettised;
    if (r.bump) return kBump;
    if (r.flags & QK_TEXFLAG_565) return k565Source;
    return kTrueColour;
}

// The formats WriteLevel can store true colour texels in by itself; for the others QKTextureFill
// goes through a staging texture.
bool IsDirectTarget(D3DFORMAT f)
{
    switch (f) {
    case D3DFMT_R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4: return true;
    default: return false;
    }
}

// 2 x 2 box reduction in place of one level of w x h texels of bpp bytes.
void Reduce(uint8_t *buf, uint32_t w, uint32_t h, SourceClass cls, uint32_t bpp, uint32_t flags)
{
    // Works in place because each result lands at or before the texels still to be read. Odd sizes
    // drop the last column or row, so 5 becomes 2, and an edge of 1 gives no output at all.
    uint32_t nw = w / 2, nh = h / 2;
    for (uint32_t y = 0; y < nh; y++)
        for (uint32_t x = 0; x < nw; x++) {
            const uint8_t *t[4] = {
                buf + (size_t(2 * y) * w + 2 * x) * bpp,
                buf + (size_t(2 * y) * w + 2 * x + 1) * bpp,
                buf + (size_t(2 * y + 1) * w + 2 * x) * bpp,
                buf + (size_t(2 * y + 1) * w + 2 * x + 1) * bpp,
            };
            uint8_t out[4] = {0, 0, 0, 0};
            // The fields are summed apart, since adding whole 16-bit values would carry from one
            // channel into the next.
            if (cls == k565Source) {
                uint32_t r = 0, g = 0, b = 0;
                for (const uint8_t *p : t) {
                    uint32_t v = Read16(p);
                    r += v >> 11;
                    g += (v >> 5) & 0x3f;
                    b += v & 0x1f;
                }
                Write16(out, (r >> 2) << 11 | (g >> 2) << 5 | (b >> 2));
            } else if (cls == kTrueColour && bpp == 4) {
                // Colour is weighted by alpha, so hidden texels do not tint the result. One texel
                // with red 200 and alpha 255 beside three fully transparent ones stays at red 200,
                // with alpha (255 + 2) / 4 = 64. If no texel has any alpha, the plain average is
                // used.
                uint32_t sa = 0;
                for (const uint8_t *p : t) sa += p[3];
                for (int c = 0; c < 3; c++) {
                    uint32_t sum = 0, weighted = 0;
                    for (const uint8_t *p : t) {
                        sum += p[c];
                        weighted += uint32_t(p[c]) * p[3];
                    }
                    out[c] = uint8_t(sa ? weighted / sa : (sum + 2) / 4);
                }
                out[3] = uint8_t((sa + 2) / 4);
            } else {
                // Three-byte colour and bump texels are averaged byte by byte and rounded down.
                for (uint32_t c = 0; c < bpp; c++) {
                    uint32_t sum = 0;
                    for (const uint8_t *p : t) sum += p[c];
                    out[c] = uint8_t(sum / 4);
                }
            }
            std::memcpy(buf + (size_t(y) * nw + x) * bpp, out, bpp);
        }
    // The edge flags act on true colour alone. The early return also keeps nh - 1 and nw - 1 below
    // from wrapping.
    if (cls != kTrueColour || nw == 0 || nh == 0) return;
    size_t row = size_t(nw) * bpp;
    uint8_t *last = buf + (nh - 1) * row;
    // Averaging makes opposite borders differ, so one is copied over the other to keep a tiling
    // texture seamless. The first-row flag copies the first row onto the last, the last-row flag
    // the other way round; with both set, the first row wins.
    if (flags & QK_TEXFLAG_EDGE_FIRST_ROW) std::memmove(last, buf, row);
    if (flags & QK_TEXFLAG_EDGE_LAST_ROW) std::memmove(buf, last, row);
    for (uint32_t y = 0; y < nh; y++) {
        uint8_t *r = buf + y * row;
        // For columns the order is reversed: with both flags set, the last column wins.
        if (flags & QK_TEXFLAG_EDGE_LAST_COLUMN) std::memmove(r, r + (nw - 1) * bpp, bpp);
        if (flags & QK_TEXFLAG_EDGE_FIRST_COLUMN) std::memmove(r + (nw - 1) * bpp, r, bpp);
    }
}

// The source level of w x h texels into a locked level of lw x lh.
void WriteLevel(DeviceTexture &r, SourceClass cls, const uint8_t *src, uint32_t w, uint32_t h,
                const QKTextureFormatDesc &target, uint8_t *dst, uint32_t pitch, uint32_t lw, uint32_t lh,
                bool shadow)
{
    // The copy is clipped to the smaller of source and level, so an image of 100 x 60 fills the
    // top left of a 128 x 64 level.
    uint32_t cw = w < lw ? w : lw, ch = h < lh ? h : lh;
    uint32_t tb = D3D8FormatBytes(target.format);
    uint32_t sb = r.sourceBytes;
    // Tells 16-bit targets from wider ones: 5 + 6 + 5 = 16 is narrow, 8 + 8 + 8 = 24 is not.
    bool narrow = target.redBits + target.greenBits + target.blueBits <= 16;
    // Shadow rows are stepped with their own pitch, which was taken from the lock that first sized
    // the shadow.
    uint8_t *shadowRows = shadow && r.shadow ? reinterpret_cast<uint8_t *>(r.shadow) : nullptr;
    for (uint32_t y = 0; y < ch; y++) {
        const uint8_t *s = src + size_t(y) * w * sb;
        uint8_t *d = dst + size_t(y) * pitch;
        uint8_t *sh = shadowRows ? shadowRows + size_t(y) * r.shadowPitch : nullptr;
        for (uint32_t x = 0; x < cw; x++, s += sb, d += tb) {
            switch (cls) {
            case kPalettised: {
                // The palette holds red, green, blue and alpha per index. A one-byte target stores
                // the index itself and leaves the colours to the later conversion.
                const uint8_t *c = r.palette + 4 * size_t(s[0]);
                if (tb == 1)
                    d[0] = s[0];
                else if (tb == 2)
                    Write16(d, PackChannels(c[0], c[1], c[2], c[3], target));
                else {
                    // Direct3D's 24 and 32-bit formats lie in memory as blue, green, red, then
                    // alpha, the reverse of the source's colour order.
                    d[0] = c[2];
                    d[1] = c[1];
                    d[2] = c[0];
                    if (tb == 4) d[3] = c[3];
                }
                break;
            }
            case k565Source:
                // Source and target share the 5-6-5 layout here, because other formats are reached
                // through a staging texture of that layout.
                d[0] = s[0];
                d[1] = s[1];
                if (sh) std::memcpy(sh + 2 * x, s, 2);
                break;
            // Bump maps never get their texels here; WriteNormalMap writes them.
            case kBump: break;
            case kTrueColour: {
                uint32_t a = sb == 4 ? s[3] : 0xff;
                if (narrow) {
                    // With four alpha bits, an alpha of 9 packs to 0; the lowest alpha bit is then
                    // set, giving 1. An alpha of exactly 0 stays 0.
                    uint32_t v = PackChannels(s[0], s[1], s[2], a, target);
                    // A faint texel stays visible rather than vanishing.
                    if (target.alphaBits && a && !((v >> target.alphaShift) & ((1u << target.alphaBits) - 1)))
                        v |= 1u << target.alphaShift;
                    Write16(d, v);
                    if (sh) Write16(sh + 2 * x, v);
                } else {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    if (tb == 4) d[3] = uint8_t(a);
                }
                break;
            }
            }
        }
    }
}

// Level 0 of a bump map as a normal map: the height differences to the
// right and below (wrapping) make the vector (dx, 170, dy).
void WriteNormalMap(const uint8_t *src, uint32_t w, uint32_t h, uint8_t *dst, uint32_t pitch, uint32_t lw,
                    uint32_t lh)
{
    for (uint32_t y = 0; y < h && y < lh; y++)
        for (uint32_t x = 0; x < w && x < lw; x++) {
            const uint8_t *t = src + (size_t(y) * w + x) * 2;
            // Source texels are two bytes, the height first and then a value carried into alpha.
            // The remainder makes the last column and row compare with the first, so the normals
            // tile.
            float hx = src[(size_t(y) * w + (x + 1) % w) * 2], hy = src[(size_t((y + 1) % h) * w + x) * 2];
            QKVector n = {float(t[0]) - hx, 170.0f, float(t[0]) - hy, 0.0f};
            QKVectorNormalise(&n);
            uint8_t *d = dst + size_t(y) * pitch + 4 * size_t(x);
            // Components from -1 to 1 become 1 to 255. Flat ground normalises to (0, 1, 0) and is
            // stored as blue 128, green 255, red 128; the height axis is in green.
            d[0] = uint8_t(n.z * 127.0f + 128.0f);
            d[1] = uint8_t(n.y * 127.0f + 128.0f);
            d[2] = uint8_t(n.x * 127.0f + 128.0f);
            d[3] = t[1];
        }
}

// Copies one level between two textures of equal size, letting the library convert the format. The
// palette matters when the source holds indices. Both surfaces are released on each path,
// including when the second could not be fetched.
HRESULT CopyLevel(IDirect3DTexture8 *to, IDirect3DTexture8 *from, uint32_t level, const PALETTEENTRY *palette)
{
    IDirect3DSurface8 *dst = nullptr, *src = nullptr;
    HRESULT hr = to->GetSurfaceLevel(level, &dst);
    if (SUCCEEDED(hr)) hr = from->GetSurfaceLevel(level, &src);
    if (SUCCEEDED(hr)) hr = D3DXLoadSurfaceFromSurface(dst, nullptr, nullptr, src, palette, nullptr, D3DX_FILTER_NONE, 0);
    Release(src);
    Release(dst);
    return hr;
}

// The record's created size, level count and format must be set first. No device or a failed call
// gives null, which callers have to expect.
IDirect3DTexture8 *NewTexture(const DeviceTexture &r, D3DPOOL pool)
{
    IDirect3DTexture8 *t = nullptr;
    if (!sDevice || FAILED(sDevice->CreateTexture(uint32_t(r.createdWidth), uint32_t(r.createdHeight), r.levels, 0,
                                                  r.format, pool, &t)))
        return nullptr;
    return t;
}

void Upload(DeviceTexture &r, IDirect3DTexture8 *from)
{
    if (!from || !r.texture || !sDevice) return;
    // UpdateTexture copies just the regions marked as changed, so the whole texture is marked
    // first.
    from->AddDirtyRect(nullptr);
    sDevice->UpdateTexture(from, r.texture);
}

void LockAndUpload(DeviceTexture &r)
{
    IDirect3DTexture8 *copy = r.frames ? r.frames[0] : nullptr;
    if (!copy) return;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(copy->LockRect(0, &locked, nullptr, 0))) copy->UnlockRect(0);
    Upload(r, copy);
}

// Leaves the frame array itself in place with null entries; FreeRecord and QKTextureMakeWritable
// free it afterwards.
void ReleaseTextures(DeviceTexture &r)
{
    if (Console()) return;
    Release(r.texture);
    if (r.frames)
        for (int i = 0; i < r.frameCount; i++) Release(r.frames[i]);
}

// The textures go first, because releasing them walks the frame array. Resetting the record clears
// its flags, which frees the slot for reuse.
void FreeRecord(DeviceTexture &r)
{
    ReleaseTextures(r);
    Free(r.shadow);
    Free(r.pixels);
    Free(r.frames);
    Free(r.palette);
    r = {};
}

void FillRoutineInfo(TextureEntry *entry, TextureInfo *info)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r) return;
    info->texture = r;
    info->textureWidth = uint16_t(r->textureWidth);
    info->textureHeight = uint16_t(r->textureHeight);
}

// The order is positional and must match the members of the routine table that QKTexFile declares.
const QKTexFileTextureRoutines kRoutines = {
    QKTextureCreate,   QKTextureFree,      FillRoutineInfo, QKTextureSetFrame, QKTextureCopyRects,
    QKTextureMakeWritable, QKTextureSample, QKTextureLock,  QKTextureUnlock,
};

}  // namespace

// Has to run before QKTextureInit, which derives the size limit from the capabilities. Passing no
// formats clears the table.
void QKTextureSetDevice(IDirect3DDevice8 *device, uint32_t caps, const QKTextureFormatDesc *formats)
{
    sDevice = device;
    sCaps = caps;
    if (formats)
        std::memcpy(sFormats, formats, sizeof sFormats);
    else
        std::memset(sFormats, 0, sizeof sFormats);
}

void QKTextureInit()
{
    // Records are overwritten here, not released.
    for (DeviceTexture &r : sRecords) r = {};
    std::memset(sBlankEntries, 0, sizeof sBlankEntries);
    sCreated = 0;
    sDeviceObjects = true;
    if (!Console()) gQKTextureSizeLimit = (sCaps & QKTEXCAPS_DXT1) ? 1024 : 256;
    QKTexFileSetTextureRoutines(&kRoutines);
}

// Returns 1 with info filled, or 0. The record keeps its own copy of the pixels, so the caller's
// data may go after the call; the entry must stay where it is, since the record points back at it.
int QKTextureCreate(TextureEntry *entry, const uint8_t *data, uint32_t bytes, TextureInfo *info)
{
    uint32_t w = entry->width, h = entry->height;
    uint32_t frames = entry->frameCount > 1 ? entry->frameCount : 1;
    uint32_t frameBytes = QKTexFileFrameBytes(entry->format, entry->flags, w, h);
    // The product is taken in 64 bits, so a large frame count cannot wrap round and pass the size
    // check.
    if (!frameBytes || w == 0 || h == 0 || w > QK_TEXFILE_MAX_EDGE || h > QK_TEXFILE_MAX_EDGE ||
        uint64_t(frameBytes) * frames > bytes) {
        QKDebugPrint("QKTexture: A %u x %u texture of format %u and %u frames cannot be made from %u bytes.\n", w, h,
                     entry->format, frames, bytes);
        return 0;
    }
    if (!Console() && !sDevice) return 0;
    uint32_t index = 0;
    while (index < QK_TEXTURE_RECORDS && sRecords[index].flags) index++;
    if (index == QK_TEXTURE_RECORDS) {
        QKFatalError("QKTexture: All %u device textures are in use.", QK_TEXTURE_RECORDS);
        return 0;
    }
    DeviceTexture &r = sRecords[index];
    r = {};
    // The in-use bit keeps the flags non-zero even for an entry without flags, and that is what
    // marks the record as taken.
    r.flags = entry->flags | QKTEX_RECORD_IN_USE;
    r.entry = entry;
    r.imageWidth = int32_t(w);
    r.imageHeight = int32_t(h);
    r.textureWidth = int32_t(Pow2(w));
    r.textureHeight = int32_t(Pow2(h));
    r.currentFrame = 0;
    r.frameCount = int16_t(frames);
    r.bump = (entry->flags & QK_TEXFLAG_BUMP) ? 1 : 0;

    // The format decides the layout of the pixel copy and the flags.
    bool repack = entry->format == QK_TEXFORMAT_RGBA && IsOpaque(data, w, h, frames);
    // An RGBA image that is opaque throughout is handled as RGB, so its alpha flag is dropped and
    // an opaque format slot is chosen further down.
    switch (repack ? uint8_t(QK_TEXFORMAT_RGB) : entry->format) {
    case QK_TEXFORMAT_RGBA:
        r.flags |= QK_TEXFLAG_ALPHA;
        r.sourceBytes = 4;
        break;
    case QK_TEXFORMAT_RGB:
        r.flags &= ~uint32_t(QK_TEXFLAG_ALPHA);
        r.sourceBytes = 3;
        break;
    case QK_TEXFORMAT_565:
        r.flags = (r.flags | QK_TEXFLAG_565) & ~uint32_t(QK_TEXFLAG_ALPHA);
        r.sourceBytes = 2;
        break;
    case QK_TEXFORMAT_BUMP:
        r.flags &= ~uint32_t(QK_TEXFLAG_ALPHA);
        r.sourceBytes = 2;
        break;
    case QK_TEXFORMAT_PALETTE:
        r.flags |= QK_TEXFLAG_PALETTISED;
        r.sourceBytes = 1;
        r.paletteCount = entry->paletteCount;
        // Always 256 colours, so any byte in the pixels is a valid index however short the stored
        // palette is.
        r.palette = static_cast<uint8_t *>(Alloc(256 * 4));
        // The palette follows the entry; unused indices read as transparent black.
        std::memcpy(r.palette, reinterpret_cast<const uint8_t *>(entry) + sizeof(TextureEntry),
                    4 * QKTexFilePaletteSize(entry->paletteCount));
        break;
    }
    // Frames lie one after another in the pixel copy, and this size is the step between them. A
    // repacked 64 x 64 frame takes 12288 bytes instead of 16384.
    r.frameBytes = repack ? 3 * w * h : frameBytes;
    r.pixels = static_cast<uint8_t *>(Alloc(r.frameBytes * frames));
    if (repack) {
        // Into the copy: the caller's data may be built from again.
        for (size_t i = 0, n = size_t(w) * h * frames; i < n; i++) std::memcpy(r.pixels + 3 * i, data + 4 * i, 3);
    } else {
        std::memcpy(r.pixels, data, size_t(r.frameBytes) * frames);
    }

    // Sizes and levels.
    if (w == h && IsPow2(w) && (r.flags & QK_TEXFLAG_MIPMAP) && !(r.flags & QK_TEXFLAG_WRITABLE)) {
        r.flags |= QKTEX_RECORD_REDUCED;
        // Halves the edge down to the limit and then counts levels down to an edge of 4. An edge
        // of 1024 with a limit of 256 gives 256 and seven levels: 256, 128, 64, 32, 16, 8 and 4.
        uint32_t edge = w;
        while (edge > uint32_t(gQKTextureSizeLimit) && edge > 1) edge /= 2;
        r.createdWidth = r.createdHeight = int32_t(edge);
        r.levels = 1;
        for (uint32_t e = edge; e > 4; e /= 2) r.levels++;
    } else {
        // Other textures get a single level at the next power of two, so 100 x 60 is created as
        // 128 x 64.
        r.createdWidth = r.textureWidth;
        r.createdHeight = r.textureHeight;
        r.levels = 1;
    }
    if (frames > 1) {
        r.flags |= QK_TEXFLAG_ANIMATED;
        // No frame is shown yet. Starting at 0 would make the QKTextureSetFrame call below take
        // frame 0 as already current and skip its upload.
        r.currentFrame = -1;
    }
    entry->flags = uint16_t(r.flags);
    // Chosen after the format switch, because that may have set or removed the alpha flag.
    r.slot = ChooseSlot(r.flags);
    const QKTextureFormatDesc *fmt = &sFormats[r.slot];
    // Blocks of 4 x 4 texels: a narrower texture takes the uncompressed twin.
    if (D3D8FormatIsCompressed(fmt->format) && (r.createdWidth < 4 || r.createdHeight < 4)) {
        r.slot = (r.flags & QK_TEXFLAG_ALPHA) ? QKTEXSLOT_ALPHA : QKTEXSLOT_OPAQUE;
        fmt = &sFormats[r.slot];
    }
    r.format = fmt->format;
    entry->deviceTexture = uint16_t(index);

    if (!Console()) {
        bool animated = frames > 1, writable = (r.flags & QK_TEXFLAG_WRITABLE) != 0;
        // These need a system-memory copy per frame plus a default-pool texture to upload into.
        // Managed textures are restored by Direct3D after a device reset, so they need no copies.
        if (animated || writable) {
            uint32_t copies = animated ? frames : 1;
            r.frames = static_cast<IDirect3DTexture8 **>(Alloc(uint32_t(sizeof(IDirect3DTexture8 *)) * copies));
            for (uint32_t f = 0; f < copies; f++) {
                r.frames[f] = NewTexture(r, D3DPOOL_SYSTEMMEM);
                if (r.frames[f]) QKTextureFill(r.frames[f], &r, fmt, f * r.frameBytes);
            }
            r.texture = NewTexture(r, D3DPOOL_DEFAULT);
        } else {
            r.texture = NewTexture(r, D3DPOOL_MANAGED);
            if (r.texture) QKTextureFill(r.texture, &r, fmt, 0);
        }
        // A missing main texture undoes everything: the record is emptied and the entry gets
        // 0xffff, the mark for no texture.
        if (!r.texture) {
            FreeRecord(r);
            entry->deviceTexture = 0xffff;
            return 0;
        }
        if (animated) {
            QKTextureSetFrame(entry, 0);
        } else if (writable) {
            LockAndUpload(r);
        }
    }
    std::memset(info, 0, sizeof *info);
    info->resident = 1;
    info->format = entry->format;
    info->flags = entry->flags;
    // Points into the static record table, so it stays a valid address, but the record may be
    // reused once the texture is freed.
    info->texture = &r;
    info->textureWidth = uint16_t(r.textureWidth);
    info->textureHeight = uint16_t(r.textureHeight);
    info->imageWidth = uint16_t(w);
    info->imageHeight = uint16_t(h);
    // Counts creations over the run; freeing a texture does not lower it.
    sCreated++;
    return 1;
}

void QKTextureFree(TextureEntry *entry)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r) return;
    FreeRecord(*r);
    entry->deviceTexture = 0xffff;
}

// Writes the levels of one frame, which starts frameOffset bytes into the record's pixels. If the
// texture's format can be written directly, the texels go straight in; otherwise they go into a
// staging texture of a simpler format and each level is converted across. Without a staging
// texture the function returns and the texture stays unfilled.
void QKTextureFill(IDirect3DTexture8 *texture, DeviceTexture *record, const QKTextureFormatDesc *format,
                   uint32_t frameOffset)
{
    DeviceTexture &r = *record;
    SourceClass cls = ClassOf(r);
    D3DFORMAT final = format->format;
    uint32_t levels = texture->GetLevelCount();

    // What the pixels are written as, and whether the library converts
    // that into the texture's format afterwards.
    QKTextureFormatDesc desc = kArgb;
    bool convert = false;
    switch (cls) {
    case kPalettised:
        // Devices with palette support take the indices as they are; the others get colours looked
        // up here.
        if (sCaps & QKTEXCAPS_P8)
            desc = {0, 0, 0, 0, 0, 0, 0, 0, D3DFMT_P8};
        else if (sFormats[QKTEXSLOT_ALPHA].format == D3DFMT_A8R8G8B8)
            desc = sFormats[QKTEXSLOT_ALPHA];
        else
            desc = sFormats[(r.flags & QK_TEXFLAG_ALPHA) ? QKTEXSLOT_ALPHA : QKTEXSLOT_OPAQUE];
        // Texels are packed by bit counts: a block format cannot take them.
        if (!D3D8FormatBytes(desc.format) || D3D8FormatIsCompressed(desc.format)) desc = kArgb;
        convert = final != D3DFMT_P8;
        break;
    case kBump: convert = final != D3DFMT_A8R8G8B8; break;
    case k565Source:
        desc = k565;
        convert = final != D3DFMT_R5G6B5;
        break;
    case kTrueColour: convert = !IsDirectTarget(final); break;
    }
    // The format WriteLevel really writes: the staging one when converting, else the texture's
    // own.
    const QKTextureFormatDesc &target = convert ? desc : *format;
    IDirect3DTexture8 *dest = texture;
    IDirect3DTexture8 *staging = nullptr;
    if (convert) {
        D3DSURFACE_DESC d;
        if (FAILED(texture->GetLevelDesc(0, &d)) ||
            FAILED(sDevice->CreateTexture(d.Width, d.Height, levels, 0, desc.format, D3DPOOL_SYSTEMMEM, &staging)))
            return;
        dest = staging;
    }
    PALETTEENTRY palette[256];
    if (r.palette)
        for (int i = 0; i < 256; i++)
            palette[i] = {r.palette[4 * i], r.palette[4 * i + 1], r.palette[4 * i + 2], r.palette[4 * i + 3]};

    // The frame's data in a work buffer, where lower levels are made.
    uint8_t *work = static_cast<uint8_t *>(Alloc(r.frameBytes));
    // Reduce overwrites its buffer, while r.pixels must survive for QKTextureSample and for the
    // refill in QKTextureMakeWritable.
    std::memcpy(work, r.pixels + frameOffset, r.frameBytes);
    uint32_t sw = uint32_t(r.imageWidth), sh = uint32_t(r.imageHeight);
    uint32_t limit = uint32_t(gQKTextureSizeLimit);
    bool writable = (r.flags & QK_TEXFLAG_WRITABLE) != 0;

    if (cls == kBump) {
        // Without dot product support the normals would be of no use, so the texture gets no
        // contents.
        if (sCaps & QKTEXCAPS_DOT3) {
            // From the first level that fits the texture.
            while ((sw > limit || sh > limit) && sw > 1 && sh > 1) {
                Reduce(work, sw, sh, cls, 2, r.flags);
                sw /= 2;
                sh /= 2;
            }
            D3DSURFACE_DESC d;
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(dest->GetLevelDesc(0, &d)) && SUCCEEDED(dest->LockRect(0, &locked, nullptr, 0))) {
                WriteNormalMap(work, sw, sh, static_cast<uint8_t *>(locked.pBits), uint32_t(locked.Pitch), d.Width,
                               d.Height);
                dest->UnlockRect(0);
                // Lower levels are filtered from the finished normals of level 0, not built from
                // reduced heights.
                D3DXFilterTexture(dest, nullptr, D3DX_DEFAULT, D3DX_DEFAULT);
                if (convert)
                    for (uint32_t l = 0; l < levels; l++) CopyLevel(texture, staging, l, nullptr);
            }
        }
    } else {
        uint32_t written = 0, offset = 0;
        // The source size and the level written move separately. With a 1024 source and a limit of
        // 256, the 1024 and 512 steps are passed over and 256 goes into level 0.
        while (written < levels && sw && sh) {
            if (sw <= limit && sh <= limit) {
                D3DSURFACE_DESC d;
                D3DLOCKED_RECT locked;
                if (SUCCEEDED(dest->GetLevelDesc(written, &d)) &&
                    SUCCEEDED(dest->LockRect(written, &locked, nullptr, 0))) {
                    // A shadow is kept just for level 0 of a writable texture written directly, as
                    // that is the one level QKTextureLock hands out.
                    bool shadow = writable && written == 0 && !convert;
                    // Allocated once and sized by the locked pitch; later fills reuse it until it
                    // is freed and cleared.
                    if (shadow && !r.shadow) {
                        r.shadowPitch = uint32_t(locked.Pitch);
                        r.shadow = static_cast<uint16_t *>(Alloc(r.shadowPitch * d.Height));
                    }
                    WriteLevel(r, cls, work + offset, sw, sh, target, static_cast<uint8_t *>(locked.pBits),
                               uint32_t(locked.Pitch), d.Width, d.Height, shadow);
                    dest->UnlockRect(written);
                }
                if (convert) CopyLevel(texture, staging, written, cls == kPalettised ? palette : nullptr);
                written++;
                if (written == levels) break;
            }
            if (cls == kPalettised) {
                // A stored chain holds the next level after this one.
                uint32_t next = (sw / 2) * (sh / 2);
                // Palette indices cannot be averaged, so smaller levels must come from the stored
                // data. After a 64 x 64 level the offset is 4096 and the next level needs 1024
                // bytes, so the loop goes on only if the frame holds at least 5120.
                offset += sw * sh;
                if (!(r.flags & QK_TEXFLAG_MIPMAP) || uint64_t(offset) + next > r.frameBytes) break;
            } else {
                Reduce(work, sw, sh, cls, r.sourceBytes, r.flags);
            }
            sw /= 2;
            sh /= 2;
        }
    }
    Free(work);
    Release(staging);
}

// Showing a frame means uploading its system-memory copy into the one device texture. A frame that
// is out of range or already shown is ignored, and the new index is remembered for
// QKTextureRestoreDevice.
void QKTextureSetFrame(TextureEntry *entry, int32_t frame)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r || Console() || !r->frames || !(r->flags & QK_TEXFLAG_ANIMATED)) return;
    if (frame < 0 || frame >= r->frameCount || frame == r->currentFrame) return;
    Upload(*r, r->frames[frame]);
    r->currentFrame = int16_t(frame);
}

// The last frame is the canvas: rectangles from earlier frames are copied onto it at the same
// position, then it is uploaded and becomes the current frame. The changes stay in its copy, so
// later calls build on them.
void QKTextureCopyRects(TextureEntry *entry, int32_t count, const QKTextureRect *rects)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r || Console() || !r->frames || count <= 0) return;
    IDirect3DTexture8 *lastTexture = r->frames[r->frameCount - 1];
    if (!lastTexture) return;
    IDirect3DSurface8 *last = nullptr;
    if (FAILED(lastTexture->GetSurfaceLevel(0, &last))) return;
    for (int32_t i = 0; i < count; i++) {
        const QKTextureRect &q = rects[i];
        // The last frame cannot be a source, and a bad or missing frame skips its rectangle
        // without ending the loop.
        if (q.frame < 0 || q.frame >= r->frameCount - 1 || !r->frames[q.frame]) continue;
        IDirect3DSurface8 *from = nullptr;
        if (FAILED(r->frames[q.frame]->GetSurfaceLevel(0, &from))) continue;
        D3D8Rect rect = {q.left, q.top, q.right, q.bottom};
        D3D8Point at = {q.left, q.top};
        sDevice->CopyRects(from, &rect, 1, last, &at);
        from->Release();
    }
    last->Release();
    Upload(*r, lastTexture);
    r->currentFrame = int16_t(r->frameCount - 1);
}

// Rebuilds the texture as a single writable level at the power-of-two size. The contents are
// filled again from offset 0 of the kept pixels, so an animation is reduced to its first frame.
// Pointers to the old device texture are stale afterwards.
void QKTextureMakeWritable(TextureEntry *entry)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r) return;
    ReleaseTextures(*r);
    Free(r->frames);
    r->frames = nullptr;
    Free(r->shadow);
    // Must be null, since QKTextureFill allocates a shadow of the right pitch only when there is
    // none.
    r->shadow = nullptr;
    r->flags = (r->flags & ~(uint32_t(QKTEX_RECORD_REDUCED) | QK_TEXFLAG_ANIMATED)) | QK_TEXFLAG_WRITABLE;
    entry->flags = uint16_t((entry->flags & ~QK_TEXFLAG_ANIMATED) | QK_TEXFLAG_WRITABLE);
    r->slot = (r->flags & QK_TEXFLAG_ALPHA) ? QKTEXSLOT_WRITABLE_ALPHA : QKTEXSLOT_WRITABLE;
    // Slot, format, size and levels have to be set before NewTexture reads them from the record.
    r->format = sFormats[r->slot].format;
    r->createdWidth = r->textureWidth;
    r->createdHeight = r->textureHeight;
    r->levels = 1;
    r->frameCount = 1;
    r->currentFrame = 0;
    if (Console()) return;
    r->frames = static_cast<IDirect3DTexture8 **>(Alloc(uint32_t(sizeof(IDirect3DTexture8 *))));
    r->frames[0] = NewTexture(*r, D3DPOOL_SYSTEMMEM);
    if (r->frames[0]) QKTextureFill(r->frames[0], r, &sFormats[r->slot], 0);
    r->texture = NewTexture(*r, D3DPOOL_DEFAULT);
    LockAndUpload(*r);
}

// Hands out the system-memory copy, which stays locked until QKTextureUnlock. On failure both
// pointers are null and the pitches are left untouched, so callers test the pointers first. The
// pitches are in texels: 512 bytes a row at 2 bytes each gives 256.
void QKTextureLock(TextureEntry *entry, uint16_t **shadow, void **pixels, int32_t *pitch, int32_t *pitch2)
{
    *shadow = nullptr;
    *pixels = nullptr;
    DeviceTexture *r = RecordOf(entry);
    if (!r || !(r->flags & QK_TEXFLAG_WRITABLE) || !r->frames || !r->frames[0]) return;
    D3DLOCKED_RECT locked;
    if (FAILED(r->frames[0]->LockRect(0, &locked, nullptr, 0))) return;
    uint32_t bytes = D3D8FormatBytes(r->format);
    *shadow = r->shadow;
    *pixels = locked.pBits;
    *pitch = *pitch2 = bytes ? locked.Pitch / int32_t(bytes) : locked.Pitch;
}

void QKTextureUnlock(TextureEntry *entry)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r || !r->frames || !r->frames[0]) return;
    r->frames[0]->UnlockRect(0);
    // Edits reach the device texture here, by an upload of the whole copy.
    Upload(*r, r->frames[0]);
}

// Reads the kept pixel copy instead of the device, so it also works in console mode and always
// looks at the first frame. The result is ARGB, and 0 when there is no record.
uint32_t QKTextureSample(TextureEntry *entry, float u, float v)
{
    DeviceTexture *r = RecordOf(entry);
    if (!r || !r->pixels) return 0;
    auto index = [](float f, int32_t n) {
        // The negated test also sends NaN to 0. At the top, u = 1 on a width of 64 gives 64, which
        // is clamped to column 63.
        if (!(f >= 0.0f)) return 0;
        if (f >= float(n)) return n - 1;
        return int32_t(f);
    };
    int32_t col = index(float(r->imageWidth) * u, r->imageWidth);
    int32_t row = index(float(r->imageHeight) * v, r->imageHeight);
    size_t texel = size_t(row) * size_t(r->imageWidth) + size_t(col);
    if (r->flags & QK_TEXFLAG_PALETTISED) {
        const uint8_t *c = r->palette + 4 * size_t(r->pixels[texel]);
        return uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    }
    // Bump and 5-6-5 sources hold two bytes per texel and cannot be read as separate colour bytes
    // below, so they sample as 0.
    if (r->bump || (r->flags & QK_TEXFLAG_565)) return 0;
    const uint8_t *p = r->pixels + texel * r->sourceBytes;
    uint32_t a = r->sourceBytes == 4 ? p[3] : 0xff;
    return a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Uses the layout of the writable alpha slot, so the value suits texels of such a texture. Until
// formats have been set it returns 0.
uint16_t QKTextureTo16Bit(uint32_t argb)
{
    return uint16_t(PackChannels((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, argb >> 24,
                                 sFormats[QKTEXSLOT_WRITABLE_ALPHA]));
}

uint16_t QKTextureToOpaque16(uint32_t argb)
{
    // Works on a copy, so clearing the alpha bits leaves the shared format table as it was.
    QKTextureFormatDesc d = sFormats[QKTEXSLOT_WRITABLE];
    d.alphaBits = 0;
    return uint16_t(PackChannels((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff, 0, d));
}

// Returns the pointer without adding a reference, so the caller must not release it.
IDirect3DTexture8 *QKTextureGetD3D(const TextureInfo *info)
{
    return info && info->resident && info->texture ? info->texture->texture : nullptr;
}

IDirect3DTexture8 *QKTextureEntryD3D(const TextureEntry *entry)
{
    // 65535 is the index of an entry without a texture.
    if (!entry || entry->deviceTexture > 65534 || entry->deviceTexture >= QK_TEXTURE_RECORDS) return nullptr;
    return sRecords[entry->deviceTexture].texture;
}

// Direct3D cannot reset a device while default-pool textures exist, so those of animated and
// writable records go. Their system-memory copies stay and supply the contents for
// QKTextureRestoreDevice.
void QKTextureReleaseDevice()
{
    sDeviceObjects = false;
    if (Console()) return;
    for (DeviceTexture &r : sRecords)
        if ((r.flags & QKTEX_RECORD_IN_USE) && (r.flags & (QK_TEXFLAG_ANIMATED | QK_TEXFLAG_WRITABLE)))
            Release(r.texture);
}

void QKTextureRestoreDevice()
{
    sDeviceObjects = true;
    if (Console()) return;
    for (DeviceTexture &r : sRecords) {
        if (!(r.flags & QKTEX_RECORD_IN_USE) || !(r.flags & (QK_TEXFLAG_ANIMATED | QK_TEXFLAG_WRITABLE))) continue;
        if (!r.texture) r.texture = NewTexture(r, D3DPOOL_DEFAULT);
        // An animated texture comes back on the frame it last showed, a writable one on its only
        // copy. A frame of -1 means nothing was shown yet, and the upload is skipped.
        int32_t shown = (r.flags & QK_TEXFLAG_ANIMATED) ? r.currentFrame : 0;
        if (r.frames && shown >= 0 && shown < r.frameCount) Upload(r, r.frames[shown]);
    }
}

// Releases the device objects but keeps the records, their pixels and their in-use flags.
void QKTextureFreeAll()
{
    for (DeviceTexture &r : sRecords)
        if (r.flags & QKTEX_RECORD_IN_USE) ReleaseTextures(r);
}

// Makes a black 8 x 8 RGB texture from the first free blank entry. Null means the entries are used
// up or creation failed, and also comes back in console mode, where no device texture is made.
IDirect3DTexture8 *QKTextureCreateBlank()
{
    for (TextureEntry &e : sBlankEntries) {
        if (e.width) continue;
        e = {};
        e.format = QK_TEXFORMAT_RGB;
        e.width = e.height = 8;
        e.deviceTexture = 0xffff;
        std::memset(sBlankPixels, 0, sizeof sBlankPixels);
        TextureInfo info;
        if (!QKTextureCreate(&e, sBlankPixels, sizeof sBlankPixels, &info)) {
            e = {};
            return nullptr;
        }
        return info.texture->texture;
    }
    return nullptr;
}

// Finds the owning entry by the device texture. Clearing the entry sets its width to 0, so
// QKTextureCreateBlank can use it again; an unknown texture is ignored.
void QKTextureFreeBlank(IDirect3DTexture8 *texture)
{
    if (!texture) return;
    for (TextureEntry &e : sBlankEntries) {
        DeviceTexture *r = RecordOf(&e);
        if (e.width && r && r->texture == texture) {
            QKTextureFree(&e);
            e = {};
            return;
        }
    }
}

// Faces follow Direct3D's order: +X, -X, +Y, -Y, +Z, -Z. s runs to the right and t downwards, each
// from -1 to 1, so the centre of face 0 gives (1, 0, 0). Any face above 4 is taken as -Z.
void QKTextureCubeDirection(uint32_t face, float s, float t, QKVector *out)
{
    switch (face) {
    case 0: *out = {1.0f, -t, -s, 0.0f}; break;
    case 1: *out = {-1.0f, -t, s, 0.0f}; break;
    case 2: *out = {s, 1.0f, t, 0.0f}; break;
    case 3: *out = {s, -1.0f, -t, 0.0f}; break;
    case 4: *out = {s, -t, 1.0f, 0.0f}; break;
    default: *out = {-s, -t, -1.0f, 0.0f}; break;
    }
    QKVectorNormalise(out);
}

// Builds a cube map whose texels hold their own direction, so a lookup with any vector returns it
// normalised. The caller owns the cube and must release it. A face that cannot be locked is left
// unfilled and the call still succeeds.
HRESULT QKTextureFillNormalCube(IDirect3DDevice8 *device, uint32_t edge, IDirect3DCubeTexture8 **out)
{
    *out = nullptr;
    IDirect3DCubeTexture8 *cube = nullptr;
    if (!device || edge == 0 ||
        FAILED(device->CreateCubeTexture(edge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &cube)))
        return E_FAIL;
    // Dividing by edge - 1 puts the outer texels exactly on the face borders: with an edge of 32,
    // x = 0 gives -1 and x = 31 gives 1. An edge of 1 uses 1 to avoid dividing by zero.
    float span = edge > 1 ? float(edge - 1) : 1.0f;
    for (uint32_t f = 0; f < 6; f++) {
        D3DLOCKED_RECT locked;
        if (FAILED(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0))) continue;
        for (uint32_t y = 0; y < edge; y++) {
            uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) + size_t(y) * locked.Pitch);
            for (uint32_t x = 0; x < edge; x++) {
                float s = 2.0f * float(x) / span - 1.0f, t = 2.0f * float(y) / span - 1.0f;
                QKVector d;
                QKTextureCubeDirection(f, s, t, &d);
                // Components from -1 to 1 map to 0 to 255, with x in red, y in green and z in
                // blue; a component of 0 is stored as 127.
                row[x] = 0xff000000u | uint32_t((d.x + 1.0f) * 127.5f) << 16 | uint32_t((d.y + 1.0f) * 127.5f) << 8 |
                         uint32_t((d.z + 1.0f) * 127.5f);
            }
        }
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    *out = cube;
    return D3D_OK;
}

DeviceTexture *QKTextureGetRecord(const TextureEntry *entry) { return RecordOf(entry); }
uint32_t QKTextureCreatedCount() { return sCreated; }
