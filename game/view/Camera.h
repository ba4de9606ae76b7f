// The camera of a view: a "Camera" game object (20 ms) with a record from a
// pool of 8, in one of 21 modes. Each tick moves its eye and look point for
// the mode through a damped spring; each frame builds its matrix at the
// render time and sets up the engine's camera, field of view and clip.
//
// Nearly every operation acts on "the current camera"; the update and the
// draw of a camera object make it current first.
#pragma once

#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKMemory.h"

#include <cstddef>
#include <cstdint>

enum CameraMode : uint16_t {
    CAMERA_MODE_CHASE = 0,
    CAMERA_MODE_LOCKED = 1,
    CAMERA_MODE_GLORY = 2,
    CAMERA_MODE_GLORY2 = 3,
    CAMERA_MODE_IN_CAR = 4,
    CAMERA_MODE_IN_CAR_REVERSE = 5,
    CAMERA_MODE_SIDE_ON = 6,
    CAMERA_MODE_TV = 7,
    CAMERA_MODE_WHEEL = 8,
    CAMERA_MODE_ROOF = 9,
    CAMERA_MODE_BONNET = 10,
    CAMERA_MODE_NOSE = 11,
    CAMERA_MODE_HELI = 12,
    CAMERA_MODE_FLY = 13,
    CAMERA_MODE_PATH = 14,
    CAMERA_MODE_CHASE_REVERSE = 15,
    CAMERA_MODE_CLOSE_HELI = 16,
    CAMERA_MODE_SEQUENCER = 17,
    CAMERA_MODE_CHASE2 = 18,
    CAMERA_MODE_PIT = 19,
    CAMERA_MODE_CHASE3 = 20,
};
enum : uint32_t { CAMERA_MODE_COUNT = 21, CAMERA_RECORDS = 8, CAMERA_HISTORY_SAMPLES = 50 };
extern const char *const gCameraModeNames[CAMERA_MODE_COUNT];
extern const uint32_t gCameraModeNameCount;

// Flag word of a record.
enum : uint32_t {
    CAMERA_DIRECTION_MASK = 0x7,  // 0 heading, 1 heading and velocity, 2 orbit yaw
    CAMERA_EYE_FIXED = 0x20,
    CAMERA_LOOK_FIXED = 0x40,
    CAMERA_REINIT = 0x800,
    CAMERA_LOCKED_SPLINE = 0x1000,
    CAMERA_CAR_RELATIVE = 0x2000,
};

// One sample per 20 ms tick of the followed object.
struct CameraHistory {
    QKVector position[CAMERA_HISTORY_SAMPLES];
    QKVector velocity[CAMERA_HISTORY_SAMPLES];
    QKVector forward[CAMERA_HISTORY_SAMPLES];
    uint32_t oldest;
    uint32_t count;
    uint32_t oldestTime;
};

// desired, step and actual of an animated angle (radians) or of the zoom.
struct CameraAngle {
    float desired, step, actual;
};

struct CameraRecord {
    QKMatrix matrix;  // world matrix of the last update, row 3 the eye
    QKVector targetPosition;
    QKVector chaseMemory;
    QKVector look, lookVelocity;
    QKVector eye, eyeVelocity;
    QKVector targetVelocity;
    QKVector previousTargetVelocity;
    QKVector accelOffset;
    QKObjectHandle target;  // QK_NO_OBJECT none
    QKWorld *world;
    FrameNode *frame;  // null: the record is free
    uint32_t flags;
    int32_t elevationIndex;
    float elevation;
    float eyeHeightResponse;
    float orbitYaw;
    CameraHistory history[2];
    uint32_t historyInUse;
    CameraAngle roll, pitch, yaw, zoom;
    float distance;
    int32_t tvCamera;
    uint32_t tvChoiceFlags;
    uint32_t tvForcedSwitchTime;
    uint16_t tvCountdown;
    int16_t pathIndex;  // -1 none, -2 the custom path
    uint32_t shotStartTime;
    uint16_t mode, previousMode;
    uint32_t pathPlaying;
    float eyeResponse, lookResponse;
    QKMemoryHandle lockedSpline;
    uint32_t lockedStartTime;
    QKVector lockedAhead;
    QKVector lockedOffset;
    QKGameObject *object;
};

// Zoom modifier, viewer distance, screen width, then yaw, pitch and roll in
// degrees.
struct CameraMonitor {
    float zoomModifier, distance, width, yaw, pitch, roll;
};

extern QKGameObjectClass gCameraClass;
extern CameraRecord gCameraRecords[CAMERA_RECORDS];
extern QKGameObject *gCameraCurrent;
extern uint16_t gCameraMode, gCameraPreviousMode;
extern uint32_t gCameraPathPlaying;
extern uint32_t gPreferredCameraMode;
extern int32_t gViewedDriver;
extern int32_t gCameraRequestedPath;
extern FrameNode *gCameraReflectionFrame;
extern CameraMonitor gCameraMonitorSettings;  // read from the settings, not used
extern const CameraMonitor gCameraMonitor;     // what the projection uses
extern float gCameraGloryFactor;

// Frame-level values the draw publishes. The view's scenery and detail
// distances (1500000 before a camera draws).
extern float gViewClipScale;
extern float gViewDetailScale;
extern float gCameraNearClip;
extern QKMatrix gCameraPreviousMatrix;
extern QKMatrix gCameraPreviousInverse;

// Module state of the current camera's motion.
struct CameraMotion {
    QKMatrix targetMatrix;
    QKVector targetVelocity;
    void *targetBody;  // RigidBody, null when following nothing
    QKVector chaseDirection;
    QKVector lookTarget, eyeTarget;
    QKVector lookSum, eyeSum;
    float lookWeight, eyeWeight;
    float elevatedWeight;
    float flyYaw, flyPitch, flyYawRate, flyPitchRate;
    float flyForward, flyStrafe, flyVertical;
    int32_t flyMouseX, flyMouseY;
    uint32_t flyZoomPending;
    QKVector flyForwardAxis;
    float flyZoomScale;
};
extern CameraMotion gCameraMotion;

// Class operations.
void CameraCreate(QKGameObject *object, uint32_t targetHandlePointer);
void CameraDestroy(QKGameObject *object);
void CameraProcess(QKGameObject *object);
void CameraDraw(QKGameObject *object, uint32_t renderTime);
void CameraClassInit();
void CameraClassShutdown();

// The record of a camera object, null when it has none.
CameraRecord *CameraGetRecord(QKGameObject *object);

// Operations on the current camera.
void CameraSetCurrent(QKGameObject *object);
void CameraSetMode(uint32_t mode);
void CameraSetTargetCar(QKObjectHandle car);
QKObjectHandle CameraGetTargetCar();
void CameraRequestReset();
void CameraPlaceAt(float x, float y, float z, float w);
uint32_t CameraModeIsCarMounted();
void CameraFlipForReflection();
// The track data section "Camera Paths": a 60-byte header then the set of
// splines; null and 0 at unload. 0, or -1 for a section that is refused.
int32_t CameraPathsSection(uint8_t *section, uint32_t bytes);
// The track data loader's check of the section before it is installed.
bool CameraPathsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
uint32_t CameraPathCount();
// Track camera path n, null when there is none.
const void *CameraTrackPath(uint32_t n);
float CameraEaseInOut(float x);

// Motion (each on the current camera).
void CameraHistoryRecord(uint32_t time, const QKVector *position, const QKVector *velocity,
                         const QKVector *forward);
uint32_t CameraHistorySample(uint32_t time, QKVector *position, QKVector *velocity, QKVector *forward);
void CameraSampleTarget(CameraRecord *record);
void CameraChasePlace(CameraRecord *record);
void CameraAddLookAhead(CameraRecord *record);
void CameraSpringUpdate(CameraRecord *record);
// One axis of the spring.
void CameraSpringAxis(float *p, float *v, float target, float response);

// Matrix and projection.
void CameraBuildMatrix(QKGameObject *object, CameraRecord *record, uint32_t time, QKVector *lookOut,
                       QKMatrix *out);
// The field of view of a zoom factor through the monitor record, before the
// engine's 0.75, and the near clip distance of a mode at that field of view.
float CameraFieldOfView(float zoom);
float CameraNearClipFor(uint32_t mode, float fov);
// The fraction the draw gives the fraction-animated track textures: the
// speed along the followed car's track node in the car-mounted modes.
float CameraTextureFraction(const CameraRecord *record);
