// Suspension and wheel contact: four independent corners carry the car's
// rigid body. From the ground the renderer's probe found under each wheel
// they make the spring and damper load, the surface grip, the contact frame
// and the normal force on the body; the tyre forces build on what they leave
// in the tick's per-wheel work records.
#pragma once

#include "engine/QKDynamics.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CarRecord;

// What the tick works out for one wheel of the car being updated.
struct CarWheelWork {
    float brake;                 // 0..1 of the wheel's brake torque
    const QKMatrix *steering;    // the wheel's steering matrix (front wheels), null for the body's axes
    QKVector lateral;            // the wheel's lateral axis in the world
    QKVector rolling;            // rolling direction, world
    QKVector linearChange;       // response of the wheel's impulse record
    QKVector angularChange;
    QKVector changeDirection;    // unit velocity change at the contact
    float changeMagnitude;
    QKVector arm;                // contact point - centre of mass
    QKVector contactVelocity;    // world; then with its normal part removed
    QKVector localVelocity;      // x lateral, y 0, z forward
    BodyMarker impulse;          // the lateral impulse record (kind 0 at the contact point)
    QKVector contactPoint;
    float rollingSpeed;
    float slipAngle;
    float grip;
    float lateralGrip;
    float longitudinalImpulse;
    float camber;
    QKVector frame[3];           // contact frame rows: X lateral, Y ground normal, Z rolling direction
    QKVector centre;             // wheel centre, car space
    float meanTemperature;
};

// The car being updated: its four wheels' work records (front left, front
// right, rear left, rear right).
extern CarWheelWork gCarWheelWork[4];

void CarUpdateSuspension(CarRecord *car);
void CarApplyAntiRoll(CarRecord *car);
// The contact frame and the normal force, then the grip and the slip angle.
void CarUpdateTyreContact(CarRecord *car);
void CarProbeWheelsKinematic(CarRecord *car, bool onlyReset);
// The body's velocity at a world point: v + r x w (w is stored negated).
void CarPointVelocity(const CarRecord *car, const QKVector *point, QKVector *out);
// The 45-degree limit of a ground normal against the body's up axis: a
// normal further from up is replaced by the one 45 degrees from up toward
// it (toward the body's forward axis for a normal opposite up).
void CarLimitNormal(const QKMatrix *body, QKVector *normal);
