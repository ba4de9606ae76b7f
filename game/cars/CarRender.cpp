/*
 * Draws the listed cars in one pass and, apart from that, finds the ground under their wheels
 * during the physics step. CarRenderDraw places each car for the render time, updates its sounds
 * and records those in view with a detail level; an optional budget then coarsens the levels, and
 * shadows go down before the bodies. Class init fills the shadow texture coordinates and installs
 * the ground probe as the hook before collisions. The contact flags and normals from the probe
 * later shape the shadow. Many steps borrow engine globals such as the collision list, light mask
 * and clip preset, and put them back afterwards.
 */
#include "game/cars/CarRender.h"

#include "engine/QK3D/QKBound.h"
#include "engine/QK3D/QKCamera.h"
#include "engine/QK3D/QKLight.h"
#include "engine/QK3D/QKViewVolume.h"
#include "engine/QKCollide.h"
#include "engine/QKDebug.h"
#include "engine/QKDynamics.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKSoundInstance.h"
#include "game/cars/Car.h"
#include "game/cars/CarData.h"
#include "game/cars/CarModelCollision.h"
#include "game/cars/CarModelLod.h"
#include "game/cars/CarModelStubs.h"
#include "game/cars/CarRecordStubs.h"
#include "game/cars/CarRenderStubs.h"
#include "game/cars/CarStubs.h"
#include "game/cars/DriverFigure.h"
#include "game/cars/EngineSound.h"
#include "game/frontend/FrontEnd.h"
#include "game/shell/GameControl.h"
#include "game/shell/MainLoop.h"
#include "game/shell/Season.h"
#include "game/shell/Session.h"
#include "game/track/TrackAI.h"
#include "game/track/TrackMaterials.h"
#include "game/track/TrackStubs.h"
#include "game/view/Camera.h"
#include "game/view/Decals.h"
#include "game/view/Views.h"

#include <algorithm>
#include <cmath>

CarRenderListRecord CarRenderList;
QKGameObject *gCarRenderObject = nullptr;
// CarRenderDraw applies gCarDetailBudget only while this is exactly 1.
uint32_t gCarDetailBudgetOn = 0;
float gCarDetailBudget = 40000.0f;

// The index is chosen in CarShadowDraw: 0 for cars that are not race entrants, 1 and 2 for a whole
// shadow, 4 for the wheels alone. The rest are bodies without wheels: 3 with parts 7 and 8 both
// gone, 5 with only part 8, 6 and 7 with only part 7, 8 and 9 with both.
const CarShadowRect CarShadowRects[CAR_SHADOW_SPRITES] = {
    {24, 44, 46, 26}, {30, 70, 30, 58}, {0, 70, 30, 58},  {0, 0, 26, 58},   {26, 0, 30, 44},
    {70, 0, 58, 26},  {70, 24, 58, 26}, {70, 48, 58, 26}, {70, 72, 58, 26}, {70, 96, 58, 26},
};
DecalUvRecord gCarShadowUvs[CAR_SHADOW_SPRITES];
void (*gCarShadowEmitQuad)(QKGameObject *, const QKVector[4], const float[8], uint8_t) = DecalEmitQuad;

// As large as the car list. Each listed car adds at most one record and the count restarts with
// each draw, so recording needs no bounds check.
static CarRenderRecord sRecords[CAR_RENDER_LIST_SIZE];
static uint32_t sRecordCount = 0;

static void (*sSavedHook)() = nullptr;
static bool sHookInstalled = false;

static void CarRenderDrawSlot(QKGameObject *object, uint32_t time) { CarRenderDraw(object, time); }
static uint32_t CarRenderSave(QKGameObject *, uint8_t *) { return 0; }

static void CarRenderCreate(QKGameObject *object, uint32_t) { gCarRenderObject = object; }
static void CarRenderDestroy(QKGameObject *object)
{
    // Only the remembered object clears the pointer, so destroying an older one does not lose a
    // newer one.
    if (gCarRenderObject == object) gCarRenderObject = nullptr;
}

QKGameObjectClass gCarRenderClass = {
    QKGOF_DRAW_PASS1, QKCLASS_UNREGISTERED, nullptr, CarRenderDrawSlot, CarRenderCreate, CarRenderDestroy,
    CarRenderSave,    nullptr,              CarRenderClassInit, CarRenderClassShutdown, 20, "Car Render", 0,
};

// Entries are not checked for duplicates: the caller adds a car once, and CarRenderListRemove
// takes out the first match.
void CarRenderListAdd(QKGameObject *object, CarRecord *car)
{
    if (CarRenderList.count >= CAR_RENDER_LIST_SIZE) {
        QKFatalError("Car Render: the list of %u cars is full.", CAR_RENDER_LIST_SIZE);
        return;
    }
    CarRenderList.entries[CarRenderList.count++] = {car, object};
}

void CarRenderListRemove(CarRecord *car)
{
    uint32_t &n = CarRenderList.count;
    for (uint32_t i = 0; i < n; i++) {
        if (CarRenderList.entries[i].car != car) continue;
        // Later entries move down by one, which keeps the order in which the cars are recorded and
        // drawn. A car not in the list changes nothing.
        for (uint32_t k = i + 1; k < n; k++) CarRenderList.entries[k - 1] = CarRenderList.entries[k];
        n--;
        return;
    }
}

// Sweeps one probe per wheel and stores the contact on the car. The car must have a body;
// CarRenderProbeAllCars checks that before calling.
void CarRenderProbeGround(CarRecord *car)
{
    RigidBody *body = car->body;
    // A body set exactly to its target pose stands there.
    const bool exact = body->targetWeight == 1.0f;
    const QKMatrix &m = exact ? body->target : body->current->matrix;
    const QKVector position = exact ? QKVector{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f} : body->current->position;
    CarWheelProbe probes[4];
    CarModelWheelProbes(&m, &position, car->wheelMount, car->wheelProbeLength, probes);
    const QKVector up = {m.m[1][0], m.m[1][1], m.m[1][2], 0.0f};

    const uint32_t *savedList = gQKCollidePresetList;
    const uint32_t savedCount = gQKCollidePresetCount;
    // With private nodes the sweeps search only the body's own list. The former list is put back
    // after the loop, since the globals are shared with other collision code.
    if (body->privateNodes) {
        gQKCollidePresetList = body->privateNodes;
        gQKCollidePresetCount = body->privateNodeCount > 0 ? uint32_t(body->privateNodeCount) : 0u;
    }
    uint32_t touching = 0;
    for (uint32_t w = 0; w < 4; w++) {
        QKVector &ground = car->groundPoint[w];
        // The contact is cleared before the tests, so a missing wheel or a sweep without a hit
        // ends with no ground flag and a height of 0.
        car->wheelFlags[w] &= uint8_t(~CAR_WHEEL_GROUND);
        ground.w = 0.0f;
        if (car->wheelFlags[w] & CAR_WHEEL_MISSING) continue;
        if (!QKCollideSweepBox(&probes[w].start, &probes[w].end, &gQKCollideHit)) continue;
        CollisionHitInfo hit;
        QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &hit);
        car->wheelFlags[w] |= CAR_WHEEL_GROUND;
        car->wheelNormal[w] = {hit.normal.x, hit.normal.y, hit.normal.z, 0.0f};
        const QKIVector &end = probes[w].end;
        // The height of the hit above the probe's lower end, measured along the body's up axis and
        // so also right for a tilted car.
        float rise = (hit.point.x - float(end.x)) * up.x + (hit.point.y - float(end.y)) * up.y +
                     (hit.point.z - float(end.z)) * up.z;
        const float travel = car->wheelProbeLength[w];
        // With a travel of 3000, a rise of 1200 counts as touching. A rise of 3500 is cut to 3000
        // and not counted, though the wheel keeps its ground flag.
        if (rise < travel) touching++;
        else rise = travel;
        ground = {hit.point.x, hit.point.y, hit.point.z, rise};
        car->wheelSurface[w] = uint8_t(MaterialsEntryOfId(hit.surface));
    }
    gQKCollidePresetList = savedList;
    gQKCollidePresetCount = savedCount;
    // 253 clears the bit of value 2, and only when all four wheels touch within their travel.
    body->maskB = touching == 4 ? 253 : 255;
}

void CarRenderProbeAllCars()
{
    const uint32_t mask = gQKCollideFlags;
    gQKCollideFlags = 1;
    for (uint32_t i = 0; i < CarRenderList.count; i++) {
        CarRecord *car = CarRenderList.entries[i].car;
        RigidBody *body = car->body;
        // Only bodies of the step in hand have a newly integrated pose.
        const StepEntry *first = QKDynamicsStepEntries(), *entry = body ? body->stepEntry : nullptr;
        // A stepEntry may be left from an earlier step. The pointer is checked against the current
        // entries before it is followed, and the entry must name this body in return.
        if (!entry || entry < first || entry >= first + QKDynamicsStepEntryCount() || entry->body != body) continue;
        // The probe reads the body's current pose, so the new pose is swapped in for the call and
        // swapped back right after it.
        QKDynamicsSwapPoses(body);
        CarRenderProbeGround(car);
        QKDynamicsSwapPoses(body);
    }
    gQKCollideFlags = mask;
}

void CarRenderClassInit()
{
    // From the constant table each time, so a second run gives the same records.
    for (uint32_t i = 0; i < CAR_SHADOW_SPRITES; i++) {
        const CarShadowRect &r = CarShadowRects[i];
        // The last row is inside the sprite: y 70 with height 58 covers rows 70 to 127.
        int32_t top = r.y, bottom = r.y + r.height - 1;
        if (i == 0 || i >= 5) std::swap(top, bottom);  // drawn flipped top to bottom
        const int32_t rect[4] = {r.x, top, r.x + r.width - 1, bottom};
        DecalTexRectToUv(gCarTextures, 2, rect, gCarShadowUvs[i].uv);
    }
    // A second init must not save the hook again: sSavedHook would then hold this module's own
    // function, and shutdown could not restore the former one.
    if (sHookInstalled) return;
    sSavedHook = QKDynamicsPreCollideHook;
    // The former hook is replaced, not chained: it does not run until shutdown puts it back.
    QKDynamicsPreCollideHook = CarRenderProbeAllCars;
    sHookInstalled = true;
}

void CarRenderClassShutdown()
{
    if (!sHookInstalled) return;
    QKDynamicsPreCollideHook = sSavedHook;
    sHookInstalled = false;
}

// ------------------------------------------------------------------ drawing

namespace {

enum : uint32_t {
    VIEW_SHOWS_CARS_OPTION = 16,  // render switch 0x10000 of the view being drawn
    CAR_RENDER_PERIOD = 20,
    LIGHT_OWN_ON = 0x08,
    CAR_LIGHT_KINDS = 103,
};
const float kSoundCapStep = 0.0625f;

// Volume index -> "Sound\GlobSnd" entry, in the order they are served.
const struct {
    // volume picks the slot in the car's loopSound and loopSoundVolume arrays, entry the sound in
    // the bank. The code below tests entry, not volume, for its special cases.
    uint32_t volume, entry;
} kLoopSounds[6] = {{3, 5}, {4, 6}, {5, 7}, {1, 9}, {2, 10}, {0, 8}};

const SoundParams kLoopParams = {0x01, 0, 0, nullptr};

bool Viewed(const CarRecord *car) { return car->index == gViewedDriver && car->index >= 0; }

// A light the car carries, switched by its flag 0x08.
void OwnLight(CarRecord *car, bool on)
{
    // DrawRecorded switches the light off before drawing the car and on again after it, so the car
    // is not lit by its own light.
    if (!(car->flags2 & CAR2_LIGHTS) || !car->ownLight) return;
    Light *light = static_cast<Light *>(car->ownLight);
    if (on) light->flags |= LIGHT_OWN_ON;
    else light->flags &= uint16_t(~LIGHT_OWN_ON);
}

void LoopSounds(CarRecord *car, QKGameObject *object)
{
    const bool viewed = Viewed(car);
    for (const auto &l : kLoopSounds) {
        SoundInstance *&sound = car->loopSound[l.volume];
        float volume = car->loopSoundVolume[l.volume];
        // Entries 10 and 8 may exceed the volume seen on the last pass by only 0.0625. If the
        // volume jumps from 0.2 to 0.9, this pass plays 0.2625; the next cap is 0.9625, so the
        // full 0.9 follows.
        if (l.entry == 10) volume = std::min(volume, car->loopSoundCap[1]);
        if (l.entry == 8) volume = std::min(volume, car->loopSoundCap[0]);
        // Entry 8 is the one loop heard from every car; the others play only for the viewed car.
        const bool viewedOnly = l.entry != 8;
        if (volume <= 0.0f || (viewedOnly && !viewed)) {
            if (sound) QKSoundStop(sound);
            // Clearing the slot lets the sound start afresh once it is audible again.
            sound = nullptr;
            continue;
        }
        if (!sound && gGlobalSoundBank != QK_MEMORY_NONE)
            sound = QKSoundPlay(object->handle, gGlobalSoundBank, l.entry, &kLoopParams);
        if (sound) QKSoundSetVolume(sound, volume);
    }
    car->loopSoundCap[0] = car->loopSoundVolume[0] + kSoundCapStep;
    car->loopSoundCap[1] = car->loopSoundVolume[2] + kSoundCapStep;
}

bool SplitScreen()
{
    return gSplitScreen.count > 1 && gSplitScreen.views[0] && (gSplitScreen.views[0]->flags & VIEW_LISTENER);
}

// Records the car when it is to be drawn this frame.
void Record(CarRecord *car, QKGameObject *object, bool split)
{
    const bool viewed = Viewed(car);
    // These two cameras show nothing of their own car, so it gets neither a body nor a shadow.
    if (viewed && (gCameraMode == CAMERA_MODE_IN_CAR_REVERSE || gCameraMode == CAMERA_MODE_NOSE)) return;
    const CarModelInstance &instance = car->model;
    // The bound of level 1 serves for the frustum test whatever level is drawn, so that level must
    // be loaded.
    if (!car->carData || !instance.instance || !instance.lods[1].body) return;
    const QKMatrix *chain = QKFrameGetChain(car->frame);
    const bool cockpit = viewed && (gCameraMode == CAMERA_MODE_IN_CAR || gCameraMode == CAMERA_MODE_IN_CAR_REVERSE);
    // Drops a car well behind the camera: with an extent of 30000, one whose view depth is below
    // -45000. The cockpit view is exempt because its camera sits inside the car.
    if (!cockpit && -1.5f * car->carData->model.extent.z > chain->m[3][2]) return;
    if (!(car->flags & CAR_VISIBLE)) return;
    gQKObjectToView = chain;
    gQKFrustumResult = QKBoundInFrustum(&instance.lods[1].body->source->bound, &gQKClipMask);
    if (gQKFrustumResult == 0) return;
    CarRenderRecord &r = sRecords[sRecordCount++];
    r = CarRenderRecord{object, car, 0, 0.0f, 0.0f, gQKFrustumResult};
    r.level = CarModelChooseLod(car, chain, &r.fraction, &r.cost);
    // In split screen the entrants give up level 1 for the coarser level 2.
    if (split && (car->flags & CAR_RACE_ENTRANT) && r.level == 1) r.level = 2;
}

float Sum(const CarRenderRecord *records, uint32_t count)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; i++) sum += records[i].cost;
    return sum;
}

void DrawRecorded(CarRenderRecord &r)
{
    CarRecord *car = r.car;
    const bool viewed = Viewed(car);
    // The light mask and radius are set for this one car and reset at the end, also when its
    // livery is not ready and nothing is drawn.
    gQKLightMask = CAR_LIGHT_KINDS;
    gQKLightSelectRadius = 20000.0f;
    if (viewed && (gCameraMode == CAMERA_MODE_IN_CAR || gCameraMode == CAMERA_MODE_IN_CAR_REVERSE)) {
        gParticleNearDistance = 10000.0f;
        DriverSetInCarCar(car);
    } else {
        gParticleNearDistance = 1000.0f;
    }
    OwnLight(car, false);
    int32_t ready = 0;
    // A team car without a livery texture of its own counts as ready and is drawn as it stands. If
    // setting or selecting a livery returns 0, the car is skipped for this frame.
    if (car->flags & CAR_TEAM_LIVERY) {
        const SeasonTeamRecord *team = SeasonTeam(car->teamIndex);
        ready = team && team->liveryTexture != SEASON_NO_TEXTURE
                    ? CarModelSetLiveryTexture(&car->model, gSeasonTextures, team->liveryTexture)
                    : 1;
    } else {
        ready = CarModelSelectLivery(&car->model, car->liveryIndex);
    }
    if (ready) {
        // By now the global holds the result for the last car tested while recording, so this
        // car's own result is put back.
        gQKFrustumResult = r.frustum;
        const bool mounted = viewed && (gCameraMode == CAMERA_MODE_IN_CAR || gCameraMode == CAMERA_MODE_WHEEL ||
                                        gCameraMode == CAMERA_MODE_ROOF || gCameraMode == CAMERA_MODE_BONNET);
        if (mounted) {
            // Flushing before the clip preset changes keeps figures queued earlier out of the new
            // range. The second flush draws this car's figure before preset 0 returns.
            DriverFigureFlush();
            MainSetClipPreset(2);
            CarModelDrawRace(car, r.level);
            gQKLightListMode = 1;
            DriverFigureFlush();
            gQKLightListMode = 0;
            MainSetClipPreset(0);
        } else {
            CarModelDrawRace(car, r.level);
        }
        // With node lights the figures are flushed car by car, rather than together after the last
        // car.
        if (TrackAIGetNodeLights(0)) {  // the track has per-node lights
            gQKLightListMode = 1;
            DriverFigureFlush();
            gQKLightListMode = 0;
        }
    }
    OwnLight(car, true);
    gQKLightMask = 0xffffffffu;
    gQKLightSelectRadius = 0.0f;
}

}  // namespace

// Hands out the static array itself, so the records hold only until the next CarRenderDraw
// rebuilds them.
uint32_t CarRenderRecorded(const CarRenderRecord **records)
{
    *records = sRecords;
    return sRecordCount;
}

// Works in rounds, coarsening all cars a little until the total cost fits. The viewed car is left
// alone, and its cost still counts towards the total.
void CarRenderApplyBudget(CarRenderRecord *records, uint32_t count, int32_t viewed, float budget)
{
    float sum = Sum(records, count);
    while (sum > budget) {
        // The further over budget, the larger the step: 60000 against 40000 gives 0.5. The limits
        // keep it from creeping and from jumping too far in one round.
        const float step = std::clamp(sum / budget - 1.0f, 0.25f, 1.0f);
        bool coarsened = false;
        for (uint32_t i = 0; i < count; i++) {
            CarRenderRecord &r = records[i];
            if (r.car->index == viewed || r.cost == 0.0f) continue;
            const CarModelRecord &m = r.car->carData->model;
            const int32_t level = std::clamp(r.level, 0, int32_t(CAR_MODEL_MAX_LODS) - 1);
            const float costStep = m.lodCostStep[level];
            // A cost step of 0 marks a level that cannot be coarsened. Once only such cars are
            // left, the round changes nothing and the loop ends.
            if (costStep <= 0.0f) continue;
            coarsened = true;
            // The fraction builds up over the rounds. From 0.4, with step 0.5 and cost step 0.8,
            // it goes to 0.8 and then 1.2, which moves the car one level on and restarts it at 0.
            // The cost falls only at such a change.
            r.fraction += step * costStep;
            if (r.fraction > 1.0f && r.level < m.lastLod) {
                r.fraction = 0.0f;
                r.level++;
                r.cost = m.lodCost[std::clamp(r.level, 0, int32_t(CAR_MODEL_MAX_LODS) - 1)];
            }
        }
        // Nothing left to coarsen: the levels stay as they stand.
        if (!coarsened) break;
        sum = Sum(records, count);
    }
}

void CarRenderDraw(QKGameObject *object, uint32_t renderTime)
{
    if (!gGameOptions[VIEW_SHOWS_CARS_OPTION]) return;
    // Drawing the cars may change the shading light, so it is kept here and set again on both ways
    // out.
    Light *shading = gQKShadingLight;
    sRecordCount = 0;
    if (CarRenderList.count) {
        const bool split = SplitScreen();
        QK3DSetClipRange(gCameraNearDistance, 20000000.0f);
        for (uint32_t i = 0; i < CarRenderList.count; i++) {
            CarRecord *car = CarRenderList.entries[i].car;
            QKGameObject *carObject = CarRenderList.entries[i].object;
            // How far the render time lies between two ticks. With due at 1015 the last tick was
            // at 995, so a render time of 1010 gives 15 / 20 = 0.75. The signed cast keeps a
            // render time before that tick a small negative number instead of a huge one.
            car->renderFraction =
                gCarRenderFixed ? gCarRenderFixedFraction
                                : float(int32_t(renderTime - (object->due - CAR_RENDER_PERIOD))) / float(CAR_RENDER_PERIOD);
            // Has to come before Record, whose view tests read the car's frame.
            if (car->body) CarPlaceAtRenderTime(car);
            for (uint16_t &mark : car->pendingMarkRemove) {
                // 65535 marks an empty slot. Each removed mark is set back to it, so it is removed
                // only once.
                if (mark == 65535) continue;
                DecalRemoveMark(gDecals[0], mark);
                mark = 65535;
            }
            if (!gQKTimedPass) {
                // The floor of 10 keeps the engine sound's speed above zero when the engine stands
                // still.
                const float revs = std::max(car->engineSpeed * 7.957747f, 10.0f);
                EngineSoundUpdate(&car->soundVoices, carObject, revs, car->throttle, car->index,
                                  (car->flags & CAR_AT_REV_LIMIT) != 0);
                LoopSounds(car, carObject);
            }
            Record(car, carObject, split);
        }
    }
    // The budget needs the total of all recorded cars, so it can run only after the loop. It has
    // to come before the shadows, which test the level.
    if (gCarDetailBudgetOn == 1) CarRenderApplyBudget(sRecords, sRecordCount, gViewedDriver, gCarDetailBudget);
    MainSetClipPreset(1);
    // Shadows are laid down before any body, under clip preset 1. DecalEndDraw is called only when
    // the start succeeded.
    if (DecalBeginDraw(gDecals[DECAL_QUAD_SLOT])) {
        for (uint32_t i = 0; i < sRecordCount; i++)
            if (sRecords[i].level >= 0 && sRecords[i].level <= 3) CarShadowDraw(sRecords[i].car);
        DecalEndDraw();
    }
    MainSetClipPreset(0);
    DriverSetInCarCar(nullptr);
    // Even with no car in view, queued figures are flushed and the shading light restored.
    if (!sRecordCount) {
        DriverFigureFlush();
        QKLightSetShadingLight(shading);
        return;
    }
    for (uint32_t i = 0; i < sRecordCount; i++) DrawRecorded(sRecords[i]);
    DriverFigureFlush();
    QKLightSetShadingLight(shading);
}

// ------------------------------------------------------------------ shadow

namespace {

QKVector Add(const QKVector &a, const QKVector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z, 1.0f}; }
QKVector Sub(const QKVector &a, const QKVector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 1.0f}; }
QKVector Scale(const QKVector &a, float k) { return {a.x * k, a.y * k, a.z * k, 1.0f}; }

// Points are row vectors: the matrix rows are the axes, and row 3 is the position.
QKVector ToWorld(const QKMatrix &m, const QKVector &p)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 1.0f};
}

// Straight down from the car, first against the body's own polygons, then
// against the whole track.
bool ProbeDown(const CarRecord *car, const QKVector &at, QKVector *point, QKVector *normal)
{
    const QKIVector start = {int32_t(lrintf(at.x)), int32_t(lrintf(at.y)), int32_t(lrintf(at.z)), 0};
    // The probe reaches 50000 down, the same height at which the shadow's fade in CarShadowDraw
    // comes to zero.
    const QKIVector end = {start.x, start.y - 50000, start.z, 0};
    const uint32_t *savedList = gQKCollidePresetList;
    const uint32_t savedCount = gQKCollidePresetCount;
    bool hit = false;
    const RigidBody *body = car->body;
    if (body && body->privateNodes && body->privateNodeCount > 0) {
        gQKCollidePresetList = body->privateNodes;
        gQKCollidePresetCount = uint32_t(body->privateNodeCount);
        hit = QKCollideSweepBox(&start, &end, &gQKCollideHit) != nullptr;
    }
    // An empty preset list opens the second sweep to the whole track. The caller's list is put
    // back afterwards on a hit and on a miss alike.
    gQKCollidePresetList = nullptr;
    gQKCollidePresetCount = 0;
    if (!hit) hit = QKCollideSweepBox(&start, &end, &gQKCollideHit) != nullptr;
    gQKCollidePresetList = savedList;
    gQKCollidePresetCount = savedCount;
    // On a miss, point and normal are not written, so the caller may use them only after a true
    // result.
    if (!hit) return false;
    CollisionHitInfo info;
    QKCollideGetHit(QKHIT_POINT | QKHIT_NORMAL, &info);
    *point = info.point;
    *normal = info.normal;
    return true;
}

void Emit(const QKVector corners[4], uint32_t uv, uint8_t alpha)
{
    gCarShadowEmitQuad(gDecals[DECAL_QUAD_SLOT], corners, gCarShadowUvs[uv].uv, alpha);
}

}  // namespace

void CarShadowDraw(CarRecord *car)
{
    if (!car->carData || !car->frame) return;
    // Corners run round the rectangle while wheels do not: corners 0 to 3 belong to wheels 3, 2, 0
    // and 1. Wheels 0 and 3, and wheels 1 and 2, are therefore diagonal pairs.
    static const uint32_t kCornerOfWheel[4] = {2, 3, 1, 0};
    const QKMatrix &world = *QKFrameGetWorld(car->frame);
    const CarModelRecord &model = car->carData->model;
    QKVector corner[4];
    QKVector normalSum = {0.0f, 0.0f, 0.0f, 0.0f}, pointSum = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t touching = 0;
    bool touches[4] = {};
    for (uint32_t w = 0; w < 4; w++) {
        QKVector c = model.shadowCorners[kCornerOfWheel[w]];
        // The corner starts at full wheel travel; a wheel on the ground then lifts it by its
        // current height.
        c.y -= car->wheelProbeLength[w];
        touches[w] = (car->wheelFlags[w] & CAR_WHEEL_GROUND) != 0;
        if (touches[w]) {
            c.y += car->wheelHeight[w];
            normalSum = {normalSum.x + car->wheelNormal[w].x, normalSum.y + car->wheelNormal[w].y,
                         normalSum.z + car->wheelNormal[w].z, 0.0f};
            touching++;
        }
        c = ToWorld(world, c);
        // Keeps the shadow 500 above the ground. It is added before the point goes into pointSum,
        // so the averaged plane below already includes it.
        c.y += 500.0f;
        if (touches[w]) pointSum = Add(pointSum, c);
        corner[kCornerOfWheel[w]] = c;
    }
    float alpha = 1.0f;
    if (touching < 4) {
        QKVector n, p;
        float offset;
        // Two wheels give a usable plane only when they lie diagonally, because the middle of
        // their contacts is then the middle of the shadow.
        const bool diagonal = touching == 2 && ((touches[1] && touches[2]) || (touches[0] && touches[3]));
        if (touching == 3 || diagonal) {
            const float k = 1.0f / float(touching);
            n = {normalSum.x * k, normalSum.y * k, normalSum.z * k, 0.0f};
            p = Scale(pointSum, k);
            offset = n.x * p.x + n.y * p.y + n.z * p.z;
        } else {
            // With too few contacts the ground straight below the car gives the plane. No ground
            // within reach means no shadow.
            const QKVector at = {world.m[3][0], world.m[3][1], world.m[3][2], 1.0f};
            if (!ProbeDown(car, at, &p, &n)) return;
            // The probed point is the ground itself, so the 500 is added here.
            offset = n.x * p.x + n.y * p.y + n.z * p.z + 500.0f;
            // Full strength up to 10000 above the ground, half at 30000 and nothing at 50000. The
            // first factor also fades the shadow as the car tips onto its side.
            alpha = std::fabs(world.m[1][1]) * std::min(1.0f, 1.0f - (at.y - p.y - 10000.0f) * 0.000025f);
        }
        // A plane standing on edge has no height to project onto.
        if (std::fabs(n.y) < 1e-6f) return;
        // Solves the plane equation for y, so each corner keeps its x and z and drops or rises
        // onto the plane.
        for (QKVector &c : corner) c.y = (offset - n.x * c.x - n.z * c.z) / n.y;
    }
    // An alpha that rounds to nothing draws nothing.
    if (alpha <= 0.0f || lrintf(alpha * 254.0f) <= 0) return;
    // An alpha of 1 becomes 254 and 0.5 becomes 127.
    const uint8_t a = uint8_t(std::min(lrintf(alpha * 254.0f), 254L));
    // Tracks whose carDataBase is 1 use the second sprite of each pair.
    const uint32_t variant = gCurrentTrackRecord && gCurrentTrackRecord->carDataBase == 1 ? 1 : 0;
    if (!(car->flags & CAR_RACE_ENTRANT)) return Emit(corner, 0, a);
    if (car->damageLevel == 0) return Emit(corner, 1 + variant, a);
    const bool front = CarModelIsPartIntact(&car->model, 7) != 0, rear = CarModelIsPartIntact(&car->model, 8) != 0;
    float wobble[4];
    bool wobbling = false;
    for (uint32_t w = 0; w < 4; w++) {
        // Only damage above 0.1 makes a wheel count as displaced. One still on the car shows a
        // quarter of it: 0.8 becomes 0.2, while a missing wheel keeps 0.8.
        wobble[w] = car->wheelDamage[w];
        if (wobble[w] > 0.1f) {
            wobbling = true;
            if (!(car->wheelFlags[w] & CAR_WHEEL_MISSING)) wobble[w] *= 0.25f;
        }
    }
    if (front && rear && !wobbling) return Emit(corner, 1 + variant, a);
    // A is the edge from corner 0 to 1 and B the edge from corner 0 to 3; all offsets below are
    // fractions of these, so they turn and scale with the shadow.
    const QKVector A = Sub(corner[1], corner[0]), B = Sub(corner[3], corner[0]);
    // The body without wheels is narrower, by a fifteenth of A on each side.
    const QKVector inset = Scale(A, 1.0f / 15.0f);
    const QKVector body[4] = {Add(corner[0], inset), Sub(corner[1], inset), Sub(corner[2], inset),
                              Add(corner[3], inset)};
    const uint32_t bodyUv = front && rear ? 8 + variant : front ? 6 + variant : rear ? 5 : 3;
    Emit(body, bodyUv, a);
    const QKVector b3 = Scale(B, 3.0f / 29.0f), b4 = Scale(B, 4.0f / 29.0f);
    // Each corner takes the damage of its own wheel, hence the order 3, 2, 0, 1. It moves inwards
    // along A by a fifth of that value, so 0.2 shifts it by 0.04 of the edge, which skews the
    // wheel sprite.
    const QKVector wheels[4] = {Add(Add(corner[0], Scale(A, 0.2f * wobble[3])), b3),
                                Add(Sub(corner[1], Scale(A, 0.2f * wobble[2])), b3),
                                Sub(Sub(corner[2], Scale(A, 0.2f * wobble[0])), b4),
                                Sub(Add(corner[3], Scale(A, 0.2f * wobble[1])), b4)};
    Emit(wheels, 4, a);
}
