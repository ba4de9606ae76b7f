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

// ---- incident vehicles stand-in
uint32_t gIncidentActive = 0;
QKObjectHandle gIncidentCar = QK_NO_OBJECT;
static uint32_t sAborts = 0, sHandOvers = 0;
void IncidentAbort() { sAborts++; }
void IncidentHandOver(QKObjectHandle) { sHandOvers++; }
uint32_t IncidentStubAborts() { return sAborts; }
uint32_t IncidentStubHandOvers() { return sHandOvers; }
static QKObjectHandle sReleased = QK_NO_OBJECT, sDone = QK_NO_OBJECT;
void SafetyCarsReleaseVehicle(QKObjectHandle vehicle) { sReleased = vehicle; }
void SafetyCarsVehicleDone(QKObjectHandle vehicle) { sDone = vehicle; }
QKObjectHandle SafetyCarsStubReleased() { return sReleased; }
QKObjectHandle SafetyCarsStubDone() { return sDone; }

// ---- session manager stand-in: the rigid-body world
QKGameObject *gDynamicsWorld = nullptr;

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
