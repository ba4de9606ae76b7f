#include "platform/win32/win32_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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
    char host[4096];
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
    char host[WIN32_PATH_SIZE];
    if (!Win32ResolvePath(path, host, sizeof(host))) return 0;
    char temp[WIN32_PATH_SIZE + 16];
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
    char folder[WIN32_PATH_SIZE];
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

int Win32ResolvePath(const char *path, char *out, size_t outSize)
{
    // Placeholder until the Windows path rules land: host paths only.
    int n = std::snprintf(out, outSize, "%s", path);
    if (n < 0 || size_t(n) >= outSize || n >= int(WIN32_PATH_SIZE))
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    return 1;
}
