/*
 * Keeps up to 64 event types in a slot table and calls the callbacks subscribed to each.
 * Subscribers are nodes of a fixed pool shared by all types, moving between a free list and one
 * singly linked list per type. QKEventInit has to run first: until then the zeroed slots count as
 * taken and the free list is empty. A dispatch walks its type's list through a cursor that
 * unsubscribing can move, so callbacks may change the lists while they are walked.
 */
#include "engine/QKEvent.h"

#include "engine/QKDebug.h"

struct EventType {
    uint32_t registrant;  // 0xffffffff: slot free
    const char *name;
};

static EventType sTypes[QKEVENT_MAX_TYPES];
static QKEventNode *sLists[QKEVENT_MAX_TYPES];
static QKEventNode sNodes[QKEVENT_MAX_NODES];
static QKEventNode *sFree = nullptr;

// One cursor per dispatch in progress, so a dispatch started from inside a
// callback does not cut the outer one short.
enum { kMaxDispatchDepth = 16 };
static QKEventNode *sCursors[kMaxDispatchDepth];
static int sDepth = 0;

static bool ValidType(int32_t id) { return id >= 0 && id < QKEVENT_MAX_TYPES; }

// A node leaving a list must not be the next node of any running dispatch.
static void StepCursorsPast(const QKEventNode *node)
{
    for (int i = 0; i < sDepth; i++)
        if (sCursors[i] == node) sCursors[i] = node->next;
}

void QKEventInit()
{
    for (int i = 0; i < QKEVENT_MAX_TYPES; i++) {
        sTypes[i].registrant = 0xffffffffu;
        sTypes[i].name = nullptr;
        sLists[i] = nullptr;
    }
    sFree = nullptr;
    for (int i = QKEVENT_MAX_NODES - 1; i >= 0; i--) {
        sNodes[i].callback = nullptr;
        sNodes[i].next = sFree;
        sFree = &sNodes[i];
    }
    sDepth = 0;
}

void QKEventShutdown() {}

// Takes the lowest free slot, or returns -1 when all are taken. The name pointer is stored as it
// is, so the string must outlive the registration. A registrant of 0xffffffff would leave the slot
// marked free.
int32_t QKEventRegisterType(uint32_t registrant, const char *name)
{
    for (int32_t id = 0; id < QKEVENT_MAX_TYPES; id++) {
        if (sTypes[id].registrant == 0xffffffffu) {
            sTypes[id].registrant = registrant;
            sTypes[id].name = name;
            return id;
        }
    }
    return -1;
}

void QKEventUnregisterType(int32_t id)
{
    if (!ValidType(id)) return;
    sTypes[id].registrant = 0xffffffffu;
    sTypes[id].name = nullptr;
    // The subscribers belonged to the old type; a type registered into the
    // slot later must start with none.
    while (QKEventNode *n = sLists[id]) {
        StepCursorsPast(n);
        sLists[id] = n->next;
        QKEventFreeNode(n);
    }
}

void QKEventSubscribe(int32_t id, QKEventCallback callback)
{
    if (!ValidType(id)) {
        QKFatalError("QKEventHub: Subscribe to invalid event type %d.", id);
        return;
    }
    if (!sFree) {
        QKFatalError("QKEventHub: Run out of event subscriber nodes.");
        return;
    }
    QKEventNode *n = sFree;
    sFree = n->next;
    n->callback = callback;
    n->next = sLists[id];
    sLists[id] = n;
}

// Removes one node, the newest match; a callback subscribed twice stays subscribed once.
void QKEventUnsubscribe(int32_t id, QKEventCallback callback)
{
    if (!ValidType(id)) return;
    QKEventNode **link = &sLists[id];
    while (QKEventNode *n = *link) {
        if (n->callback == callback) {
            StepCursorsPast(n);
            *link = n->next;
            QKEventFreeNode(n);
            return;
        }
        link = &n->next;
    }
}

void QKEventDispatch(QKEventRecord *record)
{
    if (!ValidType(int32_t(record->type))) return;
    if (sDepth >= kMaxDispatchDepth) {
        QKFatalError("QKEventHub: Event dispatch nested too deeply.");
        return;
    }
    int level = sDepth++;
    QKEventNode *n = sLists[record->type];
    while (n) {
        // The next node is saved before the call because the callback may free its own node, whose
        // next then points into the free list. With A, B, C listed, if A unsubscribes B, the
        // cursor moves from B to C. A node subscribed during the call goes in at the head and is
        // not reached by this walk.
        sCursors[level] = n->next;
        n->callback(record);
        n = sCursors[level];
    }
    sCursors[level] = nullptr;
    sDepth--;
}

void QKEventDispatchB(QKEventRecord *record) { QKEventDispatch(record); }

void QKEventFreeNode(QKEventNode *node)
{
    node->callback = nullptr;
    node->next = sFree;
    sFree = node;
}

const char *QKEventGetTypeName(int32_t id) { return ValidType(id) ? sTypes[id].name : nullptr; }
