// One 2D frame of the started engine on the GL device, headless: a red
// rectangle, a sprite of a demo texture set, a gradient, a line and a
// rectangle half off the screen, presented and then dumped as TGA and JPEG.
#include "engine/QK2D/QK2D.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QKEngine.h"
#include "engine/QKGameObject.h"
#include "engine/QKSettings.h"
#include "engine/QKSysDevice.h"
#include "engine/QKSysWindow.h"
#include "platform/d3d8/d3d8.h"
#include "tests/engine_3d/ImageDecode.h"
#include "tests/support/D3D8ReadBack.h"
#include "tests/support/StartedEngine.h"
#include "tests/support/CaseFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Draws a single known frame and checks it three times against the same table of sample points: in
// the back buffer, in the TGA dump and in the JPEG dump. The back buffer is read first and then
// serves as the reference for the TGA, which must match it exactly, while the lossy JPEG is only
// compared where colours are flat. The fixture starts the engine, restores the global dump format
// and keeps the counter that numbers the dumps.
const uint32_t kLayer = 16;

class QK2DFrameGL : public StartedEngine {
protected:
    void SetUp() override
    {
        // Saved before anything can skip the test, because TearDown runs after a skip as well and
        // writes this value back.
        format = gQKScreenDumpFormat;
        StartEngine(D3D8_BACKEND_GL);
        if (!gQKDevice) GTEST_SKIP() << "no GL device here";
        ASSERT_EQ(gQKScreenWidth, 640u);
        ASSERT_EQ(gQKScreenHeight, 480u);
        folder = CaseTempFolder("qk2d_frame_dumps");
        std::filesystem::remove_all(folder);
    }
    void TearDown() override
    {
        gQKScreenDumpFormat = format;
        QKScreenDumpSetDevice(nullptr);
        StartedEngine::TearDown();
    }
    std::string Dump(uint32_t kind)
    {
        gQKScreenDumpFormat = kind;
        // Writing advances the counter, so the number is kept from before the call to rebuild the
        // name of the file just written.
        uint32_t number = counter;
        if (!QKScreenDumpWriteNumbered(folder.c_str(), &counter)) return "";
        char name[QK_FILE_NAME_SIZE];
        QKScreenDumpName(name, folder.c_str(), number, -1);
        std::string path = name;
        for (char &c : path)
            if (c == '\\') c = '/';
        return path;
    }

    uint32_t format = 0;
    std::string folder;
    uint32_t counter = 0;
};

// Compares the three low bytes one by one and ignores the alpha byte, so back-buffer pixels need
// no masking. With tolerance 1, 0x0305fb matches 0x0404fb, but 0x0204fb does not.
bool Near(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((got >> shift) & 0xff) - int((want >> shift) & 0xff);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

Rect2D Rect(uint32_t flags, float x, float y, float w, float h, uint32_t colour, uint32_t colour2 = 0)
{
    Rect2D r = {};
    r.flags = flags;
    r.list = &gRenderLists[kLayer];
    r.x = x, r.y = y, r.width = w, r.height = h;
    r.colour = colour;
    r.colour2 = colour2;
    return r;
}

TEST_F(QK2DFrameGL, FrameDumpedAsTgaAndJpegHoldsWhatWasDrawn)
{
    // GlobTex 10: a 64 x 64 checker of 8-texel squares, green at the origin,
    // cyan beside it.
    int32_t set = QKTexFileOpen("GlobTex");
    ASSERT_GE(set, 0);
    TextureInfo info;
    QKTexFileUseTexture(set, 10, &info);
    // The texture becomes resident only as frames run, so empty frames are pumped and the info is
    // fetched again after each. The limit of 100 turns a texture that never arrives into a failed
    // assertion instead of a hang.
    for (int frame = 0; frame < 100 && !info.resident; frame++) {
        QKEngineFrameBegin();
        QKEngineFrameEnd();
        QKTexFileGetInfo(set, 10, &info);
    }
    ASSERT_EQ(info.resident, 1u);

    QKEngineFrameBegin();
    gCurrentViewport->clearTarget = 1;
    Rect2D red = Rect(0, 40, 40, 200, 100, 0xffff0000u);
    QK2DDrawRect(&red);
    Sprite sprite = {};
    sprite.flags = QK2D_SPRITE_SCALE;  // 4 x: squares of 32 pixels
    sprite.library = set;
    sprite.textureId = 10;
    sprite.list = &gRenderLists[kLayer];
    sprite.x = 320.0f;
    sprite.y = 40.0f;
    sprite.scaleX = sprite.scaleY = 4.0f;
    QK2DDrawSprite(&sprite);
    // Blue runs to yellow over 256 pixels from x = 40. At x = 44 that is 4/256 of the way, so red
    // and green are about 4 and blue about 251: the 0x0404fb in the samples.
    Rect2D gradient = Rect(QK2D_RECT_GRADIENT, 40, 180, 256, 60, 0xff0000ffu, 0xffffff00u);
    QK2DDrawRect(&gradient);
    Line2D line = {};
    line.list = &gRenderLists[kLayer];
    line.colour = 0xffffffffu;
    line.start = {40, 320, 0, 1};
    line.end = {600, 320, 0, 1};
    QK2DDrawLine(&line);
    // Covers x from -100 to 99 once cut. The sample at x = 150 must stay black, which it would not
    // if the rectangle were shifted onto the screen at its full width.
    Rect2D off = Rect(0, -100, 360, 200, 60, 0xff00ff00u);
    QK2DDrawRect(&off);
    QKEngineFrameEnd();
    gCurrentViewport->clearTarget = 0;
    // Queued sprites bind their texture when the lists are flushed, so the reference is held until
    // the frame has ended.
    QKTexFileReleaseTexture(set, 10);
    QKTexFileClose(set);

    UINT width = 0, height = 0;
    std::vector<uint32_t> back = D3D8ReadBackBuffer(gQKDevice, &width, &height);
    // The size is asserted first because the lookups below index the pixels as y * 640 + x.
    ASSERT_EQ(width, 640u);
    ASSERT_EQ(height, 480u);
    struct Sample {
        uint32_t x, y, rgb;
        int tolerance;  // in the back buffer (interpolated colours)
        bool flat;      // inside a flat area the JPEG keeps
    };
    const Sample samples[] = {
        {5, 5, 0x000000, 0, true},        {140, 90, 0xff0000, 0, true},     {336, 56, 0x00ff00, 0, true},
        {368, 56, 0x00ffff, 0, true},     {368, 88, 0x00ff00, 0, true},     {560, 280, 0x00ff00, 0, true},
        {44, 210, 0x0404fb, 1, false},    {168, 210, 0x808080, 1, true},    {292, 210, 0xfbfb04, 1, false},
        {300, 320, 0xffffff, 0, false},   {300, 319, 0x000000, 0, false},   {300, 321, 0x000000, 0, false},
        {10, 390, 0x00ff00, 0, true},     {150, 390, 0x000000, 0, true},    {600, 440, 0x000000, 0, true},
    };
    for (const Sample &s : samples)
        EXPECT_PRED3(Near, back[size_t(s.y) * 640 + s.x], s.rgb, s.tolerance) << "back buffer at " << s.x << ", "
                                                                               << s.y;

    QKScreenDumpSetDevice(gQKDevice);
    DecodedRgb tga = TgaToRgb(DecodeTga(ReadBytes(Dump(2))));
    ASSERT_EQ(tga.error, "");
    ASSERT_EQ(tga.width, 640u);
    ASSERT_EQ(tga.height, 480u);
    // Mismatches are counted so that a bad dump gives one failure, not one for each pixel.
    size_t differ = 0;
    for (uint32_t y = 0; y < 480; y++)
        for (uint32_t x = 0; x < 640; x++) differ += tga.Pixel(x, y) != (back[size_t(y) * 640 + x] & 0xffffffu);
    EXPECT_EQ(differ, 0u) << "the TGA holds the presented frame pixel for pixel";
    for (const Sample &s : samples)
        EXPECT_PRED3(Near, tga.Pixel(s.x, s.y), s.rgb, s.tolerance) << "TGA at " << s.x << ", " << s.y;

    DecodedRgb jpeg = DecodeJpeg(ReadBytes(Dump(0)));
    ASSERT_EQ(jpeg.error, "");
    ASSERT_EQ(jpeg.width, 640u);
    ASSERT_EQ(jpeg.height, 480u);
    for (const Sample &s : samples)
        if (s.flat) {
            EXPECT_PRED3(Near, jpeg.Pixel(s.x, s.y), s.rgb, 8) << "JPEG at " << s.x << ", " << s.y;
        }
    EXPECT_EQ(counter, 2u);
}

}  // namespace
