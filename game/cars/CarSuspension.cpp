/*
 * Turns the ground under each wheel into spring and damper load, grip, a contact frame and a
 * normal force on the car's body. CarUpdateSuspension comes first and leaves loads in the car
 * record and contact points and velocities in gCarWheelWork; CarApplyAntiRoll then shifts load
 * across each axle. The caller must fill in the wheels' lateral axes before CarUpdateTyreContact,
 * which builds the frames, pushes on the body and calls CarTyreGrip. For a kinematic car
 * CarProbeWheelsKinematic replaces that whole sequence with a plain ground sweep and a fixed load.
 */
#include "game/cars/CarSuspension.h"
#include "game/cars/CarContact.h"

#include "engine/QKCollide.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKForceFeedback.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarTick.h"
#include "game/cars/CarTyres.h"
#include "game/track/TrackInfo.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackStubs.h"

#include <algorithm>
#include <cmath>

// Shared by whichever car is being updated and not cleared between cars. A wheel without contact
// keeps an older contact point, so CarUpdateTyreContact tests the loads before it reads one.
CarWheelWork gCarWheelWork[4];

static constexpr float kTwoPi = 6.2831855f;
// Sine and cosine of 45 degrees alike, so two perpendicular unit vectors scaled by it add up to a
// unit vector.
static constexpr float kSin45 = 0.70710677f;

enum : uint32_t { A_GRIP = 6, V_REAR_ANTI_ROLL = 12, WHEEL_DROP_SOUND = 4 };

static float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static QKVector Row(const QKMatrix &m, uint32_t r) { return {m.m[r][0], m.m[r][1], m.m[r][2], 0.0f}; }
static QKVector Scaled(const QKVector &v, float k) { return {v.x * k, v.y * k, v.z * k, 0.0f}; }
static QKVector Minus(const QKVector &a, const QKVector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

void CarPointVelocity(const CarRecord *car, const QKVector *point, QKVector *out)
{
    const RigidBody *body = car->body;
    const QKVector r = Minus(*point, body->current->position);
    QKVector turn;
    QKVectorCross(&r, &body->angularVelocity, &turn);
    *out = {body->velocity.x + turn.x, body->velocity.y + turn.y, body->velocity.z + turn.z, 0.0f};
}

void CarLimitNormal(const QKMatrix *body, QKVector *normal)
{
    const QKVector up = Row(*body, 1);
    const float along = Dot(up, *normal);
    // A unit normal 60 degrees from up has along = 0.5 and is replaced; one 30 degrees from up has
    // 0.87 and stays as it is.
    if (!(along < kSin45)) return;
    QKVector t = Minus(*normal, Scaled(up, along));
    // A normal opposite up has no side to lean to: it turns about the body's
    // x axis, toward the front.
    if (QKVectorNormalise(&t) == 0.0f) t = Row(*body, 2);
    *normal = {(up.x + t.x) * kSin45, (up.y + t.y) * kSin45, (up.z + t.z) * kSin45, 0.0f};
}

// The computer car's extra grip on surface 1, by its demand and throttle.
static float ComputerBoost(const CarRecord *car, uint32_t wheel)
{
    if ((car->flags & CAR_HUMAN) || (car->flags2 & CAR2_HIT_BY_HUMAN)) return 1.0f;
    const float info18 = gTrackInfo ? gTrackInfo->word[18] : 0.0f;
    // With a demand of 3.25, full throttle and info18 at 0.5, a rear wheel gets 1 + 0.5 * 0.5 *
    // 0.4 = 1.1 and a front wheel 1.05. At a throttle of 0.9 or less nothing is added.
    return 1.0f + QKInverseLerpClamped(1.5f, 5.0f, car->aiDemand) * info18 * (wheel >= 2 ? 0.4f : 0.2f) *
                      QKInverseLerpClamped(0.9f, 1.0f, car->throttle);
}

// Wheel-drop sound: one crash sound at a time.
static void WheelDrop(CarRecord *car, float drop)
{
    if ((car->flags2 & CAR2_CRASH_SOUND) || !(drop > 400.0f)) return;
    SoundInstance *s = QKSoundPlay(car->handle, gGlobalSoundBank, WHEEL_DROP_SOUND, &kCarCrashSoundParams);
    // Without a sound nothing would clear the flag again.
    if (!s) return;
    // CrashSound in the car tick tests the same flag, so a wheel drop and a hard impact do not
    // sound over each other.
    car->flags2 |= CAR2_CRASH_SOUND;
    // The volume runs from 0.8 at a drop of 400 to 1.0 at 800 and beyond; a drop of 600 gives 0.9.
    QKSoundSetVolume(s, std::min((drop - 400.0f) * 0.0025f, 1.0f) * 0.2f + 0.8f);
}

void CarUpdateSuspension(CarRecord *car)
{
    const QKMatrix &m = car->body->current->matrix;
    // A signed sum over the grounded, unbent wheels: one that drops adds to it, one that is pushed
    // up takes from it.
    float bump = 0.0f;
    for (uint32_t w = 0; w < 4; w++) {
        CarWheelWork &work = gCarWheelWork[w];
        const float h = car->wheelHeight[w], travel = car->wheelProbeLength[w];
        float c = 0.0f;
        float grip = 0.0f;
        if (car->wheelFlags[w] & CAR_WHEEL_GROUND) {
            // The w of a ground point carries the wheel's compression here, not a coordinate: 0 is
            // fully extended and travel fully compressed. The contact point copied below gets its
            // own w of 1.
            c = car->groundPoint[w].w;
            if ((car->wheelFlags[w] & CAR_WHEEL_BENT) && !((car->flags & CAR_HUMAN) && (car->flags & CAR_AI_DRIVEN))) {
                // A bent wheel loses height once per turn, by 0 to 200 times its damage: 0 to 100
                // at a damage of 0.5. The lower clamp is needed because this can take more than
                // the wheel has.
                c -= (std::sin(car->wheelSpinAngle[w]) + 1.0f) * car->wheelDamage[w] * 100.0f;
                c = std::min(std::max(c, 0.0f), travel);
            } else {
                c = std::min(c, travel);
                bump += h - c;
            }
            grip = MaterialsEntryValue(car->wheelSurface[w]);
            if (car->wheelSurface[w] == 1) grip *= ComputerBoost(car, w);
            CarLimitNormal(&m, &car->wheelNormal[w]);
            work.contactPoint = {car->groundPoint[w].x, car->groundPoint[w].y, car->groundPoint[w].z, 1.0f};
            CarPointVelocity(car, &work.contactPoint, &work.contactVelocity);
            const float d = std::clamp(h - c, -1000.0f, 1000.0f);
            // Positive d is extension and takes load away, negative d is compression and adds it,
            // limited to 0.3 of the travel. With travel 1000, h 200 and c 600, d is -400, held to
            // -300, so the load is 400 * springRate + 6 * bumpDamping.
            const float damper =
                std::max(d, -0.3f * travel) * 0.02f * (d >= 0.0f ? car->reboundDamping[w] : car->bumpDamping[w]);
            WheelDrop(car, h - c);
            // The spring works on the mean of the last and the new compression. Fast extension can
            // make the result negative; CarApplyAntiRoll sets such loads to zero.
            car->wheelLoad[w] = (c + h) * car->springRate[w] * 0.5f - damper;
            car->wheelHeight[w] = c;
        } else {
            car->wheelLoad[w] = 0.0f;
            // A wheel in the air restarts from zero, so on landing its whole compression counts as
            // one tick's movement for the damper.
            car->wheelHeight[w] = 0.0f;
            if (car->wheelFlags[w] & CAR_WHEEL_MISSING) {
                car->wheelExtraLoad[w] = 0.0f;
            } else if (car->wheelExtraLoad[w] != 0.0f && car->body->pointCount >= 4) {
                // The wheel's own body point (the wheels' points come last)
                // touched something this step.
                const BodyContact &contact = car->body->contacts[car->body->pointCount - 4u + w];
                // This normal does not pass through CarLimitNormal, so a wall can hand
                // ContactFrame a normal that lies along the wheel's lateral axis.
                car->wheelNormal[w] = {contact.normal.x, contact.normal.y, contact.normal.z, 0.0f};
                work.contactPoint = {contact.point.x, contact.point.y, contact.point.z, 1.0f};
                CarPointVelocity(car, &work.contactPoint, &work.contactVelocity);
                grip = MaterialsValueOfId(contact.surface);
                car->wheelSurface[w] = uint8_t(MaterialsEntryOfId(contact.surface));
                if (car->wheelSurface[w] == 1) grip *= ComputerBoost(car, w);
            }
        }
        if (car->wheelLoad[w] != 0.0f || car->wheelExtraLoad[w] != 0.0f) {
            grip *= car->wheelAxleSetup[w][A_GRIP];
            // The factor is 2^-31, so a tyreWear of 2^30 gives 0.5 * 0.15 + 0.85 = 0.925; a higher
            // value means more grip.
            grip *= float(car->tyreWear[w]) * 4.656613e-10f * 0.15f + 0.85f;
        }
        work.grip = work.lateralGrip = grip;
        const QKVector &mount = car->wheelMount[w];
        // The centre rises with compression and reaches the mount at full travel; its height is
        // cut to a whole unit.
        work.centre = {mount.x, std::trunc(mount.y + c - travel), mount.z, 1.0f};
    }
    // The index is tested before it selects a slot. A sum of 275 gives a strength of 0.5, and
    // taking the larger value keeps a stronger vibration that is already running.
    if (bump > 50.0f && car->index >= 0 && gDriverSlots[car->index].inputIndex >= 0) {
        const float v = QKInverseLerpClamped(50.0f, 500.0f, bump);
        float first, second;
        QKInputForceGetVibration(0, &first, &second);
        QKInputForceSetVibration(0, std::max(first, v), std::max(second, v));
    }
}

void CarApplyAntiRoll(CarRecord *car)
{
    const float k[2] = {car->wheelAxleSetup[0][0], car->setupBlock->v[V_REAR_ANTI_ROLL]};
    for (uint32_t axle = 0; axle < 2; axle++) {
        float &l = car->wheelLoad[2 * axle], &r = car->wheelLoad[2 * axle + 1];
        // An axle with an unloaded wheel has nothing to transfer and is left alone.
        if (l == 0.0f || r == 0.0f) continue;
        // The transfer never takes more than either wheel carries, whichever
        // of the two carries more, so the axle keeps its sum.
        const float cap = std::max(std::min(l, r), 0.0f);
        // With loads of 3000 and 1000 and a stiffness of 0.25, 500 moves over, giving 3500 and
        // 500. A stiffness of 1 would move 2000 but is held to 1000. A negative load makes the cap
        // zero, which also keeps the clamp's bounds in order.
        const float t = std::clamp((l - r) * k[axle], -cap, cap);
        l += t;
        r -= t;
    }
    for (float &load : car->wheelLoad)
        if (load < 0.0f) load = 0.0f;
}

// The wheel's contact frame: rows X (lateral), Y (ground normal), Z
// (rolling direction).
static void ContactFrame(CarWheelWork &work, const QKVector &normal, const QKMatrix &body)
{
    QKVector z;
    // Lateral (1,0,0) and normal (0,1,0) give a rolling direction of (0,0,1). X is then rebuilt
    // from normal and Z, so it lies in the ground plane even when the wheel's own axis does not.
    QKVectorCross(&work.lateral, &normal, &z);
    if (QKVectorNormalise(&z) == 0.0f) {
        // A lateral axis along the normal (a wheel on a wall): the wheel's
        // forward axis, in the ground plane, rolls instead.
        const QKVector forward = work.steering ? Row(*work.steering, 2) : Row(body, 2);
        z = Minus(forward, Scaled(normal, Dot(forward, normal)));
        if (QKVectorNormalise(&z) == 0.0f) z = Row(body, 1);
    }
    QKVector x;
    QKVectorCross(&normal, &z, &x);
    work.frame[0] = x;
    work.frame[1] = normal;
    work.frame[2] = z;
    work.rolling = z;
}

void CarUpdateTyreContact(CarRecord *car)
{
    RigidBody *body = car->body;
    const QKMatrix &m = body->current->matrix;
    for (uint32_t w = 0; w < 4; w++) {
        if (car->wheelLoad[w] == 0.0f && car->wheelExtraLoad[w] == 0.0f) continue;
        CarWheelWork &work = gCarWheelWork[w];
        QKVector n = car->wheelNormal[w];
        n.w = 0.0f;
        QKVector local;
        QKMatrixUnrotateVectorTo(&m, &n, &local);
        // Dropping z leaves the lean in the body's x-y plane, so a slope along the car does not
        // count as camber.
        local.z = 0.0f;
        const float side = std::sqrt(local.x * local.x + local.y * local.y);
        work.camber = (side > 0.0f ? std::atan2(local.x / side, local.y / side) : 0.0f) + car->wheelCamber[w];

        ContactFrame(work, n, m);
        // A reference to the field overwritten below: both components must be read before that.
        const QKVector &v = work.contactVelocity;
        const float vx = Dot(v, work.frame[0]), vz = Dot(v, work.frame[2]);
        work.localVelocity = {vx, 0.0f, vz, 0.0f};
        work.contactVelocity = {work.frame[0].x * vx + work.frame[2].x * vz, work.frame[0].y * vx + work.frame[2].y * vz,
                                work.frame[0].z * vx + work.frame[2].z * vz, 0.0f};

        const float load = car->wheelLoad[w];
        QKVector f = Scaled(n, load);
        if (car->wheelSurface[w] == 3) {
            QKVector ground = work.contactVelocity;
            const float speed = QKVectorNormalise(&ground);
            // A wheel at rest on gravel has no direction to drag in.
            if (speed > 0.0f) {
                // A load of 5000 at speed 1000 gives a drag of 50; the cap is three times the
                // load.
                const float drag = std::min(speed * load * load * 2e-9f, 3.0f * load);
                f.x -= ground.x * drag, f.y -= ground.y * drag, f.z -= ground.z * drag;
            }
        }
        QKDynamicsAddMarker(body, &f, 0, &work.contactPoint);
        // The extra load joins after the normal force has gone to the body, so CarTyreGrip sees
        // both loads while the marker holds only the spring's part. Clearing it makes it count
        // once.
        car->wheelLoad[w] += car->wheelExtraLoad[w];
        car->wheelExtraLoad[w] = 0.0f;
        CarTyreGrip(car, w);
    }
}

void CarProbeWheelsKinematic(CarRecord *car, bool onlyReset)
{
    car->clutch = 1.0f;
    car->engineLoad = 1.0f;
    if (onlyReset) {
        for (float &e : car->wheelExtraLoad) e = 0.0f;
        return;
    }
    RigidBody *body = car->body;
    CarWheelProbe probes[4];
    CarModelWheelProbes(&body->current->matrix, &body->current->position, car->wheelMount, car->wheelProbeLength,
                        probes);
    // The filter is global, so it is saved here and put back after the loop; leaving the loop by a
    // return would keep this car's body filtered out.
    const uint32_t filter = gQKDynamicsGroupFilter;
    gQKDynamicsGroupFilter = body->owner;  // the gatherers leave the car's own body out
    for (uint32_t w = 0; w < 4; w++) {
        // No spring is worked out for a kinematic car; each wheel simply carries this fixed load.
        car->wheelLoad[w] = 6000.0f;
        car->wheelExtraLoad[w] = 0.0f;
        float a = car->wheelSpinAngle[w] + car->wheelSpin[w];
        if (a > kTwoPi) a -= kTwoPi;
        else if (a < -kTwoPi) a += kTwoPi;
        car->wheelSpinAngle[w] = a;
        // Cleared before the sweep, so a carried matrix, a missing wheel or a sweep without a hit
        // all leave the wheel counted as in the air.
        car->wheelFlags[w] &= uint8_t(~CAR_WHEEL_GROUND);
        if ((car->carriedFlags & CAR_CARRIED_MATRIX) || (car->wheelFlags[w] & CAR_WHEEL_MISSING)) continue;
        if (!QKCollideSweepBox(&probes[w].start, &probes[w].end, &gQKCollideHit)) continue;
        CollisionHitInfo hit;
        QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &hit);
        car->wheelFlags[w] |= CAR_WHEEL_GROUND;
        car->wheelNormal[w] = {hit.normal.x, hit.normal.y, hit.normal.z, 0.0f};
        gCarWheelWork[w].contactPoint = {hit.point.x, hit.point.y, hit.point.z, 1.0f};
    }
    gQKDynamicsGroupFilter = filter;
}
