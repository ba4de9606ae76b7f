// Stand-ins for modules not built yet, one section per module.
#include "game/cars/CarContactStubs.h"

// ---- AI drivers stand-in

namespace {
struct HitEntry {
    const AIBState *state;
    uint8_t ticks;
};
HitEntry sHits[64];
}  // namespace

void AIBSetHitTicks(AIBState *state, uint8_t ticks)
{
    HitEntry *free = nullptr;
    for (HitEntry &e : sHits) {
        if (e.state == state) {
            e.ticks = ticks;
            return;
        }
        if (!e.state && !free) free = &e;
    }
    if (free) *free = HitEntry{state, ticks};
}

uint8_t AIBHitTicks(const AIBState *state)
{
    for (const HitEntry &e : sHits)
        if (e.state == state) return e.ticks;
    return 0;
}
