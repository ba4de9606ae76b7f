// The car renderer's list of drawable cars, its game object of the class
// "Car Render" and the ground probe under every car's wheels, which the
// rigid-body step runs for every listed car after the bodies have gathered
// their polygons.
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

struct CarRecord;

enum : uint32_t { CAR_RENDER_LIST_SIZE = 40 };

struct CarRenderEntry {
    CarRecord *car;
    QKGameObject *object;
};
// Packed in insertion order, the drawing order.
struct CarRenderListRecord {
    CarRenderEntry entries[CAR_RENDER_LIST_SIZE];
    uint32_t count;
};
extern CarRenderListRecord CarRenderList;
extern QKGameObjectClass gCarRenderClass;
extern QKGameObject *gCarRenderObject;  // the live "Car Render" object, null none

// Appends the car; a full list is a fatal error (the car pool holds as
// many cars as the list).
void CarRenderListAdd(QKGameObject *object, CarRecord *car);
// Removes the car's first entry, moving the later ones down.
void CarRenderListRemove(CarRecord *car);
// The ground under the four wheels: normal, point and rise, surface and
// the contact bit of each, and the body's polygon mask.
void CarRenderProbeGround(CarRecord *car);
// The rigid-body step's after-gather hook: every listed car probed at its
// body's newly integrated pose.
void CarRenderProbeAllCars();
void CarRenderClassInit();
void CarRenderClassShutdown();
