// The engine parts a car model loads through (texture sets, the model
// records, the mesh-tree type) and the demo car files written into a data
// root of a test's own.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollideCache.h"
#include "tools/datagen/CarDataWriter.h"
#include "tools/datagen/CarModelWriter.h"

#include <gtest/gtest.h>

#include <string>

inline void CarModelEngineUp()
{
    QKTexFileInit();
    QKCollideCacheInit();
    QK3DModelInit(256);
    QK3DInstanceInit(256);  // 40 cars with their driver figures (head and two body halves)
    QK3DModelTypeRegister(&QKMeshTreeType.base);
}

inline void CarModelEngineDown()
{
    QK3DInstanceShutdown();
    QK3DModelShutdown();
    QKTexFileInit();
}

// The demo cars' data, models and texture sets under root.
inline void WriteDemoCars(const std::string &root)
{
    ASSERT_TRUE(CarDataWriteDemo(root));
    ASSERT_TRUE(CarModelWriteDemo(root));
}
