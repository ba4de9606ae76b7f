// The unregistered scene classes in a test world: the model viewer turned
// by a scripted mouse drag, its 84-byte save read back and a short record
// refused; the environment's slots and its lighting a few instances a run.
#include "engine/QK3D/QKInstance.h"
#include "engine/QK3D/QKModel.h"
#include "engine/QKFrame.h"
#include "engine/QKGameObject.h"
#include "engine/QKMemory.h"
#include "game/frontend/SceneViewer.h"
#include "tests/engine/QKInputFixture.h"

#include <cmath>
#include <cstring>

namespace {

// Drives the model viewer through its class functions (update, draw, save and load) with a
// scripted mouse, and reads the results from the object's data and from the instance's frame.
// SetUp brings up memory, frames and game objects, then a world with one viewer in it; TearDown
// closes them in the reverse order. The environment test at the end needs no input, so it does its
// own start and stop instead of using the fixture.
class SceneViewerTest : public QKInputFixture {
protected:
    void SetUp() override
    {
        QKInputFixture::SetUp();
        mouse = DInputScriptAdd(DINPUT_SCRIPT_MOUSE, "Mouse");
        // Starting at 100 keeps the pointer positive through the drags below, which move it at
        // most 40 either way.
        gQKMouseX = gQKMouseY = 100;
        Start();
        QKMemoryInit(64, 0, 0);
        QKFrameInit(16);
        QKGameObjectInit();
        // The world has no initialiser, so it is cleared before the reset reads it.
        std::memset(&world, 0, sizeof world);
        QKGameObjectResetWorld(&world);
        QKGameObjectSelectWorld(&world);
        QKGameObjectClassRegister(&gModelViewerClass);
        std::memset(&model, 0, sizeof model);   // not ready: nothing is drawn
        instance.model = &model;
        instance.frame = QKFrameCreate(nullptr);
        viewer = ModelViewerCreate(&instance, nullptr);
        ASSERT_NE(viewer, nullptr);
    }
    void TearDown() override
    {
        // The objects go first, while their class, the frames and the memory are still up.
        QKGameObjectDestroyAll();
        QKGameObjectClassUnregister(&gModelViewerClass);
        QKGameObjectShutdown();
        QKFrameShutdown();
        QKMemoryShutdown();
        gQKMouseX = gQKMouseY = 0;
        QKInputFixture::TearDown();
    }
    const ModelViewerData &Data(QKGameObject *o) const { return *reinterpret_cast<const ModelViewerData *>(o->data); }
    // Polls before updating so that the update sees the button scripted since the last one. The
    // class function is called directly, without waiting for the world to find the object due.
    void Update(QKGameObject *o)
    {
        Poll(40);
        gModelViewerClass.update(o);
    }
    int mouse = -1;
    QKWorld world;
    Model model;
    ModelInstance instance = {};
    QKGameObject *viewer = nullptr;
};

TEST_F(SceneViewerTest, ADragWithTheFirstButtonSpinsAndTiltsTheModel)
{
    DInputScriptSetButton(mouse, 0, true);
    gQKMouseX += 30, gQKMouseY += 10;
    Update(viewer);
    // One unit of mouse travel counts 0.01: 30 in x gives a spin of 0.3, 10 in y gives a pitch of
    // -0.1 with the sign turned, and the yaw has taken one spin from 0.
    EXPECT_FLOAT_EQ(Data(viewer).spin, 0.3f);
    EXPECT_FLOAT_EQ(Data(viewer).pitch, -0.1f);
    EXPECT_FLOAT_EQ(Data(viewer).yaw, 0.3f);
    EXPECT_TRUE(Data(viewer).flags & MODEL_VIEWER_DRAGGING);
    EXPECT_FLOAT_EQ(gModelViewerSpin, 0.3f);

    // The pointer stays still, so only the kept spin can move the yaw: 0.3 + 0.3 = 0.6.
    DInputScriptSetButton(mouse, 0, false);
    Update(viewer);
    EXPECT_FLOAT_EQ(Data(viewer).yaw, 0.6f) << "let go, it spins on";
    EXPECT_FALSE(Data(viewer).flags & MODEL_VIEWER_DRAGGING);

    // Drawn half a period after the update: the yaw has gone on by half a spin.
    gModelViewerClass.draw(viewer, viewer->due - 20);
    QKMatrix expected;
    QKMatrixIdentity(&expected);
    QKMatrixRotateX(&expected, -0.1f);
    // 0.6 plus half of 0.3 is 0.75, while the pitch does not run on. X is turned before Y, and the
    // other order would give a different matrix.
    QKMatrixRotateY(&expected, 0.75f);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(instance.frame->local.m[r][c], expected.m[r][c], 1e-5f) << r << c;
}

TEST_F(SceneViewerTest, ItsEightyFourByteSaveLoadsBackAndAShortOneIsRefused)
{
    DInputScriptSetButton(mouse, 0, true);
    gQKMouseX -= 20, gQKMouseY += 40;
    Update(viewer);
    // Marks the frame with a position that no angle could produce, so the compare at the end shows
    // that the matrix itself was saved and not rebuilt from yaw and pitch.
    instance.frame->local.m[3][0] = 1234.0f;
    uint8_t saved[256];
    ASSERT_EQ(gModelViewerClass.save(viewer, saved), 84u);
    EXPECT_EQ(gModelViewerClass.loadSize, 84u);

    // The copy gets a frame of its own, so that a load writing to the wrong frame would show.
    ModelInstance other = {};
    other.model = &model;
    other.frame = QKFrameCreate(nullptr);
    QKGameObject *copy = ModelViewerCreate(&other, nullptr);
    ASSERT_NE(copy, nullptr);
    // The short load has to come first: after a good one the yaw would already be set, and a
    // refusal could not be told from a success.
    gModelViewerClass.load(copy, saved, 83);
    EXPECT_EQ(Data(copy).yaw, 0.0f) << "83 bytes are refused";
    gModelViewerClass.load(copy, saved, 84);
    EXPECT_FLOAT_EQ(Data(copy).yaw, -0.2f);
    EXPECT_FLOAT_EQ(Data(copy).pitch, -0.4f);
    EXPECT_FLOAT_EQ(Data(copy).spin, -0.2f);
    // The button was still down when the viewer was saved, and the drag flag travels with the
    // rest.
    EXPECT_TRUE(Data(copy).flags & MODEL_VIEWER_DRAGGING);
    EXPECT_EQ(std::memcmp(&other.frame->local, &instance.frame->local, sizeof(QKMatrix)), 0);
}

TEST(VUVEnvironment, TakesTheFirstFreeOfFourSlotsAndBakesFourInstancesARun)
{
    QKMemoryInit(64, 0, 0);
    QKGameObjectInit();
    QKWorld world;
    std::memset(&world, 0, sizeof world);
    QKGameObjectResetWorld(&world);
    QKGameObjectSelectWorld(&world);
    QKGameObjectClassRegister(&gVUVEnvironmentClass);
    // Nine pairs without instances: the count runs, nothing is lit.
    VUVEnvironmentRecord record = {};
    // The list is a 12-byte head, with the pair count at byte 4, followed by the pairs.
    record.pairs = QKMemoryAlloc(12 + 9 * sizeof(VUVPair), 0);
    std::memset(QKMemoryGetPointer(record.pairs), 0, QKMemoryGetSize(record.pairs));
    const uint32_t nine = 9;
    std::memcpy(static_cast<uint8_t *>(QKMemoryGetPointer(record.pairs)) + 4, &nine, 4);
    EXPECT_EQ(VUVEnvironmentPairCount(&record), 9u);
    QKGameObject *e[5];
    // The fifth object is still created, but without a slot.
    for (QKGameObject *&o : e) o = VUVEnvironmentCreate(&record);
    for (int i = 0; i < 4; i++) EXPECT_EQ(gVUVEnvironments[i], e[i]);
    EXPECT_EQ(reinterpret_cast<VUVEnvironmentData *>(e[4]->data)->slot, -1) << "no fifth slot";
    QKGameObjectDestroy(e[1]);
    EXPECT_EQ(gVUVEnvironments[1], nullptr);
    // With the last reset 100000 back in time, the first three updates carry on from where the one
    // before stopped.
    gQKCurrentTime = 100000;
    gVUVLightingReset = 0;
    gVUVEnvironmentClass.update(e[0]);
    EXPECT_EQ(record.prepared, 4u);
    // Four pairs a run would give 8 and then 12; the count stops at the 9 pairs there are.
    gVUVEnvironmentClass.update(e[0]);
    gVUVEnvironmentClass.update(e[0]);
    EXPECT_EQ(record.prepared, 9u);
    gVUVLightingReset = 100000 - 150;   // within the last period: from the first again
    gVUVEnvironmentClass.update(e[0]);
    EXPECT_EQ(record.prepared, 4u);
    // A pair count beyond the list gives only the pairs it holds.
    const uint32_t many = 1000;
    std::memcpy(static_cast<uint8_t *>(QKMemoryGetPointer(record.pairs)) + 4, &many, 4);
    EXPECT_EQ(VUVEnvironmentPairCount(&record), 9u);
    QKGameObjectDestroyAll();
    for (QKGameObject *o : gVUVEnvironments) EXPECT_EQ(o, nullptr);
    QKGameObjectClassUnregister(&gVUVEnvironmentClass);
    QKGameObjectShutdown();
    // Freed only after the environments that were made from this record are gone.
    QKMemoryFree(record.pairs);
    QKMemoryShutdown();
    gQKCurrentTime = 0;
}

} // namespace
