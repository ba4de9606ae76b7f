/*
 * Gives one car its own placed instance of a shared car model and wires the instance's named nodes
 * to the routines that draw or hide them. Both bind calls start in Begin, which resets the state,
 * creates the instance and finds the LOD bodies. The race path then hooks each LOD present, binds
 * the damageable parts and duplicates the collision models, while the display path only hides
 * nodes and notes the blurred wheels. Destroy undoes either binding. Without an instance, binding
 * stops early and leaves the pointer null, which later calls test.
 */
#include "game/cars/CarModelInstance.h"
#include "game/cars/DriverFigure.h"

#include "engine/QK3D/QKMeshTree.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModelRoutines.h"
#include "game/cars/CarModelStubs.h"
#include "game/track/TrackStubs.h"

#include <cstdio>

// Raised only once an instance exists and lowered only when Destroy finds one, so a failed bind or
// a second release leaves the count balanced.
static uint32_t sBound = 0;

namespace {

const char *const kWheel[4] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr"};
const char *const kBlurred[4] = {"wheel_blurred_fl", "wheel_blurred_fr", "wheel_blurred_rl", "wheel_blurred_rr"};

struct Binding {
    const char *name;
    MeshTreeNodeRoutine routine;  // null: hidden
};

// One name and routine a wheel: "<stem>fl" .. "<stem>rr".
struct WheelBinding {
    const char *stem;
    const MeshTreeNodeRoutine *routines;
    // first offsets the suffix only, while routines is indexed from 0: the rear brakes entry
    // {first 2, count 2} gives "brakes_rl" routines[0] and "brakes_rr" routines[1].
    uint32_t first, count;
};

const Binding kRaceBindings[] = {
    {"tail_lights_off", CarModelNodeTailLightsOff},
    {"tail_lights_on", CarModelNodeTailLightsOn},
    {"brake_lights_off", CarModelNodeBrakeLightsOff},
    {"brake_lights_medium", CarModelNodeBrakeLightsMedium},
    {"brake_lights_on", CarModelNodeBrakeLightsOn},
    {"head_light_beam", nullptr},
    {"head_light_beam_L", nullptr},
    {"head_light_beam_R", nullptr},
    {"steering_wheel", CarModelNodeSteeringWheel},
    {"rev_counter_needle", CarModelNodePlain},
    {"speedo_needle", CarModelNodePlain},
    {"brake_light_glow", CarModelNodeBrakeGlow},
    {"tail_light_glow", CarModelNodeTailGlow},
    {"steer_center", CarModelNodeSteerCentre},
    {"driverseat_null", DriverSeatHook},
    {"driverhead_null", DriverHeadHook},
};

const Binding kSirenBindings[] = {
    {"siren_off", CarModelNodeSirenOff},           {"siren_on_a", CarModelNodeSirenA},
    {"siren_on_b", CarModelNodeSirenB},            {"siren_glow_null", CarModelNodeSirenGlow},
    {"siren_glow_a_null", CarModelNodeSirenGlowA}, {"siren_glow_b_null", CarModelNodeSirenGlowB},
};

const WheelBinding kWheelBindings[] = {
    {"brakes_", kCarModelNodeBrakesFront, 0, 2},
    {"brakes_", kCarModelNodeBrakesRear, 2, 2},
    {"wheel_", kCarModelNodeWheel, 0, 4},
    {"suspension_top_", kCarModelNodeSuspensionTop, 0, 4},
    {"suspension_bottom_", kCarModelNodeSuspensionBottom, 0, 4},
    {"shock_top_", kCarModelNodeShockTop, 0, 4},
    {"steer_rodend_", kCarModelNodeRodEnd, 0, 2},
    {"wheel_dirt_", kCarModelNodeDirt, 0, 4},
    {"wheel_blurred_dirt_", kCarModelNodeBlurredDirt, 0, 4},
};

// The order is the wheel index used throughout: kWheel, kBlurred, the routine arrays and the
// blurredWheelBits positions must agree with it.
const char *const kSuffix[4] = {"fl", "fr", "rl", "rr"};

// Names a display car shows without a car record to read.
const char *const kDisplayHidden[] = {"tail_lights_on", "brake_lights_medium", "brake_lights_on", "steering_wheel",
                                      "rev_counter_needle", "speedo_needle", "brake_light_glow", "tail_light_glow",
                                      "driver", "wheel_dirt_fl", "wheel_dirt_fr", "wheel_dirt_rl", "wheel_dirt_rr",
                                      "wheel_blurred_dirt_fl", "wheel_blurred_dirt_fr", "wheel_blurred_dirt_rl",
                                      "wheel_blurred_dirt_rr"};

const char *const kBody1Hidden[] = {"collision_vertices", "collision_polys", "shadow"};

InstanceNode *Below(InstanceNode *body, const char *name) { return QKMeshTreeFindNodeBelow(body, name, 0); }

// The returned node doubles as an existence test: callers use it to detect sirens and to set
// blurred wheel bits.
InstanceNode *Hook(InstanceNode *body, const char *name, MeshTreeNodeRoutine routine)
{
    InstanceNode *node = Below(body, name);
    QKMeshTreeSetNodeHook(node, routine);
    return node;
}

// Creates the model instance and finds the LOD bodies and hard points.
void Begin(CarModelInstance *instance, CarModelRecord *model, FrameNode *frame, int32_t carIndex)
{
    *instance = CarModelInstance{};
    // The reset above forgets earlier pointers without freeing them, so a bound instance must be
    // released before it is bound again.
    instance->model = model;
    instance->carIndex = carIndex;
    instance->sirenColourA = model->sirenColourA;
    instance->sirenColourB = model->sirenColourB;
    // The zeroed state would be 0, which is neither attached nor broken off and would read as a
    // loose part's handle.
    for (CarModelPartState &p : instance->parts) p.state = CAR_PART_ATTACHED;
    // This is in the shared record, so binding one car resets it for every car that uses the
    // model.
    model->currentLivery = -1;
    if (!model->model) return;
    instance->instance = QK3DInstanceCreate(frame, model->model);
    if (!instance->instance) return;
    sBound++;
    char name[16];
    for (uint32_t n = 0; n < CAR_MODEL_MAX_LODS; n++) {
        std::snprintf(name, sizeof name, "body_lod%u", n);
        instance->lods[n].body = QKMeshTreeFindInstanceNode(instance->instance, name, 0);
    }
    for (uint32_t h = 0; h < 2; h++) {
        std::snprintf(name, sizeof name, "hard_point_%u", h + 1);
        instance->hardPoints[h] = QKMeshTreeFindInstanceNode(instance->instance, name, 0);
    }
    // Only LOD 1 gets these hidden, and a race bind's later hooks do not touch these three names.
    if (InstanceNode *body1 = instance->lods[1].body)
        for (const char *hidden : kBody1Hidden) Hook(body1, hidden, nullptr);
}

// The team-2 vehicle carries a car at a frame above its rear.
void MakeRideFrame(CarModelInstance *instance, InstanceNode *body1)
{
    // The ride frame is created on the body's own frame, so a body without one gets no ride frame
    // and the safety car context stays as it was.
    if (!body1->frame) return;
    FrameNode *ride = QKFrameCreate(body1->frame);
    ride->local.m[3][0] = 0.0f;
    ride->local.m[3][1] = 12000.0f;
    ride->local.m[3][2] = -33000.0f;
    // A quarter turn about Y, in radians.
    QKFrameRotateY(ride, 1.5707964f);
    instance->rideFrame = ride;
    SafetyCarsSetContext(ride);
}

void BindRaceLod(CarModelInstance *instance, uint32_t k, CarRecord *car, bool *sirens)
{
    CarModelLod &lod = instance->lods[k];
    InstanceNode *body = lod.body;
    for (const Binding &b : kRaceBindings) Hook(body, b.name, b.routine);
    // The flag is only ever set, so one siren node in any LOD is enough to mark the car.
    for (const Binding &b : kSirenBindings)
        if (Hook(body, b.name, b.routine)) *sirens = true;
    char name[40];
    for (const WheelBinding &b : kWheelBindings)
        for (uint32_t i = 0; i < b.count; i++) {
            std::snprintf(name, sizeof name, "%s%s", b.stem, kSuffix[b.first + i]);
            Hook(body, name, b.routines[i]);
        }
    for (uint32_t n = 0; n < 6; n++)
        for (uint32_t on = 0; on < 2; on++) {
            std::snprintf(name, sizeof name, "revlight%u_%s", n + 1, on ? "on" : "off");
            Hook(body, name, on ? kCarModelNodeRevLightOn[n] : kCarModelNodeRevLightOff[n]);
        }
    // The driver is attached once, from LOD 1, whose seat and head nodes were hooked by the table
    // above.
    if (k == 1) {
        DriverFigureAttach(car, Below(body, "driverseat_null"), Below(body, "driverhead_null"));
        if (car->teamIndex == 2 && !instance->rideFrame) MakeRideFrame(instance, body);
    }
    QKMeshTreeSetNodeHook(body, CarModelNodeBody);
    lod.blurredWheelBits = 0;
    // With a normal wheel node present, the blurred node gets its own routine and its bit. Without
    // one, the blurred node stands in as the wheel, takes the normal wheel routine and leaves the
    // bit clear. A LOD with only the two front pairs thus ends with bits 0x3.
    for (uint32_t w = 0; w < 4; w++) {
        if (Below(body, kWheel[w])) {
            if (Hook(body, kBlurred[w], kCarModelNodeBlurredWheel[w])) lod.blurredWheelBits |= 1u << w;
        } else {
            Hook(body, kBlurred[w], kCarModelNodeWheel[w]);
        }
    }
    // Kept apart because the glass is drawn as a second root after the body.
    lod.glass = Below(body, "interior_facing_glass");
}

// Must run after the LODs are hooked, because a part's routine replaces whatever an earlier table
// gave the same node. Parts beyond CAR_MODEL_MAX_PARTS are ignored, which keeps p inside both the
// state array and the routine table.
void BindParts(CarModelInstance *instance)
{
    const CarModelRecord *model = instance->model;
    InstanceNode *body1 = instance->lods[1].body;
    // The extra four characters hold "cv_" and the terminator.
    char name[CAR_MODEL_PART_NAME + 4];
    for (uint32_t p = 0; p < model->partCount && p < CAR_MODEL_MAX_PARTS; p++) {
        const CarModelPart &part = model->parts[p];
        CarModelPartState &state = instance->parts[p];
        state.damage = 0.0f;
        state.state = CAR_PART_ATTACHED;
        std::snprintf(name, sizeof name, "cv_%s", part.name);
        if (body1) Hook(body1, name, nullptr);
        for (uint32_t l = 0; l < CAR_MODEL_MAX_LODS; l++) {
            if (!part.nodes[l] || !instance->lods[l].body) continue;
            // The model's node belongs to the shared tree, so its name is used to find this
            // instance's counterpart. Where the part or the LOD is absent, the pointer stays null
            // from the reset.
            state.nodes[l] = Below(instance->lods[l].body, part.nodes[l]->name);
            // Wheels keep the routines the LOD binding gave them; a part routine here would
            // replace their wheel animation.
            const bool wheel = part.id >= CAR_PART_WHEEL_FL && part.id <= CAR_PART_WHEEL_RR;
            if (!wheel) QKMeshTreeSetNodeHook(state.nodes[l], kCarModelNodePart[p]);
        }
    }
}

Model *Copy(Model *model) { return model ? QK3DModelDuplicate(model) : nullptr; }

void FreeCopies(CarModelInstance *instance)
{
    for (Model **copy : {&instance->collisionPolys, &instance->collisionVertices}) {
        if (*copy) QK3DModelFree(*copy);  // the copy owns its image
        *copy = nullptr;
    }
}

// Safe to repeat, since each pointer is cleared once its object is gone. Part damage and state
// values, the model pointer and the car index survive; only what pointed into the instance is
// wiped.
void Destroy(CarModelInstance *instance)
{
    FreeCopies(instance);
    if (instance->rideFrame) {
        // Another car may have set its own ride frame since, so the context is withdrawn only if
        // it still names this one. That has to happen before the frame is destroyed.
        if (SafetyCarsGetContext() == instance->rideFrame) SafetyCarsSetContext(nullptr);
        QKFrameDestroy(instance->rideFrame);
        instance->rideFrame = nullptr;
    }
    if (instance->instance) {
        QK3DInstanceDestroy(instance->instance);
        instance->instance = nullptr;
        sBound--;
    }
    for (CarModelLod &lod : instance->lods) lod = CarModelLod{};
    for (CarModelPartState &p : instance->parts)
        for (InstanceNode *&n : p.nodes) n = nullptr;
    instance->hardPoints[0] = instance->hardPoints[1] = nullptr;
}

}  // namespace

// The instance must be the car's own model member, because the siren colours are set through the
// car. Sirens are settled after the LOD loop, once every body has been searched.
void CarModelBindRaceNodes(CarModelInstance *instance, CarModelRecord *model, FrameNode *frame, CarRecord *car)
{
    Begin(instance, model, frame, car->index);
    model->overrideTextures = model->overrideTexture = -1;
    if (!instance->instance) return;
    QKMeshTreeSetInstanceParam(instance->instance, car);
    bool sirens = false;
    for (uint32_t k = 0; k < CAR_MODEL_MAX_LODS; k++)
        if (instance->lods[k].body) BindRaceLod(instance, k, car, &sirens);
    if (sirens) {
        car->flags |= CAR_SIRENS;
        CarModelSetSirenColours(car);  // the car's own model state, which instance is
    }
    BindParts(instance);
    // 0x10000 * 0xffff is 0xffff0000, so the change bits of ordinals 0 to 15 are cleared and the
    // low half, with CAR_MODEL_DEFORMATION_ON, is kept.
    instance->flags &= ~(CAR_MODEL_PART_CHANGED * 0xffffu);
    // Duplicated because broken parts reshape the collision vertices, which must not alter other
    // cars of the model.
    instance->collisionPolys = Copy(model->collisionPolys);
    instance->collisionVertices = Copy(model->collisionVertices);
    if (instance->collisionVertices) {
        float t = 0.5f;  // frame 0, half way to frame 1
        QKMeshTreeSetMorph(instance->collisionVertices, &t, 0);
    }
}

void CarModelBindDisplayNodes(CarModelInstance *instance, CarModelRecord *model, FrameNode *frame)
{
    Begin(instance, model, frame, -1);
    if (!instance->instance) return;
    for (CarModelLod &lod : instance->lods) {
        if (!lod.body) continue;
        QKMeshTreeSetNodeHook(lod.body, CarModelNodeBody);
        for (const char *name : kDisplayHidden) Hook(lod.body, name, nullptr);
        // Here a bit only says that the blurred node exists; its null routine keeps it hidden.
        for (uint32_t w = 0; w < 4; w++)
            if (Hook(lod.body, kBlurred[w], nullptr)) lod.blurredWheelBits |= 1u << w;
        lod.glass = Below(lod.body, "interior_facing_glass");
    }
}

void CarModelReleaseRace(CarRecord *car)
{
    Destroy(&car->model);
    DriverFigureDetach(car);
}

void CarModelReleaseDisplay(CarModelInstance *instance) { Destroy(instance); }

InstanceNode *CarModelSetNodeHook(CarModelInstance *instance, uint32_t lod, const char *name,
                                  MeshTreeNodeRoutine routine)
{
    if (!instance || lod >= CAR_MODEL_MAX_LODS || !instance->lods[lod].body) return nullptr;
    return Hook(instance->lods[lod].body, name, routine);
}

MeshTreeNodeRoutine CarModelWheelRoutine(uint32_t wheel) { return wheel < 4 ? kCarModelNodeWheel[wheel] : nullptr; }

// The id is checked before it indexes partOfId, and the ordinal before it is returned, so any
// result other than -1 can index the part states and the part routines.
int32_t CarModelPartOrdinal(const CarModelInstance *instance, int32_t id)
{
    if (!instance || !instance->model || id < 0 || id >= int32_t(CAR_MODEL_PART_IDS)) return -1;
    const int32_t p = instance->model->partOfId[id];
    return p >= 0 && p < int32_t(CAR_MODEL_MAX_PARTS) ? p : -1;
}

MeshTreeNodeRoutine CarModelFrontWingRoutine(const CarModelInstance *instance)
{
    const int32_t p = CarModelPartOrdinal(instance, CAR_PART_WING_F);
    return p < 0 ? nullptr : kCarModelNodePart[p];
}

CarModelInstance *CarModelOfSlot(int32_t slot)
{
    if (slot < 0 || slot >= int32_t(GAMECONTROL_SLOTS)) return nullptr;
    CarRecord *car = CarFromHandle(gDriverSlots[slot].carObject);
    return car ? &car->model : nullptr;
}

void CarModelPlaceWheels(CarRecord *car)
{
    if (!car->carData || !car->setupBlock) return;
    const int32_t(*points)[3] = car->carData->model.wheelPoints;
    const float *offset = &car->setupBlock->v[28];
    for (uint32_t w = 0; w < 4; w++) {
        float *mount = &car->wheelMount[w].x;
        // The offset is truncated toward zero before the subtraction: a point at 100 with an
        // offset of 12.7 gives 88, not 87.3.
        for (uint32_t a = 0; a < 3; a++) mount[a] = float(points[w][a] - int32_t(offset[a]));
    }
}

void CarModelOffsetBodies(CarModelInstance *instance, const float *offset)
{
    for (CarModelLod &lod : instance->lods) {
        if (!lod.body || !lod.body->frame) continue;
        // Row 3 is the translation. It is overwritten rather than added to, so repeated calls with
        // new offsets do not accumulate.
        float *t = lod.body->frame->local.m[3];
        t[0] = -offset[0];
        t[1] = -offset[1];
        t[2] = -offset[2];
        t[3] = 1.0f;
        // The local matrix was written directly, so the frame has to be told that it changed.
        QKFrameInvalidate(lod.body->frame);
    }
}

uint32_t CarModelInstancesBound() { return sBound; }
