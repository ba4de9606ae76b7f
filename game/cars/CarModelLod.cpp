/*
 * Picks a car's level of detail, draws the chosen LOD body with its glass, and builds the wheels'
 * probe segments. Drawing works through engine globals: the light and shade are set for the car,
 * the node draw routine is chosen from the frustum result, DrawLod submits the body and glass, and
 * EndCar puts the shared lighting state back for whatever is drawn next.
 */
#include "game/cars/CarModelLod.h"

#include "engine/QK3D/DX/QKMeshTreeNodeDraw.h"
#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QKFrame.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModelRoutines.h"
#include "game/cars/CarModelStubs.h"
#include "game/track/Sky.h"
#include "game/track/TrackAI.h"
#include "game/view/Camera.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

enum : uint16_t { LIGHT_LENT = 0x10 };  // the light's shade value is fixed by the car
const uint32_t kCarRenderList = 3;

bool OnBoard(uint32_t mode)
{
    return mode == CAMERA_MODE_IN_CAR || mode == CAMERA_MODE_ROOF || mode == CAMERA_MODE_BONNET ||
           mode == CAMERA_MODE_NOSE;
}

// Result 1 selects the routine without culling. The race path does not compute the result itself,
// so it must already be current for this car.
void ChooseNodeDraw() { gCarModelNodeDraw = gQKFrustumResult == 1 ? QKMeshTreeNodeDrawNoCull : QKMeshTreeNodeDraw; }

// The LOD body as the drawing root, then its glass.
void DrawLod(CarModelInstance *instance, const CarModelLod &lod, uint32_t bodyMode)
{
    RenderList *list = &gRenderLists[kCarRenderList];
    gQKMeshShadeCar = bodyMode == 0;
    if (bodyMode) gQKMeshTreeDrawMode = bodyMode;
    QKMeshTreeSetInstanceSource(instance->instance, lod.body);
    QK3DInstanceDraw(instance->instance, list);
    // Reset between the two draws, so the glass gets neither the car shading nor the body's draw
    // mode.
    gQKMeshShadeCar = 0;
    gQKMeshTreeDrawMode = 4;
    if (lod.glass) {
        QKMeshTreeSetInstanceSource(instance->instance, lod.glass);
        QK3DInstanceDraw(instance->instance, list);
    }
}

// Needed after every drawn car, or the next object would inherit its shade and light selection.
void EndCar()
{
    if (gSkySunLight) gSkySunLight->flags &= uint16_t(~LIGHT_LENT);
    gQKMeshShade = 1.0f;
    gQKLightSelectMode = 0;
}

const CarModelLod *LodOf(const CarModelInstance *instance, int32_t lod)
{
    if (!instance->instance || lod < 0 || lod >= int32_t(CAR_MODEL_MAX_LODS)) return nullptr;
    return instance->lods[lod].body ? &instance->lods[lod] : nullptr;
}

}  // namespace

int32_t CarModelChooseLod(const CarRecord *car, const QKMatrix *view, float *fraction, float *cost)
{
    const CarModelRecord &m = car->carData->model;
    const bool viewed = car->index == gViewedDriver;
    *fraction = 0.0f;
    *cost = 0.0f;
    // Detail body 0 is chosen directly only for the viewed car's on-board cameras; the distance
    // search below starts at level 1.
    if (viewed && OnBoard(gCameraMode)) return m.lodBodies[0] ? 0 : 1;
    // A larger detail scale shortens the effective distance and so keeps finer levels for longer;
    // the viewed car counts as about a third as far away.
    float d = view->m[3][2] / gViewDetailScale;
    if (viewed) d *= 0.333f;
    const float *distance = m.lodDistances ? m.lodDistances : kCarModelLodDistances;
    int32_t i = 0;
    while (i < 8 && !(distance[i] > d)) i++;
    // The level is one past the index of the first threshold beyond d. With thresholds 100 and
    // 300, d = 150 gives level 2 and fraction (150 - 100) / (300 - 100) = 0.25; d = 100 exactly is
    // already level 2.
    const int32_t level = i + 1;
    // Past the last LOD the level is clamped, and fraction and cost stay 0.
    if (level > m.lastLod) return m.lastLod;
    *fraction = level == 1 ? d / distance[0]
                           : (d - distance[level - 2]) / (distance[level - 1] - distance[level - 2]);
    *cost = m.lodCost[level];
    return level;
}

void CarModelDrawRace(CarRecord *car, int32_t lod)
{
    CarModelInstance *instance = &car->model;
    const CarModelLod *l = LodOf(instance, lod);
    if (!l) return;
    car->blurredWheelBits = uint8_t(l->blurredWheelBits);

    // Track node lights take precedence; the sun's shade is tried only when the car has none.
    const TrackAINodeLights *lights = car->trackNode != -1 ? TrackAIGetNodeLights(car->trackNode) : nullptr;
    if (lights) {
        const TrackAINode *node = TrackAIGetNode(car->trackNode, car->route);
        const float *t = QKFrameGetWorld(car->frame)->m[3];
        const QKVector at = {t[0], t[1], t[2], 1.0f};
        if (node) {
            TrackAISetNodeLights(node, lights, &at);
            gQKLightSelectMode = 1;
        }
    } else if (gSkySunLight) {
        const TrackPosition position = {car->trackNode, car->route, 0.0f, 0u};
        const float *t = car->frame->local.m[3];
        const QKVector p = {t[0], t[1], t[2], 1.0f};
        const QKVector q = {car->nodeCentre[0], car->nodeCentre[1], car->nodeCentre[2], 1.0f};
        if (TrackAISunShadeAt(&position, &p, &gSkySunLight->intensity, &q) == 1) {
            gSkySunLight->flags |= LIGHT_LENT;
            gQKMeshShade = gSkySunLight->intensity;
        }
    }
    ChooseNodeDraw();
    DrawLod(instance, *l, 0);
    EndCar();
}

void CarModelDrawDisplay(CarModelInstance *instance, int32_t lod)
{
    if (!instance->instance || !instance->lods[1].body) return;
    gQKObjectToView = QKFrameGetChain(instance->instance->frame);
    // LOD 1's bound stands for every LOD, so a car without that body is not drawn. The
    // object-to-view matrix is set first because the test takes no matrix argument.
    gQKFrustumResult = QKBoundInFrustum(&instance->lods[1].body->source->bound, &gQKClipMask);
    if (gQKFrustumResult == 0) return;
    const CarModelLod *l = LodOf(instance, lod);
    if (!l) return;
    ChooseNodeDraw();
    DrawLod(instance, *l, 1);
    EndCar();
}

void CarModelWheelProbes(const QKMatrix *rotation, const QKVector *position, const QKVector wheelPoints[4],
                         const float lengths[4], void *records, uint32_t stride)
{
    const float *r0 = rotation->m[0], *r1 = rotation->m[1], *r2 = rotation->m[2];
    const float *at = &position->x;
    for (uint32_t w = 0; w < 4; w++) {
        const QKVector &v = wheelPoints[w];
        int32_t top[3], start[3], end[3];
        for (uint32_t a = 0; a < 3; a++) {
            // The point is rotated as a row vector, then rotation and position are rounded
            // separately to whole units.
            top[a] = int32_t(std::lrintf(v.x * r0[a] + v.y * r1[a] + v.z * r2[a])) + int32_t(std::lrintf(at[a]));
            end[a] = top[a] + int32_t(std::lrintf(-lengths[w] * r1[a]));
            // The probe runs along the body's up axis r1, from 3000 above the wheel point to its
            // length below. For an upright car with top y 5000 and length 800, start y is 8000 and
            // end y is 4200.
            start[a] = top[a] - int32_t(std::lrintf(-3000.0f * r1[a]));
        }
        uint8_t *record = static_cast<uint8_t *>(records) + size_t(w) * stride;  // any alignment
        // Only start and end are written; the rest of each record keeps its contents.
        std::memcpy(record + offsetof(CarModelProbeRecord, start), start, sizeof start);
        std::memcpy(record + offsetof(CarModelProbeRecord, end), end, sizeof end);
    }
}
