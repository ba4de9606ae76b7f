// Surface materials and animated track textures: the "Matter" section of
// the track data maps the surface id of every collision polygon to a
// material (contact friction and restitution, the suspension's value) and
// lists the track textures animated by a fraction or by time. Without a
// section a built-in table of ten materials is in use.
#pragma once

#include <cstddef>
#include <cstdint>

struct MaterialEntry {
    float friction;
    float restitution;
    float suspension;
    float unused;
};
static_assert(sizeof(MaterialEntry) == 16, "a material entry is 16 bytes");

enum : uint32_t {
    MATTER_HEADER = 32,
    MATERIALS_BUILT_IN = 10,
    MATERIALS_TIMED_RECORD = 8,   // u8 texture, u8, i16 period, u32
};

// Names of the built-in entries ("Default" ... "User2").
extern const char *const gMaterialNames[MATERIALS_BUILT_IN];

// null installs the built-in table; a section becomes the table in use.
int32_t MaterialsSectionHandler(uint8_t *section, uint32_t bytes);
// Every count and offset inside the section, every id-map byte against the
// entry count, and every period above 0.
bool MaterialsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
// The same as the handler: offsets are resolved on every access.
void MaterialsSetTable(uint8_t *section, uint32_t bytes);

// The entry of a surface id (entry 0 for ids past the map), also made the
// engine's contact friction and restitution.
const MaterialEntry *MaterialsSelect(uint32_t surface);
// The entry index of a surface id: entry 0 for 255 and ids past the map.
uint32_t MaterialsEntryOfId(uint32_t surface);
float MaterialsValueOfId(uint32_t surface);
// Entry indices past the entries read entry 0.
const MaterialEntry *MaterialsEntry(uint32_t index);
float MaterialsEntryValue(uint32_t index);
uint32_t MaterialsEntryCount();
uint32_t MaterialsIdCount();

// Frame trunc((frames - 1) x f) of each fraction-animated texture, f held to
// 0..1.
void MaterialsAnimateByFraction(float f);
// Frame (t / period) modulo the frames of each time-animated texture.
void MaterialsAnimateByTime(uint32_t t);
