// Lane choice: where across the road the car should be over the next
// seconds. The cars ahead it will soon reach become obstacles, each with a
// lane past its low side and one past its high side; sides without room are
// closed by bounds on the car's lateral position; the car's own line is the
// free lane; the lane of least score is taken.
#pragma once

#include "game/ai/AIBehaviour.h"

struct CarRecord;

enum : uint32_t {
    AIB_LANE_OBSTACLES = 6,
    AIB_LANES = 2 * AIB_LANE_OBSTACLES + 1,
    // Lane flags.
    LANE_BLOCKED_LATER = 0x01,  // by an obstacle reached after the lane's time
    LANE_BLOCKED = 0x02,        // by an obstacle reached by then, or by a bound
    LANE_BOUND_ROUTINE = 0x08,  // the bound came from a behaviour routine
    // Obstacle kinds.
    OBST_PASS_HIGH = 0x01,
    OBST_PASS_LOW = 0x02,
    OBST_INCIDENT = 0x04,
    NO_OBSTACLE = 255,
};

struct AIBObstacle {
    QKObjectHandle car;
    float outer[2];  // side mode 1, offsets from this car's line
    float inner[2];  // side mode 0, absolute laterals
    float weight;
    float distance;
    float urgency;
    float spare;     // never written
    int32_t lowLane, highLane;  // lane indices, -1 none
    float time;
    float S1, S0;
    uint8_t kind;
};

struct AIBLaneRecord {
    QKObjectHandle car;  // -1: the free lane
    uint8_t flags;
    int8_t side;         // -1 low, +1 high, 0 free
    uint8_t blocking;    // obstacle index, NO_OBSTACLE none
    float lineLateral;
    float lateral;
    float target;
    float score;
    float urgency, distance, time;
    float moveCost;
    float speed;
    QKObjectHandle blockingCar;
};

void AIBRoutineLaneChoice(BehaviourNode *node, AIBState *state);

// How costly the move onto the lane is, 0 to 2.5.
float AIBLaneCost(const AIBState *state, const AIBLaneRecord *lane);
// Adds the lane's penalties to its score, against the obstacles listed.
void AIBLaneEvaluate(const AIBState *state, AIBLaneRecord *lane, const AIBObstacle *obstacles, uint32_t count);
// The margins car a keeps from car b: wider around the pace car near an
// incident, the service vehicles and the incident car.
void AIBIncidentMargin(const CarRecord *a, const CarRecord *b, float base, uint32_t sideMode, float *low,
                       float *high);

// The lists of the last call (for tests and diagnostics).
const AIBObstacle *AIBLaneObstacles(uint32_t *count);
const AIBLaneRecord *AIBLaneList(uint32_t *count, int32_t *chosen);
