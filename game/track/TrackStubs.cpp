#include "game/track/TrackStubs.h"

#include <cstring>

// ---- section handlers of the other track modules: nothing is installed
int32_t MaterialsSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t TVCamerasSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t CameraPathsSection(uint8_t *, uint32_t) { return 0; }
int32_t GridPositionsSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t InstancesSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t RoadMapSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t PathObjectsSection(uint8_t *, uint32_t) { return 0; }
int32_t TrackSoundSectionHandler(uint8_t *, uint32_t) { return 0; }

// ---- engine lights stand-in
LightSetEntry gQKLightSet[QKLIGHT_SET_SIZE];
uint32_t gQKLightCount = 0;
Light *gQKShadingLight = nullptr;
void QKLightSetColourBlock(Light *light, const ColourRecord *colour) { light->colour = *colour; }
void QKLightSetShadingLight(Light *light) { gQKShadingLight = light; }
void QKLightCommit() {}

// ---- sky stand-in: the sun straight overhead
QKVector gSunDirection = {0.0f, -1.0f, 0.0f, 0.0f};
Light *gSkyAmbientLight = nullptr;

// ---- game control stand-in
DriverSlot gDriverSlots[GAMECONTROL_SLOTS];
int32_t gActiveSlots[GAMECONTROL_SLOTS];
int32_t gActiveCount = 0;

// ---- car stand-in
namespace {
struct CarStub {
    QKObjectHandle handle;
    QKVector body;
    CarRecord record;
};
CarStub sCars[GAMECONTROL_SLOTS];
uint32_t sCarCount = 0;
} // namespace

CarRecord *CarGetRecord(QKObjectHandle car)
{
    for (uint32_t i = 0; i < sCarCount; i++)
        if (sCars[i].handle == car) return &sCars[i].record;
    return nullptr;
}

void CarGetBodyPosition(QKObjectHandle car, QKVector *out)
{
    for (uint32_t i = 0; i < sCarCount; i++)
        if (sCars[i].handle == car) {
            *out = sCars[i].body;
            return;
        }
    *out = QKVector{0.0f, 0.0f, 0.0f, 0.0f};
}

void CarGetTrackPosition(QKObjectHandle car, TrackPosition *position, float *along)
{
    const CarRecord *r = CarGetRecord(car);
    if (!r) {
        *position = TrackPosition{-1, 0, 0.0f, 0};
        *along = 0.0f;
        return;
    }
    *position = TrackPosition{r->trackNode, r->route, r->trackFraction, r->trackWord4};
    *along = r->trackPosAlong;
}

bool CarStubAdd(QKObjectHandle car, const QKVector &position)
{
    if (sCarCount == GAMECONTROL_SLOTS) return false;
    sCars[sCarCount++] = CarStub{car, position, CarRecord{-1, -1, 0.0f, 0, 0.0f}};
    return true;
}

void CarStubClear() { sCarCount = 0; }
