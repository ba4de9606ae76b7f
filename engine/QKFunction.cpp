/*
 * Allocates piecewise-linear curves from one pool; a new curve has zeroed samples for the caller
 * to fill, and evaluation holds the end samples outside the interval.
 */
#include "engine/QKFunction.h"

#include "engine/QKDebug.h"

#include <cmath>

static QKPool sFunctions;

void QKFunctionInit(uint32_t count)
{
    sFunctions = {};
    sFunctions.elementSize = sizeof(QKFunction);
    sFunctions.elementCount = count;
    sFunctions.name = "Functions";
    QKPoolCreate(&sFunctions);
}

void QKFunctionShutdown()
{
    if (sFunctions.base) QKPoolDestroy(&sFunctions);
}

QKFunction *QKFunctionCreate(uint32_t count, float xMin, float xMax)
{
    if (count < 2 || count > QKFUNCTION_MAX_SAMPLES) {
        QKFatalError("QKFunction: %u samples asked for; a function holds 2 to %d.", count,
                     QKFUNCTION_MAX_SAMPLES);
        return nullptr;
    }
    QKFunction *f = static_cast<QKFunction *>(QKPoolAlloc(&sFunctions));
    if (!f) return nullptr;
    f->count = count;
    f->xMin = xMin;
    f->xMax = xMax;
    // Five samples over 0..100 bound four gaps, so the step is 25.
    f->step = (xMax - xMin) / float(count - 1);
    for (float &s : f->samples) s = 0.0f;
    return f;
}

void QKFunctionFree(QKFunction *function) { QKPoolFree(&sFunctions, function); }

float QKFunctionEvaluate(const QKFunction *f, float x)
{
    // NaN compares false both ways; answer the first sample rather than
    // indexing with a NaN-derived value.
    if (std::isnan(x) || x <= f->xMin) return f->samples[0];
    if (x >= f->xMax) return f->samples[f->count - 1];
    // With xMin 0 and step 25, x = 60 gives t = 2.4: 0.6 of sample 2 plus 0.4 of sample 3.
    float t = (x - f->xMin) / f->step;
    uint32_t i = uint32_t(t);
    float r = t - float(i);
    // Rounding can lift t to count - 1 just below xMax, and i + 1 would then pass the last sample.
    if (i >= f->count - 1) return f->samples[f->count - 1];
    return (1.0f - r) * f->samples[i] + r * f->samples[i + 1];
}
