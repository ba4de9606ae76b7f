#include "platform/win32/win32_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>
#include <dirent.h>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static thread_local uint32_t sLastError = 0;

uint32_t GetLastError() { return sLastError; }
void SetLastError(uint32_t code) { sLastError = code; }

static int Fail(uint32_t code)
{
    sLastError = code;
    return 0;
}

// $name when it is an absolute path, else $HOME/fallback.
static int XdgFolder(const char *variable, const char *fallback, char *out, size_t outSize)
{
    const char *base = std::getenv(variable);
    int n;
    if (base && base[0] == '/') {
        n = std::snprintf(out, outSize, "%s", base);
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home) return Fail(ENOENT);
        n = std::snprintf(out, outSize, "%s/%s", home, fallback);
    }
    if (n < 0 || size_t(n) >= outSize) return Fail(ERROR_FILENAME_EXCED_RANGE);
    while (n > 1 && out[n - 1] == '/') out[--n] = 0;
    return 1;
}

int Win32CreateDirectories(const char *path)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    size_t len = std::strlen(host);
    for (size_t i = 1; i <= len; i++) {
        if (host[i] != '/' && host[i] != 0) continue;
        char keep = host[i];
        host[i] = 0;
        if (mkdir(host, 0777) != 0 && errno != EEXIST) {
            sLastError = uint32_t(errno);
            return 0;
        }
        host[i] = keep;
    }
    struct stat st;
    if (stat(host, &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ENOTDIR);
    return 1;
}

int Win32GetConfigFolder(const char *name, char *out, size_t outSize)
{
    char base[WIN32_PATH_SIZE];
    if (!XdgFolder("XDG_CONFIG_HOME", ".config", base, sizeof(base))) return 0;
    int n = std::snprintf(out, outSize, "%s/%s", base, name);
    if (n < 0 || size_t(n) >= outSize) return Fail(ERROR_FILENAME_EXCED_RANGE);
    return 1;
}

int Win32GetUserDataFolder(const char *title, char *out, size_t outSize)
{
    char base[WIN32_PATH_SIZE];
    if (!XdgFolder("XDG_DATA_HOME", ".local/share", base, sizeof(base))) return 0;
    int n = std::snprintf(out, outSize, "%s/%s/", base, title);
    if (n < 0 || size_t(n) >= outSize || n >= int(WIN32_PATH_SIZE))
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    return Win32CreateDirectories(out);
}

static int WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t done = write(fd, p, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        p += done;
        size -= size_t(done);
    }
    return 1;
}

int Win32WriteFileAtomic(const char *path, const void *data, size_t size)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    char temp[PATH_MAX + 16];
    std::snprintf(temp, sizeof(temp), "%s.XXXXXX", host);
    int fd = mkstemp(temp);
    if (fd < 0) return Fail(uint32_t(errno));
    int ok = fchmod(fd, 0644) == 0;
    if (ok && data) ok = WriteAll(fd, data, size);
    if (ok && !data) ok = ftruncate(fd, off_t(size)) == 0;
    if (ok) ok = fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        error = errno;
    }
    if (ok && rename(temp, host) != 0) {
        ok = 0;
        error = errno;
    }
    if (!ok) {
        unlink(temp);
        return Fail(uint32_t(error));
    }
    // Make the rename itself durable.
    char folder[PATH_MAX];
    std::snprintf(folder, sizeof(folder), "%s", host);
    char *slash = std::strrchr(folder, '/');
    if (slash) {
        *(slash == folder ? slash + 1 : slash) = 0;
        int dir = open(folder, O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return 1;
}

const char *Win32GetDataFolder()
{
    static char folder[PATH_MAX + 8] = "";
    if (folder[0]) return folder;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        std::snprintf(folder, sizeof(folder), "./data");
        return folder;
    }
    exe[n] = 0;
    char *slash = std::strrchr(exe, '/');
    if (slash) *slash = 0;
    std::snprintf(folder, sizeof(folder), "%s/data", exe[0] ? exe : "");
    return folder;
}

// The entry of folder whose name matches part without regard to case: the
// exact name when it exists, else the first match in name order.
static bool MatchComponent(const std::string &folder, const std::string &part, std::string &found)
{
    struct stat st;
    std::string exact = (folder == "/" ? "" : folder) + "/" + part;
    if (lstat(exact.c_str(), &st) == 0) {
        found = part;
        return true;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) return false;
    bool any = false;
    while (dirent *e = readdir(dir)) {
        if (strcasecmp(e->d_name, part.c_str()) != 0) continue;
        if (!any || std::strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
        any = true;
    }
    closedir(dir);
    return any;
}

int Win32ResolvePath(const char *path, char *out, size_t outSize)
{
    if (!path) return Fail(ENOENT);
    if (std::strlen(path) >= WIN32_PATH_SIZE) return Fail(ERROR_FILENAME_EXCED_RANGE);

    std::string full = path[0] == '/' || path[0] == '\\' ? std::string() : std::string(Win32GetDataFolder());
    full += "/";
    full += path;
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= full.size(); i++) {
        char c = i < full.size() ? full[i] : '/';
        if (c == '\\') c = '/';
        if (c != '/') {
            part.push_back(c);
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }

    std::string resolved;
    bool exists = true;
    for (const std::string &p : parts) {
        std::string found;
        if (exists && MatchComponent(resolved.empty() ? "/" : resolved, p, found)) {
            resolved += "/" + found;
        } else {
            exists = false; // what follows is created as named
            resolved += "/" + p;
        }
    }
    if (resolved.empty()) resolved = "/";
    if (resolved.size() >= outSize) return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return 1;
}

// 100 ns units since 1601-01-01.
static uint64_t FileTime(const struct stat &st)
{
    const uint64_t kEpochDelta = 11644473600ull;
    return (uint64_t(st.st_mtim.tv_sec) + kEpochDelta) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100u;
}

static uint32_t Attributes(const struct stat &st)
{
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

uint32_t GetFileAttributesA(const char *path)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (stat(host, &st) != 0) {
        sLastError = uint32_t(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    return Attributes(st);
}

int Win32FileGetInfo(const char *path, uint64_t *size, uint64_t *writeTime)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    struct stat st;
    if (stat(host, &st) != 0) return Fail(uint32_t(errno));
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (size) *size = uint64_t(st.st_size);
    if (writeTime) *writeTime = FileTime(st);
    return 1;
}

int DeleteFileA(const char *path)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    struct stat st;
    if (stat(host, &st) != 0) return Fail(uint32_t(errno));
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (unlink(host) != 0) return Fail(uint32_t(errno));
    return 1;
}

int GetDiskFreeSpaceExA(const char *path, uint64_t *freeBytesAvailable)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    struct statvfs vfs;
    if (statvfs(host, &vfs) != 0) return Fail(uint32_t(errno));
    *freeBytesAvailable = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
    return 1;
}

int Win32FileRead(const char *path, uint64_t offset, void *buffer, size_t size)
{
    char host[PATH_MAX];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    int fd = open(host, O_RDONLY);
    if (fd < 0) return Fail(uint32_t(errno));
    char *p = static_cast<char *>(buffer);
    uint64_t at = offset;
    while (size > 0) {
        ssize_t got = pread(fd, p, size, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            uint32_t error = got < 0 ? uint32_t(errno) : uint32_t(EIO); // short file
            close(fd);
            return Fail(error);
        }
        p += got;
        at += uint64_t(got);
        size -= size_t(got);
    }
    close(fd);
    return 1;
}

struct Win32FindRecord {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next;
};

// "*" and "?" wildcards, without regard to case.
static bool WildMatch(const char *pattern, const char *name)
{
    if (*pattern == 0) return *name == 0;
    if (*pattern == '*') return WildMatch(pattern + 1, name) || (*name && WildMatch(pattern, name + 1));
    if (*name == 0) return false;
    if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                               std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return WildMatch(pattern + 1, name + 1);
}

HANDLE_FIND FindFirstFileA(const char *pattern, WIN32_FIND_DATAA *data)
{
    if (!pattern || std::strlen(pattern) >= WIN32_PATH_SIZE) {
        Fail(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_FIND;
    }
    std::string folder = pattern;
    std::string wild = "*";
    size_t cut = folder.find_last_of("\\/");
    if (cut == std::string::npos) {
        wild = folder;
        folder = ".";
    } else {
        wild = folder.substr(cut + 1);
        folder = folder.substr(0, cut + 1);
    }
    char host[PATH_MAX];
    if (!Win32ResolvePath(folder.c_str(), host, sizeof(host))) return INVALID_HANDLE_FIND;
    DIR *dir = opendir(host);
    if (!dir) {
        Fail(uint32_t(errno));
        return INVALID_HANDLE_FIND;
    }
    Win32FindRecord *find = new Win32FindRecord{{}, 0};
    while (dirent *e = readdir(dir)) {
        if (std::strlen(e->d_name) >= MAX_PATH || !WildMatch(wild.c_str(), e->d_name)) continue;
        std::string entry = std::string(host) + "/" + e->d_name;
        struct stat st;
        if (stat(entry.c_str(), &st) != 0) continue; // dangling link
        WIN32_FIND_DATAA d{};
        d.dwFileAttributes = Attributes(st);
        d.ftLastWriteTime = FileTime(st);
        d.nFileSize = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
        std::snprintf(d.cFileName, sizeof(d.cFileName), "%s", e->d_name);
        find->entries.push_back(d);
    }
    closedir(dir);
    std::sort(find->entries.begin(), find->entries.end(), [](const WIN32_FIND_DATAA &a, const WIN32_FIND_DATAA &b) {
        int c = strcasecmp(a.cFileName, b.cFileName);
        return c ? c < 0 : std::strcmp(a.cFileName, b.cFileName) < 0;
    });
    if (find->entries.empty()) {
        delete find;
        Fail(ENOENT);
        return INVALID_HANDLE_FIND;
    }
    FindNextFileA(find, data);
    return find;
}

int FindNextFileA(HANDLE_FIND find, WIN32_FIND_DATAA *data)
{
    if (!find || find->next >= find->entries.size()) return Fail(ENOENT);
    *data = find->entries[find->next++];
    return 1;
}

int FindClose(HANDLE_FIND find)
{
    delete find;
    return 1;
}
