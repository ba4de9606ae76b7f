// The "Triggers" section of the track data: the track's five timing gates,
// vertical planes across the track, each with a centre and a reach within
// its plane. Lap timing asks whether a point has passed a gate's plane and
// whether it is crossing the gate; the Track AI install places the start
// line of the lap from the "Start" gate.
#pragma once

#include "engine/QKMath.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TRIGGERS_GATES = 5,
    TRIGGERS_RECORD_SIZE = 32,
    TRIGGERS_HEADER_SIZE = 8,
};

// Gates, by number.
enum TriggerId : uint32_t {
    TRIGGER_START,
    TRIGGER_SPLIT_1,
    TRIGGER_SPLIT_2,
    TRIGGER_SC_LIGHTS_OFF,
    TRIGGER_ROLLING_START,
};

extern const char *const gTriggerNames[TRIGGERS_GATES];

struct Trigger {
    QKVector normal;     // horizontal, across the gate's plane
    QKVector centre;
    float planeOffset;   // dot(centre, normal)
    float radius;        // reach from the centre within the plane
};

extern Trigger gTriggers[TRIGGERS_GATES];
extern const uint8_t *gTriggersSection;   // null after unload
extern float gTriggerTolerance;           // half-thickness of a gate
extern float gStartLineOffset;            // lap fraction of the start line

// Refuses a section whose gate count is outside 1..5 or whose records do not
// fit it.
bool TriggersSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
int32_t TriggersSectionHandler(uint8_t *section, uint32_t bytes);
// section must have passed TriggersSectionCheck. Gates it lacks are cleared.
void TriggersBuild(const uint8_t *section);
// The start line from the lap fraction of the "Start" gate's centre; the
// gate tolerance becomes one node spacing.
void TriggersPlaceStartLine();
// 1 while the point lies behind gate n's plane (strictly).
int32_t TriggerIsPast(const QKVector *point, uint32_t n);
// 1 when the point lies in gate n's slab and within its reach.
int32_t TriggerIsCrossing(const QKVector *point, uint32_t n);
