// The demo oval "Tracks\Texas" for race-management tests: its track data
// built by the data writer, the timing gates and the track AI section
// installed (and the frames they need), and removed again.
#pragma once

#include "engine/QKFrame.h"
#include "game/track/GridPositions.h"
#include "game/track/TrackAI.h"
#include "game/track/Triggers.h"
#include "tools/datagen/DemoOval.h"
#include "tools/datagen/TrackDataWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class TexasTrack {
public:
    // initFrames false: a caller that has its own frame pool keeps it.
    void Install(bool initFrames = true)
    {
        mFrames = initFrames;
        if (initFrames) QKFrameInit(64);
        TrackAIInit();
        mFile = TrackDataAssemble(TrackDataBuildSections(DemoOvalGet()));
        uint32_t triggers, ai;
        std::memcpy(&triggers, mFile.data() + 8 + 12 * 1, 4);
        std::memcpy(&ai, mFile.data() + 8 + 12 * 3, 4);
        ASSERT_EQ(TriggersSectionHandler(mFile.data() + triggers, uint32_t(mFile.size() - triggers)), 0);
        ASSERT_EQ(TrackAISectionHandler(mFile.data() + ai, uint32_t(mFile.size() - ai)), 0);
    }
    // The grid positions too (section 5): grid slots, pit boxes, spots.
    void InstallGridPositions()
    {
        uint32_t grid;
        std::memcpy(&grid, mFile.data() + 8 + 12 * 5, 4);
        ASSERT_EQ(GridPositionsSectionHandler(mFile.data() + grid, uint32_t(mFile.size() - grid)), 0);
        mGrid = true;
    }
    void Remove()
    {
        if (mGrid) GridPositionsSectionHandler(nullptr, 0);
        mGrid = false;
        TrackAISectionHandler(nullptr, 0);
        TriggersSectionHandler(nullptr, 0);
        TrackAIShutdown();
        if (mFrames) QKFrameShutdown();
    }

private:
    std::vector<uint8_t> mFile;
    bool mGrid = false;
    bool mFrames = true;
};
