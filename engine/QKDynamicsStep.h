// The dynamics step: every 20 ms the bodies of a world are integrated over
// the whole step, sorted into collision groups of bodies whose swept boxes
// touch, swept against the polygons collected for them, and each contact is
// resolved by an impulse at the moment it happens, the bodies involved being
// integrated again from there. Afterwards quiet bodies go to sleep,
// overlapping bodies are pushed apart and bodies are blended toward their
// target poses.
//
// The game takes part through hooks (materials, a pre-collision call, a
// touched call) and each body's contact and collect callbacks. None of them
// may create or destroy bodies.
#pragma once

#include "engine/QKCollide.h"
#include "engine/QKDynamics.h"
#include "engine/QKGameObject.h"

#include <cstdint>

// One contact of the current step, in its group's list sorted by time. The
// table holds every contact a group can have (128 bodies of 18 points), so a
// pile-up never runs out of events.
struct CollisionEvent {
    float time;  // fraction of the step
    int32_t contact;
    StepEntry *member;
    CollisionEvent *next;
};

#define QKDYNAMICS_MAX_EVENTS (QKDYNAMICS_MAX_BODIES * QKDYNAMICS_MAX_POINTS)
#define QKDYNAMICS_MAX_PASSES 4u
// A velocity change above this (units per step, summed over the axes) lets a
// group take another pass.
#define QKDYNAMICS_BIG_CHANGE 50.0f
// A point moving more than this in a step (sum of the absolute coordinate
// changes) keeps its body awake.
#define QKDYNAMICS_QUIET_MOVE 120.0f
#define QKDYNAMICS_STEPS_TO_SLEEP 75u
// Centres closer than this are pushed apart along -x.
#define QKDYNAMICS_PUSH_NEAR 3000.0f

// The contact friction and restitution of the surface in hand, set by the
// material hooks before each contact's impulse (1.0 and 0 at start).
extern float gQKDynamicsFriction;
extern float gQKDynamicsRestitution;
// The owner handle of the body whose candidates are being collected, -1
// otherwise; read by the game's collect hooks.
extern uint32_t gQKDynamicsGroupFilter;
// The start of the member's collision window in hand (fraction of the step;
// 0 outside a step).
extern float gQKDynamicsMemberStart;
// Raised by QKDynamicsUpdate around its step; read by the dynamics handler.
extern uint32_t gQKDynamicsInStep;
// Live collision groups; the next group's id.
extern uint32_t gQKDynamicsLiveGroups;
extern CollisionHandler gQKDynamicsCollisionHandler;

// Hooks. The defaults do nothing; the game installs its own at start-up
// (all but the touched hook).
extern void (*QKDynamicsMaterialHook)(int32_t surface);
extern void (*QKDynamicsPreCollideHook)();
extern void (*QKDynamicsTouchedHook)(QKObjectHandle owner, QKObjectHandle touched, float normalImpulse);

// The update slot of "QKDynamics": steps the object's world over the 20 ms
// up to gQKCurrentTime.
void QKDynamicsUpdate(QKGameObject *object);
// One step of the bodies whose world handle is the argument.
void QKDynamicsStep(uint32_t world);

// Step entries of the step in hand (or the last one): one per body of the
// world in list order.
StepEntry *QKDynamicsStepEntries();
uint32_t QKDynamicsStepEntryCount();

// Groups and events.
uint32_t QKDynamicsIsMember(const CollisionGroup *group, const StepEntry *entry);
void QKDynamicsAddMember(CollisionGroup *group, StepEntry *entry);
CollisionGroup *QKDynamicsMemberGroup(const StepEntry *entry);
CollisionGroup *QKDynamicsNewGroup();
void QKDynamicsFreeGroup(CollisionGroup *group);
void QKDynamicsMergeGroups(CollisionGroup *into, CollisionGroup *from);
// Before the first event of a later time: equal times keep their order.
void QKDynamicsInsertEvent(CollisionGroup *group, CollisionEvent *event);
CollisionEvent *QKDynamicsPopEvent(CollisionGroup *group);
// Refills the event table with the contacts of the group's members that are
// not done and whose fraction lies in [from, to].
void QKDynamicsGatherEvents(CollisionGroup *group, float from, float to);

// Single pieces of the step.
void QKDynamicsRunCallback(StepEntry *entry);
void QKDynamicsCollectMember(StepEntry *entry, uint32_t *scratch, uint32_t *fill);
void QKDynamicsCollideMember(StepEntry *entry, const uint32_t *scratch);

// Resolves one contact of body a against the world (b none) or body b, both
// at their next poses; records the impulses as pending markers and returns
// the normal plus friction impulse (0 when none).
float QKDynamicsContactImpulse(RigidBody *a, RigidBody *b, BodyContact *contact);
// Updates and returns the asleep flag.
uint32_t QKDynamicsRestCheck(RigidBody *body);
// Records the separation pushes of overlapping bodies over [first, end).
void QKDynamicsBodyPairs(StepEntry *first, StepEntry *end);

// The dynamics collision handler: bodies as collision nodes of other bodies.
// The instance word is the owner handle of a body.
uint32_t QKDynamicsHandlerPrepare(uint32_t instance);
void QKDynamicsHandlerToWorld(uint32_t instance, const QKVector *direction, QKVector *out);
void QKDynamicsHandlerVelocity(BodyContact *contact);
// World to the prepared body's space at the window start and end.
void QKDynamicsToBodyStart(const QKVector *in, QKVector *out);
void QKDynamicsToBodyEnd(const QKVector *in, QKVector *out);
