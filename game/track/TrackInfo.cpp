#include "game/track/TrackInfo.h"

#include <cmath>
#include <cstdio>

const TrackInfoSection *gTrackInfo = nullptr;

int32_t TrackInfoSectionHandler(uint8_t *section, uint32_t bytes)
{
    gTrackInfo = section && bytes >= TRACKINFO_SIZE ? reinterpret_cast<const TrackInfoSection *>(section) : nullptr;
    return 0;
}

bool TrackInfoSectionCheck(const uint8_t *, uint32_t bytes, char *why, size_t whySize)
{
    if (bytes >= TRACKINFO_SIZE) return true;
    std::snprintf(why, whySize, "%u bytes, its %u words need %u", bytes, TRACKINFO_WORDS, TRACKINFO_SIZE);
    return false;
}

// (x - lo) / (hi - lo); equal limits give a step at lo instead of a division
// by zero.
static float Ramp(float x, float lo, float hi)
{
    if (hi == lo) return x > lo ? 1.0f : 0.0f;
    return (x - lo) / (hi - lo);
}

float TrackInfoEdgeFactor(float a, float b)
{
    if (!gTrackInfo) return 0.0f;
    const float i1 = gTrackInfo->word[TRACKINFO_NODE_INNER], i2 = gTrackInfo->word[TRACKINFO_NODE_OUTER];
    const float i3 = gTrackInfo->word[TRACKINFO_CURVE_INNER], i4 = gTrackInfo->word[TRACKINFO_CURVE_OUTER];
    float f;
    if (a > 0.0f) {
        f = std::fmin(std::fmax(Ramp(a, i3, i4), 0.0f), 1.0f);
    } else {
        // The mirror image: curvatures within -I3 give 0, beyond -I4 give -1.
        f = -std::fmin(std::fmax(Ramp(-a, i3, i4), 0.0f), 1.0f);
    }
    // A node value attenuates by its size whatever its sign.
    const float g = Ramp(std::fabs(b), i1, i2);
    if (g < 0.0f) return f;
    if (g > 1.0f) return 0.0f;
    return f * (1.0f - g);
}
