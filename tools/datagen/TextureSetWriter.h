// Writer of texture sets (a ".tx1" directory and its ".tx2" sector data) and
// the demo sets "Screens", "Standard" and "GlobTex".
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <string>
#include <vector>

// Pixel formats as the entries store them.
enum : uint8_t {
    TEXSET_RGBA = 0,     // 4 bytes red, green, blue, alpha
    TEXSET_RGB = 4,      // 3 bytes red, green, blue
    TEXSET_565 = 5,      // u16: red 5 bits at 11, green 6 at 5, blue 5 at 0
    TEXSET_PALETTE = 12, // u8 index; with TEXSET_MIPMAP every level down to 1 x 1 follows
    TEXSET_BUMP = 15,    // 2 bytes: height, alpha
};

// Entry flags the writer's images use.
enum : uint16_t {
    TEXSET_FLAG_BUMP = 0x0010,
    TEXSET_FLAG_WRITABLE = 0x0040,
    TEXSET_FLAG_MIPMAP = 0x0080,
    TEXSET_FLAG_ALPHA = 0x1000,
    TEXSET_FLAG_UNCOMPRESSED = 0x8000,
};

enum : uint32_t { TEXSET_SECTOR = 2048 };

// One texture: every frame's pixels one after the other, rows top to bottom.
struct TextureSetImage {
    uint8_t format = TEXSET_RGB;
    uint8_t frames = 1;
    uint16_t flags = 0;
    uint16_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;   // {red, green, blue, alpha} per entry
};

// Bytes one frame takes in its format (the whole chain for a mip-mapped
// palettised image); 0 for an unknown format.
uint32_t TextureSetFrameBytes(uint8_t format, uint16_t flags, uint32_t width, uint32_t height);

// Lays out a set: the 68-byte header with its five list records, the entry
// table, each 32-byte entry followed by its palette, chained in id order;
// the pixels of texture 0, 1, ... from sector 0 of the ".tx2", each on whole
// sectors. Returns false (and says why) for an image it cannot store.
bool TextureSetBuild(const std::vector<TextureSetImage> &images, DataGenBuffer *tx1, DataGenBuffer *tx2);

// Writes "<name>\8_16\<last part of name>.tx1" and its ".tx2" under root.
bool TextureSetWrite(const std::string &root, const std::string &name, const std::vector<TextureSetImage> &images);

// Generated images from ARGB colours, in any format; a palettised image
// with TEXSET_FLAG_MIPMAP gets its chain of levels. A gradient runs from
// left to right.
TextureSetImage TextureSetGradient(uint16_t w, uint16_t h, uint32_t fromArgb, uint32_t toArgb, uint8_t format,
                                   uint16_t flags = 0);
TextureSetImage TextureSetChecker(uint16_t w, uint16_t h, uint32_t square, uint32_t argbA, uint32_t argbB,
                                  uint8_t format, uint16_t flags = 0);
TextureSetImage TextureSetFlat(uint16_t w, uint16_t h, uint32_t argb, uint8_t format, uint16_t flags = 0);
// An image from ARGB texels, row by row.
TextureSetImage TextureSetFromArgb(uint16_t w, uint16_t h, const std::vector<uint32_t> &argb, uint8_t format,
                                   uint16_t flags = 0);
// A white arrow with a dark outline on a transparent ground, tip at (0, 0).
TextureSetImage TextureSetPointer(uint16_t edge);

enum : uint32_t { SCREENS_PICTURES = 9 };
// The colour of tile 0..11 of a demo "Screens" picture.
uint32_t TextureSetScreensColour(uint32_t picture, uint32_t tile);

// The sets the engine and the game open first.
bool TextureSetWriteDemoSets(const std::string &root);
