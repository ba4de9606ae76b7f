/*
 * Keeps a pool of rigid bodies, each with two poses that trade places: impulses queued as markers
 * change the velocities, integration writes the next pose from the current one, and a swap makes
 * it current. Arrays beside the pool hold body points, world points and markers, found through the
 * body's pool index. The used list is sorted by sub-index when bodies are created or loaded, so
 * stepping order is repeatable. Further routines derive drawn frames, time-window matrices, box
 * tests, byte records and checksums from the same state. QKDynamicsInit has to make the pool
 * before a body can be created.
 */
#include "engine/QKDynamics.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QKPool gQKDynamicsPool;
QKPool gQKCollisionGroupPool;
QKGameObject *gQKDynamicsObject = nullptr;
const QKVector gQKDynamicsGravity = {0.0f, -39.24f, 0.0f, 0.0f};
void (*QKDynamicsDebugDrawHook)(RigidBody *first) = nullptr;

uint32_t gQKCollideWindowStart = 0;
uint32_t gQKCollideWindowEnd = 0;
// Zero keeps QKDynamicsIntegrate from asking for the rest check, so every body it is given is
// moved by its velocities.
uint32_t gQKDynamicsRestSwitch = 1;
// Null means that no group is being collected, and QKDynamicsInGroup then accepts every body.
CollisionGroup *gQKDynamicsCollecting = nullptr;

QKGameObjectClass gQKDynamicsClass = {
    QKGOF_DRAW_PASS0, QKCLASS_UNREGISTERED, QKDynamicsUpdate, QKDynamicsDraw, QKDynamicsCreate, QKDynamicsDestroy,
    QKDynamicsSave,   nullptr,              nullptr,          nullptr,        20,               "QKDynamics", 0};

// Rows of these tables belong to the body of the same pool index.
static QKVector sBodyPoints[QKDYNAMICS_MAX_BODIES][QKDYNAMICS_MAX_POINTS];
// Two rows for each body, one per pose. The poses hold pointers into this table, so swapping poses
// moves no points.
static QKVector sPosePoints[QKDYNAMICS_MAX_BODIES][2][QKDYNAMICS_MAX_POINTS];
static BodyMarker sMarkers[QKDYNAMICS_MAX_BODIES][QKDYNAMICS_MAX_MARKERS];
static bool sPoolMade = false;

static const uint32_t kNone = 0xffffffffu;

// The link has to stay the first member of RigidBody: a link's address is used as the body's
// address here, and QKDynamicsInitBody clears everything after the first sizeof(QKPoolLink) bytes.
static RigidBody *Next(const RigidBody *b) { return reinterpret_cast<RigidBody *>(b->link.next); }

static int32_t RoundToInt(float f) { return QKRoundToInt(f); }

static float Dot3(const QKVector *a, const QKVector *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
static float Length3(const QKVector *v) { return sqrtf(v->x * v->x + v->y * v->y + v->z * v->z); }
static bool IsZero3(const QKVector *v) { return v->x == 0.0f && v->y == 0.0f && v->z == 0.0f; }

static const QKVector *Row(const QKMatrix *m, int r) { return reinterpret_cast<const QKVector *>(m->m[r]); }

static void SetRow3(QKMatrix *m, const QKVector *p)
{
    m->m[3][0] = p->x;
    m->m[3][1] = p->y;
    m->m[3][2] = p->z;
    m->m[3][3] = 1.0f;
}

// v in world space from body-space components b: b0 row0 + b1 row1 + b2 row2.
static void FromBody(const QKMatrix *m, float b0, float b1, float b2, QKVector *out)
{
    out->x = b0 * m->m[0][0] + b1 * m->m[1][0] + b2 * m->m[2][0];
    out->y = b0 * m->m[0][1] + b1 * m->m[1][1] + b2 * m->m[2][1];
    out->z = b0 * m->m[0][2] + b1 * m->m[1][2] + b2 * m->m[2][2];
}

static float Inverse(float i) { return i == 0.0f ? 0.0f : 1.0f / i; }

static void InvertInertia(RigidBody *body)
{
    // An axis without inertia (no points, or all on that axis) takes no turn
    // from a moment instead of an infinite one.
    body->inverseInertia.x = Inverse(body->inertia.x);
    body->inverseInertia.y = Inverse(body->inertia.y);
    body->inverseInertia.z = Inverse(body->inertia.z);
    body->inverseInertia.w = 1.0f;
}

// ---- module and class --------------------------------------------------------

void QKDynamicsInit(uint32_t count)
{
    gQKDynamicsObject = nullptr;
    // A count of zero makes no body pool and leaves the rest of the setup as usual; sPoolMade then
    // keeps the shutdown from destroying a pool that this call did not make.
    if (count) {
        if (count > QKDYNAMICS_MAX_BODIES) {
            QKFatalError("QKDynamics: At most %u bodies, %u asked.", QKDYNAMICS_MAX_BODIES, count);
            // QKFatalError can return, so the count is cut down as well: the arrays beside the
            // pool have only QKDYNAMICS_MAX_BODIES rows, and a higher pool index would run past
            // them.
            count = QKDYNAMICS_MAX_BODIES;
        }
        gQKDynamicsPool = QKPool{};
        gQKDynamicsPool.elementSize = sizeof(RigidBody);
        gQKDynamicsPool.elementCount = count;
        gQKDynamicsPool.name = "Dynamics";
        QKPoolCreate(&gQKDynamicsPool);
        for (uint32_t i = 0; i < gQKDynamicsPool.elementCount; i++)
            static_cast<RigidBody *>(QKPoolGetElement(&gQKDynamicsPool, i))->current = nullptr;
        sPoolMade = true;
    }
    QKGameObjectClassRegister(&gQKDynamicsClass);
    gQKDynamicsLiveGroups = 0;
    QKCollideReset();
    QKCollideRegisterHandler(&gQKDynamicsCollisionHandler);
    gQKCollisionGroupPool = QKPool{};
    gQKCollisionGroupPool.elementSize = sizeof(CollisionGroup);
    gQKCollisionGroupPool.elementCount = QKDYNAMICS_GROUPS;
    gQKCollisionGroupPool.name = "Collision Group";
    QKPoolCreate(&gQKCollisionGroupPool);
}

void QKDynamicsShutdown()
{
    // Takes things down in the reverse order of QKDynamicsInit, with the body pool last.
    QKPoolDestroy(&gQKCollisionGroupPool);
    QKCollideShutdown();
    QKGameObjectClassUnregister(&gQKDynamicsClass);
    if (sPoolMade) QKPoolDestroy(&gQKDynamicsPool);
    sPoolMade = false;
    gQKDynamicsObject = nullptr;
}

void QKDynamicsDraw(QKGameObject *, uint32_t)
{
    if (QKDynamicsDebugDrawHook) QKDynamicsDebugDrawHook(QKDynamicsFirstBody());
}

void QKDynamicsCreate(QKGameObject *object, uint32_t)
{
    // The first object created becomes the dynamics object; later ones change nothing while it
    // exists.
    if (gQKDynamicsObject) return;
    gQKDynamicsObject = object;
    // Bodies made before there was a dynamics object carry kNone as their world. They are adopted
    // here, since QKDynamicsStepSimple steps only bodies whose world equals the object's handle.
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = Next(b))
        if (b->world == kNone) b->world = object->handle;
}

void QKDynamicsDestroy(QKGameObject *object)
{
    if (gQKDynamicsObject == object) gQKDynamicsObject = nullptr;
}

// Writes nothing for the object itself; the state of a body goes through QKDynamicsSaveBody
// instead.
uint32_t QKDynamicsSave(QKGameObject *, uint8_t *) { return 0; }

// ---- bodies -----------------------------------------------------------------

uint32_t QKDynamicsBodyIndex(const RigidBody *body)
{
    // The byte distance from the pool's base divided by the element size, so the body must lie in
    // gQKDynamicsPool. A body three elements past the base gets 3, which is its row in the points
    // and marker tables.
    return uint32_t((reinterpret_cast<const char *>(body) - static_cast<const char *>(gQKDynamicsPool.base)) /
                    gQKDynamicsPool.elementSize);
}

BodyMarker *QKDynamicsMarkers(RigidBody *body) { return sMarkers[QKDynamicsBodyIndex(body)]; }

static const BodyMarker *MarkersOf(const RigidBody *body) { return sMarkers[QKDynamicsBodyIndex(body)]; }

RigidBody *QKDynamicsFirstBody() { return reinterpret_cast<RigidBody *>(gQKDynamicsPool.usedHead); }

RigidBody *QKDynamicsFindBody(QKObjectHandle world, uint32_t subIndex)
{
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = Next(b))
        if (b->world == world && b->subIndex == subIndex) return b;
    return nullptr;
}

// Finds the lowest sub-index not used by another body of the same world. The list need not be
// sorted, so each hit raises the candidate and starts the scan again: with 0, 1 and 3 taken it
// settles on 2. The world must be set before the call, because only bodies of that world are
// compared.
static uint8_t FreeSubIndex(const RigidBody *body)
{
    uint32_t candidate = 0;
    for (RigidBody *b = QKDynamicsFirstBody(); b;) {
        if (b != body && b->world == body->world && b->subIndex == candidate) {
            candidate++;
            b = QKDynamicsFirstBody();
        } else {
            b = Next(b);
        }
    }
    return uint8_t(candidate);
}

static void InitContacts(RigidBody *body)
{
    for (uint32_t i = 0; i < QKDYNAMICS_MAX_POINTS; i++) {
        BodyContact *c = &body->contacts[i];
        c->pointIndex = int8_t(i);
        c->fraction = 2.0f;
        c->flags = 0;
        c->depth = c->previousDepth = 0.0f;
    }
}

static void InitPoses(RigidBody *body)
{
    // Gives both poses the identity at the origin and points them at this body's two rows. The
    // world points themselves are not written here; callers clear them or transform them.
    uint32_t row = QKDynamicsBodyIndex(body);
    body->current = &body->poses[0];
    body->next = &body->poses[1];
    const QKVector origin = {0.0f, 0.0f, 0.0f, 1.0f};
    for (uint32_t p = 0; p < 2; p++) {
        QKDynamicsPoseInit(&body->poses[p], &origin);
        body->poses[p].points = sPosePoints[row][p];
    }
}

void QKDynamicsInitBody(RigidBody *body, QKGameObject *world, float mass)
{
    // The link is kept because it threads the body into the pool's used list; everything else,
    // pointers included, starts from zero.
    QKPoolLink link = body->link;
    std::memset(reinterpret_cast<char *>(body) + sizeof(QKPoolLink), 0, sizeof(RigidBody) - sizeof(QKPoolLink));
    body->link = link;
    uint32_t row = QKDynamicsBodyIndex(body);
    std::memset(sBodyPoints[row], 0, sizeof(sBodyPoints[row]));
    std::memset(sPosePoints[row], 0, sizeof(sPosePoints[row]));
    std::memset(sMarkers[row], 0, sizeof(sMarkers[row]));

    body->frameStamp = kNone;
    body->collisionFlags = 3;
    body->spareByte = body->maskA = body->maskB = 0xff;
    body->touchedHandle = kNone;
    InitPoses(body);
    QKMatrixIdentity(&body->target);
    // Without a dynamics object the world handle is not taken even when a world was passed;
    // QKDynamicsCreate fills it in later.
    body->world = gQKDynamicsObject && world ? world->handle : kNone;
    body->subIndex = QKDYNAMICS_NO_SUB_INDEX;
    body->subIndex = FreeSubIndex(body);
    // Spreads the straightening of different bodies over different steps. The 1 keeps the
    // countdown from starting at zero, which the decrement in QKDynamicsReorthonormalise would
    // wrap to 65535. Sub-index 0 starts at 1 and is straightened on the first call.
    body->straightenCountdown = uint16_t(body->subIndex % QKDYNAMICS_STRAIGHTEN_PERIOD + 1);
    body->bodyPoints = sBodyPoints[row];
    body->mass = mass;
    // The mass must not be zero: unlike the inertia, it has no fallback for a zero divisor.
    body->inverseMass = 1.0f / mass;
    // kNone marks both window matrices as not yet computed, so that QKDynamicsRefreshGroup fills
    // them on first use.
    body->windowStartStamp = body->windowEndStamp = kNone;
    InitContacts(body);
}

RigidBody *QKDynamicsCreateBody(QKGameObject *world)
{
    RigidBody *body = static_cast<RigidBody *>(QKPoolAlloc(&gQKDynamicsPool));
    if (!body) return nullptr;
    QKDynamicsInitBody(body, world, 1.0f);
    body->shareWeight = 1.0f;
    body->shareClass = 0;
    body->shareRatio = 1.0f;
    // A new body may have been given a gap in the sub-indices, so the list is put in order again
    // before anyone steps it.
    QKDynamicsSortBodies();
    return body;
}

void QKDynamicsDestroyBody(RigidBody *body)
{
    body->markerCount = 0;
    QKPoolFree(&gQKDynamicsPool, body);
}

void QKDynamicsResetBody(RigidBody *body)
{
    QKDynamicsApplyMarkers(body, body->current);
    InitPoses(body);
    body->straightenCountdown = uint16_t(body->subIndex % QKDYNAMICS_STRAIGHTEN_PERIOD + 1);
    body->markerCount = 0;
    body->asleep = 0;
    body->restCounter = 0;
    std::memset(body->pairCounters, 0, sizeof(body->pairCounters));
    body->velocity = body->angularVelocity = QKVector{};
    body->drawnAngularVelocity = body->drawnDisplacement = QKVector{};
    // Both poses are now the identity at the origin, so the world points written here equal the
    // body points. Without these two calls the points would still show the old pose.
    QKDynamicsTransformPoints(body, &body->poses[0]);
    QKDynamicsTransformPoints(body, &body->poses[1]);
    InitContacts(body);
}

void QKDynamicsSortBodies()
{
    // The pool is capped at QKDYNAMICS_MAX_BODIES, so the array has room for the whole used list.
    // A body left out of it would drop off the list when the links are rewritten below.
    RigidBody *order[QKDYNAMICS_MAX_BODIES];
    uint32_t n = 0;
    for (RigidBody *b = QKDynamicsFirstBody(); b && n < QKDYNAMICS_MAX_BODIES; b = Next(b)) order[n++] = b;
    // An empty list has no first or last entry to become head and tail, so the pool is left as it
    // is.
    if (!n) return;
    // Bodies of equal sub-index keep pool order, so every run steps the same
    // bodies in the same order.
    std::sort(order, order + n, [](const RigidBody *a, const RigidBody *b) {
        if (a->subIndex != b->subIndex) return a->subIndex < b->subIndex;
        return a < b;
    });
    for (uint32_t i = 0; i < n; i++) {
        order[i]->link.prev = i ? &order[i - 1]->link : nullptr;
        order[i]->link.next = i + 1 < n ? &order[i + 1]->link : nullptr;
    }
    gQKDynamicsPool.usedHead = &order[0]->link;
    gQKDynamicsPool.usedTail = &order[n - 1]->link;
}

// ---- points, cones and mass -------------------------------------------------------

void QKDynamicsPointsBound(RigidBody *body)
{
    // A body without points gets a zero bound and a zero box at its origin instead of a bound
    // built from nothing.
    if (!body->pointCount) {
        body->pointBound = Bound{};
        body->bodyBox = QKIBox{};
        return;
    }
    QKBoundFromPoints(&body->pointBound, body->bodyPoints, body->pointCount, QK_BOUND_SPHERE | QK_BOUND_BOX);
    const QKVector &c = body->pointBound.centre, &h = body->pointBound.halfExtents;
    // The integer box is in body space and does not depend on the pose; QKDynamicsBoxesMayTouch
    // carries it into another body's space when it needs it.
    body->bodyBox.min = {RoundToInt(c.x - h.x), RoundToInt(c.y - h.y), RoundToInt(c.z - h.z), 0};
    body->bodyBox.max = {RoundToInt(c.x + h.x), RoundToInt(c.y + h.y), RoundToInt(c.z + h.z), 0};
}

void QKDynamicsUpdateBounds(RigidBody *body)
{
    // New body points make the world points of both poses stale, so those are rebuilt along with
    // the bound.
    QKDynamicsTransformPoints(body, &body->poses[0]);
    QKDynamicsTransformPoints(body, &body->poses[1]);
    QKDynamicsPointsBound(body);
}

static void StorePoint(RigidBody *body, uint32_t index, const QKVector *position, float friction,
                       const ConeLimit *cone)
{
    body->bodyPoints[index] = {position->x, position->y, position->z, 1.0f};
    body->points[index].friction = friction;
    body->points[index].cone = cone;
}

void QKDynamicsAddPoint(RigidBody *body, const QKVector *position, float friction, const ConeLimit *cone)
{
    if (body->pointCount >= QKDYNAMICS_MAX_POINTS) {
        QKFatalError("QKDynamics: A body holds at most %u points.", QKDYNAMICS_MAX_POINTS);
        return;
    }
    uint32_t i = body->pointCount++;
    StorePoint(body, i, position, friction, cone);
    body->points[i].mask = 0;
    QKDynamicsUpdateBounds(body);
}

void QKDynamicsSetPoint(RigidBody *body, uint32_t index, const QKVector *position, float friction,
                        const ConeLimit *cone)
{
    // Overwrites a slot in place. The point count, the mask, the bound and the world points stay
    // as they were, so after changing a point in use QKDynamicsUpdateBounds has to run for them to
    // follow.
    if (!QKAssert(index < QKDYNAMICS_MAX_POINTS, "QKDynamics: Point index %u out of range.", index)) return;
    StorePoint(body, index, position, friction, cone);
}

void QKDynamicsSetCone(ConeLimit *cone, const QKVector *direction, float a)
{
    const float pi = 3.14159265358979f;
    cone->direction = *direction;
    // Comes to a quarter turn plus a. For a = 0 the cosine is 0; for a = pi/6 the angle is 2 pi/3
    // and the cosine -0.5, so a larger a gives a lower cosine to compare with.
    cone->angle = pi - (pi / 2.0f - a);
    cone->cosine = cosf(cone->angle);
}

static void AddAxisInertia(QKVector *inertia, const QKVector *p, float m)
{
    // Each axis takes the squared distance of the point from that axis. Cross terms are not kept,
    // which treats the body axes as the principal ones.
    inertia->x += m * (p->y * p->y + p->z * p->z);
    inertia->y += m * (p->x * p->x + p->z * p->z);
    inertia->z += m * (p->x * p->x + p->y * p->y);
}

// Shares the mass equally among the points and starts the sums from zero. For a mass of 2 with
// points at x = 1 and x = -1, each point weighs 1, the inertia is (0, 2, 2) and the inverse (0,
// 0.5, 0.5): moments about x turn nothing.
void QKDynamicsComputeInertia(RigidBody *body)
{
    body->inertia = QKVector{};
    if (body->pointCount) {
        float m = body->mass / float(body->pointCount);
        for (uint32_t i = 0; i < body->pointCount; i++) AddAxisInertia(&body->inertia, &body->bodyPoints[i], m);
    }
    InvertInertia(body);
}

// Adds to the mass and inertia already there, taking the point relative to the body's origin,
// which does not move. A later QKDynamicsComputeInertia would start over with equal shares and
// lose the individual weight.
void QKDynamicsAddPointMass(RigidBody *body, const QKVector *point, float m)
{
    body->mass += m;
    body->inverseMass = 1.0f / body->mass;
    AddAxisInertia(&body->inertia, point, m);
    InvertInertia(body);
}

void QKDynamicsAddMassPoint(RigidBody *body, const QKVector *position, float friction, const ConeLimit *cone,
                            float m)
{
    QKDynamicsAddPoint(body, position, friction, cone);
    QKDynamicsAddPointMass(body, position, m);
}

// ---- poses ----------------------------------------------------------------------

void QKDynamicsPoseSetTranslation(BodyPose *pose, const QKVector *position)
{
    pose->position = {position->x, position->y, position->z, 1.0f};
    // The position is held twice, as a vector and as row 3 of the matrix. Code that passes the
    // whole matrix on relies on the row, while QKDynamicsTransformPoints relies on the vector.
    SetRow3(&pose->matrix, &pose->position);
}

void QKDynamicsPoseInit(BodyPose *pose, const QKVector *position)
{
    QKMatrixIdentity(&pose->matrix);
    QKDynamicsPoseSetTranslation(pose, position);
    pose->stamp = gQKCurrentTime;
    pose->spare[0] = pose->spare[1] = 0;
}

void QKDynamicsTransformPoints(RigidBody *body, BodyPose *pose)
{
    // Copies: the points written may not alias the pose for the compiler.
    const QKMatrix m = pose->matrix;
    const QKVector at = pose->position;
    const uint32_t count = body->pointCount;
    const QKVector *from = body->bodyPoints;
    QKVector *to = pose->points;
    for (uint32_t i = 0; i < count; i++) {
        const QKVector &p = from[i];
        QKVector w;
        FromBody(&m, p.x, p.y, p.z, &w);
        // The translation comes from the pose's position and not from row 3 of its matrix, so the
        // points are right even while that row holds something else.
        to[i] = {w.x + at.x, w.y + at.y, w.z + at.z, 1.0f};
    }
}

// Only the pointers change places. The new next pose still holds the older state until the next
// integration overwrites it.
void QKDynamicsSwapPoses(RigidBody *body) { std::swap(body->current, body->next); }

void QKDynamicsSyncFromFrame(RigidBody *body)
{
    if (!body->frameNode) return;
    // Both poses get the frame's transform, so no movement is left between them and the swept box
    // covers just this place. The velocities are kept.
    for (BodyPose &pose : body->poses) {
        pose.matrix = body->frameNode->local;
        pose.position = {pose.matrix.m[3][0], pose.matrix.m[3][1], pose.matrix.m[3][2], 1.0f};
        QKDynamicsTransformPoints(body, &pose);
    }
    QKDynamicsSweptBox(body, &body->sweptBox);
}

int QKDynamicsResetState(RigidBody *body)
{
    // Puts both poses on the target with no velocity left. The swept box is not rebuilt here,
    // unlike in QKDynamicsSyncFromFrame.
    for (BodyPose &pose : body->poses) {
        pose.matrix = body->target;
        pose.position = {body->target.m[3][0], body->target.m[3][1], body->target.m[3][2], 1.0f};
        QKDynamicsTransformPoints(body, &pose);
    }
    body->velocity = body->angularVelocity = QKVector{};
    return 0;
}

void QKDynamicsSetPosition(RigidBody *body, const QKVector *position)
{
    // Moves both poses alike and leaves orientation and velocities alone, so the jump does not
    // appear as motion from one pose to the other.
    for (BodyPose &pose : body->poses) {
        QKDynamicsPoseSetTranslation(&pose, position);
        QKDynamicsTransformPoints(body, &pose);
    }
}

static void Widen(int32_t v, int32_t *lo, int32_t *hi)
{
    // Both tests run for each value, because the first point put into an inverted, empty box has
    // to set its lower and its upper end.
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

void QKDynamicsSweptBox(RigidBody *body, QKIBox *box)
{
    // Widened in locals: the box may not alias the points for the compiler.
    QKIBox b = {{QKIBOX_EMPTY_MIN, QKIBOX_EMPTY_MIN, QKIBOX_EMPTY_MIN, 0},
                {QKIBOX_EMPTY_MAX, QKIBOX_EMPTY_MAX, QKIBOX_EMPTY_MAX, 0}};
    const BodyPose *poses[2] = {body->current, body->next};
    const uint32_t count = body->pointCount;
    for (const BodyPose *pose : poses) {
        for (uint32_t i = 0; i < count; i++) {
            const QKVector &p = pose->points[i];
            Widen(RoundToInt(p.x), &b.min.x, &b.max.x);
            Widen(RoundToInt(p.y), &b.min.y, &b.max.y);
            Widen(RoundToInt(p.z), &b.min.z, &b.max.z);
        }
    }
    // The box reaches 2000 units further down than the lowest point: a lowest y of 500 gives
    // -1500. The subtraction is done unsigned because it wraps there, where a signed overflow
    // would be undefined.
    b.min.y = int32_t(uint32_t(b.min.y) - 2000u);
    *box = b;
}

// ---- pending impulses ---------------------------------------------------------

void QKDynamicsAddMarker(RigidBody *body, const QKVector *impulse, uint32_t kind, const QKVector *point)
{
    // When the list is full the new impulse is dropped without a message. Entries are emptied by
    // QKDynamicsApplyMarkers.
    if (body->markerCount >= QKDYNAMICS_MAX_MARKERS) return;
    BodyMarker *m = &QKDynamicsMarkers(body)[body->markerCount++];
    m->impulse = *impulse;
    m->kind = kind;
    // Only kind 0 acts at a point and can turn the body. Other kinds push the body as a whole, so
    // their point is stored as zeros.
    if (kind == 0 && point) {
        m->point[0] = point->x;
        m->point[1] = point->y;
        m->point[2] = point->z;
    } else {
        m->point[0] = m->point[1] = m->point[2] = 0.0f;
    }
}

void QKDynamicsMarkerMoment(const BodyMarker *marker, const BodyPose *pose, QKVector *moment)
{
    QKVector d = {marker->point[0] - pose->position.x, marker->point[1] - pose->position.y,
                  marker->point[2] - pose->position.z, 0.0f};
    // The impulse comes first and the arm second, which sets the sign of all angular velocities
    // here. The arm-first product in QKDynamicsForceResponse and the negated angle in
    // QKDynamicsAxisMatrix belong to the same convention; changing one alone would turn bodies the
    // wrong way.
    QKVectorCross(&marker->impulse, &d, moment);
    moment->w = 0.0f;
}

// The turn a world moment M gives: carried into body space, scaled by the
// inverse inertia per axis, carried back.
static void AngularFromMoment(const RigidBody *body, const BodyPose *pose, const QKVector *moment, QKVector *out)
{
    const QKMatrix *m = &pose->matrix;
    float b0 = Dot3(moment, Row(m, 0)) * body->inverseInertia.x;
    float b1 = Dot3(moment, Row(m, 1)) * body->inverseInertia.y;
    float b2 = Dot3(moment, Row(m, 2)) * body->inverseInertia.z;
    FromBody(m, b0, b1, b2, out);
}

// Turns the queued impulses into velocity changes and returns the size of the linear change as the
// sum of its absolute components. One impulse of (2, 0, 0) on a body with inverse mass 0.25 adds
// 0.5 to the x velocity and returns 0.5. The change in turning is not part of the result.
float QKDynamicsApplyMarkers(RigidBody *body, BodyPose *pose)
{
    const BodyMarker *markers = MarkersOf(body);
    QKVector sum = {}, moment = {};
    for (uint32_t i = 0; i < body->markerCount; i++) {
        sum.x += markers[i].impulse.x;
        sum.y += markers[i].impulse.y;
        sum.z += markers[i].impulse.z;
    }
    QKVector dv = {sum.x * body->inverseMass, sum.y * body->inverseMass, sum.z * body->inverseMass, 0.0f};
    body->velocity.x += dv.x;
    body->velocity.y += dv.y;
    body->velocity.z += dv.z;
    for (uint32_t i = 0; i < body->markerCount; i++) {
        // Impulses that are not of kind 0 have already counted in the linear sum and give no
        // moment.
        if (markers[i].kind != 0) continue;
        QKVector f;
        QKDynamicsMarkerMoment(&markers[i], pose, &f);
        moment.x += f.x;
        moment.y += f.y;
        moment.z += f.z;
    }
    QKVector dw;
    AngularFromMoment(body, pose, &moment, &dw);
    body->angularVelocity.x += dw.x;
    body->angularVelocity.y += dw.y;
    body->angularVelocity.z += dw.z;
    // Emptied here so that the same impulses are not added again on the next step.
    body->markerCount = 0;
    return fabsf(dv.x) + fabsf(dv.y) + fabsf(dv.z);
}

// Works out what one impulse would do without changing the body: the change in linear velocity, in
// angular velocity and in the velocity of the point it acts on. For other kinds than 0 the angular
// part is zero, so the point moves with the linear part alone.
void QKDynamicsForceResponse(const RigidBody *body, const BodyPose *pose, const BodyMarker *marker,
                             QKVector *linear, QKVector *angular, QKVector *pointVelocity)
{
    *linear = {marker->impulse.x * body->inverseMass, marker->impulse.y * body->inverseMass,
               marker->impulse.z * body->inverseMass, 0.0f};
    *angular = QKVector{};
    if (marker->kind == 0) {
        QKVector moment;
        QKDynamicsMarkerMoment(marker, pose, &moment);
        AngularFromMoment(body, pose, &moment, angular);
    }
    angular->w = 1.0f;
    QKVector d = {marker->point[0] - pose->position.x, marker->point[1] - pose->position.y,
                  marker->point[2] - pose->position.z, 0.0f};
    QKVector turn;
    QKVectorCross(&d, angular, &turn);
    *pointVelocity = {linear->x + turn.x, linear->y + turn.y, linear->z + turn.z, 0.0f};
}

// How much the turning of the body adds to the speed along n when a unit impulse along n acts at
// arm r. Both have to be in body space, since the inverse inertia is applied per axis without
// rotating. With n = (0, 1, 0), r = (1, 0, 0) and an inverse inertia of 0.5 about z, the result is
// 0.5.
float QKDynamicsAngularTerm(const RigidBody *body, const QKVector *n, const QKVector *r)
{
    QKVector c, e;
    QKVectorCross(n, r, &c);
    c.x *= body->inverseInertia.x;
    c.y *= body->inverseInertia.y;
    c.z *= body->inverseInertia.z;
    QKVectorCross(r, &c, &e);
    return Dot3(n, &e);
}

// Tests each component and not the length: (0.9, 0.9, 0.9) is small for t = 1 although it is about
// 1.56 long. The comparison is strict, so nothing is small for t = 0.
int QKDynamicsIsSmall(const QKVector *v, float t) { return fabsf(v->x) < t && fabsf(v->y) < t && fabsf(v->z) < t; }

// ---- motion -----------------------------------------------------------------------

void QKDynamicsRotateVector(const QKMatrix *m, const QKVector *v, QKVector *out)
{
    // Built in a local, so that v and out may be the same vector; w is passed through unrotated.
    QKVector r;
    FromBody(m, v->x, v->y, v->z, &r);
    r.w = v->w;
    *out = r;
}

// Expects a unit axis and gives a matrix for row vectors, turning by the negated angle. A quarter
// turn about z has c = 0 and s = -1, so row 0 becomes (0, -1, 0) and row 1 becomes (1, 0, 0).
void QKDynamicsAxisMatrix(float x, float y, float z, float angle, float r[3][3])
{
    float c = cosf(-angle), s = sinf(-angle), t = 1.0f - c;
    r[0][0] = c + x * x * t, r[0][1] = x * y * t + z * s, r[0][2] = x * z * t - y * s;
    r[1][0] = x * y * t - z * s, r[1][1] = c + y * y * t, r[1][2] = y * z * t + x * s;
    r[2][0] = x * z * t + y * s, r[2][1] = y * z * t - x * s, r[2][2] = c + z * z * t;
}

void QKDynamicsRotateAbout(const QKMatrix *source, QKMatrix *destination, float angle, const QKVector *axis)
{
    // The axis arrives in world space. Its products with the rows give its body-space components,
    // because the turn is applied in front of the source matrix; this needs rows that are unit
    // length and perpendicular.
    float x = Dot3(axis, Row(source, 0)), y = Dot3(axis, Row(source, 1)), z = Dot3(axis, Row(source, 2));
    float r[3][3];
    QKDynamicsAxisMatrix(x, y, z, angle, r);
    // Starting from a copy keeps row 3 and the last column of the source, and lets source and
    // destination be the same matrix.
    QKMatrix out = *source;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out.m[i][j] = r[i][0] * source->m[0][j] + r[i][1] * source->m[1][j] + r[i][2] * source->m[2][j];
    *destination = out;
}

// The orientation of pose a after turning by w over dt steps. A w whose length
// is 0 (exactly zero, or so small that its square underflows) keeps it.
static void TurnBy(const QKMatrix *a, QKMatrix *out, const QKVector *w, float dt, float threshold)
{
    float len = Length3(w);
    // Written as a negated comparison so that a length that is not a number also keeps the
    // orientation and never reaches the division.
    if (dt == 0.0f || IsZero3(w) || !(len > threshold)) {
        *out = *a;
        return;
    }
    QKVector axis = {w->x / len, w->y / len, w->z / len, 0.0f};
    QKDynamicsRotateAbout(a, out, len * dt, &axis);
}

// a + v dt, with dt = 1 adding v exactly.
static void Advance(const QKVector *a, const QKVector *v, float dt, QKVector *out)
{
    if (dt == 0.0f)
        *out = {a->x, a->y, a->z, 1.0f};
    else if (dt == 1.0f)
        *out = {a->x + v->x, a->y + v->y, a->z + v->z, 1.0f};
    else
        *out = {a->x + v->x * dt, a->y + v->y * dt, a->z + v->z * dt, 1.0f};
}

// Fills the next pose from the current one and leaves the swap to the caller. Impulses have to be
// applied beforehand, since only the velocities are read. A dt of 1 is one whole step.
void QKDynamicsIntegrate(RigidBody *body, uint32_t stamp, float dt)
{
    BodyPose *a = body->current, *b = body->next;
    b->stamp = stamp;
    if (gQKDynamicsRestSwitch && QKDynamicsRestCheck(body)) {
        // A resting body gets an exact copy of its pose and loses its velocities, so tiny
        // leftovers cannot build up into drift.
        b->matrix = a->matrix;
        b->position = a->position;
        QKDynamicsTransformPoints(body, b);
        body->velocity = body->angularVelocity = QKVector{};
        return;
    }
    TurnBy(&a->matrix, &b->matrix, &body->angularVelocity, dt, 1e-38f);
    Advance(&a->position, &body->velocity, dt, &b->position);
    // The turn copied row 3 of the current matrix into the next one, so the new position has to be
    // written over it.
    SetRow3(&a->matrix, &a->position);
    SetRow3(&b->matrix, &b->position);
    QKDynamicsTransformPoints(body, b);
}

void QKDynamicsExtrapolate(const RigidBody *body, QKMatrix *out, uint32_t time)
{
    const BodyPose *a = body->current;
    // A step is 20 time units: a pose stamped 20 asked for time 30 gives 0.5. The signed
    // difference lets a time before the stamp go backwards, and it stays right when the counter
    // wraps between the two.
    float s = float(int32_t(time - a->stamp)) * 0.05f;
    TurnBy(&a->matrix, out, &body->angularVelocity, s, 0.0f);
    QKVector p;
    Advance(&a->position, &body->velocity, s, &p);
    SetRow3(out, &p);
}

void QKDynamicsOrthonormalise(QKMatrix *m) { QKMatrixOrthonormalise(m); }

// Works on the columns of a 3 by 3 matrix stored by rows. The third column keeps its direction,
// the second only helps to find the first, and the incoming first column is not read. The final
// product needs no normalising, because it is taken from two perpendicular unit vectors.
void QKDynamicsOrthonormalise3(float m[9])
{
    QKVector x, y = {m[1], m[4], m[7], 0.0f}, z = {m[2], m[5], m[8], 0.0f};
    QKVectorNormalise(&z);
    QKVectorCross(&y, &z, &x);
    QKVectorNormalise(&x);
    QKVectorCross(&z, &x, &y);
    const QKVector *cols[3] = {&x, &y, &z};
    for (int j = 0; j < 3; j++) {
        m[j] = cols[j]->x;
        m[3 + j] = cols[j]->y;
        m[6 + j] = cols[j]->z;
    }
}

void QKDynamicsReorthonormalise(RigidBody *body)
{
    // Repeated turns let rounding errors pull the rows out of square, so each body is straightened
    // once per period and does nothing on the other calls.
    if (--body->straightenCountdown != 0) return;
    body->straightenCountdown = QKDYNAMICS_STRAIGHTEN_PERIOD;
    QKDynamicsOrthonormalise(&body->current->matrix);
    // The matrix has changed slightly, so the points of the current pose are brought back in line
    // with it.
    QKDynamicsTransformPoints(body, body->current);
}

// Writes the body's pose into its frame node, at most once per stamp. An awake body is carried on
// from its current pose by the fraction dt of its last drawn motion: at x = 10 with a displacement
// of 4, a dt of 0.25 draws it at 11.
void QKDynamicsApplyToFrame(RigidBody *body, uint32_t stamp, float dt)
{
    FrameNode *node = body->frameNode;
    if (!node || stamp == body->frameStamp) return;
    body->frameStamp = stamp;
    BodyPose *a = body->current;
    if (!body->asleep && dt != 0.0f) {
        QKVector p = {a->position.x + dt * body->drawnDisplacement.x, a->position.y + dt * body->drawnDisplacement.y,
                      a->position.z + dt * body->drawnDisplacement.z, 1.0f};
        // Only row 3 of the matrix takes the drawn position; a->position keeps the simulated one.
        // Code that reads the whole matrix afterwards has to restore the row first.
        SetRow3(&a->matrix, &p);
        const QKVector &w = body->drawnAngularVelocity;
        float len = Length3(&w);
        QKMatrix turned = a->matrix;
        // The product is tested besides the vector because a very short vector can have a length
        // that underflows to zero, and the axis is divided by that length.
        if (!IsZero3(&w) && len * dt != 0.0f) {
            QKVector axis = {w.x / len, w.y / len, w.z / len, 0.0f};
            QKDynamicsRotateAbout(&a->matrix, &turned, len * dt, &axis);
        }
        std::memcpy(node->local.m, turned.m, sizeof(float) * 12);
        SetRow3(&node->local, &p);
    } else {
        SetRow3(&a->matrix, &a->position);
        node->local = a->matrix;
    }
    node->local.m[3][3] = 1.0f;
    // The node's local matrix was written directly, so the node has to be told that what was
    // derived from it is out of date.
    QKFrameInvalidate(node);
}

void QKDynamicsStepSimple(QKGameObject *object)
{
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = Next(b)) {
        if (b->world != object->handle) continue;
        // A copy, since after the swap current names the other pose and the starting position
        // could no longer be read through it.
        QKVector start = b->current->position;
        QKDynamicsApplyMarkers(b, b->current);
        QKDynamicsIntegrate(b, object->due, 1.0f);
        QKDynamicsSwapPoses(b);
        // These two values are what QKDynamicsApplyToFrame draws from between steps. A body found
        // at rest gets zeros for both.
        QKVectorSub(&b->current->position, &start, &b->drawnDisplacement);
        b->drawnAngularVelocity = b->angularVelocity;
    }
}

// ---- step helpers -------------------------------------------------------------

void QKDynamicsRefreshGroup(RigidBody *body)
{
    // The window matrices are reused as long as the stamps match the window. A pose or velocity
    // changed within the same window does not refresh them, as only the stamps are compared.
    if (body->windowStartStamp != gQKCollideWindowStart) {
        QKDynamicsExtrapolate(body, &body->windowStart, gQKCollideWindowStart);
        body->windowStartStamp = gQKCollideWindowStart;
    }
    if (body->windowEndStamp != gQKCollideWindowEnd) {
        QKDynamicsExtrapolate(body, &body->windowEnd, gQKCollideWindowEnd);
        body->windowEndStamp = gQKCollideWindowEnd;
    }
}

int QKDynamicsInGroup(const RigidBody *body)
{
    // With a group being collected, a body without a step entry is outside it.
    return !gQKDynamicsCollecting || (body->stepEntry && body->stepEntry->group == gQKDynamicsCollecting);
}

int QKDynamicsBoxesMayTouch(RigidBody *a, RigidBody *b)
{
    // QKDynamicsApplyToFrame can leave a drawn position in row 3 of the current matrix, so both
    // rows are set back to the simulated positions. The next matrices are used as they are, as
    // QKDynamicsIntegrate has already written their rows.
    SetRow3(&a->current->matrix, &a->current->position);
    SetRow3(&b->current->matrix, &b->current->position);
    QKMatrix r;
    QKIBox now, then;
    QKMatrixRelative(&a->current->matrix, &b->current->matrix, &r);
    QKIBoxTransformForward(&b->bodyBox, &r, &now);
    QKMatrixRelative(&a->next->matrix, &b->next->matrix, &r);
    QKIBoxTransformForward(&b->bodyBox, &r, &then);
    // Joins b's box as seen from a at the current and at the next poses, so a pair is kept when
    // the space between the two places touches a's box. This may accept pairs that never meet, and
    // leaves the exact answer to later tests.
    QKIBoxUnion(&now, &then);
    return QKIBoxOverlap(&then, &a->bodyBox);
}

// ---- save records -------------------------------------------------------------

namespace {

// Writes numbers byte by byte, lowest byte first, so the record does not depend on the machine's
// byte order or on alignment. Floats go out as their bits and come back exactly. Nothing here
// checks the size of the buffer.
struct Writer {
    uint8_t *p;
    void U8(uint32_t at, uint32_t v) { p[at] = uint8_t(v); }
    void U16(uint32_t at, uint32_t v)
    {
        p[at] = uint8_t(v);
        p[at + 1] = uint8_t(v >> 8);
    }
    void U32(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++) p[at + i] = uint8_t(v >> (8 * i));
    }
    void F32(uint32_t at, float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(at, v);
    }
    void Floats(uint32_t at, const float *f, uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) F32(at + 4 * i, f[i]);
    }
    void Vector(uint32_t at, const QKVector &v) { Floats(at, &v.x, 4); }
    void Matrix(uint32_t at, const QKMatrix &m) { Floats(at, &m.m[0][0], 16); }
};

// The counterpart of Writer, with the same byte order and no length check: QKDynamicsCheckBody has
// to accept the record before the variable part is read.
struct Reader {
    const uint8_t *p;
    uint32_t U8(uint32_t at) const { return p[at]; }
    uint32_t U16(uint32_t at) const { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8; }
    uint32_t U32(uint32_t at) const
    {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
    }
    float F32(uint32_t at) const
    {
        uint32_t v = U32(at);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    void Floats(uint32_t at, float *f, uint32_t n) const
    {
        for (uint32_t i = 0; i < n; i++) f[i] = F32(at + 4 * i);
    }
    QKVector Vector(uint32_t at) const
    {
        QKVector v;
        Floats(at, &v.x, 4);
        return v;
    }
    QKMatrix Matrix(uint32_t at) const
    {
        QKMatrix m;
        Floats(at, &m.m[0][0], 16);
        return m;
    }
};

// Offsets inside the fixed part of the record.
enum : uint32_t {
    // A pose takes 96 bytes: 64 for the matrix, 16 for the position, the zero word at 80, the
    // stamp at 84 and two spare words from 88. The second pose therefore starts at 0x60 and the
    // target at 0xc0.
    kPoseS0 = 0x000,
    kPoseS1 = 0x060,
    kTarget = 0x0c0,
    kSelector = 0x110,
    kVelocity = 0x114,
    kAngular = 0x124,
    kNormalSum = 0x134,
    kFrictionSum = 0x138,
    kTouched = 0x13c,
    kRestCounter = 0x140,
    kCountdown = 0x142,
    kAsleep = 0x144,
    kStepByte = 0x145,
    kShareClass = 0x146,
    kFrameStamp = 0x148,
    kShareWeight = 0x15c,
    kMarkerCount = 0x160,
    kPairCounters = 0x164,
    kSubIndex = 0x1e5,
    kOverlap = 0x1e6,
    kCollisionFlags = 0x1e8,
    kWindowStart = 0x1f0,
    kWindowEnd = 0x240,
    kWorld = 0x290,
    kShareRatio = 0x294,
    // Within a pose: matrix, position, a zero word where the points were,
    // stamp, two spare words.
    kPosePosition = 64,
    kPoseStamp = 84,
    kPoseSpare = 88,
    // Within a marker: impulse, point, kind, kind again.
    kMarkerPoint = 16,
    kMarkerKind = 28,
    kMarkerKindAgain = 32,
    // Within a contact: index, surface, flags, node tag, then three vectors.
    kContactPoint = 4,
    kContactNormal = 20,
    kContactVelocity = 36,
};

void WritePose(Writer &w, uint32_t at, const BodyPose &pose)
{
    w.Matrix(at, pose.matrix);
    w.Vector(at + kPosePosition, pose.position);
    w.U32(at + kPoseStamp, pose.stamp);
    w.U32(at + kPoseSpare, pose.spare[0]);
    w.U32(at + kPoseSpare + 4, pose.spare[1]);
}

void ReadPose(const Reader &r, uint32_t at, BodyPose *pose)
{
    pose->matrix = r.Matrix(at);
    pose->position = r.Vector(at + kPosePosition);
    pose->stamp = r.U32(at + kPoseStamp);
    pose->spare[0] = r.U32(at + kPoseSpare);
    pose->spare[1] = r.U32(at + kPoseSpare + 4);
}

}  // namespace

// Lays out the fixed part, the pending markers, a contact count and the active contacts, and
// returns the bytes written. Mass, inertia, body points and frame node are not included, so the
// record only fits a body set up with the same shape. The buffer must have room for the largest
// record, as no size is passed.
uint32_t QKDynamicsSaveBody(const RigidBody *body, uint8_t *record)
{
    // Offsets that no field uses, such as the word at 80 in each pose, stay zero instead of
    // keeping what the buffer held.
    std::memset(record, 0, QKDYNAMICS_RECORD_FIXED);
    Writer w{record};
    WritePose(w, kPoseS0, body->poses[0]);
    WritePose(w, kPoseS1, body->poses[1]);
    w.Matrix(kTarget, body->target);
    w.F32(kTarget + 64, body->targetWeight);
    w.U8(kTarget + 68, body->targetFlags);
    // Pointers mean nothing in a record, so the current pose is stored as its index.
    w.U32(kSelector, body->current == &body->poses[1] ? 1 : 0);
    w.Vector(kVelocity, body->velocity);
    w.Vector(kAngular, body->angularVelocity);
    w.F32(kNormalSum, body->normalImpulseSum);
    w.F32(kFrictionSum, body->frictionImpulseSum);
    w.U32(kTouched, body->touchedHandle);
    w.U16(kRestCounter, body->restCounter);
    w.U16(kCountdown, body->straightenCountdown);
    w.U8(kAsleep, body->asleep);
    w.U8(kStepByte, body->stepByte);
    w.U8(kShareClass, body->shareClass);
    w.U32(kFrameStamp, body->frameStamp);
    w.F32(kShareWeight, body->shareWeight);
    w.U32(kMarkerCount, body->markerCount);
    std::memcpy(record + kPairCounters, body->pairCounters, QKDYNAMICS_PAIR_COUNTERS);
    w.U8(kSubIndex, body->subIndex);
    w.U8(kOverlap, body->overlap);
    w.U32(kCollisionFlags, body->collisionFlags);
    w.Matrix(kWindowStart, body->windowStart);
    w.U32(kWindowStart + 64, body->windowStartStamp);
    w.Matrix(kWindowEnd, body->windowEnd);
    w.U32(kWindowEnd + 64, body->windowEndStamp);
    w.U32(kWorld, body->world);
    w.F32(kShareRatio, body->shareRatio);

    uint32_t at = QKDYNAMICS_RECORD_FIXED;
    const BodyMarker *markers = MarkersOf(body);
    for (uint32_t i = 0; i < body->markerCount; i++, at += QKDYNAMICS_RECORD_MARKER) {
        w.Vector(at, markers[i].impulse);
        w.Floats(at + kMarkerPoint, markers[i].point, 3);
        w.U32(at + kMarkerKind, markers[i].kind);
        w.U32(at + kMarkerKindAgain, markers[i].kind);
    }
    // The number of active contacts is known only after the loop, so its place is held open and
    // filled at the end.
    uint32_t countAt = at;
    uint32_t count = 0;
    at += 4;
    for (const BodyContact &c : body->contacts) {
        if (!(c.flags & QKCONTACT_ACTIVE)) continue;
        w.U8(at, uint8_t(c.pointIndex));
        w.U8(at + 1, c.surface);
        w.U8(at + 2, c.flags);
        w.U8(at + 3, c.nodeTag);
        w.Vector(at + kContactPoint, c.point);
        w.Vector(at + kContactNormal, c.normal);
        w.Vector(at + kContactVelocity, c.relativeVelocity);
        at += QKDYNAMICS_RECORD_CONTACT;
        count++;
    }
    w.U32(countAt, count);
    return at;
}

static uint32_t Refuse(const char *why, uint32_t value)
{
    QKDebugPrint("QKDynamics: Body record refused: %s (%u).", why, value);
    // An accepted record is at least its fixed part and a count long, so a length of zero tells
    // the caller that it was refused.
    return 0;
}

// Returns the reason for refusing a record, or null when it fits. Each count is checked against
// its limit before it is multiplied into an offset, so the lengths cannot overflow, and each
// offset is checked against the length before it is read. Bytes after the end are allowed; used
// tells where the record stops.
const char *QKDynamicsCheckBody(const uint8_t *record, uint32_t length, uint32_t *used)
{
    // The 4 is the contact count, which is there even without markers or contacts.
    if (length < QKDYNAMICS_RECORD_FIXED + 4) return "shorter than its fixed part";
    Reader r{record};
    uint32_t markers = r.U32(kMarkerCount);
    if (markers > QKDYNAMICS_MAX_MARKERS) return "marker count";
    uint32_t countAt = QKDYNAMICS_RECORD_FIXED + markers * QKDYNAMICS_RECORD_MARKER;
    if (length < countAt + 4) return "shorter than its markers";
    uint32_t contacts = r.U32(countAt);
    if (contacts > QKDYNAMICS_MAX_POINTS) return "contact count";
    uint32_t end = countAt + 4 + contacts * QKDYNAMICS_RECORD_CONTACT;
    if (length < end) return "shorter than its contacts";
    for (uint32_t i = 0, at = countAt + 4; i < contacts; i++, at += QKDYNAMICS_RECORD_CONTACT)
        if (r.U8(at) >= QKDYNAMICS_MAX_POINTS) return "contact point index";
    if (r.U32(kSelector) > 1) return "current pose selector";
    // Sub-indices index other bodies' pair counters.
    if (r.U8(kSubIndex) >= QKDYNAMICS_PAIR_COUNTERS) return "sub-index";
    if (used) *used = end;
    return nullptr;
}

uint32_t QKDynamicsBodyRecordLength(const uint8_t *record, uint32_t length)
{
    uint32_t end = 0;
    if (const char *why = QKDynamicsCheckBody(record, length, &end)) return Refuse(why, length);
    return end;
}

uint32_t QKDynamicsLoadBody(RigidBody *body, const uint8_t *record, uint32_t length)
{
    // Everything is checked before the body changes.
    uint32_t end = 0;
    if (const char *why = QKDynamicsCheckBody(record, length, &end)) return Refuse(why, length);
    Reader r{record};
    const uint32_t markers = r.U32(kMarkerCount);
    const uint32_t countAt = QKDYNAMICS_RECORD_FIXED + markers * QKDYNAMICS_RECORD_MARKER;
    const uint32_t contacts = r.U32(countAt);
    const uint32_t selector = r.U32(kSelector);

    uint32_t row = QKDynamicsBodyIndex(body);
    for (uint32_t p = 0; p < 2; p++) {
        ReadPose(r, p ? kPoseS1 : kPoseS0, &body->poses[p]);
        // The pointer is set before transforming, because the world points are not in the record
        // and are rebuilt from the body's own points.
        body->poses[p].points = sPosePoints[row][p];
        QKDynamicsTransformPoints(body, &body->poses[p]);
    }
    body->current = &body->poses[selector];
    body->next = &body->poses[1 - selector];
    body->target = r.Matrix(kTarget);
    body->targetWeight = r.F32(kTarget + 64);
    body->targetFlags = uint8_t(r.U8(kTarget + 68));
    body->velocity = r.Vector(kVelocity);
    body->angularVelocity = r.Vector(kAngular);
    body->normalImpulseSum = r.F32(kNormalSum);
    body->frictionImpulseSum = r.F32(kFrictionSum);
    body->touchedHandle = r.U32(kTouched);
    body->restCounter = uint16_t(r.U16(kRestCounter));
    body->straightenCountdown = uint16_t(r.U16(kCountdown));
    body->asleep = uint8_t(r.U8(kAsleep));
    body->stepByte = uint8_t(r.U8(kStepByte));
    body->shareClass = uint8_t(r.U8(kShareClass));
    body->frameStamp = r.U32(kFrameStamp);
    body->shareWeight = r.F32(kShareWeight);
    std::memcpy(body->pairCounters, record + kPairCounters, QKDYNAMICS_PAIR_COUNTERS);
    body->subIndex = uint8_t(r.U8(kSubIndex));
    body->overlap = uint8_t(r.U8(kOverlap));
    body->collisionFlags = r.U32(kCollisionFlags);
    body->windowStart = r.Matrix(kWindowStart);
    body->windowStartStamp = r.U32(kWindowStart + 64);
    body->windowEnd = r.Matrix(kWindowEnd);
    body->windowEndStamp = r.U32(kWindowEnd + 64);
    // Handles may differ after loading, so the saved one is translated and not taken as it is.
    body->world = QKGameObjectRemapHandle(r.U32(kWorld));
    body->shareRatio = r.F32(kShareRatio);

    // Starting from zero lets QKDynamicsAddMarker count the markers up again. The count was
    // checked against QKDYNAMICS_MAX_MARKERS, so none is dropped.
    body->markerCount = 0;
    for (uint32_t i = 0, at = QKDYNAMICS_RECORD_FIXED; i < markers; i++, at += QKDYNAMICS_RECORD_MARKER) {
        QKVector impulse = r.Vector(at);
        QKVector point = {r.F32(at + kMarkerPoint), r.F32(at + kMarkerPoint + 4), r.F32(at + kMarkerPoint + 8), 1.0f};
        QKDynamicsAddMarker(body, &impulse, r.U32(at + kMarkerKind), &point);
    }
    // The record holds active contacts only, so every slot is switched off first; otherwise
    // contacts from before the load would live on.
    for (BodyContact &c : body->contacts) c.flags = 0;
    for (uint32_t i = 0, at = countAt + 4; i < contacts; i++, at += QKDYNAMICS_RECORD_CONTACT) {
        BodyContact &c = body->contacts[r.U8(at)];
        c.pointIndex = int8_t(r.U8(at));
        c.surface = uint8_t(r.U8(at + 1));
        c.flags = uint8_t(r.U8(at + 2));
        c.nodeTag = uint8_t(r.U8(at + 3));
        c.point = r.Vector(at + kContactPoint);
        c.normal = r.Vector(at + kContactNormal);
        c.relativeVelocity = r.Vector(at + kContactVelocity);
        // The polygon is a pointer that was not saved, so a loaded contact starts without one.
        c.polygon = nullptr;
    }
    // The loaded sub-index may differ from the old one, which would leave the body in the wrong
    // place in the list.
    QKDynamicsSortBodies();
    return end;
}

// ---- checksum and debug output ---------------------------------------------

static uint32_t Word(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

static uint32_t Words3(const float *f) { return Word(f[0]) + Word(f[1]) + Word(f[2]); }

// Adds up the raw bits of the state with wrapping, so a difference in the last bit of a single
// float shows in the sum, and 0 and -0 count as different. It is meant for comparing equal bodies
// in two runs; values that have merely changed places give the same sum.
uint32_t QKDynamicsChecksum(const RigidBody *body)
{
    uint32_t sum = 0;
    for (const BodyPose &pose : body->poses)
        for (int i = 0; i < 3; i++) sum += Words3(pose.matrix.m[i]);
    for (uint32_t i = 0; i < body->pointCount; i++) sum += Words3(&body->bodyPoints[i].x);
    sum += Words3(&body->next->position.x);
    sum += Words3(&body->current->position.x);
    sum += Words3(&body->angularVelocity.x);
    sum += Words3(&body->velocity.x);
    for (uint32_t i = 0; i < body->pointCount; i++) {
        sum += Words3(&body->poses[0].points[i].x) + Words3(&body->poses[1].points[i].x);
        // Inside the loop, so the stamps count once per point: four times for a body with four
        // points and not at all for one without.
        sum += body->poses[0].stamp + body->poses[1].stamp;
    }
    const BodyMarker *markers = MarkersOf(body);
    for (uint32_t i = 0; i < body->markerCount; i++) {
        sum += Words3(&markers[i].impulse.x);
        // The point of another kind has no effect on the body, so it is left out.
        if (markers[i].kind == 0) sum += Words3(markers[i].point);
    }
    return sum;
}

// Prints the bits of the upper 3 by 3 part in hexadecimal, so that two runs can be compared
// exactly: 1.0 appears as 3f800000. Row 3 is not printed.
void QKDynamicsPrintMatrix(const QKMatrix *m)
{
    for (int i = 0; i < 3; i++)
        QKDebugPrint("[ %8x, %8x, %8x ]", Word(m->m[i][0]), Word(m->m[i][1]), Word(m->m[i][2]));
}

void QKDynamicsPrintVector(const QKVector *v)
{
    QKDebugPrint("( %8x, %8x, %8x )", Word(v->x), Word(v->y), Word(v->z));
}
