/*
 * Makes a light on its own frame for each usable record of a loaded block and gathers the lights
 * in an octree. CreateFrom does this both for a new object, which gets the block's address through
 * a static, and for one read from a save, which stores only the index of that address. The lights
 * and their count are globals that CreateFrom restarts without freeing, so the object must be
 * destroyed before another is created.
 */
#include "game/track/TrackLights.h"

#include "engine/QKDebug.h"
#include "engine/QKFile.h"
#include "engine/QKGameObjectMessage.h"
#include "game/track/Sky.h"
#include "game/track/TrackGeometry.h"

#include <cstdio>
#include <cstring>

TrackLight gTrackLights[TRACKLIGHTS_MAX];
// Only the entries below this count are valid.
uint32_t gTrackLightCount = 0;

namespace {

// Carries the block's address through QKGameObjectCreate to TrackLightsCreate, which has no
// parameter for it. It is null outside that call, so an object created any other way gets no
// lights.
QKMemoryHandle *sPendingLocation = nullptr;
// Kept so that TrackLightsSave can tell which block the lights came from.
QKMemoryHandle *sLocation = nullptr;

const char *BlockName(const QKMemoryHandle *location)
{
    const QKFileDescriptor file = gTrackParts[TRACK_PART_LIGHTS].file;
    if (location == &gTrackLightsBlock && file) return QKFileGetName(file);
    return "the track's light block";
}

// The kind is a byte from the file, so it is tested here before QKLightCreate is given it.
bool KnownKind(uint32_t kind)
{
    switch (kind) {
    case QK_LIGHT_DIRECTIONAL:
    case QK_LIGHT_POINT:
    case QK_LIGHT_SPOT:
    case QK_LIGHT_POINT_UNFACED:
    case QK_LIGHT_AMBIENT:
    case QK_LIGHT_SPOT_OBJECT: return true;
    default: return false;
    }
}

uint32_t U32(const uint8_t *p)
{
    uint32_t v;
    // Copied byte by byte, since a record pointer need not be aligned for a 32-bit read.
    std::memcpy(&v, p, 4);
    return v;
}
int32_t I32(const uint8_t *p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
float F32(const uint8_t *p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

void SetTranslation(FrameNode *frame, const uint8_t *record)
{
    // Positions are stored as signed integers, unlike the ranges and directions, which are floats.
    // Row 3 of the matrix is the translation.
    for (int i = 0; i < 3; i++) frame->local.m[3][i] = float(I32(record + TRACKLIGHT_POSITION + 4 * i));
}

// The record's light on a new frame node, or false (nothing left made).
bool MakeLight(const uint8_t *record, TrackLight *out)
{
    const uint32_t kind = record[TRACKLIGHT_KIND];
    FrameNode *frame = QKFrameCreate(gQKRootFrame);
    if (!frame) return false;
    SetTranslation(frame, record);
    Light *light = QKLightCreate(kind, U32(record + TRACKLIGHT_COLOUR), frame);
    if (!light) {
        QKFrameDestroy(frame);
        return false;
    }
    if (kind == QK_LIGHT_POINT_UNFACED) {
        // The block is copied and only red, green and blue are replaced, so its other fields stay
        // as the record's colour set them.
        ColourRecord c = light->colour;
        c.red = gSkyShadowColour[0];
        c.green = gSkyShadowColour[1];
        c.blue = gSkyShadowColour[2];
        QKLightSetColourBlock(light, &c);
    }
    const float inner = F32(record + TRACKLIGHT_INNER_RANGE), outer = F32(record + TRACKLIGHT_OUTER_RANGE);
    // The file gives two distances, the light wants a start and a width: inner 200 and outer 500
    // become 200 and 300. The cone below is converted the same way.
    QKLightSetRange(light, inner, outer - inner);
    if (kind == QK_LIGHT_SPOT) {
        QKVector direction = {F32(record + TRACKLIGHT_DIRECTION), F32(record + TRACKLIGHT_DIRECTION + 4),
                              F32(record + TRACKLIGHT_DIRECTION + 8), F32(record + TRACKLIGHT_DIRECTION + 12)};
        // Turning the frame clears its translation.
        QKFrameSetDirection(frame, &direction);
        SetTranslation(frame, record);
        const float coneInner = F32(record + TRACKLIGHT_INNER_CONE), coneOuter = F32(record + TRACKLIGHT_OUTER_CONE);
        QKLightSetCone(light, coneInner, coneOuter - coneInner);
    }
    // The translation was written straight into the local matrix, so the frame has to be told that
    // it changed.
    QKFrameInvalidate(frame);
    // Out of the global light list, into the octree by its range box.
    QKLightSetFlags(light, (light->flags & ~uint32_t(QK_LIGHT_ACTIVE)) | QK_LIGHT_INDEXED);
    *out = TrackLight{light, frame, 0};
    return true;
}

// The octree around every light's range box.
void BuildOctree()
{
    if (gTrackLightCount == 0) return;
    float lo[3], hi[3];
    for (uint32_t i = 0; i < gTrackLightCount; i++) {
        const Light *l = gTrackLights[i].light;
        const QKMatrix *w = QKFrameGetWorld(l->frame);
        // Adds up to the outer range again: 200 + 300 = 500.
        const float r = l->innerRange + l->rangeWidth;
        for (int k = 0; k < 3; k++) {
            const float a = w->m[3][k] - r, b = w->m[3][k] + r;
            // The first light sets both limits, which hold nothing before it. Lights at x = 0 and
            // x = 1000 with a reach of 500 give -500 to 1500, so a centre of 500 and a half extent
            // of 1000.
            if (i == 0 || a < lo[k]) lo[k] = a;
            if (i == 0 || b > hi[k]) hi[k] = b;
        }
    }
    Bound bound = {};
    bound.flags = QK_BOUND_BOX;
    bound.centre = QKVector{(lo[0] + hi[0]) * 0.5f, (lo[1] + hi[1]) * 0.5f, (lo[2] + hi[2]) * 0.5f, 1.0f};
    bound.halfExtents = QKVector{(hi[0] - lo[0]) * 0.5f, (hi[1] - lo[1]) * 0.5f, (hi[2] - lo[2]) * 0.5f, 0.0f};
    QKLightBuildOctree(&bound);
}

void CreateFrom(QKMemoryHandle *location)
{
    sLocation = location;
    // Cleared before the tests, so every early return leaves no lights.
    gTrackLightCount = 0;
    if (!location || *location == QK_MEMORY_NONE) return;
    uint8_t *block = static_cast<uint8_t *>(QKMemoryGetPointer(*location));
    const uint32_t size = QKMemoryGetSize(*location);
    if (!block || size < TRACKLIGHTS_HEADER) {
        QKDebugPrint("TrackLights: \"%s\" is %u bytes, too short for its record count; no light is made.",
                     BlockName(location), size);
        return;
    }
    const uint32_t count = U32(block + 4);
    // Dividing the space left avoids the overflow that count times record size could have, and the
    // size test above keeps the subtraction from wrapping.
    if (count > (size - TRACKLIGHTS_HEADER) / TRACKLIGHTS_RECORD) {
        QKDebugPrint("TrackLights: \"%s\": the record count %u runs past the end of its %u bytes; no light is made.",
                     BlockName(location), count, size);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *record = block + TRACKLIGHTS_HEADER + i * TRACKLIGHTS_RECORD;
        // Written into the loaded block itself, also for records that are then skipped.
        std::memset(record + TRACKLIGHT_LIGHT, 0, 8);
        if (!(record[TRACKLIGHT_FLAGS] & TRACKLIGHTS_CREATE)) continue;
        if (!KnownKind(record[TRACKLIGHT_KIND])) {
            QKDebugPrint("TrackLights: \"%s\", record %u: the light kind %u is not known; the record is skipped.",
                         BlockName(location), i, record[TRACKLIGHT_KIND]);
            continue;
        }
        // Tested after the flag and the kind, so records that make no light do not use up the
        // limit.
        if (gTrackLightCount == TRACKLIGHTS_MAX) {
            QKDebugPrint("TrackLights: \"%s\": more than %u lights; record %u and on are skipped.",
                         BlockName(location), TRACKLIGHTS_MAX, i);
            break;
        }
        TrackLight made;
        if (!MakeLight(record, &made)) continue;
        // Skipped records leave no gap in the array, so the positions can differ: if record 0 is
        // skipped, record 1 becomes entry 0.
        made.record = i;
        gTrackLights[gTrackLightCount++] = made;
    }
    BuildOctree();
}

}  // namespace

QKGameObject *TrackLightsCreateObject(QKMemoryHandle *location)
{
    sPendingLocation = location;
    QKGameObject *o = QKGameObjectCreate(&gTrackLightsClass, 0);
    sPendingLocation = nullptr;
    return o;
}

void TrackLightsCreate(QKGameObject *, uint32_t) { CreateFrom(sPendingLocation); }

void TrackLightsDestroy(QKGameObject *)
{
    // The octree goes first, so no light is removed from it one by one.
    QKLightFreeOctree();
    for (uint32_t i = 0; i < gTrackLightCount; i++) {
        // The light was created on the frame, so it is destroyed before it.
        QKLightDestroy(gTrackLights[i].light);
        QKFrameDestroy(gTrackLights[i].frame);
    }
    gTrackLightCount = 0;
    sLocation = nullptr;
}

uint32_t TrackLightsSave(QKGameObject *, uint8_t *out)
{
    // An address means nothing in a later run, so its index among the registered save pointers is
    // written instead.
    const int32_t index = QKGameObjectPointerToIndex(sLocation);
    std::memcpy(out, &index, 4);
    return 4;
}

int32_t TrackLightsCheckRecord(const uint8_t *in, uint32_t size, uint32_t, char *why, uint32_t whySize)
{
    // Stays -1 for a record of under four bytes, so the message has a defined value to print.
    int32_t index = -1;
    if (size >= 4) std::memcpy(&index, in, 4);
    if (size != 4 || QKGameObjectIndexToPointer(index) != &gTrackLightsBlock) {
        std::snprintf(why, whySize, "TrackLights: the saved index %d is not the track's light block (light block)",
                      index);
        return -1;
    }
    return 0;
}

void TrackLightsLoad(QKGameObject *, const uint8_t *in, uint32_t)
{
    int32_t index;
    std::memcpy(&index, in, 4);
    const void *p = QKGameObjectIndexToPointer(index);
    // The lights are made anew from the block now in memory, which must therefore be loaded first.
    // Any other address gives an object without lights.
    CreateFrom(p == &gTrackLightsBlock ? &gTrackLightsBlock : nullptr);
}

static void Nothing(QKGameObject *) {}
// With the check installed, a record's size and index can be refused before TrackLightsLoad copies
// its four bytes untested.
static void TrackLightsClassInit() { QKGameObjectSetRecordCheck(&gTrackLightsClass, TrackLightsCheckRecord); }

QKGameObjectClass gTrackLightsClass = {
    0,       QKCLASS_UNREGISTERED, Nothing, nullptr, TrackLightsCreate, TrackLightsDestroy, TrackLightsSave,
    TrackLightsLoad, TrackLightsClassInit, nullptr, 100, "TrackLights", 4,
};
