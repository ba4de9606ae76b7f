// The game-object scheduler: class registry, the record pool, worlds sorted by
// due time on their clocks, the run loop and the draw passes.
#pragma once

#include "engine/QKTimer.h"

#include <cstdint>

typedef uint32_t QKObjectHandle;
#define QK_NO_OBJECT 0xffffffffu

#define QKGAMEOBJECT_MAX_OBJECTS 512
#define QKGAMEOBJECT_MAX_CLASSES 64
#define QKGAMEOBJECT_DATA_SIZE 48
#define QKCLASS_UNREGISTERED 0xffff

// Class flags.
#define QKGOF_DRAW_TIMED 0x08
#define QKGOF_DRAW_PASS0 0x10
#define QKGOF_DRAW_PASS1 0x20
#define QKGOF_DRAW_PASS2 0x40
#define QKGOF_DRAW_CREATING 0x80

struct QKGameObject;

struct QKGameObjectClass {
    uint16_t flags;
    uint16_t classId;  // QKCLASS_UNREGISTERED in static data
    void (*update)(QKGameObject *object);
    void (*draw)(QKGameObject *object, uint32_t renderTime);
    void (*create)(QKGameObject *object, uint32_t argument);
    void (*destroy)(QKGameObject *object);
    uint32_t (*save)(QKGameObject *object, uint8_t *out);
    // Restores from the record's data: size bytes at in, at least loadSize
    // (a stream whose record is shorter is refused before any load runs).
    void (*load)(QKGameObject *object, const uint8_t *in, uint32_t size);
    void (*classInit)();
    void (*classShutdown)();
    uint32_t period;
    const char *name;
    uint32_t loadSize;
};

struct QKGameObject {
    QKGameObject *next;
    uint32_t due;
    const QKGameObjectClass *objectClass;  // null = dead
    QKObjectHandle handle;
    alignas(16) uint8_t data[QKGAMEOBJECT_DATA_SIZE];
};

struct QKWorld {
    QKTimer clock;  // time = target time, current = current time of the list
    int32_t renderOffset;
    uint32_t runDepth;
    uint32_t createDepth;
    QKGameObject *head;
};

extern QKWorld *gQKCurrentWorld;
extern uint32_t gQKCurrentTime;
extern uint32_t gQKTargetTime;
extern uint32_t gQKQuit;
extern uint32_t gQKRunAbort;
extern QKGameObject *gQKCameraObject;
extern uint32_t gQKRenderTime;
extern uint32_t gQKDrawPass;
extern uint32_t gQKTimedPass;
extern QKWorld *gQKFrameRateWorld;
extern uint32_t gQKFrameRate;

// Classes.
void QKGameObjectClassRegister(QKGameObjectClass *objectClass);
void QKGameObjectClassUnregister(QKGameObjectClass *objectClass);
QKGameObjectClass *QKGameObjectGetClass(uint32_t id);
uint32_t QKGameObjectFindFreeClassId();

// Worlds and time.
void QKGameObjectResetWorld(QKWorld *world);
void QKGameObjectSelectWorld(QKWorld *world);
void QKGameObjectSetWorldTime(QKWorld *world, uint32_t t);
void QKGameObjectSetFrameRateWorld(QKWorld *world);

// Objects of the current world.
QKGameObject *QKGameObjectCreate(QKGameObjectClass *objectClass, uint32_t argument);
QKGameObject *QKGameObjectCreateDelayed(QKGameObjectClass *objectClass, uint32_t argument, uint32_t delay);
QKGameObject *QKGameObjectCreateBefore(QKGameObjectClass *objectClass, uint32_t argument, QKGameObject *other);
QKGameObject *QKGameObjectCreateAfter(QKGameObjectClass *objectClass, uint32_t argument, QKGameObject *other);
QKGameObject *QKGameObjectAllocate(QKGameObjectClass *objectClass, uint32_t delay);
void QKGameObjectDestroy(QKGameObject *object);
void QKGameObjectDestroyClass(const QKGameObjectClass *objectClass);
void QKGameObjectDestroyAll();
void QKGameObjectReschedule(QKGameObject *object, uint32_t due);
void QKGameObjectMoveToWorld(QKGameObject *object, QKWorld *from, QKWorld *to, uint32_t due);
QKGameObject *QKGameObjectGetFirst();
int32_t QKGameObjectGetIndex(const QKGameObject *object);
QKGameObject *QKGameObjectGetNth(uint32_t n);
uint32_t QKGameObjectGetFreeCount();
void QKGameObjectInsert(QKGameObject *object);
void QKGameObjectFreeHead();

// Pool access by index (handles carry the index in their low 16 bits).
QKGameObject *QKGameObjectGetRecord(uint32_t index);

// Running and drawing.
void QKGameObjectRun();
void QKGameObjectDrawPass(uint32_t pass);
void QKGameObjectDrawCamera();
void QKGameObjectDrawTimed();
uint32_t QKGameObjectGetDrawPass();
uint32_t QKGameObjectCountFrame(uint32_t t);

void QKGameObjectInit();
void QKGameObjectShutdown();
