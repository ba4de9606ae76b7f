// The AI behaviour framework: behaviour nodes and their pool, each car's
// behaviour list inside its AI state, the routine table, the AIBUpdate object
// that lets half of the field think every 20 ms, and the AI state's car hooks
// and snapshot record.
#pragma once

#include "engine/QKGameObject.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AISupport.h"

#include <cstdint>

enum BehaviourType : uint8_t {
    BT_FIXED_SPEED = 0,
    BT_DRAFT_HOLD = 1,
    BT_PATH_FOLLOW = 2,
    BT_LANE_CHOICE = 3,
    BT_OVERTAKE = 4,
    BT_FORMATION_FOLLOW = 5,
    BT_NONE = 6,
    BT_KEEP_NEAR_LINE = 7,
    BT_TARGET_STOP = 8,
    BT_DEFEND = 9,
    BT_GAP_KEEP = 10,
    BT_YIELD_BEHIND = 11,
    BT_CLOSING_LIMIT = 12,
    BT_FOLLOW_CAR = 13,
    BT_TYPES = 14,
    BT_FREE = 255,
};

enum : uint32_t {
    AIB_POOL_NODES = 384,
    // Node flags; the result-mask bits have the values of the valid bits.
    BN_LATERAL_VALID = 1,
    BN_SPEED_VALID = 2,
    BN_ACTIVE = 4,
    BN_MASK_LATERAL = 1,
    BN_MASK_SPEED = 2,
    // Cache slots, 1 to 10.
    AIB_SLOT_PATH_FOLLOW = 1,
    AIB_SLOT_SPEED_LIMIT = 2,
    AIB_SLOT_PIT_SPEED = 3,
    AIB_SLOT_PIT_BOX = 4,
    AIB_SLOT_FOLLOW = 5,
    AIB_SLOT_OVERTAKE = 6,
    AIB_SLOT_LANE_CHOICE = 7,
    AIB_SLOT_SPARE = 8,
    AIB_SLOT_MODE_YIELD = 9,
    AIB_SLOT_COMMON_YIELD = 10,
    AIB_SLOTS = 10,
    // AI lines 0 to 10; 255 none.
    AIB_LINES = 11,
    AIB_NO_LINE = 255,
    AIB_NO_MODE = 255,
    // Flag word bits the framework itself reads or writes.
    AIBF_WAIT_TIMER = 0x4,
    AIBF_IN_INCIDENT = 0x40000,
    AIBF_WATCH_AHEAD = 0x80000,
    AIBF_FOLLOW_CHAIN_IN = 0x800000,
    AIBF_HALF = 0x20000000,
    AIBF2_PIT_CHAIN_IN = 0x4,
    // Snapshot record: fixed part, node records, then the decision block.
    AIB_STATE_FIXED_BYTES = 272,
    AIB_NODE_RECORD_BYTES = 44,
    AIB_STATE_MAX_NODES = 9,  // the longest list a mode installs
};

struct BehaviourNode {
    uint8_t type;
    uint8_t flags;
    uint8_t mask;
    float priority;
    float lateralTarget;
    float speedTarget;
    float lateralWeight;
    float speedWeight;
    float placement;
    // Type-specific: floats, car handles, packed bytes, or byte offsets of
    // tuning words (AIBTuningFloat).
    uint32_t params[4];
    BehaviourNode *next;
};

struct AIBState {
    float blendStart, blendEnd;     // lap fractions
    float placement;                // of the last merge
    float field3;                   // set by the routines, read by the think
    float lateralOffset;
    float smoothedTarget;
    float lateralTarget, previousLateralTarget;
    float lateralOffset2;
    float lateralWeight, speedTarget, speedWeight;
    LateralBoundsSet bounds;
    BehaviourNode *slots[AIB_SLOTS + 1];  // 1..10; [0] unused
    BehaviourNode *head;
    // second: the car the lane choice is passing; third: the car of the lane
    // it chose last, whose side is in spare. None after a reset.
    QKObjectHandle car, second, third;
    uint32_t flags, flagsCopy;
    uint8_t line, defaultLine;
    uint16_t slotMask;
    uint8_t previousLine, formationFlags, mode, spare;
    uint16_t waitCounter, blendLength, blendProgress;
    uint8_t holdCountdown, flags2;
    float changeBudget;
    float pitShift;
    uint32_t setModeTime;
    float lastLateralError;
    AIDecisionBlock decision;
};

// A routine gets its node and the car's AI state (the car record's).
typedef void (*BehaviourRoutine)(BehaviourNode *node, AIBState *state);
extern BehaviourRoutine gBehaviourRoutines[BT_TYPES];

void AIBInit();
void AIBShutdown();
BehaviourNode *AIBAddBehaviour(AIBState *state, uint8_t type, uint8_t mask, float priority);
void AIBRemoveBehaviour(AIBState *state, BehaviourNode *node);
void AIBReset(AIBState *state);
void AIBCarInit(AIBState *state, QKObjectHandle car);
void AIBCarRelease(AIBState *state);
// Nodes free in the pool; for tests and diagnostics.
uint32_t AIBFreeNodeCount();
// Number of nodes in the car's list.
uint32_t AIBListLength(const AIBState *state);

// The snapshot record: 272 + 44 N bytes, then the decision block's 40.
uint32_t AIBStateRecordBytes(uint32_t nodes);
uint32_t AIBSaveState(const AIBState *state, uint8_t *out);
// Null when length bytes at in hold a sound record (its size in *used), else
// the name of the first field that is not.
const char *AIBCheckState(const uint8_t *in, uint32_t length, uint32_t *used);
// Checks the record first; a refused record leaves the state as it was and
// gives 0. Otherwise replaces the list and gives the bytes read.
uint32_t AIBLoadState(AIBState *state, const uint8_t *in, uint32_t length);

// A driver value (team record words 6 to 9) held to 0..1, NaN read as 0.
float AIBDriverValue(const SeasonTeamRecord *team, uint32_t word);

// Best-candidate accumulator.
void AIBBestReset();
void AIBBestOffer(float value, float score);
void AIBBestGet(float *value, float *score);
uint32_t AIBBestCount();

void AIBSetWaitTimer(AIBState *state, uint16_t n);
uint32_t AIBWaitTimerExpired(const AIBState *state);
uint32_t AIBUsesWideBand(const AIBState *state);

// The AIBUpdate class and its single object (null while there is none).
struct AIBUpdateData {
    uint32_t half;
    uint32_t thinks;
};
extern QKGameObjectClass gAIBUpdateClass;
QKGameObject *AIBUpdateObject();
void AIBUpdateCountTick();
