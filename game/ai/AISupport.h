// The lateral bounds set: lower and upper limits on a car's lateral position
// that the behaviour routines collect and the behaviour merge clamps into.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

enum : uint32_t {
    BOUNDS_RECORDS = 10,
    BOUNDS_SET_BYTES = 176,
    // Kinds: level L has the lower kind 1 << 2L and the upper kind 1 << (2L + 1).
    BOUNDS_TARGET_LOW = 0x001,
    BOUNDS_TARGET_HIGH = 0x002,
    BOUNDS_CORRIDOR_LOW = 0x004,
    BOUNDS_CORRIDOR_HIGH = 0x008,
    BOUNDS_LIMIT_LOW = 0x010,
    BOUNDS_LIMIT_HIGH = 0x020,
    BOUNDS_PREVIOUS_LOW = 0x040,
    BOUNDS_PREVIOUS_HIGH = 0x080,
    BOUNDS_AHEAD_LOW = 0x100,
    BOUNDS_AHEAD_HIGH = 0x200,
    BOUNDS_KIND_BITS = 0x3FF,
    // Merge marks: the target was raised to a lower or lowered to an upper limit.
    BOUNDS_MARK_RAISED = 0x40000000,
    BOUNDS_MARK_LOWERED = 0x80000000,
};

struct LateralBound {
    float lateral;
    QKObjectHandle car;   // QK_NO_OBJECT when no car causes the limit
    uint32_t kindByte;    // low byte used
    uint32_t spare;       // copied along, never set
};

struct LateralBoundsSet {
    uint32_t flags;           // kind bits present, merge marks
    uint32_t previousKinds;   // what the last rotation's query answered
    uint32_t previousBytes;   // byte 0 lower winner's kind byte, byte 1 upper's
    uint32_t unused;
    LateralBound records[BOUNDS_RECORDS];  // record r at index r - 1
};
static_assert(sizeof(LateralBoundsSet) == BOUNDS_SET_BYTES, "bounds set travels whole in snapshots");

// Start-up empties the obstacle-zone list; shut-down does nothing.
void AISupportInit();
void AISupportShutdown();

void AISupportBoundsClear(LateralBoundsSet *set);
void AISupportBoundsAdd(LateralBoundsSet *set, uint32_t kinds, float lateral, QKObjectHandle car, uint8_t kindByte);
uint32_t AISupportBoundsQuery(const LateralBoundsSet *set, uint32_t mask, LateralBound *lower, LateralBound *upper);
LateralBound *AISupportBoundsRecord(LateralBoundsSet *set, uint32_t kinds);
void AISupportBoundsRotate(LateralBoundsSet *set);
uint32_t AISupportBoundsFlags(const LateralBoundsSet *set);
void AISupportBoundsSetFlags(LateralBoundsSet *set, uint32_t bits);
uint32_t AISupportBoundsPrevFlags(const LateralBoundsSet *set);
uint32_t AISupportBoundsSave(const LateralBoundsSet *set, uint8_t *out);
uint32_t AISupportBoundsLoad(LateralBoundsSet *set, const uint8_t *in);
// Null when the 176 bytes make a sound set: no bit outside the kinds and
// marks, previous kinds only of levels 0 to 2, finite laterals; otherwise the
// name of the field that is not.
const char *AISupportBoundsCheck(const uint8_t *in);
