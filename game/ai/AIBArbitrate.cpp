/*
 * Blends the results of a car's active behaviour routines into one lateral target, one speed
 * target, their weights and a placement factor, all stored in its AIBState. AIBRunBehaviours first
 * ages the old bounds, settles the watch flags and builds the corridor, so the routines are handed
 * a state that already holds both. It then picks the winning results, clamps the lateral target
 * into the bounds and limits its change. Speed passes through shared best-offer state that is
 * reset once, offered to from several steps and read at the end. The lateral target, its change
 * budget and the smoothed target carry over from one merge to the next.
 */
#include "game/ai/AIBArbitrate.h"

#include "engine/QKMath.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AILines.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/RaceStubs.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"

#include <cmath>

namespace {

enum : uint32_t {
    // Lengths run at 10000 units to the metre, so this is 160 m.
    CLOSE_AHEAD_RANGE = 1600000,
    // Kinds: the routines' and the corridor's lower and upper bounds, all
    // levels but the previous merge's.
    KINDS_QUERY = 0x33F,
    // Kinds come in pairs of neighbouring bits, the lower bound on the smaller bit: 0x1 with 0x2,
    // 0x4 with 0x8, 0x10 with 0x20, 0x100 with 0x200. Together the lower and upper masks make up
    // KINDS_QUERY, so a new kind must be added to both the query and its side.
    KINDS_LOWER = 0x115,
    KINDS_UPPER = 0x22A,
    KINDS_TRACK_LOWER = 0x104,
    KINDS_TRACK_UPPER = 0x208,
    SIDE_SLOTS = 0xC0,
    CAR_FLAGS2_NO_COLLISION = 0x100000,
};

// Speeds run at about 89.39 units to the mph, which is how the other speed numbers below can be
// read.
constexpr float kMph100 = 8938.89f;
constexpr float kFullSpeed = 16090.0f;  // the AI lines' reference speed is a fraction of 180 mph

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

bool InPitModes(uint8_t mode) { return mode >= 6 && mode <= 8; }

// Picks the limit slots that bound the car at a node from its mode, route and pit state. Mode 7 on
// route 0 gives 0x22; on another route it gives 0x40A if the pit box node has bit 0x8 set, else
// 0x2A. BuildCorridor uses the same mask here and at the node ahead, so the two corridors stay
// comparable.
uint32_t SlotMask(const AIBState *s, const CarRecord *car, float L)
{
    const uint8_t mode = s->mode;
    if (mode == 15) return L > -0.8f ? 0x102 : 0x2;
    if (InPitModes(mode) || (mode == 9 && (car->procedure.flags & RP_ZONE_LANE))) {
        if (car->route == 0) return 0x22;
        const BehaviourNode *box = s->slots[AIB_SLOT_PIT_BOX];
        if (mode == 9 || (box && (box->params[0] & 0x8))) return 0x40A;
        return 0x2A;
    }
    if (!AIBUsesWideBand(s)) return 0x103;
    return mode == 13 ? 0x3 : 0x13;
}

// The side slots of a node: a car on either side of what lies between them
// keeps to its side. Gives the slots that bounded the car.
uint32_t AddSideBounds(AIBState *s, const TrackAINode *node, float margin, float shift, float Lc, bool pitBox)
{
    float lo, hi;
    uint32_t r = TrackAILateralLimits(node, SIDE_SLOTS, &lo, &hi);
    if (!r) return 0;
    // Both limits move inwards by the margin, and both by the shift, which restates a node ahead
    // in terms of the car's own position. The margin cancels out of the midpoint below, but the
    // shift moves it.
    lo += margin + shift;
    hi += -margin + shift;
    if (r == SIDE_SLOTS) {
        // With both slots present the car takes the side of the midpoint it is on. With limits of
        // -0.5 and 0.1 the midpoint is -0.2, so a car at 0 gets the lower bound -0.5 and the
        // result 0x40.
        if (Lc > (lo + hi) * 0.5f) {
            AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_LOW, lo, QK_NO_OBJECT, 0);
            return 0x40;
        }
        AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_HIGH, hi, QK_NO_OBJECT, 0);
        return 0x80;
    }
    if (r == 0x40) {
        AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_LOW, lo, QK_NO_OBJECT, 0);
        return 0x40;
    }
    // An upper side slot on its own binds a car only while it heads for its pit box; otherwise no
    // bound is added and 0 says so.
    if (pitBox) {
        AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_HIGH, hi, QK_NO_OBJECT, 0);
        return 0x80;
    }
    return 0;
}

// The corridor at the car (kinds 4 and 8) and ahead of it (256 and 512).
void BuildCorridor(AIBState *s, CarRecord *car, const AIVarsRecord *v, const TrackAINode *n0)
{
    const float L = v->lineLateral, Lc = v->carLateral;
    // The factor rises from 0 at 150 mph to 1 at 230 mph. It is shared state read by the limit
    // queries, so it must be set before them.
    const float w = QKInverseLerpClamped(13408.333f, 20559.443f, car->speed);
    TrackAISetWidthFactor(w);
    // The node's scale turns a length into a lateral, so a margin m in length units becomes m * k0
    // here and m * k1 at the node ahead.
    const float k0 = n0->aiValue84;
    const float h = car->route == 1 ? car->halfExtent[0] : 0.5f * v->footprint;
    const float m = v->clearance + h;
    const uint32_t M = SlotMask(s, car, L);
    s->slotMask = uint16_t(M);
    float lo, hi;
    TrackAILateralLimits(n0, M, &lo, &hi);
    AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_LOW, lo + m * k0, QK_NO_OBJECT, 0);
    AISupportBoundsAdd(&s->bounds, BOUNDS_CORRIDOR_HIGH, hi - m * k0, QK_NO_OBJECT, 0);
    // Both flags come from this same merge, which is why AIBRunBehaviours sets them before
    // building the corridor. Either one drops the side slots, here and ahead.
    const bool watch = (s->flags & (AIBF_IN_INCIDENT | AIBF_WATCH_AHEAD)) != 0;
    const bool pitBox = (s->mode == 7 || s->mode == 8) && Lc < -1.2f;
    if (!watch) s->slotMask = uint16_t(s->slotMask | AddSideBounds(s, n0, m * k0, 0.0f, Lc, pitBox));

    TrackAISetWidthFactor(w * 0.5f);
    const int32_t set = car->route;
    const float spacing = gTrackAI ? gTrackAI->sets[set == 1 ? 1 : 0].spacing : 0.0f;
    const float V = gTrackInfo ? gTrackInfo->word[8] : 0.0f;
    const float a = std::fabs(v->lineSpeedFactor);
    // The look-ahead in nodes grows with speed and with the size of the line's speed factor. At a
    // factor of 0 it is 25 * speed / spacing: 100 mph with a spacing of 10000 gives 22.3, cut to
    // 22 nodes.
    const float ahead = spacing > 0.0f ? ((V - 500.0f) * a + 500.0f) * 0.05f * car->speed / spacing : -1.0f;
    // A look-ahead past the lap (or none: no spacing, a speed beyond reason)
    // leaves the corridor at the car alone.
    if (ahead >= 0.0f && ahead <= float(gTrackNodeCount)) {
        // The range test has to come before this cast, since converting a float too large for an
        // int32_t is undefined.
        const int32_t n1 = TrackAIWrapNode(car->trackNode, int32_t(ahead));
        int32_t set1 = set;
        const TrackAINode *node1 = TrackAIGetNode(n1, set1);
        // A route that has no node at that index falls back to the set below it.
        if (!node1 && set1 > 0) node1 = TrackAIGetNode(n1, --set1);
        if (node1) {
            float lo3, hi3;
            TrackAILateralLimits(node1, M, &lo3, &hi3);
            const float k1 = node1->aiValue84;
            const TrackPosition p1{n1, set1, 0.0f, 0};
            // Bounds ahead are measured from the line there, then moved to the line here. With a
            // limit of 0.2, a line of 0.3 ahead and 0.1 here, the bound becomes 0.0: in both
            // places 0.1 below the line. The cap of 0.7 keeps a line that swings far up from
            // dragging the bounds along.
            const float L1 = std::fmin(AIBGetLineLateral(s, &p1), L + 0.7f);
            AISupportBoundsAdd(&s->bounds, BOUNDS_AHEAD_LOW, lo3 + m * k1 - L1 + L, QK_NO_OBJECT, 0);
            AISupportBoundsAdd(&s->bounds, BOUNDS_AHEAD_HIGH, hi3 - m * k1 - L1 + L, QK_NO_OBJECT, 0);
            if (!watch) AddSideBounds(s, node1, m * k1, L - L1, Lc, false);
        }
    }
    // Put back to zero because the factor is shared and would otherwise carry this car's speed
    // into later limit queries.
    TrackAISetWidthFactor(0.0f);
}

// A car close ahead (within 160 m) to watch: damaged, or this car is a
// service car, or closing on it at more than 90 mph.
bool CloseCarAhead(const CarRecord *car)
{
    QKObjectHandle k = car->prevCar;
    for (uint32_t i = 0; i < CAR_ORDER_WALK_LIMIT && k != QK_NO_OBJECT && k != car->handle; i++) {
        const CarRecord *K = CarGetRecord(k);
        if (!K) break;
        // The walk goes from the nearest car outwards, so the first one out of range ends it. The
        // step limit ends it even if the links never return to this car.
        if (AIBDistanceAhead(car, K) > float(CLOSE_AHEAD_RANGE)) break;
        if (CarGetDamageLevel(k) != 0 || (car->teamIndex >= 1 && car->teamIndex <= 3) ||
            AIBClosingSpeed(car, K) > 8045.0f)
            return true;
        k = K->prevCar;
    }
    return false;
}

bool InIncidentRange(uint32_t kind, int32_t node)
{
    TrackAIRange r{0, 0};
    SafetyCarsIncidentRange(kind, &r);
    return RaceNodeInRange(&r, node) != 0;
}

// Progress of a node through an incident range, 0..1; the inverse form
// counts a node before the range's end as inside a range that wraps.
float IncidentProgress(uint32_t kind, int32_t n, bool inverse)
{
    TrackAIRange r{0, 0};
    SafetyCarsIncidentRange(kind, &r);
    const int32_t a = r.start, b = r.end, count = gTrackNodeCount;
    // An empty range or a track without nodes would divide by zero below.
    if (a == b || count <= 0) return 0.0f;
    float p;
    if (a < b) {
        p = float(n - a) / float(b - a);
    } else {
        const float length = float(b + count - a);
        // The two forms differ for a node outside a wrapping range. With 1000 nodes and a range
        // from 900 to 100, node 50 gives 150 / 200 = 0.75 in both, but node 500 clamps to 1 in the
        // plain form and to 0 in the inverse one.
        p = (inverse ? n < b : n < a) ? float(n + count - a) / length : float(n - a) / length;
    }
    return Clamp01(p);
}

}  // namespace

float AIBLateralClearance(int32_t node, int32_t set)
{
    if (set == 1) return AIBTuningFloat(AIB_TUNE_CLEARANCE_PIT * 4);
    const float lap = AIBTuningFloat(AIB_TUNE_CLEARANCE_LAP * 4);
    if (!SafetyCarsIsActive() || !InIncidentRange(0, node)) return lap;
    if (InIncidentRange(1, node)) return 0.5f * lap;
    if (InIncidentRange(2, node)) return 0.5f * lap * IncidentProgress(2, node, true);
    return 0.5f * lap * (1.0f - IncidentProgress(3, node, false));
}

// Does nothing for a state without a car or without AI variables, leaving the last merge's results
// standing. The steps depend on each other's order: each reads flags, bounds or targets that the
// earlier ones wrote.
void AIBRunBehaviours(AIBState *s)
{
    CarRecord *car = AIBCarOf(s);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return;
    const float L = v->lineLateral, Lc = v->carLateral;
    const TrackAINode *n0 = TrackAIGetNode(car->trackNode, car->route);
    const float k0 = n0 ? n0->aiValue84 : 0.0f;

    // 1-3: a fresh merge.
    s->flagsCopy = s->flags;
    // P is the placement, begun at its best value and cut down by later steps. Wlat is the lateral
    // weight, Blat the score to beat and T0 the winning offset from the car's line.
    float P = 1.0f, Wlat = 0.05f, Blat = 0.0f, T0 = 0.0f;
    // Must come before any bound is added, so that the last merge's bounds move to their own level
    // and stay out of KINDS_QUERY.
    AISupportBoundsRotate(&s->bounds);
    s->flags &= ~(uint32_t(AIBF_PIT_BOX_NEAR) | AIBF_WATCH_AHEAD | AIBF_IN_INCIDENT);

    // 4-6: what the car must watch.
    if (CloseCarAhead(car)) s->flags |= AIBF_WATCH_AHEAD;
    if (SafetyCarsIsActive() && InIncidentRange(0, car->trackNode)) s->flags |= AIBF_IN_INCIDENT;
    if (s->mode == 8) {
        const BehaviourNode *box = s->slots[AIB_SLOT_PIT_BOX];
        const QKMatrix *spot = box && (box->params[0] & 0x0A) == 0x0A ? GridPositionFind(GRID_PIT_BOX, car->pitBox) : nullptr;
        if (spot) {
            QKVector at;
            CarGetBodyPosition(car->handle, &at);
            // The distance is the sum of the x and z gaps, with a limit of 12 m. Gaps of 7 m and 4
            // m count as near; 9 m and 4 m do not, though the straight line is under 10 m.
            if (std::fabs(spot->m[3][0] - at.x) + std::fabs(spot->m[3][2] - at.z) <= 120000.0f)
                s->flags |= AIBF_PIT_BOX_NEAR;
        }
    }
    s->flags2 = uint8_t(s->flags2 & ~AIBF2_FOLLOW_SPEED);

    // 8-10: the corridor.
    if (s->mode == 11) s->slotMask = 0;
    else if (n0) BuildCorridor(s, car, v, n0);

    // 11: the routines.
    s->flags &= ~uint32_t(AIBF_YIELD_SPEED | AIBF_WON_OVERTAKE);
    const BehaviourNode *pathFollow = s->slots[AIB_SLOT_PATH_FOLLOW];
    const bool D = pathFollow && (pathFollow->flags & BN_ACTIVE);
    for (BehaviourNode *node = s->head; node; node = node->next) {
        // Results are cleared here but the valid bits are not, so a routine has to clear its own.
        // A routine with the lateral mask must also set its placement, since the zero left here
        // would pull P down to 0.
        node->lateralTarget = node->speedTarget = 0.0f;
        node->lateralWeight = node->speedWeight = node->placement = 0.0f;
        if ((node->flags & BN_ACTIVE) && node->type < BT_TYPES && gBehaviourRoutines[node->type])
            gBehaviourRoutines[node->type](node, s);
    }

    // 12-13: speed, the heaviest result at or below the car's speed.
    s->flags &= ~(uint32_t(AIBF_LATERAL_TARGET) | AIBF_SPEED_TARGET);
    AIBBestReset();
    for (const BehaviourNode *node = s->head; node; node = node->next) {
        if (!(node->flags & BN_ACTIVE) || !(node->flags & BN_SPEED_VALID)) continue;
        // A target above the car's present speed is no reason to slow, so it is not offered. The
        // two flags below are still set for it.
        if (node->speedTarget <= car->speed) {
            s->flags |= AIBF_SPEED_TARGET;
            AIBBestOffer(node->speedTarget, node->speedWeight);
        }
        if (node->type == BT_YIELD_BEHIND) s->flags |= AIBF_YIELD_SPEED;
        if (node->type == BT_FOLLOW_CAR) s->flags2 = uint8_t(s->flags2 | AIBF2_FOLLOW_SPEED);
    }

    // 14: lateral, by priority times weight.
    uint8_t takenType = BT_FREE;
    for (const BehaviourNode *node = s->head; node; node = node->next) {
        if (!(node->flags & BN_ACTIVE)) continue;
        // An active path follow node doubles the lane choice's priority: priority 2 and weight 0.5
        // score 2 instead of 1.
        const float p = node->type == BT_LANE_CHOICE && D ? 2.0f * node->priority : node->priority;
        if (node->flags & BN_LATERAL_VALID) {
            bool take = false;
            const float score = p * node->lateralWeight;
            if (!(s->flags & AIBF_LATERAL_TARGET)) {
                take = true;
                Blat = score;
            } else if (node->type != BT_DEFEND) {
                // Both are distances from where the car is now, to this node's target and to the
                // one taken. With L 0.1, Lc 0, T0 0.1 and a node target of 0.3, b is 0.2 and a is
                // 0.4: the same way but further, so the node wins even on a lower score, unless a
                // draft hold was taken.
                const float a = L + node->lateralTarget - Lc, b = L + T0 - Lc;
                if (score > Blat) {
                    take = true;
                    Blat = score;
                } else if (node->lateralWeight > Wlat) {
                    take = true;
                } else if (takenType != BT_DRAFT_HOLD && ((b > 0.0f && a > b) || (b < 0.0f && a < b))) {
                    take = true;
                }
            }
            if (take) {
                T0 = node->lateralTarget;
                takenType = node->type;
                // The three marked flags follow the latest result taken, and keep their old value
                // in a merge that takes none. The overtake flag is cleared before the routines run
                // and then stays set, even if a later node displaces the overtake.
                auto mark = [&](uint32_t bit, uint8_t type) {
                    if (node->type == type) s->flags |= bit;
                    else s->flags &= ~bit;
                };
                if (node->type == BT_OVERTAKE) s->flags |= AIBF_WON_OVERTAKE;
                mark(AIBF_WON_LANE_CHOICE, BT_LANE_CHOICE);
                mark(AIBF_WON_DRAFT_HOLD, BT_DRAFT_HOLD);
                mark(AIBF_WON_DEFEND, BT_DEFEND);
                s->flags |= AIBF_LATERAL_TARGET;
            }
        }
        // A node with the lateral mask counts towards placement and weight whether or not its
        // target was taken.
        if (node->mask & BN_MASK_LATERAL) {
            P = std::fmin(P, node->placement);
            Wlat = std::fmax(Wlat, node->lateralWeight);
        }
    }

    // 15: a player's car keeps its lateral and gets no speed.
    if (s->flags & AIBF_PLAYER_KEEPS) {
        s->flags &= ~(uint32_t(AIBF_PLAYER_KEEPS) | AIBF_SPEED_TARGET);
        s->flags |= AIBF_LATERAL_TARGET;
        T0 = Lc - L;
    }

    // 16: the inside guard slows a fast car that runs near the lower edge.
    if (n0 && car->speed > kMph100 && car->route == 0 && s->mode != 7) {
        // The edge is at -1, and the guard begins 0.8 of the car's half width inside it: a half
        // width of 0.1 in lateral terms gives -0.92.
        const float Q = k0 * car->halfExtent[0] * 0.8f - 1.0f;
        if (Lc < Q) {
            const float speed = AIRefLineSpeed(car, s->line) * kFullSpeed - 1787.78f;
            // Half the node's width turns the lateral overlap into a length, and the weight
            // reaches 1 at 2.4 m of overlap. The speed offered is 20 mph below that of the line.
            const float f = std::fmin(1.0f, n0->width * (Q - Lc) * 0.5f * 4.1666666e-5f);
            if (car->speed >= speed) {
                s->flags |= AIBF_SPEED_TARGET;
                AIBBestOffer(speed, f);
            }
        }
    }

    // 17-19.
    P = std::fmin(P, AIBPlacementLimit(s, nullptr, s->lateralOffset2, 0.1f));
    // With no result the car returns to its line, with twice the weight when it is above it.
    if (!(s->flags & AIBF_LATERAL_TARGET)) {
        s->flags |= AIBF_LATERAL_TARGET;
        T0 = 0.0f;
        Wlat = Lc - L > 0.0f ? 0.1f : 0.05f;
    }
    // Saved before the overwrite, because the change budget below is measured against it.
    s->previousLateralTarget = s->lateralTarget;
    s->lateralTarget = T0;

    // 20: the bounds, relaxed towards the car by the driver's lack of skill.
    const float skill = AIBCarDriverValue(car, 6);
    LateralBound lo{}, hi{};
    uint32_t which = AISupportBoundsQuery(&s->bounds, KINDS_QUERY, &lo, &hi);
    {
        // A side with no bound differs from the other; an unset bound is never read.
        const bool both = (which & KINDS_LOWER) && (which & KINDS_UPPER);
        // Equal bounds are left alone, since moving each of them inwards would put the lower above
        // the upper.
        if (which && (!both || lo.lateral != hi.lateral)) {
            // At full skill g is 0; at skill 0.8 it is 10 cm turned into a lateral. The moved
            // bounds are added under their own kinds and the query is run again, so the later
            // steps see the moved values.
            const float g = (1.0f - skill) * k0 * 5000.0f;
            if (which & KINDS_LOWER)
                AISupportBoundsAdd(&s->bounds, which & KINDS_LOWER, lo.lateral + g, lo.car, uint8_t(lo.kindByte));
            if (which & KINDS_UPPER)
                AISupportBoundsAdd(&s->bounds, which & KINDS_UPPER, hi.lateral - g, hi.car, uint8_t(hi.kindByte));
            which = AISupportBoundsQuery(&s->bounds, KINDS_QUERY, &lo, &hi);
        }
    }
    const bool haveLo = (which & KINDS_LOWER) != 0, haveHi = (which & KINDS_UPPER) != 0;
    const bool pinch = haveLo && haveHi && lo.lateral == hi.lateral;

    // 21: off the track's limits at speed.
    if (car->speed > kMph100) {
        float e = 0.0f;
        // A zero kind byte on these kinds is how BuildCorridor adds its bounds, so the excess is
        // measured against the track's limits.
        if ((which & KINDS_TRACK_LOWER) && (lo.kindByte & 0xFF) == 0 && Lc < lo.lateral) e = lo.lateral - Lc;
        if ((which & KINDS_TRACK_UPPER) && (hi.kindByte & 0xFF) == 0 && Lc > hi.lateral) e = Lc - hi.lateral;
        if (e > 0.0f) {
            const float k = QKLerp(0.5f, 1.0f, skill) * k0;
            const float A = 25000.0f * k;
            // A node without a lateral scale gives no measure of how far off.
            float factor = 1.0f;
            if (k != 0.0f) {
                // At full skill the factor stays 1 up to 2.5 m outside and falls to 0.5 at 10 m,
                // so 6.25 m gives 0.75. At zero skill both distances are halved.
                const float t = (e - A) / (100000.0f * k - A);
                factor = t <= 0.0f ? 1.0f : (1.0f - std::fmin(t, 1.0f)) * 0.5f + 0.5f;
            }
            P = std::fmin(P, factor);
        }
    }

    // 22: the clamp into the bounds.
    const float X = L + s->lateralTarget;
    if (haveLo && X < lo.lateral) {
        s->lateralTarget = lo.lateral - L;
        AISupportBoundsSetFlags(&s->bounds, pinch ? (BOUNDS_MARK_RAISED | BOUNDS_MARK_LOWERED) : BOUNDS_MARK_RAISED);
        // The further the target lay outside, the harder the car is steered back: 0.15 outside
        // gives a weight of 0.7, and 0.3 or more gives 1.
        Wlat = std::fmax(Wlat, std::fmin(1.0f, (lo.lateral - X) * 3.3333333f * 0.6f + 0.4f));
    }
    if (haveHi && X > hi.lateral) {
        s->lateralTarget = hi.lateral - L;
        AISupportBoundsSetFlags(&s->bounds, pinch ? (BOUNDS_MARK_RAISED | BOUNDS_MARK_LOWERED) : BOUNDS_MARK_LOWERED);
        Wlat = std::fmax(Wlat, std::fmin(1.0f, (X - hi.lateral) * 3.3333333f * 0.6f + 0.4f));
    }

    // 23-24: off the track, or pinched from both sides.
    if (!InPitModes(s->mode) && std::fabs(Lc) > 1.0f) P = std::fmax(0.0f, P - (std::fabs(Lc) - 1.0f) * 0.1f);
    const uint32_t marks = AISupportBoundsFlags(&s->bounds);
    if ((marks & BOUNDS_MARK_RAISED) && (marks & BOUNDS_MARK_LOWERED) && car->route == 0 && std::fabs(L) < 1.0f) {
        // The share of the way from the line to the track's edge. With L 0.2 and Lc 0.6 it is 0.4
        // / 0.8 = 0.5, costing 0.1 of placement at a speed factor of 1. The test that L is within
        // 1 keeps the divisors above zero.
        float u = Lc >= L ? (Lc - L) / (1.0f - L) : (L - Lc) / (L + 1.0f);
        u = Clamp01(u * std::fabs(v->lineSpeedFactor));
        P = std::fmax(0.0f, P - 0.2f * u);
    }

    // 25: a poorly placed car slows below its line's speed.
    const float g = std::fmin(1.0f, car->speed * 0.0001243008f);
    if (P < 0.9f * g) {
        const float speed = AIRefLineSpeed(car, s->line) * kFullSpeed - 893.89f;
        const float f = QKInverseLerpClamped(0.7f * g, 0.9f * g, P);
        if (car->speed >= speed) {
            s->flags |= AIBF_SPEED_TARGET;
            AIBBestOffer(speed, f);
        }
    }

    // 26: the lateral change budget.
    float d = s->lateralTarget - s->previousLateralTarget;
    // With a budget of 0.5, a wish to move 0.8 yields 0.5 and leaves the floor of 0.2 for the next
    // merge. This comes after the clamp, so a car may need several merges to get back inside its
    // bounds.
    if (std::fabs(d) > s->changeBudget) {
        s->lateralTarget = s->previousLateralTarget + std::copysign(s->changeBudget, d);
        d = s->changeBudget;
    }
    s->changeBudget = std::fmax(s->changeBudget - std::fabs(d), 0.2f);

    // 27-28.
    s->lateralWeight = Wlat;
    s->placement = P;
    // Follows the winning target from before the clamp and the budget, by a fifth of the
    // difference each merge.
    s->smoothedTarget = 0.8f * s->smoothedTarget + 0.19999999f * T0;
    // Read after the last offer. The pair counts as a target when AIBF_SPEED_TARGET is set.
    AIBBestGet(&s->speedTarget, &s->speedWeight);
    if (car->flags2 & CAR_FLAGS2_NO_COLLISION) {
        // A car without collision is held to 184 mph, or to a stop while its wait timer flag is
        // set, even if no routine asked for a speed.
        const float cap = (s->flags & AIBF_WAIT_TIMER) ? 0.0f : 16447.555f;
        if (s->flags & AIBF_SPEED_TARGET) {
            s->speedTarget = std::fmin(s->speedTarget, cap);
        } else {
            s->flags |= AIBF_SPEED_TARGET;
            s->speedTarget = cap;
            s->lateralWeight = 0.1f;
        }
    }
}
