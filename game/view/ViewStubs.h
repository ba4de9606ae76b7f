// Stand-ins for the modules the camera calls that are not built yet. Each
// section keeps its module's names and contract and goes when the module
// lands (the matching section of ViewStubs.cpp goes with it).
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstdint>

// ---- engine graphics stand-in: the detail distance factor (1.0), which the
// views scale while they draw.
extern float gQKDetailDistanceFactor;

// ---- cars stand-in
enum : uint32_t {
    CAR_FLAG_PLAYER_DRIVEN = 0x2,
    CAR_FLAG_AI_DRIVES_PLAYER = 0x400000,
};
// Message 2: a pointer to the object's matrix interpolated at the published
// request.
#define MSG_GET_MATRIX 2
// The car's driver slot, -1 when it has left its slot (or names no car).
int32_t CarGetIndex(QKObjectHandle car);
uint32_t CarGetFlags(QKObjectHandle car);
// The interpolation request that a car's message 2 reads: a time and the
// fraction of the car's tick at that time.
void CarSetInterpolationRequest(uint32_t time, float fraction);
extern uint32_t gCarInterpolationTime;
extern float gCarInterpolationFraction;
// Test set-up: the flags a car reports (the stand-in keeps them by object
// index).
void CarStubSetFlags(QKObjectHandle car, uint32_t flags);

// ---- views stand-in
// Removes the camera object from every view.
void ViewsForgetCamera(QKGameObject *camera);

// ---- game control stand-in: the hook after every camera mode change.
void GameControlRenderStub(uint32_t mode);

// ---- sequencer stand-in: nonzero while a sequence plays.
extern uint32_t gSequencePlaying;

// ---- Bezier splines stand-in: a spline of keys x dimensions in one block;
// the stand-in keeps the sizes only and evaluates to zeros.
QKMemoryHandle BezierCreate(uint32_t keys, uint32_t dimensions);
void BezierFree(QKMemoryHandle spline);
// Values at a time since the start; returns nonzero past the total time.
uint32_t BezierEvaluate(const void *spline, uint32_t time, float *values);
// Turns a stored set's offsets into references; 0 when the set is refused.
uint32_t BezierSetFixPointers(uint8_t *set, uint32_t bytes);

// ---- TV cameras, locked shots, camera paths and scripted shots stand-in
struct CameraRecord;
struct CameraShot;
// Builds the locked-shot spline about the point with no velocity, 25 ticks
// back and ahead of the time.
void CameraLockedShotBuild(CameraRecord *record, const QKVector *point, uint32_t time);
void CameraLockedShotExtend(CameraRecord *record, uint32_t time);
// The per-tick motion of modes 7, 14 and 17; the stand-in holds the present
// pose (eye and look unmoved).
void CameraTVUpdate(CameraRecord *record);
void CameraPathUpdate(CameraRecord *record);
void CameraShotUpdate(CameraRecord *record);
// Mode 14's eye and look point at a time from the record's path; the
// stand-in has no path and leaves both as they are.
void CameraPathPose(CameraRecord *record, uint32_t time, QKVector *eye, QKVector *look);
// The look point of the locked-shot spline at a time; the stand-in leaves it.
void CameraLockedShotLook(CameraRecord *record, uint32_t time, QKVector *look);
// Mode 17's set-up from the stored shot; the stand-in stores none, so the
// camera holds its present pose.
void CameraShotApply(CameraRecord *record);
void CameraSetCustomShot(const CameraShot *shot);
void CameraForgetCustomShot();
uint32_t CameraHasCustomShot();
// Flag word of the stored shot (0 none).
uint32_t CameraCustomShotFlags();
