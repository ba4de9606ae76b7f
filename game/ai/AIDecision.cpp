/*
 * Turns a car's place on the track, its position in the race and its driver values into five
 * factors, and plans fuel stops from the same block. AIStateComputeFactors drives it: it fills the
 * factors and then, in races with a lap limit and the matching option bit, runs the pit plan,
 * which may file a request with the car's race procedure. The lap callback only raises a flag; the
 * next plan consumes it and works the window out again. Factors persist between calls, and one
 * car's pace factor reads another car's stored alongside factor. The last functions pack, unpack
 * and check the block as a fixed 40-byte record.
 */
#include "game/ai/AIDecision.h"

#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "game/ai/AIBehaviour.h"
#include "game/ai/AIModes.h"
#include "game/ai/AIVars.h"
#include "game/cars/Car.h"
#include "game/race/LapTimes.h"
#include "game/race/PitLane.h"
#include "game/race/RaceControl.h"
#include "game/race/RaceStubs.h"
#include "game/race/RunningOrder.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"

#include <bit>
#include <cmath>
#include <initializer_list>

// ------------------------------------------------------------------ lap callback

static void AIStateLapDone(LapCallback *, QKObjectHandle car)
{
    // Only marks the window stale. The new one is computed in the next PlanPitStop, so a lap
    // callback for a handle without a record does nothing.
    if (CarRecord *r = CarGetRecord(car)) r->aiState.decision.flags |= AID_RECOMPUTE_WINDOW;
}

void AIStateInit()
{
    const uint8_t id = LapCallbacksRegister(AIStateLapDone);
    LapCallbacksAdd(&gLapCallbackGlobal, id);
}

void AIStateShutdown() {}

void AIStateInitBlock(AIDecisionBlock *block, QKObjectHandle car)
{
    *block = AIDecisionBlock{};
    block->car = car;
    // Starting as alongside makes AIStateThresholdTest fail until the first factors have been
    // computed.
    block->factors[AID_ALONGSIDE] = 1.0f;
    // These bounds are placeholders. The recompute flag set below makes PlanPitStop replace them
    // before it compares any distance with them.
    block->pitWindowStart = block->pitWindowEnd = -1.0f;
    block->flags = AID_RECOMPUTE_WINDOW | AID_FOLLOW_LEADER_IN;
    if (const SeasonTeamRecord *team = GameControlSlotTeamRecord(CarGetIndex(car)))
        block->teamValue = std::bit_cast<uint32_t>(team->teamValue);
}

uint32_t AIStateThresholdTest(const AIDecisionBlock *block)
{
    // The pace needed falls as composure rises: about 0.9 at composure 0, 0.7 at 0.5 and 0.5 at 1.
    return block->factors[AID_ALONGSIDE] <= 0.0f &&
                   (1.0f - block->factors[AID_COMPOSURE]) * 0.39999998f + 0.5f <= block->factors[AID_PACE]
               ? 1
               : 0;
}

// ------------------------------------------------------------------ factors

static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

static bool HasLapLimit() { return gRaceLaps != -1; }

static float PaceFreedom(const CarRecord *car, const AIVarsRecord *r)
{
    // Pace freedom is 0 off node set 0 or when the car's lateral position is beyond 1 either way.
    if (r->position.set != 0 || std::fabs(r->carLateral) > 1.0f) return 0.0f;
    const QKObjectHandle ahead = CarFindAheadOnRoute(car->handle);
    const CarRecord *a = CarGetRecord(ahead);
    // Having no car ahead also gives 0, so this factor measures room to attack a car, not a clear
    // road. A car ahead that has another alongside it gives 0 as well.
    if (!a || CarGetRacePosition(ahead) < 0 || a->aiState.decision.factors[AID_ALONGSIDE] > 0.0f) return 0.0f;
    if (AIBFormationIsInQueue(car->handle) && AIBFormationCarAhead(car->handle) == ahead) return 0.0f;
    float g = 1.0f - std::fabs(r->lineSpeedFactor);
    // The path-follow node's weight scale takes its share of the freedom.
    if (const BehaviourNode *n = car->aiState.slots[AIB_SLOT_PATH_FOLLOW]; n && (n->flags & BN_ACTIVE))
        g *= 1.0f - std::bit_cast<float>(n->params[2]);
    // A missing node counts as no narrowing and leaves the freedom as it is.
    const TrackAINode *node = TrackAIGetNode(r->position.node, r->position.set);
    const float t = node ? QKInverseLerpClamped(1.0f, 2.0f, node->narrowing) : 0.0f;
    return (1.0f - t) * g;
}

// 1 when the nearest car on the same node set ahead, else behind, is within
// twice the car's half length.
static float Alongside(const CarRecord *car, const AIVarsRecord *r)
{
    const float length = 2.0f * car->halfExtent[2];
    const int32_t self = car->index;
    QKObjectHandle h = CarGetPrevCar(car->handle);
    // The walk ends at the car itself, at no object, or after a pool's worth of steps, so a
    // circular list cannot hold it forever. Cars on another node set are passed over; the first
    // one on the same set decides and ends the search ahead.
    for (uint32_t n = 0; n < CAR_POOL_SIZE && h != QK_NO_OBJECT && h != car->handle; n++, h = CarGetPrevCar(h)) {
        const CarRecord *o = CarGetRecord(h);
        const AIVarsRecord *v = AIVarsOf(o);
        if (!o || !v || v->position.set != r->position.set) continue;
        if (r->distance[o->index] < length) return 1.0f;
        break;
    }
    h = CarGetNextCar(car->handle);
    for (uint32_t n = 0; n < CAR_POOL_SIZE && h != QK_NO_OBJECT && h != car->handle; n++, h = CarGetNextCar(h)) {
        const CarRecord *o = CarGetRecord(h);
        const AIVarsRecord *v = AIVarsOf(o);
        // Behind, the distance is read from the other car's table at this car's index, the reverse
        // of the lookup ahead. The index is therefore range-checked here; a bad one skips each car
        // and gives 0.
        if (!o || !v || v->position.set != r->position.set || self < 0 || self >= int32_t(AIVARS_SLOTS)) continue;
        return v->distance[self] < length ? 1.0f : 0.0f;
    }
    return 0.0f;
}

static float Standing(const CarRecord *car, float d7)
{
    const uint32_t n = RunningOrderCount();
    // With one car or none the divisor stays 1, avoiding a division by zero.
    const float m = n > 1 ? float(n - 1) : 1.0f;
    const int32_t p = CarGetRacePosition(car->handle);
    // The leader gets the full d7 and the last car 0. With 21 cars, position 10 and d7 of 0.8 this
    // is 0.4.
    float a = (1.0f - float(p) / m) * d7;
    float b = 0.0f;
    const QKObjectHandle behind = RunningOrderGetCar(p + 1);
    if (p >= 0 && behind != QK_NO_OBJECT) {
        const int16_t gap = LapTimesGetGap(car->handle, behind);
        // Pressure from behind fades to nothing at a gap of 6000. A gap of 3000 gives 0.5 times
        // d7, of which a fifth is added below.
        if (gap != LAPTIMES_NO_DIFFERENCE) b = std::fmax(0.0f, 1.0f - float(gap) * 10.0f / 60000.0f) * d7;
    }
    a += 0.2f * b;
    if (HasLapLimit()) {
        float c = 0.0f;
        // A lap count of 0 passes HasLapLimit, so it is tested again before the division.
        if (const CarRecord *leader = CarGetRecord(RunningOrderGetCar(0)); leader && gRaceLaps > 0)
            c = Clamp(leader->raceDistance / float(gRaceLaps), 0.0f, 1.0f) * d7;
        a += 0.2f * c;
    }
    return Clamp(a, -1.0f, 1.0f);
}

static bool IsViewed(const CarRecord *car) { return gViewedDriver >= 0 && car->index == gViewedDriver; }

static void PlanPitStop(AIDecisionBlock *block, CarRecord *car)
{
    // This must come before the window is used. It also clears the announced flag, so the pit call
    // can be spoken again after a recompute, while the open flag survives.
    if (block->flags & AID_RECOMPUTE_WINDOW) {
        float s, e;
        // AIStateFuelWindow leaves its outputs unwritten on failure, so both bounds are set here.
        if (!AIStateFuelWindow(car->handle, &s, &e)) s = e = AID_NO_WINDOW;
        block->pitWindowStart = s, block->pitWindowEnd = e;
        block->flags &= uint8_t(~(AID_RECOMPUTE_WINDOW | AID_CALL_ANNOUNCED));
    }
    // A car already in pit mode or with a request pending is not asked in again.
    if (AIBIsInPitMode(&car->aiState) || (car->procedure.flags & (RP_REQUEST_NOW | RP_REQUEST_LATE))) return;
    const float d = car->raceDistance;
    if (!(d > block->pitWindowStart)) {
        block->flags &= uint8_t(~AID_WINDOW_OPEN);
        return;
    }
    bool want = false;
    if (const CarRecord *leader = CarGetRecord(RunningOrderGetCar(0)))
        want = AIBIsInPitMode(&leader->aiState) && leader->procedure.requestKind == PIT_REQUEST_FUEL_STOP &&
               (block->flags & AID_FOLLOW_LEADER_IN);
    if (car->aiState.mode == 5) want = true;
    // The last two laps of the window force the stop: with a window of 10 to 20, any distance
    // above 18 does.
    if (d + 2.0f > block->pitWindowEnd) want = true;
    const bool viewed = IsViewed(car);
    // Tested before the open flag is set below, so the message is spoken only when the window goes
    // from closed to open.
    if (!(block->flags & AID_WINDOW_OPEN) && viewed && (gSessionFlags & 0x400) && gRaceLaps >= 21) SpeechSay(230, 0);
    block->flags |= AID_WINDOW_OPEN;
    if (!want) return;
    if (viewed && (gSessionFlags & 0x100) && (gSessionFlags & 0x400) && !(block->flags & AID_CALL_ANNOUNCED)) {
        SpeechSay(RaceControlPitsClosed() ? 240 : 239, 0);
        block->flags |= AID_CALL_ANNOUNCED;
    }
    // A human driver gets at most the spoken call; the request is filed only for the other cars.
    if (!(car->flags & CAR_HUMAN)) RaceProcedureRequestPit(&car->procedure, PIT_REQUEST_FUEL_STOP, 0);
}

void AIStateComputeFactors(AIDecisionBlock *block)
{
    CarRecord *car = CarGetRecord(block->car);
    const AIVarsRecord *r = AIVarsOf(car);
    // Without a car or its AI record the previous factors stay in place.
    if (!car || !r) return;
    const SeasonTeamRecord *team = GameControlSlotTeamRecord(car->index);
    const float d6 = AIBDriverValue(team, 6), d7 = AIBDriverValue(team, 7);
    const float d8 = AIBDriverValue(team, 8), d9 = AIBDriverValue(team, 9);
    float *f = block->factors;
    f[AID_PACE] = PaceFreedom(car, r);
    // Aggression and composure follow the standing of the last think.
    f[AID_AGGRESSION] = Clamp(d9 + f[AID_STANDING] * 0.4f, 0.0f, 1.0f);
    // A higher d6 weakens the effect of standing. With d6 0.25, standing 0.5 and d8 0.6, composure
    // is 0.75 * 0.5 * 0.4 + 0.6 = 0.75.
    f[AID_COMPOSURE] = Clamp((1.0f - d6) * f[AID_STANDING] * 0.4f + d8, 0.0f, 1.0f);
    f[AID_ALONGSIDE] = Alongside(car, r);
    f[AID_STANDING] = Standing(car, d7);
    if ((gRaceOptions[0] & 0x80) && HasLapLimit()) PlanPitStop(block, car);
    if (!(car->flags & CAR_HUMAN) && (car->flags2 & CAR2_FUEL_MASS))
        car->fuelMix = RaceControlGetState() == RACE_STATE_CAUTION ? 0 : 4;
}

// ------------------------------------------------------------------ fuel window

bool AIStateFuelWindow(QKObjectHandle handle, float *start, float *end)
{
    const CarRecord *car = CarGetRecord(handle);
    if (!car) return false;
    // F is the laps left in the tank, R the laps still to run and T the laps of a full tank. A
    // negative race distance counts as 0.
    const float d = std::fmax(0.0f, car->raceDistance);
    const float F = CarFuelToLaps(float(car->fuel));
    const float R = std::fmax(0.0f, float(gRaceLaps) - d);
    const float T = CarFuelToLaps(float(car->fuelCapacity));
    if (F <= R) {
        // A tank that lasts no laps plans nothing.
        if (!(T > 0.0f)) return false;
        // k counts the whole tanks needed after this one, and the start is the earliest stop from
        // which full tanks still reach the finish. With F 20, R 100 and T 30, k is 2, 20 laps
        // remain over, and the window is 10 to 20: full tanks at 10, 40 and 70 last to 100.
        const float k = std::trunc((R - F) / T);
        *start = F - (T - (R - F - k * T));
        *end = F;
        if ((car->flags & CAR_HUMAN) && car->index == gPlayerDriver && (gSessionFlags & 0x400) && F < 2.0f &&
            !AIBIsInPitMode(&car->aiState))
            SpeechSay(194, 0);
    } else {
        *start = F;
        *end = F + 3.0f;
    }
    *start += d;
    *end += d;
    // Both bounds have now moved from laps ahead to race laps. When the fuel outlasts the race,
    // the start lies past the finish: at lap 90 of 100 with 15 laps of fuel it is 105.
    return true;
}

// ------------------------------------------------------------------ pit questions

uint32_t AIStateCanPit(const AIDecisionBlock *) { return 1; }

uint32_t AIStateIsDamaged(const AIDecisionBlock *block) { return CarGetDamageLevel(block->car) != 0 ? 1 : 0; }

uint32_t AIStateNeedsFuelStop(const AIDecisionBlock *block)
{
    if (!HasLapLimit()) return 1;
    const CarRecord *car = CarGetRecord(block->car);
    if (!car) return 0;
    const float left = float(gRaceLaps - CarGetLapsRounded(block->car));
    // Fuel for exactly the laps left still counts as needing a stop.
    return left >= CarFuelToLaps(float(car->fuel)) ? 1 : 0;
}

float AIStateFuelFractionToFinish(const AIDecisionBlock *block)
{
    if (!HasLapLimit()) return 1.0f;
    const CarRecord *car = CarGetRecord(block->car);
    // No tank to take a share of: fill it.
    if (!car || car->fuelCapacity <= 0) return 1.0f;
    const float left = float(gRaceLaps - CarGetLapsRounded(block->car));
    // The share is of the whole tank and ignores fuel already aboard. If the laps left take 60 and
    // the tank holds 80, it is 0.75; a longer need is capped at 1.
    return std::fmin(1.0f, CarFuelFromLaps(left) / float(car->fuelCapacity));
}

// ------------------------------------------------------------------ record

static void Put32(uint8_t *p, uint32_t v)
{
    // Lowest byte first whatever the host's byte order; Get32 reads it back the same way.
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t AIStateSave(const AIDecisionBlock *block, uint8_t *out)
{
    Put32(out, block->car);
    Put32(out + 4, block->flags);
    for (uint32_t i = 0; i < 5; i++) Put32(out + 8 + 4 * i, std::bit_cast<uint32_t>(block->factors[i]));
    Put32(out + 28, block->teamValue);
    Put32(out + 32, std::bit_cast<uint32_t>(block->pitWindowStart));
    Put32(out + 36, std::bit_cast<uint32_t>(block->pitWindowEnd));
    return AI_DECISION_BYTES;
}

uint32_t AIStateLoad(AIDecisionBlock *block, const uint8_t *in)
{
    // The saved handle goes through the remap rather than being stored as read.
    block->car = QKGameObjectRemapHandle(Get32(in));
    // Narrowing to a byte would silently drop higher bits, and nothing is validated here;
    // AIStateCheck is what refuses such a word.
    block->flags = uint8_t(Get32(in + 4));
    for (uint32_t i = 0; i < 5; i++) block->factors[i] = std::bit_cast<float>(Get32(in + 8 + 4 * i));
    block->teamValue = Get32(in + 28);
    block->pitWindowStart = std::bit_cast<float>(Get32(in + 32));
    block->pitWindowEnd = std::bit_cast<float>(Get32(in + 36));
    return AI_DECISION_BYTES;
}

const char *AIStateCheck(const uint8_t *in)
{
    if (Get32(in + 4) > AID_FLAG_BITS) return "decision flag word (above 15)";
    for (uint32_t at : {8u, 12u, 16u, 20u, 24u})
        if (!std::isfinite(std::bit_cast<float>(Get32(in + at)))) return "decision float (a factor) not finite";
    // The no-window value of 1e9 is finite and passes, where an infinity would be refused. The
    // handle and the team value are not checked.
    for (uint32_t at : {32u, 36u})
        if (!std::isfinite(std::bit_cast<float>(Get32(in + at)))) return "decision float (a pit window bound) not finite";
    return nullptr;
}
