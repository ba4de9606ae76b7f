// The event hub: named event types, subscribers called newest first.
#pragma once

#include <cstdint>

#define QKEVENT_MAX_TYPES 64
#define QKEVENT_MAX_NODES 64

// Every event record starts with its type id; the payload follows as the
// publisher defines it.
struct QKEventRecord {
    uint32_t type;
};

typedef void (*QKEventCallback)(QKEventRecord *record);

struct QKEventNode {
    QKEventNode *next;
    QKEventCallback callback;
};

void QKEventInit();
void QKEventShutdown();
int32_t QKEventRegisterType(uint32_t registrant, const char *name);
void QKEventUnregisterType(int32_t id);
void QKEventSubscribe(int32_t id, QKEventCallback callback);
void QKEventUnsubscribe(int32_t id, QKEventCallback callback);
void QKEventDispatch(QKEventRecord *record);
void QKEventDispatchB(QKEventRecord *record);
void QKEventFreeNode(QKEventNode *node);
const char *QKEventGetTypeName(int32_t id);
