#include "game/cars/CarRenderStubs.h"


// ---- engine lighting and particles stand-in
float gQKLightSelectRadius = 0.0f;
uint32_t gQKLightListMode = 0;
float gParticleNearDistance = 1000.0f;
