#include "game/cars/CarModelStubs.h"

// ---- engine drawing state stand-in
int32_t gQKFrustumResult = 0;
uint16_t gQKClipMask = 0;
uint32_t gQKMeshTreeDrawMode = 0;
uint32_t gQKMeshShadeCar = 0;
float gQKMeshShade = 1.0f;

