// Stand-ins for what the car's contacts call before those modules are
// built: the scrape table of the surface materials. Each section keeps its
// module's names and contract and goes when the module lands (with the
// matching section of CarEffectsStubs.cpp).
#pragma once

#include <cstdint>

// ---- surface materials stand-in: whether scrapes on a material entry throw
// particles (nonzero for every entry unless a test says otherwise).
extern uint8_t gMaterialScrapes[16];
uint32_t MaterialsScrapeTable(uint32_t entry);
