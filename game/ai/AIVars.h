// The AI's picture of the field: one record per driver slot, rebuilt every
// 40 ms by the "AIVars" object (where each car is, where its AI line is, how
// much room and speed it has, and how far it is from every other car), and
// the obstacle-zone list (stretches of the lap or pit lane where two or more
// cars stand slow on the road, with an approach window before each).
#pragma once

#include "engine/QKGameObject.h"
#include "game/track/TrackAI.h"

#include <cstddef>
#include <cstdint>

struct CarRecord;

enum : uint32_t {
    AIVARS_SLOTS = 40,
    AIVARS_RECORD_WORDS = 132,
    AIVARS_RECORDS_BYTES = AIVARS_SLOTS * AIVARS_RECORD_WORDS * 4,  // 21120
    AIVARS_FIXED_BYTES = AIVARS_RECORDS_BYTES + 8,                 // records, flag word, zone count
    AIVARS_PERIOD = 40,
    AIVARS_SORT_RUNNING_ORDER = 1,
    AIVARS_BUILD_ZONES = 2,
    OBSTACLE_ZONES_MAX = 4,
    OBSTACLE_ZONE_BYTES = 24,
    OBSTACLE_KIND_LAP = 1,
    OBSTACLE_KIND_PIT = 2,
};

struct AIVarsRecord {
    TrackPosition position;
    float clearance;           // length units
    float lineLateral;         // of the car's current AI line at its position
    float carLateral;          // of the body at its node
    float footprint;           // the car's extent across the road
    float sectionSpeed;
    float sectionSpeedFactor;  // -1..1
    float lineSpeedFactor;     // -1..1
    float speedLimit;          // units per tick
    float distance[AIVARS_SLOTS];    // forward along the lap to car j
    float gap[AIVARS_SLOTS];         // the shorter way round, or straight-line when close
    float separation[AIVARS_SLOTS];  // lateral, for cars close along the lap
};
static_assert(sizeof(AIVarsRecord) == AIVARS_RECORD_WORDS * 4, "the record is 132 words");

struct ObstacleZone {
    float approachStart, start, end;  // lap fractions; end below start wraps
    float weight;
    float topValue;  // the largest aiZoneValue of the zone's cars; saved, never read
    uint8_t count;
    uint8_t kind;    // OBSTACLE_KIND_*
};

extern AIVarsRecord gAIVars[AIVARS_SLOTS];
extern ObstacleZone gObstacleZones[OBSTACLE_ZONES_MAX];
extern uint32_t gObstacleZoneCount;

// The class "AIVars" and its object (null while there is none).
extern QKGameObjectClass gAIVarsClass;
QKGameObject *AIVarsObject();
void AIVarsUpdate(QKGameObject *object);
void AIVarsSetFlags(uint8_t bits);
uint8_t AIVarsGetFlags();
// The record of a car (its driver slot's), null for a car outside 0..39.
AIVarsRecord *AIVarsOf(const CarRecord *car);

uint32_t AIVarsSave(QKGameObject *object, uint8_t *out);
// Null when length bytes at in hold a sound saved table (21128 + 24 n bytes,
// n at most 4; nodes, node sets, zone kinds and fractions in range; every
// float finite), else the name of the first field that is not.
const char *AIVarsCheck(const uint8_t *in, uint32_t length);
// Checks first: a refused table leaves everything as it was.
void AIVarsLoad(QKGameObject *object, const uint8_t *in, uint32_t length);

void ObstacleZonesReset();
void ObstacleZonesRebuild();
void ObstacleZoneMerge(uint32_t zone);
uint8_t ObstacleZoneKindsForCar(const CarRecord *car);
// Strength 0..1 at lap position p; the distance out is to the nearest
// approach window's zone start, in length units.
float ObstacleZonesQuery(uint8_t mask, float *distance, float p);
