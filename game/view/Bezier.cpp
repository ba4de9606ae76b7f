// Key-framed Bezier curves and the stored sets of them.
#include "game/view/Bezier.h"

#include "engine/QKDebug.h"

#include <cstdio>
#include <cstring>

// ---- field access through copies (stored splines need not be aligned)

static uint32_t U32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
static float F32(const uint8_t *p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
static void PutU32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
static void PutF32(uint8_t *p, float v) { std::memcpy(p, &v, 4); }

// Worked in 64 bits because the count may come straight from a file: the largest 32-bit count with
// the largest 16-bit dimension still doesn't wrap, so the size checks can compare the result as it
// is. Three keys of 8 dimensions take 12 + 3 * 9 * 8 = 228 bytes.
uint64_t BezierSize(uint64_t count, uint64_t dimensions) { return BEZIER_HEADER + count * (dimensions + 1) * 8; }

BezierSpline BezierHeader(const void *spline)
{
    BezierSpline h;
    std::memcpy(&h, spline, sizeof h);
    return h;
}

// A key is a duration and a tension, then a value and tangent pair per dimension, so 8 dimensions
// give a stride of 72 bytes. Neither Key checks its index; callers must do that first.
static uint32_t KeyBytes(const BezierSpline &h) { return 8u + 8u * uint32_t(h.dimensions); }
static uint8_t *Key(void *spline, const BezierSpline &h, int32_t i)
{
    return static_cast<uint8_t *>(spline) + BEZIER_HEADER + size_t(i) * KeyBytes(h);
}
static const uint8_t *Key(const void *spline, const BezierSpline &h, int32_t i)
{
    return static_cast<const uint8_t *>(spline) + BEZIER_HEADER + size_t(i) * KeyBytes(h);
}
static float Value(const uint8_t *key, int32_t d) { return F32(key + 8 + 8 * d); }
static float Tangent(const uint8_t *key, int32_t d) { return F32(key + 12 + 8 * d); }

// ---- building

QKMemoryHandle BezierCreate(uint32_t count, uint32_t dimensions)
{
    const QKMemoryHandle handle = QKMemoryAlloc(uint32_t(BezierSize(count, dimensions)), 2);
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    const BezierSpline h = {int32_t(count), int16_t(dimensions), 0, 0};
    std::memcpy(s, &h, sizeof h);
    for (uint32_t i = 0; i < count; i++) PutF32(Key(s, h, int32_t(i)) + 4, BEZIER_DEFAULT_TENSION);
    return handle;
}

void BezierFree(QKMemoryHandle spline)
{
    if (spline != QK_MEMORY_NONE) QKMemoryFree(spline);
}

void BezierRecomputeTotal(void *spline)
{
    // An open spline has no segment after its last key, so that key's duration is left out; in a
    // closed one it times the segment back to the first key. Durations 100, 200 and 300 total 300
    // when open and 600 when closed.
    BezierSpline h = BezierHeader(spline);
    uint32_t total = 0;
    if (h.count >= 2) {
        const int32_t keys = (h.flags & BEZIER_CLOSED) ? h.count : h.count - 1;
        for (int32_t i = 0; i < keys; i++) total += U32(Key(spline, h, i));
    }
    PutU32(static_cast<uint8_t *>(spline) + 8, total);
}

void BezierSetTension(QKMemoryHandle handle, int32_t index, float tension)
{
    // Each tangent is half the difference of the two neighbours' values, times the tension. At an
    // open end the missing neighbour is mirrored through the key. With values 10, 20, 40 and
    // tension 0.5, the middle tangent is 0.5 * (40 - 10) / 2 = 7.5, and the first takes 0 as its
    // previous value and gets 0.5 * (20 - 0) / 2 = 5. The neighbours' own tangents are not
    // updated, though they depend on this key's value.
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    const BezierSpline h = BezierHeader(s);
    // The mirroring reads the key next to an end, so a lone key has to be turned away here.
    if (h.count < 2 || index < 0 || index >= h.count) return;
    const bool closed = h.flags & BEZIER_CLOSED;
    uint8_t *key = Key(s, h, index);
    PutF32(key + 4, tension);
    const int32_t last = h.count - 1;
    for (int32_t d = 0; d < h.dimensions; d++) {
        const float v = Value(key, d);
        float p, n;
        if (index > 0)
            p = Value(Key(s, h, index - 1), d);
        else
            p = closed ? Value(Key(s, h, last), d) : 2.0f * v - Value(Key(s, h, 1), d);
        if (index < last)
            n = Value(Key(s, h, index + 1), d);
        else
            n = closed ? Value(Key(s, h, 0), d) : 2.0f * v - Value(Key(s, h, last - 1), d);
        PutF32(key + 12 + 8 * d, tension * (n - p) / 2.0f);
    }
}

void BezierSetKey(QKMemoryHandle handle, int32_t index, const float *values, const float *tangents,
                  uint32_t duration, float tension)
{
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    const BezierSpline h = BezierHeader(s);
    if (index < 0 || index >= h.count) return;
    uint8_t *key = Key(s, h, index);
    // Zero means keep what is stored, so this call cannot set a duration or tension back to 0.
    if (duration) PutU32(key, duration);
    if (tension != 0.0f) PutF32(key + 4, tension);
    for (int32_t d = 0; d < h.dimensions; d++) {
        if (values) PutF32(key + 8 + 8 * d, values[d]);
        if (tangents) PutF32(key + 12 + 8 * d, tangents[d]);
    }
    // Must follow the loop above, since the tangents at an open end are worked out from the key's
    // stored value.
    if (!tangents && tension != 0.0f) BezierSetTension(handle, index, BEZIER_DEFAULT_TENSION);
    BezierRecomputeTotal(s);
}

void BezierShiftKeys(QKMemoryHandle handle, int32_t index)
{
    uint8_t *s = static_cast<uint8_t *>(QKMemoryGetPointer(handle));
    const BezierSpline h = BezierHeader(s);
    if (index < 0 || index >= h.count) return;
    const size_t bytes = KeyBytes(h);
    // The ranges overlap, hence memmove. The key count is unchanged: removing index 1 from A B C D
    // leaves A C D D. For the last index the length is 0 and nothing moves.
    std::memmove(Key(s, h, index), Key(s, h, index + 1), bytes * size_t(h.count - 1 - index));
    BezierRecomputeTotal(s);
}

uint32_t BezierGetKey(const void *spline, int32_t index, float *values, float *tangents, uint32_t *duration,
                      float *tension)
{
    // Takes an address rather than a handle, so it also reads splines inside a loaded block. When
    // the index is refused, the outputs are left untouched.
    const BezierSpline h = BezierHeader(spline);
    if (index < 0 || index >= h.count) return 0;
    const uint8_t *key = Key(spline, h, index);
    if (duration) *duration = U32(key);
    if (tension) *tension = F32(key + 4);
    for (int32_t d = 0; d < h.dimensions; d++) {
        if (values) values[d] = Value(key, d);
        if (tangents) tangents[d] = Tangent(key, d);
    }
    return 1;
}

// ---- evaluation

uint32_t BezierEvaluate(const void *spline, int32_t time, float *out)
{
    const BezierSpline h = BezierHeader(spline);
    if (h.count <= 0) {
        if (h.dimensions > 0) std::memset(out, 0, sizeof(float) * size_t(h.dimensions));
        return 1;
    }
    const bool closed = h.flags & BEZIER_CLOSED;
    uint32_t past = 0;
    // Times before the start count as 0.
    uint32_t t = time < 0 ? 0u : uint32_t(time);
    // A time equal to the total is not past it and does not wrap. With a total of 600, time 1300
    // becomes 100 on a closed spline and 600 on an open one. The test of the total keeps the
    // remainder from dividing by 0.
    if (t > h.total) {
        past = 1;
        t = closed && h.total ? t % h.total : h.total;
    }
    const int32_t last = h.count - 1;
    int32_t k = 0;
    // Turns t into the time within segment k. With durations 100, 200, 300, time 250 gives k = 1
    // and t = 150. The comparison is strict, so a time exactly on a key stays at the end of the
    // earlier segment, which is how an open spline reaches its last key without needing a segment
    // after it.
    while (k < last && U32(Key(spline, h, k)) < t) {
        t -= U32(Key(spline, h, k));
        k++;
    }
    const uint8_t *k0 = Key(spline, h, k);
    // The segment after the last key runs back to the first one, which closes the curve.
    const uint8_t *k1 = Key(spline, h, k < last ? k + 1 : 0);
    const uint32_t d = U32(k0);
    // Also keeps the division below from dividing by 0.
    if (d == 0) {
        for (int32_t i = 0; i < h.dimensions; i++) out[i] = Value(k0, i);
        return past;
    }
    float u = float(t) / float(d);
    // A stored total can exceed the sum of the durations, leaving t beyond the last segment; this
    // holds its end instead of extrapolating.
    if (u > 1.0f) u = 1.0f;
    const float w = 1.0f - u;
    const float fd = float(d);
    // Scales the tangents for unequal durations so that speed in real time matches on both sides
    // of a key. Between segments of 100 and 300 ms the tangent T counts 0.5 times at the end of
    // the first and 1.5 times at the start of the second: 0.5 T / 100 equals 1.5 T / 300. Equal
    // durations give 1. The first key uses 1, having no key stored before it.
    const float s0 = k == 0 ? 1.0f : 2.0f * fd / (float(U32(Key(spline, h, k - 1))) + fd);
    const float s1 = 2.0f * fd / (float(U32(k1)) + fd);
    // The cubic Bernstein weights, which add up to 1. The inner control points lie one scaled
    // tangent after the first key and one before the second, so the curve passes exactly through
    // both keys.
    const float a = w * w * w, b = 3.0f * u * w * w, c = 3.0f * u * u * w, e = u * u * u;
    for (int32_t i = 0; i < h.dimensions; i++) {
        const float p0 = Value(k0, i), t0 = Tangent(k0, i), p1 = Value(k1, i), t1 = Tangent(k1, i);
        out[i] = a * p0 + b * (p0 + s0 * t0) + c * (p1 - s1 * t1) + e * p1;
    }
    return past;
}

// ---- stored sets

bool BezierSplineCheck(const uint8_t *spline, uint32_t bytes, uint32_t dimensions, char *why, size_t whySize)
{
    if (bytes < BEZIER_HEADER) {
        std::snprintf(why, whySize, "the spline header needs %u bytes, %u remain", unsigned(BEZIER_HEADER),
                      unsigned(bytes));
        return false;
    }
    // The header may be read only once the size test has passed, and the signs must be tested
    // before the casts below, which would turn a negative count into a huge one.
    const BezierSpline h = BezierHeader(spline);
    if (h.count < 0) {
        std::snprintf(why, whySize, "key count %d is negative", int(h.count));
        return false;
    }
    if (h.dimensions < 0 || (dimensions && uint32_t(h.dimensions) != dimensions)) {
        std::snprintf(why, whySize, "dimensions %d, %u expected", int(h.dimensions), unsigned(dimensions));
        return false;
    }
    const uint64_t size = BezierSize(uint64_t(h.count), uint64_t(h.dimensions));
    if (size > bytes) {
        std::snprintf(why, whySize, "key count %d of %d dimensions needs %llu bytes, %u remain", int(h.count),
                      int(h.dimensions), static_cast<unsigned long long>(size), unsigned(bytes));
        return false;
    }
    return true;
}

bool BezierSetCheck(const uint8_t *block, uint32_t bytes, uint32_t dimensions, char *why, size_t whySize)
{
    if (bytes < 4) {
        std::snprintf(why, whySize, "the set's count needs 4 bytes, %u remain", unsigned(bytes));
        return false;
    }
    const uint32_t count = U32(block);
    // The product needs 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass. Once this holds, the 32-bit arithmetic on the table below cannot overflow.
    if (uint64_t(count) * BEZIER_SET_ENTRY > bytes - 4) {
        std::snprintf(why, whySize, "count %u needs %llu bytes of entries, %u remain", unsigned(count),
                      static_cast<unsigned long long>(uint64_t(count) * BEZIER_SET_ENTRY), unsigned(bytes - 4));
        return false;
    }
    const uint32_t table = 4 + count * BEZIER_SET_ENTRY;
    for (uint32_t n = 0; n < count; n++) {
        const uint32_t offset = U32(block + 4 + 8 * n), handle = U32(block + 8 + 8 * n);
        if (handle != 0xffffffffu) {
            std::snprintf(why, whySize, "entry %u: handle 0x%x, a stored spline must have -1", unsigned(n),
                          unsigned(handle));
            return false;
        }
        // An offset below the table's end would read the entries as a spline, and the upper bound
        // keeps bytes - offset from going below zero.
        if (offset < table || offset >= bytes) {
            std::snprintf(why, whySize, "entry %u: offset %u lies outside the splines (%u to %u)", unsigned(n),
                          unsigned(offset), unsigned(table), unsigned(bytes));
            return false;
        }
        char inner[160];
        if (!BezierSplineCheck(block + offset, bytes - offset, dimensions, inner, sizeof inner)) {
            std::snprintf(why, whySize, "entry %u: %s", unsigned(n), inner);
            return false;
        }
    }
    return true;
}

void BezierSetClear(BezierSetTable *table) { table->splines.clear(); }

bool BezierSetInstall(BezierSetTable *table, const uint8_t *block, uint32_t bytes, uint32_t dimensions,
                      const char *source)
{
    // Cleared first, so that a null block or a refused one leaves no addresses from the previous
    // set. A null block counts as an empty set and succeeds.
    BezierSetClear(table);
    if (!block) return true;
    char why[200];
    if (!BezierSetCheck(block, bytes, dimensions, why, sizeof why)) {
        QKFatalError("Bezier: %s: the spline set is damaged: %s.", source ? source : "?", why);
        return false;
    }
    const uint32_t count = U32(block);
    table->splines.reserve(count);
    // The table keeps addresses into the block and copies nothing, so the block must stay loaded
    // and unmoved until the table is cleared or installed again.
    for (uint32_t n = 0; n < count; n++) table->splines.push_back(block + U32(block + 4 + 8 * n));
    return true;
}

uint32_t BezierSetCount(const BezierSetTable *table) { return uint32_t(table->splines.size()); }

const void *BezierSetGet(const BezierSetTable *table, uint32_t n)
{
    return n < table->splines.size() ? table->splines[n] : nullptr;
}
