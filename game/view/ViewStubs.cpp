// Stand-ins for modules not built yet, one section per module.
#include "game/view/ViewStubs.h"

#include "game/track/TrackStubs.h"

#include <cstring>

// ---- engine graphics stand-in
float gQKDetailDistanceFactor = 1.0f;

// ---- cars stand-in
uint32_t gCarInterpolationTime = 0;
float gCarInterpolationFraction = 0.0f;
static uint32_t sCarFlags[QKGAMEOBJECT_MAX_OBJECTS];

int32_t CarGetIndex(QKObjectHandle car)
{
    if (car == QK_NO_OBJECT) return -1;
    for (const DriverSlot &slot : gDriverSlots)
        if (slot.index != -1 && slot.carObject == car) return slot.index;
    return -1;
}

uint32_t CarGetFlags(QKObjectHandle car)
{
    return car == QK_NO_OBJECT ? 0 : sCarFlags[(car & 0xffffu) % QKGAMEOBJECT_MAX_OBJECTS];
}

void CarStubSetFlags(QKObjectHandle car, uint32_t flags)
{
    if (car != QK_NO_OBJECT) sCarFlags[(car & 0xffffu) % QKGAMEOBJECT_MAX_OBJECTS] = flags;
}

void CarSetInterpolationRequest(uint32_t time, float fraction)
{
    gCarInterpolationTime = time;
    gCarInterpolationFraction = fraction;
}

// ---- views stand-in
void ViewsForgetCamera(QKGameObject *) {}

// ---- game control stand-in
void GameControlRenderStub(uint32_t) {}

// ---- sequencer stand-in
uint32_t gSequencePlaying = 0;

// ---- Bezier splines stand-in
struct StandInSpline {
    uint32_t keys, dimensions;
};

QKMemoryHandle BezierCreate(uint32_t keys, uint32_t dimensions)
{
    QKMemoryHandle h = QKMemoryAlloc(sizeof(StandInSpline), 2);
    StandInSpline *s = static_cast<StandInSpline *>(QKMemoryGetPointer(h));
    s->keys = keys;
    s->dimensions = dimensions;
    return h;
}

void BezierFree(QKMemoryHandle spline)
{
    if (spline != QK_MEMORY_NONE) QKMemoryFree(spline);
}

uint32_t BezierEvaluate(const void *spline, uint32_t, float *values)
{
    const StandInSpline *s = static_cast<const StandInSpline *>(spline);
    if (s) std::memset(values, 0, sizeof(float) * s->dimensions);
    return 0;
}

uint32_t BezierSetFixPointers(uint8_t *set, uint32_t bytes)
{
    // The count and one offset and handle word pair per spline must fit.
    if (bytes < 4) return 0;
    uint32_t count;
    std::memcpy(&count, set, 4);
    return count <= (bytes - 4) / 8 ? 1 : 0;
}

// ---- TV cameras, locked shots, camera paths and scripted shots stand-in
void CameraLockedShotBuild(CameraRecord *, const QKVector *, uint32_t) {}
void CameraLockedShotExtend(CameraRecord *, uint32_t) {}
void CameraTVUpdate(CameraRecord *) {}
void CameraPathUpdate(CameraRecord *) {}
void CameraShotUpdate(CameraRecord *) {}
void CameraPathPose(CameraRecord *, uint32_t, QKVector *, QKVector *) {}
void CameraLockedShotLook(CameraRecord *, uint32_t, QKVector *) {}
void CameraShotApply(CameraRecord *) {}
void CameraSetCustomShot(const CameraShot *) {}
void CameraForgetCustomShot() {}
uint32_t CameraHasCustomShot() { return 0; }
uint32_t CameraCustomShotFlags() { return 0; }
