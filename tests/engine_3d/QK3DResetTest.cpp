// The started engine on the recording device around a device reset: the 3D
// layer's cube textures and line buffer, and the device passes over models
// and instances, go before the reset and come back after it.
#include "engine/QK3D/QK3D.h"
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "engine/QK3D/QKRenderState.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/support/StartedEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The restore and release callbacks below append to this log, so the test can check both which
// passes ran and in what order. It is emptied before each phase.
std::vector<std::string> gPasses;
void Nothing() {}
void NoModel(Model *) {}
void NoInstance(ModelInstance *) {}
// Reports an empty texture list, so a model of this type brings no textures of its own into the
// reset.
void NoTextures(Model *, uint32_t **ids, int32_t *count)
{
    *ids = nullptr;
    *count = 0;
}
// The entries are positional. Only the restore and release pairs for instances and for models
// write to the log, so a change in the order of the fields of ModelType could move them to another
// slot with the same signature.
ModelType gType = {
    Nothing, Nothing, Nothing, Nothing, NoModel, NoModel, nullptr, nullptr, NoTextures, NoInstance, NoInstance,
    [](ModelInstance *) { gPasses.push_back("restore instance"); },
    [](ModelInstance *) { gPasses.push_back("release instance"); },
    nullptr, nullptr, nullptr, nullptr,
    [](Model *) { gPasses.push_back("restore model"); },
    [](Model *) { gPasses.push_back("release model"); },
    nullptr};

// Ignores the direction, because the test follows the life of the cube texture and not its texels.
uint32_t Grey(const QKVector *) { return 0xff808080u; }

class Reset3D : public StartedEngine {
protected:
    void SetUp() override
    {
        D3D8RecordingResetScripts();
        StartEngine(D3D8_BACKEND_RECORDING);
        ASSERT_NE(gQKDevice, nullptr);
    }
    // Returns the index of the first line at or after from that begins with prefix, or log.size()
    // when there is none, which is why callers compare the result with log.size().
    static size_t Find(const std::vector<std::string> &log, size_t from, const std::string &prefix)
    {
        for (size_t i = from; i < log.size(); i++)
            if (log[i].rfind(prefix, 0) == 0) return i;
        return log.size();
    }
};

TEST_F(Reset3D, AResetReleasesAndRestoresCubesLineBufferModelsAndInstances)
{
    QKMemoryHandle data = QKMemoryAlloc(64, QK_MEMORY_ZERO);
    Model *model = QK3DModelCreate(data, 0, 0, &gType);
    ModelInstance *instance = QK3DInstanceCreate(nullptr, model);
    QK3DMakeProceduralTexture(1, 8, Grey);
    IDirect3DBaseTexture8 *before = QK3DProceduralCubeTexture(1);
    ASSERT_NE(before, nullptr);
    gPasses.clear();

    D3D8RecordingClearLog();
    // Runs the release half alone, so the state between release and restore can be seen. Instances
    // go before models, since an instance refers to its model. The reset below then logs only
    // restores, so the release callbacks do not run twice.
    QKSysReleaseDeviceObjects();
    EXPECT_EQ(QK3DProceduralCubeTexture(1), nullptr);
    EXPECT_EQ(gPasses, (std::vector<std::string>{"release instance", "release model"}));

    gPasses.clear();
    QKSysResetDevice();
    const std::vector<std::string> &log = D3D8RecordingLog();
    // The later searches start at this index, so objects created before the reset cannot satisfy
    // them.
    size_t reset = Find(log, 0, "Reset ");
    ASSERT_LT(reset, log.size()) << D3D8RecordingDump();
    size_t cube = Find(log, reset, "CreateCubeTexture 8 1 0x0 X8R8G8B8 DEFAULT");
    size_t twin = Find(log, reset, "CreateCubeTexture 8 1 0x0 X8R8G8B8 SYSTEMMEM");
    size_t update = Find(log, reset, "UpdateTexture");
    // 28672 bytes hold 1024 vertices of 28 bytes each.
    size_t line = Find(log, reset, "CreateVertexBuffer 28672 0x208 0x142 DEFAULT");
    EXPECT_LT(cube, log.size()) << D3D8RecordingDump();
    EXPECT_LT(twin, log.size());
    EXPECT_LT(update, log.size());
    EXPECT_LT(line, log.size());
    // The cube comes back before the line buffer, in the reset's order.
    EXPECT_LT(update, line);
    EXPECT_NE(QK3DProceduralCubeTexture(1), nullptr);
    EXPECT_EQ(QK3DLineBufferPosition(), 0u);
    // Models come back before the instances that refer to them, the mirror of the release order.
    EXPECT_EQ(gPasses, (std::vector<std::string>{"restore model", "restore instance"}));

    // The line buffer draws again after the reset.
    std::vector<uint8_t> vertices(3 * 28, 0);
    TriangleBatchItem item = {};
    item.vertices = vertices.data();
    item.count = 3;
    item.library = -1;
    const QKRenderStateHooks none = {};
    QKRenderStateSetHooks(&none);
    D3D8RecordingClearLog();
    QK3DDrawTriangleBatch(&item.header);
    // Three vertices make one triangle, and the start at vertex 0 agrees with the position the
    // reset put back to 0.
    EXPECT_EQ(D3D8RecordingCount("DrawPrimitive TRIANGLELIST 0 1"), 1u) << D3D8RecordingDump();

    // Goes from the dependent object to what it rests on: the instance, its model, then the memory
    // the model was created from.
    QK3DInstanceDestroy(instance);
    QK3DModelFree(model);
    QKMemoryFree(data);
}

}  // namespace
