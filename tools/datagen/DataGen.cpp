/*
 * Collects little-endian bytes for the format writers, puts finished buffers on disk and runs the
 * table of writers. DataGenWriteText passes through DataGenWriteFile, which reports failures to
 * stderr and returns false; DataGenBuildAll counts such results from the writers.
 */
#include "tools/datagen/DataGen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

void DataGenBuffer::F32(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
}

void DataGenBuffer::FixedText(const char *text, size_t n)
{
    size_t len = std::strlen(text);
    // A text of n or more characters fills the field and leaves no terminating zero.
    if (len > n) len = n;
    Bytes(text, len);
    Zeros(n - len);
}

void DataGenBuffer::Bytes(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    bytes.insert(bytes.end(), b, b + n);
}

void DataGenBuffer::PatchU32(size_t at, uint32_t v)
{
    // at() throws when the four bytes are not all there already; patching never grows the buffer.
    for (int i = 0; i < 4; i++) bytes.at(at + i) = uint8_t(v >> (8 * i));
}

bool DataGenWriteFile(const std::string &root, const std::string &relPath,
                      const std::vector<uint8_t> &bytes)
{
    std::filesystem::path path = std::filesystem::path(root) / relPath;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        std::fprintf(stderr, "qkdatagen: cannot create %s: %s\n",
                     path.parent_path().c_str(), ec.message().c_str());
        return false;
    }
    // Writing beside the target and renaming at the end keeps an older file intact if the write
    // fails.
    std::string tmp = path.string() + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "qkdatagen: cannot write %s: %s\n", tmp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may only reach the disk in fclose, so its result counts too, and it runs even
    // after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        std::fprintf(stderr, "qkdatagen: failed writing %s\n", path.c_str());
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool DataGenWriteText(const std::string &root, const std::string &relPath, const std::string &text)
{
    return DataGenWriteFile(root, relPath, std::vector<uint8_t>(text.begin(), text.end()));
}

int DataGenBuildAll(const std::string &root)
{
    size_t count = 0;
    const DataGenWriter *writers = DataGenGetWriters(&count);
    int failed = 0;
    for (size_t i = 0; i < count; i++) {
        // A failure does not stop the remaining writers, so a result of 0 means that all
        // succeeded.
        if (!writers[i].write(root)) {
            std::fprintf(stderr, "qkdatagen: writer \"%s\" failed\n", writers[i].name);
            failed++;
        }
    }
    return failed;
}
