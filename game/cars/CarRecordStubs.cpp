#include "game/cars/CarRecordStubs.h"

#include "engine/QKDebug.h"
#include "game/cars/Car.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---- session manager stand-in
uint32_t gMasterclass = 0;
int32_t gRaceLapsDriven = 0;

// ---- main stand-in
int32_t gCarTextures = -1;
QKMemoryHandle gCarSoundBank = QK_MEMORY_NONE;

// ---- grid positions stand-in
int32_t gGridPositionCount = 0;

// ---- car render stand-in
const QKMatrix *gSkidMarkMatrix[4];
float gSkidMarkTexCoords[4][4];

// ---- car collision body stand-in
// The eight corners of the model's box (its inertia from them), then the four
// wheel points with their downward contact cone. The box stands in for the
// body's collision vertices, which lie above the tyres' contacts: its floor is
// kept 1000 above the highest wheel mount, so the car rests on its wheels.
static uint32_t sBodiesBuilt = 0;
uint32_t CarModelStubBodiesBuilt() { return sBodiesBuilt; }
void CarModelBuildCollisionBody(CarRecord *car)
{
    sBodiesBuilt++;
    RigidBody *body = car->body;
    if (!body || !car->setupBlock || !car->carData) return;
    body->pointCount = 0;
    body->mass = car->setupBlock->v[32];
    body->inverseMass = body->mass != 0.0f ? 1.0f / body->mass : 0.0f;
    const QKVector &extent = car->carData->model.extent;
    const QKVector e = {extent.x * 0.5f, extent.y * 0.5f, extent.z * 0.5f, 0.0f};
    float floor = -e.y;
    for (const QKVector &mount : car->wheelMount) floor = std::max(floor, mount.y + 1000.0f);
    const float top = std::max(e.y, floor + 1000.0f);
    for (uint32_t i = 0; i < 8; i++) {
        const QKVector p = {i & 1 ? -e.x : e.x, i & 2 ? floor : top, i & 4 ? -e.z : e.z, 1.0f};
        QKDynamicsAddPoint(body, &p, 1.0f, nullptr);
    }
    QKDynamicsComputeInertia(body);
    static ConeLimit sWheelCone;
    const QKVector down = {0.0f, -1.0f, 0.0f, 0.0f};
    QKDynamicsSetCone(&sWheelCone, &down, 1.5358897f);
    for (const QKVector &mount : car->wheelMount) {
        const QKVector p = {mount.x, mount.y, mount.z, 1.0f};
        QKDynamicsAddPoint(body, &p, 0.0f, &sWheelCone);
    }
}

// ---- incident vehicles stand-in
uint32_t gIncidentActive = 0;
QKObjectHandle gIncidentCar = QK_NO_OBJECT;
static uint32_t sAborts = 0, sHandOvers = 0;
void IncidentAbort() { sAborts++; }
void IncidentHandOver(QKObjectHandle) { sHandOvers++; }
uint32_t IncidentStubAborts() { return sAborts; }
uint32_t IncidentStubHandOvers() { return sHandOvers; }

// ---- dynamic objects stand-in
QKGameObject *gDynamicsWorld = nullptr;
static uint32_t sDynamicObjects = 0;
uint32_t DynamicObjectAdd(CarRecord *car) { return (sDynamicObjects++, uint32_t(car->index) + 1u); }
void DynamicObjectRemove(uint32_t node)
{
    if (node) sDynamicObjects--;
}
uint32_t DynamicObjectStubLive() { return sDynamicObjects; }

// ---- cameras stand-in
uint32_t gSplitScreenViews = 0;
uint32_t gSplitScreenLocked = 0;
uint32_t gCameraModeOfProfile = 0;
CameraView gCarViewMain = {QK_NO_OBJECT, 0};
CameraView gCarViewSplit[4] = {{QK_NO_OBJECT, 0}, {QK_NO_OBJECT, 0}, {QK_NO_OBJECT, 0}, {QK_NO_OBJECT, 0}};
void CameraSetTarget(CameraView *view, QKObjectHandle car, uint32_t mode)
{
    view->target = car;
    view->mode = mode;
}

// ---- car tick stand-in
uint32_t gCarsHeld = 0;

// ---- placement stand-in
static uint32_t sPlacement = 0xffffffffu;
void CarPlaceForSession(CarRecord *, uint32_t placement) { sPlacement = placement; }
uint32_t CarPlaceStubLast() { return sPlacement; }

// ---- car path playback stand-in
uint32_t gCarRenderFixed = 0;
float gCarRenderFixedFraction = 0.0f;

// ---- car state record stand-in
uint32_t CarSaveState(QKGameObject *object, uint8_t *out)
{
    const CarRecord *car = CarRecordOf(object);
    std::memset(out, 0, CAR_STATE_BYTES);
    std::memcpy(out, car->startRecord, CAR_START_RECORD_BYTES);
    out[48] = uint8_t(car->index);
    out[49] = car->teamIndex;
    out[50] = uint8_t(car->gridSlot);
    out[51] = uint8_t(car->pitBox);
    out[52] = uint8_t(car->flags & CAR_NO_PHYSICS ? CONTROLLER_PLACED
                      : car->flags & CAR_HUMAN    ? CONTROLLER_LOCAL_PLAYER
                                                  : CONTROLLER_AI);
    out[53] = uint8_t(car->jacker);
    out[54] = car->fuelMix;
    out[55] = car->aiCounter;
    std::memcpy(out + 56, &car->flags, 4);
    std::memcpy(out + 60, &car->flags2, 4);
    RaceProcedureSave(&car->procedure, out + CAR_STATE_PROCEDURE_AT);
    return CAR_STATE_BYTES;
}

void CarRestoreState(QKGameObject *object, const uint8_t *in, uint32_t)
{
    CarCreateRecord cr{};
    cr.slot = in[48];
    cr.teamIndex = in[49];
    cr.controller = in[52];
    cr.startRecord = in;
    std::memcpy(&cr.flags, in + 56, 4);
    std::memcpy(&cr.flags2, in + 60, 4);
    CarCreateArgument(&cr);
    CarCreate(object, 0);
    CarRecord *car = CarRecordOf(object);
    RaceProcedure saved = car->procedure;
    if (RaceProcedureLoad(&saved, in + CAR_STATE_PROCEDURE_AT)) {
        // The record names the car as saved; the object is the new one.
        saved.car = car->handle;
        saved.holdCountdown = car->procedure.holdCountdown;
        saved.savedHudLayout = car->procedure.savedHudLayout;
        car->procedure = saved;
    }
}

int32_t CarCheckState(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    if (size < CAR_STATE_BYTES) {
        std::snprintf(why, whySize, "car state record of %u bytes (not %u)", size, uint32_t(CAR_STATE_BYTES));
        return -1;
    }
    if (const char *field = RaceProcedureCheck(in + CAR_STATE_PROCEDURE_AT)) {
        std::snprintf(why, whySize, "race procedure %s", field);
        return -1;
    }
    return 0;
}
