// Locked shots, TV cameras, camera paths and scripted shots of the camera.
#include "game/view/CameraShot.h"

#include "engine/QKDebug.h"
#include "game/shell/ShellStubs.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackStubs.h"
#include "game/track/TrackTVCameras.h"
#include "game/view/Bezier.h"
#include "game/view/Camera.h"

#include <cmath>
#include <cstring>

// Drives the camera's eye, look point, roll and zoom for shots that follow a plan: a spline
// predicted ahead of a car, a stored camera path, a chosen TV camera or a scripted move between
// two poses. The update functions write eye and look straight into the record, with the step just
// taken as velocity, and for roll and zoom mostly set desired values. Paths and TV shots are timed
// from the record's shot start, locked splines from their own start time. One custom path and one
// custom shot are held for the whole module, so all camera records share them.
uint32_t gCameraSequenceTVGroups = 0;

static const void *sCustomPath = nullptr;
static CameraShot sCustomShotCopy;
static CameraShot *sCustomShot = nullptr;

static const float kDegreesToRadians = float(2.0 * M_PI / 360.0);
static const float kRadiansToDegrees = float(360.0 / (2.0 * M_PI));
static const uint32_t kTVChoiceTicks = 5;
static const uint32_t kTVForcedSwitchMs = 10000;
static const uint32_t kCentreLine = 6;

// Results of Add, Sub and Scale carry w = 0, as a direction does; Point gives w = 1. Code that
// stores such a sum as a position has to set w to 1 afterwards.
static QKVector Vec(float x, float y, float z, float w = 0.0f) { return QKVector{x, y, z, w}; }
static QKVector Add(const QKVector &a, const QKVector &b) { return Vec(a.x + b.x, a.y + b.y, a.z + b.z); }
static QKVector Sub(const QKVector &a, const QKVector &b) { return Vec(a.x - b.x, a.y - b.y, a.z - b.z); }
static QKVector Scale(const QKVector &a, float s) { return Vec(a.x * s, a.y * s, a.z * s); }
static QKVector Point(const float *v) { return Vec(v[0], v[1], v[2], 1.0f); }
static float Lerp(float a, float b, float t) { return a + (b - a) * t; }

static uint32_t ActiveTime()
{
    const QKWorld *world = gActiveWorld ? gActiveWorld : gQKCurrentWorld;
    return world ? world->clock.current : gQKCurrentTime;
}

// Prefers the record's own world, whereas ActiveTime prefers the active world, so the two can
// differ when a camera belongs to another world.
static uint32_t RecordTime(const CameraRecord *record)
{
    const QKWorld *world = record->world ? record->world : gQKCurrentWorld;
    return world ? world->clock.current : gQKCurrentTime;
}

// ---- the locked shot

// The car's track position and its speed along the track direction; false
// when the target is no car on a track node.
static bool CarOnTrack(const CameraRecord *record, QKObjectHandle target, TrackPosition *position, float *speed)
{
    // The position is filled in before the node is tested, so it may have been written even when
    // the result is false; the speed is set only on success.
    if (target == QK_NO_OBJECT) return false;
    float along = 0.0f;
    CarGetTrackPosition(target, position, &along);
    if (position->node == -1) return false;
    const TrackAINode *node = TrackAIGetNode(position->node, position->set);
    if (!node) return false;
    const QKVector &v = record->targetVelocity;
    *speed = v.x * node->forward[0] + v.y * node->forward[1] + v.z * node->forward[2];
    return true;
}

static QKVector LinePoint(const TrackPosition *position, float distance)
{
    QKVector p = Vec(0, 0, 0);
    TrackAILinePointAt(position, kCentreLine, distance, &p);
    return p;
}

static void SetLockedKey(CameraRecord *record, int32_t k, const QKVector &p, uint32_t span)
{
    const float v[3] = {p.x, p.y, p.z};
    BezierSetKey(record->lockedSpline, k, v, nullptr, span, BEZIER_DEFAULT_TENSION);
}

// Lays three keys a span apart: where the target was n ticks ago, where it is now, and where it
// should be in n ticks. Velocity counts as distance per 20 ms tick. On the track the outer keys
// follow the centre line, so the prediction bends with the road; elsewhere they lie on a straight
// line.
void CameraLockedPathBuild(CameraRecord *record, QKObjectHandle target, const QKVector *position,
                           const QKVector *velocity, uint32_t time, uint32_t n)
{
    if (!record || record->lockedSpline == QK_MEMORY_NONE) return;
    const uint32_t span = 20 * n;
    const QKVector P = *position;
    const float fn = float(n);
    TrackPosition at;
    float s = 0.0f;
    if (CarOnTrack(record, target, &at, &s)) {
        // The target's distance from the centre line is added to both outer keys, which keeps the
        // spline on the car's side of the road.
        record->lockedOffset = Sub(P, LinePoint(&at, 0.0f));
        SetLockedKey(record, 0, Add(LinePoint(&at, -fn * s), record->lockedOffset), span);
        SetLockedKey(record, 1, P, span);
        SetLockedKey(record, 2, Add(LinePoint(&at, fn * s), record->lockedOffset), span);
    } else {
        const QKVector V = velocity ? *velocity : Vec(0, 0, 0);
        SetLockedKey(record, 0, Sub(P, Scale(V, fn)), span);
        SetLockedKey(record, 1, P, span);
        record->lockedAhead = Add(P, Scale(V, fn));
        record->lockedAhead.w = 1.0f;
        SetLockedKey(record, 2, record->lockedAhead, span);
        record->lockedOffset = Vec(0, 0, 0);
    }
    for (int32_t k = 0; k < 3; k++) BezierSetTension(record->lockedSpline, k, BEZIER_DEFAULT_TENSION);
    // Starting one span in the past puts the middle key at the present. With n = 10 the span is
    // 200 ms, so evaluating at the given time lands 200 ms in, on P.
    record->lockedStartTime = time - span;
}

void CameraLockedPathExtend(CameraRecord *record, QKObjectHandle target, const QKVector *position,
                            const QKVector *velocity, uint32_t now, uint32_t n)
{
    if (!record || record->lockedSpline == QK_MEMORY_NONE) return;
    const uint32_t span = 20 * n;
    const QKVector P = *position;
    // Ticks left until the last key; negative once that key has passed. With n = 10 and 300 ms
    // elapsed, x = (400 - 300) / 20 = 5, so the new key is predicted 15 ticks ahead. That is 600
    // ms after the old start, exactly one span beyond the old last key.
    const float x = float(int32_t(2 * span - (now - record->lockedStartTime))) / 20.0f;
    const float fn = float(n);
    TrackPosition at;
    float s = 0.0f;
    QKVector key2;
    if (CarOnTrack(record, target, &at, &s)) {
        record->lockedOffset = Scale(Sub(P, LinePoint(&at, 0.0f)), 1.05f);
        BezierShiftKeys(record->lockedSpline, 0);
        record->lockedAhead = LinePoint(&at, (fn + x) * s);
        key2 = Add(record->lockedAhead, record->lockedOffset);
    } else {
        const QKVector V = velocity ? *velocity : Vec(0, 0, 0);
        // Compares where the target is now expected at the old last key's time with the earlier
        // prediction, and carries 1.1 times that error into the new key. An error of 2 units
        // shifts the new key by 2.2. It has to be computed before lockedAhead is overwritten
        // below.
        record->lockedOffset = Scale(Sub(Add(P, Scale(V, x)), record->lockedAhead), 1.1f);
        BezierShiftKeys(record->lockedSpline, 0);
        record->lockedAhead = Add(P, Scale(V, fn + x));
        key2 = Add(record->lockedAhead, record->lockedOffset);
    }
    record->lockedAhead.w = 1.0f;
    SetLockedKey(record, 2, key2, span);
    // Moves on by one span to match the key shift, so times already on the curve still map to the
    // same points.
    record->lockedStartTime += span;
}

void CameraLockedShotLook(CameraRecord *record, uint32_t time, QKVector *look)
{
    if (!record || record->lockedSpline == QK_MEMORY_NONE) return;
    float v[3];
    BezierEvaluate(QKMemoryGetPointer(record->lockedSpline), int32_t(time - record->lockedStartTime), v);
    *look = Point(v);
}

// ---- paths

const void *CameraPathGet(int32_t index)
{
    // -2 selects the custom path; the other negative indices, including -1, give null.
    if (index == -2) return sCustomPath;
    if (index < 0) return nullptr;
    return CameraTrackPath(uint32_t(index));
}

// Keeps the pointer rather than a copy, so the spline's memory must outlive its use. The old path
// is dropped first: a null or refused spline leaves no custom path at all.
uint32_t CameraSetCustomPath(const uint8_t *spline, uint32_t bytes, const char *source)
{
    sCustomPath = nullptr;
    if (!spline) return 0;
    char why[200];
    if (!BezierSplineCheck(spline, bytes, BEZIER_PATH_DIMENSIONS, why, sizeof why)) {
        QKFatalError("Camera: %s: the custom camera path is damaged: %s.", source ? source : "?", why);
        return 0;
    }
    sCustomPath = spline;
    return 1;
}

// Values of the record's path at T - shot start; false when it names none.
static bool PathValues(const CameraRecord *record, uint32_t time, float values[BEZIER_PATH_DIMENSIONS],
                       uint32_t *past)
{
    const void *path = CameraPathGet(record->pathIndex);
    if (!path) return false;
    *past = BezierEvaluate(path, int32_t(time - record->shotStartTime), values);
    return true;
}

// Leaves eye and look untouched when the record names no path. Once the evaluation reports the
// end, the playing flag is cleared, yet the pose is still written.
void CameraPathPose(CameraRecord *record, uint32_t time, QKVector *eye, QKVector *look)
{
    float v[BEZIER_PATH_DIMENSIONS];
    uint32_t past = 0;
    if (!PathValues(record, time, v, &past)) return;
    if (past) {
        record->pathPlaying = 0;
        // The global flag mirrors the current camera only, so another record finishing its path
        // must not clear it.
        if (CameraGetRecord(gCameraCurrent) == record) gCameraPathPlaying = 0;
    }
    *eye = Point(v);
    *look = Point(v + 3);
}

static void MoveTo(QKVector &point, QKVector &velocity, const QKVector &to)
{
    // The velocity is the step from the old point, so it must be taken before the point is
    // replaced: going from 10 to 12 gives 2 per call.
    velocity = Sub(to, point);
    point = to;
    point.w = 1.0f;
}

void CameraPathUpdate(CameraRecord *record)
{
    float v[BEZIER_PATH_DIMENSIONS];
    uint32_t past = 0;
    if (!PathValues(record, RecordTime(record), v, &past)) return;
    MoveTo(record->eye, record->eyeVelocity, Point(v));
    MoveTo(record->look, record->lookVelocity, Point(v + 3));
    // A path sample holds the eye in values 0 to 2, the look point in 3 to 5, then roll and zoom.
    // Roll is used as it stands, in radians, unlike the degrees of TV cameras and scripted shots.
    record->roll.desired = v[6];
    record->zoom.desired = v[7];
}

// ---- TV cameras

CameraShotStep CameraTVUpdate(CameraRecord *record)
{
    CameraShotStep step = {true, false, false, 1.0f};
    const uint32_t now = gQKCurrentTime;
    const uint32_t T = RecordTime(record);
    const bool reinit = record->flags & CAMERA_REINIT;
    const uint32_t groups = gCameraSequenceTVGroups ? (gCameraSequenceTVGroups | TVCAMERA_SELECT_GROUP) : 0u;
    // A choice reloads the countdown with 5 and the same update already takes one off, so the next
    // choice comes five updates later. The reload at zero also keeps the unsigned counter from
    // wrapping.
    if (record->tvCountdown == 0 || reinit) {
        const int32_t previous = record->tvCamera;
        QKObjectHandle car = QK_NO_OBJECT;
        if (record->tvCamera == -1 || reinit) {
            record->tvChoiceFlags = groups ? groups : 0x80000000u;
            record->tvForcedSwitchTime = now + kTVForcedSwitchMs;
            car = record->target;
        }
        int32_t flags = int32_t(record->tvChoiceFlags);
        record->tvCamera = TVCameraChoose(car, &record->targetPosition, record->tvCamera, &flags, 1);
        record->tvChoiceFlags = uint32_t(flags);
        if (groups) {
            // Sequence groups replace the flags after every choice, so the ten-second switch below
            // applies only without them.
            record->tvChoiceFlags = groups;
        } else if (int32_t(now - record->tvForcedSwitchTime) > 0) {
            record->tvChoiceFlags |= 0x80000000u;
            record->tvForcedSwitchTime = now + kTVForcedSwitchMs;
        }
        record->tvCountdown = uint16_t(kTVChoiceTicks);
        // A reinit restarts the shot even if the same camera is chosen again; otherwise an
        // unchanged camera keeps its start time, path and locked spline.
        if (record->tvCamera != previous || reinit) {
            record->shotStartTime = ActiveTime();
            record->pathIndex = int16_t(TVCameraValue(record->tvCamera));
            step.snapZoom = true;
            record->flags &= ~uint32_t(CAMERA_LOCKED_SPLINE);
            const TVCamera *tv = TVCameraGet(record->tvCamera);
            if (tv && !(tv->flags & 0x1)) {
                record->flags |= CAMERA_LOCKED_SPLINE;
                CameraLockedPathBuild(record, record->target, &record->targetPosition, &record->targetVelocity, T,
                                      CAMERA_LOCKED_TICKS);
            }
        }
    }
    record->tvCountdown--;
    if (record->pathIndex != -1) {
        const void *path = CameraPathGet(record->pathIndex);
        if (path && BezierHeader(path).total != 0) {
            float v[BEZIER_PATH_DIMENSIONS];
            BezierEvaluate(path, int32_t(T - record->shotStartTime), v);
            MoveTo(record->eye, record->eyeVelocity, Point(v));
        }
    }
    const TVCamera *tv = TVCameraGet(record->tvCamera);
    if (!tv) {
        step.autoZoom = true;
        return step;
    }
    // Without bit 0x4 the camera's zoom only scales the automatic zoom; with it, the value is the
    // desired zoom itself.
    if (!(tv->flags & 0x4)) {
        step.zoomMultiplier = tv->zoom;
        step.autoZoom = true;
    } else {
        record->zoom.desired = tv->zoom;
    }
    record->roll.desired = tv->rollDegrees * kDegreesToRadians;
    // Bit 0x1 marks a fixed view: the look point is the camera position plus a stored offset, so
    // the chase is turned off and its memory cleared.
    if (tv->flags & 0x1) {
        record->lookVelocity = Vec(0, 0, 0);
        record->chaseMemory = Vec(0, 0, 0);
        record->look = Vec(tv->position[0] + tv->look[0], tv->position[1] + tv->look[1],
                           tv->position[2] + tv->look[2], 1.0f);
        record->targetPosition = record->look;
        step.chase = false;
    }
    if (record->flags & CAMERA_LOCKED_SPLINE) step.chase = false;
    return step;
}

// ---- scripted shots

void CameraSetCustomShot(const CameraShot *shot)
{
    // Null is ignored and does not clear the shot; CameraForgetCustomShot does that. The shot is
    // copied, so the caller's may go away, and it is in place before the mode is set.
    if (!shot) return;
    sCustomShotCopy = *shot;
    sCustomShot = &sCustomShotCopy;
    CameraSetMode(CAMERA_MODE_SEQUENCER);
}

void CameraForgetCustomShot() { sCustomShot = nullptr; }
uint32_t CameraHasCustomShot() { return sCustomShot ? 1 : 0; }
uint32_t CameraCustomShotFlags() { return sCustomShot ? sCustomShot->flags : 0; }
const CameraShot *CameraGetCustomShot() { return sCustomShot; }

void CameraShotApply(CameraRecord *record)
{
    CameraShot *shot = sCustomShot;
    if (!shot) return;
    // Replaces the whole flag word, dropping any locked spline or fixed eye and look bits. A zero
    // duration is a cut: the end pose is written at once, with actual values equal to desired ones
    // so that nothing eases in.
    record->flags = shot->duration == 0 ? CAMERA_REINIT : 0u;
    record->eyeResponse = record->lookResponse = 4.0f;
    shot->startTime = record->object ? record->object->due : RecordTime(record);
    if (shot->duration == 0) {
        record->eye = shot->eyeEnd;
        record->look = shot->lookEnd;
        record->eye.w = record->look.w = 1.0f;
        record->zoom = CameraAngle{shot->zoomEnd, 0.0f, shot->zoomEnd};
        const float roll = shot->rollEnd * kDegreesToRadians;
        record->roll = CameraAngle{roll, 0.0f, roll};
    }
    record->pitch = CameraAngle{0.0f, 0.0f, 0.0f};
    record->yaw = CameraAngle{0.0f, 0.0f, 0.0f};
    // Captured after a possible cut, so a timed shot starts from wherever the camera stands, while
    // a cut starts and ends at the same pose. Shots keep roll in degrees, hence the conversion
    // from the record's radians.
    shot->eyeStart = record->eye;
    shot->lookStart = record->look;
    shot->rollStart = record->roll.actual * kRadiansToDegrees;
    shot->zoomStart = record->zoom.actual;
}

// Expects t from 0 to 1, and every curve runs from 0 to 1. At t = 0.25 the full ease gives 0.125,
// the soft one 0.21875, the inverse soft one 0.15625 and the default 0.25.
float CameraShotEase(uint32_t type, float t)
{
    const float e = t < 0.5f ? 2.0f * t * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
    switch (type & CAMERA_SHOT_EASE_MASK) {
    case CAMERA_SHOT_EASE_IN_OUT: return e;
    case CAMERA_SHOT_EASE_SOFT: return t + (e - t) * t;
    case CAMERA_SHOT_EASE_INVERSE_SOFT: return e + (t - e) * t;
    default: return t;
    }
}

void CameraShotUpdate(CameraRecord *record)
{
    const CameraShot *shot = sCustomShot;
    if (!shot) return;
    float t = 1.0f;
    if (shot->duration) {
        // The signed difference lets a start time still ahead come out negative, which the clamp
        // turns into 0. 500 ms into a 2000 ms shot gives t = 0.25. Past the end t stays at 1, so
        // the camera holds the end pose with zero velocity.
        t = float(int32_t(RecordTime(record) - shot->startTime)) / float(shot->duration);
        t = std::fmin(1.0f, std::fmax(0.0f, t));
    }
    const float e = CameraShotEase(shot->flags, t);
    MoveTo(record->eye, record->eyeVelocity, Add(shot->eyeStart, Scale(Sub(shot->eyeEnd, shot->eyeStart), e)));
    MoveTo(record->look, record->lookVelocity,
           Add(shot->lookStart, Scale(Sub(shot->lookEnd, shot->lookStart), e)));
    record->zoom.desired = Lerp(shot->zoomStart, shot->zoomEnd, e);
    record->roll.desired = Lerp(shot->rollStart, shot->rollEnd, e) * kDegreesToRadians;
}
