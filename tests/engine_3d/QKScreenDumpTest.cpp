/*
 * Checks the screen dump writer by making real files in a temporary folder and decoding them
 * again. Tests on the GL backend draw known colours, present them and compare the decoded picture
 * with the back buffer or with expected pixels; they are skipped where no such device can be made.
 * Tests on the recording backend need no driver and cover header bytes, device calls, scripted
 * failures and the numbering of files. The writer takes its device and format from global state,
 * so the fixture hands over a device, restores the format afterwards and checks that descriptors
 * and buffers were all given back.
 */
#include "engine/QK3D/QKScreenDump.h"
#include "engine/QKFile.h"
#include "engine/QKMemory.h"
#include "engine/QKSettings.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/ImageDecode.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Values for gQKScreenDumpFormat, which picks both the encoder and the file extension.
enum : uint32_t { kJpeg = 0, kBmp = 1, kTga = 2 };

// A temporary dump folder, the memory and file layers, and a device of either
// backend handed to the dump.
class ScreenDumpTest : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        mDir = fs::path(testing::TempDir()) / (std::string("qkdump_") + info->name());
        // The folder is named after the test, so files from an earlier run would still be there
        // and would count as numbers already taken.
        fs::remove_all(mDir);
        fs::create_directories(mDir);
        // This subfolder is not created here. Tests that dump without making it themselves also
        // show that the writer creates it.
        mFolder = (mDir / "dumps").string();
        QKMemoryInit(1024, 0, 0);
        QKFileInit(64);
        mFormat = gQKScreenDumpFormat;
    }
    void TearDown() override
    {
        DropDevice();
        gQKScreenDumpFormat = mFormat;
        EXPECT_EQ(QKFileGetUsedCount(), 0u) << "a descriptor was not closed";
        // The file layer is shut down before buffers are counted, so memory of its own cannot be
        // mistaken for a leak in the dump.
        QKFileShutdown();
        EXPECT_EQ(QKMemoryGetUsedCount(), 0u) << "a buffer was not freed";
        QKMemoryShutdown();
        // A scripted failure that was not used up would otherwise strike a later test.
        D3D8RecordingResetScripts();
    }
    // False when the backend has no device here (GL without a driver).
    bool MakeDevice(D3D8Backend backend, UINT width, UINT height, D3DFORMAT format = D3DFMT_X8R8G8B8)
    {
        // Lets a test ask for one device after another, as the loops over sizes and failures do.
        DropDevice();
        D3D8SetBackend(backend);
        if (backend == D3D8_BACKEND_RECORDING) D3D8RecordingResetScripts();
        mD3d = Direct3DCreate8(D3D_SDK_VERSION);
        if (!mD3d) return false;
        D3DPRESENT_PARAMETERS params = TestPresentParams(width, height);
        params.BackBufferFormat = format;
        if (FAILED(mD3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &mDevice))) {
            // Makes sure DropDevice releases nothing that was not created. mD3d is kept, and
            // DropDevice releases it later.
            mDevice = nullptr;
            return false;
        }
        QKScreenDumpSetDevice(mDevice);
        return true;
    }
    void DropDevice()
    {
        // The writer gives up the device before it is released, so it is not left with a dead
        // pointer. Clearing both members afterwards makes a second call harmless, which happens
        // when MakeDevice or a test drops the device before TearDown does.
        QKScreenDumpSetDevice(nullptr);
        if (mDevice) mDevice->Release();
        if (mD3d) mD3d->Release();
        mDevice = nullptr;
        mD3d = nullptr;
    }
    // One numbered dump in the given format; the path written, or "".
    std::string Dump(uint32_t format)
    {
        gQKScreenDumpFormat = format;
        // A successful write moves the counter on, so the name is rebuilt from the value before
        // it. This is right only while that number is free; if the writer has to skip a taken one,
        // the path returned is not the file written.
        uint32_t before = mCounter;
        if (!QKScreenDumpWriteNumbered(mFolder.c_str(), &mCounter)) return "";
        char name[QK_FILE_NAME_SIZE];
        QKScreenDumpName(name, mFolder.c_str(), before, -1);
        std::string path = name;
        // QKScreenDumpName joins folder and file with a backslash, while the tests open the file
        // with forward slashes.
        for (char &c : path)
            if (c == '\\') c = '/';
        return path;
    }
    // Gives an empty list when the folder does not exist. Directory order is unspecified, hence
    // the sort; it goes by character code, so "ovx_001.TGA" comes after the names in capitals.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (fs::exists(mFolder))
            for (const auto &e : fs::directory_iterator(mFolder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file that cannot be opened gives an empty string, so a comparison with its old contents
    // fails when the file is gone.
    static std::string Text(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path mDir;
    std::string mFolder;
    uint32_t mCounter = 0;
    uint32_t mFormat = 0;
    IDirect3D8 *mD3d = nullptr;
    IDirect3DDevice8 *mDevice = nullptr;
};

// ----------------------------------------------------- drawn frames (GL)

struct TLVertex {
    // The field order has to match D3DFVF_XYZRHW | D3DFVF_DIFFUSE: four floats, then the colour,
    // 20 bytes with no padding. DrawPrimitiveUP gets the stride from sizeof.
    float x, y, z, rhw;
    uint32_t diffuse;
};

// Untextured, unblended quads in screen coordinates.
void DrawQuad(IDirect3DDevice8 *device, float left, float top, float right, float bottom, uint32_t colour)
{
    // The states that could alter the colour are set on each call. Selecting the diffuse argument
    // and disabling stage 1 passes the vertex colour through as it is, which the exact pixel
    // comparisons depend on.
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    // Corners in strip order: top left, top right, bottom left, bottom right, so two triangles
    // cover the quad. With rhw at 1 the coordinates are taken as screen pixels.
    const TLVertex v[4] = {
        {left, top, 0.5f, 1.0f, colour},
        {right, top, 0.5f, 1.0f, colour},
        {left, bottom, 0.5f, 1.0f, colour},
        {right, bottom, 0.5f, 1.0f, colour},
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
}

// The right and bottom edges are not included: a rectangle from 0, 0 to 33, 4 fills rows 0 to 3
// and leaves row 4 alone.
void ClearRect(IDirect3DDevice8 *device, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    D3DRECT r = {x1, y1, x2, y2};
    device->Clear(1, &r, D3DCLEAR_TARGET, colour, 1.0f, 0);
}

// The back buffer as the device holds it, RGB top-down.
DecodedRgb ReadBackBuffer(IDirect3DDevice8 *device)
{
    DecodedRgb d;
    IDirect3DSurface8 *back = nullptr;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    // The comma expression stores the message and then returns the picture, so callers must check
    // error before they use the pixels.
    if (FAILED(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) return d.error = "no back buffer", d;
    back->GetDesc(&desc);
    // The copy below reads 4 bytes per pixel, so other formats are refused, and the lock is not
    // even tried for them. GetBackBuffer added a reference, which this early return has to release
    // as well.
    if (desc.Format != D3DFMT_X8R8G8B8 || FAILED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        back->Release();
        return d.error = "cannot lock", d;
    }
    d.width = desc.Width;
    d.height = desc.Height;
    for (uint32_t y = 0; y < desc.Height; y++)
        for (uint32_t x = 0; x < desc.Width; x++) {
            // Rows are stepped by the pitch, which may be larger than width * 4. An X8R8G8B8 pixel
            // lies in memory as blue, green, red and unused, so bytes 2, 1 and 0 give RGB.
            const uint8_t *p = static_cast<const uint8_t *>(locked.pBits) + y * locked.Pitch + x * 4;
            d.rgb.insert(d.rgb.end(), {p[2], p[1], p[0]});
        }
    back->UnlockRect();
    back->Release();
    return d;
}

// Compares the low three bytes one by one and ignores the top byte. With a tolerance of 8,
// 0x203040 and 0x203048 agree but 0x203040 and 0x20304a do not. The casts to int keep a negative
// difference from wrapping.
bool Near(uint32_t got, uint32_t expected, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((got >> shift) & 0xff) - int((expected >> shift) & 0xff);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

// Any format other than TGA or BMP is read as JPEG, in line with the writer, which gives an
// unknown format the .jpg extension.
DecodedRgb Decode(uint32_t format, const std::string &path)
{
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (format == kTga) return TgaToRgb(DecodeTga(bytes));
    if (format == kBmp) return DecodeBmp(bytes);
    return DecodeJpeg(bytes);
}

const char *FormatName(uint32_t format) { return format == kTga ? "TGA" : format == kBmp ? "BMP" : "JPEG"; }

// Two quads on a cleared frame, presented, then dumped in each format: the
// BMP and TGA hold the presented frame pixel for pixel, the JPEG within a
// small tolerance away from the edges.
TEST_F(ScreenDumpTest, DumpsHoldThePresentedFrame)
{
    // A width of 97 makes BMP rows of 291 bytes, which need one byte of padding, and does not
    // divide into whole 8-pixel JPEG blocks.
    if (!MakeDevice(D3D8_BACKEND_GL, 97, 64)) GTEST_SKIP() << "no GL device here";
    ASSERT_EQ(mDevice->BeginScene(), D3D_OK);
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff203040u, 1.0f, 0);
    DrawQuad(mDevice, 8.0f, 8.0f, 56.0f, 32.0f, 0xffc08010u);
    DrawQuad(mDevice, 60.0f, 36.0f, 92.0f, 62.0f, 0xff10e0a0u);
    mDevice->EndScene();
    ASSERT_EQ(mDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    DecodedRgb frame = ReadBackBuffer(mDevice);
    ASSERT_EQ(frame.error, "");

    struct Sample {
        uint32_t x, y, rgb;
    };
    // The points also expose a mirrored picture. Flipped top to bottom, (20, 52) would show row
    // 11, inside the first quad; flipped left to right, (85, 12) would show column 11, inside it
    // too.
    const Sample samples[] = {
        {3, 3, 0x203040}, {30, 20, 0xc08010}, {76, 49, 0x10e0a0}, {85, 12, 0x203040}, {20, 52, 0x203040},
    };
    // The frame itself is checked first, so a drawing fault is not blamed on the writer.
    for (const Sample &s : samples) ASSERT_EQ(frame.Pixel(s.x, s.y), s.rgb) << s.x << ", " << s.y;

    for (uint32_t format : {kTga, kBmp, kJpeg}) {
        SCOPED_TRACE(FormatName(format));
        std::string path = Dump(format);
        ASSERT_NE(path, "");
        DecodedRgb d = Decode(format, path);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.width, 97u);
        ASSERT_EQ(d.height, 64u);
        if (format != kJpeg) {
            EXPECT_TRUE(d.rgb == frame.rgb) << "the dump differs from the back buffer";
        }
        int tolerance = format == kJpeg ? 8 : 0;
        for (const Sample &s : samples)
            EXPECT_PRED3(Near, d.Pixel(s.x, s.y), s.rgb, tolerance) << "at " << s.x << ", " << s.y;
    }
    // The three dumps share one counter, so the numbers run on from format to format.
    EXPECT_EQ(Files(), (std::vector<std::string>{"OVX_000.tga", "OVX_001.bmp", "OVX_002.jpg"}));

    // ScreenDumpBitmaps 2 writes a run-length TGA with the writer's id.
    std::vector<uint8_t> tga = ReadBytes(mFolder + "/OVX_000.tga");
    ASSERT_GT(tga.size(), 39u);
    // Byte 2 of a TGA header is the image type; 10 means true colour with run-length packets.
    EXPECT_EQ(tga[2], 10);
    // The id follows the 18-byte header and has 20 characters, bytes 18 to 37. The size check
    // above keeps this range inside the file.
    EXPECT_EQ(std::string(tga.begin() + 18, tga.begin() + 38), "written with QKtarga");
    // The raw pixels would take 97 * 64 * 3 = 18624 bytes, so the file has to stay under 4656.
    EXPECT_LT(tga.size(), 97u * 64 * 3 / 4) << "a frame of flat areas compresses";
}

TEST_F(ScreenDumpTest, RowOrderAndPaddingBySize)
{
    struct Case {
        uint32_t width, height, bmpRow, bmpSize;
    };
    // BMP rows are rounded up to a multiple of 4. 800 pixels give 2400 bytes and need no padding;
    // 801 give 2403, rounded up to 2404. The 54 header bytes are added on top: 2400 * 600 + 54 =
    // 1440054.
    const Case cases[] = {{800, 600, 2400, 1440054}, {801, 32, 2404, 2404 * 32 + 54}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        if (!MakeDevice(D3D8_BACKEND_GL, c.width, c.height)) GTEST_SKIP() << "no GL device here";
        // Top half green, bottom half blue.
        ClearRect(mDevice, 0, 0, int32_t(c.width), int32_t(c.height / 2), 0xff00ff00u);
        ClearRect(mDevice, 0, int32_t(c.height / 2), int32_t(c.width), int32_t(c.height), 0xff0000ffu);
        mDevice->Present(nullptr, nullptr, nullptr, nullptr);

        std::vector<uint8_t> bmp = ReadBytes(Dump(kBmp));
        ASSERT_EQ(bmp.size(), c.bmpSize);
        // The header stores the file size at offset 2, and it must agree with the real length.
        EXPECT_EQ(Get32(bmp, 2), c.bmpSize);
        // The first row in the file is the bottom of the screen: blue,
        // green, red bytes, then the padding as zeros.
        for (uint32_t x = 0; x < c.width; x++) {
            ASSERT_EQ(bmp[54 + 3 * x], 0xff) << x;
            ASSERT_EQ(bmp[54 + 3 * x + 1], 0x00) << x;
        }
        for (uint32_t i = c.width * 3; i < c.bmpRow; i++) EXPECT_EQ(bmp[54 + i], 0) << "padding byte " << i;
        // Skips height - 1 whole rows, padding included, and then one byte more, because green is
        // the second byte of a pixel.
        EXPECT_EQ(bmp[54 + size_t(c.bmpRow) * (c.height - 1) + 1], 0xff) << "the last row is the top, green";

        for (uint32_t format : {kTga, kJpeg}) {
            SCOPED_TRACE(FormatName(format));
            DecodedRgb d = Decode(format, Dump(format));
            ASSERT_EQ(d.error, "");
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
            // One sample near the top and one near the bottom: an upside-down picture would swap
            // green and blue.
            EXPECT_PRED3(Near, d.Pixel(c.width / 2, 1), 0x00ff00u, format == kJpeg ? 8 : 0);
            EXPECT_PRED3(Near, d.Pixel(c.width / 2, c.height - 2), 0x0000ffu, format == kJpeg ? 8 : 0);
        }
    }
}

TEST_F(ScreenDumpTest, RedScreenJpegDecodesRed)
{
    if (!MakeDevice(D3D8_BACKEND_GL, 64, 48)) GTEST_SKIP() << "no GL device here";
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff0000u, 1.0f, 0);
    mDevice->Present(nullptr, nullptr, nullptr, nullptr);
    DecodedRgb d = DecodeJpeg(ReadBytes(Dump(kJpeg)));
    ASSERT_EQ(d.error, "");
    // A step of 7 lands on different positions within the 8 by 8 JPEG blocks. Exchanged red and
    // blue channels would show up as a blue screen.
    for (uint32_t y = 0; y < d.height; y += 7)
        for (uint32_t x = 0; x < d.width; x += 7) ASSERT_PRED3(Near, d.Pixel(x, y), 0xff0000u, 3) << x << ", " << y;
}

// A 16-bit back buffer is widened to 8 bits a channel, not read as 4-byte
// pixels; the colour is one that 5 and 6 bits hold exactly.
TEST_F(ScreenDumpTest, SixteenBitBackBuffer)
{
    if (!MakeDevice(D3D8_BACKEND_GL, 33, 20, D3DFMT_R5G6B5)) GTEST_SKIP() << "no GL device here";
    // In 5, 6 and 5 bits this colour is 31, 32 and 8. Widened by repeating the upper bits, 32
    // becomes 128 + 2 = 0x82 and 8 becomes 64 + 2 = 0x42, so no rounding is involved and the
    // comparison can be exact.
    mDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffff8242u, 1.0f, 0);
    ClearRect(mDevice, 0, 0, 33, 4, 0xff000000u);
    mDevice->Present(nullptr, nullptr, nullptr, nullptr);
    for (uint32_t format : {kTga, kBmp}) {
        SCOPED_TRACE(FormatName(format));
        DecodedRgb d = Decode(format, Dump(format));
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.width, 33u);
        ASSERT_EQ(d.height, 20u);
        // (32, 3) is the last pixel of the black band and (0, 4) the first one below it, so an
        // error in the row step or the width shows here.
        EXPECT_EQ(d.Pixel(32, 3), 0x000000u);
        EXPECT_EQ(d.Pixel(0, 4), 0xff8242u);
        EXPECT_EQ(d.Pixel(32, 19), 0xff8242u);
    }
}

// ------------------------------------------- the recording backend

TEST_F(ScreenDumpTest, BmpHeaderIsByteExact)
{
    ASSERT_TRUE(MakeDevice(D3D8_BACKEND_RECORDING, 801, 4));
    std::vector<uint8_t> bmp = ReadBytes(Dump(kBmp));
    // 801 pixels take 2403 bytes, padded to 2404; four rows and the 54 header bytes make 9670,
    // which is 0x25c6 and is stored low byte first in the expected header.
    ASSERT_EQ(bmp.size(), 2404u * 4 + 54);
    const uint8_t expected[54] = {
        'B', 'M', 0xc6, 0x25, 0, 0,  // signature, file size 9670
        0, 0, 0, 0,                  // reserved
        54, 0, 0, 0,                 // offset of the pixels
        40, 0, 0, 0,                 // header size
        0x21, 0x03, 0, 0,            // width 801
        4, 0, 0, 0,                  // height 4: rows bottom-up
        1, 0, 24, 0,                 // planes, bits per pixel
    };  // compression, image size, resolutions and colour counts all 0
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin(), bmp.begin() + 54), std::vector<uint8_t>(expected, expected + 54));
    // The render target is copied into a system-memory image, locked read-only.
    EXPECT_EQ(D3D8RecordingCount("GetRenderTarget"), 1u);
    EXPECT_EQ(D3D8RecordingCount("CreateImageSurface 801 4 X8R8G8B8"), 1u) << D3D8RecordingDump();
    EXPECT_EQ(D3D8RecordingCount("CopyRects back"), 1u) << D3D8RecordingDump();
    // 0x10 is D3DLOCK_READONLY.
    EXPECT_EQ(D3D8RecordingCount("LockRect surf1 0x10"), 1u) << D3D8RecordingDump();
}

// A dump that fails is reported, makes no file (an older one of that name
// stays) and does not count.
TEST_F(ScreenDumpTest, FailedDumpsMakeNoFileAndKeepTheCounter)
{
    // A plain file stands where a folder would be needed, so creating "dumps" beneath it has to
    // fail. Its text is compared afterwards to show that it was left alone.
    fs::create_directories(mDir / "blocked");
    std::ofstream(mDir / "blocked" / "file") << "a file, not a folder";
    struct Case {
        const char *what;
        const char *failMethod;  // scripted device failure, or null
        std::string folder;
        bool device;
    };
    // The first three rows fail one device call each; the other two fail for want of a device and
    // of a usable folder.
    const Case cases[] = {
        {"image surface", "CreateImageSurface", mFolder, true},
        {"copy", "CopyRects", mFolder, true},
        {"lock", "LockRect", mFolder, true},
        {"no device", nullptr, mFolder, false},
        {"a folder under a file", nullptr, (mDir / "blocked" / "file" / "dumps").string(), true},
    };
    for (uint32_t format : {kJpeg, kBmp, kTga})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + FormatName(format));
            ASSERT_TRUE(MakeDevice(D3D8_BACKEND_RECORDING, 64, 48));
            if (!c.device) DropDevice();
            // Scripted after the device was made, so that the failure is there for the dump to run
            // into.
            if (c.failMethod) D3D8RecordingFailNext(c.failMethod, E_FAIL);
            gQKScreenDumpFormat = format;
            // A number other than 0 shows a counter that was reset as well as one that was
            // advanced.
            uint32_t counter = 41;
            testing::internal::CaptureStderr();
            EXPECT_EQ(QKScreenDumpWriteNumbered(c.folder.c_str(), &counter), 0);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("QKScreenDump: "), std::string::npos) << err;
            EXPECT_EQ(counter, 41u);
            // Holds whether the folder is missing or was created and left empty.
            EXPECT_EQ(Files(), std::vector<std::string>{});
            EXPECT_EQ(Text((mDir / "blocked" / "file").string()), "a file, not a folder");
        }
}

TEST_F(ScreenDumpTest, CounterSkipsExistingFiles)
{
    ASSERT_TRUE(MakeDevice(D3D8_BACKEND_RECORDING, 16, 8));
    fs::create_directories(mFolder);
    // Seeds the search: 000 and 001 are taken, so the first dump writes 002 and leaves the counter
    // at 3. The second finds 003 taken, writes 004 and leaves 5.
    for (const char *name : {"OVX_000.tga", "ovx_001.TGA", "OVX_003.tga", "OVX_002.bmp"})
        std::ofstream(fs::path(mFolder) / name) << "old";
    gQKScreenDumpFormat = kTga;
    mCounter = 0;
    ASSERT_EQ(QKScreenDumpWriteNumbered(mFolder.c_str(), &mCounter), 1);
    EXPECT_EQ(mCounter, 3u) << "000 and 001 (in any case) are taken; a .bmp does not hold 002";
    ASSERT_EQ(QKScreenDumpWriteNumbered(mFolder.c_str(), &mCounter), 1);
    EXPECT_EQ(mCounter, 5u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"OVX_000.tga", "OVX_002.bmp", "OVX_002.tga", "OVX_003.tga",
                                                 "OVX_004.tga", "ovx_001.TGA"}));
    // The writer has to pass over existing files without opening them for writing, so their old
    // text must still be there.
    for (const char *name : {"OVX_000.tga", "ovx_001.TGA", "OVX_003.tga", "OVX_002.bmp"})
        EXPECT_EQ(Text((fs::path(mFolder) / name).string()), "old") << name;
}

TEST_F(ScreenDumpTest, CounterWrapsAtAThousand)
{
    ASSERT_TRUE(MakeDevice(D3D8_BACKEND_RECORDING, 16, 8));
    gQKScreenDumpFormat = kJpeg;
    struct Case {
        uint32_t counter;
        const char *written;
        uint32_t after;
    };
    // The rows build on each other in one folder. The first takes 999 and wraps the counter to 0;
    // the second finds 999 taken and moves on to 000. 1005 is reduced to 5, so the file is 005 and
    // the counter ends at 6.
    const Case cases[] = {{999, "OVX_999.jpg", 0}, {999, "OVX_000.jpg", 1}, {1005, "OVX_005.jpg", 6}};
    for (const Case &c : cases) {
        uint32_t counter = c.counter;
        ASSERT_EQ(QKScreenDumpWriteNumbered(mFolder.c_str(), &counter), 1);
        EXPECT_EQ(counter, c.after);
        EXPECT_TRUE(fs::exists(fs::path(mFolder) / c.written)) << c.written;
    }
}

TEST_F(ScreenDumpTest, EveryNameTaken)
{
    ASSERT_TRUE(MakeDevice(D3D8_BACKEND_RECORDING, 16, 8));
    gQKScreenDumpFormat = kBmp;
    fs::create_directories(mFolder);
    char name[32];
    // Empty files are enough, since it is the name that counts as taken.
    for (int i = 0; i < 1000; i++) {
        std::snprintf(name, sizeof name, "OVX_%03d.bmp", i);
        std::ofstream(fs::path(mFolder) / name);
    }
    // With names taken on both sides of 500, the search passes many numbers before it gives up.
    // The counter must still come back as 500, not as the last number tried.
    mCounter = 500;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QKScreenDumpWriteNumbered(mFolder.c_str(), &mCounter), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is taken"), std::string::npos);
    EXPECT_EQ(mCounter, 500u);
}

TEST(ScreenDumpNames, FormatsAndExtensions)
{
    // These tests run without the fixture, so the global format is saved and put back by hand.
    uint32_t saved = gQKScreenDumpFormat;
    struct Case {
        uint32_t format;
        int32_t frame;
        const char *name;
    };
    // The unknown format 7 gets .jpg. A frame of -1 leaves the frame part out, and 12 is written
    // with four digits as _0012.
    const Case cases[] = {
        {0, -1, "C:\\Dumps\\OVX_007.jpg"},      {1, -1, "C:\\Dumps\\OVX_007.bmp"},
        {2, -1, "C:\\Dumps\\OVX_007.tga"},      {7, -1, "C:\\Dumps\\OVX_007.jpg"},
        {2, 12, "C:\\Dumps\\OVX_007_0012.tga"},
    };
    char buffer[QK_FILE_NAME_SIZE];
    for (const Case &c : cases) {
        gQKScreenDumpFormat = c.format;
        ASSERT_EQ(QKScreenDumpName(buffer, "C:\\Dumps", 7, c.frame), 1);
        EXPECT_STREQ(buffer, c.name);
    }
    // A name a descriptor cannot hold is refused, not cut.
    // 120 characters with "\\OVX_007.jpg".
    std::string folder(QK_FILE_NAME_SIZE - 13, 'd');
    // The folder's length, the 12 characters of "\\OVX_007.jpg" and the terminator fill the buffer
    // exactly; one more character must be refused. The loop left the format at 2, but .tga is just
    // as long as .jpg.
    EXPECT_EQ(QKScreenDumpName(buffer, folder.c_str(), 7, -1), 1);
    folder += "d";
    EXPECT_EQ(QKScreenDumpName(buffer, folder.c_str(), 7, -1), 0);
    gQKScreenDumpFormat = saved;
}

TEST(ScreenDumpNames, DefaultFolderIsUnderTheUserDataFolder)
{
    fs::path share = fs::path(testing::TempDir()) / "qkdump_share";
    fs::remove_all(share);
    const char *old = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate the pointer from getenv. After that, old
    // serves only to tell an unset variable from an empty one.
    std::string oldHome = old ? old : "";
    setenv("XDG_DATA_HOME", share.c_str(), 1);
    char folder[QK_FILE_PATH_SIZE];
    // The result is kept and the environment restored before anything is asserted, so a failure
    // here does not leave the changed variable to later tests.
    int ok = QKScreenDumpDefaultFolder(folder);
    if (old)
        setenv("XDG_DATA_HOME", oldHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(std::string(folder), (share / gQKSysPCConfig.title / "ScreenDumps").string());
}

}  // namespace
