// Sampled functions: equally spaced samples over an interval, evaluated by
// linear interpolation (car curves: fuel mixture, gear-change points).
#pragma once

#include "engine/QKPool.h"

#include <cstdint>

#define QKFUNCTION_MAX_SAMPLES 20

struct QKFunction {
    QKPoolLink links;
    uint32_t count;  // samples, 2..20
    float xMin;
    float xMax;
    float step;      // (xMax - xMin) / (count - 1)
    float samples[QKFUNCTION_MAX_SAMPLES];
};

void QKFunctionInit(uint32_t count);
void QKFunctionShutdown();
// A count outside 2..20 is a fatal error (null if ignored).
QKFunction *QKFunctionCreate(uint32_t count, float xMin, float xMax);
void QKFunctionFree(QKFunction *function);
float QKFunctionEvaluate(const QKFunction *function, float x);
