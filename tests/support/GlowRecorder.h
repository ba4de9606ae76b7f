// Glow requests kept instead of drawn: the first use in a test installs the
// recorder, and the end of that test removes it, so the tests after it in
// the same program draw their glows.
#pragma once

#include "game/view/Glow.h"

#include <gtest/gtest.h>

#include <vector>

class GlowRecorderRemoval : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &) override { gGlowSpriteRecorder = nullptr; }
};

inline std::vector<GlowSpriteCall> &GlowSpriteStandInCalls()
{
    static std::vector<GlowSpriteCall> calls;
    static const bool removed = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new GlowRecorderRemoval);
        return true;
    }();
    (void)removed;
    gGlowSpriteRecorder = [](const GlowSpriteCall &call) { GlowSpriteStandInCalls().push_back(call); };
    return calls;
}
