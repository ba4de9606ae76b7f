// The "Effects" object of a race: objects that travel along the track's
// camera paths (the track data section "Path Objects", each showing one node
// of the track's path-object model) and camera flashes in the grandstands.
//
// "Path Objects" (little-endian): u32 count, then count records of 32 bytes:
//   0 u32 model node (from the path-object model's first node along its next
//   links), 4 u32 camera path, 8 f32 start delay ms, 12 f32 repeat delay ms
//   (an open path starts again after it), 16 u8 flags (bit 3: the record has
//   an object), 17-31 unused.
#pragma once

#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstddef>
#include <cstdint>

struct Model;
struct ModelInstance;

enum : uint32_t {
    PATH_OBJECTS = 16,
    PATH_OBJECT_RECORD = 32,
    PATH_OBJECT_HAS_OBJECT = 0x08,
    CROWD_FLASHES = 8,
};

struct PathObjectEntry {
    float time;  // ms along the path; negative while waiting
    ModelInstance *instance;
    FrameNode *frame;
};

struct CrowdFlash {
    QKVector position;  // world
    float life;         // shown while above 0
};

extern PathObjectEntry gPathObjects[PATH_OBJECTS];
extern CrowdFlash gCrowdFlashes[CROWD_FLASHES];
// 0 to 1; flashes only above 0.49.
extern float gCrowdDensity;
extern QKGameObjectClass gEffectsClass;

// The track data loader's check of the section: 0 faults, else false with
// why naming the field.
bool PathObjectsSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
// The section handler: with a section keeps it and makes the path objects;
// with null forgets it. 0.
int32_t PathObjectsSection(uint8_t *section, uint32_t bytes);

void PathObjectsCreate();
void PathObjectsDestroy();
void PathObjectsUpdate();
// The local matrix of entry i's frame at fraction a of the next update;
// false when the entry shows nothing now.
bool PathObjectsPose(uint32_t i, float a, QKMatrix *out);
void PathObjectsDraw(float a);

// Places flash f from three random numbers: a mesh, a polygon and triangle,
// and the share u = (third AND 511) / 512 of the first corner.
void CrowdFlashPlace(CrowdFlash *flash, uint32_t first, uint32_t second, uint32_t third);
void CrowdFlashesUpdate();
void CrowdFlashesDraw(float a);
