// Stand-ins for the modules the track data file hands its sections to, and
// for the Track AI and car calls the track map makes, until those modules
// are built. Each section keeps its module's names and contract and goes
// when the module lands (the matching section of TrackStubs.cpp goes with it).
#pragma once

#include "engine/QKGameObject.h"

#include <cstdint>

// ---- Track AI stand-in
// A position on the track: node (-1 unknown), node set (0 lap, 1 pit lane),
// fraction along the node and a fourth word carried along.
struct TrackPosition {
    int32_t node;
    int32_t set;
    float fraction;
    uint32_t word4;
};

// A node of a node set, as the "Track AI" section stores it.
struct TrackAINode {
    float position[3];   // the point at lateral -1
    float value;         // second input of the edge factor
    float lateral[3];
    float width;
    float forward[3];
    float aiValue44;
    float limits[8];
    float narrowing;
    float aiValue84;
    uint8_t shade[8];
};
static_assert(sizeof(TrackAINode) == 96, "TrackAINode is the section's 96-byte node");

extern int32_t gTrackNodeCount;
extern float gTrackLength;
// The node, or null when n is outside the set's range. The stand-in keeps
// the installed section until the track data is unloaded.
const TrackAINode *TrackAIGetNode(int32_t n, int32_t set);
int32_t TrackAIWrapNode(int32_t n, int32_t delta);

// ---- section handlers of the other track modules. Each takes its section
// and the bytes from it to the end of the file, or null and 0 at unload.
int32_t MaterialsSectionHandler(uint8_t *section, uint32_t bytes);
int32_t TriggersSectionHandler(uint8_t *section, uint32_t bytes);
int32_t TVCamerasSectionHandler(uint8_t *section, uint32_t bytes);
int32_t TrackAISectionHandler(uint8_t *section, uint32_t bytes);
int32_t CameraPathsSection(uint8_t *section, uint32_t bytes);
int32_t GridPositionsSectionHandler(uint8_t *section, uint32_t bytes);
int32_t InstancesSectionHandler(uint8_t *section, uint32_t bytes);
int32_t RoadMapSectionHandler(uint8_t *section, uint32_t bytes);
int32_t PathObjectsSection(uint8_t *section, uint32_t bytes);
int32_t TrackSoundSectionHandler(uint8_t *section, uint32_t bytes);

// ---- car stand-in
// Copies the car's track position and its distance along the node (no car
// exists yet: node -1, distance 0).
void CarGetTrackPosition(QKObjectHandle car, TrackPosition *position, float *along);
