#include "game/track/TrackStubs.h"

// ---- Track AI stand-in
int32_t gTrackNodeCount = 0;
float gTrackLength = 0.0f;

const TrackAINode *TrackAIGetNode(int32_t, int32_t) { return nullptr; }

int32_t TrackAIWrapNode(int32_t n, int32_t delta)
{
    n += delta;
    if (n >= gTrackNodeCount) n -= gTrackNodeCount;
    else if (n < 0) n += gTrackNodeCount;
    return n;
}

// ---- section handlers of the other track modules: nothing is installed
int32_t MaterialsSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t TriggersSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t TVCamerasSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t TrackAISectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t CameraPathsSection(uint8_t *, uint32_t) { return 0; }
int32_t GridPositionsSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t InstancesSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t RoadMapSectionHandler(uint8_t *, uint32_t) { return 0; }
int32_t PathObjectsSection(uint8_t *, uint32_t) { return 0; }
int32_t TrackSoundSectionHandler(uint8_t *, uint32_t) { return 0; }

// ---- car stand-in
void CarGetTrackPosition(QKObjectHandle, TrackPosition *position, float *along)
{
    *position = TrackPosition{-1, 0, 0.0f, 0};
    *along = 0.0f;
}
