// Device textures: the pixels of a texture-set entry turned into a Direct3D
// texture in the format the device layer chose for its kind, with
// power-of-two sizes, mip levels built here, system-memory copies for
// animated and writable textures, and re-creation after a device reset.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKMath.h"
#include "platform/d3d8/d3d8.h"

#include <cstdint>

// A texture format the pixels are converted into: bit counts and shifts of
// red, green, blue and alpha, and the Direct3D format (counts and shifts 0
// for the block-compressed formats).
struct QKTextureFormatDesc {
    uint32_t redBits, greenBits, blueBits, alphaBits;
    uint32_t redShift, greenShift, blueShift, alphaShift;
    D3DFORMAT format;
};

// The seven formats the device layer chooses per device, in this order.
enum QKTextureSlot : uint32_t {
    QKTEXSLOT_WRITABLE = 0,        // 16-bit opaque
    QKTEXSLOT_WRITABLE_ALPHA,      // 16-bit with alpha
    QKTEXSLOT_OPAQUE,
    QKTEXSLOT_ALPHA,
    QKTEXSLOT_COMPRESSED_OPAQUE,
    QKTEXSLOT_COMPRESSED_ALPHA,
    QKTEXSLOT_BUMP,                // format 0: none
    QKTEXSLOT_COUNT
};

// The engine capability flags this module reads.
enum : uint32_t {
    QKTEXCAPS_DOT3 = 0x40000,      // dot-product-3 stages: bump maps become normal maps
    QKTEXCAPS_P8 = 0x80000,        // palettised textures
    QKTEXCAPS_DXT1 = 0x100000,     // compressed textures: the size limit is 1024
};

// Record flags above the entry's own.
enum : uint32_t {
    QKTEX_RECORD_IN_USE = 0x10000,
    QKTEX_RECORD_REDUCED = 0x40000,  // mip-mapped and created at the size limit or below
};

enum : uint32_t {
    QK_TEXTURE_RECORDS = 400,
    QK_TEXTURE_BLANKS = 8,
};

struct DeviceTexture {
    uint32_t flags;
    IDirect3DTexture8 *texture;      // drawn with
    IDirect3DTexture8 **frames;      // system copies: one per frame (animated) or one (writable)
    uint8_t *pixels;                 // the source data of every frame
    uint16_t *shadow;                // 16-bit texels of a writable texture, rows at shadowPitch bytes
    int32_t textureWidth, textureHeight;  // powers of two at least the image size
    int32_t imageWidth, imageHeight;
    int16_t currentFrame;            // -1 none shown yet
    int16_t frameCount;
    uint16_t bump;
    int16_t paletteCount;
    TextureEntry *entry;
    uint32_t paletteNumber;          // always 0: no palette is made current
    uint8_t *palette;                // 256 {red, green, blue, alpha}, unused ones zero
    // What creation chose.
    D3DFORMAT format;
    uint32_t slot;
    uint32_t levels;
    int32_t createdWidth, createdHeight;  // of the Direct3D textures
    uint32_t sourceBytes;            // per texel of the pixel copy: 4, 3, 2 or 1
    uint32_t frameBytes;             // of the pixel copy
    uint32_t shadowPitch;
};

// Starts at 256; 1024 on devices with compressed textures.
extern int32_t gQKTextureSizeLimit;

// The device, its engine capability flags and its seven chosen formats
// (QKTEXSLOT_COUNT of them), handed over by the device layer after it made
// the device; the formats may be null when there is no device.
void QKTextureSetDevice(IDirect3DDevice8 *device, uint32_t caps, const QKTextureFormatDesc *formats);

// Frees the records and blank slots, sets the size limit from the
// capabilities and installs the device-texture routines of the texture sets.
void QKTextureInit();

// Builds the entry's device texture from its data (bytes readable) and fills
// the info; 1, or 0 when it cannot be made.
int QKTextureCreate(TextureEntry *entry, const uint8_t *data, uint32_t bytes, TextureInfo *info);
void QKTextureFree(TextureEntry *entry);
// Writes every level of texture from the frame at frameOffset of the pixel
// copy, converting into format.
void QKTextureFill(IDirect3DTexture8 *texture, DeviceTexture *record, const QKTextureFormatDesc *format,
                   uint32_t frameOffset);
void QKTextureSetFrame(TextureEntry *entry, int32_t frame);
void QKTextureCopyRects(TextureEntry *entry, int32_t count, const QKTextureRect *rects);
void QKTextureMakeWritable(TextureEntry *entry);
// Level 0 of the writable system copy; pitch and pitch2 both receive the row
// pitch in texels. On failure shadow and pixels are null.
void QKTextureLock(TextureEntry *entry, uint16_t **shadow, void **pixels, int32_t *pitch, int32_t *pitch2);
void QKTextureUnlock(TextureEntry *entry);
// ARGB of the texel at (u, v) of the pixel copy; 0 for the formats without
// colours of their own (16-bit and bump sources).
uint32_t QKTextureSample(TextureEntry *entry, float u, float v);
// A colour in the writable formats: with alpha, and without.
uint16_t QKTextureTo16Bit(uint32_t argb);
uint16_t QKTextureToOpaque16(uint32_t argb);

IDirect3DTexture8 *QKTextureGetD3D(const TextureInfo *info);
IDirect3DTexture8 *QKTextureEntryD3D(const TextureEntry *entry);

// Around a device reset: default-pool textures (animated and writable ones)
// go before it and come back after it with the frame they showed.
void QKTextureReleaseDevice();
void QKTextureRestoreDevice();
// Releases every record's Direct3D textures (shut-down).
void QKTextureFreeAll();

// An 8 x 8 black texture in a free blank slot, and its release.
IDirect3DTexture8 *QKTextureCreateBlank();
void QKTextureFreeBlank(IDirect3DTexture8 *texture);

// The unit direction through texel coordinates s, t (-1 to 1 across the
// face) of cube face 0..5 (+x, -x, +y, -y, +z, -z).
void QKTextureCubeDirection(uint32_t face, float s, float t, QKVector *out);
// A normalisation cube map of edge texels a side, one level, X8R8G8B8.
HRESULT QKTextureFillNormalCube(IDirect3DDevice8 *device, uint32_t edge, IDirect3DCubeTexture8 **out);

// The record of an entry, or null; and textures created so far.
DeviceTexture *QKTextureGetRecord(const TextureEntry *entry);
uint32_t QKTextureCreatedCount();
