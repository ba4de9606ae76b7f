/*
 * Owns the behaviour nodes of the AI cars and the life of each car's AI state. Nodes move between
 * one shared free list and per-car lists kept in falling priority; a state's slots point at nodes
 * in its own list. Car hooks build, reset and release a state, and the snapshot functions write it
 * to a fixed byte layout, check such a record in full and only then load it. The update object
 * runs the cars in two alternating halves: for a car whose turn it is, the race procedure goes
 * first, then the think, then the formation update.
 */
#include "game/ai/AIBehaviour.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "game/ai/AIBConvoy.h"
#include "game/ai/AIBFollow.h"
#include "game/ai/AIBGiveWay.h"
#include "game/ai/AIBLane.h"
#include "game/ai/AIBOvertake.h"
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AILines.h"
#include "game/shell/Replay.h"
#include "game/shell/Season.h"
#include "game/track/TrackStubs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static const char kModule[] = "AIBehaviour";

static BehaviourNode sPool[AIB_POOL_NODES];
// Free nodes are chained through the same next field the car lists use, so a node can be on one
// list at a time.
static BehaviourNode *sFree = nullptr;
static bool sPoolReady = false;
static QKGameObject *sUpdateObject = nullptr;
// One shared search for the best offer: reset it, make the offers and read the result before
// another search begins, or the two mix.
static float sBestValue = 0.0f, sBestScore = 0.0f;
static uint32_t sBestCount = 0;

// Indexed by node type, so the order must match the BT_ values; kParamBytes below follows the same
// order.
BehaviourRoutine gBehaviourRoutines[BT_TYPES] = {
    AIBRoutineFixedSpeed, AIBRoutineDraftHold,   AIBRoutinePathFollow,   AIBRoutineLaneChoice,
    AIBRoutineOvertake,   AIBRoutineFormationFollow, AIBRoutineNone,         AIBRoutineKeepNearLine,
    AIBRoutineTargetStop, AIBRoutineDefend,      AIBRoutineGapKeep,      AIBRoutineYieldBehind,
    AIBRoutineClosingLimit, AIBRoutineFollowCar,
};

// ------------------------------------------------------------------ pool and lists

void AIBInit()
{
    // Puts the whole pool back on the free list. Run while a car still holds nodes, it would hand
    // those same nodes out a second time.
    std::memset(sPool, 0, sizeof(sPool));
    for (uint32_t i = 0; i < AIB_POOL_NODES; i++) {
        sPool[i].type = BT_FREE;
        sPool[i].next = i + 1 < AIB_POOL_NODES ? &sPool[i + 1] : nullptr;
    }
    sFree = &sPool[0];
    sPoolReady = true;
    AIBFormationReset();
    AIBFollowChainReset();
}

void AIBShutdown() {}

uint32_t AIBFreeNodeCount()
{
    uint32_t n = 0;
    // The bound ends the count if the list ever loops.
    for (const BehaviourNode *p = sFree; p && n <= AIB_POOL_NODES; p = p->next) n++;
    return n;
}

uint32_t AIBListLength(const AIBState *state)
{
    uint32_t n = 0;
    for (const BehaviourNode *p = state->head; p && n <= AIB_POOL_NODES; p = p->next) n++;
    return n;
}

// Takes a node from the free list and links it in by priority. The params keep what the node's
// last user left there, so the caller must fill in the ones its type reads.
BehaviourNode *AIBAddBehaviour(AIBState *state, uint8_t type, uint8_t mask, float priority)
{
    // A car made before the AI's start-up still gets its mode's nodes.
    if (!sPoolReady) AIBInit();
    if (!sFree) {
        QKFatalError("Assertion Failure. File %s, Line %d. The AI behaviour node pool (%u nodes) is empty.",
                     kModule, 1732, unsigned(AIB_POOL_NODES));
        std::abort();  // no node to hand out, and the callers fill the one they get
    }
    BehaviourNode *node = sFree;
    sFree = node->next;
    node->type = type;
    node->mask = mask;
    node->priority = priority;
    node->flags = BN_ACTIVE;
    node->lateralTarget = node->speedTarget = 0.0f;
    node->lateralWeight = node->speedWeight = node->placement = 0.0f;

    BehaviourNode *after = nullptr;
    // Passing nodes of equal priority puts the new one behind them: a 3 added to 5, 3, 1 lands
    // between the 3 and the 1. Loading a snapshot relies on this to rebuild the saved order.
    for (BehaviourNode *p = state->head; p && p->priority >= priority; p = p->next) after = p;
    if (after) {
        node->next = after->next;
        after->next = node;
    } else {
        node->next = state->head;
        state->head = node;
    }
    return node;
}

void AIBRemoveBehaviour(AIBState *state, BehaviourNode *node)
{
    static const uint32_t kSlotOrder[AIB_SLOTS] = {
        AIB_SLOT_SPEED_LIMIT, AIB_SLOT_PATH_FOLLOW, AIB_SLOT_PIT_SPEED, AIB_SLOT_PIT_BOX,   AIB_SLOT_FOLLOW,
        AIB_SLOT_OVERTAKE,    AIB_SLOT_LANE_CHOICE, AIB_SLOT_SPARE,    AIB_SLOT_MODE_YIELD, AIB_SLOT_COMMON_YIELD};
    // Walking the links rather than the nodes lets the head be unlinked like any other node.
    BehaviourNode **link = &state->head;
    while (*link && *link != node) link = &(*link)->next;
    if (!node || !*link) {
        QKFatalError("Assertion Failure. File %s, Line %d.", kModule, 1818);
        return;
    }
    // The slot must be emptied before the node returns to the pool, or it would point at a node
    // that may soon belong to another car. The search stops at the first match, so a node should
    // sit in one slot at most.
    for (uint32_t s : kSlotOrder) {
        if (state->slots[s] == node) {
            state->slots[s] = nullptr;
            break;
        }
    }
    *link = node->next;
    node->type = BT_FREE;
    node->next = sFree;
    sFree = node;
}

static void RemoveAll(AIBState *state)
{
    while (state->head) AIBRemoveBehaviour(state, state->head);
}

// ------------------------------------------------------------------ car hooks

float AIBDriverValue(const SeasonTeamRecord *team, uint32_t word)
{
    if (!team) return 0.0f;
    float v;
    switch (word) {
    case 6: v = team->strength; break;
    case 7: v = team->teamValue; break;
    case 8: v = team->gapKeeping; break;
    case 9: v = team->defence; break;
    default: return 0.0f;
    }
    // A NaN would pass through both comparisons of the clamp, so it is caught first.
    if (std::isnan(v)) return 0.0f;
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// The flags tell which chains the car is in, so this has to run before they are cleared.
static void LeaveChains(AIBState *state)
{
    if (state->flags & AIBF_FOLLOW_CHAIN_IN) AIBFollowChainLeave(state);
    if (state->flags2 & AIBF2_PIT_CHAIN_IN) AIBPitChainLeave(state);
}

// Takes the car out of its chains, lists and counts, puts the fields back to their starting values
// and installs the same mode again. The mode and line are read first because the clearing
// overwrites them.
void AIBReset(AIBState *state)
{
    const uint8_t mode = state->mode, line = state->line;
    LeaveChains(state);
    RemoveAll(state);
    AIBModeLeaveCount(state);
    if (!(gReplayState & REPLAY_SEEKING) && AIBFormationIsInQueue(state->car)) AIBFormationRemove(state->car);

    // The half bit survives, so the car keeps its turn in the alternating update.
    state->flags &= AIBF_HALF;
    state->flagsCopy = 0;
    state->formationFlags = 0;
    state->spare = 0;
    state->blendLength = state->blendProgress = 0;
    state->waitCounter = 0;
    state->holdCountdown = 0;
    state->blendStart = state->blendEnd = 0.0f;
    state->head = nullptr;
    for (BehaviourNode *&s : state->slots) s = nullptr;
    state->mode = AIB_NO_MODE;
    state->line = state->previousLine = AIB_NO_LINE;
    AISupportBoundsClear(&state->bounds);
    state->lateralOffset = state->lateralOffset2 = 0.0f;
    state->lateralTarget = state->previousLateralTarget = state->smoothedTarget = 0.0f;
    state->lateralWeight = state->speedTarget = state->speedWeight = 0.0f;
    state->placement = 1.0f;
    state->changeBudget = 2.0f;
    state->second = state->third = QK_NO_OBJECT;
    state->lastLateralError = 0.0f;

    AIBSetMode(state, mode);
    // The old line returns only if setting the mode chose none; that is why the line was set to
    // AIB_NO_LINE above.
    if (state->line == AIB_NO_LINE) AIBSetLine(state, line, 0);
    AIStateInitBlock(&state->decision, state->car);
}

// Expects a zeroed state or one used before, since AIBReset walks the node list at head and
// carries the line over.
void AIBCarInit(AIBState *state, QKObjectHandle car)
{
    state->car = car;
    state->mode = 0;
    const AIBUpdateData *u = sUpdateObject ? reinterpret_cast<const AIBUpdateData *>(sUpdateObject->data) : nullptr;
    // A new car joins the half whose turn comes next, so it can think on the coming update tick.
    state->flags = u && u->half == 1 ? uint32_t(AIBF_HALF) : 0u;
    state->flags2 = 0;
    const uint32_t team = CarGetTeamIndex(car);
    if (team <= 3) {
        state->defaultLine = 5;  // the pace car and the service vehicles
    } else {
        const float skill = AIBDriverValue(GameControlSlotTeamRecord(CarGetIndex(car)), 6);
        const int32_t line = int32_t((1.0f - skill) * 4.0f);
        state->defaultLine = uint8_t(line > 3 ? 3 : line);
    }
    AIBReset(state);
}

void AIBCarRelease(AIBState *state)
{
    LeaveChains(state);
    RemoveAll(state);
    AIBModeLeaveCount(state);
    if (!(CarGetFlags(state->car) & CAR_FLAG_NO_PHYSICS) && AIBFormationIsInQueue(state->car))
        AIBFormationRemove(state->car);
}

// ------------------------------------------------------------------ snapshot record

// Record offsets of the fixed part.
enum : uint32_t {
    // These are byte positions in saved records, so moving one makes existing snapshots
    // unreadable. The slot indexes fill bytes 16 to 20, 22 to 25 and 27 between the other fields.
    REC_FLAGS = 0, REC_NODES = 4, REC_MODE = 6, REC_SPARE = 7, REC_LINE = 8, REC_PREVIOUS_LINE = 9,
    REC_BLEND_LENGTH = 10, REC_BLEND_PROGRESS = 12, REC_WAIT = 14, REC_SLOTS_A = 16, REC_DEFAULT_LINE = 21,
    REC_SLOTS_B = 22, REC_FORMATION = 26, REC_SLOT_10 = 27, REC_SECOND = 28, REC_BLEND_WINDOW = 32,
    REC_FIELD3 = 40, REC_LATERAL_WEIGHT = 44, REC_PLACEMENT = 48, REC_SMOOTHED = 52, REC_TARGET = 56,
    REC_SPEED_TARGET = 60, REC_SPEED_WEIGHT = 64, REC_BUDGET = 68, REC_PREVIOUS_TARGET = 72, REC_THIRD = 76,
    REC_PIT_SHIFT = 80, REC_SET_MODE_TIME = 84, REC_LAST_ERROR = 88, REC_HOLD = 92, REC_FLAGS2 = 93,
    REC_SLOT_MASK = 94, REC_BOUNDS = 96,
};
// Where each cache slot's list index is kept, by slot 1..10.
static const uint8_t kSlotOffset[AIB_SLOTS + 1] = {0, 17, 16, 18, 19, 20, 22, 23, 24, 25, 27};
// The float fields of the fixed part, all checked finite.
static const uint8_t kFixedFloats[] = {32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 80, 88};
// The parameter bytes (28 to 43) each type keeps, bit i for byte 28 + i.
static const uint16_t kParamBytes[BT_TYPES] = {0x00FF, 0x000D, 0x0FFF, 0xFFFF, 0xFFFF, 0xFFFF, 0,
                                               0,      0xFFFF, 0x03FF, 0,      0xFFF3, 0,      0xFFFF};

// Writing byte by byte fixes the order as low byte first and needs no alignment of the target.
static void Put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
static void Put32(uint8_t *p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }
static void PutF(uint8_t *p, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(p, u);
}
static uint32_t Get16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
static uint32_t Get32(const uint8_t *p) { return Get16(p) | Get16(p + 2) << 16; }
static float GetF(const uint8_t *p)
{
    uint32_t u = Get32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

uint32_t AIBStateRecordBytes(uint32_t nodes)
{
    return AIB_STATE_FIXED_BYTES + AIB_NODE_RECORD_BYTES * nodes + AI_DECISION_BYTES;
}

// Bytes the type does not keep are written as 0, so leftovers from a node's earlier use stay out
// of the record. The mask 0x000D, for example, keeps bytes 0, 2 and 3 and clears the rest.
static void SaveParams(const BehaviourNode *node, uint8_t *out)
{
    uint8_t bytes[16];
    for (uint32_t i = 0; i < 4; i++) Put32(bytes + 4 * i, node->params[i]);
    const uint16_t keep = node->type < BT_TYPES ? kParamBytes[node->type] : 0;
    for (uint32_t i = 0; i < 16; i++) out[i] = keep & (1u << i) ? bytes[i] : 0;
}

// The buffer must hold AIBStateRecordBytes of the list's length. Returns the bytes written.
uint32_t AIBSaveState(const AIBState *s, uint8_t *out)
{
    std::memset(out, 0, AIB_STATE_FIXED_BYTES);
    Put32(out + REC_FLAGS, s->flags);
    out[REC_MODE] = s->mode;
    out[REC_SPARE] = s->spare;
    out[REC_LINE] = s->line;
    out[REC_PREVIOUS_LINE] = s->previousLine;
    Put16(out + REC_BLEND_LENGTH, s->blendLength);
    Put16(out + REC_BLEND_PROGRESS, s->blendProgress);
    Put16(out + REC_WAIT, s->waitCounter);
    out[REC_DEFAULT_LINE] = s->defaultLine;
    out[REC_FORMATION] = s->formationFlags;
    Put32(out + REC_SECOND, s->second);
    PutF(out + REC_BLEND_WINDOW, s->blendStart);
    PutF(out + REC_BLEND_WINDOW + 4, s->blendEnd);
    PutF(out + REC_FIELD3, s->field3);
    PutF(out + REC_LATERAL_WEIGHT, s->lateralWeight);
    PutF(out + REC_PLACEMENT, s->placement);
    PutF(out + REC_SMOOTHED, s->smoothedTarget);
    PutF(out + REC_TARGET, s->lateralTarget);
    PutF(out + REC_SPEED_TARGET, s->speedTarget);
    PutF(out + REC_SPEED_WEIGHT, s->speedWeight);
    PutF(out + REC_BUDGET, s->changeBudget);
    PutF(out + REC_PREVIOUS_TARGET, s->previousLateralTarget);
    Put32(out + REC_THIRD, s->third);
    PutF(out + REC_PIT_SHIFT, s->pitShift);
    Put32(out + REC_SET_MODE_TIME, s->setModeTime);
    PutF(out + REC_LAST_ERROR, s->lastLateralError);
    out[REC_HOLD] = s->holdCountdown;
    out[REC_FLAGS2] = s->flags2;
    Put16(out + REC_SLOT_MASK, s->slotMask);
    AISupportBoundsSave(&s->bounds, out + REC_BOUNDS);

    // Slots are stored as positions in the list, since pointers would mean nothing after loading;
    // 255 marks an empty slot.
    for (uint32_t slot = 1; slot <= AIB_SLOTS; slot++) out[kSlotOffset[slot]] = 255;
    uint32_t n = 0;
    uint8_t *p = out + AIB_STATE_FIXED_BYTES;
    for (const BehaviourNode *node = s->head; node; node = node->next, n++, p += AIB_NODE_RECORD_BYTES) {
        for (uint32_t slot = 1; slot <= AIB_SLOTS; slot++)
            if (s->slots[slot] == node) out[kSlotOffset[slot]] = uint8_t(n);
        p[0] = node->type, p[1] = node->flags, p[2] = node->mask, p[3] = 0;
        PutF(p + 4, node->speedTarget);
        PutF(p + 8, node->lateralTarget);
        PutF(p + 12, node->priority);
        PutF(p + 16, node->lateralWeight);
        PutF(p + 20, node->speedWeight);
        PutF(p + 24, node->placement);
        SaveParams(node, p + 28);
    }
    Put16(out + REC_NODES, n);
    return uint32_t(p - out) + AIStateSave(&s->decision, p);
}

static bool LineValid(uint32_t line) { return line < AIB_LINES || line == AIB_NO_LINE; }

// Returns null for a usable record, else the name of the first bad field. The length and node
// count are tested first because the later reads depend on them.
const char *AIBCheckState(const uint8_t *in, uint32_t length, uint32_t *used)
{
    if (length < AIB_STATE_FIXED_BYTES) return "length (shorter than the fixed part)";
    const uint32_t n = Get16(in + REC_NODES);
    if (n > AIB_STATE_MAX_NODES) return "node count (above 9)";
    if (AIBStateRecordBytes(n) > length) return "node count (past the record's length)";
    if (in[REC_MODE] > 15 && in[REC_MODE] != AIB_NO_MODE) return "AIMode";
    if (!LineValid(in[REC_LINE])) return "current AI line";
    if (!LineValid(in[REC_PREVIOUS_LINE])) return "previous AI line";
    if (!LineValid(in[REC_DEFAULT_LINE])) return "default AI line";
    if (Get16(in + REC_BLEND_PROGRESS) > Get16(in + REC_BLEND_LENGTH)) return "blend progress (past its length)";
    for (uint32_t slot = 1; slot <= AIB_SLOTS; slot++) {
        // Must be empty or name one of the n nodes; loading would otherwise leave the slot
        // silently empty.
        const uint32_t index = in[kSlotOffset[slot]];
        if (index != 255 && index >= n) return "cache slot index";
    }
    for (uint8_t at : kFixedFloats)
        if (!std::isfinite(GetF(in + at))) return "float field not finite";
    if (const char *bad = AISupportBoundsCheck(in + REC_BOUNDS)) return bad;

    const uint8_t *p = in + AIB_STATE_FIXED_BYTES;
    for (uint32_t i = 0; i < n; i++, p += AIB_NODE_RECORD_BYTES) {
        if (p[0] >= BT_TYPES) return "node type";
        if (p[2] < 1 || p[2] > 3) return "node result mask";
        for (uint32_t at = 4; at <= 24; at += 4)
            if (!std::isfinite(GetF(p + at))) return "node float field not finite";
        // Priorities may stay equal or fall. A rise would make loading insert the node further
        // forward, and the list would differ from the one saved.
        if (i > 0 && GetF(p + 12) > GetF(p + 12 - AIB_NODE_RECORD_BYTES))
            return "node priority (above the one before)";
        // Path-follow nodes keep tuning offsets in params 0 and 1, lane-choice nodes in 1 to 3.
        // For other types the range 4 to 0 is empty and nothing is tested.
        const uint32_t refsFrom = p[0] == BT_PATH_FOLLOW ? 0 : p[0] == BT_LANE_CHOICE ? 1 : 4;
        const uint32_t refsTo = p[0] == BT_PATH_FOLLOW ? 2 : p[0] == BT_LANE_CHOICE ? 4 : 0;
        for (uint32_t k = refsFrom; k < refsTo; k++)
            if (!AIBTuningOffsetValid(Get32(p + 28 + 4 * k))) return "node tuning offset";
    }
    if (const char *bad = AIStateCheck(p)) return bad;
    if (used) *used = AIBStateRecordBytes(n);
    return nullptr;
}

// Refuses with 0 before anything is changed, so a bad record leaves the state as it was; otherwise
// returns the bytes used.
uint32_t AIBLoadState(AIBState *s, const uint8_t *in, uint32_t length)
{
    uint32_t used = 0;
    if (const char *bad = AIBCheckState(in, length, &used)) {
        QKDebugPrint("AI state record refused: %s.", bad);
        return 0;
    }
    const uint32_t n = Get16(in + REC_NODES);
    // The car's present nodes count as available because they go back to the pool before the new
    // ones are taken: 2 free plus 5 held is enough for 7. Running short later would end the
    // program in AIBAddBehaviour.
    if (AIBFreeNodeCount() + AIBListLength(s) < n) {
        QKDebugPrint("AI state record refused: node count (%u, the behaviour node pool is short).", n);
        return 0;
    }
    RemoveAll(s);
    s->flags = Get32(in + REC_FLAGS);
    s->mode = in[REC_MODE];
    s->spare = in[REC_SPARE];
    s->line = in[REC_LINE];
    s->previousLine = in[REC_PREVIOUS_LINE];
    s->blendLength = uint16_t(Get16(in + REC_BLEND_LENGTH));
    s->blendProgress = uint16_t(Get16(in + REC_BLEND_PROGRESS));
    s->waitCounter = uint16_t(Get16(in + REC_WAIT));
    s->defaultLine = in[REC_DEFAULT_LINE];
    s->formationFlags = in[REC_FORMATION];
    // Handles in the record belong to the snapshot's objects, so they are mapped to the present
    // ones.
    s->second = QKGameObjectRemapHandle(Get32(in + REC_SECOND));
    s->blendStart = GetF(in + REC_BLEND_WINDOW);
    s->blendEnd = GetF(in + REC_BLEND_WINDOW + 4);
    s->field3 = GetF(in + REC_FIELD3);
    s->lateralWeight = GetF(in + REC_LATERAL_WEIGHT);
    s->placement = GetF(in + REC_PLACEMENT);
    s->smoothedTarget = GetF(in + REC_SMOOTHED);
    s->lateralTarget = GetF(in + REC_TARGET);
    s->speedTarget = GetF(in + REC_SPEED_TARGET);
    s->speedWeight = GetF(in + REC_SPEED_WEIGHT);
    s->changeBudget = GetF(in + REC_BUDGET);
    s->previousLateralTarget = GetF(in + REC_PREVIOUS_TARGET);
    s->third = QKGameObjectRemapHandle(Get32(in + REC_THIRD));
    s->pitShift = GetF(in + REC_PIT_SHIFT);
    s->setModeTime = Get32(in + REC_SET_MODE_TIME);
    s->lastLateralError = GetF(in + REC_LAST_ERROR);
    s->holdCountdown = in[REC_HOLD];
    s->flags2 = in[REC_FLAGS2];
    s->slotMask = uint16_t(Get16(in + REC_SLOT_MASK));
    AISupportBoundsLoad(&s->bounds, in + REC_BOUNDS);

    for (BehaviourNode *&slot : s->slots) slot = nullptr;
    const uint8_t *p = in + AIB_STATE_FIXED_BYTES;
    for (uint32_t i = 0; i < n; i++, p += AIB_NODE_RECORD_BYTES) {
        BehaviourNode *node = AIBAddBehaviour(s, p[0], p[2], GetF(p + 12));
        // Replaces the BN_ACTIVE that AIBAddBehaviour has just set, so a resting node stays at
        // rest.
        node->flags = p[1];
        node->speedTarget = GetF(p + 4);
        node->lateralTarget = GetF(p + 8);
        node->lateralWeight = GetF(p + 16);
        node->speedWeight = GetF(p + 20);
        node->placement = GetF(p + 24);
        uint8_t bytes[16];
        // The same mask as in saving, so stray bytes in a record cannot reach params the type does
        // not keep.
        for (uint32_t k = 0; k < 16; k++) bytes[k] = kParamBytes[node->type] & (1u << k) ? p[28 + k] : 0;
        for (uint32_t k = 0; k < 4; k++) node->params[k] = Get32(bytes + 4 * k);
        // The followed car is a handle of the snapshot's objects.
        if (node->type == BT_FORMATION_FOLLOW || node->type == BT_FOLLOW_CAR)
            node->params[0] = QKGameObjectRemapHandle(node->params[0]);
        for (uint32_t slot = 1; slot <= AIB_SLOTS; slot++)
            if (in[kSlotOffset[slot]] == i) s->slots[slot] = node;
    }
    AIStateLoad(&s->decision, p);
    return used;
}

// ------------------------------------------------------------------ utilities

void AIBBestReset()
{
    sBestCount = 0;
    sBestValue = sBestScore = 0.0f;
}

void AIBBestOffer(float value, float score)
{
    // The first offer is taken whatever its score, even a negative one; on a tie the earlier offer
    // stays.
    if (sBestCount == 0 || score > sBestScore) sBestValue = value, sBestScore = score;
    sBestCount++;
}

void AIBBestGet(float *value, float *score)
{
    *value = sBestValue;
    *score = sBestScore;
}

uint32_t AIBBestCount() { return sBestCount; }

void AIBSetWaitTimer(AIBState *state, uint16_t n)
{
    state->flags |= AIBF_WAIT_TIMER;
    state->waitCounter = n;
}

uint32_t AIBWaitTimerExpired(const AIBState *state)
{
    // Without the flag a counter of 0 means no timer was set, not that one has run out. A timer
    // set to 0 has expired at once.
    return (state->flags & AIBF_WAIT_TIMER) && state->waitCounter == 0 ? 1 : 0;  // the counter is unsigned
}

uint32_t AIBUsesWideBand(const AIBState *s)
{
    auto wide = [](uint8_t line) { return line >= 8 && line <= 10; };
    // The previous line counts as well, but only while flag 0x40 is set.
    if (wide(s->line) || ((s->flags & 0x40) && wide(s->previousLine))) return 1;
    if (s->mode == 6 || s->mode == 7 || s->mode == 8) return 1;
    if (s->mode == 5 && (s->flags & AIBF_WATCH_AHEAD)) return 1;
    return s->flags & AIBF_IN_INCIDENT ? 1 : 0;
}

// ------------------------------------------------------------------ the AIBUpdate object

static AIBUpdateData *UpdateData(QKGameObject *o) { return reinterpret_cast<AIBUpdateData *>(o->data); }

// Handles the cars whose half bit matches this tick's half, then flips the half, so a car gets its
// turn on every second tick.
static void AIBUpdateTick(QKGameObject *o)
{
    AIBUpdateData *d = UpdateData(o);
    const uint32_t h = d->half == 1 ? uint32_t(AIBF_HALF) : 0u;
    // Bounded by the table size in case the active count is larger; slot numbers out of range are
    // skipped.
    const int32_t count = gActiveCount < int32_t(GAMECONTROL_SLOTS) ? gActiveCount : int32_t(GAMECONTROL_SLOTS);
    for (int32_t i = 0; i < count; i++) {
        const int32_t slot = gActiveSlots[i];
        if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) continue;
        const QKObjectHandle car = gDriverSlots[slot].carObject;
        AIBState *state = CarGetAIBState(car);
        if (!state || (state->flags & AIBF_HALF) != h) continue;
        if (RaceProcedure *procedure = CarGetRaceProcedure(car)) RaceProcedureUpdate(procedure);
        AIBThink(state);
        AIBFormationUpdate(car);
    }
    d->half = d->half == 0 ? 1 : 0;
}

static void AIBUpdateCreate(QKGameObject *o, uint32_t)
{
    *UpdateData(o) = AIBUpdateData{0, 0};
    sUpdateObject = o;
}

static void AIBUpdateDestroy(QKGameObject *o)
{
    // Clears the pointer only if it still names this object, so destroying an old one does not
    // lose its replacement.
    if (sUpdateObject == o) sUpdateObject = nullptr;
}

static uint32_t AIBUpdateSave(QKGameObject *o, uint8_t *out)
{
    Put32(out, UpdateData(o)->half);
    Put32(out + 4, UpdateData(o)->thinks);
    return 8;
}

static void AIBUpdateLoad(QKGameObject *o, const uint8_t *in, uint32_t)
{
    UpdateData(o)->half = Get32(in) == 1 ? 1 : 0;  // the flag only ever holds 0 or 1
    UpdateData(o)->thinks = Get32(in + 4);
    // A loaded object becomes the current one here, since the pointer itself is not part of the
    // record.
    sUpdateObject = o;
}

QKGameObjectClass gAIBUpdateClass = {
    0, QKCLASS_UNREGISTERED, AIBUpdateTick, nullptr, AIBUpdateCreate, AIBUpdateDestroy, AIBUpdateSave,
    AIBUpdateLoad, nullptr, nullptr, 20, "AIBUpdate", 8,
};

QKGameObject *AIBUpdateObject() { return sUpdateObject; }

void AIBUpdateCountTick()
{
    if (sUpdateObject) UpdateData(sUpdateObject)->thinks++;
}
