/*
 * Serialises key-framed splines into a byte buffer. DataGenSpline appends one spline: a header,
 * then for each key its duration, its tension and a value and tangent per dimension.
 * DataGenSplineSet reserves a table of offsets, appends the splines one by one and patches each
 * offset as its spline begins.
 */
#include "tools/datagen/SplineWriter.h"

void DataGenSpline(DataGenBuffer &b, const std::vector<std::vector<float>> &keys,
                   const std::vector<uint32_t> &durations, bool closed)
{
    const int32_t count = int32_t(keys.size());
    // Key 0 sets the dimensions, so later keys need at least as many values; durations needs one
    // entry per key, even the last of an open spline.
    const int16_t dims = count ? int16_t(keys[0].size()) : 0;
    uint32_t total = 0;
    for (int32_t i = 0; i < count; i++)
        if (closed || i < count - 1) total += durations[size_t(i)];
    b.I32(count);
    b.I16(dims);
    b.U16(closed ? 1 : 0);
    b.U32(count < 2 ? 0 : total);
    const float tension = 0.333f;
    for (int32_t i = 0; i < count; i++) {
        b.U32(durations[size_t(i)]);
        b.F32(tension);
        for (int16_t d = 0; d < dims; d++) {
            const float v = keys[size_t(i)][size_t(d)];
            float p = v, n = v;
            if (count >= 2) {
                if (closed) {
                    p = keys[size_t((i + count - 1) % count)][size_t(d)];
                    n = keys[size_t((i + 1) % count)][size_t(d)];
                } else {
                    // First key 10, next 16: p = 20 - 16 = 4, so the tangent is 0.333 x (16 - 4) /
                    // 2, about 2.
                    p = i > 0 ? keys[size_t(i - 1)][size_t(d)] : 2.0f * v - keys[1][size_t(d)];
                    n = i < count - 1 ? keys[size_t(i + 1)][size_t(d)] : 2.0f * v - keys[size_t(i - 1)][size_t(d)];
                }
            }
            b.F32(v);
            b.F32(count >= 2 ? tension * (n - p) / 2.0f : 0.0f);
        }
    }
}

std::vector<uint8_t> DataGenSplineSet(const std::vector<DataGenSplineKeys> &splines)
{
    DataGenBuffer b;
    b.U32(uint32_t(splines.size()));
    for (size_t i = 0; i < splines.size(); i++) {
        b.U32(0);
        b.U32(0xffffffffu);
    }
    for (size_t i = 0; i < splines.size(); i++) {
        b.PatchU32(4 + 8 * i, uint32_t(b.Size()));
        DataGenSpline(b, splines[i].values, splines[i].durations, splines[i].closed);
    }
    return b.bytes;
}
