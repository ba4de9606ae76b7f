// Stand-ins for modules other branches build, one section per module.
#include "game/cars/CarContactStubs.h"

#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/cars/CarContact.h"
#include "game/cars/CarOpsStubs.h"
#include "game/cars/CarPart.h"
#include "game/shell/Season.h"

#include <algorithm>
#include <cmath>

// ---- car collision body stand-in

namespace {

bool Deforms(const CarModelInstance *instance) { return (instance->flags & CAR_MODEL_DEFORMATION_ON) != 0; }

float BreakEnergy(const CarModelInstance *instance, const CarModelPart &part)
{
    return Deforms(instance) ? part.breakEnergy * 0.5f : part.breakEnergy;
}

// Seen from above: the stand-in body's corners lie at its floor and roof,
// not at the height of the parts.
float BoxDistance(const QKBox &box, const QKVector &p)
{
    const float dx = std::max({box.min.x - p.x, 0.0f, p.x - box.max.x});
    const float dz = std::max({box.min.z - p.z, 0.0f, p.z - box.max.z});
    return std::sqrt(dx * dx + dz * dz);
}

// The operations' view of the parts (game/cars/CarOpsStubs.h), kept in step.
void MirrorPart(const CarRecord *car, const CarModelPart &part, const CarModelPartState &state)
{
    CarModelPartsStub *parts = CarModelPartsOf(car);
    if (!parts || part.id <= 0 || part.id >= int32_t(CAR_MODEL_PARTS)) return;
    parts->damage[part.id] = state.damage;
    const bool off = state.state != CAR_PART_ATTACHED;
    parts->detached[part.id] = off;
    parts->loose[part.id] = off && state.state != CAR_PART_BROKEN_OFF;
    parts->partObject[part.id] = parts->loose[part.id] ? QKObjectHandle(state.state) : QK_NO_OBJECT;
}

ConeLimit sStubCone;

}  // namespace

int32_t CarModelHit(CarModelInstance *instance, CarRecord *car, const BodyContact *contact, float energy)
{
    const CarModelRecord *model = instance->model;
    if (!model || energy < 25000.0f) return -1;
    const int32_t point = contact->pointIndex;
    const bool vertexBody = car->body && car->body->pointCount == model->collisionVertexCount + 4;
    int32_t p = -1;
    if (point >= 0 && vertexBody) {
        if (point >= int32_t(model->collisionVertexCount)) return -1;
        p = model->collisionVertexPart[point];
        if (p < 0 || p >= int32_t(model->partCount)) return -1;
        const float t = BreakEnergy(instance, model->parts[p]);
        if (energy < t || instance->parts[p].damage >= 1.0f) return -1;
    } else {
        // Inside the step the contact lies on the pose being solved.
        const BodyPose *pose = car->body->next ? car->body->next : car->body->current;
        QKVector at = {contact->point.x - pose->position.x, contact->point.y - pose->position.y,
                       contact->point.z - pose->position.z, 0.0f};
        QKMatrixUnrotateVector(&pose->matrix, &at);
        if (car->setupBlock) at.x += car->setupBlock->v[28], at.y += car->setupBlock->v[29], at.z += car->setupBlock->v[30];
        float best = 4000.0f;
        for (uint32_t i = 0; i < model->partCount; i++) {
            const CarModelPart &part = model->parts[i];
            if (instance->parts[i].damage >= 1.0f || !(BreakEnergy(instance, part) < energy)) continue;
            const float d = BoxDistance(part.box, at);
            if (d == 0.0f) {
                p = int32_t(i);
                break;
            }
            if (d < best) best = d, p = int32_t(i);
        }
        if (p < 0) return -1;
    }
    const float t = BreakEnergy(instance, model->parts[p]);
    CarModelDamagePart(instance, car, p, QKInverseLerp(t, t * 2.0f, energy));
    return model->parts[p].id;
}

void CarModelDamagePart(CarModelInstance *instance, CarRecord *car, int32_t ordinal, float amount)
{
    const CarModelRecord *model = instance->model;
    if (!model || ordinal < 0 || ordinal >= int32_t(model->partCount)) return;
    const CarModelPart &part = model->parts[ordinal];
    CarModelPartState &state = instance->parts[ordinal];
    if (state.damage >= 1.0f) return;
    state.damage += amount;
    bool breaks = false;
    if (state.damage >= 1.0f) state.damage = 1.0f, breaks = true;
    if (state.state != CAR_PART_ATTACHED) {
        MirrorPart(car, part, state);
        return;
    }
    // Without deformation a part bends at full damage but stays on.
    if (!Deforms(instance)) breaks = false;
    car->flags2 |= CAR2_SHAPE_UPDATE;
    if (!breaks) {
        MirrorPart(car, part, state);
        return;
    }
    instance->flags |= CAR_MODEL_PART_CHANGED << ordinal;
    if (part.id >= CAR_PART_WHEEL_FL && part.id <= CAR_PART_WHEEL_RR && car->body) {
        static const float kSide[4] = {-3000.0f, 3000.0f, -3000.0f, 3000.0f};
        const uint32_t w = uint32_t(part.id - CAR_PART_WHEEL_FL);
        const QKVector down = {0.0f, -1.0f, 0.0f, 0.0f};
        QKDynamicsSetCone(&sStubCone, &down, 0.3490659f);
        const QKVector &m = car->wheelMount[w];
        const QKVector stub = {m.x + kSide[w], m.y + 1000.0f, m.z, 1.0f};
        QKDynamicsSetPoint(car->body, uint32_t(CarFirstWheelPoint(car)) + w, &stub, 1.0f, &sStubCone);
    }
    if (part.cvNode && car->body) {
        CarPartSpawn spawn{};
        spawn.instance = instance;
        spawn.partIndex = int8_t(ordinal);
        const SeasonTeamRecord *team = SeasonTeam(car->teamIndex);
        if ((car->flags & CAR_TEAM_LIVERY) && team) {
            spawn.liveryTextureSet = uint8_t(gSeasonTextures);
            spawn.liveryIndex = int16_t(team->liveryTexture);
        } else {
            spawn.liveryTextureSet = 255;
            spawn.liveryIndex = car->liveryIndex;
        }
        QKMatrix body = car->body->current->matrix;
        body.m[3][0] = car->body->current->position.x;
        body.m[3][1] = car->body->current->position.y;
        body.m[3][2] = car->body->current->position.z;
        body.m[3][3] = 1.0f;
        QKMatrix rest;
        QKMatrixIdentity(&rest);
        if (part.nodes[1]) rest = part.nodes[1]->local;
        QKMatrixMultiply(&body, &rest, &spawn.matrix);
        spawn.linearVelocity = car->body->velocity;
        spawn.angularVelocity = car->body->angularVelocity;
        spawn.mass = part.mass;
        QKGameObject *anchor = QKGameObjectGetRecord(car->handle & 0xffffu);
        if (anchor && anchor->handle == car->handle) {
            QKGameObject *o = QKGameObjectCreateAfter(&gCarPartClass, CarPartSpawnArgument(&spawn), anchor);
            if (o && o->objectClass) state.state = int32_t(o->handle);
        }
    }
    MirrorPart(car, part, state);
}

// ---- dynamic objects stand-in

namespace {
DynamicObjectNode sNodes[DYNAMIC_OBJECT_NODES];
bool sNodeUsed[DYNAMIC_OBJECT_NODES];
}  // namespace

DynamicObjectNode *DynamicObjectsAlloc(QKGameObject *owner, uint32_t handler)
{
    for (uint32_t i = 0; i < DYNAMIC_OBJECT_NODES; i++)
        if (!sNodeUsed[i]) {
            sNodeUsed[i] = true;
            sNodes[i] = DynamicObjectNode{nullptr, nullptr, owner, uint8_t(handler), {0, 0, 0}};
            return &sNodes[i];
        }
    return nullptr;
}

void DynamicObjectsFree(DynamicObjectNode *node)
{
    if (!node) return;
    const ptrdiff_t i = node - sNodes;
    if (i >= 0 && i < ptrdiff_t(DYNAMIC_OBJECT_NODES)) sNodeUsed[i] = false;
}

uint32_t DynamicObjectsStubLive()
{
    uint32_t n = 0;
    for (bool used : sNodeUsed) n += used;
    return n;
}

// ---- AI drivers stand-in

namespace {
struct HitEntry {
    const AIBState *state;
    uint8_t ticks;
};
HitEntry sHits[64];
}  // namespace

void AIBSetHitTicks(AIBState *state, uint8_t ticks)
{
    HitEntry *free = nullptr;
    for (HitEntry &e : sHits) {
        if (e.state == state) {
            e.ticks = ticks;
            return;
        }
        if (!e.state && !free) free = &e;
    }
    if (free) *free = HitEntry{state, ticks};
}

uint8_t AIBHitTicks(const AIBState *state)
{
    for (const HitEntry &e : sHits)
        if (e.state == state) return e.ticks;
    return 0;
}
