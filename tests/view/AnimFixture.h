// A world with the animated-object class, the frame pool, the model records
// and the demo figure and prop trees loaded from the builder's images.
#pragma once

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKMeshTree.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKCollideCache.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKGameObjectMessage.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "game/view/AnimObject.h"
#include "tools/datagen/MeshTreeWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Builds mesh-tree images in memory, turns them into models and gives each test a cleared
// game-object world to put animated objects in. SetUp starts the memory, file, frame and model
// modules just when no root frame exists yet, and TearDown shuts them down under the same
// condition, so the fixture can also run on an engine that is already up. Tests create objects
// through Figure, which hangs them on the shared place frame, and step them with Update.
inline Model *AnimModelFrom(const std::vector<uint8_t> &bytes, int32_t library)
{
    // The callers pass temporary vectors, so the model is made from a copy in an engine memory
    // block.
    QKMemoryHandle h = QKMemoryAlloc(uint32_t(bytes.size()), 0);
    std::memcpy(QKMemoryGetPointer(h), bytes.data(), bytes.size());
    return QK3DModelCreate(h, 0, uint8_t(library), &QKMeshTreeType.base);
}

class AnimWorld : public testing::Test {
protected:
    // Without the engine's device: the class, frames and models only.
    void SetUp() override
    {
        QKGameObjectInit();
        QKGameObjectClearSaveLists();
        std::memset(static_cast<void *>(&world), 0, sizeof world);
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        // Must be read before QKFrameInit below; TearDown relies on the answer.
        ownEngine = gQKRootFrame == nullptr;
        if (ownEngine) {
            QKMemoryInit(1024, 0, 0);
            QKFileInit(256);
            pc = gQKSysPCConfig;
            std::snprintf(pc.localPath, sizeof(pc.localPath), "%s/", QK_TEST_DATA_DIR);
            QKFileInitDataRoots(&pc);
            QKFrameInit(QKFRAME_POOL_SIZE);
            QKTexFileInit();
            QKCollideCacheInit();
            QK3DModelInit(64);
            QK3DInstanceInit(64);
        }
        QK3DModelTypeRegister(&QKMeshTreeType.base);
        QKGameObjectClassRegister(&gAnimObjectClass);
        AnimSeqModuleInit();
        library = QKTexFileOpen("GlobTex");
        // A failed assertion returns from SetUp but TearDown still runs, hence its checks on
        // figure, prop and library.
        ASSERT_GE(library, 0);
        figure = AnimModelFrom(MeshTreeWriteImage(MeshTreeDemoFigure()), library);
        prop = AnimModelFrom(MeshTreeWriteImage(MeshTreeDemoProp()), library);
        ASSERT_TRUE(QKMeshTreeUsable(figure));
        place = QKFrameCreate(gQKRootFrame);
        QKGameObjectAddSavePointer(place);
        QKGameObjectAddSavePointer(figure);
    }
    void TearDown() override
    {
        // Objects go first, while their class and models still exist.
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gAnimObjectClass);
        if (figure) QK3DModelFree(figure);
        if (prop) QK3DModelFree(prop);
        // The lists still name place and figure, which must not reach the next test.
        QKGameObjectClearSaveLists();
        if (library >= 0) QKTexFileClose(library);
        if (ownEngine) {
            QK3DInstanceShutdown();
            QK3DModelShutdown();
            QKTexFileInit();
            QKFrameShutdown();
            QKFileShutdown();
            QKMemoryShutdown();
            std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        }
        QKGameObjectShutdown();
    }
    QKGameObject *Figure(uint8_t flags = 0)
    {
        const AnimObjectCreateRecord r = {figure, place, flags, 0, 0xFFFF, QK_NO_OBJECT};
        return AnimObjectCreate(&r);
    }
    // Calls the class's update hook directly, so one call steps just this object.
    static void Update(QKGameObject *o) { gAnimObjectClass.update(o); }

    QKWorld world;
    bool ownEngine = false;
    QKSysPCConfig pc;
    int32_t library = -1;
    Model *figure = nullptr;
    Model *prop = nullptr;
    FrameNode *place = nullptr;
};
