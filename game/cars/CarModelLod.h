// Choosing a car's level of detail from its view depth, drawing a race car or
// a display car at a level (the engine state its node routines rely on, the
// LOD body, then its glass), and the integer probe segments of the four wheels.
#pragma once

#include "engine/QKMath.h"
#include "game/cars/CarModelInstance.h"

#include <cstdint>

struct CarRecord;

// One wheel's probe segment; the caller's records lie stride bytes apart.
struct CarModelProbeRecord {
    int32_t start[3];
    int32_t unused;  // not written
    int32_t end[3];
};

// The LOD index; fraction and cost of the level through the pointers.
int32_t CarModelChooseLod(const CarRecord *car, const QKMatrix *view, float *fraction, float *cost);
// The caller has run the frustum test of the car's bound and chosen its livery.
void CarModelDrawRace(CarRecord *car, int32_t lod);
void CarModelDrawDisplay(CarModelInstance *instance, int32_t lod);
void CarModelWheelProbes(const QKMatrix *rotation, const QKVector *position, const QKVector wheelPoints[4],
                         const float lengths[4], void *records, uint32_t stride);
