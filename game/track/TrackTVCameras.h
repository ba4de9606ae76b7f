// The "TV Cameras" section of the track data: broadcast cameras by the
// track and the ball-shaped zones that decide which camera shows a car, and
// the choice of the camera for a car or a point.
#pragma once

#include "engine/QKGameObject.h"
#include "engine/QKMath.h"

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TVCAMERAS_HEADER = 24,
    TVCAMERA_GROUPS = 8,
    TVCAMERA_SELECT_GROUP = 0x40000000u,  // selector bit: group (low bits - 1)
};

// 64 bytes; the camera module owns the words this module does not read.
struct TVCamera {
    float position[4];
    float look[4];
    uint32_t camera[4];
    float zoom;
    float rollDegrees;
    int32_t path;        // -1 none, -2 the camera module's special path
    uint8_t flags;       // bit 0 fixed look point, bit 2 fixed zoom
    uint8_t unused;
    uint16_t groups;     // bits 0 to 7
};
static_assert(sizeof(TVCamera) == 64, "a TV camera record is 64 bytes");

struct TVCameraZone {
    float centre[3];
    uint32_t unused;
    float radius;
    uint32_t camera;
    uint32_t spare[2];
};
static_assert(sizeof(TVCameraZone) == 32, "a TV camera zone is 32 bytes");

// The installed section (null after unload) and the groups (ascending) that
// at least one camera belongs to.
extern const uint8_t *gTVCameras;
extern uint8_t gTVCameraGroups[TVCAMERA_GROUPS];
extern uint32_t gTVCameraGroupCount;

int32_t TVCamerasSectionHandler(uint8_t *section, uint32_t bytes);
// Counts, both arrays inside the section, zone cameras among the cameras
// and zone radii above 0.
bool TVCamerasSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);
// The handler's work: offsets are resolved on every access.
void TVCamerasSetSection(uint8_t *section, uint32_t bytes);
void TVCamerasRebuildGroups();

// Camera n, or null when there is no camera n.
const TVCamera *TVCameraGet(int32_t n);
// Camera n's path index, or -1 when there is no camera n.
int32_t TVCameraValue(int32_t n);
uint32_t TVCameraCount();

// The camera whose zone holds the car (looking back along the centre line
// when none holds its position) or the point, or the current camera. The
// selector: -1 every camera; another negative value picks a group at random
// and is replaced by it; bit 30 group (low bits - 1), low bits 0 every
// camera; otherwise a position in the group list. With apply a new camera's
// position becomes the camera eye.
int32_t TVCameraChoose(QKObjectHandle car, const QKVector *point, int32_t current, int32_t *selector,
                       int32_t apply);
void TVCamerasStub(int32_t a, int32_t b, int32_t c);
