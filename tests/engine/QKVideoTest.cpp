// The video player with the FFmpeg graph and the demo intro, headless: the
// pictures go to a GL device without a display, the sound to the silent
// output, and the media graph waits on a fake clock.
#include "engine/QKFile.h"
#include "engine/QKInput.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QKEngine.h"
#include "engine/QKSysDevice.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "engine/QKSysWindow.h"
#include "engine/QKVideo.h"
#include "platform/d3d8/d3d8.h"
#include "platform/dshow/dshow.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint32_t kIntroMs = 4000; // the demo intro's length

FakeClock *gClock;
void AdvanceClock(uint32_t ms) { gClock->Advance(ms); }

// The skip control as a script: pressed from a given time on.
uint32_t gPressAt;
std::vector<uint32_t> *gAsked;
uint32_t ScriptedSkip()
{
    gAsked->push_back(gClock->Now());
    return gClock->Now() >= gPressAt ? 1u : 0u;
}

class QKVideoTest : public testing::Test {
protected:
    void SetUp() override
    {
        gClock = &mClock;
        gAsked = &mAsked;
        gPressAt = UINT32_MAX;
        DShowSetNullOutput(true);
        DShowSetSleepHook(AdvanceClock);
        QKVideoSetSkipHook(ScriptedSkip);
        QKMemoryInit(1024, 0, 0);
        QKFileInit(64);
        mPc = gQKSysPCConfig;
        std::snprintf(mPc.localPath, sizeof(mPc.localPath), "%s", QK_TEST_DATA_DIR);
        QKFileInitDataRoots(&mPc);

        ASSERT_NE(mGL.device, nullptr);
        mDevice = mGL.device;
        mScreenWidth = gQKScreenWidth;
        mScreenHeight = gQKScreenHeight;
        gQKScreenWidth = 160;
        gQKScreenHeight = 120;
        gQKDevice = mDevice;
        gQKPresentCount = 0;
        gCurrentViewport->clearTarget = 0;
        mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000u, 1.0f, 0);
    }
    void TearDown() override
    {
        gQKDevice = nullptr;
        gQKScreenWidth = mScreenWidth;
        gQKScreenHeight = mScreenHeight;
        EXPECT_EQ(QKFileGetUsedCount(), 0u) << "the video's descriptor is closed";
        QKFileShutdown();
        QKMemoryShutdown();
        std::memset(gQKSearchSets, 0, sizeof(gQKSearchSets));
        QKVideoSetSkipHook(nullptr);
        DShowSetSleepHook(nullptr);
        DShowSetNullOutput(false);
        DShowShutdown();
        gClock = nullptr;
    }
    // Back-buffer pixels (RGB) at the corners and the centre.
    std::vector<uint32_t> Samples()
    {
        std::vector<uint32_t> pixels = mGL.ReadBack(), out;
        if (pixels.empty()) return out;
        const UINT points[5][2] = {{0, 0}, {159, 0}, {0, 119}, {159, 119}, {80, 60}};
        for (const auto &pt : points) out.push_back(mGL.Pixel(pixels, pt[0], pt[1]) & 0xffffffu);
        return out;
    }

    FakeClock mClock;
    std::vector<uint32_t> mAsked;
    QKSysPCConfig mPc;
    HeadlessDevice mGL{160, 120};
    IDirect3DDevice8 *mDevice = nullptr;
    uint32_t mScreenWidth = 0, mScreenHeight = 0;
};

TEST_F(QKVideoTest, TheIntroPlaysToItsEndOverTheWholeScreen)
{
    uint32_t start = mClock.Now();
    QKVideoPlay("Video\\Intro");
    uint32_t took = mClock.Now() - start;
    EXPECT_GE(took, kIntroMs);
    EXPECT_LE(took, kIntroMs + 150u);
    // The skip control was read about every 100 ms throughout.
    EXPECT_GE(mAsked.size(), size_t(kIntroMs / 100u) - 1u);
    EXPECT_LE(mAsked.size(), size_t(kIntroMs / 100u) + 1u);
    // The last picture covers the back buffer to its corners.
    std::vector<uint32_t> px = Samples();
    ASSERT_EQ(px.size(), 5u);
    for (uint32_t p : px) EXPECT_NE(p, 0u) << std::hex << p;
    EXPECT_EQ(gQKPresentCount, 0u) << "an even count draws no frame of its own";
}

TEST_F(QKVideoTest, APressOfTheSkipControlEndsTheVideoWithin150Ms)
{
    const uint32_t pressAfter[] = {0, 1000, 2550};
    for (uint32_t after : pressAfter) {
        SCOPED_TRACE(after);
        uint32_t start = mClock.Now();
        gPressAt = start + after;
        QKVideoPlay("Video\\Intro");
        uint32_t took = mClock.Now() - start;
        EXPECT_GE(took, after);
        EXPECT_LE(took, after + 150u);
    }
}

TEST_F(QKVideoTest, AMissingVideoReturnsAtOnceAndDrawsNothing)
{
    gQKPresentCount = 1; // odd: a video would first present a cleared frame
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff204060u, 1.0f, 0);
    uint32_t start = mClock.Now();
    QKVideoPlay("Video\\Outro");
    QKVideoPlay("Video\\Intro.wmv"); // the extension is added: "Intro.wmv.wmv"
    EXPECT_EQ(mClock.Now(), start);
    EXPECT_TRUE(mAsked.empty());
    EXPECT_EQ(gQKPresentCount, 1u);
    EXPECT_EQ(gCurrentViewport->clearTarget, 0u);
    for (uint32_t p : Samples()) EXPECT_EQ(p, 0x204060u);
}

// After an odd number of presents one frame with the target cleared comes
// before the video; after an even number none.
TEST_F(QKVideoTest, AnOddPresentCountGetsOneClearedFrameFirst)
{
    const struct {
        uint32_t count, after;
        uint32_t clearTarget;
    } cases[] = {{3, 4, 1}, {4, 4, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        gQKPresentCount = c.count;
        gCurrentViewport->clearTarget = 0;
        gPressAt = 0; // skip at the first chance
        QKVideoPlay("Video\\MVSplash");
        EXPECT_EQ(gQKPresentCount, c.after);
        EXPECT_EQ(gCurrentViewport->clearTarget, c.clearTarget);
    }
}

} // namespace
