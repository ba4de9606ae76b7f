// Little-endian reads and writes into a file image held in a vector, for
// tests that damage or inspect written files. Out-of-range access throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void PutU16(std::vector<uint8_t> &b, size_t at, uint16_t v)
{
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

inline void PutU32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b.at(at + i) = uint8_t(v >> (8 * i));
}

inline uint32_t GetU32(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

inline void PutF32(std::vector<uint8_t> &b, size_t at, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PutU32(b, at, u);
}
