// A data root in a temporary folder holding texture sets written by the
// demo-data writer, with memory handles, files and the texture sets started.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "tools/datagen/TextureSetWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TexSetRoot : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mRoot = std::filesystem::path(testing::TempDir()) /
                (std::string("texset_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(mRoot);
        std::filesystem::create_directories(mRoot);
        QKMemoryInit(4096, 0, 0);
        QKFileInit(256);
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s/", mRoot.c_str());
        QKFileInitDataRoots(&mPc);
        QKTexFileInit();
    }
    void TearDown() override
    {
        QKFileShutdown();
        QKMemoryShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
    }

    void WriteSet(const std::string &name, const std::vector<TextureSetImage> &images)
    {
        ASSERT_TRUE(TextureSetWrite(mRoot.string(), name, images));
    }
    // The two files of a set as given, for damaged sets.
    void WriteFiles(const std::string &name, const std::vector<uint8_t> &tx1, const std::vector<uint8_t> &tx2)
    {
        std::filesystem::path dir = mRoot / name / "8_16";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / (name + ".tx1"), std::ios::binary)
            .write(reinterpret_cast<const char *>(tx1.data()), std::streamsize(tx1.size()));
        std::ofstream(dir / (name + ".tx2"), std::ios::binary)
            .write(reinterpret_cast<const char *>(tx2.data()), std::streamsize(tx2.size()));
    }

    // count flat 16 x 16 RGB textures of one sector each; texture i is the
    // colour (i, i, i).
    static std::vector<TextureSetImage> Flats(uint32_t count, uint16_t edge = 16)
    {
        std::vector<TextureSetImage> images;
        for (uint32_t i = 0; i < count; i++)
            images.push_back(TextureSetFlat(edge, edge, 0xff000000u | i * 0x010101u, TEXSET_RGB));
        return images;
    }

    std::filesystem::path mRoot;
    QKSysPCConfig mPc;
};
