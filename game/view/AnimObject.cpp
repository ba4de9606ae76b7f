/*
 * Runs animated mesh-tree objects as a game object class and, on top of them, scripted sequences
 * of animation steps. Update advances an object's phase and fires its events; Draw works out a
 * phase for the render time, which the node hooks use to pose the tree from bone tracks shared per
 * model. Events of all objects come from one fixed pool. A sequence is filled between AnimSeqBegin
 * and AnimSeqEnd, and each AnimSeqRun calls its current step, which drives the object through its
 * handle until it reports that it is done. Both parts save pointers as indices, and their check
 * functions must pass a record before it is loaded.
 */
#include "game/view/AnimObject.h"

#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMemory.h"
#include "game/cars/Car.h"
#include "game/cars/DriverFigure.h"
#include "game/track/TrackAI.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The time between two updates. The class record and AnimObjectDrawnPhase both take it from here,
// since the drawn phase is only right when the two agree.
const uint32_t kPeriod = 40;
const uint32_t kDrawList = 3;
const char kSeqModule[] = "AnimSeq";
const uint32_t kSeqAssertLine = 257;

// ---- the shared event nodes
AnimEvent sEvents[ANIM_EVENTS];
// Head of the unused events. It is linked through the same next field as an object's own list, so
// an event is in one list or the other and never in both.
AnimEvent *sFreeEvents = nullptr;
// The event the running update fires next, so that a callback may remove it.
AnimEvent *sNextEvent = nullptr;

// ---- animation tables, read once per model while objects use it
struct AnimTable {
    const Model *model;
    // The model's data when the table was read. It is part of the key, so a model record that now
    // holds other data does not match an old table.
    const void *image;
    uint32_t users;
    DriverBoneTable bones;
    Mesh *bone;  // the first retexturable mesh, null none
};
std::vector<AnimTable> sTables;
// What saved records may name.
std::vector<const void *> sCallbacks, sFunctions;

bool Listed(const std::vector<const void *> &list, const void *p)
{
    return p && std::find(list.begin(), list.end(), p) != list.end();
}
// Registering a pointer twice leaves one entry in the list, which the record checks search; the
// engine's table of save pointers is told each time.
void List(std::vector<const void *> &list, const void *p)
{
    if (!Listed(list, p)) list.push_back(p);
    QKGameObjectAddSavePointer(p);
}

// The create record on its way to Create, which the engine calls with no more than the object and
// a number. It is set just around the creating call and is null otherwise.
const AnimObjectCreateRecord *sPending = nullptr;

AnimObjectData *Data(QKGameObject *object) { return reinterpret_cast<AnimObjectData *>(object->data); }

// The result points into sTables, so it holds only until a table is added or dropped; look it up
// again rather than keep it.
AnimTable *FindTable(const Model *model)
{
    for (AnimTable &t : sTables)
        if (t.model == model && t.image == model->data) return &t;
    return nullptr;
}

void UseTable(Model *model)
{
    if (AnimTable *t = FindTable(model)) {
        t->users++;
        return;
    }
    AnimTable t{model, model->data, 1, {}, nullptr};
    if (DriverCollectBones(model, &t.bone, 0, 1) != 1) t.bone = nullptr;
    // The tracks may be read up to the end of the model's memory block. A block of 1000 bytes with
    // the model at offset 200 leaves 800; the comparison below keeps the unsigned subtraction from
    // wrapping when the offset is at or past the end.
    const uint32_t handleSize = QKMemoryGetSize(model->handle);
    // A table that does not hold leaves every node at its rest pose.
    if (model->offset < handleSize) DriverReadBoneTracks(model->data, handleSize - model->offset, "animated object", &t.bones);
    sTables.push_back(std::move(t));
}

// Gives back one use taken by UseTable and erases the table with the last one. The model's data
// must be the same as when the use was taken, or no table matches and nothing is released.
void DropTable(const Model *model)
{
    for (size_t i = 0; i < sTables.size(); i++)
        if (sTables[i].model == model && sTables[i].image == model->data) {
            if (--sTables[i].users == 0) sTables.erase(sTables.begin() + ptrdiff_t(i));
            return;
        }
}

// The node's local matrix at phase p: its rest matrix, posed by the
// object's animation when its table has one.
void PoseNode(InstanceNode *node, const AnimObjectData *d, float p)
{
    if (!node->frame) return;
    // The rest matrix goes in first, so that each early return below (no table, no tracks for this
    // node, an animation number past its tracks) leaves a whole pose and not the one of an earlier
    // phase.
    node->frame->local = node->source->local;
    QKFrameInvalidate(node->frame);
    const AnimTable *t = d->instance ? FindTable(d->instance->model) : nullptr;
    if (!t || node->index >= t->bones.nodes.size()) return;
    const std::vector<DriverTrack> &tracks = t->bones.nodes[node->index];
    if (d->animation >= tracks.size()) return;
    QKQuaternion r;
    QKVector position;
    DriverSampleBoneTrack(&tracks[d->animation], p, &node->source->local, &r, &position);
    // The sampled rotation and position make up the complete local matrix; nothing of the rest
    // matrix is multiplied in, though the sampler is given it. The frame has to be invalidated
    // again because its local matrix changed after the first call.
    QKMatrix m;
    QKMatrixIdentity(&m);
    QKQuaternionToMatrix(&r, &m);
    m.m[3][0] = position.x;
    m.m[3][1] = position.y;
    m.m[3][2] = position.z;
    node->frame->local = m;
    QKFrameInvalidate(node->frame);
}

// The parameter is the object's data, which Create sets on the instance. The node's own draw runs
// with the rest matrix, and the pose for drawnPhase is put in afterwards, so whatever reads the
// frame next finds the posed matrix. Draw must therefore have set drawnPhase before the tree is
// drawn.
void AnimNodeHook(InstanceNode *node, void *parameter, RenderList *list)
{
    const AnimObjectData *d = static_cast<const AnimObjectData *>(parameter);
    if (node->frame) {
        node->frame->local = node->source->local;
        QKFrameInvalidate(node->frame);
    }
    if (!(node->source->flags & QK_MESHTREE_NODE_NO_DRAW)) QKMeshTreeNodeDraw(node, parameter, list);
    if (d) PoseNode(node, d, d->drawnPhase);
}

// The root gets the hook whatever its flags are; other nodes get it only with the array flag.
// Nodes without the hook are not posed while drawing.
void InstallHooks(AnimObjectData *d)
{
    MeshTreeInstanceData *tree = QKMeshTreeInstanceData(d->instance);
    if (!tree) return;
    for (uint32_t i = 0; i < tree->nodeCount; i++) {
        InstanceNode *node = QKMeshTreeInstanceNodeAt(d->instance, i);
        if (node && (i == 0 || (node->source->flags & QK_MESHTREE_NODE_ARRAY))) QKMeshTreeSetNodeHook(node, AnimNodeHook);
    }
}

void FindGuide(AnimObjectData *d)
{
    d->guide = d->instance ? QKMeshTreeFindInstanceNode(d->instance, "propguide", 0) : nullptr;
}

void ReleaseEvents(AnimObjectData *d)
{
    while (d->events) {
        AnimEvent *e = d->events;
        d->events = e->next;
        // The object may be destroyed from inside one of its own event callbacks. Moving
        // sNextEvent along with each freed event brings it to null by the end, so the loop in
        // Update stops instead of walking into the free list.
        if (sNextEvent == e) sNextEvent = e->next;
        e->next = sFreeEvents;
        sFreeEvents = e;
    }
}

// ---- class operations

void Create(QKGameObject *object, uint32_t)
{
    AnimObjectData *d = Data(object);
    // The data starts zeroed, with no events, guide or instance, so each return below leaves an
    // object that Update, Draw, Save and Destroy can handle. In those cases the flags stay 0 as
    // well.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->boneId = ANIM_NO_BONE;
    d->lightOwner = QK_NO_OBJECT;
    d->rate = ANIM_DEFAULT_RATE;
    const AnimObjectCreateRecord *r = sPending;
    if (!r) return;
    d->lightOwner = r->lightOwner;
    if (!r->model || !QKMeshTreeUsable(r->model)) return;
    d->instance = QK3DInstanceCreate(r->frame, r->model);
    if (!d->instance) return;
    // The table must exist before the bone pin below reads it through FindTable without a null
    // test. From here on the object holds one use, which Destroy gives back because the instance
    // is set.
    UseTable(r->model);
    QKMeshTreeSetInstanceParam(d->instance, d);
    InstallHooks(d);
    if (InstanceNode *vorby = QKMeshTreeFindInstanceNode(d->instance, "pitcrewvorby", 0))
        if (vorby->frame) {
            QKMatrixIdentity(&vorby->frame->local);
            QKFrameInvalidate(vorby->frame);
        }
    if (r->flags & ANIM_BONE_PIN)
        if (const Mesh *bone = FindTable(r->model)->bone)
            d->boneId = r->boneId == 0xFFFF ? int16_t(bone->textureId) : int16_t(r->boneId);
    if (r->flags & ANIM_GUIDE) FindGuide(d);
    d->flags = r->flags;
}

void Destroy(QKGameObject *object)
{
    AnimObjectData *d = Data(object);
    ReleaseEvents(d);
    if (d->guide && d->guide->frame) QKFrameDetach(d->guide->frame);
    if (d->instance) {
        // The model is read while the instance still exists, since DropTable needs it after the
        // instance is gone.
        const Model *model = d->instance->model;
        QK3DInstanceDestroy(d->instance);
        DropTable(model);
    }
    d->instance = nullptr;
    d->guide = nullptr;
}

void Update(QKGameObject *object)
{
    AnimObjectData *d = Data(object);
    if (!(d->flags & ANIM_PAUSED)) d->phase += d->rate;
    if (d->phase >= 1.0f) {
        // A held phase runs on past the end up to 2.0, while AnimObjectDrawnPhase shows it as 1.0.
        // From 0.98 with a rate of 0.05 the phase becomes 1.03: held, it stays 1.03; looping, it
        // wraps to 0.03.
        if (d->flags & ANIM_HOLD) d->phase = std::min(d->phase, 2.0f);
        else d->phase -= 1.0f;
    }
    // The list is sorted by phase, so the loop can stop at the first event still ahead. Firing
    // does not unlink an event: one that its callback leaves in the list fires again at the next
    // update if the phase is still at or past its own. The next event is noted before the call
    // because the callback may free this one.
    for (AnimEvent *e = d->events; e && e->phase <= d->phase; e = sNextEvent) {
        sNextEvent = e->next;
        e->callback(object, e, e->phase, &e->data);
    }
    sNextEvent = nullptr;
}

// Raises the colour by half in integer steps and leaves alpha alone: 255 becomes 382, and a second
// pass makes it 573. The fields are 16 bits wide, so values above 255 fit.
void ScaleChannels(ColourRecord *c)
{
    c->red = int16_t(c->red * 3 / 2);
    c->green = int16_t(c->green * 3 / 2);
    c->blue = int16_t(c->blue * 3 / 2);
}

void Draw(QKGameObject *object, uint32_t renderTime)
{
    AnimObjectData *d = Data(object);
    if (!d->instance) return;
    // Must come before the instance is drawn, as the node hooks read drawnPhase from the object's
    // data.
    d->drawnPhase = AnimObjectDrawnPhase(d, object->due, renderTime);
    // The mesh belongs to the model and is shared by its instances, so a pinned object writes its
    // texture id again for each draw. The id stays in the mesh afterwards.
    if (d->boneId != ANIM_NO_BONE)
        if (const AnimTable *t = FindTable(d->instance->model))
            if (t->bone) t->bone->textureId = d->boneId;

    const bool nodeLights = AnimUseNodeLights(d->lightOwner);

    Light *main = QKLightGetMain();
    ColourRecord saved{};
    if (main) {
        // The main light is shared with the rest of the scene; its colour is raised for this draw
        // alone and put back right after it.
        saved = main->colour;
        ColourRecord raised = saved;
        ScaleChannels(&raised);
        // Once more under a black directional (shading) light.
        if (gQKShadingColour == 0xFF000000u) ScaleChannels(&raised);
        QKLightSetColourBlock(main, &raised);
    }
    QK3DInstanceDraw(d->instance, &gRenderLists[kDrawList]);
    if (main) QKLightSetColourBlock(main, &saved);
    // AnimUseNodeLights left the select mode at 1 when it returned true, and putting it back to 0
    // is the caller's part.
    if (nodeLights) gQKLightSelectMode = 0;
}

// Writes a fixed head and then one entry per event, and returns the bytes used. The offsets here,
// in Load and in AnimObjectRecordCheck have to change together. Clearing the block first gives
// bytes that no field covers a fixed value.
uint32_t Save(QKGameObject *object, uint8_t *out)
{
    const AnimObjectData *d = Data(object);
    // An object without an instance names neither.
    const int32_t frame = d->instance ? QKGameObjectPointerToIndex(d->instance->frame) : -1;
    const int32_t model = d->instance ? QKGameObjectPointerToIndex(d->instance->model) : -1;
    uint32_t count = 0;
    for (const AnimEvent *e = d->events; e; e = e->next) count++;
    std::memset(out, 0, ANIM_SAVE_BYTES + ANIM_SAVE_EVENT_BYTES * count);
    std::memcpy(out + 0, &frame, 4);
    std::memcpy(out + 4, &model, 4);
    std::memcpy(out + 8, &d->phase, 4);
    std::memcpy(out + 12, &d->rate, 4);
    out[16] = d->flags;
    out[17] = d->animation;
    std::memcpy(out + 18, &d->boneId, 2);
    std::memcpy(out + 20, &d->lightOwner, 4);
    std::memcpy(out + 24, &count, 4);
    uint8_t *p = out + ANIM_SAVE_BYTES;
    for (const AnimEvent *e = d->events; e; e = e->next, p += ANIM_SAVE_EVENT_BYTES) {
        const int32_t callback = QKGameObjectPointerToIndex(reinterpret_cast<const void *>(e->callback));
        std::memcpy(p, &callback, 4);
        std::memcpy(p + 4, &e->phase, 4);
        std::memcpy(p + 8, &e->data, 4);
    }
    return ANIM_SAVE_BYTES + ANIM_SAVE_EVENT_BYTES * count;
}

// Copies the bytes out, so a field may lie at an address that does not suit its type.
template <typename T> T Read(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The record check has held its layout, counts and indices.
void Load(QKGameObject *object, const uint8_t *in, uint32_t)
{
    AnimObjectCreateRecord r{};
    r.frame = static_cast<FrameNode *>(const_cast<void *>(QKGameObjectIndexToPointer(Read<int32_t>(in))));
    r.model = static_cast<Model *>(const_cast<void *>(QKGameObjectIndexToPointer(Read<int32_t>(in + 4))));
    // The guide flag is held back from Create so that AnimObjectSetFlags below sees it as newly
    // set and looks the guide up once.
    r.flags = uint8_t(in[16] & ~ANIM_GUIDE);
    r.boneId = Read<uint16_t>(in + 18);
    r.lightOwner = QKGameObjectRemapHandle(Read<uint32_t>(in + 20));
    sPending = &r;
    Create(object, 0);
    sPending = nullptr;
    AnimObjectData *d = Data(object);
    // These fields follow Create because it zeroes the data and sets the default rate. The flags
    // are set again too, since Create leaves them 0 when there is no instance.
    d->phase = Read<float>(in + 8);
    d->rate = Read<float>(in + 12);
    d->animation = in[17];
    AnimObjectSetFlags(object, in[16]);
    const uint32_t count = Read<uint32_t>(in + 24);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *p = in + ANIM_SAVE_BYTES + i * ANIM_SAVE_EVENT_BYTES;
        const AnimEventCallback callback =
            reinterpret_cast<AnimEventCallback>(const_cast<void *>(QKGameObjectIndexToPointer(Read<int32_t>(p))));
        const uint32_t data = Read<uint32_t>(p + 8);
        // Events were saved in list order and equal phases are inserted behind one another, so
        // adding them in turn rebuilds the same order.
        AnimObjectAddEvent(object, callback, Read<float>(p + 4), &data);
    }
}

// Takes back the whole pool at once, so no object may still hold events. Running from the last
// entry down makes the list begin with sEvents[0].
void BuildFreeList()
{
    sFreeEvents = nullptr;
    for (uint32_t i = ANIM_EVENTS; i-- > 0;) {
        sEvents[i] = AnimEvent{};
        sEvents[i].next = sFreeEvents;
        sFreeEvents = &sEvents[i];
    }
    sNextEvent = nullptr;
}

// The answer is the address of one static vector, good until the next position message. A stale
// handle or an object without a frame yields the origin with w = 1.
uintptr_t PositionMessage(QKObjectHandle handle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    static QKVector sPosition;
    QKGameObject *object = AnimObjectFromHandle(handle);
    const AnimObjectData *d = object ? Data(object) : nullptr;
    sPosition = QKVector{0.0f, 0.0f, 0.0f, 1.0f};
    if (d && d->instance && d->instance->frame) {
        const float *t = QKFrameGetWorld(d->instance->frame)->m[3];
        sPosition = QKVector{t[0], t[1], t[2], 1.0f};
    }
    return reinterpret_cast<uintptr_t>(&sPosition);
}

// These objects report no velocity of their own, even while an animation moves their nodes.
uintptr_t StillMessage(QKObjectHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    static const QKVector kStill = {0.0f, 0.0f, 0.0f, 1.0f};
    return reinterpret_cast<uintptr_t>(&kStill);
}

// Runs with the class id already assigned, since both message handlers are registered under it.
// Emptying the tables drops all user counts, so no object may be alive.
void ClassInit()
{
    BuildFreeList();
    sTables.clear();
    QKGameObjectSetHandler(gAnimObjectClass.classId, MSG_GET_POSITION, PositionMessage, nullptr);
    QKGameObjectSetHandler(gAnimObjectClass.classId, MSG_GET_VELOCITY, StillMessage, nullptr);
    QKGameObjectSetRecordCheck(&gAnimObjectClass, AnimObjectRecordCheck);
}

void ClassShutdown()
{
    QKGameObjectSetRecordCheck(&gAnimObjectClass, nullptr);
    sTables.clear();
}

}  // namespace

QKGameObjectClass gAnimObjectClass = {QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, Update,    Draw,
                                      Create,           Destroy,              Save,      Load,
                                      ClassInit,        ClassShutdown,        kPeriod,   "AnimObject",
                                      ANIM_SAVE_BYTES};

// Lights an object like the car that owns it, using the lights of the car's track node at the
// car's position. False means nothing was changed: no owner, no lights on the track, or a car that
// is off the nodes or has no frame. After true, the caller must set gQKLightSelectMode back to 0
// once it has drawn.
bool AnimUseNodeLights(QKObjectHandle owner)
{
    const CarRecord *car = owner != QK_NO_OBJECT && TrackAIGetNodeLights(0) ? CarFromHandle(owner) : nullptr;
    if (!car || car->trackNode < 0 || !car->frame) return false;
    const TrackAINodeLights *lights = TrackAIGetNodeLights(car->trackNode);
    const TrackAINode *node = TrackAIGetNode(car->trackNode, car->route);
    if (!lights || !node) return false;
    const float *t = QKFrameGetWorld(car->frame)->m[3];
    const QKVector at = {t[0], t[1], t[2], 1.0f};
    TrackAISetNodeLights(node, lights, &at);
    gQKLightSelectMode = 1;
    return true;
}

QKGameObject *AnimObjectCreateBefore(const AnimObjectCreateRecord *record, QKGameObject *other)
{
    // The model is tested here as well as in Create, so that an unusable one gives null and not an
    // empty object. An object without an instance can still come back if the engine fails to make
    // the instance.
    if (gAnimObjectClass.classId == QKCLASS_UNREGISTERED || !record || !record->model ||
        !QKMeshTreeUsable(record->model))
        return nullptr;
    sPending = record;
    QKGameObject *object = other ? QKGameObjectCreateBefore(&gAnimObjectClass, 0, other)
                                 : QKGameObjectCreate(&gAnimObjectClass, 0);
    sPending = nullptr;
    return object;
}

QKGameObject *AnimObjectCreate(const AnimObjectCreateRecord *record) { return AnimObjectCreateBefore(record, nullptr); }

AnimObjectData *AnimObjectGet(QKGameObject *object) { return object ? Data(object) : nullptr; }

QKGameObject *AnimObjectFromHandle(QKObjectHandle handle)
{
    if (handle == QK_NO_OBJECT) return nullptr;
    // The low 16 bits select the record. Comparing the full handle then rejects one whose record
    // has since been given to another object, and the class test rejects objects of other kinds.
    QKGameObject *object = QKGameObjectGetRecord(handle & 0xffff);
    return object && object->handle == handle && object->objectClass == &gAnimObjectClass ? object : nullptr;
}

void AnimObjectSetFlags(QKGameObject *object, uint8_t flags)
{
    AnimObjectData *d = Data(object);
    // The guide is searched for only when its flag goes from clear to set. Clearing the flag keeps
    // the pointer already found.
    const bool newGuide = (flags & ANIM_GUIDE) && !(d->flags & ANIM_GUIDE);
    d->flags = flags;
    if (newGuide) FindGuide(d);
}

void AnimObjectPlay(QKGameObject *object, uint32_t animation, float rate, uint8_t flags)
{
    AnimObjectData *d = Data(object);
    // The animation number is kept in one byte, so 256 would become 0. Events are left in place
    // and are measured against the phase that now starts again from 0.
    d->animation = uint8_t(animation);
    d->phase = 0.0f;
    d->rate = rate;
    AnimObjectSetFlags(object, flags);
}

void AnimObjectSetRate(QKGameObject *object, float rate) { Data(object)->rate = rate; }
float AnimObjectGetRate(QKGameObject *object) { return Data(object)->rate; }
void AnimObjectSetPhase(QKGameObject *object, float phase) { Data(object)->phase = phase; }
float AnimObjectGetPhase(QKGameObject *object) { return Data(object)->phase; }
uint32_t AnimObjectGetAnim(QKGameObject *object) { return Data(object)->animation; }
uint8_t AnimObjectGetFlags(QKGameObject *object) { return Data(object)->flags; }

// Takes an event from the shared pool and inserts it sorted by phase, behind those of equal phase,
// because Update stops at the first later event. Adding 0.5 to a list of 0.2, 0.5 and 0.8 puts it
// third. The data word is copied, and null data gives 0.
AnimEvent *AnimObjectAddEvent(QKGameObject *object, AnimEventCallback callback, float phase, const uint32_t *data)
{
    if (!sFreeEvents) {
        QKFatalError("AnimObject: the pool of %u animation events is exhausted.", ANIM_EVENTS);
        return nullptr;
    }
    AnimEvent *e = sFreeEvents;
    sFreeEvents = e->next;
    e->callback = callback;
    e->phase = phase;
    e->data = data ? *data : 0u;
    AnimEvent **at = &Data(object)->events;
    while (*at && (*at)->phase <= phase) at = &(*at)->next;
    e->next = *at;
    *at = e;
    return e;
}

void AnimObjectRemoveEvent(QKGameObject *object, AnimEvent *event)
{
    for (AnimEvent **at = &Data(object)->events; *at; at = &(*at)->next)
        if (*at == event) {
            *at = event->next;
            // This has to read event->next before the next line links the event into the free
            // list. It lets a callback remove the very event that Update would fire next.
            if (sNextEvent == event) sNextEvent = event->next;
            event->next = sFreeEvents;
            sFreeEvents = event;
            return;
        }
}

uint32_t AnimObjectEventCount(QKGameObject *object)
{
    uint32_t n = 0;
    for (const AnimEvent *e = Data(object)->events; e; e = e->next) n++;
    return n;
}

uint32_t AnimEventsFree()
{
    uint32_t n = 0;
    for (const AnimEvent *e = sFreeEvents; e; e = e->next) n++;
    return n;
}

float AnimObjectDrawnPhase(const AnimObjectData *d, uint32_t due, uint32_t renderTime)
{
    if (d->flags & ANIM_PAUSED) return d->phase;
    // due - kPeriod is the time of the last update, so f is the part of a period gone since then.
    // With due 1000 and render time 970, f = (970 - 960) / 40 = 0.25, and a phase of 0.5 with rate
    // 0.04 is drawn at 0.51. The signed difference keeps a render time before that update
    // negative.
    const float f = float(int32_t(renderTime - (due - kPeriod))) / float(kPeriod);
    float p = d->phase + f * d->rate;
    // A phase past the end is shown as Update would treat it: 1.02 is drawn as 1.0 when held and
    // as 0.02 when looping.
    if (p >= 1.0f) p = (d->flags & ANIM_HOLD) ? 1.0f : p - 1.0f;
    if (p < 0.0f) p = 0.0f;
    return p;
}

bool AnimObjectGuideAt(QKGameObject *object, float phase, QKMatrix *out)
{
    AnimObjectData *d = Data(object);
    if (!d->guide || !d->guide->frame) return false;
    // The guide's world matrix depends on its ancestors, so the whole chain up to the root is
    // posed at this phase. The frames keep that pose after the call.
    for (InstanceNode *node = d->guide; node; node = node->parent) PoseNode(node, d, phase);
    *out = *QKFrameGetWorld(d->guide->frame);
    return true;
}

void AnimObjectAttachToGuide(QKGameObject *object, FrameNode *frame)
{
    AnimObjectData *d = Data(object);
    if (!d->guide || !d->guide->frame || !frame) return;
    QKFrameDetach(frame);
    // With an identity local matrix the frame sits exactly on the guide and moves with it; its
    // former placement is lost.
    QKMatrixIdentity(&frame->local);
    QKFrameAttach(frame, d->guide->frame);
}

void AnimObjectDropFromGuide(QKGameObject *object, FrameNode *frame)
{
    QKMatrix guide;
    if (!frame || !AnimObjectGuideAt(object, Data(object)->phase, &guide)) return;
    QKMatrix world;
    // The world matrix is worked out while the frame still hangs on the guide, then becomes its
    // local matrix without a parent, so the frame stays where it was. The guide is taken at the
    // stored phase, not at the one last drawn.
    QKMatrixMultiply(&guide, &frame->local, &world);
    QKFrameDetach(frame);
    frame->local = world;
    QKFrameAttach(frame, nullptr);
}

int32_t AnimObjectRecordCheck(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize)
{
    // The events of every record of one stream share the pool.
    static uint32_t sEventsAsked = 0;
    // Record 0 starts a new stream and a new total, so the records have to be checked in order
    // from 0.
    if (nth == 0) sEventsAsked = 0;
    auto refuse = [&](const char *field, long long value) {
        std::snprintf(why, whySize, "animated object %u: %s (%lld)", nth, field, value);
        return -1;
    };
    if (size < ANIM_SAVE_BYTES) return refuse("record length", size);
    const int32_t frame = Read<int32_t>(in), model = Read<int32_t>(in + 4);
    if (frame != -1 && !QKFrameIsPoolNode(QKGameObjectIndexToPointer(frame))) return refuse("frame index", frame);
    if (model != -1 && !QK3DModelIsRecord(QKGameObjectIndexToPointer(model))) return refuse("model index", model);
    const float phase = Read<float>(in + 8), rate = Read<float>(in + 12);
    // A phase that is not a number would fail each comparison in Update: it would neither wrap nor
    // be held, and no event would fire.
    if (!std::isfinite(phase)) return refuse("phase", 0);
    if (!std::isfinite(rate)) return refuse("rate", 0);
    const uint32_t count = Read<uint32_t>(in + 24);
    // Asking for what is left, instead of adding count to the total, cannot overflow on a huge
    // count. It also bounds count before it is multiplied in the length test below.
    if (count > ANIM_EVENTS - sEventsAsked) return refuse("event count", count);
    if (size != ANIM_SAVE_BYTES + ANIM_SAVE_EVENT_BYTES * count) return refuse("record length", size);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *p = in + ANIM_SAVE_BYTES + i * ANIM_SAVE_EVENT_BYTES;
        // Load turns this index into a function that Update calls, so it must name a callback
        // registered through AnimObjectAddCallback.
        if (!Listed(sCallbacks, QKGameObjectIndexToPointer(Read<int32_t>(p))))
            return refuse("event callback index", Read<int32_t>(p));
        if (!std::isfinite(Read<float>(p + 4))) return refuse("event phase", i);
    }
    sEventsAsked += count;
    return 0;
}

// ---------------------------------------------------------------- sequences

namespace {

// A bit of a step's state, set by its first run. The state is part of the step's parameters, so a
// saved sequence resumes in the middle of a step.
enum : uint32_t { STEP_STARTED = 0x1 };

AnimSequence *sFilling = nullptr;
// The callback of the sequence being run. AnimSeqRun sets it before each step, because a step
// function is handed only the object and the step.
AnimSeqCallback sStepCallback = nullptr;

AnimStepKind const kKinds[] = {ANIMSEQ_PLAY, ANIMSEQ_WAIT, ANIMSEQ_CALL, ANIMSEQ_PLAY_UNTIL};

// Steps keep their parameters as plain words, and a float is stored by its bits, so Save can copy
// all four words without knowing the kind.
float AsFloat(uint32_t w) { return std::bit_cast<float>(w); }
uint32_t AsWord(float f) { return std::bit_cast<uint32_t>(f); }

// These two kinds leave p[0] unused, which is why the saved form can put the function's index in
// that word.
bool HasFunction(AnimStepKind kind) { return kind == ANIMSEQ_CALL || kind == ANIMSEQ_PLAY_UNTIL; }

AnimSeqStep *Append(AnimStepKind kind)
{
    if (!kind) {
        QKFatalError("Assertion Failure. File %s, Line %d.", kSeqModule, kSeqAssertLine);
        return nullptr;
    }
    AnimSequence *s = sFilling;
    if (!s) {
        QKFatalError("AnimSeq: a step was added with no sequence selected.");
        return nullptr;
    }
    if (uint32_t(s->count) >= s->room) {
        QKFatalError("AnimSeq: sequence \"%s\" has room for %u steps only.", s->name ? s->name : "?", s->room);
        return nullptr;
    }
    // The step is cleared before use, so its state begins as not started and the parameters a
    // caller does not fill are 0.
    AnimSeqStep *step = &s->steps[s->count++];
    *step = AnimSeqStep{};
    step->kind = kind;
    return step;
}

void CallBack(QKObjectHandle object)
{
    if (sStepCallback) sStepCallback(object);
}

// A pass has ended when the phase reached the end of a single pass or wrapped.
bool PassEnded(float phase, float previous, bool single) { return (single && phase >= 1.0f) || phase < previous; }

}  // namespace

// Plays an animation a number of times, with 0 passes looping without end. The last pass runs with
// the hold flag so that it stops at its end: with 2 passes the phase first wraps, say from 0.97 to
// 0.01, which leaves 1 and sets hold, and reaching 1.0 then leaves 0 and finishes the step. An
// object that no longer exists finishes it at once, so the sequence can go on.
uint32_t ANIMSEQ_PLAY(QKObjectHandle handle, AnimSeqStep *step)
{
    QKGameObject *object = AnimObjectFromHandle(handle);
    if (!object) return 1;
    uint32_t &passes = step->p[1], &state = step->p[2], &rate = step->p[3];
    if (!(state & STEP_STARTED)) {
        uint8_t flags = AnimObjectGetFlags(object);
        flags = passes == 1 ? uint8_t(flags | ANIM_HOLD) : uint8_t(flags & ~ANIM_HOLD);
        AnimObjectPlay(object, step->p[0], AsFloat(rate), flags);
        state |= STEP_STARTED;
        // From here on p[3] no longer holds the rate, which the object now has, but the phase seen
        // at the previous run; a wrap shows as a phase below it.
        rate = AsWord(0.0f);
        CallBack(handle);
        return 0;
    }
    const float phase = AnimObjectGetPhase(object);
    uint32_t done = 0;
    if (PassEnded(phase, AsFloat(rate), passes == 1)) {
        if (passes) {
            passes--;
            if (passes == 0) done = 1;
            if (passes == 1) AnimObjectSetFlags(object, uint8_t(AnimObjectGetFlags(object) | ANIM_HOLD));
        }
        CallBack(handle);
    }
    rate = AsWord(std::min(phase, 1.0f));
    return done;
}

uint32_t ANIMSEQ_WAIT(QKObjectHandle, AnimSeqStep *step)
{
    uint32_t &ms = step->p[0], &start = step->p[1], &state = step->p[2];
    if (!(state & STEP_STARTED)) {
        // The wait counts from the step's first run, not from when it was added.
        start = gQKCurrentTime;
        state |= STEP_STARTED;
        return 0;
    }
    // The step ends strictly after the wait: started at 1000 with 500 ms, it is still waiting at
    // 1500 and done at 1501. The signed difference stays right when the clock wraps.
    return int32_t(gQKCurrentTime - (start + ms)) > 0 ? 1u : 0u;
}

uint32_t ANIMSEQ_CALL(QKObjectHandle, AnimSeqStep *step)
{
    // The function is asked again at each run until it returns non-zero. It gets the step's own
    // words from p[1] on, so what it writes there is kept for its next call and is saved with the
    // sequence.
    return step->function && step->function(&step->p[1]) ? 1u : 0u;
}

// Loops an animation until the step's function returns non-zero, then sets hold so that the
// current pass plays to its end, and finishes there. p[1] changes from rate to previous phase once
// started, as in ANIMSEQ_PLAY. p[2] packs the animation in its low byte and the state in the next:
// animation 5 with a mark is 0x205, and 0x305 once started.
uint32_t ANIMSEQ_PLAY_UNTIL(QKObjectHandle handle, AnimSeqStep *step)
{
    QKGameObject *object = AnimObjectFromHandle(handle);
    if (!object) return 1;
    uint32_t &rate = step->p[1], &packed = step->p[2];
    const uint32_t animation = packed & 0xff;
    const uint32_t state = (packed >> 8) & 0xff;
    if (!(state & STEP_STARTED)) {
        AnimObjectPlay(object, animation, AsFloat(rate), uint8_t(AnimObjectGetFlags(object) & ~ANIM_HOLD));
        packed |= STEP_STARTED << 8;
        rate = AsWord(0.0f);
        CallBack(handle);
        return 0;
    }
    const float phase = AnimObjectGetPhase(object);
    uint32_t done = 0;
    // Read before the function is asked, so a hold set further down counts from the next run.
    const bool hold = AnimObjectGetFlags(object) & ANIM_HOLD;
    if (PassEnded(phase, AsFloat(rate), true)) {
        if (hold) done = 1;
        else CallBack(handle);
    }
    if (!done && !hold && step->function && step->function(&step->p[3]))
        AnimObjectSetFlags(object, uint8_t(AnimObjectGetFlags(object) | ANIM_HOLD));
    rate = AsWord(std::min(phase, 1.0f));
    return done;
}

void AnimSeqInit(AnimSequence *sequence, QKObjectHandle object, AnimSeqStep *steps, uint32_t room, const char *name)
{
    *sequence = AnimSequence{};
    sequence->object = object;
    sequence->steps = steps;
    // The cap keeps the step count within the signed byte that saving and loading use for it. The
    // steps array remains the caller's and has to outlive the sequence.
    sequence->room = std::min<uint32_t>(room, ANIMSEQ_MAX_STEPS);
    sequence->name = name;
}

void AnimSeqBegin(AnimSequence *sequence) { sFilling = sequence; }
void AnimSeqEnd() { sFilling = nullptr; }

// The words are animation, passes, state and rate, in the order ANIMSEQ_PLAY reads them. The mark
// goes into the state beside the started bit.
void AnimSeqAddPlay(uint32_t animation, uint32_t passes, float rate, uint32_t mark)
{
    if (AnimSeqStep *s = Append(ANIMSEQ_PLAY)) {
        s->p[0] = animation;
        s->p[1] = passes;
        s->p[2] = mark ? 0x2u : 0u;
        s->p[3] = AsWord(rate);
    }
}

void AnimSeqAddPlayOnce(uint32_t animation, uint32_t mark, float rate) { AnimSeqAddPlay(animation, 1, rate, mark); }

void AnimSeqAddWait(uint32_t milliseconds)
{
    if (AnimSeqStep *s = Append(ANIMSEQ_WAIT)) s->p[0] = milliseconds;
}

void AnimSeqAddCall(AnimSeqFunction function, const void *data, uint32_t size)
{
    if (AnimSeqStep *s = Append(ANIMSEQ_CALL)) {
        s->function = function;
        // The data is copied into the step, so the caller's buffer need not last; bytes beyond
        // ANIMSEQ_CALL_DATA are cut off.
        if (data) std::memcpy(&s->p[1], data, std::min<uint32_t>(size, ANIMSEQ_CALL_DATA));
    }
}

void AnimSeqAddCallCopy(AnimSeqFunction function, const void *data, uint32_t size)
{
    AnimSeqAddCall(function, data, size);
}

void AnimSeqAddPlayUntil(uint32_t animation, uint32_t mark, float rate, AnimSeqFunction function, const uint32_t *data)
{
    if (AnimSeqStep *s = Append(ANIMSEQ_PLAY_UNTIL)) {
        s->function = function;
        s->p[1] = AsWord(rate);
        s->p[2] = (animation & 0xff) | ((mark ? 0x2u : 0u) << 8);
        s->p[3] = data ? *data : 0u;
    }
}

// Runs one step per call, and a step that finishes lets the next one start only at the following
// call. Once current equals count the sequence is over and further calls do nothing.
void AnimSeqRun(AnimSequence *sequence)
{
    if (sequence->count <= 0 || sequence->current >= sequence->count) return;
    sStepCallback = sequence->callback;
    AnimSeqStep *step = &sequence->steps[sequence->current];
    if (step->kind && step->kind(sequence->object, step)) sequence->current++;
}

// Gives the animation of the first play step, whether or not it has already run; steps of kind
// ANIMSEQ_PLAY_UNTIL are not considered. The answer is -1 when there is none.
int32_t AnimSeqFindPlayAnim(const AnimSequence *sequence)
{
    for (int32_t i = 0; i < sequence->count; i++)
        if (sequence->steps[i].kind == ANIMSEQ_PLAY) return int32_t(sequence->steps[i].p[0]);
    return -1;
}

uint32_t AnimSeqSave(const AnimSequence *sequence, uint8_t *out)
{
    const uint32_t count = uint32_t(std::max<int8_t>(sequence->count, 0));
    std::memset(out, 0, ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * count);
    out[0] = uint8_t(sequence->count);
    out[1] = uint8_t(sequence->current);
    out[2] = sequence->owner;
    std::memcpy(out + 4, &sequence->object, 4);
    for (uint32_t i = 0; i < count; i++) {
        const AnimSeqStep &s = sequence->steps[i];
        uint8_t *p = out + ANIMSEQ_SAVE_BYTES + i * ANIMSEQ_SAVE_STEP_BYTES;
        const int32_t kind = QKGameObjectPointerToIndex(reinterpret_cast<const void *>(s.kind));
        std::memcpy(p, &kind, 4);
        std::memcpy(p + 4, s.p, 16);
        // The index of the function takes the place of p[0], written over the words just copied.
        if (HasFunction(s.kind)) {
            const int32_t function = QKGameObjectPointerToIndex(reinterpret_cast<const void *>(s.function));
            std::memcpy(p + 4, &function, 4);
        }
    }
    return ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * count;
}

int32_t AnimSeqCheck(const uint8_t *in, uint32_t size, uint32_t room, char *why, uint32_t whySize)
{
    auto refuse = [&](const char *field, long long value) {
        std::snprintf(why, whySize, "animation sequence: %s (%lld)", field, value);
        return -1;
    };
    if (size < ANIMSEQ_SAVE_BYTES) return refuse("record length", size);
    const int8_t count = int8_t(in[0]), current = int8_t(in[1]);
    if (count < 0 || uint32_t(count) > room) return refuse("step count", count);
    // A current step equal to count is valid and means a finished sequence.
    if (current < 0 || current > count) return refuse("current step", current);
    // A longer buffer is accepted, since the sequence may be followed by other data; AnimSeqLoad
    // returns how much of it was used.
    if (size < ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * uint32_t(count)) return refuse("record length", size);
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *p = in + ANIMSEQ_SAVE_BYTES + uint32_t(i) * ANIMSEQ_SAVE_STEP_BYTES;
        const int32_t k = Read<int32_t>(p);
        const void *kind = QKGameObjectIndexToPointer(k);
        bool known = false;
        for (AnimStepKind registered : kKinds) known = known || kind == reinterpret_cast<const void *>(registered);
        if (!known) return refuse("step kind index", k);
        // AnimSeqRun will call this function, so it has to be one registered through
        // AnimSeqAddFunction.
        if (HasFunction(reinterpret_cast<AnimStepKind>(const_cast<void *>(kind))) &&
            !Listed(sFunctions, QKGameObjectIndexToPointer(Read<int32_t>(p + 4))))
            return refuse("step function index", Read<int32_t>(p + 4));
    }
    return 0;
}

// The sequence must have been through AnimSeqInit, which supplies the steps array and its room.
// The check comes before the first write, so a refused record returns -1 and leaves the sequence
// as it was.
int32_t AnimSeqLoad(AnimSequence *sequence, const uint8_t *in, uint32_t size)
{
    char why[128] = "";
    if (AnimSeqCheck(in, size, sequence->room, why, sizeof why) != 0) {
        QKDebugPrint("AnimSeq: \"%s\" refused: %s.", sequence->name ? sequence->name : "?", why);
        return -1;
    }
    sequence->count = int8_t(in[0]);
    sequence->current = int8_t(in[1]);
    sequence->owner = in[2];
    sequence->object = QKGameObjectRemapHandle(Read<uint32_t>(in + 4));
    for (int32_t i = 0; i < sequence->count; i++) {
        const uint8_t *p = in + ANIMSEQ_SAVE_BYTES + uint32_t(i) * ANIMSEQ_SAVE_STEP_BYTES;
        AnimSeqStep &s = sequence->steps[i];
        s = AnimSeqStep{};
        s.kind = reinterpret_cast<AnimStepKind>(const_cast<void *>(QKGameObjectIndexToPointer(Read<int32_t>(p))));
        std::memcpy(s.p, p + 4, 16);
        if (HasFunction(s.kind)) {
            s.function = reinterpret_cast<AnimSeqFunction>(const_cast<void *>(QKGameObjectIndexToPointer(Read<int32_t>(p + 4))));
            // This word held the function's index in the record; it goes back to 0, as in a step
            // freshly added.
            s.p[0] = 0;
        }
    }
    return int32_t(ANIMSEQ_SAVE_BYTES + ANIMSEQ_SAVE_STEP_BYTES * uint32_t(sequence->count));
}

void AnimObjectAddCallback(AnimEventCallback callback) { List(sCallbacks, reinterpret_cast<const void *>(callback)); }
void AnimSeqAddFunction(AnimSeqFunction function) { List(sFunctions, reinterpret_cast<const void *>(function)); }

// Steps are saved by the index of their kind, so this must run before a sequence is saved or
// loaded.
void AnimSeqModuleInit()
{
    for (AnimStepKind kind : kKinds) QKGameObjectAddSavePointer(reinterpret_cast<const void *>(kind));
}

void AnimSeqModuleShutdown()
{
    for (AnimStepKind kind : {ANIMSEQ_CALL, ANIMSEQ_WAIT, ANIMSEQ_PLAY, ANIMSEQ_PLAY_UNTIL})
        QKGameObjectAddNullPointer(reinterpret_cast<const void *>(kind));
}
