/*
 * Runs the loose pieces that break off a car as game objects of their own, each with a rigid body,
 * a frame node and a dynamic-object entry. A spawn description is handed over just before
 * creation. Creation checks it against the car pool and the car's model, then builds the body from
 * the part's collision mesh. From then on updates apply gravity and damping, and drawing borrows
 * the matching node of the car's own model, so a piece needs its car to be seen. Saving and
 * loading pass through the same creation path, and a non-null body pointer is what marks a piece
 * as live throughout.
 */
#include "game/cars/CarPart.h"

#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKMeshTreeInstance.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "game/cars/Car.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/DynamicObjects.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// CAR_PART_PERIOD is more than a scheduling value here: PlaceAtRenderTime takes it off the
// object's due time to find when the current period began.
QKGameObjectClass gCarPartClass = {CAR_PART_CLASS_FLAGS, QKCLASS_UNREGISTERED, CarPartUpdate, CarPartDraw,
                                   CarPartCreate,        CarPartDestroy,       CarPartSave,   CarPartLoad,
                                   CarPartClassInit,     CarPartClassShutdown, CAR_PART_PERIOD, "CarPart",
                                   CAR_PART_SAVE_FIXED};
// Number of parts holding a body. Creation raises it once a spawn is accepted and Release lowers
// it; CAR_PART_LIMIT caps it.
uint32_t gCarPartCount = 0;

namespace {

// The record is laid straight over the object's data bytes by CarPartRecordOf, so a larger one
// would run past them.
static_assert(sizeof(CarPartRecord) <= QKGAMEOBJECT_DATA_SIZE, "a part's record fits its object");

// Borrowed, not copied: the description must stay alive until CarPartCreate picks it up and sets
// this back to null.
const CarPartSpawn *sPendingSpawn = nullptr;
// The single answer slot of MsgBound, overwritten by each successful call.
Bound sBoundAnswer;

// Byte offsets in a saved part. The body state at 12 has a variable length n; behind it, from 12 +
// n, come a point's three floats, a zero word and the body's checksum. Bytes 6 and 7 hold no field
// and are saved as zero. CAR_RENDER_LIST is no offset but the index of the render list the parts
// are drawn into.
enum : uint32_t {
    SAVE_CAR = 0,
    SAVE_PART = 2,
    SAVE_LIVERY_SET = 3,
    SAVE_LIVERY = 4,
    SAVE_MASS = 8,
    SAVE_BODY = 12,
    CAR_RENDER_LIST = 3,
};

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12.
void Put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v)
{
    for (uint32_t i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
// Copies the bits rather than converting the value, so a float comes back identical; the bitwise
// point comparison in CarPartLoad depends on that.
void PutF32(uint8_t *p, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(p, v);
}
uint32_t Get16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t *p) { return Get16(p) | Get16(p + 2) << 16; }
float GetF32(const uint8_t *p)
{
    const uint32_t v = Get32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// The car record whose model state this is, null for none.
CarRecord *CarOfInstance(const CarModelInstance *instance)
{
    // The pointer is only compared, not followed, so a spawn description naming something outside
    // the pool is turned down before its model is read.
    for (CarRecord &r : gCarPool)
        if (&r.model == instance && r.index >= 0) return &r;
    return nullptr;
}

// The part's collision node in the car's model: its "cv_" node, mesh 0
// giving the box and the points. Null when the car has no such part.
const CarModelPart *BreakablePart(const CarModelInstance *instance, int32_t index)
{
    // The index may come from a saved file, hence the range test before the parts array is
    // touched.
    if (!instance || !instance->model || index < 0 || index >= int32_t(instance->model->partCount)) return nullptr;
    const CarModelPart *part = &instance->model->parts[index];
    if (!part->cvNode || part->cvNode->meshCount < 1 || !QKMeshTreeGetMesh(part->cvNode, 0)) return nullptr;
    return part;
}

// Goes through the stored handle on each call instead of keeping a pointer, so callers have to
// cope with null once the car can't be found.
CarModelInstance *InstanceOf(const CarPartRecord *r)
{
    CarRecord *car = CarFromHandle(r->car);
    return car ? &car->model : nullptr;
}

// The world position of body point 1 (a collision vertex), or of the only
// point a one-point part has.
QKVector SecondPoint(const RigidBody *body)
{
    // A body without points answers the origin, which keeps save and load in agreement for it.
    if (!body->pointCount) return QKVector{0.0f, 0.0f, 0.0f, 1.0f};
    return body->current->points[body->pointCount > 1 ? 1 : 0];
}

void Refuse(char *why, uint32_t whySize, const char *field, int32_t value)
{
    std::snprintf(why, whySize, "car part %s %d", field, value);
}

// Answers with the physics pose, not the extrapolated one that MsgDrawMatrix gives. The position
// is kept apart from the matrix, so it is written into the translation row first. The pointer
// leads into the body itself and is good only while the body exists.
uintptr_t MsgMatrix(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    QKGameObject *o = QKGameObjectGetRecord(h & 0xffffu);
    if (!o || o->handle != h || o->objectClass != &gCarPartClass) return 0;
    CarPartRecord *r = CarPartRecordOf(o);
    if (!r->body) return 0;
    BodyPose *pose = r->body->current;
    pose->matrix.m[3][0] = pose->position.x;
    pose->matrix.m[3][1] = pose->position.y;
    pose->matrix.m[3][2] = pose->position.z;
    pose->matrix.m[3][3] = 1.0f;
    return uintptr_t(&pose->matrix);
}

// Moves the frame to where the body should be at the render time. The time since the period began
// is turned into a fraction of the period, and a whole period counts as 20 stamp units: halfway
// through, the pose is asked for at its stamp plus 10. The signed cast lets a render time before
// the period's start give a negative fraction instead of a huge one.
void PlaceAtRenderTime(QKGameObject *o, uint32_t renderTime)
{
    CarPartRecord *r = CarPartRecordOf(o);
    const float fraction = (float(int32_t(renderTime - (o->due - CAR_PART_PERIOD)))) / float(CAR_PART_PERIOD);
    const BodyPose *pose = r->body->current;
    QKDynamicsExtrapolate(r->body, &r->frame->local, pose->stamp + uint32_t(int32_t(fraction * 20.0f)));
    // The local matrix was written directly, so the frame has to be told that its derived matrices
    // are out of date.
    QKFrameInvalidate(r->frame);
}

uintptr_t MsgDrawMatrix(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    QKGameObject *o = QKGameObjectGetRecord(h & 0xffffu);
    if (!o || o->handle != h || o->objectClass != &gCarPartClass || !CarPartRecordOf(o)->body) return 0;
    PlaceAtRenderTime(o, gQKRenderTime);
    return uintptr_t(QKFrameGetWorld(CarPartRecordOf(o)->frame));
}

// The low 16 bits of a handle pick the object slot; comparing the whole handle then rejects an old
// handle whose slot has been reused. The body test also excludes parts that were refused or
// released.
CarPartRecord *LiveRecord(QKObjectHandle h)
{
    QKGameObject *o = QKGameObjectGetRecord(h & 0xffffu);
    if (!o || o->handle != h || o->objectClass != &gCarPartClass) return nullptr;
    CarPartRecord *r = CarPartRecordOf(o);
    return r->body ? r : nullptr;
}

uintptr_t MsgBody(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarPartRecord *r = LiveRecord(h);
    return r ? uintptr_t(r->body) : 0;
}

// Hands out a copy, so the caller can't alter the bound in the car's model. It must be read before
// the next bound request replaces it.
uintptr_t MsgBound(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarPartRecord *r = LiveRecord(h);
    const CarModelPart *part = r ? BreakablePart(InstanceOf(r), r->partIndex) : nullptr;
    if (!part) return 0;
    sBoundAnswer = part->cvNode->bound;
    return uintptr_t(&sBoundAnswer);
}

// Unlike the bound, this is the model's own node, shared by whoever uses that model, and has to be
// treated as read-only.
uintptr_t MsgCollisionModel(QKObjectHandle h, uint32_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    CarPartRecord *r = LiveRecord(h);
    const CarModelPart *part = r ? BreakablePart(InstanceOf(r), r->partIndex) : nullptr;
    return part ? uintptr_t(part->cvNode) : 0;
}

// Leaves the object holding nothing (the count, node, frame and body freed).
void Release(CarPartRecord *r)
{
    // Makes a second call harmless, and keeps the count right for an object destroyed before it
    // was given a body.
    if (!r->body) return;
    gCarPartCount--;
    DynamicObjectsFree(r->node);
    QKFrameDestroy(r->frame);
    QKDynamicsDestroyBody(r->body);
    r->body = nullptr;
    r->frame = nullptr;
    r->node = nullptr;
}

}  // namespace

// Must be followed directly by the creation it is meant for, since there is room for one pending
// description.
uint32_t CarPartSpawnArgument(const CarPartSpawn *spawn)
{
    sPendingSpawn = spawn;
    return 1;
}

CarPartRecord *CarPartRecordOf(QKGameObject *object) { return reinterpret_cast<CarPartRecord *>(object->data); }

void CarPartCreate(QKGameObject *object, uint32_t)
{
    CarPartRecord *r = CarPartRecordOf(object);
    *r = CarPartRecord{QK_NO_OBJECT, -1, 255, 0, nullptr, nullptr, nullptr};
    // The damage code hands its record over while it creates the part; a
    // load hands its own.
    const CarPartSpawn *spawn = sPendingSpawn ? sPendingSpawn : CarModelPartSpawnInHand();
    // Cleared before any check can fail, so a refused spawn isn't picked up by the next creation.
    sPendingSpawn = nullptr;
    const CarRecord *car = spawn ? CarOfInstance(spawn->instance) : nullptr;
    const CarModelPart *part = car ? BreakablePart(spawn->instance, spawn->partIndex) : nullptr;
    // Refusal comes before the count is raised or anything is allocated, so there is nothing to
    // undo: Release sees no body and returns.
    if (gCarPartCount >= CAR_PART_LIMIT || !part) {
        QKGameObjectDestroy(object);
        return;
    }
    gCarPartCount++;
    r->car = car->handle;
    r->partIndex = spawn->partIndex;
    r->liveryTextureSet = spawn->liveryTextureSet;
    r->liveryIndex = spawn->liveryIndex;

    r->frame = QKFrameCreate(gQKRootFrame);
    // The spawn matrix has to be in the frame before QKDynamicsSyncFromFrame below gives the body
    // its starting pose.
    r->frame->local = spawn->matrix;
    QKFrameInvalidate(r->frame);

    RigidBody *body = r->body = QKDynamicsCreateBody(gDynamicsWorld);
    body->mass = spawn->mass;
    // A zero mass gets a zero inverse instead of a division by zero.
    body->inverseMass = spawn->mass != 0.0f ? 1.0f / spawn->mass : 0.0f;
    body->owner = object->handle;
    body->contactCallback = nullptr;
    body->frameNode = r->frame;
    r->node = DynamicObjectsAlloc(object, gQKDynamicsCollisionHandler.index);

    Mesh *mesh = QKMeshTreeGetMesh(part->cvNode, 0);
    if (!(mesh->flags & QK_MESH_BOUND_VALID)) QKMeshComputeBound(mesh, QK_BOUND_SPHERE | QK_BOUND_BOX);
    // Eight temporary points, the corners of the mesh's box shrunk to 0.8, serve only to work out
    // the inertia. Bits 0, 1 and 2 of i choose the sign of x, y and z: with half extents (1, 0.5,
    // 0.25), i = 5 gives (-0.8, 0.4, -0.2).
    const QKVector h = mesh->bound.halfExtents;
    for (uint32_t i = 0; i < 8; i++) {
        const QKVector p = {i & 1 ? -0.8f * h.x : 0.8f * h.x, i & 2 ? -0.8f * h.y : 0.8f * h.y,
                            i & 4 ? -0.8f * h.z : 0.8f * h.z, 1.0f};
        QKDynamicsAddPoint(body, &p, 1.0f, nullptr);
    }
    QKDynamicsComputeInertia(body);
    // Drops the corners now that the inertia is known; the mesh's vertices take their place as the
    // points the body keeps. Vertices beyond QKDYNAMICS_MAX_POINTS are left out.
    body->pointCount = 0;
    const QKVector *positions = QKMeshPositions(mesh);
    const uint32_t count = mesh->positionCount < QKDYNAMICS_MAX_POINTS ? mesh->positionCount : QKDYNAMICS_MAX_POINTS;
    for (uint32_t i = 0; i < count; i++) {
        const QKVector p = {positions[i].x, positions[i].y, positions[i].z, 1.0f};
        QKDynamicsAddPoint(body, &p, 0.6f, nullptr);
    }
    QKDynamicsSyncFromFrame(body);
    body->velocity = spawn->linearVelocity;
    body->angularVelocity = spawn->angularVelocity;
}

void CarPartDestroy(QKGameObject *object) { Release(CarPartRecordOf(object)); }

void CarPartUpdate(QKGameObject *object)
{
    RigidBody *body = CarPartRecordOf(object)->body;
    if (!body) return;
    // Weight is mass times gravity, applied at the body's own position so that it pulls without
    // turning the part.
    const QKVector f = {gQKDynamicsGravity.x * body->mass, gQKDynamicsGravity.y * body->mass,
                        gQKDynamicsGravity.z * body->mass, 0.0f};
    QKDynamicsAddMarker(body, &f, 1, &body->current->position);
    // Damping is skipped for a sleeping body. An awake one loses 1% of its linear and angular
    // velocity per update, which leaves about 37% after 100 updates.
    if (body->asleep) return;
    for (float *v : {&body->velocity.x, &body->velocity.y, &body->velocity.z, &body->angularVelocity.x,
                     &body->angularVelocity.y, &body->angularVelocity.z})
        *v *= 0.99f;
}

void CarPartDraw(QKGameObject *object, uint32_t renderTime)
{
    CarPartRecord *r = CarPartRecordOf(object);
    if (!r->body) return;
    PlaceAtRenderTime(object, renderTime);
    // With the car gone there is no model to draw from; the part stays invisible while its body
    // goes on being simulated.
    CarModelInstance *instance = InstanceOf(r);
    if (!instance || !instance->instance) return;
    InstanceNode *node = instance->parts[r->partIndex].nodes[1];
    if (!node || !node->source) return;
    // The frustum test works through the global object-to-view matrix, so the part's matrix is put
    // there for the test and the old one restored before either way out.
    const QKMatrix *saved = gQKObjectToView;
    gQKObjectToView = QKFrameGetChain(r->frame);
    uint16_t mask = 0;
    const int inside = QKBoundInFrustum(&node->source->bound, &mask);
    gQKObjectToView = saved;
    if (!inside) return;
    // 255 means the part has no livery texture set of its own, so just the livery index is
    // applied.
    if (r->liveryTextureSet != 255) CarModelSetLiveryTexture(instance, r->liveryTextureSet, r->liveryIndex);
    else CarModelSelectLivery(instance, r->liveryIndex);
    // The node belongs to the car's model. Its frame and draw routine are swapped for the length
    // of one call, so that it is drawn at the loose part's place, and must both be put back or the
    // car itself would be drawn wrongly.
    FrameNode *frame = node->frame;
    const MeshTreeNodeRoutine draw = node->draw;
    node->frame = r->frame;
    node->draw = QKMeshTreeNodeDraw;
    const MeshTreeInstanceData *data = QKMeshTreeInstanceData(instance->instance);
    node->draw(node, data ? data->parameter : nullptr, &gRenderLists[CAR_RENDER_LIST]);
    node->draw = draw;
    node->frame = frame;
}

// Returns the bytes written: the fixed size plus the n bytes of body state. A part whose car can't
// be found is saved with car index -1, which CarPartCheckRecord refuses, so it doesn't come back
// on loading.
uint32_t CarPartSave(QKGameObject *object, uint8_t *out)
{
    const CarPartRecord *r = CarPartRecordOf(object);
    std::memset(out, 0, CAR_PART_SAVE_FIXED);
    const CarModelInstance *instance = InstanceOf(r);
    Put16(out + SAVE_CAR, uint32_t(instance ? instance->carIndex : -1));
    out[SAVE_PART] = uint8_t(r->partIndex);
    out[SAVE_LIVERY_SET] = r->liveryTextureSet;
    Put16(out + SAVE_LIVERY, uint16_t(r->liveryIndex));
    // A part without a body (never live) saves a record its load refuses.
    if (!r->body) return CAR_PART_SAVE_FIXED;
    PutF32(out + SAVE_MASS, r->body->mass);
    const uint32_t n = QKDynamicsSaveBody(r->body, out + SAVE_BODY);
    // Stored beside the body state as a cross-check: CarPartLoad compares it with the same point
    // of the restored body.
    const QKVector p = SecondPoint(r->body);
    PutF32(out + SAVE_BODY + n, p.x);
    PutF32(out + SAVE_BODY + n + 4, p.y);
    PutF32(out + SAVE_BODY + n + 8, p.z);
    Put32(out + SAVE_BODY + n + 12, 0);
    Put32(out + SAVE_BODY + n + 16, QKDynamicsChecksum(r->body));
    return CAR_PART_SAVE_FIXED + n;
}

// Judges a record from its bytes alone, so it can run before any car exists. Returns 0 if
// acceptable, else -1 with the reason in why. The count nth starts at 0, so the message reports
// nth + 1.
int32_t CarPartCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize)
{
    if (nth >= CAR_PART_LIMIT) return Refuse(why, whySize, "count", int32_t(nth + 1)), -1;
    // Has to come first among the data checks: the fields read below all lie within the fixed
    // size.
    if (size < CAR_PART_SAVE_FIXED) return Refuse(why, whySize, "record length", int32_t(size)), -1;
    // Sign extension turns a stored 0xffff into -1, which the range test then catches; the part
    // index byte works the same way.
    const int32_t car = int16_t(Get16(in + SAVE_CAR));
    if (car < 0 || car >= int32_t(CAR_POOL_SIZE)) return Refuse(why, whySize, "car index", car), -1;
    const int32_t part = int8_t(in[SAVE_PART]);
    if (part < 0 || part >= int32_t(CAR_MODEL_MAX_PARTS)) return Refuse(why, whySize, "part index", part), -1;
    const uint32_t n = QKDynamicsBodyRecordLength(in + SAVE_BODY, size - SAVE_BODY);
    if (n == 0) return Refuse(why, whySize, "body state of length", int32_t(size - SAVE_BODY)), -1;
    // The body's own length must account for the whole record, with no bytes short or left over.
    if (size != CAR_PART_SAVE_FIXED + n) return Refuse(why, whySize, "record length", int32_t(size)), -1;
    const float mass = GetF32(in + SAVE_MASS);
    // Written as a negated comparison so that NaN fails too, along with zero and negative masses;
    // infinity is caught by the second test.
    if (!(mass > 0.0f) || !std::isfinite(mass)) return Refuse(why, whySize, "mass", int32_t(mass)), -1;
    return 0;
}

void CarPartLoad(QKGameObject *object, const uint8_t *in, uint32_t size)
{
    CarPartRecord *r = CarPartRecordOf(object);
    *r = CarPartRecord{QK_NO_OBJECT, -1, 255, 0, nullptr, nullptr, nullptr};
    char why[96];
    // The parts already live serve as this record's number, so the limit holds during loading as
    // well.
    if (CarPartCheckRecord(in, size, gCarPartCount, why, sizeof why) != 0) {
        QKDebugPrint("CarPart: saved part refused: %s.", why);
        QKGameObjectDestroy(object);
        return;
    }
    // What the stream check could not see before the cars were back: the car
    // and its breakable part.
    CarModelInstance *instance = CarModelOfSlot(int16_t(Get16(in + SAVE_CAR)));
    const int32_t partIndex = int8_t(in[SAVE_PART]);
    if (!instance || !CarOfInstance(instance) || !BreakablePart(instance, partIndex)) {
        QKDebugPrint("CarPart: saved part refused: car %d has no breakable part %d.", int16_t(Get16(in + SAVE_CAR)),
                     partIndex);
        QKGameObjectDestroy(object);
        return;
    }
    // Matrix and velocities are only placeholders that let creation build the frame, body and
    // node; the saved body state is loaded over them afterwards.
    CarPartSpawn spawn{};
    spawn.instance = instance;
    spawn.partIndex = int8_t(partIndex);
    spawn.liveryTextureSet = in[SAVE_LIVERY_SET];
    spawn.liveryIndex = int16_t(Get16(in + SAVE_LIVERY));
    QKMatrixIdentity(&spawn.matrix);
    spawn.mass = GetF32(in + SAVE_MASS);
    CarPartCreate(object, CarPartSpawnArgument(&spawn));
    // Creation may have refused and destroyed the object, in which case there is no body to load
    // into.
    if (!object->objectClass || !r->body) return;
    const uint32_t n = size - CAR_PART_SAVE_FIXED;
    if (QKDynamicsLoadBody(r->body, in + SAVE_BODY, n) == 0) {
        QKDebugPrint("CarPart: saved part refused: its body state.");
        QKGameObjectDestroy(object);
        return;
    }
    // Set again after the load so that the owner is this object's present handle, whatever the
    // loaded state left there.
    r->body->owner = object->handle;
    const QKVector p = SecondPoint(r->body);
    const float saved[3] = {GetF32(in + SAVE_BODY + n), GetF32(in + SAVE_BODY + n + 4), GetF32(in + SAVE_BODY + n + 8)};
    // Compares bits, not values, so the restored point must match exactly; even 0 against -0
    // counts as a mismatch and the part is dropped.
    if (std::memcmp(&p.x, &saved[0], 4) != 0 || std::memcmp(&p.y, &saved[1], 4) != 0 ||
        std::memcmp(&p.z, &saved[2], 4) != 0) {
        QKDebugPrint("CarReceive:Node position mismatch");
        QKGameObjectDestroy(object);
    }
}

// The handlers are registered under classId, so the class needs its id before this runs. Each
// handler checks the handle itself and answers 0 for anything but a live part.
void CarPartClassInit()
{
    gCarPartCount = 0;
    QKGameObjectSetHandler(gCarPartClass.classId, 1, MsgMatrix, nullptr);
    QKGameObjectSetHandler(gCarPartClass.classId, 2, MsgDrawMatrix, nullptr);
    QKGameObjectSetHandler(gCarPartClass.classId, 5, MsgBody, nullptr);
    QKGameObjectSetHandler(gCarPartClass.classId, 6, MsgBound, nullptr);
    QKGameObjectSetHandler(gCarPartClass.classId, 8, MsgCollisionModel, nullptr);
    QKGameObjectSetRecordCheck(&gCarPartClass, CarPartCheckRecord);
}

void CarPartClassShutdown() {}
