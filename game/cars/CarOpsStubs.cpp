// Stand-ins for modules not built yet, one section per module.
#include "game/cars/CarOpsStubs.h"

#include "game/cars/Car.h"

#include <cstring>


// ---- AI drivers stand-in

// ---- front end stand-in
uint32_t gFrontEndInputLock = 0;
