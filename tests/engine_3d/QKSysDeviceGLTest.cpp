// The device layer on the GL backend, headless: a device it creates clears
// its back buffer to real pixels, and a switch really makes a new one.
#include "engine/QKSysDevice.h"
#include "platform/d3d8/d3d8.h"
#include "tests/support/D3D8ReadBack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SysDeviceGL : public testing::Test {
protected:
    void SetUp() override
    {
        D3D8SetBackend(D3D8_BACKEND_GL);
        gQKDeviceOptions = QKSYS_OPTION_WINDOWED;
        gQKModeWidth = 800;
        gQKModeHeight = 600;
        gQKModeFormat = D3DFMT_X8R8G8B8;
        gQKRenderer = 0;
        QKSysCreateDevice();
        ASSERT_NE(gQKDevice, nullptr);
        gQKDeviceObjects = 1;
    }
    void TearDown() override
    {
        QKSysReleaseAll();
        gQKDeviceObjects = 0;
    }
    // Every pixel of the back buffer, which must be width x height.
    static void ExpectCleared(uint32_t width, uint32_t height, uint32_t colour)
    {
        UINT w = 0, h = 0;
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer(gQKDevice, &w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        ASSERT_EQ(pixels.size(), size_t(width) * height);
        size_t wrong = 0;
        for (uint32_t p : pixels) wrong += p != colour;
        EXPECT_EQ(wrong, 0u) << "first pixel 0x" << std::hex << pixels[0];
    }
};

TEST_F(SysDeviceGL, ClearedBackBufferReadsBackInTheClearColour)
{
    // The backend renders windowed; without a window it chooses its size.
    EXPECT_NE(QKSysGetDeviceCaps() & QKSYS_CAPS_WINDOWED, 0u);
    ASSERT_GT(gQKScreenWidth, 0u);
    ASSERT_GT(gQKScreenHeight, 0u);
    QKSysClearViewport(1, 1, 0xff336699);
    ExpectCleared(gQKScreenWidth, gQKScreenHeight, 0xff336699);
}

TEST_F(SysDeviceGL, FullScreenSwitchMakesABackBufferOfTheModeSize)
{
    QKSysEnterFullScreen();
    const QKSysMode &mode = QKSysCurrentDevice()->modes[QKSysGetDisplayMode()];
    EXPECT_EQ(gQKScreenWidth, mode.width);
    EXPECT_EQ(gQKScreenHeight, mode.height);
    EXPECT_EQ(gQKDeviceObjects, 1u);
    QKSysClearViewport(0, 1, 0xff804020);
    ExpectCleared(mode.width, mode.height, 0xff804020);
}

}  // namespace
