// The camera class, its modes, the motion of each mode and the matrix and
// projection it gives the engine every frame.
#include "game/view/Camera.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKInput.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"
#include "game/shell/Replay.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackStubs.h"
#include "game/view/Bezier.h"
#include "game/view/CameraShot.h"
#include "game/view/ViewStubs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Runs the camera from tick to screen. CameraProcess makes its object current, samples the
// followed car into the shared gCameraMotion, lets the mode set direction, eye and look, moves
// them by springs or by the mode's own motion, and stores a matrix. CameraDraw carries that state
// forward by the fraction of the tick elapsed, sets field of view and clip distances, and hands
// the frame to the engine. CameraSetMode loads a row of kModes and runs one tick itself, so the
// record must be complete beforehand. CameraClassInit has to come before the first CameraCreate,
// because it allocates the splines the records keep.
const char *const gCameraModeNames[CAMERA_MODE_COUNT] = {
    "Chase",  "Locked", "Glory", "Glory2", "In-car", "In-car (R)",    "Side-on",    "TV",        "Wheel", "Roof",  "Bonnet",
    "Nose",   "Heli",   "Fly",   "Path",   "Chase Reverse", "Close Heli", "Sequencer", "Chase2", "Pit",   "Chase3",
};
const uint32_t gCameraModeNameCount = CAMERA_MODE_COUNT;

#define CAMERA_MSG_GET_INSTANCE 1

QKGameObjectClass gCameraClass = {
    0, QKCLASS_UNREGISTERED, CameraProcess, CameraDraw, CameraCreate, CameraDestroy, nullptr, nullptr,
    CameraClassInit, CameraClassShutdown, 20, "Camera", 0,
};

// A record is free while its frame is null. CameraCreate takes the first such record and
// CameraDestroy frees it by clearing the frame; lockedSpline belongs to the slot and outlives the
// camera.
CameraRecord gCameraRecords[CAMERA_RECORDS];
QKGameObject *gCameraCurrent = nullptr;
// Copies of the current record's mode fields, refreshed by CameraSetCurrent and CameraSetMode.
// Writing them directly does not change the camera, since CameraProcess switches on the record's
// own mode.
uint16_t gCameraMode = CAMERA_MODE_CHASE, gCameraPreviousMode = CAMERA_MODE_CHASE;
uint32_t gCameraPathPlaying = 0;
uint32_t gPreferredCameraMode = CAMERA_MODE_CHASE3;
int32_t gViewedDriver = -1;
// Path index that CameraSetMode uses on entering Path mode. The value -2 skips the range check and
// goes into the record's pathIndex unchanged.
int32_t gCameraRequestedPath = 0;
FrameNode *gCameraReflectionFrame = nullptr;
CameraMonitor gCameraMonitorSettings = {1.0f, 58.0f, 32.0f, 0.0f, 0.0f, 0.0f};
const CameraMonitor gCameraMonitor = {1.0f, 15.0f, 32.0f, 0.0f, 0.0f, 0.0f};
float gCameraGloryFactor = 1.0f;
float gViewClipScale = 1500000.0f;
float gViewDetailScale = 1500000.0f;
float gCameraNearClip = 2000.0f;
QKMatrix gCameraPreviousMatrix;
QKMatrix gCameraPreviousInverse;
// One motion state shared by all cameras, not one per record. The target fields in it belong to
// the last record passed to CameraSampleTarget, so code that reads them must run after that call
// for the same record.
CameraMotion gCameraMotion;

// Index 0 is the steep angle for the two Heli modes, index 1 the shallow one for the rest. In
// CameraChasePlace a negative elevation puts the eye above the target.
static const float kElevations[2] = {-1.2f, -0.34f};
static BezierSetTable sPaths;

// ---- the mode table

enum AngleSet : uint8_t { ANGLES_ZERO, ANGLES_CHASE, ANGLES_REVERSE, ANGLES_SHOT };
enum WorldKind : uint8_t { WORLD_ACTIVE, WORLD_RACE };
// Marks a table value that ApplyRow skips, leaving the record's field as the previous mode set it.
// A real response or distance can therefore not be -1.
static const float KEPT = -1.0f;

struct CameraModeRow {
    uint32_t flags;
    float eyeResponse, lookResponse;
    float distance;
    AngleSet angles;
    WorldKind world;
};

// Indexed directly by mode number, so the rows must stay in the order of the CAMERA_MODE_
// constants and of gCameraModeNames.
static const CameraModeRow kModes[CAMERA_MODE_COUNT] = {
    {0x801, 3.0f, 4.0f, 45000.0f, ANGLES_CHASE, WORLD_ACTIVE},      // Chase
    {0x1824, KEPT, 4.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // Locked
    {0x802, 4.0f, 4.0f, KEPT, ANGLES_ZERO, WORLD_RACE},             // Glory
    {0x802, 4.0f, 4.0f, KEPT, ANGLES_ZERO, WORLD_RACE},             // Glory2
    {0x2804, 2.0f, 2.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // In-car
    {0x2804, 2.0f, 2.0f, KEPT, ANGLES_REVERSE, WORLD_ACTIVE},       // In-car (R)
    {0x804, 2.0f, 2.0f, 50000.0f, ANGLES_ZERO, WORLD_ACTIVE},       // Side-on
    {0x1824, KEPT, 4.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // TV
    {0x2804, 2.0f, 2.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // Wheel
    {0x2804, 2.0f, 2.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // Roof
    {0x2804, 2.0f, 2.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // Bonnet
    {0x2804, 2.0f, 2.0f, KEPT, ANGLES_ZERO, WORLD_ACTIVE},          // Nose
    {0x801, 16.0f, 4.0f, 300000.0f, ANGLES_ZERO, WORLD_ACTIVE},     // Heli
    {0x800, KEPT, KEPT, KEPT, ANGLES_ZERO, WORLD_RACE},             // Fly
    {0x800, KEPT, KEPT, KEPT, ANGLES_ZERO, WORLD_RACE},             // Path
    {0x804, 3.0f, 5.5f, 70000.0f, ANGLES_ZERO, WORLD_ACTIVE},       // Chase Reverse
    {0x801, 2.0f, 4.0f, 300000.0f, ANGLES_ZERO, WORLD_ACTIVE},      // Close Heli
    {0x0, 4.0f, 4.0f, KEPT, ANGLES_SHOT, WORLD_RACE},               // Sequencer
    {0x801, 1.5f, 2.0f, 45000.0f, ANGLES_CHASE, WORLD_ACTIVE},      // Chase2
    {0x804, 2.0f, 2.0f, 50000.0f, ANGLES_ZERO, WORLD_ACTIVE},       // Pit
    {0x801, 2.0f, 2.5f, 45000.0f, ANGLES_CHASE, WORLD_ACTIVE},      // Chase3
};

// ---- small helpers

static QKVector Vec(float x, float y, float z, float w = 0.0f) { return QKVector{x, y, z, w}; }
// Add, Sub and Scale return w = 0 whatever their inputs hold. Code that needs a point afterwards
// has to put w = 1 back, as CameraSpringUpdate and Fly do.
static QKVector Add(const QKVector &a, const QKVector &b) { return Vec(a.x + b.x, a.y + b.y, a.z + b.z); }
static QKVector Sub(const QKVector &a, const QKVector &b) { return Vec(a.x - b.x, a.y - b.y, a.z - b.z); }
static QKVector Scale(const QKVector &a, float s) { return Vec(a.x * s, a.y * s, a.z * s); }
static float Dot(const QKVector &a, const QKVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static float Length(const QKVector &a) { return std::sqrt(Dot(a, a)); }
static QKVector Row(const QKMatrix &m, int r) { return Vec(m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]); }
static void SetRow(QKMatrix &m, int r, const QKVector &v, float w)
{
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
    m.m[r][3] = w;
}

// The object's data area holds a pointer to the pool record, not the record itself. It is copied
// out bytewise, so the data area needs no particular alignment.
CameraRecord *CameraGetRecord(QKGameObject *object)
{
    if (!object) return nullptr;
    CameraRecord *record;
    std::memcpy(&record, object->data, sizeof record);
    return record;
}

static QKWorld *WorldOf(const CameraRecord *record) { return record->world ? record->world : gQKCurrentWorld; }
static uint32_t WorldTime(const CameraRecord *record)
{
    const QKWorld *world = WorldOf(record);
    return world ? world->clock.current : gQKCurrentTime;
}

// ((period - due) + time) / period: 0 at the object's last tick, 1 at its next.
static float ObjectFraction(const QKGameObject *object, uint32_t time)
{
    // Period 20, due 1000 and time 990 give (20 - 1000 + 990) / 20 = 0.5. The unsigned sum may
    // wrap on the way; the signed cast restores a small positive or negative number. The result is
    // not clamped, so a time before the last tick gives a negative fraction, which CameraDraw can
    // meet when it looks back.
    if (!object || !object->objectClass || !object->objectClass->period) return 0.0f;
    const uint32_t period = object->objectClass->period;
    return float(int32_t(period - object->due + time)) / float(period);
}

// The low 16 bits pick the slot, and the full handle is then compared with the one stored there. A
// handle kept after its object went, with the slot since taken by another, fails the comparison
// and gives null.
static QKGameObject *ObjectOf(QKObjectHandle handle)
{
    if (handle == QK_NO_OBJECT) return nullptr;
    QKGameObject *object = QKGameObjectGetRecord(handle & 0xffffu);
    return object && object->objectClass && object->handle == handle ? object : nullptr;
}

static void SetViewedDriver(QKObjectHandle target) { gViewedDriver = target == QK_NO_OBJECT ? -1 : CarGetIndex(target); }

// ---- class operations

static uintptr_t CameraMessageInstance(QKObjectHandle handle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return reinterpret_cast<uintptr_t>(CameraGetRecord(ObjectOf(handle)));
}

// Answers with the address of a static vector that the next call overwrites, so the asker must
// copy it. Record velocities are displacements per tick, and the reply is 50 times that. With
// CAMERA_CAR_RELATIVE the eye is held in car space and its velocity says nothing about the world,
// so the target's is used.
static uintptr_t CameraMessageVelocity(QKObjectHandle handle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    static QKVector velocity;
    const CameraRecord *record = CameraGetRecord(ObjectOf(handle));
    if (!record) return 0;
    velocity = Scale(record->flags & CAMERA_CAR_RELATIVE ? record->targetVelocity : record->eyeVelocity, 50.0f);
    return reinterpret_cast<uintptr_t>(&velocity);
}

// Must not run twice without CameraClassShutdown in between: the memset would wipe the spline
// handles before they were freed.
void CameraClassInit()
{
    QKGameObjectSetHandler(gCameraClass.classId, CAMERA_MSG_GET_INSTANCE, CameraMessageInstance, nullptr);
    QKGameObjectSetHandler(gCameraClass.classId, MSG_GET_VELOCITY, CameraMessageVelocity, nullptr);
    static const char *const kSettings[6] = {"Monitor.zoomModifier", "Monitor.distance", "Monitor.width",
                                             "Monitor.yaw",          "Monitor.pitch",    "Monitor.roll"};
    // Treats the six floats of the struct as an array starting at zoomModifier, so kSettings and
    // defaults must follow the order in which the struct declares them. The default is stored
    // before the query, which leaves a usable value if the query writes nothing.
    float *fields = &gCameraMonitorSettings.zoomModifier;
    const float defaults[6] = {1.0f, 58.0f, 32.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 6; i++) {
        fields[i] = defaults[i];
        QKSettingsGetDword(kSettings[i], &fields[i]);
    }
    std::memset(gCameraRecords, 0, sizeof gCameraRecords);
    for (CameraRecord &record : gCameraRecords) record.lockedSpline = BezierCreate(3, 3);
}

void CameraClassShutdown()
{
    for (CameraRecord &record : gCameraRecords) {
        BezierFree(record.lockedSpline);
        record.lockedSpline = QK_MEMORY_NONE;
    }
}

// Takes a free record, fills in starting values and finishes by entering Chase3. With the pool
// full it raises the fatal error and leaves the object without a record.
void CameraCreate(QKGameObject *object, uint32_t target)
{
    CameraRecord *record = nullptr;
    for (CameraRecord &r : gCameraRecords)
        if (!r.frame) {
            record = &r;
            break;
        }
    if (!record) {
        QKFatalError("Camera: Run out of free CameraRecords (%u in the pool).", unsigned(CAMERA_RECORDS));
        return;
    }
    // CameraSetMode at the end may overwrite the preferred mode during a replay. The saved value
    // is put back so that creating a camera does not change the viewer's choice.
    const uint32_t preferred = gPreferredCameraMode;
    // The spline handle is carried over the memset because it was allocated once for the slot;
    // losing it would leak the spline and leave the new camera without one.
    const QKMemoryHandle spline = record->lockedSpline;
    std::memset(record, 0, sizeof *record);
    record->lockedSpline = spline;
    std::memcpy(object->data, &record, sizeof record);
    record->object = object;
    record->world = gQKCurrentWorld;
    record->target = target;
    record->frame = QKFrameCreate(gQKRootFrame);
    record->zoom.desired = record->zoom.actual = 1.0f;
    record->mode = gCameraMode;
    record->previousMode = gCameraMode;
    record->elevation = -0.34f;
    record->flags = 0x802;
    record->elevationIndex = 1;
    // The mode table has no column for this, so vertical eye motion keeps the response 8 in every
    // mode, while the horizontal response changes with the row.
    record->eyeHeightResponse = 8.0f;
    record->orbitYaw = float(M_PI);
    record->distance = 80000.0f;
    record->eyeResponse = 16.0f;
    record->lookResponse = 8.0f;
    record->tvCamera = -1;
    record->pathIndex = -1;
    // Cleared first so that CameraSetCurrent cannot return early when the new object has the same
    // address as the one last current.
    gCameraCurrent = nullptr;
    CameraSetCurrent(object);
    QKMatrix &local = record->frame->local;
    local.m[3][0] = local.m[3][1] = local.m[3][2] = 0.0f;
    local.m[3][3] = 1.0f;
    QKFrameInvalidate(record->frame);
    const QKMatrix *world = QKFrameGetWorld(record->frame);
    record->eye = Row(*world, 3);
    record->look = Add(record->eye, Scale(Row(*world, 2), 80000.0f));
    record->look.w = 1.0f;
    gCameraReflectionFrame = record->frame;
    CameraSetMode(CAMERA_MODE_CHASE3);
    gPreferredCameraMode = preferred;
}

// The reflection frame is compared before the frame is destroyed, and clearing record->frame
// afterwards returns the slot to the pool. The spline stays allocated for the next camera.
void CameraDestroy(QKGameObject *object)
{
    CameraRecord *record = CameraGetRecord(object);
    if (record) {
        if (gCameraReflectionFrame == record->frame) gCameraReflectionFrame = nullptr;
        if (record->frame) QKFrameDestroy(record->frame);
        record->frame = nullptr;
        record->object = nullptr;
    }
    if (gCameraCurrent == object) gCameraCurrent = nullptr;
    ViewsForgetCamera(object);
}

// ---- operations on the current camera

static CameraRecord *Current() { return CameraGetRecord(gCameraCurrent); }

// Returns at once for the object already current, so it is cheap to call every tick and draw. An
// object without a record, or null, still becomes current but leaves the mode globals and viewed
// driver as they were.
void CameraSetCurrent(QKGameObject *object)
{
    if (object == gCameraCurrent) return;
    gCameraCurrent = object;
    CameraRecord *record = Current();
    if (!record) return;
    gCameraMode = record->mode;
    gCameraPreviousMode = record->previousMode;
    gCameraPathPlaying = record->pathPlaying;
    SetViewedDriver(record->target);
}

// Sets wanted and actual value alike with no step left, so the angle jumps there and StepAngle has
// nothing to ease.
static void SetAngle(CameraAngle &angle, float value) { angle = CameraAngle{value, 0.0f, value}; }

// Replaces the flags whole and overwrites only those numbers the row does not mark KEPT. The mode
// must be below CAMERA_MODE_COUNT, which CameraSetMode checks before the call.
static void ApplyRow(CameraRecord *record, uint32_t mode)
{
    const CameraModeRow &row = kModes[mode];
    record->flags = row.flags;
    if (row.eyeResponse != KEPT) record->eyeResponse = row.eyeResponse;
    if (row.lookResponse != KEPT) record->lookResponse = row.lookResponse;
    if (row.distance != KEPT) record->distance = row.distance;
    switch (row.angles) {
    // Only the pitch is set, to 10 degrees down (-0.1745 rad). Roll, yaw and zoom go on from the
    // previous mode.
    case ANGLES_CHASE: SetAngle(record->pitch, -0.17453293f); break;
    case ANGLES_ZERO:
    case ANGLES_REVERSE:
        SetAngle(record->roll, 0.0f);
        SetAngle(record->pitch, 0.0f);
        SetAngle(record->yaw, row.angles == ANGLES_REVERSE ? float(M_PI) : 0.0f);
        SetAngle(record->zoom, 1.0f);
        break;
    case ANGLES_SHOT: break;
    }
    if (mode == CAMERA_MODE_HELI || mode == CAMERA_MODE_CLOSE_HELI) record->elevationIndex = 0;
    if (mode == CAMERA_MODE_GLORY) gCameraGloryFactor = 1.0f;
    if (mode == CAMERA_MODE_GLORY2) gCameraGloryFactor = 2.0f;

    // The object moves to the world whose clock should drive it. Taking over the followed car's
    // due time makes both tick together, so ObjectFraction agrees for car and camera and the
    // picture does not jitter. WorldOf must be read before record->world changes, or the move
    // would start from the wrong world.
    QKWorld *to = row.world == WORLD_ACTIVE ? gActiveWorld : &gCameraWorld;
    QKWorld *from = WorldOf(record);
    if (to != from && record->object) {
        const QKGameObject *followed = ObjectOf(record->target);
        const uint32_t due = followed && to == gActiveWorld ? followed->due : to->clock.current;
        QKGameObjectMoveToWorld(record->object, from, to, due);
    }
    record->world = to;
}

// Order matters here: the old zoom and view are read for Fly before ApplyRow resets them,
// elevationIndex is set to 1 before ApplyRow may lower it to 0, and the elevation is looked up
// after that. The closing CameraProcess gives the next draw a matrix that already belongs to the
// new mode.
void CameraSetMode(uint32_t mode)
{
    if (!gCameraCurrent) return;
    // Without any track path the request turns into Fly. With 3 paths, a request for 5 or for -1
    // becomes path 0.
    if (mode == CAMERA_MODE_PATH && gCameraRequestedPath != -2) {
        if (!CameraPathCount())
            mode = CAMERA_MODE_FLY;
        else if (gCameraRequestedPath < 0 || uint32_t(gCameraRequestedPath) >= CameraPathCount())
            gCameraRequestedPath = 0;
    }
    gCameraMode = uint16_t(mode);
    CameraRecord *record = Current();
    if (!record) return;
    record->previousMode = record->mode;
    gCameraPreviousMode = record->previousMode;
    record->mode = uint16_t(mode);
    // The choice is remembered only while a replay is playing, has not reached its end and no
    // sequence is running, so modes set at other times do not replace it.
    if ((gReplayState & REPLAY_PLAYBACK) && !(gReplayState & REPLAY_END_REACHED) && !gSequencePlaying)
        gPreferredCameraMode = mode;
    record->chaseMemory = Vec(0, 0, 0);
    CameraMotion &m = gCameraMotion;
    if (mode == CAMERA_MODE_FLY) {
        QKFrameSetCamera(record->frame);
        m.flyZoomPending = 0;
        // Leaving a zoomed view for Fly resets the zoom to 1, which would change the target's size
        // on screen. The size is kept by remembering projection distance over depth here;
        // CameraDraw, once the new field of view is set, moves the eye to the depth giving the
        // same ratio. If the projection distance halves, a target 100000 ahead is viewed from
        // 50000.
        if (record->zoom.actual != 1.0f) {
            const QKVector forward = Row(gQKCameraMatrix, 2);
            const float ahead = Dot(Sub(record->targetPosition, record->eye), forward);
            // A target level with or behind the eye has no size to keep.
            if (ahead > 0.0f) {
                m.flyForwardAxis = forward;
                m.flyZoomScale = gQKProjectionDistance / ahead;
                m.flyZoomPending = 1;
            }
        }
    }
    record->elevationIndex = 1;
    record->pathPlaying = 0;
    gCameraPathPlaying = 0;
    record->flags &= ~uint32_t(CAMERA_LOCKED_SPLINE | CAMERA_CAR_RELATIVE);
    if (mode != CAMERA_MODE_SEQUENCER) CameraForgetCustomShot();
    if (mode < CAMERA_MODE_COUNT) {
        ApplyRow(record, mode);
        switch (mode) {
        // TV starts with no camera chosen, then shares the Locked set-up below. The target is
        // sampled before the path is built because the build takes record->targetPosition.
        case CAMERA_MODE_TV:
            record->tvCamera = -1;
            record->tvCountdown = 5;
            record->shotStartTime = gQKCurrentTime;
            record->pathIndex = -1;
            [[fallthrough]];
        case CAMERA_MODE_LOCKED:
            record->eyeVelocity = Vec(0, 0, 0);
            CameraSampleTarget(record);
            CameraLockedPathBuild(record, record->target, &record->targetPosition, nullptr, WorldTime(record),
                                  CAMERA_LOCKED_TICKS);
            break;
        // Fly takes over the direction of the present view. Storing the pointer position makes the
        // first tick see only movement from now on, not a jump. A forward axis of (1, 0, 0) gives
        // yaw pi/2 and pitch 0; the clamp keeps rounding from pushing f.y outside the range asin
        // accepts.
        case CAMERA_MODE_FLY: {
            QKInputGetPointer(&m.flyMouseX, &m.flyMouseY);
            m.flyYawRate = m.flyPitchRate = 0.0f;
            m.flyForward = m.flyStrafe = m.flyVertical = 0.0f;
            QKVector f = Row(gQKCameraMatrix, 2);
            m.flyYaw = std::atan2(f.x, f.z);
            QKVectorNormalise(&f);
            m.flyPitch = -std::asin(std::fmax(-1.0f, std::fmin(1.0f, f.y)));
            break;
        }
        case CAMERA_MODE_PATH:
            record->pathIndex = int16_t(gCameraRequestedPath);
            record->shotStartTime = gCameraWorld.clock.time;
            record->pathPlaying = 1;
            gCameraPathPlaying = 1;
            break;
        case CAMERA_MODE_SEQUENCER:
            // With no shot stored the camera holds where it is.
            if (CameraHasCustomShot())
                CameraShotApply(record);
            else
                record->eyeVelocity = record->lookVelocity = Vec(0, 0, 0);
            break;
        default: break;
        }
    }
    record->elevation = kElevations[record->elevationIndex];
    CameraProcess(gCameraCurrent);
    GameControlRenderStub(mode);
}

// Does not reset the springs, so a chase camera travels across to the new car. Call
// CameraRequestReset as well for a cut.
void CameraSetTargetCar(QKObjectHandle car)
{
    CameraRecord *record = Current();
    if (!record) return;
    record->target = car;
    SetViewedDriver(car);
}

QKObjectHandle CameraGetTargetCar()
{
    const CameraRecord *record = Current();
    return record ? record->target : QK_NO_OBJECT;
}

// The flag lasts until the end of the next CameraProcess. In that tick the springs jump to their
// targets and the angles to their wanted values instead of easing.
void CameraRequestReset()
{
    if (CameraRecord *record = Current()) record->flags |= CAMERA_REINIT;
}

// Cancels a pending Fly zoom correction, which would otherwise replace this position at the next
// draw. The placement lasts in Fly, which moves on from record->eye; in a mode whose spring moves
// the eye, the reset takes it to the spring's own target.
void CameraPlaceAt(float x, float y, float z, float w)
{
    CameraRecord *record = Current();
    if (!record) return;
    record->eye = Vec(x, y, z, w);
    record->eyeVelocity = Vec(0, 0, 0);
    record->flags |= CAMERA_REINIT;
    gCameraMotion.flyZoomPending = 0;
}

// Includes the three Chase modes as well as views from the car itself. CameraTextureFraction
// returns 0 for modes outside this list.
static uint32_t IsCarMounted(uint32_t mode)
{
    switch (mode) {
    case CAMERA_MODE_CHASE:
    case CAMERA_MODE_IN_CAR:
    case CAMERA_MODE_IN_CAR_REVERSE:
    case CAMERA_MODE_ROOF:
    case CAMERA_MODE_BONNET:
    case CAMERA_MODE_NOSE:
    case CAMERA_MODE_CHASE2:
    case CAMERA_MODE_CHASE3: return 1;
    default: return 0;
    }
}

uint32_t CameraModeIsCarMounted() { return IsCarMounted(gCameraMode); }

// Negates the frame's Y axis and its height, so an eye at 3000 goes to -3000, and calling it again
// restores the frame. The next CameraDraw rebuilds the frame of its camera from the record, so the
// flip does not carry over there.
void CameraFlipForReflection()
{
    FrameNode *frame = gCameraReflectionFrame;
    if (!frame) return;
    for (int c = 0; c < 3; c++) frame->local.m[1][c] = -frame->local.m[1][c];
    frame->local.m[3][1] = -frame->local.m[3][1];
    QKFrameInvalidate(frame);
    QKFrameSetCamera(frame);
}

// Checks the section without installing it. The least size is the 60-byte header plus a 4-byte
// path count, and the path data is read from byte 60.
bool CameraPathsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < 64) {
        std::snprintf(why, whySize, "%u bytes, too few for its 60-byte header and path count", unsigned(bytes));
        return false;
    }
    return BezierSetCheck(section + 60, bytes - 60, BEZIER_PATH_DIMENSIONS, why, whySize);
}

// The old paths are cleared first, so a track with no section, or one that fails, does not keep
// those of the last track. No section counts as success with no paths; -1 means the data was
// refused.
int32_t CameraPathsSection(uint8_t *section, uint32_t bytes)
{
    BezierSetClear(&sPaths);
    if (!section) return 0;
    char source[300];
    std::snprintf(source, sizeof source, "%s, section \"Camera Paths\"", gTrackName);
    if (bytes < 64) {
        QKFatalError("Camera: %s: %u bytes, too few for its 60-byte header and path count.", source,
                     unsigned(bytes));
        return -1;
    }
    return BezierSetInstall(&sPaths, section + 60, bytes - 60, BEZIER_PATH_DIMENSIONS, source) ? 0 : -1;
}

uint32_t CameraPathCount() { return BezierSetCount(&sPaths); }

const void *CameraTrackPath(uint32_t n) { return BezierSetGet(&sPaths, n); }

float CameraEaseInOut(float x)
{
    const float e = x < 0.5f ? 2.0f * x * x : 1.0f - 2.0f * (1.0f - x) * (1.0f - x);
    return x + (e - x) * x;
}

// ---- history rings

static CameraHistory *RingInUse(CameraRecord *record) { return &record->history[record->historyInUse & 1u]; }

// Stores samples on a 20 ms grid counted from oldestTime. With the oldest at 1000 and 3 samples,
// time 1060 gives n = 3 and appends. Time 1020 gives n = 1, so the samples from there on are
// dropped and replaced, as after a rewind. Time 1080 gives n = 4, a gap, and the ring starts
// afresh.
void CameraHistoryRecord(uint32_t time, const QKVector *position, const QKVector *velocity, const QKVector *forward)
{
    CameraRecord *record = Current();
    if (!record) return;
    CameraHistory *ring = RingInUse(record);
    if (time < ring->oldestTime) ring->oldest = ring->count = ring->oldestTime = 0;
    uint32_t slot;
    if (ring->count == 0) {
        ring->oldest = 0;
        ring->oldestTime = time;
        slot = 0;
    } else {
        const uint32_t n = uint32_t(QKTruncToInt(float(time - ring->oldestTime) * 0.05f));
        if (n > ring->count) {
            ring->oldest = ring->count = 0;
            ring->oldestTime = time;
            slot = 0;
        } else {
            if (n < ring->count) ring->count = n;
            // The ring is full: the new sample takes the oldest one's place, and the start moves
            // on by one slot and 20 ms. The count drops here because it is raised again below for
            // every case.
            if (n == CAMERA_HISTORY_SAMPLES) {
                slot = ring->oldest;
                ring->oldest = (ring->oldest + 1) % CAMERA_HISTORY_SAMPLES;
                ring->count--;
                ring->oldestTime += 20;
            } else {
                slot = (ring->oldest + n) % CAMERA_HISTORY_SAMPLES;
            }
        }
    }
    ring->count++;
    ring->position[slot] = *position;
    ring->velocity[slot] = *velocity;
    ring->forward[slot] = *forward;
}

// Interpolates between two neighbouring samples of the current camera's ring. With 3 samples from
// time 1000, time 1030 gives u = 1.5 and mixes samples 1 and 2 equally. From 1040 on there is no
// later neighbour, so it returns 0 and leaves the outputs untouched; CameraSampleTarget then asks
// the car.
uint32_t CameraHistorySample(uint32_t time, QKVector *position, QKVector *velocity, QKVector *forward)
{
    CameraRecord *record = Current();
    if (!record) return 0;
    const CameraHistory *ring = RingInUse(record);
    const float u = float(int32_t(time - ring->oldestTime)) * 0.05f;
    const int32_t n = QKTruncToInt(u);
    const float a = u - float(n);
    // Signed: a ring of 0 or 1 samples has nothing to interpolate.
    if (n < 0 || n > int32_t(ring->count) - 2) return 0;
    const uint32_t i = (ring->oldest + uint32_t(n)) % CAMERA_HISTORY_SAMPLES;
    const uint32_t j = (i + 1) % CAMERA_HISTORY_SAMPLES;
    QKVectorLerp(&ring->position[i], &ring->position[j], a, position);
    QKVectorLerp(&ring->velocity[i], &ring->velocity[j], a, velocity);
    QKVectorLerp(&ring->forward[i], &ring->forward[j], a, forward);
    return 1;
}

// ---- target sampling

void CameraSampleTarget(CameraRecord *record)
{
    CameraMotion &m = gCameraMotion;
    const uint32_t time = WorldTime(record);
    if (record->target != QK_NO_OBJECT && CarGetIndex(record->target) == -1) {
        // The followed car left its slot: follow the first local player's
        // car, and nothing when no slot holds a car.
        record->target = QK_NO_OBJECT;
        for (uint32_t tries = 0; tries < GAMECONTROL_SLOTS; tries++) {
            // The % operator keeps the sign of a negative number, so the second step brings any
            // value into 0 to 39; -1 becomes 39. The search advances gPlayerDriver itself, which
            // ends on the slot whose car was found.
            const int32_t slot = ((gPlayerDriver % 40) + 40) % 40;
            if (gDriverSlots[slot].carObject != QK_NO_OBJECT && CarGetIndex(gDriverSlots[slot].carObject) != -1) {
                gPlayerDriver = slot;
                record->target = gDriverSlots[slot].carObject;
                break;
            }
            gPlayerDriver = (slot + 1) % 40;
        }
        SetViewedDriver(record->target);
    }
    if (record->target == QK_NO_OBJECT) {
        m.targetBody = nullptr;
        // With no car to follow, a fixed point 20000 up with zero velocity stands in, so the chase
        // code still has a position and a heading to work from.
        QKMatrixIdentity(&m.targetMatrix);
        m.targetMatrix.m[3][0] = 0.0f;
        m.targetMatrix.m[3][1] = 20000.0f;
        m.targetMatrix.m[3][2] = 10.0f;
        m.targetVelocity = Vec(0, 0, 0);
    } else {
        RigidBody *body = reinterpret_cast<RigidBody *>(QKGameObjectSend(record->target, MSG_GET_BODY));
        m.targetBody = body;
        // The time is requested before MSG_GET_MATRIX is sent, here and in CameraBuildMatrix. Keep
        // that order, so that car and camera are posed for the same moment.
        CarSetInterpolationRequest(time, ObjectFraction(ObjectOf(record->target), time));
        QKVector position, velocity, forward;
        if (CameraHistorySample(time, &position, &velocity, &forward)) {
            // A history sample replaces only the position and the Z axis. The X and Y axes stay
            // from the last full matrix, and UpsideDown reads its value from that Y axis.
            SetRow(m.targetMatrix, 3, position, 1.0f);
            SetRow(m.targetMatrix, 2, forward, 0.0f);
            m.targetVelocity = velocity;
        } else {
            const QKMatrix *matrix =
                reinterpret_cast<const QKMatrix *>(QKGameObjectSend(record->target, MSG_GET_MATRIX));
            if (matrix) m.targetMatrix = *matrix;
            m.targetVelocity = body ? body->velocity : Vec(0, 0, 0);
        }
    }
    record->targetPosition = Row(m.targetMatrix, 3);
    record->targetVelocity = m.targetVelocity;
    record->targetVelocity.w = 0.0f;
}

// ---- chase placement

static void Attract(QKVector &sum, float &weight, const QKVector &point, const QKVector &target, float w)
{
    // Collects weighted offsets from the old target; CameraChasePlace later divides by the total
    // weight and adds the target back, which gives the weighted mean of the points. Points at 0
    // with weight 1 and at 100 with weight 3 average to 75.
    sum = Add(sum, Scale(Sub(point, target), w));
    weight += w;
}

// The horizontal part of the target's Z axis, normalised; false when it has
// no length.
static bool Heading(QKVector *out)
{
    const QKVector &z = Row(gCameraMotion.targetMatrix, 2);
    QKVector h = Vec(z.x, 0.0f, z.z);
    const float length = Length(h);
    if (length == 0.0f) return false;
    *out = Scale(h, 1.0f / length);
    return true;
}

// Adds to the sums that CameraChasePlace has opened, so it only makes sense between their clearing
// and the division. The weight grows with speed: 300 gives 3, and 500 or more gives 5. At speed
// 500 and distance 45000 the look target shifts ahead by 45000 * 5 / 262, about 860. The same
// weight holds the eye back near where it is, except on a reset, when the old eye means nothing.
void CameraAddLookAhead(CameraRecord *record)
{
    CameraMotion &m = gCameraMotion;
    QKVector d = m.targetVelocity;
    d.w = 0.0f;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return;
    const float length = QKVectorNormalise(&d);
    const float w2 = std::fmin(5.0f, 0.01f * length);
    Attract(m.lookSum, m.lookWeight, Add(record->targetPosition, Scale(d, record->distance)), m.lookTarget, w2);
    if (!(record->flags & CAMERA_REINIT)) Attract(m.eyeSum, m.eyeWeight, record->eye, m.eyeTarget, w2);
}

// Picks a horizontal direction by the source bits, then sets eye and look targets as weighted
// means. Source values other than 0, 1 and 2 leave chaseDirection alone, which is how Side-on, Pit
// and Chase Reverse pass in their own direction from CameraProcess.
void CameraChasePlace(CameraRecord *record)
{
    CameraMotion &m = gCameraMotion;
    const uint32_t source = record->flags & CAMERA_DIRECTION_MASK;
    if (source == 0 || (source == 2 && record->orbitYaw == -1.0f)) {
        QKVector h;
        if (Heading(&h)) m.chaseDirection = h;
    } else if (source == 1) {
        const QKVector &z = Row(m.targetMatrix, 2);
        QKVector h = Vec(z.x, 0.0f, z.z);
        QKVectorNormalise(&h);
        h = Scale(h, 5.0f);
        const QKVector v = Vec(m.targetVelocity.x * 0.1f, 0.0f, m.targetVelocity.z * 0.1f);
        if (record->flags & CAMERA_REINIT) record->chaseMemory = h;
        // The remembered unit direction counts 250, the car's heading 5 and the travel direction a
        // tenth of the speed, so the camera swings round by a small share each tick. At speed 50
        // travel weighs as much as heading; faster than that, it outweighs heading when the car
        // slides or rolls backwards.
        QKVector sum = Add(Add(Scale(record->chaseMemory, 250.0f), h), v);
        if (Length(sum) > 0.5f) {
            QKVectorNormalise(&sum);
            record->chaseMemory = m.chaseDirection = sum;
        } else {
            record->chaseMemory = m.chaseDirection = h;
        }
    } else if (source == 2) {
        m.chaseDirection.x = std::sin(record->orbitYaw);
        m.chaseDirection.z = std::cos(record->orbitYaw);
    }
    record->chaseMemory.w = m.chaseDirection.w = 0.0f;

    m.lookSum = m.eyeSum = Vec(0, 0, 0);
    m.lookWeight = m.eyeWeight = 0.0f;
    const QKVector &target = record->targetPosition;
    const QKVector chase = Scale(m.chaseDirection, record->distance);
    Attract(m.lookSum, m.lookWeight, target, m.lookTarget, 1.0f);
    Attract(m.eyeSum, m.eyeWeight, Sub(target, chase), m.eyeTarget, 1.0f);
    CameraAddLookAhead(record);

    // The chase offset raised about the horizontal axis across the direction.
    const float dx = m.chaseDirection.x, dz = m.chaseDirection.z;
    const float c = std::cos(record->elevation), s = std::sin(record->elevation);
    // Turns the offset in the vertical plane through the chase direction. For distance 45000 and
    // elevation -0.34 the eye comes out about 42400 behind the target and 15000 above it.
    const float r[3][3] = {
        {c + (1.0f - c) * dz * dz, s * dx, -(1.0f - c) * dx * dz},
        {-s * dx, c, -s * dz},
        {-(1.0f - c) * dx * dz, s * dz, c + (1.0f - c) * dx * dx},
    };
    const QKVector o = Vec(chase.x * r[0][0] + chase.y * r[1][0] + chase.z * r[2][0],
                           chase.x * r[0][1] + chase.y * r[1][1] + chase.z * r[2][1],
                           chase.x * r[0][2] + chase.y * r[1][2] + chase.z * r[2][2]);
    const float speed = Length(m.targetVelocity);
    // The raised position has weight 256 up to speed 1600 and then fades, to 128 at 3200. At high
    // speed the level position and the pull of the old eye thus count for more, and the eye sinks
    // and trails a little.
    const float w = speed == 0.0f ? 256.0f : std::fmin(256.0f, 409600.0f / speed);
    m.elevatedWeight = w;
    Attract(m.eyeSum, m.eyeWeight, Sub(target, o), m.eyeTarget, w);
    Attract(m.lookSum, m.lookWeight, target, m.lookTarget, w);

    // The weights include at least the 1 added for the level position, so neither division can be
    // by zero.
    m.lookTarget = Add(m.lookTarget, Scale(m.lookSum, 1.0f / m.lookWeight));
    m.eyeTarget = Add(m.eyeTarget, Scale(m.eyeSum, 1.0f / m.eyeWeight));
}

// Must run between CameraChasePlace and CameraSpringUpdate, because it edits the eye target the
// spring is about to use. Only the change of speed along the direction of travel counts: it pulls
// the eye back under acceleration and forward under braking. A steady gain of 10 per tick moves
// the eye 100 in the first tick and approaches 1000. Replays and cars not driven by the player get
// none.
static void AccelerationOffset(CameraRecord *record)
{
    CameraMotion &m = gCameraMotion;
    const uint32_t carFlags = record->target == QK_NO_OBJECT ? 0 : CarGetFlags(record->target);
    if ((record->flags & CAMERA_REINIT) || !(carFlags & CAR_FLAG_PLAYER_DRIVEN) ||
        (carFlags & CAR_FLAG_AI_DRIVES_PLAYER) || (gReplayState & REPLAY_PLAYBACK)) {
        record->accelOffset = Vec(0, 0, 0);
        return;
    }
    const QKVector a = Scale(Sub(m.targetVelocity, record->previousTargetVelocity), 100.0f);
    QKVector d = m.targetVelocity;
    d.w = 0.0f;
    QKVectorNormalise(&d);
    const QKVector along = Scale(d, Dot(a, d));
    record->accelOffset = Add(Scale(record->accelOffset, 0.9f), Scale(along, 0.1f));
    m.eyeTarget = Sub(m.eyeTarget, record->accelOffset);
}

// ---- the spring

void CameraSpringAxis(float *p, float *v, float target, float response)
{
    // A damped spring stepped once per tick; a smaller response is quicker, and 0 would divide by
    // zero. From rest at 0 with target 100 and response 2, v becomes (200 + 2) / 4 = 50.5 and p
    // 50.5, then v 25.25 and p 75.75. The r2 * 0.5 term adds 0.5 to the velocity each tick,
    // whatever the error.
    const float r2 = response * response;
    *v = *v + (2.0f * (target - *p - response * *v) + r2 * 0.5f) / r2;
    // With no speed at all the position still creeps one unit towards the target, so it does not
    // stand still short of it.
    if (*v == 0.0f) {
        if (*p < target)
            *p += 1.0f;
        else if (*p > target)
            *p -= 1.0f;
    } else {
        *p += *v;
    }
}

void CameraSpringUpdate(CameraRecord *record)
{
    const CameraMotion &m = gCameraMotion;
    const bool reinit = record->flags & CAMERA_REINIT;
    if (!(record->flags & CAMERA_EYE_FIXED)) {
        if (reinit) {
            record->eyeVelocity = m.targetVelocity;
            // After a reset the eye is put one tick's travel before its target with the target's
            // velocity. CameraBuildMatrix adds the velocity times the tick fraction, so the view
            // reaches the target exactly at the next tick. The look point below is treated alike.
            record->eye = Sub(m.eyeTarget, m.targetVelocity);
        } else {
            CameraSpringAxis(&record->eye.x, &record->eyeVelocity.x, m.eyeTarget.x, record->eyeResponse);
            CameraSpringAxis(&record->eye.y, &record->eyeVelocity.y, m.eyeTarget.y, record->eyeHeightResponse);
            CameraSpringAxis(&record->eye.z, &record->eyeVelocity.z, m.eyeTarget.z, record->eyeResponse);
        }
    }
    if (!(record->flags & CAMERA_LOOK_FIXED)) {
        if (reinit) {
            record->lookVelocity = m.targetVelocity;
            record->look = Sub(m.lookTarget, m.targetVelocity);
        } else {
            CameraSpringAxis(&record->look.x, &record->lookVelocity.x, m.lookTarget.x, record->lookResponse);
            CameraSpringAxis(&record->look.y, &record->lookVelocity.y, m.lookTarget.y, record->lookResponse);
            CameraSpringAxis(&record->look.z, &record->lookVelocity.z, m.lookTarget.z, record->lookResponse);
        }
    }
    record->eye.w = record->look.w = 1.0f;
    record->eyeVelocity.w = record->lookVelocity.w = 0.0f;
}

// ---- modes with a motion of their own

// 0 upright, 1 upside down.
static float UpsideDown()
{
    // Reads the height of the car's Y axis: 0.5 or more gives 0, lying on its side (0) gives 0.5,
    // and -0.5 or less gives 1.
    const float k = (gCameraMotion.targetMatrix.m[1][1] - 0.5f) / -1.0f;
    return std::fmin(1.0f, std::fmax(0.0f, k));
}

// Eye and look are in car space and do not move there; CameraBuildMatrix applies the car's motion,
// hence the zero velocities. The table index needs Wheel, Roof, Bonnet and Nose to be consecutive
// mode numbers, with entry 0 for In-car (R). On Nose the height falls from 2000 to 0 as the car
// turns over.
static void CarMountedEye(CameraRecord *record)
{
    static const float kOffsets[5][3] = {{0, 2000, -10000}, {5000, 4000, -8000}, {0, 10000, -11000},
                                         {0, 4000, 2000},   {0, 2000, 10000}};
    const uint32_t mode = record->mode;
    const int i = mode == CAMERA_MODE_IN_CAR_REVERSE ? 0 : int(mode) - int(CAMERA_MODE_WHEEL) + 1;
    QKVector eye = Vec(kOffsets[i][0], kOffsets[i][1], kOffsets[i][2], 1.0f);
    if (mode == CAMERA_MODE_NOSE) eye.y = 2000.0f - 2000.0f * UpsideDown();
    record->eye = eye;
    record->look = Vec(eye.x, eye.y, eye.z + 100000.0f, 1.0f);
    record->eyeVelocity = record->lookVelocity = Vec(0, 0, 0);
}

// Treats the eye as a head on a spring in car space. It goes on at its own velocity, is pushed
// against the car's change of velocity, and is drawn back by a quarter of its distance from rest.
// A car gaining 1000 forward in one tick pushes the head back by 40. Sideways displacement also
// tilts the view: 100 to one side asks for 0.02 rad of roll.
static void InCarHead(CameraRecord *record)
{
    const CameraMotion &m = gCameraMotion;
    const QKVector rest = Vec(0.0f, 1900.0f - 1700.0f * UpsideDown(), 800.0f, 1.0f);
    if (record->flags & CAMERA_REINIT) {
        record->eye = rest;
        record->eyeVelocity = record->lookVelocity = Vec(0, 0, 0);
        record->look = Vec(0.0f, 0.0f, 100000.0f, 1.0f);
        SetAngle(record->roll, 0.0f);
        record->previousTargetVelocity = m.targetVelocity;
    }
    const QKVector p = Add(record->eye, record->eyeVelocity);
    QKVector g;
    const QKVector change = Sub(record->previousTargetVelocity, m.targetVelocity);
    QKMatrixUnrotateVectorTo(&m.targetMatrix, &change, &g);
    g = Vec(g.x * 0.2f, g.y * 0.06f, g.z * 0.04f);
    const QKVector s = Scale(Sub(p, rest), 0.25f);
    QKVector eye = Sub(Add(p, g), s);
    eye.w = 1.0f;
    record->eyeVelocity = Sub(eye, record->eye);
    record->eye = eye;
    record->roll.desired = -0.0002f * eye.x;
}

static float Decay(float speed, float by)
{
    if (speed > 0.0f) return std::fmax(0.0f, speed - by);
    if (speed < 0.0f) return std::fmin(0.0f, speed + by);
    return 0.0f;
}

// A left drag builds up a yaw rate that dies away after release, while pitch follows the drag of
// the current tick only. A right drag adds to strafe and forward speed, or vertical speed with the
// left Shift key; both buttons together accelerate forward. A speed not driven this tick decays by
// 200. The strafe axis gets no pitch, so strafing stays level.
static void Fly(CameraRecord *record)
{
    CameraMotion &m = gCameraMotion;
    m.flyYaw += m.flyYawRate;
    m.flyPitch += m.flyPitchRate;
    int32_t x, y;
    QKInputGetPointer(&x, &y);
    const float dx = float(x - m.flyMouseX), dy = float(y - m.flyMouseY);
    m.flyMouseX = x;
    m.flyMouseY = y;
    QKVector f = Vec(0, 0, 1), r = Vec(1, 0, 0), u = Vec(0, 1, 0);
    QKVectorRotateX(&f, m.flyPitch);
    QKVectorRotateY(&f, m.flyYaw);
    QKVectorRotateY(&r, m.flyYaw);
    QKVectorRotateX(&u, m.flyPitch);
    QKVectorRotateY(&u, m.flyYaw);
    const bool left = QKInputIsDown(gQKCtlMouseLeft), right = QKInputIsDown(gQKCtlMouseRight);
    if (left) {
        m.flyYawRate -= dx * 0.0001f;
        m.flyPitchRate = dy * -0.002f;
    } else {
        m.flyPitchRate = 0.0f;
        m.flyYawRate = Decay(m.flyYawRate, 0.001f);
    }
    bool forward = false, strafe = false, vertical = false;
    if (right && !left) {
        m.flyStrafe -= dx * 100.0f;
        strafe = true;
        if (QKInputIsDown(gQKCtlKeyLShift)) {
            m.flyVertical -= dy * 100.0f;
            vertical = true;
        } else {
            m.flyForward -= dy * 100.0f;
            forward = true;
        }
    } else if (right && left) {
        m.flyForward += 100.0f;
        forward = true;
    }
    if (!forward) m.flyForward = Decay(m.flyForward, 200.0f);
    if (!strafe) m.flyStrafe = Decay(m.flyStrafe, 200.0f);
    if (!vertical) m.flyVertical = Decay(m.flyVertical, 200.0f);
    QKVector eye = Add(Add(Add(record->eye, Scale(f, m.flyForward)), Scale(r, m.flyStrafe)), Scale(u, m.flyVertical));
    eye.w = 1.0f;
    QKVector look = Add(eye, Scale(f, 100000.0f));
    look.w = 1.0f;
    if (record->flags & CAMERA_REINIT) {
        record->eyeVelocity = record->lookVelocity = Vec(0, 0, 0);
    } else {
        // The velocity is the step just made, so draws between ticks go on at the same pace. After
        // a reset the old position is no guide, and zero is used.
        record->eyeVelocity = Sub(eye, record->eye);
        record->lookVelocity = Sub(look, record->look);
    }
    record->eye = eye;
    record->look = look;
}

static void StepAngle(CameraAngle &angle, bool snap)
{
    if (snap) {
        angle.actual = angle.desired;
        angle.step = 0.0f;
    } else {
        angle.actual += angle.step;
        angle.step = angle.desired - angle.actual;
    }
}

// ---- the tick

void CameraProcess(QKGameObject *object)
{
    // Comes first because CameraHistorySample, called while sampling the target, works on the
    // current camera and not on a record passed to it.
    CameraSetCurrent(object);
    CameraRecord *record = CameraGetRecord(object);
    if (!record) return;
    CameraMotion &m = gCameraMotion;
    CameraSampleTarget(record);
    const uint32_t t = WorldTime(record);
    bool autoZoom = false, snapZoom = false;
    float zoomMultiplier = 1.0f;
    bool chase = false;
    switch (record->mode) {
    case CAMERA_MODE_CHASE:
    case CAMERA_MODE_HELI:
    case CAMERA_MODE_CHASE2:
    case CAMERA_MODE_CHASE3: chase = true; break;
    case CAMERA_MODE_LOCKED:
        autoZoom = true;
        record->zoom.desired = 0.5f;
        chase = true;
        break;
    case CAMERA_MODE_CLOSE_HELI:
        record->zoom.desired = 0.5f;
        chase = true;
        break;
    case CAMERA_MODE_GLORY:
    case CAMERA_MODE_GLORY2: {
        const float f = gCameraGloryFactor, T = float(t);
        // The distance swings between 45000 and 80000 and the elevation below between -0.1 and
        // -0.6, at unequal rates, so the shot does not visibly repeat. The orbit adds 0.01 rad per
        // tick at factor 1, a full turn in about 628 ticks; Glory2 doubles all three rates.
        record->distance = m.targetBody ? 62500.0f + 17500.0f * std::sin(T * f * 0.0001f) : 100000.0f;
        record->orbitYaw += 0.01f * f;
        if (record->orbitYaw > float(2.0 * M_PI)) record->orbitYaw -= float(2.0 * M_PI);
        record->elevation = -0.1f - 0.25f * (std::sin(f * T * 0.00035f) + 1.0f);
        chase = true;
        break;
    }
    case CAMERA_MODE_SIDE_ON:
    case CAMERA_MODE_PIT:
    case CAMERA_MODE_CHASE_REVERSE: {
        QKVector h;
        if (!Heading(&h)) h = m.chaseDirection;
        if (record->mode == CAMERA_MODE_SIDE_ON) {
            // The eye lies opposite to chaseDirection. For a car heading along +Z, Side-on stands
            // on the +X side level with it, Pit on the -X side looking down at 55 degrees, and
            // Chase Reverse ahead of the car looking back.
            m.chaseDirection = Vec(-h.z, 0.0f, h.x);
            record->elevation = 0.0f;
        } else if (record->mode == CAMERA_MODE_PIT) {
            m.chaseDirection = Vec(h.z, 0.0f, -h.x);
            record->elevation = -0.9599311f;
        } else {
            m.chaseDirection = Vec(-h.x, 0.0f, -h.z);
            record->elevation = -0.35f;
        }
        chase = true;
        break;
    }
    case CAMERA_MODE_IN_CAR: InCarHead(record); break;
    case CAMERA_MODE_IN_CAR_REVERSE:
    case CAMERA_MODE_WHEEL:
    case CAMERA_MODE_ROOF:
    case CAMERA_MODE_BONNET:
    case CAMERA_MODE_NOSE: CarMountedEye(record); break;
    case CAMERA_MODE_FLY: Fly(record); break;
    case CAMERA_MODE_TV: {
        const CameraShotStep step = CameraTVUpdate(record);
        chase = step.chase;
        autoZoom = step.autoZoom;
        snapZoom = step.snapZoom;
        zoomMultiplier = step.zoomMultiplier;
        break;
    }
    case CAMERA_MODE_PATH: CameraPathUpdate(record); break;
    case CAMERA_MODE_SEQUENCER: CameraShotUpdate(record); break;
    default: break;
    }
    if (chase) {
        CameraChasePlace(record);
        if (record->mode == CAMERA_MODE_CHASE3) AccelerationOffset(record);
        CameraSpringUpdate(record);
        if (record->mode == CAMERA_MODE_CHASE || record->mode == CAMERA_MODE_CHASE2 ||
            record->mode == CAMERA_MODE_CHASE3)
            record->zoom.desired = std::fmin(1.15f, 1.0f + Length(record->lookVelocity) * 1.678061e-5f);
    }
    // Extends the locked path once 980 ms have gone by since its start, which is the first time
    // the count of whole 20 ms steps passes 48.
    if ((record->flags & CAMERA_LOCKED_SPLINE) && QKTruncToInt(float(int32_t(t - record->lockedStartTime)) / 20.0f) > 48)
        CameraLockedPathExtend(record, record->target, &record->targetPosition, &record->targetVelocity, t,
                               CAMERA_LOCKED_TICKS);
    if (autoZoom) {
        const float d = Length(Sub(record->targetPosition, record->eye));
        // The angle covered by something 60000 in radius, as a fraction of a right angle: distance
        // 60000 gives 1 and 600000 about 0.13. The shot's multiplier is applied after the clamp,
        // so the result may leave the range 0.05 to 1.
        const float z = 2.0f * std::atan(60000.0f / d) * 0.63661975f;
        record->zoom.desired = std::fmin(1.0f, std::fmax(0.05f, z)) * zoomMultiplier;
        if (snapZoom) {
            record->zoom.actual = record->zoom.desired;
            record->zoom.step = 0.0f;
        }
    }
    const bool snap = record->flags & CAMERA_REINIT;
    StepAngle(record->roll, snap);
    StepAngle(record->pitch, snap);
    StepAngle(record->yaw, snap);
    StepAngle(record->zoom, snap);
    // Cleared only after the mode code, the springs and the angles have all read it; earlier, some
    // of them would ease while others jumped.
    record->flags &= ~uint32_t(CAMERA_REINIT);
    QKVector look;
    CameraBuildMatrix(object, record, t, &look, &record->matrix);
    // Saved last, because InCarHead and AccelerationOffset in the next tick compare the new
    // velocity with this one.
    record->previousTargetVelocity = record->targetVelocity;
}

// ---- matrix and projection

// Turns the pair of axes by an angle: p := cos p - sin q, q := sin p + cos q.
static void Turn(QKVector &p, QKVector &q, float angle)
{
    if (angle == 0.0f) return;
    const float c = std::cos(angle), s = std::sin(angle);
    const QKVector p2 = Sub(Scale(p, c), Scale(q, s)), q2 = Add(Scale(p, s), Scale(q, c));
    p = p2;
    q = q2;
}

// Poses the camera at any time near the last tick without changing the record, so CameraDraw can
// call it twice. It starts from the record's stored matrix, which supplies the axes when eye and
// look give none.
void CameraBuildMatrix(QKGameObject *object, CameraRecord *record, uint32_t time, QKVector *lookOut, QKMatrix *out)
{
    const float a = ObjectFraction(object, time);
    QKVector eye = Add(record->eye, Scale(record->eyeVelocity, a));
    QKVector look = Add(record->look, Scale(record->lookVelocity, a));
    if (record->mode == CAMERA_MODE_PATH) CameraPathPose(record, time, &eye, &look);
    if (record->flags & CAMERA_LOCKED_SPLINE) CameraLockedShotLook(record, time, &look);
    QKMatrix m = record->matrix;
    if (!(record->flags & CAMERA_CAR_RELATIVE)) {
        QKVector z = Sub(look, eye);
        const QKVector x = Vec(z.z, 0.0f, -z.x);  // (0, 1, 0) x Z
        // A look point on the eye or straight above or below it gives no
        // axes: keep the last ones instead of turning the view.
        if (Length(z) > 0.0f && Length(x) > 0.0f) {
            QKVectorNormalise(&z);
            QKVector xn = Vec(z.z, 0.0f, -z.x);
            QKVectorNormalise(&xn);
            const QKVector y = Vec(z.y * xn.z - z.z * xn.y, z.z * xn.x - z.x * xn.z, z.x * xn.y - z.y * xn.x);
            SetRow(m, 0, xn, 0.0f);
            SetRow(m, 1, y, 0.0f);
            SetRow(m, 2, z, 0.0f);
        }
    } else {
        QKMatrix car;
        QKMatrixIdentity(&car);
        if (record->target != QK_NO_OBJECT) {
            CarSetInterpolationRequest(time, ObjectFraction(ObjectOf(record->target), time));
            const QKMatrix *reply =
                reinterpret_cast<const QKMatrix *>(QKGameObjectSend(record->target, MSG_GET_MATRIX));
            if (reply) car = *reply;
        }
        eye.w = look.w = 1.0f;
        QKMatrixTransformPoint(&car, &eye);
        QKMatrixTransformPoint(&car, &look);
        // A car-relative view takes the car's own axes; the look point is transformed but does not
        // steer the view. That is why In-car (R) gets its backward view from a yaw of pi in the
        // mode table.
        for (int r = 0; r < 3; r++) SetRow(m, r, Row(car, r), 0.0f);
    }
    SetRow(m, 3, eye, 1.0f);
    QKVector X = Row(m, 0), Y = Row(m, 1), Z = Row(m, 2);
    // Yaw, pitch and roll turn the camera about its own axes, each starting from the result of the
    // one before, so the order cannot be changed freely.
    Turn(X, Z, a * record->yaw.step + record->yaw.actual);
    Turn(Z, Y, a * record->pitch.step + record->pitch.actual);
    Turn(Y, X, a * record->roll.step + record->roll.actual);
    SetRow(m, 0, X, 0.0f);
    SetRow(m, 1, Y, 0.0f);
    SetRow(m, 2, Z, 0.0f);
    *out = m;
    look.w = 1.0f;
    if (lookOut) *lookOut = look;
}

// Zoom multiplies the angle itself, so a larger zoom means a wider view. Width 32 at distance 15
// gives about 1.64 rad at zoom 1 and 0.82 at 0.5; from about 1.22 upwards the limit of 2 rad
// holds.
float CameraFieldOfView(float zoom)
{
    const CameraMonitor &mon = gCameraMonitor;
    const float z = zoom * mon.zoomModifier;
    return std::fmin(2.0f, 2.0f * std::atan(mon.width / (2.0f * mon.distance)) * z);
}

// A narrower view pushes the near plane out: 1.64 rad stays at 2000, 0.82 gives about 6300, and 10
// degrees or less reaches 10000. The in-car modes keep 2000 at any zoom.
float CameraNearClipFor(uint32_t mode, float fov)
{
    if (mode == CAMERA_MODE_IN_CAR || mode == CAMERA_MODE_IN_CAR_REVERSE) return 2000.0f;
    const float n = 2000.0f + (fov - float(M_PI_2)) * -0.7161972f * 8000.0f;
    return std::fmin(10000.0f, std::fmax(2000.0f, n));
}

// Speed along the track at the car's node, scaled to reach 1 at 5000 per tick. The absolute value
// makes driving the wrong way count the same. Car-relative modes use the target's velocity, since
// their eye velocity is in car space.
float CameraTextureFraction(const CameraRecord *record)
{
    if (!IsCarMounted(record->mode) || record->target == QK_NO_OBJECT) return 0.0f;
    TrackPosition position;
    float along;
    CarGetTrackPosition(record->target, &position, &along);
    if (position.node == -1) return 0.0f;
    const TrackAINode *node = TrackAIGetNode(position.node, position.set);
    if (!node) return 0.0f;
    const QKVector &vel = record->flags & CAMERA_CAR_RELATIVE ? record->targetVelocity : record->eyeVelocity;
    const QKVector dir = Vec(node->forward[0], node->forward[1], node->forward[2]);
    return std::fmin(1.0f, std::fabs(Dot(dir, vel)) * 0.0002f);
}

static float Radians(float degrees) { return degrees * float(M_PI / 180.0); }

void CameraDraw(QKGameObject *object, uint32_t t)
{
    CameraSetCurrent(object);
    CameraRecord *record = CameraGetRecord(object);
    if (!record || !record->frame) return;
    CameraMotion &m = gCameraMotion;
    const float a = ObjectFraction(object, t);
    QKVector look;
    CameraBuildMatrix(object, record, t, &look, &record->frame->local);
    QKFrameInvalidate(record->frame);
    const QKWorld *world = WorldOf(record);
    // The earlier matrix is posed 10 ms back at clock rate 1 and in proportion at other rates. At
    // rate 0 both poses share one time.
    const uint32_t back = world ? uint32_t(QKTruncToInt(10.0f * world->clock.rate)) : 10u;
    CameraBuildMatrix(object, record, t - back, nullptr, &gCameraPreviousMatrix);

    const CameraMonitor &mon = gCameraMonitor;
    const float z = (record->zoom.actual + a * record->zoom.step) * mon.zoomModifier;
    const float fov = CameraFieldOfView(record->zoom.actual + a * record->zoom.step);
    gCameraNearClip = CameraNearClipFor(record->mode, fov);
    QKCameraSetFov(fov * 0.75f);
    const float f = gQKDetailDistanceFactor, h = std::tan(fov * 0.5f);
    // Both distances grow as the view narrows. With a detail factor of 2 and a 90 degree view, the
    // detail scale is 3000000 while the clip scale stays at 1500000, because a factor above 1
    // raises only its upper limit.
    gViewDetailScale = f * 1500000.0f / h;
    gViewClipScale = std::fmin(std::fmin(f, 1.0f) * 1500000.0f / h, f * 3000000.0f);

    // Each monitor rotation goes to the present and the earlier matrix alike, so their difference
    // is still the camera's own motion. Yaw and pitch shrink with the zoom, roll does not.
    if (mon.yaw != 0.0f) {
        QKFrameRotateY(record->frame, Radians(-(mon.yaw * z)));
        QKMatrixRotateY(&gCameraPreviousMatrix, Radians(-(mon.yaw * z)));
    }
    float pitch = mon.pitch;
    // Adds the angle of 128 screen lines in degrees, the unit of mon.pitch. The height test avoids
    // dividing by zero.
    if (record->mode == CAMERA_MODE_SEQUENCER && (CameraCustomShotFlags() & 8u) && gQKScreenHeight)
        pitch += (128.0f / float(gQKScreenHeight)) * gQKFieldOfView * float(180.0 / M_PI);
    if (pitch != 0.0f) {
        QKFrameRotateX(record->frame, Radians(pitch * z));
        QKMatrixRotateX(&gCameraPreviousMatrix, Radians(pitch * z));
    }
    if (mon.roll != 0.0f) {
        QKFrameRotateZ(record->frame, Radians(mon.roll));
        QKMatrixRotateZ(&gCameraPreviousMatrix, Radians(mon.roll));
    }
    QKFrameSetCamera(record->frame);
    QKMatrixInvertRigid(&gCameraPreviousMatrix, &gCameraPreviousInverse);

    // Finishes what CameraSetMode prepared for Fly. It must come after the new field of view has
    // been set, because gQKProjectionDistance is the value the kept size depends on. The moved eye
    // is picked up by the next tick.
    if (m.flyZoomPending) {
        record->eye = Sub(record->targetPosition, Scale(m.flyForwardAxis, gQKProjectionDistance / m.flyZoomScale));
        record->eye.w = 1.0f;
        record->flags = CAMERA_REINIT;
        m.flyZoomPending = 0;
    }
    // RingInUse selects by this bit, so history calls switch to the other ring after each draw.
    record->historyInUse ^= 1u;

    MaterialsAnimateByFraction(CameraTextureFraction(record));
}
