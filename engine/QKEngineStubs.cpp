// Stand-ins for modules not built yet, one section per module; a section is
// deleted when its module lands.
#include "engine/QKEngineStubs.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKSysWindow.h"

#include <cfenv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// ---- call recording

static bool sRecording = false;
static std::vector<std::string> sLog;

void QKEngineStubRecording(bool on) { sRecording = on; }
const std::vector<std::string> &QKEngineStubLog() { return sLog; }
void QKEngineStubClearLog() { sLog.clear(); }

static void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Record(const char *format, ...)
{
    if (!sRecording) return;
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    sLog.push_back(line);
}

// ---- 3D module stand-in

// The transform frames exist already; the rest of the 3D layer does not.
void QK3DInit(QK3DConfig *config)
{
    Record("QK3DInit %u", config->frameNodes);
    QKFrameInit(config->frameNodes);
}

void QK3DShutdown()
{
    Record("QK3DShutdown");
    QKFrameShutdown();
}

void QK3DFrameBegin() { Record("QK3DFrameBegin"); }
void QK3DModelUpdate() { Record("QK3DModelUpdate"); }
IDirect3DBaseTexture8 *QK3DProceduralCubeTexture(uint32_t) { return nullptr; }
IDirect3DBaseTexture8 *QK3DProceduralHemisphereTexture(uint32_t) { return nullptr; }

// ---- camera stand-in

float gQKProjectionDistance = 342.75551f;

// ---- bounding-volume stand-in

static QKVector sBoundMin, sBoundMax;  // running extents

void QKBoundFromPoints(Bound *bound, const QKVector *points, uint32_t count, uint32_t options)
{
    bound->flags = options & ~QKBOUND_CONTINUE;
    bool centred = options & QKBOUND_CENTRED;
    if ((options & QKBOUND_BOX) || !centred) {
        uint32_t first = 0;
        if (!(options & QKBOUND_CONTINUE) && count) {
            sBoundMin = sBoundMax = points[0];
            first = 1;
        }
        for (uint32_t i = first; i < count; i++) {
            const QKVector &p = points[i];
            if (p.x > sBoundMax.x) sBoundMax.x = p.x; else if (p.x < sBoundMin.x) sBoundMin.x = p.x;
            if (p.y > sBoundMax.y) sBoundMax.y = p.y; else if (p.y < sBoundMin.y) sBoundMin.y = p.y;
            if (p.z > sBoundMax.z) sBoundMax.z = p.z; else if (p.z < sBoundMin.z) sBoundMin.z = p.z;
        }
    }
    QKVector &c = bound->centre;
    if (centred) {
        c = {0.0f, 0.0f, 0.0f, c.w};
        if (options & QKBOUND_BOX) {
            bound->halfExtents.x = sBoundMax.x > -sBoundMin.x ? sBoundMax.x : -sBoundMin.x;
            bound->halfExtents.y = sBoundMax.y > -sBoundMin.y ? sBoundMax.y : -sBoundMin.y;
            bound->halfExtents.z = sBoundMax.z > -sBoundMin.z ? sBoundMax.z : -sBoundMin.z;
        }
    } else {
        c.x = (sBoundMax.x + sBoundMin.x) / 2.0f;
        c.y = (sBoundMax.y + sBoundMin.y) / 2.0f;
        c.z = (sBoundMax.z + sBoundMin.z) / 2.0f;
        if (c.x == 0.0f && c.y == 0.0f && c.z == 0.0f) bound->flags |= QKBOUND_CENTRED;
        if (options & QKBOUND_BOX) {
            bound->halfExtents.x = sBoundMax.x - c.x;
            bound->halfExtents.y = sBoundMax.y - c.y;
            bound->halfExtents.z = sBoundMax.z - c.z;
        }
    }
    if (options & QKBOUND_SPHERE) {
        float largest = 0.0f;
        const QKVector *p = options & QKBOUND_CONTINUE ? &sBoundMax : points;
        uint32_t n = options & QKBOUND_CONTINUE ? 1 : count;
        for (uint32_t i = 0; i < n; i++) {
            float dx = p[i].x - c.x, dy = p[i].y - c.y, dz = p[i].z - c.z;
            float d2 = dx * dx + dy * dy + dz * dz;
            if (d2 > largest) largest = d2;
        }
        bound->radius = sqrtf(largest);
    }
}

// ---- dynamics step stand-in

static RigidBody *HandlerBody(uint32_t instance)
{
    return reinterpret_cast<RigidBody *>(QKGameObjectSend(instance, MSG_GET_BODY));
}

// Without the collision queries there are no point transforms to set.
static uint32_t HandlerPrepare(uint32_t) { return 0; }

static void HandlerToWorld(uint32_t instance, const QKVector *direction, QKVector *out)
{
    RigidBody *body = HandlerBody(instance);
    if (!body) return;
    QKDynamicsRotateVector(&body->current->matrix, direction, out);
    out->w = 1.0f;
}

static void HandlerVelocity(BodyContact *contact)
{
    RigidBody *body = HandlerBody(contact->instanceWord);
    if (!body) return;
    QKVector r;
    QKVectorSub(&contact->point, &body->current->position, &r);
    QKVectorCross(&r, &body->angularVelocity, &contact->otherVelocity);
    contact->otherVelocity.w = 1.0f;
}

CollisionHandler gQKDynamicsCollisionHandler = {0, 3, HandlerPrepare, HandlerToWorld, HandlerVelocity};

void QKDynamicsUpdate(QKGameObject *object)
{
    gQKCollideWindowStart = gQKCurrentTime - 20;
    gQKCollideWindowEnd = gQKCurrentTime;
    QKDynamicsStep(object->handle);
}

static bool InWorld(const RigidBody *b, uint32_t world) { return b->world == world; }

static RigidBody *NextBody(RigidBody *b) { return reinterpret_cast<RigidBody *>(b->link.next); }

void QKDynamicsStep(uint32_t world)
{
    gQKDynamicsRestSwitch = 0;
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = NextBody(b)) {
        if (!InWorld(b, world)) continue;
        QKDynamicsReorthonormalise(b);
        b->windowStartStamp = b->windowEndStamp = 0xffffffffu;
        for (uint32_t k = 0; k < b->pointCount; k++) {
            b->contacts[k].pointIndex = int8_t(k);
            b->contacts[k].fraction = 2.0f;
            b->contacts[k].flags = 0;
        }
        b->normalImpulseSum = b->frictionImpulseSum = 0.0f;
        b->stepByte = 0;
        b->drawnDisplacement = b->current->position;
        QKDynamicsApplyMarkers(b, b->current);
        QKDynamicsIntegrate(b, gQKCollideWindowEnd, 1.0f);
        if (b->collisionFlags) QKDynamicsSweptBox(b, &b->sweptBox);
        b->overlap = 0;
    }
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = NextBody(b)) {
        if (!InWorld(b, world)) continue;
        QKDynamicsSwapPoses(b);
        b->touchedHandle = QK_NO_OBJECT;
        QKVector start = b->drawnDisplacement;
        QKVectorSub(&b->current->position, &start, &b->drawnDisplacement);
        b->drawnAngularVelocity = b->angularVelocity;
    }
    gQKDynamicsRestSwitch = 1;
}

// A sleeping body stays asleep; nothing here puts one to sleep.
uint32_t QKDynamicsRestCheck(RigidBody *body) { return body->asleep; }

// ---- octree stand-in

void QKOctreeInit() { Record("QKOctreeInit"); }
void QKOctreeShutdown() { Record("QKOctreeShutdown"); }
