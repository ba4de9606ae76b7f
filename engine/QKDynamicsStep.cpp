/*
 * Advances the bodies of one world by a 20 ms step. Each body is first integrated over the whole
 * step; bodies whose swept boxes may touch are joined into groups, and each group then replays its
 * contacts in time order, applying impulses and integrating again what is left of the step.
 * Afterwards poses are swapped, resting bodies put back, overlapping ones pushed apart and target
 * poses blended in. Entries, events and collection scratch are static arrays shared by these
 * functions, so only one step can run at a time, and QKDynamicsStep expects the window globals
 * that QKDynamicsUpdate sets.
 */
#include "engine/QKDynamicsStep.h"

#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKQuaternion.h"
#include "engine/QKSysDevice.h"

#include <cmath>

float gQKDynamicsFriction = 1.0f;
float gQKDynamicsRestitution = 0.0f;
uint32_t gQKDynamicsGroupFilter = 0xffffffffu;
float gQKDynamicsMemberStart = 0.0f;
uint32_t gQKDynamicsInStep = 0;
uint32_t gQKDynamicsLiveGroups = 0;

// Empty defaults for the hooks below. The step calls the hooks without a null test, so a hook is
// switched off by assigning an empty function, not null.
static void NoMaterial(int32_t) {}
static void NoPreCollide() {}
static void NoTouched(QKObjectHandle, QKObjectHandle, float) {}

void (*QKDynamicsMaterialHook)(int32_t) = NoMaterial;
void (*QKDynamicsPreCollideHook)() = NoPreCollide;
void (*QKDynamicsTouchedHook)(QKObjectHandle, QKObjectHandle, float) = NoTouched;

CollisionHandler gQKDynamicsCollisionHandler = {0, QKCOLLIDE_TAG_HANDLER, QKDynamicsHandlerPrepare,
                                                QKDynamicsHandlerToWorld, QKDynamicsHandlerVelocity};

static const uint32_t kNone = 0xffffffffu;

static StepEntry sEntries[QKDYNAMICS_MAX_BODIES];
static uint32_t sEntryCount;
// One buffer for every gather: QKDynamicsGatherEvents starts again at its first slot, so events do
// not outlive the pass that gathered them.
static CollisionEvent sEvents[QKDYNAMICS_MAX_EVENTS];
// Holds the candidates of one group at a time, packed member after member. ResolveGroup fills it
// from the start again for the next group.
static uint32_t sScratch[QKCOLLIDE_SCRATCH_WORDS];
// The window start QKDynamicsUpdate set: the step's start in ms.
static uint32_t sStepStart;
// Each entry's pose at the start of the step, where a body that falls asleep
// stays (its next pose holds the pose of its last contact event instead).
static QKMatrix sStartMatrix[QKDYNAMICS_MAX_BODIES];
static QKVector sStartPosition[QKDYNAMICS_MAX_BODIES];

StepEntry *QKDynamicsStepEntries() { return sEntries; }
uint32_t QKDynamicsStepEntryCount() { return sEntryCount; }

static RigidBody *NextBody(const RigidBody *b) { return reinterpret_cast<RigidBody *>(b->link.next); }

static float Dot3(const QKVector *a, const QKVector *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

static void SetRow3(QKMatrix *m, const QKVector *p)
{
    m->m[3][0] = p->x;
    m->m[3][1] = p->y;
    m->m[3][2] = p->z;
    m->m[3][3] = 1.0f;
}

static const QKVector *Row(const QKMatrix *m, int r) { return reinterpret_cast<const QKVector *>(m->m[r]); }

// A world direction in the body space of the matrix's rows.
static QKVector IntoBody(const QKMatrix *m, const QKVector *v)
{
    return {Dot3(v, Row(m, 0)), Dot3(v, Row(m, 1)), Dot3(v, Row(m, 2)), 0.0f};
}

static RigidBody *BodyOfHandle(uint32_t handle)
{
    return reinterpret_cast<RigidBody *>(QKGameObjectSend(handle, MSG_GET_BODY));
}

// The body's entry of the step in hand, none for a body of another world or
// one left over from an earlier step.
static StepEntry *EntryOf(const RigidBody *body)
{
    // stepEntry is not cleared after a step, so both tests are needed. A body that had entry 5
    // last time fails the range test if this step has 3 entries; if it has 8, slot 5 belongs to
    // another body and the back pointer tells them apart.
    StepEntry *e = body->stepEntry;
    if (e < sEntries || e >= sEntries + sEntryCount || e->body != body) return nullptr;
    return e;
}

// ---- the dynamics collision handler -------------------------------------------

static QKMatrix sToStart, sToEnd;

// Undoes the pose by subtracting the translation and taking dot products with the rows. That is
// the inverse only while the rows are orthonormal. w is carried over unchanged.
static void ToBody(const QKMatrix *m, const QKVector *in, QKVector *out)
{
    QKVector d = {in->x - m->m[3][0], in->y - m->m[3][1], in->z - m->m[3][2], 0.0f};
    QKVector r = IntoBody(m, &d);
    r.w = in->w;
    *out = r;
}

void QKDynamicsToBodyStart(const QKVector *in, QKVector *out) { ToBody(&sToStart, in, out); }
void QKDynamicsToBodyEnd(const QKVector *in, QKVector *out) { ToBody(&sToEnd, in, out); }

// Sets the transforms for the start and end of the window and returns 1 when they may differ, 0
// when the instance stands still. During a step they come from the body's window matrices, once
// QKDynamicsRefreshGroup has run; outside a step the current pose serves for both ends.
uint32_t QKDynamicsHandlerPrepare(uint32_t instance)
{
    gQKCollideTransform.toNodeStart = QKDynamicsToBodyStart;
    gQKCollideTransform.toNodeEnd = QKDynamicsToBodyEnd;
    RigidBody *body = BodyOfHandle(instance);
    if (!body) {
        // Nothing answers for the instance: its polygons stay where they are.
        QKMatrixIdentity(&sToStart);
        sToEnd = sToStart;
        return 0;
    }
    if (gQKDynamicsInStep) {
        QKDynamicsRefreshGroup(body);
        sToStart = body->windowStart;
        sToEnd = body->windowEnd;
        return 1;
    }
    sToStart = body->current->matrix;
    // The position is the authoritative translation, so row 3 of the copy is written from it
    // rather than relied on.
    SetRow3(&sToStart, &body->current->position);
    sToEnd = sToStart;
    return 0;
}

// Turns a direction into world space with the current pose; no translation is added. When no body
// answers for the instance, out is left as it was.
void QKDynamicsHandlerToWorld(uint32_t instance, const QKVector *direction, QKVector *out)
{
    RigidBody *body = BodyOfHandle(instance);
    if (!body) return;
    QKDynamicsRotateVector(&body->current->matrix, direction, out);
    out->w = 1.0f;
}

void QKDynamicsHandlerVelocity(BodyContact *contact)
{
    RigidBody *body = BodyOfHandle(contact->instanceWord);
    if (!body) return;
    QKVector r;
    QKVectorSub(&contact->point, &body->current->position, &r);
    QKVectorCross(&r, &body->angularVelocity, &contact->otherVelocity);
    contact->otherVelocity.w = 1.0f;
}

// ---- groups and events ----------------------------------------------------------

uint32_t QKDynamicsIsMember(const CollisionGroup *group, const StepEntry *entry)
{
    return entry->group == group ? 1u : 0u;
}

CollisionGroup *QKDynamicsMemberGroup(const StepEntry *entry) { return entry->group; }

// Pushes the entry at the head of the list and overwrites its group and nextMember. It does not
// unlink the entry from an earlier group, so moving one is left to QKDynamicsMergeGroups, which
// gives up the old list as a whole.
void QKDynamicsAddMember(CollisionGroup *group, StepEntry *entry)
{
    entry->nextMember = group->members;
    group->members = entry;
    group->memberCount++;
    entry->group = group;
    entry->body->groupId = group->id;
}

CollisionGroup *QKDynamicsNewGroup()
{
    CollisionGroup *g = static_cast<CollisionGroup *>(QKPoolAlloc(&gQKCollisionGroupPool));
    if (!g) return nullptr;
    g->memberCount = 0;
    g->id = uint8_t(gQKDynamicsLiveGroups++);
    g->members = nullptr;
    g->events = nullptr;
    return g;
}

void QKDynamicsFreeGroup(CollisionGroup *group)
{
    QKPoolFree(&gQKCollisionGroupPool, group);
    gQKDynamicsLiveGroups--;
}

void QKDynamicsMergeGroups(CollisionGroup *into, CollisionGroup *from)
{
    for (StepEntry *m = from->members; m;) {
        // Read before the add, because QKDynamicsAddMember reuses nextMember for the new list.
        StepEntry *next = m->nextMember;
        QKDynamicsAddMember(into, m);
        m = next;
    }
    QKDynamicsFreeGroup(from);
}

void QKDynamicsInsertEvent(CollisionGroup *group, CollisionEvent *event)
{
    // Walks the links rather than the nodes, so inserting at the head needs no special case. An
    // event goes behind those of equal time: 0.5 added to 0.2, 0.5, 0.8 lands third, and
    // simultaneous contacts are resolved in the order they were gathered.
    CollisionEvent **at = &group->events;
    while (*at && !((*at)->time > event->time)) at = &(*at)->next;
    event->next = *at;
    *at = event;
}

CollisionEvent *QKDynamicsPopEvent(CollisionGroup *group)
{
    CollisionEvent *e = group->events;
    if (e) group->events = e->next;
    return e;
}

void QKDynamicsGatherEvents(CollisionGroup *group, float from, float to)
{
    group->events = nullptr;
    uint32_t used = 0;
    for (StepEntry *m = group->members; m; m = m->nextMember) {
        if (m->done) continue;
        RigidBody *b = m->body;
        for (uint32_t k = 0; k < b->pointCount; k++) {
            const BodyContact &c = b->contacts[k];
            if (c.flags & QKCONTACT_IGNORE) continue;
            // Both ends are included. A point without a hit has the fraction 2.0 and so stays out
            // of a range that ends at 1.
            if (!(c.fraction >= from && c.fraction <= to)) continue;
            if (used >= QKDYNAMICS_MAX_EVENTS) {
                QKFatalError("QKDynamics: Too many simultaneous collisions.");
                break;
            }
            CollisionEvent *e = &sEvents[used++];
            e->time = c.fraction;
            e->contact = int32_t(k);
            e->member = m;
            QKDynamicsInsertEvent(group, e);
        }
    }
}

// ---- one group ----------------------------------------------------------------

void QKDynamicsRunCallback(StepEntry *entry)
{
    RigidBody *b = entry->body;
    if (!b->collectCallback) return;
    // The collect callback runs with bit 0 as the only collide flag. QKDynamicsCollectMember later
    // takes that same bit out for such a body, so the two collections split the flags between
    // them.
    gQKDynamicsGroupFilter = b->owner;
    gQKCollideFlags = 1;
    b->collectCallback(b, &b->sweptBox, 0);
    gQKDynamicsGroupFilter = kNone;
    gQKCollideFlags = kNone;
}

void QKDynamicsCollectMember(StepEntry *entry, uint32_t *scratch, uint32_t *fill)
{
    RigidBody *b = entry->body;
    gQKDynamicsGroupFilter = b->owner;
    gQKCollideFlags = b->collectCallback ? b->collisionFlags & ~1u : b->collisionFlags;
    // The member's share begins where the previous one ended: if the first member collects 40, the
    // second starts at 40. A member that finds the scratch full gets a count of 0 and can then
    // collide only with its private nodes.
    entry->scratchStart = *fill;
    uint32_t room = QKCOLLIDE_SCRATCH_WORDS - *fill;
    uint32_t count = 0;
    if (room)
        count = QKCollideCollectBox(&b->sweptBox, scratch + *fill, room);
    else
        QKDebugPrint("QKDynamics: The collection scratch is full; body %u of group %u gets no candidates.",
                     b->subIndex, entry->group ? entry->group->id : 0u);
    entry->scratchCount = count;
    *fill += count;
    gQKDynamicsGroupFilter = kNone;
}

// Tests the rest of the member's path, from the time it has reached to the end of the step,
// against the candidates collected once for the group. done is set when there is nothing to test
// or nothing was hit, which keeps the member out of the gathering of events.
void QKDynamicsCollideMember(StepEntry *entry, const uint32_t *scratch)
{
    RigidBody *b = entry->body;
    entry->done = 0;
    entry->integrated = 0;
    gQKDynamicsMemberStart = entry->timeReached;
    // Turns the fraction reached into ms, cut to whole ones: a member that reached 0.33 starts its
    // window 6 ms into the step.
    gQKCollideWindowStart = sStepStart + uint32_t(int32_t(20.0f * entry->timeReached));
    bool privateNodes = b->privateNodes && b->privateNodeCount > 0;
    if (!entry->scratchCount && !privateNodes)
        entry->done = 1;
    else if (!QKCollideBody(b, scratch + entry->scratchStart, entry->scratchCount))
        entry->done = 1;
}

// Bends a contact normal that lies almost flat (|y| < 2 degrees' sine) and
// inside the point's cone back to the cone's edge.
static void LimitByCone(const RigidBody *b, const BodyPoint *point, BodyContact *c)
{
    const ConeLimit *cone = point->cone;
    if (!cone || !(fabsf(c->normal.y) < 0.03489f)) return;
    QKVector d;
    QKDynamicsRotateVector(&b->current->matrix, &cone->direction, &d);
    if (!(Dot3(&d, &c->normal) > cone->cosine)) return;
    // Starts at the cone's direction d and turns it towards the normal by the cone's angle, so the
    // new normal stays in the plane of the two. For a cone set up with a = 30 degrees the angle is
    // 90 + 30 = 120 degrees, and a normal closer to d than that is moved out to 120.
    QKVector axis;
    QKVectorCross(&c->normal, &d, &axis);
    QKVectorNormalise(&axis);
    float r[3][3];
    QKDynamicsAxisMatrix(axis.x, axis.y, axis.z, cone->angle, r);
    c->normal = {d.x * r[0][0] + d.y * r[1][0] + d.z * r[2][0], d.x * r[0][1] + d.y * r[1][1] + d.z * r[2][1],
                 d.x * r[0][2] + d.y * r[1][2] + d.z * r[2][2], 1.0f};
}

// The body's next pose at fraction t, from its current pose (its pose at the
// time it reached, whatever earlier events of the pass integrated it to).
static void IntegrateTo(StepEntry *m, float t)
{
    // A second event at the same time reuses the pose. The integrated flag is needed besides the
    // time, because timeIntegrated starts at 0 and an event at time 0 would otherwise be taken for
    // done.
    if (m->integrated && m->timeIntegrated == t) return;
    // Only the time since the last pose is integrated: for a member that reached 0.4 and an event
    // at 0.7, dt is 0.3 and the stamp is 14 ms after the step's start.
    QKDynamicsIntegrate(m->body, sStepStart + uint32_t(int32_t(20.0f * t)), t - m->timeReached);
    m->timeIntegrated = t;
    m->integrated = 1;
}

// Resolves one event; returns 1 when it changed a velocity by a big amount.
static uint32_t ResolveEvent(CollisionGroup *g, const CollisionEvent *e)
{
    StepEntry *m = e->member;
    RigidBody *body = m->body;
    BodyContact *c = &body->contacts[e->contact];
    IntegrateTo(m, e->time);
    RigidBody *other = nullptr;
    if (c->nodeTag == QKCOLLIDE_TAG_HANDLER) {
        // Noted before the group test below, so the touch is reported at the end of the step even
        // if this event leads to no impulse.
        m->touched = c->otherHandle;
        other = BodyOfHandle(c->otherHandle);
        if (other) {
            StepEntry *oe = EntryOf(other);
            if (!oe || oe->group != g) return 0;  // its own group resolves it
            // The partner may have found no hit of its own. Clearing done lets ResolveGroup move
            // it on from this event along with the others.
            oe->done = 0;
            IntegrateTo(oe, e->time);
            // A rest counter of 0 is what QKDynamicsRestCheck leaves on a body that moved
            // noticeably, so a sleeping body is woken by a moving partner but not by one that is
            // itself settling.
            if (other->restCounter == 0 && body->asleep) {
                body->asleep = 0;
                body->restCounter = 0;
            }
        }
    }
    // The hook runs before the impulse is worked out, so friction and restitution values it sets
    // count for this very contact. A contact without a polygon, as after a load, uses the surface
    // number stored in it.
    uint8_t surface = c->polygon ? c->polygon->surface : c->surface;
    if (surface != QKCOLLIDE_NO_SURFACE)
        QKDynamicsMaterialHook(surface);
    else
        QKDynamicsDefaultMaterialHook(-1);
    float j = QKDynamicsContactImpulse(body, other, c);
    if (j == 0.0f) return 0;
    // Turns the impulses just recorded into velocity changes about the pose at the event. It has
    // to happen before the next event, whose impulse is worked out from the velocities as they
    // then stand.
    uint32_t big = QKDynamicsApplyMarkers(body, body->next) > QKDYNAMICS_BIG_CHANGE;
    if (other && QKDynamicsApplyMarkers(other, other->next) > QKDYNAMICS_BIG_CHANGE) big = 1;
    return big;
}

static void ResolveGroup(CollisionGroup *g)
{
    // The number of passes grows with the group, 3 members giving 6, up to QKDYNAMICS_MAX_PASSES.
    // This bounds the work when bodies keep knocking against one another.
    uint32_t passes = 2u * g->memberCount;
    if (passes < 1) passes = 1;
    if (passes > QKDYNAMICS_MAX_PASSES) passes = QKDYNAMICS_MAX_PASSES;
    float reached = 0.0f;

    // Marks the group whose candidates are being collected; it is cleared again before any
    // collision is tested.
    gQKDynamicsCollecting = g;
    uint32_t fill = 0;
    for (StepEntry *m = g->members; m; m = m->nextMember) QKDynamicsCollectMember(m, sScratch, &fill);
    gQKDynamicsCollecting = nullptr;

    for (uint32_t pass = 1;; pass++) {
        for (StepEntry *m = g->members; m; m = m->nextMember) QKDynamicsCollideMember(m, sScratch);
        float tmin = 1.0f;
        for (StepEntry *m = g->members; m; m = m->nextMember) {
            if (m->done) continue;
            RigidBody *b = m->body;
            float t0 = m->timeReached;
            for (uint32_t k = 0; k < b->pointCount; k++) {
                BodyContact *c = &b->contacts[k];
                if (!(c->fraction < 1.0f)) continue;
                // Collision gives the fraction of the path still ahead of the member; this turns
                // it into a fraction of the whole step so that members with different times can be
                // compared. With t0 = 0.4, a hit halfway along the rest lies at 0.6 * 0.5 + 0.4 =
                // 0.7.
                c->fraction = (1.0f - t0) * c->fraction + t0;
                LimitByCone(b, &b->points[k], c);
                if (c->fraction < tmin) tmin = c->fraction;
            }
        }
        // The group's time does not run backwards: if the last pass ended at 0.6, a contact now
        // found at 0.5 falls before the range that is gathered.
        if (tmin < reached) tmin = reached;
        reached = tmin;
        float upper = tmin + 1.0f < 1.0f ? tmin + 1.0f : 1.0f;
        // No contact is left before the end of the step. Each member's next pose already holds its
        // motion up to that point, so nothing needs integrating.
        if (tmin == 1.0f) return;

        // Takes the contacts from the earliest one to the end of the step, not just the earliest,
        // so one pass can resolve several in a row.
        QKDynamicsGatherEvents(g, tmin, upper);
        uint32_t big = 0;
        float last = -1.0f;
        while (CollisionEvent *e = QKDynamicsPopEvent(g)) {
            last = e->time;
            big |= ResolveEvent(g, e);
        }
        for (StepEntry *m = g->members; m; m = m->nextMember) {
            if (m->done || !m->integrated) continue;
            // The pose at the member's last event becomes the current one, and the remainder is
            // integrated from it with the new velocities. The swap must come first, since
            // integration goes from the current pose into the next. After an event at 0.7, 0.3 of
            // the step remains.
            m->timeReached = m->timeIntegrated;
            QKDynamicsSwapPoses(m->body);
            QKDynamicsIntegrate(m->body, gQKCollideWindowEnd, 1.0f - m->timeReached);
        }
        // Another pass is worth its cost only if an impulse changed a velocity by a big amount;
        // after small changes the paths just integrated are kept without testing them again.
        if (big) {
            if (last >= 0.0f) reached = last;
            if (reached < 1.0f && pass < passes) continue;
        }
        return;
    }
}

// ---- the step -------------------------------------------------------------------

void QKDynamicsUpdate(QKGameObject *object)
{
    // The window covers the 20 ms that end now. gQKDynamicsInStep makes QKDynamicsHandlerPrepare
    // use moving transforms while the step runs.
    gQKCollideWindowStart = gQKCurrentTime - 20;
    gQKCollideWindowEnd = gQKCurrentTime;
    gQKDynamicsInStep = 1;
    QKDynamicsStep(object->handle);
    gQKDynamicsInStep = 0;
}

static void PrepareBody(RigidBody *b)
{
    // Marks the cached window matrices as invalid, so those of the previous step are not used
    // again.
    b->windowStartStamp = b->windowEndStamp = kNone;
    for (uint32_t k = 0; k < b->pointCount; k++) {
        b->contacts[k].pointIndex = int8_t(k);
        b->contacts[k].fraction = QKCOLLIDE_NO_FRACTION;
        b->contacts[k].flags = 0;
    }
    b->normalImpulseSum = b->frictionImpulseSum = 0.0f;
    b->stepByte = 0;
    // Holds the starting position for the duration of the step. BlendToTarget reads it as such,
    // and the end of QKDynamicsStep replaces it by the displacement.
    b->drawnDisplacement = b->current->position;
    // Impulses left pending since the last step, such as the pushes of QKDynamicsBodyPairs, must
    // change the velocity before the integration uses it. The swept box comes after both, as it
    // covers the two poses.
    QKDynamicsApplyMarkers(b, b->current);
    QKDynamicsIntegrate(b, gQKCollideWindowEnd, 1.0f);
    if (b->collisionFlags) QKDynamicsSweptBox(b, &b->sweptBox);
    b->overlap = 0;
}

// Joins bodies transitively by testing each pair once. If body 0 touches 2, they form a group;
// when 1 is then found to touch 2, it joins that group though it never met 0. Two groups linked by
// a pair are merged. A body without collision flags gets no group and keeps its plain motion over
// the whole step.
static void Group()
{
    for (uint32_t i = 0; i < sEntryCount; i++) {
        StepEntry *ei = &sEntries[i];
        RigidBody *bi = ei->body;
        if (bi->collisionFlags) {
            bool touched = false;
            for (uint32_t j = i + 1; j < sEntryCount; j++) {
                StepEntry *ej = &sEntries[j];
                RigidBody *bj = ej->body;
                if (!bj->collisionFlags) continue;
                if (!QKIBoxOverlap(&bi->sweptBox, &bj->sweptBox) || !QKDynamicsBoxesMayTouch(bi, bj)) continue;
                touched = true;
                if (!ei->group && !ej->group) {
                    CollisionGroup *g = QKDynamicsNewGroup();
                    QKDynamicsAddMember(g, ei);
                    QKDynamicsAddMember(g, ej);
                } else if (!ei->group) {
                    QKDynamicsAddMember(ej->group, ei);
                } else if (!ej->group) {
                    QKDynamicsAddMember(ei->group, ej);
                } else if (ei->group != ej->group) {
                    QKDynamicsMergeGroups(ei->group, ej->group);
                }
            }
            // A body that touches no other still needs a group of its own, because collision with
            // the world is done per group.
            if (!touched && !ei->group) QKDynamicsAddMember(QKDynamicsNewGroup(), ei);
        }
        QKDynamicsRunCallback(ei);
    }
}

static void BlendToTarget(RigidBody *b)
{
    float k = b->targetWeight;
    BodyPose *cur = b->current;
    if (k == 1.0f) {
        cur->matrix = b->target;
    } else {
        QKQuaternion qa, qb, q;
        QKQuaternionFromMatrix(&cur->matrix, &qa);
        QKQuaternionFromMatrix(&b->target, &qb);
        QKQuaternionSlerp(&qa, &qb, &q, k);
        QKQuaternionToMatrix(&q, &cur->matrix);
        const QKVector &p = cur->position;
        QKVector row = {p.x + k * (b->target.m[3][0] - p.x), p.y + k * (b->target.m[3][1] - p.y),
                        p.z + k * (b->target.m[3][2] - p.z), 1.0f};
        SetRow3(&cur->matrix, &row);
    }
    // The pose's position is the authoritative translation, so it must follow the row just
    // written.
    cur->position = {cur->matrix.m[3][0], cur->matrix.m[3][1], cur->matrix.m[3][2], 1.0f};
    if (b->targetFlags & QKTARGET_ZERO_VELOCITY) {
        b->velocity = QKVector{};
        b->angularVelocity = QKVector{};
    } else {
        QKVector &v = b->velocity;
        const QKVector &s = b->drawnDisplacement;
        // Velocities are in units per step, so the displacement over this step is itself the
        // velocity that matches the blended pose. With k = 0.25, a velocity of 10 and a
        // displacement of 2 it becomes 10 + 0.25 * (2 - 10) = 8.
        v.x += k * ((cur->position.x - s.x) - v.x);
        v.y += k * ((cur->position.y - s.y) - v.y);
        v.z += k * ((cur->position.z - s.z) - v.z);
        QKMatrix r;
        QKMatrixRelative(&b->next->matrix, &cur->matrix, &r);
        // Angle and axis of the turn from the next pose to the blended one: a trace of 2 gives a
        // cosine of 0.5, that is 60 degrees. The clamp keeps rounding from handing acosf a value
        // outside -1 to 1. The axis is turned into world space, and the angle enters negated
        // because angular velocities are stored that way.
        float cosine = (r.m[0][0] + r.m[1][1] + r.m[2][2] - 1.0f) * 0.5f;
        float angle = acosf(cosine < -1.0f ? -1.0f : cosine > 1.0f ? 1.0f : cosine);
        QKVector axis = {r.m[1][2] - r.m[2][1], r.m[2][0] - r.m[0][2], r.m[0][1] - r.m[1][0], 0.0f};
        QKVectorNormalise(&axis);
        QKVector world;
        QKMatrixRotateVectorTo(&b->next->matrix, &axis, &world);
        QKVector &w = b->angularVelocity;
        w.x += k * (-angle * world.x - w.x);
        w.y += k * (-angle * world.y - w.y);
        w.z += k * (-angle * world.z - w.z);
    }
    // A request for zero velocity holds for one step; the target itself stays in force while its
    // weight is not 0.
    b->targetFlags = uint8_t(b->targetFlags & ~QKTARGET_ZERO_VELOCITY);
    QKDynamicsTransformPoints(b, cur);
}

void QKDynamicsStep(uint32_t world)
{
    QKSysSetFpuControlB();
    gQKDynamicsMemberStart = 0.0f;
    gQKCollideSmallestFraction = -1000000.0f;
    gQKDynamicsRestSwitch = 0;
    sStepStart = gQKCollideWindowStart;

    sEntryCount = 0;
    for (RigidBody *b = QKDynamicsFirstBody(); b; b = NextBody(b)) {
        if (b->world != world) continue;
        if (sEntryCount >= QKDYNAMICS_MAX_BODIES) continue;  // the pool holds no more
        // Must precede the saved start pose and everything that inverts the matrix by dot
        // products.
        QKDynamicsReorthonormalise(b);
        sStartMatrix[sEntryCount] = b->current->matrix;
        sStartPosition[sEntryCount] = b->current->position;
        PrepareBody(b);
        StepEntry *e = &sEntries[sEntryCount++];
        *e = StepEntry{};
        e->body = b;
        e->touched = kNone;
        b->stepEntry = e;
    }

    // The groups of the previous step are freed only now. The next link is read before a group
    // goes back to the pool, and the count of live groups falls with each, so ids are handed out
    // from the bottom again.
    for (QKPoolLink *l = gQKCollisionGroupPool.usedHead; l;) {
        QKPoolLink *next = l->next;
        QKDynamicsFreeGroup(reinterpret_cast<CollisionGroup *>(l));
        l = next;
    }
    Group();
    QKDynamicsPreCollideHook();
    for (QKPoolLink *l = gQKCollisionGroupPool.usedHead; l; l = l->next)
        ResolveGroup(reinterpret_cast<CollisionGroup *>(l));

    StepEntry *end = sEntries + sEntryCount;
    for (StepEntry *e = sEntries; e < end; e++) {
        RigidBody *b = e->body;
        // Makes the pose at the end of the step the current one, for bodies with and without a
        // group alike.
        QKDynamicsSwapPoses(b);
        b->touchedHandle = e->touched;
        if (b->touchedHandle != kNone) QKDynamicsTouchedHook(b->owner, b->touchedHandle, b->normalImpulseSum);
    }
    for (StepEntry *e = sEntries; e < end; e++) {
        RigidBody *b = e->body;
        if (!b->collisionFlags || !QKDynamicsRestCheck(b)) continue;
        // A sleeping body returns to exactly where it began the step, so small residues of contact
        // impulses cannot make it creep. Its points must be transformed again to match.
        b->current->matrix = sStartMatrix[e - sEntries];
        b->current->position = sStartPosition[e - sEntries];
        QKDynamicsTransformPoints(b, b->current);
        b->velocity = b->angularVelocity = QKVector{};
    }
    QKDynamicsBodyPairs(sEntries, end);
    for (StepEntry *e = sEntries; e < end; e++)
        if (e->body->targetWeight != 0.0f) BlendToTarget(e->body);
    for (StepEntry *e = sEntries; e < end; e++) {
        RigidBody *b = e->body;
        // Copied first because the subtraction writes over it. It is done after the blend, so the
        // displacement includes what the target added.
        QKVector start = b->drawnDisplacement;
        QKVectorSub(&b->current->position, &start, &b->drawnDisplacement);
        b->drawnAngularVelocity = b->angularVelocity;
    }

    gQKDynamicsMemberStart = 0.0f;
    gQKCollideSmallestFraction = 0.0f;
    gQKDynamicsRestSwitch = 1;
    QKSysSetFpuControlB();
}

// ---- contact impulses -------------------------------------------------------------

// The impulse denominator of a unit direction for one body (point r, body
// space) and, when there is one, the other.
static float Denominator(const RigidBody *a, const QKVector *ra, const RigidBody *b, const QKVector *rb,
                         const QKVector *dir)
{
    // The velocity change at the point along dir per unit of impulse: inverse mass plus angular
    // term, summed over the bodies involved. The next pose is used because it is the one
    // integrated to the time of the contact.
    QKVector da = IntoBody(&a->next->matrix, dir);
    float k = QKDynamicsAngularTerm(a, &da, ra) + a->inverseMass;
    if (b) {
        QKVector db = IntoBody(&b->next->matrix, dir);
        k += QKDynamicsAngularTerm(b, &db, rb) + b->inverseMass;
    }
    return k;
}

// Records an impulse at a point; the marker, or none when 15 were pending.
static BodyMarker *Record(RigidBody *body, const QKVector *impulse, const QKVector *point)
{
    // A full list drops the impulse without a sign, so the count before and after shows whether it
    // was kept; a kept one sits in the slot of the old count.
    uint32_t before = body->markerCount;
    QKDynamicsAddMarker(body, impulse, 0, point);
    return body->markerCount > before ? &QKDynamicsMarkers(body)[before] : nullptr;
}

float QKDynamicsContactImpulse(RigidBody *a, RigidBody *b, BodyContact *c)
{
    c->impulseRecord = nullptr;
    // A negative index turns into a huge unsigned number, fails the comparison and falls back to
    // point 0.
    uint32_t index = uint32_t(c->pointIndex) < QKDYNAMICS_MAX_POINTS ? uint32_t(c->pointIndex) : 0u;
    const QKVector p = a->next->points[index];
    const QKVector *pa = &a->bodyPoints[index];
    QKVector rb{};
    QKVector fromB{};
    if (b) {
        QKVectorSub(&p, &b->next->position, &fromB);
        rb = IntoBody(&b->next->matrix, &fromB);
    }

    QKVector ra, turn, u;
    QKVectorSub(&p, &a->next->position, &ra);
    QKVectorCross(&ra, &a->angularVelocity, &turn);
    u = {a->velocity.x + turn.x, a->velocity.y + turn.y, a->velocity.z + turn.z, 0.0f};
    // The other side's velocity counts only when it is flagged as moving. For a body it is worked
    // out afresh here, since earlier events of the pass may have changed it.
    if (c->flags & QKCONTACT_MOVING) {
        if (b) {
            QKVector tb;
            QKVectorCross(&fromB, &b->angularVelocity, &tb);
            c->otherVelocity = {b->velocity.x + tb.x, b->velocity.y + tb.y, b->velocity.z + tb.z, 1.0f};
        }
        u.x -= c->otherVelocity.x;
        u.y -= c->otherVelocity.y;
        u.z -= c->otherVelocity.z;
    }
    c->relativeVelocity = {u.x, u.y, u.z, 1.0f};
    const QKVector n = {c->normal.x, c->normal.y, c->normal.z, 0.0f};
    float vn = Dot3(&u, &n);
    // The point is already leaving the surface or sliding along it, so no impulse is recorded and
    // no callback runs.
    if (vn >= 0.0f) return 0.0f;

    QKVector ut = {u.x - vn * n.x, u.y - vn * n.y, u.z - vn * n.z, 0.0f};
    float slideSpeed = 0.0f;
    QKVector t{};
    if (ut.x != 0.0f || ut.y != 0.0f || ut.z != 0.0f) {
        slideSpeed = sqrtf(ut.x * ut.x + ut.y * ut.y + ut.z * ut.z);
        t = {ut.x / slideSpeed, ut.y / slideSpeed, ut.z / slideSpeed, 0.0f};
    }

    // The impulse that just stops the approach. With vn = -3, an inverse mass of 0.5 and no
    // angular term it is 3 / 0.5 = 6. The sums take this value before restitution and depth are
    // added.
    float j = -vn / Denominator(a, pa, b, &rb, &n);
    if (j < 0.0f) return 0.0f;
    a->normalImpulseSum += j;
    if (b) b->normalImpulseSum += j;

    float e = gQKDynamicsRestitution;
    if (e != 0.0f) {
        if (b) {
            // Between bodies the bounce fades as slide and approach speed grow, and is gone at a
            // total of 10000. With e = 0.5 and a total of 2000, fade is 0.8 and j grows by a
            // factor of 1.4.
            float fade = 1.0f - 0.0001f * (slideSpeed - vn);
            j = j * (1.0f + e * (fade > 0.0f ? fade : 0.0f));
        } else {
            j = j * (1.0f + e);
        }
    }
    // Extra push for a point already inside the surface. Between bodies it scales with the hit, a
    // depth of 0.1 giving 1.2 times the impulse; against the world it adds 200 * mass * depth
    // whatever the speed of the approach.
    float d = c->depth;
    if (d != 0.0f) {
        if (b)
            j = j * (1.0f + 2.0f * d);
        else
            j = j + a->mass * 50.0f * 4.0f * d;
    }
    QKVector J = {j * n.x, j * n.y, j * n.z, 0.0f};
    float total = j;

    float slide = 0.0f;
    float mu = gQKDynamicsFriction * a->points[index].friction;
    if (slideSpeed != 0.0f && mu != 0.0f) {
        // jmax is the impulse that would stop the slide, and capping at it keeps friction from
        // driving the point backwards. Below a slide speed of 10 the plain term fades out and one
        // proportional to jmax takes over: at speed 5 and an approach of 5 or more it comes to 5 *
        // 5 * 2 * 0.02 = 1 times jmax, which stops the slide altogether.
        float jmax = slideSpeed / Denominator(a, pa, b, &rb, &t);
        slide = -vn * mu * slideSpeed;
        float f = -vn * a->mass * mu;
        if (slideSpeed < 10.0f) {
            f = f * slideSpeed * 0.1f;
            float approach = vn > -5.0f ? vn : -5.0f;
            f = f + (10.0f - slideSpeed) * jmax * approach * -2.0f * 0.02f;
        }
        float jt = f < jmax ? f : jmax;
        if (jt != 0.0f) {
            a->frictionImpulseSum += jt;
            total += jt;
            J.x += -jt * t.x;
            J.y += -jt * t.y;
            J.z += -jt * t.z;
        }
    }

    BodyMarker *onA = Record(a, &J, &p);
    c->impulseRecord = onA;
    if (a->contactCallback) a->contactCallback(a, c, j, slide);
    if (b) {
        // The two shares of the impulse add up to 2. Equal weights give 1 each; with a weight of 1
        // for a and 3 for b, a takes 0.5 and b 1.5. The callback of a has already run and saw the
        // unscaled impulse.
        float ratio = a->shareClass == b->shareClass ? b->shareRatio
                                                     : 2.0f * a->shareWeight / (b->shareWeight + a->shareWeight);
        // A dropped impulse leaves the body's other impulses as they were.
        if (onA) QKVectorScaleBy(&onA->impulse, ratio);
        QKVector Jb = {-(2.0f - ratio) * J.x, -(2.0f - ratio) * J.y, -(2.0f - ratio) * J.z, 0.0f};
        c->impulseRecord = Record(b, &Jb, &p);
        if (b->contactCallback) {
            // Shows b the contact from its own side, with a as the other object and no point
            // index. Both fields are put back because the contact belongs to a.
            int8_t pointIndex = c->pointIndex;
            QKObjectHandle otherHandle = c->otherHandle;
            c->pointIndex = -1;
            c->otherHandle = a->owner;
            b->contactCallback(b, c, j, slide);
            c->pointIndex = pointIndex;
            c->otherHandle = otherHandle;
        }
    }
    return total;
}

// ---- rest ---------------------------------------------------------------------------

// A body of the world it shares pair counters with is awake.
static bool PartnerAwake(const RigidBody *body)
{
    for (uint32_t k = 0; k < QKDYNAMICS_PAIR_COUNTERS; k++) {
        if (!body->pairCounters[k]) continue;
        const RigidBody *other = QKDynamicsFindBody(body->world, k);
        if (other && !other->asleep) return true;
    }
    return false;
}

uint32_t QKDynamicsRestCheck(RigidBody *body)
{
    // The distance compared is the sum of the three axis differences between the two poses. One
    // point beyond the limit is enough to wake the body and start its count anew.
    for (uint32_t k = 0; k < body->pointCount; k++) {
        const QKVector &a = body->current->points[k], &b = body->next->points[k];
        float s = fabsf(a.x - b.x) + fabsf(a.y - b.y) + fabsf(a.z - b.z);
        if (s > QKDYNAMICS_QUIET_MOVE) {
            body->asleep = 0;
            body->restCounter = 0;
            return 0;
        }
    }
    uint32_t active = 0;
    for (uint32_t k = 0; k < body->pointCount; k++) active += body->contacts[k].flags & QKCONTACT_ACTIVE;
    if (body->asleep) {
        // Sleep lasts only while at least three points are in contact. A body that loses that
        // support wakes with half its count, so it settles again sooner than one that has moved.
        if (active >= 3) return 1;
        body->asleep = 0;
        body->restCounter = uint16_t(body->restCounter / 2);
        return 0;
    }
    const uint32_t neverSleeps = (1u << 17) | (1u << 18);
    // An awake partner only holds the count where it is; unlike movement, it does not reset it.
    if ((body->owner & neverSleeps) == neverSleeps || PartnerAwake(body)) return 0;
    body->restCounter++;
    if (body->restCounter == QKDYNAMICS_STEPS_TO_SLEEP) body->asleep = 1;
    return body->asleep;
}

// ---- body pairs -----------------------------------------------------------------------

static Bound Shrunk(const Bound &b)
{
    // Three quarters of the size about the same centre, so bodies that merely touch or overlap
    // slightly are not pushed apart: a half extent of 8 is tested as 6.
    Bound s = b;
    s.halfExtents.x *= 0.75f;
    s.halfExtents.y *= 0.75f;
    s.halfExtents.z *= 0.75f;
    s.radius *= 0.75f;
    return s;
}

void QKDynamicsBodyPairs(StepEntry *first, StepEntry *end)
{
    for (StepEntry *ea = first; ea < end; ea++) {
        RigidBody *a = ea->body;
        if (!a->collisionFlags) continue;
        QKVector sum{};
        uint32_t count = 0;
        for (StepEntry *eb = ea + 1; eb < end; eb++) {
            RigidBody *b = eb->body;
            if (!b->collisionFlags || (a->asleep && b->asleep)) continue;
            if (!QKIBoxOverlap(&a->sweptBox, &b->sweptBox)) continue;
            if (b->subIndex >= QKDYNAMICS_PAIR_COUNTERS) continue;
            Bound ba = Shrunk(a->pointBound), bb = Shrunk(b->pointBound);
            SetRow3(&a->current->matrix, &a->current->position);
            SetRow3(&b->current->matrix, &b->current->position);
            // The count of overlapping steps is kept in a alone, under the sub-index of b;
            // PartnerAwake reads it to find the body's partners.
            uint8_t &counter = a->pairCounters[b->subIndex];
            if (!QKBoundTestMoved(&a->current->matrix, &ba, &b->current->matrix, &bb)) {
                counter = 0;
                continue;
            }
            // A pair that has overlapped for 255 steps and more still counts
            // as overlapping.
            if (counter < 255) counter++;
            a->overlap = b->overlap = 1;
            QKVector d;
            QKVectorSub(&b->current->position, &a->current->position, &d);
            d.w = 0.0f;
            // Nearly coincident centres give no usable direction, so a fixed one is taken and a
            // moves along +x.
            if (QKVectorLength(&d) < QKDYNAMICS_PUSH_NEAR)
                d = {-1.0f, 0.0f, 0.0f, 0.0f};
            else
                QKVectorNormalise(&d);
            // Grows with the duration of the overlap, from about 20 to 40 times the summed masses:
            // after 51 steps the factor is 24. The sign points away from b, and only a is pushed.
            float push = -(a->mass + b->mass) * (20.0f + 20.0f * float(counter) / 255.0f);
            sum.x += push * d.x;
            sum.y += push * d.y;
            sum.z += push * d.z;
            count++;
        }
        if (!count) continue;
        // The average keeps a body caught among several others from being thrown out by the sum of
        // all pushes.
        if (count > 1) {
            sum.x /= float(count);
            sum.y /= float(count);
            sum.z /= float(count);
        }
        // Acts at the centre, so it adds no spin. It stays pending until PrepareBody applies it at
        // the start of the next step.
        if (a->markerCount < QKDYNAMICS_MAX_MARKERS) QKDynamicsAddMarker(a, &sum, 1, nullptr);
    }
}
