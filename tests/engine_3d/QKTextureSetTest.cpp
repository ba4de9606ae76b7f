// Texture sets streamed into device textures on the recording device: the
// demo sets as the build writes them, and one written here.
#include "engine/QK3D/DX/QKTexture.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TexSetDeviceFixture.h"

#include <gtest/gtest.h>

namespace {

// Drives the streamer by hand, one update per simulated frame, so a test decides what happens
// between two updates.
class QKTextureSetTest : public TexSetOnRecordingDevice {
protected:
    // Frames until the streamer is idle.
    static int Pump()
    {
        // The cap of 1000 keeps a streamer that never goes idle from hanging the test. Callers
        // check for a result below 1000, since 1000 itself means the loop gave up. The last update
        // after the loop is not counted.
        int frames = 0;
        while (QKTexFileBusy() && frames < 1000) {
            QKTexFileUpdate();
            frames++;
        }
        QKTexFileUpdate();
        return frames;
    }
};

TEST_F(QKTextureSetTest, EveryTextureOfTheDemoSetsBecomesADeviceTexture)
{
    mPc = gQKSysPCConfig;
    std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s", QK_TEST_DATA_DIR);
    QKFileInitDataRoots(&mPc);
    for (const char *name : {"Screens", "Standard", "GlobTex"}) {
        SCOPED_TRACE(name);
        int32_t set = QKTexFileOpen(name);
        ASSERT_GE(set, 0);
        uint32_t count = QKTexFileGetCount(set);
        ASSERT_GT(count, 0u);
        TextureInfo info;
        // The whole set is requested before the first update, so the requests are pending
        // together. What info holds here is overwritten each time; the later loop fetches it again
        // once the streamer is idle.
        for (uint32_t id = 0; id < count; id++) QKTexFileUseTexture(set, int32_t(id), &info);
        EXPECT_LT(Pump(), 1000);
        for (uint32_t id = 0; id < count; id++) {
            SCOPED_TRACE(id);
            QKTexFileGetInfo(set, int32_t(id), &info);
            EXPECT_EQ(info.resident, 1u);
            EXPECT_NE(QKTextureGetD3D(&info), nullptr);
            EXPECT_GE(info.textureWidth, info.imageWidth);
        }
        if (std::string(name) == "GlobTex") {
            // The pointer: opaque at its tip, clear in the far corner.
            EXPECT_EQ(QKTexFileSample(set, 4, 0.0f, 0.0f) >> 24, 0xffu);
            EXPECT_EQ(QKTexFileSample(set, 4, 0.99f, 0.0f) >> 24, 0u);
        }
        for (uint32_t id = 0; id < count; id++) QKTexFileReleaseTexture(set, int32_t(id));
        QKTexFileClose(set);
    }
}

TEST_F(QKTextureSetTest, ACreationTheDeviceRefusesIsRetriedAfterEvicting)
{
    WriteSet("Standard", Flats(3));
    int32_t set = QKTexFileOpen("Standard");
    TextureInfo info;
    QKTexFileUseTexture(set, 1, &info);
    QKTexFileUpdate();
    // Armed between two updates so that the refusal hits the creation in the second one. The entry
    // then stays in the loading state, and the third update makes it resident.
    D3D8RecordingFailNext("CreateTexture", E_OUTOFMEMORY);
    QKTexFileUpdate();
    EXPECT_EQ(QKTexFileGetEntry(set, 1)->state, QK_TEXSTATE_LOADING);
    QKTexFileUpdate();
    QKTexFileGetInfo(set, 1, &info);
    EXPECT_EQ(info.resident, 1u);
    EXPECT_EQ(info.textureWidth, 16);
    QKTexFileReleaseTexture(set, 1);
    // Releasing the last use puts 0xffff, the mark for no device texture, back in the entry.
    EXPECT_EQ(QKTexFileGetEntry(set, 1)->deviceTexture, 0xffff);
    QKTexFileClose(set);
}

}  // namespace
