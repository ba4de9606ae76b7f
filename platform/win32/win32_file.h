// The file stand-in: attributes, whole-file reads and writes, and directory
// enumeration over POSIX, with Windows path rules. Every function takes either
// a Windows-style or a host path:
// - "\" becomes "/" and repeated separators collapse;
// - each existing component is matched without regard to case;
// - a relative path is taken from the data folder beside the executable
//   (<exe dir>/data), which plays the part of the current directory;
// - a path of 256 characters or more is refused (ERROR_FILENAME_EXCED_RANGE).
// Directory listings come back sorted by name. Failures set the last error to
// the system's errno value.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x01,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_NORMAL = 0x80,
    INVALID_FILE_ATTRIBUTES = 0xffffffffu,
};

enum : uint32_t {
    ERROR_FILENAME_EXCED_RANGE = 206,
    MAX_PATH = 260,
    // Full paths of the engine are held in 256-byte buffers.
    WIN32_PATH_SIZE = 256,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

// Maps a Windows or host path to the host path that names it (see above).
// Returns 1, or 0 when the path is too long or does not fit out.
int Win32ResolvePath(const char *path, char *out, size_t outSize);

uint32_t GetFileAttributesA(const char *path);

// Size in bytes and last-write time (100 ns units since 1601, as FILETIME).
int Win32FileGetInfo(const char *path, uint64_t *size, uint64_t *writeTime);

// Reads exactly size bytes from the given offset; 0 on any failure or a short
// read.
int Win32FileRead(const char *path, uint64_t offset, void *buffer, size_t size);

// Replaces the file with size bytes of data, or with size zero bytes when data
// is null. The bytes go to a temporary file beside it, are flushed to disk and
// renamed into place, so the old file or the new one exists, never a part.
// Returns 1, or 0 with the last error set.
int Win32WriteFileAtomic(const char *path, const void *data, size_t size);

// Removes a file (not a folder). Returns 1, or 0 with the last error set.
int DeleteFileA(const char *path);

// Bytes available to this user on the disk that holds the path (statvfs).
// Returns 1, or 0 with the last error set.
int GetDiskFreeSpaceExA(const char *path, uint64_t *freeBytesAvailable);

// Creates the folder and any missing parents. Returns 1 when it exists after.
int Win32CreateDirectories(const char *path);

// The folder of the player's own files and screen dumps,
// $XDG_DATA_HOME/<title>/ (default ~/.local/share), with its trailing slash;
// created when missing. Returns 1, or 0 when it cannot be made or does not fit.
int Win32GetUserDataFolder(const char *title, char *out, size_t outSize);

// A folder under the user's configuration, $XDG_CONFIG_HOME/<name>
// (default ~/.config), without a trailing slash; not created.
int Win32GetConfigFolder(const char *name, char *out, size_t outSize);

// The folder that relative paths start from: <exe dir>/data.
const char *Win32GetDataFolder();

struct WIN32_FIND_DATAA {
    uint32_t dwFileAttributes;
    uint64_t ftLastWriteTime;
    uint64_t nFileSize;
    char cFileName[MAX_PATH];
};

typedef struct Win32FindRecord *HANDLE_FIND;
#define INVALID_HANDLE_FIND (static_cast<HANDLE_FIND>(nullptr))

// pattern is "<folder>\*" or "<folder>\*.ext" ("?" matches one character,
// without regard to case). Entries, "." and ".." included, come back sorted.
HANDLE_FIND FindFirstFileA(const char *pattern, WIN32_FIND_DATAA *data);
int FindNextFileA(HANDLE_FIND find, WIN32_FIND_DATAA *data);
int FindClose(HANDLE_FIND find);
