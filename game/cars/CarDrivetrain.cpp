#include "game/cars/CarDrivetrain.h"
#include "game/cars/DriverFigure.h"
#include "game/race/RaceControl.h"

#include "game/cars/Car.h"
#include "game/cars/CarEffects.h"
#include "game/race/RaceFlags.h"
#include "game/race/RaceRules.h"
#include "game/race/RaceStubs.h"
#include "game/shell/Season.h"

#include <algorithm>
#include <cmath>

const FuelMix FuelMixTable[8] = {
    {0.125f, 0.5f}, {0.94f, 0.94f}, {0.96f, 0.96f}, {0.98f, 0.98f},
    {1.0f, 1.0f},   {1.02f, 1.01f}, {1.04f, 1.02f}, {1.06f, 1.03f},
};

const float CAR_STALL_SPEEDS[3][CAR_STALL_GEARS] = {
    {6.2831855f, 6.2831855f, 6.2831855f, 2.0943952f, 1.0471976f, 1.0471976f, 1.0471976f, 1.0471976f, 1.0471976f},
    {6.2831855f, 6.2831855f, 8.3775806f, 2.0943952f, 1.0471976f, 1.0471976f, 1.0471976f, 1.0471976f, 1.0471976f},
    {6.2831855f, 6.2831855f, 2.0943952f, 2.0943952f, 1.0471976f, 1.0471976f, 1.0471976f, 1.0471976f, 1.0471976f},
};

enum : uint32_t {
    V_MASS = 32, V_BRAKE_SPLIT = 33, V_REAR_DRIVE = 35, V_GEAR_COUNT = 39, V_RATIO = 40, V_FINAL_DRIVE = 50,
    V_LINE_INERTIA = 73, V_ENGINE_INERTIA = 74, V_DIFF_BIAS = 75, V_GEAR_FACTOR = 76,
    S_RATIO = 34,
};

static constexpr float kStallOther = 4.1887903f;     // 2000 rpm
static constexpr float kRevHysteresis = 0.20943952f;  // 100 rpm
static constexpr float kAirDensityScale = 0.8196721f;
static constexpr float kMph4 = 178.77777f;           // 2 mph

// The car's set-up block; block 2 of its car data until one is chosen.
static const float *Block(const CarRecord *car)
{
    return car->setupBlock ? car->setupBlock->v : car->carData->data.blocks[2].v;
}

float CarCurveEvaluate(float start, float end, const float *samples, uint32_t count, float x)
{
    if (!(x > start)) return samples[0];
    if (x >= end) return samples[count - 1];
    const float t = (x - start) / ((end - start) / float(count - 1));
    const uint32_t i = uint32_t(t);
    if (i >= count - 1) return samples[count - 1];
    const float r = t - float(i);
    return (1.0f - r) * samples[i] + r * samples[i + 1];
}

float CarTorqueAt(const CarRecord *car, float w)
{
    const TorqueCurve *c = car->torqueCurve;
    return c ? CarCurveEvaluate(c->start, c->end, c->samples, CAR_TORQUE_SAMPLES, w) : 0.0f;
}

// An engine turning backwards brakes the other way.
float CarEngineBrakeAt(const CarRecord *car, float w)
{
    const EngineBrakeCurve *c = car->engineBrakeCurve;
    if (!c) return 0.0f;
    if (w < 0.0f) return -CarCurveEvaluate(c->start, c->end, c->samples, CAR_ENGINE_BRAKE_SAMPLES, -w);
    return CarCurveEvaluate(c->start, c->end, c->samples, CAR_ENGINE_BRAKE_SAMPLES, w);
}

float CarTrackAirDensity()
{
    // Without a track the engine gives its rated torque.
    return gCurrentTrackRecord ? gCurrentTrackRecord->airDensity : 1.0f / kAirDensityScale;
}

// ---- gears

int32_t CarGearCount(const CarRecord *car)
{
    // Below 2 the unusable-gear loop would shift by a negative count; above 8
    // the control word's gear field and the stall tables run out.
    const float n = Block(car)[V_GEAR_COUNT];
    if (!(n >= float(CAR_GEARS_MIN))) return CAR_GEARS_MIN;
    if (n >= float(CAR_GEARS_MAX)) return CAR_GEARS_MAX;
    return int32_t(n);
}

static float Reciprocal(float x) { return x != 0.0f ? 1.0f / x : 0.0f; }

float CarGearRatio(const CarRecord *car, int32_t gear)
{
    const int32_t i = gear == int32_t(CAR_GEAR_NEUTRAL) ? int32_t(CAR_GEAR_FIRST) : gear;
    if (i < 0 || i >= int32_t(CAR_GEARS_MAX)) return 0.0f;
    const CarDataFile &d = car->carData->data;
    const float t = car->activeSetup ? car->activeSetup->v[S_RATIO + i] : car->setup.v[S_RATIO + i];
    const float inverse =
        QKLerp(Reciprocal(d.blocks[1].v[V_RATIO + i]), Reciprocal(d.blocks[0].v[V_RATIO + i]), t);
    return inverse != 0.0f ? Block(car)[V_FINAL_DRIVE] / inverse : 0.0f;
}

static bool Unusable(const CarRecord *car, int32_t g)
{
    if (g < int32_t(CAR_GEAR_FIRST)) return false;
    if (g > int32_t(CAR_GEARS_MAX)) return true;
    return (car->flags2 & (CAR2_GEAR_BROKEN << (g - CAR_GEAR_FIRST))) != 0;
}

void CarSetGear(CarRecord *car, int32_t g)
{
    // A record without car data (not made by the car class) has no gears.
    if (!car->carData) return;
    const int32_t count = CarGearCount(car);
    for (int32_t k = count - 2; k <= 6; k++) car->flags2 |= CAR2_GEAR_BROKEN << k;
    if (g == -1) return;
    if ((car->flags2 & CAR2_NO_FORWARD_GEAR) == CAR2_NO_FORWARD_GEAR) {
        car->gear = car->requestedGear = CAR_GEAR_NEUTRAL;
        car->gearRatio = car->gearRatioUp = car->gearRatioDown = CarGearRatio(car, CAR_GEAR_FIRST);
        car->topGear = car->lowestGear = CAR_GEAR_NEUTRAL;
        car->gearUp = car->gearDown = -1;
        return;
    }
    car->gear = car->requestedGear = uint8_t(g);
    car->gearRatio = CarGearRatio(car, g);
    int32_t top = count - 1, lowest = CAR_GEAR_FIRST;
    while (top > lowest && Unusable(car, top)) top--;
    while (lowest < top && Unusable(car, lowest)) lowest++;
    car->topGear = int8_t(top);
    car->lowestGear = int8_t(lowest);
    if (g == int32_t(CAR_GEAR_REVERSE)) {
        car->gearUp = CAR_GEAR_NEUTRAL;
        car->gearDown = -1;
    } else if (g == int32_t(CAR_GEAR_NEUTRAL)) {
        car->gearUp = int8_t(lowest);
        car->gearDown = CAR_GEAR_REVERSE;
    } else {
        int32_t up = g + 1;
        while (up < top && Unusable(car, up)) up++;
        car->gearUp = int8_t(g >= top ? -1 : up);
        int32_t down = g - 1;
        while (down > lowest && Unusable(car, down)) down--;
        car->gearDown = int8_t(g <= lowest ? int32_t(CAR_GEAR_NEUTRAL) : down);
    }
    car->gearRatioUp = car->gearUp != -1 ? CarGearRatio(car, car->gearUp) : car->gearRatio;
    car->gearRatioDown = g > int32_t(CAR_GEAR_FIRST) && car->gearDown != -1 ? CarGearRatio(car, car->gearDown)
                                                                             : car->gearRatio;
}

// ---- the gear-change sequence and the clutch target

static const float *StallTable(const CarRecord *car)
{
    if ((car->flags & CAR_HUMAN) && !(car->flags & CAR_AI_DRIVEN)) return CAR_STALL_SPEEDS[1];
    return car->damageLevel > 0 ? CAR_STALL_SPEEDS[2] : CAR_STALL_SPEEDS[0];
}

float CarGearChange(CarRecord *car, uint32_t word, bool kinematic)
{
    float target = 1.0f;
    if (car->shiftTimer == 0) {
        const int32_t requested = int32_t((word >> 20) & 7u);
        // A request past the last usable gear starts no shift: it would run
        // the sequence again every tick with the clutch slipping.
        const bool up = requested > car->gear && car->gearUp != -1;
        const bool down = requested < car->gear && car->gearDown != -1;
        if (up || down) {
            car->shiftTimer = up ? 4 : -6;
            target = 0.0f;
            DriverStartGesture(car, 1, 1, false);
        }
        // The stall check.
        if (car->flags & CAR_RACE_ENTRANT) {
            if (car->engineSpeed < StallTable(car)[car->gear % CAR_STALL_GEARS]) target = 0.0f;
        } else if (car->engineSpeed < kStallOther && !kinematic) {
            target = 0.0f;
        }
        if ((word & CONTROL_CLUTCH) || car->gear == CAR_GEAR_NEUTRAL || gCarsHeld) target = 0.0f;
    } else {
        const float grind = car->mechanicalDamage[1];
        if (grind > 0.0f && std::abs(int32_t(car->shiftTimer)) <= 1 + int32_t(5.0f * grind))
            CarEmitRearSmoke(car, false, 1.0f);
        if (car->shiftTimer < 0) {
            // Down: the throttle blips while the clutch is open.
            car->throttle = car->gear == CAR_GEAR_NEUTRAL ? 0.0f : 1.0f;
            if (car->shiftTimer == -2)
                CarSetGear(car, car->gear == CAR_GEAR_NEUTRAL ? int32_t(CAR_GEAR_REVERSE) : car->gearDown);
            target = car->shiftTimer == -2 ? 0.5f : car->shiftTimer == -1 ? 1.0f : 0.0f;
            car->shiftTimer++;
        } else {
            car->throttle = 0.5f;
            if (car->shiftTimer == 4) CarSetGear(car, car->gearUp);
            if (car->gear == CAR_GEAR_FIRST) {
                // Away from rest the clutch stays open, then closes at once.
                target = car->shiftTimer == 1 ? 1.0f : 0.0f;
            } else {
                target = float(4 - car->shiftTimer) * 0.3333f;
            }
            car->shiftTimer--;
        }
    }
    if (car->engineSpeed > car->revLimit) car->flags |= CAR_AT_REV_LIMIT;
    else if (car->engineSpeed < car->revLimit - kRevHysteresis) car->flags &= ~CAR_AT_REV_LIMIT;
    return target;
}

// ---- clutch

static float RearShare(const CarRecord *car) { return Block(car)[V_REAR_DRIVE]; }

bool CarEngageClutch(CarRecord *car, float target, float blend)
{
    bool changed = false;
    if (target != car->clutch) {
        if (target > car->clutch && car->gearRatio != 0.0f) {
            const float d = target - car->clutch;
            car->shaftSpeed = d / car->gearRatio * car->engineSpeed + (1.0f - d) * car->shaftSpeed;
            const float s = RearShare(car);
            if (s < 1.0f)
                for (uint32_t w = 0; w < 2; w++) {
                    car->wheelSpin[w] = s * car->wheelSpin[w] + (1.0f - s) * car->shaftSpeed;
                    car->wheelFlags[w] |= 0x20;
                }
            if (s > 0.0f)
                for (uint32_t w = 2; w < 4; w++) {
                    car->wheelSpin[w] = (1.0f - s) * car->wheelSpin[w] + s * car->shaftSpeed;
                    car->wheelFlags[w] |= 0x20;
                }
            car->engineSpeed = car->shaftSpeed * car->gearRatio;
        }
        car->clutch = target;
        changed = true;
    }
    if (car->flags2 & CAR2_ENGINE_BLOWN) car->engineSpeed = 0.0f;
    if (blend == 1.0f) {
        const float speed = car->flags2 & CAR2_TOWED ? 0.0f : car->speed;
        for (uint32_t w = 0; w < 4; w++)
            if (!(car->wheelFlags[w] & CAR_WHEEL_MISSING) && car->wheelRadius[w] != 0.0f)
                car->wheelSpin[w] += (speed / car->wheelRadius[w] - car->wheelSpin[w]) * blend;
    }
    return changed;
}

// ---- drive torque

void CarDriveTorque(CarRecord *car)
{
    const float *b = Block(car);
    const float w = car->engineSpeed;
    float full = 0.0f;
    if (!(car->flags2 & CAR2_ENGINE_BLOWN)) {
        const float damage = car->mechanicalDamage[1];
        full = CarTorqueAt(car, w) * (damage > 0.0f ? 1.0f - 0.100000024f * damage : 1.0f) * CarTrackAirDensity() *
               kAirDensityScale;
    }
    const float brake = CarEngineBrakeAt(car, w);
    float t = brake;
    if (car->fuel > 0 && !(car->flags & CAR_AT_REV_LIMIT)) t += (full - brake) * car->throttle;
    t *= car->powerFactor * FuelMixTable[car->fuelMix & 7u].power;
    car->engineTorque = t;

    const float wheelSide = t * b[V_GEAR_FACTOR + (car->gear % CAR_STALL_GEARS)] * car->gearRatio;
    const float s = RearShare(car);
    const float axle[2] = {(1.0f - s) * wheelSide, s * wheelSide};
    for (uint32_t a = 0; a < 2; a++) {
        const uint32_t left = 2 * a, right = 2 * a + 1;
        float bias = 0.5f;
        if (!((car->wheelFlags[left] | car->wheelFlags[right]) & CAR_WHEEL_MISSING)) {
            bias = std::clamp((car->wheelSpin[right] - car->wheelSpin[left]) * b[V_DIFF_BIAS] + 0.5f, 0.0f, 1.0f);
            if (axle[a] < 0.0f) bias = 1.0f - bias;
        }
        float l = bias * axle[a], r = (1.0f - bias) * axle[a];
        if (car->clutch != 1.0f) l *= car->clutch, r *= car->clutch;
        car->wheelDriveTorque[left] = l;
        car->wheelDriveTorque[right] = r;
    }
    if (car->clutch != 1.0f && b[V_ENGINE_INERTIA] != 0.0f) {
        // The rev flag is read once, from the speed the tick began with, but
        // a slipping or open clutch leaves the engine only its own inertia:
        // in one tick the throttle can spin it further past the limiter than
        // the margin to the speed that breaks it (the tick an up-shift opens
        // the clutch, a down-shift's blip). The limiter cuts the ignition as
        // the engine reaches it, so power takes it no higher, and the rev
        // flag is up until it has fallen back as if it had passed.
        const float free = car->engineSpeed + (1.0f - car->clutch) * car->engineTorque / (b[V_ENGINE_INERTIA] * 1e8f);
        if (car->engineTorque > 0.0f && free > car->revLimit) {
            car->engineSpeed = std::max(car->engineSpeed, car->revLimit);
            car->flags |= CAR_AT_REV_LIMIT;
        } else {
            car->engineSpeed = free;
        }
    }
}

// ---- after the wheels

static void BlowEngine(CarRecord *car)
{
    car->flags2 |= CAR2_ENGINE_BLOWN;
    const int32_t level = CarUpdateDamageLevel(car->handle);
    if (level > 1 && (gRaceOptions[0] & 0x1000000u)) {
        RaceFlagRaise(RACE_FLAG_YELLOW, RACE_FLAG_ALL_CARS, RACE_FLAG_UNTIL_CLEARED);
        RaceControlSetState(2);
    }
    if (gViewedDriver == car->index) PitRadioCarEvent(car->handle, 6);
}

void CarDriveAfterWheels(CarRecord *car)
{
    const float s = RearShare(car);
    const float rear = (car->wheelSpin[2] + car->wheelSpin[3]) * 0.5f;
    const float front = (car->wheelSpin[0] + car->wheelSpin[1]) * 0.5f;
    car->shaftSpeed = s * rear + (1.0f - s) * front;
    car->wheelSpin[2] = QKLerp(car->wheelSpin[2], rear, 0.5f);
    car->wheelSpin[3] = QKLerp(car->wheelSpin[3], rear, 0.5f);
    if (!(car->flags2 & CAR2_ENGINE_BLOWN)) {
        car->engineSpeed = car->gearRatio * car->clutch * car->shaftSpeed + (1.0f - car->clutch) * car->engineSpeed;
        if (car->engineSpeed > kCarEngineSpeedMax) {
            car->engineSpeed = kCarEngineSpeedMax;
            if ((car->flags & CAR_ENGINE_CAN_BLOW) && !(gRaceOptions[0] & 0x400u)) BlowEngine(car);
        }
    }
    // The driven wheels have summed into engineLoad the drive force their
    // grip has left beside the cornering force; as engine torque that is the
    // share of the throttle the tyres can take (what traction control and the
    // AI hold the throttle to). Where the full-throttle and engine-brake
    // curves meet no load can be told apart; a gear of no ratio carries none.
    const float w = car->engineSpeed, spare = car->engineLoad;
    const float brake = CarEngineBrakeAt(car, w), span = CarTorqueAt(car, w) - brake;
    float load = 0.0f;
    if (span != 0.0f && car->gearRatio != 0.0f) load = (car->wheelRadius[2] * spare / car->gearRatio - brake) / span;
    car->engineLoad = std::clamp(load, 0.0f, 1.0f);
}

// ---- fuel

void CarUpdateMass(CarRecord *car)
{
    const CarDataFile &d = car->carData->data;
    const float full = car->fuelCapacity > 0 ? float(car->fuel) / float(car->fuelCapacity) : 0.0f;
    car->body->mass = QKLerp(d.blocks[0].v[V_MASS], d.blocks[1].v[V_MASS], full);
    car->body->inverseMass = 1.0f / car->body->mass;
}

static void FuelChanged(CarRecord *car, long fuel)
{
    fuel = std::clamp(fuel, 0L, long(std::max(car->fuelCapacity, 0)));
    car->fuel = int32_t(fuel);
    if (car->flags2 & CAR2_FUEL_MASS) CarUpdateMass(car);
}

void CarAddFuel(CarRecord *car, float fraction)
{
    FuelChanged(car, long(car->fuel) + lrintf(float(car->fuelCapacity) * fraction));
}

void CarSetFuelFraction(CarRecord *car, float fraction)
{
    FuelChanged(car, lrintf(float(car->fuelCapacity) * fraction));
}

void CarUpdateFuel(CarRecord *car)
{
    if (!(car->flags2 & CAR2_FUEL_MASS) || car->aiState.mode == 10 || (car->carriedFlags & CAR_CARRIED)) return;
    const bool had = car->fuel > 0;
    if (had) {
        // An engine turning backwards burns nothing.
        const float w = std::max(car->engineSpeed, 0.0f);
        const long burnt = lrintf((car->throttle * 0.9f + 0.1f) * w * 10.185916f *
                                  FuelMixTable[car->fuelMix & 7u].consumption);
        car->fuel = int32_t(std::max(long(car->fuel) - burnt, 0L));
    }
    if ((!had || car->fuel == 0) && (gRaceOptions[0] & 0x4000000u) && car->speed < kMph4) {
        car->flags |= CAR_OUT_OF_FUEL;
        if (!(car->flags & CAR_RACE_ENDED)) {
            CarEndRace(car->handle, 3);
            // Said once, as the race ends, not on every tick the car stands.
            if ((gSessionFlags & 0x400u) && car->teamIndex >= 21 && car->teamIndex < gSeason.teamCount) {
                gSpeechDriverId = int32_t(gSeason.teams[car->teamIndex].driver);
                SpeechSay(220, 0);
            }
        }
        if ((car->procedure.flags & 0x8u) && !(car->procedure.flags & 0x800000u)) {
            car->flags |= CAR_RESET_REQUESTED;
            car->flags3 |= CAR3_RESET_AT_ONCE;
        }
    }
    CarUpdateMass(car);
}
