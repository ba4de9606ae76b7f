// Scripted sight lines for the light and mesh tests: the next count are
// blocked, the rest free, and the sweeps made are counted.
#pragma once

#include "engine/QK3D/QKLight.h"
#include "engine/QKMath.h"

#include <cstdint>

namespace scripted_sight {

// The sight-line test the light module starts with (the collision sweep).
inline const QKLightSightFree kCollisionSight = gQKLightSightFree;
inline uint32_t sBlockedLeft = 0, sSweeps = 0;

inline bool ScriptedSightFree(const QKIVector *, const QKIVector *)
{
    sSweeps++;
    if (sBlockedLeft) {
        sBlockedLeft--;
        return false;
    }
    return true;
}

}  // namespace scripted_sight

inline void BlockNextSweeps(uint32_t count)
{
    gQKLightSightFree = scripted_sight::ScriptedSightFree;
    scripted_sight::sBlockedLeft = count;
}

inline uint32_t TakeSweepCount()
{
    uint32_t n = scripted_sight::sSweeps;
    scripted_sight::sSweeps = 0;
    return n;
}

inline void RestoreCollisionSight() { gQKLightSightFree = scripted_sight::kCollisionSight; }
