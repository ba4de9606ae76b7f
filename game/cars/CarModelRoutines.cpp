/*
 * Draw-time callbacks turn a car's live state into the pose or visibility of its model nodes. A
 * posing routine takes its base from node->source->local, so changes don't pile up from frame to
 * frame; it writes the frame's local matrix, calls QKFrameInvalidate and hands the node to Draw.
 * Switching routines test the car record and return without drawing when the node should not show.
 * The wheel, light or part number is a template argument because the callback signature has no
 * place for it, and the tables give one instantiation per index. Glow routines draw sprites
 * instead of the node.
 */
#include "game/cars/CarModelRoutines.h"

#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKMesh.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModelInstance.h"
#include "game/track/Sky.h"
#include "game/track/TrackStubs.h"

#include <cmath>
#include <cstring>

// Holds the engine's plain draw from start-up, so the routines work before a car draw has set it.
MeshTreeNodeRoutine gCarModelNodeDraw = QKMeshTreeNodeDraw;

namespace {

// The comparisons with it put a spin of exactly 0.3 on the plain wheel's side.
const float kBlurSpin = 0.3f;                      // radians per tick
// Sideways shift of a damaged wheel by wheel index, scaled by 0.2 x damage: at damage 1 the wheel
// moves 600 units, to -x for wheels 0 and 2 and to +x for 1 and 3.
const float kSide[4] = {-3000.0f, 3000.0f, -3000.0f, 3000.0f};
// Twenty degrees, also scaled by 0.2 x damage, so a fully damaged wheel leans by 4 degrees.
const float kCamber[4] = {0.3490659f, -0.3490659f, 0.3490659f, -0.3490659f};
const float kGlowSize = 117.1875f;
const float kGlowDepth = 1000.0f;
// 2 pi / 60 / 50, that is fifty ticks a second; 18000 rpm becomes about 37.7.
const float kRpmToRadiansPerTick = 0.0020943952f;
const float kPi = 3.14159265f;

CarRecord *CarOf(void *parameter) { return static_cast<CarRecord *>(parameter); }

void Draw(InstanceNode *node, void *car, RenderList *list) { gCarModelNodeDraw(node, car, list); }

// The frame's local matrix back at the file's pose.
QKMatrix *Rest(InstanceNode *node)
{
    // Overwrites the whole local matrix, so it must come before any rotation or offset. The caller
    // has checked node->frame.
    node->frame->local = node->source->local;
    return &node->frame->local;
}

float Spin(const CarRecord *car, uint32_t w) { return std::fabs(car->wheelSpin[w]); }
// Without the wheel's bit the plain wheel stays on at any speed. Spin drops the sign, so a wheel
// turning backwards blurs too.
bool Blurred(const CarRecord *car, uint32_t w) { return (car->blurredWheelBits >> w & 1u) && Spin(car, w) > kBlurSpin; }

// The damage of the car's part with this id, 0 when the model has none.
float Damage(const CarRecord *car, int32_t id)
{
    // parts is indexed by ordinal, not by id, so the id is mapped first. Wheel w has the id w + 1.
    const int32_t p = CarModelPartOrdinal(&car->model, id);
    return p < 0 ? 0.0f : car->model.parts[p].damage;
}

// Positive when the wheel height is less than the probe length; the brake routines add the same
// difference with its sign reversed.
float LinkTravel(const CarRecord *car, uint32_t w) { return car->wheelProbeLength[w] - car->wheelHeight[w]; }

// Poses and draws the wheel unless the other of its plain and blurred nodes shows.
void Wheel(InstanceNode *node, CarRecord *car, RenderList *list, uint32_t w)
{
    // Carries the angle on by the elapsed part of a tick: angle 1.0, spin 0.2 and fraction 0.5
    // give 1.1.
    const float a = car->wheelSpin[w] * car->renderFraction + car->wheelSpinAngle[w];
    if (node->frame) {
        QKMatrix *m = Rest(node);
        if (car->wheelFlags[w] & CAR_WHEEL_DAMAGED) {
            const float d = 0.2f * Damage(car, int32_t(w) + 1);
            // A missing wheel is not spun, but the damage shift and lean below still apply.
            if (!(car->wheelFlags[w] & CAR_WHEEL_MISSING)) QKMatrixRotateX(m, a);
            m->m[3][0] += kSide[w] * d;
            QKMatrixRotateZ(m, d * kCamber[w]);
        } else {
            QKMatrixRotateX(m, a);
        }
        QKFrameInvalidate(node->frame);
    }
    Draw(node, car, list);
}

template <uint32_t W> void NodeWheel(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    // With no car record the node is drawn in the pose it already has.
    if (!car) return Draw(node, p, list);
    if (Blurred(car, W)) return;
    Wheel(node, car, list, W);
}

template <uint32_t W> void NodeBlurredWheel(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    // When the wheel's blur bit is set, this test and Blurred are opposites, so one of the two
    // nodes draws. With no car only the plain wheel shows.
    if (!car || Spin(car, W) <= kBlurSpin) return;
    Wheel(node, car, list, W);
}

template <uint32_t W> void NodeBrakesFront(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (!car) return Draw(node, p, list);
    if (car->wheelFlags[W] & CAR_WHEEL_MISSING) return;
    if (node->frame) {
        QKMatrix *m = &node->frame->local;
        // Built from identity, so the source's rotation is dropped and only its translation is
        // kept.
        QKMatrixIdentity(m);
        QKMatrixSetRotationY(m, car->wheelSteerAngle[W] - car->wheelToe[W]);
        const float *t = node->source->local.m[3];
        m->m[3][0] = t[0];
        // Moves the brakes up and down with the wheel; measured from the source height, not from
        // the last frame's.
        m->m[3][1] = t[1] + (car->wheelHeight[W] - car->wheelProbeLength[W]);
        m->m[3][2] = t[2];
        m->m[3][3] = 1.0f;
        QKFrameInvalidate(node->frame);
    }
    Draw(node, car, list);
}

template <uint32_t W> void NodeBrakesRear(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (!car) return Draw(node, p, list);
    if (car->wheelFlags[W] & CAR_WHEEL_MISSING) return;
    if (node->frame) {
        // Only the height is rewritten; the rest of the local matrix stays as it was, since rear
        // brakes don't steer.
        node->frame->local.m[3][1] = node->source->local.m[3][1] + (car->wheelHeight[W] - car->wheelProbeLength[W]);
        QKFrameInvalidate(node->frame);
    }
    Draw(node, car, list);
}

// A suspension link turned about z by the wheel's travel times the link's factor.
template <uint32_t W> void Link(InstanceNode *node, void *p, RenderList *list, float factor, bool offsetWhenDamaged)
{
    CarRecord *car = CarOf(p);
    // With no car or frame the link is still drawn, unposed. The factor is radians per unit of
    // wheel travel.
    if (car && node->frame) {
        QKMatrix *m = Rest(node);
        QKMatrixRotateZ(m, LinkTravel(car, W) * factor);
        // The same shift as in Wheel, 600 units at damage 1, so the link follows its displaced
        // wheel.
        if (offsetWhenDamaged && (car->wheelFlags[W] & CAR_WHEEL_DAMAGED))
            m->m[3][0] += kSide[W] * Damage(car, int32_t(W) + 1) * 0.2f;
        QKFrameInvalidate(node->frame);
    }
    Draw(node, p, list);
}

const CarModelRecord *ModelOfCar(const void *p)
{
    // Link factors come from the car data, not from the car's own model state. A null result makes
    // the link routines use factor 0, which leaves the link unturned.
    const CarRecord *car = static_cast<const CarRecord *>(p);
    return car && car->carData ? &car->carData->model : nullptr;
}

template <uint32_t W> void NodeSuspensionTop(InstanceNode *node, void *p, RenderList *list)
{
    const CarModelRecord *m = ModelOfCar(p);
    Link<W>(node, p, list, m ? m->suspensionTopFactor[W] : 0.0f, true);
}
template <uint32_t W> void NodeSuspensionBottom(InstanceNode *node, void *p, RenderList *list)
{
    const CarModelRecord *m = ModelOfCar(p);
    Link<W>(node, p, list, m ? m->suspensionBottomFactor[W] : 0.0f, false);
}
template <uint32_t W> void NodeShockTop(InstanceNode *node, void *p, RenderList *list)
{
    const CarModelRecord *m = ModelOfCar(p);
    Link<W>(node, p, list, m ? m->shockTopFactor[W] : 0.0f, false);
}

template <uint32_t W> void NodeRodEnd(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    const CarModelRecord *model = ModelOfCar(p);
    if (car && model && node->frame) {
        // Six degrees at a steer of 1. The sign is dropped here because the side, not the steering
        // direction, decides it below.
        float b = std::fabs(car->steer) * 0.10471976f;
        QKMatrix *m = Rest(node);
        if (car->wheelFlags[W] & CAR_WHEEL_DAMAGED) {
            const float d = Damage(car, int32_t(W) + 1);
            m->m[3][0] += kSide[W] * d * 0.2f;
            // Damage adds up to 8 degrees, so full steer with full damage gives 14.
            b += d * 0.13962634f;
        }
        // Mirrors the turn for the wheel on the other side.
        if (W == 1) b = -b;
        QKMatrixRotateZ(m, LinkTravel(car, W) * model->rodEndFactor[W]);
        QKMatrixRotateY(m, b);
        // The same 500 units per unit of steer as in CarModelNodeSteerCentre, so rod ends and
        // centre move together.
        m->m[3][0] -= car->steer * 500.0f;
        QKFrameInvalidate(node->frame);
    }
    Draw(node, p, list);
}

// The dirt layer's colour: brown with the tyre's dirt as its alpha.
uint32_t DirtAlpha(InstanceNode *node, const CarRecord *car, uint32_t w)
{
    const float dirt = car->tyreDirt[w] * 255.0f;
    // Clamped before the conversion, because converting a float outside the unsigned range is
    // undefined. Dirt 0.5 gives 127.
    const uint32_t alpha = dirt > 0.0f ? (dirt < 255.0f ? uint32_t(dirt) : 255u) : 0u;
    // The colour is stored in the source's first mesh, not in the node, so it has to be written
    // before each draw.
    if (Mesh *mesh = node->source->meshCount > 0 ? QKMeshTreeGetMesh(node->source, 0) : nullptr) {
        const uint32_t colour = alpha << 24 | 0x783c00u;
        MeshLitRecord *lit = QKMeshLitRecords(mesh);
        for (uint32_t i = 0; lit && i < mesh->litCount; i++) lit[i].colour = colour;
    }
    return alpha;
}

template <uint32_t W> void NodeDirt(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (!car) return Draw(node, p, list);
    if (Blurred(car, W)) return;
    // DirtAlpha must run first: it sets the colour and tells whether there is anything to see.
    if (DirtAlpha(node, car, W) > 0) Draw(node, car, list);
}

template <uint32_t W> void NodeBlurredDirt(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (!car || Spin(car, W) <= kBlurSpin) return;
    DirtAlpha(node, car, W);
    Draw(node, car, list);
}

// Lit above (1 - (7 - n) x 0.025) of the rev limit.
bool RevLightLit(const CarRecord *car, uint32_t n)
{
    // Without a setup block the limit is 0 and any positive engine speed lights the lamp.
    const float limit = car->setupBlock ? car->setupBlock->v[72] * kRpmToRadiansPerTick : 0.0f;
    // Light 1 comes on above 85% and light 6 above 97.5% of the limit: 15300 and 17550 rpm for
    // 18000. n must not exceed 7, as 7 - n is unsigned.
    return car->engineSpeed > limit * (1.0f - float(7 - n) * 0.025f);
}

template <uint32_t N> void NodeRevLightOn(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (car && RevLightLit(car, N)) Draw(node, p, list);
}
template <uint32_t N> void NodeRevLightOff(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    // The exact opposite of the On routine, so one of each pair draws; without a car neither does.
    if (car && !RevLightLit(car, N)) Draw(node, p, list);
}

template <uint32_t P> void NodePart(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    // P is an ordinal. A loose part's state holds an object handle instead, so the test is for
    // equality with the attached value.
    if (car && car->model.parts[P].state == CAR_PART_ATTACHED) Draw(node, p, list);
}

// A glow at the node's position, with x as given, in view space.
void Glow(InstanceNode *node, float x, uint32_t colour)
{
    if (!node->frame) return;
    const float *t = node->frame->local.m[3];
    QKVector p = {x, t[1], t[2], 1.0f}, view;
    FrameNode *parent = node->frame->parent ? node->frame->parent : gQKRootFrame;
    // The position is in the parent's space because x may be mirrored there, so the parent's chain
    // is used and not the node's own.
    QKMatrixTransformPointTo(QKFrameGetChain(parent), &p, &view);
    // Skips glows behind the camera or too close to it.
    if (view.z > kGlowDepth) GlowSpriteDraw(colour, &view, kGlowSize, CAR_MODEL_GLOW_FLAGS);
}

void TwoGlows(InstanceNode *node, uint32_t colour)
{
    if (!node->frame) return;
    const float x = node->frame->local.m[3][0];
    Glow(node, x, colour);
    // One node serves both sides of the car by mirroring about x = 0.
    Glow(node, -x, colour);
}

// The dark bit wins over either phase bit.
bool SirenPhase(const CarRecord *car, uint32_t bit) { return (car->flags2 & bit) && !(car->flags2 & CAR2_SIREN_DARK); }

}  // namespace

#define CAR_WHEELS(T) {T<0>, T<1>, T<2>, T<3>}
const MeshTreeNodeRoutine kCarModelNodeWheel[4] = CAR_WHEELS(NodeWheel);
const MeshTreeNodeRoutine kCarModelNodeBlurredWheel[4] = CAR_WHEELS(NodeBlurredWheel);
const MeshTreeNodeRoutine kCarModelNodeSuspensionTop[4] = CAR_WHEELS(NodeSuspensionTop);
const MeshTreeNodeRoutine kCarModelNodeSuspensionBottom[4] = CAR_WHEELS(NodeSuspensionBottom);
const MeshTreeNodeRoutine kCarModelNodeShockTop[4] = CAR_WHEELS(NodeShockTop);
const MeshTreeNodeRoutine kCarModelNodeDirt[4] = CAR_WHEELS(NodeDirt);
const MeshTreeNodeRoutine kCarModelNodeBlurredDirt[4] = CAR_WHEELS(NodeBlurredDirt);
#undef CAR_WHEELS
const MeshTreeNodeRoutine kCarModelNodeBrakesFront[2] = {NodeBrakesFront<0>, NodeBrakesFront<1>};
const MeshTreeNodeRoutine kCarModelNodeRodEnd[2] = {NodeRodEnd<0>, NodeRodEnd<1>};
// Index 0 is wheel 2 here, so callers subtract 2 from the wheel number.
const MeshTreeNodeRoutine kCarModelNodeBrakesRear[2] = {NodeBrakesRear<2>, NodeBrakesRear<3>};
const MeshTreeNodeRoutine kCarModelNodeRevLightOn[6] = {NodeRevLightOn<1>, NodeRevLightOn<2>, NodeRevLightOn<3>,
                                                        NodeRevLightOn<4>, NodeRevLightOn<5>, NodeRevLightOn<6>};
const MeshTreeNodeRoutine kCarModelNodeRevLightOff[6] = {NodeRevLightOff<1>, NodeRevLightOff<2>, NodeRevLightOff<3>,
                                                         NodeRevLightOff<4>, NodeRevLightOff<5>, NodeRevLightOff<6>};
static_assert(CAR_MODEL_MAX_PARTS == 12, "one part routine per ordinal");
const MeshTreeNodeRoutine kCarModelNodePart[CAR_MODEL_MAX_PARTS] = {
    NodePart<0>, NodePart<1>, NodePart<2>, NodePart<3>, NodePart<4>,  NodePart<5>,
    NodePart<6>, NodePart<7>, NodePart<8>, NodePart<9>, NodePart<10>, NodePart<11>};

void CarModelNodeBody(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p)) {
        car->flags2 |= CAR2_DRAWN;
        // Copies from intensity onward for the size of car->light, so the two layouts must agree.
        // Without a sun the previous light is kept.
        if (gSkySunLight) std::memcpy(&car->light, &gSkySunLight->intensity, sizeof car->light);
        car->lightTime = gQKRenderTime;
    }
    Draw(node, p, list);
    gQKLightSelectMode = 1;  // the car's other nodes keep the body's lights
}

void CarModelNodePlain(InstanceNode *node, void *car, RenderList *list) { Draw(node, car, list); }

void CarModelNodeSteeringWheel(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (car && node->frame) {
        float a = car->steer * kPi;
        // Limited to a quarter turn each way, which a steer of 0.5 already reaches.
        a = a < -kPi * 0.5f ? -kPi * 0.5f : a > kPi * 0.5f ? kPi * 0.5f : a;
        QKMatrixRotateZ(Rest(node), a);
        QKFrameInvalidate(node->frame);
    }
    Draw(node, p, list);
}

void CarModelNodeSteerCentre(InstanceNode *node, void *p, RenderList *list)
{
    CarRecord *car = CarOf(p);
    if (car && node->frame) {
        node->frame->local.m[3][0] = node->source->local.m[3][0] - car->steer * 500.0f;
        QKFrameInvalidate(node->frame);
    }
    Draw(node, p, list);
}

static bool LightsOn(const CarRecord *car) { return car->flags2 & CAR2_LIGHTS; }

void CarModelNodeTailLightsOff(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p); car && !LightsOn(car)) Draw(node, p, list);
}
void CarModelNodeTailLightsOn(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p); car && LightsOn(car)) Draw(node, p, list);
}
void CarModelNodeBrakeLightsOff(InstanceNode *node, void *p, RenderList *list)
{
    // The off, medium and on brake nodes exclude each other: any braking selects on, otherwise the
    // lights switch chooses between off and medium.
    if (CarRecord *car = CarOf(p); car && !LightsOn(car) && car->brake == 0.0f) Draw(node, p, list);
}
void CarModelNodeBrakeLightsMedium(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p); car && LightsOn(car) && car->brake == 0.0f) Draw(node, p, list);
}
void CarModelNodeBrakeLightsOn(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p); car && car->brake != 0.0f) Draw(node, p, list);
}

void CarModelNodeBrakeGlow(InstanceNode *node, void *p, RenderList *)
{
    CarRecord *car = CarOf(p);
    if (!car || !(LightsOn(car) || car->brake != 0.0f)) return;
    // Braking takes the bright red even with the lights on; lights alone give the same dim red as
    // the tail glow.
    TwoGlows(node, car->brake != 0.0f ? 0xc80000u : 0x320000u);
}

void CarModelNodeTailGlow(InstanceNode *node, void *p, RenderList *)
{
    CarRecord *car = CarOf(p);
    if (car && LightsOn(car)) TwoGlows(node, 0x320000u);
}

void CarModelNodeSirenOff(InstanceNode *node, void *p, RenderList *list)
{
    // The siren meshes call the engine's draw directly, so a routine set in gCarModelNodeDraw does
    // not affect them.
    if (CarRecord *car = CarOf(p); car && (car->flags2 & CAR2_SIREN_DARK)) QKMeshTreeNodeDraw(node, p, list);
}
void CarModelNodeSirenA(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p); car && SirenPhase(car, CAR2_SIREN_A)) QKMeshTreeNodeDraw(node, p, list);
}
void CarModelNodeSirenB(InstanceNode *node, void *p, RenderList *list)
{
    if (CarRecord *car = CarOf(p); car && SirenPhase(car, CAR2_SIREN_B)) QKMeshTreeNodeDraw(node, p, list);
}

void CarModelNodeSirenGlow(InstanceNode *node, void *p, RenderList *)
{
    CarRecord *car = CarOf(p);
    if (!car || !node->frame) return;
    const float x = node->frame->local.m[3][0];
    // Phase A glows on the mirrored side and phase B at the node itself, unlike the A and B
    // routines below, which light both sides at once.
    if (SirenPhase(car, CAR2_SIREN_A)) Glow(node, -x, car->model.sirenColourA);
    if (SirenPhase(car, CAR2_SIREN_B)) Glow(node, x, car->model.sirenColourB);
}
void CarModelNodeSirenGlowA(InstanceNode *node, void *p, RenderList *)
{
    if (CarRecord *car = CarOf(p); car && SirenPhase(car, CAR2_SIREN_A)) TwoGlows(node, car->model.sirenColourA);
}
void CarModelNodeSirenGlowB(InstanceNode *node, void *p, RenderList *)
{
    if (CarRecord *car = CarOf(p); car && SirenPhase(car, CAR2_SIREN_B)) TwoGlows(node, car->model.sirenColourB);
}
