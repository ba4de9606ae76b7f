/*
 * Chooses the lights that affect an object or a point and sums their colours for shading. Lights
 * come from a pool and are found through a list of active positional lights, a list of
 * non-positional ones and an optional octree keyed by pool index. A selection call fills
 * gQKLightSet with entries that hold each light's matrix, kind and intensity, and
 * QKLightShadeVertex, QKLightApply and QKLightPrepareShading then read that set. Selection must
 * therefore come before shading, and the set stays in force until the next selection. The lighting
 * mode decides whether shadows are tested once per selection, at each shaded point, or not at all.
 */
#include "engine/QK3D/QKLight.h"

#include "engine/QKCollide.h"
#include "engine/QK3D/QKMesh.h"

#include "engine/QK3D/QKDeviceSetup.h"
#include "engine/QKDebug.h"
#include "engine/QKEngineStubs.h"

#include <cmath>
#include <cstring>
#include <vector>

// Only the first gQKLightCount entries are valid. A selected light points at its entry and the
// entry points back, which is what QKLightInSet checks.
LightSetEntry gQKLightSet[QK_LIGHT_LIST_MAX];
uint32_t gQKLightCount = 0;
uint32_t gQKLightMask = 0xffffffffu;
// Modes 1 and 2 sweep for shadows during object selection, 3 sweeps at each shaded point, and 4
// takes the intensity already stored in the light.
uint32_t gQKLightingMode = 0;
// Zero turns off the simplification of distant lights in QKLightSelectForObject.
float gQKLightFarDistance = 0.0f;
// 0 selects afresh. For objects, 1 keeps the set and only refreshes its matrices, and 2 keeps the
// set untouched; QKLightSelect returns at once for either.
uint32_t gQKLightSelectMode = 0;
uint32_t gQKLightWantBrightness = 0;
float gQKLightBrightness = 0.0f;
uint32_t gQKAmbientColour = 0xff000000u;
uint32_t gQKAmbientColourHalf = 0xff000000u;
Light *gQKShadingLight = nullptr;
QKVector gQKShadingDirection = {0.0f, -1.0f, 0.0f, 0.0f};
uint32_t gQKShadingColour = 0;
LightRoutineTable gQKLightRoutines = {QKLightSelectForObject, QKLightShadeVertex};

// A fixed list of at most 64 lights in insertion order.
struct LightList {
    Light *lights[QK_LIGHT_LIST_MAX];
    uint32_t count;
};

static QKPool sPool;
static bool sPoolLive = false;
static LightList sNonPositional;
static LightList sActive;
static Light *sAmbientLight = nullptr;
static Light *sPrimaryLight = nullptr;
static OctreeIndex *sOctree = nullptr;
// The world matrix of the object last selected for, read by the shading
// routines.
static QKMatrix sObjectWorld;
// True after QKLightSelect, whose points are already in world space, so QKLightApply must not
// transform them again for its shadow test.
static bool sObjectIsCamera = false;
static std::vector<Light *> sCandidates;
static std::vector<uint32_t> sQuery;

// Radians per degree: 2 pi times 1/360, about 0.01745.
static const float kDegrees = 6.2831855f * 0.0027777778f;
// Negative, because a directional light's axis points the way the light travels; stepping back
// along it leads towards the source.
static const float kShadowReach = -3000000.0f;

// ------------------------------------------------------------------ lists

static bool ListHas(const LightList &list, const Light *light)
{
    for (uint32_t i = 0; i < list.count; i++)
        if (list.lights[i] == light) return true;
    return false;
}

static void ListAppend(LightList &list, Light *light, const char *name)
{
    // A light already listed is left alone, so setting the same flags twice makes no second entry.
    // A full list drops the light with a debug message.
    if (ListHas(list, light)) return;
    if (list.count >= QK_LIGHT_LIST_MAX) {
        QKDebugPrint("QKLight: The %s list is full; light not added.\n", name);
        return;
    }
    list.lights[list.count++] = light;
}

static void ListRemove(LightList &list, const Light *light)
{
    // Closes the gap in place and keeps the order of the rest; an absent light changes nothing.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.count; i++)
        if (list.lights[i] != light) list.lights[kept++] = list.lights[i];
    list.count = kept;
}

static bool Positional(uint32_t kind) { return kind != QK_LIGHT_DIRECTIONAL && kind != QK_LIGHT_AMBIENT; }

// The light's slot number in the pool. The octree stores this number, and selection turns it back
// into a light with QKPoolGetElement.
static uint32_t PoolIndex(const Light *light)
{
    return uint32_t((reinterpret_cast<const char *>(light) - static_cast<const char *>(sPool.base)) /
                    sPool.elementSize);
}

static Light *NextUsed(const Light *light) { return reinterpret_cast<Light *>(light->link.next); }

// ---------------------------------------------------------------- helpers

static const QKMatrix *World(const Light *light) { return QKFrameGetWorld(light->frame); }

static QKVector Row(const QKMatrix *m, int r) { return {m->m[r][0], m->m[r][1], m->m[r][2], 0.0f}; }

static void SetRow(QKMatrix *m, int r, const QKVector &v)
{
    m->m[r][0] = v.x;
    m->m[r][1] = v.y;
    m->m[r][2] = v.z;
}

static QKIVector RoundPoint(const QKVector &v) { return {QKRoundToInt(v.x), QKRoundToInt(v.y), QKRoundToInt(v.z), 0}; }

// Must follow any change of range, since selection tests this sphere. With the defaults its radius
// is 10000 + 40000 = 50000. Non-positional kinds keep an all-zero bound.
static void ResetRangeBound(Light *light)
{
    std::memset(&light->rangeBound, 0, sizeof light->rangeBound);
    if (!Positional(light->kind)) return;
    light->rangeBound.flags = QK_BOUND_SPHERE | QK_BOUND_CENTRED;
    light->rangeBound.radius = light->innerRange + light->rangeWidth;
}

// The box is taken from the light's position and range at this moment. A light that moves or
// changes range later has to be indexed again through QKLightSetFlags or a rebuild.
static void IndexInOctree(Light *light)
{
    const QKVector p = Row(World(light), 3);
    const float r = light->innerRange + light->rangeWidth;
    const float lo[3] = {p.x - r, p.y - r, p.z - r}, hi[3] = {p.x + r, p.y + r, p.z + r};
    QKOctreeInsert(sOctree, PoolIndex(light), lo, hi);
}

// Intensity x (1 - x / width) past the inner range, 0 beyond the width.
static float DistanceAttenuation(const Light *light, float dist, float intensity)
{
    // With an inner range of 10000 and a width of 40000, a distance of 30000 gives x = 20000 and
    // half the intensity. A zero width never reaches the division: any positive x is already
    // beyond it.
    const float x = dist - light->innerRange;
    if (x <= 0.0f) return intensity;
    if (x > light->rangeWidth) return 0.0f;
    return intensity * (1.0f - x / light->rangeWidth);
}

// c is the cosine between the light's axis and the direction to the point.
static float ConeAttenuation(const Light *light, float c, float intensity)
{
    // Cosines shrink as angles grow, so coneOuter is the smaller bound. With the default 20 and 30
    // degrees, a point 25 degrees off the axis has c = 0.906 and gets (0.906 - 0.866) / (0.940 -
    // 0.866), about 0.55 of the intensity. Equal angles leave no band to divide by.
    if (c < light->coneOuter) return 0.0f;
    if (c < light->coneInner) return intensity * (c - light->coneOuter) / (light->coneInner - light->coneOuter);
    return intensity;
}

// Each channel is rounded on its own before it is added, and the sum is not clamped here. Alpha is
// left as it was.
static void AddColour(ColourRecord *acc, const ColourRecord &c, float f)
{
    acc->blue = int16_t(acc->blue + lrintf(float(c.blue) * f));
    acc->green = int16_t(acc->green + lrintf(float(c.green) * f));
    acc->red = int16_t(acc->red + lrintf(float(c.red) * f));
}

// Free means that the sweep returned no hit.
static bool CollisionSweepFree(const QKIVector *from, const QKIVector *to)
{
    return QKCollideSweepPoint(from, to) == nullptr;
}
// Both Occlusion and ShadowFree go through this pointer, so replacing it changes the sight test
// for selection and for shading alike.
QKLightSightFree gQKLightSightFree = CollisionSweepFree;
static bool SweepFree(const QKIVector &from, const QKIVector &to) { return gQKLightSightFree(&from, &to); }

// ------------------------------------------------------------- lifecycle

void QKLightInit(uint32_t count)
{
    sPool = {};
    sPool.elementSize = sizeof(Light);
    sPool.elementCount = count;
    sPool.name = "Lights";
    QKPoolCreate(&sPool);
    sPoolLive = true;
    sNonPositional.count = 0;
    sActive.count = 0;
    gQKLightCount = 0;
    sAmbientLight = sPrimaryLight = gQKShadingLight = nullptr;
    // Room for the worst case of one selection: every pooled light through the index, plus a full
    // active list and a full non-positional list.
    sCandidates.assign(size_t(count) + 2 * QK_LIGHT_LIST_MAX, nullptr);
    sQuery.assign(count ? count : 1, 0);
    QKMatrixIdentity(&sObjectWorld);
}

void QKLightShutdown()
{
    QKLightFreeOctree();
    if (sPoolLive) QKPoolDestroy(&sPool);
    sPoolLive = false;
    sNonPositional.count = sActive.count = 0;
    gQKLightCount = 0;
    sAmbientLight = sPrimaryLight = gQKShadingLight = nullptr;
    // Swapping with an empty vector gives the storage back, which clear() would not do.
    std::vector<Light *>().swap(sCandidates);
    std::vector<uint32_t>().swap(sQuery);
}

// ---------------------------------------------------------- ambient sums

static void UpdateAmbient(const Light *light)
{
    // Other kinds add nothing to the ambient sums, so their colour changes skip the work. The sums
    // cover the ambient lights that are switched on: blues of 40 and 30 give 70, and 35 in the
    // half-strength colour.
    if (light->kind != QK_LIGHT_AMBIENT) return;
    int32_t b = 0, g = 0, r = 0;
    for (uint32_t i = 0; i < sNonPositional.count; i++) {
        const Light *l = sNonPositional.lights[i];
        if (l->kind != QK_LIGHT_AMBIENT || !(l->flags & QK_LIGHT_ON)) continue;
        b = int16_t(b + l->colour.blue);
        g = int16_t(g + l->colour.green);
        r = int16_t(r + l->colour.red);
    }
    ColourRecord sum = {int16_t(b), int16_t(g), int16_t(r), 255};
    gQKAmbientColour = QKColourPack(&sum);
    ColourRecord half = {int16_t(sum.blue >> 1), int16_t(sum.green >> 1), int16_t(sum.red >> 1), 255};
    gQKAmbientColourHalf = QKColourPack(&half);
}

// ------------------------------------------------------------ the lights

Light *QKLightCreate(uint32_t kind, uint32_t argb, FrameNode *frame)
{
    Light *light = static_cast<Light *>(QKPoolAlloc(&sPool));
    if (!light) return nullptr;
    light->frame = frame;
    QKColourUnpack(argb, &light->colour);
    light->kind = uint16_t(kind);
    light->flags = 0;
    light->innerRange = 10000.0f;
    light->rangeWidth = 40000.0f;
    light->entry = nullptr;
    light->coneInner = std::cos(20.0f * kDegrees);
    light->coneOuter = std::cos(30.0f * kDegrees);
    // Read before any selection only with flag 0x10 or in lighting mode 4.
    light->intensity = 0.0f;
    // Kind and both ranges must be set by now, as the bound is derived from them.
    ResetRangeBound(light);
    // Needs kind as well, to decide whether the light joins the active list. None of the three
    // values contains 0x2, so a new light stays out of the octree until its flags are set again.
    QKLightSetFlags(light, kind == QK_LIGHT_DIRECTIONAL ? 13u : kind == QK_LIGHT_AMBIENT ? 73u : 9u);
    if (!Positional(kind)) ListAppend(sNonPositional, light, "non-positional");
    if (kind == QK_LIGHT_AMBIENT) sAmbientLight = light;
    // Runs last, because the sum reads the light's flags and finds it through the non-positional
    // list.
    UpdateAmbient(light);
    return light;
}

void QKLightDestroy(Light *light)
{
    if (!light) return;
    // Whatever its kind became since, the lists and the octree let go of it.
    ListRemove(sNonPositional, light);
    ListRemove(sActive, light);
    // Done before the record is freed, since the pool may give the same index to another light.
    if (sOctree) QKOctreeRemove(sOctree, PoolIndex(light));
    if (sAmbientLight == light) sAmbientLight = nullptr;
    if (sPrimaryLight == light) sPrimaryLight = nullptr;
    if (gQKShadingLight == light) gQKShadingLight = nullptr;
    // The entry stays in place with a null light, which the shading loops skip; closing the gap
    // would break the entry pointers of the other lights.
    if (QKLightInSet(light)) light->entry->light = nullptr;
    QKPoolFree(&sPool, light);
}

void QKLightSetFlags(Light *light, uint32_t flags)
{
    // Replaces the whole flag word, so callers pass every flag they want to keep.
    light->flags = uint16_t(flags);
    if (flags & QK_LIGHT_PRIMARY) sPrimaryLight = light;
    // Only positional lights go into the octree and the active list.
    if (!Positional(light->kind)) return;
    if ((flags & QK_LIGHT_INDEXED) && sOctree) {
        // Indexed once, at its present place.
        QKOctreeRemove(sOctree, PoolIndex(light));
        IndexInOctree(light);
    }
    if (flags & QK_LIGHT_ACTIVE)
        ListAppend(sActive, light, "active positional");
    else
        ListRemove(sActive, light);
}

void QKLightSetRange(Light *light, float innerRange, float rangeWidth)
{
    light->innerRange = innerRange;
    light->rangeWidth = rangeWidth;
    ResetRangeBound(light);
}

// Both arguments are in degrees, and the penumbra lies outside the inner angle: 20 and 10
// reproduce the cone a new light starts with.
void QKLightSetCone(Light *light, float innerAngle, float penumbraWidth)
{
    light->coneInner = std::cos(innerAngle * kDegrees);
    light->coneOuter = std::cos((innerAngle + penumbraWidth) * kDegrees);
    ResetRangeBound(light);
}

void QKLightSetColour(Light *light, uint32_t red, uint32_t green, uint32_t blue)
{
    // The record stores blue first, so the arguments are turned round here.
    light->colour = {int16_t(blue), int16_t(green), int16_t(red), 255};
    UpdateAmbient(light);
}

void QKLightSetColourBlock(Light *light, const ColourRecord *colour)
{
    light->colour = *colour;
    UpdateAmbient(light);
}

void QKLightSetColourARGB(Light *light, uint32_t argb)
{
    QKColourUnpack(argb, &light->colour);
    UpdateAmbient(light);
}

void QKLightSetKind(Light *light, uint32_t kind)
{
    light->kind = uint16_t(kind);
    if (Positional(kind)) return;
    ListRemove(sActive, light);
    ListAppend(sNonPositional, light, "non-positional");
    if (kind == QK_LIGHT_AMBIENT) sAmbientLight = light;
}

// The light most recently created as ambient or turned ambient, or null once that one is
// destroyed.
Light *QKLightGetMain() { return sAmbientLight; }
Light *QKLightGetPrimary() { return sPrimaryLight; }
Light *QKLightFirst() { return sPoolLive ? reinterpret_cast<Light *>(sPool.usedHead) : nullptr; }
void QKLightSetShadingLight(Light *light) { gQKShadingLight = light; }
void QKLightCommit() {}

// A light's entry pointer can outlive the selection that set it, so a non-null pointer proves
// nothing. The entry must lie within the present count and still name this light: one left at
// entry 5 fails when the new set holds 3.
bool QKLightInSet(const Light *light)
{
    if (!light || !light->entry) return false;
    const LightSetEntry *e = light->entry;
    return e >= gQKLightSet && e < gQKLightSet + gQKLightCount && e->light == light;
}

// Turns the shading light's entry into a direction and a packed colour, and returns the entry's
// intensity. The colour is scaled by the light's own intensity, not by the entry's. A light
// outside the current set gives a downward direction, black with zero alpha, and 0.
float QKLightPrepareShading()
{
    const Light *light = gQKShadingLight;
    if (!QKLightInSet(light)) {
        gQKShadingDirection = {0.0f, -1.0f, 0.0f, 0.0f};
        gQKShadingColour = 0;
        return 0.0f;
    }
    gQKShadingDirection = light->entry->direction;
    // Each step of the scale halves the channels: 200 becomes 100 at a scale of 1.
    const uint32_t s = gQKModulateScale;
    ColourRecord c = {int16_t(light->colour.blue >> s), int16_t(light->colour.green >> s),
                      int16_t(light->colour.red >> s), int16_t(light->colour.alpha >> s)};
    if (light->intensity < 1.0f) QKColourScaleF(&c, light->intensity);
    gQKShadingColour = QKColourPack(&c);
    return light->entry->intensity;
}

// ----------------------------------------------------------- the octree

void QKLightBuildOctree(const Bound *bound)
{
    // Also picks up lights that were flagged as indexed while no octree existed, which
    // QKLightSetFlags could not insert.
    QKLightFreeOctree();
    sOctree = QKOctreeCreate(bound, QK_LIGHT_OCTREE_LEAF);
    if (!sOctree) return;
    for (Light *l = QKLightFirst(); l; l = NextUsed(l))
        if ((l->flags & QK_LIGHT_INDEXED) && Positional(l->kind)) IndexInOctree(l);
}

void QKLightFreeOctree()
{
    if (sOctree) QKOctreeFree(sOctree);
    sOctree = nullptr;
}

OctreeIndex *QKLightOctree() { return sOctree; }

// ------------------------------------------------------------ selection

// The fraction of the object's sample points that see the light: nine in
// lighting mode 1 (corners of the bound shrunk to 0.75, then its origin),
// only the origin in mode 2.
static float Occlusion(const Light *light, const Bound *bound, const QKMatrix *objectWorld)
{
    const QKMatrix *lw = World(light);
    const QKVector lightPos = Row(lw, 3), axis = Row(lw, 2);
    const bool directional = light->kind == QK_LIGHT_DIRECTIONAL;
    const QKIVector lightTarget = RoundPoint(lightPos);
    uint32_t free = 0;
    auto test = [&](const QKIVector &sample) {
        QKIVector target = lightTarget;
        // A directional light has no position to aim at, so each sample gets its own target far
        // back along the axis. With an axis of (0, -1, 0), a sample at y = 100 aims at y =
        // 3000100.
        if (directional) {
            const QKVector s = {float(sample.x), float(sample.y), float(sample.z), 0.0f};
            target = RoundPoint({s.x + axis.x * kShadowReach, s.y + axis.y * kShadowReach,
                                 s.z + axis.z * kShadowReach, 0.0f});
        }
        if (SweepFree(sample, target)) free++;
    };
    const bool nine = gQKLightingMode == 1;
    if (nine) {
        QKVector h;
        // A bound without a box uses its radius on all three axes: a radius of 100 gives corners
        // at plus and minus 75 around the centre.
        if (bound->flags & QK_BOUND_BOX) {
            h = {bound->halfExtents.x * 0.75f, bound->halfExtents.y * 0.75f, bound->halfExtents.z * 0.75f, 0.0f};
        } else {
            const float r = bound->radius * 0.75f;
            h = {r, r, r, 0.0f};
        }
        const QKIVector ih = RoundPoint(h);
        const QKIVector centre = RoundPoint(bound->centre);
        // The three low bits of s choose the signs, so s = 5 negates x and z. Corners are built in
        // object space and then moved into the world, where the sweep runs.
        for (uint32_t s = 0; s < 8; s++) {
            QKIVector p = {centre.x + ((s & 1) ? -ih.x : ih.x), centre.y + ((s & 2) ? -ih.y : ih.y),
                           centre.z + ((s & 4) ? -ih.z : ih.z), 0};
            QKMatrixTransformIPoint(objectWorld, &p);
            test(p);
        }
    }
    test(RoundPoint(Row(objectWorld, 3)));
    // With nine samples, six free ones give about 0.67; with one, the result is 0 or 1.
    return nine ? float(free) * 0.11111111f : float(free);
}

// Without a light octree: every flag-2 positional light, newest first.
static uint32_t AddIndexedLights(uint32_t n)
{
    for (Light *l = QKLightFirst(); l; l = NextUsed(l))
        if ((l->flags & QK_LIGHT_INDEXED) && Positional(l->kind)) sCandidates[n++] = l;
    return n;
}

static uint32_t AddActiveLights(uint32_t n)
{
    for (uint32_t i = 0; i < sActive.count; i++) sCandidates[n++] = sActive.lights[i];
    return n;
}

static void Drop(Light *light, bool clearIntensity)
{
    // In mode 4 the stored intensity is the input of later selections, so a light that is out of
    // reach now must keep it.
    if (clearIntensity && gQKLightingMode != 4) light->intensity = 0.0f;
    light->entry = nullptr;
}

void QKLightSelectForObject(const Bound *bound, FrameNode *frame, uint32_t flags)
{
    const QKMatrix *objectWorld = QKFrameGetWorld(frame);
    // Stored before the early returns, because the shading routines need the new object's matrix
    // even when the set is kept.
    sObjectWorld = *objectWorld;
    sObjectIsCamera = false;
    if (gQKLightSelectMode == 2) return;
    if (gQKLightSelectMode == 1) {
        for (uint32_t i = 0; i < gQKLightCount; i++) {
            LightSetEntry &e = gQKLightSet[i];
            if (e.kind != QK_LIGHT_AMBIENT && e.light) QKMatrixRelative(&sObjectWorld, World(e.light), &e.matrix);
        }
        // Chosen lights and their intensities stay as they were; only their placement relative to
        // the new object has changed.
        return;
    }
    // Cleared before the mask test, so a call that asks for nothing leaves an empty set, not the
    // previous object's lights.
    gQKLightCount = 0;
    gQKLightBrightness = 0.0f;
    const uint32_t mask = flags & gQKLightMask;
    if (!mask || !sPoolLive) return;

    uint32_t n = 0;
    if (mask & 0x2) {
        if (sOctree) {
            QKIBox box;
            QKBoundToBox(bound, &sObjectWorld, &box);
            const uint32_t found = QKOctreeQueryBox(sOctree, &box, sQuery.data(), uint32_t(sQuery.size()));
            // Stored backwards because the loop below consumes the candidates from the end, which
            // restores the order of the query.
            for (uint32_t k = found; k-- > 0;)
                sCandidates[n++] = static_cast<Light *>(QKPoolGetElement(&sPool, sQuery[k]));
        } else {
            n = AddIndexedLights(n);
        }
    }
    if (mask & 0x1) n = AddActiveLights(n);
    for (uint32_t i = 0; i < sNonPositional.count; i++) {
        Light *l = sNonPositional.lights[i];
        // The light must share one of the bits 0x4, 0x20 or 0x40 with the mask, and a primary
        // light also needs 0x20 in the mask. A directional light with its creation flags, 13,
        // passes on 0x4, and an ambient one with 73 on 0x40.
        if ((l->flags & mask & 0x64) && ((mask & 0x20) || !(l->flags & QK_LIGHT_PRIMARY))) sCandidates[n++] = l;
    }

    if (gQKLightingMode == 1 || gQKLightingMode == 2) gQKCollideFlags = 5;
    const QKVector objectPos = Row(&sObjectWorld, 3);
    // Running from the end takes non-positional lights first, then active ones, then indexed ones.
    // When the set fills up, it is the indexed lights that are left out.
    for (uint32_t c = n; c-- > 0 && gQKLightCount < QK_LIGHT_LIST_MAX;) {
        Light *light = sCandidates[c];
        if (!(light->flags & QK_LIGHT_ON)) {
            Drop(light, true);
            continue;
        }
        const uint32_t kind = light->kind;
        const QKMatrix *lw = World(light);
        // The exact test after the coarse octree query. QK_LIGHT_SPOT_OBJECT is not tested here;
        // its cone and distance are applied further down.
        if ((kind == QK_LIGHT_POINT || kind == QK_LIGHT_SPOT || kind == QK_LIGHT_POINT_UNFACED) &&
            !QKBoundTouches(&light->rangeBound, lw, bound, &sObjectWorld)) {
            Drop(light, true);
            continue;
        }
        // The slot is claimed only by the increment at the end of the loop. A light rejected in
        // between clears its entry pointer, and the next candidate overwrites the slot.
        LightSetEntry &e = gQKLightSet[gQKLightCount];
        e.light = light;
        light->entry = &e;
        float intensity;
        if (kind == QK_LIGHT_AMBIENT) {
            intensity = light->intensity = 1.0f;
        } else {
            // Places the light in the object's space, so vertices can be shaded without being
            // moved into the world.
            QKMatrixRelative(&sObjectWorld, lw, &e.matrix);
            if (light->flags & QK_LIGHT_FIXED)
                intensity = light->intensity;
            else if (gQKLightingMode == 4)
                intensity = light->intensity;
            else if (gQKLightingMode == 1 || gQKLightingMode == 2)
                intensity = light->intensity = Occlusion(light, bound, &sObjectWorld);
            else
                intensity = light->intensity = 1.0f;
        }
        if (intensity <= 0.0f) {
            light->entry = nullptr;
            continue;
        }
        e.kind = uint8_t(kind);

        const QKVector lightPos = Row(lw, 3);
        QKVector d;
        QKVectorSub(&objectPos, &lightPos, &d);
        bool cone = kind == QK_LIGHT_SPOT_OBJECT;
        // Beyond the far distance a light is replaced by a cheaper kind, with its attenuation
        // measured once at the object's origin: a point light becomes directional, a spot goes
        // through the cone step below, and an unfaced point light becomes ambient.
        if (gQKLightFarDistance != 0.0f &&
            (kind == QK_LIGHT_POINT || kind == QK_LIGHT_SPOT || kind == QK_LIGHT_POINT_UNFACED)) {
            const float dist = QKVectorLength(&d);
            if (dist > gQKLightFarDistance) {
                if (kind == QK_LIGHT_POINT) {
                    e.kind = QK_LIGHT_DIRECTIONAL;
                    QKVector dir = d;
                    QKVectorNormalise(&dir);
                    e.direction = dir;
                    QKVector local;
                    // The direction is kept twice: in world space in e.direction, and in object
                    // space in row 2 of the matrix, where QKLightShadeVertex reads it.
                    QKMatrixUnrotateVectorTo(&sObjectWorld, &dir, &local);
                    SetRow(&e.matrix, 2, local);
                } else if (kind == QK_LIGHT_SPOT) {
                    cone = true;
                } else {
                    e.kind = QK_LIGHT_AMBIENT;
                }
            }
            if (!cone) intensity = DistanceAttenuation(light, dist, intensity);
        }
        // One value for the whole object, measured at its origin. For a light with default range
        // and cone, an origin 30000 away and 25 degrees off the axis gets about 0.55 for the cone
        // and 0.5 for the distance, so 0.27 of the intensity.
        if (cone) {
            e.kind = QK_LIGHT_DIRECTIONAL;
            QKVector dir = d;
            const float dist = QKVectorNormalise(&dir);
            e.direction = dir;
            const QKVector axis = Row(lw, 2);
            intensity = ConeAttenuation(light, QKVectorDot(&dir, &axis), intensity);
            intensity = DistanceAttenuation(light, dist, intensity);
        }
        if (intensity <= 0.0f) {
            light->entry = nullptr;
            continue;
        }
        if (kind == QK_LIGHT_DIRECTIONAL) e.direction = Row(lw, 2);
        e.intensity = intensity;
        gQKLightCount++;
    }

    if (gQKLightWantBrightness && gQKLightingMode != 4) {
        ColourRecord acc;
        // The object's own origin, in object space as the entry matrices expect.
        const QKVector origin = {0.0f, 0.0f, 0.0f, 1.0f};
        QKLightApply(&origin, &acc);
        // The factor is 1 / (3 x 255), so full white light gives 1.0.
        gQKLightBrightness = float(acc.blue + acc.green + acc.red) * 0.0013071896f;
        gQKMeshReflectScale = gQKLightBrightness;
    }
}

// Selects for a point in world space, with no occlusion test and no simplification of distant
// lights. The radius plays no part.
void QKLightSelect(float x, float y, float z, float radius, uint32_t flags)
{
    (void)radius;
    if (gQKLightSelectMode) return;
    sObjectWorld = gQKCameraMatrix;
    sObjectIsCamera = true;
    gQKLightCount = 0;
    const uint32_t mask = flags & gQKLightMask;
    if (!mask || !sPoolLive) return;
    const QKVector centre = {x, y, z, 1.0f};
    uint32_t n = 0;
    if (mask & 0x2) {
        if (sOctree) {
            const float p[3] = {x, y, z};
            const uint32_t found = QKOctreeQuerySphere(sOctree, p, sQuery.data(), uint32_t(sQuery.size()));
            for (uint32_t k = 0; k < found; k++)
                sCandidates[n++] = static_cast<Light *>(QKPoolGetElement(&sPool, sQuery[k]));
        } else {
            n = AddIndexedLights(n);
        }
    }
    if (mask & 0x1) n = AddActiveLights(n);
    // Any bit shared with the mask is enough here; the extra condition on primary lights in
    // QKLightSelectForObject does not apply.
    for (uint32_t i = 0; i < sNonPositional.count; i++)
        if (sNonPositional.lights[i]->flags & mask) sCandidates[n++] = sNonPositional.lights[i];

    for (uint32_t c = n; c-- > 0 && gQKLightCount < QK_LIGHT_LIST_MAX;) {
        Light *light = sCandidates[c];
        if (!(light->flags & QK_LIGHT_ON)) {
            light->intensity = 0.0f;
            continue;
        }
        // Lights carrying one of the 0x64 bits skip the range test; the others must have the point
        // inside their range sphere.
        if (!(light->flags & 0x64) && !QKBoundContainsPoint(&centre, &light->rangeBound, light->frame)) continue;
        LightSetEntry &e = gQKLightSet[gQKLightCount++];
        const QKMatrix *lw = World(light);
        e.light = light;
        light->entry = &e;
        // Axis and position are copied in world space, so the point later given to QKLightApply
        // must be in world space too.
        QKMatrixIdentity(&e.matrix);
        if (light->kind == QK_LIGHT_DIRECTIONAL || light->kind == QK_LIGHT_SPOT || light->kind == QK_LIGHT_SPOT_OBJECT)
            SetRow(&e.matrix, 2, Row(lw, 2));
        SetRow(&e.matrix, 3, Row(lw, 3));
        e.direction = Row(lw, 2);
        if (!(light->flags & QK_LIGHT_FIXED)) light->intensity = 1.0f;
        e.intensity = light->intensity;
        e.kind = uint8_t(light->kind);
    }
}

// ------------------------------------------------------------- shading

// Lighting mode 3 tests shadows against the collision world from the point
// in world space.
static bool ShadowFree(const QKIVector &worldPoint, const Light *light, bool directional)
{
    // Uses the same targets as Occlusion, the light's position or a point far back along its axis,
    // but for a single point.
    const QKMatrix *lw = World(light);
    QKIVector target;
    if (directional) {
        const QKVector axis = Row(lw, 2);
        target = RoundPoint({float(worldPoint.x) + axis.x * kShadowReach, float(worldPoint.y) + axis.y * kShadowReach,
                             float(worldPoint.z) + axis.z * kShadowReach, 0.0f});
    } else {
        target = RoundPoint(Row(lw, 3));
    }
    return SweepFree(worldPoint, target);
}

// Point and normal are in object space. The switch follows the entry's kind, not the light's, so a
// light simplified during selection is shaded as its replacement.
void QKLightShadeVertex(const QKVector *point, const QKVector *normal, ColourRecord *acc)
{
    *acc = {0, 0, 0, 0};
    const bool shadows = gQKLightingMode == 3;
    QKIVector worldPoint = {0, 0, 0, 0};
    if (shadows) {
        worldPoint = RoundPoint(*point);
        QKMatrixTransformIPoint(&sObjectWorld, &worldPoint);
        gQKCollideFlags = 5;
    }
    for (uint32_t k = 0; k < gQKLightCount; k++) {
        const LightSetEntry &e = gQKLightSet[k];
        const Light *light = e.light;
        // Left by QKLightDestroy when a selected light is destroyed.
        if (!light) continue;
        float i = e.intensity;
        switch (e.kind) {
        case QK_LIGHT_DIRECTIONAL: {
            const QKVector dir = Row(&e.matrix, 2);
            // Negated because the direction runs from the light to the surface: (0, -1, 0) against
            // a normal of (0, 1, 0) at intensity 0.5 gives 0.5. A negative result means the
            // surface faces away, and leaving there saves the shadow sweep.
            const float f = -QKVectorDot(&dir, normal) * i;
            if (f < 0.0f) break;
            if (shadows && !ShadowFree(worldPoint, light, true)) break;
            AddColour(acc, light->colour, f);
            break;
        }
        case QK_LIGHT_POINT:
        case QK_LIGHT_SPOT:
        case QK_LIGHT_POINT_UNFACED: {
            const QKVector pos = Row(&e.matrix, 3);
            QKVector v;
            QKVectorSub(point, &pos, &v);
            v.w = 0.0f;
            float dist;
            // Without a facing or cone term only the length matters, so v need not be normalised.
            if (e.kind == QK_LIGHT_POINT_UNFACED)
                dist = QKVectorLength(&v);
            else
                dist = QKVectorNormalise(&v);
            i = DistanceAttenuation(light, dist, i);
            if (e.kind == QK_LIGHT_SPOT) {
                const QKVector axis = Row(&e.matrix, 2);
                // v is now the unit vector from the light to the point, so its product with the
                // axis is the cosine ConeAttenuation expects.
                i = ConeAttenuation(light, QKVectorDot(&axis, &v), i);
            }
            if (e.kind != QK_LIGHT_POINT_UNFACED) {
                const float facing = -QKVectorDot(&v, normal);
                if (facing < 0.0f) break;
                i *= facing;
            }
            if (shadows && !ShadowFree(worldPoint, light, false)) break;
            AddColour(acc, light->colour, i);
            break;
        }
        case QK_LIGHT_AMBIENT:
        // QKLightSelectForObject turns QK_LIGHT_SPOT_OBJECT into a directional entry, so that kind
        // arrives here only from a set filled by QKLightSelect.
        case QK_LIGHT_SPOT_OBJECT: AddColour(acc, light->colour, i); break;
        default: break;
        }
    }
}

// Sums the light at a point that has no normal, so facing plays no part and a directional light
// adds its full intensity. The switch follows the light's own kind, so a light simplified for
// distance is still treated here as what it is.
void QKLightApply(const QKVector *point, ColourRecord *acc)
{
    *acc = {0, 0, 0, 0};
    const bool shadows = gQKLightingMode == 3;
    QKIVector worldPoint = {0, 0, 0, 0};
    if (shadows) {
        worldPoint = RoundPoint(*point);
        if (!sObjectIsCamera) QKMatrixTransformIPoint(&sObjectWorld, &worldPoint);
        gQKCollideFlags = 5;
    }
    for (uint32_t k = 0; k < gQKLightCount; k++) {
        LightSetEntry &e = gQKLightSet[k];
        Light *light = e.light;
        if (!light) continue;
        const bool fixed = light->flags & QK_LIGHT_FIXED;
        if (fixed) {
            // Read again at each call, so a change made to a fixed light after selection takes
            // effect at once. Fixed lights also skip the shadow test.
            e.intensity = light->intensity;
            if (!(e.intensity > 0.0f)) continue;
        }
        const bool testShadow = shadows && !fixed;
        float i = e.intensity;
        switch (light->kind) {
        case QK_LIGHT_DIRECTIONAL:
            if (testShadow && !ShadowFree(worldPoint, light, true)) break;
            AddColour(acc, light->colour, i);
            break;
        case QK_LIGHT_POINT:
        case QK_LIGHT_SPOT:
        case QK_LIGHT_POINT_UNFACED:
        case QK_LIGHT_SPOT_OBJECT: {
            const QKVector pos = Row(&e.matrix, 3);
            QKVector v;
            QKVectorSub(point, &pos, &v);
            v.w = 0.0f;
            const float dist = QKVectorNormalise(&v);
            i = DistanceAttenuation(light, dist, i);
            // Both spot kinds get their cone per point here, from the axis in row 2 of the entry
            // matrix.
            if (light->kind == QK_LIGHT_SPOT || light->kind == QK_LIGHT_SPOT_OBJECT) {
                const QKVector axis = Row(&e.matrix, 2);
                i = ConeAttenuation(light, QKVectorDot(&axis, &v), i);
            }
            if (testShadow && !ShadowFree(worldPoint, light, false)) break;
            AddColour(acc, light->colour, i);
            break;
        }
        case QK_LIGHT_AMBIENT: AddColour(acc, light->colour, i); break;
        default: break;
        }
    }
}
