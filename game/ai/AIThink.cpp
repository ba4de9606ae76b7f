/*
 * Runs one think of a car's AI. It first handles damage, fuel, waiting and cars off the road, then
 * adjusts the parameters of the behaviour nodes, runs the behaviours, and finally corrects the
 * results for parked cars, lateral recovery and obstacle braking. The steps share the AI state,
 * the car record and its procedure flags, so their order matters: node flags and limits must be
 * set before the behaviours run, and recovery reads the lateral target they leave. Separate entry
 * points retire a car, switch a human car between player and AI, and mark the entrants for a
 * caution.
 */
#include "game/ai/AIThink.h"

#include "engine/QKMath.h"
#include "game/ai/AIBArbitrate.h"
#include "game/ai/AIBRoutines.h"
#include "game/ai/AIBTuning.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIDecision.h"
#include "game/ai/AIGenes.h"
#include "game/ai/AIBConvoy.h"
#include "game/ai/AILines.h"
#include "game/race/RunningOrder.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIStubs.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/race/LapTimes.h"
#include "game/race/PitLane.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/GameControl.h"
#include "game/shell/Session.h"
#include "game/frontend/FrontEnd.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackStubs.h"

#include <bit>
#include <cmath>

namespace {

// Speeds are stored at about 89.39 units per mph; the two factors are inverses, so 120 mph is
// about 10727 units.
constexpr float kMphToSpeed = 1.609e7f * 5.5555556e-6f;
constexpr float kSpeedToMph = 180000.0f * 6.2150406e-8f;
constexpr float k1Mph = 89.39f, k2Mph = 178.78f, k10Mph = 893.89f, k120Mph = 10726.67f;

// A human car counts as the player's only while the AI has not taken it over.
bool DrivenByPlayer(const CarRecord *car) { return (car->flags & CAR_HUMAN) && !(car->flags & CAR_AI_DRIVEN); }
bool ServiceCar(const CarRecord *car) { return car->teamIndex >= 1 && car->teamIndex <= 3; }
bool PaceCar(const CarRecord *car) { return gServiceSlot >= 0 && car->index == gServiceSlot; }

float ThinkCounter()
{
    const QKGameObject *u = AIBUpdateObject();
    return u ? float(reinterpret_cast<const AIBUpdateData *>(u->data)->thinks) : 0.0f;
}

// Last limit worked out for each driver slot, in mph; 0 means no limit.
float sLimitMph[GAMECONTROL_SLOTS];

// The retired flag is set on each call, but the race is ended only if it has not ended yet.
void Retire(AIBState *s, CarRecord *car)
{
    car->flags |= CAR_RETIRED;
    if (!(car->flags & CAR_RACE_ENDED)) AIBCarRetire(s);
}

// Step 1: damage, fuel and a car on its roof.
void DamageFuelStuck(AIBState *s, CarRecord *car)
{
    if (car->procedure.flags & RP_IN_BOX) return;
    // While a wait is pending the diagnosis is skipped, so a lasting fault does not restart the
    // timer on each think.
    const bool waiting = (s->flags & AIBF_WAIT_TIMER) && !(car->flags & CAR_WAIT_HANDLED);
    if (s->mode != 9 && !waiting) {
        const bool P = s->mode >= 6 && s->mode <= 8;
        bool S = false, R = false, E = false;
        uint16_t T = 3000;
        // The vertical part of the car's up axis, negative once it is upside down. A car without a
        // body counts as upright.
        const float up = car->body ? car->body->current->matrix.m[1][1] : 1.0f;
        const AICarHold *hold = AICarHoldOf(car);
        const bool fuelHeld = hold && (hold->holdByte & 0x1);
        if (car->damageLevel < 2 && up < 0.0f && car->speed < k2Mph) {
            if ((car->flags & CAR_HUMAN) && (car->flags & CAR_AI_DRIVEN)) s->flags |= AIBF_AI_DRIVES_PLAYER;
            T = (gRaceOptions[0] & 0x2) ? 3000 : 1000;
            if ((gRaceOptions[0] & 0x1000000) && RaceControlGetState() != RACE_STATE_CAUTION) {
                RaceFlagRaise(1, -1, -1);
                RaceControlSetState(RACE_STATE_CAUTION);
            }
            S = R = E = true;
        } else if (car->damageLevel == 1 && CarCanContinueLap(car)) {
            E = !DrivenByPlayer(car);
        } else if (car->damageLevel >= 2) {
            S = R = E = true;
        }
        // Fuel at zero does not count while the hold byte suspends fuel use.
        const bool empty = car->fuel <= 0 && !fuelHeld;
        if (empty) {
            if (car->speed < k2Mph) S = true;
            if (!P) E = true;
        }
        if (S) AIBSetWaitTimer(s, T);
        if (E || S) {
            if (E && !P && s->line != 8) AIBSetLine(s, 8, 125);
            const bool O = empty && (gRaceOptions[0] & 0x4000000);
            // K turns the pit request from service into retirement. Damage does so only under
            // option 0x2000 and not while the AI is driving a player's car; an empty tank does so
            // under option 0x4000000.
            const bool K = O || (!(s->flags & AIBF_AI_DRIVES_PLAYER) && R && (gRaceOptions[0] & 0x2000));
            if (!DrivenByPlayer(car) || S || K)
                RaceProcedureRequestPit(&car->procedure, K ? PIT_REQUEST_RETIRE : PIT_REQUEST_SERVICE, 0);
            // An empty car already stopped in the lane zone skips the wait: it is marked as
            // handled, which also bypasses the timer below, and asks for a reset.
            if (O && S && (car->procedure.flags & RP_ZONE_LANE)) {
                s->waitCounter = 0;
                car->flags |= CAR_WAIT_HANDLED;
                if (AICarHold *h = AICarHoldOf(car)) h->requestWord |= 0x10;
            }
        }
    }
    // The wait timer.
    if ((s->flags & AIBF_WAIT_TIMER) && !(car->flags & CAR_WAIT_HANDLED)) {
        // The counter is unsigned, so the last step is cut to zero instead of wrapping: 1000 takes
        // 25 calls, and a remainder of 30 goes straight to 0.
        if (s->waitCounter > 0) s->waitCounter = uint16_t(s->waitCounter > 40 ? s->waitCounter - 40 : 0);
        if (s->waitCounter == 0) {
            bool retired = false;
            if (((gRaceOptions[0] & 0x2000) && car->damageLevel >= 2 && !PaceCar(car) && !ServiceCar(car) &&
                 !(s->flags & AIBF_AI_DRIVES_PLAYER)) ||
                (car->fuel <= 0 && (gRaceOptions[0] & 0x4000000))) {
                Retire(s, car);
                retired = true;
            }
            // Parking waits until the physics body is asleep, not merely slow.
            if (car->speed < k1Mph && car->body && car->body->asleep && s->mode != 9) AIBSetMode(s, 9);
            bool handled = true;
            // Left unhandled, the timer stays at zero and this block runs again on the next call.
            // That applies in a masterclass, during playback, for a retired human car, and for the
            // car the safety cars are attending.
            if (gMasterclassActive || (gCarPathState & 0x2) || ((car->flags & CAR_HUMAN) && retired)) handled = false;
            if (!gMasterclassActive && SafetyCarsIsActive() && SafetyCarsGetIncidentCar() == car->handle)
                handled = false;
            if (handled) car->flags |= CAR_WAIT_HANDLED;
        }
    }
}

// Step 4: a car flown off the road.
void OffRoad(AIBState *s, CarRecord *car, const AIVarsRecord *v)
{
    if (s->mode == 11) return;
    bool off;
    const TrackAINode *node = v && v->position.node >= 0 ? TrackAIGetNode(v->position.node, v->position.set) : nullptr;
    if (node) {
        float lo = -1.0f, hi = 1.0f;
        // The limits stay at the full road, -1 to 1, unless the lookup narrows them.
        TrackAILateralLimits(node, 7, &lo, &hi);
        const float Lc = v->carLateral;
        // Above the road surface across the node at the car's lateral.
        const float road = node->position[1] + node->lateral[1] * (Lc + 1.0f) * 0.5f * node->width;
        const float height = car->body ? car->body->current->position.y - road : 0.0f;
        // Both tests must hold: beyond the limits, with 0.7 of extra room on the low side, and
        // more than 50000 units above the surface. A car without a body has height 0 and never
        // qualifies.
        off = (Lc > hi || Lc < lo - 0.7f) && height > 50000.0f;
    } else {
        // With no node to measure from, the car counts as off only if the track has nodes at all.
        off = gTrackNodeCount > 0;
    }
    if (!off) return;
    if (v && v->position.set == 1) {
        TrackAIRange range{};
        TrackAIGetMarkerRange(1, &range);
        if (RaceNodeInRange(&range, v->position.node)) {
            // A pending pit request is dropped first so that it cannot stand in the way of the one
            // made below.
            car->procedure.requestKind = 0;
            if (car->damageLevel >= 2 && (gRaceOptions[0] & 0x2000)) {
                Retire(s, car);
                RaceProcedureRequestPit(&car->procedure, PIT_REQUEST_RETIRE, 0);
            } else {
                RaceProcedureRequestPit(&car->procedure, PIT_REQUEST_DRIVE_THROUGH, 0);
                if (DrivenByPlayer(car) && gGameMode != 1 && gGameMode != 2) car->procedure.flags |= RP_TAKEN_IN;
            }
        }
    }
    // Marking the wait as handled keeps the wait timer from also acting on a car that is about to
    // be reset.
    car->flags |= CAR_WAIT_HANDLED;
    if (AICarHold *h = AICarHoldOf(car)) h->requestWord |= 0x10;
}

// Step 7.4: the path-follow node.
void PathFollow(AIBState *s, const CarRecord *car)
{
    BehaviourNode *n = s->slots[AIB_SLOT_PATH_FOLLOW];
    if (!n) return;
    // Bit 0 tells the node that its weight comes from field3, so it is rebuilt on each call.
    n->params[3] &= ~0x1u;
    const bool G = (s->flags & AIBF_PATH_FIELD3) && s->field3 > 0.5f;
    if (G) n->params[3] |= 0x1u;
    const bool pair = (s->flags & 0x1000) && (s->flags & 0x2000000);
    const bool pit = car->route != 0;
    if (s->placement < 0.5f || G || pit || pair) {
        n->flags |= BN_ACTIVE;
        // The weight falls from 1 at placement 0.3 to 0 at 0.5; 0.4 gives 0.5. It needs no lower
        // clamp, because from 0.5 upwards the node is active only for one of the cases below,
        // which replace the weight.
        float w = std::fmin(1.0f, 1.0f - (s->placement - 0.3f) * 5.0000005f);
        if (G) w = s->field3;
        else if (pit) w = 1.0f;
        else if (pair) w = 0.5f;
        n->params[2] = std::bit_cast<uint32_t>(w);
    } else {
        n->flags = uint8_t(n->flags & ~BN_ACTIVE);
    }
}

// Whether the line holds no speed (255) where the car's AI places it.
bool LineHasNoSpeed(const CarRecord *car, uint32_t line)
{
    const AIVarsRecord *v = AIVarsOf(car);
    const TrackAILateral *l =
        v && v->position.node >= 0 && line < TRACKAI_LINES ? TrackAIGetLateral(line, v->position.node) : nullptr;
    // A car without a position and an invalid line both count as having no speed.
    return !l || l->speed == 255;
}

// Step 7.5: the speed limiter.
void SpeedLimiter(AIBState *s, CarRecord *car, const AIVarsRecord *v)
{
    BehaviourNode *n = s->slots[AIB_SLOT_SPEED_LIMIT];
    bool has = false;
    float lim = 0.0f, w = 0.1f;
    const float mph = car->speed * kSpeedToMph;
    // The lowest limit wins, while the weight only grows. An offer that does not lower the limit
    // leaves both unchanged.
    auto offer = [&](float c, float weight) {
        if (!has || c < lim) lim = c, w = std::fmax(w, weight), has = true;
    };
    if (s->placement < 0.3f) {
        float vv = std::fmin(220.0f, AIRefLineSpeed(car, s->line) * 180.0f);
        // vc lies between half and all of the line speed, falling as the line speed factor grows
        // in size.
        const float vc = ((1.0f - std::fabs(v ? v->lineSpeedFactor : 0.0f)) * 0.5f + 0.5f) * vv;
        if (mph > vc) {
            // Eases from vc at placement 0 to the full line speed at 0.3. With a line speed of 200
            // mph, factor 0.5 and placement 0.15, vc is 150, the limit 175 and the weight 0.865.
            vv = s->placement * 3.3333333f * (vv - vc) + vc;
            w = (1.0f - s->placement) * 0.9f + 0.1f;
            lim = vv, has = true;
        }
    }
    // Damage caps lower the limit but leave the weight as it stands, 0.1 if nothing raised it.
    if (car->damageLevel == 1 || car->damageLevel == 2) lim = has ? std::fmin(lim, 120.0f) : 120.0f, has = true;
    else if (car->damageLevel == 3) lim = has ? std::fmin(lim, 50.0f) : 50.0f, has = true;
    float approach;
    if (SafetyCarsIsActive() && SafetyCarsApproachSpeed(car->handle, &approach)) offer(approach, 0.5f);
    if (s->line == 8 && s->slots[AIB_SLOT_COMMON_YIELD]) {
        const BehaviourNode *y = s->slots[AIB_SLOT_COMMON_YIELD];
        // The car's own speed in mph otherwise: no limit below what it runs.
        offer((y->flags & BN_ACTIVE) && !(y->flags & BN_LATERAL_VALID) ? 100.0f : mph, 0.5f);
    }
    if (s->mode == 3) {
        // The cap is 255 mph up to half a lap and falls to 160 at three quarters; at 0.625 it is
        // 207.5.
        float c = (1.0f - QKInverseLerpClamped(0.5f, 0.75f, car->lapFraction)) * 95.0f + 160.0f;
        // A finish line that holds no speed of its own would leave the car
        // flat out for the first half of its slow-down lap, past what it
        // raced at and past its engine's limit in top gear: it runs no
        // faster than its racing line allows.
        if (LineHasNoSpeed(car, s->line)) c = std::fmin(c, AIRefLineSpeed(car, s->defaultLine) * 180.0f);
        offer(c, 0.5f);
    }
    // Holds back a player above 120 mph before the restart mark, either in race position 0 or
    // queued without leave to advance. The count is set again on each call while this lasts.
    if (s->mode == 1 && DrivenByPlayer(car) && !(car->procedure.flags & RP_AT_RESTART_MARK) && car->speed > k120Mph &&
        (car->racePosition == 0 || (!(gRaceOptions[0] & 0x8000000) && AIBFormationIsInQueue(car->handle) &&
                                    !AIBFormationMayAdvance(car->handle))))
        car->throttleCutTicks = 25;
    // Recorded before the node check, so the limit can be read even for a car without a limiter
    // node.
    if (car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS)) sLimitMph[car->index] = has ? lim : 0.0f;
    if (!n) return;
    if (has) {
        n->params[0] = std::bit_cast<uint32_t>(lim * kMphToSpeed);
        n->params[1] = std::bit_cast<uint32_t>(w);
        n->flags |= BN_ACTIVE;
    } else {
        n->flags = uint8_t(n->flags & ~BN_ACTIVE);
    }
}

float TuningWord(uint32_t word)
{
    // A missing table or an index beyond it reads as 0.
    const uint32_t *w = AIBTuningWords();
    return w && word < AIB_TUNING_WORDS ? std::bit_cast<float>(w[word]) : 0.0f;
}
// Not clamped: a factor of 4 between 10 and 12 gives 18. The blend below relies on this to push
// service vehicles and the pace car past the caution values.
float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Step 7.7: the overtaking and lane nodes blend towards their caution values.
void TuningBlend(AIBState *s, const CarRecord *car)
{
    const uint32_t yellow = RaceRulesGetFlagTime(1);
    const float sinceYellow = float(gQKCurrentTime - yellow);
    float f = 0.0f;
    if (ServiceCar(car)) f = 4.0f;
    else if (s->mode == 5) f = PaceCar(car) ? 2.0f : std::fmin(1.0f, sinceYellow * 0.0002f);
    float G = f;
    // In mode 7, off any route, only the two parameters blended by G move, reaching their caution
    // values within 500 clock units of the mode being set.
    if (s->mode == 7 && car->route == 0) G = std::fmax(f, std::fmin(1.0f, float(gQKCurrentTime - s->setModeTime) * 0.002f));
    if (BehaviourNode *o = s->slots[AIB_SLOT_OVERTAKE]) {
        o->params[0] = std::bit_cast<uint32_t>(Lerp(TuningWord(9), TuningWord(33), f));
        o->params[1] = std::bit_cast<uint32_t>(Lerp(TuningWord(10), TuningWord(34), G));
        o->params[2] = std::bit_cast<uint32_t>(Lerp(TuningWord(11), TuningWord(35), G));
        o->params[3] = std::bit_cast<uint32_t>(Lerp(TuningWord(12), TuningWord(36), f));
    }
    if (BehaviourNode *l = s->slots[AIB_SLOT_LANE_CHOICE])
        l->params[0] = std::bit_cast<uint32_t>(Lerp(TuningWord(5), TuningWord(29), f));
}

// Step 7.8: a car's caution ends at its caution lap mark.
void CautionEnd(AIBState *s, CarRecord *car)
{
    if (s->mode != 1 || (gRaceOptions[0] & 0x8000000)) return;
    const int32_t lap = car->lapTimes ? LapTimesGetLap(car->lapTimes) : -1;
    // Without lap data the lap reads as -1.
    if (lap == car->procedure.restartLap) {
        // B marks a car that reaches its restart lap out of turn: queued behind the head without
        // leave to advance, or outside the queue while a queued car with flag 0x80000 holds a
        // lower grid slot.
        bool B = false;
        if (gRaceOptions[0] & 0x200000) {
            if (AIBFormationIsInQueue(car->handle)) {
                B = AIBFormationGetHead() != car->handle && !AIBFormationMayAdvance(car->handle);
            } else {
                for (QKObjectHandle h = AIBFormationGetHead(); h != QK_NO_OBJECT; h = AIBFormationCarBehind(h)) {
                    const CarRecord *o = CarGetRecord(h);
                    if (o && (o->flags & 0x80000) && o->gridSlot < car->gridSlot) B = true;
                }
            }
        }
        // Only a player is penalised; for other cars B is dropped, so they can still bring race
        // control back to racing.
        B = B && DrivenByPlayer(car);
        if (B) RaceProcedureBlackFlag(&car->procedure, 2);
        AIBSetMode(s, 0);
        // The first car through without a penalty switches the race state; later ones find it
        // already set.
        if (!B && RaceControlGetState() != RACE_STATE_RACING) RaceControlSetState(RACE_STATE_RACING);
    } else if (DrivenByPlayer(car) && gCautionCarCount == 1 && gGameOptions[20] != 0) {
        AIBSetMode(s, 0);
    }
}

// Step 11: the lateral recovery assist.
void RecoveryAssist(AIBState *s, CarRecord *car, const AIVarsRecord *v, const TrackAINode *node)
{
    // The push lasts one think and must be earned again below.
    car->flags2 &= ~uint32_t(CAR2_AI_LATERAL_PUSH);
    if (!node || !v) return;
    if (DrivenByPlayer(car)) {
        s->flags &= ~uint32_t(AIBF_RECOVERY);
        return;
    }
    const float Lc = v->carLateral, L = v->lineLateral;
    // e is the lateral offset still to be gained, as a share of half the road width; multiplied by
    // W it becomes a distance that can be compared with fixed thresholds.
    const float e = s->lateralTarget - (Lc - L), W = node->width * 0.5f;
    float yawError = 0.0f;
    if (car->body) {
        const QKMatrix &m = car->body->current->matrix;
        const float fx = m.m[2][0], fz = m.m[2][2];
        const float nx = node->forward[0], nz = node->forward[2];
        // Only the ground plane counts, so both directions are normalised again. The floor avoids
        // a division by zero, and the clamp below keeps rounding from leaving the domain of acos.
        const float dot = (fx * nx + fz * nz) / std::sqrt(std::fmax(1e-12f, (fx * fx + fz * fz) * (nx * nx + nz * nz)));
        yawError = std::acos(std::fmin(1.0f, std::fmax(-1.0f, dot)));
    }
    const float bound = v->position.set == 0 ? 1.0f : 0.86f;
    // Needs at least 120 mph, a heading within 10 degrees of the road, and a position inside the
    // road, with a narrower band outside node set 0.
    const bool allowed = car->speed >= k120Mph && yawError <= 0.17453294f && Lc >= -bound && Lc <= bound;
    if (!allowed || !(s->flags & AIBF_RECOVERY)) {
        s->flags &= ~uint32_t(AIBF_RECOVERY | AIBF_RECOVERY_LOW | AIBF_RECOVERY_HIGH);
        // Once disarmed, the assist first waits out the hold, then arms again when the car has AI
        // demand or is within 8500 units of its target. The push itself can start on the next call
        // at the earliest.
        if (s->holdCountdown != 0) {
            s->holdCountdown--;
            return;
        }
        if (allowed && (car->aiDemand > 0.0f || std::fabs(e) * W <= 8500.0f)) s->flags |= AIBF_RECOVERY;
        return;
    }
    // A jump of the target makes the old error meaningless, so the comparison below starts afresh.
    if (std::fabs(s->lateralTarget - s->previousLateralTarget) * W > 20000.0f) {
        s->lastLateralError = e;
        car->aiLateralGain = 0.0f;
    }
    // Pushes only if the error has not shrunk by 500 or more since the last call: from 9000 to
    // 8600 still needs help, from 9000 to 8400 does not.
    bool wanted = std::fabs(e) * W >= 4000.0f && std::fabs(s->lastLateralError) * W < std::fabs(e) * W + 500.0f;
    // This is the flag a push the other way leaves behind, so a match means the direction has
    // flipped. Within 100 clock units of aiLateralTime that cancels the push and disarms the
    // assist, which prevents weaving.
    const uint32_t side = e > 0.0f ? AIBF_RECOVERY_LOW : AIBF_RECOVERY_HIGH;
    if (wanted && (s->flags & side) && gQKCurrentTime - car->aiLateralTime < 100) {
        wanted = false;
        s->flags &= ~uint32_t(AIBF_RECOVERY);
    }
    const QKVector &vel = car->body ? car->body->velocity : QKVector{};
    const float sideways = car->body ? std::fabs(vel.x * car->body->current->matrix.m[0][0] +
                                                 vel.z * car->body->current->matrix.m[0][2])
                                     : 0.0f;
    if (wanted && e > 0.0f && (s->flags & AIBF_RECOVERY_HIGH) && sideways > 1500.0f) wanted = false;
    if (wanted) {
        s->flags = (s->flags & ~uint32_t(AIBF_RECOVERY_LOW | AIBF_RECOVERY_HIGH)) |
                   (e >= 0.0f ? AIBF_RECOVERY_HIGH : AIBF_RECOVERY_LOW);
        const float a = std::fabs(v->sectionSpeedFactor);
        // Two straight pieces that meet at 0.4: a factor of 0.2 gives 0.4, 0.6 gives 0.7 and 1
        // gives 1.
        const float q = a < 0.2f ? 2.0f * a : (a - 0.2f) * 1.25f * 0.6f + 0.4f;
        const float r1 = QKInverseLerpClamped(4000.0f, 25000.0f, std::fabs(e) * W);
        const float r2 = 0.4f * QKInverseLerpClamped(500.0f, 2000.0f, sideways);
        float lo = -1.0f, hi = 1.0f, sv = 0.0f;
        TrackAILateralLimits(node, s->slotMask ? s->slotMask : 1u, &lo, &hi);
        // Being outside the limits adds 1 for each 5000 units of excess, and this part is not
        // capped.
        if (Lc < lo) sv = (lo - Lc) * W * 0.0002f;
        if (Lc > hi) sv = std::fmax(sv, (Lc - hi) * W * 0.0002f);
        // The strongest single reason sets the gain; they are not added up.
        car->aiLateralGain = std::fmax(std::fmax(q, r1), std::fmax(sv, r2));
        car->flags2 |= CAR2_AI_LATERAL_PUSH;
    } else if (car->aiLateralGain != 0.0f) {
        car->aiLateralGain = 0.0f;
    }
    s->lastLateralError = e;
}

// Step 13: the spotter of the viewed car.
void Spotter(const AIBState *s, const CarRecord *car, const AIVarsRecord *v)
{
    if (gViewedDriver < 0 || car->index != gViewedDriver) return;
    if (s->mode != 0) {
        PitRadioSetMode(0);
        return;
    }
    uint32_t bits = 0;
    const float lapLength = gTrackLength;
    auto dist = [&](const CarRecord *from, const CarRecord *to) {
        const AIVarsRecord *fv = AIVarsOf(from);
        float d = fv && to->index >= 0 ? fv->distance[to->index] : 0.0f;
        // A distance of nearly a whole lap means the order of the two cars is the reverse of what
        // was asked, so the gap is measured the other way round.
        if (d > lapLength - 20000.0f) {
            const AIVarsRecord *tv = AIVarsOf(to);
            d = tv && from->index >= 0 ? tv->distance[from->index] : d;
        }
        return d;
    };
    auto walk = [&](bool behind, float range) {
        QKObjectHandle h = behind ? CarGetNextCar(car->handle) : CarGetPrevCar(car->handle);
        // The pool size bounds the walk, should the links never lead back to this car or to an
        // end.
        for (uint32_t n = 0; n < CAR_POOL_SIZE && h != QK_NO_OBJECT && h != car->handle; n++) {
            const CarRecord *o = CarGetRecord(h);
            const AIVarsRecord *ov = AIVarsOf(o);
            if (!o || !ov) break;
            const float d = behind ? dist(o, car) : dist(car, o);
            // Cars follow in order, so the first one out of range ends the walk, but a car on
            // another node set is only passed over.
            if (d > range && ov->position.set == v->position.set) break;
            const float c = behind ? AIBClosingSpeed(o, car) : AIBClosingSpeed(car, o);
            // Reports a car in mode 0 above 30 mph that is closing at up to 20 mph or dropping
            // back at up to 8. A closing speed of exactly 0 is not reported.
            if (o->aiState.mode == 0 && o->speed > 2681.67f && d <= range &&
                ((c > 0.0f && c <= 1787.78f) || (c >= -715.11f && c < 0.0f))) {
                const TrackAINode *node = TrackAIGetNode(v->position.node, v->position.set);
                QKVector p = o->body ? o->body->current->position : QKVector{};
                // The other car is measured at this car's node, so that both laterals share one
                // scale.
                const float lat = node ? TrackAILateralOf(v->position.node, v->position.set, &p) : ov->carLateral;
                bits |= lat > v->carLateral ? 1u : 2u;
            }
            h = behind ? CarGetNextCar(h) : CarGetPrevCar(h);
        }
    };
    // Looks 10000 units further behind than the two half lengths, but ahead only as far as half
    // this car's length.
    walk(true, 2.0f * car->halfExtent[2] + 10000.0f);
    walk(false, car->halfExtent[2]);
    PitRadioSetMode(bits);
}

}  // namespace

float AIBThinkLimitMph(const AIBState *state)
{
    const CarRecord *car = CarGetRecord(state->car);
    return car && car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS) ? sLimitMph[car->index] : 0.0f;
}

void AIBCarRetire(AIBState *state)
{
    CarRecord *car = CarGetRecord(state->car);
    if (!car) return;
    // Reason 6 stands for damage of level 2 or more and 7 for the rest; an empty tank under option
    // 0x4000000 overrides both with 3.
    uint32_t reason = car->damageLevel < 2 ? 7 : 6;
    if (car->fuel <= 0 && (gRaceOptions[0] & 0x4000000)) reason = 3;
    CarEndRace(car->handle, reason);
    if ((gSessionFlags & 0x400) && car->teamIndex >= 21) {
        gSpeechDriverId = CarGetDriverId(car);
        SpeechSay(220, 0);
    }
}

// Decides from the mode and race options who drives a human car, and whether the car's progress is
// stamped. A is true when the AI must drive, H when progress is to be stamped. Cars that are not
// human only get the stamp.
void AIBCheckAutoDrive(AIBState *s)
{
    CarRecord *car = CarGetRecord(s->car);
    if (!car) return;
    const uint32_t m = s->mode;
    bool H = gRaceOptions[0] & 0x8000;
    bool A = false;
    if (m == 2 || m == 3) A = true;
    else if (m == 4) H = false;
    else if (m == 5) A = gRaceOptions[0] & 0x10;
    else if (m >= 6 && m <= 9) {
        A = gRaceOptions[0] & 0x20;
        if (m == 9) H = false;
    } else if (m == 10) A = true, H = false;
    // A running wait timer keeps the AI in charge in any mode.
    if ((s->flags & AIBF_WAIT_TIMER) && s->waitCounter > 0) A = true;
    if (car->flags & CAR_HUMAN) {
        // Control goes back to the player only while the race is still on for the car. The return
        // skips the stamping below, so the think can stamp progress later once the AI drives
        // again.
        if (!(car->flags & CAR_RACE_ENDED) && !A) {
            car->flags &= ~uint32_t(CAR_AI_DRIVEN);
            GameControlChooseController(car->index);
            if (gRaceOptions[0] & 0x2) car->flags |= CAR_REALISM;
            CarApplySetup(car, &car->setup, false);
            car->flags &= ~uint32_t(CAR_PROGRESS_STAMPED);
            s->flags &= ~uint32_t(AIBF_AI_DRIVES_PLAYER);
            return;
        }
        // The takeover runs once, on the change; repeating it would wipe the lateral targets and
        // the set-up each time.
        if (!(car->flags & CAR_AI_DRIVEN)) {
            s->smoothedTarget = s->lateralTarget = s->previousLateralTarget = 0.0f;
            car->procedure.flags &= ~uint32_t(RP_REQUEST_NOW | RP_REQUEST_LATE);
            car->flags |= CAR_AI_DRIVEN;
            if (car->index >= 0 && car->index < int32_t(GAMECONTROL_SLOTS))
                gDriverSlots[car->index].controller = CONTROLLER_AI;
            car->requestedGear = car->gear;
            car->flags &= ~uint32_t(CAR_REALISM);
            // Without a track default the car keeps its present set-up. A copy is passed because
            // the default itself is const.
            if (const CarSetup *setup = SetupGetTrackDefault(car)) {
                CarSetup copy = *setup;
                CarApplySetup(car, &copy, false);
            }
            if (!(car->flags & CAR_RACE_ENDED) && CarIsHumanDriven(car)) ViewSetCountdown(car->handle, -1);
        }
    }
    if (H) {
        CarMarkProgress(car->handle);
        car->flags |= CAR_PROGRESS_STAMPED;
    } else {
        car->flags &= ~uint32_t(CAR_PROGRESS_STAMPED);
    }
    s->flags &= ~uint32_t(AIBF_AI_DRIVES_PLAYER);
}

void AIBThink(AIBState *s)
{
    CarRecord *car = CarGetRecord(s->car);
    if (!car) return;
    const AIVarsRecord *v = AIVarsOf(car);

    DamageFuelStuck(s, car);
    // Stamps a car that the AI drives once it has spent more than 5000 clock units in its mode.
    if (s->mode != 9 && !(car->flags & CAR_PROGRESS_STAMPED) && !DrivenByPlayer(car) &&
        gQKCurrentTime - s->setModeTime > 5000) {
        CarMarkProgress(car->handle);
        car->flags |= CAR_PROGRESS_STAMPED;
    }
    OffRoad(s, car, v);

    const AICarHold *hold = AICarHoldOf(car);
    // The damage and off-road steps above still run for a car that is barred from thinking. A hold
    // that suspends fuel use overrides the bar.
    if (!(hold && (hold->holdByte & 0x1)) && (car->flags2 & CAR2_NO_AI_THINK)) return;
    // Below 10 mph a car completes only one think in eight. Adding the slot spreads the work: at
    // counter 16, slots 0, 8 and 16 go on, at 17 slots 7 and 15.
    if (car->forwardSpeed < k10Mph && (uint32_t(ThinkCounter()) + uint32_t(car->index)) % 8 != 0) return;

    if (DrivenByPlayer(car)) {
        s->flags |= AIBF_PLAYER_KEEPS;
    } else {
        s->flags &= ~uint32_t(AIBF_PLAYER_KEEPS);
    }

    const TrackAINode *node = v && v->position.node >= 0 ? TrackAIGetNode(v->position.node, v->position.set) : nullptr;
    if (node) {
        // The progress is counted inside the condition, so it advances only while a blend with a
        // length is under way.
        if ((s->flags & AIBF_BLEND_THINKS) && s->blendLength != 0 && ++s->blendProgress >= s->blendLength) {
            s->flags &= ~uint32_t(AIBF_BLEND_THINKS | AIBF_BLEND_SPEED);
            s->blendLength = s->blendProgress = 0;
        }
        if (s->flags & AIBF_BLEND_WINDOW) {
            const float f = car->lapFraction, a = s->blendStart, b = s->blendEnd;
            // A window may run across the start line: from 0.9 to 0.1, both 0.95 and 0.05 are
            // inside.
            const bool inside = a <= b ? (a <= f && f <= b) : (f <= b || f >= a);
            if (!inside) s->flags &= ~uint32_t(AIBF_BLEND_WINDOW | AIBF_BLEND_SPEED);
        }
        if (BehaviourNode *y = s->slots[AIB_SLOT_COMMON_YIELD]) {
            if (v->position.set == 1) y->flags = uint8_t(y->flags & ~BN_ACTIVE);
            else if (s->line == 8) y->flags |= BN_ACTIVE;
        }
        PathFollow(s, car);
        SpeedLimiter(s, car, v);
        if (s->mode == 5 && ((car->flags & 0x80000) || PaceCar(car)) &&
            gQKCurrentTime - RaceRulesGetFlagTime(1) > 13000) {
            if (SafetyCarsIsActive() && s->line != 7) {
                const uint8_t wanted = SafetyCarsTrackBlocked() == 1 ? 5 : 4;
                if (s->line != wanted) AIBSetLine(s, wanted, 75);
            } else if (s->line != s->defaultLine && s->line != 8) {
                AIBSetLine(s, s->defaultLine, 250);
            }
        }
        TuningBlend(s, car);
        CautionEnd(s, car);
        AIBModesChainStep(s, s->mode);
        AIStateComputeFactors(&s->decision);
    }
    // The budget recovers by 0.02 a think, so going from 0 to the cap of 2 takes 100 thinks.
    if (s->changeBudget < 2.0f) s->changeBudget = std::fmin(s->changeBudget + 0.02f, 2.0f);
    AIBRunBehaviours(s);

    // A parked car overrides what the behaviours chose: each lateral target becomes its present
    // offset from the line, so nothing steers it away. The speed target is 0 except early in a
    // service in the lane zone.
    if (s->mode == 9 && v) {
        s->flags |= AIBF_PARKED;
        const float held = v->carLateral - v->lineLateral;
        s->lateralOffset = s->smoothedTarget = s->lateralTarget = s->previousLateralTarget = held;
        s->speedTarget = 0.0f;
        if ((car->procedure.flags & RP_ZONE_LANE) && car->procedure.serviceTime >= 0.0f &&
            car->procedure.serviceTime < 2.0f)
            s->speedTarget = 0.3f;
    }
    RecoveryAssist(s, car, v, node);

    car->flags &= ~uint32_t(CAR_AI_BRAKE_ASSIST);
    if (!DrivenByPlayer(car)) {
        float zone = 0.0f;
        if (!(car->procedure.flags & RP_ZONE_LANE)) {
            float distance = 0.0f;
            // The zone's effect fades in with speed, from nothing at 10 mph to full at 35; at 22.5
            // mph it counts half. In the lane zone it stays 0.
            zone = ObstacleZonesQuery(ObstacleZoneKindsForCar(car), &distance, car->lapFraction) *
                   QKInverseLerpClamped(893.89f, 3128.61f, car->speed);
        }
        // The car code caps the speed by it; the AI picture reads it too.
        car->aiBrakeAssist = car->aiZoneValue = zone;
        if (zone > 0.0f) car->flags |= CAR_AI_BRAKE_ASSIST;
    }
    if (v) Spotter(s, car, v);
}

void AIBMarkCautionCars()
{
    for (uint32_t i = 0; i < RunningOrderCount(); i++) {
        CarRecord *r = CarGetRecord(RunningOrderGetCar(int32_t(i)));
        // Only race entrants are marked. Clearing the in-place flag in the same step drops any
        // place kept from before.
        if (r && (r->flags & CAR_RACE_ENTRANT)) r->aiState.flags = (r->aiState.flags | AIBF_CAUTION_MARK) & ~uint32_t(AIBF_IN_PLACE);
    }
}
