// Stand-ins for modules not built yet, one section per module.
#include "game/view/ViewStubs.h"

#include "game/race/RaceStubs.h"

#include "game/track/TrackStubs.h"
#include "game/cars/Car.h"
#include "game/view/Camera.h"

#include <cstring>

// ---- engine graphics stand-in
float gQKDetailDistanceFactor = 1.0f;

// ---- cars stand-in
uint32_t gCarInterpolationTime = 0;
float gCarInterpolationFraction = 0.0f;

void CarStubSetFlags(QKObjectHandle car, uint32_t flags)
{
    if (car == QK_NO_OBJECT) return;
    if (!CarGetRecord(car)) CarStubAdd(car, QKVector{0.0f, 0.0f, 0.0f, 1.0f});
    if (CarRecord *r = CarGetRecord(car)) r->flags = flags;
}

void CarSetInterpolationRequest(uint32_t time, float fraction)
{
    gCarInterpolationTime = time;
    gCarInterpolationFraction = fraction;
}

// ---- game control stand-in
void GameControlRenderStub(uint32_t) {}

// ---- sequencer stand-in
uint32_t gSequencePlaying = 0;
