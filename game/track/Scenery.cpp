/*
 * Keeps a model instance in each game object and offers its collision polygons to queries, and
 * sets the near and far clip planes for the draws that follow. Creation and load both fill the
 * record in the object's data and then register it in gSceneryColliders; destruction takes it out
 * again, since the list holds bare pointers into that data. Both contact functions go through
 * Gather, which walks the list in order and asks each model's type for polygons. The view
 * functions work from sView and the current viewport, camera matrix and clip unit.
 */
#include "game/track/Scenery.h"

#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObjectMessage.h"
#include "game/track/TrackGeometry.h"
#include "game/view/Camera.h"

#include <cstdio>
#include <cstring>

SceneryRecord *gSceneryColliders[SCENERY_COLLIDERS];
uint32_t gSceneryColliderCount = 0;

namespace {

const SceneryRecord *sPendingCreate = nullptr;
ClipPlaneSet sView;

SceneryRecord *RecordOf(QKGameObject *object) { return reinterpret_cast<SceneryRecord *>(object->data); }

// The collision slots of the model's type, when its data has collision
// groups; mesh trees are the only kind that carries them.
const CollisionModelType *CollisionTypeOf(const SceneryRecord *r)
{
    if (!r->instance || !r->instance->model) return nullptr;
    Model *model = r->instance->model;
    if (model->type != &QKMeshTreeType.base || !QKMeshTreeUsable(model)) return nullptr;
    const MeshTreeHeader *tree = QKMeshTreeHeaderOf(model);
    return tree && tree->groupCount > 0 ? &QKMeshTreeType : nullptr;
}

// Quietly leaves out a record without the collide flag or without collision groups, so a set flag
// alone does not mean the record is in the list.
void Register(SceneryRecord *r)
{
    if (!(r->flags & SCENERY_COLLIDE) || !CollisionTypeOf(r)) return;
    if (gSceneryColliderCount == SCENERY_COLLIDERS) {
        QKFatalError("Scenery: more than %u scenery objects collide.", SCENERY_COLLIDERS);
        return;
    }
    gSceneryColliders[gSceneryColliderCount++] = r;
}

// Shifts the later entries down, which keeps the registration order. With 5 entries and a match at
// index 1, three pointers move and the count becomes 4.
void Unregister(const SceneryRecord *r)
{
    for (uint32_t i = 0; i < gSceneryColliderCount; i++) {
        if (gSceneryColliders[i] != r) continue;
        std::memmove(&gSceneryColliders[i], &gSceneryColliders[i + 1],
                     (gSceneryColliderCount - i - 1) * sizeof gSceneryColliders[0]);
        gSceneryColliderCount--;
        return;
    }
}

// The variable of a track part's instance the index names, or null.
ModelInstance **PartInstanceVariable(int32_t index)
{
    // The index may come from saved data, so the pointer it yields is accepted only when it is the
    // address of a track part's instance variable.
    const void *p = QKGameObjectIndexToPointer(index);
    if (!p) return nullptr;
    for (TrackGeomPart &part : gTrackParts)
        if (p == &part.instance) return &part.instance;
    return nullptr;
}

bool HasOwnFrame(const SceneryRecord *r) { return r->instance && r->instance->frame != gQKRootFrame; }

// Collects through each registered record's slot into the room behind the
// leading world word; the polygons become node-list words in place.
template <typename Collect>
uint32_t Gather(uint32_t *out, uint32_t capacity, Collect collect, bool tag)
{
    // One word is reserved for the leading world tag, so a result needs room for at least two.
    if (capacity < 2) return 0;
    CollisionCacheRecord *found[QK_MESHTREE_CANDIDATES];
    uint32_t n = 1;
    for (uint32_t i = 0; i < gSceneryColliderCount && n < capacity; i++) {
        SceneryRecord *r = gSceneryColliders[i];
        const CollisionModelType *type = CollisionTypeOf(r);
        if (!type) continue;
        uint32_t room = capacity - n;
        if (room > QK_MESHTREE_CANDIDATES) room = QK_MESHTREE_CANDIDATES;
        uint32_t got = collect(type, r->instance->model, found, room);
        if (got > room) got = room;
        for (uint32_t k = 0; k < got; k++) {
            CollisionCacheRecord *p = found[k];
            // The bit is ORed into the polygon record itself, so it stays set after the gather. A
            // normal with y 0.8 gets the ground bit; y 0.5 or a downward normal gets the wall bit.
            if (tag) p->collisionMask |= p->normal[1] > SCENERY_GROUND_Y ? SCENERY_TAG_GROUND : SCENERY_TAG_WALL;
            out[n++] = QKCollidePolygonWord(p);
        }
    }
    if (n == 1) return 0;
    out[0] = QKCOLLIDE_TAG_WORLD;
    return n;
}

}  // namespace

// ---- the class

QKGameObject *SceneryCreateObject(const SceneryRecord *record)
{
    // The record travels by this pointer while the argument stays 0. Clearing it afterwards keeps
    // a later create from reading a record that may be gone.
    sPendingCreate = record;
    QKGameObject *o = QKGameObjectCreate(&gSceneryClass, 0);
    sPendingCreate = nullptr;
    return o;
}

void SceneryCreate(QKGameObject *object, uint32_t)
{
    SceneryRecord *r = RecordOf(object);
    *r = SceneryRecord{};
    if (!sPendingCreate) return;
    *r = *sPendingCreate;
    r->instance = r->variable ? *r->variable : nullptr;
    Register(r);
}

void SceneryDestroy(QKGameObject *object)
{
    SceneryRecord *r = RecordOf(object);
    if (r->flags & SCENERY_COLLIDE) Unregister(r);
}

void SceneryUpdate(QKGameObject *) {}

void SceneryDraw(QKGameObject *object, uint32_t)
{
    // Every scenery object is made with "never drawn".
    if (RecordOf(object)->flags & SCENERY_NO_DRAW) return;
}

uint32_t ScenerySave(QKGameObject *object, uint8_t *out)
{
    const SceneryRecord *r = RecordOf(object);
    // The variable is stored as an index, which SceneryLoad turns back into a pointer to reread
    // the instance. Flags are at byte 0, the index at 4, the factors at 8 and 12, an own frame
    // from 16.
    const int32_t index = QKGameObjectPointerToIndex(r->variable);
    std::memcpy(out, &r->flags, 4);
    std::memcpy(out + 4, &index, 4);
    std::memcpy(out + 8, &r->nearFactor, 4);
    std::memcpy(out + 12, &r->farFactor, 4);
    if (!HasOwnFrame(r)) return SCENERY_SAVE_SIZE;
    return SCENERY_SAVE_SIZE + QKFrameSave(r->instance->frame, out + SCENERY_SAVE_SIZE);
}

int32_t SceneryCheckRecord(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    if (size != SCENERY_SAVE_SIZE && size != SCENERY_SAVE_SIZE + QKFRAME_SAVE_SIZE) {
        std::snprintf(why, whySize, "Scenery: a saved record of %u bytes is neither %u nor %u (record size)", size,
                      SCENERY_SAVE_SIZE, SCENERY_SAVE_SIZE + QKFRAME_SAVE_SIZE);
        return -1;
    }
    int32_t index;
    std::memcpy(&index, in + 4, 4);
    ModelInstance **variable = PartInstanceVariable(index);
    if (!variable || !*variable) {
        std::snprintf(why, whySize, "Scenery: the saved instance index %d names no track part instance (instance)",
                      index);
        return -1;
    }
    return 0;
}

void SceneryLoad(QKGameObject *object, const uint8_t *in, uint32_t size)
{
    SceneryRecord *r = RecordOf(object);
    *r = SceneryRecord{};
    int32_t index;
    std::memcpy(&r->flags, in, 4);
    std::memcpy(&index, in + 4, 4);
    std::memcpy(&r->nearFactor, in + 8, 4);
    std::memcpy(&r->farFactor, in + 12, 4);
    r->variable = PartInstanceVariable(index);
    r->instance = r->variable ? *r->variable : nullptr;
    // Register looks at the flags and at the model behind the instance, so both have to be set by
    // now.
    Register(r);
    if (HasOwnFrame(r) && size >= SCENERY_SAVE_SIZE + QKFRAME_SAVE_SIZE)
        QKFrameLoad(r->instance->frame, in + SCENERY_SAVE_SIZE);
}

static void SceneryClassInit() { QKGameObjectSetRecordCheck(&gSceneryClass, SceneryCheckRecord); }

QKGameObjectClass gSceneryClass = {
    0x78,        QKCLASS_UNREGISTERED, SceneryUpdate, SceneryDraw, SceneryCreate,     SceneryDestroy,
    ScenerySave, SceneryLoad,          SceneryClassInit, nullptr,  40,                "Scenery",
    SCENERY_SAVE_SIZE,
};

// ---- view set-up

void SceneryUpdateView(float n, float f)
{
    const float u = gViewClipScale;
    // A set installed by an earlier call is not the engine's: start again
    // from the main set.
    sView = gQKCurrentClipPlanes == &sView ? gQKClipPlanes : *gQKCurrentClipPlanes;
    const uint32_t farBit = 1u << QK_CLIP_PLANE_FAR;
    // Far 0 counts five planes and parks the far distance at a large value; otherwise six count.
    // With a clip unit of 10000 and f 3, d becomes -30000.
    if (f == 0.0f) {
        sView.count = 5;
        sView.planes[QK_CLIP_PLANE_FAR].d = -float(SCENERY_FAR_NONE);
        if (n == 0.0f) sView.sortedSkipMask &= ~farBit;
    } else {
        sView.count = 6;
        sView.planes[QK_CLIP_PLANE_FAR].d = -(u * f);
        sView.opaqueSkipMask |= farBit;
    }
    if (n != 0.0f) {
        // The near plane goes in behind the planes counted so far, at index 5 without a far limit
        // and 6 with one, so this has to follow the far set-up.
        const int32_t i = sView.count;
        // The near plane has no guard-band twin.
        sView.planes[i] = QKClipPlane{0.0f, 0.0f, 1.0f, u * n, 0.0f, 0.0f, 0.0f, 0.0f};
        sView.opaqueSkipMask |= 1u << i;
        sView.sortedSkipMask &= ~(1u << i);
        sView.count = i + 1;
    }
    QK3DSetClipRange(u * n, u * f);
    QK3DSetClipPlanes(&sView);
}

const ClipPlaneSet *SceneryViewPlanes() { return &sView; }

// ---- collision gathers

uint32_t SceneryContactTrack(const QKIBox *box, uint32_t, uint32_t *out, uint32_t capacity)
{
    return Gather(
        out, capacity,
        [box](const CollisionModelType *type, Model *model, CollisionCacheRecord **found, uint32_t room) {
            return type->collectBox(model, box, 0, found, room);
        },
        true);
}

uint32_t SceneryContactObject(const QKIVector *start, const QKIVector *end, uint32_t *out, uint32_t capacity)
{
    return Gather(
        out, capacity,
        [start, end](const CollisionModelType *type, Model *model, CollisionCacheRecord **found, uint32_t room) {
            return type->collectSegment(model, start, end, found, room);
        },
        false);
}

// ---- view box

void SceneryBoxExtend(QKIBox *box, const QKVector *point)
{
    const int32_t p[3] = {QKRoundToInt(point->x), QKRoundToInt(point->y), QKRoundToInt(point->z)};
    int32_t *lo[3] = {&box->min.x, &box->min.y, &box->min.z};
    int32_t *hi[3] = {&box->max.x, &box->max.y, &box->max.z};
    for (int i = 0; i < 3; i++) {
        // Two separate tests, not an else: the first point added to an inverted box has to set
        // both its minimum and its maximum.
        if (p[i] < *lo[i]) *lo[i] = p[i];
        if (p[i] > *hi[i]) *hi[i] = p[i];
    }
}

void SceneryViewBox(QKIBox *out, float n, float f)
{
    const float u = gViewClipScale;
    // A near factor of 0 puts the first four corners on the eye itself, so the box then spans the
    // whole view pyramid.
    const float distances[2] = {n == 0.0f ? 0.0f : u * n, f == 0.0f ? 100000000.0f : u * f};
    const Viewport *v = gCurrentViewport;
    const float d = gQKProjectionDistance;
    // Half the view's width and height per unit of depth, or 1 without a viewport or projection
    // distance. Half width 320 at distance 640 gives 0.5, so a corner at depth 10000 lies 5000 to
    // the side.
    const float sx = v && d != 0.0f ? v->fHalfWidth / d : 1.0f, sy = v && d != 0.0f ? v->fHalfHeight / d : 1.0f;
    out->min = QKIVector{INT32_MAX, INT32_MAX, INT32_MAX, 0};
    out->max = QKIVector{INT32_MIN, INT32_MIN, INT32_MIN, 0};
    for (float z : distances)
        for (int corner = 0; corner < 4; corner++) {
            QKVector p = {(corner & 1 ? sx : -sx) * z, (corner & 2 ? sy : -sy) * z, z, 1.0f};
            QKMatrixTransformPoint(&gQKCameraMatrix, &p);
            SceneryBoxExtend(out, &p);
        }
}
