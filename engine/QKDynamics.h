// Rigid bodies: the body pool, body set-up, pending impulses, integration of
// one pose into the next, output to frame nodes, save records, checksums and
// the "QKDynamics" object class that steps a world's bodies every 20 ms.
//
// Units: lengths in 0.1 mm, time in steps of 20 ms, linear velocities in
// units per step, angular velocities in radians per step. Angular velocities
// are world-space and stored negated: the moment of an impulse F applied at
// offset d is F x d, a body point at offset r moves with v + r x w, and a step
// turns the pose by -|w| dt about w/|w|. The three rules only hold together.
#pragma once

#include "engine/QK3D/QKBound.h"
#include "engine/QKCollide.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "engine/QKPool.h"

#include <cstdint>

#define QKDYNAMICS_MAX_BODIES 128u
#define QKDYNAMICS_MAX_POINTS 18u
#define QKDYNAMICS_MAX_MARKERS 15u
#define QKDYNAMICS_PAIR_COUNTERS 128u
#define QKDYNAMICS_GROUPS 129u
#define QKDYNAMICS_NO_SUB_INDEX 0xffu
#define QKDYNAMICS_STRAIGHTEN_PERIOD 8u

// Save record: the fixed part, then 36 bytes per pending impulse, a contact
// count and 52 bytes per active contact.
#define QKDYNAMICS_RECORD_FIXED 0x2a0u
#define QKDYNAMICS_RECORD_MARKER 36u
#define QKDYNAMICS_RECORD_CONTACT 52u
#define QKDYNAMICS_RECORD_MAX                                                                            \
    (QKDYNAMICS_RECORD_FIXED + QKDYNAMICS_MAX_MARKERS * QKDYNAMICS_RECORD_MARKER + 4u +                 \
     QKDYNAMICS_MAX_POINTS * QKDYNAMICS_RECORD_CONTACT)

// Contact flags.
#define QKCONTACT_ACTIVE 0x01u
#define QKCONTACT_MOVING 0x02u  // the other side moves; its velocity counts
#define QKCONTACT_IGNORE 0x04u

// Target flags.
#define QKTARGET_ZERO_VELOCITY 0x01u

struct CollisionCacheRecord;
struct ConeLimit;
struct StepEntry;

struct BodyPoint {
    float friction;         // multiplies gQKDynamicsFriction for this point
    const ConeLimit *cone;  // none when null
    uint32_t mask;          // only the low byte is tested
};

struct BodyPose {
    QKMatrix matrix;        // rows 0-2 the body axes in world space, row 3 the translation
    QKVector position;      // authoritative translation, w = 1
    QKVector *points;       // the pose's world-space points (this body's row of a static table)
    uint32_t stamp;         // ms
    uint32_t spare[2];
};

// A pending impulse. Kind 0 acts at the point (linear and angular), any other
// kind at the centre (linear only; the point is not kept).
struct BodyMarker {
    QKVector impulse;  // w ignored
    float point[3];    // world space
    uint32_t kind;
};

struct ConeLimit {
    QKVector direction;  // body space
    float angle;         // pi - (pi/2 - a) for the angle a given
    float cosine;
};

// The contact of one body point in the current step.
struct BodyContact {
    CollisionCacheRecord *polygon;  // none after a load
    float fraction;                 // time of impact as a fraction of the step, 2.0 = no hit
    float depth;
    float previousDepth;
    int8_t pointIndex;  // -1 while the other body's contact callback runs
    uint8_t surface;
    uint8_t flags;      // QKCONTACT_*
    uint8_t nodeTag;    // 3: an object reached through a collision handler, 0: a world node
    QKObjectHandle otherHandle;
    BodyMarker *impulseRecord;
    uint32_t nodeWord;
    uint32_t instanceWord;
    QKVector point;             // where the point's path crossed the face
    QKVector normal;            // w = plane distance for world nodes, 1.0 for transformed nodes
    QKVector relativeVelocity;  // w = 1
    QKVector otherVelocity;     // w = 1
};

struct RigidBody;
typedef void (*QKBodyContactCallback)(RigidBody *body, BodyContact *contact, float normalImpulse, float slide);
typedef void (*QKBodyCollectCallback)(RigidBody *body, const QKIBox *sweptBox, uint32_t zero);

struct RigidBody {
    QKPoolLink link;  // the pool's used list, kept sorted by sub-index
    uint8_t asleep;
    uint8_t stepByte;  // free for the game; cleared every step
    uint8_t pointCount;
    uint8_t spareByte;
    QKObjectHandle owner;  // set by the game
    BodyPoint points[QKDYNAMICS_MAX_POINTS];
    BodyPose poses[2];       // S0, S1
    QKVector *bodyPoints;    // body-space points (this body's row of a static table)
    BodyPose *next;
    BodyPose *current;
    uint32_t frameStamp;
    QKMatrix target;
    float targetWeight;  // 0 none, 1 exact, else blend factor
    uint8_t targetFlags;
    uint8_t shareClass;
    float shareRatio;
    QKVector velocity;
    QKVector angularVelocity;  // stored negated
    QKVector inertia;
    QKVector inverseInertia;  // w = 1
    QKVector drawnAngularVelocity;
    QKVector drawnDisplacement;
    QKMatrix windowStart;
    uint32_t windowStartStamp;  // -1 invalid
    QKMatrix windowEnd;
    uint32_t windowEndStamp;
    BodyContact contacts[QKDYNAMICS_MAX_POINTS];
    Bound pointBound;  // body space
    QKIBox sweptBox;   // world, over both poses
    QKIBox bodyBox;    // body space
    uint8_t pairCounters[QKDYNAMICS_PAIR_COUNTERS];
    float mass;
    float inverseMass;
    float normalImpulseSum;
    float frictionImpulseSum;
    QKObjectHandle touchedHandle;
    uint16_t restCounter;
    uint16_t straightenCountdown;  // 1..8
    FrameNode *frameNode;
    QKBodyContactCallback contactCallback;
    uint8_t markerCount;
    uint8_t subIndex;
    uint8_t groupId;
    uint8_t overlap;
    float shareWeight;
    StepEntry *stepEntry;
    QKObjectHandle world;  // the "QKDynamics" object that steps it, -1 none
    uint32_t collisionFlags;
    QKBodyCollectCallback collectCallback;
    const uint32_t *privateNodes;
    int16_t privateNodeCount;
    uint8_t maskA;
    uint8_t maskB;
};

struct CollisionGroup;

// One body of the world during a step.
struct StepEntry {
    RigidBody *body;
    uint32_t scratchStart;
    uint32_t scratchCount;
    float timeReached;
    float timeIntegrated;
    uint32_t done;
    uint32_t integrated;
    QKObjectHandle touched;
    CollisionGroup *group;
    StepEntry *nextMember;
};

struct CollisionEvent;

struct CollisionGroup {
    QKPoolLink link;
    uint8_t memberCount;
    uint8_t id;
    StepEntry *members;
    CollisionEvent *events;
};

extern QKPool gQKDynamicsPool;       // "Dynamics"
extern QKPool gQKCollisionGroupPool;  // "Collision Group"
extern QKGameObjectClass gQKDynamicsClass;
extern QKGameObject *gQKDynamicsObject;
extern const QKVector gQKDynamicsGravity;
extern void (*QKDynamicsDebugDrawHook)(RigidBody *first);

// Step state the bodies read: the time window of the current sweep (ms), the
// rest switch of QKDynamicsIntegrate (off during a step) and the group whose
// candidates are being collected (none outside collection).
extern uint32_t gQKCollideWindowStart;
extern uint32_t gQKCollideWindowEnd;
extern uint32_t gQKDynamicsRestSwitch;
extern CollisionGroup *gQKDynamicsCollecting;

// Module and class. count is at most QKDYNAMICS_MAX_BODIES; 0 makes no pool.
void QKDynamicsInit(uint32_t count);
void QKDynamicsShutdown();
void QKDynamicsDraw(QKGameObject *object, uint32_t renderTime);
void QKDynamicsCreate(QKGameObject *object, uint32_t argument);
void QKDynamicsDestroy(QKGameObject *object);
uint32_t QKDynamicsSave(QKGameObject *object, uint8_t *out);

// Bodies. Taking a 129th body or adding a 19th point is a fatal error.
RigidBody *QKDynamicsCreateBody(QKGameObject *world);
void QKDynamicsInitBody(RigidBody *body, QKGameObject *world, float mass);
void QKDynamicsDestroyBody(RigidBody *body);
void QKDynamicsResetBody(RigidBody *body);
RigidBody *QKDynamicsFirstBody();
RigidBody *QKDynamicsFindBody(QKObjectHandle world, uint32_t subIndex);
void QKDynamicsSortBodies();
uint32_t QKDynamicsBodyIndex(const RigidBody *body);

void QKDynamicsAddPoint(RigidBody *body, const QKVector *position, float friction, const ConeLimit *cone);
void QKDynamicsSetPoint(RigidBody *body, uint32_t index, const QKVector *position, float friction,
                        const ConeLimit *cone);
void QKDynamicsUpdateBounds(RigidBody *body);
void QKDynamicsPointsBound(RigidBody *body);
void QKDynamicsSetCone(ConeLimit *cone, const QKVector *direction, float a);
void QKDynamicsComputeInertia(RigidBody *body);
void QKDynamicsAddPointMass(RigidBody *body, const QKVector *point, float m);
void QKDynamicsAddMassPoint(RigidBody *body, const QKVector *position, float friction, const ConeLimit *cone,
                            float m);

// Poses.
void QKDynamicsPoseInit(BodyPose *pose, const QKVector *position);
void QKDynamicsPoseSetTranslation(BodyPose *pose, const QKVector *position);
void QKDynamicsTransformPoints(RigidBody *body, BodyPose *pose);
void QKDynamicsSwapPoses(RigidBody *body);
void QKDynamicsSyncFromFrame(RigidBody *body);
int QKDynamicsResetState(RigidBody *body);
void QKDynamicsSetPosition(RigidBody *body, const QKVector *position);
void QKDynamicsSweptBox(RigidBody *body, QKIBox *box);

// Pending impulses. A sixteenth pending impulse is dropped.
void QKDynamicsAddMarker(RigidBody *body, const QKVector *impulse, uint32_t kind, const QKVector *point);
void QKDynamicsMarkerMoment(const BodyMarker *marker, const BodyPose *pose, QKVector *moment);
float QKDynamicsApplyMarkers(RigidBody *body, BodyPose *pose);
void QKDynamicsForceResponse(const RigidBody *body, const BodyPose *pose, const BodyMarker *marker,
                             QKVector *linear, QKVector *angular, QKVector *pointVelocity);
float QKDynamicsAngularTerm(const RigidBody *body, const QKVector *n, const QKVector *r);
BodyMarker *QKDynamicsMarkers(RigidBody *body);

// Motion.
void QKDynamicsRotateVector(const QKMatrix *m, const QKVector *v, QKVector *out);
// The turn by -angle about the body-space axis (x, y, z): row i of a turned
// matrix is sum_k r[i][k] row_k.
void QKDynamicsAxisMatrix(float x, float y, float z, float angle, float r[3][3]);
void QKDynamicsRotateAbout(const QKMatrix *source, QKMatrix *destination, float angle, const QKVector *axis);
void QKDynamicsIntegrate(RigidBody *body, uint32_t stamp, float dt);
void QKDynamicsExtrapolate(const RigidBody *body, QKMatrix *out, uint32_t time);
void QKDynamicsOrthonormalise(QKMatrix *m);
void QKDynamicsOrthonormalise3(float m[9]);
void QKDynamicsReorthonormalise(RigidBody *body);
void QKDynamicsApplyToFrame(RigidBody *body, uint32_t stamp, float dt);
void QKDynamicsStepSimple(QKGameObject *object);

// Step helpers.
void QKDynamicsRefreshGroup(RigidBody *body);
int QKDynamicsInGroup(const RigidBody *body);
int QKDynamicsBoxesMayTouch(RigidBody *a, RigidBody *b);
int QKDynamicsIsSmall(const QKVector *v, float t);

// Save records (little-endian, QKDYNAMICS_RECORD_* sizes). Save returns the
// bytes written (at most QKDYNAMICS_RECORD_MAX). Load returns the bytes it
// consumed, or 0 after printing why it refused the record, the body then
// unchanged.
uint32_t QKDynamicsSaveBody(const RigidBody *body, uint8_t *record);
uint32_t QKDynamicsLoadBody(RigidBody *body, const uint8_t *record, uint32_t length);
// The load's check on its own, for a stream check that runs before any body
// exists: null when length bytes hold a sound record (its size in *used),
// else the field that is not.
const char *QKDynamicsCheckBody(const uint8_t *record, uint32_t length, uint32_t *used);
// The bytes a body record at record takes (the checks of a load, changing
// nothing), or 0 after printing why it would be refused.
uint32_t QKDynamicsBodyRecordLength(const uint8_t *record, uint32_t length);
uint32_t QKDynamicsChecksum(const RigidBody *body);

void QKDynamicsPrintMatrix(const QKMatrix *m);
void QKDynamicsPrintVector(const QKVector *v);

// The step, contact impulses, rest and separation.
#include "engine/QKDynamicsStep.h"
