// Vector shapes: the list clock by speed, points reached in time, the list
// stopping at a shape whose first point lies ahead, one-point shapes drawing
// nothing, the strip's sides and anchors, equal points keeping their
// direction; the interface sprite table; a picture whose texture set lacks
// a tile is not waited for.
#include "game/frontend/Screens.h"

#include "engine/QK2D/QKTexFile.h"
#include "engine/QKEngine.h"
#include "engine/QKSysWindow.h"
#include "tests/support/FatalCapture.h"
#include "tests/support/StartedEngine.h"
#include "tools/datagen/SequenceWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Strip {
    std::vector<Vertex2D> v;
};
std::vector<Strip> sStrips;

class ShapesTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING, 800, 600);
        ASSERT_TRUE(up);
        sStrips.clear();
        ShapesInit();
        gShapeStripHook = [](const Vertex2D *v, uint32_t n) { sStrips.push_back({std::vector<Vertex2D>(v, v + n)}); };
    }
    void TearDown() override
    {
        gShapeStripHook = nullptr;
        ShapesShutdown();
        StartedEngine::TearDown();
    }
    void Draw(const std::vector<uint8_t> &list, uint32_t elapsed)
    {
        sStrips.clear();
        QKEngineFrameBegin();
        ShapeListDraw(list.data(), elapsed);
        QKEngineFrameEndNoPresent();
    }
};

TEST(ShapeList, TheListClockFollowsItsSpeed)
{
    struct Case {
        uint16_t speed;
        uint32_t elapsed, clock;
    };
    const Case cases[] = {{0, 1234, 1234}, {0xffff, 5, 0x7fffffff}, {512, 1000, 2000}, {128, 1001, 500}, {384, 3, 4}};
    for (const Case &c : cases) {
        const std::vector<uint8_t> list = SequenceShapeList(c.speed, 77, {});
        EXPECT_EQ(ShapeListClock(list.data(), c.elapsed), c.clock) << c.speed;
        EXPECT_EQ(ShapeListDuration(list.data()), 77u);
    }
}

TEST(ShapeList, PointsAreReachedInOrderAtTwentyMillisecondSteps)
{
    // Start 100; points at 0, 60 and 200 ms after it.
    const std::vector<uint8_t> list = SequenceShapeList(0, 0, {{0, 0, 0, 100, {{0, 0, 0}, {5, 5, 3}, {9, 9, 10}}}});
    const uint8_t *shape = list.data() + 8;
    const uint32_t expect[][2] = {{99, 0}, {100, 1}, {159, 1}, {160, 2}, {299, 2}, {300, 3}, {100000, 3}};
    for (const auto &e : expect) EXPECT_EQ(ShapeReachedPoints(shape, e[0]), e[1]) << e[0];
}

TEST_F(ShapesTest, ShowAllDrawsEveryShapeCompleteAtOnce)
{
    const std::vector<uint8_t> list =
        SequenceShapeList(0xffff, 0, {{0, 0, 0, 0, {{0, 0, 0}, {100, 0, 1000}}}, {1, 1, 0, 90000, {{0, 0, 0}, {0, 100, 900}, {50, 50, 1000}}}});
    Draw(list, 0);
    ASSERT_EQ(sStrips.size(), 2u);
    EXPECT_EQ(sStrips[0].v.size(), 4u);
    EXPECT_EQ(sStrips[1].v.size(), 6u);
    EXPECT_EQ(sStrips[1].v[0].diffuse, 0xffc80000u) << "colour 1";
}

TEST_F(ShapesTest, AShapeWhoseFirstPointLiesAheadStopsTheList)
{
    // The second shape starts at 1000, the third at 0: at 500 only the first draws.
    const std::vector<uint8_t> list = SequenceShapeList(
        0, 0,
        {{0, 0, 0, 0, {{0, 0, 0}, {100, 0, 1}}}, {0, 0, 0, 1000, {{0, 0, 0}, {100, 0, 1}}},
         {0, 0, 0, 0, {{0, 0, 0}, {100, 0, 1}}}});
    Draw(list, 500);
    EXPECT_EQ(sStrips.size(), 1u);
    Draw(list, 1100);
    EXPECT_EQ(sStrips.size(), 3u);
}

TEST_F(ShapesTest, AOnePointShapeDrawsNothingButLetsTheNextDraw)
{
    const std::vector<uint8_t> list = SequenceShapeList(
        0, 0, {{0, 0, 0, 0, {{0, 0, 0}, {100, 0, 50}}}, {0, 0, 0, 0, {{10, 10, 0}, {100, 0, 1}}}});
    Draw(list, 100);
    ASSERT_EQ(sStrips.size(), 1u);
    EXPECT_EQ(sStrips[0].v.size(), 4u);
}

TEST_F(ShapesTest, TheStripRunsAlongTheLineAtTheStylesWidthFromItsAnchor)
{
    // Width index 1 (5 pixels), anchor 1 (origin 20, 20): a horizontal line
    // from (0, 0) to (100, 0), and a point repeated.
    const std::vector<uint8_t> list =
        SequenceShapeList(0xffff, 0, {{2, 1, 1, 0, {{0, 0, 0}, {100, 0, 1}, {100, 0, 2}}}});
    Draw(list, 0);
    ASSERT_EQ(sStrips.size(), 1u);
    const std::vector<Vertex2D> &v = sStrips[0].v;
    ASSERT_EQ(v.size(), 6u);
    // Direction (1, 0): sides at (d.y, -d.x) x 5 = (0, -5) and (0, 5).
    EXPECT_FLOAT_EQ(v[0].x, 20.0f);
    EXPECT_FLOAT_EQ(v[0].y, 15.0f);
    EXPECT_FLOAT_EQ(v[1].y, 25.0f);
    EXPECT_FLOAT_EQ(v[0].v, 1.0f);
    EXPECT_FLOAT_EQ(v[1].v, 0.0f);
    EXPECT_FLOAT_EQ(v[0].u, 0.0f);
    EXPECT_FLOAT_EQ(v[2].u, 0.5f);
    EXPECT_FLOAT_EQ(v[4].u, 1.0f);
    EXPECT_EQ(v[0].diffuse, 0xff00c800u);
    // The last point equals the one before: it keeps the last direction.
    for (const Vertex2D &p : v) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    EXPECT_FLOAT_EQ(v[4].x, 120.0f);
    EXPECT_FLOAT_EQ(v[4].y, 15.0f);
    EXPECT_FLOAT_EQ(v[5].y, 25.0f);
}

TEST_F(ShapesTest, AnchorsPlaceThePointsOnTheScreen)
{
    struct Case {
        uint32_t anchor;
        int32_t x, y;
        float sx, sy;
    };
    // 800 x 600.
    const Case cases[] = {{0, 1023, 1023, 800.0f * 1023 * 0.0009775171f, 600.0f * 1023 * 0.0009775171f},
                          {1, 5, -5, 25.0f, 15.0f},
                          {2, -5, 5, 775.0f, 25.0f},
                          {3, 0, 0, 20.0f, 590.0f},
                          {4, -1, -1, 779.0f, 591.0f}};
    for (const Case &c : cases) {
        const uint32_t point = (uint32_t(c.x) & 0x7ff) | (uint32_t(c.y) & 0x7ff) << 11;
        float x, y;
        ShapePointPosition(point, c.anchor, &x, &y);
        EXPECT_FLOAT_EQ(x, c.sx) << c.anchor;
        EXPECT_FLOAT_EQ(y, c.sy) << c.anchor;
    }
}

TEST(UISprites, TheTableHoldsItsRectanglesAndTakesTheLibrary)
{
    UISpritesSetTexture(5);
    EXPECT_EQ(gUISprites[0].x, 1u);
    EXPECT_EQ(gUISprites[0].width, 44u);
    EXPECT_EQ(gUISprites[2].y, 99u);
    EXPECT_EQ(gUISprites[15].width, 11u);
    EXPECT_EQ(gUISprites[22].x, 106u);
    EXPECT_EQ(gUISprites[22].height, 11u);
    for (const UISpriteRect &r : gUISprites) {
        EXPECT_EQ(r.library, 5u);
        EXPECT_EQ(r.texture, 3u);
        EXPECT_LE(r.x + r.width, 128u);
        EXPECT_LE(r.y + r.height, 128u);
    }
}

// A picture of a set that holds fewer than its 12 tiles ("Standard" holds
// 8): the texture module names the first tile it lacks (an error the user
// may pass over), and the wait stops at once with a message naming the
// picture, instead of running frames for a texture that never arrives; one
// the set holds whole is waited for without a word.
class PicturesTest : public StartedEngine {
protected:
    void SetUp() override
    {
        StartEngine(D3D8_BACKEND_RECORDING, 800, 600);
        ASSERT_TRUE(up);
    }
};

TEST_F(PicturesTest, AWaitForAPictureMissingFromItsSetStopsNamingIt)
{
    struct Case {
        const char *set;
        bool missing;
    };
    for (const Case c : {Case{"Standard", true}, Case{"Screens", false}}) {
        SCOPED_TRACE(c.set);
        const int32_t library = QKTexFileOpen(c.set);
        ASSERT_GE(library, 0);
        FatalCapture capture(FatalCapture::Ignore);
        ScreensLoadPicture(library, 0);
        testing::internal::CaptureStderr();
        ScreenWait(0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("Screens: picture 0 is missing from its texture set") != std::string::npos, c.missing)
            << said;
        EXPECT_EQ(ScreenReady(0), c.missing ? 0u : 1u);
        ScreensFreePicture(0);
        EXPECT_EQ(capture.Caught().empty(), !c.missing) << capture.LastMessage();
        if (c.missing) {
            EXPECT_NE(capture.Caught()[0].message.find("Use of texture 8,"), std::string::npos)
                << capture.Caught()[0].message;
        }
        QKTexFileClose(library);
    }
}

}  // namespace
