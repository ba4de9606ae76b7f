// The shot-based behaviours of the camera: the locked shot (a standing eye
// whose look point runs along a spline of the car's predicted line), the
// track's TV cameras (mode 7), camera paths (mode 14) and scripted shots
// (mode 17, a cut or an eased move between two camera positions).
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstdint>

struct CameraRecord;

// 23 words.
struct CameraShot {
    QKVector eyeEnd;
    QKVector lookEnd;
    float rollEnd;      // degrees
    float zoomEnd;
    uint32_t flags;     // bits 0-1 ease type, bit 3 raise the view by 128 pixels
    uint32_t duration;  // ms; 0 a cut
    QKVector eyeStart;  // the start values are written when the shot starts
    QKVector lookStart;
    float rollStart;
    float zoomStart;
    uint32_t startTime;
};
static_assert(sizeof(CameraShot) == 23 * 4, "a camera shot is 23 words");

enum : uint32_t {
    CAMERA_SHOT_EASE_MASK = 0x3,
    CAMERA_SHOT_EASE_IN_OUT = 0,
    CAMERA_SHOT_EASE_SOFT = 1,
    CAMERA_SHOT_EASE_INVERSE_SOFT = 2,
    CAMERA_SHOT_EASE_LINEAR = 3,
    CAMERA_SHOT_RAISE_VIEW = 0x8,
    CAMERA_LOCKED_TICKS = 25,
};

// How the tick of mode 7 goes on: at the chase placement or after it, with
// the zoom it asks for.
struct CameraShotStep {
    bool chase;
    bool autoZoom;
    bool snapZoom;
    float zoomMultiplier;
};

// Module state: the TV groups the running sequence names (0 none) and the
// custom path the sequencer hands over (null none).
extern uint32_t gCameraSequenceTVGroups;

// The locked shot. target -1 (or a car on no track node): the keys lie on
// the line from position along velocity (none counts as zero); a car: on
// the track's centre line at the car's speed along the track, plus the
// car's offset from it.
void CameraLockedPathBuild(CameraRecord *record, QKObjectHandle target, const QKVector *position,
                           const QKVector *velocity, uint32_t time, uint32_t n);
void CameraLockedPathExtend(CameraRecord *record, QKObjectHandle target, const QKVector *position,
                            const QKVector *velocity, uint32_t now, uint32_t n);
// The look point of the locked spline at a time.
void CameraLockedShotLook(CameraRecord *record, uint32_t time, QKVector *look);

// The tick of mode 7; the camera's update goes on as the result says.
CameraShotStep CameraTVUpdate(CameraRecord *record);
// The tick of modes 14 and 17.
void CameraPathUpdate(CameraRecord *record);
void CameraShotUpdate(CameraRecord *record);
// Mode 14's eye and look at a time; clears path-playing once the path has
// run out. A path index that names no path leaves both.
void CameraPathPose(CameraRecord *record, uint32_t time, QKVector *eye, QKVector *look);
// The spline of a path index (-2 the custom path), null when none.
const void *CameraPathGet(int32_t index);
// Hands over the sequencer's custom path (a stored spline of 8 dimensions,
// bytes long); refused with a message naming the source and the field, or
// null to drop it. 1 when installed.
uint32_t CameraSetCustomPath(const uint8_t *spline, uint32_t bytes, const char *source);

// Scripted shots: stores a copy and sets mode 17 on the current camera.
void CameraSetCustomShot(const CameraShot *shot);
void CameraForgetCustomShot();
uint32_t CameraHasCustomShot();
uint32_t CameraCustomShotFlags();
const CameraShot *CameraGetCustomShot();
// Mode 17's start from the stored shot.
void CameraShotApply(CameraRecord *record);
// The ease of t (0..1) by type.
float CameraShotEase(uint32_t type, float t);
