/*
 * Builds a complete TGA image in one memory block and hands it to the platform's file writer in a
 * single call. Both public writers go through WriteImage, which checks the format, sizes the block
 * for the worst case and writes the header and ID text. It then converts the rows in order:
 * straight into the output when uncompressed, or into a scratch row from which EncodeRow makes
 * packets. No mutable state is kept between calls, and the block is freed whether or not the write
 * succeeds.
 */
#include "engine/QK3D/QKtarga.h"

#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "platform/win32/win32_file.h"

#include <cstring>

// Indexed by error code, so the order is part of the meaning: the constants below pick entries 2
// and 3, and a new text belongs at the end.
static const char *const kErrorTexts[] = {
    "no error",
    "bad image header",
    "cannot open file",
    "bad format argument",
    "unexpected end-of-file",
    "image contains no data",
    "found colormap for a grayscale image",
    "unsupported colormap entry size",
    "bad colormap",
    "cannot read from file",
    "unknown image type",
    "image has size 0 width or height (or both)",
};

enum { kErrorCannotOpen = 2, kErrorBadFormat = 3 };

static const char kImageId[QK_TARGA_ID_SIZE] = "written with QKtarga";

void QKtargaInit() {}
void QKtargaShutdown() {}

const char *QKtargaErrorText(int code)
{
    if (code < 0 || code >= int(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]))) return "unknown error";
    return kErrorTexts[code];
}

static void Put16(uint8_t *p, uint32_t v)
{
    // The format stores 16-bit fields low byte first; writing single bytes keeps that on any host.
    // 0x1234 becomes 0x34, 0x12.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static uint8_t *PutHeader(uint8_t *out, uint8_t imageType, uint32_t width, uint32_t height, uint32_t bpp)
{
    // The clear also supplies the colour-map and origin fields, which stay zero. Byte 0 holds the
    // ID length, by which a reader finds the pixels behind the ID text.
    std::memset(out, 0, QK_TARGA_PIXELS_OFFSET);
    out[0] = QK_TARGA_ID_SIZE;
    out[2] = imageType;
    Put16(out + 12, width);
    Put16(out + 14, height);
    out[16] = uint8_t(bpp * 8);
    out[17] = bpp == 4 ? 8 : 0;  // alpha bits; origin bottom-left
    std::memcpy(out + QK_TARGA_HEADER_SIZE, kImageId, QK_TARGA_ID_SIZE);
    return out + QK_TARGA_PIXELS_OFFSET;
}

// One input pixel as the file stores it. A 4-byte pixel's colour is divided
// by its alpha (when there is any), truncated and held at 255; the division
// is done exactly in integers, so an opaque pixel keeps its colour.
static void ConvertPixel(const uint8_t *in, uint32_t bpp, uint8_t *out)
{
    if (bpp == 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        return;
    }
    uint32_t alpha = in[3];
    for (int c = 0; c < 3; c++) {
        uint32_t v = in[2 - c];
        // Colour 64 at alpha 128 gives 64 * 255 / 128 = 127, and 200 at alpha 100 gives 510, held
        // at 255. At alpha 0 the colour passes unchanged, which avoids the division by zero.
        if (alpha) {
            v = v * 255u / alpha;
            if (v > 255u) v = 255u;
        }
        out[c] = uint8_t(v);
    }
    out[3] = uint8_t(alpha);
}

static void ConvertRow(const uint8_t *in, uint32_t width, uint32_t bpp, uint8_t *out)
{
    for (uint32_t x = 0; x < width; x++) ConvertPixel(in + x * bpp, bpp, out + x * bpp);
}

// Run-length packets of one converted row; returns the end of the output.
// Packets stay within the row and hold at most 128 pixels; two equal
// neighbours start a run, everything else collects in raw packets.
static uint8_t *EncodeRow(const uint8_t *row, uint32_t width, uint32_t bpp, uint8_t *out)
{
    // Compares whole pixels, so two pixels that differ in alpha alone do not form a run.
    auto same = [&](uint32_t a, uint32_t b) { return std::memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
    uint32_t x = 0;
    while (x < width) {
        uint32_t n = 1;
        if (x + 1 < width && same(x, x + 1)) {
            // The caller's test has already matched two pixels. The header keeps the count less
            // one under the top bit, so five equal pixels give 0x84 and 128 give 0xff.
            n = 2;
            while (x + n < width && n < QK_TARGA_MAX_PACKET && same(x, x + n)) n++;
            *out++ = uint8_t(0x80u | (n - 1));
            std::memcpy(out, row + x * bpp, bpp);
            out += bpp;
        } else {
            while (x + n < width && n < QK_TARGA_MAX_PACKET && !(x + n + 1 < width && same(x + n, x + n + 1))) n++;
            *out++ = uint8_t(n - 1);
            // The loop above stops before a pixel that equals its successor, leaving it to start a
            // run. A B C C thus gives a raw packet of two (header 0x01) and then a run of two.
            std::memcpy(out, row + x * bpp, size_t(n) * bpp);
            out += size_t(n) * bpp;
        }
        x += n;
    }
    return out;
}

static int WriteImage(const char *path, uint32_t width, uint32_t height, const uint8_t *pixels, uint32_t bpp,
                      bool rle)
{
    if ((bpp != 3 && bpp != 4) || width > QK_TARGA_MAX_SIDE || height > QK_TARGA_MAX_SIDE) {
        QKDebugPrint("QKtarga: %s (%u x %u, %u bytes per pixel) for \"%s\".", QKtargaErrorText(kErrorBadFormat),
                     width, height, bpp, path);
        return 0;
    }
    // A run-length packet costs at most one header byte per pixel; the
    // converted row is kept after the worst case.
    uint64_t pixelCount = uint64_t(width) * height;
    uint64_t worst = QK_TARGA_PIXELS_OFFSET + pixelCount * (rle ? bpp + 1 : bpp);
    uint64_t total = worst + uint64_t(width) * bpp;
    // The sizes are summed in 64 bits because the allocator takes 32: 65535 x 65535 pixels of 4
    // bytes need about 17 thousand million bytes, which would wrap to a small block.
    if (total > 0xffffffffu - 16u) {
        QKDebugPrint("QKtarga: %s (%u x %u is too large) for \"%s\".", QKtargaErrorText(kErrorBadFormat), width,
                     height, path);
        return 0;
    }
    QKMemoryHandle block = QKMemoryAlloc(uint32_t(total), 0);
    if (block == QK_MEMORY_NONE) return 0;
    uint8_t *start = static_cast<uint8_t *>(QKMemoryGetPointer(block));
    uint8_t *row = start + worst;
    uint8_t *out = PutHeader(start, rle ? 10 : 2, width, height, bpp);
    size_t rowBytes = size_t(width) * bpp;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t *in = pixels + y * rowBytes;
        if (rle) {
            ConvertRow(in, width, bpp, row);
            out = EncodeRow(row, width, bpp, out);
        } else {
            ConvertRow(in, width, bpp, out);
            out += rowBytes;
        }
    }
    int ok = Win32WriteFileAtomic(path, start, size_t(out - start));
    if (!ok) {
        // Read before any other call, since a later one may replace the thread's error value.
        uint32_t error = GetLastError();
        QKDebugPrint("QKtarga: %s \"%s\" (%s).", QKtargaErrorText(kErrorCannotOpen), path,
                     error == ERROR_FILENAME_EXCED_RANGE ? "path too long" : std::strerror(int(error)));
    }
    QKMemoryFree(block);
    return ok;
}

int QKtargaWrite(const char *path, uint32_t width, uint32_t height, const uint8_t *pixels, uint32_t bytesPerPixel)
{
    return WriteImage(path, width, height, pixels, bytesPerPixel, false);
}

int QKtargaWriteRLE(const char *path, uint32_t width, uint32_t height, const uint8_t *pixels,
                    uint32_t bytesPerPixel)
{
    return WriteImage(path, width, height, pixels, bytesPerPixel, true);
}
