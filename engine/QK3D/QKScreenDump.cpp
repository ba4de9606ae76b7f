/*
 * Reads the device's render target back into system memory, rearranges its pixels for the chosen
 * format and writes them out as a picture file. A numbered dump finds a free name, opens a
 * descriptor on it and passes that to QKScreenDumpWrite, which reads the pixels through
 * ReadRenderTarget and FillBuffer and then picks the TGA, BMP or JPEG writer. The device pointer
 * and the format setting are shared by these steps, so a device must be set before a dump can
 * succeed. Failures come back as 0, and the buffers and surfaces taken on the way are given back
 * by the function that took them.
 */
#include "engine/QK3D/QKScreenDump.h"

#include "engine/QK3D/QKtarga.h"
#include "engine/QKDebug.h"
#include "engine/QKMemory.h"
#include "engine/QKPool.h"
#include "engine/QKSettings.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/win32_file.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

// Borrowed: no reference is added here, so the owner must replace or clear it before the device is
// released.
static IDirect3DDevice8 *sDevice = nullptr;

// The order matters, because QKScreenDumpExtension uses these values as indexes into its table.
enum DumpKind { kJpeg, kBmp, kTga };

// Anything but 1 and 2 becomes JPEG, so a setting of 7 still gives a valid index for the extension
// table.
static DumpKind Kind()
{
    if (gQKScreenDumpFormat == 2) return kTga;
    if (gQKScreenDumpFormat == 1) return kBmp;
    return kJpeg;
}

void QKScreenDumpSetDevice(IDirect3DDevice8 *device) { sDevice = device; }

const char *QKScreenDumpExtension()
{
    static const char *const kExtensions[] = {"jpg", "bmp", "tga"};
    return kExtensions[Kind()];
}

// The text may lie in storage that strerror reuses, so callers print it at once instead of keeping
// the pointer.
static const char *ErrorText(uint32_t error)
{
    return error == ERROR_FILENAME_EXCED_RANGE ? "path too long" : std::strerror(int(error));
}

// ------------------------------------------------------------------- JPEG

// libjpeg's own error exit ends the process; a failed dump must not, so the
// error is reported and the compression left through a jump back.
struct JpegJob {
    // Must stay the first member: the two callbacks get only a pointer to this error manager and
    // cast it back to the whole JpegJob.
    jpeg_error_mgr err;
    std::jmp_buf jump;
    const char *path;
    unsigned char *out;  // the compressed file, grown by libjpeg
    unsigned long outSize;
    QKMemoryHandle row;
};

static void JpegOutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    QKDebugPrint("QKJpeg: %s (\"%s\").", text, reinterpret_cast<JpegJob *>(cinfo->err)->path);
}

// libjpeg does not expect this to return. The message is printed first, then control lands at the
// setjmp in JpegCompress, which returns false. The jump runs no destructors, so nothing in between
// may depend on one.
static void JpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<JpegJob *>(cinfo->err)->jump, 1);
}

// One picture row, blue, green, red, into the red, green and blue samples
// libjpeg reads.
static void QKJpegGetInputRow(const uint8_t *bgr, uint32_t width, JSAMPLE *rgb)
{
    for (uint32_t x = 0; x < width; x++) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
    }
}

// Compresses the picture into job->out; false after a reported error.
static bool JpegCompress(JpegJob *job, jpeg_compress_struct *cinfo, const QKJpegPicture *picture)
{
    // Set before the first libjpeg call, so that an error in any of them comes back here. What has
    // to outlive the jump, such as the row handle, is kept in the caller's job and not in a local
    // variable.
    if (setjmp(job->jump)) return false;
    jpeg_create_compress(cinfo);
    // With job->out null, libjpeg allocates the buffer itself. The final pointer and size are
    // stored by jpeg_finish_compress, and the file is written only after that has succeeded.
    jpeg_mem_dest(cinfo, &job->out, &job->outSize);
    cinfo->image_width = picture->width;
    cinfo->image_height = picture->height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set above; they also reset the quantisation
    // tables, so the quality has to follow.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, 90, FALSE);
    jpeg_start_compress(cinfo, TRUE);
    size_t rowBytes = size_t(picture->width) * 3;
    job->row = QKMemoryAlloc(uint32_t(rowBytes), 0);
    if (job->row == QK_MEMORY_NONE) return false;
    JSAMPLE *row = static_cast<JSAMPLE *>(QKMemoryGetPointer(job->row));
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
    // row. Source rows are packed, so row 2 of a 100 pixel wide picture starts at byte 600.
    while (cinfo->next_scanline < cinfo->image_height) {
        QKJpegGetInputRow(picture->pixels + cinfo->next_scanline * rowBytes, picture->width, row);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

int QKJpegWrite(const char *path, const QKJpegPicture *picture)
{
    // libjpeg refuses larger pictures itself; the bound keeps the row size
    // in 32 bits.
    if (picture->width > JPEG_MAX_DIMENSION || picture->height > JPEG_MAX_DIMENSION) {
        QKDebugPrint("QKJpeg: A %u x %u picture is too large (\"%s\").", picture->width, picture->height, path);
        return 0;
    }
    JpegJob job = {};
    job.path = path;
    job.row = QK_MEMORY_NONE;
    jpeg_compress_struct cinfo = {};
    // jpeg_std_error fills in the whole table, so the two replacements must come after it. The
    // table must be in place before JpegCompress runs, because creating the compressor can already
    // report an error.
    cinfo.err = jpeg_std_error(&job.err);
    job.err.error_exit = JpegErrorExit;
    job.err.output_message = JpegOutputMessage;
    bool compressed = JpegCompress(&job, &cinfo, picture);
    // Done here so that success and the jump back share one cleanup. Because cinfo started zeroed,
    // this is also valid when creation failed early.
    jpeg_destroy_compress(&cinfo);
    if (job.row != QK_MEMORY_NONE) QKMemoryFree(job.row);
    int ok = 0;
    if (compressed) {
        ok = Win32WriteFileAtomic(path, job.out, job.outSize);
        if (!ok) QKDebugPrint("QKJpeg: Cannot write \"%s\" (%s).", path, ErrorText(GetLastError()));
    }
    std::free(job.out);
    return ok;
}

// -------------------------------------------------------------- the dump

uint32_t QKScreenDumpSize(const D3DSURFACE_DESC *desc)
{
    // Rounds a row up to 4 bytes: 5 pixels take 15 bytes and become 16. A 640 x 480 surface needs
    // 1920 * 480 + 54 = 921654 bytes. JPEG and TGA dumps use the same size although their rows
    // carry no padding and no header.
    uint64_t padded = (uint64_t(desc->Width) * 3 + 3) & ~uint64_t(3);
    uint64_t size = padded * desc->Height + QK_BMP_HEADER_SIZE;
    return size > 0xffffffffu - 16u ? 0 : uint32_t(size);
}

// Bytes a back-buffer pixel takes, 0 for formats a dump cannot read.
static uint32_t SourceBytes(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8: return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: return 2;
    default: return 0;
    }
}

// Repeating the top bits in the low ones covers the full range: 31 becomes 248 | 7 = 255, 16
// becomes 128 | 4 = 132 and 0 stays 0. A plain shift would leave white at 248.
static uint8_t Expand5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
static uint8_t Expand6(uint32_t v) { return uint8_t(v << 2 | v >> 4); }

// One pixel as blue, green, red. The 8-bit formats keep their first three
// bytes as they lie in memory; 16-bit pixels are widened to 8 bits a channel.
static void ReadPixel(D3DFORMAT format, const uint8_t *src, uint8_t *bgr)
{
    // 16-bit pixels are stored low byte first. In R5G6B5, 0xf800 gives blue 0, green 0 and red 31,
    // which widens to 255.
    uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8;
    switch (format) {
    case D3DFMT_R5G6B5:
        bgr[0] = Expand5(v & 31);
        bgr[1] = Expand6(v >> 5 & 63);
        bgr[2] = Expand5(v >> 11 & 31);
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        bgr[0] = Expand5(v & 31);
        bgr[1] = Expand5(v >> 5 & 31);
        bgr[2] = Expand5(v >> 10 & 31);
        break;
    default: std::memcpy(bgr, src, 3); break;
    }
}

static void Put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

static void Put32(uint8_t *p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

static void PutBmpHeader(uint8_t *out, uint32_t width, uint32_t height, uint32_t fileSize)
{
    // Clearing first leaves the fields not set below at 0, which for the compression field means
    // plain, uncompressed pixels.
    std::memset(out, 0, QK_BMP_HEADER_SIZE);
    Put16(out, 0x4d42);
    Put32(out + 2, fileSize);
    Put32(out + 10, QK_BMP_HEADER_SIZE);
    Put32(out + 14, 40);
    Put32(out + 18, width);
    // A positive height tells readers that the bottom row comes first, which is the row order
    // FillBuffer uses for BMP.
    Put32(out + 22, height);
    Put16(out + 26, 1);
    Put16(out + 28, 24);
}

// The locked image into the dump buffer in the layout of kind: JPEG rows
// top-down, BMP and TGA rows bottom-up, BMP after its headers with padded
// rows, TGA pixels red, green, blue.
static void FillBuffer(DumpKind kind, const D3DSURFACE_DESC &desc, const D3DLOCKED_RECT &locked, uint8_t *out)
{
    uint32_t width = desc.Width, height = desc.Height;
    uint32_t srcBytes = SourceBytes(desc.Format);
    size_t stride = size_t(width) * 3;
    if (kind == kBmp) {
        size_t padded = (stride + 3) & ~size_t(3);
        PutBmpHeader(out, width, height, uint32_t(padded * height + QK_BMP_HEADER_SIZE));
        out += QK_BMP_HEADER_SIZE;
        stride = padded;
    }
    const uint8_t *bits = static_cast<const uint8_t *>(locked.pBits);
    for (uint32_t y = 0; y < height; y++) {
        // For 480 rows, output row 0 of a BMP or TGA is read from source row 479, while JPEG reads
        // row 0.
        uint32_t srcY = kind == kJpeg ? y : height - 1 - y;
        // Steps by the surface's pitch and not by width times pixel size, since locked rows may be
        // longer than their pixels.
        const uint8_t *src = bits + size_t(srcY) * size_t(locked.Pitch);
        uint8_t *dst = out + y * stride;
        for (uint32_t x = 0; x < width; x++) {
            uint8_t *p = dst + 3 * x;
            ReadPixel(desc.Format, src + size_t(x) * srcBytes, p);
            if (kind == kTga) {
                uint8_t blue = p[0];
                p[0] = p[2];
                p[2] = blue;
            }
        }
        // The buffer is not cleared beforehand, so the padding is zeroed here: 1 byte for a width
        // of 5, none for a width of 4.
        if (kind == kBmp) std::memset(dst + size_t(width) * 3, 0, stride - size_t(width) * 3);
    }
}

// Copies the render target into a system-memory image and from there into a
// new dump buffer; QK_MEMORY_NONE after a reported failure.
static QKMemoryHandle ReadRenderTarget(DumpKind kind, const char *path, D3DSURFACE_DESC *desc)
{
    IDirect3DSurface8 *target = nullptr, *image = nullptr;
    QKMemoryHandle buffer = QK_MEMORY_NONE;
    D3DLOCKED_RECT locked = {};
    // Names the Direct3D call that failed, for the shared message below. The branches that print
    // their own message leave it null, so a failure is not reported twice.
    const char *failed = nullptr;
    HRESULT hr = sDevice->GetRenderTarget(&target);
    if (FAILED(hr)) {
        failed = "GetRenderTarget";
    } else if (FAILED(hr = target->GetDesc(desc))) {
        failed = "GetDesc";
    } else if (!SourceBytes(desc->Format) || !QKScreenDumpSize(desc)) {
        QKDebugPrint("QKScreenDump: Cannot dump a %u x %u %s render target to \"%s\".", desc->Width, desc->Height,
                     D3D8FormatName(desc->Format), path);
    } else if (FAILED(hr = sDevice->CreateImageSurface(desc->Width, desc->Height, desc->Format, &image))) {
        failed = "CreateImageSurface";
    } else if (FAILED(hr = sDevice->CopyRects(target, nullptr, 0, image, nullptr))) {
        failed = "CopyRects";
    } else if (FAILED(hr = image->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        failed = "LockRect";
    } else {
        // A 640 pixel row of 4 bytes each needs a pitch of at least 2560. Checking this first
        // keeps FillBuffer from reading past the end of a row.
        uint64_t rowBytes = uint64_t(desc->Width) * SourceBytes(desc->Format);
        if (!locked.pBits || locked.Pitch < 0 || uint64_t(locked.Pitch) < rowBytes) {
            QKDebugPrint("QKScreenDump: The render target's rows are too short to dump to \"%s\".", path);
        } else {
            buffer = QKMemoryAlloc(QKScreenDumpSize(desc), 0);
            if (buffer != QK_MEMORY_NONE)
                FillBuffer(kind, *desc, locked, static_cast<uint8_t *>(QKMemoryGetPointer(buffer)));
        }
        image->UnlockRect();
    }
    if (failed)
        QKDebugPrint("QKScreenDump: Cannot read the render target for \"%s\": %s failed (%s).", path, failed,
                     D3D8ResultName(hr));
    if (image) image->Release();
    if (target) target->Release();
    return buffer;
}

int QKScreenDumpWrite(QKFileDescriptor file)
{
    // A file to be written goes to the first root of its set, as QKFileWrite
    // does, instead of being searched for.
    if (QKFileGetRoot(file) == QK_FILE_ROOT_UNRESOLVED) QKFileSetRoot(file, 0);
    char path[QK_FILE_PATH_SIZE];
    if (!QKFileGetPath(file, path)) return 0;
    if (!sDevice) {
        QKDebugPrint("QKScreenDump: No device to dump to \"%s\".", path);
        return 0;
    }
    // Read once, so that the layout made by FillBuffer and the writer chosen below agree.
    DumpKind kind = Kind();
    D3DSURFACE_DESC desc = {};
    QKMemoryHandle buffer = ReadRenderTarget(kind, path, &desc);
    if (buffer == QK_MEMORY_NONE) return 0;
    const uint8_t *pixels = static_cast<const uint8_t *>(QKMemoryGetPointer(buffer));
    int ok;
    if (kind == kTga) {
        ok = QKtargaWriteRLE(path, desc.Width, desc.Height, pixels, 3);
    } else if (kind == kBmp) {
        // The buffer already holds a complete BMP file, headers included, so it is written
        // unchanged through the descriptor; the other two writers encode the pixels and take the
        // path.
        ok = QKFileWrite(file, buffer, 0, QKScreenDumpSize(&desc));
    } else {
        QKJpegPicture picture = {desc.Width, desc.Height, pixels};
        ok = QKJpegWrite(path, &picture);
    }
    QKMemoryFree(buffer);
    return ok;
}

// ----------------------------------------------------------- numbering

int QKScreenDumpName(char *buffer, const char *folder, uint32_t counter, int32_t frame)
{
    // A negative frame selects the short name. Counter 7 gives OVX_007, and with frame 12 it gives
    // OVX_007_0012.
    int n = frame < 0 ? std::snprintf(buffer, QK_FILE_NAME_SIZE, "%s\\OVX_%03d.%s", folder, int(counter),
                                      QKScreenDumpExtension())
                      : std::snprintf(buffer, QK_FILE_NAME_SIZE, "%s\\OVX_%03d_%04d.%s", folder, int(counter),
                                      int(frame), QKScreenDumpExtension());
    // snprintf returns the length the full name needs, so a result equal to the buffer size
    // already means it was cut off.
    return n >= 0 && n < int(QK_FILE_NAME_SIZE);
}

int QKScreenDumpDefaultFolder(char *buffer)
{
    char base[QK_FILE_PATH_SIZE];
    const char *title = gQKSysPCConfig.title ? gQKSysPCConfig.title : "";
    if (!Win32GetUserDataFolder(title, base, sizeof(base))) {
        QKDebugPrint("QKScreenDump: No user data folder for \"%s\" (%s).", title, ErrorText(GetLastError()));
        return 0;
    }
    // No separator is inserted, so base has to end with one.
    int n = std::snprintf(buffer, QK_FILE_PATH_SIZE, "%sScreenDumps", base);
    return n >= 0 && n < int(QK_FILE_PATH_SIZE);
}

int QKScreenDumpWriteNumbered(const char *folder, uint32_t *counter)
{
    if (!Win32CreateDirectories(folder)) {
        QKDebugPrint("QKScreenDump: Cannot make the dump folder \"%s\" (%s).", folder, ErrorText(GetLastError()));
        return 0;
    }
    char name[QK_FILE_NAME_SIZE];
    // Brings any counter into range: 1234 starts at 234. From 998 the search goes 998, 999, 0, 1
    // and so on, trying each number once.
    uint32_t start = *counter % QK_SCREEN_DUMP_NUMBERS;
    for (uint32_t i = 0; i < QK_SCREEN_DUMP_NUMBERS; i++) {
        uint32_t number = (start + i) % QK_SCREEN_DUMP_NUMBERS;
        if (!QKScreenDumpName(name, folder, number, -1)) {
            QKDebugPrint("QKScreenDump: The dump folder's name \"%s\" is too long.", folder);
            return 0;
        }
        // An existing dump is never overwritten: the next free number is
        // taken instead.
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) continue;
        QKFileDescriptor file = QKFileOpen(name);
        if (file == QK_INDEX_NONE) {
            QKDebugPrint("QKScreenDump: No file descriptor free for \"%s\".", name);
            return 0;
        }
        // The name already includes the folder. Without this, QKScreenDumpWrite could take the
        // root as unresolved and use root 0 of the set.
        QKFileSetRoot(file, QK_FILE_ROOT_AS_GIVEN);
        int ok = QKScreenDumpWrite(file);
        QKFileClose(file);
        // Number 999 sets the counter to 0. A failed write ends the search without trying another
        // number, and the counter stays put so the next call starts from the same place.
        if (ok) *counter = (number + 1) % QK_SCREEN_DUMP_NUMBERS;
        return ok;
    }
    QKDebugPrint("QKScreenDump: Every dump name in \"%s\" is taken.", folder);
    return 0;
}
