// The track's positional lights: one engine light on its own frame node per
// created record of the track's light block ("N.pgl"), indexed in the light
// octree by its range. One object of the class "TrackLights" owns them for
// the life of the game world.
#pragma once

#include "engine/QK3D/QKLight.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"

#include <cstdint>

enum : uint32_t {
    TRACKLIGHTS_HEADER = 8,      // u32 (not read), u32 record count
    TRACKLIGHTS_RECORD = 60,
    TRACKLIGHTS_CREATE = 0x02,   // record flag: make the light
    TRACKLIGHTS_MAX = 512,       // lights one object can own
};

// The light records' layout.
enum : uint32_t {
    TRACKLIGHT_KIND = 0,         // u8: QKLightCreate kind
    TRACKLIGHT_FLAGS = 1,        // u8
    TRACKLIGHT_COLOUR = 4,       // u32 packed
    TRACKLIGHT_POSITION = 8,     // 3 x i32
    TRACKLIGHT_DIRECTION = 20,   // 4 x f32
    TRACKLIGHT_INNER_RANGE = 36,
    TRACKLIGHT_OUTER_RANGE = 40,
    TRACKLIGHT_INNER_CONE = 44,  // degrees
    TRACKLIGHT_OUTER_CONE = 48,
    TRACKLIGHT_LIGHT = 52,       // at run time: none (the lights live in a side table)
    TRACKLIGHT_RESERVED = 56,
};

// One created light and its frame, and the record it came from.
struct TrackLight {
    Light *light;
    FrameNode *frame;
    uint32_t record;
};

extern QKGameObjectClass gTrackLightsClass;
// The lights of the live object, in record order.
extern TrackLight gTrackLights[TRACKLIGHTS_MAX];
extern uint32_t gTrackLightCount;

// Creates the object over the handle at location (the track's
// gTrackLightsBlock).
QKGameObject *TrackLightsCreateObject(QKMemoryHandle *location);
void TrackLightsCreate(QKGameObject *object, uint32_t argument);
void TrackLightsDestroy(QKGameObject *object);
uint32_t TrackLightsSave(QKGameObject *object, uint8_t *out);
void TrackLightsLoad(QKGameObject *object, const uint8_t *in, uint32_t size);
int32_t TrackLightsCheckRecord(const uint8_t *in, uint32_t size, uint32_t nth, char *why, uint32_t whySize);
