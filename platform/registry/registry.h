// The registry stand-in: one settings key per product, kept in a text file
// $XDG_CONFIG_HOME/<company>/<product>.reg (default ~/.config) with one value
// per line in the registry export style:
//   "Name"=dword:0000000a
//   "Name"="text"          (backslash and quote escaped with a backslash)
//   "Name"=hex:01,02,ff    (binary; hex(N): for any other type)
// Every change rewrites the file atomically, so a crash never loses the old
// settings. A line that does not parse, or a last line without its end of line
// (a write cut short), is ignored. A file that cannot be read whole (over
// 1 MiB, or a read error) gives a key without values that refuses every
// write, so that the file is never replaced by the part that was read.
#pragma once

#include <cstdint>

struct RegKeyRecord;
typedef RegKeyRecord *HKEY;

// Predefined roots (our own values). Both map to the same folder.
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))

enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

enum : uint32_t {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    READ_CONTROL = 0x20000,
    REG_OPTION_NON_VOLATILE = 0,
    REG_CREATED_NEW_KEY = 1,
    REG_OPENED_EXISTING_KEY = 2,
};

enum : int32_t {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_WRITE_FAULT = 29,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_MORE_DATA = 234,
};

// Opens the key, or creates its folder when absent. subKey is
// "SOFTWARE\<company>\<product>"; components may not be empty, "." or "..",
// nor hold a slash. The file itself is created on the first set.
int32_t RegCreateKeyExA(HKEY root, const char *subKey, uint32_t reserved, const char *keyClass,
                        uint32_t options, uint32_t access, void *security, HKEY *result,
                        uint32_t *disposition);
// Copies a value. With data null only the type and size are returned. A buffer
// smaller than the value gives ERROR_MORE_DATA and is left untouched; *dataSize
// then holds the size needed.
int32_t RegQueryValueExA(HKEY key, const char *name, uint32_t *reserved, uint32_t *type,
                         uint8_t *data, uint32_t *dataSize);
// Stores a value and rewrites the file. On a failed write the value is not
// kept and ERROR_WRITE_FAULT is returned; on a key whose file was not read
// whole nothing is written and ERROR_ACCESS_DENIED is returned.
int32_t RegSetValueExA(HKEY key, const char *name, uint32_t reserved, uint32_t type,
                       const uint8_t *data, uint32_t dataSize);
int32_t RegCloseKey(HKEY key);

// The host path of the file behind an open key (tests and diagnostics).
const char *RegGetKeyFilePath(HKEY key);
// Why the key's file was not read whole, or why its last write failed, with
// the path and the system's error text; empty when neither.
const char *RegGetKeyProblem(HKEY key);
