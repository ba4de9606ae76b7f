/*
 * Supplies the collision engine with polygon words for box and sweep queries, taken from the
 * static track and from the mesh-tree models of moving bodies. DynamicObjectsInit installs the
 * hooks and the contact handler and creates the node pool, so it has to run before nodes are
 * allocated. Box queries walk the members of the group being collected, while sight lines and long
 * sweeps walk the pool's nodes. Each body's polygons follow a header that says how to bring points
 * into its frame: a matrix word, or a handler number with the owner. For the latter,
 * DynamicObjectsPrepare sets up the transforms and the shared offset.
 */
#include "game/cars/DynamicObjects.h"

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKGameObjectMessage.h"
#include "game/track/Instances.h"
#include "game/track/Scenery.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackMaterials.h"

#include <algorithm>
#include <cstdlib>

QKPool gDynamicObjectsPool;
CollisionHandler gDynamicObjectsHandler = {0, QKCOLLIDE_TAG_HANDLER, DynamicObjectsPrepare, DynamicObjectsRotate,
                                           DynamicObjectsPointVelocity};

static_assert(sizeof(DynamicObjectNode) <= 32, "a node stays small");

namespace {

// True between DynamicObjectsInit and DynamicObjectsShutdown; allocating, freeing and walking the
// nodes do nothing while it is false.
bool sPoolMade = false;
// Scratch shared by the mesh-tree collects. Node turns its records into words before the next
// collect overwrites them.
CollisionCacheRecord *sFound[QK_MESHTREE_CANDIDATES];

uintptr_t Ask(QKObjectHandle owner, uint32_t message) { return QKGameObjectSend(owner, message); }

RigidBody *BodyOf(QKObjectHandle owner) { return reinterpret_cast<RigidBody *>(Ask(owner, MSG_GET_BODY)); }

// The collection slots of a model, none when its type has none.
const CollisionModelType *CollectorOf(Model *model)
{
    // The type is compared before QKMeshTreeUsable sees the model, so a model of another type is
    // never treated as a mesh tree. Callers take null as a model to skip.
    return model && model->type == &QKMeshTreeType.base && QKMeshTreeUsable(model) ? &QKMeshTreeType : nullptr;
}

// Polygon words for the n records collected.
void Words(uint32_t *out, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) out[i] = QKCollidePolygonWord(sFound[i]);
}

// Caps a request at the size of sFound, however much room the output buffer has.
uint32_t Room(uint32_t room) { return std::min<uint32_t>(room, QK_MESHTREE_CANDIDATES); }

// A header is written only when the buffer holds it and a polygon more; one
// that gets no polygon is taken back. Returns the words written.
template <typename Collect>
uint32_t Node(uint32_t *out, uint32_t room, const uint32_t *header, uint32_t headerWords, Collect collect)
{
    // This test also keeps the unsigned room - headerWords from wrapping. With room 10 and a
    // header of 2, the collector is offered 8 records; if it finds 3, the header and 3 words are
    // written and 5 is returned. The polygons are collected into sFound first, so an empty result
    // leaves the buffer untouched.
    if (room < headerWords + 1) return 0;
    uint32_t got = collect(Room(room - headerWords));
    if (got == 0) return 0;
    // Guards against a collector that reports more than it was offered, since Words reads sFound
    // and writes the buffer by this count.
    got = std::min(got, Room(room - headerWords));
    for (uint32_t i = 0; i < headerWords; i++) out[i] = header[i];
    Words(out + headerWords, got);
    return headerWords + got;
}

int32_t Round(float f) { return QKRoundToInt(f); }

// A world point in the frame of m, with the translation rounded first.
QKIVector IntoFrame(const QKMatrix *m, const QKIVector *p)
{
    // The subtraction is done in integers, so only the difference goes through the inverse
    // rotation: x 1005 against a translation of 1000.4 gives 1005 - 1000 = 5.
    const QKIVector d = {p->x - Round(m->m[3][0]), p->y - Round(m->m[3][1]), p->z - Round(m->m[3][2]), 0};
    QKIVector out;
    QKMatrixUnrotateIVectorTo(m, &d, &out);
    return out;
}

// The bodies of "Dynamic Objects" outside the query's own, each with its
// model's polygons along the segment in its own frame behind the matrix.
uint32_t GatherRegistered(const QKIVector *start, const QKIVector *end, const QKIBox *box, uint32_t matrixMessage,
                          uint32_t modelMessage, uint32_t *buffer, uint32_t capacity)
{
    // Never exceeds capacity, because Node returns at most the room it is given; capacity - n
    // therefore cannot wrap.
    uint32_t n = 0;
    if (!sPoolMade) return 0;
    for (QKPoolLink *l = gDynamicObjectsPool.usedHead; l; l = l->next) {
        // The cast relies on the pool link lying at the very start of the node.
        const DynamicObjectNode *node = reinterpret_cast<const DynamicObjectNode *>(l);
        if (!node->owner) continue;
        const QKObjectHandle owner = node->owner->handle;
        if (owner == gQKDynamicsGroupFilter) continue;
        const RigidBody *body = BodyOf(owner);
        if (!body || !(body->collisionFlags & DYNAMIC_OBJECTS_BODIES)) continue;
        const QKMatrix *m = reinterpret_cast<const QKMatrix *>(Ask(owner, matrixMessage));
        const Bound *bound = reinterpret_cast<const Bound *>(Ask(owner, DYNAMIC_MSG_BOUND));
        // A body that answers with no matrix or no bound is skipped. The box test comes before the
        // model is asked for, so bodies away from the segment cost no polygon search.
        if (!m || !bound || !QKBoundTestBox(bound, m, box)) continue;
        Model *model = reinterpret_cast<Model *>(Ask(owner, modelMessage));
        const CollisionModelType *type = CollectorOf(model);
        if (!type) continue;
        const uint32_t header = QKCollideMatrixWord(m);
        // The model's polygons are in its own frame, so the segment is moved there instead of
        // moving the polygons.
        const QKIVector a = IntoFrame(m, start), b = IntoFrame(m, end);
        n += Node(buffer + n, capacity - n, &header, 1,
                  [&](uint32_t room) { return type->collectSegment(model, &a, &b, sFound, room); });
    }
    return n;
}

// The box spanning the two points, each axis at least 2 units wide.
QKIBox SweepBox(const QKIVector *start, const QKIVector *end)
{
    QKIBox box{};
    const int32_t *s = &start->x, *e = &end->x;
    int32_t *lo = &box.min.x, *hi = &box.max.x;
    for (uint32_t a = 0; a < 3; a++) {
        lo[a] = std::min(s[a], e[a]);
        hi[a] = std::max(s[a], e[a]);
        // Widened in 64 bits and clamped, so coordinates near the int32 limits do not overflow.
        // Two equal values of 5 become 4 to 6, and 5 and 6 become 4 to 7.
        if (int64_t(hi[a]) - lo[a] < 2) {
            lo[a] = int32_t(std::max<int64_t>(int64_t(lo[a]) - 1, INT32_MIN));
            hi[a] = int32_t(std::min<int64_t>(int64_t(hi[a]) + 1, INT32_MAX));
        }
    }
    return box;
}

bool HasInstanceCollision() { return gTrackInstanceSetI.collisionOctree != QK_MEMORY_NONE; }

uint32_t GatherSightLine(const QKIVector *start, const QKIVector *end, const QKIBox *box, uint32_t *buffer,
                         uint32_t capacity)
{
    uint32_t n = 0;
    if (gQKCollideFlags & DYNAMIC_OBJECTS_TRACK) {
        Model *sight = gTrackParts[TRACK_PART_S].model;
        if (const CollisionModelType *type = CollectorOf(sight)) {
            // The track's sight model is searched with the untransformed segment, so its header is
            // the bare world tag with no matrix.
            const uint32_t header = QKCOLLIDE_TAG_WORLD;
            n += Node(buffer, capacity, &header, 1,
                      [&](uint32_t room) { return type->collectSegment(sight, start, end, sFound, room); });
        }
        if (HasInstanceCollision())
            n += std::min(InstancesGatherSegment(&gTrackInstanceSetI, start, end, buffer + n, capacity - n),
                          capacity - n);
    }
    // Sight lines test the bodies' render matrix and sight model, where long sweeps use the
    // collision matrix and collision model.
    if (gQKCollideFlags & DYNAMIC_OBJECTS_BODIES)
        n += GatherRegistered(start, end, box, DYNAMIC_MSG_RENDER_MATRIX, DYNAMIC_MSG_SIGHT_MODEL, buffer + n,
                              capacity - n);
    return n;
}

// ---- the handler's transforms: the engine's body frames, moved by the
// owner's offset

QKVector sOffset;

// Uses the offset of the owner last given to DynamicObjectsPrepare, so the transforms are valid
// only for that owner until the next call. w is left alone.
void AddOffset(QKVector *out)
{
    out->x += sOffset.x;
    out->y += sOffset.y;
    out->z += sOffset.z;
}

void ToStart(const QKVector *in, QKVector *out)
{
    QKDynamicsToBodyStart(in, out);
    AddOffset(out);
}

void ToEnd(const QKVector *in, QKVector *out)
{
    QKDynamicsToBodyEnd(in, out);
    AddOffset(out);
}

void SelectMaterial(int32_t surface) { MaterialsSelect(uint32_t(surface)); }
void DefaultContact(int32_t) { DynamicObjectsDefaultContact(); }

}  // namespace

// ---- nodes

DynamicObjectNode *DynamicObjectsAlloc(QKGameObject *owner, uint32_t handler)
{
    // Returns null without a pool or when the pool has no node to give, so callers must check.
    if (!sPoolMade) return nullptr;
    DynamicObjectNode *node = static_cast<DynamicObjectNode *>(QKPoolAlloc(&gDynamicObjectsPool));
    if (!node) return nullptr;
    node->owner = owner;
    node->handler = uint8_t(handler);
    node->spare[0] = node->spare[1] = node->spare[2] = 0;
    // DynamicObjectsGatherBox reads the handler number from the body, not from the node. It is
    // copied only here, so a body the owner gains afterwards is not given it by this call.
    if (RigidBody *body = BodyOf(owner->handle)) body->spareByte = uint8_t(handler);
    return node;
}

void DynamicObjectsFree(DynamicObjectNode *node)
{
    if (!node || !sPoolMade) return;
    // Cleared before the node goes back, as a null owner is what GatherRegistered skips.
    node->owner = nullptr;
    QKPoolFree(&gDynamicObjectsPool, node);
}

void DynamicObjectsInit()
{
    QKCollideCollectBoxHook = DynamicObjectsGatherBox;
    QKCollideCollectHook = DynamicObjectsGatherSweep;
    QKDynamicsMaterialHook = SelectMaterial;
    gQKCollideTransform.slabDepth = DynamicObjectsPolygonThickness;
    QKDynamicsDefaultMaterialHook = DefaultContact;
    QKCollideRegisterHandler(&gDynamicObjectsHandler);
    // The pool record is wiped and its size, count and name filled in before QKPoolCreate reads
    // them. Calling this again needs a DynamicObjectsShutdown in between, or the earlier pool's
    // record is lost undestroyed.
    gDynamicObjectsPool = QKPool{};
    gDynamicObjectsPool.elementSize = sizeof(DynamicObjectNode);
    gDynamicObjectsPool.elementCount = DYNAMIC_OBJECTS_NODES;
    gDynamicObjectsPool.name = "Dynamic Objects";
    QKPoolCreate(&gDynamicObjectsPool);
    sPoolMade = true;
}

void DynamicObjectsShutdown()
{
    // The hooks stay installed; the cleared flag is what keeps later calls off the destroyed pool.
    if (sPoolMade) QKPoolDestroy(&gDynamicObjectsPool);
    sPoolMade = false;
}

// ---- the hooks

float DynamicObjectsPolygonThickness(uint32_t) { return 1000.0f; }

void DynamicObjectsDefaultContact()
{
    gQKDynamicsFriction = 0.1f;
    gQKDynamicsRestitution = 0.3f;
}

uint32_t DynamicObjectsGatherBox(const QKIBox *box, uint32_t, uint32_t *buffer, uint32_t capacity)
{
    uint32_t n = 0;
    // The count is clamped because a returned value above capacity would make the later capacity -
    // n wrap.
    if (gQKCollideFlags & DYNAMIC_OBJECTS_TRACK) n = std::min(SceneryContactTrack(box, 0, buffer, capacity), capacity);
    // Bodies come only from the group now being collected, so outside a collection the track
    // polygons are the whole result.
    if (!(gQKCollideFlags & DYNAMIC_OBJECTS_BODIES) || !gQKDynamicsCollecting) return n;
    for (StepEntry *m = gQKDynamicsCollecting->members; m; m = m->nextMember) {
        RigidBody *body = m->body;
        const QKObjectHandle owner = body->owner;
        if (owner == gQKDynamicsGroupFilter || !(body->collisionFlags & DYNAMIC_OBJECTS_BODIES)) continue;
        if (!QKDynamicsInGroup(body) || !QKIBoxOverlap(&body->sweptBox, box)) continue;
        if (body->spareByte >= QKCOLLIDE_MAX_HANDLERS) continue;  // no handler stands for it
        Model *model = reinterpret_cast<Model *>(Ask(owner, DYNAMIC_MSG_COLLISION_MODEL));
        const CollisionModelType *type = CollectorOf(model);
        if (!type) continue;
        QKDynamicsRefreshGroup(body);
        // The query box is brought into the body's frame at both ends of the window and the two
        // are joined in local, so polygons met in either pose are found. Spans of 0 to 10 and 4 to
        // 14 on an axis give 0 to 14.
        QKIBox local, atEnd;
        QKIBoxTransform(box, &body->windowStart, &local);
        QKIBoxTransform(box, &body->windowEnd, &atEnd);
        QKIBoxUnion(&atEnd, &local);
        // The model lies where the handler takes points: offset from the
        // body's frame.
        if (const float *o = reinterpret_cast<const float *>(Ask(owner, DYNAMIC_MSG_OFFSET))) {
            const QKIVector d = {Round(o[0]), Round(o[1]), Round(o[2]), 0};
            QKIVectorAddTo(&d, &local.min);
            QKIVectorAddTo(&d, &local.max);
        }
        const Bound *bound = reinterpret_cast<const Bound *>(Ask(owner, DYNAMIC_MSG_BOUND));
        // The box is already in the model's frame, hence no matrix. Unlike in GatherRegistered, a
        // missing bound does not exclude the body.
        if (bound && !QKBoundTestBox(bound, nullptr, &local)) continue;
        // The handler number sits above a two-bit tag, so handler 3 contributes 12 to the first
        // word. The second word is the owner handle.
        const uint32_t header[2] = {uint32_t(body->spareByte) << 2 | QKCOLLIDE_TAG_HANDLER, owner};
        n += Node(buffer + n, capacity - n, header, 2,
                  [&](uint32_t room) { return type->collectBox(model, &local, 0, sFound, room); });
    }
    return n;
}

uint32_t DynamicObjectsGatherSweep(const QKIVector *start, const QKIVector *end, uint32_t *buffer, uint32_t capacity)
{
    const QKIBox box = SweepBox(start, end);
    if (gQKCollideFlags & DYNAMIC_OBJECTS_SIGHT_LINE) return GatherSightLine(start, end, &box, buffer, capacity);
    // Summed in 64 bits because three full-range extents overflow an int32. SweepBox has already
    // widened flat axes, so a sweep from (0, 0, 0) to (30, 0, 4) measures 30 + 2 + 4 = 36, and one
    // of no length measures 6.
    const int64_t extents = int64_t(box.max.x) - box.min.x + int64_t(box.max.y) - box.min.y +
                            int64_t(box.max.z) - box.min.z;
    // A short sweep becomes a box query, which takes its bodies from the collecting group rather
    // than the pool.
    if (extents < DYNAMIC_OBJECTS_SHORT_SWEEP) return DynamicObjectsGatherBox(&box, 0, buffer, capacity);
    uint32_t n = 0;
    if (gQKCollideFlags & DYNAMIC_OBJECTS_TRACK) {
        n = std::min(SceneryContactObject(start, end, buffer, capacity), capacity);
        if (HasInstanceCollision())
            n += std::min(InstancesGatherSegment(&gTrackInstanceSetI, start, end, buffer + n, capacity - n),
                          capacity - n);
    }
    // During a dynamics step a long sweep returns track polygons only.
    if ((gQKCollideFlags & DYNAMIC_OBJECTS_BODIES) && !gQKDynamicsInStep)
        n += GatherRegistered(start, end, &box, DYNAMIC_MSG_MATRIX, DYNAMIC_MSG_COLLISION_MODEL, buffer + n,
                              capacity - n);
    return n;
}

// ---- the handler

uint32_t DynamicObjectsPrepare(uint32_t owner)
{
    const uint32_t moving = QKDynamicsHandlerPrepare(owner);
    // Set after QKDynamicsHandlerPrepare so that these transforms stand whatever that call
    // installed.
    gQKCollideTransform.toNodeStart = ToStart;
    gQKCollideTransform.toNodeEnd = ToEnd;
    const float *o = reinterpret_cast<const float *>(Ask(owner, DYNAMIC_MSG_OFFSET));
    // Copied, so the owner's reply need not outlive this call. An owner without an offset gets
    // zero; otherwise the previous owner's would carry over.
    sOffset = o ? QKVector{o[0], o[1], o[2], 0.0f} : QKVector{0.0f, 0.0f, 0.0f, 0.0f};
    return moving;
}

// A direction has no position, so the owner's offset plays no part. Without a body, out is left
// unwritten.
void DynamicObjectsRotate(uint32_t owner, const QKVector *direction, QKVector *out)
{
    const RigidBody *body = BodyOf(owner);
    if (!body) return;
    QKDynamicsRotateVector(&body->current->matrix, direction, out);
    out->w = 1.0f;
}

// Without a body the contact keeps the otherVelocity it came with. The arm r runs from the body's
// current position to the contact point, and the operand order of the cross product decides the
// sign.
void DynamicObjectsPointVelocity(BodyContact *contact)
{
    const RigidBody *body = BodyOf(contact->instanceWord);
    if (!body) return;
    QKVector r;
    QKVectorSub(&contact->point, &body->current->position, &r);
    QKVectorCross(&r, &body->angularVelocity, &contact->otherVelocity);
    contact->otherVelocity.w = 1.0f;
}
