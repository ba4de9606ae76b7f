/*
 * Schedules objects by time: records from one fixed array sit in a world's linked list sorted by
 * due time. QKGameObjectRun takes the head, moves the current time to its due time, calls its
 * class's update and queues it again one period later, until the head lies beyond the target time.
 * Destroying an object clears its objectClass but leaves the record linked, so list walks stay
 * valid; the record is freed after it reaches the head. Creation, running and drawing use
 * gQKCurrentWorld, so a world must be selected first, and QKGameObjectInit must have built the
 * free list.
 */
#include "engine/QKGameObject.h"

#include "engine/QKDebug.h"
#include "engine/QKSound.h"

#include <cstring>

QKWorld *gQKCurrentWorld = nullptr;
uint32_t gQKCurrentTime = 0;
uint32_t gQKTargetTime = 0;
uint32_t gQKQuit = 0;
uint32_t gQKRunAbort = 0;
QKGameObject *gQKCameraObject = nullptr;
uint32_t gQKRenderTime = 0;
uint32_t gQKDrawPass = 0;
uint32_t gQKTimedPass = 0;
QKWorld *gQKFrameRateWorld = nullptr;
uint32_t gQKFrameRate = 0;

static QKGameObject sRecords[QKGAMEOBJECT_MAX_OBJECTS];
static QKGameObject *sFreeHead = nullptr;
static uint32_t sUsedCount = 0;
static QKGameObjectClass *sClasses[QKGAMEOBJECT_MAX_CLASSES];

static uint32_t sFrameRing[8];
static uint32_t sFrameRingIndex = 0;

// Where the last re-insertion of the current run went, so that a frame of many
// objects sharing one period inserts in linear time.
static QKGameObject *sInsertPoint = nullptr;
static uint32_t sInsertDue = 0;

// A record about to leave its list must not remain the hint, or a later insertion would start from
// a place outside the list.
static void ForgetInsertPoint(const QKGameObject *record)
{
    if (sInsertPoint == record) sInsertPoint = nullptr;
}

// The record must already be unlinked, since its next pointer now serves the free list.
static void PushFree(QKGameObject *record)
{
    ForgetInsertPoint(record);
    record->objectClass = nullptr;
    record->next = sFreeHead;
    sFreeHead = record;
    sUsedCount--;
}

// Links record into world's list after every record due at or before it,
// starting the walk at start (which must be in the list and due no later).
static void InsertFrom(QKWorld *world, QKGameObject *record, QKGameObject *start)
{
    uint32_t due = record->due;
    QKGameObject *p = start;
    if (!p) {
        // Only a head due strictly later is passed in front. In a list due 10, 20, 20, 30 a new 20
        // lands after the second 20, so equal times run in order of insertion.
        if (!world->head || world->head->due > due) {
            record->next = world->head;
            world->head = record;
            return;
        }
        p = world->head;
    }
    while (p->next && p->next->due <= due) p = p->next;
    record->next = p->next;
    p->next = record;
}

// Unlinks record from world's list; false when it is not there.
static bool Unlink(QKWorld *world, QKGameObject *record)
{
    if (world->head == record) {
        world->head = record->next;
        record->next = nullptr;
        return true;
    }
    for (QKGameObject *p = world->head; p; p = p->next) {
        if (p->next == record) {
            p->next = record->next;
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

// Frees dead records at the front only; those deeper in wait until everything before them has
// gone.
static void ReclaimDeadHeads(QKWorld *world)
{
    while (world->head && !world->head->objectClass) {
        QKGameObject *dead = world->head;
        world->head = dead->next;
        PushFree(dead);
    }
}

static uint32_t FeedFrameRate(uint32_t t)
{
    // The slot about to be overwritten holds the time of eight calls ago.
    uint32_t d = t - sFrameRing[sFrameRingIndex];
    if (d == 0) d = 1;
    // Eight frames in d milliseconds are 8000 / d per second, and d / 2 rounds to nearest: d = 100
    // gives 8050 / 100 = 80.
    gQKFrameRate = (d / 2 + 8000) / d;
    sFrameRing[sFrameRingIndex] = t;
    sFrameRingIndex = (sFrameRingIndex + 1) & 7;
    return gQKFrameRate;
}

// ---- classes ---------------------------------------------------------------

void QKGameObjectClassRegister(QKGameObjectClass *objectClass)
{
    for (uint32_t id = 0; id < QKGAMEOBJECT_MAX_CLASSES; id++) {
        if (!sClasses[id]) {
            objectClass->classId = uint16_t(id);
            sClasses[id] = objectClass;
            // The id and slot are set first, so classInit can already create objects of its class.
            if (objectClass->classInit) objectClass->classInit();
            return;
        }
    }
    QKFatalError("QKGameObject: No free class id for class \"%s\".",
                 objectClass->name ? objectClass->name : "(unnamed)");
}

void QKGameObjectClassUnregister(QKGameObjectClass *objectClass)
{
    if (objectClass->classShutdown) objectClass->classShutdown();
    // The comparison keeps a class that does not own the slot from evicting the one that does.
    if (objectClass->classId < QKGAMEOBJECT_MAX_CLASSES && sClasses[objectClass->classId] == objectClass)
        sClasses[objectClass->classId] = nullptr;
    objectClass->classId = QKCLASS_UNREGISTERED;
}

QKGameObjectClass *QKGameObjectGetClass(uint32_t id)
{
    return id < QKGAMEOBJECT_MAX_CLASSES ? sClasses[id] : nullptr;
}

uint32_t QKGameObjectFindFreeClassId()
{
    for (uint32_t id = 0; id < QKGAMEOBJECT_MAX_CLASSES; id++)
        if (!sClasses[id]) return id;
    // Zero means either that slot 0 is free or that none is; QKGameObjectGetClass(0) tells the two
    // apart.
    return 0;
}

// ---- worlds ----------------------------------------------------------------

void QKGameObjectResetWorld(QKWorld *world)
{
    // Saved around the timer start so that a reset keeps the pause state.
    uint32_t paused = world->clock.paused;
    QKTimerStart(&world->clock);
    world->clock.paused = paused;
    world->renderOffset = -20;
    world->runDepth = 0;
    world->createDepth = 0;
    // Drops the list without freeing its records, so a world in use has to be emptied first.
    world->head = nullptr;
}

void QKGameObjectSelectWorld(QKWorld *world)
{
    gQKCurrentWorld = world;
    gQKCurrentTime = world->clock.current;
    gQKTargetTime = world->clock.time;
}

void QKGameObjectSetWorldTime(QKWorld *world, uint32_t t)
{
    world->clock.current = t;
    if (!world->head) return;
    // Shifts the whole schedule so that the head falls due at t and the spacing stays. With dues
    // 100 and 130, t = 500 gives 500 and 530; t = 40 wraps d and gives 40 and 70.
    uint32_t d = t - world->head->due;
    world->clock.time += d;
    for (QKGameObject *p = world->head; p; p = p->next) p->due += d;
}

void QKGameObjectSetFrameRateWorld(QKWorld *world) { gQKFrameRateWorld = world; }

// ---- objects ---------------------------------------------------------------

static QKGameObject *TakeRecord(const QKGameObjectClass *objectClass, uint32_t due)
{
    if (!QKAssert(sFreeHead != nullptr, "QKGameObject: Run out of free GameObjects.")) return nullptr;
    QKGameObject *record = sFreeHead;
    sFreeHead = record->next;
    sUsedCount++;
    record->next = nullptr;
    record->due = due;
    record->objectClass = objectClass;
    // Index in the low half, class id in the high half: record 5 of class 3 is 0x30005. A record
    // reused by the same class gets the same handle again.
    record->handle = uint32_t(record - sRecords) | (uint32_t(objectClass->classId) << 16);
    return record;
}

QKGameObject *QKGameObjectAllocate(QKGameObjectClass *objectClass, uint32_t delay)
{
    QKGameObject *record = TakeRecord(objectClass, gQKCurrentTime + delay);
    if (record) InsertFrom(gQKCurrentWorld, record, nullptr);
    return record;
}

QKGameObject *QKGameObjectCreateDelayed(QKGameObjectClass *objectClass, uint32_t argument, uint32_t delay)
{
    // Kept in a local so that both counters come down on the same world even if create selects
    // another.
    QKWorld *world = gQKCurrentWorld;
    QKGameObject *record = QKGameObjectAllocate(objectClass, delay);
    if (record && objectClass->create) {
        // A nonzero runDepth makes QKGameObjectRun return at once, so create cannot start a nested
        // run; createDepth limits QKGameObjectDrawPass to classes flagged QKGOF_DRAW_CREATING.
        world->runDepth++;
        world->createDepth++;
        objectClass->create(record, argument);
        world->runDepth--;
        world->createDepth--;
    }
    return record;
}

QKGameObject *QKGameObjectCreate(QKGameObjectClass *objectClass, uint32_t argument)
{
    return QKGameObjectCreateDelayed(objectClass, argument, 0);
}

QKGameObject *QKGameObjectCreateBefore(QKGameObjectClass *objectClass, uint32_t argument, QKGameObject *other)
{
    QKWorld *world = gQKCurrentWorld;
    // Sharing the due time of other keeps the list sorted with the new record directly in front of
    // it.
    QKGameObject *record = TakeRecord(objectClass, other->due);
    if (!record) return nullptr;
    if (world->head == other) {
        record->next = other;
        world->head = record;
    } else {
        QKGameObject *p = world->head;
        while (p && p->next && p->next != other) p = p->next;
        if (!p) {
            world->head = record;
        } else {
            // p is the predecessor of other, or the tail when other is absent.
            record->next = p->next;
            p->next = record;
        }
    }
    if (objectClass->create) objectClass->create(record, argument);
    return record;
}

QKGameObject *QKGameObjectCreateAfter(QKGameObjectClass *objectClass, uint32_t argument, QKGameObject *other)
{
    QKWorld *world = gQKCurrentWorld;
    QKGameObject *record = TakeRecord(objectClass, other->due);
    if (!record) return nullptr;
    QKGameObject *p = world->head;
    while (p && p != other && p->next) p = p->next;
    if (!p) {
        world->head = record;
    } else {
        record->next = p->next;
        p->next = record;
    }
    if (objectClass->create) objectClass->create(record, argument);
    return record;
}

void QKGameObjectDestroy(QKGameObject *object)
{
    const QKGameObjectClass *objectClass = object->objectClass;
    // A dead record is left alone, so destroying twice is harmless.
    if (!objectClass) return;
    // The class is still set while this slot runs, so the slot must not destroy the same object or
    // it would recurse without end.
    if (objectClass->destroy) objectClass->destroy(object);
    QKSoundStopOwner(object->handle);
    object->objectClass = nullptr;
}

void QKGameObjectDestroyClass(const QKGameObjectClass *objectClass)
{
    // Stepping on from p works after the destroy because the record stays linked.
    for (QKGameObject *p = gQKCurrentWorld->head; p; p = p->next)
        if (p->objectClass == objectClass) QKGameObjectDestroy(p);
}

void QKGameObjectDestroyAll()
{
    QKWorld *world = gQKCurrentWorld;
    while (QKGameObject *record = world->head) {
        if (record->objectClass) {
            // The destroy slot may change the list; look at the head again.
            QKGameObjectDestroy(record);
            continue;
        }
        world->head = record->next;
        PushFree(record);
    }
}

void QKGameObjectReschedule(QKGameObject *object, uint32_t due)
{
    ForgetInsertPoint(object);
    // Unlinked before due changes, since InsertFrom relies on a sorted list. An object outside the
    // current world keeps its old due time.
    if (!Unlink(gQKCurrentWorld, object)) return;
    object->due = due;
    InsertFrom(gQKCurrentWorld, object, nullptr);
}

void QKGameObjectMoveToWorld(QKGameObject *object, QKWorld *from, QKWorld *to, uint32_t due)
{
    ForgetInsertPoint(object);
    if (!Unlink(from, object)) return;
    object->due = due;
    InsertFrom(to, object, nullptr);
}

QKGameObject *QKGameObjectGetFirst() { return gQKCurrentWorld->head; }

int32_t QKGameObjectGetIndex(const QKGameObject *object)
{
    // Dead records still in the list are counted, here and in QKGameObjectGetNth.
    int32_t i = 0;
    for (QKGameObject *p = gQKCurrentWorld->head; p; p = p->next, i++)
        if (p == object) return i;
    return -1;
}

QKGameObject *QKGameObjectGetNth(uint32_t n)
{
    QKGameObject *p = gQKCurrentWorld->head;
    while (p && n--) p = p->next;
    return p;
}

// Destroyed records count as used until they are reclaimed.
uint32_t QKGameObjectGetFreeCount() { return QKGAMEOBJECT_MAX_OBJECTS - sUsedCount; }

void QKGameObjectInsert(QKGameObject *object) { InsertFrom(gQKCurrentWorld, object, nullptr); }

// Calls neither the destroy slot nor QKSoundStopOwner.
void QKGameObjectFreeHead()
{
    QKWorld *world = gQKCurrentWorld;
    QKGameObject *head = world->head;
    if (!head) return;
    world->head = head->next;
    PushFree(head);
}

QKGameObject *QKGameObjectGetRecord(uint32_t index)
{
    return index < QKGAMEOBJECT_MAX_OBJECTS ? &sRecords[index] : nullptr;
}

// ---- running ---------------------------------------------------------------

// Puts the record that was just updated back in its place. The update may have
// rescheduled it, moved it to another world or created records in front of
// it, so it is found by pointer rather than assumed to be the head.
static void Requeue(QKWorld *world, QKGameObject *record)
{
    ForgetInsertPoint(record);
    if (!Unlink(world, record)) return;  // moved to another world
    // An unchanged due time means update did not reschedule. The period is added to it, not to the
    // target, so there is no drift: due 100, period 10 and target 137 run at 100, 110, 120 and
    // 130. With period 0, update must reschedule or destroy the object, or it is called again at
    // the same time.
    if (record->due == gQKCurrentTime) record->due += record->objectClass->period;
    QKGameObject *start = nullptr;
    // The hint serves only an equal due time; starting there skips the records already queued for
    // that moment.
    if (sInsertPoint && sInsertDue == record->due && sInsertPoint->due <= record->due) start = sInsertPoint;
    InsertFrom(world, record, start);
    sInsertPoint = record;
    sInsertDue = record->due;
}

void QKGameObjectRun()
{
    QKWorld *world = gQKCurrentWorld;
    sInsertPoint = nullptr;
    if (!world || world->clock.paused || world->runDepth) return;
    gQKCurrentTime = world->clock.current;
    gQKTargetTime = world->clock.time;
    if (world == gQKFrameRateWorld) FeedFrameRate(gQKTargetTime);
    gQKRunAbort = 0;
    ReclaimDeadHeads(world);
    if (!world->head) {
        // With nothing to run, time jumps to the target, so the next run starts from there.
        world->clock.current = world->clock.time;
        return;
    }
    world->runDepth++;
    while (QKGameObject *record = world->head) {
        // A record due exactly at the target still runs.
        if (record->due > gQKTargetTime || gQKQuit) break;
        world->clock.current = gQKCurrentTime = record->due;
        if (record->objectClass->update) record->objectClass->update(record);
        // Leaves without touching the record again, so it is neither queued again nor reclaimed.
        if (gQKRunAbort) break;
        // A null class means that update destroyed its own object.
        if (record->objectClass) Requeue(world, record);
        // The next pass reads the head's class without a test, so dead heads must go first.
        ReclaimDeadHeads(world);
        if (world->clock.paused) break;
    }
    world->runDepth--;
    sInsertPoint = nullptr;
}

static uint32_t ComputeRenderTime()
{
    const QKWorld *world = gQKCurrentWorld;
    uint32_t target = world->clock.time;
    int32_t offset = world->renderOffset;
    // Early on the offset would wrap below zero: target 15 with offset -20 gives 0.
    if (int32_t(target) < -offset) return 0;
    uint32_t r = target + uint32_t(offset);
    // Drawing stays within 100 before and 1000 after the current time: at 500, a result of 1980
    // becomes 1500.
    if (r > gQKCurrentTime + 1000u) return gQKCurrentTime + 1000u;
    // Signed, because the lower bound wraps early on: at time 50 it is -50, and r = 30 passes
    // unchanged.
    if (int32_t(r) < int32_t(gQKCurrentTime - 100u)) return gQKCurrentTime - 100u;
    return r;
}

void QKGameObjectDrawPass(uint32_t pass)
{
    gQKDrawPass = pass;
    // A zero selector lets each class through the second test below.
    uint32_t selector = gQKCurrentWorld->createDepth ? QKGOF_DRAW_CREATING : 0;
    uint32_t r = ComputeRenderTime();
    gQKRenderTime = r;
    uint32_t passBit = uint32_t(QKGOF_DRAW_PASS0) << pass;
    for (QKGameObject *p = gQKCurrentWorld->head; p; p = p->next) {
        const QKGameObjectClass *c = p->objectClass;
        if (!c || p == gQKCameraObject || !c->draw) continue;
        if ((c->flags & passBit) && (c->flags & selector) == selector) c->draw(p, r);
    }
}

void QKGameObjectDrawCamera()
{
    uint32_t r = ComputeRenderTime();
    gQKRenderTime = r;
    QKGameObject *camera = gQKCameraObject;
    if (camera && camera->objectClass && camera->objectClass->draw) camera->objectClass->draw(camera, r);
}

void QKGameObjectDrawTimed()
{
    gQKTimedPass = 1;
    // Not clamped as in ComputeRenderTime, and the loop does not leave out the camera object.
    uint32_t t = gQKCurrentWorld->clock.time + uint32_t(gQKCurrentWorld->renderOffset);
    for (QKGameObject *p = gQKCurrentWorld->head; p; p = p->next) {
        const QKGameObjectClass *c = p->objectClass;
        if (c && c->draw && (c->flags & QKGOF_DRAW_TIMED)) c->draw(p, t);
    }
    gQKTimedPass = 0;
}

uint32_t QKGameObjectGetDrawPass() { return gQKDrawPass; }

uint32_t QKGameObjectCountFrame(uint32_t t) { return FeedFrameRate(t); }

// ---- module ----------------------------------------------------------------

void QKGameObjectInit()
{
    std::memset(sClasses, 0, sizeof(sClasses));
    sFreeHead = nullptr;
    // Built backwards so that record 0 is handed out first.
    for (int i = QKGAMEOBJECT_MAX_OBJECTS - 1; i >= 0; i--) {
        sRecords[i].objectClass = nullptr;
        sRecords[i].next = sFreeHead;
        sFreeHead = &sRecords[i];
    }
    sUsedCount = 0;
    gQKQuit = 0;
    sInsertPoint = nullptr;
    // With a zeroed ring the first eight readings measure from time 0.
    std::memset(sFrameRing, 0, sizeof(sFrameRing));
    sFrameRingIndex = 0;
}

void QKGameObjectShutdown() {}
