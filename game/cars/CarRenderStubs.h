// Stand-ins for what the car renderer calls before those modules are built.
// Each section keeps its module's names and contract and goes when the
// module lands (with the matching section of CarRenderStubs.cpp).
#pragma once

#include "engine/QKMath.h"

#include <cstdint>

// ---- engine lighting and particles stand-in: the light selection radius
// of lit meshes (0 none), the per-node light reselection mode (1 off) and
// the particles' near distance.
extern float gQKLightSelectRadius;
extern uint32_t gQKLightListMode;
extern float gParticleNearDistance;
