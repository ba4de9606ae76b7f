#include "fuzz/FuzzTargets.h"

#include "game/view/Bezier.h"

#include <cstring>
#include <vector>

// Evaluates a spline that passed its check across and past its time range.
static void Walk(const void *spline, uint32_t room)
{
    const BezierSpline h = BezierHeader(spline);
    if (BezierSize(uint64_t(h.count), uint64_t(h.dimensions)) > room) FuzzFail("a spline past its block was taken");
    std::vector<float> out(size_t(h.dimensions) + 1);
    const int64_t total = h.total;
    for (int64_t t : {int64_t(-1), int64_t(0), int64_t(1), total / 3, total / 2, total - 1, total, total + 1})
        BezierEvaluate(spline, int32_t(t > 0x7fffffff ? 0x7fffffff : t), out.data());
}

int FuzzBezierSet(const uint8_t *data, size_t size)
{
    if (size > 0x100000) return 0;
    FuzzEngineRoot();
    FuzzIgnoreFatal ignore;
    // An exact-size copy, so a read past the input is a reported overflow.
    std::vector<uint8_t> block(data, data + size);
    const uint32_t bytes = uint32_t(size);
    for (uint32_t dimensions : {0u, uint32_t(BEZIER_PATH_DIMENSIONS)}) {
        BezierSetTable table;
        if (!BezierSetInstall(&table, block.data(), bytes, dimensions, "fuzz")) {
            if (BezierSetCount(&table)) FuzzFail("a refused set left splines installed");
            continue;
        }
        for (uint32_t n = 0; n < BezierSetCount(&table); n++) {
            const uint8_t *s = static_cast<const uint8_t *>(BezierSetGet(&table, n));
            if (s < block.data() || s >= block.data() + size) FuzzFail("an installed spline lies outside the set");
            if (dimensions && BezierHeader(s).dimensions != int16_t(dimensions)) FuzzFail("wrong dimensions taken");
            Walk(s, uint32_t(block.data() + size - s));
        }
    }
    // The same bytes as one spline (the sequencer's custom path).
    char why[200];
    if (BezierSplineCheck(block.data(), bytes, 0, why, sizeof why)) Walk(block.data(), bytes);
    return 0;
}
