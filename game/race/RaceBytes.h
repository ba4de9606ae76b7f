// Little-endian fields of the race records kept in snapshots.
#pragma once

#include <cstdint>

// Stores the low byte first whatever the machine's own order, so 0x1234 becomes 34 12; bits of v
// above the sixteenth are dropped.
inline void RacePutU16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void RacePutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t RaceGetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t RaceGetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
