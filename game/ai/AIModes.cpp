/*
 * Rebuilds the list of behaviour nodes that drives a car whenever its mode changes. AIBSetMode
 * settles the chains, empties the list, installs the nodes of the new mode and picks a line, then
 * adds the nodes shared by modes 0 to 15 except 4 and 9. Nodes carry four raw 32-bit parameters,
 * and those that other code must find again are also kept in the state's slots. Modes 12 to 15
 * work out stopping points from the incident car or the grid positions. The count of cars in mode
 * 1 is shared by all cars and must change once per entry and once per exit.
 */
#include "game/ai/AIModes.h"

#include "game/ai/AIBConvoy.h"
#include "engine/QKDebug.h"
#include "game/ai/AIBPitStop.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AILines.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIDriver.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/frontend/FrontEnd.h"
#include "game/race/PitLane.h"
#include "game/race/RaceControl.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"

#include <bit>
#include <cmath>

namespace {

constexpr uint32_t kExtraBehavioursOption = 27;
constexpr float kMph5 = 446.94f, kMph20 = 1787.78f, kMph50 = 4469.44f;

// Node parameters are plain 32-bit words, so a float goes in by its bit pattern: 1.0 is stored as
// 0x3F800000, not as 1.
uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }
// Gives the byte offset of a tuning word (word 3 is 12), whereas TuningValue copies the word's
// contents. A copy keeps the value it had when the node was installed.
uint32_t TuningRef(uint32_t word) { return 4u * word; }
uint32_t TuningValue(uint32_t word)
{
    const uint32_t *w = AIBTuningWords();
    return w && word < AIB_TUNING_WORDS ? w[word] : 0u;
}

// Zeroes all four parameters, so callers fill in just those they need. Slot 0 means the node is
// recorded in no slot; an inactive node stays in the list with BN_ACTIVE cleared.
BehaviourNode *Install(AIBState *s, uint8_t type, uint8_t mask, float priority, uint32_t slot = 0,
                       bool active = true)
{
    BehaviourNode *n = AIBAddBehaviour(s, type, mask, priority);
    n->params[0] = n->params[1] = n->params[2] = n->params[3] = 0;
    if (!active) n->flags = uint8_t(n->flags & ~BN_ACTIVE);
    if (slot >= 1 && slot <= AIB_SLOTS) s->slots[slot] = n;
    return n;
}

float CarLength(const CarRecord *car)
{
    return car && car->halfExtent[2] > 0.0f ? 2.0f * car->halfExtent[2] : 46000.0f;
}

bool IsPaceCar(const CarRecord *car) { return car && gServiceSlot >= 0 && car->index == gServiceSlot; }

// The car's lateral distance from AI line 8 at its node, in length units.
float OffCrawlLine(const AIVarsRecord *v)
{
    const TrackAINode *node = v ? TrackAIGetNode(v->position.node, v->position.set) : nullptr;
    if (!node) return 0.0f;
    // Laterals run from -1 to 1 across the road, so one unit is half the width: a difference of
    // 0.5 on a road 200000 wide is 50000. With no node the result is 0, which callers take as
    // being on the line.
    return std::fabs(AIBLineLateralAt(8, &v->position) - v->carLateral) * node->width * 0.5f;
}

// Yield-behind node aimed back from a node: parameter 3 holds the car's node
// and the node a distance behind the reference node.
void YieldAimedBack(AIBState *s, const CarRecord *car, uint8_t byte0, float p1, int32_t fromNode, float behind)
{
    BehaviourNode *n = Install(s, BT_YIELD_BEHIND, 3, 0.4f);
    n->params[0] = byte0;
    n->params[1] = F(p1);
    n->params[2] = F(kMph5);
    // Turns the distance into whole nodes, rounding towards zero: at 40000 per node, 500000 is
    // 12.5 and so 12 nodes back. Without track data the reference node itself is used.
    const int32_t back = gTrackNodeCount > 0 && gTrackLength > 0.0f
                             ? TrackAIWrapNode(fromNode, -int32_t(behind / (gTrackLength / float(gTrackNodeCount))))
                             : fromNode;
    // The car's node goes in the low half and the aimed node in the high half. The 16-bit casts
    // stop the sign bits of a node of -1 from spilling into the other half.
    n->params[3] = uint32_t(uint16_t(car->trackNode)) | uint32_t(uint16_t(back)) << 16;
}

// Unlike YieldAimedBack, this records its node in a slot, so the two kinds can be installed side
// by side and this one found again.
void ModeYield(AIBState *s, float p1)
{
    BehaviourNode *n = Install(s, BT_YIELD_BEHIND, 3, 0.4f, AIB_SLOT_MODE_YIELD);
    n->params[0] = 0x41;
    n->params[1] = F(p1);
    n->params[2] = F(kMph5);
}

// Adds nothing when the car has no target. Both distances scale with the car's own length: the
// fallback of 46000 gives 115000 and 230000.
void ServiceTarget(AIBState *s, const CarRecord *car)
{
    const QKObjectHandle target = SafetyCarsVehicleTarget(car->handle);
    if (target == QK_NO_OBJECT) return;
    BehaviourNode *n = Install(s, BT_FOLLOW_CAR, 2, 0.4f, AIB_SLOT_FOLLOW);
    n->params[0] = uint32_t(target);
    n->params[1] = F(60.0f);
    n->params[2] = F(2.5f * CarLength(car));
    n->params[3] = F(5.0f * CarLength(car));
}

// The first argument ends up in the lowest byte: Bytes(1, 5, 0, 140) is 0x8C000501. Tests such as
// bytes & 0x40 therefore look at the first argument.
uint32_t Bytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// Using floor handles both ends of the lap: -0.01 becomes 0.99 and 1.0 becomes 0.
float Wrap01(float f) { return f - std::floor(f); }

// Wraps the fraction, so callers may pass a point before or past the start line. It records no
// slot; the callers put the node in AIB_SLOT_PIT_BOX themselves.
BehaviourNode *StopNode(AIBState *s, uint8_t mask, float priority, uint32_t bytes, float fraction, float lateral)
{
    BehaviourNode *n = Install(s, BT_TARGET_STOP, mask, priority);
    n->params[0] = bytes;
    n->params[1] = F(Wrap01(fraction));
    n->params[2] = F(lateral);
    return n;
}

// The lateral of a point as the position's node reads it, made into a lap
// fraction from the start line too.
bool Locate(const QKVector &p, TrackPosition *at, float *fraction)
{
    *at = TrackPosition{-1, 0, 0.0f, 0};
    // The search answers 0 when it finds a node. On failure the caller's fraction is left as it
    // was, so it must not be used unless this returns true.
    if (TrackAIFindNode(at, &p) != 0) return false;
    *fraction = TrackAIFromLapFraction(gFindFraction);
    return true;
}

// Mode 12: legs towards the incident car.
void IncidentLegs(AIBState *s, CarRecord *car, const AIVarsRecord *v)
{
    const CarRecord *incident = CarGetRecord(SafetyCarsGetIncidentCar());
    TrackPosition at{};
    float f = 0.0f;
    bool located = incident && incident->body && Locate(incident->body->current->position, &at, &f);
    // Falls back on the track position in the car's record when the body is missing or cannot be
    // placed on a node.
    if (!located && incident && incident->trackNode >= 0) {
        at = TrackPosition{incident->trackNode, incident->route, incident->trackFraction, 0};
        f = incident->lapFraction;
        located = true;
    }
    if (!located) {
        QKDebugPrint("AI mode 12: no track position of the incident car; no leg.");
    } else {
        const float lap = gTrackLength > 0.0f ? gTrackLength : 1.0f;
        const float I = incident->body ? TrackAILateralOf(at.node, at.set, &incident->body->current->position) : 0.0f;
        const float R = AIBLineLateralAt(8, &at);
        uint32_t bytes = 0;
        uint8_t byte3 = 0;
        float fraction = f, lateral = 0.0f, angle = 0.0f;
        // Sets the stopping point along the lap and across the road by teamIndex: 3 stops 400000
        // before the incident, 2 stops 120000 past it, and the rest 80000 before it. Bit 0x40 of
        // the first byte, absent for 3, asks for the exact placement built further down.
        switch (car->teamIndex) {
        case 3:
            bytes = Bytes(1, 5, 0, 140);
            fraction = f - 400000.0f / lap;
            lateral = std::fmin(0.75f, std::fmax(-0.75f, I));
            break;
        case 2:
            bytes = Bytes(0x41, 10, 12, 100), byte3 = 2;
            fraction = f + 120000.0f / lap;
            lateral = std::fmin(0.8f, std::fmax(-1.5f, I));
            break;
        default: {
            bytes = Bytes(0x41, 20, 16, 100), byte3 = 2;
            fraction = f - 80000.0f / lap;
            if (fraction < 0.0f) fraction += 1.0f;
            float x, y, factor;
            if (SafetyCarsTrackBlocked() == 1) {
                x = std::fmax(I + 0.05f, R), y = std::fmax(I - 0.3f, R);
                factor = (y - x) * 2.857142f;
            } else {
                x = std::fmin(I + 0.1f, 0.8f), y = std::fmax(I, R);
                factor = (y - x) * 1.6666666f;
            }
            // The factor is held to -1..1 and scaled by a tenth of pi, so the car is turned by at
            // most 18 degrees either way; -0.71 gives about -13 degrees.
            angle = std::fmin(1.0f, std::fmax(-1.0f, factor)) * 0.31415927f;
            lateral = y;
            break;
        }
        }
        if (const TrackAINode *node = TrackAIGetNode(at.node, at.set)) {
            float lo = -1.0f, hi = 1.0f;
            // A slot mask of 0 would select nothing, so 1 stands in for it. The lateral is clamped
            // just when the call reports limits.
            if (TrackAILateralLimits(node, s->slotMask ? s->slotMask : 1u, &lo, &hi))
                lateral = std::fmin(hi, std::fmax(lo, lateral));
        }
        BehaviourNode *leg = StopNode(s, 3, 0.3f, bytes, fraction, lateral);
        leg->params[3] = byte3;
        s->slots[AIB_SLOT_PIT_BOX] = leg;
        if (bytes & 0x40) {
            // The parking placement: the point at the leg, the node's axes
            // turned by the angle, dropped onto the road (a sweep that finds
            // none keeps the point) unless the car passes through things;
            // raised to the car's ride height. Turned from the axes of the
            // node the point lies on (the call answers only whether it found
            // one).
            QKVector p{};
            const float along = TrackAIToLapFraction(Wrap01(fraction));
            // The index is capped at the last node because a fraction that rounds up to 1 would
            // otherwise point one past the end.
            const TrackAINode *node = TrackAIPointAtDistance(0, &p, along, lateral)
                                          ? TrackAIGetNode(std::min(int32_t(along * float(gTrackNodeCount)), gTrackNodeCount - 1), 0)
                                          : nullptr;
            if (AICarHold *hold = AICarHoldOf(car); hold && node) {
                QKMatrix m{};
                const float c = std::cos(angle), sn = std::sin(angle);
                const float fx = node->forward[0], fz = node->forward[2];
                // Turns the node's forward axis in the x-z plane and derives the side axis from it
                // at a right angle. Height is left out, so the matrix is level until the ground
                // step: forward (0, 0, 1) with angle 0 gives side (1, 0, 0).
                m.m[2][0] = fx * c - fz * sn, m.m[2][2] = fx * sn + fz * c;
                m.m[0][0] = m.m[2][2], m.m[0][2] = -m.m[2][0];
                m.m[1][1] = 1.0f;
                m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z, m.m[3][3] = 1.0f;
                if (!(car->flags2 & CAR2_GHOST)) GridPositionPlaceAt(&m);
                CarRaiseToRideHeight(car, &m);
                // Stored after the ground and ride height steps, so the hold and
                // AIBSetTargetPlacement receive the same finished matrix.
                hold->targetPlacement = m;
                hold->hasTarget = 1;
                AIBSetTargetPlacement(car, m);
            }
        }
    }
    uint8_t line = 8;
    if (SafetyCarsIncidentStopped()) {
        line = SafetyCarsTrackBlocked() == 1 ? 5 : 4;
        if (OffCrawlLine(v) >= 40000.0f) YieldAimedBack(s, car, 0x8d, 2600000.0f, car->trackNode, 500000.0f);
    } else {
        YieldAimedBack(s, car, 0x8d, 2600000.0f, car->trackNode, 500000.0f);
    }
    ModeYield(s, 1000000.0f);
    ServiceTarget(s, car);
    AIBSetLineOverDistance(s, line, 100000.0f);
}

// Mode 13: to an access point of the incident.
void AccessLeg(AIBState *s, CarRecord *car, const AIVarsRecord *v)
{
    const int32_t access = SafetyCarsNearestAccess(car->handle);
    const QKMatrix *grid = GridPositionFind(2, SafetyCarsAccessNode(access));
    TrackPosition at{};
    float f = 0.0f;
    if (!grid) {
        QKDebugPrint("AI mode 13: no grid position of type 2 at the access point; no leg.");
    } else if (Locate(QKVector{grid->m[3][0], grid->m[3][1], grid->m[3][2], 1.0f}, &at, &f)) {
        const TrackAINode *node = TrackAIGetNode(at.node, at.set);
        float lo = -1.0f, hi = 1.0f;
        if (node) TrackAILateralLimits(node, 1, &lo, &hi);
        const float perLength = node ? AINodeLateralScale(node) : 0.0f;
        float fraction = f + 150000.0f / (gTrackLength > 0.0f ? gTrackLength : 1.0f);
        if (fraction > 1.0f) fraction -= 1.0f;
        BehaviourNode *leg = StopNode(s, 3, 0.3f, Bytes(1, 10, 20, 100), fraction,
                                      lo - AIBLineLateralAt(8, &at) + 22000.0f * perLength);
        s->slots[AIB_SLOT_PIT_BOX] = leg;
    }
    if (OffCrawlLine(v) >= 40000.0f) {
        const CarRecord *incident = CarGetRecord(SafetyCarsGetIncidentCar());
        YieldAimedBack(s, car, 0x8d, 2600000.0f, incident ? incident->trackNode : car->trackNode, 500000.0f);
    } else {
        AIBSetLineOverDistance(s, 8, 100000.0f);
    }
    ModeYield(s, 1000000.0f);
    ServiceTarget(s, car);
}

// Mode 14: from the access point to the incident.
void IncidentFromAccess(AIBState *s, CarRecord *car, const AIVarsRecord *v)
{
    BehaviourNode *slow = Install(s, BT_FIXED_SPEED, 2, 0.3f);
    slow->params[0] = F(kMph5);
    slow->params[1] = F(0.1f);
    if (s->line != 4 && s->line != 5) {
        if (OffCrawlLine(v) >= 40000.0f) {
            const CarRecord *incident = CarGetRecord(SafetyCarsGetIncidentCar());
            YieldAimedBack(s, car, 0x85, 3600000.0f, incident ? incident->trackNode : car->trackNode, 1000000.0f);
        } else {
            AIBSetLineOverDistance(s, SafetyCarsTrackBlocked() == 1 ? 5 : 4, 100000.0f);
        }
    }
    ModeYield(s, 700000.0f);
    ServiceTarget(s, car);
}

// Mode 15: park up at a service spot.
void ParkUp(AIBState *s, CarRecord *car)
{
    // The pace car looks up its spot with -1, other cars with 0.
    const QKMatrix *grid = GridPositionFind(3, IsPaceCar(car) ? -1 : 0);
    TrackPosition at{};
    float f = 0.0f;
    if (!grid) {
        QKDebugPrint("AI mode 15: no grid position of type 3; no leg.");
    } else {
        const QKVector p{grid->m[3][0], grid->m[3][1], grid->m[3][2], 1.0f};
        if (Locate(p, &at, &f)) {
            BehaviourNode *leg = StopNode(s, 3, 0.3f, Bytes(0x41, 10, 10, 150), f,
                                          TrackAILateralOf(at.node, at.set, &p) - AIBLineLateralAt(10, &at));
            leg->params[3] = 2;
            s->slots[AIB_SLOT_PIT_BOX] = leg;
            if (AICarHold *hold = AICarHoldOf(car)) {
                hold->targetPlacement = *grid;
                CarRaiseToRideHeight(car, &hold->targetPlacement);
                hold->hasTarget = 1;
                AIBSetTargetPlacement(car, hold->targetPlacement);
            }
        }
    }
    AIBSetLineOverDistance(s, 10, 500000.0f);
}

void FormationFollowNode(AIBState *s, const CarRecord *car, uint8_t mode, bool afterPit)
{
    const bool u = car && car->procedure.restartLap > 0;
    const bool special = gFeatureEvent != 0;
    const float len = CarLength(car);
    BehaviourNode *n = Install(s, BT_FORMATION_FOLLOW, 2, 0.4f, AIB_SLOT_FOLLOW);
    n->params[0] = uint32_t(QK_NO_OBJECT);
    n->params[1] = F((mode == 1 || mode == 10) && u ? 120.0f : 100.0f);
    if ((mode == 1 || mode == 10) && s->line != 5) {
        n->params[2] = F((u ? 2.5f : 0.5f) * len);
        n->params[3] = F((u ? 5.5f : 2.5f) * len);
    } else {
        n->params[2] = F((special ? 4.5f : 2.5f) * len);
        n->params[3] = F((special ? 8.0f : 5.0f) * len);
    }
    // Clears bits 0x2 and 0x8 left by an earlier mode; 0x2 comes back just for a car arriving from
    // mode 8. Bit 0x1 is not cleared here.
    s->formationFlags = uint8_t((s->formationFlags | AIBFF_CANDIDATE) & ~0x0Au);
    if (afterPit) s->formationFlags |= 0x2;
    else if (mode == 5 || mode == 10) s->formationFlags |= 0x1;
}

// The mode 7 pit-lane nodes, shared by mode 8.
void PitLaneNodes(AIBState *s, const CarRecord *car, bool stopNode)
{
    // Mode 7 takes an inactive stop node here. Mode 8 passes false because it has already
    // installed an active one, which a second install would push out of the slot.
    if (stopNode) {
        BehaviourNode *stop = Install(s, BT_TARGET_STOP, 3, 0.3f, AIB_SLOT_PIT_BOX, false);
        stop->params[0] = 0;
    }
    BehaviourNode *f = Install(s, BT_FORMATION_FOLLOW, 2, 0.4f, AIB_SLOT_FOLLOW);
    f->params[0] = uint32_t(QK_NO_OBJECT);
    f->params[1] = F(-1.0f);
    f->params[2] = F(2.5f * CarLength(car));
    f->params[3] = F(5.0f * CarLength(car));
    if (RaceControlGetState() == RACE_STATE_CAUTION)
        s->formationFlags = uint8_t((s->formationFlags | AIBFF_CANDIDATE) & ~0x0Au);
    BehaviourNode *limit = Install(s, BT_FIXED_SPEED, 2, 0.3f, AIB_SLOT_PIT_SPEED, false);
    limit->params[0] = F(kMph50);
    limit->params[1] = F(0.1f);
}

uint8_t GridLine(const AIBState *s, const CarRecord *car)
{
    if (!car || car->teamIndex == 0) return 6;
    if (car->procedure.restartLap > 0) return s->defaultLine;
    const int32_t slot = car->gridSlot;
    if (gFeatureEvent != 0) {
        static const uint8_t kLines[3] = {5, 6, 4};
        return kLines[((slot % 3) + 3) % 3];
    }
    return slot % 2 == 0 ? 5 : 4;
}

// Marks whether the new mode wants the car in each chain, and takes it out of a chain it is in but
// no longer wanted for. Joining is not done here; it just sets the wanted bits.
void ChainStep(AIBState *s, const CarRecord *car, uint8_t mode)
{
    const QKObjectHandle h = car ? car->handle : QK_NO_OBJECT;
    if (AIBFollowChainWanted(h, mode)) s->flags |= 0x400000;
    else s->flags &= ~uint32_t(0x400000);
    if ((s->flags & AIBF_FOLLOW_CHAIN_IN) && !(s->flags & 0x400000)) {
        AIBFollowChainLeave(s);
        s->flags &= ~uint32_t(AIBF_FOLLOW_CHAIN_IN);
    }
    if (AIBPitChainWanted(h, mode)) s->flags2 |= 0x2;
    else s->flags2 = uint8_t(s->flags2 & ~0x2u);
    if ((s->flags2 & AIBF2_PIT_CHAIN_IN) && !(s->flags2 & 0x2)) {
        AIBPitChainLeave(s);
        s->flags2 = uint8_t(s->flags2 & ~AIBF2_PIT_CHAIN_IN);
    }
}

}  // namespace

// Settles the chains for a mode without touching the car's nodes or its stored mode.
void AIBModesChainStep(AIBState *state, uint8_t mode)
{
    ChainStep(state, CarGetRecord(state->car), mode);
}

// Storing AIB_NO_MODE makes a second call harmless to the count, and lets a later entry into mode
// 1 be counted again.
void AIBModeLeaveCount(AIBState *state)
{
    if (state->mode == 1 && !(gRaceOptions[0] & 0x8000000) && gCautionCarCount > 0) gCautionCarCount--;
    state->mode = AIB_NO_MODE;
}

uint32_t AIBIsInPitMode(const AIBState *state)
{
    if (state->mode >= 6 && state->mode <= 8) return 1;
    // Mode 9 counts as a pit mode only while the car's procedure has it in the lane zone.
    if (state->mode != 9) return 0;
    const CarRecord *r = CarGetRecord(state->car);
    return r && (r->procedure.flags & RP_ZONE_LANE) ? 1 : 0;
}

// Setting the mode the car already has still rebuilds every node, so parameters changed since the
// last call are lost. The old mode is read first because the count, the formation bits and the
// line step all depend on it.
void AIBSetMode(AIBState *s, uint8_t mode)
{
    const uint8_t old = s->mode;
    CarRecord *car = CarGetRecord(s->car);
    const AIVarsRecord *v = AIVarsOf(car);
    const bool pace = IsPaceCar(car);
    // Must come before the list is emptied and the mode replaced, so the chain-leaving calls still
    // see the old nodes and the old mode.
    ChainStep(s, car, mode);
    while (s->head) AIBRemoveBehaviour(s, s->head);
    const bool counting = !(gRaceOptions[0] & 0x8000000);
    // The count of cars in mode 1 follows the cars in it: a car that stays
    // in mode 1 (a reset re-entering it) is not counted twice.
    if (counting && old == 1 && mode != 1 && gCautionCarCount > 0) gCautionCarCount--;
    s->mode = mode;
    s->formationFlags = uint8_t(s->formationFlags & ~AIBFF_CANDIDATE);
    if (AICarHold *hold = AICarHoldOf(car)) hold->holdByte = 0;

    switch (mode) {
    case 0: break;
    // Modes 1, 10 and 5 share one path entered at different points: 1 adds the count, 1 and 10 set
    // the grid line, and all three get the follow node. The line has to be set first because
    // FormationFollowNode reads it.
    case 1:
        if (counting && old != 1) gCautionCarCount++;
        [[fallthrough]];
    case 10: AIBSetLine(s, GridLine(s, car), 0); [[fallthrough]];
    case 5:
        FormationFollowNode(s, car, mode, old == 8);
        if (mode == 5 || mode == 10) Install(s, BT_CLOSING_LIMIT, 2, 0.4f);
        if (pace && mode == 5) {
            // Installed inactive but fully set up, so switching it on later needs no more than the
            // flag.
            BehaviourNode *n = Install(s, BT_YIELD_BEHIND, 2, 0.4f, AIB_SLOT_MODE_YIELD, false);
            n->params[0] = Bytes(0x0c, 6, 0, 0);
            n->params[1] = F(2000000.0f);
            n->params[2] = F(kMph5);
        }
        break;
    case 2:
        AIBSetLineOverDistance(s, 8, 1000000.0f);
        if (car) RaceProcedureRequestPit(&car->procedure, PIT_REQUEST_RETIRE, 0);
        break;
    case 3:
        AIBSetLineOverDistance(s, 6, 1000000.0f);
        if (car) RaceProcedureRequestPit(&car->procedure, PIT_REQUEST_RETIRE, 0);
        break;
    case 4: AIBSetLine(s, v && v->carLateral > 0.0f ? 4 : 5, 0); break;
    case 6: {
        BehaviourNode *n = Install(s, BT_FIXED_SPEED, 2, 0.3f, AIB_SLOT_PIT_SPEED, false);
        n->params[0] = F(kMph50);
        n->params[1] = F(0.1f);
        break;
    }
    case 7: PitLaneNodes(s, car, true); break;
    case 8:
        AIBSetLine(s, 7, 0);
        s->flags &= ~uint32_t(0x8000);
        // The node has to be in its slot before the pit stop target is set, since Install zeroes
        // the parameters of whatever it adds.
        Install(s, BT_TARGET_STOP, 3, 0.3f, AIB_SLOT_PIT_BOX);
        AIBSetPitStopTarget(car);
        PitLaneNodes(s, car, false);
        break;
    case 9:
        if (!(s->flags & AIBF_LINE_CHOSEN)) AIBSetLine(s, s->defaultLine, 0);
        // Records where the car stands at this moment as the matrix to hold; without a body the
        // earlier matrix stays.
        if (AICarHold *hold = AICarHoldOf(car)) {
            hold->holdByte = 7;
            if (car->body) hold->holdMatrix = car->body->current->matrix;
        }
        break;
    case 11: {
        BehaviourNode *n = Install(s, BT_YIELD_BEHIND, 3, 0.4f, AIB_SLOT_MODE_YIELD);
        n->params[0] = 1;
        n->params[1] = F(1000000.0f);
        n->params[2] = F(kMph5);
        if (car) ServiceTarget(s, car);
        AIBSetLine(s, 9, 0);
        break;
    }
    case 12:
        if (car) IncidentLegs(s, car, v);
        break;
    case 13:
        if (car) AccessLeg(s, car, v);
        break;
    case 14:
        if (car) IncidentFromAccess(s, car, v);
        break;
    case 15:
        if (car) ParkUp(s, car);
        break;
    default: break;
    }
    // Every mode but 0 chooses its line (keeping it is a choice too).
    if (mode >= 1 && mode <= 15) s->flags |= AIBF_LINE_CHOSEN;

    if (mode <= 15 && mode != 4 && mode != 9) {
        // The common line step.
        const bool keepPitLine = old == 8 && RaceControlGetState() == RACE_STATE_CAUTION;
        // Modes 1 to 15 have just set the chosen flag, so only mode 0 picks a line here, and not
        // if a caller set the flag beforehand. A car coming from mode 8 under caution keeps its
        // line.
        if (!keepPitLine && !(s->flags & AIBF_LINE_CHOSEN)) {
            if (old == AIB_NO_MODE) {
                AIBSetLine(s, s->defaultLine, 0);
            } else if (car && (car->procedure.flags & RP_LEAVE_LANE)) {
                AIBSetLineOverDistance(s, s->defaultLine, 100000.0f);
            } else {
                float distance = 500000.0f;
                bool doubled = false;
                if (old == 1) {
                    distance = s->line == 4 ? 1500000.0f : 3000000.0f;
                    if (s->line != AIB_NO_LINE && v && v->position.node >= 0 &&
                        std::fabs(TrackAILineCurvatureAhead(v->position.node, v->position.set, s->line, 1500000.0f)) >
                            0.7f) {
                        distance *= 2.0f;
                        doubled = true;
                    }
                }
                AIBSetLineOverDistance(s, s->defaultLine, distance);
                // The line change starts no blend when the car is already on its default line, so
                // the flag is checked before the speed is blended as well.
                if (doubled && (s->flags & (AIBF_BLEND_THINKS | AIBF_BLEND_WINDOW))) s->flags |= AIBF_BLEND_SPEED;
            }
        }
        // The common nodes.
        if (gGameOptions[kExtraBehavioursOption]) {
            BehaviourNode *path = Install(s, BT_PATH_FOLLOW, 2, 0.35f, AIB_SLOT_PATH_FOLLOW);
            path->params[0] = TuningRef(2);
            path->params[1] = TuningRef(3);
            BehaviourNode *lane = Install(s, BT_LANE_CHOICE, 1, 0.6f, AIB_SLOT_LANE_CHOICE);
            // Parameter 0 is a copied value and the other three are byte offsets; the two kinds
            // must not be swapped.
            lane->params[0] = TuningValue(9);
            lane->params[1] = TuningRef(6), lane->params[2] = TuningRef(7), lane->params[3] = TuningRef(8);
        }
        BehaviourNode *over = Install(s, BT_OVERTAKE, 3, 0.9f, AIB_SLOT_OVERTAKE);
        for (uint32_t k = 0; k < 4; k++) over->params[k] = TuningValue(9 + k);
        Install(s, BT_FIXED_SPEED, 2, 0.5f, AIB_SLOT_SPEED_LIMIT, false);
        // Service cars (teamIndex 1 to 3) and the pace car get no common yield node. It starts
        // active in mode 7 alone, with 700000 in place of 2600000.
        if (!pace && car && (car->teamIndex == 0 || car->teamIndex > 3)) {
            BehaviourNode *y = Install(s, BT_YIELD_BEHIND, 3, 0.4f, AIB_SLOT_COMMON_YIELD, mode == 7);
            y->params[0] = mode == 7 ? 0x30 : 0x10;
            y->params[1] = F(mode == 7 ? 700000.0f : 2600000.0f);
            y->params[2] = F(kMph20);
        }
        if (mode == 0) {
            Install(s, BT_DRAFT_HOLD, 1, 0.6f);
            BehaviourNode *d = Install(s, BT_DEFEND, 1, 0.3f);
            d->params[0] = uint32_t(QK_NO_OBJECT);
            // Human cars also get a follow node in mode 0, inactive and with no target yet.
            if (car && (car->flags & CAR_HUMAN)) {
                BehaviourNode *f = Install(s, BT_FORMATION_FOLLOW, 2, 0.4f, AIB_SLOT_FOLLOW, false);
                f->params[0] = uint32_t(QK_NO_OBJECT);
            }
        }
        if (car && car->teamIndex != 0 && (mode == 0 || mode == 6 || mode == 7 || mode == 8))
            Install(s, BT_GAP_KEEP, 2, 0.2f);
    }

    // The flag lasts for one mode change: a line chosen before the call is honoured once, then
    // forgotten.
    s->flags &= ~uint32_t(AIBF_LINE_CHOSEN);
    // Works only after the new mode is stored, because AIBIsInPitMode reads it from the state.
    if (mode == 9 && AIBIsInPitMode(s)) s->flags |= AIBF_PARKED_IN_PIT;
    if (mode != old && (s->formationFlags & AIBFF_CANDIDATE) && car) AIBFormationClearHoldMask(car->handle);
    s->setModeTime = gQKCurrentTime;
}

void AIBServiceTargetClearWait(CarRecord *car)
{
    BehaviourNode *n = car ? car->aiState.slots[AIB_SLOT_FOLLOW] : nullptr;
    // The slot can also hold a formation follow node, which must be left alone, hence the type
    // test. The node stays in the list with its target; just its active and speed bits are
    // cleared.
    if (n && n->type == BT_FOLLOW_CAR) n->flags = uint8_t(n->flags & ~uint32_t(BN_ACTIVE | BN_SPEED_VALID));
}
