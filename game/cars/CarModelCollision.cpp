/*
 * Lays out a car's rigid-body contact points, turns hard contacts into part damage, and carries
 * that damage through repair, save and restore. Building the body appends the collision vertices
 * first and the four wheels after them, and later code finds its points by that order. A hit picks
 * a part, damaging it bends or breaks it and flags the car for a shape update, and the update
 * morphs the collision meshes and copies moved vertices to the body. Each part's damage and state
 * in the instance drive all of this, so they are set before the shape is updated.
 */
#include "game/cars/CarModelCollision.h"

#include "engine/QK3D/DX/QKMeshTreeDevice.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QKCollideCache.h"
#include "engine/QKDebug.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/shell/Season.h"
#include "platform/crt/crt_rand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Attached wheels touch the ground within 88 degrees of straight down; the
// stub of a lost wheel only within 20.
ConeLimit sWheelCone, sStubCone;
const float kWheelConeAngle = 1.5358897f;
const float kStubConeAngle = 0.3490659f;
// Added to the mount's x for a lost wheel, in wheel id order FL, FR, RL, RR, so left and right
// stubs move in opposite directions.
const float kStubSide[4] = {-3000.0f, 3000.0f, -3000.0f, 3000.0f};
// Floor that applies before a part's own break energy is looked at; weaker contacts never damage a
// part.
const float kHitMinEnergy = 25000.0f;
// About 20 degrees in radians, the bend budget of a part at damage 1.
const float kBendPerDamage = 0.34906587f;

// Points at a local of SpawnLoose and is set only while the loose object is being created; outside
// that call it is null.
const CarPartSpawn *sSpawnInHand = nullptr;

bool IsWheel(int32_t id) { return id >= CAR_PART_WHEEL_FL && id <= CAR_PART_WHEEL_RR; }

bool Deforms(const CarModelInstance *instance) { return (instance->flags & CAR_MODEL_DEFORMATION_ON) != 0; }

// Zero without a model, so loops over the parts run no times and every index check fails. The
// clamp keeps indices inside the fixed part arrays.
uint32_t PartCount(const CarModelInstance *instance)
{
    return instance->model ? std::min<uint32_t>(instance->model->partCount, CAR_MODEL_MAX_PARTS) : 0;
}

// Deformation halves the threshold: a part that needs 60000 breaks from 30000 when it is on. The
// part must exist.
float BreakEnergy(const CarModelInstance *instance, uint32_t p)
{
    const float t = instance->model->parts[p].breakEnergy;
    return Deforms(instance) ? t * 0.5f : t;
}

Mesh *FirstMesh(Model *model)
{
    if (!model || !QKMeshTreeUsable(model)) return nullptr;
    MeshTreeNode *root = QKMeshTreeRoot(QKMeshTreeHeaderOf(model));
    return root ? QKMeshTreeGetMesh(root, 0) : nullptr;
}

// Three floats, x, y and z, that are subtracted to go from model space to body space and added to
// go back. The setup block must be present.
const float *BodyOffset(const CarRecord *car) { return &car->setupBlock->v[28]; }

// The number of body points that stand for collision vertices: the wheels
// follow them.
uint32_t VertexPoints(const CarModelInstance *instance)
{
    // Stopping at 14 leaves room for the four wheels in a body of 18 points.
    return std::min<uint32_t>(instance->model->collisionVertexCount, CAR_MODEL_COLLISION_VERTEX_LIMIT);
}

// The body point of wheel k (0..3), or -1 when the body has no such point.
int32_t WheelPoint(const CarModelInstance *instance, const RigidBody *body, uint32_t k)
{
    // With 12 collision vertices the wheels are points 12 to 15. The result is right only if the
    // body was built with the same vertex count.
    const uint32_t i = VertexPoints(instance) + k;
    return body && i < body->pointCount ? int32_t(i) : -1;
}

// Setting a point replaces its friction and cone too, so the current ones are handed back and only
// the position changes.
void SetPointKeepingFriction(RigidBody *body, uint32_t i, const QKVector &p)
{
    QKDynamicsSetPoint(body, i, &p, body->points[i].friction, body->points[i].cone);
}

// Moves a lost wheel's body point 3000 sideways and 1000 up from its mount, and swaps the
// frictionless wide-cone contact for friction 1 within the narrow cone. FillCones must have run
// before, and part p must be a wheel.
void StubWheel(CarModelInstance *instance, CarRecord *car, uint32_t p)
{
    const uint32_t k = uint32_t(instance->model->parts[p].id - CAR_PART_WHEEL_FL);
    const int32_t i = WheelPoint(instance, car->body, k);
    if (i >= 0) {
        const QKVector &m = car->wheelMount[k];
        const QKVector stub = {m.x + kStubSide[k], m.y + 1000.0f, m.z, 1.0f};
        QKDynamicsSetPoint(car->body, uint32_t(i), &stub, 1.0f, &sStubCone);
    }
    // One flag bit per part; any of them makes the next shape update recompute the body's bounds.
    instance->flags |= CAR_MODEL_PART_CHANGED << p;
}

// Both cones are shared by every car and get the same constants each time, so calling this again
// changes nothing.
void FillCones()
{
    const QKVector down = {0.0f, -1.0f, 0.0f, 0.0f};
    QKDynamicsSetCone(&sWheelCone, &down, kWheelConeAngle);
    QKDynamicsSetCone(&sStubCone, &down, kStubConeAngle);
}

// Collision shapes have two states with nothing between: damage 0.9 still gives frame 0, and frame
// 1 needs full damage with deformation on. The caller checks p.
uint32_t MorphFrameOf(const CarModelInstance *instance, int32_t p)
{
    return instance->parts[p].damage >= 1.0f && Deforms(instance) ? 1u : 0u;
}

// Every LOD node of part p takes the matrix as its frame's local matrix.
void PoseLods(CarModelInstance *instance, uint32_t p, const QKMatrix &m)
{
    // lastLod is itself a valid level, hence the inclusive loop and the limit of 9.
    const int32_t last = std::min<int32_t>(instance->model->lastLod, int32_t(CAR_MODEL_MAX_LODS) - 1);
    for (int32_t l = 0; l <= last; l++) {
        InstanceNode *node = instance->parts[p].nodes[l];
        // Gaps are normal: a wheel has a node only at LOD 1.
        if (!node || !node->frame) continue;
        node->frame->local = m;
        QKFrameInvalidate(node->frame);
    }
    instance->flags |= CAR_MODEL_PART_CHANGED << p;
}

// The low 16 bits select the record. Comparing the whole handle then rejects one whose record now
// belongs to a different object.
QKGameObject *ObjectOf(QKObjectHandle handle)
{
    QKGameObject *o = QKGameObjectGetRecord(handle & 0xffffu);
    return o && o->objectClass && o->handle == handle ? o : nullptr;
}

// Does nothing if the object is already gone. The part's state still holds the old handle
// afterwards, so the caller must overwrite it.
void DestroyLoose(CarModelPartState *part)
{
    if (QKGameObject *o = ObjectOf(QKObjectHandle(part->state))) QKGameObjectDestroy(o);
}

QKGameObjectClass *CarPartClass()
{
    for (uint32_t id = 0; id < QKGAMEOBJECT_MAX_CLASSES; id++) {
        QKGameObjectClass *c = QKGameObjectGetClass(id);
        if (c && c->name && std::strcmp(c->name, "CarPart") == 0) return c;
    }
    return nullptr;
}

// The loose object of breakable p: placed where the car drew the part, moving
// with the body.
void SpawnLoose(CarModelInstance *instance, CarRecord *car, uint32_t p)
{
    const CarModelPart &part = instance->model->parts[p];
    CarPartSpawn spawn{};
    spawn.instance = instance;
    spawn.partIndex = int8_t(p);
    // A team car takes its livery from the season's texture set, with -1 when the team has no
    // record; any other car passes its own livery index and 255 as the set.
    if (car->flags & CAR_TEAM_LIVERY) {
        spawn.liveryTextureSet = uint8_t(gSeasonTextures);
        const SeasonTeamRecord *team = SeasonTeam(car->teamIndex);
        spawn.liveryIndex = team ? int16_t(team->liveryTexture) : int16_t(-1);
    } else {
        spawn.liveryTextureSet = 255;
        spawn.liveryIndex = car->liveryIndex;
    }
    const RigidBody *body = car->body;
    // The LOD bodies are drawn shifted by minus the body offset.
    QKMatrix rest = part.nodes[1] ? part.nodes[1]->local : QKMatrix{};
    if (!part.nodes[1]) QKMatrixIdentity(&rest);
    const float *offset = BodyOffset(car);
    for (uint32_t a = 0; a < 3; a++) rest.m[3][a] -= offset[a];
    // The body's rotation with its position written into the translation row; combined with the
    // shifted rest pose it gives the part's world matrix.
    QKMatrix placed = body->current->matrix;
    placed.m[3][0] = body->current->position.x;
    placed.m[3][1] = body->current->position.y;
    placed.m[3][2] = body->current->position.z;
    placed.m[3][3] = 1.0f;
    QKMatrixMultiply(&placed, &rest, &spawn.matrix);
    spawn.linearVelocity = body->velocity;
    spawn.angularVelocity = body->angularVelocity;
    spawn.mass = part.mass;

    QKGameObjectClass *c = CarPartClass();
    QKGameObject *self = ObjectOf(car->handle);
    if (!c || !self) return;
    // The new object can read its spawn data only during the create call. The pointer is cleared
    // right after because the data dies with this function.
    sSpawnInHand = &spawn;
    QKGameObject *o = QKGameObjectCreateAfter(c, 0, self);
    sSpawnInHand = nullptr;
    // A part refused (five are loose already) destroys itself at once.
    if (o && o->objectClass) instance->parts[p].state = int32_t(o->handle);
}

}  // namespace

// Meant for the loose part's own creation; the data must be copied there, not kept by pointer.
const CarPartSpawn *CarModelPartSpawnInHand() { return sSpawnInHand; }

// ---- the body

void CarModelBuildCollisionBody(CarRecord *car)
{
    RigidBody *body = car->body;
    if (!body || !car->setupBlock || !car->carData) return;
    CarModelInstance *instance = &car->model;
    const CarModelRecord *model = &car->carData->model;
    const float *v = car->setupBlock->v;
    // Points are appended from here on, so a rebuild must start from an empty body.
    body->pointCount = 0;
    body->mass = v[32];
    // A zero mass gives a zero inverse instead of a division by zero.
    body->inverseMass = body->mass != 0.0f ? 1.0f / body->mass : 0.0f;

    const QKVector e = {model->extent.x * v[24] * 0.5f, model->extent.y * v[25] * 0.5f,
                        model->extent.z * v[26] * 0.5f, 0.0f};
    for (uint32_t i = 0; i < 8; i++) {
        // The low three bits of i choose the signs, so i = 5 gives the corner -x, +y, -z.
        const QKVector p = {i & 1 ? -e.x : e.x, i & 2 ? -e.y : e.y, i & 4 ? -e.z : e.z, 1.0f};
        QKDynamicsAddPoint(body, &p, 1.0f, nullptr);
    }
    // Must come while the eight box corners are the body's points, before the collision vertices
    // replace them. Without a collision mesh the corners stay as the contact points.
    QKDynamicsComputeInertia(body);

    MeshTreeNode *node = model->model ? QKMeshTreeFindNode(model->model, "collision_vertices", 0) : nullptr;
    if (Mesh *mesh = node ? QKMeshTreeGetMesh(node, 0) : nullptr) {
        body->pointCount = 0;
        const QKVector *positions = QKMeshPositions(mesh);
        const uint32_t count = std::min<uint32_t>(mesh->positionCount, CAR_MODEL_COLLISION_VERTEX_LIMIT);
        for (uint32_t i = 0; positions && i < count; i++) {
            QKVector p;
            QKMatrixTransformPointTo(&node->local, &positions[i], &p);
            // Low vertices slide more easily: y = -3000 gets 0.2 and y = -2500 gets 0.6. The
            // height is tested in model space, so this must precede the subtraction of the body
            // offset.
            const float friction = p.y < -2500.0f ? 0.2f : 0.6f;
            p = {p.x - v[28], p.y - v[29], p.z - v[30], 1.0f};
            QKDynamicsAddPoint(body, &p, friction, nullptr);
        }
    }

    FillCones();
    // The wheels go in last, in id order, because WheelPoint counts on from the collision
    // vertices. They carry no friction of their own here.
    for (const QKVector &mount : car->wheelMount) {
        const QKVector p = {mount.x, mount.y, mount.z, 1.0f};
        QKDynamicsAddPoint(body, &p, 0.0f, &sWheelCone);
    }
    // The points above are in the undamaged shape; this brings in damage the instance already has.
    CarModelUpdateCollisionShape(instance, car);
}

// Sets each vertex of both collision meshes to the morph frame of its part, then copies the moved
// vertices to the body. Without a car or body only the meshes change. Wheel points are not touched
// here; StubWheel and the repair move those.
void CarModelUpdateCollisionShape(CarModelInstance *instance, CarRecord *car)
{
    if (!instance->model) return;
    const CarModelRecord *model = instance->model;
    RigidBody *body = car ? car->body : nullptr;
    const uint32_t parts = PartCount(instance);
    if (Mesh *mesh = FirstMesh(instance->collisionVertices)) {
        const uint32_t count = std::min<uint32_t>(mesh->positionCount, VertexPoints(instance));
        for (uint32_t v = 0; v < count; v++) {
            const int32_t p = model->collisionVertexPart[v];
            // A vertex that belongs to no part keeps its place.
            if (p < 0 || uint32_t(p) >= parts) continue;
            QKMeshSetMorphFrame(mesh, v, MorphFrameOf(instance, p));
            // Read after the morph frame is set, so that the body gets the new position.
            const QKVector *positions = QKMeshPositions(mesh);
            if (!body || !car->setupBlock || v >= body->pointCount || !positions) continue;
            const float *o = BodyOffset(car);
            SetPointKeepingFriction(body, v, {positions[v].x - o[0], positions[v].y - o[1], positions[v].z - o[2], 1.0f});
        }
    }
    // Covers the changed bits of 16 parts, more than the 12 a model can have. They are cleared
    // below even when there is no body to update.
    const uint32_t changed = CAR_MODEL_PART_CHANGED * 0xffffu;
    if ((instance->flags & changed) && body && body->bodyPoints && body->current) QKDynamicsUpdateBounds(body);
    instance->flags &= ~changed;

    Model *polys = instance->collisionPolys;
    Mesh *mesh = FirstMesh(polys);
    const MeshTreeHeader *tree = mesh ? QKMeshTreeHeaderOf(polys) : nullptr;
    if (!tree || tree->groupCount == 0) return;
    const uint32_t count = std::min<uint32_t>(mesh->positionCount, CAR_MODEL_MAX_POLY_VERTICES);
    for (uint32_t v = 0; v < count; v++) {
        const int32_t p = model->polyVertexPart[v];
        if (p >= 0 && uint32_t(p) < parts) QKMeshSetMorphFrame(mesh, v, MorphFrameOf(instance, p));
    }
    // The cached faces were made from the old positions: free them, and let
    // the items forget them, so that the next query builds them again.
    for (CollisionCacheRecord &r : gQKCollideCache)
        if (r.owner == polys) r.owner = nullptr;
    QKMeshTreeForgetItems(tree);
}

// ---- damage

int32_t CarModelHit(CarModelInstance *instance, CarRecord *car, const BodyContact *contact, float energy)
{
    // Written as a negated comparison so that a NaN energy is refused too. The result is -1 when
    // nothing was damaged, otherwise the part's id, not its index.
    if (!(energy >= kHitMinEnergy) || !instance->model || !car->body) return -1;
    const CarModelRecord *model = instance->model;
    const RigidBody *body = car->body;
    const uint32_t parts = PartCount(instance);
    const int32_t point = contact->pointIndex;
    int32_t p = -1;
    float t = 0.0f;
    if (point >= 0 && point < int32_t(body->pointCount)) {
        if (uint32_t(point) >= VertexPoints(instance)) return -1;  // a wheel point
        // A contact on a known body point leads straight to the part that vertex belongs to.
        p = model->collisionVertexPart[point];
        if (p < 0 || uint32_t(p) >= parts) return -1;
        t = BreakEnergy(instance, uint32_t(p));
        if (energy < t || instance->parts[p].damage >= 1.0f) return -1;
    } else if (point == -1 || point == int32_t(body->pointCount)) {
        // The contact names no single vertex, so its world position is taken into body space and
        // then, by adding the offset, into the model space of the part boxes. The first part in
        // table order that is breakable at this energy and contains the point takes the hit.
        QKVector at;
        QKVectorSub(&contact->point, &body->current->position, &at);
        QKMatrixUnrotateVector(&body->current->matrix, &at);
        const float *o = BodyOffset(car);
        at = {at.x + o[0], at.y + o[1], at.z + o[2], 1.0f};
        for (uint32_t k = 0; k < parts && p < 0; k++) {
            const float tk = BreakEnergy(instance, k);
            if (instance->parts[k].damage < 1.0f && tk < energy && QKBoxContainsPoint(&model->parts[k].box, &at)) {
                p = int32_t(k);
                t = tk;
            }
        }
        if (p < 0) return -1;
    } else {
        return -1;
    }
    // Damage grows from 0 at the threshold to 1 at twice the threshold: with t = 40000, an energy
    // of 60000 adds 0.5.
    CarModelDamagePart(instance, car, p, QKInverseLerp(t, 2.0f * t, energy));
    return model->parts[p].id;
}

// Adds damage up to a total of 1 and then either bends the part or breaks it off. A fully damaged
// part ignores further hits.
void CarModelDamagePart(CarModelInstance *instance, CarRecord *car, int32_t p, float amount)
{
    if (p < 0 || uint32_t(p) >= PartCount(instance)) return;
    CarModelPartState &part = instance->parts[p];
    const CarModelPart &shape = instance->model->parts[p];
    if (part.damage >= 1.0f) return;
    part.damage += amount;
    bool breaks = part.damage >= 1.0f;
    if (breaks) part.damage = 1.0f;
    // A part that is no longer attached still collects damage but has no pose left to change.
    if (part.state != CAR_PART_ATTACHED) return;
    // With deformation off a part can reach full damage, yet it only bends and stays on the car.
    if (!Deforms(instance)) breaks = false;
    if (!breaks) {
        if (!IsWheel(shape.id)) CarModelBendPart(instance, p);
        car->flags2 |= CAR2_SHAPE_UPDATE;
        return;
    }
    instance->flags |= CAR_MODEL_PART_CHANGED << p;
    // The wheel's body point has to become a stub at once, since the shape update moves only
    // collision vertices.
    if (IsWheel(shape.id)) StubWheel(instance, car, uint32_t(p));
    car->flags2 |= CAR2_SHAPE_UPDATE;
    // Only a part with a "cv_" node becomes a loose object; wheels have none.
    if (shape.cvNode && car->body && car->setupBlock) SpawnLoose(instance, car, uint32_t(p));
}

// Starts from the model's rest pose every time, so bends never add up, but each call draws a new
// random pose for the same damage.
void CarModelBendPart(CarModelInstance *instance, int32_t p)
{
    if (p < 0 || uint32_t(p) >= PartCount(instance)) return;
    const CarModelPart &shape = instance->model->parts[p];
    if (!shape.nodes[1]) return;
    QKMatrix m = shape.nodes[1]->local;
    const float damage = instance->parts[p].damage;
    const float most = damage * kBendPerDamage;
    // Up to half the budget either way: damage 0.5 allows 10 degrees in all, so the turn lies
    // within 5 degrees. Parts other than the front wing get half as much again.
    float a = (QKRandomUnit() - 0.5f) * most;
    if (shape.id != CAR_PART_WING_F) a *= 1.5f;
    QKMatrixRotateZ(&m, a);
    float b;
    if (shape.id == CAR_PART_WING_F) {
        // The front wing is raised as it rolls, about 523 units at 5 degrees, and its pitch grows
        // with the square of the damage in a fixed direction: 5 degrees at damage 0.5, 20 at 1.
        m.m[3][1] += std::fabs(std::sin(a) * 6000.0f);
        b = -(most * damage);
    } else {
        // What the roll left of the budget goes into the pitch, at least a quarter of it, with a
        // random sign.
        b = most - std::fabs(a);
        if (CrtRand() & 1) b = -b;
    }
    QKMatrixRotateX(&m, b);
    PoseLods(instance, uint32_t(p), m);
}

// ---- repairs

void CarModelRepairPart(CarModelInstance *instance, CarRecord *car, int32_t p)
{
    if (p < 0 || uint32_t(p) >= PartCount(instance)) return;
    CarModelPartState &part = instance->parts[p];
    const CarModelPart &shape = instance->model->parts[p];
    // An undamaged part is left alone, without a shape update.
    if (part.damage == 0.0f) return;
    part.damage = 0.0f;
    if (IsWheel(shape.id)) {
        const uint32_t k = uint32_t(shape.id - CAR_PART_WHEEL_FL);
        const int32_t i = WheelPoint(instance, car->body, k);
        if (i >= 0) {
            // Puts the point back as the body build made it: at the mount, without friction, in
            // the wide cone.
            FillCones();
            const QKVector &m = car->wheelMount[k];
            const QKVector at = {m.x, m.y, m.z, 1.0f};
            QKDynamicsSetPoint(car->body, uint32_t(i), &at, 0.0f, &sWheelCone);
        }
        instance->flags |= CAR_MODEL_PART_CHANGED << p;
    }
    // The state holds the loose object's handle, so the object must be destroyed before the state
    // is reset.
    if (CarModelPartIsLoose(part)) DestroyLoose(&part);
    part.state = CAR_PART_ATTACHED;
    if (shape.nodes[1]) PoseLods(instance, uint32_t(p), shape.nodes[1]->local);
    instance->flags |= CAR_MODEL_PART_CHANGED << p;
    // Comes after the damage is cleared, so the part's vertices return to frame 0.
    CarModelUpdateCollisionShape(instance, car);
}

// Goes through the whole table, so every part that shares the id is repaired.
void CarModelRepairPartId(CarModelInstance *instance, CarRecord *car, int32_t id)
{
    for (uint32_t p = 0; p < PartCount(instance); p++)
        if (instance->model->parts[p].id == id) CarModelRepairPart(instance, car, int32_t(p));
}

void CarModelRepairAll(CarModelInstance *instance, CarRecord *car)
{
    for (uint32_t p = 0; p < PartCount(instance); p++) CarModelRepairPart(instance, car, int32_t(p));
}

// Removes the loose objects without repairing: the parts stay broken off and keep their damage.
void CarModelDropLooseParts(CarModelInstance *instance)
{
    for (uint32_t p = 0; p < PartCount(instance); p++) {
        CarModelPartState &part = instance->parts[p];
        if (!CarModelPartIsLoose(part)) continue;
        DestroyLoose(&part);
        part.state = CAR_PART_BROKEN_OFF;
    }
}

// ---- queries

uint32_t CarModelIsPartIntact(const CarModelInstance *instance, int32_t id)
{
    // A part the model does not have counts as intact.
    const int32_t p = CarModelPartOrdinal(instance, id);
    return p < 0 || uint32_t(p) >= PartCount(instance) || instance->parts[p].state == CAR_PART_ATTACHED ? 1u : 0u;
}

float CarModelGetPartDamage(const CarModelInstance *instance, int32_t id)
{
    const int32_t p = CarModelPartOrdinal(instance, id);
    return p < 0 || uint32_t(p) >= PartCount(instance) ? 0.0f : instance->parts[p].damage;
}

uint32_t CarModelIsPartDamaged(const CarModelInstance *instance, int32_t id)
{
    return CarModelGetPartDamage(instance, id) > 0.0f ? 1u : 0u;
}

// ---- saved state

namespace {

// Lowest byte first, whatever the machine's own byte order; GetU32 reads the same layout.
void PutU32(uint8_t *out, uint32_t v)
{
    for (uint32_t i = 0; i < 4; i++) out[i] = uint8_t(v >> (8 * i));
}

uint32_t GetU32(const uint8_t *in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

float GetF32(const uint8_t *in)
{
    const uint32_t bits = GetU32(in);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The mask bit of part p of count: the first part in the highest bit.
uint32_t MaskBit(uint32_t p, uint32_t count) { return 1u << (count - 1 - p); }

bool Refuse(const char *field, uint32_t value)
{
    QKDebugPrint("CarModel: the saved model state is refused: %s (%u)", field, value);
    return false;
}

// The state a saved word stands for after the restore, false for one that
// names nothing.
bool RestoredState(uint32_t word, int32_t *state)
{
    // The two fixed states are taken as they are. Any other word is the handle of a loose object
    // at save time and is exchanged for the one it has now.
    const int32_t s = int32_t(word);
    if (s == CAR_PART_ATTACHED || s == CAR_PART_BROKEN_OFF) {
        *state = s;
        return true;
    }
    const QKObjectHandle h = QKGameObjectRemapHandle(word);
    if (h == QK_NO_OBJECT) return false;
    *state = int32_t(h);
    return true;
}

// Tests the whole block before the restore writes anything, so a refused state leaves the car as
// it was.
bool Check(const CarModelInstance *instance, const uint8_t *in, uint32_t length, uint32_t *size)
{
    if (length < CAR_MODEL_SAVE_FIXED) return Refuse("length below the 8 fixed bytes", length);
    const uint32_t index = GetU32(in);
    if (int32_t(index) != instance->carIndex) return Refuse("car index not this car's", index);
    const uint32_t count = PartCount(instance);
    const uint32_t mask = GetU32(in + 4);
    // The mask may use only the low count bits: with 5 parts, bits 0 to 4.
    if (count < 32 && (mask >> count) != 0) return Refuse("mask bits past the part count", mask);
    const uint32_t damaged = uint32_t(__builtin_popcount(mask));
    *size = CAR_MODEL_SAVE_FIXED + CAR_MODEL_SAVE_PART * damaged;
    if (length < *size) return Refuse("length short of the damaged parts' pairs", length);
    const uint8_t *pair = in + CAR_MODEL_SAVE_FIXED;
    for (uint32_t n = 0; n < damaged; n++, pair += CAR_MODEL_SAVE_PART) {
        const float damage = GetF32(pair);
        // The negated range test also refuses NaN.
        if (!(damage >= 0.0f && damage <= 1.0f)) return Refuse("damage outside 0..1 of pair", n);
        int32_t state;
        if (!RestoredState(GetU32(pair + 4), &state)) return Refuse("state naming no object, pair", n);
    }
    return true;
}

}  // namespace

// Writes the car index, the mask and then one damage and state pair per damaged part, in part
// order. With 5 parts, damage to parts 0 and 3 gives mask 16 + 2 = 18. The buffer must have room
// for a pair per part; the result is the number of bytes used.
uint32_t CarModelSave(const CarModelInstance *instance, uint8_t *buffer)
{
    const uint32_t count = PartCount(instance);
    uint32_t mask = 0, at = CAR_MODEL_SAVE_FIXED;
    for (uint32_t p = 0; p < count; p++) {
        const CarModelPartState &part = instance->parts[p];
        if (!(part.damage > 0.0f)) continue;
        mask |= MaskBit(p, count);
        uint32_t bits;
        std::memcpy(&bits, &part.damage, 4);
        PutU32(buffer + at, bits);
        PutU32(buffer + at + 4, uint32_t(part.state));
        at += CAR_MODEL_SAVE_PART;
    }
    PutU32(buffer, uint32_t(instance->carIndex));
    PutU32(buffer + 4, mask);
    return at;
}

// Returns the bytes consumed, or 0 when the block is refused.
uint32_t CarModelRestore(CarModelInstance *instance, CarRecord *car, const uint8_t *buffer, uint32_t length)
{
    uint32_t size = 0;
    if (!buffer || !Check(instance, buffer, length, &size)) return 0;
    instance->carIndex = int32_t(GetU32(buffer));
    const uint32_t count = PartCount(instance);
    const uint32_t mask = GetU32(buffer + 4);
    const uint8_t *pair = buffer + CAR_MODEL_SAVE_FIXED;
    for (uint32_t p = 0; p < count; p++) {
        CarModelPartState &part = instance->parts[p];
        if (!(mask & MaskBit(p, count))) {
            part.damage = 0.0f;
            part.state = CAR_PART_ATTACHED;
            continue;
        }
        part.damage = GetF32(pair);
        RestoredState(GetU32(pair + 4), &part.state);
        // Pairs exist only for parts with a mask bit, so the read position advances only here.
        pair += CAR_MODEL_SAVE_PART;
        const int32_t id = instance->model->parts[p].id;
        if (IsWheel(id)) {
            if (part.damage >= 1.0f && Deforms(instance)) {
                // StubWheel uses the shared cone, which must be filled first.
                FillCones();
                StubWheel(instance, car, p);
            }
        } else {
            // The angles are not saved, so the part gets a new random bend of the saved severity.
            CarModelBendPart(instance, int32_t(p));
        }
    }
    // One update after the loop is enough, as it reads the damage of all parts.
    CarModelUpdateCollisionShape(instance, car);
    return size;
}
