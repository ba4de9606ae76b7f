/*
 * Implements two game-object classes: a viewer that turns and moves one model with the pointer,
 * and an environment that bakes, culls and draws a list of instance and model pairs. The create
 * functions leave their arguments in file variables that the class's create callback picks up, so
 * creation must not be nested or run on two threads. Environment code reaches its pairs through
 * VUVEnvironmentPairCount and VUVEnvironmentPair, which check the memory block's size on each
 * call. Baking is spread over updates by the record's prepared count, while drawing takes its
 * indices from the octree.
 */
#include "game/frontend/SceneViewer.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QK3D/QKOctree.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKCollide.h"
#include "engine/QKCollideCache.h"
#include "engine/QKInput.h"
#include "game/cars/CarModel.h"
#include "game/track/Scenery.h"

#include <algorithm>
#include <cstring>
#include <vector>

float gModelViewerSpin = 0.0f;
// Zero means no control has been assigned, and the viewer falls back to mouse button 0 for A and 1
// for B.
uint32_t gModelViewerControlA = 0, gModelViewerControlB = 0;
QKGameObject *gVUVEnvironments[VUV_ENVIRONMENT_SLOTS] = {};
uint32_t gVUVLightingReset = 0;
uint32_t gVUVDrawConfiguration = 0;

namespace {

// ---- the model viewer

ModelInstance *sPendingInstance = nullptr;
QKGameObject *sPendingOwner = nullptr;

ModelViewerData *Viewer(QKGameObject *o) { return reinterpret_cast<ModelViewerData *>(o->data); }

uint32_t Control(uint32_t set, uint32_t button) { return set ? set : QKInputMouseControl(button); }

FrameNode *FrameOf(const ModelViewerData *d) { return d->instance ? d->instance->frame : nullptr; }

// Row 3 of the local matrix is the position. It is written directly, so the frame has to be
// invalidated afterwards.
void MoveFrame(FrameNode *frame, const float axis[3], float by)
{
    for (int i = 0; i < 3; i++) frame->local.m[3][i] += axis[i] * by;
    QKFrameInvalidate(frame);
}

// Control A alone turns the model, B alone moves it in depth, and both together slide it across
// the screen. Without a frame the turning values still change but nothing moves.
void ViewerUpdate(QKGameObject *o)
{
    ModelViewerData *d = Viewer(o);
    const bool a = QKInputIsDown(Control(gModelViewerControlA, 0)) != 0;
    const bool b = QKInputIsDown(Control(gModelViewerControlB, 1)) != 0;
    const float dx = float(gQKPointerDX), dy = float(gQKPointerDY);
    FrameNode *frame = FrameOf(d);
    // Cleared on each update and set again only while A alone is held, so ViewerDraw knows whether
    // to run the yaw on between updates.
    d->flags &= uint8_t(~MODEL_VIEWER_DRAGGING);
    if (a && !b) {
        // The spin is replaced, not added to: a pointer move of 50 gives 0.5 per update. It keeps
        // its last value on release, so the model goes on turning; holding A with the pointer
        // still stops it.
        d->spin = dx * 0.01f;
        d->pitch -= dy * 0.01f;
        d->flags |= MODEL_VIEWER_DRAGGING;
    } else if (b && !a && frame) {
        // Towards or away from the camera.
        const float forward[3] = {gQKCameraMatrix.m[2][0], gQKCameraMatrix.m[2][1], gQKCameraMatrix.m[2][2]};
        // Sideways pointer movement drives the depth: a dx of 3 moves the model 300 units along
        // the camera's forward axis.
        MoveFrame(frame, forward, dx * 100.0f);
    } else if (a && b && frame) {
        // Across the screen, as far as the pointer moved at the model's depth.
        const QKMatrix &c = gQKCameraMatrix;
        float depth = 0.0f;
        // The distance from the camera to the model, measured along the camera's forward row.
        for (int i = 0; i < 3; i++) depth += (frame->local.m[3][i] - c.m[3][i]) * c.m[2][i];
        // World units per pointer step at that depth: depth 2000 with projection distance 500
        // gives 4, so a dx of 10 slides the model 40 units. A projection distance of zero gives no
        // movement instead of a division by zero.
        const float scale = gQKProjectionDistance > 0.0f ? depth / gQKProjectionDistance : 0.0f;
        const float right[3] = {c.m[0][0], c.m[0][1], c.m[0][2]}, up[3] = {c.m[1][0], c.m[1][1], c.m[1][2]};
        MoveFrame(frame, right, -dx * scale);
        MoveFrame(frame, up, -dy * scale);
    }
    d->yaw += d->spin;
    gModelViewerSpin = d->spin;
}

void ViewerDraw(QKGameObject *o, uint32_t renderTime)
{
    ModelViewerData *d = Viewer(o);
    FrameNode *frame = FrameOf(d);
    if (!frame) return;
    float yaw = d->yaw;
    if (!(d->flags & MODEL_VIEWER_DRAGGING)) {
        // The yaw goes on between updates: the fraction of the period since the last.
        const uint32_t last = o->due - MODEL_VIEWER_PERIOD;
        // The signed cast makes a render time before the last update negative, which the next line
        // clamps to 0. Halfway through the period a spin of 0.2 adds 0.1 to the drawn yaw; d->yaw
        // itself changes only in the update.
        const float f = float(int32_t(renderTime - last)) / float(MODEL_VIEWER_PERIOD);
        yaw += d->spin * (f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f);
    }
    float position[3];
    // Saved because the identity below wipes the translation. Putting it back after both rotations
    // makes the model turn about its own origin, and rebuilding from the stored angles keeps
    // rounding errors from piling up.
    for (int i = 0; i < 3; i++) position[i] = frame->local.m[3][i];
    QKMatrixIdentity(&frame->local);
    QKMatrixRotateX(&frame->local, d->pitch);
    QKMatrixRotateY(&frame->local, yaw);
    for (int i = 0; i < 3; i++) frame->local.m[3][i] = position[i];
    QKFrameInvalidate(frame);
    QK3DInstanceDraw(d->instance, &gRenderLists[8]);
}

void ViewerCreate(QKGameObject *o, uint32_t)
{
    ModelViewerData *d = Viewer(o);
    *d = ModelViewerData{sPendingInstance, sPendingOwner, 0.0f, 0.0f, 0.0f, 0};
}

// Nothing to free here: the instance given to ModelViewerCreate outlives the viewer unless its
// holder destroys it.
void ViewerDestroy(QKGameObject *) {}

// Copied bytewise because the save buffer need not be aligned for a word.
void PutWord(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetWord(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Layout: owner index at 0, yaw at 4, pitch at 8, spin at 12, flags at 16, frame from 20.
// ViewerLoad reads the same offsets, so change both together.
uint32_t ViewerSave(QKGameObject *o, uint8_t *out)
{
    ModelViewerData *d = Viewer(o);
    // An index is stored because a pointer would mean nothing after a reload.
    PutWord(out, uint32_t(QKGameObjectPointerToIndex(d->owner)));
    std::memcpy(out + 4, &d->yaw, 4);
    std::memcpy(out + 8, &d->pitch, 4);
    std::memcpy(out + 12, &d->spin, 4);
    PutWord(out + 16, d->flags);
    FrameNode *frame = FrameOf(d);
    if (frame) {
        QKFrameSave(frame, out + 20);
    } else {
        // Without a frame an identity matrix takes its place, so the record does not carry unset
        // bytes.
        QKMatrix identity;
        QKMatrixIdentity(&identity);
        std::memcpy(out + 20, &identity, sizeof identity);
    }
    return MODEL_VIEWER_SAVE_SIZE;
}

// The instance is not part of the record, so the viewer must already have been created with one
// for the saved frame to be applied.
void ViewerLoad(QKGameObject *o, const uint8_t *in, uint32_t size)
{
    if (size < MODEL_VIEWER_SAVE_SIZE) return;   // a short record: the viewer keeps what it has
    ModelViewerData *d = Viewer(o);
    d->owner = static_cast<QKGameObject *>(const_cast<void *>(QKGameObjectIndexToPointer(int32_t(GetWord(in)))));
    std::memcpy(&d->yaw, in + 4, 4);
    std::memcpy(&d->pitch, in + 8, 4);
    std::memcpy(&d->spin, in + 12, 4);
    // Keeps just the known flag, so stray bits in a saved record are dropped.
    d->flags = uint8_t(GetWord(in + 16) & MODEL_VIEWER_DRAGGING);
    if (FrameNode *frame = FrameOf(d)) QKFrameLoad(frame, in + 20);
}

void Nothing() {}

// ---- the environment

VUVEnvironmentData *Environment(QKGameObject *o) { return reinterpret_cast<VUVEnvironmentData *>(o->data); }
VUVEnvironmentRecord *sPendingRecord = nullptr;

// Takes the first free slot. With the table full the slot stays -1 and the object still updates
// and draws; it is merely not listed.
void TakeSlot(QKGameObject *o)
{
    VUVEnvironmentData *d = Environment(o);
    d->slot = -1;
    for (int32_t i = 0; i < int32_t(VUV_ENVIRONMENT_SLOTS); i++)
        if (!gVUVEnvironments[i]) {
            gVUVEnvironments[i] = o;
            d->slot = i;
            return;
        }
}

void EnvironmentCreate(QKGameObject *o, uint32_t)
{
    Environment(o)->record = sPendingRecord;
    TakeSlot(o);
}

void EnvironmentDestroy(QKGameObject *o)
{
    VUVEnvironmentData *d = Environment(o);
    // The entry is cleared only if it still names this object, so a stale slot number cannot
    // remove another environment.
    if (d->slot >= 0 && d->slot < int32_t(VUV_ENVIRONMENT_SLOTS) && gVUVEnvironments[d->slot] == o)
        gVUVEnvironments[d->slot] = nullptr;
    d->slot = -1;
}

void EnvironmentUpdate(QKGameObject *o)
{
    VUVEnvironmentRecord *r = Environment(o)->record;
    if (!r) return;
    const uint32_t now = gQKCurrentTime;
    // Unsigned subtraction: for one update period after the reset time, baking starts again from
    // the first pair.
    if (now - gVUVLightingReset < VUV_ENVIRONMENT_PERIOD) r->prepared = 0;
    const uint32_t count = VUVEnvironmentPairCount(r);
    const uint32_t mode = gQKLightingMode;
    // The lighting mode is global, so it is switched for the bake and put back below; an early
    // return in between would leave it changed.
    gQKLightingMode = 3;
    // A limited number of pairs per update spreads the cost; prepared remembers where to resume. A
    // pair without an instance uses up a turn too.
    for (uint32_t n = 0; n < VUV_BAKE_PER_UPDATE && r->prepared < count; n++, r->prepared++)
        if (ModelInstance *instance = VUVEnvironmentPair(r, r->prepared).instance) QK3DInstanceBakeLighting(instance);
    gQKLightingMode = mode;
}

void EnvironmentDraw(QKGameObject *o, uint32_t)
{
    VUVEnvironmentRecord *r = Environment(o)->record;
    if (!r) return;
    // Runs before the tests below, so the scenery view is updated even when this environment draws
    // nothing.
    SceneryUpdateView(r->view[0], r->view[1]);
    // The low bit of the configuration picks flag bit 0 or 1: configuration 3 tests bit 1.
    if (!r->octree || !(r->flags & (1u << (gVUVDrawConfiguration & 1)))) return;
    const uint32_t count = VUVEnvironmentPairCount(r);
    if (!count) return;
    std::vector<uint32_t> seen(count);
    const ViewVolume *volume = QK3DBuildFrustum(&gQKCameraMatrix, QK3DClipNear(), QK3DClipFar());
    if (!volume) return;
    const uint32_t n = QKOctreeQueryFrustum(r->octree, volume, seen.data(), count);
    // The octree gives indices into the pair list. The second test keeps the loop within the
    // buffer, and an index outside the list yields an empty pair, which is skipped.
    for (uint32_t i = 0; i < n && i < count; i++)
        if (ModelInstance *instance = VUVEnvironmentPair(r, seen[i]).instance) QK3DInstanceDraw(instance, &gRenderLists[8]);
}

uint32_t EnvironmentSave(QKGameObject *o, uint8_t *out)
{
    VUVEnvironmentRecord *r = Environment(o)->record;
    PutWord(out, r ? r->pairs : QK_MEMORY_NONE);
    return 4;
}

void EnvironmentLoad(QKGameObject *o, const uint8_t *, uint32_t)
{
    // The record lives with its owner; only the slot is taken again.
    Environment(o)->record = nullptr;
    TakeSlot(o);
}

} // namespace

QKGameObjectClass gModelViewerClass = {0,          QKCLASS_UNREGISTERED, ViewerUpdate, ViewerDraw,
                                       ViewerCreate, ViewerDestroy,      ViewerSave,   ViewerLoad,
                                       Nothing,    nullptr,              MODEL_VIEWER_PERIOD, "",
                                       MODEL_VIEWER_SAVE_SIZE};

QKGameObjectClass gVUVEnvironmentClass = {QKGOF_DRAW_TIMED, QKCLASS_UNREGISTERED, EnvironmentUpdate, EnvironmentDraw,
                                          EnvironmentCreate, EnvironmentDestroy,  EnvironmentSave,   EnvironmentLoad,
                                          nullptr,          nullptr,              VUV_ENVIRONMENT_PERIOD,
                                          "VUV Environment", 4};

QKGameObject *ModelViewerCreate(ModelInstance *instance, QKGameObject *owner)
{
    sPendingInstance = instance;
    sPendingOwner = owner;
    QKGameObject *o = QKGameObjectCreate(&gModelViewerClass, 0);
    // Cleared so that an object of this class created by another route gets null and not an old
    // pointer.
    sPendingInstance = nullptr;
    sPendingOwner = nullptr;
    return o;
}

QKGameObject *VUVEnvironmentCreate(VUVEnvironmentRecord *record)
{
    sPendingRecord = record;
    QKGameObject *o = QKGameObjectCreate(&gVUVEnvironmentClass, 0);
    sPendingRecord = nullptr;
    return o;
}

// The block starts with 12 bytes, with the count at byte 4, followed by the pairs. A block with
// room for 5 pairs whose count says 9 gives 5; a null record, no block or one under 12 bytes gives
// 0.
uint32_t VUVEnvironmentPairCount(const VUVEnvironmentRecord *record)
{
    if (!record || record->pairs == QK_MEMORY_NONE) return 0;
    const uint32_t size = QKMemoryGetSize(record->pairs);
    if (size < 12) return 0;
    uint32_t count;
    std::memcpy(&count, static_cast<const uint8_t *>(QKMemoryGetPointer(record->pairs)) + 4, 4);
    // A count the list cannot hold gives what it can.
    const uint32_t room = (size - 12) / uint32_t(sizeof(VUVPair));
    return count < room ? count : room;
}

// Returns a copy, with both pointers null for an index out of range, so callers test the members
// and not the index.
VUVPair VUVEnvironmentPair(const VUVEnvironmentRecord *record, uint32_t i)
{
    VUVPair pair = {};
    if (i >= VUVEnvironmentPairCount(record)) return pair;
    // Word 3 on: the pairs lie unaligned for pointers.
    std::memcpy(&pair, static_cast<const uint8_t *>(QKMemoryGetPointer(record->pairs)) + 12 + i * sizeof pair,
                sizeof pair);
    return pair;
}

// Sets or clears the bits on the meshes that CarModelCollectNodes gives for the texture. An
// instance's model takes precedence over the pair's own, and models that are not usable mesh trees
// are skipped.
void VUVEnvironmentSetMeshFlags(const VUVEnvironmentRecord *record, int32_t texture, uint32_t bits, bool on)
{
    Mesh *meshes[96];
    const uint32_t count = VUVEnvironmentPairCount(record);
    for (uint32_t i = 0; i < count; i++) {
        const VUVPair pair = VUVEnvironmentPair(record, i);
        Model *model = pair.instance ? pair.instance->model : pair.model;
        if (!model || model->type != &QKMeshTreeType.base || !QKMeshTreeUsable(model)) continue;
        const uint32_t n = CarModelCollectNodes(model, texture, meshes);
        for (uint32_t k = 0; k < n && k < 96; k++) meshes[k]->flags = on ? meshes[k]->flags | bits : meshes[k]->flags & ~bits;
    }
}

void VUVEnvironmentBakeAll(VUVEnvironmentRecord *record)
{
    const uint32_t count = VUVEnvironmentPairCount(record);
    const uint32_t mode = gQKLightingMode;
    gQKLightingMode = 3;
    for (uint32_t i = 0; i < count; i++)
        if (ModelInstance *instance = VUVEnvironmentPair(record, i).instance) QK3DInstanceBakeLighting(instance);
    gQKLightingMode = mode;
    // Marks the whole list as baked, so that EnvironmentUpdate has nothing left to do unless a
    // lighting reset starts it over.
    if (record) record->prepared = count;
}

void VUVEnvironmentFreeAll(VUVEnvironmentRecord *record)
{
    if (!record) return;
    const uint32_t count = VUVEnvironmentPairCount(record);
    for (uint32_t i = 0; i < count; i++) {
        const VUVPair pair = VUVEnvironmentPair(record, i);
        // The instance goes before the model because it holds a pointer to it.
        if (pair.instance) QK3DInstanceDestroy(pair.instance);
        if (pair.model) QK3DModelFree(pair.model);
    }
    if (record->octree) QKOctreeFree(record->octree);
    // Freed after the loop, which still reads the pairs from this block. The fields are then
    // reset, so a second call finds nothing to free; the record itself stays with its owner.
    if (record->pairs != QK_MEMORY_NONE) QKMemoryFree(record->pairs);
    record->octree = nullptr;
    record->pairs = QK_MEMORY_NONE;
    record->prepared = 0;
}

// Writes a world tag followed by one word per polygon found and returns the number of words, tag
// included, or 0 when nothing was found.
uint32_t VUVEnvironmentCollide(const VUVEnvironmentRecord *record, const QKIBox *box, uint32_t *out,
                               uint32_t capacity)
{
    if (!box || !out || capacity < 2) return 0;
    CollisionCacheRecord *found[QK_MESHTREE_CANDIDATES];
    // Word 0 is kept free for the tag, so three polygons return 4.
    uint32_t n = 1;
    const uint32_t count = VUVEnvironmentPairCount(record);
    for (uint32_t i = 0; i < count && n < capacity; i++) {
        const VUVPair pair = VUVEnvironmentPair(record, i);
        Model *model = pair.instance ? pair.instance->model : pair.model;
        // Mesh trees are the only kind with collision slots; one without
        // groups has nothing to give.
        if (!model || model->type != &QKMeshTreeType.base || !QKMeshTreeUsable(model)) continue;
        const MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
        if (!tree || tree->groupCount == 0) continue;
        // Limited by both the output and the local array: with capacity 100 and 98 words used, at
        // most 2 more are asked for.
        const uint32_t room = std::min<uint32_t>(capacity - n, QK_MESHTREE_CANDIDATES);
        const uint32_t got = std::min(QKMeshTreeType.collectBox(model, box, 0, found, room), room);
        for (uint32_t k = 0; k < got; k++) out[n++] = QKCollidePolygonWord(found[k]);
    }
    if (n < 2) return 0;
    out[0] = QKCOLLIDE_TAG_WORLD;
    return n;
}
