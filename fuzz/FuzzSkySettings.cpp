#include "fuzz/FuzzTargets.h"

#include "game/track/Sky.h"

#include <cmath>
#include <cstdlib>

int FuzzSkySettings(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    SkyParseSettings(reinterpret_cast<const char *>(data), uint32_t(size));
    // Whatever the text, the fog range opens and the colours are opaque.
    if (!(gSkyFogEnd > gSkyFogStart)) std::abort();
    if ((gSkyFogColour >> 24) != 0xff) std::abort();
    if (gSkySettings.flags & ~uint32_t(SKY_AMBIENT_GIVEN | SKY_SUN_GIVEN | SKY_FOG_ON)) std::abort();
    // The sun's direction is a unit vector.
    QKVector d;
    SkySunDirectionOf(&d);
    if (!(std::fabs(d.x * d.x + d.y * d.y + d.z * d.z - 1.0f) < 1e-3f)) std::abort();
    return 0;
}
