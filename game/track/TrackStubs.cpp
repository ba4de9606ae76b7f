#include "game/track/TrackStubs.h"

#include <cstring>

// ---- Track AI stand-in: keeps the section and finds its nodes
int32_t gTrackNodeCount = 0;
float gTrackLength = 0.0f;

static uint8_t *sTrackAI = nullptr;
static uint32_t sTrackAIBytes = 0;

template <typename T>
static T Field(uint32_t at)
{
    T v;
    std::memcpy(&v, sTrackAI + at, sizeof v);
    return v;
}

const TrackAINode *TrackAIGetNode(int32_t n, int32_t set)
{
    if (!sTrackAI || set < 0 || set > 1 || n < 0 || n >= gTrackNodeCount) return nullptr;
    const uint32_t header = 60 + 16 * uint32_t(set);
    const int32_t first = Field<int16_t>(header + 4), last = Field<int16_t>(header + 6);
    const uint32_t nodes = Field<uint32_t>(header + 12);
    int32_t element;
    if (first <= last) {
        if (n < first || n > last) return nullptr;
        element = n - first;
    } else {
        if (n < first && n > last) return nullptr;
        element = n >= first ? n - first : n + gTrackNodeCount - first;
    }
    const uint64_t at = uint64_t(nodes) + uint64_t(element) * sizeof(TrackAINode);
    if (nodes % 4 || at + sizeof(TrackAINode) > sTrackAIBytes) return nullptr;
    return reinterpret_cast<const TrackAINode *>(sTrackAI + at);
}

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
int32_t TrackAISectionHandler(uint8_t *section, uint32_t bytes)
{
    sTrackAI = nullptr;
    sTrackAIBytes = 0;
    gTrackNodeCount = 0;
    gTrackLength = 0.0f;
    if (!section || bytes < 184) return 0;
    sTrackAI = section;
    sTrackAIBytes = bytes;
    gTrackNodeCount = Field<int16_t>(62);
    gTrackLength = Field<float>(68) * float(gTrackNodeCount);
    return 0;
}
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
