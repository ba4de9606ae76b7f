// The car renderer's list of drawable cars, its game object of the class
// "Car Render" and the ground probe under every car's wheels, which the
// rigid-body step runs for every listed car after the bodies have gathered
// their polygons. Once a frame it draws every listed car with its shadow
// and driver, chooses each car's level of detail under a global detail
// budget, and keeps the car sounds going: the engine voices and six looping
// skid and rolling sounds.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CarRecord;

enum : uint32_t { CAR_RENDER_LIST_SIZE = 40, CAR_SHADOW_SPRITES = 10 };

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

// The front end's detail setting: low 40000 with the budget on, medium
// 75000 on, high 100000 off.
extern uint32_t gCarDetailBudgetOn;  // 0 at start
extern float gCarDetailBudget;       // 40000 at start

// The shadow sprites on texture 2 of "GlobTex", {x, y, width, height} in
// pixels, and their corners' texture coordinates made at class init.
struct CarShadowRect {
    int32_t x, y, width, height;
};
extern const CarShadowRect CarShadowRects[CAR_SHADOW_SPRITES];
struct DecalUvRecord {
    float uv[8];  // four corners (u, v)
};
extern DecalUvRecord gCarShadowUvs[CAR_SHADOW_SPRITES];
// Where the shadow quads go: the quad decal's emit; a test may record them.
extern void (*gCarShadowEmitQuad)(QKGameObject *quadDecal, const QKVector corners[4], const float uv[8],
                                  uint8_t alpha);

// A car recorded for drawing in this frame.
struct CarRenderRecord {
    QKGameObject *object;
    CarRecord *car;
    int32_t level;
    float fraction;
    float cost;
    int32_t frustum;
};
// The cars the last draw recorded, in drawing order; for tests.
uint32_t CarRenderRecorded(const CarRenderRecord **records);
// Coarsens the levels of every recorded car but the viewed one until the
// summed cost is within the budget, or nothing more can be coarsened.
void CarRenderApplyBudget(CarRenderRecord *records, uint32_t count, int32_t viewed, float budget);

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
// The draw slot: every listed car once, when the view being drawn shows cars.
void CarRenderDraw(QKGameObject *object, uint32_t renderTime);
// Emits the car's shadow quads into the open tyre-mark batch.
void CarShadowDraw(CarRecord *car);
void CarRenderClassInit();
void CarRenderClassShutdown();
