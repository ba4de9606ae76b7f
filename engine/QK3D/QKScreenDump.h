// Screen dumps: the picture in the device's render target written to a file
// as JPEG (quality 90), BMP or TGA (run-length encoded), as the setting
// ScreenDumpBitmaps (gQKScreenDumpFormat) chooses: 0 JPEG, 1 BMP, 2 TGA, any
// other value JPEG. The dump is taken at the start of a frame, before
// anything is drawn, so it shows the frame last presented.
//
// Every file is written to a temporary name and renamed into place; a dump
// that cannot be read or written is reported and returns 0.
#pragma once

#include "engine/QKFile.h"

#include <cstdint>

class IDirect3DDevice8;
struct D3DSURFACE_DESC;

enum : uint32_t {
    QK_BMP_HEADER_SIZE = 54,
    QK_SCREEN_DUMP_NUMBERS = 1000,  // "OVX_000" to "OVX_999"
};

// A picture for the JPEG writer: rows top-down, 3 bytes a pixel in the order
// blue, green, red, no padding.
struct QKJpegPicture {
    uint32_t width;
    uint32_t height;
    const uint8_t *pixels;
};

// The device whose render target is dumped; null (console mode) makes
// every dump fail. Called when the device is created and when it goes.
void QKScreenDumpSetDevice(IDirect3DDevice8 *device);

// Writes the dump to the file of the descriptor (root QK_FILE_ROOT_AS_GIVEN
// for a full path; an unresolved descriptor goes to root 0 of its set).
// Returns 1, or 0 with a diagnostic when the render target cannot be read or
// the file cannot be written; no file is then made.
int QKScreenDumpWrite(QKFileDescriptor file);

// Bytes of the dump buffer for a surface: rows of 3-byte pixels padded to a
// multiple of 4 bytes, plus the BMP headers; 0 when that exceeds 32 bits.
uint32_t QKScreenDumpSize(const D3DSURFACE_DESC *desc);

// Writes a JFIF file of quality 90. Returns 1, or 0 with a diagnostic.
int QKJpegWrite(const char *path, const QKJpegPicture *picture);

// "jpg", "bmp" or "tga", after gQKScreenDumpFormat.
const char *QKScreenDumpExtension();

// The dump file name in folder: "%s\OVX_%03d.%s", or "%s\OVX_%03d_%04d.%s"
// for frame 0 or more of a frame sequence, with the current extension.
// Returns 1, or 0 when it does not fit a descriptor's name
// (QK_FILE_NAME_SIZE, buffer at least that large).
int QKScreenDumpName(char *buffer, const char *folder, uint32_t counter, int32_t frame);

// The folder dumps go to unless the game names another:
// "<user data folder>ScreenDumps" ($XDG_DATA_HOME/<product title>/),
// QK_FILE_PATH_SIZE bytes. Returns 1, or 0 when the user data folder cannot
// be made.
int QKScreenDumpDefaultFolder(char *buffer);

// One numbered dump in folder, made when missing: takes the first number
// from *counter on (wrapping at 1000) whose file does not exist yet, writes
// the dump there and, once it is written, sets *counter to the number after
// it (1000 wraps to 0). On any failure *counter is left as it was and 0 is
// returned.
int QKScreenDumpWriteNumbered(const char *folder, uint32_t *counter);
