// The car tick: the update operation of the class "Car", once per 20 ms.
// It turns the car's latched control word into controls, runs the
// drivetrain, the wheels and the body forces of the car's rigid body, keeps
// its track position and race state, and starts resets and effects. The
// body itself is integrated by the "QKDynamics" object afterwards.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "game/cars/CarStubs.h"
#include "game/cars/CarSuspension.h"
#include "game/cars/CarTyres.h"

#include <cstdint>

struct CarRecord;
struct View;

void CarProcess(QKGameObject *object);

// The view that shows the car, and that view's camera object (null none).
View *CarGetView(const CarRecord *car);
QKGameObject *CarGetViewCamera(const CarRecord *car);

// A hash of the game clock: misfires repeat identically in a replay.
uint32_t CarMisfireHash(uint32_t time);

// The car being updated: its body position, axes and velocity.
extern const QKVector *gCarTickPosition;
extern const QKMatrix *gCarTickAxes;
extern QKVector *gCarTickVelocity;
