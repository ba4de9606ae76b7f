#include "game/cars/CarRecordStubs.h"

#include "engine/QKDebug.h"
#include "game/cars/Car.h"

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
void CarModelPlaceWheels(CarRecord *car) { car->model.wheelsPlaced++; }
void CarModelBuildCollisionBody(CarRecord *car) { car->model.bodyBuilt++; }
uint32_t CarModelInstancesBound() { return sInstancesBound; }

// ---- race procedure stand-in
void RaceProcedureInit(RaceProcedure *procedure, QKObjectHandle car)
{
    *procedure = RaceProcedure{};
    procedure->car = car;
}
void RaceProcedureRelease(RaceProcedure *procedure) { procedure->car = QK_NO_OBJECT; }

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

// ---- car render stand-in
static uint32_t sListed = 0;
void CarRenderAdd(CarRecord *) { sListed++; }
void CarRenderRemove(CarRecord *) { sListed--; }
uint32_t CarRenderStubListed() { return sListed; }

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
}
