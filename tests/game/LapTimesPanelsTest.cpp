// The lap-time panels drawn on the recording device: the boxes and lines of
// the sliding speed panel at its slide times and of the sector table, at
// their offsets from the panel origin.
#include "tests/support/RaceFixture.h"

#include "engine/QK2D/QK2D.h"
#include "engine/QK3D/QKPrimBuffer.h"
#include "engine/QK3D/QKRenderList.h"
#include "engine/QK3D/QKRenderState.h"
#include "engine/QKSysWindow.h"
#include "game/shell/Season.h"
#include "platform/d3d8/d3d8_recording.h"
#include "tests/engine_3d/TestDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One drawn box or line in a form that can be compared. Coordinates are compared exactly, without
// a tolerance, which suits the whole pixel positions expected here.
struct Shape {
    bool box;
    float x0, y0, x1, y1;  // box: corners; line: end points
    uint32_t colour;
    bool operator==(const Shape &o) const
    {
        return box == o.box && x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1 && colour == o.colour;
    }
};

// Lets a failed comparison print the shape. The stream is set back to decimal at the end, or
// numbers printed after it would come out in hex.
std::ostream &operator<<(std::ostream &out, const Shape &s)
{
    return out << (s.box ? "box " : "line ") << s.x0 << "," << s.y0 << " " << s.x1 << "," << s.y1 << " 0x"
               << std::hex << s.colour << std::dec;
}

class LapTimesPanelsTest : public RaceFixture {
protected:
    void SetUp() override
    {
        RaceFixture::SetUp();
        // Must come first: the render state is given this device, and the drawing set up after it
        // builds on that state.
        device = CreateRecordingDevice(&d3d, &params);
        ASSERT_NE(device, nullptr);
        QKRenderStateInit();
        QKRenderStateSetDevice(device, 0);
        // Kept so that TearDown can restore the globals for later tests.
        screen[0] = gQKScreenWidth, screen[1] = gQKScreenHeight;
        gQKScreenWidth = 640;
        gQKScreenHeight = 480;
        QK2DInit(nullptr);
        gQK2DClipRect = {0.0f, 0.0f, 639.0f, 479.0f};
        QKPrimInit(65536, 4096, 8192, 4096);
        QKPrimLockAll();
        clip = {100, 150, 500, 400};
        // Makes the panel draw into this fixture's list, where Drawn finds the items. The shapes
        // are expected from the float origin 190, 290.
        gLapTimesPanel = {200, 300, 190.0f, 290.0f, &clip, &list};
        mTrack = {};
        mTrack.lapLength = 1.5f;
        gCurrentTrackRecord = &mTrack;
    }
    void TearDown() override
    {
        QKPrimUnlockAll();
        QKPrimShutdown();
        QK2DShutdown();
        QKRenderStateShutdown();
        QKRenderStateSetDevice(nullptr, 0);
        gQKScreenWidth = screen[0];
        gQKScreenHeight = screen[1];
        // Either pointer may be null here, because TearDown also runs when SetUp stopped at its
        // device check.
        if (device) device->Release();
        if (d3d) d3d->Release();
        D3D8SetBackend(D3D8_BACKEND_GL);
        // Drops the pointers to clip and list, which are members and end with the fixture.
        gLapTimesPanel = {0, 0, 0.0f, 0.0f, nullptr, nullptr};
        RaceFixture::TearDown();
    }
    // The shapes drawn since the last call, in drawing order.
    std::vector<Shape> Drawn()
    {
        std::vector<Shape> shapes;
        // Inserting each item at the front reverses the list, which is how the newest-first chain
        // comes out in drawing order.
        for (RenderItem *i = list; i; i = i->next) {
            // Valid only while the list holds nothing but 2D items.
            const Item2D *item = reinterpret_cast<const Item2D *>(i);
            const Vertex2D *v = item->vertices;
            if ((item->flags & QK2D_PRIMITIVE_MASK) == QK2D_LINELIST || item->vertexCount == 2)
                shapes.insert(shapes.begin(), Shape{false, v[0].x, v[0].y, v[1].x, v[1].y, v[0].diffuse});
            else
                shapes.insert(shapes.begin(), Shape{true, v[0].x, v[0].y, v[2].x, v[2].y, v[0].diffuse});
        }
        // Empties the list for the next call; the items themselves are not freed here.
        list = nullptr;
        return shapes;
    }
    IDirect3D8 *d3d = nullptr;
    IDirect3DDevice8 *device = nullptr;
    D3DPRESENT_PARAMETERS params = {};
    uint32_t screen[2] = {};
    QKFontRect clip;
    RenderList list = nullptr;
    SeasonTrackRecord mTrack;
};

TEST_F(LapTimesPanelsTest, SpeedPanelSlidesInAndOut)
{
    QKObjectHandle car = AddCar(0);
    QKGameObject *o = Time(car);
    LapTimesRecord(o)->split[0] = 3000;
    LapTimesRecord(o)->best[0] = 2900;
    gViewedDriver = 0;
    // The panel opens over 250, stands, and closes over the last 250 before 5000. Half way, at
    // 125, half of 41 is 20.5 and is cut to 20; 4875 is 125 before the end and gives 20 again.
    const struct {
        uint32_t t;
        float h;
    } rows[] = {{0, 0}, {125, 20}, {250, 41}, {4875, 20}, {5000, 0}};
    for (const auto &row : rows) {
        ASSERT_EQ(LapTimesDrawSpeeds(row.t), 0u) << row.t;
        std::vector<Shape> s = Drawn();
        if (row.h == 0) {
            // A box of no height is clipped away whole.
            EXPECT_TRUE(s.empty() || s.size() == 1) << row.t;
            continue;
        }
        ASSERT_EQ(s.size(), 3u) << row.t;
        // The lines move with the bottom edge: the level one stays 14 above it, at 317 for height
        // 41 and at 296 for height 20, and the upright one runs from the top down to it.
        EXPECT_EQ(s[0], (Shape{true, 190, 290, 350, 290 + row.h, 0x78000000})) << row.t;
        EXPECT_EQ(s[1], (Shape{false, 190, 290 + row.h - 14, 350, 290 + row.h - 14, 0xffa6aba4})) << row.t;
        EXPECT_EQ(s[2], (Shape{false, 256, 290, 256, 290 + row.h - 14, 0xffa6aba4})) << row.t;
    }
    // One past the end the call returns 1 and draws nothing; until then it returned 0.
    EXPECT_EQ(LapTimesDrawSpeeds(5001), 1u);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(LapTimesPanelsTest, SectorTableFrame)
{
    QKObjectHandle car = AddCar(0);
    Time(car);
    gPlayerDriver = 0;
    LapTimesDrawSectorTable();
    std::vector<Shape> s = Drawn();
    ASSERT_EQ(s.size(), 3u);
    // Measured from the origin 190, 290: the box starts 17 below it and is 175 by 40, and the
    // columns stand 55 and 100 to the right over its full height.
    EXPECT_EQ(s[0], (Shape{true, 190, 307, 365, 347, 0x78000000}));
    EXPECT_EQ(s[1], (Shape{false, 245, 307, 245, 347, 0xffffffff}));
    EXPECT_EQ(s[2], (Shape{false, 290, 307, 290, 347, 0xffffffff}));
}

} // namespace
