// The demo oval "Tracks\Texas": the one description every writer of its
// data takes its values from, so that the season, the sky files and the
// track files agree.
#pragma once

#include <cstdint>

struct DemoOval {
    const char *folder;     // the track folder, as the season names it
    uint8_t skyFlags;       // the sky number's flags; bit 0 is chosen at run time
    float sunAzimuth;       // degrees
};

inline const DemoOval &DemoOvalGet()
{
    static const DemoOval kOval = {"Tracks\\Texas", 4, 135.0f};
    return kOval;
}
