/*
 * Hands the non-tyre forces to the dynamics engine as markers on the body. CarApplyBodyForces goes
 * from general to special: gravity and damping on each call, resistance and drag above kMph1 of
 * total speed, downforce only when the forward speed passes it too. CarAirFactor supplies one
 * density that scales drag and downforce alike, so a tow cuts both.
 */
#include "game/cars/CarAero.h"

#include "game/cars/Car.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModelCollision.h"
#include "game/track/TrackStubs.h"

#include <cmath>

enum : unsigned { V_YAW_LIFT = 86, V_YAW_LIFT_PLACE = 87, V_DRAG_AREA = 88 };

static constexpr float kMph1 = 89.388885f;
static constexpr float kGravity = -39.24f;       // 9.81 N per kg, 4 force units per newton
static constexpr float kRolling = 0.2796768f;
static constexpr float kSlipstreamReach = 300000.0f;
static constexpr float kSlipstreamCone = 0.866f;  // 30 degrees either side
static constexpr float kAirFloor = 0.75f;
static constexpr unsigned kSlipstreamCars = 4;

float CarAirFactor(const CarRecord *car)
{
    float a = CarTrackAirDensity();
    const QKVector &here = car->body->current->position;
    QKObjectHandle ahead = car->prevCar;
    for (unsigned n = 0; n < kSlipstreamCars && ahead != QK_NO_OBJECT && ahead != car->handle; n++) {
        const CarRecord *other = CarGetRecord(ahead);
        if (!other || !other->body) break;  // the ring names no live car
        // Stepping on before the distance tests lets a skipped car's continue still reach the next
        // one.
        ahead = other->prevCar;
        const QKVector &there = other->body->current->position;
        QKVector u = {there.x - here.x, there.y - here.y, there.z - here.z, 0.0f};
        const float d = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
        if (d > kSlipstreamReach) break;
        // Two cars in one place (ghosts) give no direction.
        if (d == 0.0f) continue;
        const float s = other->speed;
        if (s == 0.0f) continue;
        // r is 1 at about 240 mph, where the tow reaches the full 300000; at half that speed it
        // reaches 150000.
        const float r = s * 4.6612804e-5f;
        const float range = r * kSlipstreamReach;
        if (d > range) continue;
        u.x /= d, u.y /= d, u.z /= d;
        const QKVector &v = other->body->velocity;
        const float c = (v.x / s) * u.x + (v.y / s) * u.y + (v.z / s) * u.z;
        const float p = c * d;
        // Straight behind (c = 1) a car with r = 1, at half its range, the cut is 0.5 * 0.134 *
        // 7.46 * 0.4 = 0.2.
        if (c >= kSlipstreamCone && p <= range)
            a -= (range - p) / range * (c - kSlipstreamCone) * r * 7.4626865f * 0.4f;
    }
    return a > kAirFloor ? a : kAirFloor;
}

static void AddCentral(RigidBody *body, float x, float y, float z)
{
    const QKVector f = {x, y, z, 0.0f};
    QKDynamicsAddMarker(body, &f, 1, nullptr);
}

// A human car driven by its player loses a wing's lift with the wing.
static float WingLift(const CarRecord *car, int32_t part, float wing, float q2)
{
    const bool player = (car->flags & CAR_HUMAN) && !(car->flags & CAR_AI_DRIVEN);
    if (!player) return q2 * wing;
    if (!CarModelIsPartIntact(&car->model, part)) return 0.0f;
    return (1.0f - CarModelGetPartDamage(&car->model, part)) * wing * q2;
}

void CarApplyBodyForces(CarRecord *car)
{
    RigidBody *body = car->body;
    const QKVector &v = body->velocity;
    const float *b = car->setupBlock->v;
    AddCentral(body, 0.0f, body->mass * kGravity, 0.0f);
    // The damping is a fixed half percent per call, so its strength over time follows the call
    // rate.
    body->angularVelocity.x *= 0.995f;
    body->angularVelocity.y *= 0.995f;
    body->angularVelocity.z *= 0.995f;
    const float speed = car->speed;
    if (speed > kMph1) AddCentral(body, -kRolling * v.x, -kRolling * v.y, -kRolling * v.z);
    // Set before the speed test below, so slow cars get a current value too.
    car->airFactor = CarAirFactor(car);
    if (!(speed > kMph1)) return;

    const float q = car->airFactor * b[V_DRAG_AREA] * 0.5f;
    const float ms = speed * 0.005f;
    // Dividing by speed turns v into a unit direction in the next line; the test above keeps the
    // divisor from zero.
    const float drag = ms * ms * q * 4.0f * car->meanWing / speed;
    AddCentral(body, -drag * v.x, -drag * v.y, -drag * v.z);
    if (!(car->forwardSpeed > kMph1)) return;

    const QKMatrix &m = body->current->matrix;
    const float along = v.x * m.m[2][0] + v.y * m.m[2][1] + v.z * m.m[2][2];
    // 0 when the car travels along its nose, 1 when it slides fully sideways.
    const float yaw = 1.0f - std::fabs(along) / speed;
    const float zf = float(car->carData->model.wheelPoints[0][2]);
    const float zr = float(car->carData->model.wheelPoints[2][2]);
    const float fs = car->forwardSpeed * 0.005f;
    const float q2 = fs * fs * q * 4.0f;
    const float front = WingLift(car, CAR_PART_FRONT_WING, car->frontWing, q2);
    const float rear = WingLift(car, CAR_PART_REAR_WING, car->rearWing, q2);
    float lift = front + rear;
    float moment = zf * front + zr * rear;
    if (b[V_YAW_LIFT] != 0.0f) {
        const float yawLift = yaw * q2 * b[V_YAW_LIFT];
        lift += yawLift;
        moment += QKLerp(zf, zr, b[V_YAW_LIFT_PLACE]) * yawLift;
    }
    if (lift == 0.0f) return;
    // The single point where the summed lift has the same moment: front 100 at z 600 and rear 300
    // at z -600 give -120000 / 400 = -300. Zero lift has no such point, hence the return above.
    const float z = moment / lift;
    const QKVector &p = body->current->position;
    const QKVector force = {lift * m.m[1][0], lift * m.m[1][1], lift * m.m[1][2], 0.0f};
    const QKVector at = {p.x + z * m.m[2][0], p.y + z * m.m[2][1], p.z + z * m.m[2][2], 1.0f};
    QKDynamicsAddMarker(body, &force, 0, &at);
}
