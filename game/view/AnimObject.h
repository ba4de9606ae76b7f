// Animated objects: game objects that own a mesh-tree instance and play one
// of its animations by a phase from 0 to 1, with a phase-ordered list of
// timed events and a "propguide" node that carries props. Animation
// sequences chain play, wait and call steps against one animated object.
//
// Saved forms (little-endian):
//   animated object, 28 + 12 n bytes: 0 i32 frame and 4 i32 model as indices
//   of the snapshot's pointer registry, 8 f32 phase, 12 f32 rate, 16 u8
//   flags, 17 u8 animation, 18 i16 bone id, 20 u32 light owner handle, 24
//   u32 event count n, then per event {i32 callback index, f32 phase, u32
//   data};
//   sequence, 8 + 20 n bytes: 0 i8 step count n, 1 i8 current step, 2 u8 the
//   owner's byte, 3 u8 0, 4 u32 object handle, then per step {i32 kind index,
//   four u32 parameters; the function of a call or play-until step as its
//   registry index in the first}.
#pragma once

#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"

#include <cstdint>

struct Model;
struct ModelInstance;
struct InstanceNode;
struct Mesh;

enum : uint32_t {
    ANIM_EVENTS = 64,  // event nodes shared by every animated object
    ANIM_SAVE_BYTES = 28,
    ANIM_SAVE_EVENT_BYTES = 12,
    ANIMSEQ_SAVE_BYTES = 8,
    ANIMSEQ_SAVE_STEP_BYTES = 20,
    ANIMSEQ_MAX_STEPS = 127,
    ANIMSEQ_CALL_DATA = 12,
};

// Object flags.
enum : uint8_t {
    ANIM_HOLD = 0x1,    // stop at the end instead of looping
    ANIM_GUIDE = 0x2,   // carries props on its "propguide" node
    ANIM_PAUSED = 0x4,
    ANIM_BONE_PIN = 0x8,  // creation only: pin the first retexturable mesh
};

#define ANIM_DEFAULT_RATE 0.002f
#define ANIM_NO_BONE int16_t(-1)

struct AnimEvent;
// (object, event, the event's phase, its data word).
typedef void (*AnimEventCallback)(QKGameObject *object, AnimEvent *event, float phase, uint32_t *data);
struct AnimEvent {
    AnimEventCallback callback;
    AnimEvent *next;
    float phase;
    uint32_t data;
};

// The object's class data, kept in the game object.
// The pinned mesh (the bone node) is the model's, kept with its animation
// tables; the object pins it while its bone id is not -1.
struct AnimObjectData {
    ModelInstance *instance;
    InstanceNode *guide;  // the prop guide, null none
    AnimEvent *events;    // sorted by phase
    float phase;          // 0..1 playing; up to 2 while held at the end
    float rate;           // phase per update
    float drawnPhase;
    uint8_t flags;
    uint8_t animation;
    int16_t boneId;
    QKObjectHandle lightOwner;
};
static_assert(sizeof(AnimObjectData) <= QKGAMEOBJECT_DATA_SIZE, "the class data fits a game object");

struct AnimObjectCreateRecord {
    Model *model;
    FrameNode *frame;  // places the instance
    uint8_t flags;
    uint8_t spare;
    uint16_t boneId;  // 0xFFFF: the pinned mesh's own
    QKObjectHandle lightOwner;
};

extern QKGameObjectClass gAnimObjectClass;

// A new animated object in the current world; null when the model has no
// usable tree (or the class is not registered).
QKGameObject *AnimObjectCreate(const AnimObjectCreateRecord *record);
// The same, linked just before other in the scheduler so that it runs first.
QKGameObject *AnimObjectCreateBefore(const AnimObjectCreateRecord *record, QKGameObject *other);
AnimObjectData *AnimObjectGet(QKGameObject *object);
// The live animated object of a handle, null otherwise.
QKGameObject *AnimObjectFromHandle(QKObjectHandle handle);

void AnimObjectPlay(QKGameObject *object, uint32_t animation, float rate, uint8_t flags);
void AnimObjectSetFlags(QKGameObject *object, uint8_t flags);
void AnimObjectSetRate(QKGameObject *object, float rate);
float AnimObjectGetRate(QKGameObject *object);
void AnimObjectSetPhase(QKGameObject *object, float phase);
float AnimObjectGetPhase(QKGameObject *object);
uint32_t AnimObjectGetAnim(QKGameObject *object);
uint8_t AnimObjectGetFlags(QKGameObject *object);

// Inserted after every event of a phase less than or equal to it. Taking a
// 65th node is fatal.
AnimEvent *AnimObjectAddEvent(QKGameObject *object, AnimEventCallback callback, float phase, const uint32_t *data);
void AnimObjectRemoveEvent(QKGameObject *object, AnimEvent *event);
uint32_t AnimObjectEventCount(QKGameObject *object);
// Event callbacks that saved objects may name: each goes into the snapshot's
// pointer registry, and a load accepts only the callbacks added here.
void AnimObjectAddCallback(AnimEventCallback callback);
uint32_t AnimEventsFree();

// Props on the guide.
void AnimObjectAttachToGuide(QKGameObject *object, FrameNode *frame);
void AnimObjectDropFromGuide(QKGameObject *object, FrameNode *frame);
// The guide's world matrix at the phase; false without a guide.
bool AnimObjectGuideAt(QKGameObject *object, float phase, QKMatrix *out);

// With a track of per-node lights: the lights of the owner car's node placed
// for the car, and the light selection set to re-place them (the caller puts
// gQKLightSelectMode back to 0 after drawing). False, and nothing changed,
// otherwise.
bool AnimUseNodeLights(QKObjectHandle owner);

// The drawn phase at a render time (interpolated by the rate, then limited).
float AnimObjectDrawnPhase(const AnimObjectData *data, uint32_t due, uint32_t renderTime);

// The class's check of a saved record: 0, or -1 with why naming the field.
int32_t AnimObjectRecordCheck(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);

// ---------------------------------------------------------------- sequences

struct AnimSeqStep;
// Whether the step is done; given the object's handle.
typedef uint32_t (*AnimStepKind)(QKObjectHandle object, AnimSeqStep *step);
// A call or play-until function: nonzero when done (or to stop).
typedef uint32_t (*AnimSeqFunction)(void *data);
typedef void (*AnimSeqCallback)(QKObjectHandle object);

struct AnimSeqStep {
    AnimStepKind kind;
    AnimSeqFunction function;  // call and play-until steps
    uint32_t p[4];             // the parameter words as saved
};

struct AnimSequence {
    int8_t count;
    int8_t current;
    uint8_t owner;  // free for the owner
    QKObjectHandle object;
    AnimSeqCallback callback;
    AnimSeqStep *steps;  // the owner's room
    uint32_t room;
    const char *name;
};

extern uint32_t ANIMSEQ_PLAY(QKObjectHandle object, AnimSeqStep *step);
extern uint32_t ANIMSEQ_WAIT(QKObjectHandle object, AnimSeqStep *step);
extern uint32_t ANIMSEQ_CALL(QKObjectHandle object, AnimSeqStep *step);
extern uint32_t ANIMSEQ_PLAY_UNTIL(QKObjectHandle object, AnimSeqStep *step);

// room steps of storage at steps (at most 127); a step past it is fatal,
// naming the sequence.
void AnimSeqInit(AnimSequence *sequence, QKObjectHandle object, AnimSeqStep *steps, uint32_t room, const char *name);
void AnimSeqBegin(AnimSequence *sequence);
void AnimSeqEnd();
void AnimSeqAddPlay(uint32_t animation, uint32_t passes, float rate, uint32_t mark);
void AnimSeqAddPlayOnce(uint32_t animation, uint32_t mark, float rate);
void AnimSeqAddWait(uint32_t milliseconds);
void AnimSeqAddCall(AnimSeqFunction function, const void *data, uint32_t size);
void AnimSeqAddCallCopy(AnimSeqFunction function, const void *data, uint32_t size);
void AnimSeqAddPlayUntil(uint32_t animation, uint32_t mark, float rate, AnimSeqFunction function, const uint32_t *data);
void AnimSeqRun(AnimSequence *sequence);
int32_t AnimSeqFindPlayAnim(const AnimSequence *sequence);
uint32_t AnimSeqSave(const AnimSequence *sequence, uint8_t *out);
// Checks a saved sequence of size bytes against room steps: 0, or -1 with
// why naming the field.
int32_t AnimSeqCheck(const uint8_t *in, uint32_t size, uint32_t room, char *why, uint32_t whySize);
// The bytes read, or -1 (the sequence untouched) for a record the check
// refuses, after printing why.
int32_t AnimSeqLoad(AnimSequence *sequence, const uint8_t *in, uint32_t size);

// The functions of call and play-until steps that saved sequences may name,
// as for the event callbacks.
void AnimSeqAddFunction(AnimSeqFunction function);
void AnimSeqModuleInit();
void AnimSeqModuleShutdown();
