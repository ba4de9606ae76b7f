// The engine's file layer: descriptors that name a file relative to a search
// set of data roots, resolved on first use; whole-file reads into memory
// handles and whole-file writes.
#pragma once

#include "engine/QKMemory.h"

#include <cstdint>

struct QKSysPCConfig;

typedef uint16_t QKFileDescriptor;

enum : uint8_t {
    QK_FILE_ONCE = 0x01,         // release the descriptor after its first load, read or write
    QK_FILE_DIRECTORY = 0x02,    // the name is a directory
    QK_FILE_ROOT_AS_GIVEN = 254, // use the name as given, without a root
    QK_FILE_ROOT_UNRESOLVED = 255,
};

// QKFileFind flags.
enum : uint32_t {
    QK_FIND_FILES = 0x01,        // skip directories
    QK_FIND_DIRECTORIES = 0x02,  // skip everything that is not a directory
    QK_FIND_RECURSE = 0x04,      // also search subdirectories, after the folder itself
};

enum : uint32_t {
    QK_FILE_NAME_SIZE = 121,     // 120 characters and the terminator
    QK_FILE_PATH_SIZE = 256,     // full paths, terminator included
    QK_FILE_SEARCH_SETS = 4,
    QK_FILE_SET_ROOTS = 6,
};

struct QKFileRecord {
    uint16_t next;               // pool links
    uint16_t prev;
    char name[QK_FILE_NAME_SIZE];
    uint8_t searchSet;
    uint8_t root;
    uint8_t flags;
};

struct QKSearchSet {
    uint32_t count;
    const char *roots[QK_FILE_SET_ROOTS]; // paths without a trailing separator
};

// Set 0 holds the data root; the others start empty.
extern QKSearchSet gQKSearchSets[QK_FILE_SEARCH_SETS];
// Called by QKFileWaitLoaded on each pass when set (the game's loading frame).
extern void (*gQKFileWaitHook)();

void QKFileInit(uint32_t count);
void QKFileShutdown();

// Trims one trailing "/" or "\" from SysPC.localPath and SysPC.remotePath in
// the block and makes the local path root 0 of set 0. A relative root is taken
// from the data folder beside the executable.
void QKFileInitDataRoots(QKSysPCConfig *config);
// Removes one trailing "/" or "\".
void QKFileTrimPath(char *path);

QKFileDescriptor QKFileOpen(const char *name);
QKFileDescriptor QKFileOpenOnce(const char *name);
QKFileDescriptor QKFileOpenDirectory(const char *name);
void QKFileClose(QKFileDescriptor file);
void QKFileSetName(QKFileDescriptor file, const char *name);
void QKFileSetSearchSet(QKFileDescriptor file, uint32_t set);
void QKFileSetRoot(QKFileDescriptor file, uint32_t root);
const char *QKFileGetName(QKFileDescriptor file);
const char *QKFileGetBaseName(QKFileDescriptor file);
uint32_t QKFileIsDirectory(QKFileDescriptor file);
uint8_t QKFileGetRoot(QKFileDescriptor file);

// 1 when a name joined to a data root would leave it: a ".." component or a
// drive (leading separators are harmless there, the root being put in front).
uint32_t QKFileNameLeavesRoot(const char *name);

// Writes the full path into buffer (QK_FILE_PATH_SIZE bytes). A file no root
// has is fatal. Returns 1, or 0 when no path could be formed.
int QKFileGetPath(QKFileDescriptor file, char *buffer);
// 1 when the file or directory exists; never fatal.
uint32_t QKFileExists(QKFileDescriptor file);
// The whole file in a new handle (memory flags 0, or QK_MEMORY_MARK).
QKMemoryHandle QKFileLoad(QKFileDescriptor file);
QKMemoryHandle QKFileLoadMarked(QKFileDescriptor file);
// size bytes from fileOffset into the handle's block at memoryOffset.
void QKFileRead(QKFileDescriptor file, QKMemoryHandle handle, uint32_t fileOffset, uint32_t memoryOffset,
                uint32_t size);
// Replaces the file with size bytes of the block from offset (size 0: the rest
// of the block); with handle 0, with size zero bytes. The file is written to a
// temporary name and renamed into place. Returns 1, or 0 after printing the
// path and the system error.
int QKFileWrite(QKFileDescriptor file, QKMemoryHandle handle, uint32_t offset, uint32_t size);
// Last-write time, 100 ns units since 1601 (FILETIME).
uint64_t QKFileGetWriteTime(QKFileDescriptor file);
// Creates up to maximum descriptors named "<directory name>\<entry>", in name
// order; returns how many. The caller owns them.
uint32_t QKFileFind(QKFileDescriptor directory, uint32_t flags, const char *extension, QKFileDescriptor *list,
                    uint32_t maximum);
void QKFileWaitLoaded(QKMemoryHandle handle);
void QKFilePollPending();

// Descriptors in use; for diagnostics and tests.
uint32_t QKFileGetUsedCount();
