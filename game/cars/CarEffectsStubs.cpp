// Stand-ins for the effects modules, one section per module.
#include "game/cars/CarEffectsStubs.h"

// ---- surface materials stand-in
uint8_t gMaterialScrapes[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
uint32_t MaterialsScrapeTable(uint32_t entry) { return entry < 16 ? gMaterialScrapes[entry] : 0u; }
