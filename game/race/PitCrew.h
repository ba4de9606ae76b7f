// The pit crew: the plan of a stop, which crew members it puts to work, and
// the estimate of how long it lasts.
#pragma once

#include <cstdint>

#include "engine/QKGameObject.h"
#include "game/view/AnimObject.h"

enum : uint32_t {
    PIT_REQUEST_TYRES = 0x01,
    PIT_REQUEST_REPAIR = 0x02,
    PIT_REQUEST_NOSE = 0x04,
    PIT_REQUEST_FUEL = 0x08,
    PIT_REQUEST_STOP_ONLY = 0x10,
};
struct PitStopPlan {
    uint32_t requests;  // PIT_REQUEST_* bits
    QKObjectHandle car;
    float fuel;         // fraction of the tank to fill to
    float frontWing;    // the setting fitted with a new nose
};

enum : uint32_t { PIT_CREW_MEMBERS = 9, PIT_CREW_PROPS = 16 };

// Seconds of each crew animation by global id (pitman 0..33, fuelman
// 34..38, hose 39..40, pitmars 41).
extern const float gPitCrewDurations[42];

// What a plan puts the crew to: members that run a sequence, members that
// count as finished before the stop starts, the props laid out, and how
// long the fueller pumps.
struct PitCrewRoster {
    uint16_t active;         // bit m: member m runs a sequence
    uint16_t doneAtOnce;     // bit m: member m counts as finished at once
    uint16_t props;          // bit p: prop p is laid out
    uint32_t fuelMs;         // the fueller's wait
    uint8_t bent;            // bit w: wheel w is bent and is repaired
    bool frontWing, rearWing, wingMounted;
};
PitCrewRoster PitCrewPlanRoster(const PitStopPlan *plan);

// The fuel pumped in milliseconds: none for a car without a tank.
uint32_t PitCrewFuelMs(const PitStopPlan *plan);

// Estimated length of the stop in seconds.
double PitStopTime(const PitStopPlan *plan);

// ---------------------------------------------------------------- the crew
//
// The "PitCrew" game object runs one stop: nine animated members, each with
// an animation sequence, around the car in its pit box, and sixteen props
// they take and drop. At most one crew exists (gPitCrew).
//
// Saved record (little-endian): 0 six words of object data (state, car
// handle, members finished, fuel fraction, front-wing setting, jack height),
// 24 i32 the car's pit box; per member {u32 flags, u32 animated object
// handle, u32 0, the member's sequence}; 16 prop flag bytes; per prop in use
// {u32 holder, only while held; 16 f32 of its frame's local matrix}; u32 n,
// then n events of 16 bytes {u8 member, u8 animation, u16 0, i32 callback
// index, u32 data, f32 phase}.

struct FrameNode;
struct ModelInstance;
struct QKGameObject;
struct AnimEvent;

// PitCrewState bits.
enum : uint32_t {
    PIT_CREW_REQUESTS = 0x000000ff,
    PIT_CREW_CAR_UP = 0x00000100,
    PIT_CREW_SERVICE_DONE = 0x00000200,
    PIT_CREW_RELEASED = 0x00000400,
    PIT_CREW_WING_READY = 0x00001000,
    PIT_CREW_FUELLED = 0x00002000,
    PIT_CREW_JACK_RAISING = 0x00004000,
    PIT_CREW_JACK_LOWERING = 0x00008000,
    PIT_CREW_BOARD_DONE = 0x00010000,
    PIT_CREW_WHEEL_OFF = 0x00020000,  // << wheel
    PIT_CREW_WING_OFF = 0x00200000,
    PIT_CREW_PARTS_OFF = 0x003e0000,
};

enum : uint32_t {
    PIT_CREW_STEPS = 24,
    PIT_CREW_EVENTS = 16,
    PIT_CREW_SAVE_BYTES = 28,  // the fewest bytes of a record
    PIT_CREW_LIFT = 1450,      // units the jack lifts the car at full height
};

// Prop flags.
enum : uint8_t {
    PIT_PROP_IN_USE = 0x1,
    PIT_PROP_OWN_MODEL = 0x2,
    PIT_PROP_HELD = 0x8,
    PIT_PROP_DRAWN = 0x10,
};

struct PitCrewData {
    uint32_t state;
    QKObjectHandle car;
    uint32_t finished;
    float fuel;
    float frontWing;
    float jack;  // 0..1
};

struct PitCrewMember {
    uint8_t flags;  // 1 active
    uint8_t kind;   // model 0..3
    FrameNode *frame;
    QKObjectHandle object;
    AnimSequence sequence;
    AnimSeqStep steps[PIT_CREW_STEPS];
};

struct PitProp {
    uint8_t flags;
    uint8_t kind;    // model of a model prop, 255 none
    uint8_t holder;  // member, 255 none
    FrameNode *frame;
    ModelInstance *instance;
};

typedef void (*PitCrewCallback)(QKGameObject *object, AnimEvent *event, float phase, uint32_t *data);
struct PitCrewEvent {
    uint8_t member;
    uint8_t animation;  // the member model's own number
    PitCrewCallback callback;
    uint32_t data;
    float phase;
};

extern QKGameObjectClass gPitCrewClass;
extern QKGameObject *gPitCrew;
extern PitCrewMember gPitCrewMembers[PIT_CREW_MEMBERS];
extern PitProp gPitProps[PIT_CREW_PROPS];
extern PitCrewEvent gPitCrewEvents[PIT_CREW_EVENTS];
extern uint32_t gPitCrewEventCount;
extern FrameNode *gPitRootFrame;

// A crew for the plan's stop; none when the class is not registered or a
// crew is already at work.
QKObjectHandle PitCrewCreate(const PitStopPlan *plan);
void PitCrewDestroy(QKObjectHandle crew);
PitCrewData *PitCrewGet(QKObjectHandle crew);
// Whether the crew has let its car go; 1 for a crew that no longer exists.
uint32_t PitCrewIsReleased(QKObjectHandle crew);
void PitCrewMemberDone(uint32_t member);
// Shows the car's wheels and front wing again.
void PitCrewRestoreParts(QKObjectHandle car);
// The working crew's state word when the car is its human-driven car, else 0.
uint32_t PitCrewGetSwapState(QKObjectHandle car);
// Hides the wheels and front wing a stored state word has off the car.
void PitCrewSwapParts(QKObjectHandle car, uint32_t state);
struct Model;
// The crew's models by kind: pitman, fuelman, pitmars, hose, airgun, board,
// jackgun; none outside or when a file did not load.
Model *PitCrewModel(uint32_t kind);
// The event callbacks and step functions saved records may name, into the
// snapshot's pointer registry (class init does it).
void PitCrewAddSavePointers();
// The class's check of a saved record: 0, or -1 with why naming the field.
int32_t PitCrewRecordCheck(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
