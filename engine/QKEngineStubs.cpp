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
#include <cstring>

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

// ---- collision stand-in

static CollisionHandler *sCollideHandlers[QKCOLLIDE_MAX_HANDLERS];
static uint32_t sCollideHandlerCount;

void QKCollideReset()
{
    Record("QKCollideReset");
    for (CollisionHandler *&h : sCollideHandlers) h = nullptr;
    sCollideHandlerCount = 0;
}

void QKCollideRegisterHandler(CollisionHandler *handler)
{
    if (!QKAssert(sCollideHandlerCount < QKCOLLIDE_MAX_HANDLERS, "QKCollide: Too many collision handlers.")) return;
    handler->index = sCollideHandlerCount;
    sCollideHandlers[sCollideHandlerCount++] = handler;
}

void QKCollideShutdown() { Record("QKCollideShutdown"); }

// ---- collision query stand-in

BodyContact gQKCollideHit;
uint32_t gQKCollideFlags = 0xffffffffu;

static const QKCollideStandInTriangle *sStandInTriangles;
static uint32_t sStandInTriangleCount;
static uint32_t sStandInMask;
static const QKCollideStandInTriangle *sLastHit;
static QKVector sLastPoint;
static QKVector sLastNormal;

void QKCollideStandInSetTriangles(const QKCollideStandInTriangle *triangles, uint32_t count, uint32_t mask)
{
    sStandInTriangles = triangles;
    sStandInTriangleCount = triangles ? count : 0;
    sStandInMask = mask;
    sLastHit = nullptr;
}

static double Dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
static void Cross3(const double *a, const double *b, double *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The crossing fraction of the segment b (start) to a (end) through the
// triangle's face, taken from the front; -1e30 when it does not cross.
static double Crossing(const QKCollideStandInTriangle &t, const double *b, const double *a, double best, double *n)
{
    double p[3][3];
    for (int k = 0; k < 3; k++) {
        p[k][0] = t.corner[k].x;
        p[k][1] = t.corner[k].y;
        p[k][2] = t.corner[k].z;
    }
    double e1[3], e2[3];
    for (int i = 0; i < 3; i++) {
        e1[i] = p[2][i] - p[0][i];
        e2[i] = p[1][i] - p[0][i];
    }
    Cross3(e1, e2, n);
    double len = std::sqrt(Dot3(n, n));
    if (len == 0.0) return -1e30;
    for (int i = 0; i < 3; i++) n[i] /= len;
    const double d = Dot3(p[0], n);
    const double da = Dot3(a, n) - d, db = Dot3(b, n) - d;
    if (!(da <= 0.0 && db > da && db >= -1000.0)) return -1e30;
    double f;
    if (da == 0.0) {
        if (!(best > 1.0)) return -1e30;
        f = 1.0;
    } else if (db == 0.0) {
        if (!(best > 0.0)) return -1e30;
        f = 0.0;
    } else {
        f = db / (db - da);
        if (!(f < best)) return -1e30;
    }
    double q[3];
    for (int i = 0; i < 3; i++) q[i] = b[i] + f * (a[i] - b[i]);
    // Inside when q lies on the inner side of all three edges.
    for (int k = 0; k < 3; k++) {
        const double *u = p[k], *v = p[(k + 1) % 3];
        double edge[3], to[3], c[3];
        for (int i = 0; i < 3; i++) {
            edge[i] = v[i] - u[i];
            to[i] = q[i] - u[i];
        }
        Cross3(to, edge, c);
        if (Dot3(c, n) < 0.0) return -1e30;
    }
    return f;
}

uint32_t QKCollideSweepBox(const QKIVector *start, const QKIVector *end, BodyContact *hit)
{
    const double b[3] = {double(start->x), double(start->y), double(start->z)};
    const double a[3] = {double(end->x), double(end->y), double(end->z)};
    double best = 2.0, normal[3] = {0.0, 0.0, 0.0};
    const QKCollideStandInTriangle *found = nullptr;
    if (sStandInMask & gQKCollideFlags) {
        for (uint32_t i = 0; i < sStandInTriangleCount; i++) {
            double n[3];
            const double f = Crossing(sStandInTriangles[i], b, a, best, n);
            if (f < -1e29) continue;
            best = f;
            found = &sStandInTriangles[i];
            std::memcpy(normal, n, sizeof normal);
        }
    }
    hit->fraction = float(best);
    if (!found) return 0;
    sLastHit = found;
    hit->surface = found->surface;
    hit->nodeTag = 0;
    sLastPoint = {float(b[0] + best * (a[0] - b[0])), float(b[1] + best * (a[1] - b[1])),
                  float(b[2] + best * (a[2] - b[2])), 1.0f};
    sLastNormal = {float(normal[0]), float(normal[1]), float(normal[2]), 0.0f};
    return 1;
}

void QKCollideGetHit(uint32_t flags, QKCollideHitInfo *out)
{
    out->surface = sLastHit ? sLastHit->surface : 0xffu;
    if (flags & QKCOLLIDE_HIT_POINT) out->point = sLastPoint;
    if (flags & QKCOLLIDE_HIT_NORMAL) out->normal = sLastNormal;
    if (flags & QKCOLLIDE_HIT_TAG) out->tag = 0;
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
float gQKDynamicsFriction = 1.0f;
float gQKDynamicsRestitution = 0.0f;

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
