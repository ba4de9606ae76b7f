/*
 * Answers surface and texture-animation questions from one current table, held as pointers and
 * counts that refer either to built-in constants or directly into a loaded section. A surface id
 * goes through the id map to an entry index and from there to the entry, and both steps fall back
 * to 0 when out of range. MaterialsSelect also hands the result to the dynamics engine through two
 * globals. Section data is not copied, so the section must stay in memory until another table, or
 * null, is installed.
 */
#include "game/track/TrackMaterials.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKDynamicsStep.h"
#include "engine/QKEngineStubs.h"
#include "game/track/TrackData.h"
#include "game/track/TrackGeometry.h"
#include "game/track/TrackStubs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

const char *const gMaterialNames[MATERIALS_BUILT_IN] = {
    "Default", "Tarmac", "Grass", "Gravel", "Rumble", "Concrete", "Metal", "Wire Fence", "User1", "User2",
};

static const MaterialEntry kBuiltIn[MATERIALS_BUILT_IN] = {
    {1.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.8f, 0.0f}, {1.0f, 0.0f, 0.8f, 0.0f},
    {0.8f, 0.0f, 0.8f, 0.0f}, {1.1f, 0.1f, 0.8f, 0.0f}, {0.7f, 0.1f, 0.7f, 0.0f}, {0.9f, 0.3f, 0.8f, 0.0f},
    {1.0f, 0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f, 0.0f},
};
// With this one-byte map every surface id ends at entry 0: id 0 maps there and higher ids are past
// the map. The other built-in entries are reached by entry index alone.
static const uint8_t kBuiltInMap[1] = {0};

// The table in use: its entries, id map and animated textures.
static const MaterialEntry *sEntries = kBuiltIn;
static uint32_t sEntryCount = MATERIALS_BUILT_IN;
static const uint8_t *sIdMap = kBuiltInMap;
static uint32_t sIdCount = 1;
static const uint8_t *sFractionIds = nullptr;   // u32 each
static uint32_t sFractionCount = 0;
static const uint8_t *sTimed = nullptr;         // 8-byte records
static uint32_t sTimedCount = 0;

// Copies the bytes out, so the address needs no particular alignment.
static uint32_t U32(const uint8_t *p, uint32_t at)
{
    uint32_t v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

static bool ArrayFits(const uint8_t *section, uint32_t bytes, uint32_t countField, uint32_t offsetField,
                      uint32_t size, uint32_t align, const char *what, char *why, size_t whySize)
{
    return TrackDataArrayFits(bytes, MATTER_HEADER, U32(section, countField), U32(section, offsetField), size, align,
                              what, why, whySize);
}

bool MaterialsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes < MATTER_HEADER) {
        std::snprintf(why, whySize, "%u bytes, its header needs %u", bytes, MATTER_HEADER);
        return false;
    }
    // Entry 0 is the fallback for every lookup, so a table without entries cannot be used.
    const uint32_t entries = U32(section, 0);
    if (entries == 0) {
        std::snprintf(why, whySize, "it has no material entries");
        return false;
    }
    // The header pairs each count with an offset: 0 with 8, 4 with 12, 16 with 20, 24 with 28.
    // These checks must come before the loops below, which read the id map and the timed records
    // through those offsets.
    if (!ArrayFits(section, bytes, 0, 8, sizeof(MaterialEntry), 4, "material entries", why, whySize) ||
        !ArrayFits(section, bytes, 4, 12, 1, 1, "id-map bytes", why, whySize) ||
        !ArrayFits(section, bytes, 16, 20, 4, 4, "fraction-animated textures", why, whySize) ||
        !ArrayFits(section, bytes, 24, 28, MATERIALS_TIMED_RECORD, 4, "time-animated textures", why, whySize))
        return false;
    const uint8_t *map = section + U32(section, 12);
    // With 10 entries a map byte of 9 passes and 10 is refused.
    for (uint32_t id = 0; id < U32(section, 4); id++)
        if (map[id] >= entries) {
            std::snprintf(why, whySize, "the id map sends surface id %u to entry %u, past the %u entries", id,
                          map[id], entries);
            return false;
        }
    const uint8_t *timed = section + U32(section, 28);
    for (uint32_t i = 0; i < U32(section, 24); i++) {
        int16_t period;
        std::memcpy(&period, timed + MATERIALS_TIMED_RECORD * i + 2, sizeof period);
        // The period is a divisor in MaterialsAnimateByTime and is cast to unsigned there, so zero
        // and negative values are both refused.
        if (period <= 0) {
            std::snprintf(why, whySize, "time-animated texture %u has the period %d ms", i, period);
            return false;
        }
    }
    return true;
}

static void InstallBuiltIn()
{
    sEntries = kBuiltIn;
    sEntryCount = MATERIALS_BUILT_IN;
    sIdMap = kBuiltInMap;
    sIdCount = 1;
    // The zero counts set next keep the animation loops away from these null lists.
    sFractionIds = sTimed = nullptr;
    sFractionCount = sTimedCount = 0;
}

// A section that fails the check is treated like null: the built-in table goes in, the reason text
// is dropped and the caller is not told.
void MaterialsSetTable(uint8_t *section, uint32_t bytes)
{
    char why[160];
    if (!section || !MaterialsSectionCheck(section, bytes, why, sizeof why)) {
        InstallBuiltIn();
        return;
    }
    sEntries = reinterpret_cast<const MaterialEntry *>(section + U32(section, 8));
    sEntryCount = U32(section, 0);
    sIdMap = section + U32(section, 12);
    sIdCount = U32(section, 4);
    sFractionIds = section + U32(section, 20);
    sFractionCount = U32(section, 16);
    sTimed = section + U32(section, 28);
    sTimedCount = U32(section, 24);
}

int32_t MaterialsSectionHandler(uint8_t *section, uint32_t bytes)
{
    MaterialsSetTable(section, bytes);
    return 0;
}

// Returns an entry index, not an entry; ids past the map give 0.
static uint32_t Mapped(uint32_t surface) { return surface < sIdCount ? sIdMap[surface] : 0; }

// 255 marks no surface.
uint32_t MaterialsEntryOfId(uint32_t surface) { return surface == 255 ? 0 : Mapped(surface); }

const MaterialEntry *MaterialsEntry(uint32_t index) { return &sEntries[index < sEntryCount ? index : 0]; }

const MaterialEntry *MaterialsSelect(uint32_t surface)
{
    // Id 255 has no special case here, unlike in MaterialsEntryOfId: a map long enough to cover it
    // decides its entry.
    const MaterialEntry *e = MaterialsEntry(Mapped(surface));
    gQKDynamicsFriction = e->friction;
    gQKDynamicsRestitution = e->restitution;
    return e;
}

float MaterialsValueOfId(uint32_t surface) { return MaterialsEntry(MaterialsEntryOfId(surface))->suspension; }
float MaterialsEntryValue(uint32_t index) { return MaterialsEntry(index)->suspension; }
uint32_t MaterialsEntryCount() { return sEntryCount; }
uint32_t MaterialsIdCount() { return sIdCount; }

// The frames of a texture of the track's set; 0 when the set or the texture
// is not there, so that nothing is shown.
static uint32_t Frames(uint32_t id)
{
    if (gTrackTextures < 0 || id >= QKTexFileGetCount(gTrackTextures)) return 0;
    return QKTexFileGetFrameCount(gTrackTextures, int32_t(id));
}

void MaterialsAnimateByFraction(float f)
{
    // Written as a negated test so that a NaN also becomes 0.
    if (!(f > 0.0f)) f = 0.0f;
    if (f > 1.0f) f = 1.0f;
    for (uint32_t i = 0; i < sFractionCount; i++) {
        const uint32_t id = U32(sFractionIds, 4 * i), frames = Frames(id);
        if (frames == 0) continue;
        // With 4 frames, f = 0.5 gives trunc(3 x 0.5) = 1 and f = 1 gives the last frame, 3.
        QKTexFileSetFrame(gTrackTextures, int32_t(id), int32_t(std::trunc(float(frames - 1) * f)));
    }
}

void MaterialsAnimateByTime(uint32_t t)
{
    for (uint32_t i = 0; i < sTimedCount; i++) {
        const uint8_t *r = sTimed + MATERIALS_TIMED_RECORD * i;
        int16_t period;
        std::memcpy(&period, r + 2, sizeof period);
        const uint32_t frames = Frames(r[0]);
        // Both values are divisors below, so neither may be zero.
        if (frames == 0 || period <= 0) continue;
        // With a period of 100 ms and 4 frames, t = 950 gives 950 / 100 = 9, and 9 modulo 4 shows
        // frame 1.
        QKTexFileSetFrame(gTrackTextures, r[0], int32_t((t / uint32_t(period)) % frames));
    }
}
