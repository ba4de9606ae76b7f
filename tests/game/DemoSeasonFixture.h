// The demo season installed from the writer's block, over the demo data
// root: its teams, tracks and events for the race-management tests.
#pragma once

#include "engine/QK3D/QKInstance.h"
#include "engine/QKFrame.h"
#include "game/shell/Season.h"
#include "tests/game/CarModelFixture.h"
#include "tests/game/GameDataRoot.h"
#include "tools/datagen/SeasonWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The writer's demo block installed as the season.
inline void InstallDemoSeason()
{
    const std::vector<uint8_t> block = SeasonBuildDemo('A').bytes;
    QKMemoryHandle handle = QKMemoryAlloc(uint32_t(block.size()), 0);
    std::memcpy(QKMemoryGetPointer(handle), block.data(), block.size());
    char message[256] = "";
    ASSERT_TRUE(SeasonInstallBlock(handle, "Season\\2002_A.bsd", SeasonDemoTextureCount(), message,
                                   sizeof message))
        << message;
}

class DemoSeasonTest : public GameDataRoot {
protected:
    void SetUp() override
    {
        GameDataRoot::SetUp();
        CarModelEngineUp();
        QKFrameInit(64);
        QK3DInstanceInit(16);
        InstallDemoSeason();
    }
    void TearDown() override
    {
        SeasonShutdown();
        QK3DInstanceShutdown();
        QKFrameShutdown();
        CarModelEngineDown();
        GameDataRoot::TearDown();
    }
};
