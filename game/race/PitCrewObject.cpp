// The pit crew object: nine animated members running their sequences around
// the car in its box, the props they carry, and the service their steps do.
#include "game/race/PitCrew.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKFrame.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "engine/QKSound.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarDrivetrain.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarModelInstance.h"
#include "game/cars/CarOps.h"
#include "game/cars/CarPlace.h"
#include "game/race/RaceBytes.h"
#include "game/race/RaceProcedure.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackStubs.h"
#include "game/view/PitCameras.h"

// At most one crew exists at a time: PitCrewCreate refuses while this is set, Create sets it and
// Destroy clears it. Members, props and events live in the tables below, not in the object, so
// whatever touches them belongs to this one crew.
QKGameObject *gPitCrew = nullptr;
PitCrewMember gPitCrewMembers[PIT_CREW_MEMBERS];
PitProp gPitProps[PIT_CREW_PROPS];
// Filled by Event while the sequences are built, then read by AnimStart at the start of a pass and
// by Save. Entries stay for the whole stop, because an animation with several passes needs its
// events installed again for each pass.
PitCrewEvent gPitCrewEvents[PIT_CREW_EVENTS];
uint32_t gPitCrewEventCount = 0;
FrameNode *gPitRootFrame = nullptr;

namespace {

enum : uint8_t { MEMBER_ACTIVE = 0x1 };
enum : uint32_t { MODEL_KINDS = 7, KIND_AIRGUN = 4, KIND_BOARD = 5, KIND_JACK = 6 };
enum : uint32_t { SOUND_JACK_UP = 16, SOUND_JACK_DOWN = 17, SOUND_TOOL = 18 };

const char *const kModelNames[MODEL_KINDS] = {"pitman", "fuelman", "pitmars", "hose", "airgun", "board", "jackgun"};
Model *sModels[MODEL_KINDS];
QKFileDescriptor sModelFiles[MODEL_KINDS];
bool sModelOpen[MODEL_KINDS];

// The kind indexes kModelNames and selects the animation offset. Position and turn are relative to
// gPitRootFrame, which Create moves to the car's box, so the figures hold for whichever box is
// used.
struct MemberPlace {
    uint8_t kind;
    float x, z, turn;
};
// The index is the member's role, and Fill, SpawnProp and the prop rows depend on it. Members 0 to
// 3 work on the wheel of the same number, 4 works the jack, 5 fuels, 6 is the hose, 7 holds the
// board and 8 waits for the board to be done.
const MemberPlace kMembers[PIT_CREW_MEMBERS] = {
    {0, 14190.0f, 17606.0f, -1.5707964f}, {0, -14190.0f, 17606.0f, 1.5707964f},
    {0, 14190.0f, -12134.0f, -1.5707964f}, {0, -14190.0f, -12134.0f, 1.5707964f},
    {1, 8320.0f, -47.0f, -1.5707964f},    {1, 9135.0f, 6595.0f, -2.0594711f},
    {3, 9135.0f, 6596.0f, -2.0594711f},   {0, 31500.0f, 45384.0f, -1.5707964f},
    {2, 15000.0f, 55000.0f, -2.042035f},
};
const char *const kMemberNames[PIT_CREW_MEMBERS] = {"pit crew 0", "pit crew 1", "pit crew 2", "pit crew 3", "pit crew 4",
                                                     "pit crew 5", "pit crew 6", "pit crew 7", "pit crew 8"};
const char *const kWheelNodes[4] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};
const char kWingNode[] = "breakable_wing_f";

const SoundParams kToolSound = {0, 0, 0, nullptr};

PitCrewData *Data(QKGameObject *object) { return reinterpret_cast<PitCrewData *>(object->data); }
PitCrewData *Crew() { return gPitCrew ? Data(gPitCrew) : nullptr; }
CarRecord *CrewCar() { return gPitCrew ? CarGetRecord(Data(gPitCrew)->car) : nullptr; }

// Gives null for an index out of range, so Load can pass 255 for "no carrier" without a test of
// its own.
QKGameObject *MemberObject(uint32_t m)
{
    return m < PIT_CREW_MEMBERS && (gPitCrewMembers[m].flags & MEMBER_ACTIVE)
               ? AnimObjectFromHandle(gPitCrewMembers[m].object)
               : nullptr;
}

int32_t MemberOf(QKObjectHandle handle)
{
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
        if ((gPitCrewMembers[m].flags & MEMBER_ACTIVE) && gPitCrewMembers[m].object == handle) return int32_t(m);
    return -1;
}

// Phase per 40 ms update of a pass that lasts the animation's duration.
float Rate(uint32_t m, uint32_t animation)
{
    const uint32_t id = PitCrewAnimOffset(kMembers[m].kind) + animation;
    // A duration of 2 seconds gives 0.02, so a pass takes 50 updates. An id outside the table or a
    // duration that is not positive gives rate 0, which leaves the animation standing still.
    return id < 42 && gPitCrewDurations[id] > 0.0f ? 0.04f / gPitCrewDurations[id] : 0.0f;
}
float Duration(uint32_t m, uint32_t animation)
{
    const uint32_t id = PitCrewAnimOffset(kMembers[m].kind) + animation;
    // The fallback is 1 and not 0 because PlayFor divides by this value.
    return id < 42 ? gPitCrewDurations[id] : 1.0f;
}

// ---- car parts

void SetWheelShown(CarRecord *car, uint32_t w, bool shown)
{
    for (uint32_t lod = 0; lod < CAR_MODEL_MAX_LODS; lod++)
        CarModelSetNodeHook(&car->model, lod, kWheelNodes[w], shown ? CarModelWheelRoutine(w) : nullptr);
}
void SetWingShown(CarRecord *car, bool shown)
{
    const MeshTreeNodeRoutine routine = shown ? CarModelFrontWingRoutine(&car->model) : nullptr;
    for (uint32_t lod = 0; lod < CAR_MODEL_MAX_LODS; lod++) CarModelSetNodeHook(&car->model, lod, kWingNode, routine);
}

// ---- props

void FreeProp(uint32_t p)
{
    PitProp &prop = gPitProps[p];
    if (prop.instance) QK3DInstanceDestroy(prop.instance);
    if (prop.frame) QKFrameDestroy(prop.frame);
    prop.instance = nullptr;
    prop.frame = nullptr;
    prop.flags = 0;
    prop.holder = 255;
}

// The member's prop-guide placement at a phase of an animation, its own
// animation put back after; false while a snapshot is restored or without
// a guide.
bool PlaceAtGuide(uint32_t m, uint32_t animation, float phase, QKMatrix *out)
{
    QKGameObject *object = MemberObject(m);
    if (gQKRestoring || !object) return false;
    // The member is borrowed for the measurement, so its animation, rate, phase and flags are
    // noted first. The phase has to be put back after the play call, which takes a rate but no
    // phase.
    const uint32_t savedAnimation = AnimObjectGetAnim(object);
    const float savedRate = AnimObjectGetRate(object), savedPhase = AnimObjectGetPhase(object);
    const uint8_t flags = AnimObjectGetFlags(object);
    AnimObjectPlay(object, animation, 0.0f, flags);
    const bool placed = AnimObjectGuideAt(object, phase, out);
    AnimObjectPlay(object, savedAnimation, savedRate, flags);
    AnimObjectSetPhase(object, savedPhase);
    return placed;
}

// The animation of the first play step in the member's sequence, or 0 if there is none. It needs
// the sequence to be filled, which is why Create activates the members before it spawns props or
// sets the first poses.
uint32_t FirstAnimation(uint32_t m)
{
    const int32_t a = AnimSeqFindPlayAnim(&gPitCrewMembers[m].sequence);
    return a >= 0 ? uint32_t(a) : 0u;
}

// Props 0 to 3 are the wheels to be fitted, 4 to 7 the wheels taken off, 8 to 11 the air guns, 12
// the wing to be fitted, 13 the wing taken off, 14 the board and 15 the jack. Each one placed here
// is put where its member's guide will be when he takes it, so it doesn't jump into his hand.
void SpawnProp(uint32_t p)
{
    PitProp &prop = gPitProps[p];
    FreeProp(p);
    prop.flags = PIT_PROP_IN_USE | PIT_PROP_DRAWN;
    prop.frame = QKFrameCreate(gQKRootFrame);
    // Wheels and wings have kind 255 and get no instance. Draw borrows the car's own mesh for
    // those.
    if (prop.kind < MODEL_KINDS && sModels[prop.kind]) {
        prop.instance = QK3DInstanceCreate(prop.frame, sModels[prop.kind]);
        if (prop.instance) prop.flags |= PIT_PROP_OWN_MODEL;
    }
    QKMatrix m;
    bool placed = false;
    // The phases go with the take phases in kPropRows: 0.56 is where animation 0 takes the new
    // wheel, and 0.54 lies just before the 0.56 of animation 18. Props 4 to 7 have no case here,
    // as they get their place when they are taken from the car.
    if (p <= 1) placed = PlaceAtGuide(p, 0, 0.56f, &m);
    else if (p <= 3) placed = PlaceAtGuide(p, 18, 0.54f, &m);
    else if (p >= 8 && p <= 11) placed = PlaceAtGuide(p - 8, p == 9 ? 14 : FirstAnimation(p - 8), 0.0f, &m);
    else if (p == 12) placed = FirstAnimation(0) == 6 ? PlaceAtGuide(0, 6, 0.0f, &m) : PlaceAtGuide(0, 5, 0.689f, &m);
    else if (p == 13) {
        placed = PlaceAtGuide(1, 16, 0.35f, &m);
        // The old wing is still on the car at this point, so its prop stays undrawn until
        // EvTakeWingOff hides the car's wing and sets the flag.
        prop.flags &= uint8_t(~PIT_PROP_DRAWN);
    } else if (p == 14) placed = PlaceAtGuide(7, FirstAnimation(7), 0.0f, &m);
    else if (p == 15) placed = PlaceAtGuide(4, FirstAnimation(4), 0.0f, &m);
    if (placed) {
        prop.frame->local = m;
        QKFrameInvalidate(prop.frame);
    }
}

// ---- event callbacks: each removes itself after it ran

void Done(QKGameObject *object, AnimEvent *event) { AnimObjectRemoveEvent(object, event); }

PitProp *LiveProp(uint32_t q) { return q < PIT_CREW_PROPS && (gPitProps[q].flags & PIT_PROP_IN_USE) ? &gPitProps[q] : nullptr; }

// Records the holder and hangs the prop's frame on the member's guide, so it moves with his
// animation. Nothing happens if the prop was not spawned or the object is not an active member.
void TakeProp(QKGameObject *object, uint32_t q)
{
    PitProp *prop = LiveProp(q);
    const int32_t m = MemberOf(object->handle);
    if (!prop || m < 0) return;
    prop->holder = uint8_t(m);
    AnimObjectAttachToGuide(object, prop->frame);
    prop->flags |= PIT_PROP_HELD;
}

// Only the member holding a prop lets it go.
PitProp *HeldBy(QKGameObject *object, uint32_t q)
{
    PitProp *prop = LiveProp(q);
    const int32_t m = MemberOf(object->handle);
    return prop && (prop->flags & PIT_PROP_HELD) && m >= 0 && prop->holder == uint32_t(m) ? prop : nullptr;
}

// Lets the prop go and then sets it where the guide stands at the given phase of the current
// animation. If that place can't be had, as during a restore, the prop keeps the transform that
// AnimObjectDropFromGuide left. The holder is read for the placement before it is reset to 255.
void DropProp(QKGameObject *object, uint32_t q, float phase)
{
    PitProp *prop = HeldBy(object, q);
    if (!prop) return;
    AnimObjectDropFromGuide(object, prop->frame);
    QKMatrix m;
    if (PlaceAtGuide(prop->holder, AnimObjectGetAnim(object), phase, &m)) {
        prop->frame->local = m;
        QKFrameInvalidate(prop->frame);
    }
    prop->flags &= uint8_t(~PIT_PROP_HELD);
    prop->holder = 255;
}

void EvTake(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    TakeProp(o, *data);
    Done(o, e);
}

void EvDrop(QKGameObject *o, AnimEvent *e, float phase, uint32_t *data)
{
    DropProp(o, *data, phase);
    Done(o, e);
}

// The low two bits of the prop number give the wheel: props 4 to 7 become wheels 0 to 3. The car's
// wheel is hidden only if the prop is there to replace it, and the state bit records the missing
// wheel for PitCrewSwapParts.
void EvTakeWheelOff(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    const uint32_t q = *data, w = q & 3;
    CarRecord *car = CrewCar();
    if (car && LiveProp(q)) {
        car->wheelSpinAngle[w] = 0.0f;
        SetWheelShown(car, w, false);
        TakeProp(o, q);
        Crew()->state |= PIT_CREW_WHEEL_OFF << w;
    }
    Done(o, e);
}

// Serves both a new wheel (props 0 to 3) and the old one going back on after a repair (4 to 7):
// prop 5 gives wheel 1 and the angle 0.36. Without the held prop nothing is fitted.
void EvFitWheel(QKGameObject *o, AnimEvent *e, float phase, uint32_t *data)
{
    const uint32_t q = *data, w = q & 3;
    CarRecord *car = CrewCar();
    if (car && HeldBy(o, q)) {
        car->wheelSpinAngle[w] = (q & 1) ? 0.36f : -0.42f;
        SetWheelShown(car, w, true);
        // The prop is dropped before it is freed, so its frame is off the member's guide when it
        // is destroyed. From here the car draws the wheel itself.
        DropProp(o, q, phase);
        FreeProp(q);
        Crew()->state &= ~(PIT_CREW_WHEEL_OFF << w);
    }
    Done(o, e);
}

// Reverses what SpawnProp set up: the car's wing disappears and the prop, undrawn until now, takes
// its place in the member's hands.
void EvTakeWingOff(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    CarRecord *car = CrewCar();
    if (car && LiveProp(*data)) {
        SetWingShown(car, false);
        TakeProp(o, *data);
        gPitProps[*data].flags |= PIT_PROP_DRAWN;
        Crew()->state |= PIT_CREW_WING_OFF;
    }
    Done(o, e);
}

// Unlike EvFitWheel this leaves the prop in existence. EvWingRepaired frees prop 12 a little later
// in the same animation.
void EvFitWing(QKGameObject *o, AnimEvent *e, float phase, uint32_t *data)
{
    CarRecord *car = CrewCar();
    if (car && HeldBy(o, *data)) {
        DropProp(o, *data, phase);
        SetWingShown(car, true);
        Crew()->state &= ~PIT_CREW_WING_OFF;
    }
    Done(o, e);
}

void PlaySound(QKObjectHandle owner, uint32_t n)
{
    // A bank without the sound (or no bank at all) stays quiet.
    if (QKSoundBankIsValid(gGlobalSoundBank, int32_t(n))) QKSoundPlay(owner, gGlobalSoundBank, n, &kToolSound);
}

void EvSound(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    PlaySound(o->handle, *data);
    Done(o, e);
}

// The phase travels in the 32-bit data word as the bits of a float. The event is removed before
// the jump, so it is gone by the time the phase changes.
void EvSetPhase(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    const uint32_t bits = *data;
    Done(o, e);
    AnimObjectSetPhase(o, std::bit_cast<float>(bits));
}

// Reports the member done in the middle of an animation, where StepDone could do so only between
// two animations.
void EvDone(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    const uint32_t m = *data;
    Done(o, e);
    PitCrewMemberDone(m);
}

// Sets the bits and plays the jack sounds from the jack man's place. The comparison is exact, so a
// jack bit passed together with others is set but makes no sound.
void AddState(uint32_t bits)
{
    PitCrewData *crew = Crew();
    if (!crew) return;
    crew->state |= bits;
    QKGameObject *jack = MemberObject(4);
    const QKObjectHandle owner = jack ? jack->handle : QK_NO_OBJECT;
    if (bits == PIT_CREW_JACK_RAISING) PlaySound(owner, SOUND_JACK_UP);
    if (bits == PIT_CREW_JACK_LOWERING) PlaySound(owner, SOUND_JACK_DOWN);
}

void EvState(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    const uint32_t bits = *data;
    Done(o, e);
    AddState(bits);
}

// WingChange puts this at phase 0.25 of animation 6, after the wing is released at 0.239. In the
// other order the prop would be gone before EvFitWing could put the wing on the car.
void EvWingRepaired(QKGameObject *o, AnimEvent *e, float, uint32_t *)
{
    if (const CarRecord *car = CrewCar()) CarRepairPart(car->handle, CAR_PART_WING_F);
    FreeProp(12);
    Done(o, e);
}

void SetPaused(QKGameObject *object, bool paused)
{
    if (!object) return;
    const uint8_t f = AnimObjectGetFlags(object);
    AnimObjectSetFlags(object, paused ? uint8_t(f | ANIM_PAUSED) : uint8_t(f & ~ANIM_PAUSED));
}

void EvPause(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    SetPaused(o, *data != 0);
    Done(o, e);
}

// The shot table and PitCamerasPostShot use global animation ids, so the member's own number is
// raised by the offset of his kind.
void EvCamera(QKGameObject *o, AnimEvent *e, float, uint32_t *data)
{
    const uint32_t row = *data;
    const int32_t m = MemberOf(o->handle);
    const CarRecord *car = CrewCar();
    Done(o, e);
    if (car && m >= 0 && row < PIT_CAMERA_SHOTS)
        PitCamerasPostShot(row, car, gPitRootFrame, PitCrewAnimOffset(kMembers[m].kind) + AnimObjectGetAnim(o));
}

// PitCrewAddSavePointers registers this list, and PitCrewRecordCheck refuses a record whose event
// has a callback outside it. A new callback passed to Event therefore has to be added here too.
const PitCrewCallback kCallbacks[] = {EvTake,  EvDrop, EvTakeWheelOff, EvFitWheel, EvTakeWingOff,  EvFitWing, EvSound,
                                      EvSetPhase, EvDone, EvState,     EvPause,    EvWingRepaired, EvCamera};

bool OwnCallback(const void *p)
{
    for (PitCrewCallback c : kCallbacks)
        if (reinterpret_cast<const void *>(c) == p) return true;
    return false;
}

// ---- the prop and sound events of an animation

struct PropRow {
    uint8_t animation, count;
    uint8_t prop[4];
    float take[4], release[4];
};
const PropRow kPropRows[] = {
    {0, 4, {8, 4, 0, 8}, {0.0f, 0.3f, 0.56f, 0.813f}, {0.277f, 0.42f, 0.777f, 1.0f}},
    {1, 2, {8, 4}, {0.0f, 0.55f}, {0.522f, 0.806f}},
    {3, 2, {4, 8}, {0.0f, 0.582f}, {0.517f, 1.0f}},
    {4, 2, {0, 8}, {0.0f, 0.582f}, {0.517f, 1.0f}},
    {5, 2, {8, 12}, {0.0f, 0.689f}, {0.2519f, 1.0f}},
    {6, 1, {12}, {0.0f}, {0.239f}},
    {7, 1, {8}, {0.0f}, {0.32f}},
    {8, 1, {8}, {0.0f}, {1.0f}},
    {12, 1, {13}, {0.336f}, {1.0f}},
    {16, 2, {8, 13}, {0.0f, 0.35f}, {0.129f, 1.0f}},
    {17, 1, {8}, {0.0f}, {0.5f}},
    {18, 4, {8, 4, 0, 8}, {0.0f, 0.3f, 0.56f, 0.813f}, {0.277f, 0.42f, 0.777f, 1.0f}},
    {19, 2, {8, 4}, {0.0f, 0.55f}, {0.522f, 0.806f}},
    {21, 2, {4, 8}, {0.0f, 0.582f}, {0.517f, 1.0f}},
    {22, 2, {0, 8}, {0.0f, 0.582f}, {0.517f, 1.0f}},
    {24, 1, {8}, {0.0f}, {0.606f}},
    {25, 1, {8}, {0.0f}, {0.884f}},
    {29, 2, {8, 4}, {0.0f, 0.677f}, {0.65f, 0.87f}},
    {30, 2, {8, 4}, {0.0f, 0.321f}, {0.28f, 0.8f}},
    {31, 1, {8}, {0.0f}, {1.0f}},
    {32, 1, {14}, {0.0f}, {1.0f}},
    {33, 1, {14}, {0.0f}, {1.0f}},
    // The jack man's animations 0 and 2.
    {34, 1, {15}, {0.0f}, {1.0f}},
    {36, 1, {15}, {0.0f}, {1.0f}},
};

struct SoundRow {
    uint8_t animation, count;
    float phase[2];
};
const SoundRow kSoundRows[] = {{0, 2, {0.153f, 0.946f}}, {1, 1, {0.312f}},  {3, 1, {0.728f}},
                               {4, 1, {0.744f}},         {18, 2, {0.153f, 0.946f}}, {19, 1, {0.312f}},
                               {21, 1, {0.728f}},        {22, 1, {0.744f}}, {28, 2, {0.153f, 0.946f}},
                               {29, 1, {0.41f}}};

// Rows are matched by global id, so a tyre changer's rows stay his: the jack
// man, fueller, hose and signaller number their own animations from 0 too,
// and would otherwise take the wheels and guns of the changers' rows.
void InstallPropEvents(QKGameObject *object, uint32_t m, uint32_t animation)
{
    for (const PropRow &row : kPropRows) {
        if (row.animation != animation) continue;
        for (uint32_t i = 0; i < row.count; i++) {
            const uint32_t p = row.prop[i];
            // Rows name the prop for member 0 and the other changers add their number: prop 8
            // becomes gun 10 for member 2. Wing, board and jack exist once and keep their number.
            uint32_t q = p <= 11 ? p + m : p;
            AnimEventCallback take = EvTake, release = EvDrop;
            // The pair of callbacks follows from the prop and the animation. Animations 3 and 21
            // put the removed wheel back, so for member 1 in animation 3 prop 5 is picked up by a
            // plain EvTake at 0 and fitted by EvFitWheel at 0.517. In the usual case prop 4 means
            // taking the wheel off the car and laying it down.
            if (p == 0) release = EvFitWheel;
            else if (p == 4 && (animation == 3 || animation == 21)) release = EvFitWheel;
            else if (p == 4 && animation == 30) q = 5 + m;
            else if (p == 4) take = EvTakeWheelOff;
            else if (p == 12 && row.release[i] != 1.0f) release = EvFitWing;
            else if (p == 13) take = EvTakeWingOff;
            AnimObjectAddEvent(object, take, row.take[i], &q);
            AnimObjectAddEvent(object, release, row.release[i], &q);
        }
    }
    const uint32_t sound = SOUND_TOOL;
    for (const SoundRow &row : kSoundRows)
        if (row.animation == animation)
            for (uint32_t i = 0; i < row.count; i++) AnimObjectAddEvent(object, EvSound, row.phase[i], &sound);
}

void ClearEvents(QKGameObject *object)
{
    AnimObjectData *d = AnimObjectGet(object);
    while (d->events) AnimObjectRemoveEvent(object, d->events);
}

// Called by the play steps at the start of each pass (and once more at the
// end of a held one, which installs nothing).
void AnimStart(QKObjectHandle handle)
{
    QKGameObject *object = AnimObjectFromHandle(handle);
    const int32_t member = MemberOf(handle);
    // A phase of 1 or more marks the call at the end of a held pass. Installing events then would
    // fire them for a pass that is over.
    if (!object || member < 0 || AnimObjectGetPhase(object) >= 1.0f) return;
    const uint32_t m = uint32_t(member), animation = AnimObjectGetAnim(object);
    // What a pass left unfired belongs to that pass.
    ClearEvents(object);
    // Prop rows and camera shots are matched by this global id, while the crew's own events are
    // matched by member and local animation number, as Event stores them.
    const uint32_t global = PitCrewAnimOffset(kMembers[m].kind) + animation;
    InstallPropEvents(object, m, global);
    for (uint32_t i = 0; i < gPitCrewEventCount; i++) {
        const PitCrewEvent &e = gPitCrewEvents[i];
        if (e.member == m && e.animation == animation) AnimObjectAddEvent(object, e.callback, e.phase, &e.data);
    }
    for (uint32_t row = 0; row < PIT_CAMERA_SHOTS; row++)
        if (gPitCameraShots[row].member == m && gPitCameraShots[row].animation == global)
            AnimObjectAddEvent(object, EvCamera, 0.0f, &row);
}

// ---- call steps: data[0] is the step's value, data[1] its member

uint32_t *Words(void *data) { return static_cast<uint32_t *>(data); }

// A step function returns 1 when the step is finished and 0 to be asked again. Steps that have
// nothing to wait for return 1 even if the crew or car is gone, so the sequence does not stick on
// them.
uint32_t StepSetState(void *data)
{
    AddState(Words(data)[0]);
    return 1;
}
uint32_t StepClearState(void *data)
{
    if (PitCrewData *crew = Crew()) crew->state &= ~Words(data)[0];
    return 1;
}
// Any one of the given bits ends the wait. With no crew it goes on waiting, unlike the waits on
// the car. The jack man's held animation uses it as its end condition too.
uint32_t StepWaitState(void *data)
{
    const PitCrewData *crew = Crew();
    return crew && (crew->state & Words(data)[0]) ? 1u : 0u;
}
// Also ends at once if the car has not been raised yet. A member who must stay until the car is
// down first waits for PIT_CREW_CAR_UP where he could get here too early.
uint32_t StepWaitCarDown(void *)
{
    const PitCrewData *crew = Crew();
    return !crew || !(crew->state & PIT_CREW_CAR_UP) ? 1u : 0u;
}
// The jack man's last step. It lets go the members in StepWaitCarDown and makes PitCrewIsReleased
// answer yes.
uint32_t StepRelease(void *)
{
    if (PitCrewData *crew = Crew()) crew->state = (crew->state & ~PIT_CREW_CAR_UP) | PIT_CREW_RELEASED;
    return 1;
}
uint32_t StepDone(void *data)
{
    PitCrewMemberDone(Words(data)[1]);
    return 1;
}
// In practice the new front wing goes into slot 32 of a copy of the car's setup and that setup is
// applied. In other sessions only the wings are set, with the rear value from slot 33 unchanged,
// and the stored setup is not written here.
uint32_t StepFitNose(void *)
{
    CarRecord *car = CrewCar();
    if (!car) return 1;
    const float wing = Crew()->frontWing;
    if (gCurrentSession == int32_t(SESSION_PRACTICE)) {
        CarSetup setup = car->setup;
        setup.v[32] = wing;
        CarApplySetup(car, &setup, true);
    } else if (car->carData) {
        CarSetWings(car, wing, car->setup.v[33]);
    }
    return 1;
}
uint32_t StepRepairRearWing(void *)
{
    if (const CarRecord *car = CrewCar()) CarRepairPart(car->handle, CAR_PART_WING_R);
    return 1;
}
// Wheel numbers start at 0 and the part numbers used for wheels at 1, so wheel 3 is part 4. Part 0
// is a separate repair, made in PitCrewMemberDone.
uint32_t StepRepairWheel(void *data)
{
    if (const CarRecord *car = CrewCar()) CarRepairPart(car->handle, Words(data)[0] + 1);
    return 1;
}
uint32_t StepFitTyre(void *data)
{
    if (const CarRecord *car = CrewCar()) CarFitTyre(car->handle, Words(data)[0]);
    return 1;
}
bool CarStopped(const CarRecord *car) { return RaceProcedureState(&car->procedure) == RP_STATE_PARKED; }
// Done once the car carried into its box is at most t ms from stopping; a
// car that has already stopped (snapped into its box) ends the wait too.
uint32_t StepWaitArrival(void *data)
{
    const CarRecord *car = CrewCar();
    if (!car || CarStopped(car)) return 1;
    // Until the car is being carried at a positive rate there is no arrival time to work out, so
    // the wait goes on. The test also keeps the division below away from zero.
    if (!(car->carriedFlags & CAR_CARRIED) || !(car->carriedRate > 0.0f)) return 0;
    // The blend runs to 1 and the rate is its gain per 20 ms. A blend of 0.8 at a rate of 0.004
    // leaves 50 steps, or 1000 ms, which just ends a wait of 1000.
    const float ms = (1.0f - car->carriedBlend) / car->carriedRate * 20.0f;
    return ms <= float(Words(data)[0]) ? 1u : 0u;
}
uint32_t StepWaitStopped(void *)
{
    const CarRecord *car = CrewCar();
    return !car || CarStopped(car) ? 1u : 0u;
}
uint32_t StepDestroyProp(void *data)
{
    if (Words(data)[0] < PIT_CREW_PROPS) FreeProp(Words(data)[0]);
    return 1;
}

// PitCrewAddSavePointers registers these functions with the sequence code. A new step function
// belongs in this list as well.
const AnimSeqFunction kFunctions[] = {StepSetState,   StepClearState,     StepWaitState,   StepWaitCarDown,
                                      StepRelease,    StepDone,           StepFitNose,     StepRepairRearWing,
                                      StepRepairWheel, StepFitTyre,       StepWaitArrival, StepWaitStopped,
                                      StepDestroyProp};

// ---- building the sequences

uint32_t sFill = 0;  // the member whose sequence is being filled

void Play(uint32_t animation, uint32_t passes = 1) { AnimSeqAddPlay(animation, passes, Rate(sFill, animation), 1); }
// n passes of an animation, at least one, as many as fill the seconds.
void PlayFor(uint32_t animation, float seconds)
{
    // The quotient is cut down to whole passes: 8 seconds of a 3 second animation give 2 passes, 6
    // seconds in all. An animation longer than the time asked for still plays once.
    Play(animation, std::max(1u, uint32_t(seconds / Duration(sFill, animation))));
}
// Puts the member being filled into data[1], where StepDone looks for it. Calls made outside Fill
// would carry whatever member sFill last held.
void Call(AnimSeqFunction function, uint32_t value = 0)
{
    const uint32_t data[3] = {value, sFill, 0};
    AnimSeqAddCall(function, data, sizeof data);
}
// Attaches a callback to an animation of the member being filled. It fires in whichever passes
// that member plays of it, not just in the next Play. With a full table the event is reported and
// dropped, and the sequence is built without it.
void Event(uint32_t animation, PitCrewCallback callback, float phase, uint32_t data)
{
    if (gPitCrewEventCount >= PIT_CREW_EVENTS) {
        QKDebugPrint("PitCrew: no room for a %uth event.", PIT_CREW_EVENTS + 1);
        return;
    }
    gPitCrewEvents[gPitCrewEventCount++] = {uint8_t(sFill), uint8_t(animation), callback, data, phase};
}
// Jumps over the first 7.3 percent of the animation as soon as the pass begins.
void SetPhaseAtStart(uint32_t animation) { Event(animation, EvSetPhase, 0.0f, std::bit_cast<uint32_t>(0.073f)); }

// What the stop has to do, in the order Create fills it by position: tyres, repair, nose, fuel,
// stop only, then the roster's front wing, rear wing and wing still mounted. A field added or
// moved here has to be moved there too. Bit w of bent marks wheel w as needing repair.
struct Flags {
    bool T, R, N, F, S, FW, RW, FM;
    uint8_t bent;
    bool B(uint32_t w) const { return (bent >> w & 1u) != 0; }
};

// Animations come in blocks starting at b: 0 for the front wheels and 18 for member 2. b is the
// plain change; for a bent wheel b + 1 takes it off, b + 2 is the repair work, b + 3 puts the old
// wheel back and b + 4 a new one. The caller must have checked that tyres are wanted or the wheel
// is bent, since the plain change fits a tyre without asking.
void WheelSteps(const Flags &f, uint32_t m, uint32_t b)
{
    if (!f.B(m)) {
        SetPhaseAtStart(b);
        Play(b);
        Call(StepFitTyre, m);
    } else {
        Play(b + 1);
        PlayFor(b + 2, 8.0f);
        Call(StepRepairWheel, m);
        if (f.T) {
            Play(b + 4);
            Call(StepFitTyre, m);
        } else {
            Play(b + 3);
        }
    }
    // With new tyres prop 4 is the old wheel left lying by member 0. Without them that wheel went
    // back on the car and EvFitWheel has already freed it.
    if (f.T && m == 0) Call(StepDestroyProp, 4);
}

void WingChange()
{
    Event(6, EvWingRepaired, 0.25f, 0);
    Play(6);
    Call(StepDone);
}

void RearWingWork()
{
    // About 20 seconds of work in whole passes, then the closing animation. The wing counts as
    // repaired only after both.
    PlayFor(26, 20.0f);
    Play(27);
    Call(StepRepairRearWing);
}

// Writes member m's steps into the sequence that Activate has opened. The members run side by side
// and meet only through the state bits, so a wait added here needs another member in the same stop
// who sets that bit.
void Fill(uint32_t m, const Flags &f, uint32_t fuelMs)
{
    sFill = m;
    switch (m) {
    case 0:
        Call(StepWaitStopped);
        if (f.T || f.B(0)) {
            WheelSteps(f, 0, 0);
            if (f.FW) {
                Play(5);
                // The new wing can go on only after member 1 has the old one off. If no wing was
                // mounted he sends no signal, and waiting for it would hold this member for good.
                if (f.FM) Call(StepWaitState, PIT_CREW_WING_READY);
                WingChange();
            } else if (f.N) {
                Play(7);
                Call(StepFitNose);
                Call(StepDone);
            } else {
                // He counts as done at 0.3 of his last animation, so the car need not wait for the
                // rest of it.
                Event(8, EvDone, 0.3f, 0);
                Play(8);
            }
        } else if (f.FW) {
            if (f.FM) Call(StepWaitState, PIT_CREW_WING_READY);
            WingChange();
        } else if (f.N) {
            Play(9);
            Call(StepFitNose);
            Call(StepDone);
        } else {
            Call(StepDone);
        }
        break;
    case 1:
        // He starts up to 1300 ms before the car stops, and his two opening animations are played
        // before he waits for the stop itself.
        Call(StepWaitArrival, 1300);
        Play(10);
        Play(11);
        Call(StepWaitStopped);
        if (!f.T && !f.B(1)) {
            if (f.FW && f.FM) {
                // The old wing is taken at 0.336 and the signal follows at 0.593, when it is clear
                // of the car's nose node. Member 0 may then fit the new one.
                Event(12, EvState, 0.593f, PIT_CREW_WING_READY);
                Play(12);
                Call(StepDestroyProp, 13);
                Call(StepDone);
                Play(13);
                if (f.S) {
                    Call(StepWaitState, PIT_CREW_BOARD_DONE);
                    Call(StepDone);
                } else {
                    Call(StepWaitCarDown);
                }
            } else if (f.S) {
                Call(StepWaitState, PIT_CREW_BOARD_DONE);
                Call(StepDone);
            } else {
                // He has no work of his own, so he reports once the car is up. Waiting for that
                // first also matters for the next wait, which would end at once on a car not yet
                // raised.
                Call(StepWaitState, PIT_CREW_CAR_UP);
                Call(StepDone);
                Call(StepWaitCarDown);
            }
        } else {
            Play(14);
            WheelSteps(f, 1, 0);
            if (f.FW && f.FM) {
                Event(16, EvState, 0.593f, PIT_CREW_WING_READY);
                Play(16);
                Call(StepDestroyProp, 13);
                Call(StepDone);
                Play(13);
            } else {
                Call(StepDone);
                Play(17);
            }
            Call(StepDestroyProp, 9);
            if (f.S) {
                Call(StepWaitState, PIT_CREW_BOARD_DONE);
                Call(StepDone);
            } else {
                Call(StepWaitCarDown);
            }
        }
        Play(15);
        break;
    case 2:
        Call(StepWaitStopped);
        if (f.T || f.B(2)) {
            WheelSteps(f, 2, 18);
            if (f.RW) {
                Play(24);
                RearWingWork();
            } else {
                Play(25);
            }
        } else {
            Play(23);
            RearWingWork();
        }
        Call(StepDone);
        break;
    case 3:
        // Member 3 has steps of his own because he takes a bent wheel off with animation 29
        // instead of 19. The work, refit and new wheel animations, 20, 21 and 22, are the same as
        // member 2's.
        Call(StepWaitStopped);
        if (f.B(3)) {
            Play(29);
            PlayFor(20, 8.0f);
            Call(StepRepairWheel, 3);
            if (f.T) {
                Play(22);
                Call(StepFitTyre, 3);
            } else {
                Play(21);
            }
        } else {
            SetPhaseAtStart(18);
            Play(18);
            Call(StepFitTyre, 3);
        }
        Call(StepDone);
        Play(f.T ? 30 : 31);
        break;
    case 4: {
        Call(StepWaitStopped);
        // At phase 0.6 of this animation the raising bit is set, and Update then lifts the car
        // along with the phase up to 0.75.
        Event(1, EvState, 0.6f, PIT_CREW_JACK_RAISING);
        Play(1);
        // Update reads the lift from the phase of whatever the jack man is playing. The raising
        // bit must be off before animation 0 starts, or that animation's phase would drive the
        // jack.
        Call(StepClearState, PIT_CREW_JACK_RAISING);
        const uint32_t until = PIT_CREW_SERVICE_DONE;
        // He holds here, repeating animation 0, until the fifth report sets the service bit. Then
        // the car comes down and is released after animation 2.
        AnimSeqAddPlayUntil(0, 1, Rate(4, 0), StepWaitState, &until);
        Call(StepSetState, PIT_CREW_JACK_LOWERING);
        Play(2);
        Call(StepRelease);
        break;
    }
    case 5:
        Call(StepWaitStopped);
        Play(3);
        // Fueller and hose wait the same fuelMs, so their second animations start in step. The
        // fuel itself goes into the car when member 5 reports.
        AnimSeqAddWait(fuelMs);
        Call(StepDone);
        Play(4);
        break;
    case 6:
        Call(StepWaitStopped);
        Play(0);
        AnimSeqAddWait(fuelMs);
        // PitCrewMemberDone ignores member 6, so this report does not add to the count of five.
        Call(StepDone);
        Play(1);
        break;
    case 7:
        Call(StepWaitArrival, 1000);
        Play(32);
        if (f.S) {
            // The board lifts as the car goes: it leaves 500 ms after stopping.
            Call(StepWaitStopped);
            AnimSeqAddWait(500);
            Call(StepSetState, PIT_CREW_RELEASED);
            Play(33);
        } else {
            Call(StepWaitState, PIT_CREW_CAR_UP);
            Play(33);
        }
        Call(StepSetState, PIT_CREW_BOARD_DONE);
        break;
    case 8:
        // He pauses himself partway through his only animation, earlier in a stop with no service.
        // PitCrewMemberDone lifts the pause when the fifth report arrives.
        Event(0, EvPause, f.S ? 0.1f : 0.646f, 1);
        Call(StepWaitState, PIT_CREW_BOARD_DONE);
        Play(0);
        break;
    default: break;
    }
}

// ---- the class

const PitStopPlan *sPendingPlan = nullptr;

// Creates the member's animated object and builds his sequence. The active flag is set after the
// object exists, so a failed creation leaves him inactive and the other functions pass over him.
void Activate(QKGameObject *crew, uint32_t m, const Flags &f, uint32_t fuelMs)
{
    PitCrewMember &member = gPitCrewMembers[m];
    member.flags = 0;
    member.object = QK_NO_OBJECT;
    const uint8_t kind = kMembers[m].kind;
    // The guide is what props hang on, so it goes to the four changers, the jack man and the board
    // man. Fueller, hose and member 8 carry nothing.
    uint8_t flags = (m <= 4 || m == 7) ? ANIM_GUIDE : 0;
    if (kind == 0) flags |= ANIM_BONE_PIN;
    const AnimObjectCreateRecord r = {sModels[kind], member.frame, flags, 0, 0xFFFF, Data(crew)->car};
    QKGameObject *object = AnimObjectCreateBefore(&r, crew);
    if (!object) return;
    AnimObjectSetRate(object, 0.0f);
    member.object = object->handle;
    AnimSeqInit(&member.sequence, member.object, member.steps, PIT_CREW_STEPS, kMemberNames[m]);
    // The sequence calls back at the start of a pass, and AnimStart then installs that pass's
    // events. Without this no prop would be taken and no state bit set by an event.
    member.sequence.callback = AnimStart;
    member.flags = MEMBER_ACTIVE;
    AnimSeqBegin(&member.sequence);
    Fill(m, f, fuelMs);
    AnimSeqEnd();
}

void Create(QKGameObject *object, uint32_t)
{
    PitCrewData *d = Data(object);
    *d = PitCrewData{};
    // If there is no plan the object stays empty and gPitCrew is not set, so Update, Draw and
    // Destroy do nothing for it.
    d->car = QK_NO_OBJECT;
    const PitStopPlan *plan = sPendingPlan;
    if (!plan) return;
    // The request bits share one word with the progress bits and stay in it, because
    // PitCrewMemberDone tests them there. The mask keeps the plan from setting progress bits.
    d->state = plan->requests & PIT_CREW_REQUESTS;
    d->car = plan->car;
    d->fuel = plan->fuel;
    d->frontWing = plan->frontWing;
    const CarRecord *car = CarGetRecord(plan->car);
    if (gPitRootFrame) {
        const QKMatrix *box = car ? GridPositionFind(1, car->pitBox) : nullptr;
        // Members' frames hang below this one, so moving it to the box places the whole crew. If
        // the car or its box is not found, they stand around the origin.
        if (box) gPitRootFrame->local = *box;
        else QKMatrixIdentity(&gPitRootFrame->local);
        QKFrameInvalidate(gPitRootFrame);
    }
    gPitCrew = object;
    gPitCrewEventCount = 0;
    for (PitCrewMember &m : gPitCrewMembers) m.flags = 0, m.object = QK_NO_OBJECT;

    const PitCrewRoster roster = PitCrewPlanRoster(plan);
    const uint32_t q = plan->requests;
    const Flags f = {(q & PIT_REQUEST_TYRES) != 0,
                     (q & PIT_REQUEST_REPAIR) != 0,
                     (q & PIT_REQUEST_NOSE) != 0,
                     (q & PIT_REQUEST_FUEL) != 0,
                     (q & PIT_REQUEST_STOP_ONLY) != 0,
                     roster.frontWing,
                     roster.rearWing,
                     roster.wingMounted,
                     roster.bent};
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
        if (roster.active >> m & 1u) Activate(object, m, f, roster.fuelMs);
    // Absent members whose report is still needed are counted here, otherwise the count would not
    // reach five and the car would not be released. The members come first, so that a report made
    // here finds member 8 if he is to be unpaused.
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
        if (roster.doneAtOnce >> m & 1u) PitCrewMemberDone(m);

    // Comes after the members because SpawnProp measures places on their animations.
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++)
        if (roster.props >> p & 1u) SpawnProp(p);
    if (QKGameObject *board = MemberObject(7); board && LiveProp(14)) AnimObjectAttachToGuide(board, gPitProps[14].frame);
    if (QKGameObject *jack = MemberObject(4); jack && LiveProp(15)) AnimObjectAttachToGuide(jack, gPitProps[15].frame);
    // Each stands in its first pose until its sequence runs.
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++)
        if (QKGameObject *o = MemberObject(m))
            AnimObjectPlay(o, FirstAnimation(m), AnimObjectGetRate(o), AnimObjectGetFlags(o));
}

void Update(QKGameObject *object)
{
    if (gPitCrew != object) return;
    // The sequences run before the jack is worked out, so a jack bit set by a step in this update
    // moves the car in the same update.
    for (PitCrewMember &m : gPitCrewMembers)
        if (m.flags & MEMBER_ACTIVE) AnimSeqRun(&m.sequence);
    PitCrewData *d = Data(object);
    // The car's pose is written only while the jack moves. The bits are tested before they are
    // cleared below, so the update that ends the movement still writes the final pose.
    if (!(d->state & (PIT_CREW_JACK_RAISING | PIT_CREW_JACK_LOWERING))) return;
    if (d->state & PIT_CREW_JACK_RAISING) {
        const QKGameObject *jack = MemberObject(4);
        // A phase of 0.6 gives 0, 0.66 gives 0.4 and 0.75 gives 1. Without a jack man the car is
        // up at once, so members waiting for it are not held.
        const float h = jack ? QKInverseLerpClamped(0.6f, 0.75f, AnimObjectGetPhase(const_cast<QKGameObject *>(jack)))
                             : 1.0f;
        if (h > 0.0f) d->state |= PIT_CREW_CAR_UP;
        // Taking the larger value keeps the car from sinking during the raise.
        d->jack = std::max(d->jack, h);
        if (d->jack >= 1.0f) {
            d->jack = 1.0f;
            d->state &= ~PIT_CREW_JACK_RAISING;
        }
    }
    if (d->state & PIT_CREW_JACK_LOWERING) {
        // From full height this takes seven updates: six of them reach 0.04 and the seventh is cut
        // to 0.
        d->jack -= 0.16f;
        if (d->jack <= 0.0f) {
            d->jack = 0.0f;
            d->state &= ~PIT_CREW_JACK_LOWERING;
        }
    }
    CarRecord *car = CarGetRecord(d->car);
    // Held at the box spot's mirror image, each straightening of the body
    // read as a quarter turn, and the spin that gave it stayed with the car
    // when it was let down: the car's pose at the spot is a rotation.
    QKMatrix m;
    if (!car || !CarSpotPose(car, GRID_PIT_BOX, car->pitBox, &m)) return;
    const float lift = d->jack * float(PIT_CREW_LIFT);
    // Row 3 of the matrix is the position and row 1 the car's up axis. Lifting along that axis
    // keeps the car square to a sloping box.
    for (uint32_t i = 0; i < 3; i++) m.m[3][i] += lift * m.m[1][i];
    std::memcpy(car->carriedPath, &m, sizeof m);
    // On the jack the car is held at that pose; down again it stands on its
    // own wheels.
    if (d->jack > 0.0f || (d->state & PIT_CREW_JACK_RAISING)) car->carriedFlags |= CAR_CARRIED | CAR_CARRIED_MATRIX;
    else car->carriedFlags &= uint8_t(~(CAR_CARRIED | CAR_CARRIED_MATRIX));
}

// A wheel or wing prop: the car's own part mesh, drawn once at the prop.
void DrawCarPart(CarRecord *car, uint32_t p, RenderList *list)
{
    // The left wheel's mesh stands for both sides: props 0, 1, 4 and 5 use the front one, and 2,
    // 3, 6 and 7 the rear one. If the car has no such part, nothing is drawn.
    const int32_t id = (p == 12 || p == 13) ? CAR_PART_WING_F : ((p & 3) <= 1 ? CAR_PART_WHEEL_FL : CAR_PART_WHEEL_RL);
    const int32_t ordinal = CarModelPartOrdinal(&car->model, id);
    InstanceNode *node = ordinal >= 0 ? car->model.parts[ordinal].nodes[0] : nullptr;
    if (!node || !node->frame) return;
    // The node is borrowed from the car for a single draw. Its transform, parent and draw hook are
    // kept here and must all be put back, or the car would lose its own wheel or wing to the place
    // of the prop.
    const QKMatrix saved = node->frame->local;
    FrameNode *parent = node->frame->parent;
    const MeshTreeNodeRoutine hook = node->draw;
    QKFrameDetach(node->frame);
    // The node gets the prop's world transform and no parent, so its local matrix is its world
    // matrix while it is drawn.
    node->frame->local = *QKFrameGetWorld(gPitProps[p].frame);
    QKFrameAttach(node->frame, nullptr);
    const MeshTreeInstanceData *tree = car->model.instance ? QKMeshTreeInstanceData(car->model.instance) : nullptr;
    QKMeshTreeNodeDraw(node, tree ? tree->parameter : nullptr, list);
    node->draw = hook;
    QKFrameDetach(node->frame);
    node->frame->local = saved;
    QKFrameAttach(node->frame, parent);
}

// The car's own livery on its model, as the car draws it; false while the
// livery is not ready.
bool SetLivery(CarRecord *car)
{
    if (!(car->flags & CAR_TEAM_LIVERY)) return CarModelSelectLivery(&car->model, car->liveryIndex) != 0;
    const SeasonTeamRecord *team = SeasonTeam(car->teamIndex);
    return !team || team->liveryTexture == SEASON_NO_TEXTURE ||
           CarModelSetLiveryTexture(&car->model, gSeasonTextures, team->liveryTexture) != 0;
}

void Draw(QKGameObject *object, uint32_t)
{
    if (gPitCrew != object) return;
    CarRecord *car = CrewCar();
    RenderList *list = &gRenderLists[3];
    const bool nodeLights = car && AnimUseNodeLights(car->handle);
    bool livery = false, liveryAsked = false;
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) {
        const PitProp &prop = gPitProps[p];
        if (!(prop.flags & PIT_PROP_IN_USE) || !(prop.flags & PIT_PROP_DRAWN)) continue;
        if (prop.instance) {
            QK3DInstanceDraw(prop.instance, list);
        } else if (car && (p <= 7 || p == 12 || p == 13)) {
            // The livery is asked for at most once a frame, and only if there is a wheel or wing
            // to draw. If it isn't ready, those props are left out of this frame.
            if (!liveryAsked) livery = SetLivery(car), liveryAsked = true;
            if (livery) DrawCarPart(car, p, list);
        }
    }
    if (nodeLights) gQKLightSelectMode = 0;
}

void Destroy(QKGameObject *object)
{
    if (gPitCrew != object) return;
    // A car still on the jack is let down where it is.
    CarRecord *car = CrewCar();
    // Only a car the jack still holds is let go. With the jack at 0 the carried flags are left as
    // they are, as something else may have set them.
    if (car && (car->carriedFlags & CAR_CARRIED_MATRIX) && Data(object)->jack > 0.0f)
        car->carriedFlags &= uint8_t(~(CAR_CARRIED | CAR_CARRIED_MATRIX));
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) FreeProp(p);
    for (PitCrewMember &m : gPitCrewMembers) {
        if (QKGameObject *o = (m.flags & MEMBER_ACTIVE) ? AnimObjectFromHandle(m.object) : nullptr)
            QKGameObjectDestroy(o);
        m.flags = 0;
        m.object = QK_NO_OBJECT;
    }
    gPitCrewEventCount = 0;
    gPitCrew = nullptr;
}

// ---- save and load

struct Writer {
    uint8_t *out;
    uint32_t at = 0;
    void U32(uint32_t v)
    {
        RacePutU32(out + at, v);
        at += 4;
    }
    void F32(float v) { U32(std::bit_cast<uint32_t>(v)); }
};

// The field order is shared with PitCrewRecordCheck and Load, and a change has to be made in all
// three. After the crew's seven words come the members with their sequences, the prop flags, the
// props in use, and the events at 16 bytes each.
uint32_t Save(QKGameObject *object, uint8_t *out)
{
    const PitCrewData *d = Data(object);
    Writer w{out};
    w.U32(d->state);
    w.U32(d->car);
    w.U32(d->finished);
    w.F32(d->fuel);
    w.F32(d->frontWing);
    w.F32(d->jack);
    const CarRecord *car = CarGetRecord(d->car);
    // The box number is stored on its own, so Load can place the root frame without looking up the
    // car.
    w.U32(uint32_t(int32_t(car ? car->pitBox : -1)));
    for (const PitCrewMember &m : gPitCrewMembers) {
        w.U32(m.flags);
        w.U32(m.object);
        w.U32(0);
        if (m.flags & MEMBER_ACTIVE) {
            w.at += AnimSeqSave(&m.sequence, out + w.at);
        } else {
            // An inactive member still writes a sequence with no steps, so a reader can go through
            // all members in the same way.
            AnimSequence empty{};
            empty.object = QK_NO_OBJECT;
            w.at += AnimSeqSave(&empty, out + w.at);
        }
    }
    for (const PitProp &p : gPitProps) out[w.at++] = p.flags;
    for (const PitProp &p : gPitProps) {
        if (!(p.flags & PIT_PROP_IN_USE)) continue;
        // The holder is written only for a held prop, so a record's length depends on the prop
        // flags that come before it.
        if (p.flags & PIT_PROP_HELD) w.U32(p.holder);
        const QKMatrix m = p.frame ? p.frame->local : QKMatrix{};
        for (uint32_t i = 0; i < 16; i++) w.F32(m.m[i / 4][i % 4]);
    }
    w.U32(gPitCrewEventCount);
    for (uint32_t i = 0; i < gPitCrewEventCount; i++) {
        const PitCrewEvent &e = gPitCrewEvents[i];
        out[w.at] = e.member;
        out[w.at + 1] = e.animation;
        out[w.at + 2] = out[w.at + 3] = 0;
        w.at += 4;
        w.U32(uint32_t(QKGameObjectPointerToIndex(reinterpret_cast<const void *>(e.callback))));
        w.U32(e.data);
        w.F32(e.phase);
    }
    return w.at;
}

struct Reader {
    const uint8_t *in;
    uint32_t size, at = 0;
    // Written so that no sum can wrap. With size 10 and position 8, asking for 4 bytes compares 8
    // with 6 and fails, and a count larger than the record fails on the first test.
    bool Has(uint32_t n) const { return n <= size && at <= size - n; }
    uint32_t U32()
    {
        const uint32_t v = RaceGetU32(in + at);
        at += 4;
        return v;
    }
    float F32() { return std::bit_cast<float>(U32()); }
};

int32_t Refuse(char *why, uint32_t whySize, const char *field, long long value)
{
    std::snprintf(why, whySize, "pit crew: %s (%lld)", field, value);
    return -1;
}

}  // namespace

// Reads through the whole record without changing the crew. Returns 0 if Load can take it, or -1
// with the reason in why. Load does not repeat these tests, so a field it uses as an index or
// count must be checked here.
int32_t PitCrewRecordCheck(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    Reader r{in, size};
    if (!r.Has(PIT_CREW_SAVE_BYTES)) return Refuse(why, whySize, "record length", size);
    r.U32();
    r.U32();
    const uint32_t finished = r.U32();
    if (finished > 16) return Refuse(why, whySize, "members finished", finished);
    const float fuel = r.F32(), wing = r.F32(), jack = r.F32();
    if (!std::isfinite(fuel)) return Refuse(why, whySize, "fuel fraction", 0);
    if (!std::isfinite(wing)) return Refuse(why, whySize, "front-wing setting", 0);
    // Written as a negated range test so that a NaN is refused too, as it fails both comparisons.
    if (!(jack >= 0.0f && jack <= 1.0f)) return Refuse(why, whySize, "jack height", 0);
    const int32_t box = int32_t(r.U32());
    if (box < -1 || box > 127) return Refuse(why, whySize, "pit box", box);
    uint32_t active = 0;
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
        if (!r.Has(12)) return Refuse(why, whySize, "record length", size);
        const uint32_t flags = r.U32();
        if (flags > MEMBER_ACTIVE) return Refuse(why, whySize, "member flags", flags);
        if (flags) active |= 1u << m;
        r.U32();
        r.U32();
        char seqWhy[96] = "";
        if (AnimSeqCheck(in + r.at, size - r.at, PIT_CREW_STEPS, seqWhy, sizeof seqWhy) != 0) {
            std::snprintf(why, whySize, "pit crew: member %u: %s", m, seqWhy);
            return -1;
        }
        // A sequence's length follows from its step count, the first byte. AnimSeqCheck has passed
        // that count against PIT_CREW_STEPS before it is used here.
        r.at += ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * uint32_t(in[r.at]);
    }
    if (!r.Has(PIT_CREW_PROPS)) return Refuse(why, whySize, "record length", size);
    uint8_t propFlags[PIT_CREW_PROPS];
    std::memcpy(propFlags, in + r.at, PIT_CREW_PROPS);
    r.at += PIT_CREW_PROPS;
    const uint8_t known = PIT_PROP_IN_USE | PIT_PROP_OWN_MODEL | PIT_PROP_HELD | PIT_PROP_DRAWN;
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) {
        const uint8_t f = propFlags[p];
        // Unknown bits are refused, and so are flags on a prop not in use: such a prop must have a
        // flag byte of 0.
        if ((f & ~known) || (f && !(f & PIT_PROP_IN_USE))) return Refuse(why, whySize, "prop flags", p);
        if (!(f & PIT_PROP_IN_USE)) continue;
        if (f & PIT_PROP_HELD) {
            if (!r.Has(4)) return Refuse(why, whySize, "record length", size);
            const uint32_t holder = r.U32();
            // A holder must be a member marked active earlier in this record, because Load hangs
            // the prop on his guide.
            if (holder >= PIT_CREW_MEMBERS || !(active >> holder & 1u)) return Refuse(why, whySize, "prop holder", holder);
        }
        if (!r.Has(64)) return Refuse(why, whySize, "record length", size);
        for (uint32_t i = 0; i < 16; i++)
            if (!std::isfinite(r.F32())) return Refuse(why, whySize, "prop matrix", p);
    }
    if (!r.Has(4)) return Refuse(why, whySize, "record length", size);
    const uint32_t n = r.U32();
    // The count is limited before it is multiplied, and it must fit gPitCrewEvents, which Load
    // fills without another test.
    if (n > PIT_CREW_EVENTS) return Refuse(why, whySize, "event count", n);
    if (!r.Has(16 * n)) return Refuse(why, whySize, "record length", size);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t member = in[r.at];
        r.at += 4;
        if (member >= PIT_CREW_MEMBERS) return Refuse(why, whySize, "event member", member);
        const int32_t callback = int32_t(r.U32());
        if (!OwnCallback(QKGameObjectIndexToPointer(callback))) return Refuse(why, whySize, "event callback index", callback);
        r.U32();
        if (!std::isfinite(r.F32())) return Refuse(why, whySize, "event phase", i);
    }
    // Bytes left over are refused as well as missing ones, so a record that parses but has a
    // different layout does not get through.
    if (r.at != size) return Refuse(why, whySize, "record length", size);
    return 0;
}

namespace {

// The record check has held the layout, counts and indices.
void Load(QKGameObject *object, const uint8_t *in, uint32_t size)
{
    gPitCrew = object;
    PitCrewData *d = Data(object);
    Reader r{in, size};
    d->state = r.U32();
    // Handles in the record are those of the saved game. They are remapped to the handles the
    // objects have now, here and for each member.
    d->car = QKGameObjectRemapHandle(r.U32());
    d->finished = r.U32();
    d->fuel = r.F32();
    d->frontWing = r.F32();
    d->jack = r.F32();
    const int32_t box = int32_t(r.U32());
    if (gPitRootFrame) {
        const QKMatrix *m = GridPositionFind(1, box);
        if (m) gPitRootFrame->local = *m;
        else QKMatrixIdentity(&gPitRootFrame->local);
        QKFrameInvalidate(gPitRootFrame);
    }
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
        PitCrewMember &member = gPitCrewMembers[m];
        member.flags = uint8_t(r.U32());
        member.object = QKGameObjectRemapHandle(r.U32());
        r.U32();
        AnimSeqInit(&member.sequence, member.object, member.steps, PIT_CREW_STEPS, kMemberNames[m]);
        const int32_t read = AnimSeqLoad(&member.sequence, in + r.at, size - r.at);
        r.at += read > 0 ? uint32_t(read) : ANIMSEQ_SAVE_BYTES;
        // Set again after the load, so the sequence drives the remapped object and calls AnimStart
        // for its next pass.
        member.sequence.object = member.object;
        member.sequence.callback = AnimStart;
    }
    uint8_t propFlags[PIT_CREW_PROPS];
    std::memcpy(propFlags, in + r.at, PIT_CREW_PROPS);
    r.at += PIT_CREW_PROPS;
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) {
        FreeProp(p);
        if (!(propFlags[p] & PIT_PROP_IN_USE)) continue;
        const uint32_t holder = (propFlags[p] & PIT_PROP_HELD) ? r.U32() : 255u;
        QKMatrix m;
        for (uint32_t i = 0; i < 16; i++) m.m[i / 4][i % 4] = r.F32();
        // SpawnProp makes the frame and instance afresh. The flags, holder and place it chose are
        // then replaced by the saved ones.
        SpawnProp(p);
        PitProp &prop = gPitProps[p];
        // Whether the prop has its own model depends on what is loaded now, so that bit is taken
        // from the instance and not from the record.
        prop.flags = uint8_t(propFlags[p] & ~PIT_PROP_OWN_MODEL) | (prop.instance ? uint8_t(PIT_PROP_OWN_MODEL) : uint8_t(0));
        // The board and the jack ride their members' guides without being held.
        const uint32_t carrier = holder < PIT_CREW_MEMBERS ? holder : p == 14 ? 7u : p == 15 ? 4u : 255u;
        if (QKGameObject *o = MemberObject(carrier)) AnimObjectAttachToGuide(o, prop.frame);
        prop.holder = uint8_t(holder);
        // Written after the attach, because for a carried prop the saved matrix is relative to the
        // guide it hangs on.
        prop.frame->local = m;
        QKFrameInvalidate(prop.frame);
    }
    // Later passes install their events from this table, so it has to come back even though the
    // current pass has its events already.
    gPitCrewEventCount = r.U32();
    for (uint32_t i = 0; i < gPitCrewEventCount; i++) {
        PitCrewEvent &e = gPitCrewEvents[i];
        e.member = in[r.at];
        e.animation = in[r.at + 1];
        r.at += 4;
        e.callback = reinterpret_cast<PitCrewCallback>(const_cast<void *>(QKGameObjectIndexToPointer(int32_t(r.U32()))));
        e.data = r.U32();
        e.phase = r.F32();
    }
}

void ClassInit()
{
    PitCrewAddSavePointers();
    for (uint32_t i = 0; i < MODEL_KINDS; i++) {
        sModels[i] = nullptr;
        char name[64];
        std::snprintf(name, sizeof name, "Season\\2002\\m1\\%s.mtm", kModelNames[i]);
        sModelFiles[i] = QKFileOpen(name);
        sModelOpen[i] = true;
        // A model that is absent, or that has no season textures to go with it, stays null. Its
        // file is still marked open, so ClassShutdown closes it.
        if (QKFileExists(sModelFiles[i]) && gSeasonTextures >= 0)
            sModels[i] = QK3DModelLoad(sModelFiles[i], 0, nullptr, uint8_t(gSeasonTextures), &QKMeshTreeType.base);
        if (sModels[i]) QKGameObjectAddSavePointer(sModels[i]);
    }
    gPitRootFrame = QKFrameCreate(gQKRootFrame);
    for (uint32_t m = 0; m < PIT_CREW_MEMBERS; m++) {
        PitCrewMember &member = gPitCrewMembers[m];
        member = PitCrewMember{};
        member.kind = kMembers[m].kind;
        member.object = QK_NO_OBJECT;
        member.frame = QKFrameCreate(gPitRootFrame);
        QKMatrix turn;
        QKMatrixIdentity(&turn);
        const float c = std::cos(kMembers[m].turn), s = std::sin(kMembers[m].turn);
        // A rotation about the vertical axis. For a turn of -1.5707964 the cosine is about 0 and
        // the sine -1, so the first row becomes (0, 0, 1) and the third (-1, 0, 0).
        turn.m[0][0] = c, turn.m[0][2] = -s;
        turn.m[2][0] = s, turn.m[2][2] = c;
        turn.m[3][0] = kMembers[m].x;
        turn.m[3][2] = kMembers[m].z;
        member.frame->local = turn;
        QKFrameInvalidate(member.frame);
        QKGameObjectAddSavePointer(member.frame);
    }
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) {
        gPitProps[p] = PitProp{};
        gPitProps[p].holder = 255;
        // Kind 255 means no model of its own, which makes Draw use the car's wheel or wing for
        // that prop.
        gPitProps[p].kind = p >= 8 && p <= 11 ? KIND_AIRGUN : p == 14 ? KIND_BOARD : p == 15 ? KIND_JACK : 255u;
    }
    gPitCrewEventCount = 0;
    gPitCrew = nullptr;
    PitCamerasLoad();
    QKGameObjectSetRecordCheck(&gPitCrewClass, PitCrewRecordCheck);
}

void ClassShutdown()
{
    QKGameObjectSetRecordCheck(&gPitCrewClass, nullptr);
    PitCamerasFree();
    // Props go before the models their instances were made from, and the members' frames before
    // the root frame they hang on.
    for (uint32_t p = 0; p < PIT_CREW_PROPS; p++) FreeProp(p);
    for (PitCrewMember &m : gPitCrewMembers) {
        if (m.frame) QKFrameDestroy(m.frame);
        m.frame = nullptr;
    }
    for (uint32_t i = 0; i < MODEL_KINDS; i++) {
        if (sModels[i]) QK3DModelFree(sModels[i]);
        sModels[i] = nullptr;
        if (sModelOpen[i]) QKFileClose(sModelFiles[i]);
        sModelOpen[i] = false;
    }
    if (gPitRootFrame) QKFrameDestroy(gPitRootFrame);
    gPitRootFrame = nullptr;
    gPitCrew = nullptr;
}

}  // namespace

Model *PitCrewModel(uint32_t kind) { return kind < MODEL_KINDS ? sModels[kind] : nullptr; }

void PitCrewAddSavePointers()
{
    for (PitCrewCallback c : kCallbacks) AnimObjectAddCallback(c);
    for (AnimSeqFunction f : kFunctions) AnimSeqAddFunction(f);
}

QKGameObjectClass gPitCrewClass = {QKGOF_DRAW_PASS2, QKCLASS_UNREGISTERED, Update,    Draw,
                                   Create,           Destroy,              Save,      Load,
                                   ClassInit,        ClassShutdown,        40,        "PitCrew",
                                   PIT_CREW_SAVE_BYTES};

// Returns no handle if the class is not registered, the plan is null or a crew already exists. The
// plan is read during this call and no pointer to it is kept, so the caller may drop it
// afterwards.
QKObjectHandle PitCrewCreate(const PitStopPlan *plan)
{
    if (gPitCrewClass.classId == QKCLASS_UNREGISTERED || !plan || gPitCrew) return QK_NO_OBJECT;
    sPendingPlan = plan;
    QKGameObject *object = QKGameObjectCreate(&gPitCrewClass, 0);
    sPendingPlan = nullptr;
    return object ? object->handle : QK_NO_OBJECT;
}

// A handle kept from an earlier crew does not match and gives null, so the public functions can be
// called with an old handle.
static QKGameObject *CrewObject(QKObjectHandle handle)
{
    return gPitCrew && handle != QK_NO_OBJECT && gPitCrew->handle == handle && gPitCrew->objectClass == &gPitCrewClass
               ? gPitCrew
               : nullptr;
}

void PitCrewDestroy(QKObjectHandle crew)
{
    if (QKGameObject *o = CrewObject(crew)) QKGameObjectDestroy(o);
}

PitCrewData *PitCrewGet(QKObjectHandle crew)
{
    QKGameObject *o = CrewObject(crew);
    return o ? Data(o) : nullptr;
}

uint32_t PitCrewIsReleased(QKObjectHandle crew)
{
    const PitCrewData *d = PitCrewGet(crew);
    // No crew counts as released, so a caller waiting on a crew that has been destroyed is not
    // held.
    return !d || (d->state & PIT_CREW_RELEASED) ? 1u : 0u;
}

// Counts the reports that end the service. In a full stop they come from the four changers and the
// fueller; the jack man sends none, since he waits for the result. Members not present are
// reported by Create.
void PitCrewMemberDone(uint32_t m)
{
    PitCrewData *d = Crew();
    if (!d || m == 6) return;
    d->finished++;
    CarRecord *car = CarGetRecord(d->car);
    if (m == 5) {
        d->state |= PIT_CREW_FUELLED;
        // The fuel is set in one go when the fueller reports, and only if it was asked for. A
        // fueller reported by Create for a stop without fuel leaves the tank alone.
        if ((d->state & PIT_REQUEST_FUEL) && car) CarSetFuelFraction(car, d->fuel);
    }
    // The test is for exactly five, so the final repairs and the release of the jack happen once
    // and a later report changes nothing.
    if (d->finished != 5) return;
    d->state |= PIT_CREW_SERVICE_DONE;
    if ((d->state & PIT_REQUEST_REPAIR) && car) {
        CarRepairPart(car->handle, 0);
        CarRepairMechanics(car->handle);
    }
    SetPaused(MemberObject(8), false);
}

// Shows the wheels and front wing again on the given car and clears the matching state bits.
// Destroy does not do this, so a stop broken off halfway needs this call to make the car whole.
void PitCrewRestoreParts(QKObjectHandle handle)
{
    CarRecord *car = CarGetRecord(handle);
    if (!car) return;
    for (uint32_t w = 0; w < 4; w++) SetWheelShown(car, w, true);
    SetWingShown(car, true);
    if (PitCrewData *d = Crew()) d->state &= ~PIT_CREW_PARTS_OFF;
}

// Gives the state word only for a human's car that this crew is serving, and 0 in other cases,
// which PitCrewSwapParts takes as nothing missing.
uint32_t PitCrewGetSwapState(QKObjectHandle handle)
{
    const PitCrewData *d = Crew();
    const CarRecord *car = CarGetRecord(handle);
    return d && car && d->car == handle && (car->flags & CAR_HUMAN) ? d->state : 0u;
}

// Hides the parts the state marks as off and shows none, so it expects a car whose parts are all
// in place. Bits other than the wheel and wing ones are ignored.
void PitCrewSwapParts(QKObjectHandle handle, uint32_t state)
{
    CarRecord *car = CarGetRecord(handle);
    if (!car) return;
    for (uint32_t w = 0; w < 4; w++)
        if (state & (PIT_CREW_WHEEL_OFF << w)) SetWheelShown(car, w, false);
    if (state & PIT_CREW_WING_OFF) SetWingShown(car, false);
}
