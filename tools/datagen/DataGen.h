// The demo-data builder: each file format has one writer module that emits
// its files from the format's layout, independently of the reader's structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Little-endian byte buffer used by every writer.
struct DataGenBuffer {
    std::vector<uint8_t> bytes;

    void U8(uint8_t v) { bytes.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
    void I16(int16_t v) { U16(uint16_t(v)); }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float v);
    // Writes exactly n bytes: the text, then zero padding (cut if too long).
    void FixedText(const char *text, size_t n);
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void Bytes(const void *p, size_t n);
    size_t Size() const { return bytes.size(); }
    void PatchU32(size_t at, uint32_t v);
};

// A writer builds its files under the data root; it returns false and prints
// why when it cannot.
struct DataGenWriter {
    const char *name;
    bool (*write)(const std::string &root);
};

// Creates the folders of path (below root) and writes the file.
bool DataGenWriteFile(const std::string &root, const std::string &relPath,
                      const std::vector<uint8_t> &bytes);
bool DataGenWriteText(const std::string &root, const std::string &relPath,
                      const std::string &text);

// Every writer module adds itself to this table (DataGenWriters.cpp).
const DataGenWriter *DataGenGetWriters(size_t *count);

// Runs every writer; returns the number that failed.
int DataGenBuildAll(const std::string &root);
