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

// ---- skid marks stand-in
const QKMatrix *gSkidMarkMatrix[4];
float gSkidMarkTexCoords[4][4];

// ---- car model instance stand-in
static uint32_t sInstancesBound = 0;

void CarModelBindRaceNodes(CarModelInstance *instance, const CarDataRecord *data, FrameNode *frame, CarRecord *)
{
    *instance = CarModelInstance{};
    instance->data = data;
    instance->frame = QKFrameCreate(frame);
    instance->extents = QKVector{19000.0f, 9000.0f, 46000.0f, 0.0f};  // the demo car's box
    sInstancesBound++;
}

void CarModelReleaseRace(CarModelInstance *instance)
{
    if (!instance->frame) return;
    QKFrameDestroy(instance->frame);
    instance->frame = nullptr;
    sInstancesBound--;
}

void CarModelOffsetBodies(CarRecord *car, const float *) { car->model.bodiesOffset++; }
// The wheel mounts: the model's wheel contact points less the set-up's body
// offset (truncated to whole units).
void CarModelPlaceWheels(CarRecord *car)
{
    car->model.wheelsPlaced++;
    if (!car->carData || !car->setupBlock) return;
    const float *offset = &car->setupBlock->v[28];
    for (uint32_t w = 0; w < 4; w++) {
        const int32_t *c = car->carData->model.wheelPoints[w];
        car->wheelMount[w] = {float(c[0] - int32_t(offset[0])), float(c[1] - int32_t(offset[1])),
                              float(c[2] - int32_t(offset[2])), 1.0f};
    }
}

// The stand-in's body: the eight corners of the model's box (its inertia
// from them), then the four wheel points with their downward contact cone.
void CarModelBuildCollisionBody(CarRecord *car)
{
    car->model.bodyBuilt++;
    RigidBody *body = car->body;
    if (!body || !car->setupBlock) return;
    body->pointCount = 0;
    body->mass = car->setupBlock->v[32];
    body->inverseMass = body->mass != 0.0f ? 1.0f / body->mass : 0.0f;
    const QKVector e = {car->model.extents.x * 0.5f, car->model.extents.y * 0.5f, car->model.extents.z * 0.5f, 0.0f};
    // The box stands in for the body's collision vertices, which lie above
    // the tyres' contacts: its floor is kept 1000 above the highest wheel
    // mount, so the car rests on its wheels.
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
uint32_t CarModelInstancesBound() { return sInstancesBound; }

// ---- incident vehicles stand-in
uint32_t gIncidentActive = 0;
QKObjectHandle gIncidentCar = QK_NO_OBJECT;
static uint32_t sAborts = 0, sHandOvers = 0;
void IncidentAbort() { sAborts++; }
void IncidentHandOver(QKObjectHandle) { sHandOvers++; }
uint32_t IncidentStubAborts() { return sAborts; }
uint32_t IncidentStubHandOvers() { return sHandOvers; }

// ---- game control stand-in
static uint32_t sRegistered = 0;
static uint32_t sLastController = 0;

void GameControlRegisterCar(QKGameObject *, uint32_t controller)
{
    sRegistered++;
    sLastController = controller;
}
void GameControlUnregisterCar(QKGameObject *) { sRegistered--; }
uint32_t GameControlStubRegistered() { return sRegistered; }
uint32_t GameControlStubLastController() { return sLastController; }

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

// ---- contacts stand-in
void CarContactCallback(RigidBody *, BodyContact *, float, float) {}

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
