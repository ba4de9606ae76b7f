// Stand-ins for what the contacts call of modules not built yet: the AI
// state's hit byte. Each section keeps its module's names and contract and
// goes when the module lands (with the matching section of
// CarContactStubs.cpp).
#pragma once

#include <cstdint>

struct AIBState;

// ---- AI drivers stand-in: the hit byte of a car's AI state (ticks the AI
// treats the car as just hit).
void AIBSetHitTicks(AIBState *state, uint8_t ticks);
uint8_t AIBHitTicks(const AIBState *state);
