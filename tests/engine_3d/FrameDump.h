// The presented frame written by the screen-dump module as a TGA file into
// a folder of its own and read back, for tests that look at what a frame
// drew through the engine's own dump path.
#pragma once

#include "engine/QK3D/QKScreenDump.h"
#include "engine/QKFile.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "tests/engine_3d/ImageDecode.h"

#include <filesystem>
#include <string>

// The picture, or an error text saying why there is none.
inline DecodedRgb DumpFrameAsTga(const std::string &folder)
{
    std::filesystem::remove_all(folder);
    const uint32_t format = gQKScreenDumpFormat;
    QKScreenDumpSetDevice(gQKDevice);
    gQKScreenDumpFormat = 2;
    uint32_t counter = 0;
    const bool written = QKScreenDumpWriteNumbered(folder.c_str(), &counter);
    char name[QK_FILE_NAME_SIZE];
    QKScreenDumpName(name, folder.c_str(), 0, -1);  // the extension follows the format
    gQKScreenDumpFormat = format;
    QKScreenDumpSetDevice(nullptr);
    DecodedRgb none;
    if (!written) return none.error = "the dump was not written", none;
    std::string path = name;
    for (char &c : path)
        if (c == '\\') c = '/';
    return TgaToRgb(DecodeTga(ReadBytes(path)));
}
