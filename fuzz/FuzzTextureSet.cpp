/*
 * Takes one input through the life of a texture set on a recording Direct3D 8 device. The input is
 * split into a .tx1 and a .tx2 file on disk, which are opened as one set, then loaded, sampled,
 * locked, carried across a device release and restore, and closed. The counts of memory handles
 * and open files are taken before the set is opened and must be the same after teardown, or the
 * run ends in FuzzFail.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/DX/QKTexture.h"
#include "engine/QKMemory.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"

#include <algorithm>
#include <cstring>

namespace {

// The recording device stays for the life of the process; its log is
// emptied after every input.
IDirect3DDevice8 *Device()
{
    static IDirect3D8 *d3d = nullptr;
    static IDirect3DDevice8 *device = nullptr;
    static bool tried = false;
    // The flag goes up before the attempt, so a failed open is not repeated and later calls return
    // null.
    if (!tried) {
        tried = true;
        D3DPRESENT_PARAMETERS params;
        if (!OpenRecordingDevice(&d3d, &device, &params)) device = nullptr;
    }
    return device;
}

}  // namespace

int FuzzTextureSet(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    uint32_t tx1Size = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    // The subtraction cannot wrap, since size is at least 4 here. With 10 bytes a prefix of 6
    // leaves an empty .tx2, and 7 is turned away.
    if (tx1Size > size - 4) return 0;
    FuzzEngineRoot();
    FuzzWriteFile("Fuzz/8_16/Fuzz.tx1", data + 4, tx1Size);
    FuzzWriteFile("Fuzz/8_16/Fuzz.tx2", data + 4 + tx1Size, size - 4 - tx1Size);

    FuzzIgnoreFatal ignore;
    uint32_t blocks = QKMemoryGetUsedCount(), files = QKFileGetUsedCount();
    IDirect3DDevice8 *device = Device();
    // Devices differ in what they take: the input's length picks one.
    const uint32_t caps[] = {QKTEXCAPS_DXT1 | QKTEXCAPS_DOT3, QKTEXCAPS_P8, 0, QKTEXCAPS_DXT1 | QKTEXCAPS_P8};
    // For example, 10 bytes give 10 % 4 = 2, a device with no optional formats.
    SetTestTextureDevice(device, caps[size % 4]);
    QKTexFileInit();
    QKTextureInit();
    int32_t set = QKTexFileOpen("Fuzz");
    if (set >= 0) {
        uint32_t count = std::min<uint32_t>(QKTexFileGetCount(set), 64);
        TextureInfo info;
        if (count) QKTexFileReadEntry(set, int32_t(count - 1));
        for (uint32_t id = 0; id < count; id++) QKTexFileUseTexture(set, int32_t(id), &info);
        // The frame limit keeps a set that stays busy from hanging the run.
        for (int frame = 0; frame < 64 && QKTexFileBusy(); frame++) QKTexFileUpdate();
        QKTexFileUpdate();
        for (uint32_t id = 0; id < count; id++) {
            QKTexFileGetInfo(set, int32_t(id), &info);
            QKTexFileSample(set, int32_t(id), 0.5f, 0.75f);
            if (QKTexFileGetFrameCount(set, int32_t(id)) > 1) QKTexFileSetFrame(set, int32_t(id), 1);
        }
        if (count) {
            QKTexFileMakeWritable(set, 0);
            uint16_t *shadow;
            void *pixels;
            int32_t pitch, pitch2;
            QKTexFileLock(set, 0, &shadow, &pixels, &pitch, &pitch2);
            if (pixels) QKTexFileUnlock(set, 0);
        }
        QKTextureReleaseDevice();
        QKTextureRestoreDevice();
        for (uint32_t id = 0; id < count; id++) QKTexFileReleaseTexture(set, int32_t(id));
        QKTexFileUpdate();
        QKTexFileUpdate();
        QKTexFileClose(set);
    }
    QKTextureFreeAll();
    QKTextureSetDevice(nullptr, 0, nullptr);
    D3D8RecordingClearLog();
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a texture set left memory handles behind");
    if (QKFileGetUsedCount() != files) FuzzFail("a texture set left file descriptors behind");
    return 0;
}
