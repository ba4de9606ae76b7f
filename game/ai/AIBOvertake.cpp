/*
 * Turns the cars near one AI car into a sideways target, lateral bounds and a following speed. A
 * neighbour in range may yield a weighted move, and one alongside also a bound; the extreme move
 * and the tightest bound on either side survive. The routine then drops or blends the two
 * candidate moves, clamps the result to the bounds and stores it relative to the AI line. The
 * candidates and the best-offer list are shared between calls, so both are cleared before the
 * passes and the speed walk run.
 */
#include "game/ai/AIBOvertake.h"

#include "engine/QKDynamics.h"
#include "engine/QKMath.h"
#include "game/ai/AIBLane.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/track/TrackAI.h"

#include <bit>
#include <cmath>

namespace {

enum : uint32_t {
    THINK_OFF = 0x80000000,
    CAR2_NOT_AN_OBSTACLE = 0x800000,
    // Counts the cars looked at, skipped ones included, not the cars that pass the tests.
    PASS_CARS = 4,
};

// Slot 0 keeps the largest move away from cars lying lower, slot 1 the smallest for cars higher or
// level. One pair serves every car, so the contents describe the latest call.
AIBSideCandidate sCandidates[2];

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }
float Param(const BehaviourNode *node, uint32_t i) { return std::bit_cast<float>(node->params[i]); }

// Gives 0 when the table is absent or the index is past its end; the range ahead then shrinks to
// its car-length part.
float TuningWord(uint32_t word)
{
    const uint32_t *w = AIBTuningWords();
    return w && word < AIB_TUNING_WORDS ? std::bit_cast<float>(w[word]) : 0.0f;
}

// The limit one side of the car, with its kind and the car that sets it.
struct Limit {
    // Needed because 0 is a valid lateral and cannot stand for "no limit".
    bool held = false;
    float lateral = 0.0f;
    uint32_t kind = 0;
    QKObjectHandle car = QK_NO_OBJECT;
};

bool IsServiceCar(const CarRecord *car) { return car->teamIndex >= 1 && car->teamIndex <= 3; }

// Whether the two bodies may touch over the coming tick; bodies without a
// next pose cannot be swept and are taken to touch.
bool MayTouch(const CarRecord *a, const CarRecord *b)
{
    if (!a->body || !b->body || !a->body->current || !b->body->current) return false;
    if (!a->body->next || !b->body->next) return true;
    return QKDynamicsBoxesMayTouch(a->body, b->body) != 0;
}

// One pass of the planner over the cars ahead (ahead true) or behind.
struct Planner {
    BehaviourNode *node;
    AIBState *state;
    CarRecord *car;
    // In order: the AI line's lateral, the car's own lateral, its footprint width, the factor from
    // distance to lateral units at its node, and the base margin from parameter 0.
    float l, x, W, s, m0;
    Limit lower, upper;

    void Visit(CarRecord *K, bool ahead, float D, float R)
    {
        const float hl = car->halfExtent[2];
        const CarRecord *follower = ahead ? car : K, *leader = ahead ? K : car;
        const float v = AIBClosingSpeed(follower, leader);
        const float k = car->body ? TrackAILateralOf(car->trackNode, car->route, &K->body->current->position) : 0.0f;
        float t = 0.04f;
        // Time until the gap beyond two half lengths closes, at least 0.04. With 10000 left and a
        // closing speed of 100 it is 10000 / 5000 = 2.
        if (v > 0.0f) t = std::fmax((D - 2.0f * hl) / (v * 50.0f), 0.04f);
        const float drift = ahead ? 1.0f : Clamp01(1.0f - D / hl);
        float lo, hi;
        AIBPredictLateral(K, car, 0.0f, 0.0f, t, 0, drift, &lo, &hi);
        // Takes the other car at the point of its predicted range nearest this car. The drift can
        // carry e across x, so k picks the margin while e picks the side.
        const float e = k <= x ? std::fmax(k, hi) : std::fmin(k, lo);

        uint32_t sideMode = 2;
        const bool incidentCar = SafetyCarsIsActive() && K->handle == SafetyCarsGetIncidentCar();
        const bool working = IsServiceCar(K) && SafetyCarsGetVehicleState(K->handle) == 5 && !IsServiceCar(car);
        if (incidentCar || working) sideMode = SafetyCarsTrackBlocked();
        float mLow, mHigh;
        AIBIncidentMargin(car, K, m0, sideMode, &mLow, &mHigh);
        const float M = k <= x ? mLow : mHigh;
        const float Lm = M > 80000.0f ? M + 10000.0f : 80000.0f;

        const float c = std::fmax(CarSideClearance(car->handle, K->handle, t), -3.0f * m0);
        if (c >= Lm) return;
        // Leaves out near cars that lie almost straight in line. The limit is 4500 up to a
        // distance of 22500 and shrinks to 2250 at 56000; halfway, at 39250, it is 3375.
        const float inside = 0.5f * W + c;
        if (D <= 56000.0f && inside <= 4500.0f &&
            inside <= 2250.0f + 2250.0f * (1.0f - QKInverseLerpClamped(22500.0f, 56000.0f, D)))
            return;

        // The sideways offset from the other car that leaves the margin free, in lateral units;
        // its sign points to this car's side.
        float n = (0.5f * CarOverlapAlong(car->handle, K->handle) + car->halfExtent[0]) * s + M * s;
        if (e > x) n = -n;
        const float h = l - e;
        // Stay holds when the AI line already clears the other car on this side. With e = 0, x =
        // 0.1 and n = 0.3, a line at 0.5 gives stay and a move of 0.4; a line at 0.05 gives a move
        // of 0.2 to the clearance.
        const bool stay = ((h > 0.0f && n > 0.0f) || (h < 0.0f && n < 0.0f)) && std::fabs(h) > std::fabs(n);
        const float move = (stay ? h : n) + e - x;

        float weight;
        // Here the car already has more than the clearance, so the move would only bring it back
        // towards the other car and gets a token weight.
        if (!stay && ((e < x && move < 0.0f) || (e > x && move >= 0.0f))) {
            weight = 0.02f;  // the pass would lead across the other car
        } else {
            // Weight is full up to half the margin and falls to 0 at twice the margin, or at Lm if
            // nearer. With s = 1 and M = 40000 the span is 60000, so a clearance of 50000 gives
            // 0.5.
            const float den = std::fmin(2.0f * M * s, Lm * s) - 0.5f * M * s;
            // Without a margin the span is empty: full weight up to the margin.
            weight = den > 0.0f ? Clamp01(1.0f - (c * s - 0.5f * M * s) / den) : (c <= 0.5f * M ? 1.0f : 0.0f);
        }
        const uint32_t kFlags = AISupportBoundsFlags(&K->aiState.bounds);
        float L2 = 2.0f * hl;
        if (!ahead) {
            const uint32_t away = e < x ? BOUNDS_MARK_RAISED : BOUNDS_MARK_LOWERED;
            L2 = kFlags & away ? 2.0f * hl : hl;
        }
        // Full weight within L2, then a linear fall to 0 at the range R. The first test also keeps
        // R = L2 from dividing by zero.
        weight *= R <= L2 ? 1.0f : Clamp01(1.0f - (D - L2) / (R - L2));

        // In a formation queue weak candidates are dropped, so the car does not weave. A zero move
        // is dropped because the routine reads it as no move at all.
        if (!(AIBFormationIsInQueue(car->handle) && weight <= 0.2f) && move != 0.0f) {
            AIBSideCandidate &a = sCandidates[0], &b = sCandidates[1];
            const uint8_t stayBit = stay ? AIB_SIDE_STAY : 0;
            if (x > e) {
                // The extreme move wins whatever its weight, since it clears the other cars on
                // that side too.
                if (!a.kind || move > a.move) a = AIBSideCandidate{uint8_t(AIB_SIDE_HIGH | stayBit), move, weight, K->handle};
            } else if (!b.kind || move < b.move) {
                b = AIBSideCandidate{uint8_t(AIB_SIDE_LOW | stayBit), move, weight, K->handle};
            }
        }

        // Bounds from a car alongside.
        const float p = std::fmax(1.0f - 0.0005f * std::fabs(car->lineLateralSpeed - K->lineLateralSpeed), 0.0f);
        float reach;
        if (ahead) reach = 2.0f * hl - p * 7000.0f;
        else reach = kFlags & (BOUNDS_MARK_RAISED | BOUNDS_MARK_LOWERED) ? 2.0f * hl : 2.0f * hl - p * 15000.0f;
        if (!(D < reach)) return;
        float at = e + n;
        const bool kOtherSet = K->route != car->route;
        LateralBound kLow{}, kHigh{};
        if (e <= x) {
            uint32_t kind = BOUNDS_TARGET_LOW;
            if ((kFlags & BOUNDS_MARK_RAISED) &&
                (AISupportBoundsQuery(&K->aiState.bounds, BOUNDS_CORRIDOR_LOW | BOUNDS_LIMIT_LOW, &kLow, &kHigh) &
                 (BOUNDS_CORRIDOR_LOW | BOUNDS_LIMIT_LOW))) {
                float u = kLow.lateral;
                // The bound is in the other car's route, while k was measured on this car's, so it
                // is converted before they are compared.
                if (kOtherSet) TrackAIConvertLateral(K->trackNode, car->trackNode, K->route, car->route, &u);
                if (u - k < 1.0f) {
                    // The other car has its own low limit and can yield only the room down to it.
                    // The bound is this car's position plus the missing clearance, less that room,
                    // but never below the plain clearance line. The high side mirrors this.
                    at = std::fmax(e + n, x + (u - k) - (c * s - M * s));
                    kind = BOUNDS_LIMIT_LOW;
                }
            }
            // The highest low bound is the tightest; its kind and car travel with it.
            if (!lower.held || at > lower.lateral) lower = Limit{true, at, kind, K->handle};
        } else {
            uint32_t kind = BOUNDS_TARGET_HIGH;
            if ((kFlags & BOUNDS_MARK_LOWERED) &&
                (AISupportBoundsQuery(&K->aiState.bounds, BOUNDS_CORRIDOR_HIGH | BOUNDS_LIMIT_HIGH, &kLow, &kHigh) &
                 (BOUNDS_CORRIDOR_HIGH | BOUNDS_LIMIT_HIGH))) {
                float u = kHigh.lateral;
                if (kOtherSet) TrackAIConvertLateral(K->trackNode, car->trackNode, K->route, car->route, &u);
                if (k - u < 1.0f) {
                    at = std::fmin(e + n, x - ((k - u) - (c * s - M * s)));
                    kind = BOUNDS_LIMIT_HIGH;
                }
            }
            if (!upper.held || at < upper.lateral) upper = Limit{true, at, kind, K->handle};
        }
    }

    void Pass(bool ahead, float range)
    {
        QKObjectHandle h = ahead ? car->prevCar : car->nextCar;
        for (uint32_t visited = 0; visited < PASS_CARS && h != QK_NO_OBJECT && h != car->handle; visited++) {
            CarRecord *K = CarGetRecord(h);
            if (!K) break;
            // Stepped on before the tests, so a skipped car cannot stall the walk.
            h = ahead ? K->prevCar : K->nextCar;
            const float D = ahead ? AIBDistanceAhead(car, K) : AIBDistanceAhead(K, car);
            if (D > 200000.0f) break;
            if ((K->flags2 & CAR2_NOT_AN_OBSTACLE) || !K->body || !AIVarsOf(K)) continue;
            float R = range;
            if (!ahead && K->speed > 8938.889f) {
                const float v = AIBClosingSpeed(K, car);
                // Widens the range for a fast car closing from behind: by nothing at 625.722, by
                // half midway and to double at 1340.833.
                if (v > 625.722f) R += QKInverseLerp(625.722f, 1340.833f, v) * R;
            }
            if (D > R) {
                // The walk relies on the order along one route: past the first car out of range
                // there, the rest are taken as farther. A car on another route proves nothing and
                // is skipped.
                if (K->route == car->route) break;
                continue;
            }
            Visit(K, ahead, D, R);
        }
    }

    // A following speed for the cars ahead that this car would run into.
    void FollowSpeed()
    {
        const float s2 = Clamp01((car->speed - 5363.333f) * 9.322561e-5f);
        const float p1 = Param(node, 1), p2 = Param(node, 2);
        // The following gap runs from parameter 1 at speed 5363.333 to parameter 2 at about 16090.
        const float f = p1 + (p2 - p1) * s2;
        QKObjectHandle h = car->prevCar;
        for (uint32_t i = 0; i < CAR_ORDER_WALK_LIMIT && h != QK_NO_OBJECT && h != car->handle; i++) {
            CarRecord *K = CarGetRecord(h);
            if (!K) break;
            h = K->prevCar;
            const float both = car->halfExtent[2] + K->halfExtent[2];
            if (AIBDistanceAhead(car, K) > both + f) {
                if (K->route == car->route) break;
                continue;
            }
            const AIVarsRecord *vk = AIVarsOf(K);
            if (!vk || !car->body || !K->body || car->index < 0 || car->index >= int32_t(AIVARS_SLOTS)) continue;
            // The added 178.778 makes a car that merely matches speed count as closing.
            const float w = AIBClosingSpeed(car, K) + 178.778f;
            const float g = vk->gap[car->index];
            float q = w > 0.0f ? (g - both) / (w * 50.0f) : 0.04f;
            if (q < 0.0f) q = 0.04f;
            const float k2 = CarSideClearance(car->handle, K->handle, q);
            // With clearance left at that time the cars go by side by side, so no speed is needed.
            if (k2 >= 0.0f) continue;
            const bool touch = MayTouch(car, K);
            if (state->mode == 0 && (K->flags & CAR_RACE_ENTRANT) && g <= car->halfExtent[2] && !touch) continue;
            float speed = 0.0f, weight = 0.0f;
            if (touch) {
                // Drops at least 178.778 below the present speed, even when w is small or
                // negative. The weight runs from 0.1 to 1: w = -200 and k2 = -500 give 0.45 * (0.5
                // + 0.5) + 0.1 = 0.55.
                speed = std::fmin(car->speed - w, car->speed - 178.778f);
                weight = 0.9f * 0.5f * (Clamp01(1.0f + 0.0025f * w) + Clamp01(-0.001f * k2)) + 0.1f;
            } else if (w > 0.0f) {
                speed = std::fmax(car->speed - w, 0.0f);
                // Weight is 1 up to 0.5 from contact and 0.1 at 4; a little later it turns
                // negative and no offer is made.
                weight = std::fmin((1.0f - (q - 0.5f) * 0.2857143f) * 0.9f + 0.1f, 1.0f);
            }
            if (weight > 0.0f) AIBBestOffer(speed, weight);
        }
    }
};

}  // namespace

const AIBSideCandidate *AIBOvertakeCandidate(uint32_t which) { return which < 2 ? &sCandidates[which] : nullptr; }

void AIBRoutineOvertake(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    // Cleared before the early return, so a call that gives up leaves no candidates from another
    // car.
    sCandidates[0] = sCandidates[1] = AIBSideCandidate{0, 0.0f, 0.0f, QK_NO_OBJECT};
    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v || v->position.node < 0 || (state->flags & THINK_OFF)) return;
    AIBBestReset();
    Planner P{node, state, car, v->lineLateral, v->carLateral, v->footprint, AIBNodeLateralScale(car), Param(node, 0),
              {}, {}};

    const float hl = car->halfExtent[2], speed = car->speed;
    // At speed 1340.833 this is the whole tuning word plus 1.75 half lengths, and the range behind
    // is one half length. At 893.889 or less the range behind is 0.
    const float Ra = (0.5f * QKInverseLerpClamped(446.944f, 1340.833f, speed) + 0.5f) * TuningWord(10) +
                     (0.5f * QKInverseLerpClamped(893.889f, 1787.778f, speed) + 1.5f) * hl;
    const float Rb = 2.0f * QKInverseLerpClamped(893.889f, 1787.778f, speed) * hl;
    P.Pass(true, Ra);
    P.Pass(false, Rb);
    if (P.lower.held) AISupportBoundsAdd(&state->bounds, P.lower.kind, P.lower.lateral, P.lower.car, 1);
    if (P.upper.held) AISupportBoundsAdd(&state->bounds, P.upper.kind, P.upper.lateral, P.upper.car, 1);

    // No side-by-side speed is offered for two cars pinned against each
    // other: it would need the merge marks of both cars' finished merges,
    // which the bounds set drops at its rotation.
    const AIBSideCandidate &A = sCandidates[0], &B = sCandidates[1];
    bool useA = A.kind != 0, useB = B.kind != 0;
    if (useA && useB) {
        // With candidates on both sides the one that passes wins over the one that stays. If both
        // stay, B is kept; the move is the same and only the weight differs.
        if (A.kind & AIB_SIDE_STAY) useA = false;
        else if (B.kind & AIB_SIDE_STAY) useB = false;
    }
    float move = 0.0f, weight = 0.0f;
    if (useA && useB) {
        const float sum = A.weight + B.weight;
        // Moves of 0.2 at weight 0.6 and -0.1 at weight 0.2 blend to 0.125, with a weight of 0.4.
        move = sum > 0.0f ? (A.move * A.weight + B.move * B.weight) / sum : 0.5f * (A.move + B.move);
        weight = 0.5f * (A.weight + B.weight);
    } else if (useA || useB) {
        const AIBSideCandidate &C = useA ? A : B;
        move = C.kind & AIB_SIDE_STAY ? P.l - P.x : C.move;
        weight = C.weight;
    }

    if (!AIStateThresholdTest(&state->decision)) P.FollowSpeed();

    if (move != 0.0f) {
        float target = P.x + move;
        // Tested first because clamping to crossed bounds would just give the upper one. Bounds of
        // 0.2 below and 0.1 above give 0.15.
        if (P.lower.held && P.upper.held && P.lower.lateral > P.upper.lateral) {
            target = 0.5f * (P.lower.lateral + P.upper.lateral);
        } else {
            if (P.lower.held) target = std::fmax(target, P.lower.lateral);
            if (P.upper.held) target = std::fmin(target, P.upper.lateral);
        }
        node->flags |= BN_LATERAL_VALID;
        node->lateralTarget = target - P.l;
    }
    if (AIBBestCount() > 0) {
        float s = 0.0f, w = 0.0f;
        AIBBestGet(&s, &w);
        node->flags |= BN_SPEED_VALID;
        node->speedTarget = s;
        node->speedWeight = w;
    }
    node->placement = 1.0f;
    node->lateralWeight = weight;
}
