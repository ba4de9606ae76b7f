// Key-framed Bezier splines as track and sequence data store them:
//   0 i32 key count, 4 i16 dimensions, 6 u16 flags (bit 0 closed),
//   8 u32 total ms (durations of the first count - 1 keys, or all keys when
//   closed; 0 with fewer than 2 keys), 12 keys of {u32 duration, f32 tension,
//   per dimension f32 value and f32 tangent}.
// A set: u32 count, count entries {u32 offset from the set's start, u32 -1},
// then the splines.
#pragma once

#include "tools/datagen/DataGen.h"

#include <cstdint>
#include <vector>

struct DataGenSplineKeys {
    std::vector<std::vector<float>> values;  // one vector of dimension values per key
    std::vector<uint32_t> durations;
    bool closed;
};

// One spline at tension 0.333, tangents 0.333 x (next - previous) / 2, an
// open spline's missing neighbours mirrored through the end keys.
void DataGenSpline(DataGenBuffer &b, const std::vector<std::vector<float>> &keys,
                   const std::vector<uint32_t> &durations, bool closed);
// A set of splines, its offsets patched.
std::vector<uint8_t> DataGenSplineSet(const std::vector<DataGenSplineKeys> &splines);
