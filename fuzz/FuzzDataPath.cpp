/*
 * Passes an arbitrary string as a path to the Win32 layer and the engine's file calls, against a
 * small tree made under the engine root. A name that opens as a file is resolved, then loaded or
 * searched, and the same name is then tried as a directory. A path that belongs to root 0 must
 * resolve inside the data root, and every descriptor and memory handle must have been given back
 * by the end.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "platform/win32/win32_file.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A few files and folders under the root, named in mixed case.
void MakeTree(const std::string &root)
{
    static bool made = false;
    if (made) return;
    made = true;
    const uint8_t text[] = "data";
    for (const char *name : {"Misc/AIB.dat", "Misc/pitcam.dat", "Tracks/Texas/Track.dat", "Sound/GlobSnd.bsw"})
        FuzzWriteFile(name, text, sizeof text);
    std::filesystem::create_directories(root + "/Empty Folder");
}

bool Under(const std::string &path, const std::string &root)
{
    // The slash test stops a sibling with the same beginning from counting: with root /a/data, the
    // path /a/data2/x shares the prefix but has a 2 where the slash must be.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

}  // namespace

int FuzzDataPath(const uint8_t *data, size_t size)
{
    const std::string &root = FuzzEngineRoot();
    MakeTree(root);
    // Kept between runs; an empty first byte means the root has not been resolved yet.
    static char hostRoot[WIN32_PATH_SIZE * 4];
    if (!hostRoot[0] && !Win32ResolvePath(root.c_str(), hostRoot, sizeof hostRoot)) return 0;
    // The input need not hold a terminator, so the length stops at the first zero byte or at size,
    // and the string supplies the terminator the calls below need.
    std::string name(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

    FuzzIgnoreFatal ignore;
    uint32_t blocks = QKMemoryGetUsedCount(), files = QKFileGetUsedCount();
    char host[WIN32_PATH_SIZE * 4];
    // The result is ignored, since any answer will do for an arbitrary name; host is filled again
    // below before it is compared.
    Win32ResolvePath(name.c_str(), host, sizeof host);
    GetFileAttributesA(name.c_str());

    QKFileDescriptor file = QKFileOpen(name.c_str());
    if (file != QKFileDescriptor(0xffff)) {
        if (QKFileExists(file)) {
            char path[QK_FILE_PATH_SIZE];
            if (QKFileGetPath(file, path) && QKFileGetRoot(file) == 0) {
                // What a name under the data root reaches stays under it.
                if (Win32ResolvePath(path, host, sizeof host) && !Under(host, hostRoot))
                    FuzzFail("a name under the data root resolved outside it");
                if (!QKFileIsDirectory(file)) {
                    QKMemoryHandle h = QKFileLoad(file);
                    QKMemoryFree(h);
                } else {
                    QKFileDescriptor found[8];
                    uint32_t n = QKFileFind(file, QK_FIND_RECURSE, nullptr, found, 8);
                    // Each match is an open descriptor of its own, and leaving one open would fail
                    // the count at the end.
                    for (uint32_t i = 0; i < n; i++) QKFileClose(found[i]);
                }
            }
        }
        QKFileClose(file);
    }
    QKFileDescriptor folder = QKFileOpenDirectory(name.c_str());
    if (folder != QKFileDescriptor(0xffff)) {
        QKFileDescriptor found[8];
        uint32_t n = QKFileFind(folder, QK_FIND_FILES | QK_FIND_RECURSE, "dat", found, 8);
        for (uint32_t i = 0; i < n; i++) QKFileClose(found[i]);
        QKFileClose(folder);
    }
    if (QKMemoryGetUsedCount() != blocks) FuzzFail("a path left memory handles behind");
    if (QKFileGetUsedCount() != files) FuzzFail("a path left file descriptors behind");
    return 0;
}
