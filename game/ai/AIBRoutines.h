// The behaviour routines every type shares the contract of (a routine clears
// the result bits of its mask, then sets bit 0x01 with a lateral target and
// weight and bit 0x02 with a speed target and weight), the small routines,
// and the geometry the larger routines and the merge use.
#pragma once

#include "game/ai/AIBehaviour.h"
#include "game/track/TrackAI.h"

#include <cstdint>

struct CarRecord;

// Speeds in length units per 20 ms tick.
constexpr float AIB_MPH = 89.3889f;

// ---- routines of the routine table
void AIBRoutineFixedSpeed(BehaviourNode *node, AIBState *state);
void AIBRoutineNone(BehaviourNode *node, AIBState *state);
void AIBRoutineKeepNearLine(BehaviourNode *node, AIBState *state);
void AIBRoutineGapKeep(BehaviourNode *node, AIBState *state);
void AIBRoutineClosingLimit(BehaviourNode *node, AIBState *state);
void AIBRoutineFollowCar(BehaviourNode *node, AIBState *state);

// ---- geometry
// How much faster car a closes on car b: along a's heading when they are
// within 20 of a's half-lengths, else along a's AI line at each car's node.
// Positive: a is faster.
float AIBClosingSpeed(const CarRecord *a, const CarRecord *b);
float AIBClosingSpeedAlongLines(const CarRecord *a, const CarRecord *b);
// The cap on a car's placement factor from its offset off the line, its
// draft and x; lane (a lane record naming a car and its time) may be null.
struct AIBLane {
    QKObjectHandle car;
    float time;
    float gap;
};
float AIBPlacementLimit(const AIBState *state, const AIBLane *lane, float unused, float x);
// The car's extent across its node's lateral axis (twice its half width
// without a node or body).
float AIBCarFootprint(const CarRecord *car);
// Where car b will be across the road after t seconds, seen from car a, as
// a window from *lowest to *highest on a's node set.
void AIBPredictLateral(const CarRecord *b, const CarRecord *a, float left, float right, float t, uint32_t sideMode,
                       float factor, float *lowest, float *highest);

// ---- shared small helpers
// The AI state's car record, null for none.
CarRecord *AIBCarOf(const AIBState *state);
// How far car b is ahead of car a along the lap (the AI picture's), 0 when
// either has no record.
float AIBDistanceAhead(const CarRecord *a, const CarRecord *b);
// The nearest car ahead on the car's route whose AI lateral lies strictly
// within -1..1, and the nearest car behind on its route; -1 none.
QKObjectHandle AIBCarAheadOnRoute(QKObjectHandle car);
QKObjectHandle AIBCarBehindOnRoute(QKObjectHandle car);
// The car's track position from its record.
TrackPosition AIBPositionOf(const CarRecord *car);
// The lateral scale (lateral per length unit) of the car's node, 0 without one.
float AIBNodeLateralScale(const CarRecord *car);
// A driver value (team record words 6 to 9) of the car's driver slot.
float AIBCarDriverValue(const CarRecord *car, uint32_t word);
