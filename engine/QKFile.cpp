/*
 * Hands out small descriptors for named files and turns them into full paths only when an
 * operation needs one. Each descriptor indexes a pooled record holding a name, a search set and
 * the root found for it. Loads, reads, time queries and searches go through Resolve, which tries
 * the set's roots in order and remembers the one that had the file; writes build their path
 * directly. QKFileInit must create the pool before a descriptor is opened, and QKFileInitDataRoots
 * must fill set 0 before names are looked up in it. Failed reads are fatal errors, while failed
 * writes are only printed and returned as 0.
 */
#include "engine/QKFile.h"

#include "engine/QKDebug.h"
#include "engine/QKPool.h"
#include "engine/QKSettings.h"
#include "platform/win32/win32_file.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

QKSearchSet gQKSearchSets[QK_FILE_SEARCH_SETS];
void (*gQKFileWaitHook)() = nullptr;

static QKIndexPool sPool;

enum : uint32_t { kFindSubfolders = 32 };

// Resolve treats the two failures differently: a refused name ends the search, while a path too
// long under one root may still fit under another.
enum PathResult { kPathOk, kPathTooLong, kPathRefused };

static QKFileRecord *Rec(QKFileDescriptor file)
{
    return static_cast<QKFileRecord *>(QKIndexPoolGetElement(&sPool, file));
}

// Sets every field but the pool's own links, next and prev. If the pool got no storage there are
// no records to set, so it returns early.
void QKFileInit(uint32_t count)
{
    sPool = QKIndexPool{};
    sPool.elementSize = sizeof(QKFileRecord);
    sPool.elementCount = count;
    sPool.name = "File Descriptors";
    QKIndexPoolCreate(&sPool);
    if (sPool.storage == QK_MEMORY_NONE) return;
    QKMemorySetFlags(sPool.storage, QK_MEMORY_MARK);
    for (uint32_t i = 0; i < sPool.elementCount; i++) {
        QKFileRecord *r = Rec(QKFileDescriptor(i));
        r->name[0] = 0;
        r->searchSet = 0;
        r->root = QK_FILE_ROOT_UNRESOLVED;
        r->flags = 0;
    }
}

void QKFileShutdown() { QKIndexPoolDestroy(&sPool); }

uint32_t QKFileGetUsedCount() { return sPool.usedCount; }

void QKFileTrimPath(char *path)
{
    size_t n = std::strlen(path);
    if (n && (path[n - 1] == '/' || path[n - 1] == '\\')) path[n - 1] = 0;
}

// The roots are trimmed because BuildPath puts its own separator between root and name. Set 0
// keeps a pointer to the text of localPath, so that text must stay in place as long as files are
// used.
void QKFileInitDataRoots(QKSysPCConfig *config)
{
    QKFileTrimPath(config->localPath);
    QKFileTrimPath(config->remotePath);
    gQKSearchSets[0].count = 1;
    gQKSearchSets[0].roots[0] = config->localPath;
}

static void CopyName(QKFileRecord *r, const char *name)
{
    if (!name) name = "";
    if (std::strlen(name) >= QK_FILE_NAME_SIZE)
        QKDebugPrint("QKFile: Name \"%s\" is cut to %u characters.", name, QK_FILE_NAME_SIZE - 1);
    std::snprintf(r->name, sizeof(r->name), "%s", name);
}

// Nothing is looked up on disk here, so opening a name that does not exist succeeds and the
// failure shows at first use. With the pool full, the result is QK_INDEX_NONE cast to a
// descriptor.
static QKFileDescriptor OpenWith(const char *name, uint8_t flags)
{
    int32_t index = QKIndexPoolAllocIndex(&sPool);
    if (index < 0) return QKFileDescriptor(QK_INDEX_NONE);
    QKFileRecord *r = Rec(QKFileDescriptor(index));
    CopyName(r, name);
    r->searchSet = 0;
    r->root = QK_FILE_ROOT_UNRESOLVED;
    r->flags = flags;
    return QKFileDescriptor(index);
}

QKFileDescriptor QKFileOpen(const char *name) { return OpenWith(name, 0); }
QKFileDescriptor QKFileOpenOnce(const char *name) { return OpenWith(name, QK_FILE_ONCE); }
QKFileDescriptor QKFileOpenDirectory(const char *name) { return OpenWith(name, QK_FILE_DIRECTORY); }

void QKFileClose(QKFileDescriptor file) { QKIndexPoolFreeIndex(&sPool, file); }

// After this call a descriptor opened with QK_FILE_ONCE is back in the pool and must not be used
// again. Load, read and write reach it on their failure paths too, so a failed operation also uses
// the descriptor up.
static void ReleaseOnce(QKFileDescriptor file)
{
    if (Rec(file)->flags & QK_FILE_ONCE) QKFileClose(file);
}

// The remembered root belonged to the old name and is dropped. A null name empties the record's
// name but keeps its search set; a real name puts the file back in set 0.
void QKFileSetName(QKFileDescriptor file, const char *name)
{
    QKFileRecord *r = Rec(file);
    CopyName(r, name);
    r->root = QK_FILE_ROOT_UNRESOLVED;
    if (name) r->searchSet = 0;
}

// A set number out of range falls back to set 0. The root is forgotten because the same index
// means another folder in another set.
void QKFileSetSearchSet(QKFileDescriptor file, uint32_t set)
{
    QKFileRecord *r = Rec(file);
    r->searchSet = uint8_t(set < QK_FILE_SEARCH_SETS ? set : 0);
    r->root = QK_FILE_ROOT_UNRESOLVED;
}

void QKFileSetRoot(QKFileDescriptor file, uint32_t root) { Rec(file)->root = uint8_t(root); }

const char *QKFileGetName(QKFileDescriptor file) { return Rec(file)->name; }

// For "maps\town.dat" this gives "town.dat". The result points into the record, so it holds only
// until the name changes or the descriptor is closed. A forward slash is looked for only when the
// name has no backslash.
const char *QKFileGetBaseName(QKFileDescriptor file)
{
    const char *name = Rec(file)->name;
    const char *cut = std::strrchr(name, '\\');
    if (!cut) cut = std::strrchr(name, '/');
    return cut ? cut + 1 : name;
}

uint32_t QKFileIsDirectory(QKFileDescriptor file) { return Rec(file)->flags & QK_FILE_DIRECTORY; }

uint8_t QKFileGetRoot(QKFileDescriptor file) { return Rec(file)->root; }

// A name under a data root stays under it: no ".." component and no drive.
// Leading separators are harmless, since the root is joined in front.
static bool LeavesItsRoot(const char *name)
{
    // Setting bit 0x20 folds capitals to small letters, so "C:" and "c:" are both caught.
    if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return true;
    const char *p = name;
    while (*p) {
        size_t n = std::strcspn(p, "\\/");
        // Only a whole component of two dots counts: "a\..\b" is refused, while "a..b" and "..."
        // pass.
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        p += n;
        if (*p) p++;
    }
    return false;
}

uint32_t QKFileNameLeavesRoot(const char *name) { return name && LeavesItsRoot(name) ? 1u : 0u; }

static PathResult BuildPath(const QKFileRecord *r, uint8_t root, char *out)
{
    int n;
    const QKSearchSet &set = gQKSearchSets[r->searchSet];
    const char *base = root < QK_FILE_SET_ROOTS && root < set.count ? set.roots[root] : nullptr;
    if (root == QK_FILE_ROOT_AS_GIVEN || !base) {
        n = std::snprintf(out, QK_FILE_PATH_SIZE, "%s", r->name);
    } else {
        if (LeavesItsRoot(r->name)) return kPathRefused;
        n = std::snprintf(out, QK_FILE_PATH_SIZE, "%s\\%s", base, r->name);
    }
    // snprintf returns the length the full text needs, so 255 still fits with its terminator and
    // 256 means the path was cut.
    return n >= 0 && n < int(QK_FILE_PATH_SIZE) ? kPathOk : kPathTooLong;
}

static void ReportPath(PathResult result, const char *name, bool fatal)
{
    const char *format = result == kPathRefused ? "QKFile: Refused file name \"%s\": it leaves its data root."
                                                : "QKFile: Path of \"%s\" is too long.";
    if (fatal)
        QKFatalError(format, name);
    else
        QKDebugPrint(format, name);
}

// Resolution shared by every operation: finds the root on first use. With
// fatal set, a missing or refused name is a fatal error; either way 0 is
// returned for it.
static int Resolve(QKFileDescriptor file, char *out, bool fatal)
{
    QKFileRecord *r = Rec(file);
    if (r->root != QK_FILE_ROOT_UNRESOLVED) {
        PathResult result = BuildPath(r, r->root, out);
        if (result != kPathOk) ReportPath(result, r->name, fatal);
        return result == kPathOk;
    }
    const QKSearchSet &set = gQKSearchSets[r->searchSet];
    for (uint32_t i = 0; i < set.count && i < QK_FILE_SET_ROOTS; i++) {
        if (!set.roots[i]) continue;
        PathResult result = BuildPath(r, uint8_t(i), out);
        if (result == kPathRefused) {
            ReportPath(result, r->name, fatal);
            return 0;
        }
        if (result == kPathOk && GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES) {
            r->root = uint8_t(i);
            return 1;
        }
    }
    if (fatal) QKFatalError("QKFile: Could not find file \"%s\".", r->name);
    return 0;
}

int QKFileGetPath(QKFileDescriptor file, char *buffer) { return Resolve(file, buffer, true); }

uint32_t QKFileExists(QKFileDescriptor file)
{
    char path[QK_FILE_PATH_SIZE];
    if (!Resolve(file, path, false)) return 0;
    // Needed for a descriptor whose root is already set: Resolve does not check the disk then, and
    // the file may have been deleted since.
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

static void ReadError(const char *path)
{
    QKFatalError("QKFile: Error %d when reading file \"%s\".", int(GetLastError()), path);
}

// Returns a block even when the file could not be resolved or sized. If only the read fails, the
// block keeps the file's full size, so the size alone does not tell that the data arrived.
static QKMemoryHandle LoadWith(QKFileDescriptor file, uint32_t flags)
{
    char path[QK_FILE_PATH_SIZE];
    QKMemoryHandle handle = QK_MEMORY_NONE;
    uint64_t size = 0;
    if (Resolve(file, path, true)) {
        // The file may have gone since it was found: that is a read error,
        // not a read through nothing.
        if (!Win32FileGetInfo(path, &size, nullptr)) {
            ReadError(path);
        } else if (size > 0xffffffffu - 16u) {
            QKFatalError("QKFile: File \"%s\" is too large to load.", path);
        } else {
            handle = QKMemoryAlloc(uint32_t(size), flags);
            if (handle != QK_MEMORY_NONE && size && !Win32FileRead(path, 0, QKMemoryGetPointer(handle), size))
                ReadError(path);
        }
    }
    // Past an ignored error the caller still gets a block: an empty one.
    if (handle == QK_MEMORY_NONE) handle = QKMemoryAlloc(0, flags);
    ReleaseOnce(file);
    return handle;
}

QKMemoryHandle QKFileLoad(QKFileDescriptor file) { return LoadWith(file, 0); }
QKMemoryHandle QKFileLoadMarked(QKFileDescriptor file) { return LoadWith(file, QK_MEMORY_MARK); }

void QKFileRead(QKFileDescriptor file, QKMemoryHandle handle, uint32_t fileOffset, uint32_t memoryOffset,
                uint32_t size)
{
    char path[QK_FILE_PATH_SIZE];
    if (Resolve(file, path, true)) {
        uint32_t blockSize = QKMemoryGetSize(handle);
        // Written as a subtraction because memoryOffset + size could wrap around 32 bits:
        // 0xfffffff0 + 0x20 gives 0x10. With a block of 100 and an offset of 80, a size of 30
        // exceeds the 20 bytes left and is refused.
        if (memoryOffset > blockSize || size > blockSize - memoryOffset)
            QKFatalError("QKFile: Read of %u bytes from \"%s\" does not fit its memory block.", size, path);
        else if (size && !Win32FileRead(path, fileOffset,
                                        static_cast<char *>(QKMemoryGetPointer(handle)) + memoryOffset, size))
            ReadError(path);
    }
    ReleaseOnce(file);
}

// A descriptor that was already resolved is written back to the root it was found in. An
// unresolved one gets root 0 and keeps it for later calls.
int QKFileWrite(QKFileDescriptor file, QKMemoryHandle handle, uint32_t offset, uint32_t size)
{
    QKFileRecord *r = Rec(file);
    // A file to be written goes to the first root of its set.
    if (r->root == QK_FILE_ROOT_UNRESOLVED) r->root = 0;
    char path[QK_FILE_PATH_SIZE];
    int ok = 0;
    PathResult result = BuildPath(r, r->root, path);
    if (result != kPathOk) {
        ReportPath(result, r->name, false);
    } else if (handle == 0) {
        ok = Win32WriteFileAtomic(path, nullptr, size);
    } else {
        uint32_t blockSize = QKMemoryGetSize(handle);
        if (offset > blockSize || size > blockSize - offset) {
            QKDebugPrint("QKFile: Write of %u bytes to \"%s\" lies outside its memory block.", size, path);
            // Clearing the error keeps the general report below from printing a second message
            // with a stale code.
            SetLastError(0);
        } else {
            // Size 0 stands for the rest of the block: with 100 bytes and offset 40, 60 are
            // written.
            uint32_t count = size ? size : blockSize - offset;
            ok = Win32WriteFileAtomic(path, static_cast<char *>(QKMemoryGetPointer(handle)) + offset, count);
        }
    }
    if (!ok && result == kPathOk && GetLastError() != 0) {
        uint32_t error = GetLastError();
        QKDebugPrint("QKFile: Error %u (%s) when writing file \"%s\".", error,
                     error == ERROR_FILENAME_EXCED_RANGE ? "path too long" : std::strerror(int(error)), path);
    }
    ReleaseOnce(file);
    return ok;
}

// Returns 0 if the time cannot be read. Unlike a load, it leaves a QK_FILE_ONCE descriptor open.
uint64_t QKFileGetWriteTime(QKFileDescriptor file)
{
    char path[QK_FILE_PATH_SIZE];
    uint64_t time = 0;
    if (Resolve(file, path, true) && !Win32FileGetInfo(path, nullptr, &time)) ReadError(path);
    return time;
}

static bool IsDots(const char *name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

uint32_t QKFileFind(QKFileDescriptor directory, uint32_t flags, const char *extension, QKFileDescriptor *list,
                    uint32_t maximum)
{
    // The existence test comes first because QKFileGetPath would raise a fatal error for a missing
    // folder; here that simply finds nothing.
    if (maximum == 0 || !QKFileExists(directory)) return 0;
    char path[QK_FILE_PATH_SIZE];
    if (!QKFileGetPath(directory, path)) return 0;
    char pattern[QK_FILE_PATH_SIZE];
    if (std::snprintf(pattern, sizeof(pattern), "%s\\*", path) >= int(sizeof(pattern))) {
        ReportPath(kPathTooLong, QKFileGetName(directory), false);
        return 0;
    }
    WIN32_FIND_DATAA entry;
    HANDLE_FIND find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_FIND) return 0;

    const char *dirName = QKFileGetName(directory);
    // Takes 32 * 256 = 8192 bytes of stack at each level of the recursion, so raising either limit
    // makes deep folder trees costlier.
    char subfolders[kFindSubfolders][QK_FILE_PATH_SIZE];
    uint32_t subCount = 0;
    uint32_t count = 0;
    char name[QK_FILE_PATH_SIZE];
    do {
        bool isDir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The folder itself and its parent are not entries of it.
        bool take = !IsDots(entry.cFileName);
        if ((flags & QK_FIND_FILES) && isDir) take = false;
        if ((flags & QK_FIND_DIRECTORIES) && !isDir) take = false;
        if (take && extension) {
            const char *dot = std::strrchr(entry.cFileName, '.');
            if (!dot || strcasecmp(dot + 1, extension) != 0) take = false;
        }
        int n = std::snprintf(name, sizeof(name), "%s\\%s", dirName, entry.cFileName);
        // Names are held to the record's 120 characters, not to the longer path buffer, so that
        // QKFileOpen does not cut them into the name of another file.
        bool fits = n >= 0 && n < int(QK_FILE_NAME_SIZE);
        if (take && !fits) QKDebugPrint("QKFile: Name \"%s\" is too long and is skipped.", name);
        if (take && fits) {
            list[count++] = QKFileOpen(name);
            if (count >= maximum) break;
        }
        // Neither the type flags nor the extension stops the descent: a search for files with one
        // extension still enters folders that do not match.
        if ((flags & QK_FIND_RECURSE) && isDir && !IsDots(entry.cFileName) && fits) {
            if (subCount < kFindSubfolders)
                std::memcpy(subfolders[subCount++], name, size_t(n) + 1);
            else
                QKDebugPrint("QKFile: More than %u folders in \"%s\"; \"%s\" is not searched.", kFindSubfolders,
                             dirName, name);
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);

    // Subfolders are searched after FindClose, so only one find handle is open at a time however
    // deep the tree goes.
    const QKFileRecord *parent = Rec(directory);
    for (uint32_t i = 0; i < subCount && count < maximum; i++) {
        QKFileDescriptor sub = QKFileOpenDirectory(subfolders[i]);
        // Subfolders are looked for where their parent was.
        QKFileSetSearchSet(sub, parent->searchSet);
        if (parent->root == QK_FILE_ROOT_AS_GIVEN) QKFileSetRoot(sub, QK_FILE_ROOT_AS_GIVEN);
        // Each subfolder fills the list from where the last one stopped: with a maximum of 10 and
        // 4 found, it gets list + 4 and room for 6.
        count += QKFileFind(sub, flags, extension, list + count, maximum - count);
        QKFileClose(sub);
    }
    return count;
}

void QKFilePollPending()
{
    // Every read is synchronous: nothing is ever pending.
}

// Returns at once, without calling the hook, when the handle is not marked QK_MEMORY_ARRIVING. The
// flag is read again on each pass.
void QKFileWaitLoaded(QKMemoryHandle handle)
{
    while (QKMemoryGetFlags(handle) & QK_MEMORY_ARRIVING) {
        if (gQKFileWaitHook)
            gQKFileWaitHook();
        else
            QKFilePollPending();
    }
}
