// The "Info" section of the track data: per-track tuning values. Words 1 to
// 4 are the limits of the edge factor; the others belong to the AI drivers,
// the car tick and the suspension.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TRACKINFO_WORDS = 19,
    TRACKINFO_SIZE = TRACKINFO_WORDS * 4,
    TRACKINFO_NODE_INNER = 1,   // I1, node value
    TRACKINFO_NODE_OUTER = 2,   // I2
    TRACKINFO_CURVE_INNER = 3,  // I3, curvature
    TRACKINFO_CURVE_OUTER = 4,  // I4
};

// Word 0 is not read; every other word is an f32.
struct TrackInfoSection {
    float word[TRACKINFO_WORDS];
};

// The installed section; null when none is.
extern const TrackInfoSection *gTrackInfo;

int32_t TrackInfoSectionHandler(uint8_t *section, uint32_t bytes);
// Refuses a section too short for its 19 words.
bool TrackInfoSectionCheck(const uint8_t *section, uint32_t bytes, char *why, size_t whySize);

// a: curvature of a driving line, b: the node value of its node. 0 with no
// section installed.
float TrackInfoEdgeFactor(float a, float b);
