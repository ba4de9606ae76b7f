/*
 * Turns the road contact of four wheels into friction on the car body and integrates the wheels'
 * spin. The steps share gCarWheelWork, so their order matters: the temperature pass stores the
 * mean that the grip pass reads, the solver stores the impulses that would stop the sliding, and
 * the wheel update limits these by the grip and passes a force to the body. Spin, slip, skid flags
 * and smoothed friction stay in the car record and carry over to the next tick. Spin is in radians
 * per tick, since it is added to the wheel angle without a time factor.
 */
#include "game/cars/CarTyres.h"

#include "engine/QKDynamics.h"
#include "game/cars/Car.h"
#include "game/cars/CarEffects.h"
#include "game/cars/CarStubs.h"
#include "game/cars/CarSuspension.h"
#include "game/shell/Session.h"

#include <algorithm>
#include <cmath>

static constexpr float kTwoPi = 6.2831855f;
static constexpr float kSlowSlip = 8.938889f;   // 0.1 mph: no slip angle below
static constexpr float kFrontPeak = 0.12217305f;  // 7 degrees
static constexpr float kFrontOnset = 0.06981317f;  // 4 degrees

// Indices into three float blocks: A_ into a wheel's axle setup, V_ into the car's setup block,
// TYRE_ into a tyre table's c.
enum : uint32_t {
    A_WHEEL_INERTIA = 8,
    V_BRAKE_TORQUE = 38,
    V_LINE_INERTIA = 73,
    V_ENGINE_INERTIA = 74,
    TYRE_FRICTION_HEAT = 0,
    TYRE_ROLLING_HEAT = 2,
    TYRE_LOAD = 3,
    TYRE_LOAD_INVERSE = 4,
};

static float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static QKVector Row(const QKMatrix &m, uint32_t r) { return {m.m[r][0], m.m[r][1], m.m[r][2], 0.0f}; }
static bool TyreModel(const CarRecord *car) { return (car->flags & CAR_TYRE_MODEL) != 0; }
// A load of exactly zero marks a wheel off the ground.
static bool Loaded(const CarRecord *car, uint32_t w) { return car->wheelLoad[w] != 0.0f; }

uint32_t CarCompare3(float a, float b) { return a > b ? 0u : a == b ? 1u : 2u; }

// The engine's inertia reaches a driven wheel through the clutch and the square of the gear ratio,
// so with clutch 1 a ratio of 3 counts it nine times. A clutch or ratio of 0 leaves the wheel's
// own inertia plus the line's.
float CarWheelInertia(const CarRecord *car, uint32_t w)
{
    const float *b = car->setupBlock->v;
    const float own = car->wheelAxleSetup[w][A_WHEEL_INERTIA];
    if (!(car->wheelFlags[w] & CAR_WHEEL_DRIVEN)) return own * 1e8f;
    return std::fabs(b[V_ENGINE_INERTIA] * car->clutch * car->gearRatio * car->gearRatio + own + b[V_LINE_INERTIA]) *
           1e8f;
}

void CarUpdateTyreTemperatures(CarRecord *car)
{
    for (uint32_t w = 0; w < 4; w++) {
        float(&t)[3] = car->tyreTemperature[w];
        if (!TyreModel(car)) {
            t[0] = t[1] = t[2] = 21.0f;
            gCarWheelWork[w].meanTemperature = 21.0f;
            continue;
        }
        // Cooling takes a share of the excess over 21 degrees, and the share grows with speed. At
        // standstill a zone at 100 loses 79 * 0.00012, about 0.0095, per call.
        const float k = (car->speed * 0.00011187073f + 1.0f) * 0.00012f;
        for (float &x : t) x -= (x - 21.0f) * k;
        const float mean = (t[0] + t[1] + t[2]) * 0.3333f;
        // The grip works from a damped mean: three zones at 100 degrees give about 76.3.
        gCarWheelWork[w].meanTemperature = mean - (mean - 21.0f) * 0.3f;
    }
}

void CarTyreGrip(CarRecord *car, uint32_t w)
{
    CarWheelWork &work = gCarWheelWork[w];
    const float camber = std::fabs(work.camber);
    // With the tyre model g falls from 1 for an upright wheel to 0 at 0.157 radians of camber, and
    // the grip factor from 1 to 0.5. Half that camber gives g = 0.5 and a factor of 0.625.
    const float g = TyreModel(car) ? std::max((0.15707964f - camber) * 6.3661976f, 0.0f)
                                   : QKInverseLerpClamped(0.34906587f, 0.08726647f, camber);
    float grip = work.grip * (g * g * 0.5f + 0.5f);
    const float load = car->wheelLoad[w];
    if (TyreModel(car)) {
        const TyreTable &tyre = *gTyreTables[w];
        // Pressure rises with absolute temperature. The constant is 1 / 294.15, so tyrePressure is
        // the pressure at 21 degrees; at 100 degrees p is about 1.27 times as high.
        const float p = (work.meanTemperature + 273.15f) * car->tyrePressure[w] * 0.0033996261f;
        const float c = tyre.c[TYRE_LOAD];
        const float x = std::clamp((c * p * p - load) * tyre.c[TYRE_LOAD_INVERSE] * 0.5f, -1.0f, 1.0f);
        // The deflection moves 2 percent of the way to its new value per call, so a short load
        // peak hardly changes it.
        car->tyreDeflection[w] = x + (car->tyreDeflection[w] - x) * 0.98f;
        grip *= 1.0f - 0.1f * std::fabs(car->tyreDeflection[w]);
        // Above a load of 6000 the grip fades in a straight line, to 0.975 at 8000 and 0.95 from
        // 10000 on.
        if (load > 6000.0f) grip *= load >= 10000.0f ? 0.95f : 1.0f - (load - 6000.0f) * 0.00025f * 0.050000012f;
    }
    const bool entrant = car->flags & CAR_RACE_ENTRANT;
    if (entrant) {
        const float t = work.meanTemperature;
        // Between 90 and 110 degrees nothing is lost. At 70 the factor is 0.96, and from 55 down
        // it stays at 0.93, which is also what an entrant without the tyre model gets from its
        // fixed 21 degrees.
        const float f = t > 110.0f ? (t - 110.0f) * 0.0005f : t < 90.0f ? (t - 90.0f) * -0.002f : 0.0f;
        grip *= std::max(1.0f - f, 0.93f);
    }

    QKVector v = work.contactVelocity;
    const QKVector &n = work.frame[1];
    const float normal = Dot(v, n);
    v.x -= normal * n.x, v.y -= normal * n.y, v.z -= normal * n.z;
    float slip = 0.0f;
    const float speed = QKVectorNormalise(&v);
    if (!(speed < kSlowSlip)) {
        // The absolute value treats rolling backwards like rolling forwards. The cut at 0.99999
        // also keeps a cosine rounded to above 1 away from acos, which would return NaN.
        const float c = std::fabs(Dot(work.rolling, v));
        slip = c > 0.99999f ? 0.0f : std::acos(c);
    }
    work.slipAngle = slip;

    // Wheels 2 and 3 reach their limits at 40 percent of the front angles: full lateral grip from
    // 1.6 degrees and sliding beyond 2.8, against 4 and 7 in front.
    const bool rear = w >= 2;
    const float peak = rear ? kFrontPeak * 0.4f : kFrontPeak;
    const float onset = rear ? kFrontOnset * 0.4f : kFrontOnset;
    const float slide = entrant ? 0.6f : 0.9f;
    if (slip > peak) {
        car->wheelFlags[w] |= CAR_WHEEL_SLIDING;
        grip *= slide;
        work.lateralGrip = grip;
    } else {
        // The skid flag comes from an earlier CarUpdateWheels, so a skid costs grip one tick
        // later. A wheel past the peak angle takes the other branch, so the factor is not applied
        // twice.
        if (car->wheelFlags[w] & CAR_WHEEL_SKIDDING) grip *= slide;
        work.lateralGrip = grip;
        car->wheelFlags[w] &= uint8_t(~CAR_WHEEL_SLIDING);
        // Below the onset angle the lateral grip is proportional to the slip: a front wheel at 2
        // degrees has half of it.
        if (slip < onset) work.lateralGrip = grip * slip / onset;
    }
    work.grip = grip;
}

// The wheel's axis in car space: row r of its steering matrix, or the
// body's own axis for a wheel that does not steer.
static QKVector CarAxis(const CarRecord *car, const CarWheelWork &work, uint32_t r)
{
    const QKMatrix &m = car->body->current->matrix;
    QKVector world = work.steering ? Row(*work.steering, r) : Row(m, r), local;
    QKMatrixUnrotateVectorTo(&m, &world, &local);
    local.w = 0.0f;
    return local;
}

// The response of the wheel's impulse record, kept as a unit change at the
// contact and its size, and summed into the car's totals.
static void Respond(const RigidBody *body, CarWheelWork &work, QKVector *sumLinear, QKVector *sumAngular)
{
    QKVector change;
    QKDynamicsForceResponse(body, body->current, &work.impulse, &work.linearChange, &work.angularChange, &change);
    change.w = 0.0f;
    work.changeMagnitude = QKVectorNormalise(&change);
    work.changeDirection = change;
    sumLinear->x += work.linearChange.x, sumLinear->y += work.linearChange.y, sumLinear->z += work.linearChange.z;
    sumAngular->x += work.angularChange.x, sumAngular->y += work.angularChange.y,
        sumAngular->z += work.angularChange.z;
}

// How far the summed change at the wheel's contact exceeds its own change:
// the factor that brings it back (1 when it does not).
static float Coupling(const CarWheelWork &work, const QKVector &sumLinear, const QKVector &sumAngular)
{
    QKVector turn;
    QKVectorCross(&work.arm, &sumAngular, &turn);
    const QKVector u = {sumLinear.x + turn.x, sumLinear.y + turn.y, sumLinear.z + turn.z, 0.0f};
    // What counts is the part of the summed change along the wheel's own direction. An own change
    // of 2 within a sum of 5 gives 0.4; a smaller or opposed sum leaves the impulse as it is.
    const float d = Dot(u, work.changeDirection);
    return d > work.changeMagnitude ? work.changeMagnitude / d : 1.0f;
}

// The lateral and the longitudinal impulses each take two loops: the first solves the wheels
// singly and sums the body's responses, the second scales the impulses down. The sums must be
// complete before any scaling, because a wheel's factor depends on the other loaded wheels.
void CarSolveTyreImpulses(CarRecord *car, bool clutchChanged)
{
    const RigidBody *body = car->body;
    QKVector sumLinear = {}, sumAngular = {};
    for (uint32_t w = 0; w < 4; w++) {
        CarWheelWork &work = gCarWheelWork[w];
        work.longitudinalImpulse = 0.0f;
        if (!Loaded(car, w)) {
            // A wheel in the air keeps both flags, so it meets the ground again as a skidding
            // wheel with reduced grip.
            car->wheelFlags[w] |= CAR_WHEEL_SLIDING | CAR_WHEEL_SKIDDING;
            work.rollingSpeed = 0.0f;
            continue;
        }
        const QKVector n = CarAxis(car, work, 0);
        // The denominator is the speed change that a unit impulse along the axis causes at the
        // wheel, so dividing the sideways speed by it gives the impulse that stops the slide.
        const float denominator = body->inverseMass + QKDynamicsAngularTerm(body, &n, &work.centre);
        const float j = denominator != 0.0f ? -work.localVelocity.x / denominator : 0.0f;
        work.impulse.impulse = {work.lateral.x * j, work.lateral.y * j, work.lateral.z * j, 1.0f};
        work.impulse.point[0] = work.contactPoint.x;
        work.impulse.point[1] = work.contactPoint.y;
        work.impulse.point[2] = work.contactPoint.z;
        work.impulse.kind = 0;
        const QKVector &c = body->current->position;
        work.arm = {work.contactPoint.x - c.x, work.contactPoint.y - c.y, work.contactPoint.z - c.z, 0.0f};
        Respond(body, work, &sumLinear, &sumAngular);
        const float radius = car->wheelRadius[w];
        work.rollingSpeed = radius != 0.0f ? work.localVelocity.z / radius : 0.0f;
        // A clutch change has the slip measured again from the present spin; otherwise the
        // longitudinal pass uses the slip already stored in the car.
        if (clutchChanged) car->wheelSlip[w] = car->wheelSpin[w] - work.rollingSpeed;
    }
    for (uint32_t w = 0; w < 4; w++) {
        if (!Loaded(car, w)) continue;
        CarWheelWork &work = gCarWheelWork[w];
        const float k = Coupling(work, sumLinear, sumAngular);
        if (k != 1.0f) {
            work.impulse.impulse.x *= k, work.impulse.impulse.y *= k, work.impulse.impulse.z *= k;
        }
    }

    sumLinear = sumAngular = QKVector{};
    for (uint32_t w = 0; w < 4; w++) {
        CarWheelWork &work = gCarWheelWork[w];
        if (!Loaded(car, w) || car->wheelSlip[w] == 0.0f) continue;
        const QKVector f = CarAxis(car, work, 2);
        const float denominator = body->inverseMass + QKDynamicsAngularTerm(body, &f, &work.centre);
        if (denominator != 0.0f) work.longitudinalImpulse = car->wheelRadius[w] * car->wheelSlip[w] / denominator;
        Respond(body, work, &sumLinear, &sumAngular);
    }
    for (uint32_t w = 0; w < 4; w++) {
        CarWheelWork &work = gCarWheelWork[w];
        if (!Loaded(car, w) || car->wheelSlip[w] == 0.0f) continue;
        work.longitudinalImpulse *= Coupling(work, sumLinear, sumAngular);
    }
}

// The brake torque, against the spin.
static float BrakeTorque(const CarRecord *car, uint32_t w, float drive)
{
    // A turning wheel is braked against its spin, a stopped one against the ground's motion if
    // loaded and otherwise against its drive torque.
    const float brake = car->setupBlock->v[V_BRAKE_TORQUE] * gCarWheelWork[w].brake;
    const float spin = car->wheelSpin[w];
    if (spin > 0.0f) return -brake;
    if (spin < 0.0f) return brake;
    if (Loaded(car, w)) return gCarWheelWork[w].rollingSpeed > 0.0f ? -brake : brake;
    return drive > 0.0f ? -brake : drive < 0.0f ? brake : 0.0f;
}

static void Wrap(float *angle)
{
    // One turn is enough as long as a wheel makes less than a full turn per tick.
    if (*angle > kTwoPi) *angle -= kTwoPi;
    else if (*angle < -kTwoPi) *angle += kTwoPi;
}

void CarUpdateWheels(CarRecord *car)
{
    for (uint32_t w = 0; w < 4; w++) {
        CarWheelWork &work = gCarWheelWork[w];
        uint8_t &flags = car->wheelFlags[w];
        const bool loaded = Loaded(car, w);
        const float radius = car->wheelRadius[w], load = car->wheelLoad[w], grip = work.grip;
        const float inertia = CarWheelInertia(car, w);
        // A wheel of no radius, inertia or grip takes no torque from the road
        // and puts no force on the body: it keeps its spin.
        if (radius == 0.0f || !(inertia > 0.0f) || (loaded && grip == 0.0f)) {
            car->wheelSlip[w] = 0.0f;
            car->wheelSpinAngle[w] += car->wheelSpin[w];
            Wrap(&car->wheelSpinAngle[w]);
            CarSkidMarkEnd(&car->skidMarks[w]);
            continue;
        }
        const float inverseInertia = 1.0f / inertia;
        const float fmax = grip * load;
        float drive = car->wheelDriveTorque[w];
        float brake = BrakeTorque(car, w, drive);
        float net = brake + drive;
        bool braking = std::fabs(brake) > std::fabs(drive);
        // The road turns the wheel the opposite way to the impulse on the body, with no more than
        // grip times load at the wheel's radius.
        float road = std::clamp(-work.longitudinalImpulse * radius, -fmax * radius, fmax * radius);

        const bool opposite = (road > 0.0f && net < 0.0f) || (road < 0.0f && net > 0.0f) || net == 0.0f;
        const bool rolls = opposite && std::fabs(road) > std::fabs(net);
        if (rolls) {
            if (braking) {
                braking = false;
            } else {
                // The road absorbs the net torque: road -50 and net 30 leave -20. With net at 0
                // the torque is not counted again in the friction force b below.
                road += net;
                net = 0.0f;
            }
        }

        flags &= uint8_t(~CAR_WHEEL_LOCKED);
        float spin = car->wheelSpin[w];
        const float rolling = work.rollingSpeed;
        if (rolls) {
            const float next = spin + (road + net) * inverseInertia;
            // A step that reaches or passes the rolling speed stops there, and the impulse keeps
            // the share of the step that was used: spin 10, rolling 8 and next 6 give 2 / 4, so
            // half remains.
            if (CarCompare3(spin, rolling) != CarCompare3(next, rolling)) {
                work.longitudinalImpulse *= (spin - rolling) / (spin - next);
                spin = rolling;
                flags &= uint8_t(~CAR_WHEEL_SKIDDING);
            } else {
                spin = next;
            }
        } else {
            if (flags & CAR_WHEEL_MISSING) spin = road = net = brake = drive = 0.0f;
            const float next = spin + (road + net) * inverseInertia;
            // A brake may stop a wheel but not reverse it: a step that would reach or cross zero
            // ends at zero, locked.
            if (braking && ((spin > 0.0f && next <= 0.0f) || (spin < 0.0f && next >= 0.0f))) {
                spin = 0.0f;
                flags |= CAR_WHEEL_LOCKED;
                brake = 0.0f;
            } else {
                spin = next;
            }
        }
        if ((flags & CAR_WHEEL_DRIVEN) && (car->flags2 & CAR2_ENGINE_BLOWN) && car->clutch == 0.0f) {
            spin = 0.0f;
            flags |= CAR_WHEEL_LOCKED;
        }

        if (!loaded) {
            car->wheelSpin[w] = spin;
            car->wheelSlip[w] = 0.0f;
        } else {
            const QKVector &impulse = work.impulse.impulse;
            float a = Dot(impulse, work.lateral);
            float b = net / radius + work.longitudinalImpulse;
            float m;
            // While the wheel slips, both parts shrink together to fit the grip circle: 3000
            // sideways and 4000 along it, with a limit of 2500, become 1500 and 2000.
            if (work.longitudinalImpulse != 0.0f) {
                float x = grip != 0.0f ? a * work.lateralGrip / grip : 0.0f, y = b;
                const float length = std::sqrt(x * x + y * y);
                m = length;
                if (length > fmax) {
                    m = fmax;
                    flags |= CAR_WHEEL_SKIDDING;
                } else {
                    flags &= uint8_t(~CAR_WHEEL_SKIDDING);
                }
                // A friction vector of no length has no direction to act in.
                if (length > 0.0f) x *= m / length, y *= m / length;
                a = x, b = y;
            } else {
                if (std::fabs(b) > fmax) {
                    flags |= CAR_WHEEL_SLIDING | CAR_WHEEL_SKIDDING;
                    a = 0.0f;
                    b = b > 0.0f ? fmax : -fmax;
                } else {
                    flags &= uint8_t(~CAR_WHEEL_SKIDDING);
                    // Without slip the torque is served first and the lateral force gets the rest
                    // of the circle: a limit of 5000 with b at 3000 leaves 4000, scaled by the
                    // share of lateral grip.
                    const float cap = std::sqrt(std::max(fmax * fmax - b * b, 0.0f)) / grip * work.lateralGrip;
                    a = std::clamp(a, -cap, cap);
                }
                m = std::sqrt(a * a + b * b);
            }

            const float forward = std::fabs(work.localVelocity.z), lateral = std::fabs(work.localVelocity.x);
            if (TyreModel(car)) {
                const TyreTable &tyre = *gTyreTables[w];
                const float h = forward * tyre.c[TYRE_ROLLING_HEAT] * std::sqrt(load) + m * tyre.c[TYRE_FRICTION_HEAT];
                if (car->flags2 & CAR2_FUEL_MASS)
                    car->tyreWear[w] = std::max(car->tyreWear[w] - int32_t(lrintf(h * gWearScale)), 0);
                const float heat = h - (work.meanTemperature - 21.0f) * 0.00024f;
                if (heat > 0.0f) {
                    const float d = car->tyreDeflection[w], k = heat * work.camber * 5.0f;
                    // Positive deflection moves heat from the two outer zones to the middle and
                    // camber moves it from one side to the other, with the sum staying at three
                    // times heat. A deflection of 0.5 without camber gives shares of 0.75, 1.5 and
                    // 0.75.
                    const float add[3] = {heat - d * heat * 0.5f - k, heat + d * heat, heat - d * heat * 0.5f + k};
                    for (uint32_t i = 0; i < 3; i++)
                        if (add[i] > 0.0f) car->tyreTemperature[w][i] += add[i];
                }
            }
            const float angle = QKAngleFromXY(forward, lateral) * lateral * 0.6366197f;
            // This reads the slip from before the update, so it has to come before wheelSlip is
            // overwritten below.
            const float skid = radius * car->wheelSlip[w];
            const float intensity = (angle * angle + skid * skid) * load;
            if (flags & CAR_WHEEL_DRIVEN) {
                const float spare = grip * load * grip * load - a * a;
                if (spare > 0.0f) car->engineLoad += std::sqrt(spare);
            }
            // A gripping wheel is set to the exact rolling speed, which makes its stored slip 0; a
            // skidding wheel keeps the spin its torques gave it.
            if (!(flags & (CAR_WHEEL_LOCKED | CAR_WHEEL_SKIDDING))) spin = rolling;
            else if (flags & CAR_WHEEL_LOCKED) spin = 0.0f;
            car->wheelSpin[w] = spin;
            car->wheelSlip[w] = spin - rolling;

            QKVector &prev = car->wheelFrictionPrev[w];
            // Averaging with the stored value smooths the force over several ticks: a steady 1000
            // starting from 0 is applied as 500, 750, 875 and so on.
            const float fa = (a + prev.x) * 0.5f, fb = (b + prev.z) * 0.5f;
            prev = {fa, 0.0f, fb, 0.0f};
            const QKVector &x = work.frame[0], &z = work.frame[2];
            const QKVector force = {x.x * fa + z.x * fb, x.y * fa + z.y * fb, x.z * fa + z.z * fb, 0.0f};
            QKDynamicsAddMarker(car->body, &force, 0, &work.contactPoint);
            CarWheelEffects(car, w, intensity);
        }
        car->wheelSpinAngle[w] += car->wheelSpin[w];
        Wrap(&car->wheelSpinAngle[w]);
        CarSkidMarkEnd(&car->skidMarks[w]);
    }
}
