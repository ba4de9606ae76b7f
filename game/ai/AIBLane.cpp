/*
 * Chooses where across the road a car should run when it closes on cars ahead. Walk gathers the
 * obstacles, and each offers a lane on its low and high side or, where there is no room, a bound
 * on the car's lateral range. Conflicts settles obstacles that cannot be left open on both sides,
 * FreeLane adds the way back to the AI line, and AIBLaneEvaluate scores the lanes, lowest best.
 * The winner goes to the behaviour node, and a blocked winner also hands a speed request over
 * through the AI state. The lists are file statics refilled by each routine call, so they describe
 * the last car handled.
 */
#include "game/ai/AIBLane.h"

#include "engine/QKMath.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AILines.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/race/RaceProcedure.h"
#include "game/track/TrackAI.h"

#include <bit>
#include <cmath>

namespace {

enum : uint32_t {
    HANDED_OVER = 0x08,
    LATERAL_GIVEN = 0x20,
    PASSING_NAMED = 0x100000,
    PASSING_PIT_CAR_LOW = 0x2000000,
    THINK_OFF = 0x80000000,
    WON_LANE_CHOICE = 0x1000,
    CAR2_NOT_AN_OBSTACLE = 0x800000,
    // Kinds come in pairs, an even bit for a lower bound and the odd bit above it for the upper.
    // 0x30C asks for the pairs at bits 2 and 8, 0x3C0 for those at bits 6 and 8.
    KINDS_CORRIDOR = 0x30C,
    KINDS_PREVIOUS_AHEAD = 0x3C0,
    // Reported kinds of a query's lower and upper winners.
    KINDS_LOWER = 0x155,
    KINDS_UPPER = 0x2AA,
};

// Obstacles and lanes refer to each other by index in these arrays, so neither may be reordered or
// compacted between Walk and the end of the routine.
AIBObstacle sObstacles[AIB_LANE_OBSTACLES];
uint32_t sObstacleCount = 0;
AIBLaneRecord sLanes[AIB_LANES];
uint32_t sLaneCount = 0;
int32_t sChosen = -1;

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

bool IsServiceCar(const CarRecord *car) { return car->teamIndex >= 1 && car->teamIndex <= 3; }

// Laterals run from -1 to 1 across the road, so this factor turns a lateral difference into a
// distance; without a node it is 0.
float NodeHalfWidth(const CarRecord *car)
{
    const TrackAINode *n = TrackAIGetNode(car->trackNode, car->route);
    return n ? 0.5f * n->width : 0.0f;
}

// Share of x in the tolerance r outside [lo, hi]: 1 inside, falling from 1
// at the window's edge to 0 at the tolerance's.
float WindowShare(float x, float lo, float hi, float r, bool *inside)
{
    *inside = x >= lo && x <= hi;
    if (*inside) return 1.0f;
    // For a window of 0 to 1 and r = 0.5, x = 1.25 lies 0.25 outside and gets 0.5. With r = 0 the
    // edge is hard.
    const float d = x < lo ? lo - x : x - hi;
    return r > 0.0f && d < r ? 1.0f - d / r : 0.0f;
}

// Progress of a node through a node range, 0 at its start, 1 at its end.
float RangeProgress(const TrackAIRange &r, int32_t node)
{
    const int32_t count = gTrackNodeCount > 0 ? gTrackNodeCount : 1;
    // A range may cross node 0: with 1000 nodes, start 950 and end 50, node 0 gives 50 / 100 =
    // 0.5. An empty range gives 0.
    int32_t span = int32_t(r.end) - int32_t(r.start), at = node - int32_t(r.start);
    if (span < 0) span += count;
    if (at < 0) at += count;
    return span > 0 ? Clamp01(float(at) / float(span)) : 0.0f;
}

// A missing table or a word past its end reads as 0, which drops the score terms weighted by it.
float TuningWord(uint32_t word)
{
    const uint32_t *w = AIBTuningWords();
    return w && word < AIB_TUNING_WORDS ? std::bit_cast<float>(w[word]) : 0.0f;
}

}  // namespace

const AIBObstacle *AIBLaneObstacles(uint32_t *count)
{
    *count = sObstacleCount;
    return sObstacles;
}

const AIBLaneRecord *AIBLaneList(uint32_t *count, int32_t *chosen)
{
    *count = sLaneCount;
    *chosen = sChosen;
    return sLanes;
}

// Gives the side margins that car a keeps from car b, starting from base on both sides. Against an
// ordinary car the margin is doubled, except around an incident. Against a service car or the
// incident car, sideMode 0 and 1 widen it as a nears one edge of the road.
void AIBIncidentMargin(const CarRecord *a, const CarRecord *b, float base, uint32_t sideMode, float *low, float *high)
{
    *low = *high = base;
    const AIVarsRecord *va = AIVarsOf(a);
    const float lat = va ? va->carLateral : 0.0f;
    const bool aService = IsServiceCar(a);
    if (b->teamIndex == 0 && !(a->procedure.flags & RP_ZONE_LANE) && !aService) {
        // f is the extra margin. Within the incident range it falls from 1 to 0 through range 2,
        // stays 0 in range 1 and grows back through range 3, so cars may run closer together past
        // the incident without a jump at either end.
        float f = 1.0f;
        TrackAIRange r0{0, 0};
        SafetyCarsIncidentRange(0, &r0);
        if (SafetyCarsIsActive() && RaceNodeInRange(&r0, a->trackNode)) {
            TrackAIRange r1{0, 0}, r2{0, 0}, r3{0, 0};
            SafetyCarsIncidentRange(1, &r1);
            SafetyCarsIncidentRange(2, &r2);
            SafetyCarsIncidentRange(3, &r3);
            if (RaceNodeInRange(&r1, a->trackNode)) f = 0.0f;
            else if (RaceNodeInRange(&r2, a->trackNode)) f = 1.0f - RangeProgress(r2, a->trackNode);
            else f = RangeProgress(r3, a->trackNode);
        }
        *low = *high = base * (1.0f + f);
        return;
    }
    if (!IsServiceCar(b) && !(SafetyCarsIsActive() && b->handle == SafetyCarsGetIncidentCar())) return;
    if (!aService) {
        float m = base;
        // At lateral 0.625, halfway between 0.5 and 0.75, the margin is 1.8 times base; from 0.75
        // on it is 2.6 times. Mode 1 mirrors this on the low side.
        if (sideMode == 0) m = base * (1.0f + 1.6f * QKInverseLerpClamped(0.5f, 0.75f, lat));
        else if (sideMode == 1) m = base * (1.0f + 1.6f * (1.0f - QKInverseLerpClamped(-0.75f, -0.5f, lat)));
        else if (sideMode == 2) m = base * 4.6f;
        *low = *high = m;
    } else if (sideMode == 0) {
        *low = base * (1.0f + QKInverseLerpClamped(0.5f, 0.75f, lat));
    } else if (sideMode == 1) {
        *high = base * (2.0f - QKInverseLerpClamped(-0.75f, -0.5f, lat));
    }
}

// Prices the sideways move to a lane by how quickly it must be made, capped at 2.5. The routine
// uses the price as the lateral weight and to decide whether a lane is worth taking at all.
float AIBLaneCost(const AIBState *state, const AIBLaneRecord *lane)
{
    const CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return 0.0f;
    // A move of 0.5 in a time of 1 costs 0.675 before the speed factor. Times up to 0.25 are
    // priced by distance instead, which avoids dividing by a tiny or zero time.
    const float d = std::fabs(v->carLateral - lane->lateral);
    // A lane of a given speed would weigh the move 2.8 times; no lane has one.
    float c = lane->time > 0.25f ? 1.35f * d / lane->time : d * NodeHalfWidth(car) / 8000.0f;
    c *= 1.0f + 0.5f * std::fabs((car->speed - 4469.444f) * 0.00011187073f * v->lineSpeedFactor);
    return std::fmin(c, 2.5f);
}

// Adds penalties to the score the lane already carries from its creation and sets its blocked
// flags. It must therefore run once per lane, after the obstacle list is complete.
void AIBLaneEvaluate(const AIBState *state, AIBLaneRecord *lane, const AIBObstacle *obstacles, uint32_t count)
{
    const CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return;
    const float w18 = TuningWord(18), w20 = TuningWord(20);
    const bool service = IsServiceCar(car), free = lane->car == QK_NO_OBJECT;
    const float halfWidth = NodeHalfWidth(car);
    // x, d and lane->target are offsets from the AI line, while lane->lateral is an absolute
    // lateral; mixing the two shifts every window test below.
    const float x = v->carLateral - v->lineLateral;
    const float d = (lane->lateral - lane->lineLateral) - x;
    const float t = lane->time;
    const float m = std::fabs(lane->target - x) * halfWidth;
    const float s0 = AIBNodeLateralScale(car);

    // The move.
    if (!free && !service) lane->score += 25.0f * Clamp01((lane->lateral + 1.0f) * 0.5f);
    if (t >= 0.2f && !(m < 8000.0f && t * 120000.0f < 8000.0f)) {
        // The factor is 4 / pi, so an angle of pi / 4 counts as 1. A tenth of the steering penalty
        // applies at any speed, and the rest fades in as the car gains speed.
        const float a = QKAngleFromXY(t * 120000.0f, m) * 1.2732395f;
        lane->score += w18 * (0.1f * a + 0.9f * a * QKInverseLerpClamped(178.778f, 1787.778f, car->speed));
    } else {
        // For very short times the plain offset is charged instead, at twice the weight up to 0.04
        // and falling to once at 0.2.
        lane->score += (2.0f - QKInverseLerpClamped(0.04f, 0.2f, t)) * w18 * std::fabs(d);
    }
    // Off the line where the line is fast.
    if (!service) {
        // Only a move towards the high side makes q positive; moves to the low side cost nothing
        // here. The way back to the line pays half.
        float q = 2.0f * std::fabs(v->lineSpeedFactor) * d;
        if (free) q *= 0.5f;
        if (q > 0.0f) {
            // The lower clamp keeps b above 10726.667, so the interpolation range cannot be empty
            // or reversed.
            const float b = std::fmin(std::fmax(v->speedLimit, 12514.444f), 17877.778f);
            lane->score += 200.0f * std::fmin(q, 1.0f) * QKInverseLerpClamped(10726.667f, b, car->forwardSpeed);
        }
    }
    // Bounds of the last merge and of the corridor ahead.
    LateralBound lo{}, hi{};
    const uint32_t found = AISupportBoundsQuery(&state->bounds, KINDS_PREVIOUS_AHEAD, &lo, &hi);
    bool bound = false;
    // A bound set by the very car this lane passes is ignored; otherwise that car would close the
    // lane that leads around it.
    if ((found & KINDS_LOWER) && lo.car != lane->car && lane->lateral < lo.lateral) {
        bound = true;
        if (state->bounds.previousBytes & 0xFFu) lane->flags |= LANE_BOUND_ROUTINE;
    }
    if ((found & KINDS_UPPER) && hi.car != lane->car && lane->lateral > hi.lateral) {
        bound = true;
        if (state->bounds.previousBytes & 0xFF00u) lane->flags |= LANE_BOUND_ROUTINE;
    }
    if (bound) {
        lane->flags |= LANE_BLOCKED;
        lane->blocking = NO_OBSTACLE;
        lane->blockingCar = QK_NO_OBJECT;
        // The penalty rises from 0 at a time of 0.5 to its full weight at 1, then fades to 0 at 4;
        // at 2.5 it is half.
        lane->score += w20 * Clamp01(t < 1.0f ? 2.0f * (t - 0.5f) : 1.0f - (t - 1.0f) / 3.0f);
    }
    // The obstacles on the way.
    float kept = 0.0f;
    int32_t blocking = -1;
    for (uint32_t i = 0; i < count; i++) {
        const AIBObstacle &O = obstacles[i];
        const float tO = O.time;
        float share = 0.0f;
        bool inside = false;
        if (O.car == lane->car) {
            // The lane's own car counts only once its time is down at the 0.04 floor. Then the
            // lane is blocked if the car is still on the other side of the obstacle's middle.
            if (!(tO <= 0.04f)) continue;
            const float mid = 0.5f * (O.inner[0] + O.inner[1]);
            inside = lane->side > 0 ? v->carLateral < mid : lane->side < 0 ? v->carLateral > mid : false;
            share = inside ? 1.0f : 0.0f;
        } else {
            // Where the car will be when it reaches this obstacle, moving evenly: from 0 towards
            // 0.6 in a time of 2, it is at 0.3 when the time is 1. After the move is done it sits
            // at the target.
            const float at = tO < t && t > 0.0f ? x + (lane->target - x) * tO / t : lane->target;
            // Distant obstacles get soft edges because their position is less certain. Below a
            // time of 0.85 the tolerance comes out under 500 * s0 and is dropped.
            float r = (tO - 0.5f) * 5000.0f * s0 * 0.2857143f;
            if (r < 500.0f * s0) r = 0.0f;
            share = WindowShare(at, O.outer[0], O.outer[1], r, &inside);
        }
        if (inside && (blocking < 0 || tO < obstacles[blocking].time)) blocking = int32_t(i);
        // The worst obstacle sets the penalty; several in a row do not add up.
        kept = std::fmax(kept, share * O.weight);
    }
    if (blocking >= 0) {
        const AIBObstacle &O = obstacles[blocking];
        // The earliest obstacle in the way replaces any bound as the named blocker.
        // LANE_BOUND_ROUTINE stays set, though, and the routine tests it first.
        lane->flags |= O.time <= t ? LANE_BLOCKED : LANE_BLOCKED_LATER;
        lane->blocking = uint8_t(blocking);
        lane->blockingCar = O.car;
    }
    if (free && !(lane->flags & LANE_BLOCKED)) kept *= QKLerp(0.7f, 0.9f, AIBCarDriverValue(car, 6));
    if (!free && AIBIsInPitMode(state)) kept *= 0.75f;
    lane->score += kept;
    // Off the road.
    if (!AIBUsesWideBand(state) && std::fabs(v->lineLateral) < 1.0f && std::fabs(lane->lateral) > 1.0f &&
        halfWidth > 0.0f)
        lane->score += 800.0f * std::fmin((std::fabs(lane->lateral) - 1.0f) / (15000.0f / halfWidth), 1.0f);
    // Past a car in the pit lane on its low side, or a car on its high side.
    const CarRecord *K = free ? nullptr : CarGetRecord(lane->car);
    if (K && lane->side < 0 && AIBIsInPitMode(&K->aiState) && !AIBWaitTimerExpired(&K->aiState) &&
        !AIBIsInPitMode(state)) {
        // The full 400 applies up to a time of 0.5 and nothing from 2 on; at 1.25 it is 200.
        const float p = std::fmin(1.0f - (t - 0.5f) * 0.6666667f, 1.0f);
        if (p > 0.0f) lane->score += 400.0f * p;
    }
    if (K && lane->side > 0 && !service) {
        const TrackAINode *n = TrackAIGetNode(K->trackNode, K->route);
        if (n) lane->score += 300.0f * QKInverseLerpClamped(1.0f, 2.0f, n->narrowing);
    }
}

namespace {

// The working state of one routine call. It holds pointers into the caller's car and node, the
// corridor bounds read at the first obstacle, and the steps that fill the static lists.
struct LaneChoice {
    BehaviourNode *node;
    AIBState *state;
    CarRecord *car;
    const AIVarsRecord *v;
    float m0, w20;
    bool haveLb = false, haveUb = false;
    float lb = 0.0f, ub = 0.0f;

    AIBLaneRecord *NewLane()
    {
        // Callers must accept null: once the list is full, further lanes are simply not offered.
        if (sLaneCount >= AIB_LANES) return nullptr;
        AIBLaneRecord *lane = &sLanes[sLaneCount++];
        *lane = AIBLaneRecord{};
        lane->car = QK_NO_OBJECT;
        lane->blocking = NO_OBSTACLE;
        lane->blockingCar = QK_NO_OBJECT;
        return lane;
    }

    // Records one car ahead and derives its lanes and bounds. Walk has already checked that its AI
    // variables exist and that the obstacle list has room; neither is tested again here.
    void Obstacle(CarRecord *K, float D, float vc, float t, float u)
    {
        const float hl = car->halfExtent[2];
        // Within two car lengths the road is measured at the car's own place, farther off at the
        // obstacle's, so that widths and line position fit the point where the two meet.
        const bool nearCar = D < 4.0f * hl;
        const CarRecord *ref = nearCar ? car : K;
        const TrackPosition refPos = AIBPositionOf(ref);
        const TrackAINode *refNode = TrackAIGetNode(ref->trackNode, ref->route);
        // The corridor is read once, before this function adds any bound, so limits created by
        // earlier obstacles do not close the lanes of later ones.
        if (sObstacleCount == 0) {
            LateralBound lo{}, hi{};
            const uint32_t found = AISupportBoundsQuery(&state->bounds, KINDS_CORRIDOR, &lo, &hi);
            haveLb = found & KINDS_LOWER, haveUb = found & KINDS_UPPER;
            lb = lo.lateral, ub = hi.lateral;
        }
        const AIVarsRecord *vk = AIVarsOf(K);
        const float l0 = AIBGetLineLateral(state, &refPos);
        const float s = refNode ? AINodeScale(refNode) : 0.0f;
        const float own = car->halfExtent[0] * s;
        const float kx = 0.5f * s * (D < 8.0f * hl ? CarOverlapAlong(car->handle, K->handle) : vk->footprint);

        // 2 means that no side is closed by an incident; 0 closes the high side and 1 the low
        // side.
        uint32_t sideMode = 2;
        const bool incidentCar = K->handle == SafetyCarsGetIncidentCar();
        const bool working = IsServiceCar(K) && SafetyCarsGetVehicleState(K->handle) == 5 && !IsServiceCar(car);
        if (SafetyCarsIsActive() && (incidentCar || working)) sideMode = SafetyCarsTrackBlocked();
        float mlo, mhi;
        AIBIncidentMargin(car, K, m0, sideMode, &mlo, &mhi);
        mlo *= s, mhi *= s;

        AIBObstacle &O = sObstacles[sObstacleCount];
        O = AIBObstacle{};
        O.car = K->handle;
        O.kind = sideMode != 2 ? uint8_t(OBST_INCIDENT) : uint8_t(0);
        O.lowLane = O.highLane = -1;
        // t is negative when the gap is under two half-lengths. The floor keeps times positive and
        // marks such an obstacle as already reached.
        O.distance = D, O.urgency = u, O.time = std::fmax(t, 0.04f);
        O.weight = u * w20;
        AIBPredictLateral(K, car, mlo + kx + own, mhi + kx + own, O.time, 0, 1.0f, &O.inner[0], &O.inner[1]);
        AIBPredictLateral(K, car, mlo + kx + own, mhi + kx + own, O.time, 1, 1.0f, &O.outer[0], &O.outer[1]);
        // The outer window becomes an offset from the line and supplies the lane's target; the
        // inner one stays an absolute lateral and supplies the lane's position.
        O.outer[0] -= l0, O.outer[1] -= l0;
        const float e0 = O.inner[0] - s, e1 = O.inner[1] + s;
        const float b0 = O.outer[0] - s, b1 = O.outer[1] + s;
        const float cK = vk->clearance * s;
        const bool fast = K->speed >= 7151.111f && vc <= 2681.667f;
        const bool myPit = AIBIsInPitMode(state) != 0, kPit = AIBIsInPitMode(&K->aiState) != 0;
        const bool service = IsServiceCar(car);
        LateralBound klo{}, khi{};
        const uint32_t kFound = AISupportBoundsQuery(&K->aiState.bounds, KINDS_CORRIDOR, &klo, &khi);

        for (int side = -1; side <= 1; side += 2) {
            const bool low = side < 0;
            const float edge = low ? e0 : e1;
            bool make = true;
            // A lane is refused only if it leaves the corridor even after giving up its whole
            // margin; a smaller overshoot is charged in the score below.
            if (low ? haveLb && e0 + mlo < lb : haveUb && e1 - mhi > ub) make = false;
            if (myPit && car->route == 1 &&
                (std::fabs(edge) > 1.0f ||
                 (low && (car->procedure.flags & RP_ZONE_LANE) && (K->procedure.flags & RP_ZONE_LANE))))
                make = false;
            if (fast && !low && !kPit && myPit) make = false;
            if ((O.kind & OBST_INCIDENT) && !service && sideMode == (low ? 1u : 0u)) make = false;
            if (!make) continue;
            AIBLaneRecord *lane = NewLane();
            if (!lane) continue;
            lane->side = int8_t(side);
            lane->car = K->handle;
            lane->lateral = edge;
            lane->lineLateral = l0;
            lane->target = low ? b0 : b1;
            lane->urgency = u, lane->distance = D, lane->time = O.time, lane->speed = O.spare;
            const float m = low ? mlo : mhi;
            // Overshoot is counted in margins, up to 1 for the car's own corridor and 1 for the
            // obstacle's. With lb - cK = -0.4, e0 = -0.5 and m = 0.2 it is 0.5.
            float w = 0.0f;
            if (m > 0.0f) {
                if (low) {
                    if (haveLb) w += Clamp01((lb - cK - e0) / m);
                    if (kFound & KINDS_LOWER) w += Clamp01((klo.lateral - e0) / m);
                } else {
                    if (haveUb) w += Clamp01((e1 - ub - cK) / m);
                    if (kFound & KINDS_UPPER) w += Clamp01((e1 - khi.lateral) / m);
                }
            }
            lane->score = w20 * w;
            lane->moveCost = AIBLaneCost(state, lane);
            (low ? O.lowLane : O.highLane) = int32_t(lane - sLanes);
        }

        // Sides without room become bounds.
        float lo = -1.0f, hi = 1.0f;
        if (refNode) TrackAILateralLimits(refNode, state->slotMask ? state->slotMask : 1u, &lo, &hi);
        for (int side = -1; side <= 1; side += 2) {
            const bool low = side < 0;
            bool closed = false, distanceClosing = false;
            if (fast && low && kPit && !myPit && vk->carLateral < -0.5f) closed = true;
            if (!service && state->mode != 8 && sideMode == (low ? 1u : 0u) &&
                ((IsServiceCar(K) && SafetyCarsGetVehicleState(K->handle) == 5) ||
                 (incidentCar && K->aiState.mode == 9 && !(K->flags2 & CAR2_NOT_AN_OBSTACLE))))
                closed = distanceClosing = true;
            // The obstacle reaches past the road's limit on this side while its other edge is
            // still on the road, so the only way round is on the other side.
            if (std::fabs(low ? e1 : e0) < 1.0f && (low ? e0 < lo : e1 > hi)) closed = true;
            if (!closed || K->route != car->route || e1 - e0 > 2.0f || vc < 446.944f) continue;
            // The bound closes in gradually: by distance it is half shut at 800000, by time it
            // starts at 2. With lo = -1, e1 = 0.2 and f = 0.5 the low limit moves to -0.4.
            const float f = Clamp01(distanceClosing ? 1.0f - D * 6.25e-7f : 1.0f - 0.5f * O.time);
            // Carries the limit from the line's position at the reference point over to the line's
            // position at the car, where the bounds are applied.
            const float shift = -l0 + v->lineLateral;
            if (low && e1 > lo)
                AISupportBoundsAdd(&state->bounds, BOUNDS_LIMIT_LOW, lo + f * (e1 - lo) + shift, K->handle, 3);
            if (!low && hi > e0)
                AISupportBoundsAdd(&state->bounds, BOUNDS_LIMIT_HIGH, hi - f * (hi - e0) + shift, K->handle, 3);
        }
        sObstacleCount++;
    }

    static float AINodeScale(const TrackAINode *n) { return n->aiValue84; }

    // Goes through the cars ahead by their prevCar links up to distance L, and passes on those
    // that the car is really closing on and could meet.
    void Walk(float L)
    {
        const float hl = car->halfExtent[2];
        QKObjectHandle h = car->prevCar;
        for (uint32_t i = 0; i < CAR_ORDER_WALK_LIMIT && h != QK_NO_OBJECT && h != car->handle &&
                             sObstacleCount < AIB_LANE_OBSTACLES;
             i++) {
            CarRecord *K = CarGetRecord(h);
            if (!K) break;
            h = K->prevCar;
            const AIVarsRecord *vk = AIVarsOf(K);
            if (!vk || vk->position.node < 0 || K->trackNode < 0 || !K->body) continue;
            const float D = AIBDistanceAhead(car, K);
            if (D > L) {
                // Cars on the same route come in order, so the first one too far away ends the
                // walk; one on another route is just skipped.
                if (K->route == car->route) break;
                continue;
            }
            if (D < 1.75f * hl) continue;
            if (car->teamIndex == 1 && K->handle == SafetyCarsGetIncidentCar()) continue;
            if (state->mode == 7 && K->aiState.mode == 7 && (car->procedure.flags & RP_ZONE_LANE)) continue;
            if (K->route != car->route) {
                const TrackAINode *kn = TrackAIGetNode(K->trackNode, K->route);
                const float half = kn ? 0.5f * vk->footprint * kn->aiValue84 : 0.0f;
                // A car on another route matters only if part of it sticks out beyond the edges of
                // its own road.
                if (vk->carLateral - half >= -1.0f && vk->carLateral + half <= 1.0f) continue;
            }
            if (std::fabs(vk->carLateral - v->carLateral) > 2.5f) continue;
            const float vc = AIBClosingSpeed(car, K);
            if (!(vc > 0.0f)) continue;
            const float t = (D - 2.0f * hl) / (vc * 50.0f);
            // Urgency is 1 up to a time of 0.5 and 0.6 at 1.75. It scales the obstacle's weight in
            // every lane score.
            const float u = std::fmin(QKLerp(1.0f, 0.2f, (t - 0.5f) * 0.4f), 1.0f);
            if (!(u > 0.0f)) continue;
            Obstacle(K, D, vc, t, u);
        }
    }

    // Obstacles that cannot be passed on both sides leave one side each.
    void Conflicts()
    {
        const float x = v->carLateral - v->lineLateral;
        int32_t first = -1, second = -1;
        for (uint32_t i = 0; i < sObstacleCount; i++) {
            AIBObstacle &O = sObstacles[i];
            O.kind = uint8_t(O.kind & ~(OBST_PASS_HIGH | OBST_PASS_LOW));
            if (O.lowLane < 0 || O.highLane < 0 || !(sLanes[O.highLane].lateral > -1.0f)) continue;
            const AIBLaneRecord &lo = sLanes[O.lowLane], &hi = sLanes[O.highLane];
            const CarRecord *K = CarGetRecord(O.car);
            const float g = K ? Clamp01(AIBClosingSpeed(car, K) / 5363.333f) : 0.0f;
            // H stays near 0 for cheap moves and reaches 1 at a cost of 1: a cost of 0.5 gives
            // about 0.12.
            auto H = [](float cost) {
                const float q = std::fmin(cost * cost, 1.0f);
                return 1.0f - (1.0f - q * q) * (1.0f - q * q);
            };
            // S0 is an upper limit that leads under the obstacle, S1 a lower limit that leads over
            // it. Cheap moves leave them at 1 and -1. At full closing speed and cost they reach
            // the lanes themselves: laterals of -0.3 and 0.4 give S0 = -0.3 and S1 = 0.4, which
            // cross, so one side must be given up.
            O.S0 = 1.0f - g * H(lo.moveCost) * (1.0f - lo.lateral);
            O.S1 = g * H(hi.moveCost) * (1.0f + hi.lateral) - 1.0f;
            if (!(O.S1 > O.S0)) continue;
            if (O.kind & OBST_INCIDENT) O.kind |= SafetyCarsTrackBlocked() == 1 ? OBST_PASS_HIGH : OBST_PASS_LOW;
            else O.kind |= std::fabs(x - lo.target) >= std::fabs(x - hi.target) ? OBST_PASS_HIGH : OBST_PASS_LOW;
            // Of the obstacles to pass high the highest lower limit counts, of those to pass low
            // the lowest upper limit, since these satisfy the others too.
            if ((O.kind & OBST_PASS_HIGH) && (first < 0 || O.S1 > sObstacles[first].S1)) first = int32_t(i);
            if ((O.kind & OBST_PASS_LOW) && (second < 0 || O.S0 < sObstacles[second].S0)) second = int32_t(i);
        }
        // The two limits leave no room between them. The one whose obstacle is dearer to pass on
        // the opposite side stays, and the other is replaced by the tightest limit that still
        // leaves a gap, or by none.
        if (first >= 0 && second >= 0 && sObstacles[second].S0 < sObstacles[first].S1) {
            const float c1 = sLanes[sObstacles[first].lowLane].moveCost;
            const float c2 = sLanes[sObstacles[second].highLane].moveCost;
            if (c1 > c2) {
                const float S1 = sObstacles[first].S1;
                second = -1;
                for (uint32_t i = 0; i < sObstacleCount; i++)
                    if ((sObstacles[i].kind & OBST_PASS_LOW) && sObstacles[i].S0 > S1 &&
                        (second < 0 || sObstacles[i].S0 < sObstacles[second].S0))
                        second = int32_t(i);
            } else {
                const float S0 = sObstacles[second].S0;
                first = -1;
                for (uint32_t i = 0; i < sObstacleCount; i++)
                    if ((sObstacles[i].kind & OBST_PASS_HIGH) && sObstacles[i].S1 < S0 &&
                        (first < 0 || sObstacles[i].S1 > sObstacles[first].S1))
                        first = int32_t(i);
            }
        }
        if (first >= 0)
            AISupportBoundsAdd(&state->bounds, BOUNDS_LIMIT_LOW, sObstacles[first].S1, sObstacles[first].car, 2);
        if (second >= 0)
            AISupportBoundsAdd(&state->bounds, BOUNDS_LIMIT_HIGH, sObstacles[second].S0, sObstacles[second].car, 2);
    }

    // Adds the lane back to the AI line. It names no car, which is how the scoring and the routine
    // recognise it, and its target offset is 0.
    void FreeLane()
    {
        AIBLaneRecord *lane = NewLane();
        if (!lane) return;
        const float Ll = v->lineLateral, x = v->carLateral - Ll;
        const float hw = NodeHalfWidth(car);
        lane->side = 0;
        lane->lateral = lane->lineLateral = Ll;
        lane->target = 0.0f;
        // Coming back from the high side is reckoned about twice as quick as from the low side:
        // 10000 units take about 0.16 against 0.31.
        lane->time = std::fabs(x) * hw * (x > 0.0f ? 1.6181229e-05f : 3.0721967e-05f);
        lane->distance = lane->time * car->forwardSpeed * 50.0f;
        const float s0 = AIBNodeLateralScale(car), cL = v->clearance * s0, span = m0 * s0;
        float w = 0.0f;
        if (span > 0.0f) {
            if (haveLb) w += Clamp01((lb - cL - Ll) / span);
            if (haveUb) w += Clamp01((Ll - ub - cL) / span);
        }
        lane->score = w20 * w;
        lane->moveCost = AIBLaneCost(state, lane);
    }
};

}  // namespace

// The behaviour's entry point, run for one car. It remembers the side and car it chose in the AI
// state, so that the next run can prefer the same lane.
void AIBRoutineLaneChoice(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    state->flags &= ~uint32_t(PASSING_PIT_CAR_LOW);
    // Emptied before the early return, so that the list functions do not show another car's lanes.
    sObstacleCount = sLaneCount = 0;
    sChosen = -1;
    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v || v->position.node < 0 || (state->flags & THINK_OFF)) return;
    const float w7 = AIBTuningFloat(node->params[2]), w8 = AIBTuningFloat(node->params[3]);
    // The look-ahead grows with speed from w8 at rest to w7 + w8 at about 8045 and above.
    const float L = std::fmin(car->speed * 0.0001243008f, 1.0f) * w7 + w8;
    // This factor is shared by all track queries, so it must be set back to 0 at the end; a return
    // added in between would leave it in force for other cars.
    TrackAISetWidthFactor(QKInverseLerpClamped(13408.333f, 20559.443f, car->speed));

    LaneChoice C{node, state, car, v, std::bit_cast<float>(node->params[0]), TuningWord(20)};
    C.Walk(L);
    state->flags &= ~uint32_t(PASSING_NAMED | HANDED_OVER);

    bool given = false;
    const AIBLaneRecord *chosen = nullptr;
    AIBLane placementLane{QK_NO_OBJECT, 0.0f, 0.0f};
    if (sObstacleCount > 0) {
        C.Conflicts();
        C.FreeLane();
        for (uint32_t i = 0; i < sLaneCount; i++) AIBLaneEvaluate(state, &sLanes[i], sObstacles, sObstacleCount);
        // Below this speed the lane taken last time is favoured by raising the score of all
        // others, which stops the car from wavering between two nearly equal lanes. A score of 50
        // or more loses the favour.
        if ((state->flags & LATERAL_GIVEN) && car->speed < 5363.333f) {
            int32_t kept = -1;
            for (uint32_t i = 0; i < sLaneCount && kept < 0; i++)
                if (sLanes[i].car == state->third && sLanes[i].side == int8_t(state->spare) && sLanes[i].score < 50.0f)
                    kept = int32_t(i);
            if (kept >= 0) {
                const float w19 = TuningWord(19);
                for (uint32_t i = 0; i < sLaneCount; i++)
                    if (int32_t(i) != kept) sLanes[i].score += w19;
            }
        }
        for (uint32_t i = 0; i < sLaneCount; i++)
            if (sChosen < 0 || sLanes[i].score < sLanes[sChosen].score) sChosen = int32_t(i);
        // FreeLane adds a lane unless the list is already full, so there is at least one and
        // sChosen is valid here.
        chosen = &sLanes[sChosen];
        placementLane.car = chosen->car;
        placementLane.time = chosen->time;
        const CarRecord *K = CarGetRecord(chosen->car);
        placementLane.gap = K && K->index >= 0 && K->index < int32_t(AIVARS_SLOTS) ? v->gap[K->index] : 0.0f;

        const bool free = chosen->car == QK_NO_OBJECT;
        const uint8_t mode = state->mode;
        given = true;
        // An open way back to the line needs no lateral request. The next two tests likewise drop
        // passing lanes whose move is cheap, for certain modes and for service cars.
        if (free && !(chosen->flags & LANE_BLOCKED)) given = false;
        if (!free && (mode == 1 || mode == 7 || mode == 10) && chosen->moveCost < 0.5f) given = false;
        if (!free && IsServiceCar(car) && chosen->moveCost < 0.7f && car->speed > 2234.722f && chosen->time > 1.0f)
            given = false;
        if (given) {
            node->flags |= BN_LATERAL_VALID;
            node->lateralTarget = chosen->target;
            node->lateralWeight = std::fmin(chosen->moveCost, 1.0f);
            node->placement = AIBPlacementLimit(state, &placementLane, chosen->target, chosen->moveCost);
            state->third = chosen->car;
            state->spare = uint8_t(chosen->side);
            if (K && K->aiState.mode == 7 && chosen->side < 0) state->flags |= PASSING_PIT_CAR_LOW;
        }
        // Hand the speed over to the path follow when the lane is blocked.
        if (chosen->flags & (LANE_BLOCKED | LANE_BLOCKED_LATER)) {
            if (chosen->flags & LANE_BOUND_ROUTINE) {
                if (state->flagsCopy & WON_LANE_CHOICE) {
                    // The strength is 1 up to a time of 0.5 and 0 from 4; at 2.25 it is 0.5.
                    const float h = Clamp01(1.0f - (chosen->time - 0.5f) * 0.2857143f);
                    if (h > 0.0f) state->field3 = h, state->flags |= HANDED_OVER;
                }
            } else if (chosen->blocking != NO_OBSTACLE) {
                const AIBObstacle &O = sObstacles[chosen->blocking];
                const float h = Clamp01(1.0f - (O.time - 0.5f) * 0.2857143f);
                state->second = O.car;
                const CarRecord *B = CarGetRecord(O.car);
                if (B && B->body) {
                    const float k = TrackAILateralOf(car->trackNode, car->route, &B->body->current->position);
                    // Set when the side of the blocker on which the car now runs has no lane of
                    // its own.
                    if ((k > v->carLateral && O.lowLane < 0) || (k < v->carLateral && O.highLane < 0))
                        state->flags |= PASSING_NAMED;
                }
                if (h > 0.0f) state->field3 = h, state->flags |= HANDED_OVER;
            }
        }
    }
    if (!given) {
        // With no lane given the node keeps a token weight, and clearing LATERAL_GIVEN means that
        // no lane is favoured next time.
        node->lateralWeight = 0.01f;
        node->placement = AIBPlacementLimit(state, chosen ? &placementLane : nullptr, 0.0f, 0.01f);
        state->flags &= ~uint32_t(LATERAL_GIVEN);
    } else {
        state->flags |= LATERAL_GIVEN;
    }
    TrackAISetWidthFactor(0.0f);
}
