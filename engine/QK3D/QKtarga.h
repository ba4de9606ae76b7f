// TGA image files written from a buffer of true-colour pixels, uncompressed
// (image type 2) or run-length encoded (image type 10). The program reads
// none.
//
// Input pixels are 3 bytes (red, green, blue) or 4 bytes (red, green, blue,
// alpha, with the colour premultiplied by alpha), rows from the bottom of the
// image up, tightly packed. The file stores blue, green, red (and alpha); a
// 4-byte pixel is stored with its colour divided by its alpha again.
#pragma once

#include <cstdint>

enum : uint32_t {
    QK_TARGA_HEADER_SIZE = 18,
    QK_TARGA_ID_SIZE = 21,     // "written with QKtarga" and its terminator
    QK_TARGA_PIXELS_OFFSET = QK_TARGA_HEADER_SIZE + QK_TARGA_ID_SIZE,
    QK_TARGA_MAX_SIDE = 0xffff, // the header keeps each side in 16 bits
    QK_TARGA_MAX_PACKET = 128,
};

void QKtargaInit();
void QKtargaShutdown();

// Write width x height pixels of bytesPerPixel (3 or 4) bytes to path. The
// file is written to a temporary name and renamed into place. Return 1, or
// 0 after a diagnostic when bytesPerPixel is not 3 or 4, a side exceeds
// QK_TARGA_MAX_SIDE or the file cannot be written; nothing is then written.
int QKtargaWrite(const char *path, uint32_t width, uint32_t height, const uint8_t *pixels, uint32_t bytesPerPixel);
int QKtargaWriteRLE(const char *path, uint32_t width, uint32_t height, const uint8_t *pixels,
                    uint32_t bytesPerPixel);

// The text of an error code ("unknown error" for codes outside the table).
const char *QKtargaErrorText(int code);
