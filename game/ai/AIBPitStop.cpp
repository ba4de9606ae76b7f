/*
 * Brings an AI car to its pit box and holds it to the stop's lateral and speed.
 * AIBSetPitStopTarget finds the box and packs flags, speed and stretch lengths into the node's
 * parameters; AIBRoutineTargetStop then compares the car's lap fraction with those stretches on
 * each call, writes its outputs and keeps its progress in the low byte of the first parameter. The
 * query functions read that byte, so setting a target anew also restarts the progress. The entry
 * curve lives in the car record, and its end must be set before it is laid.
 */
#include "game/ai/AIBPitStop.h"

#include "engine/QKDebug.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/GameControl.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"

#include <bit>
#include <cmath>

namespace {

// Setting the target and aiming the curve both measure from this line, so they must use the same
// index.
constexpr uint32_t kPitLine = 7;

float Param(const BehaviourNode *node, uint32_t i) { return std::bit_cast<float>(node->params[i]); }
uint8_t Byte(uint32_t word, uint32_t i) { return uint8_t(word >> (8 * i)); }

// Where f lies from a window's start, as a lap fraction in -0.5..0.5, so that
// a window across the line compares the lap on either side of it.
float From(float f, float start)
{
    float d = f - start;
    // Rounds to the nearest whole lap. For f = 0.02 and a start of 0.98, -0.96 becomes 0.04, just
    // past the start.
    d -= std::floor(d + 0.5f);
    return d;
}

QKVector Sub(const QKVector &a, const QKVector &b) { return QKVector{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
float Length(const QKVector &a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
QKVector Scale(const QKVector &a, float k) { return QKVector{a.x * k, a.y * k, a.z * k, 0.0f}; }
QKVector Row(const QKMatrix &m, int r) { return QKVector{m.m[r][0], m.m[r][1], m.m[r][2], 0.0f}; }

// Lays the box-entry curve from the car's pose to the end point and tangent
// held. The curve is the car's carried path: the car tick moves the car
// along it by the rate each tick, so bit 0x01 of the flags carries the car
// and 0x02 holds it at the end.
void LayCurve(CarRecord *car, uint8_t flags)
{
    const QKMatrix &m = car->body->current->matrix;
    QKVector *curve = car->carriedPath;
    curve[0] = car->body->current->position;
    // The end point must be in place already. Both tangents are given the length of the straight
    // distance, so the bend scales with the gap.
    const float dist = Length(Sub(curve[2], curve[0]));
    curve[1] = Scale(Row(m, 2), dist);
    // Scaled in place: the end tangent has to be stored afresh before the curve is laid again, or
    // it grows by the distance once more.
    curve[3] = Scale(curve[3], dist);
    car->carriedBlend = 0.0f;
    car->carriedFlags = uint8_t(flags | CAR_CARRIED);
}

}  // namespace

// All stretches hang on the target fraction T. An approach brakes from T - K to T - B and blends
// from there to T. A stop holds from T to T + B and steers back to the line over the next K.
void AIBRoutineTargetStop(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return;
    uint8_t flags = Byte(node->params[0], 0);
    const uint8_t speedByte = Byte(node->params[0], 1);
    // A speed byte of 255 stands for no limit.
    const bool limited = speedByte != 255;
    const float vmax = float(speedByte) * AIB_MPH;
    const float r = car->route == 0 ? gTrackInvLength : gPitInvLength;
    // The length bytes count steps of 10000 and become lap fractions of the route the car is on. A
    // byte of 30 on a lap of 50000000 gives 0.006.
    const float B = float(Byte(node->params[0], 2)) * 10000.0f * r;
    const float K = float(Byte(node->params[0], 3)) * 10000.0f * r;
    const float T = Param(node, 1), p2 = Param(node, 2);
    const float f = car->lapFraction;
    const bool curveMode = (flags & STOP_CURVE) && car->body;

    bool lateral = false;
    float target = 0.0f, speedWeight = 0.0f;

    if ((flags & STOP_APPROACH) && !(flags & STOP_COMPLETE)) {
        const float inBlend = From(f, T - B);
        if (B != 0.0f) {
            if (flags & STOP_STARTED) {
                // Completion needs an earlier start, because the wrapped fraction also counts as
                // past T for almost half a lap beyond it.
                if (curveMode ? car->carriedBlend >= 1.0f : From(f, T) > 0.0f) flags |= STOP_COMPLETE;
            }
            if (!(flags & STOP_COMPLETE) && inBlend >= 0.0f && inBlend <= B) {
                if (!curveMode) {
                    if (!(flags & STOP_STARTED)) {
                        const float line = TrackAILineLateral(car->trackNode, car->route, state->line, car->trackFraction);
                        // Keeps the offset the car had on entering the blend. Without a curve this
                        // parameter is the blend's starting point; with one it carries the curve
                        // flags instead.
                        node->params[3] = std::bit_cast<uint32_t>(v->carLateral - line);
                    }
                    // Linear from the stored offset to the target offset: from 0.3 to 0.1, halfway
                    // through gives 0.2.
                    target = (Param(node, 3) - p2) * (1.0f - inBlend / B) + p2;
                } else if (!(flags & STOP_STARTED)) {
                    LayCurve(car, uint8_t(node->params[3]));
                    const float len = Length(Sub(car->carriedPath[2], car->carriedPath[0]));
                    // The share of the curve to cover each tick so that the car keeps its speed:
                    // 2000 over a length of 100000 is 0.02. A curve of no length finishes in one
                    // step.
                    car->carriedRate = len > 0.0f ? car->speed / len : 1.0f;
                } else if (car->carriedBlend < 1.0f) {
                    // Slow the curve's progress as its end nears, never so far that it stalls.
                    const float cut = car->carriedRate * car->carriedRate / (2.0f * (1.0f - car->carriedBlend));
                    // The cut is the steady braking that would bring the rate to zero just at the
                    // end. A rate of 0.02 halfway along loses 0.0004 and becomes 0.0196.
                    car->carriedRate = std::fmax(car->carriedRate - std::fmin(cut, 1.0f), 0.0001f);
                }
                lateral = true;
                flags |= STOP_STARTED;
            }
        }
        // The braking stretch before the blend.
        const bool wasBraking = flags & STOP_BRAKING;
        const float inBrake = From(f, T - K);
        const bool braking = inBrake >= 0.0f && inBrake <= K - B;
        flags = uint8_t(braking ? flags | STOP_BRAKING : flags & ~STOP_BRAKING);
        if (limited && car->speed > vmax) {
            const float g = std::fmin(std::fmax((car->speed - vmax) / (4469.444f - vmax), 0.0f), 1.0f);
            // The faster the car, the earlier it slows: the lead is half of K just above the limit
            // and all of K from 4469.444 up. Over the lead the speed weight climbs from 0.5 to 1.
            const float lead = 0.5f * K * (g + 1.0f);
            const float at = From(f, T - B - lead);
            if (lead > 0.0f && at >= 0.0f && at <= lead) speedWeight = 0.5f + 0.5f * at / lead;
        }
        if (B == 0.0f && wasBraking && !braking) flags |= STOP_COMPLETE;
    }

    if (flags & STOP_STOP) {
        const float in = From(f, T);
        if (in < 0.0f || in > B) {
            // Clearing the start mark outside the window lets the next arrival lay its curve
            // again.
            flags = uint8_t(flags & ~(STOP_BRAKING | STOP_STARTED));
            const float past = in - B;
            if (in > B && K > 0.0f && past <= K) {
                const float q = past / K;
                // Holds the box offset for the first quarter of the way out, then fades it to the
                // line; at q = 0.625 half of it is left.
                target = q < 0.25f ? p2 : p2 * (1.0f - (q - 0.25f) / 0.75f);
                lateral = true;
                flags |= STOP_BRAKING;
            }
        } else {
            // The start mark limits this to the first call inside the window; laying the curve on
            // every call would keep restarting it.
            if (curveMode && !(flags & STOP_STARTED) && car->trackNode >= 0) {
                const TrackAILinePoint *lp = TrackAIGetLinePoint(kPitLine, car->trackNode);
                const TrackAINode *n = TrackAIGetNode(car->trackNode, car->route);
                if (lp && n) {
                    const QKMatrix &m = car->body->current->matrix;
                    const float spacing = gTrackAI->sets[car->route == 0 ? 0 : 1].spacing;
                    const float along = car->trackFraction * spacing;
                    const float pit = TrackAILineLateral(car->trackNode, car->route, kPitLine, car->trackFraction);
                    const float w =
                        std::fmax(1.4f * p2, 3.0f * car->halfExtent[0] * n->aiValue84 + v->carLateral - pit);
                    // Turns a lateral into a distance: laterals are measured in half widths of the
                    // road. The sign sets the direction along the car's side axis.
                    const float side = -0.5f * n->width * w;
                    QKVector end{lp->position[0] + lp->direction[0] * along, lp->position[1] + lp->direction[1] * along,
                                 lp->position[2] + lp->direction[2] * along, 1.0f};
                    for (int k = 0; k < 3; k++) (&end.x)[k] += side * m.m[0][k] + 70000.0f * m.m[2][k];
                    car->carriedPath[2] = end;
                    // The start tangent turned 45 degrees about the vertical.
                    const float c = 0.70710678f, s = -0.70710678f;
                    // A heading of (0, 0, 1) becomes about (-0.707, 0, 0.707); the vertical part
                    // stays as it was.
                    car->carriedPath[3] = QKVector{m.m[2][0] * c + m.m[2][2] * s, m.m[2][1], -m.m[2][0] * s + m.m[2][2] * c,
                                              0.0f};
                    // Called after the end point and tangent are stored, because it reads both.
                    LayCurve(car, uint8_t(node->params[3]));
                    // At this rate the curve takes 100 ticks, whatever its length.
                    car->carriedRate = 0.01f;
                }
            }
            flags = uint8_t((flags | STOP_STARTED) & ~STOP_BRAKING);
            target = p2;
            lateral = true;
            speedWeight = 1.0f;
        }
    }

    if (limited && speedWeight > 0.0f) {
        node->flags |= BN_SPEED_VALID;
        node->speedTarget = vmax;
        node->speedWeight = speedWeight;
    }
    node->placement = 1.0f;
    if (lateral) {
        node->flags |= BN_LATERAL_VALID;
        node->lateralTarget = target;
        node->lateralWeight = 1.0f;
    } else {
        node->lateralWeight = 0.0f;
    }
    // Only the flag byte is written back; the speed and length bytes stay as set.
    node->params[0] = (node->params[0] & ~0xFFu) | flags;
}

// Picks the tuning words by mode, locates the box on the track and stores the target in the pit
// box node. Nothing happens for a null car or an empty slot. The flags start afresh, so calling it
// midway through a stop drops the progress made.
void AIBSetPitStopTarget(CarRecord *car)
{
    if (!car) return;
    AIBState *s = &car->aiState;
    BehaviourNode *node = s->slots[AIB_SLOT_PIT_BOX];
    if (!node) return;
    const bool approach = s->mode == 7;
    const int32_t word0 = approach ? 23 : 26;
    uint32_t speed = uint32_t(AIBTuningInt(word0)), brake = uint32_t(AIBTuningInt(word0 + 1)),
             blend = uint32_t(AIBTuningInt(word0 + 2));
    uint8_t flags = STOP_STOP;
    if (approach) {
        flags = STOP_APPROACH | STOP_CURVE;
        // Whole-number arithmetic: 5 becomes 7.
        if (car->teamIndex == 0) brake = brake * 3 / 2;
        // Here the parameter holds the curve flags, and 2 keeps the car at the curve's end.
        node->params[3] = 2;
    } else if (car->pitBox > 0) {
        // The car in the box before this one is still in it: enter along a curve.
        for (uint32_t i = 0; i < GAMECONTROL_SLOTS; i++) {
            const CarRecord *o = CarGetRecord(gDriverSlots[i].carObject);
            if (o && o != car && o->pitBox == car->pitBox - 1 && (o->procedure.flags & RP_IN_BOX)) flags |= STOP_CURVE;
        }
    }
    // The pace car's box is numbered -1; any other car without a box has none.
    const bool hasBox = car->pitBox >= 0 || car->teamIndex == 0;
    const QKMatrix *box = hasBox ? GridPositionFind(GRID_PIT_BOX, car->pitBox) : nullptr;
    TrackPosition at{-1, 0, 0.0f, 0};
    const QKVector p = box ? QKVector{box->m[3][0], box->m[3][1], box->m[3][2], 1.0f} : QKVector{};
    if (!box || TrackAIFindNode(&at, &p) != 0) {
        QKDebugPrint("AI pit stop: the track has no pit box %d for car %d; no target.", int(car->pitBox),
                     int(car->index));
        // Clears the approach and stop flags too, so the routine proposes nothing, the done query
        // answers 1 and the reached query 0.
        node->params[0] = 0;
        return;
    }
    node->params[1] = std::bit_cast<uint32_t>(TrackAIFromLapFraction(gFindFraction));
    const float o = TrackAILateralOf(at.node, at.set, &p) - TrackAILineLateral(at.node, at.set, kPitLine, at.fraction);
    // Aims halfway between the pit line and the box.
    float lateral = 0.5f * o;
    const TrackAINode *n = TrackAIGetNode(at.node, at.set);
    // The left side is half the box offset as a distance. With a width of 200000 and an offset of
    // 1 it is 50000, so the target moves to 40000 beyond the box offset and the braking stretch is
    // halved. Offsets at or below zero do not qualify.
    if (!approach && !(flags & STOP_CURVE) && n && 0.5f * n->width * 0.5f * o > 40000.0f) {
        brake /= 2;
        lateral = o + 40000.0f * n->aiValue84;
    }
    // The curve ends at the pose the car is parked at in its box.
    QKMatrix m;
    // Only the approach needs the end pose here; the curve of a stop works out its own end when it
    // is laid.
    if (approach && CarSpotPose(car, GRID_PIT_BOX, car->pitBox, &m)) AIBSetTargetPlacement(car, m);
    node->params[2] = std::bit_cast<uint32_t>(lateral);
    // Each value keeps only its low eight bits, so tuning above 255 wraps. Blend comes before
    // brake here, the reverse of the tuning words.
    node->params[0] = uint32_t(flags) | (speed & 0xFFu) << 8 | (blend & 0xFFu) << 16 | (brake & 0xFFu) << 24;
}

// Stores the end tangent unscaled, as LayCurve expects, and zeroes the carried flags, which ends
// any curve under way.
void AIBSetTargetPlacement(CarRecord *car, const QKMatrix &m)
{
    if (!car) return;
    car->carriedPath[2] = QKVector{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
    car->carriedPath[3] = Row(m, 2);
    car->carriedBlend = 0.0f;
    car->carriedFlags = 0;
}

namespace {
// Checks the type because the parameters of another kind of node would be misread as flags and
// fractions. The queries treat null as no target.
const BehaviourNode *PitTarget(const AIBState *state)
{
    const BehaviourNode *n = state ? state->slots[AIB_SLOT_PIT_BOX] : nullptr;
    return n && n->type == BT_TARGET_STOP ? n : nullptr;
}
BehaviourNode *PitSpeedNode(const AIBState *state)
{
    BehaviourNode *n = state ? state->slots[AIB_SLOT_PIT_SPEED] : nullptr;
    return n && n->type == BT_FIXED_SPEED ? n : nullptr;
}
}  // namespace

uint32_t AIBPitTargetReached(const AIBState *state)
{
    const BehaviourNode *n = PitTarget(state);
    return n && (Byte(n->params[0], 0) & STOP_COMPLETE) ? 1 : 0;
}

// Wider than the reached test: it also answers 1 when there is no target, and as soon as the blend
// or stop has started.
uint32_t AIBPitTargetDone(const AIBState *state)
{
    const BehaviourNode *n = PitTarget(state);
    const uint8_t flags = n ? Byte(n->params[0], 0) : 0;
    return !(flags & (STOP_APPROACH | STOP_STOP)) || (flags & (STOP_STARTED | STOP_COMPLETE)) ? 1 : 0;
}

float AIBPitTargetFraction(const AIBState *state)
{
    const BehaviourNode *n = PitTarget(state);
    // Without a target the car's own fraction is returned, so the way left to go comes out as
    // zero.
    if (n && (Byte(n->params[0], 0) & (STOP_APPROACH | STOP_STOP))) return Param(n, 1);
    const CarRecord *car = state ? CarGetRecord(state->car) : nullptr;
    return car ? car->lapFraction : 0.0f;
}

void AIBPitTargetActivate(AIBState *state)
{
    if (BehaviourNode *n = state ? state->slots[AIB_SLOT_PIT_BOX] : nullptr)
        if (n->type == BT_TARGET_STOP) n->flags |= BN_ACTIVE;
}

uint32_t AIBServiceLegArrived(const CarRecord *car) { return car ? AIBPitTargetReached(&car->aiState) : 0; }

uint32_t AIBHasPitSpeedNode(const AIBState *state) { return PitSpeedNode(state) ? 1 : 0; }

// Returns 0 and changes nothing when the slot has no fixed-speed node. The floats are stored by
// their bits, since parameters are integer words.
uint32_t AIBSetPitSpeedLimit(AIBState *state, float unitsPerTick, float weight)
{
    BehaviourNode *n = PitSpeedNode(state);
    if (!n) return 0;
    n->params[0] = std::bit_cast<uint32_t>(unitsPerTick);
    n->params[1] = std::bit_cast<uint32_t>(weight);
    n->flags |= BN_ACTIVE;
    return 1;
}

void AIBClearPitSpeedLimit(AIBState *state)
{
    // Only the active flag is dropped; the speed and weight stay in the node.
    if (BehaviourNode *n = PitSpeedNode(state)) n->flags = uint8_t(n->flags & ~BN_ACTIVE);
}
