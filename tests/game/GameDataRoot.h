// Memory handles and files started over a data root: the demo data set
// unless a test points it elsewhere.
#pragma once

#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

class GameDataRoot : public testing::Test {
protected:
    void SetUp() override
    {
        QKMemoryInit(4096, 0, 0);
        QKFileInit(256);
        UseRoot(QK_TEST_DATA_DIR);
    }
    void TearDown() override
    {
        QKFileShutdown();
        QKMemoryShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
    }
    void UseRoot(const std::string &root)
    {
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", root.c_str());
        QKFileInitDataRoots(&mPc);
    }
    QKSysPCConfig mPc;
};
