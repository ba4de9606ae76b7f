/*
 * Runs one car's tick, from its control word to the forces on its body and the speeds other steps
 * read. CarProcess first applies the AI's help and any pending placement, then latches the control
 * word, which the buttons, controls, gears and clutch all take from there. The body's
 * targetWeight, settled by CarriedState, chooses between a kinematic wheel probe and the full tyre
 * and suspension forces. Speeds and airborne flags are worked out near the end, so the early steps
 * see the previous tick's values. The steering matrices and the wheels' work records are shared
 * between cars and belong to the one being updated.
 */
#include "game/cars/CarTick.h"
#include "game/cars/DriverFigure.h"

#include "engine/QKDynamics.h"
#include "engine/QKForceFeedback.h"
#include "engine/QKSoundInstance.h"
#include "engine/QKSysDevice.h"
#include "game/cars/Car.h"
#include "game/cars/CarAero.h"
#include "game/cars/CarContact.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarPlace.h"
#include "game/cars/CarProgress.h"
#include "game/cars/CarEffects.h"
#include "game/race/RaceStubs.h"
#include "game/shell/CarPath.h"
#include "game/shell/Main.h"
#include "game/shell/ShellStubs.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "platform/crt/crt_rand.h"

#include <algorithm>
#include <cmath>

// CarProcess points these three into the body of the car it is updating. They own nothing and must
// not be taken as another car's.
const QKVector *gCarTickPosition = nullptr;
const QKMatrix *gCarTickAxes = nullptr;
QKVector *gCarTickVelocity = nullptr;
// Kept in static storage because the front wheels' work records point at these matrices after
// BrakesAndSteering has returned.
static QKMatrix sSteering[2];

// Speeds are distances per tick, about 89.39 units to one mph, which is why CarProcess can add
// velocity to position without a time step.
static constexpr float kMph05 = 44.694443f;
static constexpr float kMph5 = 446.94443f;
static constexpr float kMph10 = 893.88885f;
static constexpr float kMph150 = 13408.333f;
static constexpr float kMph300 = 26816.666f;
static constexpr float kControlStep = 0.032258064f;  // one step of a 5-bit field: 1 / 31
static constexpr float kPi = 3.14159265f;

enum : uint32_t { V_BRAKE_SPLIT = 33, S_FRONT_RIGHT_RIDE = 9 };

// A repeatable value from 0 to 65535 for a given time. It draws nothing from the shared random
// sequence, so a misfire cannot shift later draws.
uint32_t CarMisfireHash(uint32_t t)
{
    // Valid for n from 1 to 31 only: with 0 the right shift would be by 32, which is undefined.
    auto rotl = [](uint32_t x, uint32_t n) { return (x << n) | (x >> (32u - n)); };
    uint32_t h = t ^ rotl(t + 0xa81533fbu, 16);
    h = h ^ rotl(h + 0x374daec1u, 7);
    return (rotl(h + 0xa9d64e1bu, 23) ^ h) & 0xffffu;
}

View *CarGetView(const CarRecord *car)
{
    // In split screen a human car, or any car when gFieldCount is 0, looks for the view of its own
    // index, then view 0, then falls back to the main view.
    if (SplitScreenInUse() && ((car->flags & CAR_HUMAN) || gFieldCount == 0)) {
        View *v = SplitScreenView(uint32_t(car->index));
        if (!v) v = SplitScreenView(0);
        // One local player races in the main view: no split view exists.
        if (v) return v;
    }
    return gMainView;
}

QKGameObject *CarGetViewCamera(const CarRecord *car)
{
    const View *view = CarGetView(car);
    if (!view || view->camera == QK_NO_OBJECT) return nullptr;
    QKGameObject *o = QKGameObjectGetRecord(view->camera & 0xffffu);
    // The low 16 bits only find the record. Comparing the whole handle rejects a record that now
    // belongs to another object.
    return o && o->handle == view->camera ? o : nullptr;
}

static float Dot(const QKVector &a, const float *b) { return a.x * b[0] + a.y * b[1] + a.z * b[2]; }
static float Dot3(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A human car that the AI is driving does not count, so the stuck check and the release from the
// carried state pass it by.
static bool HumanDriver(const CarRecord *car) { return (car->flags & CAR_HUMAN) && !(car->flags & CAR_AI_DRIVEN); }

// ---- steps 2 and 3: the AI's help

static const TrackAINode *CarNode(const CarRecord *car)
{
    return car->trackNode == -1 ? nullptr : TrackAIGetNode(car->trackNode, car->route == 1 ? 1 : 0);
}

static void AILateralPush(CarRecord *car)
{
    if (!(car->flags2 & CAR2_AI_LATERAL_PUSH)) return;
    // Leaving the ground with the front wheels cancels the request itself, so the push does not
    // resume on landing unless it is asked for again.
    if (car->flags2 & CAR2_FRONT_AIRBORNE) {
        car->flags2 &= ~CAR2_AI_LATERAL_PUSH;
        return;
    }
    // Without a track node there is no node to push across.
    const TrackAINode *node = CarNode(car);
    if (car->aiLateralGain == 0.0f || !node) return;
    const float target = car->aiState.lateralTarget;
    // The target is a fraction of the node's half width: 0.5 on a node 20000 wide gives 5000.
    // Anything under 3000 is too small to act on.
    const float error = node->width * 0.5f * target;
    if (std::fabs(error) < 3000.0f) return;
    const float info11 = gTrackInfo ? gTrackInfo->word[11] : 0.0f;
    const float info13 = gTrackInfo ? gTrackInfo->word[13] : 0.0f;
    // Blends from info11 up to 1 with the cornering value; a value of 1 gives k = 1 whatever
    // info11 is.
    const float k = (1.0f - info11) * AICorneringValue(car) + info11;
    QKVector &v = car->body->velocity;
    const float g = QKInverseLerpClamped(1.0f, 2.5f, car->aiDemand);
    const float damping = g > 0.0f ? Dot(v, node->lateral) * 0.1f * g * k : 0.0f;
    // The velocity along the AI line, seen across the node.
    float lineAcross = 0.0f;
    if (const TrackAILinePoint *lp = TrackAIGetLinePoint(car->aiState.line, car->trackNode)) {
        const float along = Dot(v, lp->direction);
        lineAcross = along * (lp->direction[0] * node->lateral[0] + lp->direction[1] * node->lateral[1] +
                              lp->direction[2] * node->lateral[2]);
    }
    // The clamp comes before the damping, so a car already moving across the node can still have
    // its push reduced from the full 80.
    const float p = std::clamp(error * k * 0.5f + lineAcross, -80.0f, 80.0f) - damping;
    // The push must still point toward the target's side. Without this test strong damping would
    // turn it into a push the other way.
    if (!((p > 0.0f && target > 0.0f) || (p < 0.0f && target < 0.0f))) return;
    const float change = -(info13 * car->aiLateralGain * p);
    const float *x = car->body->current->matrix.m[0];
    v.x += change * x[0], v.y += change * x[1], v.z += change * x[2];
    car->aiLateralTime = gQKCurrentTime;
    // A velocity change of 80 or more shows as 1.
    car->lateralAssistShown = std::min(std::fabs(change) * 0.0125f, 1.0f);
}

static void AISpeedCap(CarRecord *car)
{
    if (!(car->flags & CAR_AI_BRAKE_ASSIST)) return;
    if (car->flags2 & CAR2_FRONT_AIRBORNE) {
        car->flags &= ~CAR_AI_BRAKE_ASSIST;
        return;
    }
    const TrackAINode *node = CarNode(car);
    if (!node) return;
    const float t = car->aiBrakeAssist;
    QKVector &v = car->body->velocity;
    // The speed at which the cap starts falls as the assist grows: at 0.4 it is 0.6 * 150 = 90
    // mph.
    if (!(car->forwardSpeed > kMph150 * (1.0f - t))) return;
    const float along = Dot(v, node->forward);
    if (!(along > kMph5)) return;
    // At most 105 units, scaled by the assist, go in one tick: 42 at 0.4. Only the part along the
    // node's forward direction is cut, so sideways motion stays.
    const float cut = std::min(along, 105.0f) * t;
    v.x -= cut * node->forward[0], v.y -= cut * node->forward[1], v.z -= cut * node->forward[2];
}

// ---- step 5: the stuck check of a human car

// word: the control word this tick latches.
static void StuckCheck(CarRecord *car, uint32_t word)
{
    if (!HumanDriver(car)) return;
    // The throttle field starts at bit 10, so 0x2000 is step 8 and the driver must hold more than
    // 8 of 31. The ground contact flag is the one gathered since the previous tick cleared it.
    const bool stuck = car->body->current->matrix.m[1][1] > 0.0f && std::fabs(car->speed) < kMph05 &&
                       (word & CONTROL_THROTTLE) > 0x2000u &&
                       (car->flags3 & CAR3_GROUND_CONTACT);
    if (!(car->flags3 & CAR3_STUCK)) {
        // Until the car is marked stuck it is judged only on every 50th tick, so a brief stop
        // between two checks goes unnoticed.
        if (++car->stuckTicks >= 50) {
            if (stuck) car->flags3 |= CAR3_STUCK;
            car->stuckTicks = 0;
        }
    } else if (stuck) {
        // The reset comes once, when the count equals 200. The count then climbs on to 255 and
        // stays there, so no second reset follows until the car has come free and been marked
        // again.
        if (car->stuckTicks == 200) CarReset(car);
        if (car->stuckTicks < 255) car->stuckTicks++;
    } else {
        car->flags3 &= ~CAR3_STUCK;
        car->stuckTicks = 0;
    }
}

// ---- step 6: pending placements

static void PendingPlacements(CarRecord *car)
{
    if (car->flags2 & CAR2_ROLLING_PLACEMENT) CarRollingPlacement(car);
    if (car->flags2 & CAR2_PLACE_AT_REFERENCE) {
        QKMatrix m = car->body->target;
        car->frame->local = m;
        QKFrameInvalidate(car->frame);
        GridPositionPlaceAt(&m);
        CarRaiseToRideHeight(car, &m);
        CarPlaceAt(car, &m, 1);
        const float *z = car->body->current->matrix.m[2];
        // The car goes on at its recorded forward speed along the new forward axis; its old
        // velocity would still point along the old heading.
        const float s = car->forwardSpeed;
        const QKVector v = {z[0] * s, z[1] * s, z[2] * s, 0.0f};
        CarSetVelocity(car, &v);
        car->flags2 &= ~CAR2_PLACE_AT_REFERENCE;
    }
    if (car->flags2 & CAR2_SHAPE_UPDATE) {
        CarModelUpdateCollisionShape(&car->model, car);
        car->flags2 &= ~CAR2_SHAPE_UPDATE;
    }
}

// ---- step 7: the controls are latched

static uint32_t LatchControls(CarRecord *car)
{
    DriverSlot &slot = gDriverSlots[car->index];
    // Read before the slot is cleared below, or the one-shot presses would be lost.
    uint32_t word = slot.pressedWord;
    if (QKGameObject *camera = CarGetViewCamera(car)) {
        CameraSetCurrent(camera);
        if (CameraGetTargetCar() == car->handle) {
            // Brings the frame up to this tick's body pose first, so the position recorded for the
            // camera matches the velocity and heading recorded with it.
            QKDynamicsApplyToFrame(car->body, gQKCurrentTime, 0.0f);
            const float *p = QKFrameGetWorld(car->modelFrame)->m[3];
            const QKVector at = {p[0], p[1], p[2], 1.0f};
            const float *z = car->body->current->matrix.m[2];
            const QKVector forward = {z[0], z[1], z[2], 0.0f};
            CameraHistoryRecord(gQKCurrentTime, &at, &car->body->velocity, &forward);
        }
    }
    // Bits outside the keep mask are dropped once latched, so one press acts in one tick.
    slot.pressedWord &= CONTROL_ONE_SHOT_KEEP;
    if (gCarsHeld && !(car->flags & CAR_HUMAN)) word &= ~CONTROL_THROTTLE;
    car->flags3 &= ~CAR3_PATH_CONTROLS;
    if ((gSequenceFlags & 0x2u) && CarPathNextSample(&car->pathSample)) {
        // A path sample replaces the whole word, including the throttle just removed for a held
        // computer car.
        word = car->pathControlWord = car->pathSample.word;
        car->flags3 |= CAR3_PATH_CONTROLS;
        if (car->carriedFlags & CAR_CARRIED) car->carriedFlags |= CAR_CARRIED_RESET_BODY;
    }
    return word;
}

// ---- step 10: the carried state

static void CarriedState(CarRecord *car)
{
    if (HumanDriver(car) && !(car->flags3 & CAR3_PATH_CONTROLS)) car->carriedFlags &= ~CAR_CARRIED;
    if ((car->carriedFlags & CAR_CARRIED) && !(car->carriedFlags & CAR_CARRIED_MATRIX)) {
        if (car->carriedBlend < 1.0f) {
            // Marks the tick on which the blend starts, which must be tested before the rate is
            // added.
            if (car->carriedBlend == 0.0f) car->carriedFlags |= CAR_CARRIED_FIRST;
            car->carriedBlend += car->carriedRate;
        }
        // With a rate of 0.25 the blend reaches 1 on the fourth tick. It is then stored as exactly
        // 1, and the carried flag drops unless it is meant to stay.
        if (car->carriedBlend >= 1.0f) {
            car->carriedBlend = 1.0f;
            if (!(car->carriedFlags & CAR_CARRIED_STAYS)) car->carriedFlags &= ~CAR_CARRIED;
        }
    }
    // A car no longer carried goes back to the forces. The ghost line must come after this one, or
    // a ghost would lose its full weight.
    if (!(car->carriedFlags & CAR_CARRIED)) car->body->targetWeight = 0.0f;
    if (car->flags2 & CAR2_GHOST) car->body->targetWeight = 1.0f;
}

// ---- step 12: fuel mix and weight jacker

static void Buttons(CarRecord *car, uint32_t word)
{
    const bool mixUp = word & CONTROL_FUEL_MIX_UP, mixDown = word & CONTROL_FUEL_MIX_DOWN;
    // Pressing both buttons changes nothing; one alone moves the mix by a step within 0 to 7.
    if ((car->flags2 & CAR2_FUEL_MASS) && !(mixUp && mixDown)) {
        if (mixUp && car->fuelMix < 7) car->fuelMix++;
        if (mixDown && car->fuelMix > 0) car->fuelMix--;
    }
    const bool up = word & CONTROL_JACKER_UP, down = word & CONTROL_JACKER_DOWN;
    if (up && down) {
        // Both lift the car at the rear axle, half way up the wheel.
        const int32_t *rl = car->carData->model.wheelPoints[2];
        const float y = float(rl[1] >> 1), z = float(rl[2]);
        // The wheel point's x is left out, so the force acts on the car's centre line and lifts
        // the rear without rolling it. The jacker setting stays untouched, as this branch returns
        // first.
        const QKMatrix &m = car->body->current->matrix;
        const QKVector &p = car->body->current->position;
        const QKVector at = {p.x + y * m.m[1][0] + z * m.m[2][0], p.y + y * m.m[1][1] + z * m.m[2][1],
                             p.z + y * m.m[1][2] + z * m.m[2][2], 1.0f};
        const QKVector f = {m.m[1][0] * 2000000.0f, m.m[1][1] * 2000000.0f, m.m[1][2] * 2000000.0f, 0.0f};
        QKDynamicsAddMarker(car->body, &f, 0, &at);
        return;
    }
    const int8_t before = car->jacker;
    if (up && car->jacker < 8) car->jacker++;
    if (down && car->jacker > -8) car->jacker--;
    // Only a real change rebuilds the front right probe length. Each step is worth 12.5 units of
    // ride height, so the range of -8 to 8 spans -100 to 100.
    if (car->jacker != before)
        car->wheelProbeLength[1] =
            CarSuspensionRest(car, 1, car->activeSetup->v[S_FRONT_RIGHT_RIDE] * 10000.0f + float(car->jacker) * 12.5f);
}

// ---- step 13: held on the grid

static void HoldOnGrid(CarRecord *car)
{
    RigidBody *body = car->body;
    // Only x, z and yaw are held. Height, pitch and roll stay free, so the car can still settle on
    // its springs.
    const QKVector at = {car->heldPosition[0], body->current->position.y, car->heldPosition[2], 1.0f};
    QKDynamicsSetPosition(body, &at);
    body->velocity.x = body->velocity.z = 0.0f;
    body->angularVelocity.y = 0.0f;
    for (float &s : car->wheelSpin) s = 0.0f;
}

// ---- step 17: the controls

static void Controls(CarRecord *car, uint32_t word, float blend)
{
    const float unpacked = CarControlUnpackSteer(word);
    if (car->carriedFlags & CAR_CARRIED) {
        // At a blend of 1 the car keeps its present steering; nearer 0 it takes more of the
        // driver's.
        car->steer = (car->steer - unpacked) * blend + unpacked;
        car->throttle = 0.0f;
        // The brake grows with speed and reaches its limit of 0.5 at 10 mph.
        car->brake = std::min(car->speed * 0.0005593537f, 0.5f);
    } else {
        car->steer = unpacked;
        car->throttle = float((word >> 10) & 31u) * kControlStep;
        car->brake = float((word >> 15) & 31u) * kControlStep;
        const float misfire = car->mechanicalDamage[2];
        // The hash is scaled to 0..1 and compared with a tenth of the damage, so a damage of 0.5
        // cuts the throttle for about 5 in 100 hash values.
        if (misfire > 0.0f && float(CarMisfireHash(gQKCurrentTime)) * 1.5259022e-5f < misfire * 0.1f)
            car->throttle = 0.0f;
        const float upY = car->body->current->matrix.m[1][1];
        // Steering fades once the car leans past 60 degrees: half is left when it lies on its
        // side, none at 120 degrees.
        if (upY < 0.5f) car->steer *= QKInverseLerpClamped(-0.5f, 0.5f, upY);
    }
    // Below a speed of 50 the brake is limited in proportion, down to nothing at rest, so braking
    // cannot outrun a car that has almost stopped.
    car->brake = std::min(car->brake, 0.02f * car->speed);
}

// ---- steps 19 to 22

static void BrakesAndSteering(CarRecord *car, bool heldComputer)
{
    const float b = car->brake, r = car->setupBlock->v[V_BRAKE_SPLIT];
    // A split of 0.5 gives both axles the full brake. At 0.6 the front gets 0.8 of it and the rear
    // all; at 0.4 it is the other way round.
    const float front = r > 0.5f ? (1.0f - r) * b * 2.0f : b;
    const float rear = r < 0.5f ? r * b * 2.0f : b;
    for (uint32_t w = 0; w < 4; w++) gCarWheelWork[w].brake = std::min(w < 2 ? front : rear, car->brakeLimit[w]);
    const float angle = heldComputer ? 0.0f : car->steer * -0.7f;
    car->wheelSteerAngle[0] = car->wheelSteerAngle[1] = angle;

    const QKMatrix &m = car->body->current->matrix;
    const QKVector up = {m.m[1][0], m.m[1][1], m.m[1][2], 0.0f};
    for (uint32_t w = 0; w < 2; w++) {
        QKMatrix &s = sSteering[w];
        s = m;
        const float a = car->wheelSteerAngle[w] - car->wheelToe[w];
        // Only the x and z rows turn about the body's up axis; the y row stays as copied, so the
        // matrix remains a rotation.
        for (uint32_t row : {0u, 2u}) {
            QKVector v = {m.m[row][0], m.m[row][1], m.m[row][2], 0.0f};
            QKVectorRotateAxis(&v, &up, a);
            s.m[row][0] = v.x, s.m[row][1] = v.y, s.m[row][2] = v.z;
        }
        gCarWheelWork[w].steering = &s;
    }
    // Null tells DynamicWheels and ContactFrame to use the body's own axes. It must be written for
    // each car, as the records are shared.
    gCarWheelWork[2].steering = gCarWheelWork[3].steering = nullptr;
    for (float &t : car->wheelDriveTorque) t = 0.0f;
}

static void ForceFeedbackDecay(const CarRecord *car)
{
    const int32_t input = gDriverSlots[car->index].inputIndex;
    if (input < 0) return;
    float first, second;
    QKInputForceGetVibration(0, &first, &second);
    // Per tick the first motor keeps 0.85 of its strength and the second 0.96: after ten ticks
    // about 0.2 and 0.66 are left. CarUpdateSuspension can raise them again later in the tick.
    QKInputForceSetVibration(0, first - first * 0.15f, second - second * 0.04f);
}

// ---- step 25: a crash sounds once at a time

static void CrashSound(CarRecord *car)
{
    const float impact = car->body->normalImpulseSum;
    if (!(impact > 1000000.0f)) return;
    // Drawn at every hard impact, whether a crash still sounds or not: the
    // sound ends when the device has played it, and the shared sequence must
    // not follow the sound device.
    const uint32_t entry = 1u + uint32_t(CrtRand()) % 3u;
    if (car->flags2 & CAR2_CRASH_SOUND) return;
    SoundInstance *s = QKSoundPlay(car->handle, gGlobalSoundBank, entry, &kCarCrashSoundParams);
    // Without a sound nothing would clear the flag again.
    if (!s) return;
    car->flags2 |= CAR2_CRASH_SOUND;
    // The volume is 0.8 at an impact of one million and 1.0 at sixteen million.
    QKSoundSetVolume(s, (impact - 1000000.0f) * 0.19999999f * 6.6666665e-8f + 0.8f);
}

// ---- step 28

static float FrontSlipAngle(const CarRecord *car)
{
    // At low speed or in reverse the direction of travel says little about slip, so the angle is
    // zero.
    if (car->speed <= kMph10 || car->forwardSpeed <= 0.0f) return 0.0f;
    const RigidBody *body = car->body;
    const QKMatrix &m = body->current->matrix;
    const float y = car->wheelMount[0].y, z = car->wheelMount[0].z;
    // The arm leaves out x, so it ends at the middle of the front axle rather than at a wheel.
    const QKVector arm = {y * m.m[1][0] + z * m.m[2][0], y * m.m[1][1] + z * m.m[2][1],
                          y * m.m[1][2] + z * m.m[2][2], 0.0f};
    QKVector turn;
    QKVectorCross(&arm, &body->angularVelocity, &turn);
    const float vx = body->velocity.x + turn.x, vz = body->velocity.z + turn.z;
    float a = std::atan2(vx, vz) - std::atan2(m.m[2][0], m.m[2][2]);
    // Brings the difference back into one half turn either way: 3.0 minus -3.0 is 6.0, which
    // becomes about -0.28.
    if (a > kPi) a -= 2.0f * kPi;
    else if (a < -kPi) a += 2.0f * kPi;
    return a;
}

// ---- step 27: the wheels and the body forces of a dynamic car

static void DynamicWheels(CarRecord *car, bool clutchChanged)
{
    // This order matters: the suspension writes loads and contact velocities, the anti-roll step
    // shifts the loads, and the lateral axes set in the loop below must be ready before
    // CarUpdateTyreContact builds its frames.
    CarUpdateSuspension(car);
    if (car->wheelFlags[1] & 0x10) {
        // Climbs and falls by one per tick between 0 and 10, so a single tick's flicker of the
        // wheel flag moves it by only one step.
        if (car->slideTicks < 10) car->slideTicks++;
    } else if (car->slideTicks > 0) {
        car->slideTicks--;
    }
    car->frontSlipAngle = FrontSlipAngle(car);
    CarApplyAntiRoll(car);
    const float *x = car->body->current->matrix.m[0];
    for (uint32_t w = 0; w < 4; w++) {
        const float *axis = gCarWheelWork[w].steering ? gCarWheelWork[w].steering->m[0] : x;
        gCarWheelWork[w].lateral = QKVector{axis[0], axis[1], axis[2], 0.0f};
    }
    CarUpdateTyreTemperatures(car);
    CarUpdateTyreContact(car);
    CarApplyBodyForces(car);
    CarSolveTyreImpulses(car, clutchChanged);
    car->engineLoad = 0.0f;
    CarUpdateWheels(car);
    CarDriveAfterWheels(car);
}

// ---- step 36

static void Sirens(CarRecord *car)
{
    if (!(car->flags & CAR_SIRENS)) return;
    // All cars share the clock and so flash together: lit below 250, dark from 251 to 374,
    // unchanged at exactly 250. The lamps swap once on entering the dark part, guarded by the dark
    // flag; with neither set, A comes first.
    const uint32_t r = gQKCurrentTime % 375u;
    if (r > 250u) {
        if (car->flags2 & CAR2_SIREN_DARK) return;
        car->flags2 |= CAR2_SIREN_DARK;
        if (car->flags2 & CAR2_SIREN_A) car->flags2 = (car->flags2 & ~CAR2_SIREN_A) | CAR2_SIREN_B;
        else car->flags2 = (car->flags2 | CAR2_SIREN_A) & ~CAR2_SIREN_B;
    } else if (r < 250u) {
        car->flags2 &= ~CAR2_SIREN_DARK;
    }
}

// ---- step 38

static void PathDrive(CarRecord *car)
{
    if (!(gSequenceFlags & 0x2u) || (gSequenceFlags & 0x4u)) return;
    RigidBody *body = car->body;
    CarPathSampleToMatrix(&car->pathSample, &body->target);
    // Written late in the tick because CarriedState zeroes the weight earlier on for a car that is
    // not carried.
    body->targetWeight = 1.0f;
    const QKVector &p = body->current->position;
    const float dx = body->target.m[3][0] - p.x, dy = body->target.m[3][1] - p.y, dz = body->target.m[3][2] - p.z;
    // Further off than one tick's travel at 300 mph, the car is placed at the sample outright.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > kMph300) CarPlaceAt(car, &body->target, 1);
}

void CarProcess(QKGameObject *object)
{
    CarRecord *car = CarRecordOf(object);
    if (!car || !car->body) return;
    RigidBody *body = car->body;
    QKSysSetFpuControlB();
    gCarTickPosition = &body->current->position;
    gCarTickAxes = &body->current->matrix;
    gCarTickVelocity = &body->velocity;

    car->lateralAssistShown = 0.0f;
    AILateralPush(car);
    AISpeedCap(car);
    if (car->flags2 & CAR2_HIT_BY_HUMAN) {
        // Counts down first and tests after, so a timer of 1 ends in this tick. Until the flag
        // drops, the suspension gives a computer car no extra grip.
        if (car->hitTimer > 0) car->hitTimer--;
        if (car->hitTimer == 0) {
            car->flags2 &= ~CAR2_HIT_BY_HUMAN;
            car->lastHitBy = QK_NO_OBJECT;
        }
    }
    // Takes the slot's raw word, because LatchControls, which clears the one-shot bits, runs only
    // after the placements.
    StuckCheck(car, gDriverSlots[car->index].pressedWord);
    PendingPlacements(car);
    uint32_t word = LatchControls(car);
    if ((car->flags2 & CAR2_TOWED) && gIncidentCar != QK_NO_OBJECT) {
        CarTowPose(car);
        // The matrix flag makes CarriedState skip its blending and the kinematic probe skip its
        // ground sweep, as the tow sets the pose.
        car->carriedFlags |= CAR_CARRIED | CAR_CARRIED_MATRIX;
    }
    // When CarResetTriggers returns false the tick ends here, after the control word has been
    // taken but before any force, speed or contact flag is updated.
    if (!(car->flags & CAR_NO_PHYSICS) && !CarResetTriggers(car, word)) {
        QKSysSetFpuControlB();
        return;
    }
    CarriedState(car);
    // References, not copies: the speeds computed from v near the end include every velocity
    // change made in between.
    const QKVector &p = body->current->position, &v = body->velocity;
    car->predictedPosition[0] = p.x + v.x;
    car->predictedPosition[1] = p.y + v.y;
    car->predictedPosition[2] = p.z + v.z;
    car->predictedPosition[3] = p.w;
    Buttons(car, word);
    if (gCarsHeld) HoldOnGrid(car);
    // A stopped car brakes lightly (brake field 1 of 31), neither steering nor driving.
    if (car->flags & CAR_STOPPED) word = (word & 0xfff08000u) | 0x8000u;
    CarTrackPositionUpdate(car);
    CarProgressWatch(car);

    const float blend = body->targetWeight;
    // The exact comparison works because CarriedState stores 1.0f itself rather than leaving the
    // sum of the blend steps.
    const bool kinematic = blend == 1.0f;
    Controls(car, word, blend);
    float clutchTarget = CarGearChange(car, word, kinematic);
    // The clutch control overrides whatever the gear change asked for.
    if (word & CONTROL_CLUTCH) clutchTarget = 0.0f;
    const bool heldComputer = gCarsHeld && !(car->flags & CAR_HUMAN);
    BrakesAndSteering(car, heldComputer);
    ForceFeedbackDecay(car);
    const bool clutchChanged = CarEngageClutch(car, clutchTarget, blend);
    CarDriveTorque(car);
    if (car->flags2 & CAR2_ENGINE_BLOWN) CarEmitEngineSmoke(car);
    if (car->flags2 & CAR2_ON_FIRE) CarEmitFireSmoke(car);
    CarUpdateFuel(car);
    if (!(car->flags & CAR_NO_PHYSICS)) CrashSound(car);
    for (float &l : car->loopSoundVolume) l = 0.0f;

    if (kinematic) CarProbeWheelsKinematic(car, (car->flags2 & CAR2_GHOST) != 0);
    else DynamicWheels(car, clutchChanged);

    for (uint32_t w = 0; w < 4; w++) {
        // The count stops at 255, since wrapping to 0 would make a car in long flight look
        // grounded.
        if (car->wheelFlags[w] & CAR_WHEEL_GROUND) car->wheelAirTicks[w] = 0;
        else if (car->wheelAirTicks[w] < 255) car->wheelAirTicks[w]++;
    }
    // Both front wheels must be off the ground for five ticks in a row. The AI push and speed cap
    // read this flag at the start of the next tick.
    if (car->wheelAirTicks[0] > 4 && car->wheelAirTicks[1] > 4) car->flags2 |= CAR2_FRONT_AIRBORNE;
    else car->flags2 &= ~CAR2_FRONT_AIRBORNE;
    if (car->carriedFlags & CAR_CARRIED) CarPlaceCarried(car, true);
    else if (car->flags2 & CAR2_GHOST) CarGhostDrive(car);
    DriverGestureTick(car);
    if (!(car->flags2 & CAR2_LIGHTS)) {
        if (car->brake > 0.0f) car->flags2 |= CAR2_BRAKE_LIGHTS;
        else car->flags2 &= ~CAR2_BRAKE_LIGHTS;
    }
    // A ghost's speeds are not derived from its body velocity here and keep the values they have.
    if (!(car->flags2 & CAR2_GHOST)) {
        car->speed = std::sqrt(Dot3(v, v));
        car->wheelSpeed = car->wheelRadius[0] * car->wheelSpin[0];
        car->forwardSpeed = Dot(v, body->current->matrix.m[2]);
    }
    if (car->trackNode != -1) {
        car->lineLateralSpeed = CarCrossLineSpeed(car);
        // A step from 0 to 100 shows as about 20, then 36, then 48.8.
        car->lineLateralSpeedSmoothed = 0.8f * car->lineLateralSpeedSmoothed + 0.19999999f * car->lineLateralSpeed;
    }
    if (gRaceOptions[0] & 0x200000u) CarLappingFlag(car);
    Sirens(car);
    // Cleared last, so contacts flagged from here on are there for the next tick's StuckCheck.
    car->flags3 &= ~(CAR3_WALL_CONTACT | CAR3_GROUND_CONTACT);
    PathDrive(car);
    QKSysSetFpuControlB();
}
