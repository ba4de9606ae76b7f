// Stand-ins for what the car model's drawing and binding call before those
// modules are built. Each section keeps its module's names and contract and
// goes when the module lands (with the matching section of CarModelStubs.cpp).
#pragma once

#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QKFrame.h"

#include <cstdint>

struct CarRecord;

// ---- engine drawing state stand-in: the whole-model frustum result (0
// outside, 1 wholly inside, else crossing), the planes it crossed, the mesh
// tree's draw mode word, the car-body shading switch and the shade factor of
// lit meshes. The engine's drawing does not read them yet.
extern int32_t gQKFrustumResult;
extern uint16_t gQKClipMask;
extern uint32_t gQKMeshTreeDrawMode;
extern uint32_t gQKMeshShadeCar;
extern float gQKMeshShade;

// ---- incident vehicles (SafetyCarsSetContext): game/race/SafetyCars.h
#include "game/race/SafetyCars.h"
