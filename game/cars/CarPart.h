// A breakable part that has come off a car: a game object of its own
// ("CarPart") that tumbles under gravity and is drawn with the car's own node
// for that part. The creation record is shared by the car's damage code, which
// builds it, and the part's create slot, which reads it.
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

struct CarModelInstance;

struct CarPartSpawn {
    CarModelInstance *instance;  // the owning car's model instance
    int8_t partIndex;            // the part's ordinal in that instance
    uint8_t liveryTextureSet;    // 255: none
    int16_t liveryIndex;
    QKMatrix matrix;             // placement, translation row = world position
    QKVector linearVelocity;
    QKVector angularVelocity;
    float mass;
};
