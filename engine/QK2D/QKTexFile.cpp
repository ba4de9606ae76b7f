#include "engine/QK2D/QKTexFile.h"

#include "engine/QKDebug.h"
#include "platform/win32/win32_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the .tx1 image is used in place");

uint32_t gQKTexFileModelsBusy = 0;
void (*gQKTexFileFlushHook)(int32_t library) = nullptr;
void (*gQKTexFileReadyHook)(int32_t library, TextureInfo *info) = nullptr;

namespace {

const char kFormatFolder[] = "8_16";
const char kSourcePath[] = "engine\\QK2D\\QKTexFile.cpp";

struct Library {
    uint32_t inUse;
    uint32_t references;
    QKFileDescriptor tx1;
    QKFileDescriptor tx2;
    QKMemoryHandle image;
    uint8_t *data;
    uint32_t count;      // entries in the table
    uint64_t tx2Size;    // bytes of the ".tx2"
};

struct LoadSlot {
    int32_t library;     // -1 free
    int32_t id;
    QKMemoryHandle data;
};

struct Pump {
    int32_t library;     // current set, -1 none
    bool active;         // a run is read or being built
    bool toIssue;        // its read is still to be issued
    QKMemoryHandle run;
    uint32_t firstSector;
    uint32_t sectorCount;
    uint32_t readOffset; // into the run
    uint32_t failures;   // consecutive creation failures
    bool abort;
    uint32_t countdown;  // frames until the finished run is freed
    bool rechoose;       // an entry was given up: choose the next set by age
};

Library sSets[QK_TEXFILE_SETS];
LoadSlot sLoads[QK_TEXFILE_LOAD_SLOTS];
uint16_t sCounter;
Pump sPump;
const QKTexFileTextureRoutines *sRoutines;

void EmptyFlushHook(int32_t) {}
void EmptyReadyHook(int32_t, TextureInfo *) {}

// ---------------------------------------------------------------- image

uint8_t *Image(int32_t library) { return static_cast<uint8_t *>(QKMemoryGetPointer(sSets[library].image)); }
uint32_t &Word(uint8_t *image, uint32_t offset) { return *reinterpret_cast<uint32_t *>(image + offset); }
uint32_t Link(uint32_t word) { return word & QK_TX1_LINK_MASK; }
// Rewrites the offset of a link, keeping its top byte.
void SetLink(uint32_t &word, uint32_t offset) { word = (word & ~QK_TX1_LINK_MASK) | (offset & QK_TX1_LINK_MASK); }
uint32_t ListRecord(uint32_t list) { return QK_TX1_LISTS + QK_TX1_LIST_SIZE * list; }
TextureEntry *At(uint8_t *image, uint32_t offset) { return reinterpret_cast<TextureEntry *>(image + offset); }
uint32_t OffsetOf(uint8_t *image, const TextureEntry *e)
{
    return uint32_t(reinterpret_cast<const uint8_t *>(e) - image);
}
uint32_t Head(uint8_t *image, uint32_t list) { return Link(Word(image, ListRecord(list))); }
uint32_t &Tail(uint8_t *image, uint32_t list) { return Word(image, ListRecord(list) + 4); }

TextureEntry *EntryOf(int32_t library, uint32_t id)
{
    uint8_t *image = Image(library);
    return At(image, Link(Word(image, QK_TX1_TABLE + 4 * id)));
}

// The list record doubles as the node in front of a list's first entry: its
// first word (the head) sits where an entry keeps its next link.
void Unlink(uint8_t *image, TextureEntry *e)
{
    uint32_t self = OffsetOf(image, e);
    uint32_t prev = Link(e->prev), next = Link(e->next);
    SetLink(Word(image, prev), next);
    if (next) {
        SetLink(At(image, next)->prev, prev);
    } else {
        uint32_t &tail = Tail(image, e->state);
        if (Link(tail) == self) SetLink(tail, prev);
    }
}

void Append(uint8_t *image, TextureEntry *e, uint32_t list)
{
    uint32_t self = OffsetOf(image, e);
    uint32_t &tail = Tail(image, list);
    uint32_t last = Link(tail);
    SetLink(Word(image, last), self);
    SetLink(e->prev, last);
    SetLink(e->next, 0);
    SetLink(tail, self);
    e->state = uint8_t(Word(image, ListRecord(list) + 8));
}

void InsertBefore(uint8_t *image, TextureEntry *e, TextureEntry *before, uint32_t list)
{
    uint32_t self = OffsetOf(image, e);
    uint32_t prev = Link(before->prev);
    SetLink(Word(image, prev), self);
    SetLink(e->prev, prev);
    SetLink(e->next, OffsetOf(image, before));
    SetLink(before->prev, self);
    e->state = uint8_t(Word(image, ListRecord(list) + 8));
}

void Move(uint8_t *image, TextureEntry *e, uint32_t list)
{
    Unlink(image, e);
    Append(image, e, list);
}

// Age of a request: how long ago its sequence number was taken, modulo
// 0x10000, the oldest possible when it equals the counter.
int32_t Age(uint16_t sequence)
{
    int32_t age = int32_t(sCounter) - int32_t(sequence);
    if (sequence >= sCounter) age += 0x10000;
    return age;
}

// The open set whose list has the oldest head; a later slot wins a tie. -1
// when the list is empty in every set.
int32_t OldestSet(uint32_t list)
{
    int32_t chosen = -1, best = -1;
    for (int32_t s = 0; s < int32_t(QK_TEXFILE_SETS); s++) {
        if (!sSets[s].inUse) continue;
        uint8_t *image = Image(s);
        uint32_t head = Head(image, list);
        if (!head) continue;
        int32_t age = Age(At(image, head)->sequence);
        if (age >= best) {
            best = age;
            chosen = s;
        }
    }
    return chosen;
}

// ----------------------------------------------------------- validation

struct Problem {
    char text[200];
    bool found = false;
    void Say(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (found) return;
        found = true;
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
};

uint32_t Read32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Every count, offset, palette and length of a directory against the sizes
// of the two files, before anything is linked or read.
void Validate(const uint8_t *image, uint32_t size, uint64_t tx2Size, Problem *problem)
{
    if (size < QK_TX1_TABLE) {
        problem->Say("the file has %u bytes, fewer than its %u-byte header", size, QK_TX1_TABLE);
        return;
    }
    uint32_t count = Read32(image + QK_TX1_COUNT);
    uint64_t tableEnd = QK_TX1_TABLE + 4ull * count;
    if (tableEnd > size) {
        problem->Say("its texture count %u needs an entry table to byte %llu, past the end of the file (%u bytes)",
                     count, (unsigned long long)tableEnd, size);
        return;
    }
    for (uint32_t list = 0; list < QK_TEXSTATE_COUNT; list++) {
        uint32_t value = Read32(image + ListRecord(list) + 8);
        if (value != list) {
            problem->Say("list %u has the state value %u, not %u", list, value, list);
            return;
        }
    }
    struct Span {
        uint32_t offset, end, id;
    };
    std::vector<Span> spans(count);
    for (uint32_t id = 0; id < count; id++) {
        uint32_t offset = Link(Read32(image + QK_TX1_TABLE + 4 * id));
        if (offset < tableEnd || (offset & 3)) {
            problem->Say("texture %u has its entry at offset %u, %s", id, offset,
                         (offset & 3) ? "off a 4-byte boundary" : "inside the header or the entry table");
            return;
        }
        if (uint64_t(offset) + QK_TX1_ENTRY_SIZE > size) {
            problem->Say("texture %u has its entry at offset %u, past the end of the file (%u bytes)", id, offset,
                         size);
            return;
        }
        TextureEntry e;
        std::memcpy(&e, image + offset, sizeof e);
        uint64_t end = uint64_t(offset) + QK_TX1_ENTRY_SIZE;
        if (e.format == QK_TEXFORMAT_PALETTE) {
            end += 4ull * QKTexFilePaletteSize(e.paletteCount);
            if (end > size) {
                problem->Say("texture %u has a palette of %u entries that runs past the end of the file (%u bytes)",
                             id, QKTexFilePaletteSize(e.paletteCount), size);
                return;
            }
        }
        spans[id] = {offset, uint32_t(end), id};
        if (e.width == 0 || e.height == 0 || e.width > QK_TEXFILE_MAX_EDGE || e.height > QK_TEXFILE_MAX_EDGE) {
            problem->Say("texture %u is %u x %u, outside 1 to %u", id, e.width, e.height, QK_TEXFILE_MAX_EDGE);
            return;
        }
        // Flags that contradict the format would have the pixels read in
        // another layout than they are stored in.
        if ((e.flags & QK_TEXFLAG_PALETTISED) && e.format != QK_TEXFORMAT_PALETTE) {
            problem->Say("texture %u has the palettised flag 0x2000 in its flags 0x%04x, but the pixel format %u",
                         id, e.flags, e.format);
            return;
        }
        if (e.format == QK_TEXFORMAT_BUMP && !(e.flags & QK_TEXFLAG_BUMP)) {
            problem->Say("texture %u has the bump-map format 15 without the bump flag 0x10 in its flags 0x%04x", id,
                         e.flags);
            return;
        }
        if (e.format == QK_TEXFORMAT_PALETTE && (e.flags & QK_TEXFLAG_MIPMAP) && e.width != e.height) {
            problem->Say("texture %u is a palettised %u x %u image with a stored mip chain (flag 0x80), "
                         "which only a square image has",
                         id, e.width, e.height);
            return;
        }
        uint32_t frameBytes = QKTexFileFrameBytes(e.format, e.flags, e.width, e.height);
        if (!frameBytes) {
            problem->Say("texture %u has the pixel format %u, which is not supported", id, e.format);
            return;
        }
        uint64_t bytes = uint64_t(frameBytes) * (e.frameCount > 1 ? e.frameCount : 1);
        if (bytes > uint64_t(e.sectorCount) * QK_TEXFILE_SECTOR) {
            problem->Say("texture %u has %llu bytes of pixels, more than its %u sectors hold", id,
                         (unsigned long long)bytes, e.sectorCount);
            return;
        }
        uint64_t dataEnd = uint64_t(e.firstSector) * QK_TEXFILE_SECTOR + bytes;
        if (dataEnd > tx2Size) {
            problem->Say("texture %u has its pixels at sector %u to byte %llu, past the end of the data file "
                         "(%llu bytes)",
                         id, e.firstSector, (unsigned long long)dataEnd, (unsigned long long)tx2Size);
            return;
        }
        // Its sectors are read whole: they lie in the file, the last one
        // perhaps stored short.
        uint64_t fileSectors = (tx2Size + QK_TEXFILE_SECTOR - 1) / QK_TEXFILE_SECTOR;
        if (uint64_t(e.firstSector) + e.sectorCount > fileSectors) {
            problem->Say("texture %u has sectors %u to %u, past the %llu sectors of the data file", id,
                         e.firstSector, e.firstSector + e.sectorCount - 1, (unsigned long long)fileSectors);
            return;
        }
    }
    std::vector<Span> sorted = spans;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Span &a, const Span &b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sorted.size(); i++)
        if (sorted[i].offset < sorted[i - 1].end) {
            problem->Say("texture %u has its entry at offset %u, inside that of texture %u", sorted[i].id,
                         sorted[i].offset, sorted[i - 1].id);
            return;
        }
    // The chain of next links from entry 0 must hold every entry once.
    std::vector<uint8_t> seen(count, 0);
    uint32_t visited = 0;
    uint32_t offset = count ? spans[0].offset : 0;
    while (offset) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), offset,
                                   [](const Span &s, uint32_t o) { return s.offset < o; });
        if (it == sorted.end() || it->offset != offset) {
            problem->Say("the chain of entries links to offset %u, where no entry starts", offset);
            return;
        }
        if (seen[it->id]) {
            problem->Say("the chain of entries comes back to texture %u", it->id);
            return;
        }
        seen[it->id] = 1;
        visited++;
        offset = Link(Read32(image + offset));
    }
    if (visited != count) problem->Say("the chain of entries holds %u of its %u textures", visited, count);
}

// ------------------------------------------------------------------ names

// "<name>\8_16\<last part of name>.<extension>"; false when too long.
bool SetFileName(char *out, const char *name, const char *extension)
{
    const char *last = std::strrchr(name, '\\');
    last = last ? last + 1 : name;
    int n = std::snprintf(out, QK_FILE_NAME_SIZE, "%s\\%s\\%s.%s", name, kFormatFolder, last, extension);
    return n > 0 && n < int(QK_FILE_NAME_SIZE);
}

// Whether a file of a set can be read; when not, why, with the host path
// where it was looked for: where it was found, else under the first data root
// of its search set.
bool ReadableFile(QKFileDescriptor file, char *why, size_t whySize)
{
    char path[QK_FILE_PATH_SIZE];
    bool found = QKFileExists(file) && QKFileGetPath(file, path);
    uint32_t error = 0;
    if (found) {
        uint64_t size = 0;
        if (Win32FileGetInfo(path, &size, nullptr)) return true;
        error = GetLastError();
    } else {
        const QKSearchSet &set = gQKSearchSets[0];
        const char *root = set.count && set.roots[0] ? set.roots[0] : nullptr;
        int n = root ? std::snprintf(path, sizeof path, "%s\\%s", root, QKFileGetName(file)) : -1;
        if (n < 0 || n >= int(sizeof path)) std::snprintf(path, sizeof path, "%s", QKFileGetName(file));
        SetLastError(ENOENT);
        GetFileAttributesA(path);
        error = GetLastError();
    }
    char host[QK_FILE_PATH_SIZE + 64];
    if (!Win32ResolvePath(path, host, sizeof host)) std::snprintf(host, sizeof host, "%s", path);
    const char *state = !found ? "not found" : error == EISDIR ? "is a folder" : "cannot be read";
    const char *text = error == ERROR_FILENAME_EXCED_RANGE ? "path too long" : std::strerror(int(error));
    std::snprintf(why, whySize, "\"%s\" %s (%s)", host, state, text);
    return false;
}

// A set or id that does not exist: the caller passed a bad reference.
TextureEntry *Lookup(int32_t library, int32_t id, const char *operation)
{
    if (library < 0 || library >= int32_t(QK_TEXFILE_SETS) || !sSets[library].inUse) {
        QKFatalError("QKTexFile: %s of texture %d in set slot %d, which is not open.", operation, id, library);
        return nullptr;
    }
    if (id < 0 || uint32_t(id) >= sSets[library].count) {
        QKFatalError("QKTexFile: %s of texture %d, which \"%s\" does not hold (%u textures).", operation, id,
                     QKFileGetName(sSets[library].tx1), sSets[library].count);
        return nullptr;
    }
    return EntryOf(library, uint32_t(id));
}

bool Resident(const TextureEntry *e)
{
    return e->state == QK_TEXSTATE_RESIDENT || e->state == QK_TEXSTATE_UNREFERENCED;
}

void FreeDevice(TextureEntry *e)
{
    if (sRoutines && sRoutines->free) sRoutines->free(e);
    e->deviceTexture = 0xffff;
}

int Create(TextureEntry *e, const uint8_t *data, uint32_t bytes, TextureInfo *info)
{
    if (!sRoutines || !sRoutines->create) return 0;
    return sRoutines->create(e, data, bytes, info);
}

void FillInfo(int32_t library, TextureEntry *e, TextureInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->entryOffset = OffsetOf(Image(library), e);
    info->format = e->format;
    info->flags = e->flags;
    info->imageWidth = e->width;
    info->imageHeight = e->height;
    if (Resident(e)) {
        info->resident = 1;
        if (sRoutines && sRoutines->fillInfo) sRoutines->fillInfo(e, info);
    }
}

void FreeLoadSlot(LoadSlot &slot)
{
    if (slot.library < 0) return;
    QKMemoryClearFlags(slot.data, QK_MEMORY_MARK);
    QKMemoryFree(slot.data);
    slot = {-1, -1, QK_MEMORY_NONE};
}

// Reads bytes from the ".tx2" at offset into a block; the part past the end
// of the file (a last sector that was not stored whole) reads as zeros.
void ReadData(int32_t library, QKMemoryHandle block, uint64_t offset, uint32_t bytes)
{
    uint64_t size = sSets[library].tx2Size;
    uint32_t stored = offset >= size ? 0 : uint32_t(std::min<uint64_t>(bytes, size - offset));
    if (stored < bytes) std::memset(static_cast<uint8_t *>(QKMemoryGetPointer(block)) + stored, 0, bytes - stored);
    if (stored) QKFileRead(sSets[library].tx2, block, uint32_t(offset), 0, stored);
}

void EndRun()
{
    if (sPump.run != QK_MEMORY_NONE) {
        QKMemoryClearFlags(sPump.run, QK_MEMORY_MARK);
        QKMemoryFree(sPump.run);
    }
    sPump.run = QK_MEMORY_NONE;
    sPump.active = false;
    sPump.toIssue = false;
    sPump.countdown = 0;
}

void IssueRead()
{
    ReadData(sPump.library, sPump.run, uint64_t(sPump.firstSector) * QK_TEXFILE_SECTOR,
             sPump.sectorCount * QK_TEXFILE_SECTOR);
    sPump.toIssue = false;
}

// Builds the entries of the finished read, at most 16 a frame.
void BuildRun()
{
    if (sPump.abort) {
        sPump.abort = false;
        sPump.countdown = 1;
        return;
    }
    int32_t library = sPump.library;
    if (library < 0 || !sSets[library].inUse) {
        sPump.countdown = 1;
        return;
    }
    uint32_t budget = QK_TEXFILE_BUILDS_PER_FRAME;
    uint8_t *image = Image(library);
    while (Head(image, QK_TEXSTATE_LOADING) && budget) {
        TextureEntry *e = At(image, Head(image, QK_TEXSTATE_LOADING));
        uint32_t bytes = uint32_t(e->sectorCount) * QK_TEXFILE_SECTOR;
        if (e->references == 0) {
            Move(image, e, QK_TEXSTATE_ABSENT);
            sPump.readOffset += bytes;
            continue;
        }
        const uint8_t *data = static_cast<const uint8_t *>(QKMemoryGetPointer(sPump.run)) + sPump.readOffset;
        TextureInfo info;
        if (Create(e, data, bytes, &info)) {
            budget--;
            sPump.failures = 0;
            Move(image, e, e->references ? QK_TEXSTATE_RESIDENT : QK_TEXSTATE_UNREFERENCED);
            FillInfo(library, e, &info);
            if (gQKTexFileReadyHook) gQKTexFileReadyHook(library, &info);
            if (!sSets[library].inUse) return;  // closed by the hook: the abort ends the run
            image = Image(library);
            sPump.readOffset += bytes;
            continue;
        }
        sPump.failures++;
        if (sPump.failures != QK_TEXFILE_GIVE_UP) {
            for (int i = 0; i < 4 && QKTexFileEvictOldest(); i++) {
            }
            return;  // retried next frame
        }
        // Given up: back among the requests as a new one, so that other
        // requests, of this set or another, are served before it is tried
        // again; the next entry starts with a clean count.
        Move(image, e, e->references ? QK_TEXSTATE_REQUESTED : QK_TEXSTATE_ABSENT);
        e->sequence = sCounter++;
        sPump.failures = 0;
        sPump.rechoose = true;
        sPump.readOffset += bytes;
    }
    if (!Head(image, QK_TEXSTATE_LOADING)) sPump.countdown = 1;
}

// Picks the set to serve and gathers its run of contiguous requests.
void StartRun()
{
    if (gQKTexFileModelsBusy) {
        sPump.library = -1;
        return;
    }
    int32_t chosen = -1;
    int32_t current = sPump.library;
    if (!sPump.rechoose && current >= 0 && sSets[current].inUse && Head(Image(current), QK_TEXSTATE_REQUESTED)) {
        chosen = current;
    } else {
        chosen = OldestSet(QK_TEXSTATE_REQUESTED);
    }
    sPump.rechoose = false;
    sPump.library = chosen;
    if (chosen < 0) return;

    uint32_t limit = std::min<uint32_t>(QK_TEXFILE_RUN_SECTORS, QKMemoryGetFreeSpace() / QK_TEXFILE_SECTOR);
    uint8_t *image = Image(chosen);
    uint32_t first = At(image, Head(image, QK_TEXSTATE_REQUESTED))->firstSector;
    uint32_t expected = first, sectors = 0;
    uint32_t offset = Head(image, QK_TEXSTATE_REQUESTED);
    while (offset) {
        TextureEntry *e = At(image, offset);
        offset = Link(e->next);
        if (e->firstSector != expected) continue;
        if (sectors && sectors + e->sectorCount > limit) break;
        Move(image, e, QK_TEXSTATE_LOADING);
        expected += e->sectorCount;
        sectors += e->sectorCount;
    }
    sPump.run = QKMemoryAlloc(sectors * QK_TEXFILE_SECTOR, QK_MEMORY_MARK);
    sPump.active = true;
    sPump.toIssue = true;
    sPump.firstSector = first;
    sPump.sectorCount = sectors;
    sPump.readOffset = 0;
    sPump.failures = 0;
    IssueRead();
}

}  // namespace

// ------------------------------------------------------------- interface

uint32_t QKTexFilePaletteSize(int16_t count) { return count < 0 || count > 256 ? 256u : uint32_t(count); }

uint32_t QKTexFileFrameBytes(uint32_t format, uint32_t flags, uint32_t width, uint32_t height)
{
    uint32_t texels = width * height;
    if ((flags & QK_TEXFLAG_PALETTISED) && format != QK_TEXFORMAT_PALETTE) return 0;
    switch (format) {
    case QK_TEXFORMAT_RGBA: return 4 * texels;
    case QK_TEXFORMAT_RGB: return 3 * texels;
    case QK_TEXFORMAT_565: return 2 * texels;
    case QK_TEXFORMAT_BUMP: return (flags & QK_TEXFLAG_BUMP) ? 2 * texels : 0;
    case QK_TEXFORMAT_PALETTE:
        if (flags & QK_TEXFLAG_MIPMAP) {
            if (width != height) return 0;
            uint32_t bytes = 0;
            for (uint32_t w = width; w; w /= 2) bytes += w * w;
            return bytes;
        }
        return texels;
    default: return 0;
    }
}

void QKTexFileSetTextureRoutines(const QKTexFileTextureRoutines *routines) { sRoutines = routines; }

void QKTexFileInit()
{
    std::memset(sSets, 0, sizeof sSets);
    for (LoadSlot &slot : sLoads) slot = {-1, -1, QK_MEMORY_NONE};
    sPump = {};
    sPump.library = -1;
    sPump.run = QK_MEMORY_NONE;
    sCounter = 0;
    sRoutines = nullptr;
    gQKTexFileModelsBusy = 0;
    gQKTexFileFlushHook = EmptyFlushHook;
    gQKTexFileReadyHook = EmptyReadyHook;
}

int32_t QKTexFileOpen(const char *name)
{
    char tx1[QK_FILE_NAME_SIZE], tx2[QK_FILE_NAME_SIZE];
    // Set names come from data files. A set found under no data root is
    // looked for as named, so a name must not reach outside the roots.
    if (QKFileNameLeavesRoot(name) || name[0] == '/' || name[0] == '\\') {
        QKFatalError("QKTexFile: The texture set name \"%s\" leaves its data root.", name);
        return -1;
    }
    if (!SetFileName(tx1, name, "tx1") || !SetFileName(tx2, name, "tx2")) {
        QKFatalError("QKTexFile: The texture set name \"%s\" is too long.", name);
        return -1;
    }
    for (int32_t s = 0; s < int32_t(QK_TEXFILE_SETS); s++)
        if (sSets[s].inUse && std::strcmp(QKFileGetName(sSets[s].tx1), tx1) == 0) {
            sSets[s].references++;
            return s;
        }
    int32_t slot = -1;
    for (int32_t s = 0; s < int32_t(QK_TEXFILE_SETS) && slot < 0; s++)
        if (!sSets[s].inUse) slot = s;
    if (slot < 0) {
        QKFatalError("QKTexFile: No room to open the texture set \"%s\": %u sets are open.", name, QK_TEXFILE_SETS);
        return -1;
    }

    QKFileDescriptor f1 = QKFileOpen(tx1), f2 = QKFileOpen(tx2);
    if (!QKFileExists(f1)) {
        QKFileSetRoot(f1, QK_FILE_ROOT_AS_GIVEN);
        QKFileSetRoot(f2, QK_FILE_ROOT_AS_GIVEN);
    }
    // A set that is not there, or a folder in place of one of its files, is
    // said once, before the file layer would report it as a read error.
    char why[QK_FILE_PATH_SIZE + 128];
    if (!ReadableFile(f1, why, sizeof why) || !ReadableFile(f2, why, sizeof why)) {
        QKFileClose(f2);
        QKFileClose(f1);
        QKFatalError("QKTexFile: The texture set \"%s\" cannot be opened: %s.", name, why);
        return -1;
    }
    QKMemoryHandle image = QKFileLoad(f1);
    char path[QK_FILE_PATH_SIZE];
    uint64_t tx2Size = 0;
    bool haveData = QKFileGetPath(f2, path) && Win32FileGetInfo(path, &tx2Size, nullptr);
    Problem problem;
    if (!haveData)
        problem.Say("its data file \"%s\" cannot be read", tx2);
    else
        Validate(static_cast<const uint8_t *>(QKMemoryGetPointer(image)), QKMemoryGetSize(image), tx2Size, &problem);
    if (problem.found) {
        QKMemoryFree(image);
        QKFileClose(f2);
        QKFileClose(f1);
        QKFatalError("QKTexFile: The texture set \"%s\" is damaged: %s.", tx1, problem.text);
        return -1;
    }

    Library &set = sSets[slot];
    set.inUse = 1;
    set.references = 1;
    set.tx1 = f1;
    set.tx2 = f2;
    set.image = image;
    QKMemorySetFlags(image, QK_MEMORY_MARK);
    set.data = static_cast<uint8_t *>(QKMemoryGetPointer(image));
    set.count = Read32(set.data + QK_TX1_COUNT);
    set.tx2Size = tx2Size;
    // Runtime fields start clear whatever the file holds: every texture is
    // absent and lists 1 to 4 are empty.
    for (uint32_t list = 1; list < QK_TEXSTATE_COUNT; list++) {
        Word(set.data, ListRecord(list)) = 0;
        Tail(set.data, list) = ListRecord(list);
    }
    for (uint32_t id = 0; id < set.count; id++) {
        TextureEntry *e = EntryOf(slot, id);
        e->deviceTexture = 0xffff;
        e->references = 0;
        e->residency = 0;
        e->state = QK_TEXSTATE_ABSENT;
    }
    QKTexFileLinkEntries(slot, 1);
    return slot;
}

void QKTexFileClose(int32_t library)
{
    if (library < 0 || library >= int32_t(QK_TEXFILE_SETS) || !sSets[library].inUse) {
        QKFatalError("QKTexFile: Close of set slot %d, which is not open.", library);
        return;
    }
    Library &set = sSets[library];
    if (--set.references) return;
    if (gQKTexFileFlushHook) gQKTexFileFlushHook(library);
    for (LoadSlot &slot : sLoads)
        if (slot.library == library) FreeLoadSlot(slot);
    uint8_t *image = Image(library);
    while (Head(image, QK_TEXSTATE_UNREFERENCED)) {
        TextureEntry *e = At(image, Head(image, QK_TEXSTATE_UNREFERENCED));
        FreeDevice(e);
        Move(image, e, QK_TEXSTATE_ABSENT);
    }
    // Textures still referenced would keep device records that point into
    // the image freed below: they go too.
    uint32_t held = 0;
    while (Head(image, QK_TEXSTATE_RESIDENT)) {
        TextureEntry *e = At(image, Head(image, QK_TEXSTATE_RESIDENT));
        FreeDevice(e);
        Move(image, e, QK_TEXSTATE_ABSENT);
        held++;
    }
    if (held)
        QKDebugPrint("QKTexFile: \"%s\" closed with %u textures still in use.\n", QKFileGetName(set.tx1), held);
    if (Head(image, QK_TEXSTATE_LOADING)) sPump.abort = true;
    sPump.toIssue = false;
    set.inUse = 0;
    QKMemoryClearFlags(set.image, QK_MEMORY_MARK);
    QKMemoryFree(set.image);
    set.image = QK_MEMORY_NONE;
    set.data = nullptr;
    QKFileClose(set.tx2);
    QKFileClose(set.tx1);
}

void QKTexFileLinkEntries(int32_t library, int32_t mode)
{
    if (library < 0 || library >= int32_t(QK_TEXFILE_SETS) || !sSets[library].inUse) return;
    uint8_t *image = Image(library);
    uint32_t count = sSets[library].count;
    uint32_t list = ListRecord(QK_TEXSTATE_ABSENT);
    if (mode == 1) Word(image, list) = count ? Link(Word(image, QK_TX1_TABLE)) : 0;
    uint32_t prev = list;
    // The chain was checked at open; the bound only guards against misuse.
    uint32_t steps = 0;
    for (uint32_t node = Head(image, QK_TEXSTATE_ABSENT); node && steps <= count; node = Link(At(image, node)->next)) {
        if (mode == 1) SetLink(At(image, node)->prev, prev);
        prev = node;
        steps++;
    }
    SetLink(Tail(image, QK_TEXSTATE_ABSENT), prev);
}

uint32_t QKTexFileGetInfo(int32_t library, int32_t id, TextureInfo *info)
{
    TextureEntry *e = Lookup(library, id, "Information");
    if (!e) {
        std::memset(info, 0, sizeof *info);
        return 0;
    }
    FillInfo(library, e, info);
    return e->height;
}

void QKTexFileUseTexture(int32_t library, int32_t id, TextureInfo *info)
{
    TextureEntry *e = Lookup(library, id, "Use");
    if (!e) {
        std::memset(info, 0, sizeof *info);
        return;
    }
    uint8_t *image = Image(library);
    switch (e->state) {
    case QK_TEXSTATE_ABSENT: {
        e->sequence = sCounter++;
        LoadSlot *loaded = nullptr;
        for (LoadSlot &slot : sLoads)
            if (slot.library == library && slot.id == id) loaded = &slot;
        if (loaded) {
            TextureInfo built;
            if (!Create(e, static_cast<const uint8_t *>(QKMemoryGetPointer(loaded->data)),
                        QKMemoryGetSize(loaded->data), &built)) {
                FillInfo(library, e, info);
                return;
            }
            e->references = 1;
            Move(image, e, QK_TEXSTATE_RESIDENT);
            FillInfo(library, e, info);
            if (gQKTexFileReadyHook) gQKTexFileReadyHook(library, info);
            return;
        }
        // Requests stay sorted by first sector so that runs gather in order.
        Unlink(image, e);
        TextureEntry *before = nullptr;
        for (uint32_t node = Head(image, QK_TEXSTATE_REQUESTED); node && !before; node = Link(At(image, node)->next))
            if (At(image, node)->firstSector > e->firstSector) before = At(image, node);
        if (before)
            InsertBefore(image, e, before, QK_TEXSTATE_REQUESTED);
        else
            Append(image, e, QK_TEXSTATE_REQUESTED);
        e->references = 1;
        FillInfo(library, e, info);
        return;
    }
    case QK_TEXSTATE_REQUESTED:
    case QK_TEXSTATE_LOADING:
        e->references++;
        FillInfo(library, e, info);
        return;
    case QK_TEXSTATE_UNREFERENCED:
        QKFatalError("Assertion Failure. File %s, Line %d.", kSourcePath, 820);
        Move(image, e, QK_TEXSTATE_RESIDENT);
        e->references = 1;
        break;
    default:
        if (e->references == 0) QKFatalError("Assertion Failure. File %s, Line %d.", kSourcePath, 800);
        e->references++;
        break;
    }
    // Resident. Asking the device to keep the texture resident always
    // succeeds here: there is nothing to ask.
    FillInfo(library, e, info);
}

void QKTexFileReleaseTexture(int32_t library, int32_t id)
{
    TextureEntry *e = Lookup(library, id, "Release");
    if (!e) return;
    uint8_t *image = Image(library);
    bool held = e->references > 0;
    switch (e->state) {
    case QK_TEXSTATE_REQUESTED:
        if (held && --e->references == 0) Move(image, e, QK_TEXSTATE_ABSENT);
        break;
    case QK_TEXSTATE_LOADING:
        if (held) e->references--;
        break;
    case QK_TEXSTATE_RESIDENT:
        if (held && --e->references == 0) Move(image, e, QK_TEXSTATE_UNREFERENCED);
        break;
    default: break;
    }
    if (!held && e->state != QK_TEXSTATE_ABSENT)
        QKDebugPrint("QKTexFile: Texture %d of \"%s\" released more often than used.\n", id,
                     QKFileGetName(sSets[library].tx1));
    // An unreferenced texture leaves the device at once.
    if (e->state == QK_TEXSTATE_UNREFERENCED) {
        FreeDevice(e);
        Move(image, e, QK_TEXSTATE_ABSENT);
    }
}

void QKTexFileSetResident(int32_t library, int32_t id, uint32_t on)
{
    TextureEntry *e = Lookup(library, id, "Residency");
    if (!e) return;
    // The device keeps every texture resident; only the count is kept.
    e->residency = int8_t(on ? e->residency + 1 : e->residency - 1);
}

uint32_t QKTexFileGetFrameCount(int32_t library, int32_t id)
{
    TextureEntry *e = Lookup(library, id, "Frame count");
    return e ? e->frameCount : 0;
}

void QKTexFileSetFrame(int32_t library, int32_t id, int32_t frame)
{
    TextureEntry *e = Lookup(library, id, "Frame");
    if (e && Resident(e) && sRoutines && sRoutines->setFrame) sRoutines->setFrame(e, frame);
}

void QKTexFileCopyRects(int32_t library, int32_t id, int32_t count, const QKTextureRect *rects)
{
    TextureEntry *e = Lookup(library, id, "Rectangle copy");
    if (e && Resident(e) && sRoutines && sRoutines->copyRects) sRoutines->copyRects(e, count, rects);
}

void QKTexFileMakeWritable(int32_t library, int32_t id)
{
    TextureEntry *e = Lookup(library, id, "Writable");
    if (!e) return;
    e->flags |= QK_TEXFLAG_WRITABLE;
    if (Resident(e) && sRoutines && sRoutines->makeWritable) sRoutines->makeWritable(e);
}

uint32_t QKTexFileSample(int32_t library, int32_t id, float u, float v)
{
    TextureEntry *e = Lookup(library, id, "Sample");
    if (!e || !Resident(e) || !sRoutines || !sRoutines->sample) return 0;
    return sRoutines->sample(e, u, v);
}

void QKTexFileLock(int32_t library, int32_t id, uint16_t **shadow, void **pixels, int32_t *pitch, int32_t *pitch2)
{
    *shadow = nullptr;
    *pixels = nullptr;
    TextureEntry *e = Lookup(library, id, "Lock");
    if (e && Resident(e) && sRoutines && sRoutines->lock) sRoutines->lock(e, shadow, pixels, pitch, pitch2);
}

void QKTexFileUnlock(int32_t library, int32_t id)
{
    TextureEntry *e = Lookup(library, id, "Unlock");
    if (e && Resident(e) && sRoutines && sRoutines->unlock) sRoutines->unlock(e);
}

void QKTexFileReadEntry(int32_t library, int32_t id)
{
    TextureEntry *e = Lookup(library, id, "Read-ahead");
    if (!e) return;
    for (LoadSlot &slot : sLoads) {
        if (slot.library >= 0) continue;
        uint32_t bytes = uint32_t(e->sectorCount) * QK_TEXFILE_SECTOR;
        slot.data = QKMemoryAlloc(bytes, QK_MEMORY_MARK);
        slot.library = library;
        slot.id = id;
        ReadData(library, slot.data, uint64_t(e->firstSector) * QK_TEXFILE_SECTOR, bytes);
        QKFileWaitLoaded(slot.data);
        return;
    }
}

uint32_t QKTexFileBusy()
{
    if (sPump.active) return sPump.failures < QK_TEXFILE_GIVE_UP - 1;
    for (int32_t s = 0; s < int32_t(QK_TEXFILE_SETS); s++)
        if (sSets[s].inUse && Head(Image(s), QK_TEXSTATE_REQUESTED)) return 1;
    return 0;
}

uint32_t QKTexFileEvictOldest()
{
    int32_t chosen = OldestSet(QK_TEXSTATE_UNREFERENCED);
    if (chosen < 0) return 0;
    uint8_t *image = Image(chosen);
    TextureEntry *e = At(image, Head(image, QK_TEXSTATE_UNREFERENCED));
    FreeDevice(e);
    Move(image, e, QK_TEXSTATE_ABSENT);
    return 1;
}

void QKTexFileUpdate()
{
    for (Library &set : sSets)
        if (set.inUse && (QKMemoryGetFlags(set.image) & QK_MEMORY_MARK2))
            set.data = static_cast<uint8_t *>(QKMemoryGetPointer(set.image));
    if (sPump.countdown && --sPump.countdown == 0) EndRun();
    if (sPump.active && !sPump.toIssue && !sPump.countdown &&
        !(QKMemoryGetFlags(sPump.run) & QK_MEMORY_ARRIVING)) {
        BuildRun();
        return;
    }
    if (sPump.active && sPump.toIssue) {
        IssueRead();
        return;
    }
    if (!sPump.active) StartRun();
}

TextureEntry *QKTexFileGetEntry(int32_t library, int32_t id)
{
    if (library < 0 || library >= int32_t(QK_TEXFILE_SETS) || !sSets[library].inUse) return nullptr;
    if (id < 0 || uint32_t(id) >= sSets[library].count) return nullptr;
    return EntryOf(library, uint32_t(id));
}

uint32_t QKTexFileGetCount(int32_t library)
{
    if (library < 0 || library >= int32_t(QK_TEXFILE_SETS) || !sSets[library].inUse) return 0;
    return sSets[library].count;
}
