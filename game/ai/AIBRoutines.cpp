/*
 * Turns the traffic around an AI car into advice: a routine reads its node's parameters and the
 * car's AI records, then stores a speed or lateral target with a weight and sets the matching
 * result bit. A routine that returns after clearing its result bits gives no advice for that
 * think. The helpers before them supply the measurements: distance along the lap, closing speed,
 * footprint and predicted lateral position. Missing cars, bodies or track nodes fall back to
 * neutral values there. Speeds are per tick, so a factor of 50 in the time sums converts them to
 * seconds.
 */
#include "game/ai/AIBRoutines.h"

#include "engine/QKMath.h"
#include "game/ai/AILines.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/LapTimes.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"

#include <bit>
#include <cmath>

namespace {

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

// Parameters are raw 32-bit words, so a float is recovered by its bit pattern; a numeric
// conversion would turn a stored 1.0 into 1065353216.
float Param(const BehaviourNode *node, uint32_t i) { return std::bit_cast<float>(node->params[i]); }

// Starts a routine: the result bits of its mask cleared.
void ClearOwn(BehaviourNode *node) { node->flags = uint8_t(node->flags & ~(node->mask & 3u)); }

void SetSpeed(BehaviourNode *node, float target, float weight)
{
    node->flags |= BN_SPEED_VALID;
    node->speedTarget = target;
    node->speedWeight = weight;
}

// Null for a negative node, a line outside the table or a point the track lacks; callers then
// leave that term out of their sum.
const float *LineDirection(uint32_t line, int32_t n)
{
    const TrackAILinePoint *p = n >= 0 && line < TRACKAI_LINES ? TrackAIGetLinePoint(line, n) : nullptr;
    return p ? p->direction : nullptr;
}

const QKVector kNone{0.0f, 0.0f, 0.0f, 0.0f};
const QKVector &Velocity(const CarRecord *car) { return car->body ? car->body->velocity : kNone; }

}  // namespace

// ------------------------------------------------------------------ helpers

CarRecord *AIBCarOf(const AIBState *state) { return CarGetRecord(state->car); }

TrackPosition AIBPositionOf(const CarRecord *car)
{
    return TrackPosition{car->trackNode, car->route, car->trackFraction, car->trackWord4};
}

float AIBNodeLateralScale(const CarRecord *car)
{
    const TrackAINode *node = TrackAIGetNode(car->trackNode, car->route);
    return node ? node->aiValue84 : 0.0f;
}

// Looks up b's index in a's own row of distances, hence the range check. A result of 0 may mean a
// missing record as well as no gap.
float AIBDistanceAhead(const CarRecord *a, const CarRecord *b)
{
    const AIVarsRecord *v = a ? AIVarsOf(a) : nullptr;
    if (!v || !b || b->index < 0 || b->index >= int32_t(AIVARS_SLOTS)) return 0.0f;
    return v->distance[b->index];
}

float AIBCarDriverValue(const CarRecord *car, uint32_t word)
{
    return AIBDriverValue(GameControlSlotTeamRecord(car ? car->index : -1), word);
}

// The car operations name their two walks of the ring the other way round:
// the walk through the cars ahead (with the lateral test) is theirs "behind".
QKObjectHandle AIBCarAheadOnRoute(QKObjectHandle car) { return CarFindBehindOnRoute(car); }
QKObjectHandle AIBCarBehindOnRoute(QKObjectHandle car) { return CarFindAheadOnRoute(car); }

// ------------------------------------------------------------------ geometry

float AIBClosingSpeedAlongLines(const CarRecord *a, const CarRecord *b)
{
    // Each velocity is projected on a's line at that car's own node, so a bend between the two
    // cars does not count as a speed difference.
    const QKVector &va = Velocity(a), &vb = Velocity(b);
    float s = 0.0f;
    if (const float *d = LineDirection(a->aiState.line, a->trackNode)) s += va.x * d[0] + va.y * d[1] + va.z * d[2];
    if (const float *d = LineDirection(a->aiState.line, b->trackNode)) s -= vb.x * d[0] + vb.y * d[1] + vb.z * d[2];
    return s;
}

float AIBClosingSpeed(const CarRecord *a, const CarRecord *b)
{
    float d = AIBDistanceAhead(a, b);
    // A distance within 20000 of a whole lap means b is just behind a, so the gap is measured from
    // b instead. Without this a car close behind would miss the short-range case below.
    if (d > gTrackLength - 20000.0f) d = AIBDistanceAhead(b, a);
    if (d < 20.0f * a->halfExtent[2] && a->body && a->body->current) {
        const QKMatrix &m = a->body->current->matrix;
        const QKVector &va = Velocity(a), &vb = Velocity(b);
        return m.m[2][0] * (va.x - vb.x) + m.m[2][1] * (va.y - vb.y) + m.m[2][2] * (va.z - vb.z);
    }
    return AIBClosingSpeedAlongLines(a, b);
}

// Starts from 1 and lets each condition lower the cap; the smallest one wins. A car without an AI
// record is not limited.
float AIBPlacementLimit(const AIBState *state, const AIBLane *lane, float, float x)
{
    const CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return 1.0f;
    float f = 1.0f;
    const float d = v->carLateral - v->lineLateral;
    const float c = std::fmin(v->lineSpeedFactor, 0.0f);
    if (d > 0.7f) f = 0.6f + 0.4f * c * QKInverseLerpClamped(1.0f, 0.7f, d);
    // An air factor of 0.8 or more leaves this term at 1; at 0.4 or less it falls to 0.6 + 0.4 *
    // c, which is 0.6 when c is 0.
    const float g = 0.6f + 0.4f * QKLerp(1.0f, c, QKInverseLerpClamped(0.8f, 0.4f, car->airFactor));
    f = std::fmin(f, g);
    if (x > 1.0f) {
        // Up to x = 1.5 nothing is lost; x = 2 gives q = 0.5 and a cap of 0.4375, and from 2.5 on
        // the cap stays at 0.25.
        const float q = QKInverseLerpClamped(2.5f, 1.5f, x);
        f = std::fmin(f, 0.25f + 0.75f * q * q);
    }
    if (lane && lane->car != QK_NO_OBJECT && lane->time <= 0.04f)
        f = std::fmin(f, 1.0f - 0.3f * QKInverseLerpClamped(-5000.0f, 0.0f, lane->gap));
    return f;
}

// Projects two neighbouring corners of the car on the lateral axis. The other two are their mirror
// images, so the larger absolute value, doubled, spans the whole car: its width when it points
// along the road, its length when it stands across it.
float AIBCarFootprint(const CarRecord *car)
{
    const TrackAINode *node = TrackAIGetNode(car->trackNode, car->route);
    if (!node || !car->body || !car->body->current) return 2.0f * car->halfExtent[0];
    const QKMatrix &m = car->body->current->matrix;
    const float w = car->halfExtent[0], l = car->halfExtent[2];
    const float side[2] = {m.m[0][0], m.m[0][2]}, fwd[2] = {m.m[2][0], m.m[2][2]};
    const float a = (l * fwd[0] + w * side[0]) * node->lateral[0] + (l * fwd[1] + w * side[1]) * node->lateral[2];
    const float b = (l * fwd[0] - w * side[0]) * node->lateral[0] + (l * fwd[1] - w * side[1]) * node->lateral[2];
    return 2.0f * std::fmax(std::fabs(a), std::fabs(b));
}

void AIBPredictLateral(const CarRecord *b, const CarRecord *a, float left, float right, float t, uint32_t sideMode,
                       float factor, float *lowest, float *highest)
{
    const AIVarsRecord *vb = AIVarsOf(b);
    const float bLateral = vb ? vb->carLateral : 0.0f;
    float s = b->lineLateralSpeedSmoothed;
    // On different lines, b's drift also takes in how the separation of the lines changes between
    // the two cars' places. The speed floor, 5 mph, keeps the division by b's speed away from
    // zero.
    if (a->aiState.line != b->aiState.line && b->speed >= 446.944f) {
        const TrackPosition pa = AIBPositionOf(a), pb = AIBPositionOf(b);
        const float atA = AIBLineLateralAt(a->aiState.line, &pa) - AIBLineLateralAt(b->aiState.line, &pa);
        const float atB = AIBLineLateralAt(a->aiState.line, &pb) - AIBLineLateralAt(b->aiState.line, &pb);
        s += (atA - atB) * (AIBDistanceAhead(a, b) / b->speed);
    }
    const float scale = AIBNodeLateralScale(a);
    // Trust in the drift fades with time: 0.67 at t = 0, 0.5 at half a second and 0 from 2 seconds
    // on, where the window rests on b's present position.
    const float k = Clamp01(0.5f * (1.0f - (t - 0.5f) * 0.6666667f));
    float drift = k * s * t * 50.0f * scale * factor;
    float lo, hi;
    // The edge b drifts towards moves by the full drift, the other by 0.7 of it, so the window
    // widens: a drift of 0.2 moves hi by 0.2 and lo by 0.14.
    if (sideMode == 0) {
        lo = bLateral - left + (drift < 0.0f ? drift : 0.7f * drift);
        hi = bLateral + right + (drift > 0.0f ? drift : 0.7f * drift);
    } else {
        // Here a's own drift is taken off, so the window moves as a whole by the relative drift.
        // The factor scales b's share alone.
        drift -= k * a->lineLateralSpeedSmoothed * t * 50.0f * scale;
        lo = bLateral - left + drift;
        hi = bLateral + right + drift;
    }
    // Laterals on different routes count from different node centres; the offset between the
    // centres, along a's lateral axis, brings the window into a's terms.
    if (a->route != b->route) {
        const TrackAINode *na = TrackAIGetNode(a->trackNode, a->route), *nb = TrackAIGetNode(b->trackNode, b->route);
        if (na && nb) {
            QKVector ca, cb;
            TrackAINodeCentre(na, &ca);
            TrackAINodeCentre(nb, &cb);
            const float off = ((cb.x - ca.x) * na->lateral[0] + (cb.y - ca.y) * na->lateral[1] +
                               (cb.z - ca.z) * na->lateral[2]) * scale;
            lo += off;
            hi += off;
        }
    }
    *lowest = lo;
    *highest = hi;
}

// ------------------------------------------------------------------ routines

void AIBRoutineFixedSpeed(BehaviourNode *node, AIBState *)
{
    SetSpeed(node, Param(node, 0), Param(node, 1));
}

void AIBRoutineNone(BehaviourNode *, AIBState *) {}

void AIBRoutineKeepNearLine(BehaviourNode *node, AIBState *state)
{
    ClearOwn(node);
    node->placement = 1.0f;
    const CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return;
    const float cap = car->route == 1 ? 20.0f : 50.0f;
    const float m = std::fmin(cap, AIBGetLineSpeed(state) / AIB_MPH);
    // A line of no speed gives no divisor, and nothing to keep near.
    if (!(m > 0.0f)) return;
    // Acts below 75% of the capped line speed. With a cap of 50 mph, a car at 25 mph gets x = 0.25
    // and a weight of 0.325.
    float x = 0.75f - (car->speed / AIB_MPH) / m;
    if (!(x > 0.0f)) return;
    x = std::fmin(x, 1.0f);
    const float d = v->lineLateral - v->carLateral;
    const float w = 1000.0f * AIBNodeLateralScale(car);
    // The target is the car's offset from the line less a dead band of 1000 length units, so it
    // reaches zero smoothly: d = 0.5 with w = 0.1 gives -0.4.
    node->lateralTarget = std::fabs(d) < w ? 0.0f : d > 0.0f ? -(d - w) : -d - w;
    node->flags |= BN_LATERAL_VALID;
    node->lateralWeight = 0.9f * x + 0.1f;
}

void AIBRoutineGapKeep(BehaviourNode *node, AIBState *state)
{
    ClearOwn(node);
    node->placement = 1.0f;
    const CarRecord *car = AIBCarOf(state);
    if (!car) return;
    const bool pit = AIBIsInPitMode(state) != 0;
    if (pit) {
        TrackAIRange r{0, 0};
        TrackAIGetMarkerRange(1, &r);
        if (!RaceNodeInRange(&r, car->trackNode)) return;
    } else if (car->speed < 8938.889f) {
        return;
    }
    const bool shortRace = gRaceLaps >= 0 && gRaceLaps < 11;
    // A car without lap times counts as early in the race.
    const bool early = !car->lapTimes || LapTimesGetLap(car->lapTimes) < 4;
    const float t6 = AIBCarDriverValue(car, 6), t8 = AIBCarDriverValue(car, 8);
    const bool eager = t6 < 0.9f && t8 < 0.75f;
    float span, g;
    if (pit) {
        span = g = 100000.0f;
    } else {
        if (!early && !eager) return;
        span = 50000.0f;
        // The speed factor is 1 at 180 mph. There the wanted gap runs from 200000 for a t6 of 0
        // (350000 in a short race) down to 100000 for a t6 of 1.
        const float a = (shortRace ? 300000.0f : 150000.0f) * car->speed * 6.21504e-5f;
        const float b = 50000.0f * car->speed * 6.21504e-5f;
        g = 50000.0f + QKLerp(a, b, t6);
    }
    const CarRecord *best = nullptr;
    float bestDistance = 0.0f;
    QKObjectHandle k = car->prevCar;
    for (uint32_t i = 0; i < CAR_ORDER_WALK_LIMIT && k != QK_NO_OBJECT && k != car->handle; i++) {
        const CarRecord *K = CarGetRecord(k);
        if (!K) break;
        // Step on before the filters below, or a skipped car would be looked at again until the
        // walk limit.
        k = K->prevCar;
        if (!pit && K->route != car->route) continue;
        if (K->speed < 893.889f) continue;
        if (K->speed < car->speed - (pit ? 4469.444f : 893.889f)) continue;
        const float d = AIBDistanceAhead(car, K);
        if (d > 2000000.0f) break;
        if (!pit && d < 1.1f * 2.0f * car->halfExtent[2]) continue;
        if (pit && (!AIBIsInPitMode(&K->aiState) || K->aiState.mode == 9 || AIBHasPitBoxTarget(&K->aiState) ||
                    (K->aiState.flags & AIBF_WAIT_TIMER)))
            continue;
        if (!best || d < bestDistance) best = K, bestDistance = d;
    }
    if (!best) return;
    if (!pit && !(best->aiState.decision.factors[3] > 0.5f) && !(eager && shortRace && early && t6 < 0.7f)) return;
    // Each 10000 short of the wanted gap takes 1 mph off the other car's speed, down to 10 mph
    // below it. The weight grows by up to 0.2 as the shortfall nears span.
    const float r = Clamp01((g - bestDistance) / span);
    SetSpeed(node, best->speed + std::fmax(0.008938889f * (bestDistance - g), -893.889f),
             (pit ? 0.5f : 0.3f) + 0.2f * r);
}

void AIBRoutineClosingLimit(BehaviourNode *node, AIBState *state)
{
    ClearOwn(node);
    node->placement = 1.0f;
    const CarRecord *car = AIBCarOf(state);
    if (!car) return;
    float best = 0.0f, cap = 0.0f;
    uint64_t seen = 0;
    for (QKObjectHandle k = AIBCarAheadOnRoute(car->handle); k != QK_NO_OBJECT && k != car->handle;
         k = AIBCarAheadOnRoute(k)) {
        const CarRecord *K = CarGetRecord(k);
        // The bit set ends the walk when the ring comes back to a car already seen without passing
        // the start; one bit per index needs indices below 64.
        if (!K || K->index < 0 || K->index >= int32_t(AIVARS_SLOTS) || (seen >> K->index & 1)) break;
        seen |= uint64_t(1) << K->index;
        const float d = AIBDistanceAhead(car, K);
        if (d > 2000000.0f) break;
        const float v = AIBClosingSpeed(car, K);
        if (!(v >= 446.944f)) continue;
        // Urgency from the time to contact: 1 at half a second or less, 0.5 at 3.25 seconds, 0
        // from 6 seconds on.
        const float u = Clamp01(1.0f - (d / (v * 50.0f) - 0.5f) * 0.18181819f);
        cap = k == SafetyCarsGetIncidentCar() ? 6257.222f : 10726.667f;
        const float s = (car->speed - K->speed) * u;
        if (s > best) {
            best = s;
            if (s > 6257.222f) break;
        }
    }
    if (best > 0.0f) SetSpeed(node, cap, std::fmin(best / cap, 1.0f));
}

void AIBRoutineFollowCar(BehaviourNode *node, AIBState *state)
{
    ClearOwn(node);
    const CarRecord *car = AIBCarOf(state);
    const CarRecord *K = car ? CarGetRecord(QKObjectHandle(node->params[0])) : nullptr;
    if (!K || K == car) return;
    const float wanted = Param(node, 2), limit = Param(node, 3);
    float target;
    // Unless this car sits less than 2 * limit ahead of K, it follows; otherwise it runs at 90% of
    // K's speed so that K can get by.
    if (AIBDistanceAhead(K, car) >= 2.0f * limit) {
        const float e = (AIBDistanceAhead(car, K) - wanted) * 0.008938889f;
        // The correction is halved as speed rises from 70 to 140 mph. A gap 100000 too long asks
        // for 10 mph more than K at low speed, but 5 mph more at 140.
        const float f = QKInverseLerpClamped(1.0f, 2.0f, car->speed * 0.00015981533f);
        target = std::fmax(e - 0.5f * f * e, -1787.778f) + K->speed;
        target = std::fmin(target, Param(node, 1) * AIB_MPH);
    } else {
        target = 0.9f * K->speed;  // it has just been passed
    }
    SetSpeed(node, target, 0.5f);
    node->placement = 1.0f;
}
