/*
 * Works out speed and lateral requests for a car among others on the track and writes each into a
 * BehaviourNode. Every routine first clears the node's valid bits picked out by its mask and sets
 * one again only at its end, so an early return means no request. The path follower asks for a
 * speed, the other two for an offset from the car's line. Those two also read flagsCopy, the
 * outcome of the last merge, and hold back for a number of calls while certain other types win it.
 * What they carry between calls lives in the node's params.
 */
#include "game/ai/AIBFollow.h"

#include "engine/QKDynamics.h"
#include "engine/QKMath.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AILines.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"

#include <bit>
#include <cmath>

namespace {

enum : uint32_t {
    // Which type won the last merge's lateral result.
    WON_OVERTAKE = 0x800,
    WON_LANE_CHOICE = 0x1000,
    WON_DRAFT_HOLD = 0x2000,
    WON_DEFEND = 0x4000,
    PASSING_NAMED = 0x100000,
    // While this is set the path follower makes no speed request at all.
    PIT_BOX_NEAR = 0x80000000,
};

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

float Separation(const CarRecord *car, const CarRecord *other)
{
    const AIVarsRecord *v = AIVarsOf(car);
    return v && other->index >= 0 && other->index < int32_t(AIVARS_SLOTS) ? v->separation[other->index] : 0.0f;
}

}  // namespace

// Walks the prevCar links and takes the speed of the car that would be reached soonest, unless one
// is already too close, which decides at once.
void AIBRoutinePathFollow(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    if (state->flags & PIT_BOX_NEAR) return;
    const float scale = std::bit_cast<float>(node->params[2]);
    if (!(scale > 0.0f)) return;
    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return;
    const float a = AIBTuningFloat(node->params[0]), b = AIBTuningFloat(node->params[1]);
    // At or below 893.889 the distance is half of b. The b part is whole from 1787.778 up, and at
    // 16090 the sum reaches a + b.
    const float lookAhead = (0.5f * QKInverseLerpClamped(893.889f, 1787.778f, car->speed) + 0.5f) * b +
                            QKInverseLerpClamped(893.889f, 16090.0f, car->speed) * a;
    const float d0 = v->carLateral - v->lineLateral;
    const float L = 2.0f * car->halfExtent[2];
    const float s = AIBNodeLateralScale(car);

    bool chosen = false, full = false;
    float target = 0.0f, best = 0.0f;
    QKObjectHandle k = car->prevCar;
    for (uint32_t i = 0; i < CAR_ORDER_WALK_LIMIT && k != QK_NO_OBJECT && k != car->handle; i++) {
        CarRecord *K = CarGetRecord(k);
        if (!K) break;
        k = K->prevCar;
        const float D = AIBDistanceAhead(car, K);
        if (D > lookAhead) {
            if (K->route == car->route) break;
            continue;
        }
        const float closing = AIBClosingSpeed(car, K);
        if (!(closing > 0.0f)) continue;
        const float gap = D - L - b;
        // The 0.04 floor keeps the time positive when the gap is already negative, so the
        // prediction below still looks ahead.
        const float t = std::fmax(gap / (closing * 50.0f), 0.04f);
        // The named car being passed skips the lateral test and so counts even when it is
        // predicted to be clear.
        if (!((state->flags & PASSING_NAMED) && state->second == K->handle)) {
            const AIVarsRecord *vk = AIVarsOf(K);
            const float e = D < 4.0f * L ? CarOverlapAlong(K->handle, car->handle) : vk ? vk->footprint : 0.0f;
            const float w = (0.5f * e + car->halfExtent[0]) * s;
            float lo, hi;
            AIBPredictLateral(K, car, w, w, t, 0, 1.0f, &lo, &hi);
            const TrackPosition pk = AIBPositionOf(K);
            const float line = AIBGetLineLateral(state, &pk);
            // Both sides are offsets from the line, each taken at its own car's place, so a line
            // that moves across the track between the two cars does not look like a sideways gap.
            if (d0 < lo - line || d0 > hi - line) continue;
        }
        // The car is inside the wanted spacing b, so it asks for 178.778 less than the other's
        // speed at full weight, overriding an earlier choice.
        if (gap < 0.0f) {
            if (car->speed < 1787.778f && state->mode == 8 && car->body && K->body &&
                !QKDynamicsBoxesMayTouch(car->body, K->body))
                continue;
            target = K->speed - 178.778f;
            chosen = full = true;
            break;
        }
        if (!chosen || t < best) target = K->speed, best = t, chosen = true;
    }
    if (!chosen) return;
    // The weight is 1 up to a time of 0.5 and 0.1 from 4.0 on. For 2.25 the clamped part is 0.5,
    // which gives 0.55 before the scale.
    const float weight = full ? 1.0f : Clamp01(1.0f - (best - 0.5f) * 0.2857143f) * 0.9f + 0.1f;
    node->flags |= BN_SPEED_VALID;
    node->speedTarget = target;
    node->speedWeight = weight * scale;
}

void AIBRoutineDraftHold(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    node->placement = 1.0f;
    node->lateralWeight = 0.0f;
    const uint32_t last = state->flagsCopy;
    // The upper half of params[1] counts calls in which an overtake or lane choice won. The first
    // 49 return and the 50th goes on and clears the count; the lower half is kept.
    if (!(last & WON_DRAFT_HOLD) && (last & (WON_OVERTAKE | WON_LANE_CHOICE))) {
        const uint32_t counter = (node->params[1] >> 16) + 1;
        node->params[1] = (node->params[1] & 0xFFFFu) | (counter & 0xFFFFu) << 16;
        if (counter <= 49) return;
    }
    node->params[1] &= 0xFFFFu;

    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v || !AIStateThresholdTest(&state->decision) || car->route != 0 || std::fabs(v->carLateral) > 1.0f) return;
    const CarRecord *K = CarGetRecord(AIBCarAheadOnRoute(car->handle));
    if (!K || K == car) return;
    const float L = 2.0f * car->halfExtent[2];
    const float gap = AIBDistanceAhead(car, K) - L;
    if (!(gap >= 10000.0f && gap <= 300000.0f)) return;
    const float closing = AIBClosingSpeed(car, K);
    if (!(closing >= -178.778f && closing <= 625.722f)) return;
    const float r = std::fmax(Separation(car, K), 0.0f);
    const TrackPosition p = AIBPositionOf(car);
    const float d = v->carLateral - AIBGetLineLateral(state, &p);
    const float k = QKLerp(0.1f, 0.35f, AIBCarDriverValue(car, 6));
    if (!(d <= k && r / L <= k)) return;
    // With g at 1, a gap of 190000 gives f = 0.5: the target is half the present offset and the
    // weight 0.325.
    const float f = std::fmin(QKInverseLerpClamped(300000.0f, 80000.0f, gap), 1.0f);
    const float g = QKInverseLerpClamped(8938.889f, 10726.667f, car->speed);
    node->flags |= BN_LATERAL_VALID;
    node->lateralTarget = d * g * f;
    node->lateralWeight = 0.25f * g * f + 0.2f;
}

void AIBRoutineDefend(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    node->lateralWeight = 0.0f;
    node->placement = 1.0f;
    const QKObjectHandle remembered = QKObjectHandle(node->params[0]);
    // Cleared up front, so that any early return below makes the next request start its smoothing
    // afresh.
    node->params[0] = uint32_t(QK_NO_OBJECT);
    const uint32_t last = state->flagsCopy;
    if (!(last & WON_DEFEND) && (last & (WON_OVERTAKE | WON_LANE_CHOICE | WON_DRAFT_HOLD))) {
        const uint32_t counter = (node->params[2] & 0xFFFFu) + 1;
        node->params[2] = (node->params[2] & 0xFFFF0000u) | (counter & 0xFFFFu);
        if (counter < 25) return;
    }
    node->params[2] &= 0xFFFF0000u;

    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    const TrackAINode *n = car ? TrackAIGetNode(car->trackNode, car->route) : nullptr;
    if (!v || !n) return;
    const TrackAILinePoint *lp = state->line < TRACKAI_LINES ? TrackAIGetLinePoint(state->line, car->trackNode) : nullptr;
    if (!(std::fabs(TrackInfoEdgeFactor(lp ? lp->curvature : 0.0f, n->value)) <= 0.2f)) return;
    const float p = AIBCarDriverValue(car, 9);
    if (!(p > 0.0f)) return;
    const CarRecord *K = CarGetRecord(AIBCarBehindOnRoute(car->handle));
    if (!K || K == car) return;
    const float L = 2.0f * car->halfExtent[2];
    const float gap = AIBDistanceAhead(K, car) - L;
    const float range = (0.5f * AIBCarDriverValue(car, 6) + 1.0f) * 200000.0f;
    if (!(gap <= range)) return;
    const float closing = AIBClosingSpeed(K, car);
    if (!(closing >= 0.0f && closing <= 446.944f)) return;
    if (K->racePosition < 0 || car->racePosition > K->racePosition) return;
    float m = p * 40000.0f;
    // The allowed separation shrinks to 0 at the full range. With p = 0.5, a range of 200000 and a
    // gap of 50000 it is 20000 * 0.75 = 15000.
    if (gap > 0.0f) m *= 1.0f - gap / range;
    if (!(Separation(car, K) <= m)) return;
    const AIVarsRecord *vk = AIVarsOf(K);
    const TrackPosition pk = AIBPositionOf(K);
    const float lineAtK = AIBGetLineLateral(state, &pk);
    const float aim = lineAtK + 0.5f * ((vk ? vk->carLateral : lineAtK) - lineAtK);
    float smoothed = remembered == QK_NO_OBJECT ? aim : std::bit_cast<float>(node->params[1]);
    // A fresh start equals the aim and stays there. Otherwise each call covers a fifth of the
    // difference: from 0 towards 0.5 it gives 0.1, then 0.18.
    smoothed = 0.8f * smoothed + 0.2f * aim;
    node->params[0] = uint32_t(K->handle);
    node->params[1] = std::bit_cast<uint32_t>(smoothed);
    node->flags |= BN_LATERAL_VALID;
    node->lateralTarget = smoothed - v->lineLateral;
    node->lateralWeight = 0.1f * p + 0.05f;
}
