// Key-framed curves of any number of float dimensions: each key holds its
// duration to the next key, a tension and a value and tangent per dimension;
// evaluation gives the cubic segment between two keys. A spline is one block
// (the stored layout inside track and sequence data, little-endian):
//   0 i32 key count, 4 i16 dimensions D, 6 u16 flags (bit 0 closed),
//   8 u32 total time in ms, 12 keys of {u32 duration, f32 tension,
//   D x {f32 value, f32 tangent}}.
// Stored splines may sit at any byte offset of a loaded file, so every field
// is read and written through copies, never through a cast pointer.
#pragma once

#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum : uint32_t {
    BEZIER_HEADER = 12,
    BEZIER_CLOSED = 0x1,
    BEZIER_SET_ENTRY = 8,     // stored {u32 offset from the set's start, u32 handle -1}
    BEZIER_PATH_DIMENSIONS = 8,  // camera paths: eye, look, roll, zoom
};
#define BEZIER_DEFAULT_TENSION 0.333f

struct BezierSpline {
    int32_t count;
    int16_t dimensions;
    uint16_t flags;
    uint32_t total;
};
static_assert(sizeof(BezierSpline) == BEZIER_HEADER, "the spline header is 12 bytes");

// Bytes of a spline of count keys of D dimensions: 12 + count (D + 1) 8.
uint64_t BezierSize(uint64_t count, uint64_t dimensions);
BezierSpline BezierHeader(const void *spline);

// A new spline block: flags 0, total 0; every key duration 0, tension
// 0.333, values and tangents 0.
QKMemoryHandle BezierCreate(uint32_t count, uint32_t dimensions);
void BezierFree(QKMemoryHandle spline);
// A non-zero duration or tension replaces the key's; given values and
// tangents (D floats each) replace the key's. Without tangents and with a
// non-zero tension the tangents are computed at the default tension. The
// total is recomputed. An index outside the keys does nothing.
void BezierSetKey(QKMemoryHandle spline, int32_t index, const float *values, const float *tangents,
                  uint32_t duration, float tension);
// Sets the key's tension and its tangents from its neighbours; nothing with
// fewer than 2 keys.
void BezierSetTension(QKMemoryHandle spline, int32_t index, float tension);
// The keys after index move down one place over it; the last stays twice.
void BezierShiftKeys(QKMemoryHandle spline, int32_t index);
void BezierRecomputeTotal(void *spline);
// Reads key index (each output optional); 0 outside the keys.
uint32_t BezierGetKey(const void *spline, int32_t index, float *values, float *tangents, uint32_t *duration,
                      float *tension);
// Writes D floats at a time in ms; returns 1 when the time lies past the
// total (the spline then holds its end, or wraps when closed). No keys give
// zeros, a key of duration 0 gives its values.
uint32_t BezierEvaluate(const void *spline, int32_t time, float *out);

// A stored set installed from a loaded block: the block keeps its offsets,
// the resolved spline addresses live here.
struct BezierSetTable {
    std::vector<const uint8_t *> splines;
};
// Checks a stored set of bytes at block: the count and its entries, every
// offset and every spline's size inside the block, handles -1, dimensions
// from 0 (or exactly `dimensions` when not 0). On a fault writes into why
// the field at fault and returns false.
bool BezierSetCheck(const uint8_t *block, uint32_t bytes, uint32_t dimensions, char *why, size_t whySize);
// Checks one stored spline of at most bytes.
bool BezierSplineCheck(const uint8_t *spline, uint32_t bytes, uint32_t dimensions, char *why, size_t whySize);
// Checks and installs; an empty table and false for a refused set, with a
// message naming the source and the field.
bool BezierSetInstall(BezierSetTable *table, const uint8_t *block, uint32_t bytes, uint32_t dimensions,
                      const char *source);
void BezierSetClear(BezierSetTable *table);
uint32_t BezierSetCount(const BezierSetTable *table);
// Spline n, or null outside the set.
const void *BezierSetGet(const BezierSetTable *table, uint32_t n);
