#include "game/cars/CarRender.h"

#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKDynamicsStep.h"
#include "game/cars/Car.h"
#include "game/cars/CarStubs.h"
#include "game/track/TrackMaterials.h"

CarRenderListRecord CarRenderList;
QKGameObject *gCarRenderObject = nullptr;

static void (*sSavedHook)() = nullptr;
static bool sHookInstalled = false;

static void CarRenderCreate(QKGameObject *object, uint32_t) { gCarRenderObject = object; }
static void CarRenderDestroy(QKGameObject *object)
{
    if (gCarRenderObject == object) gCarRenderObject = nullptr;
}

QKGameObjectClass gCarRenderClass = {
    0,       QKCLASS_UNREGISTERED, nullptr, nullptr, CarRenderCreate, CarRenderDestroy, nullptr, nullptr,
    CarRenderClassInit, CarRenderClassShutdown, 20, "Car Render", 0,
};

void CarRenderListAdd(QKGameObject *object, CarRecord *car)
{
    if (CarRenderList.count >= CAR_RENDER_LIST_SIZE) {
        QKFatalError("Car Render: the list of %u cars is full.", CAR_RENDER_LIST_SIZE);
        return;
    }
    CarRenderList.entries[CarRenderList.count++] = {car, object};
}

void CarRenderListRemove(CarRecord *car)
{
    uint32_t &n = CarRenderList.count;
    for (uint32_t i = 0; i < n; i++) {
        if (CarRenderList.entries[i].car != car) continue;
        for (uint32_t k = i + 1; k < n; k++) CarRenderList.entries[k - 1] = CarRenderList.entries[k];
        n--;
        return;
    }
}

void CarRenderProbeGround(CarRecord *car)
{
    RigidBody *body = car->body;
    // A body set exactly to its target pose stands there.
    const bool exact = body->targetWeight == 1.0f;
    const QKMatrix &m = exact ? body->target : body->current->matrix;
    const QKVector position = exact ? QKVector{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f} : body->current->position;
    CarWheelProbe probes[4];
    CarModelWheelProbes(&m, &position, car->wheelMount, car->wheelProbeLength, probes);
    const QKVector up = {m.m[1][0], m.m[1][1], m.m[1][2], 0.0f};

    const uint32_t *savedList = gQKCollidePresetList;
    const uint32_t savedCount = gQKCollidePresetCount;
    if (body->privateNodes) {
        gQKCollidePresetList = body->privateNodes;
        gQKCollidePresetCount = body->privateNodeCount > 0 ? uint32_t(body->privateNodeCount) : 0u;
    }
    uint32_t touching = 0;
    for (uint32_t w = 0; w < 4; w++) {
        QKVector &ground = car->groundPoint[w];
        car->wheelFlags[w] &= uint8_t(~CAR_WHEEL_GROUND);
        ground.w = 0.0f;
        if (car->wheelFlags[w] & CAR_WHEEL_MISSING) continue;
        if (!QKCollideSweepBox(&probes[w].start, &probes[w].end, &gQKCollideHit)) continue;
        CollisionHitInfo hit;
        QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &hit);
        car->wheelFlags[w] |= CAR_WHEEL_GROUND;
        car->wheelNormal[w] = {hit.normal.x, hit.normal.y, hit.normal.z, 0.0f};
        const QKIVector &end = probes[w].end;
        float rise = (hit.point.x - float(end.x)) * up.x + (hit.point.y - float(end.y)) * up.y +
                     (hit.point.z - float(end.z)) * up.z;
        const float travel = car->wheelProbeLength[w];
        if (rise < travel) touching++;
        else rise = travel;
        ground = {hit.point.x, hit.point.y, hit.point.z, rise};
        car->wheelSurface[w] = uint8_t(MaterialsEntryOfId(hit.surface));
    }
    gQKCollidePresetList = savedList;
    gQKCollidePresetCount = savedCount;
    body->maskB = touching == 4 ? 253 : 255;
}

void CarRenderProbeAllCars()
{
    const uint32_t mask = gQKCollideFlags;
    gQKCollideFlags = 1;
    for (uint32_t i = 0; i < CarRenderList.count; i++) {
        CarRecord *car = CarRenderList.entries[i].car;
        RigidBody *body = car->body;
        // Only bodies of the step in hand have a newly integrated pose.
        const StepEntry *first = QKDynamicsStepEntries(), *entry = body ? body->stepEntry : nullptr;
        if (!entry || entry < first || entry >= first + QKDynamicsStepEntryCount() || entry->body != body) continue;
        QKDynamicsSwapPoses(body);
        CarRenderProbeGround(car);
        QKDynamicsSwapPoses(body);
    }
    gQKCollideFlags = mask;
}

void CarRenderClassInit()
{
    if (sHookInstalled) return;
    sSavedHook = QKDynamicsPreCollideHook;
    QKDynamicsPreCollideHook = CarRenderProbeAllCars;
    sHookInstalled = true;
}

void CarRenderClassShutdown()
{
    if (!sHookInstalled) return;
    QKDynamicsPreCollideHook = sSavedHook;
    sHookInstalled = false;
}
