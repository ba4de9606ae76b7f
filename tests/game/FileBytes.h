// Little-endian fields of a file image held in a byte vector, for tests that
// read and damage generated files at the offsets of their layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline uint32_t U32(const Bytes &b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline uint16_t U16(const Bytes &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
inline void Put32(Bytes *b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }
inline float F32(const Bytes &b, size_t at)
{
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline void PutF32(Bytes *b, size_t at, float v) { std::memcpy(b->data() + at, &v, 4); }
