// Stand-ins for car modules not built yet, one section per module.
#include "game/cars/CarStubs.h"

#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/race/RaceStubs.h"
#include "engine/QKSoundInstance.h"
#include "game/track/TrackStubs.h"

#include <algorithm>
#include <cmath>

CarStubCalls gCarStubCalls;


// The point is turned by the matrix rows and rounded apart from the body position, so the sum can
// differ by one unit from rounding once: 0.4 and 0.4 give 0, not 1.
void CarModelWheelProbes(const QKMatrix *rotation, const QKVector *position, const QKVector wheels[4],
                         const float lengths[4], CarWheelProbe out[4])
{
    const float *x = rotation->m[0], *y = rotation->m[1], *z = rotation->m[2];
    auto round = [](float v) { return int32_t(lrintf(v)); };
    for (uint32_t w = 0; w < 4; w++) {
        const QKVector &p = wheels[w];
        QKIVector top{};
        top.x = round(p.x * x[0] + p.y * y[0] + p.z * z[0]) + round(position->x);
        top.y = round(p.x * x[1] + p.y * y[1] + p.z * z[1]) + round(position->y);
        top.z = round(p.x * x[2] + p.y * y[2] + p.z * z[2]) + round(position->z);
        const float down = -lengths[w];
        // Since down is negative and start subtracts a rounded negative, an upright body with a
        // length of 500 gets a segment from top.y + 3000 to top.y - 500.
        out[w].end = {top.x + round(down * y[0]), top.y + round(down * y[1]), top.z + round(down * y[2]), 0};
        out[w].start = {top.x - round(-3000.0f * y[0]), top.y - round(-3000.0f * y[1]), top.z - round(-3000.0f * y[2]), 0};
    }
}

// ---- AI driver stand-in

float AICorneringValue(const CarRecord *) { return 1.0f; }
