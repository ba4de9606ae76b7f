// Glow requests kept instead of drawn: the first use installs the recorder
// for the rest of the test program.
#pragma once

#include "game/view/Glow.h"

#include <vector>

inline std::vector<GlowSpriteCall> &GlowSpriteStandInCalls()
{
    static std::vector<GlowSpriteCall> calls;
    gGlowSpriteRecorder = [](const GlowSpriteCall &call) { GlowSpriteStandInCalls().push_back(call); };
    return calls;
}
