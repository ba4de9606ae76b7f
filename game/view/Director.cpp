// The director's shot slot and the offers it takes.
#include "game/view/Director.h"

#include "game/view/Camera.h"
#include "game/view/CameraShot.h"

#include <cmath>

// Milliseconds that must pass after a taken shot before another offer can win, however high its
// priority; an offer exactly 2000 ms later is still refused.
static const uint32_t kLockOutMs = 2000;

static uint32_t DirectorSave(QKGameObject *, uint8_t *) { return 0; }
// Saving writes no bytes, so loading starts again with a free slot instead of bringing back a
// shot.
static void DirectorLoad(QKGameObject *object, const uint8_t *, uint32_t) { DirectorCreate(object, 0); }

QKGameObjectClass gDirectorClass = {
    0, QKCLASS_UNREGISTERED, DirectorUpdate, nullptr, DirectorCreate, DirectorDestroy, DirectorSave, DirectorLoad,
    nullptr, nullptr, 40, "Director", 0,
};

DirectorState gDirector = {{}, -1.0f, 0, 0, nullptr};

void DirectorCreate(QKGameObject *object, uint32_t)
{
    gDirector.object = object;
    gDirector.priority = -1.0f;
    gDirector.lastShotTime = 0;
}

void DirectorDestroy(QKGameObject *object)
{
    if (gDirector.object == object) gDirector.object = nullptr;
}

void DirectorUpdate(QKGameObject *)
{
    if (gDirector.priority == -1.0f) return;
    // The priority falls in a straight line from the moment of the offer: from 5 to 1 over 1000
    // ms, it stands at 4 after 250 ms. A fall time of 0 skips the division and frees the slot at
    // the next update.
    const uint32_t fall = gDirector.shot.fallTime;
    const float t = fall ? std::fmin(1.0f, std::fmax(0.0f, float(gQKCurrentTime - gDirector.postTime) / float(fall)))
                         : 1.0f;
    if (t == 1.0f)
        gDirector.priority = -1.0f;
    else
        gDirector.priority = gDirector.shot.priority + (gDirector.shot.finalPriority - gDirector.shot.priority) * t;
}

// The live camera object of a handle, null for any other.
static QKGameObject *LiveCamera(QKObjectHandle handle)
{
    if (handle == QK_NO_OBJECT) return nullptr;
    // The low 16 bits pick the record; comparing the whole handle then rejects one whose record
    // now belongs to another object.
    QKGameObject *object = QKGameObjectGetRecord(handle & 0xffffu);
    if (!object || object->handle != handle || object->objectClass != &gCameraClass) return nullptr;
    return CameraGetRecord(object) ? object : nullptr;
}

static void Play(const QKVector &eye, const QKVector &look, uint32_t duration)
{
    CameraShot shot = {};
    shot.eyeEnd = eye;
    shot.lookEnd = look;
    shot.rollEnd = 0.0f;
    shot.zoomEnd = 1.0f;
    shot.flags = 0;
    shot.duration = duration;
    CameraSetCustomShot(&shot);
}

uint32_t DirectorPostShot(const DirectorShotEvent *event)
{
    const uint32_t now = gQKCurrentTime;
    QKGameObject *camera = LiveCamera(event->camera);
    if (!camera) return 0;
    // The negated tests also refuse a NaN priority, and an equal priority loses. The unsigned
    // subtraction stays right when the clock wraps.
    if (!(event->priority > gDirector.priority) || !(now - gDirector.lastShotTime > kLockOutMs)) return 0;
    gDirector.shot = *event;
    gDirector.priority = event->priority;
    gDirector.postTime = now;
    CameraSetCurrent(camera);
    // The cut to the start pose comes first, so the timed move sets out from there.
    Play(event->eyeStart, event->lookStart, 0);
    if (event->duration) Play(event->eyeEnd, event->lookEnd, event->duration);
    gDirector.lastShotTime = now;
    return 1;
}
