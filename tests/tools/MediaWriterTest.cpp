// The demo music and videos of the built data set play through the media
// graphs: each lasts its stated length and the videos show every picture.
#include "platform/dshow/dshow.h"
#include "tests/support/FakeClock.h"
#include "tools/datagen/MediaWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

FakeClock *gClock;

void AdvanceClock(uint32_t ms) { gClock->Advance(ms); }

void CountPicture(void *user, const DShowVideoFrame *) { ++*static_cast<uint32_t *>(user); }

TEST(MediaWriterTest, DemoClipsPlayForTheirLength)
{
    FakeClock clock;
    gClock = &clock;
    DShowSetNullOutput(true);
    DShowSetSleepHook(AdvanceClock);
    size_t count = 0;
    const MediaClip *clips = MediaGetClips(&count);
    ASSERT_EQ(count, 29u);   // the splash, the intro and the 25 videos of the award cards
    for (size_t i = 0; i < count; i++) {
        const MediaClip &c = clips[i];
        SCOPED_TRACE(c.path);
        std::string path = std::string(QK_TEST_DATA_DIR) + "/" + c.path;
        DShowGraph *g = nullptr;
        ASSERT_EQ(DShowGraphCreate(&g), DSHOW_OK);
        ASSERT_EQ(DShowGraphRenderFile(g, path.c_str()), DSHOW_OK) << DShowGraphGetError(g);
        EXPECT_TRUE(DShowGraphHasAudio(g));
        EXPECT_EQ(DShowGraphHasVideo(g), c.frameCount > 0);
        uint32_t presented = 0;
        if (c.frameCount > 0) DShowVideoSetPresenter(g, CountPicture, &presented);

        // Played the way the video player waits: 100 ms at a time.
        uint32_t start = clock.Now();
        ASSERT_EQ(DShowGraphRun(g), DSHOW_OK);
        int32_t code = 0;
        DShowResult r;
        int waits = 0;
        while ((r = DShowGraphWaitForCompletion(g, 100, &code)) == DSHOW_E_ABORT && ++waits < 200) {
        }
        ASSERT_EQ(r, DSHOW_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        uint32_t took = clock.Now() - start;
        EXPECT_GE(took, c.lengthMs);
        EXPECT_LE(took, c.lengthMs + 150); // the last sound frame may be padded

        DShowStats st{};
        DShowGraphGetStats(g, &st);
        EXPECT_EQ(st.audioRate, c.sampleRate);
        EXPECT_EQ(st.audioChannels, c.channels);
        uint64_t expected = uint64_t(c.lengthMs) * uint64_t(c.sampleRate) / 1000u;
        // WMA's block overlap may shorten the last few milliseconds.
        EXPECT_GE(st.audioFramesDecoded, expected - uint64_t(c.sampleRate) / 50u);
        EXPECT_LE(st.audioFramesDecoded, expected + uint64_t(c.sampleRate) / 8u);
        if (c.frameCount > 0) {
            EXPECT_EQ(st.videoFramesDecoded, uint32_t(c.frameCount));
            EXPECT_EQ(presented, uint32_t(c.frameCount));
            EXPECT_EQ(st.videoWidth, c.width);
            EXPECT_EQ(st.videoHeight, c.height);
        }
        DShowGraphRelease(g);
    }
    DShowSetSleepHook(nullptr);
    DShowSetNullOutput(false);
    gClock = nullptr;
}

} // namespace
