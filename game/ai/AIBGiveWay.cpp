/*
 * Makes a car give way to one closing from behind. The routine walks the cars behind through their
 * nextCar links, turns each one's gap and closing speed into an urgency from 0 to 1 and keeps the
 * greatest. With an urgency above 0 it writes a lateral target, a speed target or both into the
 * behaviour node and returns. Otherwise it may change the AI line once or switch the node off, and
 * the spent line request is written back into the node's own parameters.
 */
#include "game/ai/AIBGiveWay.h"

#include "game/ai/AIBRoutines.h"
#include "game/ai/AILines.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/track/TrackAI.h"

#include <bit>
#include <cmath>

namespace {

float Clamp01(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

bool IsServiceCar(const CarRecord *car) { return car->teamIndex >= 1 && car->teamIndex <= 3; }

// The stretch from a distance before a track marker up to it.
TrackAIRange BeforeMarker(uint32_t marker, float distance)
{
    if (!gTrackAI || gTrackNodeCount <= 0 || marker >= TRACKAI_MARKERS) return TrackAIRange{0, 0};
    const int32_t at = gTrackAI->markers[marker];
    const float spacing = gTrackAI->sets[0].spacing;
    // The distance becomes a node count: 700000 at a spacing of 1000 is 700 nodes back, wrapped
    // when the stretch crosses node 0.
    const int32_t back = spacing > 0.0f ? int32_t(std::lround(distance / spacing)) : 0;
    return TrackAIRange{uint16_t(TrackAIWrapNode(at, -back)), uint16_t(at)};
}

}  // namespace

void AIBRoutineYieldBehind(BehaviourNode *node, AIBState *state)
{
    node->flags = uint8_t(node->flags & ~(node->mask & 3u));
    node->placement = 1.0f;
    CarRecord *car = AIBCarOf(state);
    const AIVarsRecord *v = car ? AIVarsOf(car) : nullptr;
    if (!v) return;
    uint8_t flags = uint8_t(node->params[0]);
    const float D0 = std::bit_cast<float>(node->params[1]), vmin = std::bit_cast<float>(node->params[2]);

    bool depart = false, blend = false;
    if (flags & YIELD_PIT_EXITS) {
        const TrackAIRange d = BeforeMarker(5, 700000.0f), b = BeforeMarker(13, 600000.0f);
        depart = RaceNodeInRange(&d, car->trackNode) != 0;
        blend = RaceNodeInRange(&b, car->trackNode) != 0;
        if (!depart && !blend) return;
    }

    float best = 0.0f;
    const CarRecord *closing = nullptr;
    QKObjectHandle h = car->nextCar;
    for (uint32_t i = 0; i < CAR_ORDER_WALK_LIMIT && h != QK_NO_OBJECT && h != car->handle; i++) {
        const CarRecord *K = CarGetRecord(h);
        if (!K) break;
        h = K->nextCar;
        const float g = AIBDistanceAhead(K, car);
        // On the car's own route the cars beyond this one are farther still, so the walk ends; a
        // car on another route proves nothing about the next.
        if (g > D0) {
            if (K->route == car->route) break;
            continue;
        }
        if (IsServiceCar(K) && !(flags & YIELD_SERVICE_CARS)) continue;
        if ((flags & YIELD_SAME_MODE) && K->aiState.mode != state->mode) continue;
        const float vc = AIBClosingSpeed(K, car);
        // The second test also keeps the division below from a zero closing speed when vmin is 0
        // or less.
        if (vc < vmin || !(vc > 0.0f)) continue;
        if (blend && K->aiState.mode != 7) continue;
        if (depart && !blend && K->aiState.mode != 8) continue;
        // Urgency is 1 up to a closing time of 0.5 and 0 from 6: at 3.25 it is 0.5.
        const float u = Clamp01(1.0f - (g / (vc * 50.0f) - 0.5f) * 0.18181819f);
        if (u > best) best = u, closing = K;
    }

    if (best > 0.0f) {
        if (flags & YIELD_LATERAL) {
            const float d = v->carLateral - v->lineLateral;
            const AIVarsRecord *vk = AIVarsOf(closing);
            if (std::fabs(d) > 1.5f && vk) {
                node->flags |= BN_LATERAL_VALID;
                node->lateralTarget = d;
                // The weight runs from 0.2 to 0.7. At full urgency, being 0.3 to the high side of
                // the closing car gives 0.5 * 0.5 + 0.2 = 0.45.
                node->lateralWeight =
                    0.5f * Clamp01((1.0f - ((v->carLateral - vk->carLateral) - 0.2f) * 5.0f) * best) + 0.2f;
            }
        }
        if (flags & YIELD_SPEED) {
            node->flags |= BN_SPEED_VALID;
            // An urgency of 0.5 asks for 0.8 of the present speed, with weight 0.5.
            node->speedTarget = (0.6f + 0.4f * (1.0f - best)) * car->forwardSpeed;
            node->speedWeight = best;
            if ((flags & YIELD_NODE_RANGE) && (flags & YIELD_LINE_ONCE)) {
                const TrackAIRange r{uint16_t(node->params[3]), uint16_t(node->params[3] >> 16)};
                if (!RaceNodeInRange(&r, car->trackNode)) {
                    node->speedTarget = 0.7f * car->forwardSpeed;
                    node->speedWeight = 1.0f;
                }
            }
        }
        return;
    }

    if (flags & YIELD_LINE_ONCE) {
        if (!IsServiceCar(car)) {
            AIBSetLine(state, 6, 125);
            flags = uint8_t(flags & ~YIELD_LINE_ONCE);
        } else if (state->mode == 12 || state->mode == 14) {
            // Wait for the incident car to stop; nothing else happens meanwhile.
            if (!SafetyCarsIncidentStopped()) return;
            AIBSetLineOverDistance(state, SafetyCarsTrackBlocked() == 1 ? 5 : 4, 100000.0f);
            flags = uint8_t(flags & ~YIELD_LINE_ONCE);
        } else if (state->mode == 13) {
            AIBSetLineOverDistance(state, 8, 100000.0f);
            flags = uint8_t(flags & ~YIELD_LINE_ONCE);
        }
        // Storing the cleared bit is what makes the line change happen once; a service car in
        // another mode keeps the bit and tries again.
        node->params[0] = (node->params[0] & ~0xFFu) | flags;
    }
    if (flags & YIELD_SELF_OFF) node->flags = uint8_t(node->flags & ~BN_ACTIVE);
}
