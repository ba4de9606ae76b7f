/*
 * Decides which lateral and speed a car follows while it is on a line or moving between two. The
 * two setters store the old and new line in AIBState and start at most one blend, counted in
 * thinks or tied to a window of lap fractions. The getters work out the mix afresh on each call
 * from that state and the car's lap fraction, and leave the think count to whoever advances it.
 * Lateral offsets are kept apart from the line and added by AIBAddLineOffset.
 */
#include "game/ai/AILines.h"

#include "game/ai/AIBehaviour.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/RaceStubs.h"
#include "game/track/TrackStubs.h"

#include <cmath>

static const float kSpeedScale = 16090.0f;  // the reference speed is a fraction of 180 mph

static const CarRecord *CarOf(const AIBState *state) { return CarGetRecord(state->car); }

static const AIVarsRecord *VarsOf(const AIBState *state) { return AIVarsOf(CarOf(state)); }

float AIBLineLateralAt(uint32_t line, const TrackPosition *position)
{
    if (line >= TRACKAI_LINES || position->node < 0 || !TrackAIGetNode(position->node, position->set)) return 0.0f;
    return TrackAILineLateral(position->node, position->set, line, position->fraction);
}

// Without a blend, the jump between the lines goes into both offsets, so line plus offset stays
// put: from a line at 0.3 to one at -0.2 the offsets grow by 0.5. AIBF_KEEP_OFFSETS suppresses
// this for one immediate change; the early returns leave it set.
void AIBSetLine(AIBState *state, uint8_t line, uint16_t n)
{
    state->previousLine = state->line;
    state->line = line;
    // Cleared before the early return, so setting the line the car already has ends a running
    // blend.
    state->flags &= ~uint32_t(AIBF_BLEND_THINKS | AIBF_BLEND_WINDOW | AIBF_BLEND_SPEED);
    if (line == state->previousLine || state->previousLine == AIB_NO_LINE) return;
    if (n > 0) {
        state->blendLength = n;
        state->blendProgress = 0;
        state->flags |= AIBF_BLEND_THINKS;
        return;
    }
    const AIVarsRecord *v = VarsOf(state);
    if (!(state->flags & AIBF_KEEP_OFFSETS) && v && v->position.node >= 0) {
        const float d = AIBLineLateralAt(state->previousLine, &v->position) - AIBLineLateralAt(line, &v->position);
        state->lateralOffset += d;
        state->lateralOffset2 += d;
    }
    state->flags &= ~uint32_t(AIBF_KEEP_OFFSETS);
}

// Places the window so that the blend's value now matches the car's own lateral. With the old line
// at 0, the new at 0.5 and the car at 0.25, t is 0.5; a distance of 0.1 lap at fraction 0.5 gives
// the window 0.45 to 0.55.
void AIBSetLineOverDistance(AIBState *state, uint8_t line, float distance)
{
    const AIVarsRecord *v = VarsOf(state);
    const float o = v ? v->lineLateral : 0.0f;
    state->previousLine = state->line;
    state->flags &= ~uint32_t(AIBF_BLEND_THINKS | AIBF_BLEND_WINDOW | AIBF_BLEND_SPEED);
    state->line = line;
    if (line == state->previousLine || state->previousLine == AIB_NO_LINE || !v || v->position.node < 0) return;
    const float n = AIBGetLineLateral(state, &v->position);
    const float lc = v->carLateral;
    const float d = distance * gTrackInvLength;
    float t;
    if (n == o) {
        t = lc < o ? 0.0f : 1.0f;
    } else {
        t = (lc - o) / (n - o);
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    }
    const CarRecord *car = CarOf(state);
    const float f = car ? car->lapFraction : 0.0f;
    float s = f - d * t, e = f + d * (1.0f - t);
    // A start greater than the end marks a window that crosses the start line;
    // AIBLineBlendProgress relies on this.
    if (s < 0.0f) s += 1.0f;
    if (e > 1.0f) e -= 1.0f;
    state->blendStart = s;
    state->blendEnd = e;
    state->flags |= AIBF_BLEND_WINDOW;
}

float AIBLineBlendProgress(const AIBState *state)
{
    const CarRecord *car = CarOf(state);
    const float f = car ? car->lapFraction : 0.0f, s = state->blendStart, e = state->blendEnd;
    float p;
    if (s <= e) {
        if (e == s) return 1.0f;  // a window of no length is done
        p = (f - s) / (e - s);
    } else {
        // For a window from 0.95 to 0.05 the span is 0.1, and a car at 0.02 is (0.05 + 0.02) / 0.1
        // = 0.7 through.
        const float span = (1.0f - s) + e;
        // The window's end itself is its end, not a place before its start:
        // a car already on the new line starts the blend at 1.
        p = f > e ? (f - s) / span : ((1.0f - s) + f) / span;
    }
    if (!(p > 0.0f)) return 0.0f;
    return p > 1.0f ? 1.0f : p;
}

// The blend's progress: by thinks or through the window.
static float BlendProgress(const AIBState *state)
{
    if (state->flags & AIBF_BLEND_THINKS)
        return state->blendLength ? float(state->blendProgress) / float(state->blendLength) : 1.0f;
    return AIBLineBlendProgress(state);
}

// How much of the side-line shift applies near the incident car: all within
// 45 nodes, fading to nothing between 45 and 60 nodes on either side.
static float IncidentShare(int32_t node)
{
    const CarRecord *incident = CarGetRecord(SafetyCarsGetIncidentCar());
    if (!incident || incident->trackNode < 0 || gTrackNodeCount <= 0) return 0.0f;
    // Takes the shorter way round the lap: of 1000 nodes, node 10 and an incident at 990 give
    // -980, then 20.
    int32_t delta = (node - incident->trackNode) % gTrackNodeCount;
    if (delta < 0) delta += gTrackNodeCount;
    if (delta > gTrackNodeCount / 2) delta -= gTrackNodeCount;
    const int32_t a = delta < 0 ? -delta : delta;
    if (a <= 45) return 1.0f;
    if (a >= 60) return 0.0f;
    return 1.0f - float(a - 45) / 15.0f;
}

float AIBGetLineLateral(const AIBState *state, const TrackPosition *position)
{
    float l = AIBLineLateralAt(state->line, position);
    const CarRecord *car = CarOf(state);
    if (position->set == 1) {
        if (state->mode == 7 && (state->flags & AIBF_PIT_SHIFT)) l += state->pitShift;
    } else if (position->set == 0 && (state->line == 4 || state->line == 5)) {
        float k = 0.0f;
        if (car && car->teamIndex >= 1 && car->teamIndex <= 3) k = 1.0f;
        else if (state->mode == 5 && SafetyCarsOffTrack() == 1) k = IncidentShare(position->node);
        if (k > 0.0f) l += (state->line == 4 ? (1.0f - l) * 0.5f : -(l + 1.0f) * 0.5f) * k;
    }
    if (state->flags & (AIBF_BLEND_THINKS | AIBF_BLEND_WINDOW)) {
        const float lp = AIBLineLateralAt(state->previousLine, position);
        return lp + (l - lp) * BlendProgress(state);
    }
    return l;
}

float AIBGetLineSpeed(const AIBState *state)
{
    const CarRecord *car = CarOf(state);
    if (!car) return 0.0f;
    float s = AIRefLineSpeed(car, state->line) * kSpeedScale;
    // Without this flag the new line's speed applies at once, even while the lateral still blends.
    // The cap works out at 230 mph on the kSpeedScale scale and is put on the new line alone.
    if (state->flags & AIBF_BLEND_SPEED) {
        const float sp = AIRefLineSpeed(car, state->previousLine) * kSpeedScale;
        if (s > 20559.443f) s = 20559.443f;
        s = sp + (s - sp) * BlendProgress(state);
    }
    // The target can lower the speed but not raise it.
    if ((state->flags & AIBF_SPEED_TARGET) && state->speedTarget < s) s = state->speedTarget;
    return s;
}

void AIBHoldLateralOffset(AIBState *state)
{
    const AIVarsRecord *v = VarsOf(state);
    const float d = v ? v->carLateral - v->lineLateral : 0.0f;
    state->lateralOffset = state->lateralOffset2 = d;
    state->flags |= AIBF_LATERAL_TARGET;
}

float AIBAddLineOffset(const AIBState *state, float lateral)
{
    return state->flags & AIBF_LATERAL_TARGET ? lateral + state->lateralOffset : lateral;
}

uint32_t AIBHasPitBoxTarget(const AIBState *state)
{
    // A node in the slot is not enough: bit 0x08 of its first parameter must be set too.
    const BehaviourNode *node = state->slots[AIB_SLOT_PIT_BOX];
    return node && (node->params[0] & 0x08) ? 1 : 0;
}
